/*
 * Gives the engine its common helpers around the FFmpeg libraries: a registry of input formats,
 * texts for errors, times and codecs, option dictionaries split per stream, and the identity of
 * the file behind an input. The format lists sit behind one lock and are also reached through an
 * AVClass, so that the libraries' option search can walk a format context and its children. File
 * identity rests on descriptors: a TInputDescriptor borrows or opens one and may enter it in a
 * locked map, from which InputIdentity answers by context. A borrowed descriptor belongs to the
 * libraries and serves only while their input stays open.
 */
#include "engine/ff_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/main_thread.h"

namespace engine {

// Input-format registry -------------------------------------------------------

namespace {

// Written on the UI thread while readers may be opening inputs elsewhere; the
// lock keeps a growing vector from being read mid-move.
std::mutex& RegistryLock() {
    // A function-local static is built on first use, and by one thread only, so even a
    // registration that runs before main finds a finished lock. The two lists below rely on the
    // same rule.
    static std::mutex lock;
    return lock;
}

// Takes no lock itself: the caller must hold RegistryLock for as long as it uses the reference.
// The list stores bare pointers, so a registered format has to outlive its use here.
std::vector<const AVInputFormat*>& InputFormats() {
    static std::vector<const AVInputFormat*> formats;
    return formats;
}

std::vector<const AVOutputFormat*>& OutputFormats() {
    static std::vector<const AVOutputFormat*> formats;
    return formats;
}

// The input format wins when both are set. A context with neither still yields a text, so a log
// line can print the result as it is.
const char* FormatToName(void* Ptr) {
    auto* context = static_cast<AVFormatContext*>(Ptr);
    if (context->iformat) return context->iformat->name;
    if (context->oformat) return context->oformat->name;
    return "NULL";
}

// A context with neither format set counts as a muxer, which agrees with the fixed category of
// FFFormatContextClass.
AVClassCategory FormatGetCategory(void* Ptr) {
    return static_cast<AVFormatContext*>(Ptr)->iformat ? AV_CLASS_CATEGORY_DEMUXER : AV_CLASS_CATEGORY_MUXER;
}

// Walks at most two children: a null Prev gives the private data, the private data as Prev gives
// the I/O context, and the I/O context as Prev ends the walk with null.
void* FormatChildNext(void* Obj, void* Prev) {
    auto* context = static_cast<AVFormatContext*>(Obj);
    // Private data starts with a class pointer only when its format declares a priv_class. Without
    // that test the option code would read some other field as a class. When the test fails, the
    // first call goes straight on to the I/O context.
    if (!Prev && context->priv_data &&
        ((context->iformat && context->iformat->priv_class) || (context->oformat && context->oformat->priv_class)))
        return context->priv_data;
    if (context->pb && context->pb->av_class && Prev != context->pb) return context->pb;
    return nullptr;
}

// *Iter counts the formats already looked at, input formats first.
const AVClass* FormatChildClassIterate(void** Iter) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto& inputs = InputFormats();
    const auto& outputs = OutputFormats();
    // The position travels inside the opaque pointer itself, so a null *Iter means index 0 and
    // there is nothing to allocate or free.
    size_t index = reinterpret_cast<uintptr_t>(*Iter);
    const AVClass* found = nullptr;
    while (!found && index < inputs.size() + outputs.size()) {
        // With two input formats and one output format, index 2 reads outputs[0]. Formats without
        // a private class are stepped over, since returning their null would end the caller's walk
        // too early.
        found = index < inputs.size() ? inputs[index]->priv_class : outputs[index - inputs.size()]->priv_class;
        ++index;
    }
    *Iter = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    return found;
}

// The class has no options of its own, so a search finds something only through the children:
// child_next serves a live context, child_class_iterate a search that has just the class and no
// object.
const AVClass FFFormatContextClass = {
    .class_name = "FFFormatContext",
    .item_name = FormatToName,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = 0,
    .category = AV_CLASS_CATEGORY_MUXER,
    .get_category = FormatGetCategory,
    .query_ranges = nullptr,
    .child_next = FormatChildNext,
    .child_class_iterate = FormatChildClassIterate,
};

} // namespace

// Ignores null and a format that is already listed, so registering twice is harmless. Duplicates
// are told by address, not by name: two formats sharing a name are both kept, and FindInputFormat
// then returns the one registered first.
void RegisterInputFormat(const AVInputFormat* Format) {
    if (!Format) return;
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& formats = InputFormats();
    if (std::find(formats.begin(), formats.end(), Format) == formats.end()) formats.push_back(Format);
}

// The whole name must match, with case. A format whose name is a list of short names joined by
// commas is found by the full list, not by one of its parts.
const AVInputFormat* FindInputFormat(const char* Name) {
    if (!Name) return nullptr;
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const AVInputFormat* format : InputFormats())
        if (format->name && std::strcmp(format->name, Name) == 0) return format;
    return nullptr;
}

const AVOutputFormat* FindOutputFormat(const char* Name) {
    if (!Name) return nullptr;
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const AVOutputFormat* format : OutputFormats())
        if (format->name && std::strcmp(format->name, Name) == 0) return format;
    return nullptr;
}

const AVClass* GetFormatContextClass() {
    return &FFFormatContextClass;
}

// Texts -----------------------------------------------------------------------

namespace {

// Code is held negative, just as the libraries return it, so a lookup compares it unchanged: a
// missing file arrives as -2.
struct TErrorRow {
    int Code;
    const char* Text;
};

// The libraries' error tags, then the C run-time numbers that mean the same
// here as in the run time the texts were written for. Other errno values take
// the system's own text.
const TErrorRow ErrorTable[] = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL,
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want to use it."},
    {AVERROR_INPUT_CHANGED,
     "Input changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED,
     "Output changed between calls. Reconfiguration is required. (can be OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
    {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted function call"},
    {-5, "I/O error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file number"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "Broken pipe"},
    {-33, "Math argument out of domain of func"},
    {-34, "Math result not representable"},
};

// The kernel's error numbers stay below 4096.
constexpr int MaxErrno = 4095;

std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
// Cuts the result at 255 bytes. vsnprintf returns the length the full text would have had, so
// without the minimum a long text would be read past the end of the buffer. A formatting error
// gives an empty string.
std::string Format(const char* Fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, Fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, Fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// Strips blanks and control characters from both ends; null gives an empty text. The unsigned
// casts matter where char is signed: bytes of UTF-8 letters would be negative there, compare below
// a blank and be stripped.
std::string Trim(const char* Text) {
    std::string s = Text ? Text : "";
    size_t first = 0, last = s.size();
    while (first < last && static_cast<unsigned char>(s[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ')
        --last;
    return s.substr(first, last - first);
}

} // namespace

// Tries the table, then the system's text, then falls back to the bare number, so the result is
// never empty. With the message "open", code -2 gives "open: No such file or directory"; without a
// message the text stands alone.
std::string FormatAVError(const std::string& AMsg, int Code) {
    std::string text;
    for (const TErrorRow& row : ErrorTable) {
        if (row.Code == Code) {
            text = row.Text;
            break;
        }
    }
    // Only -1 to -4095 can be errno values; the libraries' own tags lie far below that and must
    // not be looked up as such. Code -1, for example, is not in the table and gets its text here.
    // The system returns null for a number it does not know, which leaves the text empty for the
    // next step.
    if (text.empty() && Code < 0 && Code >= -MaxErrno) {
        if (const char* system = ::strerrordesc_np(-Code)) text = system;
    }
    if (text.empty()) text = Format("Error number %d occurred", Code);
    return AMsg.empty() ? text : AMsg + ": " + text;
}

std::string TimestampToText(int64_t Timestamp) {
    if (Timestamp == AV_NOPTS_VALUE) return "N/A";
    const int64_t t = Timestamp + 5000;
    // Hours are not wrapped into days: 90061 seconds are printed as 25:01:01.
    const int32_t seconds = static_cast<int32_t>(t / 1000000);
    const int ms = static_cast<int>(t % 1000000 / 1000);
    return Format("%.2d:%.2d:%.2d.%.3d", seconds / 3600, seconds / 60 % 60, seconds % 60, ms);
}

std::string StreamTimestampToText(int64_t Timestamp, AVRational TimeBase) {
    // The marker for "no timestamp" has to be caught before the rescaling, which would treat it as
    // a time and turn it into a number that TimestampToText no longer recognises.
    if (Timestamp == AV_NOPTS_VALUE) return "N/A";
    if (TimeBase.num != 1 || TimeBase.den != 1000000)
        Timestamp = lib::av_rescale_q(Timestamp, TimeBase, AVRational{1, 1000000});
    return TimestampToText(Timestamp);
}

std::string MediaTypeName(int Type) {
    switch (Type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
    }
}

std::string PictureTypeName(int Type) {
    switch (Type) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
    }
}

// Takes the names from the codec descriptor, which needs no coder to be built in. Only when there
// is none does it ask for an encoder or decoder with that id, and IsEncoder matters only then. The
// long name is appended in brackets without a blank, and left out when it is null or blank.
std::string CodecNameText(const AVCodecContext* Context, bool IsEncoder, bool WithLongName) {
    if (!Context || Context->codec_id == AV_CODEC_ID_NONE) return "none";
    const char* name = nullptr;
    const char* longName = nullptr;
    if (const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get(Context->codec_id)) {
        name = descriptor->name;
        longName = descriptor->long_name;
    } else {
        FFLogger()->Log(nullptr, llWarning, "Codec 0x%x is not in the full list.",
                        static_cast<unsigned>(Context->codec_id));
        const AVCodec* codec =
            IsEncoder ? lib::avcodec_find_encoder(Context->codec_id) : lib::avcodec_find_decoder(Context->codec_id);
        if (!codec) return "unknown_codec";
        name = codec->name;
        longName = codec->long_name;
    }
    std::string result = name ? name : "";
    if (WithLongName) {
        std::string trimmed = Trim(longName);
        if (!trimmed.empty()) result += "(" + trimmed + ")";
    }
    return result;
}

// The bounds are strict, so a size exactly on one is written in the smaller unit: 1048576 gives
// "1024.00 KB" and 1024 gives "1024 Byte", while 1536 gives "1.50 KB". Negative values end in the
// "Byte" branch too.
std::string FormatFileSize(int64_t Bytes) {
    if (Bytes > 1073741824) return FixedText(static_cast<double>(Bytes) / 1073741824, 2) + " GB";
    if (Bytes > 1048576) return FixedText(static_cast<double>(Bytes) / 1048576, 2) + " MB";
    if (Bytes <= 1024) return std::to_string(Bytes) + " Byte";
    return FixedText(static_cast<double>(Bytes) / 1024, 2) + " KB";
}

namespace {

// Minutes from local standard time to UTC (UTC minus local).
long StandardBiasMinutes() {
    ::tzset();
    // The C library keeps the offset in seconds west of UTC, without daylight saving, and tzset
    // fills it in. A zone one hour ahead of UTC has -3600 there and gives -60.
    return ::timezone / 60;
}

} // namespace

std::string TimeZoneText() {
    const long bias = StandardBiasMinutes();
    if (bias == 0) return "UTC";
    // A zone ahead of UTC (negative bias) is written UTC+hh:mm, as everyone
    // reads such an offset.
    const long offset = -bias;
    // The sign is written separately, so hours and minutes are split from the absolute value;
    // otherwise both parts could carry a minus. A bias of -330 gives "UTC+05:30" and one of 210
    // gives "UTC-03:30".
    const long minutes = offset < 0 ? -offset : offset;
    return std::string("UTC") + (offset < 0 ? "-" : "+") +
           Format("%.2d:%.2d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

// Works in days: seconds over SecsPerDay, the bias over the 1440 minutes of a day, then the shift
// to the date type's own day zero. With a bias of -60, second 0 becomes 01:00 on 1 January 1970.
// The standard bias is used for every date, so summer time is not added.
plat::TDateTime UnixTimeToLocal(int64_t Seconds) {
    return static_cast<double>(Seconds) / plat::SecsPerDay - static_cast<double>(StandardBiasMinutes()) / 1440 +
           plat::UnixDateDelta;
}

// Values ----------------------------------------------------------------------

int64_t ToMicroseconds(int64_t Value, AVRational TimeBase) {
    return lib::av_rescale_q(Value, TimeBase, AVRational{1, AV_TIME_BASE});
}

// Microseconds per frame, cut to a whole number: 30000/1001 gives 33366. A rate with a zero in it
// is taken as 25 frames per second, 40000. The widening comes before the multiplication because a
// denominator of 2148 or more would already overflow 32 bits.
int64_t FrameDuration(AVRational Rate) {
    if (Rate.num == 0 || Rate.den == 0) return 40000;
    return static_cast<int64_t>(Rate.den) * 1000000 / Rate.num;
}

double StreamRotation(const AVStream* Stream) {
    double theta = 0;
    size_t size = 0;
    // The display matrix is nine 32-bit values; a shorter block is ignored and leaves the angle at
    // 0.
    const uint8_t* matrix = lib::av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t))
        theta = -lib::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // Brings the angle into one turn, from -0.9 up to 359.1 degrees. The added 0.0025 is 0.9 of a
    // degree, so an angle just short of a full turn ends near 0: -90 becomes 270, but 359.5
    // becomes -0.5.
    theta -= 360 * std::floor(theta / 360 + 0.0025);
    if (theta == 0) theta = 0; // no negative zero
    if (std::fabs(theta - 90 * std::round(theta / 90)) > 2)
        FFLogger()->Log(nullptr, llWarning,
                        "Odd rotation angle.\nPlease upload a sample of the input file to the FFmpeg sample server "
                        "and contact the FFmpeg developers' mailing list.");
    return theta;
}

// Accepts less than one degree of deviation: 90.5 gives 1 and 270 gives 3. Everything else gives
// 0, so an odd angle such as 45 is treated like no rotation at all.
int QuarterTurns(double Rotation) {
    for (int quarters = 1; quarters < 4; ++quarters)
        if (std::fabs(Rotation - 90.0 * quarters) < 1.0) return quarters;
    return 0;
}

const char* QuarterTurnFilter(int Quarters) {
    static const char* const turns[] = {"", "transpose=clock", "hflip,vflip", "transpose=cclock"};
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder to keep the index in 0 to 3: -1 becomes 3, one turn counter-clockwise. Zero turns
    // give an empty text, which AddFilter leaves out of the chain.
    return turns[((Quarters % 4) + 4) % 4];
}

// The comma goes in only between two filters, and an empty filter adds nothing, so the chain never
// holds an empty link that the filter parser would reject.
void AddFilter(std::string& AChain, const std::string& AFilter) {
    if (AFilter.empty()) return;
    if (!AChain.empty()) AChain += ',';
    AChain += AFilter;
}

std::string MetadataValue(const AVDictionary* Dict, const char* Key, const std::string& Default) {
    if (!Dict || !Key) return Default;
    // Dictionary lookups ignore case by default; the flag makes the key match exactly.
    const AVDictionaryEntry* entry = lib::av_dict_get(Dict, Key, nullptr, AV_DICT_MATCH_CASE);
    return entry && entry->value ? std::string(entry->value) : Default;
}

// The library returns null for a type it does not know. The replacement lets callers print the
// result directly; the two functions below do the same for formats.
const char* MediaTypeText(AVMediaType AType) {
    const char* text = lib::av_get_media_type_string(AType);
    return text ? text : "unknown";
}

const char* SampleFormatText(int AFormat) {
    const char* name = lib::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat));
    return name ? name : "none";
}

const char* PixelFormatText(int AFormat) {
    const char* name = lib::av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat));
    return name ? name : "none";
}

// Writes '.' as the decimal separator whatever the locale, which printf would not. The largest
// double has 309 digits before the point, so the buffer holds any value with up to 201 decimals.
std::string FixedText(double AValue, int ADecimals) {
    char text[512];
    const auto result = std::to_chars(text, text + sizeof text, AValue, std::chars_format::fixed, ADecimals);
    return std::string(text, result.ptr);
}

// Changes ASCII letters only, independent of the locale, so the bytes of UTF-8 characters pass
// through untouched.
std::string LowerCase(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

int CheckStreamSpecifier(AVFormatContext* Context, AVStream* Stream, const char* Specifier) {
    return lib::avformat_match_stream_specifier(Context, Stream, Specifier);
}

namespace {

// Class points at a class pointer: the libraries' stand-in for an object.
bool ClassKnows(const AVClass* const* Class, const char* Name, int Flags) {
    // The search matches only an option that carries all the bits of Flags, so an encoder-only
    // option is not found for a decoder. The const_cast serves the library's signature; a lookup
    // writes nothing.
    return lib::av_opt_find(const_cast<void*>(static_cast<const void*>(Class)), Name, nullptr, Flags,
                            AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// av_dict_set may create or replace the dictionary behind the pointer, so ownership is taken out
// for the call and put back before the error check. A throw then neither leaks the dictionary nor
// leaves the holder with a stale pointer.
void DictSet(TDictionaryPtr& Dict, const char* Key, const char* Value) {
    AVDictionary* raw = Dict.release();
    int ret = lib::av_dict_set(&raw, Key, Value, 0);
    Dict.reset(raw);
    if (ret < 0) throw plat::Exception(FormatAVError("av_dict_set", ret));
}

} // namespace

// Picks from Opts the entries that concern one stream and stores them under their bare names. For
// an encoded video stream, "b:v" passes the specifier check and is stored as "b"; for an audio
// stream it is skipped. The caller owns the result, which is null when nothing fits.
AVDictionary* CodecOptionsForStream(const AVDictionary* Opts, AVCodecID CodecId, AVFormatContext* Context,
                                    AVStream* Stream, const AVCodec* Codec) {
    const bool encoding = Context->oformat != nullptr;
    int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    if (!Codec) Codec = encoding ? lib::avcodec_find_encoder(CodecId) : lib::avcodec_find_decoder(CodecId);
    switch (Stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        prefix = 'v';
        flags |= AV_OPT_FLAG_VIDEO_PARAM;
        break;
    case AVMEDIA_TYPE_AUDIO:
        prefix = 'a';
        flags |= AV_OPT_FLAG_AUDIO_PARAM;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        prefix = 's';
        flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
        break;
    default: break;
    }

    const AVClass* codecClass = lib::avcodec_get_class();
    // The holder frees the partly filled dictionary when a bad specifier or a failed insertion
    // throws.
    TDictionaryPtr result;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with the suffix flag matches each entry, and passing the previous entry back
    // moves the walk on by one.
    while ((entry = lib::av_dict_get(Opts, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        std::string name = entry->key;
        if (size_t colon = name.find(':'); colon != std::string::npos) {
            switch (CheckStreamSpecifier(Context, Stream, entry->key + colon + 1)) {
            // A match cuts the specifier off, because the classes know options by bare name only.
            // On 0 the continue belongs to the while loop and goes on to the next entry; a
            // negative answer means the specifier could not be parsed.
            case 1: name.resize(colon); break;
            case 0: continue;
            default: throw plat::Exception("invalid stream specification");
            }
        }
        // Without a codec there is no private class to ask, so every name is let through.
        // Otherwise the general codec class or the codec's own class must know it. Failing both, a
        // leading media letter is dropped and the rest tried: for an encoded video stream "vb" is
        // stored as "b".
        if (ClassKnows(&codecClass, name.c_str(), flags) || !Codec ||
            (Codec->priv_class && ClassKnows(&Codec->priv_class, name.c_str(), flags)))
            DictSet(result, name.c_str(), entry->value);
        else if (prefix && name.size() > 1 && name[0] == prefix && ClassKnows(&codecClass, name.c_str() + 1, flags))
            DictSet(result, name.c_str() + 1, entry->value);
    }
    return result.release();
}

// Builds one dictionary per stream, in stream order. Null means either no streams or no memory,
// the latter with a log line. The caller owns the array and its dictionaries.
AVDictionary** FindStreamInfoOptions(AVFormatContext* Context, const AVDictionary* CodecOpts) {
    if (!Context || Context->nb_streams == 0) return nullptr;
    // The zeroed array is needed by the error path: when stream 2 throws, the later entries are
    // null and can be freed like the filled ones.
    auto** opts = static_cast<AVDictionary**>(lib::av_mallocz(Context->nb_streams * sizeof(AVDictionary*)));
    if (!opts) {
        FFLogger()->Log(nullptr, llError, "Could not alloc memory for stream options.");
        return nullptr;
    }
    try {
        for (unsigned i = 0; i < Context->nb_streams; ++i)
            opts[i] = CodecOptionsForStream(CodecOpts, Context->streams[i]->codecpar->codec_id, Context,
                                            Context->streams[i], nullptr);
    } catch (...) {
        // Takes over the array just to have its destructor free it before the exception goes on.
        TStreamInfoOptions owner(opts, Context->nb_streams);
        throw;
    }
    return opts;
}

// Frees FCount dictionaries, the number the array was made for. The context's own stream count is
// no substitute, as probing can add streams to it.
TStreamInfoOptions::~TStreamInfoOptions() {
    if (!FOptions) return;
    for (unsigned i = 0; i < FCount; ++i)
        lib::av_dict_free(&FOptions[i]);
    lib::av_freep(&FOptions);
}

void* GrowArray(void* Array, int ElemSize, int& Count, int NewCount) {
    assert(ElemSize > 0 && Count >= 0);
    // Keeps the byte size within an int; dividing avoids the overflow that multiplying would risk.
    // For 8-byte elements the count must stay below 268435455.
    if (NewCount >= INT_MAX / ElemSize) throw plat::Exception("Array too big.");
    if (Count >= NewCount) return Array;
    void* grown = lib::av_realloc_array(Array, static_cast<size_t>(NewCount), static_cast<size_t>(ElemSize));
    // A failed reallocation leaves the old block alive and Count unchanged, so the caller still
    // owns a valid array after the throw.
    if (!grown) throw plat::Exception("Could not alloc buffer.");
    // Clears only the new tail: growing from 2 to 5 elements of 8 bytes zeroes 24 bytes from
    // offset 16.
    std::memset(static_cast<uint8_t*>(grown) + static_cast<size_t>(Count) * static_cast<size_t>(ElemSize), 0,
                static_cast<size_t>(NewCount - Count) * static_cast<size_t>(ElemSize));
    Count = NewCount;
    return grown;
}

// The larger of the first two caps C, and the smaller is the floor. For 5, 1, 3 that is min(5, 3)
// = 3, then max(1, 3) = 3; for 5, 1, 9 it is 5.
int MedianOfThree(int A, int B, int C) {
    return std::max(std::min(A, B), std::min(std::max(A, B), C));
}

// Looks for one special answer, the tag "APIC" (the ID3v2 picture frame), not the usual 1 for a
// supported codec. The function pointer is tested first, and without it the answer is false.
bool TakesPictureAsCover(const AVOutputFormat* AFormat) {
    return AFormat && lib::avformat_query_codec &&
           lib::avformat_query_codec(AFormat, AFormat->video_codec, 0) == static_cast<int>(MakeTag('A', 'P', 'I', 'C'));
}

// File names ------------------------------------------------------------------

namespace {

struct TImageTag {
    AVCodecID Id;
    const char* Ext;
};

// The picture extensions of the libraries' image-sequence format.
const TImageTag ImageTags[] = {
    {AV_CODEC_ID_MJPEG, "jpeg"},
    {AV_CODEC_ID_MJPEG, "jpg"},
    {AV_CODEC_ID_MJPEG, "jps"},
    {AV_CODEC_ID_MJPEG, "mpo"},
    {AV_CODEC_ID_LJPEG, "ljpg"},
    {AV_CODEC_ID_JPEGLS, "jls"},
    {AV_CODEC_ID_PNG, "png"},
    {AV_CODEC_ID_PNG, "pns"},
    {AV_CODEC_ID_APNG, "mng"},
    {AV_CODEC_ID_PPM, "ppm"},
    {AV_CODEC_ID_PPM, "pnm"},
    {AV_CODEC_ID_PGM, "pgm"},
    {AV_CODEC_ID_PGMYUV, "pgmyuv"},
    {AV_CODEC_ID_PBM, "pbm"},
    {AV_CODEC_ID_PAM, "pam"},
    {AV_CODEC_ID_ALIAS_PIX, "pix"},
    {AV_CODEC_ID_DDS, "dds"},
    {AV_CODEC_ID_MPEG1VIDEO, "mpg1-img"},
    {AV_CODEC_ID_MPEG2VIDEO, "mpg2-img"},
    {AV_CODEC_ID_MPEG4, "mpg4-img"},
    {AV_CODEC_ID_FFV1, "ffv1-img"},
    {AV_CODEC_ID_RAWVIDEO, "y"},
    {AV_CODEC_ID_RAWVIDEO, "raw"},
    {AV_CODEC_ID_BMP, "bmp"},
    {AV_CODEC_ID_TARGA, "tga"},
    {AV_CODEC_ID_TIFF, "tiff"},
    {AV_CODEC_ID_TIFF, "tif"},
    {AV_CODEC_ID_SGI, "sgi"},
    {AV_CODEC_ID_PTX, "ptx"},
    {AV_CODEC_ID_PCX, "pcx"},
    {AV_CODEC_ID_QDRAW, "pic"},
    {AV_CODEC_ID_QDRAW, "pct"},
    {AV_CODEC_ID_QDRAW, "pict"},
    {AV_CODEC_ID_SUNRAST, "sun"},
    {AV_CODEC_ID_SUNRAST, "ras"},
    {AV_CODEC_ID_SUNRAST, "rs"},
    {AV_CODEC_ID_SUNRAST, "im1"},
    {AV_CODEC_ID_SUNRAST, "im8"},
    {AV_CODEC_ID_SUNRAST, "im24"},
    {AV_CODEC_ID_SUNRAST, "im32"},
    {AV_CODEC_ID_SUNRAST, "sunras"},
    {AV_CODEC_ID_SVG, "svg"},
    {AV_CODEC_ID_SVG, "svgz"},
    {AV_CODEC_ID_JPEG2000, "j2c"},
    {AV_CODEC_ID_JPEG2000, "jp2"},
    {AV_CODEC_ID_JPEG2000, "jpc"},
    {AV_CODEC_ID_JPEG2000, "j2k"},
    {AV_CODEC_ID_DPX, "dpx"},
    {AV_CODEC_ID_EXR, "exr"},
    {AV_CODEC_ID_PICTOR, "pic"},
    {AV_CODEC_ID_V210X, "yuv10"},
    {AV_CODEC_ID_WEBP, "webp"},
    {AV_CODEC_ID_XBM, "xbm"},
    {AV_CODEC_ID_XFACE, "xface"},
    {AV_CODEC_ID_XWD, "xwd"},
};

// Counted in bytes and used only by FileNameTooLong; EncodeFileName passes a longer name on whole.
constexpr size_t MaxLibraryName = 2047;

// The names go to the libraries as UTF-8; the ANSI code page of picture names
// is UTF-8 on this system too, so both forms are the same bytes.
std::string ToCodePage(const std::string& Name, bool /*Picture*/) {
    return Name;
}

} // namespace

AVCodecID GuessImage2Codec(const char* Name) {
    if (!Name) return AV_CODEC_ID_NONE;
    // The library's own guess has priority when the function is there; the table is only the
    // fallback.
    if (lib::ff_guess_image2_codec) return lib::ff_guess_image2_codec(Name);
    const char* dot = std::strrchr(Name, '.');
    if (!dot) return AV_CODEC_ID_NONE;
    // The first row wins, so "pic", which is listed twice, gives QDRAW and not PICTOR. Case is
    // ignored. If the last dot belongs to a folder, the text after it contains a slash and matches
    // no row.
    for (const TImageTag& tag : ImageTags)
        if (::strcasecmp(tag.Ext, dot + 1) == 0) return tag.Id;
    return AV_CODEC_ID_NONE;
}

std::string EncodeFileName(const std::string& Name) {
    // Whole: a cut name is another file, and the reason its open fails would be another file's.
    return ToCodePage(Name, GuessImage2Codec(Name.c_str()) != AV_CODEC_ID_NONE);
}

std::string CutAtCharacter(const std::string& Text, size_t MaxBytes) {
    // Besides skipping short texts, this ensures that Text[MaxBytes] exists for the checks below.
    if (Text.size() <= MaxBytes) return Text;
    // The byte at the cut is the first one dropped; if it continues a character, the cut moves
    // back to that character's start. For bytes 61 C3 A9 and a limit of 2, the dropped byte is A9,
    // so the cut moves to 1 and only 61 remains.
    size_t cut = MaxBytes;
    // A UTF-8 character has at most three continuation bytes; bytes that are
    // no UTF-8 are cut where they stand.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    if ((static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) cut = MaxBytes;
    return Text.substr(0, cut);
}

bool FileNameTooLong(const std::string& Name) {
    return ToCodePage(Name, GuessImage2Codec(Name.c_str()) != AV_CODEC_ID_NONE).size() > MaxLibraryName;
}

std::string DecodeFileName(const char* Name) {
    if (!Name) return std::string();
    return ToCodePage(Name, GuessImage2Codec(Name) != AV_CODEC_ID_NONE);
}

// Returns -1 for an empty name, a missing file and anything that is not a regular file, so 0 means
// a file that exists and is empty. Links are followed.
int64_t GetFileSizeByName(const std::string& Name) {
    struct stat st {};
    if (Name.empty() || ::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// A plain path also belongs to the "file" protocol, so it comes back unchanged, while
// "file:/tmp/a.png" loses its prefix. Any other protocol gives an empty text, which callers read
// as "not a local file".
std::string LocalPath(const char* AUrl) {
    if (!AUrl) return std::string();
    const char* protocol = lib::avio_find_protocol_name(AUrl);
    if (!protocol || std::strcmp(protocol, "file") != 0) return std::string();
    std::string name = DecodeFileName(AUrl);
    if (name.compare(0, 5, "file:") == 0) name.erase(0, 5);
    return name;
}

// Handles a real picture file whose name looks like a pattern, such as "shot%03d.png". It probes
// the content and fixes the format in advance. Every early return leaves AFormat and the options
// as they were.
void OpenByNameAsGiven(const std::string& AUrl, const AVInputFormat*& AFormat, AVDictionary** AFormatOptions) {
    // The picture reader takes a picture name with a number's place in it
    // for the pattern of a sequence, before any other reader looks at it.
    if (AFormat || !lib::av_filename_number_test(AUrl.c_str())) return;
    const std::string path = LocalPath(AUrl.c_str());
    if (path.empty() || GuessImage2Codec(path.c_str()) == AV_CODEC_ID_NONE || GetFileSizeByName(path) < 0) return;
    AVIOContext* io = nullptr;
    if (lib::avio_open2(&io, AUrl.c_str(), AVIO_FLAG_READ, nullptr, nullptr) < 0) return;
    // Read as the same name without the pattern would be.
    std::string plain = AUrl;
    // Only the name shown to the probe changes; the data still comes from the file already opened.
    std::replace(plain.begin(), plain.end(), '%', '_');
    const AVInputFormat* format = nullptr;
    const int score = lib::av_probe_input_buffer2(io, &format, plain.c_str(), nullptr, 0, 0);
    lib::avio_closep(&io);
    if (score < 0 || !format) return;
    AFormat = format;
    // Tells the sequence reader to take the name literally. A pattern_type set by the caller is
    // kept.
    if (std::strcmp(format->name, "image2") == 0)
        lib::av_dict_set(AFormatOptions, "pattern_type", "none", AV_DICT_DONT_OVERWRITE);
}

namespace {

TFileIdentity IdentityOf(const struct stat& st) {
    TFileIdentity identity;
    identity.Exists = true;
    identity.Regular = S_ISREG(st.st_mode);
    identity.Device = st.st_dev;
    identity.Inode = st.st_ino;
    identity.Size = st.st_size;
    // The seconds are widened before being scaled to nanoseconds, as the product needs 64 bits.
    identity.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

// Objects of the libraries that have options begin with a pointer to their class; that first field
// is read here. An object without it must not be passed in.
const AVClass* ClassOf(void* AObject) {
    return AObject ? *static_cast<const AVClass**>(AObject) : nullptr;
}

bool Named(const AVClass* AClass, const char* AName) {
    return AClass && AClass->class_name && std::strcmp(AClass->class_name, AName) == 0;
}

// The descriptor of a "file" protocol context, or -1. The protocol's own
// context is reached the way the option walk reaches it (the I/O context's
// child, then that one's); the libraries publish no accessor for its
// descriptor, which is the int right after the class pointer: taken only
// when the "truncate" option sits just behind it, where that layout has it.
int FileDescriptor(AVIOContext* AIO) {
    if (!AIO || !Named(AIO->av_class, "AVIOContext") || !AIO->av_class->child_next) return -1;
    void* url = AIO->av_class->child_next(AIO, nullptr);
    const AVClass* urlClass = ClassOf(url);
    if (!Named(urlClass, "URLContext") || !urlClass->child_next) return -1;
    void* file = urlClass->child_next(url, nullptr);
    const AVClass* fileClass = ClassOf(file);
    if (!Named(fileClass, "file")) return -1;
    const auto* base = static_cast<const char*>(file);
    const auto* truncate = static_cast<const char*>(lib::av_opt_ptr(fileClass, file, "truncate"));
    // On a 64-bit system the option must lie at offset 12: 8 bytes of class pointer and 4 of
    // descriptor. A missing option gives null, which fails the comparison as well.
    if (truncate != base + sizeof(const AVClass*) + sizeof(int)) return -1;
    int fd = -1;
    std::memcpy(&fd, base + sizeof(const AVClass*), sizeof(fd));
    return fd;
}

} // namespace

// Without AFollowLink a symbolic link is described itself, so it does not count as a regular file.
// An empty path or a failed query gives a default identity.
TFileIdentity FileIdentity(const std::string& APath, bool AFollowLink) {
    struct stat st {};
    if (APath.empty() || (AFollowLink ? ::stat(APath.c_str(), &st) : ::lstat(APath.c_str(), &st)) != 0) return {};
    return IdentityOf(st);
}

TFileIdentity IdentityAtName(const char* AUrl) {
    const std::string path = LocalPath(AUrl);
    return path.empty() ? TFileIdentity() : FileIdentity(path);
}

namespace {

// Asks about the open file, not its name, so the answer stays right after the file is renamed or
// another one takes its place.
TFileIdentity DescriptorIdentity(int AFd) {
    struct stat st {};
    return ::fstat(AFd, &st) == 0 ? IdentityOf(st) : TFileIdentity();
}

// The local path of an input that reads a file; empty for any other.
std::string InputPath(const AVFormatContext* AContext) {
    if (!AContext || (AContext->iformat && (AContext->iformat->flags & AVFMT_NOFILE))) return std::string();
    return LocalPath(AContext->url);
}

// The descriptors that InputIdentity answers from, by the context they were
// made for. Never destroyed: a descriptor may end during the program's exit.
std::mutex& KnownLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Use only under KnownLock. The key is an address that is never followed; an entry left behind
// would answer for a later context at the same address, which is why Release erases it.
std::map<const AVFormatContext*, int>& Known() {
    static auto* known = new std::map<const AVFormatContext*, int>;
    return *known;
}

} // namespace

TFileIdentity InputIdentity(const AVFormatContext* AContext) {
    const std::string path = InputPath(AContext);
    if (path.empty()) return {};
    {
        std::lock_guard guard(KnownLock());
        // The query runs while the lock is held. Release needs the same lock to erase the entry
        // before it closes the descriptor, so a descriptor it owns cannot be closed and its number
        // reused in between.
        if (const auto found = Known().find(AContext); found != Known().end()) return DescriptorIdentity(found->second);
    }
    const int fd = FileDescriptor(AContext->pb);
    // Without a descriptor, what lies at the name is the best there is.
    return fd < 0 ? FileIdentity(path) : DescriptorIdentity(fd);
}

// ABefore is the identity found at the name before the libraries opened it; it counts only when a
// descriptor has to be opened here. If none can be kept, the reason is logged and Identity falls
// back to InputIdentity.
TInputDescriptor::TInputDescriptor(const AVFormatContext* AContext, const TFileIdentity& ABefore, bool AKnownByContext,
                                   const plat::TObject* ALogSender) {
    const std::string path = InputPath(AContext);
    if (path.empty()) return;
    const int libraries = FileDescriptor(AContext->pb);
    const char* why = nullptr;
    int fd = -1;
    if (libraries >= 0) {
        // The libraries' own descriptor is the file they opened: borrowed, so
        // that an input costs one descriptor (a merge of a thousand files
        // stays under the usual limit of open files).
        if (DescriptorIdentity(libraries).Regular) {
            fd = libraries;
            FBorrowed = true;
        } else {
            why = "it is no plain file";
        }
    } else {
        // Non-blocking and no controlling terminal: whatever lies at the name
        // now, opening it waits for nothing and changes nothing.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        const TFileIdentity own = fd >= 0 ? DescriptorIdentity(fd) : TFileIdentity();
        if (fd < 0)
            why = "it could not be opened again";
        else if (!own.Regular)
            why = "it is no plain file";
        // The same file at the name before and after the libraries' open is
        // the one they opened; another one may not be.
        else if (!ABefore.Exists || ABefore.Device != own.Device || ABefore.Inode != own.Inode)
            why = "another file lay at its name while it was opened";
        // Closes the rejected descriptor and sets fd to -1 in one step. The libraries' descriptor
        // never comes here, since this branch runs only when there is none.
        if (why && fd >= 0) ::close(std::exchange(fd, -1));
    }
    if (why) {
        FFLogger()->Log(ALogSender, llDebug, "%s: no descriptor of its own (%s); its identity is read from %s",
                        path.c_str(), why, libraries >= 0 ? "the libraries' descriptor" : "its name");
        return;
    }
    FDescriptor = fd;
    if (AKnownByContext) {
        FContext = AContext;
        std::lock_guard guard(KnownLock());
        Known()[AContext] = fd;
    }
}

TInputDescriptor::~TInputDescriptor() {
    Release();
}

// The source is left empty, so its destructor neither erases the map entry nor closes the
// descriptor. The map needs no update: it is keyed by the context, not by the address of this
// object.
TInputDescriptor::TInputDescriptor(TInputDescriptor&& AOther) noexcept
    : FContext(std::exchange(AOther.FContext, nullptr)), FDescriptor(std::exchange(AOther.FDescriptor, -1)),
      FBorrowed(std::exchange(AOther.FBorrowed, false)) {}

TInputDescriptor& TInputDescriptor::operator=(TInputDescriptor&& AOther) noexcept {
    if (this != &AOther) {
        // Gives up the present descriptor first, as overwriting it would leak it. The check for
        // self-assignment is needed because this would otherwise close the very descriptor being
        // moved.
        Release();
        FContext = std::exchange(AOther.FContext, nullptr);
        FDescriptor = std::exchange(AOther.FDescriptor, -1);
        FBorrowed = std::exchange(AOther.FBorrowed, false);
    }
    return *this;
}

// The map entry goes first and the descriptor after it, so InputIdentity cannot pick up a closed
// one. A borrowed descriptor is only forgotten, as the libraries close it. A second call finds
// nothing left to do.
void TInputDescriptor::Release() {
    if (FContext) {
        std::lock_guard guard(KnownLock());
        Known().erase(FContext);
        FContext = nullptr;
    }
    const int fd = std::exchange(FDescriptor, -1);
    if (fd >= 0 && !std::exchange(FBorrowed, false)) ::close(fd);
}

TFileIdentity TInputDescriptor::Identity(const AVFormatContext* AContext) const {
    return Kept() ? DescriptorIdentity(FDescriptor) : InputIdentity(AContext);
}

std::string SplitFirst(std::string& Text, const std::string& Separator, bool Remove) {
    // Searching for an empty separator would succeed at position 0 and return an empty head each
    // time, so a loop over the text would never end. It is treated as not found instead.
    size_t pos = Separator.empty() ? std::string::npos : Text.find(Separator);
    std::string head = Text.substr(0, pos);
    // Splitting "a,b,c" at "," returns "a" and leaves "b,c". When the separator is missing, the
    // whole text is the head and Text becomes empty, which can end a caller's loop. Without
    // Remove, Text stays as it is.
    if (Remove) Text = pos == std::string::npos ? std::string() : Text.substr(pos + Separator.size());
    return head;
}

// Threads and messages --------------------------------------------------------

std::atomic<bool> SyncEnabled{true};
std::atomic<bool> AppTerminating{false};

void CallInMainThread(const std::function<void()>& Method) {
    // On the main thread the method runs directly. With SyncEnabled cleared it runs on whatever
    // thread calls, so it cannot count on being on the main thread then.
    if (SyncEnabled && !plat::IsMainThread())
        plat::Synchronize(Method);
    else
        Method();
}

void PumpMessages() {
    plat::PumpMessages();
}

} // namespace engine
