/*
 * Moves a job's build through three stations under one lock: FWaiting, then FInHand while the
 * worker thread runs it, then FBuilt until the UI thread passes it to FOnBuilt. FAhead counts the
 * built tasks that have not left yet and holds the worker back at its limit, so the owner has to
 * call TaskLeft as tasks start or go, or building stops. FWake rouses the worker, FBuildDone a
 * caller that waits in TakeOut.
 */
#include "jobs/task_builder.h"

#include "platform/rtl/main_thread.h"

namespace jobs {

TTaskBuilder::TTaskBuilder(TBuiltEvent AOnBuilt, int AAhead) : FOnBuilt(std::move(AOnBuilt)), FAheadLimit(AAhead) {}

TTaskBuilder::~TTaskBuilder() {
    *FAlive = false;
    DropAll();
    {
        std::lock_guard guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TTaskBuilder::Add(TFileConverTask* AJob, TBuild ABuild) {
    {
        std::lock_guard guard(FLock);
        FWaiting.emplace_back(AJob, std::move(ABuild));
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TTaskBuilder::Drop(TFileConverTask* AJob) {
    // Declared before the lock, so it is destroyed after it and the freed tasks end outside the
    // lock.
    std::deque<TBuilt> freed;
    std::unique_lock lock(FLock);
    TakeOut(AJob, freed, lock);
}

void TTaskBuilder::DropAll() {
    std::deque<TBuilt> freed;
    std::unique_lock lock(FLock);
    TakeOut(nullptr, freed, lock);
    lock.lock();
    // TakeOut lowered the count for undelivered tasks; those already handed over are written off
    // here.
    FAhead = 0;
    lock.unlock();
    FWake.notify_all();
}

void TTaskBuilder::TaskLeft() {
    {
        std::lock_guard guard(FLock);
        if (FAhead > 0) --FAhead;
    }
    FWake.notify_all();
}

void TTaskBuilder::TakeOut(TFileConverTask* AJob, std::deque<TBuilt>& AFreed, std::unique_lock<std::mutex>& ALock) {
    const auto matches = [AJob](const auto& AEntry) { return !AJob || AEntry.first == AJob; };
    // Waiting entries go first: the wait below gives up the lock, and the worker must not pick up
    // a build of this job meanwhile.
    std::erase_if(FWaiting, matches);
    // Builds never wait for the UI thread, so this wait cannot hold up the build.
    FBuildDone.wait(ALock, [&] { return !FInHand || (AJob && FInHand != AJob); });
    // Freed after the lock, by the caller's deque: a task's end may take a moment.
    for (auto entry = FBuilt.begin(); entry != FBuilt.end();)
        if (matches(*entry)) {
            if (entry->second.Task && FAhead > 0) --FAhead;
            AFreed.push_back(std::move(*entry));
            entry = FBuilt.erase(entry);
        } else {
            ++entry;
        }
    ALock.unlock();
    FWake.notify_all();
}

void TTaskBuilder::Run() {
    for (;;) {
        TBuild build;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FStop || (!FWaiting.empty() && FAhead < FAheadLimit); });
            if (FStop) return;
            // Set in the same locked step that takes the entry off the queue, so TakeOut finds the
            // job either waiting or in hand.
            FInHand = FWaiting.front().first;
            build = std::move(FWaiting.front().second);
            FWaiting.pop_front();
        }
        TResult result;
        // An exception leaving the thread function would end the program, so it becomes a result.
        try {
            result = build();
        } catch (...) {
            result = TResult{};
            result.Raised = true;
        }
        {
            std::lock_guard guard(FLock);
            if (result.Task) ++FAhead;
            FBuilt.emplace_back(FInHand, std::move(result));
            FInHand = nullptr;
        }
        FBuildDone.notify_all();
        plat::Queue([this, alive = FAlive] {
            if (*alive) Deliver();
        });
    }
}

void TTaskBuilder::Deliver() {
    // A handler that waits pumps the UI thread's calls: the outer loop delivers
    // what arrives meanwhile, in order.
    if (FDelivering) return;
    FDelivering = true;
    for (;;) {
        TBuilt built;
        {
            std::lock_guard guard(FLock);
            if (FBuilt.empty()) break;
            built = std::move(FBuilt.front());
            FBuilt.pop_front();
        }
        try {
            FOnBuilt(built.first, std::move(built.second));
        } catch (...) {
            // Left set, it would turn away every later delivery.
            FDelivering = false;
            throw;
        }
    }
    FDelivering = false;
}

} // namespace jobs
