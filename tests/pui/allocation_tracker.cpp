// Replaces the global allocation functions of the test binary; they only
// record sizes and counts and forward to malloc.
#include "tests/pui/allocation_tracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gTrack{false};
std::atomic<size_t> gLargest{0};
std::atomic<long> gNet{0};
} // namespace

void* operator new(size_t n) {
    if (gTrack.load(std::memory_order_relaxed)) {
        gNet.fetch_add(1, std::memory_order_relaxed);
        size_t seen = gLargest.load(std::memory_order_relaxed);
        while (n > seen && !gLargest.compare_exchange_weak(seen, n)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// The nothrow forms go through the ones above, so that what one allocates the other frees.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    if (p && gTrack.load(std::memory_order_relaxed)) gNet.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

namespace test_support {

Tracked::Tracked() {
    gLargest = 0;
    gNet = 0;
    gTrack = true;
}

Tracked::~Tracked() {
    gTrack = false;
}

size_t Tracked::Largest() const {
    return gLargest.load();
}

long Tracked::Net() const {
    return gNet.load();
}

} // namespace test_support
