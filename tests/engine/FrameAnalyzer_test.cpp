#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/AnalysisWorkspace.h"
#include "engine/FrameAnalyzer.h"
#include "engine/FrameResult.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

constexpr int kSize = 512;
constexpr double kSky = 500;
constexpr double kNoise = 5;

// Star fields drawn by numpy, all 512 x 512 on a sky of 500 with Gaussian noise of 5:
//   gauss-S    6 x 6 round Gaussian stars of sigma S on the grid below
//   exact-S    the same without noise (for the weighted shapes with known centres)
//   trail-A    stars of sigma 3 along and 1.5 across the direction A degrees from x towards y
//   round      round stars of sigma 2, noise only
//   saturated  24 stars of peak 2000 and 6 clipped at 65535, integer values
//   allsat     only clipped stars
//   empty      sky and noise
//   four       four round stars
const char* kFieldScript = R"(
import sys, math, numpy as np
out = sys.argv[1]
n, sky, noise = 512, 500.0, 5.0
rng = np.random.default_rng(5)
yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
grid = [(48 + 80 * i + 0.3, 48 + 80 * j + 0.7) for j in range(6) for i in range(6)]
def add_star(img, x, y, amp, a, b=None, theta=0.0):
    b = a if b is None else b
    x0, y0 = int(x) - 30, int(y) - 30
    dx, dy = xx[y0:y0 + 61, x0:x0 + 61] - x, yy[y0:y0 + 61, x0:x0 + 61] - y
    t = math.radians(theta)
    u = dx * math.cos(t) + dy * math.sin(t)
    v = -dx * math.sin(t) + dy * math.cos(t)
    img[y0:y0 + 61, x0:x0 + 61] += amp * np.exp(-(u * u / (2 * a * a) + v * v / (2 * b * b)))
def save(name, img):
    img.astype('<f4').tofile(out + '/' + name + '.raw')
def field(stars, with_noise=True):
    img = np.full((n, n), sky)
    if with_noise:
        img += rng.normal(0, noise, (n, n))
    for s in stars:
        add_star(img, *s)
    return img
for s in (1.5, 2.0, 3.0):
    save('gauss-%g' % s, field([(x, y, 3000.0, s) for x, y in grid]))
    save('exact-%g' % s, field([(x, y, 3000.0, s) for x, y in grid], False))
for a in (0, 30, 60, 90, 135, 170):
    save('trail-%d' % a, field([(x, y, 3000.0, 3.0, 1.5, a) for x, y in grid]))
save('round', field([(x, y, 3000.0, 2.0) for x, y in grid]))
sat = [(x, y, 2000.0, 2.0) for x, y in grid[:24]] + [(x, y, 200000.0, 2.0) for x, y in grid[24:30]]
save('saturated', np.clip(np.rint(field(sat)), 0, 65535))
save('allsat', np.clip(np.rint(field([(x, y, 200000.0, 2.0) for x, y in grid[:10]])), 0, 65535))
save('empty', field([]))
save('four', field([(x, y, 3000.0, 2.0) for x, y in grid[7:11]]))
)";

class FrameAnalyzerFields : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::RunPython(kFieldScript, {dir_->Path().string()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static FitsImage Load(const std::string& name) {
        FitsImage image;
        image.Width = image.Height = kSize;
        image.Pixels.resize(static_cast<std::size_t>(kSize) * kSize);
        const std::string bytes = test::ReadFile(*dir_ / (name + ".raw"));
        EXPECT_EQ(bytes.size(), image.Pixels.size() * sizeof(float)) << "fixture " << name << " missing";
        std::memcpy(image.Pixels.data(), bytes.data(), std::min(bytes.size(), image.Pixels.size() * sizeof(float)));
        return image;
    }
    // The fixture's own file stands in as the frame's path (the result records its length).
    static FrameResult Measure(const std::string& name) {
        return FrameAnalyzer::Analyze(Load(name), (*dir_ / (name + ".raw")).string(), nullptr);
    }

    // The grid the script draws on, as stars with exact centres.
    static std::vector<Star> GridStars(double diameter) {
        std::vector<Star> stars;
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) {
                Star s;
                s.X = 48 + 80 * i + 0.3;
                s.Y = 48 + 80 * j + 0.7;
                s.Flux = 1000 - i - 6 * j;
                s.Diameter = diameter;
                stars.push_back(s);
            }
        return stars;
    }

    static test::TempDir* dir_;
};
test::TempDir* FrameAnalyzerFields::dir_ = nullptr;

// The adaptive moments find the star's own sigma whatever weight they start from.
TEST_F(FrameAnalyzerFields, AdaptiveFwhmRecoversGaussianSigma) {
    for (double sigma : {1.5, 2.0, 3.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "exact-%g", sigma);
        const FitsImage image = Load(name);
        const double truth = 2.3548 * sigma;
        for (double guess : {0.5, 1.0, 2.0}) {
            std::vector<Star> stars = GridStars(truth);
            const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 300, guess * truth);
            EXPECT_EQ(shapes.size(), 36u) << name << " guess " << guess;
            for (const Star& s : stars) {
                EXPECT_NEAR(s.AdaptiveFwhm, truth, 0.01 * truth) << name << " guess " << guess;
                EXPECT_NEAR(s.Ellipticity, 0, 0.01) << name;
            }
        }
        std::snprintf(name, sizeof name, "gauss-%g", sigma);
        const FrameResult r = Measure(name);
        EXPECT_EQ(r.NStars, 36) << name;
        ASSERT_TRUE(r.PsfFwhm.has_value()) << name;
        EXPECT_NEAR(*r.PsfFwhm, truth, 0.03 * truth) << name;
        EXPECT_EQ(r.StarFwhm(), *r.PsfFwhm);
        EXPECT_EQ(r.NShapeStars, 36) << name;
        EXPECT_EQ(r.HfrStars, 36) << name;
        // sigma sqrt(2 ln 2); noise pixels above the sky pull the radius out by a few per cent.
        EXPECT_NEAR(r.MedianHfr, 1.1774 * sigma, 0.12 * 1.1774 * sigma) << name;
    }
}

TEST_F(FrameAnalyzerFields, TrailAngleFollowsTheElongation) {
    for (int angle : {0, 30, 60, 90, 135, 170}) {
        const FrameResult r = Measure("trail-" + std::to_string(angle));
        ASSERT_EQ(r.NStars, 36) << angle;
        // Directions are modulo 180: 170 must not come out as -10.
        const double diff = std::fmod(std::fabs(r.TrailAngle - angle) + 90, 180) - 90;
        EXPECT_NEAR(diff, 0, 1.5) << angle << " gave " << r.TrailAngle;
        EXPECT_GE(r.TrailAngle, 0);
        EXPECT_LT(r.TrailAngle, 180);
        EXPECT_GT(r.CoherentEllip, 0.2) << angle;
        EXPECT_NEAR(r.CoherentEllip, r.WEllipMedian, 0.02) << angle;
        for (const Star& s : r.Stars) {
            ASSERT_FALSE(std::isnan(s.Angle)) << angle;
            EXPECT_NEAR(std::fmod(std::fabs(s.Angle - angle) + 90, 180) - 90, 0, 5) << angle << " star " << s.Angle;
        }
    }
    // Round stars in noise share no elongation.
    const FrameResult round = Measure("round");
    EXPECT_GT(round.WEllipMedian, 0);
    EXPECT_LT(round.CoherentEllip, 0.5 * round.WEllipMedian);
}

TEST_F(FrameAnalyzerFields, SaturatedStarsAreFlaggedAndLeftOut) {
    const FrameResult r = Measure("saturated");
    ASSERT_EQ(r.NStars, 30);
    EXPECT_EQ(r.UnsaturatedStars, 24);
    int flagged = 0;
    for (const Star& s : r.Stars) {
        const bool clipped = s.Y > 48 + 80 * 4 - 5;  // the last six grid positions
        EXPECT_EQ(s.Saturated, clipped) << s.X << ", " << s.Y;
        if (s.Saturated) {
            ++flagged;
            EXPECT_TRUE(std::isnan(s.Ellipticity));
            EXPECT_TRUE(std::isnan(s.AdaptiveFwhm));
        }
    }
    EXPECT_EQ(flagged, 6);
    EXPECT_LE(r.HfrStars, 24);
    EXPECT_EQ(r.NShapeStars, 24);

    const FrameResult all = Measure("allsat");
    EXPECT_EQ(all.NStars, 10);
    EXPECT_EQ(all.UnsaturatedStars, 0);
    EXPECT_EQ(all.HfrStars, 0);
    EXPECT_EQ(all.MedianHfr, 0);
    EXPECT_EQ(all.NShapeStars, 0);
    EXPECT_FALSE(all.PsfFwhm.has_value());
    EXPECT_GT(all.MedianFwhm, 0);  // saturated stars still count for the footprint median
}

TEST_F(FrameAnalyzerFields, FrameWithoutStarsKeepsMeasurementDefaults) {
    const FrameResult r = Measure("empty");
    EXPECT_TRUE(r.Measured);
    EXPECT_EQ(r.NStars, 0);
    EXPECT_EQ(r.MedianFwhm, 0);
    EXPECT_FALSE(r.PsfFwhm.has_value());
    EXPECT_EQ(r.NShapeStars, 0);
    EXPECT_EQ(r.CoherentEllip, 0);
    EXPECT_EQ(r.HfrStars, 0);
    EXPECT_FALSE(r.CnnPatches);
    EXPECT_NEAR(r.SkyLevel, kSky, 0.5);
    EXPECT_EQ(r.SkyLevel, std::round(r.SkyLevel * 10) / 10);
    EXPECT_NEAR(r.BackgroundNoise, kNoise, 0.25);
    ASSERT_NE(r.BackgroundMap, nullptr);
    EXPECT_EQ(r.BackgroundMap->Rows, 2);
    EXPECT_EQ(r.BackgroundMap->Columns, 2);
    EXPECT_TRUE(r.Stars.empty());
    EXPECT_EQ(r.Width, kSize);

    // Four shaped stars are too few for a PSF FWHM: the footprint median stands in.
    const FrameResult four = Measure("four");
    EXPECT_EQ(four.NStars, 4);
    EXPECT_EQ(four.NShapeStars, 4);
    EXPECT_FALSE(four.PsfFwhm.has_value());
    EXPECT_EQ(four.StarFwhm(), four.MedianFwhm);
}

TEST_F(FrameAnalyzerFields, StarsNearTheEdgeGetNoWeightedShape) {
    const FitsImage image = Load("exact-2");
    std::vector<Star> stars = GridStars(4.7);
    // fwhm 4.7: weight sigma 3, R = 12. The first grid column sits 48.3 px in; move two stars outwards.
    stars[0].X = 11.4;   // rounds to 11, R = 12 reaches column -1
    stars[1].Y = 500.2;  // rounds to 500, R reaches row 512
    stars[2].Saturated = true;
    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 300, 4.7);
    EXPECT_EQ(shapes.size(), 33u);
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(std::isnan(stars[i].Ellipticity)) << i;
        EXPECT_TRUE(std::isnan(stars[i].Angle)) << i;
    }
    // Only the n brightest candidates are measured.
    std::vector<Star> few = GridStars(4.7);
    EXPECT_EQ(FrameAnalyzer::MeasureWeightedShapes(image, few, 5, 4.7).size(), 5u);
    for (std::size_t i = 5; i < few.size(); ++i) EXPECT_TRUE(std::isnan(few[i].AdaptiveFwhm));
}

TEST(FrameAnalyzer, AdaptiveFwhmGivesNanWhenItCannotConverge) {
    std::vector<double> flat(25, 3.0);
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(flat, 5, 2, 0, 0, 3.0, 1.0, 1.2)));  // no light
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(flat, 5, 2, 0, 0, 0.0, -1.0, 1.2)));  // f not above 0
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(flat, 5, 2, 0, 0, 0.0, 1.4, 1.2)));   // f >= 0.9 s^2
}

// The largest value, gathered tile by tile, sets the saturation level: a hot pixel of 5000 in the
// cut-short last tile puts the level at 0.9 x 16383, so the 3800 star elsewhere is not saturated
// (with the largest value taken from the first tile only it would be, at 0.9 x 4095).
TEST(FrameAnalyzer, LargestValueReachesTheLastCutShortTile) {
    FitsImage image;
    image.Width = 300;
    image.Height = 290;
    image.Pixels.assign(static_cast<std::size_t>(image.Width) * image.Height, 1000);
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0, 5);
    for (float& v : image.Pixels) v = std::round(v + noise(rng));
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const double r2 = (x - 100.3) * (x - 100.3) + (y - 120.6) * (y - 120.6);
            image.Pixels[static_cast<std::size_t>(y) * image.Width + x] += std::round(2800 * std::exp(-r2 / 8));
        }
    image.Pixels[static_cast<std::size_t>(280) * image.Width + 290] = 5000;
    test::TempDir dir;
    const auto path = dir / "frame.fits";
    test::WriteFile(path, "frame");
    AnalysisWorkspace work;
    const FrameResult r = FrameAnalyzer::Analyze(image, path.string(), nullptr, work);
    ASSERT_EQ(r.NStars, 1);
    EXPECT_EQ(r.UnsaturatedStars, 1);
    image.Pixels[static_cast<std::size_t>(280) * image.Width + 290] = 1000;
    EXPECT_EQ(FrameAnalyzer::Analyze(image, path.string(), nullptr, work).UnsaturatedStars, 0);
}

TEST(FrameAnalyzer, PlanWorkerCountTable) {
    const std::int64_t GB = 1024LL * 1024 * 1024;
    struct Case { const char* name; int processors, keepFree; std::int64_t pixels, available; int expected; };
    const Case cases[] = {
        {"eight-keep-one", 8, 1, 24'000'000, 64 * GB, 7},
        {"one-processor", 1, 1, 24'000'000, 64 * GB, 1},
        {"two-processors", 2, 1, 24'000'000, 64 * GB, 1},
        {"three-processors", 3, 1, 24'000'000, 64 * GB, 2},
        {"memory-bound", 16, 1, 100'000'000, 2 * GB, 1},
        {"memory-allows-three", 16, 1, 100'000'000, 7 * GB, 3},
        {"no-pixels", 8, 1, 0, 2 * GB, 7},
        {"memory-unknown", 8, 1, 24'000'000, 0, 7},
        {"huge-frame", 8, 1, 4'000'000'000'000'000'000LL, 64 * GB, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameAnalyzer::PlanWorkerCount(c.processors, c.keepFree, c.pixels, c.available), c.expected) << c.name;
}

// A damaged or missing first file must not stop the scan: it is planned as a frame that needs
// next to no memory, so only the processors bound it (the table above holds the figures).
TEST(FrameAnalyzer, PlanWorkersSurvivesADamagedFirstFile) {
    test::TempDir dir;
    std::string tiny;
    for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
                             "NAXIS1  =                    2", "NAXIS2  =                    2", "END"}) {
        tiny += card;
        tiny.resize((tiny.size() + 79) / 80 * 80, ' ');
    }
    tiny.resize(2880, ' ');
    tiny += std::string(2880, '\0');
    test::WriteFile(dir / "tiny.fits", tiny);
    const int fallback = FrameAnalyzer::PlanWorkers((dir / "tiny.fits").string(), 1);
    ASSERT_GE(fallback, 1);
    test::WriteFile(dir / "cut.fits", std::string(100, 'x'));
    std::string noNaxis = "SIMPLE  =                    T";
    noNaxis.resize(80, ' ');
    std::string end = "END";
    end.resize(80, ' ');
    test::WriteFile(dir / "nonaxis.fits", noNaxis + end + std::string(2880 - 160, ' '));
    for (const char* name : {"cut.fits", "nonaxis.fits", "missing.fits"})
        EXPECT_EQ(FrameAnalyzer::PlanWorkers((dir / name).string(), 1), fallback) << name;
    EXPECT_GE(FrameAnalyzer::AvailableMemoryBytes(), 0);
}

// measure_frames --digest on a tiny astropy-written frame: the decoded size and the SHA-256 of the
// float32 pixels agree with numpy and hashlib.
TEST(MeasureFrames, DigestMatchesNumpy) {
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const char* configured = std::getenv("QM_MEASURE_FRAMES");
    const std::filesystem::path tool =
        configured ? std::filesystem::path(configured)
                   : std::filesystem::path(exe).parent_path().parent_path().parent_path() / "bench" / "measure_frames";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " not built";

    test::TempDir dir;
    const auto py = test::RunPython(R"(
import sys, hashlib, numpy as np
from astropy.io import fits
data = (np.arange(35, dtype=np.int64).reshape(5, 7) * 977 % 65536).astype(np.uint16)
hdu = fits.PrimaryHDU(data)
hdu.header['IMAGETYP'] = 'Light Frame'
hdu.writeto(sys.argv[1])
back = fits.getdata(sys.argv[1]).astype('<f4')
print(back.shape[1], back.shape[0], hashlib.sha256(back.tobytes()).hexdigest())
)",
                                    {(dir / "tiny.fits").string()});
    int width = 0, height = 0;
    char sha[65] = {};
    ASSERT_EQ(std::sscanf(py.Output.c_str(), "%d %d %64s", &width, &height, sha), 3) << py.Output;

    const auto run = test::RunProcess({tool.string(), "--digest", (dir / "tiny.fits").string()});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const auto line = nlohmann::json::parse(run.Output);
    EXPECT_EQ(line["Path"], (dir / "tiny.fits").string());
    EXPECT_TRUE(line["Error"].is_null());
    EXPECT_EQ(line["Measured"], true);
    EXPECT_EQ(line["Digest"]["Width"], width);
    EXPECT_EQ(line["Digest"]["Height"], height);
    EXPECT_EQ(line["Digest"]["Sha256"], sha);
    EXPECT_TRUE(line["ms"].is_number());

    // A damaged file reports its error and the next file is still measured.
    test::WriteFile(dir / "bad.fits", "SIMPLE");
    const auto two = test::RunProcess({tool.string(), (dir / "bad.fits").string(), (dir / "tiny.fits").string()});
    EXPECT_EQ(two.ExitCode, 1);
    const auto first = two.Output.find('\n');
    ASSERT_NE(first, std::string::npos) << two.Output;
    const auto bad = nlohmann::json::parse(two.Output.substr(0, first));
    EXPECT_EQ(bad["Error"], "InvalidDataException: Truncated FITS header");
    const auto good = nlohmann::json::parse(two.Output.substr(first + 1));
    EXPECT_EQ(good["Width"], width);
}

}  // namespace
}  // namespace qm
