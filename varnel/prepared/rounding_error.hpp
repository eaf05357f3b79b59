#pragma once
// The vocabulary of rounding-error analysis used by every filter of the prepared forms, as in
// N. J. Higham, "Accuracy and Stability of Numerical Algorithms", 2nd ed., SIAM, 2002: the unit
// roundoff u (section 2.1) and gamma_k = k u / (1 - k u) (section 3.1, Lemma 3.1: a product of k
// factors (1 + d_i)^(+-1), |d_i| <= u, is 1 + theta_k with |theta_k| <= gamma_k, for k u < 1).
//
// Relative errors: a computed x^ "has error e" when x^ = x (1 + theta), |theta| <= e. These
// helpers combine such bounds; each is an upper bound in real arithmetic, and the callers cover
// the few roundings of evaluating the bounds themselves with a margin of their own.

namespace varnel::rounding_error {

// u for IEEE double with rounding to nearest.
inline constexpr double unit_roundoff = 0x1p-53;

constexpr double gamma(double k) { return k * unit_roundoff / (1.0 - k * unit_roundoff); }

// The error of a product of values with errors a and b.
constexpr double product_error(double a, double b) { return a + b + a * b; }

// The error of a quotient of values with errors a and b (Higham, Lemma 3.3).
constexpr double quotient_error(double a, double b) { return (a + b) / (1.0 - b); }

// A value with error e, rounded once more.
constexpr double rounded(double e) { return product_error(e, unit_roundoff); }

} // namespace varnel::rounding_error
