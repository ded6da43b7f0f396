"""The cohort command: listing, stamps, the results table, reviews, runs
and their back-ends."""
