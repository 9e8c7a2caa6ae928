/*
 * Carries out seeks, teardown and timeouts for a player's per-file state, and holds helpers for
 * display geometry and filter graphs. Seeking is a handshake: StreamSeek stores a request in the
 * state, the read thread performs it, and two events report back. Teardown runs from StreamClose,
 * which stops and joins the read thread, to StreamRelease, which closes the components, then the
 * input, then the queues they used. The interrupt callback links the two sides, as it lets
 * abort_request or a timeout break a blocking library call.
 */
#include "media/ff_base_play_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "media/ff_base_play.h"
#include "platform/rtl/main_thread.h"

namespace media {

namespace lib = engine::lib;

namespace {

// Waits for Event in slices of 100 ms, serving the UI thread's calls and
// messages between slices so that events marshalled to it get through.
void WaitServing(plat::TEvent* event) {
    // A null event returns at once, and so does application shutdown. Messages are pumped just on
    // the main thread, which owns them.
    while (event && !engine::AppTerminating) {
        plat::TWaitResult result = event->WaitFor(100);
        if (result != plat::TWaitResult::wrTimeout) break;
        if (plat::IsMainThread()) engine::PumpMessages();
    }
}

} // namespace

// Files a seek request for the read thread. A call made while another request is pending is
// dropped without notice. With wait it returns after the seek and, if there is video, after the
// next picture event.
void StreamSeek(TVideoState* is, int64_t pos, int64_t rel, engine::TSeekFlags flags, bool wait, double exact) {
    if (is->seek_req) return;
    TFFBasePlayer* player = is->Owner;
    player->FSeeking = true;
    is->seek_paused = is->paused.load();
    is->step = 0;
    // The parameters are stored and the event reset before seek_req is set, because the read
    // thread may act on the request from that moment.
    is->seek_pos = pos;
    is->seek_rel = rel;
    is->seek_flags = engine::SeekFlagsMask(flags);
    is->seek_exact = exact;
    player->FSeekEvent->ResetEvent();
    is->seek_req = 1;
    // Wakes the read loop if it is waiting on full queues or at the end of the file.
    lib::SDL_CondSignal(is->continue_read_thread);
    if (player->PlayState() == psEnd) player->SetPlayState(psPlay);
    if (wait) {
        // The read loop resets FPictEvent during a successful seek, before it sets FSeekEvent, so
        // the second wait is not satisfied by a picture from before the seek.
        WaitServing(player->FSeekEvent.get());
        if (is->video_st) WaitServing(player->FPictEvent.get());
    }
}

// Stops the decoder of one stream, frees what belongs to it and marks the stream as closed. An
// index outside the input's streams is ignored.
void StreamComponentClose(TVideoState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return;
    AVCodecParameters* codecpar = ic->streams[stream_index]->codecpar;
    TFFBasePlayer* player = is->Owner;

    switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        DecoderAbort(&is->auddec, &is->sampq);
        // The device is closed before the buffers below are freed, as its callback may still be
        // playing from them. The exchange makes sure one caller closes it.
        if (player) {
            if (uint32_t id = player->FAudioDeviceID.exchange(0)) lib::SDL_CloseAudioDevice(id);
        }
        DecoderDestroy(&is->auddec);
        {
            // The audio thread has ended; a graph it never took over goes here.
            std::lock_guard guard(is->agraph_lock);
            lib::avfilter_graph_free(&is->agraph);
        }
        lib::av_freep(&is->audio_buf2);
        is->audio_buf2_size = 0;
        lib::swr_free(&is->swr_ctx);
        lib::av_frame_free(&is->audio_held_frame);
        lib::av_freep(&is->audio_buf1);
        is->audio_buf1_size = 0;
        is->audio_buf = nullptr;
        if (is->soundtouch && lib::soundtouch_destroyInstance) lib::soundtouch_destroyInstance(is->soundtouch);
        is->soundtouch = nullptr;
        if (is->rdft) {
            lib::av_rdft_end(is->rdft);
            lib::av_freep(&is->rdft_data);
            is->rdft = nullptr;
            is->rdft_bits = 0;
        }
        break;
    case AVMEDIA_TYPE_VIDEO:
        DecoderAbort(&is->viddec, &is->pictq);
        DecoderDestroy(&is->viddec);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        DecoderAbort(&is->subdec, &is->subpq);
        DecoderDestroy(&is->subdec);
        break;
    default: break;
    }

    // The stream fields are cleared after the decoder has gone. StreamRelease tests the indexes,
    // so a component closed earlier is not closed twice.
    ic->streams[stream_index]->discard = AVDISCARD_ALL;
    switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        is->audio_st = nullptr;
        is->audio_stream = -1;
        is->AudioDuration = -1;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->video_st = nullptr;
        is->video_stream = -1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_st = nullptr;
        is->subtitle_stream = -1;
        break;
    default: break;
    }
}

// Stops the read thread, waits for it and then releases the state's contents, not the state
// itself. Without a thread handle nothing is released, which is why FreeStreamState waits for the
// handle first.
void StreamClose(TVideoState* is) {
    is->abort_request = 1;
    if (!is->read_tid) return;
    // The join can end even during a blocked read, because the interrupt callback sees
    // abort_request and breaks the call.
    lib::SDL_WaitThread(is->read_tid, nullptr);
    is->read_tid = nullptr;
    StreamRelease(is);
}

// Must run when no read thread is using the state. Components go first because closing them needs
// is->ic, and the queues go after the decoders that work on them.
void StreamRelease(TVideoState* is) {
    if (is->audio_stream >= 0) StreamComponentClose(is, is->audio_stream);
    if (is->video_stream >= 0) StreamComponentClose(is, is->video_stream);
    if (is->subtitle_stream >= 0) StreamComponentClose(is, is->subtitle_stream);

    if (is->ic) lib::avformat_close_input(&is->ic);

    PacketQueueDestroy(&is->videoq);
    PacketQueueDestroy(&is->audioq);
    PacketQueueDestroy(&is->subtitleq);
    FrameQueueDestroy(&is->pictq);
    FrameQueueDestroy(&is->sampq);
    FrameQueueDestroy(&is->subpq);
    if (is->continue_read_thread) lib::SDL_DestroyCond(is->continue_read_thread);
    is->continue_read_thread = nullptr;
    lib::sws_freeContext(is->img_convert_ctx);
    lib::sws_freeContext(is->sub_convert_ctx);
    is->img_convert_ctx = nullptr;
    is->sub_convert_ctx = nullptr;
    for (SDL_Texture** texture : {&is->vis_texture, &is->vid_texture, &is->sub_texture}) {
        if (*texture) lib::SDL_DestroyTexture(*texture);
        *texture = nullptr;
    }
}

// Tells the read loop whether this stream could do with more packets. A missing stream, an aborted
// queue and an attached picture count as satisfied, so they never keep the loop reading.
bool StreamHasEnoughPackets(AVStream* st, int stream_id, TPacketQueue* queue) {
    if (stream_id < 0 || !st || queue->abort_request) return true;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
    if (queue->nb_packets <= MIN_FRAMES) return false;
    // The duration is in time base units: 180000 at 1/90000 is 2.0 s, which is over the one second
    // wanted. A duration of 0 is unknown, and then the packet count alone decides.
    int64_t duration = queue->duration;
    return duration == 0 || av_q2d(st->time_base) * static_cast<double>(duration) > 1.0;
}

// Judges by the demuxer's name or the start of the URL. OpenFormat uses the result to lift the
// queue limit.
bool IsRealtime(AVFormatContext* ic) {
    if (ic->iformat && ic->iformat->name) {
        const char* name = ic->iformat->name;
        if (!std::strcmp(name, "rtp") || !std::strcmp(name, "rtsp") || !std::strcmp(name, "sdp")) return true;
    }
    if (ic->pb && ic->url && (!std::strncmp(ic->url, "rtp:", 4) || !std::strncmp(ic->url, "udp:", 4))) return true;
    return false;
}

// Called by the library during blocking work; 1 breaks the call off and 0 lets it go on. The state
// may be null here, as ReadCleanup clears the pointer.
int PlayerInterruptCallback(void* opaque) {
    auto* player = static_cast<TFFBasePlayer*>(opaque);
    if (engine::AppTerminating) return 1;
    TVideoState* is = player->FVideoStateCB;
    if (is && is->abort_request) {
        engine::FFLogger()->Log(player, engine::llInfo, "connecting/reading broken");
        return 1;
    }
    int64_t last_read = player->FLastRead;
    if (last_read == INT64_MAX || player->ReadTimeout() < 1) return 0;
    // The timeout is in milliseconds and the clock in microseconds, so 5000 allows 5000000. The
    // value is widened before multiplying to avoid overflow. Setting FLastRead to 0 makes the
    // elapsed time huge, which is logged as a cancel.
    if (lib::av_gettime_relative() - last_read <= static_cast<int64_t>(player->ReadTimeout()) * 1000) return 0;
    engine::FFLogger()->Log(player, engine::llInfo,
                            last_read == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return 1;
}

// Fits the picture into the area, keeping its shape and centring it. A 1920x1080 picture with
// square pixels in 800x600 first gets a width of 1066 from the full height; that is too wide, so
// it becomes 800x450 at an offset of 0,75.
void CalculateDisplayRect(SDL_Rect* rect, int scr_xleft, int scr_ytop, int scr_width, int scr_height, int pic_width,
                          int pic_height, AVRational pic_sar, double aspect) {
    AVRational aspect_ratio;
    // A positive aspect replaces the picture's own shape. Otherwise the shape is the size times
    // the pixel ratio, with an unknown ratio taken as 1:1.
    if (aspect > 0) {
        aspect_ratio = lib::av_d2q(aspect, 4096);
    } else {
        AVRational sar = pic_sar;
        if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
        lib::av_reduce(&aspect_ratio.num, &aspect_ratio.den, static_cast<int64_t>(sar.num) * pic_width,
                       static_cast<int64_t>(sar.den) * pic_height, INT_MAX);
    }
    if (aspect_ratio.num <= 0 || aspect_ratio.den <= 0) aspect_ratio = AVRational{1, 1};

    int64_t height = scr_height;
    // The lowest bit is cleared to keep the computed side even.
    int64_t width = lib::av_rescale(height, aspect_ratio.num, aspect_ratio.den) & ~1;
    if (width > scr_width) {
        width = scr_width;
        height = lib::av_rescale(width, aspect_ratio.den, aspect_ratio.num) & ~1;
    }
    int x = static_cast<int>((scr_width - width) / 2);
    int y = static_cast<int>((scr_height - height) / 2);
    rect->x = scr_xleft + x;
    rect->y = scr_ytop + y;
    rect->w = std::max(static_cast<int>(width), 1);
    rect->h = std::max(static_cast<int>(height), 1);
}

int ConfigurePlayerFilterGraph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                               AVFilterContext* sink_ctx) {
    // Counted before parsing to tell the added filters apart. With 2 present and 3 parsed, the
    // swaps exchange 0 with 2, 1 with 3 and 2 with 4, leaving the parsed ones in places 0 to 2.
    const unsigned nb_filters = graph->nb_filters;
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut* inputs = nullptr;
    int ret;
    if (filtergraph) {
        outputs = lib::avfilter_inout_alloc();
        inputs = lib::avfilter_inout_alloc();
        if (!outputs || !inputs) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
        // The names are seen from the parsed text: its open input "in" is fed by the source's
        // output, and its open output "out" leads to the sink.
        outputs->name = lib::av_strdup("in");
        outputs->filter_ctx = source_ctx;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = lib::av_strdup("out");
        inputs->filter_ctx = sink_ctx;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        if ((ret = lib::avfilter_graph_parse_ptr(graph, filtergraph, &inputs, &outputs, nullptr)) < 0) goto fail;
    } else {
        if ((ret = lib::avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0) goto fail;
    }
    // The parsed filters move to the front, so their inputs are merged first
    // when the graph is configured.
    for (unsigned i = 0; i < graph->nb_filters - nb_filters; i++)
        std::swap(graph->filters[i], graph->filters[i + nb_filters]);
    ret = lib::avfilter_graph_config(graph, nullptr);
// Success passes through here too. The lists are null if no text was parsed, and freeing them is
// then harmless.
fail:
    lib::avfilter_inout_free(&outputs);
    lib::avfilter_inout_free(&inputs);
    return ret;
}

// Builds the chain backwards from the sink: the new filter feeds last_filter and takes its place,
// so inserting A and then B runs B before A. On failure last_filter is unchanged, and a filter
// already created stays with the graph and is freed with it.
bool InsertPlayerFilter(AVFilterGraph* graph, AVFilterContext*& last_filter, const char* name, const char* arg) {
    AVFilterContext* filt_ctx = nullptr;
    std::string instance = std::string("ffplay_") + name;
    if (lib::avfilter_graph_create_filter(&filt_ctx, lib::avfilter_get_by_name(name), instance.c_str(), arg, nullptr,
                                          graph) < 0)
        return false;
    if (lib::avfilter_link(filt_ctx, 0, last_filter, 0) < 0) return false;
    last_filter = filt_ctx;
    return true;
}

} // namespace media
