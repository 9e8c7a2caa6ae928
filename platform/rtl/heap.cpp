#include "platform/rtl/heap.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace plat {

namespace {

// A batch runs dozens of threads per processor (the codecs' workers). A
// thread below the UI thread that shares the UI thread's arena and is
// preempted inside the allocator holds up the UI thread's next allocation; an
// arena per thread avoids that but keeps each thread's free memory apart, and
// the peak grows with the threads. A few arenas per processor: threads up to
// that many have one each; those beyond share, and glibc may then hand one
// the main arena, where the large trim threshold below keeps what it does
// under the lock short (no trimming, no moving the heap's end).
constexpr int ArenasPerProcessor = 4;
// Large blocks are mapped: an encoder's big aligned blocks, which an arena's
// heap cannot serve, would otherwise go to the main arena under the UI
// thread's lock, while a 1080p picture still comes from the arenas. Setting a
// threshold fixes both; glibc's dynamic ones let each arena keep up to twice
// the largest block it ever mapped.
constexpr int MmapThreshold = 4 << 20;
// An arena gives back the free top of its heap beyond this threshold:
// glibc's default gave back and faulted in again the same pages all through a
// batch. A thread's arena lives in heaps of at most 64 MB, so a threshold of
// that size never gave back anything of theirs, and every page the threads of
// a long batch ever used stayed resident. Twice the mmap threshold, as glibc's
// own dynamic setting keeps it, leaves each arena a few pictures' worth.
// What is free below blocks still in use goes back through TrimHeapAside,
// which the job runner calls at the end of each job.
constexpr int TrimThreshold = 2 * MmapThreshold;

// Whether GLIBC_TUNABLES ("name=value:name=value") names Tunable.
bool TunableSet(const char* Tunables, std::string_view Tunable) {
    if (!Tunables) return false;
    std::string_view rest(Tunables);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view item = rest.substr(0, colon);
        if (item.substr(0, item.find('=')) == Tunable) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

int Processors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) return CPU_COUNT(&cpus);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// One trimming thread at a time; requests meanwhile fold into one more trim.
struct TTrimmer {
    std::mutex Lock;
    std::condition_variable Done;
    bool Running = false;
    bool Again = false;
    std::thread Thread;

    void Request() {
        {
            std::lock_guard guard(Lock);
            if (Running) {
                Again = true;
                return;
            }
            // The last one has ended, or is about to.
            if (Thread.joinable()) Thread.join();
            try {
                Thread = std::thread([this] { Run(); });
                Running = true;
                return;
            } catch (const std::system_error&) {
                // No thread to spare: nothing runs that a wait could wait for.
            }
        }
        ::malloc_trim(0);
    }

    void Run() {
        for (;;) {
            ::malloc_trim(0);
            std::lock_guard guard(Lock);
            if (Again) {
                Again = false;
                continue;
            }
            Running = false;
            Done.notify_all();
            return;
        }
    }

    void Wait() {
        std::unique_lock guard(Lock);
        Done.wait(guard, [this] { return !Running; });
    }
};

TTrimmer& Trimmer() {
    static auto* trimmer = new TTrimmer; // outlives runners that are freed at exit
    return *trimmer;
}

} // namespace

std::vector<THeapSetting> HeapSettings(int Processors, const std::function<const char*(const char*)>& GetEnv) {
    const THeapSetting all[] = {
        {M_ARENA_MAX, ArenasPerProcessor * std::max(1, Processors), "MALLOC_ARENA_MAX", "glibc.malloc.arena_max"},
        {M_MMAP_THRESHOLD, MmapThreshold, "MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"},
        {M_TRIM_THRESHOLD, TrimThreshold, "MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold"},
    };
    const char* tunables = GetEnv("GLIBC_TUNABLES");
    std::vector<THeapSetting> result;
    for (const THeapSetting& s : all) {
        const char* own = GetEnv(s.EnvName);
        if (!(own && *own) && !TunableSet(tunables, s.Tunable)) result.push_back(s);
    }
    return result;
}

void SetUpHeap() {
    for (const THeapSetting& s :
         HeapSettings(Processors(), [](const char* Name) -> const char* { return std::getenv(Name); }))
        ::mallopt(s.Param, s.Value);
}

void TrimHeapAside() {
    Trimmer().Request();
}

void WaitForHeapTrims() {
    Trimmer().Wait();
}

} // namespace plat
