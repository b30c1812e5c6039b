#include "workflow/JudgeExecutor.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cache/ScanCache.h"
#include "engine/SessionRules.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScanTestSupport.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;
using test::SpinUntil;

// A measured light frame; trailed stars make it bad on its own.
std::shared_ptr<FrameResult> Light(const std::string& path, int stars, double ellipticity = 0) {
    auto r = std::make_shared<FrameResult>();
    r->Path = path;
    r->Measured = true;
    r->NStars = stars;
    r->MedianFwhm = 3;
    r->ImageType = "Light";
    r->CoherentEllip = ellipticity;
    return r;
}

// Rows of a pretend view model: the results and a snapshot function that copies them.
struct Rows {
    FrameList Results{Light("/n/a.fits", 50, 0.5), Light("/n/b.fits", 50)};
    int Snapshots = 0;
    int Generation = 1;
    RuleSettings Settings;

    JudgeExecutor::SnapshotFn Fn() {
        return [this](JudgeKind) {
            ++Snapshots;
            return JudgeSnapshot{JudgeExecutor::CopyOf(Results), Settings, {}, Generation};
        };
    }
};

struct Seen {
    std::vector<JudgeOutcome> Outcomes;
    void Watch(JudgeExecutor& e) {
        QObject::connect(&e, &JudgeExecutor::passFinished, [this](const JudgeOutcome& o) { Outcomes.push_back(o); });
    }
};

TEST(JudgeExecutor, JudgesCopiesAndLeavesTheRowsResultsAlone) {
    test::App();
    Rows rows;
    JudgeExecutor e(rows.Fn());
    Seen seen;
    seen.Watch(e);
    e.Request(JudgeKind::Refresh);
    ASSERT_TRUE(SpinUntil([&] { return !seen.Outcomes.empty(); }));
    const JudgeOutcome& o = seen.Outcomes.front();
    EXPECT_EQ(o.Kind, JudgeKind::Refresh);
    EXPECT_TRUE(o.Error.empty()) << o.Error;
    ASSERT_EQ(o.Judged.size(), 2u);
    EXPECT_EQ(o.Judged[0]->Path, "/n/a.fits");
    EXPECT_EQ(o.Judged[0]->Verdict, "bad");
    EXPECT_FALSE(o.Judged[0]->Reasons.empty());
    EXPECT_EQ(o.Judged[1]->Verdict, "good");
    EXPECT_NE(o.Judged[0], rows.Results[0]);
    EXPECT_EQ(rows.Results[0]->Verdict, "unknown");
    EXPECT_FALSE(e.IsBusy());
}

TEST(JudgeExecutor, RequestsDuringAPassFoldIntoExactlyOneMore) {
    test::App();
    Rows rows;
    JudgeExecutor e(rows.Fn());
    Seen seen;
    seen.Watch(e);
    e.Request(JudgeKind::Rejudge);
    EXPECT_TRUE(e.IsBusy());
    // Three threshold changes, a hand verdict and a cleared cache while it runs.
    e.Request(JudgeKind::Rejudge);
    e.Request(JudgeKind::Refresh);
    e.Request(JudgeKind::Rejudge);
    e.Request(JudgeKind::Refresh);
    ASSERT_TRUE(SpinUntil([&] { return !e.IsBusy(); }));
    test::SpinFor(100);
    EXPECT_EQ(rows.Snapshots, 2);
    ASSERT_EQ(seen.Outcomes.size(), 1u);  // the superseded first pass is not shown
    EXPECT_EQ(seen.Outcomes[0].Kind, JudgeKind::Rejudge);

    // A scan's final pass asked for behind a running stream pass comes after it, once.
    rows.Snapshots = 0;
    seen.Outcomes.clear();
    e.BeginStreaming(1);
    ASSERT_TRUE(e.StreamIfDue(1));
    EXPECT_FALSE(e.StreamIfDue(1));
    e.Request(JudgeKind::Final);
    ASSERT_TRUE(SpinUntil([&] { return !e.IsBusy(); }));
    EXPECT_EQ(rows.Snapshots, 2);
    ASSERT_EQ(seen.Outcomes.size(), 1u);
    EXPECT_EQ(seen.Outcomes[0].Kind, JudgeKind::Final);
}

TEST(JudgeExecutor, StreamPassesAreSpacedByTheLongerOf400msAndTheLastPass) {
    test::App();
    Rows rows;
    // The executor's clock is the test's: a pass lasts exactly as long as the snapshot moves it on.
    Clock::time_point now{};
    std::chrono::milliseconds passTakes{0};
    const auto snapshot = rows.Fn();
    JudgeExecutor timed([&](JudgeKind kind) {
        now += passTakes;
        return snapshot(kind);
    });
    timed.SetClock([&] { return now; });
    Seen seen;
    seen.Watch(timed);
    struct Case {
        const char* Name;
        int PassMs;
        std::int64_t PauseMs;
    };
    const Case cases[] = {{"short-pass-waits-400", 50, 400}, {"pass-of-400", 400, 400}, {"long-pass-waits-its-length", 700, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        passTakes = std::chrono::milliseconds(c.PassMs);
        seen.Outcomes.clear();
        timed.BeginStreaming(1);
        ASSERT_TRUE(timed.StreamIfDue(1));  // the first tick of a scan judges at once
        ASSERT_TRUE(SpinUntil([&] { return !seen.Outcomes.empty(); }));
        EXPECT_EQ(seen.Outcomes.back().PassMs, c.PassMs);
        EXPECT_EQ(timed.PauseMs(), c.PauseMs);
        passTakes = std::chrono::milliseconds(0);
        // Not before the pause has passed, at once after it.
        EXPECT_FALSE(timed.StreamIfDue(1));
        now += std::chrono::milliseconds(c.PauseMs);
        EXPECT_FALSE(timed.StreamIfDue(1)) << "the pause itself still waits";
        now += std::chrono::milliseconds(1);
        ASSERT_TRUE(timed.StreamIfDue(1));
        ASSERT_TRUE(SpinUntil([&] { return !timed.IsBusy(); }));
        EXPECT_FALSE(timed.StreamIfDue(1));
        // A threshold change during the scan makes the next tick judge at once.
        timed.MakeStreamDue();
        EXPECT_TRUE(timed.StreamIfDue(1));
        ASSERT_TRUE(SpinUntil([&] { return !timed.IsBusy(); }));
    }
}

TEST(JudgeExecutor, StreamOutcomesShowOnlyForTheCurrentScan) {
    test::App();
    Rows rows;
    JudgeExecutor e(rows.Fn());
    Seen seen;
    seen.Watch(e);

    // Restarted: a pass of scan 1 ends while scan 2 streams.
    e.BeginStreaming(1);
    ASSERT_TRUE(e.StreamIfDue(1));
    e.BeginStreaming(2);
    rows.Generation = 2;
    EXPECT_FALSE(e.StreamIfDue(1));
    ASSERT_TRUE(SpinUntil([&] { return !e.IsBusy(); }));
    test::SpinFor(50);
    EXPECT_TRUE(seen.Outcomes.empty());

    // Cancelled: a pass of the current scan ends after the cancel.
    ASSERT_TRUE(e.StreamIfDue(2));
    e.EndStreaming();
    ASSERT_TRUE(SpinUntil([&] { return !e.IsBusy(); }));
    test::SpinFor(50);
    EXPECT_TRUE(seen.Outcomes.empty());
    EXPECT_FALSE(e.StreamIfDue(2));

    // The final pass of a cancelled scan is shown.
    e.Request(JudgeKind::Final);
    ASSERT_TRUE(SpinUntil([&] { return !seen.Outcomes.empty(); }));
    EXPECT_EQ(seen.Outcomes[0].Generation, 2);
}

TEST(JudgeExecutor, RigHistoryComesFromTheCacheAfterItsWriterFlushed) {
    test::App();
    test::TempDir dir;
    test::WriteFrame(dir / "old.fits", {});
    std::shared_ptr<ScanCache> cache = ScanCache::TryOpen(dir / "scans.db");
    ASSERT_TRUE(cache);
    auto stored = Light((dir / "old.fits").string(), 40);
    cache->Put(*stored, false, *ScanCache::Identify(stored->Path));  // not flushed yet

    Rows rows;
    JudgeExecutor e(rows.Fn());
    bool loaded = false;
    FrameList history;
    e.LoadRigHistoryAsync(cache, [&](FrameList h) {
        loaded = true;
        history = std::move(h);
    });
    ASSERT_TRUE(SpinUntil([&] { return loaded; }));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->Path, stored->Path);

    bool counted = false;
    e.CacheStatsAsync(cache, [&](CacheStats s) {
        counted = true;
        EXPECT_EQ(s.Rows, 1);
    });
    ASSERT_TRUE(SpinUntil([&] { return counted; }));

    loaded = false;
    e.LoadRigHistoryAsync(nullptr, [&](FrameList h) {
        loaded = true;
        EXPECT_TRUE(h.empty());
    });
    ASSERT_TRUE(SpinUntil([&] { return loaded; }));
}

TEST(JudgeExecutor, HistoryLeavesOutTheFramesBeingJudged) {
    // Five frames of one session and their own stored copies: judged against the copies they
    // would look like a rig of ten; without them the rig has too few frames for a baseline.
    FrameList frames, history;
    for (int i = 0; i < 5; ++i) {
        auto f = Light("/n/f" + std::to_string(i) + ".fits", 40);
        f->PixelScale = 1.5;
        f->Instrument = "TestCam";
        f->Filter = "L";
        f->ExpTime = "120";
        f->DateObs = "2024-01-10T22:0" + std::to_string(i) + ":00";
        f->MedianFwhm = 2.5 + 0.1 * i;
        frames.push_back(f);
        history.push_back(std::make_shared<FrameResult>(*f));
    }
    RuleSettings settings;
    settings.MinRigFrames = 6;

    // The fixture is sound: with the copies counted, the rig gets a baseline.
    FrameList control = JudgeExecutor::CopyOf(frames);
    for (const auto& f : control) SessionRules::ApplyFrameVerdict(*f, settings);
    SessionRules::Apply(control, settings, history);
    ASSERT_TRUE(control[0]->RigFwhmRatio.has_value());

    JudgeExecutor::Judge({frames, settings, history, 1});
    for (const auto& f : frames) EXPECT_FALSE(f->RigFwhmRatio.has_value()) << f->Path;
}

}  // namespace
}  // namespace qm
