// Jobs as the engine's option strings: the output options of a target format
// and the filter graph of the edits.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/ff_lib_list.h"
#include "engine/ff_utils.h"
#include "jobs/conver_task.h"
#include "jobs/utils.h"

namespace jobs {

namespace {

// Backslash before every character of ASpecial, and before blanks, tabs and
// line breaks so that none is trimmed away at either end.
std::string BackslashEscape(const std::string& AText, const char* ASpecial) {
    std::string out;
    for (char c : AText) {
        if (std::string_view(ASpecial).find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r')
            out += '\\';
        out += c;
    }
    return out;
}

// A file name as the value of the movie source in a graph. The filter's own
// option parser reads it first ('=' also escaped, so no part of the name is
// taken for an option key), the graph parser before that.
std::string MovieSourceName(const std::string& AFileName) {
    return BackslashEscape(BackslashEscape(AFileName, "\\':="), "\\'[],;");
}

// Opacity 0..255 as the alpha factor of the colour mixer.
std::string AlphaFactor(int a) {
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), a / 255.0, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("1");
}

bool IsWholeNumber(const std::string& AText) {
    if (AText.empty()) return false;
    for (char c : AText)
        if (c < '0' || c > '9') return false;
    return true;
}

// The working values while one option string is built; empty = not set.
struct TOutputArgs {
    std::string channels;
    std::string samplerate;
    std::string framerate;
    std::string acodec;
    std::string vcodec;
    std::string args;
    // What the string makes of the picture: the encoder that writes it
    // (empty: the container's default), whether there is one at all (a
    // cover is none), whether it is only the input's cover, and whether a
    // disc target sets its size.
    std::string encoder;
    bool noVideo = false;
    bool cover = false;
    bool discTarget = false;

    void Add(const std::string& APiece) { args += " " + APiece; }
    void NoVideo() {
        if (!noVideo) Add("-vn");
        noVideo = true;
    }
    // The engine picks only a cover here. Copied, it stays the picture it
    // was; made anew (ACodec an encoder), it is one picture in a format the
    // container takes. Either way it takes neither filter nor rate, where a
    // video encoder would make a frame of video of it.
    void Cover(const std::string& ACodec) {
        if (!noVideo) Add("-c:v " + ACodec);
        noVideo = cover = true;
    }
};

bool HasEncoder(const char* AName) {
    return engine::lib::avcodec_find_encoder_by_name && engine::lib::avcodec_find_encoder_by_name(AName);
}

// SVT-AV1 where the libraries have it; libaom is far slower at any setting.
std::string PickAv1Encoder() {
    if (!HasEncoder("libsvtav1") && HasEncoder("libaom-av1")) return "libaom-av1";
    return "libsvtav1";
}

// Targets that hold sound only: a picture stream in them is refused or
// becomes a useless extra stream.
bool IsAudioOnlyTarget(const std::string& ALowerExt) {
    for (const char* ext : {".m4a", ".m4r", ".mp3", ".aac", ".ac3", ".mp2", ".flac", ".wav", ".ogg", ".oga", ".opus",
                            ".wma", ".amr", ".ape", ".aiff", ".aif", ".au", ".mka", ".wv"})
        if (ALowerExt == ext) return true;
    return false;
}

// PAL or NTSC for a disc target, from the first input's frame rate: the
// libraries' norm guess reads the time base, which most MP4 and Matroska
// files leave at 1/1000 or 1/90000 or the like.
const char* DiscNorm(const TFileConverTask& AJob) {
    if (AJob.Inputs().empty()) return "pal";
    const TTaskInputFile& first = *AJob.Inputs().front();
    if (first.VideoStreamIndex < 0 || first.video_info.FrameRate.num <= 0 || first.video_info.FrameRate.den <= 0)
        return "pal";
    const double fps = static_cast<double>(first.video_info.FrameRate.num) / first.video_info.FrameRate.den;
    for (const double ntsc : {24.0, 30.0, 60.0, 24000.0 / 1001, 30000.0 / 1001, 60000.0 / 1001})
        if (std::fabs(fps - ntsc) < 0.005) return "ntsc";
    return "pal";
}

// A preset number that reads as 0 ("Auto") writes no option.
std::string PositiveOrEmpty(const std::string& AText) {
    const int n = ParseLeadingInt(AText, 0);
    return n > 0 ? std::to_string(n) : std::string();
}

// Pieces and defaults of the target's extension.
void ApplyExtensionDefaults(const std::string& AExt, const TFileConverTask& AJob, TOutputArgs& o) {
    const std::string ext = engine::LowerCase(AExt);
    if (ext == ".ogg") {
        o.NoVideo();
        o.acodec = "libvorbis";
    } else if (ext == ".ogv") {
        o.acodec = "libvorbis";
        o.vcodec = "libtheora";
    } else if (ext == ".psp") {
        o.Add("-f psp");
        o.vcodec = "mpeg4";
        o.acodec = PickAacEncoder();
        o.samplerate = "24000";
        o.framerate = "15000/1001";
    } else if (ext == ".ipod") {
        // No muxer claims the extension, so the container is named.
        o.Add("-f ipod");
        o.vcodec = "mpeg4";
        o.acodec = PickAacEncoder();
        o.framerate = "15000/1001";
    } else if (ext == ".rm10" || ext == ".rm20") {
        o.Add("-f rm");
        o.vcodec = ext == ".rm10" ? "rv10" : "rv20";
    } else if (ext == ".rmvb") {
        // No muxer claims ".rmvb": it is written as RealMedia.
        o.Add("-f rm");
    } else if (ext == ".webm") {
        o.Add("-f webm");
        o.vcodec = "libvpx";
        o.acodec = "libvorbis";
    } else if (ext == ".wmv") {
        o.vcodec = "wmv2";
        o.acodec = "wmav2";
    } else if (ext == ".mkv") {
        o.vcodec = "libx264";
    } else if (ext == ".wma") {
        o.NoVideo();
        o.acodec = "wmav2";
    } else if (ext == ".3gp") {
        o.Add("-b:a 12.2k");
        o.channels = "1";
        o.samplerate = "8000";
    } else if (!ext.empty() && std::string(".vcd.svcd.dvd").find(ext) != std::string::npos) {
        const char* disc = ext == ".vcd" ? "vcd" : ext == ".svcd" ? "svcd" : "dvd";
        o.Add(std::string("-target ") + DiscNorm(AJob) + "-" + disc);
        o.discTarget = true;
    }
}

// The container the engine writes a file of AExt in; null when the libraries
// do not tell.
const AVOutputFormat* ContainerOf(const std::string& AExt) {
    if (!engine::lib::av_guess_format) return nullptr;
    const std::string probe = "x" + AExt;
    return engine::lib::av_guess_format(nullptr, probe.c_str(), nullptr);
}

// Whether the container of ALowerExt holds a picture only as a cover (MP3).
bool TakesCover(const std::string& ALowerExt) {
    return engine::TakesPictureAsCover(ContainerOf(ALowerExt));
}

// Whether the container of ALowerExt writes a cover picture as the file's
// own cover (FLAC's picture block, an MP4 "covr" atom) beside sound, as MP3
// does. Others refuse it (Ogg) or make a stream of pictures of it.
bool KeepsCover(const std::string& ALowerExt) {
    const AVOutputFormat* container = ContainerOf(ALowerExt);
    if (!container || !container->name) return false;
    const std::string_view name = container->name;
    return name == "flac" || name == "ipod";
}

// Whether the cover of the container of ALowerExt can be a picture of
// ACodec: FLAC's picture block holds what players read there (JPEG, PNG;
// the muxer refuses GIF), MP4's "covr" atom has types for JPEG, PNG and BMP
// only, and an MP3's ID3 picture takes what the muxer knows a MIME type for.
bool CoverTakes(const std::string& ALowerExt, AVCodecID ACodec) {
    const AVOutputFormat* container = ContainerOf(ALowerExt);
    if (!container || !container->name) return false;
    const std::string_view name = container->name;
    if (name == "flac") return ACodec == AV_CODEC_ID_MJPEG || ACodec == AV_CODEC_ID_PNG;
    if (name == "ipod" || name == "mp4" || name == "mov")
        return ACodec == AV_CODEC_ID_MJPEG || ACodec == AV_CODEC_ID_PNG || ACodec == AV_CODEC_ID_BMP;
    if (engine::TakesPictureAsCover(container))
        return ACodec == AV_CODEC_ID_MJPEG || ACodec == AV_CODEC_ID_PNG || ACodec == AV_CODEC_ID_GIF ||
               ACodec == AV_CODEC_ID_BMP || ACodec == AV_CODEC_ID_TIFF;
    return false;
}

// How the inputs' covers reach a container that holds one: copied where it
// takes each of their formats, else made a PNG, which every such container
// takes, without loss and with any transparency; empty where no PNG
// encoder is there, and the cover is left out.
std::string CoverCodecFor(const TFileConverTask& AJob, const std::string& ALowerExt) {
    for (const auto& input : AJob.Inputs())
        for (const AVCodecID codec : input->CoverCodecs)
            if (!CoverTakes(ALowerExt, codec)) return HasEncoder("png") ? "png" : std::string();
    return "copy";
}

// The sound encoder the output gets: the named one, else the one the disc
// target or the container picks.
AVCodecID AudioCodecOf(const std::string& AExt, const TOutputArgs& o) {
    using namespace engine;
    if (!o.acodec.empty()) {
        if (!lib::avcodec_find_encoder_by_name) return AV_CODEC_ID_NONE;
        const AVCodec* codec = lib::avcodec_find_encoder_by_name(o.acodec.c_str());
        return codec ? codec->id : AV_CODEC_ID_NONE;
    }
    if (o.discTarget) return AExt == ".dvd" ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2;
    if (!lib::av_guess_format || !lib::av_guess_codec) return AV_CODEC_ID_NONE;
    const std::string probe = "x" + (AExt == ".rmvb" ? std::string(".rm") : AExt);
    const AVOutputFormat* format = lib::av_guess_format(nullptr, probe.c_str(), nullptr);
    return format ? lib::av_guess_codec(format, nullptr, probe.c_str(), nullptr, AVMEDIA_TYPE_AUDIO) : AV_CODEC_ID_NONE;
}

// Bits per second a sound encoder takes: below or above it the encoder
// fails or clips. False for codecs whose rate follows from the samples.
bool AudioRateRange(AVCodecID ACodec, int ASampleRate, int64_t& AMin, int64_t& AMax) {
    AMin = 32000;
    AMax = 320000;
    switch (ACodec) {
    case AV_CODEC_ID_AAC:
        AMin = 24000;
        AMax = 512000;
        return true;
    case AV_CODEC_ID_MP3:
        // MPEG-2 rates below 32 kHz have their own table.
        if (ASampleRate > 0 && ASampleRate < 32000) {
            AMin = 8000;
            AMax = 160000;
        }
        return true;
    case AV_CODEC_ID_MP2: AMax = 384000; return true;
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3: AMax = 640000; return true;
    case AV_CODEC_ID_VORBIS:
        // The managed mode refuses less for stereo at 44.1 kHz and more.
        AMin = 48000;
        AMax = 480000;
        return true;
    case AV_CODEC_ID_OPUS:
        AMin = 6000;
        AMax = 510000;
        return true;
    default: break;
    }
    if (ACodec == AV_CODEC_ID_FLAC || (ACodec >= AV_CODEC_ID_FIRST_AUDIO && ACodec < AV_CODEC_ID_ADPCM_IMA_QT))
        return false; // PCM and lossless
    if (engine::lib::avcodec_descriptor_get)
        if (const AVCodecDescriptor* desc = engine::lib::avcodec_descriptor_get(ACodec))
            if (desc->props & AV_CODEC_PROP_LOSSLESS) return false;
    return true;
}

// The share of a compress job's rate that sound may take beside a picture.
constexpr int64_t AudioShareDivisor = 4;

// Keeps a compress job near the size its dialog showed: the overall rate is
// split, the sound gets an explicit rate (not above the input's, within the
// encoder's range), the picture the rest, and its encoder is held near it.
void AddCompressRates(const TFileConverTask& AJob, TOutputArgs& o) {
    const TCustomFmt& fmt = AJob.FormatOpt();
    const int64_t total = fmt.BitRate;
    const bool soundOff = o.args.find(" -an") != std::string::npos;
    bool inputVideo = AJob.Inputs().empty(), inputAudio = AJob.Inputs().empty();
    int64_t sourceAudioRate = 0;
    int sampleRate = ParseLeadingInt(fmt.AudioFmt.SampleRate, 0);
    for (const auto& input : AJob.Inputs()) {
        inputVideo = inputVideo || input->VideoStreamIndex >= 0 || input->AudioStreamIndex < 0;
        if (input->AudioStreamIndex < 0) continue;
        if (!inputAudio) {
            sourceAudioRate = input->audio_info.BitRate;
            if (sampleRate <= 0) sampleRate = input->audio_info.SampleRate;
        }
        inputAudio = true;
    }
    if (!o.samplerate.empty()) sampleRate = ParseLeadingInt(o.samplerate + " ", sampleRate);
    const bool video = !o.noVideo && inputVideo;
    const bool audio = !soundOff && fmt.enableAudio && inputAudio;

    int64_t audioRate = 0;
    int64_t low = 0, high = 0;
    if (audio && AudioRateRange(AudioCodecOf(engine::LowerCase(fmt.Ext), o), sampleRate, low, high)) {
        audioRate = video ? total / AudioShareDivisor : total;
        if (sourceAudioRate > 0) audioRate = std::min(audioRate, sourceAudioRate);
        const int64_t preset = static_cast<int64_t>(ParseLeadingInt(fmt.AudioFmt.AudioBitrate, 0)) * 1000;
        if (preset > 0) audioRate = std::min(audioRate, preset);
        audioRate = std::clamp(audioRate, low, high);
        o.Add("-b:a " + std::to_string(BitsToKbps(audioRate)) + "k");
    }
    if (video) {
        // The floor keeps a picture when the sound encoder's least rate takes
        // most of a very low one.
        const int64_t videoRate = std::max(total - audioRate, total / AudioShareDivisor);
        const std::string kbps = std::to_string(BitsToKbps(videoRate));
        o.Add("-b:v " + kbps + "k");
        // A disc target keeps its own rate cap and buffer.
        if (!o.discTarget) o.Add("-maxrate " + kbps + "k -bufsize " + std::to_string(BitsToKbps(2 * videoRate)) + "k");
    }
}

// The encoder that writes the picture: the one named (AEncoder), else the
// container's default, as the engine picks it. Null when the libraries do
// not tell.
const AVCodec* PictureEncoder(const std::string& AEncoder, const std::string& AExt) {
    using namespace engine;
    if (!lib::avcodec_find_encoder_by_name) return nullptr;
    if (!AEncoder.empty()) return lib::avcodec_find_encoder_by_name(AEncoder.c_str());
    if (!lib::av_guess_format || !lib::av_guess_codec || !lib::avcodec_find_encoder) return nullptr;
    const std::string probe = "x" + AExt;
    const AVOutputFormat* format = lib::av_guess_format(nullptr, probe.c_str(), nullptr);
    if (!format) return nullptr;
    const AVCodecID id = lib::av_guess_codec(format, nullptr, probe.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    return id != AV_CODEC_ID_NONE ? lib::avcodec_find_encoder(id) : nullptr;
}

// Whether the container of AExt knows MPEG-4 by the tag "XVID": AVI and
// Matroska do, MP4 refuses the tag.
bool TakesXvidTag(const std::string& AExt) {
    const AVOutputFormat* format = ContainerOf(AExt);
    return format && format->codec_tag && engine::lib::av_codec_get_id &&
           engine::lib::av_codec_get_id(format->codec_tag, MKTAG('X', 'V', 'I', 'D')) == AV_CODEC_ID_MPEG4;
}

// The pixel format of H.264, MPEG-4, VP8 and VP9 output: 8-bit 4:2:0, which
// TVs, phones, browsers and hardware players decode. Left alone, an encoder
// that takes more formats keeps the input's and writes a 10-bit HEVC input
// as High 10 and a ProRes 4:2:2 input as High 4:2:2, which many of them
// refuse; libvpx keeps a GIF's alpha (every GIF decodes to bgra), which it
// cannot encode with its alt-ref frames on and few players show. Null where
// the encoder writes one format only, and for other encoders.
const char* PlayablePixelFormat(const std::string& AEncoder, const std::string& AExt) {
    const AVCodec* codec = PictureEncoder(AEncoder, AExt);
    // Without the libraries the encoder is known by its name alone.
    if (!codec) return engine::LowerCase(AEncoder) == "libx264" ? "yuv420p" : nullptr;
    if (codec->id != AV_CODEC_ID_H264 && codec->id != AV_CODEC_ID_MPEG4 && codec->id != AV_CODEC_ID_VP8 &&
        codec->id != AV_CODEC_ID_VP9)
        return nullptr;
    if (!codec->pix_fmts) return "yuv420p";
    if (codec->pix_fmts[0] == AV_PIX_FMT_NONE || codec->pix_fmts[1] == AV_PIX_FMT_NONE) return nullptr;
    // The hardware encoders take the same picture as NV12.
    for (const AVPixelFormat wanted : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12})
        for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
            if (*f == wanted) return wanted == AV_PIX_FMT_YUV420P ? "yuv420p" : "nv12";
    return nullptr;
}

// Every input was probed and holds sound but no picture (a cover picture is
// none).
bool SoundOnly(const TFileConverTask& AJob) {
    if (AJob.Inputs().empty()) return false;
    for (const auto& input : AJob.Inputs())
        if (input->VideoStreamIndex >= 0 || input->AudioStreamIndex < 0) return false;
    return true;
}

TOutputArgs MakeOutputArgs(const TFileConverTask& job) {
    const TCustomFmt& fmt = job.FormatOpt();
    TOutputArgs o;
    ApplyExtensionDefaults(fmt.Ext, job, o);

    // A music library keeps its covers where the container holds them. Any
    // other sound target, or sound alone, gets no picture: the engine would
    // take the cover for the picture stream and encode it as a video of one
    // frame, which containers refuse. Beside sound alone the only picture the
    // engine can pick is a cover; a sound container other than MP3 would take
    // a video's pictures as well.
    const std::string ext = engine::LowerCase(fmt.Ext);
    const std::string container = ext.empty() ? engine::LowerCase(job.getOutFormat()) : ext;
    const bool soundOnly = SoundOnly(job);
    const bool coverTarget =
        TakesCover(container) || (soundOnly && IsAudioOnlyTarget(container) && KeepsCover(container));
    const std::string coverCodec = fmt.enableVideo && coverTarget ? CoverCodecFor(job, container) : std::string();
    if (!coverCodec.empty())
        o.Cover(coverCodec);
    else if (!fmt.enableVideo || coverTarget || soundOnly || IsAudioOnlyTarget(ext))
        o.NoVideo();
    if (!fmt.enableAudio) o.Add("-an");
    // A compress job's overall rate is split below, once the codecs are known.

    // Presets replace the extension's defaults.
    if (!fmt.AudioFmt.Channel.empty()) {
        // Only a channel count is passed on; "Auto" keeps the input's.
        o.channels = IsWholeNumber(fmt.AudioFmt.Channel) ? fmt.AudioFmt.Channel : std::string();
    }
    // "Auto" (read as 0) keeps the input's rate, as it does for channels.
    if (!fmt.AudioFmt.SampleRate.empty()) o.samplerate = PositiveOrEmpty(fmt.AudioFmt.SampleRate);
    if (!fmt.VideoFmt.FrameRate.empty()) {
        // A rate that reads as 0 ("Auto") keeps the input's: the engine
        // refuses a frame rate of 0.
        const int rate = ParseLeadingInt(fmt.VideoFmt.FrameRate, 0);
        o.framerate = rate > 0 ? std::to_string(rate) : std::string();
    }
    if (!fmt.AudioFmt.AudioEnc.empty()) o.acodec = EncoderNameOf(fmt.AudioFmt.AudioEnc);
    if (!fmt.VideoFmt.VideoEnc.empty()) o.vcodec = EncoderNameOf(fmt.VideoFmt.VideoEnc);
    if (o.cover) {
        o.vcodec.clear();
        o.framerate.clear();
    }

    if ((ext == ".flv" || ext == ".swf") && o.samplerate != "11025" && o.samplerate != "22050" &&
        o.samplerate != "44100")
        o.samplerate = "44100";

    // An "Auto" bit rate leaves the encoder's own: a rate of 0 is refused
    // by some encoders (WMA) and means nothing to the others. A compress
    // job's split rates take their place.
    if (fmt.BitRate == 0) {
        if (const std::string kbps = PositiveOrEmpty(fmt.AudioFmt.AudioBitrate); !kbps.empty())
            o.Add("-b:a " + kbps + "k");
        if (const std::string kbps = PositiveOrEmpty(fmt.VideoFmt.VideoBitrate); !kbps.empty() && !o.cover)
            o.Add("-b:v " + kbps + "k");
    }

    if (!o.channels.empty()) o.Add("-ac " + o.channels);
    if (!o.samplerate.empty()) o.Add("-ar " + o.samplerate);
    if (!o.framerate.empty()) o.Add("-r " + o.framerate);

    if (engine::LowerCase(o.acodec) == "mp3") o.acodec = "libmp3lame";
    if (!o.acodec.empty()) {
        o.Add("-c:a " + o.acodec);
        if (engine::LowerCase(o.acodec) == "aac") o.Add("-astrict experimental");
    }

    const std::string vcodec = engine::LowerCase(o.vcodec);
    std::string vtag;
    if (vcodec == "xvid") {
        // Not libxvid: its encoders share the library's tables, which each
        // one's opening builds anew while the others encode from them, so
        // jobs running together wrote damaged streams. The libraries' own
        // MPEG-4 encoder writes the same kind of stream and shares nothing;
        // the tag is what players know an Xvid file by.
        o.vcodec = "mpeg4";
        if (TakesXvidTag(container)) vtag = "XVID";
    } else if (vcodec == "x264") {
        o.vcodec = "libx264";
    } else if (vcodec == "qsv") {
        o.vcodec = "h264_qsv";
    } else if (vcodec == "divx") {
        o.vcodec.clear();
        o.encoder = "mpeg4";
        o.Add("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
        if (o.framerate.empty()) o.Add("-r 15000/1001");
    } else if (vcodec == "libsvtav1" || vcodec == "libaom-av1") {
        o.vcodec = PickAv1Encoder();
    }
    if (!o.vcodec.empty()) {
        o.Add("-c:v " + o.vcodec);
        if (!vtag.empty()) o.Add("-tag:v " + vtag);
        o.encoder = o.vcodec;
    }
    const std::string encoder = engine::LowerCase(o.vcodec);
    if (encoder == "libx264") {
        if (CpuCount() > 1) o.Add("-threads " + std::to_string(CpuCount()));
    } else if (encoder == "libsvtav1") {
        // Preset 8 keeps a 720p job near the time of the same job in H.264
        // (1.0 to 1.3 times, measured); the encoder's slow presets take many
        // times that.
        o.Add("-preset 8");
    } else if (encoder == "libaom-av1") {
        o.Add("-cpu-used 8 -row-mt 1");
    }
    if (!o.noVideo && o.args.find(" -pix_fmt ") == std::string::npos) {
        if (const char* format = PlayablePixelFormat(o.encoder, container)) o.Add(std::string("-pix_fmt ") + format);
    }
    if (fmt.BitRate > 0) AddCompressRates(job, o);
    return o;
}

// Whether the picture that reaches the target's size stands the other way
// from the one the file holds: the file's display matrix (which the engine
// follows before any edit; a merge's pictures come already stood up by the
// joiner) and the edits turn it an odd number of quarters together.
bool TurnsSideways(const TFileConverTask& AJob) {
    int quarters = AJob.avFilter().transpose() + AJob.avFilter().intranspose();
    if (!dynamic_cast<const TConcatTask*>(&AJob) && !AJob.Inputs().empty())
        quarters += DisplayQuarterTurns(*AJob.Inputs().front());
    return quarters % 2 != 0;
}

// Parity of one side of the picture while the graph is followed.
enum TParity { pyUnknown, pyEven, pyOdd };

TParity ParityOf(int ALength) {
    return ALength <= 0 ? pyUnknown : ALength % 2 ? pyOdd : pyEven;
}

// Whether the encoder works in chroma-subsampled formats, which need even
// sizes; without the libraries the common case is assumed.
bool EncoderNeedsEvenSize(const std::string& AEncoder, const std::string& AExt) {
    if (!engine::lib::avcodec_find_encoder_by_name || !engine::lib::av_pix_fmt_desc_get) return true;
    const AVCodec* codec = PictureEncoder(AEncoder, AExt);
    if (!codec || !codec->pix_fmts) return false;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (const AVPixFmtDescriptor* desc = engine::lib::av_pix_fmt_desc_get(*f))
            if (desc->log2_chroma_w > 0 || desc->log2_chroma_h > 0) return true;
    return false;
}

// The step that brings an odd picture to even sides for the encoder: one
// column or row more, a copy of the edge beside it, so nothing is stretched.
// Empty when the picture is known to be even or the encoder takes any size.
std::string EvenSizeStep(const TFileConverTask& AJob, const TOutputArgs& AOutput) {
    if (AOutput.noVideo || AOutput.discTarget || AJob.Inputs().empty()) return std::string();
    TParity w = pyUnknown, h = pyUnknown;
    if (dynamic_cast<const TConcatTask*>(&AJob)) {
        // The joiner brings every file to its own even wanted size.
        for (const auto& input : AJob.Inputs())
            if (input->VideoStreamIndex >= 0) w = h = pyEven;
    } else {
        const TTaskInputFile& first = *AJob.Inputs().front();
        if (first.VideoStreamIndex >= 0) {
            w = ParityOf(first.video_info.Width);
            h = ParityOf(first.video_info.Height);
        }
    }
    if (TurnsSideways(AJob)) std::swap(w, h);
    const TConverFilter& edits = AJob.avFilter();
    // The tile effect's padding and margins make 2w+11 by 2h+11.
    if (edits.eff() == 3) w = h = pyOdd;
    if (const TVF_crop* crop = edits.crop()) {
        if (crop->out_w > 0) w = ParityOf(crop->out_w);
        if (crop->out_h > 0) h = ParityOf(crop->out_h);
    }
    const plat::TSize size = ParseResolution(AJob.FormatOpt().VideoFmt.Resolution);
    if (size.cx > 0) w = ParityOf(size.cx);
    if (size.cy > 0) h = ParityOf(size.cy);
    if (w != pyOdd && h != pyOdd) return std::string();
    std::string ext = AJob.FormatOpt().Ext;
    if (ext.empty()) ext = AJob.getOutFormat();
    if (!EncoderNeedsEvenSize(AOutput.encoder, engine::LowerCase(ext))) return std::string();
    return std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2,fillborders=right=") + (w == pyOdd ? "1" : "0") +
           ":bottom=" + (h == pyOdd ? "1" : "0") + ":mode=smear";
}

} // namespace

std::string ScaleWithinFilter(int AWidth, int AHeight, const std::string& AScaleFlags) {
    const std::string w = std::to_string(AWidth), h = std::to_string(AHeight);
    const std::string wider = "gt(dar," + w + "/" + h + ")";
    std::string scale = "scale=w='if(" + wider + "," + w + ",max(2,min(" + w + ",2*trunc(" + h + "*dar/2+0.5))))'" +
                        ":h='if(" + wider + ",max(2,min(" + h + ",2*trunc(" + w + "/dar/2+0.5)))," + h + ")'";
    if (!AScaleFlags.empty()) scale += ":flags=" + AScaleFlags;
    return scale;
}

std::string FitIntoSizeFilter(int AWidth, int AHeight, const std::string& AScaleFlags) {
    return ScaleWithinFilter(AWidth, AHeight, AScaleFlags) + ",setsar=1,pad=" + std::to_string(AWidth) + ":" +
           std::to_string(AHeight) + ":(ow-iw)/2:(oh-ih)/2:black";
}

std::string BuildOutputArgs(const TFileConverTask& job) {
    return MakeOutputArgs(job).args;
}

bool OutputHasVideo(const TFileConverTask& job) {
    if (MakeOutputArgs(job).noVideo) return false;
    // An input that tells no stream at all was not probed: it may have one.
    for (const auto& input : job.Inputs())
        if (input->VideoStreamIndex >= 0 || input->AudioStreamIndex < 0) return true;
    return false;
}

std::string QuoteCommandArg(const std::string& AText) {
    // The engine splits words by the Microsoft C run-time's rules: backslashes
    // count only in front of a double quote.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : AText) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string TConverFilter::buildVideoFilter(const std::string& append_vf, bool include_crop) const {
    std::string chain;
    for (int i = 0; i < ftranspose; ++i)
        engine::AddFilter(chain, "transpose=1");
    for (int i = 0; i < fintranspose; ++i)
        engine::AddFilter(chain, "transpose=2");
    if (fhflip) engine::AddFilter(chain, "hflip");
    if (fvflip) engine::AddFilter(chain, "vflip");
    if (feq) engine::AddFilter(chain, feq->build());
    if (feff > 0) engine::AddFilter(chain, EffectFilterText(feff));

    std::string sources, overlays;
    for (size_t i = 0; i < fwatermark.size(); ++i) {
        const TVF_Watermark& mark = *fwatermark[i];
        const std::string label = "[wm" + std::to_string(i) + "]";
        sources += "movie=" + MovieSourceName(mark.filename) + ",scale=" + std::to_string(mark.w) + ":" +
                   std::to_string(mark.h);
        if (mark.a > 0) sources += ",colorchannelmixer=aa=" + AlphaFactor(mark.a);
        sources += label + ";";
        if (!overlays.empty()) overlays += "[a];[a]";
        overlays += label + "overlay=x=" + std::to_string(mark.x) + ":y=" + std::to_string(mark.y);
        if (!(mark.s_pts == 0 && mark.e_pts == -1))
            overlays += ":enable='between(t," + std::to_string(AvTimeToSeconds(static_cast<uint64_t>(mark.s_pts))) +
                        "," + std::to_string(AvTimeToSeconds(static_cast<uint64_t>(mark.e_pts))) + ")'";
    }
    if (!sources.empty())
        chain = chain.empty() ? sources + "[in]" + overlays : sources + "[in]" + chain + "[main];[main]" + overlays;

    std::string tail;
    if (include_crop && fcrop) tail = fcrop->build();
    engine::AddFilter(tail, append_vf);
    engine::AddFilter(chain, tail);
    return chain;
}

std::string TFileConverTask::buildVideoFilter(const std::string& append_vf, bool /*include_crop*/) const {
    // The engine refuses a filter on a copied stream; edits are for video.
    const TOutputArgs output = MakeOutputArgs(*this);
    if (output.cover) return std::string();
    // The crop belongs to the picture the user saw, so it is always part of
    // the output.
    std::string graph = avFilter().buildVideoFilter("", true);
    std::string extra;
    const std::string& resolution = FormatOpt().VideoFmt.Resolution;
    if (!resolution.empty()) {
        // Only a size that reads as width*height scales; "Auto" keeps the
        // input's size.
        const plat::TSize size = ParseResolution(resolution);
        if (size.cx > 0 && size.cy > 0 && TurnsSideways(*this))
            // Scaled to the size alone, the turned picture would be squeezed
            // into the other shape, or written in pixels several times as
            // tall as wide.
            extra = FitIntoSizeFilter(size.cx, size.cy, "");
        else if (size.cx > 0 || size.cy > 0)
            extra = "scale=" + std::to_string(size.cx) + ":" + std::to_string(size.cy);
    }
    engine::AddFilter(extra, append_vf);
    // Last: 4:2:0 encoders cannot open an odd picture size.
    engine::AddFilter(extra, EvenSizeStep(*this, output));
    engine::AddFilter(graph, extra);
    return graph.empty() ? std::string() : " -vf " + QuoteCommandArg(graph);
}

} // namespace jobs
