#pragma once
// The floating-point setting every statistic depends on: no contraction of a product and a sum
// into one fused multiply-add. The statistics are sequences of rounded operations whose order
// decides ties between relabellings and makes a prepared form return the literal statistic's
// double; a fused a*b + c rounds once instead of twice and changes results.
//
// The CMake target varnel::varnel compiles its users with -ffp-contract=off. A build that
// compiles these headers without it (g++ contracts by default wherever the target has FMA, for
// instance with -march=native; clang contracts within an expression by default) is refused: a
// probe compiled with the including program's own flags evaluates a*b + c on operands for which
// the fused and the unfused results differ, and every test the drivers run checks it first. If the
// product came out fused, the test throws floating_point_error, whose message names the flag, and
// computes nothing: the caller (a program, or Python or R through the bindings) sees the error and
// no result, and nothing aborts the process. A program whose files are compiled with different
// flags is checked with those of one of them. Where nothing is fused (no FMA in the target, or
// clang's -ffp-contract=fast without optimisation) the results are right and nothing is refused.
//
// A pragma cannot do this for every compiler: g++ 12 ignores #pragma STDC FP_CONTRACT (with a
// warning under -Wall), and its #pragma GCC optimize("fp-contract=off") would have to wrap every
// header's functions and stops them from being inlined into callers compiled otherwise; clang's
// #pragma clang fp contract(off) holds to the end of the including file.

#include <stdexcept>

namespace varnel {

// A test was asked of a build whose floating-point setting would change its results.
class floating_point_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether this translation unit rounds a product before adding to it. The operands are read
// through volatile so that the expression is evaluated at run time with the program's flags,
// never folded by the compiler: a = 1 + 2^-30, b = 1 - 2^-30, c = -1 give a*b = 1 - 2^-60,
// which rounds to 1, so the unfused result is 0 and the fused one -2^-60.
inline bool products_rounded_before_sums()
{
    volatile double a = 1.0 + 0x1p-30;
    volatile double b = 1.0 - 0x1p-30;
    volatile double c = -1.0;
    const double x = a;
    const double y = b;
    const double z = c;
    return x * y + z == 0.0;
}

// Throws floating_point_error when products_rounded_before_sums() is false. The probe runs once
// per program; every later call costs one test of a flag.
inline void require_products_rounded_before_sums()
{
    static const bool rounded = products_rounded_before_sums();
    if (!rounded)
        throw floating_point_error(
            "varnel: this program was compiled with floating-point contraction (fused multiply-add), which changes "
            "the statistics' results; compile it with -ffp-contract=off (the CMake target varnel::varnel sets it)");
}

} // namespace varnel
