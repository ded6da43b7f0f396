# The flags of each seed, the cohort's outlier rule, the flags of the
# import's warnings, and the checks that make a row impossible (the report
# refuses such a table).
import math

from ..cohort import contract

(failed, nocand, negative, outside, close, outlier, low, zero, noorient,
 duplicate) = (1 << i for i in range(10))

# The import's warnings, a flag a kind.  The step declares the kinds in
# its table of warnings, each with a code, the pattern its warnings match
# whole, and how the page names and explains it (the contract, read from
# the table's head or quorral-scan -c); a warning of no declared kind is
# "other", so that none goes unseen.  noorient keeps its place among the
# flags below.
other = ("other warning", "Another warning of the import: see the enlarged view's caption.")


def warningtext(code):
    """The label and explanation of a kind of warning."""
    if code == "other":
        return other
    return contract.current().texts.get(
        code, (code, "The import warned (%s): see the enlarged view's caption." % code))


# (bit, short name, label, one-line explanation); the page shows them in
# this order.  The explanations of the outlier flags get their numbers
# from rule() and the constants below.  The search's own figures (the
# measure of no candidate, the neighbourhood's reach) are the step's, read
# from its contract.
k = 3.0            # outlier: this many scaled MADs from the median
madfloor = 0.05    # the least spread assumed, in decades (x 1.12)
minmeas = 5        # fewer qualifying measures: no outlier rule


def nocandmeas():
    """The measure of a search in which no candidate qualified."""
    return contract.current().nocand


def reach():
    """How far outside the image a seed can lie, in columns, rows and
    slices: as far as the neighbourhood reaches (a candidate beyond is
    never taken); further out, the row was not written by the cohort
    command."""
    return contract.current().reach


def width():
    """The neighbourhood's columns."""
    return 2 * reach()[0] + 1


def info():
    """The flags above, (bit, short name, label, one-line explanation),
    with the search's figures of the contract."""
    nc = "%.2f" % nocandmeas()
    rx, ry, rz = reach()
    return [
        (failed, "failed", "failed",
         "The run failed at the step shown; its one line is in the table."),
        (nocand, "nocand", "no candidate",
         "No candidate qualified (meas %s): the seed is the search centre itself." % nc),
        (zero, "zero", "meas 0",
         "The neighbourhood is flat (meas 0): no contrast around the seed, as in a label "
         "image or a mask given as the scan."),
        (negative, "negative", "negative meas",
         "The neighbourhood's sum is negative. On CT in Hounsfield units this "
         "usually means fluid beside air: import the scan with -a 1024 and run again."),
        (outside, "outside", "outside",
         "The seed lies outside the image (x outside 0..columns-1, y outside "
         "0..rows-1 or z outside 1..slices; up to %d columns, %d rows or %d slices out)."
         % (rx, ry, rz)),
        (close, "close", "l/r close",
         "The l and r seeds of this scan are less than the neighbourhood's width "
         "apart: |x(l) - x(r)| < %d columns, both runs ok." % width()),
        (outlier, "outlier", "outlier high", ""),
        (low, "low", "outlier low", ""),
        (noorient, "noorient") + warningtext("noorient"),
        (duplicate, "duplicate", "duplicate",
         "Another scan has exactly the same results (seeds, measures and sizes): "
         "probably one scan under several names."),
    ]


# The grown region's flags, a record's regionflags words (the step
# declares the words with their labels and explanations, the contract; a
# word without them shows itself).  Bits of their own above the
# warnings'.
regionbase = 24


def regionkinds():
    """The region's flags: (bit, word, label, explanation), in the order
    the step declares the words."""
    out = []
    for n, word in enumerate(contract.current().regionflags):
        label, why = contract.current().regiontexts.get(word, (word, "The region's flag %s." % word))
        out.append((1 << (regionbase + n), "region" + word, label, why))
    return out


def regionmask():
    """The bits of all region flags."""
    m = 0
    for bit, _, _, _ in regionkinds():
        m |= bit
    return m


def warningkinds():
    """The flags of the import's warnings after noorient: (bit, code,
    label, explanation), in the order the step declares the kinds, then
    other."""
    codes = [c for c, _ in contract.current().warnings if c != "noorient"] + ["other"]
    out = []
    for n, code in enumerate(codes):
        label, why = warningtext(code)
        out.append((1 << (10 + n), code, label, why))
    return out


def allinfo():
    """Every flag, in the page's order: failed, the region's, those above,
    then the warnings'."""
    base = info()
    return base[:1] + regionkinds() + base[1:] + warningkinds()


def median(v):
    v = sorted(v)
    n = len(v)
    if n == 0:
        return None
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def isnocand(r):
    return r.ok and abs(r.meas - nocandmeas()) < 5e-7


def rule(rows):
    """The outlier thresholds over the qualifying, positive measures:
    returns dict(n, median, spread, threshold, lowthreshold) (thresholds
    None when there are too few).  Measures are ratios (range over
    mean), skewed to the right: on a log scale their spread is even, so
    the rule is |log10(meas) - median| > k * max(1.4826 * MAD, madfloor).
    Median and MAD ignore a few wild values, and the floor keeps a
    cohort of near-identical measures from flagging ordinary ones."""
    logs = [math.log10(r.meas) for r in rows
            if r.ok and r.meas > 0 and not isnocand(r)]
    out = {"n": len(logs), "median": None, "spread": None, "threshold": None,
           "lowthreshold": None}
    if not logs:
        return out
    m = median(logs)
    out["median"] = 10 ** m
    if len(logs) < minmeas:
        return out
    s = max(1.4826 * median([abs(x - m) for x in logs]), madfloor)
    out["spread"] = s
    out["threshold"] = 10 ** (m + k * s)
    out["lowthreshold"] = 10 ** (m - k * s)
    return out


def outside_image(r):
    if r.columns is not None and not 0 <= r.x <= r.columns - 1:
        return True
    if r.rows is not None and not 0 <= r.y <= r.rows - 1:
        return True
    if r.slices is not None and not 1 <= r.z <= r.slices:
        return True
    return False


def badrow(rows):
    """The first row no run could have written, as one line, or None: a
    meas above 9999.99 (no candidate) or a seed further outside the image
    than the search reaches."""
    for r in rows:
        if not r.ok:
            continue
        if r.meas > nocandmeas() + 5e-7:
            return "line %d: meas above %.2f: %r" % (r.num, nocandmeas(), r.meastext)
        out = []
        rx, ry, rz = reach()
        for v, size, lo, what, n in ((r.x, r.columns, 0, "columns", rx),
                                     (r.y, r.rows, 0, "rows", ry),
                                     (r.z, r.slices, 1, "slices", rz)):
            if size is not None and (v < lo - n or v > lo + size - 1 + n):
                out.append("%d %s" % (n, what))
        if out:
            return ("line %d: seed %d %d %d lies more than %s outside the image (%s x %s x %s)"
                    % (r.num, r.x, r.y, r.z, " or ".join(out), r.columns, r.rows, r.slices))
    return None


def fingerprint(sides):
    """What two copies of one scan share: each side's seed, meas, sizes
    and centre, over the sides that ran; None when nothing would tell two
    scans apart (no side ran, or every side fell back to the centre)."""
    key = []
    telling = False
    for side in sorted(sides):
        r = sides[side]
        if not r.ok:
            continue
        if not isnocand(r):
            telling = True
        key.append((side, r.x, r.y, r.z, r.meastext, r.columns, r.rows, r.slices,
                    r.cx, r.cy, r.cz))
    return tuple(key) if telling else None


def warningbits():
    """{code: flag} of the import's warnings."""
    bits = {code: bit for bit, code, _, _ in warningkinds()}
    bits["noorient"] = noorient
    return bits


def warningflags(text, bits=None):
    """The flags of a row's warnings column; bits: warningbits(), made
    once for a table's rows."""
    if bits is None:
        bits = warningbits()
    f = 0
    for code in contract.current().kinds(text or ""):
        f |= bits[code]
    return f


def setflags(rows):
    """Sets each row's flags; returns the outlier rule's figures."""
    st = rule(rows)
    t, lt = st["threshold"], st["lowthreshold"]
    byscan = {}
    bits = warningbits()
    regionbits = {name[len("region"):]: bit for bit, name, _, _ in regionkinds()}
    for r in rows:
        f = warningflags(r.warnings, bits)
        for w in (getattr(r, "regionflags", "") or "").split():
            f |= regionbits.get(w, 0)
        byscan.setdefault(r.scan, {})[r.side] = r
        if not r.ok:
            f |= failed
        else:
            if isnocand(r):
                f |= nocand
            elif t is not None and r.meas > 0 and r.meas > t:
                f |= outlier
            elif lt is not None and r.meas > 0 and r.meas < lt:
                f |= low
            if r.meas < 0:
                f |= negative
            if r.meas == 0:
                f |= zero
            if outside_image(r):
                f |= outside
        r.flags = f
    same = {}
    for scan, sides in byscan.items():
        ok = {s: r for s, r in sides.items() if r.ok}
        if len(ok) == 2 and abs(ok["l"].x - ok["r"].x) < width():
            ok["l"].flags |= close
            ok["r"].flags |= close
        fp = fingerprint(sides)
        if fp is not None:
            same.setdefault(fp, []).append(scan)
    for scans in same.values():
        if len(scans) > 1:
            for scan in scans:
                for r in byscan[scan].values():
                    if r.ok:
                        r.flags |= duplicate
    return st


def flagged(r):
    """Flagged for something other than failing."""
    return (r.flags & ~failed) != 0
