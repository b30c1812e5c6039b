#pragma once
// One QGuiApplication per test program (offscreen unless told otherwise), and waiting on the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace qm::test {

// What a test program keeps for all its tests (the QML engine the windows share) is destroyed
// after the last test, last made first, before the leak checker looks: the engine's own heap is
// not memory the checker can read, so whatever it still held would show as leaked.
class ProgramEnd : public ::testing::Environment {
public:
    static void Add(std::function<void()> teardown) { Steps().push_back(std::move(teardown)); }
    void TearDown() override {
        for (auto it = Steps().rbegin(); it != Steps().rend(); ++it) (*it)();
        Steps().clear();
    }

private:
    static std::vector<std::function<void()>>& Steps() {
        static std::vector<std::function<void()>> steps;
        return steps;
    }
};
inline ::testing::Environment* const kProgramEnd = ::testing::AddGlobalTestEnvironment(new ProgramEnd);

inline QGuiApplication& QtApp() {
    static int argc = 1;
    static char name[] = "quillmarch-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Offscreen, unless QM_TEST_PLATFORM names another: the random walk also runs on a real X server.
        const QByteArray platform = qgetenv("QM_TEST_PLATFORM");
        qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or `ms` pass; returns whether it held. The limit only
// ends a wait that will never succeed, so it is sized for a machine several times slower.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A home of our own for the whole test program, with settings, data and runtime folders, set in
// the environment before anything reads them. Lives until the process ends, then is removed.
inline TempDir* UseScratchHome() {
    static std::vector<std::unique_ptr<TempDir>> homes;
    homes.push_back(std::make_unique<TempDir>());
    TempDir* home = homes.back().get();
    std::filesystem::create_directories(*home / "config/Quillmarch");
    std::filesystem::create_directories(*home / "runtime");
    std::filesystem::permissions(*home / "runtime", std::filesystem::perms::owner_all);
    qputenv("HOME", home->Path().string().c_str());
    qputenv("XDG_CONFIG_HOME", (*home / "config").string().c_str());
    qputenv("XDG_DATA_HOME", (*home / "data").string().c_str());
    qputenv("XDG_RUNTIME_DIR", (*home / "runtime").string().c_str());
    return home;
}

// Every warning and error Qt reports from now on, for tests that must load without any.
class QtMessages {
public:
    static void Install() { qInstallMessageHandler(&Capture); }
    static QStringList All() {
        std::lock_guard lock(Mutex());
        return Store();
    }
    // How often the toolkit's known noise below was let pass.
    static int Passed() {
        std::lock_guard lock(Mutex());
        return Noise();
    }

private:
    static void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        std::lock_guard lock(Mutex());
        // Qt 6.4's animation timer, when an animation (a scroll bar fading, a flick settling, the
        // busy strip's runner) ends between two frames of the offscreen platform, stops the render
        // loop's animation driver once more than it started it, says so and carries on; the
        // animations themselves run on, so this one line is the toolkit's, not a fault of ours.
        // The offscreen platform has no window manager to pass a window's minimum size on to and
        // says so whenever the minimum changes (it follows the interface scale); the window
        // keeps its minimum all the same.
        if (text == QLatin1String("QUnifiedTimer::stopAnimationDriver: driver is not running") ||
            text == QLatin1String("This plugin does not support propagateSizeHints()")) {
            ++Noise();
            return;
        }
        Store().append(text);
    }
    static int& Noise() {
        static int count = 0;
        return count;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& Store() {
        static QStringList messages;
        return messages;
    }
};

}  // namespace qm::test
