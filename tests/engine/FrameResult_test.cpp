/*
 * Pins the small value rules that frame analysis rests on: what a fresh result holds, which frames
 * count as light, how a star width is picked and scaled, and how header text is looked up, parsed
 * and rounded. Several tests push a table of rows through one call and label each failure with its
 * row, using EXPECT so that one bad row does not hide the rest. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/EngineError.h"
#include "engine/FrameResult.h"
#include "engine/Numbers.h"

namespace qm {
namespace {

TEST(FrameResult, NewResultHoldsDefaults) {
    FrameResult r;
    EXPECT_EQ(r.Path, "");
    EXPECT_EQ(r.Verdict, "unknown");
    EXPECT_EQ(r.AnalysisBin, 1);
    EXPECT_TRUE(r.IsLightFrame());
    EXPECT_FALSE(r.Error.has_value());
    EXPECT_FALSE(r.PsfFwhm.has_value());
    EXPECT_TRUE(r.Stars.empty());
    EXPECT_TRUE(r.Header->empty());
    EXPECT_EQ(r.BackgroundMap, nullptr);
    Star s;
    // NaN compares unequal even to itself, so EXPECT_EQ could not check these three defaults.
    EXPECT_TRUE(std::isnan(s.Ellipticity) && std::isnan(s.Angle) && std::isnan(s.AdaptiveFwhm));
}

TEST(FrameResult, LightFrameByTypeAndObject) {
    // nullptr stands for a card that is absent.
    struct Case { const char* name; const char* type; const char* object; bool light; };
    // Case is ignored and text may follow the word, as in "Light Frame", but a shorter piece such
    // as "Lig" is not enough. A missing or empty type counts as light, while a snapshot object
    // overrules a light type.
    const Case cases[] = {
        {"null-type", nullptr, nullptr, true},
        {"empty-type", "", "M31", true},
        {"light-frame", "Light Frame", "M31", true},
        {"upper-light", "LIGHT", nullptr, true},
        {"flat", "FLAT", nullptr, false},
        {"dark", "DARK", nullptr, false},
        {"bias", "BIAS", nullptr, false},
        {"darkflat", "DARKFLAT", nullptr, false},
        {"snapshot-object", "Light", "sNaPsHoT", false},
        {"short-type", "Lig", nullptr, false},
    };
    for (const auto& c : cases) {
        FrameResult r;
        if (c.type) r.ImageType = c.type;
        if (c.object) r.Object = c.object;
        EXPECT_EQ(r.IsLightFrame(), c.light) << c.name;
    }
}

TEST(FrameResult, StarFwhmAndArcsec) {
    struct Case { const char* name; std::optional<double> psf; double median; std::optional<double> scale; double star; std::optional<double> arcsec; };
    // A missing or zero PSF width falls back to the median: "psf-zero" gives 4.0, and 4.0 * 1.5 =
    // 6.0 arc-seconds. A zero scale or a zero width gives no arc-second value rather than 0.
    const Case cases[] = {
        {"psf-wins", 3.0, 4.0, 1.5, 3.0, 4.5},
        {"psf-zero", 0.0, 4.0, 1.5, 4.0, 6.0},
        {"psf-none", std::nullopt, 4.0, 1.5, 4.0, 6.0},
        {"no-scale", 3.0, 4.0, std::nullopt, 3.0, std::nullopt},
        {"zero-scale", 3.0, 4.0, 0.0, 3.0, std::nullopt},
        {"no-stars", std::nullopt, 0.0, 1.5, 0.0, std::nullopt},
        {"rounded", 2.345, 0.0, 1.0, 2.345, 2.35},  // 2.345 is stored just above the tie
    };
    for (const auto& c : cases) {
        FrameResult r;
        r.PsfFwhm = c.psf;
        r.MedianFwhm = c.median;
        r.PixelScale = c.scale;
        EXPECT_DOUBLE_EQ(r.StarFwhm(), c.star) << c.name;
        EXPECT_EQ(r.FwhmArcsec().has_value(), c.arcsec.has_value()) << c.name;
        if (c.arcsec && r.FwhmArcsec()) {
            EXPECT_DOUBLE_EQ(*r.FwhmArcsec(), *c.arcsec) << c.name;
        }
    }
}

TEST(FitsImage, LookupsSkipEmptyAndParseInvariantly) {
    HeaderCards cards{{"EXPTIME", ""}, {"exposure", "300"}, {"GAIN", " 1.5E1 "}, {"OFFSET", "1,5"},
                      {"FOCALLEN", "abc"}, {"FOCUS", "12"}};
    FitsImage img;
    img.Header = std::move(cards);
    // EXPTIME is present but empty, so the lookup moves on to the second name, which matches the
    // lower-case card.
    EXPECT_EQ(img.Get({"EXPTIME", "EXPOSURE"}), "300");
    EXPECT_EQ(img.Get({"Missing"}), std::nullopt);
    EXPECT_EQ(img.GetDouble({"gain"}), 15.0);
    EXPECT_EQ(img.GetDouble({"OFFSET"}), std::nullopt);
    // No fallback past a present value that fails to parse.
    EXPECT_EQ(img.GetDouble({"FOCALLEN", "FOCUS"}), std::nullopt);
}

TEST(Numbers, RoundsHalfToEvenAtTheSource) {
    struct Case { double in; int dp; double out; };
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. Near 1e16 doubles are 2 apart, so there are no decimals to round and the value
    // must come back unchanged.
    const Case cases[] = {
        {0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-2.5, 0, -2.0},
        {0.125, 2, 0.12}, {0.375, 2, 0.38}, {1.23456, 4, 1.2346},
        {1e16 + 2, 2, 1e16 + 2}, {-3.14159, 1, -3.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundTo(c.in, c.dp), c.out) << c.in << " to " << c.dp;
    EXPECT_TRUE(std::isnan(RoundTo(std::nan(""), 2)));
}

TEST(Numbers, ParsesInvariantText) {
    EXPECT_EQ(ParseDouble(" -1.25e2 "), -125.0);
    EXPECT_EQ(ParseDouble("+7"), 7.0);
    EXPECT_EQ(ParseDouble(".5"), 0.5);
    EXPECT_EQ(ParseDouble("1,000"), std::nullopt);
    EXPECT_EQ(ParseDouble("12abc"), std::nullopt);
    EXPECT_EQ(ParseDouble(""), std::nullopt);
    EXPECT_TRUE(std::isinf(*ParseDouble("-Infinity")));
    EXPECT_EQ(ParseInt32(" 42 "), 42);
    // One past the largest 32-bit integer, 2147483647: it must be refused, not wrapped or clamped.
    EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInt32("4.0"), std::nullopt);
    EXPECT_EQ(ParseInt32("+-5"), std::nullopt);
    EXPECT_EQ(ParseInt32("-5"), -5);
    EXPECT_EQ(FormatRoundTrip(15.0), "15");
    EXPECT_EQ(FormatRoundTrip(0.1), "0.1");
    // Exact equality is meant here: the text must carry enough digits to restore the same double.
    EXPECT_EQ(*ParseDouble(FormatRoundTrip(1.0 / 3.0)), 1.0 / 3.0);
}

TEST(EngineError, DescribesKindAndMessage) {
    try {
        throw InvalidDataException("Truncated FITS data");
    } catch (const std::exception& e) {
        EXPECT_EQ(DescribeError(e), "InvalidDataException: Truncated FITS data");
    }
}

}  // namespace
}  // namespace qm
