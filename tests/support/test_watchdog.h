// A test that runs far over its time leaves every thread's stack on stderr
// (through gdb, where it is installed) and ends the process, so that a hang
// shows where it waits instead of running into the test runner's time-out.
// PALLO_TEST_WATCHDOG_S sets the time in seconds; 0 turns the watchdog off.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace test_support {

class TTestWatchdog {
public:
    explicit TTestWatchdog(std::chrono::seconds ALimit) {
        if (const char* s = std::getenv("PALLO_TEST_WATCHDOG_S")) {
            char* end = nullptr;
            const long seconds = std::strtol(s, &end, 10);
            if (end != s && *end == '\0' && seconds >= 0) ALimit = std::chrono::seconds(seconds);
        }
        if (ALimit.count() == 0) return;
        FThread = std::thread([this, ALimit] {
            std::unique_lock lock(FLock);
            if (FWake.wait_for(lock, ALimit, [this] { return FDone; })) return;
            std::fprintf(stderr, "[ watchdog ] the test ran over %lld s; its threads:\n",
                         static_cast<long long>(ALimit.count()));
            std::fflush(stderr);
            if (!PrintStacks()) std::fprintf(stderr, "[ watchdog ] no stacks: gdb failed\n");
            std::abort();
        });
    }
    ~TTestWatchdog() {
        if (!FThread.joinable()) return;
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
    // gdb on this process, its output on stderr. Where only ancestors may
    // trace, gdb is let in by its pid: it starts as a shell that waits on a
    // pipe until this process has named it, then becomes gdb.
    static bool PrintStacks() {
        int go[2];
        if (::pipe2(go, O_CLOEXEC) != 0) return false;
        const std::string script = "read go; exec gdb -p " + std::to_string(::getpid()) +
                                   " -batch -nx -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, go[0], STDIN_FILENO);
        pid_t gdb = -1;
        const int error = ::posix_spawn(&gdb, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(go[0]);
        if (error == 0) {
            ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(gdb), 0, 0, 0);
            (void)!::write(go[1], "\n", 1);
        }
        ::close(go[1]);
        if (error != 0) return false;
        int status = 0;
        while (::waitpid(gdb, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FThread;
};

} // namespace test_support
