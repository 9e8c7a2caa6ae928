// "-target": a disc or camcorder format name becomes the codec, size, rate and
// multiplexer settings of that format.
#include <cmath>
#include <cstring>

#include "engine/ff_logger.h"
#include "engine/ffmpeg_opt.h"

namespace engine {

namespace {

// Turns a target name into a batch of ordinary options. The television norm is settled first, from
// a prefix or from the inputs, because picture size, frame rate and GOP length depend on it. The
// rest of the name then picks one branch, which sends some settings through the option parser and
// others into the shared dictionaries of FOptions. Those dictionaries are merged into the output
// group last, without replacing what is already there.
enum TNorm { nmPAL, nmNTSC, nmFILM, nmUnknown };

// Indexed by TNorm, so the order must follow the enum. nmUnknown has no entry and must never be
// used as an index.
const char* const NormFrameRates[] = {"25", "30000/1001", "24000/1001"};

bool StartsWith(const std::string& AText, const char* APrefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return AText.compare(0, std::strlen(APrefix), APrefix) == 0;
}

} // namespace

int TCustomFFmpegOpt::OptTarget(TFileOptionsContext* o, const char*, const char* arg) {
    std::string name = arg;
    TNorm norm = nmUnknown;
    if (StartsWith(name, "pal-")) {
        norm = nmPAL;
        // Only the format name stays for the comparisons below: "pal-dvd" becomes "dvd".
        name.erase(0, 4);
    } else if (StartsWith(name, "ntsc-")) {
        norm = nmNTSC;
        name.erase(0, 5);
    } else if (StartsWith(name, "film-")) {
        norm = nmFILM;
        name.erase(0, 5);
    } else {
        // The first video stream of the inputs with a PAL or NTSC time base decides.
        for (const auto& file : Finput_files) {
            for (int i = 0; i < file->nb_streams && norm == nmUnknown; ++i) {
                const AVStream* st = file->ctx->streams[i];
                // The zero test protects the division in the next statement.
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->time_base.num == 0) continue;
                // Frames per second in thousandths, rounded so that the fractional rates compare
                // exactly: a time base of 1001/30000 gives 29970.03 and becomes 29970, 1/25 gives
                // 25000. A time base of 1/90000 matches nothing and the search goes on.
                const double rate = std::nearbyint(st->time_base.den * 1000.0 / st->time_base.num);
                if (rate == 25000)
                    norm = nmPAL;
                else if (rate == 29970 || rate == 23976)
                    norm = nmNTSC;
            }
            if (norm != nmUnknown) break;
        }
        if (norm != nmUnknown) FFLogger()->Log(this, llInfo, "Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC");
    }
    // Everything below relies on a known norm, as NormFrameRates is indexed with it.
    if (norm == nmUnknown)
        FatalError("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\r\n"
                   "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\r\n"
                   "or set a framerate with \"-r xxx\".");

    // File options are applied as if written in the string; library options
    // go through the shared dictionaries and are merged below.
    auto file = [&](const char* AName, const char* AValue) { ParseOption(o, AName, AValue, FOptionDef); };
    auto library = [&](const char* AName, const char* AValue) { FOptions.opt_default(AName, AValue); };
    const bool pal = norm == nmPAL;
    // Film shares the GOP length and the picture sizes of NTSC; only its frame rate differs.
    const char* gop = pal ? "15" : "18";

    if (name == "vcd") {
        OptVideoCodec(o, "vcodec", "mpeg1video");
        OptAudioCodec(o, "acodec", "mp2");
        file("f", "vcd");
        file("s", pal ? "352x288" : "352x240");
        file("r", NormFrameRates[norm]);
        library("g", gop);
        // Target, maximum and minimum are equal, which asks for a constant rate; svcd and dvd set
        // the minimum to 0 and let it vary.
        library("b:v", "1150000");
        library("maxrate:v", "1150000");
        library("minrate:v", "1150000");
        library("bufsize:v", "327680"); // 40 KiB of video buffer
        library("b:a", "224000");
        file("ar", "44100");
        file("ac", "2");
        library("packetsize", "2324");
        library("muxrate", "1411200"); // 2352 bytes x 75 sectors per second x 8
        // The player has a buffer of 36000 + 3 x 1200 ticks of 90 kHz.
        o->mux_preload = (36000 + 3 * 1200) / 90000.0f;
    } else if (name == "svcd") {
        OptVideoCodec(o, "vcodec", "mpeg2video");
        OptAudioCodec(o, "acodec", "mp2");
        file("f", "svcd");
        file("s", pal ? "480x576" : "480x480");
        file("r", NormFrameRates[norm]);
        file("pix_fmt", "yuv420p");
        library("g", gop);
        library("b:v", "2040000");
        library("maxrate:v", "2516000");
        library("minrate:v", "0");
        library("bufsize:v", "1835008"); // 224 KiB
        library("scan_offset", "1");
        library("b:a", "224000");
        file("ar", "44100");
        library("packetsize", "2324");
    } else if (name == "dvd") {
        // This branch must stay ahead of the "dv" prefix test, which "dvd" would also pass.
        OptVideoCodec(o, "vcodec", "mpeg2video");
        OptAudioCodec(o, "acodec", "ac3");
        file("f", "dvd");
        file("s", pal ? "720x576" : "720x480");
        file("r", NormFrameRates[norm]);
        file("pix_fmt", "yuv420p");
        library("g", gop);
        library("b:v", "6000000");
        library("maxrate:v", "9000000");
        library("minrate:v", "0");
        library("bufsize:v", "1835008");
        library("packetsize", "2048"); // a DVD sector
        library("muxrate", "10080000");
        library("b:a", "448000");
        file("ar", "48000");
    } else if (StartsWith(name, "dv")) {
        file("f", "dv");
        file("s", pal ? "720x576" : "720x480");
        // Only the exact name "dv50" selects 4:2:2; other names starting with "dv" get the chroma
        // layout of their norm.
        file("pix_fmt", name == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
        file("r", NormFrameRates[norm]);
        file("ar", "48000");
        file("ac", "2");
    } else {
        // Reached only once a norm is known, and before any option has been applied.
        OptionErrorText = FormatOptionText("Unknown target: %s", name.c_str());
        FFLogger()->Log(this, llError, OptionErrorText);
        return AVERROR(EINVAL);
    }

    // Options given earlier in the file's own string win.
    lib::av_dict_copy(&o->group->codec_opts, FOptions.codec_opts(), AV_DICT_DONT_OVERWRITE);
    // Both copies take the whole shared dictionaries, so entries that were in them before this
    // call are merged too.
    lib::av_dict_copy(&o->group->format_opts, FOptions.format_opts(), AV_DICT_DONT_OVERWRITE);
    return 0;
}

} // namespace engine
