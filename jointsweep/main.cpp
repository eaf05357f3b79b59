// jointsweep: the multivariate power study of the H, E and nearest-neighbour tests under a mean
// shift and under a covariance scaling. Writes "mv_mean_shift_effect.txt" and
// "mv_covar_scale_effect.txt" in the current directory (or --output-dir) and the same lines on
// standard output.

#include <csignal>
#include <iostream>

#include "common/command_line.hpp"
#include "common/guarded_main.hpp"
#include "jointsweep/multivariate_study.hpp"

int main(int argc, char** argv)
{
    study::run_options options;
    const study::size_limits sizes{4, 16383,
                                   "the multivariate H statistic needs at least four vectors per sample, and a pool "
                                   "larger than 32767 vectors cannot be shuffled fairly with a 15-bit generator"};
    const auto stop = study::parse_command_line(
        argc, argv, "jointsweep",
        "jointsweep: power of the H, E and nearest-neighbour tests on three-dimensional samples from N(0, I) and a "
        "shifted or scaled alternative. Writes mv_mean_shift_effect.txt and mv_covar_scale_effect.txt and the same "
        "lines on standard output.",
        sizes, options);
    if (stop) return *stop;

    // A closed standard output then shows as a failed write, reported with exit status 1,
    // instead of ending the studies before the result files are complete.
    std::signal(SIGPIPE, SIG_IGN);
    const auto settings = study::settings_from<jointsweep::study_settings>(options);
    return study::guarded_main("jointsweep", std::cerr, [&] {
        return jointsweep::run_study(std::cout, std::cerr, options.output_dir, settings);
    });
}
