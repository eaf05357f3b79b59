#pragma once
// The H statistic of two univariate samples: the overlap of normal densities fitted to them.
//
// Normal distributions are fitted to x, to y and to the pooled values; at every pooled value
// the smaller and the larger of the two sample densities are divided by the pooled density, and
// H = (sum of the smaller) / (sum of the larger), in [0, 1]. H is 1 when the fitted densities
// agree, and small values speak against a common distribution (used with the lower tail).
//
// Degenerate fits flow through: if the densities of x are NaN (x of one value, or empty), H is
// NaN; if only those of y are, both selections fall to the density of x and H is exactly 1.

#include "varnel/distributions/normal.hpp"
#include "varnel/sample.hpp"

namespace varnel {

inline double h_statistic(const univariate_sample& x, const univariate_sample& y)
{
    const distributions::normal<double> X(x);
    const distributions::normal<double> Y(y);
    univariate_sample samplesZ;
    append_sample(samplesZ, x);
    append_sample(samplesZ, y);
    const distributions::normal<double> Z(samplesZ);

    double sum_min = 0.0;
    double sum_max = 0.0;
    for (double z : samplesZ) {
        const double pX = X.pdf(z);
        const double pY = Y.pdf(z);
        const double pZ = Z.pdf(z);
        const double smaller = pY < pX ? pY : pX;
        const double larger = pX < pY ? pY : pX;
        sum_min += smaller / pZ;
        sum_max += larger / pZ;
    }
    return sum_min / sum_max;
}

struct h_statistic_functor {
    double operator()(const univariate_sample& x, const univariate_sample& y) const { return h_statistic(x, y); }
};

} // namespace varnel
