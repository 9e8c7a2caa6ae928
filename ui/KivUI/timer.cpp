/*
 * Measures a period on a worker thread, queues each tick to the UI thread and waits for it to
 * finish before the next sleep. Timer and worker share one record guarded by its Lock: the timer
 * changes a field and notifies Cond, and the worker wakes to look at it. A queued tick keeps that
 * record alive by reference. The sleeping itself is delegated to a waiter, either the steady clock
 * or one advanced by hand, which has to be chosen before the timer is first enabled.
 */
#include "ui/KivUI/timer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"

namespace kiv {

void TTimerWaiter::Park(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond,
                        const std::function<bool()>& Woken) {
    Cond.wait(Lock, Woken);
}

void TSteadyTimerWaiter::Wait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, uint32_t Ms,
                              const std::function<bool()>& Woken) {
    if (Ms == plat::INFINITE)
        Cond.wait(Lock, Woken);
    else
        Cond.wait_until(Lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms), Woken);
}

void TManualTimerWaiter::Wait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, uint32_t Ms,
                              const std::function<bool()>& Woken) {
    uint64_t deadline;
    {
        // FLock is taken here while the timer's Lock is held. Advance therefore releases FLock
        // before it takes the timer's lock; holding both in the opposite order could deadlock.
        std::lock_guard guard(FLock);
        FTimerLock = Lock.mutex();
        FTimerCond = &Cond;
        // With FNow at 500 and Ms at 1000 the deadline is 1500: Advance(400) leaves the worker
        // asleep at 900, and a further Advance(600) ends the sleep.
        deadline = Ms == plat::INFINITE ? UINT64_MAX : FNow + Ms;
        FSleeps.push_back(Ms);
    }
    FChanged.notify_all();
    Cond.wait(Lock, [&] { return Woken() || Now() >= deadline; });
}

void TManualTimerWaiter::Park(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond,
                              const std::function<bool()>& Woken) {
    {
        std::lock_guard guard(FLock);
        ++FParks;
    }
    FChanged.notify_all();
    Cond.wait(Lock, Woken);
}

void TManualTimerWaiter::TickQueued() {
    {
        std::lock_guard guard(FLock);
        ++FTicks;
    }
    FChanged.notify_all();
}

void TManualTimerWaiter::Advance(uint32_t Ms) {
    std::mutex* timerLock;
    std::condition_variable* timerCond;
    {
        std::lock_guard guard(FLock);
        FNow += Ms;
        timerLock = FTimerLock;
        timerCond = FTimerCond;
    }
    // Before the first Wait there is no worker to wake, so only the clock moves.
    if (!timerLock) return;
    // Taking the timer's lock orders this after the worker's last look at
    // the clock, so the notification cannot slip in before its wait.
    { std::lock_guard guard(*timerLock); }
    timerCond->notify_all();
}

uint64_t TManualTimerWaiter::Now() const {
    std::lock_guard guard(FLock);
    return FNow;
}

// Sleeps are only ever appended, so a count already reached returns at once, with the length of
// that sleep even if later ones have begun.
uint32_t TManualTimerWaiter::AwaitSleep(size_t Count, uint32_t TimeoutMs) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return FSleeps.size() >= Count; }))
        throw std::runtime_error("The timer's worker did not sleep");
    return FSleeps[Count - 1];
}

void TManualTimerWaiter::AwaitPark(size_t Count, uint32_t TimeoutMs) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return FParks >= Count; }))
        throw std::runtime_error("The timer's worker did not park");
}

void TManualTimerWaiter::AwaitTickQueued(size_t Count, uint32_t TimeoutMs) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return FTicks >= Count; }))
        throw std::runtime_error("The timer's worker queued no tick");
}

size_t TManualTimerWaiter::SleepCount() const {
    std::lock_guard guard(FLock);
    return FSleeps.size();
}

size_t TManualTimerWaiter::ParkCount() const {
    std::lock_guard guard(FLock);
    return FParks;
}

namespace {

std::mutex gFactoryLock;
std::function<std::shared_ptr<TTimerWaiter>()> gFactory;

std::shared_ptr<TTimerWaiter> NewWaiter() {
    // The factory runs with gFactoryLock held, so it must not create a timer or call
    // SetWaiterFactory itself.
    std::lock_guard guard(gFactoryLock);
    if (gFactory) return gFactory();
    return std::make_shared<TSteadyTimerWaiter>();
}

} // namespace

// The worker and everything it shares with the timer, all under Lock. A
// queued tick holds it too, so the timer may be freed before the tick runs.
struct TKivTimer::TTimerThread : std::enable_shared_from_this<TTimerThread> {
    std::mutex Lock;
    std::condition_variable Cond;
    TKivTimer* const OwnerTimer;
    std::shared_ptr<TTimerWaiter> Waiter;
    uint32_t Interval = 1000;
    TTimerStatus Status = TS_DISABLE;
    bool Suspended = true;
    bool Terminated = false;
    // Each change that cuts a sleep short counts one up.
    uint64_t Alerts = 0;
    bool TickPending = false;
    // Set when the timer is disabled with a tick still queued. Enabling again does not clear it,
    // so that old tick stays silent; the worker resets it for the next one.
    bool TickCancelled = false;
    std::thread Thread;

    explicit TTimerThread(TKivTimer* Owner) : OwnerTimer(Owner), Waiter(NewWaiter()) {}

    void Alert() {
        ++Alerts;
        Cond.notify_all();
    }

    void Execute() {
        std::unique_lock lock(Lock);
        for (;;) {
            if (Suspended) Waiter->Park(lock, Cond, [&] { return !Suspended || Terminated; });
            if (Terminated) return;
            // Comparing against a count taken under Lock needs no flag to reset. Alerts raised
            // while a tick was pending are already included, so they do not cut the new sleep
            // short.
            const uint64_t alerts = Alerts;
            Waiter->Wait(lock, Cond, Interval, [&] { return Alerts != alerts || Terminated; });
            if (Terminated) return;
            // A sleep that ends with any other status queues no tick; it only takes up the change.
            if (Status == TS_ENABLE) {
                // Raised before queuing, because the UI thread may finish the tick before the
                // worker has the lock back. Set afterwards, it would never be cleared and the
                // worker would wait on.
                TickPending = true;
                TickCancelled = false;
                lock.unlock();
                plat::Queue([self = shared_from_this()] { self->DoTimer(); });
                lock.lock();
                Waiter->TickQueued();
                // Ticks never overlap: the next sleep starts once this one has run.
                Cond.wait(lock, [&] { return !TickPending || Terminated; });
                if (Terminated) return;
            }
            // Read after the tick has run, so a handler that disables the timer is noticed here
            // and the worker parks on the next round.
            const TTimerStatus status = Status;
            Status = TS_ENABLE;
            if (status == TS_DISABLE) Suspended = true;
        }
    }

    // On the UI thread.
    void DoTimer() {
        std::unique_lock lock(Lock);
        const bool run = !Terminated && !TickCancelled;
        // The handler runs unlocked because it may call SetEnabled or SetInterval, which take the
        // same non-recursive mutex.
        lock.unlock();
        struct Done {
            TTimerThread* Self;
            // A destructor clears the flag even when the tick was cancelled or the handler raises;
            // otherwise the worker would stay in its wait for the tick.
            ~Done() {
                std::lock_guard guard(Self->Lock);
                Self->TickPending = false;
                Self->Cond.notify_all();
            }
        } done{this};
        // The handler may free the timer; only this record is touched after it.
        if (run) OwnerTimer->Timer();
    }
};

TKivTimer::TKivTimer(plat::TComponent* AOwner)
    : plat::TComponent(AOwner), FTimerThread(std::make_shared<TTimerThread>(this)) {}

TKivTimer::~TKivTimer() {
    TTimerThread& t = *FTimerThread;
    {
        std::lock_guard guard(t.Lock);
        t.Terminated = true;
        t.Alert();
    }
    // Joined outside the lock, which the worker needs to leave its wait. Terminated also ends the
    // wait for a pending tick, so a handler that frees its own timer does not block here.
    if (t.Thread.joinable()) t.Thread.join();
}

void TKivTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    TTimerThread& t = *FTimerThread;
    std::lock_guard guard(t.Lock);
    if (Value) {
        t.Status = TS_CHANGEENABLED;
        t.Suspended = false;
        // The thread starts on the first enable and is kept until destruction; later enables only
        // wake it.
        if (!t.Thread.joinable())
            t.Thread = std::thread([&t] { t.Execute(); });
        else
            t.Cond.notify_all();
    } else {
        t.Status = TS_DISABLE;
        if (t.TickPending) t.TickCancelled = true;
        t.Alert();
    }
}

void TKivTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    TTimerThread& t = *FTimerThread;
    std::lock_guard guard(t.Lock);
    t.Interval = Value;
    if (FEnabled) {
        // The running sleep is dropped and a full new one begins: changing 1000 to 500 after 800
        // ms puts the next tick at about 1300, not at once. A disabled timer just stores the value
        // for its next sleep.
        t.Status = TS_CHANGEINTERVAL;
        t.Alert();
    }
}

void TKivTimer::SetWaiter(std::shared_ptr<TTimerWaiter> Value) {
    TTimerThread& t = *FTimerThread;
    std::lock_guard guard(t.Lock);
    // The thread stays joinable while the timer is disabled, so this refuses a new clock after any
    // earlier enable.
    if (t.Thread.joinable()) throw std::logic_error("The timer's clock is set before it first runs");
    t.Waiter = Value ? std::move(Value) : std::make_shared<TSteadyTimerWaiter>();
}

void TKivTimer::SetWaiterFactory(std::function<std::shared_ptr<TTimerWaiter>()> Factory) {
    std::lock_guard guard(gFactoryLock);
    // Timers that already exist keep the waiter they took in their constructor.
    gFactory = std::move(Factory);
}

void TKivTimer::Timer() {
    if (FOnTimer) FOnTimer(this);
}

} // namespace kiv
