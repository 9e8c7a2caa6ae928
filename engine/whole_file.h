// Whether an input file is whole: judged from what its container itself
// declares (chunk, segment and box sizes, the index's offsets and sizes, a
// stated file size, a header's sample total) and from what reading it met,
// never from a length the libraries computed or filled in. One judgement for
// a conversion and for a merge alike.
#pragma once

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
    // Per stream of the opened container: microseconds that a sample total
    // of the header (FLAC) or the samples of the file's own index (MP4)
    // give it; -1 where none does.
    std::vector<int64_t> StreamLengths;
};

// Reads the declarations of the file an opened input reads: through AOwn, the
// input's own descriptor, where it keeps one, else through the input's name
// while that still leads to the file the input has open. Every read is
// bounded; nothing is declared for an input that is no local file.
TDeclaredExtent ReadDeclaredExtent(const AVFormatContext* AContext, const TInputDescriptor& AOwn);

// Why the opened input is not whole, in words for the user (without the
// file's name); empty where what was read is the whole of it.
// AEndsInsideAPacket: a stream's last packet came cut short (flagged
// corrupt), so the file ends inside it. A read that failed is told apart.
std::string CutReason(const TDeclaredExtent& AExtent, bool AEndsInsideAPacket);

// Whether the container states its play length itself (a track or segment
// length, a frame or sample total), so that a length found by reading the
// file through is not needed; false for one the libraries work out (from a
// bit rate, a data size, a codec's guess at a header field).
bool DeclaresLength(const AVFormatContext* AContext);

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
