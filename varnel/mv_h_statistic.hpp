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
// position per sample; otherwise it throws "multivariate_normal init failed!", which passes
// through. An empty x gives NaN; an empty y leaves only x's densities to select from: H = 0.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "varnel/bounded_exp.hpp"
#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/labelling.hpp"
#include "varnel/overlap_filter.hpp"
#include "varnel/sample.hpp"
#include "varnel/wide_vectors.hpp"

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

// The scatter matrix sum (v - mu)(v - mu)^T over the vectors (xs[i], ys[i], zs[i]), i in
// [begin, end) in order, as multivariate_normal::estimate accumulates it. Of each outer product
// only the lower triangle is formed (d_i d_j = d_j d_i); the product's initial 0 + d_i d_j is
// left out, which changes at most the sign of a zero, and a sum that starts at +0 and only grows
// by additions ends the same either way.
struct scatter3 {
    double c00 = 0.0, c10 = 0.0, c11 = 0.0, c20 = 0.0, c21 = 0.0, c22 = 0.0;
};

inline scatter3 scatter(const double* xs, const double* ys, const double* zs, std::size_t begin, std::size_t end,
                        const double (&mu)[3])
{
    scatter3 s;
    for (std::size_t i = begin; i < end; ++i) {
        const double d0 = xs[i] - mu[0];
        const double d1 = ys[i] - mu[1];
        const double d2 = zs[i] - mu[2];
        s.c00 += d0 * d0;
        s.c10 += d1 * d0;
        s.c11 += d1 * d1;
        s.c20 += d2 * d0;
        s.c21 += d2 * d1;
        s.c22 += d2 * d2;
    }
    return s;
}

// multivariate_normal's factorisation of the covariance scatter / count: cholesky() for its
// test on the pivots, inverse() and the density factor, with the same operations in the same
// order. False where the class throws "multivariate_normal init failed!"; `fit` is then
// incomplete.
inline bool factorise(const scatter3& s, double count, normal3& fit)
{
    const double a00 = s.c00 / count, a10 = s.c10 / count, a11 = s.c11 / count;
    const double a20 = s.c20 / count, a21 = s.c21 / count, a22 = s.c22 / count;
    const double a01 = a10, a02 = a20, a12 = a21;

    const double pivot0 = a00 - 0.0;
    if (pivot0 <= 0.0) return false;
    const double l00 = std::sqrt(pivot0);
    const double l10 = (a10 - 0.0) / l00;
    const double l20 = (a20 - 0.0) / l00;
    const double pivot1 = a11 - (0.0 + l10 * l10);
    if (pivot1 <= 0.0) return false;
    const double l11 = std::sqrt(pivot1);
    const double l21 = (a21 - (0.0 + l20 * l10)) / l11;
    const double pivot2 = a22 - ((0.0 + l20 * l20) + l21 * l21);
    if (pivot2 <= 0.0) return false;

    const double c00 = a11 * a22 - a12 * a21;
    const double c10 = a10 * a22 - a12 * a20;
    const double c20 = a10 * a21 - a11 * a20;
    const double det = a00 * c00 - a01 * c10 + a02 * c20;
    if (det == 0.0) return false;
    const double r = 1.0 / det;
    fit.inverse[0][0] = c00 * r;
    fit.inverse[1][0] = -c10 * r;
    fit.inverse[2][0] = c20 * r;
    fit.inverse[0][1] = (a02 * a21 - a01 * a22) * r;
    fit.inverse[1][1] = (a00 * a22 - a02 * a20) * r;
    fit.inverse[2][1] = (a01 * a20 - a00 * a21) * r;
    fit.inverse[0][2] = (a01 * a12 - a02 * a11) * r;
    fit.inverse[1][2] = (a02 * a10 - a00 * a12) * r;
    fit.inverse[2][2] = (a00 * a11 - a01 * a10) * r;
    fit.density_factor = 1.0 / std::sqrt(det * distributions::two_pi_power<3>());
    return true;
}

// The three fits of mv_h_statistic to a relabelled pool given by components, (xs[i], ys[i],
// zs[i]): x' = the vectors [0, n), y' = [n, total), the pool [0, total), each as
// multivariate_normal::estimate fits it. The pool's sums start with the n additions that are
// also x's. False where one of the fits throws.
struct normal3_fits {
    normal3 x;
    normal3 y;
    normal3 pool;
};

inline bool fit_normal3s(const double* xs, const double* ys, const double* zs, std::size_t n, std::size_t total,
                         normal3_fits& fits)
{
    double sx[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        sx[0] += xs[i];
        sx[1] += ys[i];
        sx[2] += zs[i];
    }
    double sy[3] = {0.0, 0.0, 0.0};
    double sp[3] = {sx[0], sx[1], sx[2]};
    for (std::size_t i = n; i < total; ++i) {
        sy[0] += xs[i];
        sy[1] += ys[i];
        sy[2] += zs[i];
        sp[0] += xs[i];
        sp[1] += ys[i];
        sp[2] += zs[i];
    }
    const double count_x = static_cast<double>(n);
    const double count_y = static_cast<double>(total - n);
    const double count_pool = static_cast<double>(total);
    for (std::size_t k = 0; k < 3; ++k) {
        fits.x.mu[k] = sx[k] / count_x;
        fits.y.mu[k] = sy[k] / count_y;
        fits.pool.mu[k] = sp[k] / count_pool;
    }
    const scatter3 scatter_x = scatter(xs, ys, zs, 0, n, fits.x.mu);
    const scatter3 scatter_y = scatter(xs, ys, zs, n, total, fits.y.mu);
    const scatter3 scatter_pool = scatter(xs, ys, zs, 0, total, fits.pool.mu);
    const bool x_fitted = factorise(scatter_x, count_x, fits.x);
    const bool y_fitted = factorise(scatter_y, count_y, fits.y);
    const bool pool_fitted = factorise(scatter_pool, count_pool, fits.pool);
    return x_fitted && y_fitted && pool_fitted;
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
        reserve(pool_.size());
    }

    double value(const labelling& split) const { return exact(gather_and_fit(split)); }

    bool extreme(double observed, bool upper_tail, const labelling& split) const
    {
        const fits f = gather_and_fit(split);
        if (std::isnan(observed)) return false;
        if (const std::optional<overlap_filter::bracket> b = approximate(f)) {
            if (const std::optional<bool> decided = overlap_filter::decide(observed, upper_tail, *b)) return *decided;
        }
        return counts_as_extreme(observed, exact(f), upper_tail);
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

    // The relabelled pool, first side then second side, one array per component, and its fits.
    fits gather_and_fit(const labelling& split) const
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
        if (!detail::fit_normal3s(xs, ys, zs, n, total, f.normals))
            throw distributions::distribution_error("multivariate_normal init failed!");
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
        detail::mv_h_filter_terms_dispatched(n, xs_.data(), ys_.data(), zs_.data(), f.total, exponent_middle, lower, upper,
                                             widest);
        for (std::size_t i = 0; i < f.total; ++i)
            if (!(widest[i] <= exponent_half_width)) return std::nullopt;
        double sum_min = 0.0;
        double sum_max = 0.0;
        overlap_filter::lane_sums(lower, upper, f.total, sum_min, sum_max);
        const double ratio = sum_min / sum_max;
        return overlap_filter::make_bracket(ratio, 1.0 - ratio, tolerance_);
    }

    multivariate_sample pool_;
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
