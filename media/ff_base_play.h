// The preview player's core component: its shared enumerations and events,
// the fields that the player's threads, queues, clocks and audio output work
// on, and the notification helpers. The open, read, decode and display
// routines are supplied by the component's own units.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ff_base.h"
#include "engine/ff_lib_list.h"
#include "media/ff_base_play_state.h"
#include "media/ff_base_play_threads.h"
#include "platform/rtl/threads.h"

namespace media {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TShowMode { smDefault, smVideo, smWaves, smRDFT, smNone };
using TAudioVolume = int; // 0..128

using plat::TNotifyEvent;
using TPositionEvent = std::function<void(plat::TObject* Sender, int64_t APTS)>;
using TPosition2Event = std::function<void(plat::TObject* Sender, int64_t APTS, int64_t ABytes)>;
using TAudioHookEvent = std::function<void(plat::TObject* Sender, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels)>;
using TPlayStateEvent = std::function<void(plat::TObject* Sender, TPlayState APlayState)>;

// SDL user events of the play thread.
constexpr uint32_t FF_QUIT_EVENT = SDL_USEREVENT + 2;
constexpr uint32_t FF_REFRESH_EVENT = SDL_USEREVENT + 3;

class TFFBasePlayer : public engine::TFFBaseComponent {
public:
    explicit TFFBasePlayer(plat::TComponent* AOwner = nullptr);
    ~TFFBasePlayer() override;

    std::string LastErrMsg() const;
    TPlayState PlayState() const { return FState; }

    // Notifications.
    void SetPlayState(TPlayState s);
    void PushPlayEvent(const TPlayEventItem& item);
    bool PopPlayEvent(TPlayEventItem& item);
    void ClearPlayEvents();
    void ReportError(const std::string& text, bool store);
    void DoAudioHook(double pts, uint8_t* samples, int size);
    void DoPosition();
    void DoPlayState();
    void DoOpenFailed();
    void RequestClose(TVideoState* is);
    void RequestRefresh(TVideoState* is);

    // The play thread's event loop, closing, the stream threads and the
    // position report; supplied by the component's own routines.
    virtual void EventLoop() = 0;
    virtual void CloseStream() = 0;
    virtual void FreeStreamState(TVideoState* is) = 0;
    virtual void SwitchStream(TVideoState* is, AVMediaType type, int stream) = 0;
    virtual int AudioThread(TVideoState* is) = 0;
    virtual void VideoThread(TVideoState* is) = 0;
    virtual void SubtitleThread(TVideoState* is) = 0;
    virtual void ReadLoop(TVideoState* is) = 0;
    virtual void UpdatePosition() = 0;

    // Fields read and written by the player's threads.
    std::atomic<TVideoState*> FVideoState{nullptr};
    SDL_Window* Fwindow = nullptr;
    std::atomic<int64_t> Faudio_callback_time{0};
    int Fdecoder_reorder_pts = -1;
    int Fframedrop = -1;
    TPlayEvent FPlayEvent;
    std::unique_ptr<plat::TEvent> FSeekEvent;
    std::unique_ptr<plat::TEvent> FPictEvent;
    std::unique_ptr<plat::TEvent> FStopEvent;
    std::unique_ptr<TFFEventThread> FFFEventThread;
    std::atomic<bool> FSeeking{false};
    std::unique_ptr<TEventQueue> FEventQueue;
    std::atomic<bool> FTryOpen{false};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<bool> FMute{false};
    std::atomic<TAudioVolume> FAudioVolume{128};
    std::atomic<bool> FUseSoundTouch{true};
    std::atomic<bool> FAudioHook{false};
    std::atomic<uint32_t> FAudioDeviceID{0};
    std::atomic<TVideoState*> FVideoStateCB{nullptr};
    std::atomic<int64_t> FLastRead{0};
    int64_t FEventPTS = 0;
    int64_t FEventBytes = 0;
    TPlayState FEventState = psStop;
    std::atomic<TPlayState> FState{psStop};

    TNotifyEvent FOnOpenFailed;
    TPositionEvent FOnPosition;
    TPosition2Event FOnPosition2;
    TAudioHookEvent FOnAudioHook;
    TPlayStateEvent FOnPlayState;

private:
    mutable std::mutex FErrLock;
    std::string FLastErrMsg;
};

} // namespace media
