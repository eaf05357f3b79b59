// Runs an E permutation test through the installed headers: exits 0 when the p-value is a
// finite number in [0, 1].
#include <cmath>
#include <cstdio>

#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"

int main()
{
    varnel::seed_random(5);
    const varnel::univariate_sample x{0.1, -0.4, 1.3, 0.7, -1.1, 0.2};
    const varnel::univariate_sample y{1.9, 2.4, 0.8, 1.6, 2.2, 3.0};
    const double p_value = varnel::permutation_test(varnel::e_statistic_functor{}, x, y, true, 1000);
    std::printf("p-value %.17g\n", p_value);
    if (!std::isfinite(p_value) || p_value < 0.0 || p_value > 1.0) {
        std::fprintf(stderr, "the p-value is not a number in [0, 1]\n");
        return 1;
    }
    return 0;
}
