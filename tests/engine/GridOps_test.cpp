#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/GridOps.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    make("scaled-reference-is-explained", [](int r, int c) { return 2 * Reference(r, c) + 10; }, Reference, true);
    make("plane-over-reference", [](int r, int c) { return 1.1 * Reference(r, c) + 4 * c - 3 * r + 50; }, Reference, true);
    make("quadratic-with-glow-patch",
         [](int r, int c) {
             const double glow = (r >= 1 && r <= 3 && c >= 7 && c <= 10) ? 25.0 : 0.0;
             return 0.9 * Reference(r, c) + 0.3 * c * r + 0.2 * c * c + glow + std::cos(1.7 * r + 2.3 * c);
         },
         Reference, true);
    make("holes-in-frame-map",
         [](int r, int c) { return (r * 12 + c) % 11 == 3 ? kNaN : Reference(r, c) + 0.5 * r + std::sin(3.1 * c * r); },
         Reference, true);
    make("flat-reference-is-singular", [](int r, int c) { return 1000 + 0.1 * r + 0.2 * c; }, [](int, int) { return 1000.0; }, false);
    make("one-row-map-is-singular", [](int, int c) { return 1000 + 2.0 * c + std::sin(c); }, [](int, int c) { return 990 + c * c * 0.3 + std::cos(c); },
         false, 1, 30);
    return cases;
}

TEST(GridOps, FitResidualAgreesWithLstsq) {
    const auto cases = Cases();
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases) {
        nlohmann::json a = nlohmann::json::array(), b = nlohmann::json::array();
        for (double v : c.a) a.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
        for (double v : c.b) b.push_back(std::isnan(v) ? nlohmann::json() : nlohmann::json(v));
        input.push_back({{"rows", c.rows}, {"columns", c.columns}, {"a", a}, {"b", b}});
    }
    test::TempDir dir;
    test::WriteFile(dir / "in.json", input.dump());
    test::RunPython(kResidualOracle, {(dir / "in.json").string(), (dir / "out.json").string()});
    const auto expected = nlohmann::json::parse(test::ReadFile(dir / "out.json"));
    ASSERT_EQ(expected.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(expected[i]["rank"].get<int>() == 9, c.fittable) << "fixture no longer shows what it is named for";
        const auto got = GridOps::FitResidual(c.a, c.b, c.rows, c.columns);
        ASSERT_EQ(got.size(), c.a.size());
        for (std::size_t t = 0; t < got.size(); ++t) {
            const auto& e = expected[i]["residual"][t];
            if (e.is_null()) {
                EXPECT_TRUE(std::isnan(got[t])) << "tile " << t;
            } else {
                EXPECT_NEAR(got[t], e.get<double>(), 1e-6) << "tile " << t;
            }
        }
    }
}

TEST(GridOps, FitResidualOfAScaledReferenceIsZero) {
    const auto c = Cases().front();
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

TEST(GridOps, FitResidualNeedsTwentyTiles) {
    const int R = 5, C = 5;
    std::vector<double> a, b;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            a.push_back(Reference(r, c) * 1.5);
            b.push_back(Reference(r, c));
        }
    for (int t = 0; t < 6; ++t) a[static_cast<std::size_t>(t * 4)] = kNaN;  // 19 usable tiles
    for (double v : GridOps::FitResidual(a, b, R, C)) EXPECT_TRUE(std::isnan(v));
    a[0] = 1.5 * Reference(0, 0);  // 20 usable tiles
    const auto got = GridOps::FitResidual(a, b, R, C);
    EXPECT_FALSE(std::isnan(got[0]));
    EXPECT_TRUE(std::isnan(got[4]));
}

TEST(GridOps, PercentileInterpolatesAndOrdersNaNLowest) {
    struct Case { const char* name; std::vector<double> values; double p; double expected; };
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
    EXPECT_TRUE(std::isnan(GridOps::Percentile(withNaN, 0)));
}

TEST(GridOps, MedianPerTile) {
    const Grid g1 = Grid::FromArray({1, 10, 0}, 1, 3), g2 = Grid::FromArray({5, 20, 2}, 1, 3), g3 = Grid::FromArray({3, 30, 1, 99}, 1, 4);
    const Grid* three[] = {&g1, &g2, &g3};
    const Grid m3 = GridOps::Median(three);
    EXPECT_EQ(m3.Rows, 1);
    EXPECT_EQ(m3.Columns, 3);
    EXPECT_EQ(m3.Values, (std::vector<float>{3, 20, 1}));
    const Grid* two[] = {&g1, &g2};
    EXPECT_EQ(GridOps::Median(two).Values, (std::vector<float>{3, 15, 1}));
    const Grid* shortSecond[] = {&g3, &g1};
    EXPECT_THROW(GridOps::Median(shortSecond), std::invalid_argument);
}

TEST(GridOps, SolveTable) {
    struct Case { const char* name; std::vector<double> m, y; std::optional<std::vector<double>> x; };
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
