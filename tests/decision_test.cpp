#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "varnel/generator.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/permutation_test.hpp"

namespace {

using varnel::labelling;
using varnel::multivariate_sample;
using varnel::univariate_sample;
using varnel::vector3;

// The mean of the first side minus the mean of the second, with a prepared form that computes the
// same operations from index lists; NaN for an empty side.
struct mean_difference {
    static double mean(const univariate_sample& s)
    {
        double sum = 0.0;
        for (double v : s) sum += v;
        return sum / static_cast<double>(s.size());
    }
    double operator()(const univariate_sample& a, const univariate_sample& b) const { return mean(a) - mean(b); }

    struct prepared {
        univariate_sample pool;
        double mean_of(std::span<const std::uint32_t> side) const
        {
            double sum = 0.0;
            for (std::uint32_t i : side) sum += pool[i];
            return sum / static_cast<double>(side.size());
        }
        double value(const labelling& split) const { return mean_of(split.first) - mean_of(split.second); }
        bool extreme(double observed, bool upper_tail, const labelling& split) const
        {
            return varnel::counts_as_extreme(observed, value(split), upper_tail);
        }
    };
    prepared prepare(const univariate_sample& x, const univariate_sample& y) const
    {
        prepared p;
        varnel::append_sample(p.pool, x);
        varnel::append_sample(p.pool, y);
        return p;
    }
};

// The same statistic without a prepared form.
struct literal_mean_difference {
    double operator()(const univariate_sample& a, const univariate_sample& b) const { return mean_difference{}(a, b); }
};

static_assert(varnel::offers_prepared_form<mean_difference, univariate_sample>);
static_assert(!varnel::offers_prepared_form<literal_mean_difference, univariate_sample>);

univariate_sample normal_values(std::mt19937_64& engine, std::size_t count, double mean)
{
    std::normal_distribution<double> normal(mean, 1.0);
    univariate_sample values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(normal(engine));
    return values;
}

TEST(SettlingCount, IsTheFirstCountWhoseFractionIsNotBelowTheLevel)
{
    struct Case {
        unsigned int relabellings;
        double level;
        std::uint64_t expected;
        const char* source;
    };
    const Case cases[] = {
        {1000, 0.05, 50, "50 / 1000 is the double 0.05, not below it"},
        {1000, 0.0505, 51, "50 / 1000 < 0.0505 <= 51 / 1000"},
        {20, 0.05, 1, "1 / 20 = 0.05"},
        {1000, 0.0, 0, "no fraction is below 0"},
        {1000, 1.0, 1000, "999 / 1000 < 1"},
        {1000, 2.0, 1001, "every fraction is below 2: never settled early"},
        {0, 0.05, 0, "0 / 0 is not a number, never below the level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(varnel::detail::settling_count(c.relabellings, c.level), c.expected);
    }
}

TEST(PermutationTest, PreparedFormGivesTheLiteralPValue)
{
    std::mt19937_64 engine(42);
    for (int round = 0; round < 40; ++round) {
        const univariate_sample x = normal_values(engine, 1 + round % 7, 0.0);
        const univariate_sample y = normal_values(engine, 2 + round % 5, 0.4 * (round % 4));
        for (bool upper : {true, false}) {
            varnel::seed_random(static_cast<unsigned int>(round));
            const double literal = varnel::permutation_test(literal_mean_difference{}, x, y, upper, 300);
            const std::uint32_t literal_end = varnel::generator_state().state;
            varnel::seed_random(static_cast<unsigned int>(round));
            const double prepared = varnel::permutation_test(mean_difference{}, x, y, upper, 300);
            EXPECT_EQ(prepared, literal);
            EXPECT_EQ(varnel::generator_state().state, literal_end);
        }
    }
}

TEST(PermutationTestRejects, DecidesExactlyAsThePValueAndEndsTheGeneratorAlike)
{
    std::mt19937_64 engine(7);
    const double levels[] = {0.05, 0.01, 0.5, 0.0, 1.0, 1.5};
    for (int round = 0; round < 60; ++round) {
        // Shifts from none to large, so that both answers and early stops all occur.
        const univariate_sample x = normal_values(engine, 3 + round % 8, 0.0);
        const univariate_sample y = normal_values(engine, 2 + round % 9, 0.5 * (round % 6));
        for (double level : levels) {
            for (bool upper : {true, false}) {
                SCOPED_TRACE(testing::Message() << "round " << round << " level " << level << " upper " << upper);
                varnel::seed_random(static_cast<unsigned int>(1000 + round));
                const bool expected = varnel::permutation_test(literal_mean_difference{}, x, y, upper, 200) < level;
                const std::uint32_t expected_end = varnel::generator_state().state;

                varnel::seed_random(static_cast<unsigned int>(1000 + round));
                EXPECT_EQ(varnel::permutation_test_rejects(mean_difference{}, x, y, upper, 200, level), expected);
                EXPECT_EQ(varnel::generator_state().state, expected_end);

                varnel::seed_random(static_cast<unsigned int>(1000 + round));
                EXPECT_EQ(varnel::permutation_test_rejects(literal_mean_difference{}, x, y, upper, 200, level), expected);
                EXPECT_EQ(varnel::generator_state().state, expected_end);

                varnel::seed_random(static_cast<unsigned int>(1000 + round));
                EXPECT_EQ(varnel::permutation_test_rejects(mean_difference{}, x, y, upper, 200, level,
                                                           varnel::generator_after::unspecified),
                          expected);
            }
        }
    }
}

TEST(PermutationTestRejects, ObservedNotANumberIsNoRejectionAndConsumesTheDraws)
{
    varnel::seed_random(3);
    const double p = varnel::permutation_test(literal_mean_difference{}, {}, {1.0, 2.0}, true, 50);
    const std::uint32_t end = varnel::generator_state().state;
    EXPECT_TRUE(std::isnan(p));
    varnel::seed_random(3);
    EXPECT_FALSE(varnel::permutation_test_rejects(mean_difference{}, {}, {1.0, 2.0}, true, 50, 0.05));
    EXPECT_EQ(varnel::generator_state().state, end);
}

// --- the re-splitting driver -------------------------------------------------------------------

// The first component's mean of the first side minus that of the second, with a prepared form.
struct mv_mean_difference {
    static double mean(const multivariate_sample& s)
    {
        double sum = 0.0;
        for (const vector3& v : s) sum += v[0];
        return sum / static_cast<double>(s.size());
    }
    double operator()(const multivariate_sample& a, const multivariate_sample& b) const { return mean(a) - mean(b); }

    struct prepared {
        multivariate_sample pool;
        double mean_of(std::span<const std::uint32_t> side) const
        {
            double sum = 0.0;
            for (std::uint32_t i : side) sum += pool[i][0];
            return sum / static_cast<double>(side.size());
        }
        double value(const labelling& split) const { return mean_of(split.first) - mean_of(split.second); }
        bool extreme(double observed, bool upper_tail, const labelling& split) const
        {
            return varnel::counts_as_extreme(observed, value(split), upper_tail);
        }
    };
    prepared prepare(const multivariate_sample& x, const multivariate_sample& y) const
    {
        prepared p;
        varnel::append_sample(p.pool, x);
        varnel::append_sample(p.pool, y);
        return p;
    }
};

struct literal_mv_mean_difference {
    double operator()(const multivariate_sample& a, const multivariate_sample& b) const
    {
        return mv_mean_difference{}(a, b);
    }
};

// mv_mean_difference deciding re-splits in batches, and throwing for a re-split whose first side's
// mean lies above `failing_above`, as a statistic that cannot be computed there would.
struct batched_mv_mean_difference {
    double failing_above = std::numeric_limits<double>::infinity();

    double operator()(const multivariate_sample& a, const multivariate_sample& b) const
    {
        if (mv_mean_difference::mean(a) > failing_above) throw std::domain_error("cannot compute");
        return mv_mean_difference{}(a, b);
    }

    struct prepared {
        mv_mean_difference::prepared plain;
        double failing_above;
        mutable std::size_t batches = 0;

        double value(const labelling& split) const
        {
            if (plain.mean_of(split.first) > failing_above) throw std::domain_error("cannot compute");
            return plain.value(split);
        }
        bool extreme(double observed, bool upper_tail, const labelling& split) const
        {
            return varnel::counts_as_extreme(observed, value(split), upper_tail);
        }
        void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                           varnel::split_outcome* outcomes) const
        {
            ++batches;
            for (std::size_t k = 0; k < count; ++k) {
                if (plain.mean_of(splits[k].first) > failing_above) {
                    outcomes[k] = varnel::split_outcome::fails;
                } else {
                    outcomes[k] = extreme(observed, upper_tail, splits[k]) ? varnel::split_outcome::extreme
                                                                            : varnel::split_outcome::not_extreme;
                }
            }
        }
    };
    prepared prepare(const multivariate_sample& x, const multivariate_sample& y) const
    {
        return prepared{mv_mean_difference{}.prepare(x, y), failing_above};
    }
};

static_assert(varnel::offers_batches<batched_mv_mean_difference::prepared>);

multivariate_sample normal_vectors(std::mt19937_64& engine, std::size_t count, double shift)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    multivariate_sample vectors;
    for (std::size_t i = 0; i < count; ++i)
        vectors.push_back(vector3(normal(engine) + shift, normal(engine), normal(engine)));
    return vectors;
}

TEST(SkipShuffles, ConsumesTheDrawsOfTheShuffles)
{
    // Sizes around the block of draws and the groups of the redraw count, up to the largest pool;
    // shuffle counts from a single one to several blocks' worth.
    const std::vector<std::pair<unsigned int, int>> cases = {
        {0u, 50}, {1u, 50}, {2u, 1},    {2u, 300}, {3u, 50},  {7u, 50},   {16u, 17}, {20u, 1},
        {20u, 1000}, {21u, 13}, {255u, 3}, {256u, 2}, {257u, 3}, {1000u, 2}, {32767u, 1}};
    for (const auto& [size, shuffles] : cases) {
        for (unsigned int seed : {11u, 5u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", shuffles " << shuffles << ", seed " << seed);
            varnel::seed_random(seed);
            std::vector<int> pool(size);
            for (int s = 0; s < shuffles; ++s) varnel::shuffle_sample(pool);
            varnel::linear_congruential_generator skipped;
            skipped.seed(seed);
            varnel::skip_shuffles(skipped, static_cast<std::uint64_t>(shuffles), size);
            EXPECT_EQ(skipped.state, varnel::generator_state().state);
        }
    }
}

TEST(RecordShuffles, ReplaysAreTheShufflesAndTheGeneratorEndsAsSkipped)
{
    // A record reused for fewer shuffles, sizes around the block of draws, the largest pool, 32768
    // (recorded one draw at a time) and the sizes without exchanges.
    const std::vector<std::pair<unsigned int, int>> cases = {
        {20u, 1000}, {20u, 3},  {0u, 5},    {1u, 5},   {2u, 300},  {3u, 50},   {7u, 50},
        {16u, 17},   {21u, 13}, {255u, 3},  {256u, 2}, {257u, 3},  {1000u, 2}, {32767u, 1}, {32768u, 1}};
    varnel::recorded_shuffles record;
    for (const auto& [size, shuffles] : cases) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", shuffles " << shuffles);
        varnel::linear_congruential_generator recording;
        recording.seed(9);
        varnel::record_shuffles(recording, static_cast<std::uint64_t>(shuffles), size, record);
        varnel::linear_congruential_generator skipping;
        skipping.seed(9);
        varnel::skip_shuffles(skipping, static_cast<std::uint64_t>(shuffles), size);
        EXPECT_EQ(recording.state, skipping.state);

        varnel::linear_congruential_generator shuffling;
        shuffling.seed(9);
        std::vector<std::uint32_t> shuffled(size);
        std::vector<std::uint32_t> replayed(size);
        for (std::uint32_t i = 0; i < size; ++i) shuffled[i] = replayed[i] = i;
        for (int s = 0; s < shuffles; ++s) {
            varnel::shuffle_sample(shuffled, shuffling);
            record.replay(static_cast<std::uint64_t>(s), replayed);
            ASSERT_EQ(replayed, shuffled) << "shuffle " << s;
        }
        EXPECT_EQ(shuffling.state, recording.state);
    }
}

TEST(SkipShuffles, DrawResiduesAreExactForEveryDrawAndSize)
{
    for (std::uint32_t n = 2; n <= 32767; n += (n < 300 ? 1 : 97)) {
        const varnel::detail::draw_residue residue(n);
        for (std::uint16_t d = 0; d <= 32767; ++d) {
            if (residue(d) != d % n) {
                ADD_FAILURE() << d << " mod " << n << " gave " << residue(d);
                return;
            }
        }
    }
}

TEST(SkipShuffles, GroupedRedrawCountEqualsTheCountOneByOne)
{
    // Small sizes give many redraws per group of 16, up to a whole group of them.
    std::mt19937_64 engine(3);
    for (std::int32_t size : {2, 3, 5, 20, 300}) {
        for (int round = 0; round < 200; ++round) {
            std::uniform_int_distribution<int> length(1, 256);
            const auto count = static_cast<std::size_t>(length(engine));
            const std::size_t padded = (count + 15) / 16 * 16;
            std::vector<std::int16_t> h(padded, -1);
            std::uniform_int_distribution<int> value(0, size - 1);
            std::int32_t target = value(engine);
            const std::int32_t position = target;
            for (std::size_t j = 0; j < count; ++j) {
                // Runs of redraws: often exactly the current target.
                const bool redraw = round % 3 == 0 ? true : value(engine) % 2 == 0;
                h[j] = static_cast<std::int16_t>(redraw ? target : value(engine));
                if (h[j] == target) target = target == 0 ? size - 1 : target - 1;
            }
            SCOPED_TRACE(testing::Message() << "size " << size << ", count " << count);
            EXPECT_EQ(varnel::detail::count_redraws(h.data(), padded, position, size),
                      varnel::detail::count_redraws_one_by_one(h.data(), count, position, size));
        }
    }
}

TEST(MvPermutationTest, PreparedFormAndDecisionAgreeWithTheLiteralDriver)
{
    std::mt19937_64 engine(5);
    for (int round = 0; round < 30; ++round) {
        const multivariate_sample x = normal_vectors(engine, 2 + round % 9, 0.0);
        const multivariate_sample y = normal_vectors(engine, 1 + round % 6, 0.3 * (round % 5));
        varnel::seed_random(static_cast<unsigned int>(round));
        const double literal = varnel::mv_permutation_test(literal_mv_mean_difference{}, x, y);
        const std::uint32_t literal_end = varnel::generator_state().state;

        varnel::seed_random(static_cast<unsigned int>(round));
        EXPECT_EQ(varnel::mv_permutation_test(mv_mean_difference{}, x, y), literal);
        EXPECT_EQ(varnel::generator_state().state, literal_end);

        for (double level : {0.05, 0.2, 0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " level " << level);
            varnel::seed_random(static_cast<unsigned int>(round));
            EXPECT_EQ(varnel::mv_permutation_test_rejects(mv_mean_difference{}, x, y, level), literal < level);
            EXPECT_EQ(varnel::generator_state().state, literal_end);
            varnel::seed_random(static_cast<unsigned int>(round));
            EXPECT_EQ(varnel::mv_permutation_test_rejects(literal_mv_mean_difference{}, x, y, level), literal < level);
            EXPECT_EQ(varnel::generator_state().state, literal_end);
            varnel::seed_random(static_cast<unsigned int>(round));
            EXPECT_EQ(varnel::mv_permutation_test_rejects(mv_mean_difference{}, x, y, level, varnel::mv_resplits,
                                                          varnel::generator_after::unspecified),
                      literal < level);
        }
    }
}

// What a test run did: its result, or that it threw.
struct run_result {
    bool threw = false;
    double value = 0.0;
    std::uint32_t generator_end = 0;

    bool operator==(const run_result&) const = default;
};

template <class Run>
run_result run_from_seed(unsigned int seed, Run run)
{
    varnel::seed_random(seed);
    run_result r;
    try {
        r.value = run();
    } catch (const std::domain_error&) {
        r.threw = true;
    }
    r.generator_end = varnel::generator_state().state;
    return r;
}

TEST(MvPermutationTest, BatchedDecisionsCountAsOneByOne)
{
    // Re-split counts that end inside a batch and on its edge; decisions that stop early at every
    // offset within a batch; statistics that fail on some re-splits, before or after the stop.
    std::mt19937_64 engine(8);
    for (int round = 0; round < 40; ++round) {
        const multivariate_sample x = normal_vectors(engine, 3 + round % 5, 0.0);
        const multivariate_sample y = normal_vectors(engine, 2 + round % 7, 0.25 * (round % 4));
        const double failing_above = round % 3 == 0 ? std::numeric_limits<double>::infinity() : 0.6 + 0.1 * (round % 5);
        const batched_mv_mean_difference batched{failing_above};
        const varnel::literal_statistic<batched_mv_mean_difference> literal{batched};
        for (unsigned int resplits : {1u, 3u, 4u, 5u, 17u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << resplits << " re-splits");
            const auto seed = static_cast<unsigned int>(round);
            const run_result expected =
                run_from_seed(seed, [&] { return varnel::mv_permutation_test(literal, x, y, resplits); });
            EXPECT_EQ(run_from_seed(seed, [&] { return varnel::mv_permutation_test(batched, x, y, resplits); }),
                      expected);
            for (double level : {0.05, 0.2, 0.5, 1.0}) {
                SCOPED_TRACE(level);
                const auto decide = [&](const auto& statistic, varnel::generator_after after) {
                    return run_from_seed(seed, [&] {
                        return varnel::mv_permutation_test_rejects(statistic, x, y, level, resplits, after) ? 1.0 : 0.0;
                    });
                };
                const run_result one_by_one = decide(literal, varnel::generator_after::full_test);
                EXPECT_EQ(decide(batched, varnel::generator_after::full_test), one_by_one);
                if (!expected.threw && !one_by_one.threw) {
                    EXPECT_EQ(one_by_one.value, expected.value < level ? 1.0 : 0.0);
                }
                const run_result unspecified = decide(batched, varnel::generator_after::unspecified);
                EXPECT_EQ(unspecified.threw, one_by_one.threw);
                EXPECT_EQ(unspecified.value, one_by_one.value);
            }
        }
    }
}

TEST(MvPermutationTestRejects, ReplayedShufflesDecideAsTheGenerator)
{
    std::mt19937_64 engine(12);
    for (int round = 0; round < 30; ++round) {
        const multivariate_sample x = normal_vectors(engine, 3 + round % 5, 0.0);
        const multivariate_sample y = normal_vectors(engine, 2 + round % 7, 0.3 * (round % 4));
        const batched_mv_mean_difference batched{round % 3 == 0 ? 0.7 : std::numeric_limits<double>::infinity()};
        const auto seed = static_cast<unsigned int>(round);
        for (unsigned int resplits : {1u, 5u, 1000u}) {
            varnel::linear_congruential_generator recording;
            recording.seed(seed);
            varnel::recorded_shuffles record;
            varnel::record_shuffles(recording, resplits, static_cast<unsigned int>(x.size() + y.size()), record);
            for (double level : {0.05, 0.5}) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", " << resplits << " re-splits, level " << level);
                const auto decide = [&](const auto& statistic, const varnel::recorded_shuffles* replayed) {
                    return run_from_seed(seed, [&] {
                        const bool rejected =
                            replayed != nullptr
                                ? varnel::mv_permutation_test_rejects(statistic, x, y, level, *replayed, resplits)
                                : varnel::mv_permutation_test_rejects(statistic, x, y, level, resplits);
                        return rejected ? 1.0 : 0.0;
                    });
                };
                for (const auto& [drawn, replayed] :
                     {std::pair{decide(batched, nullptr), decide(batched, &record)},
                      std::pair{decide(mv_mean_difference{}, nullptr), decide(mv_mean_difference{}, &record)}}) {
                    EXPECT_EQ(replayed.threw, drawn.threw);
                    EXPECT_EQ(replayed.value, drawn.value);
                    // The replay leaves the generator alone.
                    EXPECT_EQ(replayed.generator_end, seed);
                }
            }
        }
        varnel::recorded_shuffles too_few;
        varnel::linear_congruential_generator g;
        varnel::record_shuffles(g, 10, static_cast<unsigned int>(x.size() + y.size()), too_few);
        EXPECT_THROW((void)varnel::mv_permutation_test_rejects(mv_mean_difference{}, x, y, 0.05, too_few),
                     std::invalid_argument);
        varnel::recorded_shuffles other_pool;
        varnel::record_shuffles(g, 1000, static_cast<unsigned int>(x.size() + y.size() + 1), other_pool);
        EXPECT_THROW((void)varnel::mv_permutation_test_rejects(mv_mean_difference{}, x, y, 0.05, other_pool),
                     std::invalid_argument);
    }
}

TEST(MvPermutationTestRejects, ObservedNotANumberIsNoRejectionAndConsumesTheDraws)
{
    std::mt19937_64 engine(1);
    const multivariate_sample y = normal_vectors(engine, 4, 0.0);
    varnel::seed_random(3);
    EXPECT_TRUE(std::isnan(varnel::mv_permutation_test(literal_mv_mean_difference{}, {}, y)));
    const std::uint32_t end = varnel::generator_state().state;
    varnel::seed_random(3);
    EXPECT_FALSE(varnel::mv_permutation_test_rejects(mv_mean_difference{}, {}, y, 0.05));
    EXPECT_EQ(varnel::generator_state().state, end);
}

} // namespace
