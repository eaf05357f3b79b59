#pragma once
// The tests a design may name, one line each: the name written in `tests`, the dimensions it
// serves, the tail of its statistic that counts as extreme, and what it needs of the samples.
//
//   H         overlap of fitted normal densities; small values are extreme. In dimension d the
//             fits need more vectors per sample than d (d + 1 at least).
//   E         the energy statistic of Szekely and Rizzo on Euclidean distances.
//   KS        the textbook two-sample Kolmogorov-Smirnov statistic: the largest distance between
//             the two empirical distribution functions over all pooled values. One dimension.
//   KS-first  the documented programs' statistic (varnel/ks_statistic.hpp): it looks only at the
//             first sample's values and takes the second sample's distribution function just
//             below each, so it can miss the largest distance and is never larger than KS. Kept
//             under its own name so the documented univariate study can be reproduced.
//   NN        the share of the k nearest neighbours (Euclidean) in the same sample.
//   AD        the two-sample Anderson-Darling statistic of Scholz and Stephens (anderson_darling.hpp).
//             One dimension.
//   CvM       the two-sample Cramer-von Mises criterion (cramer_von_mises.hpp). One dimension.
//   W1        the Wasserstein-1 distance of the empirical distributions (wasserstein.hpp). One
//             dimension.
//   Kuiper    the two-sample Kuiper statistic D+ + D- (kuiper.hpp). One dimension.
//   MMD       the squared maximum mean discrepancy with a Gaussian kernel of median bandwidth
//             (mmd_statistic.hpp).
//   FR        the Friedman-Rafsky count of minimum-spanning-tree edges joining the samples; small
//             values are extreme (friedman_rafsky.hpp).
//   CM        Rosenbaum's cross-match count; small values are extreme (cross_match.hpp).
//
// A study that names no tests runs those marked `by_default` that serve its dimensions.
//
// A new test is one more line of `tests_known`; `stream` fixes where its draws come from under
// the counter generator (counter_generator.hpp), so it must never change once results exist.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace powersweep {

enum class tail { lower, upper };

struct test_entry {
    std::string_view name;
    bool one_dimension_only;
    tail extreme;
    bool needs_more_vectors_than_dimension; // the H test's normal fits
    bool uses_neighbours;                   // the `neighbours` key applies
    std::uint32_t stream;                   // the counter generator's test word; 0 is the samples
    bool by_default = false;                // run when a study names no tests
};

inline constexpr std::array tests_known{
    test_entry{"H", false, tail::lower, true, false, 1, true},
    test_entry{"E", false, tail::upper, false, false, 2, true},
    test_entry{"KS", true, tail::upper, false, false, 3, true},
    test_entry{"KS-first", true, tail::upper, false, false, 4},
    test_entry{"NN", false, tail::upper, false, true, 5, true},
    test_entry{"AD", true, tail::upper, false, false, 6},
    test_entry{"CvM", true, tail::upper, false, false, 7},
    test_entry{"W1", true, tail::upper, false, false, 8},
    test_entry{"Kuiper", true, tail::upper, false, false, 9},
    test_entry{"MMD", false, tail::upper, false, false, 10},
    test_entry{"FR", false, tail::lower, false, false, 11},
    test_entry{"CM", false, tail::lower, false, false, 12},
};

inline std::optional<test_entry> find_test(std::string_view name)
{
    for (const test_entry& entry : tests_known)
        if (entry.name == name) return entry;
    return std::nullopt;
}

} // namespace powersweep
