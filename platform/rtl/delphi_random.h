// The run-time library's pseudo-random generator: a 32-bit linear
// congruential sequence (seed x 134775813 + 1), so that code drawing from it
// sees the numbers the original program saw for the same seed.
#pragma once

#include <cstdint>

namespace plat {

class TDelphiRandom {
public:
    explicit TDelphiRandom(uint32_t Seed = 0) : RandSeed(Seed) {}

    // The current seed; writing it restarts the sequence.
    uint32_t RandSeed;

    // Seeds from the clock.
    void Randomize();
    // 0 <= result < Range for a positive Range; 0 for Range <= 0.
    int32_t Random(int32_t Range);
    // 0 <= result < 1.
    double Random();

    // The instance the whole process shares, as the run-time's own one.
    static TDelphiRandom& Global();

private:
    uint32_t Next() { return RandSeed = RandSeed * 134775813u + 1u; }
};

} // namespace plat
