// Frames made to break the reader and the measurements: infinite pixels, scaling cards that are
// not numbers, headers without end, single-plane Bayer cubes, and star shapes whose moments
// nearly cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/EngineError.h"
#include "engine/FitsReader.h"
#include "engine/FrameAnalyzer.h"
#include "tests/support/TestSupport.h"

namespace qm {
namespace {

std::string Card(const std::string& text) {
    std::string card = text.substr(0, 80);
    card.resize(80, ' ');
    return card;
}

std::string Padded(std::string bytes, char fill) {
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, fill);
    return bytes;
}

std::string Header(const std::vector<std::string>& cards, bool end = true) {
    std::string header;
    for (const auto& c : cards) header += Card(c);
    if (end) header += Card("END");
    return Padded(header, ' ');
}

std::vector<std::string> Cards(int bitpix, const std::vector<int>& axes, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> cards{"SIMPLE  =                    T", "BITPIX  = " + std::to_string(bitpix),
                                   "NAXIS   = " + std::to_string(axes.size())};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back("NAXIS" + std::to_string(i + 1) + "  = " + std::to_string(axes[i]));
    cards.insert(cards.end(), extra.begin(), extra.end());
    return cards;
}

std::string Float32Data(const std::vector<float>& values) {
    std::string data;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return Padded(data, '\0');
}

std::string Int16Data(const std::vector<int>& values) {
    std::string data;
    for (int v : values) {
        data.push_back(static_cast<char>((v >> 8) & 0xFF));
        data.push_back(static_cast<char>(v & 0xFF));
    }
    return Padded(data, '\0');
}

// A 256 x 256 field of 4 x 4 stars on a sky of 500 with fixed pseudo-random noise; the left
// 30 % of the frame (with its first column of stars) is `blank`.
std::vector<float> StarField(float blank) {
    constexpr int n = 256;
    std::vector<float> pixels(n * n);
    std::uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / double(1 << 24) - 0.5) * 10.0;
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double v = 500 + noise();
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const double cx = 32 + 60 * i + 0.3, cy = 32 + 60 * j + 0.6;
                    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    v += 4000 * std::exp(-r2 / (2 * 2.0 * 2.0));
                }
            pixels[static_cast<std::size_t>(y * n + x)] = static_cast<float>(v);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n * 3 / 10; ++x) pixels[static_cast<std::size_t>(y * n + x)] = blank;
    return pixels;
}

class HostileFrames : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        test::WriteFile(path, bytes);
        return path.string();
    }
    test::TempDir dir_;
};

// Infinite pixels are blank like NaN ones: a frame measures the same whichever marks its holes.
TEST_F(HostileFrames, InfinitePixelsMeasureLikeNanPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto measure = [&](const std::string& name, float blank) {
        const std::string path = Write(name, Header(Cards(-32, {256, 256}, {"IMAGETYP= 'Light Frame'"})) +
                                                 Float32Data(StarField(blank)));
        const FitsImage image = FitsReader::Read(path);
        for (float v : image.Pixels) EXPECT_FALSE(std::isinf(v)) << name;
        return FrameAnalyzer::Analyze(image, path, nullptr);
    };
    const FrameResult reference = measure("nan.fits", nan);
    ASSERT_EQ(reference.NStars, 12) << "the stars outside the blank part";
    for (const float blank : {inf, -inf}) {
        const std::string name = blank > 0 ? "plus-inf.fits" : "minus-inf.fits";
        const FrameResult r = measure(name, blank);
        EXPECT_EQ(r.NStars, reference.NStars) << name;
        EXPECT_EQ(r.MedianFwhm, reference.MedianFwhm) << name;
        EXPECT_EQ(r.MedianHfr, reference.MedianHfr) << name;
        EXPECT_EQ(r.HfrStars, reference.HfrStars) << name;
        EXPECT_EQ(r.SkyLevel, reference.SkyLevel) << name;
        EXPECT_EQ(r.BackgroundNoise, reference.BackgroundNoise) << name;
        EXPECT_EQ(r.NShapeStars, reference.NShapeStars) << name;
    }
}

// A scaled value beyond the float range is blank too, not infinite.
TEST_F(HostileFrames, ScaledValuesBeyondFloatRangeAreBlank) {
    const std::string path =
        Write("huge-scale.fits", Header(Cards(16, {2, 1}, {"BSCALE  = 1E300"})) + Int16Data({0, 1}));
    const FitsImage image = FitsReader::Read(path);
    ASSERT_EQ(image.Pixels.size(), 2u);
    EXPECT_EQ(image.Pixels[0], 0.0f);
    EXPECT_TRUE(std::isnan(image.Pixels[1]));
}

TEST_F(HostileFrames, ScalingCardsThatAreNotFiniteRefuseTheFrame) {
    struct Case {
        const char* name;
        const char* card;
    } cases[] = {
        {"bzero-nan", "BZERO   = NaN"},
        {"bzero-inf", "BZERO   = Infinity"},
        {"bscale-minus-inf", "BSCALE  = -Infinity"},
        {"bscale-overflow", "BSCALE  = 1E999"},
    };
    for (const auto& c : cases) {
        const std::string path = Write(std::string(c.name) + ".fits", Header(Cards(16, {2, 1}, {c.card})) + Int16Data({1, 2}));
        try {
            FitsReader::Read(path);
            ADD_FAILURE() << c.name << ": read without error";
        } catch (const InvalidDataException& e) {
            EXPECT_NE(std::string(e.what()).find("not a finite number"), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // A value that does not parse at all still counts as absent.
    const std::string text = Write("bzero-text.fits", Header(Cards(16, {2, 1}, {"BZERO   = 'ten'"})) + Int16Data({1, 2}));
    EXPECT_EQ(FitsReader::Read(text).Pixels, (std::vector<float>{1, 2}));
}

TEST_F(HostileFrames, HeaderWithoutEndIsRefusedAtTheCardLimit) {
    // Blank-keyed cards with no END, well past the limit: refused without reading on to the end.
    const std::size_t cards = FitsReader::MaxHeaderCards + 36 * 100;
    std::string endless = Header(Cards(16, {2, 1}), false);
    endless.resize(cards * 80, ' ');
    const std::string path = Write("endless.fits", endless + Header({"END"}, false));
    for (auto read : {+[](const std::string& p) { FitsReader::Read(p); },
                      +[](const std::string& p) { FitsReader::ReadHeaderOnly(p); },
                      +[](const std::string& p) { FitsReader::PeekFootprint(p); }}) {
        try {
            read(path);
            ADD_FAILURE() << "an endless header was read";
        } catch (const InvalidDataException& e) {
            EXPECT_NE(std::string(e.what()).find("more than 100000 cards"), std::string::npos) << e.what();
        }
    }
    // A long but sane header still reads.
    std::vector<std::string> many = Cards(16, {2, 1});
    for (int i = 0; i < 2000; ++i) many.push_back("HISTORY step " + std::to_string(i));
    EXPECT_EQ(FitsReader::Read(Write("long.fits", Header(many) + Int16Data({3, 4}))).Pixels, (std::vector<float>{3, 4}));
}

// A Bayer card on a single plane bins however the plane is stored; the header-only size, the
// pixel count and the footprint follow the same rule.
TEST_F(HostileFrames, SinglePlaneBayerCubesBinLikeTwoAxisFrames) {
    struct Case {
        const char* name;
        std::vector<int> axes;
        std::vector<std::string> extra;
        int bin, width, height;
    } cases[] = {
        {"two-axes", {4, 2}, {"BAYERPAT= 'RGGB'"}, 2, 2, 1},
        {"cube-of-one", {4, 2, 1}, {"BAYERPAT= 'RGGB'"}, 2, 2, 1},
        {"four-axes-of-one", {4, 2, 1, 1}, {"COLORTYP= 'RGGB'"}, 2, 2, 1},
        {"two-planes", {4, 2, 2}, {"BAYERPAT= 'RGGB'"}, 1, 4, 2},
        {"no-bayer-card", {4, 2, 1}, {}, 1, 4, 2},
    };
    for (const auto& c : cases) {
        int count = 1;
        for (int a : c.axes) count *= a;
        std::vector<int> values(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = 10 * (i + 1);
        const std::string path = Write(std::string(c.name) + ".fits", Header(Cards(16, c.axes, c.extra)) + Int16Data(values));
        const FitsImage image = FitsReader::Read(path);
        EXPECT_EQ(FitsReader::AnalysisBin(image), c.bin) << c.name;
        EXPECT_EQ(image.Width, c.width) << c.name;
        EXPECT_EQ(image.Height, c.height) << c.name;
        const FitsImage header = FitsReader::ReadHeaderOnly(path);
        EXPECT_EQ(header.Width, c.width) << c.name;
        EXPECT_EQ(header.Height, c.height) << c.name;
        EXPECT_EQ(FitsReader::PeekPixelCount(path), c.width * c.height) << c.name;
        EXPECT_EQ(FitsReader::PeekFootprint(path), (FitsReader::Footprint{c.width * c.height, 0})) << c.name;
        if (c.bin == 2) {
            // Means of the 2x2 cells of 10..80 laid out 4 x 2.
            EXPECT_EQ(image.Pixels, (std::vector<float>{35, 55})) << c.name;
        }
    }
}

// A tile-compressed image is decoded whole before it is reduced to one plane: its footprint
// counts every decoded value, while a plain file is read through small bands.
TEST_F(HostileFrames, FootprintCountsWhatDecodingHolds) {
    const auto made = test::RunPython(R"(
import sys
import numpy as np
from astropy.io import fits
out = sys.argv[1]
rng = np.random.default_rng(3)
fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(rng.integers(0, 4000, (10, 20)).astype(np.int16),
              compression_type='RICE_1')]).writeto(f'{out}/rice2d.fits')
fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(rng.integers(0, 4000, (3, 10, 20)).astype(np.int16),
              compression_type='RICE_1', tile_size=(1, 10, 20))]).writeto(f'{out}/rice-cube.fits')
fits.PrimaryHDU(rng.integers(0, 4000, (3, 10, 20)).astype(np.int16)).writeto(f'{out}/plain-cube.fits')
)", {dir_.Path().string()});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    struct Case {
        const char* name;
        FitsReader::Footprint footprint;
    } cases[] = {
        {"rice2d", {200, 200}},
        {"rice-cube", {200, 600}},
        {"plain-cube", {200, 0}},
    };
    for (const auto& c : cases) {
        const std::string path = (dir_ / (std::string(c.name) + ".fits")).string();
        EXPECT_EQ(FitsReader::PeekFootprint(path), c.footprint) << c.name;
        EXPECT_EQ(FitsReader::Read(path).Pixels.size(), 200u) << c.name;
    }
}

// A faint star between two broad ones: its background-subtracted moments nearly cancel
// (Syy < 0), which made e = 3.7. It takes no part in the shapes; a round star beside it does.
TEST(WeightedShapes, StarWhoseMomentsCancelIsLeftOut) {
    constexpr int w = 128, h = 64;
    FitsImage image;
    image.Width = w;
    image.Height = h;
    image.Pixels.resize(w * h);
    auto star = [](double x, double y, double cx, double cy, double amp, double sigma) {
        return amp * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * sigma * sigma));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.Pixels[static_cast<std::size_t>(y * w + x)] = static_cast<float>(
                100 + star(x, y, 32, 32, 50, 1.5) + star(x, y, 48, 32, 100, 6) + star(x, y, 16, 32, 100, 6) +
                star(x, y, 100, 32, 1000, 1.5));
    std::vector<Star> stars(2);
    stars[0].X = 100, stars[0].Y = 32, stars[0].Flux = 2000;  // round
    stars[1].X = 32, stars[1].Y = 32, stars[1].Flux = 100;    // between the broad ones
    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 300, 4.0);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_NEAR(stars[0].Ellipticity, 0, 0.01);
    EXPECT_TRUE(std::isnan(stars[1].Ellipticity)) << "e = " << stars[1].Ellipticity;
    for (const auto& s : shapes) EXPECT_LT(std::hypot(s.E1, s.E2), 1.0);
}

}  // namespace
}  // namespace qm
