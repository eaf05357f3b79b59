// How each test's cost per relabelling grows with the sample size: one test (the full p-value, one
// thread) of every statistic with a prepared form, n values or vectors per sample for n = 10, 100,
// 1000 and 10000, reported per relabelling (the counter per_relabelling, in seconds: the test's
// time divided by its relabellings, so the set-up, such as a sort, a distance table or a
// neighbour table, is spread over them).
//
//   BM_univariate<statistic>   permutation_test (coin relabellings), upper tail
//   BM_trivariate<statistic>   mv_permutation_test (re-splits)
//
// 1000 relabellings at every size. The three-dimensional E test at n = 10000 keeps no distance
// table (it would take 3.2 GB): its products are formed band by band (prepared/mv_e_statistic.hpp).
//
// The inputs are drawn once per benchmark from the library's generator seeded with 5: n values
// (or vectors, component by component) from normal(1.0, 0.0) and n from normal(1.0, 0.5) (sigma
// first, then mu).

#include <benchmark/benchmark.h>

#include <cstddef>

#include "varnel/distributions/normal.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/h_statistic.hpp"
#include "varnel/ks_statistic.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/mv_h_statistic.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/mv_permutation_test.hpp"
#include "varnel/nn_statistic.hpp"
#include "varnel/permutation_test.hpp"
#include "varnel/sample.hpp"

namespace {

constexpr unsigned int input_seed = 5;

unsigned int relabellings_at(std::size_t) { return 1000; }

void report_per_relabelling(benchmark::State& state, unsigned int relabellings)
{
    state.counters["per_relabelling"] = benchmark::Counter(static_cast<double>(relabellings),
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

template <class Statistic>
void BM_univariate(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    varnel::seed_random(input_seed);
    const varnel::distributions::normal<double> first(1.0, 0.0);
    const varnel::distributions::normal<double> second(1.0, 0.5);
    varnel::univariate_sample x;
    varnel::univariate_sample y;
    for (std::size_t i = 0; i < n; ++i) x.push_back(first.sample());
    for (std::size_t i = 0; i < n; ++i) y.push_back(second.sample());
    const unsigned int relabellings = relabellings_at(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        double p = varnel::permutation_test(Statistic{}, x, y, true, relabellings);
        benchmark::DoNotOptimize(p);
    }
    report_per_relabelling(state, relabellings);
}

template <class Statistic>
void BM_trivariate(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    varnel::seed_random(input_seed);
    const varnel::distributions::normal<double> first(1.0, 0.0);
    const varnel::distributions::normal<double> second(1.0, 0.5);
    varnel::multivariate_sample x;
    varnel::multivariate_sample y;
    for (std::size_t i = 0; i < n; ++i) x.push_back(varnel::vector3(first.sample(), first.sample(), first.sample()));
    for (std::size_t i = 0; i < n; ++i)
        y.push_back(varnel::vector3(second.sample(), second.sample(), second.sample()));
    const unsigned int relabellings = relabellings_at(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        double p = varnel::mv_permutation_test(Statistic{}, x, y, relabellings);
        benchmark::DoNotOptimize(p);
    }
    report_per_relabelling(state, relabellings);
}

#define VARNEL_GROWTH(benchmark_template, statistic, largest)                                                 \
    BENCHMARK_TEMPLATE(benchmark_template, statistic)                                                         \
        ->ArgName("per_sample")                                                                                \
        ->RangeMultiplier(10)                                                                                  \
        ->Range(10, largest)                                                                                   \
        ->MinTime(0.2)                                                                                         \
        ->Unit(benchmark::kMillisecond)

VARNEL_GROWTH(BM_univariate, varnel::e_statistic_functor, 10000);
VARNEL_GROWTH(BM_univariate, varnel::nn_statistic_functor, 10000);
VARNEL_GROWTH(BM_univariate, varnel::h_statistic_functor, 10000);
VARNEL_GROWTH(BM_univariate, varnel::ks_statistic_functor, 10000);
VARNEL_GROWTH(BM_trivariate, varnel::mv_e_statistic_functor, 10000);
VARNEL_GROWTH(BM_trivariate, varnel::mv_nn_statistic_functor, 10000);
VARNEL_GROWTH(BM_trivariate, varnel::mv_h_statistic_functor, 10000);

} // namespace
