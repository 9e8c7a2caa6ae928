// Jobs as the engine's option strings: the output options of a target format
// and the filter graph of the edits.
#include <charconv>
#include <string_view>

#include "engine/ff_utils.h"
#include "jobs/conver_task.h"
#include "jobs/utils.h"

namespace jobs {

namespace {

// Appends after a "," when the text is not empty.
void AddPiece(std::string& AText, const std::string& APiece) {
    if (!AText.empty()) AText += ',';
    AText += APiece;
}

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

    void Add(const std::string& APiece) { args += " " + APiece; }
};

// Pieces and defaults of the target's extension.
void ApplyExtensionDefaults(const std::string& AExt, TOutputArgs& o) {
    const std::string ext = engine::LowerCase(AExt);
    if (ext == ".ogg") {
        o.Add("-vn");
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
        o.Add("-vn");
        o.acodec = "wmav2";
    } else if (ext == ".3gp") {
        o.Add("-b:a 12.2k");
        o.channels = "1";
        o.samplerate = "8000";
    } else if (!ext.empty() && std::string(".vcd.svcd.dvd").find(ext) != std::string::npos) {
        o.Add(std::string("-target ") + (ext == ".vcd" ? "vcd" : ext == ".svcd" ? "svcd" : "dvd"));
    }
}

} // namespace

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

std::string BuildOutputArgs(const TFileConverTask& job) {
    const TCustomFmt& fmt = job.FormatOpt();
    TOutputArgs o;
    ApplyExtensionDefaults(fmt.Ext, o);

    if (!fmt.enableVideo) o.Add("-vn");
    if (!fmt.enableAudio) o.Add("-an");
    if (fmt.BitRate != 0) o.Add("-b " + std::to_string(BitsToKbps(fmt.BitRate)) + "k");

    // Presets replace the extension's defaults.
    if (!fmt.AudioFmt.Channel.empty()) {
        // Only a channel count is passed on; "Auto" keeps the input's.
        o.channels = IsWholeNumber(fmt.AudioFmt.Channel) ? fmt.AudioFmt.Channel : std::string();
    }
    if (!fmt.AudioFmt.SampleRate.empty()) o.samplerate = std::to_string(ParseLeadingInt(fmt.AudioFmt.SampleRate, 0));
    if (!fmt.VideoFmt.FrameRate.empty()) {
        // A rate that reads as 0 ("Auto") keeps the input's: the engine
        // refuses a frame rate of 0.
        const int rate = ParseLeadingInt(fmt.VideoFmt.FrameRate, 0);
        o.framerate = rate > 0 ? std::to_string(rate) : std::string();
    }
    if (!fmt.AudioFmt.AudioEnc.empty()) o.acodec = EncoderNameOf(fmt.AudioFmt.AudioEnc);
    if (!fmt.VideoFmt.VideoEnc.empty()) o.vcodec = EncoderNameOf(fmt.VideoFmt.VideoEnc);

    const std::string ext = engine::LowerCase(fmt.Ext);
    if ((ext == ".flv" || ext == ".swf") && o.samplerate != "11025" && o.samplerate != "22050" &&
        o.samplerate != "44100")
        o.samplerate = "44100";

    if (!fmt.AudioFmt.AudioBitrate.empty())
        o.Add("-b:a " + std::to_string(ParseLeadingInt(fmt.AudioFmt.AudioBitrate, 0)) + "k");
    if (!fmt.VideoFmt.VideoBitrate.empty())
        o.Add("-b:v " + std::to_string(ParseLeadingInt(fmt.VideoFmt.VideoBitrate, 0)) + "k");

    if (!o.channels.empty()) o.Add("-ac " + o.channels);
    if (!o.samplerate.empty()) o.Add("-ar " + o.samplerate);
    if (!o.framerate.empty()) o.Add("-r " + o.framerate);

    if (engine::LowerCase(o.acodec) == "mp3") o.acodec = "libmp3lame";
    if (!o.acodec.empty()) {
        o.Add("-c:a " + o.acodec);
        if (engine::LowerCase(o.acodec) == "aac") o.Add("-astrict experimental");
    }

    const std::string vcodec = engine::LowerCase(o.vcodec);
    if (vcodec == "xvid") {
        o.vcodec = "libxvid";
    } else if (vcodec == "x264") {
        o.vcodec = "libx264";
    } else if (vcodec == "qsv") {
        o.vcodec = "h264_qsv";
    } else if (vcodec == "divx") {
        o.vcodec.clear();
        o.Add("-c:v mpeg4 -tag:v DIVX -vstrict unofficial");
        if (o.framerate.empty()) o.Add("-r 15000/1001");
    }
    if (!o.vcodec.empty()) o.Add("-c:v " + o.vcodec);
    if (engine::LowerCase(o.vcodec) == "libx264") {
        if (CpuCount() > 1) o.Add("-threads " + std::to_string(CpuCount()));
        o.Add("-pix_fmt yuv420p");
    }
    return o.args;
}

std::string TConverFilter::buildVideoFilter(const std::string& append_vf, bool include_crop) const {
    std::string chain;
    for (int i = 0; i < ftranspose; ++i)
        AddPiece(chain, "transpose=1");
    for (int i = 0; i < fintranspose; ++i)
        AddPiece(chain, "transpose=2");
    if (fhflip) AddPiece(chain, "hflip");
    if (fvflip) AddPiece(chain, "vflip");
    if (feq) AddPiece(chain, feq->build());
    if (feff > 0) {
        const std::string effect = EffectFilterText(feff);
        if (!effect.empty()) AddPiece(chain, effect);
    }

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
    if (!append_vf.empty()) AddPiece(tail, append_vf);
    if (!tail.empty()) AddPiece(chain, tail);
    return chain;
}

std::string TFileConverTask::buildVideoFilter(const std::string& append_vf, bool /*include_crop*/) const {
    // The crop belongs to the picture the user saw, so it is always part of
    // the output.
    std::string graph = avFilter().buildVideoFilter("", true);
    // The tile effect's padding and margins always leave an odd picture size
    // (2w+11 by 2h+11), for which H.264 in 4:2:0 cannot be opened: one more
    // row and column of padding make it even.
    if (avFilter().eff() == 3) AddPiece(graph, "pad=ceil(iw/2)*2:ceil(ih/2)*2");
    std::string extra;
    const std::string& resolution = FormatOpt().VideoFmt.Resolution;
    if (!resolution.empty()) {
        // Only a size that reads as width*height scales; "Auto" keeps the
        // input's size.
        const plat::TSize size = ParseResolution(resolution);
        if (size.cx > 0 || size.cy > 0) extra = "scale=" + std::to_string(size.cx) + ":" + std::to_string(size.cy);
    }
    if (!append_vf.empty()) AddPiece(extra, append_vf);
    if (!extra.empty()) AddPiece(graph, extra);
    return graph.empty() ? std::string() : " -vf " + QuoteCommandArg(graph);
}

} // namespace jobs
