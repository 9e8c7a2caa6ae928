/*
 * Turns FFmpeg-style option strings and preset text into the settings that a conversion runs with.
 * ParseOptions drives the work: it splits the string into words, groups them, applies the global
 * group, then the presets, then the per-file group. Handlers store a value in the file context or
 * the engine, put it in the group's codec and format dictionaries, or rewrite an old option name
 * to its current spelling and send it back through ParseOption. A failing handler leaves its
 * explanation in OptionErrorText and returns a negative code, from which ParseOptions builds
 * FLastErrMsg. Helpers for dictionary clean-up, stream matching and the I/O timeout callbacks
 * share the same engine state.
 */
#include "engine/ffmpeg_opt.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"

namespace engine {

namespace {

// Letter case ignored, for ASCII names.
bool SameText(const char* A, const char* B) {
    for (; *A && *B; ++A, ++B)
        if (std::tolower(static_cast<unsigned char>(*A)) != std::tolower(static_cast<unsigned char>(*B))) return false;
    // The loop stops at the end of the shorter text, so this holds only when both ended together:
    // "vfr" against "vfrx" compares the terminator with 'x' and fails.
    return *A == *B;
}

// Binary mode keeps the line breaks as they are in the file. AText is assigned only after a
// complete read, so a failure leaves the caller's text untouched.
bool ReadWholeFile(const std::string& AFileName, std::string& AText) {
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    // Tests the file and not the string stream: inserting from an empty file sets the fail bit on
    // text alone, and an empty file must still count as read.
    if (file.bad()) return false;
    AText = text.str();
    return true;
}

// Round half to even, as the run-time library's Round does; raises for values
// outside the 64-bit range.
int64_t RoundToInt64(double AValue, const std::string& AText) {
    double rounded = std::nearbyint(AValue);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is exclusive because 2^63 is exact as a double but one more than the largest
    // int64_t, and casting it would be undefined.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw EConvertError(FormatOptionText("'%s' is not a valid floating point value", AText.c_str()));
    return static_cast<int64_t>(rounded);
}

// Merges into ADest and creates it when it is null. With flags 0 an entry of ASource replaces one
// in ADest that has the same key.
void CopyDictInto(AVDictionary*& ADest, const AVDictionary* ASource) {
    if (ASource) lib::av_dict_copy(&ADest, ASource, 0);
}

} // namespace

// Builds a new dictionary whose keys are cut at the first colon, so "b:v" becomes "b". Keys that
// differ only in their specifier collapse into one and the later value stays: "b:v"=1M followed by
// "b:a"=128k leaves "b"=128k. The result is null for an empty source, and the caller has to free
// it.
AVDictionary* StripSpecifiers(const AVDictionary* ADict) {
    AVDictionary* result = nullptr;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, which makes av_dict_get an
    // iterator when the previous entry is passed back in.
    while ((e = lib::av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const char* colon = std::strchr(e->key, ':');
        std::string key = colon ? std::string(e->key, static_cast<size_t>(colon - e->key)) : e->key;
        lib::av_dict_set(&result, key.c_str(), e->value, 0);
    }
    return result;
}

// Accepts a number in decimal, octal or 0x form, or a four-character tag. "avc1" gives the bytes
// 61 76 63 31 in hex, read little-endian as 0x31637661.
uint32_t CodecTagFromText(const char* AText) {
    char* rest = nullptr;
    const unsigned long number = std::strtoul(AText, &rest, 0);
    // The number counts only when it uses up the whole text, so a tag that merely starts with
    // digits is still read as characters. The first test keeps empty text from passing as a
    // number; it falls through and yields 0.
    if (rest != AText && !*rest) return static_cast<uint32_t>(number);
    unsigned char bytes[4] = {0, 0, 0, 0};
    // Shorter tags are padded with zero bytes, and characters after the fourth are ignored.
    for (int i = 0; i < 4 && AText[i]; ++i)
        bytes[i] = static_cast<unsigned char>(AText[i]);
    return AV_RL32(bytes);
}

// Returns the text and bitmap subtitle bits of the descriptor, so two codecs can be compared by
// kind. A null descriptor gives 0, the same as a codec with neither property.
int SubtitleKind(const AVCodecDescriptor* ADescriptor) {
    return ADescriptor ? ADescriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

// Starts from the group's option names without specifiers and deletes each name found in the
// dictionaries of ATaken. What remains was claimed by no stream and is the input
// CheckUnusedCodecOptions expects. The names in ATaken are looked up as they stand, so they must
// already be free of specifiers. The caller frees the result.
AVDictionary* UnusedCodecOptions(const AVDictionary* AGroupOpts, const std::vector<const AVDictionary*>& ATaken) {
    AVDictionary* unused = StripSpecifiers(AGroupOpts);
    for (const AVDictionary* taken : ATaken) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = lib::av_dict_get(taken, "", e, AV_DICT_IGNORE_SUFFIX)))
            lib::av_dict_set(&unused, e->key, nullptr, 0);
    }
    return unused;
}

// Compares the specifier as plain text, with no stream at hand. The last matching entry wins, and
// AName keeps its earlier value when nothing matches. The pointer leads into codec_names, so it is
// valid only while that list stays unchanged.
void TFileOptionsContext::MatchPerTypeOpt(const char* AType, const char*& AName) const {
    for (const TSpecifierOpt<std::string>& entry : codec_names)
        if (entry.specifier == AType) AName = entry.value.c_str();
}

// Construction ------------------------------------------------------------------------

TCustomFFmpegOpt::TCustomFFmpegOpt() {
    // The callbacks are static and find their engine through opaque, so this object must stay at
    // the same address for as long as an I/O context holds either callback.
    FReadCallback.callback = &TCustomFFmpegOpt::ReadInterruptCallback;
    FReadCallback.opaque = this;
    FWriteCallback.callback = &TCustomFFmpegOpt::WriteInterruptCallback;
    FWriteCallback.opaque = this;
}

// The library entry points are tested along with the handles, so an engine can be destroyed even
// when those functions were not loaded.
TCustomFFmpegOpt::~TCustomFFmpegOpt() {
    // The conversion's clean-up closes the progress target; one left open by
    // an engine that never converted is closed here.
    if (Fprogress_avio && lib::avio_closep) lib::avio_closep(&Fprogress_avio);
    // Likewise the QSV device that decoding made.
    if (Fhw_device_ctx && lib::av_buffer_unref) lib::av_buffer_unref(&Fhw_device_ctx);
}

// Converts an end position into a duration; INT64_MAX marks either one as not given. With
// start_time 10000000 and stop_time 25000000, recording_time becomes 15000000. Returns false when
// the end does not lie after the start, and leaves it to the caller to report that.
bool TCustomFFmpegOpt::ApplyStopTime(TFileOptionsContext& o) {
    if (o.stop_time != INT64_MAX && o.recording_time != INT64_MAX) {
        // Clearing stop_time lets the duration win and also keeps the second block from running.
        o.stop_time = INT64_MAX;
        FFLogger()->Log(this, llWarning, std::string("-t and -to cannot be used together; using -t."));
    }
    if (o.stop_time != INT64_MAX && o.recording_time == INT64_MAX) {
        // An unset start is AV_NOPTS_VALUE, a huge negative number, so it has to be replaced by 0
        // before the subtraction.
        const int64_t start = o.start_time == AV_NOPTS_VALUE ? 0 : o.start_time;
        if (o.stop_time <= start) return false;
        o.recording_time = o.stop_time - start;
    }
    return true;
}

// Returns an error text when a codec option belongs to the other direction, such as a decoding
// option given for an output, and an empty string otherwise. An option of the right direction that
// no stream used gets a warning only. The caller decides what to do with the text.
std::string TCustomFFmpegOpt::CheckUnusedCodecOptions(const AVDictionary* AUnused, bool AOutput, int AFileIndex,
                                                      const char* AFileName) {
    const AVClass* codecClass = lib::avcodec_get_class();
    const AVClass* formatClass = lib::avformat_get_class();
    const char* direction = AOutput ? "output" : "input";
    const int wanted = AOutput ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    const AVDictionaryEntry* e = nullptr;
    while ((e = lib::av_dict_get(AUnused, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // The search has a class but no codec instance: with AV_OPT_SEARCH_FAKE_OBJ the address of
        // the class pointer stands for the object. AV_OPT_SEARCH_CHILDREN extends it to the
        // private options of the individual codecs.
        const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
        const AVOption* option = lib::av_opt_find(&codecClass, e->key, nullptr, 0, search);
        const AVOption* formatOption = lib::av_opt_find(&formatClass, e->key, nullptr, 0, search);
        // Names unknown to the codecs are not judged here, and a name that the formats know too
        // may have been meant for the format, so neither case is reported.
        if (!option || formatOption) continue;
        const char* help = option->help ? option->help : "";
        if (!(option->flags & wanted))
            return FormatOptionText("Codec AVOption %s (%s) specified for %s file #%d (%s) is not %s option.", e->key,
                                    help, direction, AFileIndex, AFileName, AOutput ? "an encoding" : "a decoding");
        // OptTimecode adds this key itself beside the metadata tag, so an encoder without such an
        // option is no reason to warn the user.
        if (AOutput && std::strcmp(e->key, "gop_timecode") == 0) continue;
        FFLogger()->Log(this, llWarning,
                        "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any stream. "
                        "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                        "that it is a private option of some %s which was not actually used for any stream.",
                        e->key, help, direction, AFileIndex, AFileName, AOutput ? "encoder" : "decoder");
    }
    return std::string();
}

// Option contexts ---------------------------------------------------------------------

void TCustomFFmpegOpt::InitOptions(TFileOptionsContext& AContext) {
    AContext = TFileOptionsContext();
    FOptions.init_parse_context();
    AContext.group = &FOptions.OptionParseContext()->file_opts;
}

// Releases what the parsed options stored in the context, using the option table to find the
// fields, and then resets the parser's context. AContext.group points into that context, so
// InitOptions has to run again before the next parse.
void TCustomFFmpegOpt::UninitOptions(TFileOptionsContext& AContext) {
    // The table is null when InitOptionDef has not run. Entries that are neither OPT_SPEC nor
    // OPT_OFFSET do not live in the file context and are skipped; a null name ends the table.
    if (FOptionDef)
        for (const TOptionDef* po = FOptionDef; po->name; ++po)
            if ((po->flags & (OPT_SPEC | OPT_OFFSET)) && po->u.off) ClearOptionValue(po->u.off(&AContext), po->flags);
    AContext.stream_maps.clear();
    AContext.audio_channel_maps.clear();
    AContext.streamid_map.clear();
    AContext.attachments.clear();
    FOptions.uninit_parse_context();
}

// FFmpeg returns a positive value for a match, 0 for none and a negative code for a malformed
// specifier. The last of these does not come back as false but throws through FatalError.
bool TCustomFFmpegOpt::MatchesStream(const std::string& ASpecifier, AVFormatContext* s, AVStream* st) {
    int ret = lib::avformat_match_stream_specifier(s, st, ASpecifier.c_str());
    if (ret < 0) FatalError(FormatAVError("check_stream_specifier", ret));
    return ret > 0;
}

// Goes through the whole list without stopping at a match, so the entry given last wins: with "v"
// before "v:0", the first video stream gets the value of the second entry. AValue keeps the
// caller's default when nothing matches and otherwise points into AList.
void TCustomFFmpegOpt::MatchPerStreamOpt(const TSpecifierList<std::string>& AList, AVFormatContext* s, AVStream* st,
                                         const char*& AValue) {
    for (const TSpecifierOpt<std::string>& entry : AList)
        if (MatchesStream(entry.specifier, s, st)) AValue = entry.value.c_str();
}

// Errors and dictionaries ---------------------------------------------------------------

void TCustomFFmpegOpt::FatalError(const std::string& AMessage) {
    FLastErrMsg = AMessage;
    FFLogger()->Log(this, llFatal, AMessage);
    throw FFmpegException(AMessage);
}

// The formatted text is cut at 2047 characters. va_end runs before FatalError, since that call
// leaves by an exception.
void TCustomFFmpegOpt::FatalErrorFmt(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, AFormat, args);
    va_end(args);
    FatalError(buffer);
}

void TCustomFFmpegOpt::AbortCodecExperimental() {
    FatalError("abort codec experimental");
}

// Deletes from ADict each key present in ASource; av_dict_set with a null value removes the entry.
// ASource is not changed.
void TCustomFFmpegOpt::RemoveAVOptions(AVDictionary*& ADict, const AVDictionary* ASource) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = lib::av_dict_get(ASource, "", e, AV_DICT_IGNORE_SUFFIX)))
        lib::av_dict_set(&ADict, e->key, nullptr, 0);
}

// Expects the dictionary left over after a library call has taken out the options it recognised,
// so one remaining entry means an unknown option. The message names only the first one. Without
// HaltOnInvalidOption the text is kept in FLastErrMsg and work goes on.
void TCustomFFmpegOpt::AssertAVOptions(const AVDictionary* ADict) {
    const AVDictionaryEntry* e = lib::av_dict_get(ADict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!e) return;
    if (HaltOnInvalidOption) FatalErrorFmt("Option %s not found.", e->key);
    FLastErrMsg = FormatOptionText("Option %s not found.", e->key);
}

// Interrupt callbacks -------------------------------------------------------------------

namespace {

// Returns 1 to make FFmpeg abandon a blocking call and 0 to let it go on. ALast is in microseconds
// and the limit in milliseconds, so a limit of 5000 ends the call once more than 5000000
// microseconds have passed since ALast.
int CheckTimeout(const TCustomFFmpegOpt* ASender, int64_t ALast, int32_t ATimeoutMs, const char* ATimeoutText,
                 const char* ACanceledText) {
    // A last time of INT64_MAX switches the check off, as does a limit of zero or less.
    if (ALast >= INT64_MAX || ATimeoutMs <= 0) return 0;
    int64_t now = lib::av_gettime_relative();
    // Widening before the multiplication matters: limits above 2147483 ms, about 36 minutes, would
    // overflow 32 bits.
    if (now - ALast <= static_cast<int64_t>(ATimeoutMs) * 1000) return 0;
    // A last time of 0 is the mark for a cancel. It makes the elapsed time the whole clock value,
    // and the log then says canceled, not timeout.
    FFLogger()->Log(ASender, llInfo, "%s", ALast != 0 ? ATimeoutText : ACanceledText);
    return 1;
}

} // namespace

// FFmpeg calls this repeatedly during blocking input, possibly on another thread than the one that
// stops the engine. The break flag comes first, so a stop takes effect even when no read timeout
// is set.
int TCustomFFmpegOpt::ReadInterruptCallback(void* AOpaque) {
    auto* self = static_cast<TCustomFFmpegOpt*>(AOpaque);
    if (self->FBroken) {
        FFLogger()->Log(self, llInfo, std::string("reading/writing broken"));
        return 1;
    }
    return CheckTimeout(self, self->FLastRead, self->FReadTimeout, "connecting/reading timeout",
                        "connecting/reading canceled");
}

int TCustomFFmpegOpt::WriteInterruptCallback(void* AOpaque) {
    // No break test: after a stop the trailers are still written.
    auto* self = static_cast<TCustomFFmpegOpt*>(AOpaque);
    return CheckTimeout(self, self->FLastWrite, self->FWriteTimeout, "connecting/writing timeout",
                        "connecting/writing canceled");
}

// Option strings ------------------------------------------------------------------------

int TCustomFFmpegOpt::ParseOptions(TFileOptionsContext& AContext, const std::string& AOptions,
                                   const std::string& APresets, const std::string& AGroupName, const char* AFileName,
                                   int AFlags) {
    InitOptionDef();
    int ret = 0;
    if (AOptions.empty()) {
        ret = ParsePresets(AContext, APresets, AGroupName);
    } else {
        FFLogger()->Log(this, llInfo, "ParseOptions for %s: %s", AGroupName.c_str(), AOptions.c_str());
        TWordList words(AOptions);
        // Runs ahead of the real parse, so a log level given in the string can already govern the
        // messages of that parse.
        ParseLogLevelOption(words.Count(), words.Words(), FOptionDef);

        // Cleared here so that the message built below cannot pick up the reason of an earlier
        // call.
        OptionErrorText.clear();
        OptionErrorCause.clear();
        ret = FOptions.parse_options(&AContext, words.Count(), words.Words(), FOptionDef, AGroupName,
                                     HaltOnInvalidOption);
        TOptionParseContext& octx = *FOptions.OptionParseContext();
        // Global options belong to no file, hence the null context and the empty file name.
        if (ret >= 0 && octx.global_opts.nb_opts() > 0)
            ret = ParseOptionGroup(nullptr, octx.global_opts, "global", "", 0);
        // Presets come before the file's own options, so an explicit option applied afterwards can
        // replace a value set by a preset.
        if (ret >= 0) ret = ParsePresets(AContext, APresets, AGroupName);
        if (ret >= 0 && octx.file_opts.nb_opts() > 0)
            ret = ParseOptionGroup(&AContext, octx.file_opts, AGroupName, AFileName, AFlags);
    }

    if (ret < 0) {
        std::string text = FormatAVError(ret);
        FFLogger()->Log(this, llFatal, text);
        if (!HaltOnInvalidOption) return 0;
        // The specific reason goes on the first line when a handler left one, and FFmpeg's text
        // for the code on the second.
        FLastErrMsg = OptionErrorText.empty() ? text : OptionErrorText + "\r\n" + text;
        // The bare code hides which option failed; the log line names it.
        if (!OptionErrorCause.empty()) FLastErrMsg += ": " + OptionErrorCause;
        return ret;
    }
    return 0;
}

// Applies one codec or format option to the group of a given file. opt_default writes into the
// parser's shared dictionaries, so these are swapped for empty ones, the result is copied into the
// group, and the earlier dictionaries are put back. The return code is passed on after the
// restore, so a refused option leaves the shared dictionaries as they were.
int TCustomFFmpegOpt::OptDefaultNew(TFileOptionsContext* o, const char* opt, const char* arg) {
    AVDictionary* codecBackup = FOptions.codec_opts();
    AVDictionary* formatBackup = FOptions.format_opts();
    FOptions.codec_opts() = nullptr;
    FOptions.format_opts() = nullptr;
    int ret = FOptions.opt_default(opt, arg);
    // Falls back to the parser's current file group when the option came without a file context.
    TOptionGroup* group = o && o->group ? o->group : &FOptions.OptionParseContext()->file_opts;
    CopyDictInto(group->codec_opts, FOptions.codec_opts());
    CopyDictInto(group->format_opts, FOptions.format_opts());
    lib::av_dict_free(&FOptions.codec_opts());
    lib::av_dict_free(&FOptions.format_opts());
    FOptions.codec_opts() = codecBackup;
    FOptions.format_opts() = formatBackup;
    return ret;
}

// Handlers ------------------------------------------------------------------------------

int TCustomFFmpegOpt::OptIgnored(TFileOptionsContext*, const char* opt, const char*) {
    OptionErrorText = FormatOptionText("options \"%s\" not supported, ignore", opt);
    FFLogger()->Log(this, llWarning, OptionErrorText);
    return 0;
}

int TCustomFFmpegOpt::OptUnsupported(TFileOptionsContext*, const char* opt, const char*) {
    OptionErrorText = FormatOptionText("options \"%s\" not supported", opt);
    FFLogger()->Log(this, llError, OptionErrorText);
    return AVERROR(EINVAL);
}

// -y and -n: the one given last wins ("-noy" and "-non" only switch
// their own one off).
int TCustomFFmpegOpt::OptOverwrite(TFileOptionsContext*, const char*, const char* arg) {
    Ffile_overwrite = !arg || std::strcmp(arg, "0") != 0;
    if (Ffile_overwrite) Fno_file_overwrite = 0;
    return 0;
}

int TCustomFFmpegOpt::OptNoOverwrite(TFileOptionsContext*, const char*, const char* arg) {
    Fno_file_overwrite = !arg || std::strcmp(arg, "0") != 0;
    if (Fno_file_overwrite) Ffile_overwrite = 0;
    return 0;
}

int TCustomFFmpegOpt::OptHookNoEffect(TFileOptionsContext*, const char*, const char*) {
    return 0;
}

int TCustomFFmpegOpt::OptLogLevel(TFileOptionsContext*, const char*, const char* arg) {
    return ApplyLogLevelOption(arg);
}

// The whole argument must be a non-negative decimal number: "1000000" is accepted, while "100M"
// stops at the M and is refused, as is a value too large for int64_t.
int TCustomFFmpegOpt::OptMaxAlloc(TFileOptionsContext*, const char*, const char* arg) {
    int64_t value = 0;
    size_t length = std::strlen(arg);
    auto [ptr, ec] = std::from_chars(arg, arg + length, value, 10);
    if (length == 0 || ec != std::errc() || ptr != arg + length || value < 0) {
        OptionErrorText = FormatOptionText("Invalid max_alloc \"%s\".", arg);
        FFLogger()->Log(this, llFatal, OptionErrorText);
        return AVERROR(EINVAL);
    }
    lib::av_max_alloc(static_cast<size_t>(value));
    return 0;
}

int TCustomFFmpegOpt::OptCpuFlags(TFileOptionsContext*, const char*, const char* arg) {
    // av_parse_cpu_caps works on the value it is given, so it starts from the current CPU flags
    // and the text can add to them or take some away.
    unsigned flags = static_cast<unsigned>(lib::av_get_cpu_flags());
    int ret = lib::av_parse_cpu_caps(&flags, arg);
    if (ret < 0) {
        OptionErrorText = FormatAVError(FormatOptionText("Failed to parse cpu flags \"%s\"", arg), ret);
        FFLogger()->Log(this, llFatal, OptionErrorText);
        return ret;
    }
    lib::av_force_cpu_flags(static_cast<int>(flags));
    return 0;
}

int TCustomFFmpegOpt::OptProgress(TFileOptionsContext*, const char*, const char* arg) {
    if (std::strcmp(arg, "-") == 0) arg = "pipe:";
    // avio_open2 may call WriteInterruptCallback while it connects, and that measures from
    // FLastWrite. A stale time there could end the attempt at once.
    FLastWrite = lib::av_gettime_relative();
    AVIOContext* avio = nullptr;
    int ret = lib::avio_open2(&avio, arg, AVIO_FLAG_WRITE, &FWriteCallback, nullptr);
    if (ret < 0) {
        OptionErrorText = FormatOptionText("Failed to open progress URL \"%s\": %s", arg, FormatAVError(ret).c_str());
        FFLogger()->Log(this, llError, OptionErrorText);
        return ret;
    }
    // A second -progress replaces the first target instead of leaking it.
    if (Fprogress_avio) lib::avio_closep(&Fprogress_avio);
    Fprogress_avio = avio;
    return 0;
}

int TCustomFFmpegOpt::OptVsync(TFileOptionsContext*, const char* opt, const char* arg) {
    if (SameText(arg, "cfr"))
        Fvideo_sync_method = VSYNC_CFR;
    else if (SameText(arg, "vfr"))
        Fvideo_sync_method = VSYNC_VFR;
    else if (SameText(arg, "passthrough"))
        Fvideo_sync_method = VSYNC_PASSTHROUGH;
    else if (SameText(arg, "drop"))
        Fvideo_sync_method = VSYNC_DROP;

    if (Fvideo_sync_method == VSYNC_AUTO) {
        int32_t value = 0;
        bool valid = TryStrToInt(arg, value) && (value == VSYNC_AUTO || value == VSYNC_PASSTHROUGH ||
                                                 value == VSYNC_CFR || value == VSYNC_VFR || value == VSYNC_DROP);
        if (!valid) {
            OptionErrorText = FormatOptionText("The value for \"%s\" was \"%s\" which is invalid", opt, arg);
            FFLogger()->Log(this, llError, OptionErrorText);
            return AVERROR(EINVAL);
        }
        Fvideo_sync_method = value;
    }
    return 0;
}

int TCustomFFmpegOpt::OptAttach(TFileOptionsContext* o, const char*, const char* arg) {
    // A copy: the word block of the option string is gone before the output
    // opening reads the attachments.
    o->attachments.emplace_back(arg);
    return 0;
}

// Parses "index:value" and stores the value at that index of streamid_map. "3:256" grows the map
// to four entries and sets the last to 256; giving the same index again overwrites it. Needs a
// file context.
int TCustomFFmpegOpt::OptStreamId(TFileOptionsContext* o, const char* opt, const char* arg) {
    std::string indexText = arg, valueText;
    if (size_t colon = indexText.find(':'); colon != std::string::npos) {
        valueText = indexText.substr(colon + 1);
        indexText.resize(colon);
    }
    int32_t index = 0, value = 0;
    if (!TryStrToInt(indexText, index) || !TryStrToInt(valueText, value)) {
        OptionErrorText =
            FormatOptionText("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", arg, opt);
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    // The limit also bounds the map, which is resized to the index plus one.
    constexpr int MaxStreams = 1024;
    if (index < 0 || index > MaxStreams - 1) {
        OptionErrorText = FormatOptionText("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                                           indexText.c_str(), 0, MaxStreams - 1);
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    if (value < 0) {
        OptionErrorText = FormatOptionText("The value for \"%s\" was \"%s\" which is not within %d - %d", "streamid",
                                           valueText.c_str(), 0, INT32_MAX);
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    if (o->streamid_map.size() < static_cast<size_t>(index) + 1) o->streamid_map.resize(static_cast<size_t>(index) + 1);
    o->streamid_map[static_cast<size_t>(index)] = value;
    return 0;
}

// Rewrites the old option as a creation_time metadata tag. Microseconds are rounded to whole
// seconds with ties to even, so 2500000 gives 2 seconds and the text 1970-01-01T00:00:02.000000Z.
// The deprecation warning is logged whether or not the tag was accepted.
int TCustomFFmpegOpt::OptRecordingTimestamp(TFileOptionsContext* o, const char* opt, const char* arg) {
    int64_t us = ParseTimeText(opt, arg, false);
    auto seconds = static_cast<time_t>(RoundToInt64(static_cast<double>(us) / 1000000, arg));
    // In UTC and ISO 8601, the form the muxers read (a local time with a
    // zone name after it is refused by them and the tag is dropped).
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string text = FormatOptionText("creation_time=%04d-%02d-%02dT%02d:%02d:%02d.000000Z", utc.tm_year + 1900,
                                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    int ret = ParseOption(o, "metadata", text.c_str(), FOptionDef);
    FFLogger()->Log(this, llWarning, "%s is deprecated, set the \"creation_time\" metadata tag instead.", opt);
    return ret;
}

int TCustomFFmpegOpt::OptSdpFile(TFileOptionsContext*, const char*, const char* arg) {
    Fsdp_filename = arg;
    return 0;
}

// This and the similar short handlers below are aliases: they hand the argument to ParseOption
// under the current name with a stream type attached, here "codec:v". FOptionDef must be set up by
// then, which ParseOptions and ParsePresets do through InitOptionDef.
int TCustomFFmpegOpt::OptVideoCodec(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "codec:v", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptAudioCodec(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "codec:a", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptSubtitleCodec(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "codec:s", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptDataCodec(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "codec:d", arg, FOptionDef);
}

// The message is logged as a warning, yet the code returned makes the parse fail.
int TCustomFFmpegOpt::OptRemoved(TFileOptionsContext*, const char* opt, const char*) {
    OptionErrorText = FormatOptionText(
        "Option \"%s\" was removed. If you are looking for an option to preserve the quality (which is not what -%s "
        "was for), use -qscale 0 or an equivalent quality factor option.",
        opt, opt);
    FFLogger()->Log(this, llWarning, OptionErrorText);
    return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::OptChannel(TFileOptionsContext*, const char*, const char* arg) {
    FFLogger()->Log(this, llWarning, std::string("This option is deprecated, use -channel."));
    return FOptions.opt_default("channel", arg);
}

int TCustomFFmpegOpt::OptStandard(TFileOptionsContext*, const char*, const char* arg) {
    FFLogger()->Log(this, llWarning, std::string("This option is deprecated, use -standard."));
    return FOptions.opt_default("standard", arg);
}

int TCustomFFmpegOpt::OptVideoFrames(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "frames:v", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptAudioFrames(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "frames:a", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptDataFrames(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "frames:d", arg, FOptionDef);
}

// A bare "qscale" is taken to mean video, with a warning. Otherwise the specifier is carried over,
// so "qscale:a" becomes "q:a".
int TCustomFFmpegOpt::OptQScale(TFileOptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "qscale") == 0) {
        FFLogger()->Log(this, llWarning, std::string("Please use -q:a or -q:v, -qscale is ambiguous"));
        return ParseOption(o, "q:v", arg, FOptionDef);
    }
    // Six is the length of "qscale". The length test keeps opt + 6 from pointing past the end of a
    // shorter name.
    std::string name = std::string("q") + (std::strlen(opt) > 6 ? opt + 6 : "");
    return ParseOption(o, name.c_str(), arg, FOptionDef);
}

// Writes straight to the group's codec dictionary, specifier included, and does not check whether
// the key or value is known. An earlier value under the same key is replaced.
int TCustomFFmpegOpt::ApplyCodecOption(TFileOptionsContext* o, const char* AKey, const char* arg) {
    TOptionGroup* group = o && o->group ? o->group : &FOptions.OptionParseContext()->file_opts;
    lib::av_dict_set(&group->codec_opts, AKey, arg, 0);
    return 0;
}

int TCustomFFmpegOpt::OptProfile(TFileOptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "profile") == 0) {
        FFLogger()->Log(this, llWarning, std::string("Please use -profile:a or -profile:v, -profile is ambiguous"));
        return ApplyCodecOption(o, "profile:v", arg);
    }
    return ApplyCodecOption(o, opt, arg);
}

// Maps the old "ab" to "b:a" and an unqualified "b" to "b:v"; a name that already has a specifier,
// such as "b:a:1", is stored unchanged.
int TCustomFFmpegOpt::OptBitrate(TFileOptionsContext* o, const char* opt, const char* arg) {
    if (std::strcmp(opt, "ab") == 0) return ApplyCodecOption(o, "b:a", arg);
    if (std::strcmp(opt, "b") == 0) {
        FFLogger()->Log(this, llWarning, std::string("Please use -b:a or -b:v, -b is ambiguous"));
        return ApplyCodecOption(o, "b:v", arg);
    }
    return ApplyCodecOption(o, opt, arg);
}

int TCustomFFmpegOpt::OptVideoFilters(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "filter:v", arg, FOptionDef);
}

int TCustomFFmpegOpt::OptAudioFilters(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "filter:a", arg, FOptionDef);
}

// Moves the leading type letter to the end as a specifier: "vtag" becomes "tag:v" and "atag"
// becomes "tag:a". The name must therefore have at least one character.
int TCustomFFmpegOpt::OptOld2New(TFileOptionsContext* o, const char* opt, const char* arg) {
    std::string name = std::string(opt + 1) + ":" + opt[0];
    return ParseOption(o, name.c_str(), arg, FOptionDef);
}

int TCustomFFmpegOpt::OptAudioQScale(TFileOptionsContext* o, const char*, const char* arg) {
    return ParseOption(o, "q:a", arg, FOptionDef);
}

// Stores the timecode twice, as global metadata for the container and as the codec option
// gop_timecode for encoders that write it into the stream. The second is skipped when the first
// fails.
int TCustomFFmpegOpt::OptTimecode(TFileOptionsContext* o, const char*, const char* arg) {
    std::string text = std::string("timecode=") + arg;
    int ret = ParseOption(o, "metadata:g", text.c_str(), FOptionDef);
    if (ret < 0) return ret;
    return ApplyCodecOption(o, "gop_timecode", arg);
}

// Sets two options from one argument, the layout mask and the matching channel count, so that they
// agree. "stereo" gives the mask 3 and the count 2. A specifier is passed on to the count, so
// "channel_layout:a:1" also sets "ac:a:1".
int TCustomFFmpegOpt::OptChannelLayout(TFileOptionsContext* o, const char* opt, const char* arg) {
    uint64_t layout = lib::av_get_channel_layout(arg);
    if (!layout) {
        OptionErrorText = FormatOptionText("Unknown channel layout: %s", arg);
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    std::string layoutText = std::to_string(layout);
    int ret = OptDefaultNew(o, opt, layoutText.c_str());
    if (ret < 0) return ret;
    const char* colon = std::strchr(opt, ':');
    std::string name = std::string("ac") + (colon ? colon : "");
    std::string channels = std::to_string(lib::av_get_channel_layout_nb_channels(layout));
    return ParseOption(o, name.c_str(), channels.c_str(), FOptionDef);
}

// Appends a graph that holds only its description so far. Its index is the list size before the
// append and so equals its position, which means graphs must not be removed or reordered.
int TCustomFFmpegOpt::AddFilterGraph(const std::string& ADescription) {
    try {
        auto graph = std::make_unique<TFilterGraph>();
        graph->index = static_cast<int32_t>(Ffiltergraphs.size());
        graph->graph_desc = ADescription;
        Ffiltergraphs.push_back(std::move(graph));
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    // A graph may supply data without an input file, so this records that a source could exist.
    Finput_stream_potentially_available = 1;
    return 0;
}

// Each use adds another graph, so repeating the option does not replace the earlier one.
int TCustomFFmpegOpt::OptFilterComplex(TFileOptionsContext*, const char*, const char* arg) {
    return AddFilterGraph(arg);
}

int TCustomFFmpegOpt::OptFilterComplexScript(TFileOptionsContext*, const char*, const char* arg) {
    std::string description;
    if (!ReadWholeFile(arg, description)) return AVERROR(EINVAL);
    return AddFilterGraph(description);
}

// Makes a log name from the local time of day: 09:05:07 gives vstats_090507.log. The name has no
// date, so the same second on another day yields it again.
int TCustomFFmpegOpt::OptVstats(TFileOptionsContext* o, const char* opt, const char*) {
    time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string name = FormatOptionText("vstats_%02d%02d%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
    return OptVstatsFile(o, opt, name.c_str());
}

int TCustomFFmpegOpt::OptVstatsFile(TFileOptionsContext*, const char*, const char* arg) {
    Fvstats_filename = arg;
    return 0;
}

// Turns seconds into whole microseconds and passes them to the option named by ATarget, so "1.5"
// for "ss_microsecond" arrives as "1500000". Text that is no number, or is too large once scaled,
// raises in the conversion; the catch makes an ordinary option error of it.
int TCustomFFmpegOpt::ApplySeconds(TFileOptionsContext* o, const char* arg, const char* ATarget) {
    int64_t us = 0;
    try {
        us = RoundToInt64(StrToFloat(arg) * 1000000.0, arg);
    } catch (const plat::Exception& e) {
        OptionErrorText = e.what();
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    std::string text = std::to_string(us);
    return ParseOption(o, ATarget, text.c_str(), FOptionDef);
}

int TCustomFFmpegOpt::OptTimeStart(TFileOptionsContext* o, const char*, const char* arg) {
    return ApplySeconds(o, arg, "ss_microsecond");
}

int TCustomFFmpegOpt::OptTimeLength(TFileOptionsContext* o, const char*, const char* arg) {
    return ApplySeconds(o, arg, "t_microsecond");
}

// Presets -------------------------------------------------------------------------------

namespace {

// Strips spaces and control characters, tabs and line breaks included. The unsigned cast matters:
// where char is signed, UTF-8 bytes above 127 would be negative and get trimmed as well.
std::string TrimText(const std::string& AText) {
    size_t first = 0, last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ')
        --last;
    return AText.substr(first, last - first);
}

// CR LF, CR and LF all become LF.
std::string UnifyLineBreaks(const std::string& AText, const char* ABreak) {
    std::string result;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r') {
            // Steps over the LF of a CR LF pair, which would otherwise give two breaks.
            if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
            result += ABreak;
        } else if (AText[i] == '\n') {
            result += ABreak;
        } else {
            result += AText[i];
        }
    }
    return result;
}

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::string unified = UnifyLineBreaks(AText, "\n");
    size_t start = 0;
    // The comparison includes the end, so text after the last break is returned even when empty:
    // "a" plus a break gives "a" and "", and empty text gives one empty line. ApplyPresetLine
    // skips blank lines, so the extra one does no harm.
    while (start <= unified.size()) {
        size_t end = unified.find('\n', start);
        if (end == std::string::npos) end = unified.size();
        lines.push_back(unified.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The search resumes behind the inserted text, so a replacement that contains AWhat is not
// replaced again. AWhat must not be empty.
std::string ReplaceAll(std::string AText, const std::string& AWhat, const std::string& AWith) {
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + AWith.size()))
        AText.replace(at, AWhat.size(), AWith);
    return AText;
}

} // namespace

// Applies one "name=value" line; blank lines and lines starting with '#' are skipped. The two
// prefixes let a preset file put its name in front of the messages, while inline presets pass
// empty ones. A failure is returned only with HaltOnInvalidOption set; otherwise it is logged and
// the caller goes on to the next line.
int TCustomFFmpegOpt::ApplyPresetLine(TFileOptionsContext& AContext, const std::string& ALine,
                                      const std::string& ASyntaxPrefix, const std::string& AFailurePrefix) {
    std::string line = TrimText(ALine);
    if (line.empty() || line[0] == '#') return 0;
    // Only the first equals sign separates, so "x264opts=keyint=50" gives the name "x264opts" and
    // the value "keyint=50". Spaces around the sign are kept as part of the name or value.
    size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (name.empty() || value.empty()) {
        std::string message = ASyntaxPrefix + FormatOptionText("Invalid syntax: \"%s\"", line.c_str());
        FFLogger()->Log(this, llError, message);
        if (HaltOnInvalidOption) {
            OptionErrorText = message;
            return AVERROR(EINVAL);
        }
    }

    FFLogger()->Log(this, llDebug, "Applying preset %s with argument %s.\n", name.c_str(), value.c_str());
    OptionErrorText.clear();
    int ret;
    // The four codec names are options of this engine, not of a library class, so they go to their
    // handlers. Other names are treated as codec or format options of this file.
    if (SameText(name.c_str(), "acodec"))
        ret = OptAudioCodec(&AContext, name.c_str(), value.c_str());
    else if (SameText(name.c_str(), "vcodec"))
        ret = OptVideoCodec(&AContext, name.c_str(), value.c_str());
    else if (SameText(name.c_str(), "scodec"))
        ret = OptSubtitleCodec(&AContext, name.c_str(), value.c_str());
    else if (SameText(name.c_str(), "dcodec"))
        ret = OptDataCodec(&AContext, name.c_str(), value.c_str());
    else
        ret = OptDefaultNew(&AContext, name.c_str(), value.c_str());
    if (ret < 0) {
        std::string message =
            AFailurePrefix + FormatOptionText("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                              line.c_str(), name.c_str(), value.c_str());
        FFLogger()->Log(this, llError, message);
        if (HaltOnInvalidOption) {
            // Keeps the handler's own reason in front of the line that caused it. The clearing
            // before the dispatch makes sure that this reason belongs to the current line.
            OptionErrorText = OptionErrorText.empty() ? message : OptionErrorText + "\r\n" + message;
            return ret;
        }
    }
    return 0;
}

// Applies inline preset text line by line and stops at the first error that ApplyPresetLine
// returns. Lines applied before it stay in effect.
int TCustomFFmpegOpt::ParsePresets(TFileOptionsContext& AContext, const std::string& APresets,
                                   const std::string& AName) {
    if (APresets.empty()) return 0;
    InitOptionDef();
    FFLogger()->Log(this, llInfo, "ParsePresets for %s:%s%s", AName.c_str(), "\r\n",
                    UnifyLineBreaks(APresets, "\r\n").c_str());
    // "<CRLF>" lets one option-string field carry several lines.
    std::string text = ReplaceAll(UnifyLineBreaks(TrimText(APresets), "\n"), "<CRLF>", "\n");
    for (const std::string& line : SplitLines(text)) {
        int ret = ApplyPresetLine(AContext, line, "", "");
        if (ret < 0) return ret;
    }
    return 0;
}

// Loads a preset file into the given file context, one option per line. An option name that does
// not begin with a, f, s or v means the handler is wired to the wrong option, so that raises and
// is not reported as a user error.
int TCustomFFmpegOpt::OptPreset(TFileOptionsContext* o, const char* opt, const char* arg) {
    if (!std::strchr("afsv", opt[0])) throw EAssertionFailed(FormatOptionText("Preset option %s", opt));
    std::error_code error;
    // The overload with an error code returns false instead of throwing, so an unreadable path
    // ends in the same message as a missing file.
    if (!std::filesystem::is_regular_file(arg, error)) {
        OptionErrorText = FormatOptionText("Preset file \"%s\" not found", arg);
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }
    std::string text;
    ReadWholeFile(arg, text);
    // Removes a UTF-8 byte order mark; its three bytes would otherwise become part of the first
    // option name or hide a leading '#'.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    FFLogger()->Log(this, llInfo, "Parse preset file: %s", arg);
    std::string syntaxPrefix = std::string(arg) + ": ";
    std::string failurePrefix = std::filesystem::path(arg).filename().string() + ": ";
    for (const std::string& line : SplitLines(text)) {
        int ret = ApplyPresetLine(*o, line, syntaxPrefix, failurePrefix);
        if (ret < 0) return ret;
    }
    return 0;
}

} // namespace engine
