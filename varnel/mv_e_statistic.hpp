#pragma once
// The multivariate E statistic: the two-sample energy statistic of G. J. Szekely and
// M. L. Rizzo, "Testing for equal distributions in high dimension", InterStat (2004), with the
// Euclidean distance between vectors:
//
//   E = nm/(n+m) * [ 2/(nm) sum_ij |x_i - y_j| - 1/n^2 sum_ik |x_i - x_k| - 1/m^2 sum_jl |y_j - y_l| ]
//
// every double sum over all ordered pairs. The sums run in the loop order below and the terms
// combine in the order written: the re-splitting driver compares these doubles, so the order
// decides ties. An empty sample gives 0/0, NaN.

#include <cstdint>

#include "varnel/sample.hpp"
#include "varnel/static_matrix.hpp"

namespace varnel {

inline double mv_e_statistic(const multivariate_sample& x, const multivariate_sample& y)
{
    const auto n = static_cast<std::uint32_t>(x.size());
    const auto m = static_cast<std::uint32_t>(y.size());

    double between = 0.0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < m; ++j) between += euclidean_norm(x[i] - y[j]);
    double within_x = 0.0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t k = 0; k < n; ++k) within_x += euclidean_norm(x[i] - x[k]);
    double within_y = 0.0;
    for (std::uint32_t j = 0; j < m; ++j)
        for (std::uint32_t l = 0; l < m; ++l) within_y += euclidean_norm(y[j] - y[l]);

    const auto nm = static_cast<double>(n * m);
    const auto nn = static_cast<double>(n * n);
    const auto mm = static_cast<double>(m * m);
    const auto pooled = static_cast<double>(n + m);

    double t = 2.0 * between / nm;
    t = t - within_x / nn;
    t = t - within_y / mm;
    return (t * nm) / pooled;
}

} // namespace varnel
