# What the workflow needs of Snakemake beyond its documented API
# (quorral.workflow.internals), on the Snakemake installed: which process
# is the main one, its lock given back, its record of an output dropped.
import os
import subprocess
import sys

import pytest

pytest.importorskip("snakemake")

SNAKEFILE = """
import os
from quorral.workflow import internals

SM = internals(workflow)


def note(line):
    with open("notes", "a") as f:
        f.write(line + "\\n")


onstart:
    note("start main=%s locked=%s" % (SM.main, bool(os.listdir(".snakemake/locks"))))
    SM.unlock()
    note("unlocked=%s forgot=%s" % (not os.listdir(".snakemake/locks"), SM.forget("one.done")))


rule mark:
    output:
        "{name}.done",
    run:
        note("job main=%s" % internals(workflow).main)
        open(output[0], "w").close()
"""


def test_internals(tmp_path):
    (tmp_path / "Snakefile").write_text(SNAKEFILE)
    for target in ("one.done", "two.done"):
        r = subprocess.run([sys.executable, "-m", "snakemake", "-s", "Snakefile", "--cores", "1", target],
                           cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert r.returncode == 0, r.stdout.decode("utf-8", "replace")
    # The job runs in a process of its own; the second run finds the
    # first one's record of its output and drops it.
    assert (tmp_path / "notes").read_text() == (
        "start main=True locked=True\nunlocked=True forgot=False\njob main=False\n"
        "start main=True locked=True\nunlocked=True forgot=True\njob main=False\n")
    assert os.path.isfile(tmp_path / "two.done")
