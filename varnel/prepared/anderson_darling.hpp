#pragma once
// The prepared form (labelling.hpp) of anderson_darling_statistic (anderson_darling.hpp): the
// pool sorted once per test, then one pass over the pooled values per labelling, feeding the
// statistic's own terms, so every labelling gets the literal statistic's double
// (prepared/sorted_pool.hpp).
//
// A labelling that partitions a pool of N distinct values is first estimated from the sides of
// the values in ascending order (sorted_pool.hpp's filter). At sorted position p, with F
// first-side values below it and a = 1 where its own value is on the first side, the literal adds
// the term t^2 / q with the exact integers t = 2N F + N a - n (2p + 1) and q = 4p (N - p - 1) +
// N - 1 (l = 1, c = p), in ascending order, and multiplies the sum by (N - 1) / (N n m).
//
// The estimate takes the same t^2 times the reciprocal 1/q computed once per pool, added in four
// interleaved sums, and multiplies by the same factor. With S the exact sum of t^2 / q (every
// term non-negative): each literal term is within two roundings of its exact value (t^2 and the
// quotient; t and q are exact below 2^53) and passes at most N - 1 additions, so the literal sum
// is within gamma_{N+1} S of S (Higham, section 4.2); each estimated term within three roundings
// and at most N/4 + 2 additions: gamma_{N+3} S. The two products by the factor add a rounding
// each, so |literal - v| <= 2 gamma_{N+5} S f (1 + u) <= 2 gamma_{N+6} v / (1 - gamma_{N+3}), and
// the bound used, 4 gamma_{N+6} v, has a factor 2 over it to cover evaluating it. Nothing
// underflows (every non-zero term is at least 1 / N^2), so v is 0 only where every t is 0, and
// the literal is then 0 too. Served for pools of up to 2^24 values, where |t| < 4 N^2 is exact in
// a double.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "varnel/prepared/energy_table.hpp"
#include "varnel/prepared/rounding_error.hpp"
#include "varnel/prepared/sorted_pool.hpp"

namespace varnel {

struct anderson_darling_terms;
using prepared_anderson_darling_statistic = prepared_group_statistic<anderson_darling_terms>;

// The filter for the partitions of a pool of distinct values (see above). Terms is
// anderson_darling_terms, whose factor the literal uses.
template <class Terms>
class anderson_darling_partitions {
public:
    explicit anderson_darling_partitions(std::span<const double> sorted) : reciprocals_(sorted.size())
    {
        const auto big_n = static_cast<std::int64_t>(sorted.size());
        for (std::int64_t p = 0; p < big_n; ++p)
            reciprocals_[static_cast<std::size_t>(p)] = 1.0 / static_cast<double>(4 * p * (big_n - p - 1) + big_n - 1);
        bound_ = 4.0 * rounding_error::gamma(static_cast<double>(sorted.size()) + 6.0);
    }

    bool serves() const { return reciprocals_.size() >= 2 && reciprocals_.size() <= std::size_t{1} << 24; }

    energy_estimate estimate(std::span<const std::uint8_t> sides, std::size_t n) const
    {
        const auto big_n = static_cast<std::int64_t>(sides.size());
        const auto first_size = static_cast<std::int64_t>(n);
        const double* reciprocals = reciprocals_.data();
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        std::int64_t first_below = 0;
        const auto term = [&](std::int64_t p) {
            const std::int64_t a = sides[static_cast<std::size_t>(p)] & 1;
            const auto t = static_cast<double>(2 * big_n * first_below + big_n * a - first_size * (2 * p + 1));
            first_below += a;
            return (t * t) * reciprocals[p];
        };
        std::int64_t p = 0;
        for (; p + 4 <= big_n; p += 4)
            for (std::size_t k = 0; k < 4; ++k) sums[k] += term(p + static_cast<std::int64_t>(k));
        for (; p < big_n; ++p) sums[0] += term(p);
        const double v = Terms::factor(n, sides.size() - n) * ((sums[0] + sums[1]) + (sums[2] + sums[3]));
        return {v, bound_ * v};
    }

private:
    std::vector<double> reciprocals_; // 1 / q at each sorted position
    double bound_ = 0.0;
};

template <>
struct partition_filter_of<anderson_darling_terms> {
    using type = anderson_darling_partitions<anderson_darling_terms>;
};

} // namespace varnel
