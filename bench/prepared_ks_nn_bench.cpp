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
// The inputs are drawn once per benchmark, outside the timed loop, from a fixed seed: 10 values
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

constexpr unsigned int input_seed = 5;
constexpr std::uint64_t labelling_seed = 11;
constexpr int sample_size = 10;
constexpr std::size_t labelling_count = 256;

template <class Sample>
struct inputs {
    Sample x;
    Sample y;
};

inputs<univariate_sample> draw_univariate()
{
    varnel::seed_random(input_seed);
    const varnel::distributions::normal<double> first(1.0, 0.0);
    const varnel::distributions::normal<double> second(3.0, 0.0);
    inputs<univariate_sample> drawn;
    for (int i = 0; i < sample_size; ++i) drawn.x.push_back(first.sample());
    for (int i = 0; i < sample_size; ++i) drawn.y.push_back(second.sample());
    return drawn;
}

inputs<multivariate_sample> draw_multivariate()
{
    varnel::seed_random(input_seed);
    const varnel::distributions::multivariate_normal<3, double> reference(vector3(0.0, 0.0, 0.0), matrix3::identity());
    const varnel::distributions::multivariate_normal<3, double> alternative(vector3(1.0, 1.0, 1.0),
                                                                            matrix3::identity());
    inputs<multivariate_sample> drawn;
    for (int i = 0; i < sample_size; ++i) drawn.x.push_back(reference.sample());
    for (int i = 0; i < sample_size; ++i) drawn.y.push_back(alternative.sample());
    return drawn;
}

// The labellings, and the samples each names, materialised in the labelling's order.
template <class Sample>
struct labelled_inputs {
    std::vector<std::vector<std::uint32_t>> first;
    std::vector<std::vector<std::uint32_t>> second;
    std::vector<Sample> first_samples;
    std::vector<Sample> second_samples;

    varnel::labelling split(std::size_t index) const { return varnel::labelling{first[index], second[index]}; }
};

template <class Sample>
labelled_inputs<Sample> label(const inputs<Sample>& in, bool resplit)
{
    Sample pool = in.x;
    pool.insert(pool.end(), in.y.begin(), in.y.end());
    std::mt19937_64 rng(labelling_seed);
    labelled_inputs<Sample> labelled;
    for (std::size_t l = 0; l < labelling_count; ++l) {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> second;
        if (resplit) {
            std::vector<std::uint32_t> order(pool.size());
            std::iota(order.begin(), order.end(), std::uint32_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            first.assign(order.begin(), order.begin() + sample_size);
            second.assign(order.begin() + sample_size, order.end());
        } else {
            for (std::uint32_t i = 0; i < pool.size(); ++i) (rng() & 1u ? second : first).push_back(i);
        }
        Sample first_sample;
        Sample second_sample;
        for (std::uint32_t i : first) first_sample.push_back(pool[i]);
        for (std::uint32_t i : second) second_sample.push_back(pool[i]);
        labelled.first.push_back(first);
        labelled.second.push_back(second);
        labelled.first_samples.push_back(first_sample);
        labelled.second_samples.push_back(second_sample);
    }
    return labelled;
}

template <class Sample, class Literal>
void time_literal(benchmark::State& state, const inputs<Sample>& in, bool resplit, Literal literal)
{
    labelled_inputs<Sample> labelled = label(in, resplit);
    std::size_t l = 0;
    for (auto _ : state) {
        double value = literal(labelled.first_samples[l], labelled.second_samples[l]);
        benchmark::DoNotOptimize(value);
        l = (l + 1) % labelling_count;
    }
}

template <class Sample, class Statistic>
void time_prepared(benchmark::State& state, const inputs<Sample>& in, bool resplit, const Statistic& stat)
{
    const labelled_inputs<Sample> labelled = label(in, resplit);
    const auto prepared = stat.prepare(in.x, in.y);
    std::size_t l = 0;
    for (auto _ : state) {
        double value = prepared.value(labelled.split(l));
        benchmark::DoNotOptimize(value);
        l = (l + 1) % labelling_count;
    }
}

void BM_ks_literal(benchmark::State& state)
{
    time_literal(state, draw_univariate(), false, varnel::ks_statistic_functor{});
}
BENCHMARK(BM_ks_literal);

void BM_ks_prepared(benchmark::State& state)
{
    time_prepared(state, draw_univariate(), false, varnel::ks_statistic_functor{});
}
BENCHMARK(BM_ks_prepared);

void BM_nn_literal(benchmark::State& state)
{
    time_literal(state, draw_univariate(), false, varnel::nn_statistic_functor{});
}
BENCHMARK(BM_nn_literal);

void BM_nn_prepared(benchmark::State& state)
{
    time_prepared(state, draw_univariate(), false, varnel::nn_statistic_functor{});
}
BENCHMARK(BM_nn_prepared);

void BM_mv_nn_literal(benchmark::State& state)
{
    time_literal(state, draw_multivariate(), true, varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_literal);

void BM_mv_nn_prepared(benchmark::State& state)
{
    time_prepared(state, draw_multivariate(), true, varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_prepared);

template <class Sample, class Statistic>
void time_prepare(benchmark::State& state, const inputs<Sample>& in, const Statistic& stat)
{
    for (auto _ : state) {
        auto prepared = stat.prepare(in.x, in.y);
        benchmark::DoNotOptimize(prepared);
    }
}

void BM_nn_prepare(benchmark::State& state) { time_prepare(state, draw_univariate(), varnel::nn_statistic_functor{}); }
BENCHMARK(BM_nn_prepare);

void BM_mv_nn_prepare(benchmark::State& state)
{
    time_prepare(state, draw_multivariate(), varnel::mv_nn_statistic_functor{});
}
BENCHMARK(BM_mv_nn_prepare);

} // namespace
