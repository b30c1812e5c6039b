#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/AnalysisWorkspace.h"
#include "engine/FrameResult.h"
#include "engine/Halo.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

FitsImage Flat(int width, int height, float value) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * height, value);
    return image;
}

void AddBlob(FitsImage& image, double row, double column, double peak, double sigma) {
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const double r2 = (x - column) * (x - column) + (y - row) * (y - row);
            if (r2 < 100 * sigma * sigma)
                image.Pixels[static_cast<std::size_t>(y) * image.Width + x] +=
                    static_cast<float>(peak * std::exp(-r2 / (2 * sigma * sigma)));
        }
}

// Three bright Moffat stars, with and without a wide scattered-light halo. numpy's medians of the
// full annuli (the rings are fixed in arc-seconds: 2"/px puts them at 27.5-45.5 and 68.5-137 px)
// are the oracle for the ratio.
TEST(Halo, SpreadGrowsWithAWideHaloAndMatchesNumpy) {
    test::TempDir dir;
    const std::string code = R"(
import sys, numpy as np
n, sky, noise, scale = 1024, 1000.0, 10.0, 2.0
rng = np.random.default_rng(11)
yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
centres = [(200.0, 200.0), (200.0, 800.0), (760.0, 500.0)]
beta, alpha = 2.5, 3.54
def frame(halo):
    img = sky + rng.normal(0, noise, (n, n))
    for cy, cx in centres:
        r2 = (xx - cx) ** 2 + (yy - cy) ** 2
        img += 5e8 * (beta - 1) / (np.pi * alpha ** 2) * (1 + r2 / alpha ** 2) ** -beta
        if halo:
            img += 150.0 * np.exp(-r2 / (2 * 90.0 ** 2))
    return img.astype('<f4')
def ratio(img):
    p = 1 / scale
    r1, r2, r3, r4 = 55 * p, 91 * p, 137 * p, 274 * p
    out = []
    for cy, cx in centres:
        d2 = (xx - cx) ** 2 + (yy - cy) ** 2
        inner = np.median(img[(d2 >= r1 * r1) & (d2 <= r2 * r2)]) - sky
        outer = np.median(img[(d2 >= r3 * r3) & (d2 <= r4 * r4)]) - sky
        out.append(outer / inner)
    return np.median(out)
for name, halo in (('clear', False), ('halo', True)):
    img = frame(halo)
    img.tofile(sys.argv[1] + '/' + name + '.raw')
    print(name, repr(ratio(img.astype(np.float64))))
)";
    const auto py = test::RunPython(code, {dir.Path().string()});
    double clearExpected = NAN, haloExpected = NAN;
    char name[16];
    double value;
    for (const char* p = py.Output.c_str(); std::sscanf(p, "%15s %lf", name, &value) == 2;) {
        (std::strcmp(name, "clear") == 0 ? clearExpected : haloExpected) = value;
        p = std::strchr(p, '\n');
        if (!p) break;
        ++p;
    }
    ASSERT_FALSE(std::isnan(clearExpected) || std::isnan(haloExpected)) << py.Output;

    auto load = [&](const char* file) {
        FitsImage image = Flat(1024, 1024, 0);
        const std::string bytes = test::ReadFile(dir / file);
        EXPECT_EQ(bytes.size(), image.Pixels.size() * sizeof(float));
        std::memcpy(image.Pixels.data(), bytes.data(), std::min(bytes.size(), image.Pixels.size() * sizeof(float)));
        return image;
    };
    AnalysisWorkspace work;
    const auto clear = Halo::Spread(load("clear.raw"), 2.0, 1000, 10, work);
    const auto haloed = Halo::Spread(load("halo.raw"), 2.0, 1000, 10, work);
    ASSERT_TRUE(clear && haloed);
    EXPECT_NEAR(*clear, clearExpected, 0.01);
    EXPECT_NEAR(*haloed, haloExpected, 0.05 * haloExpected + 0.01);
    EXPECT_LT(*clear, 0.05);
    EXPECT_GT(*haloed, 4 * *clear + 0.1);
    EXPECT_EQ(*haloed, std::round(*haloed * 1000) / 1000);  // 3 decimals

    const auto centres = Halo::BrightestStars(load("clear.raw"), 1000, 10, 274, work);
    ASSERT_EQ(centres.size(), 3u);
}

TEST(Halo, SpreadIsNoneWhenItCannotBeMeasured) {
    FitsImage big = Flat(1024, 1024, 100);
    AddBlob(big, 500, 500, 1e6, 3);
    struct Case { const char* name; const FitsImage* image; std::optional<double> scale; double noise; };
    FitsImage small = Flat(602, 700, 100);
    AddBlob(small, 300, 300, 1e6, 3);
    const Case cases[] = {
        {"zero-noise", &big, 2.0, 0},
        {"nan-noise", &big, 2.0, NAN},
        {"coarse-scale-rings-below-12px", &big, 25.0, 1},   // r4 = 10.96
        {"default-scale-needs-603px", &small, std::nullopt, 1},  // r4 = 301.1
        {"zero-scale-is-default", &small, 0.0, 1},
    };
    for (const Case& c : cases) EXPECT_FALSE(Halo::Spread(*c.image, c.scale, 100, c.noise).has_value()) << c.name;
    // No block above sky + 200 noise: no centre.
    EXPECT_FALSE(Halo::Spread(Flat(1024, 1024, 100), 2.0, 100, 1).has_value());
    // A bright star whose inner ring stays below 5 noise units is skipped.
    EXPECT_FALSE(Halo::Spread(big, 2.0, 100, 1).has_value());
}

TEST(Halo, BrightestStarsChoosesSeparatedCentresBrightestFirst) {
    FitsImage image = Flat(512, 512, 0);
    AddBlob(image, 64, 64, 5000, 2);      // faint
    AddBlob(image, 255.5, 300, 9000, 4);  // straddles two block rows: one centre
    AddBlob(image, 400, 100, 7000, 2);
    AddBlob(image, 420, 130, 8000, 2);   // within the separation of the last one: dropped, not counted
    AddBlob(image, 100, 450, 6000, 2);
    AnalysisWorkspace work;
    const auto centres = Halo::BrightestStars(image, 0, 1, 50, work);
    ASSERT_EQ(centres.size(), 3u);
    EXPECT_NEAR(centres[0].Row, 255.5, 0.01);
    EXPECT_NEAR(centres[0].Column, 300, 0.01);
    EXPECT_NEAR(centres[1].Row, 420, 0.01);
    EXPECT_NEAR(centres[1].Column, 130, 0.01);
    EXPECT_NEAR(centres[2].Row, 100, 0.01);  // the 6000 star; the 7000 one lies too close to the 8000 one
    // A high threshold leaves only the brightest block's star.
    EXPECT_EQ(Halo::BrightestStars(image, 0, 4, 50, work).size(), 1u);
}

TEST(Halo, CentroidAndRingMedian) {
    FitsImage image = Flat(200, 100, 5);
    AddBlob(image, 40, 60.5, 1000, 1.5);
    const Halo::Point c = Halo::Centroid(image, 44, 52);
    EXPECT_NEAR(c.Row, 40, 1e-9);
    EXPECT_NEAR(c.Column, 60.5, 1e-9);
    // A NaN in the window: no pixel reaches 90 % of the peak, the point comes back.
    image.Pixels[40 * 200 + 70] = NAN;
    const Halo::Point back = Halo::Centroid(image, 44, 52);
    EXPECT_EQ(back.Row, 44);
    EXPECT_EQ(back.Column, 52);

    FitsImage ramp = Flat(101, 101, 0);
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x) ramp.Pixels[static_cast<std::size_t>(y) * 101 + x] = float(x);
    std::vector<double> scratch;
    // Symmetric ring around column 50 of a ramp in x: median 50.
    EXPECT_DOUBLE_EQ(Halo::RingMedian(ramp, 50, 50, 10, 20, scratch), 50);
    // At the corner three quarters of the ring lie outside.
    EXPECT_TRUE(std::isnan(Halo::RingMedian(ramp, 0, 0, 10, 20, scratch)));
    // On an edge about half lies inside: still measured when at least half.
    EXPECT_FALSE(std::isnan(Halo::RingMedian(ramp, 50, 100, 10, 20, scratch)));
    EXPECT_TRUE(std::isnan(Halo::RingMedian(ramp, 50, 130, 10, 20, scratch)));
}

// The analysis fills the block means tile by tile during its background pass: whatever the tiling
// and its order, they must equal the means of one pass over the frame, and the spread from them the
// spread the halo measures on its own.
TEST(Halo, BlockMeansTileByTileEqualOnePass) {
    FitsImage image = Flat(1000, 733, 0);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(100, 7.3f);  // fractions: single-precision sums depend on order
    for (float& v : image.Pixels) v = noise(rng);
    AddBlob(image, 300, 400, 3e4, 2);
    AddBlob(image, 310, 420, 500, 60);
    std::vector<double> whole(Halo::BlockCount(image));
    ASSERT_EQ(whole.size(), 45u * 62u);  // the last 13 rows and 8 columns belong to no block
    Halo::AddBlockMeans(image, 0, 0, image.Width, image.Height, whole);
    for (int tile : {16, 48, 256, 1024}) {
        std::vector<double> tiled(Halo::BlockCount(image), -1);
        std::vector<std::pair<int, int>> corners;
        for (int y = 0; y < image.Height; y += tile)
            for (int x = 0; x < image.Width; x += tile) corners.push_back({x, y});
        std::reverse(corners.begin(), corners.end());
        for (auto [x, y] : corners)
            Halo::AddBlockMeans(image, x, y, std::min(tile, image.Width - x), std::min(tile, image.Height - y), tiled);
        EXPECT_EQ(std::memcmp(tiled.data(), whole.data(), whole.size() * sizeof(double)), 0) << "tiles of " << tile;
    }
    AnalysisWorkspace work;
    const auto own = Halo::Spread(image, 2.0, 100, 1, work);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(Halo::Spread(image, 2.0, 100, 1, &whole, work), own);
    // Means of another frame's size are not taken for this one's.
    std::vector<double> wrong(10, 1e9);
    EXPECT_EQ(Halo::Spread(image, 2.0, 100, 1, &wrong, work), own);
}

}  // namespace
}  // namespace qm
