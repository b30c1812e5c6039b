#include "engine/GridOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/Stats.h"

namespace qm {

double GridOps::Percentile(std::span<const double> values, double p) {
    if (values.empty()) return 0;
    std::vector<double> v(values.begin(), values.end());
    std::sort(v.begin(), v.end(), detail::LessNanLowest);
    const double x = static_cast<double>(v.size() - 1) * p / 100.0;
    const double lo = std::floor(x), hi = std::ceil(x);
    const auto ilo = static_cast<std::size_t>(std::clamp(lo, 0.0, static_cast<double>(v.size() - 1)));
    const auto ihi = static_cast<std::size_t>(std::clamp(hi, 0.0, static_cast<double>(v.size() - 1)));
    if (ilo == ihi) return v[ilo];
    return v[ilo] + (x - lo) * (v[ihi] - v[ilo]);
}

Grid GridOps::Median(std::span<const Grid* const> grids) {
    if (grids.empty() || grids.front() == nullptr) return Grid{};
    const Grid& first = *grids.front();
    const std::size_t n = first.Values.size();
    for (const Grid* g : grids)
        if (g == nullptr || g->Values.size() < n)
            throw std::invalid_argument("GridOps::Median: every grid needs at least as many values as the first");
    std::vector<float> out(n);
    std::vector<double> column(grids.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t g = 0; g < grids.size(); ++g) column[g] = grids[g]->Values[i];
        out[i] = static_cast<float>(Stats::Median(column.data(), column.size()));
    }
    return Grid::FromArray(std::move(out), first.Rows, first.Columns);
}

std::optional<std::vector<double>> GridOps::TrySolve(std::span<const double> matrix, std::span<const double> rhs) {
    const std::size_t n = rhs.size();
    if (matrix.size() != n * n) throw std::invalid_argument("GridOps::Solve: the matrix must be n x n for n right-hand values");
    const std::size_t w = n + 1;
    std::vector<double> a(n * w);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) a[r * w + c] = matrix[r * n + c];
        a[r * w + n] = rhs[r];
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        double best = std::fabs(a[i * w + i]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double v = std::fabs(a[r * w + i]);
            if (v > best) best = v, pivot = r;
        }
        // !(best >= 1e-12) also catches a NaN column.
        if (!(best >= 1e-12)) return std::nullopt;
        if (pivot != i)
            for (std::size_t c = 0; c < w; ++c) std::swap(a[i * w + c], a[pivot * w + c]);
        const double p = a[i * w + i];
        for (std::size_t r = 0; r < n; ++r) {
            if (r == i) continue;
            const double f = a[r * w + i] / p;
            if (f == 0) continue;
            for (std::size_t c = i; c < w; ++c) a[r * w + c] -= f * a[i * w + c];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i * w + n] / a[i * w + i];
    return x;
}

std::vector<double> GridOps::Solve(std::span<const double> matrix, std::span<const double> rhs) {
    auto x = TrySolve(matrix, rhs);
    return x ? std::move(*x) : std::vector<double>(rhs.size(), 0.0);
}

namespace {

constexpr int kBasis = 9;
constexpr std::size_t kMinTiles = 20;
using Basis = std::array<double, kBasis>;

double Dot(const Basis& b, const std::vector<double>& k) {
    double s = 0;
    for (int j = 0; j < kBasis; ++j) s += b[j] * k[j];
    return s;
}

// Least squares over the chosen tiles through the normal equations; none when singular.
std::optional<std::vector<double>> FitTiles(const std::vector<Basis>& basis, std::span<const double> a,
                                            const std::vector<std::size_t>& tiles, const std::vector<std::size_t>& chosen) {
    std::vector<double> m(kBasis * kBasis, 0.0), y(kBasis, 0.0);
    for (std::size_t t : chosen) {
        const Basis& b = basis[t];
        const double v = a[tiles[t]];
        for (int i = 0; i < kBasis; ++i) {
            y[i] += b[i] * v;
            for (int j = 0; j < kBasis; ++j) m[i * kBasis + j] += b[i] * b[j];
        }
    }
    return GridOps::TrySolve(m, y);
}

}  // namespace

std::vector<double> GridOps::FitResidual(std::span<const double> a, std::span<const double> b, int rows, int columns) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (rows <= 0 || columns <= 0) return {};
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (a.size() < count || b.size() < count)
        throw std::invalid_argument("GridOps::FitResidual: maps hold fewer values than rows x columns");
    std::vector<double> result(count, nan);

    // Fitted tiles, by map index.
    std::vector<std::size_t> tiles;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isnan(a[i]) && !std::isnan(b[i])) tiles.push_back(i);
    if (tiles.size() < kMinTiles) return result;

    std::vector<double> bFitted(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) bFitted[t] = b[tiles[t]];
    const double m = Stats::Median(bFitted.data(), bFitted.size());

    auto bAt = [&](int r, int c) -> std::optional<double> {
        if (r < 0 || r >= rows || c < 0 || c >= columns) return std::nullopt;
        const double v = b[static_cast<std::size_t>(r) * columns + c];
        if (std::isnan(v)) return std::nullopt;
        return v;
    };
    auto gradient = [](std::optional<double> first, double self, std::optional<double> second) {
        if (first && second) return (*second - *first) / 2;
        if (second) return *second - self;
        if (first) return self - *first;
        return 0.0;
    };
    const double cu = (columns - 1) / 2.0, cv = (rows - 1) / 2.0;
    std::vector<Basis> basis(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const int r = static_cast<int>(tiles[t] / columns), c = static_cast<int>(tiles[t] % columns);
        const double u = (c - cu) / std::max(1.0, cu), v = (r - cv) / std::max(1.0, cv);
        const double self = b[tiles[t]];
        basis[t] = {1.0, u, v, u * u, u * v, v * v, self - m,
                    gradient(bAt(r, c - 1), self, bAt(r, c + 1)), gradient(bAt(r - 1, c), self, bAt(r + 1, c))};
    }

    std::vector<std::size_t> all(tiles.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    auto first = FitTiles(basis, a, tiles, all);
    if (!first) return result;

    // Refit on the 80 % lowest residuals, so bright patches do not bend the model.
    std::vector<double> residual(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) residual[t] = a[tiles[t]] - Dot(basis[t], *first);
    std::vector<std::size_t> order = all;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return detail::LessNanLowest(residual[x], residual[y]); });
    const auto keep = std::max<std::size_t>(static_cast<std::size_t>(std::nearbyint(0.8 * static_cast<double>(tiles.size()))), kMinTiles);
    order.resize(std::min(keep, order.size()));
    auto second = FitTiles(basis, a, tiles, order);
    if (!second) return result;

    std::vector<double> byIndex(count, nan);
    std::vector<bool> fitted(count, false);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        byIndex[tiles[t]] = a[tiles[t]] - Dot(basis[t], *second);
        fitted[tiles[t]] = true;
    }
    std::vector<double> around;
    around.reserve(9);
    for (std::size_t t : tiles) {
        const int r = static_cast<int>(t / columns), c = static_cast<int>(t % columns);
        around.clear();
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int rr = r + dr, cc = c + dc;
                if (rr < 0 || rr >= rows || cc < 0 || cc >= columns) continue;
                const std::size_t j = static_cast<std::size_t>(rr) * columns + cc;
                if (fitted[j]) around.push_back(byIndex[j]);
            }
        result[t] = Stats::Median(around.data(), around.size());
    }
    return result;
}

}  // namespace qm
