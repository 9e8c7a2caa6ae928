// The pseudo-random generator of the run-time library, bit for bit: a 32-bit
// linear congruential sequence (seed x $08088405 + 1), so a seeded run gives
// the numbers the original program gave. Not for anything secret.
#pragma once

#include <cstdint>

namespace plat {

class TRandomGenerator {
public:
    explicit TRandomGenerator(uint32_t Seed = 0) : FSeed(Seed) {}

    uint32_t Seed() const { return FSeed; }
    void SetSeed(uint32_t Value) { FSeed = Value; }
    // Seeds from the clock.
    void Randomize();
    // 0 <= result < Range; 0 when Range <= 0.
    int Random(int Range);
    // 0 <= result < 1.
    double Random();

private:
    uint32_t Next() { return FSeed = FSeed * 0x08088405u + 1u; }

    uint32_t FSeed;
};

// The process-wide generator (the library's RandSeed); UI thread only.
TRandomGenerator& GlobalRandom();

} // namespace plat
