#!/usr/bin/env bash
# Checks that two runs of a study program into one directory at once (seeds 5 and 6) each end
# with status 0 and leave every result file complete: byte for byte the file of one of the two
# runs, as each gives it alone.
#   concurrent_runs.sh PROGRAM RESULT_FILE...
. "$(dirname "$0")/script_preamble.sh"
program=$(realpath "$1")
shift
result_files=("$@")
cd "$work"

options=(--trials 20 --relabellings 200 --quiet --threads 1)
mkdir alone5 alone6 shared
(cd alone5 && "$program" "${options[@]}" --seed 5 > /dev/null) || failed=1
(cd alone6 && "$program" "${options[@]}" --seed 6 > /dev/null) || failed=1
for round in 1 2 3; do
    (cd shared && "$program" "${options[@]}" --seed 5 > /dev/null) &
    first=$!
    (cd shared && "$program" "${options[@]}" --seed 6 > /dev/null) &
    second=$!
    wait "$first" || { echo "round $round: the run of seed 5 failed" >&2; failed=1; }
    wait "$second" || { echo "round $round: the run of seed 6 failed" >&2; failed=1; }
    for file in "${result_files[@]}"; do
        if ! cmp -s "shared/$file" "alone5/$file" && ! cmp -s "shared/$file" "alone6/$file"; then
            echo "round $round: $file is neither run's complete file" >&2
            failed=1
        fi
    done
    [ "$(ls shared | wc -l)" -eq "${#result_files[@]}" ] || { echo "round $round: other files left: $(ls shared)" >&2; failed=1; }
done
exit "$failed"
