/*
 * Serves the UI thread's call queue in short steps until a condition holds, asking once more at
 * the deadline so that a late success counts.
 */
#include "tests/support/main_thread_fixture.h"

#include <chrono>

#include "platform/rtl/main_thread.h"

namespace test_support {

bool PumpUntil(const std::function<bool()>& Done, uint32_t TimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= deadline) return Done();
        plat::CheckSynchronize(5);
    }
    return true;
}

} // namespace test_support
