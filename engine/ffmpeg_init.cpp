// Transcode initialisation: decoders and encoders opened, stream copy set
// up, headers written, the stream mapping logged; also the encoder and
// stream-copy parameters.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "engine/ff_logger.h"
#include "engine/ffmpeg.h"
#include "engine/hw_device.h"
#include "platform/rtl/threads.h"

namespace engine {

namespace {

// The bit rate libavcodec gives an encoder context when neither the user nor the codec names one.
// InitOutputStream compares against it to spot audio encoders that were left without a rate of
// their own.
constexpr int64_t LibraryDefaultBitRate = 200 * 1000;

// a + 0/1: the rational reduced.
AVRational Reduced(AVRational q) {
    AVRational r{0, 1};
    // The INT_MAX bound keeps both terms within int; 2/50 comes back as 1/25.
    lib::av_reduce(&r.num, &r.den, q.num, q.den, INT_MAX);
    return r;
}

// The products are formed in 64 bits, so two int terms cannot overflow before they are reduced. A
// display shape of 16/9 times 1080/1920 gives 17280/17280, that is 1/1: square pixels.
AVRational Multiply(AVRational a, AVRational b) {
    AVRational r{0, 1};
    lib::av_reduce(&r.num, &r.den, static_cast<int64_t>(a.num) * b.num, static_cast<int64_t>(a.den) * b.den, INT_MAX);
    return r;
}

// Adds a copy of ASide to the stream; null when it cannot be had.
uint8_t* CopySideData(AVStream* AStream, const AVPacketSideData& ASide) {
    // The buffer belongs to the stream and is freed with it, so callers may edit the returned
    // bytes but must not free them. Side data of the same type already on the stream is replaced.
    uint8_t* dst = lib::av_stream_new_side_data(AStream, ASide.type, ASide.size);
    if (dst) std::memcpy(dst, ASide.data, ASide.size);
    return dst;
}

// The disposition words of the output option "disposition".
struct TDispositionObject {
    // Has to stay the first member: the AVOption functions take a bare object pointer and read the
    // AVClass pointer from its start.
    const AVClass* cls;
};

// The first entry is the option itself and the ones after it are its words, tied to it by the
// shared unit "flags". Their values are the AV_DISPOSITION bits, so the result can be stored in a
// stream as it is: "default+forced" gives 0x1 | 0x40 = 0x41. The entry with a null name ends the
// table.
const AVOption DispositionOptions[] = {
    {"disposition",
     nullptr,
     0,
     AV_OPT_TYPE_FLAGS,
     {.i64 = 0},
     static_cast<double>(INT64_MIN),
     static_cast<double>(INT64_MAX),
     0,
     "flags"},
    {"default", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x1}, 0, 0, 0, "flags"},
    {"dub", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x2}, 0, 0, 0, "flags"},
    {"original", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x4}, 0, 0, 0, "flags"},
    {"comment", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x8}, 0, 0, 0, "flags"},
    {"lyrics", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x10}, 0, 0, 0, "flags"},
    {"karaoke", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x20}, 0, 0, 0, "flags"},
    {"forced", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x40}, 0, 0, 0, "flags"},
    {"hearing_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x80}, 0, 0, 0, "flags"},
    {"visual_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x100}, 0, 0, 0, "flags"},
    {"clean_effects", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x200}, 0, 0, 0, "flags"},
    {"attached_pic", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x400}, 0, 0, 0, "flags"},
    {"captions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x10000}, 0, 0, 0, "flags"},
    {"descriptions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x20000}, 0, 0, 0, "flags"},
    {"dependent", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x80000}, 0, 0, 0, "flags"},
    {"metadata", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 0x40000}, 0, 0, 0, "flags"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

const char* DispositionItemName(void*) {
    return "NULL";
}

const AVClass* DispositionClass() {
    // Built once, on first use, and kept for the life of the program, so the pointer handed out
    // stays valid. C++ makes this first initialisation thread-safe.
    static const AVClass cls = [] {
        AVClass c{};
        c.class_name = "";
        c.item_name = DispositionItemName;
        c.option = DispositionOptions;
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    return &cls;
}

// Time of a forced key frame, as -force_key_frames takes it.
int64_t ParseKeyFrameTime(TCustomFFmpegOpt& AEngine, const char* AText) {
    int64_t us = 0;
    // The last argument asks for a duration instead of a calendar date. The result is in
    // microseconds: "2.5" gives 2500000 and "00:01:30" gives 90000000.
    if (lib::av_parse_time(&us, AText, 1) < 0)
        AEngine.FatalErrorFmt("Invalid duration specification for force_key_frames: %s", AText);
    return us;
}

// Gaps between pictures in the stamps' order; none where a stamp is missing.
std::vector<int64_t> StampGaps(const std::vector<int64_t>& AStamps) {
    std::vector<int64_t> gaps;
    // Pairs that repeat a stamp or step back are dropped as well, so each gap returned is
    // positive. Stamps 0, 40, 40, 80 give the gaps 40 and 40; a missing stamp removes both pairs
    // it belongs to.
    for (size_t i = 1; i < AStamps.size(); ++i)
        if (AStamps[i - 1] != AV_NOPTS_VALUE && AStamps[i] != AV_NOPTS_VALUE && AStamps[i] > AStamps[i - 1])
            gaps.push_back(AStamps[i] - AStamps[i - 1]);
    return gaps;
}

} // namespace

// Tells whether enough stamps are held for CadenceRate to be asked. With a stated 25/1 and a time
// base of 1/1000 the gaps must add up to 0.08 s: stamps 0, 20, 40 span 0.04 s and give false,
// while 0, 45, 90 span 0.09 s and give true.
bool CadenceKnown(const std::vector<int64_t>& AStamps, AVRational ATimeBase, AVRational AStated) {
    // A few pictures past two of the stated length tell whether they come
    // faster; a stream that states a rate of minutes a picture is not waited
    // for that long.
    constexpr size_t MostHeld = 8;
    if (AStamps.size() >= MostHeld) return true;
    // Without a usable rate or time base more stamps would not help, so the wait ends at once;
    // CadenceRate answers 0/1 for the same input.
    if (AStated.num <= 0 || AStated.den <= 0 || ATimeBase.num <= 0 || ATimeBase.den <= 0) return true;
    int64_t span = 0;
    for (const int64_t gap : StampGaps(AStamps))
        span += gap;
    return AStamps.size() >= 3 && static_cast<double>(span) * av_q2d(ATimeBase) >= 2 / av_q2d(AStated);
}

// Returns the rate at which the pictures really come when that is clearly faster than the stated
// one, and 0/1 when the stated rate should stand. Callers must therefore test the numerator before
// they use the result.
AVRational CadenceRate(const std::vector<int64_t>& AStamps, AVRational ATimeBase, AVRational AStated) {
    // Faster than any screen or camera gives pictures: stamps gone wrong.
    constexpr double FastestCadence = 240;
    // Clearly faster: a steady stream's stamps jitter around the stated rate.
    constexpr double Faster = 1.5;
    const AVRational none{0, 1};
    if (AStated.num <= 0 || AStated.den <= 0 || ATimeBase.num <= 0 || ATimeBase.den <= 0) return none;
    std::vector<int64_t> gaps = StampGaps(AStamps);
    // A single gap says nothing about regularity, so two are the least from which a cadence is
    // taken.
    if (gaps.size() < 2) return none;
    // The lower median: one picture that stands does not slow the cadence.
    std::sort(gaps.begin(), gaps.end());
    // For the gaps 20, 20, 20, 100 the index is (4 - 1) / 2 = 1, which picks 20, where a mean
    // would give 40. With two gaps the shorter one is taken.
    const int64_t gap = gaps[(gaps.size() - 1) / 2];
    const double seconds = static_cast<double>(gap) * av_q2d(ATimeBase);
    // With 20 ms gaps and a stated 25/1, 0.02 * 1.5 = 0.03 stays below 0.04 and 1 / 0.02 = 50
    // stays below 240, so the measured rate is used. Gaps of 30 ms give 0.045 and leave the stated
    // rate standing.
    if (seconds * Faster >= 1 / av_q2d(AStated) || 1 / seconds > FastestCadence) return none;
    AVRational rate = none;
    // The rate is the inverse of the gap in seconds, built from integers to stay exact: a gap of
    // 20 in a base of 1/1000 gives 1000/20, reduced to 50/1.
    lib::av_reduce(&rate.num, &rate.den, ATimeBase.den, gap * ATimeBase.num, INT_MAX);
    return rate;
}

// A negative source_index marks an output that is tied to no single input stream, so null is an
// ordinary answer here and callers have to test for it. The stream stays owned by Finput_streams.
TInputStream* TCustomFFmpeg::GetInputStream(TOutputStream* ost) {
    if (ost->source_index < 0 || ost->source_index >= static_cast<int>(Finput_streams.size())) return nullptr;
    return Finput_streams[static_cast<size_t>(ost->source_index)].get();
}

// Each stage runs only while the result so far is not negative, and their order matters: decoders
// come before encoders, and the encoders and copies before the headers that need their parameters.
// Returns 0, or the negative code of the first failure once it has been logged.
int TCustomFFmpeg::transcode_init() {
    std::string error;
    // The output files are made only now that the conversion runs.
    int ret = OpenOutputTargets();
    if (ret < 0) return ret;

    // A session description makes sense for RTP only, so one output of another format, or one
    // without a context, withdraws the wish for it.
    for (const auto& of : Foutput_files)
        if (!of->ctx || !of->ctx->oformat || std::strcmp(of->ctx->oformat->name, "rtp") != 0) Fwant_sdp = 0;

    // A graph with exactly one input leaves no doubt where its outputs come from, so they are tied
    // to that stream and GetInputStream can find it later. A file whose streams start at ist_index
    // 3 and a stream index of 1 give source_index 4. Outputs that already have a source keep it.
    for (const auto& fg : Ffiltergraphs) {
        if (fg->inputs.size() != 1) continue;
        for (const auto& ofilter : fg->outputs) {
            TOutputStream* ost = ofilter->ost;
            if (!ost || ost->source_index >= 0) continue;
            const TInputStream* ist = fg->inputs[0]->ist;
            ost->source_index = Finput_files.at(static_cast<size_t>(ist->file_index))->ist_index + ist->st->index;
        }
    }

    // Decoders are opened ahead of the encoders because InitOutputStream reads from the decoder
    // context, for instance the subtitle header that is there once the decoder is open.
    for (size_t i = 0; i < Finput_streams.size(); ++i) {
        ret = InitInputStream(static_cast<int>(i), error);
        if (ret < 0) {
            // A decoder that fails ends the start-up, so the encoder contexts are closed and taken
            // off the list of opened codecs here. The break after this loop leaves the loop over
            // the input streams.
            for (const auto& ost : Foutput_streams)
                if (ost->encoding_needed && ost->enc_ctx) {
                    lib::av_freep(&ost->enc_ctx->stats_in);
                    lib::avcodec_close(ost->enc_ctx);
                    RemoveOpenedCodec(FEncoderList, ost.get());
                }
            break;
        }
    }

    if (ret >= 0)
        for (const auto& ost : Foutput_streams) {
            // Outputs behind a filter are passed over: their encoder takes format, size and rate
            // from the buffer sink, which can tell them only once its graph has been configured.
            if (ost->filter) continue;
            ret = InitOutputStream(ost.get(), error);
            if (ret < 0) break;
        }

    if (ret >= 0)
        for (const auto& ifile : Finput_files) {
            AVFormatContext* ic = ifile->ctx;
            for (unsigned j = 0; j < ic->nb_programs; ++j) {
                AVProgram* p = ic->programs[j];
                // A program counts as unused until one of its streams turns out to be wanted. Its
                // stream indexes are relative to the file, hence ist_index is added to reach the
                // entry in Finput_streams.
                AVDiscard discard = AVDISCARD_ALL;
                for (unsigned k = 0; k < p->nb_stream_indexes; ++k) {
                    const size_t index = static_cast<size_t>(ifile->ist_index) + p->stream_index[k];
                    if (index < Finput_streams.size() && !Finput_streams[index]->discard) {
                        discard = AVDISCARD_DEFAULT;
                        break;
                    }
                }
                p->discard = discard;
            }
        }

    if (ret >= 0)
        for (size_t i = 0; i < Foutput_files.size(); ++i) {
            AVFormatContext* oc = Foutput_files[i]->ctx;
            // Normally the last stream to be initialised triggers the header. A file without
            // streams has no such moment, so a format that permits this gets its header here.
            if ((oc->oformat->flags & AVFMT_NOSTREAMS) && oc->nb_streams == 0) {
                ret = CheckInitOutputFile(Foutput_files[i].get(), static_cast<int>(i));
                if (ret < 0) break;
            }
        }

    // Logged after a failure too, so that the mapping stands in the log ahead of the error.
    DumpStreamMapping();
    if (ret < 0) {
        // The text set at the point of failure is the more exact one; the general text for the
        // code serves only where none was set.
        if (error.empty()) error = FormatAVError(ret);
        FFLogger()->Log(this, llError, error);
        return ret;
    }
    return 0;
}

// Opens the decoder of one input stream. On failure it returns a negative code and leaves the text
// in AError for transcode_init to log.
int TCustomFFmpeg::InitInputStream(int AIndex, std::string& AError) {
    TInputStream* ist = Finput_streams[static_cast<size_t>(AIndex)].get();
    // Nothing is decoded for this stream, for instance because it is only copied, so a missing
    // decoder is no error here. The stamps are still reset to "unknown", which is not the same as
    // time zero.
    if (!ist->decoding_needed) {
        ist->next_pts = AV_NOPTS_VALUE;
        ist->next_dts = AV_NOPTS_VALUE;
        return 0;
    }
    const AVCodec* codec = ist->avdec;
    if (!codec) {
        AError = FormatOptionText("Decoder (codec %s) not found for input stream #%d:%d",
                                  lib::avcodec_get_name(ist->st->codecpar->codec_id), ist->file_index, ist->st->index);
        return AVERROR(EINVAL);
    }
    // GetHwFormat and GetHwBuffer get nothing but the codec context, and find their input stream
    // through opaque. All three must be in place before avcodec_open2, since the decoder may call
    // back from then on.
    ist->dec_ctx->opaque = ist;
    ist->dec_ctx->get_format = GetHwFormat;
    ist->dec_ctx->get_buffer2 = GetHwBuffer;
    // Our buffer callback may run on the decoder's threads; without the flag
    // this library version turns frame threading off with a warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ist->dec_ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
    // Frames are always reference-counted in this library version; the old
    // "refcounted_frames" and "sub_text_format" options are gone with it.

    if (ist->dec_ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & DECODING_FOR_OST)) {
        // With AV_DICT_DONT_OVERWRITE a compute_edt value the user gave stays in force.
        lib::av_dict_set(&ist->decoder_opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
        if (ist->decoding_needed & DECODING_FOR_FILTER)
            FFLogger()->Log(this, llWarning,
                            "Warning using DVB subtitles for filtering and output at the same time is not fully "
                            "supported, also see -compute_edt [0|1]");
    }
    // The decoder reads packet stamps in this unit, so it must be the time base of the stream the
    // packets come from.
    ist->dec_ctx->pkt_timebase = ist->st->time_base;
    if (!lib::av_dict_get(ist->decoder_opts, "threads", nullptr, 0))
        lib::av_dict_set(&ist->decoder_opts, "threads", "auto", 0);
    // An attached picture is a single image, from which more threads gain nothing. This entry
    // overwrites, so it also replaces a thread count given by the user.
    if (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC) lib::av_dict_set(&ist->decoder_opts, "threads", "1", 0);

    int ret = SetupDecoderDevice(ist);
    if (ret < 0) {
        AError = FormatAVError(FormatOptionText("Device setup failed for decoder on input stream #%d:%d ",
                                                ist->file_index, ist->st->index),
                               ret);
        return ret;
    }
    // avcodec_open2 takes the options it recognises out of decoder_opts. What is left was
    // understood by nobody, and that remainder is what AssertAVOptions gets to see below.
    ret = lib::avcodec_open2(ist->dec_ctx, codec, &ist->decoder_opts);
    if (ret < 0) {
        if (ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
        AError = FormatAVError(
            FormatOptionText("Error while opening decoder for input stream #%d:%d ", ist->file_index, ist->st->index),
            ret);
        return ret;
    }
    AddOpenedCodec(FDecoderList, ist);
    AssertAVOptions(ist->decoder_opts);
    ist->next_pts = AV_NOPTS_VALUE;
    ist->next_dts = AV_NOPTS_VALUE;
    return 0;
}

// Called by the decoder with the formats it can deliver, best first and ended by AV_PIX_FMT_NONE.
// The first entry that can be used is returned; if the walk reaches the end, the terminator itself
// is returned, which tells the decoder that no format suits.
AVPixelFormat TCustomFFmpeg::GetHwFormat(AVCodecContext* s, const AVPixelFormat* pix_fmts) {
    auto* ist = static_cast<TInputStream*>(s->opaque);
    const AVPixelFormat* p = pix_fmts;
    for (; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor* desc = lib::av_pix_fmt_desc_get(*p);
        // A software format needs no set-up and ends the search. The hardware formats listed ahead
        // of it have all been tried and passed over by then.
        if (!(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) break;
        // A device configuration of the decoder for this format (generic and
        // automatic acceleration), else the acceleration table's entry.
        const AVCodecHWConfig* config = nullptr;
        if (ist->hwaccel_id == HWACCEL_GENERIC || ist->hwaccel_id == HWACCEL_AUTO) {
            // The library returns null past its last configuration, so config is null after the
            // loop when nothing matched. That null sends the code below to the hwaccels table.
            for (int i = 0; (config = lib::avcodec_get_hw_config(s->codec, i)); ++i)
                if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->pix_fmt == *p) break;
        }
        if (config) {
            if (config->device_type != ist->hwaccel_device_type) continue;
            // An explicitly requested generic acceleration that cannot be set up is an error.
            // Under automatic choice the same failure only rules out this format, and the walk
            // goes on towards a software one.
            if (InstallFrameRetrieval(s) < 0) {
                if (ist->hwaccel_id == HWACCEL_GENERIC) {
                    FFLogger()->Log(
                        nullptr, llFatal, "%s hwaccel requested for input stream #%d:%d, but cannot be initialized.",
                        lib::av_hwdevice_get_type_name(config->device_type), ist->file_index, ist->st->index);
                    return AV_PIX_FMT_NONE;
                }
                continue;
            }
        } else {
            const THWAccel* accel = hwaccels;
            // The table ends with an entry whose name is null. The id is compared before init is
            // called, so an acceleration other than the one chosen for this stream is never
            // started.
            while (accel->name && accel->pix_fmt != *p)
                ++accel;
            if (!accel->name || accel->id != ist->hwaccel_id) continue;
            if (accel->init(s) < 0) {
                FFLogger()->Log(nullptr, llFatal,
                                "%s hwaccel requested for input stream #%d:%d, but cannot be initialized.", accel->name,
                                ist->file_index, ist->st->index);
                return AV_PIX_FMT_NONE;
            }
        }
        // The codec context gets a reference of its own, which the library releases with the
        // context; the one held by the input stream stays untouched.
        if (ist->hw_frames_ctx) {
            s->hw_frames_ctx = lib::av_buffer_ref(ist->hw_frames_ctx);
            if (!s->hw_frames_ctx) return AV_PIX_FMT_NONE;
        }
        // Remembered for GetHwBuffer, which recognises hardware frames by comparing their format
        // with this one.
        ist->hwaccel_pix_fmt = *p;
        break;
    }
    return *p;
}

// The acceleration's own allocator serves only frames in the format that GetHwFormat settled on.
// Should the decoder fall back to software pictures, their format differs and the library's
// allocator takes over.
int TCustomFFmpeg::GetHwBuffer(AVCodecContext* s, AVFrame* frame, int flags) {
    auto* ist = static_cast<TInputStream*>(s->opaque);
    if (ist->hwaccel_get_buffer && frame->format == ist->hwaccel_pix_fmt)
        return ist->hwaccel_get_buffer(s, frame, flags);
    return lib::avcodec_default_get_buffer2(s, frame, flags);
}

// Brings one output stream to the point where its header can be written. The order is fixed:
// encoder or copy parameters, then disposition, then bitstream filter, then the header check, as
// each step reads or overrides what the earlier ones left in the stream.
int TCustomFFmpeg::InitOutputStream(TOutputStream* ost, std::string& AError) {
    int ret = 0;
    if (ost->encoding_needed) {
        const AVCodec* codec = ost->enc;
        AVCodecContext* dec = nullptr;
        TInputStream* ist = GetInputStream(ost);
        ret = InitOutputStreamEncode(ost);
        if (ret < 0) {
            AError = FLastErrMsg;
            return ret;
        }
        if (ist) dec = ist->dec_ctx;
        if (dec && dec->subtitle_header) {
            // One byte more than the header is allocated and zeroed, so the text ends in a zero.
            // The size recorded below leaves that byte out.
            ost->enc_ctx->subtitle_header = static_cast<uint8_t*>(lib::av_mallocz(dec->subtitle_header_size + 1));
            if (!ost->enc_ctx->subtitle_header) {
                AError = "av_mallocz() failed";
                return AVERROR(ENOMEM);
            }
            std::memcpy(ost->enc_ctx->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
            ost->enc_ctx->subtitle_header_size = dec->subtitle_header_size;
        }
        // This setting overwrites a user's thread count, and the test after it then finds an entry
        // and does not put "auto" in its place.
        if (std::strcmp(codec->name, "mjpeg") == 0) lib::av_dict_set(&ost->encoder_opts, "threads", "1", 0);
        if (!lib::av_dict_get(ost->encoder_opts, "threads", nullptr, 0))
            lib::av_dict_set(&ost->encoder_opts, "threads", "auto", 0);
        // The codec's own defaults table is private to the library now; an
        // encoder whose table sets no bit rate keeps the library's default.
        if (codec->type == AVMEDIA_TYPE_AUDIO && ost->enc_ctx->bit_rate == LibraryDefaultBitRate &&
            !lib::av_dict_get(ost->encoder_opts, "b", nullptr, 0) &&
            !lib::av_dict_get(ost->encoder_opts, "ab", nullptr, 0))
            lib::av_dict_set(&ost->encoder_opts, "b", "128000", 0);

        ret = SetupEncoderDevice(ost);
        if (ret < 0) {
            AError = FormatAVError(FormatOptionText("Device setup failed for encoder on output stream #%d:%d ",
                                                    ost->file_index, ost->index),
                                   ret);
            return ret;
        }
        if (ist && ist->dec_ctx && ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            ost->enc->type == AVMEDIA_TYPE_SUBTITLE) {
            const int input_props = SubtitleKind(lib::avcodec_descriptor_get(ist->dec_ctx->codec_id));
            const int output_props = SubtitleKind(lib::avcodec_descriptor_get(ost->enc_ctx->codec_id));
            // SubtitleKind gives 0 for a codec it cannot place, and such a pair passes this test.
            // Only two known kinds that differ, such as bitmap in and text out, are refused.
            if (input_props && output_props && input_props != output_props) {
                AError = "Subtitle encoding currently only possible from text to text or bitmap to bitmap";
                return AVERROR_INVALIDDATA;
            }
        }
        {
            // The braces limit normalPolicy to the opening of the encoder, the call in which
            // encoders commonly start their worker threads.
            const plat::TNoRealTimeScope normalPolicy;
            ret = lib::avcodec_open2(ost->enc_ctx, codec, &ost->encoder_opts);
        }
        if (ret < 0) {
            if (ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
            AError = FormatOptionText(
                "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
                "bit_rate, rate, width or height. Please check error log message(reported by FFLogger) to find out "
                "more detail information.",
                ost->file_index, ost->index, MediaTypeName(codec->type).c_str());
            return ret;
        }
        // An encoder with a fixed frame size needs exactly that many samples in each frame, so the
        // sink is told to cut its output accordingly. It has to happen after opening, because
        // frame_size is set by the encoder at that point.
        if (codec->type == AVMEDIA_TYPE_AUDIO && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
            ost->filter && ost->filter->filter)
            lib::av_buffersink_set_frame_size(ost->filter->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
        AddOpenedCodec(FEncoderList, ost);
        AssertAVOptions(ost->encoder_opts);
        // Catches a plain 128 where 128k was meant. A rate of 0 means none was set and is passed
        // over, and Codec 2 really does run below 1000 bits per second.
        if (ost->enc_ctx->bit_rate && ost->enc_ctx->bit_rate < 1000 && ost->enc_ctx->codec_id != AV_CODEC_ID_CODEC2)
            FFLogger()->Log(this, llWarning,
                            "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");

        // Taken after opening, as the encoder may fill in extradata and adjust fields while it
        // opens; the muxer sees only this copy.
        if (lib::avcodec_parameters_from_context(ost->st->codecpar, ost->enc_ctx) < 0)
            FatalError("Error initializing the output stream codec context.");

        for (int i = 0; i < ost->enc_ctx->nb_coded_side_data; ++i) {
            if (!CopySideData(ost->st, ost->enc_ctx->coded_side_data[i])) {
                AError = "av_stream_new_side_data() failed";
                return AVERROR(ENOMEM);
            }
        }
        if (ist) {
            for (int i = 0; i < ist->st->nb_side_data; ++i) {
                const AVPacketSideData* sd = &ist->st->side_data[i];
                // These buffer properties describe the bit stream that came in, not the newly
                // encoded one. The encoder's own were already added above and would be replaced.
                if (sd->type == AV_PKT_DATA_CPB_PROPERTIES) continue;
                uint8_t* dst = CopySideData(ost->st, *sd);
                if (!dst) {
                    AError = "av_stream_new_side_data() failed";
                    return AVERROR(ENOMEM);
                }
                // The matrix of an autorotated input is reset to zero degrees; left as it was, it
                // would make a player turn the picture a second time.
                if (ist->autorotate && sd->type == AV_PKT_DATA_DISPLAYMATRIX)
                    lib::av_display_rotation_set(reinterpret_cast<int32_t*>(dst), 0);
            }
        }
        // A time base already set on the stream stands; otherwise that of the encoder is offered
        // to the muxer, which may still change it when the header is written.
        if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0)
            ost->st->time_base = Reduced(ost->enc_ctx->time_base);
        // Depends on the time base settled just above: 900000 ticks of 1/90000, ten seconds,
        // become 250 ticks of 1/25.
        if (ost->st->duration <= 0 && ist && ist->st->duration > 0)
            ost->st->duration = lib::av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);
    } else if (ost->stream_copy) {
        ret = InitOutputStreamStreamCopy(ost);
        if (ret < 0) {
            AError = FLastErrMsg;
            return ret;
        }
    }

    // Stands after both branches because each of them may set a disposition itself; the user's
    // words replace that value.
    if (!ost->disposition.empty()) {
        // A leading sign in the option works on this start value, so "+forced" yields 0x40 alone
        // and is not added to the flags taken from the input.
        int flags = 0;
        ret = EvalDisposition(ost->disposition.c_str(), flags);
        if (ret < 0) {
            AError = "av_opt_eval_flags() failed()";
            return ret;
        }
        ost->st->disposition = flags;
    }

    ret = InitOutputBsfs(ost, AError);
    if (ret < 0) return ret;

    // Must be set before the check, which looks at this stream's flag as well. Otherwise the last
    // stream to get ready would hold back its own header.
    ost->initialized = 1;
    ret = CheckInitOutputFile(Foutput_files[static_cast<size_t>(ost->file_index)].get(), ost->file_index);
    if (ret < 0) AError = FLastErrMsg;
    return ret;
}

// Has to run after codecpar and the time base are settled and before the header is written,
// because the filter reads both and may replace them. A stream without a filter passes unchanged.
int TCustomFFmpeg::InitOutputBsfs(TOutputStream* ost, std::string& AError) {
    AVBSFContext* ctx = ost->bsf_ctx;
    if (!ctx) return 0;
    int ret = lib::avcodec_parameters_copy(ctx->par_in, ost->st->codecpar);
    if (ret < 0) {
        AError = "avcodec_parameters_copy() failed";
        return ret;
    }
    ctx->time_base_in = ost->st->time_base;
    ret = lib::av_bsf_init(ctx);
    if (ret < 0) {
        AError = FormatOptionText("Error initializing bitstream filter: %s", ctx->filter->name);
        FFLogger()->Log(this, llError, AError);
        return ret;
    }
    // What reaches the muxer is the filter's output, so its parameters and time base take the
    // place of those that went in.
    ret = lib::avcodec_parameters_copy(ost->st->codecpar, ctx->par_out);
    if (ret < 0) {
        AError = "avcodec_parameters_copy() failed";
        return ret;
    }
    ost->st->time_base = ctx->time_base_out;
    return 0;
}

int TCustomFFmpeg::EvalDisposition(const char* ADisposition, int& AFlags) {
    // A throwaway object: the option code needs it only to find the class and its table. The
    // result goes straight to AFlags, and an unknown word gives a negative code.
    TDispositionObject object{DispositionClass()};
    return lib::av_opt_eval_flags(&object, &DispositionOptions[0], ADisposition, &AFlags);
}

// Called each time a stream becomes ready. Until the last one of the file is, it returns 0 without
// doing anything, so 0 does not mean that the header has been written.
int TCustomFFmpeg::CheckInitOutputFile(TOutputFile* of, int AIndex) {
    for (unsigned i = 0; i < of->ctx->nb_streams; ++i) {
        const size_t index = static_cast<size_t>(of->ost_index) + i;
        if (index >= Foutput_streams.size() || !Foutput_streams[index]->initialized) return 0;
    }
    // The callback and the time of the last write are set first, as writing the header can already
    // block on a slow output.
    of->ctx->interrupt_callback.callback = WriteInterruptCallback;
    of->ctx->interrupt_callback.opaque = this;
    FLastWrite = lib::av_gettime_relative();
    const int ret = lib::avformat_write_header(of->ctx, &of->opts);
    if (ret < 0) {
        FLastErrMsg = FormatAVError(
            FormatOptionText("Could not write header for output file #%d (incorrect codec parameters ?)", AIndex), ret);
        FFLogger()->Log(this, llError, FLastErrMsg);
        return ret;
    }
    // Set before PrintSdp is called, since that gives up as soon as it meets a file without this
    // mark.
    of->header_written = 1;
    lib::av_dump_format(of->ctx, AIndex, of->url.empty() ? of->ctx->url : of->url.c_str(), 1);
    if (!Fsdp_filename.empty() || Fwant_sdp) PrintSdp();

    for (unsigned i = 0; i < of->ctx->nb_streams; ++i) {
        TOutputStream* ost = Foutput_streams[static_cast<size_t>(of->ost_index) + i].get();
        // Writing the header may have changed the stream's time base. With an empty queue the new
        // one is adopted; packets already queued carry stamps counted in the older unit, so
        // mux_timebase is left alone for them.
        if (!ost->muxing_queue || !lib::av_fifo_size(ost->muxing_queue)) ost->mux_timebase = ost->st->time_base;
        // Packets that arrived before the header was written are passed on in their original
        // order. The queue holds pointers, and each packet is taken off the byte count, written
        // and then freed here.
        while (ost->muxing_queue && lib::av_fifo_size(ost->muxing_queue) >= static_cast<int>(sizeof(AVPacket*))) {
            AVPacket* pkt = nullptr;
            lib::av_fifo_generic_read(ost->muxing_queue, &pkt, sizeof pkt, nullptr);
            ost->muxing_queue_data_size -= pkt->size;
            WritePacket(of, pkt, ost, 1);
            lib::av_packet_free(&pkt);
        }
    }
    return 0;
}

// Tried after each header, but it does nothing until all output files have theirs, because the
// description is made for all RTP outputs together. The call that follows the last header
// therefore does the work.
void TCustomFFmpeg::PrintSdp() {
    for (const auto& of : Foutput_files)
        if (!of->header_written) return;
    std::vector<AVFormatContext*> avc;
    for (const auto& of : Foutput_files)
        if (std::strcmp(of->ctx->oformat->name, "rtp") == 0) avc.push_back(of->ctx);
    if (avc.empty()) return;
    // Filled with zeros, so the buffer reads as an empty string should the library leave it
    // untouched.
    std::vector<char> sdp(16384, 0);
    lib::av_sdp_create(avc.data(), static_cast<int>(avc.size()), sdp.data(), static_cast<int>(sdp.size()));
    if (Fsdp_filename.empty()) {
        std::string text = sdp.data();
        // Everything up to the space character is cut from the end, which covers line breaks as
        // well; the logged text then has no blank tail.
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
            text.pop_back();
        FFLogger()->Log(this, llInfo, "SDP:\r\n" + text);
        return;
    }
    AVIOContext* sdp_pb = nullptr;
    AVIOInterruptCB callback{WriteInterruptCallback, this};
    if (lib::avio_open2(&sdp_pb, Fsdp_filename.c_str(), AVIO_FLAG_WRITE, &callback, nullptr) < 0) {
        FFLogger()->Log(this, llError, "Failed to open sdp file \"" + Fsdp_filename + "\"");
        return;
    }
    lib::avio_write(sdp_pb, reinterpret_cast<const unsigned char*>(sdp.data()),
                    static_cast<int>(std::strlen(sdp.data())));
    lib::avio_closep(&sdp_pb);
    // With the name cleared, a later call does not open and write the file again.
    Fsdp_filename.clear();
}

// Logs the inputs that feed complex graphs first, then one line for each output: an attachment,
// the end of a complex graph, or a direct link from an input stream. Simple graphs appear only as
// that direct link.
void TCustomFFmpeg::DumpStreamMapping() {
    FFLogger()->Log(this, llInfo, "Stream mapping:");
    // Graph numbers are shown only when there is more than one graph to tell apart.
    const bool manyGraphs = Ffiltergraphs.size() > 1;
    for (const auto& ist : Finput_streams)
        for (TInputFilter* ifilter : ist->filters) {
            if (ifilter->graph->IsSimple()) continue;
            std::string line = FormatOptionText("  Stream #%d:%d (%s) -> %s", ist->file_index, ist->st->index,
                                                ist->avdec ? ist->avdec->name : "?", ifilter->name.c_str());
            if (manyGraphs) line += FormatOptionText(" (graph %d)", ifilter->graph->index);
            FFLogger()->Log(this, llInfo, line);
        }
    for (const auto& ost : Foutput_streams) {
        std::string line;
        const char* encName = ost->enc ? ost->enc->name : "?";
        const std::string typeName = MediaTypeName(ost->enc_ctx ? ost->enc_ctx->codec_type : AVMEDIA_TYPE_UNKNOWN);
        if (!ost->attachment_filename.empty()) {
            line = FormatOptionText("  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(), ost->file_index,
                                    ost->index);
        } else if (ost->filter && !ost->filter->graph->IsSimple()) {
            line = FormatOptionText("  %s", ost->filter->name.c_str());
            if (manyGraphs) line += FormatOptionText(" (graph %d)", ost->filter->graph->index);
            line += FormatOptionText(" -> Stream #%d:%d (%s)", ost->file_index, ost->index, encName);
            line += FormatOptionText(" (%s)", typeName.c_str());
        } else {
            TInputStream* ist = GetInputStream(ost.get());
            // Without an input stream there is nothing to draw the arrow from, so such an output
            // gets no line.
            if (!ist) continue;
            line = FormatOptionText("  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index, ost->file_index,
                                    ost->index);
            if (ost->sync_ist && ost->sync_ist != ist)
                line += FormatOptionText(" [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
            if (ost->stream_copy) {
                line += " (copy)";
            } else {
                const AVCodec* in_codec = ist->avdec;
                const AVCodec* out_codec = ost->enc;
                const AVCodecDescriptor* desc = lib::avcodec_descriptor_get(ist->st->codecpar->codec_id);
                const char* in_codec_name = "?";
                const char* decoder_name = "?";
                const char* out_codec_name = "?";
                const char* encoder_name = "?";
                if (desc) in_codec_name = desc->name;
                if (in_codec) {
                    decoder_name = in_codec->name;
                    // A decoder or encoder that bears the name of its codec is shown as "native".
                    // H.264 decoded by h264 and encoded by libx264 reads "(h264 (native) -> h264
                    // (libx264))".
                    if (desc && std::strcmp(decoder_name, in_codec_name) == 0) decoder_name = "native";
                }
                // desc changes its meaning here, from the input codec to the output codec, so the
                // input names must have been taken before this line.
                desc = out_codec ? lib::avcodec_descriptor_get(out_codec->id) : nullptr;
                if (desc) out_codec_name = desc->name;
                if (out_codec) {
                    encoder_name = out_codec->name;
                    if (desc && std::strcmp(encoder_name, out_codec_name) == 0) encoder_name = "native";
                }
                line += FormatOptionText(" (%s (%s) -> %s (%s))", in_codec_name, decoder_name, out_codec_name,
                                         encoder_name);
            }
            line += FormatOptionText(" (%s)", typeName.c_str());
        }
        FFLogger()->Log(this, llInfo, line);
    }
}

// Encoder and stream-copy parameters ----------------------------------------------------------------

void TCustomFFmpeg::SetEncoderId(TOutputFile* of, TOutputStream* ost) {
    // An encoder tag that is already on the stream is kept.
    if (lib::av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
    int format_flags = 0;
    // Starts from the flags in the context, because an option such as "+bitexact" adds to what is
    // there. The options still sit unapplied in their dictionaries at this stage, so both are
    // evaluated by hand.
    int codec_flags = ost->enc_ctx->flags;
    if (const AVDictionaryEntry* e = lib::av_dict_get(of->opts, "fflags", nullptr, 0)) {
        const AVOption* o = lib::av_opt_find(of->ctx, "fflags", nullptr, 0, 0);
        if (!o) return;
        lib::av_opt_eval_flags(of->ctx, o, e->value, &format_flags);
    }
    if (const AVDictionaryEntry* e = lib::av_dict_get(ost->encoder_opts, "flags", nullptr, 0)) {
        const AVOption* o = lib::av_opt_find(ost->enc_ctx, "flags", nullptr, 0, 0);
        if (!o) return;
        lib::av_opt_eval_flags(ost->enc_ctx, o, e->value, &codec_flags);
    }
    // The version of the libavcodec that is loaded, not of the one the
    // published tool was built with.
    const unsigned version = lib::avcodec_version();
    // In bit-exact mode the version is left out, so the file does not change with the library:
    // "Lavc libx264" instead of the same text with three version numbers after "Lavc".
    const std::string text = ((format_flags & AVFMT_FLAG_BITEXACT) || (codec_flags & AV_CODEC_FLAG_BITEXACT)
                                  ? std::string("Lavc ")
                                  : FormatOptionText("Lavc%u.%u.%u ", AV_VERSION_MAJOR(version),
                                                     AV_VERSION_MINOR(version), AV_VERSION_MICRO(version))) +
                             ost->enc->name;
    char* encoder_string = lib::av_strdup(text.c_str());
    if (!encoder_string) {
        FFLogger()->Log(this, llFatal, "av_mamocz() failed");
        throw FFmpegException("av_mamocz() failed");
    }
    // AV_DICT_DONT_STRDUP_VAL hands the string over to the dictionary, so it must not be freed
    // here.
    lib::av_dict_set(&ost->st->metadata, "encoder", encoder_string, AV_DICT_DONT_STRDUP_VAL | AV_DICT_DONT_OVERWRITE);
}

// The sign of the numerator in enc_timebase selects the source: positive is a value to use as it
// is, negative asks for the input stream's time base, zero means ADefault. A negative one without
// an input stream falls back to ADefault with a warning.
void TCustomFFmpeg::InitEncoderTimeBase(TOutputStream* ost, AVRational ADefault) {
    AVCodecContext* enc_ctx = ost->enc_ctx;
    if (ost->enc_timebase.num > 0) {
        enc_ctx->time_base = ost->enc_timebase;
        return;
    }
    if (ost->enc_timebase.num < 0) {
        if (TInputStream* ist = GetInputStream(ost)) {
            enc_ctx->time_base = ist->st->time_base;
            return;
        }
        AVFormatContext* oc = Foutput_files[static_cast<size_t>(ost->file_index)]->ctx;
        lib::av_log(oc, AV_LOG_WARNING, "Input stream data not available, using default time base\n");
    }
    enc_ctx->time_base = ADefault;
}

// Turns a comma-separated list of times and "chapters" items into stamps of the encoder. They are
// counted in avctx->time_base, so that must be final before this is called.
void TCustomFFmpeg::ParseForcedKeyFrames(const char* AText, TOutputStream* ost, AVCodecContext* avctx) {
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(ost->file_index)]->ctx;
    std::vector<std::string> items;
    {
        std::string text = AText;
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            // Two commas in a row yield an empty item, which is passed on to the time parser like
            // the others.
            items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::vector<int64_t> pts;
    const AVRational us{1, 1000000};
    for (const std::string& item : items) {
        if (item.rfind("chapters", 0) == 0) {
            if (pts.size() + oc->nb_chapters > static_cast<size_t>(INT_MAX))
                throw FFmpegException("Could not allocate forced key frames array.");
            // What follows the eight letters of "chapters" is an offset for each chapter start. In
            // a time base of 1/50, "chapters-0.5" gives an offset of -25, and a chapter at 10 s
            // becomes 500 - 25 = 475.
            const std::string offsetText = item.substr(8);
            const int64_t t = offsetText.empty() ? 0 : ParseKeyFrameTime(*this, offsetText.c_str());
            const int64_t offset = lib::av_rescale_q(t, us, avctx->time_base);
            for (unsigned j = 0; j < oc->nb_chapters; ++j) {
                const AVChapter* c = oc->chapters[j];
                pts.push_back(lib::av_rescale_q(c->start, c->time_base, avctx->time_base) + offset);
            }
        } else {
            pts.push_back(lib::av_rescale_q(ParseKeyFrameTime(*this, item.c_str()), us, avctx->time_base));
        }
    }
    // Items may be given in any order and chapters mix with plain times, so the stamps are put in
    // rising order. Duplicates remain.
    std::sort(pts.begin(), pts.end());
    if (ost->forced_kf_pts) lib::av_freep(&ost->forced_kf_pts);
    // Room for at least one stamp is requested, since "chapters" on a file without chapters leaves
    // the list empty and an allocation of size zero might return null and look like a failure. The
    // library's allocator is used to match av_freep.
    ost->forced_kf_pts = static_cast<int64_t*>(lib::av_malloc_array(pts.size() ? pts.size() : 1, sizeof(int64_t)));
    if (!ost->forced_kf_pts) throw FFmpegException("Could not allocate forced key frames array.");
    std::copy(pts.begin(), pts.end(), ost->forced_kf_pts);
    ost->forced_kf_count = static_cast<int32_t>(pts.size());
}

// Fills the encoder context from the buffer sink and the input stream but does not open the
// encoder. For audio and video the filter graph must be configured, as their format comes from the
// sink.
int TCustomFFmpeg::InitOutputStreamEncode(TOutputStream* ost) {
    TInputStream* ist = GetInputStream(ost);
    AVCodecContext* enc_ctx = ost->enc_ctx;
    AVCodecContext* dec_ctx = ist ? ist->dec_ctx : nullptr;
    TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    AVFormatContext* oc = of->ctx;
    AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;

    SetEncoderId(of, ost);
    // Setting a null value deletes the entry.
    lib::av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);

    if (ist) {
        ost->st->disposition = ist->st->disposition;
        if (dec_ctx) enc_ctx->chroma_sample_location = dec_ctx->chroma_sample_location;
    } else {
        // Without a source there is no disposition to inherit. An audio or video stream is then
        // marked as default, but only if the file has no other stream of the same type.
        bool sibling = false;
        for (unsigned j = 0; j < oc->nb_streams; ++j) {
            const AVStream* st = oc->streams[j];
            if (st != ost->st && st->codecpar->codec_type == ost->st->codecpar->codec_type) sibling = true;
        }
        if (!sibling && (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                         ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO))
            ost->st->disposition = AV_DISPOSITION_DEFAULT;
    }

    if (enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The rate comes from the first source that knows one: the user, the sink, the input's own
        // setting, the container's estimate, and at last 25. Without an input stream it can stay
        // at zero, which the time base code below allows for.
        if (!ost->frame_rate.num && sink) ost->frame_rate = lib::av_buffersink_get_frame_rate(sink);
        if (ist && !ost->frame_rate.num) ost->frame_rate = ist->framerate;
        if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->r_frame_rate;
        if (ist && !ost->frame_rate.num) {
            ost->frame_rate = AVRational{25, 1};
            FFLogger()->Log(this, llWarning,
                            "No information about the input framerate is available. Falling back to a default value "
                            "of 25fps for output stream #%d:%d. Use the -r option if you want a different framerate.",
                            ost->file_index, ost->index);
        }
        if (ost->enc->supported_framerates && !ost->force_fps) {
            const int idx = lib::av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
            // An encoder with a fixed list gets the nearest entry: with 24, 25 and 30 on offer, 26
            // becomes 25. force_fps skips this.
            ost->frame_rate = ost->enc->supported_framerates[idx];
        }
        // MPEG-4 stores its time resolution in 16 bits, so neither term of the rate may exceed
        // 65535.
        if (enc_ctx->codec_id == AV_CODEC_ID_MPEG4)
            lib::av_reduce(&ost->frame_rate.num, &ost->frame_rate.den, ost->frame_rate.num, ost->frame_rate.den, 65535);
    }

    switch (enc_ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if (!sink) {
            FLastErrMsg = "invalid codec_type of output stream";
            return -1;
        }
        enc_ctx->sample_fmt = static_cast<AVSampleFormat>(lib::av_buffersink_get_format(sink));
        // The true depth cannot exceed what the sample format holds: 24-bit input encoded as
        // 16-bit samples gives min(24, 16) = 16.
        if (dec_ctx)
            enc_ctx->bits_per_raw_sample =
                std::min(dec_ctx->bits_per_raw_sample, lib::av_get_bytes_per_sample(enc_ctx->sample_fmt) << 3);
        enc_ctx->sample_rate = lib::av_buffersink_get_sample_rate(sink);
        // A layout may own memory, so the old one is released before the sink's layout is copied
        // in.
        lib::av_channel_layout_uninit(&enc_ctx->ch_layout);
        lib::av_buffersink_get_ch_layout(sink, &enc_ctx->ch_layout);
        // One tick is one sample, which is why sample_rate must be read from the sink before this.
        InitEncoderTimeBase(ost, AVRational{1, enc_ctx->sample_rate});
        break;
    case AVMEDIA_TYPE_VIDEO: {
        if (!sink) {
            FLastErrMsg = "invalid codec_type of output stream";
            return -1;
        }
        // The time base is the frame rate turned over, so 30000/1001 gives 1001/30000. A rate of
        // zero would leave a zero denominator, and the sink's time base then steps in.
        InitEncoderTimeBase(ost, AVRational{ost->frame_rate.den, ost->frame_rate.num});
        if (!(enc_ctx->time_base.num && enc_ctx->time_base.den))
            enc_ctx->time_base = lib::av_buffersink_get_time_base(sink);
        if (av_q2d(enc_ctx->time_base) < 0.001 &&
            (Fvideo_sync_method == VSYNC_CFR || Fvideo_sync_method == VSYNC_VSCFR ||
             (Fvideo_sync_method == VSYNC_AUTO && !(oc->oformat->flags & AVFMT_VARIABLE_FPS))))
            lib::av_log(oc, AV_LOG_WARNING,
                        "Frame rate very high for a muxer not efficiently supporting it.\nPlease consider specifying "
                        "a lower framerate, a different muxer or -vsync 2\n");
        enc_ctx->width = lib::av_buffersink_get_w(sink);
        enc_ctx->height = lib::av_buffersink_get_h(sink);
        // A requested display shape is converted to a pixel shape by height over width: 4:3 at
        // 720x576 gives 2304/2160, reduced to 16/15.
        enc_ctx->sample_aspect_ratio = ost->st->sample_aspect_ratio =
            ost->frame_aspect_ratio.num ? Multiply(ost->frame_aspect_ratio, AVRational{enc_ctx->height, enc_ctx->width})
                                        : lib::av_buffersink_get_sample_aspect_ratio(sink);
        enc_ctx->pix_fmt = static_cast<AVPixelFormat>(lib::av_buffersink_get_format(sink));
        if (dec_ctx)
            enc_ctx->bits_per_raw_sample =
                std::min(dec_ctx->bits_per_raw_sample, lib::av_pix_fmt_desc_get(enc_ctx->pix_fmt)->comp[0].depth);
        enc_ctx->framerate = ost->frame_rate;
        ost->st->avg_frame_rate = ost->frame_rate;
        // The decoder's depth holds only while the picture passes unchanged. If size or pixel
        // format differ, or there is no decoder, the configured value replaces the one set above.
        if (!dec_ctx || enc_ctx->width != dec_ctx->width || enc_ctx->height != dec_ctx->height ||
            enc_ctx->pix_fmt != dec_ctx->pix_fmt)
            enc_ctx->bits_per_raw_sample = Fframe_bits_per_raw_sample;
        // Values other than 0 and 1 leave the field order as it is.
        if (ost->top_field_first == 0)
            enc_ctx->field_order = AV_FIELD_BB;
        else if (ost->top_field_first == 1)
            enc_ctx->field_order = AV_FIELD_TT;
        // The option takes three forms: "expr:" with an expression to be parsed, "source", which
        // needs no preparation here, and otherwise a list of times.
        if (!ost->forced_keyframes.empty()) {
            if (ost->forced_keyframes.rfind("expr:", 0) == 0) {
                // The position of a name is the index of its value in
                // forced_keyframes_expr_const_values, so this list and the assignments below must
                // be kept in step.
                static const char* const names[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};
                const std::string expr = ost->forced_keyframes.substr(5);
                const int ret = lib::av_expr_parse(&ost->forced_keyframes_pexpr, expr.c_str(), names, nullptr, nullptr,
                                                   nullptr, nullptr, 0, nullptr);
                if (ret < 0) {
                    FLastErrMsg = "Invalid force_key_frames expression \"" + expr + "\"";
                    FFLogger()->Log(this, llError, FLastErrMsg);
                    return ret;
                }
                ost->forced_keyframes_expr_const_values[0] = 0;
                ost->forced_keyframes_expr_const_values[1] = 0;
                // No key frame has been forced yet, so the number and time of the previous one are
                // NAN, which an expression can test with isnan.
                ost->forced_keyframes_expr_const_values[2] = NAN;
                ost->forced_keyframes_expr_const_values[3] = NAN;
            } else if (ost->forced_keyframes.rfind("source", 0) != 0) {
                ParseForcedKeyFrames(ost->forced_keyframes.c_str(), ost, enc_ctx);
            }
        }
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        // Subtitles have no frame or sample rate to derive a unit from and are counted in
        // microseconds.
        enc_ctx->time_base = AVRational{1, 1000000};
        if (!enc_ctx->width && ist) {
            enc_ctx->width = ist->st->codecpar->width;
            enc_ctx->height = ist->st->codecpar->height;
        }
        break;
    case AVMEDIA_TYPE_DATA: break;
    default: FLastErrMsg = "invalid codec_type of output stream"; return -1;
    }
    // Packets leave the encoder in its time base; this value holds until CheckInitOutputFile may
    // replace it after the header.
    ost->mux_timebase = enc_ctx->time_base;
    return 0;
}

// Prepares a stream whose packets pass through undecoded. Since no frames exist on this path,
// settings that need them are refused further down.
int TCustomFFmpeg::InitOutputStreamStreamCopy(TOutputStream* ost) {
    TInputStream* ist = GetInputStream(ost);
    if (!ist || ost->filter) throw EAssertionFailed("Stream copy needs a source stream and no filter");
    TOutputFile* of = Foutput_files[static_cast<size_t>(ost->file_index)].get();
    AVCodecParameters* par_dst = ost->st->codecpar;
    if (!ost->ref_par) ost->ref_par = lib::avcodec_parameters_alloc();
    AVCodecParameters* par_src = ost->ref_par;
    auto fail = [this](const char* AText, int ACode) {
        FLastErrMsg = AText;
        FFLogger()->Log(this, llFatal, FLastErrMsg);
        return ACode;
    };

    // The input's parameters take a detour through enc_ctx so that the user's codec options can be
    // applied to them. ref_par keeps the outcome and is the source for what follows.
    int ret = lib::avcodec_parameters_to_context(ost->enc_ctx, ist->st->codecpar);
    if (ret >= 0) ret = lib::av_opt_set_dict(ost->enc_ctx, &ost->encoder_opts);
    if (ret < 0) return fail("Error setting up codec context options.", ret);
    ret = lib::avcodec_parameters_from_context(par_src, ost->enc_ctx);
    if (ret < 0) return fail("Error getting reference codec parameters.", ret);

    uint32_t codec_tag = par_dst->codec_tag;
    // A tag already set on the output wins. Otherwise the source's tag is kept if the container
    // has no tag table, ties that tag to the same codec, or knows no tag for the codec. In the
    // remaining case it stays 0 and the muxer picks its own.
    if (!codec_tag) {
        unsigned int codec_tag_tmp = 0;
        const AVOutputFormat* oformat = of->ctx->oformat;
        if (!oformat->codec_tag || lib::av_codec_get_id(oformat->codec_tag, par_src->codec_tag) == par_src->codec_id ||
            !lib::av_codec_get_tag2(oformat->codec_tag, par_src->codec_id, &codec_tag_tmp))
            codec_tag = par_src->codec_tag;
    }
    ret = lib::avcodec_parameters_copy(par_dst, par_src);
    if (ret < 0) return fail("avcodec_parameters_copy() failed", ret);
    // The copy has just overwritten the tag with the source's, so the chosen one is put back.
    par_dst->codec_tag = codec_tag;

    if (!ost->frame_rate.num) ost->frame_rate = ist->framerate;
    ost->st->avg_frame_rate = ost->frame_rate;
    ret = lib::avformat_transfer_internal_stream_timing_info(of->ctx->oformat, ost->st, ist->st,
                                                             static_cast<AVTimebaseSource>(Fcopy_tb));
    if (ret < 0) return fail("avformat_transfer_internal_stream_timing_info() failed", ret);
    // Only needed when the timing transfer above set no time base; the duration after it is
    // converted with whichever one stands.
    if (ost->st->time_base.num <= 0 || ost->st->time_base.den <= 0)
        ost->st->time_base = Reduced(lib::av_stream_get_codec_timebase(ost->st));
    if (ost->st->duration <= 0 && ist->st->duration > 0)
        ost->st->duration = lib::av_rescale_q(ist->st->duration, ist->st->time_base, ost->st->time_base);
    ost->st->disposition = ist->st->disposition;

    for (int i = 0; i < ist->st->nb_side_data; ++i) {
        if (!CopySideData(ost->st, ist->st->side_data[i])) {
            FLastErrMsg = "av_stream_new_side_data() failed";
            return AVERROR(ENOMEM);
        }
    }
    // Done after the input's side data was copied, so that this matrix replaces the copied one.
    // Its size is that of nine 32-bit entries, a 3x3 matrix.
    if (ost->rotate_overridden) {
        uint8_t* sd = lib::av_stream_new_side_data(ost->st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9);
        if (sd) lib::av_display_rotation_set(reinterpret_cast<int32_t*>(sd), -ost->rotate_override_value);
    }

    switch (par_dst->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Volume and audio hooks work on decoded samples, which a copy does not have; 256 is the
        // one volume that passes.
        if (Faudio_volume != 256) {
            FLastErrMsg = "-acodec/-c:audio copy and -vol are incompatible (frames are not decoded)";
            return AVERROR(EINVAL);
        }
        if (OnInputAudioHook || OnOutputAudioHook) {
            FLastErrMsg = "-acodec/-c:audio copy and AudioHook are incompatible (frames are not decoded)";
            return AVERROR(EINVAL);
        }
        // A block size of 0 tells the muxer that blocks have no fixed size, which fits MP3 and
        // AC-3 better than a value carried over from the input container.
        if ((par_dst->block_align == 1 || par_dst->block_align == 1152 || par_dst->block_align == 576) &&
            par_dst->codec_id == AV_CODEC_ID_MP3)
            par_dst->block_align = 0;
        if (par_dst->codec_id == AV_CODEC_ID_AC3) par_dst->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        if (OnInputVideoHook || OnOutputVideoHook) {
            FLastErrMsg = "-vcodec/-c:video copy and VideoHook are incompatible (frames are not decoded)";
            return AVERROR(EINVAL);
        }
        if (OnInputFrameHook || OnOutputFrameHook) {
            FLastErrMsg = "-vcodec/-c:video copy and FrameHook are incompatible (frames are not decoded)";
            return AVERROR(EINVAL);
        }
        bool hooks;
        {
            // The lock covers only the look at the list, which is shared with other threads, and
            // is released before the result is acted on.
            std::lock_guard guard(FHookLock);
            hooks = !FPostHooks.Empty();
        }
        if (hooks) {
            FLastErrMsg = "-vcodec/-c:video copy and Preview are incompatible (frames are not decoded)";
            return AVERROR(EINVAL);
        }
        AVRational sar;
        if (ost->frame_aspect_ratio.num) {
            sar = Multiply(ost->frame_aspect_ratio, AVRational{par_dst->height, par_dst->width});
            FFLogger()->Log(this, llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
        } else if (ist->st->sample_aspect_ratio.num) {
            sar = ist->st->sample_aspect_ratio;
        } else {
            sar = par_src->sample_aspect_ratio;
        }
        // Stream and codec parameters get the same value because the library refuses to write a
        // header when the two disagree. The user's shape comes first, then the container's, then
        // the codec's.
        ost->st->sample_aspect_ratio = par_dst->sample_aspect_ratio = sar;
        ost->st->avg_frame_rate = ist->st->avg_frame_rate;
        ost->st->r_frame_rate = ist->st->r_frame_rate;
        break;
    }
    default: break;
    }
    // Copied packets arrive with the stamps of the input stream, so its time base is the one they
    // are counted in.
    ost->mux_timebase = ist->st->time_base;
    return 0;
}

} // namespace engine
