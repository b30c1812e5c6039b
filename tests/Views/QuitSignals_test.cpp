// A quit signal (logout, shutdown, Ctrl+C, a closed terminal) ends the program as closing its
// window does: the window closes, a scan under way stops and what it measured is in the cache.
#include <gtest/gtest.h>

#include <QFuture>
#include <QQuickWindow>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/QuitSignals.h"
#include "cache/ScanCache.h"
#include "tests/Views/WindowSession.h"
#include "tests/Views/WindowTest.h"
#include "tests/report/NightFrames.h"
#include "workflow/MainViewModel.h"

namespace qm {
namespace {

using test::Session;

// Both tests raise a real signal in their own process and then turn the event loop until the
// window reports that it is closing. The first repeats this for three signals with a new window
// each time. The second interrupts a running scan, notes the rows on show at the close, and looks
// them up in the cache database once the session is gone.
class QuitSignalsTest : public test::WindowTest {};

TEST_F(QuitSignalsTest, EachQuitSignalClosesTheWindow) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Must be active before the raise: by default these signals end the process, and the test
        // program with it.
        QuitSignals quit;
        ASSERT_TRUE(quit.Active());
        Session s(*home_ / "signals.db");
        App::CloseOnSignals(quit, s.Window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
        bool closing = false;
        QObject::connect(&s.Window(), &MainWindow::closing, [&closing] { closing = true; });
        ASSERT_EQ(::raise(signal), 0);
        // The closing signal alone is not enough; the window must also be hidden.
        EXPECT_TRUE(test::WaitUntil([&] { return closing && !s.W()->isVisible(); }, 60000)) << strsignal(signal);
    }
}

TEST_F(QuitSignalsTest, TerminateDuringAScanKeepsEveryMeasuredResult) {
    constexpr int kFrames = 40;
    test::TempDir frames;
    test::WriteNight(frames.Path(), kFrames);
    const auto db = *home_ / "terminated.db";
    // Outlives the block below, whose end destroys the session before the database is opened
    // again.
    std::vector<std::string> shown;
    {
        QuitSignals quit;
        ASSERT_TRUE(quit.Active());
        Session s(db);
        App::CloseOnSignals(quit, s.Window());
        MainViewModel& vm = s.Vm();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.W()));
        // The rows the window shows when it closes: each was measured and handed to the cache.
        bool closed = false;
        // Runs while the signal is emitted, so the rows are copied as they stand at the close. The
        // flag is set last, when the list is complete.
        QObject::connect(&s.Window(), &MainWindow::closing, [&] {
            for (int i = 0; i < vm.RowsModel()->count(); ++i) shown.push_back(vm.RowsModel()->At(i)->FullPath().toStdString());
            closed = true;
        });
        vm.SetFolderPath(QString::fromStdString(frames.Path().string()));
        vm.SetCalculateMetrics(true);
        QFuture<void> run = vm.AnalyseAsync();
        // Three rows of 40 leave up to 37 frames to interrupt. A scan that ends with fewer rows
        // also stops the wait, rather than using up the two minutes.
        ASSERT_TRUE(test::WaitUntil([&] { return vm.RowsModel()->count() >= 3 || run.isFinished(); }, 120000));
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(test::WaitUntil([&] { return closed; }, 60000)) << "the signal did not close the window";
        EXPECT_TRUE(test::WaitUntil([&] { return run.isFinished(); }, 60000)) << "the scan went on after the close";
    }
    // With no rows the loop below would pass without checking anything.
    ASSERT_FALSE(shown.empty());
    std::printf("%zu of %d frames measured when the signal came\n", shown.size(), kFrames);
    const auto cache = ScanCache::TryOpen(db);
    ASSERT_NE(cache, nullptr);
    for (const std::string& path : shown)
        EXPECT_NE(cache->TryGet(path, true, false, std::nullopt), nullptr) << path << " was measured but not kept";
}

}  // namespace
}  // namespace qm
