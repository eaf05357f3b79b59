#!/usr/bin/env bash
# trials = { se, most }: each point runs in blocks of 1000 trials until the standard error of every
# test's power at every level is at most se, or most trials have run. Checked from the CSVs alone:
# the same bytes on 1 and 3 threads; every point stopped at the first whole block where every se
# is within the target (its rows equal those of a fixed run of as many trials, and a fixed run of
# one block fewer has an se above it) or at most; a design that cannot run so is refused.
#   powersweep_precision.sh POWERSWEEP
. "$(dirname "$0")/script_preamble.sh"
powersweep=$1
cd "$work"
cat > precise.toml << 'DESIGN'
seed = 3
trials = { se = 0.008, most = 6500 }
relabellings = 19
levels = [0.1, 0.25]
tests = ["KS", "E"]
sizes = [6, 6]
[[sweep]]
parameter = "second.shift"
values = [0, 0.6, 3]
DESIGN

for threads in 1 3; do
    "$powersweep" precise.toml --quiet --threads $threads --output-dir "t$threads" > "stdout$threads.txt" ||
        fail "--threads $threads: exit status $?"
done
cmp -s t1/precise.csv t3/precise.csv || fail "precise.csv differs between 1 and 3 threads"
cmp -s t1/precise.csv stdout1.txt || fail "standard output differs from precise.csv"

# Each point: its trials, then whether every row's se is within 0.008 (column 7 is se, 5 trials).
points=$(awk -F, 'NR > 1 { n[$1] = $4; if ($7 > 0.008) over[$1] = 1 } END { for (p in n) print p, n[p], (p in over) }' \
    t1/precise.csv | sort -n)
[ "$(echo "$points" | wc -l)" -eq 3 ] || fail "expected 3 points, found: $points"
while read -r shift trials over; do
    [ "$over" -eq 0 ] || [ "$trials" -eq 6500 ] || fail "second.shift = $shift: stopped at $trials with an se above 0.008"
    [ $((trials % 1000)) -eq 0 ] || [ "$trials" -eq 6500 ] || fail "second.shift = $shift: $trials is no whole block"
    # The same rows as a fixed run of as many trials (the trials of a point are keyed alike).
    "$powersweep" precise.toml --quiet --trials "$trials" --output-dir "fixed$trials" > /dev/null
    diff <(grep "^$shift," t1/precise.csv) <(grep "^$shift," "fixed$trials/precise.csv") > /dev/null ||
        fail "second.shift = $shift: the rows differ from a fixed run of $trials trials"
    # One block fewer would not have done.
    if [ "$trials" -gt 1000 ]; then
        fewer=$((trials - 1000))
        "$powersweep" precise.toml --quiet --trials "$fewer" --output-dir "fixed$fewer" > /dev/null
        awk -F, -v s="$shift" '$1 == s && $7 > 0.008 { found = 1 } END { exit !found }' "fixed$fewer/precise.csv" ||
            fail "second.shift = $shift: $fewer trials had every se within 0.008, yet the point ran $trials"
    fi
done <<< "$points"
echo "$points" | awk '{ print $2 }' | sort -u | grep -q . || fail "no trials read"
[ "$(echo "$points" | awk '{ print $2 }' | sort -u | wc -l)" -gt 1 ] || fail "every point took the same trials: $points"

# Out of trials: most = 2500 (two blocks and a half) with a target no point reaches.
sed 's/trials = .*/trials = { se = 0.001, most = 2500 }/' precise.toml > most.toml
"$powersweep" most.toml --quiet --threads 2 --output-dir most > /dev/null || fail "most.toml: exit status $?"
[ "$(awk -F, 'NR > 1 && $4 != 2500' most/most.csv | wc -l)" -eq 0 ] || fail "most.toml: a point did not run its 2500 trials"

# refused TRIALS EXPECTED [FIRST_LINE]: the design with trials = TRIALS (and FIRST_LINE before it) is
# refused with status 2 and a message holding EXPECTED.
refused() {
    { echo "${3:-}"; sed "s/trials = .*/trials = $1/" precise.toml; } > bad.toml
    local status=0
    "$powersweep" bad.toml --quiet --output-dir bad > /dev/null 2> stderr.txt || status=$?
    [ "$status" -eq 2 ] || fail "trials = $1: exit status $status, expected 2"
    grep -qF -- "$2" stderr.txt || fail "trials = $1: the message $(cat stderr.txt) does not say $2"
}
refused '{ se = 0, most = 100 }' 'bad.toml:3: trials.se = 0: must lie above 0 and at most 0.5'
refused '{ se = 0.6, most = 100 }' 'trials.se = 0.6: must lie above 0'
refused '{ se = 0.01, most = 0 }' 'bad.toml:3: trials.most = 0: must be a whole number from 1 to 4294967295'
refused '{ se = 0.01 }' 'trials = { se = 0.01 }: needs se and most; most is missing'
refused '{ se = 0.01, most = 100, least = 10 }' 'trials.least = 10: unknown key; the keys of trials are se, most'
refused '{ se = 0.01, most = 100 }' 'needs generator = "counter"' 'generator = "lcg15"'

[ $failed -eq 0 ] && echo "points ran until precise, the same on 1 and 3 threads; bad tables refused"
exit $failed
