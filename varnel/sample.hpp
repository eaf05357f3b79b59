#pragma once
// Samples: ordered, growable sequences of observations, and append_sample, which pools them.

#include <cstddef>
#include <vector>

#include "varnel/static_matrix.hpp"

namespace varnel {

using univariate_sample = std::vector<double>;
using vector3 = static_matrix<3, 1, double>;
using multivariate_sample = std::vector<vector3>;

// Appends every element of source to destination, keeping their order. destination and
// source must be two different samples.
template <class T>
void append_sample(std::vector<T>& destination, const std::vector<T>& source)
{
    const std::size_t old_size = destination.size();
    destination.resize(old_size + source.size());
    for (std::size_t i = 0; i < source.size(); ++i) destination[old_size + i] = source[i];
}

} // namespace varnel
