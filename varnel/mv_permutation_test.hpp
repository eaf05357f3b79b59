#pragma once
// mv_permutation_test: the p-value of a statistic of two multivariate samples by re-splitting.
//
// The pooled vectors are shuffled 1000 times (each shuffle starting from the order the previous
// one left); every shuffle's first n vectors form the first re-split sample and the rest the
// second, so re-splits keep the observed sizes. The p-value is the fraction of re-splits whose
// statistic is at least the observed one, ties included. A re-split statistic that is not a
// number never counts; an observed one that is not a number gives a NaN p-value (no evidence
// either way), which is no rejection at any level.
//
// shuffle_sample applies exactly N transpositions: each position i in turn is swapped with a
// drawn position j != i (j = draw mod N, redrawn while j == i). This is neither Fisher-Yates nor
// the standard shuffle: for an even N it always gives an even permutation, for N = 3 always a
// single exchange, and for N = 2 it always restores the order. Its draws decide every p-value.

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "varnel/generator.hpp"
#include "varnel/sample.hpp"

namespace varnel {

// A sample of fewer than two vectors has no position to exchange with and is left as it is.
template <class T>
void shuffle_sample(std::vector<T>& s)
{
    const auto size = static_cast<unsigned int>(s.size());
    if (size < 2) return;
    for (unsigned int i = 0; i < size; ++i) {
        unsigned int j = static_cast<unsigned int>(random_draw()) % size;
        while (j == i) j = static_cast<unsigned int>(random_draw()) % size;
        std::swap(s[i], s[j]);
    }
}

inline constexpr unsigned int mv_resplits = 1000;

template <class Statistic>
double mv_permutation_test(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y)
{
    const double observed = stat(x, y);
    multivariate_sample pool;
    append_sample(pool, x);
    append_sample(pool, y);
    multivariate_sample x_resplit(x.size());
    multivariate_sample y_resplit(y.size());

    unsigned int count = 0;
    for (unsigned int r = 0; r < mv_resplits; ++r) {
        shuffle_sample(pool);
        for (std::size_t k = 0; k < x.size(); ++k) x_resplit[k] = pool[k];
        for (std::size_t k = 0; k < y.size(); ++k) y_resplit[k] = pool[x.size() + k];
        if (stat(x_resplit, y_resplit) >= observed) ++count;
    }
    if (std::isnan(observed)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(count) / 1000.0;
}

} // namespace varnel
