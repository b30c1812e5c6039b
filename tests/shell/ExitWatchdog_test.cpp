// The exit watchdog: armed, it ends a process that is stuck with the given status and in time;
// disarmed before its delay, it leaves the process to end normally.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/ExitWatchdog.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class ExitWatchdogDeathTest : public ::testing::Test {
protected:
    // The watchdog is a thread of its own: fork-and-exec children, not plain forks.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitWatchdogDeathTest, EndsAStuckProcessWithTheGivenStatusInTime) {
    // The status is the watchdog's: the stuck teardown, had it been let run, would end with 99.
    EXPECT_EXIT(
        {
            ExitWatchdog watchdog;
            watchdog.Arm(7, 200ms);
            std::this_thread::sleep_for(20s);  // a teardown stuck in a read
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(7), "did not end after closing");
}

TEST_F(ExitWatchdogDeathTest, ATeardownThatFinishesKeepsItsOwnStatus) {
    EXPECT_EXIT(
        {
            {
                ExitWatchdog watchdog;
                watchdog.Arm(7, 300ms);
                std::this_thread::sleep_for(50ms);
            }  // the normal end disarms it
            std::this_thread::sleep_for(600ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ExitWatchdog watchdog;
            watchdog.Disarm();
            watchdog.Arm(7, 100ms);  // too late: the end is already under way
            std::this_thread::sleep_for(400ms);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace qm
