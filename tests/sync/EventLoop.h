#pragma once
// Waiting on the event loop for a condition, for tests that drive Qt without a window.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace qm::test {

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace qm::test
