#pragma once
// One QGuiApplication per test program (offscreen), and waiting on the event loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStringList>
#include <functional>
#include <mutex>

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

// Every warning and error Qt reports from now on, for tests that must load without any.
class QtMessages {
public:
    static void Install() { qInstallMessageHandler(&Capture); }
    static QStringList All() {
        std::lock_guard lock(Mutex());
        return Store();
    }

private:
    static void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        std::lock_guard lock(Mutex());
        Store().append(text);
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
