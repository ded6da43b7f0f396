# A run's pieces: where OUT may lie, OUT's lock, the reviews a rerun keeps,
# and which kept corrections a rerun sets again.
import os
import re
import socket
import subprocess
import sys

import pytest

from quorral.cohort import review
from quorral.cohort import runs
from test_results import CORREC, FAILREC, put, record, rev

# (what, links to make (path, target), DIR, OUT, whether they overlap)
OVERLAPCASES = [
    ("OUT is DIR", [], "d", "d", True),
    ("DIR is OUT/scans", [], "o/scans", "o", True),
    ("DIR inside OUT/scans", [], "o/scans/a/b", "o", True),
    ("DIR beside OUT/scans, a longer name", [], "o/scans2", "o", False),
    ("OUT inside DIR (its listing skips OUT)", [], "d", "d/o", False),
    ("DIR a link to OUT", [("l", "o")], "l", "o", True),
    ("OUT/scans a link to DIR's parent", [("o/scans", "p")], "p/d", "o", True),
    ("OUT beside DIR", [], "d", "o", False),
]


@pytest.mark.parametrize("what,links,top,out,want", OVERLAPCASES, ids=[c[0] for c in OVERLAPCASES])
def test_overlaps(tmp_path, monkeypatch, what, links, top, out, want):
    monkeypatch.chdir(tmp_path)
    for path, target in links:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        os.makedirs(target, exist_ok=True)
        os.symlink(os.path.abspath(target), path)
    os.makedirs(top, exist_ok=True)
    assert runs.overlaps(os.path.abspath(top), os.path.abspath(out)) == want


HOLD = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)
fcntl.lockf(fd, fcntl.LOCK_EX)
os.ftruncate(fd, 0)
os.pwrite(fd, sys.argv[2].encode(), 0)
print("held", flush=True)
sys.stdin.read()
"""

# (what, the holder's note (None: no holder), a link for .lock, the line)
LOCKCASES = [
    ("free", None, False, None),
    ("held by a run that noted itself", "otherhost 4242\n", False, "OUT is in use by run 4242 on otherhost"),
    ("held without a note", "", False, "OUT is in use by another run"),
    ("a link planted as the lock", None, True, "can't open the lock %s: Too many levels of symbolic links"),
]


@pytest.mark.parametrize("what,note,link,line", LOCKCASES, ids=[c[0] for c in LOCKCASES])
def test_lockout(tmp_path, scanprog, what, note, link, line):
    out = str(tmp_path)
    path = os.path.join(out, runs.LOCKNAME)
    victim = os.path.join(out, "victim")
    with open(victim, "w") as f:
        f.write("keep\n")
    if link:
        os.symlink(victim, path)
    holder = None
    if note is not None:
        holder = subprocess.Popen([sys.executable, "-c", HOLD, path, note], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        assert holder.stdout.readline() == b"held\n"
    try:
        fd, err = runs.lockout(out, "OUT", scanprog)
        if line is None:
            assert err is None
            with open(path) as f:
                assert f.read() == "%s %d\n" % (socket.gethostname(), os.getpid())
            os.close(fd)
        else:
            assert fd is None and err == (line % path if "%s" in line else line)
            if note is not None:
                with open(path) as f:
                    assert f.read() == note  # the holder's note stays
        with open(victim) as f:
            assert f.read() == "keep\n"
    finally:
        if holder:
            holder.communicate()


def applied(scan, stamp, side="l"):
    r = rev(stamp=stamp)
    r.scan, r.side = scan, side
    return r


def final(r):
    r.final = True
    return r


# (what, OUT/reviews.tsv's text (None: none), the stamps now, the lines,
# the scans kept, the scans set aside (in OUT/reviews-set-aside.tsv),
# whether reviews.tsv is written anew)
SA = "reviews-set-aside.tsv"
KEPTCASES = [
    ("no reviews applied", None, {"a.nii": "S1"}, [], [], [], False),
    ("all still hold", review.text([applied("a.nii", "S1"), applied("a.nii", "S1", "r")], applied=True),
     {"a.nii": "S1"}, [], ["a.nii", "a.nii"], [], False),
    ("one scan changed, one gone",
     review.text([applied("a.nii", "S1"), applied("b.nii", "S1"), applied("c.nii", "S1")], applied=True),
     {"a.nii": "S1", "b.nii": "S2"}, ["2 scans changed since their reviews: the reviews are set aside in "
                                      "%s (b.nii, c.nii)" % SA], ["a.nii"], ["b.nii", "c.nii"], True),
    ("one changed scan, both sides",
     review.text([applied("a.nii", "S1"), applied("a.nii", "S1", "r")], applied=True),
     {"a.nii": "S2"}, ["a.nii changed since its review: the review is set aside in %s" % SA], [],
     ["a.nii", "a.nii"], True),
    ("four changed scans named by three",
     review.text([applied(s, "S1") for s in ("a", "b", "c", "d")], applied=True),
     {}, ["4 scans changed since their reviews: the reviews are set aside in %s (a, b, c, ...)" % SA], [],
     ["a", "b", "c", "d"], True),
    # The line names the files the reviews went to: final decisions go to
    # a file of their own.
    ("a changed scan's final decision and a rater's",
     review.text([applied("a.nii", "S1"), final(applied("a.nii", "S1"))], applied=True),
     {"a.nii": "S2"}, ["a.nii changed since its review: the review is set aside in %s and "
                       "reviews-set-aside-final.tsv" % SA], [], ["a.nii"], True),
    ("changed scans' final decisions alone",
     review.text([final(applied("a.nii", "S1")), final(applied("b.nii", "S1")), applied("c.nii", "S1")],
                 applied=True),
     {"c.nii": "S1"}, ["2 scans changed since their reviews: the reviews are set aside in "
                       "reviews-set-aside-final.tsv (a.nii, b.nii)"], ["c.nii"], [], True),
    ("unreadable", "scan\tside\n", {"a.nii": "S1"},
     ["%s: line 1: wrong header, expecting the 11 columns scan side rating note x y z rater time stamp final: "
      "kept as reviews-unreadable-*.tsv, its reviews not applied"], [], [], True),
]


def fakewriter(tmp_path):
    """The writer, as quorral-scan -w FILE does it (whole or not at all
    does not matter here)."""
    writer = str(tmp_path / "writer")
    with open(writer, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -w ] && cat >"$2"\n')
    os.chmod(writer, 0o755)
    return writer


@pytest.mark.parametrize("what,text,stamps,lines,kept,aside,rewritten", KEPTCASES,
                         ids=[c[0] for c in KEPTCASES])
def test_keptreviews(tmp_path, what, text, stamps, lines, kept, aside, rewritten):
    out = str(tmp_path / "out")
    os.mkdir(out)
    writer = fakewriter(tmp_path)
    path = review.appliedpath(out)
    if text is not None:
        with open(path, "w") as f:
            f.write(text)
    reviews, said, err = runs.keptreviews(writer, out, stamps)
    assert err is None
    unreadable = [n for n in os.listdir(out) if n.startswith("reviews-unreadable-")]
    want = [line % path if "%s" in line else line for line in lines]
    assert [re.sub(r"reviews-unreadable-[0-9TZ]+\.tsv", "reviews-unreadable-*.tsv", s) for s in said] == want
    assert sorted(r.scan for r in reviews.values()) == kept
    if text is None:
        assert not os.path.lexists(path)
    else:
        with open(path) as f:
            now = f.read()
        assert now == (review.text(reviews.values(), applied=True) if rewritten else text)
    # Nothing is lost: the reviews of changed scans are a review file of
    # their own, an unreadable file is kept whole.
    if aside:
        with open(os.path.join(out, SA), "rb") as f:
            rs, e = review.parse(f.read())
        assert e is None and sorted(r.scan for r in rs) == aside
    else:
        assert not os.path.lexists(os.path.join(out, SA))
    if "unreadable" in what:
        assert len(unreadable) == 1
        with open(os.path.join(out, unreadable[0])) as f:
            assert f.read() == text


def test_setaside_keeps_the_newer_and_never_a_bad_file():
    old = review.text([applied("a.nii", "S1"), applied("b.nii", "S1")]).encode()
    newer = applied("a.nii", "S2")
    newer.time, newer.note = "2027-01-01T00:00:00Z", "later"
    text, err = review.setaside(old, [newer])
    rs, e = review.parse(text.encode())
    assert err is None and e is None
    assert [(r.scan, r.note) for r in rs] == [("a.nii", "later"), ("b.nii", "a note")]
    text, err = review.setaside(b"not a review file\n", [newer])
    assert text is None and err.startswith("reviews-set-aside.tsv: line 1: ")


# (what, the result's changes (None: no result), the kept review, whether
# the result must be set to the review's seed)
FIXCASES = [
    ("no result", None, rev("pass", (20, 21, 22)), False),
    ("a failed result", FAILREC, rev("pass", (20, 21, 22)), False),
    ("a result of other files", dict(stamp="S0"), rev("pass", (20, 21, 22)), False),
    ("the found seed, corrected by the review", {}, rev("pass", (20, 21, 22)), True),
    ("already that correction", CORREC, rev("pass", (20, 21, 22)), False),
    ("corrected elsewhere", CORREC, rev("pass", (20, 21, 23)), True),
    ("the found seed, no correction", {}, rev("fail"), False),
    ("a correction the review took back", CORREC, rev("pass"), True),
]


@pytest.mark.parametrize("what,change,kept,want", FIXCASES, ids=[c[0] for c in FIXCASES])
def test_needsfix(tmp_path, what, change, kept, want):
    out = str(tmp_path)
    if change is not None:
        put(out, "a.nii", "l", record(**change))
    assert runs.needsfix(out, kept, "S1") == want


def ratedby(rater, rating="pass", xyz=None, final=False, earlier=False):
    r = rev(rating, xyz)
    r.rater, r.final, r.earlier = rater, final, earlier
    return r


# (what, the result's changes, the decisions applied, the seed it must be
# set to: a correction, "found" (found again) or None (stays)); the seed
# was found at 10 11 12, corrected to 20 21 22 in CORREC.
FIXESCASES = [
    ("one rater's correction", {}, [ratedby("ann", "", (20, 21, 22))], (20, 21, 22)),
    ("two raters' correction, alike", {}, [ratedby("ann", "", (20, 21, 22)), ratedby("bo", "", (20, 21, 22))],
     (20, 21, 22)),
    ("the second rater has not rated it: taken back", CORREC,
     [ratedby("ann", "", (20, 21, 22)), ratedby("bo", "pass")] + [], "found"),
    ("disputed: taken back", CORREC, [ratedby("ann", "", (20, 21, 22)), ratedby("bo", "fail")], "found"),
    ("disputed, found where it was", {}, [ratedby("ann", "", (20, 21, 22)), ratedby("bo", "fail")], None),
    ("an earlier release's correction stands", CORREC, [ratedby("ann", "", (20, 21, 22), earlier=True)], None),
    ("an earlier release's correction, set again", {}, [ratedby("ann", "", (20, 21, 22), earlier=True)],
     (20, 21, 22)),
    ("an earlier release's correction gives way to a rater's decision", CORREC,
     [ratedby("ann", "", (20, 21, 22), earlier=True), ratedby("bo", "pass")], "found"),
    ("settled by a final correction", CORREC,
     [ratedby("ann", "", (20, 21, 22)), ratedby("bo", "fail"), ratedby("cy", "pass", (5, 6, 7), True)], (5, 6, 7)),
]


@pytest.mark.parametrize("what,change,decisions,want", FIXESCASES, ids=[c[0] for c in FIXESCASES])
def test_fixes(tmp_path, what, change, decisions, want):
    out = str(tmp_path)
    put(out, "a.nii", "l", record(**change))
    reviews = {review.key(d): d for d in decisions}
    if "not rated" in what:
        # bo rated another seed only.
        b = ratedby("bo")
        b.side = "r"
        reviews = {review.key(d): d for d in decisions if d.rater == "ann"}
        reviews[review.key(b)] = b
    got = runs.fixes(out, reviews, {"a.nii": "S1"}, [("a.nii", "l")])
    assert [(r.x, r.y, r.z) if r.corrected() else "found" for r in got] == ([] if want is None else [want])


def test_setaside_keeps_final_decisions_apart(tmp_path):
    out = str(tmp_path / "out")
    os.mkdir(out)
    writer = fakewriter(tmp_path)
    ds = [ratedby("ann"), ratedby("bo", "fail"), ratedby("cy", "unsure", None, True)]
    with open(review.appliedpath(out), "w") as f:
        f.write(review.text(ds, applied=True))
    reviews, said, err = runs.keptreviews(writer, out, {"a.nii": "S2"})
    assert err is None and reviews == {}
    with open(os.path.join(out, review.SETASIDE)) as f:
        assert [l.split("\t")[7] for l in f.read().splitlines()] == ["rater", "ann", "bo"]
    with open(os.path.join(out, review.SETASIDEFINAL)) as f:
        assert [l.split("\t")[2] for l in f.read().splitlines()] == ["rating", "unsure"]
