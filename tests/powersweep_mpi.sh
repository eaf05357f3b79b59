#!/usr/bin/env bash
# powersweep under MPI.
#   powersweep_mpi.sh same-bytes MPIEXEC POWERSWEEP SOURCE_DIR
#     1, 2 and 3 ranks (of 1 or 2 threads) give the CSV and standard output bytes of one process,
#     and its JSON but for the times, threads, ranks and message counts, with the counter
#     generator (three studies) and the documented lcg15 one (one study, and two studies whose
#     generator carries on from the first to the second), and for the studies rank 0 runs alone (a
#     point run until its power is precise, a search).
#   powersweep_mpi.sh failing-rank MPIEXEC POWERSWEEP SOURCE_DIR
#     a rank ended by SIGTERM mid-run ends the run with a non-zero status and a message naming
#     the rank, and no result file appears under its name; an invalid design is refused with
#     status 2 and one message; a design file one rank cannot read stops every rank.
# Ranks are oversubscribed (more ranks than cores is fine here); CI runs as root, which Open MPI
# refuses unless OMPI_ALLOW_RUN_AS_ROOT and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM are set (CTest sets them).
. "$(dirname "$0")/script_preamble.sh"
set -e
mode=$1
mpiexec=$2
powersweep=$3
source_dir=$4
run_ranks() { # RANKS ARGS...
    local ranks=$1
    shift
    "$mpiexec" --oversubscribe -n "$ranks" "$powersweep" "$@"
}
without_run() { grep -v -e '"start"' -e '"end"' -e '"wall_seconds"' -e '"threads"' -e '"ranks"' -e '"messages"' \
    -e '"message_bytes"' "$1"; }

if [ "$mode" = same-bytes ]; then
    # design, its options, its studies
    cases=("$source_dir/tests/data/powersweep/threads.toml|--trials 40|threads_permutation threads_coin threads_shuffle"
           "$source_dir/designs/unisweep.toml|--trials 30|unisweep"
           "$source_dir/designs/jointsweep.toml|--trials 12|mv_mean_shift_effect mv_covar_scale_effect"
           "$source_dir/tests/data/powersweep/one_rank_studies.toml||precise searched")
    for case in "${cases[@]}"; do
        IFS='|' read -r design options studies <<< "$case"
        name=$(basename "$design" .toml)
        # shellcheck disable=SC2086
        "$powersweep" "$design" $options --threads 1 --quiet --output-dir "$work/$name.one" > "$work/$name.one.txt" \
            || fail "$name: one process exited with status $?"
        for shape in 1x2 2x1 3x2 3x1; do
            ranks=${shape%x*}
            threads=${shape#*x}
            out="$work/$name.$shape"
            # shellcheck disable=SC2086
            run_ranks "$ranks" "$design" $options --threads "$threads" --quiet --output-dir "$out" > "$out.txt" \
                || { fail "$name: $ranks ranks of $threads threads exited with status $?"; continue; }
            cmp -s "$work/$name.one.txt" "$out.txt" || fail "$name: standard output of $ranks ranks differs"
            for study in $studies; do
                csv=$study.csv
                [ -f "$work/$name.one/$csv" ] || csv=$study.search.csv
                cmp -s "$work/$name.one/$csv" "$out/$csv" \
                    || fail "$csv: $ranks ranks of $threads threads differ from one process"
                diff <(without_run "$work/$name.one/$study.json") <(without_run "$out/$study.json") > /dev/null \
                    || fail "$study.json: $ranks ranks differ from one process beyond the run's own fields"
                grep -q "\"ranks\": $ranks," "$out/$study.json" || fail "$study.json does not say $ranks ranks ran it"
            done
        done
    done
    [ $failed -eq 0 ] && echo "the same bytes on 1, 2 and 3 ranks of 1 and 2 threads, counter and lcg15"
    exit $failed
fi

[ "$mode" = failing-rank ] || { echo "unknown mode $mode" >&2; exit 2; }
# A run of several seconds on two ranks; rank 1 is sent SIGTERM once the first point is written.
out="$work/out"
# The launcher itself in the background (not a function in a subshell): its children are the ranks.
"$mpiexec" --oversubscribe -n 2 "$powersweep" "$source_dir/designs/unisweep.toml" --trials 4000 --threads 1 --quiet \
    --output-dir "$out" > "$work/stdout.txt" 2> "$work/stderr.txt" &
launcher=$!
for _ in $(seq 300); do
    [ "$(wc -l < "$work/stdout.txt")" -ge 2 ] && break
    sleep 0.1
done
rank_1=""
for child in $(pgrep -P $launcher || true); do
    tr '\0' '\n' < "/proc/$child/environ" 2> /dev/null | grep -qx OMPI_COMM_WORLD_RANK=1 && rank_1=$child
done
if [ -z "$rank_1" ]; then
    fail "rank 1 not found among the launcher's processes"
    kill -TERM $launcher
fi
[ -n "$rank_1" ] && kill -TERM "$rank_1"
status=0
wait $launcher || status=$?
[ $status -ne 0 ] || fail "the run exited with status 0 though rank 1 was ended"
grep -q "rank 1" "$work/stderr.txt" || fail "no message names rank 1: $(cat "$work/stderr.txt")"
[ ! -e "$out/unisweep.csv" ] && [ ! -e "$out/unisweep.json" ] || fail "a result file appeared under its final name"
ls "$out" | grep -q '\.tmp$' && fail "a temporary file was left: $(ls "$out")"

# An invalid design: status 2, one message (rank 0's), nothing created.
printf 'name = "bad"\ntrials = 10\ntestz = ["E"]\n' > "$work/bad.toml"
status=0
run_ranks 3 "$work/bad.toml" --output-dir "$work/bad" > /dev/null 2> "$work/bad.txt" || status=$?
[ $status -eq 2 ] || fail "an invalid design under 3 ranks gave status $status, not 2"
[ "$(grep -c 'unknown key' "$work/bad.txt")" -eq 1 ] || fail "the refusal was not said exactly once: $(cat "$work/bad.txt")"
[ ! -e "$work/bad" ] || fail "an invalid design created its output directory"

# A design file that rank 1 cannot read (its working directory lacks it) while rank 0 can: every
# rank stops before anything runs (none waits for another), status 2, rank 1 says why.
mkdir -p "$work/with" "$work/without"
cp "$source_dir/tests/data/powersweep/threads.toml" "$work/with/design.toml"
status=0
timeout 120 "$mpiexec" --oversubscribe -n 1 -wdir "$work/with" "$powersweep" design.toml --output-dir "$work/missing" : \
    -n 1 -wdir "$work/without" "$powersweep" design.toml --output-dir "$work/missing" > /dev/null 2> "$work/missing.txt" \
    || status=$?
[ $status -eq 2 ] || fail "a design missing on rank 1 gave status $status, not 2"
grep -q "rank 1: .*design.toml" "$work/missing.txt" || fail "rank 1 did not say why: $(cat "$work/missing.txt")"
[ ! -e "$work/missing" ] || fail "a design missing on rank 1 created the output directory"

[ $failed -eq 0 ] && echo "a failing rank ends the run without a result file; an invalid design is refused"
exit $failed
