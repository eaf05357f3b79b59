#pragma once
// The multivariate power study: how often the H, E and nearest-neighbour tests reject at the
// 5 % level on samples of 10 three-dimensional vectors, one from N(0, I) and one from an
// alternative, for parameter values 10, 8, 6.4, ... down to the last value above 0.5
// (fourteen values, each the previous times 0.8 in double arithmetic). Two studies run in turn:
//
//   mean shift:          the alternative is N((m, m, m), I) with m = d / sqrt(3), the square
//                        root held in single precision, so its mean lies at distance d;
//   covariance scaling:  the alternative is N(0, c I).
//
// Each study writes one file, a header and one line "value H E NN" per parameter value, and
// echoes it on the console, each header followed there by a console-only line. The generator
// is seeded once; per trial the twenty vector draws (alternating between the two distributions)
// come first, then the re-splits of the H, E and NN tests in that order, and the generator's
// state runs on from trial to trial and from the first study into the second.

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/checked_output.hpp"
#include "common/progress_line.hpp"
#include "common/rejection.hpp"
#include "common/result_file.hpp"
#include "common/trial_pipeline.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/mv_h_statistic.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/rejection.hpp"
#include "varnel/relabelling_source.hpp"
#include "varnel/sample.hpp"

namespace jointsweep {

using distribution = varnel::distributions::multivariate_normal<3, double>;
using matrix3 = varnel::static_matrix<3, 3, double>;

struct study_settings {
    unsigned int seed = 5;
    unsigned int trials = 1000;
    unsigned int sample_size = 10;
    unsigned int relabellings = varnel::mv_resplits;
    double significance_level = 0.05;
    unsigned int threads = 1;
    bool literal = false;
    bool progress = false; // a progress line on stderr, when it is a terminal
};

// The alternative of the mean-shift study at distance d: mean (m, m, m), m = d / sqrt(3) with
// the square root rounded to single precision.
inline distribution shifted_alternative(double d)
{
    const float root_three = std::sqrt(3.0f);
    const double m = d / static_cast<double>(root_three);
    return distribution(varnel::vector3(m, m, m), matrix3::identity());
}

// The alternative of the covariance-scaling study: mean 0, covariance c I.
inline distribution scaled_alternative(double c) { return distribution(varnel::vector3(), c * matrix3::identity()); }

struct sweep {
    const char* file_name;
    const char* header;
    const char* console_line;
    const char* progress_name;
    distribution (*alternative)(double);
};

inline constexpr sweep mean_shift{"mv_mean_shift_effect.txt", "#mean_shift H_test_power E_test_power\n",
                                  "mean shifting effect..\n", "mean shift", shifted_alternative};
inline constexpr sweep covariance_scaling{"mv_covar_scale_effect.txt", "#covar_scale H_test_power E_test_power\n",
                                          "covariance scaling effect..\n", "covariance scale", scaled_alternative};
inline constexpr std::array<sweep, 2> sweeps{mean_shift, covariance_scaling};

// The parameter values of either study: 10, then each value times 0.8 while above 0.5.
inline std::vector<double> sweep_values()
{
    std::vector<double> values;
    for (double d = 10.0; d > 0.5; d = d * 0.8) values.push_back(d);
    return values;
}

struct rejection_counts {
    unsigned int h = 0;
    unsigned int e = 0;
    unsigned int nn = 0;
};

// The literal algorithm: each trial draws its samples, then runs the three tests through the
// re-splitting driver with the literal statistics, all on the calling thread. after_trial() is
// called once each trial is done.
template <class AfterTrial>
rejection_counts count_rejections_literally(const distribution& reference, const distribution& alternative,
                                            const study_settings& settings, AfterTrial after_trial)
{
    rejection_counts counts;
    const double level = settings.significance_level;
    for (unsigned int trial = 0; trial < settings.trials; ++trial) {
        varnel::multivariate_sample a;
        varnel::multivariate_sample b;
        for (unsigned int i = 0; i < settings.sample_size; ++i) {
            a.push_back(reference.sample());
            b.push_back(alternative.sample());
        }
        const unsigned int r = settings.relabellings;
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_h_statistic, a, b, r), level)) ++counts.h;
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_e_statistic, a, b, r), level)) ++counts.e;
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_nn_statistic, a, b, r), level)) ++counts.nn;
        after_trial();
    }
    return counts;
}

// One trial of the fast path: its samples and the exchanges of each test's shuffles.
struct trial_plan {
    varnel::multivariate_sample a;
    varnel::multivariate_sample b;
    std::array<varnel::recorded_shuffles, 3> shuffles;
};

// Which of the three tests, H, E and NN, rejected in one trial.
using trial_outcome = std::array<bool, 3>;

// Draws one trial's samples, alternating between the two distributions, and steps the generator
// through the draws of each test's shuffles (their number depends on the draws), recording the
// shuffles' exchanges.
inline void plan_trial(trial_plan& plan, const distribution& reference, const distribution& alternative,
                       const study_settings& settings)
{
    plan.a.clear();
    plan.b.clear();
    for (unsigned int i = 0; i < settings.sample_size; ++i) {
        plan.a.push_back(reference.sample());
        plan.b.push_back(alternative.sample());
    }
    varnel::linear_congruential_generator& generator = varnel::generator_state();
    for (varnel::recorded_shuffles& shuffles : plan.shuffles)
        varnel::record_shuffles(generator, settings.relabellings, 2 * settings.sample_size, shuffles);
}

// Runs the three tests of a planned trial with their recorded shuffles, decided exactly by the
// early-stopping driver and the prepared statistics.
inline trial_outcome run_trial(const trial_plan& plan, const study_settings& settings)
{
    trial_outcome rejected{};
    const auto decide = [&](std::size_t test, const auto& statistic) {
        varnel::replayed_shuffles source(plan.shuffles[test]);
        rejected[test] = varnel::mv_permutation_test_rejects(
            statistic, plan.a, plan.b, varnel::relabelling_count{settings.relabellings},
            varnel::significance_level{settings.significance_level}, source, varnel::generator_after::unspecified);
    };
    decide(0, varnel::mv_h_statistic_functor{});
    decide(1, varnel::mv_e_statistic_functor{});
    decide(2, varnel::mv_nn_statistic_functor{});
    return rejected;
}

// Trials planned ahead of the oldest unfinished one (each plan holds its tests' shuffles, 120 kB
// at the default sizes).
inline constexpr std::size_t trials_in_flight = 128;

// Runs both studies, writing their files into directory and the same text on console. Returns
// the exit status: 0 when everything was written, 1 when a file could not be opened or a write
// to any output failed (reported on errors at once; the studies still run to the end).
//
// The literal path runs the documented loops on the calling thread. The fast path plans the
// trials in the generator's order on one thread (samples, and each test's shuffles recorded),
// runs them on settings.threads workers, and writes each line once its trials are in: the same
// bytes for any number of threads.
inline int run_study(std::ostream& console, std::ostream& errors, const std::filesystem::path& directory,
                     const study_settings& settings = {})
{
    varnel::seed_random(settings.seed);
    const distribution reference(varnel::vector3(), matrix3::identity());
    study::checked_output console_output(console, "standard output", "jointsweep", errors);

    // Every item goes to the study's file first, then to the console.
    std::array<std::unique_ptr<study::result_file>, 2> files;
    std::size_t current = 0;
    const auto write = [&](const auto& item) {
        files[current]->stream << item;
        console << item;
    };
    const auto begin_study = [&](std::size_t study_index) {
        current = study_index;
        const sweep& what = sweeps[study_index];
        files[study_index] =
            std::make_unique<study::result_file>((directory / what.file_name).string(), "jointsweep", errors);
        write(what.header);
        console << what.console_line;
    };
    const auto write_rates = [&](const rejection_counts& counts) {
        write(study::rejection_rate(counts.h, settings.trials));
        write(" ");
        write(study::rejection_rate(counts.e, settings.trials));
        write(" ");
        write(study::rejection_rate(counts.nn, settings.trials));
        write("\n");
        // Each finished line reaches both outputs at once, so no computed result waits in a buffer.
        files[current]->output.flush_and_check();
        console_output.flush_and_check();
    };

    const std::vector<double> values = sweep_values();
    study::progress_line progress("jointsweep", !settings.progress, sweeps.size() * values.size() * settings.trials);
    if (settings.literal) {
        std::size_t done = 0;
        for (std::size_t s = 0; s < sweeps.size(); ++s) {
            begin_study(s);
            for (double value : values) {
                const distribution alternative = sweeps[s].alternative(value);
                write(value);
                write(" ");
                write_rates(count_rejections_literally(reference, alternative, settings, [&] {
                    progress.update(sweeps[s].progress_name, value, ++done);
                }));
            }
        }
    } else {
        const std::size_t window = trials_in_flight;
        const std::size_t trials_per_study = values.size() * settings.trials;
        std::vector<trial_plan> plans(window);
        std::vector<trial_outcome> outcomes(window);
        std::optional<distribution> alternative;
        rejection_counts counts;
        const varnel::linear_congruential_generator seeded = varnel::generator_state();
        begin_study(0);
        write(values.front());
        write(" ");
        study::run_pipeline(
            sweeps.size() * trials_per_study, settings.threads, window,
            [&](std::size_t i) {
                if (i == 0) varnel::generator_state() = seeded;
                const std::size_t value_index = (i % trials_per_study) / settings.trials;
                if (i % settings.trials == 0) alternative.emplace(sweeps[i / trials_per_study].alternative(values[value_index]));
                plan_trial(plans[i % window], reference, *alternative, settings);
            },
            [&](std::size_t i) { outcomes[i % window] = run_trial(plans[i % window], settings); },
            [&](std::size_t i) {
                progress.update(sweeps[i / trials_per_study].progress_name,
                                values[(i % trials_per_study) / settings.trials], i + 1);
                const trial_outcome& rejected = outcomes[i % window];
                counts.h += rejected[0] ? 1 : 0;
                counts.e += rejected[1] ? 1 : 0;
                counts.nn += rejected[2] ? 1 : 0;
                if ((i + 1) % settings.trials != 0) return;
                write_rates(counts);
                counts = {};
                const std::size_t next = i + 1;
                if (next == sweeps.size() * trials_per_study) return;
                if (next % trials_per_study == 0) begin_study(next / trials_per_study);
                write(values[(next % trials_per_study) / settings.trials]);
                write(" ");
            });
    }
    progress.clear();
    // The covariance file is closed first, then the mean-shift file.
    for (std::size_t s = sweeps.size(); s-- > 0;)
        if (files[s]) files[s]->close();
    console_output.flush_and_check();
    bool failed = console_output.failed();
    for (const auto& file : files) failed = failed || (file && file->output.failed());
    return failed ? 1 : 0;
}

} // namespace jointsweep
