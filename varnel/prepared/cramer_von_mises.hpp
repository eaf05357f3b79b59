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
// the double is the literal's and no comparison needs the literal walk.

#include <cstddef>
#include <cstdint>
#include <span>

#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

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
        std::int64_t first_sum = 0;
        std::int64_t second_sum = 0;
        const std::int64_t size = static_cast<std::int64_t>(sides.size());
        for (std::int64_t p = 0; p < size; ++p) {
            const std::int64_t f = sides[static_cast<std::size_t>(p)] & 1;
            const std::int64_t second_below = p - first_below;
            first_sum += f * second_below * second_below;
            second_sum += (1 - f) * first_below * first_below;
            first_below += f;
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
