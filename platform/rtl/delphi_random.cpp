/*
 * Turns the seed sequence into integers and fractions; each draw advances RandSeed by one step.
 */
#include "platform/rtl/delphi_random.h"

#include <chrono>

namespace plat {

void TDelphiRandom::Randomize() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    RandSeed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int32_t TDelphiRandom::Random(int32_t Range) {
    const uint32_t seed = Next();
    if (Range <= 0) return 0;
    // The high half of the 64-bit product scales the seed: Range 10 with seed 0x80000000 gives 5.
    return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(Range)) * seed) >> 32);
}

double TDelphiRandom::Random() {
    return static_cast<double>(Next()) / 4294967296.0;
}

TDelphiRandom& TDelphiRandom::Global() {
    static TDelphiRandom instance;
    return instance;
}

} // namespace plat
