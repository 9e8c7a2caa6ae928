// Pieces of one recording: files that a device or a program wrote one after
// another (a DVD title's VTS_01_1.VOB, VTS_01_2.VOB…, a camera's .MTS
// series, a TV recording split in two, HLS segments). Where a file's stamps
// go on from where the one before it ends and it holds the same streams,
// the two are one recording cut at a byte: they are read as one byte
// stream, so the sound and the pictures that spill over the cut land where
// they belong and the pictures after it decode with their references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_utils.h"

namespace media {

// One sound or picture stream of a file, as a piece of a recording shows it
// (microseconds of the file's own stamps).
struct TPieceTrack {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int Id = 0; // the container's own: a TS packet id, a PS stream id
    int Width = 0;
    int Height = 0;
    int SampleRate = 0;
    int Channels = 0;
    int64_t Start = AV_NOPTS_VALUE;
    int64_t End = AV_NOPTS_VALUE;
};

// What tells whether a file goes on from another: empty Format for a file
// whose container cannot be read on across a cut (only MPEG-TS and MPEG-PS
// can: their demuxers find their packets again wherever they start).
struct TPieceFacts {
    std::string Format;
    std::vector<TPieceTrack> Tracks;
    int64_t Start = AV_NOPTS_VALUE;
    int64_t End = AV_NOPTS_VALUE;
};

// The facts of an opened input, from what opening it read (its stamps at
// both ends): no reading of its own.
TPieceFacts PieceFactsOf(const AVFormatContext* AContext);

// Whether ANext is the piece of a recording that follows ABefore: the same
// kind of file with the same streams, each stream's stamps going on from
// where they end in ABefore, within the second that a multiplex lets one
// stream run ahead of another.
bool ContinuesFrom(const TPieceFacts& ABefore, const TPieceFacts& ANext);

// Microseconds by which ANext, where it continues ABefore, starts before
// ABefore ends (the streams of a multiplex end and start staggered): the
// lengths of the two end to end, less this, are the length of the two as
// one. 0 where ANext does not continue ABefore.
int64_t PieceOverlap(const TPieceFacts& ABefore, const TPieceFacts& ANext);

// A file read as a piece after the first, and what it was when it was
// added (nothing Exists: whatever lies at the name when it is opened).
struct TPieceFile {
    std::string Name;
    engine::TFileIdentity Identity;
};

// The pieces' bytes one after another, as one I/O context of the libraries.
// One piece is open at a time; each is checked against its identity when it
// is opened, and one that changed, or ends before its size, fails the read.
class TPieceBytes {
public:
    // Null with AWhy set when a piece cannot be had.
    static std::unique_ptr<TPieceBytes> Open(const std::string& AFirst, const std::vector<TPieceFile>& ANext,
                                             std::string& AWhy);
    ~TPieceBytes();
    TPieceBytes(const TPieceBytes&) = delete;
    TPieceBytes& operator=(const TPieceBytes&) = delete;

    AVIOContext* IO() const { return FIO; }
    // Why reading stopped before the end, naming the piece; empty when it
    // did not.
    const std::string& Failure() const { return FFailure; }

private:
    TPieceBytes() = default;
    static int Read(void* AOpaque, uint8_t* ABuffer, int ASize);
    static int64_t Seek(void* AOpaque, int64_t AOffset, int AWhence);
    bool OpenPiece(size_t AIndex);
    int Fail(size_t AIndex, const std::string& AWhy, int AError);

    // First, and null: the libraries' option walk takes an I/O context's
    // opaque for an object that starts with its class, and finds none here.
    const AVClass* FNoClass = nullptr;
    std::vector<TPieceFile> FPieces;
    std::vector<int64_t> FStarts; // where each piece starts in the whole
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int FDescriptor = -1;
    size_t FOpenPiece = SIZE_MAX;
    AVIOContext* FIO = nullptr;
    std::string FFailure;
};

// Why the file at AName, read as a piece of a recording, is not whole, as
// the container's own declarations tell it (the words CutReason gives);
// empty when it is whole or is no local file.
std::string PieceCutReason(const std::string& AName, const std::string& AFormat);

} // namespace media
