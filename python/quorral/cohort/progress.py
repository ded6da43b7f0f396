"""Progress of a cohort run: on a terminal one line updated in place, in a
log a plain line every 10 s or so; other lines of the run go between.

    p = Progress(total)      p.update(done, failed)      p.say(line)      p.end()
    p.startclock(done, at=None)   the rate from now (or at) on, counting the scans done after these
    progressline(done, total, failed, seconds, base=0, waiting=False)    the line's text
"""
import sys
import time

from . import PROG


def span(seconds):
    """A duration as 45s, 3m05s, 2h07m or 3d04h."""
    s = int(seconds + 0.5)
    if s >= 2 * 86400:
        return "%dd%02dh" % (s // 86400, s % 86400 // 3600)
    if s < 60:
        return "%ds" % s
    if s < 3600:
        return "%dm%02ds" % (s // 60, s % 60)
    return "%dh%02dm" % (s // 3600, s % 3600 // 60)


def progressline(done, total, failed, seconds, base=0, waiting=False):
    """done of total, failed, and either that the scans wait in a queue
    or the rate of the scans done after the first base in seconds and the
    time left (once there is a rate to go by)."""
    text = "%d of %d scan%s done, %d failed" % (done, total, "" if total == 1 else "s", failed)
    if waiting:
        return text + ", waiting in the queue"
    if done > base and seconds > 0:
        rate = (done - base) / seconds
        if rate >= 1:
            text += ", %.1f scans/s" % rate
        else:
            text += ", %.1f scans/min" % (rate * 60)
        if done < total:
            text += ", about %s left" % span((total - done) / rate)
    return text


class Progress:
    def __init__(self, total, stream=None, tty=None, every=10.0, prefix=PROG + ": "):
        self.total = total
        self.stream = stream or sys.stdout
        self.tty = self.stream.isatty() if tty is None else tty
        self.every = every if not self.tty else 0.25
        self.prefix = prefix
        self.start = time.monotonic()
        self.clock = self.start
        self.last = self.start
        self.drawn = False
        self.state = (0, 0)
        self.base = 0
        self.waiting = False

    def _line(self):
        return self.prefix + progressline(self.state[0], self.total, self.state[1],
                                          time.monotonic() - self.clock, self.base, self.waiting)

    def _draw(self):
        if self.tty:
            self.stream.write("\r" + self._line() + "\x1b[K")
            self.drawn = True
        else:
            self.stream.write(self._line() + "\n")
        self.stream.flush()

    def startclock(self, done, at=None):
        """The rate from now (or the time at) on, of the scans done after
        these: a queue's wait before does not count."""
        self.clock = time.monotonic() if at is None else at
        self.base = done

    def update(self, done, failed, waiting=False):
        """Shows the state when it is time to (every 10 s in a log);
        waiting: the scans wait in a queue."""
        self.state = (done, failed)
        self.waiting = waiting
        now = time.monotonic()
        if now - self.last >= self.every:
            self.last = now
            self._draw()

    def say(self, line):
        """A line of its own, above the progress line on a terminal."""
        if self.tty and self.drawn:
            self.stream.write("\r\x1b[K")
            self.drawn = False
        self.stream.write(line + "\n")
        self.stream.flush()
        if self.tty:
            self._draw()

    def clear(self):
        """Takes the progress line away (a stop's line comes instead)."""
        if self.tty and self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False

    def end(self):
        """The last state, on a line that stays."""
        if self.tty:
            self._draw()
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False
        elif self.last != self.start:
            # A log that had progress lines gets the final one too.
            self._draw()
