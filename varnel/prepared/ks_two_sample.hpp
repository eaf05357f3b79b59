#pragma once
// The prepared form (labelling.hpp) of ks_two_sample_statistic (ks_two_sample.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct ks_two_sample_terms;
using prepared_ks_two_sample_statistic = prepared_group_statistic<ks_two_sample_terms>;

} // namespace varnel
