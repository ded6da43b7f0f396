# What the review command reads of the last run in OUT: its record of the
# scans' folder (OUT/dir.txt) missing, unreadable or good; and what
# seedreport loads of the cohort: the table's modules, nothing of a run.
import os
import subprocess
import sys

import pytest

from quorral.cohort import cli, results

# (what, how OUT/dir.txt is made, the line, or None and DIR)
DIRCASES = [
    ("none", None, "OUT has no record of its scans' folder (dir.txt): run quorral-cohort run DIR OUT again"),
    ("a folder in its place", "dir", "can't read OUT/dir.txt: not a regular file"),
    ("a FIFO in its place, not waited on", "fifo", "can't read OUT/dir.txt: not a regular file"),
    ("a link to nowhere", "dangling", "can't read OUT/dir.txt: No such file or directory"),
    ("not an absolute path", "scans\n", "OUT has no record of its scans' folder (dir.txt): "
                                        "run quorral-cohort run DIR OUT again"),
    ("good", "/data/scans\n", None),
]


@pytest.mark.parametrize("what,dirtxt,line", DIRCASES, ids=[c[0] for c in DIRCASES])
def test_readout_dir(tmp_path, what, dirtxt, line):
    out = str(tmp_path)
    t = results.assemble(out, [], ["l", "r"], {}, "1.0", results.optionsline(None, "", ["l", "r"]))
    (tmp_path / "results.tsv").write_text(t.text)
    (tmp_path / "scans.list").write_text("")
    if dirtxt == "dir":
        os.mkdir(tmp_path / "dir.txt")
    elif dirtxt == "fifo":
        os.mkfifo(tmp_path / "dir.txt")
    elif dirtxt == "dangling":
        os.symlink("nowhere", tmp_path / "dir.txt")
    elif dirtxt is not None:
        (tmp_path / "dir.txt").write_text(dirtxt)
    got, err = cli.readout(out, "OUT")
    assert err == line
    if line is None:
        _, _, _, _, top = got
        assert top == "/data/scans"


def test_report_loads_no_run():
    r = subprocess.run([sys.executable, "-B", "-c", "import sys, quorral.report.cli\n"
                        "print(' '.join(sorted(m for m in sys.modules if m.startswith('quorral.cohort.'))))"],
                       stdout=subprocess.PIPE, check=True)
    loaded = set(r.stdout.decode().split())
    assert "quorral.cohort.results" in loaded
    assert not loaded & {"quorral.cohort." + m for m in ("cli", "runs", "scans", "local", "slurm", "progress")}
