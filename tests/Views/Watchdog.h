#pragma once
// Ends the process with the test's position when the window stops answering: a step that does
// not come back within the limit, or at once a polish loop the toolkit reports (it reports one
// from inside the loop, which then runs on for minutes).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/QtTestApp.h"

namespace qm::test {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Step(std::string what) {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        since_ = std::chrono::steady_clock::now();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        since_ = std::chrono::steady_clock::now();
        while (!done_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (done_) break;
            const QString loop = PolishLoop();
            if (!loop.isEmpty() || std::chrono::steady_clock::now() - since_ > limit_) {
                std::fprintf(stderr, "\nThe window stopped answering during: %s\n%s\n", what_.c_str(),
                             qPrintable(QtMessages::All().mid(0, 40).join('\n')));
                std::fflush(stderr);
                std::abort();
            }
        }
    }
    static QString PolishLoop() {
        for (const QString& message : QtMessages::All())
            if (message.contains(QLatin1String("polish() loop")) || message.contains(QLatin1String("inside updatePolish()")))
                return message;
        return {};
    }

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string what_ = "start";
    std::chrono::steady_clock::time_point since_;
    std::thread thread_;
};

}  // namespace qm::test
