#!/usr/bin/env bash
# Runs a study program in a fresh temporary directory and checks, byte for byte, that each
# result file equals its committed copy and that standard output equals the committed console text.
#   run_study.sh DATA_DIR EXPECTED_STDOUT "RESULT_FILE..." PROGRAM [OPTION...]
. "$(dirname "$0")/script_preamble.sh"
set -e
data=$1
expected_stdout=$2
read -r -a result_files <<< "$3"
shift 3

cd "$work"

status=0
"$@" > stdout.txt || status=$?
if [ "$status" -ne 0 ]; then
    echo "$* exited with status $status" >&2
    exit 1
fi

for file in "${result_files[@]}"; do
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
