#include "tests/support/test_watchdog.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <iterator>

namespace {

using test_support::TTestWatchdog;

int ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Off means nothing runs: no thread that could fire.
TEST(TestWatchdog, ZeroSecondsTurnsItOff) {
    ::setenv("PALLO_TEST_WATCHDOG_S", "0", 1);
    const int before = ThreadCount();
    {
        TTestWatchdog watchdog(std::chrono::seconds(1));
        EXPECT_EQ(ThreadCount(), before);
    }
    ::unsetenv("PALLO_TEST_WATCHDOG_S");
}

[[gnu::noinline]] void WaitsForEverInTheTest() {
    for (;;)
        ::pause();
}

// Over its time, a test shows where each thread waits (gdb let in by its
// pid) and ends.
TEST(TestWatchdogDeathTest, ATestOverItsTimeLeavesItsThreadsStacksAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::setenv("PALLO_TEST_WATCHDOG_S", "1", 1);
            TTestWatchdog watchdog(std::chrono::seconds(600));
            WaitsForEverInTheTest();
        },
        "the test ran over 1 s; its threads:.*WaitsForEverInTheTest");
}

} // namespace
