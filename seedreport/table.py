# The cohort's results table as the report reads it.  Its format (columns,
# comment lines, what a row may hold) lives in the cohort's results module;
# the report only reads through it.
from results import Row, parse, readfile  # noqa: F401
