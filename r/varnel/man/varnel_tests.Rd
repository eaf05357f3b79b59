\name{varnel_tests}
\alias{varnel_tests}
\title{The Two-Sample Tests of varnel}
\description{
  The tests \code{\link{varnel_test}} runs: their names, the dimensions they serve and which tail
  of their statistic is extreme.
}
\usage{
varnel_tests()
}
\value{
  A data frame with one row per test:
  \item{test}{the name \code{varnel_test} takes.}
  \item{dimensions}{\code{"1"} for a test of one-dimensional samples only, \code{"any"} for a
    test of any dimension.}
  \item{tail_in_1}{\code{"upper"} where large values of the statistic are extreme in one
    dimension, \code{"lower"} where small ones are.}
  \item{tail_above_1}{the same in more dimensions; \code{NA} for a one-dimensional test.}
  \item{largest_pool}{the most pooled points the test serves (\code{Inf}: no bound of its own).}
  \item{summary}{what the statistic is.}
}
\seealso{\code{\link{varnel_test}}}
\examples{
tests <- varnel_tests()
tests[, c("test", "dimensions", "tail_in_1")]
subset(tests, dimensions == "any")$test
}
\keyword{htest}
