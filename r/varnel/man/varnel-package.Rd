\name{varnel-package}
\alias{varnel-package}
\docType{package}
\title{Two-Sample Tests of Equal Distributions with Permutation p-Values}
\description{
  The two-sample tests of the varnel C++ library on samples of any dimension, with p-values from
  keyed random relabellings that are the same for any number of threads.
  \code{\link{varnel_test}} runs a test; \code{\link{varnel_tests}} lists them.
}
\examples{
varnel_test(rnorm(30), rnorm(30, 0.5), test = "KS", R = 99)
}
\keyword{package}
