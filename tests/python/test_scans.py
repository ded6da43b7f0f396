# The listing of a cohort folder and the stamps of its scans.
import os

import pytest

from quorral.cohort import scans

DICM = b"\0" * 128 + b"DICM" + b"\0" * 60


def build(top, spec):
    """spec: lines "kind path [target]": f (a file; with text), d (folder),
    l (link to target), p (FIFO), m (a DICOM-marked file)."""
    os.makedirs(top, exist_ok=True)
    for item in spec:
        kind, path = item[0], os.path.join(top, item[1])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "f":
            with open(path, "wb") as f:
                f.write(item[2] if len(item) > 2 else b"x")
        elif kind == "d":
            os.makedirs(path, exist_ok=True)
        elif kind == "l":
            os.symlink(item[2], path)
        elif kind == "p":
            os.mkfifo(path)
        elif kind == "m":
            with open(path, "wb") as f:
                f.write(DICM)


TEXT33 = [("f", "series/a%02d.txt" % i, b"notes\n") for i in range(33)]

# (what, tree, mask suffix, expected scans (scan, kind, mask), expected lines)
CASES = [
    ("a link loop is named once, its scan listed once",
     [("f", "L/a/s.nii.gz"), ("l", "L/a/up", "..")], "",
     [("L/a/s.nii.gz", "nifti", "")],
     ["skipped L/a/up: a link loop back to L"]),
    ("a link to the top folder",
     [("f", "s.nii"), ("l", "sub/top", "..")], "",
     [("s.nii", "nifti", "")],
     ["skipped sub/top: a link loop back to the top folder"]),
    ("a second way into one folder is listed once",
     [("f", "a/s.nii"), ("l", "b", "a")], "",
     [("a/s.nii", "nifti", "")],
     ["skipped b: the same folder as a, listed once"]),
    ("suffixes in any case; an image pair needs lower-case names",
     [("f", "UPPER.NII.GZ"), ("f", "Mixed.Nii"), ("f", "P.HD"), ("f", "P.IM")], "",
     [("Mixed.Nii", "nifti", ""), ("UPPER.NII.GZ", "nifti", "")],
     ["skipped P.HD: an image pair's names end in .hd and .im, in lower case",
      "skipped P.IM: an image pair's names end in .hd and .im, in lower case"]),
    ("half pairs",
     [("f", "x.hd"), ("f", "y.im"), ("f", "z.hd"), ("f", "z.im")], "",
     [("z.hd", "pair", "")],
     ["skipped x.hd: no x.im beside it", "skipped y.im: no y.hd beside it"]),
    ("empty folders and folders of notes",
     [("d", "empty"), ("f", "notes/readme.txt"), ("f", "notes/b.txt"), ("f", "s.nii")], "",
     [("s.nii", "nifti", "")],
     ["skipped empty/: an empty folder",
      "skipped notes/: no scan and no DICOM file among its 2 files"]),
    ("a DICOM file after 33 text files makes the folder a series",
     TEXT33 + [("m", "series/zz-image")], "",
     [("series", "dicom", "")], []),
    ("a file named .DCM makes a series; the series is not searched further",
     [("f", "d1/IMG.DCM", b"no mark"), ("f", "d1/inner.nii"), ("f", "d1/sub/s.nii")], "",
     [("d1", "dicom", "")], []),
    ("a FIFO is not read for the mark and blocks nothing",
     [("p", "d2/pipe"), ("m", "d2/slice"), ("p", "q/pipe")], "",
     [("d2", "dicom", "")],
     ["skipped q/: no scan and no DICOM file among its 1 file"]),
    ("a FIFO with a scan's name is taken (the step says what it is)",
     [("p", "f.nii")], "",
     [("f.nii", "nifti", "")], []),
    ("unknown suffixes beside scans, grouped by suffix",
     [("f", "s.nii"), ("f", "a.json"), ("f", "b.json"), ("f", "c.json"), ("f", "d.json"),
      ("f", "README")], "",
     [("s.nii", "nifti", "")],
     ["skipped README: not a scan (no suffix)",
      "skipped 4 files with unknown suffix .json, not scans: a.json, b.json, c.json, ..."]),
    ("hidden names are not candidates",
     [("f", ".hidden.nii"), ("f", ".d/s.nii"), ("f", "s.nii")], "",
     [("s.nii", "nifti", "")], []),
    ("names the table can't hold",
     [("f", "tab\there.nii"), ("f", b"latin\xe9.nii".decode("utf-8", "surrogateescape")),
      ("f", "ok.nii")], "",
     [("ok.nii", "nifti", "")],
     ["skipped 'latin\\udce9.nii': tabs, line ends and names that are not UTF-8 can't stand in the table",
      "skipped 'tab\\there.nii': tabs, line ends and names that are not UTF-8 can't stand in the table"]),
    ("a link to nothing",
     [("l", "gone.txt", "nowhere"), ("f", "s.nii")], "",
     [("s.nii", "nifti", "")],
     ["skipped gone.txt: a link to nothing"]),
    ("NIfTI masks are left out and named for each scan",
     [("f", "a.nii.gz"), ("f", "a-m.nii.gz"), ("f", "b.nii"), ("m", "ser/x")], "-m.nii.gz",
     [("a.nii.gz", "nifti", "a-m.nii.gz"), ("b.nii", "nifti", "b-m.nii.gz"),
      ("ser", "dicom", "ser-m.nii.gz")], []),
    ("pair masks are left out, both files",
     [("f", "p.hd"), ("f", "p.im"), ("f", "p-m.hd"), ("f", "p-m.im")], "-m",
     [("p.hd", "pair", "p-m")], []),
]


@pytest.mark.parametrize("what,tree,mask,want,lines", CASES, ids=[c[0] for c in CASES])
def test_listing(tmp_path, what, tree, mask, want, lines):
    top = str(tmp_path / "top")
    build(top, tree)
    found, notes = scans.findscans(top, mask)
    assert found == want
    assert sorted(notes) == sorted(lines)


def test_output_folder_is_skipped(tmp_path):
    top = str(tmp_path)
    build(top, [("f", "s.nii"), ("f", "out/scans/s.nii/l.png"), ("f", "out/t.nii")])
    found, notes = scans.findscans(top, "", skip=[os.path.join(top, "out")])
    assert (found, notes) == ([("s.nii", "nifti", "")], [])


def test_list_file(tmp_path):
    top = str(tmp_path)
    build(top, [("f", "a.nii"), ("f", "p.hd"), ("f", "p.im")])
    entries, notes = scans.listing(top, "", scans.stampoptions(None, ""))
    text = scans.listtext(entries)
    assert [l.split("\t")[:3] for l in text.splitlines()] == [["a.nii", "nifti", ""], ["p.hd", "pair", ""]]
    assert all(len(l.split("\t")[3]) == 16 for l in text.splitlines())


# (what, the change, the scans whose stamps change)
STAMPCASES = [
    ("nothing", lambda t: None, set()),
    ("the scan's time", lambda t: os.utime(t + "/a.nii", ns=(1, 2)), {"a.nii"}),
    ("the scan's size", lambda t: open(t + "/a.nii", "ab").write(b"more"), {"a.nii"}),
    ("an image pair's data file", lambda t: os.utime(t + "/p.im", ns=(1, 2)), {"p.hd"}),
    ("a file inside a DICOM folder", lambda t: os.utime(t + "/ser/x01", ns=(1, 2)), {"ser"}),
    ("a new file in a DICOM folder", lambda t: open(t + "/ser/x03", "wb").write(DICM), {"ser"}),
    ("a hidden file in a DICOM folder", lambda t: open(t + "/ser/.x", "wb").write(b"x"), set()),
    ("the mask", lambda t: os.utime(t + "/a-m.nii", ns=(1, 2)), {"a.nii"}),
    ("a pair's mask", lambda t: os.utime(t + "/p-m.nii", ns=(1, 2)), {"p.hd"}),
    ("a file that is no scan", lambda t: os.utime(t + "/notes.txt", ns=(1, 2)), set()),
]


@pytest.mark.parametrize("what,change,changed", STAMPCASES, ids=[c[0] for c in STAMPCASES])
def test_stamps(tmp_path, what, change, changed):
    top = str(tmp_path)
    files = ["a.nii", "a-m.nii", "p.hd", "p.im", "p-m.nii", "notes.txt"]
    build(top, [("f", p) for p in files] + [("m", "ser/x01"), ("m", "ser/x02")])
    for p in files + ["ser/x01", "ser/x02"]:
        os.utime(os.path.join(top, p), ns=(10**18, 10**18))
    opts = scans.stampoptions(None, "-m.nii")
    before, _ = scans.listing(top, "-m.nii", opts)
    change(top)
    after, _ = scans.listing(top, "-m.nii", opts)
    assert [b[0] for b in before] == [a[0] for a in after] == ["a.nii", "p.hd", "ser"]
    assert {b[0] for b, a in zip(before, after) if b[3] != a[3]} == changed


def test_stamp_follows_options(tmp_path):
    top = str(tmp_path)
    build(top, [("f", "a.nii")])
    stamps = {scans.stampof(top, "a.nii", "nifti", "", scans.stampoptions(add, mask))
              for add, mask in ((None, ""), ("100", ""), ("-100", ""), (None, "-m.nii"))}
    assert len(stamps) == 4
