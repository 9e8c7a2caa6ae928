// The largest single allocation while a test watches (kiv_tests replaces the
// global operator new in gif_decode_base_test.cpp): pictures whose size is
// refused must be refused before anything is allocated for them.
#pragma once

#include <atomic>
#include <cstddef>

namespace kiv_test {

extern std::atomic<bool> gWatchAllocations;
extern std::atomic<size_t> gLargestAllocation;

struct TAllocationWatch {
    TAllocationWatch() {
        gLargestAllocation = 0;
        gWatchAllocations = true;
    }
    ~TAllocationWatch() { gWatchAllocations = false; }
    size_t Largest() const { return gLargestAllocation; }
};

} // namespace kiv_test
