// Timings of the E statistics per relabelled evaluation: the literal statistic against the
// prepared form's exact value and its filtered decision.
//
//   benchmark                      measures, per labelling
//   -----------------------------  ----------------------------------------------------------------
//   BM_e_literal                   e_statistic(x', y', false) on the materialised samples
//   BM_e_prepared_value            prepare(x, y).value(split), the same double from the table
//   BM_e_prepared_extreme          prepare(x, y).extreme(observed, true, split), the filter
//   BM_mv_e_literal                mv_e_statistic(x', y') on the materialised samples
//   BM_mv_e_prepared_value         prepare(x, y).value(split)
//   BM_mv_e_prepared_extreme       prepare(x, y).extreme(observed, true, split)
//
// Each benchmark runs in the size regimes of bench_inputs.hpp (10 + 10 and 40 + 40; the text
// below describes 10 + 10). The inputs are drawn once per benchmark, outside the timed loop, from a fixed seed, as in
// statistics_bench and mv_statistics_bench: 10 values from normal(1.0, 0.0) and 10 from
// normal(3.0, 0.0) (sigma first, then mu); 10 vectors from N((0, 0, 0), I) and 10 from
// N((1, 1, 1), I). The 1024 labellings cycled through are those of the drivers: for the values
// every pooled value goes to a side by a coin, pool order kept; for the vectors the first 10 of a
// shuffled pool. They and their materialised samples are built outside the timed loop, so the
// literal rows time the statistic alone, without the driver's copying. The observed value is the
// statistic of the inputs as drawn.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_inputs.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/distributions/normal.hpp"
#include "varnel/e_statistic.hpp"
#include "varnel/generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/mv_e_statistic.hpp"
#include "varnel/sample.hpp"
#include "varnel/static_matrix.hpp"

namespace {

using varnel::multivariate_sample;
using varnel::univariate_sample;
using varnel::vector3;

using matrix3 = varnel::static_matrix<3, 3, double>;

constexpr std::size_t labelling_count = 1024;

using bench::inputs;

void BM_e_literal(benchmark::State& state)
{
    const inputs<univariate_sample> in = bench::draw_values(bench::per_sample(state), labelling_count);
    std::size_t r = 0;
    for (auto _ : state) {
        const auto& [a, b] = in.materialised[r];
        double e = varnel::e_statistic(a, b, false);
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_literal)->Apply(bench::size_regimes);

void BM_e_prepared_value(benchmark::State& state)
{
    const inputs<univariate_sample> in = bench::draw_values(bench::per_sample(state), labelling_count);
    const auto prepared = varnel::e_statistic_functor{}.prepare(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        double e = prepared.value(in.split(r));
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_prepared_value)->Apply(bench::size_regimes);

void BM_e_prepared_extreme(benchmark::State& state)
{
    const inputs<univariate_sample> in = bench::draw_values(bench::per_sample(state), labelling_count);
    const auto prepared = varnel::e_statistic_functor{}.prepare(in.x, in.y);
    const double observed = varnel::e_statistic(in.x, in.y, false);
    std::size_t r = 0;
    for (auto _ : state) {
        bool extreme = prepared.extreme(observed, true, in.split(r));
        benchmark::DoNotOptimize(extreme);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_prepared_extreme)->Apply(bench::size_regimes);

void BM_mv_e_literal(benchmark::State& state)
{
    const inputs<multivariate_sample> in = bench::draw_vectors(bench::per_sample(state), labelling_count);
    std::size_t r = 0;
    for (auto _ : state) {
        const auto& [a, b] = in.materialised[r];
        double e = varnel::mv_e_statistic(a, b);
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_literal)->Apply(bench::size_regimes);

void BM_mv_e_prepared_value(benchmark::State& state)
{
    const inputs<multivariate_sample> in = bench::draw_vectors(bench::per_sample(state), labelling_count);
    const auto prepared = varnel::mv_e_statistic_functor{}.prepare(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        double e = prepared.value(in.split(r));
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_prepared_value)->Apply(bench::size_regimes);

void BM_mv_e_prepared_extreme(benchmark::State& state)
{
    const inputs<multivariate_sample> in = bench::draw_vectors(bench::per_sample(state), labelling_count);
    const auto prepared = varnel::mv_e_statistic_functor{}.prepare(in.x, in.y);
    const double observed = varnel::mv_e_statistic(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        bool extreme = prepared.extreme(observed, true, in.split(r));
        benchmark::DoNotOptimize(extreme);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_prepared_extreme)->Apply(bench::size_regimes);

} // namespace
