"""Review files: review.tsv, the ratings, notes and corrected seeds that the
report's page downloads and `quorral-cohort review OUT FILE` applies, and
OUT/reviews.tsv, the reviews applied to OUT (the same columns and a last
one, the stamp of the scan's results they were applied to).  Every rule of
their format lives here and nowhere else.

review.tsv: UTF-8, tab-separated, LF line ends (CR LF read too), the
header line `scan side rating note x y z rater time`, one row per seed:
rating pass, fail, unsure or empty; note free text; x y z the corrected
seed (columns and rows from 0, slices from 1), all three or none; rater
free text; time UTC ISO 8601 (2026-12-12T14:00:00Z, seconds' fractions
allowed).  One row per scan and side.

Used by quorral-cohort and results; these names stay:
    COLUMNS, HEADER, RATINGS, APPLIEDCOLUMNS, APPLIEDHEADER, APPLIED, Review
    readfile(path)                          -> (bytes, error)
    parse(data, table=None, applied=False)  -> (reviews, error): every row checked,
                                               the first bad one named
    text(reviews, applied=False)            the file's text, rows sorted by scan and side
    readapplied(out)                        -> ({(scan, side): Review}, error)
Nothing here prints or exits; every fault comes back as one line.
"""
import datetime
import os
import re
import stat

from . import scans

COLUMNS = ("scan", "side", "rating", "note", "x", "y", "z", "rater", "time")
HEADER = "\t".join(COLUMNS)
RATINGS = ("pass", "fail", "unsure")
# The reviews applied to OUT carry the stamp of the results they were
# applied to: a rerun keeps them only while the stamp holds.
APPLIEDCOLUMNS = COLUMNS + ("stamp",)
APPLIEDHEADER = "\t".join(APPLIEDCOLUMNS)
APPLIED = "reviews.tsv"
# A review of a cohort is a few MiB; this bounds a wrong file.
MAXFILE = 1 << 30

intre = re.compile(r"-?[0-9]+\Z")
timere = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,9})?Z\Z")


class Review:
    """One row: x y z are ints (all three) or None; num its line."""
    __slots__ = ("num", "scan", "side", "rating", "note", "x", "y", "z", "rater", "time", "stamp")

    def corrected(self):
        return self.x is not None

    def fields(self):
        xyz = ["", "", ""] if self.x is None else [str(self.x), str(self.y), str(self.z)]
        return [self.scan, self.side, self.rating, self.note] + xyz + [self.rater, self.time]


def readfile(path):
    """Returns (bytes, error).  Opened without blocking, so that a FIFO or
    a device is refused rather than waited on."""
    data, _, err = scans.readbytes(path, None, MAXFILE)
    return data, err


def goodtime(t):
    if not timere.match(t):
        return False
    try:
        datetime.datetime.strptime(t[:19], "%Y-%m-%dT%H:%M:%S")
    except ValueError:
        return False
    return True


def parserow(fields, num, table, applied):
    """One data line's fields -> (Review, error)."""
    r = Review()
    r.num = num
    r.scan, r.side, r.rating, r.note, xs, ys, zs, r.rater, r.time = fields[:9]
    r.stamp = fields[9] if applied else None
    if r.scan == "":
        return None, "line %d: empty scan name" % num
    if r.side not in ("l", "r"):
        return None, "line %d: side must be l or r, not %r" % (num, r.side)
    if r.rating not in RATINGS + ("",):
        return None, "line %d: rating must be pass, fail, unsure or empty, not %r" % (num, r.rating)
    given = [t != "" for t in (xs, ys, zs)]
    if any(given) and not all(given):
        return None, "line %d: a corrected seed needs all of x, y and z (or none)" % num
    r.x = r.y = r.z = None
    if all(given):
        for name, t in (("x", xs), ("y", ys), ("z", zs)):
            if not intre.match(t):
                return None, "line %d: %s is not a whole number: %r" % (num, name, t)
        r.x, r.y, r.z = int(xs), int(ys), int(zs)
    if not goodtime(r.time):
        return None, ("line %d: time must be a UTC time such as 2026-12-12T14:00:00Z, not %r"
                      % (num, r.time))
    if applied and r.stamp == "":
        return None, "line %d: no stamp" % num
    if table is not None:
        row = table.get((r.scan, r.side))
        if row is None:
            return None, "line %d: scan %s side %s is not in the table" % (num, r.scan, r.side)
        if r.x is not None:
            if not row.ok:
                return None, ("line %d: scan %s side %s has no seed to correct (its run failed)"
                              % (num, r.scan, r.side))
            if row.columns is None or row.rows is None or row.slices is None:
                return None, "line %d: the size of scan %s is not known" % (num, r.scan)
            if not (0 <= r.x < row.columns and 0 <= r.y < row.rows and 1 <= r.z <= row.slices):
                return None, ("line %d: %d %d %d lies outside %s (%d x %d x %d)"
                              % (num, r.x, r.y, r.z, r.scan, row.columns, row.rows, row.slices))
    return r, None


def parse(data, table=None, applied=False):
    """The reviews of a file's bytes, every row checked: (reviews, None) or
    (None, the line naming the first bad row).  table: {(scan, side): Row}
    of the results table (results.parse), whose rows each review must name
    and whose sizes a corrected seed must lie inside; None checks the file
    alone.  applied: the file is OUT/reviews.tsv (a stamp column)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return None, "line %d: not UTF-8 text" % (data[:e.start].count(b"\n") + 1)
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        return None, "no header line (the file is empty)"
    head, width = (APPLIEDHEADER, len(APPLIEDCOLUMNS)) if applied else (HEADER, len(COLUMNS))
    if lines[0].rstrip("\r") != head:
        return None, "line 1: wrong header, expecting the %d columns %s" % (width, head.replace("\t", " "))
    reviews = []
    seen = {}
    for j in range(1, len(lines)):
        num = j + 1
        fields = lines[j].rstrip("\r").split("\t")
        if len(fields) != width:
            return None, "line %d: %d fields, expecting %d separated by tabs" % (num, len(fields), width)
        r, err = parserow(fields, num, table, applied)
        if err:
            return None, err
        key = (r.scan, r.side)
        if key in seen:
            return None, ("line %d: scan %s side %s again (first on line %d)"
                          % (num, r.scan, r.side, seen[key]))
        seen[key] = num
        reviews.append(r)
    return reviews, None


def blank(t):
    return t.replace("\t", " ").replace("\r", " ").replace("\n", " ")


def text(reviews, applied=False):
    """The file of reviews (Review objects), sorted by scan and side."""
    lines = [APPLIEDHEADER if applied else HEADER]
    for r in sorted(reviews, key=lambda r: (r.scan, r.side)):
        f = [blank(v) for v in r.fields()]
        if applied:
            f.append(r.stamp)
        lines.append("\t".join(f))
    return "\n".join(lines) + "\n"


def appliedpath(out):
    return os.path.join(out, APPLIED)


def readapplied(out):
    """The reviews applied to OUT by (scan, side): ({}, None) when none
    were; ({}, line) when OUT/reviews.tsv can't be read."""
    path = appliedpath(out)
    if not os.path.lexists(path):
        return {}, None
    data, err = readfile(path)
    if err:
        return {}, err
    rs, err = parse(data, applied=True)
    if err:
        return {}, "%s: %s" % (path, err)
    return {(r.scan, r.side): r for r in rs}, None
