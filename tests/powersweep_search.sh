#!/usr/bin/env bash
# powersweep's [search]: a design it cannot search is refused before anything runs, with status 2,
# a message naming the key and no output directory; a search writes NAME.search.csv and NAME.json
# (no NAME.csv), the same bytes on 1 and 3 threads, says in its row when the target is not
# reached by largest or reached already at smallest, and keeps the ratio of the sizes.
#   powersweep_search.sh POWERSWEEP
. "$(dirname "$0")/script_preamble.sh"
powersweep=$(realpath "$1")
cd "$work"

# A small search: one test, few trials and relabellings.
small='trials = 100
relabellings = 19
levels = [0.1]
tests = ["E"]
sizes = [10, 10]'

# refused WHAT PATTERN: powersweep case.toml ends with status 2, PATTERN (fixed text) on stderr,
# nothing on standard output and no output directory.
refused() {
    local what=$1 pattern=$2 status=0
    timeout 20 "$powersweep" case.toml --output-dir out > stdout.txt 2> stderr.txt || status=$?
    [ "$status" -eq 2 ] || fail "$what: exit status $status, not 2 ($(head -c 300 stderr.txt))"
    grep -q -F -- "$pattern" stderr.txt || fail "$what: the message does not say '$pattern': $(head -c 300 stderr.txt)"
    [ ! -s stdout.txt ] || fail "$what: something was written to standard output"
    [ ! -e out ] || fail "$what: the output directory was created"
    rm -rf out
}

# What, the lines of the design after $small, what the message says.
while IFS='|' read -r what text pattern; do
    printf '%s\n%b\n' "$small" "$text" > case.toml
    refused "$what" "$pattern"
done <<'EOF'
target power 1|[search]\ntarget_power = 1.0\nparameter = "sizes"\nsmallest = 5\nlargest = 50|case.toml:7: search.target_power = 1.0: must lie strictly between 0 and 1
target power 0|[search]\ntarget_power = 0\nparameter = "sizes"\nsmallest = 5\nlargest = 50|case.toml:7: search.target_power = 0: must lie strictly between 0 and 1
smallest = largest|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 50\nlargest = 50|case.toml:10: search.largest = 50: must be larger than search.smallest = 50
smallest above largest|[search]\ntarget_power = 0.8\nparameter = "second.shift"\nsmallest = 1\nlargest = 0.5|case.toml:10: search.largest = 0.5: must be larger than search.smallest = 1
unknown parameter|[search]\ntarget_power = 0.8\nparameter = "third.shift"\nsmallest = 0\nlargest = 1|search.parameter = "third.shift": must be one of "sizes", "first.shift"
parameter not numeric|[search]\ntarget_power = 0.8\nparameter = "second.family"\nsmallest = 0\nlargest = 1|search.parameter = "second.family": is not numeric
levels not numeric|[search]\ntarget_power = 0.8\nparameter = "levels"\nsmallest = 0\nlargest = 1|search.parameter = "levels": is not numeric
sizes not whole|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5.5\nlargest = 50|search.smallest = 5.5: must be a whole number from 1 to 50000
a missing key|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5|search.largest = (missing): a search needs target_power, parameter, smallest and largest
an unknown key|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 50\nstep = 2|search.step = 2: unknown key
resolution of sizes|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 50\nresolution = 2|search.resolution = 2: sizes are searched in steps of 1
resolution too fine|[search]\ntarget_power = 0.8\nparameter = "second.shift"\nsmallest = 0\nlargest = 1\nresolution = 1e-9|search.resolution = 1e-09: must lie from (largest - smallest) / 1000000
lcg15|generator = "lcg15"\nrelabelling = "coin"\n[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 50|generator = "lcg15": a search needs the counter generator
with a sweep|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 50\n[[sweep]]\nparameter = "second.shift"\nvalues = [0, 1]|a study has [search] or [[sweep]], not both
second size beyond 50000|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 30000\n[[study]]\nsizes = [1, 2]|search.largest = 30000: the second size keeps the ratio of sizes = [1, 2]: it would be 60000
a pool CM does not serve|[search]\ntarget_power = 0.8\nparameter = "sizes"\nsmallest = 5\nlargest = 1500\n[[study]]\ntests = ["CM"]|search.largest = 1500: CM holds a table or graph of every pair of pooled points
a shift beyond 1e6 scales|[search]\ntarget_power = 0.8\nparameter = "second.shift"\nsmallest = 0\nlargest = 1e7|search.largest = 1e+07: the mean lies 1e+07 scales
EOF

# Three searches in one design: sizes in the ratio 1 : 2 against a shift of 1; a shift of 0.1
# that 5 to 12 per group never detect with power 0.9; a shift of 3 that 20 per group detect
# every time (the permutation test rejects at 0.1 whenever the samples do not overlap).
cat > searches.toml <<'EOF'
trials = 100
relabellings = 19
levels = [0.1, 0.2]
tests = ["E", "KS"]

[[study]]
name = "ratio"
sizes = [10, 20]
second = { shift = 1 }
search = { target_power = 0.8, parameter = "sizes", smallest = 2, largest = 200 }

[[study]]
name = "never"
tests = ["E"]
levels = [0.1]
second = { shift = 0.1 }
search = { target_power = 0.9, parameter = "sizes", smallest = 5, largest = 12 }

[[study]]
name = "always"
tests = ["E"]
levels = [0.1]
sizes = [20, 20]
second = { shift = 1 }
search = { target_power = 0.9, parameter = "second.shift", smallest = 3, largest = 4 }
EOF
without_times() { grep -v -e '"start"' -e '"end"' -e '"wall_seconds"' -e '"threads"' "$1"; }
for threads in 1 3; do
    "$powersweep" searches.toml --threads $threads --quiet --output-dir "t$threads" > "stdout$threads.txt" ||
        fail "--threads $threads: exit status $?"
done
for study in ratio never always; do
    cmp -s "t1/$study.search.csv" "t3/$study.search.csv" || fail "$study.search.csv differs between 1 and 3 threads"
    diff <(without_times "t1/$study.json") <(without_times "t3/$study.json") > /dev/null ||
        fail "$study.json differs between 1 and 3 threads beyond times and threads"
    [ ! -e "t1/$study.csv" ] || fail "a search wrote $study.csv"
    grep -q '"search": {' "t1/$study.json" || fail "$study.json does not record the search"
done
cat t1/ratio.search.csv t1/never.search.csv t1/always.search.csv | cmp -s - stdout1.txt ||
    fail "standard output is not the text of the result files"

header='test,level,target_power,sizes,power,se,ci_low,ci_high,below_sizes,below_power,below_se,below_ci_low,below_ci_high,trials,outcome'
[ "$(head -n 1 t1/ratio.search.csv)" = "$header" ] || fail "ratio.search.csv: header $(head -n 1 t1/ratio.search.csv)"
[ "$(wc -l < t1/ratio.search.csv)" -eq 5 ] || fail "ratio.search.csv: not one row per test and level"
# Every row found a size n, 2n whose power reaches 0.8 and a size below, n - 1, 2n - 2, that does not.
awk -F, 'NR > 1 {
    split($4, at, " "); split($9, below, " ")
    if ($15 != "found" || at[2] != 2 * at[1] || below[1] != at[1] - 1 || below[2] != 2 * below[1] ||
        $5 < 0.8 || $10 >= 0.8 || $14 != 100) { print; bad = 1 }
} END { exit bad }' t1/ratio.search.csv || fail "ratio.search.csv: a row is not a crossing of 0.8 at sizes n, 2n"
# Not reached: no size, and largest's power below the target in the below_ columns.
grep -q -E '^E,0.1,0.9,,,,,,12 12,0\.[0-8][0-9]*,[^,]*,[^,]*,[^,]*,100,not_reached$' t1/never.search.csv ||
    fail "never.search.csv does not say the target is not reached: $(cat t1/never.search.csv)"
# Reached at smallest: the shift 3 with power 1, and nothing below; the Wilson interval of 100 of
# 100 is [1 / (1 + z^2 / 100), 1] (python3: z = 1.959963984540054; 1 / (1 + z * z / 100)).
[ "$(tail -n 1 t1/always.search.csv)" = 'E,0.1,0.9,3,1,0,0.9630065017930143,1,,,,,,100,at_smallest' ] ||
    fail "always.search.csv does not say the target is reached at smallest: $(cat t1/always.search.csv)"

exit "$failed"
