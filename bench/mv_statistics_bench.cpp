// Timings of the multivariate two-sample statistics on 10 + 10 three-dimensional vectors.
//
//   benchmark                                          measures
//   -------------------------------------------------  -------------------------------------------
//   BM_mv_h_statistic                                  one mv_h_statistic(x, y) (three normal fits)
//   BM_mv_e_statistic                                  one mv_e_statistic(x, y)
//   BM_mv_nn_statistic                                 one mv_nn_statistic(x, y) (60 pool sorts)
//   BM_mv_permutation_test<varnel::mv_h_statistic>     mv_permutation_test, 1000 re-splits
//   BM_mv_permutation_test<varnel::mv_e_statistic>     mv_permutation_test, 1000 re-splits
//   BM_mv_permutation_test<varnel::mv_nn_statistic>    mv_permutation_test, 1000 re-splits
//
// The inputs are drawn once per benchmark, outside the timed loop, from a fixed seed: 10 vectors
// from N((0, 0, 0), I) and 10 from N((1, 1, 1), I). mv_permutation_test draws its re-splits from
// the library's generator, which keeps advancing across iterations, so every iteration times a
// different (equally sized) set of re-splits.

#include <benchmark/benchmark.h>

#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/generator.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/mv_h_statistic.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/sample.hpp"
#include "varnel/static_matrix.hpp"

namespace {

using varnel::multivariate_sample;
using varnel::vector3;

using matrix3 = varnel::static_matrix<3, 3, double>;
using mv_statistic = double (*)(const multivariate_sample&, const multivariate_sample&);

constexpr unsigned int input_seed = 5;
constexpr int sample_size = 10;

struct inputs {
    multivariate_sample x;
    multivariate_sample y;
};

// Seeds the generator and draws the two samples; the same vectors on every call.
inputs draw_inputs()
{
    varnel::seed_random(input_seed);
    const varnel::distributions::multivariate_normal<3, double> reference(vector3(0.0, 0.0, 0.0),
                                                                         matrix3::identity());
    const varnel::distributions::multivariate_normal<3, double> alternative(vector3(1.0, 1.0, 1.0),
                                                                           matrix3::identity());
    inputs drawn;
    for (int i = 0; i < sample_size; ++i) drawn.x.push_back(reference.sample());
    for (int i = 0; i < sample_size; ++i) drawn.y.push_back(alternative.sample());
    return drawn;
}

void BM_mv_h_statistic(benchmark::State& state)
{
    inputs in = draw_inputs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.x);
        benchmark::DoNotOptimize(in.y);
        double h = varnel::mv_h_statistic(in.x, in.y);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_mv_h_statistic);

void BM_mv_e_statistic(benchmark::State& state)
{
    inputs in = draw_inputs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.x);
        benchmark::DoNotOptimize(in.y);
        double e = varnel::mv_e_statistic(in.x, in.y);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_mv_e_statistic);

void BM_mv_nn_statistic(benchmark::State& state)
{
    inputs in = draw_inputs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.x);
        benchmark::DoNotOptimize(in.y);
        double nn = varnel::mv_nn_statistic(in.x, in.y);
        benchmark::DoNotOptimize(nn);
    }
}
BENCHMARK(BM_mv_nn_statistic);

// The statistic is a template argument, so mv_permutation_test is instantiated with it directly.
template <mv_statistic Statistic>
void BM_mv_permutation_test(benchmark::State& state)
{
    inputs in = draw_inputs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.x);
        benchmark::DoNotOptimize(in.y);
        double p = varnel::mv_permutation_test(Statistic, in.x, in.y);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK_TEMPLATE(BM_mv_permutation_test, varnel::mv_h_statistic);
BENCHMARK_TEMPLATE(BM_mv_permutation_test, varnel::mv_e_statistic);
BENCHMARK_TEMPLATE(BM_mv_permutation_test, varnel::mv_nn_statistic);

} // namespace
