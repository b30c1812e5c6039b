#pragma once
// The suite set-up every window test shares: a scratch home, Qt's warnings captured, the app
// configured once per test program, any QML warning failing the test, and a scan that waits for
// its rows and their judging.
#include <QColor>
#include <QFuture>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/App.h"
#include "tests/support/QtTestApp.h"
#include "workflow/MainViewModel.h"

namespace qm::test {

// Captures Qt's warnings from now on and starts the app on the current home.
inline void StartWindowApp() {
    QtMessages::Install();
    App::Configure();
    App::Initialize(QtApp());
}

// Fails the running test when Qt reported any warning or error so far.
inline void ExpectNoQtMessages() {
    EXPECT_TRUE(QtMessages::All().isEmpty()) << QtMessages::All().join("\n").toStdString();
}

// Faults one to a line, for a failure's message.
inline std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += "\n  " + l;
    return all;
}

// Whether two colours agree channel by channel within `tolerance`.
inline bool NearColour(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = UseScratchHome();
        StartWindowApp();
    }
    void TearDown() override { ExpectNoQtMessages(); }

    // Scans `folder` with metrics on and waits until the run and its judging are over and, when
    // `rows` is given, the table holds that many rows.
    static void Scan(MainViewModel& vm, const std::filesystem::path& folder, int rows = -1) {
        vm.SetFolderPath(QString::fromStdString(folder.string()));
        vm.SetCalculateMetrics(true);
        QFuture<void> run = vm.AnalyseAsync();
        ASSERT_TRUE(WaitUntil(
            [&] {
                return run.isFinished() && !vm.IsRunning() && vm.IsJudgeIdle() && !vm.IsRejudging() &&
                       (rows < 0 || vm.RowsModel()->count() == rows);
            },
            60000))
            << "rows " << vm.RowsModel()->count() << ": " << vm.Status().toStdString();
    }

    static inline TempDir* home_ = nullptr;
};

}  // namespace qm::test
