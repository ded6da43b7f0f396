#!/usr/bin/env bash
# The Snakemake workflow end to end on a small cohort (image pairs, NIfTI
# files, a broken file): the same tables as quorral-cohort, first run and
# reruns (only new, failed or changed scans run; a removed scan is named
# and left out), masks and kept pairs, reviews, its configuration checked
# by the schema, snakemake --lint, the OUT lock it shares with the cohort
# command, unfinished scans, what a killed run left, and the installed
# workflow.
#   workflow_test.sh BIN PHANTOM
# BIN holds quorral-scan and the tools (a build folder).
set -euo pipefail
bin=$(cd "$1" && pwd)
phantom=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cohort=$bin/quorral-cohort
snakefile=$src/workflow/Snakefile
. "$here/lib.sh"

t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-workflowtest-XXXXXX")
holder=""
cleanup() {
    local st=$?
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
    rm -rf "$t"
    exit $st
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

# The cohort: two phantom pairs (one in a subfolder), a NIfTI file with
# a NIfTI mask, a broken NIfTI file.
mkdir -p small/sub
"$phantom" small/p1 48 48 24 >/dev/null
"$phantom" small/sub/p2 48 40 20 >/dev/null
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
z, y, x = np.mgrid[0:20, 0:40, 0:48]
a = (1000 + 40 * np.sin(x / 3.0) + 30 * np.cos(y / 4.0) + 5 * z).astype(np.int16)
a[6:14, 10:30, 8:20] -= 700
nib.save(nib.Nifti1Image(a.transpose(2, 1, 0), np.diag([0.9, 0.9, 2.0, 1])), "small/n1.nii.gz")
m = np.zeros(a.shape, np.uint8)
m[4:16, 8:32, 4:44] = 1
nib.save(nib.Nifti1Image(m.transpose(2, 1, 0), np.diag([0.9, 0.9, 2.0, 1])), "small/n1-m.nii.gz")'
printf 'not a NIfTI file' >small/broken.nii.gz

# smk OUT [-flag ...] [key=value ...]: the workflow on small into OUT;
# its lines in smk.txt, its status in st.
smk() {
    local o=$1 flags=()
    shift
    while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do
        flags+=("$1")
        shift
    done
    st=0
    snakemake -s "$snakefile" --cores 2 -q "${flags[@]}" --config dir=small out="$o" bin="$bin" "$@" \
        >smk.txt 2>&1 || st=$?
}
ok() { [ $st = 0 ] || fail "snakemake $*: status $st: $(tail -n 20 smk.txt)"; }
# A table without its date line, which differs between runs.
nodate() { grep -v '^# date: ' "$1"; }
said() { grep -q "^quorral workflow: $1\$" smk.txt || fail "no line '$1': $(grep 'quorral workflow' smk.txt)"; }
stamps() { stat -c '%n %i %Y' "$@"; }

# --- Lint ---
snakemake -s "$snakefile" --lint --config dir=small out=outx >lint.txt 2>&1 || fail "lint: $(cat lint.txt)"
[ "$(tail -n 1 lint.txt)" = "Congratulations, your workflow is in a good condition!" ] || fail "lint: $(cat lint.txt)"
grep -q '^Lints for' lint.txt && fail "lint: $(cat lint.txt)"

# --- Configurations refused: one line, status 1, nothing made ---
while IFS='|' read -r conf line; do
    st=0
    # shellcheck disable=SC2086
    snakemake -s "$snakefile" --cores 1 -q --config dir=small out=outx bin="$bin" $conf >bad.txt 2>&1 || st=$?
    [ $st = 1 ] || fail "$conf: status $st: $(cat bad.txt)"
    [ "$(grep -v '^Building DAG of jobs...$' bad.txt)" = "quorral workflow: $line" ] || fail "$conf: $(cat bad.txt)"
    [ ! -e outx ] || fail "$conf made outx"
done <<'EOF'
sidez=l|config: Additional properties are not allowed ('sidez' was unexpected)
add=many|config add: 'many' is not valid under any of the given schemas
batch=0|config batch: 0 is less than the minimum of 1
keep_pairs=maybe|config keep_pairs: 'maybe' is not valid under any of the given schemas
add=70000|add takes auto or a whole number from -65535 to 65535, not 70000
series=(|series takes an extended regular expression, not (
sides=l,l|sides takes l, r or l,r, not l,l
dir=nosuch|nosuch is not a folder
out=small|out must be neither dir nor hold it in out/scans
out=small/p1.hd|small/p1.hd is not a folder
EOF
# A missing key is refused before anything is planned: nothing but the line.
st=0
snakemake -s "$snakefile" --cores 1 -q --config dir=small >bad.txt 2>&1 || st=$?
[ $st = 1 ] && [ "$(cat bad.txt)" = "quorral workflow: config: 'out' is a required property" ] ||
    fail "no out: $st $(cat bad.txt)"

# --- A dry run plans and makes nothing ---
smk outk -n batch=2 add=100
ok dry run
said "5 scans in small, 5 to run in 3 jobs"
[ ! -e outk ] || fail "a dry run made outk"

# --- First run: the cohort command's table, jobs of 2 scans ---
# (The broken file is a failed row: status 3; the workflow keeps its 0.)
runs3 "$cohort" run small outc --bin "$bin" --add 100 >run.txt || fail "cohort: $(cat run.txt)"
smk outk batch=2 add=100
ok first run
said "5 scans in small, 5 to run in 3 jobs"
said "outk/results.tsv: 10 rows, 2 failed"
diff <(nodate outc/results.tsv) <(nodate outk/results.tsv) || fail "the tables differ"
cmp outc/scans.list outk/scans.list || fail "the listings differ"
[ "$(grep -c $'\tok\t' outk/results.tsv)" = 8 ] || fail "no seeds: $(cat outk/results.tsv)"
[ -f outk/report/index.html ] || fail "no report: $(cat smk.txt)"
# The run's files: its lists and logs, one folder named by the run.
[ "$(ls outk/snakemake | wc -l)" = 1 ] || fail "run folders: $(ls outk/snakemake)"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls "$TMPDIR")"

# --- Reruns: only the failed scans; then a new, a changed and a removed scan ---
before=$(stamps outk/scans/p1.hd/l.res outk/scans/sub/p2.hd/r.res)
failedbefore=$(stamps outk/scans/broken.nii.gz/l.res)
smk outk add=100
ok rerun
said "5 scans in small, 1 to run in 1 job"
[ "$before" = "$(stamps outk/scans/p1.hd/l.res outk/scans/sub/p2.hd/r.res)" ] || fail "reran up-to-date scans"
[ "$failedbefore" != "$(stamps outk/scans/broken.nii.gz/l.res)" ] || fail "the failed scan did not run again"
cp small/p1.hd small/p3.hd
cp small/p1.im small/p3.im
touch -d 2001-01-01 small/sub/p2.im
mv small/broken.nii.gz gone.nii.gz
for run in cohort smk; do
    if [ $run = cohort ]; then
        "$cohort" run small outc --bin "$bin" --add 100 >run.txt || fail "cohort rerun: $(cat run.txt)"
    else
        smk outk add=100
        ok changes
    fi
done
said "5 scans in small, 2 to run in 2 jobs"
said "broken.nii.gz is no longer in small: its results in out/scans are left out of the table"
[ "$(stamps outk/scans/p1.hd/l.res)" = "$(echo "$before" | head -n 1)" ] || fail "reran p1.hd"
diff <(nodate outc/results.tsv) <(nodate outk/results.tsv) || fail "the tables differ after changes"
! grep -q '^broken' outk/results.tsv || fail "a removed scan's rows stayed"

# --- Other options: all scans again; sides alone changes only the table ---
smk outk add=200
ok other add
said "5 scans in small, 5 to run in 3 jobs"
smk outk add=200 sides=r
ok sides r
said "5 scans in small, 0 to run in 0 jobs"
[ "$(sed -n 3p outk/results.tsv)" = "# options: add=200 mask= sides=r" ] || fail "options line: $(head -n 3 outk/results.tsv)"
[ "$(grep -v '^#' outk/results.tsv | cut -f 2 | sort | uniq -c | tr -s ' ')" = " 5 r
 1 side" ] || fail "sides=r table: $(cat outk/results.tsv)"

# --- Masks and kept pairs, as the cohort command does them ---
runs3 "$cohort" run small outcm --bin "$bin" --mask=-m.nii.gz --keep-pairs --sides l >run.txt ||
    fail "cohort mask: $(cat run.txt)"
# (Its jobs in Snakemake's own process, as --force-use-threads runs them.)
smk outm --force-use-threads mask=-m.nii.gz keep_pairs=1 sides=l
ok mask
diff <(nodate outcm/results.tsv) <(nodate outm/results.tsv) || fail "mask tables differ"
[ -f outm/scans/n1.nii.gz/image.hd ] && [ -f outm/scans/n1.nii.gz/mask.hd ] || fail "no kept pairs"
cmp outcm/scans/n1.nii.gz/image.im outm/scans/n1.nii.gz/image.im || fail "kept pairs differ"

# --- Reviews applied by the cohort command hold through the workflow's
# reruns; a changed scan's review is set aside with a line ---
mkdir rv
"$phantom" rv/p1 48 48 24 >/dev/null
"$phantom" rv/p2 48 48 24 >/dev/null
snakemake -s "$snakefile" --cores 2 -q --config dir=rv out=outr bin="$bin" >smk.txt 2>&1 || fail "reviews: $(cat smk.txt)"
printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n%s\n%s\n' \
    $'p1.hd\tl\tpass\tgood\t\t\t\tme\t2026-12-12T14:00:00Z' \
    $'p2.hd\tr\tfail\tmoved\t10\t11\t12\tme\t2026-12-12T14:00:00Z' >review.tsv
"$cohort" review outr review.tsv --bin "$bin" >run.txt || fail "review: $(cat run.txt)"
cp -a outr outrc
touch -d 2001-01-01 rv/p1.im
"$cohort" run rv outrc --bin "$bin" >run.txt || fail "cohort after review: $(cat run.txt)"
snakemake -s "$snakefile" --cores 2 -q --config dir=rv out=outr bin="$bin" >smk.txt 2>&1 || fail "reviews: $(cat smk.txt)"
said "p1.hd changed since its review: the review is set aside in reviews-set-aside.tsv"
diff <(nodate outrc/results.tsv) <(nodate outr/results.tsv) || fail "tables after a review"
cmp outrc/accepted.tsv outr/accepted.tsv || fail "accepted seed box files"
cmp outrc/reviews.tsv outr/reviews.tsv || fail "kept reviews"
[ "$(grep -c $'\tfail\tmoved\t' outr/results.tsv)" = 1 ] || fail "the kept review's row: $(cat outr/results.tsv)"

# --- The OUT lock: a run that holds it keeps the workflow out ---
cp outk/results.tsv table.before
/usr/bin/python3 -c '
import fcntl, os, time
fd = os.open("outk/.lock", os.O_RDWR | os.O_CREAT)
fcntl.lockf(fd, fcntl.LOCK_EX)
os.ftruncate(fd, 0)
os.pwrite(fd, b"otherhost 4242\n", 0)
print("held", flush=True)
time.sleep(600)' >held.txt &
holder=$!
for i in $(seq 1 100); do [ -s held.txt ] && break; sleep 0.1; done
[ -s held.txt ] || fail "the lock was not taken"
smk outk add=200
[ $st = 1 ] || fail "a held OUT: status $st"
[ "$(tail -n 1 smk.txt)" = "quorral workflow: outk is in use by run 4242 on otherhost" ] || fail "held OUT: $(cat smk.txt)"
cmp table.before outk/results.tsv || fail "a refused run changed the table"
kill "$holder"
wait "$holder" || true
holder=""
# Snakemake's own lock is given back: the next run works.
smk outk add=200
ok after the lock
said "5 scans in small, 0 to run in 0 jobs"
# A workflow that runs holds OUT: the cohort command is kept out.  Its
# one scan is a DICOM series whose converter waits for a file.
mkdir fakebin
/usr/bin/python3 "$here/exports.py" onefolder slow || fail "exports.py"
# (It ends when told to, or when the test's folder is gone.)
printf '#!/bin/sh\n: >"%s/converting"\nwhile [ ! -e "%s/go" ] && [ -d "%s" ]; do sleep 0.1; done\nexit 1\n' \
    "$t" "$t" "$t" >fakebin/dcm2niix
chmod +x fakebin/dcm2niix
PATH=$t/fakebin:$PATH setsid snakemake -s "$snakefile" --cores 1 -q --config dir=slow out=outs bin="$bin" \
    >slow.txt 2>&1 &
holder=$!
for i in $(seq 1 300); do [ -e converting ] && break; sleep 0.1; done
[ -e converting ] || fail "the slow run did not start: $(cat slow.txt)"
[ "$(ps -o pgid= -p "$holder" | tr -d ' ')" = "$holder" ] || fail "the slow run has no group of its own"
st=0
"$cohort" run slow outs --bin "$bin" >run.txt || st=$?
[ $st = 1 ] && [ "$(cat run.txt)" = "quorral-cohort: outs is in use by run $holder on $(hostname)" ] ||
    fail "cohort run beside the workflow: $st $(cat run.txt)"
# Killed whole, the run leaves files that the next run reclaims in OUT
# and TMPDIR.  Snakemake's own records here (its locks and incomplete
# marks, which name only that run's files) are Snakemake's to keep: they
# hold no later run back, and snakemake --unlock clears them.
kill -KILL -- -"$holder"
{ wait "$holder"; } 2>/dev/null || true
holder=""
[ -n "$(ls -A .snakemake/locks)" ] || fail "the killed run left no Snakemake lock"
: >go
PATH=$t/fakebin:$PATH snakemake -s "$snakefile" --cores 1 -q --config dir=slow out=outs bin="$bin" \
    >slow.txt 2>&1 || fail "after a kill: $(cat slow.txt)"
[ "$(grep -c $'^s1\t[lr]\t\t\t\t\tfailed\tdcm2niix\t' outs/results.tsv)" = 2 ] ||
    fail "the slow run's table: $(cat outs/results.tsv)"
[ "$(ls outs/snakemake | wc -l)" = 1 ] || fail "after a kill, run folders: $(ls outs/snakemake)"
clean "after a kill" outs

# --- What a killed run left is reclaimed; unfinished scans fail the run ---
mkdir -p outk/snakemake/20010101T000000-1
: >outk/snakemake/20010101T000000-1/0.done
rm -r outk/scans/p3.hd
: >outk/scans/p3.hd
smk outk add=200
[ $st = 1 ] || fail "unfinished: status $st: $(cat smk.txt)"
grep -q "^1 scan did not finish: its rows say so$" smk.txt || fail "unfinished: $(cat smk.txt)"
grep -q "^quorral workflow: quorral-scan: can't write the results of p3.hd in $t/outk/scans: Not a directory$" smk.txt ||
    fail "unwritten results: $(cat smk.txt)"
[ "$(ls outk/snakemake)" != 20010101T000000-1 ] && [ "$(ls outk/snakemake | wc -l)" = 1 ] ||
    fail "old run folder left: $(ls outk/snakemake)"
row=$(grep '^p3.hd	r' outk/results.tsv)
log=$(echo "$row" | sed -n 's/.*(log: \(snakemake\/[^)]*\.log\)).*/\1/p')
[ -n "$log" ] && grep -q "can't write the results of p3.hd" "outk/$log" || fail "unfinished row: $row"
rm outk/scans/p3.hd
smk outk add=200
ok after unfinished

# --- A step that a signal ends (its own test hook kills it after its
# first side): the table is made, its scans' rows and the job's log say
# how the step ended, and the run fails as for unfinished scans ---
QUORRAL_TESTSTOP=side:KILL smk outsig batch=5
[ $st = 1 ] && grep -q "^5 scans did not finish: their rows say so$" smk.txt &&
    said "the step ended with signal 9" || fail "a killed step: $st $(cat smk.txt)"
[ "$(grep -v '^#' outsig/results.tsv | cut -f 9 | grep -c '^not finished: the step ended with signal 9 (log: snakemake/[^)]*/0\.log)$')" = 10 ] ||
    fail "a killed step's rows: $(cat outsig/results.tsv)"
[ "$(tail -n 1 outsig/snakemake/*/0.log)" = "quorral workflow: the step ended with signal 9" ] ||
    fail "a killed step's log: $(cat outsig/snakemake/*/0.log)"

# --- Installed: the workflow in share/quorral/workflow finds the rest ---
if [ -f "$bin/cmake_install.cmake" ]; then
    cmake --install "$bin" --prefix "$t/prefix" >/dev/null || fail "install"
    st=0
    PATH=$t/prefix/bin:/usr/bin:/bin snakemake -s "$t/prefix/share/quorral/workflow/Snakefile" --cores 2 -q \
        --config dir=small out=outi add=200 >smk.txt 2>&1 || st=$?
    ok installed
    diff <(nodate outk/results.tsv) <(nodate outi/results.tsv) || fail "installed table"
    (cd "$t/prefix/share/quorral" && snakemake -s workflow/Snakefile --lint --config dir=. out=o >"$t/lint.txt" 2>&1) ||
        fail "installed lint: $(cat lint.txt)"
fi
echo "workflow: ok"
