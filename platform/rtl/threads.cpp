#include "platform/rtl/threads.h"

#include <malloc.h>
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
    auto signaled = [this] { return FSignaled; };
    if (TimeoutMs == INFINITE)
        FCond.wait(lock, signaled);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), signaled))
        return TWaitResult::wrTimeout;
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
}

TThread::TThread() = default;

TThread::~TThread() {
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach(); // a self-freeing thread ends here
        } else {
            Terminate();
            FThread.join();
        }
    }
}

void TThread::Start() {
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
    if (FFreeOnTerminate) delete this;
}

void TThread::WaitFor() {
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
    for (int tid : RealTimeThreads()) {
        if (!std::binary_search(FRealTimeBefore.begin(), FRealTimeBefore.end(), tid))
            ::sched_setscheduler(tid, SCHED_OTHER, &normal);
    }
}

int ThreadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

namespace {

// More arenas than the program ever runs threads.
constexpr int HeapArenasAtMost = 1024;

// Set before main, so before any thread allocates.
//
// A thread below the UI thread that shares the UI thread's heap arena and is
// preempted inside the allocator holds the UI thread's next allocation for as
// long as it waits for a processor (hundreds of milliseconds on a busy
// machine). glibc hands the threads beyond its limit of arenas (8 per
// processor) existing ones, the main one first; a batch runs dozens of
// threads (the codecs' workers), so every thread gets an arena of its own.
//
// glibc's dynamic thresholds let each arena keep free memory at its top up to
// twice the largest block it ever mapped (15 MB seen in a batch): a batch's
// arenas kept 100 MB and more for good. A fixed trim threshold keeps what an
// arena holds at its top small. Setting it fixes the mmap threshold too, at 4 MB:
// 1080p pictures (3 MB) still come from the arenas again and again (mapping
// each halved the speed of adding files), while x264's large 2 MB-aligned
// blocks (5 MB and up) are mapped: an arena's heap could not serve them, and
// glibc then took them from the main arena, under the UI thread's lock.
[[maybe_unused]] const bool HeapSetUp = [] {
    ::mallopt(M_ARENA_MAX, HeapArenasAtMost);
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    return true;
}();

} // namespace

std::thread TrimHeapAside() {
    return std::thread([] { ::malloc_trim(0); });
}

void LowerThreadBelowMain(int Steps) {
    if (Steps <= 0) return;
    errno = 0;
    // With a process id, PRIO_PROCESS names the main thread alone.
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    const int target = std::min(19, base + Steps);
    if (target > ThreadNice())
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), target);
}

} // namespace plat
