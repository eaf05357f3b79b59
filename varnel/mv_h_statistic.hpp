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

#include "varnel/distributions/multivariate_normal.hpp"
#include "varnel/sample.hpp"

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

} // namespace varnel
