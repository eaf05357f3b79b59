#pragma once
// generic_distribution<T>: the common base of the library's distributions.
//
// One table of eight virtual operations. A derived class overrides what it provides; every other
// operation keeps the default here, which does nothing but throw std::exception whose what()
// names the missing operation. T is the type of one observation.

#include <exception>
#include <type_traits>
#include <vector>

namespace varnel::distributions {

// The failure of a distribution operation: a std::exception whose what() is a fixed message
// (the standard base exception cannot be built from a text).
class distribution_error : public std::exception {
public:
    explicit distribution_error(const char* message) noexcept : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

template <class T>
struct generic_distribution {
    // A point is passed by value for a scalar observation and by constant reference otherwise.
    using point_argument = std::conditional_t<std::is_arithmetic_v<T>, T, const T&>;

    virtual generic_distribution* clone() const
    {
        throw distribution_error("Did not implement clone for this distribution!");
    }

    virtual void estimate(const std::vector<T>& /*sample*/)
    {
        throw distribution_error("Did not implement estimation for this distribution!");
    }

    virtual void weighted_estimate(const std::vector<T>& /*sample*/, const std::vector<double>& /*weights*/)
    {
        throw distribution_error("Did not implement weighted estimation for this distribution!");
    }

    virtual T sample() const { throw distribution_error("Did not implement sampling for this distribution!"); }

    virtual double pdf(point_argument /*point*/) const
    {
        throw distribution_error("Did not implement pdf for this distribution!");
    }

    virtual double cdf(point_argument /*point*/) const
    {
        throw distribution_error("Did not implement cdf for this distribution!");
    }

    virtual T mean() const { throw distribution_error("Did not implement mean value for this distribution!"); }

    virtual double inverse_cdf(double /*probability*/) const
    {
        throw distribution_error("Did not implement inverse-cdf for this distribution!");
    }

    virtual ~generic_distribution() = default;
};

} // namespace varnel::distributions
