#pragma once
// L doubles side by side, for the filters' loops that do the same operations on several values at
// once: a vector of the compilers' vector extension (GCC's and clang's), whose arithmetic is each
// lane's IEEE arithmetic, so that a lane rounds as the scalar operation would (and the library's
// -ffp-contract=off keeps a product and a sum from being fused). SSE2 pairs in the baseline
// build, AVX registers in the clones of wide_vectors.hpp; a plain double for one lane.

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel::detail {

template <std::size_t L>
struct double_lanes_of {
    using type [[gnu::vector_size(L * sizeof(double))]] = double;
};
template <>
struct double_lanes_of<1> {
    using type = double;
};
template <std::size_t L>
using double_lanes = typename double_lanes_of<L>::type;

template <std::size_t L>
[[gnu::always_inline]] inline double& lane(double_lanes<L>& v, std::size_t l)
{
    if constexpr (L == 1) {
        return v;
    } else {
        return reinterpret_cast<double*>(&v)[l];
    }
}

// The vectors are passed by reference throughout: passing them by value is a different call
// convention with and without AVX, which the compilers warn about.
template <std::size_t L>
[[gnu::always_inline]] inline void load_lanes(double_lanes<L>& v, const double* p)
{
    std::memcpy(&v, p, sizeof v);
}

// Per lane: the sum of v[L i + l] over i in [begin, end), added in order to `sum`.
template <std::size_t L>
[[gnu::always_inline]] inline void add_up_lanes(double_lanes<L>& sum, const double* v, std::size_t begin,
                                                std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i) {
        double_lanes<L> value;
        load_lanes<L>(value, v + L * i);
        sum += value;
    }
}

// Per lane, the correctly rounded square root, as std::sqrt gives it; two lanes at a time where
// the processor has a vector square root (std::sqrt itself does not vectorise, as it may have to
// set errno).
template <std::size_t L>
[[gnu::always_inline]] inline void lane_square_roots(double_lanes<L>& root, const double_lanes<L>& v)
{
#if defined(__SSE2__)
    if constexpr (L == 4) {
        // Element by element into and out of the halves, which the compilers keep in registers
        // (a round trip through memory would stall on store forwarding).
        const __m128d low = _mm_sqrt_pd(_mm_set_pd(v[1], v[0]));
        const __m128d high = _mm_sqrt_pd(_mm_set_pd(v[3], v[2]));
        root = double_lanes<L>{_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)), _mm_cvtsd_f64(high),
                               _mm_cvtsd_f64(_mm_unpackhi_pd(high, high))};
        return;
    }
#endif
    root = v;
    for (std::size_t l = 0; l < L; ++l) lane<L>(root, l) = std::sqrt(lane<L>(root, l));
}

} // namespace varnel::detail
