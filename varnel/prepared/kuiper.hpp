#pragma once
// The prepared form (labelling.hpp) of kuiper_statistic (kuiper.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).
//
// A labelling that partitions a pool of distinct values is decided from the sides of the values in
// ascending order alone (difference_range_partitions, sorted_pool.hpp): the largest and smallest
// n m (F1 - F2) are the same exact integers in whatever way they are found, so the double is the
// literal's and no comparison needs the literal walk.

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct kuiper_terms;
using prepared_kuiper_statistic = prepared_group_statistic<kuiper_terms>;

template <>
struct partition_filter_of<kuiper_terms> {
    using type = difference_range_partitions<kuiper_terms>;
};

} // namespace varnel
