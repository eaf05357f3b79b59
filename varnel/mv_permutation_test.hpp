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
// The shuffles are shuffle_sample's (shuffle.hpp).
//
// When the statistic offers a prepared form (labelling.hpp) the driver shuffles pooled indices
// instead of vectors, with the same draws and exchanges, and hands the re-splits to it as index
// lists; the p-value is the same. mv_permutation_test_rejects decides p < level exactly, stopping
// as soon as the count of extreme re-splits settles the answer and stepping the generator
// through the draws of the shuffles it leaves out.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"
#include "varnel/prepared/shuffle_stepping.hpp"

namespace varnel {

inline constexpr unsigned int mv_resplits = 1000;

namespace detail {

// Shuffles the pooled indices once per re-split, calling extreme(split) with the first n indices
// and the rest, until `stop_at` re-splits have counted; the shuffles left out are stepped over.
// Where the statistic decides re-splits in batches, batch(splits, count, outcomes) takes up to
// split_batch re-splits at once (shuffled ahead; the generator goes back to the state after the
// last one counted), and extreme(split) is called only to raise the exception of a re-split that
// fails. `batch` is nullptr otherwise. Where `record` is given, the shuffles are its replays and
// the generator is not used.
template <class Extreme, class Batch = std::nullptr_t>
std::uint64_t count_extreme_resplits(std::size_t n, std::size_t m, unsigned int resplits, std::uint64_t stop_at,
                                     generator_after after, const recorded_shuffles* record, Extreme extreme,
                                     Batch batch = nullptr)
{
    const std::size_t size = n + m;
    std::vector<std::uint32_t> pool(size);
    std::iota(pool.begin(), pool.end(), 0u);
    linear_congruential_generator& generator = generator_state();
    // Shuffle number `shuffle` of the test.
    const auto shuffle = [&](unsigned int shuffle_number) {
        if (record != nullptr) {
            record->replay(shuffle_number, pool);
        } else {
            shuffle_sample(pool, generator);
        }
    };
    std::uint64_t count = 0;
    unsigned int r = 0;
    if constexpr (std::is_same_v<Batch, std::nullptr_t>) {
        const std::span<const std::uint32_t> indices(pool);
        for (; r < resplits && count < stop_at; ++r) {
            shuffle(r);
            if (extreme(labelling{indices.first(n), indices.subspan(n)})) ++count;
        }
    } else {
        std::vector<std::uint32_t> orders(split_batch * size);
        labelling splits[split_batch];
        split_outcome outcomes[split_batch];
        std::uint32_t state_after[split_batch];
        while (r < resplits && count < stop_at) {
            const std::size_t in_batch = std::min<std::size_t>(split_batch, resplits - r);
            for (std::size_t k = 0; k < in_batch; ++k) {
                shuffle(r + static_cast<unsigned int>(k));
                state_after[k] = generator.state;
                std::copy(pool.begin(), pool.end(), orders.begin() + static_cast<std::ptrdiff_t>(k * size));
                const std::span<const std::uint32_t> indices(orders.data() + k * size, size);
                splits[k] = labelling{indices.first(n), indices.subspan(n)};
            }
            batch(splits, in_batch, outcomes);
            std::size_t k = 0;
            for (; k < in_batch && count < stop_at; ++k) {
                bool counts = outcomes[k] == split_outcome::extreme;
                if (outcomes[k] == split_outcome::fails) {
                    // The exception leaves the generator where the re-splits one by one leave it.
                    generator.state = state_after[k];
                    counts = extreme(splits[k]);
                    generator.state = state_after[in_batch - 1];
                }
                if (counts) ++count;
            }
            r += static_cast<unsigned int>(k);
            // Stopped inside the batch (k >= 1, as the count had not settled before it).
            if (k < in_batch) generator.state = state_after[k - 1];
        }
    }
    if (record == nullptr && r < resplits && after == generator_after::full_test)
        skip_shuffles(generator, resplits - r, static_cast<unsigned int>(size));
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
        const auto extreme = [&](const labelling& split) { return prepared.extreme(observed, true, split); };
        if constexpr (offers_batches<decltype(prepared)>) {
            count = static_cast<unsigned int>(detail::count_extreme_resplits(
                x.size(), y.size(), resplits, std::numeric_limits<std::uint64_t>::max(), generator_after::full_test,
                nullptr, extreme, [&](const labelling* splits, std::size_t in_batch, split_outcome* outcomes) {
                    prepared.extreme_batch(observed, true, splits, in_batch, outcomes);
                }));
        } else {
            count = static_cast<unsigned int>(detail::count_extreme_resplits(
                x.size(), y.size(), resplits, std::numeric_limits<std::uint64_t>::max(), generator_after::full_test,
                nullptr, extreme));
        }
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

namespace detail {

template <class Statistic>
bool rejects(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y, double level,
             unsigned int resplits, generator_after after, const recorded_shuffles* record)
{
    // extreme(observed, split): whether the re-split counts; batch(observed, splits, count,
    // outcomes) as count_extreme_resplits takes it, or nullptr.
    const auto decide = [&](double observed, auto extreme, auto batch) {
        if (std::isnan(observed)) {
            if (record == nullptr && after == generator_after::full_test)
                skip_shuffles(generator_state(), resplits, static_cast<unsigned int>(x.size() + y.size()));
            return false;
        }
        const auto extreme_at_observed = [&](const labelling& split) { return extreme(observed, split); };
        std::uint64_t count = 0;
        if constexpr (std::is_same_v<decltype(batch), std::nullptr_t>) {
            count = count_extreme_resplits(x.size(), y.size(), resplits, settling_count(resplits, level), after, record,
                                           extreme_at_observed);
        } else {
            count = count_extreme_resplits(
                x.size(), y.size(), resplits, settling_count(resplits, level), after, record, extreme_at_observed,
                [&](const labelling* splits, std::size_t in_batch, split_outcome* outcomes) {
                    batch(observed, splits, in_batch, outcomes);
                });
        }
        return static_cast<double>(count) / static_cast<double>(resplits) < level;
    };
    if constexpr (offers_prepared_form<Statistic, multivariate_sample>) {
        const auto prepared = stat.prepare(x, y);
        const double observed = prepared.value(observed_labelling(x.size(), y.size()).split());
        const auto extreme = [&](double o, const labelling& split) { return prepared.extreme(o, true, split); };
        if constexpr (offers_batches<decltype(prepared)>) {
            return decide(observed, extreme,
                          [&](double o, const labelling* splits, std::size_t in_batch, split_outcome* outcomes) {
                              prepared.extreme_batch(o, true, splits, in_batch, outcomes);
                          });
        } else {
            return decide(observed, extreme, nullptr);
        }
    } else {
        multivariate_sample first_side(x.size());
        multivariate_sample second_side(y.size());
        const auto vector_of = [&](std::uint32_t i) { return i < x.size() ? x[i] : y[i - x.size()]; };
        return decide(
            stat(x, y),
            [&](double observed, const labelling& split) {
                for (std::size_t k = 0; k < split.first.size(); ++k) first_side[k] = vector_of(split.first[k]);
                for (std::size_t k = 0; k < split.second.size(); ++k) second_side[k] = vector_of(split.second[k]);
                return stat(first_side, second_side) >= observed;
            },
            nullptr);
    }
}

} // namespace detail

// Exactly mv_permutation_test(stat, x, y) < level; re-splits after the count has settled the
// answer are not evaluated. The generator ends where mv_permutation_test leaves it, unless
// `after` says it need not (stepping through the left-out shuffles is then saved). Statistics
// without a prepared form are evaluated on materialised samples.
template <class Statistic>
bool mv_permutation_test_rejects(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y,
                                 double level, unsigned int resplits = mv_resplits,
                                 generator_after after = generator_after::full_test)
{
    return detail::rejects(stat, x, y, level, resplits, after, nullptr);
}

// The same decision with the shuffles replayed from `record` instead of drawn: the decision the
// generator gives from the state at which the record began. The generator is not used. The
// record must hold at least `resplits` shuffles of the pool (x then y); otherwise
// std::invalid_argument.
template <class Statistic>
bool mv_permutation_test_rejects(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y,
                                 double level, const recorded_shuffles& record, unsigned int resplits = mv_resplits)
{
    if (record.size != x.size() + y.size() || record.shuffles < resplits)
        throw std::invalid_argument("mv_permutation_test_rejects: the recorded shuffles do not fit the pool");
    return detail::rejects(stat, x, y, level, resplits, generator_after::unspecified, &record);
}

} // namespace varnel
