// Containers of chunks (RIFF, IFF, Wave64, CAF) and the other plain sound
// files (AU, VOC): the sizes they declare, and where a writer left its
// placeholders in them.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "engine/whole_file_bytes.h"

namespace engine::whole {

namespace {

// How one family writes its chunks: an ID, then a size.
struct TChunkLayout {
    std::string_view Top;  // the ID of the chunk around the others
    std::string_view Data; // the ID of the chunk that holds the sound
    size_t IdWidth;
    size_t SizeWidth;
    bool BigEndian;
    int64_t Align;       // chunks start on multiples of it
    bool SizeCountsHead; // a size counts the chunk's own head
    size_t FormWidth;    // the form type after the top chunk's head
    const char* TopName; // for the words
    size_t HeadWidth() const { return IdWidth + SizeWidth; }
};

const TChunkLayout Riff{"RIFF", "data", 4, 4, false, 2, false, 4, "RIFF"};
const TChunkLayout Iff{"FORM", "SSND", 4, 4, true, 2, false, 4, "FORM"};
const TChunkLayout Wave64{std::string_view("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16),
                          std::string_view("data\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16),
                          16,
                          8,
                          false,
                          8,
                          true,
                          16,
                          "riff"};

// A chunk's head at AAt.
struct TChunkHead {
    bool Valid = false;
    std::string Id;
    uint64_t Size = 0; // as written
    TBytes Bytes{std::string()};
};

TChunkHead ReadChunkHead(const TFileBytes& AFile, const TChunkLayout& ALayout, int64_t AAt, size_t AMore = 0) {
    TChunkHead head;
    head.Bytes = ReadAt(AFile, AAt, ALayout.HeadWidth() + AMore);
    const auto size = head.Bytes.Num(ALayout.IdWidth, ALayout.SizeWidth, ALayout.BigEndian);
    if (!size) return head;
    head.Valid = true;
    head.Id = std::string(head.Bytes.View().substr(0, ALayout.IdWidth));
    head.Size = *size;
    return head;
}

// The sound's frames as the fmt and fact chunks of a WAV count them, in
// bytes; 0 where they count no plain samples.
struct TFrameCount {
    uint64_t BlockAlign = 0;
    uint64_t Frames = 0;
    bool Plain = false;
    uint64_t Bytes() const {
        return Plain && BlockAlign > 0 && Frames <= UINT64_MAX / BlockAlign ? Frames * BlockAlign : 0;
    }
};

void NoteFormat(const TChunkHead& AChunk, TFrameCount& ACount) {
    const TBytes& b = AChunk.Bytes;
    if (AChunk.Id == "fmt ") {
        const uint64_t tag = b.Le(8, 2).value_or(0);
        // Extensible: the sub-format's first two bytes are the tag.
        const uint64_t own = tag == 0xFFFE ? b.Le(8 + 24, 2).value_or(0) : tag;
        ACount.Plain = own == 1 || own == 3;
        ACount.BlockAlign = b.Le(8 + 12, 2).value_or(0);
    } else if (AChunk.Id == "fact") {
        ACount.Frames = b.Le(8, 4).value_or(0);
    }
}

// RIFF (WAV, RF64, AVI, little-endian), IFF (AIFF, big-endian) and Wave64
// (GUIDs, 64-bit sizes that count their own heads, chunks on multiples of
// 8): the top chunks (an AVI over a gigabyte has several), and inside the
// first the chunks that hold the media. The lengths these containers give
// follow from their sizes: a length is stated where neither is a
// placeholder.
void ChunkExtent(const TScan& AScan, const TChunkLayout& ALayout) {
    const TFileBytes& file = AScan.File;
    TDeclaredExtent& extent = AScan.Extent;
    const std::vector<uint64_t>& placeholders = AScan.Container.Placeholders;
    const int64_t fileSize = file.Size();
    const int64_t headWidth = static_cast<int64_t>(ALayout.HeadWidth());
    const bool riff = &ALayout == &Riff;
    // Where a size starts counting.
    auto counted = [&](int64_t AAt) { return ALayout.SizeCountsHead ? AAt : AAt + headWidth; };
    auto aligned = [&](int64_t AAt) { return (AAt + ALayout.Align - 1) / ALayout.Align * ALayout.Align; };
    int64_t at = 0;
    bool lengthStated = false;
    for (int n = 0; n < 64 && at + headWidth + static_cast<int64_t>(ALayout.FormWidth) <= fileSize; ++n) {
        const TChunkHead head = ReadChunkHead(file, ALayout, at, ALayout.FormWidth);
        const bool rf64 = riff && n == 0 && head.Id == "RF64";
        if (!head.Valid || !(head.Id == ALayout.Top || rf64)) break;
        const std::string top = rf64 ? "RF64" : ALayout.TopName;
        // RF64 keeps its 64-bit sizes in ds64, right after the form type.
        uint64_t size = head.Size;
        uint64_t dataSize64 = 0;
        bool topPlaceholder = (ALayout.SizeCountsHead && size < static_cast<uint64_t>(headWidth)) ||
                              PlaceholderPastEnd(placeholders, size, counted(at), fileSize);
        if (rf64) {
            const TBytes ds64 = ReadAt(file, 12, 8 + 24);
            if (!ds64.Is(0, "ds64")) break;
            size = ds64.Le(8, 8).value_or(0);
            dataSize64 = ds64.Le(16, 8).value_or(0);
            topPlaceholder = PlaceholderPastEnd(AScan.Container.WidePlaceholders, size, at + 8, fileSize);
        }
        const std::optional<int64_t> reach = Reach(counted(at), size);
        const int64_t topEnd = topPlaceholder || !reach ? fileSize : *reach;
        bool mediaPlaceholder = false, mediaSeen = false;
        if (n == 0) {
            TFrameCount frames;
            int64_t child = at + headWidth + static_cast<int64_t>(ALayout.FormWidth);
            for (int i = 0; i < MaxElements && child + headWidth <= std::min(topEnd, fileSize); ++i) {
                const TChunkHead chunk = ReadChunkHead(file, ALayout, child, 32);
                if (!chunk.Valid) break;
                const std::string& id = chunk.Id;
                if (riff) NoteFormat(chunk, frames);
                uint64_t chunkSize = chunk.Size;
                const bool movi = riff && id == "LIST" && chunk.Bytes.Is(8, "movi");
                const bool media = id == ALayout.Data || movi;
                if (rf64 && id == "data" && chunkSize == 0xFFFFFFFF) chunkSize = dataSize64;
                // SSND's sound starts past its offset and block size.
                const uint64_t fields = id == "SSND" ? 8 : movi ? 4 : 0;
                if (ALayout.SizeCountsHead && chunkSize < static_cast<uint64_t>(headWidth)) {
                    // No size at all: written as a stream.
                    if (media) {
                        mediaSeen = mediaPlaceholder = true;
                        extent.Media = std::max<int64_t>(fileSize - child - headWidth, 0);
                    }
                    break;
                }
                if (media) {
                    mediaSeen = true;
                    const int64_t payload = child + headWidth + static_cast<int64_t>(fields);
                    const std::vector<uint64_t>& own =
                        rf64 && id == "data" ? AScan.Container.WidePlaceholders : placeholders;
                    // A movi list's placeholder stands for the list's size.
                    const uint64_t value = movi || ALayout.SizeCountsHead ? chunkSize : chunkSize - fields;
                    const int64_t from = ALayout.SizeCountsHead ? child : payload;
                    // A 32-bit writer that went past 4 GiB let its sizes wrap:
                    // they fall short of the file by whole multiples of 2^32,
                    // or its fact chunk counts more than they could hold.
                    const uint64_t sound = chunkSize - fields - (ALayout.SizeCountsHead ? headWidth : 0);
                    const int64_t said = Reach(payload, sound).value_or(INT64_MAX);
                    const bool wrappedBySize =
                        riff && !rf64 && !movi && said < fileSize && (fileSize - said) % (int64_t{1} << 32) == 0;
                    const bool wrappedByCount = riff && !rf64 && !movi && said < fileSize &&
                                                frames.Bytes() >= (uint64_t{1} << 32) && frames.Bytes() > sound;
                    if (chunkSize < fields || PlaceholderPastEnd(own, value, from, fileSize) || wrappedBySize ||
                        wrappedByCount) {
                        // Written as a stream: the data runs to the file's end.
                        mediaPlaceholder = true;
                        extent.SizesWrapped = wrappedBySize || wrappedByCount;
                        if (!movi) {
                            extent.Media = std::max<int64_t>(fileSize - payload, 0);
                            extent.DataToEnd = true;
                        }
                        if (const auto counted = Reach(payload, frames.Bytes()); wrappedByCount && counted)
                            Declare(extent, *counted, "the sample count of its fact chunk");
                        break;
                    }
                    if (!movi)
                        extent.Media =
                            std::min<int64_t>(static_cast<int64_t>(sound), std::max<int64_t>(fileSize - payload, 0));
                } else if (riff && id == "LIST" && IsPlaceholder(placeholders, chunkSize)) {
                    break;
                }
                const std::optional<int64_t> chunkReach = Reach(counted(child), chunkSize);
                if (!chunkReach) break;
                const int64_t chunkEnd = *chunkReach;
                if (media || id == "idx1")
                    Declare(extent, chunkEnd,
                            "the " +
                                (movi                   ? std::string("movi")
                                 : ALayout.IdWidth == 4 ? id
                                                        : std::string("data")) +
                                " chunk");
                child = aligned(chunkEnd);
            }
            lengthStated = !topPlaceholder && mediaSeen && !mediaPlaceholder;
        }
        // A writer that left its data's size open left the sizes around it
        // open too, whatever they count.
        if (topPlaceholder || mediaPlaceholder) break;
        Declare(extent, topEnd, "the " + top + " chunk");
        at = aligned(topEnd);
    }
    extent.LengthStated = lengthStated;
}

} // namespace

void RiffExtent(const TScan& AScan) {
    ChunkExtent(AScan, Riff);
}

void IffExtent(const TScan& AScan) {
    ChunkExtent(AScan, Iff);
}

void Wave64Extent(const TScan& AScan) {
    ChunkExtent(AScan, Wave64);
}

// Core Audio: chunks of 64-bit big-endian sizes after an 8-byte file
// header; the data chunk's is -1 where its writer streamed it.
void CafExtent(const TScan& AScan) {
    static const TChunkLayout Caf{"", "data", 4, 8, true, 1, false, 0, ""};
    const TFileBytes& file = AScan.File;
    if (!ReadAt(file, 0, 8).Is(0, "caff")) return;
    int64_t at = 8;
    for (int i = 0; i < MaxElements && at + 12 <= file.Size(); ++i) {
        const TChunkHead chunk = ReadChunkHead(file, Caf, at);
        if (!chunk.Valid) return;
        const bool data = chunk.Id == "data";
        const int64_t payload = at + 12;
        if (data && PlaceholderPastEnd(AScan.Container.Placeholders, chunk.Size, payload, file.Size())) {
            // Past its edit count.
            AScan.Extent.Media = std::max<int64_t>(file.Size() - payload - 4, 0);
            return;
        }
        const std::optional<int64_t> end = Reach(payload, chunk.Size);
        if (!end) return;
        at = *end;
        if (data) {
            Declare(AScan.Extent, at, "the data chunk");
            AScan.Extent.Media =
                std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(chunk.Size), file.Size() - payload) - 4, 0);
            AScan.Extent.LengthStated = true;
        }
    }
}

// Sun AU: where the data starts and, unless unknown, how many bytes it has.
void AuExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 12);
    if (!head.Is(0, ".snd")) return;
    const uint64_t offset = head.Be(4, 4).value_or(0);
    const uint64_t size = head.Be(8, 4).value_or(0xFFFFFFFF);
    if (offset < 24 || offset > static_cast<uint64_t>(file.Size())) return;
    if (PlaceholderPastEnd(AScan.Container.Placeholders, size, static_cast<int64_t>(offset), file.Size())) {
        AScan.Extent.Media = file.Size() - static_cast<int64_t>(offset);
        return;
    }
    Declare(AScan.Extent, static_cast<int64_t>(offset + size), "the data size in its header");
    AScan.Extent.Media = std::min<int64_t>(static_cast<int64_t>(size), file.Size() - static_cast<int64_t>(offset));
    AScan.Extent.LengthStated = true;
}

// Creative Voice: blocks of a type and a 24-bit size, ended by a block of
// type 0. A block of size 0 runs to the file's end, as the library reads it.
void VocExtent(const TScan& AScan) {
    const TFileBytes& file = AScan.File;
    const TBytes head = ReadAt(file, 0, 26);
    if (!head.Is(0, "Creative Voice File\x1A")) return;
    int64_t at = static_cast<int64_t>(head.Le(20, 2).value_or(0));
    if (at < 26) return;
    for (int i = 0; i < MaxElements && at < file.Size(); ++i) {
        const TBytes block = ReadAt(file, at, 4);
        const auto type = block.Le(0, 1);
        if (!type || *type == 0) return;
        const auto size = block.Le(1, 3);
        if (!size) {
            Declare(AScan.Extent, at + 4, "a block's header");
            return;
        }
        if (*size == 0) return;
        at += 4 + static_cast<int64_t>(*size);
        Declare(AScan.Extent, at, "a block");
    }
}

} // namespace engine::whole
