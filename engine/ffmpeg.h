// One conversion of the transcoding engine: the pipeline's state on top of
// the option state, the conversion thread with pause, step, stop and
// terminate, transcode initialisation, decoding into the filter graphs and
// the subtitle canvas.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "engine/av_ptr.h"
#include "engine/circular_buffer.h"
#include "engine/ffmpeg_opt.h"
#include "engine/format_converter.h"
#include "engine/previewer.h"
#include "engine/wave_play.h"
#include "platform/graphics/bitmap.h"
#include "platform/rtl/threads.h"

namespace engine {

// A conversion thread below normal runs at a higher nice value than the
// program's main thread, and so does every thread it starts; normal and
// above keep the starting thread's (nothing is raised above the UI thread).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

enum TPostHook { phPreview, phBitmap, phHBITMAP };
// A set of TPostHook values, one bit each.
struct TPostHooks {
    uint32_t bits = 0;
    TPostHooks() = default;
    TPostHooks(std::initializer_list<TPostHook> AHooks) {
        for (TPostHook h : AHooks)
            bits |= 1u << h;
    }
    bool Has(TPostHook AHook) const { return bits & (1u << AHook); }
    bool Empty() const { return bits == 0; }
    bool operator==(const TPostHooks&) const = default;
};

// Hooks get library frames: a hook that wants to keep one takes its own
// reference (av_frame_ref), never a pointer into the frame's planes.
using TFFAudioHookEvent = std::function<void(plat::TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                             int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber,
                                             int64_t APTS, bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(plat::TObject* Sender, AVFrame* APicture, AVPixelFormat APixFmt,
                                             int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(plat::TObject* Sender, plat::TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(plat::TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;

struct TPostHookContext {
    std::unique_ptr<TFormatConverter> Converter;
    std::unique_ptr<TPreviewer> Previewer; // created on the first preview
    int64_t preview_last_time = 0;
};

struct TAudioParam {
    int freq = 0;
    int channels = 0;
    int64_t channel_layout = 0;
    AVSampleFormat fmt = AV_SAMPLE_FMT_U8;
    TSwrContextPtr swr_ctx;
};

// Node of a list of opened codecs: Data is a TOutputStream (encoders) or a
// TInputStream (decoders).
struct TOpenedCodec {
    void* Data = nullptr;
    TOpenedCodec* Prev = nullptr;
    TOpenedCodec* Next = nullptr;
};

// Every opened-codec list of every engine object goes through this one lock.
plat::TCriticalSection& OpenedCodecsLock();
void AddOpenedCodec(TOpenedCodec*& AList, void* AStream);
void RemoveOpenedCodec(TOpenedCodec*& AList, void* AStream);
void CloseOpenedEncoders(TOpenedCodec*& AList);
void CloseOpenedDecoders(TOpenedCodec*& AList);

// The rate a stream's pictures come at by their stamps (in ATimeBase units,
// in the order shown), where that is clearly faster than the rate stated for
// them: a container may state an average over pictures of which some stand
// for seconds, and a steady output at that average drops most of the others.
// 0/1 where the stamps show no faster rate.
AVRational CadenceRate(const std::vector<int64_t>& AStamps, AVRational ATimeBase, AVRational AStated);

// Whether the pictures held so far (stamps in ATimeBase units) are enough to
// tell their rate against the stated one.
bool CadenceKnown(const std::vector<int64_t>& AStamps, AVRational ATimeBase, AVRational AStated);

// What one conversion read and wrote, taken as its loop ends: its owner
// checks with it that a finished conversion's output holds what its inputs
// hold.
struct TConversionRecord {
    struct TInput {
        std::string FileName; // as it was opened
        // Why reading stopped before the end of the file, with the file's
        // name; empty when it was read to its end.
        std::string ReadError;
        // Why the file read is not whole by what its container declares or
        // what reading it met (without the file's name); empty when what was
        // read is the whole of it, and where the options cut the length.
        std::string Cut;
        // The file read is another than when it was opened (its size or
        // modification time differ); a rename or unlink of its name is no
        // change.
        bool Changed = false;
        // Microseconds: the file's length as the libraries give it, to tell
        // a cut file's shortfall by; -1 when they give none. Never a measure
        // of whether the file is whole.
        int64_t Length = -1;
        // Packets of sound or pictures were read from it, or its container
        // holds them (a data chunk whose size its writer never set).
        bool HoldsMedia = false;
    };
    // A sound or picture stream written.
    struct TStream {
        int32_t OutputFile = 0;
        int32_t InputFile = -1; // the file of its one source stream; -1 without one
        // Microseconds: the end of its last packet as the muxer took it; 0
        // when it took none, -1 when its packets carried no time stamps.
        int64_t Written = -1;
        // Microseconds: its source stream's length as a sample total of its
        // container's header declares it; -1 where none does, where the
        // options cut the length, and without one.
        int64_t SourceLength = -1;
        // Microseconds the written length may fall short of SourceLength
        // where that is a total stated exactly; -1 for the usual slack.
        int64_t SourceWithin = -1;
    };
    std::vector<TInput> Inputs;
    std::vector<TStream> Streams;
    // Options cut the length (a start, a duration, a loop): the inputs'
    // extents are no measure.
    bool Limited = false;
};

// Held by a std::shared_ptr, the object is kept alive by its own threads (the
// conversion, the delivery of its end) and by a wait for it, so whoever drops
// the last reference frees it once nothing runs on it any more. An owner that
// holds it alone and frees it while it converts is made to wait.
class TCustomFFmpeg : public TCustomFFmpegOpt, public std::enable_shared_from_this<TCustomFFmpeg> {
public:
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    // Runs the conversion on a thread of its own (AUseThread) or in the
    // caller's thread; ignored while converting or once ended.
    void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
    void Stop(bool AWaitForStop);
    void Terminate(bool AWaitForStop);
    // Waits until its conversion thread and the delivery of its end have
    // ended; on the main thread the wait runs the calls they may wait for.
    void WaitForThreads();
    void Pause();
    void Resume();
    void Step();
    void SetPostHooks(TPostHooks AHooks);
    void SetRateEmu(int AValue);
    void SetVideoHookBitsPixel(int AValue);
    AVFormatContext* GetOutputFileContext(int AIndex);
    bool SendFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg, int AFlags);
    bool QueueFilterCommand(const std::string& ATarget, const std::string& ACmd, const std::string& AArg, int AFlags,
                            double ATime);
    bool InitTranscode();

    bool Converting() const { return FConverting; }
    std::thread::id ThreadID() const { return FThreadID; }
    bool Finished() const { return FFinished; }
    bool FatalException() const { return FFatalException; }
    std::string FatalMessage() const;
    bool Terminated() const { return FTerminated; }
    // Its conversion thread, or the thread that delivers its end, still runs.
    bool ThreadsRunning() const { return !FStopEvent->IsSet() || !FTermEvent->IsSet(); }
    bool CanWriteFile() const { return FCanWriteFile; }
    // Taken by the conversion's thread as its loop ends; read it once the
    // conversion has ended.
    const TConversionRecord& Record() const { return FRecord; }
    void SetCanWriteFile(bool AValue) { FCanWriteFile = AValue; }
    // A stopped conversion normally keeps what it wrote under the output's
    // name; set, it removes its temporary files instead (the program is
    // ending, and a cut file must not pass for a finished one).
    void SetDiscardStoppedOutput(bool AValue) { FDiscardStoppedOutput = AValue; }
    // Set, a stop ends the conversion promptly: what its decoders, filters
    // and encoders still hold is not given out (an encoder that looks ahead
    // holds dozens of pictures, seconds of work beside other conversions),
    // and its encoders are closed only after its end has been told (closing
    // one waits for the pictures it has in work). What was written by then
    // is kept, with its trailer.
    void SetPromptStop(bool AValue) { FPromptStop = AValue; }

    TFFAudioHookEvent OnInputAudioHook;
    TFFAudioHookEvent OnOutputAudioHook;
    TFFVideoHookEvent OnInputVideoHook;
    TFFVideoHookEvent OnOutputVideoHook;
    TFFFrameHookEvent OnInputFrameHook;
    TFFFrameHookEvent OnOutputFrameHook;

protected:
    int OptVideoHookBitsPixel(TFileOptionsContext* o, const char* opt, const char* arg) override;

    // The conversion's body and its end.
    void DoConvert();
    void DoTerminate();
    void CleanupConversion();
    void CleanupTranscode();
    // Frees what one conversion built and deletes outputs that stayed empty.
    void EngineCleanup();
    // Closes the encoders a stopped conversion kept aside.
    void CloseStoppedEncoders();
    // Called before the input files are closed, for owners that lent them out.
    virtual void InputFilesClosing() {}
    // The filter graphs are fed, reaped, rebuilt and freed under one lock;
    // commands from other threads take it between the loop's steps (the
    // loop lets a waiting command in before its next step). On the main
    // thread the wait keeps synchronised calls flowing, since a hook inside
    // a step may be waiting for the main thread.
    bool InitTranscodeLocked();
    bool SendFilterCommandNow(const std::string& ATarget, const std::string& ACmd, const std::string& AArg, int AFlags);
    bool QueueFilterCommandNow(const std::string& ATarget, const std::string& ACmd, const std::string& AArg, int AFlags,
                               double ATime);
    void LockGraphs();
    void UnlockGraphs();
    struct TGraphsHeld;
    // Runs AUse with the graphs to itself: at once when this thread holds
    // them already.
    void WithGraphs(const std::function<void()>& AUse);
    // The loop of the conversion and its end (flushing, trailers).
    virtual void Transcode();
    int TranscodeStep();
    TOutputStream* ChooseOutput();
    bool NeedOutput();
    int TranscodeFromFilter(TFilterGraph* graph, TInputStream*& best_ist);
    bool GotEagain();
    void ResetEagain();
    void FlushEncoders();

    // Reading input packets.
    int ProcessInput(int file_index);
    int GetInputPacket(TInputFile* f, AVPacket* pkt);
    // The dts of the file's first stream that has one, or AV_NOPTS_VALUE.
    int64_t FirstKnownDts(const TInputFile& f) const;
    int SeekToStart(TInputFile* ifile, AVFormatContext* is);
    static AVRational DurationMax(int64_t tmp, int64_t& duration, AVRational tmp_time_base, AVRational time_base);
    void ReportNewStream(int file_index, AVPacket* pkt);
    void ResetPostHookContext();
    // Records an exception caught at the thread's edge.
    void RecordFatal(const std::string& AMessage);

    // Transcode initialisation.
    int transcode_init();
    int InitInputStream(int AIndex, std::string& AError);
    int InitOutputStream(TOutputStream* ost, std::string& AError);
    // Raises with the stream's error when it cannot be initialised.
    void InitOutputStreamOrFail(TOutputStream* ost);
    int CheckInitOutputFile(TOutputFile* of, int AIndex);
    void PrintSdp();
    int InitOutputBsfs(TOutputStream* ost, std::string& AError);
    int EvalDisposition(const char* ADisposition, int& AFlags);
    void DumpStreamMapping();
    TInputStream* GetInputStream(TOutputStream* ost);
    static AVPixelFormat GetHwFormat(AVCodecContext* s, const AVPixelFormat* pix_fmts);
    static int GetHwBuffer(AVCodecContext* s, AVFrame* frame, int flags);

    // Encoder and stream-copy parameters.
    int InitOutputStreamEncode(TOutputStream* ost);
    int InitOutputStreamStreamCopy(TOutputStream* ost);
    void SetEncoderId(TOutputFile* of, TOutputStream* ost);
    void InitEncoderTimeBase(TOutputStream* ost, AVRational ADefault);
    void ParseForcedKeyFrames(const char* AText, TOutputStream* ost, AVCodecContext* avctx);

    // Decoding, filter input and stream copy.
    int ProcessInputPacket(TInputStream* ist, const AVPacket* pkt, int no_eof);
    int DecodeAudio(TInputStream* ist, AVPacket* pkt, int& got_output, int& decode_failed);
    // Sets the dts of pkt, a reference of the caller's own.
    int DecodeVideo(TInputStream* ist, AVPacket* pkt, int& got_output, int64_t& duration_pts, bool eof,
                    int& decode_failed);
    int TranscodeSubtitles(TInputStream* ist, AVPacket* pkt, int& got_output, int& decode_failed);
    int DecodePacket(AVCodecContext* avctx, AVFrame* frame, int& got_frame, AVPacket* pkt);
    void CheckDecodeResult(TInputStream* ist, int& got_output, int ret, const char* AWord);
    // Keeps a picture packet for CheckLastPicture, where it is needed.
    void KeepSinceKey(TInputStream* ist, const AVPacket* pkt);
    // At a picture stream's end: its last picture decoded again on one
    // thread, and its damage noted for the verdict.
    void CheckLastPicture(TInputStream* ist);
    int SendFrameToFilters(TInputStream* ist, AVFrame* decoded_frame);
    int InputFilterSendFrame(TInputFilter* ifilter, AVFrame* frame);
    int InputFilterSendEof(TInputFilter* ifilter, int64_t pts);
    int SendFilterEof(TInputStream* ist);
    static bool FilterGraphHasAllInputFormats(TFilterGraph* fg);
    static void InputFilterParamsFromCodecPar(TInputFilter* ifilter, const AVCodecParameters* par);
    bool CheckOutputConstraints(TInputStream* ist, TOutputStream* ost);
    void DoStreamCopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
    // Preview and hooks. The picture hooks hand their frame the engine's copy
    // of the picture, which the hooks may have painted on.
    virtual void pre_process_video_frame(TInputStream* ist, AVFrame* picture);
    bool CopyHookPicture(AVFrame* picture, AVBufferPool*& pool, int32_t& pool_size, const char* malloc_error);
    void CallVideoHook(bool input, TFormatConverter* converter, AVFrame* picture, int frame_number, int64_t pts,
                       bool& converted);
    void OutputPictureHooks(AVFrame* picture, int frame_number, int64_t pts, bool& converted);
    void PreviewPicture(AVFrame* picture, int frame_number, int64_t pts, bool converted);
    // Both run for each picture (sound) about to be encoded.
    void HookAndPreviewPicture(AVFrame* picture, AVCodecContext* enc, int frame_number);
    void HookAndPreviewSound(AVFrame* frame, AVCodecContext* enc);
    bool AudioPreviewOpen(int sample_rate, int channels);
    int AudioPreviewResample(AVFrame* frame, uint8_t*& out);
    static void AudioPreviewRead(void* userdata, uint8_t* stream, int len);
    // Frame output: filtered frames to the encoders.
    virtual int ReapFilters(int flush);
    void do_video_out(TOutputFile* of, TOutputStream* ost, AVFrame* next_picture, double sync_ipts);
    int64_t HeldFrames(const TOutputFile* of, const TOutputStream* ost, const TInputStream* ist) const;
    // The first pictures of a stream whose rate the output would take from
    // its source wait, before the encoder opens, until their stamps tell it.
    bool WaitsForCadence(const TOutputStream* ost) const;
    void HoldForCadence(TOutputFile* of, TOutputStream* ost, AVFrame* AFrame);
    void SettleCadence(TOutputFile* of, TOutputStream* ost);
    // Whether the other streams of its file, queued while its pictures
    // wait, are far enough past them, or their queues near enough their
    // limits, that the wait ends.
    bool CadenceHoldsOthers(const TOutputFile* of, const TOutputStream* ost) const;
    // A filtered frame to its encoder; false when the stream's sink is to be
    // left for this pass.
    bool EncodeFilteredFrame(TOutputFile* of, TOutputStream* ost, AVFrame* AFrame);
    void EncodeAudioFrame(TOutputFile* of, TOutputStream* ost, AVFrame* frame);
    virtual void EncodeSubtitle(TOutputFile* of, TOutputStream* ost, AVSubtitle* sub);
    // Packet output through the bitstream filter and the muxing queue.
    virtual void OutputPacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int eof);
    virtual void WritePacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int unqueue);
    virtual void CloseOutputStream(TOutputStream* ost);
    void CloseAllOutputStreams(TOutputStream* ost, int this_stream, int others);
    void FinishOutputStream(TOutputStream* ost);
    bool CheckRecordingTime(TOutputStream* ost);
    // Fills Record from the files and streams before they are freed.
    void RecordConversion();
    // What AFile's container declares of itself, read once.
    const TDeclaredExtent& DeclaredExtent(const TInputFile& AFile) const;
    // Progress reports and statistics; times in microseconds of av_gettime_relative.
    void PrintReport(bool is_last_report, int64_t timer_start, int64_t cur_time);
    void PrintFinalStats(int64_t total_size);
    void WriteVideoStats(TOutputStream* ost, int frame_size);

    // Subtitle canvas.
    void Sub2VideoUpdate(TInputStream* ist, int64_t heartbeat_pts, AVSubtitle* sub);
    void Sub2VideoHeartbeat(TInputStream* ist, int64_t pts);
    void Sub2VideoFlush(TInputStream* ist);
    int Sub2VideoGetBlankFrame(TInputStream* ist);
    void Sub2VideoCopyRect(uint8_t* dst, int dst_linesize, int w, int h, const AVSubtitleRect* r);
    void Sub2VideoPushRef(TInputStream* ist, int64_t pts);

    // Pipeline state shared by the stages.
    FILE* Fvstats_file = nullptr;
    int32_t Fnb_frames_dup = 0;
    int32_t Fdup_warning = 1000;
    int32_t Fnb_frames_drop = 0;
    int64_t Fdecode_error_stat[2] = {0, 0};
    int32_t Fwant_sdp = 1;
    uint8_t* Fsubtitle_out = nullptr;
    std::atomic<bool> FCanceled{false};
    std::atomic<bool> FDiscardStoppedOutput{false};
    std::atomic<bool> FPromptStop{false};
    int64_t Flast_time = -1;
    std::array<int32_t, 52> Fqp_histogram{};
    bool FShowDupOrDrop = false;
    TOpenedCodec* FEncoderList = nullptr;
    TOpenedCodec* FDecoderList = nullptr;
    std::atomic<std::thread::id> FThreadID{};
    // Shared: a wait that pumps the UI thread's calls holds them while those
    // calls may free this object (a finished task's removal).
    std::shared_ptr<plat::TEvent> FStopEvent = std::make_shared<plat::TEvent>(true, true);
    std::shared_ptr<plat::TEvent> FTermEvent = std::make_shared<plat::TEvent>(true, true);
    plat::TEvent FSuspender{true, true};
    std::atomic<int32_t> FSuspended{-1};
    std::atomic<int32_t> FStep{-1};
    // Pools rather than single buffers: a hooked picture may still be held
    // by the filters or the encoder when the next one is hooked.
    AVBufferPool* FInputPictureBuf = nullptr;
    int32_t FInputPictureBufSize = 0;
    std::unique_ptr<TFormatConverter> FInputVideoHook;
    AVBufferPool* FOutputPictureBuf = nullptr;
    int32_t FOutputPictureBufSize = 0;
    TPostHookContext FOutputVideoHook;
    TPostHooks FPostHooks;
    bool FPostHooksChanged = false;
    plat::TCriticalSection FHookLock;
    std::atomic<bool> FPreviewAudio{false}; // read by the wave player's thread
    std::unique_ptr<TCircularBuffer> FWaveBuffer;
    std::unique_ptr<TWavePlayer> FWavePlayer;
    std::atomic<int32_t> FWaveCanWrite{0};
    uint8_t* FResampledBuffer = nullptr;
    int32_t FResampledSize = 0;
    TAudioParam FAudioParam;
    TAudioParam FDesireAudioParam;
    std::atomic<bool> FConverting{false};
    std::atomic<bool> FFinished{false};
    // Set while a conversion stopped promptly cleans up: its encoders are
    // kept here, to be closed once its end has been told.
    bool FDeferEncoderClose = false;
    std::vector<AVCodecContext*> FStoppedEncoders;
    // A step of the pipeline (filtering, writing) failed: the loop ended
    // early and the conversion is not finished.
    bool FPipelineFailed = false;
    // A write to an output failed: nothing more is written, and LastErrMsg
    // keeps that first failure.
    bool FWriteFailed = false;
    TConversionRecord FRecord;
    std::atomic<bool> FTerminated{false};
    bool FTranscodeInitialized = false;
    bool FTranscodeCleanuped = false;
    std::atomic<int64_t> FPauseTime{0};
    std::atomic<int64_t> FTotalPauseTime{0};
    std::atomic<bool> FFatalException{false};
    std::string FFatalMessage;
    mutable std::mutex FFatalLock; // the message is read from the owner's thread
    // SetRateEmu walks the inputs from the owner's thread while the clean-up
    // may be freeing them.
    std::mutex FInputsLock;
    // Who has the filter graphs; all but the owner under FGraphWaitLock.
    std::mutex FGraphWaitLock;
    std::condition_variable FGraphServedEvent;
    std::atomic<std::thread::id> FGraphOwner{};
    bool FGraphBusy = false;
    int FGraphWaiters = 0;     // commands waiting for the graphs
    uint64_t FGraphServed = 0; // commands run so far
    bool FGraphLoopWaiting = false;
    bool FGraphLoopTurn = false; // the loop goes next, before other commands

public:
    TFFPreviewBitmapEvent OnPreviewBitmap;
    TFFProgressEvent OnProgress;
    plat::TNotifyEvent OnTerminate;
    plat::TNotifyEvent OnDestroy;

protected:
    // Set by the owner while the conversion thread reads them.
    std::atomic<int32_t> Frate_emu{0}; // the value last given to SetRateEmu (the option of the same name is the base's)
    std::atomic<bool> FCanWriteFile{true};
    std::atomic<int64_t> FReportInterval{500000};
    std::atomic<int64_t> FPreviewInterval{100000};

private:
    friend class TConvertThread;
    friend class TDoTerminateThread;
};

} // namespace engine
