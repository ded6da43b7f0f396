#!/usr/bin/env bash
# The cohort on DICOM archives: 20 head-CT series of 512 x 512 x 256
# (5,120 files, made by pydicom into build/archivebench, kept between
# calls), warm cache.  Prints the processor time (user + system, the
# children included) of
#   - dcm2niix -z n alone on each series, summed;
#   - the whole quorral-cohort run --add 1024 -j 1 into a fresh OUT;
#   - a rerun with nothing changed;
# and their ratio.  A benchmark, never a test: run it on a quiet machine.
#   scripts/archivebench.sh BUILD_DIR
set -euo pipefail
bin=$(cd "${1:-build/release}" && pwd)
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
    /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.2f", $1 + $2 }'
}
cat /proc/loadavg
find tree -mindepth 2 -maxdepth 2 -type d | sort >series.txt
cat tree/*/*/* >/dev/null
conv=0
while read -r s; do
    rm -rf nii && mkdir nii
    c=$(cpu dcm2niix -b n -z n -f v -o nii "$s")
    conv=$(echo "$conv + $c" | bc)
done <series.txt
rm -rf out
run=$(cpu "$bin/quorral-cohort" run tree out --add 1024 -j 1 --bin "$bin")
again=$(cpu "$bin/quorral-cohort" run tree out --add 1024 -j 1 --bin "$bin")
echo "dcm2niix -z n alone, 20 series: $conv s"
echo "quorral-cohort run: $run s ($(echo "scale=2; $run / $conv" | bc) x)"
echo "rerun, nothing changed ($(find tree -type f ! -name .done | wc -l) files): $again s"
cat /proc/loadavg
