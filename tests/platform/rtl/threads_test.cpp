#include "platform/rtl/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Event, ManualResetStaysSignaledAutoResetReleasesOneWait) {
    plat::TEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrTimeout);
    manual.SetEvent();
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), plat::TWaitResult::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(1), plat::TWaitResult::wrTimeout);

    plat::TEvent automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), plat::TWaitResult::wrSignaled);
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
    cs.Leave();
    cs.Leave();
}

class CountingThread : public plat::TThread {
public:
    explicit CountingThread(std::atomic<int>& Runs, plat::TEvent* Ended = nullptr) : FRuns(Runs), FEnded(Ended) {}
    ~CountingThread() override {
        if (FEnded) FEnded->SetEvent();
    }

protected:
    void Execute() override {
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
    auto* thread = new CountingThread(runs, &ended);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    EXPECT_EQ(ended.WaitFor(10000), plat::TWaitResult::wrSignaled);
}

} // namespace
