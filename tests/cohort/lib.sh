# Sourced by the cohort tests: their shared helpers.

fail() { echo "FAIL: $*"; exit 1; }

# clean WHAT OUT: nothing of a run may stay behind: no temporary folder,
# no hidden file or folder in OUT but the locks (the writer's and the
# pairs'; the report's marker).
clean() {
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left in TMPDIR: $(ls "$TMPDIR")"
    local h
    h=$(find "$2" -path "$2/report" -prune -o -name '.*' ! -name .lock ! -name .quorral-lock -print)
    [ -z "$h" ] || fail "$1: hidden files left in $2: $h"
}

# runs3 CMD...: a run whose table holds failed rows (a broken file's):
# status 3; another status is said on standard output.
runs3() {
    local st=0
    "$@" || st=$?
    [ $st = 3 ] || { echo "status $st"; return 1; }
}
