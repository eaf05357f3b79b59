// jointsweep: the multivariate power study of the H, E and nearest-neighbour tests under a mean
// shift and under a covariance scaling. Writes "mv_mean_shift_effect.txt" and
// "mv_covar_scale_effect.txt" in the current directory and the same lines on standard output.

#include <csignal>
#include <iostream>

#include "common/guarded_main.hpp"
#include "jointsweep/multivariate_study.hpp"

int main()
{
    // A closed standard output then shows as a failed write, reported with exit status 1,
    // instead of ending the studies before the result files are complete.
    std::signal(SIGPIPE, SIG_IGN);
    return study::guarded_main("jointsweep", std::cerr, [] { return jointsweep::run_study(std::cout, std::cerr, std::filesystem::path()); });
}
