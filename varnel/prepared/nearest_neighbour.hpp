#pragma once
// The nearest neighbours of every point of a pool, and the prepared form of a nearest-neighbour
// statistic built on them.
//
// Labels do not change distances, so within one permutation test the r-th nearest other point of
// every pooled point is fixed; a labelling only decides which of these neighbours carry the
// point's own label. That holds when the sort the statistic performs cannot leave a different
// point at any examined position: for every reference point the k + 1 smallest distances
// (position 0, the point itself at distance 0, up to position k) rise strictly, and the next
// distance, if there is one, is larger than the k-th (the table is then "decisive").
//
// Where distances tie, the point a sort leaves at an examined position is one of the tie group
// there (every point at that distance from the reference), and which one depends on the sort's
// input. The statistic sorts the whole pool for one reference after another, each sort starting
// from the order the previous one left, so that input is the outcome of every earlier sort: a
// point's count is not a function of its own row, and a per-point fallback cannot reproduce it.
// Only labels are read, though. For a labelling under which every tie group lies on one side,
// every point that can stand at an examined position has the same side, and the count from the
// table is the statistic's, whatever order the sorts leave; a labelling that splits a tie group
// goes to the statistic itself, which alone reproduces its sorts (O(k N^2 log N) for N pooled
// points: with ties across the sides every sort's whole outcome feeds the next one).
//
// Large pools (tree_pool_min points and more) find each point's candidates with a k-d tree
// (nanoflann, J. L. Blanco and P. K. Rai, 2014) instead of from all pairs: O(N log N) instead of
// O(N^2). The tree only proposes; what is kept is decided with the statistic's own separations.
// For each point the tree's k + 2 nearest give a squared Euclidean distance D*, at least the true
// (k + 2)-th smallest; a radius search then returns every point whose squared distance, as the
// tree computes it, is below D* (1 + 2^-20) + 2^-1000. The tree prunes a cell by a lower bound on
// its distance built up over at most one update per level of additions and subtractions of
// non-negative terms that only grow along the path, so it errs by a few dozen ulps at most, far
// inside the relative margin 2^-20; the absolute 2^-1000 keeps the margin where distances
// underflow. The separation is the squared Euclidean distance in the tree's order of operations,
// or |a - b| in one dimension, which (a - b)^2 orders the same way up to ties (rounding is
// monotonic). So every point that can be among the k + 2 nearest by the separation is among the
// candidates; their separations are computed and sorted as the all-pairs route sorts them, and
// the strictness test is the same. A point with fewer candidates than positions examined (squares
// that overflow) has its row computed from all pairs. Where the table is decisive, each point's
// neighbours are therefore the ones the all-pairs route finds; where it is not, both routes say so.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include <nanoflann.hpp>

#include "varnel/labelling.hpp"
#include "varnel/nearest_neighbour.hpp"
#include "varnel/prepared/sides.hpp"
#include "varnel/sample_checks.hpp"
#include "varnel/static_matrix.hpp"

namespace varnel {

// The coordinates of the points a k-d tree indexes (see above): a value is its only coordinate.
inline std::size_t coordinate_count(double) { return 1; }
inline double coordinate(double point, std::size_t) { return point; }
template <std::size_t R, class T>
std::size_t coordinate_count(const static_matrix<R, 1, T>&)
{
    return R;
}
template <std::size_t R, class T>
double coordinate(const static_matrix<R, 1, T>& point, std::size_t d)
{
    return point[d];
}

// The smallest pool whose neighbour table is built with the k-d tree by default.
inline constexpr std::size_t default_tree_pool_min = 1024;

namespace detail {

// A pool as nanoflann's data set.
template <class Point>
struct pool_cloud {
    std::span<const Point> pool;

    std::size_t kdtree_get_point_count() const { return pool.size(); }
    double kdtree_get_pt(std::uint32_t i, std::size_t d) const { return coordinate(pool[i], d); }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

} // namespace detail

// For every pooled point the pooled indices of its k nearest other points, nearest first, by
// `separation` with the point as the reference. Precondition: k >= 1, more than k points, all
// finite. Pools of at least tree_pool_min points find the candidates with a k-d tree (see above).
template <class Point>
class neighbour_table {
public:
    neighbour_table() = default;

    neighbour_table(std::span<const Point> pool, unsigned int k, std::size_t tree_pool_min = default_tree_pool_min)
        : k_(k), size_(pool.size())
    {
        const std::size_t examined = std::min<std::size_t>(std::size_t{k} + 2, size_);
        neighbours_.resize(size_ * k);
        std::vector<double> distance(size_);
        std::vector<std::uint32_t> order(size_);
        std::vector<std::uint32_t> near;
        // Row i from the candidates in order[0, count): sorted nearest first, strictness tested.
        const auto keep_row = [&](std::size_t i, std::size_t count) {
            for (std::size_t c = 0; c < count; ++c) distance[order[c]] = separation(pool[i], pool[order[c]]);
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(examined),
                              order.begin() + static_cast<std::ptrdiff_t>(count),
                              [&](std::uint32_t a, std::uint32_t b) { return distance[a] < distance[b]; });
            bool strict = true;
            for (std::size_t p = 1; p < examined; ++p)
                if (!(distance[order[p - 1]] < distance[order[p]])) strict = false;
            std::copy_n(order.begin() + 1, k, neighbours_.begin() + static_cast<std::ptrdiff_t>(i * k));
            if (!strict) {
                decisive_ = false;
                keep_tie_groups(i, std::span<const std::uint32_t>(order).first(count), distance, distance[order[k]],
                                near);
            }
        };
        const auto all_pairs_row = [&](std::size_t i) {
            std::iota(order.begin(), order.end(), std::uint32_t{0});
            keep_row(i, size_);
        };
        if (size_ < std::max<std::size_t>(tree_pool_min, 1)) {
            for (std::size_t i = 0; i < size_; ++i) all_pairs_row(i);
        } else {
            using cloud = detail::pool_cloud<Point>;
            using tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, cloud>, cloud, -1,
                                                             std::uint32_t>;
            const cloud points{pool};
            const std::size_t dimension = coordinate_count(pool[0]);
            const tree index(static_cast<int>(dimension), points, nanoflann::KDTreeSingleIndexAdaptorParams(16));
            std::vector<double> query(dimension);
            std::vector<std::uint32_t> nearest(examined);
            std::vector<double> nearest_squares(examined);
            std::vector<std::pair<std::uint32_t, double>> within;
            const nanoflann::SearchParams unsorted(32, 0.0F, false);
            for (std::size_t i = 0; i < size_; ++i) {
                for (std::size_t d = 0; d < dimension; ++d) query[d] = coordinate(pool[i], d);
                const std::size_t found = index.knnSearch(query.data(), examined, nearest.data(), nearest_squares.data());
                std::size_t count = 0;
                if (found == examined) {
                    const double radius = nearest_squares[found - 1] * (1.0 + 0x1p-20) + 0x1p-1000;
                    within.clear();
                    index.radiusSearch(query.data(), radius, within, unsorted);
                    for (const std::pair<std::uint32_t, double>& candidate : within) order[count++] = candidate.first;
                }
                if (count >= examined) {
                    keep_row(i, count);
                } else {
                    all_pairs_row(i);
                }
            }
        }

        // In one 64-bit word, bit r * size + i stands for the pair (point i, its neighbour r).
        single_word_ = decisive_ && std::size_t{k} * size_ <= 64;
        if (single_word_) {
            reached_by_.assign(size_, 0);
            pairs_of_.assign(size_, 0);
            for (std::size_t i = 0; i < size_; ++i) {
                for (std::size_t r = 0; r < k; ++r) {
                    const std::uint64_t pair = std::uint64_t{1} << (r * size_ + i);
                    reached_by_[neighbours_[i * k + r]] |= pair;
                    pairs_of_[i] |= pair;
                }
            }
        } else {
            side_.resize(size_);
        }
    }

    // Whether every examined position holds the same point whatever order equal distances are
    // left in.
    bool decisive() const { return decisive_; }

    // Whether the table can count labellings: it is decisive, or its tie groups are kept (see
    // same_side_counts); false when the tie groups would exceed their budget (see below).
    bool counts_labellings() const { return !groups_over_budget_; }

    // The tie groups: in a row that is not strict, every group of two or more points at one
    // distance from the reference that covers an examined position (members in ascending order).
    std::size_t tie_group_count() const { return group_ends_.size(); }
    std::span<const std::uint32_t> tie_group(std::size_t g) const
    {
        const std::size_t begin = g == 0 ? 0 : group_ends_[g - 1];
        return std::span<const std::uint32_t>(group_members_).subspan(begin, group_ends_[g] - begin);
    }

    // The k nearest other points of pooled point i, nearest first (meaningful where decisive).
    std::span<const std::uint32_t> neighbours(std::size_t i) const
    {
        return std::span<const std::uint32_t>(neighbours_).subspan(i * k_, k_);
    }

    // The least and the most (point, r) pairs whose r-th nearest neighbour is on the point's side
    // that the sorts of the rows can leave, or nothing when split does not name every pooled
    // index exactly once. Both are the count when the table is decisive. A tie group on one side
    // adds the same in any order; one that straddles the sides adds from 0 to e for its e examined
    // positions, since each position r is read from a sort of its own (r = 1 ... k in turn) and
    // may hold any of the group's points. Precondition: counts_labellings().
    struct count_range {
        std::uint32_t least = 0;
        std::uint32_t most = 0;
    };
    std::optional<count_range> same_side_counts(const labelling& split) const
    {
        if (single_word_) {
            const std::optional<std::uint32_t> count = same_side_count_single_word(split);
            if (!count) return std::nullopt;
            return count_range{*count, *count};
        }
        return same_side_counts_by_sides(split);
    }

    // The number of (point, r) pairs whose r-th nearest neighbour is on the point's side, where
    // every sort of the rows leaves the same (same_side_counts), and nothing otherwise.
    std::optional<std::uint32_t> same_side_count(const labelling& split) const
    {
        const std::optional<count_range> range = same_side_counts(split);
        if (!range || range->least != range->most) return std::nullopt;
        return range->least;
    }

private:
    std::optional<std::uint32_t> same_side_count_single_word(const labelling& split) const
    {
        if (split.first.size() + split.second.size() != size_) return std::nullopt;
        // With as many names as points, naming every point means naming each once.
        std::uint64_t named = 0;
        std::uint64_t second_points = 0;
        std::uint64_t second_neighbours = 0;
        for (std::uint32_t index : split.first) {
            if (index >= size_) return std::nullopt;
            named |= std::uint64_t{1} << index;
        }
        for (std::uint32_t index : split.second) {
            if (index >= size_) return std::nullopt;
            named |= std::uint64_t{1} << index;
            second_points |= pairs_of_[index];
            second_neighbours |= reached_by_[index];
        }
        const std::uint64_t all = size_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size_) - 1;
        if (named != all) return std::nullopt;
        // A pair is in second_points when its point is on the second side and in
        // second_neighbours when its neighbour is; the pairs in exactly one straddle the sides.
        const auto differing = static_cast<std::uint32_t>(std::popcount(second_points ^ second_neighbours));
        return static_cast<std::uint32_t>(k_ * size_) - differing;
    }

    // Keeps the tie groups of row i, which is not strict. Its candidates hold every point as near
    // as its k-th smallest distance, kth; the points up to kth, nearest first, are the positions 0
    // to k and the rest of the group at kth. Beyond the budget (tie_budget_per_entry entries per
    // table entry, tie_budget in all) nothing is kept and the table counts no labelling: memory
    // stays linear in the table.
    void keep_tie_groups(std::size_t i, std::span<const std::uint32_t> candidates, const std::vector<double>& distance,
                         double kth, std::vector<std::uint32_t>& near)
    {
        if (groups_over_budget_) return;
        near.clear();
        for (std::uint32_t c : candidates)
            if (distance[c] <= kth) near.push_back(c);
        std::sort(near.begin(), near.end(), [&](std::uint32_t a, std::uint32_t b) {
            return distance[a] < distance[b] || (distance[a] == distance[b] && a < b);
        });
        for (std::size_t begin = 0; begin < near.size();) {
            std::size_t end = begin + 1;
            while (end < near.size() && distance[near[end]] == distance[near[begin]]) ++end;
            if (end - begin >= 2) {
                const std::size_t budget = std::min(tie_budget_per_entry * neighbours_.size(), tie_budget);
                if (group_members_.size() + (end - begin) > budget) {
                    groups_over_budget_ = true;
                    group_members_ = {};
                    group_ends_ = {};
                    group_rows_ = {};
                    group_starts_ = {};
                    return;
                }
                group_members_.insert(group_members_.end(), near.begin() + static_cast<std::ptrdiff_t>(begin),
                                      near.begin() + static_cast<std::ptrdiff_t>(end));
                keep_group_place(i, begin);
            }
            begin = end;
        }
    }

    void keep_group_place(std::size_t row, std::size_t start)
    {
        group_ends_.push_back(group_members_.size());
        group_rows_.push_back(static_cast<std::uint32_t>(row));
        group_starts_.push_back(static_cast<std::uint32_t>(start));
    }

    std::optional<count_range> same_side_counts_by_sides(const labelling& split) const
    {
        if (!mark_sides(split, side_)) return std::nullopt;
        std::uint32_t count = 0;
        const std::uint32_t* neighbour = neighbours_.data();
        for (std::size_t i = 0; i < size_; ++i) {
            const std::uint8_t own = side_[i];
            for (unsigned int r = 0; r < k_; ++r) count += side_[*neighbour++] == own ? 1u : 0u;
        }
        // A group that straddles the sides: its examined positions first ... last add from 0 to
        // their number instead of what the table's points there add.
        std::uint32_t least = count;
        std::uint32_t most = count;
        std::size_t begin = 0;
        for (std::size_t g = 0; g < group_ends_.size(); ++g) {
            const std::size_t end = group_ends_[g];
            const std::uint8_t side = side_[group_members_[begin]];
            bool straddles = false;
            for (std::size_t m = begin + 1; m < end; ++m) straddles = straddles || side_[group_members_[m]] != side;
            if (straddles) {
                const std::size_t row = group_rows_[g];
                const std::uint8_t own = side_[row];
                const std::size_t first = std::max<std::size_t>(group_starts_[g], 1);
                const std::size_t last = std::min<std::size_t>(group_starts_[g] + (end - begin) - 1, k_);
                for (std::size_t r = first; r <= last; ++r) {
                    least -= side_[neighbours_[row * k_ + r - 1]] == own ? 1u : 0u;
                    most += side_[neighbours_[row * k_ + r - 1]] == own ? 0u : 1u;
                }
            }
            begin = end;
        }
        return count_range{least, most};
    }

    // Tie groups kept: at most this many member entries per neighbour entry of the table, and at
    // most tie_budget in all (16 MiB).
    static constexpr std::size_t tie_budget_per_entry = 8;
    static constexpr std::size_t tie_budget = std::size_t{1} << 22;

    unsigned int k_ = 0;
    std::size_t size_ = 0;
    bool decisive_ = true;
    bool groups_over_budget_ = false;
    // The members of every kept tie group one after the other, where each group ends, its row
    // and its first position in the row.
    std::vector<std::uint32_t> group_members_;
    std::vector<std::size_t> group_ends_;
    std::vector<std::uint32_t> group_rows_;
    std::vector<std::uint32_t> group_starts_;
    bool single_word_ = false;
    std::vector<std::uint32_t> neighbours_;
    // With at most 64 pairs: the pairs whose neighbour is point j, and the pairs of point j.
    std::vector<std::uint64_t> reached_by_;
    std::vector<std::uint64_t> pairs_of_;
    // Otherwise, the side of every point under the labelling being counted.
    mutable std::vector<std::uint8_t> side_;
};

// The prepared form (labelling.hpp) of a nearest-neighbour statistic with k neighbours whose
// literal form is literal(first, second) on samples of Point. The literal form counts, over every
// reference point and r = 1 ... k, the point at position r of the pool sorted by distance from the
// reference, and divides by k * (n + m) formed in unsigned 32-bit arithmetic.
//
// Three regimes, fixed when the form is built:
//   - a result that no labelling of the whole pool changes (a point that is not finite, k = 0, or
//     no more than k points): the literal's value on x and y, computed once;
//   - a neighbour table that counts labellings (decisive, or with its tie groups within their
//     budget): the count from the table for every labelling that keeps each tie group on one
//     side; for the others extreme() decides from the least and the most count any sort can
//     leave, and the literal form gives the value where these two disagree (and for value());
//   - otherwise the literal form on the samples the labelling names, materialised in its order.
// A labelling that does not name every pooled index exactly once also goes to the literal form.
//
// Precondition (labelling.hpp): every index a labelling names is below x.size() + y.size();
// checked where NDEBUG is not defined.
template <class Point, class Literal>
class prepared_nearest_neighbour {
public:
    prepared_nearest_neighbour(const std::vector<Point>& x, const std::vector<Point>& y, unsigned int k,
                               Literal literal)
        : literal_(literal), k_(k)
    {
        pool_.reserve(x.size() + y.size());
        pool_.insert(pool_.end(), x.begin(), x.end());
        pool_.insert(pool_.end(), y.begin(), y.end());
        first_.reserve(pool_.size());
        second_.reserve(pool_.size());

        if (!all_finite(pool_) || k == 0 || pool_.size() <= k) {
            regime_ = regime::fixed;
            fixed_ = literal_(x, y);
            side_.resize(pool_.size());
            return;
        }
        table_ = neighbour_table<Point>(pool_, k);
        regime_ = table_.counts_labellings() ? regime::table : regime::literal;
    }

    double value(const labelling& split) const
    {
        check_labelling_indices(split, pool_.size());
        if (regime_ == regime::table) {
            if (const auto range = table_.same_side_counts(split); range && range->least == range->most)
                return share(range->least);
        } else if (regime_ == regime::fixed && mark_sides(split, side_)) {
            return fixed_;
        }
        return literal_value(split);
    }

    // Where tie groups straddle the sides, the value lies between the shares of the least and the
    // most counts any sort can leave (the division rounds monotonically); when both give the same
    // answer, so does the literal value, which is computed only otherwise.
    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        check_labelling_indices(split, pool_.size());
        if (regime_ == regime::table) {
            if (const auto range = table_.same_side_counts(split)) {
                const bool at_least = counts_as_extreme(observed, share(range->least), upper_tail);
                if (range->least == range->most ||
                    at_least == counts_as_extreme(observed, share(range->most), upper_tail))
                    return at_least;
                return counts_as_extreme(observed, literal_value(split), upper_tail);
            }
        }
        return counts_as_extreme(observed, value(split), upper_tail);
    }

    // The observed statistic of a test, deferred (labelling.hpp): where the table counts the
    // observed labelling, it is known first by the shares of the least and the most count its tie
    // groups allow, and its literal double, which on a tied pool costs O(k N^2 log N), is computed
    // only when a comparison needs it. Elsewhere it is the value, computed at once.
    class deferred_observed {
    public:
        deferred_observed(const prepared_nearest_neighbour& prepared, const labelling& split)
            : literal_(prepared, split)
        {
            if (prepared.regime_ == regime::table) {
                if (const auto range = prepared.table_.same_side_counts(split)) {
                    least_ = prepared.share(range->least);
                    most_ = prepared.share(range->most);
                    bounded_ = true;
                    return;
                }
            }
            literal();
        }

        // Where bounded, the literal is a count's share of k (n + m) looks, a number.
        bool is_number() const { return bounded_ || !std::isnan(literal()); }
        bool bounded() const { return bounded_; }
        double least() const { return least_; }
        double most() const { return most_; }
        double literal() const { return literal_.get(); }

    private:
        deferred_value<prepared_nearest_neighbour> literal_;
        bool bounded_ = false;
        double least_ = 0.0;
        double most_ = 0.0;
    };

    deferred_observed observe(const labelling& observed_split) const { return {*this, observed_split}; }

    // Decided by the two ranges of shares where they part: for the upper tail the relabelling
    // counts when the observed value's largest possible share is at most its least, and does not
    // when the observed value's least exceeds its largest (the lower tail mirrored); otherwise
    // the observed literal decides, as above.
    bool extreme(const deferred_observed& observed, bool upper_tail, const labelling& split) const
    {
        check_labelling_indices(split, pool_.size());
        if (observed.bounded() && regime_ == regime::table) {
            if (const auto range = table_.same_side_counts(split)) {
                const double least = share(range->least);
                const double most = share(range->most);
                if (upper_tail ? observed.most() <= least : observed.least() >= most) return true;
                if (upper_tail ? observed.least() > most : observed.most() < least) return false;
            }
        }
        return extreme(observed.literal(), upper_tail, split);
    }

private:
    enum class regime { fixed, table, literal };

    // The count divided by k (n + m), formed in unsigned 32-bit arithmetic as the literal does.
    double share(std::uint32_t count) const
    {
        const auto looks = static_cast<std::uint32_t>(k_ * static_cast<std::uint32_t>(pool_.size()));
        return static_cast<double>(count) / static_cast<double>(looks);
    }

    double literal_value(const labelling& split) const
    {
        first_.clear();
        second_.clear();
        for (std::uint32_t index : split.first) first_.push_back(pool_[index]);
        for (std::uint32_t index : split.second) second_.push_back(pool_[index]);
        return literal_(first_, second_);
    }

    Literal literal_;
    unsigned int k_;
    std::vector<Point> pool_;
    regime regime_ = regime::literal;
    double fixed_ = 0.0;
    neighbour_table<Point> table_;
    mutable std::vector<std::uint8_t> side_;
    mutable std::vector<Point> first_;
    mutable std::vector<Point> second_;
};

} // namespace varnel
