"""The cohort command: listing, stamps, the results table, reviews, runs
and their back-ends."""

# The command's name, which begins every line it and its modules print.
PROG = "quorral-cohort"
