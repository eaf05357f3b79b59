#pragma once
// The prepared form (labelling.hpp) of cramer_von_mises_statistic (cramer_von_mises.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct cramer_von_mises_terms;
using prepared_cramer_von_mises_statistic = prepared_group_statistic<cramer_von_mises_terms>;

} // namespace varnel
