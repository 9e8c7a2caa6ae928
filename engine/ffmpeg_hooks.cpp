// Watching and changing the media while it converts: picture and sound hooks
// on the input and output side, the picture preview (a bitmap event or the
// preview window) and the sound preview through the wave player.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/ffmpeg.h"

namespace engine {

namespace {

// The wave player's callback waits for sound in slices of this length, but
// never longer than the whole: SDL holds its device lock meanwhile, and the
// encoder's Pause and Close need that lock.
constexpr uint32_t ReadWaitSliceMs = 10;
// Ten slices of 10 ms make the callback wait at most about 100 ms in one call, counted over the
// whole call and not per read, before it fills the rest with silence.
constexpr int ReadWaitSlices = 10;

// Sound the callback leaves behind before it counts as a backlog.
constexpr int64_t BacklogBytes = 8192;

// Leaves data, linesize and extended_data as they are, so they may point at freed memory
// afterwards. The caller has to give the frame new buffers and plane pointers before anything
// touches the picture. The references in extended_buf go before the array that holds them.
void ReleaseFrameBuffers(AVFrame* frame) {
    for (AVBufferRef*& buf : frame->buf)
        lib::av_buffer_unref(&buf);
    for (int i = 0; i < frame->nb_extended_buf; ++i)
        lib::av_buffer_unref(&frame->extended_buf[i]);
    lib::av_freep(&frame->extended_buf);
    frame->nb_extended_buf = 0;
}

int64_t DefaultLayout(int channels) {
    return lib::av_get_default_channel_layout(channels);
}

// The channel count matters just for the fallback: with no mask, or one FFmpeg rejects, the layout
// becomes FFmpeg's default for that many channels. The caller uninitialises the layout.
void LayoutFromMask(AVChannelLayout* layout, int64_t mask, int channels) {
    if (mask == 0 || lib::av_channel_layout_from_mask(layout, static_cast<uint64_t>(mask)) < 0)
        lib::av_channel_layout_default(layout, channels);
}

} // namespace

// Picture hooks ---------------------------------------------------------------------------------------

bool TCustomFFmpeg::CopyHookPicture(AVFrame* picture, AVBufferPool*& pool, int32_t& pool_size,
                                    const char* malloc_error) {
    // The picture's own format and size: the codec context may describe
    // another (a hardware format, a size change not yet seen by the filters).
    const auto format = static_cast<AVPixelFormat>(picture->format);
    // Alignment 1 packs the rows without padding, so a 640x480 yuv420p picture needs 460800 bytes.
    // The fill and copy calls below must use the same alignment and dimensions, or the planes
    // would not fit the buffer.
    const int size = lib::av_image_get_buffer_size(format, picture->width, picture->height, 1);
    if (size < 0) {
        FFLogger()->Log(this, llError, "avpicture_get_size() returns error.");
        return false;
    }
    // The pool grows but does not shrink: a smaller picture takes a buffer that is larger than it
    // needs. Uninitialising the old pool is allowed while frames still hold its buffers, since
    // FFmpeg frees it when the last of them comes back.
    if (!pool || pool_size < size) {
        if (pool) lib::av_buffer_pool_uninit(&pool);
        pool = lib::av_buffer_pool_init(static_cast<size_t>(size), nullptr);
        // A size of 0 after a failed allocation keeps the pair consistent, and the null pool makes
        // the next picture try again.
        pool_size = pool ? size : 0;
    }
    AVBufferRef* buf = pool ? lib::av_buffer_pool_get(pool) : nullptr;
    if (!buf) {
        FFLogger()->Log(this, llError, "%s", malloc_error);
        return false;
    }
    TPicture copy;
    // Lays the planes out inside the new buffer, and the pixels are copied while the old buffers
    // are still referenced. Releasing the frame's buffers before this copy would read freed
    // memory.
    lib::av_image_fill_arrays(copy.data, copy.linesize, buf->data, format, picture->width, picture->height, 1);
    lib::av_image_copy(copy.data, copy.linesize, const_cast<const uint8_t**>(picture->data), picture->linesize, format,
                       picture->width, picture->height);
    // The frame now owns the copy, so whoever keeps a reference to it keeps
    // the copy too.
    ReleaseFrameBuffers(picture);
    picture->buf[0] = buf;
    std::memcpy(picture->data, copy.data, sizeof copy.data);
    std::memcpy(picture->linesize, copy.linesize, sizeof copy.linesize);
    // For video extended_data has to equal data; left alone it could still lead to the released
    // planes.
    picture->extended_data = picture->data;
    return true;
}

// Counts the frame before the early return, so the numbers the hooks see include pictures that
// passed while no hook was set. When the copy fails the hooks are skipped and the picture goes on
// with its own buffers.
void TCustomFFmpeg::pre_process_video_frame(TInputStream* ist, AVFrame* picture) {
    ist->frame_number++;
    if (!OnInputFrameHook && !OnInputVideoHook) return;
    if (!CopyHookPicture(picture, FInputPictureBuf, FInputPictureBufSize,
                         "memory malloc error in pre_process_video_frame()."))
        return;
    // The frame hook comes first, so the bitmap made for the video hook already shows what it
    // changed in the picture.
    if (OnInputFrameHook)
        OnInputFrameHook(this, picture, static_cast<AVPixelFormat>(picture->format), ist->frame_number, picture->width,
                         picture->height, ist->pts);
    if (OnInputVideoHook) {
        bool converted = false;
        CallVideoHook(true, FInputVideoHook.get(), picture, ist->frame_number, ist->pts, converted);
    }
}

// Converts the picture to the converter's bitmap, lets the event change it and writes the result
// back into the picture. On return, converted tells whether the bitmap can still serve the
// preview. The picture must already be a private copy from CopyHookPicture, because the write-back
// goes straight into its planes.
void TCustomFFmpeg::CallVideoHook(bool input, TFormatConverter* converter, AVFrame* picture, int frame_number,
                                  int64_t pts, bool& converted) {
    // A reference to the member, so clearing it at the end switches the hook off for all later
    // pictures. That happens when a conversion fails or the handler sets stop.
    TFFVideoHookEvent& event = input ? OnInputVideoHook : OnOutputVideoHook;
    const auto format = static_cast<AVPixelFormat>(picture->format);
    bool stop = false;
    converted =
        converter->PictureToRGB(picture->data, picture->linesize, format, picture->width, picture->height, true);
    if (!converted) {
        FFLogger()->Log(this, llError, converter->LastErrMsg());
        stop = true;
    } else if (event) {
        bool update = true;
        try {
            event(this, converter->Bitmap(), frame_number, pts, update, stop);
        } catch (const std::exception& e) {
            // An exception from the handler is logged and cancels the write-back, but does not by
            // itself end the hook: stop keeps whatever value the handler gave it before throwing.
            FFLogger()->Log(this, llError, std::string("Error occurs VideoHook event: ") + e.what());
            update = false;
        }
        if (update) {
            converter->BitmapToRGB();
            if (converter->RGBPictureRef() == converter->RGBPicture() &&
                !converter->RGBToPicture(picture->data, picture->linesize, format, picture->width, picture->height)) {
                FFLogger()->Log(this, llError, converter->LastErrMsg());
                stop = true;
            }
        } else {
            // The bitmap may no longer show the picture: the preview converts
            // it again.
            std::lock_guard guard(FHookLock);
            if (!FPostHooks.Empty()) converted = false;
        }
    }
    if (stop) event = nullptr;
}

// Here the video hook runs before the frame hook, so the frame hook receives the picture with the
// bitmap's changes written back. If the copy fails, converted stays false and the preview converts
// the untouched picture itself.
void TCustomFFmpeg::OutputPictureHooks(AVFrame* picture, int frame_number, int64_t pts, bool& converted) {
    converted = false;
    if (!CopyHookPicture(picture, FOutputPictureBuf, FOutputPictureBufSize, "hook buf malloc error.")) return;
    if (OnOutputVideoHook)
        CallVideoHook(false, FOutputVideoHook.Converter.get(), picture, frame_number, pts, converted);
    if (OnOutputFrameHook)
        OnOutputFrameHook(this, picture, static_cast<AVPixelFormat>(picture->format), frame_number, picture->width,
                          picture->height, pts);
}

// Picture preview -------------------------------------------------------------------------------------

void TCustomFFmpeg::PreviewPicture(AVFrame* picture, int frame_number, int64_t pts, bool converted) {
    // Decides under the lock what to show and calls out after it. The output video hook and the
    // preview share this converter, which is why a bitmap left by the hook can be shown without
    // converting again.
    TFormatConverter* converter = FOutputVideoHook.Converter.get();
    auto convert = [&] {
        return converter->PictureToRGB(picture->data, picture->linesize, static_cast<AVPixelFormat>(picture->format),
                                       picture->width, picture->height, true);
    };

    // The bitmap event and the window's paint wait for the UI thread, which
    // may be waiting for the hook lock in SetPostHooks: both happen after the
    // lock is left, the previewer taken out of the context meanwhile.
    bool fireBitmap = false;
    std::unique_ptr<TPreviewer> painter;
    // Declared outside the locked block so that a window given up below is destroyed when the
    // function returns, after the lock is released.
    std::unique_ptr<TPreviewer> dropped;
    {
        std::lock_guard guard(FHookLock);
        if (FPostHooks.Empty()) return;
        TPostHooks hooks = FPostHooks;
        // A bitmap made before the hooks changed is not reused; the next preview that is due
        // converts the picture afresh.
        const bool current = converted && !FPostHooksChanged;
        // The bitmap event, when there is one, takes the place of the window.
        const bool bitmap = hooks.Has(phBitmap) && OnPreviewBitmap;
        if (bitmap || hooks.Has(phPreview)) {
            const int64_t now = lib::av_gettime_relative();
            // Limits the preview rate, in microseconds of the monotonic clock. The time is also
            // stored after a failed conversion.
            if (now - FOutputVideoHook.preview_last_time > FPreviewInterval) {
                if (!current && !convert()) {
                    FFLogger()->Log(this, llError, converter->LastErrMsg());
                    // Clears the failed kind in the local copy, which is stored back below, so the
                    // same failure is not repeated and logged for each picture. Failure of the
                    // bitmap event leaves phPreview set, and the window can take over at a later
                    // picture.
                    hooks.bits &= ~(1u << (bitmap ? phBitmap : phPreview));
                } else if (bitmap) {
                    fireBitmap = true;
                } else {
                    if (!FOutputVideoHook.Previewer) FOutputVideoHook.Previewer = std::make_unique<TPreviewer>();
                    painter = std::move(FOutputVideoHook.Previewer);
                }
                FOutputVideoHook.preview_last_time = now;
            }
        }
        if (FPostHooks.Has(phPreview) && !hooks.Has(phPreview)) dropped = std::move(FOutputVideoHook.Previewer);
        FPostHooks = hooks;
        FPostHooksChanged = false;
    }

    if (fireBitmap) OnPreviewBitmap(this, converter->Bitmap(), frame_number, pts);
    if (painter) {
        const bool open = painter->PaintFrame(*converter->Bitmap(), frame_number, pts);
        std::lock_guard guard(FHookLock);
        if (!open) {
            // The user closed the window: no more previews in it. Freed below,
            // outside the lock.
            FPostHooks.bits &= ~(1u << phPreview);
        } else if (FPostHooks.Has(phPreview) && !FOutputVideoHook.Previewer) {
            // The second condition keeps a previewer that was put in place during the paint; in
            // that case this one is destroyed on return.
            FOutputVideoHook.Previewer = std::move(painter);
        }
        // Else the owner removed phPreview during the paint: the window goes.
    }
}

void TCustomFFmpeg::HookAndPreviewPicture(AVFrame* picture, AVCodecContext* enc, int frame_number) {
    // The hooks and the preview get the time in TimeBaseQ units, while the picture keeps its pts
    // in the encoder's time base.
    const int64_t pts = lib::av_rescale_q(picture->pts, enc->time_base, TimeBaseQ);
    bool converted = false;
    if (OnOutputVideoHook || OnOutputFrameHook) OutputPictureHooks(picture, frame_number, pts, converted);
    PreviewPicture(picture, frame_number, pts, converted);
}

// Sound hook and preview ------------------------------------------------------------------------------

void TCustomFFmpeg::HookAndPreviewSound(AVFrame* frame, AVCodecContext* enc) {
    if (OnOutputAudioHook)
        OnOutputAudioHook(this, lib::av_rescale_q(frame->pts, enc->time_base, TimeBaseQ), frame, frame->linesize[0],
                          enc->sample_rate, enc->ch_layout.nb_channels, enc->sample_fmt);

    // Switching the preview off takes effect here, at the next encoded frame: the player is closed
    // first and the buffer reset after it, so the callback no longer reads from it.
    if (!FPreviewAudio) {
        if (FWavePlayer->Opened()) {
            FWavePlayer->Close();
            FWaveBuffer->Reset();
        }
        return;
    }
    if (!FWavePlayer->Opened()) {
        FWaveBuffer->Reset();
        // A failed open turns the preview off, otherwise each following frame would try to open
        // the device again and log the error.
        if (!AudioPreviewOpen(enc->sample_rate, enc->ch_layout.nb_channels)) FPreviewAudio = false;
        FWaveCanWrite = 0;
    }
    if (!FWavePlayer->Opened()) return;
    uint8_t* sound = nullptr;
    const int n = AudioPreviewResample(frame, sound);
    if (n < 0) {
        FPreviewAudio = false;
        FWavePlayer->Close();
        FWaveBuffer->Reset();
        return;
    }
    // While the player reports no shortage the sound is dropped, so the
    // preview keeps up with an encoder that runs faster than real time.
    if (FWaveCanWrite == 0 || Frate_emu == 1) FWaveBuffer->Write(sound, n);
    if (FWavePlayer->Paused()) FWavePlayer->Resume();
}

// Sets the wanted output and opens the player with AudioPreviewRead as its callback. The source
// parameters get values that no real frame has, so the first frame is seen as a change and the
// converter is built for the new output.
bool TCustomFFmpeg::AudioPreviewOpen(int sample_rate, int channels) {
    FAudioParam.channels = -1;
    FAudioParam.freq = -1;
    FAudioParam.fmt = AV_SAMPLE_FMT_NONE;
    FAudioParam.channel_layout = 0;
    FAudioParam.swr_ctx.reset();

    // Mono, stereo, 4 and 6 channels are kept and other counts are mixed to stereo: 6 stays 6,
    // while 8 becomes 2.
    FDesireAudioParam.channels = (channels == 1 || channels == 2 || channels == 4 || channels == 6) ? channels : 2;
    FDesireAudioParam.freq = sample_rate;
    FDesireAudioParam.fmt = AV_SAMPLE_FMT_S16;
    FDesireAudioParam.channel_layout = 0;

    TFF_AudioSpec desired;
    desired.freq = sample_rate;
    desired.format = AUDIO_S16SYS;
    desired.channels = static_cast<uint8_t>(FDesireAudioParam.channels);
    desired.silence = 0;
    desired.samples = 0; // the player chooses
    desired.callback = AudioPreviewRead;
    desired.userdata = this;
    TFF_AudioSpec obtained;
    if (FWavePlayer->Open(&desired, &obtained)) return true;
    FFLogger()->Log(this, llError, "WaveOpen() failed: " + FWavePlayer->LastErrMsg());
    return false;
}

// Returns the number of bytes at out, or a negative value on failure, which makes the caller end
// the preview. The sound belongs to the frame or to FResampledBuffer, so it has to be used before
// the next call.
int TCustomFFmpeg::AudioPreviewResample(AVFrame* frame, uint8_t*& out) {
    const int channels = frame->ch_layout.nb_channels;
    int64_t layout = 0;
    // A mask is trusted when its number of channels matches the frame's; a custom order or a
    // mismatch gets the default layout for the count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && frame->ch_layout.u.mask &&
        lib::av_get_channel_layout_nb_channels(frame->ch_layout.u.mask) == channels)
        layout = static_cast<int64_t>(frame->ch_layout.u.mask);
    else
        layout = DefaultLayout(channels);

    if (layout != FAudioParam.channel_layout || channels != FAudioParam.channels ||
        frame->sample_rate != FAudioParam.freq || frame->format != FAudioParam.fmt) {
        // A converter is bound to the source format it was built for, so any change drops it and
        // the next conversion builds another.
        FAudioParam.swr_ctx.reset();
        FAudioParam.channel_layout = layout;
        FAudioParam.channels = channels;
        FAudioParam.freq = frame->sample_rate;
        FAudioParam.fmt = static_cast<AVSampleFormat>(frame->format);
    }
    if (FDesireAudioParam.channel_layout == 0)
        FDesireAudioParam.channel_layout = DefaultLayout(FDesireAudioParam.channels);

    // Sound that already has the wanted format is passed on without a copy. The wanted format is
    // interleaved, so the first plane holds all channels: 1024 stereo samples of 16 bits give 4096
    // bytes.
    if (FAudioParam.channel_layout == FDesireAudioParam.channel_layout &&
        FAudioParam.channels == FDesireAudioParam.channels && FAudioParam.freq == FDesireAudioParam.freq &&
        FAudioParam.fmt == FDesireAudioParam.fmt) {
        out = frame->data[0];
        // The samples alone: the line size may hold padding after them.
        return lib::av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, FAudioParam.fmt, 1);
    }

    if (!FAudioParam.swr_ctx) {
        AVChannelLayout outLayout{};
        AVChannelLayout inLayout{};
        LayoutFromMask(&outLayout, FDesireAudioParam.channel_layout, FDesireAudioParam.channels);
        LayoutFromMask(&inLayout, FAudioParam.channel_layout, channels);
        SwrContext* allocated = nullptr;
        if (lib::swr_alloc_set_opts2(&allocated, &outLayout, FDesireAudioParam.fmt, FDesireAudioParam.freq, &inLayout,
                                     FAudioParam.fmt, FAudioParam.freq, 0, nullptr) < 0)
            allocated = nullptr; // freed by the call
        TSwrContextPtr swr(allocated);
        // The converter has its own copies of the layouts, so both can be released whether or not
        // it was created.
        lib::av_channel_layout_uninit(&outLayout);
        lib::av_channel_layout_uninit(&inLayout);
        if (swr && lib::swr_init(swr.get()) < 0) {
            FFLogger()->Log(this, llFatal, "swr_init() failed");
            swr.reset();
        }
        if (!swr) {
            FFLogger()->Log(this, llError, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                            frame->sample_rate, SampleFormatText(frame->format), channels, FDesireAudioParam.freq,
                            SampleFormatText(FDesireAudioParam.fmt), FDesireAudioParam.channels);
            return -1;
        }
        FFLogger()->Log(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels", frame->sample_rate,
                        SampleFormatText(frame->format), channels, FDesireAudioParam.freq,
                        SampleFormatText(FDesireAudioParam.fmt), FDesireAudioParam.channels);
        FAudioParam.swr_ctx = std::move(swr);
    }

    // Room for the converted samples plus 256 for those the converter held back earlier: 1024
    // samples from 48000 to 44100 Hz give 940 + 256 = 1196. The 64-bit product avoids overflow,
    // and the maximum avoids a division by zero.
    const int out_count = static_cast<int>(
        static_cast<int64_t>(frame->nb_samples) * FDesireAudioParam.freq / std::max(frame->sample_rate, 1) + 256);
    const int size =
        lib::av_samples_get_buffer_size(nullptr, FDesireAudioParam.channels, out_count, FDesireAudioParam.fmt, 0);
    // av_fast_malloc keeps the buffer while its capacity suffices, so FResampledSize must hold the
    // real capacity and not the size last asked for. The old contents may be lost, which does no
    // harm as they were already written out.
    unsigned int capacity = static_cast<unsigned int>(FResampledSize);
    if (size >= 0) lib::av_fast_malloc(&FResampledBuffer, &capacity, static_cast<size_t>(size));
    FResampledSize = static_cast<int32_t>(capacity);
    if (size < 0 || !FResampledBuffer) {
        FResampledSize = 0;
        FFLogger()->Log(this, llError, "av_fast_malloc() failed");
        return AVERROR(ENOMEM);
    }
    uint8_t* planes[1] = {FResampledBuffer};
    const int n = lib::swr_convert(FAudioParam.swr_ctx.get(), planes, out_count,
                                   const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) {
        FFLogger()->Log(this, llError, FormatAVError("swr_convert() failed", n));
        return n;
    }
    // A completely filled buffer may mean that samples remain inside the converter. Initialising
    // it again drops them so that they do not pile up; the samples already converted are still
    // returned.
    if (n == out_count) {
        FFLogger()->Log(this, llError, "warning: audio buffer is probably too small");
        lib::swr_init(FAudioParam.swr_ctx.get());
    }
    out = FResampledBuffer;
    return n * FDesireAudioParam.channels * lib::av_get_bytes_per_sample(FDesireAudioParam.fmt);
}

// Called by the player to fill exactly len bytes, with silence where sound is missing. It also
// steers HookAndPreviewSound through FWaveCanWrite: 0 lets the encoder write, and another value
// makes it drop sound unless Frate_emu is 1.
void TCustomFFmpeg::AudioPreviewRead(void* userdata, uint8_t* stream, int len) {
    auto* self = static_cast<TCustomFFmpeg*>(userdata);
    TCircularBuffer* buffer = self->FWaveBuffer.get();
    int waits = 0;
    while (len > 0) {
        // An ended buffer means the conversion is over, however it ended.
        if (self->FTerminated || self->FFinished || self->FBroken || !self->FPreviewAudio || buffer->EndOfWriting() ||
            buffer->Terminated() || waits >= ReadWaitSlices) {
            // Silences just the part not yet filled, as stream and len have moved past the sound
            // already read.
            std::memset(stream, 0, static_cast<size_t>(len));
            break;
        }
        const int64_t available = buffer->DataSize();
        // Asks for no more than the buffer holds, so that waiting is left to the short sleeps
        // below, where the end conditions are checked again.
        const int n = available > 0 ? buffer->Read(stream, static_cast<int>(std::min<int64_t>(available, len))) : 0;
        if (n > 0) {
            stream += n;
            len -= n;
        } else {
            // Reports the shortage before sleeping, so the encoder can write during the wait.
            self->FWaveCanWrite = 0;
            plat::Sleep(ReadWaitSliceMs);
            ++waits;
        }
    }
    // With 8192 bytes or more left after a call, the count rises and new sound is dropped until
    // the backlog has drained below that. If it has not after eight calls in a row, the count
    // reaches 8 and the whole backlog is discarded. Either way the count returns to 0 and writing
    // resumes.
    if (++self->FWaveCanWrite > 7) {
        buffer->Discard(static_cast<int>(std::min<int64_t>(buffer->DataSize(), INT_MAX)));
        self->FWaveCanWrite = 0;
    } else if (buffer->DataSize() < BacklogBytes) {
        self->FWaveCanWrite = 0;
    }
}

} // namespace engine
