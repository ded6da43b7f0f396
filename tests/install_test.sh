#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs from
# there: each one's usage line, a whole pipeline (NIfTI file, image pair,
# seed, picture), the step's listing of a DICOM series through its
# helper, each one's --version, and each man page through groff with
# every warning on.
#   install_test.sh BUILD_DIR PHANTOM
set -euo pipefail
build=$1
phantom=$2
src=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorral-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin
for p in quorral nii2im seedpng; do
    [ -x "$bin/$p" ] || fail "$p not installed"
    set +e
    out=$("$bin/$p")
    st=$?
    set -e
    [ $st -eq 1 ] || fail "$p without arguments: status $st"
    case "$out" in " usage: $p "*) ;; *) fail "$p usage line: $out" ;; esac
done

cd "$prefix"
ch2=/usr/share/mricron/templates/ch2.nii.gz
[ -f "$ch2" ] || fail "$ch2 missing: apt-get install mricron-data"
"$bin/nii2im" "$ch2" ch2 >out.txt || fail "nii2im: $(cat out.txt)"
"$bin/quorral" ch2 l seed >out.txt || fail "quorral: $(cat out.txt)"
grep -q '^.*quorral: seed found at x=98  y=106  z=85  meas=0.554955$' out.txt || fail "quorral: $(cat out.txt)"
"$bin/seedpng" ch2 seed seed.png >out.txt || fail "seedpng: $(cat out.txt)"
[ -s seed.png ] || fail "no picture"
"$phantom" head 64 64 32
"$phantom" -m mask 64 64 32
"$bin/quorral" head mask r seed2 >out.txt || fail "quorral with a mask: $(cat out.txt)"
# The per-scan step on the same template: the same seed and picture.
mkdir scans
cp "$ch2" scans/
"$bin/quorral-scan" scans out ch2.nii.gz nifti "" s >out.txt || fail "quorral-scan: $(cat out.txt)"
[ ! -s out.txt ] || fail "quorral-scan: $(cat out.txt)"
grep -qx $'x\t98' out/scans/ch2.nii.gz/l.res || fail "quorral-scan: $(cat out/scans/ch2.nii.gz/l.res)"
cmp -s out/scans/ch2.nii.gz/l.png seed.png || fail "quorral-scan: another picture"
# The region grew through the module in the install's libexec folder.
[ -f "$prefix/libexec/quorral/quorral-seedgrow.so" ] && [ ! -e "$bin/quorral-seedgrow.so" ] ||
    fail "quorral-seedgrow.so is not in libexec/quorral alone"
grep -qE $'^region\t[0-9]+ [0-9]+\.[0-9]{2}$' out/scans/ch2.nii.gz/l.res ||
    fail "quorral-scan: no region: $(cat out/scans/ch2.nii.gz/l.res)"
# Its listing through its helper, which alone loads GDCM, from the
# install's libexec folder: a DICOM series found by its headers.
helper=$prefix/libexec/quorral/quorral-dicom
[ -x "$helper" ] && [ ! -e "$bin/quorral-dicom" ] || fail "quorral-dicom is not in libexec/quorral alone"
/usr/bin/python3 "$src/tests/cohort/exports.py" onefolder dicom || fail "exports.py"
"$bin/quorral-scan" -L dicom >out.txt || fail "quorral-scan -L: $(cat out.txt)"
grep -qx $'scan\ts1\t0\t5\tCT\t30\tHead' out.txt || fail "quorral-scan -L: $(cat out.txt)"
# Every program but quorral answers --version with the release, then the
# licence: the C++ programs' line and the Python package's alike.
release=$(cat "$src/VERSION")
licence="Licensed under the Apache License, Version 2.0"
for p in nii2im seedpng quorral-scan quorral-cohort seedreport "$helper"; do
    set +e
    case $p in /*) out=$("$p" --version) ;; *) out=$("$bin/$p" --version) ;; esac
    st=$?
    set -e
    [ $st -eq 0 ] && [ "$out" = "$(basename "$p") $release
$licence" ] || fail "$p --version: status $st: $out"
done

for p in quorral nii2im seedpng quorral-scan quorral-cohort seedreport; do
    page=$prefix/share/man/man1/$p.1
    [ -f "$page" ] || fail "no man page for $p"
    warn=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warn" ] || fail "man page $p: $warn"
    MANWIDTH=80 man -l "$page" >/dev/null 2>man.err || fail "man -l $p: $(cat man.err)"
    [ ! -s man.err ] || fail "man -l $p: $(cat man.err)"
done
echo "installed programs and man pages: ok"
