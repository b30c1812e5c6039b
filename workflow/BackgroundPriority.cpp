// Kept free of Qt: the task scheduler's headers use a name that Qt defines as a macro.
#include "workflow/BackgroundPriority.h"

#include <mutex>
#include <tbb/task_scheduler_observer.h>
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace qm {

void YieldToTheWindow() {
#ifdef __linux__
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
#endif
}

namespace {

class YieldingWorkers : public tbb::task_scheduler_observer {
public:
    // The thread that asks for a loop keeps its own priority; only the scheduler's workers yield.
    void on_scheduler_entry(bool isWorker) override {
        if (isWorker) YieldToTheWindow();
    }
};

}  // namespace

void LowerTaskWorkers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives as long as the process: the scheduler's workers outlive any one object of ours.
        static YieldingWorkers observer;
        observer.observe(true);
    });
}

}  // namespace qm
