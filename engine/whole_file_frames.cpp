// Containers without sizes of the whole: streams of pages, frames, packets
// and blocks that each state their own length (Ogg, ADTS, MPEG audio,
// MPEG-TS and -PS, GIF, YUV4MPEG). A whole file ends where its last unit
// ends; a cut one inside it. Only bytes that begin a unit (its whole sync,
// and what there is of its head valid) are judged: what follows the last
// unit (a tag, zeros, a stray byte) is not. Every unit whole and no end marker (an Ogg
// stream's end page, a GIF's trailer) is a writer that stopped between
// units, and whole. They are read from their last bytes on, where a run of
// units is found, so that a long file costs no more than a short one.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "engine/ff_loader.h"
#include "engine/whole_file_bytes.h"

namespace engine::whole {

namespace {

// The last bytes read of a file, where a run of units is looked for.
constexpr int64_t TailWindow = 128 * 1024;

// Bytes from AAt to the file's end begin no unit: they are not judged.
void NotJudged(const TScan& AScan, int64_t AAt) {
    AScan.Extent.Trailing = std::max<int64_t>(AScan.File.Size() - AAt, 0);
}

// A frame's head at AAt: its length in bytes, 0 where no frame starts there;
// AKey: the fields every frame of one stream shares.
using TFrameHead = size_t (*)(const TBytes& ABytes, size_t AAt, uint32_t& AKey);
// Whether the bytes at AAt, fewer than a head, begin a head of the stream
// whose frames share AKey: its whole sync and the fields there.
using TFrameSync = bool (*)(const TBytes& ABytes, size_t AAt, uint32_t AKey);

// Streams of frames that each state their length: from the first run of
// frames of one stream in the file's last bytes, followed to its end. A
// frame, or a frame's head, that reaches past the end is declared; bytes
// after the run that begin no frame (a tag, a stray byte) are not judged.
void FramesToEnd(const TScan& AScan, int64_t AStart, size_t AHeadWidth, TFrameHead AHead, TFrameSync ASync,
                 const char* AWhat) {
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
            if (at + AHeadWidth > size) {
                if (run < Run) break;
                if (!ASync(tail, at, key)) return NotJudged(AScan, from + static_cast<int64_t>(at));
                Declare(AScan.Extent, from + static_cast<int64_t>(at + AHeadWidth), std::string("the head of ") + AWhat);
                return;
            }
            uint32_t own = 0;
            const size_t length = AHead(tail, at, own);
            if (!length || own != key) {
                // The stream ended; what follows is no frame of it.
                if (run >= Run) return NotJudged(AScan, from + static_cast<int64_t>(at));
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

bool AdtsSync(const TBytes& ABytes, size_t AAt, uint32_t AKey) {
    return ABytes.Has(AAt, 2) && ABytes.Byte(AAt) == 0xFF && ABytes.Byte(AAt + 1) == (AKey >> 16 & 0xFF);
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

bool MpegAudioSync(const TBytes& ABytes, size_t AAt, uint32_t AKey) {
    return ABytes.Has(AAt, 2) && ABytes.Byte(AAt) == 0xFF && (ABytes.Byte(AAt + 1) & 0xFE) == (AKey >> 8 & 0xFE);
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

// The fixed part of an Ogg page's head, before its segment table.
constexpr size_t OggHead = 27;

// An Ogg page's length from its head and segment table; 0 where no page
// begins there (no capture pattern, a version or flags no page has), -1
// where its head reaches past ABytes.
int64_t OggPageLength(const TBytes& ABytes, size_t AAt) {
    if (!ABytes.Is(AAt, "OggS") || (ABytes.Has(AAt, 5) && ABytes.Byte(AAt + 4) != 0) ||
        (ABytes.Has(AAt, 6) && (ABytes.Byte(AAt + 5) & ~7) != 0))
        return 0;
    if (!ABytes.Has(AAt, OggHead)) return -1;
    const size_t segments = ABytes.Byte(AAt + 26);
    if (!ABytes.Has(AAt + 27, segments)) return -1;
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += ABytes.Byte(AAt + 27 + i);
    return 27 + static_cast<int64_t>(segments) + body;
}

} // namespace

size_t StatedFrameLength(AVCodecID ACodec, const uint8_t* AData, size_t ASize) {
    const bool mpeg = ACodec == AV_CODEC_ID_MP1 || ACodec == AV_CODEC_ID_MP2 || ACodec == AV_CODEC_ID_MP3;
    if (!AData || (!mpeg && ACodec != AV_CODEC_ID_AAC)) return 0;
    const TBytes head(std::string(reinterpret_cast<const char*>(AData), std::min<size_t>(ASize, 7)));
    uint32_t key = 0;
    return mpeg ? MpegAudioHead(head, 0, key) : AdtsHead(head, 0, key);
}

// MPEG audio: the byte count of a Xing frame, and the frames themselves.
void Mp3Extent(const TScan& AScan) {
    XingExtent(AScan.File, AScan.Extent);
    FramesToEnd(AScan, AfterId3(AScan.File), 4, MpegAudioHead, MpegAudioSync, "an MPEG audio frame");
}

// ADTS AAC: its frames.
void AdtsExtent(const TScan& AScan) {
    FramesToEnd(AScan, AfterId3(AScan.File), 7, AdtsHead, AdtsSync, "an ADTS frame");
}

// Ogg: pages, each with a checksum. Followed from the first page in the
// last bytes whose checksum holds (or from the file's start) to the end. A
// stream without its end page is a writer stopped between pages (a
// recording ended, a radio dump), whole where its pages are.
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
    for (int n = 0; n < MaxElements && at < file.Size(); ++n) {
        const TBytes head = ReadAt(file, at, OggHead + 255);
        const int64_t length = OggPageLength(head, 0);
        if (length == 0) return NotJudged(AScan, at); // no page
        if (length < 0) {
            Declare(AScan.Extent, at + static_cast<int64_t>(OggHead + (head.Has(0, OggHead) ? head.Byte(26) : 0)),
                    "the head of an Ogg page");
            return;
        }
        if (at + length > file.Size()) {
            Declare(AScan.Extent, at + length, "an Ogg page");
            return;
        }
        at += length;
    }
}

// MPEG-TS: packets of a fixed size (188 bytes, 192 with a time code before
// each, 204 with a checksum after), each starting with its sync byte. The
// grid is found from the end, as a reader finds it anywhere: the last run
// of packets in the file's last bytes, followed to the end. Bytes after the
// last packet that begin none (zeros, another capture's start cut short)
// are not judged; a packet whose head is there and whose body is not is.
void TsExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    // Packets in a row that make a grid.
    constexpr int64_t Run = 4;
    const int64_t from = std::max<int64_t>(0, file.Size() - TailWindow);
    const TBytes tail = ReadAt(file, from, static_cast<size_t>(file.Size() - from));
    const auto size = static_cast<int64_t>(tail.Size());
    // A packet's head at AAt (within the tail): its sync byte and a payload
    // or adaptation field, as far as the bytes go.
    auto packet = [&tail](int64_t AAt) {
        const auto at = static_cast<size_t>(AAt);
        return tail.Has(at, 1) && tail.Byte(at) == 0x47 && (!tail.Has(at, 4) || (tail.Byte(at + 3) & 0x30) != 0);
    };
    // The last place from which Run packets of one size follow each other.
    int64_t best = -1, bestSize = 0;
    for (const int64_t packetSize : {188, 192, 204}) {
        const int64_t sync = packetSize == 192 ? 4 : 0;
        for (int64_t at = size - Run * packetSize; at >= 0; --at) {
            bool run = true;
            for (int64_t k = 0; k < Run && run; ++k)
                run = packet(at + sync + k * packetSize);
            if (!run) continue;
            if (at > best) {
                best = at;
                bestSize = packetSize;
            }
            break;
        }
    }
    if (best < 0) return;
    const int64_t sync = bestSize == 192 ? 4 : 0;
    int64_t at = best;
    while (at + sync < size && packet(at + sync))
        at += bestSize;
    if (at > size)
        Declare(AScan.Extent, from + at, "the last transport packet");
    else
        NotJudged(AScan, from + at);
}

// MPEG-PS and VOB: pack heads and packets of stated lengths, followed from
// the first pack in the last bytes from which they run on without a break.
void PsExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    // A unit's length at AAt from its first bytes; 0 where none starts
    // there, -1 where its head reaches past the bytes.
    auto unit = [](const TBytes& AHead, size_t AAt) -> int64_t {
        if (!AHead.Has(AAt, 4)) return 0; // no whole start code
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
                if (packs >= 2 || trusted) return NotJudged(AScan, at);
                break;
            }
            if (packs < 2 && !trusted && (length < 0 || at + length > file.Size())) break;
            if (length < 0) {
                const bool pack = head.Byte(3) == 0xBA;
                Declare(AScan.Extent, at + (pack ? 14 : 6), pack ? "the head of a pack" : "the head of a packet");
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
    // Where the reading is: past the file's end once a skip went there.
    int64_t At() const { return FAt; }

private:
    const TFileBytes& FFile;
    int64_t FAt;
    int64_t FBlockAt = 0;
    std::string FBlock;
};

} // namespace

// GIF: blocks of sub-blocks, ended by its trailer byte. A block begins
// with its introducer (an extension's, an image's); its head and its
// sub-blocks then run to their terminator.
void GifExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 13);
    if (!(head.Is(0, "GIF87a") || head.Is(0, "GIF89a")) || !head.Has(0, 13)) return;
    auto table = [](int AFlags) -> int64_t { return AFlags & 0x80 ? int64_t{3} << ((AFlags & 7) + 1) : 0; };
    TForward bytes(file, 13 + table(head.Byte(10)));
    // The block that reaches past the end (unless reading stopped).
    auto cut = [&AScan, &bytes] {
        if (!AScan.File.Spent()) Declare(AScan.Extent, std::max(bytes.At(), AScan.File.Size() + 1), "a block");
    };
    auto subBlocks = [&bytes]() {
        for (;;) {
            const int size = bytes.Next();
            if (size <= 0) return size == 0;
            if (!bytes.Skip(size)) return false;
        }
    };
    for (int n = 0; n < MaxElements * 4; ++n) {
        const int64_t at = bytes.At();
        const int block = bytes.Next();
        if (block < 0) return;
        if (block == 0x3B) return NotJudged(AScan, at + 1);
        if (block == 0x21) {
            if (bytes.Next() < 0) return cut();
            if (!subBlocks()) return cut();
        } else if (block == 0x2C) {
            if (!bytes.Skip(8)) return cut();
            const int flags = bytes.Next();
            if (flags < 0) return cut();
            if (!bytes.Skip(table(flags)) || bytes.Next() < 0 || !subBlocks()) return cut();
        } else {
            return NotJudged(AScan, at); // no block: the library's reader ends there too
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
    if (!ReadAt(file, first + frames * frame, Frame.size()).Is(0, "FRAME"))
        return NotJudged(AScan, first + frames * frame);
    Declare(AScan.Extent, first + (frames + 1) * frame, "a frame");
}

} // namespace engine::whole
