#include "jobs/converter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/ff_base.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "platform/rtl/main_thread.h"

namespace jobs {

namespace {

// Tasks that run at once per runner.
constexpr int RunnerThreads = 5;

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

} // namespace

TRunnersLoggerUse::TRunnersLoggerUse() {
    AcquireRunnersLogger();
}

TRunnersLoggerUse::~TRunnersLoggerUse() {
    ReleaseRunnersLogger();
}

TConverter::TConverter(const std::string& APath) : FExePath(APath) {
    FEncoder = std::make_unique<media::TFFEncoder>();
    engine::TFFBaseComponent::DisableFPUExceptions();
    FEncoder->SetTriggerEventInMainThread(true);
    FEncoder->SetThreadPriority(FThreadPriority);
    AcquireRunnersLogger();
    FEncoder->SetOnProgress([this](plat::TObject*, media::PProgressInfo AInfo) { DoProgress(AInfo); });
    FEncoder->SetOnStart([this](plat::TObject*, int ATaskIndex) { DoStart(ATaskIndex); });
    FEncoder->SetOnTerminate([this](plat::TObject*, const media::TTerminateInfo& AInfo) { DoTerminate(AInfo); });
}

TConverter::~TConverter() {
    {
        std::lock_guard guard(FReportLock);
        FDestroying = true;
    }
    FReported.notify_all();
    // The runner goes when the program ends: conversions still running are
    // cut, and a cut file must not lie under a final name.
    for (int i = 0; i < FEncoder->TasksCount(); ++i)
        if (media::TFFmpeg* task = FEncoder->FFmpegs(i)) {
            task->SetDiscardStoppedOutput(true);
            task->SetCancel(true);
        }
    try {
        FEncoder->ClearTasks();
    } catch (...) {
        // Still converting: freeing the encoder stops its tasks.
    }
    FEncoder.reset();
    ReleaseRunnersLogger();
    FConverting.clear();
}

// Queueing ---------------------------------------------------------------------------------------------

bool TConverter::LoadLibraries() {
    return media::TCustomEncoder::AVLibLoaded() || FEncoder->LoadAVLib(FExePath + "Libs");
}

int TConverter::AddTask(TFileConverTask* ATaskitem) {
    if (!ATaskitem) return -1;
    // A failure shows below: building the task raises "FFmpeg libraries not loaded.".
    LoadLibraries();
    int index;
    FBuildingStarted = false;
    try {
        if (const std::string problem = UnusableAudio(*ATaskitem); !problem.empty()) {
            ATaskitem->SetErrorStr(problem);
            return -1;
        }
        if (!ATaskitem->Inputs().empty()) ATaskitem->RecheckOutFilename();
        if (auto* concat = dynamic_cast<TConcatTask*>(ATaskitem))
            index = AddConcatTask(concat);
        else
            index = AddPlainTask(ATaskitem);
    } catch (...) {
        FBuildingIndex = -1;
        ATaskitem->SetErrorStr("Failed to load file");
        ATaskitem->SetState(TsError);
        return -1;
    }
    if (index < 0) return -1;
    const bool started = FBuildingStarted;
    FBuildingStarted = false;
    ATaskitem->SetState(TsWait);
    ATaskitem->SetErrorStr("");
    // A running batch may have taken the task the moment its output was set.
    if (started) ATaskitem->SetState(TsConverting);
    return index;
}

int TConverter::AddPlainTask(TFileConverTask* ATaskitem) {
    int index = -1;
    try {
        const auto& inputs = ATaskitem->Inputs();
        for (size_t i = 0; i < inputs.size(); ++i) {
            const media::TInputOptions options = inputs[i]->GetAio();
            if (i == 0) {
                index = FEncoder->AddTask(options.FileName, &options, ATaskitem);
                if (index < 0) {
                    index = -1;
                    TaskFailed(ATaskitem, -1);
                    return -1;
                }
            } else if (FEncoder->AddInput(index, options.FileName, &options) < 0) {
                TaskFailed(ATaskitem, index);
                return -1;
            }
        }
        return FinishTask(ATaskitem, index, ATaskitem->GetOutOptions());
    } catch (...) {
        // A half-built task would hold up a running batch for good.
        if (index >= 0) FEncoder->RemoveTask(index);
        throw;
    }
}

int TConverter::AddConcatTask(TConcatTask* ATaskitem) {
    media::TFFJoiner& joiner = ATaskitem->FFJoiner();
    joiner.Reset();
    media::TFFJoiner::RegisterJoinerFormat();
    // Bars beside a clip of another shape are black, as players draw them.
    joiner.SetPadColor("black");
    // Every file is brought to the largest width and the largest height.
    int width = 0, height = 0;
    for (const auto& input : ATaskitem->Inputs()) {
        if (input->VideoStreamIndex >= 0) {
            width = std::max(width, input->video_info.Width);
            height = std::max(height, input->video_info.Height);
        }
        // A file the joiner cannot open would be missing from the output
        // without a word: the merge is refused instead.
        if (joiner.Add(input->Filename) < 0) {
            ATaskitem->SetErrorStr(input->Filename + ": " + joiner.LastErrMsg());
            joiner.Reset();
            return -1;
        }
    }
    // Even sides, as 4:2:0 encoders need them; the joiner pads the rest.
    joiner.SetDesireVideoWidth(width + width % 2);
    joiner.SetDesireVideoHeight(height + height % 2);

    media::TInputOptions options;
    options.Options = "-f ffjoin";
    const int index = FEncoder->AddTask(joiner.Address(), &options, ATaskitem);
    if (index < 0) {
        TaskFailed(ATaskitem, -1);
        return -1;
    }
    try {
        return FinishTask(ATaskitem, index, ATaskitem->GetOutOptions());
    } catch (...) {
        FEncoder->RemoveTask(index);
        throw;
    }
}

int TConverter::FinishTask(TFileConverTask* ATaskitem, int AIndex, const media::TOutputOptions& AOptions) {
    media::TOutputOptions options = AOptions;
    if (!FIsOverwrite) options.Options += " -n";
    // Registered first: a running batch may start the task as soon as its
    // output is set.
    FConverting[AIndex] = ATaskitem;
    FBuildingIndex = AIndex;
    int ret;
    try {
        ret = FEncoder->SetOutput(AIndex, options.FileName, &options);
    } catch (...) {
        FBuildingIndex = -1;
        FConverting.erase(AIndex);
        throw;
    }
    FBuildingIndex = -1;
    if (ret < 0) {
        FConverting.erase(AIndex);
        TaskFailed(ATaskitem, AIndex);
        return -1;
    }
    return AIndex;
}

void TConverter::TaskFailed(TFileConverTask* ATaskitem, int AIndex) {
    const std::string reason = FEncoder->LastErrMsg();
    if (AIndex >= 0) FEncoder->RemoveTask(AIndex);
    ATaskitem->SetErrorStr(reason);
}

// Control ----------------------------------------------------------------------------------------------

void TConverter::CancelTask(TFileConverTask* ATaskitem) {
    if (!ATaskitem) return;
    const auto entry = std::find_if(FConverting.begin(), FConverting.end(),
                                    [ATaskitem](const auto& AEntry) { return AEntry.second == ATaskitem; });
    if (entry == FConverting.end()) return;
    const int index = entry->first;
    // Read before stopping: waiting for a running task serves the UI
    // thread's calls, and with them the job's end report.
    const bool waiting = ATaskitem->State() == TsWait;
    if (media::TFFmpeg* task = FEncoder->FFmpegs(index)) {
        task->SetCancel(true);
        // A task that has not started yet returns at once; the batch ends it
        // unconverted when it gets there.
        task->Stop(true);
    }
    if (waiting) ATaskitem->SetState(TsCancel);
}

void TConverter::Clear() {
    FEncoder->ClearTasks();
    // The indexes start again at 0: old entries would name other jobs' tasks.
    FConverting.clear();
    std::lock_guard guard(FReportLock);
    FRunning.clear();
    FEnded.clear();
}

void TConverter::Start() {
    FEncoder->Start(RunnerThreads);
    StateChanged();
}

void TConverter::Stop() {
    for (int i = 0; i < FEncoder->TasksCount(); ++i)
        if (media::TFFmpeg* task = FEncoder->FFmpegs(i)) task->SetCancel(true);
    try {
        FEncoder->Stop(true);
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
    return FEncoder->Working();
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
        auto* job = static_cast<TFileConverTask*>(ATerminateInfo.Data);
        // A merge that lost pictures removes its output first.
        const media::TTerminateInfo outcome = MergeOutcome(job, ATerminateInfo);
        // Whatever the run left under the job's name is the job's to replace next time.
        if (job) job->NoteOutputWritten();
        if (FOnTaskFinished) FOnTaskFinished(job, outcome);
        FConverting.erase(index);
    });
}

media::TTerminateInfo TConverter::MergeOutcome(TFileConverTask* AJob, const media::TTerminateInfo& AInfo) {
    auto* merge = dynamic_cast<TConcatTask*>(AJob);
    if (!merge || !AInfo.Finished || AInfo.Exception) return AInfo;
    const std::string lost = merge->FFJoiner().LostVideo();
    if (lost.empty()) return AInfo;
    // A merge that left a clip's pictures out is not what was asked for; its
    // output would pass for a finished one.
    media::TTerminateInfo failed = AInfo;
    failed.Finished = false;
    failed.Exception = true;
    failed.ExceptionMsg = "The merge lost the pictures of a file: " + lost;
    std::error_code error;
    std::filesystem::remove(AJob->OutFilename(), error);
    return failed;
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
    if (FOnTaskFinished) FOnTaskFinished(nullptr, ATerminateInfo);
}

} // namespace jobs
