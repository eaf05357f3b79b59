#!/usr/bin/env bash
# powersweep's [search] against a known answer: N(0, 1) against N(0.5, 1) at the 5 % level with
# target power 0.8. The t-test needs n = 63.77, so 64 per group, and at 64 per group detects a
# shift of 0.4991 (R 4.2: power.t.test(delta = 0.5, power = 0.8) and power.t.test(n = 64,
# power = 0.8); the normal approximation 2 (1.96 + 0.8416)^2 / 0.5^2 = 62.8 agrees). The energy
# test E is nearly as efficient for a normal shift, so its answers must land close above these.
#
# Tolerances. The crossing is found on 2000 trials per value: the standard error of a power of
# 0.8 is sqrt(0.8 0.2 / 2000) = 0.0089. Near the answer the t-test's power Phi(d sqrt(n / 2) -
# 1.96) grows by phi(0.868) d / (2 sqrt(2 n)) = 0.0061 per unit of n (n = 64, d = 0.5) and by
# phi(0.868) sqrt(n / 2) = 1.55 per unit of shift, so the Monte Carlo error of the answer is
# about 0.0089 / 0.0061 = 1.5 in n and 0.0089 / 1.55 = 0.0058 in shift; four of them are 6 and
# 0.023 (a miss by chance has probability below 1e-4). E's efficiency relative to the t-test is
# allowed from 0.85 to 1, and its 199 relabellings cost a little power (at most 2 % more values):
# its true n lies in [64, 63.77 / 0.85 * 1.02 = 76.5], its shift in [0.4991, 0.4991 /
# sqrt(0.85) * 1.01 = 0.547]. With the noise: n in [58, 83], the shift in [0.476, 0.570].
#   powersweep_search_known.sh POWERSWEEP [OPTION...]
. "$(dirname "$0")/script_preamble.sh"
powersweep=$(realpath "$1")
shift
cd "$work"
cat > known.toml <<'EOF'
seed = 7
trials = 2000
relabellings = 199
levels = [0.05]
tests = ["E"]
first = { family = "normal" }

[[study]]
name = "size"
sizes = [10, 10]
second = { family = "normal", shift = 0.5 }
search = { target_power = 0.8, parameter = "sizes", smallest = 20, largest = 200 }

[[study]]
name = "shift"
sizes = [64, 64]
second = { family = "normal" }
search = { target_power = 0.8, parameter = "second.shift", smallest = 0, largest = 1, resolution = 0.001 }
EOF
"$powersweep" known.toml --quiet --output-dir out "$@" > /dev/null || fail "the searches failed: status $?"
awk -F, 'NR == 2 { split($4, n, " "); if ($15 != "found" || n[1] < 58 || n[1] > 83 || n[2] != n[1]) exit 1 }' \
    out/size.search.csv || fail "E's size for power 0.8 against a shift of 0.5 is not in [58, 83]: $(cat out/size.search.csv)"
awk -F, 'NR == 2 { if ($15 != "found" || $4 < 0.476 || $4 > 0.570) exit 1 }' out/shift.search.csv ||
    fail "E's detectable shift at 64 + 64 is not in [0.476, 0.570]: $(cat out/shift.search.csv)"
exit "$failed"
