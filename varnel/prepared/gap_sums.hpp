#pragma once
// Sums over the gaps of a sorted pool whose values' sides are marked (mark_ranked_sides,
// sides.hpp: side[r] is 1 where the sorted value r is on the first side, 2 on the second), for
// the filters of the one-dimensional statistics that weigh each gap by the difference of the two
// empirical distribution functions there:
//     sum_r g_r w(k_r),   k_r = N c_r - n (r + 1),
// over the N - 1 gaps g_r between the sorted values r and r + 1, with c_r the first side's values
// among the sorted values 0 ... r (k_r = n m (F1 - F2) just after value r). The E statistic's
// filter weighs by k^2 (prepared/e_statistic.hpp), W1's by |k| (prepared/wasserstein.hpp).
//
// c_r, r + 1 and both products are exact doubles (N^2 < 2^53), and so is their difference, so
// k_r is exact; |k_r| is exact, k_r^2 rounds once where (nm)^2 reaches 2^53. Each term is one
// more rounding (the product with the gap), and the terms are added in four running sums (term r
// in sum r % 4), then (s0 + s1) + (s2 + s3). Four sorted values at a time: their side bytes, read
// as one little-endian word, give the four low bits b (bit t of b from byte t: each byte's low
// bit shifted by 24 - 7t, the 16 shifted bits all distinct, so no carries), and a table gives the
// c_r of all four. The AVX2 clone computes the same doubles (wide_vectors.hpp).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "varnel/prepared/double_lanes.hpp"
#include "varnel/prepared/wide_vectors.hpp"

namespace varnel::detail {

// Entry b of the table holds, for four sorted values whose first-side values are the set bits of
// b, the first-side values among the first 1, 2, 3 and 4 of them.
struct prefix_count_table {
    double counts[16][4];
};

constexpr prefix_count_table make_prefix_count_table()
{
    prefix_count_table table{};
    for (unsigned int bits = 0; bits < 16; ++bits) {
        double count = 0.0;
        for (unsigned int t = 0; t < 4; ++t) {
            count += static_cast<double>((bits >> t) & 1u);
            table.counts[bits][t] = count;
        }
    }
    return table;
}

inline constexpr prefix_count_table prefix_counts = make_prefix_count_table();

// The first-side bits of the four side bytes at `side` (bit t from byte t), for prefix_counts.
// Precondition: a little-endian processor.
inline unsigned int first_side_bits(const std::uint8_t* side)
{
    std::uint32_t word;
    std::memcpy(&word, side, sizeof word);
    return static_cast<unsigned int>((((word & 0x01010101u) * std::uint64_t{0x01020408u}) >> 24) & 0xFu);
}

// w(k) = k^2, for one value or four lanes.
struct squared_weight {
    [[gnu::always_inline]] void operator()(double& w, const double& k) const { w = k * k; }
    [[gnu::always_inline]] void operator()(double_lanes<4>& w, const double_lanes<4>& k) const { w = k * k; }
};

// w(k) = |k|, for one value or four lanes (the sign bit cleared).
struct magnitude_weight {
    [[gnu::always_inline]] void operator()(double& w, const double& k) const { w = std::fabs(k); }
    [[gnu::always_inline]] void operator()(double_lanes<4>& w, const double_lanes<4>& k) const
    {
        using bits_type [[gnu::vector_size(4 * sizeof(double))]] = std::uint64_t;
        bits_type bits;
        std::memcpy(&bits, &k, sizeof bits);
        bits &= ~(std::uint64_t{1} << 63);
        std::memcpy(&w, &bits, sizeof w);
    }
};

// sum_r g_r w(k_r) over the `gaps` gaps of a sorted pool of N = gaps + 1 values, n of them on
// the first side (see above).
template <class Weight>
inline double gap_sum(const double* __restrict gap, const std::uint8_t* __restrict side, std::size_t gaps,
                      std::size_t n)
{
    const Weight weight;
    const auto pooled = static_cast<double>(gaps + 1);
    const auto first = static_cast<double>(n);
    double below = 0.0; // first-side values among the sorted values before r
    std::size_t r = 0;
    double_lanes<4> sums = {0.0, 0.0, 0.0, 0.0};
    if constexpr (std::endian::native == std::endian::little) {
        double_lanes<4> position = {1.0, 2.0, 3.0, 4.0}; // r + 1 in each lane
        for (; r + 4 <= gaps; r += 4) {
            double_lanes<4> counts;
            std::memcpy(&counts, prefix_counts.counts[first_side_bits(side + r)], sizeof counts);
            double_lanes<4> gaps_here;
            std::memcpy(&gaps_here, gap + r, sizeof gaps_here);
            const double_lanes<4> k = pooled * (below + counts) - first * position;
            double_lanes<4> w;
            weight(w, k);
            sums += gaps_here * w;
            below += counts[3];
            position += 4.0;
        }
    }
    double tail[4] = {sums[0], sums[1], sums[2], sums[3]};
    for (; r < gaps; ++r) {
        below += static_cast<double>(side[r] & 1u);
        const double k = pooled * below - first * static_cast<double>(static_cast<std::int64_t>(r + 1));
        double w;
        weight(w, k);
        tail[r % 4] += gap[r] * w;
    }
    return (tail[0] + tail[1]) + (tail[2] + tail[3]);
}

#if VARNEL_AVX2_CLONES
template <class Weight>
VARNEL_AVX2 inline double gap_sum_avx2(const double* __restrict gap, const std::uint8_t* __restrict side,
                                       std::size_t gaps, std::size_t n)
{
    return gap_sum<Weight>(gap, side, gaps, n);
}
#endif

template <class Weight>
inline double gap_sum_dispatched(const double* gap, const std::uint8_t* side, std::size_t gaps, std::size_t n)
{
#if VARNEL_AVX2_CLONES
    if (processor_has_avx2()) return gap_sum_avx2<Weight>(gap, side, gaps, n);
#endif
    return gap_sum<Weight>(gap, side, gaps, n);
}

} // namespace varnel::detail
