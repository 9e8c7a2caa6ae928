/*
 * Finds offsets at which a media file can be cut on the edge of one of its units. PacketEdge lets
 * the libraries read the file and goes by packet positions; the other searches parse the bytes
 * themselves, each with just enough of its format to step from unit to unit. Formats with start
 * codes or fixed packet sizes are entered near the middle, while Ogg and GIF are walked from the
 * beginning because only the lengths in one unit lead to the next. The searches share Byte for
 * reading single bytes.
 */
#include "tests/support/unit_edges.h"

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"

namespace test_support {

namespace lib = engine::lib;

namespace {

// Past the end a byte reads as 0, which also ends loops that run on non-zero bytes, such as the
// one over 0xFF stuffing.
uint8_t Byte(const std::string& ABytes, size_t AAt) {
    return AAt < ABytes.size() ? static_cast<uint8_t>(ABytes[AAt]) : 0;
}

} // namespace

size_t PacketEdge(const std::string& AFile) {
    AVFormatContext* ic = nullptr;
    if (!engine::FFLoader().Load(engine::EngineLibraries) ||
        lib::avformat_open_input(&ic, AFile.c_str(), nullptr, nullptr) < 0)
        return std::string::npos;
    const engine::TInputContextPtr input(ic);
    const int64_t half = lib::avio_size(ic->pb) / 2;
    engine::TPacketPtr packet(lib::av_packet_alloc());
    size_t edge = std::string::npos;
    while (edge == std::string::npos && lib::av_read_frame(ic, packet.get()) >= 0) {
        // Packets of unknown position have pos -1 and are passed over.
        if (packet->pos >= half) edge = static_cast<size_t>(packet->pos);
        lib::av_packet_unref(packet.get());
    }
    return edge;
}

size_t OggPageEdge(const std::string& ABytes, bool AContinued) {
    for (size_t at = 0; at + 27 <= ABytes.size() && ABytes.compare(at, 4, "OggS") == 0;) {
        if (at >= ABytes.size() / 2 && ((Byte(ABytes, at + 5) & 1) != 0) == AContinued) return at;
        const size_t segments = Byte(ABytes, at + 26);
        // A page is 27 fixed bytes, a table with one length per segment, and the segments. Two
        // segments of 255 and 10 bytes make 27 + 2 + 265 = 294.
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            length += Byte(ABytes, at + 27 + i);
        at += length;
    }
    return std::string::npos;
}

size_t TsPacketEdge(const std::string& ABytes, bool AStarts) {
    // Rounding down to a multiple of 188 keeps the walk on packet boundaries: 1000 bytes give 500,
    // then 2 * 188 = 376.
    for (size_t at = ABytes.size() / 2 / 188 * 188; at + 188 <= ABytes.size(); at += 188) {
        const bool starts = (Byte(ABytes, at + 1) & 0x40) != 0;
        const int pid = (Byte(ABytes, at + 1) & 0x1F) << 8 | Byte(ABytes, at + 2);
        const int control = Byte(ABytes, at + 3) >> 4 & 3;
        // Passed over are the PAT (pid 0), null packets (0x1FFF) and packets that carry no
        // payload.
        if (Byte(ABytes, at) != 0x47 || pid == 0 || pid == 0x1FFF || !(control & 1)) continue;
        // Where the payload starts: a PES begins with its start code, a table
        // (PAT, PMT) with a pointer field.
        const size_t payload = at + 4 + (control & 2 ? 1 + Byte(ABytes, at + 4) : 0);
        const bool pes = ABytes.compare(payload, 3, std::string("\0\0\1", 3)) == 0;
        if (AStarts ? starts && pes : !starts) return at;
    }
    return std::string::npos;
}

size_t PsPackInsideAFrame(const std::string& ABytes) {
    static const std::string Pack("\0\0\1\xBA", 4);
    for (size_t pack = ABytes.find(Pack, ABytes.size() / 2); pack != std::string::npos;
         pack = ABytes.find(Pack, pack + 4)) {
        // The pack's head (MPEG-2 with its stuffing, or MPEG-1), then a system
        // header or padding, up to its first PES of sound or pictures.
        size_t at = pack + ((Byte(ABytes, pack + 4) & 0xC0) == 0x40 ? 14 + (Byte(ABytes, pack + 13) & 7) : 12);
        while (ABytes.compare(at, 3, std::string("\0\0\1", 3)) == 0 &&
               (Byte(ABytes, at + 3) == 0xBB || Byte(ABytes, at + 3) == 0xBE))
            at += 6 + (Byte(ABytes, at + 4) << 8 | Byte(ABytes, at + 5));
        const uint8_t id = Byte(ABytes, at + 3);
        if (ABytes.compare(at, 3, std::string("\0\0\1", 3)) != 0 || id < 0xC0 || id > 0xEF) continue;
        size_t payload = at + 6;
        if ((Byte(ABytes, payload) & 0xC0) == 0x80) {
            // MPEG-2: two flag bytes and a length byte, then as many header bytes as that length
            // says.
            payload += 3 + Byte(ABytes, payload + 2);
        } else {
            // MPEG-1: stuffing, an optional two-byte buffer field, then one time stamp (5 bytes),
            // two (10) or a single byte for none.
            while (Byte(ABytes, payload) == 0xFF)
                ++payload;
            if ((Byte(ABytes, payload) & 0xC0) == 0x40) payload += 2;
            const uint8_t stamps = Byte(ABytes, payload) & 0xF0;
            payload += stamps == 0x20 ? 5 : stamps == 0x30 ? 10 : 1;
        }
        const bool video = id >= 0xE0;
        const bool begins = video ? ABytes.compare(payload, 3, std::string("\0\0\1", 3)) == 0
                                  : Byte(ABytes, payload) == 0xFF && (Byte(ABytes, payload + 1) & 0xE0) == 0xE0;
        // The pack's own offset is returned, not that of the PES, so a cut there leaves the pack
        // before it whole.
        if (!begins) return pack;
    }
    return std::string::npos;
}

std::string WithoutEndCode(std::string ABytes) {
    // Only the last four bytes are looked at; a stream that ends otherwise comes back unchanged.
    if (ABytes.size() >= 4 && ABytes.compare(ABytes.size() - 4, 4, std::string("\0\0\1\xB9", 4)) == 0)
        ABytes.resize(ABytes.size() - 4);
    return ABytes;
}

size_t SliceEdge(const std::string& ABytes, bool AHevc, bool AFirst) {
    static const std::string StartCode("\0\0\1", 3);
    for (size_t code = ABytes.find(StartCode, ABytes.size() / 2); code != std::string::npos;
         code = ABytes.find(StartCode, code + 3)) {
        const uint8_t head = Byte(ABytes, code + 3);
        // HEVC keeps the type in six bits above the lowest, and types below 32 hold slices: 0x26
        // gives 19. In H.264 it is the low five bits: 0x65 gives 5, a slice of a key picture.
        const bool slice = AHevc ? (head >> 1 & 0x3F) < 32 : ((head & 0x1F) == 1 || (head & 0x1F) == 5);
        if (!slice) continue;
        // The first field after the NAL head: the flag of a picture's first
        // slice (HEVC), or the slice's first macroblock in Exp-Golomb (0 is
        // one bit set).
        const bool first = (Byte(ABytes, code + (AHevc ? 5 : 4)) & 0x80) != 0;
        // A zero before the code belongs to its four-byte form, so the edge lies ahead of that
        // zero.
        if (first == AFirst) return code > 0 && ABytes[code - 1] == '\0' ? code - 1 : code;
    }
    return std::string::npos;
}

size_t GifSubBlockEdge(const std::string& ABytes) {
    if (ABytes.size() < 13) return std::string::npos;
    // The low three bits give the number of colours, three bytes each: 0xF7 gives 3 << 8 = 768
    // bytes.
    auto table = [](uint8_t AFlags) -> size_t { return AFlags & 0x80 ? size_t{3} << ((AFlags & 7) + 1) : 0; };
    size_t at = 13 + table(Byte(ABytes, 10));
    // Moves the shared offset past a chain of sub-blocks and its closing zero; it stops early,
    // with an offset, only inside a picture.
    auto subBlocks = [&](bool AInPicture) {
        for (;;) {
            const size_t size = Byte(ABytes, at);
            if (at >= ABytes.size() || size == 0) {
                ++at;
                return std::string::npos;
            }
            if (AInPicture && at >= ABytes.size() / 2) return at;
            at += 1 + size;
        }
    };
    while (at < ABytes.size()) {
        const uint8_t block = Byte(ABytes, at);
        if (block == 0x21) {
            at += 2;
            subBlocks(false);
        } else if (block == 0x2C) {
            // Ten bytes of image descriptor, the local colour table if there is one, and the byte
            // of the LZW code size.
            at += 10 + table(Byte(ABytes, at + 9)) + 1;
            if (const size_t edge = subBlocks(true); edge != std::string::npos) return edge;
        } else {
            break;
        }
    }
    return std::string::npos;
}

size_t Y4mFrameEdge(const std::string& ABytes) {
    static const std::string Frame("FRAME\n");
    const size_t first = ABytes.find(Frame);
    const size_t second = first == std::string::npos ? first : ABytes.find(Frame, first + Frame.size());
    if (second == std::string::npos) return second;
    const size_t length = second - first;
    const size_t half = ABytes.size() / 2;
    // Frames are equally long, so the distance is rounded up to whole frames. With the first at
    // 60, a length of 100 and 1060 bytes, half is 530 and the edge 60 + 5 * 100 = 560.
    return first + (half - first + length - 1) / length * length;
}

} // namespace test_support
