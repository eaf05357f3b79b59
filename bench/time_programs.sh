#!/usr/bin/env bash
# Times both study programs, whole, side by side: the literal algorithms (one thread), the fast
# path on one thread, and the fast path on all hardware threads. Each run works in a fresh
# temporary directory and its output is checked against the committed results.
#   bench/time_programs.sh [BUILD_DIR]      (default: build/release)
# The literal runs take minutes: set SKIP_LITERAL=1 to time the fast path only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > stdout.txt
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f", end - start }' 
}

printf '%-12s %-22s %10s %9s\n' program path seconds speed-up
for program in unisweep jointsweep; do
    literal=""
    for run in literal "fast, 1 thread" "fast, all threads"; do
        case "$run" in
            literal) [ "${SKIP_LITERAL:-0}" = 1 ] && continue; options=(--literal) ;;
            "fast, 1 thread") options=(--threads 1) ;;
            *) options=() ;;
        esac
        dir="$work/$program-${run// /-}"
        mkdir -p "$dir"
        cd "$dir"
        time=$(seconds "$build/$program/$program" "${options[@]}")
        for file in *.txt; do
            [ "$file" = stdout.txt ] && continue
            cmp -s "$file" "$top/tests/data/$file" || { echo "$program ($run): $file differs from the committed results" >&2; exit 1; }
        done
        [ "$run" = literal ] && literal=$time
        speedup=""
        [ -n "$literal" ] && speedup=$(awk -v a="$literal" -v b="$time" 'BEGIN { printf "%.1f", a / b }')
        printf '%-12s %-22s %10.2f %9s\n' "$program" "$run" "$time" "$speedup"
    done
done
