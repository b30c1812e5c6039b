/*
 * Pins the text that doubles turn into under three number cultures: the invariant one, one with a
 * decimal comma and one with a typographic minus sign. Each table row holds a value, a decimal
 * count and the expected text per culture, and one helper runs a row through either formatter. The
 * last test builds its own culture and moves the percent sign through its four placements.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "RuleFrames.h"
#include "engine/Format.h"

namespace qm {
namespace {

// One row serves both formatters. The expected texts are compared with the returned std::string by
// content, not by pointer.
struct CultureCase {
    const char* name;
    double value;
    int decimals;
    const char* invariant;
    const char* comma;
    const char* minusSign;
};

// A value counts as the decimal it was written or rounded to (15 significant digits), rounded
// with ties away from zero, as the custom formats "0.0" do: Python's
// Decimal(repr(value)).quantize(..., ROUND_HALF_UP).
const CultureCase kFixed[] = {
    {"two-places", 0.238, 2, "0.24", "0,24", "0,24"},
    {"exact-tie-away-from-zero", 0.125, 2, "0.13", "0,13", "0,13"},
    {"exact-tie-up", 0.375, 2, "0.38", "0,38", "0,38"},
    {"integer-tie-up", 112.5, 0, "113", "113", "113"},
    {"integer-tie-odd-up", 15.5, 0, "16", "16", "16"},
    {"decimal-tie-stored-above", 1.35, 1, "1.4", "1,4", "1,4"},
    {"decimal-tie-stored-below", 7.05, 1, "7.1", "7,1", "7,1"},
    {"decimal-tie-stored-below-two-places", 2.675, 2, "2.68", "2,68", "2,68"},
    {"above-tie", 2.6751, 2, "2.68", "2,68", "2,68"},
    {"carry-into-new-digit", 9.96, 1, "10.0", "10,0", "10,0"},
    {"small", 0.0004, 3, "0.000", "0,000", "0,000"},
    {"no-grouping", 12345.67, 1, "12345.7", "12345,7", "12345,7"},
    {"huge", 1.5e20, 0, "150000000000000000000", "150000000000000000000", "150000000000000000000"},
    {"tiny", 1e-300, 2, "0.00", "0,00", "0,00"},
    {"negative", -5.6, 0, "-6", "-6", "\u22126"},
    {"negative-rounding-to-zero-has-no-sign", -0.4, 0, "0", "0", "0"},
    {"negative-zero", -0.0, 1, "0.0", "0,0", "0,0"},
    {"zero-places-keeps-no-separator", 7.0, 0, "7", "7", "7"},
    {"nan", std::numeric_limits<double>::quiet_NaN(), 2, "NaN", "NaN", "NaN"},
    {"infinity", std::numeric_limits<double>::infinity(), 1, "Infinity", "Infinity", "Infinity"},
};

// Takes the formatter as a plain function pointer, so FormatFixed and FormatPercent must keep the
// same signature. The trace puts the row name on a failure in any of the three cultures.
void ExpectInEachCulture(std::string (*format)(double, int, const NumberCulture&), const CultureCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.value, c.decimals, NumberCulture::Invariant()), c.invariant);
    EXPECT_EQ(format(c.value, c.decimals, test::CommaCulture()), c.comma);
    EXPECT_EQ(format(c.value, c.decimals, test::MinusSignCulture()), c.minusSign);
}

TEST(Format, FixedDecimalsInEachCulture) {
    for (const auto& c : kFixed) ExpectInEachCulture(FormatFixed, c);
}

// Values are fractions, scaled by 100 before rounding: 0.145 becomes 14.5 and then 15. Unlike
// fixed texts, percentages are grouped: 12.3456 becomes 1234.56, then 1235, and prints as "1,235
// %" in the invariant culture.
const CultureCase kPercent[] = {
    {"plain", 0.35, 0, "35 %", "35\u00A0%", "35\u00A0%"},
    {"zero", 0.0, 0, "0 %", "0\u00A0%", "0\u00A0%"},
    {"tie-away-from-zero", 0.145, 0, "15 %", "15\u00A0%", "15\u00A0%"},
    {"tie-up", 0.015, 0, "2 %", "2\u00A0%", "2\u00A0%"},
    {"small-tie-up", 0.005, 0, "1 %", "1\u00A0%", "1\u00A0%"},
    {"grouped-thousands", 12.3456, 0, "1,235 %", "1.235\u00A0%", "1\u00A0235\u00A0%"},
    {"negative", -0.25, 0, "-25 %", "-25\u00A0%", "\u221225\u00A0%"},
};

TEST(Format, PercentNoDecimalsInEachCulture) {
    for (const auto& c : kPercent) ExpectInEachCulture(FormatPercent, c);
}

TEST(Format, PercentPatternsPlaceTheSign) {
    NumberCulture c;
    const std::pair<PercentPattern, const char*> cases[] = {
        {PercentPattern::NumberSpacePercent, "42 %"},
        {PercentPattern::NumberPercent, "42%"},
        {PercentPattern::PercentNumber, "%42"},
        {PercentPattern::PercentSpaceNumber, "% 42"},
    };
    for (const auto& [pattern, expected] : cases) {
        // Only the pattern changes between rounds, so a difference in the text comes from the
        // placement alone.
        c.Percent = pattern;
        EXPECT_EQ(FormatPercent(0.42, 0, c), expected);
    }
    // Decimals apply after scaling: 0.4234 becomes 42.34, which one decimal cuts to 42.3.
    c.Percent = PercentPattern::NumberPercent;
    EXPECT_EQ(FormatPercent(0.4234, 1, c), "42.3%");
}

}  // namespace
}  // namespace qm
