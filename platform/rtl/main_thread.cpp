/*
 * Hands calls from other threads to the UI thread through one locked queue. Post appends a call
 * and wakes the UI side; CheckSynchronize or RunOneQueuedCall takes it out and runs it with the
 * lock released. Synchronize blocks on a Completion that RunCall fills in, so a caller off the UI
 * thread depends on that thread draining the queue.
 */
#include "platform/rtl/main_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

// Held by shared pointer on both sides: the waiter may return and drop its share before RunCall
// reaches notify_all.
struct Completion {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
};

struct PendingCall {
    std::function<void()> Method;
    std::shared_ptr<Completion> Waiter; // null for queued calls
};

struct CallQueue {
    std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<PendingCall> Calls;
    std::function<void()> Wakeup;
    std::vector<std::pair<int, std::function<void()>>> Pumps;
    int NextPumpId = 1;
    std::thread::id Main = std::this_thread::get_id();
};

CallQueue& Q() {
    // Built on first use, so static initialisers elsewhere may call in before kInitialised has
    // run.
    static CallQueue queue;
    return queue;
}

// Touch the queue during static initialisation so that the program's main
// thread becomes the UI thread.
[[maybe_unused]] const bool kInitialised = (Q(), true);

void Post(PendingCall Call) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(Q().Lock);
        Q().Calls.push_back(std::move(Call));
        // Copied so that it runs after the lock is released; a wake-up that calls back into this
        // module would otherwise block on it.
        wakeup = Q().Wakeup;
    }
    Q().Arrived.notify_all();
    if (wakeup) wakeup();
}

void RunCall(PendingCall& Call) {
    std::exception_ptr error;
    try {
        Call.Method();
    } catch (...) {
        error = std::current_exception();
    }
    if (Call.Waiter) {
        {
            std::lock_guard lock(Call.Waiter->Lock);
            Call.Waiter->Error = error;
            Call.Waiter->Finished = true;
        }
        Call.Waiter->Done.notify_all();
    }
    // A queued call has no one to report to; its failure is dropped like
    // an unhandled exception of a posted message would be.
}

} // namespace

std::thread::id MainThreadID() {
    std::lock_guard lock(Q().Lock);
    return Q().Main;
}

void SetMainThread(std::thread::id Id) {
    std::lock_guard lock(Q().Lock);
    Q().Main = Id;
}

bool IsMainThread() {
    return std::this_thread::get_id() == MainThreadID();
}

void Synchronize(const std::function<void()>& Method) {
    if (IsMainThread()) {
        // Waiting here would block the very thread that has to run the call.
        Method();
        return;
    }
    auto waiter = std::make_shared<Completion>();
    Post({Method, waiter});
    std::unique_lock lock(waiter->Lock);
    // The predicate covers a call that finished before the wait began.
    waiter->Done.wait(lock, [&] { return waiter->Finished; });
    if (waiter->Error) std::rethrow_exception(waiter->Error);
}

void Queue(std::function<void()> Method) {
    Post({std::move(Method), nullptr});
}

bool CheckSynchronize(uint32_t TimeoutMs) {
    if (!IsMainThread()) return false;
    std::deque<PendingCall> calls;
    {
        std::unique_lock lock(Q().Lock);
        if (Q().Calls.empty() && TimeoutMs > 0)
            Q().Arrived.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [] { return !Q().Calls.empty(); });
        // Taking the whole batch lets its calls queue more without deadlock; those run at the next
        // drain. The batch keeps its elements after running, so its emptiness below tells whether
        // anything ran.
        calls.swap(Q().Calls);
    }
    for (auto& call : calls)
        RunCall(call);
    return !calls.empty();
}

bool RunOneQueuedCall() {
    if (!IsMainThread()) return false;
    PendingCall call;
    {
        std::lock_guard lock(Q().Lock);
        if (Q().Calls.empty()) return false;
        call = std::move(Q().Calls.front());
        Q().Calls.pop_front();
    }
    RunCall(call);
    return true;
}

void SetMainThreadWakeup(std::function<void()> Wakeup) {
    std::lock_guard lock(Q().Lock);
    Q().Wakeup = std::move(Wakeup);
}

int AddMessagePump(std::function<void()> Pump) {
    std::lock_guard lock(Q().Lock);
    int id = Q().NextPumpId++;
    Q().Pumps.emplace_back(id, std::move(Pump));
    return id;
}

void RemoveMessagePump(int Id) {
    std::lock_guard lock(Q().Lock);
    std::erase_if(Q().Pumps, [Id](const auto& Entry) { return Entry.first == Id; });
}

void PumpMessages() {
    if (!IsMainThread()) return;
    std::vector<std::pair<int, std::function<void()>>> pumps;
    {
        std::lock_guard lock(Q().Lock);
        // A copy, since a pump may add or remove pumps; one removed meanwhile still runs in this
        // round.
        pumps = Q().Pumps;
    }
    for (auto& pump : pumps)
        pump.second();
    CheckSynchronize(0);
}

} // namespace plat
