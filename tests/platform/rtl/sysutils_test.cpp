/*
 * Checks dates held as days counted from 30 December 1899, and rounding of halves to the even
 * neighbour.
 */
#include "platform/rtl/sysutils.h"

#include <gtest/gtest.h>

#include "platform/rtl/classes.h"

namespace {

TEST(SysUtils, DatesEncodeAndDecodeAsDelphiDateTimes) {
    EXPECT_EQ(plat::EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(plat::EncodeDate(1970, 1, 1), plat::UnixDateDelta);
    EXPECT_EQ(plat::EncodeDate(2000, 3, 1) - plat::EncodeDate(2000, 2, 28), 2); // leap day
    EXPECT_THROW(plat::EncodeDate(2023, 2, 29), plat::Exception);
    int y, mo, d;
    // The fraction is the time of day, here 18:00, and must not move the date.
    plat::DecodeDate(plat::EncodeDate(2024, 2, 29) + 0.75, y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20240229);
    // The whole part of -1.5 is -1, the day before the epoch; rounding down to -2 would give the
    // 28th.
    plat::DecodeDate(-1.5, y, mo, d); // before the epoch: the day is the whole part
    EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
    const double now = plat::Now();
    EXPECT_GT(now, plat::EncodeDate(2020, 1, 1));
}

} // namespace

namespace {

TEST(SysUtils, RoundTakesHalvesToEven) {
    // 1e12 + 0.5 is exact in a double, so it is a true tie as well and goes to the even number
    // below.
    const std::pair<double, int64_t> cases[] = {{0.5, 0},   {1.5, 2}, {2.5, 2}, {-0.5, 0},
                                                {-1.5, -2}, {2.4, 2}, {2.6, 3}, {1e12 + 0.5, 1000000000000}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(plat::Round(value), expected) << value;
}

} // namespace
