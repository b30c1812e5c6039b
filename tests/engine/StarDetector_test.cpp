/*
 * Tests star detection and its building blocks, mask opening, component labelling and moments, on
 * images and masks built in code. MakeFrame and FlatFrame paint the frames, ComputeTileBackground
 * turns a frame into tile medians and noise, and Detect needs that result for the same frame to
 * threshold it and measure the stars. Expected values come from closed forms, from numpy and sep
 * run in Python on raw float files, or from a plain whole-frame calculation inside the test.
 * Random input is drawn from fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ConnectedComponents.h"
#include "engine/EngineError.h"
#include "engine/Moments.h"
#include "engine/Morphology.h"
#include "engine/StarDetector.h"
#include "engine/Stats.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

struct SynthStar {
    double X, Y;           // centre, pixels
    double Flux;           // total flux of the Gaussian
    double SigmaX, SigmaY; // along the star's own axes
    double AngleDeg = 0;   // of the x axis, from columns towards rows
};

// Gaussian stars sampled at pixel centres on a flat sky with Gaussian noise from a fixed seed.
FitsImage MakeFrame(int w, int h, double sky, double noise, unsigned seed, const std::vector<SynthStar>& stars,
                    bool sixteenBit = false) {
    FitsImage image;
    image.Width = w;
    image.Height = h;
    image.Pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    // The frame is summed in double and converted to float once at the end, so overlapping stars
    // do not add up rounding errors.
    std::vector<double> v(image.Pixels.size());
    for (auto& p : v) p = sky + (noise > 0 ? noise * g(rng) : 0);
    for (const auto& s : stars) {
        // Peak height that makes the Gaussian's integral equal Flux: 60000 with sigmas 3 and 1.5
        // gives 60000 / 28.27 = 2122.
        const double a = s.Flux / (2 * std::numbers::pi * s.SigmaX * s.SigmaY);
        const double c = std::cos(s.AngleDeg * std::numbers::pi / 180), sn = std::sin(s.AngleDeg * std::numbers::pi / 180);
        // At 7 sigma the profile has dropped to exp(-24.5), about 2e-11 of the peak, so the cut
        // leaves no visible step.
        const int r = static_cast<int>(std::ceil(7 * std::max(s.SigmaX, s.SigmaY)));
        // The ranges are clipped to the frame, which lets a star be centred on an edge or have
        // part of its light outside.
        for (int y = std::max(0, static_cast<int>(s.Y) - r); y <= std::min(h - 1, static_cast<int>(s.Y) + r); ++y) {
            for (int x = std::max(0, static_cast<int>(s.X) - r); x <= std::min(w - 1, static_cast<int>(s.X) + r); ++x) {
                const double dx = x - s.X, dy = y - s.Y;
                // Rotates the offset into the star's own axes. At 90 degrees u equals dy, so
                // SigmaX then runs across the rows.
                const double u = c * dx + sn * dy, q = -sn * dx + c * dy;
                v[static_cast<std::size_t>(y) * w + x] += a * std::exp(-0.5 * (u * u / (s.SigmaX * s.SigmaX) + q * q / (s.SigmaY * s.SigmaY)));
            }
        }
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Integer data is imitated by rounding and clipping to 0..65535; a bright core becomes a
        // flat plateau at 65535.
        image.Pixels[i] = sixteenBit ? static_cast<float>(std::clamp(std::round(v[i]), 0.0, 65535.0)) : static_cast<float>(v[i]);
    }
    return image;
}

// A flat frame without noise: its tile noise is floored at 1e-6, so every pixel above the sky
// is set in the mask. Shapes are painted as rectangles [x0, x1) x [y0, y1).
struct Rect { int X0, Y0, X1, Y1; float Value; };
// A rectangle replaces the pixels below it and adds nothing to them, so where two overlap the
// later one wins. Rectangles must lie inside the frame, because the loops do not clip them.
FitsImage FlatFrame(int w, int h, float sky, const std::vector<Rect>& rects) {
    FitsImage image;
    image.Width = w;
    image.Height = h;
    image.Pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), sky);
    for (const auto& r : rects) {
        for (int y = r.Y0; y < r.Y1; ++y) {
            for (int x = r.X0; x < r.X1; ++x) image.Pixels[static_cast<std::size_t>(y) * w + x] = r.Value;
        }
    }
    return image;
}

// Uses tiles of 256 pixels, areas of 5 to 5000 pixels and a threshold of 5 times the tile noise.
// The default saturation level is infinite, so no star is flagged unless a test passes a level.
std::vector<Star> DetectAsPipeline(const FitsImage& image, double saturation = std::numeric_limits<double>::infinity()) {
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    return StarDetector::Detect(image, bg, 5, 5000, saturation, 5);
}

// The result points into the given vector, which must outlive it. It is nullptr for an empty list,
// so callers check the star count or the pointer before they use it.
const Star* Nearest(const std::vector<Star>& stars, double x, double y) {
    const Star* best = nullptr;
    double bestD = 1e300;
    for (const auto& s : stars) {
        const double d = std::hypot(s.X - x, s.Y - y);
        if (d < bestD) bestD = d, best = &s;
    }
    return best;
}

// Round isolated stars: every one found, centroid, footprint flux and diameter as a Gaussian
// cut at the threshold isophote gives them.
TEST(StarDetector, FindsRoundStarsWithCentroidFluxAndDiameter) {
    std::vector<SynthStar> truth;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i) {
            // The fractional steps of 0.37 and 0.21 put the centres at different places within a
            // pixel, so a centroid that favours whole pixels would show.
            truth.push_back({40 + i * 140 + 0.37 * i, 40 + j * 140 + 0.21 * j, 20000.0 + 5000 * (i + j), 1.8, 1.8});
        }
    }
    const double sky = 1000, noise = 10;
    const auto image = MakeFrame(700, 520, sky, noise, 1, truth);
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, bg, 5, 5000, std::numeric_limits<double>::infinity(), 5);
    // Equal counts also rule out false detections; the loop below looks from the true stars to the
    // found ones and would not notice extra ones.
    ASSERT_EQ(stars.size(), truth.size());
    for (const auto& t : truth) {
        const Star* s = Nearest(stars, t.X, t.Y);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->X, t.X, 0.03);
        EXPECT_NEAR(s->Y, t.Y, 0.03);
        // The footprint ends where the profile drops to the threshold t: it holds F - 2 pi sigma^2 t
        // and has radius sigma sqrt(2 ln(peak / t)).
        const double thr = 5 * noise, peak = t.Flux / (2 * std::numbers::pi * t.SigmaX * t.SigmaX);
        // For the faintest star the peak is 982 and the threshold 50, so about 1018 of the 20000
        // is cut off and the diameter is about 8.8 pixels.
        EXPECT_NEAR(s->Flux, t.Flux - 2 * std::numbers::pi * t.SigmaX * t.SigmaX * thr, 0.02 * t.Flux);
        EXPECT_NEAR(s->Diameter, 2 * t.SigmaX * std::sqrt(2 * std::log(peak / thr)), 0.6);
        EXPECT_LT(s->Elongation, 0.06);
        EXPECT_NEAR(s->LocalBackground, sky, 1.0);
        EXPECT_FALSE(s->Saturated);
        // Detect leaves these three at NaN, so they cannot be mistaken for measured values.
        EXPECT_TRUE(std::isnan(s->Ellipticity) && std::isnan(s->Angle) && std::isnan(s->AdaptiveFwhm));
    }
    // Label order is the raster order of each group's first pixel: rows of the grid come in order.
    for (std::size_t i = 1; i < stars.size(); ++i) EXPECT_LE(stars[i - 1].Y, stars[i].Y + 10);
}

// Elongated stars: truncating at an isophote scales both axes' variances alike, so Major/Minor
// keeps the ratio of the Gaussian's sigmas whatever the direction.
TEST(StarDetector, ElongatedStarMoments) {
    struct Case { const char* name; double angle; };
    const Case cases[] = {{"along-columns", 0}, {"along-rows", 90}, {"diagonal", 45}, {"steep", 120}};
    for (const auto& c : cases) {
        const SynthStar t{60.3, 50.6, 60000, 3.0, 1.5, c.angle};
        const auto stars = DetectAsPipeline(MakeFrame(128, 100, 500, 5, 2, {t}));
        ASSERT_EQ(stars.size(), 1u) << c.name;
        const auto& s = stars[0];
        const double peak = t.Flux / (2 * std::numbers::pi * t.SigmaX * t.SigmaY);
        // Squared radius of the threshold isophote in units of sigma. The threshold is 5 times the
        // noise of 5, so with a peak of 2122 this is 2 ln(84.9) = 8.88.
        const double rho2 = 2 * std::log(peak / 25.0);
        // Variance of a Gaussian cut at that radius, relative to the uncut one. Here it is about
        // 0.947, so Major is expected near 3 * 0.973 = 2.92 and not 3.
        const double shrink = (1 - (1 + rho2 / 2) * std::exp(-rho2 / 2)) / (1 - std::exp(-rho2 / 2));
        EXPECT_NEAR(s.Major / s.Minor, 2.0, 0.1) << c.name;
        // Elongation is not the axis ratio itself: it is near 0 for a round star and 1 - 1.5 / 3 =
        // 0.5 here.
        EXPECT_NEAR(s.Elongation, 0.5, 0.03) << c.name;
        EXPECT_NEAR(s.Major, t.SigmaX * std::sqrt(shrink), 0.1) << c.name;
        EXPECT_NEAR(s.X, t.X, 0.03) << c.name;
        EXPECT_NEAR(s.Y, t.Y, 0.03) << c.name;
    }
}

TEST(StarDetector, StarsOnTheFrameEdge) {
    const std::vector<SynthStar> truth = {
        {0, 40, 30000, 2, 2}, {99, 70, 30000, 2, 2}, {50, 0, 30000, 2, 2}, {30, 79, 30000, 2, 2}, {0, 0, 30000, 2, 2},
    };
    const auto stars = DetectAsPipeline(MakeFrame(100, 80, 200, 4, 3, truth));
    ASSERT_EQ(stars.size(), truth.size());
    for (const auto& t : truth) {
        // Half a Gaussian of sigma 2 has its mean about 1.6 pixels from the edge. The star in the
        // corner is shifted on both axes, about 2.26 in total, which sets the limit of 2.5.
        const Star* s = Nearest(stars, t.X, t.Y);
        // Half the star is outside: the centroid moves inwards by under a sigma.
        EXPECT_LT(std::hypot(s->X - t.X, s->Y - t.Y), 2.5) << t.X << "," << t.Y;
        EXPECT_TRUE(s->X >= 0 && s->X <= 99 && s->Y >= 0 && s->Y <= 79);
    }
}

TEST(StarDetector, FramesWithoutStars) {
    const auto noiseOnly = MakeFrame(300, 270, 800, 12, 4, {});
    EXPECT_TRUE(DetectAsPipeline(noiseOnly).empty());

    const auto flat = FlatFrame(300, 270, 1234.5f, {});
    const auto bg = StarDetector::ComputeTileBackground(flat, 256);
    // 300 x 270 pixels need two tiles each way, the second ones cut short by the frame.
    ASSERT_EQ(bg.Medians.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bg.Medians[i], 1234.5f);
        EXPECT_EQ(bg.Noise[i], 1e-6f);
    }
    // The threshold lies just above the sky and a pixel must exceed it, so pixels equal to the
    // median do not pass.
    EXPECT_TRUE(StarDetector::Detect(flat, bg, 5, 5000, INFINITY, 5).empty());

    // A frame of zero size is valid input: it has no tiles and no stars, and neither call throws.
    FitsImage empty;
    const auto none = StarDetector::ComputeTileBackground(empty, 256);
    EXPECT_EQ(none.Rows, 0);
    EXPECT_EQ(none.Columns, 0);
    EXPECT_TRUE(StarDetector::Detect(empty, none, 5, 5000, INFINITY, 5).empty());
}

// The opening removes hot pixels and thin lines; the area limits are inclusive.
TEST(StarDetector, OpeningAndAreaLimits) {
    struct Case { const char* name; std::vector<Rect> shapes; std::size_t stars; int area; };
    // The 2 x 2 block survives the opening and is dropped for its area of 4. The 125 x 40 block
    // has exactly 5000 pixels. The 1667 x 3 strip has 5001 and is thick enough for the opening, so
    // the area limit alone removes it.
    const Case cases[] = {
        {"hot-pixel", {{50, 50, 51, 51, 900}}, 0, 0},
        {"one-pixel-line", {{10, 20, 200, 21, 900}}, 0, 0},
        {"two-by-two-below-min-area", {{50, 50, 52, 52, 900}}, 0, 0},
        {"three-by-two", {{50, 50, 53, 52, 900}}, 1, 6},
        {"area-5000", {{100, 10, 225, 50, 900}}, 1, 5000},
        {"area-5001", {{10, 100, 1677, 103, 900}}, 0, 0},
        {"hot-pixel-touching-star-is-trimmed", {{50, 50, 53, 52, 900}, {53, 50, 54, 51, 900}}, 1, 6},
    };
    for (const auto& c : cases) {
        const auto stars = DetectAsPipeline(FlatFrame(1700, 140, 100, c.shapes));
        ASSERT_EQ(stars.size(), c.stars) << c.name;
        if (c.stars == 1) {
            // Diameter is that of a circle with the group's area, so 6 pixels give 2 * sqrt(6 /
            // pi) = 2.76. This also shows that the touching hot pixel was not counted as a
            // seventh.
            EXPECT_DOUBLE_EQ(stars[0].Diameter, 2 * std::sqrt(c.area / std::numbers::pi)) << c.name;
        }
    }
}

// A group's bounding box may hold a brighter pixel of a neighbour; the box's peak decides.
TEST(StarDetector, SaturatedByNeighbourInBoundingBox) {
    const Rect lower{10, 10, 12, 20, 500}, upper{12, 10, 20, 12, 500};  // an L: box 10..19 x 10..19
    const Rect neighbour{16, 16, 18, 18, 70000};                       // 2 x 2, too small to be a star
    // The L's own pixels are 500, below the level of 1000, so the flag can come from the
    // neighbour's 70000 alone.
    auto stars = DetectAsPipeline(FlatFrame(40, 40, 100, {lower, upper, neighbour}), 1000);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_TRUE(stars[0].Saturated);
    // The same L without the neighbour shows that the shape itself does not cause the flag.
    stars = DetectAsPipeline(FlatFrame(40, 40, 100, {lower, upper}), 1000);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_FALSE(stars[0].Saturated);
}

TEST(StarDetector, SaturatedStarsOfSixteenBitData) {
    // The first star would peak near 119000 and is clipped at 65535; the second reaches about 1800
    // with the sky and stays far below the level.
    const std::vector<SynthStar> truth = {{30, 30, 3e6, 2, 2}, {80, 40, 20000, 2, 2}};
    const auto image = MakeFrame(120, 70, 1000, 10, 5, truth, true);
    const float largest = *std::max_element(image.Pixels.begin(), image.Pixels.end());
    ASSERT_EQ(largest, 65535.0f);
    const double level = StarDetector::SaturationLevel(image, largest);
    EXPECT_EQ(level, 58981.5);
    const auto stars = DetectAsPipeline(image, level);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_TRUE(Nearest(stars, 30, 30)->Saturated);
    EXPECT_FALSE(Nearest(stars, 80, 40)->Saturated);
}

TEST(StarDetector, SaturationLevel) {
    struct Case { const char* name; const char* saturate; double largest; double expected; };
    // A usable card counts at 95 percent: 60000 gives 57000. Otherwise the level is 90 percent of
    // the full scale that fits the largest pixel, so 4000 is taken as 12-bit data and gives 0.9 *
    // 4095 = 3685.5. Above 16 bits the largest value itself is the scale, and data up to 1 has no
    // level.
    const Case cases[] = {
        {"card", "60000", 100, 57000},        {"card-not-positive", "0", 4000, 3685.5},
        {"card-unparsable", "lots", 255, 229.5}, {"16-bit", nullptr, 65535, 58981.5},
        {"12-bit", nullptr, 4000, 3685.5},     {"8-bit", nullptr, 255, 229.5},
        {"14-bit", nullptr, 10000, 14744.7},   {"above-16-bit", nullptr, 70000, 63000},
        {"normalised", nullptr, 1.0, INFINITY}, {"empty", nullptr, 0, INFINITY},
    };
    for (const auto& c : cases) {
        FitsImage image;
        HeaderCards cards;
        if (c.saturate) cards["SATURATE"] = c.saturate;
        image.Header = cards;
        const double level = StarDetector::SaturationLevel(image, c.largest);
        // Infinity minus infinity is NaN, which no tolerance accepts, so infinite levels are
        // compared for equality.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(level, c.expected) << c.name;
        } else {
            EXPECT_NEAR(level, c.expected, 1e-9 * c.expected) << c.name;
        }
    }
}

// Tile statistics on a frame that is no multiple of the tile size, against numpy.
TEST(StarDetector, TileBackgroundAgainstNumpy) {
    const int w = 1000, h = 700;
    // Sky and noise are zero here, so this paints just the star; the loop below adds a separate
    // sky to each tile.
    FitsImage image = MakeFrame(w, h, 0, 0, 6, {{500, 300, 5e5, 3, 3}});
    std::mt19937 rng(6);
    std::normal_distribution<double> g(0, 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int r = y / 256, c = x / 256;
            auto& p = image.Pixels[static_cast<std::size_t>(y) * w + x];
            // Level and noise depend on the tile: row 2, column 1 has sky 121 and sigma 4. Tiles
            // read in a wrong order or with a wrong stride would therefore not match.
            p += static_cast<float>(100 + 10 * r + c + (1 + r + c) * g(rng));
            if (r == 0 && c == 3) p = std::round(p);  // ties, like integer data
        }
    }
    for (int x = 768; x < w; ++x) {  // one flat tile: its noise is raised to the floor
        for (int y = 512; y < h; ++y) image.Pixels[static_cast<std::size_t>(y) * w + x] = 77;
    }
    // The last column is 232 pixels wide and the last row 188 high, so four columns and three rows
    // are expected.
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    ASSERT_EQ(bg.Rows, 3);
    ASSERT_EQ(bg.Columns, 4);
    ASSERT_EQ(bg.TileSize, 256);

    test::TempDir dir;
    // The pixels go out as raw four-byte floats without a header, so the script has to repeat the
    // frame's height and width in its reshape.
    test::WriteFile(dir / "frame.f32", std::string(reinterpret_cast<const char*>(image.Pixels.data()), image.Pixels.size() * 4));
    test::RunPython(R"(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(700, 1000).astype(np.float64)
med, noise = [], []
for r in range(3):
    for c in range(4):
        t = a[r*256:(r+1)*256, c*256:(c+1)*256]
        m = np.median(t)
        med.append(m); noise.append(1.4826 * np.median(np.abs(t - m)))
noise = np.array(noise, dtype=np.float32).astype(np.float64)
floor = max(1e-6, 0.5 * np.median(noise[noise > 0]))
noise = [max(n, floor) for n in noise]
open(sys.argv[2], 'w').write(' '.join(repr(float(x)) for x in med + noise))
)",
                    {(dir / "frame.f32").string(), (dir / "out.txt").string()});
    std::istringstream in(test::ReadFile(dir / "out.txt"));
    // The script writes the twelve medians first and then the twelve noise values, both in
    // row-major tile order, so the two loops must read in this order.
    for (std::size_t i = 0; i < 12; ++i) {
        double m;
        ASSERT_TRUE(in >> m);
        EXPECT_EQ(bg.Medians[i], static_cast<float>(m)) << "tile " << i;
    }
    for (std::size_t i = 0; i < 12; ++i) {
        double n;
        ASSERT_TRUE(in >> n);
        EXPECT_FLOAT_EQ(bg.Noise[i], static_cast<float>(n)) << "tile " << i;
    }
    EXPECT_EQ(bg.Medians[11], 77.0f);
    // The flat tile's own noise is zero. The other eleven have sigmas from 1 to 5 with median 3,
    // so the floor of half the median is near 1.5.
    EXPECT_GT(bg.Noise[11], 1.0f);
}

TEST(StarDetector, LastTileRowOfA1000PixelFrameCoversRows768To999) {
    // 1000 = 3 * 256 + 232, so the bright band fills exactly the fourth tile row. If the short row
    // were merged with the one above it, the count and the medians below would differ.
    FitsImage image = FlatFrame(300, 1000, 100, {{0, 768, 300, 1000, 500}});
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    ASSERT_EQ(bg.Rows, 4);
    ASSERT_EQ(bg.Columns, 2);
    // Medians are stored row by row with two columns, so index 2 * 2 is the first tile of the
    // third row.
    EXPECT_EQ(bg.Medians[2 * 2], 100.0f);
    EXPECT_EQ(bg.Medians[3 * 2], 500.0f);
    EXPECT_EQ(bg.Medians[3 * 2 + 1], 500.0f);
}

// BITPIX -32 frames carry NaN blanks (a registered frame's border): they are the lowest values
// of their tile, a tile of nothing but NaN has NaN statistics, and no NaN is part of a star.
TEST(StarDetector, NaNBlanksAreNeverStars) {
    const std::vector<SynthStar> truth = {{100, 100, 30000, 2, 2}, {200, 150, 30000, 2, 2}, {300, 60, 30000, 2, 2}};
    auto image = MakeFrame(600, 300, 1000, 10, 7, truth);
    // Found before the blanks go in, so both runs see the same noise and can be compared star by
    // star.
    const auto clean = DetectAsPipeline(image);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 600; ++x) {
            // Column 512 is where the third tile column starts, so those tiles hold nothing but
            // NaN, while the first tile column loses just 10 of its 256 columns.
            if (x < 10 || x >= 512) image.Pixels[static_cast<std::size_t>(y) * 600 + x] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    ASSERT_EQ(bg.Columns, 3);
    for (int r = 0; r < bg.Rows; ++r) {
        for (int c = 0; c < 3; ++c) {
            const float m = bg.Medians[static_cast<std::size_t>(r * 3 + c)], n = bg.Noise[static_cast<std::size_t>(r * 3 + c)];
            if (c == 2) {
                EXPECT_TRUE(std::isnan(m) && std::isnan(n));
            } else {
                // Ten NaN columns counted as lowest values pull the median down by about 0.05
                // sigma, half a unit here, which the tolerance covers.
                EXPECT_NEAR(m, 1000, 2);
                EXPECT_NEAR(n, 10, 1);
            }
        }
    }
    const auto stars = StarDetector::Detect(image, bg, 5, 5000, INFINITY, 5);
    ASSERT_EQ(stars.size(), clean.size());
    // The blanks shift the local background slightly, so the centroids are close but not required
    // to be identical.
    for (std::size_t i = 0; i < stars.size(); ++i) EXPECT_NEAR(stars[i].X, clean[i].X, 0.05);
}

// sep (Source Extractor as a library) as an independent oracle for the sky and the centroids.
TEST(StarDetector, AgreesWithSep) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> pos(20, 580), flux(8000, 60000);
    std::vector<SynthStar> truth;
    while (truth.size() < 30) {
        // The factor 0.8 maps 20..580 to 16..464, which keeps the stars inside the 480 rows.
        const SynthStar s{pos(rng), pos(rng) * 0.8, flux(rng), 1.6, 1.6};
        bool apart = true;
        // Candidates closer than 25 pixels to an accepted star are thrown away, so footprints of
        // sigma 1.6 stars cannot merge and both detectors should see 30 separate objects.
        for (const auto& t : truth) apart = apart && std::hypot(t.X - s.X, t.Y - s.Y) > 25;
        if (apart) truth.push_back(s);
    }
    const auto image = MakeFrame(600, 480, 1500, 15, 9, truth);
    const auto bg = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, bg, 5, 5000, INFINITY, 5);
    ASSERT_EQ(stars.size(), truth.size());

    test::TempDir dir;
    test::WriteFile(dir / "frame.f32", std::string(reinterpret_cast<const char*>(image.Pixels.data()), image.Pixels.size() * 4));
    // Filtering is off and a deblending contrast of 1.0 stops sep from splitting objects, so it
    // works on the plain threshold of 5 times the noise with at least 5 pixels, like the detector.
    test::RunPython(R"(
import sys, numpy as np, sep
a = np.fromfile(sys.argv[1], dtype=np.float32).reshape(480, 600).astype(np.float64)
b = sep.Background(a)
objs = sep.extract(a - b.back(), 5, err=b.globalrms, minarea=5, filter_kernel=None, deblend_cont=1.0)
lines = [repr(b.globalback) + ' ' + repr(b.globalrms)]
lines += ['%r %r' % (float(o['x']), float(o['y'])) for o in objs]
open(sys.argv[2], 'w').write('\n'.join(lines) + '\n')
)",
                    {(dir / "frame.f32").string(), (dir / "out.txt").string()});
    std::istringstream in(test::ReadFile(dir / "out.txt"));
    double back, rms;
    // The first line holds sep's global sky and noise; the lines after it hold one position each.
    ASSERT_TRUE(in >> back >> rms);
    std::vector<double> medians(bg.Medians.begin(), bg.Medians.end()), noise(bg.Noise.begin(), bg.Noise.end());
    EXPECT_NEAR(Stats::Median(medians), back, 0.5);
    EXPECT_NEAR(Stats::Median(noise), rms, 0.05 * rms);
    // Counted because the loop below checks nothing if sep reports no objects; the final
    // comparison catches that as well as missing or extra ones.
    int matched = 0;
    double x, y;
    while (in >> x >> y) {
        const Star* s = Nearest(stars, x, y);
        ASSERT_NE(s, nullptr);
        // Footprints differ a little (sep does not open the mask), so faint stars may shift.
        EXPECT_NEAR(s->X, x, 0.1);
        EXPECT_NEAR(s->Y, y, 0.1);
        ++matched;
    }
    EXPECT_EQ(matched, static_cast<int>(truth.size()));
}

// The detector streams rows through threshold, opening and run labelling; it must give what
// whole-frame masks, the pixel labelling and a full cut-out give, bit for bit.
TEST(StarDetector, StreamingEqualsWholeFramePipeline) {
    std::mt19937 rng(14);
    std::uniform_real_distribution<double> pos(0, 300), flux(500, 40000), sigma(0.8, 3);
    // Even trials use rounded 16-bit data, where pixel values repeat. The last three lower the
    // threshold to 2.5 times the noise, which lets many ragged noise groups through.
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<SynthStar> truth;
        // Positions cover the whole frame with no minimum distance, so stars overlap and are cut
        // by the edges. The last draw from pos serves as an angle in degrees.
        for (int i = 0; i < 40; ++i) truth.push_back({pos(rng), pos(rng) * 0.9, flux(rng), sigma(rng), sigma(rng), pos(rng)});
        const auto image = MakeFrame(300, 270, 1000, 8, 20 + static_cast<unsigned>(trial), truth, trial % 2 == 0);
        const double k = trial < 3 ? 5 : 2.5;
        const auto bg = StarDetector::ComputeTileBackground(image, 64);
        const auto stars = StarDetector::Detect(image, bg, 5, 5000, 1200, k);

        const int w = image.Width, h = image.Height;
        std::vector<std::uint8_t> mask(image.Pixels.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto t = static_cast<std::size_t>(std::min(bg.Rows - 1, y / 64) * bg.Columns + std::min(bg.Columns - 1, x / 64));
                // The threshold is computed in double and must be exceeded. Rounding it to float
                // could flip a pixel close to it, and the exact comparisons below would then fail.
                mask[static_cast<std::size_t>(y * w + x)] = image.Pixels[static_cast<std::size_t>(y * w + x)] > bg.Medians[t] + k * static_cast<double>(bg.Noise[t]);
            }
        }
        Morphology::OpenInPlace(mask, w, h);
        const auto labels = ConnectedComponents::Label(mask, w, h);
        std::size_t next = 0;
        for (const auto& r : labels.Regions) {
            if (r.Area < 5 || r.Area > 5000) continue;
            // The sky is taken from the tile that holds the middle of the bounding box, whose
            // upper bounds are exclusive. A box from 60 to 70 has its middle at 65 and so uses
            // tile 1.
            const double local = bg.Medians[static_cast<std::size_t>(std::min(bg.Rows - 1, (r.MinY + (r.MaxY - r.MinY) / 2) / 64) * bg.Columns +
                                                                      std::min(bg.Columns - 1, (r.MinX + (r.MaxX - r.MinX) / 2) / 64))];
            const int bw = r.MaxX - r.MinX, bh = r.MaxY - r.MinY;
            // Pixels of the box that belong to other groups stay zero and add nothing to flux or
            // moments, while the peak below is taken over the whole box.
            std::vector<double> cut(static_cast<std::size_t>(bw * bh), 0.0);
            double sum = 0, peak = -INFINITY;
            for (int y = r.MinY; y < r.MaxY; ++y) {
                for (int x = r.MinX; x < r.MaxX; ++x) {
                    const auto i = static_cast<std::size_t>(y * w + x);
                    peak = std::max(peak, static_cast<double>(image.Pixels[i]));
                    if (labels.Labels[i] == r.Label) cut[static_cast<std::size_t>((y - r.MinY) * bw + x - r.MinX)] = image.Pixels[i] - local;
                }
            }
            for (double v : cut) sum += v;
            // A group's pixels passed the threshold of their own tile, but the tile of its middle
            // may have a higher sky, so the sum can be zero or negative. Such a group is no star
            // and must not advance next. The negated test also skips NaN.
            if (!(sum > 0)) continue;
            const auto m = Moments::Measure(cut, bw, bh);
            ASSERT_LT(next, stars.size()) << "trial " << trial;
            const Star& s = stars[next++];
            // Moments are measured within the cut-out, so its corner is added to get frame
            // coordinates.
            EXPECT_EQ(s.X, r.MinX + m.X) << "trial " << trial;
            EXPECT_EQ(s.Y, r.MinY + m.Y) << "trial " << trial;
            EXPECT_EQ(s.Flux, sum) << "trial " << trial;
            EXPECT_EQ(s.Major, m.Major) << "trial " << trial;
            EXPECT_EQ(s.Minor, m.Minor) << "trial " << trial;
            EXPECT_EQ(s.Diameter, 2 * std::sqrt(r.Area / std::numbers::pi)) << "trial " << trial;
            EXPECT_EQ(s.LocalBackground, local) << "trial " << trial;
            EXPECT_EQ(s.Saturated, peak > 1200) << "trial " << trial;
        }
        // Catches stars that the detector reports beyond the reference list; the next check makes
        // sure that the trial compared more than a handful.
        EXPECT_EQ(next, stars.size()) << "trial " << trial;
        EXPECT_GT(next, 10u) << "trial " << trial;
    }
}

// A workspace carries nothing from one frame to the next.
TEST(StarDetector, ReusedWorkspaceGivesFreshResults) {
    // The second frame is narrower but taller than the first, so buffers sized for one frame do
    // not fit the other by chance.
    const auto a = MakeFrame(300, 200, 1000, 10, 10, {{50, 50, 30000, 2, 2}, {250, 150, 40000, 2.5, 1.5, 30}});
    const auto b = MakeFrame(90, 600, 300, 5, 11, {{40, 500, 10000, 1.5, 1.5}});
    DetectWorkspace ws;
    auto run = [&](const FitsImage& img) {
        const auto bg = StarDetector::ComputeTileBackground(img, 256, ws);
        return StarDetector::Detect(img, bg, 5, 5000, INFINITY, 5, ws);
    };
    // The declarators run from left to right, so a is processed again after b has used the
    // workspace.
    const auto a1 = run(a), b1 = run(b), a2 = run(a);
    const auto fresh = DetectAsPipeline(b);
    ASSERT_EQ(a1.size(), 2u);
    ASSERT_EQ(a2.size(), 2u);
    ASSERT_EQ(b1.size(), 1u);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(b1[0].X, fresh[0].X);
    EXPECT_EQ(b1[0].Flux, fresh[0].Flux);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a1[i].X, a2[i].X);
        EXPECT_EQ(a1[i].Major, a2[i].Major);
    }
}

// The analysis gathers other sums from each tile during the background pass: every tile is
// visited once, in row-major order, right after its statistics, and the statistics stay the same.
TEST(StarDetector, BackgroundVisitsEveryTileOnce) {
    struct Case { const char* name; int w, h, tile; };
    // The 300 x 201 frame gives 3 x 2 tiles, with a last column 44 wide and a last row 73 high.
    const Case cases[] = {{"whole-tiles", 512, 256, 128}, {"cut-short-edges", 300, 201, 128}, {"one-tile", 90, 60, 256}};
    for (const Case& c : cases) {
        const auto image = MakeFrame(c.w, c.h, 1000, 10, 4, {{40, 40, 20000, 2, 2}});
        DetectWorkspace ws;
        std::vector<std::array<int, 4>> seen;
        const auto visited = StarDetector::ComputeTileBackground(image, c.tile, ws, [&](int x0, int y0, int w, int h) {
            seen.push_back({x0, y0, w, h});
        });
        std::vector<std::array<int, 4>> expected;
        for (int y = 0; y < c.h; y += c.tile)
            for (int x = 0; x < c.w; x += c.tile) expected.push_back({x, y, std::min(c.tile, c.w - x), std::min(c.tile, c.h - y)});
        // One comparison covers the number of visits, their order and the clipped sizes.
        EXPECT_EQ(seen, expected) << c.name;
        const auto plain = StarDetector::ComputeTileBackground(image, c.tile, ws);
        EXPECT_EQ(visited.Medians, plain.Medians) << c.name;
        EXPECT_EQ(visited.Noise, plain.Noise) << c.name;
    }
}

TEST(StarDetector, RejectsMismatchedInput) {
    FitsImage bad;
    bad.Width = 10;
    bad.Height = 10;
    // One pixel short of 10 x 10.
    bad.Pixels.resize(99);
    EXPECT_THROW(StarDetector::ComputeTileBackground(bad, 256), InvalidDataException);
    const auto good = FlatFrame(10, 10, 1, {});
    EXPECT_THROW(StarDetector::ComputeTileBackground(good, 0), InvalidDataException);
    // A tile larger than the frame must give one tile. Rounding up with (10 + tile - 1) / tile
    // would overflow an int at this size.
    const auto oneTile = StarDetector::ComputeTileBackground(good, INT32_MAX);
    EXPECT_EQ(oneTile.Rows, 1);
    EXPECT_EQ(oneTile.Columns, 1);
    EXPECT_TRUE(StarDetector::Detect(good, oneTile, 5, 5000, INFINITY, 5).empty());
    auto bg = StarDetector::ComputeTileBackground(good, 256);
    // Rows and Columns still announce one tile, so the background contradicts itself.
    bg.Medians.clear();
    EXPECT_THROW(StarDetector::Detect(good, bg, 5, 5000, INFINITY, 5), InvalidDataException);
    // Rebuilt, so that in the last check the image is the one wrong input.
    bg = StarDetector::ComputeTileBackground(good, 256);
    EXPECT_THROW(StarDetector::Detect(bad, bg, 5, 5000, INFINITY, 5), InvalidDataException);
}

// ---- Opening, labelling and moments ----

std::vector<std::uint8_t> ParseMask(const std::vector<const char*>& rows) {
    // Rows are appended one after another and must have equal length, because the caller takes the
    // width from the first row. A '#' becomes 1 and other characters 0.
    std::vector<std::uint8_t> m;
    for (const char* r : rows) {
        for (const char* c = r; *c; ++c) m.push_back(*c == '#' ? 1 : 0);
    }
    return m;
}

TEST(Morphology, OpeningRemovesThinPartsAndKeepsBlocks) {
    struct Case { const char* name; std::vector<const char*> in, out; };
    // A pixel survives if it belongs to some fully set 2 x 2 block. In the spur case the upper
    // left block is the one such block, so the pixels to its right and below are cleared.
    const Case cases[] = {
        {"single-pixel", {"....", ".#..", "...."}, {"....", "....", "...."}},
        {"one-pixel-line", {"......", "######", "......"}, {"......", "......", "......"}},
        {"block-survives", {"##..", "##..", "...."}, {"##..", "##..", "...."}},
        {"spur-removed", {"###.", "##..", "#..."}, {"##..", "##..", "...."}},
        {"block-in-corner", {"...", ".##", ".##"}, {"...", ".##", ".##"}},
    };
    for (const auto& c : cases) {
        auto mask = ParseMask(c.in);
        const int w = static_cast<int>(std::string(c.in[0]).size()), h = static_cast<int>(c.in.size());
        Morphology::OpenInPlace(mask, w, h);
        EXPECT_EQ(mask, ParseMask(c.out)) << c.name;
    }
}

// The in-place row-streaming opening equals erosion and dilation over whole masks as defined.
TEST(Morphology, InPlaceEqualsWholeMaskDefinition) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 100; ++trial) {
        // Sizes start at 1, so frames one pixel wide or high occur too; no 2 x 2 block fits there
        // and the mask must come out empty.
        const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h));
        for (auto& m : mask) m = rng() % 3 != 0;
        std::vector<std::uint8_t> eroded(mask.size(), 0), expected(mask.size(), 0);
        auto at = [w](int x, int y) { return static_cast<std::size_t>(y * w + x); };
        // A set pixel in eroded marks the lower right corner of a full 2 x 2 block, so the first
        // row and column cannot hold one.
        for (int y = 1; y < h; ++y) {
            for (int x = 1; x < w; ++x) eroded[at(x, y)] = mask[at(x, y)] && mask[at(x - 1, y)] && mask[at(x, y - 1)] && mask[at(x - 1, y - 1)];
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (!eroded[at(x, y)]) continue;
                // The corner grows back into its block. Eroded pixels have x and y of at least 1,
                // so the indices stay inside the mask.
                expected[at(x, y)] = expected[at(x - 1, y)] = expected[at(x, y - 1)] = expected[at(x - 1, y - 1)] = 1;
            }
        }
        Morphology::OpenInPlace(mask, w, h);
        ASSERT_EQ(mask, expected) << "trial " << trial;
    }
}

TEST(ConnectedComponents, UShapeJoinsIntoOneRegion) {
    const auto mask = ParseMask({"#.#..#", "#.#...", "###..#", "......", ".##..."});
    const auto l = ConnectedComponents::Label(mask, 6, 5);
    using R = ConnectedComponents::Region;
    // A region lists label, MinX, MinY, MaxX, MaxY and area, with exclusive upper bounds. The U
    // spans 0..3 both ways and has 2 + 2 + 3 = 7 pixels.
    const std::vector<R> expected = {{1, 0, 0, 3, 3, 7}, {2, 5, 0, 6, 1, 1}, {3, 5, 2, 6, 3, 1}, {4, 1, 4, 3, 5, 2}};
    EXPECT_EQ(l.Regions, expected);
    EXPECT_EQ(l.Labels[2], 1);  // the right arm got label 2 first and was joined
    // Final labels have no gaps: this pixel was the third to start a group and takes the number
    // freed by the join.
    EXPECT_EQ(l.Labels[5], 2);
}

// Labelling by runs (what the detector uses) equals the pixel-by-pixel labelling.
TEST(ConnectedComponents, RunLabellingEqualsPixelLabelling) {
    std::mt19937 rng(13);
    RunLabeller runs;
    for (int trial = 0; trial < 200; ++trial) {
        const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(w * h));
        // Between one half and four fifths of the pixels are set, which gives many branching
        // groups whose parts meet late.
        const unsigned density = 2 + rng() % 4;
        for (auto& m : mask) m = rng() % density != 0;
        const auto l = ConnectedComponents::Label(mask, w, h);
        // The labeller is reused across trials, so Reset must come first. Rows are then added from
        // top to bottom, and Finish comes before regions and labels are read.
        runs.Reset();
        for (int y = 0; y < h; ++y) runs.AddRow(mask.data() + static_cast<std::size_t>(y * w), w, y);
        runs.Finish();
        ASSERT_EQ(runs.Regions(), l.Regions) << "trial " << trial;
        for (const auto& run : runs.Runs()) {
            for (int x = run.X0; x < run.X1; ++x) ASSERT_EQ(l.Labels[static_cast<std::size_t>(run.Y * w + x)], run.Label);
        }
        // RunOrder holds run indices grouped by region, and RunStart tells where each group
        // begins, with one extra entry as the end of the last. Region r owns the places from
        // start[r] up to but not including start[r + 1].
        const auto& order = runs.RunOrder();
        const auto& start = runs.RunStart();
        for (std::size_t r = 0; r < l.Regions.size(); ++r) {
            for (auto i = start[r]; i < start[r + 1]; ++i) {
                ASSERT_EQ(runs.Runs()[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])].Label, static_cast<int>(r) + 1);
                // Within a region the indices ascend, so a walk through it meets the runs in the
                // order they are stored.
                if (i > start[r]) {
                    ASSERT_LT(order[static_cast<std::size_t>(i - 1)], order[static_cast<std::size_t>(i)]);
                }
            }
        }
    }
}

TEST(Moments, SmallCutOuts) {
    struct Case { const char* name; std::vector<double> v; int w, h; double x, y, major, minor; };
    // The row 1 2 1 has a spread of just 0.71 and is reported as 1, and an axis without width as
    // 0.1. Weights that cancel have no centroid, so the centre w / 2, h / 2 and unit axes are
    // expected. The diagonal has variances and covariance of 2, hence eigenvalues 4 and 0 and a
    // major axis of 2.
    const Case cases[] = {
        {"row-of-three", {1, 2, 1}, 3, 1, 1, 0, 1, 0.1},
        {"wide-row", {1, 0, 0, 0, 1}, 5, 1, 2, 0, 2, 0.1},
        {"column", {1, 0, 0, 0, 0, 0, 0, 0, 1}, 1, 9, 0, 4, 4, 0.1},
        {"zero-sum", {1, -1, 0, 0}, 2, 2, 1, 1, 1, 1},
        {"square-corners", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 5, 5, 2, 2, std::sqrt(4.0), 0.1},
    };
    for (const auto& c : cases) {
        const auto m = Moments::Measure(c.v, c.w, c.h);
        EXPECT_DOUBLE_EQ(m.X, c.x) << c.name;
        EXPECT_DOUBLE_EQ(m.Y, c.y) << c.name;
        EXPECT_NEAR(m.Major, c.major, 1e-12) << c.name;
        EXPECT_NEAR(m.Minor, c.minor, 1e-12) << c.name;
    }
}

}  // namespace
}  // namespace qm
