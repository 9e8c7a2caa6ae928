// The player's decoder threads for sound and pictures and the filter graphs
// they pass their frames through.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "media/ff_base_play.h"
#include "media/ff_base_play_audio.h"
#include "media/ff_base_play_stream.h"

namespace media {

namespace lib = engine::lib;

namespace {

// "key=value:" for each entry, the last ":" dropped, at most 511 characters.
std::string OptionsText(const AVDictionary* dict, bool sws) {
    // Entries are joined unescaped. A scaler dictionary holding sws_flags=bicubic and threads=2
    // becomes "flags=bicubic:threads=2", and an empty dictionary gives an empty string.
    std::string text;
    const AVDictionaryEntry* e = nullptr;
    // Handing the previous entry back in resumes the walk after it; the null returned past the
    // last entry ends the loop.
    while ((e = lib::av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const char* key = sws && !std::strcmp(e->key, "sws_flags") ? "flags" : e->key;
        text += key;
        text += '=';
        text += e->value;
        text += ':';
    }
    // The cut comes before the colon is dropped, so a cut that lands just after a colon leaves no
    // trailing separator either.
    if (text.size() > 511) text.resize(511);
    if (!text.empty() && text.back() == ':') text.pop_back();
    return text;
}

// An int list option of a filter, ended by -1 (the libraries' macro would
// call them directly).
template <class T> int SetIntList(void* obj, const char* name, const T* list) {
    // The list must hold a -1, since nothing else stops the count. The terminator is left out of
    // the size passed on: {AV_SAMPLE_FMT_S16, -1} as int counts 1 and passes 4 bytes, and one
    // int64_t entry passes 8. The option keeps its own copy, so the callers' local arrays may go
    // out of scope.
    int count = 0;
    while (list[count] != static_cast<T>(-1))
        count++;
    return lib::av_opt_set_bin(obj, name, reinterpret_cast<const uint8_t*>(list), count * static_cast<int>(sizeof(T)),
                               AV_OPT_SEARCH_CHILDREN);
}

// Formats differ; for mono on both sides only their packed forms count.
bool AudioFormatsDiffer(AVSampleFormat fmt1, int64_t channels1, AVSampleFormat fmt2, int64_t channels2) {
    // With one channel, planar and packed samples lie in memory the same way, so mono S16P against
    // mono S16 is no difference. For stereo the same pair is one.
    if (channels1 == 1 && channels2 == 1)
        return lib::av_get_packed_sample_fmt(fmt1) != lib::av_get_packed_sample_fmt(fmt2);
    return channels1 != channels2 || fmt1 != fmt2;
}

// A mask of 0 means the layout is unknown, and the default layout for the channel count is
// described instead: mask 0 with 2 channels reads "stereo".
std::string LayoutText(int64_t mask, int channels) {
    AVChannelLayout layout{};
    if (mask)
        lib::av_channel_layout_from_mask(&layout, static_cast<uint64_t>(mask));
    else
        lib::av_channel_layout_default(&layout, channels);
    char text[128] = {};
    lib::av_channel_layout_describe(&layout, text, sizeof text);
    lib::av_channel_layout_uninit(&layout);
    return text;
}

} // namespace

// Builds the chain from buffer source to buffer sink inside a graph that the caller allocated and
// still owns. On a negative return the graph may be half built, and VideoThread frees it after its
// loop. The filter pointers in the stream state are set only on success.
int TFFBasePlayer::configure_video_filters(AVFilterGraph* graph, TVideoState* is, const std::string& vfilters,
                                           AVFrame* frame) {
    {
        std::lock_guard guard(FOptionsLock);
        // The graph frees this string itself when it is freed, so it has to come from the
        // library's own allocator. The lock covers the reading of the shared options.
        graph->scale_sws_opts = lib::av_strdup(OptionsText(FOptions->sws_dict(), true).c_str());
    }
    AVStream* st = is->video_st;
    AVCodecParameters* codecpar = st->codecpar;
    AVRational fr = lib::av_guess_frame_rate(is->ic, st, nullptr);
    char buffersrc_args[256];
    // Describes the decoded pictures to the source, for instance
    // "video_size=1920x1080:pix_fmt=0:time_base=1/90000:pixel_aspect=0/1". Timestamps enter in the
    // stream's time base. The denominator is raised to at least 1, so an unset 0/0 aspect becomes
    // 0/1, which means unknown.
    int len = std::snprintf(buffersrc_args, sizeof buffersrc_args,
                            "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                            frame->height, frame->format, st->time_base.num, st->time_base.den,
                            codecpar->sample_aspect_ratio.num, std::max(codecpar->sample_aspect_ratio.den, 1));
    // snprintf returns the length it wanted, which can exceed the buffer. Without the range test
    // the remaining size would wrap round to a huge number. An unknown frame rate is left out
    // altogether.
    if (fr.num && fr.den && len > 0 && len < static_cast<int>(sizeof buffersrc_args))
        std::snprintf(buffersrc_args + len, sizeof buffersrc_args - static_cast<size_t>(len), ":frame_rate=%d/%d",
                      fr.num, fr.den);

    AVFilterContext* filt_src = nullptr;
    AVFilterContext* filt_out = nullptr;
    int ret = lib::avfilter_graph_create_filter(&filt_src, lib::avfilter_get_by_name("buffer"), "ffplay_buffer",
                                                buffersrc_args, nullptr, graph);
    if (ret < 0) return ret;
    ret = lib::avfilter_graph_create_filter(&filt_out, lib::avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                            nullptr, nullptr, graph);
    if (ret < 0) return ret;
    // Has to be set before the graph is configured, because that is when formats are negotiated
    // and any conversion to one of these formats is put in.
    if ((ret = SetIntList(filt_out, "pix_fmts", FFrameTgtFmts)) < 0) return ret;

    // Starts at the sink and is handed to every insert; the filter it names at the end is what the
    // caller's own filters are joined to below.
    AVFilterContext* last_filter = filt_out;
    auto insert = [&](const char* name, const char* arg) { return InsertPlayerFilter(graph, last_filter, name, arg); };
    if (Fautorotate) {
        // Within one degree of a quarter turn the picture is only transposed or mirrored, without
        // the resampling of a free rotation: 90.4 takes the transpose, 180 both flips. An angle of
        // 45 goes to the rotate filter, and one of 0.5 is left alone.
        double theta = engine::StreamRotation(st);
        bool ok = true;
        if (std::fabs(theta - 90) < 1.0) {
            ok = insert("transpose", "clock");
        } else if (std::fabs(theta - 180) < 1.0) {
            ok = insert("hflip", nullptr) && insert("vflip", nullptr);
        } else if (std::fabs(theta - 270) < 1.0) {
            ok = insert("transpose", "cclock");
        } else if (std::fabs(theta) > 1.0) {
            // The rotate filter takes radians and evaluates expressions, so the conversion from
            // degrees is left to it.
            std::string rotate = engine::FixedText(theta) + "*PI/180";
            if (rotate.size() > 63) rotate.resize(63);
            ok = insert("rotate", rotate.c_str());
        }
        if (!ok) return AVERROR(EINVAL);
    }
    // Independent of the rotation above: it applies even when automatic rotation is off.
    if (FVerticalFlip && !insert("vflip", nullptr)) return AVERROR(EINVAL);

    if (!vfilters.empty()) engine::FFLogger()->Log(this, engine::llInfo, "Parse filters: %s", vfilters.c_str());
    ret = ConfigurePlayerFilterGraph(graph, vfilters.empty() ? nullptr : vfilters.c_str(), filt_src, last_filter);
    if (ret < 0) return ret;
    is->in_video_filter = filt_src;
    is->out_video_filter = filt_out;
    return 0;
}

// Replaces the audio graph. The old one is freed first, the new one is built in a local variable,
// and it is published only when complete, so after a failure there is no graph at all. The source
// format is read from audio_filter_src, which must be up to date before the call.
int TFFBasePlayer::ConfigureAudioFilters(TVideoState* is, const std::string& afilters, bool force_output_format) {
    static const int sample_fmts[] = {AV_SAMPLE_FMT_S16, -1};
    {
        std::lock_guard guard(is->agraph_lock);
        lib::avfilter_graph_free(&is->agraph);
    }
    AVFilterGraph* graph = lib::avfilter_graph_alloc();
    if (!graph) return AVERROR(ENOMEM);
    graph->nb_threads = Ffilter_nbthreads;
    std::string resample_opts;
    {
        std::lock_guard guard(FOptionsLock);
        resample_opts = OptionsText(FOptions->swr_opts(), false);
    }
    // Goes to the resamplers that the graph inserts by itself when formats have to be converted.
    lib::av_opt_set(graph, "aresample_swr_opts", resample_opts.c_str(), 0);

    const TAudioParams& src = is->audio_filter_src;
    char asrc_args[256];
    // The time base is one over the sample rate, so timestamps count samples: at 48000 Hz a pts of
    // 96000 is 2 seconds.
    int len = std::snprintf(asrc_args, sizeof asrc_args, "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                            src.freq, engine::SampleFormatText(src.fmt), src.channels, 1, src.freq);
    // A mask of 0 means no known layout, and then the channel count alone describes the sound.
    // Stereo with mask 3 adds ":channel_layout=0x3".
    if (src.channel_layout && len > 0 && len < static_cast<int>(sizeof asrc_args))
        std::snprintf(asrc_args + len, sizeof asrc_args - static_cast<size_t>(len), ":channel_layout=0x%" PRIx64,
                      static_cast<uint64_t>(src.channel_layout));

    AVFilterContext* filt_asrc = nullptr;
    AVFilterContext* filt_asink = nullptr;
    // Freeing the graph also frees the filters created in it, so the two context pointers need no
    // cleanup of their own.
    auto fail = [&](int code) {
        lib::avfilter_graph_free(&graph);
        return code;
    };
    int ret = lib::avfilter_graph_create_filter(&filt_asrc, lib::avfilter_get_by_name("abuffer"), "ffplay_abuffer",
                                                asrc_args, nullptr, graph);
    if (ret < 0) return fail(ret);
    ret = lib::avfilter_graph_create_filter(&filt_asink, lib::avfilter_get_by_name("abuffersink"), "ffplay_abuffersink",
                                            nullptr, nullptr, graph);
    if (ret < 0) return fail(ret);
    if ((ret = SetIntList(filt_asink, "sample_fmts", sample_fmts)) < 0) return fail(ret);
    if ((ret = lib::av_opt_set_int(filt_asink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0) return fail(ret);

    if (force_output_format) {
        // Pins the sink to the target format, so a change in the source does not reach the frame
        // queue: 44100 Hz mono still comes out as 48000 Hz stereo if that is the target.
        const TAudioParams& tgt = is->audio_tgt;
        // The element type matters, as SetIntList derives the byte size from it: layouts are
        // 64-bit values, while counts and rates are plain ints.
        const int64_t channel_layouts[] = {tgt.channel_layout, -1};
        const int channel_counts[] = {tgt.channels, -1};
        const int sample_rates[] = {tgt.freq, -1};
        if ((ret = lib::av_opt_set_int(filt_asink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0 ||
            (ret = SetIntList(filt_asink, "channel_layouts", channel_layouts)) < 0 ||
            (ret = SetIntList(filt_asink, "channel_counts", channel_counts)) < 0 ||
            (ret = SetIntList(filt_asink, "sample_rates", sample_rates)) < 0)
            return fail(ret);
    }

    if (!afilters.empty()) engine::FFLogger()->Log(this, engine::llInfo, "Parse afilters: %s", afilters.c_str());
    ret = ConfigurePlayerFilterGraph(graph, afilters.empty() ? nullptr : afilters.c_str(), filt_asrc, filt_asink);
    if (ret < 0) return fail(ret);
    is->in_audio_filter = filt_asrc;
    is->out_audio_filter = filt_asink;
    std::lock_guard guard(is->agraph_lock);
    // From here the stream state owns the graph; the next call of this method or the end of
    // AudioThread frees it.
    is->agraph = graph;
    return 0;
}

// Moves one frame into the sample queue, with tb as the unit of its pts. False means that no slot
// was to be had, and AudioThread then ends its loop. After true the frame is empty and can be used
// again.
bool TFFBasePlayer::QueueAudioFrame(TVideoState* is, AVFrame* frame, AVRational tb) {
    TFFFrame* af = FrameQueuePeekWritable(&is->sampq);
    if (!af) return false;
    {
        // The position report reads the slot from another thread.
        std::lock_guard guard(*af->lock);
        // Seconds, or NAN when the frame carries no timestamp.
        af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
        af->pos = frame->pkt_pos;
        af->serial = is->auddec.pkt_serial;
        // 1024 samples at 48000 Hz last about 0.0213 seconds.
        af->duration = static_cast<double>(frame->nb_samples) / frame->sample_rate;
        // Has to come last: the move resets the source frame, and the fields above are read from
        // it.
        lib::av_frame_move_ref(af->frame, frame);
    }
    FrameQueuePush(&is->sampq);
    return true;
}

// Decodes, filters and queues sound until the decoder, the filter graph or the queue stops it. The
// same frame object serves as the graph's input and output.
int TFFBasePlayer::AudioThread(TVideoState* is) {
    AVFrame* frame = lib::av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    int last_serial = -1;
    int ret = 0;
    do {
        int got_frame = DecoderDecodeFrame(&is->auddec, frame, nullptr, this);
        if (got_frame < 0) {
            ret = got_frame;
            break;
        }
        // In this loop continue goes to the condition at the bottom, which tests ret as the
        // previous pass left it. That value already let the loop go on once, so it does so again.
        if (!got_frame) continue;
        // After a seek to a picture's own time, the sound before it.
        if (is->auddec.pkt_serial == is->exact_audio_serial && frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0 &&
            static_cast<double>(frame->pts + frame->nb_samples) / frame->sample_rate <= is->exact_pts)
            continue;

        // Without filters the pts still counts samples, hence a time base of one over the sample
        // rate.
        if (FDisableAudioFilter) {
            if (!QueueAudioFrame(is, frame, AVRational{1, frame->sample_rate})) break;
            continue;
        }

        const int64_t dec_channel_layout = ValidLayoutMask(frame->ch_layout);
        const int channels = frame->ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(frame->format);
        TAudioParams& src = is->audio_filter_src;
        const bool reconfigure = AudioFormatsDiffer(src.fmt, src.channels, format, channels) ||
                                 src.channel_layout != dec_channel_layout || src.freq != frame->sample_rate ||
                                 (FResetFilterAfterSeeking && is->auddec.pkt_serial != last_serial);
        if (reconfigure) {
            engine::FFLogger()->Log(this, engine::llDebug,
                                    "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d "
                                    "ch:%d fmt:%s layout:%s serial:%d",
                                    src.freq, src.channels, engine::SampleFormatText(src.fmt),
                                    LayoutText(src.channel_layout, src.channels).c_str(), last_serial,
                                    frame->sample_rate, channels, engine::SampleFormatText(format),
                                    LayoutText(dec_channel_layout, channels).c_str(), is->auddec.pkt_serial);
            // src refers to audio_filter_src, which ConfigureAudioFilters reads, so the new values
            // must be stored before that call and after the log line that prints the old ones.
            src.fmt = format;
            src.channels = channels;
            src.channel_layout = dec_channel_layout;
            src.freq = frame->sample_rate;
            // Moves only with a rebuild. With FResetFilterAfterSeeking the first frame of a new
            // serial rebuilds the graph once, and the following ones match.
            last_serial = is->auddec.pkt_serial;
            if ((ret = ConfigureAudioFilters(is, AudioFilters(), true)) < 0) break;
        }

        {
            // The lock is taken for each call on the graph and not while waiting for a queue slot,
            // so other users of the graph are not held up by a full queue.
            std::lock_guard guard(is->agraph_lock);
            ret = lib::av_buffersrc_add_frame(is->in_audio_filter, frame);
        }
        if (ret < 0) break;
        bool queued = true;
        // One input frame can yield none, one or several outputs, so the sink is read until it has
        // no more. The usual end is EAGAIN, which the outer condition accepts as a reason to
        // decode on.
        while (!engine::AppTerminating) {
            {
                std::lock_guard guard(is->agraph_lock);
                ret = lib::av_buffersink_get_frame_flags(is->out_audio_filter, frame, 0);
            }
            if (ret < 0) break;
            if (!QueueAudioFrame(is, frame, lib::av_buffersink_get_time_base(is->out_audio_filter))) {
                queued = false;
                break;
            }
            // The packet queue has moved on to a new serial, so further output of this input would
            // be out of date.
            if (is->audioq.serial != is->auddec.pkt_serial) break;
        }
        if (!queued) break;
        if (ret == AVERROR_EOF) is->auddec.finished = is->auddec.pkt_serial;
    } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
    {
        // The graph pointer is shared, so it is freed and cleared under the lock, whichever way
        // the loop ended.
        std::lock_guard guard(is->agraph_lock);
        lib::avfilter_graph_free(&is->agraph);
    }
    lib::av_frame_free(&frame);
    return ret;
}

void TFFBasePlayer::VideoThread(TVideoState* is) {
    AVFrame* frame = lib::av_frame_alloc();
    if (!frame) {
        engine::FFLogger()->Log(this, engine::llError,
                                engine::FormatAVError("av_frame_alloc() failed", AVERROR(ENOMEM)));
        return;
    }
    const AVRational stream_tb = is->video_st.load()->time_base;
    // Starts as the stream's unit and later becomes that of the filter sink. The exact seek test
    // keeps using stream_tb, because it looks at pictures before they are filtered.
    AVRational tb = stream_tb;
    AVRational frame_rate = lib::av_guess_frame_rate(is->ic, is->video_st, nullptr);
    // Half a picture of the stream: how far before an exact seek's time a
    // decoded picture may start and still be the picture of that time.
    const double half_picture = frame_rate.num && frame_rate.den ? 0.5 * av_q2d(av_inv_q(frame_rate)) : 0.001;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* filt_in = nullptr;
    AVFilterContext* filt_out = nullptr;
    int last_w = 0;
    int last_h = 0;
    // No pixel format has this value, not even "none", which is -1. The first picture therefore
    // always builds the graph, and the log of a change is skipped for it.
    int last_format = -2;
    int last_serial = -1;

    // Captures by reference, so both helpers follow tb and frame_rate when the sink supplies new
    // values.
    auto picture_time = [&](const AVFrame* f) { return f->pts == AV_NOPTS_VALUE ? NAN : f->pts * av_q2d(tb); };
    auto picture_duration = [&] {
        // The inverse of the rate: 25/1 gives 1/25, or 0.04 seconds. An unknown rate gives 0.
        return frame_rate.num && frame_rate.den ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0.0;
    };

    while (!engine::AppTerminating) {
        int ret = get_video_frame(is, frame, this);
        if (ret < 0) {
            engine::FFLogger()->Log(this, engine::llError, "Error: get_video_frame() return %d", ret);
            break;
        }
        if (!ret) continue;

        // The first picture decoded past a seek's flush: from it on, a
        // refresh while paused no longer drops what the queue holds. Marked
        // before it is queued, so that it is not dropped itself.
        if (is->seek_done && is->seek_flushed) {
            is->seek_done = 0;
            is->seek_paused = 2;
        }
        // After a seek to a picture's own time, the pictures before it.
        if (is->viddec.pkt_serial == is->exact_video_serial && frame->pts != AV_NOPTS_VALUE &&
            frame->pts * av_q2d(stream_tb) < is->exact_pts - half_picture) {
            // At 25 pictures a second half_picture is 0.02, so for an exact_pts of 10.0 a picture
            // at 9.96 is dropped here and one at 9.99 is kept.
            lib::av_frame_unref(frame);
            continue;
        }

        if (FDisableVideoFilter) {
            ret =
                QueuePicture(is, frame, picture_time(frame), picture_duration(), frame->pkt_pos, is->viddec.pkt_serial);
            lib::av_frame_unref(frame);
        } else {
            // Taken first: a request is used up even when another test
            // already calls for the rebuild.
            if (FReconfigureVideoFilters.exchange(false) || last_w != frame->width || last_h != frame->height ||
                last_format != frame->format || (FResetFilterAfterSeeking && last_serial != is->viddec.pkt_serial)) {
                if (last_format != -2)
                    engine::FFLogger()->Log(
                        this, engine::llInfo,
                        "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d",
                        last_w, last_h, engine::PixelFormatText(last_format), last_serial, frame->width, frame->height,
                        engine::PixelFormatText(frame->format), is->viddec.pkt_serial);
                {
                    // Clearing the shared pointer and freeing the graph happen under one hold of
                    // the lock, so whoever takes it finds either a whole graph or none.
                    std::lock_guard guard(is->vgraph_lock);
                    is->FilterGraph = nullptr;
                    lib::avfilter_graph_free(&graph);
                }
                graph = lib::avfilter_graph_alloc();
                if (!graph) {
                    engine::FFLogger()->Log(this, engine::llError,
                                            engine::FormatAVError("avfilter_graph_alloc() failed", AVERROR(ENOMEM)));
                    break;
                }
                graph->nb_threads = Ffilter_nbthreads;
                // Works on a graph that is not yet published, so the slow building needs no lock.
                ret = configure_video_filters(graph, is, VideoFilters(), frame);
                if (ret < 0) {
                    RequestClose(is);
                    const std::string text = engine::FormatAVError("configure_video_filters() failed", ret);
                    engine::FFLogger()->Log(this, engine::llError, text);
                    DoError(errVideoFilters, text);
                    break;
                }
                {
                    std::lock_guard guard(is->vgraph_lock);
                    is->FilterGraph = graph;
                }
                // The contexts belong to the graph just built and must be fetched again after each
                // rebuild; the old ones went with the old graph.
                filt_in = is->in_video_filter;
                filt_out = is->out_video_filter;
                last_w = frame->width;
                last_h = frame->height;
                last_format = frame->format;
                last_serial = is->viddec.pkt_serial;
                // A filter can change the rate, so durations follow the sink from here on.
                // half_picture was computed once and stays with the stream's rate.
                frame_rate = lib::av_buffersink_get_frame_rate(filt_out);
            }

            {
                std::lock_guard guard(is->vgraph_lock);
                ret = lib::av_buffersrc_add_frame(filt_in, frame);
            }
            if (ret < 0) break;
            while (ret >= 0) {
                is->frame_last_returned_time = ClockNow();
                {
                    std::lock_guard guard(is->vgraph_lock);
                    ret = lib::av_buffersink_get_frame_flags(filt_out, frame, 0);
                }
                if (ret < 0) {
                    if (ret == AVERROR_EOF) is->viddec.finished = is->viddec.pkt_serial;
                    // Running out of output is the normal end of the drain. Without this reset the
                    // check after the branch would end the thread.
                    ret = 0;
                    break;
                }
                is->frame_last_filter_delay = ClockNow() - is->frame_last_returned_time;
                if (std::fabs(is->frame_last_filter_delay) > 1.0) is->frame_last_filter_delay = 0.0;
                // Read before picture_time is called, since that converts the pts with tb.
                tb = lib::av_buffersink_get_time_base(filt_out);
                ret = QueuePicture(is, frame, picture_time(frame), picture_duration(), frame->pkt_pos,
                                   is->viddec.pkt_serial);
                lib::av_frame_unref(frame);
                if (is->videoq.serial != is->viddec.pkt_serial) break;
            }
        }
        // Reached with a negative value when QueuePicture fails, with or without filters.
        if (ret < 0) break;

        // A picture decoded before a seek, handed over only after it, does
        // not finish the seek's wait.
        if (is->viddec.pkt_serial == is->videoq.serial) {
            // Cleared first: a seek's waiter wakes to a finished seek.
            if (FSeeking && !is->seek_req) FSeeking = false;
            // Set for every decoded picture of the current serial that gets this far, even if the
            // filters held it back.
            FPictEvent->SetEvent();
        }
        // The refresh may clear the count at the same time: only one of the
        // two moves it on from 1 and reports the pause.
        int open_paused = is->open_paused;
        // A failed exchange reloads open_paused, so the loop ends if the count was cleared
        // meanwhile. After a success the variable keeps the old value: 1 means that this thread
        // made the step from 1 to 2 and reports the pause. Later steps, such as 2 to 3, do not.
        while (open_paused != 0 && !is->open_paused.compare_exchange_weak(open_paused, open_paused + 1)) {
        }
        if (open_paused == 1) SetPlayState(psPause);
    }
    {
        // Also covers a graph whose configuration failed: it was never published, and only the
        // local pointer still owns it.
        std::lock_guard guard(is->vgraph_lock);
        is->FilterGraph = nullptr;
        lib::avfilter_graph_free(&graph);
    }
    lib::av_frame_free(&frame);
}

} // namespace media
