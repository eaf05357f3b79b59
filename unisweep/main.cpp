// unisweep: the univariate power study of the H, E, Kolmogorov-Smirnov and nearest-neighbour
// tests. Writes "power_analysis.txt" in the current directory and the same text on standard output.

#include <csignal>
#include <iostream>

#include "common/command_line.hpp"
#include "common/guarded_main.hpp"
#include "unisweep/univariate_study.hpp"

int main(int argc, char** argv)
{
    study::run_options options;
    const auto stop = study::parse_command_line(
        argc, argv,
        "unisweep: power of the H, E, Kolmogorov-Smirnov and nearest-neighbour tests on samples of 10 values "
        "from N(0, 1) and N(0, s^2), s = 10, 8, 6.4, ... Writes power_analysis.txt and the same text on "
        "standard output.",
        options);
    if (stop) return *stop;

    // A closed standard output then shows as a failed write, reported with exit status 1,
    // instead of ending the study before the result file is complete.
    std::signal(SIGPIPE, SIG_IGN);
    unisweep::study_settings settings;
    settings.trials = options.trials;
    settings.threads = options.literal ? 1 : options.threads;
    settings.literal = options.literal;
    return study::guarded_main("unisweep", std::cerr, [&] {
        return unisweep::run_study(std::cout, std::cerr, unisweep::result_file_name, settings);
    });
}
