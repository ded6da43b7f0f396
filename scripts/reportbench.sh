#!/usr/bin/env bash
# The report at cohort scale: writes a made-up table of 5,000 scans
# (10,000 rows, with a picture and a view each) into build/reportbench,
# times seedreport on it, then times the page in Debian's chromium: until
# it is interactive, a sort and a filter over all rows at 100 and 1,000
# lines a page, and at 1,000 a rating key and Escape from the enlarged
# view, from the key's event to the next frame.  Then the
# memory of 1,000 rows on one page, each with its own picture of a
# 512 x 512 x 300 scan and its own view (build/reportbench-pictures),
# the table scrolled from top to bottom so that every thumbnail loads.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh chromium
dir=build/reportbench
if [ ! -f $dir/results.tsv ]; then
    rm -rf $dir
    /usr/bin/python3 tests/report/makecohort.py $dir 5000
fi
# seedreport reads the step's contract from quorral-scan: that of
# build/release (or QUORRAL_BIN), else the one on PATH.
for d in "${QUORRAL_BIN:-}" build/release; do
    if [ -n "$d" ] && [ -x "$d/quorral-scan" ]; then PATH=$(cd "$d" && pwd):$PATH; break; fi
done
export REPORT_NODE_DIR
REPORT_NODE_DIR=$(tests/report/npmdeps.sh build/report-node)
start=$EPOCHREALTIME
PYTHONPATH=python /usr/bin/python3 -B -m quorral.report $dir/results.tsv $dir/report
end=$EPOCHREALTIME
awk -v a="$start" -v b="$end" 'BEGIN { printf "seedreport: %.2f s\n", b - a }'
node tests/report/pagetime.js $dir/report/index.html 5
pics=build/reportbench-pictures
if [ ! -f $pics/results.tsv ]; then
    rm -rf $pics
    /usr/bin/python3 tests/report/makecohort.py $pics pictures=500
fi
PYTHONPATH=python /usr/bin/python3 -B -m quorral.report $pics/results.tsv $pics/report >/dev/null
node tests/report/pagemem.js $pics/report/index.html
