# The statistics against independent implementations: energy 1.7-11 and kSamples 1.2-9 (Debian's
# r-cran-energy and r-cran-ksamples), run here.

test_that("the E statistic is energy::eqdist.e's in one and several dimensions", {
    skip_if_not_installed("energy")
    set.seed(11)
    cases <- list(one = list(x = rnorm(25), y = rnorm(30, 0.4)),
                  three = list(x = matrix(rnorm(60), 20), y = matrix(rnorm(54, 0.3), 18)),
                  five = list(x = matrix(rexp(50), 10), y = matrix(rexp(60), 12)))
    for (name in names(cases)) {
        x <- as.matrix(cases[[name]]$x)
        y <- as.matrix(cases[[name]]$y)
        expected <- unname(energy::eqdist.e(rbind(x, y), c(nrow(x), nrow(y))))
        # The sums are added in other orders: agreement to a few units in the last place.
        expect_equal(unname(varnel_test(x, y, "E", R = 9)$statistic), expected,
                     tolerance = 1e-12, info = name)
    }
})

# Scholz and Stephens (1987), equation (7): the midrank statistic A2akN of k samples, written out
# here from the paper for the two samples x and y.
midrank_anderson_darling <- function(x, y) {
    pooled <- c(x, y)
    N <- length(pooled)
    z <- sort(unique(pooled))
    l <- tabulate(match(pooled, z), length(z))
    B_a <- cumsum(l) - l / 2
    total <- 0
    for (s in list(x, y)) {
        f <- tabulate(match(s, z), length(z))
        M_a <- cumsum(f) - f / 2
        total <- total + sum(l * (N * M_a - length(s) * B_a)^2 / (B_a * (N - B_a) - N * l / 4)) / length(s)
    }
    (N - 1) / N^2 * total
}

test_that("AD is Scholz and Stephens' midrank A2akN, kSamples::ad.test's version 2", {
    skip_if_not_installed("kSamples")
    set.seed(5)
    # With ties within and across the samples, and without.
    cases <- list(ties = list(x = c(1, 2, 2, 3, 5, 0.5, 2), y = c(2, 3, 3, 4, 6, 7, 3.5, 4)),
                  distinct = list(x = rnorm(40), y = rnorm(35, 0.5)))
    for (name in names(cases)) {
        x <- cases[[name]]$x
        y <- cases[[name]]$y
        statistic <- unname(varnel_test(x, y, "AD", R = 9)$statistic)
        expect_equal(statistic, midrank_anderson_darling(x, y), tolerance = 1e-12, info = name)
        # ad.test reports version 1 (A2kN, which puts a tied value wholly below itself) to 5
        # significant digits and version 2 (A2akN) to 3: varnel's is version 2, not 1.
        ad <- kSamples::ad.test(x, y, method = "asymptotic")$ad
        expect_equal(signif(statistic, 3), ad["version 2:", "AD"], info = name)
        expect_false(isTRUE(all.equal(signif(statistic, 5), ad["version 1:", "AD"])), info = name)
    }
})

test_that("the KS statistic is stats::ks.test's", {
    set.seed(3)
    x <- rnorm(30)
    y <- rnorm(40, 0.3)
    expect_equal(unname(varnel_test(x, y, "KS", R = 9)$statistic),
                 unname(suppressWarnings(stats::ks.test(x, y))$statistic))
})

test_that("the E p-value is within Monte Carlo error of energy::eqdist.etest", {
    skip_if_not_installed("energy")
    set.seed(2024)
    x <- rnorm(30)
    y <- rnorm(30, 0.35)
    R <- 1999
    ours <- varnel_test(x, y, "E", R = R, seed = 7)$p.value
    set.seed(99)
    theirs <- energy::eqdist.etest(c(x, y), c(30, 30), R = R)$p.value
    # Both estimate the same permutation p-value p from R independent relabellings each, so the
    # difference has standard deviation at most sqrt(2 * p (1 - p) / R) <= sqrt(0.5 / 1999) =
    # 0.0158. A tolerance of 0.08 is five of them: a correct pair misses with probability < 1e-6.
    expect_lt(abs(ours - theirs), 0.08)
    expect_gt(ours, 0.005) # the data are chosen so that p is not at the edge
})
