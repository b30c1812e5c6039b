/*
 * Checks the byte layout, round trip and refusal rules of the star and grid blobs that ScanCache
 * writes and reads. Two helpers build the input: one makes stars with a chosen flux and X, the
 * other assembles raw little-endian headers with zero padding. The layout tests write a blob to a
 * temporary file and let Python unpack it, so a mistake shared by writer and reader still shows.
 * The damage tests feed hand-made bytes straight to the readers and expect an empty optional,
 * while a valid blob with nothing in it must give an engaged but empty result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cache/ScanCache.h"
#include "tests/cache/CacheTestSupport.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields not set here keep the defaults of Star, which the Python layout test relies on: star b
// there prints 0.0 from Major to LocalBackground.
Star MakeStar(double flux, double x) {
    Star s;
    s.X = x;
    s.Y = 2.5;
    s.Flux = flux;
    return s;
}

Bytes LittleEndian(std::initializer_list<std::int32_t> ints, std::size_t extraZeros = 0) {
    Bytes out;
    for (std::int32_t v : ints) {
        // Going through unsigned gives negative numbers their two's complement bytes, so -1
        // becomes FF FF FF FF whatever the byte order of the host.
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    // The zeros stand in for record data, so a case can set the blob's length apart from the count
    // its header claims.
    out.resize(out.size() + extraZeros, 0);
    return out;
}

// Python's struct module decodes the blob on its own: the layout, not just our round trip.
TEST(CacheBlobs, StarLayoutForAnIndependentReader) {
    Star a;
    a.X = 1234.5678901;  // nearest float32 is 1234.56787109375
    a.Y = -3.25;
    a.Flux = 1e39;       // beyond float32: becomes infinity
    a.Major = 2;
    a.Minor = 1;
    a.Elongation = 0.5;
    a.Diameter = 6.75;
    a.LocalBackground = 1000.125;
    a.Saturated = true;  // Ellipticity, Angle, AdaptiveFwhm stay NaN
    Star b = MakeStar(-1e39, 7);
    b.Ellipticity = 0.1;
    b.Angle = 179.5;
    b.AdaptiveFwhm = 3.3;

    const Bytes blob = ScanCache::WriteStars({a, b});
    // A 4-byte count, then 45 bytes per star: eleven float32 values (44) and one byte for
    // Saturated, without padding. Two stars make 94 bytes.
    ASSERT_EQ(blob.size(), 4u + 45u * 2u);
    test::TempDir dir;
    // The iterator pair keeps the zero bytes in the blob; building the string from a plain pointer
    // would stop at the first one.
    test::WriteFile(dir / "stars.bin", std::string(blob.begin(), blob.end()));
    const auto out = test::RunPython(
        "import struct, sys\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "n, = struct.unpack_from('<i', b, 0)\n"
        "for i in range(n):\n"
        "    v = struct.unpack_from('<11fB', b, 4 + 45 * i)\n"
        "    print(' '.join(repr(x) for x in v))\n",
        {(dir / "stars.bin").string()});
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    // Python widens each float32 to a double before printing, so 0.1 shows as 0.10000000149011612,
    // while values a float32 holds exactly, such as 6.75, come out unchanged.
    EXPECT_EQ(out.Output,
              "1234.56787109375 -3.25 inf 2.0 1.0 0.5 6.75 1000.125 nan nan nan 1\n"
              "7.0 2.5 -inf 0.0 0.0 0.0 0.0 0.0 0.10000000149011612 179.5 3.299999952316284 0\n");
}

TEST(CacheBlobs, StarsRoundTripAtFloatPrecision) {
    Star a = MakeStar(52000.5, 1234.5678901);
    a.Ellipticity = 0.123456789;
    a.Saturated = true;
    const Star b = MakeStar(std::numeric_limits<double>::quiet_NaN(), 3);
    const auto back = ScanCache::ReadStars(ScanCache::WriteStars({a, b}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].X, 1234.56787109375);
    // The f suffix rounds the literal to float first; comparing with the double 0.123456789 would
    // fail, because the blob keeps only float precision.
    EXPECT_EQ((*back)[0].Ellipticity, static_cast<double>(0.123456789f));
    EXPECT_TRUE(std::isnan((*back)[0].Angle));
    EXPECT_TRUE((*back)[0].Saturated);
    EXPECT_TRUE(std::isnan((*back)[1].Flux));
    EXPECT_FALSE((*back)[1].Saturated);

    // Zero stars is a valid blob, so the reader must return an empty list here and not the empty
    // optional that means refusal.
    const auto none = ScanCache::ReadStars(ScanCache::WriteStars({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(CacheBlobs, OnlyTheThousandBrightestAreKept) {
    struct Case {
        const char* name;
        std::vector<double> fluxes;  // star i gets X = i
        std::vector<double> expectedX;
    };
    auto iota = [](int n, auto f) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(f(i));
        return v;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    // 1001 stars with flux = index: the 1000 brightest, brightest first.
    cases.push_back({"1001-stars", iota(1001, [](int i) { return double(i); }),
                     iota(1000, [](int i) { return double(1000 - i); })});
    // Exactly 1000: kept as they are, in list order.
    cases.push_back({"1000-stars", iota(1000, [](int i) { return double(i); }), iota(1000, [](int i) { return double(i); })});
    // Two equal fluxes compete for the last place: the earlier one wins.
    {
        auto fluxes = iota(1001, [](int i) { return 5000.0 - i; });
        // Stars 0 to 997 have fluxes from 5000 down to 4003 and star 998 has 1.0, which fills 999
        // places. Stars 999 and 1000 then tie at 0.5 for the last one, and X = 999 must win.
        fluxes[998] = 1.0;
        fluxes[999] = 0.5;
        fluxes[1000] = 0.5;
        auto expected = iota(998, [](int i) { return double(i); });
        expected.push_back(998);
        expected.push_back(999);
        cases.push_back({"tie-at-last-place", fluxes, expected});
    }
    // A NaN flux sorts after every real one, even a negative one.
    {
        auto fluxes = iota(1001, [](int i) { return double(i) - 10; });
        fluxes[500] = nan;
        auto expected = iota(1000, [](int i) { return double(1000 - i); });
        // Fluxes run from -10 to 990, with star 500 set to NaN. The 1000 real fluxes fill the
        // list, so star 500 drops out and star 0, with flux -10, takes the last place.
        expected.erase(std::find(expected.begin(), expected.end(), 500.0));
        expected.push_back(0);
        cases.push_back({"nan-flux-last", fluxes, expected});
    }
    for (const auto& c : cases) {
        std::vector<Star> stars;
        for (std::size_t i = 0; i < c.fluxes.size(); ++i) stars.push_back(MakeStar(c.fluxes[i], double(i)));
        const Bytes blob = ScanCache::WriteStars(stars);
        // 4 + 45 * 1000 bytes: every case here ends up with exactly 1000 stars, whether or not one
        // had to be dropped.
        EXPECT_EQ(blob.size(), 45004u) << c.name;
        const auto back = ScanCache::ReadStars(blob);
        ASSERT_TRUE(back) << c.name;
        std::vector<double> xs;
        for (const Star& s : *back) xs.push_back(s.X);
        // Compares order as well as membership. Whole numbers up to 1000 fit a float32 exactly, so
        // no tolerance is needed.
        EXPECT_EQ(xs, c.expectedX) << c.name;
    }
}

TEST(CacheBlobs, GridLayoutAndRoundTrip) {
    std::vector<float> values;
    // Steps of 0.5 are exact in float32, so both the Python text and the values read back can be
    // compared for equality.
    for (int i = 0; i < 12; ++i) values.push_back(100.0f + i * 0.5f);
    const Grid grid = Grid::FromArray(values, 3, 4);
    const Bytes blob = ScanCache::WriteGrid(grid);
    // Two 4-byte integers, rows then columns, followed by 12 float32 values: 8 + 48 bytes.
    ASSERT_EQ(blob.size(), 56u);

    test::TempDir dir;
    test::WriteFile(dir / "grid.bin", std::string(blob.begin(), blob.end()));
    const auto out = test::RunPython(
        "import struct, sys\n"
        "print(struct.unpack('<ii12f', open(sys.argv[1], 'rb').read()))\n",
        {(dir / "grid.bin").string()});
    ASSERT_EQ(out.ExitCode, 0) << out.Output;
    EXPECT_EQ(out.Output,
              "(3, 4, 100.0, 100.5, 101.0, 101.5, 102.0, 102.5, 103.0, 103.5, 104.0, 104.5, 105.0, 105.5)\n");

    const auto back = ScanCache::ReadGrid(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rows, 3);
    EXPECT_EQ(back->Columns, 4);
    EXPECT_EQ(back->Values, values);

    const auto empty = ScanCache::ReadGrid(ScanCache::WriteGrid(Grid{}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Rows, 0);
    EXPECT_TRUE(empty->Values.empty());
}

// A damaged blob is refused before anything is allocated from its counts.
TEST(CacheBlobs, DamagedStarBlobsAreRefused) {
    struct Case {
        const char* name;
        Bytes blob;
        std::optional<std::size_t> stars;  // none: refused
    };
    // A single record needs 4 + 45 = 49 bytes, so 44 bytes after the count fall one short. The
    // negative count has room for a whole record behind it, so its sign is the reason to refuse
    // it. Extra bytes are no damage: 2 stars need 94 bytes and the 111 given are accepted.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"three-bytes", {0, 0, 0}, std::nullopt},
        {"negative-count", LittleEndian({-1}, 45), std::nullopt},
        {"record-one-byte-short", LittleEndian({1}, 44), std::nullopt},
        {"huge-count-tiny-blob", LittleEndian({std::numeric_limits<std::int32_t>::max()}), std::nullopt},
        {"huge-count-some-data", LittleEndian({0x0FFFFFFF}, 4500), std::nullopt},
        {"zero-stars", LittleEndian({0}), 0},
        {"trailing-bytes-ignored", LittleEndian({2}, 90 + 17), 2},
    };
    for (const auto& c : cases) {
        const auto stars = ScanCache::ReadStars(c.blob);
        // Stops the test on a mismatch, so the expected count is dereferenced below only when it
        // exists.
        ASSERT_EQ(stars.has_value(), c.stars.has_value()) << c.name;
        if (stars) {
            EXPECT_EQ(stars->size(), *c.stars) << c.name;
        }
    }
}

TEST(CacheBlobs, DamagedGridBlobsAreRefused) {
    struct Case {
        const char* name;
        Bytes blob;
        std::optional<std::size_t> values;  // none: refused
    };
    // The sizes target the product of rows and columns. -2 * -2 gives a plausible 4, so each sign
    // matters by itself. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would pass for an
    // empty grid. 46341 * 46341 is 2147488281, just above the int32 maximum of 2147483647. A 2 by
    // 2 grid needs 16 bytes of values, so 12 is one value short.
    const Case cases[] = {
        {"seven-bytes", {3, 0, 0, 0, 4, 0, 0}, std::nullopt},
        {"negative-rows", LittleEndian({-1, 4}, 64), std::nullopt},
        {"negative-columns", LittleEndian({4, -1}, 64), std::nullopt},
        {"both-negative", LittleEndian({-2, -2}, 64), std::nullopt},
        {"product-overflows-32-bits", LittleEndian({65536, 65536}, 64), std::nullopt},
        {"product-above-int-max", LittleEndian({46341, 46341}, 64), std::nullopt},
        {"one-value-short", LittleEndian({2, 2}, 12), std::nullopt},
        {"huge-rows-tiny-blob", LittleEndian({std::numeric_limits<std::int32_t>::max(), 1}), std::nullopt},
        {"zero-rows", LittleEndian({0, 5}), 0},
        {"trailing-bytes-ignored", LittleEndian({2, 2}, 16 + 3), 4},
    };
    for (const auto& c : cases) {
        const auto grid = ScanCache::ReadGrid(c.blob);
        ASSERT_EQ(grid.has_value(), c.values.has_value()) << c.name;
        if (grid) {
            EXPECT_EQ(grid->Values.size(), *c.values) << c.name;
        }
    }
}

}  // namespace
}  // namespace qm
