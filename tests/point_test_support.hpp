#pragma once
// Pools of point samples and labellings for the tests of the statistics of every dimension: the
// prepared forms against the literal statistics, and the literal statistics against the
// fixed-dimension ones. Pools and labellings come from std::mt19937_64 with fixed seeds,
// independent of the library's generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "varnel/labelling.hpp"
#include "varnel/point_sample.hpp"
#include "varnel/sample.hpp"

#include "tests/prepared/test_support.hpp"

namespace point_tests {

using varnel::labelling;
using varnel::point_sample;

using varnel_test::inf;
using varnel_test::not_a_number;
using varnel_test::same_double;

// --- Labellings ------------------------------------------------------------------------------

// A labelling that owns its index lists, with a name for failure messages.
using index_lists = varnel_test::split_indices;

inline index_lists in_order(std::string kind, std::size_t middle, std::size_t end)
{
    index_lists lists{std::move(kind), {}, {}};
    for (std::size_t i = 0; i < middle; ++i) lists.first.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = middle; i < end; ++i) lists.second.push_back(static_cast<std::uint32_t>(i));
    return lists;
}

// The observed labelling and its mirror, everything on one side, random relabellings (a fair coin
// per index, each side in pool order), re-splits of a shuffled pool keeping the sizes and
// re-splits of other sizes.
inline std::vector<index_lists> labellings_of(std::size_t n, std::size_t m, std::mt19937_64& rng, int random_count)
{
    const std::size_t pooled = n + m;
    std::vector<index_lists> all;
    all.push_back(in_order("observed", n, pooled));
    index_lists mirror{"mirror", {}, {}};
    for (std::size_t j = n; j < pooled; ++j) mirror.first.push_back(static_cast<std::uint32_t>(j));
    for (std::size_t i = 0; i < n; ++i) mirror.second.push_back(static_cast<std::uint32_t>(i));
    all.push_back(mirror);
    all.push_back(in_order("all first", pooled, pooled));
    all.push_back(in_order("all second", 0, pooled));
    for (int r = 0; r < random_count; ++r) {
        index_lists coin{"relabelling", {}, {}};
        for (std::size_t i = 0; i < pooled; ++i)
            (rng() & 1u ? coin.second : coin.first).push_back(static_cast<std::uint32_t>(i));
        all.push_back(coin);
        for (const std::size_t first_size : {n, pooled == 0 ? std::size_t{0} : rng() % (pooled + 1)}) {
            std::vector<std::uint32_t> order(pooled);
            std::iota(order.begin(), order.end(), std::uint32_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            const auto middle = order.begin() + static_cast<std::ptrdiff_t>(first_size);
            all.push_back(index_lists{"re-split", std::vector<std::uint32_t>(order.begin(), middle),
                                      std::vector<std::uint32_t>(middle, order.end())});
        }
    }
    return all;
}

inline point_sample pooled(const point_sample& x, const point_sample& y)
{
    point_sample pool(x.dimension());
    for (std::size_t i = 0; i < x.size(); ++i) pool.push_back(x[i]);
    for (std::size_t j = 0; j < y.size(); ++j) pool.push_back(y[j]);
    return pool;
}

inline std::pair<point_sample, point_sample> materialise(const point_sample& pool, const labelling& split)
{
    std::pair<point_sample, point_sample> samples{point_sample(pool.dimension()), point_sample(pool.dimension())};
    for (std::uint32_t index : split.first) samples.first.push_back(pool[index]);
    for (std::uint32_t index : split.second) samples.second.push_back(pool[index]);
    return samples;
}

// --- Conversions to the fixed-dimension samples ----------------------------------------------

inline varnel::univariate_sample values_of(const point_sample& points)
{
    return varnel::univariate_sample(points.coordinates().begin(), points.coordinates().end());
}

inline varnel::multivariate_sample vectors_of(const point_sample& points)
{
    varnel::multivariate_sample vectors(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) vectors[i][k] = points[i][k];
    return vectors;
}

// --- Comparison with the literal statistic ---------------------------------------------------

// Observed values around a literal result, so that extreme() is asked on both sides of it.
inline std::vector<double> observed_values_near(double literal)
{
    return {literal,
            std::nextafter(literal, -inf),
            std::nextafter(literal, inf),
            literal - 1.0 / 64.0,
            literal + 0.125,
            0.0,
            1.0,
            -inf,
            inf,
            not_a_number};
}

// `prepared`, built for the pool x then y, on every labelling against `literal` on the samples
// the labelling names: value() bit for bit (or the same exception), extreme() as the literal
// comparison. Stops at the first disagreement.
template <class Prepared, class Literal>
void expect_matches_literal(const Prepared& prepared, const point_sample& x, const point_sample& y, Literal literal,
                            const std::vector<index_lists>& labellings)
{
    const point_sample pool = pooled(x, y);
    for (std::size_t l = 0; l < labellings.size(); ++l) {
        const labelling split = labellings[l].view();
        SCOPED_TRACE("labelling " + std::to_string(l) + " (" + labellings[l].kind + ", " +
                     std::to_string(split.first.size()) + " + " + std::to_string(split.second.size()) + ")");
        const auto [first, second] = materialise(pool, split);
        double expected = 0.0;
        try {
            expected = literal(first, second);
        } catch (const std::exception& literal_error) {
            try {
                static_cast<void>(prepared.value(split));
                ADD_FAILURE() << "the literal throws \"" << literal_error.what() << "\", the prepared form does not";
            } catch (const std::exception& prepared_error) {
                EXPECT_STREQ(literal_error.what(), prepared_error.what());
            }
            continue;
        }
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

// --- Pools -----------------------------------------------------------------------------------

struct point_pool {
    std::string name;
    point_sample x;
    point_sample y;
};

inline point_sample normal_points(std::size_t dimension, std::size_t count, double mean, std::mt19937_64& rng)
{
    std::normal_distribution<double> normal(mean, 1.0);
    point_sample points(dimension);
    std::vector<double> point(dimension);
    for (std::size_t i = 0; i < count; ++i) {
        for (double& c : point) c = normal(rng);
        points.push_back(point);
    }
    return points;
}

// Coordinates from {0, ..., largest}: points that repeat and many equal distances.
inline point_sample integer_points(std::size_t dimension, std::size_t count, int largest, std::mt19937_64& rng)
{
    std::uniform_int_distribution<int> uniform(0, largest);
    point_sample points(dimension);
    std::vector<double> point(dimension);
    for (std::size_t i = 0; i < count; ++i) {
        for (double& c : point) c = uniform(rng);
        points.push_back(point);
    }
    return points;
}

inline point_sample with_coordinate(point_sample points, std::size_t index, std::size_t coordinate, double value)
{
    points[index][coordinate] = value;
    return points;
}

// Pools of every kind the statistics meet or must survive, in one dimension: sizes equal and
// unequal, empty and tiny sides, repeated points and equal distances, coordinates that are NaN or
// infinite, and coordinates whose squares overflow or underflow.
inline std::vector<point_pool> point_pools(std::size_t dimension, std::mt19937_64& rng)
{
    std::vector<point_pool> pools;
    const std::pair<std::size_t, std::size_t> sizes[] = {{10, 10}, {7, 12}, {12, 7}, {1, 1}, {2, 3},  {3, 1},
                                                         {0, 5},   {5, 0},  {0, 0},  {1, 0}, {25, 30}};
    for (auto [n, m] : sizes)
        pools.push_back({"normal " + std::to_string(n) + " + " + std::to_string(m),
                         normal_points(dimension, n, 0.0, rng), normal_points(dimension, m, 0.5, rng)});
    for (int r = 0; r < 3; ++r)
        pools.push_back(
            {"integers 0 to 2", integer_points(dimension, 10, 2, rng), integer_points(dimension, 9, 2, rng)});
    pools.push_back(
        {"one point everywhere", integer_points(dimension, 6, 0, rng), integer_points(dimension, 6, 0, rng)});

    const point_sample x = normal_points(dimension, 8, 0.0, rng);
    const point_sample y = normal_points(dimension, 9, 1.0, rng);
    pools.push_back({"NaN in x", with_coordinate(x, 2, dimension - 1, not_a_number), y});
    pools.push_back({"+inf in y", x, with_coordinate(y, 0, 0, inf)});
    pools.push_back({"-inf in x, +inf in y", with_coordinate(x, 7, 0, -inf), with_coordinate(y, 3, 0, inf)});
    point_sample huge = x;
    for (double& c : std::span<double>(huge[0].data(), dimension)) c *= 1e200;
    pools.push_back({"squares overflow", huge, y});
    point_sample tiny = x;
    for (std::size_t i = 0; i < tiny.size(); ++i)
        for (double& c : tiny[i]) c *= 1e-170;
    pools.push_back({"squares underflow", tiny, with_coordinate(tiny, 0, 0, 0.0)});
    return pools;
}

} // namespace point_tests
