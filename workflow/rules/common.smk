# What the rules share: the configuration, the cohort command's modules
# (listing, stamps, results table, reviews, and a run's start and end in
# runs.py, as the cohort command makes them), and the plan of a run.
#
# The plan is made once, in the main Snakemake process, when the DAG first
# asks for it: one listing of DIR, the scans that need a run, and their
# jobs.  A job's process (Snakemake starts one for each job of a run
# directive, locally or on a cluster) reads its scans from the list that
# the main process wrote at the start of the run, so no job lists DIR
# again.  Every name of a run's files holds the run's id, so nothing a
# killed run left is taken for this run's work.
import importlib
import math
import os
import shutil
import subprocess
import sys
import time

from snakemake.common import Mode
from snakemake.exceptions import WorkflowError
from snakemake.utils import validate


def say(line):
    sys.stderr.write("quorral workflow: %s\n" % line)
    sys.stderr.flush()


def fail(line):
    """One line and status 1, before any job starts: no traceback."""
    sys.stderr.write("quorral workflow: %s\n" % line)
    sys.stderr.flush()
    persistence = getattr(workflow, "persistence", None)
    if persistence is not None:
        persistence.unlock()
    os._exit(1)


def configerror(e):
    """A value the schema refuses: one line naming the key."""
    err = e.__context__
    if err is None or not hasattr(err, "absolute_path"):
        raise e
    where = "/".join(str(p) for p in err.absolute_path)
    fail(f"config {where}: {err.message}" if where else f"config: {err.message}")


# The folder of the installed programs and that of the package quorral,
# relative to the workflow's, written here by CMake in the installed copy
# (no package folder where Python finds the package itself); in the
# source tree, programs on PATH or in the configured bin, the package in
# ../python.
BINDIR = "@QUORRAL_WORKFLOWBIN@"
LIBDIR = "@QUORRAL_WORKFLOWLIB@"


def cohortdir(where):
    return os.path.realpath(os.path.join(workflow.basedir, where))


def cohortmodule(name):
    """One of the cohort command's modules."""
    lib = cohortdir(os.path.join("..", "python") if LIBDIR.startswith("@") else LIBDIR)
    if LIBDIR and lib not in sys.path:
        sys.path.insert(0, lib)
    try:
        return importlib.import_module(f"quorral.cohort.{name}")
    except ImportError as e:
        fail(f"can't load the module {e.name}")


class Settings:
    """The configuration as the cohort command's options."""

    def __init__(self, c):
        self.dir = str(c["dir"])
        self.out = str(c["out"])
        self.top = os.path.abspath(self.dir)
        self.outdir = os.path.abspath(self.out)
        self.sides = str(c["sides"])
        self.sidelist = self.sides.split(",")
        self.add = None if c.get("add") is None else str(c["add"])
        self.mask = c.get("mask") or ""
        self.series = c.get("series") or None
        self.keep_pairs = c.get("keep_pairs") in (True, 1, "true")
        self.bin = os.path.abspath(str(c["bin"])) if c.get("bin") else None
        self.batch = c.get("batch")


def findprog(name):
    """name in the configured bin folder, else beside quorral-cohort, else
    on PATH; None when there is none."""
    return RUNS.findprog(S.bin, name, "" if BINDIR.startswith("@") else cohortdir(BINDIR))


def scanprog():
    p = findprog("quorral-scan")
    if not p:
        where = f"in {S.bin}" if S.bin else "beside quorral-cohort or on PATH"
        fail(f"can't find quorral-scan {where}")
    return p


def stepopts():
    return [*RUNS.stepopts(S), *(["-k"] if S.keep_pairs else [])]


def cores():
    """The cores Snakemake was given (1 for a dry run without --cores)."""
    try:
        return workflow.cores
    except WorkflowError:
        return 1


def rundir(run):
    return os.path.join(S.outdir, "snakemake", run)


class Plan:
    """This run's id, the listing (scan, kind, mask, stamp), and the jobs:
    lists of the scans that need a run."""

    __slots__ = ("run", "entries", "got", "jobs")


PLAN = None


def plan():
    """The plan, made once: the options checked by quorral-scan, DIR listed,
    the scans that need a run spread over the jobs."""
    global PLAN
    if PLAN is not None:
        return PLAN
    if workflow.mode != Mode.default:
        raise WorkflowError("a job's process has no plan")
    prog = scanprog()
    err = RUNS.checkopts(prog, S)
    if err:
        fail(err.replace("--add ", "add ").replace("--sides ", "sides ").replace("--series ", "series "))
    S.add = RUNS.stampadd(S.add)
    if not os.path.isdir(S.top):
        fail("%s is not a folder" % S.dir)
    if RUNS.overlaps(S.top, S.outdir):
        fail("out must be neither dir nor hold it in out/scans")
    # (Snakemake would look into it for the run's files, with a traceback.)
    if os.path.lexists(S.outdir) and not os.path.isdir(S.outdir):
        fail("%s is not a folder" % S.out)
    got, err = SCANS.listing(prog, S.top, S.add, S.mask, S.series, S.outdir)
    if err:
        fail(err.replace("--series ", "series "))
    for n in got.lines:
        say(n)
    entries = got.entries
    todo = [e for e in entries if RESULTS.needsrun(S.outdir, e[0], S.sidelist, e[3])]
    # About two jobs a core, at most 200 scans a job: each job is one
    # Snakemake process (a second or two to start) and one quorral-scan
    # for its scans, and a job's end is the progress Snakemake shows.
    k = S.batch or min(200, max(1, math.ceil(len(todo) / (2 * cores()))))
    n = math.ceil(len(todo) / k)
    p = Plan()
    p.run = "%s-%d" % (time.strftime("%Y%m%dT%H%M%S", time.gmtime()), os.getpid())
    p.entries = entries
    p.got = got
    # Every n-th scan: kinds and sizes mix evenly over the jobs.
    p.jobs = [todo[i::n] for i in range(n)]
    say(
        "%d scan%s in %s, %d to run in %d job%s"
        % (
            len(entries),
            "" if len(entries) == 1 else "s",
            S.dir,
            len(todo),
            n,
            "" if n == 1 else "s",
        )
    )
    PLAN = p
    return p


def tablemark():
    return os.path.join(rundir(plan().run), "table.done")


def jobmarks(wildcards):
    """The table's input: the marks of this run's jobs (none in a job's own
    process, which runs its job whatever its input)."""
    if workflow.mode != Mode.default:
        return []
    return [
        os.path.join(rundir(wildcards.run), "%d.done" % i)
        for i in range(len(plan().jobs))
    ]


def dropruns(old):
    """An earlier run's folder, and what Snakemake keeps of it in
    .snakemake of the working folder: the records of its marks, and, when
    it was killed, its marks noted as incomplete and its lock files (each
    a list of the run's files; no live run holds them, as this one holds
    OUT's lock)."""
    persistence = workflow.persistence
    try:
        marks = [n[: -len(".list")] for n in os.listdir(old) if n.endswith(".list")]
    except OSError:
        marks = []
    for m in [*marks, "table"]:
        path = os.path.join(old, f"{m}.done")
        try:
            persistence.cleanup_metadata(path)
            persistence._delete_record(persistence._incomplete_path, path)
        except (OSError, AttributeError):
            pass
    locks = os.path.join(persistence.path, "locks")
    inside = os.path.join(old, "")
    for name in os.listdir(locks) if os.path.isdir(locks) else []:
        lock = os.path.join(locks, name)
        try:
            with open(lock, encoding="utf-8", errors="surrogateescape") as f:
                paths = f.read().split("\n")
            if all(p.startswith(inside) for p in paths if p):
                os.unlink(lock)
        except OSError:
            pass
    shutil.rmtree(old, ignore_errors=True)


def start():
    """The start of a run, in the main process, as the cohort command's
    (RUNS.start): OUT's lock (the cohort command's, so that the two never
    mix in one OUT), what killed runs left reclaimed (and here the earlier
    runs' folders), the listing and this run's lists written, the reviews
    of changed scans dropped."""
    p = plan()

    def runfiles():
        top = os.path.join(S.outdir, "snakemake")
        if os.path.isdir(top):
            for name in os.listdir(top):
                if name != p.run:
                    dropruns(os.path.join(top, name))
        os.makedirs(rundir(p.run), exist_ok=True)
        return [
            (os.path.join(rundir(p.run), "%d.list" % i), SCANS.listtext(job))
            for i, job in enumerate(p.jobs)
        ]

    begun, err, _ = RUNS.start(
        scanprog(),
        S.outdir,
        S.out,
        S.top,
        S.dir,
        lambda: (p.got, None),
        say,
        outscans="out/scans",
        reclaim=runfiles,
    )
    if err:
        fail(err)
    global LOCKFD
    LOCKFD = begun.lock  # held until this process ends


def putfile(path, text):
    """A job's log or mark, written whole through the one writer."""
    err = RESULTS.writetable(scanprog(), path, text)
    if err:
        raise WorkflowError(err)


def runjob(wildcards, log, output):
    """One job: quorral-scan over its list.  A scan whose results could not
    be written is an unfinished row of the table, as in the cohort
    command; a stopped or refused step fails the job."""
    lst = os.path.join(rundir(wildcards.run), f"{wildcards.n}.list")
    r = subprocess.run(
        [scanprog(), *stepopts(), "-l", lst, S.top, S.outdir],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
    )
    text = r.stdout.decode("utf-8", "replace")
    putfile(log[0], text)
    said = text.strip().splitlines()
    if r.returncode == 2:
        # Results it could not write: one line each, and the table's rows.
        for line in said:
            say(line)
    elif r.returncode != 0:
        raise WorkflowError(
            said[-1] if said else "quorral-scan ended with status %d" % r.returncode
        )
    putfile(output[0], "")


def readlist(path):
    """The entries (scan, kind, mask, stamp) of a list that
    SCANS.listtext wrote."""
    entries, err = SCANS.readlist(path)
    if err:
        raise WorkflowError(err)
    return entries


def maketable(wildcards, log, output):
    """The table of this run's listing from the results under OUT, through
    the one writer, then the report (seedreport's lines in log).  Scans
    without a result of this run's stamp fail the job once the table and
    report are written."""
    prog = scanprog()
    entries = readlist(os.path.join(S.outdir, "scans.list"))
    stamps = {e[0]: e[3] for e in entries}
    logs = {}
    ran = []
    for name in os.listdir(rundir(wildcards.run)):
        if name.endswith(".list"):
            logname = "snakemake/%s/%s.log" % (wildcards.run, name[: -len(".list")])
            for e in readlist(os.path.join(rundir(wildcards.run), name)):
                logs[e[0]] = logname
                ran.append(e)
    # A scan run again (a failed side, same files) gets the seeds that a
    # kept review corrected again.
    reviews, _ = REVIEW.readapplied(S.outdir)
    rep = findprog("seedreport")
    end = RUNS.finish(
        prog,
        S.top,
        S.outdir,
        S.out,
        stamps,
        ran,
        reviews,
        (S.add, S.mask, S.sidelist),
        cores(),
        say,
        logs=logs,
        seedreport=rep,
        noreport="no seedreport: no report",
        reportlog=log[0],
    )
    if end.err:
        raise WorkflowError(end.err)
    if end.reporterr:
        raise WorkflowError(end.reporterr)
    t = end.table
    if t.unfinished:
        n = len(t.unfinished)
        raise WorkflowError(
            "%d scan%s did not finish: %s rows say so"
            % (n, "" if n == 1 else "s", "their" if n > 1 else "its")
        )
    if end.unset:
        n = len(end.unset)
        raise WorkflowError(
            "%d seed%s of kept reviews could not be set again"
            % (n, "" if n == 1 else "s")
        )
    putfile(output[0], "")


try:
    validate(config, schema="../schemas/config.schema.yaml")
except WorkflowError as e:
    configerror(e)
S = Settings(config)
sys.dont_write_bytecode = True  # nothing written beside the modules
RUNS = cohortmodule("runs")
SCANS = cohortmodule("scans")
RESULTS = cohortmodule("results")
REVIEW = cohortmodule("review")
LOCKFD = None
