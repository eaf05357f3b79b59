#pragma once
// Running a study's points, for the designs today's drivers can serve: the documented generator
// (lcg15) with the documented relabellings, the coin in one dimension (permutation_test) and the
// shuffled re-splits in three (mv_permutation_test), with the documented statistics. Every other
// design is valid but refused by runnable() with the reason, until the drivers with an explicit
// draw source and the statistics of any dimension serve it.
//
// One trial is one call of run_trial(): it draws the point's two samples and decides every test
// at every level. Everything else (the loop over trials and points, the counts, the files) does
// not depend on how a trial is decided.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "powersweep/design.hpp"
#include "powersweep/test_registry.hpp"
#include "varnel/distributions/families.hpp"
#include "varnel/documented_source.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/h_statistic.hpp"
#include "varnel/ks_statistic.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/mv_h_statistic.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/nn_statistic.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"

namespace powersweep {

// Why a point cannot run yet, or nothing.
inline std::optional<std::string> runnable(const study_design& point)
{
    if (point.generator != generator_kind::lcg15)
        return "the counter generator needs the drivers with an explicit draw source";
    const bool coin_1d = point.relabelling == relabelling_kind::coin && point.dimension == 1;
    const bool shuffle_3d = point.relabelling == relabelling_kind::shuffle && point.dimension == 3;
    if (!coin_1d && !shuffle_3d)
        return "today's drivers serve the coin in dimension 1 and the shuffle in dimension 3 only";
    for (const std::string& test : point.tests)
        if (test == "KS") return "the textbook KS statistic is not in the library yet (KS-first is)";
    if (point.neighbours != 3) return "today's NN statistics have 3 neighbours";
    return std::nullopt;
}

inline varnel::distributions::family_shape shape_of(const sample_design& sample)
{
    using varnel::distributions::family_kind;
    varnel::distributions::family_shape shape;
    const std::string& f = sample.family;
    shape.kind = f == "t"             ? family_kind::t
                 : f == "lognormal"   ? family_kind::lognormal
                 : f == "uniform"     ? family_kind::uniform
                 : f == "exponential" ? family_kind::exponential
                 : f == "mixture"     ? family_kind::mixture
                                      : family_kind::normal;
    shape.df = sample.df;
    shape.sigma = sample.sigma;
    shape.weight = sample.weight;
    shape.separation = sample.separation;
    return shape;
}

inline varnel::distributions::family_distribution distribution_of(const sample_design& sample, std::uint32_t dimension)
{
    return {shape_of(sample), sample.mean(dimension), sample.coordinate_scale(), sample.correlation};
}

// What one point needs for every trial, built once.
struct point_setup {
    study_design settings;
    varnel::distributions::family_distribution first;
    varnel::distributions::family_distribution second;

    explicit point_setup(const study_design& point)
        : settings(point), first(distribution_of(point.first, point.dimension)),
          second(distribution_of(point.second, point.dimension))
    {
    }
};

// One trial's decisions: rejected[test * levels + level], and the relabellings each test evaluated.
struct trial_outcome {
    std::vector<std::uint8_t> rejected;
    std::vector<std::uint32_t> relabellings;
};

// Whether a p-value of the documented form count / relabellings rejects at level under the
// design's rule. A p-value that is not a number rejects nothing.
inline bool rejects(double fraction, const study_design& point, double level)
{
    if (std::isnan(fraction)) return false;
    if (point.p_value == p_value_rule::fraction) return fraction < level;
    const double count = std::round(fraction * point.relabellings);
    return (count + 1.0) / (static_cast<double>(point.relabellings) + 1.0) < level;
}

// Draws the two samples (in the design's draw order) and decides every test at every level, on
// the calling thread's documented generator, which runs on from trial to trial.
inline void run_trial(const point_setup& setup, trial_outcome& outcome)
{
    const study_design& point = setup.settings;
    const std::size_t d = point.dimension;
    const std::size_t n = point.sizes[0];
    const std::size_t m = point.sizes[1];
    varnel::documented_source source;
    std::vector<double> x(n * d);
    std::vector<double> y(m * d);
    if (point.order == draw_order::alternating) {
        for (std::size_t i = 0; i < std::max(n, m); ++i) {
            if (i < n) setup.first.draw(source, std::span<double>(x).subspan(i * d, d));
            if (i < m) setup.second.draw(source, std::span<double>(y).subspan(i * d, d));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) setup.first.draw(source, std::span<double>(x).subspan(i * d, d));
        for (std::size_t i = 0; i < m; ++i) setup.second.draw(source, std::span<double>(y).subspan(i * d, d));
    }

    const std::size_t levels = point.levels.size();
    outcome.rejected.assign(point.tests.size() * levels, 0);
    outcome.relabellings.assign(point.tests.size(), point.relabellings);
    const auto decide = [&](std::size_t t, double fraction) {
        for (std::size_t l = 0; l < levels; ++l) outcome.rejected[t * levels + l] = rejects(fraction, point, point.levels[l]);
    };
    if (d == 1) {
        const varnel::univariate_sample a(x.begin(), x.end());
        const varnel::univariate_sample b(y.begin(), y.end());
        for (std::size_t t = 0; t < point.tests.size(); ++t) {
            const std::string& test = point.tests[t];
            const bool upper = find_test(test)->extreme == tail::upper;
            const unsigned int r = point.relabellings;
            if (test == "H") decide(t, varnel::permutation_test(varnel::h_statistic_functor{}, a, b, upper, r));
            if (test == "E") decide(t, varnel::permutation_test(varnel::e_statistic_functor{}, a, b, upper, r));
            if (test == "KS-first") decide(t, varnel::permutation_test(varnel::ks_statistic_functor{}, a, b, upper, r));
            if (test == "NN") decide(t, varnel::permutation_test(varnel::nn_statistic_functor{}, a, b, upper, r));
        }
        return;
    }
    varnel::multivariate_sample a(n);
    varnel::multivariate_sample b(m);
    for (std::size_t i = 0; i < n; ++i) a[i] = varnel::vector3(x[3 * i], x[3 * i + 1], x[3 * i + 2]);
    for (std::size_t i = 0; i < m; ++i) b[i] = varnel::vector3(y[3 * i], y[3 * i + 1], y[3 * i + 2]);
    for (std::size_t t = 0; t < point.tests.size(); ++t) {
        const std::string& test = point.tests[t];
        const unsigned int r = point.relabellings;
        // The documented 3-D H statistic is one minus the overlap, used with the upper tail.
        if (test == "H") decide(t, varnel::mv_permutation_test(varnel::mv_h_statistic_functor{}, a, b, r));
        if (test == "E") decide(t, varnel::mv_permutation_test(varnel::mv_e_statistic_functor{}, a, b, r));
        if (test == "NN") decide(t, varnel::mv_permutation_test(varnel::mv_nn_statistic_functor{}, a, b, r));
    }
}

} // namespace powersweep
