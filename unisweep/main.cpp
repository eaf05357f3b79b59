// unisweep: the univariate power study of the H, E, Kolmogorov-Smirnov and nearest-neighbour
// tests. Writes "power_analysis.txt" in the current directory (or --output-dir) and the same text
// on standard output.

#include <csignal>
#include <iostream>

#include "common/command_line.hpp"
#include "common/guarded_main.hpp"
#include "unisweep/univariate_study.hpp"

int main(int argc, char** argv)
{
    study::run_options options;
    const study::size_limits sizes{
        2, 32767,
        "the nearest-neighbour statistic needs more pooled values than its 3 neighbours, and the 32-bit "
        "products of the pooled size must not overflow"};
    const auto stop = study::parse_command_line(
        argc, argv, "unisweep",
        "unisweep: power of the H, E, Kolmogorov-Smirnov and nearest-neighbour tests on samples from N(0, 1) "
        "and N(0, s^2), s = 10, 8, 6.4, ... Writes power_analysis.txt and the same text on standard output.",
        sizes, options);
    if (stop) return *stop;

    // A closed standard output then shows as a failed write, reported with exit status 1,
    // instead of ending the study before the result file is complete.
    std::signal(SIGPIPE, SIG_IGN);
    const auto settings = study::settings_from<unisweep::study_settings>(options);
    const std::string path = (options.output_dir / unisweep::result_file_name).string();
    return study::guarded_main("unisweep", std::cerr, [&] { return unisweep::run_study(std::cout, std::cerr, path, settings); });
}
