// The pieces the readers of a container's declarations share: the file read
// by position within one budget of reads, bytes taken apart by position, and
// the record of one container that the judgement looks up by demuxer name.
// Internal to engine/whole_file*.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_utils.h"
#include "engine/whole_file.h"

namespace engine::whole {

// No one read here needs more.
constexpr size_t MaxHeaderBytes = 256 * 1024;
// Elements one walk takes before it gives up (a fragmented MP4 has two boxes
// per fragment, a browser's WebM one block per picture or sound frame).
constexpr int MaxElements = 1 << 18;
// Reads one judgement takes in all, whatever its walks: past them the file
// is not followed, never taken for whole.
constexpr int ReadBudget = 1 << 19;
// No offset a size leads to is taken past this: what is added to one, or
// rounds it up, then stays far from overflowing.
constexpr int64_t MaxReach = INT64_MAX / 4;

// AFrom + ASize where that stays within MaxReach.
inline std::optional<int64_t> Reach(int64_t AFrom, uint64_t ASize) {
    if (AFrom < 0 || AFrom > MaxReach || ASize > static_cast<uint64_t>(MaxReach - AFrom)) return std::nullopt;
    return AFrom + static_cast<int64_t>(ASize);
}

// The file as it is now, read by position only: through the input's own
// descriptor where it keeps one (a file renamed meanwhile is still judged),
// else through its name while that still leads to the file the input has
// open. Reads stop once the budget is spent or a stop is asked.
class TFileBytes {
public:
    TFileBytes(const AVFormatContext* AContext, const TInputDescriptor& AOwn, const std::atomic<bool>* AStop,
               const AVIOInterruptCB* AInterrupt = nullptr);
    // The file at a local path, not yet opened by the libraries.
    explicit TFileBytes(const std::string& APath);
    ~TFileBytes();
    TFileBytes(const TFileBytes&) = delete;
    TFileBytes& operator=(const TFileBytes&) = delete;

    bool Open() const { return FHandle >= 0; }
    int64_t Size() const { return FSize; }
    // Up to ACount bytes from AAt; fewer at the file's end, none once spent.
    std::string Read(int64_t AAt, size_t ACount) const;
    // The budget ran out or a stop was asked: what was not read is unknown.
    bool Spent() const { return FSpent; }

private:
    int FHandle = -1;
    bool FOwned = false;
    int64_t FSize = -1;
    const std::atomic<bool>* FStop = nullptr;
    const AVIOInterruptCB* FInterrupt = nullptr;
    mutable int FLeft = ReadBudget;
    mutable bool FSpent = false;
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
    std::optional<uint64_t> Num(size_t AAt, size_t ACount, bool ABigEndian) const {
        return Number(AAt, ACount, ABigEndian);
    }
    uint8_t Byte(size_t AAt) const { return AAt < FBytes.size() ? static_cast<uint8_t>(FBytes[AAt]) : 0; }
    bool Is(size_t AAt, std::string_view ATag) const {
        return Has(AAt, ATag.size()) && std::string_view(FBytes).substr(AAt, ATag.size()) == ATag;
    }
    bool IsAll(size_t AAt, size_t ACount, uint8_t AByte) const;
    std::string_view View() const { return FBytes; }

private:
    std::optional<uint64_t> Number(size_t AAt, size_t ACount, bool ABigEndian) const;

    std::string FBytes;
};

inline TBytes ReadAt(const TFileBytes& AFile, int64_t AAt, size_t ACount) {
    return TBytes(AFile.Read(AAt, ACount));
}

// How a container states its play length.
enum class TLengthBy {
    None,       // it does not: the libraries work it out
    Container,  // a track or segment length, a frame or sample total of its own
    Declared,   // sizes or a header's total, unless a writer's placeholder stands for them
    PlainSizes, // data sizes, for plain samples only: a compressed block's share is a guess
};

struct TScan;

// One container as the judgement knows it, looked up by its demuxer's name.
struct TContainer {
    const char* Demuxer;
    // Reads what the container declares of its extent; null where it
    // declares nothing that is read.
    void (*Extent)(const TScan& AScan);
    // The sizes writers leave in a header they cannot come back to (they
    // write into a pipe, or are ended first). Such a size says nothing of
    // where the data ends: the data runs to the file's end.
    std::vector<uint64_t> Placeholders;
    // The same for 64-bit sizes the 32-bit ones defer to (RF64's ds64).
    std::vector<uint64_t> WidePlaceholders;
    // Its reader takes plain blocks of a fixed size from a run of data whose
    // end it may not know: a short last read is the data's end.
    bool RawBlocks;
    TLengthBy Length;
    // See TDeclaredExtent::EdgeCutDecoded.
    bool EdgeCutDecoded = false;
    // Its stamps may restart or jump within one file (StampsMayRestart).
    bool StampsRestart = false;
};

// What one reading of declarations works on.
struct TScan {
    const TFileBytes& File;
    const AVFormatContext* Context;
    const TContainer& Container;
    TDeclaredExtent& Extent;
};

// The bytes' end AEnd, declared by ASource, where it reaches further than
// what was declared before.
void Declare(TDeclaredExtent& AExtent, int64_t AEnd, const std::string& ASource);

// A size is a writer's placeholder when it is one of APlaceholders and it
// reaches past the file's end (from AFrom on): then the data runs to the end.
bool PlaceholderPastEnd(const std::vector<uint64_t>& APlaceholders, uint64_t AValue, int64_t AFrom, int64_t AFileSize);

// Whether AValue is one of a container's placeholders.
bool IsPlaceholder(const std::vector<uint64_t>& APlaceholders, uint64_t AValue);

// The length in bytes that the head of a frame of MPEG audio, or of ADTS
// AAC, at AData states; 0 where none begins there.
size_t StatedFrameLength(AVCodecID ACodec, const uint8_t* AData, size_t ASize);

// Where the stream starts after an ID3v2 tag.
int64_t AfterId3(const TFileBytes& AFile);

// The readers of each kind.
void RiffExtent(const TScan& AScan);
void IffExtent(const TScan& AScan);
void Wave64Extent(const TScan& AScan);
void CafExtent(const TScan& AScan);
void AuExtent(const TScan& AScan);
void VocExtent(const TScan& AScan);
void BoxExtent(const TScan& AScan);
void EbmlExtent(const TScan& AScan);
void AsfExtent(const TScan& AScan);
void FlacExtent(const TScan& AScan);
void Mp3Extent(const TScan& AScan);
void XingExtent(const TFileBytes& AFile, TDeclaredExtent& AExtent);
void FlvExtent(const TScan& AScan);
void OggExtent(const TScan& AScan);
void AdtsExtent(const TScan& AScan);
void TsExtent(const TScan& AScan);
void PsExtent(const TScan& AScan);
void GifExtent(const TScan& AScan);
void Y4mExtent(const TScan& AScan);

} // namespace engine::whole
