// Containers that declare their extent in sizes and totals of their own:
// MP4 and QuickTime, Matroska and WebM, ASF, FLAC, MP3's Xing frame, FLV.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ff_loader.h"
#include "engine/whole_file_bytes.h"

namespace engine::whole {

// MP4 and QuickTime: the top-level boxes (a size of 0 runs "to the end" and
// declares nothing), and where the samples lie and how long each track
// lasts as the file's own index tells.
void BoxExtent(const TScan& AScan) {
    const TFileBytes& AFile = AScan.File;
    const AVFormatContext* AContext = AScan.Context;
    TDeclaredExtent& AExtent = AScan.Extent;
    // Only boxes that stand at the top of such a file: bytes appended after
    // the last one declare nothing.
    static const std::string TopBoxes = " ftyp moov mdat free skip wide uuid moof mfra sidx styp meta pdin junk pnot ";
    int64_t at = 0;
    for (int n = 0; n < MaxElements && at + 8 <= AFile.Size(); ++n) {
        const TBytes head = ReadAt(AFile, at, 16);
        if (!head.Has(0, 8) || TopBoxes.find(" " + std::string(head.View().substr(4, 4)) + " ") == std::string::npos)
            break;
        uint64_t size = head.Be(0, 4).value_or(0);
        if (size == 0) break;
        if (size == 1) {
            const auto large = head.Be(8, 8);
            if (!large) break;
            size = *large;
        }
        if (size < 8 || size > static_cast<uint64_t>(INT64_MAX - at)) break;
        at += static_cast<int64_t>(size);
        Declare(AExtent, at, "the " + std::string(head.View().substr(4, 4)) + " box");
    }
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        AVStream* st = AContext->streams[i];
        const int count = lib::avformat_index_get_entries_count(st);
        for (int e = 0; e < count; ++e)
            if (const AVIndexEntry* entry = lib::avformat_index_get_entry(st, e); entry && entry->pos >= 0)
                Declare(AExtent, entry->pos + entry->size, "the sample index");
        // A track's length is the sum of its samples' durations in that index.
        if (count > 0 && st->duration > 0) AExtent.StreamLengths[i] = ToMicroseconds(st->duration, st->time_base);
    }
    AExtent.LengthStated = true;
}

namespace {

// Matroska and WebM element IDs (marker bits kept).
enum TEbmlId : uint64_t {
    EbmlHeader = 0x1A45DFA3,
    Segment = 0x18538067,
    SeekHead = 0x114D9B74,
    Info = 0x1549A966,
    Tracks = 0x1654AE6B,
    Cluster = 0x1F43B675,
    Cues = 0x1C53BB6B,
    Attachments = 0x1941A469,
    Chapters = 0x1043A770,
    Tags = 0x1254C367,
    Void = 0xEC,
    Crc32 = 0xBF,
    Timecode = 0xE7,
    SilentTracks = 0x5854,
    Position = 0xA7,
    PrevSize = 0xAB,
    SimpleBlock = 0xA3,
    BlockGroup = 0xA0,
    EncryptedBlock = 0xAF,
};

// An EBML number at AAt: its length in bytes (0 when malformed); AValue
// keeps the marker bit for an ID, drops it for a size, and a size whose
// value bits are all ones is "unknown" (AUnknown).
size_t Vint(const TBytes& ABytes, size_t AAt, bool AId, uint64_t& AValue, bool& AUnknown) {
    const auto first = ABytes.Be(AAt, 1);
    if (!first) return 0;
    size_t length = 1;
    while (length <= 8 && !(*first & (0x80 >> (length - 1))))
        ++length;
    const auto all = length <= 8 ? ABytes.Be(AAt, length) : std::nullopt;
    if (!all) return 0;
    const uint64_t valueBits = length == 8 ? *all & 0x00FFFFFFFFFFFFFFull : *all & ((1ull << (7 * length)) - 1);
    AValue = AId ? *all : valueBits;
    AUnknown = !AId && valueBits == (length == 8 ? 0x00FFFFFFFFFFFFFFull : (1ull << (7 * length)) - 1);
    return length;
}

// An element's head at AAt: its ID and size, and where its data begins.
struct TEbmlHead {
    bool Valid = false;
    uint64_t Id = 0;
    uint64_t Size = 0;
    bool Unknown = false; // the size is "unknown": the element runs to where the next begins
    int64_t Data = 0;
    TBytes Bytes{std::string()}; // the bytes read from AAt on, for what follows the head
    size_t Length = 0;           // the head's length within Bytes
};

TEbmlHead ReadEbmlHead(const TFileBytes& AFile, int64_t AAt) {
    TEbmlHead head;
    head.Bytes = ReadAt(AFile, AAt, 16);
    bool ignored = false;
    const size_t idLength = Vint(head.Bytes, 0, true, head.Id, ignored);
    const size_t sizeLength = idLength ? Vint(head.Bytes, idLength, false, head.Size, head.Unknown) : 0;
    head.Valid = sizeLength != 0;
    head.Length = idLength + sizeLength;
    head.Data = AAt + static_cast<int64_t>(head.Length);
    return head;
}

// How a walk of a segment's elements ended.
struct TEbmlWalk {
    bool Limited = false; // the walk stopped at its limit before the file's end
    bool Foreign = false; // it met what is no element of a segment (only where known IDs were asked)
};

bool SegmentChild(uint64_t AId) {
    switch (AId) {
    case SeekHead:
    case Info:
    case Tracks:
    case Cluster:
    case Cues:
    case Attachments:
    case Chapters:
    case Tags:
    case Void:
    case Crc32:
    case Timecode:
    case SilentTracks:
    case Position:
    case PrevSize:
    case SimpleBlock:
    case BlockGroup:
    case EncryptedBlock: return true;
    default: return false;
    }
}

// The elements of a segment from AAt on. A cluster of unknown size ends
// where the next begins: its blocks, each of a known size, are walked as its
// siblings are. AKnownOnly: an ID no segment holds ends the walk as foreign.
TEbmlWalk WalkSegment(const TFileBytes& AFile, int64_t AAt, bool AKnownOnly, TDeclaredExtent& AExtent) {
    TEbmlWalk walk;
    int64_t at = AAt;
    int n = 0;
    for (; n < MaxElements && at < AFile.Size(); ++n) {
        const TEbmlHead head = ReadEbmlHead(AFile, at);
        if (!head.Valid) break;
        const uint64_t id = head.Id, size = head.Size;
        if (AKnownOnly && !SegmentChild(id)) {
            walk.Foreign = true;
            return walk;
        }
        const int64_t data = head.Data;
        if (head.Unknown) {
            if (id != Cluster && AKnownOnly) {
                walk.Foreign = true;
                return walk;
            }
            at = data;
            continue;
        }
        if (size > static_cast<uint64_t>(INT64_MAX - data)) break;
        at = data + static_cast<int64_t>(size);
        Declare(AExtent, at, id == Cluster ? "a cluster" : "an element of the segment");
    }
    // A walk that ran out of reads saw no end either.
    walk.Limited = (n == MaxElements && at < AFile.Size()) || AFile.Spent();
    return walk;
}

// The last cluster of a long segment: found from the end, where a cluster's
// ID is followed by a size and its time code, and from where the elements
// run on to the file's end.
bool WalkLastCluster(const TFileBytes& AFile, int64_t AFrom, TDeclaredExtent& AExtent) {
    constexpr size_t Window = 64 * 1024;
    constexpr int64_t MaxBack = int64_t{256} << 20;
    static const std::string_view ClusterId("\x1F\x43\xB6\x75", 4);
    for (int64_t end = AFile.Size(); end > AFrom && AFile.Size() - end < MaxBack && !AFile.Spent();) {
        const int64_t start = std::max<int64_t>(AFrom, end - static_cast<int64_t>(Window));
        // Overlapping by an ID's length, so none is split between windows.
        const TBytes window =
            ReadAt(AFile, start, static_cast<size_t>(std::min<int64_t>(end + 3, AFile.Size()) - start));
        for (size_t at = window.View().rfind(ClusterId); at != std::string_view::npos;
             at = at ? window.View().rfind(ClusterId, at - 1) : std::string_view::npos) {
            const int64_t candidate = start + static_cast<int64_t>(at);
            const TEbmlHead head = ReadEbmlHead(AFile, candidate);
            uint64_t child = 0;
            bool ignored = false;
            if (!head.Valid || !Vint(head.Bytes, head.Length, true, child, ignored) || child != Timecode) continue;
            TDeclaredExtent tried = AExtent;
            const TEbmlWalk walk = WalkSegment(AFile, candidate, true, tried);
            if (AFile.Spent()) return false;
            if (walk.Foreign || walk.Limited) continue;
            AExtent = tried;
            return true;
        }
        end = start;
    }
    return false;
}

} // namespace

// Matroska and WebM: the segment's size, or where it is "unknown" (a
// browser's recorder), the sizes of its elements and blocks; a long one is
// followed from its last cluster.
void EbmlExtent(const TScan& AScan) {
    const TFileBytes& AFile = AScan.File;
    TDeclaredExtent& AExtent = AScan.Extent;
    int64_t at = 0;
    for (int n = 0; n < 64 && at < AFile.Size(); ++n) {
        const TEbmlHead head = ReadEbmlHead(AFile, at);
        if (!head.Valid) return;
        const uint64_t id = head.Id, size = head.Size;
        const bool unknown = head.Unknown;
        const int64_t data = head.Data;
        if (id == Segment) {
            if (!unknown) {
                if (size <= static_cast<uint64_t>(INT64_MAX - data))
                    Declare(AExtent, data + static_cast<int64_t>(size), "the segment");
                return;
            }
            const TEbmlWalk walk = WalkSegment(AFile, data, false, AExtent);
            if (walk.Limited && !WalkLastCluster(AFile, data, AExtent))
                AExtent.Unfollowed = "its clusters could not be followed to the file's end";
            return;
        }
        if (unknown || size > static_cast<uint64_t>(INT64_MAX - data)) return;
        at = data + static_cast<int64_t>(size);
    }
}

// ASF and WMV: the file size the header's file properties state (not for a
// broadcast, where it is not set), and the data object's size. The header's
// objects are walked by their heads, whatever its size (a cover, padding
// left for tags).
void AsfExtent(const TScan& AScan) {
    const TFileBytes& AFile = AScan.File;
    TDeclaredExtent& AExtent = AScan.Extent;
    static const std::string_view HeaderId("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    static const std::string_view PropertiesId("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    static const std::string_view DataId("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const TBytes head = ReadAt(AFile, 0, 30);
    if (!head.Is(0, HeaderId)) return;
    const uint64_t headerSize = head.Le(16, 8).value_or(0);
    if (headerSize < 30 || headerSize > static_cast<uint64_t>(INT64_MAX / 2)) return;
    const int64_t headerEnd = static_cast<int64_t>(headerSize);
    int64_t at = 30;
    for (int i = 0; i < MaxElements && at + 24 <= std::min(headerEnd, AFile.Size()); ++i) {
        const TBytes object = ReadAt(AFile, at, 24);
        const uint64_t size = object.Le(16, 8).value_or(0);
        if (size < 24 || size > static_cast<uint64_t>(headerEnd - at)) break;
        if (object.Is(0, PropertiesId) && size >= 104) {
            const TBytes properties = ReadAt(AFile, at, 104);
            const uint64_t fileSize = properties.Le(40, 8).value_or(0);
            const uint64_t flags = properties.Le(88, 4).value_or(1);
            if (!(flags & 1) && fileSize > 0 && fileSize < static_cast<uint64_t>(INT64_MAX))
                Declare(AExtent, static_cast<int64_t>(fileSize), "the file size in its header");
        }
        at += static_cast<int64_t>(size);
    }
    // A header that reaches past the file's end is itself cut.
    if (headerEnd > AFile.Size()) Declare(AExtent, headerEnd, "the header");
    const TBytes data = ReadAt(AFile, headerEnd, 24);
    if (data.Is(0, DataId)) {
        const uint64_t size = data.Le(16, 8).value_or(0);
        if (size >= 50 && size < static_cast<uint64_t>(INT64_MAX - headerEnd))
            Declare(AExtent, headerEnd + static_cast<int64_t>(size), "the data object");
    }
}

namespace {

int FirstStreamOf(const AVFormatContext* AContext, AVMediaType AType) {
    for (unsigned i = 0; i < AContext->nb_streams; ++i)
        if (AContext->streams[i]->codecpar->codec_type == AType &&
            !(AContext->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    return -1;
}

} // namespace

// FLAC: the sample total of STREAMINFO, a total the encoder states once it
// has seen every sample: with the MD5 of them beside it. An encoder that
// could not come back to its header (it wrote into a pipe) leaves the MD5
// zero, and a total it took from its input's header, which may be that
// writer's placeholder.
void FlacExtent(const TScan& AScan) {
    const TFileBytes& AFile = AScan.File;
    const AVFormatContext* AContext = AScan.Context;
    TDeclaredExtent& AExtent = AScan.Extent;
    const TBytes info = ReadAt(AFile, AfterId3(AFile), 4 + 4 + 34);
    if (!info.Is(0, "fLaC") || (info.Be(4, 1).value_or(0xFF) & 0x7F) != 0 || !info.Has(0, 42)) return;
    const size_t at = 8;
    const uint64_t maxBlock = info.Be(at + 2, 2).value_or(0);
    const uint64_t rate = info.Be(at + 10, 3).value_or(0) >> 4;
    const uint64_t total = info.Be(at + 13, 5).value_or(0) & 0xFFFFFFFFFull;
    const bool summed = !info.IsAll(at + 18, 16, 0);
    const int stream = FirstStreamOf(AContext, AVMEDIA_TYPE_AUDIO);
    if (rate == 0 || total == 0 || !summed || stream < 0) return;
    AExtent.StreamLengths[static_cast<size_t>(stream)] =
        lib::av_rescale(static_cast<int64_t>(total), AV_TIME_BASE, static_cast<int64_t>(rate));
    // Exact: the read may miss at most its last frame's worth.
    AExtent.StreamWithin[static_cast<size_t>(stream)] =
        lib::av_rescale(static_cast<int64_t>(std::max<uint64_t>(maxBlock, 1)), AV_TIME_BASE,
                        static_cast<int64_t>(rate)) +
        AV_TIME_BASE / 20;
    AExtent.LengthStated = true;
}

// MP3: the byte count of a Xing, Info or VBRI frame, from the first frame on.
void XingExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    const int64_t start = AfterId3(AFile);
    const TBytes frame = ReadAt(AFile, start, 64);
    const auto sync = frame.Be(0, 2);
    const auto mode = frame.Be(3, 1);
    if (!sync || !mode || (*sync & 0xFFE0) != 0xFFE0) return;
    const bool mpeg1 = ((*sync >> 3) & 3) == 3;
    const bool mono = (*mode >> 6) == 3;
    const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (frame.Is(xing, "Xing") || frame.Is(xing, "Info")) {
        const uint64_t flags = frame.Be(xing + 4, 4).value_or(0);
        if (flags & 2) {
            const uint64_t bytes = frame.Be(xing + ((flags & 1) ? 12 : 8), 4).value_or(0);
            if (bytes > 0) Declare(AExtent, start + static_cast<int64_t>(bytes), "the byte count of its Xing frame");
        }
    } else if (frame.Is(36, "VBRI")) {
        const uint64_t bytes = frame.Be(36 + 10, 4).value_or(0);
        if (bytes > 0) Declare(AExtent, start + static_cast<int64_t>(bytes), "the byte count of its VBRI frame");
    }
}

// FLV: the "filesize" and "duration" its writer put in the first script
// tag's metadata. A duration is stated unless it is its writer's
// placeholder with no file size beside it.
void FlvExtent(const TScan& AScan) {
    const TFileBytes& AFile = AScan.File;
    TDeclaredExtent& AExtent = AScan.Extent;
    const TBytes head = ReadAt(AFile, 0, 9);
    if (!head.Is(0, "FLV") || !head.Has(0, 9)) return;
    const int64_t tag = static_cast<int64_t>(head.Be(5, 4).value_or(0)) + 4;
    const TBytes tagHead = ReadAt(AFile, tag, 11);
    if (tagHead.Be(0, 1).value_or(0) != 18) return;
    const TBytes script = ReadAt(AFile, tag + 11, static_cast<size_t>(tagHead.Be(1, 3).value_or(0)));
    // A number of the metadata by its key (an AMF string of 8 letters);
    // none where the key is missing.
    auto number = [&script](std::string_view AName) -> std::optional<double> {
        const std::string key = std::string("\x00\x08", 2) + std::string(AName) + std::string(1, '\0');
        const size_t at = script.View().find(key);
        const auto bits = at == std::string_view::npos ? std::nullopt : script.Be(at + key.size(), 8);
        if (!bits) return std::nullopt;
        double value = 0;
        std::memcpy(&value, &*bits, sizeof value);
        return value;
    };
    const std::optional<double> size = number("filesize");
    const bool sized = size && *size >= 1 && *size < 9e18;
    if (sized) Declare(AExtent, static_cast<int64_t>(*size), "the file size in its metadata");
    const std::optional<double> duration = number("duration");
    if (!duration || !(*duration > 0) || *duration >= 9e18) return;
    const bool placeholder = !sized && *duration == std::floor(*duration) &&
                             IsPlaceholder(AScan.Container.Placeholders, static_cast<uint64_t>(*duration));
    AExtent.LengthStated = !placeholder;
}

} // namespace engine::whole
