#pragma once
// The prepared form (labelling.hpp) of ks_two_sample_statistic (ks_two_sample.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).
//
// A labelling that partitions a pool of distinct values is decided from the sides of the values
// in ascending order alone: the largest |n m (F1 - F2)| is the same exact integer in whatever way
// it is found, so the double is the literal's and no comparison needs the literal walk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct ks_two_sample_terms;
using prepared_ks_two_sample_statistic = prepared_group_statistic<ks_two_sample_terms>;

// The exact statistic of the partitions of a pool of distinct values. Terms is
// ks_two_sample_terms, whose of_largest gives the double.
template <class Terms>
class ks_two_sample_partitions {
public:
    explicit ks_two_sample_partitions(std::span<const double> sorted) : pooled_(sorted.size()) {}

    // Up to 2^24 values, where every N c - n (r + 1) is an exact double.
    bool serves() const { return pooled_ <= std::size_t{1} << 24; }

    energy_estimate estimate(std::span<const std::uint8_t> sides, std::size_t n) const
    {
        const difference_range range = partition_difference_range(sides, n);
        return {Terms::of_largest(std::max(range.largest, -range.smallest), n, sides.size() - n), 0.0};
    }

private:
    std::size_t pooled_;
};

template <>
struct partition_filter_of<ks_two_sample_terms> {
    using type = ks_two_sample_partitions<ks_two_sample_terms>;
};

} // namespace varnel
