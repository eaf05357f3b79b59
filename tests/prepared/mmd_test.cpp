// The MMD's prepared form decides comparisons from its kernel table's row sums and matrix
// products (prepared/mmd.hpp): every decision must be the literal statistic's, on the samples a
// labelling names, for observed values far from the relabelled statistics (settled by the bound),
// at them and a few ulps around them (where only the literal sum can decide), in both tails, in
// batches of every size, with labellings that do not partition the pool mixed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "varnel/labelling.hpp"
#include "varnel/mmd_statistic.hpp"
#include "varnel/point_sample.hpp"

#include "tests/prepared/pools.hpp"
#include "tests/prepared/test_support.hpp"

namespace {

using namespace varnel_test;
using varnel::labelling;
using varnel::point_sample;
using varnel::split_outcome;

double nudged(double value, int ulps)
{
    for (; ulps > 0; --ulps) value = std::nextafter(value, inf);
    for (; ulps < 0; ++ulps) value = std::nextafter(value, -inf);
    return value;
}

split_outcome literal_outcome(double observed, double literal, bool upper_tail)
{
    return varnel::counts_as_extreme(observed, literal, upper_tail) ? split_outcome::extreme
                                                                    : split_outcome::not_extreme;
}

struct mmd_case {
    std::string name;
    point_sample x;
    point_sample y;
};

// Two clusters 38 apart, each of unit spread, mixed across the samples: the median distance is
// within a cluster, so the kernel values across the clusters are subnormal or 0.
point_sample clustered(std::size_t count, double offset, std::mt19937_64& rng)
{
    point_sample points = normal_points(3, count, 0.0, rng);
    for (std::size_t i = 0; i < count; i += 3) points[i][0] += offset;
    return points;
}

std::vector<mmd_case> small_cases()
{
    std::mt19937_64 rng(808);
    return {
        {"3-D normal 20 + 16, shifted", normal_points(3, 20, 0.0, rng), normal_points(3, 16, 0.4, rng)},
        {"1-D normal 9 + 14", normal_points(1, 9, 0.0, rng), normal_points(1, 14, 0.0, rng)},
        {"2-D integers 0 to 2, 15 + 12: coincident points", integer_points(2, 15, 2, rng),
         integer_points(2, 12, 2, rng)},
        {"3-D clusters 38 apart, 18 + 18: kernel values underflow", clustered(18, 38.0, rng), clustered(18, 38.0, rng)},
        {"5-D normal 1 + 11: one point alone", normal_points(5, 1, 0.0, rng), normal_points(5, 11, 1.0, rng)},
    };
}

// extreme_batch and extreme against the literal comparison for every labelling of `splits`, with
// the product serving pools from product_pool_min points.
void expect_decisions_of_literal(const mmd_case& c, const std::vector<split_indices>& splits,
                                 std::size_t product_pool_min, std::size_t anchors)
{
    SCOPED_TRACE(c.name);
    const varnel::prepared_mmd_statistic prepared(c.x, c.y, product_pool_min);
    const point_sample pool = pooled(c.x, c.y);
    std::vector<labelling> views;
    std::vector<double> literals;
    for (const split_indices& split : splits) {
        views.push_back(split.view());
        const auto [first, second] = materialise(pool, views.back());
        literals.push_back(varnel::mmd_statistic(first, second));
        ASSERT_TRUE(same_double(literals.back(), prepared.value(views.back()))) << split.kind;
    }
    std::vector<double> observed{-inf, inf, not_a_number, 0.0, -0.0, 1.0};
    for (std::size_t k = 0; k < literals.size(); k += 1 + literals.size() / anchors) {
        for (const int ulps : {0, 1, -1, 3, -3}) observed.push_back(nudged(literals[k], ulps));
        observed.push_back(literals[k] * (1.0 + 1e-9));
    }
    std::vector<split_outcome> outcomes(views.size());
    for (const double o : observed) {
        for (const bool upper_tail : {true, false}) {
            for (std::size_t k = 0; k < views.size(); ++k)
                ASSERT_EQ(prepared.extreme(o, upper_tail, views[k]),
                          varnel::counts_as_extreme(o, literals[k], upper_tail))
                    << splits[k].kind << ": observed " << o << ", literal " << literals[k];
            for (const std::size_t batch : {std::size_t{1}, std::size_t{5}, std::size_t{64}, views.size()}) {
                for (std::size_t begin = 0; begin < views.size(); begin += batch)
                    prepared.extreme_batch(o, upper_tail, views.data() + begin, std::min(batch, views.size() - begin),
                                           outcomes.data() + begin);
                for (std::size_t k = 0; k < views.size(); ++k)
                    ASSERT_EQ(outcomes[k], literal_outcome(o, literals[k], upper_tail))
                        << splits[k].kind << ": observed " << o << ", literal " << literals[k]
                        << (upper_tail ? ", upper" : ", lower") << " tail, batches of " << batch;
            }
        }
    }
}

// Small pools with the product serving every pool of two points or more, and with the filter by
// row sums alone (the default, for pools below the product's smallest); the labellings of
// labellings_of and, in the pools of 11 points or more, those naming part of the pool or a point
// twice, which must go to the literal statistic (the bandwidth changes) inside a batch too.
TEST(PreparedMmdStatistic, DecidesAsTheLiteralStatistic)
{
    std::uint64_t seed = 5001;
    for (const mmd_case& c : small_cases()) {
        std::vector<split_indices> splits = labellings_of(c.x.size(), c.y.size(), seed++, labelling_counts::each(20));
        if (c.x.size() + c.y.size() >= 11)
            for (split_indices& irregular : irregular_labellings()) splits.push_back(irregular);
        for (const std::size_t product_pool_min : {std::size_t{2}, varnel::default_product_pool_min})
            expect_decisions_of_literal(c, splits, product_pool_min, 12);
    }
}

// Pools above the product's smallest, with the default batches: the single-precision pass settles
// every comparison with an observed value beyond all the statistics, and none within a relative
// 1e-9 of one (its bound is at least 2 g_256 Rw W~ with g_256 > 1.5e-5, Rw W~ of the order of the
// mean kernel value, against statistics of the order of 1/N here); those go to the double product
// or the literal sum, and must still decide as the literal does.
TEST(PreparedMmdStatistic, BatchesOfLargePoolsDecideAsTheLiteralStatistic)
{
    std::mt19937_64 rng(6001);
    const mmd_case cases[] = {
        {"3-D normal 300 + 260, shifted", normal_points(3, 300, 0.0, rng), normal_points(3, 260, 0.2, rng)},
        {"2-D integers 0 to 3, 200 + 330: ties", integer_points(2, 200, 3, rng), integer_points(2, 330, 3, rng)},
    };
    for (const mmd_case& c : cases) {
        const std::size_t size = c.x.size() + c.y.size();
        std::vector<split_indices> splits{in_order("observed", 0, c.x.size(), size)};
        for (int r = 0; r < 60; ++r)
            splits.push_back(r % 2 == 0 ? coin_labelling(size, rng) : resplit(size, c.x.size(), rng));
        expect_decisions_of_literal(c, splits, varnel::default_product_pool_min, 4);

        std::vector<labelling> views;
        std::vector<double> literals;
        const point_sample pool = pooled(c.x, c.y);
        for (const split_indices& split : splits) {
            views.push_back(split.view());
            const auto [first, second] = materialise(pool, views.back());
            literals.push_back(varnel::mmd_statistic(first, second));
        }
        const auto [lowest, highest] = std::minmax_element(literals.begin(), literals.end());
        const varnel::prepared_mmd_statistic far(c.x, c.y);
        ASSERT_TRUE(far.multiplies());
        ASSERT_TRUE(far.single_pass());
        std::vector<split_outcome> outcomes(views.size());
        for (const double o : {*lowest / 2.0, *highest * 2.0})
            for (const bool upper_tail : {true, false}) {
                far.extreme_batch(o, upper_tail, views.data(), views.size(), outcomes.data());
                for (std::size_t k = 0; k < views.size(); ++k)
                    ASSERT_EQ(outcomes[k], literal_outcome(o, literals[k], upper_tail));
            }
        EXPECT_EQ(far.single_tally().tried, 4 * views.size());
        EXPECT_EQ(far.single_tally().settled, far.single_tally().tried);

        const varnel::prepared_mmd_statistic near(c.x, c.y);
        for (std::size_t k = 0; k < views.size(); k += 7) {
            const std::vector<labelling> copies(9, views[k]);
            for (const double o : {literals[k] * (1.0 + 1e-9), literals[k] * (1.0 - 1e-9), literals[k]})
                for (const bool upper_tail : {true, false}) {
                    std::vector<split_outcome> copy_outcomes(copies.size());
                    near.extreme_batch(o, upper_tail, copies.data(), copies.size(), copy_outcomes.data());
                    for (const split_outcome outcome : copy_outcomes)
                        ASSERT_EQ(outcome, literal_outcome(o, literals[k], upper_tail));
                }
        }
        EXPECT_GT(near.single_tally().tried, 0u);
        EXPECT_EQ(near.single_tally().settled, 0u);
    }
}

} // namespace
