/*
 * Tests a timer whose worker thread sleeps through a replaceable waiter and queues each tick for
 * the UI thread, where the handler runs. The test thread plays the UI thread: a tick happens only
 * when the queue is run. Most tests use a manual clock and follow one order: wait until the worker
 * has reached a state, move the clock, wait for the queued tick, run the queue. Skipping one of
 * the waits would make the result depend on thread timing. The last tests use the real clock.
 */
#include "ui/KivUI/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"
#include "tests/support/main_thread_fixture.h"

namespace {

using kiv::TKivTimer;
using kiv::TManualTimerWaiter;

// A timer on the manual clock, counting its ticks.
struct ManualTimer {
    // Declared before Timer, so it is destroyed after it, and the worker has its clock until the
    // timer is gone.
    std::shared_ptr<TManualTimerWaiter> Clock = std::make_shared<TManualTimerWaiter>();
    std::unique_ptr<TKivTimer> Timer = std::make_unique<TKivTimer>();
    int Ticks = 0;

    explicit ManualTimer(uint32_t Interval = 100) {
        // The waiter is set before the timer is enabled, so that already the first sleep uses the
        // manual clock.
        Timer->SetWaiter(Clock);
        Timer->SetInterval(Interval);
        // The handler holds this, so the object has to stay where it was built. Tests that install
        // a handler of their own must count Ticks themselves.
        Timer->SetOnTimer([this](plat::TObject*) { ++Ticks; });
    }
    // Ends sleep n, one that ends without a tick, and waits for the next one to begin.
    void FinishSleep(size_t n) {
        // AwaitSleep returns the length of sleep n, so the clock moves by exactly what that sleep
        // needs. Sleeps are numbered from 1 over the timer's whole life, across disabling too.
        Clock->Advance(Clock->AwaitSleep(n));
        // Without this wait a following Advance could come before the worker sleeps again and
        // would be lost to the next sleep.
        Clock->AwaitSleep(n + 1);
    }
};

// Every test starts with an empty UI-thread queue.
class KivTimer : public ::testing::Test {
protected:
    // The queue is shared by the whole process. An entry left by an earlier test would make a
    // check that nothing was queued fail.
    void SetUp() override {
        while (plat::CheckSynchronize(0)) {
        }
    }
};
class KivTimerRealClock : public KivTimer {};

// Runs what the worker queued; false when nothing was queued.
bool RunQueued() {
    return plat::CheckSynchronize(0);
}

TEST_F(KivTimer, FirstTickComesTwoIntervalsAfterEnablingThenOneApart) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    EXPECT_EQ(t.Clock->AwaitSleep(1), 100u);
    // The first sleep, from 0 to 100, is silent; the tick comes at the end of the second one, at
    // 200.
    t.FinishSleep(1);
    EXPECT_FALSE(RunQueued());
    EXPECT_EQ(t.Ticks, 0);

    // The two steps add up to the 100 that the sleep needs.
    t.Clock->Advance(99);
    t.Clock->Advance(1);
    // The worker queues the tick on its own thread, so the test waits for that before it looks at
    // the queue.
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
    EXPECT_EQ(t.Clock->AwaitSleep(3), 100u);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(2);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 2);
    // 100 silent, 100 to the first tick and 100 to the second.
    EXPECT_EQ(t.Clock->Now(), 300u);
}

TEST_F(KivTimer, TicksNeverOverlapTheWorkerWaitsForTheHandler) {
    ManualTimer t(10);
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(10);
    t.Clock->AwaitTickQueued(1);
    // However far the clock moves, no new sleep starts before the tick has run.
    t.Clock->Advance(1000);
    // The worker is still waiting for its queued tick to run, so the extra 1000 starts no sleep
    // and piles up no ticks.
    EXPECT_EQ(t.Clock->SleepCount(), 2u);
    EXPECT_TRUE(RunQueued());
    t.Clock->AwaitSleep(3);
    EXPECT_EQ(t.Ticks, 1);
}

TEST_F(KivTimer, DisablingBeforeTheFirstTickParksTheWorkerWithoutATick) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    t.Clock->AwaitSleep(1);
    t.Timer->SetEnabled(false);
    // Parked means that the worker waits for an enable instead of sleeping an interval; after this
    // no tick can be on its way.
    t.Clock->AwaitPark(1);
    EXPECT_FALSE(RunQueued());
    EXPECT_EQ(t.Ticks, 0);
    EXPECT_EQ(t.Clock->SleepCount(), 1u);

    // Enabled again, it starts over: two intervals to the first tick.
    t.Timer->SetEnabled(true);
    // This is sleep 2 because the count goes on, but it is the silent first one of the new start.
    t.FinishSleep(2);
    EXPECT_FALSE(RunQueued());
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
}

TEST_F(KivTimer, DisablingAndEnablingBeforeTheWorkerWakesLeavesItRunning) {
    // Inside the handler the worker is held, so both writes land before it looks.
    ManualTimer t(100);
    // Replaces the counting handler, so it adds to Ticks itself. Only the first tick switches the
    // timer off and on; the second must simply arrive.
    t.Timer->SetOnTimer([&](plat::TObject*) {
        if (++t.Ticks == 1) {
            t.Timer->SetEnabled(false);
            t.Timer->SetEnabled(true);
        }
    });
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    // One full sleep to the next tick; the worker never parked.
    EXPECT_EQ(t.Clock->AwaitSleep(3), 100u);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(2);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 2);
    EXPECT_EQ(t.Clock->ParkCount(), 0u);
}

TEST_F(KivTimer, WritingTheIntervalCutsTheSleepWithoutATick) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(60);
    // The write comes 60 into the second sleep. That sleep ends without a tick and the 60 already
    // spent does not count.
    t.Timer->SetInterval(30);
    EXPECT_EQ(t.Clock->AwaitSleep(3), 30u);
    EXPECT_FALSE(RunQueued());
    EXPECT_EQ(t.Ticks, 0);
    // The next tick comes one new interval after the write.
    t.Clock->Advance(30);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
    // 100 for the silent sleep, 60 for the one cut short and 30 for the new interval.
    EXPECT_EQ(t.Clock->Now(), 190u);
}

TEST_F(KivTimer, WritingTheCurrentValuesDisturbsNothing) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(50);
    t.Timer->SetEnabled(true);
    t.Timer->SetInterval(100);
    t.Clock->Advance(50);
    t.Clock->AwaitTickQueued(1);
    // Had either write restarted the sleep, there would be a third one and no tick at 200.
    EXPECT_EQ(t.Clock->SleepCount(), 2u);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
}

TEST_F(KivTimer, WritingTheIntervalWhileDisabledOnlyStoresIt) {
    ManualTimer t(100);
    t.Timer->SetInterval(40);
    EXPECT_EQ(t.Timer->Interval(), 40u);
    // While the timer is disabled no sleep has begun, so there is none to cut.
    EXPECT_EQ(t.Clock->SleepCount(), 0u);
    t.Timer->SetEnabled(true);
    EXPECT_EQ(t.Clock->AwaitSleep(1), 40u);
}

TEST_F(KivTimer, AnInfiniteIntervalTicksNeverUntilAWrite) {
    ManualTimer t(plat::INFINITE);
    t.Timer->SetEnabled(true);
    EXPECT_EQ(t.Clock->AwaitSleep(1), plat::INFINITE);
    // INFINITE must not be treated as a very long finite wait: even two advances by the largest
    // 32-bit value leave the first sleep running.
    t.Clock->Advance(0xFFFFFFFFu);
    t.Clock->Advance(0xFFFFFFFFu);
    EXPECT_EQ(t.Clock->SleepCount(), 1u);
    t.Timer->SetInterval(20);
    EXPECT_EQ(t.Clock->AwaitSleep(2), 20u);
    t.Clock->Advance(20);
    // The infinite sleep, cut by the write, stands for the silent first one, so the tick comes
    // after 20 and not after 40.
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
}

TEST_F(KivTimer, AHandlerMayDisableItsOwnTimer) {
    ManualTimer t(100);
    t.Timer->SetOnTimer([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, t.Timer.get());
        ++t.Ticks;
        t.Timer->SetEnabled(false);
    });
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    t.Clock->AwaitPark(1);
    // One silent sleep and one before the tick; a third would mean that the worker missed the
    // disabling.
    EXPECT_EQ(t.Clock->SleepCount(), 2u);
    EXPECT_EQ(t.Ticks, 1);
}

TEST_F(KivTimer, AnIntervalSetByTheHandlerIsTheWaitBeforeTheNextTick) {
    ManualTimer t(100);
    t.Timer->SetOnTimer([&](plat::TObject*) {
        ++t.Ticks;
        // The worker is held until the handler returns, so it reads the new value before it sleeps
        // again. Sleep 3 is 500 from the start, not a sleep of 100 that is then cut.
        t.Timer->SetInterval(t.Ticks == 1 ? 500 : 200);
    });
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Clock->AwaitSleep(3), 500u);
    t.Clock->Advance(500);
    t.Clock->AwaitTickQueued(2);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Clock->AwaitSleep(4), 200u);
    EXPECT_EQ(t.Ticks, 2);
}

TEST_F(KivTimer, DisablingDropsATickThatIsAlreadyQueued) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    t.Timer->SetEnabled(false);
    // True only says that the queued entry was taken off and run. The entry finds the timer
    // disabled and does not call the handler.
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 0);
    t.Clock->AwaitPark(1);
}

TEST_F(KivTimer, FreeingATimerWhoseTickIsQueuedRunsNoTickAndDoesNotHang) {
    ManualTimer t(100);
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    // The worker is waiting here for a tick that only this thread can run, so the destructor must
    // release it rather than just wait for it to end.
    t.Timer.reset();
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 0);
}

TEST_F(KivTimer, AHandlerMayFreeItsOwnTimer) {
    ManualTimer t(100);
    t.Timer->SetOnTimer([&](plat::TObject*) {
        ++t.Ticks;
        // The timer is destroyed inside its own handler call, so this has to be the last thing
        // that the handler does.
        t.Timer.reset();
    });
    t.Timer->SetEnabled(true);
    t.FinishSleep(1);
    t.Clock->Advance(100);
    t.Clock->AwaitTickQueued(1);
    EXPECT_TRUE(RunQueued());
    EXPECT_EQ(t.Ticks, 1);
    EXPECT_EQ(t.Timer, nullptr);
}

TEST_F(KivTimer, FreeingEndsTheWorkerWithoutATickInEveryState) {
    // Sleeping is the second sleep, whose normal end would bring a tick; WaitingOnTheFirstSleep is
    // the silent one. Ending either early must not be taken for a sleep that has run out.
    enum State { NeverEnabled, Sleeping, Parked, WaitingOnTheFirstSleep };
    for (State state : {NeverEnabled, Sleeping, Parked, WaitingOnTheFirstSleep}) {
        SCOPED_TRACE(state);
        ManualTimer t(100);
        if (state != NeverEnabled) {
            t.Timer->SetEnabled(true);
            t.Clock->AwaitSleep(1);
        }
        if (state == Sleeping) t.FinishSleep(1);
        if (state == Parked) {
            t.Timer->SetEnabled(false);
            t.Clock->AwaitPark(1);
        }
        t.Timer.reset();
        EXPECT_FALSE(RunQueued());
        EXPECT_EQ(t.Ticks, 0);
    }
}

TEST_F(KivTimer, AnOwnerFreesItsTimer) {
    auto owner = std::make_unique<plat::TComponent>();
    auto clock = std::make_shared<TManualTimerWaiter>();
    auto* timer = new TKivTimer(owner.get());
    timer->SetWaiter(clock);
    timer->SetEnabled(true);
    clock->AwaitSleep(1);
    // Freeing the owner must end the sleeping worker too; nobody moves the clock here, so a
    // destructor that waited for the sleep to run out would hang.
    owner.reset();
    EXPECT_FALSE(RunQueued());
}

TEST_F(KivTimer, TimersMadeLaterTakeTheirClockFromTheFactory) {
    auto clock = std::make_shared<TManualTimerWaiter>();
    TKivTimer::SetWaiterFactory([clock] { return clock; });
    TKivTimer timer;
    // The factory is static and would reach into later tests, so it is reset at once. The timer
    // already has its clock from construction.
    TKivTimer::SetWaiterFactory(nullptr);
    timer.SetInterval(25);
    timer.SetEnabled(true);
    EXPECT_EQ(clock->AwaitSleep(1), 25u);
    // Replacing the waiter with null on a timer that is running throws and leaves no worker
    // without a clock.
    EXPECT_THROW(timer.SetWaiter(nullptr), std::logic_error);
}

// The real clock: only orders and lower bounds, never exact times.
TEST_F(KivTimerRealClock, FirstTickNotBeforeTwoIntervalsThenTicksInTurn) {
    TKivTimer timer;
    timer.SetInterval(15);
    int ticks = 0;
    std::chrono::steady_clock::duration firstAfter{};
    // Taken before the timer is enabled, so the measured time can only be too long, never too
    // short, and the lower bound of 2 * 15 = 30 ms holds on a slow machine.
    const auto start = std::chrono::steady_clock::now();
    timer.SetOnTimer([&](plat::TObject*) {
        if (++ticks == 1) firstAfter = std::chrono::steady_clock::now() - start;
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ticks >= 3; }));
    EXPECT_GE(firstAfter, std::chrono::milliseconds(30));
}

TEST_F(KivTimerRealClock, IntervalZeroTicksAsFastAsTheUiThreadRunsThem) {
    TKivTimer timer;
    timer.SetInterval(0);
    int ticks = 0;
    timer.SetOnTimer([&](plat::TObject*) { ++ticks; });
    timer.SetEnabled(true);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ticks >= 50; }));
    timer.SetEnabled(false);
    const int seen = ticks;
    plat::CheckSynchronize(0);
    // A tick may still have been queued when the timer was disabled; running the queue must not
    // bring it to the handler.
    EXPECT_EQ(ticks, seen);
}

TEST_F(KivTimerRealClock, FreeingWhileTicksArriveNeitherHangsNorTicksAfterwards) {
    for (int round = 0; round < 20; ++round) {
        // Declared outside the inner block, so the handler's reference outlives the timer and a
        // late tick would be counted.
        int ticks = 0;
        {
            TKivTimer timer;
            timer.SetInterval(0);
            timer.SetOnTimer([&](plat::TObject*) { ++ticks; });
            timer.SetEnabled(true);
            // The rounds wait for 0, 1 or 2 ticks in turn, so the timer is freed at different
            // points of the worker's cycle, with 0 right after enabling.
            test_support::PumpUntil([&] { return ticks >= round % 3; });
        }
        const int seen = ticks;
        plat::CheckSynchronize(0);
        EXPECT_EQ(ticks, seen);
    }
}

TEST_F(KivTimerRealClock, NoEnableIsLostWhileTheWorkerParks) {
    TKivTimer timer;
    timer.SetInterval(0);
    int ticks = 0;
    timer.SetOnTimer([&](plat::TObject*) { ++ticks; });
    timer.SetEnabled(true);
    for (int i = 0; i < 200; ++i) {
        timer.SetEnabled(false);
        timer.SetEnabled(true);
        plat::CheckSynchronize(0);
    }
    const int seen = ticks;
    // Three more ticks after the loop show that the last enable reached the worker, even if it was
    // just about to park.
    EXPECT_TRUE(test_support::PumpUntil([&] { return ticks >= seen + 3; }));
}

TEST_F(KivTimerRealClock, TheHandlerRunsOnTheUiThread) {
    TKivTimer timer;
    timer.SetInterval(1);
    bool onUiThread = false;
    int ticks = 0;
    timer.SetOnTimer([&](plat::TObject*) {
        // Recorded here and checked after the pump, since the handler is where the thread matters.
        onUiThread = plat::IsMainThread();
        ++ticks;
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ticks >= 1; }));
    EXPECT_TRUE(onUiThread);
}

} // namespace
