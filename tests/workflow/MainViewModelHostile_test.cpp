// Whole scans and start-ups against damaged or awkward input: what the user is told and what is
// read again.
#include <sys/stat.h>

#include <filesystem>

#include "cache/ScanCache.h"
#include "shell/AppSettings.h"
#include "tests/workflow/MainViewModelFixture.h"

namespace qm::test {
namespace {

class MainViewModelHostileTest : public MainViewModelTest {
protected:
    void Scan() {
        QFuture<void> run = Vm().AnalyseAsync();
        ASSERT_TRUE(SpinUntil([&] { return run.isFinished(); }, 60000));
    }
};

// A file that failed is read again by the next scan, with Metrics off as with it on.
TEST_F(MainViewModelHostileTest, FailedFilesAreRetriedWithMetricsOff) {
    const auto night = dir_ / "night";
    std::filesystem::create_directories(night);
    WriteFrame(night / "M31_0001.fits", {});
    WriteFile(night / "M31_0002.fits", "cut off inside its header");
    MainViewModel& vm = Vm();
    vm.SetCalculateMetrics(false);
    vm.SetFolderPath(QString::fromStdString(night.string()));
    Scan();
    ASSERT_EQ(vm.AllRows().size(), 2u);
    EXPECT_TRUE(vm.AllRows().back()->Result().Error.has_value());

    WriteFrame(night / "M31_0002.fits", {});  // mended
    Scan();
    ASSERT_EQ(vm.AllRows().size(), 2u);
    for (const FrameRowPtr& row : vm.AllRows())
        EXPECT_FALSE(row->Result().Error.has_value()) << row->Result().Path << ": " << row->Result().Error.value_or("");
    EXPECT_TRUE(vm.Status().startsWith(QStringLiteral("Added 1 frame - now 2 light frames"))) << vm.Status().toStdString();
}

// Entries named like frames that are not files are told with the summary, with their reason.
TEST_F(MainViewModelHostileTest, PassedOverEntriesAreToldWithTheSummary) {
    const auto night = dir_ / "night";
    std::filesystem::create_directories(night / "stack.fits");
    ASSERT_EQ(::mkfifo((night / "pipe.fits").c_str(), 0600), 0);
    WriteFrame(night / "M31_0001.fits", {});
    MainViewModel& vm = Vm();
    vm.SetFolderPath(QString::fromStdString(night.string()));
    Scan();
    EXPECT_EQ(vm.Status(), QStringLiteral("Read 1 light frame · 1 without metrics (turn on Metrics and Scan). Skipped 2 "
                                          "entries named like frames that are not files (1 folder, 1 pipe)."));
}

// "M31" and "M 31" show as one session in the rail, so they are judged as one: six frames, not
// two sessions of three.
TEST_F(MainViewModelHostileTest, TargetSpellingsTheRailJoinsAreJudgedAsOneSession) {
    const auto night = dir_ / "night";
    std::filesystem::create_directories(night);
    for (int i = 0; i < 3; ++i) {
        WriteFrame(night / ("a_" + std::to_string(i) + ".fits"), {.Object = "M31", .Seed = 1u + i});
        WriteFrame(night / ("b_" + std::to_string(i) + ".fits"), {.Object = "M 31", .Seed = 11u + i});
    }
    MainViewModel& vm = Vm();
    vm.SetCalculateMetrics(true);
    vm.SetFolderPath(QString::fromStdString(night.string()));
    Scan();
    ASSERT_EQ(vm.AllRows().size(), 6u);
    for (const FrameRowPtr& row : vm.AllRows()) {
        EXPECT_EQ(row->TargetName(), QStringLiteral("M31"));
        EXPECT_EQ(row->Result().SessionSize, 6) << row->Result().Path;
        EXPECT_EQ(row->Result().Object.value_or(""), row->Result().Path.find("/b_") != std::string::npos ? "M 31" : "M31")
            << "the live result keeps its own OBJECT";
    }
}

// Trouble met at start-up is told in the status line.
TEST_F(MainViewModelHostileTest, StartupTellsOfADamagedCacheAndUnsavableSettings) {
    std::filesystem::create_directories(dir_ / "data");
    WriteFile(dir_ / "data" / "scans.db", std::string(8192, 'x'));
    const auto settingsPath = dir_ / "config-as-folder" / "app.json";
    std::filesystem::create_directories(settingsPath);
    AppSettings::Current() = AppSettings::LoadFrom(settingsPath.string());

    const QString status = Vm().Status();
    EXPECT_TRUE(status.contains(QStringLiteral("The scan cache was damaged"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("Settings cannot be saved"))) << status.toStdString();
    EXPECT_TRUE(Vm().HasScanCache());
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data"))
        keptAside = keptAside || entry.path().filename().string().starts_with("scans.db.damaged-");
    EXPECT_TRUE(keptAside);
}

}  // namespace
}  // namespace qm::test
