/*
 * Checks how a gear signature is read from header cards, compared with another, turned into text
 * and grouped into counted variants. Signatures come either from GearSignature::FromHeader, which
 * puts the parsing under test, or from the Gear helper, which fills the fields directly so a test
 * can isolate one rule. Comparison is lenient throughout: a missing name or measurement agrees
 * with whatever the other side holds. The variant tests at the end depend on that leniency,
 * because a sparse signature has to join a fuller one. S turns results into UTF-8 strings, so
 * expected texts with non-ASCII characters are spelled as bytes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "batching/GearSignature.h"
#include "tests/batching/UploadTestSupport.h"

namespace qm {
namespace {

using test::Cards;
using test::Gear;
using test::S;

TEST(GearSignature, EmptyHeaderIsUnknownGearThatAgreesWithAnything) {
    const GearSignature g = GearSignature::FromHeader({});
    EXPECT_EQ(g, GearSignature{});
    EXPECT_EQ(g.Binning, 1);
    EXPECT_FALSE(g.Known());
    EXPECT_EQ(S(g.Describe(NumberCulture::Invariant())), "unknown gear");
    EXPECT_TRUE(g.PixelPitches().empty());
    EXPECT_TRUE(g.SensorWidths().empty());
    EXPECT_TRUE(g.SameRig(Gear("RedCat 51", "ASI2600MC", 250, 3.76)));
    // The key joins telescope, camera, focal length, pixel size and binning with the 0x1f
    // separator. The literals are split because a hex escape swallows the hex digits after it:
    // "\x1f0" would be a single escape, not a separator and a zero.
    EXPECT_EQ(S(g.GearIdentity()), "\x1f\x1f" "0.00\x1f" "0.00\x1f" "1");
}

TEST(GearSignature, ReadsAndTruncatesHeaderCards) {
    const GearSignature g = GearSignature::FromHeader(Cards({{"telescop", "  Esprit 100 "}, {"INSTRUME", "ASI2600MM"},
                                                             {"FOCALLEN", "550"}, {"XPIXSZ", " 7.52 "},
                                                             {"NAXIS1", "3124.9"}, {"NAXIS2", "-2088.7"},
                                                             {"XBINNING", "2"}}));
    EXPECT_EQ(S(g.Telescope), "Esprit 100");
    // Fractions are cut toward zero: 3124.9 gives 3124, not 3125, and -2088.7 gives -2088, where
    // rounding or flooring would give -2089.
    EXPECT_EQ(g.Width, 3124);
    EXPECT_EQ(g.Height, -2088);
    EXPECT_EQ(g.Binning, 2);
    // Names in the key are lower-cased and lose their spaces, so "Esprit 100" becomes "esprit100";
    // numbers carry two decimals.
    EXPECT_EQ(S(g.GearIdentity()), "esprit100\x1f" "asi2600mm\x1f" "550.00\x1f" "7.52\x1f" "2");
    EXPECT_EQ(S(g.DescribeBinning()), " (bin 2)");

    // Unreadable binning counts as 1; a parsed 0 stays 0 but counts as factor 1.
    EXPECT_EQ(GearSignature::FromHeader(Cards({{"XBINNING", "two"}})).Binning, 1);
    EXPECT_EQ(GearSignature::FromHeader(Cards({{"XBINNING", "0"}})).BinFactor(), 1);
    // 1e12 does not fit a 32-bit int, so the width stops at the largest value instead of
    // overflowing.
    EXPECT_EQ(GearSignature::FromHeader(Cards({{"NAXIS1", "1e12"}})).Width, 2147483647);
    // Named non-numbers are not measurements.
    const GearSignature nan = GearSignature::FromHeader(Cards({{"XPIXSZ", "NaN"}, {"FOCALLEN", "Infinity"}}));
    // Zero marks a missing measurement, so this signature still agrees with itself below. A stored
    // NaN would compare unequal even to itself.
    EXPECT_EQ(nan.PixelSize, 0);
    EXPECT_EQ(nan.FocalLength, 0);
    EXPECT_TRUE(nan.SameRig(nan));
}

TEST(GearSignature, PitchesAndSensorWidths) {
    const GearSignature binned = GearSignature::FromHeader(Cards({{"XPIXSZ", "7.52"}, {"XBINNING", "2"}}));
    // A binned header leaves open whether XPIXSZ already includes the binning, so both readings
    // are kept: 7.52 / 2 = 3.76 and 7.52 itself. The first one lets it match the unbinned 3.76 in
    // either order.
    ASSERT_EQ(binned.PixelPitches().size(), 2u);
    EXPECT_DOUBLE_EQ(binned.PixelPitches()[0], 3.76);
    EXPECT_DOUBLE_EQ(binned.PixelPitches()[1], 7.52);
    const GearSignature native = GearSignature::FromHeader(Cards({{"XPIXSZ", "3.76"}}));
    EXPECT_TRUE(binned.SameRig(native));
    EXPECT_TRUE(native.SameRig(binned));

    const GearSignature wide = GearSignature::FromHeader(Cards({{"NAXIS1", "6248"}, {"XPIXSZ", "3.76"}}));
    ASSERT_EQ(wide.SensorWidths().size(), 1u);
    // 6248 px times 3.76 µm is 23492.48 µm, or 23.49248 mm.
    EXPECT_NEAR(wide.SensorWidths()[0], 23.49248, 1e-12);
    // At bin 2 there are two candidate pitches, hence two candidate widths.
    EXPECT_EQ(Gear("", "", 0, 3.76, 2, 3124).SensorWidths().size(), 2u);
}

TEST(GearSignature, FocalLengthToleranceIsRelativeToTheSecondSignature) {
    struct Case { double first, second; bool same; };
    const Case cases[] = {
        {500, 510, true},     // 10 / 510 < 2 %
        {500, 511, false},    // 11 / 511 > 2 %
        {510, 500, true},     // 10 / 500 is exactly 2 %
        {510.2, 500, false},  // 10.2 / 500 > 2 %, while the other order passes
        {500, 510.2, true},
        {0, 900, true},       // a side without focal length agrees
    };
    // Names are empty and pixel sizes zero, so nothing but the focal length can decide the result.
    for (const auto& c : cases)
        EXPECT_EQ(Gear("", "", c.first, 0).SameRig(Gear("", "", c.second, 0)), c.same) << c.first << " vs " << c.second;
}

TEST(GearSignature, LenientNames) {
    struct Case { const char* a; const char* b; bool same; };
    const Case cases[] = {
        {"ZWO ASI2600MM Pro", "ASI2600MM-Pro", true},   // contained after normalisation
        {"ASI2600MM", "ASI294MM", false},
        {"Camera 2", "ASI294MM", true},                  // generic word and a number
        {"Telescope ASCOM", "Esprit 100", true},         // generic with the driver suffix
        {"unKnown", "Esprit 100", true},
        {"\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBF", "Esprit 100", true},  // non-ASCII only
        {"", "Esprit 100", true},
        {"RedCat 51", "Esprit 100", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GearSignature::SameName(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " / " << c.b;
    EXPECT_TRUE(GearSignature::IsGenericDeviceName(QStringLiteral("Camera1")));
    EXPECT_FALSE(GearSignature::IsGenericDeviceName(QStringLiteral("Main Scope ASCOM 2")));  // "ascom" goes only at the very end
    EXPECT_TRUE(GearSignature::IsGenericDeviceName(QStringLiteral("mainscopeASCOM")));
    EXPECT_FALSE(GearSignature::Named(QStringLiteral("UNKNOWN")));
    // A placeholder telescope name and zero measurements are left out of the text rather than
    // printed.
    EXPECT_EQ(S(Gear("unknown", "ASI533", 0, 0).Describe(NumberCulture::Invariant())), "ASI533");
}

TEST(GearSignature, DescribeUsesTheGivenCulture) {
    NumberCulture comma;
    comma.DecimalSeparator = ",";
    comma.GroupSeparator = ".";
    // The focal length is rounded to whole millimetres: 549.6 prints as 550.
    EXPECT_EQ(S(Gear("Esprit 100", "ASI2600MM", 549.6, 3.76).Describe(comma)), "Esprit 100 550mm ASI2600MM");
    // No group separator appears, although this culture defines one: 1234, not 1.234.
    EXPECT_EQ(S(Gear("", "", 1234.4, 0).Describe(comma)), "1234mm");
    // The identity is a key, never localised.
    EXPECT_EQ(S(Gear("", "", 549.555, 3.764).GearIdentity()), "\x1f\x1f" "549.56\x1f" "3.76\x1f" "1");
}

TEST(GearVariants, CountsOrderAndRepresentative) {
    const GearSignature a = Gear("Esprit 100", "ASI2600MM", 550, 3.76);
    const GearSignature b = Gear("RedCat 51", "ASI533MC", 250, 3.76);
    std::vector<std::size_t> assigned;
    // The numbers run backwards on purpose of the check: a holds 5, 3 and 1, so First and Last
    // must be the smallest and largest value, not the first and last one met. The assigned list
    // gives, for each input, the index of its variant in the result.
    auto v = GearVariants::Compute({a, b, a, b, a}, {5, 4, 3, 2, 1}, &assigned);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].Count, 3);
    EXPECT_EQ(v[0].Gear, a);
    EXPECT_EQ(v[0].First, 1);
    EXPECT_EQ(v[0].Last, 5);
    EXPECT_EQ(assigned, (std::vector<std::size_t>{0, 1, 0, 1, 0}));

    v = GearVariants::Compute({b, a, b, a}, {0, 0, 0, 0});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].Gear, b);  // equal counts: first seen first

    // Telescope only, then a fuller reading of the same rig: the fuller one represents it.
    const GearSignature sparse = Gear("Esprit 100", "", 0, 0);
    v = GearVariants::Compute({sparse, a}, {0, 0});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].Gear, a);
    // Equal detail: the unbinned reading wins.
    const GearSignature binned = Gear("Esprit 100", "ASI2600MM", 550, 7.52, 2);
    // Both readings describe one rig, since 7.52 at bin 2 is 3.76 unbinned. The binned one comes
    // first here, so input order cannot explain the choice.
    v = GearVariants::Compute({binned, a}, {0, 0});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].Gear, a);

    const std::vector<GearVariant> twelve = {GearVariant{12, GearSignature{}, 0, 0}, GearVariant{3, a, 0, 0}};
    EXPECT_EQ(S(GearVariants::Describe(twelve, NumberCulture::Invariant())),
              "12\xC3\x97 unknown gear, 3\xC3\x97 Esprit 100 550mm ASI2600MM");
}

}  // namespace
}  // namespace qm
