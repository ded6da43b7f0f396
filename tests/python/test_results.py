# The results table: result records, assembly by stamp, reading back.
import os
import subprocess

import pytest

from quorral.cohort import contract, results
from quorral.cohort import review
from quorral.cohort.review import key as reviewkey

OKREC = {"stamp": "S1", "scan": "a.nii", "side": "l", "status": "ok", "x": "10", "y": "11", "z": "12",
         "meas": "0.053752", "step": "", "line": "", "picture": "scans/a.nii/l.png", "columns": "64",
         "rows": "64", "slices": "32", "cx": "32", "cy": "32", "cz": "16",
         "warnings": "no usable orientation; 3 voxels clamped", "view": "scans/a.nii/l-view.png",
         "geometry": "0 132 264 396 64 1 2 1 2 2 3", "corrected": "", "region": "1234 5.67",
         "regionflags": "leak"}


def record(**change):
    r = dict(OKREC, **change)
    return "".join("%s\t%s\n" % (k, r[k]) for k in contract.current().keys if r.get(k) is not None).encode()


def put(out, scan, side, data):
    d = os.path.join(out, "scans", scan)
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, side + ".res")
    if data is None:
        os.mkfifo(p)
    else:
        with open(p, "wb") as f:
            f.write(data)


# (what, the file's bytes (None: a FIFO), read as a record)
RESCASES = [
    ("a whole record", record(), True),
    ("a failed one", record(status="failed", x="", y="", z="", meas="", step="nii2im",
                            line="nii2im: can't read NIfTI file a.nii", picture=""), True),
    ("keys in another order", b"".join(sorted(record().splitlines(True))), True),
    ("a record of before the review's keys", record(view=None, geometry=None, corrected=None), True),
    ("a corrected seed", record(x="3", corrected="10 11 12 0.053752"), True),
    ("no last line end", record()[:-1], False),
    ("a key missing", record().replace(b"warnings\t", b"warning\t"), False),
    ("a key twice", record() + b"cx\t1\n", False),
    ("another scan's", record(scan="b.nii"), False),
    ("another side's", record(side="r"), False),
    ("an unknown status", record(status="maybe"), False),
    ("not UTF-8", record().replace(b"line\t\n", b"line\t\xe9\n"), False),
    ("empty", b"", False),
    ("a FIFO", None, False),
]


@pytest.mark.parametrize("what,data,good", RESCASES, ids=[c[0] for c in RESCASES])
def test_readres(tmp_path, what, data, good):
    out = str(tmp_path)
    put(out, "a.nii", "l", data)
    r = results.readres(out, "a.nii", "l")
    assert (r is not None) == good
    if good:
        row = results.resrow(r)
        assert row[:2] == ["a.nii", "l"] and len(row) == len(results.COLUMNS) == 32
        assert row[17:] == [r["view"], r["geometry"], "", "", r["corrected"], "", "", r["stamp"],
                            r["add"], r["voxel"], r["window"], r["full"], r["region"], r["regionflags"], ""]
        assert r["view"] == ("" if "view" not in data.decode() else "scans/a.nii/l-view.png")


# The step's own contract as the table's head carries it: each line of
# quorral-scan -c but the keys, `# WORD: FIELDS`.
STEPHEAD = "".join("# %s: %s\n" % tuple(line.split("\t", 1))
                   for line in subprocess.run([os.environ["QUORRAL_SCAN"], "-c"], stdout=subprocess.PIPE,
                                              check=True).stdout.decode().split("\n")[:-1]
                   if not line.startswith("key\t"))


def test_assemble_takes_only_this_runs_stamp(tmp_path):
    out = str(tmp_path)
    put(out, "a.nii", "l", record())
    put(out, "a.nii", "r", record(side="r", x="3", picture="scans/a.nii/r.png"))
    # b: results of other options (another stamp), with a log.
    put(out, "b.nii", "l", record(scan="b.nii", stamp="OTHER"))
    put(out, "b.nii", "r", record(scan="b.nii", side="r", stamp="OTHER"))
    with open(os.path.join(out, "scans", "b.nii", "log"), "w") as f:
        f.write("log\n")
    # c: one side only, no log; d: nothing at all, a Slurm task's log.
    put(out, "c.nii", "l", record(scan="c.nii", stamp="S3"))
    os.makedirs(os.path.join(out, "slurm"))
    with open(os.path.join(out, "slurm", "task-7_1.log"), "w") as f:
        f.write("cancelled\n")
    t = results.assemble(out, ["d.nii", "c.nii", "b.nii", "a.nii"], ["r", "l"],
                         {"a.nii": "S1", "b.nii": "S2", "c.nii": "S3", "d.nii": "S4"}, "1.2.3",
                         results.optionsline("100", "", ["l", "r"]), date="2026-01-02T03:04:05Z",
                         logs={"d.nii": "slurm/task-7_1.log", "c.nii": "slurm/task-7_0.log"})
    nf = "\tfailed\tinput\tnot finished: no result for these files and options"
    e = "\t" * 16
    w = "no usable orientation; 3 voxels clamped\tscans/a.nii/l-view.png\t0 132 264 396 64 1 2 1 2 2 3\t\t\t\t\t\t"
    x = "\t\t\t\t"
    g = x + "\t1234 5.67\tleak\t"  # an ok row's region, no ratings
    x += "\t\t\t"
    assert t.text == (
        "# date: 2026-01-02T03:04:05Z\n# version: 1.2.3\n# options: add=100 mask= sides=l,r\n"
        + STEPHEAD + results.HEADER + "\n"
        "a.nii\tl\t10\t11\t12\t0.053752\tok\t\t\tscans/a.nii/l.png\t64\t64\t32\t32\t32\t16\t" + w + "S1" + g + "\n"
        "a.nii\tr\t3\t11\t12\t0.053752\tok\t\t\tscans/a.nii/r.png\t64\t64\t32\t32\t32\t16\t" + w + "S1" + g + "\n"
        "b.nii\tl\t\t\t\t" + nf + " (log: scans/b.nii/log)" + e + "S2" + x + "\n"
        "b.nii\tr\t\t\t\t" + nf + " (log: scans/b.nii/log)" + e + "S2" + x + "\n"
        "c.nii\tl\t10\t11\t12\t0.053752\tok\t\t\tscans/a.nii/l.png\t64\t64\t32\t32\t32\t16\t" + w + "S3" + g + "\n"
        "c.nii\tr\t\t\t\t" + nf + e + "S3" + x + "\n"
        "d.nii\tl\t\t\t\t" + nf + " (log: slurm/task-7_1.log)" + e + "S4" + x + "\n"
        "d.nii\tr\t\t\t\t" + nf + " (log: slurm/task-7_1.log)" + e + "S4" + x + "\n")
    assert (t.rows, t.failed, t.unfinished) == (8, 5, ["b.nii", "c.nii", "d.nii"])
    # What is written reads back.
    rows, meta, err = results.parse(t.text.encode(), 0)
    assert err is None
    # with the contract it was written under
    assert meta.pop("contract").lines == contract.current().lines
    assert meta == {"date": "2026-01-02T03:04:05Z", "version": "1.2.3",
                    "options": "add=100 mask= sides=l,r"}
    assert [(r.scan, r.side, r.ok, r.warnings, r.geometryvals) for r in rows][:3] == \
        [("a.nii", "l", True, w.split("\t")[0], (0, 132, 264, 396, 64, 1, 2, 1, 2, 2, 3)),
         ("a.nii", "r", True, w.split("\t")[0], (0, 132, 264, 396, 64, 1, 2, 1, 2, 2, 3)),
         ("b.nii", "l", False, "", None)]
    assert t.accepted == []


def rev(rating="pass", xyz=None, stamp="S1", note="a note"):
    r = review.Review()
    r.scan, r.side, r.rating, r.note, r.rater, r.time, r.stamp = \
        "a.nii", "l", rating, note, "ann", "2026-12-12T14:00:00Z", stamp
    r.x, r.y, r.z = xyz or (None, None, None)
    return r


FAILREC = dict(status="failed", x="", y="", z="", meas="", step="quorral", line="quorral: no", picture="",
               view="", geometry="", region="", regionflags="")
CORREC = dict(x="20", y="21", z="22", meas="1.500000", corrected="10 11 12 0.053752")

# (what, the record's changes (None: no record of the stamp), the applied
# review, whether the row shows it, the accepted row's x y z meas or None)
REVIEWCASES = [
    ("pass on a found seed", {}, rev(), True, ["10", "11", "12", "0.053752"]),
    ("fail", {}, rev("fail"), True, None),
    ("unsure", {}, rev("unsure"), True, None),
    ("no rating, a note", {}, rev(""), True, None),
    ("a corrected seed, no rating", CORREC, rev("", (20, 21, 22)), True, ["20", "21", "22", "1.500000"]),
    ("a corrected seed, unsure", CORREC, rev("unsure", (20, 21, 22)), True,
     ["20", "21", "22", "1.500000"]),
    ("a corrected seed rated fail", CORREC, rev("fail", (20, 21, 22)), True, None),
    ("a correction a rerun replaced", {}, rev("pass", (20, 21, 22)), False, None),
    ("a correction elsewhere", CORREC, rev("pass", (20, 21, 23)), False, None),
    ("a corrected seed the review does not correct", CORREC, rev("pass"), False, None),
    ("the review of other files", {}, rev(stamp="S0"), False, None),
    ("a failed run rated", FAILREC, rev("fail"), True, None),
    ("a failed run passed has no seed box file", FAILREC, rev("pass"), True, None),
    ("no result of this stamp", None, rev("fail"), True, None),
]


@pytest.mark.parametrize("what,change,review,shown,accepted", REVIEWCASES, ids=[c[0] for c in REVIEWCASES])
def test_assemble_reviews(tmp_path, what, change, review, shown, accepted):
    out = str(tmp_path)
    if change is not None:
        put(out, "a.nii", "l", record(**change))
    t = results.assemble(out, ["a.nii"], ["l"], {"a.nii": "S1"}, "1", results.optionsline(None, "", ["l"]),
                         date="2026-01-02T03:04:05Z", reviews={reviewkey(review): review})
    rows, meta, err = results.parse(t.text.encode(), 0)
    assert err is None
    r = rows[0]
    assert (r.rating, r.note) == ((review.rating, review.note) if shown else ("", ""))
    assert r.foundseed == ((10, 11, 12, 0.053752) if change is CORREC else None)
    # The region's mask beside the seed box file (none written here).
    want = [] if accepted is None else [["a.nii", "l", "scans/a.nii/l.vroi"] + accepted + [""]]
    assert t.accepted == want
    assert results.acceptedtext(t) == "".join(
        "\t".join(f) + "\n" for f in [["scan", "side", "vroi", "x", "y", "z", "meas", "mask"]] + want)


def test_assemble_reads_applied_reviews(tmp_path):
    # Without reviews given, those of OUT/reviews.tsv (the Snakefile's way).
    out = str(tmp_path)
    put(out, "a.nii", "l", record())
    with open(os.path.join(out, "reviews.tsv"), "w") as f:
        f.write(review.text([rev()], applied=True))
    t = results.assemble(out, ["a.nii"], ["l"], {"a.nii": "S1"}, "1", "add= mask= sides=l")
    assert t.text.splitlines()[-1].split("\t")[19:24] == ["pass", "a note", "", "ann", "2026-12-12T14:00:00Z"]


@pytest.mark.parametrize("text,want", [
    ("add=1024 mask= sides=l,r", ("1024", "", ["l", "r"])),
    ("add= mask=-m.nii.gz sides=r", (None, "-m.nii.gz", ["r"])),
    ("add=-5 mask=a b sides=l", ("-5", "a b", ["l"])),
    ("add=x mask= sides=l", None),
    ("mask= sides=l", None),
    (None, None),
])
def test_parseoptions(text, want):
    assert results.parseoptions(text) == want
    if want:
        assert results.optionsline(*want) == text


def test_needsrun_and_stamps(tmp_path):
    out = str(tmp_path)
    put(out, "a.nii", "l", record())
    put(out, "a.nii", "r", record(side="r", status="failed", step="quorral", line="quorral: x",
                                  x="", y="", z="", meas=""))
    # Records of the run's stamp are its results, a failed side among
    # them; of another stamp, the scan did not finish.
    t = results.assemble(out, ["a.nii"], ["l", "r"], {"a.nii": "S1"}, "", "o", date="d", reviews={})
    assert (t.unfinished, t.failed) == ([], 1)
    t = results.assemble(out, ["a.nii"], ["l", "r"], {"a.nii": "S2"}, "", "o", date="d", reviews={})
    assert (t.unfinished, t.failed) == (["a.nii"], 2)
    assert not results.needsrun(out, "a.nii", ["l"], "S1")
    assert results.needsrun(out, "a.nii", ["l"], "S2")       # another stamp
    assert results.needsrun(out, "a.nii", ["l", "r"], "S1")  # a failed side
    assert results.needsrun(out, "b.nii", ["l"], "S1")       # none
    put(out, "c.nii", "l", record(scan="c.nii", region="", regionflags=""))
    assert results.needsrun(out, "c.nii", ["l"], "S1")       # an earlier release's, no region
    put(out, "c.nii", "l", record(scan="c.nii", region=None, regionflags=None))
    assert results.needsrun(out, "c.nii", ["l"], "S1")


H = results.HEADER
OLD = results.OLDHEADER
H17 = results.HEADER17
H22 = results.HEADER22
OKROW = "a.nii\tl\t1\t2\t3\t0.5\tok\t\t\tscans/a.nii/l.png\t4\t5\t6\t7\t8\t9"
FAILROW = "b.nii\tr\t\t\t\t\tfailed\tnii2im\tnii2im: bad\t\t\t\t\t\t\t"
# The review's columns: view, geometry, rating, note, corrected.
REV = "\tscans/a.nii/l-view.png\t0 132 264 396 64 1 2 1 2 2 3\tpass\ta note\t1 2 4 0.75"
# As tables of earlier releases wrote them: geometry ZOOM SKIP X0 X1 X2 WIDTH HEIGHT.
REV7 = "\tscans/a.nii/l-view.png\t2 1 0 132 264 396 64\tpass\ta note\t1 2 4 0.75"
NOREV = "\t\t\t\t\t"
# The columns after them: rater, time, stamp, add, voxel, window, full.
MORE29 = "\tann\t2026-12-12T14:00:00Z\tS1\t1024\t0.5 0.5 5\t1064 80\tscans/a.nii/l-full.png"
# Then the grown region (region, regionflags) and every rater's rating.
MORE = MORE29 + "\t5123 6.41\tleak crosses\tann=pass bo=pass"
NOMORE = "\t" * 10
H29 = "\t".join(results.EARLIER[0])

OWNHEAD = "# contract: 2\n# step: magic\n# search: nocand\t9999.99\n# search: reach\t3 3 6\n"

# (what, table text, None or the error's start, rows (scan, side, warnings,
# view, rating, note, the found seed of a corrected one))
PARSECASES = [
    ("new table", "# date: 2026-01-01T00:00:00Z\n%s\n%s\tw1%s%s\n%s\t%s%s\n"
     % (H, OKROW, REV, MORE, FAILROW, NOREV, NOMORE),
     None, [("a.nii", "l", "w1", "scans/a.nii/l-view.png", "pass", "a note", (1, 2, 4, 0.75)),
            ("b.nii", "r", "", "", "", "", None)]),
    ("29 columns", "# date: 2026-01-01T00:00:00Z\n%s\n%s\tw1%s%s\n%s\t%s%s\n"
     % (H29, OKROW, REV, MORE29, FAILROW, NOREV, "\t" * 7),
     None, [("a.nii", "l", "w1", "scans/a.nii/l-view.png", "pass", "a note", (1, 2, 4, 0.75)),
            ("b.nii", "r", "", "", "", "", None)]),
    ("a region without ML", "%s\n%s\tw1%s%s\n" % (H, OKROW, REV, MORE.replace(" 6.41", "")), None,
     [("a.nii", "l", "w1", "scans/a.nii/l-view.png", "pass", "a note", (1, 2, 4, 0.75))]),
    ("a bad region", "%s\n%s\tw1%s%s\n" % (H, OKROW, REV, MORE.replace(" 6.41", " 6.4")),
     "line 2: region is not VOXELS [ML]", None),
    ("a bad region flag", "%s\n%s\tw1%s%s\n" % (H, OKROW, REV, MORE.replace("crosses", "spills")),
     "line 2: regionflags are words of leak, crosses, small", None),
    ("flags without a region", "%s\n%s\t%s\t\t\t\t\t\t\t\t\tleak\t\n" % (H, FAILROW, NOREV),
     "line 2: regionflags are words", None),
    ("22 columns", "# date: 2026-01-01T00:00:00Z\n%s\n%s\tw1%s\n%s\t%s\n" % (H22, OKROW, REV, FAILROW, NOREV),
     None, [("a.nii", "l", "w1", "scans/a.nii/l-view.png", "pass", "a note", (1, 2, 4, 0.75)),
            ("b.nii", "r", "", "", "", "", None)]),
    ("17 columns", "# date: 2026-01-01T00:00:00Z\n%s\n%s\tw1\n%s\t\n" % (H17, OKROW, FAILROW),
     None, [("a.nii", "l", "w1", "", "", "", None), ("b.nii", "r", "", "", "", "", None)]),
    ("old 16 columns", "# date: 2026-01-01T00:00:00Z\n%s\n%s\n%s\n" % (OLD, OKROW, FAILROW),
     None, [("a.nii", "l", "", "", "", "", None), ("b.nii", "r", "", "", "", "", None)]),
    ("CRLF and a BOM", "\ufeff%s\r\n%s\tw%s%s\r\n" % (H, OKROW, NOREV, NOMORE), None,
     [("a.nii", "l", "w", "", "", "", None)]),
    ("old row in a new table", "%s\n%s\n" % (H, OKROW), "line 2: 16 fields, expecting 32", None),
    ("new row in an old table", "%s\n%s\tw\n" % (OLD, OKROW), "line 2: 17 fields, expecting 16", None),
    ("wrong header", "scan\tside\n", "line 1: wrong header, expecting the 32 columns scan side x y z meas "
     "status step line picture columns rows slices cx cy cz warnings view geometry rating note corrected rater "
     "time stamp add voxel window full region regionflags ratings (or the first 29, 22, 17 or 16 of them)", None),
    ("a disputed seed", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace("pass", "disputed")), None,
     [("a.nii", "l", "", "scans/a.nii/l-view.png", "disputed", "a note", (1, 2, 4, 0.75))]),
    ("bad rating", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace("pass", "good")),
     "line 2: rating must be pass, fail, unsure, disputed or empty, not 'good'", None),
    ("ten numbers", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace(" 3\t", "\t")),
     "line 2: geometry is not 7 or 11 whole numbers", None),
    ("six numbers", "%s\n%s\t%s\n" % (H22, OKROW, REV7.replace(" 64\t", "\t")),
     "line 2: geometry is not 7 or 11 whole numbers", None),
    ("twelve numbers", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace(" 3\t", " 3 1\t")),
     "line 2: geometry is not 7 or 11 whole numbers", None),
    ("a negative number", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace("\t0 132", "\t-1 132")),
     "line 2: geometry is not 7 or 11 whole numbers", None),
    ("a scale of 0", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace(" 2 3\t", " 0 3\t")),
     "line 2: geometry's scales must be at least 1", None),
    ("zoom 0", "%s\n%s\t%s\n" % (H22, OKROW, REV7.replace("\t2 1 ", "\t0 1 ")),
     "line 2: geometry's scales must be at least 1", None),
    ("bad corrected", "%s\n%s\t%s\n" % (H22, OKROW, REV.replace("0.75", "x")),
     "line 2: corrected is not x y z meas", None),
    ("failed and corrected", "%s\n%s\t\t\t\t\t\t1 2 3 0.5\n" % (H22, FAILROW),
     "line 2: a failed run has no corrected seed", None),
    ("empty", "", "no header line", None),
    ("comments only", "# version: 1\n", "no header line", None),
    ("a bad date", "# date: yesterday\n%s\n" % H, "line 1: date is not ISO 8601", None),
    ("a row twice", "%s\n%s\t\n%s\t\n" % (H17, OKROW, OKROW), "line 3: scan a.nii side l again", None),
    ("ok with a step", "%s\n%s\t\n" % (H17, OKROW.replace("ok\t\t", "ok\tquorral\t")),
     "line 2: a run that is ok has no failing step", None),
    ("failed with a seed", "%s\n%s\t\n" % (H17, FAILROW.replace("r\t\t", "r\t1\t")),
     "line 2: a failed run has no seed", None),
    ("unknown step", "%s\n%s\t\n" % (H17, FAILROW.replace("nii2im\t", "magic\t", 1)),
     "line 2: a failed run's step must be one of", None),
    ("a bad side", "%s\n%s\t\n" % (H17, OKROW.replace("\tl\t", "\tx\t")), "line 2: side must be l or r", None),
    # The head's contract is the one the rows are read by.
    ("the head's steps", "%s%s\n%s\t\n" % (OWNHEAD, H17, FAILROW.replace("nii2im\t", "magic\t", 1)), None,
     [("b.nii", "r", "", "", "", "", None)]),
    ("a step the head lacks", "%s%s\n%s\t\n" % (OWNHEAD, H17, FAILROW),
     "line 6: a failed run's step must be one of magic, not 'nii2im'", None),
    ("a bad line of the head's contract", "# date: 2026-01-01T00:00:00Z\n# step: a\tb\n%s\n" % H,
     "line 2: not a line of the step's contract: '# step: a\\tb'", None),
    ("a head's contract not whole", "# step: magic\n%s\n" % H,
     "line 1: the step's contract in the head is not whole", None),
    ("a later release's contract", "%s%s\n" % (OWNHEAD.replace(": 2", ": 3"), H17),
     "line 1: the table's contract 3, newer than the 2 this release reads: use a newer quorral", None),
    ("zero columns", "%s\n%s\t\n" % (H17, OKROW.replace("\t4\t5", "\t0\t5")), "line 2: columns must be at least 1",
     None),
]


# (what, geometry, the numbers read: X0 X1 X2 WIDTH HEIGHT XN XD YN YD ZN ZD)
GEOMETRYCASES = [
    ("today's", "0 132 264 396 64 1 2 1 2 2 3", (0, 132, 264, 396, 64, 1, 2, 1, 2, 2, 3)),
    ("an earlier release's, scaled up", "2 1 0 132 264 396 64", (0, 132, 264, 396, 64, 1, 2, 1, 2, 1, 2)),
    ("an earlier release's, scaled down", "1 2 0 1504 3008 3028 20", (0, 1504, 3008, 3028, 20, 2, 1, 2, 1, 2, 1)),
    ("none", "", None),
]


@pytest.mark.parametrize("what,geometry,want", GEOMETRYCASES, ids=[c[0] for c in GEOMETRYCASES])
def test_parse_geometry(what, geometry, want):
    rows, meta, e = results.parse(("%s\n%s\t%s\n" % (H22, OKROW, REV.replace("0 132 264 396 64 1 2 1 2 2 3",
                                                                               geometry))).encode(), 0)
    assert e is None
    assert rows[0].geometryvals == want


@pytest.mark.parametrize("what,text,err,want", PARSECASES, ids=[c[0] for c in PARSECASES])
def test_parse(what, text, err, want):
    rows, meta, e = results.parse(text.encode("utf-8"), 0)
    if err is None:
        assert e is None
        assert [(r.scan, r.side, r.warnings, r.view, r.rating, r.note, r.foundseed) for r in rows] == want
        if what == "new table":
            assert [getattr(rows[0], c) for c in results.COLUMNS[22:]] == MORE.split("\t")[1:]
        if what == "29 columns":
            assert [getattr(rows[0], c) for c in results.COLUMNS[22:]] == MORE29.split("\t")[1:] + [""] * 3
    else:
        assert e is not None and e.startswith(err), e


def test_parse_not_utf8():
    rows, meta, e = results.parse(("%s\n" % H).encode() + b"a\xe9\n", 0)
    assert e == "line 2: not UTF-8 text"


def test_parse_meta_defaults():
    rows, meta, e = results.parse(("%s\n" % OLD).encode(), 0)
    assert (meta["version"], meta["options"], meta["date"], meta["datefrom"]) == \
        (None, None, "1970-01-01T00:00:00Z", "the table's modification time")
    # No contract in its head: that of 1.2, whose figures are 1.1's too.
    c = meta["contract"]
    assert (c.version, c.nocand, c.reach, c.steps[-1], c.regionflags) == \
        (1, 9999.99, (3, 3, 6), "seedgrow", ("leak", "crosses", "small"))


def test_readfile_refuses_fifo(tmp_path):
    p = str(tmp_path / "t.tsv")
    os.mkfifo(p)
    data, mtime, err = results.readfile(p)
    assert data is None and err.endswith("not a regular file")
