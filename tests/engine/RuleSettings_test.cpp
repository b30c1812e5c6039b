#include <gtest/gtest.h>

#include "RuleFrames.h"
#include "engine/RuleSettings.h"

namespace qm {
namespace {

// The defaults are the thresholds every profile starts from and the fixed ones no profile
// sets; a slip here would move every verdict.
TEST(RuleSettings, NewSettingsHoldTheDefaults) {
    const RuleSettings s;
    EXPECT_EQ(s.RejectFor, static_cast<IssueClass>(15));
    EXPECT_FALSE(HasFlag(s.RejectFor, IssueClass::LowAltitude));
    EXPECT_DOUBLE_EQ(s.MaxCoherentEllip, 0.15);
    EXPECT_DOUBLE_EQ(s.GlowWarning, 0.2);
    EXPECT_DOUBLE_EQ(s.SessionFwhmRatio, 1.3);
    EXPECT_DOUBLE_EQ(s.FewStarsRatio, 0.5);
    EXPECT_DOUBLE_EQ(s.BrightSkyRatio, 2.0);
    EXPECT_DOUBLE_EQ(s.BrightSkyStarRatio, 0.65);
    EXPECT_DOUBLE_EQ(s.DimmerFraction, 0.2);
    EXPECT_DOUBLE_EQ(s.HaloRatio, 1.3);
    EXPECT_DOUBLE_EQ(s.BrightSkyMinRatio, 1.5);
    EXPECT_DOUBLE_EQ(s.FloorFactor, 0.6);
    EXPECT_DOUBLE_EQ(s.MinAltitude, 20);
    EXPECT_EQ(s.MinSessionFrames, 5);
    EXPECT_DOUBLE_EQ(s.SoftFwhmArcsec, 6.5);
    EXPECT_DOUBLE_EQ(s.MaxFwhm, 0);
    EXPECT_FALSE(s.MaxFwhmInPixels);
    EXPECT_DOUBLE_EQ(s.SoftMaxPixelScale, 2.0);
    EXPECT_DOUBLE_EQ(s.RigSoftRatio, 1.6);
    EXPECT_EQ(s.MinRigFrames, 20);
    EXPECT_EQ(s.MinFilterFrames, 10);
    EXPECT_DOUBLE_EQ(s.FocusDriftRatio, 1.15);
    EXPECT_EQ(s.FocusDriftRun, 3);
    EXPECT_EQ(s.Culture, NumberCulture::Invariant());
}

// Equality compares every field, the culture included.
TEST(RuleSettings, EqualityCoversThresholdsAndCulture) {
    RuleSettings a, b;
    EXPECT_EQ(a, b);
    b.HaloRatio = 1.4;
    EXPECT_NE(a, b);
    b = a;
    b.RejectFor = IssueClass::Soft;
    EXPECT_NE(a, b);
    b = a;
    b.Culture = test::CommaCulture();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qm
