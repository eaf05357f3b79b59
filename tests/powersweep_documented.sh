#!/usr/bin/env bash
# The documented designs at their full 1000 trials give exactly the committed rejection counts of
# the documented programs (tests/data/): designs/unisweep.toml those of power_analysis.txt,
# designs/jointsweep.toml those of mv_mean_shift_effect.txt and mv_covar_scale_effect.txt.
#   powersweep_documented.sh POWERSWEEP SOURCE_DIR
. "$(dirname "$0")/script_preamble.sh"
set -e
powersweep=$1
source_dir=$2

# "count count ..." per line from a committed file of rates: rate times 1000.
counts_of_program() { awk 'NR > 1 { for (i = 2; i <= NF; ++i) printf "%s%d", (i > 2 ? " " : ""), $i * 1000 + 0.5; print "" }' "$1"; }
# The same from a powersweep CSV with k tests per point (one level).
counts_of_powersweep() {
    awk -F, -v k="$2" 'NR > 1 { printf "%s%d", ((NR - 2) % k == 0 ? "" : " "), $5; if ((NR - 1) % k == 0) print "" }' "$1"
}

"$powersweep" "$source_dir/designs/unisweep.toml" --quiet --output-dir "$work" > /dev/null
"$powersweep" "$source_dir/designs/jointsweep.toml" --quiet --output-dir "$work" > /dev/null
for pair in power_analysis:unisweep:4 mv_mean_shift_effect:mv_mean_shift_effect:3 mv_covar_scale_effect:mv_covar_scale_effect:3; do
    IFS=: read -r committed produced tests <<< "$pair"
    if ! diff <(counts_of_program "$source_dir/tests/data/$committed.txt") \
              <(counts_of_powersweep "$work/$produced.csv" "$tests"); then
        echo "FAIL: $produced.csv does not give the counts of tests/data/$committed.txt" >&2
        failed=1
    fi
done
[ $failed -eq 0 ] && echo "the documented designs gave the committed counts at 1000 trials"
exit $failed
