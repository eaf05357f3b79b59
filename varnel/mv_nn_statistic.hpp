#pragma once
// The multivariate nearest-neighbour statistic: the share of the first, second and third nearest
// neighbours (squared Euclidean distance) of every pooled vector that come from the vector's own
// sample. Values near 1 speak against a common distribution (used with the upper tail).
//
// The pool is sorted whole, nearest first, for every vector and every r = 1, 2, 3, each sort
// starting from the order the previous one left; position 0 (distance 0) is never examined.
// Equal distances are left in whatever order the standard sort gives them.
//
// A pool of fewer than four vectors (positions 1 to 3 do not all exist), and a vector with a
// component that is not finite (its distances are undefined and would break the sort's
// ordering), give NaN without sorting.
//
// mv_nn_statistic_functor calls the statistic and offers the prepared form of labelling.hpp,
// which counts from a table of every pooled vector's nearest neighbours built once per test
// (neighbour_table.hpp).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "varnel/nearest_neighbour.hpp"
#include "varnel/labelling.hpp"
#include "varnel/prepared/neighbour_table.hpp"
#include "varnel/sample.hpp"

namespace varnel {

using labelled_point = labelled<vector3>;

inline bool all_finite(const multivariate_sample& vectors)
{
    return std::all_of(vectors.begin(), vectors.end(), [](const vector3& v) {
        return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    });
}

inline double mv_nn_statistic(const multivariate_sample& x, const multivariate_sample& y)
{
    constexpr std::uint32_t k = 3;
    const auto pooled_size = static_cast<std::uint32_t>(x.size() + y.size());
    if (pooled_size < k + 1 || !all_finite(x) || !all_finite(y)) return std::numeric_limits<double>::quiet_NaN();

    std::vector<labelled_point> pool;
    pool.reserve(pooled_size);
    for (const vector3& v : x) pool.emplace_back(v, 0u);
    for (const vector3& v : y) pool.emplace_back(v, 1u);

    std::uint32_t count = 0;
    for (std::uint32_t r = 1; r <= k; ++r) {
        for (const vector3& v : x) {
            std::sort(pool.begin(), pool.end(), closer_to<vector3>(v));
            if (pool[r].second == 0) ++count;
        }
        for (const vector3& v : y) {
            std::sort(pool.begin(), pool.end(), closer_to<vector3>(v));
            if (pool[r].second == 1) ++count;
        }
    }
    return static_cast<double>(count) / static_cast<double>(pooled_size * k);
}

struct mv_nn_statistic_functor {
    double operator()(const multivariate_sample& x, const multivariate_sample& y) const
    {
        return mv_nn_statistic(x, y);
    }

    prepared_nearest_neighbour<vector3, mv_nn_statistic_functor> prepare(const multivariate_sample& x,
                                                                         const multivariate_sample& y) const
    {
        return prepared_nearest_neighbour<vector3, mv_nn_statistic_functor>(x, y, 3, *this);
    }
};

static_assert(offers_prepared_form<mv_nn_statistic_functor, multivariate_sample>);

} // namespace varnel
