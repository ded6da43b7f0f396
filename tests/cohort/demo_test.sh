#!/usr/bin/env bash
# The demo's cohort (scripts/samplecohort.sh, which scripts/demo.sh runs
# after its build) with the programs of BIN, in a folder of its own: its
# whole output, the tables (every form of a scan gives the same seeds),
# the reports, and nothing written beside DIR.
#   demo_test.sh BIN
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-demotest-XXXXXX")
trap 'rm -rf "$t"' EXIT
for f in /usr/share/doc/invesalius-examples/examples/Cranium.inv3 /usr/share/mricron/templates/ch2.nii.gz; do
    [ -f "$f" ] || fail "$f missing: scripts/deps.sh installs it"
done
export TMPDIR=$t/tmp
mkdir "$TMPDIR" "$t/run"
cd "$t/run"

bash "$src/scripts/samplecohort.sh" "$bin" sample >out.txt 2>&1 || fail "samplecohort.sh: $(cat out.txt)"
diff - <(sed -E 's/^(quorral-cohort: ran [0-9]+ scans? in )[0-9]+\.[0-9] s$/\1S s/' out.txt) <<'END' ||
-- sample cohort: sample/scans
quorral-cohort: 8 scans in sample/scans, 8 to run
quorral-cohort: ran 8 scans in S s
quorral-cohort: sample/out/results.tsv: 16 rows, 0 failed
quorral-cohort: report: sample/out/report/index.html
-- MRI cohort: sample/scans-mr
quorral-cohort: 1 scan in sample/scans-mr, 1 to run
quorral-cohort: ran 1 scan in S s
quorral-cohort: sample/out-mr/results.tsv: 2 rows, 0 failed
quorral-cohort: report: sample/out-mr/report/index.html
-- open sample/out/report/index.html in a browser
END
    fail "output"

# The seeds by scan: the four forms of each head agree.
seeds() { grep -v '^#' "$1" | awk -F'\t' 'NR > 1 { print $1 "\t" $2 "\t" $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7 }'; }
diff - <(seeds sample/out/results.tsv | sed -E 's#^[a-z]+/(dicom/|pairs/)?(ct|phantom)0[1-4](\.nii\.gz|\.nii|\.hd)?\t#\2\t#' | sort -u) <<'END' ||
ct	l	135	132	51	0.053752	ok
ct	r	119	131	52	0.050675	ok
phantom	l	135	121	47	0.009415	ok
phantom	r	121	135	48	0.009413	ok
END
    fail "sample table: $(seeds sample/out/results.tsv)"
[ "$(seeds sample/out/results.tsv | cut -f 1 | sort -u | tr '\n' ' ')" = \
    "ct/ct01.nii.gz ct/ct02.nii ct/dicom/ct03 ct/pairs/ct04.hd phantom/dicom/phantom03 phantom/pairs/phantom04.hd phantom/phantom01.nii.gz phantom/phantom02.nii " ] ||
    fail "sample scans: $(seeds sample/out/results.tsv | cut -f 1)"
diff - <(seeds sample/out-mr/results.tsv) <<'END' || fail "MRI table: $(seeds sample/out-mr/results.tsv)"
ch2.nii.gz	l	98	106	85	0.554955	ok
ch2.nii.gz	r	82	106	85	0.719114	ok
END
for o in out out-mr; do
    grep -q '<html' "sample/$o/report/index.html" || fail "no report in sample/$o"
done
# Only its four folders; a second run makes them anew, the same.
[ "$(ls -A sample | tr '\n' ' ')" = "out out-mr scans scans-mr " ] || fail "left in sample: $(ls -A sample)"
[ "$(ls -A)" = "out.txt
sample" ] || fail "written beside sample: $(ls -A)"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
bash "$src/scripts/samplecohort.sh" "$bin" sample >again.txt 2>&1 || fail "second run: $(cat again.txt)"
[ "$(grep -c ', 8 to run$' again.txt)" = 1 ] || fail "second run: $(cat again.txt)"
echo "demo's cohort: ok"
