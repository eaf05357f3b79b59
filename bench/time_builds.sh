#!/usr/bin/env bash
# Times powersweep of two builds side by side on the designs given (default: the large-pool
# designs in bench/designs/), one thread: the runs alternate (A B A B ...), PAIRS pairs, each in a
# fresh directory, and each pair's CSVs must be the same bytes. Prints per design the median wall
# seconds of A and B and the median of the pairs' ratios B / A.
#   bench/time_builds.sh OLD_BUILD_DIR [NEW_BUILD_DIR] [PAIRS] [DESIGN...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)/powersweep/powersweep
new=$(cd "${2:-$top/build/release}" && pwd)/powersweep/powersweep
pairs=${3:-3}
shift $(($# < 3 ? $# : 3))
designs=()
for design in "$@"; do designs+=("$(realpath "$design")"); done
[ ${#designs[@]} -gt 0 ] || designs=("$top/bench/designs/large_pools_1d.toml" "$top/bench/designs/large_pools_3d.toml")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs powersweep in the directory given; prints its wall seconds.
timed() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && /usr/bin/time -f '%e' -o time "$@" --threads 1 --quiet > stdout.txt 2> stderr.txt) ||
        { echo "failed: $* (in $dir)" >&2; cat "$dir/stderr.txt" >&2; exit 1; }
    cat "$dir/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '%-24s %8s %8s %8s\n' design "wall A" "wall B" "B/A"
for design in "${designs[@]}"; do
    rows=()
    for ((p = 0; p < pairs; ++p)); do
        a=$(timed "$work/a$p" "$old" "$design")
        b=$(timed "$work/b$p" "$new" "$design")
        for csv in "$work/a$p"/*.csv; do
            cmp -s "$csv" "$work/b$p/$(basename "$csv")" ||
                { echo "$(basename "$design"): $(basename "$csv") differs between the builds" >&2; exit 1; }
        done
        rows+=("$a $b")
        rm -rf "$work/a$p" "$work/b$p"
    done
    column() { printf '%s\n' "${rows[@]}" | awk -v c="$1" '{ print $c }' | median; }
    ratio() { printf '%s\n' "${rows[@]}" | awk '{ print $2 / $1 }' | median; }
    printf '%-24s %8.2f %8.2f %8.3f\n' "$(basename "$design" .toml)" "$(column 1)" "$(column 2)" "$(ratio)"
done
