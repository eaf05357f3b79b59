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

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"
#include "varnel/wide_vectors.hpp"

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

namespace detail {

// d mod n for draws d <= random_max in 16-bit arithmetic (T. Granlund and P. L. Montgomery,
// "Division by invariant integers using multiplication", PLDI 1994). For 2 <= n <= 32767 let
// 2^(c-1) < n <= 2^c, s = 15 + c and M = ceil(2^s / n). Then M n = 2^s + e with 0 <= e < n, and
// for d < 2^15
//   d M / 2^s = d / n + d e / (n 2^s),  0 <= d e / (n 2^s) < 2^15 n / (n 2^15 n) = 1 / n,
// which keeps floor(d M / 2^s) = floor(d / n). M < 2^16 because 2^s <= 2^16 n - n (for c <= 15),
// so the quotient is the high half of the 16-bit product d M shifted right by c - 1.
struct draw_residue {
    std::uint16_t divisor;
    std::uint16_t multiplier;
    unsigned int shift; // c - 1

    explicit draw_residue(unsigned int n) : divisor(static_cast<std::uint16_t>(n)), multiplier(0), shift(0)
    {
        unsigned int c = 1;
        while ((1u << c) < n) ++c;
        shift = c - 1;
        multiplier = static_cast<std::uint16_t>(((std::uint64_t{1} << (15 + c)) + n - 1) / n);
    }

    std::uint16_t operator()(std::uint16_t d) const
    {
        const auto quotient = static_cast<std::uint16_t>(((static_cast<std::uint32_t>(d) * multiplier) >> 16) >> shift);
        return static_cast<std::uint16_t>(d - quotient * divisor);
    }
};

// Draws of a block are looked at 16 at a time.
inline constexpr std::size_t redraw_group = 16;

// The redraws among `count` draws, given h_j = (d_j mod size - j mod size) mod size for each
// draw j of the block, when the position being exchanged at the block's first draw is `position`.
// Draw j is redrawn when d_j mod size = (position + j - r_j) mod size, r_j the redraws before it
// in the block, that is when h_j = t_j = (position - r_j) mod size: a target that steps down by
// one at every redraw and otherwise stays. One comparison per draw.
inline std::size_t count_redraws_one_by_one(const std::int16_t* h, std::size_t count, std::int32_t position,
                                            std::int32_t size)
{
    std::size_t redraws = 0;
    std::int32_t target = position;
    for (std::size_t j = 0; j < count; ++j) {
        if (h[j] == target) {
            ++redraws;
            target = target == 0 ? size - 1 : target - 1;
        }
    }
    return redraws;
}

// The same count, 16 draws at a time: in a group the first redraw is the first h equal to the
// target t, the next one the first h equal to t - 1 after it, and so on; four steps find up to four
// redraws without a branch (a group holds 16 / size of them on average), and a group with more
// finishes one by one. Entries from `count` up to the next multiple of 16 must hold -1.
inline std::size_t count_redraws(const std::int16_t* h, std::size_t count, std::int32_t position, std::int32_t size)
{
#if defined(__SSE2__)
    std::size_t redraws = 0;
    std::int32_t target = position;
    const auto step_down = [size](std::int32_t t) { return t == 0 ? size - 1 : t - 1; };
    for (std::size_t g = 0; g < count; g += redraw_group) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + g));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + g + 8));
        // Bit e set where h of the group's draw e equals t.
        const auto equal_to = [&](std::int32_t t) {
            const __m128i wanted = _mm_set1_epi16(static_cast<short>(t));
            return static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, wanted), _mm_cmpeq_epi16(high, wanted))));
        };
        const std::int32_t t1 = step_down(target);
        const std::int32_t t2 = step_down(t1);
        const std::int32_t t3 = step_down(t2);
        // Each redraw as a one-bit mask (0 for none); a search after none finds none, as
        // -(0 << 1) = 0, and a search after the last draw of the group finds none, as the mask
        // -(b << 1) then covers bits 16 and up only.
        const auto lowest = [](std::uint32_t bits) { return bits & (0u - bits); };
        const auto first_after = [&](std::uint32_t bits, std::uint32_t previous) {
            return lowest(bits & (0u - (previous << 1)));
        };
        const std::uint32_t b0 = lowest(equal_to(target));
        const std::uint32_t b1 = first_after(equal_to(t1), b0);
        const std::uint32_t b2 = first_after(equal_to(t2), b1);
        const std::uint32_t b3 = first_after(equal_to(t3), b2);
        const auto found = static_cast<std::int32_t>((b0 != 0 ? 1 : 0) + (b1 != 0 ? 1 : 0) + (b2 != 0 ? 1 : 0) +
                                                     (b3 != 0 ? 1 : 0));
        redraws += static_cast<std::size_t>(found);
        // target - found mod size, without a branch (how many redraws a group holds is not
        // predictable); found <= 4 may exceed a size of 2 or 3, hence two corrections.
        std::int32_t next = target - found;
        next += next < 0 ? size : 0;
        next += next < 0 ? size : 0;
        target = next;
        if (b3 != 0) {
            const auto e3 = static_cast<std::size_t>(std::countr_zero(b3));
            const std::size_t more = count_redraws_one_by_one(h + g + e3 + 1, 15 - e3, target, size);
            redraws += more;
            for (std::size_t k = 0; k < more; ++k) target = step_down(target);
        }
    }
    return redraws;
#else
    return count_redraws_one_by_one(h, count, position, size);
#endif
}

} // namespace detail

namespace detail {

// skip_shuffles for size >= 2.
[[gnu::always_inline]] inline void skip_shuffles_in_blocks(linear_congruential_generator& generator, std::uint64_t shuffles,
                                                           unsigned int size)
{
    constexpr std::size_t block = 256;
    constexpr std::size_t lanes = 32;
    using lcg = linear_congruential_generator;
    constexpr lcg::affine_step lane_step = lcg::steps(lanes);
    const draw_residue residue(size);
    const auto n = static_cast<std::int16_t>(size);
    // j mod size for the positions of a block.
    std::int16_t offset[block];
    for (std::size_t j = 0, v = 0; j < block; ++j, v = v + 1 == size ? 0 : v + 1) offset[j] = static_cast<std::int16_t>(v);
    std::uint32_t states[block];
    std::uint16_t draws[block];
    alignas(16) std::int16_t h[block];

    std::uint64_t accepted_owed = shuffles * size;
    std::int32_t position = 0;
    const auto start_lanes = [&] {
        std::uint32_t state = generator.state;
        for (std::size_t j = 0; j < lanes; ++j) states[j] = state = state * lcg::multiplier + lcg::increment;
    };
    start_lanes();
    while (accepted_owed > 0) {
        const std::size_t count = accepted_owed < block ? static_cast<std::size_t>(accepted_owed) : block;
        for (std::size_t j = lanes; j < block; ++j) states[j] = states[j - lanes] * lane_step.multiplier + lane_step.increment;
        for (std::size_t j = 0; j < block; ++j) draws[j] = static_cast<std::uint16_t>((states[j] >> 16) & 0x7FFFu);
        for (std::size_t j = 0; j < block; ++j) {
            const auto v = static_cast<std::int16_t>(residue(draws[j]) - offset[j]);
            h[j] = static_cast<std::int16_t>(v < 0 ? v + n : v);
        }
        const std::size_t padded = (count + redraw_group - 1) / redraw_group * redraw_group;
        for (std::size_t j = count; j < padded; ++j) h[j] = -1;
        const std::size_t redraws = count_redraws(h, padded, position, static_cast<std::int32_t>(size));
        generator.state = states[count - 1];
        // After a whole block the lanes run on; after a shorter one they start again.
        if (count == block) {
            for (std::size_t j = 0; j < lanes; ++j)
                states[j] = states[block - lanes + j] * lane_step.multiplier + lane_step.increment;
        } else {
            start_lanes();
        }
        const std::uint64_t accepted = count - redraws;
        accepted_owed -= accepted;
        position = static_cast<std::int32_t>((static_cast<std::uint64_t>(position) + accepted) % size);
    }
}

#if VARNEL_AVX2_CLONES
VARNEL_AVX2 inline void skip_shuffles_in_blocks_avx2(linear_congruential_generator& generator, std::uint64_t shuffles,
                                                     unsigned int size)
{
    skip_shuffles_in_blocks(generator, shuffles, size);
}
#endif

} // namespace detail

// Advances the generator over the draws of `shuffles` calls of shuffle_sample on `size` elements
// without moving anything: a draw is repeated while it names the position being exchanged.
//
// The draws come in blocks no longer than the accepted draws still owed, so every draw of a block
// is consumed; eight interleaved generator lanes produce them, and the redraws of the block are
// counted as detail::count_redraws describes.
inline void skip_shuffles(linear_congruential_generator& generator, std::uint64_t shuffles, unsigned int size)
{
    if (size < 2) return;
#if VARNEL_AVX2_CLONES
    if (processor_has_avx2()) return detail::skip_shuffles_in_blocks_avx2(generator, shuffles, size);
#endif
    detail::skip_shuffles_in_blocks(generator, shuffles, size);
}

inline constexpr unsigned int mv_resplits = 1000;

namespace detail {

// Shuffles the pooled indices once per re-split, calling extreme(split) with the first n indices
// and the rest, until `stop_at` re-splits have counted; the shuffles left out are stepped over.
// Where the statistic decides re-splits in batches, batch(splits, count, outcomes) takes up to
// split_batch re-splits at once (shuffled ahead; the generator goes back to the state after the
// last one counted), and extreme(split) is called only to raise the exception of a re-split that
// fails. `batch` is nullptr otherwise.
template <class Extreme, class Batch = std::nullptr_t>
std::uint64_t count_extreme_resplits(std::size_t n, std::size_t m, unsigned int resplits, std::uint64_t stop_at,
                                     generator_after after, Extreme extreme, Batch batch = nullptr)
{
    const std::size_t size = n + m;
    std::vector<std::uint32_t> pool(size);
    std::iota(pool.begin(), pool.end(), 0u);
    linear_congruential_generator& generator = generator_state();
    std::uint64_t count = 0;
    unsigned int r = 0;
    if constexpr (std::is_same_v<Batch, std::nullptr_t>) {
        const std::span<const std::uint32_t> indices(pool);
        for (; r < resplits && count < stop_at; ++r) {
            shuffle_sample(pool, generator);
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
                shuffle_sample(pool, generator);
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
    if (r < resplits && after == generator_after::full_test) skip_shuffles(generator, resplits - r, static_cast<unsigned int>(size));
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
                extreme, [&](const labelling* splits, std::size_t in_batch, split_outcome* outcomes) {
                    prepared.extreme_batch(observed, true, splits, in_batch, outcomes);
                }));
        } else {
            count = static_cast<unsigned int>(detail::count_extreme_resplits(
                x.size(), y.size(), resplits, std::numeric_limits<std::uint64_t>::max(), generator_after::full_test,
                extreme));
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

// Exactly mv_permutation_test(stat, x, y) < level; re-splits after the count has settled the
// answer are not evaluated. The generator ends where mv_permutation_test leaves it, unless
// `after` says it need not (stepping through the left-out shuffles is then saved). Statistics
// without a prepared form are evaluated on materialised samples.
template <class Statistic>
bool mv_permutation_test_rejects(const Statistic& stat, const multivariate_sample& x, const multivariate_sample& y,
                                 double level, unsigned int resplits = mv_resplits,
                                 generator_after after = generator_after::full_test)
{
    // extreme(observed, split): whether the re-split counts; batch(observed, splits, count,
    // outcomes) as count_extreme_resplits takes it, or nullptr.
    const auto decide = [&](double observed, auto extreme, auto batch) {
        if (std::isnan(observed)) {
            if (after == generator_after::full_test)
                skip_shuffles(generator_state(), resplits, static_cast<unsigned int>(x.size() + y.size()));
            return false;
        }
        const auto extreme_at_observed = [&](const labelling& split) { return extreme(observed, split); };
        std::uint64_t count = 0;
        if constexpr (std::is_same_v<decltype(batch), std::nullptr_t>) {
            count = detail::count_extreme_resplits(x.size(), y.size(), resplits, detail::settling_count(resplits, level),
                                                   after, extreme_at_observed);
        } else {
            count = detail::count_extreme_resplits(
                x.size(), y.size(), resplits, detail::settling_count(resplits, level), after, extreme_at_observed,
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

} // namespace varnel
