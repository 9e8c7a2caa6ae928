// A media file opened with decoders for its first sound stream and its first
// picture stream (a stored cover picture left out), read to its end.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"

namespace test_support {

struct TDecodingFile {
    engine::TInputContextPtr Ctx;
    int Audio = -1;
    int Video = -1;
    engine::TCodecContextPtr Sound;
    engine::TCodecContextPtr Picture;

    // False when the file cannot be opened or probed; a stream whose decoder
    // cannot be opened has none.
    bool Open(const std::string& AFileName) {
        namespace lib = engine::lib;
        AVFormatContext* raw = nullptr;
        if (lib::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0) return false;
        Ctx.reset(raw);
        if (lib::avformat_find_stream_info(raw, nullptr) < 0) return false;
        Audio = lib::av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        Video = lib::av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        Sound = OpenDecoder(Audio);
        Picture = OpenDecoder(Video);
        return true;
    }

    // Every packet of the two streams goes to its decoder, then both are
    // drained; ADrain takes what a decoder has after each. A packet that does
    // not decode is left out, as a player leaves it.
    void DecodeAll(const std::function<void(AVCodecContext*)>& ADrain) {
        namespace lib = engine::lib;
        engine::TPacketPtr pkt(lib::av_packet_alloc());
        while (lib::av_read_frame(Ctx.get(), pkt.get()) >= 0) {
            AVCodecContext* codec = pkt->stream_index == Audio   ? Sound.get()
                                    : pkt->stream_index == Video ? Picture.get()
                                                                 : nullptr;
            if (codec && lib::avcodec_send_packet(codec, pkt.get()) >= 0) ADrain(codec);
            lib::av_packet_unref(pkt.get());
        }
        for (AVCodecContext* codec : {Sound.get(), Picture.get()})
            if (codec && lib::avcodec_send_packet(codec, nullptr) >= 0) ADrain(codec);
    }

private:
    engine::TCodecContextPtr OpenDecoder(int AIndex) {
        namespace lib = engine::lib;
        engine::TCodecContextPtr codec;
        if (AIndex < 0 || (Ctx->streams[AIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return codec;
        const AVCodecParameters* par = Ctx->streams[AIndex]->codecpar;
        const AVCodec* decoder = lib::avcodec_find_decoder(par->codec_id);
        if (!decoder) return codec;
        codec.reset(lib::avcodec_alloc_context3(decoder));
        if (!codec || lib::avcodec_parameters_to_context(codec.get(), par) < 0) return engine::TCodecContextPtr();
        codec->pkt_timebase = Ctx->streams[AIndex]->time_base;
        if (lib::avcodec_open2(codec.get(), decoder, nullptr) < 0) codec.reset();
        return codec;
    }
};

} // namespace test_support
