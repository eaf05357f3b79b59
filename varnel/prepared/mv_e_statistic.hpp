#pragma once
// The prepared form of the multivariate E statistic (mv_e_statistic.hpp) for the permutation
// drivers (labelling.hpp): the distance table of energy_table.hpp, the filter by row sums, and
// for many labellings at once the same filter with its pair sums from one matrix product. Pools
// whose table would exceed a memory budget keep no table: their distances are computed block by
// block for each product, and the literal statistic from the samples a labelling names.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "varnel/distances.hpp"
#include "varnel/energy.hpp"
#include "varnel/labelling.hpp"
#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/rounding_error.hpp"
#include "varnel/prepared/sides.hpp"
#include "varnel/sample.hpp"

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
// Without a table (prepared_mv_e_statistic above its budget) the product is formed one band of
// rows at a time, each band's distances computed into a buffer by the statistic's distance: the
// entries of U A are again sums of at most N - 1 distances, in another order, and the same bound
// holds. The row sums and the largest distance are computed once, in any order (F1). These pools
// may be larger than max_filtered_pool; the bound's arithmetic stays exact up to
// max_product_pool (nm, n^2, m^2 and s N below 2^53, and 3nm + 8 below 2^35, so that
// underflow_slack still covers the underflow terms).
//
// The single-precision first pass. Where the table is kept and its largest entry is at most
// 2^64, a batch is first multiplied in single precision, at twice the vector lanes and half the
// bytes to pack: F (an N x N float matrix, half the table's bytes) holds f_ij = fl32(D_ij) for
// i < j, and U A is formed as the sum over depth blocks J of at most single_depth columns of the
// single products F[:, J] A[J, :] (the diagonal block's strict upper triangle only), each
// converted to double (exactly) and added in double. With v = 2^-24 and g_k = k v / (1 - k v)
// (gamma_k of single precision):
//   - f_ij = D_ij (1 + d) + z, |d| <= v, |z| <= 2^-150 (z != 0 only below 2^-126, where the
//     conversion underflows); nothing overflows (every sum is at most 4096 2^64, far below 2^128);
//   - each single entry of a block product is a sum of at most single_depth terms f_ij a_j,
//     each exact (a_j is 0 or 1; a fused a_j f_ij + c rounds once, as the addition), added in
//     any order: within g_{K-1} of its exact sum (F1; an addition with a subnormal result is
//     exact, F3), K = single_depth, so every D_ij reaches it with a factor (1 + d)(1 + t),
//     within 1 + g_K (F2), and every z with a factor below 2;
//   - the double sums of the c = ceil(N / K) block results of a row and then of the s rows of
//     the side add at most c + s roundings: gamma_{c+s} (F1).
// So the computed pair sum W~ satisfies |W~ - W| <= eW W + a with eW = (1 + g_K)(1 + gamma_{c+s})
// - 1 and a = w 2^-148 (the w terms' z, each with a factor below 4), and W <= (W~ + a) / (1 - eW).
// In the estimate the pair-sum term Rw W~ takes at most four more roundings (the quotient Rw,
// its product, two subtractions): its error is at most ((1 + eW)(1 + gamma_4) - 1) Rw W~ /
// (1 - eW) plus 4 Rw a, far less than Rw w 2^-145 (eW < 2^-10); the row-sum terms keep their
// errors gamma_{N+o+4} dmax (P s N + Q o N) from above. The filter's rule e = 2 (e_literal + e_v) +
// underflow_slack then gives, for each first-side size n, e = single_error + single_slope W~.
// A comparison this pass cannot settle is not taken to the literal sum: its column joins a batch
// of the double product above (or, where at most alone_after_single are open, it is decided
// alone by the pair sum in its own order), whose bound decides it or leaves it to the literal;
// either way the decision is the literal's. A batch of at least 16 labellings of which the pass
// settles less than half has the next 7 batches skip it (only the speed depends on it).
//
// The sizes of a labelling enter only through the coefficients of its first-side size n, so the
// same product serves the size-preserving re-splits of the shuffles and the coin relabellings,
// whose sides change size from one labelling to the next: each column is the indicator of its
// own labelling's smaller side. A labelling that does not partition the pool is decided alone.

// What the single-precision pass of a prepared form has done so far (for tests and benchmarks).
struct single_pass_tally {
    std::size_t tried = 0;
    std::size_t settled = 0;
};

namespace detail {

// The unit roundoff of single precision and its gamma_k (see "the single-precision first pass").
inline constexpr double single_unit_roundoff = 0x1p-24;
constexpr double single_gamma(double k) { return k * single_unit_roundoff / (1.0 - k * single_unit_roundoff); }

// The columns of F one block of the single-precision pass adds up (K above).
inline constexpr std::size_t single_depth = 256;

// The labellings the single-precision pass leaves open that are decided alone rather than by the
// double product (only the speed depends on it).
inline constexpr std::size_t alone_after_single = 4;

// The decision the estimate settles on its own, if any: decide_extreme without the literal.
inline std::optional<bool> settled_extreme(double observed, bool upper_tail, const energy_estimate& estimate)
{
    const double margin = upper_tail ? estimate.value - observed : observed - estimate.value;
    if (margin > estimate.error) return true;
    if (-margin > estimate.error) return false;
    return std::nullopt;
}

// The filter by row sums (see above) and the batches from the matrix product, for a pool whose
// row sums, largest distance and product the owner supplies.
class energy_product_filter {
public:
    // Coefficients and bounds for one first-side size n: error with the pair sum added in any
    // order of its own, batch_error with the pair sum from the matrix product, and
    // single_error + single_slope W with the pair sum W from the single-precision pass.
    struct size_terms {
        double own = 0.0;
        double other = 0.0;
        double pairs = 0.0;
        double error = std::numeric_limits<double>::infinity();
        double batch_error = std::numeric_limits<double>::infinity();
        double single_error = std::numeric_limits<double>::infinity();
        double single_slope = std::numeric_limits<double>::infinity();
    };

    energy_product_filter() = default;

    // The filter for a pool with these row sums and largest distance; products of batches of up
    // to `columns` labellings where `multiplies`, first in single precision where `single`.
    energy_product_filter(std::vector<double> row_sums, double largest, bool multiplies, std::size_t columns,
                          bool single = false)
        : pooled_(row_sums.size()), row_sums_(std::move(row_sums))
    {
        const std::size_t pooled = pooled_;
        const auto big_n = static_cast<double>(pooled);
        const auto blocks = static_cast<double>((pooled + single_depth - 1) / single_depth);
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
            const double literal_error = literal_energy_error(n, m, 4.0 * largest);
            const double approximation_error =
                rounding_error::gamma(static_cast<double>(std::max(pooled + o, w) + 4)) * largest *
                (t.own * static_cast<double>(s * pooled) + t.other * static_cast<double>(o * pooled) +
                 t.pairs * static_cast<double>(w));
            t.error = 2.0 * (literal_error + approximation_error) + underflow_slack;
            const double product_error =
                rounding_error::gamma(static_cast<double>(std::max(pooled + o, 2 * pooled + 4) + 4)) * largest *
                (t.own * static_cast<double>(s * pooled) + t.other * static_cast<double>(o * pooled) +
                 t.pairs * static_cast<double>(w));
            t.batch_error = 2.0 * (literal_error + product_error) + underflow_slack;
            if (single) {
                const double row_sum_error = rounding_error::gamma(static_cast<double>(pooled + o + 4)) * largest *
                                             (t.own * static_cast<double>(s * pooled) +
                                              t.other * static_cast<double>(o * pooled));
                const double pair_error = rounding_error::product_error(
                    single_gamma(static_cast<double>(single_depth)),
                    rounding_error::gamma(blocks + static_cast<double>(s)));
                t.single_error = 2.0 * (literal_error + row_sum_error) + underflow_slack +
                                 t.pairs * static_cast<double>(w) * 0x1p-145;
                t.single_slope = 2.0 * rounding_error::product_error(pair_error, rounding_error::gamma(4.0)) *
                                 t.pairs / (1.0 - pair_error);
            }
        }
        sides_.resize(pooled);
        if (multiplies) {
            const auto rows = static_cast<Eigen::Index>(pooled);
            const auto cols = static_cast<Eigen::Index>(columns);
            indicators_.setZero(rows, cols);
            products_.resize(rows, cols);
            if (single) single_indicators_.setZero(rows, cols);
        }
        single_ = multiplies && single;
        served_.reserve(columns);
    }

    bool multiplies() const { return indicators_.size() != 0; }
    std::size_t columns() const { return static_cast<std::size_t>(indicators_.cols()); }
    // Whether batches are first multiplied in single precision.
    bool single() const { return single_; }
    // The labellings the single-precision pass has tried so far, and those it settled.
    single_pass_tally single_tally() const { return {single_tried_, single_settled_}; }

    // Whether the filter serves split: the filter is on and split partitions the pool into two
    // sides that are not empty, naming every pooled index exactly once (the filter's identities
    // hold for partitions only).
    bool filtered(const labelling& split) const
    {
        const std::size_t n = split.first.size();
        const std::size_t m = split.second.size();
        return !terms_.empty() && n != 0 && m != 0 && n + m == pooled_ && mark_sides(split, sides_);
    }

    static std::span<const std::uint32_t> smaller_side(const labelling& split)
    {
        return split.first.size() <= split.second.size() ? split.first : split.second;
    }

    // The estimate from the pair sum of the smaller side, added in an order of its own.
    energy_estimate estimate(const labelling& split, double pairs) const
    {
        return combine(split, pairs, terms_[split.first.size()].error);
    }

    // Decides count <= columns() labellings: multiply_single(indicators, products, columns) forms
    // products.leftCols(columns) = U indicators.leftCols(columns) by the single-precision pass
    // (called only where single()), multiply(indicators, products, columns) the same in double;
    // extreme(split) decides a labelling alone, value(split) is its literal value.
    template <class MultiplySingle, class Multiply, class Extreme, class Value>
    void decide_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                      split_outcome* outcomes, MultiplySingle multiply_single, Multiply multiply, Extreme extreme,
                      Value value) const
    {
        const auto outcome = [](bool counts) { return counts ? split_outcome::extreme : split_outcome::not_extreme; };
        served_.clear();
        for (std::size_t k = 0; k < count; ++k) {
            if (!std::isnan(observed) && multiplies() && filtered(splits[k])) {
                served_.push_back(k);
            } else {
                outcomes[k] = outcome(extreme(splits[k]));
            }
        }
        if (served_.empty()) return;
        if (single_ && single_skips_ > 0) {
            --single_skips_;
        } else if (single_) {
            multiply_columns(splits, single_indicators_, multiply_single);
            std::size_t open = 0;
            for (std::size_t column = 0; column < served_.size(); ++column) {
                const std::size_t k = served_[column];
                const double pairs = column_pair_sum(splits[k], column);
                const size_terms& t = terms_[splits[k].first.size()];
                const energy_estimate e = combine(splits[k], pairs, t.single_error + t.single_slope * pairs);
                if (const std::optional<bool> counts = settled_extreme(observed, upper_tail, e)) {
                    outcomes[k] = outcome(*counts);
                } else {
                    served_[open++] = k;
                }
            }
            single_tried_ += served_.size();
            single_settled_ += served_.size() - open;
            if (served_.size() >= 16 && 2 * (served_.size() - open) < served_.size()) single_skips_ = 7;
            served_.resize(open);
            // A few open comparisons cost less alone (pair sums by look-up) than packing the
            // double table for a product.
            if (served_.size() <= alone_after_single) {
                for (const std::size_t k : served_) outcomes[k] = outcome(extreme(splits[k]));
                return;
            }
        }
        multiply_columns(splits, indicators_, multiply);
        for (std::size_t column = 0; column < served_.size(); ++column) {
            const labelling& split = splits[served_[column]];
            const double pairs = column_pair_sum(split, column);
            const energy_estimate e = combine(split, pairs, terms_[split.first.size()].batch_error);
            outcomes[served_[column]] = outcome(decide_extreme(observed, upper_tail, e, [&] { return value(split); }));
        }
    }

private:
    // products_ = U A for the indicators of the smaller sides of the served labellings, by
    // multiply; the indicators are 0 before and after.
    template <class Matrix, class Multiply>
    void multiply_columns(const labelling* splits, Matrix& indicators, Multiply multiply) const
    {
        using scalar = typename Matrix::Scalar;
        const auto columns = static_cast<Eigen::Index>(served_.size());
        for (Eigen::Index column = 0; column < columns; ++column)
            for (const std::uint32_t i : smaller_side(splits[served_[static_cast<std::size_t>(column)]]))
                indicators(i, column) = scalar{1};
        multiply(static_cast<const Matrix&>(indicators), products_, columns);
        for (Eigen::Index column = 0; column < columns; ++column)
            for (const std::uint32_t i : smaller_side(splits[served_[static_cast<std::size_t>(column)]]))
                indicators(i, column) = scalar{0};
    }

    // The pair sum of the smaller side of split from column `column` of the product.
    double column_pair_sum(const labelling& split, std::size_t column) const
    {
        const double* products = products_.col(static_cast<Eigen::Index>(column)).data();
        double pairs = 0.0;
        for (const std::uint32_t i : smaller_side(split)) pairs += products[i];
        return pairs;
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

    std::size_t pooled_ = 0;
    std::vector<double> row_sums_;
    std::vector<size_terms> terms_; // indexed by n; empty when the filter is off
    mutable std::vector<std::uint8_t> sides_; // filtered()'s check of a partition
    // The batch's indicators (0 between batches) and U A; empty where the filter does not multiply.
    mutable Eigen::MatrixXd indicators_;
    mutable Eigen::MatrixXf single_indicators_;
    mutable Eigen::MatrixXd products_;
    bool single_ = false;
    // The single pass's columns so far, those it settled, and the batches still to skip it.
    mutable std::size_t single_tried_ = 0;
    mutable std::size_t single_settled_ = 0;
    mutable std::size_t single_skips_ = 0;
    mutable std::vector<std::size_t> served_; // the batch's labellings the product serves, then those still open
};

} // namespace detail

// The smallest pool whose labellings are decided from the matrix product by default: below it a
// table is small enough for the pair sums by look-up to be as fast, and a product of a batch
// costs more to set up than it saves.
inline constexpr std::size_t default_product_pool_min = 512;
// The columns of one product: enough to spread the cost of Eigen's packing of the table.
inline constexpr std::size_t product_batch = 128;
// The largest pool the filter serves without a table (see "without a table" above).
inline constexpr std::size_t max_product_pool = std::size_t{1} << 16;

// Precondition (labelling.hpp): every index a labelling names is below x.size() + y.size();
// checked where NDEBUG is not defined.
class prepared_energy_statistic {
public:
    // The labellings of pools of at least product_pool_min values (default_product_pool_min
    // unless a test of the product path asks for smaller ones) are decided from the matrix product.
    template <class Point, class Distance>
    prepared_energy_statistic(const std::vector<Point>& x, const std::vector<Point>& y, Distance distance,
                              std::size_t product_pool_min = default_product_pool_min)
        : prepared_energy_statistic(energy_distance_table(x, y, distance), product_pool_min)
    {
    }

    // The same from the pool's distance table, built by any route to the statistic's doubles.
    explicit prepared_energy_statistic(energy_distance_table table,
                                       std::size_t product_pool_min = default_product_pool_min)
        : table_(std::move(table))
    {
        row_survey survey(table_.size(), product_pool_min, single_table_);
        for (std::size_t i = 0; i < table_.size(); ++i) survey.add(i, table_.row(i), single_table_);
        finish(survey);
    }

    // The same from a table of `pooled` points whose row i fill_row(i, row) writes
    // (energy_distance_table::from_rows), each row surveyed while it is in the caches.
    template <class FillRow>
    prepared_energy_statistic(std::size_t pooled, FillRow fill_row, std::size_t product_pool_min)
    {
        row_survey survey(pooled, product_pool_min, single_table_);
        table_ = energy_distance_table::from_rows(pooled, [&](std::size_t i, double* row) {
            fill_row(i, row);
            survey.add(i, row, single_table_);
        });
        finish(survey);
    }

    double value(const labelling& split) const
    {
        check_labelling_indices(split, table_.size());
        return table_.statistic(split);
    }

    // No estimate (an infinite error) where split does not name every pooled index exactly once.
    // value() needs only the indices below the pool's size (labelling.hpp).
    energy_estimate estimate(const labelling& split) const
    {
        check_labelling_indices(split, table_.size());
        if (!filter_.filtered(split)) return {};
        return filter_.estimate(split, table_.unordered_pair_sum(detail::energy_product_filter::smaller_side(split)));
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (std::isnan(observed)) return false;
        return decide_extreme(observed, upper_tail, estimate(split), [&] { return value(split); });
    }

    // Whether extreme_batch decides from the matrix product: the pool has at least
    // product_pool_min values (see the constructor), the filter is on and the table's diagonal is
    // 0 (otherwise it decides one by one).
    bool multiplies() const { return filter_.multiplies(); }

    // Whether extreme_batch first multiplies in single precision (no entry above 2^64), and
    // what that pass has tried and settled so far.
    bool single_pass() const { return filter_.single(); }
    single_pass_tally single_tally() const { return filter_.single_tally(); }

    // The batch extreme_batch decides at once (labelling.hpp); 1 where it does not multiply.
    std::size_t wide_batch() const { return multiplies() ? product_batch : 1; }

    // extreme() of any number of labellings (labelling.hpp), their pair sums from one matrix
    // product per product_batch of them (see above). Labellings the filter does not serve, and
    // all of them where the form does not multiply, are decided one by one.
    void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                       split_outcome* outcomes) const
    {
        for (std::size_t k = 0; k < count; ++k) check_labelling_indices(splits[k], table_.size());
        const auto pooled = static_cast<Eigen::Index>(table_.size());
        const auto multiply_single = [&](const Eigen::MatrixXf& indicators, Eigen::MatrixXd& products,
                                         Eigen::Index columns) {
            // Depth blocks J = [j0, j1) of F: rows from j1 on are 0 in J's columns (F is strictly
            // upper triangular), so the block product needs rows [0, j0) of F, dense, and the
            // strictly upper triangle of the diagonal block. The last block, which reaches every
            // row, comes first and sets the products.
            const auto depth = static_cast<Eigen::Index>(detail::single_depth);
            for (Eigen::Index j0 = (pooled - 1) / depth * depth; j0 >= 0; j0 -= depth) {
                const Eigen::Index width = std::min(depth, pooled - j0);
                const Eigen::Index rows = j0 + width;
                const auto block_indicators = indicators.block(j0, 0, width, columns);
                if (j0 > 0)
                    single_products_.topLeftCorner(j0, columns).noalias() =
                        single_table_.block(0, j0, j0, width) * block_indicators;
                single_products_.block(j0, 0, width, columns).noalias() =
                    single_table_.block(j0, j0, width, width).triangularView<Eigen::StrictlyUpper>() *
                    block_indicators;
                if (rows == pooled) {
                    products.leftCols(columns) = single_products_.leftCols(columns).cast<double>();
                } else {
                    products.topLeftCorner(rows, columns) +=
                        single_products_.topLeftCorner(rows, columns).cast<double>();
                }
            }
        };
        const auto multiply = [&](const Eigen::MatrixXd& indicators, Eigen::MatrixXd& products, Eigen::Index columns) {
            // The table is symmetric: read row by row, it is its own transpose read column by column.
            const Eigen::Map<const Eigen::MatrixXd> table(table_.row(0), pooled, pooled);
            products.leftCols(columns).noalias() =
                table.triangularView<Eigen::StrictlyUpper>() * indicators.leftCols(columns);
        };
        const auto alone = [&](const labelling& split) { return extreme(observed, upper_tail, split); };
        const auto literal = [&](const labelling& split) { return value(split); };
        for (std::size_t done = 0; done < count; done += product_batch)
            filter_.decide_batch(observed, upper_tail, splits + done, std::min(product_batch, count - done),
                                 outcomes + done, multiply_single, multiply, alone, literal);
    }

private:
    // What the filter needs from the rows, gathered in one pass: their sums, in any order (F1),
    // the largest entry, the diagonal, and the single-precision triangle F (column j holds row
    // j's entries before the diagonal, the table being symmetric).
    struct row_survey {
        std::size_t pooled;
        bool product_size; // the pool has at least product_pool_min points
        std::vector<double> row_sums;
        double total = 0.0;
        double largest = 0.0;
        bool zero_diagonal = true;

        row_survey(std::size_t size, std::size_t product_pool_min, Eigen::MatrixXf& single_table)
            : pooled(size),
              product_size(size >= 2 && size <= max_filtered_pool && size >= std::max<std::size_t>(product_pool_min, 2)),
              row_sums(size >= 2 && size <= max_filtered_pool ? size : 0)
        {
            if (product_size) single_table.resize(static_cast<Eigen::Index>(size), static_cast<Eigen::Index>(size));
        }

        void add(std::size_t i, const double* entries, Eigen::MatrixXf& single_table)
        {
            if (row_sums.empty()) return;
            const auto size = static_cast<Eigen::Index>(pooled);
            const Eigen::Map<const Eigen::ArrayXd> row(entries, size);
            row_sums[i] = row.sum();
            total += row_sums[i];
            largest = std::max(largest, row.maxCoeff());
            const auto j = static_cast<Eigen::Index>(i);
            zero_diagonal = zero_diagonal && row(j) == 0.0;
            if (product_size) {
                // Below the diagonal F is 0 in the diagonal blocks (not read either) and unused
                // elsewhere (extreme_batch).
                const auto depth = static_cast<Eigen::Index>(detail::single_depth);
                const Eigen::Index block_end = std::min(size, (j / depth + 1) * depth);
                single_table.col(j).head(j) = row.head(j).cast<float>().matrix();
                single_table.col(j).segment(j, block_end - j).setZero();
            }
        }
    };

    void finish(row_survey& survey)
    {
        const std::size_t pooled = survey.pooled;
        // energy_distance_table::bounded(): every entry finite (a sum with an entry that is not
        // is not finite) and 8 N times the total finite.
        if (survey.row_sums.empty() || !std::isfinite(survey.total * 8.0 * static_cast<double>(pooled))) {
            single_table_.resize(0, 0);
            return;
        }
        // U A needs a zero diagonal (a point's distance from itself, 0 for every finite point).
        const bool multiplies = survey.product_size && survey.zero_diagonal;
        const bool single = multiplies && survey.largest <= 0x1p64;
        if (single) {
            single_products_.resize(static_cast<Eigen::Index>(pooled), static_cast<Eigen::Index>(product_batch));
        } else {
            single_table_.resize(0, 0);
        }
        filter_ = detail::energy_product_filter(std::move(survey.row_sums), survey.largest, multiplies, product_batch,
                                                single);
    }

    energy_distance_table table_;
    detail::energy_product_filter filter_;
    // F of the single-precision pass and one block product of it; empty without the pass.
    Eigen::MatrixXf single_table_;
    mutable Eigen::MatrixXf single_products_;
};

namespace detail {

// The rows of the Euclidean distance table of the pool x then y, each in vector lanes: entry
// (i, k) is exactly euclidean_distance{}(pool[i], pool[k]), the same three differences
// pool[i] - pool[k], their squares added in the same order (d0 d0 + d1 d1) + d2 d2 and the
// correctly rounded square root; each lane rounds as the scalar operation would, and the
// library's -ffp-contract=off keeps a product and a sum from being fused.
class euclidean_rows {
public:
    euclidean_rows(const multivariate_sample& x, const multivariate_sample& y)
    {
        const std::size_t pooled = x.size() + y.size();
        for (Eigen::ArrayXd& axis : axes_) axis.resize(static_cast<Eigen::Index>(pooled));
        for (std::size_t i = 0; i < pooled; ++i) {
            const vector3& point = i < x.size() ? x[i] : y[i - x.size()];
            for (std::size_t c = 0; c < 3; ++c) axes_[c](static_cast<Eigen::Index>(i)) = point[c];
        }
    }

    std::size_t size() const { return static_cast<std::size_t>(axes_[0].size()); }

    void operator()(std::size_t i, double* row) const
    {
        const auto at = static_cast<Eigen::Index>(i);
        Eigen::Map<Eigen::ArrayXd>(row, axes_[0].size()) =
            ((axes_[0](at) - axes_[0]).square() + (axes_[1](at) - axes_[1]).square() +
             (axes_[2](at) - axes_[2]).square())
                .sqrt();
    }

private:
    Eigen::ArrayXd axes_[3];
};

} // namespace detail

// The bytes a distance table of the pool may take; above them the multivariate E statistic's
// prepared form keeps no table (64 MiB: a pool of 2896 vectors).
inline constexpr std::size_t mv_e_table_budget = std::size_t{64} << 20;

// The prepared form of mv_e_statistic: prepared_energy_statistic's table where it fits in
// table_budget bytes; otherwise the pool alone, the products formed band by band (see "without a
// table" above) and the literal statistic of the samples a labelling names, for the value and for
// the decisions the filter leaves open: the same doubles and decisions either way. Memory with a
// table: the table (at most table_budget bytes), where the product serves the pool its
// single-precision copy F (half as many bytes) and the batch's buffers (3 N product_batch
// doubles). Memory without a table: the pool, its row sums, a band of distances (at most
// band_entries doubles, or one row where a row is longer) and the batch's indicators and products
// (2 N columns doubles, columns at most product_batch and at most product_entries / N, at least 8).
//
// Precondition (labelling.hpp): every index a labelling names is below x.size() + y.size();
// checked where NDEBUG is not defined.
class prepared_mv_e_statistic {
public:
    static constexpr std::size_t default_band_entries = std::size_t{1} << 20;
    static constexpr std::size_t product_entries = std::size_t{1} << 22;

    // product_pool_min: see prepared_energy_statistic; band_entries: the doubles of one band of
    // distances (a test of the bands asks for narrow ones).
    prepared_mv_e_statistic(const multivariate_sample& x, const multivariate_sample& y,
                            std::size_t product_pool_min = default_product_pool_min,
                            std::size_t table_budget = mv_e_table_budget,
                            std::size_t band_entries = default_band_entries)
    {
        const std::size_t pooled = x.size() + y.size();
        if (pooled == 0 || pooled <= table_budget / sizeof(double) / pooled) {
            const detail::euclidean_rows rows(x, y);
            table_.emplace(rows.size(), rows, product_pool_min);
            return;
        }
        pool_ = x;
        append_sample(pool_, y);
        first_.reserve(pooled);
        second_.reserve(pooled);
        if (pooled > max_product_pool || pooled < std::max<std::size_t>(product_pool_min, 2)) return;
        // Row sums, largest distance and the bound's conditions (energy_table.hpp, bounded()):
        // every distance finite, 8 N times their sum finite, the diagonal 0.
        std::vector<double> row_sums(pooled, 0.0);
        double largest = 0.0;
        double total = 0.0;
        bool usable = true;
        for (std::size_t i = 0; i < pooled && usable; ++i) {
            double sum = 0.0;
            for (std::size_t k = 0; k < pooled; ++k) {
                const double d = euclidean_distance{}(pool_[i], pool_[k]);
                usable = usable && std::isfinite(d) && (k != i || d == 0.0);
                sum += d;
                largest = std::max(largest, d);
            }
            row_sums[i] = sum;
            total += sum;
        }
        if (!usable || !std::isfinite(total * 8.0 * static_cast<double>(pooled))) return;
        const std::size_t columns = std::max<std::size_t>(8, std::min(product_batch, product_entries / pooled));
        filter_ = detail::energy_product_filter(std::move(row_sums), largest, true, columns);
        band_rows_ = std::max<std::size_t>(1, band_entries / pooled);
        band_.resize(static_cast<Eigen::Index>(band_rows_), static_cast<Eigen::Index>(pooled));
    }

    // Whether the distances are kept in a table.
    bool tabled() const { return table_.has_value(); }

    double value(const labelling& split) const
    {
        if (table_) return table_->value(split);
        check_labelling_indices(split, pool_.size());
        first_.clear();
        second_.clear();
        for (const std::uint32_t i : split.first) first_.push_back(pool_[i]);
        for (const std::uint32_t j : split.second) second_.push_back(pool_[j]);
        return energy_combination(ordered_pair_sums(first_, second_, euclidean_distance{}), first_.size(),
                                  second_.size());
    }

    // The filter's estimate of one labelling (prepared_energy_statistic::estimate) where the
    // distances are tabled; none without a table, whose labellings are decided in batches.
    energy_estimate estimate(const labelling& split) const
    {
        if (table_) return table_->estimate(split);
        check_labelling_indices(split, pool_.size());
        return {};
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (table_) return table_->extreme(observed, upper_tail, split);
        return counts_as_extreme(observed, value(split), upper_tail);
    }

    bool multiplies() const { return table_ ? table_->multiplies() : filter_.multiplies(); }

    // See prepared_energy_statistic; only with a table.
    bool single_pass() const { return table_ && table_->single_pass(); }
    single_pass_tally single_tally() const { return table_ ? table_->single_tally() : single_pass_tally{}; }

    std::size_t wide_batch() const
    {
        if (table_) return table_->wide_batch();
        return multiplies() ? filter_.columns() : 1;
    }

    void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                       split_outcome* outcomes) const
    {
        if (table_) return table_->extreme_batch(observed, upper_tail, splits, count, outcomes);
        for (std::size_t k = 0; k < count; ++k) check_labelling_indices(splits[k], pool_.size());
        const auto alone = [&](const labelling& split) { return extreme(observed, upper_tail, split); };
        const auto literal = [&](const labelling& split) { return value(split); };
        const auto multiply = [&](const Eigen::MatrixXd& indicators, Eigen::MatrixXd& products, Eigen::Index columns) {
            multiply_by_bands(indicators, products, columns);
        };
        const auto no_single_pass = [](const Eigen::MatrixXf&, Eigen::MatrixXd&, Eigen::Index) {};
        const std::size_t columns = std::max<std::size_t>(1, filter_.columns());
        for (std::size_t done = 0; done < count; done += columns)
            filter_.decide_batch(observed, upper_tail, splits + done, std::min(columns, count - done),
                                 outcomes + done, no_single_pass, multiply, alone, literal);
    }

private:
    // products.leftCols(columns) = U indicators.leftCols(columns), U the strictly upper triangle
    // of the pool's distances, one band of rows at a time: rows [r0, r1) of U are 0 up to and
    // including the diagonal, so the band's product needs its columns from r0 + 1 on.
    void multiply_by_bands(const Eigen::MatrixXd& indicators, Eigen::MatrixXd& products, Eigen::Index columns) const
    {
        const std::size_t pooled = pool_.size();
        for (std::size_t r0 = 0; r0 < pooled; r0 += band_rows_) {
            const std::size_t rows = std::min(band_rows_, pooled - r0);
            const std::size_t from = r0 + 1;
            const std::size_t width = pooled - from;
            const auto r = static_cast<Eigen::Index>(rows);
            if (width == 0) {
                products.block(static_cast<Eigen::Index>(r0), 0, r, columns).setZero();
                continue;
            }
            for (std::size_t j = from; j < pooled; ++j) { // column by column, as the band is stored
                for (std::size_t i = r0; i < r0 + rows; ++i)
                    band_(static_cast<Eigen::Index>(i - r0), static_cast<Eigen::Index>(j - from)) =
                        j > i ? euclidean_distance{}(pool_[i], pool_[j]) : 0.0;
            }
            const auto w = static_cast<Eigen::Index>(width);
            products.block(static_cast<Eigen::Index>(r0), 0, r, columns).noalias() =
                band_.topLeftCorner(r, w) * indicators.block(static_cast<Eigen::Index>(from), 0, w, columns);
        }
    }

    std::optional<prepared_energy_statistic> table_;
    multivariate_sample pool_; // only without a table
    detail::energy_product_filter filter_;
    std::size_t band_rows_ = 0;
    mutable Eigen::MatrixXd band_;
    mutable multivariate_sample first_;
    mutable multivariate_sample second_;
};

} // namespace varnel
