"""Progress of a cohort run: on a terminal one line updated in place, in a
log a plain line every 10 s or so; other lines of the run go between.

    p = Progress(total)      p.update(done, failed)      p.say(line)      p.end()
    progressline(done, total, failed, seconds)    the line's text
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


def progressline(done, total, failed, seconds):
    """done of total, failed, the rate and the time left (once there is a
    rate to go by)."""
    text = "%d of %d scan%s done, %d failed" % (done, total, "" if total == 1 else "s", failed)
    if done > 0 and seconds > 0:
        rate = done / seconds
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
        self.last = self.start
        self.drawn = False
        self.state = (0, 0)

    def _line(self):
        return self.prefix + progressline(self.state[0], self.total, self.state[1],
                                          time.monotonic() - self.start)

    def _draw(self):
        if self.tty:
            self.stream.write("\r" + self._line() + "\x1b[K")
            self.drawn = True
        else:
            self.stream.write(self._line() + "\n")
        self.stream.flush()

    def update(self, done, failed):
        """Shows the state when it is time to (every 10 s in a log)."""
        self.state = (done, failed)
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
