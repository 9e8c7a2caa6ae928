// Threads and synchronisation objects shaped like the VCL's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/classes.h"

namespace plat {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// Manual- or auto-reset event.
class TEvent {
public:
    explicit TEvent(bool ManualReset = true, bool InitialState = false)
        : FManualReset(ManualReset), FSignaled(InitialState) {}
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t TimeoutMs = INFINITE);
    bool IsSet() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FCond;
    const bool FManualReset;
    bool FSignaled;
};

// Windows critical sections are re-entrant on the owning thread; code that
// was written against them relies on it.
class TCriticalSection {
public:
    void Enter() { FLock.lock(); }
    void Leave() { FLock.unlock(); }
    bool TryEnter() { return FLock.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }
    // BasicLockable, so std::lock_guard and std::scoped_lock work.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FLock;
};

using TMutex = TCriticalSection;

// A thread object: derive, override Execute, then Start. A thread with
// FreeOnTerminate deletes itself when Execute returns; others are joined by
// WaitFor or the destructor.
class TThread : public TObject {
public:
    TThread();
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Joins the thread; must not be called from the thread itself.
    void WaitFor();
    std::thread::id ThreadID() const { return FThreadID; }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }

    // Runs Method on the UI thread and waits for it (directly when called there).
    static void Synchronize(const std::function<void()>& Method);
    // Runs Method on the UI thread later, without waiting.
    static void Queue(std::function<void()> Method);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread FThread;
    std::mutex FStartLock;
    std::atomic<std::thread::id> FThreadID{};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    bool FStarted = false;
};

// The calling thread's id as the 32-bit number the logs print.
uint32_t CurrentThreadNumber();

void Sleep(uint32_t Ms);

// Some libraries put the calling thread and the workers they start on a
// real-time policy when the process runs as root (SVT-AV1 sets SCHED_FIFO
// 99). Such threads starve the desktop, and busy-waiting workers a codec
// later starts from them lock the machine up. Every thread that turned real
// time while the guard lived goes back, when it ends, to the normal policy
// (its nice value stays); threads that were real time before are left as
// they were.
class TNoRealTimeScope {
public:
    TNoRealTimeScope();
    ~TNoRealTimeScope();
    TNoRealTimeScope(const TNoRealTimeScope&) = delete;
    TNoRealTimeScope& operator=(const TNoRealTimeScope&) = delete;

private:
    std::vector<int> FRealTimeBefore; // kernel thread ids, sorted
};

// The kernel ids of this process's threads that run SCHED_FIFO or SCHED_RR, sorted.
std::vector<int> RealTimeThreads();

// Linux keeps a nice value and a scheduling policy per thread, and a new
// thread starts with its creator's. The calling thread's nice value:
int ThreadNice();
// Work below the UI: moves the calling thread, and every thread it starts
// from then on, Steps nice values below the process's main thread (at most
// 19). The policy stays the normal one: an encoder's threads wait on each
// other many times a picture, and under the batch policy each such wake-up
// waited for a busy program's whole slice. A thread already lower stays
// where it is; nothing is ever raised.
void LowerThreadBelowMain(int Steps);

} // namespace plat
