#!/usr/bin/env bash
# The main job end to end, on a sample cohort that the project makes
# itself.  Builds the tools (release, no tests) into build/demo; writes a
# synthetic CT-like head (phantom) four ways into sample/scans/phantom:
# NIfTI stored axial and sagittal, a DICOM series and an image pair (see
# scripts/cohortsample.py); with Debian's invesalius-examples, its real
# head CT the same four ways into sample/scans/ct; runs quorral-cohort on
# sample/scans (CT in Hounsfield units: --add 1024) into sample/out and
# says where the report is.  With Debian's mricron-data, its T1 MRI
# template goes through a cohort of its own (sample/scans-mr into
# sample/out-mr, no --add): MR and CT take different --add.
# Writes only into sample/ and build/demo, which git ignores; each run
# makes the sample anew.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libnifti2-dev zlib1g-dev libdeflate-dev dcm2niix \
    python3-nibabel python3-pydicom python3-numpy
b=build/demo
echo "-- building into $b"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Release -DQUORRAL_TESTS=OFF >/dev/null
cmake --build "$b" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

rm -rf sample/work sample/scans sample/out sample/scans-mr sample/out-mr
mkdir -p sample/work sample/scans
trap 'rm -rf sample/work' EXIT
"$b/phantom" sample/work/phantom >/dev/null
/usr/bin/python3 scripts/cohortsample.py --as-imported --name phantom --no-broken \
    sample/work/phantom sample/scans/phantom
inv3=/usr/share/doc/invesalius-examples/examples/Cranium.inv3
if [ -f "$inv3" ]; then
    mkdir sample/work/inv
    tar -xzf "$inv3" -C sample/work/inv --strip-components=1
    "$b/invimport" sample/work/inv sample/work/ct >/dev/null
    /usr/bin/python3 scripts/cohortsample.py --name ct --no-broken sample/work/ct sample/scans/ct
else
    echo "-- no real CT: apt-get install invesalius-examples adds one"
fi
echo "-- sample cohort: sample/scans"
cohort/quorral-cohort run sample/scans sample/out --add 1024 --bin "$b"

ch2=/usr/share/mricron/templates/ch2.nii.gz
if [ -f "$ch2" ]; then
    mkdir sample/scans-mr
    cp "$ch2" sample/scans-mr/
    echo "-- MRI cohort: sample/scans-mr"
    cohort/quorral-cohort run sample/scans-mr sample/out-mr --bin "$b"
fi
echo "-- open sample/out/report/index.html in a browser"
