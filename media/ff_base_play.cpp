#include "media/ff_base_play.h"

#include <cmath>

#include "engine/ff_logger.h"
#include "platform/rtl/main_thread.h"

namespace media {

TFFBasePlayer::TFFBasePlayer(plat::TComponent* AOwner)
    : engine::TFFBaseComponent(AOwner), FSeekEvent(std::make_unique<plat::TEvent>(true, true)),
      FPictEvent(std::make_unique<plat::TEvent>(true, true)), FStopEvent(std::make_unique<plat::TEvent>(true, true)),
      FEventQueue(std::make_unique<TEventQueue>()) {
    FPlayEvent.Lock = std::make_unique<plat::TMutex>();
    FPlayEvent.Event = std::make_unique<plat::TEvent>(true, false);
    RegisterPlayer(this);
}

TFFBasePlayer::~TFFBasePlayer() {
    // The SDL event thread must not reach a freed player.
    UnregisterPlayer(this);
    ClearPlayEvents();
    if (FFFEventThread) {
        FFFEventThread->Terminate();
        // Its last event may be on its way to this thread: keep serving.
        while (!FFFEventThread->Finished()) {
            if (plat::IsMainThread())
                plat::CheckSynchronize(1);
            else
                plat::Sleep(1);
        }
        FFFEventThread.reset();
    }
}

std::string TFFBasePlayer::LastErrMsg() const {
    std::lock_guard guard(FErrLock);
    return FLastErrMsg;
}

void TFFBasePlayer::SetPlayState(TPlayState s) {
    FState = s;
    if (FOnPlayState)
        PushPlayEvent({PLAY_EVENT_STATE, s, 0});
    else if (s == psStop)
        PushPlayEvent({PLAY_EVENT_END, 0, 0});
}

void TFFBasePlayer::PushPlayEvent(const TPlayEventItem& item) {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return;
    std::lock_guard guard(*ring.Lock);
    const int n = TPlayEvent::Capacity;
    // A new item of the newest pending kind replaces it.
    if (ring.Header == ring.Tailer || ring.Events[(ring.Tailer + n - 1) % n].Kind != item.Kind) {
        ring.Tailer = (ring.Tailer + 1) % n;
        if (ring.Tailer == ring.Header) ring.Header = (ring.Header + 1) % n;
    }
    ring.Events[(ring.Tailer + n - 1) % n] = item;
    ring.Event->SetEvent();
}

bool TFFBasePlayer::PopPlayEvent(TPlayEventItem& item) {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return false;
    std::lock_guard guard(*ring.Lock);
    if (ring.Header == ring.Tailer) {
        item = TPlayEventItem{};
    } else {
        item = ring.Events[ring.Header];
        ring.Events[ring.Header] = TPlayEventItem{};
        ring.Header = (ring.Header + 1) % TPlayEvent::Capacity;
    }
    if (ring.Header == ring.Tailer) ring.Event->ResetEvent();
    return true;
}

void TFFBasePlayer::ClearPlayEvents() {
    TPlayEvent& ring = FPlayEvent;
    if (!ring.Lock) return;
    std::lock_guard guard(*ring.Lock);
    ring.Header = 0;
    ring.Tailer = 0;
    for (auto& item : ring.Events)
        item = TPlayEventItem{};
    ring.Event->SetEvent();
}

void TFFBasePlayer::ReportError(const std::string& text, bool store) {
    engine::FFLogger()->Log(this, engine::llError, text);
    if (store) {
        std::lock_guard guard(FErrLock);
        FLastErrMsg = text;
    }
}

void TFFBasePlayer::DoAudioHook(double pts, uint8_t* samples, int size) {
    TVideoState* is = FVideoState;
    if (!FAudioHook || !FOnAudioHook || !is) return;
    // Halves round to even; an unknown time stays unknown.
    int64_t time = std::isnan(pts) ? AV_NOPTS_VALUE : std::llrint(pts * 1000000.0) - is->StartTime;
    FOnAudioHook(this, time, samples, size, is->audio_tgt.freq, is->audio_tgt.channels);
}

void TFFBasePlayer::DoPosition() {
    if (FOnPosition) FOnPosition(this, FEventPTS);
    if (FOnPosition2) FOnPosition2(this, FEventPTS, FEventBytes);
}

void TFFBasePlayer::DoPlayState() {
    if (FOnPlayState) FOnPlayState(this, FEventState);
}

void TFFBasePlayer::DoOpenFailed() {
    struct TClearTryOpen {
        TFFBasePlayer* Player;
        ~TClearTryOpen() { Player->FTryOpen = false; }
    } clear{this};
    if (FOnOpenFailed) FOnOpenFailed(this);
}

void TFFBasePlayer::RequestClose(TVideoState* is) {
    SDL_Event event{};
    event.type = FF_QUIT_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(&event);
}

void TFFBasePlayer::RequestRefresh(TVideoState* is) {
    SDL_Event event{};
    event.type = FF_REFRESH_EVENT;
    event.user.data1 = is;
    FEventQueue->Push(&event);
}

} // namespace media
