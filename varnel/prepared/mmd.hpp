#pragma once
// The prepared form (labelling.hpp) of mmd_statistic (mmd_statistic.hpp). Built once per test:
// the bandwidth from the pool and the table of the kernel values of every pair of pooled points
// (N^2 doubles, the diagonal 0: a point's own kernel value 1 enters the statistic as the
// constants n and m). A labelling that names every pooled index exactly once is evaluated by the
// literal statistic's own sums (gaussian_kernel.hpp) over the table, without a distance or an
// exponential: the same kernel values (the bandwidth is a function of the set of points, and
// |a - b|^2 = |b - a|^2 exactly) in the same order, so the same double. Labellings that name part
// of the pool or an index twice change the bandwidth: the literal statistic serves them.
//
// Comparisons with the observed value are decided by the filter of the E statistics
// (energy_product_filter.hpp) on the kernel table, whose bound makes every decision the
// literal's. With R_i the sum of row i (its off-diagonal kernel values), s the smaller side, o
// the other (s <= o; the statistic is symmetric in its samples), W the sum over the unordered
// pairs of s and R_s, R_o the sides' row sums, the cross sum is R_s - 2W and the other side's
// pair sum (R_o - R_s + 2W) / 2, so that
//     MMD^2 = 1/s + 1/o + 2 (1/s + 1/o)^2 W + R_o / o^2 - (s + 2o) / (s o^2) R_s,
// and many labellings are decided at once from one matrix product of the kernel table with their
// sides' indicators, first in single precision (the kernel values lie in [0, 1]).
//
// The literal's error: each within sum adds at most K = max(nm, n^2, m^2) values of [0, 1] from 0,
// within gamma_{K} of its exact value (with the exact doubling, the addition of n and the
// division, gamma_{K+2}); the cross sum the same with its division; the two additions at most two
// more roundings. The three terms are at most 1, 1 and 2, so the literal is within
// gamma_{K+4} 4 of the exact combination of the table's values, plus an underflowing quotient's
// 2^-1075 (covered by the filter's underflow slack). The estimate's coefficients are each one or
// two roundings of exact integers, their products one more, the additions three: at most eight
// roundings per term.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "varnel/gaussian_kernel.hpp"
#include "varnel/labelling.hpp"
#include "varnel/point_sample.hpp"
#include "varnel/prepared/energy_product_filter.hpp"
#include "varnel/prepared/energy_statistic.hpp"
#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/rounding_error.hpp"
#include "varnel/prepared/sides.hpp"

namespace varnel {

// The literal statistic (mmd_statistic.hpp), for labellings the table cannot serve.
inline double mmd_statistic(const point_sample& x, const point_sample& y);

// The MMD's form of the table machinery (energy_statistic.hpp).
struct mmd_table_form {
    static double value(const energy_distance_table& table, const labelling& split)
    {
        const std::size_t n = split.first.size();
        const auto index = [&](std::size_t a) { return a < n ? split.first[a] : split.second[a - n]; };
        return mmd_from_kernel(n, split.second.size(),
                               [&](std::size_t a, std::size_t b) { return table.row(index(a))[index(b)]; });
    }

    // See the estimate and the literal's error above; largest is the largest kernel value.
    static std::vector<detail::size_terms> size_terms(std::size_t pooled, double largest)
    {
        std::vector<detail::size_terms> terms(pooled + 1);
        for (std::size_t n = 1; n < pooled; ++n) {
            const std::size_t m = pooled - n;
            const std::size_t s = std::min(n, m);
            const std::size_t o = pooled - s;
            const auto sd = static_cast<double>(s);
            const auto od = static_cast<double>(o);
            const double reciprocal_sum = static_cast<double>(pooled) / static_cast<double>(s * o); // 1/s + 1/o
            detail::size_terms t;
            t.constant = 1.0 / sd + 1.0 / od;
            t.own = -(static_cast<double>(s + 2 * o) / static_cast<double>(s * o * o));
            t.other = 1.0 / static_cast<double>(o * o);
            t.pairs = 2.0 * reciprocal_sum * reciprocal_sum;
            const double k = static_cast<double>(std::max({n * m, n * n, m * m}));
            const double literal_error = rounding_error::gamma(k + 4.0) * 4.0;
            terms[n] = detail::size_terms_of(t, literal_error, pooled, n, largest, 8.0);
        }
        return terms;
    }
};

class prepared_mmd_statistic {
public:
    // The labellings of pools of at least product_pool_min points are decided from matrix
    // products (prepared_table_statistic; a test of the product path asks for smaller pools).
    prepared_mmd_statistic(const point_sample& x, const point_sample& y,
                           std::size_t product_pool_min = default_product_pool_min)
            : pool_(x.dimension()), first_(x.dimension()), second_(x.dimension())
    {
        if (x.dimension() != y.dimension())
            throw std::invalid_argument("mmd_statistic: the two samples differ in dimension");
        pool_.reserve(x.size() + y.size());
        for (std::size_t i = 0; i < x.size(); ++i) pool_.push_back(x[i]);
        for (std::size_t j = 0; j < y.size(); ++j) pool_.push_back(y[j]);
        const std::size_t size = pool_.size();
        side_.resize(size);
        for (double c : pool_.coordinates())
            if (!std::isfinite(c)) return;
        const double twice_squared = twice_squared_median_distance(x, y);
        if (!usable_bandwidth(twice_squared)) return;
        // The table's points are the pooled indices; the kernel of two of them is symmetric bit
        // for bit (the table's precondition).
        std::vector<std::size_t> first_indices(x.size());
        std::vector<std::size_t> second_indices(y.size());
        std::iota(first_indices.begin(), first_indices.end(), std::size_t{0});
        std::iota(second_indices.begin(), second_indices.end(), x.size());
        table_.emplace(
            first_indices, second_indices,
            [&](std::size_t a, std::size_t b) {
                return a == b ? 0.0 : gaussian_kernel(pool_[a], pool_[b], twice_squared);
            },
            product_pool_min);
    }

    double value(const labelling& split) const
    {
        if (split.first.empty() || split.second.empty()) return std::numeric_limits<double>::quiet_NaN();
        if (!mark_sides(split, side_)) return literal(split);
        if (!table_) return std::numeric_limits<double>::quiet_NaN();
        return table_->value(split);
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (tabled(split)) return table_->extreme(observed, upper_tail, split);
        return counts_as_extreme(observed, value(split), upper_tail);
    }

    std::size_t wide_batch() const { return table_ ? table_->wide_batch() : 1; }

    // extreme() of any number of labellings: from the table's matrix products where every one of
    // them is a partition of the pool, one by one otherwise.
    void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                       split_outcome* outcomes) const
    {
        if (std::all_of(splits, splits + count, [&](const labelling& split) { return tabled(split); }))
            return table_->extreme_batch(observed, upper_tail, splits, count, outcomes);
        for (std::size_t k = 0; k < count; ++k)
            outcomes[k] =
                extreme(observed, upper_tail, splits[k]) ? split_outcome::extreme : split_outcome::not_extreme;
    }

    // Whether many labellings are decided at once from matrix products (and first in single
    // precision), and what that pass has tried and settled so far.
    bool multiplies() const { return table_ && table_->multiplies(); }
    bool single_pass() const { return table_ && table_->single_pass(); }
    single_pass_tally single_tally() const { return table_ ? table_->single_tally() : single_pass_tally{}; }

private:
    // Whether the table serves split: it exists and split partitions the pool into two sides
    // that are not empty.
    bool tabled(const labelling& split) const
    {
        return table_ && !split.first.empty() && !split.second.empty() && mark_sides(split, side_);
    }

    double literal(const labelling& split) const
    {
        first_.clear();
        second_.clear();
        for (std::uint32_t index : split.first) first_.push_back(pool_[index]);
        for (std::uint32_t index : split.second) second_.push_back(pool_[index]);
        return mmd_statistic(first_, second_);
    }

    point_sample pool_;
    // The kernel table and its filter; empty where a coordinate is not finite or the bandwidth is
    // not usable (the statistic is then NaN for every partition).
    std::optional<prepared_table_statistic<mmd_table_form>> table_;
    mutable std::vector<std::uint8_t> side_;
    mutable point_sample first_;
    mutable point_sample second_;
};

} // namespace varnel
