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
// The inputs are drawn once per benchmark, outside the timed loop, from a fixed seed, as in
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

constexpr unsigned int input_seed = 5;
constexpr std::uint64_t labelling_seed = 11;
constexpr int sample_size = 10;
constexpr std::size_t labelling_count = 1024;

template <class Sample>
struct inputs {
    Sample x;
    Sample y;
    Sample pool;
    std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> splits;
    std::vector<std::pair<Sample, Sample>> materialised;

    varnel::labelling split(std::size_t r) const { return {splits[r].first, splits[r].second}; }

    void add_split(std::vector<std::uint32_t> first, std::vector<std::uint32_t> second)
    {
        Sample a;
        Sample b;
        for (const std::uint32_t i : first) a.push_back(pool[i]);
        for (const std::uint32_t j : second) b.push_back(pool[j]);
        splits.emplace_back(std::move(first), std::move(second));
        materialised.emplace_back(std::move(a), std::move(b));
    }
};

inputs<univariate_sample> draw_values()
{
    varnel::seed_random(input_seed);
    const varnel::distributions::normal<double> first(1.0, 0.0);
    const varnel::distributions::normal<double> second(3.0, 0.0);
    inputs<univariate_sample> drawn;
    for (int i = 0; i < sample_size; ++i) drawn.x.push_back(first.sample());
    for (int i = 0; i < sample_size; ++i) drawn.y.push_back(second.sample());
    drawn.pool = drawn.x;
    varnel::append_sample(drawn.pool, drawn.y);

    std::mt19937_64 rng(labelling_seed);
    for (std::size_t r = 0; r < labelling_count; ++r) {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> second;
        for (std::uint32_t i = 0; i < drawn.pool.size(); ++i) ((rng() & 1u) != 0 ? first : second).push_back(i);
        drawn.add_split(std::move(first), std::move(second));
    }
    return drawn;
}

inputs<multivariate_sample> draw_vectors()
{
    varnel::seed_random(input_seed);
    const varnel::distributions::multivariate_normal<3, double> reference(vector3(0.0, 0.0, 0.0),
                                                                         matrix3::identity());
    const varnel::distributions::multivariate_normal<3, double> alternative(vector3(1.0, 1.0, 1.0),
                                                                           matrix3::identity());
    inputs<multivariate_sample> drawn;
    for (int i = 0; i < sample_size; ++i) drawn.x.push_back(reference.sample());
    for (int i = 0; i < sample_size; ++i) drawn.y.push_back(alternative.sample());
    drawn.pool = drawn.x;
    varnel::append_sample(drawn.pool, drawn.y);

    std::mt19937_64 rng(labelling_seed);
    std::vector<std::uint32_t> shuffled(drawn.pool.size());
    for (std::uint32_t i = 0; i < shuffled.size(); ++i) shuffled[i] = i;
    for (std::size_t r = 0; r < labelling_count; ++r) {
        for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng() % i]);
        drawn.add_split({shuffled.begin(), shuffled.begin() + sample_size},
                        {shuffled.begin() + sample_size, shuffled.end()});
    }
    return drawn;
}

void BM_e_literal(benchmark::State& state)
{
    const inputs<univariate_sample> in = draw_values();
    std::size_t r = 0;
    for (auto _ : state) {
        const auto& [a, b] = in.materialised[r];
        double e = varnel::e_statistic(a, b, false);
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_literal);

void BM_e_prepared_value(benchmark::State& state)
{
    const inputs<univariate_sample> in = draw_values();
    const auto prepared = varnel::e_statistic_functor{}.prepare(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        double e = prepared.value(in.split(r));
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_prepared_value);

void BM_e_prepared_extreme(benchmark::State& state)
{
    const inputs<univariate_sample> in = draw_values();
    const auto prepared = varnel::e_statistic_functor{}.prepare(in.x, in.y);
    const double observed = varnel::e_statistic(in.x, in.y, false);
    std::size_t r = 0;
    for (auto _ : state) {
        bool extreme = prepared.extreme(observed, true, in.split(r));
        benchmark::DoNotOptimize(extreme);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_e_prepared_extreme);

void BM_mv_e_literal(benchmark::State& state)
{
    const inputs<multivariate_sample> in = draw_vectors();
    std::size_t r = 0;
    for (auto _ : state) {
        const auto& [a, b] = in.materialised[r];
        double e = varnel::mv_e_statistic(a, b);
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_literal);

void BM_mv_e_prepared_value(benchmark::State& state)
{
    const inputs<multivariate_sample> in = draw_vectors();
    const auto prepared = varnel::mv_e_statistic_functor{}.prepare(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        double e = prepared.value(in.split(r));
        benchmark::DoNotOptimize(e);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_prepared_value);

void BM_mv_e_prepared_extreme(benchmark::State& state)
{
    const inputs<multivariate_sample> in = draw_vectors();
    const auto prepared = varnel::mv_e_statistic_functor{}.prepare(in.x, in.y);
    const double observed = varnel::mv_e_statistic(in.x, in.y);
    std::size_t r = 0;
    for (auto _ : state) {
        bool extreme = prepared.extreme(observed, true, in.split(r));
        benchmark::DoNotOptimize(extreme);
        r = (r + 1) % labelling_count;
    }
}
BENCHMARK(BM_mv_e_prepared_extreme);

} // namespace
