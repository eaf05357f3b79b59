#pragma once
// The E statistic of two univariate samples: the two-sample energy statistic of
// G. J. Szekely and M. L. Rizzo, "Testing for equal distributions in high dimension",
// InterStat (2004), with the absolute difference as distance:
//
//   E = nm/(n+m) * [ 2/(nm) sum_ij |x_i - y_j| - 1/n^2 sum_ik |x_i - x_k| - 1/m^2 sum_jl |y_j - y_l| ]
//
// every double sum over all ordered pairs. Large values speak against a common distribution.
// The sums run in the loop order below and the terms combine in the order written: the
// relabelling driver compares these doubles for equality, so the order fixes which ties count.
// An empty sample gives 0/0, NaN.

#include <cmath>
#include <cstdint>

#include "varnel/sample.hpp"

namespace varnel {

inline double e_statistic(const univariate_sample& x, const univariate_sample& y, bool scaled)
{
    const auto n = static_cast<std::uint32_t>(x.size());
    const auto m = static_cast<std::uint32_t>(y.size());

    double between = 0.0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < m; ++j) between += std::fabs(x[i] - y[j]);
    double within_x = 0.0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t k = 0; k < n; ++k) within_x += std::fabs(x[i] - x[k]);
    double within_y = 0.0;
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t l = 0; l < m; ++l) within_y += std::fabs(y[j] - y[l]);

    const auto nm = static_cast<double>(n * m);
    const auto nn = static_cast<double>(n * n);
    const auto mm = static_cast<double>(m * m);
    const auto pooled = static_cast<double>(n + m);

    double t = 2.0 * between / nm;
    t = t - within_x / nn;
    t = t - within_y / mm;
    const double e = t * nm / pooled;
    return scaled ? e / pooled : e;
}

struct e_statistic_functor {
    double operator()(const univariate_sample& x, const univariate_sample& y) const
    {
        return e_statistic(x, y, false);
    }
};

} // namespace varnel
