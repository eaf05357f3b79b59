#!/usr/bin/env bash
# Runs a program compiled with floating-point contraction and checks that it is refused as
# varnel/floating_point.hpp documents: SIGABRT (status 134) before main, with the message on stderr.
#   refused.sh PROGRAM
# Skipped (exit status 77) where the processor cannot run the program's FMA instructions.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" > "$work/out" 2> "$work/err"
status=$?
if [ "$status" -eq 132 ]; then
    echo "the processor has no FMA: skipping"
    exit 77
fi
cat "$work/err"
[ "$status" -eq 134 ] || { echo "expected status 134 (SIGABRT), got $status"; exit 1; }
grep -q "compiled with floating-point contraction" "$work/err" || { echo "the message is missing"; exit 1; }
grep -q -- "-ffp-contract=off" "$work/err" || { echo "the message does not name the flag"; exit 1; }
[ ! -s "$work/out" ] || { echo "main was reached"; exit 1; }
echo "refused as documented"
