"""The Snakemake workflow's part of a cohort run, on the cohort command's
own functions (quorral.cohort.runs): the configuration as the command's
options, the plan of a run, a job's step and the results table.  The
workflow's rules (workflow/rules/common.smk) are only the glue to
Snakemake: they call these and turn the lines they give into Snakemake's
errors.

The plan is made once, in the main Snakemake process, when the DAG first
asks for it: one listing of DIR, the scans that need a run, and their
jobs.  A job's process (Snakemake starts one for each job of a run
directive, locally or on a cluster) reads its scans from the list that
the main process wrote at the start of the run, so no job lists DIR
again.  Every name of a run's files holds the run's id (runs.runid), so
nothing a killed run left is taken for this run's work.

    internals(workflow)                -> Internals (main, unlock(), forget(path)): what
                                       Snakemake 7.21 documents no form for
    Settings(config, beside)           the configuration as the command's options
    Refused, Failed                    a line: the run can't start; a job failed
    plan(s, cores, say)                -> Plan (run, entries, got, jobs); Refused
    rundir(s, run), tablemark(s, p), jobmarks(s, run, p)
    start(s, p, say, forget)           OUT's lock (an fd, held by the process); Refused;
                                       forget(path): Internals.forget
    runjob(s, run, n, log, out, say)   one job's step; Failed
    maketable(s, run, log, out, cores, say)   the table and the report; Failed
Lines to show go to say(line), without the workflow's prefix.
"""
import collections
import math
import os
import shutil
import subprocess

from . import files, lastline
from .cohort import contract, results, review, runs, scans


Internals = collections.namedtuple("Internals", "main unlock forget")


def internals(workflow):
    """What the workflow needs of Snakemake that Debian 12's release (7.21)
    documents no form for, here alone, on its workflow object: whether
    this is Snakemake's main process (workflow.mode: a job's own process,
    local or on a cluster, is not), unlock() to give back its lock of the
    working folder before a failure ends the process
    (persistence.unlock), and forget(path) to drop its record of an output,
    as --cleanup-metadata does (persistence.cleanup_metadata; True when
    there was one).  Snakemake makes its records once the Snakefile is
    read, so the two look them up when called."""
    from snakemake.common import Mode

    def unlock():
        p = getattr(workflow, "persistence", None)
        if p is not None:
            p.unlock()

    def forget(path):
        return workflow.persistence.cleanup_metadata(path)

    return Internals(workflow.mode == Mode.default, unlock, forget)


class Refused(Exception):
    """The line why the run can't start (status 1, before any job)."""


class Failed(Exception):
    """The line why a job failed."""


class Settings:
    """The configuration (checked by the workflow's schema) as the cohort
    command's options; beside: the folder where the installed programs
    lie ("" in a source tree)."""

    def __init__(self, c, beside=""):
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
        self.beside = beside


def scanprog(s):
    """quorral-scan, in the configured bin folder, else beside the
    installed quorral-cohort, else on PATH, its contract loaded (each of
    Snakemake's processes reads it once); Refused when there is none."""
    p, err = files.findscan(s.bin, s.beside, "quorral-cohort")
    if not err:
        _, err = contract.load(p)
    if err:
        raise Refused(err)
    return p


def rundir(s, run):
    return os.path.join(s.outdir, "snakemake", run)


class Plan:
    """This run's id, the listing (scan, kind, mask, stamp), and the jobs:
    lists of the scans that need a run."""

    __slots__ = ("run", "entries", "got", "jobs")


def plan(s, cores, say):
    """The plan: the options checked by quorral-scan, DIR listed, the scans
    that need a run spread over the jobs, about two a core (cores: those
    Snakemake was given)."""
    prog = scanprog(s)
    err = runs.checkopts(prog, s)
    if err:
        raise Refused(err.replace("--add ", "add ").replace("--sides ", "sides ").replace("--series ", "series "))
    s.add = runs.stampadd(s.add)
    if not os.path.isdir(s.top):
        raise Refused("%s is not a folder" % s.dir)
    if runs.overlaps(s.top, s.outdir):
        raise Refused("out must be neither dir nor hold it in out/scans")
    # (Snakemake would look into it for the run's files, with a traceback.)
    if os.path.lexists(s.outdir) and not os.path.isdir(s.outdir):
        raise Refused("%s is not a folder" % s.out)
    got, err = scans.listing(prog, s.top, s.add, s.mask, s.series, s.outdir)
    if err:
        raise Refused(err.replace("--series ", "series "))
    for n in got.lines:
        say(n)
    entries = got.entries
    todo = [e for e in entries if results.needsrun(s.outdir, e.scan, s.sidelist, e.stamp)]
    # At most 200 scans a job: each job is one Snakemake process (a
    # second or two to start) and one quorral-scan for its scans, and a
    # job's end is the progress Snakemake shows.
    k = s.batch or min(200, max(1, math.ceil(len(todo) / (2 * cores))))
    n = math.ceil(len(todo) / k)
    p = Plan()
    p.run = runs.runid()
    p.entries = entries
    p.got = got
    # Every n-th scan: kinds and sizes mix evenly over the jobs.
    p.jobs = [todo[i::n] for i in range(n)]
    say("%s in %s, %d to run in %d job%s" % (runs.nscans(len(entries)), s.dir, len(todo), n,
                                              "" if n == 1 else "s"))
    return p


def tablemark(s, p):
    return os.path.join(rundir(s, p.run), "table.done")


def jobmarks(s, run, p):
    """The table's input: the marks of this run's jobs."""
    return [os.path.join(rundir(s, run), "%d.done" % i) for i in range(len(p.jobs))]


def dropruns(s, keep, forget, say):
    """The folders of earlier runs under OUT/snakemake but keep, with
    forget(path) for each of their marks (the glue's: Snakemake's record
    of it)."""
    top = os.path.join(s.outdir, "snakemake")
    if not os.path.isdir(top):
        return
    for name in sorted(os.listdir(top)):
        old = os.path.join(top, name)
        if name == keep or not os.path.isdir(old) or os.path.islink(old):
            continue
        marks = [m[: -len(".list")] for m in os.listdir(old) if m.endswith(".list")] + ["table"]
        for m in marks:
            path = os.path.join(old, m + ".done")
            try:
                forget(path)
            except OSError as e:
                say("can't drop Snakemake's record of %s: %s" % (path, e.strerror))
        try:
            shutil.rmtree(old)
        except OSError as e:
            say("can't remove %s: %s" % (old, e.strerror))


def start(s, p, say, forget):
    """The start of a run, as the cohort command's (runs.start): OUT's lock
    (the cohort command's, so that the two never mix in one OUT), what
    killed runs left reclaimed (and here the earlier runs' folders), the
    listing and this run's lists written, the reviews of changed scans
    dropped.  Returns the lock's fd (held until the process ends)."""

    def runfiles():
        dropruns(s, p.run, forget, say)
        os.makedirs(rundir(s, p.run), exist_ok=True)
        return [(os.path.join(rundir(s, p.run), "%d.list" % i), scans.listtext(job))
                for i, job in enumerate(p.jobs)]

    begun, err, _ = runs.start(scanprog(s), s.outdir, s.out, s.top, s.dir, lambda: (p.got, None), say,
                               outscans="out/scans", reclaim=runfiles)
    if err:
        raise Refused(err)
    return begun.lock


def putfile(s, path, text):
    """A job's log or mark, written whole through the one writer."""
    err = results.writetable(scanprog(s), path, text)
    if err:
        raise Failed(err)


def runjob(s, run, n, log, out, say):
    """One job: quorral-scan over its list.  A scan whose results could not
    be written is an unfinished row of the table, as in the cohort
    command, and so are those of a step that a signal ended (its log says
    which); a stopped or refused step fails the job."""
    lst = os.path.join(rundir(s, run), "%s.list" % n)
    r = subprocess.run([scanprog(s), *runs.stepopts(s), "-l", lst, s.top, s.outdir],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = r.stdout.decode("utf-8", "replace")
    said = text.strip().splitlines()
    if r.returncode < 0:
        # Its scans' rows say so, from the job's log.
        said = [results.stepended(r.returncode)]
        text += "quorral workflow: %s\n" % said[0]
    putfile(s, log, text)
    if r.returncode == 2 or r.returncode < 0:
        # Results it could not write: one line each, and the table's rows.
        for line in said:
            say(line)
    elif r.returncode != 0:
        raise Failed(lastline(text, "quorral-scan ended with status %d" % r.returncode))
    putfile(s, out, "")


def readlist(path):
    """(scan, kind, mask, stamp) of a list that scans.listtext wrote."""
    entries, err = scans.readlist(path)
    if err:
        raise Failed(err)
    return entries


def maketable(s, run, log, out, cores, say):
    """The table of this run's listing from the results under OUT, through
    the one writer, then the report (seedreport's lines in log).  Scans
    without a result of this run's stamp fail the job once the table and
    report are written."""
    prog = scanprog(s)
    entries = readlist(os.path.join(s.outdir, "scans.list"))
    stamps = {e.scan: e.stamp for e in entries}
    logs = {}
    ran = []
    for name in os.listdir(rundir(s, run)):
        if name.endswith(".list"):
            logname = "snakemake/%s/%s.log" % (run, name[: -len(".list")])
            for e in readlist(os.path.join(rundir(s, run), name)):
                logs[e.scan] = logname
                ran.append(e)
    # A scan run again (a failed side, same files) gets the seeds that a
    # kept review corrected again.
    reviews, _ = review.readapplied(s.outdir)
    end = runs.finish(runs.Finish(prog, s.top, s.outdir, s.out, s.add, s.mask, s.sidelist, stamps, ran, reviews,
                                  cores, say, logs=logs, causes=results.logcauses(s.outdir, logs),
                                  seedreport=runs.findreport(s.bin, s.beside),
                                  noreport="no seedreport: no report", reportlog=log))
    if end.err:
        raise Failed(end.err)
    if end.reporterr:
        raise Failed(end.reporterr)
    t = end.table
    if t.unfinished:
        raise Failed(runs.unfinished(len(t.unfinished)))
    if end.unset:
        n = len(end.unset)
        raise Failed("%d seed%s of kept reviews could not be set again" % (n, "" if n == 1 else "s"))
    putfile(s, out, "")
