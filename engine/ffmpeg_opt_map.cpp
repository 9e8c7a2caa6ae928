// Stream and channel mapping, metadata and chapter copying, and the
// hardware-device options of the engine object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ff_logger.h"
#include "engine/ffmpeg_opt.h"
#include "engine/hw_device.h"

namespace engine {

// -map ----------------------------------------------------------------------------------

int TCustomFFmpegOpt::OptMap(TFileOptionsContext* o, const char*, const char* arg) {
    // A map argument may start with "-", which switches earlier maps off instead of adding new
    // ones. The sign is skipped here, so from this point arg, and every message that prints it,
    // lacks it.
    const bool negative = *arg == '-';
    if (negative) ++arg;
    std::string map = arg;
    const int nbInputFiles = static_cast<int>(Finput_files.size());

    // A syncFile of -1 means no sync part was given. With "0:1,1:0" the text after the comma is
    // cut off first: strtol reads file 1, the ":" is skipped, and "0" becomes the stream specifier
    // that is tried against file 1.
    int syncFile = -1, syncStream = 0;
    if (size_t comma = map.find(','); comma != std::string::npos) {
        const std::string sync = map.substr(comma + 1);
        map.resize(comma);
        char* rest = nullptr;
        const long index = std::strtol(sync.c_str(), &rest, 0);
        // The next lines use the index to reach into Finput_files, so they rely on FatalErrorFmt
        // not returning.
        if (index < 0 || index >= nbInputFiles) FatalErrorFmt("Invalid sync file index: %d.", static_cast<int>(index));
        const char* specifier = *rest ? rest + 1 : rest;
        const TInputFile& file = *Finput_files[static_cast<size_t>(index)];
        bool found = false;
        // The first stream that fits the specifier wins. A stream number within the file is kept,
        // not a position in Finput_streams.
        for (int i = 0; i < file.nb_streams; ++i) {
            if (CheckStreamSpecifier(file.ctx, file.ctx->streams[i], specifier) == 1) {
                syncStream = i;
                found = true;
                break;
            }
        }
        if (!found) FatalErrorFmt("Sync stream specification in map %s does not match any streams.", arg);
        // Finput_streams is one flat list over all input files; ist_index is where this file's
        // streams begin, so adding the stream number gives the slot.
        if (Finput_streams[static_cast<size_t>(file.ist_index + syncStream)]->user_set_discard == AVDISCARD_ALL)
            FatalErrorFmt("Sync stream specification in map %s matches a disabled input stream.", arg);
        syncFile = static_cast<int>(index);
    }

    bool matched = false, allowUnused = false, disabled = false;
    // A leading "[" names a filter-graph output, so "[v]" yields the link label "v". No input file
    // or stream is looked up for it, and the entry counts as matched at once.
    if (!map.empty() && map[0] == '[') {
        const char* c = map.c_str() + 1;
        char* label = lib::av_get_token(&c, "]");
        if (!label) FatalErrorFmt("Invalid output link label: %s.", map.c_str());
        TStreamMap entry;
        entry.linklabel = label;
        // av_get_token returns a newly allocated string that the caller must free; linklabel has
        // its own copy by now.
        lib::av_free(label);
        o->stream_maps.push_back(std::move(entry));
        matched = true;
    } else {
        // The "?" is cut off, with anything behind it, before the specifier is parsed. The sync
        // part has already been removed, so the mark counts only when it stands before the comma.
        if (size_t mark = map.find('?'); mark != std::string::npos) {
            allowUnused = true;
            map.resize(mark);
        }
        char* rest = nullptr;
        const long index = std::strtol(map.c_str(), &rest, 0);
        if (index < 0 || index >= nbInputFiles) FatalErrorFmt("Invalid input file index: %d.", static_cast<int>(index));
        // For "0:a" strtol stops at the colon and the specifier is "a". For plain "0" it is the
        // empty string.
        const char* specifier = *rest == ':' ? rest + 1 : rest;
        const int fileIndex = static_cast<int>(index);
        const TInputFile& file = *Finput_files[static_cast<size_t>(fileIndex)];

        // A negative map works only on entries already in stream_maps, so it has to follow the
        // maps it narrows. Entries are flagged as disabled, not erased, which leaves the order and
        // positions of the others alone.
        if (negative) {
            for (TStreamMap& m : o->stream_maps) {
                // Filter-graph outputs name no input stream.
                if (!m.linklabel.empty() || m.file_index != fileIndex || m.stream_index >= file.nb_streams) continue;
                if (CheckStreamSpecifier(file.ctx, file.ctx->streams[m.stream_index], specifier) > 0) m.disabled = 1;
            }
            // For a negative map, matched says only that earlier maps exist, not that one of them
            // was disabled. With an empty list it falls through to the unmatched handling below.
            matched = !o->stream_maps.empty();
        } else {
            for (int i = 0; i < file.nb_streams; ++i) {
                if (CheckStreamSpecifier(file.ctx, file.ctx->streams[i], specifier) <= 0) continue;
                if (Finput_streams[static_cast<size_t>(file.ist_index + i)]->user_set_discard == AVDISCARD_ALL) {
                    // This is remembered only to choose the error text. If another stream fits and
                    // is enabled, matched becomes true and the skipped one goes unreported.
                    disabled = true;
                    continue;
                }
                TStreamMap entry;
                entry.file_index = fileIndex;
                entry.stream_index = i;
                // Without a sync part each mapped stream is its own sync reference; with one, all
                // streams added by this argument share the same reference.
                entry.sync_file_index = syncFile >= 0 ? syncFile : fileIndex;
                entry.sync_stream_index = syncFile >= 0 ? syncStream : i;
                o->stream_maps.push_back(std::move(entry));
                matched = true;
            }
        }
    }

    if (!matched) {
        // The "?" is tested first, so it also excuses a map whose only matches are disabled
        // streams.
        if (allowUnused)
            FFLogger()->Log(this, llVerbose, "Stream map \"%s\" matches no streams; ignoring.", arg);
        else if (disabled)
            FatalErrorFmt("Stream map \"%s\" matches disabled streams.\r\nTo ignore this, add a trailing \"?\" to "
                          "the map.",
                          arg);
        else
            FatalErrorFmt("Stream map \"%s\" matches no streams.\r\nTo ignore this, add a trailing \"?\" to the map.",
                          arg);
    }
    return 0;
}

// -map_channel ------------------------------------------------------------------------------

int TCustomFFmpegOpt::OptMapChannel(TFileOptionsContext* o, const char*, const char* arg) {
    const bool allowUnused = std::strchr(arg, '?') != nullptr;
    // The entry is appended before parsing and filled in through the reference, so nothing may be
    // added to this vector while m is in use.
    o->audio_channel_maps.push_back(TAudioChannelMap());
    TAudioChannelMap& m = o->audio_channel_maps.back();

    // The muted form is tried first: "-1" gives one field and "-1:0.1" gives three. An argument
    // such as "0.1.2" also yields one field here, but its value is not -1, so it goes on to the
    // second scan, which overwrites channel_index.
    int n = std::sscanf(arg, "%d:%d.%d", &m.channel_index, &m.output_file_index, &m.output_stream_index);
    if ((n == 1 || n == 3) && m.channel_index == -1) {
        // A muted channel.
        m.file_index = m.stream_index = -1;
        if (n == 1) m.output_file_index = m.output_stream_index = -1;
        return 0;
    }

    n = std::sscanf(arg, "%d.%d.%d:%d.%d", &m.file_index, &m.stream_index, &m.channel_index, &m.output_file_index,
                    &m.output_stream_index);
    // Three fields are a source without a target, as in "0.1.2"; five include the target, as in
    // "0.1.2:0.1". Two or four mean a part was left incomplete. Without a target both output
    // indexes become -1.
    if (n != 3 && n != 5) FatalError("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
    if (n != 5) m.output_file_index = m.output_stream_index = -1;

    const int fileIndex = m.file_index, streamIndex = m.stream_index, channel = m.channel_index;
    if (fileIndex < 0 || fileIndex >= static_cast<int>(Finput_files.size()))
        FatalErrorFmt("mapchan: invalid input file index: %d", fileIndex);
    const TInputFile& file = *Finput_files[static_cast<size_t>(fileIndex)];
    if (streamIndex < 0 || streamIndex >= file.nb_streams)
        FatalErrorFmt("mapchan: invalid input file stream index #%d.%d", fileIndex, streamIndex);
    const AVStream* st = file.ctx->streams[streamIndex];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        FatalErrorFmt("mapchan: stream #%d.%d is not an audio stream.", fileIndex, streamIndex);

    // The "?" excuses only a missing channel or a disabled stream. A bad file index, a bad stream
    // index or a stream that is not audio has already been fatal above.
    if (channel < 0 || channel >= st->codecpar->ch_layout.nb_channels ||
        Finput_streams[static_cast<size_t>(file.ist_index + streamIndex)]->user_set_discard == AVDISCARD_ALL) {
        if (!allowUnused) FatalErrorFmt("mapchan: invalid audio channel #%d.%d.%d", fileIndex, streamIndex, channel);
        FFLogger()->Log(this, llVerbose, "mapchan: invalid audio channel #%d.%d.%d", fileIndex, streamIndex, channel);
    }
    return 0;
}

// Hardware devices ------------------------------------------------------------------------------

int TCustomFFmpegOpt::OptInitHwDevice(TFileOptionsContext*, const char*, const char* arg) {
    if (std::strcmp(arg, "list") == 0) {
        FFLogger()->Log(this, llInfo, std::string("Supported hardware device types:"));
        // AV_HWDEVICE_TYPE_NONE is both the value that starts the iteration and the one that ends
        // it.
        AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
        while ((type = lib::av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE)
            FFLogger()->Log(this, llInfo, "%s", lib::av_hwdevice_get_type_name(type));
        // Listing creates no device, and the caller gets a negative result although nothing
        // failed.
        return -1;
    }
    return CreateDeviceFromSpec(arg, nullptr);
}

int TCustomFFmpegOpt::OptFilterHwDevice(TFileOptionsContext*, const char*, const char* arg) {
    // The first device found stays in force: a second use of the option is refused and leaves the
    // field as it was. After a failed lookup the field is still null, so a later attempt is
    // possible.
    if (Ffilter_hw_device) {
        FFLogger()->Log(this, llError, std::string("Only one filter device can be used."));
        return AVERROR(EINVAL);
    }
    // The device is looked up by name, not created, so it must exist before this option is
    // handled.
    Ffilter_hw_device = FindDeviceByName(arg);
    if (!Ffilter_hw_device) {
        FFLogger()->Log(this, llError, "Invalid filter device %s.", arg);
        return AVERROR(EINVAL);
    }
    return 0;
}

// Metadata and chapters -------------------------------------------------------------------------

int TCustomFFmpegOpt::ParseMetaType(const char* AText, char& AType, int& AIndex, const char*& AStreamSpecifier) {
    // An empty text means global metadata. AIndex and AStreamSpecifier are written only when the
    // text supplies them, so the caller must set defaults first.
    if (!*AText) {
        AType = 'g';
        return 0;
    }
    AType = *AText;
    switch (AType) {
    case 'g': return 0;
    case 's':
        if (AText[1] && AText[1] != ':') {
            FLastErrMsg = FormatOptionText("Invalid metadata specifier %s.", AText + 1);
            FFLogger()->Log(this, llFatal, FLastErrMsg);
            return -1;
        }
        // "s:a:0" gives the specifier "a:0", and a bare "s" gives an empty one. The pointer leads
        // into AText and is valid only as long as that text.
        AStreamSpecifier = AText[1] ? AText + 2 : "";
        return 0;
    case 'c':
    case 'p':
        // "c:2" selects chapter 2; a bare "c" or "p" keeps the caller's index.
        if (AText[1] == ':') AIndex = static_cast<int>(std::strtol(AText + 2, nullptr, 0));
        return 0;
    default:
        FLastErrMsg = FormatOptionText("Invalid metadata type %c.", AType);
        FFLogger()->Log(this, llFatal, FLastErrMsg);
        return -1;
    }
}

// Finds the dictionary slot for a metadata type. A null result has two meanings: for 's' the
// caller must pick the stream itself, otherwise the index was out of range. Only AError tells them
// apart, so it must be empty on entry and checked afterwards.
AVDictionary** MetadataOf(char AType, AVFormatContext* AContext, int AIndex, const char* ATail, std::string& AError) {
    auto outOfRange = [&](const char* AWhat) {
        AError = FormatOptionText("Invalid %s index %d %s", AWhat, AIndex, ATail);
        return nullptr;
    };
    switch (AType) {
    case 'g': return &AContext->metadata;
    case 'c':
        if (AIndex < 0 || AIndex >= static_cast<int>(AContext->nb_chapters)) return outOfRange("chapter");
        return &AContext->chapters[AIndex]->metadata;
    case 'p':
        if (AIndex < 0 || AIndex >= static_cast<int>(AContext->nb_programs)) return outOfRange("program");
        return &AContext->programs[AIndex]->metadata;
    case 's': return nullptr;
    // ParseMetaType lets through only the four types above, so a new type has to be added in both
    // places.
    default: throw FFmpegException("never occur");
    }
}

namespace {
const char* const MapsTail = "while processing metadata maps.";
} // namespace

// Copies tags from one input dictionary to one or more output dictionaries. It also records in
// AContext which kinds of metadata have been mapped by hand, and does so before the indexes and
// specifiers are resolved, so the flags remain set when a later step fails.
int TCustomFFmpegOpt::CopyMetadata(const char* AOutSpecifier, const char* AInSpecifier, AVFormatContext* AOutput,
                                   AVFormatContext* AInput, TFileOptionsContext& AContext) {
    char typeIn = 'g', typeOut = 'g';
    int indexIn = 0, indexOut = 0;
    const char* specifierIn = "";
    const char* specifierOut = "";
    if (ParseMetaType(AInSpecifier, typeIn, indexIn, specifierIn) < 0 ||
        ParseMetaType(AOutSpecifier, typeOut, indexOut, specifierOut) < 0)
        return -1;

    if (!AInput) {
        // A mapping that only switches automatic copying off.
        if (typeOut == 'g' || !*AOutSpecifier) AContext.metadata_global_manual = 1;
        // An empty output specifier parses as 'g' yet sets all three flags, hence the separate
        // test of the raw text.
        if (typeOut == 's' || !*AOutSpecifier) AContext.metadata_streams_manual = 1;
        if (typeOut == 'c' || !*AOutSpecifier) AContext.metadata_chapters_manual = 1;
        return 0;
    }
    // Either side is enough to set a flag: copying from a stream to the global metadata marks both
    // kinds as manual.
    if (typeIn == 'g' || typeOut == 'g') AContext.metadata_global_manual = 1;
    if (typeIn == 's' || typeOut == 's') AContext.metadata_streams_manual = 1;
    if (typeIn == 'c' || typeOut == 'c') AContext.metadata_chapters_manual = 1;

    std::string error;
    AVDictionary** metaIn = MetadataOf(typeIn, AInput, indexIn, MapsTail, error);
    if (!error.empty()) {
        FLastErrMsg = error;
        return -1;
    }
    AVDictionary** metaOut = MetadataOf(typeOut, AOutput, indexOut, MapsTail, error);
    if (!error.empty()) {
        FLastErrMsg = error;
        return -1;
    }

    // The source is a single dictionary, so the scan ends at the first input stream that fits, and
    // finding none is an error.
    if (typeIn == 's') {
        for (unsigned i = 0; i < AInput->nb_streams && !metaIn; ++i) {
            int ret = CheckStreamSpecifier(AInput, AInput->streams[i], specifierIn);
            if (ret < 0) {
                FLastErrMsg = FormatAVError("check_stream_specifier", ret);
                return ret;
            }
            if (ret > 0) metaIn = &AInput->streams[i]->metadata;
        }
        if (!metaIn) {
            FLastErrMsg = FormatOptionText("Stream specifier %s does not match  any streams.", specifierIn);
            return -1;
        }
    }

    // Every output stream that fits receives the tags, and it is no error if none does.
    // AV_DICT_DONT_OVERWRITE keeps values the output already has.
    if (typeOut == 's') {
        for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
            int ret = CheckStreamSpecifier(AOutput, AOutput->streams[i], specifierOut);
            if (ret < 0) {
                FLastErrMsg = FormatAVError("check_stream_specifier", ret);
                return ret;
            }
            if (ret > 0) lib::av_dict_copy(&AOutput->streams[i]->metadata, *metaIn, AV_DICT_DONT_OVERWRITE);
        }
    } else {
        lib::av_dict_copy(metaOut, *metaIn, AV_DICT_DONT_OVERWRITE);
    }
    return 0;
}

// Appends the input chapters that overlap the output's time range, shifted so that the output
// starts at zero. Returns AVERROR(ENOMEM) when an allocation fails; chapters added before that
// stay in the output.
int CopyChapters(TInputFile& AInputFile, TOutputFile& AOutputFile, bool ACopyMetadata) {
    AVFormatContext* is = AInputFile.ctx;
    AVFormatContext* os = AOutputFile.ctx;
    const size_t total = static_cast<size_t>(is->nb_chapters) + os->nb_chapters;
    // The array is sized for the case that every chapter is kept. At least one slot is requested,
    // so the size is never zero. The result goes to a separate variable because a failed
    // reallocation leaves the old block alive.
    auto** grown = static_cast<AVChapter**>(lib::av_realloc_array(os->chapters, total ? total : 1, sizeof(AVChapter*)));
    if (!grown) return AVERROR(ENOMEM);
    os->chapters = grown;

    const int64_t start = AOutputFile.start_time == AV_NOPTS_VALUE ? 0 : AOutputFile.start_time;
    for (unsigned i = 0; i < is->nb_chapters; ++i) {
        const AVChapter* in = is->chapters[i];
        // Offset and limit are converted to the chapter's own time base. With a base of 1/1000, a
        // start of 10 s and no ts_offset, offset is 10000.
        const int64_t offset = lib::av_rescale_q(start - AInputFile.ts_offset, AV_TIME_BASE_Q, in->time_base);
        // INT64_MAX stands for no time limit and is passed on unscaled; the test below then skips
        // the sum with offset, which could overflow.
        const int64_t limit = AOutputFile.recording_time == INT64_MAX
                                  ? INT64_MAX
                                  : lib::av_rescale_q(AOutputFile.recording_time, AV_TIME_BASE_Q, in->time_base);
        if (in->end < offset) continue;
        // Ending the loop here relies on the input chapters being ordered by start time.
        if (limit != INT64_MAX && in->start > limit + offset) break;

        auto* out = static_cast<AVChapter*>(lib::av_mallocz(sizeof(AVChapter)));
        if (!out) return AVERROR(ENOMEM);
        out->id = in->id;
        out->time_base = in->time_base;
        // Chapters that cross an edge are trimmed. With offset 10000 and limit 4000, a chapter
        // from 8000 to 15000 becomes 0 to 4000.
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = std::min<int64_t>(limit, in->end - offset);
        if (ACopyMetadata) lib::av_dict_copy(&out->metadata, in->metadata, 0);
        // The count grows only once the chapter is filled in, so nb_chapters never covers an unset
        // slot. The chapter now belongs to the output context.
        os->chapters[os->nb_chapters++] = out;
    }
    return 0;
}

} // namespace engine
