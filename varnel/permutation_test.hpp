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
//
// When the statistic offers a prepared form (labelling.hpp) the relabellings are handed to it
// as index lists; the p-value is the same. permutation_test_rejects decides p < level exactly,
// stopping as soon as the count of extreme relabellings settles the answer and jumping the
// generator over the draws of the relabellings it leaves out.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/random.hpp"
#include "varnel/sample.hpp"

namespace varnel {

// uniform_from_draw(draw) < 0.5 exactly for the draws below this one (16383 / 32767 < 0.5 and
// 16384 / 32767 > 0.5), so the side of a value is decided on the draw itself.
inline constexpr int first_side_draws = 16384;

// Where a decision function leaves the generator: where the full test would have left it (the
// draws of the left-out relabellings consumed), or anywhere, for a caller that sets the state
// itself before its next draws and so saves consuming them.
enum class generator_after { full_test, unspecified };

namespace detail {

// The smallest count c of extreme relabellings for which c / relabellings (divided in double
// precision, as the p-value is) is not below the level; relabellings + 1 when no count is.
// The division is monotone in c, so from this count on the p-value can no longer fall below.
inline std::uint64_t settling_count(unsigned int relabellings, double level)
{
    const auto divisor = static_cast<double>(relabellings);
    std::uint64_t low = 0;
    std::uint64_t high = std::uint64_t{relabellings} + 1;
    while (low < high) {
        const std::uint64_t middle = (low + high) / 2;
        if (static_cast<double>(middle) / divisor < level)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Runs the relabellings, calling extreme(first_side, second_side) for each, until `stop_at`
// relabellings have counted; the draws of the relabellings left out are jumped over. Returns the
// count. The index lists name pooled values: i < n is x[i], n + j is y[j].
template <class Extreme>
std::uint64_t count_extreme_relabellings(std::size_t n, std::size_t m, unsigned int relabellings,
                                         std::uint64_t stop_at, generator_after after, Extreme extreme)
{
    const std::size_t pooled = n + m;
    std::vector<std::uint32_t> first(pooled);
    std::vector<std::uint32_t> second(pooled);
    std::vector<int> draws(pooled);
    linear_congruential_generator& generator = generator_state();
    std::uint64_t count = 0;
    for (unsigned int r = 0; r < relabellings; ++r) {
        if (count >= stop_at) {
            if (after == generator_after::full_test) generator.discard(std::uint64_t{relabellings - r} * pooled);
            break;
        }
        // Written to both lists and kept on one: no branch on the coin, which no predictor can learn.
        generator.draw_many(draws.data(), pooled);
        std::size_t first_size = 0;
        std::size_t second_size = 0;
        for (std::size_t i = 0; i < pooled; ++i) {
            const std::size_t to_first = draws[i] < first_side_draws ? 1 : 0;
            first[first_size] = static_cast<std::uint32_t>(i);
            second[second_size] = static_cast<std::uint32_t>(i);
            first_size += to_first;
            second_size += 1 - to_first;
        }
        const std::span<const std::uint32_t> first_side(first.data(), first_size);
        const std::span<const std::uint32_t> second_side(second.data(), second_size);
        if (extreme(labelling{first_side, second_side})) ++count;
    }
    return count;
}

} // namespace detail

// The observed statistic is the prepared value of the observed labelling where the statistic
// offers a prepared form (the same double as stat(x, y)).
template <class Statistic>
double permutation_test(const Statistic& stat, const univariate_sample& x, const univariate_sample& y,
                        bool upper_tail, unsigned int relabellings)
{
    double observed = 0.0;
    unsigned int count = 0;
    if constexpr (offers_prepared_form<Statistic, univariate_sample>) {
        const auto prepared = stat.prepare(x, y);
        observed = prepared.value(observed_labelling(x.size(), y.size()).split());
        count = static_cast<unsigned int>(detail::count_extreme_relabellings(
            x.size(), y.size(), relabellings, std::numeric_limits<std::uint64_t>::max(), generator_after::full_test,
            [&](const labelling& split) { return prepared.extreme(observed, upper_tail, split); }));
    } else {
        observed = stat(x, y);
        const std::size_t pooled_size = x.size() + y.size();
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
    }
    if (std::isnan(observed)) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(count) / static_cast<double>(relabellings);
}

// Exactly permutation_test(stat, x, y, upper_tail, relabellings) < level; relabellings after the
// count has settled the answer are not evaluated. The generator ends where permutation_test
// leaves it, unless `after` says it need not. Statistics without a prepared form are evaluated
// on materialised samples.
template <class Statistic>
bool permutation_test_rejects(const Statistic& stat, const univariate_sample& x, const univariate_sample& y,
                              bool upper_tail, unsigned int relabellings, double level,
                              generator_after after = generator_after::full_test)
{
    // extreme(observed, split): whether the relabelling split counts.
    const auto decide = [&](double observed, auto extreme) {
        if (std::isnan(observed)) {
            if (after == generator_after::full_test)
                generator_state().discard(std::uint64_t{relabellings} * (x.size() + y.size()));
            return false;
        }
        const std::uint64_t count = detail::count_extreme_relabellings(
            x.size(), y.size(), relabellings, detail::settling_count(relabellings, level), after,
            [&](const labelling& split) { return extreme(observed, split); });
        return static_cast<double>(count) / static_cast<double>(relabellings) < level;
    };
    if constexpr (offers_prepared_form<Statistic, univariate_sample>) {
        const auto prepared = stat.prepare(x, y);
        return decide(prepared.value(observed_labelling(x.size(), y.size()).split()),
                      [&](double observed, const labelling& split) {
                          return prepared.extreme(observed, upper_tail, split);
                      });
    } else {
        univariate_sample first_side;
        univariate_sample second_side;
        const auto value_of = [&](std::uint32_t i) { return i < x.size() ? x[i] : y[i - x.size()]; };
        return decide(stat(x, y), [&](double observed, const labelling& split) {
            first_side.clear();
            second_side.clear();
            for (std::uint32_t i : split.first) first_side.push_back(value_of(i));
            for (std::uint32_t i : split.second) second_side.push_back(value_of(i));
            return counts_as_extreme(observed, stat(first_side, second_side), upper_tail);
        });
    }
}

} // namespace varnel
