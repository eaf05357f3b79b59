#!/usr/bin/env bash
# Checks that a study program runs in bounded memory: under an address-space limit it either
# finishes (status 0) or is still running when SIGTERM ends it after the given time (status 143),
# with nothing else on stderr.
#   bounded_memory.sh KILOBYTES SECONDS PROGRAM OPTION...
. "$(dirname "$0")/script_preamble.sh"
limit=$1
seconds=$2
program=$(realpath "$3")
shift 3
cd "$work"
(ulimit -v "$limit" && exec timeout --preserve-status -s TERM "$seconds" "$program" --quiet "$@" > /dev/null 2> stderr.txt)
status=$?
if { [ "$status" -ne 143 ] && [ "$status" -ne 0 ]; } || grep -v -q "stopped early" stderr.txt; then
    echo "$* in $limit kB: exit status $status (0 or 143 expected); stderr: $(cat stderr.txt)" >&2
    exit 1
fi
