"""The Slurm back-end: one sbatch --array job over the scan list, k scans
a task, each task one quorral-scan -l LIST -r TASK:K.  Progress comes
from the result files and the tasks' states in squeue; the table is made
from the result files afterwards, never from the scheduler's accounting."""
import os
import shlex
import shutil
import subprocess
import time

from . import PROG
from . import results

MAXTASKS = 1000  # many sites cap arrays at 1,001 tasks


def batchsize(n, k):
    """k scans a task, raised so that the array has at most MAXTASKS tasks."""
    return max(k, -(-n // MAXTASKS))


def wrapline(head, k, tail):
    """The task's shell line: the node's TMPDIR when it has a usable one
    (the submitter's may not exist there), then the step, head + -r
    TASK:K + tail, its task number from Slurm."""
    return ('[ -n "${TMPDIR:-}" ] && [ -d "$TMPDIR" ] && [ -w "$TMPDIR" ] || export TMPDIR=/tmp; '
            "exec %s -r \"$SLURM_ARRAY_TASK_ID\":%d %s"
            % (" ".join(shlex.quote(a) for a in head), k, " ".join(shlex.quote(a) for a in tail)))


def quiet(cmd, timeout=60):
    """Runs a Slurm client; (status, stdout, stderr) as text; status None
    when it could not run or did not answer in time."""
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, "", str(e)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def submit(ntasks, wrap, logdir, sbatchopts):
    """Submits the array; returns (job, None) or (None, the line why not)."""
    cmd = ["sbatch", "--parsable", "--array=0-%d" % (ntasks - 1), "--job-name=quorral-cohort",
           "--ntasks=1", "--cpus-per-task=1",
           "--output=" + os.path.join(logdir, "task-%A_%a.log")] + sbatchopts + \
        ["--wrap", wrap]
    st, so, se = quiet(cmd)
    text = (so + se).strip()
    if st != 0 or not so.strip():
        last = text.splitlines()[-1] if text else "status %s" % st
        return None, "sbatch failed: " + last
    return so.strip().splitlines()[-1].split(";")[0], None


def taskstates(job):
    """{task: state} of the job's tasks still known to squeue; None when
    squeue can't say now; {} when the job is gone."""
    st, so, se = quiet(["squeue", "-h", "-r", "-j", job, "-o", "%K %T"], timeout=30)
    if st is None:
        return None
    if st != 0:
        return {} if "Invalid job id" in se else None
    states = {}
    for line in so.splitlines():
        f = line.split()
        if len(f) == 2 and f[0].isdigit():
            states[int(f[0])] = f[1]
    return states


def cancel(job):
    """scancel; the line to print."""
    st, so, se = quiet(["scancel", job], timeout=30)
    if st is None:
        return "stopped: scancel %s did not answer in 30 s" % job
    if st != 0:
        return "stopped: scancel %s failed: %s" % (job, (so + se).strip())
    return "stopped: job %s cancelled" % job


def tasklogs(todo, k, job):
    """Each scan's task log, relative to OUT."""
    return {e[0]: "slurm/task-%s_%d.log" % (job, i // k) for i, e in enumerate(todo)}


def jobfile(out):
    return os.path.join(out, "slurm", "job")


def leftjob(out):
    """The job of an earlier run that is still queued or running (its run
    was killed and could not cancel it), or None."""
    try:
        with open(jobfile(out), encoding="utf-8") as f:
            job = f.read().strip()
    except OSError:
        return None
    if not job.isdigit():
        return None
    states = taskstates(job) if shutil.which("squeue") else {}
    if states is None:
        return None  # Slurm can't say now: the note stays for a later run
    if states == {}:
        forget(out)
        return None
    return job


def forget(out):
    try:
        os.unlink(jobfile(out))
    except OSError:
        pass


def runslurm(todo, k, logdir, head, tail, sbatchopts, out, sides, stop, progress, poll=1.0):
    """todo: the entries (scan, kind, mask, stamp) of the task list; each
    task runs head + -r TASK:K + tail (quorral-scan's argument vector).
    Waits for the job, updating progress.  Returns (status, job): status
    "done", "stopped: ..." (the job cancelled) or a line why the job could
    not be run or waited for."""
    tasks = -(-len(todo) // k)
    job, err = submit(tasks, wrapline(head, k, tail), logdir, sbatchopts)
    if err:
        return err, None
    # Noted in OUT until the job is over, so that the next run knows of it
    # should this one be killed.
    err = results.writetable(head[0], jobfile(out), job + "\n")
    if err:
        progress.say(PROG + ": " + err)
    progress.say("%s: job %s: %d scan%s in %d task%s of up to %d"
                 % (PROG, job, len(todo), "" if len(todo) == 1 else "s", tasks, "" if tasks == 1 else "s", k))
    # Each task's next scan to look for; a task runs its scans in order,
    # so one look a task and poll finds where it is.
    nextscan = [t * k for t in range(tasks)]
    ends = [min((t + 1) * k, len(todo)) for t in range(tasks)]
    done = failed = 0
    errors = 0

    def look(t):
        nonlocal done, failed
        while nextscan[t] < ends[t]:
            scan, kind, mask, stamp = todo[nextscan[t]]
            rs = [results.readres(out, scan, s) for s in sides]
            if any(r is None or r["stamp"] != stamp for r in rs):
                return
            done += 1
            failed += any(r["status"] != "ok" for r in rs)
            nextscan[t] += 1

    finished = set()
    while True:
        if stop():
            line = cancel(job)
            if line.endswith(" cancelled"):
                forget(out)
            return line, job
        states = taskstates(job)
        if states is None:
            # The controller may be busy or restarting: keep asking a while.
            errors += 1
            if errors * poll > 600:
                return "squeue keeps failing; job %s left running" % job, job
        else:
            errors = 0
            for t in range(tasks):
                if t in finished:
                    continue
                s = states.get(t)
                if s == "PENDING":
                    continue
                look(t)
                if s is None:
                    finished.add(t)
            progress.update(done, failed)
            if len(finished) == tasks:
                forget(out)
                return "done", job
        # Short sleeps, so that a stop is seen at once.
        until = time.monotonic() + poll
        while time.monotonic() < until and not stop():
            time.sleep(0.1)
