// The subtitle canvas: bitmap subtitles painted into a transparent video
// frame that feeds the filter graphs like a picture stream.
#include <cstring>

extern "C" {
#include <libavfilter/buffersrc.h>
}

#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"

namespace engine {

// Gives the canvas a new zeroed buffer, which in BGRA is fully transparent. The old buffer is only
// unreferenced, not wiped, because filter graphs may still hold references to it. The decoder's
// size wins; sub2video.w and h stand in for a dimension that is 0.
int TCustomFFmpeg::Sub2VideoGetBlankFrame(TInputStream* ist) {
    AVFrame* frame = ist->sub2video.frame;
    lib::av_frame_unref(frame);
    frame->width = ist->dec_ctx->width ? ist->dec_ctx->width : ist->sub2video.w;
    frame->height = ist->dec_ctx->height ? ist->dec_ctx->height : ist->sub2video.h;
    frame->format = AV_PIX_FMT_BGRA;
    const int ret = lib::av_frame_get_buffer(frame, 0);
    if (ret < 0) return ret;
    // The row stride may exceed width * 4, so clearing goes by linesize and covers the padding
    // too.
    std::memset(frame->data[0], 0, static_cast<size_t>(frame->height) * static_cast<size_t>(frame->linesize[0]));
    return 0;
}

// Expands a palette bitmap into the canvas. A rectangle that does not fit is dropped whole, not
// clipped: x 700 with width 30 reaches 730 and is skipped on a canvas 720 wide.
void TCustomFFmpeg::Sub2VideoCopyRect(uint8_t* dst, int dst_linesize, int w, int h, const AVSubtitleRect* r) {
    if (r->type != SUBTITLE_BITMAP) {
        FFLogger()->Log(this, llWarning, "sub2video: non-bitmap subtitle");
        return;
    }
    if (r->x < 0 || r->x + r->w > w || r->y < 0 || r->y + r->h > h) {
        FFLogger()->Log(this, llWarning, "sub2video: rectangle (%d %d %d %d) overflowing %d %d", r->x, r->y, r->w, r->h,
                        w, h);
        return;
    }
    const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
    for (int y = 0; y < r->h; ++y) {
        // dst_linesize counts bytes but r->x counts pixels, so x is added after the cast: x 10
        // moves 40 bytes.
        auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(r->y + y) * dst_linesize) + r->x;
        const uint8_t* src = r->data[0] + static_cast<ptrdiff_t>(y) * r->linesize[0];
        for (int x = 0; x < r->w; ++x)
            row[x] = palette[src[x]];
    }
}

// Sends the current canvas to each built graph at pts. It can be called repeatedly for one canvas,
// but Sub2VideoUpdate must have given it a buffer first.
void TCustomFFmpeg::Sub2VideoPushRef(TInputStream* ist, int64_t pts) {
    AVFrame* frame = ist->sub2video.frame;
    if (!frame->data[0]) throw EAssertionFailed("sub2video: the canvas has no buffer");
    ist->sub2video.last_pts = frame->pts = pts;
    for (TInputFilter* ifilter : ist->filters) {
        if (!ifilter->filter) continue; // its graph is not built yet
        // The source takes a reference of its own; the canvas stays ours.
        const int ret = lib::av_buffersrc_add_frame_flags(ifilter->filter, frame,
                                                          AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
        // AVERROR_EOF means that the source takes no more frames, which is normal near the end.
        // Other errors are logged and the remaining filters are still served.
        if (ret < 0 && ret != AVERROR_EOF) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {0};
            lib::av_strerror(ret, text, sizeof text);
            lib::av_log(nullptr, AV_LOG_WARNING, "Error while add the frame to buffer source(%s).\n", text);
        }
    }
}

// Repaints the canvas for a subtitle, or blanks it when sub is null, and pushes the result.
// Streams without a canvas are ignored.
void TCustomFFmpeg::Sub2VideoUpdate(TInputStream* ist, int64_t heartbeat_pts, AVSubtitle* sub) {
    AVFrame* frame = ist->sub2video.frame;
    if (!frame) return;
    int64_t pts, end_pts;
    unsigned num_rects;
    if (sub) {
        // Subtitle times are microseconds and display times milliseconds, hence the 1000. Example:
        // pts 5000000 with an end time of 2500 gives 7500000, which is 7500 in a 1/1000 time base.
        pts = lib::av_rescale_q(sub->pts + sub->start_display_time * 1000LL, TimeBaseQ, ist->st->time_base);
        end_pts = lib::av_rescale_q(sub->pts + sub->end_display_time * 1000LL, TimeBaseQ, ist->st->time_base);
        num_rects = sub->num_rects;
    } else {
        // A blank canvas starts where the last subtitle ended; heartbeat_pts counts only before
        // the first update. The end of INT64_MAX keeps later heartbeats from blanking again.
        pts = ist->sub2video.initialize ? heartbeat_pts : ist->sub2video.end_pts;
        end_pts = INT64_MAX;
        num_rects = 0;
    }
    if (Sub2VideoGetBlankFrame(ist) < 0) {
        lib::av_log(ist->dec_ctx, AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
        return;
    }
    for (unsigned i = 0; i < num_rects; ++i)
        Sub2VideoCopyRect(frame->data[0], frame->linesize[0], frame->width, frame->height, sub->rects[i]);
    Sub2VideoPushRef(ist, pts);
    ist->sub2video.end_pts = end_pts;
    ist->sub2video.initialize = 0;
}

// Moves the canvases of one input file along with the time of ist, because subtitles are sparse
// and a graph would otherwise wait for the next one.
void TCustomFFmpeg::Sub2VideoHeartbeat(TInputStream* ist, int64_t pts) {
    const TInputFile& infile = *Finput_files[static_cast<size_t>(ist->file_index)];
    for (int i = 0; i < infile.nb_streams; ++i) {
        TInputStream* ist2 = Finput_streams[static_cast<size_t>(infile.ist_index + i)].get();
        if (!ist2->sub2video.frame) continue;
        const int64_t pts2 = lib::av_rescale_q(pts, ist->st->time_base, ist2->st->time_base) - 1;
        // Time already covered by a push is skipped, so a late heartbeat cannot send the canvas
        // backwards.
        if (pts2 <= ist2->sub2video.last_pts) continue;
        // Example: with end_pts 7500 and pts2 7600 the subtitle has expired, and the blank canvas
        // is pushed at 7500, not at 7600.
        if (pts2 >= ist2->sub2video.end_pts || ist2->sub2video.initialize) Sub2VideoUpdate(ist2, pts2 + 1, nullptr);
        unsigned nb_reqs = 0;
        for (TInputFilter* ifilter : ist2->filters)
            if (ifilter->filter) nb_reqs += lib::av_buffersrc_get_nb_failed_requests(ifilter->filter);
        // The canvas is repeated only when a graph asked for a frame and got none, so idle graphs
        // are not flooded with copies.
        if (nb_reqs) Sub2VideoPushRef(ist2, pts2);
    }
}

// Ends the stream: a subtitle that still has an end time is blanked first, so it does not stay
// visible to the end.
void TCustomFFmpeg::Sub2VideoFlush(TInputStream* ist) {
    if (ist->sub2video.end_pts < INT64_MAX) Sub2VideoUpdate(ist, INT64_MAX, nullptr);
    for (TInputFilter* ifilter : ist->filters) {
        if (!ifilter->filter) continue;
        // A null frame tells the buffer source that no more input follows, so it must come after
        // the last canvas.
        const int ret = lib::av_buffersrc_add_frame(ifilter->filter, nullptr);
        if (ret < 0 && ret != AVERROR_EOF) lib::av_log(nullptr, AV_LOG_WARNING, "Flush the frame error.\n");
    }
}

} // namespace engine
