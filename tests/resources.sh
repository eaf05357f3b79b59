#!/usr/bin/env bash
# Checks that a study program turns exhausted resources into clear errors and loses nothing:
# threads that cannot start (a small address-space limit and --threads 1000) give a message and
# status 1 with the previous result file unchanged and no partial file; a file-size limit makes
# the writes fail with a message and status 1 (not a silent death by SIGXFSZ), the previous file
# unchanged.
#   resources.sh PROGRAM RESULT_FILE
. "$(dirname "$0")/script_preamble.sh"
program=$(realpath "$1")
result_file=$2
cd "$work"

# expect WHAT STATUS MESSAGE: the last run's status and a line of its stderr; the result file kept.
expect() {
    [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
    grep -q -- "$3" stderr.txt || fail "$1: stderr lacks '$3': $(cat stderr.txt)"
    [ "$(cat "$result_file")" = previous ] || fail "$1: $result_file was changed"
    [ "$(ls | sort | tr '\n' ' ')" = "$(printf '%s\n' "$result_file" stderr.txt | sort | tr '\n' ' ')" ] ||
        fail "$1: other files left: $(ls)"
}

printf 'previous\n' > "$result_file"
(ulimit -v 400000 && exec "$program" --quiet --threads 1000 > /dev/null 2> stderr.txt)
status=$?
expect "threads that cannot start" 1 "cannot start thread"

# stderr goes through a pipe: a file would be held to the limit too.
(ulimit -f 0 && exec "$program" --quiet --trials 5 --relabellings 40 2>&1 > /dev/null) | cat > stderr.txt
status=${PIPESTATUS[0]}
expect "a file-size limit of 0" 1 "cannot write .*File too large"
exit "$failed"
