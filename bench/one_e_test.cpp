// One univariate E test (permutation_test, upper tail, 1000 relabellings, the full p-value) on n + n
// values, for measuring its peak memory from outside:
//   /usr/bin/time -v build/release/bench/one_e_test 32767
// The values are drawn from the library's generator seeded with 5: n from normal(1.0, 0.0) and n
// from normal(3.0, 0.0) (sigma first, then mu), as in large_samples_bench. Prints the p-value.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "varnel/distributions/normal.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: one_e_test VALUES_PER_SAMPLE\n");
        return 2;
    }
    const unsigned long n = std::strtoul(argv[1], nullptr, 10);
    if (n == 0 || n > 1000000) {
        std::fprintf(stderr, "one_e_test: VALUES_PER_SAMPLE must be 1 to 1000000, not '%s'\n", argv[1]);
        return 2;
    }
    varnel::seed_random(5);
    const varnel::distributions::normal<double> first(1.0, 0.0);
    const varnel::distributions::normal<double> second(3.0, 0.0);
    varnel::univariate_sample x;
    varnel::univariate_sample y;
    for (unsigned long i = 0; i < n; ++i) x.push_back(first.sample());
    for (unsigned long i = 0; i < n; ++i) y.push_back(second.sample());
    const double p = varnel::permutation_test(varnel::e_statistic_functor{}, x, y, true, 1000);
    std::printf("%.17g\n", p);
    return 0;
}
