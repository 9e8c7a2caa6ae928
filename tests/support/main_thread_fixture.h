// Tests have no event loop: they drain the UI thread's call queue themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace test_support {

// Serves calls queued for the UI thread until Done holds or TimeoutMs passes.
// Returns Done's last answer.
bool PumpUntil(const std::function<bool()>& Done, uint32_t TimeoutMs = 10000);

} // namespace test_support
