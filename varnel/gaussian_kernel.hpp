#pragma once
// The Gaussian kernel of the MMD statistic, k(a, b) = exp(-|a - b|^2 / (2 sigma^2)), with its
// bandwidth sigma fixed from the pool by the median heuristic: the median of the N (N - 1) / 2
// Euclidean distances between pooled points (for an even number of distances, the mean of the
// two middle ones, as numpy.median takes it). The median is of the set of distances, so every
// labelling of the pool that names each point once gives the same bandwidth, bit for bit.
//
// mmd_from_kernel fixes the order of the sums that both forms of the statistic follow.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "varnel/point_sample.hpp"

namespace varnel {

inline double squared_euclidean_distance(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = a[k] - b[k];
        sum += d * d;
    }
    return sum;
}

// 2 sigma^2 for the pool x then y; 0 when the pool holds fewer than two points. Precondition:
// x and y have one dimension.
inline double twice_squared_median_distance(const point_sample& x, const point_sample& y)
{
    std::vector<double> distances;
    const std::size_t n = x.size();
    const std::size_t pooled = n + y.size();
    distances.reserve(pooled * (pooled - (pooled > 0 ? 1 : 0)) / 2);
    const auto point = [&](std::size_t a) { return a < n ? x[a] : y[a - n]; };
    for (std::size_t a = 0; a < pooled; ++a)
        for (std::size_t b = a + 1; b < pooled; ++b)
            distances.push_back(std::sqrt(squared_euclidean_distance(point(a), point(b))));
    if (distances.empty()) return 0.0;
    const std::size_t middle = distances.size() / 2;
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(middle), distances.end());
    double median = distances[middle];
    if (distances.size() % 2 == 0) {
        const double below =
            *std::max_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(middle));
        median = (below + median) / 2.0;
    }
    return 2.0 * median * median;
}

// Whether the bandwidth gives a kernel: 2 sigma^2 positive and finite, neither zero (more than
// half the distances are 0, or sigma^2 underflows) nor infinite.
inline bool usable_bandwidth(double twice_squared) { return std::isfinite(twice_squared) && twice_squared > 0.0; }

inline double gaussian_kernel(std::span<const double> a, std::span<const double> b, double twice_squared)
{
    return std::exp(-squared_euclidean_distance(a, b) / twice_squared);
}

// The biased squared MMD of n + m points whose kernel values kernel(a, b) are indexed by position
// (x's i at i, y's j at n + j), for a < b:
//   (n + 2 S_xx) / n^2 + (m + 2 S_yy) / m^2 - 2 S_xy / (n m),
// S_xx the sum over pairs i < i' of x (k(x, x) = 1 on the diagonal), each sum in row order.
template <class Kernel>
double mmd_from_kernel(std::size_t n, std::size_t m, const Kernel& kernel)
{
    double within_first = 0.0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) within_first += kernel(a, b);
    double within_second = 0.0;
    for (std::size_t a = n; a < n + m; ++a)
        for (std::size_t b = a + 1; b < n + m; ++b) within_second += kernel(a, b);
    double across = 0.0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = n; b < n + m; ++b) across += kernel(a, b);
    const auto nd = static_cast<double>(n);
    const auto md = static_cast<double>(m);
    return (nd + 2.0 * within_first) / (nd * nd) + (md + 2.0 * within_second) / (md * md) - 2.0 * across / (nd * md);
}

} // namespace varnel
