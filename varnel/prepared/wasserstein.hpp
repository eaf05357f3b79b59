#pragma once
// The prepared form (labelling.hpp) of wasserstein_statistic (wasserstein.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct wasserstein_terms;
using prepared_wasserstein_statistic = prepared_group_statistic<wasserstein_terms>;

} // namespace varnel
