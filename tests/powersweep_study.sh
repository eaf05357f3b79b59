#!/usr/bin/env bash
# powersweep end to end: the documented designs give the documented programs' rejection counts
# (a short run of each, against the programs run with the same number of trials), the result
# files are complete and no temporary is left, --check prints the filled design, and a design
# that cannot run is refused with status 2 before any file is touched.
#   powersweep_study.sh POWERSWEEP UNISWEEP JOINTSWEEP SOURCE_DIR
. "$(dirname "$0")/script_preamble.sh"
set -e
powersweep=$1
unisweep=$2
jointsweep=$3
designs=$4/designs

# Rejection counts "value count count ..." from a documented program's file: rate times trials.
counts_of_program() { # FILE TRIALS
    awk -v n="$2" 'NR > 1 { printf "%s", $1; for (i = 2; i <= NF; ++i) printf " %d", $i * n + 0.5; print "" }' "$1"
}
# The same from a powersweep CSV: one line per point, its value then the tests' counts in order.
counts_of_powersweep() { # FILE TESTS_PER_POINT
    awk -F, -v k="$2" 'NR > 1 { if ((NR - 2) % k == 0) printf "%s", $1; printf " %d", $5; if ((NR - 1) % k == 0) print "" }' "$1"
}
# The first column of either, as a float with six significant digits (the programs' format).
same_counts() { # PROGRAM_FILE POWERSWEEP_FILE TRIALS TESTS
    diff <(counts_of_program "$1" "$3" | cut -d' ' -f2-) <(counts_of_powersweep "$2" "$4" | cut -d' ' -f2-) > /dev/null
}

trials=20
"$unisweep" --trials $trials --quiet --output-dir "$work/uni" > /dev/null
"$powersweep" "$designs/unisweep.toml" --trials $trials --output-dir "$work/ps" > "$work/ps_stdout.txt" \
    || fail "designs/unisweep.toml exited with status $?"
same_counts "$work/uni/power_analysis.txt" "$work/ps/unisweep.csv" $trials 4 \
    || fail "designs/unisweep.toml does not give unisweep's counts"
cmp -s "$work/ps_stdout.txt" "$work/ps/unisweep.csv" || fail "standard output is not the CSV"

trials=5
"$jointsweep" --trials $trials --quiet --output-dir "$work/joint" > /dev/null
"$powersweep" "$designs/jointsweep.toml" --trials $trials --output-dir "$work/ps" > /dev/null \
    || fail "designs/jointsweep.toml exited with status $?"
for study in mv_mean_shift_effect mv_covar_scale_effect; do
    same_counts "$work/joint/$study.txt" "$work/ps/$study.csv" $trials 3 \
        || fail "designs/jointsweep.toml does not give jointsweep's counts in $study"
    [ -s "$work/ps/$study.json" ] || fail "no $study.json"
done
head -n 1 "$work/ps/mv_mean_shift_effect.csv" | grep -qx \
    "second.shift,test,level,trials,rejections,power,se,ci_low,ci_high,mean_relabellings" \
    || fail "unexpected CSV header: $(head -n 1 "$work/ps/mv_mean_shift_effect.csv")"
[ "$(wc -l < "$work/ps/mv_covar_scale_effect.csv")" -eq 43 ] || fail "mv_covar_scale_effect.csv has not 1 + 14 * 3 lines"
! ls "$work/ps" | grep -q partial || fail "a temporary file was left behind"
grep -q '"wall_seconds"' "$work/ps/unisweep.json" || fail "unisweep.json has no wall time"

# --check: the filled design as JSON, nothing run or written.
"$powersweep" "$designs/jointsweep.toml" --check --output-dir "$work/check" > "$work/check.json" \
    || fail "--check exited with status $?"
grep -q '"name": "mv_covar_scale_effect"' "$work/check.json" || fail "--check does not show the second study"
[ ! -e "$work/check" ] || fail "--check created the output directory"

# Refused before anything runs: status 2, the file and line named, no directory or file created.
printf 'trials = 100\nlevles = [0.05]\n' > "$work/typo.toml"
status=0
"$powersweep" "$work/typo.toml" --output-dir "$work/refused" > /dev/null 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] || fail "a typo gave status $status, not 2"
grep -q "typo.toml:2: levles = \[0.05\]: unknown key" "$work/stderr.txt" || fail "unexpected message: $(cat "$work/stderr.txt")"
[ ! -e "$work/refused" ] || fail "a refused design created the output directory"

status=0
"$powersweep" "$work/missing.toml" > /dev/null 2> "$work/stderr.txt" || status=$?
[ "$status" -eq 2 ] || fail "a missing design gave status $status, not 2"
grep -q "missing.toml: cannot be read" "$work/stderr.txt" || fail "unexpected message: $(cat "$work/stderr.txt")"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "powersweep reproduced the documented programs' counts and refused the bad designs"
