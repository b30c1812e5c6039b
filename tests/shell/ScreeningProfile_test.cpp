/*
 * Checks that a new profile takes over the thresholds of the balanced built-in, and that labels
 * and descriptions are worked out from the values a profile holds at that moment. The same profile
 * is described in two number formats, then copied and changed to cover limits that are switched
 * off, both FWHM units and hand-made changes.
 */
#include <gtest/gtest.h>

#include "shell/ScreeningProfile.h"

namespace qm {
namespace {

NumberCulture Comma() {
    NumberCulture c;
    c.DecimalSeparator = ",";
    c.GroupSeparator = ".";
    return c;
}

TEST(ScreeningProfile, ConstructorHoldsBalancedValuesAndBuiltInsTheirLabels) {
    ScreeningProfile p;
    const auto& balanced = ScreeningProfile::BuiltIns()[1];
    EXPECT_EQ(p.Name, "");
    EXPECT_FALSE(p.IsBuiltIn || p.IsCustom);
    EXPECT_EQ(p.Label(), "");
    for (auto [mine, theirs] : {std::pair{p.Trail, balanced.Trail}, {p.GlowWarning, balanced.GlowWarning},
                                {p.MinAltitude, balanced.MinAltitude}, {p.RigSoftRatio, balanced.RigSoftRatio},
                                {p.HaloRatio, balanced.HaloRatio}, {p.SessionFwhmRatio, balanced.SessionFwhmRatio}})
        EXPECT_EQ(mine, theirs);
    const auto& b = ScreeningProfile::BuiltIns();
    EXPECT_EQ(b[0].Label(), "Perfect only");
    EXPECT_EQ(b[1].Label(), "Balanced (default)");
    EXPECT_EQ(b[2].Label(), "Permissive");
    EXPECT_EQ(&b, &ScreeningProfile::BuiltIns()) << "made once and shared";
}

TEST(ScreeningProfile, DescriptionsFromValuesInTheCulture) {
    ScreeningProfile night;
    night.Name = "Night";
    EXPECT_EQ(night.Description(NumberCulture::Invariant()),
              "Night - trailing above 0.15, stars 20% dimmer (cloud), bright-star halos 1.30\u00D7 wider, stars 1.3\u00D7 "
              "softer than the session or 1.60\u00D7 than the rig's best, below 20\u00B0 altitude.");
    EXPECT_EQ(night.Description(Comma()),
              "Night - trailing above 0,15, stars 20% dimmer (cloud), bright-star halos 1,30\u00D7 wider, stars 1,3\u00D7 "
              "softer than the session or 1,60\u00D7 than the rig's best, below 20\u00B0 altitude.");

    ScreeningProfile open = night;
    // Zero switches a limit off: the comparison with the rig's best leaves the sentence and the
    // altitude part turns into "no altitude limit". MaxFwhm works the other way round, adding its
    // clause once it is set.
    open.RigSoftRatio = 0;
    open.MinAltitude = 0;
    open.MaxFwhm = 3.5;
    open.MaxFwhmInPixels = true;
    const std::string text = open.Description(NumberCulture::Invariant());
    EXPECT_TRUE(text.ends_with("\u00D7 softer than the session; no altitude limit, FWHM above 3.5 px.")) << text;
    open.MaxFwhmInPixels = false;
    EXPECT_TRUE(open.Description(NumberCulture::Invariant()).ends_with("FWHM above 3.5\u2033.")) ;

    // IsCustom outweighs the values: the changed Trail of 0.5 is not mentioned, and the text is
    // the same in each culture.
    ScreeningProfile custom;
    custom.IsCustom = true;
    custom.Trail = 0.5;
    EXPECT_EQ(custom.Description(Comma()), "Custom - thresholds changed by hand. Save them as a profile to keep them.");
    EXPECT_EQ(ScreeningProfile::BuiltIns()[2].Description(Comma()), *ScreeningProfile::BuiltIns()[2].BuiltInDescription);
}

}  // namespace
}  // namespace qm
