// The job runner's building thread. Opening a job's files takes tens of
// milliseconds, and far longer while conversions load the machine; the UI
// thread must keep painting meanwhile. Builds run one at a time in the order
// given, and each result is handed to the UI thread, unless its job was
// dropped first. Only a few built tasks wait for their turn at a time: a
// long batch holds the files of the jobs about to run, not of every job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "media/ff_encode.h"

namespace jobs {

class TFileConverTask;

class TTaskBuilder {
public:
    struct TResult {
        std::unique_ptr<media::TFFmpeg> Task; // null when the build failed
        std::string Error;                    // the engine's text of a refusal
        bool Raised = false;                  // the build raised
    };
    using TBuild = std::function<TResult()>;
    using TBuiltEvent = std::function<void(TFileConverTask* AJob, TResult AResult)>;

    // OnBuilt runs on the UI thread. At most AAhead built tasks wait to
    // start (TaskLeft) before the next build begins.
    TTaskBuilder(TBuiltEvent AOnBuilt, int AAhead);
    // Drops every build; the one in hand is waited for. Tasks built aside
    // still belong to their encoder: this goes before it.
    ~TTaskBuilder();
    TTaskBuilder(const TTaskBuilder&) = delete;
    TTaskBuilder& operator=(const TTaskBuilder&) = delete;

    void Add(TFileConverTask* AJob, TBuild ABuild);
    // No result of the job reaches OnBuilt after this: a build in hand is
    // waited for and its task freed.
    void Drop(TFileConverTask* AJob);
    // Every build, and every task built here counts as gone.
    void DropAll();
    // A task built here has started, or gone without starting: one more may
    // be built.
    void TaskLeft();

private:
    using TBuilt = std::pair<TFileConverTask*, TResult>;

    void Run();
    void Deliver();
    // Takes out the entries of AJob (every entry when null) and its build in
    // hand once done; called under the lock, which it releases.
    void TakeOut(TFileConverTask* AJob, std::deque<TBuilt>& AFreed, std::unique_lock<std::mutex>& ALock);

    TBuiltEvent FOnBuilt;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FBuildDone;
    std::deque<std::pair<TFileConverTask*, TBuild>> FWaiting;
    TFileConverTask* FInHand = nullptr;
    std::deque<TBuilt> FBuilt;
    const int FAheadLimit;
    int FAhead = 0; // built tasks that have not left
    bool FStop = false;
    bool FDelivering = false;
    // Deliveries posted to the UI thread check it: they may run after this is gone.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // Started by the first build: an idle page needs no thread.
    std::thread FThread;
};

} // namespace jobs
