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
    // What a whole file of its kind ends with and this one ends without (a
    // stream's end page, a trailer); empty where nothing is missing.
    std::string Unended;
    // Bytes of sound or pictures the file holds where its container keeps
    // them in one run (a data chunk); -1 where it keeps them otherwise.
    int64_t Media = -1;
    // The container reads plain blocks of a fixed size towards an end it may
    // not know: a short last read is the data's end.
    bool RawBlocks = false;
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

// Why the opened input is not whole, in words for the user (without the
// file's name); empty where what was read is the whole of it.
// AEndsInsideAPacket: a stream's last packet came cut short (flagged
// corrupt), so the file ends inside it, unless the container reads plain
// blocks towards an end it does not know.
std::string CutReason(const TDeclaredExtent& AExtent, bool AEndsInsideAPacket);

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
// cut short. Reset by Clear.
class TCutUnits {
public:
    void Note(int AStream, int AFlags);
    bool Any() const;
    void Clear() { FLastCorrupt.clear(); }

private:
    std::vector<bool> FLastCorrupt;
};

} // namespace engine
