#!/usr/bin/env bash
# Two samples drawn from the same pilot file come from one distribution, so every test rejects at
# most at its level, and a test whose statistic does not tie exactly at its level.
#   powersweep_pilot_null.sh POWERSWEEP SOURCE_DIR
#
# Why: both samples are drawn with replacement from the same rows, so the pooled draws are
# exchangeable and the permutation p-value (count + 1) / (B + 1) of B = 999 relabellings is valid:
# P(p < 0.05) = P(count + 1 <= 49) is 49/1000 = 0.049 exactly when no relabelling's statistic ties
# the observed one, and less when ties count as extreme. 4000 trials give a standard error of
# sqrt(0.049 * 0.951 / 4000) = 0.00341; 4.5 of them, 0.0154, are missed with probability 6.8e-6
# per bound, below 1e-4 for the bounds below together.
#   spread_values.csv   200 distinct values (the quantiles -log(1 - (i - 0.5) / 200) of the exponential):
#                with sizes 12 and 8 the E statistic ties the observed one only for relabellings
#                that move equal values, which need a value drawn twice and split between the
#                samples (about C(20, 2) / 200 = 0.95 such pairs per trial) and then come with
#                probability about 2 / C(20, 8) = 1.6e-5 each: under 0.02 of the 999 relabellings, so
#                E's rate is 0.049 within 0.0005: checked from both sides. KS and AD, whose
#                statistics take few values and tie often, only from above.
#   plant_growth_control.csv  10 values: draws repeat values often and every test ties; each is
#                checked from above.
. "$(dirname "$0")/script_preamble.sh"
powersweep=$(realpath "$1")
source_dir=$(realpath "$2")
cd "$work"

/usr/bin/python3 -c '
import math
print("value")
for i in range(1, 201):
    print(repr(-math.log(1 - (i - 0.5) / 200)))
' > spread_values.csv
cp "$source_dir/data/plant_growth_control.csv" .
cat > null.toml <<'EOF'
trials = 4000
relabellings = 999
levels = [0.05]
sizes = [12, 8]
tests = ["E", "KS", "AD"]
[[study]]
name = "spread"
first = { family = "data", file = "spread_values.csv" }
second = { family = "data", file = "spread_values.csv" }
[[study]]
name = "plant"
first = { family = "data", file = "plant_growth_control.csv" }
second = { family = "data", file = "plant_growth_control.csv" }
EOF
nice "$powersweep" null.toml --quiet > /dev/null 2> stderr.txt || fail "the design did not run: $(head -c 300 stderr.txt)"

/usr/bin/python3 - <<'EOF' || fail "a rejection rate lies outside its bounds"
import csv
nominal, tolerance = 0.049, 0.0154
ok = True
for study, two_sided in (("spread", {"E"}), ("plant", set())):
    for row in csv.DictReader(open(study + ".csv")):
        rate = int(row["rejections"]) / int(row["trials"])
        low = nominal - tolerance if row["test"] in two_sided else 0.0
        inside = low <= rate <= nominal + tolerance
        print(f"{study} {row['test']}: {rate:.4f} in [{low:.4f}, {nominal + tolerance:.4f}]: {inside}")
        ok = ok and inside
raise SystemExit(0 if ok else 1)
EOF
exit "$failed"
