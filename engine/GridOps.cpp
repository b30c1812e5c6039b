#include "engine/GridOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "engine/Stats.h"

namespace qm {

double GridOps::Percentile(std::span<const double> values, double p) {
    if (values.empty()) return 0;
    std::vector<double> v(values.begin(), values.end());
    const double x = static_cast<double>(v.size() - 1) * p / 100.0;
    const double lo = std::floor(x), hi = std::ceil(x);
    const auto ilo = static_cast<std::size_t>(std::clamp(lo, 0.0, static_cast<double>(v.size() - 1)));
    const auto ihi = static_cast<std::size_t>(std::clamp(hi, 0.0, static_cast<double>(v.size() - 1)));
    // Without NaN and zeros, equal values are the same bits, so selecting the two ranks gives
    // what sorting gives; otherwise the sort decides which NaN or which signed zero lands there.
    const bool plain = std::all_of(v.begin(), v.end(), [](double d) { return d == d && d != 0; });
    double vlo, vhi;
    if (plain) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(ilo), v.end());
        vlo = v[ilo];
        vhi = ilo == ihi ? vlo : *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(ilo) + 1, v.end());
    } else {
        std::sort(v.begin(), v.end(), detail::LessNanLowest);
        vlo = v[ilo], vhi = v[ihi];
    }
    if (ilo == ihi) return vlo;
    return vlo + (x - lo) * (vhi - vlo);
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

namespace {

// Gauss-Jordan with partial pivoting on the first n columns of an n x w row-major array, all w
// columns carried along; false when a pivot is below 1e-12. The steps are recorded when asked,
// so that a right-hand side can follow later (columns never mix, so it gets the same bits).
bool Eliminate(double* a, std::size_t n, std::size_t w, ResidualFit::Elimination* steps) {
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        double best = std::fabs(a[i * w + i]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double v = std::fabs(a[r * w + i]);
            if (v > best) best = v, pivot = r;
        }
        // !(best >= 1e-12) also catches a NaN column.
        if (!(best >= 1e-12)) return false;
        if (pivot != i)
            for (std::size_t c = 0; c < w; ++c) std::swap(a[i * w + c], a[pivot * w + c]);
        const double p = a[i * w + i];
        if (steps) steps->Pivot[i] = static_cast<std::uint8_t>(pivot);
        for (std::size_t r = 0; r < n; ++r) {
            if (r == i) continue;
            const double f = a[r * w + i] / p;
            if (steps) steps->Factor[i * n + r] = f;
            if (f == 0) continue;
            for (std::size_t c = i; c < w; ++c) a[r * w + c] -= f * a[i * w + c];
        }
    }
    if (steps)
        for (std::size_t i = 0; i < n; ++i) steps->Diagonal[i] = a[i * w + i];
    return true;
}

}  // namespace

std::optional<std::vector<double>> GridOps::TrySolve(std::span<const double> matrix, std::span<const double> rhs) {
    const std::size_t n = rhs.size();
    if (matrix.size() != n * n) throw std::invalid_argument("GridOps::Solve: the matrix must be n x n for n right-hand values");
    const std::size_t w = n + 1;
    std::vector<double> a(n * w);
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) a[r * w + c] = matrix[r * n + c];
        a[r * w + n] = rhs[r];
    }
    if (!Eliminate(a.data(), n, w, nullptr)) return std::nullopt;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i * w + n] / a[i * w + i];
    return x;
}

std::vector<double> GridOps::Solve(std::span<const double> matrix, std::span<const double> rhs) {
    auto x = TrySolve(matrix, rhs);
    return x ? std::move(*x) : std::vector<double>(rhs.size(), 0.0);
}

namespace {

constexpr int kBasis = ResidualFit::kBasis;
constexpr std::size_t kMinTiles = 20;
using Basis = ResidualFit::Basis;
using Coefficients = std::array<double, kBasis>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Dot(const Basis& b, const Coefficients& k) {
    double s = 0;
    for (int j = 0; j < kBasis; ++j) s += b[j] * k[j];
    return s;
}

// Normal equations over the chosen tiles, as an augmented 9 x 10 array (right-hand side last).
// Every sum runs over the tiles in the given order; the matrix is symmetric, so the lower half
// is copied from the upper (b[i] * b[j] and b[j] * b[i] are the same number).
using Augmented = std::array<double, kBasis * (kBasis + 1)>;
template <typename ValueOf>
void NormalEquations(const Basis* basis, std::span<const std::uint32_t> chosen, ValueOf valueOf, Augmented& out) {
    constexpr int w = kBasis + 1;
    out.fill(0.0);
    for (std::uint32_t t : chosen) {
        const Basis& b = basis[t];
        const double v = valueOf(t);
        for (int i = 0; i < kBasis; ++i) {
            out[i * w + kBasis] += b[i] * v;
            for (int j = i; j < kBasis; ++j) out[i * w + j] += b[i] * b[j];
        }
    }
    for (int i = 1; i < kBasis; ++i)
        for (int j = 0; j < i; ++j) out[i * w + j] = out[j * w + i];
}

// The same normal equations from each tile's products b[i] * b[j] (i <= j, row by row) made
// once with the reference: adding whole rows of products is the same sums in the same order.
constexpr int kProducts = kBasis * (kBasis + 1) / 2;
using Products = std::array<double, kProducts + 1>;  // padded to an even count

Products ProductsOf(const Basis& b) {
    Products p{};
    int q = 0;
    for (int i = 0; i < kBasis; ++i)
        for (int j = i; j < kBasis; ++j) p[q++] = b[i] * b[j];
    return p;
}

template <typename ValueOf>
void NormalEquations(const Products* products, const Basis* basis, std::span<const std::uint32_t> chosen, ValueOf valueOf, Augmented& out) {
    constexpr int w = kBasis + 1;
    Products sum{};
    Coefficients y{};
    for (std::uint32_t t : chosen) {
        const Products& p = products[t];
        for (std::size_t q = 0; q < sum.size(); ++q) sum[q] += p[q];
        const Basis& b = basis[t];
        const double v = valueOf(t);
        for (int i = 0; i < kBasis; ++i) y[i] += b[i] * v;
    }
    int q = 0;
    for (int i = 0; i < kBasis; ++i) {
        for (int j = i; j < kBasis; ++j) out[i * w + j] = sum[q++];
        out[i * w + kBasis] = y[i];
    }
    for (int i = 1; i < kBasis; ++i)
        for (int j = 0; j < i; ++j) out[i * w + j] = out[j * w + i];
}

// Solution of the augmented system; false when singular.
bool SolveAugmented(Augmented& a, Coefficients& k) {
    constexpr std::size_t w = kBasis + 1;
    if (!Eliminate(a.data(), kBasis, w, nullptr)) return false;
    for (std::size_t i = 0; i < kBasis; ++i) k[i] = a[i * w + kBasis] / a[i * w + i];
    return true;
}

// The recorded elimination applied to a right-hand side, as the augmented elimination would.
void Replay(const ResidualFit::Elimination& e, Coefficients y, Coefficients& k) {
    for (std::size_t i = 0; i < kBasis; ++i) {
        if (e.Pivot[i] != i) std::swap(y[i], y[e.Pivot[i]]);
        for (std::size_t r = 0; r < kBasis; ++r) {
            if (r == i) continue;
            const double f = e.Factor[i * kBasis + r];
            if (f == 0) continue;
            y[r] -= f * y[i];
        }
    }
    for (std::size_t i = 0; i < kBasis; ++i) k[i] = y[i] / e.Diagonal[i];
}

// Calls fn with the map index of every tile of the 3 x 3 neighbourhood of tile i inside the
// map, i itself included, row by row.
template <typename Fn>
void ForNeighbourhood(std::size_t i, int rows, int columns, Fn fn) {
    const int r = static_cast<int>(i / static_cast<std::size_t>(columns)), c = static_cast<int>(i % static_cast<std::size_t>(columns));
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 0 || rr >= rows || cc < 0 || cc >= columns) continue;
            fn(static_cast<std::size_t>(rr) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(cc));
        }
}

// An integer with the order of detail::LessNanLowest: every NaN lowest and alike, -0 as +0.
std::uint64_t OrderKey(double d) {
    if (d != d) return 0;
    const auto bits = std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Median of the up to nine values of a 3 x 3 window. Without NaN and zeros, equal values are
// the same bits, so any exact median agrees with Stats::Median: a full window goes through a
// branch-free exchange network, a partial one through a short insertion sort, both far cheaper
// than the selection. Otherwise (which of -0 and +0, which NaN) Stats::Median decides.
double WindowMedian(double* v, std::size_t n, bool knownPlain) {
    bool plain = n > 0;
    if (!knownPlain)
        for (std::size_t i = 0; i < n; ++i) plain &= (v[i] == v[i]) & (v[i] != 0);
    if (!plain) return Stats::Median(v, n);
    if (n == 9) {
        // The 19-exchange median-of-nine network; v[4] ends as the median.
        auto exchange = [v](int i, int j) {
            const double lo = std::min(v[i], v[j]), hi = std::max(v[i], v[j]);
            v[i] = lo, v[j] = hi;
        };
        exchange(1, 2), exchange(4, 5), exchange(7, 8), exchange(0, 1), exchange(3, 4), exchange(6, 7);
        exchange(1, 2), exchange(4, 5), exchange(7, 8), exchange(0, 3), exchange(5, 8), exchange(4, 7);
        exchange(3, 6), exchange(1, 4), exchange(2, 5), exchange(4, 7), exchange(4, 2), exchange(6, 4);
        exchange(4, 2);
        return v[4];
    }
    double s[9];
    for (std::size_t i = 0; i < n; ++i) {
        const double x = v[i];
        std::size_t j = i;
        for (; j > 0 && x < s[j - 1]; --j) s[j] = s[j - 1];
        s[j] = x;
    }
    const std::size_t k = n / 2;
    return n % 2 == 1 ? s[k] : (s[k] + s[k - 1]) / 2;
}

}  // namespace

ResidualFit::ResidualFit(std::span<const double> b, int rows, int columns) {
    if (rows <= 0 || columns <= 0) return;
    rows_ = rows, columns_ = columns;
    count_ = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (b.size() < count_) throw std::invalid_argument("GridOps::FitResidual: maps hold fewer values than rows x columns");
    if (count_ > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("GridOps::FitResidual: a background map cannot have that many tiles");
    b_.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(count_));

    auto bAt = [&](int r, int c) -> std::optional<double> {
        if (r < 0 || r >= rows || c < 0 || c >= columns) return std::nullopt;
        const double v = b_[static_cast<std::size_t>(r) * columns + c];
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
    raw_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        if (std::isnan(b_[i])) continue;
        usable_.push_back(static_cast<std::uint32_t>(i));
        const int r = static_cast<int>(i / columns), c = static_cast<int>(i % columns);
        const double u = (c - cu) / std::max(1.0, cu), v = (r - cv) / std::max(1.0, cv);
        const double self = b_[i];
        raw_[i] = {1.0, u, v, u * u, u * v, v * v, self,
                   gradient(bAt(r, c - 1), self, bAt(r, c + 1)), gradient(bAt(r - 1, c), self, bAt(r + 1, c))};
    }
    if (usable_.size() < kMinTiles) return;

    // Each usable tile's usable 3 x 3 neighbourhood, itself included, in row order.
    neighbourStart_.push_back(0);
    for (std::uint32_t i : usable_) {
        ForNeighbourhood(i, rows, columns, [&](std::size_t j) {
            if (!std::isnan(b_[j])) neighbours_.push_back(static_cast<std::uint32_t>(j));
        });
        neighbourStart_.push_back(static_cast<std::uint32_t>(neighbours_.size()));
    }

    std::vector<double> values(usable_.size());
    for (std::size_t t = 0; t < usable_.size(); ++t) values[t] = b_[usable_[t]];
    const double m = Stats::Median(values.data(), values.size());
    usableBasis_.resize(usable_.size());
    usableProducts_.resize(usable_.size());
    for (std::size_t t = 0; t < usable_.size(); ++t) {
        usableBasis_[t] = raw_[usable_[t]];
        usableBasis_[t][6] -= m;
        usableProducts_[t] = ProductsOf(usableBasis_[t]);
    }
    Augmented normal;
    std::vector<std::uint32_t> all(usable_.size());
    std::iota(all.begin(), all.end(), 0u);
    NormalEquations(usableBasis_.data(), all, [](std::uint32_t) { return 0.0; }, normal);
    Elimination steps;
    if (Eliminate(normal.data(), kBasis, kBasis + 1, &steps)) usableFit_ = steps;
}

void ResidualFit::Residual(std::span<const double> a, Workspace& ws, std::vector<double>& out) const {
    out.clear();
    if (count_ == 0) return;
    if (a.size() < count_) throw std::invalid_argument("GridOps::FitResidual: maps hold fewer values than rows x columns");
    out.assign(count_, kNaN);

    // Fitted tiles: where neither map is NaN. When that is every usable tile of the reference,
    // the prepared basis and first fit apply.
    auto& tiles = ws.Tiles;
    tiles.clear();
    for (std::uint32_t i : usable_)
        if (!std::isnan(a[i])) tiles.push_back(i);
    if (tiles.size() < kMinTiles) return;
    const std::size_t n = tiles.size();
    auto aOf = [&](std::uint32_t t) { return a[tiles[t]]; };

    const Basis* basis = nullptr;
    Coefficients k;
    if (n == usable_.size()) {
        if (!usableFit_) return;
        basis = usableBasis_.data();
        Coefficients y{};
        for (std::size_t t = 0; t < n; ++t) {
            const double v = a[tiles[t]];
            for (int i = 0; i < kBasis; ++i) y[i] += basis[t][i] * v;
        }
        Replay(*usableFit_, y, k);
    } else {
        ws.Values.resize(n);
        for (std::size_t t = 0; t < n; ++t) ws.Values[t] = b_[tiles[t]];
        const double m = Stats::Median(ws.Values.data(), n);
        ws.TileBasis.resize(n);
        for (std::size_t t = 0; t < n; ++t) {
            ws.TileBasis[t] = raw_[tiles[t]];
            ws.TileBasis[t][6] -= m;
        }
        basis = ws.TileBasis.data();
        ws.Order.resize(n);
        std::iota(ws.Order.begin(), ws.Order.end(), 0u);
        Augmented first;
        NormalEquations(basis, ws.Order, aOf, first);
        if (!SolveAugmented(first, k)) return;
    }

    // Refit on the 80 % lowest residuals, so bright patches do not bend the model. Ties go by
    // tile, as a stable sort would order them.
    auto& residual = ws.Residual;
    residual.resize(n);
    for (std::size_t t = 0; t < n; ++t) residual[t] = a[tiles[t]] - Dot(basis[t], k);
    auto& order = ws.Ranked;
    order.resize(n);
    for (std::uint32_t t = 0; t < n; ++t) order[t] = {OrderKey(residual[t]), t};
    const auto keep = std::min(n, std::max<std::size_t>(static_cast<std::size_t>(std::nearbyint(0.8 * static_cast<double>(n))), kMinTiles));
    auto before = [](const ResidualFit::RankedTile& x, const ResidualFit::RankedTile& y) {
        return x.Key < y.Key || (x.Key == y.Key && x.Tile < y.Tile);
    };
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep - 1), order.end(), before);
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep - 1), before);
    auto& chosen = ws.Order;
    chosen.resize(keep);
    for (std::size_t i = 0; i < keep; ++i) chosen[i] = order[i].Tile;
    Augmented second;
    if (n == usable_.size())
        NormalEquations(usableProducts_.data(), basis, chosen, aOf, second);
    else
        NormalEquations(basis, chosen, aOf, second);
    if (!SolveAugmented(second, k)) return;

    // Smoothing: the median of the fitted neighbours of each tile. Knowing once that no residual
    // is NaN or zero spares every window that check.
    auto& byIndex = ws.ByIndex;
    byIndex.assign(count_, kNaN);
    bool plain = true;
    for (std::size_t t = 0; t < n; ++t) {
        const double r = a[tiles[t]] - Dot(basis[t], k);
        byIndex[tiles[t]] = r;
        plain &= (r == r) & (r != 0);
    }
    double around[9];
    if (n == usable_.size()) {
        for (std::size_t t = 0; t < n; ++t) {
            std::size_t count = 0;
            for (std::uint32_t p = neighbourStart_[t]; p < neighbourStart_[t + 1]; ++p) around[count++] = byIndex[neighbours_[p]];
            out[tiles[t]] = WindowMedian(around, count, plain);
        }
        return;
    }
    ws.Fitted.assign(count_, 0);
    for (std::uint32_t t : tiles) ws.Fitted[t] = 1;
    for (std::uint32_t t : tiles) {
        std::size_t count = 0;
        ForNeighbourhood(t, rows_, columns_, [&](std::size_t j) {
            if (ws.Fitted[j]) around[count++] = byIndex[j];
        });
        out[t] = WindowMedian(around, count, plain);
    }
}

std::vector<double> GridOps::FitResidual(std::span<const double> a, std::span<const double> b, int rows, int columns) {
    const ResidualFit fit(b, rows, columns);
    ResidualFit::Workspace ws;
    std::vector<double> out;
    fit.Residual(a, ws, out);
    return out;
}

}  // namespace qm
