#pragma once
// mv_permutation_test: the p-value of a statistic of two multivariate samples by re-splitting.
//
// The pooled vectors are shuffled `resplits` times, 1000 unless the caller says otherwise, each
// shuffle starting from the order the previous one left; every shuffle's first n vectors form
// the first re-split sample and the rest the second, so re-splits keep the observed sizes. The
// p-value is the fraction of re-splits whose statistic is at least the observed one, ties
// included. A re-split statistic that is not a number never counts; an observed one that is not
// a number gives a NaN p-value (no evidence either way), which is no rejection at any level.
//
// shuffle_sample applies exactly N transpositions: each position i in turn is swapped with a
// drawn position j != i (j = draw mod N, redrawn while j == i). This is neither Fisher-Yates nor
// the standard shuffle: for an even N it always gives an even permutation, for N = 3 always a
// single exchange, and for N = 2 it always restores the order. Its draws decide every p-value.
//
// When the statistic offers a prepared form (labelling.hpp) the driver shuffles pooled indices
// instead of vectors, with the same draws and exchanges, and hands the re-splits to it as index
// lists; the p-value is the same. mv_permutation_test_rejects decides p < level exactly, stopping
// as soon as the count of extreme re-splits settles the answer and stepping the generator
// through the draws of the shuffles it leaves out.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"

namespace varnel {

// A sample of fewer than two elements has no position to exchange with and is left as it is.
template <class T>
void shuffle_sample(std::vector<T>& s, linear_congruential_generator& generator)
{
    const auto size = static_cast<unsigned int>(s.size());
    if (size < 2) return;
    for (unsigned int i = 0; i < size; ++i) {
        unsigned int j = static_cast<unsigned int>(generator.draw()) % size;
        while (j == i) j = static_cast<unsigned int>(generator.draw()) % size;
        std::swap(s[i], s[j]);
    }
}

// Shuffles with the calling thread's generator.
template <class T>
void shuffle_sample(std::vector<T>& s)
{
    shuffle_sample(s, generator_state());
}

// Advances the generator over the draws of `shuffles` calls of shuffle_sample on `size` elements
// without moving anything: a draw is repeated while it names the position being exchanged.
inline void skip_shuffles(linear_congruential_generator& generator, std::uint64_t shuffles, unsigned int size)
{
    if (size < 2) return;
    for (std::uint64_t s = 0; s < shuffles; ++s)
        for (unsigned int i = 0; i < size; ++i)
            while (static_cast<unsigned int>(generator.draw()) % size == i) {
            }
}

inline constexpr unsigned int mv_resplits = 1000;

namespace detail {

// Shuffles the pooled indices once per re-split, calling extreme(split) with the first n indices
// and the rest, until `stop_at` re-splits have counted; the shuffles left out are stepped over.
template <class Extreme>
std::uint64_t count_extreme_resplits(std::size_t n, std::size_t m, unsigned int resplits, std::uint64_t stop_at,
                                     generator_after after, Extreme extreme)
{
    std::vector<std::uint32_t> pool(n + m);
    std::iota(pool.begin(), pool.end(), 0u);
    const std::span<const std::uint32_t> indices(pool);
    linear_congruential_generator& generator = generator_state();
    std::uint64_t count = 0;
    for (unsigned int r = 0; r < resplits; ++r) {
        if (count >= stop_at) {
            if (after == generator_after::full_test)
                skip_shuffles(generator, resplits - r, static_cast<unsigned int>(n + m));
            break;
        }
        shuffle_sample(pool, generator);
        if (extreme(labelling{indices.first(n), indices.subspan(n)})) ++count;
    }
    return count;
}

} // namespace detail

// The observed statistic is the prepared value of the observed labelling where the statistic
// offers a prepared form (the same double as stat(x, y)).
template <class Statistic>
double mv_permutation_test(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y,
                           unsigned int resplits = mv_resplits)
{
    double observed = 0.0;
    unsigned int count = 0;
    if constexpr (offers_prepared_form<Statistic, multivariate_sample>) {
        const auto prepared = stat.prepare(x, y);
        observed = prepared.value(observed_labelling(x.size(), y.size()).split());
        count = static_cast<unsigned int>(detail::count_extreme_resplits(
            x.size(), y.size(), resplits, std::numeric_limits<std::uint64_t>::max(), generator_after::full_test,
            [&](const labelling& split) { return prepared.extreme(observed, true, split); }));
    } else {
        observed = stat(x, y);
        multivariate_sample pool;
        append_sample(pool, x);
        append_sample(pool, y);
        multivariate_sample x_resplit(x.size());
        multivariate_sample y_resplit(y.size());
        for (unsigned int r = 0; r < resplits; ++r) {
            shuffle_sample(pool);
            for (std::size_t k = 0; k < x.size(); ++k) x_resplit[k] = pool[k];
            for (std::size_t k = 0; k < y.size(); ++k) y_resplit[k] = pool[x.size() + k];
            if (stat(x_resplit, y_resplit) >= observed) ++count;
        }
    }
    if (std::isnan(observed)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(count) / static_cast<double>(resplits);
}

// Exactly mv_permutation_test(stat, x, y) < level; re-splits after the count has settled the
// answer are not evaluated. The generator ends where mv_permutation_test leaves it, unless
// `after` says it need not (stepping through the left-out shuffles is then saved). Statistics
// without a prepared form are evaluated on materialised samples.
template <class Statistic>
bool mv_permutation_test_rejects(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y,
                                 double level, unsigned int resplits = mv_resplits,
                                 generator_after after = generator_after::full_test)
{
    // extreme(observed, split): whether the re-split counts.
    const auto decide = [&](double observed, auto extreme) {
        if (std::isnan(observed)) {
            if (after == generator_after::full_test)
                skip_shuffles(generator_state(), resplits, static_cast<unsigned int>(x.size() + y.size()));
            return false;
        }
        const std::uint64_t count = detail::count_extreme_resplits(
            x.size(), y.size(), resplits, detail::settling_count(resplits, level), after,
            [&](const labelling& split) { return extreme(observed, split); });
        return static_cast<double>(count) / static_cast<double>(resplits) < level;
    };
    if constexpr (offers_prepared_form<Statistic, multivariate_sample>) {
        const auto prepared = stat.prepare(x, y);
        return decide(prepared.value(observed_labelling(x.size(), y.size()).split()),
                      [&](double observed, const labelling& split) { return prepared.extreme(observed, true, split); });
    } else {
        multivariate_sample first_side(x.size());
        multivariate_sample second_side(y.size());
        const auto vector_of = [&](std::uint32_t i) { return i < x.size() ? x[i] : y[i - x.size()]; };
        return decide(stat(x, y), [&](double observed, const labelling& split) {
            for (std::size_t k = 0; k < split.first.size(); ++k) first_side[k] = vector_of(split.first[k]);
            for (std::size_t k = 0; k < split.second.size(); ++k) second_side[k] = vector_of(split.second[k]);
            return stat(first_side, second_side) >= observed;
        });
    }
}

} // namespace varnel
