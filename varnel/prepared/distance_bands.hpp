#pragma once
// The matrix product of the energy filter (energy_product_filter.hpp) for a pool that keeps no
// distance table: U A, U the strictly upper triangle of the pool's distances, formed one band of
// rows at a time, each band's distances computed into one buffer by the statistic's distance.
// Every entry of U A is a sum of at most N - 1 distances, as from a table, so the filter's bound
// for the product holds (see "without a table" there). Memory: one band of at most band_entries
// doubles, or one row where a row is longer.

#include <algorithm>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace varnel::detail {

class distance_bands {
public:
    distance_bands() = default;

    // Bands of rows of a pool of `pooled` points, each band at most band_entries doubles (at
    // least one row).
    distance_bands(std::size_t pooled, std::size_t band_entries)
            : band_rows_(std::max<std::size_t>(1, band_entries / pooled))
    {
        band_.resize(static_cast<Eigen::Index>(band_rows_), static_cast<Eigen::Index>(pooled));
    }

    // products.leftCols(columns) = U indicators.leftCols(columns) for the pool's distances
    // distance(pool[i], pool[j]): rows [r0, r1) of U are 0 up to and including the diagonal, so
    // the band's product needs its columns from r0 + 1 on.
    // Pool: size() and pool[i] the point i.
    template <class Pool, class Distance>
    void multiply(const Pool& pool, Distance distance, const Eigen::MatrixXd& indicators, Eigen::MatrixXd& products,
                  Eigen::Index columns) const
    {
        const std::size_t pooled = pool.size();
        for (std::size_t r0 = 0; r0 < pooled; r0 += band_rows_) {
            const std::size_t rows = std::min(band_rows_, pooled - r0);
            const std::size_t from = r0 + 1;
            const std::size_t width = pooled - from;
            const auto r = static_cast<Eigen::Index>(rows);
            if (width == 0) {
                products.block(static_cast<Eigen::Index>(r0), 0, r, columns).setZero();
                continue;
            }
            for (std::size_t j = from; j < pooled; ++j) { // column by column, as the band is stored
                for (std::size_t i = r0; i < r0 + rows; ++i)
                    band_(static_cast<Eigen::Index>(i - r0), static_cast<Eigen::Index>(j - from)) =
                        j > i ? distance(pool[i], pool[j]) : 0.0;
            }
            const auto w = static_cast<Eigen::Index>(width);
            products.block(static_cast<Eigen::Index>(r0), 0, r, columns).noalias() =
                band_.topLeftCorner(r, w) * indicators.block(static_cast<Eigen::Index>(from), 0, w, columns);
        }
    }

private:
    std::size_t band_rows_ = 0;
    mutable Eigen::MatrixXd band_;
};

} // namespace varnel::detail
