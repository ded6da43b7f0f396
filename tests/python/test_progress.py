# The progress line of a cohort run.
import io

import pytest

from quorral.cohort import progress

# (done, total, failed, seconds, line)
LINES = [
    (0, 500, 0, 3.0, "0 of 500 scans done, 0 failed"),
    (100, 500, 2, 20.0, "100 of 500 scans done, 2 failed, 5.0 scans/s, about 1m20s left"),
    (3, 100000, 0, 60.0, "3 of 100000 scans done, 0 failed, 3.0 scans/min, about 23d03h left"),
    (1, 1, 1, 0.5, "1 of 1 scan done, 1 failed, 2.0 scans/s"),
    (499, 500, 0, 499.0, "499 of 500 scans done, 0 failed, 1.0 scans/s, about 1s left"),
    (300, 1000, 0, 600.0, "300 of 1000 scans done, 0 failed, 30.0 scans/min, about 23m20s left"),
    (6000, 100000, 0, 3600.0, "6000 of 100000 scans done, 0 failed, 1.7 scans/s, about 15h40m left"),
]


@pytest.mark.parametrize("done,total,failed,seconds,line", LINES)
def test_progressline(done, total, failed, seconds, line):
    assert progress.progressline(done, total, failed, seconds) == line


# A queue: while the scans wait the line says so; the rate counts the
# scans done after the first base.  (done, total, failed, seconds, base,
# waiting, line)
QUEUED = [
    (0, 208, 0, 600.0, 0, True, "0 of 208 scans done, 0 failed, waiting in the queue"),
    (50, 208, 1, 600.0, 0, True, "50 of 208 scans done, 1 failed, waiting in the queue"),
    (10, 208, 0, 5.0, 10, False, "10 of 208 scans done, 0 failed"),
    (20, 208, 0, 5.0, 10, False, "20 of 208 scans done, 0 failed, 2.0 scans/s, about 1m34s left"),
]


@pytest.mark.parametrize("done,total,failed,seconds,base,waiting,line", QUEUED)
def test_progressline_queued(done, total, failed, seconds, base, waiting, line):
    assert progress.progressline(done, total, failed, seconds, base, waiting) == line


class Clock:
    def __init__(self):
        self.t = 1000.0

    def __call__(self):
        return self.t


def test_startclock(monkeypatch):
    # Ten minutes in the queue, then 6 scans in 3 s: the rate is theirs.
    clock = Clock()
    monkeypatch.setattr(progress.time, "monotonic", clock)
    s = io.StringIO()
    p = progress.Progress(6, stream=s, tty=True)
    clock.t += 600.0
    p.update(0, 0, waiting=True)
    p.startclock(0, clock.t)
    clock.t += 3.0
    p.update(6, 0)
    p.end()
    assert s.getvalue().split("\r") == [
        "", "quorral-cohort: 0 of 6 scans done, 0 failed, waiting in the queue\x1b[K",
        "quorral-cohort: 6 of 6 scans done, 0 failed, 2.0 scans/s\x1b[K",
        "quorral-cohort: 6 of 6 scans done, 0 failed, 2.0 scans/s\x1b[K\n"]


@pytest.mark.parametrize("tty", [False, True])
def test_progress_output(monkeypatch, tty):
    clock = Clock()
    monkeypatch.setattr(progress.time, "monotonic", clock)
    s = io.StringIO()
    p = progress.Progress(4, stream=s, tty=tty)
    for done, t in ((1, 5.0), (2, 12.0), (3, 13.0)):
        clock.t = 1000.0 + t
        p.update(done, 0)
    p.say("quorral-cohort: a line of its own")
    clock.t = 1020.0
    p.update(4, 1)
    p.end()
    if tty:
        # One line updated in place; other lines above it.
        assert s.getvalue() == (
            "\rquorral-cohort: 1 of 4 scans done, 0 failed, 12.0 scans/min, about 15s left\x1b[K"
            "\rquorral-cohort: 2 of 4 scans done, 0 failed, 10.0 scans/min, about 12s left\x1b[K"
            "\rquorral-cohort: 3 of 4 scans done, 0 failed, 13.8 scans/min, about 4s left\x1b[K"
            "\r\x1b[Kquorral-cohort: a line of its own\n"
            "\rquorral-cohort: 3 of 4 scans done, 0 failed, 13.8 scans/min, about 4s left\x1b[K"
            "\rquorral-cohort: 4 of 4 scans done, 1 failed, 12.0 scans/min\x1b[K"
            "\rquorral-cohort: 4 of 4 scans done, 1 failed, 12.0 scans/min\x1b[K\n")
    else:
        # Plain lines, one each 10 s, and the last state.
        assert s.getvalue() == (
            "quorral-cohort: 2 of 4 scans done, 0 failed, 10.0 scans/min, about 12s left\n"
            "quorral-cohort: a line of its own\n"
            "quorral-cohort: 4 of 4 scans done, 1 failed, 12.0 scans/min\n")
