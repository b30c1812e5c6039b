/*
 * Runs SessionRules::WarnFocusDrift on small frame lists and compares the complete warning text of
 * each frame. Frames turns plain numbers into frames, kZenith hands those numbers back to the
 * rule, and the rule writes its warnings into the same frames. Because frames are changed in
 * place, each table case builds a new list. The tests cover run length and limit, ordering by
 * header time, switching the rule off and number formatting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuleFrames.h"
#include "engine/FocusDrift.h"

namespace qm {
namespace {

// The tests hand in zenith FWHM values directly: MedianFwhm stands for it, 0 for none.
const SessionRules::ZenithOf kZenith = [](const FrameResult& f) -> std::optional<double> {
    // A missing value must be nullopt and not 0, or it would count as an extremely sharp frame and
    // pull down the percentile that the limit is based on.
    return f.MedianFwhm > 0 ? std::optional<double>(f.MedianFwhm) : std::nullopt;
};

FrameList Frames(const std::vector<double>& zenith) {
    FrameList frames;
    for (std::size_t i = 0; i < zenith.size(); ++i) {
        auto f = test::Light(static_cast<int>(i));
        f->MedianFwhm = zenith[i];
        frames.push_back(f);
    }
    return frames;
}

// The ratio comes in as finished text, so the expected string fixes its two decimals and its
// decimal sign, "1.30" or "1,30".
std::string Drift(int run, const char* times) {
    return "focus drift? " + std::to_string(run) + " frames in a row " + times +
           "\u00D7 softer than this session's best (allowing for altitude) - check focus, or seeing worsened";
}

// zenith and warnings must have the same length, because the test indexes warnings by frame.
struct DriftCase {
    const char* name;
    std::vector<double> zenith;  // in time order
    int runSetting;
    std::vector<std::string> warnings;  // one per frame, "" for none
};

// Every case has a 25th percentile of 2.0, so the limit is 2.3 and 2.6 reads "1.30".
const DriftCase kCases[] = {
    {"run-of-two-is-quiet", {2, 2, 2, 2, 2.6, 2.6, 2, 2}, 3, {"", "", "", "", "", "", "", ""}},
    {"run-of-three", {2, 2, 2, 2.6, 2.6, 2.6, 2, 2}, 3,
     {"", "", "", Drift(3, "1.30"), Drift(3, "1.30"), Drift(3, "1.30"), "", ""}},
    {"own-ratio-per-frame", {2, 2, 2, 2, 2.4, 3.0, 2.6, 2}, 3,
     {"", "", "", "", Drift(3, "1.20"), Drift(3, "1.50"), Drift(3, "1.30"), ""}},
    {"two-runs-apart", {2, 2, 2, 2, 2, 2, 2, 2.6, 2.6, 2.6, 2, 2.6, 2.6, 2.6}, 3,
     {"", "", "", "", "", "", "", Drift(3, "1.30"), Drift(3, "1.30"), Drift(3, "1.30"), "", Drift(3, "1.30"),
      Drift(3, "1.30"), Drift(3, "1.30")}},
    {"at-the-limit-is-not-softer", {2, 2, 2, 2.3, 2.3, 2.3, 2, 2}, 3, {"", "", "", "", "", "", "", ""}},
    {"frames-without-zenith-neither-break-nor-extend", {2, 2, 2, 2.6, 0, 2.6, 2.6, 0, 2}, 3,
     {"", "", "", Drift(3, "1.30"), "", Drift(3, "1.30"), Drift(3, "1.30"), "", ""}},
    {"run-setting-one-keeps-frames", {2, 2, 2, 2.6, 2, 2}, 1, {"", "", "", Drift(1, "1.30"), "", ""}},
    {"run-at-the-end", {2, 2, 2, 2, 2.6, 2.6, 2.6}, 3, {"", "", "", "", Drift(3, "1.30"), Drift(3, "1.30"), Drift(3, "1.30")}},
    {"too-few-frames-with-zenith", {2, 0, 0, 0, 2.6, 2.6, 2.6}, 3, {"", "", "", "", "", "", ""}},
};

TEST(FocusDrift, RunsOfSofterFrames) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto frames = Frames(c.zenith);
        RuleSettings s;
        s.FocusDriftRun = c.runSetting;
        // The limit itself is not softer: 2.3 stays quiet. In a run each frame reports its own
        // ratio to 2.0, so 2.4, 3.0 and 2.6 read 1.20, 1.50 and 1.30.
        SessionRules::WarnFocusDrift(frames, s, kZenith);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // An empty entry means no warnings at all, not one empty warning. Comparing whole
            // vectors also catches a warning added twice.
            const std::vector<std::string> expected =
                c.warnings[i].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warnings[i]};
            EXPECT_EQ(frames[i]->Warnings, expected) << i;
        }
    }
}

TEST(FocusDrift, OrderIsThatOfTheHeaderTimesAsText) {
    // In list order the soft frames are apart; by DateObs text they are consecutive.
    auto frames = Frames({2.6, 2, 2.6, 2, 2.6, 2, 2});
    const char* times[] = {"2024-03-01T23:00:00", "2024-03-01T20:00:00", "2024-03-01T23:10:00", "2024-03-01T20:10:00",
                           "2024-03-01T23:20:00", "2024-03-01T20:20:00", "2024-03-01T20:30:00"};
    // Sorted by this text the values read 2, 2, 2, 2, 2.6, 2.6, 2.6. The warnings are still
    // expected at list positions 0, 2 and 4, so the rule must not reorder the caller's list.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i]->DateObs = times[i];
    SessionRules::WarnFocusDrift(frames, RuleSettings{}, kZenith);
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(frames[i]->Warnings, std::vector<std::string>{Drift(3, "1.30")}) << i;
    for (std::size_t i : {1u, 3u, 5u, 6u}) EXPECT_TRUE(frames[i]->Warnings.empty()) << i;
}

TEST(FocusDrift, SwitchedOffAndCommaCulture) {
    RuleSettings off;
    off.FocusDriftRatio = 0;
    auto frames = Frames({2, 2, 2, 2.6, 2.6, 2.6});
    SessionRules::WarnFocusDrift(frames, off, kZenith);
    // Back to the defaults first, so that the zero run length alone switches the rule off this
    // time.
    off = RuleSettings{};
    off.FocusDriftRun = 0;
    SessionRules::WarnFocusDrift(frames, off, kZenith);
    for (const auto& f : frames) EXPECT_TRUE(f->Warnings.empty());

    RuleSettings comma;
    comma.Culture = test::CommaCulture();
    // The same frames do warn here, which shows that the silence above came from the settings and
    // not from the data.
    SessionRules::WarnFocusDrift(frames, comma, kZenith);
    EXPECT_EQ(frames[3]->Warnings, std::vector<std::string>{Drift(3, "1,30")});
    EXPECT_EQ(frames[0]->Verdict, "unknown");  // warnings only: the verdict is not touched
}

}  // namespace
}  // namespace qm
