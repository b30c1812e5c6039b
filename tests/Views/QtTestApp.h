#pragma once
// One QGuiApplication per test program (offscreen), and waiting on the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <functional>

namespace qm::test {

inline QGuiApplication& QtApp() {
    static int argc = 1;
    static char name[] = "quillmarch-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace qm::test
