# Times one E test of R's energy package (eqdist.etest, R = 1000 replicates) inside R (no
# start-up), for comparison with permutation_test and mv_permutation_test with the E statistic in
# bench/: 10 + 10 values and 10 + 10 three-dimensional vectors (statistics_bench,
# mv_statistics_bench), then n + n values for n = 10, 100 and 1000 (large_samples_bench, BM_e_test;
# n values from normal(0, 1) and n from normal(0, 3), as there) and n + n three-dimensional vectors
# for the same n (large_samples_bench, BM_mv_e_test; components from normal(0, 1) and normal(1, 1),
# as there). n = 10000 is left out by default: one call takes many minutes; pass a larger largest
# n as the first argument to include it.
#   Rscript bench/energy_comparison.R [largest n, default 1000]   (Debian package r-cran-energy)
suppressPackageStartupMessages(library(energy))
set.seed(5)
arguments <- commandArgs(trailingOnly = TRUE)
largest <- if (length(arguments) > 0) as.numeric(arguments[[1]]) else 1000

# Milliseconds per call, over enough calls to fill about two seconds (at least one).
time_per_call <- function(pooled, sizes) {
    first <- system.time(eqdist.etest(pooled, sizes = sizes, R = 1000))[["elapsed"]] # also the warm-up
    calls <- max(1, min(200, ceiling(2 / max(first, 1e-3))))
    elapsed <- system.time(for (i in seq_len(calls)) eqdist.etest(pooled, sizes = sizes, R = 1000))[["elapsed"]]
    1000 * elapsed / calls
}

univariate <- matrix(c(rnorm(10), rnorm(10, sd = 3)), ncol = 1)
multivariate <- rbind(matrix(rnorm(30), ncol = 3), matrix(rnorm(30, mean = 1), ncol = 3))
cat(sprintf("eqdist.etest, 10 + 10 values,  R = 1000: %.3f ms per call\n", time_per_call(univariate, c(10, 10))))
cat(sprintf("eqdist.etest, 10 + 10 vectors, R = 1000: %.3f ms per call\n", time_per_call(multivariate, c(10, 10))))
for (n in c(10, 100, 1000, 10000)) {
    if (n > largest) break
    values <- matrix(c(rnorm(n), rnorm(n, sd = 3)), ncol = 1)
    cat(sprintf("eqdist.etest, %d + %d values, R = 1000: %.3f ms per call\n", n, n, time_per_call(values, c(n, n))))
}
for (n in c(10, 100, 1000, 10000)) {
    if (n > largest) break
    vectors <- rbind(matrix(rnorm(3 * n), ncol = 3), matrix(rnorm(3 * n, mean = 1), ncol = 3))
    cat(sprintf("eqdist.etest, %d + %d vectors, R = 1000: %.3f ms per call\n", n, n, time_per_call(vectors, c(n, n))))
}
