#pragma once
// The prepared form (labelling.hpp) of wasserstein_statistic (wasserstein.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).
//
// A labelling that partitions a pool of N distinct values v_0 < ... < v_{N-1} is first estimated
// from the sides of the values in ascending order (sorted_pool.hpp's filter). Every value is
// named, so the literal adds, for p = 1 ... N - 1 in order, |k| (v_p - v_{p-1}) with the exact
// integer k = N F - n p (F the first-side values below position p; a term with k = 0 is
// skipped), and divides the sum by n m.
//
// The estimate takes the same gaps g_p = v_p - v_{p-1}, computed once per pool (the same doubles
// as the literal's differences), times |k|, added in four running sums (gap_sums.hpp), and
// divides by the same n m. With S the exact sum of |k| g_p (every term non-negative): each term of either sum is
// one rounding of its exact value and passes at most N - 1 additions, so both sums are within
// gamma_N S of S (Higham, section 4.2), and with the two divisions |literal - v| <=
// 2 gamma_{N+2} S / (n m) <= 2 gamma_{N+4} v; the bound used, 4 gamma_{N+4} v + underflow_slack,
// has a factor 2 over it to cover evaluating it, and the slack covers the terms that underflow
// (each within 2^-1075 of its exact value). Served where the values are finite and
// N^2 (v_{N-1} - v_0) is below 2^1000: no sum can then overflow, and the literal keeps its plain
// sum.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/gap_sums.hpp"
#include "varnel/prepared/rounding_error.hpp"
#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct wasserstein_terms;
using prepared_wasserstein_statistic = prepared_group_statistic<wasserstein_terms>;

// The filter for the partitions of a pool of distinct values (see above).
class wasserstein_partitions {
public:
    explicit wasserstein_partitions(std::span<const double> sorted)
    {
        const std::size_t size = sorted.size();
        if (size < 2) return;
        gaps_.resize(size - 1);
        for (std::size_t r = 0; r + 1 < size; ++r) gaps_[r] = sorted[r + 1] - sorted[r];
        const double range = sorted[size - 1] - sorted[0];
        const auto big_n = static_cast<double>(size);
        serves_ = std::isfinite(range) && big_n * big_n * range < 0x1p1000;
        bound_ = 4.0 * rounding_error::gamma(big_n + 4.0);
    }

    bool serves() const { return serves_; }

    energy_estimate estimate(std::span<const std::uint8_t> sides, std::size_t n) const
    {
        const double sum =
            detail::gap_sum_dispatched<detail::magnitude_weight>(gaps_.data(), sides.data(), gaps_.size(), n);
        const double v = sum / (static_cast<double>(n) * static_cast<double>(sides.size() - n));
        return {v, bound_ * v + underflow_slack};
    }

private:
    std::vector<double> gaps_; // between the sorted values r and r + 1
    bool serves_ = false;
    double bound_ = 0.0;
};

template <>
struct partition_filter_of<wasserstein_terms> {
    using type = wasserstein_partitions;
};

} // namespace varnel
