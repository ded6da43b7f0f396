"""The cohort command: listing, stamps, the results table, reviews, runs
and their back-ends."""

# The command's name, which begins every line it and its modules print.
PROG = "quorral-cohort"


def lastline(text, fallback):
    """The last line a process said (its output as text), or fallback when
    it said nothing: the one line a failure shows."""
    said = text.strip().splitlines()
    return said[-1] if said else fallback
