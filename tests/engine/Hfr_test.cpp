#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/FrameResult.h"
#include "engine/Hfr.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

constexpr int kSize = 512;
constexpr double kSky = 100;

FitsImage LoadRaw(const std::filesystem::path& path, int width, int height) {
    const std::string bytes = test::ReadFile(path);
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.resize(static_cast<std::size_t>(width) * height);
    EXPECT_EQ(bytes.size(), image.Pixels.size() * sizeof(float)) << path;
    std::memcpy(image.Pixels.data(), bytes.data(), std::min(bytes.size(), image.Pixels.size() * sizeof(float)));
    return image;
}

Star StarAt(double x, double y, double diameter, double background) {
    Star s;
    s.X = x;
    s.Y = y;
    s.Diameter = diameter;
    s.LocalBackground = background;
    s.Flux = 1;
    return s;
}

// Gaussian and Moffat stars on a flat sky; sep measures the half-light radius of the same
// pixels inside the same circle our measurement uses (3 footprint diameters, 4 to 40 pixels).
TEST(Hfr, MatchesSepFluxRadius) {
    test::TempDir dir;
    const std::string code = R"(
import sys, math, numpy as np, sep
out, table = sys.argv[1], sys.argv[2]
n, sky = 512, 100.0
yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
img = np.full((n, n), sky)
stars = []
rng = np.random.default_rng(3)
kinds = [('g', 1.0), ('g', 1.5), ('g', 2.2), ('g', 3.0), ('g', 4.5), ('m', 2.0), ('m', 3.5)]
for i, (kind, w) in enumerate(kinds * 2):
    x = 40 + (i % 7) * 70 + rng.uniform(-0.5, 0.5)
    y = 120 + (i // 7) * 250 + rng.uniform(-0.5, 0.5)
    r2 = (xx - x) ** 2 + (yy - y) ** 2
    if kind == 'g':
        prof = np.exp(-r2 / (2 * w * w))
    else:
        prof = (1 + r2 / (w * w)) ** -3.0
    img += 5000.0 * prof
    fwhm = 2.3548 * w if kind == 'g' else 2 * w * math.sqrt(2 ** (1 / 3.0) - 1)
    stars.append((x, y, fwhm))
img = img.astype('<f4')
img.tofile(out)
data = img.astype(np.float64) - sky
with open(table, 'w') as f:
    for x, y, d in stars:
        R = min(40, max(4, math.ceil(3 * d)))
        r, flag = sep.flux_radius(data, np.array([x]), np.array([y]), np.array([float(R)]), 0.5, subpix=15)
        f.write('%r %r %r %r\n' % (x, y, d, r[0]))
)";
    test::RunPython(code, {(dir / "frame.raw").string(), (dir / "stars.txt").string()});
    const FitsImage image = LoadRaw(dir / "frame.raw", kSize, kSize);
    std::ifstream table(dir / "stars.txt");
    double x, y, d, expected;
    int count = 0;
    while (table >> x >> y >> d >> expected) {
        ++count;
        const double measured = Hfr::MeasureStar(image, StarAt(x, y, d, kSky), kSky);
        // Half-pixel bins read pixel centres only, which under-reads stars narrower than 3 px.
        const double tolerance = d >= 3 ? 0.06 : 0.16;
        EXPECT_NEAR(measured, expected, tolerance * expected) << "star at " << x << ", " << y << " fwhm " << d;
    }
    EXPECT_EQ(count, 14);
}

// A point of light at the centre and four points 10 px away show which radius was used.
TEST(Hfr, RadiusFollowsFootprintDiameter) {
    FitsImage image;
    image.Width = image.Height = 64;
    image.Pixels.assign(64 * 64, 10.0f);
    auto set = [&](int x, int y) { image.Pixels[static_cast<std::size_t>(y) * 64 + x] = 110.0f; };
    set(32, 32);
    set(42, 32);
    set(22, 32);
    set(32, 42);
    set(32, 22);
    struct Case { const char* name; double diameter; double expected; };
    const Case cases[] = {
        {"tiny-footprint-uses-4px", 0.5, 0.25},    // ring outside: all light in the first bin
        {"no-diameter-uses-9px", 0, 0.25},         // 3 x the default 3 px
        {"wide-footprint-uses-40px", 20, 10.1875}, // half of 500 reached 3/8 into the 10 px bin
        {"just-reaching-ring", 10.0 / 3, 10.1875},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Hfr::MeasureStar(image, StarAt(32, 32, c.diameter, 10), 0), c.expected) << c.name;
    // No light above the background.
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(32, 32, 3, 200), 0), 0);
    // A zero local background falls back to the given sky.
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(32, 32, 3, 0), 500), 0);
    // A star off the frame has nothing to measure.
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(-500, 32, 3, 10), 0), 0);
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(NAN, 32, 3, 10), 0), 0);
}

// Saturated stars and footprints outside half to twice the FWHM are left out; median and
// spread agree with numpy over the radii of the stars that count.
TEST(Hfr, MeasureSelectsStarsAndSummarises) {
    test::TempDir dir;
    const std::string code = R"(
import sys, numpy as np
n = 512
yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
img = np.full((n, n), 50.0)
for i, s in enumerate([1.2, 1.4, 1.6, 1.8, 2.0, 2.6, 1.5, 1.5]):
    x, y = 50 + 60 * i, 256.0
    img += 4000 * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * s * s))
img.astype('<f4').tofile(sys.argv[1])
)";
    test::RunPython(code, {(dir / "frame.raw").string()});
    const FitsImage image = LoadRaw(dir / "frame.raw", kSize, kSize);
    std::vector<Star> stars;
    const double sigmas[] = {1.2, 1.4, 1.6, 1.8, 2.0, 2.6, 1.5, 1.5};
    for (int i = 0; i < 8; ++i) stars.push_back(StarAt(50 + 60 * i, 256, 2.3548 * sigmas[i], 50));
    stars[6].Saturated = true;
    stars[7].Diameter = 30;  // far above twice the FWHM of 4: a blend, not measured
    const double fwhm = 4.0;

    std::vector<double> radii;
    for (int i = 0; i < 6; ++i) radii.push_back(Hfr::MeasureStar(image, stars[i], 50));
    const Hfr::Summary s = Hfr::Measure(image, stars, 50, fwhm);
    EXPECT_EQ(s.Count, 6);

    std::string list;
    for (double r : radii) list += std::to_string(r) + ",";
    const auto py = test::RunPython(
        "import sys, numpy as np\n"
        "v = np.array([float(t) for t in sys.argv[1].split(',') if t])\n"
        "m = np.median(v)\n"
        "print(repr(m), repr(1.4826 * np.median(np.abs(v - m))))\n",
        {list});
    double median = 0, spread = 0;
    ASSERT_EQ(std::sscanf(py.Output.c_str(), "%lf %lf", &median, &spread), 2) << py.Output;
    EXPECT_NEAR(s.Median, median, 1e-5);
    EXPECT_NEAR(s.Spread, spread, 1e-5);
    EXPECT_GT(s.Spread, 0);

    // Without a FWHM every unsaturated star counts.
    EXPECT_EQ(Hfr::Measure(image, stars, 50, 0).Count, 7);
    // All saturated: nothing.
    for (Star& star : stars) star.Saturated = true;
    const Hfr::Summary none = Hfr::Measure(image, stars, 50, fwhm);
    EXPECT_EQ(none.Count, 0);
    EXPECT_EQ(none.Median, 0);
    EXPECT_EQ(none.Spread, 0);
}

}  // namespace
}  // namespace qm
