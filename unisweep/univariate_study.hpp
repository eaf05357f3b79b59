#pragma once
// The univariate power study: how often the H, E, Kolmogorov-Smirnov and nearest-neighbour tests
// reject at the 5 % level when one sample of 10 values comes from N(0, 1) and the other from
// N(0, s^2), for s = 10, 8, 6.4, ... down to the last value above 1 (eleven values).
//
// For every s one line "s H E KS NN" of rejection rates goes to "power_analysis.txt" and, through
// the tee_stream, the same text to standard output. The order of the generator draws is fixed:
// per trial the twenty normal draws (alternating between the two distributions), then the
// relabellings of the H, E, KS and NN tests in that order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/checked_output.hpp"
#include "common/progress_line.hpp"
#include "common/trial_pipeline.hpp"
#include "common/rejection.hpp"
#include "common/result_file.hpp"
#include "unisweep/tee_stream.hpp"
#include "varnel/distributions/normal.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/h_statistic.hpp"
#include "varnel/labelling.hpp"
#include "varnel/ks_statistic.hpp"
#include "varnel/nn_statistic.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/rejection.hpp"
#include "varnel/relabelling_source.hpp"
#include "varnel/sample.hpp"

namespace unisweep {

inline constexpr const char* result_file_name = "power_analysis.txt";
inline constexpr const char* header = "# sigma2 H-power E-power KS-power NN-power\n";

struct study_settings {
    unsigned int seed = 5;
    unsigned int trials = 1000;
    unsigned int sample_size = 10;
    unsigned int relabellings = 1000;
    double significance_level = 0.05;
    unsigned int threads = 1;
    bool literal = false;
    bool progress = false; // a progress line on stderr, when it is a terminal
};

// Rejection counts of the four tests over the trials of one parameter value.
struct rejection_counts {
    unsigned int h = 0;
    unsigned int e = 0;
    unsigned int ks = 0;
    unsigned int nn = 0;
};

// The literal algorithm: each trial draws its samples, then runs the four tests through the
// relabelling driver with the literal statistics, all on the calling thread. after_trial() is
// called once each trial is done.
template <class AfterTrial>
rejection_counts count_rejections_literally(const varnel::distributions::normal<double>& X,
                                            const varnel::distributions::normal<double>& Y,
                                            const study_settings& settings, AfterTrial after_trial)
{
    using varnel::literal_statistic;
    rejection_counts counts;
    const double level = settings.significance_level;
    const unsigned int r = settings.relabellings;
    for (unsigned int trial = 0; trial < settings.trials; ++trial) {
        varnel::univariate_sample samplesX;
        varnel::univariate_sample samplesY;
        for (unsigned int i = 0; i < settings.sample_size; ++i) {
            samplesX.push_back(X.sample());
            samplesY.push_back(Y.sample());
        }
        const literal_statistic<varnel::h_statistic_functor> h{};
        const literal_statistic<varnel::e_statistic_functor> e{};
        const literal_statistic<varnel::ks_statistic_functor> ks{};
        const literal_statistic<varnel::nn_statistic_functor> nn{};
        if (study::rejects(varnel::permutation_test(h, samplesX, samplesY, false, r), level)) ++counts.h;
        if (study::rejects(varnel::permutation_test(e, samplesX, samplesY, true, r), level)) ++counts.e;
        if (study::rejects(varnel::permutation_test(ks, samplesX, samplesY, true, r), level)) ++counts.ks;
        if (study::rejects(varnel::permutation_test(nn, samplesX, samplesY, true, r), level)) ++counts.nn;
        after_trial();
    }
    return counts;
}

// One trial of the fast path: its samples and the generator state at the start of each test.
struct trial_plan {
    varnel::univariate_sample samplesX;
    varnel::univariate_sample samplesY;
    std::array<varnel::linear_congruential_generator, 4> test_start;
};

// Which of the four tests, H, E, KS and NN, rejected in one trial.
using trial_outcome = std::array<bool, 4>;

// Draws one trial's samples, alternating between X and Y, and jumps the generator over each
// test's fixed number of draws, (n + m) * relabellings, noting where each test starts.
inline void plan_trial(trial_plan& plan, const varnel::distributions::normal<double>& X,
                       const varnel::distributions::normal<double>& Y, const study_settings& settings)
{
    plan.samplesX.clear();
    plan.samplesY.clear();
    for (unsigned int i = 0; i < settings.sample_size; ++i) {
        plan.samplesX.push_back(X.sample());
        plan.samplesY.push_back(Y.sample());
    }
    const std::uint64_t draws_per_test = varnel::coin_relabelling_draws(
        settings.sample_size, settings.sample_size, varnel::relabelling_count{settings.relabellings});
    varnel::linear_congruential_generator& generator = varnel::generator_state();
    for (varnel::linear_congruential_generator& start : plan.test_start) {
        start = generator;
        generator.discard(draws_per_test);
    }
}

// Runs the four tests of a planned trial, each from its own generator state, decided exactly by
// the early-stopping driver and the prepared statistics.
inline trial_outcome run_trial(const trial_plan& plan, const study_settings& settings)
{
    trial_outcome rejected{};
    const auto decide = [&](std::size_t test, const auto& statistic, bool upper_tail) {
        varnel::linear_congruential_generator generator = plan.test_start[test];
        varnel::coin_relabellings source(generator);
        // The plan says where every test's draws start, so nothing needs the state a test ends in.
        rejected[test] = varnel::permutation_test_rejects(
            statistic, plan.samplesX, plan.samplesY, upper_tail, varnel::relabelling_count{settings.relabellings},
            varnel::significance_level{settings.significance_level}, source, varnel::generator_after::unspecified);
    };
    decide(0, varnel::h_statistic_functor{}, false);
    decide(1, varnel::e_statistic_functor{}, true);
    decide(2, varnel::ks_statistic_functor{}, true);
    decide(3, varnel::nn_statistic_functor{}, true);
    return rejected;
}

// The standard deviations of the sweep: 10, then each value times 0.8 (in double precision,
// rounded back to float) while it stays above 1.
inline std::vector<float> sweep_values()
{
    std::vector<float> values;
    for (float s = 10.0f; static_cast<double>(s) > 1.0; s = static_cast<float>(static_cast<double>(s) * 0.8))
        values.push_back(s);
    return values;
}

// Trials planned ahead of the oldest unfinished one.
inline constexpr std::size_t trials_in_flight = 512;

// Runs the whole study, writing the result file at path and the same text on console. Returns
// the exit status: 0 when everything was written, 1 when the file could not be opened or a write
// to either output failed (reported on errors at once; the study still runs to the end).
//
// The literal path runs the documented loop on the calling thread. The fast path plans the
// trials in the generator's order on one thread (samples, and where each test's draws start),
// runs them on settings.threads workers, and writes each line once its trials are in: the same
// bytes for any number of threads.
inline int run_study(std::ostream& console, std::ostream& errors, const std::string& path,
                     const study_settings& settings = {})
{
    varnel::seed_random(settings.seed);
    const varnel::distributions::normal<double> X(1.0, 0.0);

    study::result_file fpower(path, "unisweep", errors);
    study::checked_output console_output(console, "standard output", "unisweep", errors);
    tee_stream pout(fpower.stream, console);
    const auto write_rates = [&](const rejection_counts& counts) {
        pout << study::rejection_rate(counts.h, settings.trials) << " " << study::rejection_rate(counts.e, settings.trials)
             << " " << study::rejection_rate(counts.ks, settings.trials) << " "
             << study::rejection_rate(counts.nn, settings.trials) << "\n";
        // Each finished line reaches both outputs at once, so no computed result waits in a buffer.
        fpower.output.flush_and_check();
        console_output.flush_and_check();
    };

    pout << header;
    const std::vector<float> values = sweep_values();
    study::progress_line progress("unisweep", !settings.progress, values.size() * settings.trials);
    if (settings.literal) {
        std::size_t done = 0;
        for (float s : values) {
            const varnel::distributions::normal<double> Y(static_cast<double>(s), 0.0);
            pout << s << " ";
            write_rates(count_rejections_literally(X, Y, settings, [&] { progress.update("s =", s, ++done); }));
        }
    } else {
        const std::size_t window = trials_in_flight;
        std::vector<trial_plan> plans(window);
        std::vector<trial_outcome> outcomes(window);
        std::optional<varnel::distributions::normal<double>> Y;
        rejection_counts counts;
        const varnel::linear_congruential_generator seeded = varnel::generator_state();
        pout << values.front() << " ";
        study::run_pipeline(
            values.size() * settings.trials, settings.threads, window,
            [&](std::size_t i) {
                if (i == 0) varnel::generator_state() = seeded;
                if (i % settings.trials == 0) Y.emplace(static_cast<double>(values[i / settings.trials]), 0.0);
                plan_trial(plans[i % window], X, *Y, settings);
            },
            [&](std::size_t i) { outcomes[i % window] = run_trial(plans[i % window], settings); },
            [&](std::size_t i) {
                progress.update("s =", values[i / settings.trials], i + 1);
                const trial_outcome& rejected = outcomes[i % window];
                counts.h += rejected[0] ? 1 : 0;
                counts.e += rejected[1] ? 1 : 0;
                counts.ks += rejected[2] ? 1 : 0;
                counts.nn += rejected[3] ? 1 : 0;
                if ((i + 1) % settings.trials != 0) return;
                write_rates(counts);
                counts = {};
                const std::size_t next_value = (i + 1) / settings.trials;
                if (next_value < values.size()) pout << values[next_value] << " ";
            });
    }
    progress.clear();
    fpower.close();
    console_output.flush_and_check();
    return fpower.output.failed() || console_output.failed() ? 1 : 0;
}

} // namespace unisweep
