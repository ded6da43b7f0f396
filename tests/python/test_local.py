# The workstation back-end: each step a process, N at once; how each one
# ended reaches the lines, the progress and the rows' causes.
import os
import sys
import time

import pytest

from quorral.cohort import local
from quorral.cohort.scans import Entry
from test_results import put, record

# A listing's entry of one scan.
ANII = Entry(("a.nii", "nifti", "", "S1"), "")


class Said:
    """A progress that keeps what it is given."""

    def __init__(self):
        self.lines = []
        self.states = []

    def say(self, line):
        self.lines.append(line)

    def update(self, done, failed):
        self.states.append((done, failed))


def never():
    return False


# (what, the step's shell line, its records (side: status), the lines,
# the cause in ends, the last (done, failed))
CASES = [
    ("a step that writes its records", "exit 0", {"l": "ok", "r": "ok"}, [], None, (1, 0)),
    ("a failed side is a result", "exit 0", {"l": "ok", "r": "failed"}, [], None, (1, 1)),
    ("a step's own line", "echo 'quorral-scan: can'\"'\"'t write the results of a.nii in OUT/scans'; exit 2", {},
     ["quorral-scan: can't write the results of a.nii in OUT/scans"], None, (1, 1)),
    ("a signal", "kill -9 $$", {}, ["quorral-cohort: a.nii: the step ended with signal 9"],
     "the step ended with signal 9", (1, 1)),
    ("a status with no line", "exit 5", {}, ["quorral-cohort: a.nii: the step ended with status 5"],
     "the step ended with status 5", (1, 1)),
]


@pytest.mark.parametrize("what,line,recs,lines,cause,last", CASES, ids=[c[0] for c in CASES])
def test_runlocal_ends(tmp_path, what, line, recs, lines, cause, last):
    out = str(tmp_path)
    for side, status in recs.items():
        put(out, "a.nii", side, record(side=side, status=status))
    p, ends = Said(), {}
    stopped = local.runlocal(lambda e: (["/bin/sh", "-c", line], None), [ANII], 2, out,
                             ["l", "r"], never, p, ends)
    assert stopped is False
    assert p.lines == lines
    assert ends == ({"a.nii": cause} if cause else {})
    assert p.states[-1] == last


def test_runlocal_cant_start(tmp_path):
    p = Said()
    local.runlocal(lambda e: ([str(tmp_path / "nosuch")], None), [ANII], 1, str(tmp_path),
                   ["l"], never, p)
    assert p.lines == ["quorral-cohort: a.nii: can't run the step: No such file or directory"]


def test_runlocal_n_at_once(tmp_path):
    # Each step notes its start and end; never more than 2 at once.
    log = tmp_path / "log"
    step = 'echo "+ $0" >>%s; sleep 0.2; echo "- $0" >>%s' % (log, log)
    todo = [Entry(("s%d" % i, "nifti", "", "S1"), "") for i in range(5)]
    local.runlocal(lambda e: (["/bin/sh", "-c", step, e.scan], None), todo, 2, str(tmp_path), [], never, Said())
    running, most = 0, 0
    for line in log.read_text().splitlines():
        running += 1 if line.startswith("+") else -1
        most = max(most, running)
    assert most == 2
    assert log.read_text().count("+ ") == 5


def test_runlocal_stops_its_steps(tmp_path):
    # A stop ends the running steps (SIGTERM to each group) and starts no
    # more; a step that ignores SIGTERM would be killed after 10 s.
    started = time.monotonic()
    flag = tmp_path / "stop"
    todo = [Entry(("s%d" % i, "nifti", "", "S1"), "") for i in range(4)]
    step = "touch %s; exec sleep 30" % flag
    stopped = local.runlocal(lambda e: (["/bin/sh", "-c", step], None), todo, 2, str(tmp_path), [], flag.exists, Said())
    assert stopped is True
    assert time.monotonic() - started < 10


def test_childsetup_ends_an_orphan(tmp_path):
    # A step whose parent is gone before it starts ends at once.
    setup = local.childsetup(os.getppid())
    pid = os.fork()
    if pid == 0:
        setup()
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    assert os.WEXITSTATUS(status) == 143
