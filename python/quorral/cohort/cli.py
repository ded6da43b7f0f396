"""quorral-cohort: a folder of scans (DICOM series, NIfTI files, image
pairs) to seeds, pictures and one results table, on a workstation or a
Slurm cluster.

    quorral-cohort run DIR OUT [options]
    quorral-cohort list DIR [options]
    quorral-cohort review OUT FILE [options]

Each scan goes through quorral-scan; reruns run only the scans that are
new, failed, or whose files or options changed since their result.  A
review file (ratings, notes, seeds corrected in the report's page) is
applied to OUT: each corrected seed measured and drawn by quorral-scan,
the table, OUT/accepted.tsv and the report made anew.

The entry script calls catchstops() before anything else, so that no
stop ends in a traceback; main(argv) is the command.
"""
import argparse
import os
import re
import shutil
import signal
import sys
import time

from .. import LICENCE, files, version as release
from . import PROG, contract
from . import local
from . import progress as progressmod
from . import results
from . import review as reviewmod
from . import runs
from . import scans
from . import slurm


class Stopped(Exception):
    """A stop; its text is the line to print (default "stopped")."""


# A stop (Ctrl-C, SIGTERM, SIGHUP) ends a quiet phase at once; while steps
# run it is only noted, and the back-end stops them by their PIDs.
stopsig = 0
quietphase = True
ended = False


def onstop(signum, frame):
    global stopsig
    if ended:
        return
    stopsig = signum
    if quietphase:
        raise Stopped()


def catchstops():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, onstop)


def stopping():
    return stopsig != 0


def say(msg):
    sys.stdout.write(PROG + ": " + msg + "\n")
    sys.stdout.flush()


class BadLine(Exception):
    pass


def usage(cmd):
    """What ends a refused command line of subcommand cmd."""
    return " (quorral-cohort %s -h: the options)" % cmd


def refuse(cmd):
    """The error of cmd's parser."""
    def error(msg):
        raise BadLine(msg + usage(cmd))
    return error


def parse(argv):
    # (A raw formatter: the version's two lines stay two.)
    p = argparse.ArgumentParser(prog=PROG, description="Seeds for a cohort of scans.",
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version="%s %s\n%s" % (PROG, release(), LICENCE))
    sub = p.add_subparsers(dest="cmd", required=True, metavar="run|list|review")
    v = sub.add_parser("review", help="apply a review file of the report to OUT")
    v.add_argument("out", metavar="OUT")
    v.add_argument("file", metavar="FILE")
    v.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)),
                   help="corrected seeds at once (default: the cores)")
    v.add_argument("--bin", help="folder of quorral-scan and seedreport")
    v.add_argument("--final", action="store_true",
                   help="FILE's decisions are final: they settle their seeds whatever the raters said")
    ls = sub.add_parser("list", help="the scans a run of DIR would take, and what it would skip")
    ls.add_argument("dir", metavar="DIR")
    r = sub.add_parser("run", help="run the cohort in DIR, results into OUT")
    r.add_argument("dir", metavar="DIR")
    r.add_argument("out", metavar="OUT")
    for q in (r, ls):
        q.add_argument("--add", help="add N to every value (1024 for CT in HU), or auto: "
                       "1024 for CT in HU, 0 otherwise, for each scan")
        q.add_argument("--mask", default="", metavar="SUFFIX",
                       help="each scan's mask is STEM+SUFFIX (NIfTI file or image pair)")
        q.add_argument("--series", metavar="PATTERN",
                       help="only the DICOM series whose description matches PATTERN "
                       "(an extended regular expression, case-blind)")
        q.add_argument("--bin", help="folder of quorral-scan and seedreport")
    r.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)),
                   help="scans at once on a workstation (default: the cores)")
    r.add_argument("--backend", choices=("local", "slurm"), default="local")
    r.add_argument("--sides", default="l,r", help="l, r or l,r (default)")
    r.add_argument("--keep-pairs", action="store_true", help="keep the imported image pairs in OUT")
    r.add_argument("--partition", help="Slurm partition (default: the cluster's)")
    r.add_argument("--time", default="1:00:00", help="Slurm time limit per task (default 1:00:00)")
    r.add_argument("--mem", default="4G", help="Slurm memory per task (default 4G)")
    r.add_argument("--batch", type=int, default=50,
                   help="scans per Slurm task (default 50; raised to keep the array at 1000 tasks)")

    # A bad command line is one line and status 1, as for the tools.
    p.error = r.error = refuse("run")
    v.error = refuse("review")
    ls.error = refuse("list")
    a = p.parse_args(argv)
    error = refuse(a.cmd)
    if a.cmd == "review":
        if a.jobs < 1:
            error("-j takes a number of 1 or more")
        return a
    for what, val in (("--mask", a.mask), ("DIR", a.dir), ("--series", a.series or "")):
        if "\t" in val or "\n" in val or "\r" in val:
            error("%s can't hold a tab or line end" % what)
    if "/" in a.mask:
        error("--mask takes a suffix of the scan's own name, without /")
    if a.cmd == "list":
        a.sides = "l,r"
        return a
    if a.jobs < 1 or a.batch < 1:
        error("-j and --batch take a number of 1 or more")
    if not re.fullmatch(r"[0-9]+(-[0-9]+)?(:[0-9]+){0,2}", a.time) or \
            not re.search(r"[1-9]", a.time):
        error("--time takes a Slurm time limit: MINUTES, H:M:S or D-H[:M[:S]], not %r" % a.time)
    if not re.fullmatch(r"[0-9]*[1-9][0-9]*[KMGT]?", a.mem):
        error("--mem takes a Slurm memory size such as 4G or 4000M, not %r" % a.mem)
    if a.partition is not None and not re.fullmatch(r"[^\s,]+", a.partition):
        error("--partition takes one partition's name, not %r" % a.partition)
    if "\t" in a.out or "\n" in a.out or "\r" in a.out:
        error("OUT can't hold a tab or line end")
    return a


def besides():
    """The folder of this command (installed: that of the programs)."""
    return os.path.dirname(os.path.abspath(sys.argv[0]))


def program(a):
    """The programs' folder (--bin) and quorral-scan, with the options it
    checks for run and list: (bindir, quorral-scan, None), or (bindir,
    None, the line why not)."""
    bindir = os.path.abspath(a.bin) if a.bin else None
    if bindir and not os.path.isdir(bindir):
        return bindir, None, "--bin %s is not a folder" % a.bin
    scanprog, err = files.findscan(bindir, besides(), "this command")
    if not err and a.cmd != "review":
        err = runs.checkopts(scanprog, a)
        if err:
            err += usage(a.cmd)
    return bindir, scanprog, err


def steps(fn):
    """fn(stop) runs steps: a stop is only noted meanwhile (the back-end
    stops them by their PIDs) and ends the command once they ended; fn
    gives None when it stopped them."""
    global quietphase
    quietphase = False
    if stopping():
        raise Stopped()
    r = fn(stopping)
    if r is None:
        raise Stopped("stopped")
    quietphase = True
    if stopping():
        raise Stopped()
    return r


def run(a):
    global quietphase
    sides = a.sides.split(",")
    bindir, scanprog, err = program(a)
    if err:
        say(err)
        return 1
    a.add = runs.stampadd(a.add)
    if a.backend == "slurm" and not all(shutil.which(p) for p in ("sbatch", "squeue", "scontrol", "scancel")):
        say("sbatch, squeue, scontrol and scancel must be on PATH for --backend slurm")
        return 1
    if not os.path.isdir(a.dir):
        say("%s is not a folder" % a.dir)
        return 1
    top = os.path.abspath(a.dir)
    out = os.path.abspath(a.out)
    if runs.overlaps(top, out):
        say("OUT must be neither DIR nor hold it in OUT/scans")
        return 1

    def listed():
        got, err = scans.listing(scanprog, top, a.add, a.mask, a.series, out)
        for n in got.lines if got else []:
            say(n)
        return got, err
    begun, err, status = runs.start(scanprog, out, a.out, top, a.dir, listed, say)
    if err:
        say(err)
        return status
    entries, stamps = begun.entries, begun.stamps
    todo = [e for e in entries if results.needsrun(out, e.scan, sides, e.stamp)]
    say("%s in %s, %d to run" % (runs.nscans(len(entries)), a.dir, len(todo)))

    opts = runs.stepopts(a)
    status = 0
    start = time.monotonic()
    prog = progressmod.Progress(len(todo))
    stopped = False
    logs = None
    causes = {}
    if todo:
        quietphase = False
        if stopping():
            raise Stopped()
        if a.backend == "local":
            stopped = local.runlocal(lambda e: ([scanprog] + opts + ["-l", "-", top, out], e.block),
                                     todo, a.jobs, out, sides, stopping, prog, causes)
        else:
            logdir = os.path.join(out, "slurm")
            try:
                os.makedirs(logdir, exist_ok=True)
            except OSError as e:
                say("can't make %s: %s" % (logdir, e.strerror))
                return 2
            runid = runs.runid()
            listpath = os.path.join(logdir, runid + ".list")
            err = results.writetable(scanprog, listpath, scans.listtext(todo))
            if err:
                say(err)
                return 2
            k = slurm.batchsize(len(todo), a.batch)
            sbopts = ["--time=" + a.time, "--mem=" + a.mem]
            if a.partition:
                sbopts.append("--partition=" + a.partition)
            st, job = slurm.runslurm(todo, k, logdir, [scanprog] + opts + ["-l", listpath],
                                     [top, out], sbopts, out, sides, stopping, prog, runid)
            if job:
                logs = slurm.tasklogs(todo, k, job)
                causes = results.logcauses(out, logs)
            if st.startswith("stopped"):
                stopped = st
            elif st != "done":
                prog.say(PROG + ": " + st)
                status = 2
        quietphase = True
        if stopped or stopping():
            prog.clear()
            raise Stopped(stopped if isinstance(stopped, str) else "stopped")
        prog.end()

    def said(t):
        nonlocal status
        if todo:
            ran = len(todo) - len(set(t.unfinished) & {e.scan for e in todo})
            say("ran %s in %.1f s" % (runs.nscans(ran), time.monotonic() - start))
        if t.unfinished:
            say(runs.unfinished(len(t.unfinished)))
            status = 2
    report, noreport = findreport(bindir)
    end = runs.finish(runs.Finish(scanprog, top, out, a.out, a.add, a.mask, sides, stamps, todo, begun.reviews,
                                  a.jobs, say, logs=logs, causes=causes, steps=steps, after=said,
                                  seedreport=report, noreport=noreport))
    if end.unset:
        status = 2
    if end.err:
        say(end.err)
        return 2
    if end.reporterr:
        say(end.reporterr)
        status = 2
    # Scripts tell a run in which some scans failed from one where every
    # scan gave its seeds; skips are no failures.
    if status == 0 and end.table.failed:
        status = 3
    os.close(begun.lock)
    return status


def listcmd(a):
    """quorral-cohort list DIR: the scans a run would take, with their
    kinds and the add each would get, and what it would skip and why."""
    _, scanprog, err = program(a)
    if err:
        say(err)
        return 1
    if not os.path.isdir(a.dir):
        say("%s is not a folder" % a.dir)
        return 1
    got, err = scans.listing(scanprog, os.path.abspath(a.dir), runs.stampadd(a.add), a.mask, a.series)
    if err:
        say(err)
        return 1
    for line in got.lines:
        say(line)
    for e in got.entries:
        sys.stdout.write("%s\t%s\tadd %s\t%s\n" % (e.scan, e.kind, got.adds.get(e.scan, ""),
                                                  "\t".join(got.series.get(e.scan, ("",) * 4))))
    say("%s in %s, %d skipped" % (runs.nscans(len(got.entries)), a.dir, len(got.skips)))
    return 0


def findreport(bindir):
    """seedreport: in the programs' folder, else beside this command or on
    PATH.  Returns (its path, None) or (None, the line that there is no
    report)."""
    report = runs.findreport(bindir, besides())
    if not report:
        return None, "no seedreport%s: no report" % (" in " + bindir if bindir else " beside this command or on PATH")
    return report, None


def makereport(bindir, out, shown):
    """seedreport of OUT/results.tsv into OUT/report.  Returns 0, or 2
    when it failed."""
    report, noreport = findreport(bindir)
    if not report:
        say(noreport)
        return 0
    err = runs.makereport(report, out, shown, say)
    if err:
        say(err)
        return 2
    return 0


def readout(out, shown):
    """What the review command needs of the last run in OUT: (table rows,
    meta, options (add, mask, sides), listing entries, DIR), or a line why
    it can't have it."""
    path = os.path.join(out, "results.tsv")
    if not os.path.lexists(path):
        return None, "%s has no results table: run quorral-cohort run DIR %s first" % (shown, shown)
    data, mtime, err = results.readfile(path)
    if err:
        return None, err
    rows, meta, err = results.parse(data, mtime)
    if err:
        return None, "%s: %s" % (os.path.join(shown, "results.tsv"), err)
    opts = results.parseoptions(meta["options"])
    if opts is None:
        return None, "%s has no options line of this release: run quorral-cohort run DIR %s again" % (
            os.path.join(shown, "results.tsv"), shown)
    entries, err = scans.readlist(os.path.join(out, "scans.list"))
    if err:
        return None, err
    # Read without blocking: a FIFO in its place is refused, not waited on.
    path = os.path.join(out, runs.DIRFILE)
    data, _, err = files.readbytes(path, os.path.join(shown, runs.DIRFILE), 1 << 20)
    if err and not os.path.lexists(path):
        data, err = b"", None
    if err:
        return None, err
    top = data.decode("utf-8", "surrogateescape")
    if not top.endswith("\n") or not top.startswith("/") or "\n" in top[:-1]:
        return None, "%s has no record of its scans' folder (%s): run quorral-cohort run DIR %s again" % (
            shown, runs.DIRFILE, shown)
    top = top[:-1]
    if {r.scan for r in rows} != {e.scan for e in entries}:
        return None, ("%s is not the table of the last run's scans (a run was stopped?): "
                      "run quorral-cohort run %s %s again" % (os.path.join(shown, "results.tsv"), top, shown))
    return (rows, meta, opts, entries, top), None


def applyreview(a):
    """quorral-cohort review OUT FILE."""
    bindir, scanprog, err = program(a)
    if err:
        say(err)
        return 1
    out = os.path.abspath(a.out)
    if not os.path.isdir(out):
        say("%s is not a folder" % a.out)
        return 1
    _, err = contract.load(scanprog)
    if err:
        say(err)
        return 1
    lockfd, err = runs.lockout(out, a.out, scanprog)
    if err:
        say(err)
        return 1
    got, err = readout(out, a.out)
    if err:
        say(err)
        return 1
    rows, meta, (add, mask, sides), entries, top = got
    data, err = reviewmod.readfile(a.file)
    if err:
        say(err)
        return 1
    table = {(r.scan, r.side): r for r in rows}
    new, err = reviewmod.parse(data, table)
    if err:
        say("%s: %s" % (a.file, err))
        return 1
    if a.final:
        # A final decision settles its seed: one a seed, whoever made it.
        first = {}
        for r in new:
            if (r.scan, r.side) in first:
                say("%s: %s" % (a.file, reviewmod.say("again", line=r.num, scan=r.scan, side=r.side,
                                                      first=first[(r.scan, r.side)])))
                return 1
            first[(r.scan, r.side)] = r.num
    byscan = {e.scan: e for e in entries}
    stamps = {e.scan: e.stamp for e in entries}
    # A seed is corrected in the scan as the run saw it: its files must
    # be those of its stamp.
    if any(r.corrected() for r in new) and not os.path.isdir(top):
        say("%s, the scans' folder of %s, is not a folder" % (top, a.out))
        return 1
    fixed = [r for r in new if r.corrected()]
    now, err = scans.stamps(scanprog, top, add, mask, [byscan[r.scan] for r in fixed]) if fixed else ([], None)
    if err:
        say(err)
        return 2
    for r, stamp in zip(fixed, now):
        if stamp != byscan[r.scan].stamp:
            say("%s: line %d: %s changed since the run: run quorral-cohort run %s %s first"
                % (a.file, r.num, r.scan, top, a.out))
            return 1
    for r in new:
        r.stamp = stamps[r.scan]
        r.final = a.final

    oldlog, err = reviewmod.readlog(out)
    if err:
        say(err)
        return 1

    # The file is good: from here on OUT changes.
    kept, lines, err = runs.keptreviews(scanprog, out, stamps)
    for line in lines:
        say(line)
    if err:
        say(err)
        return 2
    # A rater's newer decision on a seed stands, by the time of its
    # decision (at equal times the one applied now); so does a newer final
    # one.  Other raters' decisions stay.
    new, older = reviewmod.newer(new, kept)
    status = 0
    merged = dict(kept)
    for r in new:
        merged[reviewmod.key(r)] = r
    # Each seed where its standing puts it: a decision may correct it, and
    # a rater's first decisions or a dispute may take a correction back.
    seeds = sorted({(r.scan, r.side) for r in merged.values() if r.stamp == stamps.get(r.scan)})
    jobs = [runs.Fix(r, byscan[r.scan]) for r in runs.fixes(out, merged, stamps, seeds)]
    failed = []
    if jobs:
        failed = steps(lambda stop: runs.fixseeds(scanprog, add, top, out, jobs, a.jobs, stop))
    bad = {(r.scan, r.side) for r, e in failed}
    took = [r for r in new if (r.scan, r.side) not in bad]
    if bad:
        status = 2
    # The audit trail first: a review that OUT may show is logged.
    changed = [(r, kept.get(reviewmod.key(r))) for r in took
               if not reviewmod.same(r, kept.get(reviewmod.key(r)))]
    if changed:
        err = results.writetable(scanprog, reviewmod.logpath(out),
                                 reviewmod.logtext(oldlog, results.utcnow(),
                                                   a.file + (" (final)" if a.final else ""), changed))
        if err:
            say(err)
            return 2
    for r in took:
        kept[reviewmod.key(r)] = r
    err = results.writetable(scanprog, reviewmod.appliedpath(out), reviewmod.text(kept.values(), applied=True))
    if err:
        say(err)
        return 2
    # The rows of unfinished scans keep the log and the cause they named.
    logs, causes = results.unfinishedof(rows)
    t = results.assemble(out, list(stamps), sides, stamps, runs.version(scanprog),
                         results.optionsline(add, mask, sides), logs=logs, reviews=kept, causes=causes)
    err = runs.writeresults(scanprog, out, t, True)
    if err:
        say(err)
        return 2
    ncor = sum(1 for r in took if r.corrected())
    line = "%s: %d %sreview%s applied, %d corrected seed%s" % (
        a.file, len(took), "final " if a.final else "", "" if len(took) == 1 else "s", ncor,
        "" if ncor == 1 else "s")
    if older:
        line += "; %d older than the review%s applied before, skipped" % (older, "" if older == 1 else "s")
    say(line)
    say("%s: %d rows, %d failed" % (os.path.join(a.out, "results.tsv"), t.rows, t.failed))
    say("%s: %d seed box file%s accepted" % (os.path.join(a.out, results.ACCEPTED), len(t.accepted),
                                             "" if len(t.accepted) == 1 else "s"))
    if t.agreement:
        say("%s: %d rater%s, %d seed%s disputed" % (
            os.path.join(a.out, reviewmod.AGREEMENT), len(t.raters), "" if len(t.raters) == 1 else "s",
            t.disputed, "" if t.disputed == 1 else "s"))
    status = makereport(bindir, out, a.out) or status
    os.close(lockfd)
    return status


def main(argv):
    try:
        try:
            a = parse(argv)
        except BadLine as e:
            say(str(e))
            return 1
        return applyreview(a) if a.cmd == "review" else listcmd(a) if a.cmd == "list" else run(a)
    except Stopped as e:
        # Nothing may interrupt the last line.
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        say(str(e) or "stopped")
        return 130
    except BrokenPipeError:
        return 2
    except Exception as e:  # a fault of this command: one line, the traceback on request
        say("internal error: %s: %s" % (type(e).__name__, e))
        if os.environ.get("QUORRAL_DEBUG"):
            import traceback
            traceback.print_exc()
        return 2
    finally:
        global ended
        ended = True


def entry():
    """The installed command: main() on sys.argv, its status as the exit
    status, standard output flushed (a closed pipe is no error)."""
    code = main(sys.argv[1:])
    try:
        sys.stdout.flush()
    except (BrokenPipeError, OSError):
        pass
    sys.exit(code)
