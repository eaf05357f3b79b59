#pragma once
// The prepared form of the multivariate E statistic (mv_e_statistic.hpp) for the permutation
// drivers (labelling.hpp): the distance table of energy_table.hpp and the filter by row sums.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// Precondition (labelling.hpp): every index a labelling names is below x.size() + y.size();
// checked where NDEBUG is not defined.
class prepared_energy_statistic {
public:
    template <class Point, class Distance>
    prepared_energy_statistic(const std::vector<Point>& x, const std::vector<Point>& y, Distance distance)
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
        }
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
        const std::size_t n = split.first.size();
        const std::size_t m = split.second.size();
        if (terms_.empty() || n == 0 || m == 0 || n + m != table_.size()) return {};
        const double* row_sums = row_sums_.data();
        double first_sum = 0.0;
        for (const std::uint32_t i : split.first) first_sum += row_sums[i];
        double second_sum = 0.0;
        for (const std::uint32_t j : split.second) second_sum += row_sums[j];
        const bool first_smaller = n <= m;
        const double pairs = table_.unordered_pair_sum(first_smaller ? split.first : split.second);
        const size_terms& t = terms_[n];
        const double own = first_smaller ? first_sum : second_sum;
        const double other = first_smaller ? second_sum : first_sum;
        return {t.own * own - t.pairs * pairs - t.other * other, t.error};
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (std::isnan(observed)) return false;
        return decide_extreme(observed, upper_tail, estimate(split), [&] { return value(split); });
    }

private:
    // Coefficients and bound for one first-side size n.
    struct size_terms {
        double own = 0.0;
        double other = 0.0;
        double pairs = 0.0;
        double error = std::numeric_limits<double>::infinity();
    };

    energy_distance_table table_;
    std::vector<double> row_sums_;
    std::vector<size_terms> terms_; // indexed by n; empty when the filter is off
};

using prepared_mv_e_statistic = prepared_energy_statistic;

} // namespace varnel
