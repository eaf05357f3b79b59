#!/usr/bin/env bash
# Checks that a study program refuses an invalid command line with a message on stderr and exit
# status 2 before it creates or truncates any file or directory, and that --help lists the options.
#   refusals.sh PROGRAM RESULT_FILE LARGEST_SIZE
set -uo pipefail
program=$1
result_file=$2
largest_size=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
check() {
    printf 'keep\n' > "$result_file"
    status=0
    "$program" "$@" > stdout.txt 2> stderr.txt || status=$?
    if [ "$status" -ne 2 ]; then
        echo "'$*': exit status $status, expected 2" >&2
        failed=1
    fi
    if [ ! -s stderr.txt ]; then
        echo "'$*': no message on stderr" >&2
        failed=1
    fi
    if [ "$(cat "$result_file")" != keep ] || [ "$(ls | grep -v -x blocking-file | wc -l)" -ne 3 ]; then
        echo "'$*': a result file was created or changed" >&2
        failed=1
    fi
}

check --threads 0
check --threads many
check --trials 0
check --trials -5
check --trials 1.5
check --trials 4294967296
check --threads
check --unknown
check surplus
check --seed x
check --seed -1
check --seed 4294967296
check --relabellings 0
check --relabellings 5
grep -q "null hypothesis" stderr.txt || { echo "--relabellings 5: the message does not say why" >&2; failed=1; }
check --relabellings 19
check --threads 1025
check --threads 100000
check --size 1
check --size $((largest_size + 1))
check --size 100000
check --size ten
check --output-dir ""
# A refused command line creates no directory, whichever option is refused.
check --output-dir created/nested --trials 0
touch blocking-file
check --output-dir blocking-file/results
check --output-dir made/../blocking-file/results
rm blocking-file

"$program" --help > help.txt || failed=1
for option in --output-dir --seed --trials --relabellings --size --threads --literal --quiet --version --help; do
    if ! grep -q -- "$option" help.txt; then
        echo "--help does not list $option" >&2
        failed=1
    fi
done
exit "$failed"
