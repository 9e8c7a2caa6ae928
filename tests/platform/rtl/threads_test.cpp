#include "platform/rtl/threads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/heap.h"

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

namespace {

int PolicyOf(int ATid) {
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
    auto park = [&](std::atomic<int>& ATid) {
        ATid = static_cast<int>(plat::CurrentThreadNumber());
        workerStarted.SetEvent();
        release.WaitFor();
    };
    std::thread earlier([&] { park(earlierTid); });
    workerStarted.WaitFor();
    if (!MakeRealTime(earlierTid)) {
        release.SetEvent();
        earlier.join();
        GTEST_SKIP() << "no permission to set a real-time policy here";
    }
    workerStarted.ResetEvent();
    std::thread worker;
    {
        const plat::TNoRealTimeScope scope;
        ASSERT_TRUE(MakeRealTime(self));
        worker = std::thread([&] { park(workerTid); });
        workerStarted.WaitFor();
        ASSERT_TRUE(MakeRealTime(workerTid));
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

TEST(LowerThreadBelowMain, MovesOnlyDownwardsAndNeverPastNineteen) {
    const int base = plat::ThreadNice();
    const struct {
        int First, Then; // steps asked one after the other
        int Expected;    // steps below the main thread after both
    } cases[] = {{0, 0, 0}, {10, 0, 10}, {5, 10, 10}, {15, 10, 15}, {25, 0, 19 - base}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + " then " + std::to_string(c.Then));
        int nice = -100, child = -100;
        std::thread worker([&] {
            plat::LowerThreadBelowMain(c.First);
            plat::LowerThreadBelowMain(c.Then);
            nice = plat::ThreadNice();
            std::thread([&] { child = plat::ThreadNice(); }).join();
        });
        worker.join();
        EXPECT_EQ(nice, std::min(19, base + c.Expected));
        EXPECT_EQ(child, nice); // threads started afterwards inherit it
    }
    EXPECT_EQ(plat::ThreadNice(), base);
}

TEST(NoRealTimeScope, ALoweredThreadKeepsItsNiceValueThroughRealTimeAndBack) {
    const int base = plat::ThreadNice();
    bool permitted = true;
    int policy = -1, nice = -100;
    std::thread worker([&] {
        plat::LowerThreadBelowMain(10);
        {
            const plat::TNoRealTimeScope scope;
            permitted = MakeRealTime(static_cast<int>(plat::CurrentThreadNumber()));
        }
        policy = PolicyOf(static_cast<int>(plat::CurrentThreadNumber()));
        nice = plat::ThreadNice();
    });
    worker.join();
    if (!permitted) GTEST_SKIP() << "no permission to set a real-time policy here";
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(nice, std::min(19, base + 10));
}

// Where the main thread's heap lies now: the program break's range.
std::pair<uintptr_t, uintptr_t> MainHeapRange() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > 6 && line.compare(line.size() - 6, 6, "[heap]") == 0) {
            size_t dash = line.find('-');
            return {std::stoull(line.substr(0, dash), nullptr, 16), std::stoull(line.substr(dash + 1), nullptr, 16)};
        }
    return {0, 0};
}

// A thread below the main thread that shares the main thread's heap arena
// and is preempted inside the allocator holds up the main thread's next
// allocation for as long as it waits for a processor. glibc gives threads
// beyond its limit of arenas (8 per processor) arenas that exist, the main one
// first: here twice as many lowered threads allocate at once.
TEST(LowerThreadBelowMain, LoweredThreadsNeverAllocateFromTheMainThreadsHeap) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int processors = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int count = 2 * 8 * std::max({processors, static_cast<int>(std::thread::hardware_concurrency()), 1}) + 1;
    std::vector<void*> blocks(static_cast<size_t>(count), nullptr);
    std::latch allocated(count);
    plat::TEvent release;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            plat::LowerThreadBelowMain(10);
            blocks[static_cast<size_t>(i)] = std::malloc(100);
            allocated.count_down();
            release.WaitFor();
        });
    allocated.wait();
    const auto [heapStart, heapEnd] = MainHeapRange();
    release.SetEvent();
    for (std::thread& thread : threads)
        thread.join();
    int inMainHeap = 0;
    for (void* block : blocks) {
        const auto address = reinterpret_cast<uintptr_t>(block);
        inMainHeap += address >= heapStart && address < heapEnd;
        std::free(block);
    }
    ASSERT_NE(heapStart, 0u) << "no [heap] in /proc/self/maps";
    EXPECT_EQ(inMainHeap, 0) << "of " << count << " lowered threads";
}
