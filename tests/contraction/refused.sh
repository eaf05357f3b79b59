#!/usr/bin/env bash
# Runs a program compiled with floating-point contraction and checks that its test is refused as
# varnel/floating_point.hpp documents: main runs, the test throws floating_point_error with the
# message naming the flag, no p-value is printed, and the program goes on to exit by itself.
#   refused.sh PROGRAM
# Skipped (exit status 77) where the processor cannot run the program's FMA instructions.
. "$(dirname "$0")/../script_preamble.sh"
program=$1

"$program" > "$work/out" 2> "$work/err"
status=$?
if [ "$status" -eq 132 ]; then
    echo "the processor has no FMA: skipping"
    exit 77
fi
cat "$work/out" "$work/err"
[ "$status" -eq 3 ] || { echo "expected the program's own status 3 after the caught error, got $status"; exit 1; }
grep -q "compiled with floating-point contraction" "$work/err" || { echo "the message is missing"; exit 1; }
grep -q -- "-ffp-contract=off" "$work/err" || { echo "the message does not name the flag"; exit 1; }
grep -q "reached main" "$work/out" || { echo "main was not reached"; exit 1; }
! grep -q "p-value" "$work/out" || { echo "a result was computed"; exit 1; }
echo "refused as documented"
