"""What the compiled step declares to the scripts, read from
`quorral-scan -c` rather than copied: the result record's keys in their
order, the steps a failed row may name, the kinds of the import's
warnings (a code and the pattern each warning of the kind matches
whole), the search's figures the report's flags use, and the words of a
grown region's flags.

A process loads it once, from the quorral-scan it runs (load), and every
module reads it through current().  `quorral-scan -c` with options also
checks them: check() gives its refusal as the step said it.
"""
import re
import subprocess

from . import lastline


class Contract:
    """keys: the record's keys in order; steps: the step names;
    warnings: [(code, compiled pattern)]; nocand: the measure no candidate
    undercut; reach: the neighbourhood's reach in columns, rows and
    slices; regionflags: the words a record's regionflags may hold."""
    __slots__ = ("keys", "steps", "warnings", "nocand", "reach", "regionflags")

    def kinds(self, warnings):
        """The codes of the warnings in a row's warnings text ("; "
        between them), each kind once, in the contract's order; a warning
        of no declared kind gives "other"."""
        found = set()
        for w in warnings.split("; ") if warnings else []:
            code = next((c for c, p in self.warnings if p.fullmatch(w)), "other")
            found.add(code)
        return [c for c, _ in self.warnings if c in found] + (["other"] if "other" in found else [])


def parse(text):
    """(Contract, None) of the lines `quorral-scan -c` prints, or (None,
    the line why they are not one)."""
    c = Contract()
    c.keys, c.steps, c.warnings, c.nocand, c.reach = [], [], [], None, None
    c.regionflags = []
    for num, line in enumerate(text.split("\n")[:-1], 1):
        f = line.split("\t")
        try:
            if f[0] == "key" and len(f) == 2:
                c.keys.append(f[1])
            elif f[0] == "step" and len(f) == 2:
                c.steps.append(f[1])
            elif f[0] == "warning" and len(f) == 3:
                c.warnings.append((f[1], re.compile(f[2])))
            elif f[0] == "search" and len(f) == 3 and f[1] == "nocand":
                c.nocand = float(f[2])
            elif f[0] == "search" and len(f) == 3 and f[1] == "reach":
                c.reach = tuple(int(v) for v in f[2].split())
            elif f[0] == "regionflag" and len(f) == 2:
                c.regionflags.append(f[1])
            else:
                raise ValueError(line)
        except (ValueError, re.error):
            return None, "line %d of quorral-scan -c is not of its contract: %r" % (num, line)
    if not c.keys or not c.steps or c.nocand is None or c.reach is None or len(c.reach) != 3 \
            or not text.endswith("\n"):
        return None, "quorral-scan -c gave no whole contract"
    c.keys, c.steps, c.regionflags = tuple(c.keys), tuple(c.steps), tuple(c.regionflags)
    return c, None


CURRENT = None


def check(scanprog, opts=()):
    """Runs `quorral-scan -c OPTS`: (Contract, None), or (None, the line
    why not: the step's refusal of the options, as it said it, or why it
    could not run).  The contract becomes the process's current one."""
    global CURRENT
    try:
        r = subprocess.run([scanprog, "-c"] + list(opts), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as e:
        return None, "can't run %s: %s" % (scanprog, e.strerror)
    text = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0:
        return None, lastline(text, "%s -c ended with status %d" % (scanprog, r.returncode))
    c, err = parse(text)
    if err:
        return None, err
    CURRENT = c
    return c, None


def load(scanprog):
    """The contract of scanprog (loaded once a process): (Contract, None)
    or (None, the line why not)."""
    if CURRENT is not None:
        return CURRENT, None
    return check(scanprog)


def current():
    """The contract loaded by this process."""
    if CURRENT is None:
        raise RuntimeError("the step's contract was not loaded (quorral-scan -c)")
    return CURRENT
