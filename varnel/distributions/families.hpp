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
// The parameters are bounded (family_bounds below) so that every draw is finite and keeps the
// precision of its standard coordinate, whatever the source gives. The largest standard
// coordinates the sources can make (53-bit uniforms: u and v multiples of 2^-52, so w and
// Marsaglia's s are at least 2^-104; the documented 15-bit source gives smaller ones):
//   normal 12.01 = sqrt(-2 log 2^-104); t sqrt(df) w^(-1/df), 2^208 sqrt(1/2) < 3e62 at df = 1/2;
//   lognormal exp(12.01 sigma), below 2e52 at sigma = 10; uniform sqrt(3); exponential
//   log(2^53) - 1 < 36; mixture 12.01 + |separation|.
// A coordinate of A Z is at most (sqrt(2) + sqrt(d)) times the largest standard coordinate
// (a <= sqrt(2), |b| <= max(sqrt(d), sqrt(2))), 11.5 times at d = 100. So with every bound below,
// in up to 100 dimensions, |X| < 1e56 + 1e50 * 11.5 * 3e62 < 1e115: squares of differences of
// coordinates (< 4e230), summed over 100 coordinates and the 2.5e9 pairs of two samples of
// 50000, stay finite.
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
#include <string>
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

// The bounds of the parameters, each with its reason (see also above).
struct family_bounds {
    // scale: every coordinate of A Z times at most 1e50 stays below 1e115 (above); at least 1e-50,
    // so that squares of scaled differences (the distances the statistics compare) stay far above
    // the smallest normal double, 2.2e-308, where they would lose their precision.
    static constexpr double smallest_scale = 1e-50;
    static constexpr double largest_scale = 1e50;
    // Every coordinate of the mean at most this many scales from 0: a draw is mean + scale A Z, and
    // there A Z keeps a resolution of 1e6 * 2^-52 (2e-10); beyond 2^53 scales it vanishes in the
    // rounding and every draw of the sample is the same number. The power is 1 long before.
    static constexpr double largest_mean_in_scales = 1e6;
    // t: below df = 1/2 the largest draws grow as 2^(104/df) (3e62 at 1/2), and below 208/1024 =
    // 0.203 w^(-2/df) overflows and draws are infinite; above 1e6 degrees of freedom the family
    // differs from the normal by less than 1e-6 (O(1/df)), and w^(-2/df) - 1 loses precision
    // (relative error 2^-53 df / (2 log(1/w)); every draw is 0 beyond about 1e16).
    static constexpr double smallest_df = 0.5;
    static constexpr double largest_df = 1e6;
    // lognormal: exp(sigma N) with |N| <= 12.01 stays below 2e52 up to sigma = 10 (it overflows
    // above sigma = 59); exp(sigma N) - exp(sigma^2 / 2), about sigma N, carries a rounding error of
    // 2^-53 absolute, 1e-10 of sigma at 1e-6 (every draw is 0 below about 1e-16).
    static constexpr double smallest_sigma = 1e-6;
    static constexpr double largest_sigma = 10.0;
    // mixture: z + separation keeps z to 1e6 * 2^-52 (2e-10) up to |separation| = 1e6, as the mean
    // above; components 1e6 standard deviations apart are as separate as any.
    static constexpr double largest_separation = 1e6;
};

// Why a family's parameters are out of their bounds (family_bounds), or nullptr.
inline const char* family_shape_problem(const family_shape& shape)
{
    using b = family_bounds;
    if (shape.kind == family_kind::t && !(shape.df >= b::smallest_df && shape.df <= b::largest_df))
        return "the t family's df is out of its bounds";
    if (shape.kind == family_kind::lognormal && !(shape.sigma >= b::smallest_sigma && shape.sigma <= b::largest_sigma))
        return "the lognormal family's sigma is out of its bounds";
    if (shape.kind == family_kind::mixture &&
        !(shape.weight >= 0.0 && shape.weight <= 1.0 && std::fabs(shape.separation) <= b::largest_separation))
        return "the mixture's weight or separation is out of its bounds";
    return nullptr;
}

// One coordinate of the family's standard form.
template <class Source>
double standard_coordinate(const family_shape& shape, Source& source)
{
    switch (shape.kind) {
    case family_kind::normal:
        return source.normal();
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
    case family_kind::lognormal:
        return std::exp(shape.sigma * source.normal()) - std::exp(0.5 * shape.sigma * shape.sigma);
    case family_kind::uniform:
        return std::sqrt(3.0) * (2.0 * source.uniform() - 1.0);
    case family_kind::exponential:
        return -std::log1p(-source.uniform()) - 1.0;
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
    // Preconditions: mean not empty; the parameters within family_bounds (scale from 1e-50 to
    // 1e50, every coordinate of the mean at most 1e6 scales from 0); -1/(d - 1) < correlation < 1
    // (0 when d = 1); std::invalid_argument otherwise.
    family_distribution(family_shape shape, std::vector<double> mean, double scale, double correlation)
            : shape_(shape), mean_(std::move(mean)), scale_(scale), correlation_(correlation)
    {
        const double d = static_cast<double>(mean_.size());
        if (mean_.empty()) throw std::invalid_argument("family_distribution: the dimension must be at least 1");
        if (const char* problem = family_shape_problem(shape_))
            throw std::invalid_argument(std::string("family_distribution: ") + problem);
        if (!(scale >= family_bounds::smallest_scale && scale <= family_bounds::largest_scale))
            throw std::invalid_argument("family_distribution: the scale is out of its bounds");
        for (const double m : mean_)
            if (!(std::fabs(m) <= family_bounds::largest_mean_in_scales * scale))
                throw std::invalid_argument("family_distribution: the mean is more than 1e6 scales from 0");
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
