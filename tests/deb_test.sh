#!/usr/bin/env bash
# The Debian package, built as scripts/deb.sh builds it, in a folder of
# its own: its name, its control fields (the run-time packages it needs,
# those it suggests), its files (programs, the Python package where
# Debian's python3 finds it, compressed man pages, the workflow, the
# package's documents), lintian without errors; and, when run as root,
# installed into a throwaway root by dpkg (never into this machine's
# /usr) and its quick start run from there, its dependencies resolved by
# apt without installing.  With KEEPDIR, the package is left there when
# it passes (the test image builds its image from it).
#   deb_test.sh SRC [KEEPDIR]
set -euo pipefail
src=$(cd "$1" && pwd)
keep=${2:-}
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-debtest-XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
release=$(cat "$src/VERSION")
arch=$(dpkg --print-architecture)

deb=$(bash "$src/scripts/deb.sh" "$t/build" | tail -n 1)
[ "$deb" = "$t/build/quorral_${release}_$arch.deb" ] || fail "the package: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package) $(field Version) $(field Architecture)" = "quorral $release $arch" ] ||
    fail "control: $(dpkg-deb -I "$deb")"
# Each a whole name in the list, with or without a version.
has() {
    local list=$1 p names
    shift
    names=$(echo "$list" | sed 's/ ([^)]*)//g; s/, /\n/g')
    for p in "$@"; do
        echo "$names" | grep -qxF "$p" || fail "$p not in: $list"
    done
}
# The maintainer: the changelog's newest, the copyright's contact (the
# project's own address, which no build machine's identity feeds).
maint=$(field Maintainer)
[ "$maint" = "$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$src/packaging/changelog" | head -n 1)" ] &&
    [ "$maint" = "$(sed -n 's/^Upstream-Contact: //p' "$src/packaging/copyright")" ] || fail "maintainer: $maint"
has "$(field Depends)" dcm2niix libgdcm-tools python3 libdeflate0 libnifti2-2 zlib1g libc6 libstdc++6
has "$(field Suggests)" chromium snakemake slurm-client
! echo "$(field Depends)" | grep -Eq 'chromium|snakemake|slurm' || fail "suggestions among the dependencies"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$t/files.txt"
for f in usr/bin/quorral usr/bin/nii2im usr/bin/seedpng usr/bin/quorral-scan usr/bin/quorral-cohort \
    usr/bin/seedreport usr/lib/python3/dist-packages/quorral/__init__.py \
    usr/lib/python3/dist-packages/quorral/VERSION usr/lib/python3/dist-packages/quorral/workflow.py \
    usr/lib/python3/dist-packages/quorral/cohort/cli.py usr/lib/python3/dist-packages/quorral/report/cli.py \
    usr/lib/python3/dist-packages/quorral/report/assets/report.js \
    usr/share/quorral/workflow/Snakefile usr/share/quorral/workflow/rules/common.smk \
    usr/share/quorral/workflow/schemas/config.schema.yaml usr/share/quorral/config/config.yaml \
    usr/share/doc/quorral/copyright usr/share/doc/quorral/changelog.gz; do
    grep -qx "$f" "$t/files.txt" || fail "not in the package: $f"
done
for p in quorral nii2im seedpng quorral-scan quorral-cohort seedreport; do
    grep -qx "usr/share/man/man1/$p.1.gz" "$t/files.txt" || fail "no man page for $p"
done
! grep -Eq '__pycache__|\.pyc$|^usr/local|^home|^root|^tmp' "$t/files.txt" || fail "stray files: $(cat "$t/files.txt")"
# Every file root's, readable by all.
wrong=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || $1 !~ /^[d-]r.xr.xr.x$|^-rw-r--r--$/')
[ -z "$wrong" ] || fail "owners or modes: $wrong"

lintian --fail-on error --no-tag-display-limit "$deb" >"$t/lintian.txt" 2>&1 || fail "lintian: $(cat "$t/lintian.txt")"
! grep -q '^E: ' "$t/lintian.txt" || fail "lintian: $(cat "$t/lintian.txt")"

if [ "$(id -u)" -eq 0 ]; then
    root=$t/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
    : >"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    dpkg --root="$root" --force-depends -i "$deb" >"$t/dpkg.txt" 2>&1 || fail "dpkg: $(cat "$t/dpkg.txt")"
    [ "$(dpkg --root="$root" -s quorral | sed -n 's/^Status: //p')" = "install ok installed" ] ||
        fail "not installed: $(dpkg --root="$root" -s quorral)"
    sys=$PATH
    export PATH=$root/usr/bin:/usr/bin:/bin PYTHONPATH=$root/usr/lib/python3/dist-packages
    for p in nii2im seedpng quorral-scan quorral-cohort seedreport; do
        [ "$("$p" --version | head -n 1)" = "$p $release" ] || fail "$p --version: $("$p" --version)"
    done
    # The README's quick start, with the package's programs.
    mkdir "$t/scans"
    "$t/build/phantom" "$t/scans/head01" 64 64 32 >/dev/null
    (cd "$t" && quorral-cohort run scans out --add 0 >run.txt) || fail "quick start: $(cat "$t/run.txt")"
    [ "$(tail -n 1 "$t/run.txt")" = "quorral-cohort: report: out/report/index.html" ] &&
        [ "$(grep -v '^#' "$t/out/results.tsv" | cut -f 7 | sort | uniq -c | tr -s ' ')" = " 2 ok
 1 status" ] || fail "quick start: $(cat "$t/run.txt" "$t/out/results.tsv")"
    MANWIDTH=80 man -l "$root/usr/share/man/man1/quorral-cohort.1.gz" >/dev/null 2>"$t/man.txt" &&
        [ ! -s "$t/man.txt" ] || fail "man page: $(cat "$t/man.txt")"
    (cd "$t" && snakemake -s "$root/usr/share/quorral/workflow/Snakefile" --lint --config dir=scans out=o \
        >lint.txt 2>&1) || fail "the installed workflow: $(cat "$t/lint.txt")"
    PATH=$sys dpkg --root="$root" --force-depends -r quorral >"$t/dpkg.txt" 2>&1 || fail "dpkg -r: $(cat "$t/dpkg.txt")"
    [ ! -e "$root/usr" ] || [ -z "$(find "$root/usr" -type f)" ] || fail "left after removal: $(find "$root/usr" -type f)"
    # Its dependencies, as apt would resolve them on this system (nothing
    # installed); only where apt knows Debian's packages.
    if apt-cache show dcm2niix >/dev/null 2>&1; then
        PATH=$sys apt-get -s -o Debug::NoLocking=1 install "$deb" >"$t/apt.txt" 2>&1 &&
            grep -q '^Inst quorral ' "$t/apt.txt" && ! grep -q '^Inst ' <(grep -v '^Inst quorral ' "$t/apt.txt") ||
            fail "apt: $(cat "$t/apt.txt")"
    fi
fi
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    rm -f "$keep"/quorral_*.deb
    cp "$deb" "$keep/"
fi
echo "deb: ok"
