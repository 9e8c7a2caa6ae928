// The media reader: opens one media file, answers questions about its
// container and streams, decodes pictures (optionally through a filter
// graph) into a picture of its own and into bitmaps, decodes sound and
// resamples it to one wanted format, and seeks by time or bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_base.h"
#include "engine/ff_lib_list.h"
#include "engine/ff_options.h"
#include "engine/format_converter.h"
#include "engine/input_stamps.h"
#include "engine/whole_file.h"
#include "media/ff_join_pieces.h"
#include "platform/graphics/bitmap.h"

namespace media {

using TPathFileName = std::string;

// Where a length comes from: the container's index or header (exact), the
// file's packets read to their end (measured), or the libraries' guess from
// the bit rate of the first packets (estimated; raw ADTS AAC, MP3 without a
// Xing or VBRI header), which can be off by half or more.
enum TDurationKind { dkUnknown, dkExact, dkMeasured, dkEstimated };

// The container's information.
struct TFileStreamInfo {
    int64_t StartTime = AV_NOPTS_VALUE; // microseconds
    int64_t Duration = -1;              // microseconds
    TDurationKind DurationKind = dkUnknown;
    int32_t BitRate = -1;
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

// Start times and durations in the stream's time base, their *Scaled twins in
// microseconds; -1 when not set.
struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;
    int64_t StartTimeScaled = -1;
    int64_t Duration = -1;
    int64_t DurationScaled = -1;
    TDurationKind DurationKind = dkUnknown;
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float SampleAspectRatio = -1.0f;
    float DisplayAspectRatio = -1.0f;
    AVRational SAR{0, 1};
    AVRational DAR{0, 1};
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational FrameRate{0, 1};
};

struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;
    int64_t StartTimeScaled = -1;
    int64_t Duration = -1;
    int64_t DurationScaled = -1;
    TDurationKind DurationKind = dkUnknown;
    int32_t BitRate = -1;
    int32_t Channels = -1;
    int32_t SampleRate = -1;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

struct TSubtitleStreamInfo {
    std::string Language;
    std::string CodecName;
    // 0 bitmap subtitle, 1 text subtitle, -1 other or not set.
    int32_t SubFormat = -1;
};

// The libraries' own program record, copied whole (its pointers stay the
// open file's).
using TAVProgram = AVProgram;

// (Sender, AFormatContext)
using TBeforeFindStreamInfoEvent = std::function<void(plat::TObject* Sender, AVFormatContext* AFormatContext)>;

// Aborts blocking library calls of a reader (the opaque value) whose read
// time-out has passed; 1 aborts.
int DecoderInterruptCallback(void* opaque);

// The sound formats a real file can hold. Outside them the reader refuses a
// stream before any buffer or resampler is sized by it: the resampler's
// tables grow with the ratio of the rates, its output with the ratio times
// the frame length (a 1 Hz frame of 4096 samples would ask for 44100 times
// that at 44.1 kHz).
constexpr int MinAudioSampleRate = 1000;
constexpr int MaxAudioSampleRate = 768000;
constexpr int MaxAudioChannels = 64;

// Empty for a sample rate and channel count within those bounds, else why not.
std::string AudioFormatProblem(int ASampleRate, int AChannels);

class TCustomDecoder : public engine::TFFBaseComponent {
public:
    explicit TCustomDecoder(plat::TComponent* AOwner = nullptr);
    ~TCustomDecoder() override;

    static bool AVLibLoaded();
    bool LoadAVLib(const std::string& APath);
    static void UnloadAVLib();

    bool opt_default(const std::string& opt, const std::string& arg);
    // Codec and format options in command-line syntax ("-probesize 5000000");
    // False when some option was refused.
    bool DefaultOptions(const std::string& AOptions);

    // Throws "Library %s not loaded." when the reader's libraries are not.
    bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = std::string());
    virtual void CloseFile();
    // Opens the same file again with the same options (rewinds it).
    bool ReloadFile();
    // Pieces of one recording that follow the file LoadFile opens: read
    // after it as one byte stream. A setting, kept across files.
    const std::vector<TPieceFile>& NextPieces() const { return FNextPieces; }
    void SetNextPieces(std::vector<TPieceFile> Value) { FNextPieces = std::move(Value); }
    // The open file's bytes with its pieces; null without pieces.
    const TPieceBytes* PieceBytes() const { return FPieceBytes.get(); }
    // The same, keeping what MeasureDuration found of the file.
    bool ReopenKeepingMeasure();

    // For a file just opened whose length the libraries only estimated:
    // reads its packets (without decoding them) to their end, keeps the
    // lengths and bit rates found for the records, marked dkMeasured, and
    // rewinds to the start. A stream's length is the time its packets play,
    // breaks in their time stamps left out. Reads nothing when the lengths
    // are exact, or when the file is larger than AByteLimit bytes. A file of
    // more than APacketLimit packets, a read failure, a stop (StopRequested)
    // or a file that cannot be rewound keeps the estimate. True when the
    // file's length is no estimate afterwards.
    // A file whose format's stamps may start again is read through for
    // breaks even where its length seems stated; a break found makes its
    // length the measured one.
    bool MeasureDuration(int64_t AByteLimit = MeasureByteLimit, int64_t APacketLimit = MeasurePacketLimit);
    // Whether the open file's format lets its stamps start again or jump
    // (MPEG-TS and -PS, Ogg).
    bool Restarts() const;
    // Whether MeasureDuration read the file through for breaks, and found
    // its stamps going back or jumping on.
    bool BreaksRead() const { return FBreaksRead; }
    bool StampsBreak() const { return FStampsBreak; }
    // Where the reading through found the stamps break and took a new
    // offset on (only where the format's stamps may restart); a seek goes
    // into the right part by them.
    const std::vector<engine::TStampBreak>& StampBreaks() const { return FStampBreaks; }
    // What another reader's reading through the same file found: no reading
    // of this one's own is needed (but for Ogg, whose chains it enters only
    // once it has read them).
    void KeepBreaks(bool ABreak, std::vector<engine::TStampBreak> ABreaks);
    // The limits keep the probe of a very long file short: 128 MiB hold 56
    // minutes of MP3 at 320 kbit/s, 400,000 packets 2.9 hours of MP3 at any
    // rate.
    static constexpr int64_t MeasureByteLimit = 128 * 1024 * 1024;
    static constexpr int64_t MeasurePacketLimit = 400000;

    bool IsAudioStream(int AStreamIndex);
    bool IsVideoStream(int AStreamIndex);
    bool IsSubtitleStream(int AStreamIndex);
    // A picture stored with the sound (an MP3's or M4A's cover): a video
    // stream of one picture that lasts no time. It is not counted among the
    // video streams, nor taken as the first one.
    bool IsAttachedPicture(int AStreamIndex) const;

    // Index < 0: the first stream of that kind.
    TAudioStreamInfo GetAudioStreamInfos(int Index);
    TVideoStreamInfo GetVideoStreamInfos(int Index);
    TSubtitleStreamInfo GetSubtitleStreamInfos(int Index);
    TAVProgram GetProgrames(int Index);

    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread = Value; }
    const TBeforeFindStreamInfoEvent& OnBeforeFindStreamInfo() const { return FOnBeforeFindStreamInfo; }
    void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent Value) { FOnBeforeFindStreamInfo = std::move(Value); }

    // Asked before each packet MeasureDuration reads; true stops it (the
    // loader's Cancel).
    void SetStopRequested(std::function<bool()> Value) { FStopRequested = std::move(Value); }

    AVFormatContext* FileHandle() const { return FFileHandle; }
    // Borrows a context opened elsewhere (never closed here); null closes.
    // Throws "Library %s not loaded." when the reader's libraries are not.
    virtual void SetFileHandle(AVFormatContext* Value);

    std::string FileName();
    int64_t FileSize() const { return FFileSize; }
    const std::string& ForceFormat() const { return FForceFormat; }
    std::string FormatName();
    std::string FormatLongName();
    bool GetLongCodecName() const { return FGetLongCodecName; }
    void SetGetLongCodecName(bool Value) { FGetLongCodecName = Value; }
    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    TFileStreamInfo FileStreamInfo();
    std::string FileInfoText();
    int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
    int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
    int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }
    TAudioStreamInfo FirstAudioStreamInfo() { return GetAudioStreamInfos(-1); }
    TVideoStreamInfo FirstVideoStreamInfo() { return GetVideoStreamInfos(-1); }
    TSubtitleStreamInfo FirstSubtitleStreamInfo() { return GetSubtitleStreamInfos(-1); }
    const std::string& LastErrMsg() const { return FLastErrMsg; }

protected:
    friend int DecoderInterruptCallback(void* opaque);

    virtual void RecountStreams();
    // Stores the text in LastErrMsg and logs it at the logger level of the
    // library level ALevel.
    void LogMessage(int ALevel, const std::string& AMsg);
    void LogMessageFmt(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 3, 4)));
    // To the logger only.
    void Log(int ALevel, const std::string& AMsg) const;
    // Whether the logger keeps lines of library level ALevel; per-frame
    // texts are built only then.
    bool LogWanted(int ALevel) const;
    void LogFmt(int ALevel, const char* AFormat, ...) const __attribute__((format(printf, 3, 4)));
    // The file's stream, or null (reported) for a bad index or no file.
    AVStream* StreamOf(int AStreamIndex);
    AVMediaType StreamType(int AStreamIndex) const;
    // The stream of a record of one kind (Index < 0: the first of the kind),
    // or null after reporting why not.
    AVStream* KindStream(int Index, AVMediaType AType);
    // The index of a stream of the kind: AIndex, or for AIndex < 0 APreferred
    // when set and else the first of the kind; -1 after reporting why not.
    int KindStreamIndex(int AIndex, AVMediaType AType, int APreferred = -1);
    // The average frame rate when known, else the real base rate.
    static AVRational StreamFrameRate(const AVStream* AStream);
    // Scaler flags picked up while opening a file; nothing to do here.
    virtual void ApplySwsFlags(int /*AFlags*/) {}
    // The stream's length and where it comes from, into the record.
    template <class TInfo> void FillDuration(TInfo& AInfo, const AVStream* AStream) const;

    AVFormatContext* FFileHandle = nullptr;
    std::unique_ptr<engine::TFFOptions> FOptions;
    bool FOwnHandle = false;
    std::string FLastErrMsg;
    std::string FForceFormat;
    int64_t FFileSize = -1;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStreamIndex = -1;
    int FFirstVideoStreamIndex = -1;
    int FFirstSubtitleStreamIndex = -1;
    bool FTriggerEventInMainThread = true;
    bool FGetLongCodecName = true;
    // Library clock (microseconds) before each blocking call.
    int64_t FLastRead = 0;
    TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
    std::function<bool()> FStopRequested;
    std::string FDefaultOptions;
    std::vector<TPieceFile> FNextPieces;
    std::unique_ptr<TPieceBytes> FPieceBytes;
    // What MeasureDuration found in the open file: the container's length in
    // microseconds and its bit rate, each stream's length in its time base
    // (-1: none found) and bit rate.
    bool FMeasured = false;
    bool FBreaksRead = false;
    bool FStampsBreak = false;
    std::vector<engine::TStampBreak> FStampBreaks;
    int64_t FMeasuredDuration = -1;
    int64_t FMeasuredBitRate = -1;
    std::vector<int64_t> FMeasuredStreamDurations;
    std::vector<int64_t> FMeasuredStreamBitRates;

private:
    void StreamLine(int AIndex, std::vector<std::string>& ALines);
    // The lengths of plain sound whose data runs to the file's end, from the
    // bytes there; false for any other file.
    bool MeasureDataToEnd();
    // Back to the file's start after reading ahead (it is opened again where
    // it will not seek there); false when it cannot be had again.
    bool Rewind();
    // For a file too large to read through whose stamps may start again:
    // its stamps sampled across its bytes, and bisected where they break,
    // give the time it plays. True when breaks were found and its length
    // measured so (rewound to its start).
    bool MeasureBySamples();
    // The stamp (microseconds) of the first packet of stream AStream read
    // from byte APosition on, or AV_NOPTS_VALUE.
    int64_t StampAt(int AStream, int64_t APosition);
    // Microseconds the packets of AStream play from the one at AFrom, the
    // first read from byte APosition on, across the breaks after it, to the
    // one at ATo; -1 when they cannot be read.
    int64_t PlayedAcross(int AStream, int64_t APosition, int64_t AFrom, int64_t ATo);
    // The libraries' own word on how exact the container's lengths are.
    TDurationKind ContainerDurationKind(int64_t ADuration) const;
};

enum TDecodeType { dtBoth, dtVideo, dtAudio };
enum TDecodeResult { drVideo, drAudio, drError };

// The last decoded picture; Picture lies over Buffer, which only grows.
struct TFrameInfo {
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Width = -1;
    int Height = -1;
    bool IsKeyFrame = false;
    bool IsInterlaced = false;
    bool IsTopFieldFirst = false;
    int PictureType = 0;
    int64_t PTS = AV_NOPTS_VALUE; // microseconds from the stream start
    int64_t OriginalDTS = AV_NOPTS_VALUE;
    int64_t OriginalPTS = AV_NOPTS_VALUE;
    int StreamIndex = -1;
    int64_t Position = -1;
    bool Ready = false;
    engine::TPicture Picture;
    uint8_t* Buffer = nullptr;
    int Size = 0;
    AVFrame* Frame = nullptr;
};

// The last decoded sound block, in the wanted format.
struct TWaveInfo {
    int Channels = 0;
    int SampleRate = 0;
    AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
    int BytesPerSample = 0;
    int BytesPerSecond = 0;
    int64_t PTS = AV_NOPTS_VALUE; // microseconds from the stream start
    int64_t OriginalDTS = AV_NOPTS_VALUE;
    int64_t OriginalPTS = AV_NOPTS_VALUE;
    int StreamIndex = -1;
    bool Ready = false;
    uint8_t* Buffer = nullptr;
    int Size = 0;
    int64_t Duration = AV_NOPTS_VALUE; // microseconds
};

// The decoded sound as last seen, and the resampler from it.
struct TAudioParam {
    int freq = -1;
    int channels = -1;
    AVChannelLayout channel_layout{};
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
    SwrContext* swr_ctx = nullptr;
    int st_idx = -1;
};

class TFFDecoder : public TCustomDecoder {
public:
    explicit TFFDecoder(plat::TComponent* AOwner = nullptr);
    ~TFFDecoder() override;

    void CloseFile() override;
    // Microseconds, or a byte position with sfByte.
    virtual bool Seek(int64_t APTS, engine::TSeekFlags ASeekFlags);
    virtual void ResetResampler();

    // The I/O context's byte position; -1 without one.
    int64_t Position();

    // The next picture of a video stream into FrameInfo.
    bool Decode(int AStreamIndex = -1);
    // The next picture or sound block of the selected streams.
    TDecodeResult Decode(TDecodeType AType);
    bool DecodeNextKeyFrame(int AStreamIndex = -1);
    bool DecodePreviousFrame(int AStreamIndex = -1);
    bool DecodePreviousKeyFrame(int AStreamIndex = -1);
    // The next sound block into WaveInfo.
    bool DecodeAudio(int AStreamIndex = -1);
    // Up to ACount bytes of decoded sound; a null buffer only tells how many
    // are at hand. -1 on failure.
    int ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex = -1);

    bool CopyToBitmap(plat::TBitmap& ABitmap);
    // The converted picture's description, or null.
    const engine::TDIB* GetBitmapPtr();

    int BitmapBitsPixel() const { return FFormatConv->BitsPixel(); }
    void SetBitmapBitsPixel(int Value) { FFormatConv->SetBitsPixel(Value); }
    // EOF is the C library's macro, hence the name.
    bool Eof() const { return FEOF; }
    // What reading and decoding met at the streams' ends: a last packet cut
    // short, a last frame damaged.
    engine::TEndFacts EndFacts() const { return FCutUnits.Facts(); }
    // The read failure that ended reading the file (AVERROR_EOF at its
    // end); 0 while reading goes on.
    int ReadError() const { return FReadError; }
    const TFrameInfo& FrameInfo() const { return FPicture; }
    const TWaveInfo& WaveInfo() const { return FWaveInfo; }
    const std::string& VideoFilters() const { return Fvfilters; }
    void SetVideoFilters(const std::string& Value) { Fvfilters = Value; }

    int DesireAudioChannels() const { return FDesireAudioChannels; }
    void SetDesireAudioChannels(int Value);
    int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
    void SetDesireAudioSampleRate(int Value);
    AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
    void SetDesireAudioSampleFormat(AVSampleFormat Value);

    // Microseconds of container time from which picture and sound stamps
    // are counted, and from which Seek counts: AV_NOPTS_VALUE (the default)
    // counts each stream from its own start. A setting, kept across files.
    // The joiner sets the start of a file's kept streams, so that a sound that
    // starts after the pictures keeps its place against them.
    int64_t TimeOrigin() const { return FTimeOrigin; }
    void SetTimeOrigin(int64_t Value) { FTimeOrigin = Value; }

    // The joiner steps through its files with these.
    AVRational FrameRate() const { return FFrameRate; }
    int SeekIndex() const { return FSeekIndex; }
    void SetSeekIndex(int Value) { FSeekIndex = Value; }

protected:
    void ApplySwsFlags(int AFlags) override;

    AVRational FFrameRate{0, 0};
    int FSeekIndex = -1;

private:
    using TCodecPtr = engine::TCodecContextPtr;

    // The packet a picture or sound block came out of.
    struct TPacketStamp {
        int64_t dts = AV_NOPTS_VALUE;
        int64_t pts = AV_NOPTS_VALUE;
        int64_t pos = -1;
        int stream_index = -1;
        int flags = 0;
    };

    enum TReceive { rcPicture, rcNeedInput, rcDrained };

    // A stamp in the stream's time base as microseconds from the time origin
    // (or the stream's start).
    int64_t StampMicroseconds(int64_t ATimestamp, const AVStream* AStream) const;

    bool CheckSeekable();
    bool CanSeek();
    int SelectVideoStream(int AStreamIndex);
    int SelectAudioStream(int AStreamIndex);
    AVCodecContext* OpenCodec(int AIndex, AVMediaType AType);
    void CloseCodecs();
    void ResetPicture();
    void ResetWaveInfo();
    void FreeFilterGraph();
    bool IsImage2();

    // The packet loops: reading, the refusal after the end and the end's report.
    // ReadPacket: 1 read, 0 the end of the input (FEOFpkt set), -1 reported.
    int ReadPacket(AVPacket* APacket, const char* AOperation);
    // A packet of a stream being decoded, its stamps made whole and
    // continuous as a conversion makes them before decoding.
    void StampPacket(AVPacket* APacket, const AVCodecContext* ADecoder) {
        FStamps.Stamp(this, FFileHandle, APacket, ADecoder);
    }
    // In a file whose stamps break, where the breaks are known: goes to the
    // key packet before ATarget (microseconds of the corrected stamps) in
    // the part that holds it, by byte position, and takes that part's
    // offset on. False where it cannot (the stamps' corrections are then
    // forgotten, as after any seek).
    bool SeekIntoPart(int64_t ATarget);
    // The first key packet of stream AIndex read from byte APos on, before
    // byte AEnd: its own stamp (microseconds) and position.
    bool KeyPacketAfter(int64_t APos, int64_t AEnd, int AIndex, int64_t& AStamp, int64_t& AAt);
    // Ogg: where the last page that begins a stream at or before byte APos
    // starts; -1 when none is found.
    int64_t ChainHeadBefore(int64_t APos);
    bool RefuseAfterEnd(const char* AOperation);
    void ReportEnd(const char* AOperation);

    // Video: the packet (an empty one starts draining) goes to the decoder;
    // pictures come out one at a time.
    void SendVideoPacket(const AVPacket* APacket);
    TReceive ReceiveVideoPicture();
    int ConfigureVideoFilters(const std::string& AFilters, AVStream* AStream);
    void StorePicture(AVFrame* AFrame, const TPacketStamp& AStamp);

    // Audio: 1 with a block, 0 without, negative on a resampling failure. An
    // empty packet drains the decoder and the resampler into one block.
    int DecodeAudioPacket(TAudioParam& AParam, AVCodecContext* ACodec, const AVPacket* APacket);
    int ResampleAudioFrame(int AOffset, AVFrame* AFrame, TAudioParam& AParam);
    int FlushResampler(int AOffset, TAudioParam& AParam);
    int AppendAudio(int AOffset, const uint8_t* AData, int ALength);
    // Output planes over the resampled buffer for ACount samples.
    bool PrepareResampleBuffer(int ACount, uint8_t** APlanes);
    // The converted samples as one block (planes one after another).
    int PackResampled(int ASamples, int ACount);

    TCodecPtr FVideoCodec;
    int FVideoCodecIndex = -1;
    bool FVideoFlushSent = false;
    bool FVideoDrained = false;
    std::unique_ptr<engine::TFormatConverter> FFormatConv;
    int FDesireVideoIndex = -1;
    AVFrame* FDecodedFrame = nullptr;
    AVFrame* FFilteredFrame = nullptr;
    bool FEOF = false;
    bool FEOFpkt = false;
    // The read failure that started draining.
    int FReadError = 0;
    // The stamps' corrections and those made up so far.
    engine::TReaderStamps FStamps;
    // A seek by position: packets of this stream before its first key
    // packet are skipped (-1: none waits).
    int FWaitKey = -1;
    engine::TCutUnits FCutUnits;
    TFrameInfo FPicture;
    int64_t FLastPTS = AV_NOPTS_VALUE;
    TPacketStamp FVideoStamp;
    std::string Fvfilters;
    std::string Flast_vfilters;
    AVFilterContext* Fbuffersink_ctx = nullptr;
    AVFilterContext* Fbuffersrc_ctx = nullptr;
    AVFilterGraph* Ffilter_graph = nullptr;
    bool FFilterClosed = false;

    TWaveInfo FWaveInfo;
    int FDesireAudioChannels = 2;
    int FDesireAudioSampleRate = 44100;
    AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
    // nb_channels 0: the default layout of the wanted channel count.
    AVChannelLayout FDesireChannelLayout{};
    int FDesireAudioIndex = -1;
    TCodecPtr FAudioCodec;
    int FAudioCodecIndex = -1;
    bool FAudioDrained = false;
    AVFrame* FAudioDecodedFrame = nullptr;
    uint8_t* FAudioBuffer = nullptr;
    int FAudioSize = 0;
    uint8_t* FResampledBuffer = nullptr;
    unsigned FResampledSize = 0;
    TAudioParam FAudioParam;
    int FRemainsAudioSize = 0;
    // End of the last sound block, for a block that comes without a time.
    int64_t FLastAudioEnd = AV_NOPTS_VALUE;
    int64_t FTimeOrigin = AV_NOPTS_VALUE;
};

} // namespace media
