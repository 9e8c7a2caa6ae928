// The encoder component: queues conversion tasks (one engine object each),
// runs several of them at once and relays their events to its owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "engine/ff_base.h"
#include "engine/ffmpeg.h"
#include "media/ff_decode.h"
#include "platform/graphics/bitmap.h"
#include "platform/rtl/classes.h"

namespace media {

struct TInputOptions {
    std::string FileName;
    std::string Options;
    std::string Presets;
    int32_t Tag = 0;
    void* Data = nullptr;
};
using PInputOptions = TInputOptions*;

struct TOutputOptions {
    std::string FileName;
    std::string Options;
    std::string Presets;
    bool AudioInputHook = false;
    bool AudioOutputHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    int32_t VideoHookBitsPixel = 32;
    bool FrameInputHook = false;
    bool FrameOutputHook = false;
    int32_t Tag = 0;
    void* Data = nullptr;
};
using POutputOptions = TOutputOptions*;

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;
    int32_t FrameNumber = 0;
    int32_t FPS = 0;
    float Quality = 0;
    float BitRate = 0;
    int64_t CurrentSize = 0;     // bytes
    int64_t CurrentDuration = 0; // microseconds
    int64_t TotalDuration = 0;   // microseconds
    void* Data = nullptr;        // the task's user data
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    int32_t TaskIndex = 0; // -1: the end of all tasks
    bool Finished = false; // the conversion ran to its end
    bool Exception = false;
    std::string ExceptionMsg;
    void* Data = nullptr; // the task's user data
};

struct TPreviewInfo {
    int32_t TaskIndex = 0;
    plat::TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
};

struct THookInfo {
    int32_t TaskIndex = 0;
    plat::TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
    bool Update = false;
    bool StopHook = false;
};
using PHookInfo = THookInfo*;

struct TFrameHookInfo {
    int32_t TaskIndex = 0;
    int32_t FrameNumber = 0;
    AVFrame* Picture = nullptr;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo*;

// Events, sender first.
using TEncAudioHookEvent = std::function<void(plat::TObject* Sender, int ATaskIndex, int64_t APTS, AVFrame* AFrame,
                                              int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TEncVideoHookEvent = std::function<void(plat::TObject* Sender, PHookInfo AHookInfo)>;
using TEncFrameHookEvent = std::function<void(plat::TObject* Sender, PFrameHookInfo AHookInfo)>;
using TEncPreviewBitmapEvent = std::function<void(plat::TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TEncProgressEvent = std::function<void(plat::TObject* Sender, PProgressInfo AProgressInfo)>;
using TStartEvent = std::function<void(plat::TObject* Sender, int ATaskIndex)>;
using TTerminateEvent = std::function<void(plat::TObject* Sender, const TTerminateInfo& ATerminateInfo)>;
using engine::TBeforeFindStreamInfoEvent;

class TCustomEncoder;
class TFFmpegList;

// The failure of a conversion that wrote less than its input holds.
constexpr const char* ShortOutputDefault = "The output is %s s of the input's %s s: the input ended early or changed";
// AFormat with its first "%s" replaced by the seconds written and its second
// by those expected, both with two decimals ("17.97").
std::string ShortOutputMessage(const std::string& AFormat, int64_t AWritten, int64_t AExpected);
// Whether an output of AWritten microseconds falls short of AExpected, beyond
// what encoders and containers shift a stream's end by (a second, or 2 %).
// Lengths not known (below 0) never fall short.
bool OutputFallsShort(int64_t AWritten, int64_t AExpected);

// A finished conversion held against what it read.
struct TResultCheck {
    // Why its output is not whole, naming the input to blame where there is
    // one: a read that failed, a kept stream shorter than its source, an
    // input that changed while it was read. Empty when the output is whole.
    std::string Failure;
    // The kept stream that fell furthest short: the microseconds written and
    // those its source holds; -1 when none did.
    int64_t Written = -1;
    int64_t Expected = -1;
};

// One conversion task: an engine object with one reader per input and the
// option records that described its inputs and outputs. A listed task is
// shared: its threads hold it while they run, and a wait for it holds it.
class TFFmpeg : public engine::TCustomFFmpeg {
public:
    TFFmpeg();
    ~TFFmpeg() override;

    int InputCount() const { return static_cast<int>(Finput_files.size()); }
    int OutputCount() const { return static_cast<int>(Foutput_files.size()); }
    TCustomEncoder* Parent() const { return FParent; }
    void* Data() const { return FData; }
    void SetData(void* Value) { FData = Value; }
    bool Cancel() const { return FCanceled; }
    void SetCancel(bool Value) { FCanceled = Value; }
    // Set before the task runs: once its conversion has finished, what it
    // wrote is held against what it read, in the conversion's thread, and an
    // output that is not whole ends the task as a failure.
    void SetCheckResult(bool Value) { FCheckResult = Value; }
    // What that check found; read once the task has ended.
    const TResultCheck& ResultCheck() const { return FResultCheck; }
    // Microseconds: where the longest sound or picture stream written ends,
    // as its muxer took it; -1 before the task has ended, or without one.
    int64_t WrittenDuration() const;

    // Null when the input has no reader.
    TFFDecoder* Decoders(int AIndex) const;
    // A cleared record for an index never stored.
    TInputOptions InputOptions(int AIndex) const;
    TOutputOptions OutputOptions(int AIndex) const;
    // The opened container contexts; null for a missing file.
    AVFormatContext* InputFile(int AIndex) const;
    AVFormatContext* OutputFile(int AIndex) const;

protected:
    void InputFilesClosing() override { DetachDecoders(); }

private:
    friend class TCustomEncoder;
    friend class TFFmpegList;

    TFFDecoder* CreateDecoder(int AIndex);
    void DetachDecoders();
    void CheckResult();
    void StoreInputOptions(int AIndex, const TInputOptions& AOptions);
    void ClearInputOptions(int AIndex);
    void StoreOutputOptions(int AIndex, const TOutputOptions& AOptions);
    void ClearOutputOptions(int AIndex);

    // Settings the encoder hands on.
    void ClearLastErrMsg() { FLastErrMsg.clear(); }
    void SetReadTimeoutMs(int32_t Value) { FReadTimeout = Value; }
    void SetWriteTimeoutMs(int32_t Value) { FWriteTimeout = Value; }
    void SetPreviewAudio(bool Value) { FPreviewAudio = Value; }
    void SetPreviewInterval(int64_t AMicroseconds) { FPreviewInterval = AMicroseconds; }
    void SetReportInterval(int64_t AMicroseconds) { FReportInterval = AMicroseconds; }
    void ChangePostHook(engine::TPostHook AHook, bool AOn);
    bool RateEmu() const { return Frate_emu != 0; }
    // A failure of the pipeline that the engine did not raise (a failed write).
    bool PipelineFailed() const { return FPipelineFailed; }
    std::string EngineError() const { return FLastErrMsg; }

    std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
    std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
    std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
    void* FData = nullptr;
    TCustomEncoder* FParent = nullptr;
    bool FCheckResult = false;
    TResultCheck FResultCheck;

    // The encoder's bookkeeping of the task, under its run lock.
    std::atomic<bool> FEventsOff{false}; // set once it has left the list
    bool FBuilding = false;              // added, its output not yet set
    bool FStarted = false;               // OnStart fired
    bool FCompleted = false;             // counted as completed
};

// The tasks in list order. A released task leaves a nil entry, so the indexes
// of the others stay. A task that leaves the list is out of it before its
// owner hears of it (OnLeave) and before the list's reference goes; a task
// whose threads still run is freed by them.
class TFFmpegList {
public:
    using TLeaveEvent = std::function<void(const std::shared_ptr<TFFmpeg>& ATask)>;

    explicit TFFmpegList(TLeaveEvent AOnLeave = nullptr) : FOnLeave(std::move(AOnLeave)) {}
    ~TFFmpegList();
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Add(std::shared_ptr<TFFmpeg> ATask);
    TFFmpeg* Items(int AIndex) const; // null for a nil entry or a bad index
    std::shared_ptr<TFFmpeg> Shared(int AIndex) const;
    int IndexOf(const TFFmpeg* ATask) const;
    int Count() const;
    // The listed tasks, held; nil entries left out.
    std::vector<std::shared_ptr<TFFmpeg>> Snapshot() const;
    void Clear();
    // The entry goes; later indexes shift down.
    void Delete(int AIndex);
    void Exchange(int AIndex1, int AIndex2);
    // The task's entry becomes nil; false when it is not listed.
    bool Release(const TFFmpeg* ATask);

    void PauseAll();
    void ResumeAll();
    void StepAll();
    void TerminateAll(bool AWait);
    void SetPreviewAudio(bool Value);
    void SetPreviewVideo(bool Value);
    void SetPreviewBitmap(bool Value);
    void SetPreviewInterval(int64_t AMicroseconds);
    void SetReportInterval(int64_t AMicroseconds);
    void SetReadTimeout(int32_t AMilliseconds);
    void SetWriteTimeout(int32_t AMilliseconds);
    bool RateEmu() const;
    void SetRateEmu(bool Value);

private:
    void Leave(const std::shared_ptr<TFFmpeg>& ATask);

    TLeaveEvent FOnLeave;
    mutable std::recursive_mutex FLock;
    std::vector<std::shared_ptr<TFFmpeg>> FList;
};

class TCustomEncoder : public engine::TFFBaseComponent {
public:
    explicit TCustomEncoder(plat::TComponent* AOwner = nullptr);
    ~TCustomEncoder() override;

    static bool AVLibLoaded();
    bool LoadAVLib(const std::string& APath);
    static void UnloadAVLib();

    // Building tasks: the new task's index, the open result, or a negative
    // value with LastErrMsg set. AddTask raises "FFmpeg libraries not loaded."
    // before the libraries are loaded. A task added while a batch runs is
    // started by the batch only once its output has been set (or it has been
    // removed), never half-built.
    int AddTask(const std::string& AFileName, const TInputOptions* AOptions, void* AData);
    int AddTask(const std::string& AFileName, const std::string& AOptions = std::string(),
                const std::string& APresets = std::string());
    int AddInput(int ATaskIndex, const std::string& AFileName, const TInputOptions* AOptions);
    int AddInput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions = std::string(),
                 const std::string& APresets = std::string());
    int SetOutput(int ATaskIndex, const std::string& AFileName, const TOutputOptions* AOptions);
    int SetOutput(int ATaskIndex, const std::string& AFileName, const std::string& AOptions = std::string(),
                  const std::string& APresets = std::string());

    // Building a task aside, on any thread: no batch sees the task until
    // AddBuiltTask lists it, so its files can be opened off the thread that
    // runs the batch. NewTask raises "FFmpeg libraries not loaded." as
    // AddTask does; the others give the open result, or a negative value with
    // the engine's text in AError.
    std::unique_ptr<TFFmpeg> NewTask(void* AData);
    int AddInput(TFFmpeg& ATask, const std::string& AFileName, const TInputOptions* AOptions, std::string& AError);
    int SetOutput(TFFmpeg& ATask, const std::string& AFileName, const TOutputOptions* AOptions, std::string& AError);
    // Lists a task built aside; the batch leaves it alone until
    // FinishBuilding, so the caller can note the index first.
    int AddBuiltTask(std::unique_ptr<TFFmpeg> ATask);
    // A listed task whose output is set may be started from now on: a
    // running batch with a free slot starts it.
    void FinishBuilding(int ATaskIndex);
    // Held, a running batch does not end when its listed tasks have: more
    // are being built for it. Letting go ends a batch that has nothing left.
    void HoldBatch(bool AHold);

    bool InitTask(int ATaskIndex);
    bool SendFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                           int AFlags);
    bool QueueFilterCommand(int ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                            const std::string& AArg, int AFlags, double APts);

    // Raises "Cannot ClearTasks while working." while a batch runs.
    void ClearTasks();
    void Exchange(int ATaskIndex1, int ATaskIndex2);
    void RemoveTask(int ATaskIndex);
    int GetTaskIndex(const TFFmpeg* AFFmpeg) const;

    // AThreadCount > 0: that many tasks at once on engine threads; else every
    // task in turn in the calling thread before Start returns.
    void Start(int AThreadCount);
    void Pause();
    void Resume();
    void Step();
    void Stop(bool AWaitForStop);
    // The owner is going: no event reaches it any more, no task starts, and
    // every running one is told to stop, all at once, without waiting; what
    // they wrote goes. Freeing the encoder then waits for them.
    void StopForGood();
    // The program ends without waiting for the tasks: StopForGood, and their
    // temporary files are removed now (a conversion still writing writes
    // into a file nobody can reach). The encoder is never to be freed
    // afterwards: its threads may still run.
    void Abandon();
    // A conversion of its tasks, or the delivery of an end report, still
    // runs. Freeing the encoder meanwhile waits for them, running the UI
    // thread's calls: an owner that frees it waits for this to end first,
    // where nothing of its own is half destroyed.
    bool ThreadsRunning() const;

    const std::string& LastErrMsg() const { return FLastErrMsg; }
    void* UserData() const { return FData; }
    void SetUserData(void* Value) { FData = Value; }

    int TasksCount() const { return FFFmpegList.Count(); }
    TFFmpeg* FFmpegs(int ATaskIndex) const { return FFFmpegList.Items(ATaskIndex); }
    TFFDecoder* Decoders(int ATaskIndex, int AFileIndex) const;
    int InputCount(int ATaskIndex) const;
    AVFormatContext* InputFiles(int ATaskIndex, int AFileIndex) const;
    AVFormatContext* OutputFiles(int ATaskIndex, int AFileIndex) const;
    TInputOptions InputOptions(int ATaskIndex, int AFileIndex) const;
    TOutputOptions OutputOptions(int ATaskIndex, int AFileIndex) const;
    TFFDecoder* Decoder() const { return FDecoder.get(); }

    bool Terminated() const { return FTerminated; }
    bool Working() const { return FWorking; }
    bool Paused() const { return FPaused; }
    bool Stepped() const { return FStepped; }

    bool AutoReleaseTask() const { return FAutoReleaseTask; }
    void SetAutoReleaseTask(bool Value) { FAutoReleaseTask = Value; }
    bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
    void SetHaltOnInvalidOption(bool Value) { FHaltOnInvalidOption = Value; }
    bool PreviewAudio() const { return FPreviewAudio; }
    void SetPreviewAudio(bool Value);
    bool PreviewVideo() const { return FPreviewVideo; }
    void SetPreviewVideo(bool Value);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool Value);
    // Milliseconds; 10 at least.
    int32_t PreviewInterval() const { return FPreviewInterval; }
    void SetPreviewInterval(int32_t Value);
    int32_t ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int32_t Value);
    engine::TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(engine::TThreadPriority Value) { FThreadPriority = Value; }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    bool FrameRateEmulation() const { return FFFmpegList.RateEmu(); }
    void SetFrameRateEmulation(bool Value) { FFFmpegList.SetRateEmu(Value); }
    void SetReadTimeout(int32_t Value) override;
    void SetWriteTimeout(int32_t Value) override;

    // Handlers are set before tasks run.
    const TEncAudioHookEvent& OnAudioInputHook() const { return FOnInputAudioHook; }
    void SetOnAudioInputHook(TEncAudioHookEvent Value) { FOnInputAudioHook = std::move(Value); }
    const TEncAudioHookEvent& OnAudioOutputHook() const { return FOnOutputAudioHook; }
    void SetOnAudioOutputHook(TEncAudioHookEvent Value) { FOnOutputAudioHook = std::move(Value); }
    const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) { FOnBeforeFindStreamInfo = std::move(Value); }
    const TEncVideoHookEvent& OnVideoInputHook() const { return FOnInputVideoHook; }
    void SetOnVideoInputHook(TEncVideoHookEvent Value) { FOnInputVideoHook = std::move(Value); }
    const TEncVideoHookEvent& OnVideoOutputHook() const { return FOnOutputVideoHook; }
    void SetOnVideoOutputHook(TEncVideoHookEvent Value) { FOnOutputVideoHook = std::move(Value); }
    const TEncPreviewBitmapEvent& OnPreviewBitmap() const { return FOnPreviewBitmap; }
    void SetOnPreviewBitmap(TEncPreviewBitmapEvent Value) { FOnPreviewBitmap = std::move(Value); }
    const TEncProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TEncProgressEvent Value) { FOnProgress = std::move(Value); }
    const TStartEvent& OnStart() const { return FOnStart; }
    void SetOnStart(TStartEvent Value) { FOnStart = std::move(Value); }
    const TTerminateEvent& OnTerminate() const { return FOnTerminate; }
    void SetOnTerminate(TTerminateEvent Value) { FOnTerminate = std::move(Value); }
    const TEncFrameHookEvent& OnFrameInputHook() const { return FOnInputFrameHook; }
    void SetOnFrameInputHook(TEncFrameHookEvent Value) { FOnInputFrameHook = std::move(Value); }
    const TEncFrameHookEvent& OnFrameOutputHook() const { return FOnOutputFrameHook; }
    void SetOnFrameOutputHook(TEncFrameHookEvent Value) { FOnOutputFrameHook = std::move(Value); }

protected:
    // The relays of the engines' events; Sender is the task.
    virtual void DoInputVideoHook(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                  bool& AUpdate, bool& AStopHook);
    virtual void DoOutputVideoHook(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                   bool& AUpdate, bool& AStopHook);
    virtual void DoInputFrameHook(plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                  int AWidth, int AHeight, int64_t APTS);
    virtual void DoOutputFrameHook(plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                   int AWidth, int AHeight, int64_t APTS);
    virtual void DoPreviewBitmap(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    virtual void DoProgress(plat::TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                            float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
    virtual void DoTerminate(plat::TObject* Sender);

private:
    friend class TDoTerminateThread;
    friend class TFFmpeg;
    enum class TStartResult { Started, NoneLeft, Waiting };

    void DoBeforeFindStreamInfo(plat::TObject* Sender, AVFormatContext* AFormatContext);
    void DoAudioHook(bool AInput, plat::TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize, int ASampleRate,
                     int AChannels, AVSampleFormat ASampleFormat);
    void DoVideoHook(bool AInput, plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                     bool& AUpdate, bool& AStopHook);
    void DoFrameHook(bool AInput, plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt, int AFrameNumber,
                     int AWidth, int AHeight, int64_t APTS);
    // Whether an engine's event is to reach this encoder.
    bool Relaying(plat::TObject* Sender) const;
    TFFmpeg* TaskOf(int ATaskIndex) const { return FFFmpegList.Items(ATaskIndex); }
    void PrepareTask(TFFmpeg* ATask);
    void ConnectOutputHooks(TFFmpeg* ATask, const TOutputOptions& AOptions);

    // In thread mode only while a slot is free.
    TStartResult StartNextTask(bool AWaitForBuilding);
    // Starts tasks in list order while a running batch has free slots and
    // the next task is built.
    void FillSlots();
    void CheckAllDone();
    void EndOfAllTasks();
    void StartTerminateThread(const TTerminateInfo& AInfo, std::weak_ptr<TFFmpeg> ATask, bool ACheckThreadTerminated);
    void TerminateDelivered(bool ATaskEvent);
    void WaitForTaskDeliveries();
    // A task has left the list: nothing of it reaches this encoder any more,
    // and a running conversion stops.
    void TaskLeft(const std::shared_ptr<TFFmpeg>& ATask);
    bool Marshalled() const;

    std::string FLastErrMsg;
    void* FData = nullptr;
    bool FAutoReleaseTask = false;
    bool FHaltOnInvalidOption = true;
    bool FPreviewAudio = false;
    bool FPreviewVideo = false;
    bool FPreviewBitmap = false;
    int32_t FPreviewInterval = 100;
    int32_t FProgressInterval = 500;
    engine::TThreadPriority FThreadPriority = engine::tpNormal;
    bool FTriggerEventInMainThread = true;

    THookInfo FVideoHookInfo;
    TFrameHookInfo FFrameHookInfo;

    TEncAudioHookEvent FOnInputAudioHook;
    TEncAudioHookEvent FOnOutputAudioHook;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TEncVideoHookEvent FOnInputVideoHook;
    TEncVideoHookEvent FOnOutputVideoHook;
    TEncPreviewBitmapEvent FOnPreviewBitmap;
    TEncProgressEvent FOnProgress;
    TStartEvent FOnStart;
    TTerminateEvent FOnTerminate;
    TEncFrameHookEvent FOnInputFrameHook;
    TEncFrameHookEvent FOnOutputFrameHook;

    plat::TCriticalSection FAudioHookLock;
    plat::TCriticalSection FPreviewLock;
    plat::TCriticalSection FProgressLock;
    plat::TCriticalSection FTerminateLock;
    plat::TCriticalSection FVideoHookLock;
    plat::TCriticalSection FFrameHookLock;
    plat::TCriticalSection FFindStreamLock;

    // Termination threads of single tasks whose event has not been delivered
    // yet; the end of all tasks waits until none is left.
    mutable std::mutex FDeliveryLock;
    std::condition_variable FDeliveryDone;
    int FPendingTerminations = 0;
    int FLiveTerminateThreads = 0;

    std::unique_ptr<TFFDecoder> FDecoder;
    TFFmpegList FFFmpegList{[this](const std::shared_ptr<TFFmpeg>& ATask) { TaskLeft(ATask); }};
    // Tasks that left the list while their threads still ran, under FRunLock.
    std::vector<std::weak_ptr<TFFmpeg>> FLeaving;

    // Run state, under FRunLock.
    mutable plat::TCriticalSection FRunLock;
    int FCurrentTask = -1; // the next list index to start
    std::atomic<bool> FTerminated{false};
    bool FThreadMode = false;
    std::atomic<bool> FWorking{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStepped{false};
    bool FStopRequested = false;
    // Tasks that run at once in thread mode.
    int FThreadCount = 0;
    bool FHeld = false;
    // Set when destruction begins, or by StopForGood: no event reaches the
    // owner any more.
    std::atomic<bool> FDestroying{false};
};

// The published component.
class TFFEncoder : public TCustomEncoder {
public:
    explicit TFFEncoder(plat::TComponent* AOwner = nullptr) : TCustomEncoder(AOwner) {}
};

} // namespace media
