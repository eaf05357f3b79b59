#pragma once
// multivariate_normal<D, T>: the D-dimensional normal distribution N(mu, covariance).
//
// Construction and fitting precompute the Cholesky factor, the inverse and the density factor
// 1 / sqrt((2 pi)^D det) of the covariance, so a draw costs D standard normal values and one
// matrix-vector product, and a density one quadratic form and one exp. A covariance that is not
// positive definite (a Cholesky pivot <= 0, or a determinant of exactly 0) throws
// "multivariate_normal init failed!"; a NaN pivot or determinant is not caught.
//
// Of the distribution interface only clone, estimate and sample are provided; density() is a
// separate, non-virtual member.

#include <cmath>
#include <cstddef>
#include <vector>

#include "varnel/distributions/generic_distribution.hpp"
#include "varnel/random.hpp"
#include "varnel/static_matrix.hpp"

namespace varnel::distributions {

// (2 pi)^D as the product of D factors, left to right; 248.05021344239853 for D = 3.
template <std::size_t D>
constexpr double two_pi_power()
{
    double power = 1.0;
    for (std::size_t i = 0; i < D; ++i) power = power * 6.283185307179586;
    return power;
}

template <std::size_t D, class T>
class multivariate_normal : public generic_distribution<static_matrix<D, 1, T>> {
public:
    using vector = static_matrix<D, 1, T>;
    using matrix = static_matrix<D, D, T>;

    matrix cholesky_factor;
    T density_factor = T(0);
    vector mu;
    matrix covariance;
    matrix inverse_covariance;

    multivariate_normal(const vector& mean, const matrix& covariance_matrix) : mu(mean), covariance(covariance_matrix)
    {
        factorise();
    }

    explicit multivariate_normal(const std::vector<vector>& sample) { multivariate_normal::estimate(sample); }

    multivariate_normal(const multivariate_normal&) = default;
    multivariate_normal& operator=(const multivariate_normal&) = default;

    multivariate_normal* clone() const override { return new multivariate_normal(*this); }

    // Maximum-likelihood fit (divisor n). An empty sample gives NaN parameters and no exception;
    // a failed factorisation leaves mu and covariance fitted and the derived members partly
    // overwritten: the object must be fitted again before use.
    void estimate(const std::vector<vector>& sample) override
    {
        const T n = static_cast<T>(sample.size());
        vector sum;
        for (const vector& x : sample) sum += x;
        mu = sum / n;

        matrix scatter;
        for (const vector& x : sample) {
            const vector d = x - mu;
            scatter += d * transpose(d);
        }
        covariance = scatter / n;
        factorise();
    }

    // cholesky_factor * z + mu, z drawn component by component.
    vector sample() const override
    {
        vector z;
        for (std::size_t i = 0; i < D; ++i) z[i] = standard_normal_random();
        return cholesky_factor * z + mu;
    }

    T density(const vector& z) const
    {
        const vector d = z - mu;
        const static_matrix<1, 1, T> q = (transpose(d) * inverse_covariance) * d;
        return density_factor * std::exp(T(-0.5) * q[0]);
    }

private:
    void factorise()
    {
        if (!cholesky(covariance, cholesky_factor)) throw distribution_error("multivariate_normal init failed!");
        T determinant = T(0);
        if (!inverse(covariance, &determinant, inverse_covariance))
            throw distribution_error("multivariate_normal init failed!");
        density_factor = T(1) / std::sqrt(determinant * static_cast<T>(two_pi_power<D>()));
    }
};

} // namespace varnel::distributions
