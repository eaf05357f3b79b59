#pragma once
// The Kolmogorov distribution: kolmogorov_cdf(n, d) = K(n, d) = P(D_n < d), the distribution
// function of the one-sample Kolmogorov-Smirnov statistic D_n = sup |F_n(x) - F(x)| for n
// independent values from a continuous distribution function F.
//
// Method: G. Marsaglia, W. W. Tsang, J. Wang, "Evaluating Kolmogorov's distribution", Journal of
// Statistical Software 8(18), 2003. With k = floor(n d) + 1, m = 2k - 1 and h = k - n d,
// K(n, d) = n!/n^n times entry (k-1, k-1) of H^n for Durbin's m x m matrix H. The power is taken
// by repeated squaring, with a separate power-of-ten exponent that keeps the entries within the
// range of double. In the right tail (s = n d^2 > 7.24, or s > 3.76 when n > 99) the method's
// quick approximation 1 - 2 exp(-(2.000071 + .331/sqrt(n) + 1.409/n) s) replaces the matrix.
//
// Valid for n >= 1 and d >= 0. The authors give 13 to 15 correct digits for the exact branch;
// against an independent computation of the exact distribution it agrees to about 1e-14
// relative for n up to 1000. The quick approximation is for the far tail only: its absolute
// error stays below about 1e-6 there (the tail itself is at most about 1.1e-3). The exact branch
// costs about 2 log2(n) products of m x m matrices (m = 2 floor(n d) + 1) and holds m^2 doubles
// per recursion level; a failed allocation surfaces as std::bad_alloc.
//
// Choices beyond the published method:
//   n < 1 or d NaN: NaN.
//   d <= 0: 0, without building a matrix (its order would come from a negative n d, and for
//   d = 0 and large n the decimal exponent would run past the range of int).
//   A power whose entry (k-1, k-1) is exactly 0 gives 0 at once, for the same reason.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace varnel {

// x^e by squaring over the bits of |e|, starting from 1.0; the reciprocal for e < 0.
inline double integer_power(double x, int e)
{
    unsigned int bits = e < 0 ? 0u - static_cast<unsigned int>(e) : static_cast<unsigned int>(e);
    double result = 1.0;
    double square = x;
    while (bits != 0) {
        if ((bits & 1u) != 0) result *= square;
        bits >>= 1;
        if (bits != 0) square *= square;
    }
    return e < 0 ? 1.0 / result : result;
}

// C = A B for m x m row-major arrays of m*m values. C must be distinct from A and B.
inline void square_matrix_multiply(const std::vector<double>& A, const std::vector<double>& B,
                                   std::vector<double>& C, int m)
{
    const std::size_t order = static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) {
            double sum = 0.0;
            for (std::size_t t = 0; t < order; ++t) sum += A[i * order + t] * B[t * order + j];
            C[i * order + j] = sum;
        }
    }
}

// (V, eV) = (A 10^eA)^n, n >= 1, as a scaled matrix V 10^eV. V holds m*m values and is
// distinct from A.
inline void scaled_matrix_power(const std::vector<double>& A, int eA, std::vector<double>& V,
                                int& eV, int m, int n)
{
    const std::size_t order = static_cast<std::size_t>(m);
    const std::size_t size = order * order;
    if (n == 1) {
        for (std::size_t i = 0; i < size; ++i) V[i] = A[i];
        eV = eA;
        return;
    }
    scaled_matrix_power(A, eA, V, eV, m, n / 2);
    std::vector<double> B(size);
    square_matrix_multiply(V, V, B, m);
    const int eB = 2 * eV;
    if (n % 2 == 0) {
        for (std::size_t i = 0; i < size; ++i) V[i] = B[i];
        eV = eB;
    } else {
        square_matrix_multiply(A, B, V, m);
        eV = eA + eB;
    }
    if (V[(order / 2) * order + order / 2] > 1e140) {
        for (std::size_t i = 0; i < size; ++i) V[i] = V[i] * 1e-140;
        eV += 140;
    }
}

inline double kolmogorov_cdf(int n, double d)
{
    if (n < 1 || std::isnan(d)) return std::numeric_limits<double>::quiet_NaN();
    if (d <= 0.0) return 0.0;

    double s = d * d * n;
    if (s > 7.24 || (s > 3.76 && n > 99)) {
        const float root_n = static_cast<float>(std::sqrt(static_cast<float>(n)));
        return 1.0 - 2.0 * std::exp(-(2.000071 + 0.331 / root_n + 1.409 / n) * s);
    }

    const double nd = n * d;
    const int k = static_cast<int>(nd) + 1;
    const int m = 2 * k - 1;
    const double h = k - nd;
    const std::size_t order = static_cast<std::size_t>(m);
    const std::size_t last = order - 1;
    std::vector<double> H(order * order);
    std::vector<double> Q(order * order);

    for (std::size_t i = 0; i < order; ++i)
        for (std::size_t j = 0; j < order; ++j) H[i * order + j] = i + 1 >= j ? 1.0 : 0.0;
    for (std::size_t i = 0; i < order; ++i) {
        H[i * order] -= integer_power(h, static_cast<int>(i) + 1);
        H[last * order + i] -= integer_power(h, m - static_cast<int>(i));
    }
    if (2.0 * h - 1.0 > 0.0) H[last * order] += integer_power(2.0 * h - 1.0, m);
    for (std::size_t i = 0; i < order; ++i)
        for (std::size_t j = 0; j < order; ++j)
            if (i + 1 > j)
                for (std::size_t g = 1; g <= i + 1 - j; ++g)
                    H[i * order + j] /= static_cast<double>(g);

    int eQ = 0;
    scaled_matrix_power(H, 0, Q, eQ, m, n);
    s = Q[static_cast<std::size_t>(k - 1) * order + static_cast<std::size_t>(k - 1)];

    // An entry of exactly 0 (n d <= 1/2, where K = 0, or an underflowed power) would only drive
    // eQ down by 140 per step below, past the range of int for n above about 15 million, and
    // the result would be 0 all the same.
    if (s == 0.0) return 0.0;

    for (std::int64_t i = 1; i <= n; ++i) { // 64 bits: i must pass n = INT_MAX without overflow
        s = s * static_cast<double>(i) / n;
        if (s < 1e-140) {
            s *= 1e140;
            eQ -= 140;
        }
    }
    return s * integer_power(10.0, eQ);
}

} // namespace varnel
