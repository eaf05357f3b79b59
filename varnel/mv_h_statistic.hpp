#pragma once
// The multivariate H statistic: one minus the overlap of normal densities fitted to two samples
// of three-dimensional vectors.
//
// Normal distributions are fitted to x, to y and to the pool; at every pooled vector the smaller
// and the larger of the two sample densities are divided by the pooled density, and
// H = 1 - (sum of the smaller) / (sum of the larger), in [0, 1]. Large values speak against a
// common distribution (used with the upper tail).
//
// Each fit needs a positive definite sample covariance, so at least four vectors in general
// position per sample (precondition). The fits follow multivariate_normal::estimate: where
// rounding shows a fitted covariance not positive definite (a Cholesky pivot not above 0, or a
// zero determinant) the call throws "multivariate_normal init failed!", which passes through.
// One vector gives a zero covariance and always throws. Two or three vectors, or more on a line
// or a plane, give a covariance that is singular only in exact arithmetic: rounding decides, and
// the call throws for most such samples but returns a finite value or NaN for the rest (of 2000
// draws of 3 + 3 standard normal vectors from the library's generator seeded with 5: 1708 threw,
// 223 gave a finite value, 69 NaN), neither of which means anything. A sample holding NaN or an
// infinity gives NaN.
// An empty x gives NaN; an empty y leaves only x's densities to select from: H = 0.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "varnel/bounded_exp.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/labelling.hpp"
#include "varnel/overlap_filter.hpp"
#include "varnel/sample.hpp"
#include "varnel/wide_vectors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel {

inline double mv_h_statistic(const multivariate_sample& x, const multivariate_sample& y)
{
    const distributions::multivariate_normal<3, double> fx(x);
    const distributions::multivariate_normal<3, double> fy(y);
    multivariate_sample pool;
    append_sample(pool, x);
    append_sample(pool, y);
    const distributions::multivariate_normal<3, double> fp(pool);

    double sum_min = 0.0;
    double sum_max = 0.0;
    for (const vector3& z : pool) {
        const double a = fx.density(z);
        const double b = fy.density(z);
        const double c = fp.density(z);
        const double smaller = b < a ? b : a;
        const double larger = a < b ? b : a;
        sum_min += smaller / c;
        sum_max += larger / c;
    }
    return 1.0 - sum_min / sum_max;
}

namespace detail {

// What multivariate_normal<3, double>::density reads of a fit, computed as the class computes it.
struct normal3 {
    double mu[3];
    double inverse[3][3]; // inverse_covariance(i, j)
    double density_factor;
};

// The three fits of mv_h_statistic to relabelled pools given by components, for L pools at once
// (lanes): the vector i of lane l is (xs[L i + l], ys[L i + l], zs[L i + l]); x' = the vectors
// [0, n), y' = [n, total), the pool [0, total), each fitted as multivariate_normal::estimate fits
// it. The lanes only interleave the same operations: each lane's fits are the fits of its pool
// alone, bit for bit.
struct normal3_fits {
    normal3 x;
    normal3 y;
    normal3 pool;
};

namespace lanes3 {

// L doubles side by side: a vector of the compilers' vector extension (its arithmetic is each
// lane's IEEE arithmetic), or a plain double for one lane.
template <std::size_t L>
struct lanes_of {
    using type [[gnu::vector_size(L * sizeof(double))]] = double;
};
template <>
struct lanes_of<1> {
    using type = double;
};
template <std::size_t L>
using lanes = typename lanes_of<L>::type;

template <std::size_t L>
[[gnu::always_inline]] inline double& lane(lanes<L>& v, std::size_t l)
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
[[gnu::always_inline]] inline void load(lanes<L>& v, const double* p)
{
    std::memcpy(&v, p, sizeof v);
}

// Per lane: the sum of v[L i + l] over i in [begin, end), added in order to `sum`.
template <std::size_t L>
[[gnu::always_inline]] inline void add_up(lanes<L>& sum, const double* v, std::size_t begin, std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i) {
        lanes<L> value;
        load<L>(value, v + L * i);
        sum += value;
    }
}

// The scatter matrix sum (v - mu)(v - mu)^T over the vectors i in [begin, end) in order, as
// multivariate_normal::estimate accumulates it. Of each outer product only the lower triangle is
// formed (d_i d_j = d_j d_i); the product's initial 0 + d_i d_j is left out, which changes at
// most the sign of a zero, and a sum that starts at +0 and only grows by additions ends the same
// either way.
template <std::size_t L>
struct scatter {
    lanes<L> c00{}, c10{}, c11{}, c20{}, c21{}, c22{};
};

template <std::size_t L>
[[gnu::always_inline]] inline void scatter_of(scatter<L>& s, const double* xs, const double* ys, const double* zs,
                                              std::size_t begin, std::size_t end, const lanes<L> (&mu)[3])
{
    for (std::size_t i = begin; i < end; ++i) {
        lanes<L> v0, v1, v2;
        load<L>(v0, xs + L * i);
        load<L>(v1, ys + L * i);
        load<L>(v2, zs + L * i);
        const lanes<L> d0 = v0 - mu[0];
        const lanes<L> d1 = v1 - mu[1];
        const lanes<L> d2 = v2 - mu[2];
        s.c00 += d0 * d0;
        s.c10 += d1 * d0;
        s.c11 += d1 * d1;
        s.c20 += d2 * d0;
        s.c21 += d2 * d1;
        s.c22 += d2 * d2;
    }
}

// Per lane, the correctly rounded square root, as std::sqrt gives it; two lanes at a time where
// the processor has a vector square root (std::sqrt itself does not vectorise, as it may have to
// set errno).
template <std::size_t L>
[[gnu::always_inline]] inline void square_root(lanes<L>& root, const lanes<L>& v)
{
#if defined(__SSE2__)
    if constexpr (L == 4) {
        // Element by element into and out of the halves, which the compilers keep in registers
        // (a round trip through memory would stall on store forwarding).
        const __m128d low = _mm_sqrt_pd(_mm_set_pd(v[1], v[0]));
        const __m128d high = _mm_sqrt_pd(_mm_set_pd(v[3], v[2]));
        root = lanes<L>{_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)), _mm_cvtsd_f64(high),
                        _mm_cvtsd_f64(_mm_unpackhi_pd(high, high))};
        return;
    }
#endif
    root = v;
    for (std::size_t l = 0; l < L; ++l) lane<L>(root, l) = std::sqrt(lane<L>(root, l));
}

// multivariate_normal's factorisation of the covariance scatter / count: cholesky() for its test
// on the pivots, inverse() and the density factor, with the same operations in the same order.
// fitted[l] is false where the class throws "multivariate_normal init failed!" (a pivot not above
// 0, or a zero determinant); that lane's fit is then meaningless. A NaN pivot passes the class's
// test, and so it does here.
template <std::size_t L>
[[gnu::always_inline]] inline void factorise(const scatter<L>& s, double count, normal3* (&fit)[L], bool (&fitted)[L])
{
    const lanes<L> a00 = s.c00 / count, a10 = s.c10 / count, a11 = s.c11 / count;
    const lanes<L> a20 = s.c20 / count, a21 = s.c21 / count, a22 = s.c22 / count;
    const lanes<L> a01 = a10, a02 = a20, a12 = a21;

    const lanes<L> pivot0 = a00 - 0.0;
    lanes<L> l00;
    square_root<L>(l00, pivot0);
    const lanes<L> l10 = (a10 - 0.0) / l00;
    const lanes<L> l20 = (a20 - 0.0) / l00;
    const lanes<L> pivot1 = a11 - (0.0 + l10 * l10);
    lanes<L> l11;
    square_root<L>(l11, pivot1);
    const lanes<L> l21 = (a21 - (0.0 + l20 * l10)) / l11;
    const lanes<L> pivot2 = a22 - ((0.0 + l20 * l20) + l21 * l21);

    const lanes<L> c00 = a11 * a22 - a12 * a21;
    const lanes<L> c10 = a10 * a22 - a12 * a20;
    const lanes<L> c20 = a10 * a21 - a11 * a20;
    const lanes<L> det = a00 * c00 - a01 * c10 + a02 * c20;
    const lanes<L> r = 1.0 / det;
    lanes<L> inverse[3][3];
    inverse[0][0] = c00 * r;
    inverse[1][0] = -c10 * r;
    inverse[2][0] = c20 * r;
    inverse[0][1] = (a02 * a21 - a01 * a22) * r;
    inverse[1][1] = (a00 * a22 - a02 * a20) * r;
    inverse[2][1] = (a01 * a20 - a00 * a21) * r;
    inverse[0][2] = (a01 * a12 - a02 * a11) * r;
    inverse[1][2] = (a02 * a10 - a00 * a12) * r;
    inverse[2][2] = (a00 * a11 - a01 * a10) * r;
    lanes<L> root;
    square_root<L>(root, det * distributions::two_pi_power<3>());
    const lanes<L> density_factor = 1.0 / root;
    for (std::size_t l = 0; l < L; ++l) {
        lanes<L> p0 = pivot0, p1 = pivot1, p2 = pivot2, d = det, f = density_factor;
        fitted[l] = !(lane<L>(p0, l) <= 0.0) && !(lane<L>(p1, l) <= 0.0) && !(lane<L>(p2, l) <= 0.0) &&
                    !(lane<L>(d, l) == 0.0);
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) fit[l]->inverse[i][j] = lane<L>(inverse[i][j], l);
        fit[l]->density_factor = lane<L>(f, l);
    }
}

} // namespace lanes3

// The three fits for L pools side by side; fitted[l]: whether all three fits of lane l succeed.
// The pool's sums start with the n additions that are also x's.
template <std::size_t L>
[[gnu::always_inline]] inline void fit_normal3_lanes(const double* xs, const double* ys, const double* zs,
                                                     std::size_t n, std::size_t total, normal3_fits (&fits)[L],
                                                     bool (&fitted)[L])
{
    using lanes3::lanes;
    lanes<L> sx[3]{}, sy[3]{};
    lanes3::add_up<L>(sx[0], xs, 0, n);
    lanes3::add_up<L>(sx[1], ys, 0, n);
    lanes3::add_up<L>(sx[2], zs, 0, n);
    lanes<L> sp[3] = {sx[0], sx[1], sx[2]};
    // y's sums and the pool's, each in pooled order.
    lanes3::add_up<L>(sy[0], xs, n, total);
    lanes3::add_up<L>(sy[1], ys, n, total);
    lanes3::add_up<L>(sy[2], zs, n, total);
    lanes3::add_up<L>(sp[0], xs, n, total);
    lanes3::add_up<L>(sp[1], ys, n, total);
    lanes3::add_up<L>(sp[2], zs, n, total);
    const double count_x = static_cast<double>(n);
    const double count_y = static_cast<double>(total - n);
    const double count_pool = static_cast<double>(total);
    lanes<L> mx[3], my[3], mp[3];
    for (std::size_t k = 0; k < 3; ++k) {
        mx[k] = sx[k] / count_x;
        my[k] = sy[k] / count_y;
        mp[k] = sp[k] / count_pool;
        for (std::size_t l = 0; l < L; ++l) {
            fits[l].x.mu[k] = lanes3::lane<L>(mx[k], l);
            fits[l].y.mu[k] = lanes3::lane<L>(my[k], l);
            fits[l].pool.mu[k] = lanes3::lane<L>(mp[k], l);
        }
    }
    lanes3::scatter<L> scatter_x, scatter_y, scatter_pool;
    lanes3::scatter_of<L>(scatter_x, xs, ys, zs, 0, n, mx);
    lanes3::scatter_of<L>(scatter_y, xs, ys, zs, n, total, my);
    lanes3::scatter_of<L>(scatter_pool, xs, ys, zs, 0, total, mp);
    normal3* x_fits[L];
    normal3* y_fits[L];
    normal3* pool_fits[L];
    for (std::size_t l = 0; l < L; ++l) {
        x_fits[l] = &fits[l].x;
        y_fits[l] = &fits[l].y;
        pool_fits[l] = &fits[l].pool;
    }
    bool x_fitted[L];
    bool y_fitted[L];
    bool pool_fitted[L];
    lanes3::factorise<L>(scatter_x, count_x, x_fits, x_fitted);
    lanes3::factorise<L>(scatter_y, count_y, y_fits, y_fitted);
    lanes3::factorise<L>(scatter_pool, count_pool, pool_fits, pool_fitted);
    for (std::size_t l = 0; l < L; ++l) fitted[l] = x_fitted[l] && y_fitted[l] && pool_fitted[l];
}

#if VARNEL_AVX2_CLONES
VARNEL_AVX2 inline void fit_normal3_lanes_avx2(const double* xs, const double* ys, const double* zs, std::size_t n,
                                               std::size_t total, normal3_fits (&fits)[split_batch],
                                               bool (&fitted)[split_batch])
{
    fit_normal3_lanes<split_batch>(xs, ys, zs, n, total, fits, fitted);
}
#endif

inline void fit_normal3_lanes_dispatched(const double* xs, const double* ys, const double* zs, std::size_t n,
                                         std::size_t total, normal3_fits (&fits)[split_batch],
                                         bool (&fitted)[split_batch])
{
#if VARNEL_AVX2_CLONES
    if (processor_has_avx2()) return fit_normal3_lanes_avx2(xs, ys, zs, n, total, fits, fitted);
#endif
    fit_normal3_lanes<split_batch>(xs, ys, zs, n, total, fits, fitted);
}

// The three fits of one relabelled pool (one lane). False where one of the fits throws.
inline bool fit_normal3s(const double* xs, const double* ys, const double* zs, std::size_t n, std::size_t total,
                         normal3_fits& fits)
{
    normal3_fits lane[1];
    bool fitted[1];
    fit_normal3_lanes<1>(xs, ys, zs, n, total, lane, fitted);
    fits = lane[0];
    return fitted[0];
}

// The exponent T(-0.5) * q of multivariate_normal::density at (x, y, z): q = (transpose(d) *
// inverse_covariance) * d with the same products and additions in the same order, except that
// each element's sum starts with its first product instead of 0 + that product. That changes at
// most the sign of a zero sum, so at most the sign of a zero q, and e^+0 = e^-0.
struct exponent_form {
    double m0, m1, m2;
    double a00, a01, a02, a10, a11, a12, a20, a21, a22;

    explicit exponent_form(const normal3& f)
        : m0(f.mu[0]), m1(f.mu[1]), m2(f.mu[2]), a00(f.inverse[0][0]), a01(f.inverse[0][1]), a02(f.inverse[0][2]),
          a10(f.inverse[1][0]), a11(f.inverse[1][1]), a12(f.inverse[1][2]), a20(f.inverse[2][0]),
          a21(f.inverse[2][1]), a22(f.inverse[2][2])
    {
    }

    double operator()(double x, double y, double z) const
    {
        const double d0 = x - m0;
        const double d1 = y - m1;
        const double d2 = z - m2;
        const double r0 = (d0 * a00 + d1 * a10) + d2 * a20;
        const double r1 = (d0 * a01 + d1 * a11) + d2 * a21;
        const double r2 = (d0 * a02 + d1 * a12) + d2 * a22;
        const double q = (r0 * d0 + r1 * d1) + r2 * d2;
        return -0.5 * q;
    }
};

// The filter's quotients at the `count` points, the smaller and the larger of each point, and at
// each point the exponent farthest from the middle of the tested range, made NaN by a NaN or an
// infinite exponent. The buffers do not overlap.
[[gnu::always_inline]] inline void mv_h_filter_terms(const normal3_fits& f, const double* __restrict xs,
                                                     const double* __restrict ys, const double* __restrict zs,
                                                     std::size_t count, double middle, double* __restrict lower,
                                                     double* __restrict upper, double* __restrict widest)
{
    const exponent_form ex(f.x);
    const exponent_form ey(f.y);
    const exponent_form ep(f.pool);
    const double kx = f.x.density_factor / f.pool.density_factor;
    const double ky = f.y.density_factor / f.pool.density_factor;
    for (std::size_t i = 0; i < count; ++i) {
        const double sx = ex(xs[i], ys[i], zs[i]);
        const double sy = ey(xs[i], ys[i], zs[i]);
        const double sp = ep(xs[i], ys[i], zs[i]);
        const double a = kx * bounded_exp(sx - sp);
        const double b = ky * bounded_exp(sy - sp);
        lower[i] = b < a ? b : a;
        upper[i] = a < b ? b : a;
        const double wx = std::fabs(sx - middle);
        const double wy = std::fabs(sy - middle);
        const double wp = std::fabs(sp - middle);
        const double wider = wx < wy ? wy : wx;
        widest[i] = (wider < wp ? wp : wider) + 0.0 * ((sx + sy) + sp);
    }
}

#if VARNEL_AVX2_CLONES
VARNEL_AVX2 inline void mv_h_filter_terms_avx2(const normal3_fits& f, const double* __restrict xs,
                                               const double* __restrict ys, const double* __restrict zs,
                                               std::size_t count, double middle, double* __restrict lower,
                                               double* __restrict upper, double* __restrict widest)
{
    mv_h_filter_terms(f, xs, ys, zs, count, middle, lower, upper, widest);
}
#endif

inline void mv_h_filter_terms_dispatched(const normal3_fits& f, const double* xs, const double* ys, const double* zs,
                                         std::size_t count, double middle, double* lower, double* upper,
                                         double* widest)
{
#if VARNEL_AVX2_CLONES
    if (processor_has_avx2()) return mv_h_filter_terms_avx2(f, xs, ys, zs, count, middle, lower, upper, widest);
#endif
    mv_h_filter_terms(f, xs, ys, zs, count, middle, lower, upper, widest);
}

} // namespace detail

// The multivariate H statistic of the labellings of one pool (labelling.hpp): value(split) is
// mv_h_statistic(x', y') for the samples x', y' that split names, without building them, and
// throws "multivariate_normal init failed!" exactly where that does.
//
// extreme() brackets the statistic (overlap_filter.hpp) and computes it exactly only when the
// bracket does not settle the comparison. The filter computes every exponent s = -q/2 with the
// operations of multivariate_normal::density, and forms the quotients of the densities directly,
// a/c = (Fx/Fp) e^(sx - sp) with F the density factors: two bounded_exp per point instead of
// three std::exp.
//
// The bracket is formed only where every rounded intermediate of both computations is a normal
// double: every density factor in [2^-100, 2^100] (which also rules out an empty side and
// non-finite fits) and every exponent in [-400, 10] (tested as |s + 195| <= 205, whose
// rounding near 10 admits a few ulps more, within the margins below). Then the statistic's
// densities lie in
// [2^-678, 2^115], its terms in [2^-793, 2^793], the filter's quotients (factor ratios in
// [2^-200, 2^200], exponents of e in [-410, 410]) in [2^-792, 2^792], the sums below N * 2^793,
// and the ratios, at least the smallest quotient min/max at a point, above 2^-793.
//
// Term errors (notation of overlap_filter.hpp), u = 2^-53:
//  - the statistic: each density is the factor times std::exp (error 2u), rounded:
//    e_L = rounded(2u); a term, smaller or larger density over the pooled one, rounded:
//    rounded(quotient(e_L, e_L)).
//  - the filter: fl(fl(Fx/Fp) * bounded_exp(fl(sx - sp))): the factor ratio (u), bounded_exp,
//    the rounding of the argument, at most 410u, which is an error of e^(410u) - 1 in the
//    exponential, and the final rounding.
class prepared_mv_h_statistic {
public:
    prepared_mv_h_statistic(const multivariate_sample& x, const multivariate_sample& y)
    {
        append_sample(pool_, x);
        append_sample(pool_, y);
        for (const vector3& v : pool_) {
            pool_xs_.push_back(v[0]);
            pool_ys_.push_back(v[1]);
            pool_zs_.push_back(v[2]);
        }
        for (std::vector<double>* buffer : {&lane_xs_, &lane_ys_, &lane_zs_}) buffer->resize(pool_.size() * split_batch);
        reserve(pool_.size());
    }

    double value(const labelling& split) const { return exact(gather_and_fit(split)); }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        const fits f = gather_and_fit(split);
        return decide(observed, upper_tail, f);
    }

    // extreme() of up to split_batch labellings (labelling.hpp). Labellings with sides of the same
    // sizes, as the re-splitting driver makes them, have their fits computed side by side, one
    // lane each; others go one by one.
    void extreme_batch(double observed, bool upper_tail, const labelling* splits, std::size_t count,
                       split_outcome* outcomes) const
    {
        const std::size_t n = count > 0 ? splits[0].first.size() : 0;
        const std::size_t total = count > 0 ? n + splits[0].second.size() : 0;
        bool side_by_side = count >= 1 && count <= split_batch && total <= pool_.size();
        for (std::size_t k = 0; k < count; ++k)
            side_by_side = side_by_side && splits[k].first.size() == n && splits[k].second.size() == total - n;
        if (!side_by_side) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::optional<fits> f = try_gather_and_fit(splits[k]);
                outcomes[k] = !f                                  ? split_outcome::fails
                              : decide(observed, upper_tail, *f) ? split_outcome::extreme
                                                                  : split_outcome::not_extreme;
            }
            return;
        }
        // Lanes past `count` repeat the last labelling; their results are not used.
        double* xs = lane_xs_.data();
        double* ys = lane_ys_.data();
        double* zs = lane_zs_.data();
        for (std::size_t l = 0; l < split_batch; ++l) {
            const labelling& split = splits[l < count ? l : count - 1];
            for (std::size_t i = 0; i < total; ++i) {
                const vector3& v = pool_[i < n ? split.first[i] : split.second[i - n]];
                xs[split_batch * i + l] = v[0];
                ys[split_batch * i + l] = v[1];
                zs[split_batch * i + l] = v[2];
            }
        }
        detail::normal3_fits lanes[split_batch];
        bool fitted[split_batch];
        detail::fit_normal3_lanes_dispatched(xs, ys, zs, n, total, lanes, fitted);
        for (std::size_t k = 0; k < count; ++k) {
            if (!fitted[k]) {
                outcomes[k] = split_outcome::fails;
                continue;
            }
            // The exact value needs the relabelled pool in order, which the lanes do not keep.
            const bool counts =
                decide(observed, upper_tail, fits{lanes[k], total}, [&] { return value(splits[k]); });
            outcomes[k] = counts ? split_outcome::extreme : split_outcome::not_extreme;
        }
    }

    // The filter's interval around value(split), or nothing where the filter does not form one.
    std::optional<overlap_filter::bracket> filter_bracket(const labelling& split) const
    {
        return approximate(gather_and_fit(split));
    }

    static constexpr double factor_min = 0x1p-100;
    static constexpr double factor_max = 0x1p100;
    static constexpr double exponent_min = -400.0;
    static constexpr double exponent_max = 10.0;
    // An exponent s is in [exponent_min, exponent_max] when |s - middle| <= half_width.
    static constexpr double exponent_middle = (exponent_min + exponent_max) / 2.0;
    static constexpr double exponent_half_width = (exponent_max - exponent_min) / 2.0;
    static constexpr double literal_term_error = overlap_filter::rounded(
        overlap_filter::quotient_error(overlap_filter::rounded(overlap_filter::libm_exp_error),
                                       overlap_filter::rounded(overlap_filter::libm_exp_error)));
    static constexpr double filter_term_error = overlap_filter::rounded(overlap_filter::product_error(
        overlap_filter::product_error(overlap_filter::unit_roundoff, bounded_exp_relative_error),
        overlap_filter::exp_error_bound((exponent_max - exponent_min) * overlap_filter::unit_roundoff)));

private:
    struct fits {
        detail::normal3_fits normals;
        std::size_t total;
    };

    void reserve(std::size_t total) const
    {
        if (xs_.size() < total) {
            for (std::vector<double>* buffer : {&xs_, &ys_, &zs_, &lower_, &upper_, &widest_}) buffer->resize(total);
        }
        if (tolerance_size_ != total) {
            tolerance_ = overlap_filter::ratio_tolerance(total, literal_term_error, filter_term_error);
            tolerance_size_ = total;
        }
    }

    // extreme() for the fits of a labelling; exact_value() gives its value where the filter does not
    // settle the comparison.
    template <class ExactValue>
    bool decide(double observed, bool upper_tail, const fits& f, ExactValue exact_value) const
    {
        if (std::isnan(observed)) return false;
        if (const std::optional<overlap_filter::bracket> b = approximate(f)) {
            if (const std::optional<bool> decided = overlap_filter::decide(observed, upper_tail, *b)) return *decided;
        }
        return counts_as_extreme(observed, exact_value(), upper_tail);
    }

    // decide() for fits whose relabelled pool is the one gathered last.
    bool decide(double observed, bool upper_tail, const fits& f) const
    {
        return decide(observed, upper_tail, f, [&] { return exact(f); });
    }

    fits gather_and_fit(const labelling& split) const
    {
        std::optional<fits> f = try_gather_and_fit(split);
        if (!f) throw distributions::distribution_error("multivariate_normal init failed!");
        return *f;
    }

    // The relabelled pool, first side then second side, one array per component, and its fits;
    // nothing where a fit fails.
    std::optional<fits> try_gather_and_fit(const labelling& split) const
    {
        const std::size_t n = split.first.size();
        const std::size_t total = n + split.second.size();
        reserve(total);
        double* xs = xs_.data();
        double* ys = ys_.data();
        double* zs = zs_.data();
        for (std::size_t i = 0; i < n; ++i) {
            const vector3& v = pool_[split.first[i]];
            xs[i] = v[0];
            ys[i] = v[1];
            zs[i] = v[2];
        }
        for (std::size_t i = n; i < total; ++i) {
            const vector3& v = pool_[split.second[i - n]];
            xs[i] = v[0];
            ys[i] = v[1];
            zs[i] = v[2];
        }
        fits f{{}, total};
        if (!detail::fit_normal3s(xs, ys, zs, n, total, f.normals)) return std::nullopt;
        return f;
    }

    // mv_h_statistic's loop over the pooled vectors, with the densities of
    // multivariate_normal::density.
    double exact(const fits& f) const
    {
        const detail::exponent_form ex(f.normals.x);
        const detail::exponent_form ey(f.normals.y);
        const detail::exponent_form ep(f.normals.pool);
        const double fx = f.normals.x.density_factor;
        const double fy = f.normals.y.density_factor;
        const double fp = f.normals.pool.density_factor;
        double sum_min = 0.0;
        double sum_max = 0.0;
        for (std::size_t i = 0; i < f.total; ++i) {
            const double a = fx * std::exp(ex(xs_[i], ys_[i], zs_[i]));
            const double b = fy * std::exp(ey(xs_[i], ys_[i], zs_[i]));
            const double c = fp * std::exp(ep(xs_[i], ys_[i], zs_[i]));
            const double smaller = b < a ? b : a;
            const double larger = a < b ? b : a;
            sum_min += smaller / c;
            sum_max += larger / c;
        }
        return 1.0 - sum_min / sum_max;
    }

    static bool factor_in_range(const detail::normal3& f)
    {
        return f.density_factor >= factor_min && f.density_factor <= factor_max;
    }

    std::optional<overlap_filter::bracket> approximate(const fits& f) const
    {
        const detail::normal3_fits& n = f.normals;
        if (!(factor_in_range(n.x) && factor_in_range(n.y) && factor_in_range(n.pool))) return std::nullopt;
        double* lower = lower_.data();
        double* upper = upper_.data();
        double* widest = widest_.data();
        // The terms at the pooled vectors in pool order: the bracket holds for the sums in any order.
        detail::mv_h_filter_terms_dispatched(n, pool_xs_.data(), pool_ys_.data(), pool_zs_.data(), f.total,
                                             exponent_middle, lower, upper, widest);
        for (std::size_t i = 0; i < f.total; ++i)
            if (!(widest[i] <= exponent_half_width)) return std::nullopt;
        double sum_min = 0.0;
        double sum_max = 0.0;
        overlap_filter::lane_sums(lower, upper, f.total, sum_min, sum_max);
        const double ratio = sum_min / sum_max;
        return overlap_filter::make_bracket(ratio, 1.0 - ratio, tolerance_);
    }

    multivariate_sample pool_;
    std::vector<double> pool_xs_;
    std::vector<double> pool_ys_;
    std::vector<double> pool_zs_;
    mutable std::vector<double> lane_xs_;
    mutable std::vector<double> lane_ys_;
    mutable std::vector<double> lane_zs_;
    mutable std::vector<double> xs_;
    mutable std::vector<double> ys_;
    mutable std::vector<double> zs_;
    mutable std::vector<double> lower_;
    mutable std::vector<double> upper_;
    mutable std::vector<double> widest_;
    mutable double tolerance_ = 0.0;
    mutable std::size_t tolerance_size_ = static_cast<std::size_t>(-1);
};

struct mv_h_statistic_functor {
    double operator()(const multivariate_sample& x, const multivariate_sample& y) const { return mv_h_statistic(x, y); }

    prepared_mv_h_statistic prepare(const multivariate_sample& x, const multivariate_sample& y) const
    {
        return prepared_mv_h_statistic(x, y);
    }
};

static_assert(offers_prepared_form<mv_h_statistic_functor, multivariate_sample>);

} // namespace varnel
