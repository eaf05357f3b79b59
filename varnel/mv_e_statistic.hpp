#pragma once
// The multivariate E statistic: the two-sample energy statistic of G. J. Szekely and
// M. L. Rizzo, "Testing for equal distributions in high dimension", InterStat (2004), with the
// Euclidean distance between vectors:
//
//   E = nm/(n+m) * [ 2/(nm) sum_ij |x_i - y_j| - 1/n^2 sum_ik |x_i - x_k| - 1/m^2 sum_jl |y_j - y_l| ]
//
// every double sum over all ordered pairs, in the order of energy.hpp. Large values speak
// against a common distribution (used with the upper tail). An empty sample gives NaN.

#include <cstdint>

#include "varnel/energy.hpp"
#include "varnel/sample.hpp"
#include "varnel/static_matrix.hpp"

namespace varnel {

inline double mv_e_statistic(const multivariate_sample& x, const multivariate_sample& y)
{
    const auto n = static_cast<std::uint32_t>(x.size());
    const auto m = static_cast<std::uint32_t>(y.size());
    const energy_sums sums =
        ordered_pair_sums(x, y, [](const vector3& a, const vector3& b) { return euclidean_norm(a - b); });
    return energy_combination(sums, n, m);
}

} // namespace varnel
