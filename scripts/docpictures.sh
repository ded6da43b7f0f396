#!/usr/bin/env bash
# Redraws the pictures in docs/ (or in DIR):
#   seed.png     the seed on the left side of the synthetic head (phantom)
#   report.png   the report of the project's sample cohort: the real head
#                CT (Debian's invesalius-examples) five ways, made by
#                scripts/cohortsample.py, run with --add 1024
#   region.png   the seed-centred view of the real head CT's l seed, with
#                the edge of the region grown from it
#   review.png   a review under way, in the report of the MRI templates of
#                Debian's mricron-data (no --add; some are label images,
#                which the report flags)
# Usage: scripts/docpictures.sh [DIR].  Builds into build/demo (release,
# no tests) as scripts/demo.sh does; works in a temporary folder, removed
# at the end; each picture is written under a temporary name and renamed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
dir=${1:-docs}
[ -d "$dir" ] || { echo "docpictures.sh: no folder $dir"; exit 1; }
dir=$(cd "$dir" && pwd)
scripts/deps.sh cmake make g++ libnifti2-dev zlib1g-dev libdeflate-dev dcm2niix \
    libgdcm-dev libgdcm-tools libb2-dev nlohmann-json3-dev libinsighttoolkit5-dev \
    python3-nibabel python3-pydicom python3-numpy invesalius-examples mricron-data
b=$top/build/demo
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Release -DQUORRAL_TESTS=OFF >/dev/null
cmake --build "$b" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-docpictures-XXXXXX")
trap 'rm -rf "$t"' EXIT
cd "$t"
"$b/phantom" head >/dev/null
"$b/quorral" head l seed >/dev/null
"$b/seedpng" head seed seed.png
mv seed.png "$dir/.seed.png.tmp"
mv "$dir/.seed.png.tmp" "$dir/seed.png"
echo "$dir/seed.png"

mkdir inv
tar -xzf /usr/share/doc/invesalius-examples/examples/Cranium.inv3 -C inv --strip-components=1
"$b/invimport" inv ct >/dev/null
/usr/bin/python3 "$top/scripts/cohortsample.py" ct scans
# The broken scan fails: status 2 is expected.
st=0
"$b/quorral-cohort" run scans out --add 1024 --bin "$b" >run.txt || st=$?
[ $st -le 2 ] || { cat run.txt; exit 1; }
cp out/scans/ct01.nii.gz/l-view.png "$dir/.region.png.tmp"
mv "$dir/.region.png.tmp" "$dir/region.png"
echo "$dir/region.png"
export QUORRAL_BIN=$b
"$top/scripts/reportshot.sh" out/results.tsv "$dir/report.png" 1280 1300
echo "$dir/report.png"
mkdir mr
cp /usr/share/mricron/templates/*.nii.gz mr/
st=0
"$b/quorral-cohort" run mr outmr --bin "$b" >run.txt || st=$?
[ $st -le 2 ] || { cat run.txt; exit 1; }
"$top/scripts/reportshot.sh" --review outmr/results.tsv "$dir/review.png" 1280 800
echo "$dir/review.png"
