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
    AVFormatContext* raw = nullptr;
    if (lib::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0) return result;
    engine::TInputContextPtr ctx(raw);
    if (lib::avformat_find_stream_info(raw, nullptr) < 0) return result;
    result.Opened = true;
    const int audio = lib::av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const int video = lib::av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    auto open = [&](int AIndex) {
        engine::TCodecContextPtr codec;
        if (AIndex < 0 || (raw->streams[AIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return codec;
        const AVCodecParameters* par = raw->streams[AIndex]->codecpar;
        const AVCodec* decoder = lib::avcodec_find_decoder(par->codec_id);
        if (!decoder) return codec;
        codec.reset(lib::avcodec_alloc_context3(decoder));
        if (!codec || lib::avcodec_parameters_to_context(codec.get(), par) < 0 ||
            lib::avcodec_open2(codec.get(), decoder, nullptr) < 0)
            codec.reset();
        return codec;
    };
    engine::TCodecContextPtr sound = open(audio);
    engine::TCodecContextPtr picture = open(video);
    AVRational rate = video >= 0 ? raw->streams[video]->avg_frame_rate : AVRational{0, 1};
    if (video >= 0 && (rate.num <= 0 || rate.den <= 0)) rate = raw->streams[video]->r_frame_rate;
    int64_t samples = 0;
    // Per stream: where its last decoded block ended, in seconds.
    double soundEnd = -1, pictureEnd = -1;
    engine::TFramePtr frame(lib::av_frame_alloc());
    auto drain = [&](AVCodecContext* ACodec) {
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
    };
    engine::TPacketPtr pkt(lib::av_packet_alloc());
    while (lib::av_read_frame(raw, pkt.get()) >= 0) {
        AVCodecContext* codec = pkt->stream_index == audio   ? sound.get()
                                : pkt->stream_index == video ? picture.get()
                                                             : nullptr;
        // A packet that does not decode is left out, as a player leaves it.
        if (codec && lib::avcodec_send_packet(codec, pkt.get()) >= 0) drain(codec);
        lib::av_packet_unref(pkt.get());
    }
    for (AVCodecContext* codec : {sound.get(), picture.get()})
        if (codec && lib::avcodec_send_packet(codec, nullptr) >= 0) drain(codec);
    if (sound && sound->sample_rate > 0) result.Audio = static_cast<double>(samples) / sound->sample_rate;
    if (picture && rate.num > 0 && rate.den > 0) result.Video = result.Pictures * av_q2d(av_inv_q(rate));
    return result;
}

} // namespace test_support
