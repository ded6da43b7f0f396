#!/usr/bin/env bash
# DICOM exports as scanners and archives write them (tests/cohort/exports.py,
# pydicom; gdcmconv for the encodings) through quorral-cohort run --add auto:
# a flat study with a localizer, two image series, a dose report and a
# screenshot; a DICOMDIR tree (two image series, a localizer, a single
# slice, a dose report); gantry tilt both ways; uneven and missing
# slices; T1, diffusion and two echoes in one folder; files without the
# preamble; JPEG-LS and deflated files; a 1,200-character path; CT beside
# MR.  One table of the names, statuses, warnings and adds; the skip
# lines and OUT/skipped.tsv; each seed equal to the chain dcm2niix ->
# nii2im -> quorral on the converter's corrected volume; Snakemake's table
# the same; list and --series; a mask suffix in capitals.
#   archives_test.sh BIN
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cohort=$bin/quorral-cohort
. "$here/lib.sh"
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-archivestest-XXXXXX")
trap 'rm -rf "$t"' EXIT
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

mk() { /usr/bin/python3 "$here/exports.py" "$1" "$2" || fail "exports.py $1"; }
mkdir ex
for c in flat tree tilt uneven mixed ctmr; do mk $c ex/$c; done
mk nopreamble ex/np
# The encodings: two series of their own, each file encoded by GDCM.
mk onefolder plain1
mk onefolder plain2
mkdir ex/jls ex/dfl
for f in plain1/s1/*; do gdcmconv --jpegls "$f" "ex/jls/$(basename "$f")" || fail "gdcmconv --jpegls"; done
for f in plain2/s1/*; do gdcmconv --deflated "$f" "ex/dfl/$(basename "$f")" || fail "gdcmconv --deflated"; done
# A path of more than 1,200 characters.
long=ex/$(printf 'a%.0s' $(seq 240))/$(printf 'b%.0s' $(seq 240))/$(printf 'c%.0s' $(seq 240))/$(printf 'd%.0s' $(seq 240))/$(printf 'e%.0s' $(seq 240))
mk onefolder "$long"
longname=${long#ex/}/s1
[ ${#longname} -gt 1200 ] || fail "the long path is ${#longname} characters"

st=0
"$cohort" run ex out --add auto --bin "$bin" -j 2 >run.txt || st=$?
[ $st = 0 ] || fail "run: status $st: $(cat run.txt)"
diff - <(grep '^quorral-cohort: skipped' run.txt) <<EOF || fail "skip lines"
quorral-cohort: skipped flat/1_Survey: localizer
quorral-cohort: skipped flat/997_Dose_Report: structured report
quorral-cohort: skipped flat/999_Screen_Save: secondary capture
quorral-cohort: skipped tree/PT000000/ST000000/SE000002: localizer
quorral-cohort: skipped tree/PT000000/ST000000/SE000003: fewer than 3 slices
quorral-cohort: skipped tree/PT000000/ST000000/SE000004: structured report
quorral-cohort: skipped 1 file beside DICOM series, not images: tree/DICOMDIR
EOF
diff - out/skipped.tsv <<EOF || fail "skipped.tsv"
name	reason
flat/1_Survey	localizer
flat/997_Dose_Report	structured report
flat/999_Screen_Save	secondary capture
tree/PT000000/ST000000/SE000002	localizer
tree/PT000000/ST000000/SE000003	fewer than 3 slices
tree/PT000000/ST000000/SE000004	structured report
tree/DICOMDIR	beside DICOM series, not an image
EOF
grep -qx 'quorral-cohort: 18 scans in ex, 18 to run' run.txt || fail "run: $(cat run.txt)"
# scan, side, status, warnings, add of every row.
diff - <(grep -v '^#' out/results.tsv | cut -f 1,2,7,17,26 | sed "s|$longname|LONG|") <<EOF || fail "the table"
scan	side	status	warnings	add
LONG	l	ok		1024
LONG	r	ok		1024
ctmr/2_CT_head	l	ok		1024
ctmr/2_CT_head	r	ok		1024
ctmr/3_MR_T1	l	ok		0
ctmr/3_MR_T1	r	ok		0
dfl	l	ok		1024
dfl	r	ok		1024
flat/2_Head_5mm	l	ok		1024
flat/2_Head_5mm	r	ok		1024
flat/3_Head_0.625mm	l	ok		1024
flat/3_Head_0.625mm	r	ok		1024
jls	l	ok		1024
jls	r	ok		1024
mixed/10_T1_SE	l	ok		0
mixed/10_T1_SE	r	ok		0
mixed/11_DWI	l	ok		0
mixed/11_DWI	r	ok		0
mixed/12_Dual_echo	l	ok		0
mixed/12_Dual_echo	r	ok		0
mixed/12_Dual_echo_e2	l	ok		0
mixed/12_Dual_echo_e2	r	ok		0
np/raw	l	ok		1024
np/raw	r	ok		1024
tilt/down	l	ok	gantry tilt -15.0° resliced	1024
tilt/down	r	ok	gantry tilt -15.0° resliced	1024
tilt/up	l	ok	gantry tilt 15.0° resliced	1024
tilt/up	r	ok	gantry tilt 15.0° resliced	1024
tree/PT000000/ST000000/SE000000	l	ok		1024
tree/PT000000/ST000000/SE000000	r	ok		1024
tree/PT000000/ST000000/SE000001	l	ok		1024
tree/PT000000/ST000000/SE000001	r	ok		1024
uneven/gaps	l	ok	uneven slices (1.1–7.0 mm) resliced to 1.1 mm	1024
uneven/gaps	r	ok	uneven slices (1.1–7.0 mm) resliced to 1.1 mm	1024
uneven/missing	l	ok	uneven slices (2.0–4.0 mm) resliced to 2.0 mm	1024
uneven/missing	r	ok	uneven slices (2.0–4.0 mm) resliced to 2.0 mm	1024
EOF
grep -q 'decoded from JPEG-LS (1.2.840.10008.1.2.4.80) by GDCM' out/scans/jls/log || fail "jls log"
# The report counts the skips and says what each scan got added.
grep -q '<div class="stat" id="sum-skipped"><dt>skipped, not scans</dt><dd>7</dd>' out/report/index.html &&
    grep -q '<code id="run-options">add=auto mask= sides=l,r</code>' out/report/index.html &&
    grep -q 'Added on import: <span id="run-adds">1024 (26 seeds), 0 (10 seeds)</span>' out/report/index.html ||
    fail "the report's summary: $(grep -o '<dl class="summary">.*id="run-adds">[^<]*' out/report/index.html)"
# Every warning matches its kind's pattern, as the report reads them.
"$bin/quorral-scan" -c | awk -F'\t' '$1 == "warning" { print $3 }' >kinds.txt
grep -v '^#' out/results.tsv | tail -n +2 | cut -f 17 | tr ';' '\n' | sed 's/^ //' | grep -v '^$' | sort -u |
    while read -r w; do
        ok=0
        while read -r p; do printf '%s\n' "$w" | grep -Eqx "$p" && ok=1; done <kinds.txt
        [ $ok = 1 ] || fail "warning of no declared kind: $w"
    done

# Each seed is the chain's on the converter's corrected volume: the
# scan's own files from the list, converted, imported with the row's add.
/usr/bin/python3 - "$bin" "$t/ex" out <<'PY' || fail "seeds"
import os, re, subprocess, sys, tempfile
bin, top, out = sys.argv[1:]
blocks, cur = [], None
for line in open(os.path.join(out, "scans.list"), encoding="utf-8"):
    if line.startswith("\t"):
        cur[1].append(line[1:-1])
    else:
        cur = (line.split("\t")[0], [])
        blocks.append(cur)
rows = {}
for line in open(os.path.join(out, "results.tsv"), encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if not line.startswith("#") and f[0] != "scan":
        rows[(f[0], f[1])] = f
bad = 0
for scan, files in blocks:
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(d + "/in")
        for k, f in enumerate(files):
            src = os.path.join(top, f)
            if scan in ("jls", "dfl"):
                subprocess.run(["gdcmconv", "--raw", src, "%s/in/%06d" % (d, k)], check=True)
            else:
                os.symlink(src, "%s/in/%06d" % (d, k))
        os.mkdir(d + "/nii")
        subprocess.run(["dcm2niix", "-b", "n", "-z", "n", "-f", "v", "-o", d + "/nii", d + "/in"],
                       check=True, stdout=subprocess.DEVNULL)
        vols = sorted(os.listdir(d + "/nii"))
        take = [v for v in vols if "_Tilt" in v or "_Eq" in v] or vols
        assert len(take) == 1, (scan, vols)
        add = rows[(scan, "l")][25]
        subprocess.run([bin + "/nii2im", "-a", add, d + "/nii/" + take[0], d + "/pair"], check=True,
                       stdout=subprocess.DEVNULL)
        for side in "lr":
            said = subprocess.run([bin + "/quorral", d + "/pair", side, d + "/box"], stdout=subprocess.PIPE,
                                  text=True).stdout
            m = re.search(r"x=(-?\d+)  y=(-?\d+)  z=(-?\d+)  meas=(\S+)", said)
            got = rows[(scan, side)][2:6]
            if not m or list(m.groups()) != got:
                print("FAIL: %s %s: %s, the chain: %s" % (scan, side, got, said.strip()))
                bad += 1
sys.exit(1 if bad else 0)
PY

# A rerun runs nothing, even with a dose report put beside a series: a
# series's stamp covers its own files alone.
(cd "$here" && /usr/bin/python3 -c 'import sys, exports; exports.dosereport(sys.argv[1])' "$t/ex/ctmr/DOSE") ||
    fail "a dose report"
"$cohort" run ex out --add auto --bin "$bin" >run.txt || fail "rerun: $(cat run.txt)"
grep -qx 'quorral-cohort: 18 scans in ex, 0 to run' run.txt || fail "rerun: $(cat run.txt)"
grep -qx 'quorral-cohort: skipped ctmr/997_Dose_Report: structured report' run.txt || fail "rerun: $(cat run.txt)"

# Snakemake takes the same listing.
snakemake -s "$src/workflow/Snakefile" --cores 2 -q --config dir="$t/ex" out="$t/outk" add=auto bin="$bin" \
    >smk.txt 2>&1 || fail "snakemake: $(tail smk.txt)"
diff <(grep -v '^#' out/results.tsv | cut -f 1-17,26) <(grep -v '^#' outk/results.tsv | cut -f 1-17,26) ||
    fail "snakemake's table"
# Its plan lists before OUT's lock is taken, and a dry run plans: neither
# writes into OUT, the header cache of a changed file neither.
cp outk/dicom.cache cache.before
touch -d 2001-01-01 ex/flat/IM000101
snakemake -s "$src/workflow/Snakefile" --cores 2 -q -n --config dir="$t/ex" out="$t/outk" add=auto bin="$bin" \
    >smk.txt 2>&1 || fail "snakemake -n: $(tail smk.txt)"
grep -q 'quorral workflow: 18 scans in .*, 1 to run in 1 job' smk.txt || fail "snakemake -n: $(cat smk.txt)"
cmp cache.before outk/dicom.cache || fail "a dry run wrote the header cache"

# list: the scans, their kinds and adds, what would be skipped; --series.
"$cohort" list ex --add 1024 --series 'head|t1' --bin "$bin" >list.txt || fail "list: $(cat list.txt)"
diff - <(sed "s|$longname|LONG|" list.txt) <<EOF || fail "list"
quorral-cohort: skipped ctmr/997_Dose_Report: structured report
quorral-cohort: skipped flat/1_Survey: localizer
quorral-cohort: skipped flat/997_Dose_Report: structured report
quorral-cohort: skipped flat/999_Screen_Save: secondary capture
quorral-cohort: skipped mixed/11_DWI: not selected
quorral-cohort: skipped mixed/12_Dual_echo: not selected
quorral-cohort: skipped mixed/12_Dual_echo_e2: not selected
quorral-cohort: skipped np/raw: not selected
quorral-cohort: skipped tilt/down: not selected
quorral-cohort: skipped tilt/up: not selected
quorral-cohort: skipped tree/PT000000/ST000000/SE000000: not selected
quorral-cohort: skipped tree/PT000000/ST000000/SE000001: not selected
quorral-cohort: skipped tree/PT000000/ST000000/SE000002: localizer
quorral-cohort: skipped tree/PT000000/ST000000/SE000003: fewer than 3 slices
quorral-cohort: skipped tree/PT000000/ST000000/SE000004: structured report
quorral-cohort: skipped uneven/gaps: not selected
quorral-cohort: skipped uneven/missing: not selected
quorral-cohort: skipped 1 file beside DICOM series, not images: tree/DICOMDIR
LONG	dicom	add 1024	5	CT	30	Head
ctmr/2_CT_head	dicom	add 1024	2	CT	24	CT head
ctmr/3_MR_T1	dicom	add 1024	3	MR	24	MR T1
dfl	dicom	add 1024	5	CT	30	Head
flat/2_Head_5mm	dicom	add 1024	2	CT	24	Head 5mm
flat/3_Head_0.625mm	dicom	add 1024	3	CT	40	Head 0.625mm
jls	dicom	add 1024	5	CT	30	Head
mixed/10_T1_SE	dicom	add 1024	10	MR	24	T1 SE
quorral-cohort: 8 scans in ex, 18 skipped
EOF
# A pattern that is none: one line, status 1, nothing made.
for cmd in list run; do
    st=0
    args=(ex)
    [ $cmd = run ] && args+=(outbad)
    "$cohort" $cmd "${args[@]}" --series '(' --bin "$bin" >list.txt || st=$?
    [ $st = 1 ] && [ ! -e outbad ] &&
        [ "$(cat list.txt)" = "quorral-cohort: --series takes an extended regular expression, not ( (quorral-cohort $cmd -h: the options)" ] ||
        fail "$cmd, a bad pattern: $st $(cat list.txt)"
done

# A series GDCM can't decode either names its encoding: the file's pixel
# data cut short.
mkdir -p cut/s
for f in plain1/s1/*; do gdcmconv --jpegls "$f" "cut/s/$(basename "$f")"; done
for f in cut/s/*; do head -c 1500 "$f" >x && mv x "$f"; done
runs3 "$cohort" run cut outcut --add 1024 --bin "$bin" >run.txt ||
    fail "a series that can't be decoded: $(cat run.txt)"
[ "$(grep -v '^#' outcut/results.tsv | sed -n 2p | cut -f 1,7,8,9)" = $'s\tfailed\tdcm2niix\ts: can\'t decode JPEG-LS (1.2.840.10008.1.2.4.80)' ] ||
    fail "the encoding's line: $(cat outcut/results.tsv)"

# A mask suffix in capitals: the listing and the step take it as NIfTI.
mkdir masks
/usr/bin/python3 -c '
import nibabel as nib, numpy as np
a = np.zeros((40, 40, 30), np.int16) + 100
a[5:35, 5:35, 5:25] = 200
nib.save(nib.Nifti1Image(a, np.eye(4)), "masks/s.nii")
m = np.zeros(a.shape, np.uint8)
m[10:20, 10:20, 10:20] = 1
nib.save(nib.Nifti1Image(m, np.eye(4)), "masks/s-m.NII.GZ")'
"$cohort" run masks outmask --mask=-m.NII.GZ --bin "$bin" >run.txt || fail "-m.NII.GZ: $(cat run.txt)"
# The seeds are the chain's with that mask.
"$bin/nii2im" masks/s.nii img >/dev/null && "$bin/nii2im" -m masks/s-m.NII.GZ msk >/dev/null ||
    fail "nii2im on the masked scan"
for side in l r; do
    chain=$("$bin/quorral" img msk $side box | sed 's/.*x=\([0-9-]*\)  y=\([0-9-]*\)  z=\([0-9-]*\)  meas=\(.*\)$/\1\t\2\t\3\t\4/')
    [ "$(grep -v '^#' outmask/results.tsv | awk -F'\t' -v s=$side '$2 == s { print $3 "\t" $4 "\t" $5 "\t" $6 "\t" $7 }')" = "$chain"$'\tok' ] ||
        fail "-m.NII.GZ, side $side: the chain: $chain; $(cat outmask/results.tsv)"
done

# --add auto on NIfTI files and a pair: a BIDS sidecar that says CT, the
# values in HU: 1024; one that says MR: 0, whatever the values; none: the
# values alone, and the rows warn "add guessed"; an image pair is read as
# it is.  The sidecars are part of their scans, no skip lines.  Each seed
# is the chain nii2im -a ADD -> quorral's.
mkdir auto
PYTHONPATH=$here /usr/bin/python3 -c '
import json, exports, nibabel as nib, numpy as np
ct, mr = (exports.head(24, ct=c).transpose(2, 1, 0).astype(np.int16) for c in (True, False))
def put(name, vol, modality=None):
    nib.save(nib.Nifti1Image(vol, np.eye(4)), "auto/" + name)
    if modality:
        json.dump({"Modality": modality, "SeriesNumber": 2}, open("auto/%s.json" % name.split(".")[0], "w"))
put("ct.nii.gz", ct, "CT")
put("mrhu.nii", ct, "MR")
put("guessct.nii", ct)
put("guessmr.NII.GZ", mr)
put("mr.nii", mr, "MR")' || fail "the NIfTI files for --add auto"
"$bin/nii2im" auto/guessct.nii auto/pair >/dev/null || fail "nii2im"
"$cohort" run auto outauto --add auto --bin "$bin" >run.txt || fail "--add auto: $(cat run.txt)"
grep -qx 'quorral-cohort: 6 scans in auto, 6 to run' run.txt && ! grep -q skipped run.txt || fail "--add auto: $(cat run.txt)"
diff - <(grep -v '^#' outauto/results.tsv | cut -f 1,2,7,17,26) <<EOF || fail "--add auto's table"
scan	side	status	warnings	add
ct.nii.gz	l	ok		1024
ct.nii.gz	r	ok		1024
guessct.nii	l	ok	add guessed	1024
guessct.nii	r	ok	add guessed	1024
guessmr.NII.GZ	l	ok	add guessed	0
guessmr.NII.GZ	r	ok	add guessed	0
mr.nii	l	ok		0
mr.nii	r	ok		0
mrhu.nii	l	ok		0
mrhu.nii	r	ok		0
pair.hd	l	ok		0
pair.hd	r	ok		0
EOF
grep -v '^#' outauto/results.tsv | tail -n +2 | cut -f 1-6,26 | while IFS=$'\t' read -r scan side x y z meas add; do
    img=auto/pair
    if [ "$scan" != pair.hd ]; then
        "$bin/nii2im" -a "$add" "auto/$scan" img >/dev/null || fail "nii2im -a $add $scan"
        img=img
    fi
    [ "$("$bin/quorral" $img "$side" box)" = "$bin/quorral: seed found at x=$x  y=$y  z=$z  meas=$meas" ] ||
        fail "--add auto: $scan $side: $x $y $z $meas, the chain: $("$bin/quorral" $img "$side" box)"
done
# Two echoes that only their echo times tell apart: one volume to the
# listing, two to the converter; the first is seeded, and the rows say so.
mk multiecho me
"$cohort" run me outme --add 0 --bin "$bin" >run.txt || fail "multiecho: $(cat run.txt)"
diff - <(grep -v '^#' outme/results.tsv | cut -f 1,2,7,17) <<EOF || fail "multiecho: the table"
scan	side	status	warnings
13_ME	l	ok	first of 2 volumes the converter made
13_ME	r	ok	first of 2 volumes the converter made
EOF
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls "$TMPDIR")"
echo "archives: ok"
