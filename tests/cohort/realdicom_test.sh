#!/usr/bin/env bash
# DICOM files as scanners wrote them ($QUORRAL_REALDICOM: GE, Siemens
# classic, mosaic and XA enhanced, Philips enhanced, UIH, one image in nine
# transfer syntaxes) through quorral-cohort list and run --add auto: every
# image volume of three slices or more a seeded scan (a 4-D series once,
# from its first volume), a line with a reason for the rest (the protocol
# document, the raw-data object, the two-slice diffusion, the eight copies
# of one image), no file silently missing; whole listings and tables.
# Each file of syntaxes/ alone in a folder gives the same seed.
#   realdicom_test.sh BIN
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cohort=$bin/quorral-cohort
. "$here/lib.sh"
real=${QUORRAL_REALDICOM:-}
[ -n "$real" ] && [ -d "$real/syntaxes" ] ||
    fail "QUORRAL_REALDICOM names no folder of real DICOM exports (scripts/test.sh sets it): '$real'"
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-realtest-XXXXXX")
trap 'rm -rf "$t"' EXIT
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"
# A copy: nothing of the shared files is changed, whatever a fault does.
cp -R "$real" real
chmod -R u+w real

# The step's helper reads every whole file without an abort (Debian's
# GDCM asserts on a header cut short).
helper=$bin/quorral-dicom
find real -type f | sort | while read -r f; do
    st=0
    "$helper" -f "$f" >/dev/null 2>&1 || st=$?
    [ $st = 0 ] || fail "quorral-dicom -f $f: status $st"
done

"$cohort" list real --add auto --bin "$bin" >list.txt || fail "list: $(cat list.txt)"
diff - list.txt <<EOF || fail "list"
quorral-cohort: skipped ge/01_Ax_DWI_TENSOR_R2: fewer than 3 slices
quorral-cohort: skipped philips-enhanced/1301_ADNI_Sag3D_MPRAGE: raw data
quorral-cohort: skipped siemens-xa/99_Phoenix_Document: protocol document
quorral-cohort: 8 files are copies of images in syntaxes: ignored
quorral-cohort: skipped 5 files with no suffix, not scans: ge/LICENSE, siemens/LICENSE, siemens-mosaic/LICENSE, ...
quorral-cohort: skipped README.md: not a scan (unknown suffix .md)
quorral-cohort: skipped 2 files beside DICOM series, not images: philips-enhanced/LICENSE, syntaxes/LICENSE
ge/2_epiRT_IntAsc_GD0	dicom	add auto MR	2	MR	32x3	epiRT IntAsc GD0
philips-enhanced	dicom	add auto MR	1903	MR	40x6	WIP SOURCE - 3DpCASL
siemens-mosaic/ep2d_Asc_2	dicom	add auto MR	2	MR	36x6	ep2d_Asc
siemens-xa/27_asl_2d_tra	dicom	add auto MR	27	MR	12	Perfusion_Weighted
siemens-xa/5_anat-T1w_acq-tfl	dicom	add auto MR	5	MR	96	anat-T1w_acq-tfl
siemens/58PF_NOPAT_NOPOS_PERES100_ES0P59_BW2222_AP_0016	dicom	add auto MR	16	MR	60	58PF_noPAT_noPOS_PEres100_ES0p59_BW2222_AP
syntaxes	dicom	add auto MR	1	MR	35	ax_asc_35sl
uih/dti_tra_dir16_PA_rot_SaveBySlc__134057	dicom	add auto MR	12	MR	20x17	dti_tra_dir16_PA_rot_SaveBySlc
quorral-cohort: 8 scans in real, 19 skipped
EOF

st=0
"$cohort" run real out --add auto --bin "$bin" >run.txt || st=$?
[ $st = 0 ] || fail "run: status $st: $(cat run.txt)"
grep -qx 'quorral-cohort: out/results.tsv: 16 rows, 0 failed' run.txt || fail "run: $(cat run.txt)"
diff - out/skipped.tsv <<EOF || fail "skipped.tsv"
name	reason
ge/01_Ax_DWI_TENSOR_R2	fewer than 3 slices
philips-enhanced/1301_ADNI_Sag3D_MPRAGE	raw data
siemens-xa/99_Phoenix_Document	protocol document
syntaxes/2.dcm	a copy of an image in syntaxes
syntaxes/3.dcm	a copy of an image in syntaxes
syntaxes/4.dcm	a copy of an image in syntaxes
syntaxes/5.dcm	a copy of an image in syntaxes
syntaxes/6.dcm	a copy of an image in syntaxes
syntaxes/7.dcm	a copy of an image in syntaxes
syntaxes/8.dcm	a copy of an image in syntaxes
syntaxes/9.dcm	a copy of an image in syntaxes
ge/LICENSE	not a scan (no suffix)
siemens/LICENSE	not a scan (no suffix)
siemens-mosaic/LICENSE	not a scan (no suffix)
siemens-xa/LICENSE	not a scan (no suffix)
uih/LICENSE	not a scan (no suffix)
README.md	not a scan (unknown suffix .md)
philips-enhanced/LICENSE	beside DICOM series, not an image
syntaxes/LICENSE	beside DICOM series, not an image
EOF
# scan, side, status, warnings, add of every row: the Philips series in
# its stored values (nothing clamped); the Siemens mosaic's values pass
# 32767 as stored.
diff - <(grep -v '^#' out/results.tsv | cut -f 1,2,7,17,26) <<EOF || fail "the table"
scan	side	status	warnings	add
ge/2_epiRT_IntAsc_GD0	l	ok	first volume of 3	0
ge/2_epiRT_IntAsc_GD0	r	ok	first volume of 3	0
philips-enhanced	l	ok	first volume of 6	0
philips-enhanced	r	ok	first volume of 6	0
siemens-mosaic/ep2d_Asc_2	l	ok	first volume of 6	0
siemens-mosaic/ep2d_Asc_2	r	ok	first volume of 6	0
siemens-xa/27_asl_2d_tra	l	ok		0
siemens-xa/27_asl_2d_tra	r	ok		0
siemens-xa/5_anat-T1w_acq-tfl	l	ok		0
siemens-xa/5_anat-T1w_acq-tfl	r	ok		0
siemens/58PF_NOPAT_NOPOS_PERES100_ES0P59_BW2222_AP_0016	l	ok	9 voxels clamped	0
siemens/58PF_NOPAT_NOPOS_PERES100_ES0P59_BW2222_AP_0016	r	ok	9 voxels clamped	0
syntaxes	l	ok		0
syntaxes	r	ok		0
uih/dti_tra_dir16_PA_rot_SaveBySlc__134057	l	ok	first volume of 17	0
uih/dti_tra_dir16_PA_rot_SaveBySlc__134057	r	ok	first volume of 17	0
EOF
# Every seed gets the region grown from it, and its mask beside it.
awk -F'\t' '/^#/ { next } !h { for (i = 1; i <= NF; i++) c[$i] = i; h = 1; next }
    $c["status"] != "ok" || $c["region"] !~ /^[0-9]+ [0-9]+\.[0-9][0-9]$/ { print; bad = 1 } END { exit bad }' \
    out/results.tsv || fail "a seed without its region"
for m in $(grep -v '^#' out/results.tsv | awk -F'\t' 'NR > 1 { print $1 "/" $2 }'); do
    [ -s "out/scans/${m%/*}/${m##*/}-region.nii.gz" ] || fail "no region mask for $m"
done
# The Philips series is converted with its stored values, in its stamp.
grep -q $'^philips-enhanced\tdicom\t\t[0-9a-f]*\t-p n$' out/scans.list || fail "the Philips line: $(cat out/scans.list)"
grep -q -- '^\$ dcm2niix -b y -z n -p n -f scan ' out/scans/philips-enhanced/log || fail "the Philips conversion"

# Each encoding of the one image alone (a cohort of its own, for the nine
# share a series UID): nine equal seeds, the scan's.
want=$(grep -v '^#' out/results.tsv | awk -F'\t' '$1 == "syntaxes" {print $2, $3, $4, $5, $6, $7}')
for k in 1 2 3 4 5 6 7 8 9; do
    mkdir "one$k" && cp "real/syntaxes/$k.dcm" "one$k/"
    "$cohort" run "one$k" "out$k" --add auto --bin "$bin" >one.txt || fail "syntaxes/$k.dcm alone: $(cat one.txt)"
    got=$(grep -v '^#' "out$k/results.tsv" | awk -F'\t' 'NR > 1 {print $2, $3, $4, $5, $6, $7}')
    [ "$got" = "$want" ] || fail "syntaxes/$k.dcm alone: $got, not $want"
done
clean run out
echo "real DICOM exports: ok"
