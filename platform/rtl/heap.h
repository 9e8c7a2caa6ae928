// The program's settings of glibc's allocator, made by one call at the top
// of its main (and of the benches that measure it), before any thread starts.
#pragma once

#include <functional>
#include <vector>

namespace plat {

// One allocator setting: mallopt's parameter and value, and the names by
// which a user sets it in the environment (glibc's variable and tunable).
struct THeapSetting {
    int Param;
    int Value;
    const char* EnvName; // "MALLOC_ARENA_MAX"
    const char* Tunable; // "glibc.malloc.arena_max", in GLIBC_TUNABLES
};

// The settings the program makes on a machine of Processors processors,
// less those the environment sets: what the user set stays. GetEnv stands
// for getenv.
std::vector<THeapSetting> HeapSettings(int Processors, const std::function<const char*(const char*)>& GetEnv);

// Makes HeapSettings for this machine and environment. Call before any
// thread allocates: glibc fixes its number of arenas then.
void SetUpHeap();

// Gives the free pages of every heap arena back to the system, on a thread of
// its own at the caller's priority, without waiting for it. A request made
// while a trim runs makes one more trim after it, so what was freed before
// the request goes back either way. Where no thread can start, the trim is
// made here and now.
void TrimHeapAside();
// Waits until the trims asked for so far have run.
void WaitForHeapTrims();

} // namespace plat
