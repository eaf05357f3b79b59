# varnel_test against energy::eqdist.etest and kSamples::ad.test (method = "simulated") at
# 100 + 100 and 1000 + 1000 values with 999 relabellings each: the median of a few wall-clock
# times per call, one thread.
#   R_LIBS=build/release/tests/r/library Rscript bench/r_comparison.R [REPEATS]
# (r/build.sh installs the package there.)
suppressPackageStartupMessages({
    library(varnel)
    library(energy)
    library(kSamples)
})
arguments <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(arguments) > 0) as.integer(arguments[1]) else 3L

seconds <- function(run) {
    times <- vapply(seq_len(repeats), function(i) system.time(run())[["elapsed"]], numeric(1))
    stats::median(times)
}

rows <- list()
for (n in c(100, 1000)) {
    set.seed(n)
    x <- rnorm(n)
    y <- rnorm(n, 0.2)
    pooled <- c(x, y)
    calls <- list(
        "E: varnel_test(test = \"E\")" = function() varnel_test(x, y, "E", R = 999),
        "E: energy::eqdist.etest" = function() energy::eqdist.etest(pooled, c(n, n), R = 999),
        "AD: varnel_test(test = \"AD\")" = function() varnel_test(x, y, "AD", R = 999),
        "AD: kSamples::ad.test(method = \"simulated\")" =
            function() kSamples::ad.test(x, y, method = "simulated", Nsim = 999))
    for (name in names(calls)) {
        rows[[length(rows) + 1]] <- data.frame(call = name, sizes = sprintf("%d + %d", n, n),
                                               seconds = seconds(calls[[name]]))
    }
}
table <- do.call(rbind, rows)
cat(sprintf("R %s, energy %s, kSamples %s, %d repeats (median)\n\n", getRversion(),
            packageVersion("energy"), packageVersion("kSamples"), repeats))
cat("| call | 100 + 100 | 1000 + 1000 |\n|---|---:|---:|\n")
for (name in unique(table$call)) {
    t <- table$seconds[table$call == name]
    cat(sprintf("| %s | %.3f s | %.3f s |\n", name, t[1], t[2]))
}
