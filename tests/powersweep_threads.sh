#!/usr/bin/env bash
# With the counter generator a row depends on its own point alone: the same CSV bytes, and the
# same JSON but for the times and the thread count, for 1, 2 and 3 threads; and a design with a
# sweep value removed gives every other row unchanged.
#   powersweep_threads.sh POWERSWEEP SOURCE_DIR
. "$(dirname "$0")/script_preamble.sh"
set -e
powersweep=$1
design=$2/tests/data/powersweep/threads.toml
studies="threads_permutation threads_coin threads_shuffle"
without_times() { grep -v -e '"start"' -e '"end"' -e '"wall_seconds"' -e '"threads"' "$1"; }

for threads in 1 2 3; do
    "$powersweep" "$design" --threads $threads --quiet --output-dir "$work/$threads" > "$work/stdout$threads.txt" \
        || fail "--threads $threads exited with status $?"
done
for threads in 2 3; do
    for study in $studies; do
        cmp -s "$work/1/$study.csv" "$work/$threads/$study.csv" || fail "$study.csv differs between 1 and $threads threads"
        diff <(without_times "$work/1/$study.json") <(without_times "$work/$threads/$study.json") > /dev/null \
            || fail "$study.json differs between 1 and $threads threads beyond times and threads"
    done
    cmp -s "$work/stdout1.txt" "$work/stdout$threads.txt" || fail "standard output differs between 1 and $threads threads"
done
[ "$(wc -l < "$work/1/threads_permutation.csv")" -eq $((1 + 4 * 3 * 3 * 2)) ] || fail "threads_permutation.csv: wrong row count"

# One value fewer on the first axis of the first study and on the axis of the third.
sed -e 's/values = \[0, 0.5, 1, 1.5\]/values = [0, 1, 1.5]/' -e 's/values = \[1, 2, 4\]/values = [1, 4]/' "$design" \
    > "$work/fewer.toml"
"$powersweep" "$work/fewer.toml" --threads 2 --quiet --output-dir "$work/fewer" > /dev/null || fail "fewer.toml failed"
diff <(grep -v '^0\.5,' "$work/1/threads_permutation.csv") "$work/fewer/threads_permutation.csv" > /dev/null \
    || fail "removing second.shift = 0.5 changed other rows"
diff <(grep -v '^2,' "$work/1/threads_shuffle.csv") "$work/fewer/threads_shuffle.csv" > /dev/null \
    || fail "removing second.covariance_scale = 2 changed other rows"
cmp -s "$work/1/threads_coin.csv" "$work/fewer/threads_coin.csv" || fail "an untouched study changed"

[ $failed -eq 0 ] && echo "the same rows on 1, 2 and 3 threads and without a sweep value"
exit $failed
