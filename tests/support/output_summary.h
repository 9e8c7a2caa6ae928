// What a written file holds, read back through libavformat: its streams with
// their parameters and packet counts, and its duration.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"

namespace test_support {

struct TStreamSummary {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::string Codec;
    int Width = 0;
    int Height = 0;
    int SampleRate = 0;
    int Channels = 0;
    double Rotation = 0;
    int Packets = 0;
};

struct TOutputSummary {
    bool Opened = false;
    bool Probed = false; // the stream information was found
    std::string Format;  // the demuxer's name
    double Duration = 0; // seconds, from the container
    std::vector<TStreamSummary> Streams;

    int Count(AVMediaType AType) const {
        int n = 0;
        for (const auto& s : Streams)
            n += s.Type == AType;
        return n;
    }
    const TStreamSummary* First(AVMediaType AType) const {
        for (const auto& s : Streams)
            if (s.Type == AType) return &s;
        return nullptr;
    }
};

// Reads the whole file; Opened is false when it cannot be opened.
inline TOutputSummary Summarize(const std::string& AFileName) {
    namespace lib = engine::lib;
    TOutputSummary result;
    AVFormatContext* raw = nullptr;
    if (lib::avformat_open_input(&raw, AFileName.c_str(), nullptr, nullptr) < 0) return result;
    engine::TInputContextPtr ctx(raw);
    result.Opened = true;
    result.Format = raw->iformat ? raw->iformat->name : "";
    result.Probed = lib::avformat_find_stream_info(raw, nullptr) >= 0;
    result.Duration = raw->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(raw->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        TStreamSummary s;
        s.Type = st->codecpar->codec_type;
        s.Codec = lib::avcodec_get_name(st->codecpar->codec_id);
        s.Width = st->codecpar->width;
        s.Height = st->codecpar->height;
        s.SampleRate = st->codecpar->sample_rate;
        s.Channels = st->codecpar->ch_layout.nb_channels;
        s.Rotation = engine::StreamRotation(st);
        result.Streams.push_back(s);
    }
    engine::TPacketPtr pkt(lib::av_packet_alloc());
    while (lib::av_read_frame(raw, pkt.get()) >= 0) {
        // A stream found only while reading has no summary to count into.
        if (static_cast<size_t>(pkt->stream_index) < result.Streams.size())
            ++result.Streams[static_cast<size_t>(pkt->stream_index)].Packets;
        lib::av_packet_unref(pkt.get());
    }
    return result;
}

} // namespace test_support
