// Opening and closing a file, the play thread's event loop, the position
// report and the repeat action of the player.
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "engine/sdl_events.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_stream.h"
#include "platform/rtl/main_thread.h"
#include "platform/window/sdl_events.h"

namespace media {

namespace lib = engine::lib;

namespace {

// Seconds the play thread sleeps at most between two refreshes.
constexpr double REFRESH_RATE = 0.01;

// Switches the main-thread marshalling off for one wait and back after it.
class TSyncOff {
public:
    // The exchange hands back the earlier value, so waits may nest: an inner guard saves and
    // restores false, and the outermost one brings back what was set before.
    TSyncOff() : FOld(engine::SyncEnabled.exchange(false)) {}
    ~TSyncOff() { engine::SyncEnabled = FOld; }

private:
    bool FOld;
};

// SDL's events need pumping: the UI thread does it wherever real windows
// exist; drivers without windows are served by the player's own thread.
bool PlayerPumpsSDL() {
    // The window layer pumps SDL and routes the player's window events.
    if (plat::LayerPumpsSDL()) return false;
    std::string driver = engine::SDLLoader()->CurrentVideoDriver();
    return driver.empty() || driver == "dummy" || driver == "offscreen";
}

} // namespace

// Polls for at most 1000 rounds of 10 ms, about ten seconds, pumping messages so that an open
// which needs this thread can go on. It may give up with the open still pending, so DoOpen tests
// FTryOpen again.
void TFFBasePlayer::WaitForPendingOpen() {
    TSyncOff sync_off;
    for (int i = 0; i < 1000 && !engine::AppTerminating && FTryOpen; i++) {
        engine::PumpMessages();
        plat::Sleep(10);
    }
}

bool TFFBasePlayer::DoOpen(const std::string& AFileName, HWND AScreenHandle, bool APaused, bool AWait) {
    WaitForPendingOpen();
    if (FTryOpen) {
        ReportError("Current trying open is not completed.", true);
        return false;
    }
    // SDL2 is masked out of this test so that its absence gets its own message below.
    if (!engine::FFLoader().Loaded(
            static_cast<engine::TLibraries>(engine::PlayerLibraries & ~engine::LibrarySet(engine::SDL2)))) {
        ReportError("FFmpeg libraries not loaded.", true);
        return false;
    }
    if (!engine::FFLoader().Loaded(engine::SDL2)) {
        ReportError("SDL2 not loaded.", true);
        return false;
    }
    if (!InitSDL()) {
        DoOpenFailed();
        return false;
    }
    if (Faudio_disable && (Fvideo_disable || Fdisplay_disable)) {
        ReportError("Cannot disable audio and video/display at the same time.", true);
        DoOpenFailed();
        return false;
    }

    // The previous file closes without clearing the settings made for this open.
    FLoading = true;
    // Stop has to wait here: ResetState may run on the play thread and reads FLoading there.
    // Lowering the flag before the close is done would wipe the settings of the new open; leaving
    // it raised after an exception would keep later closes from clearing theirs.
    try {
        Stop(true);
    } catch (...) {
        FLoading = false;
        throw;
    }
    FLoading = false;

    FDisplayRect = plat::TRect();
    FreeEventThread();
    ClearPlayEvents();
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;
    if (plat::IsMainThread()) {
        plat::Sleep(10);
        engine::PumpMessages();
        plat::Sleep(10);
    }
    FEventQueue->Reset();
    if (Fdisplay_disable) Fvideo_disable = true;
    InitFlushPacket();
    if (plat::IsMainThread()) ThreadCoInitialize();

    // Without AWait a successful return leaves this flag raised, which holds back a second DoOpen
    // in WaitForPendingOpen until the opening is finished.
    FTryOpen = true;
    try {
        SetScreenHandle(AScreenHandle);
        if (!StreamOpen(AFileName, Ffile_iformat, APaused, AWait)) {
            // FLoading is false by now, so this close also clears the settings made for the failed
            // open.
            CloseStream();
            FTryOpen = false;
            return false;
        }
        Finput_filename = AFileName;
        if (AWait) StartPlay();
        return true;
    } catch (...) {
        FTryOpen = false;
        throw;
    }
}

// Takes an opened file into play: runs DoFileOpen, replaces the event thread, starts the play
// thread and returns once EventLoop has raised FLooping or the application is terminating.
void TFFBasePlayer::StartPlay() {
    TClearTryOpen clear{this};
    TVideoState* is = FVideoState;
    if (!is) return;
    try {
        FDecoder->SetFileHandle(is->ic);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, "%s", e.what());
    }
    {
        // Options given before an open apply to that open only.
        std::lock_guard guard(FOptionsLock);
        FOptions->init_opts();
    }
    if (FTriggerEventInMainThread)
        engine::CallInMainThread([this] { DoFileOpen(); });
    else
        DoFileOpen();

    FreeEventThread();
    FFFEventThread = std::make_unique<TFFEventThread>(this);
    // Must be lowered before the play thread exists. Lowered later, it could erase the value set
    // by EventLoop, and the wait below would last until the application ends.
    FLooping = false;
    new TPlayThread(this);
    while (!FLooping && !engine::AppTerminating)
        plat::Sleep(10);
    // The first picture of a paused open may have come before the play
    // thread announced itself: the state it reported stays the last word.
    if (is->paused && is->open_paused != 1 && FState != psPause) SetPlayState(psPause);

    if (!PlayerPumpsSDL())
        engine::InstallSDLEventPump();
    else if (!SDLEventThread)
        new TSDLEventThread();
}

// With a file open, asks for the close by RequestClose and, if told to wait, repeats the request
// until FStopEvent is signalled or the file is gone; a play thread that does not answer has its
// file closed from here. Without AWaitForStop the file may still be open on return.
void TFFBasePlayer::Stop(bool AWaitForStop) {
    TVideoState* is = FVideoState;
    if (!is) {
        // An open in progress is cancelled through the interrupt callback.
        FLastRead = 0;
        if (TVideoState* opening = FVideoStateCB) opening->abort_request = 1;
        if (!AWaitForStop) return;
        // A play thread that closed its file itself may still be ending.
        TSyncOff sync_off;
        while (!engine::AppTerminating && FStopEvent->WaitFor(10) != plat::TWaitResult::wrSignaled)
            engine::PumpMessages();
        return;
    }

    if (is->paused) TogglePauseState(is);
    is->step = 0;
    RequestClose(is);
    if (!AWaitForStop) return;

    TSyncOff sync_off;
    int counter = 1;
    while (!engine::AppTerminating) {
        if (FStopEvent->WaitFor(10) != plat::TWaitResult::wrTimeout) break;
        engine::PumpMessages();
        if (!FVideoState) break;
        // A failed lock means another thread is at work on the file, so the round is not counted
        // against the play thread.
        if (!LockData(10)) {
            if (FVideoState) continue;
            break;
        }
        counter++;
        TVideoState* open = FVideoState;
        // The counter is 2 in the first locked round. The request is thus repeated for 9 rounds,
        // or for up to 19 while the file is still reading; the next locked round closes the file
        // here.
        if (open && (counter <= 10 || (counter <= 20 && open->Reading))) {
            RequestClose(open);
            FDataLock.unlock();
            continue;
        }
        // The play thread does not answer: close the file from here.
        if (open) CloseStream();
        FDataLock.unlock();
        break;
    }
    if (engine::AppTerminating) CloseStream();
    // After a close from this thread the play thread still has to notice the null FVideoState and
    // leave its loop, so its end is awaited separately.
    while (!engine::AppTerminating && FStopEvent->WaitFor(100) != plat::TWaitResult::wrSignaled)
        engine::PumpMessages();
}

// Both pointers are cleared before the delete, so a thread that loads them afterwards finds null
// and not a freed object. With no file open it still closes the screen and resets the state.
void TFFBasePlayer::CloseStream() {
    if (TVideoState* is = FVideoState) {
        StreamClose(is);
        FVideoState = nullptr;
        FVideoStateCB = nullptr;
        delete is;
    }
    CloseScreen();
    ResetState();
}

// The position fields are reset on every call; the per-file settings are kept while DoOpen has
// FLoading raised.
void TFFBasePlayer::ResetState() {
    FState = psStop;
    FLastPTS = AV_NOPTS_VALUE;
    FLastPos = -1;
    FCurrentPTS = -1;
    FCurrentPos = -1;
    Fseek_by_bytes = -1;
    FFrameWidth = 0;
    FFrameHeight = 0;
    FHookingAVFrame = nullptr;
    if (!FLoading) {
        for (std::string& specifier : Fwanted_stream_spec)
            specifier.clear();
        Ffile_iformat = nullptr;
        Fis_custom_format = 0;
        Fstart_time = AV_NOPTS_VALUE;
        FPlayTime = AV_NOPTS_VALUE;
        FRepeatType = rtNone;
        FVerticalFlip = false;
        Faudio_codec_name.clear();
        Fvideo_codec_name.clear();
        Fsubtitle_codec_name.clear();
        if (engine::FFLoader().Loaded(engine::LibrarySet(engine::avUtil))) {
            std::lock_guard guard(FOptionsLock);
            FOptions->init_opts();
        }
    }
    FSeekEvent->SetEvent();
    FSeeking = false;
}

// Picks a clock, turns it into a time and a byte position, queues a position event if either moved
// enough, and then checks the play time limit. It also runs on decoder threads, through
// DecoderDecodeFrame.
void TFFBasePlayer::UpdatePosition() {
    TVideoState* is = FVideoState;
    if (!is || is->IsImage2) return;
    const bool has_video = is->video_st != nullptr;
    const bool has_audio = is->audio_st != nullptr;
    // With UseAudioPosition the sound tells the position while the external
    // clock runs at another speed.
    const bool audio_speed =
        FUseAudioPosition && GetMasterSyncType(is) == AV_SYNC_EXTERNAL_CLOCK && is->extclk.speed != 1.0;
    const bool video_path = has_video && (!has_audio || (is->pictq_total_size >= 2 && !audio_speed));
    if (!video_path && (!has_audio || is->audio_frame_available != 1)) return;

    TClock* clock = &is->audclk;
    if (video_path) {
        clock = &is->vidclk;
        // The video clock has no value yet: the audio clock stands in unless video is the master,
        // otherwise the external clock does.
        if (std::isnan(GetClock(&is->vidclk)))
            clock = has_audio && GetMasterSyncType(is) != AV_SYNC_VIDEO_MASTER ? &is->audclk : &is->extclk;
    }
    // This value only tells below whether the clock is valid; the position itself comes from
    // ClockValue.
    const double first = GetClock(clock);
    const double value = ClockValue(clock);
    int64_t pos = std::isnan(value) ? 0 : ReportedTime(value, is);
    const int64_t file_duration = is->FileDuration;
    // Sound may end before the file does. With audio of 9900 in a file of 10000, a position of
    // 9950 is reported as 10000, so that the end is reached.
    if (!video_path && is->AudioDuration > 0 && pos >= is->AudioDuration && pos < file_duration) pos = file_duration;

    // FrameQueueLastPos gives -1 without a current shown item; then the other queue is asked, and
    // at last the read position of the input.
    int64_t bytes = video_path ? FrameQueueLastPos(&is->pictq) : FrameQueueLastPos(&is->sampq);
    if (bytes < 0) {
        if (video_path && has_audio)
            bytes = FrameQueueLastPos(&is->sampq);
        else if (!video_path && has_video)
            bytes = FrameQueueLastPos(&is->pictq);
    }
    if (bytes < 0 && is->ic && is->ic->pb) bytes = lib::avio_seek(is->ic->pb, 0, SEEK_CUR);

    FCurrentPTS = pos;
    FCurrentPos = bytes;
    if (file_duration > 0 && pos >= file_duration) {
        // Forces one report of the end. With a duration of 10000, an interval of 500 and a last
        // report at 9800, the step of 200 would be too small; counted from 0 it passes. Once 10000
        // is stored, the step is 0.
        if (file_duration != FLastPTS) FLastPTS = 0;
        pos = file_duration;
    }
    const int64_t last_pts = FLastPTS;
    // The test for AV_NOPTS_VALUE comes first because subtracting that extreme value would
    // overflow.
    if (last_pts == AV_NOPTS_VALUE || std::llabs(pos - last_pts) > FPositionInterval || FLastPos < 0 ||
        FLastPos != bytes) {
        FLastPTS = pos;
        FLastPos = bytes;
        if (Handler(FOnPosition) || Handler(FOnPosition2)) PushPlayEvent({PLAY_EVENT_POSITION, pos, bytes});
    }

    const int64_t play_time = FPlayTime;
    if (play_time != AV_NOPTS_VALUE && !std::isnan(first)) {
        const int64_t start = Fstart_time;
        // A start of 5000 and a play time of 3000 give a limit of 8000. An invalid clock is kept
        // out above, since its position of 0 means nothing.
        const int64_t limit = start != AV_NOPTS_VALUE ? start + play_time : play_time;
        if (pos >= limit) DoRepeat();
    }
}

void TFFBasePlayer::DoRepeat() {
    auto seek_back = [this] {
        const int64_t start = Fstart_time;
        if (start == AV_NOPTS_VALUE)
            Seek(int64_t{0}, engine::SeekFlagSet({engine::sfBackward}), false);
        else
            Seek(start, 0, false);
    };
    switch (FRepeatType.load()) {
    case rtNone: break;
    // Must not wait: the caller can be a decoder thread, and closing waits for that thread to end.
    case rtStop: Stop(false); break;
    case rtLoop: seek_back(); break;
    case rtPause: Pause(); break;
    case rtRewind:
        Pause();
        seek_back();
        break;
    case rtEnd: SetPlayState(psEnd); break;
    }
}

// Returns with an event, or with the event untouched when the file is gone or the application
// ends; EventLoop tests for both. The first round does not sleep, later ones sleep at most 0.01 s,
// or 10000 microseconds.
void TFFBasePlayer::RefreshLoopWaitEvent(SDL_Event* event) {
    double remaining_time = 0.0;
    while (!engine::AppTerminating && !FEventQueue->Popup(event)) {
        if (remaining_time > 0.0) lib::av_usleep(static_cast<unsigned>(std::llrint(remaining_time * 1000000.0)));
        remaining_time = REFRESH_RATE;
        if (!FVideoState) return;
        // The state is looked at only under the data lock: a stop that gets
        // no answer closes the file from another thread under that lock.
        std::lock_guard guard(FDataLock);
        TVideoState* is = FVideoState;
        if (!is) return;
        // A paused file is drawn only on demand, which is why the events in EventLoop raise
        // force_refresh.
        if (!is->paused || is->force_refresh || is->seek_paused || is->open_paused) VideoRefresh(is, remaining_time);
    }
}

void TFFBasePlayer::EventLoop() {
    FLooping = true;
    while (!engine::AppTerminating) {
        SDL_Event event{};
        RefreshLoopWaitEvent(&event);
        if (engine::AppTerminating || !FVideoState) break;
        std::lock_guard guard(FDataLock);
        TVideoState* is = FVideoState;
        // The file was closed between the test above and the lock. CloseStream then has no file to
        // free but still resets the player.
        if (!is) {
            CloseStream();
            break;
        }
        switch (event.type) {
        case SDL_QUIT:
        case FF_QUIT_EVENT: CloseStream(); return;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED) {
                Fscreen_width = event.window.data1;
                Fscreen_height = event.window.data2;
                is->width = event.window.data1;
                is->height = event.window.data2;
                if (is->vis_texture) {
                    lib::SDL_DestroyTexture(is->vis_texture);
                    is->vis_texture = nullptr;
                }
                is->force_refresh = 1;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                is->force_refresh = 1;
            }
            break;
        case SDL_USEREVENT: DoUserEvent(); break;
        case FF_REFRESH_EVENT:
        case FF_REFRESH_EVENT2: is->force_refresh = 1; break;
        default: break;
        }
        // DoUserEvent may have closed the file, which leaves the local pointer dangling, so the
        // member is tested instead.
        if (!FVideoState) break;
    }
}

} // namespace media
