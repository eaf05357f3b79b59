#pragma once
// The univariate power study: how often the H, E, Kolmogorov-Smirnov and nearest-neighbour tests
// reject at the 5 % level when one sample of 10 values comes from N(0, 1) and the other from
// N(0, s^2), for s = 10, 8, 6.4, ... down to the last value above 1 (eleven values).
//
// For every s one line "s H E KS NN" of rejection rates goes to "power_analysis.txt" and, through
// the tee_stream, the same text to standard output. The order of the generator draws is fixed:
// per trial the twenty normal draws (alternating between the two distributions), then the
// relabellings of the H, E, KS and NN tests in that order.

#include <ostream>
#include <string>

#include "common/checked_output.hpp"
#include "common/rejection.hpp"
#include "common/result_file.hpp"
#include "unisweep/tee_stream.hpp"
#include "varnel/distributions/normal.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/h_statistic.hpp"
#include "varnel/ks_statistic.hpp"
#include "varnel/nn_statistic.hpp"
#include "varnel/permutation_test.hpp"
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
};

// Rejection counts of the four tests over the trials of one parameter value.
struct rejection_counts {
    unsigned int h = 0;
    unsigned int e = 0;
    unsigned int ks = 0;
    unsigned int nn = 0;
};

// Runs the trials of one parameter value: X is the reference distribution, Y the alternative.
inline rejection_counts count_rejections(const varnel::distributions::normal<double>& X,
                                         const varnel::distributions::normal<double>& Y,
                                         const study_settings& settings)
{
    rejection_counts counts;
    const double level = settings.significance_level;
    for (unsigned int trial = 0; trial < settings.trials; ++trial) {
        varnel::univariate_sample samplesX;
        varnel::univariate_sample samplesY;
        for (unsigned int i = 0; i < settings.sample_size; ++i) {
            samplesX.push_back(X.sample());
            samplesY.push_back(Y.sample());
        }
        const unsigned int r = settings.relabellings;
        if (study::rejects(varnel::permutation_test(varnel::h_statistic_functor{}, samplesX, samplesY, false, r), level)) ++counts.h;
        if (study::rejects(varnel::permutation_test(varnel::e_statistic_functor{}, samplesX, samplesY, true, r), level)) ++counts.e;
        if (study::rejects(varnel::permutation_test(varnel::ks_statistic_functor{}, samplesX, samplesY, true, r), level)) ++counts.ks;
        if (study::rejects(varnel::permutation_test(varnel::nn_statistic_functor{}, samplesX, samplesY, true, r), level)) ++counts.nn;
    }
    return counts;
}

// Runs the whole study, writing the result file at path and the same text on console. Returns
// the exit status: 0 when everything was written, 1 when the file could not be opened or a write
// to either output failed (reported on errors at once; the study still runs to the end).
inline int run_study(std::ostream& console, std::ostream& errors, const std::string& path,
                     const study_settings& settings = {})
{
    varnel::seed_random(settings.seed);
    const varnel::distributions::normal<double> X(1.0, 0.0);

    study::result_file fpower(path, "unisweep", errors);
    study::checked_output console_output(console, "standard output", "unisweep", errors);

    tee_stream pout(fpower.stream, console);
    pout << header;
    for (float s = 10.0f; static_cast<double>(s) > 1.0; s = static_cast<float>(static_cast<double>(s) * 0.8)) {
        const varnel::distributions::normal<double> Y(static_cast<double>(s), 0.0);
        pout << s << " ";
        const rejection_counts counts = count_rejections(X, Y, settings);
        pout << study::rejection_rate(counts.h, settings.trials) << " " << study::rejection_rate(counts.e, settings.trials) << " "
             << study::rejection_rate(counts.ks, settings.trials) << " " << study::rejection_rate(counts.nn, settings.trials) << "\n";
        // Each finished line reaches both outputs at once, so no computed result waits in a buffer.
        fpower.output.flush_and_check();
        console_output.flush_and_check();
    }
    fpower.close();
    console_output.flush_and_check();
    return fpower.output.failed() || console_output.failed() ? 1 : 0;
}

} // namespace unisweep
