# Review files: the report's review.tsv checked whole (alone and against a
# results table), written, and the reviews applied to OUT.
import os

import pytest

from quorral.cohort import results
from quorral.cohort import review

H = review.HEADER
T = "2026-12-12T14:00:00Z"
# A results table of two scans: a.nii 64 x 48 x 20 (both sides ok), and
# b.nii whose left side failed and whose import failed on the right.
TABLE = (results.HEADER17 + "\n"
         "a.nii\tl\t40\t24\t10\t0.5\tok\t\t\tscans/a.nii/l.png\t64\t48\t20\t32\t24\t10\t\n"
         "a.nii\tr\t24\t24\t10\t0.6\tok\t\t\tscans/a.nii/r.png\t64\t48\t20\t32\t24\t10\t\n"
         "b.nii\tl\t\t\t\t\tfailed\tquorral\tquorral: empty ROI\t\t64\t48\t20\t\t\t\t\n"
         "b.nii\tr\t\t\t\t\tfailed\tnii2im\tnii2im: can't read\t\t\t\t\t\t\t\t\n")


def table():
    rows, meta, err = results.parse(TABLE.encode(), 0)
    assert err is None
    return {(r.scan, r.side): r for r in rows}


def row(scan="a.nii", side="l", rating="pass", note="", x="", y="", z="", rater="ann", time=T):
    return "\t".join([scan, side, rating, note, x, y, z, rater, time])


# (what, the file's text, the first bad row's line or None; good files give
# (scan, side, rating, x y z))
CASES = [
    ("every rating, a note, a correction, fractions of seconds, CR LF",
     "\ufeff%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n" % (
         H, row(), row(side="r", rating="fail", note="box off", x="0", y="47", z="20"),
         row("b.nii", "l", "unsure", time="2026-12-12T14:00:00.123Z"), row("b.nii", "r", "")),
     None, [("a.nii", "l", "pass", None), ("a.nii", "r", "fail", (0, 47, 20)),
            ("b.nii", "l", "unsure", None), ("b.nii", "r", "", None)]),
    ("a header only", H + "\n", None, []),
    ("empty", "", "no header line (the file is empty)", None),
    ("wrong header", "scan\tside\trating\n", "line 1: wrong header, expecting the 9 columns "
     "scan side rating note x y z rater time", None),
    ("the table's header", results.HEADER + "\n", "line 1: wrong header", None),
    ("too few fields", "%s\n%s\n%s\n" % (H, row(), row(side="r")[:-len(T) - 1]),
     "line 3: 8 fields, expecting 9 separated by tabs", None),
    ("a bad rating", "%s\n%s\n" % (H, row(rating="Pass")),
     "line 2: rating must be pass, fail, unsure or empty, not 'Pass'", None),
    ("a bad side", "%s\n%s\n" % (H, row(side="left")), "line 2: side must be l or r, not 'left'", None),
    ("no scan", "%s\n%s\n" % (H, row(scan="")), "line 2: empty scan name", None),
    ("only x and y", "%s\n%s\n" % (H, row(x="1", y="2")),
     "line 2: a corrected seed needs all of x, y and z (or none)", None),
    ("a fraction", "%s\n%s\n" % (H, row(x="1", y="2.5", z="3")), "line 2: y is not a whole number: '2.5'", None),
    ("a word", "%s\n%s\n" % (H, row(x="one", y="2", z="3")), "line 2: x is not a whole number: 'one'", None),
    ("no time", "%s\n%s\n" % (H, row(time="")), "line 2: time must be a UTC time", None),
    ("a local time", "%s\n%s\n" % (H, row(time="2026-12-12T14:00:00+01:00")), "line 2: time must be", None),
    ("no such day", "%s\n%s\n" % (H, row(time="2026-02-30T14:00:00Z")),
     "line 2: time names no real date and time: '2026-02-30T14:00:00Z'", None),
    ("no such month", "%s\n%s\n" % (H, row(time="2026-13-45T14:00:00Z")),
     "line 2: time names no real date and time: '2026-13-45T14:00:00Z'", None),
    ("no leap day in 2100", "%s\n%s\n" % (H, row(time="2100-02-29T14:00:00Z")), "line 2: time names no real", None),
    ("a leap second", "%s\n%s\n" % (H, row(time="2026-12-31T23:59:60Z")), "line 2: time names no real", None),
    ("ten digits of a second", "%s\n%s\n" % (H, row(time="2026-12-12T14:00:00.1234567890Z")),
     "line 2: time must be a UTC time such as 2026-12-12T14:00:00Z, not '2026-12-12T14:00:00.1234567890Z'", None),
    ("leap days and nine digits", "%s\n%s\n%s\n" % (H, row(time="2024-02-29T23:59:59.123456789Z"),
                                                   row(side="r", time="2000-02-29T00:00:00Z")),
     None, [("a.nii", "l", "pass", None), ("a.nii", "r", "pass", None)]),
    ("a control character shown as such", "%s\n%s\n" % (H, row(rating="pa\x1bss")),
     "line 2: rating must be pass, fail, unsure or empty, not 'pa\\x1bss'", None),
    ("two CRs: one goes, one stays", "%s\r\r\n" % H, "line 1: wrong header", None),
    ("a seed twice by one rater", "%s\n%s\n%s\n%s\n" % (H, row(), row(side="r"), row(rating="fail")),
     "line 4: scan a.nii side l rater 'ann' again (first on line 2)", None),
    ("a seed twice by the empty rater", "%s\n%s\n%s\n" % (H, row(rater=""), row(rating="fail", rater="")),
     "line 3: scan a.nii side l again (first on line 2)", None),
    ("a seed by two raters and the empty one", "%s\n%s\n%s\n%s\n" % (
        H, row(), row(rating="fail", rater="bo"), row(rating="unsure", rater="")),
     None, [("a.nii", "l", "pass", None), ("a.nii", "l", "fail", None), ("a.nii", "l", "unsure", None)]),
    ("the first bad row is named", "%s\n%s\n%s\n%s\n" % (H, row(), row(rating="good"), row(side="x")),
     "line 3: rating must be", None),
    ("not UTF-8: a Latin-1 note", H + "\n" + row(note="caf\udce9") + "\n", "line 2: not UTF-8 text", None),
    ("not UTF-8: a surrogate", H + "\n" + row() + "\n" + row(side="r", note="\udced\udca0\udc80") + "\n",
     "line 3: not UTF-8 text", None),
]


@pytest.mark.parametrize("what,text,err,want", CASES, ids=[c[0] for c in CASES])
def test_parse(what, text, err, want):
    data = text.encode("utf-8", "surrogateescape")
    rs, e = review.parse(data)
    if err is None:
        assert e is None
        assert [(r.scan, r.side, r.rating, (r.x, r.y, r.z) if r.corrected() else None) for r in rs] == want
        # Checked against the table too, the same.
        rs2, e2 = review.parse(data, table())
        assert e2 is None and len(rs2) == len(rs)
    else:
        assert rs is None and e.startswith(err), e


# (what, a row, the line against the table (None: good))
TABLECASES = [
    ("a corner of the image", row(x="63", y="47", z="20"), None),
    ("the other corner", row(x="0", y="0", z="1"), None),
    ("a rating of a failed side", row("b.nii", "r", "fail"), None),
    ("a column too far", row(x="64", y="0", z="1"), "line 2: 64 0 1 lies outside a.nii (64 x 48 x 20)"),
    ("a row too far", row(x="0", y="48", z="1"), "line 2: 0 48 1 lies outside a.nii (64 x 48 x 20)"),
    ("slice 0", row(x="0", y="0", z="0"), "line 2: 0 0 0 lies outside a.nii (64 x 48 x 20)"),
    ("a slice too far", row(x="0", y="0", z="21"), "line 2: 0 0 21 lies outside"),
    ("below 0", row(x="-1", y="0", z="1"), "line 2: -1 0 1 lies outside"),
    ("a scan not in the table", row("c.nii"), "line 2: scan c.nii side l is not in the table"),
    ("a side not in the table", row("a.nii", "r", x="1", y="1", z="1").replace("a.nii\tr", "z.nii\tr"),
     "line 2: scan z.nii side r is not in the table"),
    ("a failed side corrected", row("b.nii", "l", x="1", y="1", z="1"),
     "line 2: scan b.nii side l has no seed to correct (its run failed)"),
]


@pytest.mark.parametrize("what,line,err", TABLECASES, ids=[c[0] for c in TABLECASES])
def test_parse_against_table(what, line, err):
    rs, e = review.parse(("%s\n%s\n" % (H, line)).encode(), table())
    assert e == err if err is None else e.startswith(err), e
    # The file alone is good: only the table makes it bad.
    assert review.parse(("%s\n%s\n" % (H, line)).encode())[1] is None


def test_text_round_trip(tmp_path):
    text = "%s\n%s\n%s\n" % (H, row(side="r", note="off by one", x="3", y="4", z="5"),
                             row(note="ça va", rater="Zoë"))
    rs, err = review.parse(text.encode())
    assert err is None
    # Rows sorted by scan, side and rater; what was read is written as it was.
    assert review.text(rs) == "%s\n%s\n%s\n" % (H, row(note="ça va", rater="Zoë"),
                                                row(side="r", note="off by one", x="3", y="4", z="5"))
    # A note that came in another way loses its tabs and line ends.
    rs[0].note = "a\tb\nc"  # a.nii r, the first in the file
    assert review.text(rs[:1]).splitlines()[1].split("\t")[3] == "a b c"
    # Applied: a stamp each, read back from OUT.
    for r in rs:
        r.stamp = "S1"
    out = str(tmp_path)
    with open(os.path.join(out, review.APPLIED), "w", encoding="utf-8") as f:
        f.write(review.text(rs, applied=True))
    got, err = review.readapplied(out)
    assert err is None
    al, ar = ("a.nii", "l", False, "Zoë"), ("a.nii", "r", False, "ann")
    assert sorted(got) == [al, ar]
    assert (got[ar].x, got[ar].note, got[al].note, got[al].stamp) == (3, "a b c", "ça va", "S1")
    # A final decision beside a rater's, each kept.
    fin = review_of(row(rating="fail", rater="Zoë"))
    fin.final = True
    text = review.text(list(got.values()) + [fin], applied=True)
    assert text.splitlines()[1:] == [row(note="ça va", rater="Zoë") + "\tS1\t", row(rating="fail", rater="Zoë") +
                                     "\tS1\tyes", row(side="r", note="a b c", x="3", y="4", z="5") + "\tS1\t"]
    with open(os.path.join(out, review.APPLIED), "w", encoding="utf-8") as f:
        f.write(text)
    got, err = review.readapplied(out)
    assert err is None and sorted(got) == [al, ("a.nii", "l", 2, ""), ar]
    # As an earlier release wrote it, without final: a row a seed, each
    # the seed's decision of that release, whoever rated it; written
    # back marked so, between the raters' and the final one.
    with open(os.path.join(out, review.APPLIED), "w", encoding="utf-8") as f:
        f.write(review.APPLIEDHEADER.rsplit("\t", 1)[0] + "\n" + row() + "\tS1\n" + row(side="r", rater="bo") +
                "\tS1\n")
    got, err = review.readapplied(out)
    old = [("a.nii", "l", 1, ""), ("a.nii", "r", 1, "")]
    assert err is None and list(got) == old and [got[k].rater for k in old] == ["ann", "bo"]
    assert review.raters(got.values()) == []
    text = review.text(list(got.values()) + [fin, review_of(row(rater="cy"))], applied=True)
    assert text.splitlines()[1:] == [row(rater="cy") + "\tS1\t", row() + "\tS1\tearlier",
                                     row(rating="fail", rater="Zoë") + "\tS1\tyes", row(side="r", rater="bo") +
                                     "\tS1\tearlier"]
    with open(os.path.join(out, review.APPLIED), "w", encoding="utf-8") as f:
        f.write(text)
    got, err = review.readapplied(out)
    assert err is None and sorted(got) == [("a.nii", "l", 0, "cy")] + old[:1] + [("a.nii", "l", 2, "")] + old[1:]
    assert review.raters(got.values()) == ["cy"]


@pytest.mark.parametrize("what,make,err", [
    ("none applied", lambda p: None, None),
    ("a FIFO", os.mkfifo, "not a regular file"),
    ("the page's file, no stamps", lambda p: open(p, "w").write(H + "\n"), "line 1: wrong header"),
    ("a stamp missing", lambda p: open(p, "w").write(review.APPLIEDHEADER + "\n" + row() + "\t\t\n"),
     "line 2: no stamp"),
    ("final neither yes, earlier nor empty",
     lambda p: open(p, "w").write(review.APPLIEDHEADER + "\n" + row() + "\tS1\tno\n"),
     "line 2: final must be yes, earlier or empty, not 'no'"),
    ("a seed's earlier decision twice", lambda p: open(p, "w").write(
        review.APPLIEDHEADER + "\n" + row() + "\tS1\tearlier\n" + row(rater="bo") + "\tS1\tearlier\n"),
     "line 3: scan a.nii side l again (first on line 2)"),
    ("an earlier release's file naming a seed twice", lambda p: open(p, "w").write(
        review.APPLIEDHEADER.rsplit("\t", 1)[0] + "\n" + row() + "\tS1\n" + row(rater="bo") + "\tS1\n"),
     "line 3: scan a.nii side l again (first on line 2)"),
    ("a seed final twice", lambda p: open(p, "w").write(review.APPLIEDHEADER + "\n" + row() + "\tS1\tyes\n" +
                                                       row(rater="bo") + "\tS1\tyes\n"),
     "line 3: scan a.nii side l again (first on line 2)"),
])
def test_readapplied_faults(tmp_path, what, make, err):
    make(os.path.join(str(tmp_path), review.APPLIED))
    got, e = review.readapplied(str(tmp_path))
    assert got == {}
    assert (e is None) if err is None else (err in e), e


def review_of(line, stamp="S1"):
    rs, err = review.parse(("%s\n%s\n" % (H, line)).encode())
    assert err is None, err
    rs[0].stamp = stamp
    return rs[0]


# (what, the time applied before (None: nothing), its rater ("earlier":
# the seed's decision of an earlier release, by ann), the file's time,
# taken): a rater's newer decision stands over that rater's alone, and
# over the seed's decision of an earlier release, as it did then.
NEWER = [
    ("newer than an earlier release's", "2026-12-12T13:59:59Z", "earlier", T, True),
    ("older than an earlier release's", "2026-12-12T14:00:01Z", "earlier", T, False),
    ("equal to an earlier release's: the later apply", T, "earlier", T, True),
    ("nothing applied before", None, "ann", T, True),
    ("newer", "2026-12-12T13:59:59Z", "ann", T, True),
    ("older", "2026-12-12T14:00:01Z", "ann", T, False),
    ("older than another rater's", "2026-12-12T14:00:01Z", "bo", T, True),
    ("older than the empty rater's", "2026-12-12T14:00:01Z", "", T, True),
    ("equal: the later apply", T, "ann", T, True),
    ("equal, written otherwise", "2026-12-12T14:00:00.500Z", "ann", "2026-12-12T14:00:00.5Z", True),
    ("a fraction later", "2026-12-12T14:00:00Z", "ann", "2026-12-12T14:00:00.000000001Z", True),
    ("a fraction earlier", "2026-12-12T14:00:00.1Z", "ann", "2026-12-12T14:00:00.09Z", False),
]


@pytest.mark.parametrize("what,before,rater,now,taken", NEWER, ids=[c[0] for c in NEWER])
def test_newer_review_stands(what, before, rater, now, taken):
    was = None if before is None else review_of(row(rating="fail", time=before, rater=rater.replace("earlier", "ann")))
    if was is not None:
        was.earlier = rater == "earlier"
    kept = {} if was is None else {review.key(was): was}
    new = review_of(row(time=now))
    got, older = review.newer([new], kept)
    assert (got == [new], older) == (taken, 0 if taken else 1)
    # A final decision is newer or older than the final one alone.
    new.final = True
    assert review.newer([new], kept) == ([new], 0)


def test_log_keeps_every_review_applied_and_what_it_replaced(tmp_path):
    out = str(tmp_path)
    assert review.readlog(out) == ("", None)
    first = review_of(row(rating="pass", rater="ann"))
    moved = review_of(row(side="r", rating="", note="box off", x="1", y="2", z="3", rater="bo",
                          time="2026-12-12T15:00:00.25Z"))
    text = review.logtext("", "2026-12-13T08:00:00Z", "dir/review.tsv", [(first, None), (moved, None)])
    again = review_of(row(rating="fail", note="no", rater="ann", time="2026-12-12T16:00:00Z"))
    text = review.logtext(text, "2026-12-13T09:00:00Z", "second\ttab.tsv", [(again, first)])
    lines = [l.split("\t") for l in text.splitlines()]
    assert lines[0] == list(review.LOGCOLUMNS)
    assert lines[1:] == [
        ["2026-12-13T08:00:00Z", "dir/review.tsv", "a.nii", "l", "S1", "pass", "", "", "", "", "ann", T] + [""] * 7,
        ["2026-12-13T08:00:00Z", "dir/review.tsv", "a.nii", "r", "S1", "", "box off", "1", "2", "3", "bo",
         "2026-12-12T15:00:00.25Z"] + [""] * 7,
        ["2026-12-13T09:00:00Z", "second tab.tsv", "a.nii", "l", "S1", "fail", "no", "", "", "", "ann",
         "2026-12-12T16:00:00Z", "pass", "", "", "", "", "ann", T],
    ]
    with open(os.path.join(out, review.LOG), "w", encoding="utf-8") as f:
        f.write(text)
    assert review.readlog(out) == (text, None)
    # Applying the same review again changes nothing and adds no row.
    assert review.same(review_of(row(rating="pass", rater="ann")), first)
    assert not review.same(review_of(row(rating="pass", rater="ann"), stamp="S2"), first)


@pytest.mark.parametrize("what,make,err", [
    ("another file", lambda p: open(p, "w").write("scan\tside\n"), "line 1: not a log of reviews"),
    ("a FIFO", os.mkfifo, "not a regular file"),
])
def test_a_log_that_is_not_one_is_never_replaced(tmp_path, what, make, err):
    make(os.path.join(str(tmp_path), review.LOG))
    text, e = review.readlog(str(tmp_path))
    assert text is None and err in e


def dec(rating="pass", rater="ann", xyz=None, time=T, final=False, note="", earlier=False):
    x, y, z = (str(v) for v in xyz) if xyz else ("", "", "")
    d = review_of(row(rating=rating, rater=rater, x=x, y=y, z=z, time=time, note=note))
    d.final, d.earlier = final, earlier
    return d


LATER = "2026-12-12T15:00:00Z"
# (what, the seed's decisions, the raters who reviewed, the standing's
# rating, the index of the standing decision or None); the seed was found
# at 40 24 10.
STANDING = [
    ("no decision", [], ["ann"], "", None),
    ("one rater", [dec()], ["ann"], "pass", 0),
    ("one rater, a note and no rating", [dec("", note="n")], ["ann"], "", 0),
    ("the empty rater is one", [dec(rater="")], [""], "pass", 0),
    ("another rater has not rated it", [dec()], ["ann", "bo"], "", None),
    ("two alike: the newer stands", [dec(time=LATER, note="late"), dec(rater="bo")], ["ann", "bo"], "pass", 0),
    ("two alike at one time: by rater", [dec(rater="bo"), dec()], ["ann", "bo"], "pass", 0),
    ("ratings differ", [dec(), dec("fail", "bo")], ["ann", "bo"], "disputed", None),
    ("a rating against none", [dec(), dec("", "bo")], ["ann", "bo"], "disputed", None),
    ("one moves the seed", [dec(), dec(rater="bo", xyz=(1, 2, 3))], ["ann", "bo"], "disputed", None),
    ("both move it alike", [dec("", xyz=(1, 2, 3)), dec("", "bo", (1, 2, 3), LATER)], ["ann", "bo"], "", 1),
    ("a move to where it was found agrees", [dec(), dec(rater="bo", xyz=(40, 24, 10))], ["ann", "bo"], "pass", 1),
    ("a final decision settles a dispute", [dec(), dec("fail", "bo"), dec("unsure", "cy", final=True)],
     ["ann", "bo"], "unsure", 2),
    ("a final decision before anyone rated", [dec("fail", "cy", final=True)], ["ann", "bo"], "fail", 0),
    # A decision of an earlier release stands while no rater decided on
    # the seed; its rater is none of the raters.
    ("an earlier release's alone", [dec(rater="old", xyz=(1, 2, 3), earlier=True)], ["ann", "bo"], "pass", 0),
    ("an earlier release's, no raters", [dec("", "", earlier=True, note="n")], [], "", 0),
    ("a rater decided: an earlier release's gives way", [dec(earlier=True), dec("fail", "bo")], ["bo"], "fail", 1),
    ("a rater decided, another has not", [dec(earlier=True), dec(rater="bo")], ["ann", "bo"], "", None),
    ("an earlier release's is no rater's rating", [dec(rater="bo", earlier=True), dec("fail")], ["ann", "bo"], "",
     None),
    ("a final decision over an earlier release's", [dec(earlier=True), dec("fail", "cy", final=True)], [], "fail", 1),
]


@pytest.mark.parametrize("what,decisions,raters,rating,standing", STANDING, ids=[c[0] for c in STANDING])
def test_standing(what, decisions, raters, rating, standing):
    for ds in (decisions, decisions[::-1]):
        got = review.standing(ds, raters, (40, 24, 10))
        assert got == (rating, None if standing is None else decisions[standing])


def test_ratings_column():
    # Neither a final decision nor an earlier release's is a rater's; a
    # name's blanks (a tab becomes one), "=" and "%" are escaped, so that
    # names that once read two ways ("a= b=pass") read back as they were.
    ds = [dec("fail", "bo"), dec("", "cy"), dec(), dec(rater="zed", final=True), dec(rater="old", earlier=True),
          dec("", "a"), dec(rater="a= b"), dec("unsure", "50%=x"), dec("fail", "")]
    ds[2].rater = "an\tn"
    text = review.ratingstext(ds)
    assert text == "=fail 50%25%3Dx=unsure a= a%3D%20b=pass an%20n=pass bo=fail cy="
    assert review.readratings(text) == [("", "fail"), ("50%=x", "unsure"), ("a", ""), ("a= b", "pass"),
                                        ("an n", "pass"), ("bo", "fail"), ("cy", "")]
    assert results.readratings(text) == review.readratings(text)
    assert review.readratings("") == [] and review.ratingstext([]) == ""


def test_agreement():
    # ann and bo over 10 seeds rated by both:
    #   (pass, pass) 5, (pass, fail) 1, (fail, fail) 2, (fail, unsure) 1, (unsure, unsure) 1
    # ann: pass 6, fail 3, unsure 1; bo: pass 5, fail 3, unsure 2.
    # po = (5 + 2 + 1) / 10 = 0.8
    # pe = (6 * 5 + 3 * 3 + 1 * 2) / 100 = 0.41
    # kappa = (0.8 - 0.41) / (1 - 0.41) = 0.39 / 0.59 = 0.66101... -> 0.661
    pairs = [("pass", "pass")] * 5 + [("pass", "fail"), ("fail", "fail"), ("fail", "fail"),
                                       ("fail", "unsure"), ("unsure", "unsure")]
    seeds = [{"ann": a, "bo": b} for a, b in pairs]
    # Not rated by both (bo gave no rating, or none at all), not counted;
    # cy rated only alike, with ann on one seed: no chance to differ, no kappa.
    seeds += [{"ann": "pass", "bo": ""}, {"ann": "fail"}, {"ann": "pass", "cy": "pass"}]
    rows = review.agreement(seeds, ["ann", "bo", "cy", "dee"])
    assert review.agreementtext(rows) == (
        "rater1\trater2\tseeds\tagree\tkappa\n"
        "ann\tbo\t10\t8\t0.661\n"
        "ann\tcy\t1\t1\t\n"
        "ann\tdee\t0\t0\t\n"
        "bo\tcy\t0\t0\t\n"
        "bo\tdee\t0\t0\t\n"
        "cy\tdee\t0\t0\t\n")
    # Perfect disagreement of two ratings each used half the time: -1.
    assert review.agreement([{"a": "pass", "b": "fail"}, {"a": "fail", "b": "pass"}], ["a", "b"]) == \
        [["a", "b", "2", "0", "-1.000"]]
    assert review.agreement([], ["a"]) == []


@pytest.mark.parametrize("num,den,want", [
    (1, 2000, "0.001"), (-1, 2000, "-0.001"), (-1, 4000, "0.000"), (0, 1, "0.000"), (2, 3, "0.667"),
    (1, 1, "1.000"), (-999, 1000, "-0.999")])
def test_kappa_rounding(num, den, want):
    import fractions
    assert review.kappatext(fractions.Fraction(num, den)) == want
