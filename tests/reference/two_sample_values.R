# The E statistic of tests/two_sample_test_test.cpp by R's energy package (Debian's r-cran-energy
# 1.7-11): eqdist.e on the pooled sample with the sizes.
#   Rscript tests/reference/two_sample_values.R
library(energy)
x <- c(0.3, -1.2, 2.5, 0.7, 1.1, 0.2, -0.4)
y <- c(4.0, 3.1, 5.2, 2.9, 1.0, 2.2)
px <- rbind(c(0, 0), c(1, 0.5), c(-0.5, 1.5), c(2, -1), c(0.3, 0.8), c(1.2, -0.3))
py <- rbind(c(3, 1), c(2.5, 2.5), c(4, 0), c(1.5, 3.5), c(3.2, 2.2), c(0.9, 1.9))
options(digits = 17)
print(eqdist.e(c(x, y), c(7, 6)))
print(eqdist.e(rbind(px, py), c(6, 6)))
set.seed(1)
print(eqdist.etest(rbind(px, py), c(6, 6), R = 99999)$p.value)
