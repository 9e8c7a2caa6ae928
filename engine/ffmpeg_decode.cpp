// Decoding with send/receive into the filter graphs' inputs, and stream copy
// of packets.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libavfilter/buffersrc.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"
#include "engine/ffmpeg_filter.h"

namespace engine {

// Carries each demuxed packet of an input stream through its decoder to the filter inputs, or past
// the decoder straight to the outputs that copy it. ProcessInputPacket drives the rest: it keeps
// the stream's clock (pts, dts and their next_ predictions, in AV_TIME_BASE units), calls the
// decode method for the stream's type until no more frames come, then hands the untouched packet
// to DoStreamCopy. Decoded audio and video go through SendFrameToFilters to InputFilterSendFrame,
// which holds frames back until the inputs of a graph know their formats. A null packet means the
// end of input and starts the draining of the decoder, after which the filter inputs are closed.
int TCustomFFmpeg::DecodePacket(AVCodecContext* avctx, AVFrame* frame, int& got_frame, AVPacket* pkt) {
    got_frame = 0;
    // A null pkt sends nothing and just asks for another frame, which is how the caller fetches
    // further frames of a packet already sent. The flush at the end is a different case: a packet
    // without data, which is sent.
    if (pkt) {
        const int ret = lib::avcodec_send_packet(avctx, pkt);
        // Once flushed, a decoder answers a further flush with AVERROR_EOF. That must not stop the
        // call, since frames may still be waiting in it.
        if (ret < 0 && ret != AVERROR_EOF) return ret;
    }
    const int ret = lib::avcodec_receive_frame(avctx, frame);
    // EAGAIN means the decoder wants more input, so it becomes 0 with got_frame left at 0.
    // AVERROR_EOF does go out, as the caller's sign that the decoder is drained.
    if (ret < 0 && ret != AVERROR(EAGAIN)) return ret;
    if (ret >= 0) got_frame = 1;
    return 0;
}

// Counts the outcome of a decode call and passes it to the file's cut units. The stream is null
// for subtitles, which are then counted but neither noted nor checked for corruption.
void TCustomFFmpeg::CheckDecodeResult(TInputStream* ist, int& got_output, int ret, const char* AWord) {
    // Slot 0 counts output and slot 1 errors; a call that gave no frame and no error, as when the
    // decoder needs more input, counts in neither.
    if (got_output || ret < 0) ++Fdecode_error_stat[ret < 0 ? 1 : 0];
    if (ret < 0 && Fexit_on_error) FatalErrorFmt("decode %s error", AWord);
    // Damage at a stream's end is a fact of the verdict; earlier, a warning.
    if (ist) {
        TCutUnits& cut = Finput_files[static_cast<size_t>(ist->file_index)]->cut_units;
        if (ret < 0) cut.NoteFailure(ist->st->index, ist->st->codecpar->codec_type);
        if (got_output) cut.NoteFrame(ist->st->index, ist->decoded_frame, ist->st->codecpar->codec_type);
    }
    if (got_output && ist) {
        if (ist->decoded_frame->decode_error_flags || (ist->decoded_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            const std::string text =
                FormatOptionText("%s: corrupt decoded frame in stream %d",
                                 Finput_files[static_cast<size_t>(ist->file_index)]->ctx->url, ist->st->index);
            if (Fexit_on_error) {
                FFLogger()->Log(this, llFatal, text);
                FatalError(text);
            }
            FFLogger()->Log(this, llWarning, text);
        }
    }
}

namespace {

// Whether the last of APackets (a picture group from its key frame) decodes
// damaged, or fails, on a decoder of one thread: frame threads may give a
// picture out before its damage is marked on it.
bool LastPictureDamaged(const AVStream* AStream, const AVCodec* ACodec, const std::vector<TPacketPtr>& APackets) {
    // A decoder of its own, so the state of the stream's running decoder is left alone. When it
    // cannot be set up the answer is false, so no damage is reported without evidence.
    TCodecContextPtr decoder(lib::avcodec_alloc_context3(ACodec));
    TFramePtr frame(lib::av_frame_alloc());
    if (!decoder || !frame || APackets.empty() ||
        lib::avcodec_parameters_to_context(decoder.get(), AStream->codecpar) < 0)
        return false;
    decoder->pkt_timebase = AStream->time_base;
    decoder->thread_count = 1;
    if (lib::avcodec_open2(decoder.get(), ACodec, nullptr) < 0) return false;
    const int64_t lastPos = APackets.back()->pos;
    bool damaged = false;
    // Goes one step past the packets to send the null packet that drains the decoder. With 3
    // packets, i = 2 sends the last one and i = 3 drains, and "last" is true in both steps.
    for (size_t i = 0; i <= APackets.size(); ++i) {
        const bool last = i + 1 >= APackets.size();
        const int sent = lib::avcodec_send_packet(decoder.get(), i < APackets.size() ? APackets[i].get() : nullptr);
        // An error on an earlier packet leaves the result false, because the question is about the
        // last picture alone.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) damaged = last;
        for (;;) {
            const int got = lib::avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
            if (got < 0) {
                damaged = last;
                break;
            }
            // The last packet's own picture, where the decoder tells which
            // packet a picture came from (pictures before it may miss what
            // they refer to, in a group that is open).
            const bool marked = frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT);
            // Delayed pictures of earlier packets also come out in the last two steps, so the
            // position in the file decides where it is known; a negative pkt_pos means unknown,
            // and then the step decides.
            const bool own = frame->pkt_pos >= 0 ? frame->pkt_pos == lastPos : last;
            if (marked && own) damaged = true;
            lib::av_frame_unref(frame.get());
        }
    }
    return damaged;
}

// Decoders that conceal a damaged picture and mark it.
bool MarksDamage(AVCodecID ACodec) {
    return ACodec == AV_CODEC_ID_H264 || ACodec == AV_CODEC_ID_MPEG4 || ACodec == AV_CODEC_ID_H263 ||
           ACodec == AV_CODEC_ID_MPEG1VIDEO || ACodec == AV_CODEC_ID_MPEG2VIDEO;
}

// Packets of a picture group kept at most, and bytes.
constexpr size_t MaxKeptPackets = 2048;
// 64 << 20 is 67,108,864 bytes, counted over the packet sizes of one group.
constexpr int64_t MaxKeptBytes = 64 << 20;

} // namespace

// Collects the packets since the latest key frame so that CheckLastPicture can decode that group
// again at the end. It applies to video decoded with frame threads by a codec that marks damage;
// for other streams since_key is not filled here.
void TCustomFFmpeg::KeepSinceKey(TInputStream* ist, const AVPacket* pkt) {
    if (!pkt || !ist->dec_ctx || ist->dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO ||
        !(ist->dec_ctx->active_thread_type & FF_THREAD_FRAME) || !MarksDamage(ist->dec_ctx->codec_id) ||
        !EdgeCutDecoded(Finput_files[static_cast<size_t>(ist->file_index)]->ctx))
        return;
    // forget(true) starts a new group. forget(false) gives the current one up, and nothing is kept
    // again until the next key packet.
    auto forget = [ist](bool AKeep) {
        ist->since_key.clear();
        ist->since_key_bytes = 0;
        ist->since_key_kept = AKeep;
    };
    if (pkt->flags & AV_PKT_FLAG_KEY) forget(true);
    // Skips packets before the first key frame and the rest of a group that was given up.
    if (!ist->since_key_kept) return;
    ist->since_key_bytes += pkt->size;
    // Holds a reference of its own, because the caller's packet need not outlive this call.
    TPacketPtr copy(lib::av_packet_alloc());
    if (!copy || ist->since_key.size() >= MaxKeptPackets || ist->since_key_bytes > MaxKeptBytes ||
        lib::av_packet_ref(copy.get(), pkt) < 0)
        return forget(false); // too long a group to decode again: its end is judged as decoded
    ist->since_key.push_back(std::move(copy));
}

// Runs once the decoder has reported its end. It decodes the kept group again and notes a failure
// if the last picture is damaged, unless the cut units already hold that fact, which also spares
// the second decoding.
void TCustomFFmpeg::CheckLastPicture(TInputStream* ist) {
    if (ist->since_key.empty()) return;
    TCutUnits& cut = Finput_files[static_cast<size_t>(ist->file_index)]->cut_units;
    if (!cut.Facts().PictureCut && LastPictureDamaged(ist->st, ist->dec_ctx->codec, ist->since_key))
        cut.NoteFailure(ist->st->index, AVMEDIA_TYPE_VIDEO);
    // Releases the packets and stops the keeping, so a repeated call at the end returns at once.
    ist->since_key.clear();
    ist->since_key_bytes = 0;
    ist->since_key_kept = false;
}

// Decodes one audio frame, moves the clock on by its length and sends it to the filters.
// decode_failed is set for errors of the decoder alone, since ProcessInputPacket treats errors
// from later steps as fatal.
int TCustomFFmpeg::DecodeAudio(TInputStream* ist, AVPacket* pkt, int& got_output, int& decode_failed) {
    AVCodecContext* avctx = ist->dec_ctx;
    if (!ist->decoded_frame && !(ist->decoded_frame = lib::av_frame_alloc())) return AVERROR(ENOMEM);
    if (!ist->filter_frame && !(ist->filter_frame = lib::av_frame_alloc())) return AVERROR(ENOMEM);
    AVFrame* decoded_frame = ist->decoded_frame;

    int ret = DecodePacket(avctx, decoded_frame, got_output, pkt);
    if (ret < 0) decode_failed = 1;
    // The rate is a divisor and a time base below, so a frame must not get past here without a
    // positive one.
    if (ret >= 0 && avctx->sample_rate <= 0) {
        lib::av_log(avctx, AV_LOG_ERROR, "Sample rate %d invalid\n", avctx->sample_rate);
        ret = AVERROR_INVALIDDATA;
    }
    // AVERROR_EOF is the normal end of draining and is not counted as a decode error.
    if (ret != AVERROR_EOF) CheckDecodeResult(ist, got_output, ret, "audio");
    if (!got_output || ret < 0) return ret;
    if (decoded_frame->nb_samples < 1)
        FatalErrorFmt("the decoder \"%s\" return bad result.", avctx->codec ? avctx->codec->name : "?");

    ist->samples_decoded += decoded_frame->nb_samples;
    ist->frames_decoded++;
    // The prediction for the next frame is this one's length in microseconds: 1024 samples at
    // 48000 Hz add 1000000 * 1024 / 48000 = 21333.
    ist->next_pts += static_cast<int64_t>(AV_TIME_BASE) * decoded_frame->nb_samples / avctx->sample_rate;
    ist->next_dts += static_cast<int64_t>(AV_TIME_BASE) * decoded_frame->nb_samples / avctx->sample_rate;

    // The hook is called before the frame's pts is rewritten below, and gets the stream clock's
    // time for this frame in AV_TIME_BASE units.
    if (OnInputAudioHook)
        OnInputAudioHook(this, ist->pts, decoded_frame, decoded_frame->linesize[0], avctx->sample_rate,
                         avctx->ch_layout.nb_channels, avctx->sample_fmt);

    // The timestamp comes from the frame, else from the packet, else from the predicted dts. Each
    // source has its own time base, so the two must be chosen together. On a repeated pass pkt is
    // null and the second source drops out.
    AVRational decoded_frame_tb{1, 1};
    if (decoded_frame->pts != AV_NOPTS_VALUE) {
        decoded_frame_tb = ist->st->time_base;
    } else if (pkt && pkt->pts != AV_NOPTS_VALUE) {
        decoded_frame->pts = pkt->pts;
        decoded_frame_tb = ist->st->time_base;
    } else {
        decoded_frame->pts = ist->dts;
        decoded_frame_tb = TimeBaseQ;
    }
    // Converts to a count of samples while keeping frames contiguous when the container's clock is
    // coarse. At 48000 Hz with millisecond stamps 0, 21 and 43, plain scaling gives 0, 1008 and
    // 2064; with the state in filter_in_rescale_delta_last, frames of 1024 samples get 0, 1024 and
    // 2048.
    if (decoded_frame->pts != AV_NOPTS_VALUE)
        decoded_frame->pts = lib::av_rescale_delta(
            decoded_frame_tb, decoded_frame->pts, AVRational{1, avctx->sample_rate}, decoded_frame->nb_samples,
            &ist->filter_in_rescale_delta_last, AVRational{1, avctx->sample_rate});
    ist->nb_samples = decoded_frame->nb_samples;
    const int err = SendFrameToFilters(ist, decoded_frame);
    // Both frames are reused for the next call, so whatever reference an early return in
    // SendFrameToFilters left behind is dropped here.
    lib::av_frame_unref(ist->filter_frame);
    lib::av_frame_unref(decoded_frame);
    return err < 0 ? err : ret;
}

// Decodes one video frame, gives it a timestamp and sends it to the filters. "eof" is true when
// the caller has no more input, and pkt is then an empty packet, or null on a repeat. duration_pts
// comes back in the stream's time base and stays as passed in when no frame is produced.
int TCustomFFmpeg::DecodeVideo(TInputStream* ist, AVPacket* pkt, int& got_output, int64_t& duration_pts, bool eof,
                               int& decode_failed) {
    // A packet without data would tell the decoder to flush, so in the middle of a stream it must
    // not reach it.
    if (!eof && pkt && pkt->size == 0) return 0;
    if (!ist->decoded_frame && !(ist->decoded_frame = lib::av_frame_alloc())) return AVERROR(ENOMEM);
    if (!ist->filter_frame && !(ist->filter_frame = lib::av_frame_alloc())) return AVERROR(ENOMEM);
    AVFrame* decoded_frame = ist->decoded_frame;
    int64_t dts = AV_NOPTS_VALUE;
    // The clock runs in AV_TIME_BASE units and the decoder expects the stream's. Writing the
    // clock's dts into the packet also gives a value to packets that came without one.
    if (ist->dts != AV_NOPTS_VALUE) dts = lib::av_rescale_q(ist->dts, TimeBaseQ, ist->st->time_base);

    // The packet is the caller's own reference, not read after this call.
    if (pkt) pkt->dts = dts;
    // While draining, each call queues its predicted dts. A frame that comes out without a
    // timestamp takes the oldest entry further down.
    if (eof) {
        void* grown =
            lib::av_realloc_array(ist->dts_buffer, static_cast<size_t>(ist->nb_dts_buffer) + 1, sizeof(int64_t));
        // The result is checked before it is stored, so a failed reallocation leaves the old
        // buffer and its count intact.
        if (!grown) return AVERROR(ENOMEM);
        ist->dts_buffer = static_cast<int64_t*>(grown);
        ist->dts_buffer[ist->nb_dts_buffer++] = dts;
    }

    int ret = DecodePacket(ist->dec_ctx, decoded_frame, got_output, pkt);
    if (ret < 0) decode_failed = 1;

    if (ist->st->codecpar->video_delay < ist->dec_ctx->has_b_frames) {
        // The decoder may learn of a deeper picture reordering than the demuxer knew. For H.264
        // the stream's value is raised to match; for other codecs it is just logged.
        if (ist->dec_ctx->codec_id == AV_CODEC_ID_H264) {
            ist->st->codecpar->video_delay = ist->dec_ctx->has_b_frames;
        } else {
            lib::av_log(ist->dec_ctx, AV_LOG_WARNING,
                        "video_delay is larger in decoder than demuxer %d > %d.\n"
                        "If you want to help, upload a sample of this file to https://streams.videolan.org/upload/ "
                        "and contact the ffmpeg-devel mailing list. (ffmpeg-devel@ffmpeg.org)\n",
                        ist->dec_ctx->has_b_frames, ist->st->codecpar->video_delay);
        }
    }
    if (ret != AVERROR_EOF) CheckDecodeResult(ist, got_output, ret, "video");
    if (got_output && ret >= 0) {
        // A mismatch is logged and the frame goes on, because InputFilterSendFrame makes its own
        // comparison against the filter input and can set the graph up again.
        if (ist->dec_ctx->width != decoded_frame->width || ist->dec_ctx->height != decoded_frame->height ||
            ist->dec_ctx->pix_fmt != decoded_frame->format)
            FFLogger()->Log(this, llDebug, "Frame parameters mismatch context %d,%d,%d != %d,%d,%d",
                            decoded_frame->width, decoded_frame->height, decoded_frame->format, ist->dec_ctx->width,
                            ist->dec_ctx->height, ist->dec_ctx->pix_fmt);
    }
    if (!got_output || ret < 0) return ret;

    // A negative top_field_first means no override, and the frame keeps its own field order.
    if (ist->top_field_first >= 0) decoded_frame->top_field_first = ist->top_field_first;
    ist->frames_decoded++;
    int err = 0;
    // Frames still in the hardware format are fetched through the callback first. If that fails
    // the filters are skipped, but the frames are still released below and the error is returned.
    if (ist->hwaccel_retrieve_data && decoded_frame->format == ist->hwaccel_pix_fmt)
        err = ist->hwaccel_retrieve_data(ist->dec_ctx, decoded_frame);
    if (err >= 0) {
        int64_t best_effort_timestamp = decoded_frame->best_effort_timestamp;
        duration_pts = decoded_frame->pkt_duration;
        // With a forced frame rate the stamps of the file are ignored and frames are numbered one
        // tick apart.
        if (ist->framerate.num) best_effort_timestamp = ist->cfr_next_pts++;
        if (eof && best_effort_timestamp == AV_NOPTS_VALUE && ist->nb_dts_buffer > 0) {
            best_effort_timestamp = ist->dts_buffer[0];
            std::memmove(ist->dts_buffer, ist->dts_buffer + 1,
                         static_cast<size_t>(ist->nb_dts_buffer - 1) * sizeof(int64_t));
            ist->nb_dts_buffer--;
        }
        if (best_effort_timestamp != AV_NOPTS_VALUE) {
            decoded_frame->pts = best_effort_timestamp;
            // Resets the clock to the frame's real time. In a 1/90000 time base, a stamp of 180000
            // gives 2,000,000; the caller then adds the duration to next_pts, so 3600 ticks make
            // it 2,040,000. Without a stamp the clock runs on by prediction.
            ist->next_pts = ist->pts = lib::av_rescale_q(best_effort_timestamp, ist->st->time_base, TimeBaseQ);
        }
        if (Fdebug_ts)
            FFLogger()->Log(
                this, llInfo,
                "decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s "
                "best_effort_ts:%" PRId64 " best_effort_ts_time:%s keyframe:%d frame_type:%d "
                "time_base:%d/%d",
                ist->st->index, TimestampToText(decoded_frame->pts).c_str(),
                StreamTimestampToText(decoded_frame->pts, ist->st->time_base).c_str(), best_effort_timestamp,
                StreamTimestampToText(best_effort_timestamp, ist->st->time_base).c_str(), decoded_frame->key_frame,
                static_cast<int>(decoded_frame->pict_type), ist->st->time_base.num, ist->st->time_base.den);
        pre_process_video_frame(ist, decoded_frame);
        // An aspect ratio given by the container wins over the one the decoder found.
        if (ist->st->sample_aspect_ratio.num) decoded_frame->sample_aspect_ratio = ist->st->sample_aspect_ratio;
        err = SendFrameToFilters(ist, decoded_frame);
    }
    lib::av_frame_unref(ist->filter_frame);
    lib::av_frame_unref(decoded_frame);
    return err < 0 ? err : ret;
}

// Decodes one subtitle, optionally corrects its duration, then paints or queues it for the filters
// and encodes it for the outputs that want subtitles. pkt must not be null; at the end of input it
// is an empty packet.
int TCustomFFmpeg::TranscodeSubtitles(TInputStream* ist, AVPacket* pkt, int& got_output, int& decode_failed) {
    AVSubtitle subtitle{};
    bool free_sub = true;
    int ret = lib::avcodec_decode_subtitle2(ist->dec_ctx, &subtitle, &got_output, pkt);
    CheckDecodeResult(nullptr, got_output, ret, "subtitle");
    if (ret < 0 || !got_output) {
        decode_failed = 1;
        // The empty packet marks the end, and with no subtitle left to give the stream's sub2video
        // state is flushed.
        if (!pkt->size) Sub2VideoFlush(ist);
        return ret;
    }
    // To correct durations each subtitle is held back until the next one arrives, so that its end
    // can be cut to the start of its successor.
    if (ist->fix_sub_duration) {
        int end = 1;
        if (ist->prev_sub.got_output) {
            // pts is in microseconds and display times in milliseconds. If the held subtitle
            // starts at 10,000,000 and lasts 5000, and the new one starts at 12,000,000, end is
            // 2000 and the held one is cut to that.
            end = static_cast<int>(lib::av_rescale(subtitle.pts - ist->prev_sub.subtitle.pts, 1, 1000));
            if (end < static_cast<int>(ist->prev_sub.subtitle.end_display_time)) {
                lib::av_log(ist->dec_ctx, AV_LOG_DEBUG, "Subtitle duration reduced from %ld to %d%s",
                            static_cast<long>(ist->prev_sub.subtitle.end_display_time), end, "");
                if (end <= 0) lib::av_log(ist->dec_ctx, AV_LOG_DEBUG, ", dropping it");
                lib::av_log(ist->dec_ctx, AV_LOG_DEBUG, "\n");
                ist->prev_sub.subtitle.end_display_time = static_cast<uint32_t>(end);
            }
        }
        // After the swaps the local variables describe the previous subtitle and prev_sub holds
        // the new one. If none was held before, got_output becomes 0 and the call returns without
        // output.
        std::swap(got_output, ist->prev_sub.got_output);
        std::swap(ret, ist->prev_sub.ret);
        std::swap(subtitle, ist->prev_sub.subtitle);
        // The new subtitle starts no later than the held one, so the held one would have no time
        // on screen and is dropped.
        if (end <= 0) {
            lib::avsubtitle_free(&subtitle);
            return ret;
        }
    }
    if (!got_output) return ret;

    if (ist->sub2video.frame) {
        Sub2VideoUpdate(ist, INT64_MIN, &subtitle);
    } else if (!ist->filters.empty()) {
        // The FIFO counts bytes, so its sizes are multiples of AVSubtitle. It starts with room for
        // 8 and doubles when full, to 16 and so on.
        AVFifoBuffer*& queue = ist->sub2video.sub_queue;
        if (!queue) queue = lib::av_fifo_alloc(8 * sizeof(AVSubtitle));
        if (!queue) FatalError("Failed to malloc sub_queue");
        if (lib::av_fifo_space(queue) < static_cast<int>(sizeof(AVSubtitle)) &&
            lib::av_fifo_realloc2(queue, static_cast<unsigned>(2 * lib::av_fifo_size(queue))) < 0)
            FatalError("Failed to malloc sub_queue");
        lib::av_fifo_generic_write(queue, &subtitle, sizeof subtitle, nullptr);
        // The queue now owns the rectangles, and InputFilterSendFrame frees them after painting.
        // The local copy still points to them, so the encoding below can read them, but freeing
        // here would leave the queue with dangling pointers.
        free_sub = false;
    }

    // A subtitle without rectangles is not encoded, though it has already gone to the painting or
    // the queue above.
    if (subtitle.num_rects) {
        ist->frames_decoded++;
        for (const auto& ost : Foutput_streams) {
            if (!CheckOutputConstraints(ist, ost.get()) || !ost->encoding_needed ||
                ost->enc->type != AVMEDIA_TYPE_SUBTITLE)
                continue;
            EncodeSubtitle(Foutput_files[static_cast<size_t>(ost->file_index)].get(), ost.get(), &subtitle);
        }
    }
    if (free_sub) lib::avsubtitle_free(&subtitle);
    return ret;
}

// Gives one decoded frame to the stream's filter inputs in turn. The stream must have at least
// one, or it throws; the first real error stops the round.
int TCustomFFmpeg::SendFrameToFilters(TInputStream* ist, AVFrame* decoded_frame) {
    if (ist->filters.empty()) throw EAssertionFailed("Decoded frames of a stream without filters");
    // Every input but the last gets its own reference; the last takes the
    // frame itself. The sources keep references, never our buffers.
    for (size_t i = 0; i < ist->filters.size(); ++i) {
        AVFrame* f = decoded_frame;
        if (i + 1 < ist->filters.size()) {
            f = ist->filter_frame;
            const int ret = lib::av_frame_ref(f, decoded_frame);
            if (ret < 0) return ret;
        }
        int ret = InputFilterSendFrame(ist->filters[i], f);
        // An input that takes no more frames is no failure, and the remaining inputs still get
        // theirs. Passed on, the code would look to ProcessInputPacket like the end of the decoder
        // and end the stream too early.
        if (ret == AVERROR_EOF) ret = 0;
        if (ret < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {0};
            lib::av_strerror(ret, text, sizeof text);
            lib::av_log(nullptr, AV_LOG_ERROR, "Failed to inject frame into filter network: %s\n", text);
            return ret;
        }
    }
    return 0;
}

// A negative format means not yet known. Inputs of types other than audio and video do not hold
// the graph back.
bool TCustomFFmpeg::FilterGraphHasAllInputFormats(TFilterGraph* fg) {
    for (const auto& ifilter : fg->inputs)
        if (ifilter->format < 0 && (ifilter->type_ == AVMEDIA_TYPE_AUDIO || ifilter->type_ == AVMEDIA_TYPE_VIDEO))
            return false;
    return true;
}

// Fills the input from the container's parameters, for a stream that ended before a decoded frame
// could describe itself.
void TCustomFFmpeg::InputFilterParamsFromCodecPar(TInputFilter* ifilter, const AVCodecParameters* par) {
    ifilter->format = par->format;
    ifilter->sample_rate = par->sample_rate;
    ifilter->channels = par->ch_layout.nb_channels;
    lib::av_channel_layout_uninit(&ifilter->channel_layout);
    lib::av_channel_layout_copy(&ifilter->channel_layout, &par->ch_layout);
    ifilter->width = par->width;
    ifilter->height = par->height;
    ifilter->sample_aspect_ratio = par->sample_aspect_ratio;
}

// Pushes a frame into its graph, and first configures the graph when there is none yet or the
// frame no longer matches the input. If another input's format is still unknown, the frame is
// queued and 0 is returned.
int TCustomFFmpeg::InputFilterSendFrame(TInputFilter* ifilter, AVFrame* frame) {
    TFilterGraph* fg = ifilter->graph;
    bool need_reinit = ifilter->format != frame->format;
    switch (ifilter->type_) {
    case AVMEDIA_TYPE_AUDIO:
        need_reinit |= ifilter->sample_rate != frame->sample_rate ||
                       ifilter->channels != frame->ch_layout.nb_channels ||
                       lib::av_channel_layout_compare(&ifilter->channel_layout, &frame->ch_layout) != 0;
        break;
    case AVMEDIA_TYPE_VIDEO: need_reinit |= ifilter->width != frame->width || ifilter->height != frame->height; break;
    default: break;
    }
    // With reinit_filters off, an existing graph is kept despite a changed size or format. The
    // hardware check comes after this on purpose of order: a different frames context forces the
    // setup even then.
    if (!ifilter->ist->reinit_filters && fg->graph) need_reinit = false;
    // The first test catches a context present on one side alone, so the second may read both
    // pointers.
    if (!!ifilter->hw_frames_ctx != !!frame->hw_frames_ctx ||
        (ifilter->hw_frames_ctx && ifilter->hw_frames_ctx->data != frame->hw_frames_ctx->data))
        need_reinit = true;

    int ret;
    if (need_reinit) {
        // The parameters are stored before the check below, which would otherwise still count this
        // input as unknown.
        ret = InputFilterParametersFromFrame(ifilter, frame);
        if (ret < 0) return ret;
    }
    if (need_reinit || !fg->graph) {
        if (!FilterGraphHasAllInputFormats(fg)) {
            // The graph cannot be built yet: the frame waits, as a reference
            // of its own, until every input knows its format.
            AVFrame* tmp = lib::av_frame_clone(frame);
            if (!tmp) return AVERROR(ENOMEM);
            lib::av_frame_unref(frame);
            // The queue holds frame pointers, at first 8, and doubles when full. Until the pointer
            // is written to it the clone has no other owner, so the error paths free it.
            if (!ifilter->frame_queue) ifilter->frame_queue = lib::av_fifo_alloc(8 * sizeof(AVFrame*));
            if (!ifilter->frame_queue) {
                lib::av_frame_free(&tmp);
                return AVERROR(ENOMEM);
            }
            if (lib::av_fifo_space(ifilter->frame_queue) < static_cast<int>(sizeof tmp)) {
                ret = lib::av_fifo_realloc2(ifilter->frame_queue,
                                            static_cast<unsigned>(2 * lib::av_fifo_size(ifilter->frame_queue)));
                if (ret < 0) {
                    lib::av_frame_free(&tmp);
                    return ret;
                }
            }
            lib::av_fifo_generic_write(ifilter->frame_queue, &tmp, sizeof tmp, nullptr);
            return 0;
        }
        // Reaps the filters' output before the graph is configured anew. AVERROR_EOF here does not
        // hinder that; another error returns before the graph is touched.
        ret = ReapFilters(1);
        if (ret < 0 && ret != AVERROR_EOF) {
            FFLogger()->Log(this, llError, FormatAVError("Error while filtering", ret));
            return ret;
        }
        ret = ConfigureFilterGraph(fg);
        if (ret < 0) {
            FFLogger()->Log(this, llError, "Error reinitializing filters!");
            return ret;
        }
        // Subtitles decoded before the graph existed are painted now.
        for (const auto& input : fg->inputs) {
            TInputStream* ist = input->ist;
            if (!ist || !ist->sub2video.frame || !ist->sub2video.sub_queue) continue;
            // Reads whole subtitles until less than one remains. TranscodeSubtitles left their
            // ownership to the queue, so they are freed here after painting.
            while (lib::av_fifo_size(ist->sub2video.sub_queue) >= static_cast<int>(sizeof(AVSubtitle))) {
                AVSubtitle sub;
                lib::av_fifo_generic_read(ist->sub2video.sub_queue, &sub, sizeof sub, nullptr);
                Sub2VideoUpdate(ist, INT64_MIN, &sub);
                lib::avsubtitle_free(&sub);
            }
        }
    }
    // Without the flag to keep a reference, the source takes over the frame's reference on
    // success. The push flag runs the frame through the graph at once. AVERROR_EOF is returned
    // without a log line, for SendFrameToFilters to absorb.
    ret = lib::av_buffersrc_add_frame_flags(ifilter->filter, frame, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0 && ret != AVERROR_EOF) FFLogger()->Log(this, llError, FormatAVError("Error while filtering", ret));
    return ret;
}

// Marks the input as ended. With a configured source it closes that at pts; otherwise it makes
// sure the input at least has a format.
int TCustomFFmpeg::InputFilterSendEof(TInputFilter* ifilter, int64_t pts) {
    ifilter->eof = 1;
    if (ifilter->filter) return lib::av_buffersrc_close(ifilter->filter, pts, AV_BUFFERSRC_FLAG_PUSH);
    // An input that ended without a frame would keep FilterGraphHasAllInputFormats false, and
    // frames queued on the graph's other inputs would wait on it.
    if (ifilter->format < 0) InputFilterParamsFromCodecPar(ifilter, ifilter->ist->st->codecpar);
    if (ifilter->format < 0 && (ifilter->type_ == AVMEDIA_TYPE_AUDIO || ifilter->type_ == AVMEDIA_TYPE_VIDEO)) {
        FFLogger()->Log(this, llError, "Cannot determine format of input stream %d:%d after EOF",
                        ifilter->ist->file_index, ifilter->ist->st->index);
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

// Closes the stream's filter inputs at its last clock time, turned into the stream's time base:
// 2,000,000 becomes 180000 at 1/90000. The pass-minmax flag lets an unset timestamp through
// unscaled.
int TCustomFFmpeg::SendFilterEof(TInputStream* ist) {
    const int64_t pts = lib::av_rescale_q_rnd(ist->pts, TimeBaseQ, ist->st->time_base,
                                              static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    for (TInputFilter* ifilter : ist->filters) {
        const int ret = InputFilterSendEof(ifilter, pts);
        if (ret < 0) return ret;
    }
    return 0;
}

// Tells whether an output takes data from this stream at the present clock time: it must have it
// as source, not be finished, and have reached its file's start time.
bool TCustomFFmpeg::CheckOutputConstraints(TInputStream* ist, TOutputStream* ost) {
    const TInputFile& f = *Finput_files[static_cast<size_t>(ist->file_index)];
    // source_index counts streams across the input files: stream 1 of a file whose first stream is
    // number 2 has number 3.
    const int ist_index = f.ist_index + ist->st->index;
    if (ost->source_index != ist_index) return false;
    if (ost->finished) return false;
    const TOutputFile& of = *Foutput_files[static_cast<size_t>(ost->file_index)];
    if (of.start_time != AV_NOPTS_VALUE && ist->pts < of.start_time) return false;
    return true;
}

// Sends a packet to one output without decoding, with its times moved to the output's time base
// and start. A null pkt passes the end of input on as an empty packet.
void TCustomFFmpeg::DoStreamCopy(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt) {
    TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    TInputFile* f = Finput_files[static_cast<size_t>(ist->file_index)].get();
    int64_t start_time = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    // The output's start in the muxer's units, taken off the stamps below. With a start of
    // 1,000,000 and a 1/90000 time base it is 90000, so a pts of 270000 is written as 180000.
    const int64_t ost_tb_start_time = lib::av_rescale_q(start_time, TimeBaseQ, ost->mux_timebase);
    TPacketPtr opkt(lib::av_packet_alloc());
    if (!opkt.get()) FatalError("av_packet_alloc() failed");

    if (!pkt) {
        OutputPacket(of, opkt.get(), ost, 1);
        return;
    }
    // While frame_number is 0, packets that are not key frames are dropped, since a decoder could
    // not start from them, unless the output asks for them.
    if (!ost->frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;
    // CheckOutputConstraints has compared the stream clock; here the packet's own pts must reach
    // the start as well. When input stamps are kept, the later of the output's start and the
    // input's shifted start counts.
    if (!ost->frame_number && !ost->copy_prior_start) {
        int64_t comp_start = start_time;
        if (Fcopy_ts && f->start_time != AV_NOPTS_VALUE)
            comp_start = std::max(start_time, f->start_time + f->ts_offset);
        if (pkt->pts == AV_NOPTS_VALUE ? ist->pts < comp_start
                                       : pkt->pts < lib::av_rescale_q(comp_start, TimeBaseQ, ist->st->time_base))
            return;
    }
    // INT64_MAX means no limit. The end is exclusive: with a start of 1 s and a duration of 5 s, a
    // clock of exactly 6,000,000 closes the output.
    if (of->recording_time != INT64_MAX && ist->pts >= of->recording_time + start_time) {
        CloseOutputStream(ost);
        return;
    }
    if (f->recording_time != INT64_MAX) {
        // start_time is reused for the input file's own limit. The shift for the stamps was
        // computed before this and does not change.
        start_time = f->ctx->start_time;
        if (f->start_time != AV_NOPTS_VALUE && Fcopy_ts) start_time += f->start_time;
        if (ist->pts >= f->recording_time + start_time) {
            CloseOutputStream(ost);
            return;
        }
    }
    if (ost->enc_ctx && ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) ost->sync_opts++;
    // The new reference gets its own timestamps, while pkt stays as it is for the other outputs
    // that copy it.
    if (lib::av_packet_ref(opkt.get(), pkt) < 0) FatalError("av_packet_ref() failed");

    if (pkt->pts != AV_NOPTS_VALUE)
        opkt.get()->pts = lib::av_rescale_q(pkt->pts, ist->st->time_base, ost->mux_timebase) - ost_tb_start_time;
    if (pkt->dts == AV_NOPTS_VALUE) {
        opkt.get()->dts = lib::av_rescale_q(ist->dts, TimeBaseQ, ost->mux_timebase);
    } else if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist->dec_ctx && ist->dec_ctx->sample_rate > 0) {
        // Audio stamps are stepped by the packet's length in samples, as in DecodeAudio, so a
        // coarse container clock causes no jitter. The frame size stands in when the packet's
        // length cannot be told.
        int duration = lib::av_get_audio_frame_duration(ist->dec_ctx, pkt->size);
        if (!duration) duration = ist->dec_ctx->frame_size;
        opkt.get()->dts = lib::av_rescale_delta(ist->st->time_base, pkt->dts, AVRational{1, ist->dec_ctx->sample_rate},
                                                duration, &ist->filter_in_rescale_delta_last, ost->mux_timebase);
        // The start is taken off pts here, because dts still gets its own subtraction below,
        // shared by the three branches.
        opkt.get()->pts = opkt.get()->dts - ost_tb_start_time;
    } else {
        opkt.get()->dts = lib::av_rescale_q(pkt->dts, ist->st->time_base, ost->mux_timebase);
    }
    opkt.get()->dts -= ost_tb_start_time;
    opkt.get()->duration = lib::av_rescale_q(pkt->duration, ist->st->time_base, ost->mux_timebase);
    OutputPacket(of, opkt.get(), ost, 0);
}

// Handles one packet, or the end of input when pkt is null. At the end it yields one frame per
// call, so it must be called again until it returns 0, meaning the decoder is drained. A stream
// that is merely copied returns 1 even then. With no_eof set, the filters stay open after the
// drain. Some failures return a negative value.
int TCustomFFmpeg::ProcessInputPacket(TInputStream* ist, const AVPacket* pkt, int no_eof) {
    int ret = 0;
    bool eof_reached = false;
    // The decoders' own reference of the packet; stream copy reads pkt.
    TPacketPtr avpkt;
    if (ist->decoding_needed) {
        // Allocated for a null pkt too: left empty, it is the packet that flushes the decoder.
        avpkt.reset(lib::av_packet_alloc());
        if (!avpkt) return AVERROR(ENOMEM);
    }

    if (!ist->saw_first_ts) {
        ist->dts = FirstDecodingStamp(ist->st, ist->dec_ctx);
        ist->pts = 0;
        // A copied stream has no decoded frames to set its clock, so the first packet's pts is
        // added to the starting dts.
        if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
            ist->dts += lib::av_rescale_q(pkt->pts, ist->st->time_base, TimeBaseQ);
            ist->pts = ist->dts;
        }
        ist->saw_first_ts = 1;
    }
    if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
    if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;

    if (pkt) {
        if (avpkt) {
            ret = lib::av_packet_ref(avpkt.get(), pkt);
            if (ret < 0) return ret;
            KeepSinceKey(ist, pkt);
        }
        // A packet's dts corrects the running prediction. For decoded video pts is left alone,
        // since pictures come out in another order than they are decoded, and DecodeVideo sets it
        // from the frame.
        if (pkt->dts != AV_NOPTS_VALUE) {
            ist->next_dts = ist->dts = lib::av_rescale_q(pkt->dts, ist->st->time_base, TimeBaseQ);
            if (ist->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed)
                ist->next_pts = ist->pts = ist->dts;
        }
    }

    bool repeating = false;
    // The first pass sends the packet and later ones pass null to collect what is left. A packet
    // with two frames takes three passes: frame, frame, then no output, which ends the loop.
    while (ist->decoding_needed) {
        int64_t duration_dts = 0;
        int64_t duration_pts = 0;
        int got_output = 0;
        int decode_failed = 0;
        ist->pts = ist->next_pts;
        ist->dts = ist->next_dts;
        switch (ist->dec_ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ret = DecodeAudio(ist, repeating ? nullptr : avpkt.get(), got_output, decode_failed);
            break;
        case AVMEDIA_TYPE_VIDEO:
            ret = DecodeVideo(ist, repeating ? nullptr : avpkt.get(), got_output, duration_pts, !pkt, decode_failed);
            // dts moves on once for the packet and again for each further frame, but not for the
            // final pass that finds none. A packet of 40,000 microseconds with one frame therefore
            // adds 40,000 once.
            if (!repeating || !pkt || got_output) {
                if (pkt && pkt->duration)
                    duration_dts = lib::av_rescale_q(pkt->duration, ist->st->time_base, TimeBaseQ);
                else
                    duration_dts = FrameTicksDuration(ist->dec_ctx, ist->st);
                if (ist->dts != AV_NOPTS_VALUE && duration_dts)
                    ist->next_dts += duration_dts;
                else
                    ist->next_dts = AV_NOPTS_VALUE;
            }
            if (got_output) {
                // The frame's own duration is preferred; without one the duration used for dts
                // serves.
                if (duration_pts > 0)
                    ist->next_pts += lib::av_rescale_q(duration_pts, ist->st->time_base, TimeBaseQ);
                else
                    ist->next_pts += duration_dts;
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            // A subtitle packet is decoded in a single call, so a second pass gives no output and
            // leaves the loop.
            if (repeating) break;
            ret = TranscodeSubtitles(ist, avpkt.get(), got_output, decode_failed);
            // The subtitle call reports no end of its own. Turning success into AVERROR_EOF lets
            // the code below see the stream as drained.
            if (!pkt && ret >= 0) ret = AVERROR_EOF;
            break;
        default: return -1;
        }
        if (ret == AVERROR_EOF) {
            eof_reached = true;
            break;
        }
        if (ret < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {0};
            lib::av_strerror(ret, text, sizeof text);
            if (decode_failed)
                FFLogger()->Log(this, llError, "Error while decoding stream #%d:%d: %s", ist->file_index,
                                ist->st->index, text);
            else
                FFLogger()->Log(this, llFatal, "Error while processing the decoded data for stream #%d:%d",
                                ist->file_index, ist->st->index);
            // A failed decode loses this packet and the stream goes on, unless errors are set to
            // be fatal. A failure after decoding is fatal in either case, and takes the filter's
            // stored cause with it, which the swap also clears.
            if (!decode_failed || Fexit_on_error) {
                std::string cause;
                if (!decode_failed) cause.swap(FFilterErrorCause);
                FatalError(
                    FormatOptionText("Error while decoding stream #%d:%d: %s", ist->file_index, ist->st->index, text) +
                    (cause.empty() ? std::string() : ": " + cause));
            }
            break;
        }
        if (got_output) ist->got_output = 1;
        if (!got_output) break;
        // At the end of input a decoder gives one frame per call, so the
        // caller can go on with the other streams in between.
        if (!pkt) break;
        repeating = true;
    }

    // The last picture can be judged only now that the decoder has ended, and this does not depend
    // on whether the filters are to be closed.
    if (!pkt && ist->decoding_needed && eof_reached) CheckLastPicture(ist);
    if (!pkt && ist->decoding_needed && eof_reached && !no_eof) {
        if (SendFilterEof(ist) < 0) {
            FFLogger()->Log(this, llFatal, "Error marking filters as finished");
            FatalError("Error marking filters as finished");
        }
    }

    // Without a decoder the clock advances by estimate. For audio that is one frame: 1024 samples
    // at 44100 Hz add 23219 microseconds.
    if (!ist->decoding_needed && pkt) {
        ist->dts = ist->next_dts;
        switch (ist->st->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (ist->dec_ctx && ist->dec_ctx->sample_rate)
                ist->next_dts +=
                    static_cast<int64_t>(AV_TIME_BASE) * ist->dec_ctx->frame_size / ist->dec_ctx->sample_rate;
            else
                ist->next_dts += lib::av_rescale_q(pkt->duration, ist->st->time_base, TimeBaseQ);
            break;
        case AVMEDIA_TYPE_VIDEO:
            // Steps by whole frame numbers so that rounding does not build up. At 30000/1001, a
            // next_dts of 33367 is frame 1, and frame 2 gives 66733.
            if (ist->framerate.num) {
                const AVRational frame_tb{ist->framerate.den, ist->framerate.num};
                const int64_t next = lib::av_rescale_q(ist->next_dts, TimeBaseQ, frame_tb);
                ist->next_dts = lib::av_rescale_q(next + 1, frame_tb, TimeBaseQ);
            } else if (pkt->duration) {
                ist->next_dts += lib::av_rescale_q(pkt->duration, ist->st->time_base, TimeBaseQ);
            } else {
                ist->next_dts += FrameTicksDuration(ist->dec_ctx, ist->st);
            }
            break;
        default: break;
        }
        ist->pts = ist->dts;
        ist->next_pts = ist->next_dts;
    }

    // Outputs that encode were served above through filters or the subtitle encoder. The rest get
    // pkt itself, also when it is null, so that they learn of the end.
    for (const auto& ost : Foutput_streams) {
        if (!CheckOutputConstraints(ist, ost.get()) || ost->encoding_needed) continue;
        DoStreamCopy(ist, ost.get(), pkt);
    }
    return !eof_reached;
}

} // namespace engine
