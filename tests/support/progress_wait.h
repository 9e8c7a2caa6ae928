// Waits that follow the work's progress instead of a time budget: a slow
// conversion on a busy machine is waited for as long as it goes on, and a
// wait gives up only on work that has stopped moving.
#pragma once

#include <functional>
#include <string>

namespace test_support {

// How long work may show no progress at all before it counts as stuck: no
// state change, no progress report (a conversion reports twice a second).
inline constexpr int kStallMs = 60000;

// Awaits ADone for as long as AProgress (any text of how far the work got)
// keeps changing; false once it has stood still for AStallMs and ADone still
// does not hold. AServe(Until, Ms) serves the loop until Until holds or Ms
// pass and says whether Until held.
inline bool WaitWhileProgressing(const std::function<bool(const std::function<bool()>&, int)>& AServe,
                                 const std::function<bool()>& ADone, const std::function<std::string()>& AProgress,
                                 int AStallMs = kStallMs) {
    for (;;) {
        if (ADone()) return true;
        const std::string seen = AProgress();
        if (!AServe([&] { return ADone() || AProgress() != seen; }, AStallMs)) return ADone();
    }
}

} // namespace test_support
