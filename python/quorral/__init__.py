"""quorral's cohort layer: the cohort command (quorral.cohort), its report
(quorral.report) and the Snakemake workflow's functions (quorral.workflow),
over the compiled tools."""
import os
import signal

# The last line of every program's --version (the C++ programs' is set in
# CMakeLists.txt).
LICENCE = "Licensed under the Apache License, Version 2.0"


def version():
    """The release, from the one VERSION file: installed beside this
    module, or at the top of the source tree."""
    here = os.path.dirname(os.path.realpath(__file__))
    for path in (os.path.join(here, "VERSION"), os.path.join(here, "..", "..", "VERSION")):
        try:
            with open(path, encoding="utf-8") as f:
                return f.readline().strip() or "unknown"
        except OSError:
            continue
    return "unknown"


def lastline(text, fallback):
    """The last line a process said (its output as text), or fallback when
    it said nothing: the one line a failure shows."""
    said = text.strip().splitlines()
    return said[-1] if said else fallback


def teststop(point):
    """For the tests, which must reach narrow moments without waiting (a
    kill right after a job is submitted, say): when QUORRAL_TESTSTOP names
    point ("POINT" or "POINT:SIG", SIG one of INT, TERM, HUP, KILL, the
    last the default), the process sends itself that signal there; INT
    goes to its whole process group, as a terminal's Ctrl-C does.  The
    points are named where they are."""
    t = os.environ.get("QUORRAL_TESTSTOP", "")
    name, _, sig = t.partition(":")
    if not t or name != point:
        return
    s = {"INT": signal.SIGINT, "TERM": signal.SIGTERM, "HUP": signal.SIGHUP}.get(sig, signal.SIGKILL)
    if s == signal.SIGINT:
        os.killpg(0, s)
    else:
        os.kill(os.getpid(), s)
