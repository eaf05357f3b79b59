#pragma once
// The graphs of a pool of points that the Friedman-Rafsky and cross-match statistics count edges
// of: its Euclidean minimum spanning tree and its minimum-distance perfect matching, both on the
// complete graph of the pool with the Euclidean distances as weights, computed by Boost.Graph's
// kruskal_minimum_spanning_tree and LEMON's MaxWeightedPerfectMatching.
//
// Equal distances can make either graph ambiguous. The graph is made a function of the set of
// points alone: the points are put in lexicographic order of their coordinates first, and the
// complete graph is built in that order, so the deterministic library algorithms see the same
// input whatever order the points came in. Only coincident points (equal in every coordinate,
// -0.0 equal to 0.0) keep the order they came in (pooled index breaks ties); pool_graph says whether
// the pool holds any, since then a graph of the same points in another order may join other
// samples.
//
// The matching: LEMON's MaxWeightedPerfectMatching (Edmonds' blossom algorithm with dual
// variables) on the complete graph of the pool, a FullGraph whose vertices are the points in
// lexicographic order. It is exact only with integer weights, so each distance d is rounded to the
// integer u(d) = round(2^40 d / D), D the largest distance of the pool, and weighted -u(d): a
// perfect matching of largest weight is one of least total u, whose total distance exceeds the
// least by at most N/2 * D 2^-40. LEMON scales integer weights by 4 inside (dualScale), far within
// 64 bits. An odd pool gets one more vertex, at weight 0 (distance 0) from every point, as in
// Rosenbaum's construction; the point matched to it is left out. Where several perfect matchings
// have the least total u (equal rounded distances), the deterministic algorithm picks one from the
// graph it is given, which depends on the set of points alone (the order above).
//
// LEMON 1.3.1 (Debian 12) stores maps of class and enumeration values in its ArrayMap, which calls
// std::allocator's construct and destroy, removed in C++20; the specialization below stores the
// FullGraph's maps of such values in LEMON's VectorMap (a std::vector) instead. The library
// liblemon holds lemon::INVALID, so the varnel target links it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>
#include <lemon/bits/default_map.h>
#include <lemon/full_graph.h>
#include <lemon/matching.h>

#include "varnel/point_sample.hpp"

namespace lemon {

template <typename Item, typename Value>
requires(std::is_class_v<Value> ||
         std::is_enum_v<Value>) struct DefaultMapSelector<GraphExtender<FullGraphBase>, Item, Value> {
    typedef VectorMap<GraphExtender<FullGraphBase>, Item, Value> Map;
};

} // namespace lemon

namespace varnel {

// Named apart from the functor euclidean_distance of distances.hpp, which a program may include beside it.
inline double point_euclidean_distance(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = a[k] - b[k];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The pool x then y (pooled index i < n is x[i], n + j is y[j]) in lexicographic order, with
// every pairwise distance of that order.
class pool_graph {
public:
    // Precondition: x and y have one dimension and every coordinate is finite.
    pool_graph(const point_sample& x, const point_sample& y) : pool_(x.dimension())
    {
        pool_.reserve(x.size() + y.size());
        for (std::size_t i = 0; i < x.size(); ++i) pool_.push_back(x[i]);
        for (std::size_t j = 0; j < y.size(); ++j) pool_.push_back(y[j]);
        order_.resize(pool_.size());
        std::iota(order_.begin(), order_.end(), std::uint32_t{0});
        const auto before = [this](std::uint32_t a, std::uint32_t b) {
            const auto pa = pool_[a];
            const auto pb = pool_[b];
            return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
        };
        // Coincident points in pooled order.
        std::sort(order_.begin(), order_.end(),
                  [&before](std::uint32_t a, std::uint32_t b) { return before(a, b) || (!before(b, a) && a < b); });
        for (std::size_t p = 1; p < order_.size(); ++p)
            if (!before(order_[p - 1], order_[p])) coincident_ = true;
        const std::size_t size = order_.size();
        distances_finite_ = true;
        largest_ = 0.0;
        for (std::size_t a = 0; a < size; ++a)
            for (std::size_t b = a + 1; b < size; ++b) {
                const double d = point_euclidean_distance(pool_[order_[a]], pool_[order_[b]]);
                if (!std::isfinite(d)) distances_finite_ = false;
                largest_ = std::max(largest_, d);
            }
    }

    std::size_t size() const { return order_.size(); }
    bool holds_coincident_points() const { return coincident_; }
    // False when a distance overflows: the graphs are then not computed.
    bool distances_finite() const { return distances_finite_; }

    // The edges of the minimum spanning tree, as pairs of pooled indices.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> minimum_spanning_tree() const
    {
        using graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                            boost::property<boost::edge_weight_t, double>>;
        const std::size_t size = order_.size();
        graph g(size);
        for (std::size_t a = 0; a < size; ++a)
            for (std::size_t b = a + 1; b < size; ++b)
                boost::add_edge(a, b, point_euclidean_distance(pool_[order_[a]], pool_[order_[b]]), g);
        std::vector<boost::graph_traits<graph>::edge_descriptor> tree;
        tree.reserve(size);
        boost::kruskal_minimum_spanning_tree(g, std::back_inserter(tree));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        edges.reserve(tree.size());
        for (const auto& e : tree) edges.emplace_back(order_[boost::source(e, g)], order_[boost::target(e, g)]);
        return edges;
    }

    // The pairs of the minimum-distance perfect matching (one point left out of an odd pool), as
    // pairs of pooled indices.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> minimum_distance_matching() const
    {
        const std::size_t size = order_.size();
        const std::size_t vertices = size + size % 2;
        const lemon::FullGraph g(static_cast<int>(vertices));
        lemon::FullGraph::EdgeMap<std::int64_t> weight(g, 0); // the pseudo-point's edges keep 0
        for (std::size_t a = 0; a < size; ++a)
            for (std::size_t b = a + 1; b < size; ++b) {
                const double d = point_euclidean_distance(pool_[order_[a]], pool_[order_[b]]);
                const std::int64_t u = largest_ > 0.0 ? std::llround(std::ldexp(d / largest_, 40)) : 0;
                weight[g.edge(g(static_cast<int>(a)), g(static_cast<int>(b)))] = -u;
            }
        lemon::MaxWeightedPerfectMatching<lemon::FullGraph, lemon::FullGraph::EdgeMap<std::int64_t>> matching(g,
                                                                                                              weight);
        if (!matching.run())
            throw std::logic_error("minimum_distance_matching: a complete graph of even order has no perfect matching");
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        pairs.reserve(size / 2);
        for (std::size_t a = 0; a < size; ++a) {
            const auto mate = static_cast<std::size_t>(g.index(matching.mate(g(static_cast<int>(a)))));
            if (a < mate && mate < size) pairs.emplace_back(order_[a], order_[mate]);
        }
        return pairs;
    }

private:
    point_sample pool_;
    std::vector<std::uint32_t> order_; // pooled indices in lexicographic order of their points
    bool coincident_ = false;
    bool distances_finite_ = true;
    double largest_ = 0.0;
};

inline bool all_coordinates_finite(const point_sample& sample)
{
    const auto coordinates = sample.coordinates();
    return std::all_of(coordinates.begin(), coordinates.end(), [](double c) { return std::isfinite(c); });
}

enum class pool_graph_kind { minimum_spanning_tree, minimum_distance_matching };

inline std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_of(const pool_graph& graph, pool_graph_kind kind)
{
    return kind == pool_graph_kind::minimum_spanning_tree ? graph.minimum_spanning_tree()
                                                          : graph.minimum_distance_matching();
}

// The number of edges of the pool's graph that join a point of x to a point of y, as a double.
// NaN for an empty sample, a coordinate that is not finite, or a distance that overflows;
// std::invalid_argument when x and y differ in dimension.
inline double cross_edge_count(const point_sample& x, const point_sample& y, pool_graph_kind kind)
{
    if (x.dimension() != y.dimension())
        throw std::invalid_argument("cross_edge_count: the two samples differ in dimension");
    if (x.empty() || y.empty() || !all_coordinates_finite(x) || !all_coordinates_finite(y))
        return std::numeric_limits<double>::quiet_NaN();
    const pool_graph graph(x, y);
    if (!graph.distances_finite()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = x.size();
    std::size_t joining = 0;
    for (const auto& [a, b] : edges_of(graph, kind))
        if ((a < n) != (b < n)) ++joining;
    return static_cast<double>(joining);
}

} // namespace varnel
