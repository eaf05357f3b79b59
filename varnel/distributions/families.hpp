#pragma once
// Families of distributions in any dimension d, for power studies: normal, Student t, lognormal,
// uniform, exponential and a two-component normal mixture, each moved, scaled and correlated.
//
// A point is X = mean + scale * A Z, where
//   Z     has d independent coordinates, each from the family's standard form (below), drawn in
//         coordinate order;
//   A     the symmetric square root of the equicorrelation matrix R = (1 - rho) I + rho J
//         (J all ones): A = a I + (b / d) J with a = sqrt(1 - rho), b = sqrt(1 + (d - 1) rho) - a,
//         so A Z has the coordinates a Z_i + (b / d) sum_j Z_j. R has the eigenvalues 1 - rho
//         (d - 1 times) and 1 + (d - 1) rho (along the diagonal), so -1/(d - 1) < rho < 1. The
//         symmetric root, unlike a Cholesky factor, treats every coordinate alike, so the
//         coordinates of X stay exchangeable for every family. Where the standard form has a
//         variance v, the covariance of A Z is v R: every pair of coordinates has correlation rho.
//         With rho = 0 the map is skipped (A Z = Z exactly).
//   mean  shift times a unit direction (powersweep's design computes it).
//
// The standard forms (one coordinate; every one has mean 0, or median 0 where no mean exists):
//   normal        density phi(z) = exp(-z^2/2) / sqrt(2 pi); variance 1.
//   t (df = nu)   Student's t, density Gamma((nu+1)/2) / (sqrt(nu pi) Gamma(nu/2)) (1 + z^2/nu)^(-(nu+1)/2);
//                 mean 0 for nu > 1 (none for nu <= 1, median 0), variance nu / (nu - 2) for nu > 2.
//                 Drawn by Bailey's polar method (R. W. Bailey, "Polar generation of random variates
//                 with the t-distribution", Mathematics of Computation 62 (1994) 779-781): u, v
//                 uniform on [-1, 1), w = u^2 + v^2 accepted if 0 < w <= 1, z = u sqrt(nu (w^(-2/nu) - 1) / w).
//   lognormal     exp(sigma N) - exp(sigma^2 / 2), N standard normal: the lognormal distribution
//   (sigma)       moved to mean 0; density phi(log(z + m) / sigma) / (sigma (z + m)) for z > -m,
//                 m = exp(sigma^2 / 2); variance (exp(sigma^2) - 1) exp(sigma^2); skewed to the right.
//   uniform       uniform on [-sqrt(3), sqrt(3)): density 1 / (2 sqrt(3)); variance 1.
//   exponential   E - 1, E exponential with rate 1: density exp(-(z + 1)) for z >= -1; variance 1.
//   mixture       (1 - w) N(0, 1) + w N(delta, 1) moved by -w delta to mean 0: density
//   (weight w,    (1 - w) phi(z + w delta) + w phi(z + w delta - delta); variance 1 + w (1 - w) delta^2;
//   separation    drawn as one uniform u (the component: the second when u < w), then one normal.
//   delta)        In dimension d every coordinate is such a mixture, independently.
//
// So with equal scales and families, `shift` is the distance between the two samples' means.
//
// Draws come from a uniform source, any object with
//     double uniform();   // uniform on [0, 1) (a source may also exclude 0)
//     double normal();    // standard normal
// such as varnel::counter_generator or varnel::documented_source (documented_source.hpp).
// Each family uses uniform() only as stated above and normal() for the normal, lognormal and
// mixture coordinates, so the normal family drawn from documented_source gives exactly the
// documented normal distributions' draws.

#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnel::distributions {

enum class family_kind { normal, t, lognormal, uniform, exponential, mixture };

struct family_shape {
    family_kind kind = family_kind::normal;
    double df = 5.0;         // t
    double sigma = 1.0;      // lognormal
    double weight = 0.5;     // mixture
    double separation = 3.0; // mixture
};

// One coordinate of the family's standard form.
template <class Source>
double standard_coordinate(const family_shape& shape, Source& source)
{
    switch (shape.kind) {
    case family_kind::normal: return source.normal();
    case family_kind::t: {
        double u = 0.0;
        double v = 0.0;
        double w = 0.0;
        do {
            u = 2.0 * source.uniform() - 1.0;
            v = 2.0 * source.uniform() - 1.0;
            w = u * u + v * v;
        } while (w > 1.0 || w == 0.0);
        return u * std::sqrt(shape.df * (std::pow(w, -2.0 / shape.df) - 1.0) / w);
    }
    case family_kind::lognormal: return std::exp(shape.sigma * source.normal()) - std::exp(0.5 * shape.sigma * shape.sigma);
    case family_kind::uniform: return std::sqrt(3.0) * (2.0 * source.uniform() - 1.0);
    case family_kind::exponential: return -std::log1p(-source.uniform()) - 1.0;
    case family_kind::mixture: {
        const bool second_component = source.uniform() < shape.weight;
        const double z = source.normal();
        return (second_component ? z + shape.separation : z) - shape.weight * shape.separation;
    }
    }
    return 0.0;
}

// A family in dimension mean.size(), moved to mean, scaled and correlated as described above.
class family_distribution {
public:
    // Preconditions: mean not empty; scale > 0; -1/(d - 1) < correlation < 1 (0 when d = 1);
    // std::invalid_argument otherwise.
    family_distribution(family_shape shape, std::vector<double> mean, double scale, double correlation)
        : shape_(shape), mean_(std::move(mean)), scale_(scale), correlation_(correlation)
    {
        const double d = static_cast<double>(mean_.size());
        if (mean_.empty()) throw std::invalid_argument("family_distribution: the dimension must be at least 1");
        const bool valid = mean_.size() == 1 ? correlation == 0.0 : correlation > -1.0 / (d - 1.0) && correlation < 1.0;
        if (!valid) throw std::invalid_argument("family_distribution: the correlation is out of range");
        a_ = std::sqrt(1.0 - correlation);
        b_over_d_ = (std::sqrt(1.0 + (d - 1.0) * correlation) - a_) / d;
    }

    std::size_t dimension() const { return mean_.size(); }
    const family_shape& shape() const { return shape_; }
    const std::vector<double>& mean() const { return mean_; }

    // Draws one point into point (dimension() coordinates); allocates nothing.
    template <class Source>
    void draw(Source& source, std::span<double> point) const
    {
        for (double& z : point) z = standard_coordinate(shape_, source);
        if (correlation_ != 0.0) {
            double sum = 0.0;
            for (const double z : point) sum += z;
            for (double& z : point) z = a_ * z + b_over_d_ * sum;
        }
        for (std::size_t i = 0; i < point.size(); ++i) point[i] = mean_[i] + scale_ * point[i];
    }

private:
    family_shape shape_;
    std::vector<double> mean_;
    double scale_;
    double correlation_;
    double a_ = 1.0;
    double b_over_d_ = 0.0;
};

} // namespace varnel::distributions
