#!/usr/bin/env bash
# Builds the Debian package: quorral_VERSION_ARCH.deb in BUILD_DIR
# (default build/deb), its path printed last.  Install it with
#   sudo apt install ./build/deb/quorral_VERSION_ARCH.deb
# which brings in what it needs from Debian.
#   scripts/deb.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/deb}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUORRAL_PYTHONDIR=lib/python3/dist-packages -DQUORRAL_PYTHONONPATH=ON -DQUORRAL_DEB=ON \
    -DQUORRAL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/quorral_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls "$build"/quorral_*.deb
