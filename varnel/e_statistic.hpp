#pragma once
// The E statistic of two univariate samples: the two-sample energy statistic of
// G. J. Szekely and M. L. Rizzo, "Testing for equal distributions in high dimension",
// InterStat (2004), with the absolute difference as distance:
//
//   E = nm/(n+m) * [ 2/(nm) sum_ij |x_i - y_j| - 1/n^2 sum_ik |x_i - x_k| - 1/m^2 sum_jl |y_j - y_l| ]
//
// every double sum over all ordered pairs, in the order of energy.hpp. Large values speak
// against a common distribution (used with the upper tail). An empty sample gives NaN.
//
// The prepared form (labelling.hpp) evaluates the statistic of a labelling from a table of the
// pooled distances (prepared_energy.hpp). Its filter uses the pool sorted once: with g_r >= 0
// the gap between the sorted values r and r + 1 and c_r, d_r the numbers of values of x and of y
// among the sorted values 0..r, every distance is the sum of the gaps between its two values, so
//     sum_{i<k in x} |x_i - x_k| = sum_r g_r c_r (n - c_r),  likewise for y,
//     sum_ij |x_i - y_j|        = sum_r g_r (c_r (m - d_r) + d_r (n - c_r)),
// and the bracket collapses to a sum of non-negative terms (p = c_r/n, q = d_r/m):
//     E = 2/(nmN) sum_r g_r k_r^2,   k_r = m c_r - n d_r,   N = n + m.
// One pass over the N - 1 gaps; no cancellation, unlike the rank-weighted form sum_j v_(j)(2j-s+1)
// whose error grows with the values' offset from 0.
//
// Its error against E* on the exact distances (rho = u in the derivation of prepared_energy.hpp):
// the stored gap is g_r (1 + t), |t| <= u; k_r^2 <= (nm)^2 < 2^53 is exact; the product with it
// rounds once, the N - 1 products are added in four running sums (gamma_{N-2}, F1), the factor
// 2/(nmN) rounds once and its product once, so |v - E*| <= gamma_{N+2} E*. Since (p - q)^2 <= 1,
// E* <= 2nm/N * Delta, Delta = sum_r g_r the pool's range. The literal's magnitude a + b + c is
// sum_r g_r 2 z (2 - z) with z = p + q in [0, 2], so at most 2 Delta. Together:
//     |v - E*| + |E_literal - E*| <= 2nm/N Delta (gamma_{N+2} + gamma_{K+5}) + underflow terms.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "varnel/energy.hpp"
#include "varnel/labelling.hpp"
#include "varnel/prepared_energy.hpp"
#include "varnel/sample.hpp"

namespace varnel {

// The distance of the E statistic.
struct absolute_difference {
    double operator()(double a, double b) const { return std::fabs(a - b); }
};

// With scaled true the statistic is divided once more by n + m.
inline double e_statistic(const univariate_sample& x, const univariate_sample& y, bool scaled)
{
    const std::uint64_t n = x.size();
    const std::uint64_t m = y.size();
    const energy_sums sums = ordered_pair_sums(x, y, absolute_difference{});
    const double e = energy_combination(sums, n, m);
    return scaled ? e / static_cast<double>(n + m) : e;
}

// The prepared form of e_statistic(x, y, false) for one pool, x then y.
class prepared_e_statistic {
public:
    prepared_e_statistic(const univariate_sample& x, const univariate_sample& y)
        : table_(x, y, absolute_difference{})
    {
        const std::size_t pooled = table_.size();
        if (pooled < 2 || pooled > max_filtered_pool || !table_.bounded()) return;

        univariate_sample pool;
        append_sample(pool, x);
        append_sample(pool, y);
        std::vector<std::uint32_t> order(pooled);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return pool[a] < pool[b]; });
        rank_.resize(pooled);
        for (std::size_t r = 0; r < pooled; ++r) rank_[order[r]] = static_cast<std::uint32_t>(r);
        gaps_.resize(pooled - 1);
        for (std::size_t r = 0; r + 1 < pooled; ++r) gaps_[r] = pool[order[r + 1]] - pool[order[r]];
        on_x_.resize((pooled + 63) / 64);

        const double range = pool[order[pooled - 1]] - pool[order[0]];
        const auto big_n = static_cast<double>(pooled);
        // The largest weighted sum, Delta (nm)^2 <= Delta N^4, must stay far from overflow.
        if (!std::isfinite(range * big_n * big_n * big_n * big_n * 8.0)) return;
        terms_.resize(pooled + 1);
        for (std::size_t n = 1; n < pooled; ++n) {
            const std::size_t m = pooled - n;
            const double nm = static_cast<double>(n * m);
            size_terms& t = terms_[n];
            t.scale = 2.0 / static_cast<double>(n * m * pooled);
            const double approximation_error = rounding_gamma(big_n + 2.0) * 2.0 * nm / big_n * range;
            t.error = 2.0 * (literal_energy_error(n, m, 2.0 * range) + approximation_error) + underflow_slack;
        }
    }

    double value(const labelling& split) const { return table_.statistic(split); }

    // Precondition: split names every pooled index exactly once (both drivers' labellings do);
    // otherwise the result is meaningless. value() has no such precondition.
    energy_estimate estimate(const labelling& split) const
    {
        const std::size_t n = split.first.size();
        const std::size_t m = split.second.size();
        const std::size_t pooled = table_.size();
        if (terms_.empty() || n == 0 || m == 0 || n + m != pooled) return {};
        // Bit r % 64 of word r / 64 is set when the sorted value r belongs to x; the partition
        // makes the others y's. Pools of up to 64 values keep their one word in a register.
        double weighted_sum = 0.0;
        if (pooled <= 64) {
            std::uint64_t on_x = 0;
            for (const std::uint32_t i : split.first) on_x |= std::uint64_t{1} << rank_[i];
            weighted_sum = weighted_gap_sum(&on_x, n);
        } else {
            std::uint64_t* on_x = on_x_.data();
            std::fill(on_x_.begin(), on_x_.end(), std::uint64_t{0});
            for (const std::uint32_t i : split.first) on_x[rank_[i] / 64] |= std::uint64_t{1} << (rank_[i] % 64);
            weighted_sum = weighted_gap_sum(on_x, n);
        }
        const size_terms& t = terms_[n];
        return {t.scale * weighted_sum, t.error};
    }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        if (std::isnan(observed)) return false;
        return decide_extreme(observed, upper_tail, estimate(split), [&] { return value(split); });
    }

private:
    // sum_r g_r k_r^2 for the sorted values that on_x marks as x's and n of them, in four running
    // sums. k_r = m c_r - n d_r grows by m at a value of x and falls by n at a value of y.
    double weighted_gap_sum(const std::uint64_t* on_x, std::size_t n) const
    {
        const std::size_t gaps = gaps_.size();
        const auto step = static_cast<std::int64_t>(gaps + 1);
        const auto fall = static_cast<std::int64_t>(n);
        std::int64_t k = 0;
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t base = 0; base < gaps; base += 64) {
            const std::uint64_t bits = on_x[base / 64];
            const std::size_t end = std::min(gaps, base + 64);
            const auto term = [&](std::size_t r) {
                k += step * static_cast<std::int64_t>((bits >> (r - base)) & 1u) - fall;
                const auto kd = static_cast<double>(k);
                return gaps_[r] * (kd * kd);
            };
            std::size_t r = base;
            for (; r + 4 <= end; r += 4) {
                sums[0] += term(r);
                sums[1] += term(r + 1);
                sums[2] += term(r + 2);
                sums[3] += term(r + 3);
            }
            for (; r < end; ++r) sums[0] += term(r);
        }
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }

    // Factor and bound for one first-side size n.
    struct size_terms {
        double scale = 0.0;
        double error = std::numeric_limits<double>::infinity();
    };

    energy_distance_table table_;
    std::vector<std::uint32_t> rank_;            // position of each pooled value in ascending order
    std::vector<double> gaps_;                   // differences of consecutive sorted values
    std::vector<size_terms> terms_;              // indexed by n; empty when the filter is off
    mutable std::vector<std::uint64_t> on_x_;    // working memory of pools of over 64 values
};

struct e_statistic_functor {
    double operator()(const univariate_sample& x, const univariate_sample& y) const
    {
        return e_statistic(x, y, false);
    }

    prepared_e_statistic prepare(const univariate_sample& x, const univariate_sample& y) const { return {x, y}; }
};

static_assert(offers_prepared_form<e_statistic_functor, univariate_sample>);

} // namespace varnel
