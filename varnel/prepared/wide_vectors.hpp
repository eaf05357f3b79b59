#pragma once
// Wider vector instructions for the filters' loops, where the processor has them.
//
// A loop built both for the baseline instruction set and, as a clone marked VARNEL_AVX2, for
// AVX2 computes the same doubles either way: every vector lane rounds as the scalar operation
// would, and AVX2 alone has no fused multiply-add to contract into. So only the speed depends on
// the processor, never a result. processor_has_avx2() chooses the clone at run time.

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define VARNEL_AVX2_CLONES 1
#define VARNEL_AVX2 [[gnu::target("avx2,bmi,bmi2")]]
#else
#define VARNEL_AVX2_CLONES 0
#endif

namespace varnel {

inline bool processor_has_avx2()
{
#if VARNEL_AVX2_CLONES
    static const bool has =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return has;
#else
    return false;
#endif
}

} // namespace varnel
