/*
 * Checks how a frame's sharpness is judged against the best its own camera and pixel scale have
 * reached. RigKeys groups frames by camera and scale, InstrumentFloors derives a floor per group,
 * and ApplyRigBaseline writes a ratio and a reason or warning into the scanned frames. ApplyPlain
 * chains these steps without altitude, while the last test goes through SessionRules::Apply.
 * Frames are shared pointers judged in place, so the tests read results back from the frames they
 * passed in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuleFrames.h"
#include "engine/RigBaseline.h"
#include "engine/SessionRules.h"

namespace qm {
namespace {

using RigKey = SessionRules::RigKey;
using Strings = std::vector<std::string>;

// A usable frame whose FWHM in arcseconds is `fwhm` (pixel scale `scale`).
std::shared_ptr<FrameResult> RigFrame(double fwhm, const char* filter = "L", double scale = 1.0,
                                      const char* instrument = "Cam") {
    auto f = test::Light();
    f->PixelScale = scale;
    // Kept in pixels, so that multiplying by the scale gives `fwhm` back: 8.0 at scale 2.0 is
    // stored as 4.0.
    f->MedianFwhm = fwhm / scale;
    f->Filter = filter;
    f->Instrument = instrument;
    return f;
}

FrameList Many(int count, double fwhm, const char* filter = "L") {
    FrameList frames;
    for (int i = 0; i < count; ++i) frames.push_back(RigFrame(fwhm, filter));
    return frames;
}

FrameList Join(std::initializer_list<FrameList> lists) {
    FrameList out;
    // Copies the pointers, not the frames: a verdict written through the joined list shows in the
    // source lists too.
    for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
}

TEST(RigBaseline, RigKeysClusterScalesInSmallSteps) {
    // Given out of order: the clusters follow the sorted scales.
    const double scales[] = {1.046, 1.000, 1.070, 1.030, 1.015};
    FrameList frames;
    for (double s : scales) frames.push_back(RigFrame(2.0, "L", s));
    frames.push_back(RigFrame(2.0, "L", 1.000, "Other"));
    auto unscaled = RigFrame(2.0);
    unscaled->PixelScale.reset();
    frames.push_back(unscaled);
    auto binned = RigFrame(2.0, "L", 2.0);
    frames.push_back(binned);

    const auto keys = SessionRules::RigKeys(frames);
    // Sorted, the Cam scales grow by about 1.5% a step up to 1.046, then by 2.3% to 1.070. Small
    // steps chain, so 1.046 shares the key 1.000 although it lies 4.6% above it; the wider step
    // opens a new cluster. The smallest scale names the cluster.
    const RigKey expected[] = {{"Cam", 1.000}, {"Cam", 1.000}, {"Cam", 1.070}, {"Cam", 1.000},
                               {"Cam", 1.000}, {"Other", 1.000}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(keys.count(frames[i].get()));
        EXPECT_EQ(keys.at(frames[i].get()), expected[i]);
    }
    EXPECT_FALSE(keys.count(unscaled.get()));
    EXPECT_EQ(keys.at(binned.get()), (RigKey{"Cam", 2.0}));
}

TEST(RigBaseline, FloorIsAFactorOfTheTenthPercentile) {
    FrameList frames = {RigFrame(2), RigFrame(3), RigFrame(4), RigFrame(5), RigFrame(6), RigFrame(1, "L", 1, "Other")};
    // Counted in, 0.5 would pull the percentile down to 1.25 and the floor from 1.44 to 0.75.
    auto starless = RigFrame(0.5);
    starless->NStars = 0;  // not usable: left out of the floor
    frames.push_back(starless);
    const auto keys = SessionRules::RigKeys(frames);
    const SessionRules::RigOf rigOf = [&](const FrameResult& f) { return keys.at(&f); };
    const auto floors = SessionRules::InstrumentFloors(frames, RuleSettings{}, rigOf);
    // numpy.percentile([2, 3, 4, 5, 6], 10) = 2.4
    EXPECT_DOUBLE_EQ(floors.at(RigKey{"Cam", 1.0}), 0.6 * 2.4);
    EXPECT_DOUBLE_EQ(floors.at(RigKey{"Other", 1.0}), 0.6);
}

// Zenith FWHM without altitude: the frame's own FWHM in arcseconds.
void ApplyPlain(const FrameList& scan, const FrameList& history, const RuleSettings& s) {
    for (const auto& f : scan) SessionRules::ApplyFrameVerdict(*f, s);
    // A scanned frame counts towards its own baseline, so 18 frames of history make 19 with it.
    // The keys must cover the whole pool, because the lookup below throws for a frame without one.
    const FrameList pool = Join({scan, history});
    const auto keys = SessionRules::RigKeys(pool);
    SessionRules::ApplyRigBaseline(
        scan, pool, s, [](const FrameResult& f) { return f.FwhmArcsec(); },
        [&](const FrameResult& f) { return keys.at(&f); });
}

struct BaselineCase {
    const char* name;
    FrameList history;
    std::shared_ptr<FrameResult> frame;
    std::optional<double> ratio;
    Strings reasons;
};

TEST(RigBaseline, RatioAgainstTheRigsBest) {
    // Against a best of 2.0, 4.0 gives 2.00 and 3.2 gives 1.6, which is not above the limit. Ha is
    // allowed 2.0 x 1.6 = 3.2, and 5.0 / 3.2 = 1.5625 is stored as 1.56. Eight R frames and the
    // judged one make nine, one short of a filter factor, so that reason names no filter.
    const BaselineCase cases[] = {
        {"baseline-with-filter-factor", Many(20, 2.0), RigFrame(4.0), 2.0,
         {"soft for this rig (FWHM 4.0\u2033, 4.0\u2033 allowing for altitude - 2.00\u00D7 its best of 2.0\u2033 in L)"}},
        {"at-the-limit", Many(20, 2.0), RigFrame(3.2), 1.6, {}},
        {"nineteen-frames-are-too-few", Many(18, 2.0), RigFrame(4.0), std::nullopt, {}},
        {"filter-with-nine-frames-has-no-factor", Join({Many(20, 2.0), Many(8, 2.0, "R")}), RigFrame(4.0, "R"), 2.0,
         {"soft for this rig (FWHM 4.0\u2033, 4.0\u2033 allowing for altitude - 2.00\u00D7 its best of 2.0\u2033)"}},
        // Ha runs at 2.5 times the rig median; its factor stops at 1.6.
        {"narrowband-factor-is-capped", Join({Many(20, 2.0), Many(10, 5.0, "Ha")}), RigFrame(5.0, "Ha"), 1.56, {}},
        {"other-camera-has-no-baseline", Many(20, 2.0), RigFrame(4.0, "L", 1.0, "Other"), std::nullopt, {}},
        {"other-binning-has-no-baseline", Many(20, 2.0), RigFrame(8.0, "L", 2.0), std::nullopt, {}},
        {"no-history-and-a-short-scan", {}, RigFrame(4.0), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlain({c.frame}, c.history, RuleSettings{});
        EXPECT_EQ(c.frame->RigFwhmRatio, c.ratio);
        EXPECT_EQ(c.frame->Reasons, c.reasons);
        for (const auto& h : c.history) EXPECT_FALSE(h->RigFwhmRatio);
    }
}

TEST(RigBaseline, ScanAloneCanReachABaseline) {
    // Nineteen and one just make the 20 frames needed; the single 4.0 leaves the tenth percentile
    // at 2.0.
    FrameList scan = Many(19, 2.0);
    scan.push_back(RigFrame(4.0));
    ApplyPlain(scan, {}, RuleSettings{});
    EXPECT_EQ(scan[0]->RigFwhmRatio, 1.0);
    EXPECT_EQ(scan[19]->RigFwhmRatio, 2.0);
    EXPECT_EQ(scan[19]->RejectedFor, IssueClass::Soft);
}

TEST(RigBaseline, SwitchedOffOrNotCheckedOrInAnotherCulture) {
    RuleSettings off;
    // Zero turns the comparison off, and a ratio from an earlier pass must still be cleared.
    off.RigSoftRatio = 0;
    auto frame = RigFrame(4.0);
    frame->RigFwhmRatio = 9.0;  // left from an earlier pass
    ApplyPlain({frame}, Many(20, 2.0), off);
    EXPECT_FALSE(frame->RigFwhmRatio);
    EXPECT_TRUE(frame->Reasons.empty());

    RuleSettings notChecked;
    // Soft is not among the classes to reject for, so the finding becomes a warning and the
    // verdict stays good.
    notChecked.RejectFor = IssueClass::Clouds;
    ApplyPlain({frame}, Many(20, 2.0), notChecked);
    EXPECT_EQ(frame->Warnings,
              Strings{"soft for this rig (FWHM 4.0\u2033, 4.0\u2033 allowing for altitude - 2.00\u00D7 its best of 2.0\u2033 in L) - not checked"});
    EXPECT_EQ(frame->Verdict, "good");

    RuleSettings comma;
    comma.Culture = test::CommaCulture();
    ApplyPlain({frame}, Many(20, 2.0), comma);
    EXPECT_EQ(frame->Reasons,
              Strings{"soft for this rig (FWHM 4,0\u2033, 4,0\u2033 allowing for altitude - 2,00\u00D7 its best of 2,0\u2033 in L)"});
}

// Through the session rules, so the rig's floor and the zenith FWHM come in: a 5.0" frame at
// airmass 2 counts as 3.42" at the zenith (floor 0.6 x 2.0; numpy on the zenith formula).
TEST(RigBaseline, AltitudeIsAllowedFor) {
    auto frame = RigFrame(5.0);
    // The floor of 1.2 is taken out in squares: sqrt(25 - 1.44) = 4.85, times 2^-0.6 is 3.20, and
    // with the floor put back 3.42. Over 2.0 that is 1.71; unscaled it would be 2.50.
    frame->Airmass = 2.0;
    const FrameList scan = {frame};
    RuleSettings s;
    SessionRules::ApplyFrameVerdict(*frame, s);
    SessionRules::Apply(scan, s, Many(20, 2.0));
    EXPECT_EQ(frame->RigFwhmRatio, 1.71);
    EXPECT_EQ(frame->Reasons,
              Strings{"soft for this rig (FWHM 5.0\u2033, 3.4\u2033 allowing for altitude - 1.71\u00D7 its best of 2.0\u2033 in L)"});
    EXPECT_EQ(frame->Verdict, "bad");
}

}  // namespace
}  // namespace qm
