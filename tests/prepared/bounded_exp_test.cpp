// bounded_exp against std::exp in long double: the relative error stays within the proven bound
// over the whole domain and comes within a factor of two of it where the bound is tightest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "varnel/prepared/bounded_exp.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Relative error against the x87 extended exp (64-bit significand, far more accurate than the
// bound tested).
double relative_error(double t)
{
    const long double reference = std::exp(static_cast<long double>(t));
    return static_cast<double>(std::fabs((static_cast<long double>(varnel::bounded_exp(t)) - reference) / reference));
}

TEST(BoundedExp, RelativeErrorWithinTheBoundOverTheDomain)
{
    double worst = 0.0;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> domain(varnel::bounded_exp_min_argument, varnel::bounded_exp_max_argument);
    std::uniform_real_distribution<double> near_zero(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        worst = std::max(worst, relative_error(domain(rng)));
        worst = std::max(worst, relative_error(near_zero(rng)));
    }
    for (const double t : {varnel::bounded_exp_min_argument, varnel::bounded_exp_max_argument, 0.0, -0.0, 1.0, -1.0,
                           1e-300, -1e-300, 0.5, -700.0, 700.0, -500.0}) {
        EXPECT_LE(relative_error(t), varnel::bounded_exp_relative_error) << t;
        worst = std::max(worst, relative_error(t));
    }
    EXPECT_LE(worst, varnel::bounded_exp_relative_error);
    EXPECT_EQ(varnel::bounded_exp(0.0), 1.0);
    EXPECT_TRUE(std::isnan(varnel::bounded_exp(not_a_number)));
}

// The error is largest where the reduced argument r is largest, |r| = ln2/2 at t = (k + 1/2) ln2,
// and there the Taylor remainder, which the bound covers, is within a factor of two of the bound.
TEST(BoundedExp, TightestWhereTheReducedArgumentIsLargest)
{
    double worst = 0.0;
    const double ln2 = std::log(2.0);
    for (int k = -1021; k <= 1020; ++k) {
        const double centre = (k + 0.5) * ln2;
        double t = centre;
        for (int step = 0; step < 8; ++step) {
            for (const double s : {t, 2 * centre - t}) {
                if (s < varnel::bounded_exp_min_argument || s > varnel::bounded_exp_max_argument) continue;
                const double e = relative_error(s);
                EXPECT_LE(e, varnel::bounded_exp_relative_error) << s;
                worst = std::max(worst, e);
            }
            t = std::nextafter(t, inf);
        }
    }
    EXPECT_GE(worst, varnel::bounded_exp_relative_error / 2.0);
}

} // namespace
