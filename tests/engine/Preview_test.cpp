/*
 * Checks how a float frame becomes a picture: levels are built from sparse samples, pixel bins are
 * averaged, each mean is mapped to a grey byte, and star marks are drawn on top. Expected values
 * come from hand-worked small frames and from a numpy program that repeats the rendering on the
 * same raw pixels. The later tests stack cut-outs of synthetic round stars into one profile
 * picture and check its size, symmetry and orientation. File rows run upwards and picture rows
 * downwards, so many expected positions are flipped. The tests share only constants and small
 * builders, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/EngineError.h"
#include "engine/Preview.h"
#include "engine/StarProfile.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

using test::RunPython;
using test::TempDir;

// The numpy program below has 0.1 and 2.8 written into it, so a change here must be made there
// too.
constexpr double kTarget = 0.1, kClip = -2.8;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

FitsImage MakeImage(std::int32_t width, std::int32_t height, std::vector<float> pixels) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels = std::move(pixels);
    return image;
}

// A NaN ellipticity and angle stand for a star without a measured shape. Flux matters only where a
// star field is drawn or stars are ranked by brightness.
Star MarkedStar(double x, double y, double ellipticity, double angle, double flux = 1) {
    Star s;
    s.X = x;
    s.Y = y;
    s.Flux = flux;
    s.Ellipticity = ellipticity;
    s.Angle = angle;
    return s;
}

// The channels are ints in the byte order of the picture, so a braced colour reads blue, green,
// red, alpha.
struct Bgra { int b, g, r, a; bool operator==(const Bgra&) const = default; };

Bgra PixelAt(const PreviewImage& p, int x, int y) {
    // Four bytes per pixel, rows from the top. There is no bounds check, so callers must know the
    // picture's size first.
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.Width) + static_cast<std::size_t>(x)) * 4;
    return {p.Pixels[at], p.Pixels[at + 1], p.Pixels[at + 2], p.Pixels[at + 3]};
}

// Looks at each fourth byte, the alpha. An empty picture passes too, so sizes need a check of
// their own.
bool AllOpaque(const PreviewImage& p) {
    for (std::size_t i = 3; i < p.Pixels.size(); i += 4)
        if (p.Pixels[i] != 255) return false;
    return true;
}

TEST(Stretch, TransferFunctionAndPercentile) {
    // With a midtone of 0.5 the curve (m - 1)x / ((2m - 1)x - m) becomes -0.5x / -0.5, which is x
    // itself.
    for (double x : {0.01, 0.2, 0.5, 0.93}) EXPECT_NEAR(Stretch::Mtf(0.5, x), x, 1e-15) << x;
    for (double m : {0.01, 0.25, 0.8}) EXPECT_EQ(Stretch::Mtf(m, m), 0.5) << m;
    // Input at or below 0, and NaN, must give 0 and not a negative or undefined level; input of 1
    // gives 1.
    EXPECT_EQ(Stretch::Mtf(0.3, 0), 0);
    EXPECT_EQ(Stretch::Mtf(0.3, -1), 0);
    EXPECT_EQ(Stretch::Mtf(0.3, 1), 1);
    EXPECT_EQ(Stretch::Mtf(0.3, std::nan("")), 0);
    // The midtone found for a background maps that background to the target.
    EXPECT_NEAR(Stretch::Mtf(Stretch::Mtf(kTarget, 0.03), 0.03), kTarget, 1e-12);

    // The lists are already sorted. The fraction picks index p * (n - 1), rounded: 0.5 * 4 = 2
    // gives the third of five values.
    const std::vector<double> four = {1, 2, 3, 4}, five = {1, 2, 3, 4, 5};
    EXPECT_EQ(Stretch::Percentile({}, 0.5), 0);
    EXPECT_EQ(Stretch::Percentile(four, 0.5), 3);  // index 1.5 rounds away from zero
    EXPECT_EQ(Stretch::Percentile(five, 0.5), 3);
    EXPECT_EQ(Stretch::Percentile(five, 0), 1);
    EXPECT_EQ(Stretch::Percentile(five, 1), 5);
    EXPECT_EQ(Stretch::Percentile(five, 2), 5);  // kept in range
}

// Without a positive sample there is no peak to divide by. Peak 1, shadow 0 and midtone 0.5 avoid
// a division by zero and leave values unstretched.
TEST(Stretch, FramesWithoutPositiveValuesGiveNeutralLevels) {
    struct Case { const char* name; std::vector<float> pixels; };
    const Case cases[] = {
        {"zeros", std::vector<float>(64, 0.0f)},
        {"negative", std::vector<float>(64, -5.0f)},
        {"blank", std::vector<float>(64, kNaN)},
    };
    for (const auto& c : cases) {
        const auto levels = Stretch::Build(c.pixels, 8, 8, 1, kTarget, kClip);
        EXPECT_EQ(levels.Peak, 1) << c.name;
        EXPECT_EQ(levels.Shadow, 0) << c.name;
        EXPECT_EQ(levels.Midtone, 0.5) << c.name;
        // The marks are switched on, but the star list is empty, so nothing may be drawn over the
        // black.
        const auto preview = Preview::Render(MakeImage(8, 8, c.pixels), {}, 2400, true, true, 0.15, kTarget, kClip);
        // The offset i counts bytes: i / 4 % 8 is the column, and i / 32 the row, as 8 pixels of 4
        // bytes fill a row.
        for (std::size_t i = 0; i < preview.Pixels.size(); i += 4) ASSERT_EQ(PixelAt(preview, int(i / 4 % 8), int(i / 32)), (Bgra{0, 0, 0, 255})) << c.name;
    }
}

TEST(Stretch, PlateauMapsTheMedianToBlack) {
    // Most samples equal: no spread, so the black point sits on the median itself.
    std::vector<float> pixels(100, 400.0f);
    // The raised pixels run from 420 to 1000, leaving 70 of 100 at 400. More than half the
    // deviations from the median are then 0, and so is the median deviation.
    for (int i = 0; i < 30; ++i) pixels[static_cast<std::size_t>(i)] = 400.0f + 20.0f * static_cast<float>(i + 1);
    const auto levels = Stretch::Build(pixels, 10, 10, 1, kTarget, kClip);
    EXPECT_EQ(levels.Peak, 1000);
    // The median 400 divided by the peak 1000, with no spread to subtract.
    EXPECT_DOUBLE_EQ(levels.Shadow, 0.4);
    // A value on the black point is black, and the curve is very steep just above it: by the numpy
    // formulas 401 already maps to about 254.
    EXPECT_EQ(Stretch::Map(levels, 400), 0);
    EXPECT_GT(Stretch::Map(levels, 401), 0);
    EXPECT_EQ(Stretch::Map(levels, 1000), 255);
    EXPECT_EQ(Stretch::Map(levels, kNaN), 0);
}

// numpy's rendering of the same frame, grey bytes top row first.
constexpr const char* kRenderOracle = R"PY(
import sys, numpy as np
w, h, most = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
px = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(h, w)
def mtf(m, x):
    x = np.asarray(x, dtype=np.float64)
    with np.errstate(divide='ignore', invalid='ignore'):
        y = (m - 1) * x / ((2 * m - 1) * x - m)
    y = np.where(np.abs(x - m) < 1e-12, 0.5, y)
    return np.where(x <= 0, 0.0, np.where(x >= 1, 1.0, y))
b = max(1, -(-w // most))
step = max(1, 3 * b)
s = px[0::step, 0::step].ravel()
s = s[np.isfinite(s)]
peak = max(0.0, s.max()) if s.size else 0.0
if peak <= 0:
    peak, shadow, mid = 1.0, 0.0, 0.5
else:
    s = np.sort(s / peak)
    k = int(min(max(np.floor(0.5 * (s.size - 1) + 0.5), 0), s.size - 1))
    med = s[k]
    mad = np.sort(np.abs(s - med))[k]
    shadow = min(max(med - 2.8 * 1.4826 * mad, 0), 0.99)
    mid = float(mtf(0.1, min(max(med - shadow, 1e-6), 0.999999)))
ow, oh = w // b, h // b
blocks = px[h - oh * b:, :ow * b].reshape(oh, b, ow, b).mean(axis=(1, 3))[::-1]
u = blocks / peak
with np.errstate(invalid='ignore'):
    g = np.clip(np.rint(mtf(mid, (u - shadow) / (1 - shadow)) * 255), 0, 255)
    g = np.where(u > shadow, g, 0)
g.astype(np.uint8).tofile(sys.argv[5])
)PY";

// Both sides get the same pixels, but the numpy side works out its own levels, bins and flip, so
// an error in any of these steps shows as differing bytes.
TEST(Preview, RenderMatchesNumpy) {
    // The seed is fixed, but the noise runs on from case to case: a case added in the middle
    // changes the pixels of those after it.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0, 15);
    struct Case { const char* name; std::int32_t w, h, most; int kind; };
    // The bin is the width divided by `most`, rounded up: 97 / 40 gives 3 and a 32 x 20 picture,
    // with one column and one row left over; 230 / 220 gives 2.
    const Case cases[] = {
        {"binned-by-3-with-remainders", 97, 61, 40, 0},
        {"full-resolution", 53, 37, 2147483647, 0},
        {"plateau", 64, 48, 32, 1},
        {"thumbnail-bin", 230, 23, 220, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::vector<float> pixels(static_cast<std::size_t>(c.w * c.h));
        for (std::int32_t y = 0; y < c.h; ++y)
            for (std::int32_t x = 0; x < c.w; ++x) {
                // Along a row, 7x takes each last digit once in ten columns, so seven of ten
                // pixels sit at exactly 500. This drives the zero-spread path through a whole
                // rendering.
                float v = c.kind == 1 ? ((x * 7 + y * 3) % 10 < 7 ? 500.0f : 500.0f + static_cast<float>((x * y) % 300))
                                      : 800.0f + noise(rng) + 2.0f * static_cast<float>(y);
                // The pixel at (0, 0) meets this condition and is sampled at every step size. The
                // peak is therefore near 20800, and the sky lies at only about 0.04 of it.
                if (c.kind == 0 && (x * 31 + y * 17) % 211 == 0) v += 20000;  // a few bright specks
                pixels[static_cast<std::size_t>(y * c.w + x)] = v;
            }
        // This is column 3 of row 1. Row 0 would not do: with 61 or 23 rows one is left over, and
        // the flip makes it the file's first row that is cut off.
        pixels[static_cast<std::size_t>(c.w + 3)] = kNaN;  // a blank pixel blackens its bin
        // The floats are written in the host's byte order while numpy reads them as little-endian,
        // so the two agree only on a little-endian machine.
        test::WriteFile(dir / "frame.raw", std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4));
        RunPython(kRenderOracle, {(dir / "frame.raw").string(), std::to_string(c.w), std::to_string(c.h),
                                  std::to_string(c.most), (dir / "expected.raw").string()});
        const std::string expected = test::ReadFile(dir / "expected.raw");

        // Marks are off because the numpy side draws none.
        const auto preview = Preview::Render(MakeImage(c.w, c.h, pixels), {}, c.most, false, false, 0.15, kTarget, kClip);
        // The expected file holds one byte per pixel. This must stop the test on a mismatch, since
        // the loop below indexes the preview by the expected size.
        ASSERT_EQ(static_cast<std::size_t>(preview.Width) * static_cast<std::size_t>(preview.Height), expected.size()) << c.name;
        EXPECT_TRUE(AllOpaque(preview)) << c.name;
        int worst = 0, unequal = 0, lit = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Bgra px = PixelAt(preview, static_cast<int>(i % static_cast<std::size_t>(preview.Width)),
                                    static_cast<int>(i / static_cast<std::size_t>(preview.Width)));
            ASSERT_TRUE(px.b == px.g && px.g == px.r) << c.name;
            // Plain char may be signed, in which case a grey of 200 would read as -56 without the
            // cast.
            const int d = std::abs(px.g - static_cast<unsigned char>(expected[i]));
            worst = std::max(worst, d);
            unequal += d != 0;
            lit += px.g > 0;
        }
        // Summation order may move a value across a rounding edge, nothing more.
        EXPECT_LE(worst, 1) << c.name;
        // At most one pixel in a hundred may differ: 6 of the 640 in the first case.
        EXPECT_LE(unequal, static_cast<int>(expected.size() / 100)) << c.name;
        EXPECT_GT(lit, static_cast<int>(expected.size() / 4)) << c.name;  // the comparison is not of two black pictures
    }
}

TEST(Preview, RenderSizes) {
    struct Case { const char* name; std::int32_t w, h, most, outW, outH; };
    // Only the width is held to `most`; the height follows with the same bin. 6000 / 220 rounds up
    // to 28, giving 6000 / 28 = 214 by 4000 / 28 = 142, both rounded down. A `most` of 0 acts like
    // 1, so 10 pixels go into one bin.
    const Case cases[] = {
        {"6000-wide-at-2400", 6000, 4000, 2400, 2000, 1333},
        {"6000-wide-thumbnail", 6000, 4000, 220, 214, 142},
        {"6000-wide-full", 6000, 4000, 2147483647, 6000, 4000},
        {"exactly-most", 2400, 10, 2400, 2400, 10},
        {"one-over-most", 2401, 10, 2400, 1200, 5},
        {"narrower-than-most", 100, 80, 220, 100, 80},
        {"zero-most-width", 10, 10, 0, 1, 1},
        {"empty", 0, 0, 220, 0, 0},
    };
    for (const auto& c : cases) {
        const auto image = MakeImage(c.w, c.h, std::vector<float>(static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h), 1.0f));
        const auto preview = Preview::Render(image, {}, c.most, true, true, 0.15, kTarget, kClip);
        EXPECT_EQ(preview.Width, c.outW) << c.name;
        EXPECT_EQ(preview.Height, c.outH) << c.name;
        EXPECT_EQ(preview.Pixels.size(), static_cast<std::size_t>(c.outW) * static_cast<std::size_t>(c.outH) * 4) << c.name;
    }
    // One sample fewer than 10 x 10 must be refused, as rendering would otherwise read past the
    // end of the pixels.
    EXPECT_THROW(Preview::Render(MakeImage(10, 10, std::vector<float>(99)), {}, 220, false, false, 0.15, kTarget, kClip),
                 InvalidDataException);
}

TEST(Preview, BinsAreMeansOfFlippedRows) {
    // 4 x 4 frame, bin 2: the top-left output pixel is the mean of the file's last two rows, first two columns.
    const std::vector<float> pixels = {
        0, 0, 0, 0,
        0, 0, 0, 0,
        0.1f, 0.3f, 0, 0,
        0.2f, 0.4f, 0, 0,
    };
    const auto preview = Preview::Render(MakeImage(4, 4, pixels), {}, 2, false, false, 0.15, kTarget, kClip);
    ASSERT_EQ(preview.Width, 2);
    // Samples every 6th pixel see only the zero at (0, 0): neutral levels, so the mean 0.25 maps to 0.25 * 255.
    EXPECT_EQ(PixelAt(preview, 0, 0).g, 64);
    // These two bins hold only zeros. A picture left unflipped would light (0, 1), and one
    // mirrored sideways would light (1, 0).
    EXPECT_EQ(PixelAt(preview, 0, 1).g, 0);
    EXPECT_EQ(PixelAt(preview, 1, 0).g, 0);
}

TEST(Preview, MarksAtStarPositions) {
    // 300 x 150 black frame, bin 2: a 150 x 75 preview, whisker scale 10, ring radius 3.
    const auto image = MakeImage(300, 150, std::vector<float>(300 * 150, 0.0f));
    // File row 89 of 150 becomes (149 - 89) / 2 = 30 in the preview. The whisker's half length is
    // the ellipticity times 10, so 0.12 gives 1.2, which at 45 degrees reaches one pixel each way.
    const std::vector<Star> stars = {
        MarkedStar(60, 89, 0.2, 0),     // preview (30, 30): red horizontal whisker of half length 2
        MarkedStar(160, 89, 0.6, 90),   // preview (80, 30): red vertical whisker, half length capped at 5
        MarkedStar(240, 89, 0.12, 45),  // preview (120, 30): green whisker rising to the right
        MarkedStar(200, 29, std::nan(""), std::nan("")),  // preview (100, 60): no mark at all
    };
    // Red is {60, 60, 255} because blue comes first. Ellipticity 0.12 lies below the 0.15 limit
    // passed to Render and is drawn green; 0.2 and 0.6 lie above it.
    const Bgra ring{210, 170, 90, 255}, red{60, 60, 255, 255}, green{60, 230, 60, 255}, black{0, 0, 0, 255};
    struct Probe { int x, y; Bgra both, ringsOnly, whiskersOnly; };
    // Points at distance 3 test the ring, nearer or farther ones the whisker. Black points beside
    // a whisker catch a wrong direction: (121, 31) would light if the 45 degree one fell to the
    // right. The last three show that a star without a shape gets no ring either.
    const Probe probes[] = {
        {33, 30, ring, ring, black}, {30, 33, ring, ring, black}, {27, 30, ring, ring, black}, {30, 27, ring, ring, black},
        {28, 30, red, black, red}, {32, 30, red, black, red}, {30, 30, red, black, red}, {29, 31, black, black, black},
        {80, 34, red, black, red}, {80, 26, red, black, red}, {83, 30, ring, ring, black}, {81, 34, black, black, black},
        {121, 29, green, black, green}, {119, 31, green, black, green}, {121, 31, black, black, black}, {123, 30, ring, ring, black},
        {103, 60, black, black, black}, {100, 60, black, black, black}, {100, 63, black, black, black},
    };
    // Three renderings differ only in the two mark switches, so each probe shows which mark
    // coloured it.
    const auto both = Preview::Render(image, stars, 150, true, true, 0.15, kTarget, kClip);
    const auto rings = Preview::Render(image, stars, 150, true, false, 0.15, kTarget, kClip);
    const auto whiskers = Preview::Render(image, stars, 150, false, true, 0.15, kTarget, kClip);
    ASSERT_EQ(both.Width, 150);
    for (const auto& p : probes) {
        EXPECT_EQ(PixelAt(both, p.x, p.y), p.both) << p.x << "," << p.y;
        EXPECT_EQ(PixelAt(rings, p.x, p.y), p.ringsOnly) << p.x << "," << p.y;
        EXPECT_EQ(PixelAt(whiskers, p.x, p.y), p.whiskersOnly) << p.x << "," << p.y;
    }
    EXPECT_TRUE(AllOpaque(both));
}

TEST(Preview, DrawingClipsToThePicture) {
    // The buffer starts all zero, alpha included, so an alpha of 255 later marks exactly the
    // pixels that were drawn.
    std::vector<std::uint8_t> pixels(10 * 10 * 4, 0);
    Preview::DrawCircle(pixels, 10, 10, 1, 2, 3, 0, 0, 4);  // three quarters outside
    // Both ends lie outside, yet the part that crosses the picture must still be drawn, columns 0
    // to 9 of row 5.
    Preview::DrawLine(pixels, 10, 10, 1, 2, 3, -50, 5, 50, 5);
    Preview::DrawLine(pixels, 10, 10, 1, 2, 3, 0, 0, 1e300, 1e300);  // absurd ends are refused, not looped over
    // Converting NaN to an integer is undefined in C++, so such ends must be turned away before
    // any pixel position is computed.
    Preview::DrawLine(pixels, 10, 10, 1, 2, 3, std::nan(""), 0, 5, 5);
    Preview::DrawCircle(pixels, 10, 10, 1, 2, 3, std::nan(""), 5, 2);
    int set = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) set += pixels[static_cast<std::size_t>(y * 10 + x) * 4 + 3] == 255;
    // Row 5 whole (10), plus the 9 points of the quarter circle inside (none of them on row 5).
    EXPECT_EQ(pixels[(5 * 10 + 0) * 4 + 2], 3);
    EXPECT_EQ(pixels[(5 * 10 + 9) * 4 + 2], 3);
    EXPECT_EQ(pixels[(0 * 10 + 4) * 4 + 2], 3);  // circle at angle 0
    EXPECT_EQ(pixels[(4 * 10 + 0) * 4 + 2], 3);  // circle at angle 90
    // The refused shapes are checked here too: had the line to 1e300 been drawn, its diagonal
    // would have added pixels to the 19.
    EXPECT_EQ(set, 19);
}

// Round stars of sigma 1.8 on a flat sky.
std::vector<float> StarField(std::int32_t w, std::int32_t h, const std::vector<Star>& stars) {
    std::vector<float> pixels(static_cast<std::size_t>(w * h));
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            double v = 300;
            // Flux serves as the peak height here, not as the summed light. Ellipticity is
            // ignored, so the stars come out round whatever shape they are marked with.
            for (const auto& s : stars)
                v += s.Flux * std::exp(-((x - s.X) * (x - s.X) + (y - s.Y) * (y - s.Y)) / (2 * 1.8 * 1.8));
            pixels[static_cast<std::size_t>(y * w + x)] = static_cast<float>(v);
        }
    return pixels;
}

TEST(StarProfile, StacksSymmetricCentredStars) {
    // The centres lie on whole pixels, which the exact mirror symmetry below depends on. With
    // radius 12, the star at x = 3 would need columns from -9.
    const std::vector<Star> stars = {
        MarkedStar(20, 20, 0.05, 10, 1000), MarkedStar(60, 25, 0.05, 10, 3000), MarkedStar(40, 50, 0.05, 10, 2000),
        MarkedStar(3, 40, 0.05, 10, 5000),                  // too near the edge
        MarkedStar(70, 55, std::nan(""), std::nan(""), 9000),  // no weighted shape
    };
    const auto image = MakeImage(80, 64, StarField(80, 64, stars));
    // Arguments are the cut-out radius, the cell size in pixels and the most stars to take. The
    // side is (2 * 12 + 1) * 14 = 350. With a limit of 2 below, the shapeless 9000 star must be
    // left out before the choice: 5000 and 3000 are taken, and 5000 drops at the edge.
    const auto profile = StarProfile::Stack(image, stars, 12, 14, 300);
    EXPECT_EQ(profile.Stars, 3);
    ASSERT_EQ(profile.Image.Width, 350);
    ASSERT_EQ(profile.Image.Height, 350);
    EXPECT_TRUE(AllOpaque(profile.Image));
    // The centre cell covers pixels 168 to 181 on both axes; this and the next check read its
    // opposite corners.
    EXPECT_EQ(PixelAt(profile.Image, 12 * 14, 12 * 14).g, 255);  // the centre cell is the peak
    EXPECT_EQ(PixelAt(profile.Image, 12 * 14 + 13, 12 * 14 + 13).g, 255);
    EXPECT_LT(PixelAt(profile.Image, 13 * 14, 12 * 14).g, 255);
    // A step of 7 reads each 14-pixel cell twice per axis, and 349 - x is the mirrored column.
    for (int y = 0; y < 350; y += 7)
        for (int x = 0; x < 350; x += 7) {
            const int g = PixelAt(profile.Image, x, y).g;
            ASSERT_EQ(g, PixelAt(profile.Image, x, 349 - y).g) << x << "," << y;
            ASSERT_EQ(g, PixelAt(profile.Image, 349 - x, y).g) << x << "," << y;
        }
    // The two brightest candidates are taken first; the one at the edge then drops out.
    EXPECT_EQ(StarProfile::Stack(image, stars, 12, 14, 2).Stars, 1);
    const auto thumb = StarProfile::Stack(image, stars, 10, 5, 300);
    EXPECT_EQ(thumb.Image.Width, 105);
}

TEST(StarProfile, CutOutIsFlippedLikeThePreview) {
    // A companion three file rows above the star shows three cells above the profile's centre.
    std::vector<Star> field = {MarkedStar(30, 30, 0.05, 0, 1000), MarkedStar(30, 33, 0.05, 0, 600)};
    const auto image = MakeImage(60, 60, StarField(60, 60, field));
    // Only the main star is offered for stacking; the companion is just light in its cut-out.
    // Radius 6 with cells of one pixel gives 13 columns, with the centre at 6.
    const auto profile = StarProfile::Stack(image, std::vector<Star>{field[0]}, 6, 1, 10);
    ASSERT_EQ(profile.Image.Width, 13);
    // Row 3 holds the companion's 600 plus about 249 from the main star's flank; row 9, its
    // mirror, has little more than the 249.
    EXPECT_GT(PixelAt(profile.Image, 6, 3).g, PixelAt(profile.Image, 6, 9).g);
}

TEST(StarProfile, EmptyProfiles) {
    const auto image = MakeImage(40, 40, std::vector<float>(1600, 100.0f));
    struct Case { const char* name; std::vector<Star> stars; };
    // Each case leaves nothing to stack for a different reason. The flat star's cut-out, 8 to 32,
    // fits inside the frame, so it is dropped for having no light above its surroundings and not
    // for the edge.
    const Case cases[] = {
        {"no-stars", {}},
        {"no-weighted-shape", {MarkedStar(20, 20, std::nan(""), std::nan(""), 100)}},
        {"flat-cut-out", {MarkedStar(20, 20, 0.1, 0, 100)}},
        {"outside", {MarkedStar(-100, 20, 0.1, 0, 100)}},
    };
    for (const auto& c : cases) {
        const auto profile = StarProfile::Stack(image, c.stars, 12, 14, 300);
        EXPECT_EQ(profile.Stars, 0) << c.name;
        EXPECT_EQ(profile.Image.Width, 1) << c.name;
        EXPECT_EQ(profile.Image.Height, 1) << c.name;
        // An empty profile is one fully transparent pixel, not a picture of size zero.
        EXPECT_EQ(profile.Image.Pixels, std::vector<std::uint8_t>(4, 0)) << c.name;
    }
}

TEST(StarProfile, BlankPixelsDropTheStar) {
    const std::vector<Star> stars = {MarkedStar(20, 20, 0.05, 0, 1000), MarkedStar(60, 40, 0.05, 0, 900)};
    auto pixels = StarField(80, 64, stars);
    // Column 18, row 22 lies in the first star's cut-out, columns 12 to 28, and well outside the
    // second's. Averaged in, one NaN would spoil its cell of the stack, so the whole star is left
    // out.
    pixels[static_cast<std::size_t>(22 * 80 + 18)] = kNaN;
    const auto profile = StarProfile::Stack(MakeImage(80, 64, pixels), stars, 8, 2, 300);
    EXPECT_EQ(profile.Stars, 1);
    EXPECT_TRUE(AllOpaque(profile.Image));
}

}  // namespace
}  // namespace qm
