#include "jobs/converter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/ff_base.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/threads.h"

namespace jobs {

namespace {

// Tasks that run at once per runner.
constexpr int RunnerThreads = 5;
// Built tasks that wait for a slot: enough to fill the slots as they free,
// few enough that a long batch does not hold every job's files open.
constexpr int BuiltAhead = RunnerThreads;

// Longest an engine thread holds back the next start for the end report of
// the task that ended before it; only a lost report could take that long.
constexpr auto EndReportWait = std::chrono::seconds(10);

// The quiet logger that the runners share. It lives while any runner does:
// pages come and go independently of each other.
struct TRunnersLogger {
    std::mutex Lock;
    int Users = 0;
    engine::TFFLogger* Logger = nullptr;
};

TRunnersLogger& RunnersLogger() {
    static TRunnersLogger* logger = new TRunnersLogger; // outlives runners that are freed at exit
    return *logger;
}

void AcquireRunnersLogger() {
    TRunnersLogger& shared = RunnersLogger();
    std::lock_guard guard(shared.Lock);
    ++shared.Users;
    if (shared.Logger) return;
    try {
        auto logger = std::make_unique<engine::TFFLogger>();
        logger->SetLogLevel(engine::llQuiet);
        // Library messages go nowhere.
        logger->SetOnLog([](plat::TObject*, uint32_t, engine::TLogLevel, const std::string&) {});
        shared.Logger = logger.release();
    } catch (...) {
        // The program runs a logger of its own; its messages go where it says.
    }
}

void ReleaseRunnersLogger() {
    TRunnersLogger& shared = RunnersLogger();
    engine::TFFLogger* logger = nullptr;
    {
        std::lock_guard guard(shared.Lock);
        if (--shared.Users > 0) return;
        logger = shared.Logger;
        shared.Logger = nullptr;
    }
    delete logger;
}

// Why an input's probed sound cannot be converted; empty when it can. The
// engine would size its resampler by a forged rate before failing.
std::string UnusableAudio(const TFileConverTask& AJob) {
    if (!AJob.FormatOpt().enableAudio) return std::string();
    for (const auto& input : AJob.Inputs()) {
        const media::TAudioStreamInfo& audio = input->audio_info;
        // A record that was never probed tells nothing.
        if (input->AudioStreamIndex < 0 || (audio.SampleRate == 0 && audio.Channels == 0)) continue;
        const std::string problem = media::AudioFormatProblem(audio.SampleRate, audio.Channels);
        if (!problem.empty())
            return input->Filename + ": audio stream #" + std::to_string(input->AudioStreamIndex) + ": " + problem;
    }
    return std::string();
}

// The runners alive, for the program's end. UI thread only.
std::vector<TConverter*>& LiveRunners() {
    static auto* runners = new std::vector<TConverter*>; // outlives runners that are freed at exit
    return *runners;
}

// Set by EndAllForExit: the program is ending, since then.
std::optional<std::chrono::steady_clock::time_point>& ExitStarted() {
    static std::optional<std::chrono::steady_clock::time_point> started;
    return started;
}

} // namespace

TRunnersLoggerUse::TRunnersLoggerUse() {
    AcquireRunnersLogger();
}

TRunnersLoggerUse::~TRunnersLoggerUse() {
    ReleaseRunnersLogger();
}

TConverter::TConverter(const std::string& APath) : FExePath(APath) {
    FShortOutputText = [](int64_t AWritten, int64_t AExpected) {
        return ShortOutputMessage(ShortOutputDefault, AWritten, AExpected);
    };
    FEncoder = std::make_unique<media::TFFEncoder>();
    engine::TFFBaseComponent::DisableFPUExceptions();
    FEncoder->SetTriggerEventInMainThread(true);
    FEncoder->SetThreadPriority(FThreadPriority);
    AcquireRunnersLogger();
    FEncoder->SetOnProgress([this](plat::TObject*, media::PProgressInfo AInfo) { DoProgress(AInfo); });
    FEncoder->SetOnStart([this](plat::TObject*, int ATaskIndex) { DoStart(ATaskIndex); });
    FEncoder->SetOnTerminate([this](plat::TObject*, const media::TTerminateInfo& AInfo) { DoTerminate(AInfo); });
    LiveRunners().push_back(this);
}

TConverter::~TConverter() {
    std::erase(LiveRunners(), this);
    EndForExit();
    // Tasks built aside belong to the encoder until they are listed.
    FBuilder.reset();
    try {
        FEncoder->ClearTasks();
    } catch (...) {
        // Still converting: freeing the encoder stops its tasks.
    }
    FEncoder.reset();
    ReleaseRunnersLogger();
    FConverting.clear();
    plat::WaitForHeapTrims();
}

void TConverter::EndAllForExit() {
    if (!ExitStarted()) ExitStarted() = std::chrono::steady_clock::now();
    for (TConverter* runner : LiveRunners())
        runner->EndForExit();
}

void TConverter::WaitAllForExit() {
    EndAllForExit();
    // A second request to quit comes through the calls this wait runs.
    static bool waiting = false;
    if (waiting) return;
    waiting = true;
    const auto deadline = ExitStarted().value_or(std::chrono::steady_clock::now()) + ExitGrace;
    auto running = [] {
        for (const TConverter* runner : LiveRunners())
            if (!runner->FAbandoned && runner->ThreadsRunning()) return true;
        return false;
    };
    // Their ends come through this thread's calls.
    while (running() && std::chrono::steady_clock::now() < deadline) {
        plat::CheckSynchronize(10);
        engine::PumpMessages();
    }
    for (TConverter* runner : LiveRunners())
        if (!runner->FAbandoned && runner->ThreadsRunning()) {
            runner->FEncoder->Abandon();
            runner->FAbandoned = true;
        }
    waiting = false;
}

void TConverter::EndForExit() {
    if (FEnding) return;
    FEnding = true;
    // The pages are going: no report reaches them any more.
    {
        std::lock_guard guard(FReportLock);
        FDestroying = true;
    }
    FReported.notify_all();
    FStartWanted = false;
    if (FBuilder) FBuilder->DropAll();
    FQueued.clear();
    // The runner goes when the program ends: conversions still running are
    // cut, and a cut file must not lie under a final name. All are told
    // before any is waited for, so they end together.
    FEncoder->StopForGood();
}

// Queueing ---------------------------------------------------------------------------------------------

bool TConverter::LoadLibraries() {
    return media::TCustomEncoder::AVLibLoaded() || FEncoder->LoadAVLib(FExePath + "Libs");
}

int TConverter::AddTask(TFileConverTask* ATaskitem) {
    std::optional<TTaskBuilder::TBuild> build = PlanTask(ATaskitem);
    if (!build) return -1;
    TTaskBuilder::TResult result;
    try {
        result = (*build)();
    } catch (...) {
        result.Raised = true;
    }
    return TaskBuilt(ATaskitem, std::move(result));
}

bool TConverter::QueueTask(TFileConverTask* ATaskitem) {
    if (FQueued.count(ATaskitem)) return true;
    std::optional<TTaskBuilder::TBuild> build = PlanTask(ATaskitem);
    if (!build) return false;
    if (!FBuilder)
        FBuilder = std::make_unique<TTaskBuilder>(
            [this](TFileConverTask* AJob, TTaskBuilder::TResult AResult) { QueuedTaskBuilt(AJob, std::move(AResult)); },
            BuiltAhead);
    FQueued[ATaskitem] = ATaskitem->State();
    ATaskitem->SetState(TsWait);
    ATaskitem->SetErrorStr("");
    FBuilder->Add(ATaskitem, std::move(*build));
    HoldWhileBuilding();
    return true;
}

std::optional<TTaskBuilder::TBuild> TConverter::PlanTask(TFileConverTask* ATaskitem) {
    if (!ATaskitem) return std::nullopt;
    // A failure shows below: building the task raises "FFmpeg libraries not loaded.".
    LoadLibraries();
    try {
        if (const std::string problem = UnusableAudio(*ATaskitem); !problem.empty()) {
            ATaskitem->SetErrorStr(problem);
            return std::nullopt;
        }
        // No name to write in the output folder: the job says why, at once.
        if (!ATaskitem->Inputs().empty()) {
            if (const std::string problem = ATaskitem->RecheckOutFilename(); !problem.empty()) {
                ATaskitem->SetErrorStr(problem);
                return std::nullopt;
            }
        }
        if (auto* concat = dynamic_cast<TConcatTask*>(ATaskitem)) return PlanConcatTask(concat);
        return PlanPlainTask(ATaskitem);
    } catch (...) {
        ATaskitem->SetErrorStr("Failed to load file");
        ATaskitem->SetState(TsError);
        return std::nullopt;
    }
}

TTaskBuilder::TBuild TConverter::PlanPlainTask(TFileConverTask* ATaskitem) {
    std::vector<media::TInputOptions> inputs;
    for (const auto& input : ATaskitem->Inputs())
        inputs.push_back(input->GetAio());
    media::TOutputOptions output = ATaskitem->GetOutOptions();
    if (!FIsOverwrite) output.Options += " -n";
    return [encoder = FEncoder.get(), ATaskitem, inputs = std::move(inputs), output = std::move(output)] {
        TTaskBuilder::TResult result;
        auto task = encoder->NewTask(ATaskitem);
        // What it writes is held against what it read once it has finished.
        task->SetCheckResult(true);
        // A Cancel ends it at once, whatever the encoder holds back.
        task->SetPromptStop(true);
        for (const media::TInputOptions& input : inputs)
            if (encoder->AddInput(*task, input.FileName, &input, result.Error) < 0) return result;
        if (encoder->SetOutput(*task, output.FileName, &output, result.Error) < 0) return result;
        result.Task = std::move(task);
        return result;
    };
}

TTaskBuilder::TBuild TConverter::PlanConcatTask(TConcatTask* ATaskitem) {
    std::vector<std::string> files;
    for (const auto& input : ATaskitem->Inputs())
        files.push_back(input->Filename);
    // Every file is brought to the size the job's row shows.
    const plat::TSize size = ATaskitem->SourceVideoSize();
    const int width = size.cx, height = size.cy;
    media::TOutputOptions output = ATaskitem->GetOutOptions();
    if (!FIsOverwrite) output.Options += " -n";
    // The joiner is the job's, but nothing else touches it until the merge runs.
    return [encoder = FEncoder.get(), ATaskitem, &joiner = ATaskitem->FFJoiner(), files = std::move(files), width,
            height, output = std::move(output)] {
        TTaskBuilder::TResult result;
        joiner.Reset();
        media::TFFJoiner::RegisterJoinerFormat();
        // Bars beside a clip of another shape are black, as players draw them.
        joiner.SetPadColor("black");
        for (const std::string& file : files)
            // A file the joiner cannot open would be missing from the output
            // without a word: the merge is refused instead.
            if (joiner.Add(file) < 0) {
                result.Error = file + ": " + joiner.LastErrMsg();
                joiner.Reset();
                return result;
            }
        joiner.SetDesireVideoWidth(width);
        joiner.SetDesireVideoHeight(height);
        media::TInputOptions input;
        input.Options = "-f ffjoin";
        auto task = encoder->NewTask(ATaskitem);
        task->SetCheckResult(true);
        task->SetPromptStop(true);
        if (encoder->AddInput(*task, joiner.Address(), &input, result.Error) < 0) return result;
        if (encoder->SetOutput(*task, output.FileName, &output, result.Error) < 0) return result;
        result.Task = std::move(task);
        return result;
    };
}

int TConverter::TaskBuilt(TFileConverTask* ATaskitem, TTaskBuilder::TResult AResult) {
    if (AResult.Raised) {
        ATaskitem->SetErrorStr("Failed to load file");
        ATaskitem->SetState(TsError);
        return -1;
    }
    if (!AResult.Task) {
        ATaskitem->SetErrorStr(AResult.Error);
        return -1;
    }
    const int index = FEncoder->AddBuiltTask(std::move(AResult.Task));
    // Registered first: a running batch may start the task as soon as it may.
    FConverting[index] = ATaskitem;
    if (FBuildingAhead) FAhead.insert(index);
    FBuildingIndex = index;
    FBuildingStarted = false;
    FEncoder->FinishBuilding(index);
    FBuildingIndex = -1;
    ATaskitem->SetState(FBuildingStarted ? TsConverting : TsWait);
    FBuildingStarted = false;
    ATaskitem->SetErrorStr("");
    return index;
}

void TConverter::QueuedTaskBuilt(TFileConverTask* ATaskitem, TTaskBuilder::TResult AResult) {
    const auto queued = FQueued.find(ATaskitem);
    if (queued == FQueued.end()) {
        // Its job went meanwhile; the task goes with this result.
        if (AResult.Task) FBuilder->TaskLeft();
        return;
    }
    const TTaskStatus before = queued->second;
    FQueued.erase(queued);
    // A refusal leaves the job as it was before it was queued.
    if (!AResult.Task && !AResult.Raised) ATaskitem->SetState(before);
    const bool built = AResult.Task != nullptr;
    FBuildingAhead = built;
    TaskBuilt(ATaskitem, std::move(AResult));
    FBuildingAhead = false;
    StartWhenBuilt();
    HoldWhileBuilding();
    StateChanged();
}

void TConverter::StartWhenBuilt() {
    // The batch starts with the first job built; the others take its free
    // slots as they are built.
    if (!FStartWanted) return;
    if (!FEncoder->Working()) FEncoder->Start(RunnerThreads);
    if (FQueued.empty()) FStartWanted = false;
}

void TConverter::HoldWhileBuilding() {
    // A batch whose tasks have all ended waits for the jobs still being built.
    FEncoder->HoldBatch(!FQueued.empty());
}

// Control ----------------------------------------------------------------------------------------------

void TConverter::CancelTask(TFileConverTask* ATaskitem) {
    if (!ATaskitem) return;
    if (const auto queued = FQueued.find(ATaskitem); queued != FQueued.end()) {
        FBuilder->Drop(ATaskitem);
        FQueued.erase(queued);
        ATaskitem->SetState(TsCancel);
        StartWhenBuilt();
        HoldWhileBuilding();
        StateChanged();
        return;
    }
    const auto entry = std::find_if(FConverting.begin(), FConverting.end(),
                                    [ATaskitem](const auto& AEntry) { return AEntry.second == ATaskitem; });
    if (entry == FConverting.end()) return;
    const int index = entry->first;
    if (media::TFFmpeg* task = FEncoder->FFmpegs(index)) {
        task->SetCancel(true);
        // Told, not waited for: the UI thread stays free, and the job's end
        // report brings its state. A task that has not started yet is ended
        // unconverted when the batch gets there.
        task->Stop(false);
    }
    if (ATaskitem->State() == TsWait) ATaskitem->SetState(TsCancel);
}

void TConverter::Clear() {
    FEncoder->ClearTasks();
    DropQueued(false);
    // The indexes start again at 0: old entries would name other jobs' tasks.
    FConverting.clear();
    std::lock_guard guard(FReportLock);
    FRunning.clear();
    FEnded.clear();
}

void TConverter::Start() {
    // Jobs still being built start as they come.
    if (!FQueued.empty()) FStartWanted = true;
    // A batch that has ended but whose end is not reported yet is restarted
    // by that report when it finds tasks queued meanwhile.
    if (!FEncoder->Working()) FEncoder->Start(RunnerThreads);
    StartWhenBuilt();
    StateChanged();
}

void TConverter::Stop() {
    DropQueued(true);
    for (int i = 0; i < FEncoder->TasksCount(); ++i)
        if (media::TFFmpeg* task = FEncoder->FFmpegs(i)) task->SetCancel(true);
    // Every task is told before any has ended, and none is waited for: they
    // stop together while the UI thread goes on, and their end reports bring
    // the jobs' states.
    try {
        FEncoder->Stop(false);
    } catch (...) {
    }
    StateChanged();
}

void TConverter::Resume() {
    if (!FEncoder->Paused())
        FEncoder->Pause();
    else
        FEncoder->Resume();
    StateChanged();
}

bool TConverter::IsWoking() const {
    return FEncoder->Working() || !FQueued.empty();
}

void TConverter::DropQueued(bool ACancel) {
    FStartWanted = false;
    // The tasks built aside are stopped or freed with the rest.
    FAhead.clear();
    if (FBuilder) FBuilder->DropAll();
    for (const auto& [job, before] : FQueued)
        job->SetState(ACancel ? TsCancel : before);
    FQueued.clear();
    HoldWhileBuilding();
}

void TConverter::SetPreview(bool Value) {
    if (Value == FPreview) return;
    FPreview = Value;
    FEncoder->SetPreviewVideo(Value);
    FEncoder->SetPreviewAudio(Value);
}

void TConverter::SetThreadPriority(engine::TThreadPriority Value) {
    if (Value == FThreadPriority) return;
    FThreadPriority = Value;
    FEncoder->SetThreadPriority(Value);
}

void TConverter::TaskLeftAhead(int ATaskIndex) {
    if (FAhead.erase(ATaskIndex) && FBuilder) FBuilder->TaskLeft();
}

void TConverter::StateChanged() {
    if (FOnStateChange) FOnStateChange(this);
}

// The encoder's events -----------------------------------------------------------------------------------

void TConverter::DoStart(int ATaskIndex) {
    // Later tasks are started by the thread of one that ended; its end report
    // is still on its way to the UI thread.
    if (!plat::IsMainThread()) WaitForEndReports();
    engine::CallInMainThread([this, ATaskIndex] { TaskStarted(ATaskIndex); });
}

void TConverter::WaitForEndReports() {
    std::unique_lock lock(FReportLock);
    FReported.wait_until(lock, std::chrono::steady_clock::now() + EndReportWait, [this] {
        if (FDestroying) return true;
        for (int index : FRunning) {
            media::TFFmpeg* task = FEncoder->FFmpegs(index);
            if (task && task->Terminated()) return false;
        }
        return true;
    });
}

void TConverter::TaskStarted(int ATaskIndex) {
    {
        std::lock_guard guard(FReportLock);
        if (FDestroying) return;
        // A task stopped before its start may have reported its end already.
        if (!FEnded.count(ATaskIndex)) FRunning.insert(ATaskIndex);
    }
    TaskLeftAhead(ATaskIndex);
    const auto entry = FConverting.find(ATaskIndex);
    if (entry == FConverting.end()) return;
    if (ATaskIndex == FBuildingIndex) {
        // AddTask finishes the job's states once it has queued it.
        FBuildingStarted = true;
        return;
    }
    // A job cancelled while it waited ends at once without converting, and
    // its page may have dropped it already.
    media::TFFmpeg* task = FEncoder->FFmpegs(ATaskIndex);
    if (task && task->Cancel()) return;
    entry->second->SetState(TsConverting);
}

void TConverter::DoProgress(media::PProgressInfo AProgressInfo) {
    if (FDestroying || !AProgressInfo) return;
    if (auto* job = static_cast<TFileConverTask*>(AProgressInfo->Data)) job->UpdateProgress(*AProgressInfo);
}

void TConverter::DoTerminate(const media::TTerminateInfo& ATerminateInfo) {
    engine::CallInMainThread([this, &ATerminateInfo] {
        if (FDestroying) return;
        if (ATerminateInfo.TaskIndex < 0) {
            AllTasksEnded(ATerminateInfo);
            return;
        }
        const int index = ATerminateInfo.TaskIndex;
        // The next start waits for this, also when the page's handler raises.
        struct TReported {
            TConverter* Self;
            int Index;
            ~TReported() {
                {
                    std::lock_guard guard(Self->FReportLock);
                    Self->FRunning.erase(Index);
                    Self->FEnded.insert(Index);
                }
                Self->FReported.notify_all();
            }
        } reported{this, index};
        TaskLeftAhead(index);
        auto* job = static_cast<TFileConverTask*>(ATerminateInfo.Data);
        auto* merge = dynamic_cast<TConcatTask*>(job);
        // A merge that lost pictures removes its output first.
        const media::TTerminateInfo outcome =
            merge ? MergeOutcome(*merge, index, ATerminateInfo) : LengthOutcome(index, ATerminateInfo);
        // Whatever the run left under the job's name is the job's to replace next time.
        if (job) job->NoteOutputWritten();
        if (FOnTaskFinished) FOnTaskFinished(job, outcome);
        FConverting.erase(index);
        // The job's threads have ended; what they used stays resident in
        // their arenas until trimmed, and a long batch spreads its jobs over
        // every arena.
        plat::TrimHeapAside();
    });
}

namespace {

media::TTerminateInfo Failed(const media::TTerminateInfo& AInfo, const std::string& AWhy) {
    media::TTerminateInfo failed = AInfo;
    failed.Finished = false;
    failed.Exception = true;
    failed.ExceptionMsg = AWhy;
    return failed;
}

} // namespace

std::string TConverter::ShortOutputText(int64_t AWritten, int64_t AExpected) const {
    return FShortOutputText ? FShortOutputText(AWritten, AExpected)
                            : ShortOutputMessage(ShortOutputDefault, AWritten, AExpected);
}

media::TTerminateInfo TConverter::MergeOutcome(TConcatTask& AJob, int ATaskIndex, const media::TTerminateInfo& AInfo) {
    // A cancel is a cancel.
    if (!AInfo.Finished && !AInfo.Exception) return AInfo;
    media::TFFJoiner& joiner = AJob.FFJoiner();
    // The engine saw its one input fail; the joiner knows which file, and
    // none after it was merged.
    if (const std::string failure = joiner.Failure(); !failure.empty()) return Failed(AInfo, failure);
    if (!AInfo.Finished) return AInfo;
    if (const std::string lost = joiner.LostVideo(); !lost.empty()) {
        // A merge that left a clip's pictures out is not what was asked
        // for; its output would pass for a finished one.
        std::error_code error;
        std::filesystem::remove(AJob.OutFilename(), error);
        return Failed(AInfo, "The merge lost the pictures of a file: " + lost);
    }
    // Held against what its files gave, as a conversion against its input.
    const media::TFFmpeg* task = FEncoder->FFmpegs(ATaskIndex);
    const int64_t written = task ? task->WrittenDuration() : -1;
    const int64_t expected = joiner.ReadDuration();
    if (OutputFallsShort(written, expected)) return Failed(AInfo, ShortOutputText(written, expected));
    return AInfo;
}

media::TTerminateInfo TConverter::LengthOutcome(int ATaskIndex, const media::TTerminateInfo& AInfo) {
    const media::TFFmpeg* task = FEncoder->FFmpegs(ATaskIndex);
    if (!task || !AInfo.Exception) return AInfo;
    // An input cut or replaced while it was converted ends the conversion
    // early without an error from the engine; what was written stays, as a
    // Cancel keeps it.
    const media::TResultCheck& check = task->ResultCheck();
    if (check.Expected < 0 || AInfo.ExceptionMsg != check.Failure) return AInfo;
    return Failed(AInfo, ShortOutputText(check.Written, check.Expected));
}

void TConverter::AllTasksEnded(const media::TTerminateInfo& ATerminateInfo) {
    // A job queued after the batch's last task had ended, but before this
    // report, would go with the cleared tasks: the batch goes on with it.
    for (const auto& [index, job] : FConverting) {
        media::TFFmpeg* task = FEncoder->FFmpegs(index);
        if (task && !task->Terminated()) {
            FEncoder->Start(RunnerThreads);
            return;
        }
    }
    FEncoder->ClearTasks();
    FConverting.clear();
    {
        std::lock_guard guard(FReportLock);
        FRunning.clear();
        FEnded.clear();
    }
    // The batch's conversions have closed their codecs and their tasks are
    // freed: the arenas of their threads hold hundreds of megabytes free.
    // Walking them takes tens of milliseconds, which the UI thread does not
    // wait for.
    plat::TrimHeapAside();
    if (FOnTaskFinished) FOnTaskFinished(nullptr, ATerminateInfo);
}

} // namespace jobs
