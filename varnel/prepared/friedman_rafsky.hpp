#pragma once
// The prepared form (labelling.hpp) of friedman_rafsky_statistic (friedman_rafsky.hpp): the
// pool's minimum spanning tree computed once per test, then a pass over its N - 1 edges per
// labelling (prepared/graph_edges.hpp, which says when the literal statistic serves instead).

#include "varnel/point_sample.hpp"
#include "varnel/pool_graphs.hpp"
#include "varnel/prepared/graph_edges.hpp"

namespace varnel {

class prepared_friedman_rafsky_statistic : public prepared_cross_edge_count {
public:
    prepared_friedman_rafsky_statistic(const point_sample& x, const point_sample& y)
            : prepared_cross_edge_count(x, y, pool_graph_kind::minimum_spanning_tree)
    {
    }
};

} // namespace varnel
