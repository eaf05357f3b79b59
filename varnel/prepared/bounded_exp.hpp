#pragma once
// bounded_exp(t): e^t in double with a proven bound on its relative error, branch-free so that a
// loop of calls vectorises. It is for filters that bracket a value computed with std::exp, not
// for results: it is not correctly rounded and not bit-compatible with std::exp.
//
// Precondition: bounded_exp_min_argument <= t <= bounded_exp_max_argument. Any other argument
// (infinities included) gives some double without error or trap, which the caller, having tested
// the arguments, discards; a NaN argument gives NaN.
//
// Method: k = the integer nearest t*log2(e), r = t - k*ln2 (Cody and Waite, ln2 in two parts),
// p(r) = the Taylor polynomial of degree 10 by Estrin's scheme (short chains of dependent
// operations, so that neighbouring calls overlap), and e^t ~ p(r) * 2^k, the power of two built
// in the exponent field.
//
// Error bound, u = 2^-53:
//  1. k: t*log2(e) + 1.5*2^52 rounds to an integer (the spacing there is 1) and subtracting
//     1.5*2^52 again is exact; |t*log2(e)| < 1022 and its rounding moves it by < 1e-12, so
//     |t/ln2 - k| <= 1/2 + 1e-12 and |k| <= 1021.
//  2. r: ln2_hi has 32 significant bits, so k*ln2_hi (at most 42 bits) is exact. For k != 0,
//     t / (k*ln2_hi) lies in [1/2, 2] (for |k| = 1 because t*log2(e) rounded to above 1/2), so
//     t - k*ln2_hi is exact by Sterbenz's lemma; for k = 0 it is t. The remaining two roundings
//     (k*ln2_lo and the subtraction) and the error of ln2_hi + ln2_lo as ln2 (< 1.3e-26 per
//     unit of k) move r from t - k*ln2 by at most 0.35u + 1021*(1.9e-10*u + 1.3e-26) < 4e-17,
//     a relative change of e^r below 4.1e-17. |r| <= ln2/2 + 1e-12 < 0.3466.
//  3. p(r): every operation of the scheme multiplies the monomials c_i r^i passing through it
//     by a factor (1 + d), |d| <= u; counting them (r^2 carries 1, r^4 3, r^8 7), no monomial
//     collects more than 12, so the computed p is sum_i c_i r^i (1 + theta_i) with
//     |theta_i| <= gamma_12 = 12u / (1 - 12u). The stored c_i are within u of 1/i! relatively;
//     the Taylor remainder is at most e^|r| |r|^11 / 11!. Together
//        |p - e^r| <= e^|r| (gamma_12 (1 + u) + u + |r|^11/11!),
//     and relative to e^r >= e^-|r|:
//        e^0.6932 (1.34e-15 + 1.2e-16 + 2.18e-13) < 4.39e-13.
//  4. 2^k with |k| <= 1021 is a normal double, and p*2^k is exact: p lies in [0.70, 1.42], so
//     the product lies between 1.4*2^-1022 and 1.42*2^1021, inside the normal range.
// Altogether the relative error is below (1 + 4.39e-13)(1 + 4.1e-17) - 1 < 4.4e-13 < 2^-41.

#include <bit>
#include <cstdint>

namespace varnel {

inline constexpr double bounded_exp_min_argument = -708.0;
inline constexpr double bounded_exp_max_argument = 708.0;
inline constexpr double bounded_exp_relative_error = 0x1p-41;

namespace bounded_exp_constants {
inline constexpr double log2e = 0x1.71547652b82fep0;
inline constexpr double shifter = 0x1.8p52;
inline constexpr double ln2_hi = 0x1.62e42feep-1;
inline constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
// c_i = 1/i!.
// clang-format off
inline constexpr double c[] = {
    1.0,          1.0,           0.5,           1.0 / 6.0,      1.0 / 24.0,       1.0 / 120.0,
    1.0 / 720.0,  1.0 / 5040.0,  1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0,
};
// clang-format on
} // namespace bounded_exp_constants

inline double bounded_exp(double t)
{
    namespace b = bounded_exp_constants;
    const double shifted = t * b::log2e + b::shifter;
    const double k = shifted - b::shifter;
    const double r = (t - k * b::ln2_hi) - k * b::ln2_lo;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double p01 = b::c[0] + b::c[1] * r;
    const double p23 = b::c[2] + b::c[3] * r;
    const double p45 = b::c[4] + b::c[5] * r;
    const double p67 = b::c[6] + b::c[7] * r;
    const double p89 = b::c[8] + b::c[9] * r;
    const double q03 = p01 + p23 * r2;
    const double q47 = p45 + p67 * r2;
    const double q810 = p89 + b::c[10] * r2;
    const double p = (q03 + q47 * r4) + q810 * r8;
    // The low bits of `shifted` hold k (two's complement); the shift drops everything above.
    const std::uint64_t scale_bits = (std::bit_cast<std::uint64_t>(shifted) + 1023u) << 52;
    return p * std::bit_cast<double>(scale_bits);
}

} // namespace varnel
