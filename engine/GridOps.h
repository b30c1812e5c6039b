#pragma once
// Numeric helpers for the session rules and the cloud-glow measurement: an interpolating
// percentile, a per-tile median over background maps, a small linear solver and the
// background residual that isolates local brightening in one frame's map.
#include <array>
#include <cstddef>
#include <cstdint>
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

// A reference map prepared for fitting many frame maps against it, as cloud glow does for every
// frame of a side on every judging pass. The basis, the first fit's normal equations over the
// reference's usable tiles and their elimination depend on the reference alone, so they are
// built once; a frame map usable wherever the reference is (the usual case) only pays for its
// right-hand side, the refit and the smoothing. Residual gives exactly, bit for bit, what
// GridOps::FitResidual gives for the same maps.
class ResidualFit {
public:
    static constexpr int kBasis = 9;
    using Basis = std::array<double, kBasis>;

    // A fitted tile and the rank key of its residual of the first fit.
    struct RankedTile {
        std::uint64_t Key;
        std::uint32_t Tile;
    };
    // Scratch of one thread, reused from frame to frame.
    struct Workspace {
        std::vector<std::uint32_t> Tiles, Order;
        std::vector<RankedTile> Ranked;
        std::vector<double> Values, Residual, ByIndex;
        std::vector<Basis> TileBasis;
        std::vector<std::uint8_t> Fitted;
    };

    ResidualFit(std::span<const double> b, int rows, int columns);

    // Residual of frame map a (rows x columns values) into out, resized to rows x columns
    // (empty for an empty map). Throws std::invalid_argument when a holds too few values.
    void Residual(std::span<const double> a, Workspace& ws, std::vector<double>& out) const;

    // Pivot rows and factors of a Gauss-Jordan elimination of the matrix alone: replayed on a
    // right-hand side they give what eliminating the augmented matrix gives, bit for bit.
    struct Elimination {
        std::array<std::uint8_t, kBasis> Pivot{};
        std::array<double, kBasis * kBasis> Factor{};  // [step * kBasis + row]
        std::array<double, kBasis> Diagonal{};
    };

private:
    int rows_ = 0, columns_ = 0;
    std::size_t count_ = 0;
    std::vector<double> b_;
    // Per map index (valid where b_ is not NaN): the basis with the reference column still
    // holding B itself; the reference's median over the fitted tiles is subtracted per mask.
    std::vector<Basis> raw_;
    std::vector<std::uint32_t> usable_;  // indices where the reference is not NaN
    std::vector<Basis> usableBasis_;     // basis of those tiles, median of all of them subtracted
    std::vector<std::array<double, kBasis * (kBasis + 1) / 2 + 1>> usableProducts_;  // their b[i] * b[j], i <= j
    std::optional<Elimination> usableFit_;  // none when those tiles' normal equations are singular
    // Map indices of each usable tile's usable neighbours: neighbours_[neighbourStart_[t] ..
    // neighbourStart_[t + 1]) for the t-th usable tile.
    std::vector<std::uint32_t> neighbourStart_, neighbours_;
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
