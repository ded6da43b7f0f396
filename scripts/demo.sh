#!/usr/bin/env bash
# The main job end to end, on a sample cohort that the project makes
# itself: builds the tools (release, no tests) into build/demo, then
# scripts/samplecohort.sh makes the scans in sample/scans (a synthetic
# head as NIfTI two ways, a DICOM series and an image pair; the real CT
# and MRI templates when Debian's invesalius-examples and mricron-data
# are installed), runs quorral-cohort and says where the report is.
# Writes only into sample/ and build/demo, which git ignores; each run
# makes the sample anew.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libnifti2-dev zlib1g-dev libdeflate-dev dcm2niix \
    libgdcm-dev libgdcm-tools libb2-dev nlohmann-json3-dev libinsighttoolkit5-dev \
    python3-nibabel python3-pydicom python3-numpy
b=build/demo
echo "-- building into $b"
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Release -DQUORRAL_TESTS=OFF >/dev/null
cmake --build "$b" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
scripts/samplecohort.sh "$b" sample
