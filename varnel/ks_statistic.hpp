#pragma once
// The Kolmogorov-Smirnov statistic of two univariate samples, as the relabelling driver uses it:
// D = max over the distinct values v of x of |F1(v) - F2(v)|, F1 the fraction stored at v and F2
// the step value of y's empirical distribution function (empirical_cdf.hpp). Not scaled by the
// sample sizes. The values of y are not visited, so swapping x and y can change D.
//
// An empty x gives 0; an empty y gives NaN differences, none of which exceeds 0, so also 0.
// A sample holding NaN gives NaN without sorting.

#include <algorithm>
#include <cmath>
#include <limits>

#include "varnel/empirical_cdf.hpp"
#include "varnel/sample.hpp"

namespace varnel {

inline bool holds_nan(const univariate_sample& values)
{
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// Leaves both samples sorted ascending.
inline double ks_statistic(univariate_sample& x, univariate_sample& y)
{
    if (holds_nan(x) || holds_nan(y)) return std::numeric_limits<double>::quiet_NaN();
    const empirical_cdf F1(x, 1.0, -1.0);
    const empirical_cdf F2(y, 1.0, -1.0);
    double D = 0.0;
    for (std::size_t i = 0; i < F1.size(); ++i) {
        const double d = std::fabs(F1[i][1] - F2(F1[i][0], 0));
        if (D < d) D = d;
    }
    return D;
}

// Works on copies, so the caller's samples keep their order.
struct ks_statistic_functor {
    double operator()(const univariate_sample& x, const univariate_sample& y) const
    {
        univariate_sample x_copy = x;
        univariate_sample y_copy = y;
        return ks_statistic(x_copy, y_copy);
    }
};

} // namespace varnel
