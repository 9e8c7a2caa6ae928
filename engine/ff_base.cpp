/*
 * Implements the seek-flag helpers, the component's defaults and time-outs, and a nesting count
 * that decides when the exception mask in MXCSR changes.
 */
#include "engine/ff_base.h"

#include <xmmintrin.h>

namespace engine {

namespace {

// The six exception-mask bits of MXCSR (invalid, denormal, zero divide,
// overflow, underflow, precision).
constexpr unsigned kFPUExceptionMask = 0x1F80;

// Read during static initialisation, before anything could have changed it.
const unsigned kStartupFPUMask = _mm_getcsr() & kFPUExceptionMask;

int FPUMaskNesting = 0;

// The rounding mode and the other MXCSR bits pass through unchanged.
void SetFPUMask(unsigned Mask) {
    _mm_setcsr((_mm_getcsr() & ~kFPUExceptionMask) | (Mask & kFPUExceptionMask));
}

} // namespace

int SeekFlagsMask(TSeekFlags Flags) {
    return Flags & 15;
}

int LowestSeekFlag(int Flags) {
    // Tests 1, 2, 4 and 8 in rising order, so Flags 12 gives 4.
    for (int bit = 1; bit <= 8; bit <<= 1)
        if (Flags & bit) return bit;
    return 0;
}

TFFBaseComponent::TFFBaseComponent(plat::TComponent* AOwner)
    : plat::TComponent(AOwner), FVersion("7.6"), FReadTimeout(30000), FWriteTimeout(30000) {}

TFFBaseComponent::~TFFBaseComponent() = default;

void TFFBaseComponent::SetReadTimeout(int32_t Value) {
    FReadTimeout = Value;
}

void TFFBaseComponent::SetWriteTimeout(int32_t Value) {
    FWriteTimeout = Value;
}

void TFFBaseComponent::DisableFPUExceptions() {
    if (++FPUMaskNesting == 1) SetFPUMask(kFPUExceptionMask);
}

void TFFBaseComponent::RestoreFPUExceptions() {
    // An unmatched restore is ignored; a count below zero would keep the next disable from
    // reaching 1 and setting the mask.
    if (FPUMaskNesting <= 0) return;
    if (--FPUMaskNesting == 0) SetFPUMask(kStartupFPUMask);
}

bool TFFBaseComponent::FPUExceptionsDisabled() {
    return FPUMaskNesting > 0;
}

} // namespace engine
