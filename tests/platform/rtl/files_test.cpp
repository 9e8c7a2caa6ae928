// The limit of open files the program raises at its start.
#include "platform/rtl/files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// A soft limit below the hard one is raised to it; the hard one stays.
TEST(OpenFileLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 64) GTEST_SKIP() << "hard limit " << saved.rlim_max;
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const int64_t now = plat::RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, saved.rlim_max);
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
    EXPECT_EQ(now, saved.rlim_max == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(saved.rlim_max));
    // Raised again: nothing changes.
    EXPECT_EQ(plat::RaiseOpenFileLimit(), now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
