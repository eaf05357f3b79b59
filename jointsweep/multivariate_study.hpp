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

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/checked_output.hpp"
#include "common/rejection.hpp"
#include "common/result_file.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/generator.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/mv_h_statistic.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/sample.hpp"

namespace jointsweep {

using distribution = varnel::distributions::multivariate_normal<3, double>;
using matrix3 = varnel::static_matrix<3, 3, double>;

struct study_settings {
    unsigned int seed = 5;
    unsigned int trials = 1000;
    unsigned int sample_size = 10;
    double significance_level = 0.05;
};

struct sweep {
    const char* file_name;
    const char* header;
    const char* console_line;
};

inline constexpr sweep mean_shift{"mv_mean_shift_effect.txt", "#mean_shift H_test_power E_test_power\n",
                                  "mean shifting effect..\n"};
inline constexpr sweep covariance_scaling{"mv_covar_scale_effect.txt", "#covar_scale H_test_power E_test_power\n",
                                          "covariance scaling effect..\n"};

struct rejection_counts {
    unsigned int h = 0;
    unsigned int e = 0;
    unsigned int nn = 0;
};

inline rejection_counts count_rejections(const distribution& reference, const distribution& alternative,
                                         const study_settings& settings)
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
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_h_statistic, a, b), level)) ++counts.h;
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_e_statistic, a, b), level)) ++counts.e;
        if (study::rejects(varnel::mv_permutation_test(varnel::mv_nn_statistic, a, b), level)) ++counts.nn;
    }
    return counts;
}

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

// Runs one study over the parameter values 10, 8, 6.4, ... while above 0.5; every item goes to
// the file first, then to the console.
template <class Alternative>
void run_sweep(const sweep& what, study::result_file& file, std::ostream& console,
               study::checked_output& console_output, const distribution& reference, Alternative make_alternative,
               const study_settings& settings)
{
    const auto write = [&](const auto& item) {
        file.stream << item;
        console << item;
    };
    write(what.header);
    console << what.console_line;
    for (double d = 10.0; d > 0.5; d = d * 0.8) {
        const distribution alternative = make_alternative(d);
        write(d);
        write(" ");
        const rejection_counts counts = count_rejections(reference, alternative, settings);
        write(study::rejection_rate(counts.h, settings.trials));
        write(" ");
        write(study::rejection_rate(counts.e, settings.trials));
        write(" ");
        write(study::rejection_rate(counts.nn, settings.trials));
        write("\n");
        // Each finished line reaches both outputs at once, so no computed result waits in a buffer.
        file.output.flush_and_check();
        console_output.flush_and_check();
    }
}

// Runs both studies, writing their files into directory and the same text on console. Returns
// the exit status: 0 when everything was written, 1 when a file could not be opened or a write
// to any output failed (reported on errors at once; the studies still run to the end).
inline int run_study(std::ostream& console, std::ostream& errors, const std::filesystem::path& directory,
                     const study_settings& settings = {})
{
    varnel::seed_random(settings.seed);
    const distribution reference(varnel::vector3(), matrix3::identity());
    study::checked_output console_output(console, "standard output", "jointsweep", errors);

    study::result_file shift_file((directory / mean_shift.file_name).string(), "jointsweep", errors);
    run_sweep(mean_shift, shift_file, console, console_output, reference, shifted_alternative, settings);

    study::result_file scale_file((directory / covariance_scaling.file_name).string(), "jointsweep", errors);
    run_sweep(covariance_scaling, scale_file, console, console_output, reference, scaled_alternative, settings);

    scale_file.close();
    shift_file.close();
    console_output.flush_and_check();
    const bool failed = shift_file.output.failed() || scale_file.output.failed() || console_output.failed();
    return failed ? 1 : 0;
}

} // namespace jointsweep
