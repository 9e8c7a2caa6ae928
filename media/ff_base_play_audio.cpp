/*
 * Feeds the sound device. AudioCallback copies sound from audio_buf to the device and, when that
 * buffer is used up, has AudioDecodeFrame take the next decoded frame, convert it to the format in
 * audio_tgt and pass it through SoundTouch if speed or pitch asks for it. The shared TVideoState
 * carries it all: audio_buf points into audio_buf1, audio_buf2 or the frame itself, so it holds
 * only until the next round. The callback ends by setting the audio clock, which SynchronizeAudio
 * compares with the master clock on later frames. audio_tgt, audio_src and the averaging fields
 * must be filled before the device starts.
 */
#include "media/ff_base_play_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_state.h"
#include "platform/rtl/threads.h"

namespace media {

namespace lib = engine::lib;

// The count is checked by the number of set bits: mask 0x3 with 2 channels gives 3, the same mask
// with 6 channels gives 0. Callers take 0 as a request for the default layout of the channel
// count.
int64_t ValidLayoutMask(const AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || !layout.u.mask) return 0;
    return __builtin_popcountll(layout.u.mask) == layout.nb_channels ? static_cast<int64_t>(layout.u.mask) : 0;
}

namespace {

// The frame's layout when it is set and fits its channel count, else the
// default layout of that count.
void FrameLayout(const AVFrame* frame, AVChannelLayout* layout) {
    if (const int64_t mask = ValidLayoutMask(frame->ch_layout)) {
        lib::av_channel_layout_from_mask(layout, static_cast<uint64_t>(mask));
        return;
    }
    // For a count without a standard layout FFmpeg leaves the order unspecified, and LayoutMask
    // then yields 0 for it.
    lib::av_channel_layout_default(layout, frame->ch_layout.nb_channels);
}

// u is a union, so the mask is read only for the native order; in a custom order the same bytes
// hold a pointer.
int64_t LayoutMask(const AVChannelLayout& layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(layout.u.mask) : 0;
}

void ReportTo(TFFBasePlayer* player, const std::string& text) {
    if (player) player->ReportError(text, false);
}

// Passes the sound through SoundTouch for speed and pitch; false with the
// result in ret when nothing is to be played this round.
bool ApplySoundTouch(TVideoState* is, TFFBasePlayer* player, bool external_speed, double speed, int& size, int& ret) {
    const TAudioParams& tgt = is->audio_tgt;
    // The size arithmetic below assumes 2 bytes a sample and the 16-bit entry points of
    // SoundTouch, so another format cannot go through.
    if (tgt.fmt != AV_SAMPLE_FMT_S16) {
        ReportTo(player, "Invalidate audio format for changing playback speed and/or audio pitch.");
        ret = -1;
        return false;
    }
    int channels = tgt.channels;
    int out_size = size;
    // Room for the shortened or lengthened sound, cut down to whole sample frames. With stereo,
    // size 4096 and speed 1.5: 2730 bytes, 682 frames of 4 bytes, so 2728. A change of pitch alone
    // keeps the size.
    if (external_speed) out_size = channels * (static_cast<int>(std::trunc(size / speed)) / (2 * channels)) * 2;
    // The buffer is reused while it is large enough. The minimum of 1 avoids a request for zero
    // bytes, and on failure the pointer becomes null, which the next check relies on.
    lib::av_fast_malloc(&is->audio_buf2, &is->audio_buf2_size, static_cast<size_t>(std::max(out_size, 1)));
    if (!is->audio_buf2) {
        ReportTo(player, "av_fast_malloc() failed");
        ret = AVERROR(ENOMEM);
        return false;
    }
    float pitch = is->audio_pitch;
    // The instance is made on first use and kept between rounds because it holds samples that are
    // not yet put out. The st_ fields mirror what it was last told, so the setters run only on a
    // change.
    if (!is->soundtouch) {
        is->soundtouch = lib::soundtouch_createInstance();
        if (!is->soundtouch) {
            ReportTo(player, "soundtouch_createInstance() failed");
            ret = AVERROR(ENOMEM);
            return false;
        }
        is->st_channels = channels;
        lib::soundtouch_setChannels(is->soundtouch, static_cast<unsigned>(channels));
        is->st_sample_rate = tgt.freq;
        lib::soundtouch_setSampleRate(is->soundtouch, static_cast<unsigned>(tgt.freq));
        if (external_speed) {
            is->st_tempo = speed;
            lib::soundtouch_setTempo(is->soundtouch, static_cast<float>(speed));
        } else {
            is->st_tempo = 1;
        }
        is->st_pitch = pitch;
        lib::soundtouch_setPitch(is->soundtouch, pitch);
    } else {
        if (is->st_channels != channels) {
            is->st_channels = channels;
            lib::soundtouch_setChannels(is->soundtouch, static_cast<unsigned>(channels));
        }
        if (is->st_sample_rate != tgt.freq) {
            is->st_sample_rate = tgt.freq;
            lib::soundtouch_setSampleRate(is->soundtouch, static_cast<unsigned>(tgt.freq));
        }
        if (external_speed) {
            if (is->st_tempo != speed) {
                is->st_tempo = speed;
                lib::soundtouch_setTempo(is->soundtouch, static_cast<float>(speed));
            }
        } else if (is->st_tempo != 1) {
            // Back at normal speed the old tempo must be undone, since the instance outlives the
            // change of speed.
            is->st_tempo = 1;
            lib::soundtouch_setTempo(is->soundtouch, 1.0f);
        }
        if (is->st_pitch != pitch) {
            is->st_pitch = pitch;
            lib::soundtouch_setPitch(is->soundtouch, pitch);
        }
    }
    // The library is a float build; its 16-bit entry points convert.
    lib::soundtouch_putSamples_i16(is->soundtouch, reinterpret_cast<const short*>(is->audio_buf),
                                   static_cast<unsigned>(size / (2 * channels)));
    // Takes at most the frames that fit in audio_buf2; what SoundTouch has beyond that stays
    // inside it for a later round.
    unsigned received = lib::soundtouch_receiveSamples_i16(is->soundtouch, reinterpret_cast<short*>(is->audio_buf2),
                                                           static_cast<unsigned>(out_size / (2 * channels)));
    // SoundTouch gathers input before it gives output, so an empty round is normal at the start.
    // The -1 makes AudioCallback play silence, and audio_clock is not moved.
    if (received == 0) {
        ret = -1;
        return false;
    }
    is->audio_buf = is->audio_buf2;
    size = static_cast<int>(received) * 2 * is->st_channels;
    return true;
}

} // namespace

// For versions from 10000 up to 10799 the answer depends on the device's channel count: stereo
// passes, 6 channels do not, and without a state the count is 0 and the answer is false.
bool CanUseSoundTouch(TFFBasePlayer* player) {
    if (!player || !player->FUseSoundTouch) return false;
    uint32_t version = lib::SoundTouchVersionId;
    if (version >= SOUNDTOUCH_VERSION_ANY_CHANNELS) return true;
    TVideoState* is = player->FVideoState;
    int channels = is ? is->audio_tgt.channels : 0;
    return version >= SOUNDTOUCH_VERSION_MIN && (channels == 1 || channels == 2);
}

// Writes into sample_array as a ring. size is in bytes, count in 16-bit values of all channels
// together. With 100 places left and 300 values to store, the first pass copies 100 and wraps the
// index to 0, and the next pass goes on from the start.
void UpdateSampleDisplay(TVideoState* is, const int16_t* samples, int size) {
    int count = size / 2;
    while (count > 0) {
        int len = std::min(SAMPLE_ARRAY_SIZE - is->sample_array_index, count);
        std::memcpy(is->sample_array + is->sample_array_index, samples, static_cast<size_t>(len) * sizeof(int16_t));
        samples += len;
        is->sample_array_index += len;
        if (is->sample_array_index >= SAMPLE_ARRAY_SIZE) is->sample_array_index = 0;
        count -= len;
    }
}

// Keeps a weighted sum of the differences to the master clock and changes the count only when
// their average is large, so that jitter in single frames does not bend the sound.
int SynchronizeAudio(TVideoState* is, int nb_samples) {
    if (GetMasterSyncType(is) == AV_SYNC_AUDIO_MASTER) return nb_samples;
    int wanted_nb_samples = nb_samples;
    // Positive when the sound is ahead of the master. More samples are then wanted, which makes
    // the frame last longer and lets the master catch up.
    double diff = GetClock(&is->audclk) - GetMasterClock(is);
    if (std::isnan(diff) || std::fabs(diff) >= AV_NOSYNC_THRESHOLD) {
        // Too far off: the difference is probably a timestamp jump.
        is->audio_diff_avg_count = 0;
        is->audio_diff_cum = 0;
        return nb_samples;
    }
    // Older differences fade by the factor audio_diff_avg_coef each round. StreamComponentOpen
    // picks it so that one from AUDIO_DIFF_AVG_NB rounds ago counts 1 percent.
    is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
    if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
        is->audio_diff_avg_count++;
        return nb_samples;
    }
    // Turns the sum into an average: a steady difference d adds up to d / (1 - coef), so this
    // product gives d again.
    double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
    if (std::fabs(avg_diff) >= is->audio_diff_threshold) {
        // The average decides whether to correct, the latest difference by how much: 0.05 s at
        // 48000 Hz asks for 2400 more samples. The clamp spreads such a jump over several frames,
        // as a large change in one frame would be heard.
        wanted_nb_samples = nb_samples + static_cast<int>(diff * is->audio_src.freq);
        int min_nb_samples = nb_samples * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
        int max_nb_samples = nb_samples * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
        wanted_nb_samples = std::clamp(wanted_nb_samples, min_nb_samples, max_nb_samples);
    }
    lib::av_log(nullptr, AV_LOG_TRACE, "diff=%f adiff=%f sample_diff=%d apts=%0.3f %f\n", diff, avg_diff,
                wanted_nb_samples - nb_samples, is->audio_clock, is->audio_diff_threshold);
    return wanted_nb_samples;
}

// Takes the next current frame, settles how many samples it should have, converts it if needed and
// leaves audio_buf pointing at the result. pts receives the time at the end of the frame; on a
// negative result it is left untouched.
int AudioDecodeFrame(TVideoState* is, double& pts, TFFBasePlayer* player) {
    if ((is->paused && is->seek_paused != 1) || is->audioq.abort_request) return -1;
    // A seek during pause lets sound through while seek_paused is 1. Without a video stream the
    // value moves to 2 here, so the next call returns -1 again while the pause lasts.
    if (is->seek_paused == 1 && !is->video_st) is->seek_paused = 2;

    // The start of the running callback, not of this call, so the waits of several rounds share
    // one time limit.
    const int64_t callback_time = player ? player->Faudio_callback_time.load() : lib::av_gettime_relative();
    TFFFrame* af;
    AVFrame* frame;
    do {
        // Never hold the device for longer than half its buffer: it plays
        // silence instead.
        while (FrameQueueNbRemaining(&is->sampq) == 0 && !is->audioq.eof) {
            // In microseconds: 8192 bytes at 192000 bytes per second last 42666, so the wait ends
            // after 21333. The lower bound of 1 prevents a division by zero.
            if (lib::av_gettime_relative() - callback_time >
                1000000LL * is->audio_hw_buf_size / std::max(is->audio_tgt.bytes_per_sec, 1) / 2)
                return -1;
            plat::Sleep(1);
        }
        af = FrameQueuePeekReadable(&is->sampq);
        // AVERROR_EOF is kept apart from -1 because AudioCallback leaves the clock alone for it.
        if (!af) return is->audioq.abort_request ? -1 : AVERROR_EOF;
        frame = af->frame;
        if (!is->sampq.keep_last) {
            // Stepping past the item releases it at once; the sound plays
            // from it until the next frame is taken, so hold it here.
            if (!is->audio_held_frame) is->audio_held_frame = lib::av_frame_alloc();
            if (!is->audio_held_frame) return AVERROR(ENOMEM);
            // av_frame_move_ref overwrites its target without releasing it, so the previous frame
            // would leak without this.
            lib::av_frame_unref(is->audio_held_frame);
            lib::av_frame_move_ref(is->audio_held_frame, af->frame);
            frame = is->audio_held_frame;
        }
        FrameQueueNext(&is->sampq);
    } while (af->serial != is->audioq.serial);

    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    int data_size = lib::av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);

    AVChannelLayout dec_layout{};
    FrameLayout(frame, &dec_layout);
    const int64_t dec_channel_layout = LayoutMask(dec_layout);

    int wanted_nb_samples;
    const bool external = GetMasterSyncType(is) == AV_SYNC_EXTERNAL_CLOCK;
    const double speed = is->extclk.speed;
    const bool external_speed = external && speed != 1.0;
    // Example for the resampler: 1024 samples at speed 1.25 become 819. With SoundTouch the count
    // stays as it is here and ApplySoundTouch shortens the sound later.
    if (external_speed) {
        // Without SoundTouch the resampler stretches the sound; halves round
        // to even.
        wanted_nb_samples =
            CanUseSoundTouch(player) ? frame->nb_samples : static_cast<int>(std::nearbyint(frame->nb_samples / speed));
    } else {
        wanted_nb_samples = SynchronizeAudio(is, frame->nb_samples);
    }

    // audio_src starts as a copy of audio_tgt, so frames that already fit the device need no
    // converter. A changed sample count needs one even when the formats agree, since the converter
    // does the stretching.
    if (format != is->audio_src.fmt || dec_channel_layout != is->audio_src.channel_layout ||
        frame->sample_rate != is->audio_src.freq || (wanted_nb_samples != frame->nb_samples && !is->swr_ctx)) {
        lib::swr_free(&is->swr_ctx);
        AVChannelLayout tgt_layout{};
        if (is->audio_tgt.channel_layout)
            lib::av_channel_layout_from_mask(&tgt_layout, static_cast<uint64_t>(is->audio_tgt.channel_layout));
        else
            lib::av_channel_layout_default(&tgt_layout, is->audio_tgt.channels);
        int ret = lib::swr_alloc_set_opts2(&is->swr_ctx, &tgt_layout, is->audio_tgt.fmt, is->audio_tgt.freq,
                                           &dec_layout, format, frame->sample_rate, 0, nullptr);
        lib::av_channel_layout_uninit(&tgt_layout);
        if (ret < 0 || !is->swr_ctx || lib::swr_init(is->swr_ctx) < 0) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                          "channels!",
                          frame->sample_rate, engine::SampleFormatText(format), channels, is->audio_tgt.freq,
                          engine::SampleFormatText(is->audio_tgt.fmt), is->audio_tgt.channels);
            ReportTo(player, text);
            lib::swr_free(&is->swr_ctx);
            lib::av_channel_layout_uninit(&dec_layout);
            return -1;
        }
        // Recorded only once the converter works. SynchronizeAudio also uses this rate to turn
        // seconds into samples.
        is->audio_src.channel_layout = dec_channel_layout;
        is->audio_src.channels = channels;
        is->audio_src.freq = frame->sample_rate;
        is->audio_src.fmt = format;
    }
    lib::av_channel_layout_uninit(&dec_layout);

    int resampled_data_size;
    if (is->swr_ctx) {
        const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
        // The 256 extra samples leave room for rounding and for what the converter still holds:
        // 1024 samples from 44100 to 48000 Hz give 1114 + 256 = 1370. The product is formed in 64
        // bits, as 16384 * 192000 does not fit in 32.
        int out_count =
            static_cast<int>(static_cast<int64_t>(wanted_nb_samples) * is->audio_tgt.freq / frame->sample_rate) + 256;
        int out_size =
            lib::av_samples_get_buffer_size(nullptr, is->audio_tgt.channels, out_count, is->audio_tgt.fmt, 0);
        if (out_size < 0) {
            engine::FFLogger()->Log(player, engine::llError, "av_samples_get_buffer_size() failed");
            return -1;
        }
        // Both values count output samples. Going from 1024 to 1034 samples, 44100 to 48000 Hz,
        // adds 10 samples spread over 1125.
        if (wanted_nb_samples != frame->nb_samples) {
            if (lib::swr_set_compensation(is->swr_ctx,
                                          static_cast<int>(static_cast<int64_t>(wanted_nb_samples - frame->nb_samples) *
                                                           is->audio_tgt.freq / frame->sample_rate),
                                          static_cast<int>(static_cast<int64_t>(wanted_nb_samples) *
                                                           is->audio_tgt.freq / frame->sample_rate)) < 0) {
                ReportTo(player, "swr_set_compensation() failed");
                return -1;
            }
        }
        lib::av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, static_cast<size_t>(out_size));
        if (!is->audio_buf1) {
            ReportTo(player, "av_fast_malloc() failed");
            return AVERROR(ENOMEM);
        }
        int len2 = lib::swr_convert(is->swr_ctx, &is->audio_buf1, out_count, in, frame->nb_samples);
        if (len2 < 0) {
            ReportTo(player, "swr_convert() failed");
            return -1;
        }
        // A completely filled buffer suggests that the converter kept some samples back.
        // Initialising it again drops them, so they do not pile up as delay; the sound converted
        // so far is still played.
        if (len2 == out_count) {
            engine::FFLogger()->Log(player, engine::llWarning, "audio buffer is probably too small");
            if (lib::swr_init(is->swr_ctx) < 0) lib::swr_free(&is->swr_ctx);
        }
        is->audio_buf = is->audio_buf1;
        resampled_data_size = len2 * is->audio_tgt.channels * lib::av_get_bytes_per_sample(is->audio_tgt.fmt);
    } else {
        // No copy is made, so the frame must stay alive while it is played; audio_held_frame sees
        // to that when the queue does not keep its last item.
        is->audio_buf = frame->data[0];
        resampled_data_size = data_size;
    }

    if ((external_speed || is->audio_pitch != 1.0f) && CanUseSoundTouch(player)) {
        int ret = 0;
        if (!ApplySoundTouch(is, player, external_speed, speed, resampled_data_size, ret)) return ret;
    }

    // The clock stands at the end of the frame in media time, so it uses the decoded count and not
    // the converted one: 10.0 s plus 1024 samples at 48000 Hz is about 10.021.
    if (!std::isnan(af->pts))
        is->audio_clock = af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
    else
        is->audio_clock = NAN;
    pts = is->audio_clock;
    is->audio_clock_serial = af->serial;
    is->audio_frame_available = 1;
    return resampled_data_size;
}

void AudioCallback(void* opaque, uint8_t* stream, int len) {
    auto* is = static_cast<TVideoState*>(opaque);
    TFFBasePlayer* player = is->Owner;
    const int64_t callback_time = lib::av_gettime_relative();
    if (player) player->Faudio_callback_time = callback_time;

    int last_result = 0;
    while (len > 0) {
        // Sound left over from one call is used first in the next. With len 8192 and buffers of
        // 4608 bytes, the call copies 4608, then 3584, and leaves 1024 for next time.
        if (is->audio_buf_index >= static_cast<int>(is->audio_buf_size)) {
            double pts = NAN;
            int audio_size = AudioDecodeFrame(is, pts, player);
            last_result = audio_size;
            if (is->audioq.abort_request) break;
            if (audio_size < 0) {
                // Silence, a whole number of device frames.
                is->audio_buf = nullptr;
                int frame_size = std::max(is->audio_tgt.frame_size, 1);
                is->audio_buf_size = SDL_AUDIO_MIN_BUFFER_SIZE / frame_size * frame_size;
            } else {
                if (player) player->DoAudioHook(pts, is->audio_buf, audio_size);
                if (is->show_mode != SHOW_MODE_VIDEO)
                    UpdateSampleDisplay(is, reinterpret_cast<const int16_t*>(is->audio_buf), audio_size);
                // A size of 0 is allowed: nothing is copied in this pass and the loop asks for the
                // next frame.
                is->audio_buf_size = static_cast<unsigned>(audio_size);
            }
            is->audio_buf_index = 0;
        }
        int len1 = std::min(static_cast<int>(is->audio_buf_size) - is->audio_buf_index, len);
        const bool mute = player && player->FMute;
        const int volume = player ? player->FAudioVolume.load() : SDL_MIX_MAXVOLUME;
        if (!mute && is->audio_buf && volume == SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, is->audio_buf + is->audio_buf_index, static_cast<size_t>(len1));
        } else {
            // SDL_MixAudioFormat adds to what is already in the stream, so it must start from
            // zero. Muted sound and a null audio_buf end here as plain silence.
            std::memset(stream, 0, static_cast<size_t>(len1));
            if (!mute && is->audio_buf)
                lib::SDL_MixAudioFormat(stream, is->audio_buf + is->audio_buf_index, AUDIO_S16SYS,
                                        static_cast<Uint32>(len1), volume);
        }
        len -= len1;
        stream += len1;
        is->audio_buf_index += len1;
    }
    // SDL does not clear the buffer it hands over: what a closing queue
    // leaves unfilled must be silence, not stale bytes.
    if (len > 0) std::memset(stream, 0, static_cast<size_t>(len));
    is->audio_write_buf_size = static_cast<int>(is->audio_buf_size) - is->audio_buf_index;

    // The frame's end time less what is not yet heard, taken as two device buffers plus the rest
    // of audio_buf: (2 * 8192 + 1024) / 192000 is about 0.091 s. The time given is the callback's
    // start, so time spent decoding does not shift the clock.
    if (!std::isnan(is->audio_clock) && last_result != AVERROR_EOF) {
        SetClockAt(&is->audclk,
                   is->audio_clock - static_cast<double>(2 * is->audio_hw_buf_size + is->audio_write_buf_size) /
                                         std::max(is->audio_tgt.bytes_per_sec, 1),
                   is->audio_clock_serial, callback_time / 1000000.0);
        SyncClockToSlave(&is->extclk, &is->audclk);
    }
}

} // namespace media
