// The player's drawing: background, pictures through textures, subtitles,
// the display rectangle with the aspect ratio, and the wave and spectrum
// views of the sound. It runs on the play thread under the data lock.
#include "media/ff_player.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "media/ff_base_play_stream.h"

namespace media {

namespace lib = engine::lib;

namespace {

struct TTextureFormat {
    AVPixelFormat Format;
    uint32_t TextureFormat;
};

// First match wins. Rows are in memory order of the picture formats; the
// argb row takes the SDL layout with the same byte order.
constexpr TTextureFormat TextureFormats[] = {
    {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},    {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},
    {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_RGB444}, {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_RGB555},
    {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_BGR555}, {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565},
    {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565}, {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},
    {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},     {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_RGB888},
    {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_BGR888},     {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},
    {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},   {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},
    {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},   {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},
    {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},   {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},
    {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},    {AV_PIX_FMT_NONE, SDL_PIXELFORMAT_UNKNOWN},
};

// Both results get their defaults first, so a format that no row matches leaves
// SDL_PIXELFORMAT_UNKNOWN. UploadTexture takes that value as the sign that the picture must be
// converted.
void TextureFormatAndBlendMode(int format, uint32_t* sdl_pix_fmt, SDL_BlendMode* sdl_blendmode) {
    *sdl_blendmode = SDL_BLENDMODE_NONE;
    *sdl_pix_fmt = SDL_PIXELFORMAT_UNKNOWN;
    // In BGR0 and its like the fourth byte is padding, so blending by it would give arbitrary
    // transparency.
    if (format == AV_PIX_FMT_ARGB || format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_ABGR ||
        format == AV_PIX_FMT_BGRA)
        *sdl_blendmode = SDL_BLENDMODE_BLEND;
    for (const TTextureFormat& entry : TextureFormats) {
        if (entry.Format == format) {
            *sdl_pix_fmt = entry.TextureFormat;
            return;
        }
    }
}

// The mode is one global setting of SDL, not a property of a texture, so it is set around the copy
// of each picture. A null frame, or a format other than the three below, gives the automatic
// choice.
void SetYUVConversionMode(const AVFrame* frame) {
    if (!lib::SDL_SetYUVConversionMode) return;
    SDL_YUV_CONVERSION_MODE mode = SDL_YUV_CONVERSION_AUTOMATIC;
    if (frame && (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUYV422 ||
                  frame->format == AV_PIX_FMT_UYVY422)) {
        // Full range is tested first and wins over the colour space: a full-range BT.709 picture
        // gets the JPEG mode.
        if (frame->color_range == AVCOL_RANGE_JPEG)
            mode = SDL_YUV_CONVERSION_JPEG;
        else if (frame->colorspace == AVCOL_SPC_BT709)
            mode = SDL_YUV_CONVERSION_BT709;
        else if (frame->colorspace == AVCOL_SPC_BT470BG || frame->colorspace == AVCOL_SPC_SMPTE170M ||
                 frame->colorspace == AVCOL_SPC_SMPTE240M)
            mode = SDL_YUV_CONVERSION_BT601;
    }
    lib::SDL_SetYUVConversionMode(mode);
}

int ComputeMod(int a, int b) {
    return a < 0 ? a % b + b : a % b;
}

} // namespace

// Screen --------------------------------------------------------------------------

bool TCustomPlayer::LockHostPixels(TVideoState* is, bool ARecreate) {
    // On true the host's pixels stay locked and the caller must unlock them; on false no lock is
    // left behind.
    TPlayerHostPixels pixels;
    if (!FHostLink->LockPixels(pixels)) return false;
    // The comparison covers address, width, height and pitch, so a change in any of them means
    // that the surface no longer fits the pixels.
    if (FHostSurface && pixels == FHostPixels) return true;
    if (!ARecreate) {
        FHostLink->UnlockPixels(false);
        return false;
    }
    // The host has moved or resized its pixels: the screen follows them.
    DestroyRenderer(is);
    if (!CreateHostRenderer(&pixels)) {
        engine::FFLogger()->Log(this, engine::llError, "Could not create SDL renderer: %s", lib::SDL_GetError());
        FHostLink->UnlockPixels(false);
        return false;
    }
    FHasRenderer = true;
    return true;
}

void TCustomPlayer::Present() {
    lib::SDL_RenderPresent(Frenderer);
}

// Empty rectangles are dropped here, so the wave view may pass a height of 0 for a silent sample.
void TCustomPlayer::FillRectangle(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const SDL_Rect rect{x, y, w, h};
    lib::SDL_RenderFillRect(Frenderer, &rect);
}

void TCustomPlayer::VideoDisplay(TVideoState* is) {
    // TryEnter does not wait: while another thread holds the window lock this drawing is skipped
    // and the play thread goes on.
    if (FHandleChanging || !FwindowLock.TryEnter()) return;
    // Released on every way out, an exception of OnVideoRender included.
    struct TDrawing {
        TCustomPlayer* Player;
        // Follows whether the lock is held at the moment, as it is given up around VideoOpen; an
        // early return there would otherwise leave it twice.
        bool Locked = true;
        bool HostPixels = false;
        ~TDrawing() {
            if (HostPixels) Player->FHostLink->UnlockPixels(true);
            if (Locked) Player->FwindowLock.Leave();
        }
    } drawing{this};

    if (!Frenderer) {
        // VideoOpen runs without the window lock. The state may have changed by the time the lock
        // is taken again, so the renderer is tested once more.
        FwindowLock.Leave();
        drawing.Locked = false;
        if (VideoOpen(is) < 0) return;
        FwindowLock.Enter();
        drawing.Locked = true;
        if (!Frenderer) return;
    }
    if (FHostLink) {
        // This may replace the renderer, so it comes before the first drawing call.
        if (!LockHostPixels(is, true)) return;
        drawing.HostPixels = true;
    }
    lib::SDL_SetRenderDrawColor(Frenderer, FBackColorR, FBackColorG, FBackColorB, 255);
    lib::SDL_RenderClear(Frenderer);
    // Without a sound stream the picture is shown whatever the mode; with neither stream only the
    // background appears.
    if (is->audio_st && is->show_mode != SHOW_MODE_VIDEO)
        VideoAudioDisplay(is);
    else if (is->video_st)
        VideoImageDisplay(is);
    // SDL may queue drawing commands until the present, so this must come before TDrawing hands
    // the pixels back and reports a new picture.
    Present();
}

// Pictures --------------------------------------------------------------------------

int TCustomPlayer::ReallocTexture(SDL_Texture** texture, uint32_t new_format, int new_width, int new_height,
                                  SDL_BlendMode blendmode, bool init_texture, uint32_t init_pixel) {
    // A texture that already has the size and format is kept with its contents; blendmode,
    // init_texture and init_pixel then have no effect. The spectrum view depends on this, as it
    // adds one column per call to those drawn before.
    uint32_t format = 0;
    int access = 0;
    int w = 0;
    int h = 0;
    if (*texture && lib::SDL_QueryTexture(*texture, &format, &access, &w, &h) == 0 && new_width == w &&
        new_height == h && new_format == format)
        return 0;
    if (*texture) lib::SDL_DestroyTexture(*texture);
    *texture = lib::SDL_CreateTexture(Frenderer, new_format, SDL_TEXTUREACCESS_STREAMING, new_width, new_height);
    if (!*texture) return -1;
    if (lib::SDL_SetTextureBlendMode(*texture, blendmode) < 0) return -1;
    if (init_texture) {
        void* pixels = nullptr;
        int pitch = 0;
        if (lib::SDL_LockTexture(*texture, nullptr, &pixels, &pitch) < 0) return -1;
        if (init_pixel == 0) {
            std::memset(pixels, 0, static_cast<size_t>(pitch) * static_cast<size_t>(new_height));
        } else {
            // Filled row by row, because pitch may be larger than new_width * 4. The fill assumes
            // a format of 32 bits per pixel.
            for (int y = 0; y < new_height; y++) {
                auto* row =
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
                std::fill(row, row + new_width, init_pixel);
            }
        }
        lib::SDL_UnlockTexture(*texture);
    }
    engine::FFLogger()->Log(this, engine::llVerbose, "Created %dx%d texture with %s.", new_width, new_height,
                            lib::SDL_GetPixelFormatName(new_format));
    return 0;
}

int TCustomPlayer::UploadTexture(SDL_Texture** tex, AVFrame* frame, SwsContext** img_convert_ctx) {
    uint32_t sdl_pix_fmt = 0;
    SDL_BlendMode sdl_blendmode = SDL_BLENDMODE_NONE;
    TextureFormatAndBlendMode(frame->format, &sdl_pix_fmt, &sdl_blendmode);
    // A format without a row gets an ARGB8888 texture. On a little-endian machine its bytes lie in
    // the order B, G, R, A, which is the AV_PIX_FMT_BGRA that the scaler writes below.
    const uint32_t texture_format =
        sdl_pix_fmt == SDL_PIXELFORMAT_UNKNOWN ? static_cast<uint32_t>(SDL_PIXELFORMAT_ARGB8888) : sdl_pix_fmt;
    if (ReallocTexture(tex, texture_format, frame->width, frame->height, sdl_blendmode, false) < 0) return -1;
    // The switch takes the looked-up format, not texture_format: a BGRA picture and one to be
    // converted both have ARGB8888 textures, but only the second needs the scaler.
    switch (sdl_pix_fmt) {
    case SDL_PIXELFORMAT_UNKNOWN: {
        // Only without the video filters: the scaler makes BGRA of it.
        *img_convert_ctx = lib::sws_getCachedContext(
            *img_convert_ctx, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_BGRA, static_cast<int>(FOptions->sws_flags()), nullptr, nullptr, nullptr);
        // sws_getCachedContext may free the context passed in and return another, so its result
        // has to replace the stored pointer each time.
        if (!*img_convert_ctx) {
            engine::FFLogger()->Log(this, engine::llFatal, "Cannot initialize the conversion context");
            return -1;
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (lib::SDL_LockTexture(*tex, nullptr, &pixels, &pitch) < 0) return -1;
        uint8_t* planes[4] = {static_cast<uint8_t*>(pixels), nullptr, nullptr, nullptr};
        int pitches[4] = {pitch, 0, 0, 0};
        lib::sws_scale(*img_convert_ctx, frame->data, frame->linesize, 0, frame->height, planes, pitches);
        lib::SDL_UnlockTexture(*tex);
        return 0;
    }
    case SDL_PIXELFORMAT_IYUV:
        if (frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0)
            return lib::SDL_UpdateYUVTexture(*tex, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                                             frame->linesize[1], frame->data[2], frame->linesize[2]);
        // With negative line sizes data points at the top row and the next rows lie at lower
        // addresses. SDL gets the lowest address and a positive pitch: height 1080 and line size
        // -1920 start 1079 * 1920 bytes before data[0]. The texture is then upside down, which
        // flip_v puts right in VideoImageDisplay.
        if (frame->linesize[0] < 0 && frame->linesize[1] < 0 && frame->linesize[2] < 0) {
            // Rounded up for odd heights: 5 rows of luma have 3 rows of chroma.
            const int chroma_height = (frame->height + 1) >> 1;
            return lib::SDL_UpdateYUVTexture(
                *tex, nullptr, frame->data[0] + frame->linesize[0] * (frame->height - 1), -frame->linesize[0],
                frame->data[1] + frame->linesize[1] * (chroma_height - 1), -frame->linesize[1],
                frame->data[2] + frame->linesize[2] * (chroma_height - 1), -frame->linesize[2]);
        }
        engine::FFLogger()->Log(this, engine::llError, "Mixed negative and positive linesizes are not supported.");
        return -1;
    default:
        if (frame->linesize[0] < 0)
            return lib::SDL_UpdateTexture(*tex, nullptr, frame->data[0] + frame->linesize[0] * (frame->height - 1),
                                          -frame->linesize[0]);
        return lib::SDL_UpdateTexture(*tex, nullptr, frame->data[0], frame->linesize[0]);
    }
}

// Converts the rectangles of a subtitle into one texture of the subtitle's own size, or of the
// picture's size when it gives none. A newly made texture is filled with zero, which is fully
// transparent.
bool TCustomPlayer::UploadSubtitle(TVideoState* is, TFFFrame* sp, const TFFFrame* vp) {
    if (!sp->width || !sp->height) {
        sp->width = vp->width;
        sp->height = vp->height;
    }
    if (ReallocTexture(&is->sub_texture, SDL_PIXELFORMAT_ARGB8888, sp->width, sp->height, SDL_BLENDMODE_BLEND, true) <
        0)
        return false;
    for (unsigned i = 0; i < sp->sub.num_rects; i++) {
        AVSubtitleRect* sub_rect = sp->sub.rects[i];
        // The position is limited first, since the room left for the size depends on it: on a
        // width of 720, x 700 and w 100 become w 20. Otherwise the lock below could reach outside
        // the texture.
        sub_rect->x = std::clamp(sub_rect->x, 0, sp->width);
        sub_rect->y = std::clamp(sub_rect->y, 0, sp->height);
        sub_rect->w = std::clamp(sub_rect->w, 0, sp->width - sub_rect->x);
        sub_rect->h = std::clamp(sub_rect->h, 0, sp->height - sub_rect->y);
        // Nothing of it lies on the picture.
        if (sub_rect->w == 0 || sub_rect->h == 0) continue;
        is->sub_convert_ctx =
            lib::sws_getCachedContext(is->sub_convert_ctx, sub_rect->w, sub_rect->h, AV_PIX_FMT_PAL8, sub_rect->w,
                                      sub_rect->h, AV_PIX_FMT_BGRA, 0, nullptr, nullptr, nullptr);
        if (!is->sub_convert_ctx) {
            engine::FFLogger()->Log(this, engine::llFatal, "Cannot initialize the conversion context");
            return false;
        }
        const SDL_Rect area{sub_rect->x, sub_rect->y, sub_rect->w, sub_rect->h};
        void* pixels = nullptr;
        int pitch = 0;
        // Only the rectangle is locked, so pixels points at its top left corner. If the lock
        // fails, just this rectangle is left out.
        if (lib::SDL_LockTexture(is->sub_texture, &area, &pixels, &pitch) == 0) {
            uint8_t* planes[4] = {static_cast<uint8_t*>(pixels), nullptr, nullptr, nullptr};
            int pitches[4] = {pitch, 0, 0, 0};
            lib::sws_scale(is->sub_convert_ctx, sub_rect->data, sub_rect->linesize, 0, sub_rect->h, planes, pitches);
            lib::SDL_UnlockTexture(is->sub_texture);
        }
    }
    sp->uploaded = 1;
    return true;
}

void TCustomPlayer::VideoImageDisplay(TVideoState* is) {
    // Before the first picture is due there is nothing to show.
    if (!is->pictq.rindex_shown) return;
    TFFFrame* vp = FrameQueuePeekLast(&is->pictq);
    TFFFrame* sp = nullptr;
    if (is->subtitle_st && FrameQueueNbRemaining(&is->subpq) > 0) {
        sp = FrameQueuePeek(&is->subpq);
        // pts is in seconds and the start time in milliseconds after it: 12.0 and 500 give 12.5.
        // An earlier picture is drawn without the subtitle.
        if (vp->pts >= sp->pts + static_cast<double>(sp->sub.start_display_time) / 1000) {
            if (!sp->uploaded && !UploadSubtitle(is, sp, vp)) return;
        } else {
            sp = nullptr;
        }
    }

    double aspect = FAspectRatio;
    // A negative setting takes the view's own ratio, 1280 by 720 giving about 1.78. A view without
    // a size gives 0, which avoids a division by zero.
    if (aspect < 0) aspect = is->width > 0 && is->height > 0 ? static_cast<double>(is->width) / is->height : 0;
    SDL_Rect rect{};
    bool flip_v;
    {
        // The picture's lock covers reading its fields and the upload. It ends before the event
        // handler is called, so the handler does not run under it.
        std::lock_guard picture(*vp->lock);
        CalculateDisplayRect(&rect, is->xleft, is->ytop, is->width, is->height, vp->width, vp->height, vp->sar, aspect);
        // A repaint of the same picture finds uploaded set and reuses the texture; the flip is
        // stored with the picture for that case.
        if (!vp->uploaded) {
            if (UploadTexture(&is->vid_texture, vp->frame, &is->img_convert_ctx) < 0) return;
            vp->uploaded = 1;
            is->pictq.current = vp;
            vp->flip_v = vp->frame->linesize[0] < 0;
        }
        flip_v = vp->flip_v;
    }

    SetDisplayRect(rect.x, rect.y, rect.w, rect.h);
    // Called after the background and before the copy, so what a handler draws with the renderer
    // lies beneath the picture.
    if (TNotifyEvent handler = Handler(FOnVideoRender)) handler(this);

    {
        std::lock_guard picture(*vp->lock);
        SetYUVConversionMode(vp->frame);
    }
    lib::SDL_RenderCopyEx(Frenderer, is->vid_texture, nullptr, &rect, 0, nullptr,
                          flip_v ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
    SetYUVConversionMode(nullptr);
    // The whole subtitle texture is stretched over the picture's rectangle, so positions in the
    // subtitle scale with the picture.
    if (sp) lib::SDL_RenderCopy(Frenderer, is->sub_texture, nullptr, &rect);
}

// Sound views ------------------------------------------------------------------------

void TCustomPlayer::VideoAudioDisplay(TVideoState* is) {
    const int height = is->height;
    const int width = is->width;
    if (height <= 4 || is->show_mode == SHOW_MODE_NONE) return;
    // Finds the smallest power of two that holds 2 * height samples, so that each row has a
    // frequency of its own: a height of 480 gives 10 bits, 1024 samples and 512 frequencies.
    int rdft_bits = 1;
    while ((1 << rdft_bits) < 2 * height)
        rdft_bits++;
    const int nb_freq = 1 << (rdft_bits - 1);

    const int channels = std::max(is->audio_tgt.channels, 1);
    int nb_display_channels = channels;
    int i_start;
    if (!is->paused) {
        const int data_used = is->show_mode == SHOW_MODE_WAVES ? width : 2 * nb_freq;
        // Counted in sample frames, at 2 bytes a sample. In stereo at 48000 Hz, 8192 bytes make
        // 2048; 10 ms since the callback take off 480; a wave view 800 wide adds 1600, so it
        // starts 3168 frames back.
        int64_t delay = is->audio_write_buf_size / (2 * channels);
        // The time since the last callback has been played too.
        if (const int64_t callback_time = Faudio_callback_time)
            delay -= (lib::av_gettime_relative() - callback_time) * is->audio_tgt.freq / 1000000;
        delay += 2 * data_used;
        // Starting at least data_used frames back keeps the view from reading past the newest
        // sample.
        if (delay < data_used) delay = data_used;
        const int x = ComputeMod(is->sample_array_index - static_cast<int>(delay) * channels, SAMPLE_ARRAY_SIZE);
        i_start = x;
        if (is->show_mode == SHOW_MODE_WAVES) {
            // Starts at a rising edge, so that a steady tone stands still.
            int h = INT_MIN;
            for (int i = 0; i < 1000; i += channels) {
                const int idx = (SAMPLE_ARRAY_SIZE + x - i) % SAMPLE_ARRAY_SIZE;
                // The score is the drop from a to d, 9 frames later: 900 and -700 give 1600. It
                // counts only where b and c, one frame apart, differ in sign, which makes their
                // xor negative. The greatest score wins; without a crossing i_start stays x.
                const int a = is->sample_array[idx];
                const int b = is->sample_array[(idx + 4 * channels) % SAMPLE_ARRAY_SIZE];
                const int c = is->sample_array[(idx + 5 * channels) % SAMPLE_ARRAY_SIZE];
                const int d = is->sample_array[(idx + 9 * channels) % SAMPLE_ARRAY_SIZE];
                const int score = a - d;
                if (h < score && (b ^ c) < 0) {
                    h = score;
                    i_start = idx;
                }
            }
        }
        // Kept so that a redraw while paused shows the same samples.
        is->last_i_start = i_start;
    } else {
        i_start = is->last_i_start;
    }

    if (is->show_mode == SHOW_MODE_WAVES) {
        lib::SDL_SetRenderDrawColor(Frenderer, FWaveColorR, FWaveColorG, FWaveColorB, 255);
        const int h = height / nb_display_channels;
        // A full-scale sample reaches 45% of its channel's strip up or down: height 400 in stereo
        // gives h 200 and h2 90, so a sample of 16384 is drawn 45 pixels high.
        const int h2 = (h * 9) / 20;
        for (int ch = 0; ch < nb_display_channels; ch++) {
            int i = i_start + ch;
            const int y1 = is->ytop + ch * h + (h / 2);
            for (int x = 0; x < width; x++) {
                // Arithmetic shift: negative lengths round down.
                const int y = (is->sample_array[i] * h2) >> 15;
                if (y > 0)
                    FillRectangle(is->xleft + x, y1 - y, 1, y);
                else
                    FillRectangle(is->xleft + x, y1, 1, -y);
                i += channels;
                if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
            }
        }
        lib::SDL_SetRenderDrawColor(Frenderer, FLineColorR, FLineColorG, FLineColorB, 255);
        for (int ch = 1; ch < nb_display_channels; ch++)
            FillRectangle(is->xleft, is->ytop + ch * h, width, 1);
        return;
    }

    // Opaque black, as the columns drawn into it: the host's pixels take the
    // alpha of what is copied onto them.
    if (ReallocTexture(&is->vis_texture, SDL_PIXELFORMAT_ARGB8888, width, height, SDL_BLENDMODE_NONE, true,
                       0xFF000000u) < 0)
        return;
    // The view may have become narrower than the column reached so far.
    if (is->xpos >= width) is->xpos = is->xleft;
    nb_display_channels = std::min(nb_display_channels, 2);
    // The transform is rebuilt only when the height calls for another size. The buffer holds 2 *
    // nb_freq values for each of two channels.
    if (rdft_bits != is->rdft_bits) {
        lib::av_rdft_end(is->rdft);
        lib::av_freep(&is->rdft_data);
        is->rdft = lib::av_rdft_init(rdft_bits, DFT_R2C);
        is->rdft_bits = rdft_bits;
        is->rdft_data = static_cast<FFTSample*>(lib::av_malloc_array(nb_freq, 4 * sizeof(FFTSample)));
    }
    if (!is->rdft || !is->rdft_data) {
        engine::FFLogger()->Log(this, engine::llError,
                                "Failed to allocate buffers for RDFT, switching to waves display");
        // Takes effect at the next drawing; this one leaves only the background.
        is->show_mode = SHOW_MODE_WAVES;
        return;
    }
    FFTSample* data[2] = {};
    for (int ch = 0; ch < nb_display_channels; ch++) {
        data[ch] = is->rdft_data + 2 * nb_freq * ch;
        int i = i_start + ch;
        for (int x = 0; x < 2 * nb_freq; x++) {
            // w runs from -1 to just under 1, which weights the samples by a parabola: 0 at the
            // start, 0.75 after a quarter, 1 in the middle. Fading the ends keeps the cut edges
            // from smearing over the frequencies.
            const double w = (x - nb_freq) * (1.0 / nb_freq);
            data[ch][x] = static_cast<FFTSample>(is->sample_array[i] * (1.0 - w * w));
            i += channels;
            if (i >= SAMPLE_ARRAY_SIZE) i -= SAMPLE_ARRAY_SIZE;
        }
        // Works in place: the loop below then reads data as pairs of values, 2 * y and 2 * y + 1,
        // for row y.
        lib::av_rdft_calc(is->rdft, data[ch]);
    }
    const SDL_Rect column{is->xpos, 0, 1, height};
    void* locked = nullptr;
    int pitch = 0;
    if (lib::SDL_LockTexture(is->vis_texture, &column, &locked, &pitch) == 0) {
        const int stride = pitch / 4;
        // Filled from the bottom up: low frequencies at the bottom.
        uint32_t* pixels = static_cast<uint32_t*>(locked) + stride * height;
        const double w = 1 / std::sqrt(static_cast<double>(nb_freq));
        for (int y = 0; y < height; y++) {
            // The square root brings the wide range of magnitudes down towards a byte: with
            // nb_freq 256, w is 1/16 and a magnitude of 160000 gives 100.
            int a = static_cast<int>(std::sqrt(w * std::hypot(data[0][2 * y], data[0][2 * y + 1])));
            int b = nb_display_channels == 2
                        ? static_cast<int>(std::sqrt(w * std::hypot(data[1][2 * y], data[1][2 * y + 1])))
                        : a;
            // A value above 255 would spill into the neighbouring colour. The first channel is
            // red, the second green and their mean blue, so mono comes out grey.
            a = std::min(a, 255);
            b = std::min(b, 255);
            pixels -= stride;
            *pixels = 0xFF000000u | static_cast<uint32_t>(a << 16) | static_cast<uint32_t>(b << 8) |
                      static_cast<uint32_t>((a + b) >> 1);
        }
        lib::SDL_UnlockTexture(is->vis_texture);
    }
    lib::SDL_RenderCopy(Frenderer, is->vis_texture, nullptr, nullptr);
    // While paused the column stands still and is drawn again from the same samples.
    if (!is->paused && ++is->xpos >= width) is->xpos = is->xleft;
}

} // namespace media
