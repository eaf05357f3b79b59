#pragma once
// The prepared form of the multivariate E statistic (mv_e_statistic.hpp) for the permutation
// drivers (labelling.hpp): the distance table of energy_table.hpp, the filter by row sums, and
// for many labellings at once the same filter with its pair sums from one matrix product.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "varnel/labelling.hpp"
#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/rounding_error.hpp"

namespace varnel {

// The prepared form of an energy statistic for any distance, with the filter by row sums.
//
// With R_i the sum of row i of the table and a labelling that partitions the pool, the exact sums
// satisfy S_x = sum_{i in x} R_i = A + B and S_y = A + C (the table is symmetric). With W the sum
// over the unordered pairs of the smaller side s (B = 2W when s is x, the diagonal being 0), the
// bracket of the statistic becomes a combination of S_s, S_o (the other side) and W alone:
//     E = P S_s - Q S_o - Rw W,  P = (2o + s)/(o N), Q = s/(o N), Rw = 2N/(nm),
// which needs s(s-1)/2 + N look-ups instead of nm + n^2 + m^2.
//
// Its error against E* on the table's entries (rho = 0): R_i adds N entries (gamma_{N-1}), S_s
// then s of them (gamma_{N+s-2}), S_o gamma_{N+o-2}, W gamma_{w-1} with w = s(s-1)/2 (F1). P, Q
// and Rw are one quotient of exact integers each, and each term is multiplied once and passes at
// most two subtractions, so (F2) with Ka = max(N + o, w) + 4
//     |v - E*| <= gamma_{Ka} (P S_s + Q S_o + Rw W)
//              <= gamma_{Ka} dmax (P s N + Q o N + Rw w),
// dmax the largest entry. The literal's a + b + c is at most 2 dmax + dmax + dmax = 4 dmax.
//
// Many labellings at once (extreme_batch, up to wide_batch() of them, for pools of at least
// product_pool_min): W of each is the quadratic
// form a'Ua of the indicator a of its smaller side with the table's strictly upper triangle U
// (a'Ua sums D_ij over the pairs i < j of the side). The indicators of a batch are the columns of
// a 0/1 matrix A, and the product U A is one triangular matrix product of Eigen, which runs near
// the processor's peak for the instruction set the program is compiled for; W of column k is
// then the sum of (U A)_ik over the indices i of its side. Every product D_ij a_j is exact (a_j is
// 0 or 1; a product by 0 or an added 0 is exact), so each entry of U A is a sum of at most N - 1
// table entries, added in whatever order and blocking Eigen chooses (fused or not), and W adds s
// of those: every term passes through at most 2N roundings, and the computed W is within
// gamma_{2N+4} W of the exact one (Higham, section 4.2), whatever the product's order of
// operations. The bound above then holds with Kb = max(N + o, 2N + 4) + 4 in place of Ka, and the
// decision is the literal's as for one labelling: only where the bound cannot settle the
// comparison is the literal sum formed from the table.
//
// The sizes of a labelling enter only through the coefficients of its first-side size n, so the
// same product serves the size-preserving re-splits of the shuffles and the coin relabellings,
// whose sides change size from one labelling to the next: each column is the indicator of its
// own labelling's smaller side. A labelling that does not partition the pool is decided alone.
//
// Precondition (labelling.hpp): every index a labelling names is below x.size() + y.size();
// checked where NDEBUG is not defined.
class prepared_energy_statistic {
public:
    // The labellings of pools of at least product_pool_min values (default_product_pool_min
    // unless a test of the product path asks for smaller ones) are decided from the matrix product.
    template <class Point, class Distance>
    prepared_energy_statistic(const std::vector<Point>& x, const std::vector<Point>& y, Distance distance,
                              std::size_t product_pool_min = default_product_pool_min)
        : table_(x, y, distance)
    {
        const std::size_t pooled = table_.size();
        if (pooled < 2 || pooled > max_filtered_pool || !table_.bounded()) return;

        row_sums_.resize(pooled);
        for (std::size_t i = 0; i < pooled; ++i) {
            const double* distances = table_.row(i);
            double sum = 0.0;
            for (std::size_t k = 0; k < pooled; ++k) sum += distances[k];
            row_sums_[i] = sum;
        }

        const double largest = table_.largest();
        const auto big_n = static_cast<double>(pooled);
        terms_.resize(pooled + 1);
        for (std::size_t n = 1; n < pooled; ++n) {
            const std::size_t m = pooled - n;
            const std::size_t s = std::min(n, m);
            const std::size_t o = pooled - s;
            const std::size_t w = s * (s - 1) / 2;
            size_terms& t = terms_[n];
            t.own = static_cast<double>(2 * o + s) / static_cast<double>(o * pooled);
            t.other = static_cast<double>(s) / static_cast<double>(o * pooled);
            t.pairs = 2.0 * big_n / static_cast<double>(n * m);
            const double approximation_error =
                rounding_error::gamma(static_cast<double>(std::max(pooled + o, w) + 4)) * largest *
                (t.own * static_cast<double>(s * pooled) + t.other * static_cast<double>(o * pooled) +
                 t.pairs * static_cast<double>(w));
            t.error = 2.0 * (literal_energy_error(n, m, 4.0 * largest) + approximation_error) + underflow_slack;
            const double product_error =
                rounding_error::gamma(static_cast<double>(std::max(pooled + o, 2 * pooled + 4) + 4)) * largest *
                (t.own * static_cast<double>(s * pooled) + t.other * static_cast<double>(o * pooled) +
                 t.pairs * static_cast<double>(w));
            t.batch_error = 2.0 * (literal_energy_error(n, m, 4.0 * largest) + product_error) + underflow_slack;
        }
        // U A needs a zero diagonal (a point's distance from itself, 0 for every finite point).
        if (pooled < std::max<std::size_t>(product_pool_min, 2)) return;
        for (std::size_t i = 0; i < pooled; ++i)
            if (table_.row(i)[i] != 0.0) return;
        indicators_.resize(static_cast<Eigen::Index>(pooled), static_cast<Eigen::Index>(product_batch));
        products_.resize(static_cast<Eigen::Index>(pooled), static_cast<Eigen::Index>(product_batch));
    }

    double value(const labelling& split) const
    {
        check_labelling_indices(split, table_.size());
        return table_.statistic(split);
    }

    // Precondition: split names every pooled index exactly once (both drivers' labellings do);
    // otherwise the result is meaningless. value() needs only the indices below the pool's size
    // (labelling.hpp).
    energy_estimate estimate(const labelling& split) const
    {
        check_labelling_indices(split, table_.size());
        if (!filtered(split)) return {};
        const std::span<const std::uint32_t> smaller = smaller_side(split);
        return combine(split, table_.unordered_pair_sum(smaller), terms_[split.first.size()].error);
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (std::isnan(observed)) return false;
        return decide_extreme(observed, upper_tail, estimate(split), [&] { return value(split); });
    }

    // The smallest pool whose labellings are decided from the matrix product: below it the
    // table is small enough for the pair sums by look-up to be as fast, and a product of a batch
    // costs more to set up than it saves.
    static constexpr std::size_t default_product_pool_min = 512;
    // The columns of one product: enough to spread the cost of Eigen's packing of the table.
    static constexpr std::size_t product_batch = 128;

    // Whether extreme_batch decides from the matrix product: the pool has at least
    // product_pool_min values (see the constructor), the filter is on and the table's diagonal is 0 (otherwise it
    // decides one by one).
    bool multiplies() const { return indicators_.size() != 0; }

    // The batch extreme_batch decides at once (labelling.hpp); 1 where it does not multiply.
    std::size_t wide_batch() const { return multiplies() ? product_batch : 1; }

    // extreme() of any number of labellings (labelling.hpp), their pair sums from one matrix
    // product per product_batch of them (see above). Labellings the filter does not serve, and
    // all of them where the form does not multiply, are decided one by one.
    void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                       split_outcome* outcomes) const
    {
        for (std::size_t k = 0; k < count; ++k) check_labelling_indices(splits[k], table_.size());
        for (std::size_t done = 0; done < count; done += product_batch)
            decide_batch(observed, upper_tail, splits + done, std::min(product_batch, count - done), outcomes + done);
    }

private:
    // Coefficients and bounds for one first-side size n: error with the pair sum added in any
    // order of its own, batch_error with the pair sum from the matrix product.
    struct size_terms {
        double own = 0.0;
        double other = 0.0;
        double pairs = 0.0;
        double error = std::numeric_limits<double>::infinity();
        double batch_error = std::numeric_limits<double>::infinity();
    };

    // extreme_batch for count <= product_batch labellings.
    void decide_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                      split_outcome* outcomes) const
    {
        const auto in_product = [&](const labelling& split) {
            return !std::isnan(observed) && indicators_.size() != 0 && filtered(split);
        };
        Eigen::Index columns = 0;
        for (std::size_t k = 0; k < count; ++k) columns += in_product(splits[k]) ? 1 : 0;
        if (columns > 0) {
            indicators_.leftCols(columns).setZero();
            Eigen::Index column = 0;
            for (std::size_t k = 0; k < count; ++k) {
                if (!in_product(splits[k])) continue;
                for (const std::uint32_t i : smaller_side(splits[k])) indicators_(i, column) = 1.0;
                ++column;
            }
            const auto pooled = static_cast<Eigen::Index>(table_.size());
            // The table is symmetric: read row by row, it is its own transpose read column by column.
            const Eigen::Map<const Eigen::MatrixXd> table(table_.row(0), pooled, pooled);
            products_.leftCols(columns).noalias() =
                table.triangularView<Eigen::StrictlyUpper>() * indicators_.leftCols(columns);
        }
        Eigen::Index column = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const labelling& split = splits[k];
            bool counts = false;
            if (!in_product(split)) {
                counts = extreme(observed, upper_tail, split);
            } else {
                double pairs = 0.0;
                for (const std::uint32_t i : smaller_side(split)) pairs += products_(i, column);
                ++column;
                const energy_estimate e = combine(split, pairs, terms_[split.first.size()].batch_error);
                counts = decide_extreme(observed, upper_tail, e, [&] { return value(split); });
            }
            outcomes[k] = counts ? split_outcome::extreme : split_outcome::not_extreme;
        }
    }

    // Whether the filter serves split: the filter is on and split partitions the pool into two
    // sides that are not empty (by their sizes; see the precondition of estimate()).
    bool filtered(const labelling& split) const
    {
        const std::size_t n = split.first.size();
        const std::size_t m = split.second.size();
        return !terms_.empty() && n != 0 && m != 0 && n + m == table_.size();
    }

    static std::span<const std::uint32_t> smaller_side(const labelling& split)
    {
        return split.first.size() <= split.second.size() ? split.first : split.second;
    }

    // The filter's estimate from the pair sum of the smaller side, with the given bound.
    energy_estimate combine(const labelling& split, double pairs, double error) const
    {
        const double* row_sums = row_sums_.data();
        double first_sum = 0.0;
        for (const std::uint32_t i : split.first) first_sum += row_sums[i];
        double second_sum = 0.0;
        for (const std::uint32_t j : split.second) second_sum += row_sums[j];
        const bool first_smaller = split.first.size() <= split.second.size();
        const size_terms& t = terms_[split.first.size()];
        const double own = first_smaller ? first_sum : second_sum;
        const double other = first_smaller ? second_sum : first_sum;
        return {t.own * own - t.pairs * pairs - t.other * other, error};
    }

    energy_distance_table table_;
    std::vector<double> row_sums_;
    std::vector<size_terms> terms_; // indexed by n; empty when the filter is off
    // The batch's indicators and U A; empty when the filter is off or the diagonal is not 0.
    mutable Eigen::MatrixXd indicators_;
    mutable Eigen::MatrixXd products_;
};

using prepared_mv_e_statistic = prepared_energy_statistic;

} // namespace varnel
