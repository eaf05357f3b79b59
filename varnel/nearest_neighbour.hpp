#pragma once
// closer_to: the ordering of labelled points by their distance from a reference point, used by
// the nearest-neighbour statistics to sort a pool nearest first.
//
// The distance is |reference - value| for scalars and the squared Euclidean norm of
// (reference - point) for vectors; labels play no part, and equal distances are unordered.

#include <cmath>
#include <cstddef>
#include <utility>

#include "varnel/static_matrix.hpp"

namespace varnel {

// A point of a pool with its sample label: 0 for the first sample, 1 for the second.
template <class Point>
using labelled = std::pair<Point, unsigned int>;

inline double separation(double reference, double value) { return std::fabs(reference - value); }

template <std::size_t R, class T>
T separation(const static_matrix<R, 1, T>& reference, const static_matrix<R, 1, T>& point)
{
    return squared_norm(reference - point);
}

template <class Point>
class closer_to {
public:
    explicit closer_to(const Point& reference) : reference_(reference) {}

    bool operator()(const labelled<Point>& a, const labelled<Point>& b) const
    {
        return separation(reference_, a.first) < separation(reference_, b.first);
    }

private:
    Point reference_;
};

} // namespace varnel
