#include "media/ff_player.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "media/ff_base_play_clocks.h"
#include "platform/rtl/main_thread.h"

namespace media {

namespace lib = engine::lib;

TCustomPlayer::TCustomPlayer(plat::TComponent* AOwner) : TFFBasePlayer(AOwner) {
    FIsFXP = false;
    Fdefault_width = 640;
    Fdefault_height = 480;
    Fscreen_width = 0;
    Fscreen_height = 0;
    for (int i = 1; i < FRAME_TGT_FMTS_SIZE; i++)
        FFrameTgtFmts[i] = -1;
}

TCustomPlayer::~TCustomPlayer() {
    WaitForPendingOpen();
    // Nothing fires into the owner while stopping.
    SetHandler(FOnVideoHook, TVideoHookEvent());
    SetHandler(FOnPosition, TPositionEvent());
    SetHandler(FOnPlayState, TPlayStateEvent());
    SetHandler(FOnAudioHook, TAudioHookEvent());
    SetHandler(FOnFrameHook, TFrameHookEvent());
    try {
        Stop(true);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, e.what());
    }
    // A failed open's thread may still be on its way into this player.
    WaitForPlayerThreads();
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
    if (TVideoState* is = FVideoState) RequestRefresh(is);
}

int TCustomPlayer::VideoHookBitsPixel() const {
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
        const int64_t time = std::isnan(pts) ? AV_NOPTS_VALUE : std::llrint(pts * 1000000.0) - is->StartTime;
        handler(this, FHookConverter->Bitmap(), time, update);
    } catch (const std::exception& e) {
        engine::FFLogger()->Log(this, engine::llError, std::string("Error occurs OnVideoHook: ") + e.what());
        return false;
    }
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

int TCustomPlayer::QueuePicture(TVideoState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                                int serial) {
    FHookingAVFrame = src_frame;
    DoVideoHook(is, src_frame, pts);
    DoFrameHook(is, src_frame, src_frame->linesize, src_frame->format, src_frame->width, src_frame->height, pts);
    TFFFrame* vp = FrameQueuePeekWritable(&is->pictq);
    if (!vp) return -1;
    {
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
        lib::av_frame_move_ref(vp->frame, src_frame);
    }
    FrameQueuePush(&is->pictq);
    is->pictq_total_size++;
    return 0;
}

void TCustomPlayer::SubtitleThread(TVideoState* is) {
    for (;;) {
        TFFFrame* sp = FrameQueuePeekWritable(&is->subpq);
        if (!sp) return;
        int got_subtitle = DecoderDecodeFrame(&is->subdec, nullptr, &sp->sub, this);
        if (got_subtitle < 0) return;
        if (got_subtitle && sp->sub.format == 0) {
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

void TCustomPlayer::VideoRefresh(TVideoState* is, double& remaining_time) {
    if (FHandleChanging) return;
    bool seek_finishing = is->seek_done;
    if (!is->paused && GetMasterSyncType(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime) CheckExternalClockSpeed(is);

    if (!Fdisplay_disable && is->show_mode != SHOW_MODE_VIDEO && is->audio_st) {
        const double time = ClockNow();
        if (is->force_refresh || is->last_vis_time + Frdftspeed < time) {
            VideoDisplay(is);
            if (!FVideoState) return;
            is->last_vis_time = time;
        }
        remaining_time = std::min(remaining_time, is->last_vis_time + Frdftspeed - time);
    }

    bool shown = false;
    while (is->video_st) {
        if (is->seek_done) seek_finishing = true;
        if (FrameQueueNbRemaining(&is->pictq) == 0) {
            // Nothing new: a requested redraw shows the last picture again.
            if (is->force_refresh && !Fdisplay_disable) VideoDisplay(is);
            break;
        }
        TFFFrame* lastvp = FrameQueuePeekLast(&is->pictq);
        TFFFrame* vp = FrameQueuePeek(&is->pictq);
        // Pictures decoded before a seek made while paused never show.
        if (is->seek_paused == 1) vp->serial = -1;
        if ((FStepToKeyFrame && !vp->frame->key_frame) || vp->serial != is->videoq.serial) {
            FrameQueueNext(&is->pictq);
            continue;
        }
        if (lastvp->serial != vp->serial) is->frame_timer = ClockNow();
        if (is->paused && !is->open_paused && !is->seek_paused) {
            lib::SDL_LockMutex(is->pictq.mutex);
            UpdateVideoPts(is, vp->pts, vp->pos, vp->serial);
            lib::SDL_UnlockMutex(is->pictq.mutex);
            break;
        }

        const double last_duration = VpDuration(is, lastvp, vp);
        const double delay = ComputeTargetDelay(last_duration, is);
        const double time = ClockNow();
        if (time < is->frame_timer + delay) {
            remaining_time = std::min(is->frame_timer + delay - time, remaining_time);
            break;
        }
        is->frame_timer += delay;
        if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;
        lib::SDL_LockMutex(is->pictq.mutex);
        if (!std::isnan(vp->pts)) UpdateVideoPts(is, vp->pts, vp->pos, vp->serial);
        lib::SDL_UnlockMutex(is->pictq.mutex);

        if (FrameQueueNbRemaining(&is->pictq) > 1 && !is->step) {
            TFFFrame* nextvp = FrameQueuePeekNext(&is->pictq);
            const double duration = VpDuration(is, vp, nextvp);
            const bool may_drop = Fframedrop > 0 || (Fframedrop && GetMasterSyncType(is) != AV_SYNC_VIDEO_MASTER);
            if (seek_finishing || (may_drop && time > is->frame_timer + duration && !is->IsDevice)) {
                is->frame_drops_late++;
                FrameQueueNext(&is->pictq);
                continue;
            }
        }

        if (is->subtitle_st) {
            while (FrameQueueNbRemaining(&is->subpq) > 0) {
                TFFFrame* sp = FrameQueuePeek(&is->subpq);
                TFFFrame* sp2 = FrameQueueNbRemaining(&is->subpq) > 1 ? FrameQueuePeekNext(&is->subpq) : nullptr;
                const double video_pts = is->vidclk.pts;
                if (sp->serial != is->subtitleq.serial ||
                    video_pts > sp->pts + static_cast<double>(sp->sub.end_display_time) / 1000 ||
                    (sp2 && video_pts > sp2->pts + static_cast<double>(sp2->sub.start_display_time) / 1000)) {
                    FrameQueueNext(&is->subpq);
                } else {
                    break;
                }
            }
        }

        FrameQueueNext(&is->pictq);
        shown = true;
        if (is->step && !is->paused && !is->force_refresh) TogglePauseState(is);
        if (is->step_to_key_frame && !is->paused) {
            is->step_to_key_frame = 0;
            TogglePauseState(is);
        }
        is->force_refresh = 1;
        break;
    }

    if (shown) {
        is->seek_paused = 0;
        // The first picture of a paused open reports the pause when the
        // video thread has not done it yet.
        if (is->open_paused.exchange(0) == 1 && is->paused) SetPlayState(psPause);
    }
    if (!Fdisplay_disable && is->force_refresh && is->show_mode == SHOW_MODE_VIDEO && is->pictq.rindex_shown)
        VideoDisplay(is);
    UpdatePosition();
    is->force_refresh = 0;
}

void TCustomPlayer::VideoDisplay(TVideoState* /*is*/) {}

void TCustomPlayer::DoFileOpen() {
    TFileOpenEvent handler = Handler(FOnFileOpen);
    if (!handler) return;
    TVideoState* is = FVideoState;
    if (!is) return;
    int width = -1;
    int height = -1;
    if (AVStream* st = is->video_st; st && st->codecpar->width > 0) {
        width = st->codecpar->width;
        height = st->codecpar->height;
    }
    const int64_t duration = is->IsImage2 ? 0 : is->FileDuration.load();
    int screen_width = Fscreen_width;
    int screen_height = Fscreen_height;
    handler(this, duration, width, height, screen_width, screen_height);
    Fscreen_width = screen_width;
    Fscreen_height = screen_height;
}

void TCustomPlayer::SetShowMode(TShowMode Value) {
    FShowMode = Value;
    TVideoState* is = FVideoState;
    if (!is) return;
    int mode = Value;
    if (Value == smDefault) mode = is->video_st ? SHOW_MODE_VIDEO : SHOW_MODE_WAVES;
    if (mode == is->show_mode) return;
    is->show_mode = mode;
    is->force_refresh = 1;
}

bool TCustomPlayer::CurrentFrame(plat::TBitmap*& ABitmap, int64_t& APTS) {
    TVideoState* is = FVideoState;
    if (!is || !is->video_st) return false;
    TFFFrame* vp = is->pictq.current;
    if (!vp || !vp->lock) return false;
    std::lock_guard guard(*vp->lock);
    AVFrame* frame = vp->frame;
    if (!vp->uploaded || !frame || frame->linesize[0] == 0 || frame->format < 0 || frame->format >= AV_PIX_FMT_NB)
        return false;
    if (!FRGBConverter->PictureToRGB(frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, true)) {
        ReportError(FRGBConverter->LastErrMsg(), false);
        return false;
    }
    ABitmap = FRGBConverter->Bitmap();
    APTS = std::isnan(vp->pts) ? AV_NOPTS_VALUE : std::llrint(vp->pts * 1000000.0) - is->StartTime;
    return true;
}

void TCustomPlayer::SetScreenHandle(HWND Value) {
    FScreenHandle = Value;
}

void TCustomPlayer::CloseScreen() {}

} // namespace media
