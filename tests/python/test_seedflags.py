# The report's flags: the outlier rule both ways, copies of one scan, and
# the rows no run writes.
import pytest

from quorral.cohort import contract, results
from quorral.report import flags

HEAD = "\t".join(results.COLUMNS17) + "\n"


def table(rows):
    """rows: (scan, side, x, y, z, meas) or (scan, side, None) for a failed
    run; sizes 64 x 64 x 32, centre 32 32 16."""
    text = HEAD
    for r in rows:
        if r[2] is None:
            f = [r[0], r[1], "", "", "", "", "failed", "quorral", "oops", ""]
        else:
            f = [r[0], r[1], str(r[2]), str(r[3]), str(r[4]), "%.6f" % r[5], "ok", "", "", "p.png"]
        text += "\t".join(f + ["64", "64", "32", "32", "32", "16", ""]) + "\n"
    got, _, err = results.parse(text.encode(), 0)
    assert err is None, err
    return got


def cohort(measures):
    # Seeds apart, so that no two scans look like copies of one.
    return table([("s%03d" % i, "l", 40, i % 60, 1 + i // 60, m) for i, m in enumerate(measures)])


def names(r):
    return {n for b, n, _, _ in flags.allinfo() if r.flags & b}


# (what, the measures, the flags of the last seed)
OUTLIERS = [
    ("ordinary", [0.25, 0.26, 0.27, 0.28, 0.24, 0.26], set()),
    ("a tenth of the median", [0.25, 0.26, 0.27, 0.28, 0.24, 0.026], {"low"}),
    ("ten times the median", [0.25, 0.26, 0.27, 0.28, 0.24, 2.6], {"outlier"}),
    # No spread at all: the floor keeps a seed 30% off unflagged.
    ("identical, one 30% off", [0.25] * 8 + [0.325], set()),
    ("too few to judge", [0.25, 0.26, 0.027], set()),
    ("meas 0", [0.25, 0.26, 0.27, 0.28, 0.24, 0.0], {"zero"}),
]


@pytest.mark.parametrize("what,measures,want", OUTLIERS, ids=[c[0] for c in OUTLIERS])
def test_outlier_rule_both_ways(what, measures, want):
    rows = cohort(measures)
    flags.setflags(rows)
    assert names(rows[-1]) == want
    assert all(not r.flags for r in rows[:-1] if r.meas != 0)


def test_a_few_wild_measures_do_not_move_the_thresholds():
    base = [0.2 + 0.01 * (i % 10) for i in range(40)]
    calm = flags.rule(cohort(base))
    wild = flags.rule(cohort(base + [900.0, 0.0001, 5000.0]))
    for k in ("median", "threshold", "lowthreshold"):
        assert wild[k] == pytest.approx(calm[k], rel=0.1), k


# (what, rows, the scans flagged as copies)
COPIES = [
    ("two names, one scan", [("a", "l", 41, 30, 17, 0.26), ("a", "r", 23, 33, 15, 0.28),
                             ("B", "l", 41, 30, 17, 0.26), ("B", "r", 23, 33, 15, 0.28)], {"a", "B"}),
    ("one side alike only", [("a", "l", 41, 30, 17, 0.26), ("a", "r", 23, 33, 15, 0.28),
                             ("b", "l", 41, 30, 17, 0.26), ("b", "r", 23, 33, 14, 0.28)], set()),
    ("both at the centre, no candidate", [("a", "l", 32, 32, 16, 9999.99), ("b", "l", 32, 32, 16, 9999.99)],
     set()),
    ("failed sides left out", [("a", "l", 41, 30, 17, 0.26), ("a", "r", None),
                               ("b", "l", 41, 30, 17, 0.26), ("b", "r", None)], {"a", "b"}),
]


@pytest.mark.parametrize("what,rows,want", COPIES, ids=[c[0] for c in COPIES])
def test_copies_of_one_scan(what, rows, want):
    rows = table(rows)
    flags.setflags(rows)
    assert {r.scan for r in rows if r.flags & flags.duplicate} == want
    # A failed side is failed, not a copy.
    assert not any(r.flags & flags.duplicate for r in rows if not r.ok)


# (what, seed and meas, the line or None)
BAD = [
    ("9999.99 is no candidate", (40, 32, 16, 9999.99), None),
    ("above 9999.99", (40, 32, 16, 123456.789), "line 2: meas above 9999.99: '123456.789000'"),
    ("3 columns out", (-3, 66, 16, 0.25), None),
    ("4 columns out", (-4, 32, 16, 0.25),
     "line 2: seed -4 32 16 lies more than 3 columns outside the image (64 x 64 x 32)"),
    ("rows and slices", (40, 67, -6, 0.25),
     "line 2: seed 40 67 -6 lies more than 3 rows or 6 slices outside the image (64 x 64 x 32)"),
    ("6 slices above", (40, 32, 38, 0.25), None),
]


@pytest.mark.parametrize("what,seed,want", BAD, ids=[c[0] for c in BAD])
def test_rows_no_run_writes(what, seed, want):
    assert flags.badrow(table([("a", "l") + seed])) == want


# (the warnings column, the flags they give)
WARNINGS = [
    ("", set()),
    ("no usable orientation", {"noorient"}),
    ("1203 voxels clamped; first volume of 3", {"clamped", "firstvolume"}),
    # The mask's warnings are their kind's.
    ("mask: no usable orientation; mask: first volume of 2", {"noorient", "firstvolume"}),
    ("gantry tilt 18.5\u00b0 resliced", {"tilt"}),
    # A warning of a kind the step does not declare is still seen.
    ("no usable orientation for now", {"other"}),
    ("1203 voxels clamped; something new", {"clamped", "other"}),
]


@pytest.mark.parametrize("text,want", WARNINGS, ids=[w[0] or "none" for w in WARNINGS])
def test_each_kind_of_warning_is_a_flag(text, want):
    got = {n for b, n, _, _ in flags.allinfo() if flags.warningflags(text) & b}
    assert got == want
    # Flagged seeds: every warning counts.
    rows = table([("a", "l", 40, 32, 16, 0.25)])
    rows[0].warnings = text
    flags.setflags(rows)
    assert flags.flagged(rows[0]) == bool(want)


def test_every_kind_the_step_declares_is_a_flag_of_its_own():
    codes = [c for c, _ in contract.current().warnings]
    names = [n for _, n, _, _ in flags.allinfo()]
    bits = [b for b, _, _, _ in flags.allinfo()]
    assert set(codes) | {"other"} <= set(names)
    assert len(set(names)) == len(names) and len(set(bits)) == len(bits)


# (what, the row's region and regionflags, the flags of the seed)
REGIONS = [
    ("a closed region", ("3840 7.68", ""), set()),
    ("a leak", ("90000 123.45", "leak"), {"regionleak"}),
    ("all three", ("12", "leak crosses small"), {"regionleak", "regioncrosses", "regionsmall"}),
    ("an image pair's, no ml", ("400", "crosses"), {"regioncrosses"}),
]


@pytest.mark.parametrize("what,region,want", REGIONS, ids=[c[0] for c in REGIONS])
def test_region_flags_are_the_records_words(what, region, want):
    text = "\t".join(results.COLUMNS) + "\n" + "\t".join(
        ["a.nii", "l", "40", "30", "16", "0.250000", "ok", "", "", "p.png", "64", "64", "32", "32", "32", "16"] +
        [""] * 13 + list(region) + [""]) + "\n"
    rows, _, err = results.parse(text.encode(), 0)
    assert err is None, err
    flags.setflags(rows)
    assert names(rows[0]) == want
    # Every region flag among the page's flags, before the search's own.
    order = [n for _, n, _, _ in flags.allinfo()]
    assert order[1:4] == ["regionleak", "regioncrosses", "regionsmall"]
    assert all(flags.regionmask() & b for b, n, _, _ in flags.allinfo() if n in want)
