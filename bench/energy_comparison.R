# Times one E test of R's energy package (eqdist.etest, R = 1000 replicates) on 10 + 10 values
# and on 10 + 10 three-dimensional vectors, inside R (no start-up), for comparison with
# permutation_test and mv_permutation_test with the E statistic in bench/.
#   Rscript bench/energy_comparison.R        (Debian package r-cran-energy)
suppressPackageStartupMessages(library(energy))
set.seed(5)
calls <- 200

time_per_call <- function(pooled, sizes) {
    eqdist.etest(pooled, sizes = sizes, R = 1000) # warm-up
    elapsed <- system.time(for (i in seq_len(calls)) eqdist.etest(pooled, sizes = sizes, R = 1000))[["elapsed"]]
    1000 * elapsed / calls
}

univariate <- matrix(c(rnorm(10), rnorm(10, sd = 3)), ncol = 1)
multivariate <- rbind(matrix(rnorm(30), ncol = 3), matrix(rnorm(30, mean = 1), ncol = 3))
cat(sprintf("eqdist.etest, 10 + 10 values,  R = 1000: %.3f ms per call\n", time_per_call(univariate, c(10, 10))))
cat(sprintf("eqdist.etest, 10 + 10 vectors, R = 1000: %.3f ms per call\n", time_per_call(multivariate, c(10, 10))))
