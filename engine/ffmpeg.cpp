#include "engine/ffmpeg.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"

namespace engine {

// Opened-codec lists ---------------------------------------------------------------------------------

plat::TCriticalSection& OpenedCodecsLock() {
    static plat::TCriticalSection lock;
    return lock;
}

void AddOpenedCodec(TOpenedCodec*& AList, void* AStream) {
    std::lock_guard guard(OpenedCodecsLock());
    auto* node = new TOpenedCodec{AStream, nullptr, AList};
    if (AList) AList->Prev = node;
    AList = node;
}

void RemoveOpenedCodec(TOpenedCodec*& AList, void* AStream) {
    std::lock_guard guard(OpenedCodecsLock());
    for (TOpenedCodec* node = AList; node; node = node->Next) {
        if (node->Data != AStream) continue;
        if (node->Prev)
            node->Prev->Next = node->Next;
        else
            AList = node->Next;
        if (node->Next) node->Next->Prev = node->Prev;
        delete node;
        return;
    }
}

void CloseOpenedEncoders(TOpenedCodec*& AList) {
    std::lock_guard guard(OpenedCodecsLock());
    while (TOpenedCodec* node = AList) {
        auto* ost = static_cast<TOutputStream*>(node->Data);
        if (ost->encoding_needed && ost->enc_ctx) lib::av_freep(&ost->enc_ctx->stats_in);
        AList = node->Next;
        delete node;
    }
}

void CloseOpenedDecoders(TOpenedCodec*& AList) {
    // Taken out under the lock, closed after it: a decoder on several threads
    // waits for them as it closes, and conversions that end together must
    // not wait for each other's.
    TOpenedCodec* list = nullptr;
    {
        std::lock_guard guard(OpenedCodecsLock());
        list = std::exchange(AList, nullptr);
    }
    while (TOpenedCodec* node = list) {
        auto* ist = static_cast<TInputStream*>(node->Data);
        if (ist->decoding_needed && ist->dec_ctx) {
            lib::avcodec_close(ist->dec_ctx);
            if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
        }
        list = node->Next;
        delete node;
    }
}

// Threads --------------------------------------------------------------------------------------------

namespace {

// Nice steps below the main thread for each priority (LowerThreadBelowMain).
// What the pages use, tpLower, keeps the UI ahead of the conversions without
// starving them against other programs.
int NiceSteps(TThreadPriority APriority) {
    switch (APriority) {
    case tpIdle: return 19;
    case tpLowest: return 15;
    case tpLower: return 2;
    default: return 0;
    }
}

} // namespace

class TConvertThread : public plat::TThread {
public:
    TConvertThread(TCustomFFmpeg* AOwner, plat::TEvent* AStarted, TThreadPriority APriority)
        : FOwner(AOwner), FKeep(AOwner->weak_from_this().lock()), FStarted(AStarted), FPriority(APriority) {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        // The owner's id must be valid when StartConvert returns, even when
        // this thread ends at once and frees itself.
        FOwner->FThreadID = std::this_thread::get_id();
        FStarted->SetEvent();
        FStarted = nullptr;
        // After the starter is released (a lowered thread may wait long for
        // a processor on a busy machine), before anything starts threads of
        // its own: the codecs' pools inherit it.
        plat::LowerThreadBelowMain(NiceSteps(FPriority));
        try {
            FOwner->DoConvert();
        } catch (...) {
        }
        FOwner->FStopEvent->SetEvent();
        // Last: this may be the last reference.
        FKeep.reset();
    }

private:
    TCustomFFmpeg* FOwner;
    std::shared_ptr<TCustomFFmpeg> FKeep; // empty when the owner is not shared
    plat::TEvent* FStarted;
    TThreadPriority FPriority;
};

class TDoTerminateThread : public plat::TThread {
public:
    explicit TDoTerminateThread(TCustomFFmpeg* AOwner) : FOwner(AOwner), FKeep(AOwner->weak_from_this().lock()) {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override {
        FOwner->FTermEvent->ResetEvent();
        try {
            FOwner->DoTerminate();
        } catch (const std::exception& e) {
            FOwner->RecordFatal(e.what());
        } catch (...) {
        }
        FOwner->FTermEvent->SetEvent();
        FKeep.reset();
    }

private:
    TCustomFFmpeg* FOwner;
    std::shared_ptr<TCustomFFmpeg> FKeep;
};

namespace {

void RequireLibraries() {
    if (!FFLoader().Loaded(EngineLibraries)) throw EAssertionFailed("FFmpeg libraries not loaded.");
}

// Waits for AEvent in 20 ms slices; on the main thread the slices keep
// synchronised calls and window messages flowing, since the worker's events
// may be waiting there.
// The event is held here: the calls run meanwhile may free an owner that is
// not shared.
void WaitPumping(std::shared_ptr<plat::TEvent> AEvent) {
    for (;;) {
        if (plat::IsMainThread()) {
            plat::CheckSynchronize(0);
            PumpMessages();
        }
        if (AEvent->WaitFor(20) != plat::TWaitResult::wrTimeout) return;
    }
}

} // namespace

// Life cycle -----------------------------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg() {
    RequireLibraries();
    FInputVideoHook = std::make_unique<TFormatConverter>();
    FOutputVideoHook.Converter = std::make_unique<TFormatConverter>();
    FWaveBuffer = std::make_unique<TCircularBuffer>();
    FWavePlayer = std::make_unique<TWavePlayer>();
    FBroken = false;
    FInputDuration = -1;
    FOutputDuration = -1;
    FLastErrMsg.clear();
    FLastRead = INT64_MAX;
    FLastWrite = INT64_MAX;
}

TCustomFFmpeg::~TCustomFFmpeg() {
    if (OnDestroy) OnDestroy(this);
    // A shared object gets here only once its threads are done. Only an
    // owner that holds it alone, and frees it while it converts or while its
    // end is delivered, waits.
    Stop(false);
    WaitForThreads();
    try {
        CleanupConversion();
        CloseStoppedEncoders();
    } catch (const std::exception& e) {
        FFLogger()->Log(this, llError, "%s", e.what());
    }
    FInputVideoHook.reset();
    FOutputVideoHook.Converter.reset();
    FWavePlayer.reset();
    FWaveBuffer.reset();
    if (FResampledBuffer) lib::av_freep(&FResampledBuffer);
}

std::string TCustomFFmpeg::FatalMessage() const {
    std::lock_guard guard(FFatalLock);
    return FFatalMessage;
}

void TCustomFFmpeg::RecordFatal(const std::string& AMessage) {
    FFLogger()->Log(this, llQuiet, "%s", AMessage.c_str());
    {
        std::lock_guard guard(FFatalLock);
        FFatalMessage = AMessage;
    }
    FFatalException = true;
}

// Control --------------------------------------------------------------------------------------------

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
    if (FConverting || FTerminated) return;
    if (Foutput_files.empty()) {
        try {
            CleanupConversion();
            throw FFmpegException("At least one output file must be specified");
        } catch (const std::exception& e) {
            RecordFatal(e.what());
        }
        DoTerminate();
        return;
    }
    FConverting = true;
    FBroken = false;
    FFinished = false;
    FTerminated = false;
    FSuspended = 0;
    FStep = 0;
    FPauseTime = 0;
    FTotalPauseTime = 0;
    if (AUseThread) {
        // Cleared before the thread exists, so that a Stop right after this
        // call waits for the conversion instead of seeing the idle state.
        FStopEvent->ResetEvent();
        plat::TEvent started(true, false);
        auto* thread = new TConvertThread(this, &started, APriority);
        thread->Start();
        started.WaitFor();
    } else {
        FThreadID = std::this_thread::get_id();
        FStopEvent->ResetEvent();
        try {
            DoConvert();
        } catch (...) {
            FStopEvent->SetEvent();
            throw;
        }
        FStopEvent->SetEvent();
    }
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
    if (FSuspended == 1) FSuspended = 0;
    if (FStep == 1) FStep = 0;
    FBroken = true;
    FSuspender.SetEvent();
    if (!AWaitForStop || (FSuspended == -1 && FStep == -1)) return;
    FSuspended = 0;
    FStep = 0;
    // The calls run meanwhile may drop every other reference.
    const std::shared_ptr<TCustomFFmpeg> keep = weak_from_this().lock();
    WaitPumping(FStopEvent);
}

void TCustomFFmpeg::WaitForThreads() {
    const std::shared_ptr<TCustomFFmpeg> keep = weak_from_this().lock();
    if (!FStopEvent->IsSet()) WaitPumping(FStopEvent);
    if (!FTermEvent->IsSet()) WaitPumping(FTermEvent);
}

void TCustomFFmpeg::Terminate(bool AWaitForStop) {
    if (FConverting) {
        Stop(AWaitForStop);
        return;
    }
    if (FTerminated || !FTermEvent->IsSet()) return; // delivered, or on its way
    // Cleared here rather than in the thread, so that a wait that starts now
    // sees the delivery as pending.
    FTermEvent->ResetEvent();
    (new TDoTerminateThread(this))->Start();
    if (!AWaitForStop) return;
    const std::shared_ptr<TCustomFFmpeg> keep = weak_from_this().lock();
    WaitPumping(FTermEvent);
}

void TCustomFFmpeg::Pause() {
    if (FSuspended != 0 || FStep != 0) return;
    FSuspended = 1;
    FPauseTime = lib::av_gettime_relative();
    FSuspender.ResetEvent();
    FWavePlayer->Pause();
}

void TCustomFFmpeg::Resume() {
    if (FSuspended != 1 && FStep != 1) return;
    FSuspended = 0;
    FStep = 0;
    // A step not yet taken has paused nothing, and FPauseTime is stale then.
    if (!FSuspender.IsSet()) FTotalPauseTime += lib::av_gettime_relative() - FPauseTime;
    FSuspender.SetEvent();
    FWavePlayer->Resume();
}

void TCustomFFmpeg::Step() {
    if (FStep < 0) return;
    if ((FSuspended == 1 || FStep == 1) && !FSuspender.IsSet())
        FTotalPauseTime += lib::av_gettime_relative() - FPauseTime;
    FSuspended = 0;
    FStep = 1;
    FSuspender.SetEvent();
    FWavePlayer->Resume();
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AHooks) {
    // The previewer's destructor waits for the UI thread, which may itself be
    // waiting for this lock: it is freed after the lock is left.
    std::unique_ptr<TPreviewer> dropped;
    {
        std::lock_guard guard(FHookLock);
        if (!(AHooks == FPostHooks)) {
            if (FPostHooks.Has(phPreview) && !AHooks.Has(phPreview)) dropped = std::move(FOutputVideoHook.Previewer);
            FPostHooks = AHooks;
        }
        FPostHooksChanged = true;
    }
}

void TCustomFFmpeg::ResetPostHookContext() {
    std::unique_ptr<TPreviewer> dropped;
    {
        std::lock_guard guard(FHookLock);
        dropped = std::move(FOutputVideoHook.Previewer);
    }
    dropped.reset();
    FOutputVideoHook.preview_last_time = 0;
}

void TCustomFFmpeg::SetRateEmu(int AValue) {
    std::lock_guard inputs(FInputsLock);
    if (AValue == Frate_emu) return;
    if (AValue) {
        // What was read while emulation was off is credited to the clock, so
        // reading goes on without waiting for the clock to catch up.
        for (const auto& f : Finput_files) {
            const int64_t dts = FirstKnownDts(*f);
            if (dts == AV_NOPTS_VALUE) continue;
            FTotalPauseTime -= f->last_pts != AV_NOPTS_VALUE ? dts - f->last_pts : dts;
            break;
        }
    } else {
        for (const auto& f : Finput_files) {
            const int64_t dts = FirstKnownDts(*f);
            if (dts != AV_NOPTS_VALUE) f->last_pts = dts;
        }
    }
    Frate_emu = AValue;
    for (const auto& f : Finput_files)
        f->rate_emu = AValue;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int AValue) {
    FInputVideoHook->SetBitsPixel(AValue);
    FOutputVideoHook.Converter->SetBitsPixel(AValue);
}

AVFormatContext* TCustomFFmpeg::GetOutputFileContext(int AIndex) {
    return Foutput_files.at(static_cast<size_t>(AIndex))->ctx;
}

int TCustomFFmpeg::OptVideoHookBitsPixel(TFileOptionsContext*, const char*, const char* arg) {
    try {
        const std::string text = arg ? arg : "";
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw plat::Exception("'" + text + "' is not a valid integer value");
        SetVideoHookBitsPixel(value);
        return 0;
    } catch (const std::exception& e) {
        OptionErrorText = e.what();
        FFLogger()->Log(this, llError, "%s", e.what());
        return AVERROR(EINVAL);
    }
}

// Filter graphs shared with other threads -------------------------------------------------------------

void TCustomFFmpeg::LockGraphs() {
    std::unique_lock lock(FGraphWaitLock);
    FGraphLoopWaiting = true;
    // A command that is waiting goes first, so that a busy loop cannot keep
    // it out; the loop has the next turn, so commands cannot keep it out.
    if (FGraphWaiters > 0 && !FGraphBusy) {
        const uint64_t served = FGraphServed;
        FGraphServedEvent.wait(lock, [&] { return FGraphServed != served || FGraphWaiters == 0; });
    }
    FGraphServedEvent.wait(lock, [&] { return !FGraphBusy; });
    FGraphBusy = true;
    FGraphLoopWaiting = false;
    FGraphLoopTurn = false;
    FGraphOwner = std::this_thread::get_id();
}

void TCustomFFmpeg::UnlockGraphs() {
    {
        std::lock_guard lock(FGraphWaitLock);
        FGraphOwner = std::thread::id();
        FGraphBusy = false;
    }
    FGraphServedEvent.notify_all();
}

void TCustomFFmpeg::WithGraphs(const std::function<void()>& AUse) {
    if (FGraphOwner.load() == std::this_thread::get_id()) {
        AUse();
        return;
    }
    {
        std::unique_lock lock(FGraphWaitLock);
        ++FGraphWaiters;
        const auto free = [this] { return !FGraphBusy && !FGraphLoopTurn; };
        while (!free()) {
            if (!plat::IsMainThread()) {
                FGraphServedEvent.wait(lock, free);
                break;
            }
            if (FGraphServedEvent.wait_for(lock, std::chrono::milliseconds(20), free)) break;
            lock.unlock();
            plat::CheckSynchronize(0);
            PumpMessages();
            lock.lock();
        }
        --FGraphWaiters;
        FGraphBusy = true;
        FGraphOwner = std::this_thread::get_id();
    }
    struct TRelease {
        TCustomFFmpeg& Self;
        ~TRelease() {
            {
                std::lock_guard lock(Self.FGraphWaitLock);
                Self.FGraphOwner = std::thread::id();
                Self.FGraphBusy = false;
                ++Self.FGraphServed;
                Self.FGraphLoopTurn = Self.FGraphLoopWaiting;
            }
            Self.FGraphServedEvent.notify_all();
        }
    } release{*this};
    AUse();
}

bool TCustomFFmpeg::SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                      int AFlags) {
    bool result = true;
    WithGraphs([&] { result = SendFilterCommandNow(ATarget, ACmd, AArg, AFlags); });
    return result;
}

bool TCustomFFmpeg::QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                       int AFlags, double ATime) {
    bool result = true;
    WithGraphs([&] { result = QueueFilterCommandNow(ATarget, ACmd, AArg, AFlags, ATime); });
    return result;
}

bool TCustomFFmpeg::SendFilterCommandNow(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                         int AFlags) {
    FFLogger()->Log(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", ATarget.c_str(),
                    ACmd.c_str(), AArg.c_str(), AFlags);
    bool result = true;
    for (size_t i = 0; i < Ffiltergraphs.size(); ++i) {
        AVFilterGraph* graph = Ffiltergraphs[i]->graph;
        if (!graph) continue;
        char response[4096] = {0};
        const int ret =
            lib::avfilter_graph_send_command(graph, ATarget.c_str(), ACmd.c_str(),
                                             AArg.empty() ? nullptr : AArg.c_str(), response, sizeof response, AFlags);
        if (ret < 0 || response[0])
            FFLogger()->Log(this, llInfo, "Command reply for stream %d: ret:%d response:%s", static_cast<int>(i), ret,
                            response);
        if (ret < 0) {
            FLastErrMsg = FormatAVError("avfilter_graph_send_command() failed for stream " + std::to_string(i), ret);
            FFLogger()->Log(this, llError, FLastErrMsg);
            result = false;
        }
    }
    return result;
}

bool TCustomFFmpeg::QueueFilterCommandNow(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                                          int AFlags, double ATime) {
    FFLogger()->Log(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%s flags:%d",
                    ATarget.c_str(), ACmd.c_str(), AArg.c_str(), FixedText(ATime, 2).c_str(), AFlags);
    bool result = true;
    for (size_t i = 0; i < Ffiltergraphs.size(); ++i) {
        AVFilterGraph* graph = Ffiltergraphs[i]->graph;
        if (!graph) continue;
        const int ret = lib::avfilter_graph_queue_command(graph, ATarget.c_str(), ACmd.c_str(),
                                                          AArg.empty() ? nullptr : AArg.c_str(), AFlags, ATime);
        if (ret < 0) {
            FLastErrMsg = FormatAVError("Queing command failed with error for stream #" + std::to_string(i), ret);
            FFLogger()->Log(this, llError, FLastErrMsg);
            result = false;
        }
    }
    return result;
}

// The conversion -------------------------------------------------------------------------------------

void TCustomFFmpeg::DoConvert() {
    FFinished = false;
    auto guarded = [this](const std::function<void()>& AStep) {
        try {
            AStep();
        } catch (const std::exception& e) {
            RecordFatal(e.what());
        }
    };
    guarded([this] {
        if (FCanceled) return;
        if (!InitTranscode()) throw plat::Exception(FLastErrMsg);
        Transcode();
    });
    guarded([this] {
        FWaveBuffer->EndWriting();
        FWavePlayer->Close();
    });
    // Closes the codecs on every path that leaves them open (a raised error).
    // A conversion stopped promptly tells its end before its encoders are
    // closed: closing one waits for the pictures it still has in work (an
    // encoder on several threads has one on each), which nobody will read.
    guarded([this] {
        FDeferEncoderClose = FBroken && FPromptStop;
        CleanupConversion();
    });
    FDeferEncoderClose = false;
    guarded([this] { DoTerminate(); });
    guarded([this] { CloseStoppedEncoders(); });
    lib::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TCustomFFmpeg::DoTerminate() {
    FConverting = false;
    FTerminated = true;
    if (OnTerminate) OnTerminate(this);
}

void TCustomFFmpeg::CloseStoppedEncoders() {
    if (FStoppedEncoders.empty()) return;
    for (AVCodecContext*& context : FStoppedEncoders)
        lib::avcodec_free_context(&context);
    FStoppedEncoders.clear();
    // What they held goes back to the system now: the trim made when the
    // end was told came before this. Asked through the UI thread, where the
    // other trims are asked: a trim's thread is joined by the next request,
    // and a conversion's thread that started one would be gone by then.
    plat::Queue([] { plat::TrimHeapAside(); });
}

void TCustomFFmpeg::CleanupConversion() {
    RequireLibraries();
    if (FTranscodeInitialized && !FTranscodeCleanuped) CleanupTranscode();
    EngineCleanup();
    // Pictures still out keep their buffers until they are released.
    if (FInputPictureBuf) lib::av_buffer_pool_uninit(&FInputPictureBuf);
    FInputPictureBufSize = 0;
    if (FOutputPictureBuf) lib::av_buffer_pool_uninit(&FOutputPictureBuf);
    FOutputPictureBufSize = 0;
    ResetPostHookContext();
}

bool TCustomFFmpeg::InitTranscode() {
    // The owner may call this while the conversion thread does the same.
    bool result = true;
    WithGraphs([&] { result = InitTranscodeLocked(); });
    return result;
}

bool TCustomFFmpeg::InitTranscodeLocked() {
    if (FTranscodeInitialized) return true;
    if (FOutputDuration < 0) FOutputDuration = FInputDuration;
    FLastErrMsg.clear();
    try {
        const int ret = transcode_init();
        if (ret < 0) {
            if (FLastErrMsg.empty())
                FLastErrMsg = FormatAVError("transcode_init() error", ret) + ". " +
                              "Please check error log message(reported by FFLogger) to find out more detail "
                              "information.";
            CleanupTranscode();
            return false;
        }
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        CleanupTranscode();
        return false;
    }
    FTranscodeInitialized = true;
    return true;
}

void TCustomFFmpeg::CleanupTranscode() {
    CloseOpenedDecoders(FDecoderList);
    CloseOpenedEncoders(FEncoderList);
    for (const auto& ost : Foutput_streams) {
        if (!ost) continue;
        if (ost->logfile) {
            if (std::fclose(ost->logfile))
                FFLogger()->Log(this, llError, "Error closing logfile, loss of information possible");
            ost->logfile = nullptr;
        }
        if (ost->forced_kf_pts) lib::av_freep(&ost->forced_kf_pts);
        ost->apad.clear();
        ost->disposition.clear();
        if (ost->encoder_opts) lib::av_dict_free(&ost->encoder_opts);
        if (ost->sws_dict) lib::av_dict_free(&ost->sws_dict);
        if (ost->swr_opts) lib::av_dict_free(&ost->swr_opts);
    }
    FTranscodeCleanuped = true;
}

void TCustomFFmpeg::EngineCleanup() {
    InputFilesClosing();
    // A command still running on a graph keeps the list alive until it ends.
    WithGraphs([this] { Ffiltergraphs.clear(); });
    if (Fsubtitle_out) lib::av_freep(&Fsubtitle_out);
    if (FDeferEncoderClose)
        for (const auto& ost : Foutput_streams)
            if (ost && ost->enc_ctx) {
                if (ost->enc_ctx->stats_in) lib::av_freep(&ost->enc_ctx->stats_in);
                FStoppedEncoders.push_back(std::exchange(ost->enc_ctx, nullptr));
            }
    // The records free their library objects; an output that stayed empty
    // goes with its record.
    Foutput_files.clear();
    Foutput_streams.clear();
    std::unique_lock inputs(FInputsLock);
    Finput_files.clear();
    Finput_streams.clear();
    inputs.unlock();
    if (Fvstats_file) {
        if (std::fclose(Fvstats_file))
            FFLogger()->Log(this, llError, "Error closing vstats file, loss of information possible");
        Fvstats_file = nullptr;
    }
    Fvstats_filename.clear();
}

} // namespace engine
