#!/usr/bin/env bash
# The OCI image, built by scripts/image.sh from the package that the test
# deb left in DEBDIR, and the README's quick start run in it under podman:
# two scans (an image pair and a DICOM series, through the image's
# converter) into a table of four seeds and a report, the command's lines
# those the README shows.  Where podman cannot run a container (no user
# namespaces, a runtime the kernel refuses), it says why in one line and
# passes without building.  Its storage is a folder of the test's.
#   image_test.sh SRC DEBDIR PHANTOM
set -euo pipefail
src=$(cd "$1" && pwd)
debdir=$2
phantom=$3
fail() { echo "FAIL: $*"; exit 1; }
release=$(cat "$src/VERSION")
arch=$(dpkg --print-architecture)
deb=$debdir/quorral_${release}_$arch.deb
[ -f "$deb" ] || fail "no package $deb: the test deb makes it"
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-imagetest-XXXXXX")
chmod 755 "$t"

. "$src/scripts/podman.sh"
podsetup "$t"
trap 'podcleanup "$t"' EXIT
# runc, which runs where crun refuses (hosts with cgroups v1 and v2 side
# by side); no network; limits at most the caller's, which a container
# may not raise without CAP_SYS_RESOURCE.
nproc=$(ulimit -Hu)
[ "$nproc" = unlimited ] || [ "$nproc" -gt 32768 ] && nproc=32768
nofile=$(ulimit -Hn)
[ "$nofile" = unlimited ] || [ "$nofile" -gt 4096 ] && nofile=4096
run=("${pod[@]}" run --rm --runtime runc --network none
    --ulimit "nofile=$nofile:$nofile" --ulimit "nproc=$nproc:$nproc")

# Can podman run a container here at all?  A probe image of this host's
# true and its libraries, before the image's minutes are spent.
mkdir -p "$t/probe/bin"
cp /bin/true "$t/probe/bin/"
for l in $(ldd /bin/true | grep -o '/[^ ]*'); do
    mkdir -p "$t/probe$(dirname "$l")"
    cp -L "$l" "$t/probe$l"
done
tar -C "$t/probe" -cf "$t/probe.tar" .
if ! "${pod[@]}" import "$t/probe.tar" localhost/probe >"$t/probe.txt" 2>&1 ||
    ! "${run[@]}" localhost/probe /bin/true >"$t/probe.txt" 2>&1; then
    echo "image: not run: podman cannot run a container here as $(id -un): $(grep -v '^\s*$' "$t/probe.txt" | tail -n 1)"
    exit 0
fi

image=$(QUORRAL_IMAGECACHE=${QUORRAL_IMAGECACHE:-$debdir/image-cache} bash "$src/scripts/image.sh" "$deb" "$t/out" |
    tail -n 1) || fail "image.sh: $image"
[ "$image" = "$t/out/quorral-$release.oci.tar" ] && [ -f "$image" ] || fail "the image: $image"
[ -z "$(find "$t/out" -name '*.part')" ] || fail "left: $(ls "$t/out")"
"${pod[@]}" load -i "$image" >"$t/load.txt" 2>&1 || fail "podman load: $(cat "$t/load.txt")"
grep -qx "Loaded image: localhost/quorral:$release" "$t/load.txt" || fail "podman load: $(cat "$t/load.txt")"
[ "$("${pod[@]}" inspect --format '{{index .Labels "org.opencontainers.image.licenses"}}' "localhost/quorral:$release")" = Apache-2.0 ] ||
    fail "no licence label"

# The quick start: a folder of two scans, its results in the caller's
# folder, mounted where the image works.
mkdir -p "$t/data/scans"
"$phantom" "$t/data/scans/head01" 64 64 32 >/dev/null
/usr/bin/python3 "$src/scripts/dicomseries.py" "$t/data/scans/head01" "$t/data/scans/head02" axial ||
    fail "dicomseries.py"
chmod -R a+rwX "$t/data"
"${run[@]}" -v "$t/data:/data" "localhost/quorral:$release" quorral-cohort run scans out --add 1024 \
    >"$t/run.txt" 2>&1 || fail "quick start: $(cat "$t/run.txt")"
sed 's/ in [0-9.]* s$/ in … s/' "$t/run.txt" >"$t/lines.txt"
[ "$(cat "$t/lines.txt")" = "quorral-cohort: 2 scans in scans, 2 to run
quorral-cohort: ran 2 scans in … s
quorral-cohort: out/results.tsv: 4 rows, 0 failed
quorral-cohort: report: out/report/index.html" ] || fail "quick start: $(cat "$t/run.txt")"
[ "$(grep -v '^#' "$t/data/out/results.tsv" | cut -f 1,2,7 | tail -n +2)" = "head01.hd	l	ok
head01.hd	r	ok
head02	l	ok
head02	r	ok" ] && [ -f "$t/data/out/report/index.html" ] ||
    fail "quick start: $(cat "$t/data/out/results.tsv")"
# The versions inside, and the package's copyright with its notices.
[ "$("${run[@]}" "localhost/quorral:$release" quorral-scan --version | head -n 1)" = "quorral-scan $release" ] ||
    fail "quorral-scan --version in the image"
"${run[@]}" "localhost/quorral:$release" grep -q '^License: BSD-2-Clause$' /usr/share/doc/quorral/copyright ||
    fail "the package's copyright in the image"
echo "image: ok"
