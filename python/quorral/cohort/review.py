"""Review files: review.tsv, the ratings, notes and corrected seeds that the
report's page downloads and `quorral-cohort review OUT FILE` applies;
OUT/reviews.tsv, the reviews applied to OUT (the same columns and two
more, the stamp of the scan's results they were applied to and whether the
decision is final); OUT/reviews-log.tsv, every review applied, with what
it replaced; and OUT/agreement.tsv, how alike the raters rated.

A seed has one decision a rater (an empty rater is one rater), the newer
of a rater's standing, and one final decision, the newer standing; the
seed's standing (standing()) is made of them.  An OUT/reviews.tsv of a
release before several raters (without final) kept one row a seed, the
seed's standing decision by "newer wins" whoever rated: read, each is the
seed's decision of an earlier release (final: earlier), which stands
while no rater of this release decided on the seed, and whose rater is
not one of the raters who reviewed in OUT.

The rules of review.tsv live in review.json beside this module, which the
report's page embeds and checks files by as this module does: columns,
UTF-8, the time's form and calendar, which sides can be corrected, the
order of the checks and every line they say.  Only the checks that need
OUT's files (a scan changed since the run) are the command's alone.

Used by quorral-cohort, results and the report; these names stay:
    RULES, RULESFILE, COLUMNS, HEADER, RATINGS, APPLIEDCOLUMNS, APPLIEDHEADER,
    APPLIED, LOG, LOGCOLUMNS, LOGHEADER, Review, DISPUTED, AGREEMENT, AGREEMENTHEADER
    key(r)                                  a decision's key: (scan, side, kind, rater)
    rated(r)                                True for a rater's decision (neither final nor earlier)
    readfile(path)                          -> (bytes, error)
    parse(data, table=None, applied=False)  -> (reviews, error): every row checked,
                                               the first bad one named
    timekey(t)                              a checked time as a string that sorts as the instant
    text(reviews, applied=False)            the file's text, rows sorted by scan and side
    readapplied(out)                        -> ({(scan, side): Review}, error)
    readlog(out)                            -> (the text of OUT/reviews-log.tsv, error)
    logtext(old, applied, file, rows)       that text with rows added
    newer(reviews, kept)                    -> (the reviews that stand, the number older)
    same(r, k)                              True when applying r over k changes nothing
    raters(reviews)                         the raters who reviewed, sorted
    standing(decisions, raters, found)      -> (rating, the standing decision or None)
    ratingstext(decisions)                  the table's ratings column: RATER=RATING ...
    readratings(text)                       -> [(rater, rating)] of that column
    agreement(seeds, raters)                -> rows rater1 rater2 seeds agree kappa
    agreementtext(rows)                     the text of OUT/agreement.tsv
Nothing here prints or exits; every fault comes back as one line.
"""
import fractions
import json
import os
import re
import urllib.parse

from ..files import readbytes

RULESFILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "review.json")
with open(RULESFILE, encoding="utf-8") as _f:
    RULES = json.load(_f)

COLUMNS = tuple(RULES["columns"])
HEADER = "\t".join(COLUMNS)
RATINGS = tuple(g for g in RULES["ratings"] if g)
# The reviews applied to OUT carry the stamp of the results they were
# applied to (a rerun keeps them only while the stamp holds) and FINAL
# where they were applied as final, settling the seed, EARLIER where they
# are a seed's decision of an earlier release.  Earlier releases wrote
# them without final, a row a seed: each is EARLIER.
APPLIEDCOLUMNS = COLUMNS + tuple(RULES["appliedcolumns"])
APPLIEDHEADER = "\t".join(APPLIEDCOLUMNS)
OLDAPPLIEDCOLUMNS = APPLIEDCOLUMNS[:len(COLUMNS) + 1]
FINAL = RULES["final"]
EARLIER = RULES["earlier"]
# The standing of a seed whose raters differ (the table's rating; the
# page shows it by the same word).
DISPUTED = RULES["disputed"]
# A row per pair of raters: the seeds both rated (pass, fail or unsure),
# how many alike, and Cohen's kappa over those three ratings.
AGREEMENT = "agreement.tsv"
AGREEMENTCOLUMNS = ("rater1", "rater2", "seeds", "agree", "kappa")
AGREEMENTHEADER = "\t".join(AGREEMENTCOLUMNS)
APPLIED = "reviews.tsv"
# Every review applied, in the order applied: when, from which file, the
# review as applied (with the stamp of the results it was applied to)
# and the review it replaced (empty when there was none; a review always
# has a time).
LOG = "reviews-log.tsv"
# The reviews a rerun could not keep (their scans changed since), as a
# review file that can be checked and applied again; and the name an
# unreadable OUT/reviews.tsv is kept under, with the time it was found.
SETASIDE = "reviews-set-aside.tsv"
SETASIDEFINAL = "reviews-set-aside-final.tsv"
UNREADABLE = "reviews-unreadable-%s.tsv"
LOGCOLUMNS = (("applied", "file", "scan", "side", "stamp") + COLUMNS[2:] +
              tuple("old" + c for c in COLUMNS[2:]))
LOGHEADER = "\t".join(LOGCOLUMNS)
# A review of a cohort is a few MiB; this bounds a wrong file.
MAXFILE = 1 << 30

wholere = re.compile(RULES["whole"])
timere = re.compile(RULES["time"])
MESSAGES = RULES["messages"]


class Review:
    """One row: x y z are ints (all three) or None, xyz their text; num
    its line; final True for a final decision, earlier True for a seed's
    decision of an earlier release."""
    __slots__ = ("num", "scan", "side", "rating", "note", "x", "y", "z", "xyz", "rater", "time",
                 "stamp", "final", "earlier")

    def __init__(self):
        self.final = False
        self.earlier = False

    def corrected(self):
        return self.x is not None

    def fields(self):
        xyz = ["", "", ""] if self.x is None else [str(self.x), str(self.y), str(self.z)]
        return [self.scan, self.side, self.rating, self.note] + xyz + [self.rater, self.time]


def readfile(path):
    """Returns (bytes, error).  Opened without blocking, so that a FIFO or
    a device is refused rather than waited on."""
    data, _, err = readbytes(path, None, MAXFILE)
    return data, err


def quote(v):
    """A value in a line: between single quotes, control characters as \\xNN."""
    return "'" + re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group(0)), v) + "'"


def say(what, **kw):
    return MESSAGES[what].format(**kw)


def leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def realtime(m):
    """True when a time of the rules' form names a real date and time."""
    y, mo, d, h, mi, s = (int(m.group(k)) for k in range(1, 7))
    days = (31, 29 if leap(y) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
    return y >= 1 and 1 <= mo <= 12 and 1 <= d <= days[mo - 1] and h <= 23 and mi <= 59 and s <= 59


def timekey(t):
    """A checked time as text that sorts as the instant: the fraction of a
    second to nine digits (…:00Z before …:00.5Z)."""
    m = timere.fullmatch(t)
    return t[:19] + (m.group(7) or "").ljust(9, "0")


# Each check of a row: (r, fields, ctx) -> a line, or None.  ctx holds
# line, table, applied and seen; they run in the rules' order, the first
# line said stands.
def c_scan(r, f, ctx):
    return say("scan", line=ctx["line"]) if r.scan == "" else None


def c_side(r, f, ctx):
    return None if r.side in RULES["sides"] else say("side", line=ctx["line"], value=quote(r.side))


def c_rating(r, f, ctx):
    return None if r.rating in RULES["ratings"] else say("rating", line=ctx["line"], value=quote(r.rating))


def c_seed(r, f, ctx):
    given = [f[c] != "" for c in RULES["seed"]]
    return say("seed", line=ctx["line"]) if any(given) and not all(given) else None


def c_whole(r, f, ctx):
    if f[RULES["seed"][0]] == "":
        return None
    for c in RULES["seed"]:
        if not wholere.fullmatch(f[c]):
            return say("whole", line=ctx["line"], name=c, value=quote(f[c]))
    r.xyz = [f[c] for c in RULES["seed"]]
    r.x, r.y, r.z = (int(v) for v in r.xyz)
    return None


def c_time(r, f, ctx):
    m = timere.fullmatch(r.time)
    ctx["timematch"] = m
    return None if m else say("time", line=ctx["line"], example=RULES["example"], value=quote(r.time))


def c_date(r, f, ctx):
    return None if realtime(ctx["timematch"]) else say("date", line=ctx["line"], value=quote(r.time))


def c_stamp(r, f, ctx):
    return say("stamp", line=ctx["line"]) if ctx["applied"] and r.stamp == "" else None


def c_final(r, f, ctx):
    v = f.get("final")
    if v is None:
        # OUT/reviews.tsv of an earlier release: its rows are the seeds'
        # decisions of that release.
        r.earlier = ctx["applied"]
        return None
    r.final, r.earlier = v == FINAL, v == EARLIER
    return None if v in ("", FINAL, EARLIER) else say("final", line=ctx["line"], value=quote(v))


def c_table(r, f, ctx):
    if ctx["table"] is None:
        return None
    ctx["row"] = ctx["table"].get((r.scan, r.side))
    return say("table", line=ctx["line"], scan=r.scan, side=r.side) if ctx["row"] is None else None


def c_failed(r, f, ctx):
    if ctx["table"] is None or r.x is None or ctx["row"].ok:
        return None
    return say("failed", line=ctx["line"], scan=r.scan, side=r.side)


def c_size(r, f, ctx):
    row = ctx["row"] if ctx["table"] is not None else None
    if row is None or r.x is None or None not in (row.columns, row.rows, row.slices):
        return None
    return say("size", line=ctx["line"], scan=r.scan)


def c_outside(r, f, ctx):
    row = ctx["row"] if ctx["table"] is not None else None
    if row is None or r.x is None:
        return None
    if 0 <= r.x < row.columns and 0 <= r.y < row.rows and 1 <= r.z <= row.slices:
        return None
    return say("outside", line=ctx["line"], x=r.xyz[0], y=r.xyz[1], z=r.xyz[2], scan=r.scan,
               columns=row.columns, rows=row.rows, slices=row.slices)


def rated(r):
    """True for a rater's decision: neither final nor of an earlier release."""
    return not r.final and not r.earlier


def key(r):
    """A decision's key: one a rater, one of an earlier release, one
    final, for each seed (in that order)."""
    kind = 2 if r.final else 1 if r.earlier else 0
    return (r.scan, r.side, kind, r.rater if kind == 0 else "")


def earlierkey(scan, side):
    """The key of a seed's decision of an earlier release."""
    return (scan, side, 1, "")


def c_again(r, f, ctx):
    k = key(r)
    first = ctx["seen"].get(k)
    if first is not None:
        if k[3] == "":
            return say("again", line=ctx["line"], scan=r.scan, side=r.side, first=first)
        return say("againrater", line=ctx["line"], scan=r.scan, side=r.side, rater=quote(r.rater), first=first)
    ctx["seen"][k] = ctx["line"]
    return None


CHECKS = {name: globals()["c_" + name] for name in RULES["rowchecks"]}


def parserow(fields, ctx):
    """One data line's fields (as many as the header's) -> (Review, error)."""
    r = Review()
    r.num = ctx["line"]
    f = dict(zip(ctx["columns"], fields))
    r.scan, r.side, r.rating, r.note, r.rater, r.time = (
        f["scan"], f["side"], f["rating"], f["note"], f["rater"], f["time"])
    r.stamp = f.get("stamp") if ctx["applied"] else None
    r.final = r.earlier = False
    r.x = r.y = r.z = r.xyz = None
    ctx["row"] = None
    for name in RULES["rowchecks"]:
        err = CHECKS[name](r, f, ctx)
        if err:
            return None, err
    return r, None


def lines(data):
    """The lines of a file's bytes: (lines, None) or (None, the line why
    it is not UTF-8).  One byte order mark and one CR before each LF go."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return None, say("utf8", line=data[:e.start].count(b"\n") + 1)
    if text.startswith("\ufeff"):
        text = text[1:]
    ls = text.split("\n")
    if ls and ls[-1] == "":
        ls.pop()
    return [l[:-1] if l.endswith("\r") else l for l in ls], None


def parse(data, table=None, applied=False):
    """The reviews of a file's bytes, every row checked: (reviews, None) or
    (None, the line naming the first bad row).  table: {(scan, side): Row}
    of the results table (results.parse), whose rows each review must name
    and whose sizes a corrected seed must lie inside; None checks the file
    alone.  applied: the file is OUT/reviews.tsv (stamp and final columns;
    without final as earlier releases wrote it, every row then earlier)."""
    ls, err = lines(data)
    if err:
        return None, err
    if not ls:
        return None, say("empty")
    columns = APPLIEDCOLUMNS if applied else COLUMNS
    if applied and ls[0] == "\t".join(OLDAPPLIEDCOLUMNS):
        columns = OLDAPPLIEDCOLUMNS
    if ls[0] != "\t".join(columns):
        return None, say("header", n=len(columns), columns=" ".join(columns))
    ctx = {"table": table, "applied": applied, "seen": {}, "columns": columns}
    reviews = []
    for j in range(1, len(ls)):
        ctx["line"] = j + 1
        fields = ls[j].split("\t")
        if len(fields) != len(columns):
            return None, say("fields", line=j + 1, got=len(fields), n=len(columns))
        r, err = parserow(fields, ctx)
        if err:
            return None, err
        reviews.append(r)
    return reviews, None


def blank(t):
    return t.replace("\t", " ").replace("\r", " ").replace("\n", " ")


def text(reviews, applied=False):
    """The file of reviews (Review objects), sorted by scan, side, then
    the raters' decisions by rater, the earlier release's and the final
    one last."""
    lines = [APPLIEDHEADER if applied else HEADER]
    for r in sorted(reviews, key=key):
        f = [blank(v) for v in r.fields()]
        if applied:
            f += [r.stamp, FINAL if r.final else EARLIER if r.earlier else ""]
        lines.append("\t".join(f))
    return "\n".join(lines) + "\n"


def appliedpath(out):
    return os.path.join(out, APPLIED)


def readapplied(out):
    """The reviews applied to OUT by key(): ({}, None) when none were;
    ({}, line) when OUT/reviews.tsv can't be read."""
    path = appliedpath(out)
    if not os.path.lexists(path):
        return {}, None
    data, err = readfile(path)
    if err:
        return {}, err
    rs, err = parse(data, applied=True)
    if err:
        return {}, "%s: %s" % (path, err)
    return {key(r): r for r in rs}, None


def setaside(old, reviews, name=SETASIDE):
    """(The text of OUT/reviews-set-aside.tsv (name), None): the reviews
    of old (its bytes, b"" when there is none) with those given added, the
    newer standing where both name a seed and rater (at equal times the one
    given); a review file, sorted by scan and side.  (None, line) when old
    is no review file: it is never replaced by one that lost its rows.
    Final decisions go to a file of their own, SETASIDEFINAL, to apply
    with --final; those of an earlier release with the raters', as their
    raters' decisions."""
    rows = {}
    if old:
        rs, err = parse(old)
        if err:
            return None, "%s: %s" % (name, err)
        rows = {key(r): r for r in rs}
    for r in reviews:
        r.final = r.earlier = False
        k = rows.get(key(r))
        if k is None or timekey(r.time) >= timekey(k.time):
            rows[key(r)] = r
    return text(rows.values()), None


def logpath(out):
    return os.path.join(out, LOG)


def readlog(out):
    """OUT/reviews-log.tsv's text as it is ("" when there is none), or
    (None, line) when it can't be read or is no log of reviews: it is
    never replaced by one that lost its rows."""
    path = logpath(out)
    if not os.path.lexists(path):
        return "", None
    data, err = readfile(path)
    if err:
        return None, err
    text = data.decode("utf-8", "surrogateescape")
    if text and text.split("\n", 1)[0].rstrip("\r") != LOGHEADER:
        return None, "%s: line 1: not a log of reviews (the header must be %s)" % (
            path, LOGHEADER.replace("\t", " "))
    return text, None


def logtext(old, applied, file, rows):
    """The log's text: old (readlog's) with a row for each (review, the
    review it replaced or None), applied at the UTC time applied from the
    file named file."""
    out = [old if old else LOGHEADER + "\n"]
    if not out[0].endswith("\n"):
        out.append("\n")
    for new, was in rows:
        f = [applied, blank(file), new.scan, new.side, new.stamp] + new.fields()[2:]
        f += was.fields()[2:] if was is not None else [""] * (len(COLUMNS) - 2)
        out.append("\t".join(blank(v) for v in f) + "\n")
    return "".join(out)


def newer(reviews, kept):
    """The reviews (checked rows) that stand against those kept, by key():
    each whole row whose time is not before the kept one's of the same
    rater, or the kept final one's (at equal times the one applied later,
    this one); a rater's, not before the seed's decision of an earlier
    release either, which stood by "newer wins" whoever rated.  Returns
    (those, the number of older ones left out)."""
    out = []
    for r in reviews:
        was = [kept.get(key(r))]
        if rated(r):
            was.append(kept.get(earlierkey(r.scan, r.side)))
        if any(k is not None and timekey(r.time) < timekey(k.time) for k in was):
            continue
        out.append(r)
    return out, len(reviews) - len(out)


def same(r, k):
    """True when review k (or None) holds what r does: applying r changes
    nothing."""
    return (k is not None and r.fields() == k.fields() and r.stamp == k.stamp and r.final == k.final and
            r.earlier == k.earlier)


def raters(reviews):
    """The raters who reviewed (made a rater's decision, neither final nor
    of an earlier release), sorted."""
    return sorted({r.rater for r in reviews if rated(r)})


def position(d, found):
    """Where decision d puts the seed: its correction, else the seed found."""
    return (d.x, d.y, d.z) if d.corrected() else found


def standing(decisions, raters, found):
    """A seed's standing from its decisions (of one seed and of the results
    shown), the raters who reviewed and the seed found (x, y, z; None when
    the side failed): (rating, decision).  A final decision settles the
    seed.  Else, while no rater decided on the seed, its decision of an
    earlier release stands (("", None) without one); while some rater has
    no decision on it, there is none yet, ("", None); where the raters'
    decisions differ in rating or in where they put the seed (a decision
    that moves nothing puts it where it was found), (DISPUTED, None); where
    they agree, their rating and the newest of them, whose note, rater,
    time and correction stand.  The page's reviewfile.js standing() is
    this rule, tested against it."""
    own = {}
    early = None
    for d in decisions:
        if d.final:
            return d.rating, d
        if d.earlier:
            early = d
        else:
            own[d.rater] = d
    if not own:
        return ("", None) if early is None else (early.rating, early)
    if any(r not in own for r in raters):
        return "", None
    ds = list(own.values())
    if any(d.rating != ds[0].rating or position(d, found) != position(ds[0], found) for d in ds):
        return DISPUTED, None
    return ds[0].rating, max(ds, key=lambda d: (timekey(d.time), d.rater))


# In the ratings column a rater's name holds no blank and no "=": those
# and "%" are written as %20, %3D and %25, so that the column reads back
# whatever the names.
NAMEESCAPES = {"%": "%25", " ": "%20", "=": "%3D"}


def ratingstext(decisions):
    """Every rater's rating of a seed (the raters' decisions, neither final
    nor of an earlier release), RATER=RATING by rater, joined by spaces,
    each name's blanks, "=" and "%" escaped (the table's ratings column)."""
    return " ".join("%s=%s" % ("".join(NAMEESCAPES.get(c, c) for c in blank(d.rater)), d.rating)
                    for d in sorted((d for d in decisions if rated(d)), key=lambda d: d.rater))


def readratings(text):
    """[(rater, rating)] of a ratings column (ratingstext's); an item that
    is none is passed over."""
    out = []
    for item in text.split(" ") if text else []:
        name, eq, rating = item.partition("=")
        if eq and rating in RATINGS + ("",):
            out.append((urllib.parse.unquote(name), rating))
    return out


def kappatext(k):
    """A Fraction to three decimals, halves away from zero; never -0.000."""
    q = abs(k) * 1000
    n = int(q + fractions.Fraction(1, 2))
    return "%s%d.%03d" % ("-" if k < 0 and n else "", n // 1000, n % 1000)


def agreement(seeds, raters):
    """A row a pair of raters (rater1 before rater2): [rater1, rater2, seeds
    both rated pass, fail or unsure, how many alike, Cohen's kappa to three
    decimals or "" where it is undefined (no seed, or the chance of
    agreeing is 1)].  seeds: each seed's ratings, {rater: rating}."""
    rows = []
    for i, a in enumerate(raters):
        for b in raters[i + 1:]:
            pairs = [(s[a], s[b]) for s in seeds if s.get(a) in RATINGS and s.get(b) in RATINGS]
            n = len(pairs)
            alike = sum(1 for u, v in pairs if u == v)
            kappa = ""
            if n:
                po = fractions.Fraction(alike, n)
                pe = sum(fractions.Fraction(sum(1 for u, _ in pairs if u == g) *
                                            sum(1 for _, v in pairs if v == g), n * n) for g in RATINGS)
                if pe != 1:
                    kappa = kappatext((po - pe) / (1 - pe))
            rows.append([a, b, str(n), str(alike), kappa])
    return rows


def agreementtext(rows):
    return AGREEMENTHEADER + "\n" + "".join("\t".join(blank(v) for v in r) + "\n" for r in rows)
