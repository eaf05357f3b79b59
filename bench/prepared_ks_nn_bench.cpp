// Literal against prepared evaluation of the Kolmogorov-Smirnov and nearest-neighbour statistics,
// per labelling of 10 + 10 pooled values or vectors.
//
//   benchmark                     measures
//   ----------------------------  -----------------------------------------------------------------
//   BM_ks_literal                 ks_statistic_functor{}(first, second) (copies, sorts)
//   BM_ks_prepared                value(split) of ks_statistic_functor{}.prepare(x, y)
//   BM_nn_literal                 nn_statistic_functor{}(first, second): nn_statistic, k = 3
//   BM_nn_prepared                value(split) of nn_statistic_functor{}.prepare(x, y)
//   BM_mv_nn_literal              mv_nn_statistic(first, second)
//   BM_mv_nn_prepared             value(split) of mv_nn_statistic_functor{}.prepare(x, y)
//   BM_nn_prepare                 nn_statistic_functor{}.prepare(x, y), once per test
//   BM_mv_nn_prepare              mv_nn_statistic_functor{}.prepare(x, y), once per test
//
// Each benchmark runs in the size regimes of bench_inputs.hpp (10 + 10 and 40 + 40; the text
// below describes 10 + 10). The inputs are drawn once per benchmark, outside the timed loop, from a fixed seed: 10 values
// from normal(1.0, 0.0) and 10 from normal(3.0, 0.0) (sigma first, then mu), and 10 vectors from
// N((0, 0, 0), I) and 10 from N((1, 1, 1), I); no two distances from one reference tie, so the
// prepared nearest-neighbour forms count from their neighbour tables. Each iteration evaluates
// one of 256 labellings, cycled: univariate ones as the relabelling driver makes them (each value
// to a side by a fair coin, pool order kept), multivariate ones as the re-splitting driver makes
// them (a shuffled pool cut after 10). The literal timings get the samples already materialised,
// so they leave out the copying a driver does before calling the statistic.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "bench/bench_inputs.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/distributions/normal.hpp"
#include "varnel/generator.hpp"
#include "varnel/ks_statistic.hpp"
#include "varnel/labelling.hpp"
#include "varnel/mv_nn_statistic.hpp"
#include "varnel/nn_statistic.hpp"
#include "varnel/sample.hpp"
#include "varnel/static_matrix.hpp"

namespace {

using varnel::multivariate_sample;
using varnel::univariate_sample;
using varnel::vector3;

using matrix3 = varnel::static_matrix<3, 3, double>;

constexpr std::size_t labelling_count = 256;

using bench::inputs;

template <class Sample, class Literal>
void time_literal(benchmark::State& state, const inputs<Sample>& in, Literal literal)
{
    std::size_t l = 0;
    for (auto _ : state) {
        double value = literal(in.materialised[l].first, in.materialised[l].second);
        benchmark::DoNotOptimize(value);
        l = (l + 1) % labelling_count;
    }
}

template <class Sample, class Statistic>
void time_prepared(benchmark::State& state, const inputs<Sample>& in, const Statistic& stat)
{
    const auto prepared = stat.prepare(in.x, in.y);
    std::size_t l = 0;
    for (auto _ : state) {
        double value = prepared.value(in.split(l));
        benchmark::DoNotOptimize(value);
        l = (l + 1) % labelling_count;
    }
}

void BM_ks_literal(benchmark::State& state)
{
    time_literal(state, bench::draw_values(bench::per_sample(state), labelling_count), varnel::ks_statistic_functor{});
}
BENCHMARK(BM_ks_literal)->Apply(bench::size_regimes);

void BM_ks_prepared(benchmark::State& state)
{
    time_prepared(state, bench::draw_values(bench::per_sample(state), labelling_count), varnel::ks_statistic_functor{});
}
BENCHMARK(BM_ks_prepared)->Apply(bench::size_regimes);

void BM_nn_literal(benchmark::State& state)
{
    time_literal(state, bench::draw_values(bench::per_sample(state), labelling_count), varnel::nn_statistic_functor{});
}
BENCHMARK(BM_nn_literal)->Apply(bench::size_regimes);

void BM_nn_prepared(benchmark::State& state)
{
    time_prepared(state, bench::draw_values(bench::per_sample(state), labelling_count), varnel::nn_statistic_functor{});
}
BENCHMARK(BM_nn_prepared)->Apply(bench::size_regimes);

void BM_mv_nn_literal(benchmark::State& state)
{
    time_literal(state, bench::draw_vectors(bench::per_sample(state), labelling_count),
                 varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_literal)->Apply(bench::size_regimes);

void BM_mv_nn_prepared(benchmark::State& state)
{
    time_prepared(state, bench::draw_vectors(bench::per_sample(state), labelling_count),
                  varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_prepared)->Apply(bench::size_regimes);

template <class Sample, class Statistic>
void time_prepare(benchmark::State& state, const inputs<Sample>& in, const Statistic& stat)
{
    for (auto _ : state) {
        auto prepared = stat.prepare(in.x, in.y);
        benchmark::DoNotOptimize(prepared);
    }
}

void BM_nn_prepare(benchmark::State& state)
{
    time_prepare(state, bench::draw_values(bench::per_sample(state), labelling_count), varnel::nn_statistic_functor{});
}
BENCHMARK(BM_nn_prepare)->Apply(bench::size_regimes);

void BM_mv_nn_prepare(benchmark::State& state)
{
    time_prepare(state, bench::draw_vectors(bench::per_sample(state), labelling_count),
                 varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_prepare)->Apply(bench::size_regimes);

} // namespace
