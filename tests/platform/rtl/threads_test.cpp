/*
 * Checks events, the reentrant lock, the thread class, and the control of scheduling policy and
 * nice values. The scheduling tests change real threads of this process and read the result back
 * from the system. They use threads of their own for lowering, and skip where a real-time policy
 * is not permitted. Events hold the threads in place while their policy is read.
 */
#include "platform/rtl/threads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Event, ManualResetStaysSignaledAutoResetReleasesOneWait) {
    // The first argument chooses manual reset, the second the initial state.
    plat::TEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrTimeout);
    manual.SetEvent();
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(1), plat::TWaitResult::wrTimeout);

    plat::TEvent automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), plat::TWaitResult::wrSignaled);
    // The wait before this one used up the signal.
    EXPECT_EQ(automatic.WaitFor(0), plat::TWaitResult::wrTimeout);
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    plat::TEvent event;
    std::thread setter([&] { event.SetEvent(); });
    EXPECT_EQ(event.WaitFor(plat::INFINITE), plat::TWaitResult::wrSignaled);
    setter.join();
}

TEST(CriticalSection, IsReentrantOnTheOwningThread) {
    plat::TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    // Both entries need a Leave of their own before the lock is free.
    cs.Leave();
    cs.Leave();
}

// Counts a shared counter up to 1000 or until terminated, and signals an event from its destructor
// so that a test can see the object go. It keeps a reference and a pointer, so the counter and the
// event must outlive it.
class CountingThread : public plat::TThread {
public:
    explicit CountingThread(std::atomic<int>& Runs, plat::TEvent* Ended = nullptr) : FRuns(Runs), FEnded(Ended) {}
    ~CountingThread() override {
        if (FEnded) FEnded->SetEvent();
    }

protected:
    void Execute() override {
        // Test and increment are separate steps, so the count ends at exactly 1000 only with one
        // thread per counter, as in the tests here.
        while (!Terminated() && FRuns < 1000)
            ++FRuns;
    }

private:
    std::atomic<int>& FRuns;
    plat::TEvent* FEnded;
};

TEST(Thread, RunsExecuteAndJoins) {
    std::atomic<int> runs{0};
    CountingThread thread(runs);
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(runs, 1000);
}

TEST(Thread, FreeOnTerminateDeletesItself) {
    std::atomic<int> runs{0};
    plat::TEvent ended;
    // Not to be touched after Start: the object may already have deleted itself.
    auto* thread = new CountingThread(runs, &ended);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // The signal comes from the destructor, so it proves the deletion and not merely the end of
    // Execute.
    EXPECT_EQ(ended.WaitFor(10000), plat::TWaitResult::wrSignaled);
}

} // namespace

namespace {

int PolicyOf(int ATid) {
    // A thread number of 0 asks about the calling thread.
    return ::sched_getscheduler(ATid);
}

bool MakeRealTime(int ATid) {
    const sched_param low{.sched_priority = 1};
    return ::sched_setscheduler(ATid, SCHED_FIFO, &low) == 0;
}

} // namespace

// What an encoder does when run as root: the opening thread and a worker it
// starts turn real time. Both come back; a thread real time before stays.
TEST(NoRealTimeScope, PutsWhatTurnedRealTimeBackOnTheNormalPolicy) {
    const int self = static_cast<int>(plat::CurrentThreadNumber());
    plat::TEvent workerStarted, release;
    std::atomic<int> workerTid{0}, earlierTid{0};
    // Publishes the thread's number before signalling, so whoever waits finds it set, then keeps
    // the thread alive until release. Two threads wait on release, so its signal has to last for
    // both.
    auto park = [&](std::atomic<int>& ATid) {
        ATid = static_cast<int>(plat::CurrentThreadNumber());
        workerStarted.SetEvent();
        release.WaitFor();
    };
    std::thread earlier([&] { park(earlierTid); });
    workerStarted.WaitFor();
    if (!MakeRealTime(earlierTid)) {
        // The thread must be let go and joined before the skip returns, as destroying a joinable
        // std::thread ends the process.
        release.SetEvent();
        earlier.join();
        GTEST_SKIP() << "no permission to set a real-time policy here";
    }
    // Without this the next wait would return at once on the earlier signal, and workerTid could
    // still be 0, which means the calling thread.
    workerStarted.ResetEvent();
    std::thread worker;
    {
        // Opened after the earlier thread turned real time, so that one counts as real time before
        // and is left alone at the end.
        const plat::TNoRealTimeScope scope;
        ASSERT_TRUE(MakeRealTime(self));
        worker = std::thread([&] { park(workerTid); });
        workerStarted.WaitFor();
        ASSERT_TRUE(MakeRealTime(workerTid));
        // This thread, the worker and the earlier thread.
        EXPECT_EQ(plat::RealTimeThreads().size(), 3u);
    }
    EXPECT_EQ(PolicyOf(self), SCHED_OTHER);
    EXPECT_EQ(PolicyOf(workerTid), SCHED_OTHER);
    EXPECT_EQ(PolicyOf(earlierTid), SCHED_FIFO);
    EXPECT_EQ(plat::RealTimeThreads(), std::vector<int>{earlierTid.load()});
    release.SetEvent();
    worker.join();
    earlier.join();
}

TEST(LowerThreadBelowMain, MovesOnlyDownwardsAndNeverPastNineteenOnTheNormalPolicy) {
    const int base = plat::ThreadNice();
    // Steps count from the main thread and don't add up: 5 then 10 gives 10, not 15. A smaller
    // later request doesn't raise the thread again: 15 then 10 stays 15. 25 stops at nice 19.
    const struct {
        int First, Then; // steps asked one after the other
        int Expected;    // steps below the main thread after both
    } cases[] = {{0, 0, 0}, {3, 0, 3}, {5, 10, 10}, {15, 10, 15}, {25, 0, 19 - base}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + " then " + std::to_string(c.Then));
        // Values no successful reading gives, so a reading that was not made fails the checks.
        int nice = -100, child = -100, policy = -1, childPolicy = -1;
        // Each case needs a fresh thread, since a lowered one is not raised again.
        std::thread worker([&] {
            plat::LowerThreadBelowMain(c.First);
            plat::LowerThreadBelowMain(c.Then);
            nice = plat::ThreadNice();
            policy = PolicyOf(0);
            std::thread([&] {
                child = plat::ThreadNice();
                childPolicy = PolicyOf(0);
            }).join();
        });
        worker.join();
        // Also covers a main thread that is itself lowered: from a base of 10, 15 steps end at 19.
        EXPECT_EQ(nice, std::min(19, base + c.Expected));
        EXPECT_EQ(policy, SCHED_OTHER);
        // Threads started afterwards inherit both.
        EXPECT_EQ(child, nice);
        EXPECT_EQ(childPolicy, policy);
    }
    // Lowering acts on the calling thread alone, so the main thread is where it was.
    EXPECT_EQ(plat::ThreadNice(), base);
    EXPECT_EQ(PolicyOf(0), SCHED_OTHER);
}

TEST(NoRealTimeScope, ALoweredThreadKeepsItsNiceValueAndPolicyThroughRealTimeAndBack) {
    const int base = plat::ThreadNice();
    bool permitted = true;
    int policy = -1, nice = -100;
    std::thread worker([&] {
        plat::LowerThreadBelowMain(10);
        {
            const plat::TNoRealTimeScope scope;
            permitted = MakeRealTime(static_cast<int>(plat::CurrentThreadNumber()));
        }
        // Read after the scope has closed, so this is the state it restored.
        policy = PolicyOf(static_cast<int>(plat::CurrentThreadNumber()));
        nice = plat::ThreadNice();
    });
    worker.join();
    // Decided here and not in the worker, where a skip would only leave the lambda.
    if (!permitted) GTEST_SKIP() << "no permission to set a real-time policy here";
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(nice, std::min(19, base + 10));
}
