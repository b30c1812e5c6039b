#include "shell/ExitWatchdog.h"

#include <cstring>
#include <unistd.h>

namespace qm {

ExitWatchdog::~ExitWatchdog() { Disarm(); }

void ExitWatchdog::Arm(int status, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || disarmed_) return;
    thread_ = std::thread([this, status, delay] {
        std::unique_lock wait(mutex_);
        if (wake_.wait_for(wait, delay, [this] { return disarmed_; })) return;
        static const char kMessage[] = "Quillmarch: background work did not end after closing; ending the process.\n";
        // write(2) and _exit only: the rest of the process may be half torn down, and the thread
        // that holds a stuck lock must not be waited for.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, std::strlen(kMessage));
        ::_exit(status);
    });
}

void ExitWatchdog::Disarm() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qm
