"""seedreport TABLE OUTDIR: an HTML page to check a cohort's seeds by eye,
made from the results table that the cohort command writes.  The page
(OUTDIR/index.html with its style and script) is static and opens from
file:// with no network; the pictures stay where the table names them."""
import os
import signal
import sys

from .. import LICENCE, teststop, version
from ..cohort import contract, results, runs, scans
from ..cohort import review as reviewmod
from . import flags, outdir, page

# The page's template, style and scripts, beside this module.
ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assets")

prog = "seedreport"


def fail(line, status=1):
    print("%s: %s" % (prog, line))
    sys.stdout.flush()
    sys.exit(status)


def skippedcount(path):
    """The names a run skipped, from skipped.tsv beside the table (a
    header, then a row each); None when there is none to read."""
    data, _, err = scans.readbytes(path, None, 1 << 30)
    if err:
        return None
    return max(0, data.count(b"\n") - 1)


def main(argv):
    if argv[1:] == ["--version"]:
        print("%s %s\n%s" % (prog, version(), LICENCE))
        return 0
    if len(argv) != 3:
        print(" usage: seedreport TABLE OUTDIR")
        return 1
    table, out = argv[1], argv[2]
    data, mtime, err = results.readfile(table)
    if err:
        fail(err)
    rows, meta, err = results.parse(data, mtime)
    if err:
        fail("%s: %s" % (table, err))
    # The step's contract (its steps, warnings and search figures), as
    # the table's head carries it: no step needed here.
    contract.use(meta["contract"])
    if meta["version"] is None:
        meta["version"] = version()
    meta["skipped"] = skippedcount(os.path.join(os.path.dirname(os.path.abspath(table)), scans.SKIPPED))
    err = outdir.check(out)
    if err:
        fail(err, 255)
    err = flags.badrow(rows)
    if err:
        fail("%s: %s" % (table, err))
    st = flags.setflags(rows)
    # Every rater's decision on each seed, from the reviews applied beside the table.
    raters = page.decisions(rows, os.path.join(os.path.dirname(os.path.abspath(table)), reviewmod.APPLIED))
    views = page.pictures(rows, os.path.dirname(os.path.abspath(table)), out)
    try:
        with open(os.path.join(ASSETS, "report.html"), encoding="utf-8") as f:
            template = f.read()
        parts = {}
        for name in page.SCRIPTS + ("report.css",):
            with open(os.path.join(ASSETS, name), "rb") as f:
                parts[name] = f.read()
    except OSError as e:
        fail("can't read the page's assets: %s" % e, 255)
    # The title names the table with its folder, which usually names the cohort.
    full = os.path.abspath(table)
    name = os.path.join(os.path.basename(os.path.dirname(full)), os.path.basename(full))
    html = page.build(template, rows, views, meta, st, name, os.path.dirname(full), raters)

    # Stopped on the way (a scheduler's TERM, a hang-up, ^C): the
    # unfinished folder goes, OUTDIR stays as it was.  What a killed run
    # left beside OUTDIR goes first.
    def stop(sig, frame):
        outdir.discardall()
        os._exit(128 + sig)
    for s in outdir.STOPS:
        signal.signal(s, stop)
    outdir.reclaim(out)
    tmp, err = outdir.maketemp(out)
    if err:
        fail(err, 255)
    teststop("report")
    try:
        outdir.writefile(tmp, "index.html", html)
        for name, data in parts.items():
            outdir.writefile(tmp, name, data)
        outdir.writefile(tmp, outdir.marker, "seedreport %s\n" % version())
        err = outdir.commit(tmp, out)
    except OSError as e:
        err = "can't write %s: %s" % (out, e.strerror)
    finally:
        if os.path.isdir(tmp):
            outdir.discard(tmp)
    if err:
        fail(err, 255)
    nflag = sum(1 for r in rows if flags.flagged(r))
    print("%s: %d seeds, %d flagged: %s" % (prog, len(rows), nflag, os.path.join(out, "index.html")))
    return 0


def entry():
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        sys.exit(130)
    except OSError as e:
        # Whatever the system refused on the way (the page's own files, a
        # folder that went away): its one line, not a traceback.
        where = (e.filename + ": ") if isinstance(e.filename, str) else ""
        fail("%s%s" % (where, e.strerror or e), 255)
    except MemoryError:
        fail("out of memory", 255)
