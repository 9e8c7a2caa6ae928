// The join input (the "ffjoin" format a joiner serves its files through)
// opened straight through the libraries, as the engine reads a merge.
#pragma once

#include <string>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_utils.h"

namespace test_support {

class TJoinInput {
public:
    TJoinInput() = default;
    TJoinInput(const TJoinInput&) = delete;
    TJoinInput& operator=(const TJoinInput&) = delete;
    ~TJoinInput() { Close(); }
    int Open(const std::string& AName) {
        return engine::lib::avformat_open_input(&Ctx, AName.c_str(), engine::FindInputFormat("ffjoin"), nullptr);
    }
    void Close() {
        if (Ctx) engine::lib::avformat_close_input(&Ctx);
    }
    // The next packet; the join input asks to try again between files.
    int Read() {
        engine::lib::av_packet_unref(Packet);
        int ret;
        do
            ret = engine::lib::av_read_frame(Ctx, Packet);
        while (ret == AVERROR(EAGAIN));
        return ret;
    }
    // The timestamp of the next video packet, or the read's error.
    int64_t NextVideoPts() {
        for (;;) {
            const int ret = Read();
            if (ret < 0) return ret;
            if (Packet->stream_index == 0) return Packet->pts;
        }
    }

    AVFormatContext* Ctx = nullptr;
    engine::TPacketPtr PacketOwner{engine::lib::av_packet_alloc()};
    AVPacket* Packet = PacketOwner.get();
};

} // namespace test_support
