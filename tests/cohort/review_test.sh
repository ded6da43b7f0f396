#!/usr/bin/env bash
# A review applied end to end, on the sample cohort made from the real head
# CT: every seed rated, two corrected (a NIfTI file imported in memory and
# an image pair read in place), the review file applied by quorral-cohort
# review.  Each corrected seed box file must be the one quorral writes for
# a seed at that point (the other side's seed, which quorral finds itself),
# the table must show the corrected point and measure and keep the found
# seed, accepted.tsv must list the right files, and the log every review
# applied.  A bad review file (the page refuses the same, with the same
# line) changes nothing; a rerun keeps the reviews of unchanged scans (and
# sets a corrected seed again when the scan runs again), drops those of
# changed scans with a line; a review without the correction gives the
# found seed back; a rater's review older than the one applied is skipped,
# a newer one replaces it whole.  A second rater's review is added, never
# replacing the first's: applied in either order the two give the same
# files; their standing and agreement are the table's and agreement.tsv's;
# a dispute takes a correction back, a final decision settles it.  The
# reviews of the release before several raters (a row a seed) stand
# through a rerun and a new rater's file.
#   review_test.sh BIN INVIMPORT
set -euo pipefail
bin=$(cd "$1" && pwd)
invimport=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
cohort=$bin/quorral-cohort
. "$here/lib.sh"
. "$here/sample.sh"
t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-reviewtest-XXXXXX")
trap 'rm -rf "$t"' EXIT
trap 'exit 1' INT TERM HUP
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

makesample
# The direct import's seeds and seed box files, as quorral writes them.
seedof() {
    "$bin/quorral" canon1024 "$1" "ref-$1" |
        sed -n 's/.*seed found at x=\([0-9-]*\)  y=\([0-9-]*\)  z=\([0-9-]*\)  meas=\(.*\)$/\1\t\2\t\3\t\4/p'
}
sl=$(seedof l)
sr=$(seedof r)
[ -n "$sl" ] && [ -n "$sr" ] && [ "$sl" != "$sr" ] || fail "no seeds for the direct import"
xyz() { cut -f 1-3 <<<"$1"; }
spaced() { tr '\t' ' ' <<<"$1"; }

runs3 "$cohort" run sample out --bin "$bin" --add 1024 -j 2 >run.txt || fail "run: $(cat run.txt)"
[ -f out/dir.txt ] && [ ! -e out/accepted.tsv ] && [ ! -e out/reviews.tsv ] || fail "run's files: $(ls out)"

# Every seed rated; ct01's l seed moved to the r seed's point, ct04's r
# seed to the l seed's point.
T=2026-12-12T14:00:00Z
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    printf 'broken.nii.gz\tl\tfail\tno image\t\t\t\tann\t%s\n' $T
    printf 'broken.nii.gz\tr\tfail\t\t\t\t\tann\t%s\n' $T
    printf 'ct01.nii.gz\tl\tpass\tmoved\t%s\tann\t%s\n' "$(xyz "$sr")" $T
    printf 'ct01.nii.gz\tr\tpass\t\t\t\t\tann\t%s\n' $T
    printf 'ct02.nii\tl\tpass\t\t\t\t\tann\t%s\n' $T
    printf 'ct02.nii\tr\tunsure\tedge of the bone?\t\t\t\tann\t%s\n' $T
    printf 'dicom/ct03\tl\tfail\t\t\t\t\tann\t%s\n' $T
    printf 'dicom/ct03\tr\t\tlook again\t\t\t\tann\t%s\n' $T
    printf 'pairs/ct04.hd\tl\tpass\t\t\t\t\tann\t%s\n' $T
    printf 'pairs/ct04.hd\tr\tunsure\tmoved\t%s\tann\t%s\n' "$(xyz "$sl")" $T
} >review.tsv

# A bad file, whatever its fault: one line naming it, status 1, OUT as it was.
state() { find out -type f ! -name .lock -printf '%p %s %T@\n' | sort; }
before=$(state)
bad() {
    local st=0
    "$cohort" review out "$1" --bin "$bin" ${3:-} >out.txt 2>&1 || st=$?
    [ $st = 1 ] && [ "$(wc -l <out.txt)" = 1 ] && [ "$(cat out.txt)" = "quorral-cohort: $2" ] ||
        fail "bad review $1: status $st: $(cat out.txt), not $2"
    [ "$(state)" = "$before" ] || fail "bad review $1 changed OUT"
}
# (the line to change, its new text (\t: a tab), the line said)
while IFS='|' read -r n new said; do
    sed "${n}s/.*/$new/" review.tsv >bad.tsv
    bad bad.tsv "bad.tsv: line $n: $said"
done <<EOF
1|scan\tside\trating\tnote|wrong header, expecting the 9 columns scan side rating note x y z rater time
3|broken.nii.gz\tr\tgood\t\t\t\t\tann\t$T|rating must be pass, fail, unsure or empty, not 'good'
5|ct01.nii.gz\tr\tpass\t\t1\t2\t\tann\t$T|a corrected seed needs all of x, y and z (or none)
5|ct01.nii.gz\tr\tpass\t\t1\t2.5\t3\tann\t$T|y is not a whole number: '2.5'
5|ct01.nii.gz\tr\tpass\t\t\t\t\tann\tyesterday|time must be a UTC time such as 2026-12-12T14:00:00Z, not 'yesterday'
5|ct01.nii.gz\tr\tpass\t\t\t\t\tann|8 fields, expecting 9 separated by tabs
6|ct09.nii\tl\tpass\t\t\t\t\tann\t$T|scan ct09.nii side l is not in the table
6|ct02.nii\tl\tpass\t\t256\t0\t1\tann\t$T|256 0 1 lies outside ct02.nii (256 x 256 x 108)
6|ct02.nii\tl\tpass\t\t0\t0\t109\tann\t$T|0 0 109 lies outside ct02.nii (256 x 256 x 108)
8|ct02.nii\tr\tpass\t\t\t\t\tann\t$T|scan ct02.nii side r rater 'ann' again (first on line 7)
2|broken.nii.gz\tl\tpass\t\t1\t1\t1\tann\t$T|scan broken.nii.gz side l has no seed to correct (its run failed)
5|ct01.nii.gz\tr\tpass\t\t\t\t\tann\t2026-13-45T14:00:00Z|time names no real date and time: '2026-13-45T14:00:00Z'
5|ct01.nii.gz\tr\tpass\t\t\t\t\tann\t2026-02-30T14:00:00Z|time names no real date and time: '2026-02-30T14:00:00Z'
5|ct01.nii.gz\tr\tpass\t\t\t\t\tann\t2026-12-12T14:00:00.1234567890Z|time must be a UTC time such as 2026-12-12T14:00:00Z, not '2026-12-12T14:00:00.1234567890Z'
EOF
# A note in Latin-1.
sed '5s/\tpass\t\t/\tpass\tcaf\xe9\t/' review.tsv >bad.tsv
bad bad.tsv "bad.tsv: line 5: not UTF-8 text"
mkfifo fifo.tsv
bad fifo.tsv "can't read fifo.tsv: not a regular file"
# A corrected scan whose files changed since the run: run it first.
touch -d '2001-01-01' sample/ct01.nii.gz
# Final decisions settle a seed once, whoever made them.
{ head -n 3 review.tsv; sed -n 3p review.tsv | sed 's/\tann\t/\tbo\t/'; } >twice.tsv
bad twice.tsv "twice.tsv: line 4: scan broken.nii.gz side r again (first on line 3)" --final
bad review.tsv "review.tsv: line 4: ct01.nii.gz changed since the run: run quorral-cohort run $(pwd -P)/sample out first"
runs3 "$cohort" run sample out --bin "$bin" --add 1024 -j 2 >run.txt || fail "run: $(cat run.txt)"

# Double reading: bo rates every seed after ann, moving none.
T2=2026-12-12T15:00:00Z
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    for s in broken.nii.gz:fail:fail ct01.nii.gz:pass:fail ct02.nii:pass:pass dicom/ct03:fail:pass \
             pairs/ct04.hd:pass:unsure; do
        IFS=: read -r scan l r <<<"$s"
        printf '%s\tl\t%s\t\t\t\t\tbo\t%s\n' "$scan" "$l" $T2
        printf '%s\tr\t%s\t\t\t\t\tbo\t%s\n' "$scan" "$r" $T2
    done
} >bo.tsv
# The table's columns by name: rating to time, and every rater's ratings.
col() { grep -v '^#' "$1" | head -n 1 | tr '\t' '\n' | grep -nx "$2" | cut -d : -f 1; }
standing() { grep -v '^#' "$1" | tail -n +2 | cut -f "1,2,20-24,$(col "$1" ratings)"; }
# Either order, the same reviews, table, agreement and accepted seeds.
for order in "review.tsv bo.tsv" "bo.tsv review.tsv"; do
    rm -rf o
    cp -a out o
    for f in $order; do
        "$cohort" review o "$f" --bin "$bin" >apply.txt || fail "review $f in the order $order: $(cat apply.txt)"
    done
    for f in reviews.tsv results.tsv agreement.tsv accepted.tsv; do
        grep -v '^# date:' "o/$f" >"$f.${order%% *}"
    done
done
for f in reviews.tsv results.tsv agreement.tsv accepted.tsv; do
    diff "$f.review.tsv" "$f.bo.tsv" || fail "$f differs with the order of the raters' files"
done
diff - apply.txt <<EOF || fail "the second rater's lines"
quorral-cohort: review.tsv: 10 reviews applied, 2 corrected seeds
quorral-cohort: o/results.tsv: 10 rows, 2 failed
quorral-cohort: o/accepted.tsv: 2 seed box files accepted
quorral-cohort: o/agreement.tsv: 2 raters, 5 seeds disputed
quorral-cohort: report: o/report/index.html
EOF
# Where they differ (a rating, or a seed moved by one only) the seed is
# disputed and stays where it was found; where they agree the newer
# decision stands (bo's, without ann's notes).
diff - <(standing results.tsv.bo.tsv) <<EOF || fail "two raters' standing"
broken.nii.gz	l	fail			bo	$T2	ann=fail bo=fail
broken.nii.gz	r	fail			bo	$T2	ann=fail bo=fail
ct01.nii.gz	l	disputed					ann=pass bo=pass
ct01.nii.gz	r	disputed					ann=pass bo=fail
ct02.nii	l	pass			bo	$T2	ann=pass bo=pass
ct02.nii	r	disputed					ann=unsure bo=pass
dicom/ct03	l	fail			bo	$T2	ann=fail bo=fail
dicom/ct03	r	disputed					ann= bo=pass
pairs/ct04.hd	l	pass			bo	$T2	ann=pass bo=pass
pairs/ct04.hd	r	disputed					ann=unsure bo=unsure
EOF
cmp o/scans/ct01.nii.gz/l.vroi ref-l.vroi && cmp o/scans/pairs/ct04.hd/r.vroi ref-r.vroi ||
    fail "a disputed correction not taken back"
# Counted by hand: both rated 9 seeds (ann gave dicom/ct03 r no rating):
#   broken l (f,f), broken r (f,f), ct01 l (p,p), ct01 r (p,f), ct02 l (p,p),
#   ct02 r (u,p), ct03 l (f,f), ct04 l (p,p), ct04 r (u,u): 7 alike.
#   ann: pass 4, fail 3, unsure 2; bo: pass 4, fail 4, unsure 1.
#   po = 7/9 = 63/81; pe = (4*4 + 3*4 + 2*1)/81 = 30/81;
#   kappa = (63 - 30)/(81 - 30) = 33/51 = 0.6470...
diff - agreement.tsv.bo.tsv <<EOF || fail "agreement.tsv"
rater1	rater2	seeds	agree	kappa
ann	bo	9	7	0.647
EOF
diff - accepted.tsv.bo.tsv <<EOF || fail "accepted.tsv of two raters"
scan	side	vroi	x	y	z	meas	mask
ct02.nii	l	scans/ct02.nii/l.vroi	$sl	scans/ct02.nii/l-region.nii.gz
pairs/ct04.hd	l	scans/pairs/ct04.hd/l.vroi	$sl	scans/pairs/ct04.hd/l-region.hd
EOF
# A final decision settles a dispute: ct01 l moved as ann moved it.
T3=2026-12-12T16:00:00Z
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    printf 'ct01.nii.gz\tl\tpass\tas ann\t%s\tcy\t%s\n' "$(xyz "$sr")" $T3
} >final.tsv
"$cohort" review o final.tsv --final --bin "$bin" >apply.txt || fail "review --final: $(cat apply.txt)"
grep -qx 'quorral-cohort: final.tsv: 1 final review applied, 1 corrected seed' apply.txt ||
    fail "final: $(cat apply.txt)"
[ "$(standing o/results.tsv | grep $'^ct01.nii.gz\tl\t')" = \
  "$(printf 'ct01.nii.gz\tl\tpass\tas ann\t%s\tcy\t%s\tann=pass bo=pass' "$(spaced "$sl")" $T3)" ] ||
    fail "the settled seed's row: $(standing o/results.tsv | grep $'^ct01.nii.gz\tl\t')"
cmp o/scans/ct01.nii.gz/l.vroi ref-r.vroi || fail "the final correction's seed box file"
grep -q $'^ct01.nii.gz\tl\tpass\t\t\t\t\tbo\t' o/reviews.tsv && grep -q $'\tcy\t'$T3$'\t.*\tyes$' o/reviews.tsv ||
    fail "the raters' decisions and the final one: $(cat o/reviews.tsv)"
[ "$(tail -n 1 o/reviews-log.tsv | cut -f 2-4,6,11)" = $'final.tsv (final)\tct01.nii.gz\tl\tpass\tcy' ] ||
    fail "the final decision's log: $(tail -n 1 o/reviews-log.tsv)"
[ "$(sed -n 2p o/accepted.tsv)" = "$(printf 'ct01.nii.gz\tl\tscans/ct01.nii.gz/l.vroi\t%s\tscans/ct01.nii.gz/l-region.nii.gz' "$sr")" ] ||
    fail "the settled seed not accepted: $(cat o/accepted.tsv)"
diff agreement.tsv.bo.tsv o/agreement.tsv || fail "a final decision changed the raters' agreement"
# A rater's newer file replaces that rater's decisions alone.
printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\ndicom/ct03\tr\tpass\t\t\t\t\tann\t%s\n' $T3 >ann2.tsv
"$cohort" review o ann2.tsv --bin "$bin" >apply.txt || fail "ann's second file: $(cat apply.txt)"
[ "$(standing o/results.tsv | grep $'^dicom/ct03\tr\t')" = $'dicom/ct03\tr\tpass\t\t\tann\t'$T3$'\tann=pass bo=pass' ] ||
    fail "ann's newer decision: $(standing o/results.tsv | grep $'^dicom/ct03\tr\t')"
[ "$(grep -c $'^dicom/ct03\tr\t' o/reviews.tsv)" = 2 ] || fail "bo's decision lost: $(cat o/reviews.tsv)"
rm -rf o

# An OUT reviewed under the release before several raters, whose
# reviews.tsv (no final column) kept a row a seed, the newer whoever
# rated: ann passed ct01 and moved its l seed, bo passed ct02.  The seeds
# set as that release set them (one rater's review), then its file.
cp -a out o
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    printf 'ct01.nii.gz\tl\tpass\tmoved\t%s\t\t%s\n' "$(xyz "$sr")" $T
    printf 'ct01.nii.gz\tr\tpass\t\t\t\t\t\t%s\n' $T
} >one.tsv
"$cohort" review o one.tsv --bin "$bin" >apply.txt || fail "review one.tsv: $(cat apply.txt)"
stampof() {
    grep -v '^#' o/results.tsv | awk -F '\t' -v s="$1" -v d="$2" -v c="$(col o/results.tsv stamp)" \
        '$1 == s && $2 == d { print $c }'
}
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\tstamp\n'
    printf 'ct01.nii.gz\tl\tpass\tmoved\t%s\tann\t%s\t%s\n' "$(xyz "$sr")" $T "$(stampof ct01.nii.gz l)"
    printf 'ct01.nii.gz\tr\tpass\t\t\t\t\tann\t%s\t%s\n' $T "$(stampof ct01.nii.gz r)"
    printf 'ct02.nii\tl\tpass\t\t\t\t\tbo\t%s\t%s\n' $T2 "$(stampof ct02.nii l)"
    printf 'ct02.nii\tr\tpass\t\t\t\t\tbo\t%s\t%s\n' $T2 "$(stampof ct02.nii r)"
} >o/reviews.tsv
cp o/reviews.tsv old-reviews.tsv
# A rerun: the decisions of that release stand, the correction kept.
runs3 "$cohort" run sample o --bin "$bin" --add 1024 -j 2 >run.txt || fail "rerun of an earlier release's OUT: $(cat run.txt)"
! grep -q review run.txt && cmp old-reviews.tsv o/reviews.tsv || fail "the earlier release's reviews.tsv: $(cat run.txt)"
oldaccepted() {
    printf 'scan\tside\tvroi\tx\ty\tz\tmeas\tmask\n'
    printf 'ct01.nii.gz\tl\tscans/ct01.nii.gz/l.vroi\t%s\tscans/ct01.nii.gz/l-region.nii.gz\n' "$sr"
    printf 'ct01.nii.gz\tr\tscans/ct01.nii.gz/r.vroi\t%s\tscans/ct01.nii.gz/r-region.nii.gz\n' "$sr"
    printf 'ct02.nii\tl\tscans/ct02.nii/l.vroi\t%s\tscans/ct02.nii/l-region.nii.gz\n' "$sl"
    printf 'ct02.nii\tr\tscans/ct02.nii/r.vroi\t%s\tscans/ct02.nii/r-region.nii.gz\n' "$sr"
    [ -z "${1:-}" ] || printf 'dicom/ct03\tl\tscans/dicom/ct03/l.vroi\t%s\tscans/dicom/ct03/l-region.nii.gz\n' "$sl"
}
diff <(oldaccepted) o/accepted.tsv || fail "accepted.tsv of an earlier release's reviews"
diff - <(standing o/results.tsv) <<EOF || fail "the standing of an earlier release's reviews"
broken.nii.gz	l						
broken.nii.gz	r						
ct01.nii.gz	l	pass	moved	$(spaced "$sl")	ann	$T	
ct01.nii.gz	r	pass			ann	$T	
ct02.nii	l	pass			bo	$T2	
ct02.nii	r	pass			bo	$T2	
dicom/ct03	l						
dicom/ct03	r						
pairs/ct04.hd	l						
pairs/ct04.hd	r						
EOF
cmp o/scans/ct01.nii.gz/l.vroi ref-r.vroi || fail "the earlier release's correction lost in a rerun"
grep -v '^# date:' o/results.tsv >results-old.tsv
seedboxes() { find o/scans -name '*.vroi' | sort | xargs md5sum; }
seedboxes >vroi-old.txt
# A new rater's file: cy passes dicom/ct03 l, and decides ct01 r before
# ann did under that release (skipped: the newer decision stands).  Every
# other seed as it was; reviews.tsv marks that release's decisions.
T0=2026-12-12T13:00:00Z
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    printf 'ct01.nii.gz\tr\tfail\t\t\t\t\tcy\t%s\n' $T0
    printf 'dicom/ct03\tl\tpass\t\t\t\t\tcy\t%s\n' $T3
} >cy.tsv
"$cohort" review o cy.tsv --bin "$bin" >apply.txt || fail "cy's file: $(cat apply.txt)"
diff - apply.txt <<EOF || fail "cy's file's lines"
quorral-cohort: cy.tsv: 1 review applied, 0 corrected seeds; 1 older than the review applied before, skipped
quorral-cohort: o/results.tsv: 10 rows, 2 failed
quorral-cohort: o/accepted.tsv: 5 seed box files accepted
quorral-cohort: report: o/report/index.html
EOF
diff <(oldaccepted ct03) o/accepted.tsv || fail "accepted.tsv after a new rater's file"
diff <(awk -F '\t' -v OFS='\t' -v t=$T3 -v c="$(col o/results.tsv ratings)" \
         '$1 == "dicom/ct03" && $2 == "l" { $20 = "pass"; $23 = "cy"; $24 = t; $c = "cy=pass" } { print }' results-old.tsv) \
     <(grep -v '^# date:' o/results.tsv) || fail "results.tsv after a new rater's file"
diff vroi-old.txt <(seedboxes) || fail "seed box files after a new rater's file"
diff <({ printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\tstamp\tfinal\n'
         tail -n +2 old-reviews.tsv | sed 's/$/\tearlier/'
         printf 'dicom/ct03\tl\tpass\t\t\t\t\tcy\t%s\t%s\t\n' $T3 "$(stampof dicom/ct03 l)"; }) o/reviews.tsv ||
    fail "reviews.tsv after a new rater's file"
# Read back so, the same; a rerun keeps it all.
runs3 "$cohort" run sample o --bin "$bin" --add 1024 -j 2 >run.txt || fail "rerun: $(cat run.txt)"
diff <(oldaccepted ct03) o/accepted.tsv && diff vroi-old.txt <(seedboxes) ||
    fail "a rerun after a new rater's file"
rm -rf o

# Applied.
"$cohort" review out review.tsv --bin "$bin" >apply.txt || fail "review: $(cat apply.txt)"
diff - apply.txt <<EOF || fail "review's lines"
quorral-cohort: review.tsv: 10 reviews applied, 2 corrected seeds
quorral-cohort: out/results.tsv: 10 rows, 2 failed
quorral-cohort: out/accepted.tsv: 5 seed box files accepted
quorral-cohort: report: out/report/index.html
EOF
accepted() {
    printf 'scan\tside\tvroi\tx\ty\tz\tmeas\tmask\n'
    printf 'ct01.nii.gz\tl\tscans/ct01.nii.gz/l.vroi\t%s\tscans/ct01.nii.gz/l-region.nii.gz\n' "$sr"
    printf 'ct01.nii.gz\tr\tscans/ct01.nii.gz/r.vroi\t%s\tscans/ct01.nii.gz/r-region.nii.gz\n' "$sr"
    [ "${1:-}" = noct02 ] || printf 'ct02.nii\tl\tscans/ct02.nii/l.vroi\t%s\tscans/ct02.nii/l-region.nii.gz\n' "$sl"
    printf 'pairs/ct04.hd\tl\tscans/pairs/ct04.hd/l.vroi\t%s\tscans/pairs/ct04.hd/l-region.hd\n' "$sl"
    printf 'pairs/ct04.hd\tr\tscans/pairs/ct04.hd/r.vroi\t%s\tscans/pairs/ct04.hd/r-region.hd\n' "$sl"
}
diff <(accepted) out/accepted.tsv || fail "accepted.tsv"
# The log: each review applied, whole, with the file it came from; nothing replaced yet.
[ "$(head -n 1 out/reviews-log.tsv)" = "$(printf 'applied\tfile\tscan\tside\tstamp\trating\tnote\tx\ty\tz\trater\ttime\toldrating\toldnote\toldx\toldy\toldz\toldrater\toldtime')" ] ||
    fail "the log's header: $(head -n 1 out/reviews-log.tsv)"
diff <(tail -n +2 review.tsv) <(tail -n +2 out/reviews-log.tsv | cut -f 3,4,6-12 | sort) || fail "the log's reviews"
[ "$(tail -n +2 out/reviews-log.tsv | cut -f 2,13-19 | sort -u)" = "review.tsv							" ] ||
    fail "the log's files and what was replaced: $(tail -n +2 out/reviews-log.tsv | cut -f 2,13-19 | sort -u)"
# Each corrected seed box file is quorral's for that point.
cmp out/scans/ct01.nii.gz/l.vroi ref-r.vroi || fail "ct01's corrected seed box file"
cmp out/scans/pairs/ct04.hd/r.vroi ref-l.vroi || fail "ct04's corrected seed box file"
# Each corrected seed's region grew again from its new box: ct01's l
# seed is now at its r seed, and so is its region; ct04's r at its l.
cmp out/scans/ct01.nii.gz/l-region.nii.gz out/scans/ct01.nii.gz/r-region.nii.gz || fail "ct01's corrected region"
cmp out/scans/pairs/ct04.hd/r-region.im out/scans/pairs/ct04.hd/l-region.im || fail "ct04's corrected region"
[ "$(grep '^region' out/scans/ct01.nii.gz/l.res | cut -f 2 | cut -d ' ' -f 1)" = \
  "$(grep '^region' out/scans/ct01.nii.gz/r.res | cut -f 2 | cut -d ' ' -f 1)" ] || fail "ct01's corrected region's size"
cmp out/scans/ct01.nii.gz/r.vroi ref-r.vroi && cmp out/scans/dicom/ct03/l.vroi ref-l.vroi ||
    fail "seed box files that were not corrected"
# The table: ratings and notes on every row; a corrected row shows the
# corrected point and measure, its corrected column the found seed.
table() {
    printf 'broken.nii.gz\tl\t\t\t\t\tfailed\tfail\tno image\t\n'
    printf 'broken.nii.gz\tr\t\t\t\t\tfailed\tfail\t\t\n'
    printf 'ct01.nii.gz\tl\t%s\tok\tpass\tmoved\t%s\n' "$sr" "$(spaced "$sl")"
    printf 'ct01.nii.gz\tr\t%s\tok\tpass\t\t\n' "$sr"
    if [ "${1:-}" = noct02 ]; then
        printf 'ct02.nii\tl\t%s\tok\t\t\t\n' "$sl"
        printf 'ct02.nii\tr\t%s\tok\t\t\t\n' "$sr"
    else
        printf 'ct02.nii\tl\t%s\tok\tpass\t\t\n' "$sl"
        printf 'ct02.nii\tr\t%s\tok\tunsure\tedge of the bone?\t\n' "$sr"
    fi
    printf 'dicom/ct03\tl\t%s\tok\tfail\t\t\n' "$sl"
    printf 'dicom/ct03\tr\t%s\tok\t\tlook again\t\n' "$sr"
    printf 'pairs/ct04.hd\tl\t%s\tok\tpass\t\t\n' "$sl"
    printf 'pairs/ct04.hd\tr\t%s\tok\tunsure\tmoved\t%s\n' "$sl" "$(spaced "$sr")"
}
rows() { grep -v '^#' out/results.tsv | tail -n +2 | cut -f 1-7,20-22; }
diff <(table) <(rows) || fail "the table after the review"
[ "$(grep -v '^#' out/results.tsv | head -n 1 | cut -f 17-22)" = $'warnings\tview\tgeometry\trating\tnote\tcorrected' ] ||
    fail "the table's header"
# The corrected seed's picture and view were drawn again; the report was made anew.
[ out/scans/ct01.nii.gz/l-view.png -nt out/scans/ct01.nii.gz/r-view.png ] || fail "ct01's view not drawn again"
[ out/report/index.html -nt run.txt ] || fail "no new report"
# Applied twice: nothing set again.
before=$(stat -c %Y out/scans/ct01.nii.gz/l.res)
"$cohort" review out review.tsv --bin "$bin" >apply.txt || fail "review again: $(cat apply.txt)"
[ "$before" = "$(stat -c %Y out/scans/ct01.nii.gz/l.res)" ] && diff <(table) <(rows) ||
    fail "the same review applied again"
[ "$(wc -l <out/reviews-log.tsv)" = 11 ] || fail "the same review logged again"

# A rerun keeps the reviews of unchanged scans; a scan run again (a failed
# side, its files unchanged) gets its corrected seed again.
sed -i -e 's/^status\tok$/status\tfailed/' -e 's/^step\t$/step\tquorral/' -e 's/^\([xyz]\|meas\)\t.*/\1\t/' \
    out/scans/pairs/ct04.hd/l.res
runs3 "$cohort" run sample out --bin "$bin" --add 1024 -j 2 >run.txt || fail "rerun: $(cat run.txt)"
grep -qx 'quorral-cohort: 5 scans in sample, 2 to run' run.txt && ! grep -q 'review' run.txt ||
    fail "rerun: $(cat run.txt)"
diff <(table) <(rows) || fail "the table after a rerun"
diff <(accepted) out/accepted.tsv || fail "accepted.tsv after a rerun"
cmp out/scans/pairs/ct04.hd/r.vroi ref-l.vroi || fail "ct04's corrected seed lost in its rerun"
# An output folder of release 1.1: records without the region's keys, no
# masks or outlines.  A rerun grows the regions its scans lack, sets the
# corrected seeds again (their regions from the corrected boxes) and
# keeps every review.
find out/scans -name '*.res' -exec sed -i '/^region/d' {} +
find out/scans \( -name '*-region.*' -o -name '*-outline.png' \) -delete
runs3 "$cohort" run sample out --bin "$bin" --add 1024 -j 2 >run.txt || fail "rerun of 1.1's folder: $(cat run.txt)"
grep -qx 'quorral-cohort: 5 scans in sample, 5 to run' run.txt || fail "rerun of 1.1's folder: $(cat run.txt)"
diff <(table) <(rows) || fail "the table after a rerun of 1.1's folder"
diff <(accepted) out/accepted.tsv || fail "accepted.tsv after a rerun of 1.1's folder"
cmp out/scans/ct01.nii.gz/l-region.nii.gz out/scans/ct01.nii.gz/r-region.nii.gz ||
    fail "ct01's corrected region after a rerun of 1.1's folder"
# A changed scan's review is set aside, with a line, in a review file.
touch sample/ct02.nii
runs3 "$cohort" run sample out --bin "$bin" --add 1024 -j 2 >run.txt || fail "rerun: $(cat run.txt)"
[ "$(grep -c review run.txt)" = 1 ] &&
    grep -qx 'quorral-cohort: ct02.nii changed since its review: the review is set aside in reviews-set-aside.tsv' run.txt ||
    fail "changed scan: $(cat run.txt)"
diff <(table noct02) <(rows) || fail "the table after a changed scan"
diff <(accepted noct02) out/accepted.tsv || fail "accepted.tsv after a changed scan"
! grep -q '^ct02' out/reviews.tsv || fail "ct02's review kept"
[ "$(cut -f 1-4 out/reviews-set-aside.tsv)" = "scan	side	rating	note
ct02.nii	l	pass	
ct02.nii	r	unsure	edge of the bone?" ] || fail "ct02's review not set aside: $(cat out/reviews-set-aside.tsv)"

# The correction taken back: the seed that was found, found again.
grep -v '^ct02' review.tsv | sed 's/^\(ct01.nii.gz\tl\tpass\tmoved\)\t[0-9]*\t[0-9]*\t[0-9]*/\1\t\t\t/' >back.tsv
"$cohort" review out back.tsv --bin "$bin" >apply.txt || fail "review back: $(cat apply.txt)"
grep -qx 'quorral-cohort: back.tsv: 8 reviews applied, 1 corrected seed' apply.txt || fail "back: $(cat apply.txt)"
cmp out/scans/ct01.nii.gz/l.vroi ref-l.vroi || fail "ct01's found seed not back"
[ "$(grep -v '^#' out/results.tsv | grep $'^ct01.nii.gz\tl\t' | cut -f 3-7,20-22)" = "$sl	ok	pass	moved	" ] ||
    fail "ct01's row after the correction was taken back: $(grep ^ct01 out/results.tsv)"
# A rater's older decision is skipped and said; a newer one replaces the whole row, logged.
{
    printf 'scan\tside\trating\tnote\tx\ty\tz\trater\ttime\n'
    printf 'ct01.nii.gz\tr\tfail\ttoo old\t\t\t\tann\t2026-12-12T13:59:59.999Z\n'
    printf 'dicom/ct03\tr\tpass\t\t\t\t\tann\t2026-12-12T14:00:00.001Z\n'
} >later.tsv
"$cohort" review out later.tsv --bin "$bin" >apply.txt || fail "review later: $(cat apply.txt)"
grep -qx 'quorral-cohort: later.tsv: 1 review applied, 0 corrected seeds; 1 older than the review applied before, skipped' apply.txt ||
    fail "later: $(cat apply.txt)"
[ "$(grep -v '^#' out/results.tsv | grep $'^dicom/ct03\tr\t' | cut -f 20,21,23,24)" = $'pass\t\tann\t2026-12-12T14:00:00.001Z' ] &&
    [ "$(grep -v '^#' out/results.tsv | grep $'^ct01.nii.gz\tr\t' | cut -f 20,23,24)" = $'pass\tann\t'$T ] ||
    fail "newer wins: $(grep -v '^#' out/results.tsv | grep -e '^ct01.nii.gz' -e '^dicom/ct03' | cut -f 1,2,20-24)"
[ "$(tail -n 1 out/reviews-log.tsv | cut -f 2-4,6,7,11-19)" = \
  $'later.tsv\tdicom/ct03\tr\tpass\t\tann\t2026-12-12T14:00:00.001Z\t\tlook again\t\t\t\tann\t'$T ] ||
    fail "the log of a review replaced: $(tail -n 1 out/reviews-log.tsv)"
clean "the end" out
echo "review: ok"
