#pragma once
// The nearest-neighbour statistic of two univariate samples: for every pooled value and every
// r = 1 ... k, whether its r-th nearest neighbour in the pool carries its own sample label; the
// result is the fraction of these k (n + m) looks that do. Values near 1 speak against a common
// distribution (used with the upper tail).
//
// The pool is sorted whole, nearest first, for every value and every r, each sort starting from
// the order the previous one left; position 0 (distance 0) is never examined. Equal distances
// are left in whatever order the standard sort gives them.
//
// Undefined cases return NaN without reading out of range: k = 0 or an empty pool (0/0), a k of
// n + m or more, and a pool holding a value that is not finite (its distances are undefined and
// would break the sort's ordering).
//
// nn_statistic_functor (k = 3) also offers the prepared form of labelling.hpp, which counts from
// a table of every pooled value's nearest neighbours built once per test (neighbour_table.hpp).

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

inline bool all_finite(const univariate_sample& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

inline double nn_statistic(const univariate_sample& x, const univariate_sample& y, unsigned int k)
{
    const auto n = static_cast<std::uint32_t>(x.size());
    const auto m = static_cast<std::uint32_t>(y.size());
    constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
    if ((n + m > 0 && k >= n + m) || !all_finite(x) || !all_finite(y)) return not_a_number;

    std::vector<labelled<double>> pool;
    pool.reserve(n + m);
    for (double value : x) pool.emplace_back(value, 0u);
    for (double value : y) pool.emplace_back(value, 1u);

    std::uint32_t matches = 0;
    for (unsigned int r = 1; r <= k; ++r) {
        for (double value : x) {
            std::sort(pool.begin(), pool.end(), closer_to<double>(value));
            if (pool[r].second == 0) ++matches;
        }
        for (double value : y) {
            std::sort(pool.begin(), pool.end(), closer_to<double>(value));
            if (pool[r].second == 1) ++matches;
        }
    }
    return static_cast<double>(matches) / static_cast<double>(k * (n + m));
}

struct nn_statistic_functor {
    double operator()(const univariate_sample& x, const univariate_sample& y) const { return nn_statistic(x, y, 3); }

    prepared_nearest_neighbour<double, nn_statistic_functor> prepare(const univariate_sample& x,
                                                                     const univariate_sample& y) const
    {
        return prepared_nearest_neighbour<double, nn_statistic_functor>(x, y, 3, *this);
    }
};

static_assert(offers_prepared_form<nn_statistic_functor, univariate_sample>);

} // namespace varnel
