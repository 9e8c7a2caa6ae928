// The job runner: the bridge between a job page and one encoder. It turns
// each job into one encoder task, starts the queued tasks five at a time and
// turns the encoder's events into job states, job progress and its own
// OnTaskFinished event, all on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/ffmpeg.h"
#include "jobs/conver_task.h"
#include "jobs/task_builder.h"
#include "media/ff_encode.h"
#include "platform/rtl/classes.h"

namespace jobs {

using TFileConverTaskEvent = std::function<void(plat::TObject* Sender, TFileConverTask* ATaskItem)>;
// The failure of a conversion that wrote less than its input holds, from the
// microseconds written and expected.
using TShortOutputText = std::function<std::string(int64_t AWritten, int64_t AExpected)>;

using media::OutputFallsShort;
using media::ShortOutputDefault;
using media::ShortOutputMessage;

class TConverter : public plat::TObject {
public:
    // APath: the program folder with its trailing separator. The media
    // libraries are not loaded here: an idle program does not need them.
    explicit TConverter(const std::string& APath);
    ~TConverter() override;
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    // Loads the media libraries from the program folder's "Libs" folder
    // unless they are loaded already; false when they cannot be. On the UI
    // thread: the first job or the first files probed call it.
    bool LoadLibraries();
    // Loads the libraries (LoadLibraries), then queues the job as one
    // encoder task: its index, or -1. On success the
    // job waits (TsWait) with no error text; when the encoder refuses an
    // input or the output the job keeps its state and gets the encoder's
    // text; when building the job raises, it fails with "Failed to load file".
    int AddTask(TFileConverTask* ATaskitem);
    // Queues the job as AddTask does, but opens its files on the runner's
    // building thread: the job waits (TsWait) at once and joins the batch
    // once its task is built. A refusal found then gives the job back its
    // state with the encoder's text, as AddTask would have. False when the
    // job could not be queued (its state and text then as after AddTask).
    bool QueueTask(TFileConverTask* ATaskitem);
    // A waiting job becomes TsCancel at once; a converting one is told to
    // stop and gets its end state from its end report, without a wait here.
    // A job that is not queued here is left alone.
    void CancelTask(TFileConverTask* ATaskitem);
    // Raises while a batch runs.
    void Clear();
    // Starts the batch unless one runs; while jobs are still being built,
    // once they are.
    void Start();
    // Asks every task to stop, all at once, and returns without waiting for
    // any: each job's end report follows as its conversion ends. Jobs still
    // being built are cancelled at once.
    void Stop();
    // Pauses a running batch, or resumes a paused one.
    void Resume();
    bool IsWoking() const;

    bool Preview() const { return FPreview; }
    void SetPreview(bool Value);
    engine::TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(engine::TThreadPriority Value);
    // True (the default): an existing output file is replaced. False: a job
    // whose output exists fails ("-n") and leaves the file as it is.
    bool IsOverwrite() const { return FIsOverwrite; }
    void SetIsOverwrite(bool Value) { FIsOverwrite = Value; }
    const std::string& ExePath() const { return FExePath; }
    void SetExePath(const std::string& Value) { FExePath = Value; }

    const TFileConverTaskEvent& OnGetScreenShot() const { return FOnGetScreenShot; }
    void SetOnGetScreenShot(TFileConverTaskEvent Value) { FOnGetScreenShot = std::move(Value); }
    // Sender: the job of the ended task; nil with TaskIndex -1 once the
    // whole batch has ended.
    const media::TTerminateEvent& OnTaskFinished() const { return FOnTaskFinished; }
    void SetOnTaskFinished(media::TTerminateEvent Value) { FOnTaskFinished = std::move(Value); }
    const plat::TNotifyEvent& OnStateChange() const { return FOnStateChange; }
    void SetOnStateChange(plat::TNotifyEvent Value) { FOnStateChange = std::move(Value); }
    // The text of a conversion that wrote less than its input holds; the
    // default is ShortOutputDefault's.
    void SetShortOutputText(TShortOutputText Value) { FShortOutputText = std::move(Value); }

    // The program is ending: every runner's conversions stop at once,
    // together, and what they wrote goes; no job is built or started any
    // more, and no report reaches a page.
    static void EndAllForExit();
    // While the program ends, before anything of its windows goes (the wait
    // runs the UI thread's calls): EndAllForExit, then waits until every
    // runner's conversions have ended, at most until ExitGrace after
    // EndAllForExit (a session's logout does not wait long, and conversions
    // below the UI's priority may get little processor time on a busy
    // machine). A runner whose conversions still run is abandoned: nothing of
    // them reaches anybody, their temporary files are gone, and the runner is
    // never to be freed, since their threads still use it; the process ends
    // with them.
    static void WaitAllForExit();
    bool Abandoned() const { return FAbandoned; }
    static constexpr std::chrono::milliseconds ExitGrace{2000};

private:
    // What builds the job's task, taken from the job on the UI thread so that
    // the build reads nothing the UI may change meanwhile; empty when the job
    // cannot be queued (its text and state are set then).
    std::optional<TTaskBuilder::TBuild> PlanTask(TFileConverTask* ATaskitem);
    TTaskBuilder::TBuild PlanPlainTask(TFileConverTask* ATaskitem);
    TTaskBuilder::TBuild PlanConcatTask(TConcatTask* ATaskitem);
    // A build's result: the task joins the batch (its index) or the job gets
    // the refusal (-1).
    int TaskBuilt(TFileConverTask* ATaskitem, TTaskBuilder::TResult AResult);
    // A job whose build ended on the building thread.
    void QueuedTaskBuilt(TFileConverTask* ATaskitem, TTaskBuilder::TResult AResult);
    // Starts the batch that was asked for once a job is built.
    void StartWhenBuilt();
    // Holds the encoder's batch open while jobs are being built.
    void HoldWhileBuilding();
    // A task built aside has started or ended: the builder may build one more.
    void TaskLeftAhead(int ATaskIndex);
    // Drops the jobs being built: cancelled, or given back their states.
    void DropQueued(bool ACancel);

    void DoStart(int ATaskIndex);
    void DoProgress(media::PProgressInfo AProgressInfo);
    void DoTerminate(const media::TTerminateInfo& ATerminateInfo);
    void TaskStarted(int ATaskIndex);
    void AllTasksEnded(const media::TTerminateInfo& ATerminateInfo);
    // The end report a page gets for a merge: one whose file could not be
    // read whole, whose pictures of a file were lost, or whose output is
    // shorter than what its files gave, failed.
    media::TTerminateInfo MergeOutcome(TConcatTask& AJob, int ATaskIndex, const media::TTerminateInfo& AInfo);
    // The encoder's end report with a short output told in the page's words.
    media::TTerminateInfo LengthOutcome(int ATaskIndex, const media::TTerminateInfo& AInfo);
    std::string ShortOutputText(int64_t AWritten, int64_t AExpected) const;
    void EndForExit();
    bool ThreadsRunning() const { return FEncoder->ThreadsRunning(); }
    // On an engine thread: waits until every task that has ended has had its
    // end reported here, so that the page never sees more jobs converting
    // than run at once.
    void WaitForEndReports();
    void StateChanged();

    bool FPreview = false;
    std::unique_ptr<media::TFFEncoder> FEncoder;
    engine::TThreadPriority FThreadPriority = engine::tpNormal;
    bool FIsOverwrite = true;
    std::string FExePath;
    TFileConverTaskEvent FOnGetScreenShot;
    media::TTerminateEvent FOnTaskFinished;
    plat::TNotifyEvent FOnStateChange;
    TShortOutputText FShortOutputText;
    bool FEnding = false;
    bool FAbandoned = false;
    // The jobs whose tasks are in the encoder, by task index. UI thread only.
    std::map<int, TFileConverTask*> FConverting;

    // The task being queued; a start that comes while its output is set is
    // applied to the job once queueing has finished.
    int FBuildingIndex = -1;
    bool FBuildingStarted = false;
    // Jobs being built on the building thread, with their states before.
    std::map<TFileConverTask*, TTaskStatus> FQueued;
    // Tasks built aside that have not started yet, by task index.
    std::set<int> FAhead;
    bool FBuildingAhead = false;
    // Start was asked for while jobs were being built.
    bool FStartWanted = false;
    std::unique_ptr<TTaskBuilder> FBuilder;

    // Tasks started and not yet reported ended, and those reported ended;
    // read by engine threads too.
    std::mutex FReportLock;
    std::condition_variable FReported;
    std::set<int> FRunning;
    std::set<int> FEnded;
    std::atomic<bool> FDestroying{false};
};

// Keeps the runners' logger alive while a thread outside any runner reads media (the probes of
// finished outputs): the last runner to go would free it under that thread.
class TRunnersLoggerUse {
public:
    TRunnersLoggerUse();
    ~TRunnersLoggerUse();
    TRunnersLoggerUse(const TRunnersLoggerUse&) = delete;
    TRunnersLoggerUse& operator=(const TRunnersLoggerUse&) = delete;
};

} // namespace jobs
