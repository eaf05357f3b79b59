#pragma once
// The prepared form (labelling.hpp) of anderson_darling_statistic (anderson_darling.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct anderson_darling_terms;
using prepared_anderson_darling_statistic = prepared_group_statistic<anderson_darling_terms>;

} // namespace varnel
