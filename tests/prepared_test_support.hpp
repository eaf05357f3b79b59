#pragma once
// What the differential tests of the newer prepared statistics share: the labellings every pool
// is checked with, bit-for-bit comparison of doubles, and the check of a prepared form against
// its literal statistic on the samples each labelling names. Works for univariate samples and
// for point samples of any dimension.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "varnel/labelling.hpp"
#include "varnel/point_sample.hpp"
#include "varnel/sample.hpp"

#include "tests/prepared/test_support.hpp"

namespace prepared_test {

using varnel_test::inf;
using varnel_test::not_a_number;
using varnel_test::same_double;

// A labelling that owns its index lists, with a name for failure messages.
using index_lists = varnel_test::split_indices;

inline index_lists in_order(std::string kind, std::size_t begin, std::size_t middle, std::size_t end)
{
    index_lists lists{std::move(kind), {}, {}};
    for (std::size_t i = begin; i < middle; ++i) lists.first.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = middle; i < end; ++i) lists.second.push_back(static_cast<std::uint32_t>(i));
    return lists;
}

// Every pooled index to a side by a fair coin, each side in pool order.
inline index_lists relabelling(std::size_t pooled, std::mt19937_64& rng)
{
    index_lists lists{"relabelling", {}, {}};
    for (std::size_t i = 0; i < pooled; ++i)
        (rng() & 1u ? lists.second : lists.first).push_back(static_cast<std::uint32_t>(i));
    return lists;
}

// The first `first_size` indices of a shuffled pool, then the rest, in shuffled order.
inline index_lists resplit(std::size_t pooled, std::size_t first_size, std::mt19937_64& rng)
{
    std::vector<std::uint32_t> order(pooled);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    const auto middle = order.begin() + static_cast<std::ptrdiff_t>(first_size);
    return index_lists{"re-split", std::vector<std::uint32_t>(order.begin(), middle),
                       std::vector<std::uint32_t>(middle, order.end())};
}

// The observed labelling and its mirror, everything on one side, random relabellings, re-splits
// keeping the sizes of x and y and re-splits of other sizes.
inline std::vector<index_lists> labellings_of(std::size_t n, std::size_t m, std::mt19937_64& rng, int random_count)
{
    const std::size_t pooled = n + m;
    std::vector<index_lists> all;
    all.push_back(in_order("observed", 0, n, pooled));
    index_lists mirror{"mirror", {}, {}};
    for (std::size_t j = n; j < pooled; ++j) mirror.first.push_back(static_cast<std::uint32_t>(j));
    for (std::size_t i = 0; i < n; ++i) mirror.second.push_back(static_cast<std::uint32_t>(i));
    all.push_back(mirror);
    all.push_back(in_order("all first", 0, pooled, pooled));
    all.push_back(in_order("all second", 0, 0, pooled));
    for (int r = 0; r < random_count; ++r) {
        all.push_back(relabelling(pooled, rng));
        all.push_back(resplit(pooled, n, rng));
        all.push_back(resplit(pooled, pooled == 0 ? 0 : rng() % (pooled + 1), rng));
    }
    return all;
}

inline void append_points(varnel::univariate_sample& pool, const varnel::univariate_sample& sample)
{
    pool.insert(pool.end(), sample.begin(), sample.end());
}

inline void append_points(varnel::point_sample& pool, const varnel::point_sample& sample)
{
    for (std::size_t i = 0; i < sample.size(); ++i) pool.push_back(sample[i]);
}

inline varnel::univariate_sample empty_like(const varnel::univariate_sample&) { return {}; }
inline varnel::point_sample empty_like(const varnel::point_sample& sample)
{
    return varnel::point_sample(sample.dimension());
}

inline void append_index(varnel::univariate_sample& to, const varnel::univariate_sample& pool, std::uint32_t index)
{
    to.push_back(pool[index]);
}

inline void append_index(varnel::point_sample& to, const varnel::point_sample& pool, std::uint32_t index)
{
    to.push_back(pool[index]);
}

template <class Sample>
std::pair<Sample, Sample> materialise(const Sample& pool, const varnel::labelling& split)
{
    std::pair<Sample, Sample> samples{empty_like(pool), empty_like(pool)};
    for (std::uint32_t index : split.first) append_index(samples.first, pool, index);
    for (std::uint32_t index : split.second) append_index(samples.second, pool, index);
    return samples;
}

// Observed values around a literal result, so that extreme() is asked on both sides of it.
inline std::vector<double> observed_values_near(double literal)
{
    return {literal,
            std::nextafter(literal, -inf),
            std::nextafter(literal, inf),
            literal - 1.0 / 60.0,
            literal + 1.0 / 60.0,
            0.0,
            1.0,
            -inf,
            inf,
            not_a_number};
}

// Compares `prepared`, the prepared form for the pool x then y, on every labelling with `literal`
// on the samples the labelling names. Stops at the first disagreement.
template <class Sample, class Prepared, class Literal>
void expect_matches_literal(const Prepared& prepared, const Sample& x, const Sample& y, const Literal& literal,
                            const std::vector<index_lists>& labellings)
{
    Sample pool = empty_like(x);
    append_points(pool, x);
    append_points(pool, y);
    for (std::size_t l = 0; l < labellings.size(); ++l) {
        const varnel::labelling split = labellings[l].view();
        SCOPED_TRACE("labelling " + std::to_string(l) + " (" + labellings[l].kind + ", " +
                     std::to_string(split.first.size()) + " + " + std::to_string(split.second.size()) + ")");
        const auto samples = materialise(pool, split);
        const double expected = literal(samples.first, samples.second);
        const ::testing::AssertionResult value_agrees = same_double(expected, prepared.value(split));
        EXPECT_TRUE(value_agrees);
        if (!value_agrees) return;
        for (double observed : observed_values_near(expected)) {
            for (bool upper_tail : {true, false}) {
                const bool agrees = prepared.extreme(observed, upper_tail, split) ==
                                    varnel::counts_as_extreme(observed, expected, upper_tail);
                EXPECT_TRUE(agrees) << "observed " << observed << ", upper tail " << upper_tail;
                if (!agrees) return;
            }
        }
    }
}

// Labellings that name part of the pool, or an index twice, for pools of at least 11 points.
inline std::vector<index_lists> irregular_labellings()
{
    return {
        {"part", {0, 2, 4}, {9, 10}},
        {"a point twice on one side", {1, 1, 3}, {8, 9, 10}},
        {"a point on both sides", {0, 8, 5}, {8, 2}},
        {"only the first side", {3, 4}, {}},
        {"only the second side", {}, {6}},
        {"nothing", {}, {}},
    };
}

} // namespace prepared_test
