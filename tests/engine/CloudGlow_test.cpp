#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/CloudGlow.h"

namespace qm {
namespace {

Star MakeStar(double x, double y, double flux, bool saturated = false) {
    Star s;
    s.X = x;
    s.Y = y;
    s.Flux = flux;
    s.Saturated = saturated;
    return s;
}

// A sparse random field: chance pairs near a given shift are rare, so the refined shift is the true one.
std::vector<Star> Field(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, 3000), flux(100, 10000);
    std::vector<Star> stars;
    for (int i = 0; i < count; ++i) stars.push_back(MakeStar(pos(rng), pos(rng), flux(rng)));
    return stars;
}

std::vector<Star> Shifted(const std::vector<Star>& stars, double dx, double dy) {
    std::vector<Star> out = stars;
    for (Star& s : out) s.X += dx, s.Y += dy;
    return out;
}

TEST(GlowOffset, FindsTheShiftBetweenFields) {
    const auto field = Field(60, 7);
    struct Case { const char* name; std::vector<Star> a, b; bool success; double dx, dy; };
    std::vector<Star> doubled;  // every star twice, 8 px apart: two equal peaks
    for (const Star& s : field) {
        doubled.push_back(s);
        doubled.push_back(MakeStar(s.X + 8, s.Y, s.Flux));
    }
    const Case cases[] = {
        {"identical", field, field, true, 0, 0},
        {"shift-40.5-minus-12", Shifted(field, 40.5, -12), field, true, 40.5, -12},
        {"shift-other-way", field, Shifted(field, 40.5, -12), true, -40.5, 12},
        {"nine-stars", std::vector<Star>(field.begin(), field.begin() + 9), std::vector<Star>(field.begin(), field.begin() + 9), false, 0, 0},
        {"repeating-pattern", field, doubled, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto shift = Glow::Offset(c.a, c.b);
        EXPECT_EQ(shift.Success, c.success) << c.name;
        if (c.success) {
            EXPECT_NEAR(shift.Dx, c.dx, 1e-9) << c.name;
            EXPECT_NEAR(shift.Dy, c.dy, 1e-9) << c.name;
        }
    }
    // Identical lists come out exactly zero, not merely close.
    const auto same = Glow::Offset(field, field);
    EXPECT_EQ(same.Dx, 0.0);
    EXPECT_EQ(same.Dy, 0.0);
}

TEST(GlowOffset, SaturatedAndDamagedStarsCastNoVotes) {
    auto field = Field(12, 3);
    auto moved = Shifted(field, 100, 50);
    // Only 9 usable stars on one side once three are saturated.
    for (int i = 0; i < 3; ++i) moved[static_cast<std::size_t>(i)].Saturated = true;
    EXPECT_FALSE(Glow::Offset(moved, field).Success);
    // A NaN position must neither crash nor vote.
    auto withNaN = Shifted(Field(40, 5), 20, 20);
    auto base = Field(40, 5);
    withNaN[0].X = std::numeric_limits<double>::quiet_NaN();
    const auto shift = Glow::Offset(withNaN, base);
    ASSERT_TRUE(shift.Success);
    EXPECT_NEAR(shift.Dx, 20, 1e-9);
}

TEST(GlowBrightest, UnsaturatedByFluxNaNLastAtMost300) {
    std::vector<Star> stars;
    for (int i = 0; i < 400; ++i) stars.push_back(MakeStar(i, 0, i % 50));
    stars[10].Flux = std::numeric_limits<double>::quiet_NaN();
    stars[20].Saturated = true;
    stars[20].Flux = 1e9;
    const auto best = Glow::Brightest(stars);
    ASSERT_EQ(best.size(), 300u);
    EXPECT_EQ(best.front().Flux, 49);
    EXPECT_EQ(best.front().X, 49);  // equal fluxes keep list order
    for (const Star& s : best) {
        EXPECT_FALSE(s.Saturated);
        EXPECT_FALSE(std::isnan(s.Flux));  // 399 usable, NaN sorts last and falls off
    }
}

// Background maps of one side: a shared vignetting pattern, per-frame sky level and gradient,
// tile jitter, and optionally a glow patch (30 ADU over 12 of 96 tiles: about 3 noise units).
// The glowing frame is the brightest everywhere, so its patch stays out of the side's median map.
struct SkySpec {
    double level = 1000;
    double gradient = 0;   // ADU per tile column
    double curve = 0;      // ADU per tile^2 from the centre
    double glow = 0;       // ADU added to a patch
    double noise = 10;     // BackgroundNoise
    unsigned seed = 1;
};

std::shared_ptr<FrameResult> Frame(const SkySpec& s, int rows = 8, int columns = 12) {
    std::mt19937 rng(s.seed);
    std::normal_distribution<double> jitter(0, 0.3);
    std::vector<float> v;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double vignette = -0.6 * ((c - 5.5) * (c - 5.5) + (r - 3.5) * (r - 3.5)) + 4 * std::sin(0.8 * c + 0.5 * r * r);
            const double patch = (r >= 1 && r <= 3 && c >= 7 && c <= 10) ? s.glow : 0;
            v.push_back(static_cast<float>(s.level + vignette + s.gradient * c + s.curve * (c - 5.5) * (c - 5.5) + patch + jitter(rng)));
        }
    auto f = std::make_shared<FrameResult>();
    f->BackgroundMap = std::make_shared<Grid>(Grid::FromArray(std::move(v), rows, columns));
    f->BackgroundNoise = s.noise;
    return f;
}

TEST(GlowCompute, SessionsWithAndWithoutGlow) {
    struct Case { const char* name; std::vector<SkySpec> frames; std::vector<std::pair<double, double>> range; };
    const Case cases[] = {
        {"steady-sky", {{1000, 0, 0, 0, 10, 1}, {1003, 0, 0, 0, 10, 2}, {998, 0, 0, 0, 10, 3}, {1001, 0, 0, 0, 10, 4}, {1000, 0, 0, 0, 10, 5}},
         {{0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}}},
        {"moon-gradients-are-not-glow",
         {{1000, 0, 0, 0, 10, 1}, {1100, 6, 0, 0, 10, 2}, {1200, -4, 0.5, 0, 10, 3}, {1050, 2, -0.3, 0, 10, 4}, {1300, 9, 0.2, 0, 10, 5}},
         {{0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}}},
        {"glow-patch-in-one-frame",
         {{1000, 0, 0, 0, 10, 1}, {1100, 6, 0, 0, 10, 2}, {1200, -4, 0.5, 0, 10, 3}, {1050, 2, -0.3, 0, 10, 4}, {1300, 9, 0.2, 30, 10, 5}},
         {{0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}, {2.5, 3.5}}},
        {"zero-noise-uses-side-median",
         {{1000, 0, 0, 0, 10, 1}, {1100, 6, 0, 0, 10, 2}, {1200, -4, 0.5, 0, 10, 3}, {1050, 2, -0.3, 0, 10, 4}, {1300, 9, 0.2, 30, 0, 5}},
         {{0, 0.2}, {0, 0.2}, {0, 0.2}, {0, 0.2}, {2.5, 3.5}}},
    };
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<FrameResult>> side;
        for (const auto& s : c.frames) side.push_back(Frame(s));
        ASSERT_TRUE(Glow::Compute(side)) << c.name;
        for (std::size_t i = 0; i < side.size(); ++i) {
            ASSERT_TRUE(side[i]->CloudGlow.has_value()) << c.name << " frame " << i;
            const double g = *side[i]->CloudGlow;
            EXPECT_GE(g, c.range[i].first) << c.name << " frame " << i;
            EXPECT_LE(g, c.range[i].second) << c.name << " frame " << i;
            EXPECT_EQ(g, std::nearbyint(g * 1000) / 1000) << "rounded to 3 decimals";
        }
    }
}

// A perfectly flat session makes the fit singular. Before the fix the raw sky level (1000 ADU)
// was taken as residual: a "cloud glow" of 100 noise units on every frame.
TEST(GlowCompute, FlatSessionMeasuresNoGlow) {
    std::vector<std::shared_ptr<FrameResult>> side;
    for (int i = 0; i < 5; ++i) {
        auto f = std::make_shared<FrameResult>();
        f->BackgroundMap = std::make_shared<Grid>(Grid::FromArray(std::vector<float>(96, 1000.0f), 8, 12));
        f->BackgroundNoise = 10;
        f->CloudGlow = 42.0;  // must be cleared, not kept
        side.push_back(f);
    }
    EXPECT_TRUE(Glow::Compute(side));
    for (const auto& f : side) EXPECT_FALSE(f->CloudGlow.has_value());
}

TEST(GlowCompute, RefusesMixedSizesAndMissingMaps) {
    std::vector<std::shared_ptr<FrameResult>> side{Frame({}, 8, 12), Frame({}, 9, 12), Frame({}, 8, 12)};
    for (const auto& f : side) f->CloudGlow = 0.5;
    EXPECT_FALSE(Glow::Compute(side));
    for (const auto& f : side) EXPECT_EQ(f->CloudGlow, 0.5);

    // A map whose values disagree with its size (a damaged cache entry) is refused the same way.
    auto damaged = Frame({});
    auto grid = std::make_shared<Grid>(*damaged->BackgroundMap);
    grid->Values.resize(10);
    damaged->BackgroundMap = grid;
    std::vector<std::shared_ptr<FrameResult>> withDamaged{Frame({}), damaged};
    EXPECT_FALSE(Glow::Compute(withDamaged));

    std::vector<std::shared_ptr<FrameResult>> noMaps{std::make_shared<FrameResult>(), nullptr};
    EXPECT_FALSE(Glow::Compute(noMaps));
}

TEST(GlowCompute, NegativeResidualsClampToZero) {
    // Every frame an exact affine copy of one pattern: all residuals vanish, glow is 0, never below.
    std::vector<std::shared_ptr<FrameResult>> side;
    const auto base = Frame({});
    for (int i = 0; i < 5; ++i) {
        auto f = std::make_shared<FrameResult>();
        std::vector<float> v;
        for (float x : base->BackgroundMap->Values) v.push_back(static_cast<float>(x * (1 + 0.25 * i) + 10 * i));
        f->BackgroundMap = std::make_shared<Grid>(Grid::FromArray(std::move(v), 8, 12));
        f->BackgroundNoise = 10;
        side.push_back(f);
    }
    ASSERT_TRUE(Glow::Compute(side));
    for (const auto& f : side) {
        ASSERT_TRUE(f->CloudGlow.has_value());
        EXPECT_GE(*f->CloudGlow, 0.0);
        EXPECT_LE(*f->CloudGlow, 0.01);
    }
}

}  // namespace
}  // namespace qm
