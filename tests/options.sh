#!/usr/bin/env bash
# Checks the options of a study program end to end, on short runs: each option changes what it
# should and nothing else, the progress line appears only on a terminal, --version answers.
#   options.sh PROGRAM RESULT_FILE...
set -uo pipefail
program=$(realpath "$1")
shift
result_files=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
fail() {
    echo "$*" >&2
    failed=1
}

# run DIR OPTION...: runs the program in DIR (created), standard output to DIR/stdout.txt.
run() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && "$program" --trials 20 "$@" > stdout.txt 2> stderr.txt) || fail "$* exited with status $?"
}

# The header and the first column of every line: what no option but --output-dir may change.
layout() {
    awk '{ print $1 }' "$1"
}

run base
[ -s base/stderr.txt ] && fail "stderr is not empty when it is not a terminal"

run elsewhere --output-dir "$work/out/nested"
for file in "${result_files[@]}"; do
    cmp -s "base/$file" "out/nested/$file" || fail "--output-dir: $file differs or is missing"
    [ -e "elsewhere/$file" ] && fail "--output-dir: $file was also written to the current directory"
done
cmp -s base/stdout.txt elsewhere/stdout.txt || fail "--output-dir changed standard output"

run quiet --quiet
for file in "${result_files[@]}" stdout.txt; do
    cmp -s "base/$file" "quiet/$file" || fail "--quiet changed $file"
done

for option in "--seed 6" "--relabellings 200" "--size 8"; do
    dir=with${option// /_}
    # shellcheck disable=SC2086
    run "$dir" $option
    changed=0
    for file in "${result_files[@]}"; do
        [ "$(layout "base/$file")" = "$(layout "$dir/$file")" ] || fail "$option changed the header or the parameter values of $file"
        cmp -s "base/$file" "$dir/$file" || changed=1
    done
    [ "$changed" = 1 ] || fail "$option changed no rate"
done

# Under a pseudo-terminal the progress line is drawn on stderr; the results stay the same.
script -q -e -c "'$program' --trials 20 --output-dir '$work/terminal' > '$work/terminal.stdout'" /dev/null > terminal.screen ||
    fail "the run under a pseudo-terminal failed"
grep -q "trials 1 of" terminal.screen || fail "no progress line under a pseudo-terminal"
for file in "${result_files[@]}"; do
    cmp -s "base/$file" "terminal/$file" || fail "the run under a pseudo-terminal changed $file"
done

version=$("$program" --version) || fail "--version exited with status $?"
[[ "$version" == "$(basename "$program") "* ]] || fail "--version printed '$version'"

exit "$failed"
