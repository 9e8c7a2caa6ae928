// Opening one stream of a file as a component (decoder, decoder thread, and
// for sound the SDL audio device), switching the played stream of a kind,
// and the pause switch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "engine/sdl2_stubs.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_audio.h"
#include "media/ff_base_play_stream.h"

namespace media {

namespace lib = engine::lib;

namespace {

// At most this many audio callbacks a second.
constexpr int SDL_AUDIO_MAX_CALLBACKS_PER_SEC = 30;

// Rounds down: 1600 gives 10, as 1024 <= 1600 < 2048. For 0 the result is 0.
int Log2(unsigned v) {
    int n = 0;
    while (v >>= 1)
        n++;
    return n;
}

// The result is 0 when the channel count has no native default layout; AudioOpen treats that as an
// unusable count.
int64_t DefaultLayoutMask(int channels) {
    AVChannelLayout layout{};
    lib::av_channel_layout_default(&layout, channels);
    int64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(layout.u.mask) : 0;
    lib::av_channel_layout_uninit(&layout);
    return mask;
}

int LayoutChannels(int64_t mask) {
    return __builtin_popcountll(static_cast<uint64_t>(mask));
}

} // namespace

// The queue is started before the thread exists, so the thread cannot find it unstarted. The
// decoder must already have been set up by DecoderInit, and on failure here it still owns its
// codec context.
int TFFBasePlayer::StartDecoder(TDecoder* d, SDL_ThreadFunction fn, const char* thread_name, TVideoState* is) {
    PacketQueueStart(d->queue);
    d->decoder_tid = lib::SDL_CreateThread(fn, thread_name, is);
    if (!d->decoder_tid) {
        engine::FFLogger()->Log(this, engine::llError, "SDL_CreateThread(): %s", lib::SDL_GetError());
        return AVERROR(ENOMEM);
    }
    return 0;
}

// Builds and opens the codec context, then prepares what the kind of stream needs and starts its
// decoder thread. Up to DecoderInit's success every failure frees the context through fail; after
// it the context belongs to the decoder, and freeing it here would free it twice.
int TFFBasePlayer::StreamComponentOpen(TVideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return -1;
    AVStream* st = ic->streams[stream_index];

    AVCodecContext* avctx = lib::avcodec_alloc_context3(nullptr);
    if (!avctx) return AVERROR(ENOMEM);
    AVDictionary* opts = nullptr;
    // The context is freed on failure until a decoder takes it over.
    auto fail = [&](int code) {
        lib::avcodec_free_context(&avctx);
        lib::av_dict_free(&opts);
        return code;
    };

    int ret = lib::avcodec_parameters_to_context(avctx, st->codecpar);
    if (ret < 0) return fail(ret);
    avctx->pkt_timebase = st->time_base;

    // A text subtitle stream is only logged here; opening goes on.
    if (avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        const AVCodecDescriptor* desc = lib::avcodec_descriptor_get(avctx->codec_id);
        if (!desc || !(desc->props & AV_CODEC_PROP_BITMAP_SUB))
            engine::FFLogger()->Log(this, engine::llError, "Only bitmap based subtitles supported.");
    }

    const AVCodec* codec = lib::avcodec_find_decoder(avctx->codec_id);
    std::string forced_codec_name;
    switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: forced_codec_name = Faudio_codec_name; break;
    case AVMEDIA_TYPE_SUBTITLE: forced_codec_name = Fsubtitle_codec_name; break;
    case AVMEDIA_TYPE_VIDEO: forced_codec_name = Fvideo_codec_name; break;
    default: break;
    }
    // A name set by the user replaces the decoder found by id. There is no falling back: an
    // unknown name ends in an error.
    if (!forced_codec_name.empty()) codec = lib::avcodec_find_decoder_by_name(forced_codec_name.c_str());
    if (!codec) {
        if (!forced_codec_name.empty())
            ReportError("No codec could be found with name \"" + forced_codec_name + "\"", false);
        else
            ReportError(std::string("No decoder could be found for codec ") + lib::avcodec_get_name(avctx->codec_id),
                        false);
        return fail(AVERROR(EINVAL));
    }

    // A decoder chosen by name may carry another id than the stream, and avcodec_open2 refuses a
    // context whose id differs from the codec's.
    avctx->codec_id = codec->id;
    int stream_lowres = Flowres;
    if (stream_lowres > codec->max_lowres) {
        engine::FFLogger()->Log(this, engine::llWarning, "The maximum value for lowres supported by the decoder is %d",
                                codec->max_lowres);
        stream_lowres = codec->max_lowres;
    }
    avctx->lowres = stream_lowres;
    if (Ffast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;

    // The options are read under their lock because they can be changed from outside this thread.
    // An exception becomes an error code, so the context is still freed through fail.
    try {
        std::lock_guard guard(FOptionsLock);
        opts = engine::CodecOptionsForStream(FOptions->codec_opts(), codec->id, ic, st, codec);
    } catch (const std::exception& e) {
        ReportError(e.what(), false);
        return fail(AVERROR(EINVAL));
    }
    // Set only when the user's options name no thread count, so their choice wins.
    if (!lib::av_dict_get(opts, "threads", nullptr, 0)) lib::av_dict_set(&opts, "threads", "auto", 0);
    if (stream_lowres) lib::av_dict_set_int(&opts, "lowres", stream_lowres, 0);
    // The 5.1 decoders always hand out reference-counted frames; they refuse
    // the old "refcounted_frames" switch.
    ret = lib::avcodec_open2(avctx, codec, &opts);
    if (ret < 0) {
        ReportError("avcodec_open2() failed.", false);
        return fail(ret);
    }
    // avcodec_open2 takes the options it knows out of the dictionary. One that remains was
    // recognised by nobody, and the stream is refused rather than played without it.
    if (const AVDictionaryEntry* t = lib::av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        ReportError(std::string("Option ") + t->key + " not found.", false);
        return fail(AVERROR_OPTION_NOT_FOUND);
    }
    lib::av_dict_free(&opts);

    is->eof = 0;
    // Lets the demuxer deliver the packets of this stream again.
    st->discard = AVDISCARD_DEFAULT;
    switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        int sample_rate, nb_channels;
        int64_t channel_layout;
        auto free_graph = [is] {
            std::lock_guard guard(is->agraph_lock);
            lib::avfilter_graph_free(&is->agraph);
        };
        if (FDisableAudioFilter) {
            sample_rate = avctx->sample_rate;
            nb_channels = avctx->ch_layout.nb_channels;
            channel_layout = ValidLayoutMask(avctx->ch_layout);
        } else {
            // With filters on, the decoder's format only feeds the graph; the rate and channels
            // asked of the device are read from the graph's output, which may differ.
            is->audio_filter_src.freq = avctx->sample_rate;
            is->audio_filter_src.channels = avctx->ch_layout.nb_channels;
            is->audio_filter_src.channel_layout = ValidLayoutMask(avctx->ch_layout);
            is->audio_filter_src.fmt = avctx->sample_fmt;
            ret = ConfigureAudioFilters(is, AudioFilters(), false);
            if (ret < 0) return fail(ret);
            AVFilterContext* sink = is->out_audio_filter;
            sample_rate = lib::av_buffersink_get_sample_rate(sink);
            nb_channels = lib::av_buffersink_get_channels(sink);
            AVChannelLayout layout{};
            lib::av_buffersink_get_ch_layout(sink, &layout);
            channel_layout = ValidLayoutMask(layout);
            lib::av_channel_layout_uninit(&layout);
        }
        engine::SDLLoader()->Lock();
        // Fills audio_tgt with what the device really accepted and returns the size of its buffer
        // in bytes, or a negative value. The filter graph exists by now, so the failure path has
        // to free it too.
        ret = AudioOpen(is, channel_layout, nb_channels, sample_rate, &is->audio_tgt);
        engine::SDLLoader()->Unlock();
        if (ret < 0) {
            free_graph();
            return fail(ret);
        }
        is->audio_hw_buf_size = ret;
        // Source equal to target means that no converter is needed. AudioDecodeFrame compares each
        // frame with it and builds one at the first difference.
        is->audio_src = is->audio_tgt;
        is->audio_buf_size = 0;
        is->audio_buf_index = 0;
        // The factor whose AUDIO_DIFF_AVG_NB-th power is 0.01. For a count of 20 it would be about
        // 0.794.
        is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
        is->audio_diff_avg_count = 0;
        // The play time of one device buffer in seconds: 8192 bytes at 192000 bytes per second
        // give about 0.043. Smaller differences cannot be told from the device's own steps and are
        // not corrected.
        is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
        is->audio_stream = stream_index;
        is->audio_st = st;
        // In microseconds, or -1 when unknown: 441000 ticks of 1/44100 s become 10000000.
        is->AudioDuration = st->duration != AV_NOPTS_VALUE
                                ? lib::av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE})
                                : -1;
        if (DecoderInit(&is->auddec, avctx, &is->audioq, is->continue_read_thread) < 0) {
            // The device is already open and must not outlive the failed start. Exchanging the id
            // for 0 makes sure it is closed once, even if another thread closes it in the same
            // way.
            if (uint32_t id = FAudioDeviceID.exchange(0)) lib::SDL_CloseAudioDevice(id);
            free_graph();
            return fail(AVERROR(ENOMEM));
        }
        if ((ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
            !ic->iformat->read_seek) {
            is->auddec.start_pts = st->start_time;
            is->auddec.start_pts_tb = st->time_base;
        }
        ret = StartDecoder(&is->auddec, AudioThreadEntry, "audio_decoder", is);
        if (ret < 0) return ret; // the decoder owns the context now
        // SDL opens a device paused. It is released last because the callback reads audio_tgt, the
        // buffer size and the decoder's queue, all of which must be ready by then.
        lib::SDL_PauseAudioDevice(FAudioDeviceID, 0);
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        is->video_stream = stream_index;
        is->video_st = st;
        const AVRational avg = st->avg_frame_rate;
        const AVRational real = st->r_frame_rate;
        const AVRational codec_rate = avctx->framerate;
        // A codec may count several ticks per frame: a stream rate of 25/1 with 2 ticks fits a
        // codec rate of 50/1. The outcome only decides whether the message below is logged.
        const bool codec_rate_fits = codec_rate.num && codec_rate.den == real.den &&
                                     static_cast<int64_t>(real.num) * avctx->ticks_per_frame == codec_rate.num;
        if (!(avg.num && avg.den) && !codec_rate_fits && codec_rate.den != 0)
            engine::FFLogger()->Log(
                this, engine::llInfo,
                "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
                "(%d/%d)",
                stream_index, av_q2d(codec_rate), codec_rate.num, codec_rate.den, av_q2d(real), real.num, real.den);
        if (DecoderInit(&is->viddec, avctx, &is->videoq, is->continue_read_thread) < 0) return fail(AVERROR(ENOMEM));
        ret = StartDecoder(&is->viddec, VideoThreadEntry, "video_decoder", is);
        if (ret < 0) return ret;
        is->queue_attachments_req = 1;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_stream = stream_index;
        is->subtitle_st = st;
        if (DecoderInit(&is->subdec, avctx, &is->subtitleq, is->continue_read_thread) < 0) return fail(AVERROR(ENOMEM));
        ret = StartDecoder(&is->subdec, SubtitleThreadEntry, "subtitle_decoder", is);
        if (ret < 0) return ret;
        break;
    default:
        // Not a kind the player plays: nothing takes the context over.
        return fail(ret);
    }
    return ret;
}

// Opens the device with the wanted format or the nearest one it accepts, writes the outcome to
// audio_hw_params and returns the buffer size in bytes. On failure it returns -1, and
// audio_hw_params must not be used.
int TFFBasePlayer::AudioOpen(TVideoState* is, int64_t wanted_channel_layout, int wanted_nb_channels,
                             int wanted_sample_rate, TAudioParams* audio_hw_params) {
    // Indexed by the channel count that was refused, it gives the next one to try: 6, 4, 2, 1,
    // then 0, which means that the counts are used up for this rate. Odd counts such as 3 or 5 go
    // to 6 first.
    static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
    static const int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};
    int next_sample_rate_idx = 4;

    // The environment variable of SDL overrides the stream's channel count, and the layout is
    // rebuilt to agree with it.
    if (const char* env = lib::SDL_getenv("SDL_AUDIO_CHANNELS")) {
        wanted_nb_channels = std::atoi(env);
        wanted_channel_layout = DefaultLayoutMask(wanted_nb_channels);
    }
    // A missing layout, or one that contradicts the count, is replaced by the default one. The two
    // stereo downmix bits are taken out, as they do not stand for ordinary speakers.
    if (!wanted_channel_layout || LayoutChannels(wanted_channel_layout) != wanted_nb_channels) {
        wanted_channel_layout = DefaultLayoutMask(wanted_nb_channels);
        wanted_channel_layout &= ~static_cast<int64_t>(AV_CH_LAYOUT_STEREO_DOWNMIX);
    }
    // Taken from the mask so that both agree. A count without a default layout gives 0 here and is
    // refused by the check below.
    wanted_nb_channels = LayoutChannels(wanted_channel_layout);
    SDL_AudioSpec wanted{};
    wanted.channels = static_cast<Uint8>(wanted_nb_channels);
    wanted.freq = wanted_sample_rate;
    if (wanted.freq <= 0 || wanted.channels <= 0) {
        ReportError("Invalid sample rate or channel count!", false);
        return -1;
    }
    // Stops at the highest listed rate below the wanted one, so that fallback only goes down. For
    // 48000 that is 44100; for 44100 or less it is the closing 0.
    while (next_sample_rate_idx && next_sample_rates[next_sample_rate_idx] >= wanted.freq)
        next_sample_rate_idx--;
    wanted.format = AUDIO_S16SYS;
    wanted.silence = 0;
    // A power of two that keeps the callbacks under the limit: 48000 / 30 = 1600, Log2 gives 10,
    // and 2 << 10 is 2048 samples, about 23 callbacks a second.
    wanted.samples = static_cast<Uint16>(std::max(
        SDL_AUDIO_MIN_BUFFER_SIZE, 2 << Log2(static_cast<unsigned>(wanted.freq / SDL_AUDIO_MAX_CALLBACKS_PER_SEC))));
    wanted.callback = AudioCallback;
    wanted.userdata = is;

    const std::string device_name = FAudioDevice;
    SDL_AudioSpec obtained{};
    SDL_AudioDeviceID audio_dev;
    // A null name asks SDL for its default device. The allowed changes let SDL answer with another
    // rate or channel count, so from here on obtained counts, not wanted.
    while (!(audio_dev = lib::SDL_OpenAudioDevice(device_name.empty() ? nullptr : device_name.c_str(), 0, &wanted,
                                                  &obtained, FSDLAllowedChangesFlag))) {
        engine::FFLogger()->Log(this, engine::llWarning, "SDL_OpenAudio (%d channels, %d Hz): %s",
                                static_cast<int>(wanted.channels), wanted.freq, lib::SDL_GetError());
        // The limit of 7 keeps the index inside the table for larger counts.
        wanted.channels = static_cast<Uint8>(next_nb_channels[std::min(7, static_cast<int>(wanted.channels))]);
        if (!wanted.channels) {
            // All counts failed at this rate: go to the next lower one and begin again with the
            // original channel count. A rate of 0 marks the end of the table and ends the search.
            wanted.freq = next_sample_rates[next_sample_rate_idx--];
            wanted.channels = static_cast<Uint8>(wanted_nb_channels);
            if (!wanted.freq) {
                ReportError("No more combinations to try, audio open failed", false);
                return -1;
            }
        }
        wanted_channel_layout = DefaultLayoutMask(wanted.channels);
    }
    // The device is open but not yet stored in FAudioDeviceID, so nobody else could close it.
    auto refuse = [&](const std::string& text) {
        lib::SDL_CloseAudioDevice(audio_dev);
        ReportError(text, false);
        return -1;
    };
    // SoundTouch, the mixer and the sample display all treat the sound as 16-bit in native byte
    // order.
    if (obtained.format != AUDIO_S16SYS)
        return refuse("SDL advised audio format " + std::to_string(obtained.format) + " is not supported!");
    // SDL may have changed the count, and the layout has to follow it or the converter would be
    // built for the wrong channels.
    if (obtained.channels != wanted.channels) {
        wanted_channel_layout = DefaultLayoutMask(obtained.channels);
        if (!wanted_channel_layout)
            return refuse("SDL advised channel count " + std::to_string(obtained.channels) + " is not supported!");
    }
    audio_hw_params->fmt = AV_SAMPLE_FMT_S16;
    audio_hw_params->freq = obtained.freq;
    audio_hw_params->channel_layout = wanted_channel_layout;
    audio_hw_params->channels = obtained.channels;
    // Bytes for one sample of all channels, then for one second: stereo at 48000 Hz gives 4 and
    // 192000. Time limits and clocks divide by the second value, so neither may be zero or
    // negative.
    audio_hw_params->frame_size =
        lib::av_samples_get_buffer_size(nullptr, audio_hw_params->channels, 1, audio_hw_params->fmt, 1);
    audio_hw_params->bytes_per_sec = lib::av_samples_get_buffer_size(nullptr, audio_hw_params->channels,
                                                                     audio_hw_params->freq, audio_hw_params->fmt, 1);
    if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0)
        return refuse("av_samples_get_buffer_size failed");

    if (obtained.channels != wanted_nb_channels)
        engine::FFLogger()->Log(this, engine::llInfo, "Audio channels changed from %d to %d (SDL advised)",
                                wanted_nb_channels, static_cast<int>(obtained.channels));
    if (obtained.freq != wanted_sample_rate)
        engine::FFLogger()->Log(this, engine::llInfo, "Audio sample rate changed from %d to %d (SDL advised)",
                                wanted_sample_rate, obtained.freq);
    // Stored only after the checks, so that a refused device never appears as the current one.
    FAudioDeviceID = audio_dev;
    if (FAudioDevice.empty()) {
        std::vector<std::string> devices = engine::SDLLoader()->AudioDevices();
        if (!devices.empty()) FAudioDevice = devices[0];
    }
    engine::FFLogger()->Log(this, engine::llInfo, "Current audio device [SDL audio id %d]: %s",
                            static_cast<int>(audio_dev), FAudioDevice.c_str());
    // In bytes: 2048 samples in 16-bit stereo give 8192.
    return static_cast<int>(obtained.size);
}

// Checks the request completely before closing anything, so a refused switch leaves the current
// stream playing. Asking for the stream already in use succeeds without restarting it.
bool TFFBasePlayer::SwitchStream(TVideoState* is, AVMediaType type, int stream) {
    auto fail = [this](const char* text) {
        ReportError(text, true);
        return false;
    };
    const bool known_type = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
    // Subtitles may be off, which is -1 both as the current stream and as the wanted one. Video
    // and audio can only be exchanged here, so one must be open already.
    const int lowest = type == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
    int current = 0;
    if (type == AVMEDIA_TYPE_VIDEO)
        current = is->video_stream;
    else if (type == AVMEDIA_TYPE_AUDIO)
        current = is->audio_stream;
    else if (type == AVMEDIA_TYPE_SUBTITLE)
        current = is->subtitle_stream;
    if (current < lowest) return fail("the current stream is invalid.");
    if (stream < lowest || stream >= static_cast<int>(is->ic->nb_streams)) return fail("the stream index is invalid.");
    if (known_type && stream == current) return true;
    // current is a real stream here, as off to off has already returned above.
    if (type == AVMEDIA_TYPE_SUBTITLE && stream == -1) {
        StreamComponentClose(is, current);
        return true;
    }
    const AVCodecParameters* par = is->ic->streams[stream]->codecpar;
    if (par->codec_type != type) return fail("the stream type is not matched.");
    if (type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return fail("the audio stream is invalid.");
    if (!known_type) return fail("the stream type is invalid.");
    // Closed first because both streams would use the same decoder and queue. With subtitles off
    // there is nothing to close.
    if (current >= 0) StreamComponentClose(is, current);
    StreamComponentOpen(is, stream);
    return true;
}

void TFFBasePlayer::TogglePauseState(TVideoState* is) {
    // Waits at most 250 ms for the event and sets it itself after that, so a stalled seek cannot
    // block the pause for good.
    if (FSeekEvent->WaitFor(250) == plat::TWaitResult::wrTimeout) FSeekEvent->SetEvent();
    // The file may have been closed or replaced during the wait, so is has to be checked before it
    // is used. The second wait below needs the same check.
    if (FVideoState != is && FVideoStateCB != is) return;
    if (is->paused) {
        const double last_updated = std::isnan(is->vidclk.pts) ? is->extclk.last_updated : is->vidclk.last_updated;
        // Moves the picture timer on by the time since the clock was last set. After 5 s that is 5
        // s; without it the next pictures would count as late by that much and rush past.
        is->frame_timer += ClockNow() - last_updated;
        // Must come before the clock is read: GetClock returns the frozen pts while paused is set,
        // and the running value, pause included, once it is cleared.
        if (FCheckReadPause && is->read_pause_return != AVERROR(ENOSYS)) is->vidclk.paused = 0;
        SetClock(&is->vidclk, GetClock(&is->vidclk), is->vidclk.serial);
        is->paused = 0;
    } else {
        if (is->video_st) {
            if (FPictEvent->WaitFor(250) == plat::TWaitResult::wrTimeout) FPictEvent->SetEvent();
            if (FVideoState != is && FVideoStateCB != is) return;
        }
        is->paused = 1;
    }
    // Done before the flags change. When pausing, the clock still runs and is frozen at its
    // present value; when resuming, it still stands and starts again from the frozen value, so the
    // pause is not counted.
    SetClock(&is->extclk, GetClock(&is->extclk), is->extclk.serial);
    const int paused = is->paused;
    is->audclk.paused = paused;
    is->vidclk.paused = paused;
    is->extclk.paused = paused;
}

} // namespace media
