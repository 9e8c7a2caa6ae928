/*
 * Repairs and completes packet stamps one packet at a time. CorrectInputStamps comes first: it
 * undoes wraps, applies the file's offset and measures the result against next_dts, the stamp the
 * stream expects. StampAndAdvance then fills in a missing decoding stamp and sets next_dts for the
 * packet after, so both must run in that order for each packet. The offset in TFileStamps is
 * shared by the file's streams, so a jump corrected in one also moves later packets of the others.
 * TReaderStamps holds both states and makes the two calls for a reader.
 */
#include "engine/input_stamps.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/whole_file.h"
#include "platform/rtl/sysutils.h"

namespace engine {

namespace {

constexpr AVRational Microseconds{1, AV_TIME_BASE};

} // namespace

// With a threshold of 10000000 and 5000000 expected, a stamp of 16000000 is a break and 14000000
// is not. The test against ALast catches smaller steps back that the threshold lets through: after
// a last stamp of 5000000, 4800000 is a break, since 4900000 is still below it, while 4950000
// passes. An unset ANext or ALast skips its test, so with neither known nothing is a break.
bool StampsBreak(int64_t AStamp, int64_t ANext, int64_t ALast, int64_t AThreshold) {
    if (AStamp == AV_NOPTS_VALUE) return false;
    if (ANext != AV_NOPTS_VALUE && (AStamp < ANext - AThreshold || AStamp > ANext + AThreshold)) return true;
    return ALast != AV_NOPTS_VALUE && AStamp + AV_TIME_BASE / 10 < ALast;
}

// Each step works on the stamps the step before it left, so their order matters. AV_NOPTS_VALUE is
// the lowest 64-bit value, and arithmetic on it would turn a missing stamp into a false one; hence
// the test before each change.
void CorrectInputStamps(const plat::TObject* ASender, AVFormatContext* AContext, const AVStream* AStream,
                        AVPacket* APacket, TFileStamps& AFile, TStreamStamps& AStreamState, const TStampRules& ARules,
                        int64_t ALoopDuration, int AFileIndex) {
    AVFormatContext* is = AContext;
    const AVStream* st = AStream;
    AVPacket* pkt = APacket;
    TStreamStamps& ist = AStreamState;

    // Stamps read just past a 33-bit wrap at the file's start belong before it.
    const int wrap_bits = st->pts_wrap_bits;
    if (!ist.wrap_correction_done && is->start_time != AV_NOPTS_VALUE && wrap_bits < 64) {
        // Only before the stream's first packet, and only while the offset is still the plain
        // negated start time, so an offset that a correction has moved is kept. Discarded streams
        // are left out of the minimum, which can put the start later than the container's.
        if (ist.next_dts == AV_NOPTS_VALUE && AFile.ts_offset == -is->start_time &&
            StampsMayRestart(is)) {
            int64_t new_start_time = INT64_MAX;
            for (unsigned i = 0; i < is->nb_streams; ++i) {
                const AVStream* other = is->streams[i];
                if (other->discard == AVDISCARD_ALL || other->start_time == AV_NOPTS_VALUE) continue;
                new_start_time =
                    std::min(new_start_time, lib::av_rescale_q(other->start_time, other->time_base, Microseconds));
            }
            if (new_start_time > is->start_time) {
                lib::av_log(is, AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n",
                            new_start_time - is->start_time);
                AFile.ts_offset = -new_start_time;
            }
        }
        const int64_t stime = lib::av_rescale_q(is->start_time, Microseconds, st->time_base);
        const int64_t stime2 = stime + (int64_t{1} << wrap_bits);
        // Taken as finished unless a stamp of this packet has to be brought back, in which case
        // the next packet is tested again. With 33 bits and a start of 1000, a stamp of 8589934000
        // lies more than half the range (4294967296) past the start and becomes -592.
        ist.wrap_correction_done = 1;
        if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + (int64_t{1} << (wrap_bits - 1))) {
            pkt->dts -= int64_t{1} << wrap_bits;
            ist.wrap_correction_done = 0;
        }
        if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + (int64_t{1} << (wrap_bits - 1))) {
            pkt->pts -= int64_t{1} << wrap_bits;
            ist.wrap_correction_done = 0;
        }
    }

    // Read only now because the start time correction above may have replaced ts_offset. The scale
    // applies to the stamp with the offset already in it.
    const int64_t offset = lib::av_rescale_q(AFile.ts_offset, Microseconds, st->time_base);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = plat::Round(static_cast<double>(pkt->pts) * ist.ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = plat::Round(static_cast<double>(pkt->dts) * ist.ts_scale);

    // AV_ROUND_PASS_MINMAX hands AV_NOPTS_VALUE through the rescaling unchanged, so pkt_dts can be
    // compared with it below.
    const auto near_inf = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    const AVMediaType type = st->codecpar->codec_type;
    const bool av = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    const bool discont = StampsMayRestart(is);
    const auto delta_threshold = static_cast<int64_t>(ARules.DeltaThreshold * AV_TIME_BASE);
    // A stream's first packet far from where the file's other streams are.
    int64_t pkt_dts = lib::av_rescale_q_rnd(pkt->dts, st->time_base, Microseconds, near_inf);
    // The stream has no expectation yet, so the last stamp of the whole file stands in for one.
    // With last_ts at 60 s and a first packet at 3600 s, delta is 3540 s: the offset drops by that
    // much and the packet lands on 60 s.
    if (av && pkt_dts != AV_NOPTS_VALUE && ist.next_dts == AV_NOPTS_VALUE && !ARules.CopyTs && discont &&
        AFile.last_ts != AV_NOPTS_VALUE) {
        const int64_t delta = pkt_dts - AFile.last_ts;
        if (delta < -delta_threshold || delta > delta_threshold) {
            AFile.ts_offset -= delta;
            FFLogger()->Log(ASender, llDebug, "Inter stream timestamp discontinuity %" PRId64 ", new offset= %" PRId64,
                            delta, AFile.ts_offset);
            // The old offset is already in this packet, so the change is taken off by hand; later
            // packets get it through ts_offset.
            const int64_t d = lib::av_rescale_q(delta, Microseconds, st->time_base);
            pkt->dts -= d;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
        }
    }

    const int64_t duration = ALoopDuration;
    if (pkt->pts != AV_NOPTS_VALUE) {
        pkt->pts += duration;
        ist.max_pts = std::max(pkt->pts, ist.max_pts);
        ist.min_pts = std::min(pkt->pts, ist.min_pts);
    }
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += duration;

    // A packet far from where its stream expects it.
    pkt_dts = lib::av_rescale_q_rnd(pkt->dts, st->time_base, Microseconds, near_inf);
    bool correct = !ARules.CopyTs;
    // Copied stamps are left alone except across a wrap: correction is switched on when adding one
    // full range brings the stamp more than ten times closer to the expected one. For 33 bits at
    // 90 kHz the range is about 95444 s, so a stamp near 0 that follows one near 95444 s
    // qualifies.
    if (ARules.CopyTs && pkt_dts != AV_NOPTS_VALUE && ist.next_dts != AV_NOPTS_VALUE && discont && wrap_bits < 60) {
        const int64_t wrap_dts =
            lib::av_rescale_q_rnd(pkt->dts + (int64_t{1} << wrap_bits), st->time_base, Microseconds, near_inf);
        if (std::llabs(wrap_dts - ist.next_dts) < std::llabs(pkt_dts - ist.next_dts) / 10) correct = true;
    }
    if (av && pkt_dts != AV_NOPTS_VALUE && ist.next_dts != AV_NOPTS_VALUE && correct) {
        int64_t delta = pkt_dts - ist.next_dts;
        if (discont) {
            // A break moves the offset by the whole delta, which puts this packet exactly on
            // next_dts.
            if (StampsBreak(pkt_dts, ist.next_dts, std::max(ist.pts, ist.dts), delta_threshold)) {
                AFile.ts_offset -= delta;
                FFLogger()->Log(
                    ASender, llDebug,
                    "timestamp discontinuity for stream #%d:%d (id=%d, type=%s): %" PRId64 ", new offset= %" PRId64,
                    AFileIndex, st->index, st->id, lib::av_get_media_type_string(type), delta, AFile.ts_offset);
                const int64_t d = lib::av_rescale_q(delta, Microseconds, st->time_base);
                pkt->dts -= d;
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
            }
        } else {
            // Here the offset stays put and only the stamp is given up. StampAndAdvance later
            // replaces a dropped decoding stamp with the expected one; a dropped presentation
            // stamp stays unset.
            const auto threshold = static_cast<int64_t>(ARules.ErrorThreshold * AV_TIME_BASE);
            if (delta < -threshold || delta > threshold) {
                FFLogger()->Log(ASender, llWarning, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping",
                                pkt->dts, ist.next_dts, pkt->stream_index);
                pkt->dts = AV_NOPTS_VALUE;
            }
            if (pkt->pts != AV_NOPTS_VALUE) {
                const int64_t pkt_pts = lib::av_rescale_q(pkt->pts, st->time_base, Microseconds);
                delta = pkt_pts - ist.next_dts;
                if (delta < -threshold || delta > threshold) {
                    FFLogger()->Log(ASender, llWarning, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d",
                                    pkt->pts, ist.next_dts, pkt->stream_index);
                    pkt->pts = AV_NOPTS_VALUE;
                }
            }
        }
    }
    // Noted after the corrections, so the first packet of another stream is measured against the
    // continuous time. A packet without a decoding stamp leaves the old value.
    if (pkt->dts != AV_NOPTS_VALUE) AFile.last_ts = lib::av_rescale_q(pkt->dts, st->time_base, Microseconds);
}

// A parser's repeat_pict + 1 counts ticks, and ticks_per_frame of them make one picture. At 25
// pictures a second with two ticks each, repeat_pict 1 gives 1000000 * 2 / 25 / 2 = 40000, and
// repeat_pict 2 gives 60000. Without a parser the length is one whole picture.
int64_t FrameTicksDuration(const AVCodecContext* ADecoder, const AVStream* AStream) {
    const AVCodecContext* dec = ADecoder;
    if (!dec || dec->framerate.num == 0 || dec->framerate.den == 0 || dec->ticks_per_frame == 0) return 0;
    const AVCodecParserContext* parser = AStream ? lib::av_stream_get_parser(AStream) : nullptr;
    const int ticks = parser ? parser->repeat_pict + 1 : dec->ticks_per_frame;
    return static_cast<int64_t>(AV_TIME_BASE) * dec->framerate.den * ticks / dec->framerate.num / dec->ticks_per_frame;
}

// At 25 pictures a second with two held back the result is -80000. Without a decoder or a known
// average rate it is 0.
int64_t FirstDecodingStamp(const AVStream* AStream, const AVCodecContext* ADecoder) {
    const AVRational rate = AStream->avg_frame_rate;
    const int held = ADecoder ? ADecoder->has_b_frames : 0;
    return rate.num ? static_cast<int64_t>(std::nearbyint(-held * AV_TIME_BASE / av_q2d(rate))) : 0;
}

// CorrectInputStamps recognises a stream's first packet by an unset next_dts. Setting it here,
// before that call, would hide the first packet from the wrap and inter-stream checks.
void StampAndAdvance(const AVStream* AStream, const AVCodecContext* ADecoder, AVPacket* APacket,
                     TStreamStamps& AStreamState) {
    TStreamStamps& ist = AStreamState;
    // A stream whose first packet carries no stamp starts with its first picture.
    if (ist.next_dts == AV_NOPTS_VALUE) ist.next_dts = FirstDecodingStamp(AStream, ADecoder);
    if (APacket->dts == AV_NOPTS_VALUE)
        APacket->dts = lib::av_rescale_q(ist.next_dts, Microseconds, AStream->time_base);
    // Taken back from the packet rather than from next_dts, so the state carries the same rounding
    // to the stream's time base as the packet does. Both fields get the decoding stamp.
    ist.dts = ist.pts = lib::av_rescale_q(APacket->dts, AStream->time_base, Microseconds);
    int64_t duration = 0;
    if (APacket->duration > 0) {
        duration = lib::av_rescale_q(APacket->duration, AStream->time_base, Microseconds);
    } else if (AStream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        duration = FrameTicksDuration(ADecoder, AStream);
    } else if (ADecoder && ADecoder->codec_type == AVMEDIA_TYPE_AUDIO && ADecoder->sample_rate > 0) {
        // 1024 samples at 48000 Hz give 21333 microseconds. Sound without a packet duration and
        // without a decoder counts as 0, and the next packet is then expected at the same stamp.
        const int samples = lib::av_get_audio_frame_duration(const_cast<AVCodecContext*>(ADecoder), APacket->size);
        duration = lib::av_rescale(samples, AV_TIME_BASE, ADecoder->sample_rate);
    }
    ist.next_dts = ist.dts + std::max<int64_t>(duration, 0);
}

// Dropping the stream states makes the next packet of each stream a first one, so the distance a
// seek covered is not taken for a jump. With last_ts unset, the first packet read has no other
// stream to be measured against.
void TReaderStamps::Reset(int64_t AOffset) {
    FFile = TFileStamps{AOffset, AV_NOPTS_VALUE};
    FStreams.clear();
}

// A packet whose stream index is out of range is left untouched. The list grows when the container
// gains streams while being read, keeping the states already there; the reference into it is taken
// after the resize, which may move the elements.
void TReaderStamps::Stamp(const plat::TObject* ASender, AVFormatContext* AContext, AVPacket* APacket,
                          const AVCodecContext* ADecoder) {
    const int index = APacket->stream_index;
    if (index < 0 || index >= static_cast<int>(AContext->nb_streams)) return;
    if (FStreams.size() < AContext->nb_streams) FStreams.resize(AContext->nb_streams);
    TStreamStamps& stamps = FStreams[static_cast<size_t>(index)];
    const AVStream* stream = AContext->streams[index];
    CorrectInputStamps(ASender, AContext, stream, APacket, FFile, stamps, TStampRules());
    StampAndAdvance(stream, ADecoder, APacket, stamps);
}

} // namespace engine
