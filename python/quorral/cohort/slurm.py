"""The Slurm back-end: one sbatch --array job over the scan list, k scans
a task, each task one quorral-scan -l LIST -r TASK:K.  Progress comes
from the result files and the tasks' states in squeue; the table is made
from the result files afterwards, never from the scheduler's accounting.

A job is recorded in OUT before it can run: the run's id is noted in
OUT/slurm/job, the job submitted held (its comment the run's id), the
job noted beside the id, and only then released.  A run killed at any
moment thus leaves no job that the next run does not know of: a noted
job, or a held one that the queue names by the noted id; one that never
ran is cancelled, one that may still write into OUT keeps the next run
out.

    batchsize(n, k), wrapline(head, k, tail), tasklogs(todo, k, job)
    parsenote(text), heldonly(states), waiting(states, tasks), allwaiting(states, tasks),
    keptfiles(names, logs)
                                       the pure parts
    leftjob(out)                       -> (job, line) of a killed run
    reclaim(out)                       old task files gone, but the logs the table names
    runslurm(...)                      the job, submitted and waited for
"""
import os
import shlex
import shutil
import subprocess
import time

from .. import lastline, teststop
from . import PROG
from . import results

MAXTASKS = 1000  # many sites cap arrays at 1,001 tasks
JOBNAME = "quorral-cohort"
# What Slurm says of a task held since it was submitted.
HELD = ("PENDING", "JobHeldUser")


def batchsize(n, k):
    """k scans a task, raised so that the array has at most MAXTASKS tasks."""
    return max(k, -(-n // MAXTASKS))


def wrapline(head, k, tail):
    """The task's shell line: the node's TMPDIR when it has a usable one
    (the submitter's may not exist there), then the step, head + -r
    TASK:K + tail, its task number from Slurm.  The shell stays beside
    the step, deaf to the stops that Slurm sends the step too, to say in
    the task's log when a signal ended the step (which then says nothing
    itself; its own stop ends with status 130 and a line)."""
    step = "%s -r \"$SLURM_ARRAY_TASK_ID\":%d %s" % (
        " ".join(shlex.quote(a) for a in head), k, " ".join(shlex.quote(a) for a in tail))
    said = shlex.quote(PROG + ": " + results.ENDED % "signal ")
    return ('trap "" INT TERM HUP; '
            '[ -n "${TMPDIR:-}" ] && [ -d "$TMPDIR" ] && [ -w "$TMPDIR" ] || export TMPDIR=/tmp; '
            '%s; st=$?; '
            '[ $st -gt 128 ] && [ $st -ne 130 ] && echo %s"$((st - 128))"; '
            'exit $st' % (step, said))


def quiet(cmd, timeout=60):
    """Runs a Slurm client; (status, stdout, stderr) as text; status None
    when it could not run or did not answer in time."""
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except OSError as e:
        return None, "", "can't run %s: %s" % (cmd[0], e.strerror)
    except subprocess.TimeoutExpired as e:
        return None, "", str(e)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def submit(ntasks, wrap, logdir, sbatchopts, run):
    """Submits the array, held, its comment the run's id; returns (job,
    None) or (None, the line why not)."""
    cmd = ["sbatch", "--parsable", "--hold", "--array=0-%d" % (ntasks - 1), "--job-name=" + JOBNAME,
           "--comment=" + run, "--ntasks=1", "--cpus-per-task=1",
           "--output=" + os.path.join(logdir, "task-%A_%a.log")] + sbatchopts + \
        ["--wrap", wrap]
    st, so, se = quiet(cmd)
    if st != 0 or not so.strip():
        return None, "sbatch failed: " + lastline(so + se, "status %s" % st)
    return so.strip().splitlines()[-1].split(";")[0], None


def taskstates(job):
    """{task: (state, reason)} of the job's tasks still known to squeue;
    None when squeue can't say now; {} when the job is gone."""
    st, so, se = quiet(["squeue", "-h", "-r", "-j", job, "-o", "%K %T %r"], timeout=30)
    if st is None:
        return None
    if st != 0:
        return {} if "Invalid job id" in se else None
    states = {}
    for line in so.splitlines():
        f = line.split()
        if len(f) >= 2 and f[0].isdigit():
            states[int(f[0])] = (f[1], f[2] if len(f) > 2 else "")
    return states


def runjobs(run):
    """The jobs of this user whose comment is the run's id (submitted by a
    run that was killed before it noted them); None when squeue can't say."""
    st, so, _ = quiet(["squeue", "-h", "--me", "-n", JOBNAME, "-o", "%F %k"], timeout=30)
    if st != 0:
        return None
    jobs = []
    for line in so.splitlines():
        f = line.split(None, 1)
        if len(f) == 2 and f[1].strip() == run and f[0] not in jobs:
            jobs.append(f[0])
    return jobs


def heldonly(states):
    """True when every task of a job is held as it was submitted: it never
    ran, and nothing of it writes into OUT."""
    return bool(states) and all(s == HELD for s in states.values())


def waiting(states, tasks):
    """True when no task runs and some wait in the queue."""
    now = [states.get(t, (None, ""))[0] for t in range(tasks)]
    return "PENDING" in now and not any(s not in (None, "PENDING") for s in now)


def allwaiting(states, tasks):
    """True when every task waits in the queue: none has started."""
    return all(states.get(t, (None, ""))[0] == "PENDING" for t in range(tasks))


def cancel(job):
    """scancel: None when done, else the reason."""
    st, so, se = quiet(["scancel", job], timeout=30)
    if st is None:
        return "scancel %s did not answer in 30 s" % job
    if st != 0:
        return "scancel %s failed: %s" % (job, (so + se).strip())
    return None


def stopped(job):
    """Cancels the job of a stopped run; the line to print."""
    why = cancel(job)
    return "stopped: " + (why or "job %s cancelled" % job)


def tasklogs(todo, k, job):
    """Each scan's task log, relative to OUT (todo: its scans.Entry's, k a
    task)."""
    return {e.scan: "slurm/task-%s_%d.log" % (job, i // k) for i, e in enumerate(todo)}


def jobfile(out):
    return os.path.join(out, "slurm", "job")


def parsenote(text):
    """(run, job) of OUT/slurm/job: "RUN JOB", "RUN" before the job was
    submitted, or "JOB" as earlier releases wrote it; (None, None) for
    anything else."""
    f = text.split()
    if len(f) == 2 and f[1].isdigit() and not f[0].isdigit():
        return f[0], f[1]
    if len(f) == 1:
        return (None, f[0]) if f[0].isdigit() else (f[0], None)
    return None, None


def leftjob(out):
    """The job of an earlier run that is still queued or running (its run
    was killed and could not cancel it): (job, None) keeps this run out.
    (None, line) when there is none: line None, "" when Slurm can't say
    now (the note stays for a later run), or the line that a job of a
    killed run that never ran was cancelled."""
    try:
        with open(jobfile(out), encoding="utf-8") as f:
            run, job = parsenote(f.read(200))
    except (OSError, UnicodeDecodeError):
        return None, None
    if not shutil.which("squeue"):
        return None, ""  # the note stays for a run that can ask Slurm
    jobs = [job] if job else runjobs(run) if run else []
    if jobs is None:
        return None, ""
    said = []
    for j in jobs:
        states = taskstates(j)
        if states is None:
            return None, ""
        if heldonly(states) and cancel(j) is None:
            said.append(j)
        elif states:
            return j, None
    forget(out)
    if said:
        return None, "Slurm job%s %s of a killed run never ran: cancelled" % (
            "s" if len(said) > 1 else "", ", ".join(said))
    return None, None


def forget(out):
    try:
        os.unlink(jobfile(out))
    except OSError:
        pass


def keptfiles(names, logs):
    """Of the files in OUT/slurm, those an earlier run's files that go:
    all but the note and the task logs that the table names (logs: paths
    under OUT)."""
    keep = {os.path.basename(p) for p in logs if p.startswith("slurm/")} | {"job"}
    return sorted(n for n in names if n not in keep)


def reclaim(out):
    """Removes earlier runs' task lists and logs from OUT/slurm, but the
    logs that OUT/results.tsv names (the rows of scans that did not
    finish); only when no job of an earlier run may still write there."""
    folder = os.path.join(out, "slurm")
    try:
        names = [n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))]
    except OSError:
        return
    logs = []
    data, mtime, err = results.readfile(os.path.join(out, "results.tsv"))
    if not err:
        rows, _, err = results.parse(data, mtime)
        if not err:
            logs = list(results.unfinishedof(rows)[0].values())
    if err and os.path.lexists(os.path.join(out, "results.tsv")):
        # A table that can't be read may name any log: only the lists go.
        names = [n for n in names if n.endswith(".list")]
    for n in keptfiles(names, logs):
        try:
            os.unlink(os.path.join(folder, n))
        except OSError:
            pass


def note(scanprog, out, run, job, stop):
    """The job noted in OUT/slurm/job beside the run's id, then released:
    (None, None), or (status, line) when it can't be, the job cancelled."""
    err = results.writetable(scanprog, jobfile(out), "%s %s\n" % (run, job),
                             during=lambda: teststop("noting"))
    if stop():
        return "stopped", stopped(job)
    if err:
        why = cancel(job)
        return "failed", "%s: job %s %s" % (err, job, "cancelled" if why is None else "not cancelled: " + why)
    teststop("noted")
    st, so, se = quiet(["scontrol", "release", job], timeout=60)
    if stop():
        return "stopped", stopped(job)
    if st != 0:
        why = cancel(job)
        return "failed", "scontrol release %s failed: %s; %s" % (
            job, lastline(so + se, "status %s" % st), "cancelled" if why is None else why)
    return None, None


def runslurm(todo, k, logdir, head, tail, sbatchopts, out, sides, stop, progress, run, poll=1.0):
    """todo: the entries (scan, kind, mask, stamp) of the task list; each
    task runs head + -r TASK:K + tail (quorral-scan's argument vector);
    run: the run's id.  Waits for the job, updating progress.  Returns
    (status, job): status "done", "stopped..." (the job cancelled) or a
    line why the job could not be run or waited for; job None when none
    was submitted."""
    tasks = -(-len(todo) // k)
    scanprog = head[0]
    # The run first: a job submitted for it is found in the queue by its
    # comment, should this process be killed before it notes the job.
    err = results.writetable(scanprog, jobfile(out), run + "\n")
    if err:
        return err, None
    if stop():
        forget(out)
        return "stopped", None
    job, err = submit(tasks, wrapline(head, k, tail), logdir, sbatchopts, run)
    if err:
        forget(out)
        return err, None
    teststop("submitted")
    what, line = note(scanprog, out, run, job, stop)
    if what:
        if line.endswith(" cancelled"):
            forget(out)
        return line, job
    progress.say("%s: job %s: %d scan%s in %d task%s of up to %d"
                 % (PROG, job, len(todo), "" if len(todo) == 1 else "s", tasks, "" if tasks == 1 else "s", k))
    # Each task's next scan to look for; a task runs its scans in order,
    # so one look a task and poll finds where it is.
    nextscan = [t * k for t in range(tasks)]
    ends = [min((t + 1) * k, len(todo)) for t in range(tasks)]
    done = failed = 0
    errors = 0
    clocked = False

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
    queued = None  # the last look at which every task still waited
    while True:
        if stop():
            line = stopped(job)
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
                s = states.get(t, (None, ""))[0]
                if s == "PENDING":
                    continue
                look(t)
                if s is None:
                    finished.add(t)
            # The rate counts from when the array left the queue (the last
            # look at which all of it waited), not from the submission.
            if queued is not None or not clocked:
                if allwaiting(states, tasks):
                    queued = time.monotonic()
                elif queued is not None:
                    progress.startclock(0, queued)
                    queued = None
                clocked = True
            progress.update(done, failed, waiting=waiting(states, tasks))
            if len(finished) == tasks:
                forget(out)
                return "done", job
        # Short sleeps, so that a stop is seen at once.
        until = time.monotonic() + poll
        while time.monotonic() < until and not stop():
            time.sleep(0.1)
