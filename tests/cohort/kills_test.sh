#!/usr/bin/env bash
# Kills and queues: a cohort run on a single-node Slurm cluster started
# here is as exact as one on the workstation.  The narrow moments (right
# after sbatch, while the job is noted, before it is released, while the
# report is made) are reached through the command's test hook
# (QUORRAL_TESTSTOP=POINT[:SIGNAL]), not by sleeping.  Each case: the
# command's lines and status, the queue, what the next run says and does,
# nothing left behind.
#   kills_test.sh BIN PHANTOM
# BIN holds quorral-scan and the tools (a build folder).
set -euo pipefail
bin=$(cd "$1" && pwd)
phantom=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
cohort=$bin/quorral-cohort
. "$here/lib.sh"

t=$(mktemp -d "${TMPDIR:-/tmp}/quorral-killstest-XXXXXX")
cluster=""
cleanup() {
    local st=$?
    if [ -n "$cluster" ]; then bash "$here/slurmcluster.sh" stop "$cluster" || st=1; fi
    rm -rf "$t"
    exit $st
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export TMPDIR=$t/tmp
mkdir "$TMPDIR"
cd "$t"

mkdir many
for i in 1 2 3 4 5 6; do "$phantom" many/p$i 48 48 24 >/dev/null; done
# The rows of a table without its comment lines.
rowsof() { grep -v '^#' "$1"; }
# A run of the command on many into OUT; its lines in run.txt, its
# status in st.  In a session of its own: a Ctrl-C reaches only it.
run() {
    st=0
    (setsid -w "$cohort" run many "$@" --bin "$bin" >run.txt 2>&1; exit $?) 2>/dev/null || st=$?
}

# --- The report stopped or killed while it is made: on the workstation
# too, its unfinished folder never outlives the next run ---
QUORRAL_TESTSTOP=report run ol
[ $st = 2 ] && grep -qx 'quorral-cohort: seedreport failed: status -9' run.txt || fail "report killed: $st $(cat run.txt)"
[ -n "$(find ol -maxdepth 1 -name '.seedreport-*')" ] || fail "the killed report left nothing to reclaim"
run ol
[ $st = 0 ] || fail "after the killed report: $st $(cat run.txt)"
clean "after the killed report" ol
QUORRAL_TESTSTOP=report:INT run ol2
[ $st = 130 ] && [ "$(tail -n 1 run.txt)" = "quorral-cohort: stopped" ] || fail "report stopped: $st $(cat run.txt)"
clean "report stopped" ol2

# --- Slurm ---
mkdir cluster
cluster=$t/cluster
bash "$here/slurmcluster.sh" start "$cluster" $$ >/dev/null || fail "cluster did not start"
export SLURM_CONF=$cluster/slurm.conf
queue() { squeue -h -r -o '%F %K %T %r'; }

# A kill or a stop at each moment between sbatch and the job's release:
# no job is left that the next run does not know of.  A held job never
# ran: the next run cancels it and says so; a stopped run cancels its
# own.  (point, status, its last line: J the job)
while IFS='|' read -r point want last; do
    o=out-${point/:/-}
    QUORRAL_TESTSTOP=$point run "$o" --backend slurm --batch 2
    job=$(queue | sed -n '1s/ .*//p')
    [ -n "$job" ] || job=$(sed -n 's/.*job \([0-9]*\) cancelled$/\1/p' run.txt)
    [ $st = "$want" ] && [ "$(tail -n 1 run.txt)" = "${last//J/$job}" ] ||
        fail "$point: status $st: $(cat run.txt)"
    [ "$(wc -l <run.txt)" -le 2 ] || fail "$point: $(cat run.txt)"
    if [ "$want" = 137 ]; then
        # Held, each task, and the next run finds it: noted, or by the
        # run's id from the queue itself.
        [ "$(queue | grep -c " PENDING JobHeldUser$")" = 3 ] || fail "$point: the queue: $(queue)"
        run "$o" --backend slurm --batch 2
        [ $st = 0 ] && [ "$(head -n 1 run.txt)" = "quorral-cohort: Slurm job $job of a killed run never ran: cancelled" ] ||
            fail "$point, next run: $st $(cat run.txt)"
        [ "$(rowsof "$o/results.tsv" | grep -c $'\tok\t')" = 12 ] || fail "$point: the table"
    fi
    [ -z "$(queue)" ] || fail "$point: left in the queue: $(queue)"
    [ ! -e "$o/slurm/job" ] || fail "$point: the job's note stayed: $(cat "$o/slurm/job")"
done <<'EOF'
submitted|137|quorral-cohort: 6 scans in many, 6 to run
noted|137|quorral-cohort: 6 scans in many, 6 to run
submitted:INT|130|quorral-cohort: stopped: job J cancelled
noting:INT|130|quorral-cohort: stopped: job J cancelled
noted:INT|130|quorral-cohort: stopped: job J cancelled
EOF

# A step killed by SIGKILL (the step's own test hook, after a scan's
# first side): its scans' rows say how it ended, on the workstation and
# in a Slurm task, whose log says so too.
mkdir two
cp many/p1.* many/p2.* two/
for b in local slurm; do
    st=0
    QUORRAL_TESTSTOP=side:KILL "$cohort" run two "two-$b" --bin "$bin" --backend $b -j 1 >run.txt || st=$?
    [ $st = 2 ] && grep -qx 'quorral-cohort: 2 scans did not finish: their rows say so' run.txt ||
        fail "$b: killed steps: $st $(cat run.txt)"
    [ "$(rowsof "two-$b/results.tsv" | cut -f 1,2,7-9 | sed 's/ (log: [^)]*)$//')" = "$(printf '%s\n' \
        "scan	side	status	step	line" \
        "p1.hd	l	failed	input	not finished: the step ended with signal 9" \
        "p1.hd	r	failed	input	not finished: the step ended with signal 9" \
        "p2.hd	l	failed	input	not finished: the step ended with signal 9" \
        "p2.hd	r	failed	input	not finished: the step ended with signal 9")" ] ||
        fail "$b rows: $(cat "two-$b/results.tsv")"
    if [ $b = local ]; then
        grep -qx 'quorral-cohort: p1.hd: the step ended with signal 9' run.txt &&
            grep -qx 'quorral-cohort: p2.hd: the step ended with signal 9' run.txt || fail "local lines: $(cat run.txt)"
    fi
done
log=$(rowsof two-slurm/results.tsv | sed -n '2s/.*(log: \([^)]*\)).*/\1/p')
[ "$(tail -n 1 "two-slurm/$log")" = "quorral-cohort: the step ended with signal 9" ] ||
    fail "the task's log: $(cat "two-slurm/$log")"

# OUT/slurm keeps, of earlier runs, only the task logs that the table
# names: the killed step's log while its rows name it.
"$cohort" run two two-slurm --bin "$bin" --backend slurm >run.txt || fail "rerun: $(cat run.txt)"
job=$(sed -n 's/^quorral-cohort: job \([0-9]*\):.*/\1/p' run.txt)
[ "$(ls two-slurm/slurm | grep -c '\.list$')" = 1 ] && [ -f "two-slurm/$log" ] &&
    [ -z "$(ls two-slurm/slurm | grep -v "\.list\$\|^task-${job}_\|^$(basename "$log")\$")" ] ||
    fail "OUT/slurm after a rerun: $(ls two-slurm/slurm)"
"$cohort" run two two-slurm --bin "$bin" --backend slurm >run.txt || fail "rerun: $(cat run.txt)"
[ -z "$(ls two-slurm/slurm)" ] || fail "OUT/slurm after a run with nothing to do: $(ls two-slurm/slurm)"
clean "killed steps" two-slurm

# While the array waits in the queue the progress says so; the rate
# counts from the first finished scans.  A job holds both cores.
hold() {
    blocker=$(sbatch --parsable -c 2 --wrap 'sleep 300')
    for i in $(seq 1 100); do [ "$(squeue -h -j "$blocker" -o %T)" = RUNNING ] && break; sleep 0.1; done
}
hold
script -qec "$cohort run many queued --bin $bin --backend slurm --batch 2" /dev/null >tty.txt </dev/null &
pid=$!
for i in $(seq 1 300); do grep -q 'waiting in the queue' tty.txt && break; sleep 0.1; done
grep -q $'\r''quorral-cohort: 0 of 6 scans done, 0 failed, waiting in the queue'$'\e''\[K' tty.txt ||
    fail "no word of the queue: $(od -c tty.txt | tail -20)"
scancel "$blocker"
wait $pid || fail "queued run: $(cat tty.txt)"
grep -q $'\r''quorral-cohort: 6 of 6 scans done, 0 failed, [0-9.]* scans/[smin]*'$'\e''\[K' tty.txt ||
    fail "no rate at the end: $(od -c tty.txt | tail -20)"

# A killed command whose job is queued: the next run refuses, status 1,
# as the guide says; once the job is over it runs.
hold
"$cohort" run many ok --bin "$bin" --backend slurm >run.txt &
pid=$!
for i in $(seq 1 300); do grep -q '^quorral-cohort: job ' run.txt && break; sleep 0.1; done
job=$(sed -n 's/^quorral-cohort: job \([0-9]*\):.*/\1/p' run.txt)
[ -n "$job" ] || fail "no job: $(cat run.txt)"
kill -KILL $pid
wait $pid 2>/dev/null || true
run ok --backend slurm
[ $st = 1 ] && [ "$(cat run.txt)" = "quorral-cohort: ok is in use by Slurm job $job of an earlier run: wait for it or scancel $job" ] ||
    fail "a killed run's job: $st $(cat run.txt)"
scancel "$blocker"
for i in $(seq 1 300); do [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break; sleep 0.1; done
run ok --backend slurm
[ $st = 0 ] && [ "$(head -n 1 run.txt)" = "quorral-cohort: 6 scans in many, 0 to run" ] ||
    fail "after the job: $st $(cat run.txt)"
clean "a killed run's job" ok

bash "$here/slurmcluster.sh" stop "$cluster" || fail "cluster did not stop"
cluster=""
echo "kills: ok"
