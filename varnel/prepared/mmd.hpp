#pragma once
// The prepared form (labelling.hpp) of mmd_statistic (mmd_statistic.hpp). Built once per test:
// the bandwidth from the pool and the table of the kernel values of every pair of pooled points
// (N^2 doubles). A labelling that names every pooled index exactly once is evaluated by the
// literal statistic's own sums (gaussian_kernel.hpp) over the table, a pass over its
// N (N - 1) / 2 pairs without a distance or an exponential: the same kernel values (the
// bandwidth is a function of the set of points, and |a - b|^2 = |b - a|^2 exactly) in the same
// order, so the same double. Labellings that name part of the pool or an index twice change the
// bandwidth: the literal statistic serves them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "varnel/gaussian_kernel.hpp"
#include "varnel/labelling.hpp"
#include "varnel/point_sample.hpp"
#include "varnel/prepared/sides.hpp"

namespace varnel {

// The literal statistic (mmd_statistic.hpp), for labellings the table cannot serve.
inline double mmd_statistic(const point_sample& x, const point_sample& y);

class prepared_mmd_statistic {
public:
    prepared_mmd_statistic(const point_sample& x, const point_sample& y)
            : pool_(x.dimension()), first_(x.dimension()), second_(x.dimension())
    {
        if (x.dimension() != y.dimension())
            throw std::invalid_argument("mmd_statistic: the two samples differ in dimension");
        pool_.reserve(x.size() + y.size());
        for (std::size_t i = 0; i < x.size(); ++i) pool_.push_back(x[i]);
        for (std::size_t j = 0; j < y.size(); ++j) pool_.push_back(y[j]);
        const std::size_t size = pool_.size();
        side_.resize(size);
        const auto coordinates = pool_.coordinates();
        for (double c : coordinates)
            if (!std::isfinite(c)) return;
        const double twice_squared = twice_squared_median_distance(x, y);
        if (!usable_bandwidth(twice_squared)) return;
        kernel_.resize(size * size, 1.0);
        for (std::size_t p = 0; p < size; ++p)
            for (std::size_t q = p + 1; q < size; ++q)
                kernel_[p * size + q] = kernel_[q * size + p] = gaussian_kernel(pool_[p], pool_[q], twice_squared);
        defined_ = true;
    }

    double value(const labelling& split) const
    {
        if (split.first.empty() || split.second.empty()) return std::numeric_limits<double>::quiet_NaN();
        if (!mark_sides(split, side_)) return literal(split);
        if (!defined_) return std::numeric_limits<double>::quiet_NaN();
        const std::size_t n = split.first.size();
        const std::size_t size = side_.size();
        const double* table = kernel_.data();
        const auto index = [&](std::size_t a) { return a < n ? split.first[a] : split.second[a - n]; };
        return mmd_from_kernel(n, split.second.size(),
                               [&](std::size_t a, std::size_t b) { return table[index(a) * size + index(b)]; });
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        return counts_as_extreme(observed, value(split), upper_tail);
    }

private:
    double literal(const labelling& split) const
    {
        first_.clear();
        second_.clear();
        for (std::uint32_t index : split.first) first_.push_back(pool_[index]);
        for (std::uint32_t index : split.second) second_.push_back(pool_[index]);
        return mmd_statistic(first_, second_);
    }

    point_sample pool_;
    bool defined_ = false;       // every coordinate finite and the bandwidth usable
    std::vector<double> kernel_; // k(p, q) at p * N + q
    mutable std::vector<std::uint8_t> side_;
    mutable point_sample first_;
    mutable point_sample second_;
};

} // namespace varnel
