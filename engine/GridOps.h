#pragma once
// Numeric helpers for the session rules and the cloud-glow measurement: an interpolating
// percentile, a per-tile median over background maps, a small linear solver and the
// background residual that isolates local brightening in one frame's map.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/FrameResult.h"

namespace qm {

class GridOps {
public:
    // Percentile p (0..100) with linear interpolation between the closest ranks; 0 for no values.
    // NaN sorts below every number.
    static double Percentile(std::span<const double> values, double p);

    // Per-index median over the grids (NaN lowest), with the first grid's size.
    // Throws std::invalid_argument when a grid holds fewer values than the first.
    static Grid Median(std::span<const Grid* const> grids);

    // Residual of frame map A against reference map B (R x C values each, row-major), smoothed
    // by a 3 x 3 median; NaN where there is none. All NaN when fewer than 20 tiles are usable or
    // when the fit is impossible (singular normal equations): an unfitted map is no evidence of glow.
    static std::vector<double> FitResidual(std::span<const double> a, std::span<const double> b, int rows, int columns);

    // Gauss-Jordan with partial pivoting on an n x n row-major matrix; n zeros when a pivot is
    // below 1e-12.
    static std::vector<double> Solve(std::span<const double> matrix, std::span<const double> rhs);
    // Same elimination; none instead of zeros when the system is singular, so callers can tell
    // "no fit" from "all coefficients zero".
    static std::optional<std::vector<double>> TrySolve(std::span<const double> matrix, std::span<const double> rhs);
};

namespace detail {
// Strict weak order on doubles with NaN below every number.
inline bool LessNanLowest(double a, double b) {
    if (a != a) return b == b;
    if (b != b) return false;
    return a < b;
}
}  // namespace detail

}  // namespace qm
