// What tests of the process's heap need: whether glibc's allocator serves it,
// and the memory the process holds resident.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace test_support {

// The sanitizers bring allocators of their own, without glibc's arenas.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool GlibcHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool GlibcHeap = false;
#else
constexpr bool GlibcHeap = true;
#endif
#else
constexpr bool GlibcHeap = true;
#endif

// This process's resident memory in KiB (VmRSS), or -1.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace test_support
