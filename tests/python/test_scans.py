# The listing of a cohort folder (quorral-scan -L, read by quorral.cohort.scans)
# and the stamps of its scans.
import gzip
import hashlib
import itertools
import os
import re
import stat
import subprocess
import tarfile
import zipfile

import pytest

from quorral.cohort import scans

pydicom = pytest.importorskip("pydicom")
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.uid import ExplicitVRLittleEndian  # noqa: E402

DICM = b"\0" * 128 + b"DICM" + b"\0" * 60
# Every file written is an image of its own (copies share a UID).
instances = itertools.count(1)


def slice_(path, series, number=2, desc="Head", k=0, imagetype=("ORIGINAL", "PRIMARY", "AXIAL"),
           echo=None, sopclass="1.2.840.10008.5.1.4.1.1.2", pixels=True, z=None, copy=False, maker=None,
           frames=None):
    """One small DICOM file written by pydicom.  z: its slice position
    (a function of k); copy: its SOP instance UID the series's and k's, as
    in every export of the series; frames: an enhanced object of that many
    frames, frame i at z(i)."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sopclass
    meta.MediaStorageSOPInstanceUID = "%s.%d" % (series, k + 1) if copy else \
        "%s.%d.%d" % (series, k + 1, next(instances))
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sopclass
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.SeriesInstanceUID = series
    ds.Modality = "CT"
    ds.SeriesNumber = number
    if desc is not None:
        ds.SeriesDescription = desc
    ds.InstanceNumber = k + 1
    ds.ImageType = list(imagetype)
    if z is not None and frames:
        ds.NumberOfFrames = frames
        groups = []
        for i in range(frames):
            plane, item = Dataset(), Dataset()
            plane.ImagePositionPatient = [0, 0, z(i)]
            item.PlanePositionSequence = [plane]
            groups.append(item)
        ds.PerFrameFunctionalGroupsSequence = groups
    elif z is not None:
        ds.ImagePositionPatient = [0, 0, z(k)]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    if maker:
        ds.Manufacturer = maker
    if echo is not None:
        ds.EchoNumbers = echo
    if pixels:
        ds.Rows = ds.Columns = 4
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated = ds.BitsStored = 16
        ds.HighBit = 15
        ds.PixelRepresentation = 1
        ds.PixelData = bytes(32 * (frames or 1))
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ds.save_as(path, write_like_original=False)


def build(top, spec):
    """spec: items "kind path [more]": f (a file; with text), d (folder),
    l (link to target), p (FIFO), m (a file with the DICOM mark only),
    s (a DICOM series: folder, names, series UID[, keywords for slice_])."""
    os.makedirs(top, exist_ok=True)
    for item in spec:
        kind, path = item[0], os.path.join(top, item[1])
        if kind == "s":
            for k, name in enumerate(item[2]):
                slice_(os.path.join(path, name), item[3], k=k, **(item[4] if len(item) > 4 else {}))
            continue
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


def listed(prog, top, mask="", add=None, series=None, out=None):
    got, err = scans.listing(prog, os.path.abspath(top), add, mask, series, out)
    assert err is None
    return got


TEXT33 = [("f", "series/a%02d.txt" % i, b"notes\n") for i in range(33)]
THREE = ["x01", "x02", "x03"]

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
    ("a DICOM series after 33 text files: the folder's name, the notes counted in one line",
     TEXT33 + [("s", "series", ["zz1", "zz2", "zz3"], "1.2.3.1")], "",
     [("series", "dicom", "")],
     ["skipped 33 files beside DICOM series, not images: series/a00.txt, series/a01.txt, series/a02.txt, ..."]),
    ("a .DCM name is no DICOM file; a folder with a series is searched further",
     [("f", "d1/IMG.DCM", b"no mark"), ("f", "d1/inner.nii"), ("f", "d1/sub/s.nii"),
      ("s", "d2", THREE, "1.2.3.2"), ("f", "d2/inner.nii")], "",
     [("d1/inner.nii", "nifti", ""), ("d1/sub/s.nii", "nifti", ""), ("d2", "dicom", ""),
      ("d2/inner.nii", "nifti", "")],
     ["skipped d1/IMG.DCM: not a scan (unknown suffix .dcm)"]),
    ("the DICOM mark alone is a damaged DICOM file",
     [("m", "q/slice")], "",
     [], ["skipped q/slice: damaged DICOM file"]),
    ("a FIFO is not read for the mark and blocks nothing",
     [("p", "d2/pipe"), ("s", "d2", THREE, "1.2.3.3"), ("p", "q/pipe")], "",
     [("d2", "dicom", "")],
     ["skipped q/: no scan and no DICOM file among its 1 file",
      "skipped 1 file beside DICOM series, not images: d2/pipe"]),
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
      ("f", "quote'd\there.nii"), ("f", "ok.nii")], "",
     [("ok.nii", "nifti", "")],
     ["skipped 'latin\\udce9.nii': tabs, line ends and names that are not UTF-8 can't stand in the table",
      "skipped \"quote'd\\there.nii\": tabs, line ends and names that are not UTF-8 can't stand in the table",
      "skipped 'tab\\there.nii': tabs, line ends and names that are not UTF-8 can't stand in the table"]),
    ("a link to nothing",
     [("l", "gone.txt", "nowhere"), ("f", "s.nii")], "",
     [("s.nii", "nifti", "")],
     ["skipped gone.txt: a link to nothing"]),
    ("NIfTI masks are left out and named for each scan",
     [("f", "a.nii.gz"), ("f", "a-m.nii.gz"), ("f", "b.nii"), ("s", "ser", THREE, "1.2.3.4")], "-m.nii.gz",
     [("a.nii.gz", "nifti", "a-m.nii.gz"), ("b.nii", "nifti", "b-m.nii.gz"),
      ("ser", "dicom", "ser-m.nii.gz")], []),
    ("a mask suffix in capitals is a NIfTI mask, as the step reads it",
     [("f", "s.nii"), ("f", "s-m.NII.GZ")], "-m.NII.GZ",
     [("s.nii", "nifti", "s-m.NII.GZ")], []),
    ("pair masks are left out, both files",
     [("f", "p.hd"), ("f", "p.im"), ("f", "p-m.hd"), ("f", "p-m.im")], "-m",
     [("p.hd", "pair", "p-m")], []),
    # DICOM series: names, volumes, skips.
    ("two series in one folder: number and description, characters replaced",
     [("s", "ex", THREE, "1.2.4.1", {"number": 201, "desc": "STD BRAIN/5MM"}),
      ("s", "ex", ["y1", "y2", "y3"], "1.2.4.2", {"number": 3, "desc": None})], "",
     [("ex/201_STD_BRAIN_5MM", "dicom", ""), ("ex/3", "dicom", "")], []),
    ("series in the top folder, and one over two folders",
     [("s", ".", THREE, "1.2.4.3", {"number": 4}), ("s", "p/a", ["a1", "a2"], "1.2.4.4", {"number": 5}),
      ("s", "p/b", ["b1"], "1.2.4.4", {"number": 5, "desc": "Head"})], "",
     [("4_Head", "dicom", ""), ("p/5_Head", "dicom", "")], []),
    ("a clash of names is resolved by the series UID's hash",
     [("s", "ex", THREE, "1.2.4.5"), ("s", "ex", ["y1", "y2", "y3"], "1.2.4.6")], "",
     [("ex/2_Head_" + hashlib.blake2b(b"1.2.4.5", digest_size=4).hexdigest(), "dicom", ""),
      ("ex/2_Head_" + hashlib.blake2b(b"1.2.4.6", digest_size=4).hexdigest(), "dicom", "")], []),
    ("echoes are scans of their own",
     [("s", "mr", THREE, "1.2.4.7", {"echo": 1}), ("s", "mr", ["e1", "e2", "e3"], "1.2.4.7", {"echo": 2})], "",
     [("mr", "dicom", ""), ("mr_e2", "dicom", "")], []),
    ("localizers, short series, screenshots and reports are skipped with their reason",
     [("s", "st", THREE, "1.2.4.8", {"number": 1, "desc": "Survey",
                                     "imagetype": ("ORIGINAL", "PRIMARY", "LOCALIZER")}),
      ("s", "st", ["b1", "b2"], "1.2.4.9", {"number": 2}),
      ("s", "st", ["c1"], "1.2.4.10", {"number": 999, "desc": "Screen", "sopclass": "1.2.840.10008.5.1.4.1.1.7"}),
      ("s", "st", ["d1"], "1.2.4.11", {"number": 997, "desc": "Dose", "pixels": False,
                                       "sopclass": "1.2.840.10008.5.1.4.1.1.88.67"}),
      ("s", "st", ["e1", "e2", "e3"], "1.2.4.12", {"number": 3})], "",
     [("st/3_Head", "dicom", "")],
     ["skipped st/1_Survey: localizer", "skipped st/2_Head: fewer than 3 slices",
      "skipped st/997_Dose: structured report", "skipped st/999_Screen: secondary capture"]),
    ("a report alone in its folder is named by the folder, one beside a series changes no name",
     [("s", "rep", ["d1"], "1.2.4.13", {"number": 997, "desc": "Dose", "pixels": False,
                                        "sopclass": "1.2.840.10008.5.1.4.1.1.88.67"}),
      ("s", "ser", THREE, "1.2.4.14"),
      ("s", "ser", ["d1"], "1.2.4.15", {"number": 997, "desc": "Dose", "pixels": False,
                                        "sopclass": "1.2.840.10008.5.1.4.1.1.88.67"})], "",
     [("ser", "dicom", "")],
     ["skipped rep: structured report", "skipped ser/997_Dose: structured report"]),
    ("a series exported twice is one scan, the copies named",
     [("s", "e1", THREE, "1.2.4.16", {"copy": True}), ("s", "e2", THREE, "1.2.4.16", {"copy": True})], "",
     [("2_Head", "dicom", "")],
     ["3 files are copies of images in 2_Head: ignored"]),
    ("copies by place: the same slice in another encoding or numbering",
     [("s", "ts", THREE, "1.2.4.17", {"z": lambda k: 2.0 * k, "number": 1}),
      ("s", "ts", ["y1", "y2", "y3"], "1.2.4.17", {"z": lambda k: 2.0 * k, "number": 9})], "",
     [("ts", "dicom", "")],
     ["3 files are copies of images in ts: ignored"]),
    ("an enhanced object beside the classic images of its slices is a copy",
     [("s", "cn", THREE, "1.2.4.26", {"z": lambda k: 2.0 * k}),
      ("s", "cn", ["enh"], "1.2.4.26", {"z": lambda k: 2.0 * k, "frames": 3,
                                        "sopclass": "1.2.840.10008.5.1.4.1.1.2.1"})], "",
     [("cn", "dicom", "")],
     ["1 file is a copy of an image in cn: ignored"]),
    ("an enhanced object's slices are its frames' positions",
     [("s", "e3", ["a"], "1.2.4.27", {"z": lambda k: k % 3, "frames": 6}),
      ("s", "e2", ["a"], "1.2.4.28", {"z": lambda k: k % 2, "frames": 6})], "",
     [("e3", "dicom", "")],
     ["skipped e2: fewer than 3 slices"]),
    ("slices counted by position: two places in six files are too few, three a 4-D series",
     [("s", "dwi", ["a%d" % k for k in range(6)], "1.2.4.18", {"z": lambda k: k % 2}),
      ("s", "fmri", ["b%d" % k for k in range(6)], "1.2.4.19", {"z": lambda k: k % 3})], "",
     [("fmri", "dicom", "")],
     ["skipped dwi: fewer than 3 slices"]),
    ("a derived map beside acquired images is skipped, a series derived whole is a scan",
     [("s", "dw", THREE, "1.2.4.20"),
      ("s", "dw", ["y1", "y2", "y3"], "1.2.4.20", {"imagetype": ("DERIVED", "PRIMARY", "ADC")}),
      ("s", "asl", THREE, "1.2.4.21", {"imagetype": ("DERIVED", "PRIMARY", "ASL")})], "",
     [("asl", "dicom", ""), ("dw", "dicom", "")],
     ["skipped dw_derived: derived map"]),
    ("objects without pixels by their kind",
     [("s", "st", THREE, "1.2.4.22"),
      ("s", "st", ["r1"], "1.2.4.23", {"number": 5, "desc": "Raw", "pixels": False,
                                       "sopclass": "1.2.840.10008.5.1.4.1.1.66"}),
      ("s", "st", ["p1"], "1.2.4.24", {"number": 6, "desc": "PR", "pixels": False,
                                       "sopclass": "1.2.840.10008.5.1.4.1.1.11.1"}),
      ("s", "st", ["c1"], "1.2.4.25", {"number": 7, "desc": "Card", "pixels": False,
                                       "sopclass": "1.3.46.670589.11.0.0.12.4"})], "",
     [("st", "dicom", "")],
     ["skipped st/5_Raw: raw data", "skipped st/6_PR: presentation state", "skipped st/7_Card: exam card"]),
]


@pytest.mark.parametrize("what,tree,mask,want,lines", CASES, ids=[c[0] for c in CASES])
def test_listing(scanprog, tmp_path, what, tree, mask, want, lines):
    top = str(tmp_path / "top")
    build(top, tree)
    got = listed(scanprog, top, mask)
    assert [tuple(e) [:3] for e in got.entries] == want
    assert sorted(got.lines) == sorted(lines)
    # Every skip is a row of skipped.tsv; a line of several files, a row each.
    rows = ["skipped %s: %s" % s for s in got.skips]
    many = [l for l in lines if re.match(r"skipped [0-9]+ files? (with|beside) ", l)]
    copies = [l for l in lines if re.match(r"[0-9]+ files? (is a copy|are copies) of", l)]
    assert set(l for l in lines if l not in many + copies) <= set(rows)
    assert len(rows) == len(lines) - len(many) - len(copies) + sum(int(l.split()[1]) for l in many) + \
        sum(int(l.split()[0]) for l in copies)


def test_a_file_gdcm_aborts_on(scanprog, tmp_path):
    """GDCM asserts (an abort in Debian's build) on a meta group with a
    byte too many: the listing reads headers in a child process, so such a
    file is a damaged DICOM file, named, and the rest is listed."""
    top = str(tmp_path)
    build(top, [("s", "ser", THREE, "1.2.5.9"), ("s", "bad", ["b1"], "1.2.5.8", {"pixels": False})])
    with open(os.path.join(top, "bad", "b1"), "rb") as f:
        data = f.read()
    at = data.index(b"\x02\x00\x10\x00UI") + 4
    for path in ("bad/b1", "ser/zz"):
        with open(os.path.join(top, path), "wb") as f:
            f.write(data[:at] + b"+" + data[at:])
    got = listed(scanprog, top)
    assert [e.block for e in got.entries] == ["".join(["ser\tdicom\t\t%s\n" % got.entries[0][3]] +
                                                      ["\tser/%s\n" % n for n in THREE])]
    assert got.lines == ["skipped bad/b1: damaged DICOM file", "skipped ser/zz: damaged DICOM file"]
    # Their child may have died of a passing cause: the cache keeps them
    # to be read again.
    out = str(tmp_path / "out")
    os.makedirs(out)
    cache = listed(scanprog, top, out=out).cache
    assert "ser/x01\t" in cache and "bad/b1" not in cache and "ser/zz" not in cache


def test_packed_files_are_named(scanprog, tmp_path):
    """A DICOM file in gzip, and zip and tar archives, are named with what
    to do; a gzip file of something else is no DICOM file."""
    top = str(tmp_path)
    slice_(os.path.join(top, "src", "one"), "1.2.5.10")
    with open(os.path.join(top, "src", "one"), "rb") as f:
        data = f.read()
    os.makedirs(os.path.join(top, "p"))
    with gzip.open(os.path.join(top, "p", "a.dcm.gz"), "wb") as f:
        f.write(data)
    with gzip.open(os.path.join(top, "p", "notes.gz"), "wb") as f:
        f.write(b"notes\n")
    with zipfile.ZipFile(os.path.join(top, "p", "b.zip"), "w") as z:
        z.writestr("one.dcm", data)
    with tarfile.open(os.path.join(top, "p", "c.tgz"), "w:gz") as t:
        t.add(os.path.join(top, "src", "one"), "one")
    # A zip that is an office document, and bytes that begin as a DICOM
    # element would but are none: no advice, no damaged DICOM file.
    with zipfile.ZipFile(os.path.join(top, "p", "report.docx"), "w") as z:
        z.writestr("word/document.xml", "<w/>")
    with open(os.path.join(top, "p", "binary.bin"), "wb") as f:
        f.write(b"\x08\x00\x10\x00" + bytes(range(256)) * 2)
    os.remove(os.path.join(top, "src", "one"))
    os.rmdir(os.path.join(top, "src"))
    got = listed(scanprog, top)
    assert got.entries == []
    assert got.lines == ["skipped p/a.dcm.gz: a gzip-compressed DICOM file: unpack it (gunzip) to list it",
                         "skipped p/b.zip: a zip archive: unpack it to list the scans in it",
                         "skipped p/c.tgz: a tar archive: unpack it to list the scans in it",
                         "skipped p/: no scan and no DICOM file among its 3 files"]


def test_series_figures(scanprog, tmp_path):
    """list's figures of a series: number, modality, SLICES[xVOLUMES],
    description; a Philips series converted with its stored values."""
    top = str(tmp_path)
    build(top, [("s", "f", ["b%d" % k for k in range(6)], "1.2.5.11", {"z": lambda k: k % 3, "number": 7}),
                ("s", "p", THREE, "1.2.5.12", {"maker": "Philips Medical Systems", "desc": "T1"})])
    got = listed(scanprog, top)
    assert got.series == {"f": ("7", "CT", "3x2", "Head"), "p": ("2", "CT", "3", "T1")}
    assert [e.block.split("\n")[0].split("\t")[4:] for e in got.entries] == [[], ["-p n"]]


def test_series_selected(scanprog, tmp_path):
    top = str(tmp_path)
    build(top, [("s", "ex", THREE, "1.2.5.1", {"number": 2, "desc": "Head 5mm"}),
                ("s", "ex", ["y1", "y2", "y3"], "1.2.5.2", {"number": 3, "desc": "Bone"})])
    got = listed(scanprog, top, series="HEAD")
    assert [e[0] for e in got.entries] == ["ex/2_Head_5mm"]
    assert got.skips == [("ex/3_Bone", "not selected")]
    assert scans.listing(scanprog, top, None, "", "(", None)[1].startswith("--series takes")


def test_output_folder_is_skipped(scanprog, tmp_path):
    top = str(tmp_path)
    build(top, [("f", "s.nii"), ("f", "out/scans/s.nii/l.png"), ("f", "out/t.nii")])
    got = listed(scanprog, top, out=os.path.join(top, "out"))
    assert ([tuple(e)[:3] for e in got.entries], got.lines) == ([("s.nii", "nifti", "")], [])


# List files through both of their readers (quorral-scan's, which the step
# and -t use, and the scripts' scans.parselist): the same lines refused,
# the same entries taken.  (text, None for a good list or the line why not)
LISTS = [
    ("a.nii\tnifti\t\ts1\nb.hd\tpair\tm.hd\ts2\n", None),
    ("ser\tdicom\t\ts\n\tser/a\n\tser/b\n", None),
    ("ser\tdicom\t\ts\t-p n\n\tser/a\n", None),
    ("", None),
    ("a.nii\tnifti\t\ts", "line 1 has no line end"),
    ("a.nii\tnifti\t\ts\nb.nii\tnifti\t\ts", "line 2 has no line end"),
    ("a.nii\tnifti\t\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("a.nii\tnifti\t\ts\textra\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("a.nii\tpicture\t\ts\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("\tnifti\t\ts\n", "line 1 is not a file of a DICOM series above it"),
    ("a.nii\tnifti\ts\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("ser\tdicom\t\ts\t\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("a.nii\tnifti\t\ts\t-p n\n", "line 1 is not SCAN, KIND, MASK and STAMP separated by tabs"),
    ("\tser/a\n", "line 1 is not a file of a DICOM series above it"),
    ("a.nii\tnifti\t\ts\n\tser/a\n", "line 2 is not a file of a DICOM series above it"),
    ("ser\tdicom\t\ts\n\t\n", "line 2 is not a file of a DICOM series above it"),
    ("ser\tdicom\t\ts\n\ta\tb\n", "line 2 is not a file of a DICOM series above it"),
]


@pytest.mark.parametrize("text,why", LISTS, ids=[repr(c[0]) for c in LISTS])
def test_list_readers_agree(scanprog, tmp_path, text, why):
    entries, err = scans.parselist(text, "LIST")
    r = subprocess.run([scanprog, "-t", str(tmp_path)], input=text.encode(), stdout=subprocess.PIPE)
    out = r.stdout.decode()
    if why is None:
        assert err is None and r.returncode == 0
        assert len(out.split("\n")) - 1 == len(entries)
    else:
        assert (err, r.returncode, out) == ("LIST: " + why, 1, "quorral-scan: standard input: %s\n" % why)


def test_list_file(scanprog, tmp_path):
    top = str(tmp_path)
    build(top, [("f", "a.nii"), ("f", "p.hd"), ("f", "p.im"), ("s", "ser", THREE, "1.2.6.1")])
    got = listed(scanprog, top)
    text = scans.listtext(got.entries)
    lines = text.splitlines()
    assert [l.split("\t")[:3] for l in lines if not l.startswith("\t")] == \
        [["a.nii", "nifti", ""], ["p.hd", "pair", ""], ["ser", "dicom", ""]]
    assert [l for l in lines if l.startswith("\t")] == ["\tser/x01", "\tser/x02", "\tser/x03"]
    assert all(len(e[3]) == 16 for e in got.entries)
    with open(os.path.join(top, "l.list"), "w") as f:
        f.write(text)
    again, err = scans.readlist(os.path.join(top, "l.list"))
    assert err is None and again == got.entries and scans.listtext(again) == text


def oldstamp(top, scan, kind, mask, options):
    """The stamp of earlier releases, which a NIfTI file, an image pair and
    a folder of one DICOM series keep, so their results carry over."""
    h = hashlib.blake2b(digest_size=8)
    h.update(("%s\t%s\t%s\t%s\n" % (options, kind, scan, mask)).encode())

    def add(path):
        try:
            st = os.stat(path)
        except OSError:
            h.update(b"missing\n")
            return
        h.update(("%s %d %d %o\n" % (os.path.basename(path), st.st_size, st.st_mtime_ns,
                                     stat.S_IFMT(st.st_mode))).encode())
    p = os.path.join(top, scan)
    if kind == "dicom":
        for name in sorted(os.listdir(p)):
            add(os.path.join(p, name))
    elif kind == "pair":
        add(p)
        add(p[:-3] + ".im")
    else:
        add(p)
    if mask:
        add(os.path.join(top, mask))
    return h.hexdigest()


@pytest.mark.parametrize("add", [None, "1024"])
def test_stamps_carry_over(scanprog, tmp_path, add):
    top = str(tmp_path)
    build(top, [("f", "a.nii"), ("f", "a-m.nii"), ("f", "p.hd"), ("f", "p.im"), ("f", "p-m.nii"),
                ("s", "ser", THREE, "1.2.7.1")])
    got = listed(scanprog, top, "-m.nii", add)
    opts = "add=%s mask=-m.nii" % ("" if add is None else add)
    assert [e[3] for e in got.entries] == [oldstamp(top, *e[:3], opts) for e in got.entries]
    now, err = scans.stamps(scanprog, top, add, "-m.nii", got.entries)
    assert err is None and now == [e[3] for e in got.entries]


# (what, the change, the scans whose stamps change)
STAMPCASES = [
    ("nothing", lambda t: None, set()),
    ("the scan's time", lambda t: os.utime(t + "/a.nii", ns=(1, 2)), {"a.nii"}),
    ("the scan's size", lambda t: open(t + "/a.nii", "ab").write(b"more"), {"a.nii"}),
    ("an image pair's data file", lambda t: os.utime(t + "/p.im", ns=(1, 2)), {"p.hd"}),
    ("a file of a DICOM series", lambda t: os.utime(t + "/ser/x01", ns=(1, 2)), {"ser"}),
    ("a new file of a DICOM series", lambda t: slice_(t + "/ser/x04", "1.2.8.1", k=3), {"ser"}),
    ("a dose report beside a series",
     lambda t: slice_(t + "/ser/dose", "1.2.8.9", number=997, pixels=False,
                      sopclass="1.2.840.10008.5.1.4.1.1.88.67"), set()),
    ("a hidden file in a DICOM folder", lambda t: open(t + "/ser/.x", "wb").write(b"x"), set()),
    ("the mask", lambda t: os.utime(t + "/a-m.nii", ns=(1, 2)), {"a.nii"}),
    ("a pair's mask", lambda t: os.utime(t + "/p-m.nii", ns=(1, 2)), {"p.hd"}),
    ("a file that is no scan", lambda t: os.utime(t + "/notes.txt", ns=(1, 2)), set()),
]


@pytest.mark.parametrize("what,change,changed", STAMPCASES, ids=[c[0] for c in STAMPCASES])
def test_stamps(scanprog, tmp_path, what, change, changed):
    top = str(tmp_path)
    files = ["a.nii", "a-m.nii", "p.hd", "p.im", "p-m.nii", "notes.txt"]
    build(top, [("f", p) for p in files] + [("s", "ser", THREE, "1.2.8.1")])
    for p in files + ["ser/" + n for n in THREE]:
        os.utime(os.path.join(top, p), ns=(10**18, 10**18))
    before = listed(scanprog, top, "-m.nii").entries
    change(top)
    after = listed(scanprog, top, "-m.nii", out=None).entries
    assert [b[0] for b in before] == [a[0] for a in after] == ["a.nii", "p.hd", "ser"]
    assert {b[0] for b, a in zip(before, after) if b[3] != a[3]} == changed


def test_auto_stamps_cover_sidecars(scanprog, tmp_path):
    """With --add auto a NIfTI file's BIDS sidecar says what the scan is:
    it is part of the scan (no skip line), a new or changed one reruns the
    scan, and -t stamps as -L does.  Without auto it changes nothing."""
    top = str(tmp_path)
    build(top, [("f", "a.nii"), ("f", "b.NII.GZ"), ("f", "b.json", b'{"Modality": "CT"}'), ("f", "c.json")])
    for add in ("auto", "1024"):
        got = listed(scanprog, top, add=add)
        assert [e[0] for e in got.entries] == ["a.nii", "b.NII.GZ"]
        assert got.lines == ["skipped c.json: not a scan (unknown suffix .json)"]
    before = {add: [e[3] for e in listed(scanprog, top, add=add).entries] for add in ("auto", "1024")}
    with open(top + "/a.json", "w") as f:
        f.write('{"Modality": "MR"}')
    os.utime(top + "/b.json", ns=(1, 2))
    got = listed(scanprog, top, add="auto")
    assert [b == a[3] for b, a in zip(before["auto"], got.entries)] == [False, False]
    assert scans.stamps(scanprog, top, "auto", "", got.entries) == ([e[3] for e in got.entries], None)
    assert [e[3] for e in listed(scanprog, top, add="1024").entries] == before["1024"]


def test_stamp_follows_options(scanprog, tmp_path):
    top = str(tmp_path)
    build(top, [("f", "a.nii")])
    stamps = {listed(scanprog, top, mask, add).entries[0][3]
              for add, mask in ((None, ""), ("100", ""), ("+100", "x"), ("-100", ""), ("auto", ""),
                                (None, "-m.nii"))}
    assert len(stamps) == 6


def test_cache_reads_no_header_again(scanprog, tmp_path):
    """A rerun takes unchanged files' headers from OUT's cache: it reads no
    header, so it hands no new cache on.  The listing writes nothing into
    OUT (it may run before OUT's lock is taken); it hands the new cache to
    the run, and only when it changed.  A file's identity includes its
    ctime, so a chmod or a rewrite that puts the mtime back reads it again."""
    top = str(tmp_path / "top")
    out = str(tmp_path / "out")
    os.makedirs(out)
    build(top, [("s", "ser", THREE, "1.2.9.1")])
    first = listed(scanprog, top, out=out)
    assert os.listdir(out) == [] and first.cache.startswith("# quorral-scan header cache 2\n")
    assert listed(scanprog, top).cache is None
    with open(os.path.join(out, scans.CACHE), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(first.cache)
    again = listed(scanprog, top, out=out)
    assert again.entries == first.entries and again.cache is None
    os.chmod(os.path.join(top, "ser", "x02"), 0o600)
    again = listed(scanprog, top, out=out)
    assert again.entries == first.entries and again.cache is not None
    # A changed file is read again.
    with open(os.path.join(top, "ser", "x03"), "wb") as f:
        f.write(b"no longer DICOM")
    again = listed(scanprog, top, out=out)
    assert again.entries == [] and again.cache is not None and again.cache != first.cache
