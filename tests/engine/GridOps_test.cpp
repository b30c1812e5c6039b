/*
 * Checks the tile-map arithmetic, above all the residual left when a frame's map is fitted to a
 * reference map. Maps are row-major vectors in which NaN marks a tile without a value. The
 * residual is held against two oracles: a numpy script that exchanges JSON files with the test and
 * is compared within a tolerance, and a C++ fit in the legacy namespace that is compared by bit
 * pattern. Percentile is also held against a sorting version there, while the per-tile median and
 * the linear solver use tables worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "engine/GridOps.h"
#include "engine/Stats.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The residual as it was computed before the reference was prepared once per side: every
// frame built its basis, both normal equations and a fresh elimination. Kept verbatim as the
// oracle the prepared fit must match bit for bit.
namespace legacy {

// Gauss-Jordan elimination with partial pivoting on the matrix with the right-hand side appended
// as column n. The size comes from rhs, so matrix must hold n * n values in row-major order. For
// {0,2,1,1} and {4,3} the rows are swapped to [1 1 | 3] and [0 2 | 4], half the second is taken
// from the first, and the divisions give x = {1, 2}.
std::optional<std::vector<double>> TrySolve(std::span<const double> matrix, std::span<const double> rhs) {
    const std::size_t n = rhs.size();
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
            // The strict comparison keeps the first of equally large candidates. Another choice
            // would change the rounding and so the bits of the answer.
            if (v > best) best = v, pivot = r;
        }
        // Written as a negation so that a NaN on the diagonal is refused too: no candidate
        // compares greater than NaN, and NaN >= 1e-12 is false.
        if (!(best >= 1e-12)) return std::nullopt;
        if (pivot != i)
            for (std::size_t c = 0; c < w; ++c) std::swap(a[i * w + c], a[pivot * w + c]);
        const double p = a[i * w + i];
        // Rows above the pivot are cleared as well as those below, which leaves a diagonal system
        // and needs no back substitution.
        for (std::size_t r = 0; r < n; ++r) {
            if (r == i) continue;
            const double f = a[r * w + i] / p;
            // Besides saving work, the skip keeps an infinity in the pivot row from turning this
            // row into NaN through 0 * infinity.
            if (f == 0) continue;
            // Columns left of i were dealt with in earlier rounds and are not used in later
            // arithmetic, so the update can start at the pivot column.
            for (std::size_t c = i; c < w; ++c) a[r * w + c] -= f * a[i * w + c];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i * w + n] / a[i * w + i];
    return x;
}

// Must equal the number of terms listed for each tile in FitResidual: a constant, two positions,
// three quadratic terms, the centred reference and its two gradients.
constexpr int kBasis = 9;
// Serves twice: as the fewest usable tiles for which a fit is tried, and as the floor on the tiles
// kept for the refit.
constexpr std::size_t kMinTiles = 20;
using Basis = std::array<double, kBasis>;

// Adds from the first term to the last. Floating-point addition is not associative, so the order
// belongs to the result that is compared bit for bit.
double Dot(const Basis& b, const std::vector<double>& k) {
    double s = 0;
    for (int j = 0; j < kBasis; ++j) s += b[j] * k[j];
    return s;
}

// Least squares through the normal equations: m sums the products of basis terms and y sums each
// term times the frame value, then TrySolve yields the nine coefficients or nothing. The order of
// chosen is the order of summation, so it affects the last bits.
std::optional<std::vector<double>> FitTiles(const std::vector<Basis>& basis, std::span<const double> a,
                                            const std::vector<std::size_t>& tiles, const std::vector<std::size_t>& chosen) {
    std::vector<double> m(kBasis * kBasis, 0.0), y(kBasis, 0.0);
    for (std::size_t t : chosen) {
        const Basis& b = basis[t];
        // Two levels of index: t is a position in the list of usable tiles, and tiles[t] is the
        // place of that tile in the map.
        const double v = a[tiles[t]];
        for (int i = 0; i < kBasis; ++i) {
            y[i] += b[i] * v;
            for (int j = 0; j < kBasis; ++j) m[i * kBasis + j] += b[i] * b[j];
        }
    }
    return TrySolve(m, y);
}

// Fits the frame map a to a basis built from the reference b, drops the tiles with the highest
// residuals, fits again, and smooths what remains. Tiles missing from either map stay NaN, and so
// does the whole map when there are too few tiles or a fit is singular. Both spans must cover rows
// * columns values.
std::vector<double> FitResidual(std::span<const double> a, std::span<const double> b, int rows, int columns) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comes before the casts below, which would turn a negative size into a huge count.
    if (rows <= 0 || columns <= 0) return {};
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    std::vector<double> result(count, nan);
    std::vector<std::size_t> tiles;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isnan(a[i]) && !std::isnan(b[i])) tiles.push_back(i);
    if (tiles.size() < kMinTiles) return result;
    std::vector<double> bFitted(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) bFitted[t] = b[tiles[t]];
    // The median covers only tiles usable in both maps, so a hole in the frame also shifts the
    // centre of the reference column.
    const double m = Stats::Median(bFitted.data(), bFitted.size());
    // Looks at b alone. A neighbour that is missing only from the frame still supplies a reference
    // value for the gradient.
    auto bAt = [&](int r, int c) -> std::optional<double> {
        if (r < 0 || r >= rows || c < 0 || c >= columns) return std::nullopt;
        const double v = b[static_cast<std::size_t>(r) * columns + c];
        if (std::isnan(v)) return std::nullopt;
        return v;
    };
    // Central difference with both neighbours, one-sided with one, zero with none. For neighbours
    // 4 and 10 around 6 the slope is (10 - 4) / 2 = 3; without the first it is 10 - 6 = 4.
    auto gradient = [](std::optional<double> first, double self, std::optional<double> second) {
        if (first && second) return (*second - *first) / 2;
        if (second) return *second - self;
        if (first) return self - *first;
        return 0.0;
    };
    // Half extents that centre the tile positions and scale them to -1..1: with 12 columns cu is
    // 5.5, so column 0 maps to -1 and column 11 to 1. The max with 1.0 below avoids 0 / 0 when a
    // map has a single row or column.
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
    std::vector<double> residual(tiles.size());
    // Residuals of the first fit serve only to rank the tiles; the result comes from the second
    // fit.
    for (std::size_t t = 0; t < tiles.size(); ++t) residual[t] = a[tiles[t]] - Dot(basis[t], *first);
    std::vector<std::size_t> order = all;
    // Sorts by signed residual, not by size, so the trim takes tiles brighter than the fit and
    // leaves dark ones in. The stable sort keeps equal residuals in map order, which fixes the
    // summation order of the refit.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return detail::LessNanLowest(residual[x], residual[y]); });
    // For 96 tiles, 0.8 * 96 = 76.8 rounds to 77 and 19 tiles are dropped. For 20 tiles the floor
    // lifts 16 back to 20, so nothing is dropped.
    const auto keep = std::max<std::size_t>(static_cast<std::size_t>(std::nearbyint(0.8 * static_cast<double>(tiles.size()))), kMinTiles);
    order.resize(std::min(keep, order.size()));
    auto second = FitTiles(basis, a, tiles, order);
    if (!second) return result;
    // Laid out by map position so that the smoothing can find neighbours. The separate flags are
    // needed because a fitted tile's residual can itself be NaN when the input holds an infinity,
    // and such a tile still counts as fitted.
    std::vector<double> byIndex(count, nan);
    std::vector<bool> fitted(count, false);
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // Runs over all usable tiles, including those left out of the refit; otherwise a bright
        // patch would be missing from the residual it should show up in.
        byIndex[tiles[t]] = a[tiles[t]] - Dot(basis[t], *second);
        fitted[tiles[t]] = true;
    }
    std::vector<double> around;
    // Median over the 3 by 3 window, clipped at the edges. Reading from byIndex and writing to
    // result keeps smoothed values out of later windows. The window holds at least the tile
    // itself, so the median has input.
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

// Sorts a copy and interpolates between the two ranks around (n - 1) * p / 100. For {1, 2, 3, 4}
// at 25 the rank is 0.75, giving 1 + 0.75 * (2 - 1) = 1.75. Empty input gives 0.
double Percentile(std::span<const double> values, double p) {
    if (values.empty()) return 0;
    std::vector<double> v(values.begin(), values.end());
    // Plain < is not a valid ordering for std::sort once NaN is present, so the comparison puts
    // NaN below every number.
    std::sort(v.begin(), v.end(), detail::LessNanLowest);
    const double x = static_cast<double>(v.size() - 1) * p / 100.0;
    const double lo = std::floor(x), hi = std::ceil(x);
    const auto ilo = static_cast<std::size_t>(std::clamp(lo, 0.0, static_cast<double>(v.size() - 1)));
    const auto ihi = static_cast<std::size_t>(std::clamp(hi, 0.0, static_cast<double>(v.size() - 1)));
    // A whole rank returns the element untouched. Interpolating would turn an infinity into NaN
    // through infinity - infinity, and -0.0 into 0.0.
    if (ilo == ihi) return v[ilo];
    return v[ilo] + (x - lo) * (v[ihi] - v[ilo]);
}

}  // namespace legacy

// An independent residual: the same basis, but numpy's lstsq (SVD) instead of normal
// equations, and numpy's rank to decide that no fit can be made.
constexpr const char* kResidualOracle = R"PY(
import json, sys
import numpy as np
cases = json.load(open(sys.argv[1]))
out = []
for case in cases:
    R, C = case["rows"], case["columns"]
    A = np.array([np.nan if v is None else v for v in case["a"]], dtype=float)
    B = np.array([np.nan if v is None else v for v in case["b"]], dtype=float)
    fitted = np.flatnonzero(~np.isnan(A) & ~np.isnan(B))
    result = np.full(R * C, np.nan)
    rank = None
    if len(fitted) >= 20:
        m = np.median(B[fitted])
        Bg = B.reshape(R, C)
        def at(r, c):
            if 0 <= r < R and 0 <= c < C and not np.isnan(Bg[r, c]):
                return Bg[r, c]
            return None
        def grad(first, self, second):
            if first is not None and second is not None: return (second - first) / 2
            if second is not None: return second - self
            if first is not None: return self - first
            return 0.0
        rows = []
        for i in fitted:
            r, c = divmod(int(i), C)
            u = (c - (C - 1) / 2) / max(1, (C - 1) / 2)
            v = (r - (R - 1) / 2) / max(1, (R - 1) / 2)
            s = Bg[r, c]
            rows.append([1, u, v, u * u, u * v, v * v, s - m,
                         grad(at(r, c - 1), s, at(r, c + 1)), grad(at(r - 1, c), s, at(r + 1, c))])
        X = np.array(rows, dtype=float)
        y = A[fitted]
        rank = int(np.linalg.matrix_rank(X))
        if rank == 9:
            k = np.linalg.lstsq(X, y, rcond=None)[0]
            res = y - X @ k
            order = sorted(range(len(fitted)), key=lambda t: (res[t], t))
            keep = max(round(0.8 * len(fitted)), 20)
            sel = order[:keep]
            k2 = np.linalg.lstsq(X[sel], y[sel], rcond=None)[0]
            res2 = np.full(R * C, np.nan)
            res2[fitted] = y - X @ k2
            g = res2.reshape(R, C)
            for i in fitted:
                r, c = divmod(int(i), C)
                win = g[max(0, r - 1):r + 2, max(0, c - 1):c + 2].ravel()
                result[i] = np.median(win[~np.isnan(win)])
    out.append({"rank": rank, "residual": [None if np.isnan(v) else float(v) for v in result]})
json.dump(out, open(sys.argv[2], "w"))
)PY";

// One fixture for the residual: a is the frame map and b the reference, both row-major with rows *
// columns values.
struct MapCase {
    const char* name;
    int rows, columns;
    std::vector<double> a, b;
    bool fittable;  // numpy finds a full-rank basis
};

// Reference with structure that is neither flat nor a ramp: a vignetting bowl, a gradient and
// a lumpy term, so the nine basis columns are independent.
double Reference(int r, int c) {
    return 1000 + 3.0 * c - 2.0 * r + 0.8 * (c - 5) * (c - 5) + 0.5 * (r - 3) * (r - 3) + 7 * std::sin(0.9 * c + 0.4 * r * r);
}

// The scaled reference must stay first, because another test takes it with front(). Each case also
// needs at least 20 usable tiles, since below that the script reports a null rank, which cannot be
// read as an int.
std::vector<MapCase> Cases() {
    std::vector<MapCase> cases;
    auto make = [&](const char* name, auto frameOf, auto refOf, bool fittable, int rows = 8, int columns = 12) {
        MapCase m{name, rows, columns, {}, {}, fittable};
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                m.a.push_back(frameOf(r, c));
                m.b.push_back(refOf(r, c));
            }
        cases.push_back(std::move(m));
    };
    // Exactly representable by the basis: the centred reference takes the factor 2 and the
    // constant column takes the rest, so the residual is zero apart from rounding.
    make("scaled-reference-is-explained", [](int r, int c) { return 2 * Reference(r, c) + 10; }, Reference, true);
    make("plane-over-reference", [](int r, int c) { return 1.1 * Reference(r, c) + 4 * c - 3 * r + 50; }, Reference, true);
    // The glow covers 3 rows by 4 columns, 12 of 96 tiles, fewer than the 19 the trim drops. The
    // products of r and c lie within the quadratic terms, while the cosine does not and leaves a
    // small residual everywhere.
    make("quadratic-with-glow-patch",
         [](int r, int c) {
             const double glow = (r >= 1 && r <= 3 && c >= 7 && c <= 10) ? 25.0 : 0.0;
             return 0.9 * Reference(r, c) + 0.3 * c * r + 0.2 * c * c + glow + std::cos(1.7 * r + 2.3 * c);
         },
         Reference, true);
    // Nine of the 96 tiles are holes, from index 3 in steps of 11, so 87 remain for the fit.
    make("holes-in-frame-map",
         [](int r, int c) { return (r * 12 + c) % 11 == 3 ? kNaN : Reference(r, c) + 0.5 * r + std::sin(3.1 * c * r); },
         Reference, true);
    // A constant reference makes its centred column and both gradients zero, so three of the nine
    // columns carry nothing.
    make("flat-reference-is-singular", [](int r, int c) { return 1000 + 0.1 * r + 0.2 * c; }, [](int, int) { return 1000.0; }, false);
    // With one row v is 0 for all tiles, which empties the v, u * v, v * v and row-gradient
    // columns. The 30 tiles make sure that rank, not the tile minimum, is what stops the fit.
    make("one-row-map-is-singular", [](int, int c) { return 1000 + 2.0 * c + std::sin(c); }, [](int, int c) { return 990 + c * c * 0.3 + std::cos(c); },
         false, 1, 30);
    return cases;
}

TEST(GridOps, FitResidualAgreesWithLstsq) {
    const auto cases = Cases();
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases) {
        nlohmann::json a = nlohmann::json::array(), b = nlohmann::json::array();
        // JSON has no NaN, so a hole travels as null and the script turns it back. The residual
        // returns the same way.
        for (double v : c.a) a.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
        for (double v : c.b) b.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
        input.push_back({{"rows", c.rows}, {"columns", c.columns}, {"a", a}, {"b", b}});
    }
    test::TempDir dir;
    test::WriteFile(dir / "in.json", input.dump());
    test::RunPython(kResidualOracle, {(dir / "in.json").string(), (dir / "out.json").string()});
    const auto expected = nlohmann::json::parse(test::ReadFile(dir / "out.json"));
    // Fatal, because the loop below pairs cases and results by index.
    ASSERT_EQ(expected.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Checks the fixture before the code: if numpy's rank disagreed with the flag, a match
        // below would prove something other than the case name says.
        ASSERT_EQ(expected[i]["rank"].get<int>() == 9, c.fittable) << "fixture no longer shows what it is named for";
        const auto got = GridOps::FitResidual(c.a, c.b, c.rows, c.columns);
        ASSERT_EQ(got.size(), c.a.size());
        for (std::size_t t = 0; t < got.size(); ++t) {
            const auto& e = expected[i]["residual"][t];
            // Null stands for a hole as well as for a map without a fit, so this also checks that
            // smoothing does not fill holes from their neighbours.
            if (e.is_null()) {
                EXPECT_TRUE(std::isnan(got[t])) << "tile " << t;
            } else {
                // A tolerance rather than equality, since SVD and normal equations round
                // differently.
                EXPECT_NEAR(got[t], e.get<double>(), 1e-6) << "tile " << t;
            }
        }
    }
}

TEST(GridOps, FitResidualOfAScaledReferenceIsZero) {
    const auto c = Cases().front();
    // NaN fails EXPECT_NEAR, so this also proves that each tile received a value.
    for (double v : GridOps::FitResidual(c.a, c.b, c.rows, c.columns)) EXPECT_NEAR(v, 0.0, 1e-6);
}

// A singular fit used to leave zero coefficients, so the "residual" was the raw sky level and
// every flat session looked like heavy cloud glow.
TEST(GridOps, SingularFitGivesNoResidualInsteadOfTheRawMap) {
    for (const auto& c : Cases()) {
        if (c.fittable) continue;
        SCOPED_TRACE(c.name);
        for (double v : GridOps::FitResidual(c.a, c.b, c.rows, c.columns)) EXPECT_TRUE(std::isnan(v));
    }
}

// The prepared fit against the per-frame fit it replaced, bit for bit, over random maps of every
// shape the judging meets and the awkward ones: flat and ramp references (singular), one row,
// one column, too few tiles, holes in either map, integer maps (ties in the refit's order and
// exact zeros in the smoothing), a signed zero, infinities, and a frame equal to the reference.
// One workspace serves every frame, as one worker's does.
TEST(GridOps, PreparedFitMatchesThePerFrameFitBitForBit) {
    // The seed fixes the generator, but the standard leaves the algorithms of the distributions to
    // the library, so maps can differ between platforms. That is why the outcome counts at the end
    // are only lower bounds.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u01(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    // The last enumerator of each list is its length: 8 references and 10 frames. Over 240 trials
    // each reference kind comes up 30 times. The name Reference hides the function of that name
    // inside this test.
    enum Reference { Structured, Flat, Ramp, Integer, Holes, OneRow, OneColumn, Tiny, kReferences };
    enum Frame { Scaled, Glow, FrameHoles, SameHoles, Quantized, Exact, SignedZero, Infinite, AllNaN, Itself, kFrames };
    // Workspace and output live outside the loops on purpose: map sizes go up and down between
    // trials, so values left from a larger map would show up as a mismatch.
    ResidualFit::Workspace ws;
    std::vector<double> got;
    int compared = 0, fitted = 0, unfitted = 0;
    for (int trial = 0; trial < 240; ++trial) {
        const int kind = trial % kReferences;
        // Gives 4 to 16 rows and 5 to 24 columns. The smallest such map has exactly 20 tiles, so a
        // few holes can push it below the minimum.
        int rows = 4 + static_cast<int>(u01(rng) * 13), columns = 5 + static_cast<int>(u01(rng) * 20);
        if (kind == OneRow) rows = 1;
        if (kind == OneColumn) columns = 1, rows = 25 + static_cast<int>(u01(rng) * 10);
        // 18 tiles, always below the minimum of 20.
        if (kind == Tiny) rows = 3, columns = 6;
        const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        const double k1 = 4 * gauss(rng), k2 = 2 * gauss(rng), k3 = 0.5 + u01(rng), k4 = 8 * u01(rng);
        std::vector<double> b(count);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                double v = 1000 + k1 * c + k2 * r + k3 * (c - 3) * (c - 3) + k4 * std::sin(0.9 * c + 0.4 * r * r) + gauss(rng);
                if (kind == Flat) v = 1000;
                if (kind == Ramp) v = 1000 + k1 * c + k2 * r;
                if (kind == Integer) v = std::round(v);
                if (kind == Holes && u01(rng) < 0.15) v = kNaN;
                b[static_cast<std::size_t>(r) * columns + c] = v;
            }
        // Built once per reference and then used for all ten frames, so a frame that altered the
        // prepared state would spoil the ones after it.
        const ResidualFit fit(b, rows, columns);
        for (int frameKind = 0; frameKind < kFrames; ++frameKind) {
            const double scale = 0.7 + 0.6 * u01(rng), offset = 50 * gauss(rng);
            std::vector<double> a(count);
            for (std::size_t i = 0; i < count; ++i) {
                const int r = static_cast<int>(i) / columns, c = static_cast<int>(i) % columns;
                // Stands in for a hole in the reference, so the frame has a finite value there and
                // the hole is in one map only. SameHoles and Itself put the NaN back.
                const double ref = std::isnan(b[i]) ? 1000.0 : b[i];
                double v = scale * ref + offset + 0.3 * c - 0.2 * r + gauss(rng);
                if (frameKind == Glow && r < rows / 2 && c < columns / 3) v += 25;
                if (frameKind == FrameHoles && u01(rng) < 0.2) v = kNaN;
                if (frameKind == SameHoles && std::isnan(b[i])) v = kNaN;
                if (frameKind == Quantized) v = std::round(v / 4) * 4;
                if (frameKind == Exact) v = 2 * ref + 10;
                if (frameKind == AllNaN) v = kNaN;
                if (frameKind == Itself) v = b[i];
                a[i] = v;
            }
            // Applied after the loop, as these two overwrite chosen tiles whatever was computed:
            // the first half of the map becomes -0.0, or a single tile becomes infinite.
            if (frameKind == SignedZero) std::fill(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count / 2), -0.0);
            if (frameKind == Infinite) a[count / 3] = std::numeric_limits<double>::infinity();
            SCOPED_TRACE(testing::Message() << "trial " << trial << " reference " << kind << " frame " << frameKind << " " << rows << "x" << columns);

            const auto expected = legacy::FitResidual(a, b, rows, columns);
            fit.Residual(a, ws, got);
            const auto once = GridOps::FitResidual(a, b, rows, columns);
            ASSERT_EQ(got.size(), expected.size());
            ASSERT_EQ(once.size(), expected.size());
            for (std::size_t i = 0; i < count; ++i) {
                // Comparing the 64-bit patterns lets NaN match NaN and tells -0.0 from 0.0; ==
                // does the opposite in both cases.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(expected[i]))
                    << "tile " << i << ": " << got[i] << " vs " << expected[i];
                ASSERT_EQ(std::bit_cast<std::uint64_t>(once[i]), std::bit_cast<std::uint64_t>(expected[i])) << "tile " << i;
            }
            // A frame counts as fitted as soon as one tile has a value.
            ++compared;
            (std::any_of(got.begin(), got.end(), [](double v) { return !std::isnan(v); }) ? fitted : unfitted) += 1;
        }
    }
    // The generator still reaches both outcomes in number.
    EXPECT_EQ(compared, 2400);
    // Guards against a test that passes while comparing little but NaN maps: each outcome must
    // make up more than a quarter of the 2400.
    EXPECT_GT(fitted, 600);
    EXPECT_GT(unfitted, 600);
}

TEST(GridOps, PreparedFitOfAnEmptyOrShortMap) {
    ResidualFit::Workspace ws;
    // Starts non-empty to show that an empty map clears the output instead of leaving old values.
    std::vector<double> got{1, 2};
    const std::vector<double> b(4, 1.0), shortMap(3, 1.0);
    ResidualFit(b, 0, 4).Residual(b, ws, got);
    EXPECT_TRUE(got.empty());
    // Three values for a 2 by 2 map: a short reference is refused by the constructor, and a short
    // frame by Residual on the next line.
    EXPECT_THROW(ResidualFit(shortMap, 2, 2), std::invalid_argument);
    EXPECT_THROW(ResidualFit(b, 2, 2).Residual(shortMap, ws, got), std::invalid_argument);
}

TEST(GridOps, FitResidualNeedsTwentyTiles) {
    const int R = 5, C = 5;
    std::vector<double> a, b;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            a.push_back(Reference(r, c) * 1.5);
            b.push_back(Reference(r, c));
        }
    // Blanks indices 0, 4, 8, 12, 16 and 20, leaving 19 of 25. Restoring index 0 later reaches the
    // minimum exactly, while index 4 remains a hole.
    for (int t = 0; t < 6; ++t) a[static_cast<std::size_t>(t * 4)] = kNaN;  // 19 usable tiles
    for (double v : GridOps::FitResidual(a, b, R, C)) EXPECT_TRUE(std::isnan(v));
    a[0] = 1.5 * Reference(0, 0);  // 20 usable tiles
    const auto got = GridOps::FitResidual(a, b, R, C);
    EXPECT_FALSE(std::isnan(got[0]));
    EXPECT_TRUE(std::isnan(got[4]));
}

TEST(GridOps, PercentileInterpolatesAndOrdersNaNLowest) {
    struct Case { const char* name; std::vector<double> values; double p; double expected; };
    // In "nan-lowest" the NaN takes rank 0, so rank 2 of five holds 2, not 3.
    const Case cases[] = {
        {"quarter", {1, 2, 3, 4}, 25, 1.75},
        {"half", {4, 1, 3, 2}, 50, 2.5},
        {"min", {3, 1, 2}, 0, 1},
        {"max", {3, 1, 2}, 100, 3},
        {"single", {7}, 95, 7},
        {"empty", {}, 25, 0},
        {"nan-lowest", {kNaN, 1, 2, 3, 4}, 50, 2},
        {"nan-not-at-top", {5, kNaN, 1}, 100, 5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GridOps::Percentile(c.values, c.p), c.expected) << c.name;
    const std::vector<double> withNaN{kNaN, 1, 2};
    // Rank 0 belongs to the NaN, so the lowest percentile returns it rather than skipping to 1.
    EXPECT_TRUE(std::isnan(GridOps::Percentile(withNaN, 0)));
}

// Percentile selects its two ranks instead of sorting; the sorted answer, bit for bit, over
// distinct and repeated values, signed zeros, NaN and infinities, at the percentages used.
TEST(GridOps, PercentileMatchesTheSortedAnswerBitForBit) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u01(0, 1);
    const double specials[] = {0.0, -0.0, kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (int trial = 0; trial < 2000; ++trial) {
        const auto n = static_cast<std::size_t>(1 + u01(rng) * 400);
        // The two conditions overlap, as in trial 9, so special values are also mixed into lists
        // with many repeats.
        const bool repeated = trial % 3 == 0, special = trial % 4 == 1;
        std::vector<double> v(n);
        for (double& x : v) {
            // Repeated lists draw from the whole numbers -3 to 3; the others spread over -30 to
            // 70, so both signs occur.
            x = repeated ? std::round(u01(rng) * 6) - 3 : 100 * (u01(rng) - 0.3);
            if (special && u01(rng) < 0.1) x = specials[static_cast<std::size_t>(u01(rng) * 5)];
        }
        for (double p : {0.0, 10.0, 25.0, 50.0, 95.0, 100.0}) {
            const double got = GridOps::Percentile(v, p), expected = legacy::Percentile(v, p);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
                << "trial " << trial << " p " << p << ": " << got << " vs " << expected;
        }
    }
}

TEST(GridOps, MedianPerTile) {
    const Grid g1 = Grid::FromArray({1, 10, 0}, 1, 3), g2 = Grid::FromArray({5, 20, 2}, 1, 3), g3 = Grid::FromArray({3, 30, 1, 99}, 1, 4);
    const Grid* three[] = {&g1, &g2, &g3};
    // The first grid sets the shape. The third has an extra tile, 99, which is ignored because
    // only the first three positions are visited.
    const Grid m3 = GridOps::Median(three);
    EXPECT_EQ(m3.Rows, 1);
    EXPECT_EQ(m3.Columns, 3);
    EXPECT_EQ(m3.Values, (std::vector<float>{3, 20, 1}));
    const Grid* two[] = {&g1, &g2};
    // With an even count the two middle values are averaged: (10 + 20) / 2 = 15.
    EXPECT_EQ(GridOps::Median(two).Values, (std::vector<float>{3, 15, 1}));
    // Now the four-tile grid comes first, and the second has no value for its last tile.
    const Grid* shortSecond[] = {&g3, &g1};
    EXPECT_THROW(GridOps::Median(shortSecond), std::invalid_argument);
}

TEST(GridOps, SolveTable) {
    struct Case { const char* name; std::vector<double> m, y; std::optional<std::vector<double>> x; };
    // The last two rows are singular: one has an empty second column, the other a pivot of 1e-13
    // that is not zero but too small to divide by.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {4, 5, 6}, std::vector<double>{4, 5, 6}},
        {"needs-pivoting", {0, 2, 1, 1}, {4, 3}, std::vector<double>{1, 2}},
        {"zero-column", {1, 0, 2, 0}, {1, 2}, std::nullopt},
        {"tiny-pivot", {1e-13, 0, 0, 1}, {1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tried = GridOps::TrySolve(c.m, c.y);
        const auto solved = GridOps::Solve(c.m, c.y);
        ASSERT_EQ(tried.has_value(), c.x.has_value()) << c.name;
        // Where TrySolve reports nothing, Solve must return zeros of the same length, so a caller
        // of Solve cannot tell a singular system from a zero solution.
        const auto expected = c.x.value_or(std::vector<double>(c.y.size(), 0.0));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(solved[i], expected[i], 1e-12) << c.name;
            if (tried) {
                EXPECT_NEAR((*tried)[i], expected[i], 1e-12) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace qm
