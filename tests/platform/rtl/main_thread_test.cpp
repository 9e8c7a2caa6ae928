#include "platform/rtl/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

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
    plat::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThread, PumpMessagesRunsTheInstalledPumpAndPendingCalls) {
    int pumped = 0;
    bool queued = false;
    plat::SetMessagePump([&] { ++pumped; });
    plat::Queue([&] { queued = true; });
    plat::PumpMessages();
    plat::SetMessagePump(nullptr);
    EXPECT_EQ(pumped, 1);
    EXPECT_TRUE(queued);
}

} // namespace
