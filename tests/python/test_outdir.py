# The report's folder: which OUTDIR may be replaced, the hidden folder it
# is built in, the swap into place, and what killed makers left beside it.
import os

import pytest

from quorral import outdir

# (what, OUTDIR's making, the line; None: it may be written)
CHECKS = [
    ("missing", lambda p: None, None),
    ("an empty folder", lambda p: os.mkdir(p), None),
    ("an earlier report", lambda p: (os.mkdir(p), open(os.path.join(p, outdir.marker), "w").close()), None),
    ("a folder of other files", lambda p: (os.mkdir(p), open(os.path.join(p, "notes.txt"), "w").close()),
     "%s is a folder that holds no report; not replacing it"),
    ("a file", lambda p: open(p, "w").close(), "%s exists and is not a folder"),
    ("a link to a folder", lambda p: (os.mkdir(p + "-real"), os.symlink(p + "-real", p)),
     "%s exists and is not a folder"),
]


@pytest.mark.parametrize("what,make,line", CHECKS, ids=[c[0] for c in CHECKS])
def test_check(tmp_path, what, make, line):
    p = str(tmp_path / "report")
    make(p)
    assert outdir.check(p) == (line % p if line else None)


def report(path, text):
    os.makedirs(path, exist_ok=True)
    for name, data in ((outdir.marker, "seedreport\n"), ("index.html", text)):
        with open(os.path.join(path, name), "w") as f:
            f.write(data)


def read(path):
    with open(os.path.join(path, "index.html")) as f:
        return f.read()


@pytest.mark.parametrize("before", [None, "empty", "old"])
def test_maketemp_and_commit(tmp_path, before):
    out = str(tmp_path / "report")
    if before == "empty":
        os.mkdir(out)
    elif before == "old":
        report(out, "old")
    tmp, err = outdir.maketemp(out)
    assert err is None and os.path.dirname(tmp) == str(tmp_path)
    assert os.path.basename(tmp).startswith(outdir.PREFIX)
    # Locked while this process lives: no other maker takes it for a
    # killed one's.
    assert outdir.lockdir(tmp) is None
    report(tmp, "new")
    assert outdir.commit(tmp, out) is None
    assert read(out) == "new"
    assert sorted(os.listdir(tmp_path)) == ["report"]
    outdir.discard(tmp)


def test_discard(tmp_path):
    tmp, err = outdir.maketemp(str(tmp_path / "report"))
    outdir.discard(tmp)
    assert os.listdir(tmp_path) == [] and tmp not in outdir.made


def held(path):
    os.mkdir(path)
    return outdir.lockdir(path)


# (what, the names beside OUTDIR (name: what it is), OUTDIR there, held:
# the caller holds OUT, flock works, what stays beside OUTDIR, whether
# OUTDIR is the old report put back)
RECLAIMS = [
    ("a killed maker's folder", {".seedreport-a1b2c3d4": "dir"}, True, False, True, [], False),
    ("a living maker's folder", {".seedreport-a1b2c3d4": "locked"}, True, False, True,
     [".seedreport-a1b2c3d4"], False),
    ("other names", {".seedreport-x": "file", ".other-a1b2c3d4": "dir", "notes": "dir"}, True, False, True,
     [".other-a1b2c3d4", ".seedreport-x", "notes"], False),
    ("an old report moved aside, OUTDIR there", {".seedreport-a1b2c3d4.old": "report"}, True, False, True,
     [], False),
    ("an old report moved aside, OUTDIR missing", {".seedreport-a1b2c3d4.old": "report"}, False, False, True,
     [], True),
    ("an old report whose maker lives", {".seedreport-a1b2c3d4.old": "report", ".seedreport-a1b2c3d4": "locked"},
     False, False, True, [".seedreport-a1b2c3d4", ".seedreport-a1b2c3d4.old"], False),
    ("no flock (NFS), OUT not held", {".seedreport-a1b2c3d4": "dir"}, True, False, False,
     [".seedreport-a1b2c3d4"], False),
    ("no flock (NFS), OUT held", {".seedreport-a1b2c3d4": "dir"}, True, True, False, [], False),
]


@pytest.mark.parametrize("what,names,there,byholder,flock,left,putback", RECLAIMS, ids=[c[0] for c in RECLAIMS])
def test_reclaim(tmp_path, monkeypatch, what, names, there, byholder, flock, left, putback):
    out = str(tmp_path / "report")
    if there:
        report(out, "new")
    locks = []
    for name, kind in names.items():
        p = str(tmp_path / name)
        if kind == "dir":
            os.mkdir(p)
        elif kind == "locked":
            locks.append(held(p))
        elif kind == "report":
            report(p, "old")
        else:
            open(p, "w").close()
    if not flock:
        def nolock(path):
            raise OSError(9, "Bad file descriptor")
        monkeypatch.setattr(outdir, "lockdir", nolock)
    outdir.reclaim(out, held=byholder)
    assert sorted(n for n in os.listdir(tmp_path) if n != "report") == left
    if there or putback:
        assert read(out) == ("old" if putback else "new")
    for fd in locks:
        os.close(fd)
