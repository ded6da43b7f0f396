#!/usr/bin/env bash
# The cohort on DICOM archives: 20 head-CT series of 512 x 512 x 256
# (5,120 files, made by pydicom into build/archivebench, kept between
# calls), warm cache.  Prints the processor time (user + system, the
# children included; the median of REPS runs, default 3) of
#   - dcm2niix -z n alone on each series, summed; and the same with
#     glibc's malloc asking for huge pages, as the step runs it;
#   - the whole quorral-cohort run --add 1024 -j 1 into a fresh OUT;
#   - a rerun with nothing changed (the median of 5);
#   - the first listing: quorral-cohort list on the tree (no header
#     cache) less the listing of a folder of one DICOM file (the fixed
#     cost), against dcm2niix -z n converting the whole tree at once;
# their ratios, and the load average before and after.  A benchmark,
# never a test: run it on a quiet machine.
#   scripts/archivebench.sh [BUILD_DIR [REPS]]
set -euo pipefail
bin=$(cd "${1:-build/release}" && pwd)
reps=${2:-3}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$src/build/archivebench
mkdir -p "$work"
cd "$work"
if [ ! -f tree/.done ]; then
    rm -rf tree
    PYTHONPATH=$src/tests/cohort /usr/bin/python3 -c '
import exports
vol = exports.head(256, 512, 512)
for s in range(20):
    exports.series("tree/exam%02d/s%d" % (s // 4, s % 4), 100 + s, "Head %d" % s, n=256, rows=512, cols=512,
                   spacing=0.6, vol=vol)
'
    touch tree/.done
fi
cpu() { # processor time of a command, children included, in seconds
    /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.3f\n", $1 + $2 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "load before: $(cat /proc/loadavg)"
find tree -mindepth 2 -maxdepth 2 -type d | sort >series.txt
cat tree/*/*/* >/dev/null
for i in $(seq "$reps"); do
    while read -r s; do
        rm -rf nii && mkdir nii
        cpu dcm2niix -b n -z n -f v -o nii "$s"
    done <series.txt | awk '{ t += $1 } END { printf "%.3f\n", t }'
done | median >conv.txt
for i in $(seq "$reps"); do
    while read -r s; do
        rm -rf nii && mkdir nii
        cpu env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 dcm2niix -b n -z n -f v -o nii "$s"
    done <series.txt | awk '{ t += $1 } END { printf "%.3f\n", t }'
done | median >convhuge.txt
for i in $(seq "$reps"); do
    rm -rf nii && mkdir nii
    cpu dcm2niix -b n -z n -f %s -o nii tree
done | median >convtree.txt
rm -rf nii
# The fixed cost of a listing: a folder of one DICOM file.
rm -rf one && mkdir one && cp "$(find tree -type f -name 'IM*' | sort | head -n 1)" one/
for i in $(seq "$reps"); do
    cpu "$bin/quorral-cohort" list tree --bin "$bin"
done | median >list.txt
for i in $(seq "$reps"); do
    cpu "$bin/quorral-cohort" list one --bin "$bin"
done | median >listone.txt
for i in $(seq "$reps"); do
    rm -rf out
    cpu "$bin/quorral-cohort" run tree out --add 1024 -j 1 --bin "$bin"
done | median >run.txt
for i in 1 2 3 4 5; do
    cpu "$bin/quorral-cohort" run tree out --add 1024 -j 1 --bin "$bin"
done | median >again.txt
conv=$(cat conv.txt) convhuge=$(cat convhuge.txt) convtree=$(cat convtree.txt)
run=$(cat run.txt) again=$(cat again.txt) list=$(cat list.txt) listone=$(cat listone.txt)
files=$(find tree -type f ! -name .done | wc -l)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "dcm2niix -z n alone, 20 series: $conv s"
echo "dcm2niix -z n alone, 20 series, malloc in huge pages as the step runs it: $convhuge s"
echo "quorral-cohort run: $run s ($(ratio "$run" "$conv") x; $(ratio "$run" "$convhuge") x the converter as the step runs it)"
echo "rerun, nothing changed ($files files): $again s ($(awk -v a="$again" -v n="$files" 'BEGIN { printf "%.2f", a * 10000 / n }') s per 10,000 files)"
first=$(awk -v a="$list" -v b="$listone" 'BEGIN { printf "%.3f", a - b }')
echo "first listing ($files files): $list s, less $listone s for one file: $first s ($(ratio "$first" "$convtree") x dcm2niix -z n on the whole tree, $convtree s)"
echo "load after: $(cat /proc/loadavg)"
