"""What the compiled step declares to the scripts, read from
`quorral-scan -c` rather than copied: the contract's version, the result
record's keys in their order, the steps a failed row may name, the kinds
of the import's warnings (a code, the pattern each warning of the kind
matches whole, and how the report names and explains it), the search's
figures the report's flags use, and the words of a grown region's flags.

A process loads it once, from the quorral-scan it runs (load), and every
module reads it through current().  `quorral-scan -c` with options also
checks them: check() gives its refusal as the step said it.

The results table carries it, but the keys, in its head (headerlines):
each line `# WORD: FIELDS` for the step's line `WORD<tab>FIELDS`, so that
the table's readers (seedreport) need no step (fromtable).  The tables
of 1.1 and 1.2 carry none and are read with the contract of 1.2
(contract1.txt: what that release's step declared, with the names and
explanations its report gave the warnings), which holds 1.1's steps,
kinds and figures: a record of the past, never changed.
"""
import os
import re
import subprocess

from .. import lastline


class Contract:
    """version: the contract's version; keys: the record's keys in order;
    steps: the step names; warnings: [(code, compiled pattern)]; texts:
    {code: (label, explanation)} of the warnings that have them; nocand:
    the measure no candidate undercut; reach: the neighbourhood's reach in
    columns, rows and slices; regionflags: the words a record's
    regionflags may hold, and regiontexts their labels and explanations;
    lines: the lines declared, but the keys, as the step wrote them (for
    the table's head)."""
    __slots__ = ("version", "keys", "steps", "warnings", "texts", "nocand", "reach",
                 "regionflags", "regiontexts", "lines")

    def kinds(self, warnings):
        """The codes of the warnings in a row's warnings text ("; "
        between them), each kind once, in the contract's order; a warning
        of no declared kind gives "other"."""
        found = set()
        for w in warnings.split("; ") if warnings else []:
            code = next((c for c, p in self.warnings if p.fullmatch(w)), "other")
            found.add(code)
        return [c for c, _ in self.warnings if c in found] + (["other"] if "other" in found else [])

    def headerlines(self):
        """The lines of the table's head that carry the contract."""
        return ["# %s: %s" % tuple(line.split("\t", 1)) for line in self.lines]


# The newest version of the contract these scripts read: a later one
# changed what a reader takes from it, and is refused.
READS = 2


def newer(c):
    """The words that say c is newer than these scripts read, or None."""
    if c.version <= READS:
        return None
    return "contract %d, newer than the %d this release reads: use a newer quorral" % (c.version, READS)


def empty():
    """A contract that declares nothing yet."""
    c = Contract()
    c.version, c.keys, c.steps, c.warnings, c.texts, c.nocand, c.reach = 1, [], [], [], {}, None, None
    c.regionflags, c.regiontexts, c.lines = [], {}, []
    return c


def addline(c, line):
    """Adds one line of the step's contract to c: False when it is not
    one."""
    f = line.split("\t")
    try:
        if f[0] == "contract" and len(f) == 2 and f[1].isdigit():
            c.version = int(f[1])
        elif f[0] == "key" and len(f) == 2:
            c.keys.append(f[1])
        elif f[0] == "step" and len(f) == 2:
            c.steps.append(f[1])
        elif f[0] == "warning" and len(f) in (3, 5):
            c.warnings.append((f[1], re.compile(f[2])))
            if len(f) == 5:
                c.texts[f[1]] = (f[3], f[4])
        elif f[0] == "search" and len(f) == 3 and f[1] == "nocand":
            c.nocand = float(f[2])
        elif f[0] == "search" and len(f) == 3 and f[1] == "reach":
            c.reach = tuple(int(v) for v in f[2].split())
        elif f[0] == "regionflag" and len(f) in (2, 4):
            c.regionflags.append(f[1])
            if len(f) == 4:
                c.regiontexts[f[1]] = (f[2], f[3])
        else:
            return False
    except (ValueError, re.error):
        return False
    if f[0] != "key":
        c.lines.append(line)
    return True


def finish(c, keys=True):
    """c once it declares all a reader needs (keys: the record's keys
    too), else None."""
    if (keys and not c.keys) or not c.steps or c.nocand is None or c.reach is None \
            or len(c.reach) != 3:
        return None
    c.keys, c.steps, c.regionflags = tuple(c.keys), tuple(c.steps), tuple(c.regionflags)
    return c


def parse(text, where="quorral-scan -c", keys=True):
    """(Contract, None) of the lines `quorral-scan -c` prints, or (None,
    the line why they are not one); where: what the lines are, for that
    line; keys: whether the record's keys must be among them."""
    c = empty()
    for num, line in enumerate(text.split("\n")[:-1], 1):
        if not addline(c, line):
            return None, "line %d of %s is not of its contract: %r" % (num, where, line)
    if not text.endswith("\n") or finish(c, keys) is None:
        return None, "%s gave no whole contract" % where
    later = newer(c)
    if later:
        return None, "%s declares %s" % (where, later)
    return c, None


# The contract of the tables of 1.1 and 1.2, which carry none.
EARLIEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "contract1.txt")

# The start of a line of the table's head that carries the contract.
HEADWORDS = ("contract", "step", "warning", "search", "regionflag")


def iscontractline(line):
    """True for a line of a table's head that carries the contract."""
    return any(line.startswith("# %s: " % w) for w in HEADWORDS)


def fromtable(lines):
    """The contract that a table's head carries, from its lines that
    iscontractline ([(line number, line)]), or that of 1.2 where it
    carries none: (Contract, None) or (None, the line why not)."""
    if not lines:
        try:
            with open(EARLIEST, encoding="utf-8") as f:
                return parse(f.read(), "the contract of 1.2", keys=False)
        except OSError as e:
            return None, "can't read %s: %s" % (EARLIEST, e.strerror)
    c = empty()
    for num, line in lines:
        if not addline(c, line[2:].replace(": ", "\t", 1)):
            return None, "line %d: not a line of the step's contract: %r" % (num, line)
        later = newer(c) if line.startswith("# contract: ") else None
        if later:
            return None, "line %d: the table's %s" % (num, later)
    if finish(c, keys=False) is None:
        return None, "line %d: the step's contract in the head is not whole" % lines[-1][0]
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


def use(c):
    """Makes c the process's current contract (seedreport: the table's)."""
    global CURRENT
    CURRENT = c


def current():
    """The contract loaded by this process."""
    if CURRENT is None:
        raise RuntimeError("the step's contract was not loaded (quorral-scan -c)")
    return CURRENT
