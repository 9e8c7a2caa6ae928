// The preview player's core component: its settings and events, the per-file
// state while a file is open, the locks and signals its threads share, and
// the operations the application calls (load libraries, open, stop, pause,
// resume, step, seek, switch streams, filter commands). It draws nothing: the
// display operations are virtual and filled in by TCustomPlayer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ff_base.h"
#include "engine/ff_lib_list.h"
#include "engine/ff_options.h"
#include "engine/format_converter.h"
#include "media/ff_base_play_state.h"
#include "media/ff_base_play_threads.h"
#include "media/ff_decode.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/threads.h"

namespace media {

enum Tav_sync_type { stAudio, stVideo, stExternal };
enum TRepeatType { rtNone, rtStop, rtLoop, rtPause, rtRewind, rtEnd };
enum TErrorType { errUnknow, errVideoFilters };
enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TShowMode { smDefault, smVideo, smWaves, smRDFT, smNone };
using TAudioVolume = int; // 0..128

// The host window the picture goes into: the window layer's handle, 0 for
// none.
using HWND = uintptr_t;

using plat::TNotifyEvent;
using TFileOpenEvent = std::function<void(plat::TObject* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                          int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(plat::TObject* Sender, int64_t APTS)>;
using TPosition2Event = std::function<void(plat::TObject* Sender, int64_t APTS, int64_t ABytes)>;
using TAudioHookEvent = std::function<void(plat::TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels)>;
using TVideoHookEvent = std::function<void(plat::TObject* Sender, plat::TBitmap* ABitmap, int64_t APTS, bool& AUpdate)>;
using TFrameHookEvent = std::function<void(plat::TObject* Sender, engine::TPicture* APicture, AVPixelFormat APixFmt,
                                           int AWidth, int AHeight, int64_t APTS)>;
using TPlayStateEvent = std::function<void(plat::TObject* Sender, TPlayState APlayState)>;
using TErrorNotifyEvent = std::function<void(plat::TObject* Sender, TErrorType AError, const std::string& AMessage)>;

// SDL events of the play thread.
constexpr uint32_t FF_QUIT_EVENT = SDL_USEREVENT + 2;
constexpr uint32_t FF_REFRESH_EVENT = SDL_USEREVENT + 3;
constexpr uint32_t FF_REFRESH_EVENT2 = SDL_USEREVENT + 4;

constexpr int FRAME_TGT_FMTS_SIZE = 20;

class TFFBasePlayer : public engine::TFFBaseComponent {
public:
    explicit TFFBasePlayer(plat::TComponent* AOwner = nullptr);
    ~TFFBasePlayer() override;

    // Libraries and SDL ---------------------------------------------------------

    // Loads the player's libraries (from APath first) and SoundTouch.
    bool LoadAVLib(const std::string& APath);
    bool AVLibLoaded();
    void UnloadAVLib();
    bool InitSDL();
    bool SDLWasInit();
    void QuitSDL();
    bool opt_default(const std::string& opt, const std::string& arg);
    bool DefaultOptions(const std::string& AOptions);

    // Controls ------------------------------------------------------------------

    void Stop(bool AWaitForStop);
    void Pause();
    void Resume();
    void TogglePause();
    void ToggleAudioDisplay();
    void StepToNextFrame();
    // Microseconds from the file's start (a byte position with sfByte).
    void Seek(int64_t APTS, engine::TSeekFlags ASeekFlags = 0, bool AWaitForSeekEnd = false);
    // Relative: seconds (bytes with sfByte).
    void Seek(double ADelta, engine::TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
    void FlushQueue();
    // The picture on screen as a bitmap (size 0 x 0 without one).
    plat::TBitmap* CurrentFrame();
    bool CurrentFrame(plat::TBitmap*& ABitmap);
    // A new reference to the picture on screen (the caller frees it), or null.
    AVFrame* CurrentAVFrame();

    bool SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags);
    bool SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags);
    bool QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                                 double pts);
    bool QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg, int flags,
                                 double pts);

    // Properties ----------------------------------------------------------------

    std::string LastErrMsg() const;
    TPlayState PlayState() const { return FState; }
    bool Paused() const;
    bool Seeking() const { return FSeeking; }
    int64_t CurrentPTS() const { return FCurrentPTS; }
    int64_t CurrentPos() const { return FCurrentPos; }
    int FrameWidth() const { return FFrameWidth; }
    int FrameHeight() const { return FFrameHeight; }
    // The open input (the AVFormatContext property).
    AVFormatContext* FormatContext() const { return FAVFormatContext; }
    AVFrame* HookingAVFrame() const { return FHookingAVFrame; }
    const std::string& FileName() const { return Finput_filename; }
    TFFDecoder* Decoder() const { return FDecoder.get(); }
    // -1 without a file.
    int QueueSize() const;
    int AudioQueueSize() const;
    int VideoQueueSize() const;
    int SubtitleQueueuSize() const;

    int AudioStreamIndex() const;
    int VideoStreamIndex() const;
    int SubtitleStreamIndex() const;
    void SetAudioStreamIndex(int Value);
    void SetVideoStreamIndex(int Value);
    void SetSubtitleStreamIndex(int Value);

    bool DisableAudio() const { return Faudio_disable; }
    void SetDisableAudio(bool Value) { Faudio_disable = Value; }
    bool DisableVideo() const { return Fvideo_disable; }
    void SetDisableVideo(bool Value) { Fvideo_disable = Value; }
    bool DisableSubtitle() const { return Fsubtitle_disable; }
    void SetDisableSubtitle(bool Value) { Fsubtitle_disable = Value; }
    std::string ForceFormat() const;
    // Throws plat::Exception "Unknown input format: %s".
    void SetForceFormat(const std::string& Value);
    std::vector<std::string> AudioDrivers() const;
    std::vector<std::string> AudioDevices() const;
    std::string AudioDriver() const;
    void SetAudioDriver(const std::string& Value) { FAudioDriver = Value; }
    const std::string& AudioDevice() const { return FAudioDevice; }
    void SetAudioDevice(const std::string& Value) { FAudioDevice = Value; }
    bool AudioHook() const { return FAudioHook; }
    void SetAudioHook(bool Value) { FAudioHook = Value; }
    bool FrameHook() const { return FFrameHook; }
    void SetFrameHook(bool Value) { FFrameHook = Value; }
    TAudioVolume AudioVolume() const { return FAudioVolume; }
    void SetAudioVolume(TAudioVolume Value) { FAudioVolume = Value < 0 ? 0 : Value > 128 ? 128 : Value; }
    bool Mute() const { return FMute; }
    void SetMute(bool Value) { FMute = Value; }
    // Red in bits 0-7, green 8-15, blue 16-23.
    uint32_t BackColor() const;
    void SetBackColor(uint32_t Value);
    uint32_t LineColor() const;
    void SetLineColor(uint32_t Value);
    uint32_t WaveColor() const;
    void SetWaveColor(uint32_t Value);
    bool CheckIOEOF() const { return FCheckIOEOF; }
    void SetCheckIOEOF(bool Value) { FCheckIOEOF = Value; }
    bool CheckIOERR() const { return FCheckIOERR; }
    void SetCheckIOERR(bool Value) { FCheckIOERR = Value; }
    bool CheckReadPause() const { return FCheckReadPause; }
    void SetCheckReadPause(bool Value) { FCheckReadPause = Value; }
    bool NegativeOneAsEOF() const { return FNegativeOneAsEOF; }
    void SetNegativeOneAsEOF(bool Value) { FNegativeOneAsEOF = Value; }
    bool DisableAudioFilter() const { return FDisableAudioFilter; }
    void SetDisableAudioFilter(bool Value) { FDisableAudioFilter = Value; }
    bool DisableVideoFilter() const { return FDisableVideoFilter; }
    void SetDisableVideoFilter(bool Value) { FDisableVideoFilter = Value; }
    bool ResetFilterAfterSeeking() const { return FResetFilterAfterSeeking; }
    void SetResetFilterAfterSeeking(bool Value) { FResetFilterAfterSeeking = Value; }
    bool OpenInCallerThread() const { return FOpenInCallerThread; }
    void SetOpenInCallerThread(bool Value) { FOpenInCallerThread = Value; }
    bool UseSoundTouch() const { return FUseSoundTouch; }
    void SetUseSoundTouch(bool Value) { FUseSoundTouch = Value; }
    bool UseAudioPosition() const { return FUseAudioPosition; }
    void SetUseAudioPosition(bool Value) { FUseAudioPosition = Value; }
    int64_t PlayTime() const { return FPlayTime; }
    void SetPlayTime(int64_t Value) { FPlayTime = Value; }
    int64_t PositionInterval() const { return FPositionInterval; }
    void SetPositionInterval(int64_t Value) { FPositionInterval = Value; }
    float AudioPitch() const { return FAudioPitch; }
    void SetAudioPitch(float Value);
    double PlaybackSpeed() const { return FPlaybackSpeed; }
    void SetPlaybackSpeed(double Value);
    Tav_sync_type SyncType() const { return Fav_sync_type; }
    void SetSyncType(Tav_sync_type Value);
    TRepeatType RepeatType() const { return FRepeatType; }
    void SetRepeatType(TRepeatType Value) { FRepeatType = Value; }
    int SDLAllowedChangesFlag() const { return FSDLAllowedChangesFlag; }
    void SetSDLAllowedChangesFlag(int Value) { FSDLAllowedChangesFlag = Value; }
    int64_t StartTime() const { return Fstart_time; }
    void SetStartTime(int64_t Value);
    bool StepToKeyFrame() const { return FStepToKeyFrame; }
    void SetStepToKeyFrame(bool Value);
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    bool VerticalFlip() const { return FVerticalFlip; }
    void SetVerticalFlip(bool Value);
    std::string VideoFilters() const;
    void SetVideoFilters(const std::string& Value);
    std::string AudioFilters() const;
    void SetAudioFilters(const std::string& Value);
    bool AutoRotate() const { return Fautorotate; }
    void SetAutoRotate(bool Value) { Fautorotate = Value; }
    bool FindStreamInfo() const { return Ffind_stream_info; }
    void SetFindStreamInfo(bool Value) { Ffind_stream_info = Value; }
    int FilterThreads() const { return Ffilter_nbthreads; }
    void SetFilterThreads(int Value) { Ffilter_nbthreads = Value; }
    std::string wanted_video_stream_spec() const { return Fwanted_stream_spec[AVMEDIA_TYPE_VIDEO + 1]; }
    void Setwanted_video_stream_spec(const std::string& Value) { Fwanted_stream_spec[AVMEDIA_TYPE_VIDEO + 1] = Value; }
    std::string wanted_audio_stream_spec() const { return Fwanted_stream_spec[AVMEDIA_TYPE_AUDIO + 1]; }
    void Setwanted_audio_stream_spec(const std::string& Value) { Fwanted_stream_spec[AVMEDIA_TYPE_AUDIO + 1] = Value; }
    std::string wanted_subtitle_stream_spec() const { return Fwanted_stream_spec[AVMEDIA_TYPE_SUBTITLE + 1]; }
    void Setwanted_subtitle_stream_spec(const std::string& Value) {
        Fwanted_stream_spec[AVMEDIA_TYPE_SUBTITLE + 1] = Value;
    }

    void SetOnAudioHook(TAudioHookEvent Value) { SetHandler(FOnAudioHook, std::move(Value)); }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) {
        SetHandler(FOnBeforeFindStreamInfo, std::move(Value));
    }
    void SetOnError(TErrorNotifyEvent Value) { SetHandler(FOnError, std::move(Value)); }
    void SetOnFileOpen(TFileOpenEvent Value) { SetHandler(FOnFileOpen, std::move(Value)); }
    void SetOnFrameHook(TFrameHookEvent Value) { SetHandler(FOnFrameHook, std::move(Value)); }
    void SetOnOpenFailed(TNotifyEvent Value) { SetHandler(FOnOpenFailed, std::move(Value)); }
    void SetOnPosition(TPositionEvent Value) { SetHandler(FOnPosition, std::move(Value)); }
    void SetOnPosition2(TPosition2Event Value) { SetHandler(FOnPosition2, std::move(Value)); }
    void SetOnState(TPlayStateEvent Value) { SetHandler(FOnPlayState, std::move(Value)); }

    // A copy of a handler, taken under the handler lock: a handler may be
    // replaced or cleared on one thread while another fires it.
    template <class F> F Handler(const F& AHandler) const {
        std::lock_guard guard(FHandlerLock);
        return AHandler;
    }
    template <class F> void SetHandler(F& AHandler, F Value) {
        std::lock_guard guard(FHandlerLock);
        AHandler = std::move(Value);
    }

    // Notifications -------------------------------------------------------------

    void SetPlayState(TPlayState s);
    void PushPlayEvent(const TPlayEventItem& item);
    bool PopPlayEvent(TPlayEventItem& item);
    void ClearPlayEvents();
    void ReportError(const std::string& text, bool store);
    void DoAudioHook(double pts, uint8_t* samples, int size);
    void DoFrameHook(TVideoState* is, AVFrame* frame, const int* linesizes, int format, int width, int height,
                     double pts);
    void DoError(TErrorType kind, const std::string& text);
    void DoBeforeFindStreamInfo();
    void DoPosition();
    void DoPlayState();
    void DoOpenFailed();
    void RequestClose(TVideoState* is);
    void RequestRefresh(TVideoState* is);

    // The play thread's body, closing, the stream threads, the read loop and
    // the position report; virtual so that tests can stand in for them.
    virtual void EventLoop();
    virtual void CloseStream();
    virtual void FreeStreamState(TVideoState* is);
    virtual bool SwitchStream(TVideoState* is, AVMediaType type, int stream);
    virtual int AudioThread(TVideoState* is);
    virtual void VideoThread(TVideoState* is);
    virtual void SubtitleThread(TVideoState* is) = 0;
    virtual void ReadLoop(TVideoState* is);
    virtual void UpdatePosition();

    // Display operations, filled in by TCustomPlayer.
    virtual int QueuePicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                             int serial) = 0;
    virtual void VideoRefresh(TVideoState* is, double& remaining_time) = 0;
    virtual void DoUserEvent() {}
    virtual void DoFileOpen() = 0;
    virtual void SetShowMode(TShowMode Value) = 0;
    virtual bool CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) = 0;
    virtual void SetScreenHandle(HWND /*Value*/) {}
    virtual void CloseScreen() {}

    // Stream routines ------------------------------------------------------------

    int StreamComponentOpen(TVideoState* is, int stream_index);
    int StartDecoder(TDecoder* d, SDL_ThreadFunction fn, const char* thread_name, TVideoState* is);
    int AudioOpen(TVideoState* is, int64_t wanted_channel_layout, int wanted_nb_channels, int wanted_sample_rate,
                  TAudioParams* audio_hw_params);
    void TogglePauseState(TVideoState* is);
    int configure_video_filters(AVFilterGraph* graph, TVideoState* is, const std::string& vfilters, AVFrame* frame);
    int ConfigureAudioFilters(TVideoState* is, const std::string& afilters, bool force_output_format);
    bool QueueAudioFrame(TVideoState* is, AVFrame* frame, AVRational tb);
    void SetDefaultWindowSize(int width, int height, AVRational sar);

    // The data lock: held by the play thread for one event or refresh.
    bool LockData(uint32_t ATimeoutMs);
    void UnlockData();

    // Fields read and written by the player's threads -------------------------------

    std::atomic<TVideoState*> FVideoState{nullptr};
    std::unique_ptr<engine::TFFOptions> FOptions;
    // Set through SetPlayerWindow; read by any thread.
    std::atomic<SDL_Window*> Fwindow{nullptr};
    std::atomic<int64_t> Faudio_callback_time{0};
    bool Fautorotate = true;
    bool Ffind_stream_info = true;
    int Ffilter_nbthreads = 0;
    int Fdecoder_reorder_pts = -1;
    int Fframedrop = -1;
    int Flowres = 0;
    bool Ffast = false;
    bool Fgenpts = false;
    std::atomic<int> Fseek_by_bytes{-1};
    std::atomic<int64_t> Fstart_time{AV_NOPTS_VALUE};
    std::atomic<bool> Faudio_disable{false};
    std::atomic<bool> Fvideo_disable{false};
    std::atomic<bool> Fsubtitle_disable{false};
    std::atomic<bool> Fdisplay_disable{false};
    std::atomic<int> Finfinite_buffer{-1};
    std::atomic<Tav_sync_type> Fav_sync_type{stAudio};
    bool Fis_full_screen = false;
    const AVInputFormat* Ffile_iformat = nullptr;
    int Fis_custom_format = 0;
    std::atomic<int> Fscreen_width{0};
    std::atomic<int> Fscreen_height{0};
    std::atomic<int> Fdefault_width{640};
    std::atomic<int> Fdefault_height{480};
    std::string Faudio_codec_name;
    std::string Fvideo_codec_name;
    std::string Fsubtitle_codec_name;
    std::string Finput_filename;
    // Indexed by media type + 1 (unknown to the count).
    std::string Fwanted_stream_spec[AVMEDIA_TYPE_NB + 2];
    TPlayEvent FPlayEvent;
    std::unique_ptr<plat::TEvent> FSeekEvent;
    std::unique_ptr<plat::TEvent> FPictEvent;
    std::unique_ptr<plat::TEvent> FStopEvent;
    std::unique_ptr<TFFEventThread> FFFEventThread;
    std::atomic<bool> FSeeking{false};
    std::unique_ptr<TEventQueue> FEventQueue;
    std::atomic<bool> FStepToKeyFrame{false};
    std::atomic<bool> FLooping{false};
    std::atomic<bool> FTryOpen{false};
    std::unique_ptr<TFFDecoder> FDecoder;
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<bool> FMute{false};
    std::atomic<TAudioVolume> FAudioVolume{128};
    std::atomic<bool> FCheckIOEOF{true};
    std::atomic<bool> FCheckIOERR{true};
    std::atomic<bool> FNegativeOneAsEOF{true};
    std::atomic<bool> FUseSoundTouch{true};
    std::atomic<bool> FDisableAudioFilter{false};
    std::atomic<bool> FDisableVideoFilter{false};
    std::atomic<bool> FResetFilterAfterSeeking{false};
    std::atomic<bool> FReconfigureVideoFilters{false};
    std::atomic<bool> FCheckReadPause{false};
    std::atomic<TShowMode> FShowMode{smDefault};
    std::atomic<float> FAudioPitch{1.0f};
    std::atomic<double> FPlaybackSpeed{1.0};
    bool FOpenInCallerThread = false;
    std::atomic<uint8_t> FBackColorR{0}, FBackColorG{0}, FBackColorB{0};
    std::atomic<uint8_t> FLineColorR{0}, FLineColorG{0}, FLineColorB{255};
    std::atomic<uint8_t> FWaveColorR{255}, FWaveColorG{255}, FWaveColorB{255};
    std::string FAudioDevice;
    std::atomic<uint32_t> FAudioDeviceID{0};
    std::string FAudioDriver;
    std::string FVideoDriver;
    std::atomic<TVideoState*> FVideoStateCB{nullptr};
    std::atomic<int64_t> FLastRead{0};
    int64_t FEventPTS = 0;
    int64_t FEventBytes = 0;
    TPlayState FEventState = psStop;
    std::atomic<HWND> FScreenHandle{0};
    plat::TRect FDisplayRect;
    int FFrameTgtFmts[FRAME_TGT_FMTS_SIZE];
    std::atomic<AVFormatContext*> FAVFormatContext{nullptr};
    std::atomic<AVFrame*> FHookingAVFrame{nullptr};
    std::atomic<TPlayState> FState{psStop};
    std::atomic<int64_t> FLastPTS{AV_NOPTS_VALUE};
    std::atomic<int64_t> FLastPos{-1};
    std::atomic<int64_t> FCurrentPTS{-1};
    std::atomic<int64_t> FCurrentPos{-1};
    std::atomic<int> FFrameWidth{0};
    std::atomic<int> FFrameHeight{0};
    std::atomic<bool> FLoading{false};
    std::atomic<int64_t> FPlayTime{AV_NOPTS_VALUE};
    std::atomic<TRepeatType> FRepeatType{rtNone};
    std::atomic<bool> FVerticalFlip{false};
    std::atomic<bool> FUseAudioPosition{false};
    std::atomic<int64_t> FPositionInterval{30000};
    std::atomic<bool> FAudioHook{false};
    std::atomic<bool> FFrameHook{false};
    std::atomic<bool> FVideoHook{false};
    int FSDLAllowedChangesFlag = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    std::unique_ptr<engine::TFormatConverter> FRGBConverter;
    std::unique_ptr<engine::TFormatConverter> FHookConverter;
    // Fail threads that may still call into this player.
    std::atomic<int> FPendingFailThreads{0};
    // Play threads that have not finished with this player yet.
    std::atomic<int> FPlayThreads{0};

    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    TNotifyEvent FOnOpenFailed;
    TPositionEvent FOnPosition;
    TPosition2Event FOnPosition2;
    TAudioHookEvent FOnAudioHook;
    TFrameHookEvent FOnFrameHook;
    TPlayStateEvent FOnPlayState;
    TFileOpenEvent FOnFileOpen;
    TVideoHookEvent FOnVideoHook;
    TErrorNotifyEvent FOnError;

protected:
    // This player is a client of the SDL manager.
    std::atomic<bool> FSDLInit{false};

    // The open shared by Open (waiting) and TryOpen.
    bool DoOpen(const std::string& AFileName, HWND AScreenHandle, bool APaused, bool AWait);
    void WaitForPendingOpen();
    void StartPlay();
    void ResetState();
    void DoRepeat();
    bool StreamOpen(const std::string& AFileName, const AVInputFormat* AFormat, bool APaused, bool AWait);
    int OpenFormat(TVideoState* is);
    // Runs RefreshLoopWaitEvent until an event is waiting.
    void RefreshLoopWaitEvent(SDL_Event* event);
    // Terminates the notification thread and waits until it has gone.
    void FreeEventThread();
    // Waits until no fail or play thread may call into this player any more.
    void WaitForPlayerThreads();

private:
    // A paused player decodes nothing, so a changed graph would wait for the
    // next step, seek or resume: the picture on screen is decoded again
    // through it, at its own time.
    void RedecodeShownPicture();

    // Ends a try to open on every way out of its last step.
    struct TClearTryOpen {
        TFFBasePlayer* Player;
        ~TClearTryOpen() { Player->FTryOpen = false; }
    };

    // The end of ReadLoop, also run by a failed open in the caller's thread.
    void ReadCleanup(TVideoState* is, int ret);
    // Sends a command to the video or the audio graph, or with queue queues
    // it for pts.
    bool FilterCommand(bool video, bool queue, const std::string& target, const std::string& cmd,
                       const std::string& arg, int flags, double pts);
    void SwitchStreamIndex(AVMediaType type, int Value);

    mutable std::mutex FErrLock;
    std::string FLastErrMsg;
    mutable std::mutex FTextLock;
    std::string Fvfilters;
    std::string Fafilters;
    std::recursive_mutex FDataLock;
    mutable std::mutex FHandlerLock;
    // The option dictionaries are read by the decoder threads while an open
    // re-initialises them.
    std::mutex FOptionsLock;
};

} // namespace media
