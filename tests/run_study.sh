#!/usr/bin/env bash
# Runs a study program in a fresh temporary directory and checks, byte for byte, that each
# result file equals its committed copy and that standard output equals the committed console text.
#   run_study.sh PROGRAM DATA_DIR EXPECTED_STDOUT RESULT_FILE...
set -euo pipefail
program=$1
data=$2
expected_stdout=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
"$program" > stdout.txt || status=$?
if [ "$status" -ne 0 ]; then
    echo "$program exited with status $status" >&2
    exit 1
fi

failed=0
for file in "$@"; do
    if ! cmp "$data/$file" "$file"; then
        echo "$file differs from $data/$file" >&2
        failed=1
    fi
done
if ! cmp "$data/$expected_stdout" stdout.txt; then
    echo "standard output differs from $data/$expected_stdout" >&2
    failed=1
fi
exit "$failed"
