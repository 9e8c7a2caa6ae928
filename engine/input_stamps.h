// The time stamps of packets read from an input file, made whole and
// continuous before anything decodes them: stamps carried over a 33-bit wrap
// are brought back, an offset and scale are applied, and where a format's
// stamps may break (MPEG-TS and -PS, Ogg chains) a jump against what a
// stream expects next becomes a new offset instead of a hole; a packet
// without a stamp gets the one its stream expects. One rule for the
// conversion loop and for the media reader that feeds a merge.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace plat {
class TObject;
}

namespace engine {

// What one input file keeps between its packets (microseconds).
struct TFileStamps {
    // Added to every stamp; moved by each discontinuity corrected.
    int64_t ts_offset = 0;
    // The last stamp read from any stream of the file: 0 before the first
    // for a conversion's input, whose stamps are moved to start at 0;
    // AV_NOPTS_VALUE for a reader that keeps a file's own stamps.
    int64_t last_ts = 0;
};

// What one stream of an input file keeps between its packets, on the side
// that reads them (before any decoder): one state for the corrections and
// the stamps made up.
struct TStreamStamps {
    // Microseconds: the stamp the stream's next packet should carry, and the
    // decoding and presentation stamps of the last one (none before the
    // first).
    int64_t next_dts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pts = AV_NOPTS_VALUE;
    int32_t wrap_correction_done = 0;
    // The span of its presentation stamps, in its time base (none yet).
    int64_t min_pts = INT64_MAX;
    int64_t max_pts = INT64_MIN;
    double ts_scale = 1.0;
};

// How the stamps are corrected: the engine's options, a reader's defaults.
struct TStampRules {
    bool CopyTs = false;
    // Seconds: a jump past this in a format whose stamps may break is a
    // discontinuity; a stamp further than the error threshold from the
    // expected one in a format whose stamps never break is dropped.
    float DeltaThreshold = 10;
    float ErrorThreshold = 3600 * 30;
};

// The one rule of a break in a stream's stamps (microseconds): a packet
// stamped further than AThreshold from where its stream expects it (ANext),
// or more than a tenth of a second before the last stamp it read (ALast;
// stamps wander a little back where a muxer rounds them). Where a format's
// stamps may break, a break is corrected; anywhere, the time across one is
// no time the stream plays.
bool StampsBreak(int64_t AStamp, int64_t ANext, int64_t ALast, int64_t AThreshold);

// Where a file's stamps break, as a reading through it found: from byte Pos
// on, the packets' stamps take Offset (microseconds) on, which brings the
// first of them to From (microseconds).
struct TStampBreak {
    int64_t Pos = -1;
    int64_t Offset = 0;
    int64_t From = 0;
};

// Corrects APacket's stamps (in AStream's time base) as read from AContext,
// and notes them in AFile and AStreamState. ALoopDuration (in the stream's
// time base) is added for an input looped back to its start. ASender and
// AFileIndex name the input in the debug lines.
void CorrectInputStamps(const plat::TObject* ASender, AVFormatContext* AContext, const AVStream* AStream,
                        AVPacket* APacket, TFileStamps& AFile, TStreamStamps& AStreamState, const TStampRules& ARules,
                        int64_t ALoopDuration = 0, int AFileIndex = 0);

// Microseconds one picture lasts at the decoder's frame rate (a parser's
// repeated fields counted); 0 when the rate is unknown.
int64_t FrameTicksDuration(const AVCodecContext* ADecoder, const AVStream* AStream);

// Microseconds: the decoding stamp of a stream's first picture, which runs as
// many pictures ahead of 0 as the decoder holds back.
int64_t FirstDecodingStamp(const AVStream* AStream, const AVCodecContext* ADecoder);

// The one rule of made-up stamps, for the conversion loop and the media
// reader alike: stamps a packet that has no decoding stamp where its stream
// expects it (a stream's first at its first picture), and moves the
// expectation on by the packet's length (its own duration, else a picture at
// the decoder's rate, else the sound frames its size holds). AStreamState
// must have been through CorrectInputStamps for the packet.
void StampAndAdvance(const AVStream* AStream, const AVCodecContext* ADecoder, AVPacket* APacket,
                     TStreamStamps& AStreamState);

// The stamps of a file that a reader decodes by itself, from the file's own
// stamps on: the corrections and the stamps made up, in one state per stream.
class TReaderStamps {
public:
    // Forgets what was read: the next packets start afresh, their stamps
    // moved by AOffset (microseconds; a part a seek went into).
    void Reset(int64_t AOffset = 0);
    // Corrects APacket's stamps (CorrectInputStamps with a reader's rules)
    // and stamps it where its stream expects it where it carries none
    // (StampAndAdvance). ADecoder may be null.
    void Stamp(const plat::TObject* ASender, AVFormatContext* AContext, AVPacket* APacket,
               const AVCodecContext* ADecoder);
    // Microseconds added to the stamps read now.
    int64_t Offset() const { return FFile.ts_offset; }

private:
    TFileStamps FFile{0, AV_NOPTS_VALUE};
    std::vector<TStreamStamps> FStreams;
};

} // namespace engine
