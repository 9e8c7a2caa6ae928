// The one rule of a break in a stream's stamps, which the conversion loop
// corrects by and the media reader measures lengths by.
#include "engine/input_stamps.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t Second = AV_TIME_BASE;
constexpr int64_t Threshold = 10 * Second;

// Stamp is the one that arrived, Next the one expected and Last the one before; the times are in
// microseconds.
struct TBreakCase {
    const char* Name;
    int64_t Stamp, Next, Last;
    bool Breaks;
};

// With 5 s expected, 14 s is 9 s ahead and passes, while 16 s and -6 s are each 11 s off and break
// the 10 s threshold. Small steps back are measured from Last: 4910000 lies 80000 below 4990000
// and passes, but 4800000 lies 160000 below 4960000 and breaks. AV_NOPTS_VALUE means unknown and
// must not enter the arithmetic.
const TBreakCase BreakCases[] = {
    {"on time", 5 * Second, 5 * Second, 5 * Second - 40000, false},
    {"a gap within the threshold", 14 * Second, 5 * Second, 5 * Second - 40000, false},
    {"a jump past the threshold", 16 * Second, 5 * Second, 5 * Second - 40000, true},
    {"back past the threshold", -6 * Second, 5 * Second, 5 * Second - 40000, true},
    {"a muxer's rounding a little back", 5 * Second - 90000, 5 * Second, 5 * Second - 40000 + 30000, false},
    {"back more than a tenth of a second", 5 * Second - 200000, 5 * Second, 5 * Second - 40000, true},
    {"restarting at the start of the file", 1400000, 7 * Second, 7 * Second - 40000, true},
    {"no expectation yet", 3 * Second, AV_NOPTS_VALUE, AV_NOPTS_VALUE, false},
    {"no expectation, back from the last", 3 * Second, AV_NOPTS_VALUE, 4 * Second, true},
    {"no stamp", AV_NOPTS_VALUE, 5 * Second, 5 * Second, false},
};

TEST(InputStamps, OneRuleOfABreak) {
    for (const TBreakCase& c : BreakCases)
        EXPECT_EQ(engine::StampsBreak(c.Stamp, c.Next, c.Last, Threshold), c.Breaks) << c.Name;
}

} // namespace
