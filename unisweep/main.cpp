// unisweep: the univariate power study of the H, E, Kolmogorov-Smirnov and nearest-neighbour
// tests. Writes "power_analysis.txt" in the current directory and the same text on standard output.

#include <csignal>
#include <iostream>

#include "common/guarded_main.hpp"
#include "unisweep/univariate_study.hpp"

int main()
{
    // A closed standard output then shows as a failed write, reported with exit status 1,
    // instead of ending the study before the result file is complete.
    std::signal(SIGPIPE, SIG_IGN);
    return study::guarded_main("unisweep", std::cerr,
                               [] { return unisweep::run_study(std::cout, std::cerr, unisweep::result_file_name); });
}
