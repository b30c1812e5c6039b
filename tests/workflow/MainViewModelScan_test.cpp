// Whole scans through the scan worker: status texts, the end sequence, rescans and cancelling.
#include "tests/workflow/MainViewModelFixture.h"

#include <QRegularExpression>

namespace qm::test {
namespace {

// Runs complete scans over frame files written under dir_ and checks what the view model shows
// afterwards. Scan starts AnalyseAsync and waits for its future, so status, rows and panels can be
// read right after it returns. In the rescan test each step builds on the results of the one
// before, so the steps can't be reordered.
class MainViewModelScanTest : public MainViewModelTest {
protected:
    // Runs the scan command and waits for the run to end.
    void Scan() {
        QFuture<void> run = Vm().AnalyseAsync();
        // A fatal assertion leaves only this helper, so after a timeout the calling test still
        // goes on to its own checks.
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
    }
};

TEST_F(MainViewModelScanTest, FolderBoxErrorsStopBeforeScanning) {
    MainViewModel& vm = Vm();
    struct Case { QString box; QString status; };
    // The first box holds only separators and blanks, so no folder name remains. The second names
    // two missing folders, and the message lists both, rejoined with "; ".
    const Case cases[] = {
        {QStringLiteral(" ; \n"), QStringLiteral("Choose a folder first.")},
        {QStringLiteral("/nowhere/a;/nowhere/b"), QStringLiteral("Folder not found: /nowhere/a; /nowhere/b")},
    };
    for (const Case& c : cases) {
        vm.SetFolderPath(c.box);
        Scan();
        EXPECT_EQ(vm.Status(), c.status);
        EXPECT_TRUE(vm.IsError());
        EXPECT_FALSE(vm.IsRunning());
    }
    // Semicolons and line breaks both separate, names are trimmed, and blanks and repeats are
    // dropped. The pieces here are " a ", two blank ones, "b" and a second "a", which leaves a and
    // b.
    EXPECT_EQ(MainViewModel::SplitFolders(QStringLiteral(" a ;\n;b\r\na")), (QStringList{"a", "b"}));
}

TEST_F(MainViewModelScanTest, ScanRescanAndHandVerdicts) {
    std::filesystem::create_directories(dir_ / "night");
    for (int i = 1; i <= 3; ++i) {
        FrameSpec frame;
        frame.Seed = static_cast<std::uint32_t>(i);
        WriteFrame(dir_ / "night" / ("M31_000" + std::to_string(i) + ".fits"), frame);
    }
    FrameSpec dark;
    dark.ImageType = "Dark Frame";
    WriteFrame(dir_ / "night" / "dark_0001.fits", dark);
    // Both darks are written from the same spec, so only the file name can make one count as
    // calibration and the other as processed.
    WriteFrame(dir_ / "night" / "master_dark.fits", dark);

    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString((dir_ / "night").string()));
    Scan();
    EXPECT_EQ(vm.Status(), QStringLiteral("Read 3 light frames · 3 without metrics (turn on Metrics and Scan) · "
                                          "skipped 1 calibration + 1 processed files."));
    EXPECT_FALSE(vm.IsError());
    EXPECT_EQ(vm.FrameCount(), 3);
    EXPECT_EQ(vm.Rows().size(), 3u);
    EXPECT_TRUE(vm.SelectedRow()) << "the first row is selected at the end";
    EXPECT_EQ(vm.Publish()->LightCount(), 3);
    EXPECT_EQ(vm.Batch()->Frames().size(), 3u);

    // The light rows stay; the dark never became a row, so it is the one file handled again.
    Scan();
    EXPECT_EQ(vm.Status(), QStringLiteral("Added 0 frames - now 3 light frames · 3 without metrics (turn on Metrics and Scan) · "
                                          "skipped 1 calibration + 1 processed files."));
    std::filesystem::remove(dir_ / "night" / "dark_0001.fits");
    Scan();
    // The processed file is still in the folder, yet it doesn't count as new work.
    EXPECT_EQ(vm.Status(), QStringLiteral("Already scanned - all 3 frames are in the results. Clear to scan afresh."));
    EXPECT_FALSE(vm.IsError());

    // A hand verdict survives clearing and a new scan of the same files.
    const FrameRowPtr first = vm.AllRows().front();
    vm.SetManualVerdict(first, QStringLiteral("bad"));
    // The new verdict is read only after the judging run has ended.
    ASSERT_TRUE(WaitJudged());
    EXPECT_EQ(first->Result().Verdict, "bad");
    vm.ClearScan();
    EXPECT_EQ(vm.Publish()->LightCount(), 0);
    EXPECT_FALSE(vm.ClearScanCommand()->canExecute());
    Scan();
    ASSERT_EQ(vm.AllRows().size(), 3u);
    const FrameRow& again = *vm.AllRows().front();
    EXPECT_TRUE(again.IsManual());
    EXPECT_EQ(again.Result().Verdict, "bad");
    // Restoring the kept verdict must not add its reason a second time.
    EXPECT_EQ(std::count(again.Result().Reasons.begin(), again.Result().Reasons.end(), std::string("rejected by you")), 1);
    EXPECT_EQ(vm.SelectedRow()->Result().Path, again.Result().Path) << "the first rejected row is selected";
}

TEST_F(MainViewModelScanTest, MeasuredScanUnderACommaCulture) {
    // German numbers use a decimal comma. The locale is set before the view model is first
    // requested.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::filesystem::create_directories(dir_ / "m");
    for (int i = 1; i <= 2; ++i) {
        FrameSpec frame;
        frame.Seed = static_cast<std::uint32_t>(10 + i);
        WriteFrame(dir_ / "m" / ("f" + std::to_string(i) + ".fits"), frame);
    }
    MainViewModel& vm = Vm();
    vm.SetCalculateMetrics(true);
    EXPECT_TRUE(AppSettings::Current().CalculateMetrics);
    vm.SetFolderPath(QString::fromStdString((dir_ / "m").string()));
    Scan();
    EXPECT_EQ(vm.Status(), QStringLiteral("Analysed 2 light frames."));
    for (const auto& row : vm.AllRows()) EXPECT_TRUE(row->Result().Measured);
    ASSERT_TRUE(SpinUntil([&] { return !vm.CacheSummary().isEmpty(); }));

    // A re-judge writes its status in the culture's numbers, however long it took.
    vm.SetMinAltitude(10);
    ASSERT_TRUE(WaitJudged());
    // The time varies, so a pattern is matched: "0,1s" fits and "0.1s" doesn't. Without an end
    // anchor, more text may follow the good count.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Screening applied in \\d+,\\ds: \\d+ good")).match(vm.Status()).hasMatch())
        << vm.Status().toStdString();
}

}  // namespace
}  // namespace qm::test
