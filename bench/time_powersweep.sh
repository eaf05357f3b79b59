#!/usr/bin/env bash
# Times powersweep against the programs it must keep up with, whole programs side by side:
#   powersweep designs/unisweep.toml            against  unisweep
#   powersweep designs/jointsweep.toml          against  jointsweep
#   powersweep bench/designs/unisweep_counter.toml  against  powersweep designs/unisweep.toml
# (the counter generator's form of the univariate design against the lcg15 one), each with
# --threads 2 and --threads 1. The two runs of a comparison alternate (A B A B ...), PAIRS pairs
# (default 3), so a drift of the machine's speed touches both alike; each line gives the median
# wall and user (CPU) seconds of A and of B and the median of the pairs' ratios B / A.
# Every run works in a fresh directory; the programs' files are checked against tests/data/.
#   bench/time_powersweep.sh [BUILD_DIR] [PAIRS]      (default: build/release, 3)
# POWERSWEEP, UNISWEEP and JOINTSWEEP replace the programs' paths (to time an older build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
pairs=${2:-3}
powersweep=${POWERSWEEP:-$build/powersweep/powersweep}
unisweep=${UNISWEEP:-$build/unisweep/unisweep}
jointsweep=${JOINTSWEEP:-$build/jointsweep/jointsweep}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command in a fresh directory; prints "wall user" in seconds.
timed() {
    local dir
    dir=$(mktemp -d "$work/run.XXXXXX")
    (cd "$dir" && /usr/bin/time -f '%e %U' -o "$work/time" "$@" > stdout.txt 2> stderr.txt) ||
        { echo "failed: $* (in $dir)" >&2; cat "$dir/stderr.txt" >&2; exit 1; }
    for file in "$dir"/*.txt; do
        case "$(basename "$file")" in stdout.txt | stderr.txt) continue ;; esac
        cmp -s "$file" "$top/tests/data/$(basename "$file")" ||
            { echo "$*: $(basename "$file") differs from the committed results" >&2; exit 1; }
    done
    rm -rf "$dir"
    cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# compare LABEL THREADS -- A... -- B...
compare() {
    local label=$1 threads=$2
    shift 3
    local a=() b=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    local rows=()
    for ((p = 0; p < pairs; ++p)); do
        read -r wall_a user_a < <(timed "${a[@]}" --threads "$threads")
        read -r wall_b user_b < <(timed "${b[@]}" --threads "$threads")
        rows+=("$wall_a $user_a $wall_b $user_b")
    done
    column() { printf '%s\n' "${rows[@]}" | awk -v c="$1" '{ print $c }' | median; }
    ratio() { printf '%s\n' "${rows[@]}" | awk -v a="$1" -v b="$2" '{ print $b / $a }' | median; }
    printf '%-34s %7s %8.2f %8.2f %8.3f %8.2f %8.2f %8.3f\n' "$label" "$threads" "$(column 1)" "$(column 3)" \
        "$(ratio 1 3)" "$(column 2)" "$(column 4)" "$(ratio 2 4)"
}

printf '%-34s %7s %8s %8s %8s %8s %8s %8s\n' "B against A" threads "wall A" "wall B" "B/A" "user A" "user B" "B/A"
for threads in 2 1; do
    compare "powersweep unisweep.toml / unisweep" "$threads" -- "$unisweep" -- \
        "$powersweep" "$top/designs/unisweep.toml" --quiet
    compare "powersweep jointsweep.toml / jointsweep" "$threads" -- "$jointsweep" -- \
        "$powersweep" "$top/designs/jointsweep.toml" --quiet
    compare "counter / lcg15 univariate design" "$threads" -- "$powersweep" "$top/designs/unisweep.toml" --quiet -- \
        "$powersweep" "$top/bench/designs/unisweep_counter.toml" --quiet
done
