// unisweep: the univariate power study of the H, E, Kolmogorov-Smirnov and nearest-neighbour
// tests. Writes "power_analysis.txt" in the current directory (or --output-dir) and the same text
// on standard output.

#include <iostream>

#include "common/command_line.hpp"
#include "common/guarded_main.hpp"
#include "common/interruption.hpp"
#include "unisweep/univariate_study.hpp"

int main(int argc, char** argv)
{
    study::occupy_closed_standard_descriptors();
    study::install_signal_handlers();
    study::run_options options;
    const study::size_limits sizes{
        2, study::largest_pool / 2,
        "the nearest-neighbour statistic needs more pooled values than its 3 neighbours, and the E statistic's "
        "table of distances of a larger pool would take more than 128 MiB per thread"};
    const auto stop = study::parse_command_line(
        argc, argv, "unisweep",
        "unisweep: power of the H, E, Kolmogorov-Smirnov and nearest-neighbour tests on samples from N(0, 1) "
        "and N(0, s^2), s = 10, 8, 6.4, ... Writes power_analysis.txt and the same text on standard output.",
        sizes, options);
    if (stop) return *stop;

    const auto settings = study::settings_from<unisweep::study_settings>(options);
    const std::filesystem::path path = options.output_dir / unisweep::result_file_name;
    return study::guarded_main("unisweep", std::cerr, [&] { return unisweep::run_study(std::cout, std::cerr, path, settings); });
}
