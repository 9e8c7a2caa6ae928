// The largest single allocation made while a Tracked lives: readers of
// hostile input must fail before they allocate anything large. Net counts
// allocations less frees in that time: what a failed call left behind.
#pragma once

#include <cstddef>

namespace test_support {

class Tracked {
public:
    Tracked();
    ~Tracked();
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    size_t Largest() const;
    long Net() const;
};

} // namespace test_support
