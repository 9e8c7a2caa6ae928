#include "platform/graphics/row_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace plat {

namespace {

struct TBandJob {
    int End = 0;
    int Band = 1;
    const std::function<void(int, int)>* Fn = nullptr;
};

// Helpers started on first use, waiting between pictures. A helper joins a
// picture only while it is not finished, so one that wakes late never sees
// the next picture's work with the last one's.
class TBandPool {
public:
    static TBandPool& Instance() {
        static TBandPool pool;
        return pool;
    }

    ~TBandPool() {
        {
            std::lock_guard<std::mutex> lk(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread& t : FHelpers)
            t.join();
    }

    // False when another caller has the helpers: the work is not started then.
    bool Run(int Begin, int End, int Band, const std::function<void(int, int)>& Fn) {
        std::unique_lock<std::mutex> caller(FCallerLock, std::try_to_lock);
        if (!caller.owns_lock()) return false;
        if (FHelpers.empty()) {
            const unsigned cores = std::thread::hardware_concurrency();
            const unsigned helpers = std::min(3u, cores > 1 ? cores - 1 : 0u);
            try {
                for (unsigned i = 0; i < helpers; ++i)
                    FHelpers.emplace_back([this] { HelperLoop(); });
            } catch (const std::system_error&) {
                // Fewer helpers, or none: the caller's thread still draws.
            }
            if (FHelpers.empty()) return false;
        }
        const TBandJob job{End, Band, &Fn};
        {
            std::lock_guard<std::mutex> lk(FLock);
            FJob = job;
            FNext.store(Begin);
            FFinished = false;
            FFailure = nullptr;
            ++FGeneration;
        }
        FWake.notify_all();
        std::exception_ptr failure;
        try {
            Work(job);
        } catch (...) {
            failure = std::current_exception();
            FNext.store(End);
        }
        {
            // The helpers still hold Fn until they are idle.
            std::unique_lock<std::mutex> lk(FLock);
            FIdle.wait(lk, [this] { return FActive == 0; });
            FFinished = true;
            if (!failure) failure = FFailure;
        }
        if (failure) std::rethrow_exception(failure);
        return true;
    }

private:
    TBandPool() = default;

    void Work(const TBandJob& Job) {
        for (;;) {
            const int from = FNext.fetch_add(Job.Band);
            if (from >= Job.End) return;
            (*Job.Fn)(from, std::min(Job.End, from + Job.Band));
        }
    }

    void HelperLoop() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lk(FLock);
        for (;;) {
            FWake.wait(lk, [&] { return FStop || FGeneration != seen; });
            if (FStop) return;
            seen = FGeneration;
            if (FFinished) continue;
            ++FActive;
            const TBandJob job = FJob;
            lk.unlock();
            std::exception_ptr failure;
            try {
                Work(job);
            } catch (...) {
                // The caller's thread reports it: nothing leaves a helper.
                failure = std::current_exception();
                FNext.store(job.End);
            }
            lk.lock();
            if (failure && !FFailure) FFailure = failure;
            if (--FActive == 0) FIdle.notify_all();
        }
    }

    std::mutex FCallerLock;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::vector<std::thread> FHelpers;
    TBandJob FJob;
    std::atomic<int> FNext{0};
    uint64_t FGeneration = 0;
    int FActive = 0;
    bool FFinished = true;
    bool FStop = false;
    std::exception_ptr FFailure;
};

} // namespace

void ForEachRowBand(int Begin, int End, int Band, int MinRows, const std::function<void(int From, int To)>& Fn) {
    if (End <= Begin) return;
    Band = std::max(1, Band);
    if (End - Begin >= std::max(MinRows, 2 * Band) && TBandPool::Instance().Run(Begin, End, Band, Fn)) return;
    Fn(Begin, End);
}

} // namespace plat
