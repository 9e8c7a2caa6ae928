/*
 * Runs the player's screen: it queues decoded pictures and subtitles, shows them when the clocks
 * say so, and draws into an SDL window of its own or into a host's pixels. QueuePicture passes
 * each picture through the hooks into the picture queue, from which VideoRefresh takes the due
 * one, drops late ones and calls VideoDisplay. Renderer, window and host link change under
 * FwindowLock, which the timer and the change of host merely try to take, since a drawing that
 * holds it may be waiting for the UI thread. Resizes and exposures from either kind of screen end
 * up as events in FEventQueue.
 */
#include "media/ff_player.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "engine/sdl_events.h"
#include "media/ff_base_play_clocks.h"
#include "media/ff_base_play_threads.h"
#include "platform/rtl/main_thread.h"

namespace media {

namespace lib = engine::lib;

// The VCL timer as the player uses it: while enabled, the handler runs on the
// UI thread every interval. A small thread keeps the time and queues the
// ticks, one at a time.
class TPlayerTimer {
public:
    // The state is shared because a queued tick may come to run after the timer has gone. The
    // thread starts last, once the handler and the interval it uses are in place.
    TPlayerTimer(std::function<void()> AOnTimer, int AIntervalMs)
        : FState(std::make_shared<TState>()), FInterval(AIntervalMs) {
        FState->OnTimer = std::move(AOnTimer);
        FThread = std::thread([this] { Run(); });
    }

    // A tick queued before runs nothing; one running on another thread ends
    // first.
    ~TPlayerTimer() {
        {
            std::lock_guard guard(FState->Lock);
            FState->Stopping = true;
        }
        FState->Wake.notify_all();
        FThread.join();
        // After the join no new tick can be queued, and taking this lock waits for a handler that
        // is still running. The handler itself holds it, so the timer must not be destroyed from
        // within its own handler.
        std::lock_guard tick(FState->TickLock);
        FState->OnTimer = nullptr;
    }

    // May be called from the handler, which runs under TickLock and not under Lock. Switching off
    // does not wait for a running handler, and switching on a timer that is on does not restart
    // its interval.
    void SetEnabled(bool Value) {
        {
            std::lock_guard guard(FState->Lock);
            FState->Enabled = Value;
        }
        FState->Wake.notify_all();
    }

    bool Enabled() const {
        std::lock_guard guard(FState->Lock);
        return FState->Enabled;
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Enabled = false;
        bool Stopping = false;
        // Set when a tick is queued and cleared when it starts, so a UI thread busy for a second
        // finds one tick waiting and not ten.
        bool TickQueued = false;
        // Held while the handler runs.
        std::mutex TickLock;
        std::function<void()> OnTimer;
    };

    void Run() {
        std::shared_ptr<TState> state = FState;
        std::unique_lock lock(state->Lock);
        while (!state->Stopping) {
            if (!state->Enabled) {
                // No condition is needed here: the loop looks at Stopping and Enabled again after
                // each wake, a spurious one included.
                state->Wake.wait(lock);
                continue;
            }
            // True means stopped or switched off, which the loop then sorts out; false means the
            // whole interval has passed and a tick is due.
            if (state->Wake.wait_for(lock, std::chrono::milliseconds(FInterval),
                                     [&] { return state->Stopping || !state->Enabled; }))
                continue;
            if (state->TickQueued) continue;
            state->TickQueued = true;
            // The tick holds the state weakly, so one left in the queue does not keep a destroyed
            // timer's state alive.
            plat::Queue([weak = std::weak_ptr<TState>(state)] {
                std::shared_ptr<TState> alive = weak.lock();
                if (!alive) return;
                {
                    std::lock_guard guard(alive->Lock);
                    alive->TickQueued = false;
                    // Drops a tick that was queued before the timer was switched off. Lock is
                    // released at the end of this block, so the handler is free to call
                    // SetEnabled.
                    if (!alive->Enabled) return;
                }
                std::lock_guard tick(alive->TickLock);
                if (alive->OnTimer) alive->OnTimer();
            });
        }
    }

    std::shared_ptr<TState> FState;
    int FInterval;
    std::thread FThread;
};

TCustomPlayer::TCustomPlayer(plat::TComponent* AOwner) : TFFBasePlayer(AOwner) {
    // The timer starts switched off; VideoOpen and HostNotify switch it on when a size has to be
    // settled.
    FTimer = std::make_unique<TPlayerTimer>([this] { DeferredPosTimer(); }, 100);
}

void TCustomPlayer::ShutDown() {
    // The destructor calls this again after an explicit call, which then does nothing.
    if (FShutDown) return;
    FShutDown = true;
    WaitForPendingOpen();
    // Nothing fires into the owner while stopping.
    SetHandler(FOnVideoHook, TVideoHookEvent());
    SetHandler(FOnPosition, TPositionEvent());
    SetHandler(FOnPlayState, TPlayStateEvent());
    SetHandler(FOnAudioHook, TAudioHookEvent());
    SetHandler(FOnFrameHook, TFrameHookEvent());
    try {
        // An exception that left here would end the program when the call comes from the
        // destructor, so it is logged instead.
        Stop(true);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, "%s", e.what());
    }
    // A failed open's thread may still be on its way into this player.
    WaitForPlayerThreads();
}

TCustomPlayer::~TCustomPlayer() {
    ShutDown();
    {
        // The renderer goes before the window it draws in. Both need the lock, as does the tick of
        // the timer, which uses the host link and is destroyed after this block.
        std::lock_guard guard(FwindowLock);
        DestroyRenderer(nullptr);
        DestroyWindow();
        FScreenHandle = 0;
    }
    // No host notification can reach the timer any more.
    FTimer.reset();
    if (FSDLInit) {
        engine::TSDLLoader* loader = engine::SDLLoader();
        // SDL stops with its last client: its event pump goes first.
        if (loader->ClientCount() <= 1) StopSDLEventThread();
        loader->Quit(this);
    }
}

bool TCustomPlayer::Open(const std::string& AFileName, HWND AScreenHandle, bool APaused) {
    return DoOpen(AFileName, AScreenHandle, APaused, true);
}

void TCustomPlayer::TryOpen(const std::string& AFileName, HWND AScreenHandle, bool APaused) {
    DoOpen(AFileName, AScreenHandle, APaused, false);
}

void TCustomPlayer::SetAspectRatio(double Value) {
    if (Value == FAspectRatio) return;
    FAspectRatio = Value;
    // While paused no new picture would come to show the new ratio, so the last one has to be
    // drawn again.
    if (TVideoState* is = FVideoState) RequestRefresh(is);
}

int TCustomPlayer::VideoHookBitsPixel() const {
    // CurrentFrame uses one converter and the video hook the other; the setter below keeps the two
    // at the same depth, and any other change of one would break this.
    assert(FRGBConverter->BitsPixel() == FHookConverter->BitsPixel());
    return FRGBConverter->BitsPixel();
}

void TCustomPlayer::SetVideoHookBitsPixel(int Value) {
    FRGBConverter->SetBitsPixel(Value);
    FHookConverter->SetBitsPixel(Value);
}

std::vector<std::string> TCustomPlayer::VideoDrivers() const {
    return engine::SDLLoader()->VideoDrivers();
}

std::string TCustomPlayer::VideoDriver() const {
    return engine::SDLLoader()->CurrentVideoDriver();
}

// Lets the owner's handler see and change a picture as an RGB bitmap. QueuePicture does not look
// at the result, so a picture whose hook failed is queued all the same.
bool TCustomPlayer::DoVideoHook(TVideoState* is, AVFrame* frame, double pts) {
    if (!FVideoHook) return false;
    TVideoHookEvent handler = Handler(FOnVideoHook);
    if (!handler) return false;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    if (!FHookConverter->PictureToRGB(frame->data, frame->linesize, format, frame->width, frame->height, true)) {
        engine::FFLogger()->Log(this, engine::llError, FHookConverter->LastErrMsg());
        return false;
    }
    bool update = true;
    try {
        handler(this, FHookConverter->Bitmap(), ReportedTime(pts, is), update);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, std::string("Error occurs OnVideoHook: ") + e.what());
        return false;
    }
    // A handler that just looked clears update, which spares the picture the way back through RGB
    // and the loss that comes with it.
    if (!update) return true;
    FHookConverter->BitmapToRGB();
    // The filter's picture may be shared: write into a copy of our own.
    if (lib::av_frame_make_writable(frame) < 0 ||
        !FHookConverter->RGBToPicture(frame->data, frame->linesize, format, frame->width, frame->height)) {
        engine::FFLogger()->Log(this, engine::llError, FHookConverter->LastErrMsg());
        return false;
    }
    return true;
}

// Runs on the decoding side. The hooks come first, so they work on src_frame while it is still the
// caller's alone and before a slot in the queue is asked for.
int TCustomPlayer::QueuePicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                int serial) {
    FHookingAVFrame = src_frame;
    DoVideoHook(is, src_frame, pts);
    DoFrameHook(is, src_frame, src_frame->linesize, src_frame->format, src_frame->width, src_frame->height, pts);
    TFFFrame* vp = FrameQueuePeekWritable(&is->pictq);
    if (!vp) return -1;
    {
        // CurrentFrame may be converting the picture in this slot on another thread, so picture
        // and fields change together under the slot's lock.
        std::lock_guard guard(*vp->lock);
        vp->sar = src_frame->sample_aspect_ratio;
        vp->uploaded = 0;
        vp->width = src_frame->width;
        vp->height = src_frame->height;
        vp->format = src_frame->format;
        FFrameWidth = vp->width;
        FFrameHeight = vp->height;
        vp->pts = pts;
        vp->duration = duration;
        vp->pos = pos;
        vp->serial = serial;
        SetDefaultWindowSize(vp->width, vp->height, vp->sar);
        // Moves the reference without copying pixels and leaves src_frame blank, which is why its
        // size, format and aspect are read above.
        lib::av_frame_move_ref(vp->frame, src_frame);
    }
    FrameQueuePush(&is->pictq);
    is->pictq_total_size++;
    return 0;
}

// Decodes straight into a free slot of the queue. The slot counts as filled once it is pushed, so
// a subtitle that is not kept is freed and the next one takes the same slot.
void TCustomPlayer::SubtitleThread(TVideoState* is) {
    for (;;) {
        TFFFrame* sp = FrameQueuePeekWritable(&is->subpq);
        if (!sp) return;
        int got_subtitle = DecoderDecodeFrame(&is->subdec, nullptr, &sp->sub, this);
        if (got_subtitle < 0) return;
        // Format 0 is a bitmap subtitle; text ones are not queued here.
        if (got_subtitle && sp->sub.format == 0) {
            // The stamp is in AV_TIME_BASE units, so 2 500 000 becomes 2.5 seconds; one without a
            // stamp counts from 0.
            sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? static_cast<double>(sp->sub.pts) / AV_TIME_BASE : 0;
            sp->serial = is->subdec.pkt_serial;
            sp->width = is->subdec.avctx->width;
            sp->height = is->subdec.avctx->height;
            sp->uploaded = 0;
            FrameQueuePush(&is->subpq);
        } else if (got_subtitle) {
            lib::avsubtitle_free(&sp->sub);
        }
    }
}

// Shows at most one new picture a call. remaining_time comes in as the longest wait the caller
// would make and is only ever lowered, so the nearest thing due decides when the next call comes.
void TCustomPlayer::VideoRefresh(TVideoState* is, double& remaining_time) {
    // TryScreenHandle is taking the screen apart, so there is nothing to draw on.
    if (FHandleChanging) return;
    bool seek_finishing = is->seek_done;
    if (!is->paused && GetMasterSyncType(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime) CheckExternalClockSpeed(is);

    if (!Fdisplay_disable && is->show_mode != SHOW_MODE_VIDEO && is->audio_st) {
        const double time = ClockNow();
        // Waves are drawn once in Frdftspeed seconds. With a last drawing at 10.00 and a speed of
        // 0.02, a call at 10.01 draws nothing and asks to be back in 0.01, unless a refresh is
        // forced.
        if (is->force_refresh || is->last_vis_time + Frdftspeed < time) {
            VideoDisplay(is);
            if (!FVideoState) return;
            is->last_vis_time = time;
        }
        remaining_time = std::min(remaining_time, is->last_vis_time + Frdftspeed - time);
    }

    bool shown = false;
    while (is->video_st) {
        // Remembered for the rest of the call, so the catching up below goes on even if the flag
        // is cleared meanwhile.
        if (is->seek_done) seek_finishing = true;
        if (FrameQueueNbRemaining(&is->pictq) == 0) {
            // Nothing new: a requested redraw shows the last picture again.
            if (is->force_refresh && !Fdisplay_disable) {
                VideoDisplay(is);
                // A screen that could not be made has closed the file.
                if (!FVideoState) return;
            }
            break;
        }
        TFFFrame* lastvp = FrameQueuePeekLast(&is->pictq);
        TFFFrame* vp = FrameQueuePeek(&is->pictq);
        // Pictures decoded before a seek made while paused never show.
        if (is->seek_paused == 1) vp->serial = -1;
        // Passes over pictures of an older serial, queued before a seek, and, when stepping by key
        // frames, those in between. Neither kind touches the clock or the timer.
        if ((FStepToKeyFrame && !vp->frame->key_frame) || vp->serial != is->videoq.serial) {
            FrameQueueNext(&is->pictq);
            continue;
        }
        // The first picture of a new serial starts the timer afresh; else the time spent seeking
        // would count as lateness and pictures would be dropped.
        if (lastvp->serial != vp->serial) is->frame_timer = ClockNow();
        // The clock takes the waiting picture's stamp but the picture stays in the queue. A paused
        // open or seek goes on instead, as it has its first picture to show.
        if (is->paused && !is->open_paused && !is->seek_paused) {
            lib::SDL_LockMutex(is->pictq.mutex);
            UpdateVideoPts(is, vp->pts, vp->pos, vp->serial);
            lib::SDL_UnlockMutex(is->pictq.mutex);
            break;
        }

        const double last_duration = VpDuration(is, lastvp, vp);
        const double delay = ComputeTargetDelay(last_duration, is);
        const double time = ClockNow();
        // With frame_timer at 10.00 and a delay of 0.04, a call at 10.03 leaves with 0.01 to wait.
        // One at 10.05 shows the picture and moves the timer to 10.04, not 10.05, so small delays
        // do not add up.
        if (time < is->frame_timer + delay) {
            remaining_time = std::min(is->frame_timer + delay - time, remaining_time);
            break;
        }
        is->frame_timer += delay;
        // Too far behind, the timer jumps to now instead of rushing through all the pictures
        // missed.
        if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
        lib::SDL_LockMutex(is->pictq.mutex);
        // A picture without a stamp must not put a NaN into the clock that others are measured
        // against.
        if (!std::isnan(vp->pts)) UpdateVideoPts(is, vp->pts, vp->pos, vp->serial);
        lib::SDL_UnlockMutex(is->pictq.mutex);

        // Another picture has to be waiting before this one may be dropped, so the queue is not
        // emptied by dropping. A step shows the very next picture, however late.
        if (FrameQueueNbRemaining(&is->pictq) > 1 && !is->step) {
            TFFFrame* nextvp = FrameQueuePeekNext(&is->pictq);
            const double duration = VpDuration(is, vp, nextvp);
            // Above zero Fframedrop allows dropping with any master clock, below zero only while
            // video is not the master, and at zero not at all.
            const bool may_drop = Fframedrop > 0 || (Fframedrop && GetMasterSyncType(is) != AV_SYNC_VIDEO_MASTER);
            // After an exact seek the first picture is the one asked for.
            const bool catch_up = seek_finishing && vp->serial != is->exact_video_serial;
            // With the timer at 10.04 and a duration of 0.04, a picture is late after 10.08, when
            // the next one is due. Devices are exempt from this, though not from the catching up
            // after a seek.
            if (catch_up || (may_drop && time > is->frame_timer + duration && !is->IsDevice)) {
                FrameQueueNext(&is->pictq);
                continue;
            }
        }

        if (is->subtitle_st) {
            while (FrameQueueNbRemaining(&is->subpq) > 0) {
                TFFFrame* sp = FrameQueuePeek(&is->subpq);
                TFFFrame* sp2 = FrameQueueNbRemaining(&is->subpq) > 1 ? FrameQueuePeekNext(&is->subpq) : nullptr;
                // This is the stamp just set from vp, so subtitles are judged by the picture about
                // to show.
                const double video_pts = is->vidclk.pts;
                // A subtitle goes when it is from before a seek, when its time is over or when the
                // next has begun. One at 5.0 with an end_display_time of 2000 milliseconds goes
                // once the picture's stamp passes 7.0.
                if (sp->serial != is->subtitleq.serial ||
                    video_pts > sp->pts + static_cast<double>(sp->sub.end_display_time) / 1000 ||
                    (sp2 && video_pts > sp2->pts + static_cast<double>(sp2->sub.start_display_time) / 1000)) {
                    if (sp->uploaded && is->sub_texture) {
                        // Its rectangles leave the texture with it.
                        for (unsigned i = 0; i < sp->sub.num_rects; i++) {
                            const AVSubtitleRect* sub_rect = sp->sub.rects[i];
                            if (sub_rect->w <= 0 || sub_rect->h <= 0) continue;
                            const SDL_Rect area{sub_rect->x, sub_rect->y, sub_rect->w, sub_rect->h};
                            void* pixels = nullptr;
                            int pitch = 0;
                            if (lib::SDL_LockTexture(is->sub_texture, &area, &pixels, &pitch) == 0) {
                                auto* row = static_cast<uint8_t*>(pixels);
                                // Rows advance by the pitch, which may be wider than the
                                // rectangle's four bytes a pixel, so each is cleared on its own.
                                for (int j = 0; j < sub_rect->h; j++, row += pitch)
                                    std::memset(row, 0, static_cast<size_t>(sub_rect->w) * 4);
                                lib::SDL_UnlockTexture(is->sub_texture);
                            }
                        }
                    }
                    FrameQueueNext(&is->subpq);
                } else {
                    // The first subtitle still to be shown ends the search; those behind it stay
                    // for later pictures.
                    break;
                }
            }
        }

        FrameQueueNext(&is->pictq);
        shown = true;
        // A step runs the player just long enough for one picture, then this puts it back into
        // pause.
        if (is->step && !is->paused && !is->force_refresh) TogglePauseState(is);
        if (is->step_to_key_frame && !is->paused) {
            is->step_to_key_frame = 0;
            TogglePauseState(is);
        }
        is->force_refresh = 1;
        break;
    }

    if (shown) {
        // The exchange below hands the 1 to one caller only, so of this thread and the video
        // thread just one reports the pause.
        is->seek_paused = 0;
        // The first picture of a paused open reports the pause when the
        // video thread has not done it yet.
        if (is->open_paused.exchange(0) == 1 && is->paused) SetPlayState(psPause);
    }
    if (!Fdisplay_disable && is->force_refresh && is->show_mode == SHOW_MODE_VIDEO && is->pictq.rindex_shown) {
        VideoDisplay(is);
        if (!FVideoState) return;
    }
    UpdatePosition();
    // Cleared after the drawing that served it. The returns above skip this because the state has
    // gone with the file.
    is->force_refresh = 0;
}

void TCustomPlayer::DoFileOpen() {
    TVideoState* is = FVideoState;
    if (!is) return;
    if (TFileOpenEvent handler = Handler(FOnFileOpen)) {
        // A width and height of -1 tell the handler that there is no video or that its size is not
        // known.
        int width = -1;
        int height = -1;
        if (AVStream* st = is->video_st; st && st->codecpar->width > 0) {
            width = st->codecpar->width;
            height = st->codecpar->height;
        }
        const int64_t duration = is->IsImage2 ? 0 : is->FileDuration.load();
        // The handler takes plain ints by reference, so the members go through copies and are
        // written back once it has returned.
        int screen_width = Fscreen_width;
        int screen_height = Fscreen_height;
        handler(this, duration, width, height, screen_width, screen_height);
        Fscreen_width = screen_width;
        Fscreen_height = screen_height;
    }
    // The host's size is asked for where the handler left either side at 0, and it then replaces
    // both.
    if (FScreenHandle && (Fscreen_width == 0 || Fscreen_height == 0)) {
        int width = 0;
        int height = 0;
        std::unique_ptr<TPlayerHostLink> host = TPlayerHostLink::Find(FScreenHandle);
        if (host && host->ClientSize(width, height)) {
            Fscreen_width = width;
            Fscreen_height = height;
        }
    }
}

void TCustomPlayer::SetShowMode(TShowMode Value) {
    FShowMode = Value;
    TVideoState* is = FVideoState;
    if (!is) return;
    int mode = Value;
    // The default is settled anew for each file: the picture where there is video, else the waves.
    if (Value == smDefault) mode = is->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
    if (mode == is->show_mode) return;
    is->show_mode = mode;
    // Only when no drawing is under way: the next one redraws anyway.
    if (!Fdisplay_disable && FwindowLock.TryEnter()) {
        // Wipes what the former mode left on the screen. A host's pixels have to be locked before
        // the renderer may write to them, and are unlocked again below.
        if (Frenderer && (!FHostLink || LockHostPixels(is, false))) {
            FillRectangle(is->xleft, is->ytop, is->width, is->height);
            if (FHostLink) FHostLink->UnlockPixels(true);
        }
        FwindowLock.Leave();
    }
    is->force_refresh = 1;
}

// Gives the picture now on the screen as a bitmap that stays the converter's own: the caller must
// not free it, and a later conversion may overwrite it.
bool TCustomPlayer::CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) {
    TVideoState* is = FVideoState;
    if (!is || !is->video_st) return false;
    TFFFrame* vp = is->pictq.current;
    if (!vp || !vp->lock) return false;
    // Keeps QueuePicture from putting another picture into the slot, and DestroyRenderer from
    // resetting it, during the conversion.
    std::lock_guard guard(*vp->lock);
    AVFrame* frame = vp->frame;
    // A picture not yet uploaded has not been drawn, so it is not the current one to a viewer.
    if (!vp->uploaded || !frame || frame->linesize[0] == 0 || frame->format < 0 || frame->format >= AV_PIX_FMT_NB)
        return false;
    if (!FRGBConverter->PictureToRGB(frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, true)) {
        ReportError(FRGBConverter->LastErrMsg(), false);
        return false;
    }
    ABitmap = FRGBConverter->Bitmap();
    APTS = ReportedTime(vp->pts, is);
    return true;
}

// Screen ----------------------------------------------------------------------

std::string TCustomPlayer::WindowTitle() const {
    // The title is copied under the lock, as CreateScreen may read it while another thread sets
    // it.
    std::lock_guard guard(FTitleLock);
    return Fwindow_title;
}

void TCustomPlayer::SetWindowTitle(const std::string& Value) {
    std::lock_guard guard(FTitleLock);
    Fwindow_title = Value;
}

namespace {

std::string SDLErrorText() {
    const char* error = lib::SDL_GetError();
    // A std::string must not be made from a null pointer.
    return error ? error : "";
}

std::string RenderDriverHint() {
    const char* hint = lib::SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return hint ? hint : "";
}

} // namespace

// Draws in software straight into the host's memory: the surface wraps the pixels without copying
// or owning them, so they have to outlive it or be replaced.
bool TCustomPlayer::CreateHostRenderer(const TPlayerHostPixels* APixels) {
    // A host without pixels for now gets a renderer over a pixel of our own;
    // the drawing moves it onto the host's pixels once they are there.
    FHostSurface = APixels ? lib::SDL_CreateRGBSurfaceWithFormatFrom(APixels->Bits, APixels->Width, APixels->Height, 32,
                                                                     APixels->Pitch, SDL_PIXELFORMAT_ARGB8888)
                           : lib::SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!FHostSurface) return false;
    Frenderer = lib::SDL_CreateSoftwareRenderer(FHostSurface);
    if (!Frenderer) {
        lib::SDL_FreeSurface(FHostSurface);
        FHostSurface = nullptr;
        return false;
    }
    // Remembers which pixels the surface wraps; an empty record stands for the pixel of our own.
    FHostPixels = APixels ? *APixels : TPlayerHostPixels();
    return true;
}

// Keeps the screen there is, links to the host or makes a window, and then sees to a renderer. The
// sizes go in as wishes and come out as the host's own where there is one. A failure closes the
// stream, so the caller must not touch its state after false.
bool TCustomPlayer::CreateScreen(HWND AHost, int& AWidth, int& AHeight) {
    // VideoOpen holds this lock already when it calls, so it has to be one that the same thread
    // can take twice.
    std::lock_guard guard(FwindowLock);
    std::string window_error;
    if (Fwindow || FHostLink) {
        // A host keeps the size its owner gives it.
        if (Fwindow)
            lib::SDL_SetWindowSize(Fwindow, AWidth, AHeight);
        else
            FHostLink->ClientSize(AWidth, AHeight);
        // A window or host whose renderer was destroyed, as CloseScreen does between files, goes
        // on to get a new one.
        if (Frenderer) return true;
    } else if (AHost) {
        FHostLink = TPlayerHostLink::Find(AHost);
        if (FHostLink) {
            FHostLink->ClientSize(AWidth, AHeight);
            // Without this the host is drawn on but tells nothing of its closing, resizing or
            // exposure.
            if (FHijackWndProc)
                FHostLink->Listen([this](THostNotification ANotification, int AWidth, int AHeight) {
                    return HostNotify(ANotification, AWidth, AHeight);
                });
        } else {
            // A handle without a host is an error and does not fall back to a window of our own.
            window_error = "no host surface has the handle " + std::to_string(AHost);
        }
    } else {
        uint32_t flags = SDL_WINDOW_SHOWN | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (Fis_full_screen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        std::string title = WindowTitle();
        if (title.empty()) {
            TVideoState* is = FVideoState;
            title = (is ? is->filename : std::string()) + " @ " + ClassName() + "." + Name();
        }
        SDL_Window* window = lib::SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                                   AWidth, AHeight, flags);
        if (window) {
            // The id is kept because DestroyWindow needs it to take the handler off again.
            FWindowID = lib::SDL_GetWindowID(window);
            // Events of the window come by its id from whoever pumps SDL.
            engine::AddSDLWindowHandler(FWindowID, [this](const SDL_Event& AEvent) { HandleOwnWindowEvent(AEvent); });
            SetPlayerWindow(this, window);
        } else {
            window_error = SDLErrorText();
        }
    }
    if (!Fwindow && !FHostLink) {
        ReportError("Could not create SDL window: " + window_error, true);
        CloseStream();
        return false;
    }

    // SDL reads this hint when a texture is made, so it has to be set before the first one.
    lib::SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (FHostLink) {
        TPlayerHostPixels pixels;
        const bool locked = FHostLink->LockPixels(pixels);
        CreateHostRenderer(locked ? &pixels : nullptr);
        if (locked) FHostLink->UnlockPixels(false);
    } else {
        // An accelerated renderer in step with the display is tried first, then whichever one SDL
        // can give.
        Frenderer = lib::SDL_CreateRenderer(Fwindow, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!Frenderer) {
            engine::FFLogger()->Log(this, engine::llWarning, "Failed to initialize a hardware accelerated renderer: %s",
                                    SDLErrorText().c_str());
            Frenderer = lib::SDL_CreateRenderer(Fwindow, -1, 0);
        }
    }
    if (Frenderer) {
        SDL_RendererInfo info{};
        if (lib::SDL_GetRendererInfo(Frenderer, &info) == 0)
            engine::FFLogger()->Log(
                this, engine::llInfo,
                "Current render driver: %s, flags: %d, formats num: %d, formats: %d, width: %d, height: %d",
                info.name ? info.name : "", static_cast<int>(info.flags), static_cast<int>(info.num_texture_formats),
                static_cast<int>(info.num_texture_formats ? info.texture_formats[0] : 0), info.max_texture_width,
                info.max_texture_height);
        // Taken from the hint, not from the renderer that was made. It decides whether a resize is
        // passed on at once and whether CloseScreen takes the window down too.
        FSoftwareDriver = RenderDriverHint() == "software";
        // Lets HostNotify ask for a renderer without the lock, which it must not wait for.
        FHasRenderer = true;
        return true;
    }
    ReportError("Could not create SDL renderer: " + SDLErrorText(), true);
    DestroyWindow();
    CloseStream();
    return false;
}

int TCustomPlayer::VideoOpen(TVideoState* is) {
    if (FHandleChanging) return -1;
    std::lock_guard guard(FwindowLock);
    // Each side falls back on its own: a screen size of 0 by 480 with a default of 640 by 360
    // gives 640 by 480.
    int width = Fscreen_width >= 1 ? Fscreen_width.load() : Fdefault_width.load();
    int height = Fscreen_height >= 1 ? Fscreen_height.load() : Fdefault_height.load();
    // A failure has closed the file: the state is gone then.
    if (!CreateScreen(FScreenHandle, width, height)) return -1;
    is->width = width;
    is->height = height;
    // The host's size as it is once the user lets go of it.
    FTimer->SetEnabled(true);
    return 0;
}

void TCustomPlayer::DestroyRenderer(TVideoState* is) {
    if (is) {
        // SDL destroys a renderer's textures along with it, so they go first and the state's
        // pointers are cleared; else the next drawing would use dead ones.
        for (SDL_Texture** texture : {&is->vis_texture, &is->sub_texture, &is->vid_texture}) {
            if (*texture) lib::SDL_DestroyTexture(*texture);
            *texture = nullptr;
        }
        // What was on the textures goes up again at the next drawing.
        for (TFFFrame& vp : is->pictq.queue)
            if (vp.lock) {
                std::lock_guard picture(*vp.lock);
                vp.uploaded = 0;
            }
        for (TFFFrame& sp : is->subpq.queue)
            sp.uploaded = 0;
    }
    if (Frenderer) lib::SDL_DestroyRenderer(Frenderer);
    Frenderer = nullptr;
    FHasRenderer = false;
    // Freed after the renderer that draws into it.
    if (FHostSurface) lib::SDL_FreeSurface(FHostSurface);
    FHostSurface = nullptr;
    FHostPixels = TPlayerHostPixels();
}

void TCustomPlayer::DestroyWindow() {
    if (SDL_Window* window = Fwindow) {
        // The handler goes first, so that no event of a dying window reaches this player.
        engine::RemoveSDLWindowHandler(FWindowID);
        SetPlayerWindow(this, nullptr);
        lib::SDL_DestroyWindow(window);
        FWindowID = 0;
    }
    // The host's notifications stop with the link.
    FHostLink.reset();
}

// One attempt to move the picture to another host, without waiting for either lock. False means
// nothing has changed and the caller may try again, as SetScreenHandle does.
bool TCustomPlayer::TryScreenHandle(HWND AScreenHandle) {
    const HWND old = FScreenHandle;
    if (AScreenHandle == old && !FRecreateScreen) return true;
    if (!FwindowLock.TryEnter()) {
        engine::FFLogger()->Log(this, engine::llError, "Failed to change ScreenHandle from %d to %d",
                                static_cast<int>(old), static_cast<int>(AScreenHandle));
        return false;
    }
    // Looked at under the lock: a screen being made now is made on the old
    // host, which then has to go.
    if (!Fwindow && !FHostLink) {
        // No screen has been made yet, so the handle is all there is to change; VideoOpen makes
        // the screen on it.
        FScreenHandle = AScreenHandle;
        FwindowLock.Leave();
        return true;
    }
    // The state's textures go too: nothing may refresh meanwhile.
    if (!LockData(0)) {
        // Given back before returning, so that the drawing which holds the data can finish.
        FwindowLock.Leave();
        engine::FFLogger()->Log(this, engine::llError, "Failed to change ScreenHandle from %d to %d",
                                static_cast<int>(old), static_cast<int>(AScreenHandle));
        return false;
    }
    // VideoOpen and VideoRefresh turn back at once while this is set. It is cleared before the
    // locks are released, when the new handle is in place.
    FHandleChanging = true;
    TVideoState* is = FVideoState;
    DestroyRenderer(is);
    DestroyWindow();
    engine::FFLogger()->Log(this, engine::llInfo, "ScreenHandle changed from %d to %d", static_cast<int>(old),
                            static_cast<int>(AScreenHandle));
    FScreenHandle = AScreenHandle;
    // Brings the last picture onto the new screen even while paused.
    if (is) is->force_refresh = 1;
    FHandleChanging = false;
    UnlockData();
    FwindowLock.Leave();
    return true;
}

void TCustomPlayer::SetScreenHandle(HWND Value) {
    // A program that is ending gives up here, since the lock might then not come free.
    while (!TryScreenHandle(Value) && !engine::AppTerminating) {
        // The drawing that holds the lock may be waiting for this thread.
        engine::PumpMessages();
        plat::Sleep(10);
    }
}

void TCustomPlayer::RecreateScreen() {
    // Gets past the check in TryScreenHandle that the handle is a new one, so the same host gets a
    // new renderer.
    FRecreateScreen = true;
    SetScreenHandle(FScreenHandle);
    FRecreateScreen = false;
}

void TCustomPlayer::CloseScreen() {
    std::lock_guard guard(FwindowLock);
    if (!Frenderer) return;
    // Above zero the screen is cleared at each stop, below zero only when no other file is being
    // loaded, so that no blank shows between two files, and at zero the last picture stays.
    if (FClearScreenAfterStop > 0 || (FClearScreenAfterStop < 0 && !FLoading)) {
        if (!FHostLink || LockHostPixels(nullptr, true)) {
            lib::SDL_SetRenderDrawColor(Frenderer, FBackColorR, FBackColorG, FBackColorB, 255);
            lib::SDL_RenderClear(Frenderer);
            Present();
            if (FHostLink) FHostLink->UnlockPixels(true);
        }
    }
    // The window or host link stays for the next file, where CreateScreen finds it and makes just
    // the renderer. With the software driver the window goes as well and the handle is forgotten.
    DestroyRenderer(nullptr);
    if (FSoftwareDriver) {
        DestroyWindow();
        FScreenHandle = 0;
    }
}

// Host notifications -------------------------------------------------------------

void TCustomPlayer::PushWindowEvent(uint8_t AEvent, int AWidth, int AHeight) {
    // Takes the form of SDL's own window events, so a host's changes and those of our own window
    // are handled alike once they are in the queue.
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = AEvent;
    event.window.data1 = AWidth;
    event.window.data2 = AHeight;
    FEventQueue->Push(&event);
}

// Passes each notification on as a request or an event and returns. The result tells whether it
// was taken; resizes and exposures are refused while there is no renderer.
bool TCustomPlayer::HostNotify(THostNotification ANotification, int AWidth, int AHeight) {
    // UI thread: nothing here waits for the play thread.
    switch (ANotification) {
    case hnClose:
        if (TVideoState* is = FVideoState) RequestClose(is);
        return true;
    case hnResized:
        if (!FHasRenderer) return false;
        // The software driver takes a new size at once; the others once the
        // user has let go of the border.
        if (FSoftwareDriver)
            PushWindowEvent(SDL_WINDOWEVENT_RESIZED, AWidth, AHeight);
        else
            FTimer->SetEnabled(true);
        return true;
    case hnExposed:
        if (!FHasRenderer) return false;
        PushWindowEvent(SDL_WINDOWEVENT_EXPOSED, 0, 0);
        return true;
    }
    return false;
}

// Sends the host's size once the mouse button is up. While the button is held the timer stays on
// and looks again 100 ms later, so dragging a border gives one resize at its end and not one at
// each move.
void TCustomPlayer::DeferredPosTimer() {
    // Tried again at the next tick while a drawing holds the lock.
    if (!FwindowLock.TryEnter()) return;
    if (!FHostLink || !FHostLink->MouseButtonDown()) {
        // One size is enough, so the timer rests until VideoOpen or HostNotify switches it on
        // again.
        FTimer->SetEnabled(false);
        int width = 0;
        int height = 0;
        // A window of our own has no link and sends nothing from here: its resizes come through
        // HandleOwnWindowEvent.
        if (FHostLink && Frenderer && FHostLink->ClientSize(width, height))
            PushWindowEvent(SDL_WINDOWEVENT_RESIZED, width, height);
    }
    FwindowLock.Leave();
}

// Runs on whichever thread pumps SDL, so it queues or requests and does none of the work itself.
void TCustomPlayer::HandleOwnWindowEvent(const SDL_Event& AEvent) {
    if (AEvent.type != SDL_WINDOWEVENT) return;
    switch (AEvent.window.event) {
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_EXPOSED: FEventQueue->Push(&AEvent); break;
    case SDL_WINDOWEVENT_CLOSE:
        if (TVideoState* is = FVideoState) RequestClose(is);
        break;
    default: break;
    }
}

// Display rectangle --------------------------------------------------------------

void TCustomPlayer::SetDisplayRect(int ALeft, int ATop, int AWidth, int AHeight) {
    const plat::TRect rect = plat::Bounds(ALeft, ATop, AWidth, AHeight);
    // The four sides are changed under the lock, so that a reader does not get half of an old
    // rectangle and half of a new one.
    std::lock_guard guard(FDisplayRectLock);
    if (!(rect == FDisplayRect)) FDisplayRect = rect;
}

// Turns a rectangle on the screen into one in the video's own pixels. With a display 640 wide at
// left 100 and a video 1280 wide, a left of 260 becomes 160 within the display and 320 in the
// video.
plat::TRect TCustomPlayer::DisplayToActualRect(plat::TRect ADisplayRect) {
    if (!FVideoState) return plat::TRect();
    plat::TRect r = ADisplayRect;
    // A selection drawn from right to left or upwards comes with its sides swapped.
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    plat::TRect display;
    {
        std::lock_guard guard(FDisplayRectLock);
        display = FDisplayRect;
    }
    // Whatever lies outside the picture is cut off at its edge. std::clamp needs its upper bound
    // not below the lower, which the max grants even for a display of negative width.
    r.Left = std::clamp(r.Left, display.Left, std::max(display.Left, display.Right));
    r.Right = std::clamp(r.Right, display.Left, std::max(display.Left, display.Right));
    r.Top = std::clamp(r.Top, display.Top, std::max(display.Top, display.Bottom));
    r.Bottom = std::clamp(r.Bottom, display.Top, std::max(display.Top, display.Bottom));
    r = r.Offset(-display.Left, -display.Top);
    // Taken as 64 bits so that the products below do not overflow an int.
    const int64_t frame_width = FFrameWidth;
    const int64_t frame_height = FFrameHeight;
    // A display without width, or a video whose size is not known yet, leaves the sides unscaled
    // and keeps the division from a zero.
    if (display.Width() > 0 && frame_width > 0) {
        r.Left = static_cast<int>(r.Left * frame_width / display.Width());
        r.Right = static_cast<int>(r.Right * frame_width / display.Width());
    }
    if (display.Height() > 0 && frame_height > 0) {
        r.Top = static_cast<int>(r.Top * frame_height / display.Height());
        r.Bottom = static_cast<int>(r.Bottom * frame_height / display.Height());
    }
    return r;
}

} // namespace media
