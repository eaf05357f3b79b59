#pragma once
// The prepared form (labelling.hpp) of kuiper_statistic (kuiper.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).

#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct kuiper_terms;
using prepared_kuiper_statistic = prepared_group_statistic<kuiper_terms>;

} // namespace varnel
