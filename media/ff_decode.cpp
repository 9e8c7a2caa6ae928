/*
 * Opens a media file through the FFmpeg libraries and answers questions about its streams,
 * programs, metadata and length. LoadFile closes the file that was open, then opens and probes the
 * new one with the options parsed before; RecountStreams follows each change of handle and resets
 * the cached counts and measured values. The queries read the handle and those caches, and on a
 * bad index or a missing file they log and return an empty result. MeasureDuration may replace an
 * estimated length with one worked out from the packets, and rewinds or reopens the file
 * afterwards. FLastRead is renewed before opening, probing, reading and seeking, because the
 * interrupt callback counts its timeout from there.
 */
#include "media/ff_decode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <tuple>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"

namespace media {

namespace {

using engine::ToMicroseconds;

// Fixed-point text with '.' whatever the locale.
std::string Fixed(double Value, int Decimals) {
    // Text that does not fit in 128 characters, such as that of 1e300, also comes out as "nan".
    char buffer[128];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed, Decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("nan");
}

// A context filled from the stream's parameters; null when that fails.
engine::TCodecContextPtr ParametersContext(const AVStream* Stream) {
    engine::TCodecContextPtr context(engine::lib::avcodec_alloc_context3(nullptr));
    if (!context || engine::lib::avcodec_parameters_to_context(context.get(), Stream->codecpar) < 0) return nullptr;
    return context;
}

std::string CodecNameOf(const AVStream* Stream, bool WithLongName) {
    engine::TCodecContextPtr context = ParametersContext(Stream);
    return context ? engine::CodecNameText(context.get(), false, WithLongName) : std::string();
}

// A stream time base with a zero denominator is repaired where it lies.
void RepairTimeBase(AVStream* Stream) {
    // A base of 5/0 becomes 5/5, one second a tick, and 0/0 becomes 0/1. The stream itself is
    // changed, so later readers of its time base see the repaired value.
    if (Stream->time_base.den == 0) Stream->time_base.den = Stream->time_base.num != 0 ? Stream->time_base.num : 1;
}

template <class TInfo> void FillCommon(TInfo& Info, AVStream* Stream, bool WithLongName) {
    Info.Language = engine::MetadataValue(Stream->metadata, "language", std::string());
    Info.CodecName = CodecNameOf(Stream, WithLongName);
    // Has to come before the two conversions below, which use the time base.
    RepairTimeBase(Stream);
    Info.StartTime = Stream->start_time;
    // The scaled fields keep their defaults when the container gives no value.
    if (Stream->start_time != AV_NOPTS_VALUE)
        Info.StartTimeScaled = ToMicroseconds(Stream->start_time, Stream->time_base);
    Info.Duration = Stream->duration;
    if (Stream->duration != AV_NOPTS_VALUE) Info.DurationScaled = ToMicroseconds(Stream->duration, Stream->time_base);
    Info.BitRate = static_cast<int32_t>(Stream->codecpar->bit_rate);
}

int MetadataInt(const AVDictionary* Dict, const char* Key) {
    const std::string text = engine::MetadataValue(Dict, Key, std::string());
    int32_t value = 0;
    // A missing key, or text that TryStrToInt refuses, gives 0.
    return engine::TryStrToInt(text, value) ? value : 0;
}

// Seconds with six decimals of a timestamp in TimeBase; empty for no value.
std::string SecondsText(int64_t Timestamp, AVRational TimeBase) {
    if (Timestamp == AV_NOPTS_VALUE) return std::string();
    // A base of 1/AV_TIME_BASE is already in microseconds and needs no conversion.
    if (TimeBase.num != 1 || TimeBase.den != AV_TIME_BASE) Timestamp = ToMicroseconds(Timestamp, TimeBase);
    // Negating after adding 1 avoids the overflow that the lowest int64_t would cause. For
    // -1500000 it gives 1499999 + 1 = 1500000, printed as "-1.500000". The sign is written apart,
    // since -0.5 seconds has a whole part of 0 that could not carry it.
    const uint64_t magnitude =
        Timestamp < 0 ? static_cast<uint64_t>(-(Timestamp + 1)) + 1 : static_cast<uint64_t>(Timestamp);
    return (Timestamp < 0 ? "-" : "") + engine::FormatOptionText("%llu.%.6llu",
                                                                 static_cast<unsigned long long>(magnitude / 1000000),
                                                                 static_cast<unsigned long long>(magnitude % 1000000));
}

double RoundHalfEven(double Value) {
    return std::nearbyint(Value); // the default rounding mode: halves to even
}

std::string FpsText(AVRational Value, const char* Suffix) {
    const double d = av_q2d(Value);
    // Works in hundredths to pick the shortest form. 30000/1001 gives 2997 and prints "29.97";
    // 25/1 gives 2500 and prints "25"; 90000/1 gives 9000000, a multiple of 100000, and prints
    // "90k". A rate that rounds to 0 hundredths gets four decimals.
    const int64_t v = static_cast<int64_t>(RoundHalfEven(d * 100));
    if (v == 0) return Fixed(d, 4) + " " + Suffix;
    if (v % 100) return Fixed(d, 2) + " " + Suffix;
    if (v % (100 * 1000)) return Fixed(d, 0) + " " + Suffix;
    return Fixed(d / 1000, 0) + "k " + Suffix;
}

// The "Metadata:" block of a dictionary, one list line per text line.
void MetadataBlock(const AVDictionary* Dict, const std::string& Indent, std::vector<std::string>& Lines) {
    using engine::lib::av_dict_get;
    const int count = Dict ? engine::lib::av_dict_count(Dict) : 0;
    // A dictionary that holds nothing but the language gets no block, because StreamLine shows the
    // language in the stream's own line.
    if (count == 0 || (count == 1 && av_dict_get(Dict, "language", nullptr, 0))) return;
    Lines.push_back(Indent + "Metadata:");
    const AVDictionaryEntry* entry = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one back
    // steps to the next.
    while ((entry = av_dict_get(Dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (std::strcmp(entry->key, "language") == 0) continue;
        std::string line = engine::FormatOptionText("%s  %-16s: ", Indent.c_str(), entry->key);
        const char* p = entry->value ? entry->value : "";
        while (*p) {
            // Takes the text up to the next control character. At most 255 characters of each
            // stretch are kept, while p moves over all of it, so the rest of a longer stretch is
            // left out.
            const size_t length = std::strcspn(p, "\x08\x0a\x0b\x0c\x0d");
            line.append(p, std::min<size_t>(length, 255));
            p += length;
            if (*p == '\r') line += ' ';
            // A line feed starts a new output line with an empty key column, a carriage return
            // becomes a space, and the other control characters vanish. "a\r\nb" gives "a " and,
            // below it, "b".
            if (*p == '\n') {
                Lines.push_back(line);
                line = engine::FormatOptionText("%s  %-16s: ", Indent.c_str(), "");
            }
            // At the end of the text p must stay on the terminator, or the loop would run past it.
            if (*p) ++p;
        }
        Lines.push_back(line);
    }
}

} // namespace

// Interrupt callback ------------------------------------------------------------

int DecoderInterruptCallback(void* opaque) {
    auto* decoder = static_cast<TCustomDecoder*>(opaque);
    if (!decoder) return 0;
    const int64_t lastRead = decoder->FLastRead;
    // INT64_MAX in FLastRead switches the check off for the moment; a ReadTimeout of 0 or less
    // switches it off altogether, also for an FLastRead of 0.
    if (lastRead == INT64_MAX || decoder->ReadTimeout() <= 0) return 0;
    // ReadTimeout is in milliseconds and the clock in microseconds: 5000 allows 5000000. An
    // FLastRead of 0 makes the whole clock value count as waiting time, which the log line below
    // calls canceled instead of timeout.
    if (engine::lib::av_gettime_relative() - lastRead <= static_cast<int64_t>(decoder->ReadTimeout()) * 1000) return 0;
    decoder->Log(AV_LOG_INFO, lastRead == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    // A result other than 0 makes the library give up the blocking call.
    return 1;
}

// TCustomDecoder ----------------------------------------------------------------

TCustomDecoder::TCustomDecoder(plat::TComponent* AOwner)
    : engine::TFFBaseComponent(AOwner), FOptions(std::make_unique<engine::TFFOptions>()) {
    FDefaultOptions.clear();
    // Without a file this puts the counts, indexes and measured values at -1, their mark for
    // unknown.
    RecountStreams();
}

TCustomDecoder::~TCustomDecoder() {
    // Named with its class, so that no virtual dispatch takes place during destruction.
    TCustomDecoder::CloseFile();
    FOptions.reset();
}

bool TCustomDecoder::AVLibLoaded() {
    return engine::FFLoader().Loaded(engine::ReaderLibraries);
}

bool TCustomDecoder::LoadAVLib(const std::string& APath) {
    engine::TFFLoader::SetLibraryPath(APath);
    if (engine::FFLoader().Load(engine::ReaderLibraries)) {
        // The options are prepared once the libraries are in; LoadFile makes up for it when they
        // were loaded by another route.
        FOptions->init_opts();
        return true;
    }
    FLastErrMsg = engine::TFFLoader::LastErrMsg();
    return false;
}

void TCustomDecoder::UnloadAVLib() {
    engine::FFLoader().Unload(engine::ReaderLibraries);
}

// Keeps the text as the last error even when the logger does not want this level; Log and LogFmt
// leave FLastErrMsg alone.
void TCustomDecoder::LogMessage(int ALevel, const std::string& AMsg) {
    FLastErrMsg = AMsg;
    Log(ALevel, AMsg);
}

void TCustomDecoder::LogMessageFmt(int ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string text = engine::FormatOptionTextV(AFormat, args);
    va_end(args);
    LogMessage(ALevel, text);
}

bool TCustomDecoder::LogWanted(int ALevel) const {
    return engine::FFLogger()->Wants(engine::AVLogLevelToLogLevel(ALevel));
}

void TCustomDecoder::Log(int ALevel, const std::string& AMsg) const {
    if (!LogWanted(ALevel)) return;
    engine::FFLogger()->Log(this, engine::AVLogLevelToLogLevel(ALevel), AMsg);
}

void TCustomDecoder::LogFmt(int ALevel, const char* AFormat, ...) const {
    // Asked before formatting, so an unwanted message costs no text building. LogMessageFmt cannot
    // skip that, since its text is also kept as the last error.
    if (!LogWanted(ALevel)) return;
    va_list args;
    va_start(args, AFormat);
    std::string text = engine::FormatOptionTextV(AFormat, args);
    va_end(args);
    engine::FFLogger()->Log(this, engine::AVLogLevelToLogLevel(ALevel), text);
}

bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
    if (!AVLibLoaded()) {
        LogMessage(AV_LOG_ERROR, "FFmpeg libraries not loaded.");
        return false;
    }
    return FOptions->opt_default(opt, arg) == 0;
}

bool TCustomDecoder::DefaultOptions(const std::string& AOptions) {
    // Kept as text because ReloadFile parses it again before it opens the file anew.
    FDefaultOptions = AOptions;
    if (AOptions.empty()) return true;
    Log(AV_LOG_INFO, "ParseOptions: " + AOptions);
    engine::TWordList words(AOptions);
    char** argv = words.Words();
    bool result = true;
    int i = 0;
    // Words are taken as pairs of name and value, so argv[i + 1] has to exist; the bound leaves
    // out a last word without a partner.
    while (i < words.Count() - 1) {
        const char* arg = argv[i];
        // A word that cannot be an option is skipped alone, so that the next round may start on a
        // real one. It does not turn the result to false.
        if (arg[0] != '-' || arg[1] == '\0') {
            Log(AV_LOG_ERROR, "Invalid option found while parsing options, ignore");
            ++i;
            continue;
        }
        // The value is not checked for a dash: "-a -5 -b 1" gives a the value -5 and b the value
        // 1.
        if (!opt_default(arg + 1, argv[i + 1])) {
            LogFmt(AV_LOG_ERROR, "Invalid option -%s %s for FFDecoder, ignore", arg + 1, argv[i + 1]);
            // The remaining options are still applied; the result only tells that one was refused.
            result = false;
        }
        i += 2;
    }
    return result;
}

// Returns false with the reason in FLastErrMsg. Each failure after the old file was closed runs
// init_opts and leaves no file open, so a failed load does not fall back to the previous file.
bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AFormatName) {
    using namespace engine;
    FFLoader().CheckLibAV(ReaderLibraries);
    CloseFile();
    if (!FOptions->sws_dict()) FOptions->init_opts();

    const AVInputFormat* format = nullptr;
    if (!AFormatName.empty()) {
        // An empty AFormatName leaves format null and the library detects the format itself.
        format = lib::av_find_input_format(AFormatName.c_str());
        if (!format) {
            LogMessageFmt(AV_LOG_ERROR, "Unknown input format: %s", AFormatName.c_str());
            FOptions->init_opts();
            CloseFile();
            return false;
        }
    }

    // Allocated here and not by the open call, since the interrupt callback and the custom I/O
    // have to be in place before the open starts.
    AVFormatContext* context = lib::avformat_alloc_context();
    if (!context) {
        FLastErrMsg = FormatAVError(AFileName, AVERROR(ENOMEM));
        FOptions->init_opts();
        return false;
    }
    context->interrupt_callback.callback = DecoderInterruptCallback;
    context->interrupt_callback.opaque = this;
    FFileHandle = context;
    FOwnHandle = true;
    FLastRead = lib::av_gettime_relative();
    if (!FNextPieces.empty()) {
        FPieceBytes = TPieceBytes::Open(AFileName, FNextPieces, FLastErrMsg);
        if (!FPieceBytes) {
            FOptions->init_opts();
            CloseFile();
            return false;
        }
        context->pb = FPieceBytes->IO();
        // Tells the library that pb belongs to the caller, so closing the context leaves it to
        // FPieceBytes.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    const std::string url = EncodeFileName(AFileName);
    engine::OpenAsTheProgramReads(url, format, &FOptions->format_opts());

    // The library frees a context that it could not open and clears the pointer.
    int ret = lib::avformat_open_input(&FFileHandle, url.c_str(), format, &FOptions->format_opts());
    if (ret < 0) {
        FFileHandle = nullptr;
        FLastErrMsg = FormatAVError(AFileName, ret);
        FOptions->init_opts();
        CloseFile();
        return false;
    }

    const AVDictionaryEntry* entry = nullptr;
    // The open call takes out the options it knows; what remains in the dictionary was recognised
    // by nobody and is reported.
    while ((entry = lib::av_dict_get(FOptions->format_opts(), "", entry, AV_DICT_IGNORE_SUFFIX)))
        LogFmt(AV_LOG_ERROR, "Option %s not found, ignored.", entry->key);

    FFileHandle->flags |= AVFMT_FLAG_NONBLOCK;
    // A data size its writer never set is read to the file's end, as the
    // engine reads it, so that lengths and merges agree with conversions.
    engine::ReadDataToEnd(FFileHandle);

    // The handler gets the context after the open and before probing, the point where changes to
    // it can still affect the probing.
    if (FOnBeforeFindStreamInfo) {
        AVFormatContext* handle = FFileHandle;
        if (FTriggerEventInMainThread)
            CallInMainThread([this, handle] { FOnBeforeFindStreamInfo(this, handle); });
        else
            FOnBeforeFindStreamInfo(this, handle);
    }

    AVDictionary** streamOptions = nullptr;
    try {
        streamOptions = FindStreamInfoOptions(FFileHandle, FOptions->codec_opts());
    } catch (const plat::Exception& E) {
        FLastErrMsg = E.what();
        FOptions->init_opts();
        CloseFile();
        return false;
    }
    {
        // Sized for the streams known before probing, which may add more.
        const TStreamInfoOptions owner(streamOptions, FFileHandle->nb_streams);
        // Renewed here because the open and the handler may have used up much of the timeout.
        FLastRead = lib::av_gettime_relative();
        ret = lib::avformat_find_stream_info(FFileHandle, owner.Get());
    }
    if (ret < 0) {
        FLastErrMsg = engine::FormatOptionText("%s: could not find codec parameters", AFileName.c_str());
        FOptions->init_opts();
        CloseFile();
        return false;
    }

    if (FFileHandle->pb) {
        // Probing a short file may run into its end; with the flags left set, later reads could
        // stop at once.
        FFileHandle->pb->eof_reached = 0;
        FFileHandle->pb->error = 0;
    }
    // Has to follow the probing, which may have added streams or filled in their types.
    RecountStreams();
    // The scaler flags are read before init_opts prepares the options for the next file.
    if (FOptions->FetchSwsFlags() >= 0) ApplySwsFlags(static_cast<int>(FOptions->sws_flags()));
    FOptions->init_opts();
    // Set on success only, so ReloadFile opens the file again with the format that worked.
    FForceFormat = AFormatName;
    return true;
}

void TCustomDecoder::CloseFile() {
    if (FFileHandle) {
        // A handle set from outside is only forgotten, not closed. The function pointer is tested
        // because the libraries may already be unloaded.
        if (FOwnHandle && engine::lib::avformat_close_input) engine::lib::avformat_close_input(&FFileHandle);
        FFileHandle = nullptr;
    }
    // Released after the context, which reads through it until it is closed.
    FPieceBytes.reset();
    RecountStreams();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* Value) {
    // Setting the same handle again changes nothing: ownership, counts and measured values stay.
    if (Value == FFileHandle) return;
    engine::FFLoader().CheckLibAV(engine::ReaderLibraries);
    CloseFile();
    FOwnHandle = false;
    FFileHandle = Value;
    RecountStreams();
}

bool TCustomDecoder::ReloadFile() {
    if (!FFileHandle) return false;
    // Name and format are copied first, because LoadFile closes the context that holds the URL.
    const std::string name = engine::DecodeFileName(FFileHandle->url);
    const std::string format = FForceFormat;
    // The options are parsed anew, since the last LoadFile ended with init_opts.
    DefaultOptions(FDefaultOptions);
    return LoadFile(name, format);
}

bool TCustomDecoder::ReopenKeepingMeasure() {
    // What measuring found holds for the same file.
    auto found = std::make_tuple(FMeasured, FBreaksRead, FStampsBreak, FStampBreaks, FMeasuredDuration,
                                 FMeasuredBitRate, FMeasuredStreamDurations, FMeasuredStreamBitRates);
    if (!ReloadFile()) return false;
    // LoadFile has reset these through RecountStreams, so the copies taken before go back in.
    // After a failed reload they stay reset.
    std::tie(FMeasured, FBreaksRead, FStampsBreak, FStampBreaks, FMeasuredDuration, FMeasuredBitRate,
             FMeasuredStreamDurations, FMeasuredStreamBitRates) = std::move(found);
    return true;
}

namespace {

// The longest step from where a stream expects its next packet that still
// counts as time the stream plays.
constexpr int64_t MaxPacketStepUs = 10 * AV_TIME_BASE;

// The time one stream plays, from its packets in read order, in its time
// base: the steps from each packet's time to the next one's, and across a
// break in the time stamps (the one rule of input stamps: a recording
// resumed after a reconnect, files joined) the packet's own duration
// (without one, the last step counted). Steps, not durations, where the
// times run on: a coarse time base rounds the durations (AAC in FLV: 23 ms
// for 23.2), and their sum drifts by that.
class TStreamPlay {
public:
    explicit TStreamPlay(AVRational ATimeBase) : FTimeBase(ATimeBase) {}

    // Packets at 0, 23, 46 and 3600000 ms, each lasting 23, count 23 + 23 for the steps and 23
    // across the break. Length adds 23 for the last packet: 92 ms, four packets' worth, and not an
    // hour.
    void Add(const AVPacket& APacket) {
        // Decoding times run in read order, whereas presentation times may jump back and forth
        // between reordered pictures; they serve only when the decoding time is missing.
        const int64_t at = APacket.dts != AV_NOPTS_VALUE ? APacket.dts : APacket.pts;
        // The first packet adds no length yet: its time is counted when the next one arrives, or
        // by Length.
        if (FPackets == 0) {
            FFirst = at;
        } else if (FLast != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE &&
                   !engine::StampsBreak(ToMicroseconds(at, FTimeBase), ToMicroseconds(FLast + LastDuration(), FTimeBase),
                                        ToMicroseconds(FLast, FTimeBase), MaxPacketStepUs)) {
            FLength += at - FLast;
            if (at > FLast) FStep = at - FLast;
        } else {
            FLength += LastDuration();
            // A missing time also leads here, but only two known times that do not fit together
            // count as a break.
            if (FLast != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE) FBreaks = true;
        }
        // A packet without a time follows the one before it.
        if (at != AV_NOPTS_VALUE)
            FLast = at;
        else if (FLast != AV_NOPTS_VALUE)
            FLast += LastDuration();
        // Updated last, because each LastDuration() above means the packet before this one.
        FLastDuration = APacket.duration;
        FBytes += APacket.size;
        ++FPackets;
    }
    // With the last packet's own duration; 0 without packets.
    int64_t Length() const { return FPackets ? FLength + LastDuration() : 0; }
    // The first packet's time, or none.
    int64_t First() const { return FFirst; }
    int64_t Bytes() const { return FBytes; }
    // The stamps went back or jumped on somewhere.
    bool Breaks() const { return FBreaks; }

private:
    // A packet without a duration is taken to last as long as the last step forward, or 0 before
    // there was one.
    int64_t LastDuration() const { return FLastDuration > 0 ? FLastDuration : FStep; }

    AVRational FTimeBase;
    int64_t FFirst = AV_NOPTS_VALUE;
    int64_t FLast = AV_NOPTS_VALUE;
    int64_t FLastDuration = 0;
    int64_t FStep = 0;
    int64_t FLength = 0;
    int64_t FBytes = 0;
    int64_t FPackets = 0;
    bool FBreaks = false;
};

} // namespace

// Returns true when the length is stated by the container or has been measured, and false when
// only an estimate is left. Reading moves the file, and Rewind may open it again, so stream
// pointers taken before the call must not be used after it.
bool TCustomDecoder::MeasureDuration(int64_t AByteLimit, int64_t APacketLimit) {
    using namespace engine;
    if (!FFileHandle) return false;
    // Lengths the container states, or that its stamps at both ends gave,
    // stand; one worked out from a bit rate or from a header field the
    // container does not state it by is measured.
    // Where stamps may start again (files joined with cat, chained Ogg), the
    // stamps at both ends tell the length of the last part only: such a
    // file is read through for breaks.
    const bool stated = StatesLength(FFileHandle);
    // A stated length is enough where stamps cannot start again, or where the breaks have already
    // been looked for.
    if (FMeasured || (stated && (!Restarts() || FBreaksRead))) return true;
    // Tried before any reading, since it works from the declared sizes and needs no packets.
    if (!stated && MeasureDataToEnd()) return true;
    // What is read here must be read again by whoever decodes the file: a
    // file that cannot be rewound keeps its estimate.
    if (!FFileHandle->pb || !(FFileHandle->pb->seekable & AVIO_SEEKABLE_NORMAL)) return stated;
    // A file larger than the reading may take would be read that far for
    // nothing.
    if (FFileSize > AByteLimit) {
        // Where stamps may start again, their breaks are found from samples
        // of them, bisected where they break.
        if (Restarts() && MeasureBySamples()) return true;
        if (!stated)
            LogFmt(AV_LOG_INFO, "%s: length not measured (the file is too large to read through), the estimate stays",
                   FileName().c_str());
        return stated;
    }
    TPacketPtr packet(lib::av_packet_alloc());
    if (!packet) return false;

    // The sound and picture streams; a cover picture lasts no time.
    std::vector<std::unique_ptr<TStreamPlay>> plays(FFileHandle->nb_streams);
    auto timed = [this](int AIndex) {
        const AVMediaType type = StreamType(AIndex);
        return (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && !IsAttachedPicture(AIndex);
    };
    // Where stamps may start again, the corrections a reading from the start
    // makes, and where it made them.
    const bool restarts = Restarts();
    engine::TReaderStamps stamps;
    std::vector<engine::TStampBreak> breaks;
    int64_t bytes = 0, packets = 0;
    int ret = 0;
    bool stopped = false;
    // The limits are tested before each read, so the last packet may carry the count past them.
    // Leaving this way keeps ret at 0 or above, which is how the code below tells it from the end
    // of the file.
    while (bytes <= AByteLimit && packets <= APacketLimit) {
        if (FStopRequested && FStopRequested()) {
            stopped = true;
            break;
        }
        // Renewed for each packet, so the timeout limits a single read and not the whole
        // measurement.
        FLastRead = lib::av_gettime_relative();
        ret = lib::av_read_frame(FFileHandle, packet.get());
        if (ret < 0) break;
        const int index = packet->stream_index;
        bytes += packet->size;
        ++packets;
        // A stream that came up while reading is not timed.
        if (index >= 0 && static_cast<size_t>(index) < plays.size() && timed(index)) {
            auto& play = plays[static_cast<size_t>(index)];
            // Made with the first packet, so a stream that delivers none stays null and gets no
            // measured duration.
            if (!play) play = std::make_unique<TStreamPlay>(FFileHandle->streams[index]->time_base);
            // Comes before Stamp is given the packet, so the length is worked out from the stamps
            // as they were read.
            play->Add(*packet);
            if (restarts) {
                const int64_t offset = stamps.Offset();
                stamps.Stamp(this, FFileHandle, packet.get(), nullptr);
                // A changed offset means that Stamp found a break at this packet; its position,
                // the new offset and its time are noted together.
                if (stamps.Offset() != offset && packet->dts != AV_NOPTS_VALUE)
                    breaks.push_back({packet->pos, stamps.Offset(),
                                      ToMicroseconds(packet->dts, FFileHandle->streams[index]->time_base)});
            }
        }
        lib::av_packet_unref(packet.get());
    }
    // Only a clean end of file counts. After a stop, a limit or a read error the sums cover just a
    // part.
    const bool whole = !stopped && ret == AVERROR_EOF;
    if (!whole && !stated)
        LogFmt(AV_LOG_INFO, "%s: length not measured (%s), the estimate stays", FileName().c_str(),
               stopped   ? "stopped"
               : ret < 0 ? FormatAVError(ret).c_str()
                         : "the file is too large to read through");

    // Comes before any result is stored: Rewind may reopen the file, and RecountStreams would then
    // wipe the fields set below.
    if (!Rewind()) return false;
    if (!whole) return stated;
    // Spares a file with a stated length a second reading, through the test at the top.
    FBreaksRead = true;
    FStampBreaks = std::move(breaks);
    for (const auto& play : plays)
        FStampsBreak = FStampsBreak || (play && play->Breaks());
    // The stated length was right after all, so FMeasured stays false and the queries go on giving
    // the container's values.
    if (stated && !FStampsBreak) return true;

    // A file opened again may have fewer streams than the reading found.
    if (plays.size() > FFileHandle->nb_streams) plays.resize(FFileHandle->nb_streams);
    // Each stream from where it starts in the file, for as long as it plays.
    const bool knownStart = FFileHandle->start_time != AV_NOPTS_VALUE;
    // The common start is the container's, or else the earliest start among the measured streams,
    // searched for in the loop below.
    int64_t firstUs = knownStart ? FFileHandle->start_time : INT64_MAX;
    // -1 marks a stream without a measured value; FillDuration then falls back to the container's.
    std::vector<int64_t> durations(FFileHandle->nb_streams, -1), rates(FFileHandle->nb_streams, -1);
    std::vector<int64_t> startsUs(FFileHandle->nb_streams, AV_NOPTS_VALUE);
    for (size_t i = 0; i < plays.size(); ++i) {
        if (!plays[i] || plays[i]->Length() <= 0) continue;
        const AVStream* stream = FFileHandle->streams[i];
        durations[i] = plays[i]->Length();
        const int64_t us = ToMicroseconds(durations[i], stream->time_base);
        // Bytes to bits per second: 40000 bytes in 2000000 microseconds give 40000 * 8 * 1000000 /
        // 2000000 = 160000.
        if (us > 0) rates[i] = plays[i]->Bytes() * 8 * AV_TIME_BASE / us;
        const int64_t from = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : plays[i]->First();
        if (from != AV_NOPTS_VALUE) startsUs[i] = ToMicroseconds(from, stream->time_base);
        if (!knownStart && startsUs[i] != AV_NOPTS_VALUE) firstUs = std::min(firstUs, startsUs[i]);
    }
    // Streams in the order they start. One that starts long after every
    // stream before it has ended is a break in the time stamps, as within a
    // stream (a writer that put one stream's times a thousand hours on), not
    // time the file plays: it and those after it count from the start.
    std::vector<std::pair<int64_t, int64_t>> spans; // offset from the first start, length
    for (size_t i = 0; i < durations.size(); ++i) {
        if (durations[i] <= 0) continue;
        // A stream that starts before the common start, or at an unknown time, counts from 0.
        const int64_t offset =
            startsUs[i] != AV_NOPTS_VALUE && firstUs != INT64_MAX ? std::max<int64_t>(0, startsUs[i] - firstUs) : 0;
        spans.emplace_back(offset, ToMicroseconds(durations[i], FFileHandle->streams[i]->time_base));
    }
    // The loop below compares each stream with the end of those before it, which needs them in
    // order of their start.
    std::sort(spans.begin(), spans.end());
    int64_t lengthUs = -1, shift = 0;
    for (const auto& [offset, length] : spans) {
        int64_t at = offset - shift;
        // Take 60 s from 0, 30 s from 3600000 s and 60 s from 3600005 s. The second lies more than
        // 10 s past the end at 60, so shift becomes 3600000 and it ends at 30; the third then
        // starts at 5 and ends at 65. The file lasts 65 s.
        if (lengthUs >= 0 && at > lengthUs + MaxPacketStepUs) {
            shift = offset;
            at = 0;
        }
        lengthUs = std::max(lengthUs, at + length);
    }
    // Packets that tell no time and no duration tell no length: the estimate
    // stays.
    if (lengthUs <= 0) return false;
    FMeasured = true;
    FMeasuredDuration = lengthUs;
    // Counts the bytes of all packets read, including those of streams that are not timed, such as
    // subtitles and covers.
    FMeasuredBitRate = bytes * 8 * AV_TIME_BASE / FMeasuredDuration;
    FMeasuredStreamDurations = std::move(durations);
    FMeasuredStreamBitRates = std::move(rates);
    LogFmt(AV_LOG_INFO, "%s: %0.3f seconds measured in %lld packets, %0.3f estimated", FileName().c_str(),
           static_cast<double>(FMeasuredDuration) / AV_TIME_BASE, static_cast<long long>(packets),
           static_cast<double>(FFileHandle->duration) / AV_TIME_BASE);
    return true;
}

bool TCustomDecoder::MeasureDataToEnd() {
    using namespace engine;
    // A WAV whose data size is a writer's placeholder, or wrapped past 4
    // GiB, is read to the file's end, as a conversion reads it: the sound
    // lasts as long as the bytes to there hold, whatever the size says.
    if (!FFileHandle->iformat || std::strcmp(FFileHandle->iformat->name, "wav") != 0 || FFileHandle->nb_streams != 1)
        return false;
    const AVStream* stream = FFileHandle->streams[0];
    const AVCodecParameters* par = stream->codecpar;
    // Plain samples: a block holds one of each channel.
    if (lib::av_get_exact_bits_per_sample(par->codec_id) <= 0 || par->block_align <= 0 || par->sample_rate <= 0)
        return false;
    // The measurement applies only when the data is declared to run to the file's end and holds at
    // least one byte.
    const TDeclaredExtent extent = ReadDeclaredExtent(FFileHandle, TInputDescriptor());
    if (!extent.DataToEnd || extent.Media <= 0) return false;
    // Rounds down, so an incomplete block at the end is not counted. 1764000 bytes in blocks of 4
    // are 441000 samples, at 44100 a second 10 seconds, with a bit rate of 4 * 44100 * 8 =
    // 1411200.
    const int64_t samples = extent.Media / par->block_align;
    FMeasured = true;
    FMeasuredDuration = lib::av_rescale(samples, AV_TIME_BASE, par->sample_rate);
    FMeasuredBitRate = int64_t{par->block_align} * par->sample_rate * 8;
    // The same length once more, in the stream's own time base, as FillDuration expects it.
    FMeasuredStreamDurations = {lib::av_rescale_q(samples, AVRational{1, par->sample_rate}, stream->time_base)};
    FMeasuredStreamBitRates = {FMeasuredBitRate};
    LogFmt(AV_LOG_INFO, "%s: %0.3f seconds of sound to the file's end, %0.3f estimated", FileName().c_str(),
           static_cast<double>(FMeasuredDuration) / AV_TIME_BASE,
           static_cast<double>(FFileHandle->duration) / AV_TIME_BASE);
    return true;
}

bool TCustomDecoder::Rewind() {
    // Back to the start, as the file was before; a file that will not seek
    // there is opened again.
    const int64_t start = FFileHandle->start_time != AV_NOPTS_VALUE ? FFileHandle->start_time : 0;
    FLastRead = engine::lib::av_gettime_relative();
    // The upper limit equals the target, so the seek may land at or before the start but not after
    // it, where packets would be missed.
    const bool rewound = engine::lib::avformat_seek_file(FFileHandle, -1, INT64_MIN, start, start, 0) >= 0;
    if (FFileHandle->pb) {
        // Reading to the end has set this flag; left standing, it could end the next read at once.
        FFileHandle->pb->eof_reached = 0;
        FFileHandle->pb->error = 0;
    }
    // Reopening goes through LoadFile, so it also resets the counts and the measured values.
    return rewound || ReloadFile();
}

// Takes over the breaks another reading has found, so that MeasureDuration need not read a file of
// stated length for them. For Ogg nothing is kept and MeasureDuration still does its own reading.
void TCustomDecoder::KeepBreaks(bool ABreak, std::vector<engine::TStampBreak> ABreaks) {
    // The Ogg demuxer lets a chain's head take the place of the stream
    // before only once it has read the file through itself.
    if (FFileHandle && FFileHandle->iformat && std::strcmp(FFileHandle->iformat->name, "ogg") == 0) return;
    FBreaksRead = true;
    FStampsBreak = ABreak;
    FStampBreaks = std::move(ABreaks);
}

bool TCustomDecoder::Restarts() const {
    return engine::StampsMayRestart(FFileHandle);
}

// Everything is reset before the test for a file, so a closed decoder keeps no value of the last
// one. Counts are -1 without a file and 0 when an open file has no such stream; a first index of
// -1 means there is none.
void TCustomDecoder::RecountStreams() {
    FMeasured = false;
    FBreaksRead = FStampsBreak = false;
    FStampBreaks.clear();
    FMeasuredDuration = FMeasuredBitRate = -1;
    FMeasuredStreamDurations.clear();
    FMeasuredStreamBitRates.clear();
    FFileSize = -1;
    FStreamCount = FProgramCount = -1;
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
    if (!FFileHandle) return;

    if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_NOFILE)) {
        // These formats do not use the library's file I/O, so there is no pb to ask for a size.
        FFileSize = 0;
    } else {
        FFileSize = FFileHandle->pb ? engine::lib::avio_size(FFileHandle->pb) : 0;
        // A negative size is an error code, as from a source that cannot tell its length.
        if (FFileSize < 0) FFileSize = 0;
    }
    if (FFileSize <= 0) {
        // Last resort: the size of the file under that name. When this fails too, the size stays
        // 0.
        const int64_t size = engine::GetFileSizeByName(engine::DecodeFileName(FFileHandle->url));
        if (size >= 0) FFileSize = size;
    }

    // Has to be set before the loop: IsAttachedPicture goes through StreamType, which checks the
    // index against it.
    FStreamCount = static_cast<int>(FFileHandle->nb_streams);
    FProgramCount = static_cast<int>(FFileHandle->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int i = 0; i < FStreamCount; ++i) {
        switch (FFileHandle->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // A cover goes with the sound; taken as a video it would be
            // converted as one frame.
            if (IsAttachedPicture(i)) break;
            ++FVideoStreamCount;
            if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++FAudioStreamCount;
            if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++FSubtitleStreamCount;
            if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
            break;
        default: break;
        }
    }
}

// Stream queries ------------------------------------------------------------------

AVStream* TCustomDecoder::StreamOf(int AStreamIndex) {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return nullptr;
    }
    if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
        LogMessageFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
        return nullptr;
    }
    return FFileHandle->streams[AStreamIndex];
}

// A stream that comes up while reading lies beyond FStreamCount and is reported as unknown until
// the next recount.
AVMediaType TCustomDecoder::StreamType(int AStreamIndex) const {
    if (!FFileHandle || AStreamIndex < 0 || AStreamIndex >= FStreamCount) return AVMEDIA_TYPE_UNKNOWN;
    return FFileHandle->streams[AStreamIndex]->codecpar->codec_type;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) {
    AVStream* stream = StreamOf(AStreamIndex);
    return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomDecoder::IsVideoStream(int AStreamIndex) {
    AVStream* stream = StreamOf(AStreamIndex);
    return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) {
    AVStream* stream = StreamOf(AStreamIndex);
    return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

bool TCustomDecoder::IsAttachedPicture(int AStreamIndex) const {
    // StreamType comes first because it checks the handle and the index; only then may the stream
    // be accessed.
    return StreamType(AStreamIndex) == AVMEDIA_TYPE_VIDEO &&
           (FFileHandle->streams[AStreamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

TDurationKind TCustomDecoder::ContainerDurationKind(int64_t ADuration) const {
    if (ADuration == AV_NOPTS_VALUE || ADuration < 0) return dkUnknown;
    // The question is put to the whole file, so all streams with a known duration get the same
    // answer.
    return engine::StatesLength(FFileHandle) ? dkExact : dkEstimated;
}

// Runs after FillCommon and replaces the container's duration, and its bit rate where one was
// measured. A stream without a measured value, or one added after the measurement, keeps the
// container's.
template <class TInfo> void TCustomDecoder::FillDuration(TInfo& AInfo, const AVStream* AStream) const {
    const size_t index = static_cast<size_t>(AStream->index);
    if (FMeasured && index < FMeasuredStreamDurations.size() && FMeasuredStreamDurations[index] >= 0) {
        AInfo.Duration = FMeasuredStreamDurations[index];
        AInfo.DurationScaled = ToMicroseconds(AInfo.Duration, AStream->time_base);
        AInfo.DurationKind = dkMeasured;
        if (FMeasuredStreamBitRates[index] > 0) AInfo.BitRate = static_cast<int32_t>(FMeasuredStreamBitRates[index]);
        return;
    }
    AInfo.DurationKind = ContainerDurationKind(AStream->duration);
}

namespace {

struct TKindTexts {
    AVMediaType Type;
    const char* NoStream;
    const char* NotKind;
};

constexpr TKindTexts VideoTexts{AVMEDIA_TYPE_VIDEO, "no video stream.", "stream #%d is not video stream."};
constexpr TKindTexts AudioTexts{AVMEDIA_TYPE_AUDIO, "no audio stream.", "stream #%d is not audio stream."};
constexpr TKindTexts SubtitleTexts{AVMEDIA_TYPE_SUBTITLE, "no subtitle stream.", "stream #%d is not subtitle stream."};

} // namespace

// A negative AIndex asks for a default: APreferred if given, else the first stream of the kind.
// Covers are passed over in that choice, but may still be named by their own index. Returns -1
// after logging the reason.
int TCustomDecoder::KindStreamIndex(int AIndex, AVMediaType AType, int APreferred) {
    // Any type other than video and audio is reported with the subtitle texts.
    const TKindTexts& texts = AType == AVMEDIA_TYPE_VIDEO   ? VideoTexts
                              : AType == AVMEDIA_TYPE_AUDIO ? AudioTexts
                                                            : SubtitleTexts;
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    int index = AIndex;
    if (index < 0) {
        index = APreferred >= 0               ? APreferred
                : AType == AVMEDIA_TYPE_VIDEO ? FFirstVideoStreamIndex
                : AType == AVMEDIA_TYPE_AUDIO ? FFirstAudioStreamIndex
                                              : FFirstSubtitleStreamIndex;
        if (index < 0) {
            LogMessage(AV_LOG_ERROR, texts.NoStream);
            return -1;
        }
    } else if (index >= FStreamCount) {
        LogMessageFmt(AV_LOG_ERROR, "stream index #%d is invalid.", index);
        return -1;
    }
    // Also catches an APreferred out of range, which has not been checked so far: StreamType calls
    // it unknown, and that matches no kind.
    if (StreamType(index) != AType) {
        LogMessageFmt(AV_LOG_ERROR, texts.NotKind, index);
        return -1;
    }
    return index;
}

AVStream* TCustomDecoder::KindStream(int Index, AVMediaType AType) {
    const int index = KindStreamIndex(Index, AType);
    return index >= 0 ? FFileHandle->streams[index] : nullptr;
}

AVRational TCustomDecoder::StreamFrameRate(const AVStream* AStream) {
    // Prefers the average rate; when either part of it is 0, r_frame_rate is returned, which may
    // itself be 0.
    return AStream->avg_frame_rate.num != 0 && AStream->avg_frame_rate.den != 0 ? AStream->avg_frame_rate
                                                                                : AStream->r_frame_rate;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfos(int Index) {
    TVideoStreamInfo info;
    AVStream* stream = KindStream(Index, AVMEDIA_TYPE_VIDEO);
    // Without such a stream the caller gets the defaults, and the reason has been logged.
    if (!stream) return info;
    FillCommon(info, stream, FGetLongCodecName);
    FillDuration(info, stream);
    const AVCodecParameters* par = stream->codecpar;
    info.Width = par->width;
    info.Height = par->height;
    // The container's pixel shape goes before the codec's, and a numerator of 0 means it states
    // none.
    info.SAR = stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
    info.SampleAspectRatio =
        info.SAR.den != 0 ? static_cast<float>(static_cast<double>(info.SAR.num) / info.SAR.den) : 0.0f;
    if (info.SAR.num != 0) {
        // 720x576 with pixels of 16:15 gives 11520:8640, reduced to 4:3. The products are widened
        // to 64 bits first, and neither reduced term goes above 1024 * 1024.
        engine::lib::av_reduce(&info.DAR.num, &info.DAR.den, static_cast<int64_t>(info.Width) * info.SAR.num,
                               static_cast<int64_t>(info.Height) * info.SAR.den, 1024 * 1024);
        if (info.DAR.den != 0)
            info.DisplayAspectRatio = static_cast<float>(static_cast<double>(info.DAR.num) / info.DAR.den);
    }
    info.PixFmt = static_cast<AVPixelFormat>(par->format);
    info.FrameRate = StreamFrameRate(stream);
    return info;
}

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfos(int Index) {
    TAudioStreamInfo info;
    AVStream* stream = KindStream(Index, AVMEDIA_TYPE_AUDIO);
    if (!stream) return info;
    FillCommon(info, stream, FGetLongCodecName);
    FillDuration(info, stream);
    info.Channels = stream->codecpar->ch_layout.nb_channels;
    info.SampleRate = stream->codecpar->sample_rate;
    info.SampleFormat = static_cast<AVSampleFormat>(stream->codecpar->format);
    return info;
}

// Fills in only language, codec name and format; times, duration and bit rate are not reported for
// subtitles.
TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfos(int Index) {
    TSubtitleStreamInfo info;
    AVStream* stream = KindStream(Index, AVMEDIA_TYPE_SUBTITLE);
    if (!stream) return info;
    info.Language = engine::MetadataValue(stream->metadata, "language", std::string());
    info.CodecName = CodecNameOf(stream, FGetLongCodecName);
    if (const AVCodecDescriptor* descriptor = engine::lib::avcodec_descriptor_get(stream->codecpar->codec_id)) {
        // 0 stands for pictures and 1 for text; a codec that declares neither keeps the default.
        if (descriptor->props & AV_CODEC_PROP_BITMAP_SUB)
            info.SubFormat = 0;
        else if (descriptor->props & AV_CODEC_PROP_TEXT_SUB)
            info.SubFormat = 1;
    }
    return info;
}

// An id of -1 marks a failed call. The result is a flat copy: stream_index still points into the
// open file and must not be used after it is closed, nor freed by the caller.
TAVProgram TCustomDecoder::GetProgrames(int Index) {
    TAVProgram program{};
    program.id = -1;
    program.flags = -1;
    program.discard = AVDISCARD_NONE;
    program.stream_index = nullptr;
    program.nb_stream_indexes = 0;
    if (!FFileHandle)
        LogMessage(AV_LOG_WARNING, "file not loaded.");
    else if (FProgramCount <= 0)
        LogMessage(AV_LOG_ERROR, "no program found.");
    else if (Index < 0 || Index >= FProgramCount)
        LogMessageFmt(AV_LOG_ERROR, "program index #%d is invalid.", Index);
    else
        program = *FFileHandle->programs[Index];
    return program;
}

// File queries ----------------------------------------------------------------------

std::string TCustomDecoder::FileName() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return std::string();
    }
    return engine::DecodeFileName(FFileHandle->url);
}

std::string TCustomDecoder::FormatName() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return std::string();
    }
    return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return std::string();
    }
    return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
    TFileStreamInfo info;
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return info;
    }
    const AVDictionary* metadata = FFileHandle->metadata;
    info.StartTime = FFileHandle->start_time;
    // Turns the library's "no value" into -1, so callers need not know AV_NOPTS_VALUE.
    info.Duration = FFileHandle->duration != AV_NOPTS_VALUE ? FFileHandle->duration : -1;
    info.DurationKind = ContainerDurationKind(FFileHandle->duration);
    info.BitRate = static_cast<int32_t>(FFileHandle->bit_rate);
    // Measured values replace the container's; a measured bit rate of 0 or less does not.
    if (FMeasured) {
        info.Duration = FMeasuredDuration;
        info.DurationKind = dkMeasured;
        if (FMeasuredBitRate > 0) info.BitRate = static_cast<int32_t>(FMeasuredBitRate);
    }
    info.Year = MetadataInt(metadata, "year");
    info.Track = MetadataInt(metadata, "track");
    info.Title = engine::MetadataValue(metadata, "title", std::string());
    info.Author = engine::MetadataValue(metadata, "author", std::string());
    info.Copyright = engine::MetadataValue(metadata, "copyright", std::string());
    info.Comment = engine::MetadataValue(metadata, "comment", std::string());
    info.Album = engine::MetadataValue(metadata, "album", std::string());
    info.Genre = engine::MetadataValue(metadata, "genre", std::string());
    return info;
}

// Appends one line for the stream and then its metadata. AIndex is not checked here, so the caller
// has to pass a valid one.
void TCustomDecoder::StreamLine(int AIndex, std::vector<std::string>& ALines) {
    AVFormatContext* context = FFileHandle;
    AVStream* stream = context->streams[AIndex];
    char description[256] = "";
    {
        engine::TCodecContextPtr codec = ParametersContext(stream);
        // A stream whose parameters cannot be copied gets no line at all.
        if (!codec) return;
        // Handed on so that the library's description is split the same way as the rates added
        // below.
        if (context->dump_separator)
            engine::lib::av_opt_set(codec.get(), "dump_separator",
                                    reinterpret_cast<const char*>(context->dump_separator), 0);
        engine::lib::avcodec_string(description, sizeof description, codec.get(), 0);
    }

    std::string line = engine::FormatOptionText("  Stream #%d", AIndex);
    if (context->iformat && (context->iformat->flags & AVFMT_SHOW_IDS))
        line += engine::FormatOptionText("[0x%x]", stream->id);
    const std::string language = engine::MetadataValue(stream->metadata, "language", std::string());
    if (!language.empty()) line += "(" + language + ")";
    line += engine::FormatOptionText(", %d/%d", stream->time_base.num, stream->time_base.den);
    line += std::string(": ") + description;

    const AVCodecParameters* par = stream->codecpar;
    const AVRational sar = stream->sample_aspect_ratio;
    // The library's description already shows the codec's pixel shape, so the stream's own is
    // added only where it differs.
    if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
        AVRational dar{0, 1};
        engine::lib::av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * sar.num,
                               static_cast<int64_t>(par->height) * sar.den, 1024 * 1024);
        line += engine::FormatOptionText(", SAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
    }

    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const std::string separator =
            context->dump_separator ? reinterpret_cast<const char*>(context->dump_separator) : "";
        const auto add = [&](AVRational Rate, const char* Suffix) {
            if (Rate.num != 0 && Rate.den != 0) line += separator + FpsText(Rate, Suffix);
        };
        add(stream->avg_frame_rate, "fps");
        add(stream->r_frame_rate, "tbr");
        // The time base is turned over to read as ticks a second: 1/90000 is shown as "90k tbn".
        add(av_inv_q(stream->time_base), "tbn");
        // The libraries no longer keep a codec time base per stream, so "tbc"
        // has nothing to show.
    }

    static const struct {
        int Flag;
        const char* Text;
    } Dispositions[] = {
        {AV_DISPOSITION_DEFAULT, " (default)"},
        {AV_DISPOSITION_DUB, " (dub)"},
        {AV_DISPOSITION_ORIGINAL, " (original)"},
        {AV_DISPOSITION_COMMENT, " (comment)"},
        {AV_DISPOSITION_LYRICS, " (lyrics)"},
        {AV_DISPOSITION_KARAOKE, " (karaoke)"},
        {AV_DISPOSITION_FORCED, " (forced)"},
        {AV_DISPOSITION_HEARING_IMPAIRED, " (hearing impaired)"},
        {AV_DISPOSITION_VISUAL_IMPAIRED, " (visual impaired)"},
        {AV_DISPOSITION_CLEAN_EFFECTS, " (clean effects)"},
    };
    // The flags are independent, so one stream may show several texts.
    for (const auto& disposition : Dispositions)
        if (stream->disposition & disposition.Flag) line += disposition.Text;

    if (stream->start_time != AV_NOPTS_VALUE) line += ", start: " + SecondsText(stream->start_time, stream->time_base);
    if (stream->duration != AV_NOPTS_VALUE)
        line += ", duration: " + engine::StreamTimestampToText(stream->duration, stream->time_base);

    ALines.push_back(line);
    MetadataBlock(stream->metadata, "  ", ALines);
}

// Collects the lines first and joins them at the end. Duration and bit rate are the container's
// own here, also after a measurement; FileStreamInfo gives the measured ones.
std::string TCustomDecoder::FileInfoText() {
    if (!FFileHandle) {
        LogMessage(AV_LOG_WARNING, "file not loaded.");
        return std::string();
    }
    AVFormatContext* context = FFileHandle;
    std::vector<std::string> lines;
    const std::string fileName = engine::DecodeFileName(context->url);
    lines.push_back("File Name: " + fileName);
    lines.push_back(std::string("Format Name: ") +
                    (context->iformat && context->iformat->name ? context->iformat->name : ""));
    if (context->iformat && context->iformat->long_name)
        lines.push_back(std::string("Format Long Name: ") + context->iformat->long_name);

    lines.push_back("File Size: " + engine::FormatFileSize(FFileSize));

    MetadataBlock(context->metadata, "", lines);

    std::string duration = "Duration: " + engine::TimestampToText(context->duration);
    if (context->start_time != AV_NOPTS_VALUE)
        duration += ", start: " + SecondsText(context->start_time, AVRational{1, AV_TIME_BASE});
    duration += ", bitrate: ";
    // The division drops the remainder: 128999 shows as 128 kb/s.
    duration += context->bit_rate <= 0
                    ? std::string("N/A")
                    : engine::FormatOptionText("%lld kb/s", static_cast<long long>(context->bit_rate / 1000));
    lines.push_back(duration);

    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter* chapter = context->chapters[i];
        lines.push_back(engine::FormatOptionText("Chapter #%d: ", static_cast<int>(i)) + "start " +
                        Fixed(chapter->start * av_q2d(chapter->time_base), 6) + ", end " +
                        Fixed(chapter->end * av_q2d(chapter->time_base), 6));
        MetadataBlock(chapter->metadata, "  ", lines);
    }

    // Marks the streams printed under a program, so that the last loop prints just the others. A
    // stream that belongs to two programs is printed under both.
    std::vector<bool> shown(context->nb_streams, false);
    if (context->nb_programs > 0) {
        unsigned listed = 0;
        for (unsigned j = 0; j < context->nb_programs; ++j) {
            const AVProgram* program = context->programs[j];
            const std::string name = engine::MetadataValue(program->metadata, "name", std::string());
            lines.push_back(engine::FormatOptionText("Program %d %s", program->id, name.c_str()));
            MetadataBlock(program->metadata, "  ", lines);
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
                const unsigned index = program->stream_index[k];
                // A program may name a stream that the file does not have; such an entry is passed
                // over.
                if (index >= context->nb_streams) continue;
                StreamLine(static_cast<int>(index), lines);
                shown[index] = true;
            }
            listed += program->nb_stream_indexes;
        }
        if (listed < context->nb_streams) lines.push_back("No Program");
    }
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (!shown[i]) StreamLine(static_cast<int>(i), lines);

    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Put between lines only, so the text ends without a line feed.
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace media
