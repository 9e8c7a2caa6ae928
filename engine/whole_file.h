// Whether an input file is whole: judged from what its container itself
// declares (chunk, segment and box sizes, the index's offsets and sizes, a
// stated file size, a header's sample total) and from what reading it met,
// never from a length the libraries computed or filled in. One judgement for
// a conversion and for a merge alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_utils.h"

namespace engine {

// What a file's container declares of its own extent, read from its headers.
struct TDeclaredExtent {
    // Bytes the container's own sizes and offsets reach; -1 where it declares
    // none (a stream's format, a writer's placeholder, an "unknown" size).
    int64_t End = -1;
    // What declares End ("the RIFF chunk", "the segment", ...).
    std::string Source;
    // Bytes the file held when its declarations were read; -1 when they
    // could not be read.
    int64_t Size = -1;
    // Why the container's elements could not be followed to the file's end,
    // so that no end it declares was seen; empty when they were.
    std::string Unfollowed;
    // Bytes after the last whole unit of a stream of units that begin none
    // (a tag, zeros, a stray byte): not judged.
    int64_t Trailing = 0;
    // Bytes of sound or pictures the file holds where its container keeps
    // them in one run (a data chunk); -1 where it keeps them otherwise.
    int64_t Media = -1;
    // The container reads plain blocks of a fixed size towards an end it may
    // not know: a short last read is the data's end.
    bool RawBlocks = false;
    // A cut on a unit's edge leaves only whole units, and its decoders tell
    // it: a picture or sound frame spans units (MPEG-TS, -PS) or no unit
    // states a length (raw H.264, HEVC).
    bool EdgeCutDecoded = false;
    // The data chunk's size is a writer's placeholder: its data runs to the
    // file's end, whatever the size says.
    bool DataToEnd = false;
    // Its 32-bit sizes wrapped: a writer went past 4 GiB.
    bool SizesWrapped = false;
    // The container states its play length (a header's total, or sizes a
    // length follows from) and no writer's placeholder stands for it.
    bool LengthStated = false;
    // Per stream of the opened container: microseconds that a sample total
    // of the header (FLAC) or the samples of the file's own index (MP4)
    // give it; -1 where none does.
    std::vector<int64_t> StreamLengths;
    // Per stream: microseconds a whole read may fall short of its length,
    // where that length is a total the writer stated when it finished (a
    // frame); -1 where it is not, and the usual slack holds.
    std::vector<int64_t> StreamWithin;
};

// Reads the declarations of the file an opened input reads: through AOwn, the
// input's own descriptor, where it keeps one, else through the input's name
// while that still leads to the file the input has open. Every read is
// bounded, and all of them together: a file whose walk runs out of reads, or
// whose reading AStop or AInterrupt (a reader's interrupt) ends, is not
// followed, never whole. Nothing is declared for an input that is no local
// file.
TDeclaredExtent ReadDeclaredExtent(const AVFormatContext* AContext, const TInputDescriptor& AOwn,
                                   const std::atomic<bool>* AStop = nullptr,
                                   const AVIOInterruptCB* AInterrupt = nullptr);

// Where a WAV's data size is a writer's placeholder that the library's
// reader would take for the data's end (RF64's ds64 sizes left 0 by a
// writer into a pipe, 32-bit sizes a writer let wrap past 4 GiB), has it
// read the data to the file's end. Called once
// an input is opened, before anything is read from it; a WAV whose data size
// is real keeps it, so that chunks after the data are never read as sound.
void ReadDataToEnd(AVFormatContext* AContext, const TInputDescriptor& AOwn = TInputDescriptor());

// Whether the file at APath (a local file's name as the libraries take it)
// is a WAV whose 32-bit sizes its writer let wrap past 4 GiB: the library's
// reader, which looks for chunks after the data where the sizes say it ends,
// would crawl through the sound (hours through silence). Such a file is
// opened as a stream, and its data read to the file's end.
bool OpenAsStream(const std::string& APath);
// Asks for that in AFormatOptions, for the input AUrl is about to open
// (nothing for a URL that is no local file).
void OpenAsStreamWhereWrapped(const std::string& AUrl, AVDictionary** AFormatOptions);
// What every opening of the input AUrl asks of the libraries, so that the
// engine, the media reader and the player read a file alike: a WAV whose
// sizes wrapped read as a stream, a picture by the name it has
// (OpenByNameAsGiven).
void OpenAsTheProgramReads(const std::string& AUrl, const AVInputFormat*& AFormat, AVDictionary** AFormatOptions);

// What reading and decoding a file met at its streams' ends.
struct TEndFacts {
    // A stream's last packet came cut short: flagged so by its reader, or a
    // sound frame shorter than its head states.
    bool PacketCut = false;
    // A stream's last picture, or sound frame, its decoder found damaged, or
    // the decoder failed on the last packet it was given.
    bool PictureCut = false;
    bool SoundCut = false;
};

// Why the opened input is not whole, in words for the user (without the
// file's name); empty where what was read is the whole of it. A last packet
// cut short tells that the file ends inside it, unless the container reads
// plain blocks towards an end it does not know; a last frame damaged tells
// a cut where the container's cuts on a unit's edge are told so.
std::string CutReason(const TDeclaredExtent& AExtent, const TEndFacts& AEnd = {});

// Whether a read error of the opened input is about bytes that begin no
// unit: its reader met it at the file's end, past the last whole unit. Such
// bytes are not judged, nor is what a reader says of them.
bool ReadEndedInBytesOfNoUnit(const AVFormatContext* AContext, const TDeclaredExtent& AExtent);

// Whether the opened input's container tells a cut on a unit's edge only
// through its decoders (TDeclaredExtent::EdgeCutDecoded).
bool EdgeCutDecoded(const AVFormatContext* AContext);

// Whether the opened input's stamps may restart or jump within the file (a
// TS or PS with several programs one after another, a chained Ogg).
bool StampsMayRestart(const AVFormatContext* AContext);

// Whether the file's play length stands: the container states it (a track
// or segment length, a frame or sample total, sizes a plain stream's length
// follows from) or the stamps at both ends give it, so that a length found
// by reading the file through is not needed; false for one the libraries
// work out (from a bit rate, a codec's guess at a header field) or that
// rests on a writer's placeholder. The one notion of a stated length.
bool StatesLength(const AVFormatContext* AContext, const TInputDescriptor& AOwn = TInputDescriptor());
// The same, from the declarations already read of the file.
bool StatesLength(const AVFormatContext* AContext, const TDeclaredExtent& AExtent);

// Whether AWritten microseconds fall short of AExpected: by more than
// AWithin where that is known (a total the writer stated), else by more than
// an encoder's priming and padding, a picture rate changed, a last
// picture's length move a stream's end.
bool FallsShort(int64_t AWritten, int64_t AExpected, int64_t AWithin = -1);

// What of an input's decoded share a merge could not place, where it read
// the file from its start: pictures stamped before those served before
// them, and sound that lay before the sound served (microseconds).
struct TUnplaced {
    int64_t Pictures = 0;
    int64_t BackPictures = 0;
    int64_t Sound = 0;
    int64_t SoundServed = 0;
};

// What one input gave a conversion or a merge, for the judgement.
struct TJudgedInput {
    std::string Name;
    std::string ReadError;   // why reading stopped early, with the name; empty when it did not
    std::string Cut;         // CutReason's words; empty when whole
    bool Changed = false;    // another file than when it was opened
    int64_t Length = -1;     // microseconds the file states (StatesLength), to tell a cut file's shortfall by
    bool HoldsMedia = false; // packets of sound or pictures were read, or its container holds them
    TUnplaced Unplaced;
};

// One stream written from an input (or the input's share of a merge).
struct TJudgedStream {
    int Input = -1;       // index into the inputs; -1 without one source
    int Output = 0;       // the output file it was written to
    int64_t Written = -1; // microseconds written; 0 for none, -1 when unknown
    int64_t Stated = -1;  // the source's length as its container states it
    int64_t Within = -1;  // see TDeclaredExtent::StreamWithin
};

// The job's verdict: empty Failure and Expected < 0 when it is whole.
// Expected >= 0: the output is Written of Expected microseconds, for the
// caller to say in its words; else Failure says why: Reason, with the name
// of the input it is of before it (a read error names its input itself).
struct TWholeVerdict {
    std::string Failure;
    std::string Reason;
    int64_t Written = -1;
    int64_t Expected = -1;
};

// One rule for conversions and merges: a read that failed, then a share of
// an input that could not be placed (more than two pictures or 2 % of them,
// more than 0.2 s or 2 % of its sound), then an output
// short of what an input states or holds, then an input changed while read,
// then a cut input, then an output that holds nothing of inputs that
// hold something.
// AVerb: what the job did with its inputs ("converted", "merged").
TWholeVerdict JudgeWhole(const std::vector<TJudgedInput>& AInputs, const std::vector<TJudgedStream>& AStreams,
                         const std::string& AVerb);

// Per stream of a file being read: whether the last packet read was flagged
// cut short, and whether its decoder found the last of it damaged. Damage
// earlier in a stream is no fact of its end. Reset by Clear.
class TCutUnits {
public:
    // A packet read of a stream of ACodec: cut short where it is flagged so,
    // or where the head of a sound frame in it states more than it holds.
    void Note(const AVPacket& APacket, AVCodecID ACodec);
    // A frame the stream's decoder gave: damaged where it says so.
    void NoteFrame(int AStream, const AVFrame* AFrame, AVMediaType AType);
    // The stream's decoder refused or failed on what it was given.
    void NoteFailure(int AStream, AVMediaType AType);
    TEndFacts Facts() const;
    void Clear() { FStreams.clear(); }

private:
    struct TStream {
        bool LastCorrupt = false;
        int64_t Read = 0;         // packets read
        int64_t LastPos = -1;     // where the last one lies
        int64_t DamagedPos = -1;  // where the last damaged frame's packet lies
        int64_t DamagedRead = -1; // packets read when damage was last met
        AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    };
    TStream* Stream(int AStream);

    std::vector<TStream> FStreams;
};

} // namespace engine
