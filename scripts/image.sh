#!/usr/bin/env bash
# Builds the OCI image for machines where one cannot install the package
# (clusters without root; Apptainer and podman run it): Debian 12 with
# quorral's Debian package and what it depends on, from Debian's archive
# only, by mmdebstrap; made an image by podman and written as an OCI
# archive, build/quorral-VERSION.oci.tar, its path printed last.
#   scripts/image.sh [DEB [OUTDIR]]
# DEB: the package (default: made by scripts/deb.sh); OUTDIR: where the
# archive goes (default: build/).  Debian's packages that it downloads
# are kept in QUORRAL_IMAGECACHE (default build/image-cache) for the next
# build; apt checks them against the archive's signed lists as ever.  The programs are on the image's PATH;
# its working folder is /data, where a run mounts the scans:
#   podman load -i build/quorral-VERSION.oci.tar
#   podman run --rm -v "$PWD:/data" quorral:VERSION quorral-cohort run scans out
# The archive is written whole or not at all; podman's storage is a
# temporary folder of this script's, so no image is left behind in the
# caller's.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
release=$(cat "$src/VERSION")
# (mmdebstrap runs as root, else in a user namespace, else under
# fakechroot and fakeroot.)
"$src/scripts/deps.sh" mmdebstrap podman uidmap fakechroot fakeroot
deb=${1:-}
out=${2:-$src/build}
if [ -z "$deb" ]; then
    deb=$(bash "$src/scripts/deb.sh" | tail -n 1)
fi
[ -f "$deb" ] || { echo "image.sh: no package $deb"; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
cache=${QUORRAL_IMAGECACHE:-$src/build/image-cache}
mkdir -p "$out" "$cache"
cache=$(cd "$cache" && pwd)
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-image-XXXXXX")
. "$src/scripts/podman.sh"
podsetup "$t"
trap 'podcleanup "$t"' EXIT
# (In unshare mode the package must be readable by the namespace's root.)
cp "$deb" "$t/"
chmod 755 "$t"
chmod 644 "$t/$(basename "$deb")"

# Debian's documents but the copyright files out (the notices stay), no
# man pages or translations: the image is for running the programs.
mmdebstrap --variant=apt --quiet \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --include="$t/$(basename "$deb")" \
    --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
    --skip=essential/unlink \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives/"' \
    --setup-hook="sync-in '$cache' /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives '$cache'" \
    --customize-hook='mkdir -p "$1/data"' \
    bookworm "$t/root.tar" >"$t/mmdebstrap.log" 2>&1 || { cat "$t/mmdebstrap.log"; exit 1; }
# (The package itself is no download to keep.)
rm -f "$cache"/quorral_*.deb "$cache/lock"
rm -rf "$cache/partial"

name=localhost/quorral:$release
"${pod[@]}" import \
    --change 'ENV=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin' \
    --change 'ENV=LANG=C.UTF-8' \
    --change 'WORKDIR=/data' \
    --change 'CMD=["quorral-cohort","--help"]' \
    --change "LABEL=org.opencontainers.image.title=quorral" \
    --change "LABEL=org.opencontainers.image.version=$release" \
    --change "LABEL=org.opencontainers.image.licenses=Apache-2.0" \
    "$t/root.tar" "$name" >"$t/podman.log" 2>&1 || { cat "$t/podman.log"; exit 1; }
image=$out/quorral-$release.oci.tar
rm -f "$t/image.tar"
"${pod[@]}" save --format oci-archive -o "$t/image.tar" "$name" >"$t/podman.log" 2>&1 ||
    { cat "$t/podman.log"; exit 1; }
# (Whole or not at all, where OUTDIR may be on another file system.)
mv -f "$t/image.tar" "$image.part"
mv -f "$image.part" "$image"
echo "$image"
