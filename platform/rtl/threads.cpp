/*
 * Implements events on a mutex and condition variable, a thread object around std::thread, and
 * helpers for Linux scheduling per thread. Start launches Run, which calls Execute, marks the
 * object finished and may delete it.
 */
#include "platform/rtl/threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/rtl/main_thread.h"

namespace plat {

void TEvent::SetEvent() {
    // Notify under the lock: a waiter that wakes may free the event at once.
    std::lock_guard lock(FLock);
    FSignaled = true;
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard lock(FLock);
    FSignaled = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lock(FLock);
    return FSignaled;
}

TWaitResult TEvent::WaitFor(uint32_t TimeoutMs) {
    std::unique_lock lock(FLock);
    // The predicate covers spurious wake-ups and a signal set before the wait began.
    auto signaled = [this] { return FSignaled; };
    if (TimeoutMs == INFINITE)
        FCond.wait(lock, signaled);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), signaled))
        return TWaitResult::wrTimeout;
    // An auto-reset event is consumed under the lock, so one SetEvent releases one waiter.
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
}

TThread::TThread() = default;

TThread::~TThread() {
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach(); // a self-freeing thread ends here
        } else {
            // The flag goes up before the join; Execute has to check Terminated or return by
            // itself, or the join blocks.
            Terminate();
            FThread.join();
        }
    }
}

void TThread::Start() {
    // A thread object starts once; later calls do nothing, even after it has finished.
    if (FStarted) return;
    FStarted = true;
    std::lock_guard starting(FStartLock);
    FThread = std::thread([this] { Run(); });
    FThreadID = FThread.get_id();
}

void TThread::Run() {
    // A self-freeing thread must not delete itself before Start has stored
    // the std::thread it runs on.
    { std::lock_guard started(FStartLock); }
    try {
        Execute();
    } catch (...) {
        // No exception leaves a worker thread; Execute reports its own failures.
    }
    FFinished = true;
    // The destructor then runs on this very thread and detaches it, since a thread cannot join
    // itself. No member may be touched afterwards.
    if (FFreeOnTerminate) delete this;
}

void TThread::WaitFor() {
    // Does nothing for a thread that was not started or is already joined.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Synchronize(const std::function<void()>& Method) {
    plat::Synchronize(Method);
}

void TThread::Queue(std::function<void()> Method) {
    plat::Queue(std::move(Method));
}

uint32_t CurrentThreadNumber() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void Sleep(uint32_t Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::vector<int> RealTimeThreads() {
    std::vector<int> result;
    std::error_code ec;
    // Each entry is named after a kernel thread id. If the directory cannot be opened, the list is
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        const int policy = tid > 0 ? ::sched_getscheduler(tid) : -1;
        if (policy == SCHED_FIFO || policy == SCHED_RR) result.push_back(tid);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TNoRealTimeScope::TNoRealTimeScope() : FRealTimeBefore(RealTimeThreads()) {}

TNoRealTimeScope::~TNoRealTimeScope() {
    const sched_param normal{};
    // The threads are listed again, so those started during the scope are included; the binary
    // search relies on the sorted order.
    for (int tid : RealTimeThreads()) {
        if (!std::binary_search(FRealTimeBefore.begin(), FRealTimeBefore.end(), tid))
            ::sched_setscheduler(tid, SCHED_OTHER, &normal);
    }
}

int ThreadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

void LowerThreadBelowMain(int Steps) {
    if (Steps <= 0) return;
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    // -1 is also a valid nice value, so errno tells it from a failure.
    errno = 0;
    // With a process id, PRIO_PROCESS names the main thread alone.
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    // With 5 steps, a base of 0 gives 5 and a base of 17 gives 19.
    const int target = std::min(19, base + Steps);
    if (target > ThreadNice()) ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), target);
}

} // namespace plat
