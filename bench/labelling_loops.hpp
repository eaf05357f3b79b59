#pragma once
// The timed loops of the benchmarks that set a literal statistic against its prepared form: each
// iteration evaluates one labelling, the next of a fixed list, cycled. The labellings and the
// samples they name are built outside the timed loop, so the literal rows time the statistic
// alone, without the copying a driver does before calling it.
//
// `Inputs` is any set of inputs with the samples x and y, materialised[l] (the pair of samples
// labelling l names) and split(l) (labelling l as a varnel::labelling): bench_inputs.hpp's inputs
// and point_statistics_bench's. time_prepare needs x and y only.

#include <benchmark/benchmark.h>

#include <cstddef>

namespace bench {

// The labelling after l of `count`: a compare, not a division, so that the loop adds well under a
// nanosecond to the fastest prepared forms.
inline std::size_t next_labelling(std::size_t l, std::size_t count) { return l + 1 == count ? 0 : l + 1; }

// literal(first, second) on the materialised samples of each labelling.
template <class Inputs, class Literal>
void time_literal(benchmark::State& state, const Inputs& in, const Literal& literal)
{
    std::size_t l = 0;
    for (auto _ : state) {
        const auto& [first, second] = in.materialised[l];
        double value = literal(first, second);
        benchmark::DoNotOptimize(value);
        l = next_labelling(l, in.materialised.size());
    }
}

// prepared.value(split) for each labelling.
template <class Inputs, class Prepared>
void time_value(benchmark::State& state, const Inputs& in, const Prepared& prepared)
{
    std::size_t l = 0;
    for (auto _ : state) {
        double value = prepared.value(in.split(l));
        benchmark::DoNotOptimize(value);
        l = next_labelling(l, in.materialised.size());
    }
}

// prepared.extreme(observed, upper_tail, split) for each labelling: the prepared form's decision,
// through its filter where it has one.
template <class Inputs, class Prepared>
void time_extreme(benchmark::State& state, const Inputs& in, const Prepared& prepared, double observed, bool upper_tail)
{
    std::size_t l = 0;
    for (auto _ : state) {
        bool extreme = prepared.extreme(observed, upper_tail, in.split(l));
        benchmark::DoNotOptimize(extreme);
        l = next_labelling(l, in.materialised.size());
    }
}

// statistic.prepare(x, y), done once per test.
template <class Inputs, class Statistic>
void time_prepare(benchmark::State& state, const Inputs& in, const Statistic& statistic)
{
    for (auto _ : state) {
        auto prepared = statistic.prepare(in.x, in.y);
        benchmark::DoNotOptimize(prepared);
    }
}

} // namespace bench
