"""The workstation back-end: quorral-scan for each scan, N at once, each in
a process group of its own, so that a stop reaches every step through the
PIDs started here (and a step ends when this process dies, however it
dies)."""
import ctypes
import os
import selectors
import signal
import subprocess

from . import PROG
from . import results

PR_SET_PDEATHSIG = 1


def _libc():
    try:
        return ctypes.CDLL(None, use_errno=True)
    except OSError:
        return None


LIBC = _libc()


def childsetup(parent):
    """In the child before exec: SIGTERM when the parent dies; already
    gone, end at once."""
    def setup():
        if LIBC is not None:
            LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(143)
    return setup


def start(cmd, data=None):
    """The step cmd, data (the list it reads, bytes) on its standard input."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE if data is not None else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                         preexec_fn=childsetup(os.getpid()))
    if data is not None:
        try:
            p.stdin.write(data)
        except BrokenPipeError:
            pass  # the step ended first: its output says why
        finally:
            try:
                p.stdin.close()
            except BrokenPipeError:
                pass
    return p


def stopall(running):
    """SIGTERM to each running step's group, then waits; SIGKILL after 10 s."""
    for p in running:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except OSError:
            pass
    for p in running:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
            p.wait()
        # The group may hold a converter that outlived the step.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass


def runlocal(stepcmd, todo, jobs, out, sides, stop, progress, ends=None):
    """stepcmd(entry) gives the step's argument vector for an entry of todo
    (a scans.Entry, or a runs.Group of seeds to set again: each names its
    scan), and the text for its standard input
    (the entry's list, or None).  Runs them, jobs at once, updating
    progress; stops when stop() is true.  A step that ended without a line
    of its own (a signal, say) is named in a line, and how it ended goes
    into ends (a dict: scan -> results.stepended's words) for its rows.
    Returns True when stopped."""
    sel = selectors.DefaultSelector()
    waiting = list(reversed(todo))
    running = {}   # Popen -> (entry, output chunks)
    done = failed = 0
    try:
        while waiting or running:
            if stop():
                return True
            while waiting and len(running) < jobs:
                e = waiting.pop()
                try:
                    cmd, text = stepcmd(e)
                    p = start(cmd, None if text is None else text.encode("utf-8", "surrogateescape"))
                except OSError as err:
                    progress.say("%s: %s: can't run the step: %s" % (PROG, e.scan, err.strerror))
                    done += 1
                    continue
                running[p] = (e, [])
                sel.register(p.stdout, selectors.EVENT_READ, p)
            for key, _ in sel.select(timeout=0.2):
                p = key.data
                data = os.read(key.fd, 65536)
                if data:
                    running[p][1].append(data)
                    continue
                sel.unregister(p.stdout)
                p.stdout.close()
                st = p.wait()
                e, chunks = running.pop(p)
                said = b"".join(chunks).decode("utf-8", "replace").strip()
                if stop():
                    continue
                if st != 0:
                    # A step that could not write its results says so; one
                    # that died says nothing: name its end.
                    lines = said.splitlines()
                    if not lines:
                        lines = ["%s: %s: %s" % (PROG, e.scan, results.stepended(st))]
                        if ends is not None:
                            ends[e.scan] = results.stepended(st)
                    for line in lines:
                        progress.say(line)
                done += 1
                failed += any(r is None or r["status"] != "ok"
                              for r in (results.readres(out, e.scan, s) for s in sides))
                progress.update(done, failed)
            progress.update(done, failed)
        return False
    finally:
        if running:
            stopall(list(running))
            for p in running:
                p.stdout.close()
        sel.close()
