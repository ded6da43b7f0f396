# The Slurm back-end's own parts: how scans are batched, the task's shell
# line, the job's note, what the queue says of a job, which old task files
# go, and what a next run does with a killed run's job (Slurm's clients
# played by scripts that answer as Slurm does).
import os
import subprocess

import pytest

from quorral.cohort import slurm
from quorral.cohort.scans import Entry

# (scans, asked per task, scans per task)
BATCHES = [(10, 50, 50), (1000, 1, 1), (1001, 1, 2), (100000, 50, 100), (0, 3, 3)]


@pytest.mark.parametrize("n,k,want", BATCHES)
def test_batchsize(n, k, want):
    assert slurm.batchsize(n, k) == want
    assert -(-n // want) <= slurm.MAXTASKS


# (what the step does, the task's status, the task log's lines)
WRAPCASES = [
    ("exit 0", 0, []),
    ("echo 'quorral-scan: stopped'; exit 130", 130, ["quorral-scan: stopped"]),
    ("exit 2", 2, []),
    ("kill -9 $$", 137, ["quorral-cohort: the step ended with signal 9"]),
    ("kill -11 $$", 139, ["quorral-cohort: the step ended with signal 11"]),
]


@pytest.mark.parametrize("step,status,lines", WRAPCASES)
def test_wrapline(tmp_path, step, status, lines):
    # The step (its arguments after head: -r TASK:K and tail) runs with
    # the task's number from Slurm; the shell says when a signal ended it.
    fake = tmp_path / "step"
    fake.write_text('#!/bin/sh\necho "$@" >%s\n%s\n' % (tmp_path / "args", step))
    fake.chmod(0o755)
    line = slurm.wrapline([str(fake), "-l", "a list"], 4, ["d i r", "out"])
    r = subprocess.run(["/bin/sh", "-c", line], env=dict(os.environ, SLURM_ARRAY_TASK_ID="3"),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    assert r.returncode == status
    assert r.stdout.decode().splitlines() == lines
    assert (tmp_path / "args").read_text() == "-l a list -r 3:4 d i r out\n"


def test_wrapline_deaf_to_stops(tmp_path):
    # A stop that Slurm sends the whole task reaches the step, which stops
    # itself (as quorral-scan does, with a handler of its own); the shell
    # waits for it, says nothing, and gives its status.
    fake = tmp_path / "step"
    fake.write_text("#!/usr/bin/python3\nimport os, signal, sys, time\n"
                    "def stop(s, f):\n    print('quorral-scan: stopped')\n    sys.exit(130)\n"
                    "signal.signal(signal.SIGTERM, stop)\nos.killpg(0, signal.SIGTERM)\ntime.sleep(5)\n")
    fake.chmod(0o755)
    line = slurm.wrapline([str(fake)], 1, [])
    r = subprocess.run(["/bin/sh", "-c", line], env=dict(os.environ, SLURM_ARRAY_TASK_ID="0"),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    assert (r.returncode, r.stdout) == (130, b"quorral-scan: stopped\n")


# (the note's text, (run, job))
NOTES = [
    ("20260101T000000-12 345\n", ("20260101T000000-12", "345")),
    ("20260101T000000-12\n", ("20260101T000000-12", None)),
    ("345\n", (None, "345")),
    ("", (None, None)),
    ("a b c\n", (None, None)),
    ("345 20260101T000000-12\n", (None, None)),
]


@pytest.mark.parametrize("text,want", NOTES)
def test_parsenote(text, want):
    assert slurm.parsenote(text) == want


H = ("PENDING", "JobHeldUser")
Q = ("PENDING", "Resources")
R = ("RUNNING", "None")
# (what, {task: (state, reason)}, tasks, held only, waiting, all waiting)
STATES = [
    ("all held", {0: H, 1: H}, 2, True, True, True),
    ("held and queued", {0: H, 1: Q}, 2, False, True, True),
    ("queued", {0: Q, 1: Q}, 2, False, True, True),
    ("one runs", {0: R, 1: Q}, 2, False, False, False),
    ("one done, one queued", {1: Q}, 2, False, True, False),
    ("all done", {}, 2, False, False, False),
]


@pytest.mark.parametrize("what,states,tasks,held,wait,allwait", STATES, ids=[c[0] for c in STATES])
def test_states(what, states, tasks, held, wait, allwait):
    assert slurm.heldonly(states) == held
    assert slurm.waiting(states, tasks) == wait
    assert slurm.allwaiting(states, tasks) == allwait


def test_keptfiles_and_tasklogs():
    todo = [Entry(("s%d" % i, "nifti", "", "S"), "") for i in range(5)]
    logs = slurm.tasklogs(todo, 2, "77")
    assert logs == {"s0": "slurm/task-77_0.log", "s1": "slurm/task-77_0.log", "s2": "slurm/task-77_1.log",
                    "s3": "slurm/task-77_1.log", "s4": "slurm/task-77_2.log"}
    names = ["job", "r1.list", "task-70_0.log", "task-77_1.log", "task-77_2.log", "other"]
    assert slurm.keptfiles(names, ["slurm/task-77_1.log", "scans/a/log"]) == \
        ["other", "r1.list", "task-70_0.log", "task-77_2.log"]


# Slurm's clients as scripts: squeue answers from files, scancel notes
# the job it is given.
SQUEUE = """#!/bin/sh
case "$*" in
*--me*) cat "$FAKE/mine" 2>/dev/null ;;
*-j*) for a; do j=$a; [ "$prev" = -j ] && break; prev=$a; done
      [ -f "$FAKE/job-$j" ] || { echo "slurm_load_jobs error: Invalid job id specified" >&2; exit 1; }
      cat "$FAKE/job-$j" ;;
esac
"""
SCANCEL = '#!/bin/sh\necho "$1" >>"$FAKE/cancelled"\n'

# (what, the note, the queue: {job: tasks' lines}, this user's jobs ("job
# comment" lines), (job, line) of leftjob, jobs cancelled, the note stays)
LEFT = [
    ("no note", None, {}, "", (None, None), [], False),
    ("a noted job that runs", "r1 5\n", {"5": "0 RUNNING None\n1 PENDING Resources\n"}, "",
     ("5", None), [], True),
    ("a noted job that is over", "r1 5\n", {}, "", (None, None), [], False),
    ("a noted job held since submitted", "r1 5\n", {"5": "0 PENDING JobHeldUser\n1 PENDING JobHeldUser\n"}, "",
     (None, "Slurm job 5 of a killed run never ran: cancelled"), ["5"], False),
    ("only the run noted: its held job from the queue", "r1\n",
     {"6": "0 PENDING JobHeldUser\n"}, "6 r1\n6 r1\n7 other\n",
     (None, "Slurm job 6 of a killed run never ran: cancelled"), ["6"], False),
    ("only the run noted, no job of it", "r1\n", {}, "7 other\n", (None, None), [], False),
    ("an earlier release's note", "5\n", {"5": "0 RUNNING None\n"}, "", ("5", None), [], True),
]


@pytest.mark.parametrize("what,note,queue,mine,want,cancelled,stays", LEFT, ids=[c[0] for c in LEFT])
def test_leftjob(tmp_path, monkeypatch, what, note, queue, mine, want, cancelled, stays):
    fake = tmp_path / "fake"
    fake.mkdir()
    for name, text in (("squeue", SQUEUE), ("scancel", SCANCEL)):
        (fake / name).write_text(text)
        (fake / name).chmod(0o755)
    for job, lines in queue.items():
        (fake / ("job-" + job)).write_text(lines)
    (fake / "mine").write_text(mine)
    monkeypatch.setenv("PATH", "%s:%s" % (fake, os.environ["PATH"]))
    monkeypatch.setenv("FAKE", str(fake))
    out = tmp_path / "out"
    (out / "slurm").mkdir(parents=True)
    if note is not None:
        (out / "slurm" / "job").write_text(note)
    assert slurm.leftjob(str(out)) == want
    got = (fake / "cancelled").read_text().split() if (fake / "cancelled").exists() else []
    assert got == cancelled
    assert (out / "slurm" / "job").exists() == stays


def test_leftjob_without_slurm(tmp_path, monkeypatch):
    # Where Slurm's clients are missing nobody can say whether the noted
    # job runs: the note stays, and so do the task files.
    monkeypatch.setattr(slurm.shutil, "which", lambda name: None)
    (tmp_path / "slurm").mkdir()
    (tmp_path / "slurm" / "job").write_text("r1 5\n")
    assert slurm.leftjob(str(tmp_path)) == (None, "")
    assert (tmp_path / "slurm" / "job").exists()


def test_submit_cant_run(tmp_path, monkeypatch):
    # An sbatch that can't be run: the system's reason, in one line.
    sbatch = tmp_path / "sbatch"
    sbatch.write_text("#!/bin/sh\n")
    sbatch.chmod(0o644)
    monkeypatch.setenv("PATH", str(tmp_path))
    assert slurm.submit(1, "true", str(tmp_path), [], "r1") == (
        None, "sbatch failed: can't run sbatch: Permission denied")
