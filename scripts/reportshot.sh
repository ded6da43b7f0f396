#!/usr/bin/env bash
# A picture of the report of any results table, as the README shows it:
#   scripts/reportshot.sh [--review] TABLE PNG [WIDTH HEIGHT]
# With --review, of a review under way (docs/review.png): seeds rated,
# one enlarged, rated, noted and moved by a click.
# The report is made in a temporary folder and removed afterwards; the
# picture is written under a temporary name and renamed into place.
# seedreport runs from the source tree, with the quorral-scan of
# QUORRAL_BIN (or of build/release, build/demo, PATH).
set -euo pipefail
mode=""
if [ "${1:-}" = --review ]; then
    mode=review
    shift
fi
[ $# -eq 2 ] || [ $# -eq 4 ] || { echo " usage: reportshot.sh [--review] TABLE PNG [WIDTH HEIGHT]"; exit 1; }
top=$(cd "$(dirname "$0")/.." && pwd)
table=$1
png=$2
"$top/scripts/deps.sh" chromium
export REPORT_NODE_DIR
REPORT_NODE_DIR=$("$top/tests/report/npmdeps.sh" "$top/build/report-node")
# seedreport reads the step's contract from quorral-scan: that of
# QUORRAL_BIN, else of a build here, else the one on PATH.
for d in "${QUORRAL_BIN:-}" "$top/build/release" "$top/build/demo"; do
    if [ -n "$d" ] && [ -x "$d/quorral-scan" ]; then PATH=$d:$PATH; break; fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/reportshot-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
PYTHONPATH="$top/python" /usr/bin/python3 -B -m quorral.report "$table" "$tmp/report" >/dev/null
part=$(mktemp "$(dirname "$png")/.reportshot-XXXXXX")
trap 'rm -rf "$tmp" "$part" "$part.tmp"' EXIT
node "$top/tests/report/shot.js" "$tmp/report/index.html" "$part.tmp" "${3:-1280}" "${4:-1500}" $mode
mv "$part.tmp" "$png"
