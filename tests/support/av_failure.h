// How the fixture writers report a failed library call: "call: library text".
#pragma once

#include <stdexcept>
#include <string>

#include "engine/ff_utils.h"

namespace test_support {

inline std::string AVFailure(const char* AWhat, int ACode) {
    return std::string(AWhat) + ": " + engine::FormatAVError(ACode);
}

// Throws that text on a negative code.
inline void CheckAV(int ACode, const char* AWhat) {
    if (ACode < 0) throw std::runtime_error(AVFailure(AWhat, ACode));
}

} // namespace test_support
