// How long a file is as its decoders give it: every sample of its first sound
// stream and every picture of its first picture stream counted, never the
// length its container tells (which the libraries may only guess).
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "tests/support/decoding_file.h"

namespace test_support {

struct TDecodedLength {
    bool Opened = false;
    double Audio = 0; // seconds: samples decoded over the sample rate
    double Video = 0; // seconds: pictures decoded over the frame rate
    int Pictures = 0;
    // Seconds: the longest stretch between where one decoded block of a
    // stream ends and the next one starts, by their time stamps: a hole a
    // player waits through (or fills with silence).
    double Hole = 0;
    double Longer() const { return Audio > Video ? Audio : Video; }
};

// Decodes the whole file; Opened is false when it cannot be opened.
inline TDecodedLength DecodedLength(const std::string& AFileName) {
    namespace lib = engine::lib;
    TDecodedLength result;
    TDecodingFile file;
    if (!file.Open(AFileName)) return result;
    result.Opened = true;
    AVFormatContext* raw = file.Ctx.get();
    const int audio = file.Audio, video = file.Video;
    const engine::TCodecContextPtr& sound = file.Sound;
    const engine::TCodecContextPtr& picture = file.Picture;
    AVRational rate = video >= 0 ? raw->streams[video]->avg_frame_rate : AVRational{0, 1};
    if (video >= 0 && (rate.num <= 0 || rate.den <= 0)) rate = raw->streams[video]->r_frame_rate;
    int64_t samples = 0;
    // Per stream: where its last decoded block ended, in seconds.
    double soundEnd = -1, pictureEnd = -1;
    engine::TFramePtr frame(lib::av_frame_alloc());
    file.DecodeAll([&](AVCodecContext* ACodec) {
        const bool isSound = ACodec == sound.get();
        const AVStream* st = raw->streams[isSound ? audio : video];
        while (lib::avcodec_receive_frame(ACodec, frame.get()) >= 0) {
            double length = 0;
            if (isSound) {
                samples += frame->nb_samples;
                length = ACodec->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / ACodec->sample_rate : 0;
            } else {
                ++result.Pictures;
                length = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0;
            }
            double& end = isSound ? soundEnd : pictureEnd;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double start = static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base);
                if (end >= 0 && start - end > result.Hole) result.Hole = start - end;
                end = start + length;
            }
            lib::av_frame_unref(frame.get());
        }
    });
    if (sound && sound->sample_rate > 0) result.Audio = static_cast<double>(samples) / sound->sample_rate;
    if (picture && rate.num > 0 && rate.den > 0) result.Video = result.Pictures * av_q2d(av_inv_q(rate));
    return result;
}

} // namespace test_support
