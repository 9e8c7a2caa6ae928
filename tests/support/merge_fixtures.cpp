#include "tests/support/merge_fixtures.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/writer_files.h"

namespace test_support {

namespace {

// 2 s of green pictures for the writers that read YUV4MPEG.
std::string GreenY4m() {
    return LavfiFile("green.y4m", "color=c=green:s=160x120:r=30:d=2", "-pix_fmt yuv420p -f yuv4mpegpipe");
}

std::string Quoted(const std::string& AText) {
    return "'" + AText + "'";
}

// A WAV file of a tone that sox writes, for the encoders that read one.
std::string ToneWav(int ASeconds, int ATone) {
    return Written("tone " + std::to_string(ASeconds) + " s " + std::to_string(ATone) + ".wav",
                   {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "%out", "synth", std::to_string(ASeconds),
                    "sine", std::to_string(ATone)});
}

} // namespace

std::string RawH264ByX264() {
    return Made("raw by x264.264", "x264 --quiet --fps 30 -o /dev/stdout " + Quoted(GreenY4m()));
}

std::string RawH264ByEngine() {
    return LavfiFile("raw by the engine.h264", "color=c=green:s=160x120:r=30:d=2",
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bsf:v h264_mp4toannexb -f h264");
}

std::string RawH264ByGstreamer() {
    return Made("raw by gstreamer.264",
                "gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=solid-color "
                "foreground-color=0xff008000 ! video/x-raw,width=160,height=120,framerate=25/1 "
                "! openh264enc ! h264parse ! video/x-h264,stream-format=byte-stream ! fdsink fd=1");
}

std::string RawHevcByX265() {
    return Made("raw by x265.265", "x265 --log-level none --input " + Quoted(GreenY4m()) + " --output /dev/stdout");
}

std::string TsClip(const std::string& AColour, int ATone, int AStartSeconds) {
    const std::string shift = std::to_string(AStartSeconds);
    return LavfiFile(AColour + " from " + shift + ".ts",
                     "color=c=" + AColour + ":s=160x120:r=25:d=2,setpts=PTS+" + shift + "/TB[out0];sine=frequency=" +
                         std::to_string(ATone) + ":sample_rate=44100:duration=2,asetpts=PTS+" + shift + "/TB[out1]",
                     "-c:v mpeg2video -q:v 4 -c:a mp2 -ar 44100 -ac 2 -f mpegts");
}

std::string VobClip(const std::string& AColour, int ATone) {
    return LavfiFile(AColour + ".vob",
                     "color=c=" + AColour + ":s=160x120:r=25:d=2[out0];sine=frequency=" + std::to_string(ATone) +
                         ":sample_rate=48000:duration=2[out1]",
                     "-c:v mpeg2video -q:v 4 -c:a mp2 -ar 48000 -ac 2 -f vob");
}

std::string Concatenated(const std::string& AName, const std::vector<std::string>& AFiles) {
    std::string command = "cat";
    for (const std::string& file : AFiles)
        command += " " + Quoted(file);
    return Made(AName, command);
}

std::string ChainedOgg(const std::string& AExt) {
    const std::string encoder = AExt == "opus" ? "opusenc --quiet - -" : "oggenc -Q -o - -";
    const std::string first = Made("first chain." + AExt, "cat " + Quoted(ToneWav(3, 500)) + " | " + encoder);
    const std::string second = Made("second chain." + AExt, "cat " + Quoted(ToneWav(2, 700)) + " | " + encoder);
    return Concatenated("chained." + AExt, {first, second});
}

std::string MkvmergeJoined() {
    auto part = [](const std::string& AColour, int ATone) {
        return LavfiFile(AColour + " 3 s.mkv",
                         "color=c=" + AColour + ":s=160x120:r=25:d=3[out0];sine=frequency=" + std::to_string(ATone) +
                             ":sample_rate=44100:duration=3[out1]",
                         "-c:v mpeg4 -q:v 4 -c:a pcm_s16le -ar 44100 -ac 2");
    };
    return Written("joined by mkvmerge.mkv", {"mkvmerge", "-q", "--disable-track-statistics-tags", "-o", "%out",
                                              part("green", 500), "+", part("yellow", 700)});
}

std::string WavPackTone() {
    // wavpack writes its header again at the end: it gets a file.
    return Written("tone.wv", {"wavpack", "-q", "-y", ToneWav(4, 500), "-o", "%out"});
}

std::string StillPicture(const std::string& AName) {
    return LavfiFile(AName, "color=c=yellow:s=160x120:d=1", "-frames:v 1 -f image2 -update 1");
}

} // namespace test_support
