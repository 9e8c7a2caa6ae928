/*
 * Checks how other threads hand calls to the main thread, which here is the thread running the
 * tests. Handed-over calls wait until that thread drains them through PumpUntil or PumpMessages. A
 * test must therefore pump before it joins a worker that is inside Synchronize, or the two would
 * wait for each other.
 */
#include "platform/rtl/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/main_thread_fixture.h"

namespace {

TEST(MainThread, SynchronizedCallRunsOnTheDrainingThread) {
    ASSERT_TRUE(plat::IsMainThread());
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        plat::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    EXPECT_TRUE(test_support::PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThread, QueuedCallsRunInOrderOnTheUIThread) {
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            plat::Queue([&order, i] { order.push_back(i); });
    });
    // Joining before any draining works because Queue returns without waiting for its call to run.
    worker.join();
    EXPECT_TRUE(order.empty()); // nothing runs until the UI thread drains
    EXPECT_TRUE(test_support::PumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, ExceptionOfASynchronizedCallReachesTheCaller) {
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            plat::Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    EXPECT_TRUE(test_support::PumpUntil([&] { return caught.load(); }));
    worker.join();
}

TEST(MainThread, SynchronizeOnTheUIThreadRunsDirectly) {
    bool ran = false;
    // Nothing drains here, so a call that was queued and waited for would hang the test.
    plat::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThread, PumpMessagesRunsEveryInstalledPumpAndPendingCalls) {
    std::vector<int> pumped;
    bool queued = false;
    int first = plat::AddMessagePump([&] { pumped.push_back(1); });
    int second = plat::AddMessagePump([&] { pumped.push_back(2); });
    plat::Queue([&] { queued = true; });
    plat::PumpMessages();
    EXPECT_EQ(pumped, (std::vector<int>{1, 2}));
    EXPECT_TRUE(queued);
    plat::RemoveMessagePump(first);
    plat::PumpMessages();
    plat::RemoveMessagePump(second);
    plat::PumpMessages();
    // The first round adds 1 and 2, the second only 2 as the first pump is gone, and the third
    // nothing.
    EXPECT_EQ(pumped, (std::vector<int>{1, 2, 2}));
}

} // namespace
