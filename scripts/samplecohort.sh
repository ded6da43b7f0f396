#!/usr/bin/env bash
# The sample cohort of scripts/demo.sh, made and run with the programs
# of a build:
#   scripts/samplecohort.sh BUILD_DIR DIR
# A synthetic CT-like head (phantom) four ways into DIR/scans/phantom:
# NIfTI stored axial and sagittal, a DICOM series and an image pair (see
# scripts/cohortsample.py); with Debian's invesalius-examples, its real
# head CT the same four ways into DIR/scans/ct.  quorral-cohort runs on
# DIR/scans (CT in Hounsfield units: --add 1024) into DIR/out.  With
# Debian's mricron-data, its T1 MRI template goes through a cohort of its
# own (DIR/scans-mr into DIR/out-mr, no --add): MR and CT take different
# --add.  Those folders of DIR are made anew; nothing else is written.
set -euo pipefail
[ $# -eq 2 ] || { echo " usage: samplecohort.sh BUILD_DIR DIR"; exit 1; }
top=$(cd "$(dirname "$0")/.." && pwd)
b=$(cd "$1" && pwd)
d=$2
rm -rf "$d/work" "$d/scans" "$d/out" "$d/scans-mr" "$d/out-mr"
mkdir -p "$d/work" "$d/scans"
trap 'rm -rf "$d/work"' EXIT
"$b/phantom" "$d/work/phantom" >/dev/null
/usr/bin/python3 "$top/scripts/cohortsample.py" --as-imported --name phantom --no-broken \
    "$d/work/phantom" "$d/scans/phantom"
inv3=/usr/share/doc/invesalius-examples/examples/Cranium.inv3
if [ -f "$inv3" ]; then
    mkdir "$d/work/inv"
    tar -xzf "$inv3" -C "$d/work/inv" --strip-components=1
    "$b/invimport" "$d/work/inv" "$d/work/ct" >/dev/null
    /usr/bin/python3 "$top/scripts/cohortsample.py" --name ct --no-broken "$d/work/ct" "$d/scans/ct"
else
    echo "-- no real CT: apt-get install invesalius-examples adds one"
fi
echo "-- sample cohort: $d/scans"
"$b/quorral-cohort" run "$d/scans" "$d/out" --add 1024 --bin "$b"

ch2=/usr/share/mricron/templates/ch2.nii.gz
if [ -f "$ch2" ]; then
    mkdir "$d/scans-mr"
    cp "$ch2" "$d/scans-mr/"
    echo "-- MRI cohort: $d/scans-mr"
    "$b/quorral-cohort" run "$d/scans-mr" "$d/out-mr" --bin "$b"
fi
echo "-- open $d/out/report/index.html in a browser"
