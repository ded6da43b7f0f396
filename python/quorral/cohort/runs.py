"""A cohort run into OUT, as quorral-cohort and the Snakemake workflow both
make it: the step's options, OUT's lock, the start of a run and its end.
Each rule of a run's order lives here, so that the two never differ.

The start of a run (start): OUT/scans made and OUT's lock taken; a Slurm
job of a killed run that may still write into OUT keeps the run out (one
that never ran is cancelled); what killed runs left reclaimed
(quorral-scan -x, the report's unfinished folder, old Slurm task files);
DIR listed; the scans gone
from DIR since the last run named; OUT/scans.list and OUT/dir.txt written;
the reviews of scans changed since their review dropped.

The end of a run (finish): the seeds that kept reviews corrected set again
on the scans that ran; the table and, once reviews were applied,
OUT/accepted.tsv written; the report made.

Used by quorral-cohort and the Snakefile (through quorral.workflow);
these names stay:
    LOCKNAME, DIRFILE, PROG, Begun, Ended, Finish, Fix
    findreport(bindir, beside)         seedreport: in bindir, else beside or on PATH; None
    stepopts(a)                        quorral-scan's -s and -a for a.sides and a.add, -k for a.keep_pairs
    runid()                            a run's name for its files: its UTC time and PID
    nscans(n), unfinished(n)           "N scans"; the line that N scans did not finish
    oneline(r)                         the last line a finished process said
    checkopts(scanprog, a)             None, or the line why --add, --sides or --series is refused
    stampadd(add)                      add as the stamps hold it
    version(scanprog)                  the release quorral-scan was built with
    overlaps(top, out)                 True when OUT is DIR or holds it in OUT/scans
    lockout(out, shown, scanprog)      -> (fd, None) or (None, line)
    previousscans(out)                 the scans of the last run's list and table
    keptreviews(scanprog, out, stamps) -> (reviews, lines, error)
    needsfix(out, rev, stamp)          True when a result must be set to rev's seed
    fixes(out, reviews, stamps, seeds) -> the reviews whose seeds the seeds' results must be set to
    fixseeds(scanprog, add, top, out, jobs, n, stop)  -> failed jobs, or None when stopped
    writeresults(scanprog, out, t, accepted)          the table (and accepted.tsv, agreement.tsv)
    makereport(report, out, shown, say, log=None, scanprog=None)
                                       None, or the line why it failed
    start(...)                         -> (Begun, None, 0) or (None, line, status)
    setagain(f), maketable(f), report(f)   the parts of a run's end (f: Finish)
    finish(f)                          -> Ended
Nothing here exits; lines to show go to the caller's say(line), without
the caller's prefix.
"""
import collections
import dataclasses
import fcntl
import os
import re
import socket
import subprocess
import time

from .. import lastline
from .. import outdir as reportdir
from ..files import SKIPPED, findprog
from . import PROG, contract
from . import local
from . import progress as progressmod
from . import results
from . import review as reviewmod
from . import scans
from . import slurm

LOCKNAME = ".lock"
# A seed to set (fixseeds): the review that puts it where it stands, and
# its scan's listing entry; the fixes of one scan, run as one step.
Fix = collections.namedtuple("Fix", "review entry")
Group = collections.namedtuple("Group", "scan fixes")
# OUT/dir.txt: the absolute path of the scans' folder of the last run, one
# line, for the review command.
DIRFILE = "dir.txt"


def never():
    return False


def findreport(bindir, beside):
    """seedreport: in the programs' folder bindir, else beside or on PATH
    (a report is made whenever one can be); None when there is none."""
    return findprog(bindir, "seedreport", beside) or (findprog(None, "seedreport", beside) if bindir else None)


def stepopts(a):
    """The step's options of a run: -s, -a when a.add is set, -k when
    a.keep_pairs is (quorral-scan -c takes them as well)."""
    opts = ["-s", a.sides]
    if a.add is not None:
        opts += ["-a", a.add]
    if getattr(a, "keep_pairs", False):
        opts.append("-k")
    return opts


def runid():
    """A run's name for its files (OUT/slurm/RUN.list, OUT/snakemake/RUN/):
    its start in UTC and its PID, so that nothing a killed run left is
    taken for this run's."""
    return time.strftime("%Y%m%dT%H%M%S", time.gmtime()) + "-%d" % os.getpid()


def nscans(n):
    return "%d scan%s" % (n, "" if n == 1 else "s")


def unfinished(n):
    """The line that n scans did not finish."""
    return "%s did not finish: %s rows say so" % (nscans(n), "their" if n > 1 else "its")


def oneline(r):
    return lastline(r.stdout.decode("utf-8", "replace"), "status %d" % r.returncode)


def checkopts(scanprog, a):
    """The step's own rules for --add, --sides and --series: None, or its
    line.  The step's contract, which it prints then, becomes the
    process's."""
    series = ["-e", a.series] if getattr(a, "series", None) else []
    _, line = contract.check(scanprog, stepopts(a) + series)
    if line is None:
        return None
    # The step's options are -a and -s; the user gave --add and --sides.
    line = re.sub(r"^quorral-scan: ", "", line)
    return re.sub(r"^-a ", "--add ", re.sub(r"^-s ", "--sides ", line))


def stampadd(add):
    """A checked add as the stamps and the options line hold it: one stamp
    for +100, 100 and " 100"."""
    if add is None:
        return None
    try:
        return str(int(add))
    except ValueError:
        return add


def version(scanprog):
    """The release, as quorral-scan was built with it."""
    try:
        r = subprocess.run([scanprog, "--version"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    # (Its first line, "quorral-scan VERSION"; the licence follows.)
    words = r.stdout.decode("utf-8", "replace").split("\n")[0].split()
    return words[-1] if r.returncode == 0 and words else ""


def overlaps(top, out):
    """True when OUT (absolute) is DIR (absolute), or DIR lies in OUT/scans:
    a run would list its own results as scans, or write into the scans."""
    rtop, rscans = os.path.realpath(top), os.path.realpath(os.path.join(out, "scans"))
    return os.path.realpath(out) == rtop or rtop == rscans or rtop.startswith(rscans + os.sep)


def lockout(out, shown, scanprog):
    """Takes OUT's lock: an fcntl lock (it holds on NFS) on OUT/.lock, which
    holds the holder's host and PID.  A missing lock file is made by the
    one writer (quorral-scan -n), which never replaces one that another
    run may hold.  Returns (fd, None) or (None, line)."""
    path = os.path.join(out, LOCKNAME)
    how = os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        try:
            fd = os.open(path, how)
        except FileNotFoundError:
            r = subprocess.run([scanprog, "-n", path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if r.returncode != 0:
                return None, oneline(r)
            fd = os.open(path, how)
    except OSError as e:
        return None, "can't open the lock %s: %s" % (path, e.strerror)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        try:
            holder = os.pread(fd, 300, 0).decode("utf-8", "replace").split()
        except OSError:
            holder = []
        os.close(fd)
        if e.errno in (11, 13):  # EAGAIN, EACCES: another run holds it
            if len(holder) == 2:
                return None, "%s is in use by run %s on %s" % (shown, holder[1], holder[0])
            return None, "%s is in use by another run" % shown
        return None, "can't lock %s: %s" % (path, e.strerror)
    text = ("%s %d\n" % (socket.gethostname(), os.getpid())).encode()
    try:
        os.ftruncate(fd, 0)
        os.pwrite(fd, text, 0)
    except OSError:
        pass  # the lock holds without the note
    return fd, None


def previousscans(out):
    """The scans of the last run's list and table, to name those gone."""
    names = set()
    for name in ("scans.list", "results.tsv"):
        # (A list's lines of a series's files begin with a tab.)
        try:
            with open(os.path.join(out, name), "rb") as f:
                for raw in f:
                    if raw.startswith(b"#") or raw.startswith(b"scan\tside\t") or raw.startswith(b"\t"):
                        continue
                    names.add(raw.split(b"\t", 1)[0].decode("utf-8", "surrogateescape"))
        except OSError:
            pass
    return names


def names(scanlist):
    more = ", ..." if len(scanlist) > 3 else ""
    return ", ".join(scanlist[:3]) + more


def keptreviews(scanprog, out, stamps):
    """The reviews applied to OUT that still hold: those of scans whose
    stamp (files, options) is the one they were applied to.  The others
    leave OUT/reviews.tsv for OUT/reviews-set-aside.tsv, a review file
    that can be applied again, so that no decision is lost; an unreadable
    OUT/reviews.tsv is kept whole under another name before a new one is
    made.  Returns (reviews by (scan, side), lines to print, None or the
    line why a file can't be written)."""
    reviews, err = reviewmod.readapplied(out)
    lines = []
    path = reviewmod.appliedpath(out)
    if err:
        data, rerr = reviewmod.readfile(path)
        if rerr:
            return {}, lines, "%s: move it away or make it readable: it may hold reviews" % err
        kept = reviewmod.UNREADABLE % time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        werr = results.writetable(scanprog, os.path.join(out, kept), data.decode("utf-8", "surrogateescape"))
        if werr:
            return {}, lines, werr
        lines.append("%s: kept as %s, its reviews not applied" % (err, kept))
        reviews = {}
    dropped = sorted({r.scan for r in reviews.values() if stamps.get(r.scan) != r.stamp})
    # The files they go to: the raters' decisions (and those of an earlier
    # release) to one, final decisions to the other.
    into = " and ".join(name for final, name in ((False, reviewmod.SETASIDE), (True, reviewmod.SETASIDEFINAL))
                        if any(r.scan in dropped and r.final == final for r in reviews.values()))
    if len(dropped) == 1:
        lines.append("%s changed since its review: the review is set aside in %s" % (dropped[0], into))
    elif dropped:
        lines.append("%d scans changed since their reviews: the reviews are set aside in %s (%s)"
                     % (len(dropped), into, names(dropped)))
    # Final decisions apart, to apply again with --final.
    for final, name in ((False, reviewmod.SETASIDE), (True, reviewmod.SETASIDEFINAL)):
        these = [r for r in reviews.values() if r.scan in dropped and r.final == final]
        if not these:
            continue
        aside = os.path.join(out, name)
        old = b""
        if os.path.lexists(aside):
            old, rerr = reviewmod.readfile(aside)
            if rerr:
                return reviews, lines, rerr
        new, serr = reviewmod.setaside(old, [copyreview(r) for r in these], name)
        werr = serr or results.writetable(scanprog, aside, new)
        if werr:
            return reviews, lines, werr
    if err or dropped:
        reviews = {k: r for k, r in reviews.items() if r.scan not in dropped}
        werr = results.writetable(scanprog, path, reviewmod.text(reviews.values(), applied=True))
        if werr:
            return reviews, lines, werr
    return reviews, lines, None


def copyreview(r):
    c = reviewmod.Review()
    for k in reviewmod.Review.__slots__:
        setattr(c, k, getattr(r, k))
    return c


def needsfix(out, rev, stamp):
    """True when the scan's current result (of stamp) must be set to rev's
    seed: rev corrects the seed, and the result is not that correction."""
    res = results.readres(out, rev.scan, rev.side)
    if res is None or res["stamp"] != stamp or res["status"] != "ok":
        return False
    return not results.applies(rev, stamp, res) if rev.corrected() else res["corrected"] != ""


def fixes(out, reviews, stamps, seeds):
    """What the seeds (scan, side) need to stand where their standing
    puts them (review.standing, of the applied reviews by review.key): a
    review each, the standing decision's correction or one that corrects
    nothing (the seed found again), for those whose result of their scan's
    stamp is elsewhere."""
    decisions, raters = results.seeddecisions(reviews, stamps)
    want = []
    for scan, side in seeds:
        res = results.readres(out, scan, side)
        if res is None or res["stamp"] != stamps.get(scan):
            continue
        _, rev = results.seedstanding(decisions.get((scan, side), []), raters, res)
        if rev is None or not rev.corrected():
            rev = reviewmod.Review()
            rev.scan, rev.side, rev.x, rev.y, rev.z, rev.stamp = scan, side, None, None, None, stamps[scan]
        if needsfix(out, rev, stamps[scan]):
            want.append(rev)
    return want


def fixseeds(scanprog, add, top, out, jobs, n, stop=never):
    """Sets each seed of jobs (Fix: review, listing entry) through quorral-scan,
    n at once: a corrected one with -f SIDE X Y Z (measured and drawn by
    the search's own code), one that is no longer corrected found again
    by a run of its side.  Progress as for a run; stops when stop() is
    true.  Returns the jobs that failed (one line each), or None when
    stopped."""
    opts = [] if add is None else ["-a", add]

    # One step a scan, with all its sides: two steps on one scan at once
    # would each rewrite its log.
    byscan = {}
    for job in jobs:
        byscan.setdefault(job.review.scan, []).append(job)

    def cmd(group):
        step, again = [], []
        for rev, _ in group:
            if rev.corrected():
                step += ["-f", rev.side, str(rev.x), str(rev.y), str(rev.z)]
            else:
                again.append(rev.side)
        if again:
            step = ["-s", ",".join(sorted(again))] + step
        return [scanprog] + opts + step + ["-l", "-", "--", top, out], group[0].entry.block

    prog = progressmod.Progress(len(byscan), prefix=PROG + ": seeds: ")
    # local.runlocal takes entries whose first field is the scan.
    items = [Group(scan, group) for scan, group in byscan.items()]
    stopped = local.runlocal(lambda g: cmd(g.fixes), items, n, out, [], stop, prog)
    if stopped or stop():
        prog.clear()
        return None
    prog.end()
    failed = []
    for rev, e in jobs:
        if not results.applies(rev, e.stamp, results.readres(out, rev.scan, rev.side)):
            prog.say("%s: %s side %s: %s" % (PROG, rev.scan, rev.side,
                                             "the corrected seed was not set" if rev.corrected()
                                             else "the seed was not found again"))
            failed.append((rev, e))
    return failed


def writeresults(scanprog, out, t, accepted):
    """The assembled table t as OUT/results.tsv, then, when accepted, its
    accepted seed box files as OUT/accepted.tsv, each through the one
    writer.  None, or the line why one could not be written."""
    err = results.writetable(scanprog, os.path.join(out, "results.tsv"), t.text)
    if not err and accepted:
        err = results.writetable(scanprog, os.path.join(out, results.ACCEPTED), results.acceptedtext(t))
    if not err and accepted:
        err = results.writetable(scanprog, os.path.join(out, reviewmod.AGREEMENT),
                                 reviewmod.agreementtext(t.agreement))
    return err


def makereport(report, out, shown, say, log=None, scanprog=None):
    """The program report (seedreport) on OUT/results.tsv into OUT/report;
    what it says into the file log (through the one writer, scanprog), or
    nowhere.  Says where the report is; returns None, or the line why it
    failed."""
    cmd = [report, os.path.join(out, "results.tsv"), os.path.join(out, "report")]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        said, _ = p.communicate()
    except BaseException:
        # Stopped meanwhile: the report stops itself and takes its
        # unfinished folder away (a kill would leave it).
        p.terminate()
        p.wait()
        raise
    if log is not None:
        results.writetable(scanprog, log, said.decode("utf-8", "surrogateescape"))
    if p.returncode != 0:
        return "seedreport failed: " + lastline(said.decode("utf-8", "replace"), "status %d" % p.returncode)
    say("report: " + os.path.join(shown, "report", "index.html"))
    return None


class Begun:
    """What the start of a run hands to the rest of it: OUT's lock (an fd,
    held until it is closed or the process ends), DIR's listing (scan,
    kind, mask, stamp), the stamps by scan, the kept reviews by (scan,
    side)."""
    __slots__ = ("lock", "entries", "stamps", "reviews")


def start(scanprog, out, shown, top, dirshown, listed, say, outscans="OUT/scans", reclaim=None):
    """The start of a run from DIR (top, absolute) into OUT (out, absolute),
    in this order: OUT/scans made and OUT's lock taken; refused while a
    Slurm job of a killed run may still write into OUT (one that never ran
    cancelled, with a line), else the old Slurm task files reclaimed; what
    killed runs left reclaimed by quorral-scan -x and the report's
    unfinished folder removed, then by reclaim() (the caller's own
    leftovers), which returns the run's own files to write, (path, text)
    pairs; DIR's listing, listed(), which gives (scans.Listing, None) or
    (None, the line why not: status 1); the scans gone from DIR since the
    last run named; OUT/scans.list, OUT/skipped.tsv, OUT/dir.txt, the
    header cache where it changed and the run's own files written; the
    reviews of scans changed since their review dropped.
    shown, dirshown: OUT and DIR as the user gave them; outscans: OUT/scans
    as the user knows it.  Returns (Begun, None, 0), or (None, line,
    status): status 1 when OUT can't be had, 2 when it can't be written
    (OUT's lock given back)."""
    try:
        os.makedirs(os.path.join(out, "scans"), exist_ok=True)
    except OSError as e:
        return None, "can't make %s: %s" % (os.path.join(shown, "scans"), e.strerror), 1
    fd, err = lockout(out, shown, scanprog)
    if err:
        return None, err, 1

    def refused(line, status):
        os.close(fd)
        return None, line, status

    job, line = slurm.leftjob(out)
    if job:
        return refused("%s is in use by Slurm job %s of an earlier run: wait for it or scancel %s"
                       % (shown, job, job), 1)
    if line:
        say(line)
    if line != "":
        # No job of an earlier run writes there any more.
        slurm.reclaim(out)
    # What killed runs left: the writer's hidden files under OUT, dead
    # steps' folders under TMPDIR.
    r = subprocess.run([scanprog, "-x", out], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        return refused("can't clear what earlier runs left in %s: %s" % (shown, oneline(r)), 2)
    # A report that a killed run was making, beside OUT/report.
    reportdir.reclaim(os.path.join(out, "report"), held=True)
    more = reclaim() if reclaim else []

    got, err = listed()
    if err:
        return refused(err, 1)
    entries = got.entries
    stamps = {e.scan: e.stamp for e in entries}
    gone = sorted(s for s in previousscans(out) - set(stamps)
                  if os.path.isdir(os.path.join(out, "scans", s)))
    for s in gone:
        say("%s is no longer in %s: its results in %s are left out of the table" % (s, dirshown, outscans))
    writes = [(os.path.join(out, "scans.list"), scans.listtext(entries)),
              (os.path.join(out, SKIPPED), scans.skippedtext(got.skips)),
              (os.path.join(out, DIRFILE), top + "\n")] + list(more)
    # The listing only read OUT's header cache: it is written here, under
    # the lock (a Snakemake plan lists before the lock is taken).
    if got.cache is not None:
        writes.append((os.path.join(out, scans.CACHE), got.cache))
    for path, text in writes:
        err = results.writetable(scanprog, path, text)
        if err:
            return refused(err, 2)
    reviews, lines, err = keptreviews(scanprog, out, stamps)
    for line in lines:
        say(line)
    if err:
        return refused(err, 2)
    b = Begun()
    b.lock, b.entries, b.stamps, b.reviews = fd, entries, stamps, reviews
    return b, None, 0


def nosteps(fn):
    """Runs fn(stop) where nothing here stops the steps (Snakemake stops
    the job's process)."""
    return fn(never)


class Ended:
    """What the end of a run made: the assembled table (None when the
    table could not be written), the seeds of kept reviews that could not
    be set again, the line why the table or accepted.tsv could not be
    written, the line why the report failed (None when they did not)."""
    __slots__ = ("table", "unset", "err", "reporterr")


@dataclasses.dataclass
class Finish:
    """What the end of a run works with.  The run: quorral-scan, DIR and
    OUT (absolute), OUT as the user gave it, its options.  What it ran:
    the stamps by scan of the listing, the listing entries that ran, the
    kept reviews by (scan, side), the unfinished scans' logs and causes by
    scan (for their rows).  How: n steps at once, as steps(fn) runs them
    (fn(stop): None when stopped); lines to say(line); after(table), the
    caller's lines about the run.  The report: the program seedreport
    (None: the line noreport), its output into the file reportlog (None:
    nowhere)."""
    scanprog: str
    top: str
    out: str
    shown: str
    add: str
    mask: str
    sides: list
    stamps: dict
    ran: list
    reviews: dict
    n: int
    say: object
    logs: dict = None
    causes: dict = None
    steps: object = nosteps
    after: object = None
    seedreport: str = None
    noreport: str = ""
    reportlog: str = None


def setagain(f):
    """The seeds that the kept reviews corrected, set again on the scans
    that ran: a scan run again (a failed side, same files) lost them.
    Returns the fixes that failed."""
    entry = {e.scan: e for e in f.ran}
    redo = [Fix(rev, entry[rev.scan]) for rev in
            fixes(f.out, f.reviews, f.stamps, [(e.scan, side) for e in f.ran for side in f.sides])]
    if not redo:
        return []
    return f.steps(lambda stop: fixseeds(f.scanprog, f.add, f.top, f.out, redo, f.n, stop))


def maketable(f):
    """The table of the scans of the listing, from their records, written,
    and OUT/accepted.tsv once reviews were applied: (table, None), or
    (None, the line why one could not be written)."""
    t = results.assemble(f.out, list(f.stamps), f.sides, f.stamps, version(f.scanprog),
                         results.optionsline(f.add, f.mask, f.sides), logs=f.logs, reviews=f.reviews,
                         causes=f.causes)
    err = writeresults(f.scanprog, f.out, t, os.path.lexists(reviewmod.appliedpath(f.out)))
    return (None, err) if err else (t, None)


def report(f):
    """The report by seedreport, or the line noreport without one: None,
    or the line why it failed."""
    if not f.seedreport:
        f.say(f.noreport)
        return None
    return makereport(f.seedreport, f.out, f.shown, f.say, f.reportlog, f.scanprog)


def finish(f):
    """The end of a run (f: Finish), in this order: the kept reviews'
    seeds set again, the table written, the caller's lines, the table's
    line, the report."""
    e = Ended()
    e.unset, e.reporterr = setagain(f), None
    e.table, e.err = maketable(f)
    if e.err:
        return e
    if f.after:
        f.after(e.table)
    f.say("%s: %d rows, %d failed" % (os.path.join(f.shown, "results.tsv"), e.table.rows, e.table.failed))
    e.reporterr = report(f)
    return e
