#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"

namespace engine {

namespace {

// No one read here needs more.
constexpr size_t MaxHeaderBytes = 256 * 1024;
// Elements walked before the walk gives up (a fragmented MP4 has two boxes
// per fragment, a browser's WebM one block per picture or sound frame).
constexpr int MaxElements = 1 << 18;

// The file as it is now, read by position only: through the input's own
// descriptor where it keeps one (a file renamed meanwhile is still judged),
// else through its name while that still leads to the file the input has
// open.
class TFileBytes {
public:
    TFileBytes(const AVFormatContext* AContext, const TInputDescriptor& AOwn) {
        struct stat st {};
        if (AOwn.Kept()) {
            if (::fstat(AOwn.Handle(), &st) != 0) return;
            FHandle = AOwn.Handle();
            FSize = st.st_size;
            return;
        }
        const TFileIdentity opened = InputIdentity(AContext);
        if (!opened.Exists || !opened.Regular) return;
        const std::string path = LocalPath(AContext->url);
        if (path.empty()) return;
        FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (FHandle < 0) return;
        FOwned = true;
        // What the name leads to by now may be another file: it is not judged.
        if (::fstat(FHandle, &st) != 0 || st.st_dev != opened.Device || st.st_ino != opened.Inode) {
            ::close(std::exchange(FHandle, -1));
            return;
        }
        FSize = st.st_size;
    }
    ~TFileBytes() {
        if (FOwned && FHandle >= 0) ::close(FHandle);
    }
    TFileBytes(const TFileBytes&) = delete;
    TFileBytes& operator=(const TFileBytes&) = delete;

    bool Open() const { return FHandle >= 0; }
    int64_t Size() const { return FSize; }
    // Up to ACount bytes from AAt; fewer at the file's end.
    std::string Read(int64_t AAt, size_t ACount) const {
        std::string bytes;
        if (FHandle < 0 || AAt < 0 || AAt >= FSize) return bytes;
        bytes.resize(std::min<size_t>({ACount, MaxHeaderBytes, static_cast<size_t>(FSize - AAt)}));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(FHandle, bytes.data() + done, bytes.size() - done, AAt + done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    int FHandle = -1;
    bool FOwned = false;
    int64_t FSize = -1;
};

// Bytes read from a file, taken apart by position: a number or tag that lies
// beyond them is no number, never a read past the end.
class TBytes {
public:
    explicit TBytes(std::string ABytes) : FBytes(std::move(ABytes)) {}
    size_t Size() const { return FBytes.size(); }
    bool Has(size_t AAt, size_t ACount) const { return AAt <= FBytes.size() && ACount <= FBytes.size() - AAt; }
    std::optional<uint64_t> Le(size_t AAt, size_t ACount) const { return Number(AAt, ACount, false); }
    std::optional<uint64_t> Be(size_t AAt, size_t ACount) const { return Number(AAt, ACount, true); }
    bool Is(size_t AAt, std::string_view ATag) const {
        return Has(AAt, ATag.size()) && std::string_view(FBytes).substr(AAt, ATag.size()) == ATag;
    }
    bool IsAll(size_t AAt, size_t ACount, uint8_t AByte) const {
        if (!Has(AAt, ACount)) return false;
        for (size_t i = 0; i < ACount; ++i)
            if (static_cast<uint8_t>(FBytes[AAt + i]) != AByte) return false;
        return true;
    }
    std::string_view View() const { return FBytes; }

private:
    std::optional<uint64_t> Number(size_t AAt, size_t ACount, bool ABigEndian) const {
        if (ACount > 8 || !Has(AAt, ACount)) return std::nullopt;
        uint64_t value = 0;
        for (size_t i = 0; i < ACount; ++i)
            value = value << 8 | static_cast<uint8_t>(FBytes[AAt + (ABigEndian ? i : ACount - 1 - i)]);
        return value;
    }

    std::string FBytes;
};

TBytes ReadAt(const TFileBytes& AFile, int64_t AAt, size_t ACount) {
    return TBytes(AFile.Read(AAt, ACount));
}

void Declare(TDeclaredExtent& AExtent, int64_t AEnd, const std::string& ASource) {
    if (AEnd > AExtent.End) {
        AExtent.End = AEnd;
        AExtent.Source = ASource;
    }
}

// The sizes writers leave in a header they cannot come back to (they write
// into a pipe, or are ended first), per container. Such a size says nothing
// of where the data ends: the data runs to the file's end.
struct TPlaceholders {
    const char* Container;
    std::vector<uint64_t> Values;
};

const TPlaceholders WriterPlaceholders[] = {
    // WAV and AVI: the RIFF chunk and its data or movi chunk. Unknown (0, all
    // ones), sox, GStreamer, arecord, script writers that count down from the
    // largest size, FFmpeg's AVI streams.
    {"riff", {0, 0xFFFFFFFF, 0x7FFFF000, 0x7FFF0000, 0x80000000, 0xFFFFFF9B, 0x40000000}},
    // RF64's ds64 sizes, and the 32-bit sizes that defer to them.
    {"rf64", {0}},
    // AIFF and AIFF-C: the FORM chunk and the sound data of SSND (past its
    // offset and block size). sox, GStreamer.
    {"form", {0, 0xFFFFFFFF, 0x7F000000, 0x7FFF0000}},
    // Sony Wave64: the riff and data sizes (headers included).
    {"w64", {0, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF}},
    // Core Audio: the data chunk's size.
    {"caf", {0xFFFFFFFFFFFFFFFF}},
    // Sun AU: the data size.
    {"au", {0xFFFFFFFF}},
    // FLV: the duration in seconds its metadata states, where it states no
    // file size. GStreamer's flvmux writes a day until it finishes.
    {"flv", {86400}},
};

bool IsPlaceholder(const char* AContainer, uint64_t AValue) {
    for (const TPlaceholders& table : WriterPlaceholders)
        if (std::strcmp(table.Container, AContainer) == 0)
            return std::find(table.Values.begin(), table.Values.end(), AValue) != table.Values.end();
    return false;
}

// A size is the writer's placeholder when it is one of its container's and
// it reaches past the file's end: then the data runs to the end.
bool PlaceholderPastEnd(const char* AContainer, uint64_t AValue, int64_t AFrom, int64_t AFileSize) {
    if (!IsPlaceholder(AContainer, AValue)) return false;
    return AValue == 0 || AValue > static_cast<uint64_t>(INT64_MAX - AFrom) ||
           AFrom + static_cast<int64_t>(AValue) > AFileSize;
}

// RIFF (WAV, RF64, AVI, little-endian) and IFF (AIFF, big-endian): the top
// chunks (an AVI over a gigabyte has several), and inside the first the
// chunks that hold the media. The lengths these containers give follow from
// their sizes: a length is stated where neither is a placeholder.
void ChunkExtent(const TFileBytes& AFile, bool ABigEndian, TDeclaredExtent& AExtent) {
    const char* table = ABigEndian ? "form" : "riff";
    auto number = [ABigEndian](const TBytes& ABytes, size_t AAt, size_t ACount) {
        return ABigEndian ? ABytes.Be(AAt, ACount) : ABytes.Le(AAt, ACount);
    };
    int64_t at = 0;
    bool lengthStated = false;
    for (int n = 0; n < 64 && at + 12 <= AFile.Size(); ++n) {
        const TBytes head = ReadAt(AFile, at, 12);
        const bool rf64 = !ABigEndian && n == 0 && head.Is(0, "RF64");
        if (!(head.Is(0, ABigEndian ? "FORM" : "RIFF") || rf64)) break;
        const std::string top = rf64 ? "RF64" : ABigEndian ? "FORM" : "RIFF";
        // RF64 keeps its 64-bit sizes in ds64, right after the form type.
        uint64_t size = number(head, 4, 4).value_or(0);
        uint64_t dataSize64 = 0;
        bool topPlaceholder = PlaceholderPastEnd(table, size, at + 8, AFile.Size());
        if (rf64) {
            const TBytes ds64 = ReadAt(AFile, 12, 8 + 24);
            if (!ds64.Is(0, "ds64")) break;
            size = ds64.Le(8, 8).value_or(0);
            dataSize64 = ds64.Le(16, 8).value_or(0);
            topPlaceholder = PlaceholderPastEnd("rf64", size, at + 8, AFile.Size());
        }
        const int64_t topEnd = topPlaceholder || size > static_cast<uint64_t>(INT64_MAX - at - 8)
                                   ? AFile.Size()
                                   : at + 8 + static_cast<int64_t>(size);
        bool mediaPlaceholder = false, mediaSeen = false;
        if (n == 0) {
            int64_t child = at + 12;
            for (int i = 0; i < MaxElements && child + 8 <= std::min(topEnd, AFile.Size()); ++i) {
                const TBytes chunk = ReadAt(AFile, child, 12);
                if (!chunk.Has(0, 8)) break;
                const std::string id(chunk.View().substr(0, 4));
                uint64_t chunkSize = number(chunk, 4, 4).value_or(0);
                const bool movi = id == "LIST" && chunk.Is(8, "movi");
                const bool media = id == "data" || id == "SSND" || movi;
                if (rf64 && id == "data" && chunkSize == 0xFFFFFFFF) chunkSize = dataSize64;
                // SSND's sound starts past its offset and block size.
                const uint64_t fields = id == "SSND" ? 8 : movi ? 4 : 0;
                if (media) {
                    mediaSeen = true;
                    const int64_t payload = child + 8 + static_cast<int64_t>(fields);
                    const char* own = rf64 && id == "data" ? "rf64" : table;
                    // A movi list's placeholder stands for the list's size.
                    const uint64_t counted = movi ? chunkSize : chunkSize - fields;
                    if (chunkSize < fields || PlaceholderPastEnd(own, counted, payload, AFile.Size())) {
                        // Written as a stream: the data runs to the file's end.
                        mediaPlaceholder = true;
                        if (!movi) {
                            AExtent.Media = std::max<int64_t>(AFile.Size() - payload, 0);
                            AExtent.DataToEnd = true;
                        }
                        break;
                    }
                    if (!movi)
                        AExtent.Media = std::min<int64_t>(static_cast<int64_t>(chunkSize - fields),
                                                          std::max<int64_t>(AFile.Size() - payload, 0));
                } else if (id == "LIST" && IsPlaceholder(table, chunkSize)) {
                    break;
                }
                if (chunkSize > static_cast<uint64_t>(INT64_MAX - child - 16)) break;
                const int64_t chunkEnd = child + 8 + static_cast<int64_t>(chunkSize);
                if (media || id == "idx1")
                    Declare(AExtent, chunkEnd, "the " + (movi ? std::string("movi") : id) + " chunk");
                child = chunkEnd + static_cast<int64_t>(chunkSize & 1);
            }
            lengthStated = !topPlaceholder && mediaSeen && !mediaPlaceholder;
        }
        // A writer that left its data's size open left the sizes around it
        // open too, whatever they count.
        if (topPlaceholder || mediaPlaceholder) break;
        Declare(AExtent, topEnd, "the " + top + " chunk");
        at = topEnd + static_cast<int64_t>(size & 1);
    }
    AExtent.LengthStated = lengthStated;
}

// Sony Wave64: RIFF's layout with GUIDs and 64-bit sizes that count their
// own 24-byte headers, chunks aligned to 8 bytes.
void Wave64Extent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    static const std::string_view RiffId("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
    static const std::string_view DataId("data\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
    const TBytes head = ReadAt(AFile, 0, 40);
    if (!head.Is(0, RiffId)) return;
    const uint64_t size = head.Le(16, 8).value_or(0);
    const bool topPlaceholder = size < 24 || PlaceholderPastEnd("w64", size, 0, AFile.Size());
    const int64_t topEnd = topPlaceholder ? AFile.Size() : static_cast<int64_t>(size);
    int64_t child = 40;
    bool mediaPlaceholder = false, mediaSeen = false;
    for (int i = 0; i < MaxElements && child + 24 <= std::min(topEnd, AFile.Size()); ++i) {
        const TBytes chunk = ReadAt(AFile, child, 24);
        const uint64_t chunkSize = chunk.Le(16, 8).value_or(0);
        const bool data = chunk.Is(0, DataId);
        if (data) {
            mediaSeen = true;
            if (chunkSize < 24 || PlaceholderPastEnd("w64", chunkSize, child, AFile.Size())) {
                mediaPlaceholder = true;
                AExtent.Media = std::max<int64_t>(AFile.Size() - child - 24, 0);
                break;
            }
            AExtent.Media = std::min<int64_t>(static_cast<int64_t>(chunkSize - 24), AFile.Size() - child - 24);
        }
        if (chunkSize < 24 || chunkSize > static_cast<uint64_t>(INT64_MAX - child - 8)) break;
        const int64_t chunkEnd = child + static_cast<int64_t>(chunkSize);
        if (data) Declare(AExtent, chunkEnd, "the data chunk");
        child = (chunkEnd + 7) / 8 * 8;
    }
    if (!topPlaceholder && !mediaPlaceholder) Declare(AExtent, topEnd, "the riff chunk");
    AExtent.LengthStated = !topPlaceholder && mediaSeen && !mediaPlaceholder;
}

// Core Audio: chunks of 64-bit big-endian sizes; the data chunk's is -1
// where its writer streamed it.
void CafExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    if (!ReadAt(AFile, 0, 8).Is(0, "caff")) return;
    int64_t at = 8;
    for (int i = 0; i < MaxElements && at + 12 <= AFile.Size(); ++i) {
        const TBytes chunk = ReadAt(AFile, at, 12);
        const uint64_t size = chunk.Be(4, 8).value_or(0);
        const bool data = chunk.Is(0, "data");
        if (data && PlaceholderPastEnd("caf", size, at + 12, AFile.Size())) {
            // Past its edit count.
            AExtent.Media = std::max<int64_t>(AFile.Size() - at - 16, 0);
            return;
        }
        if (size > static_cast<uint64_t>(INT64_MAX - at - 12)) return;
        at += 12 + static_cast<int64_t>(size);
        if (data) {
            Declare(AExtent, at, "the data chunk");
            AExtent.Media = std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(size), AFile.Size() - at) - 4, 0);
            AExtent.LengthStated = true;
        }
    }
}

// Sun AU: where the data starts and, unless unknown, how many bytes it has.
void AuExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    const TBytes head = ReadAt(AFile, 0, 12);
    if (!head.Is(0, ".snd")) return;
    const uint64_t offset = head.Be(4, 4).value_or(0);
    const uint64_t size = head.Be(8, 4).value_or(0xFFFFFFFF);
    if (offset < 24 || offset > static_cast<uint64_t>(AFile.Size())) return;
    if (PlaceholderPastEnd("au", size, static_cast<int64_t>(offset), AFile.Size())) {
        AExtent.Media = AFile.Size() - static_cast<int64_t>(offset);
        return;
    }
    Declare(AExtent, static_cast<int64_t>(offset + size), "the data size in its header");
    AExtent.Media = std::min<int64_t>(static_cast<int64_t>(size), AFile.Size() - static_cast<int64_t>(offset));
    AExtent.LengthStated = true;
}

// Creative Voice: blocks of a type and a 24-bit size, ended by a block of
// type 0.
void VocExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    const TBytes head = ReadAt(AFile, 0, 26);
    if (!head.Is(0, "Creative Voice File\x1A")) return;
    int64_t at = static_cast<int64_t>(head.Le(20, 2).value_or(0));
    if (at < 26) return;
    for (int i = 0; i < MaxElements && at < AFile.Size(); ++i) {
        const TBytes block = ReadAt(AFile, at, 4);
        const auto type = block.Le(0, 1);
        if (!type || *type == 0) return;
        const auto size = block.Le(1, 3);
        if (!size) {
            Declare(AExtent, at + 4, "a block's header");
            return;
        }
        at += 4 + static_cast<int64_t>(*size);
        Declare(AExtent, at, "a block");
    }
}

// MP4 and QuickTime: the top-level boxes (a size of 0 runs "to the end" and
// declares nothing), and where the samples lie and how long each track
// lasts as the file's own index tells.
void BoxExtent(const TFileBytes& AFile, const AVFormatContext* AContext, TDeclaredExtent& AExtent) {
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
    int64_t End = -1;     // where the last element walked ends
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
        walk.End = at;
        Declare(AExtent, at, id == Cluster ? "a cluster" : "an element of the segment");
    }
    walk.Limited = n == MaxElements && at < AFile.Size();
    return walk;
}

// The last cluster of a long segment: found from the end, where a cluster's
// ID is followed by a size and its time code, and from where the elements
// run on to the file's end.
bool WalkLastCluster(const TFileBytes& AFile, int64_t AFrom, TDeclaredExtent& AExtent) {
    constexpr size_t Window = 64 * 1024;
    constexpr int64_t MaxBack = int64_t{256} << 20;
    static const std::string_view ClusterId("\x1F\x43\xB6\x75", 4);
    for (int64_t end = AFile.Size(); end > AFrom && AFile.Size() - end < MaxBack;) {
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
            if (walk.Foreign || walk.Limited) continue;
            AExtent = tried;
            return true;
        }
        end = start;
    }
    return false;
}

// Matroska and WebM: the segment's size, or where it is "unknown" (a
// browser's recorder), the sizes of its elements and blocks; a long one is
// followed from its last cluster.
void EbmlExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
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
void AsfExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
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

// Where the stream starts after an ID3v2 tag.
int64_t AfterId3(const TFileBytes& AFile) {
    const TBytes tag = ReadAt(AFile, 0, 10);
    if (!tag.Is(0, "ID3") || !tag.Has(0, 10)) return 0;
    int64_t size = 0;
    for (size_t i = 6; i < 10; ++i)
        size = size << 7 | static_cast<int64_t>(tag.Be(i, 1).value_or(0) & 0x7F);
    return 10 + size + ((tag.Be(5, 1).value_or(0) & 0x10) ? 10 : 0);
}

int FirstStreamOf(const AVFormatContext* AContext, AVMediaType AType) {
    for (unsigned i = 0; i < AContext->nb_streams; ++i)
        if (AContext->streams[i]->codecpar->codec_type == AType &&
            !(AContext->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    return -1;
}

// FLAC: the sample total of STREAMINFO, a total the encoder states once it
// has seen every sample: with the MD5 of them beside it. An encoder that
// could not come back to its header (it wrote into a pipe) leaves the MD5
// zero, and a total it took from its input's header, which may be that
// writer's placeholder.
void FlacExtent(const TFileBytes& AFile, const AVFormatContext* AContext, TDeclaredExtent& AExtent) {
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
void Mp3Extent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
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
void FlvExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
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
    const bool placeholder =
        !sized && *duration == std::floor(*duration) && IsPlaceholder("flv", static_cast<uint64_t>(*duration));
    AExtent.LengthStated = !placeholder;
}

bool Named(const AVFormatContext* AContext, const char* AName) {
    return AContext && AContext->iformat && AContext->iformat->name && std::strcmp(AContext->iformat->name, AName) == 0;
}

bool Pcm(const AVFormatContext* AContext) {
    for (unsigned i = 0; i < AContext->nb_streams; ++i) {
        const AVCodecID id = AContext->streams[i]->codecpar->codec_id;
        if (id < AV_CODEC_ID_PCM_S16LE || id >= AV_CODEC_ID_ADPCM_IMA_QT) return false;
    }
    return AContext->nb_streams > 0;
}

// Readers that take plain blocks of a fixed size from a run of data whose
// end they may not know.
bool ReadsRawBlocks(const AVFormatContext* AContext) {
    for (const char* name : {"wav", "w64", "caf", "au", "aiff", "voc"})
        if (Named(AContext, name)) return true;
    // The plain sample formats ("s16le", "f32be", "mulaw", ...).
    for (const char* name : {"alaw",  "mulaw", "s8",    "u8",    "s16le", "s16be", "u16le", "u16be", "s24le", "s24be",
                             "u24le", "u24be", "s32le", "s32be", "u32le", "u32be", "f32le", "f32be", "f64le", "f64be"})
        if (Named(AContext, name)) return true;
    return false;
}

} // namespace

TDeclaredExtent ReadDeclaredExtent(const AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    TDeclaredExtent extent;
    if (!AContext || !AContext->iformat || (AContext->iformat->flags & AVFMT_NOFILE)) return extent;
    extent.StreamLengths.assign(AContext->nb_streams, -1);
    extent.StreamWithin.assign(AContext->nb_streams, -1);
    extent.RawBlocks = ReadsRawBlocks(AContext);
    const TFileBytes file(AContext, AOwn);
    if (!file.Open()) return extent;
    const std::string name = AContext->iformat->name ? AContext->iformat->name : "";
    if (name == "wav" || name == "avi")
        ChunkExtent(file, false, extent);
    else if (name == "aiff")
        ChunkExtent(file, true, extent);
    else if (name == "w64")
        Wave64Extent(file, extent);
    else if (name == "caf")
        CafExtent(file, extent);
    else if (name == "au")
        AuExtent(file, extent);
    else if (name == "voc")
        VocExtent(file, extent);
    else if (name.compare(0, 4, "mov,") == 0)
        BoxExtent(file, AContext, extent);
    else if (name == "matroska,webm")
        EbmlExtent(file, extent);
    else if (name == "asf")
        AsfExtent(file, extent);
    else if (name == "flac")
        FlacExtent(file, AContext, extent);
    else if (name == "mp3")
        Mp3Extent(file, extent);
    else if (name == "flv")
        FlvExtent(file, extent);
    extent.Size = file.Size();
    return extent;
}

void ReadDataToEnd(AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    // Only the WAV reader stops at a data size it was told; the others read
    // a placeholder's data to the file's end already.
    if (!Named(AContext, "wav") || !AContext->priv_data) return;
    if (!ReadDeclaredExtent(AContext, AOwn).DataToEnd) return;
    lib::av_opt_set_int(AContext->priv_data, "ignore_length", 1, 0);
}

std::string CutReason(const TDeclaredExtent& AExtent, bool AEndsInsideAPacket) {
    if (AExtent.End >= 0 && AExtent.Size >= 0 && AExtent.End > AExtent.Size)
        return "the file is cut: " + AExtent.Source + " reaches to byte " + std::to_string(AExtent.End) +
               ", the file holds " + std::to_string(AExtent.Size);
    // A reader of plain blocks asks for a whole block towards an end it may
    // not know; the short last one is where the data ends.
    if (AEndsInsideAPacket && !AExtent.RawBlocks) return "the file is cut: it ends inside a packet";
    if (!AExtent.Unfollowed.empty()) return "the file may be cut: " + AExtent.Unfollowed;
    return std::string();
}

namespace {

// AStated tells whether the declarations state the length; it is read only for the containers that need it.
template <typename TStated> bool StatesLengthBy(const AVFormatContext* AContext, TStated AStated) {
    if (!AContext) return false;
    // The stamps at both ends give it.
    if (AContext->duration_estimation_method == AVFMT_DURATION_FROM_PTS) return true;
    if (AContext->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return false;
    for (const char* name : {"matroska,webm", "asf", "ogg", "mp3"})
        if (Named(AContext, name)) return true;
    if (AContext->iformat && AContext->iformat->name && std::strncmp(AContext->iformat->name, "mov,", 4) == 0)
        return true;
    // These state their length by header sizes, a total or a duration a
    // writer may have left as a placeholder. A data size over a block size is a length only
    // for plain samples: a compressed block's share of the header's frame
    // count is a guess.
    const bool sized = Named(AContext, "avi") || Named(AContext, "flac") || Named(AContext, "flv") ||
                       ((Named(AContext, "wav") || Named(AContext, "aiff")) && Pcm(AContext));
    return sized && AStated();
}

} // namespace

bool StatesLength(const AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    return StatesLengthBy(AContext, [&] { return ReadDeclaredExtent(AContext, AOwn).LengthStated; });
}

bool StatesLength(const AVFormatContext* AContext, const TDeclaredExtent& AExtent) {
    return StatesLengthBy(AContext, [&] { return AExtent.LengthStated; });
}

bool FallsShort(int64_t AWritten, int64_t AExpected, int64_t AWithin) {
    if (AWritten < 0 || AExpected <= 0) return false;
    // An encoder's priming and padding, a picture rate changed, a last
    // picture's length: a stream's end moves a little.
    const int64_t slack = AWithin >= 0 ? AWithin : std::max<int64_t>(1000000, AExpected / 50);
    return AWritten < AExpected - slack;
}

TWholeVerdict JudgeWhole(const std::vector<TJudgedInput>& AInputs, const std::vector<TJudgedStream>& AStreams,
                         const std::string& AVerb) {
    TWholeVerdict verdict;
    for (const auto& input : AInputs)
        if (!input.ReadError.empty()) {
            verdict.Failure = input.ReadError;
            return verdict;
        }
    // The largest shortfall is told.
    auto hold = [&verdict](int64_t AWritten, int64_t AExpected, int64_t AWithin) {
        if (!FallsShort(AWritten, AExpected, AWithin)) return;
        if (verdict.Expected >= 0 && AExpected - AWritten <= verdict.Expected - verdict.Written) return;
        verdict.Written = AWritten;
        verdict.Expected = AExpected;
    };
    // A kept stream against the length its container states.
    for (const auto& stream : AStreams)
        hold(stream.Written, stream.Stated, stream.Within);
    // A cut input is told by how much of it the output holds, where its
    // length shows that.
    std::string cut;
    for (size_t i = 0; i < AInputs.size(); ++i) {
        const auto& input = AInputs[i];
        if (input.Cut.empty()) continue;
        if (cut.empty()) cut = input.Name + ": " + input.Cut;
        int64_t written = -1;
        for (const auto& stream : AStreams)
            if (stream.Input == static_cast<int>(i)) written = std::max(written, stream.Written);
        hold(written, input.Length, -1);
    }
    if (verdict.Expected >= 0) return verdict;
    // What was written to while it was read says so rather than what its
    // new bytes seem to declare.
    for (const auto& input : AInputs)
        if (input.Changed) {
            verdict.Failure = input.Name + ": the file changed while it was " + AVerb;
            return verdict;
        }
    if (!cut.empty()) {
        verdict.Failure = cut;
        return verdict;
    }
    // An output that holds nothing of inputs that hold something.
    std::vector<int64_t> outputs;
    for (const auto& stream : AStreams) {
        if (static_cast<size_t>(stream.Output) >= outputs.size())
            outputs.resize(static_cast<size_t>(std::max(stream.Output, 0)) + 1, -2);
        int64_t& most = outputs[static_cast<size_t>(std::max(stream.Output, 0))];
        most = std::max(most, stream.Written);
    }
    const auto held =
        std::find_if(AInputs.begin(), AInputs.end(), [](const auto& AInput) { return AInput.HoldsMedia; });
    if (held != AInputs.end())
        for (const int64_t most : outputs)
            if (most == 0) {
                verdict.Failure = held->Name + ": nothing of the file's sound or pictures was written";
                break;
            }
    return verdict;
}

void TCutUnits::Note(int AStream, int AFlags) {
    if (AStream < 0 || AStream > 4096) return;
    if (FLastCorrupt.size() <= static_cast<size_t>(AStream)) FLastCorrupt.resize(static_cast<size_t>(AStream) + 1);
    FLastCorrupt[static_cast<size_t>(AStream)] = (AFlags & AV_PKT_FLAG_CORRUPT) != 0;
}

bool TCutUnits::Any() const {
    return std::find(FLastCorrupt.begin(), FLastCorrupt.end(), true) != FLastCorrupt.end();
}

} // namespace engine
