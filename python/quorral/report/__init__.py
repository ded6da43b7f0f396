"""seedreport: the HTML page that checks a cohort's seeds."""
