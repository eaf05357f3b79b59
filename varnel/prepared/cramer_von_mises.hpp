#pragma once
// The prepared form (labelling.hpp) of cramer_von_mises_statistic (cramer_von_mises.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).
//
// A labelling that partitions a pool of distinct values is decided from the sides of the values
// in ascending order alone: at sorted position p, with F first-side values below it, a first-side
// value adds 4 (p - F)^2 to S_x and a second-side value 4 F^2 to S_y. The sums are exact integers
// (below 2^62 for pools of up to 2^20 values), the same whatever the order of their additions, so
// the double is the literal's and no comparison needs the literal walk. Eight values at a time:
// with d second-side and f first-side values below the eight, and c_t the first-side values
// among the eight before the t-th, they add
//     sum over the first-side t of (d + t - c_t)^2 = a d^2 + 2 u d + U,
//     sum over the second-side t of (f + c_t)^2 = (8 - a) f^2 + 2 v f + V,
// where a, u, U, v and V depend only on which of the eight are on the first side (a table of
// 256 entries), so the loop carries two counts instead of a count per value.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/gap_sums.hpp"
#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

namespace detail {

// The coefficients a, u, U, v, V above for the eight values whose first-side values are the set
// bits of the entry's index (bit t for the t-th).
struct cramer_von_mises_octet {
    std::uint16_t first;
    std::uint16_t first_linear;
    std::uint16_t first_square;
    std::uint16_t second_linear;
    std::uint16_t second_square;
};

struct cramer_von_mises_octet_table {
    cramer_von_mises_octet entries[256];
};

constexpr cramer_von_mises_octet_table make_cramer_von_mises_octet_table()
{
    cramer_von_mises_octet_table table{};
    for (unsigned int bits = 0; bits < 256; ++bits) {
        cramer_von_mises_octet& octet = table.entries[bits];
        unsigned int first_before = 0;
        for (unsigned int t = 0; t < 8; ++t) {
            if ((bits >> t) & 1u) {
                const unsigned int offset = t - first_before;
                octet.first_linear = static_cast<std::uint16_t>(octet.first_linear + offset);
                octet.first_square = static_cast<std::uint16_t>(octet.first_square + offset * offset);
                ++first_before;
            } else {
                octet.second_linear = static_cast<std::uint16_t>(octet.second_linear + first_before);
                octet.second_square = static_cast<std::uint16_t>(octet.second_square + first_before * first_before);
            }
        }
        octet.first = static_cast<std::uint16_t>(first_before);
    }
    return table;
}

inline constexpr cramer_von_mises_octet_table cramer_von_mises_octets = make_cramer_von_mises_octet_table();

} // namespace detail

struct cramer_von_mises_terms;
using prepared_cramer_von_mises_statistic = prepared_group_statistic<cramer_von_mises_terms>;

// The exact statistic of the partitions of a pool of distinct values (see above). Terms is
// cramer_von_mises_terms, whose from_sums gives the double.
template <class Terms>
class cramer_von_mises_partitions {
public:
    explicit cramer_von_mises_partitions(std::span<const double> sorted) : pooled_(sorted.size()) {}

    bool serves() const { return pooled_ <= std::size_t{1} << 20; }

    energy_estimate estimate(std::span<const std::uint8_t> sides, std::size_t n) const
    {
        std::int64_t first_below = 0;
        std::int64_t second_below = 0;
        std::int64_t first_sum = 0;
        std::int64_t second_sum = 0;
        const std::size_t size = sides.size();
        std::size_t p = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; p + 8 <= size; p += 8) {
                const unsigned int bits =
                    detail::first_side_bits(sides.data() + p) | detail::first_side_bits(sides.data() + p + 4) << 4;
                const detail::cramer_von_mises_octet& octet = detail::cramer_von_mises_octets.entries[bits];
                const std::int64_t first = octet.first;
                first_sum += (first * second_below + 2 * octet.first_linear) * second_below + octet.first_square;
                second_sum += ((8 - first) * first_below + 2 * octet.second_linear) * first_below + octet.second_square;
                first_below += first;
                second_below += 8 - first;
            }
        }
        for (; p < size; ++p) {
            const std::int64_t f = sides[p] & 1;
            first_sum += f * second_below * second_below;
            second_sum += (1 - f) * first_below * first_below;
            first_below += f;
            second_below += 1 - f;
        }
        return {Terms::from_sums(n, pooled_ - n, 4 * first_sum, 4 * second_sum), 0.0};
    }

private:
    std::size_t pooled_;
};

template <>
struct partition_filter_of<cramer_von_mises_terms> {
    using type = cramer_von_mises_partitions<cramer_von_mises_terms>;
};

} // namespace varnel
