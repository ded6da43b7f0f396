"""The cohort's results table, OUT/results.tsv: its columns, the per-side
result records that quorral-scan writes (OUT/scans/SCAN/SIDE.res), the
table assembled from them, and the table read back (by seedreport).
Every rule of the table's format lives here and nowhere else.

It also holds OUT/accepted.tsv, the seed box files that a review accepted:
tab-separated, LF, the header `scan side vroi x y z meas mask`, one row per
seed whose standing is pass, or a correction not rated fail (vroi: the
seed box file's path relative to OUT) and the region's mask file (mask,
relative to OUT), sorted by scan and side.

The record's keys and the step names are the step's, read from it
(quorral.cohort.contract); the columns are this module's.

Used by quorral-cohort, the Snakefile and seedreport; these names stay:
    COLUMNS, EARLIER, COLUMNS22, COLUMNS17, OLDCOLUMNS, HEADER, NEWKEYS, REVIEWCOLUMNS, Row
    ACCEPTEDCOLUMNS, ACCEPTEDHEADER, ACCEPTED
    optionsline(add, mask, sides)      the "# options:" line's text
    parseoptions(text)                 -> (add, mask, sides) of that text, or None
    readres(out, scan, side)           a result record as a dict, or None
    resrow(res, review=None, rating=None, ratings="")   a record's table row (a value a column)
    shown(review, stamp, res)          True when an applied review is one of this result
    found(res)                         the seed a record's search found, or None
    seeddecisions(reviews, stamps)     -> ({(scan, side): decisions of the scan's stamp}, raters)
    seedstanding(decisions, raters, res)   -> (rating, the standing decision or None)
    needsrun(out, scan, sides, stamp)  True when a side must run (none, failed, other stamp, no region)
    lacksregion(res), maskof(out, scan, side)   a record without a region; a side's mask file
    stepended(status), logcauses(out, logs)   how a step ended, for unfinished rows
    unfinishedof(rows)                 -> (logs, causes) that a table's unfinished rows name
    assemble(out, scans, sides, stamps, version, options, date=None, logs=None, reviews=None,
             causes=None)
                                       -> Table (text, rows, failed, unfinished, accepted, agreement)
    acceptedtext(table)                the text of OUT/accepted.tsv
    writetable(scanprog, path, text, during=None)   writes through quorral-scan -w; None or a line
    readfile(path)                     -> (bytes, mtime, error)
    parse(data, mtime)                 -> (rows, meta, error)
    readratings(text)                  -> [(rater, rating)] of a ratings column
Nothing here prints or exits; every fault comes back as one line.
"""
import datetime
import os
import re
import stat
import subprocess

from . import contract, lastline
from . import review
from . import scans

# The table's columns, the one list: a new column comes last, or before
# another new one of this release, so that the tables of earlier releases
# are its first columns (EARLIER).
COLUMNS = ("scan", "side", "x", "y", "z", "meas", "status", "step", "line", "picture",
           "columns", "rows", "slices", "cx", "cy", "cz", "warnings",
           "view", "geometry", "rating", "note", "corrected",
           "rater", "time", "stamp", "add", "voxel", "window", "full",
           "region", "regionflags", "ratings")
# Tables of earlier releases, by their last column: without the grown
# region and every rater's rating; before that without the applied
# review's rater and time and what the scan's import knew; before that
# without the review's columns; before that without warnings.
EARLIER = tuple(COLUMNS[:COLUMNS.index(c) + 1] for c in ("full", "corrected", "warnings", "cz"))
COLUMNS22, COLUMNS17, OLDCOLUMNS = EARLIER[1:]
HEADER = "\t".join(COLUMNS)
HEADER22, HEADER17, OLDHEADER = ("\t".join(c) for c in EARLIER[1:])
# The columns that come from the applied reviews; every other column is
# a key of the step's result record.
REVIEWCOLUMNS = ("rating", "note", "rater", "time", "ratings")
# Keys that records of earlier releases lack: read as empty.
NEWKEYS = ("view", "geometry", "corrected", "add", "voxel", "window", "full", "region", "regionflags")
# The seed box files a review accepted, with the region's mask file.
ACCEPTEDCOLUMNS = ("scan", "side", "vroi", "x", "y", "z", "meas", "mask")
ACCEPTEDHEADER = "\t".join(ACCEPTEDCOLUMNS)
ACCEPTED = "accepted.tsv"
# A record is a few hundred bytes; this bounds a wrong file.
MAXRES = 1 << 16
# A results table of a cohort is a few MiB; this bounds a wrong file.
MAXTABLE = 1 << 30

# The line of a row whose scan has no result of this run; with the cause
# when it is known, how the step that had the scan ended.
UNFINISHED = "not finished: no result for these files and options"
UNFINISHEDBY = "not finished: "
endedre = re.compile(r"the step ended with (signal|status) ([0-9]+)\Z")


ENDED = "the step ended with %s"


def stepended(status):
    """How a step ended that said nothing itself: its status as a
    subprocess gives it (negative: a signal)."""
    return ENDED % ("signal %d" % -status if status < 0 else "status %d" % status)


def logcauses(out, logs):
    """{scan: cause} for the scans of logs (scan -> a log under OUT that a
    step of several scans wrote: a Slurm task's, a Snakemake job's) whose
    last line says how the step ended (stepended's words)."""
    said = {}
    for log in set(logs.values()):
        try:
            with open(os.path.join(out, log), "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - 4096))
                tail = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        m = endedre.search(lastline(tail, ""))
        if m:
            said[log] = m.group(0)
    return {scan: said[log] for scan, log in logs.items() if log in said}


unfinishedre = re.compile(r"not finished: (.*?)(?: \(log: (.*)\))?\Z")


def unfinishedof(rows):
    """The logs and causes that the unfinished rows of a table read back
    name, by scan, as assemble takes them."""
    logs, causes = {}, {}
    for r in rows:
        m = unfinishedre.match(r.line) if not r.ok and r.step == "input" else None
        if m:
            if m.group(1) != UNFINISHED[len(UNFINISHEDBY):]:
                causes[r.scan] = m.group(1)
            if m.group(2):
                logs[r.scan] = m.group(2)
    return logs, causes


def optionsline(add, mask, sides):
    """The text after "# options: "; add is None or a number, sides a list."""
    return "add=%s mask=%s sides=%s" % ("" if add is None else add, mask, ",".join(sides))


optionsre = re.compile(r"add=(-?[0-9]*|auto) mask=(.*) sides=(l|r|l,r|r,l)\Z")


def parseoptions(text):
    """(add, mask, sides) of an options line's text (add None when not
    given, sides a list), or None when it is not one."""
    m = optionsre.match(text or "")
    if not m:
        return None
    return (m.group(1) or None), m.group(2), m.group(3).split(",")


def respath(out, scan, side):
    return os.path.join(out, "scans", scan, side + ".res")


def readres(out, scan, side):
    """The record OUT/scans/SCAN/SIDE.res as a dict of the step's keys, or None when
    there is none or it is not a whole record of this scan and side.  Opened
    without blocking, so that a FIFO planted there is no record."""
    try:
        fd = os.open(respath(out, scan, side), os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = os.read(fd, MAXRES + 1)
    except OSError:
        return None
    finally:
        os.close(fd)
    if len(data) > MAXRES or not data.endswith(b"\n"):
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    keys = contract.current().keys
    res = {}
    for line in text[:-1].split("\n"):
        key, tab, value = line.partition("\t")
        if not tab or key not in keys or key in res:
            return None
        res[key] = value
    for k in NEWKEYS:
        res.setdefault(k, "")
    if len(res) != len(keys) or res["scan"] != scan or res["side"] != side:
        return None
    if res["status"] not in ("ok", "failed"):
        return None
    return res


def resrow(res, rev=None, rating=None, ratings=""):
    """A record's row of the table: the values of COLUMNS, with the note,
    rater and time of the standing decision rev (a review.Review, or None),
    the standing's rating (rev's when None) and every rater's ratings."""
    r = dict(res, rating="", note="", rater="", time="", ratings=ratings)
    if rev is not None:
        r["rating"], r["note"] = rev.rating, review.blank(rev.note)
        r["rater"], r["time"] = review.blank(rev.rater), rev.time
    if rating is not None:
        r["rating"] = rating
    return [r[c] for c in COLUMNS]


def shown(rev, stamp, res):
    """True when the applied review rev belongs to this run's result res
    (a record or None) of the scan's stamp: the same stamp, and a corrected
    seed where the review corrected it, a found one where it did not (a
    correction that a rerun replaced, or one not applied, is not this
    result's)."""
    if rev is None or rev.stamp != stamp:
        return False
    if res is None:
        return not rev.corrected()
    if not rev.corrected():
        return res["corrected"] == ""
    return (res["status"] == "ok" and res["corrected"] != "" and
            (res["x"], res["y"], res["z"]) == (str(rev.x), str(rev.y), str(rev.z)))


def found(res):
    """The seed that the search found, (x, y, z), of a record (None: none)."""
    if res is None or res["status"] != "ok":
        return None
    xyz = res["corrected"].split()[:3] if res["corrected"] else (res["x"], res["y"], res["z"])
    return tuple(int(v) for v in xyz)


def seeddecisions(reviews, stamps):
    """The decisions applied (reviews, by review.key) by seed, (scan, side)
    -> a list, those of each scan's stamp alone; and the raters who
    reviewed in OUT (review.raters: decisions of an earlier release make
    none)."""
    by = {}
    for r in reviews.values():
        if stamps.get(r.scan) == r.stamp:
            by.setdefault((r.scan, r.side), []).append(r)
    return by, review.raters(reviews.values())


def seedstanding(decisions, raters, res):
    """The standing of a seed (review.standing) whose current result is the
    record res (None: none)."""
    return review.standing(decisions, raters, found(res))


def holds(rev, stamp, res):
    """True when the result res (a record of stamp, or None) is where the
    standing decision rev puts the seed; with none (no standing decision
    yet, or a dispute), where the search found it."""
    if rev is None:
        return res is None or res["corrected"] == ""
    return shown(rev, stamp, res)


def accepts(rev):
    """A review that accepts its seed box file: rated pass, or corrected
    and not rated fail."""
    return rev.rating == "pass" or (rev.corrected() and rev.rating != "fail")


def lacksregion(res):
    """True for a seed of an earlier release's record: ok, without the
    region that every ok record has now."""
    return res is not None and res["status"] == "ok" and res["region"] == ""


def maskof(out, scan, side):
    """The region's mask file of a side, relative to OUT: the NIfTI mask,
    else the mask pair's header ("" when there is neither)."""
    for name in ("%s-region.nii.gz" % side, "%s-region.hd" % side):
        rel = "scans/%s/%s" % (scan, name)
        if os.path.isfile(os.path.join(out, rel)):
            return rel
    return ""


def needsrun(out, scan, sides, stamp):
    """True when a side has no result, a failed one, one of another stamp
    (other files or options), or one of an earlier release without its
    region: failed scans always run again (and the run's end sets the
    seeds that kept reviews corrected again, growing their regions)."""
    for side in sides:
        r = readres(out, scan, side)
        if r is None or r["status"] != "ok" or r["stamp"] != stamp or lacksregion(r):
            return True
    return False


class Table:
    """An assembled table: its text, row count, failed rows, the scans
    that have no result of this run's stamp (sorted), the accepted
    seeds (rows of ACCEPTEDCOLUMNS) and the raters' agreement (rows of
    review.AGREEMENTCOLUMNS)."""
    __slots__ = ("text", "rows", "failed", "unfinished", "accepted", "agreement", "raters", "disputed")


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def assemble(out, scans, sides, stamps, version, options, date=None, logs=None, reviews=None,
             causes=None):
    """The table of scans x sides from the records under OUT.  stamps maps
    each scan to this run's stamp: a record of another stamp (another
    run's options, older files) is not this run's result, and its scan
    counts as unfinished, a failed input row that says so (with its cause
    from causes, by scan, when one is known), naming the scan's log, else
    its entry in logs (a path under OUT: a Slurm task's log), only when
    that file exists.  reviews: the applied reviews by review.key
    (None: those of OUT/reviews.tsv); a row shows its seed's standing
    (review.standing) when the result is where the standing puts the seed,
    and every rater's rating of this result."""
    if reviews is None:
        reviews, _ = review.readapplied(out)
    decisions, raters = seeddecisions(reviews, stamps)
    seeds = []
    lines = ["# date: " + (date or utcnow())]
    if version:
        lines.append("# version: " + version)
    lines.append("# options: " + options)
    lines += contract.current().headerlines()
    lines.append(HEADER)
    t = Table()
    t.failed = 0
    t.disputed = 0
    t.unfinished = []
    t.accepted = []
    order = sorted(sides)
    for scan in sorted(scans):
        missing = False
        for side in order:
            r = readres(out, scan, side)
            if r is not None and r["stamp"] != stamps[scan]:
                r = None
            ds = decisions.get((scan, side), [])
            rating, rev = seedstanding(ds, raters, r)
            if not holds(rev, stamps[scan], r):
                rating, rev = "", None
            ratings = review.ratingstext(ds)
            t.disputed += rating == review.DISPUTED
            if any(review.rated(d) for d in ds):
                seeds.append({d.rater: d.rating for d in ds if review.rated(d)})
            if r is None:
                missing = True
                cause = (causes or {}).get(scan)
                line = UNFINISHEDBY + cause if cause else UNFINISHED
                for log in ("scans/%s/log" % scan, (logs or {}).get(scan)):
                    if log and os.path.isfile(os.path.join(out, log)):
                        line += " (log: %s)" % log
                        break
                row = resrow(dict(dict.fromkeys(COLUMNS, ""), scan=scan, side=side, status="failed",
                                  step="input", line=line, stamp=stamps[scan]), rev, rating, ratings)
            else:
                row = resrow(r, rev, rating, ratings)
                if rev is not None and r["status"] == "ok" and accepts(rev):
                    t.accepted.append([scan, side, "scans/%s/%s.vroi" % (scan, side),
                                       r["x"], r["y"], r["z"], r["meas"], maskof(out, scan, side)])
            t.failed += row[6] != "ok"
            lines.append("\t".join(row))
        if missing:
            t.unfinished.append(scan)
    t.rows = len(scans) * len(order)
    t.text = "\n".join(lines) + "\n"
    t.agreement = review.agreement(seeds, raters)
    t.raters = raters
    return t


def acceptedtext(t):
    """OUT/accepted.tsv of an assembled table."""
    return ACCEPTEDHEADER + "\n" + "".join("\t".join(r) + "\n" for r in t.accepted)


def writetable(scanprog, path, text, during=None):
    """Writes text to path whole through the one writer (quorral-scan -w);
    returns None, or the writer's line when it could not.  during(): called
    while the writer runs (a test's stop)."""
    try:
        p = subprocess.Popen([scanprog, "-w", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    except OSError as e:
        return "can't run %s: %s" % (scanprog, e.strerror)
    try:
        if during:
            during()
        said, _ = p.communicate(text.encode("utf-8", "surrogateescape"))
    except BrokenPipeError:
        said, _ = p.communicate()
    except BaseException:
        p.kill()
        p.wait()
        raise
    if p.returncode != 0:
        return lastline(said.decode("utf-8", "replace"), "can't write %s (status %d)" % (path, p.returncode))
    return None


# --- Reading a table back ---

intre = re.compile(r"-?[0-9]+\Z")
measre = re.compile(r"-?[0-9]+\.[0-9]+\Z")
# The picture's layout: X0 X1 X2 WIDTH HEIGHT XN XD YN YD ZN ZD, or in
# tables of earlier releases ZOOM SKIP X0 X1 X2 WIDTH HEIGHT.
geometryre = re.compile(r"[0-9]+( [0-9]+){6}(( [0-9]+){4})?\Z")
regionre = re.compile(r"([0-9]+)(?: ([0-9]+\.[0-9]{2}))?\Z")
correctedre = re.compile(r"(-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+\.[0-9]+)\Z")
commentre = re.compile(r"#\s*(date|version|options)\s*:\s*(.*)\Z")


class Row:
    """One row of a table read back; flags, picfile, fullfile and outlinefile are the report's.
    view, geometry, rating, note, corrected and the columns after them are
    the columns' text ("" in tables made before them); geometryvals: None
    or geometry's 11 numbers X0 X1 X2 WIDTH HEIGHT XN XD YN YD ZN ZD
    (panel k from pixel column Xk; along x, pixel p of a panel shows voxel
    floor(p * XN / XD), and so on; the 7 numbers of earlier tables, ZOOM
    SKIP X0 X1 X2 WIDTH HEIGHT, read as X0 X1 X2 WIDTH HEIGHT SKIP ZOOM SKIP
    ZOOM SKIP ZOOM); foundseed: None or corrected's seed that was found
    (x, y, z, meas)."""
    __slots__ = ("num", "scan", "side", "x", "y", "z", "meas", "meastext",
                 "ok", "step", "line", "picture", "columns", "rows",
                 "slices", "cx", "cy", "cz", "warnings", "view", "geometry",
                 "rating", "note", "corrected", "rater", "time", "stamp", "add", "voxel",
                 "window", "full", "region", "regionflags", "ratings", "regionvoxels", "regionml",
                 "geometryvals", "foundseed", "flags", "picfile", "fullfile", "outlinefile", "decisions")


def readratings(text):
    """[(rater, rating)] of a ratings column: review.readratings, where
    the column's form is declared with its writer."""
    return review.readratings(text)


def readfile(path):
    """Returns (bytes, mtime, error).  Opens without blocking, so a FIFO
    or a device is refused rather than waited on."""
    return scans.readbytes(path, "table " + path, MAXTABLE)


def optint(text, what, num):
    if text == "":
        return None, None
    if not intre.match(text):
        return None, "line %d: %s is not a whole number: %r" % (num, what, text)
    return int(text), None


# The columns a Row holds as they are (the others are read into values).
TEXTCOLUMNS = tuple(c for c in COLUMNS if c not in ("x", "y", "z", "meas", "status", "columns", "rows",
                                                   "slices", "cx", "cy", "cz"))


def parserow(fields, num, declared):
    """One data line's fields (those of COLUMNS or of a table of EARLIER;
    the columns it lacks read as empty; declared: the table's contract)
    -> (Row, error)."""
    r = Row()
    r.num = num
    f = dict(zip(COLUMNS, fields))
    for c in TEXTCOLUMNS:
        setattr(r, c, f.get(c, ""))
    xs, ys, zs, ms, status = f["x"], f["y"], f["z"], f["meas"], f["status"]
    cols, rows, slices, cxs, cys, czs = (f[c] for c in ("columns", "rows", "slices", "cx", "cy", "cz"))
    if r.scan == "":
        return None, "line %d: empty scan name" % num
    if r.side not in ("l", "r"):
        return None, "line %d: side must be l or r, not %r" % (num, r.side)
    if status not in ("ok", "failed"):
        return None, "line %d: status must be ok or failed, not %r" % (num, status)
    r.ok = status == "ok"
    if r.ok:
        if r.step or r.line:
            return None, "line %d: a run that is ok has no failing step or line" % num
        for name, t in (("x", xs), ("y", ys), ("z", zs)):
            if not intre.match(t):
                return None, "line %d: %s is not a whole number: %r" % (num, name, t)
        if not measre.match(ms):
            return None, "line %d: meas is not a decimal number: %r" % (num, ms)
        r.x, r.y, r.z = int(xs), int(ys), int(zs)
        r.meas = float(ms)
        r.meastext = ms
    else:
        steps = declared.steps
        if r.step not in steps:
            return None, ("line %d: a failed run's step must be one of %s, not %r"
                          % (num, ", ".join(steps), r.step))
        if xs or ys or zs or ms:
            return None, "line %d: a failed run has no seed or meas" % num
        r.x = r.y = r.z = r.meas = None
        r.meastext = ""
    for name, t in (("columns", cols), ("rows", rows), ("slices", slices)):
        v, err = optint(t, name, num)
        if err:
            return None, err
        if v is not None and v < 1:
            return None, "line %d: %s must be at least 1: %r" % (num, name, t)
        setattr(r, name, v)
    for name, t in (("cx", cxs), ("cy", cys), ("cz", czs)):
        v, err = optint(t, name, num)
        if err:
            return None, err
        setattr(r, name, v)
    r.geometryvals = None
    if r.geometry:
        if not geometryre.match(r.geometry):
            return None, "line %d: geometry is not 7 or 11 whole numbers: %r" % (num, r.geometry)
        g = tuple(int(v) for v in r.geometry.split())
        if len(g) == 7:
            g = g[2:] + (g[1], g[0]) * 3
        if min(g[5:]) < 1:
            return None, "line %d: geometry's scales must be at least 1: %r" % (num, r.geometry)
        r.geometryvals = g
    if r.rating not in review.RATINGS + ("", review.DISPUTED):
        return None, "line %d: rating must be pass, fail, unsure, disputed or empty, not %r" % (num, r.rating)
    r.foundseed = None
    if r.corrected:
        m = correctedre.match(r.corrected)
        if not m:
            return None, "line %d: corrected is not x y z meas: %r" % (num, r.corrected)
        if not r.ok:
            return None, "line %d: a failed run has no corrected seed" % num
        r.foundseed = (int(m.group(1)), int(m.group(2)), int(m.group(3)), float(m.group(4)))
    r.regionvoxels = r.regionml = None
    if r.region:
        m = regionre.match(r.region)
        if not m or not r.ok:
            return None, "line %d: region is not VOXELS [ML] of a seed: %r" % (num, r.region)
        r.regionvoxels = int(m.group(1))
        r.regionml = float(m.group(2)) if m.group(2) else None
    words = declared.regionflags
    for w in r.regionflags.split(" ") if r.regionflags else []:
        if w not in words or not r.region:
            return None, "line %d: regionflags are words of %s: %r" % (num, ", ".join(words), r.regionflags)
    r.flags = 0
    r.picfile = r.fullfile = r.outlinefile = None
    r.decisions = []
    return r, None


def isodate(text):
    """An ISO 8601 date and time, shown as written when it parses."""
    t = text.strip()
    try:
        datetime.datetime.fromisoformat(t.replace("Z", "+00:00"))
    except ValueError:
        return None
    return t


def parse(data, mtime):
    """Returns (rows, meta, error); meta holds 'date', 'version' and
    'options' (None when the table has no such comment line; the date
    then comes from mtime, with 'datefrom' saying so) and 'contract', the
    step's contract that the table's head carries (contract.fromtable),
    by which its rows are read.  Tables with the
    16 or 17 columns of earlier releases read with empty warnings and
    empty review columns."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        num = data[:e.start].count(b"\n") + 1
        return None, None, "line %d: not UTF-8 text" % num
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    meta = {"date": None, "version": None, "options": None}
    i = 0
    carried = []
    while i < len(lines) and lines[i].startswith("#"):
        m = commentre.match(lines[i].rstrip("\r"))
        if contract.iscontractline(lines[i].rstrip("\r")):
            carried.append((i + 1, lines[i].rstrip("\r")))
        elif m and m.group(1) == "date":
            d = isodate(m.group(2))
            if d is None:
                return None, None, "line %d: date is not ISO 8601: %r" % (i + 1, m.group(2))
            meta["date"] = d
        elif m:
            meta[m.group(1)] = m.group(2).strip()
        i += 1
    c, err = contract.fromtable(carried)
    if err:
        return None, None, err
    meta["contract"] = c
    if i == len(lines):
        return None, None, "no header line (the table is empty)"
    head = lines[i].rstrip("\r")
    widths = [len(c) for c in (COLUMNS,) + EARLIER if head == "\t".join(c)]
    if not widths:
        return None, None, ("line %d: wrong header, expecting the %d columns %s (or the first %s of them)"
                            % (i + 1, len(COLUMNS), " ".join(COLUMNS),
                               ", ".join(str(len(c)) for c in EARLIER[:-1]) + " or " + str(len(EARLIER[-1]))))
    width = widths[0]
    rows = []
    seen = {}
    for j in range(i + 1, len(lines)):
        num = j + 1
        fields = lines[j].rstrip("\r").split("\t")
        if len(fields) != width:
            return None, None, ("line %d: %d fields, expecting %d separated by tabs"
                                % (num, len(fields), width))
        r, err = parserow(fields, num, c)
        if err:
            return None, None, err
        key = (r.scan, r.side)
        if key in seen:
            return None, None, ("line %d: scan %s side %s again (first on line %d)"
                                % (num, r.scan, r.side, seen[key]))
        seen[key] = num
        rows.append(r)
    if meta["date"] is None:
        meta["date"] = datetime.datetime.fromtimestamp(
            mtime, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        meta["datefrom"] = "the table's modification time"
    return rows, meta, None
