// A test that runs far over its time leaves every thread's stack on stderr
// (through gdb, where it is installed) and ends the process, so that a hang
// shows where it waits instead of running into the test runner's time-out.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class TTestWatchdog {
public:
    explicit TTestWatchdog(std::chrono::seconds ALimit) {
        if (const char* s = std::getenv("PALLO_TEST_WATCHDOG_S")) ALimit = std::chrono::seconds(std::atoi(s));
        FThread = std::thread([this, ALimit] {
            std::unique_lock lock(FLock);
            if (FWake.wait_for(lock, ALimit, [this] { return FDone; })) return;
            std::fprintf(stderr, "[ watchdog ] the test ran over %lld s; its threads:\n",
                         static_cast<long long>(ALimit.count()));
            std::fflush(stderr);
            // gdb is our child: allowed to attach where only ancestors may trace.
            prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
            const std::string gdb =
                "gdb -p " + std::to_string(getpid()) + " -batch -nx -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
            if (std::system(gdb.c_str()) != 0) std::fprintf(stderr, "[ watchdog ] no stacks: gdb failed\n");
            std::abort();
        });
    }
    ~TTestWatchdog() {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    TTestWatchdog(const TTestWatchdog&) = delete;
    TTestWatchdog& operator=(const TTestWatchdog&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

} // namespace test_support
