#!/usr/bin/env bash
# Checks that a study program whose standard output cannot be written reports it with status 1
# and still writes the committed result files byte for byte: standard output closed, and
# standard output on /dev/full with stderr closed.
#   closed_outputs.sh DATA_DIR PROGRAM RESULT_FILE...
. "$(dirname "$0")/script_preamble.sh"
data=$(realpath "$1")
program=$(realpath "$2")
shift 2
result_files=("$@")

mkdir "$work/closed" "$work/full"
(cd "$work/closed" && "$program" --quiet >&- 2> stderr.txt)
status=$?
[ "$status" -eq 1 ] || { echo "stdout closed: exit status $status, expected 1" >&2; failed=1; }
grep -q "cannot write standard output" "$work/closed/stderr.txt" || { echo "stdout closed: no message" >&2; failed=1; }
(cd "$work/full" && "$program" --quiet > /dev/full 2>&-)
status=$?
[ "$status" -eq 1 ] || { echo "stdout full, stderr closed: exit status $status, expected 1" >&2; failed=1; }
for dir in closed full; do
    for file in "${result_files[@]}"; do
        cmp -s "$data/$file" "$work/$dir/$file" || { echo "$dir: $file differs from the committed one" >&2; failed=1; }
    done
done
exit "$failed"
