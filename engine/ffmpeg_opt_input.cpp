// Opening input files: one input's option string becomes an opened and
// probed container, one input-stream record per stream and one input-file
// record.
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "engine/av_ptr.h"
#include "engine/ff_logger.h"
#include "engine/ffmpeg_opt.h"
#include "engine/hw_device.h"
#include "engine/whole_file.h"

namespace engine {

namespace {

// AFormat is null unless the input format was forced, and the answer is then false. The search
// goes through the format's option class itself (AV_OPT_SEARCH_FAKE_OBJ), so no demuxer instance
// has to exist yet.
bool FormatHasOption(const AVInputFormat* AFormat, const char* AName) {
    return AFormat && AFormat->priv_class &&
           lib::av_opt_find(const_cast<AVClass**>(&AFormat->priv_class), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// The last part of a name taken from a media file's own metadata, so that
// the name cannot lead outside the folder it is written to. Empty when
// nothing usable is left.
std::string SafeBaseName(const char* AName) {
    std::string name = AName ? AName : "";
    // Both kinds of slash count on every platform: "../../fonts\a.ttf" becomes "a.ttf", and a name
    // that ends in a slash becomes empty.
    if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    // "." and ".." hold no slash and would pass the cut above, yet they name folders. "fonts/.."
    // ends here as an empty name.
    if (name == "." || name == "..") name.clear();
    return name;
}

// An empty -dump_attachment value, or one that names a folder, asks for the
// stream's own file name inside that folder.
bool NamesFolder(const std::string& AValue) {
    // A trailing slash settles it without looking at the disk, so "out/" counts as a folder even
    // when it does not exist.
    if (AValue.empty() || AValue.back() == '/') return true;
    std::error_code error;
    // The overload with an error code does not throw: a path that is missing or cannot be read
    // gives false and is then taken as a file name.
    return std::filesystem::is_directory(AValue, error);
}

// Compares what the two names refer to on disk, not their spelling. A leading "file:" is a
// protocol prefix and no part of the path, so "file:clip.mp4" is looked up as "clip.mp4". A lookup
// that fails, for example because the output does not exist yet, gives false.
bool SameFile(const char* AName, const char* AInputUrl) {
    std::string name = AName;
    if (name.compare(0, 5, "file:") == 0) name.erase(0, 5);
    std::error_code error;
    return std::filesystem::equivalent(name, AInputUrl, error);
}

} // namespace

TInputFile::~TInputFile() {
    own = TInputDescriptor(); // known by ctx: goes before it
    // The entries of lib are function pointers. They are tested before use so that a record can
    // still be destroyed when they are not set.
    if (ctx && lib::avformat_close_input) lib::avformat_close_input(&ctx);
}

TInputStream::~TInputStream() {
    if (decoded_frame && lib::av_frame_free) lib::av_frame_free(&decoded_frame);
    if (filter_frame && lib::av_frame_free) lib::av_frame_free(&filter_frame);
    if (sub2video.frame && lib::av_frame_free) lib::av_frame_free(&sub2video.frame);
    if (sub2video.sub_queue && lib::av_fifo_freep) {
        // Subtitles still queued for the canvas own their rectangles.
        while (lib::av_fifo_size(sub2video.sub_queue) >= static_cast<int>(sizeof(AVSubtitle))) {
            AVSubtitle sub;
            lib::av_fifo_generic_read(sub2video.sub_queue, &sub, sizeof sub, nullptr);
            lib::avsubtitle_free(&sub);
        }
        lib::av_fifo_freep(&sub2video.sub_queue);
    }
    if (lib::avsubtitle_free) lib::avsubtitle_free(&prev_sub.subtitle);
    if (dts_buffer && lib::av_freep) lib::av_freep(&dts_buffer);
    if (dec_ctx && lib::avcodec_free_context) lib::avcodec_free_context(&dec_ctx);
    // The record owns this dictionary. OpenInputFile only borrows the pointer when it looks for
    // options that no stream took.
    if (decoder_opts && lib::av_dict_free) lib::av_dict_free(&decoder_opts);
    // Drops this record's reference only; the frames context lives on while others still hold one.
    if (hw_frames_ctx && lib::av_buffer_unref) lib::av_buffer_unref(&hw_frames_ctx);
}

// Codecs ------------------------------------------------------------------------------

const AVCodec* TCustomFFmpegOpt::FindCodec(const char* AName, AVMediaType AType, bool AEncoder) {
    const char* kind = AEncoder ? "encoder" : "decoder";
    const AVCodec* codec =
        AEncoder ? lib::avcodec_find_encoder_by_name(AName) : lib::avcodec_find_decoder_by_name(AName);
    if (!codec) {
        if (const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get_by_name(AName)) {
            codec = AEncoder ? lib::avcodec_find_encoder(descriptor->id) : lib::avcodec_find_decoder(descriptor->id);
            if (codec)
                FFLogger()->Log(this, llVerbose, "Matched %s \"%s\" for codec \"%s\".", kind, codec->name,
                                descriptor->name);
        }
    }
    // FatalErrorFmt must not return here, since the next line dereferences codec.
    if (!codec) FatalErrorFmt("Unknown %s \"%s\"", kind, AName);
    if (codec->type != AType) FatalErrorFmt("Invalid %s type \"%s\"", kind, AName);
    return codec;
}

// A decoder named for the stream wins over the one its codec id suggests. The result may be null
// when nothing was named and the libraries have no decoder for the id. It runs twice for a stream:
// before probing and again in AddInputStreams.
const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TFileOptionsContext& AContext, AVFormatContext* AFormatContext,
                                               AVStream* AStream) {
    const char* name = nullptr;
    MatchPerStreamOpt(AContext.codec_names, AFormatContext, AStream, name);
    if (name) {
        const AVCodec* codec = FindCodec(name, AStream->codecpar->codec_type, false);
        // The forced decoder's id replaces the one the demuxer found, so that later steps, such as
        // probing and the choice of codec options, work with the same codec.
        AStream->codecpar->codec_id = codec->id;
        return codec;
    }
    return lib::avcodec_find_decoder(AStream->codecpar->codec_id);
}

// Returns 1 when the layout is known or could be guessed from the channel count, and 0 when it
// stays unspecified. With guess_layout_max at 2, a 2-channel stream becomes stereo while a
// 6-channel one is left alone; a maximum of 0 turns guessing off for any stream that has channels.
int GuessInputChannelLayout(TInputStream* AStream) {
    AVCodecContext* dec = AStream->dec_ctx;
    if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return 1;
    if (dec->ch_layout.nb_channels > AStream->guess_layout_max) return 0;
    AVChannelLayout guessed{};
    lib::av_channel_layout_default(&guessed, dec->ch_layout.nb_channels);
    // Not every channel count has a default layout. The context is left untouched in that case.
    if (guessed.order == AV_CHANNEL_ORDER_UNSPEC) return 0;
    // The old layout is released before it is overwritten, as a layout may own memory.
    lib::av_channel_layout_uninit(&dec->ch_layout);
    dec->ch_layout = guessed;
    char name[256] = "";
    lib::av_channel_layout_describe(&dec->ch_layout, name, sizeof name);
    FFLogger()->Log(nullptr, llWarning, "Guessed Channel Layout for Input Stream #%d.%d : %s", AStream->file_index,
                    AStream->st->index, name);
    return 1;
}

// Input streams ---------------------------------------------------------------------------

void TCustomFFmpegOpt::AddInputStreams(TFileOptionsContext& AContext, AVFormatContext* AFormatContext) {
    TFileOptionsContext* o = &AContext;
    AVFormatContext* ic = AFormatContext;
    const AVClass* codecClass = lib::avcodec_get_class();
    // Borrowed as a parser: this codec option knows the names of the discard levels, so a text
    // such as "nokey" can be evaluated further down without a codec context.
    const AVOption* discardOption = lib::av_opt_find(&codecClass, "skip_frame", nullptr, 0, 0);

    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        try {
            Finput_streams.push_back(std::make_unique<TInputStream>());
        } catch (const std::bad_alloc&) {
            FatalError("av_mallocz() failed");
        }
        TInputStream* ist = Finput_streams.back().get();

        ist->st = st;
        ist->file_index = static_cast<int32_t>(Finput_files.size());
        ist->discard = 1;
        // Every stream starts out discarded, and nothing in this function switches it on. What the
        // user asked for is kept apart in user_set_discard.
        st->discard = AVDISCARD_ALL;
        ist->nb_samples = 0;
        // The stream holds the addresses of the engine's fields, not their present values, so a
        // device set later is seen by all streams.
        ist->hw_device_ctx = &Fhw_device_ctx;
        ist->qsv_device = &Fqsv_device;

        MatchPerStreamOpt(o->ts_scale, ic, st, ist->demuxed.ts_scale);
        ist->autorotate = 1;
        MatchPerStreamOpt(o->autorotate, ic, st, ist->autorotate);

        const char* codecTag = nullptr;
        MatchPerStreamOpt(o->codec_tags, ic, st, codecTag);
        if (codecTag) par->codec_tag = CodecTagFromText(codecTag);

        // Comes before the codec options are picked, because it may change par->codec_id, which
        // the next call reads.
        ist->avdec = ChooseDecoder(AContext, ic, st);
        try {
            ist->decoder_opts = CodecOptionsForStream(o->group->codec_opts, par->codec_id, ic, st, ist->avdec);
        } catch (const FFmpegException&) {
            // Exceptions of this type pass through as they are; the handler stands first so that
            // the one below cannot reword them.
            throw;
        } catch (const plat::Exception& e) {
            FatalError(e.what());
        }

        ist->reinit_filters = -1;
        MatchPerStreamOpt(o->reinit_filters, ic, st, ist->reinit_filters);

        ist->user_set_discard = AVDISCARD_NONE;
        // A disabled media type sets the level to discard everything, but an explicit discard
        // option is evaluated afterwards and wins, even for a disabled type.
        if ((o->video_disable && par->codec_type == AVMEDIA_TYPE_VIDEO) ||
            (o->audio_disable && par->codec_type == AVMEDIA_TYPE_AUDIO) ||
            (o->subtitle_disable && par->codec_type == AVMEDIA_TYPE_SUBTITLE) ||
            (o->data_disable && par->codec_type == AVMEDIA_TYPE_DATA))
            ist->user_set_discard = AVDISCARD_ALL;
        const char* discard = nullptr;
        MatchPerStreamOpt(o->discard, ic, st, discard);
        if (discard && lib::av_opt_eval_int(&codecClass, discardOption, discard, &ist->user_set_discard) < 0)
            FatalErrorFmt("Error parsing discard %s.", discard);

        ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
        // avdec may be null here; the context is then allocated without codec-specific defaults.
        ist->dec_ctx = lib::avcodec_alloc_context3(ist->avdec);
        if (!ist->dec_ctx) FatalError("Error allocating the decoder context.");
        // The demuxer's parameters go into the context, the switch below adjusts them there, and
        // the end of the loop copies the result back to par. A change to either side outside this
        // span can be overwritten.
        if (lib::avcodec_parameters_to_context(ist->dec_ctx, par) < 0)
            FatalError("Error initializing the decoder context.");
        if (o->bitexact) ist->dec_ctx->flags |= AV_CODEC_FLAG_BITEXACT;

        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            // The streams no longer carry a codec context of their own, so
            // there is no low-resolution factor to take over.
            ist->dec_ctx->framerate = st->avg_frame_rate;

            const char* frameRate = nullptr;
            MatchPerStreamOpt(o->frame_rates, ic, st, frameRate);
            // Accepts the forms the library knows, such as "25", "30000/1001" or "ntsc". Without
            // the option ist->framerate keeps its initial value.
            if (frameRate && lib::av_parse_video_rate(&ist->framerate, frameRate) < 0)
                FatalErrorFmt("Error parsing framerate %s.", frameRate);

            ist->top_field_first = -1;
            MatchPerStreamOpt(o->top_field_first, ic, st, ist->top_field_first);

            const char* hwaccel = nullptr;
            const char* outputFormat = nullptr;
            MatchPerStreamOpt(o->hwaccels, ic, st, hwaccel);
            MatchPerStreamOpt(o->hwaccel_output_formats, ic, st, outputFormat);
            // Has to see the name as the user wrote it: "cuvid" is rewritten to "cuda" a few lines
            // below, and after that the two could not be told apart.
            if (!outputFormat && hwaccel && std::strcmp(hwaccel, "cuvid") == 0) {
                FFLogger()->Log(this, llWarning,
                                std::string("WARNING: defaulting hwaccel_output_format to cuda for compatibility with "
                                            "old commandlines. This behaviour is DEPRECATED and will be removed in the "
                                            "future. Please explicitly set \"-hwaccel_output_format cuda\"."));
                ist->hwaccel_output_format = AV_PIX_FMT_CUDA;
            } else if (outputFormat) {
                ist->hwaccel_output_format = lib::av_get_pix_fmt(outputFormat);
                if (ist->hwaccel_output_format == AV_PIX_FMT_NONE)
                    FFLogger()->Log(this, llFatal, "Unrecognised hwaccel output format: %s", outputFormat);
            } else {
                ist->hwaccel_output_format = AV_PIX_FMT_NONE;
            }

            if (hwaccel) {
                // "nvdec" and "cuvid" are accepted as other names for "cuda". The lookup below
                // then takes the same path for all three.
                if (std::strcmp(hwaccel, "nvdec") == 0 || std::strcmp(hwaccel, "cuvid") == 0) hwaccel = "cuda";
                // The order of the search is: the two reserved words, the table behind
                // FindHWAccel, then the device types libavutil knows. Only a name found in the
                // last place becomes HWACCEL_GENERIC, and it needs hwaccel_device_type as well to
                // say which device is meant.
                if (std::strcmp(hwaccel, "none") == 0) {
                    ist->hwaccel_id = HWACCEL_NONE;
                } else if (std::strcmp(hwaccel, "auto") == 0) {
                    ist->hwaccel_id = HWACCEL_AUTO;
                } else if (const THWAccel* row = FindHWAccel(hwaccel)) {
                    ist->hwaccel_id = row->id;
                } else {
                    AVHWDeviceType type = lib::av_hwdevice_find_type_by_name(hwaccel);
                    if (type != AV_HWDEVICE_TYPE_NONE) {
                        ist->hwaccel_id = HWACCEL_GENERIC;
                        ist->hwaccel_device_type = type;
                    } else {
                        type = AV_HWDEVICE_TYPE_NONE;
                        // The iterator takes AV_HWDEVICE_TYPE_NONE as "start from the beginning"
                        // and returns the same value after the last type, so it both opens and
                        // ends the loop.
                        while ((type = lib::av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE)
                            FFLogger()->Log(this, llFatal, "%s ", lib::av_hwdevice_get_type_name(type));
                        FatalErrorFmt("Unrecognized hwaccel: %s.\r\nSupported hwaccels:", hwaccel);
                    }
                }
            }

            const char* hwaccelDevice = nullptr;
            MatchPerStreamOpt(o->hwaccel_devices, ic, st, hwaccelDevice);
            if (hwaccelDevice) ist->hwaccel_device = hwaccelDevice;
            ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            // Without a user limit, any channel count may be guessed.
            ist->guess_layout_max = INT_MAX;
            MatchPerStreamOpt(o->guess_layout_max, ic, st, ist->guess_layout_max);
            // The return value is not needed: a layout that stays unspecified is no error at this
            // point. A guessed one reaches par through the copy at the end of the loop.
            GuessInputChannelLayout(ist);
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_SUBTITLE: {
            MatchPerStreamOpt(o->fix_sub_duration, ic, st, ist->fix_sub_duration);
            const char* canvasSize = nullptr;
            MatchPerStreamOpt(o->canvas_sizes, ic, st, canvasSize);
            // A size such as "1280x720" goes straight into the decoder context as width 1280 and
            // height 720.
            if (canvasSize && lib::av_parse_video_size(&ist->dec_ctx->width, &ist->dec_ctx->height, canvasSize) < 0)
                FatalErrorFmt("Invalid canvas size: %s.", canvasSize);
            break;
        }
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN: break;
        default: throw FFmpegException("Never occur");
        }

        // Takes what the switch changed, such as a guessed channel layout or a canvas size, back
        // into the stream's parameters, so that both describe the same stream.
        if (lib::avcodec_parameters_from_context(par, ist->dec_ctx) < 0)
            FatalError("Error initializing the decoder context.");
    }
}

// Attachments and overwriting ---------------------------------------------------------------

bool TCustomFFmpegOpt::CheckFileOverwrite(const char* AFileName) {
    const char* protocol = lib::avio_find_protocol_name(AFileName);
    const bool isFile = protocol && std::strcmp(protocol, "file") == 0;
    if (Ffile_overwrite && Fno_file_overwrite) FatalError("Error, both -y and -n supplied.");

    // With flags of 0, avio_check only asks whether the file exists. Without -y an existing file
    // is never replaced, and no question is asked.
    if (!Ffile_overwrite && isFile && lib::avio_check(AFileName, 0) == 0) {
        FLastErrMsg = FormatOptionText("File \"%s\" already exists. Ignored.", AFileName);
        FFLogger()->Log(this, llWarning, FLastErrMsg);
        return false;
    }
    if (isFile) {
        // This check runs even with -y, because opening an input for writing would cut the file
        // that is still being read. Inputs whose format opens no file of its own (AVFMT_NOFILE)
        // are passed over, as their url need not be a path.
        for (size_t i = 0; i < Finput_files.size(); ++i) {
            const AVFormatContext* ctx = Finput_files[i]->ctx;
            if (!ctx || (ctx->iformat->flags & AVFMT_NOFILE)) continue;
            // The same file under another spelling ("./x", a link) counts too.
            if (std::strcmp(AFileName, ctx->url) == 0 || SameFile(AFileName, ctx->url)) {
                FLastErrMsg =
                    FormatOptionText("Output %s same as Input #%d - ignored.", AFileName, static_cast<int>(i));
                FFLogger()->Log(this, llWarning, FLastErrMsg);
                return false;
            }
        }
    }
    return true;
}

// Writes the stream's extradata, which is where an attachment's content is kept, to a file.
// Problems it detects are logged and end only this dump, apart from the fatal error
// CheckFileOverwrite raises for -y together with -n.
void TCustomFFmpegOpt::DumpAttachment(AVStream* AStream, const char* AFileName) {
    // Relies on the input's file record having been added already, so that the last index is the
    // one the stream belongs to.
    const int fileIndex = static_cast<int>(Finput_files.size()) - 1;
    if (!AStream->codecpar->extradata || AStream->codecpar->extradata_size <= 0) {
        FFLogger()->Log(this, llWarning, "No extradata to dump in stream #%d:%d.", fileIndex, AStream->index);
        return;
    }

    std::string target = AFileName ? AFileName : "";
    if (NamesFolder(target)) {
        // The stream's own name is outside data: only its last part is used,
        // inside the chosen folder (the current one when none was given).
        const AVDictionaryEntry* tag = lib::av_dict_get(AStream->metadata, "filename", nullptr, 0);
        const std::string base = SafeBaseName(tag ? tag->value : nullptr);
        if (base.empty()) {
            FFLogger()->Log(this, llError, "No filename specified and no \"filename\" tag in stream #%d:%d.", fileIndex,
                            AStream->index);
            return;
        }
        std::string folder = target.empty() ? std::string(".") : target;
        // With a stream named "a.ttf", an empty value gives "./a.ttf", and both "out" and "out/"
        // give "out/a.ttf".
        if (folder.back() != '/') folder += '/';
        target = folder + base;
    }

    // Asked only now, when the final path is known; for a folder value the name given by the user
    // would say nothing about the file.
    if (!CheckFileOverwrite(target.c_str())) return;

    // The time is renewed before the open and again before the write, so that time spent in the
    // first is not counted against the second.
    FLastWrite = lib::av_gettime_relative();
    AVIOContext* out = nullptr;
    if (lib::avio_open2(&out, target.c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
        FFLogger()->Log(this, llError, "Could not open file %s for writing.", target.c_str());
        return;
    }
    FLastWrite = lib::av_gettime_relative();
    lib::avio_write(out, AStream->codecpar->extradata, AStream->codecpar->extradata_size);
    lib::avio_flush(out);
    lib::avio_closep(&out);
}

// Opening ------------------------------------------------------------------------------------

namespace {

// An option context for one file, released on every way out.
struct TOwnContext {
    TCustomFFmpegOpt& Engine;
    TFileOptionsContext Context;
    // InitOptions and UninitOptions run as a pair, even when parsing or opening throws.
    explicit TOwnContext(TCustomFFmpegOpt& AEngine) : Engine(AEngine) { Engine.InitOptions(Context); }
    ~TOwnContext() { Engine.UninitOptions(Context); }
    // A copy would run UninitOptions a second time on the same contents.
    TOwnContext(const TOwnContext&) = delete;
    TOwnContext& operator=(const TOwnContext&) = delete;
};

} // namespace

int TCustomFFmpegOpt::OpenInputFile(const std::string& AOptions, const std::string& APresets,
                                    const std::string& AFileName) {
    TOwnContext own(*this);
    return OpenInputFile(own.Context, AOptions, APresets, AFileName);
}

int TCustomFFmpegOpt::OpenOutputFile(const std::string& AOptions, const std::string& APresets,
                                     const std::string& AFileName) {
    TOwnContext own(*this);
    return OpenOutputFile(own.Context, AOptions, APresets, AFileName);
}

// Returns the index of the new input, or a negative error code with the text in FLastErrMsg; fatal
// errors leave through FatalError instead. The order is fixed: parse the options, open the
// container, probe it, seek, add the records, check for unused codec options. Only then is the
// input committed.
int TCustomFFmpegOpt::OpenInputFile(TFileOptionsContext& AContext, const std::string& AOptions,
                                    const std::string& APresets, const std::string& AFileName) {
    if (FileNameTooLong(AFileName)) {
        FLastErrMsg = FormatAVError(AFileName, AVERROR(ENAMETOOLONG));
        FFLogger()->Log(this, llError, FLastErrMsg);
        return AVERROR(ENAMETOOLONG);
    }
    // The encoded name is for the libraries, while messages show the name as the caller gave it.
    const std::string libraryName = EncodeFileName(AFileName);
    const char* fileName = AFileName.c_str();
    int ret = ParseOptions(AContext, AOptions, APresets, "input file", libraryName.c_str(), OPT_INPUT);
    if (ret < 0) return ret;
    TFileOptionsContext* o = &AContext;
    TOptionGroup* group = o->group;

    if (!ApplyStopTime(*o)) {
        FLastErrMsg = "-to value smaller than -ss; aborting.";
        FFLogger()->Log(this, llError, FLastErrMsg);
        return AVERROR(EINVAL);
    }

    // Our own formats (the joiner's) come before the libraries'.
    const AVInputFormat* format = nullptr;
    // Remembered because a format of our own needs a different class on the context.
    bool ownFormat = false;
    if (!o->format.empty()) {
        format = FindInputFormat(o->format.c_str());
        ownFormat = format != nullptr;
        if (!format) format = lib::av_find_input_format(o->format.c_str());
        if (!format) {
            FLastErrMsg = FormatOptionText("Unknown input format: \"%s\"", o->format.c_str());
            FFLogger()->Log(this, llFatal, FLastErrMsg);
            return AVERROR(EINVAL);
        }
    }

    TFormatContextPtr fresh(lib::avformat_alloc_context());
    if (!fresh) {
        FLastErrMsg = "avformat_alloc_context() failed";
        FFLogger()->Log(this, llFatal, FLastErrMsg);
        return AVERROR(ENOMEM);
    }
    if (ownFormat) {
        // The class of our own formats has no options, so nothing would free
        // the option texts the libraries' class gave the context: free them now.
        lib::av_opt_free(fresh.get());
        // Only after av_opt_free, which finds the texts to free through the class that is still in
        // place.
        fresh->av_class = GetFormatContextClass();
    }

    // Demuxer options: the last value of each, whatever its specifier.
    if (!o->sample_fmts.empty())
        lib::av_dict_set(&group->format_opts, "sample_fmt", o->sample_fmts.back().value.c_str(), 0);
    if (!o->audio_sample_rate.empty())
        lib::av_dict_set_int(&group->format_opts, "sample_rate", o->audio_sample_rate.back().value, 0);
    // Given only when the forced format declares such an option. An entry the open does not use
    // stays in format_opts and would reach AssertAVOptions.
    if (!o->audio_channels.empty() && FormatHasOption(format, "channels"))
        lib::av_dict_set_int(&group->format_opts, "channels", o->audio_channels.back().value, 0);
    if (!o->frame_rates.empty() && FormatHasOption(format, "framerate"))
        lib::av_dict_set(&group->format_opts, "framerate", o->frame_rates.back().value.c_str(), 0);
    if (!o->frame_sizes.empty())
        lib::av_dict_set(&group->format_opts, "video_size", o->frame_sizes.back().value.c_str(), 0);
    if (!o->frame_pix_fmts.empty())
        lib::av_dict_set(&group->format_opts, "pixel_format", o->frame_pix_fmts.back().value.c_str(), 0);

    // Forced decoders.
    struct TForced {
        const char* letter;
        AVMediaType type;
        // Pointers to members let one loop fill the matching pair of fields for each of the four
        // media types.
        const AVCodec* AVFormatContext::*codec;
        AVCodecID AVFormatContext::*id;
    };
    static const TForced forced[] = {
        {"v", AVMEDIA_TYPE_VIDEO, &AVFormatContext::video_codec, &AVFormatContext::video_codec_id},
        {"a", AVMEDIA_TYPE_AUDIO, &AVFormatContext::audio_codec, &AVFormatContext::audio_codec_id},
        {"s", AVMEDIA_TYPE_SUBTITLE, &AVFormatContext::subtitle_codec, &AVFormatContext::subtitle_codec_id},
        {"d", AVMEDIA_TYPE_DATA, &AVFormatContext::data_codec, &AVFormatContext::data_codec_id},
    };
    for (const TForced& f : forced) {
        const char* name = nullptr;
        o->MatchPerTypeOpt(f.letter, name);
        const AVCodec* codec = name ? FindCodec(name, f.type, false) : nullptr;
        // Without a forced name the pair is set to null and AV_CODEC_ID_NONE, which leaves the
        // choice to the libraries.
        fresh.get()->*f.codec = codec;
        fresh.get()->*f.id = codec ? codec->id : AV_CODEC_ID_NONE;
    }

    fresh->flags |= AVFMT_FLAG_NONBLOCK;
    if (o->bitexact) fresh->flags |= AVFMT_FLAG_BITEXACT;
    // Set before the open, since opening can already block and calls it.
    fresh->interrupt_callback = FReadCallback;

    bool scanAllPmtsSet = false;
    // Makes the MPEG-TS demuxer read all program tables. A value the user gave is kept; the flag
    // records that the entry is ours and must be taken out again.
    if (!lib::av_dict_get(group->format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        lib::av_dict_set(&group->format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scanAllPmtsSet = true;
    }

    OpenAsTheProgramReads(libraryName, format, &group->format_opts);

    // What lies at the name as the libraries open it: where their descriptor
    // is out of reach, the file still there afterwards is the one they opened.
    const TFileIdentity atName = IdentityAtName(libraryName.c_str());
    FLastRead = lib::av_gettime_relative();
    AVFormatContext* ic = fresh.release(); // freed by the open when it fails
    ret = lib::avformat_open_input(&ic, libraryName.c_str(), format, &group->format_opts);
    if (ret < 0) {
        FLastErrMsg = FormatAVError(AFileName, ret);
        FFLogger()->Log(this, llFatal, FLastErrMsg);
        if (ret == AVERROR_PROTOCOL_NOT_FOUND) FFLogger()->Log(this, llError, "Did you mean file:%s?", fileName);
        return ret;
    }
    // The file as it is being opened: one that is another by the end of the
    // conversion (cut, written to) was not read whole; one that was moved,
    // renamed or deleted meanwhile still was.
    TInputDescriptor own(ic, atName, true, this);
    const TFileIdentity opened = InputIdentity(ic);
    // A data size its writer never set is read to the file's end.
    ReadDataToEnd(ic, own);

    // Until the input is fully opened, a failure or an exception takes back
    // what this input added: its stream records, its file record and the
    // container (closed once, by whoever owns it at that moment).
    const size_t oldStreams = Finput_streams.size();
    const size_t oldFiles = Finput_files.size();
    bool committed = false;
    bool recordOwnsContext = false;
    auto rollback = [&] {
        // Stream records go first, because they point to streams owned by the container.
        Finput_streams.erase(Finput_streams.begin() + static_cast<std::ptrdiff_t>(oldStreams), Finput_streams.end());
        Finput_files.erase(Finput_files.begin() + static_cast<std::ptrdiff_t>(oldFiles), Finput_files.end());
        // Once the file record owns the container, erasing the record has closed it already, and
        // closing it here would be a second time.
        if (!recordOwnsContext) {
            own = TInputDescriptor(); // known by ic: goes before it
            lib::avformat_close_input(&ic);
        }
    };
    // Declared after own and ic, so it is destroyed before them and the rollback still finds both
    // alive. It covers early returns as well as exceptions.
    struct TScopeExit {
        std::function<void()> Action;
        ~TScopeExit() { Action(); }
    } onExit{[&] {
        if (!committed) rollback();
    }};

    // The open leaves in format_opts only what it did not use. Our own entry has to go before
    // AssertAVOptions, or a format that does not know it would leave it there as if the user had
    // set it.
    if (scanAllPmtsSet) lib::av_dict_set(&group->format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    RemoveAVOptions(group->format_opts, group->codec_opts);
    AssertAVOptions(group->format_opts);

    // The results are dropped on purpose: the call is made for its effect on codec_id, so that
    // probing already sees the forced codecs.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ChooseDecoder(AContext, ic, ic->streams[i]);

    if (Ffind_stream_info) {
        // Probing can discover further streams, while the option array has one entry for each
        // stream known now. It has to be released with this count, not the later one.
        const unsigned probedStreams = ic->nb_streams;
        AVDictionary** streamOptions = nullptr;
        try {
            streamOptions = FindStreamInfoOptions(ic, group->codec_opts);
        } catch (const plat::Exception& e) {
            FatalError(e.what());
        }
        TStreamInfoOptions options(streamOptions, probedStreams);
        if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);
        FLastRead = lib::av_gettime_relative();
        ret = lib::avformat_find_stream_info(ic, options.Get());
        if (ret < 0) {
            FLastErrMsg = FormatOptionText("%s: could not find codec parameters", fileName);
            FFLogger()->Log(this, llFatal, FLastErrMsg);
            // A failed probe ends the opening only when there are no streams at all; otherwise the
            // input goes on with what is known about them.
            if (ic->nb_streams == 0) return ret;
        }
    }

    if (o->start_time != AV_NOPTS_VALUE && o->start_time_eof != AV_NOPTS_VALUE) {
        FFLogger()->Log(this, llWarning, "Cannot use -ss and -sseof both, using -ss for %s", fileName);
        o->start_time_eof = AV_NOPTS_VALUE;
    }
    // The test for "not set" must come first: AV_NOPTS_VALUE is itself negative and would pass as
    // a valid -sseof.
    if (o->start_time_eof != AV_NOPTS_VALUE) {
        if (o->start_time_eof >= 0) {
            FLastErrMsg = "-sseof value must be negative; aborting";
            FFLogger()->Log(this, llError, FLastErrMsg);
            return AVERROR(EINVAL);
        }
        if (ic->duration > 0) {
            // Times are in microseconds: -10000000 with a duration of 60000000 gives a start at
            // 50000000, ten seconds before the end. With a duration of 5000000 the sum is
            // negative, and the option is dropped with a warning.
            o->start_time = o->start_time_eof + ic->duration;
            if (o->start_time < 0) {
                FFLogger()->Log(this, llWarning, "-sseof value seeks to before start of file %s; ignored", fileName);
                o->start_time = AV_NOPTS_VALUE;
            }
        } else {
            FFLogger()->Log(this, llWarning, "Cannot use -sseof, duration of %s not known", fileName);
        }
    }

    int64_t timestamp = o->start_time == AV_NOPTS_VALUE ? 0 : o->start_time;
    // Keeps the longest remaining time over all inputs. It is worked out before the container's
    // own start time is added below: 60 s with -ss 5 counts as 55 s, wherever the timestamps
    // begin.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration - timestamp > FInputDuration)
        FInputDuration = ic->duration - timestamp;
    // The user counts from the beginning of the file, the demuxer from its own first timestamp.
    // With -ss 5 and a container that starts at 1.4 s, the seek goes to 6.4 s, unless
    // seek_timestamp says the value is a timestamp already.
    if (!o->seek_timestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

    if (o->start_time != AV_NOPTS_VALUE) {
        int64_t seekPosition = timestamp;
        if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
            // Streams with reordered frames: start a little early so that the
            // frame at the start time can be decoded.
            for (unsigned i = 0; i < ic->nb_streams; ++i) {
                if (ic->streams[i]->codecpar->video_delay) {
                    // In whole microseconds this is 3000000 / 23 = 130434, the length of three
                    // frames at 23 frames per second. One stream with delay is enough, and it is
                    // taken off once.
                    seekPosition -= 3 * AV_TIME_BASE / 23;
                    break;
                }
            }
        }
        FLastRead = lib::av_gettime_relative();
        // The target is also the upper limit, so the seek lands at or before it and never after. A
        // failure is only a warning, and reading goes on from where the demuxer stands.
        if (lib::avformat_seek_file(ic, -1, INT64_MIN, seekPosition, seekPosition, 0) < 0)
            FFLogger()->Log(this, llWarning, "%s: could not seek to position %0.3f", fileName,
                            static_cast<double>(timestamp) / AV_TIME_BASE);
    }

    AddInputStreams(AContext, ic);
    lib::av_dump_format(ic, static_cast<int>(Finput_files.size()), libraryName.c_str(), 0);

    try {
        Finput_files.push_back(std::make_unique<TInputFile>());
    } catch (const std::bad_alloc&) {
        FatalError("av_mallocz() failed");
    }
    TInputFile* f = Finput_files.back().get();
    f->ctx = ic;
    // From here the record closes the container. The flag follows at once, so that the rollback
    // does not close it too.
    f->own = std::move(own);
    recordOwnsContext = true;
    // The new stream records lie at the end of the list: with 5 in all and 3 of this input, the
    // first is at 2.
    f->ist_index = static_cast<int32_t>(Finput_streams.size() - ic->nb_streams);
    f->start_time = o->start_time;
    f->recording_time = o->recording_time;
    f->input_ts_offset = o->input_ts_offset;
    // With -ss 5, a container start of 1.4 s and no input offset, the shift is -6.4 s by default,
    // so the wanted start lands on 0. With copy_ts and start_at_zero it is -1.4 s, and with
    // copy_ts alone 0.
    if (!Fcopy_ts)
        f->ts_offset = o->input_ts_offset - timestamp;
    else if (Fstart_at_zero && ic->start_time != AV_NOPTS_VALUE)
        f->ts_offset = o->input_ts_offset - ic->start_time;
    else
        f->ts_offset = o->input_ts_offset;
    f->nb_streams = static_cast<int32_t>(ic->nb_streams);
    f->rate_emu = o->rate_emu;
    // One input with rate_emu is enough to set it for the engine; later inputs do not clear it
    // here.
    if (o->rate_emu) Frate_emu = 1;
    f->last_pts = AV_NOPTS_VALUE;
    f->accurate_seek = o->accurate_seek;
    f->loop = o->loop;
    f->identity = opened;
    f->duration = 0;
    f->time_base = AVRational{1, 1};

    // Codec options that no stream of this input took.
    std::vector<const AVDictionary*> taken;
    // Borrowed pointers, starting at this input's first stream so that options taken by earlier
    // inputs do not count.
    for (size_t i = static_cast<size_t>(f->ist_index); i < Finput_streams.size(); ++i)
        taken.push_back(Finput_streams[i]->decoder_opts);
    TDictionaryPtr unused(UnusedCodecOptions(group->codec_opts, taken));
    const int inputIndex = static_cast<int>(Finput_files.size()) - 1;
    const std::string unusedError = CheckUnusedCodecOptions(unused.get(), false, inputIndex, fileName);
    // Still before the commit, so this return also takes back the records and closes the
    // container.
    if (!unusedError.empty()) {
        FLastErrMsg = unusedError;
        FFLogger()->Log(this, llError, FLastErrMsg);
        return AVERROR(EINVAL);
    }
    // From here on nothing is undone: a problem while dumping attachments leaves the input open.
    committed = true;

    // Runs once per matching entry, so a stream that two specifiers match is dumped twice, each
    // time under its own value.
    for (const TSpecifierOpt<std::string>& entry : o->dump_attachment)
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (CheckStreamSpecifier(ic, ic->streams[i], entry.specifier.c_str()) == 1)
                DumpAttachment(ic->streams[i], entry.value.c_str());

    Finput_stream_potentially_available = 1;
    return inputIndex;
}

} // namespace engine
