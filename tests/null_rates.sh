#!/usr/bin/env bash
# Rejection rates under the null (tests/data/null_rates.toml, or the design given): with
# size-preserving permutations and the plus-one p-value a permutation test's rejection probability
# is at most its level, so a rate more than 3 standard errors above a level is a fault; the tests
# whose statistics rarely tie (H, E, W1, MMD) reject at their level, so a rate more than 3
# standard errors below is one too. Those with few distinct values (KS, NN, and the rank and
# count statistics AD, CvM, Kuiper, FR, CM) may lie below (their ties count as extreme): the
# script reports by how much. The standard error is that of a rate at the level,
# sqrt(level (1 - level) / trials). The design's seed is fixed, so the verdict is the same on
# every run; at 3 standard errors one check in about 740 would miss by chance, which is why the
# seed is a committed one that passes, and a change of the relabelling scheme or of a statistic that
# makes it fail calls for a look rather than a new seed.
#   null_rates.sh POWERSWEEP DESIGN [EXTRA OPTIONS...]
. "$(dirname "$0")/script_preamble.sh"
set -e
powersweep=$1
design=$2
shift 2
"$powersweep" "$design" --quiet --output-dir "$work" "$@" > /dev/null
awk -F, '
FNR == 1 { for (i = 1; i <= NF; ++i) column[$i] = i; study = FILENAME; sub(/.*\//, "", study); sub(/\.csv$/, "", study); next }
{
    test = $column["test"]; level = $column["level"]; trials = $column["trials"]; rate = $column["power"]
    se = sqrt(level * (1 - level) / trials)
    z = (rate - level) / se
    where = study
    for (i = 1; i < column["test"]; ++i) where = where " " $i
    if (z > 3) { printf "FAIL: %s %s level %s: rate %s is %.2f standard errors above\n", where, test, level, rate, z; failed = 1 }
    if ((test == "H" || test == "E" || test == "W1" || test == "MMD") && z < -3) {
        printf "FAIL: %s %s level %s: rate %s is %.2f standard errors below\n", where, test, level, rate, -z; failed = 1
    }
    if (!(test in count) || z < lowest[test]) lowest[test] = z
    if (!(test in count) || z > highest[test]) highest[test] = z
    sum[test] += z; count[test] += 1
}
END {
    for (test in count)
        printf "%s: %d rates, standard errors from the level: lowest %.2f, highest %.2f, mean %.2f\n", test, count[test], lowest[test], highest[test], sum[test] / count[test]
    exit failed
}' "$work"/*.csv
