/*
 * Advances a 32-bit linear congruential state and scales the result to a range or a fraction.
 */
#include "platform/rtl/random.h"

#include <chrono>

namespace plat {

void TRandomGenerator::Randomize() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    FSeed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int TRandomGenerator::Random(int Range) {
    // The state advances before the range check, so a call with Range <= 0 still moves the
    // sequence.
    const uint32_t s = Next();
    if (Range <= 0) return 0;
    return static_cast<int>((static_cast<uint64_t>(s) * static_cast<uint32_t>(Range)) >> 32);
}

double TRandomGenerator::Random() {
    return static_cast<double>(Next()) / 4294967296.0;
}

TRandomGenerator& GlobalRandom() {
    static TRandomGenerator generator;
    return generator;
}

} // namespace plat
