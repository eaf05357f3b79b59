#!/usr/bin/env bash
# The E test's power from powersweep against R's energy::eqdist.etest (Debian's r-cran-energy),
# side by side: 2000 trials at each of four shifts of a 2-D mean (bench/energy_power.toml), both
# with 499 permutations and the p-value (count + 1) / (R + 1). The two estimates must agree within
# 4 combined Monte Carlo standard errors, sqrt(se1^2 + se2^2), at every shift. Takes a few minutes.
#   bench/energy_power.sh POWERSWEEP [THREADS]
set -euo pipefail
powersweep=$1
threads=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$powersweep" "$here/energy_power.toml" --quiet --threads "$threads" --output-dir "$work" > /dev/null
Rscript -e '
suppressPackageStartupMessages(library(energy))
set.seed(11)
trials <- 2000; n <- 20; direction <- c(1, 1) / sqrt(2)
for (shift in c(0, 0.5, 1, 1.5)) {
    rejected <- 0
    for (t in seq_len(trials)) {
        x <- matrix(rnorm(2 * n), ncol = 2)
        y <- sweep(matrix(rnorm(2 * n), ncol = 2), 2, shift * direction, "+")
        p <- eqdist.etest(rbind(x, y), sizes = c(n, n), R = 499)$p.value
        if (p < 0.05) rejected <- rejected + 1
    }
    cat(shift, rejected / trials, "\n")
}' > "$work/r.txt"

awk -F, 'NR == FNR { r[$1 + 0] = $2; next }
FNR > 1 {
    shift = $1 + 0; p = $6; q = r[shift]; n = $4
    se = sqrt(p * (1 - p) / n + q * (1 - q) / n)
    z = se > 0 ? (p - q) / se : 0
    verdict = (z > 4 || z < -4) ? "DISAGREE" : "agree"
    if (verdict == "DISAGREE") failed = 1
    printf "shift %s: powersweep %.4f, energy::eqdist.etest %.4f, difference %+.4f = %+.2f combined se: %s\n", $1, p, q, p - q, z, verdict
}
END { exit failed }' FS=' ' "$work/r.txt" FS=, "$work/energy_power.csv"
