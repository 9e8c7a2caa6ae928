#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/ff_loader.h"
#include "engine/ff_utils.h"

namespace engine {

namespace {

// No header read here needs more; a longer one declares nothing to us.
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

uint64_t Number(const std::string& ABytes, size_t AAt, size_t ACount, bool ABigEndian) {
    uint64_t value = 0;
    for (size_t i = 0; i < ACount; ++i) {
        const auto byte = static_cast<uint8_t>(ABytes[AAt + (ABigEndian ? i : ACount - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

void Declare(TDeclaredExtent& AExtent, int64_t AEnd, const std::string& ASource) {
    if (AEnd > AExtent.End) {
        AExtent.End = AEnd;
        AExtent.Source = ASource;
    }
}

// RIFF (WAV, AVI, little-endian) and IFF (AIFF, big-endian): the top-level
// chunks (an AVI over a gigabyte has several), and inside the first the
// chunks that hold the media. A size of 0 or all ones is a streaming
// writer's placeholder.
void ChunkExtent(const TFileBytes& AFile, bool ABigEndian, TDeclaredExtent& AExtent) {
    const char* top = ABigEndian ? "FORM" : "RIFF";
    auto placeholder = [](uint64_t ASize) { return ASize == 0 || ASize == 0xFFFFFFFFu; };
    int64_t at = 0;
    for (int n = 0; n < 64 && at + 12 <= AFile.Size(); ++n) {
        const std::string head = AFile.Read(at, 12);
        if (head.size() < 12 || head.compare(0, 4, top) != 0) break;
        const uint64_t size = Number(head, 4, 4, ABigEndian);
        if (placeholder(size)) break;
        const int64_t end = at + 8 + static_cast<int64_t>(size);
        Declare(AExtent, end, std::string("the ") + top + " chunk");
        if (n == 0) {
            int64_t child = at + 12;
            for (int i = 0; i < MaxElements && child + 8 <= std::min(end, AFile.Size()); ++i) {
                const std::string chunk = AFile.Read(child, 12);
                if (chunk.size() < 8) break;
                const std::string id = chunk.substr(0, 4);
                const uint64_t chunkSize = Number(chunk, 4, 4, ABigEndian);
                if (placeholder(chunkSize) && (id == "data" || id == "SSND" || id == "LIST")) break;
                const int64_t chunkEnd = child + 8 + static_cast<int64_t>(chunkSize);
                if (id == "data" || id == "SSND" || id == "idx1" ||
                    (id == "LIST" && chunk.size() >= 12 && chunk.compare(8, 4, "movi") == 0))
                    Declare(AExtent, chunkEnd, "the " + (id == "LIST" ? std::string("movi") : id) + " chunk");
                child = chunkEnd + (chunkSize & 1);
            }
        }
        at = end + static_cast<int64_t>(size & 1);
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
        const std::string head = AFile.Read(at, 16);
        if (head.size() < 8 || TopBoxes.find(" " + head.substr(4, 4) + " ") == std::string::npos) break;
        uint64_t size = Number(head, 0, 4, true);
        if (size == 0) break;
        if (size == 1) {
            if (head.size() < 16) break;
            size = Number(head, 8, 8, true);
        }
        if (size < 8 || size > static_cast<uint64_t>(INT64_MAX - at)) break;
        at += static_cast<int64_t>(size);
        Declare(AExtent, at, "the " + head.substr(4, 4) + " box");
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
}

// An EBML number at AAt: its length in bytes (0 when malformed); AValue
// keeps the marker bit for an ID, drops it for a size, and a size whose
// value bits are all ones is "unknown" (AUnknown).
size_t Vint(const std::string& ABytes, size_t AAt, bool AId, uint64_t& AValue, bool& AUnknown) {
    if (AAt >= ABytes.size()) return 0;
    const auto first = static_cast<uint8_t>(ABytes[AAt]);
    size_t length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || AAt + length > ABytes.size()) return 0;
    uint64_t value = AId ? first : first & (0xFF >> length);
    bool ones = (first & (0xFF >> length)) == (0xFF >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<uint8_t>(ABytes[AAt + i]);
        value = value << 8 | byte;
        ones = ones && byte == 0xFF;
    }
    AValue = value;
    AUnknown = !AId && ones;
    return length;
}

// Matroska and WebM: the segment's size, or where it is "unknown" (a
// browser's recorder), the sizes of its elements and blocks.
void EbmlExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    int64_t at = 0;
    bool inSegment = false;
    for (int n = 0; n < MaxElements && at < AFile.Size(); ++n) {
        const std::string head = AFile.Read(at, 16);
        uint64_t id = 0, size = 0;
        bool unknown = false, ignored = false;
        const size_t idLength = Vint(head, 0, true, id, ignored);
        const size_t sizeLength = idLength ? Vint(head, idLength, false, size, unknown) : 0;
        if (!sizeLength) break;
        const int64_t data = at + static_cast<int64_t>(idLength + sizeLength);
        if (!inSegment && id == 0x18538067) {
            if (!unknown) {
                Declare(AExtent, data + static_cast<int64_t>(size), "the segment");
                break;
            }
            inSegment = true;
            at = data;
            continue;
        }
        // A cluster of unknown size ends where the next begins: its blocks,
        // each of a known size, are walked as its siblings are.
        if (unknown && inSegment) {
            at = data;
            continue;
        }
        if (unknown || size > static_cast<uint64_t>(INT64_MAX - data)) break;
        at = data + static_cast<int64_t>(size);
        if (inSegment) Declare(AExtent, at, id == 0x1F43B675 ? "a cluster" : "an element of the segment");
    }
}

// ASF and WMV: the file size the header's file properties state (not for a
// broadcast, where it is not set), and the data object's size.
void AsfExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    static const unsigned char HeaderId[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const unsigned char PropertiesId[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const unsigned char DataId[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const std::string head = AFile.Read(0, 30);
    if (head.size() < 30 || std::memcmp(head.data(), HeaderId, 16) != 0) return;
    const uint64_t headerSize = Number(head, 16, 8, false);
    if (headerSize < 30 || headerSize > MaxHeaderBytes) return;
    const std::string header = AFile.Read(0, static_cast<size_t>(headerSize));
    for (size_t at = 30; at + 24 <= header.size();) {
        const uint64_t size = Number(header, at + 16, 8, false);
        if (size < 24 || size > header.size() - at) break;
        if (std::memcmp(header.data() + at, PropertiesId, 16) == 0 && size >= 104) {
            const uint64_t fileSize = Number(header, at + 40, 8, false);
            const uint64_t flags = Number(header, at + 88, 4, false);
            if (!(flags & 1) && fileSize > 0 && fileSize < static_cast<uint64_t>(INT64_MAX))
                Declare(AExtent, static_cast<int64_t>(fileSize), "the file size in its header");
        }
        at += static_cast<size_t>(size);
    }
    const std::string data = AFile.Read(static_cast<int64_t>(headerSize), 24);
    if (data.size() == 24 && std::memcmp(data.data(), DataId, 16) == 0) {
        const uint64_t size = Number(data, 16, 8, false);
        if (size >= 50 && size < static_cast<uint64_t>(INT64_MAX) - headerSize)
            Declare(AExtent, static_cast<int64_t>(headerSize + size), "the data object");
    }
}

// Where the stream starts after an ID3v2 tag.
int64_t AfterId3(const TFileBytes& AFile) {
    const std::string tag = AFile.Read(0, 10);
    if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0) return 0;
    int64_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (static_cast<uint8_t>(tag[static_cast<size_t>(i)]) & 0x7F);
    return 10 + size + ((static_cast<uint8_t>(tag[5]) & 0x10) ? 10 : 0);
}

int FirstStreamOf(const AVFormatContext* AContext, AVMediaType AType) {
    for (unsigned i = 0; i < AContext->nb_streams; ++i)
        if (AContext->streams[i]->codecpar->codec_type == AType &&
            !(AContext->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    return -1;
}

// FLAC: the sample total of STREAMINFO (0: not known).
void FlacExtent(const TFileBytes& AFile, const AVFormatContext* AContext, TDeclaredExtent& AExtent) {
    const std::string info = AFile.Read(AfterId3(AFile), 4 + 4 + 34);
    if (info.size() < 42 || info.compare(0, 4, "fLaC") != 0 || (static_cast<uint8_t>(info[4]) & 0x7F) != 0) return;
    const size_t at = 8;
    const uint64_t rate = Number(info, at + 10, 3, true) >> 4;
    const uint64_t total = Number(info, at + 13, 5, true) & 0xFFFFFFFFFull;
    const int stream = FirstStreamOf(AContext, AVMEDIA_TYPE_AUDIO);
    if (rate == 0 || total == 0 || stream < 0) return;
    AExtent.StreamLengths[static_cast<size_t>(stream)] =
        lib::av_rescale(static_cast<int64_t>(total), AV_TIME_BASE, static_cast<int64_t>(rate));
}

// MP3: the byte count of a Xing, Info or VBRI frame, from the first frame on.
void Mp3Extent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    const int64_t start = AfterId3(AFile);
    const std::string frame = AFile.Read(start, 64);
    if (frame.size() < 4 || static_cast<uint8_t>(frame[0]) != 0xFF || (static_cast<uint8_t>(frame[1]) & 0xE0) != 0xE0)
        return;
    const bool mpeg1 = ((static_cast<uint8_t>(frame[1]) >> 3) & 3) == 3;
    const bool mono = (static_cast<uint8_t>(frame[3]) >> 6) == 3;
    const size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (frame.size() >= xing + 16 && (frame.compare(xing, 4, "Xing") == 0 || frame.compare(xing, 4, "Info") == 0)) {
        const uint64_t flags = Number(frame, xing + 4, 4, true);
        if (flags & 2) {
            const uint64_t bytes = Number(frame, xing + ((flags & 1) ? 12 : 8), 4, true);
            if (bytes > 0) Declare(AExtent, start + static_cast<int64_t>(bytes), "the byte count of its Xing frame");
        }
    } else if (frame.size() >= 36 + 14 && frame.compare(36, 4, "VBRI") == 0) {
        const uint64_t bytes = Number(frame, 36 + 10, 4, true);
        if (bytes > 0) Declare(AExtent, start + static_cast<int64_t>(bytes), "the byte count of its VBRI frame");
    }
}

// FLV: the "filesize" its writer put in the first script tag's metadata.
void FlvExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent) {
    const std::string head = AFile.Read(0, 9);
    if (head.size() < 9 || head.compare(0, 3, "FLV") != 0) return;
    const int64_t tag = static_cast<int64_t>(Number(head, 5, 4, true)) + 4;
    const std::string tagHead = AFile.Read(tag, 11);
    if (tagHead.size() < 11 || tagHead[0] != 18) return;
    const std::string script = AFile.Read(tag + 11, static_cast<size_t>(Number(tagHead, 1, 3, true)));
    static const std::string Key("\x00\x08"
                                 "filesize\x00",
                                 11);
    const size_t at = script.find(Key);
    if (at == std::string::npos || at + Key.size() + 8 > script.size()) return;
    const uint64_t bits = Number(script, at + Key.size(), 8, true);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (value >= 1 && value < 9e18) Declare(AExtent, static_cast<int64_t>(value), "the file size in its metadata");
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

} // namespace

TDeclaredExtent ReadDeclaredExtent(const AVFormatContext* AContext, const TInputDescriptor& AOwn) {
    TDeclaredExtent extent;
    if (!AContext || !AContext->iformat || (AContext->iformat->flags & AVFMT_NOFILE)) return extent;
    extent.StreamLengths.assign(AContext->nb_streams, -1);
    const TFileBytes file(AContext, AOwn);
    if (!file.Open()) return extent;
    const std::string name = AContext->iformat->name ? AContext->iformat->name : "";
    if (name == "wav" || name == "avi")
        ChunkExtent(file, false, extent);
    else if (name == "aiff")
        ChunkExtent(file, true, extent);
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

std::string CutReason(const TDeclaredExtent& AExtent, bool AEndsInsideAPacket) {
    if (AEndsInsideAPacket) return "the file is cut: it ends inside a packet";
    if (AExtent.End >= 0 && AExtent.Size >= 0 && AExtent.End > AExtent.Size)
        return "the file is cut: " + AExtent.Source + " reaches to byte " + std::to_string(AExtent.End) +
               ", the file holds " + std::to_string(AExtent.Size);
    return std::string();
}

bool DeclaresLength(const AVFormatContext* AContext) {
    if (!AContext || AContext->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return false;
    for (const char* name : {"matroska,webm", "asf", "avi", "flac", "flv", "ogg", "mp3"})
        if (Named(AContext, name)) return true;
    if (AContext->iformat && AContext->iformat->name && std::strncmp(AContext->iformat->name, "mov,", 4) == 0)
        return true;
    // A data size over a block size is a length only for plain samples: a
    // compressed block's share of the header's frame count is a guess.
    return (Named(AContext, "wav") || Named(AContext, "aiff")) && Pcm(AContext);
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
