#!/usr/bin/env bash
# The cohort command end to end: the sample cohort made from the real head
# CT (a DICOM series, NIfTI files in two orientations, an image pair, a
# broken file) through the workstation back-end, Snakemake and the Slurm
# back-end on a single-node cluster started here: identical tables, the
# direct import's seed for every form, reruns that run only new, failed or
# changed scans.  Then what a batch run meets: link loops, bad options,
# two runs on one OUT, import warnings, stops and kills, names that are not
# scans, progress, unfinished and removed scans, masks, odd files and bad
# command lines.
#   cohort_test.sh BIN PHANTOM INVIMPORT
# BIN holds quorral-scan and the tools (a build folder).
set -euo pipefail
bin=$(cd "$1" && pwd)
phantom=$(realpath "$2")
invimport=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cohort=$bin/quorral-cohort
. "$here/lib.sh"
. "$here/sample.sh"

t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-cohorttest-XXXXXX")
cluster=""
cleanup() {
    local st=$?
    if [ -n "$cluster" ]; then bash "$here/slurmcluster.sh" stop "$cluster" || st=1; fi
    rm -rf "$t"
    exit $st
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Steps' temporary folders go here, so that leftovers show.
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

makesample
# The seeds of canon1024, the direct import as the cohort's -a 1024 gives it.
seedof() { "$bin/quorral" canon1024 "$1" seed | sed -n 's/.*seed found at x=\([0-9-]*\)  y=\([0-9-]*\)  z=\([0-9-]*\)  meas=\(.*\)$/\1\t\2\t\3\t\4/p'; }
sl=$(seedof l)
sr=$(seedof r)
[ -n "$sl" ] && [ -n "$sr" ] || fail "no seed for the direct import"

header=$'scan\tside\tx\ty\tz\tmeas\tstatus\tstep\tline\tpicture\tcolumns\trows\tslices\tcx\tcy\tcz\twarnings'
# The first 17 columns (the review's follow; checked on their own below).
rowsof() { grep -v '^#' "$1" | cut -f 1-17; }
# The table expected for the sample cohort.
expect() {
    local s
    echo "$header"
    printf 'broken.nii.gz\tl\t\t\t\t\tfailed\tnii2im\tnii2im: can'"'"'t read NIfTI file broken.nii.gz\t\t\t\t\t\t\t\t\n'
    printf 'broken.nii.gz\tr\t\t\t\t\tfailed\tnii2im\tnii2im: can'"'"'t read NIfTI file broken.nii.gz\t\t\t\t\t\t\t\t\n'
    for s in "$@"; do
        printf '%s\tl\t%s\tok\t\t\tscans/%s/l.png\t256\t256\t108\t128\t128\t54\t\n' "$s" "$sl" "$s"
        printf '%s\tr\t%s\tok\t\t\tscans/%s/r.png\t256\t256\t108\t128\t128\t54\t\n' "$s" "$sr" "$s"
    done
}
# A command line that must be refused: one line, status 1.
bad() {
    local st=0
    "$cohort" "$@" >out.txt 2>&1 || st=$?
    [ $st = 1 ] || fail "$* gave status $st: $(cat out.txt)"
    [ "$(wc -l <out.txt)" = 1 ] || fail "$* gave more than one line: $(cat out.txt)"
}

# --- Workstation back-end ---
runs3 "$cohort" run sample outl --bin "$bin" --add 1024 -j 2 >run.txt || fail "local run: $(cat run.txt)"
diff - run.txt <<EOF || fail "local run's lines"
quorral-cohort: 5 scans in sample, 5 to run
quorral-cohort: ran 5 scans in $(sed -n 's/^quorral-cohort: ran 5 scans in \([0-9.]*\) s$/\1/p' run.txt) s
quorral-cohort: outl/results.tsv: 10 rows, 2 failed
quorral-cohort: report: outl/report/index.html
EOF
diff <(expect ct01.nii.gz ct02.nii dicom/ct03 pairs/ct04.hd) <(rowsof outl/results.tsv) ||
    fail "local table"
sed -n 1p outl/results.tsv | grep -Eq '^# date: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' ||
    fail "no date line"
[ "$(sed -n 2,3p outl/results.tsv)" = "# version: $(cat "$src/VERSION")
# options: add=1024 mask= sides=l,r" ] || fail "version and options lines: $(head -n 3 outl/results.tsv)"
! grep -q $'\r' outl/results.tsv || fail "CR in the table"
for s in ct01.nii.gz ct02.nii dicom/ct03 pairs/ct04.hd; do
    for side in l r; do
        [ "$(head -c 8 "outl/scans/$s/$side.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
            fail "$s $side: no PNG"
        [ "$(head -n 1 "outl/scans/$s/$side.vroi")" = $'Number of ROIs=1\r' ] || fail "$s $side: no seed box"
    done
    [ -s "outl/scans/$s/log" ] || fail "$s: no log"
done
grep -q '^nii2im failed: ' outl/scans/broken.nii.gz/log || fail "broken log"
[ -f outl/report/index.html ] || fail "no report: $(cat run.txt)"
clean "local run" outl
# (An image pair's region mask is a pair of its own, SIDE-region.)
[ -z "$(find outl -name '*.im' ! -name '*-region.im')" ] || fail "pairs in OUT"
# The review's columns: each seed's view and the picture's layout; no
# rating, note or correction before a review.
[ "$(grep -v '^#' outl/results.tsv | head -n 1 | cut -f 18-22)" = $'view\tgeometry\trating\tnote\tcorrected' ] ||
    fail "the review's columns"
wrong=$(grep -v '^#' outl/results.tsv | awk -F'\t' '
    NR == 1 { n = NF; next }
    $7 == "ok" && ($18 != "scans/" $1 "/" $2 "-view.png" || $19 !~ /^[0-9]+( [0-9]+)+$/ || split($19, g, " ") != 11) ||
    $7 != "ok" && $18 $19 != "" || $20 $21 $22 != "" || NF != n')
[ -z "$wrong" ] || fail "view and geometry: $wrong"
# What the import knew: the voxel's size of the NIfTI files and of the
# DICOM series (through its NIfTI), the CT (--add 1024) in a brain window
# beside its whole range; the same pictures in every form; nothing of
# the kind for the image pair, which carries no voxel size.
for s in ct01.nii.gz ct02.nii dicom/ct03 pairs/ct04.hd; do
    for side in l r; do
        want=$'0.957031 0.957031 1.5\t1064 80\tscans/'"$s/$side-full.png"
        [ "$s" != pairs/ct04.hd ] || want=$'\t\t'
        got=$(awk -F'\t' -v s="$s" -v side="$side" '$1 == s && $2 == side' outl/results.tsv | cut -f 27-29)
        [ "$got" = "$want" ] || fail "$s $side: voxel, window and full: $got"
    done
done
# The regions grown from the seeds: the same from NIfTI and DICOM, the
# image pair's without ml; a mask beside each.
want=$(awk -F'\t' '$1 == "ct01.nii.gz" { print $2, $30, $31 }' outl/results.tsv)
[ "$(echo "$want" | wc -l)" = 2 ] && echo "$want" | grep -qE '^l [0-9]+ [0-9]+\.[0-9]{2} ' || fail "ct01's regions: $want"
for s in ct02.nii dicom/ct03; do
    got=$(awk -F'\t' -v s="$s" '$1 == s { print $2, $30, $31 }' outl/results.tsv)
    [ "$got" = "$want" ] || fail "$s: regions $got, not ct01's $want"
    [ -f "outl/scans/$s/l-region.nii.gz" ] && [ -f "outl/scans/$s/r-region.nii.gz" ] || fail "$s: no region masks"
done
# The pair's field is 30 voxels either way, not 30 mm: its own size,
# voxels alone, the same flags.
got=$(awk -F'\t' '$1 == "pairs/ct04.hd" { print $2, ($30 ~ /^[0-9]+$/), $31 }' outl/results.tsv)
[ "$got" = "$(echo "$want" | awk '{ $2 = 1; $3 = ""; print }' | tr -s ' ')" ] || fail "the pair's regions: $got"
[ -f outl/scans/pairs/ct04.hd/l-region.hd ] && [ -f outl/scans/pairs/ct04.hd/l-region.im ] || fail "the pair's mask"
for f in l.png l-view.png l-full.png l-outline.png r.png r-view.png r-full.png r-outline.png; do
    cmp -s outl/scans/ct01.nii.gz/$f outl/scans/dicom/ct03/$f && cmp -s outl/scans/ct01.nii.gz/$f outl/scans/ct02.nii/$f ||
        fail "$f: not the same picture from NIfTI and DICOM"
done
[ ! -e outl/scans/pairs/ct04.hd/l-full.png ] || fail "a full-range picture of a pair"
for s in ct01.nii.gz ct02.nii dicom/ct03 pairs/ct04.hd; do
    [ -f "outl/scans/$s/l-view.png" ] && [ -f "outl/scans/$s/r-view.png" ] || fail "$s: no views"
done
[ ! -e outl/accepted.tsv ] && [ "$(cat outl/dir.txt)" = "$(pwd -P)/sample" ] || fail "OUT's files: $(ls outl)"

# --- Snakemake: the same step, the same table ---
smk() {
    local o=$1
    shift
    "$@" snakemake -s "$src/workflow/Snakefile" --cores 2 -q \
        --config dir="$t/sample" out="$t/$o" add=1024 bin="$bin" >smk.txt 2>&1 || fail "snakemake: $(tail smk.txt)"
}
smk outk
diff <(rowsof outl/results.tsv) <(rowsof outk/results.tsv) || fail "snakemake table"

# --- Slurm back-end on a single-node cluster ---
mkdir cluster
cluster=$t/cluster
bash "$here/slurmcluster.sh" start "$cluster" $$ >/dev/null || fail "cluster did not start"
export SLURM_CONF=$cluster/slurm.conf
runs3 "$cohort" run sample outs --bin "$bin" --add 1024 --backend slurm --batch 2 >run.txt ||
    fail "slurm run: $(cat run.txt)"
grep -q '^quorral-cohort: job [0-9]*: 5 scans in 3 tasks of up to 2$' run.txt || fail "slurm run: $(cat run.txt)"
diff <(rowsof outl/results.tsv) <(rowsof outs/results.tsv) || fail "the tables differ"
# Snakemake inside one allocation.
smk outa srun -c 2
diff <(rowsof outl/results.tsv) <(rowsof outa/results.tsv) || fail "snakemake in an allocation"
[ "$(ls outs/slurm/task-*.log | wc -l)" = 3 ] || fail "task logs: $(ls outs/slurm)"

# --- Reruns: a new scan, then a changed one; failed scans always rerun ---
cp sample/ct02.nii sample/ct05.nii
for b in local slurm; do
    o=outl
    [ $b = slurm ] && o=outs
    before=$(stat -c '%Y %i' "$o"/scans/ct01.nii.gz/l.res "$o"/scans/dicom/ct03/r.res)
    runs3 "$cohort" run sample "$o" --bin "$bin" --add 1024 --backend $b --batch 2 >run.txt ||
        fail "$b rerun: $(cat run.txt)"
    grep -q '^quorral-cohort: 6 scans in sample, 2 to run$' run.txt || fail "$b rerun: $(cat run.txt)"
    [ "$before" = "$(stat -c '%Y %i' "$o"/scans/ct01.nii.gz/l.res "$o"/scans/dicom/ct03/r.res)" ] ||
        fail "$b rerun ran scans that were up to date"
    diff <(expect ct01.nii.gz ct02.nii ct05.nii dicom/ct03 pairs/ct04.hd) <(rowsof "$o"/results.tsv) ||
        fail "$b rerun table"
done
# (The first run's task files, which the table does not name, are gone.)
[ "$(ls outs/slurm/task-*.log | wc -l)" = 1 ] || fail "slurm rerun: not one task: $(ls outs/slurm)"
before=$(stat -c '%Y %i' outk/scans/ct01.nii.gz/l.res)
smk outk
[ "$before" = "$(stat -c '%Y %i' outk/scans/ct01.nii.gz/l.res)" ] || fail "snakemake reran an up-to-date scan"
diff <(rowsof outl/results.tsv) <(rowsof outk/results.tsv) || fail "snakemake rerun table"
touch -d '2000-01-01' "sample/dicom/ct03/$(ls sample/dicom/ct03 | head -n 1)"
runs3 "$cohort" run sample outs --bin "$bin" --add 1024 --backend slurm >run.txt || fail "$(cat run.txt)"
grep -q '^quorral-cohort: 6 scans in sample, 2 to run$' run.txt || fail "changed DICOM: $(cat run.txt)"
runs3 "$cohort" run sample outl --bin "$bin" --add 1024 >run.txt || fail "$(cat run.txt)"
grep -q '^quorral-cohort: 6 scans in sample, 2 to run$' run.txt || fail "changed DICOM: $(cat run.txt)"
diff <(rowsof outl/results.tsv) <(rowsof outs/results.tsv) || fail "the tables differ after reruns"
# A scan removed from DIR: named in one line, out of the table.
mv sample/ct05.nii ct05.nii
runs3 "$cohort" run sample outl --bin "$bin" --add 1024 >run.txt || fail "$(cat run.txt)"
[ "$(grep -c 'ct05' run.txt)" = 1 ] &&
    grep -qx 'quorral-cohort: ct05.nii is no longer in sample: its results in OUT/scans are left out of the table' run.txt ||
    fail "removed scan: $(cat run.txt)"
diff <(expect ct01.nii.gz ct02.nii dicom/ct03 pairs/ct04.hd) <(rowsof outl/results.tsv) ||
    fail "removed scan's table"
# Other options are other inputs: everything runs again.
runs3 "$cohort" run sample outl --bin "$bin" --sides r >run.txt || fail "$(cat run.txt)"
grep -q '^quorral-cohort: 5 scans in sample, 5 to run$' run.txt || fail "new options: $(cat run.txt)"
[ "$(rowsof outl/results.tsv | cut -f 2 | sort | uniq -c | tr -s ' ')" = " 5 r
 1 side" ] || fail "--sides r table"

# A job that can't be submitted: one line, status 2, a table of
# unfinished rows that name no log (there is none).
st=0
"$cohort" run sample outp --bin "$bin" --backend slurm --partition nosuch >run.txt || st=$?
[ $st = 2 ] && grep -q '^quorral-cohort: sbatch failed: .*[Pp]artition' run.txt &&
    grep -qx 'quorral-cohort: 5 scans did not finish: their rows say so' run.txt ||
    fail "bad partition: $st $(cat run.txt)"
[ "$(rowsof outp/results.tsv | grep -c $'\tfailed\tinput\tnot finished: no result for these files and options\t')" = 10 ] ||
    fail "bad partition table: $(cat outp/results.tsv)"

# Cancelled tasks (finding 9): their scans did not finish, status 2 with a
# line that counts them; their rows name the task's log, which exists.
mkdir many
for i in $(seq -w 1 40); do ln sample/ct01.nii.gz many/c$i.nii.gz; done
"$cohort" run many outc --bin "$bin" --add 1024 --backend slurm --batch 3 >run.txt &
pid=$!
for i in $(seq 1 300); do grep -q '^quorral-cohort: job ' run.txt && break; sleep 0.1; done
job=$(sed -n 's/^quorral-cohort: job \([0-9]*\):.*/\1/p' run.txt)
[ -n "$job" ] || fail "no job: $(cat run.txt)"
scancel "${job}_3"
st=0
wait $pid || st=$?
n=$(rowsof outc/results.tsv | grep -c $'\tnot finished: ' || true)
[ $st = 2 ] && [ "$n" -gt 0 ] && [ $((n % 2)) = 0 ] &&
    grep -qx "quorral-cohort: $((n / 2)) scans\{0,1\} did not finish: \(their\|its\) rows say so" run.txt ||
    fail "cancelled task: status $st, $n rows: $(cat run.txt)"
for f in $(rowsof outc/results.tsv | sed -n 's/.*\tnot finished: [^\t]*(log: \([^)]*\)).*/\1/p' | sort -u); do
    [ -f "outc/$f" ] || fail "a row names a log that does not exist: $f"
done
# Stopping the command cancels its job.
"$cohort" run many outc2 --bin "$bin" --add 1024 --backend slurm --batch 1 >run.txt &
pid=$!
for i in $(seq 1 300); do grep -q '^quorral-cohort: job ' run.txt && break; sleep 0.1; done
job=$(sed -n 's/^quorral-cohort: job \([0-9]*\):.*/\1/p' run.txt)
[ -n "$job" ] || fail "no job: $(cat run.txt)"
kill -TERM $pid
st=0
wait $pid || st=$?
[ $st = 130 ] && [ "$(tail -n 1 run.txt)" = "quorral-cohort: stopped: job $job cancelled" ] ||
    fail "stopped command: status $st: $(cat run.txt)"
for i in $(seq 1 100); do [ -z "$(squeue -h -j "$job" -t PD,R,CG 2>/dev/null)" ] && break; sleep 0.1; done
[ -z "$(squeue -h -j "$job" -t PD,R,CG)" ] || fail "job $job still queued after the command stopped"
# A killed command can't cancel its job: the next run on its OUT names
# the job and refuses (status 1) until it is over.
"$cohort" run many outc3 --bin "$bin" --add 1024 --backend slurm --batch 1 >run.txt &
pid=$!
for i in $(seq 1 300); do grep -q '^quorral-cohort: job ' run.txt && break; sleep 0.1; done
job=$(sed -n 's/^quorral-cohort: job \([0-9]*\):.*/\1/p' run.txt)
[ -n "$job" ] || fail "no job: $(cat run.txt)"
kill -KILL $pid
wait $pid 2>/dev/null || true
bad run many outc3 --bin "$bin" --add 1024 --backend slurm
grep -qx "quorral-cohort: outc3 is in use by Slurm job $job of an earlier run: wait for it or scancel $job" out.txt ||
    fail "a killed run's job: $(cat out.txt)"
scancel "$job"
for i in $(seq 1 100); do [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break; sleep 0.1; done
"$cohort" run many outc3 --bin "$bin" --add 1024 --backend slurm --batch 20 >run.txt ||
    fail "after scancel: $(cat run.txt)"
bash "$here/slurmcluster.sh" stop "$cluster" || fail "cluster did not stop"
for f in "$cluster"/*.pidsaved; do
    [ -e "$f" ] && fail "not stopped: $f"
done
cluster=""
unset SLURM_CONF
clean "slurm runs" outs

# --- Findings of a batch run, each as a user would meet it ---
# A link loop: one scan, the loop named once.
mkdir -p L/a
cp sample/ct01.nii.gz L/a/s.nii.gz
ln -s .. L/a/up
"$cohort" run L outloop --bin "$bin" --add 1024 >run.txt || fail "loop: $(cat run.txt)"
[ "$(sed -n 1,2p run.txt)" = "quorral-cohort: skipped a/up: a link loop back to the top folder
quorral-cohort: 1 scan in L, 1 to run" ] || fail "loop: $(cat run.txt)"
[ "$(rowsof outloop/results.tsv | cut -f 1,2 | tr '\t\n' ': ')" = "scan:side a/s.nii.gz:l a/s.nii.gz:r " ] ||
    fail "loop table: $(cat outloop/results.tsv)"

# Bad options and setups: one line, status 1, before any scan runs.
bad run L outx --bin "$bin" --add 70000
grep -qx 'quorral-cohort: --add takes auto or a whole number from -65535 to 65535, not 70000 (quorral-cohort run -h: the options)' out.txt ||
    fail "--add 70000: $(cat out.txt)"
for args in "--add x" "--add 1.5" "--sides x" "--sides l,l" "-j 0" "--batch 0" "--backend pbs" \
    "--time soon" "--time 0" "--mem 0" "--mem lots" "--partition a,b" "--mask a/b"; do
    # shellcheck disable=SC2086
    bad run L outx --bin "$bin" $args
done
bad run
bad run L
[ "$("$cohort" --version | head -n 1)" = "quorral-cohort $(cat "$src/VERSION")" ] || fail "--version: $("$cohort" --version)"
bad run nosuchdir outx --bin "$bin"
bad run L L --bin "$bin"
bad run outl/scans outl --bin "$bin"
bad run L outx --bin "$t/nobin"
[ ! -e outx ] || fail "a bad command line made OUT"

# Two runs on one OUT: the second is refused in one line naming the
# first, and the first's table holds only its own results.
"$cohort" run many outtwo --bin "$bin" -j 1 >a.txt &
pid=$!
for i in $(seq 1 300); do grep -q ' to run$' a.txt && break; sleep 0.1; done
kill -STOP $pid
bad run many outtwo --bin "$bin" --add 100
kill -CONT $pid
grep -qx "quorral-cohort: outtwo is in use by run $pid on $(hostname)" out.txt || fail "second run: $(cat out.txt)"
wait $pid || fail "first run: $(cat a.txt)"
grep -qx '# options: add= mask= sides=l,r' outtwo/results.tsv || fail "first run's options"
[ "$(rowsof outtwo/results.tsv | grep -c $'\tok\t')" = 80 ] || fail "first run's table: $(cat outtwo/results.tsv)"

# Import warnings reach the table: no usable orientation, clamped voxels,
# the first volume of several.
mkdir warn
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
a = (np.random.RandomState(1).rand(40, 40, 30) * 1000).astype(np.int16)
i = nib.Nifti1Image(a, None)
i.header.set_qform(None, code=0)
i.header.set_sform(None, code=0)
nib.save(i, "warn/noorient.nii")
f = a.astype(np.float32)
f[0, 0, :7] = 1e6
nib.save(nib.Nifti1Image(f, np.eye(4)), "warn/clamp.nii")
nib.save(nib.Nifti1Image(np.stack([a, a, a], axis=3), np.eye(4)), "warn/fourd.nii.gz")'
"$cohort" run warn outw --bin "$bin" >run.txt || fail "warnings: $(cat run.txt)"
diff - <(rowsof outw/results.tsv | cut -f 1,2,7,17) <<EOF || fail "warnings"
scan	side	status	warnings
clamp.nii	l	ok	7 voxels clamped
clamp.nii	r	ok	7 voxels clamped
fourd.nii.gz	l	ok	first volume of 3
fourd.nii.gz	r	ok	first volume of 3
noorient.nii	l	ok	no usable orientation
noorient.nii	r	ok	no usable orientation
EOF
grep -q '"no usable orientation"' outw/report/index.html || fail "no warnings in the report"

# One table of warnings drives every side: the step writes the rows'
# warnings by it, the table's head carries its kinds, and the report,
# made where no step is installed (seedreport alone in a folder, PATH
# without the build), names and explains each kind in the table's words
# and gives the page's scripts its label.
mkdir lone
cp "$bin/python/seedreport" lone/
ln -s "$(readlink -f "$bin/python/quorral")" lone/quorral
PATH=/usr/bin:/bin lone/seedreport outw/results.tsv outw/lone >lone.txt || fail "seedreport alone: $(cat lone.txt)"
/usr/bin/python3 - "$bin/quorral-scan" outw/results.tsv outw/lone/index.html <<'EOF' || fail "the table of warnings"
import html, json, re, subprocess, sys
kinds = {}
for line in subprocess.run([sys.argv[1], "-c"], stdout=subprocess.PIPE, check=True).stdout.decode().split("\n"):
    f = line.split("\t")
    if f[0] == "warning":
        kinds[f[1]] = f[2:]
table = open(sys.argv[2], encoding="utf-8").read().split("\n")
page = open(sys.argv[3], encoding="utf-8").read()
names = json.loads(html.unescape(re.search(r'data-flags="([^"]*)"', page).group(1)))
rows = [r.split("\t") for r in table if r and not r.startswith("#")]
seen = set()
for w in [w for r in rows[1:] for w in r[rows[0].index("warnings")].split("; ") if w]:
    code, = [c for c, (p, _, _) in kinds.items() if re.fullmatch(p, w)]
    pattern, label, why = kinds[code]
    assert "# warning: %s\t%s\t%s\t%s" % (code, pattern, label, why) in table, code
    assert names[code][1] == label, (code, names[code])
    item = re.search(r'<li id="flag-%s">.*?</li>' % code, page).group(0)
    assert ">%s</button>" % html.escape(label, False) in item and html.escape(why, False) in item, item
    seen.add(code)
assert seen == {"noorient", "clamped", "firstvolume"}, seen
EOF
# The page takes them from this table's head, not from a copy of its own.
sed 's/^\(# warning: clamped\t[^\t]*\t\)voxels clamped\t/\1clamped, as this head says\t/' outw/results.tsv >outw/other.tsv
PATH=/usr/bin:/bin lone/seedreport outw/other.tsv outw/lone2 >lone.txt || fail "seedreport alone: $(cat lone.txt)"
grep -q '>clamped, as this head says</button>' outw/lone2/index.html || fail "the page's labels are not the table's"

# Stops: SIGINT to the command's process group and SIGTERM to the
# command: one line, status 130, no traceback, nothing left behind; a
# rerun finishes the cohort.
stopped() {
    local sig=$1 whom=$2 o=$3 pid st=0
    setsid "$cohort" run many "$o" --bin "$bin" --add 1024 -j 2 >stop.txt 2>&1 &
    pid=$!
    # Once the first results are in, so that steps are running.
    for i in $(seq 1 300); do [ -n "$(find "$o" -name '*.res' 2>/dev/null)" ] && break; sleep 0.1; done
    if [ "$whom" = group ]; then kill -"$sig" -- -$pid; else kill -"$sig" $pid; fi
    wait $pid || st=$?
    echo $st
}
for case in "INT group" "TERM command"; do
    # shellcheck disable=SC2086
    st=$(stopped $case "outstop-${case% *}")
    [ "$st" = 130 ] && [ "$(tail -n +2 stop.txt)" = "quorral-cohort: stopped" ] ||
        fail "$case: status $st: $(cat stop.txt)"
    clean "stopped by $case" "outstop-${case% *}"
done
# SIGKILL leaves what it leaves; the next run reclaims it (and what a
# killed step left: its temporary folder, a writer's hidden file).
st=$(stopped KILL group outstop)
[ "$st" = 137 ] || fail "SIGKILL: status $st"
mkdir "$TMPDIR/quorral-scan-1-AbCdEf"
: >"$TMPDIR/quorral-scan-1-AbCdEf/lock"
head -c 1000000 /dev/zero >"$TMPDIR/quorral-scan-1-AbCdEf/scan.nii"
: >outstop/.results.tsv.Ab12Cd
"$cohort" run many outstop --bin "$bin" --add 1024 >run.txt || fail "after SIGKILL: $(cat run.txt)"
clean "the run after SIGKILL" outstop
[ "$(rowsof outstop/results.tsv | grep -c $'\tok\t')" = 80 ] || fail "after SIGKILL: $(cat outstop/results.tsv)"

# Names that are not scans each get a line; suffixes in any case; a DICOM
# series whose files sort after 33 text files is found, the notes counted
# in one line.
mkdir -p odd/empty odd/notes odd/series
echo hello >odd/notes/readme.txt
echo x >odd/x.hd
cp sample/ct01.nii.gz odd/UPPER.NII.GZ
for i in $(seq -w 0 32); do echo note >"odd/series/a$i.txt"; done
for f in sample/dicom/ct03/*; do cp "$f" "odd/series/z-$(basename "$f")"; done
"$cohort" run odd outodd --bin "$bin" --add 1024 >run.txt || fail "odd: $(cat run.txt)"
diff - <(sed -n 1,5p run.txt) <<EOF || fail "odd names"
quorral-cohort: skipped x.hd: no x.im beside it
quorral-cohort: skipped empty/: an empty folder
quorral-cohort: skipped notes/: no scan and no DICOM file among its 1 file
quorral-cohort: skipped 33 files beside DICOM series, not images: series/a00.txt, series/a01.txt, series/a02.txt, ...
quorral-cohort: 2 scans in odd, 2 to run
EOF
[ "$(rowsof outodd/results.tsv | cut -f 1,2,3,4,5,6,7 | tail -n +2)" = "$(printf 'UPPER.NII.GZ\tl\t%s\tok\nUPPER.NII.GZ\tr\t%s\tok\nseries\tl\t%s\tok\nseries\tr\t%s\tok' "$sl" "$sr" "$sl" "$sr")" ] ||
    fail "odd table: $(cat outodd/results.tsv)"

# Progress: on a terminal one line updated in place; the last state stays.
script -qec "$cohort run many outtty --bin $bin --add 1024 -j 2" /dev/null >tty.txt </dev/null ||
    fail "on a terminal: $(cat tty.txt)"
grep -q $'\r''quorral-cohort: 40 of 40 scans done, 0 failed, [0-9.]* scans/[smin]*'$'\e''\[K' tty.txt ||
    fail "no progress line: $(od -c tty.txt | head -20)"

# --- A small phantom cohort: masks, kept pairs, odd inputs ---
mkdir -p "small/sub dir"
"$phantom" small/p1 64 64 32 >/dev/null
"$phantom" "small/sub dir/p2" 64 64 32 >/dev/null
# A mask box over columns 20..29, rows 30..39, slices 5..14: its centroid
# is (24.5, 34.5, 9.5), so the search centre is (24, 34, 9).
/usr/bin/python3 -c '
import numpy as np
m = np.zeros((32, 64, 64), np.uint8)
m[4:14, 30:40, 20:30] = 1
m.tofile("small/p1-m.im")'
printf 'Bytes per pixel=1\nSize of dimension[0]=32\nSize of dimension[1]=64\nSize of dimension[2]=64\n' >small/p1-m.hd
mkfifo small/fifo.nii
mkdir small/notdicom
mkdir small/baddicom
printf 'not a DICOM file' >small/baddicom/x.dcm
echo hello >small/notdicom/readme.txt
printf 'x' >$'small/tab\there.nii'
printf 'x' >$'small/latin\xe9.nii'
runs3 "$cohort" run small outm --bin "$bin" --mask=-m --keep-pairs --sides l >run.txt || fail "mask run: $(cat run.txt)"
grep -q "^quorral-cohort: skipped 'tab\\\\there.nii'" run.txt || fail "tab name: $(cat run.txt)"
grep -q "^quorral-cohort: skipped 'latin\\\\udce9.nii'" run.txt || fail "name not UTF-8: $(cat run.txt)"
grep -qx "quorral-cohort: 3 scans in small, 3 to run" run.txt || fail "mask run: $(cat run.txt)"
line=$("$bin/quorral" small/p1 small/p1-m l seed | sed 's/^[^:]*: seed found at x=\([0-9-]*\)  y=\([0-9-]*\)  z=\([0-9-]*\)  meas=\(.*\)$/\1\t\2\t\3\t\4/')
# A .dcm file that is no DICOM file is no series.
grep -qx "quorral-cohort: skipped baddicom/: no scan and no DICOM file among its 1 file" run.txt ||
    fail "a .dcm file that is not DICOM: $(cat run.txt)"
# A mask that fails names the user's mask file and gives no centre.
diff <(rowsof outm/results.tsv | grep -v '^baddicom') - <<EOF || fail "mask table"
$header
fifo.nii	l					failed	input	fifo.nii: not a regular file								
p1.hd	l	$line	ok			scans/p1.hd/l.png	64	64	32	24	34	9	
sub dir/p2.hd	l					failed	input	sub dir/p2-m: no mask pair (missing or not regular files)		64	64	32				
EOF
# Only imported scans have pairs to keep; an image pair is read in place.
[ -z "$(find outm -name '*.im' ! -name '*-region.im')" ] || fail "kept a copy of an image pair"
mkdir nifti
cp sample/ct02.nii nifti/n1.nii
# A mask in the scan's own geometry: soft tissue, 0..80 HU.
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
i = nib.load("nifti/n1.nii")
m = ((np.asanyarray(i.dataobj) >= 0) & (np.asanyarray(i.dataobj) <= 80)).astype(np.uint8)
nib.save(nib.Nifti1Image(m, i.affine), "nifti/n1-m.nii")'
"$bin/nii2im" -a 1024 sample/ct02.nii n1 >/dev/null
"$cohort" run nifti outk --bin "$bin" --add 1024 --mask=-m.nii --keep-pairs --sides r >run.txt ||
    fail "$(cat run.txt)"
cmp outk/scans/n1.nii/image.im n1.im || fail "kept pair differs"
k=outk/scans/n1.nii
line=$("$bin/quorral" $k/image $k/mask r seed | sed 's/^[^:]*: seed found at x=\([0-9-]*\)  y=\([0-9-]*\)  z=\([0-9-]*\)  meas=\(.*\)$/\1\t\2\t\3\t\4/')
centre=$(/usr/bin/python3 -c '
import numpy as np
z, y, x = np.nonzero(np.fromfile("'$k'/mask.im", np.uint8).reshape(108, 256, 256))
print("%d\t%d\t%d" % (int(x.sum() / x.size), int(y.sum() / y.size), int((z + 1).sum() / z.size)))')
[ "$(rowsof outk/results.tsv | sed -n 2p)" = "n1.nii	r	$line	ok			scans/n1.nii/r.png	256	256	108	$centre	" ] ||
    fail "NIfTI mask: $(cat outk/results.tsv)"
# An empty NIfTI mask: the line names the user's file, the centre stays empty.
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
i = nib.load("nifti/n1.nii")
nib.save(nib.Nifti1Image(np.zeros(i.shape, np.uint8), i.affine), "nifti/n1-m.nii")'
runs3 "$cohort" run nifti outk --bin "$bin" --add 1024 --mask=-m.nii --sides r >run.txt || fail "$(cat run.txt)"
[ "$(rowsof outk/results.tsv | sed -n 2p | cut -f 7-16)" = "failed	quorral	quorral: empty ROI in file n1-m.nii		256	256	108			" ] ||
    fail "empty mask: $(cat outk/results.tsv)"

# Installed (when BIN is a build folder): the command finds its modules
# and quorral-scan where the install put them.
if [ -f "$bin/cmake_install.cmake" ]; then
    cmake --install "$bin" --prefix "$t/prefix" >/dev/null || fail "install"
    runs3 env PATH=/usr/bin:/bin "$t/prefix/bin/quorral-cohort" run small outi --sides r >run.txt || fail "installed: $(cat run.txt)"
    [ "$(rowsof outi/results.tsv | cut -f 1,7 | tr '\t\n' ': ')" = "scan:status fifo.nii:failed p1-m.hd:failed p1.hd:ok sub dir/p2.hd:ok " ] ||
        fail "installed: $(cat outi/results.tsv)"
    grep -qx "# version: $(cat "$src/VERSION")" outi/results.tsv || fail "installed: no version"
    [ -f "$t/prefix/share/quorral/workflow/Snakefile" ] || fail "Snakefile not installed"
    page=$t/prefix/share/man/man1/quorral-cohort.1
    [ -f "$page" ] || fail "no man page"
    warn=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warn" ] || fail "man page: $warn"
fi
clean "the end" outm
echo "cohort: ok"
