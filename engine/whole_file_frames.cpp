// Containers without sizes of the whole: streams of pages, frames, packets
// and blocks that each state their own length (Ogg, ADTS, MPEG audio,
// MPEG-TS and -PS, GIF, YUV4MPEG). A whole file ends where its last unit
// ends; a cut one inside it, or without what its kind ends with. They are
// read from their last bytes on, where a run of units is found, so that a
// long file costs no more than a short one.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "engine/ff_loader.h"
#include "engine/whole_file_bytes.h"

namespace engine::whole {

namespace {

// The last bytes read of a file, where a run of units is looked for.
constexpr int64_t TailWindow = 128 * 1024;

// A frame's head at AAt: its length in bytes, 0 where no frame starts there;
// AKey: the fields every frame of one stream shares.
using TFrameHead = size_t (*)(const TBytes& ABytes, size_t AAt, uint32_t& AKey);

// Streams of frames that each state their length: from the first run of
// frames of one stream in the file's last bytes, followed to its end. A
// frame, or a frame's head, that reaches past the end is declared; bytes
// after the run that are no frame (a tag) are not judged.
void FramesToEnd(const TScan& AScan, int64_t AStart, size_t AHeadWidth, TFrameHead AHead, const char* AWhat) {
    const TFileBytes& file = AScan.File;
    const int64_t from = std::max(AStart, file.Size() - TailWindow);
    if (from >= file.Size()) return;
    const TBytes tail = ReadAt(file, from, static_cast<size_t>(file.Size() - from));
    const size_t size = tail.Size();
    // Frames in a row before the stream's end is trusted.
    constexpr int Run = 2;
    for (size_t i = 0; i + AHeadWidth <= size; ++i) {
        uint32_t key = 0;
        if (!AHead(tail, i, key)) continue;
        size_t at = i;
        int run = 0;
        for (;;) {
            if (at == size) return; // ends with a whole frame
            uint32_t own = 0;
            const size_t length = at + AHeadWidth <= size ? AHead(tail, at, own) : 0;
            if (at + AHeadWidth > size) {
                // A head of its stream begins there, and the file ends in it.
                const std::string_view rest = tail.View().substr(at);
                const bool head = static_cast<uint8_t>(rest[0]) == 0xFF &&
                                  (rest.size() < 2 || (static_cast<uint8_t>(rest[1]) & 0xE0) == 0xE0);
                if (run >= Run && head)
                    Declare(AScan.Extent, from + static_cast<int64_t>(at + AHeadWidth),
                            std::string("the head of ") + AWhat);
                if (run >= Run) return;
                break;
            }
            if (!length || own != key) {
                if (run >= Run) return; // the stream ended; what follows is no frame of it
                break;
            }
            if (at + length > size) {
                if (run < Run) break;
                Declare(AScan.Extent, from + static_cast<int64_t>(at + length), AWhat);
                return;
            }
            at += length;
            ++run;
        }
    }
}

// ADTS: a 7-byte head with a 13-bit frame length that counts it.
size_t AdtsHead(const TBytes& ABytes, size_t AAt, uint32_t& AKey) {
    if (!ABytes.Has(AAt, 7) || ABytes.Byte(AAt) != 0xFF || (ABytes.Byte(AAt + 1) & 0xF6) != 0xF0) return 0;
    const uint8_t b2 = ABytes.Byte(AAt + 2), b3 = ABytes.Byte(AAt + 3);
    if (((b2 >> 2) & 0x0F) > 12) return 0;
    const size_t length =
        static_cast<size_t>(b3 & 3) << 11 | static_cast<size_t>(ABytes.Byte(AAt + 4)) << 3 | ABytes.Byte(AAt + 5) >> 5;
    if (length < 7) return 0;
    AKey = static_cast<uint32_t>(ABytes.Byte(AAt + 1)) << 16 | static_cast<uint32_t>(b2 & 0xFD) << 8 | (b3 & 0xC0);
    return length;
}

// MPEG audio, every layer and version: the length follows from the bit
// rate, the sample rate and the padding bit. Free format states none.
size_t MpegAudioHead(const TBytes& ABytes, size_t AAt, uint32_t& AKey) {
    static const uint16_t Rates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    static const uint32_t SampleRates[3] = {44100, 48000, 32000};
    if (!ABytes.Has(AAt, 4) || ABytes.Byte(AAt) != 0xFF || (ABytes.Byte(AAt + 1) & 0xE0) != 0xE0) return 0;
    const uint8_t b1 = ABytes.Byte(AAt + 1), b2 = ABytes.Byte(AAt + 2);
    const int version = (b1 >> 3) & 3, layerBits = (b1 >> 1) & 3;
    const int bitRate = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitRate == 0 || bitRate == 15 || rateIndex == 3) return 0;
    const bool lsf = version != 3;
    const int layer = 4 - layerBits;
    const uint32_t rate = SampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = Rates[lsf ? 1 : 0][layer - 1][bitRate];
    size_t length = 0;
    if (layer == 1)
        length = (12000 * kbps / rate + padding) * 4;
    else
        length = (layer == 3 && lsf ? 72000 : 144000) * kbps / rate + padding;
    AKey = static_cast<uint32_t>(b1 & 0xFE) << 8 | (b2 & 0x0C);
    return length;
}

// The checksum of an Ogg page (its own field read as zero).
uint32_t OggCrc(std::string_view APage) {
    static const std::array<uint32_t, 256> Table = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
        return table;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < APage.size(); ++i) {
        const uint8_t byte = i >= 22 && i < 26 ? 0 : static_cast<uint8_t>(APage[i]);
        crc = (crc << 8) ^ Table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

// An Ogg page's length from its head and segment table; 0 where none
// starts there, -1 where its head reaches past ABytes.
int64_t OggPageLength(const TBytes& ABytes, size_t AAt) {
    if (!ABytes.Is(AAt, "OggS") || !ABytes.Has(AAt, 5) || ABytes.Byte(AAt + 4) != 0) return 0;
    if (!ABytes.Has(AAt, 27)) return -1;
    const size_t segments = ABytes.Byte(AAt + 26);
    if (!ABytes.Has(AAt + 27, segments)) return -1;
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += ABytes.Byte(AAt + 27 + i);
    return 27 + static_cast<int64_t>(segments) + body;
}

} // namespace

// MPEG audio: the byte count of a Xing frame, and the frames themselves.
void Mp3Extent(const TScan& AScan) {
    XingExtent(AScan.File, AScan.Extent);
    FramesToEnd(AScan, AfterId3(AScan.File), 4, MpegAudioHead, "an MPEG audio frame");
}

// ADTS AAC: its frames.
void AdtsExtent(const TScan& AScan) {
    FramesToEnd(AScan, AfterId3(AScan.File), 7, AdtsHead, "an ADTS frame");
}

// Ogg: pages, each with a checksum; every logical stream ends with a page
// that says so. Followed from the first page in the last bytes whose
// checksum holds (or from the file's start) to the end.
void OggExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const int64_t from = std::max<int64_t>(0, file.Size() - TailWindow);
    const TBytes tail = ReadAt(file, from, static_cast<size_t>(file.Size() - from));
    int64_t at = -1;
    for (size_t i = tail.View().find("OggS"); i != std::string_view::npos; i = tail.View().find("OggS", i + 1)) {
        const int64_t length = OggPageLength(tail, i);
        if (from == 0 && i == 0 && length != 0) {
            at = 0;
            break;
        }
        if (length <= 0 || !tail.Has(i, static_cast<size_t>(length))) continue;
        const std::string_view page = tail.View().substr(i, static_cast<size_t>(length));
        if (OggCrc(page) == tail.Le(i + 22, 4).value_or(0)) {
            at = from + static_cast<int64_t>(i);
            break;
        }
    }
    if (at < 0) return;
    // Per logical stream met: whether its end page was.
    std::map<uint64_t, bool> ended;
    for (int n = 0; n < MaxElements && at < file.Size(); ++n) {
        const TBytes head = ReadAt(file, at, 27 + 255);
        const int64_t length = OggPageLength(head, 0);
        if (length == 0) return; // no page: what follows is not judged
        if (length < 0) {
            Declare(AScan.Extent, at + 27 + (head.Has(0, 27) ? head.Byte(26) : 0), "the head of an Ogg page");
            return;
        }
        if (at + length > file.Size()) {
            Declare(AScan.Extent, at + length, "an Ogg page");
            return;
        }
        bool& end = ended[head.Le(14, 4).value_or(0)];
        end = end || (head.Byte(5) & 4) != 0;
        at += length;
    }
    for (const auto& [serial, end] : ended)
        if (!end) {
            AScan.Extent.Unended = "the end page of a stream";
            return;
        }
}

// MPEG-TS: packets of a fixed size (188 bytes, 192 with a time code before
// each, 204 with a checksum after), each starting with its sync byte.
void TsExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 4 * 204 + 204);
    for (const size_t size : {188, 192, 204}) {
        const size_t sync = size == 192 ? 4 : 0;
        for (size_t start = 0; start < size; ++start) {
            bool packets = true;
            for (size_t k = 0; k < 4 && packets; ++k)
                packets = head.Byte(start + sync + k * size) == 0x47 && head.Has(start + sync + k * size, 1);
            if (!packets) continue;
            const int64_t rest = (file.Size() - static_cast<int64_t>(start)) % static_cast<int64_t>(size);
            if (rest != 0)
                Declare(AScan.Extent, file.Size() - rest + static_cast<int64_t>(size), "the last transport packet");
            return;
        }
    }
}

// MPEG-PS and VOB: pack heads and packets of stated lengths, followed from
// the first pack in the last bytes from which they run on without a break.
void PsExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    // A unit's length at AAt from its first bytes; 0 where none starts
    // there, -1 where its head reaches past the bytes.
    auto unit = [](const TBytes& AHead, size_t AAt) -> int64_t {
        if (!AHead.Has(AAt, 4)) return -1;
        if (!AHead.Is(AAt, std::string_view("\0\0\1", 3))) return 0;
        const uint8_t code = AHead.Byte(AAt + 3);
        if (code == 0xBA) {
            if (!AHead.Has(AAt, 5)) return -1;
            const uint8_t mark = AHead.Byte(AAt + 4);
            if ((mark & 0xC0) == 0x40) return AHead.Has(AAt, 14) ? 14 + (AHead.Byte(AAt + 13) & 7) : -1;
            return (mark & 0xF0) == 0x20 ? 12 : 0;
        }
        if (code == 0xB9) return 4;
        if (code < 0xBB) return 0;
        const auto length = AHead.Be(AAt + 4, 2);
        return length ? 6 + static_cast<int64_t>(*length) : -1;
    };
    const int64_t from = std::max<int64_t>(0, file.Size() - TailWindow);
    const TBytes tail = ReadAt(file, from, static_cast<size_t>(file.Size() - from));
    static const std::string_view Pack("\0\0\1\xBA", 4);
    for (size_t i = tail.View().find(Pack); i != std::string_view::npos; i = tail.View().find(Pack, i + 1)) {
        int64_t at = from + static_cast<int64_t>(i);
        int packs = 0;
        const bool trusted = at == 0;
        for (int n = 0; n < MaxElements; ++n) {
            if (at == file.Size()) return;
            const TBytes head = ReadAt(file, at, 16);
            const int64_t length = unit(head, 0);
            if (length == 0) {
                if (packs >= 2 || trusted) return; // what follows is not judged
                break;
            }
            if (packs < 2 && !trusted && (length < 0 || at + length > file.Size())) break;
            if (length < 0) {
                Declare(AScan.Extent, at + 14, "the head of a pack");
                return;
            }
            if (at + length > file.Size()) {
                Declare(AScan.Extent, at + length, head.Byte(3) == 0xBA ? "a pack's head" : "a packet");
                return;
            }
            if (head.Byte(3) == 0xBA) ++packs;
            at += length;
        }
    }
}

namespace {

// A file read forward in blocks, one read a block.
class TForward {
public:
    TForward(const TFileBytes& AFile, int64_t AAt) : FFile(AFile), FAt(AAt) {}
    // The next byte; -1 at the file's end.
    int Next() {
        if (FAt < FBlockAt || FAt >= FBlockAt + static_cast<int64_t>(FBlock.size())) {
            FBlockAt = FAt;
            FBlock = FFile.Read(FAt, 64 * 1024);
            if (FBlock.empty()) return -1;
        }
        return static_cast<uint8_t>(FBlock[static_cast<size_t>(FAt++ - FBlockAt)]);
    }
    // Past ACount bytes; false where the file ends first.
    bool Skip(int64_t ACount) {
        FAt += ACount;
        return FAt <= FFile.Size();
    }

private:
    const TFileBytes& FFile;
    int64_t FAt;
    int64_t FBlockAt = 0;
    std::string FBlock;
};

} // namespace

// GIF: blocks of sub-blocks, ended by its trailer byte.
void GifExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 13);
    if (!(head.Is(0, "GIF87a") || head.Is(0, "GIF89a")) || !head.Has(0, 13)) return;
    auto table = [](int AFlags) -> int64_t { return AFlags & 0x80 ? int64_t{3} << ((AFlags & 7) + 1) : 0; };
    TForward bytes(file, 13 + table(head.Byte(10)));
    auto unended = [&AScan] { AScan.Extent.Unended = "its trailer"; };
    auto subBlocks = [&bytes]() {
        for (;;) {
            const int size = bytes.Next();
            if (size <= 0) return size == 0;
            if (!bytes.Skip(size)) return false;
        }
    };
    for (int n = 0; n < MaxElements * 4; ++n) {
        const int block = bytes.Next();
        if (block < 0) return unended();
        if (block == 0x3B) return;
        if (block == 0x21) {
            if (bytes.Next() < 0 || !subBlocks()) return unended();
        } else if (block == 0x2C) {
            if (!bytes.Skip(8)) return unended();
            const int flags = bytes.Next();
            if (flags < 0 || !bytes.Skip(table(flags)) || bytes.Next() < 0 || !subBlocks()) return unended();
        } else {
            return; // no block: the library's reader ends there too
        }
    }
}

// YUV4MPEG: a header line, then frames of "FRAME", a line end and the
// picture's bytes, whose size the header gives (the library read it).
void Y4mExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 4096);
    if (!head.Is(0, "YUV4MPEG2 ") || !AScan.Context || AScan.Context->nb_streams < 1) return;
    const size_t line = head.View().find('\n');
    if (line == std::string_view::npos) return;
    const AVCodecParameters* par = AScan.Context->streams[0]->codecpar;
    const int64_t picture =
        lib::av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width, par->height, 1);
    if (picture <= 0) return;
    static const std::string_view Frame("FRAME\n");
    const int64_t first = static_cast<int64_t>(line) + 1;
    const int64_t frame = static_cast<int64_t>(Frame.size()) + picture;
    if (!ReadAt(file, first, Frame.size()).Is(0, Frame)) return;
    // Frames without parameters of their own lie a frame's length apart.
    const int64_t frames = (file.Size() - first) / frame, rest = (file.Size() - first) % frame;
    if (frames > 0 && !ReadAt(file, first + (frames - 1) * frame, Frame.size()).Is(0, Frame)) return;
    if (rest == 0) return;
    const TBytes last = ReadAt(file, first + frames * frame, Frame.size());
    if (Frame.substr(0, last.Size()) == last.View()) Declare(AScan.Extent, first + (frames + 1) * frame, "a frame");
}

} // namespace engine::whole
