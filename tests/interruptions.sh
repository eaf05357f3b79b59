#!/usr/bin/env bash
# Checks that an interrupted study program keeps the previous results and what it computed: the
# committed result files, standing in the directory as a previous run's, survive a SIGTERM at
# 0.05 s and at 1 s and a SIGINT at 1 s unchanged; the run ends with status 128 + the signal; each
# partial file it leaves is the start of its result file, whole lines only; no temporary file is
# left behind.
#   interruptions.sh PROGRAM DATA_DIR RESULT_FILE...
. "$(dirname "$0")/script_preamble.sh"
program=$(realpath "$1")
data=$(realpath "$2")
shift 2
result_files=("$@")
cd "$work"

# interrupt SIGNAL SECONDS STATUS
interrupt() {
    local signal=$1 seconds=$2 expected=$3 dir="$work/$1-$2"
    mkdir "$dir"
    for file in "${result_files[@]}"; do cp "$data/$file" "$dir/$file"; done
    # timeout runs the program in the foreground, so SIGINT is not ignored in it.
    (cd "$dir" && timeout --preserve-status -s "$signal" "$seconds" "$program" --quiet > stdout.txt 2> stderr.txt)
    local status=$?
    [ "$status" -eq "$expected" ] || fail "$signal at $seconds s: exit status $status, expected $expected"
    for file in "${result_files[@]}"; do
        cmp -s "$data/$file" "$dir/$file" || fail "$signal at $seconds s: $file was changed"
        if [ -e "$dir/$file.partial" ]; then
            grep -q "stopped early; the results computed so far are in $file.partial" "$dir/stderr.txt" ||
                fail "$signal at $seconds s: $file.partial is not named on stderr"
            [ "$(tail -c 1 "$dir/$file.partial" | od -An -c | tr -d ' ')" = '\n' ] ||
                fail "$signal at $seconds s: $file.partial does not end with a whole line"
            local size
            size=$(stat -c %s "$dir/$file.partial")
            cmp -s -n "$size" "$dir/$file.partial" "$data/$file" ||
                fail "$signal at $seconds s: $file.partial is not the start of the complete results"
        fi
    done
    local left
    left=$(find "$dir" -name '*.tmp')
    [ -z "$left" ] || fail "$signal at $seconds s: temporary files left: $left"
}

interrupt TERM 0.05 143
interrupt TERM 1 143
interrupt INT 1 130
exit "$failed"
