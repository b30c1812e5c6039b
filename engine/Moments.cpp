/*
 * Feeds a full cut-out to the sparse measurement and turns central second moments into principal
 * deviations, the square roots of the covariance matrix's eigenvalues.
 */
#include "engine/Moments.h"

#include <algorithm>
#include <cmath>

namespace qm {

Moments::Result Moments::Measure(std::span<const double> values, int width, int height) {
    return MeasureSparse(
        [&](auto&& add) {
            for (int y = 0; y < height; ++y) {
                const double* row = values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x) add(x, y, row[x]);
            }
        },
        width, height);
}

Moments::Result Moments::FromCentral(double cxx, double cyy, double cxy) {
    const double t = cxx + cyy;
    // With cxx 4, cyy 1, cxy 0, d is 1.5, so Major is 2 and Minor 1.
    const double d = std::sqrt(std::max(0.0, t * t / 4 - (cxx * cyy - cxy * cxy)));
    Result r;
    r.Major = std::max(1.0, std::sqrt(std::fabs(t / 2 + d)));
    r.Minor = std::max(0.1, std::sqrt(std::fabs(t / 2 - d)));
    return r;
}

}  // namespace qm
