#pragma once
// Ends the process if its last steps take too long. Once the window has closed and the user's
// files are safe, a worker stuck in a read that cannot be interrupted (a hung network share) must
// not keep the process, and the instance lock with it, alive: a new start would then end at once
// as a later instance.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qm {

class ExitWatchdog {
public:
    ExitWatchdog() = default;
    // Disarms: a teardown that got this far was not stuck.
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

    // After `delay`, unless disarmed first, ends the process at once with `status`: no destructor
    // runs and nothing more is written. Arming again, or after a disarm, does nothing.
    void Arm(int status, std::chrono::milliseconds delay);
    void Disarm();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace qm
