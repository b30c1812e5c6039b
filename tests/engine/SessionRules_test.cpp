/*
 * Drives the session rules over small synthetic frames and pins the resulting verdicts, reasons,
 * warnings, ratios and flags. Judging has two stages that run in order: ApplyFrameVerdict looks at
 * one frame alone and clears what an earlier judgement left, then Apply compares frames within
 * their session and adds to those lists. Table rows change a default frame or session, adjust the
 * settings and state the full outcome. Other tests build inputs for one rule, such as halo, cloud
 * glow or star dimming. The last ones cover repeated judging, concurrent passes and null entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RuleFrames.h"
#include "engine/SessionRules.h"

namespace qm {
namespace {

using Strings = std::vector<std::string>;
using test::Light;
using test::Session;

constexpr IssueClass kAllSwitchable = static_cast<IssueClass>(15);

// ---- The absolute stage -------------------------------------------------------------------

struct Judgement {
    const char* verdict;
    // Both lists are compared as whole vectors, so a row fixes the order of the findings and their
    // exact text as well as their presence.
    Strings reasons;
    Strings warnings;
    // Holds the class of the first reason only. Later reasons do not change it, and findings that
    // end up as warnings leave it at None.
    IssueClass rejectedFor;
    bool unusable;
};

// Uses EXPECT rather than ASSERT, so one failing field does not hide the others. The caller sets
// the trace with the row's name, since these lines are shared by both tables.
void ExpectJudgement(const FrameResult& f, const Judgement& expected) {
    EXPECT_EQ(f.Verdict, expected.verdict);
    EXPECT_EQ(f.Reasons, expected.reasons);
    EXPECT_EQ(f.Warnings, expected.warnings);
    EXPECT_EQ(f.RejectedFor, expected.rejectedFor);
    EXPECT_EQ(f.Unusable, expected.unusable);
}

// `Subject` is what the case sets up: one frame, or the frames of one session.
template <class Subject>
struct JudgeCase {
    const char* name;
    // May be left empty, which keeps the default frame or session. Calling an empty std::function
    // throws, so the loops test it first; the same goes for settings.
    std::function<void(Subject&)> setUp;
    std::function<void(RuleSettings&)> settings;
    Judgement expected;
};

// Each row starts from Light(), whose FWHM is 3.0 px: at 1.5 arcsec per pixel it measures 4.5,
// which is over a limit of 4.0 but passes a limit of 4.5. Limits are exclusive, so a value equal
// to one is accepted. The soft-star warning needs a scale of at most 2.0 and more than 6.5 arcsec:
// 3.5 x 2.0 = 7.0 warns, 3.25 x 2.0 = 6.5 does not, and at scale 2.01 the check is off. A negative
// MaxFwhm switches the limit off together with its missing-scale warning.
const JudgeCase<FrameResult> kVerdicts[] = {
    {"not-measured", [](FrameResult& f) { f.Measured = false; f.CoherentEllip = 0.5; }, {}, "unknown", {}, {},
     IssueClass::None, false},
    {"no-stars-even-when-nothing-is-rejected-for", [](FrameResult& f) { f.NStars = 0; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::None; }, "unknown",
     {"no stars detected - overcast, dew or a covered scope?"}, {}, IssueClass::None, true},
    {"clean", {}, {}, "good", {}, {}, IssueClass::None, false},
    {"ellipticity-at-limit-is-not-trailed", [](FrameResult& f) { f.CoherentEllip = 0.15; }, {}, "good", {}, {},
     IssueClass::None, false},
    {"trailed", [](FrameResult& f) { f.CoherentEllip = 0.238; f.TrailAngle = 112.5; }, {}, "bad",
     {"trailed stars (ellipticity 0.24 at 113\u00B0)"}, {}, IssueClass::Roundness, true},
    {"trailed-not-checked", [](FrameResult& f) { f.CoherentEllip = 0.238; f.TrailAngle = 112.5; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::Soft | IssueClass::Clouds | IssueClass::BrightSky; }, "good", {},
     {"trailed stars (ellipticity 0.24 at 113\u00B0) - not checked"}, IssueClass::None, false},
    {"pixel-limit-at-limit", [](FrameResult& f) { f.MedianFwhm = 4.0; },
     [](RuleSettings& s) { s.MaxFwhm = 4.0; s.MaxFwhmInPixels = true; }, "good", {}, {}, IssueClass::None, false},
    {"pixel-limit-over", [](FrameResult& f) { f.PsfFwhm = 4.26; },
     [](RuleSettings& s) { s.MaxFwhm = 4.0; s.MaxFwhmInPixels = true; }, "bad",
     {"FWHM 4.3 px, over the 4.0 px limit"}, {}, IssueClass::Soft, false},
    {"trailed-and-over-limit-in-order", [](FrameResult& f) { f.CoherentEllip = 0.2; f.TrailAngle = 10; f.MedianFwhm = 5; },
     [](RuleSettings& s) { s.MaxFwhm = 4.0; s.MaxFwhmInPixels = true; }, "bad",
     {"trailed stars (ellipticity 0.20 at 10\u00B0)", "FWHM 5.0 px, over the 4.0 px limit"}, {},
     IssueClass::Roundness, true},
    {"arcsec-limit-over", [](FrameResult& f) { f.PixelScale = 1.5; },
     [](RuleSettings& s) { s.MaxFwhm = 4.0; }, "bad", {"FWHM 4.5\u2033, over the 4.0\u2033 limit"}, {},
     IssueClass::Soft, false},
    {"arcsec-limit-at-limit", [](FrameResult& f) { f.PixelScale = 1.5; },
     [](RuleSettings& s) { s.MaxFwhm = 4.5; }, "good", {}, {}, IssueClass::None, false},
    {"arcsec-limit-without-pixel-scale-warns-only", [](FrameResult& f) { f.PixelScale.reset(); f.MedianFwhm = 9; },
     [](RuleSettings& s) { s.MaxFwhm = 4.0; }, "good", {},
     {"FWHM limit not applied - no pixel scale in the header (set the limit in pixels)"}, IssueClass::None, false},
    {"no-limit-no-warning", [](FrameResult& f) { f.PixelScale.reset(); f.MedianFwhm = 9; },
     [](RuleSettings& s) { s.MaxFwhm = -1; }, "good", {}, {}, IssueClass::None, false},
    {"soft-stars-at-max-scale", [](FrameResult& f) { f.PixelScale = 2.0; f.MedianFwhm = 3.5; }, {}, "good", {},
     {"soft stars (FWHM 7.0\u2033) - seeing or focus"}, IssueClass::None, false},
    {"soft-stars-never-not-checked", [](FrameResult& f) { f.PixelScale = 2.0; f.MedianFwhm = 3.5; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::None; }, "good", {},
     {"soft stars (FWHM 7.0\u2033) - seeing or focus"}, IssueClass::None, false},
    {"soft-stars-off-above-max-scale", [](FrameResult& f) { f.PixelScale = 2.01; f.MedianFwhm = 3.5; }, {}, "good",
     {}, {}, IssueClass::None, false},
    {"soft-stars-at-threshold", [](FrameResult& f) { f.PixelScale = 2.0; f.MedianFwhm = 3.25; }, {}, "good", {}, {},
     IssueClass::None, false},
};

TEST(SessionRulesVerdict, AbsoluteChecks) {
    for (const auto& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        // A fresh frame and fresh settings for each row, so that no change made by one row reaches
        // the next.
        auto f = Light();
        if (c.setUp) c.setUp(*f);
        RuleSettings s;
        if (c.settings) c.settings(s);
        // Leftovers of an earlier judgement must not survive.
        f->Reasons = {"old"};
        f->Warnings = {"old"};
        // No row expects BrightSky, so a class that was not reset fails the comparison whichever
        // row is running.
        f->RejectedFor = IssueClass::BrightSky;
        f->Unusable = true;
        SessionRules::ApplyFrameVerdict(*f, s);
        ExpectJudgement(*f, c.expected);
    }
}

TEST(SessionRulesVerdict, TextsFollowTheCulture) {
    auto f = Light();
    f->CoherentEllip = 0.238;
    f->TrailAngle = 112.5;
    f->PixelScale = 1.5;
    f->MedianFwhm = 4.7;
    RuleSettings s;
    // The frame measures 7.05 arcsec, so this limit of 6.5 is exceeded and its text appears among
    // the reasons, while the soft-star text still goes to the warnings. One frame thus shows the
    // decimal comma in both lists.
    s.MaxFwhm = 6.5;
    s.Culture = test::CommaCulture();
    SessionRules::ApplyFrameVerdict(*f, s);
    EXPECT_EQ(f->Reasons, (Strings{"trailed stars (ellipticity 0,24 at 113\u00B0)", "FWHM 7,1\u2033, over the 6,5\u2033 limit"}));
    // 4.7 x 1.5 is stored as 7.05 and shown to one place with the tie away from zero.
    EXPECT_EQ(f->Warnings, Strings{"soft stars (FWHM 7,1\u2033) - seeing or focus"});
}

TEST(SessionRulesVerdict, JudgingTwiceGivesTheSameLists) {
    auto f = Light();
    f->CoherentEllip = 0.3;
    f->PixelScale = 2.0;
    f->MedianFwhm = 3.5;
    RuleSettings s;
    // With only Soft rejected for, the trailing finding becomes a "not checked" warning. The 7.0
    // arcsec stars add a second one, so both warnings must be rebuilt, not appended, on the second
    // pass.
    s.RejectFor = IssueClass::Soft;
    SessionRules::ApplyFrameVerdict(*f, s);
    // A copy by value, because the second pass rewrites the same frame in place.
    const FrameResult first = *f;
    SessionRules::ApplyFrameVerdict(*f, s);
    EXPECT_EQ(f->Warnings, first.Warnings);
    EXPECT_EQ(f->Reasons, first.Reasons);
    EXPECT_EQ(f->Warnings.size(), 2u);
}

TEST(SessionRulesReport, FirstReasonSetsTheClassAndUnusableOnlyWhenFlagged) {
    FrameResult f;
    RuleSettings s;
    s.RejectFor = IssueClass::Soft | IssueClass::Clouds;
    // Roundness is not in RejectFor, so this lands in the warnings with the suffix, and its
    // unusable flag has no effect.
    SessionRules::Report(f, s, IssueClass::Roundness, "a", true);
    SessionRules::Report(f, s, IssueClass::Soft, "b", false);
    // Checked between the calls: "a" was flagged but not rejected for, and "b" was rejected for
    // but not flagged. Only a finding that is both, as "c" is, makes the frame unusable.
    EXPECT_FALSE(f.Unusable);
    SessionRules::Report(f, s, IssueClass::Clouds, "c", true);
    EXPECT_EQ(f.Warnings, Strings{"a - not checked"});
    EXPECT_EQ(f.Reasons, (Strings{"b", "c"}));
    // "c" is also a rejection, but the class stays with "b", which came first.
    EXPECT_EQ(f.RejectedFor, IssueClass::Soft);
    EXPECT_TRUE(f.Unusable);
    EXPECT_EQ(f.Verdict, "unknown");  // the calling stage sets it
}

// ---- The relative stage -------------------------------------------------------------------

void Judge(const FrameList& frames, const RuleSettings& s, const FrameList& history = {}) {
    // The absolute stage must finish for all frames before Apply, because it resets the lists that
    // Apply adds to and sets the verdict that Apply may turn to bad. Each pointer is dereferenced
    // here, so the list must not contain null.
    for (const auto& f : frames) SessionRules::ApplyFrameVerdict(*f, s);
    SessionRules::Apply(frames, s, history);
}

TEST(SessionRulesApply, FrameWithoutStarsBelongsToNoSession) {
    auto frames = Session(5);
    frames[2]->NStars = 0;
    // Low enough to earn a low-altitude reason if the frame took part in a session. The single
    // reason expected below is the one about missing stars from the absolute stage.
    frames[2]->Altitude = 5;
    Judge(frames, RuleSettings{});
    EXPECT_EQ(frames[2]->Verdict, "unknown");
    EXPECT_EQ(frames[2]->SessionSize, 0);
    // The ratios are optionals, so this tests that none was stored, which differs from a stored
    // zero.
    EXPECT_FALSE(frames[2]->FwhmRatio || frames[2]->StarRatio || frames[2]->SkyRatio);
    EXPECT_EQ(frames[2]->Reasons.size(), 1u);
    // The other four form a small session.
    EXPECT_EQ(frames[0]->SessionSize, 4);
}

TEST(SessionRulesApply, SmallSessionsAreLeftUnchecked) {
    struct Case {
        const char* name;
        int count;
        const char* warning;
    };
    const Case cases[] = {
        {"one-frame", 1,
         "clouds, bright sky and soft stars not checked - only 1 frame of this target/filter/exposure that night (needs 5); judge by eye"},
        {"four-frames", 4,
         "clouds, bright sky and soft stars not checked - only 4 frames of this target/filter/exposure that night (needs 5); judge by eye"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With one frame, front and back are the same, so that frame carries all three oddities.
        // With four, the first is low and short of stars and the last has the bright sky; in both
        // cases every frame of the session gets the same single warning.
        auto frames = Session(c.count);
        frames[0]->Altitude = 10;         // low, but not checked
        frames[0]->NStars = 10;           // few, but not checked
        frames.back()->SkyLevel = 1000;  // bright, but not checked
        Judge(frames, RuleSettings{});
        for (const auto& f : frames) {
            EXPECT_EQ(f->SessionSize, c.count);
            EXPECT_TRUE(f->SessionUnchecked);
            EXPECT_EQ(f->Warnings, Strings{c.warning});
            // Even the low altitude is left out here, although that check needs no comparison with
            // other frames.
            EXPECT_TRUE(f->Reasons.empty());
            EXPECT_EQ(f->Verdict, "good");
            EXPECT_FALSE(f->FwhmRatio || f->StarRatio || f->SkyRatio);
        }
    }
}

// A rig history of `count` frames of 2.0" at the zenith, on the scan's camera and scale.
FrameList RigHistory(int count, const char* filter = "L") {
    FrameList history;
    for (int i = 0; i < count; ++i) {
        auto f = Light(i);
        f->MedianFwhm = 2.0;
        f->Filter = filter;
        // The whole history shares one time stamp, so its frames do not spread over several
        // nights.
        f->DateObs = "2024-01-15T21:00:00";
        history.push_back(f);
    }
    return history;
}

TEST(SessionRulesApply, SmallSessionSoftForItsRigEndsBad) {
    auto frames = Session(1);
    frames[0]->MedianFwhm = 4.0;
    // The session is too small for the relative checks, but the rig history gives another
    // yardstick: 4.0 / 2.0 = 2.00 times the best. The altitude allowance changes nothing here,
    // which is why the text shows 4.0 twice.
    Judge(frames, RuleSettings{}, RigHistory(20));
    EXPECT_EQ(frames[0]->Reasons,
              Strings{"soft for this rig (FWHM 4.0\u2033, 4.0\u2033 allowing for altitude - 2.00\u00D7 its best of 2.0\u2033 in L)"});
    // The absolute stage alone leaves this frame "good"; the finding against the history is what
    // turns it to bad.
    EXPECT_EQ(frames[0]->Verdict, "bad");
    EXPECT_EQ(frames[0]->RejectedFor, IssueClass::Soft);
    // The flag still stands, since comparing with the rig does not replace the checks within the
    // session.
    EXPECT_TRUE(frames[0]->SessionUnchecked);
}

// Five frames of one session; the last is the one checked.
const JudgeCase<FrameList> kRelative[] = {
    {"all-alike", {}, {}, "good", {}, {}, IssueClass::None, false},
    {"few-stars", [](FrameList& f) { f[4]->NStars = 40; }, {}, "bad", {"few stars (40 % of session) - clouds/haze?"}, {},
     IssueClass::Clouds, true},
    {"stars-at-half-are-not-few", [](FrameList& f) { f[4]->NStars = 50; }, {}, "good", {}, {}, IssueClass::None, false},
    {"few-stars-not-checked", [](FrameList& f) { f[4]->NStars = 40; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::Roundness; }, "good", {},
     {"few stars (40 % of session) - clouds/haze? - not checked"}, IssueClass::None, false},
    {"bloated", [](FrameList& f) { f[4]->MedianFwhm = 4.2; }, {}, "bad", {"bloated stars (FWHM 1.4\u00D7 session)"}, {},
     IssueClass::Soft, false},
    {"bloated-at-limit", [](FrameList& f) { f[4]->MedianFwhm = 3.9; }, {}, "good", {}, {}, IssueClass::None, false},
    {"bright-sky", [](FrameList& f) { f[4]->SkyLevel = 250; }, {}, "bad",
     {"bright sky (2.5\u00D7 the session's darkest frames) - moon/twilight/airglow?"}, {}, IssueClass::BrightSky, false},
    {"few-stars-in-bright-sky", [](FrameList& f) { f[4]->SkyLevel = 180; f[4]->NStars = 60; }, {}, "bad",
     {"few stars (60 % of session) in a bright sky (1.8\u00D7 the darkest frames) - moon/twilight?"}, {},
     IssueClass::BrightSky, false},
    {"few-stars-in-very-bright-sky-is-bright-sky-only", [](FrameList& f) { f[4]->SkyLevel = 250; f[4]->NStars = 60; },
     {}, "bad", {"bright sky (2.5\u00D7 the session's darkest frames) - moon/twilight/airglow?"}, {},
     IssueClass::BrightSky, false},
    {"few-stars-unusable-in-bright-sky", [](FrameList& f) { f[4]->SkyLevel = 180; f[4]->NStars = 40; }, {}, "bad",
     {"few stars (40 % of session) - clouds/haze?"}, {}, IssueClass::Clouds, true},
    {"low-without-airmass", [](FrameList& f) { f[4]->Altitude = 15.5; }, {}, "bad", {"low altitude (16\u00B0, airmass 0.0)"},
     {}, IssueClass::LowAltitude, false},
    {"low-whatever-is-rejected-for", [](FrameList& f) { f[4]->Altitude = 12.25; f[4]->Airmass = 4.62; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::None; }, "bad", {"low altitude (12\u00B0, airmass 4.6)"}, {},
     IssueClass::LowAltitude, false},
    {"altitude-at-minimum", [](FrameList& f) { f[4]->Altitude = 20; }, {}, "good", {}, {}, IssueClass::None, false},
    {"minimum-altitude-zero-switches-off", [](FrameList& f) { f[4]->Altitude = -3; },
     [](RuleSettings& s) { s.MinAltitude = 0; }, "good", {}, {}, IssueClass::None, false},
    {"low-after-other-reasons-keeps-first-class", [](FrameList& f) { f[4]->NStars = 40; f[4]->Altitude = 10; }, {},
     "bad", {"few stars (40 % of session) - clouds/haze?", "low altitude (10\u00B0, airmass 0.0)"}, {},
     IssueClass::Clouds, true},
    {"unknown-stays-unknown", [](FrameList& f) { f[4]->Measured = false; f[4]->Altitude = 10; }, {}, "unknown",
     {"low altitude (10\u00B0, airmass 0.0)"}, {}, IssueClass::LowAltitude, false},
    {"findings-in-order", [](FrameList& f) { f[4]->MedianFwhm = 4.5; f[4]->NStars = 30; f[4]->SkyLevel = 300; f[4]->Altitude = 18; },
     [](RuleSettings& s) { s.RejectFor = IssueClass::Soft | IssueClass::BrightSky; }, "bad",
     {"bloated stars (FWHM 1.5\u00D7 session)", "bright sky (3.0\u00D7 the session's darkest frames) - moon/twilight/airglow?",
      "low altitude (18\u00B0, airmass 0.0)"},
     {"few stars (30 % of session) - clouds/haze? - not checked"}, IssueClass::Soft, false},
};

// Four frames keep FWHM 3.0, 100 stars and sky 100, so the changed fifth moves neither the medians
// nor the dark-sky level. FWHM 4.2 gives 4.2 / 3.0 = 1.4 and is bloated, while 3.9 gives exactly
// the limit of 1.3 and passes. A sky of 180 with 60 stars is one combined finding, but with 40
// stars the clouds finding replaces it, and with a sky of 250 the bright-sky finding does. Low
// altitude rejects whatever RejectFor says, and a missing airmass prints as 0.0.
TEST(SessionRulesApply, RelativeChecksOfOneSession) {
    for (const auto& c : kRelative) {
        SCOPED_TRACE(c.name);
        auto frames = Session(5);
        if (c.setUp) c.setUp(frames);
        RuleSettings s;
        if (c.settings) c.settings(s);
        Judge(frames, s);
        const FrameResult& f = *frames[4];
        // Holds for the unmeasured row too: such a frame still counts towards the session and can
        // collect a reason, though its verdict stays "unknown".
        EXPECT_EQ(f.SessionSize, 5);
        EXPECT_FALSE(f.SessionUnchecked);
        ExpectJudgement(f, c.expected);
    }
}

TEST(SessionRulesApply, RatiosAgainstTheSessionMedians) {
    auto frames = Session(6);
    const double fwhm[] = {2.0, 2.2, 2.4, 2.6, 3.0, 4.0};  // median 2.5
    const int stars[] = {120, 80, 100, 90, 110, 30};       // median 95
    // The quarter point of six sorted values lies at index 0.25 x 5 = 1.25, so the level is
    // interpolated: 120 + 0.25 x (140 - 120) = 125.
    const double sky[] = {100, 120, 140, 160, 180, 400};   // 25th percentile 125
    for (int i = 0; i < 6; ++i) {
        frames[i]->MedianFwhm = fwhm[i];
        frames[i]->NStars = stars[i];
        frames[i]->SkyLevel = sky[i];
    }
    // Replaces 2.2 in both the median and this frame's ratio: 2.3 / 2.5 = 0.92, where the median
    // FWHM would have given 0.88. The session median stays 2.5, halfway between 2.4 and 2.6.
    frames[1]->PsfFwhm = 2.3;  // the star FWHM prefers the PSF value
    Judge(frames, RuleSettings{});
    // numpy: median([2,2.3,2.4,2.6,3,4]) = 2.5, median(stars) = 95, percentile(sky, 25) = 125
    const double fwhmRatio[] = {0.8, 0.92, 0.96, 1.04, 1.2, 1.6};
    // Ratios are stored rounded to two places: 120 / 95 = 1.263 becomes 1.26 and 110 / 95 = 1.158
    // becomes 1.16. That rounding is what lets the loop below compare doubles for exact equality.
    const double starRatio[] = {1.26, 0.84, 1.05, 0.95, 1.16, 0.32};
    const double skyRatio[] = {0.8, 0.96, 1.12, 1.28, 1.44, 3.2};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]->FwhmRatio, fwhmRatio[i]);
        EXPECT_EQ(frames[i]->StarRatio, starRatio[i]);
        EXPECT_EQ(frames[i]->SkyRatio, skyRatio[i]);
    }
    EXPECT_EQ(frames[5]->Reasons,
              (Strings{"bloated stars (FWHM 1.6\u00D7 session)", "few stars (32 % of session) - clouds/haze?",
                       "bright sky (3.2\u00D7 the session's darkest frames) - moon/twilight/airglow?"}));
}

TEST(SessionRulesApply, ReasonTextsInACommaCulture) {
    auto frames = Session(5);
    frames[4]->MedianFwhm = 4.5;
    frames[4]->NStars = 30;
    frames[4]->SkyLevel = 300;
    frames[4]->Altitude = 18;
    frames[4]->Airmass = 3.24;
    // Two odd frames out of five leave the references alone: the star median is still 100 and the
    // 25th percentile of the sky still 100, so this frame reads as 1.8 times and 60 %.
    frames[3]->SkyLevel = 180;
    frames[3]->NStars = 60;
    RuleSettings s;
    s.Culture = test::CommaCulture();
    Judge(frames, s);
    // The culture also decides how a percentage is written: here a no-break space stands before
    // the sign, where the default culture has a plain one.
    EXPECT_EQ(frames[4]->Reasons,
              (Strings{"bloated stars (FWHM 1,5\u00D7 session)", "few stars (30\u00A0% of session) - clouds/haze?",
                       "bright sky (3,0\u00D7 the session's darkest frames) - moon/twilight/airglow?",
                       "low altitude (18\u00B0, airmass 3,2)"}));
    EXPECT_EQ(frames[3]->Reasons,
              Strings{"few stars (60\u00A0% of session) in a bright sky (1,8\u00D7 the darkest frames) - moon/twilight?"});
}

TEST(SessionRulesApply, HaloAgainstTheSession) {
    struct Case {
        const char* name;
        std::vector<double> spreads;
        // A setting of 0 turns the reason off but not the measurement, so the ratios are still
        // stored.
        double setting;
        std::vector<std::optional<double>> ratios;
        Strings lastReasons;
    };
    // In the first row the deviations from 1.01 are 0.01, 0.01, 0.03, 0 and 0.99, with median
    // 0.01. Three sigmas are then about 0.044, far below the median, so ratios are given: 2.0 /
    // 1.01 = 1.98. In the noisy row three sigmas are about 4.45, above the median of 3, so no
    // frame gets a ratio. In the last row the 0 stands for no spread, which leaves four values.
    const Case cases[] = {
        // median 1.01, robust sigma 1.4826 * 0.01: the 2.0 stands far out.
        {"wide-halo", {1.0, 1.02, 0.98, 1.01, 2.0}, 1.3, {0.99, 1.01, 0.97, 1.0, 1.98},
         {"halo around bright stars (1.98\u00D7 wider than this session's) - thin cloud or dew?"}},
        {"halo-reason-off-keeps-ratios", {1.0, 1.02, 0.98, 1.01, 2.0}, 0, {0.99, 1.01, 0.97, 1.0, 1.98}, {}},
        // median 3, robust sigma 1.4826: the median is not above three sigmas.
        {"too-noisy", {1, 2, 3, 4, 9}, 1.3, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
        {"too-few-spreads", {1, 1, 1, 0, 3}, 1.3, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = Session(5);
        for (int i = 0; i < 5; ++i) frames[i]->HaloSpread = c.spreads[i];
        RuleSettings s;
        s.HaloRatio = c.setting;
        Judge(frames, s);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(frames[i]->HaloRatio, c.ratios[i]) << i;
        EXPECT_EQ(frames[4]->Reasons, c.lastReasons);
    }
}

// A flat map has no patches to find, so tests using it exercise only the rules on counts, sides
// and sizes.
std::shared_ptr<const Grid> Map(int rows, int columns) {
    return std::make_shared<const Grid>(Grid::FromArray(std::vector<float>(rows * columns, 100.0f), rows, columns));
}

TEST(SessionRulesApply, CloudGlowNotCheckedMessages) {
    auto frames = Session(9);
    // The sides of the flip are counted apart: three maps in the East are too few, five in the
    // West are just enough. The eight together would have passed, so this fails if the sides are
    // pooled.
    for (int i = 0; i < 3; ++i) frames[i]->PierSide = "East";
    for (int i = 3; i < 8; ++i) frames[i]->PierSide = "West";
    for (int i = 0; i < 8; ++i) frames[i]->BackgroundMap = Map(8, 12);
    // frames[8]: no map, no side.
    Judge(frames, RuleSettings{});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i]->Warnings,
                  Strings{"cloud glow not checked - only 3 frames on the East side of the meridian flip (needs 5); judge by eye"});
        EXPECT_TRUE(frames[i]->CloudUnchecked);
    }
    for (int i = 3; i < 9; ++i) EXPECT_FALSE(frames[i]->CloudUnchecked) << i;
    // A frame without a map gets no message, as there was nothing to check on it.
    EXPECT_TRUE(frames[8]->Warnings.empty());

    auto unsided = Session(6);
    // The session has six frames, but only those with a map count, hence "only 1 frame". With no
    // side set, the text leaves out the part about the flip.
    unsided[0]->BackgroundMap = Map(8, 12);
    Judge(unsided, RuleSettings{});
    EXPECT_EQ(unsided[0]->Warnings, Strings{"cloud glow not checked - only 1 frame (needs 5); judge by eye"});

    auto mixed = Session(5);
    // One map with nine rows is enough to stop the check for the whole session, including the four
    // frames whose sizes agree.
    for (int i = 0; i < 5; ++i) mixed[i]->BackgroundMap = Map(i == 2 ? 9 : 8, 12);
    Judge(mixed, RuleSettings{});
    for (const auto& f : mixed) {
        EXPECT_EQ(f->Warnings, Strings{"cloud glow not checked - frames of different sizes in this session"});
        EXPECT_TRUE(f->CloudUnchecked);
        EXPECT_FALSE(f->CloudGlow);
    }
}

TEST(SessionRulesApply, CloudGlowWarningAboveTheSetting) {
    auto frames = Session(6);
    for (int i = 0; i < 6; ++i) {
        std::vector<float> values(8 * 12);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 12; ++c) {
                // The remainder runs from 0 to 4, so the ripple stays within 0.6 either way. It
                // shifts with the frame number, which keeps the maps from being identical.
                const float ripple = 0.3f * static_cast<float>((r * 7 + c * 13 + i * 3) % 5 - 2);
                // Three rows by four columns, 12 of the 96 cells, raised by 6 in frame 4 only. The
                // slope across the map is the same in all six frames, so it belongs to the
                // session's sky and does not count as glow.
                const bool patch = i == 4 && r >= 2 && r <= 4 && c >= 3 && c <= 6;
                values[r * 12 + c] = 1000.0f + 5.0f * c + 3.0f * r + ripple + (patch ? 6.0f : 0.0f);
            }
        frames[i]->BackgroundMap = std::make_shared<const Grid>(Grid::FromArray(std::move(values), 8, 12));
        frames[i]->BackgroundNoise = 1.0;
    }
    Judge(frames, RuleSettings{});
    // ASSERT stops the test before the optional is dereferenced below.
    ASSERT_TRUE(frames[4]->CloudGlow);
    ASSERT_GT(*frames[4]->CloudGlow, 0.2);
    // The percentage is built from the measured glow, so the test fixes the wording and the 0.2
    // threshold without tying itself to an exact measurement.
    EXPECT_EQ(frames[4]->Warnings,
              Strings{"cloud glow? brighter patches of sky (" + FormatFixed(*frames[4]->CloudGlow * 100, 0, NumberCulture{}) +
                      "% of the noise over the session's sky) - check by eye"});
    EXPECT_TRUE(frames[4]->Reasons.empty());  // a warning only
    EXPECT_EQ(frames[4]->Verdict, "good");
    for (int i : {0, 1, 2, 3, 5}) {
        ASSERT_TRUE(frames[i]->CloudGlow) << i;
        EXPECT_LE(*frames[i]->CloudGlow, 0.2) << i;
        EXPECT_TRUE(frames[i]->Warnings.empty()) << i;
    }
}

TEST(SessionRulesApply, SessionsSplitByKey) {
    auto frames = Session(5);
    auto other = Session(3);
    for (auto& f : other) f->Filter = "Ha";
    // The two filters are interleaved, so grouping that relied on neighbouring frames would give
    // wrong sizes. The list shares its pointers with frames and other, which is why the results
    // can be read through those.
    FrameList all = {frames[0], other[0], frames[1], other[1], frames[2], other[2], frames[3], frames[4]};
    Judge(all, RuleSettings{});
    for (const auto& f : frames) EXPECT_EQ(f->SessionSize, 5);
    for (const auto& f : other) {
        EXPECT_EQ(f->SessionSize, 3);
        EXPECT_TRUE(f->SessionUnchecked);
    }
}

TEST(SessionRulesApply, JudgingAgainGivesTheSameResult) {
    auto frames = Session(7);
    // The changes touch different rules, so that the second pass has reasons, warnings and ratios
    // to reproduce rather than empty lists.
    frames[1]->NStars = 30;
    frames[2]->MedianFwhm = 4.4;
    frames[3]->SkyLevel = 170;
    frames[3]->NStars = 60;
    frames[4]->HaloSpread = 2;
    frames[5]->Altitude = 11;
    for (auto& f : frames) f->BackgroundMap = Map(4, 4);
    frames[6]->PierSide = "West";
    RuleSettings s;
    Judge(frames, s);
    // Holds the frames by value; copied pointers would compare each frame with itself after the
    // second pass.
    std::vector<FrameResult> first;
    for (const auto& f : frames) first.push_back(*f);
    Judge(frames, s);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]->Reasons, first[i].Reasons);
        EXPECT_EQ(frames[i]->Warnings, first[i].Warnings);
        EXPECT_EQ(frames[i]->Verdict, first[i].Verdict);
        EXPECT_EQ(frames[i]->FwhmRatio, first[i].FwhmRatio);
        EXPECT_EQ(frames[i]->StarRatio, first[i].StarRatio);
        EXPECT_EQ(frames[i]->SkyRatio, first[i].SkyRatio);
        EXPECT_EQ(frames[i]->CloudUnchecked, first[i].CloudUnchecked);
    }
}

// Six frames of one star field, drifting a little; frame 3 through haze that dims every star to 60 %.
FrameList StarSession() {
    std::vector<Star> field;
    unsigned seed = 12345;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same field on each
    // run. The first two steps are integer operations, and the last divides by a double, so
    // results lie from 0 up to but not including 1.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) / 65536 % 32768 / 32768.0; };
    for (int i = 0; i < 80; ++i) {
        Star s;
        // The three draws are separate statements so that their order is fixed, which keeps the
        // field reproducible.
        s.X = 50 + 900 * next();
        s.Y = 50 + 900 * next();
        s.Flux = 1000 + 9000 * next();
        field.push_back(s);
    }
    FrameList frames = Session(6);
    for (int i = 0; i < 6; ++i) {
        std::vector<Star> stars = field;
        for (Star& s : stars) {
            // The shift grows with the frame number, up to 7.5 in X and -3.5 in Y for the last
            // frame, so stars must be matched by more than equal coordinates.
            s.X += 1.5 * i;
            s.Y -= 0.7 * i;
            if (i == 3) s.Flux *= 0.6;
        }
        frames[i]->Stars = std::move(stars);
        // All frames report the same star count and airmass, so haze in frame 3 shows only in the
        // fluxes and cannot be caught by the few-stars check.
        frames[i]->NStars = 80;
        frames[i]->UnsaturatedStars = 80;
        frames[i]->Airmass = 1.2;
    }
    return frames;
}

TEST(SessionRulesApply, DimmedFrameThroughTheParallelMeasurement) {
    auto frames = StarSession();
    Judge(frames, RuleSettings{});
    ASSERT_TRUE(frames[3]->Transparency);
    // Each star lost the same share, so the measured value should be 0.6 apart from floating-point
    // error. The text reports the loss: 1 - 0.6 = 40 %.
    EXPECT_NEAR(*frames[3]->Transparency, 0.6, 1e-9);
    EXPECT_EQ(frames[3]->Reasons,
              Strings{"stars 40 % dimmer than this session's clear frames at this altitude - cloud or haze?"});
    EXPECT_EQ(frames[3]->Verdict, "bad");
    EXPECT_FALSE(frames[3]->Unusable);
    for (int i : {0, 1, 2, 4, 5}) EXPECT_TRUE(frames[i]->Reasons.empty()) << i;
}

// Judging passes run on pool threads over copies of the same frames; each copy must come out
// as a lone judgement would, whatever runs beside it.
TEST(SessionRulesApply, ConcurrentPassesOverCopiesAgree) {
    const FrameList originals = StarSession();
    // Makes new FrameResult objects, since judging writes into the frames. The originals are only
    // read, so several threads can call this at once.
    auto copies = [&] {
        FrameList out;
        for (const auto& f : originals) out.push_back(std::make_shared<FrameResult>(*f));
        return out;
    };
    const FrameList expected = copies();
    Judge(expected, RuleSettings{});

    constexpr int kThreads = 8, kRounds = 10;
    // Sized before the threads start, so the vector never reallocates. Each pass writes its own
    // slot t * kRounds + r, which needs no lock.
    std::vector<FrameList> results(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                FrameList mine = copies();
                RuleSettings s;
                // The loss of 0.4 exceeds 0.2 but not 0.5, so odd rounds report the dimming and
                // even rounds report nothing. Settings leaking between passes would show up as a
                // wrong reason list.
                s.DimmerFraction = r % 2 ? 0.2 : 0.5;  // two settings, so passes differ
                Judge(mine, s);
                results[t * kRounds + r] = std::move(mine);
            }
        });
    }
    // Joining comes before the results are read; it makes the threads' writes visible here and
    // keeps the checks on the main thread.
    for (auto& th : threads) th.join();
    for (int i = 0; i < kThreads * kRounds; ++i) {
        // Recovers the round from the slot number: slot 23 is thread 2, round 3, an odd round that
        // must match the reference made with default settings.
        const bool defaults = (i % kRounds) % 2 == 1;
        for (std::size_t k = 0; k < originals.size(); ++k) {
            const FrameResult& got = *results[i][k];
            // Compared in all rounds, as the setting decides only whether a reason is given, not
            // the measured transparency.
            EXPECT_EQ(got.Transparency, expected[k]->Transparency) << i << "/" << k;
            if (defaults) EXPECT_EQ(got.Reasons, expected[k]->Reasons) << i << "/" << k;
            else EXPECT_TRUE(got.Reasons.empty()) << i << "/" << k;
        }
    }
}

TEST(SessionRulesApply, NullFramesAreIgnored) {
    auto frames = Session(5);
    frames.insert(frames.begin() + 2, nullptr);
    FrameList history = {nullptr};
    // Judge is not used because it dereferences each entry; the null has to reach Apply, in both
    // the frames and the history.
    for (const auto& f : frames)
        if (f) SessionRules::ApplyFrameVerdict(*f, RuleSettings{});
    SessionRules::Apply(frames, RuleSettings{}, history);
    // The list has six entries, but the null one is not counted.
    EXPECT_EQ(frames[0]->SessionSize, 5);
}

}  // namespace
}  // namespace qm
