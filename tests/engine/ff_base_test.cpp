#include "engine/ff_base.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

using namespace engine;

namespace {

constexpr unsigned kAllMasked = 0x1F80;
constexpr unsigned kDenormalMask = 0x0100;

// What the processor had before any test ran.
const unsigned kStartupMask = _mm_getcsr() & kAllMasked;

unsigned CurrentMask() {
    return _mm_getcsr() & kAllMasked;
}

// The encoder passes time-outs on to its tasks by overriding the setters.
class TForwardingComponent : public TFFBaseComponent {
public:
    using TFFBaseComponent::TFFBaseComponent;
    void SetReadTimeout(int32_t Value) override {
        TFFBaseComponent::SetReadTimeout(Value);
        ForwardedRead = Value;
    }
    int32_t ForwardedRead = 0;
};

TEST(FFBaseComponent, StartsWithVersionAndDefaultTimeouts) {
    TFFBaseComponent component;
    EXPECT_EQ(component.Version(), "7.6");
    EXPECT_EQ(component.About(), "");
    EXPECT_EQ(component.ReadTimeout(), 30000);
    EXPECT_EQ(component.WriteTimeout(), 30000);
}

TEST(FFBaseComponent, TimeoutSettersAreOverridable) {
    TForwardingComponent component;
    TFFBaseComponent& base = component;
    base.SetReadTimeout(5000);
    base.SetWriteTimeout(7000);
    EXPECT_EQ(component.ReadTimeout(), 5000);
    EXPECT_EQ(component.ForwardedRead, 5000);
    EXPECT_EQ(component.WriteTimeout(), 7000);
}

// The counter nests; the processor's mask follows only its first and last step.
TEST(FFBaseComponent, FPUExceptionMaskingNests) {
    ASSERT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());

    // Unmask the denormal exception (nothing here computes with denormals) so
    // that masking is visible even where everything is masked by default.
    _mm_setcsr(_mm_getcsr() & ~kDenormalMask);
    TFFBaseComponent::DisableFPUExceptions();
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(CurrentMask(), kAllMasked);

    TFFBaseComponent::DisableFPUExceptions();
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(CurrentMask(), kAllMasked);

    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(CurrentMask(), kStartupMask);
}

TEST(FFBaseComponent, RestoreWithoutDisableChangesNothing) {
    ASSERT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    _mm_setcsr(_mm_getcsr() & ~kDenormalMask);
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_EQ(CurrentMask(), kStartupMask & ~kDenormalMask);
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());

    // The counter did not go below zero: one disable and one restore balance.
    TFFBaseComponent::DisableFPUExceptions();
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    EXPECT_EQ(CurrentMask(), kStartupMask);
}

TEST(SeekFlags, MaskKeepsTheFourLibraryFlags) {
    EXPECT_EQ(SeekFlagsMask(SeekFlagSet({sfBackward, sfAny})), 5);
    EXPECT_EQ(SeekFlagsMask(SeekFlagSet({sfBackward, sfByte, sfAny, sfFrame})), 15);
    EXPECT_EQ(SeekFlagsMask(SeekFlagSet({})), 0);
    EXPECT_EQ(SeekFlagsMask(0xF2), 2);
}

TEST(SeekFlags, LowestFlagOfAnInteger) {
    struct {
        int Flags;
        int Lowest;
    } cases[] = {{0, 0}, {1, 1}, {15, 1}, {6, 2}, {12, 4}, {8, 8}, {16, 0}, {24, 8}, {0x7FFFFFF0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(LowestSeekFlag(c.Flags), c.Lowest) << "flags " << c.Flags;
}

} // namespace
