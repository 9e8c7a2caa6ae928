#include "platform/rtl/delphi_random.h"

#include <gtest/gtest.h>

namespace {

TEST(DelphiRandom, FollowsTheRuntimeSequence) {
    plat::TDelphiRandom r(0);
    // seed 0 -> 1 -> 134775814 -> ...: each draw is (Range x seed) >> 32.
    EXPECT_EQ(r.Random(100), 0);
    EXPECT_EQ(r.RandSeed, 1u);
    EXPECT_EQ(r.Random(100), static_cast<int32_t>((100ull * 134775814u) >> 32));
    EXPECT_EQ(r.RandSeed, 134775814u);
    const uint32_t next = 134775814u * 134775813u + 1u;
    EXPECT_EQ(r.Random(1000), static_cast<int32_t>((1000ull * next) >> 32));
    EXPECT_EQ(r.RandSeed, next);

    // The same seed gives the same numbers; every number stays below the range.
    plat::TDelphiRandom a(120000), b(120000);
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = a.Random(7);
        EXPECT_EQ(v, b.Random(7));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 7);
    }
    EXPECT_EQ(a.Random(0), 0);
}

TEST(DelphiRandom, InstancesAreIndependentOfTheSharedOne) {
    plat::TDelphiRandom::Global().RandSeed = 42;
    plat::TDelphiRandom own(7);
    own.Random(10);
    own.RandSeed = 99;
    EXPECT_EQ(plat::TDelphiRandom::Global().RandSeed, 42u);
}

} // namespace
