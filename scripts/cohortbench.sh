#!/usr/bin/env bash
# Measures the cohort path (the README's cohort figures):
#   1. the per-scan step, quorral-scan, on the real head CT as .nii.gz
#      (both sides): its processor time and peak memory beside
#      libdeflate-gunzip -c of the same file in the same run, and beside
#      the chain nii2im -> quorral -> seedpng it replaces; a DICOM series,
#      an image pair, and a series of 10 volumes (only the first is read);
#   2. 200 small scans (NIfTI, 128 x 128 x 64) on the workstation
#      back-end with -j 2, beside GNU xargs -P2 over the same step, and
#      the share of the 2 cores each used;
#   3. the same 200 on the Slurm back-end of a single-node test cluster;
#   4. listing, rerun checks and the table for 20,000 scans.
# With --region REF, only this instead:
#   5. the seed's region: what growing, measuring, saving and drawing it
#      adds to the step's processor time on the real head CT, the step of
#      REF (a git ref before the region) beside this one, run by run
#      (paired with libdeflate-gunzip -c of the same file, median of 7),
#      and the times of a release and a sanitizer build of both trees.
# Usage: scripts/cohortbench.sh [--region REF] [BUILD_DIR] (default
# build/release, built here when missing).  Works in a temporary folder,
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
before=""
if [ "${1:-}" = "--region" ]; then
    before=${2:?--region takes a git ref}
    git rev-parse --verify -q "$before^{commit}" >/dev/null || { echo "cohortbench.sh: no commit $before"; exit 1; }
    shift 2
fi
build=${1:-build/release}
if [ ! -x "$build/quorral-scan" ] || [ ! -x "$build/invimport" ] || [ ! -x "$build/phantom" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target quorral nii2im seedpng quorral-scan phantom invimport >/dev/null
fi
bin=$(cd "$build" && pwd)
cohort=$bin/quorral-cohort
step=$bin/quorral-scan

t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-cohortbench-XXXXXX")
cluster=""
cleanup() {
    [ -z "$cluster" ] || bash "$src/tests/cohort/slurmcluster.sh" stop "$cluster" || true
    rm -rf "$t"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

# Processor time (user + system, the command and all it waited for) and
# peak memory (the largest process, as GNU time reports it, so that the
# measuring process's own memory does not count) of a shell command line:
# medians of 7 runs after one that warms the cache.
cpu() {
    /usr/bin/python3 - "$1" <<'PY'
import os, statistics, subprocess, sys
cpus, peaks = [], []
for i in range(8):
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "bash", "-c", sys.argv[1] + " >/dev/null 2>&1"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = p.stderr.read()
    _, st, ru = os.wait4(p.pid, 0)
    if i:
        cpus.append(ru.ru_utime + ru.ru_stime)
        peaks.append(int(err.split()[-1]) / 1024)
print("%.4f %.1f" % (statistics.median(cpus), statistics.median(peaks)))
PY
}
row() {
    local r
    r=$(cpu "$2")
    printf '%-48s %8s s %8s MiB\n' "$1" ${r}
}

mkdir inv
tar -xzf /usr/share/doc/invesalius-examples/examples/Cranium.inv3 -C inv --strip-components=1
"$bin/invimport" inv ct >/dev/null
/usr/bin/python3 "$src/scripts/cohortsample.py" ct sample canon >/dev/null

if [ -n "$before" ]; then
    echo "== 5. The seed's region: the step of $before beside this tree's, on the real head CT"
    mkdir tree
    git -C "$src" archive "$before" | tar -x -C tree
    # Wall seconds of a fresh build (configure and build, -j2, no tests).
    buildtime() {
        local from=$1 to=$2
        shift 2
        local s=$SECONDS
        cmake -S "$from" -B "$to" -DQUORRAL_TESTS=OFF "$@" >/dev/null
        cmake --build "$to" -j2 >/dev/null
        echo $((SECONDS - s))
    }
    for kind in release sanitize; do
        opts=(-DCMAKE_BUILD_TYPE=Release)
        [ $kind = sanitize ] && opts=(-DCMAKE_BUILD_TYPE=Debug -DQUORRAL_SANITIZE=ON)
        b0=$(buildtime tree "b0-$kind" "${opts[@]}")
        b1=$(buildtime "$src" "b1-$kind" "${opts[@]}")
        printf '%-10s build, wall: %s %4d s, this tree %4d s\n' "$kind" "$before" "$b0" "$b1"
    done
    printf 'ct01.nii.gz\tnifti\t\ts\n' >one.list
    /usr/bin/python3 - "$t/b0-release/quorral-scan" "$t/b1-release/quorral-scan" <<'PY'
import os, statistics, subprocess, sys
def cpu(args):
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, st, ru = os.wait4(p.pid, 0)
    assert st == 0, args
    return ru.ru_utime + ru.ru_stime
g, b, a = [], [], []
for i in range(8):
    # In turn, so that a busy moment falls on all three alike.
    runs = [cpu(["libdeflate-gunzip", "-c", "sample/ct01.nii.gz"]),
            cpu([sys.argv[1], "-a", "1024", "-l", "one.list", "sample", "o0"]),
            cpu([sys.argv[2], "-a", "1024", "-l", "one.list", "sample", "o1"])]
    if i:
        g.append(runs[0]); b.append(runs[1]); a.append(runs[2])
m = statistics.median
added = [y - x for x, y in zip(b, a)]
print("processor time, medians of 7: libdeflate-gunzip -c %.4f s, step before %.4f s, step now %.4f s"
      % (m(g), m(b), m(a)))
print("added by the region: %.4f s; run by run over libdeflate-gunzip: %.2f (median of 7 pairs)"
      % (m(added), m([d / x for d, x in zip(added, g)])))
PY
    grep -h '^region' o1/scans/ct01.nii.gz/log
    exit 0
fi

echo "== 1. The per-scan step on the real head CT (256 x 256 x 108, 13.5 MiB imported)"
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
i = nib.load("sample/ct01.nii.gz")
a = np.asanyarray(i.dataobj)
nib.save(nib.Nifti1Image(np.stack([a] * 10, axis=3), i.affine), "sample/series10.nii.gz")'
printf 'ct01.nii.gz\tnifti\t\ts\n' >one.list
printf 'series10.nii.gz\tnifti\t\ts\n' >series.list
printf 'dicom/ct03\tdicom\t\ts\n' >dicom.list
printf 'pairs/ct04.hd\tpair\t\ts\n' >pair.list
printf '%-48s %10s %12s\n' "" "CPU" "peak memory"
row "libdeflate-gunzip -c ct01.nii.gz" "libdeflate-gunzip -c sample/ct01.nii.gz >/dev/null"
row "quorral-scan -a 1024, .nii.gz, l and r" "'$step' -a 1024 -l one.list sample o1"
row "chain: nii2im, quorral and seedpng, l and r" \
    "'$bin/nii2im' -a 1024 sample/ct01.nii.gz p && for s in l r; do '$bin/quorral' p \$s v && '$bin/seedpng' p v v.png; done"
row "quorral-scan -a 1024, .nii.gz of 10 volumes" "'$step' -a 1024 -l series.list sample o1"
row "quorral-scan -a 1024, DICOM series" "'$step' -a 1024 -l dicom.list sample o1"
row "quorral-scan, image pair" "'$step' -l pair.list sample o1"
row "quorral-scan -c (the process alone)" "'$step' -c"
g=$(cpu "libdeflate-gunzip -c sample/ct01.nii.gz >/dev/null")
q=$(cpu "'$step' -a 1024 -l one.list sample o1")
awk -v g="${g% *}" -v q="${q% *}" \
    'BEGIN { printf "quorral-scan / libdeflate-gunzip, processor time, runs apart: %.2f\n", q / g }'
echo "kept a scan (2 records, 2 seed boxes, 2 pictures, log): $(du -sk o1/scans/ct01.nii.gz | cut -f 1) KiB"

echo
echo "== 2. 200 small scans on 2 cores: workstation back-end and xargs -P2"
"$bin/phantom" small 128 128 64 >/dev/null
mkdir many
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
a = np.fromfile("small.im", dtype="<i2").reshape(64, 128, 128)
for i in range(200):
    d = np.transpose(a, (2, 1, 0))[::-1, ::-1, :] + (i % 7)
    nib.save(nib.Nifti1Image(d.astype(np.int16), np.diag([-1.0, -1.0, 1.5, 1.0])), "many/s%03d.nii.gz" % i)'
# Wall and CPU seconds (the command and all it waited for; Slurm's tasks
# run under slurmd, so there only the wall time counts).
measure() {
    local label=$1
    shift
    /usr/bin/python3 - "$label" "$@" <<'PY'
import resource, subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, check=True)
w = time.time() - t
r = resource.getrusage(resource.RUSAGE_CHILDREN)
c = r.ru_utime + r.ru_stime
print("%-40s %7.2f s wall %7.2f s CPU %4.0f%% of 2 cores %6.1f ms/scan" % (sys.argv[1], w, c, 100 * c / (2 * w), 1000 * w / 200))
PY
}
measure "quorral-cohort run -j 2" "$cohort" run many outw -j 2 --bin "$bin" --add 1024
measure "rerun, nothing to do" "$cohort" run many outw -j 2 --bin "$bin" --add 1024
ls many >list
measure "xargs -P2 over the same step" bash -c \
    "xargs -P2 -I{} '$step' -a 1024 '$t/many' '$t/outx' {} nifti '' s <list"

echo
echo "== 3. 200 small scans on the Slurm back-end (single-node test cluster, 2 cores)"
mkdir cl
cluster=$t/cl
bash "$src/tests/cohort/slurmcluster.sh" start "$cluster" $$ >/dev/null
export SLURM_CONF=$cluster/slurm.conf
for k in 50 10 1; do
    rm -rf outs
    measure "--backend slurm --batch $k ($(((200 + k - 1) / k)) tasks)" \
        "$cohort" run many outs --backend slurm --batch $k --bin "$bin" --add 1024
done
diff <(grep -v '^#' outw/results.tsv) <(grep -v '^#' outs/results.tsv) >/dev/null && echo "tables identical"
bash "$src/tests/cohort/slurmcluster.sh" stop "$cluster"
cluster=""

echo
echo "== 4. Listing, rerun checks and table of 20,000 scans (result records made up)"
PYTHONPATH="$src/python" /usr/bin/python3 -B - "$step" <<'PY'
import os, sys, time
from quorral.cohort import contract, results, scans
step = sys.argv[1]
keys = contract.load(step)[0].keys
os.makedirs("big", exist_ok=True)
for i in range(20000):
    open("big/s%05d.nii.gz" % i, "w").close()
t0 = time.time()
got, err = scans.listing(step, os.path.abspath("big"), "1024", "")
assert err is None, err
entries = got.entries
t1 = time.time()
for s, kind, mask, stamp in entries:
    d = os.path.join("outbig", "scans", s)
    os.makedirs(d, exist_ok=True)
    for side in "lr":
        rec = dict.fromkeys(keys, "")
        rec.update(stamp=stamp, scan=s, side=side, status="ok", x="1", y="2", z="3", meas="0.500000",
                   picture="p", columns="256", rows="256", slices="108", cx="128", cy="128", cz="54",
                   add="1024", region="5123 6.41")
        with open(os.path.join(d, side + ".res"), "w") as f:
            f.write("".join("%s\t%s\n" % (k, rec[k]) for k in keys))
t2 = time.time()
todo = [e for e in entries if results.needsrun("outbig", e.scan, ["l", "r"], e.stamp)]
t3 = time.time()
tab = results.assemble("outbig", [e.scan for e in entries], ["l", "r"], {e.scan: e.stamp for e in entries},
                       "", results.optionsline(1024, "", ["l", "r"]))
t4 = time.time()
print("list and stamp %d scans: %.2f s; rerun checks: %.2f s (%d to run); table of %d rows: %.2f s"
      % (len(entries), t1 - t0, t3 - t2, len(todo), tab.rows, t4 - t3))
PY
