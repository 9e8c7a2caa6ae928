// The joiner: several media files read as one input. Each file gets a reader
// that brings its pictures to one size and pixel format and its sound to one
// channel count, sample rate and sample format; the "ffjoin" input format
// serves them file after file as raw video and PCM packets with timestamps
// that run on across the files. A file is probed when it is added and closed
// again; it is open only while the join input reads it, so a merge of any
// number of files holds one file open at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ff_base.h"
#include "engine/ff_utils.h"
#include "media/ff_decode.h"

struct SwsContext;

namespace media {

// The private data of an open join input (allocated and zeroed by the
// libraries).
struct TJoinReader;

class TCustomJoiner : public engine::TFFBaseComponent {
public:
    explicit TCustomJoiner(plat::TComponent* AOwner = nullptr);
    ~TCustomJoiner() override;

    // The index of the new file, or -1 with the reason in LastErrMsg.
    int Add(const std::string& AFileName, const std::string& AFormatName = std::string());
    // Detaches an open join input (its further reads fail), frees the files
    // and forgets the wanted values.
    void Reset();
    // These throw "FFJoiner is locked." while a join input is open.
    void Exchange(int AIndex1, int AIndex2);
    void Remove(int AIndex);
    int IndexOf(const TFFDecoder* AFFDecoder) const;

    // A file's reader; its file is open only while the join input reads it
    // (Handles gives null otherwise).
    TFFDecoder* Files(int Index) const;
    AVFormatContext* Handles(int Index) const;
    int FileCount() const { return static_cast<int>(FDecoders.size()); }
    // Microseconds: the files' lengths end to end, each as it was read where
    // it was read to its end, else as its container tells it;
    // AV_NOPTS_VALUE as soon as one of those is not positive.
    int64_t Duration() const;
    // Microseconds: what the files gave end to end as the last join input
    // read them; -1 unless every file was read to its end.
    int64_t ReadDuration();

    // The file name of the join input ("-f ffjoin"): a key of the process's
    // list of live joiners, never an address that gets dereferenced.
    std::string Address() const;

    bool DisableAudio() const { return FDisableAudio; }
    void SetDisableAudio(bool Value);
    bool DisableVideo() const { return FDisableVideo; }
    void SetDisableVideo(bool Value);
    int DesireVideoWidth() const { return FDesireVideoWidth; }
    void SetDesireVideoWidth(int Value);
    int DesireVideoHeight() const { return FDesireVideoHeight; }
    void SetDesireVideoHeight(int Value);
    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int Value);
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int Value);
    bool KeepAspect() const { return FKeepAspect; }
    void SetKeepAspect(bool Value) { FKeepAspect = Value; }
    const std::string& PadColor() const { return FPadColor; }
    // Throws "Invalid 0xRRGGBB[AA] color string: '%s'" for a colour the
    // libraries cannot read; empty stores "violet".
    void SetPadColor(const std::string& Value);
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    bool Locked() const { return FLocked.load() != 0; }
    // Why pictures of a file were left out of the last join input; empty
    // when every file's pictures went through.
    std::string LostVideo();
    // Why the last join input ended before its end, naming the file: one
    // that could not be read to its end, or that changed since it was
    // added. Empty when every file it read was whole.
    std::string Failure();

    // Adds "ffjoin" to the engine's input-format registry (again: no change).
    // Throws engine::EAssertionFailed when the libraries are not loaded.
    static void RegisterJoinerFormat();

private:
    friend struct TJoinAccess;

    void CheckUnlocked() const;
    TFFDecoder* Decoder(int Index) const;
    // Fills the wanted values, the readers' filters, sound formats and time
    // origins and the frame rate of the joined pictures (the first file's
    // that is valid).
    void Prepare();
    int ReadPacket(TJoinReader* AReader, AVFormatContext* AContext, AVPacket* APacket);
    int SeekTime(int64_t ATimestamp, int AFlags);
    // Where file AIndex starts in the join input: the lengths of the files
    // before it end to end (FileLength), or AV_NOPTS_VALUE.
    int64_t FileOffset(int AIndex) const;
    // Microseconds: where the packets served from the file ended, once it
    // was read to its end; else its container's length, or AV_NOPTS_VALUE
    // when that is not positive.
    int64_t FileLength(int AIndex) const;
    // The current file has been read to its end (ARead false: it had
    // nothing to serve): the reason it is not whole, or empty (and its
    // length is noted).
    std::string EndOfFile(TFFDecoder* ADecoder, bool ARead);
    // Why the current file is not whole, by what its container declares,
    // what reading it met and what of its decoded share could not be placed,
    // in the words of a conversion that fell short where its length shows
    // how much; empty when it is whole.
    std::string ShortFile(TFFDecoder* ADecoder);
    // Forgets what was served of the current file; AAt: where reading it
    // goes on, in its own time.
    void StartFile(int64_t AAt);
    // A picture of the pad colour (or ALast, the file's last picture, again),
    // or silence, from where the kind's served part of the current file ends
    // (before ATo for the sound), into APacket.
    int PadPicture(int64_t AOffset, AVPacket* APacket, const TFrameInfo* ALast = nullptr);
    int Silence(int64_t AOffset, int64_t ATo, AVPacket* APacket);
    // The current file's sound block into APacket, where the sound served
    // before it ends; the part that lies before that by more than the
    // stamps' wander is left out. AVERROR(EAGAIN) when nothing is left.
    // AEnd: where the file's container ends its sound, in its own time, or
    // AV_NOPTS_VALUE.
    int SoundBlock(int64_t AOffset, const TWaveInfo& AWave, AVPacket* APacket, int64_t AEnd);
    // Moves the served sound of the current file on by ASamples, the sound
    // in APacket, and stamps APacket with where they lie.
    void ServeSamples(int64_t AOffset, int64_t ASamples, AVPacket* APacket);
    // A kind of the current file has ended before the file: what it served
    // itself reached where its container says the stream ends.
    bool KindEnded(TFFDecoder* ADecoder, bool AVideo);
    // Where the current file's container says a kind's stream ends, in the
    // file's own time; AV_NOPTS_VALUE where it states no length.
    int64_t StatedEnd(TFFDecoder* ADecoder, bool AVideo);
    // Reads file AIndex through once, by a reader of its own, for the breaks
    // in its stamps and its length (a format whose stamps may start again).
    void ReadThrough(int AIndex);
    // The current file's declarations, read once.
    const engine::TDeclaredExtent& Declarations(TFFDecoder* ADecoder);
    // The merge was stopped: the join input's own interrupt says so.
    bool Stopped() const;
    // Where the current file's stated length ends with a second's slack;
    // INT64_MAX where it states none. A stamp past it is carried on.
    int64_t FillBound(TFFDecoder* ADecoder);
    // Opens file AIndex for reading (the file open before is closed): empty,
    // or why it cannot be read, or that it is not the file that was added.
    std::string OpenFile(int AIndex);
    // Closes the open file, if any, and frees what its reader held.
    void CloseFile();
    // With FReadLock held: marks the open input as reset and forgets it.
    void DetachReader();
    // A picture of the reader in the joined size and format, into AData (of
    // the joined picture's size); false when it cannot be had.
    bool PictureBytes(const TFrameInfo& AFrame, uint8_t* AData);
    // Brings a picture the file's filter left in another size or format to
    // the joined one, into APacket's data; false when it cannot.
    bool ConvertPicture(const TFrameInfo& AFrame, uint8_t* AData);
    void NoteLostVideo(const std::string& AText);
    // Pieces of one recording (ff_join_pieces.cpp): marks the runs of files
    // each of which goes on from the one before, read as one by the first's
    // reader; the number of files read from AIndex on; why the pieces after
    // the current run's first are not whole, or one of them failed, naming it.
    void JoinPieces();
    int RunOf(int AIndex) const;
    std::string PiecesFailure(TFFDecoder* ADecoder);

    std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
    // What the merge needs of a file before it reads it, probed when it was
    // added: its kinds, its first picture and sound formats, its container's
    // length and where its first streams start (microseconds; none:
    // AV_NOPTS_VALUE).
    struct TFileFacts {
        bool Video = false;
        bool Audio = false;
        TVideoStreamInfo VideoInfo;
        int Turns = 0; // clockwise quarter turns its display matrix stands the pictures up by
        int UprightWidth() const { return Turns % 2 ? VideoInfo.Height : VideoInfo.Width; }
        int UprightHeight() const { return Turns % 2 ? VideoInfo.Width : VideoInfo.Height; }
        int Channels = 0;
        int SampleRate = 0;
        int64_t Duration = AV_NOPTS_VALUE;
        int64_t VideoStart = AV_NOPTS_VALUE;
        int64_t AudioStart = AV_NOPTS_VALUE;
        // What tells whether it goes on from the file before it.
        TPieceFacts Piece;
        // Its format's stamps may start again (MPEG-TS and -PS, Ogg).
        bool Restarts = false;
    };
    // Beside each file: its name, forced format and what it was when it was
    // added, and where the packets served from it ended once it was read to
    // its end (-1 before).
    struct TFileRead {
        std::string Name;
        std::string Format;
        engine::TFileIdentity Identity;
        int64_t End = -1;
        // Of the file as its reader opened it, while it is open.
        engine::TInputDescriptor Own;
        TFileFacts Facts;
        // What its container declares of its extent, read once while it is
        // open.
        bool DeclaredRead = false;
        engine::TDeclaredExtent Declared;
        // Whether its stamps, of a format where they may start again, break
        // somewhere or could not be read through (1) or not (0); -1 until
        // first asked. Where it was read through: the breaks, and its length
        // (microseconds; -1 where none was found).
        int Breaks = -1;
        std::vector<engine::TStampBreak> StampBreaks;
        int64_t Measured = -1;
        // Microseconds of its own time past which no stamp of it is filled
        // up to (INT64_MAX where it states no length); AV_NOPTS_VALUE until
        // first asked.
        int64_t Bound = AV_NOPTS_VALUE;
        // The files read as one from it (1: itself alone; 0: read with the
        // one before), and their length as one (AV_NOPTS_VALUE: unknown).
        int Run = 1;
        int64_t RunLength = AV_NOPTS_VALUE;
    };
    std::vector<TFileRead> FRead;
    int FDesireVideoWidth = 0;
    int FDesireVideoHeight = 0;
    int FDesireVideoFormat = -1;
    int FDesireAudioChannels = 0;
    int FDesireAudioSampleRate = 0;
    int FDesireAudioSampleFormat = 1;
    std::string FLastErrMsg;
    std::atomic<int> FLocked{0};
    int FCurrentIndex = -1;
    // The one file open, or -1.
    int FOpenIndex = -1;
    AVRational FFrameRate{30, 1};
    bool FDisableAudio = false;
    bool FDisableVideo = false;
    bool FKeepAspect = true;
    std::string FPadColor = "violet";
    TJoinReader* FReader = nullptr;
    SwsContext* FConvert = nullptr;
    // Pictures served from the current file, and the first loss.
    int64_t FPictures = 0;
    std::string FLostVideo;
    // Of the current file, in its own time: where its served pictures and
    // sound end, pad pictures and silence included (the next filler starts
    // there), and where those it gave itself end (-1 before the first).
    int64_t FVideoNext = 0;
    int64_t FAudioNext = 0;
    // The served sound counted in samples from FAudioFrom, so that FAudioNext
    // gathers no rounding over a long file.
    int64_t FAudioFrom = 0;
    int64_t FAudioSamples = 0;
    // Where reading the current file began, in its own time.
    int64_t FFileFrom = 0;
    // Sound samples of the current file decoded, and served of them.
    int64_t FDecodedSound = 0;
    int64_t FServedSound = 0;
    // Pictures of the current file stamped before those served before them.
    int64_t FBackPictures = 0;
    // Microseconds taken off the current file's picture and sound stamps:
    // the jumps past its stated length carried on.
    int64_t FVideoCarry = 0;
    int64_t FAudioCarry = 0;
    // The current file is read from its start, not from where a seek went.
    bool FFromStart = true;
    int64_t FVideoEnd = -1;
    int64_t FAudioEnd = -1;
    // A picture or sound block of the current file decoded and waiting
    // behind the filler that goes before it.
    enum THeld { hdNone, hdVideo, hdAudio };
    THeld FHeld = hdNone;
    // The current file was read to its end; fillers up to its end follow.
    bool FEnding = false;
    // A gap in the current file's sound past the stamps' wander is being
    // filled, or an overlap left out: to its end, whatever is left of it.
    bool FFilling = false;
    bool FDropping = false;
    // The first file that was not whole.
    std::string FFailure;
    // The interrupt of the join input open, which the engine's stop trips.
    AVIOInterruptCB FInterrupt{};
    // The merge's picture of the pad colour, made when the join input opens.
    std::vector<uint8_t> FPadPicture;

    // Key in the list of live joiners.
    int64_t FId = 0;
    // Held by the join input's callbacks while they work, and by Reset while
    // it detaches the input, so the UI thread never frees a file under a read.
    std::mutex FReadLock;
};

class TFFJoiner : public TCustomJoiner {
public:
    using TCustomJoiner::TCustomJoiner;
};

// The picture filter that brings one file from sw x sh @ sf to dw x dh @ df;
// empty when nothing changes.
std::string ScalePadFilter(int sw, int sh, int dw, int dh, AVPixelFormat sf, AVPixelFormat df, bool AKeepAspect,
                           const std::string& APadColor);

} // namespace media
