#pragma once
// permutation_test: the p-value of a two-sample statistic by random relabelling.
//
// The statistic is evaluated on the observed samples, then on `relabellings` relabellings in
// which every pooled value goes to either side by its own draw (u < 0.5: first side), values
// keeping their relative order, first those of x, then those of y. The p-value is the plain
// fraction of relabellings at least as extreme as the observed value, ties included. Each call
// consumes exactly (n + m) * relabellings draws, whatever the statistic returns.
//
// A relabelled statistic that is not a number never counts. An observed statistic that is not
// a number gives a p-value that is not a number (no evidence either way), which is no rejection
// at any level.

#include <cmath>
#include <cstddef>
#include <limits>

#include "varnel/random.hpp"
#include "varnel/sample.hpp"

namespace varnel {

// Whether a relabelled statistic is at least as extreme as the observed one.
inline bool counts_as_extreme(double observed, double relabelled, bool upper_tail)
{
    return upper_tail ? observed <= relabelled : observed >= relabelled;
}

template <class Statistic>
double permutation_test(const Statistic& stat, const univariate_sample& x, const univariate_sample& y,
                        bool upper_tail, unsigned int relabellings)
{
    const std::size_t pooled_size = x.size() + y.size();
    const double observed = stat(x, y);
    unsigned int count = 0;
    for (unsigned int r = 0; r < relabellings; ++r) {
        univariate_sample bs_samplesX;
        univariate_sample bs_samplesY;
        bs_samplesX.reserve(pooled_size);
        bs_samplesY.reserve(pooled_size);
        for (double value : x) (uniform_random() < 0.5 ? bs_samplesX : bs_samplesY).push_back(value);
        for (double value : y) (uniform_random() < 0.5 ? bs_samplesX : bs_samplesY).push_back(value);
        const double relabelled = stat(bs_samplesX, bs_samplesY);
        if (counts_as_extreme(observed, relabelled, upper_tail)) ++count;
    }
    if (std::isnan(observed)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(count) / static_cast<double>(relabellings);
}

} // namespace varnel
