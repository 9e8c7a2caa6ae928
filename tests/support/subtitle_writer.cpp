/*
 * Builds a subtitle picture in memory, encodes it as a DVD subtitle and muxes a row of them into
 * Matroska. WriteBitmapSubtitleFile opens the encoder and the output, then has
 * EncodeBitmapSubtitle fill one packet per subtitle, which it tags and hands to the muxer. Codec,
 * stream and packets all count in milliseconds, so no time is rescaled on the way. The header must
 * be written before the first packet and the trailer after the last.
 */
#include "tests/support/subtitle_writer.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"
#include "tests/support/av_failure.h"

namespace test_support {

namespace lib = engine::lib;

int EncodeBitmapSubtitle(AVCodecContext* ACodec, const TSubtitleRectParams& ARect, int64_t AStartMs, int ADurationMs,
                         AVPacket* APacket) {
    // One byte per pixel, each an index into the palette below; the rows lie W bytes apart without
    // padding.
    std::vector<uint8_t> bitmap(static_cast<size_t>(ARect.W * ARect.H), 1);
    uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    AVSubtitleRect rect{};
    rect.x = ARect.X;
    rect.y = ARect.Y;
    rect.w = ARect.W;
    rect.h = ARect.H;
    rect.nb_colors = 4;
    rect.type = SUBTITLE_BITMAP;
    rect.data[0] = bitmap.data();
    rect.linesize[0] = ARect.W;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    // The display time is in milliseconds counted from pts, while pts itself is in microseconds: a
    // start of 1000 ms becomes 1000000.
    sub.end_display_time = static_cast<uint32_t>(ADurationMs);
    sub.num_rects = 1;
    sub.rects = rects;
    sub.pts = AStartMs * 1000;
    std::vector<uint8_t> buffer(1 << 16);
    const int size = lib::avcodec_encode_subtitle(ACodec, buffer.data(), static_cast<int>(buffer.size()), &sub);
    if (size < 0) return size;
    // This allocates the payload and resets the packet's other fields, so times, stream index and
    // flags can only be set afterwards.
    const int ret = lib::av_new_packet(APacket, size);
    if (ret < 0) return ret;
    std::copy(buffer.begin(), buffer.begin() + size, APacket->data);
    APacket->pts = APacket->dts = AStartMs;
    APacket->duration = ADurationMs;
    return 0;
}

std::string WriteBitmapSubtitleFile(const std::string& AFileName, int ACount, const TSubtitleRectParams& ARect) {
    const AVCodec* encoder = lib::avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!encoder) return "no dvdsub encoder";
    AVFormatContext* raw = nullptr;
    int ret = lib::avformat_alloc_output_context2(&raw, nullptr, "matroska", AFileName.c_str());
    if (ret < 0) return AVFailure("avformat_alloc_output_context2", ret);
    engine::TFormatContextPtr output(raw);

    engine::TCodecContextPtr codec(lib::avcodec_alloc_context3(encoder));
    if (!codec) return "avcodec_alloc_context3 failed";
    codec->width = 320;
    codec->height = 240;
    codec->time_base = AVRational{1, 1000};
    ret = lib::avcodec_open2(codec.get(), encoder, nullptr);
    if (ret < 0) return AVFailure("avcodec_open2", ret);
    AVStream* stream = lib::avformat_new_stream(output.get(), nullptr);
    if (!stream) return "avformat_new_stream failed";
    stream->time_base = AVRational{1, 1000};
    // Copied once the encoder is open, so that the extradata it makes on opening reaches the
    // file's header.
    ret = lib::avcodec_parameters_from_context(stream->codecpar, codec.get());
    if (ret < 0) return AVFailure("avcodec_parameters_from_context", ret);
    ret = lib::avio_open(&output->pb, AFileName.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return AVFailure("avio_open", ret);
    ret = lib::avformat_write_header(output.get(), nullptr);
    if (ret < 0) return AVFailure("avformat_write_header", ret);

    engine::TPacketPtr packet(lib::av_packet_alloc());
    for (int n = 0; n < ACount; ++n) {
        // The first subtitle (n = 0) is shown from 1000 to 1500 ms and the next from 2000, so they
        // never overlap.
        ret = EncodeBitmapSubtitle(codec.get(), ARect, static_cast<int64_t>(n + 1) * 1000, 500, packet.get());
        if (ret < 0) return AVFailure("avcodec_encode_subtitle", ret);
        packet->stream_index = stream->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        // The muxer takes over the packet's data and leaves the packet blank, which lets the next
        // round fill it again.
        ret = lib::av_interleaved_write_frame(output.get(), packet.get());
        if (ret < 0) return AVFailure("av_interleaved_write_frame", ret);
    }
    ret = lib::av_write_trailer(output.get());
    if (ret < 0) return AVFailure("av_write_trailer", ret);
    return {};
}

} // namespace test_support
