// How a scan ends as the user sees it: cancelled while reading or while listing, nothing to read,
// the end summary's counts, a scan asked for during a re-judge, a view model without a cache, and
// the last pass's outcome put on the rows in steps the window can breathe between.
#include "tests/workflow/MainViewModelFixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace qm::test {
namespace {

class MainViewModelScanEndsTest : public MainViewModelTest {
protected:
    static bool Finish(const QFuture<void>& run) { return SpinUntil([&] { return run.isFinished(); }, 60000); }
    void Scan(const std::filesystem::path& folder, bool metrics) {
        Vm().SetCalculateMetrics(metrics);
        Vm().SetFolderPath(QString::fromStdString(folder.string()));
        ASSERT_TRUE(Finish(Vm().AnalyseAsync())) << Vm().Status().toStdString();
    }
};

TEST_F(MainViewModelScanEndsTest, CancellingKeepsTheFramesReadSoFar) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 6);
    // Two frames read; the other four held in their reads until the cancel lets them finish.
    auto isHeld = [](const std::string& path) { return !path.ends_with("_100.fits") && !path.ends_with("_101.fits"); };
    ReadGate gate(isHeld, true);
    MainViewModel& vm = Vm();
    vm.SetBeforeRead(gate.Hook());
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(QString::fromStdString(night.string()));
    const QFuture<void> run = vm.AnalyseAsync();
    ASSERT_TRUE(SpinUntil([&] { return vm.Worker()->Counters().Done == 2 && !gate.Arrived().empty(); }))
        << vm.Status().toStdString();

    vm.Cancel();
    EXPECT_TRUE(vm.IsCancelling());
    EXPECT_EQ(vm.Status(), QStringLiteral("Stopping - keeping the 2 frames scanned so far…"));
    EXPECT_EQ(vm.ScanHeadline(), QStringLiteral("Stopping - keeping the 2 frames scanned so far"));
    ASSERT_TRUE(Finish(run));
    EXPECT_EQ(vm.Status(), QStringLiteral("Cancelled - kept the 2 of 6 frames scanned so far. Scan again to finish the rest."));
    EXPECT_FALSE(vm.IsError());
    EXPECT_FALSE(vm.IsRunning());
    EXPECT_FALSE(vm.IsCancelling());
    EXPECT_EQ(vm.AllRows().size(), 2u);
    for (const auto& row : vm.AllRows()) EXPECT_FALSE(isHeld(row->Result().Path)) << row->Result().Path;

    // Scanning again finishes the rest and keeps the two.
    ASSERT_TRUE(vm.Worker()->WaitIdle(30000));
    vm.SetBeforeRead({});
    ASSERT_TRUE(Finish(vm.AnalyseAsync()));
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Added 4 frames - now 6 light frames"))) << vm.Status().toStdString();
    EXPECT_EQ(vm.AllRows().size(), 6u);

    // Cancelled again with two rows kept from before: the summary counts the results as well.
    vm.ClearScan();
    Scan(night, true);
    ASSERT_EQ(vm.AllRows().size(), 6u);
    WriteLightFrames(dir_ / "more", 3);
    ReadGate holdAll({}, true);
    vm.SetBeforeRead(holdAll.Hook());
    vm.SetFolderPath(QString::fromStdString((dir_ / "more").string()));
    const QFuture<void> more = vm.AnalyseAsync();
    ASSERT_TRUE(SpinUntil([&] { return !holdAll.Arrived().empty(); }));
    vm.Cancel();
    ASSERT_TRUE(Finish(more));
    EXPECT_EQ(vm.Status(), QStringLiteral("Cancelled - kept the 0 of 3 frames scanned so far (6 in the results). "
                                          "Scan again to finish the rest."));
}

TEST_F(MainViewModelScanEndsTest, CancellingWhileLookingForFramesScansNothing) {
    WriteLightFrames(dir_ / "night", 2);
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString((dir_ / "night").string()));
    const QFuture<void> run = vm.AnalyseAsync();
    ASSERT_TRUE(vm.IsListing());  // the listing's answer comes through the event loop, not yet run
    vm.Cancel();
    EXPECT_EQ(vm.ScanHeadline(), QStringLiteral("Stopping…"));
    EXPECT_EQ(vm.Status(), QStringLiteral("Stopping - keeping the 0 frames scanned so far…"));
    ASSERT_TRUE(Finish(run));
    EXPECT_EQ(vm.Status(), QStringLiteral("Cancelled while looking for frames - nothing was scanned."));
    EXPECT_FALSE(vm.IsError());
    EXPECT_FALSE(vm.IsRunning());
    EXPECT_FALSE(vm.IsListing());
    EXPECT_TRUE(vm.AllRows().empty());
}

TEST_F(MainViewModelScanEndsTest, NoFramesToScanSaysWhy) {
    struct Case {
        const char* Name;
        std::vector<std::string> Folders;
        std::vector<std::string> Files;  // in the first folder
        QString Status;
    };
    const Case cases[] = {
        {"empty-folder", {"empty"}, {}, QStringLiteral("No FITS frames in that folder.")},
        {"two-empty-folders", {"a", "b"}, {"notes.txt"}, QStringLiteral("No FITS frames in those folders.")},
        {"one-processed-file", {"p1"}, {"master_dark.fits"},
         QStringLiteral("No FITS frames in that folder. Skipped 1 processed file (masters, stacks, Siril/APP intermediates).")},
        {"processed-files", {"p2"}, {"master_dark.fits", "master_flat.fits"},
         QStringLiteral("No FITS frames in that folder. Skipped 2 processed files (masters, stacks, Siril/APP intermediates).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList box;
        for (const auto& folder : c.Folders) {
            std::filesystem::create_directories(dir_ / folder);
            box << QString::fromStdString((dir_ / folder).string());
        }
        for (const auto& file : c.Files) WriteFrame(dir_ / c.Folders.front() / file, FrameSpec{});
        Vm().SetFolderPath(box.join(QStringLiteral("; ")));
        ASSERT_TRUE(Finish(Vm().AnalyseAsync()));
        EXPECT_EQ(Vm().Status(), c.Status);
        EXPECT_TRUE(Vm().IsError());
        EXPECT_FALSE(Vm().IsRunning());
        EXPECT_TRUE(Vm().AllRows().empty());
    }
}

TEST_F(MainViewModelScanEndsTest, TheSummaryCountsReadStoredUnreadableAndSkippedFiles) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 3);
    WriteFrame(night / "damaged.fits", FrameSpec{}, true);
    FrameSpec dark;
    dark.ImageType = "Dark Frame";
    WriteFrame(night / "dark_001.fits", dark);
    WriteFrame(night / "master_dark.fits", dark);
    MainViewModel& vm = Vm();
    Scan(night, true);
    // The damaged file's kind is unknown, so it counts with the lights.
    EXPECT_EQ(vm.Status(), QStringLiteral("Analysed 4 light frames · 1 unreadable · skipped 1 calibration + 1 processed files."));

    // Again from scratch after one frame changed on disk: it and the damaged file are read, the
    // rest come from the stored scans.
    vm.ClearScan();
    FrameSpec changed;
    changed.Seed = 77;
    WriteFrame(night / "light_101.fits", changed);
    Scan(night, true);
    EXPECT_EQ(vm.Status(), QStringLiteral("Analysed 4 light frames · 2 read, 2 stored · 1 unreadable · "
                                          "skipped 1 calibration + 1 processed files."));

    // Once more: only the damaged file is read again, as it is never stored.
    vm.ClearScan();
    Scan(night, true);
    EXPECT_EQ(vm.Status(), QStringLiteral("Analysed 4 light frames · 1 read, 3 stored · 1 unreadable · "
                                          "skipped 1 calibration + 1 processed files."));
}

// Darks and flats are listed and handled on every scan, from the cache after the first, but are
// never rows: read and stored count the light frames of the first part only.
TEST_F(MainViewModelScanEndsTest, ReadAndStoredCountTheLightFramesNotTheCalibrationFiles) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 3);
    FrameSpec dark, flat;
    dark.ImageType = "Dark Frame";
    flat.ImageType = "Flat Field";
    WriteFrame(night / "dark_001.fits", dark);
    WriteFrame(night / "flat_001.fits", flat);
    MainViewModel& vm = Vm();
    FrameSpec changed;
    changed.Seed = 77;
    struct Step {
        const char* Name;
        bool Metrics;
        bool ClearFirst;
        std::function<void()> Before;
        QString Status;
    };
    const Step steps[] = {
        {"headers-only", false, false, {},
         QStringLiteral("Read 3 light frames · 3 without metrics (turn on Metrics and Scan) · skipped 2 calibration files.")},
        // The lights are read again to be measured; the darks and flats come from the cache.
        {"then-metrics", true, false, {}, QStringLiteral("Analysed 3 light frames · skipped 2 calibration files.")},
        {"one-light-changed", true, true, [&] { WriteFrame(night / "light_101.fits", changed); },
         QStringLiteral("Analysed 3 light frames · 1 read, 2 stored · skipped 2 calibration files.")},
        {"unchanged", true, true, {},
         QStringLiteral("Analysed 3 light frames · all from stored scans · skipped 2 calibration files.")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        if (step.ClearFirst) vm.ClearScan();
        if (step.Before) step.Before();
        Scan(night, step.Metrics);
        EXPECT_EQ(vm.Status(), step.Status);
        EXPECT_EQ(vm.AllRows().size(), 3u);
    }

    // Cancelled with the stored lights in and a new dark read: the note counts the kept frames.
    vm.ClearScan();
    FrameSpec fresh;
    fresh.Seed = 90;
    WriteFrame(night / "light_200.fits", fresh);
    WriteFrame(night / "dark_002.fits", dark);
    ReadGate gate([](const std::string& path) { return path.ends_with("light_200.fits"); }, true);
    vm.SetBeforeRead(gate.Hook());
    vm.SetFolderPath(QString::fromStdString(night.string()));
    const QFuture<void> run = vm.AnalyseAsync();
    ASSERT_TRUE(SpinUntil([&] { return vm.Worker()->Counters().Done == 6 && !gate.Arrived().empty(); }))
        << vm.Status().toStdString();
    vm.Cancel();
    ASSERT_TRUE(Finish(run));
    EXPECT_EQ(vm.Status(), QStringLiteral("Cancelled - kept the 3 of 7 frames scanned so far. All from earlier scans. "
                                          "Scan again to finish the rest."));
    vm.SetBeforeRead({});
}

TEST_F(MainViewModelScanEndsTest, AScanAskedForDuringARejudgeStartsWhenItEnds) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 3);
    WriteLightFrames(dir_ / "more", 2);
    MainViewModel& vm = Vm();
    Scan(night, false);
    ASSERT_EQ(vm.AllRows().size(), 3u);

    std::vector<std::string> seen;
    QObject::connect(&vm, &MainViewModel::isRejudgingChanged, [&] { seen.push_back(vm.IsRejudging() ? "rejudge" : "rejudged"); });
    QObject::connect(&vm, &MainViewModel::isListingChanged, [&] { if (vm.IsListing()) seen.push_back("listing"); });
    vm.Rejudge();
    ASSERT_TRUE(vm.IsRejudging());  // its outcome comes through the event loop, not yet run
    vm.SetFolderPath(QString::fromStdString((dir_ / "more").string()));
    const QFuture<void> run = vm.AnalyseAsync();
    EXPECT_FALSE(vm.IsRunning()) << "the scan waits for the re-judge";
    ASSERT_TRUE(Finish(run));
    EXPECT_EQ(seen, (std::vector<std::string>{"rejudge", "rejudged", "listing"}));
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Added 2 frames - now 5 light frames"))) << vm.Status().toStdString();
    EXPECT_EQ(vm.AllRows().size(), 5u);
}

TEST_F(MainViewModelScanEndsTest, WithoutAScanCacheScansStillWork) {
    WriteFile(dir_ / "not-a-folder", "x");
    vm_ = std::make_unique<MainViewModel>(nullptr, (dir_ / "not-a-folder" / "scans.db").string());
    MainViewModel& vm = *vm_;
    EXPECT_FALSE(vm.HasScanCache());
    const auto night = dir_ / "night";
    WriteLightFrames(night, 2);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vm.ClearScan();
        Scan(night, true);
        EXPECT_EQ(vm.Status(), QStringLiteral("Analysed 2 light frames.")) << "every frame read, none stored";
        EXPECT_EQ(vm.AllRows().size(), 2u);
    }
    vm.ForgetScanCache();
    EXPECT_FALSE(vm.IsConfirmVisible()) << "nothing to forget";
}

// A judging pass that fails leaves the verdicts as they were and the window usable: the re-judge
// ends, a scan's end sequence goes on, and the next pass works again.
TEST_F(MainViewModelScanEndsTest, AJudgingPassThatFailsLeavesTheVerdictsAndTheScanGoesOn) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 3);
    MainViewModel& vm = Vm();
    Scan(night, true);
    ASSERT_EQ(vm.AllRows().size(), 3u);
    auto verdicts = [&] {
        std::vector<std::string> v;
        for (const auto& row : vm.AllRows()) v.push_back(row->Result().Verdict);
        return v;
    };
    const auto before = verdicts();
    ASSERT_NE(std::count(before.begin(), before.end(), "good"), 0) << "some frame the limit below would reject";
    auto failed = std::make_shared<std::atomic<int>>(0);
    const JudgeExecutor::JudgeFn failing = [failed](const JudgeSnapshot&) {
        ++*failed;
        throw std::runtime_error("judging failed");
    };

    // A limit every frame breaks, judged by a pass that fails.
    vm.Judge()->SetJudgeFn(failing);
    vm.SetMaxFwhmInPixels(true);
    vm.SetMaxFwhm(0.5);
    ASSERT_TRUE(WaitJudged());
    EXPECT_GT(failed->load(), 0);
    EXPECT_FALSE(vm.IsRejudging());
    EXPECT_EQ(verdicts(), before) << "nothing of a failed pass is shown";

    // The next pass works, and rejects them all.
    vm.Judge()->SetJudgeFn({});
    vm.Rejudge();
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(verdicts(), (std::vector<std::string>(3, "bad")));

    // A scan whose passes fail still ends with its summary.
    vm.Judge()->SetJudgeFn(failing);
    vm.ClearScan();
    const int failedBefore = failed->load();
    Scan(night, true);
    EXPECT_GT(failed->load(), failedBefore);
    EXPECT_FALSE(vm.IsRunning());
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Analysed 3 light frames"))) << vm.Status().toStdString();
    EXPECT_EQ(vm.AllRows().size(), 3u);
}

// Over 10,000 rows taking the last pass's verdicts and showing them are each as long as a window
// may stall: the turn that brings the outcome puts the verdicts on the results, a later turn
// announces them. Every copy a pass judged is let go once its outcome is in.
TEST_F(MainViewModelScanEndsTest, TheLastPassIsTakenInOneTurnAndShownInALaterOne) {
    const auto night = dir_ / "night";
    WriteLightFrames(night, 4);
    MainViewModel& vm = Vm();
    // Each pass marks its copies with its own number as their session size, which rows show.
    struct Passes {
        std::mutex Mutex;
        int Count = 0;
        std::vector<std::weak_ptr<FrameResult>> Copies;
    };
    auto passes = std::make_shared<Passes>();
    vm.Judge()->SetJudgeFn([passes](const JudgeSnapshot& snapshot) {
        JudgeExecutor::Judge(snapshot);
        std::lock_guard lock(passes->Mutex);
        const int mark = 1000 + ++passes->Count;
        for (const auto& copy : snapshot.Frames) {
            copy->SessionSize = mark;
            passes->Copies.push_back(copy);
        }
    });
    int announced = 0;  // the highest mark a row has announced so far
    QObject::connect(vm.RowsModel(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& at) {
        announced = std::max(announced, vm.RowsModel()->At(at.row())->Result().SessionSize);
    });
    // Connected after the view model's own handler, so this sees what that turn did.
    int finalMark = 0, takenAtDelivery = 0, announcedAtDelivery = 0;
    QObject::connect(vm.Judge(), &JudgeExecutor::passFinished, [&](const JudgeOutcome& outcome) {
        if (outcome.Kind != JudgeKind::Final || outcome.Judged.empty()) return;
        finalMark = outcome.Judged.front()->SessionSize;
        for (const auto& row : vm.AllRows()) takenAtDelivery += row->Result().SessionSize == finalMark;
        announcedAtDelivery = announced;
    });

    Scan(night, true);
    ASSERT_TRUE(WaitJudged());
    ASSERT_GT(finalMark, 1000) << "the last pass was delivered";
    EXPECT_EQ(takenAtDelivery, 4) << "the verdicts are on the results in the turn the outcome comes";
    EXPECT_LT(announcedAtDelivery, finalMark) << "and announced in a later turn";
    EXPECT_EQ(announced, finalMark);
    for (const auto& row : vm.AllRows()) EXPECT_EQ(row->SessionSize(), QString::number(finalMark));

    ASSERT_TRUE(vm.Judge()->WaitIdle(30000));
    std::lock_guard lock(passes->Mutex);
    ASSERT_FALSE(passes->Copies.empty());
    int held = 0;
    for (const auto& copy : passes->Copies) held += !copy.expired();
    EXPECT_EQ(held, 0) << "copies still held after their outcomes came in";
}

// A folder that exists but cannot be listed is an error the user can act on.
TEST_F(MainViewModelScanEndsTest, AFolderThatCannotBeListedSaysSo) {
    // Folder rights do not bind root; the process table's map folder of another process does.
    std::filesystem::path locked = "/proc/1/map_files";
    if (::geteuid() != 0) {
        locked = dir_ / "locked";
        std::filesystem::create_directories(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::none);
    }
    std::error_code ec;
    std::filesystem::directory_iterator probe(locked, ec);
    ASSERT_TRUE(std::filesystem::is_directory(locked) && ec) << locked << " can be listed here";
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(locked.string()));
    ASSERT_TRUE(Finish(vm.AnalyseAsync()));
    EXPECT_EQ(vm.Status(), QStringLiteral("Could not list the folder: Access to the path '") +
                               QString::fromStdString(locked.string()) + QStringLiteral("' is denied."));
    EXPECT_TRUE(vm.IsError());
    EXPECT_FALSE(vm.IsRunning());
    EXPECT_FALSE(vm.IsListing());
    if (locked != "/proc/1/map_files") std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace qm::test
