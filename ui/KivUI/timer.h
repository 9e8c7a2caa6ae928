// A timer whose period a worker thread of its own measures; every tick runs
// on the UI thread through the main-thread call queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/classes.h"

namespace kiv {

// The change the worker finds after a sleep.
enum TTimerStatus { TS_ENABLE, TS_CHANGEINTERVAL, TS_CHANGEENABLED, TS_DISABLE, TS_SETONTIMER };

// How the worker sleeps. Both calls come with Lock held and return with it
// held; Cond is notified whenever Woken may have turned true.
class TTimerWaiter {
public:
    virtual ~TTimerWaiter() = default;
    // Until Woken() holds or Ms milliseconds have passed (plat::INFINITE: no limit).
    virtual void Wait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, uint32_t Ms,
                      const std::function<bool()>& Woken) = 0;
    // A disabled timer's worker waits here until it is enabled or freed.
    virtual void Park(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond,
                      const std::function<bool()>& Woken);
    // A tick was handed to the UI thread; the worker waits until it has run.
    virtual void TickQueued() {}
};

// The real clock.
class TSteadyTimerWaiter : public TTimerWaiter {
public:
    void Wait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, uint32_t Ms,
              const std::function<bool()>& Woken) override;
};

// A clock that moves only when told to, so that tests see every sleep and
// decide when it ends. One waiter serves one timer.
class TManualTimerWaiter : public TTimerWaiter {
public:
    void Wait(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond, uint32_t Ms,
              const std::function<bool()>& Woken) override;
    void Park(std::unique_lock<std::mutex>& Lock, std::condition_variable& Cond,
              const std::function<bool()>& Woken) override;
    void TickQueued() override;

    // Moves the clock on; a sleep whose time is up ends. Not to be called
    // once the timer is freed.
    void Advance(uint32_t Ms);
    uint64_t Now() const;
    // Blocks until the worker has begun its Count-th sleep (from 1) and
    // returns that sleep's length; raises after TimeoutMs.
    uint32_t AwaitSleep(size_t Count, uint32_t TimeoutMs = 10000);
    // Blocks until the worker has parked Count times (from 1); raises after TimeoutMs.
    void AwaitPark(size_t Count, uint32_t TimeoutMs = 10000);
    // Blocks until Count ticks (from 1) were handed to the UI thread; raises after TimeoutMs.
    void AwaitTickQueued(size_t Count, uint32_t TimeoutMs = 10000);
    size_t SleepCount() const;
    size_t ParkCount() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    uint64_t FNow = 0;
    std::mutex* FTimerLock = nullptr;
    std::condition_variable* FTimerCond = nullptr;
    std::vector<uint32_t> FSleeps;
    size_t FParks = 0;
    size_t FTicks = 0;
};

class TKivTimer : public plat::TComponent {
public:
    explicit TKivTimer(plat::TComponent* AOwner = nullptr);
    // No tick runs once destruction has begun; a tick already queued runs nothing.
    ~TKivTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const plat::TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(plat::TNotifyEvent Value) { FOnTimer = std::move(Value); }

    // The worker's clock; only before the timer is first enabled.
    void SetWaiter(std::shared_ptr<TTimerWaiter> Value);
    // Where timers made later get their clock (tests of controls that own a
    // timer); an empty function restores the real clock.
    static void SetWaiterFactory(std::function<std::shared_ptr<TTimerWaiter>()> Factory);

protected:
    // The tick, on the UI thread.
    virtual void Timer();

private:
    struct TTimerThread;

    bool FEnabled = false;
    uint32_t FInterval = 1000;
    plat::TNotifyEvent FOnTimer;
    std::shared_ptr<TTimerThread> FTimerThread;
};

} // namespace kiv
