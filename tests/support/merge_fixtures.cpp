/*
 * Makes fixtures by running outside tools through three helpers: Made takes a shell command whose
 * standard output becomes the file, LavfiFile a filter graph with encoder options, and Written an
 * argument list in which %out stands for the file. Each helper gives back a path, so larger
 * fixtures are built by putting one maker's path into another's command. CameraPieces and
 * SplitInTwo differ in that they place several files in the fixture folder themselves.
 */
#include "tests/support/merge_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/shaped_files.h"
#include "tests/support/writer_files.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Keeps two threads in SplitInTwo from both finding a half absent and writing it at once.
std::mutex SplitLock;

// 2 s of green pictures for the writers that read YUV4MPEG.
std::string GreenY4m() {
    return LavfiFile("green.y4m", "color=c=green:s=160x120:r=30:d=2", "-pix_fmt yuv420p -f yuv4mpegpipe");
}

// Fixture names hold spaces, so paths need quoting in a shell command. AText must not hold a
// single quote itself.
std::string Quoted(const std::string& AText) {
    return "'" + AText + "'";
}

// Green pictures and a 500 Hz tone for ASeconds that FFmpeg's tool writes
// with AOptions as the fixture AName.
std::string GreenToneBy(const std::string& AName, const std::vector<std::string>& AOptions, int ASeconds) {
    const std::string d = std::to_string(ASeconds);
    std::vector<std::string> args = {"ffmpeg", "-v",    "error", "-y",
                                     "-f",     "lavfi", "-i",    "color=c=green:s=320x240:r=25:d=" + d,
                                     "-f",     "lavfi", "-i",    "sine=frequency=500:sample_rate=48000:duration=" + d};
    args.insert(args.end(), AOptions.begin(), AOptions.end());
    // FFmpeg applies options to the next file named, so the output has to come after AOptions.
    args.push_back("%out");
    return Written(AName, args);
}

// A WAV file of a tone that sox writes, for the encoders that read one.
std::string ToneWav(int ASeconds, int ATone) {
    // Both numbers are in the name, so that the two tones ChainedOgg asks for become separate
    // files.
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
    // 50 pictures at 25 a second make the 2 s.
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
    // Dividing by TB turns seconds into ticks, so a start of 10 moves each stamp on by 10 s.
    // Pictures and sound get the same shift and stay together; the out0 and out1 labels make them
    // two streams of one input.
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
    // AFiles must not be empty: without a file, cat would read standard input.
    std::string command = "cat";
    for (const std::string& file : AFiles)
        command += " " + Quoted(file);
    return Made(AName, command);
}

std::string ChainedOgg(const std::string& AExt) {
    // Any extension but "opus" goes to oggenc. Both encoders read the WAV from standard input and
    // write to standard output.
    const std::string encoder = AExt == "opus" ? "opusenc --quiet - -" : "oggenc -Q -o - -";
    // The extension is part of the name, which keeps the Ogg and Opus chains apart.
    const std::string first = Made("first chain." + AExt, "cat " + Quoted(ToneWav(3, 500)) + " | " + encoder);
    const std::string second = Made("second chain." + AExt, "cat " + Quoted(ToneWav(2, 700)) + " | " + encoder);
    return Concatenated("chained." + AExt, {first, second});
}

std::string MkvmergeJoined() {
    // Both parts use the same codecs, picture size and sample rate, which mkvmerge needs to append
    // one track to another.
    auto part = [](const std::string& AColour, int ATone) {
        return LavfiFile(AColour + " 3 s.mkv",
                         "color=c=" + AColour + ":s=160x120:r=25:d=3[out0];sine=frequency=" + std::to_string(ATone) +
                             ":sample_rate=44100:duration=3[out1]",
                         "-c:v mpeg4 -q:v 4 -c:a pcm_s16le -ar 44100 -ac 2");
    };
    // The plus sign makes mkvmerge append the second file; without it the file's tracks would be
    // added beside the first ones.
    return Written("joined by mkvmerge.mkv", {"mkvmerge", "-q", "--disable-track-statistics-tags", "-o", "%out",
                                              part("green", 500), "+", part("yellow", 700)});
}

std::string WavPackTone() {
    // wavpack writes its header again at the end: it gets a file.
    return Written("tone.wv", {"wavpack", "-q", "-y", ToneWav(4, 500), "-o", "%out"});
}

std::string StillPicture(const std::string& AName) {
    // With -update the image muxer writes to one name and doesn't expect a number pattern in it.
    return LavfiFile(AName, "color=c=yellow:s=160x120:d=1", "-frames:v 1 -f image2 -update 1");
}

std::string DvdTitle() {
    // The target option sets the codecs, picture size, rate and container, so no format is named
    // here.
    return GreenToneBy("title.vob", {"-target", "pal-dvd", "-b:v", "2M"}, 2);
}

std::string TsRecording() {
    // Of the 50 pictures, numbers 0 and 30 are the key pictures, and the middle falls at 25.
    return GreenToneBy("recording.ts",
                       {"-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"}, 2);
}

std::string CameraRecording() {
    return GreenToneBy(
        "camera.m2ts",
        {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", "-mpegts_m2ts_mode", "1"},
        4);
}

std::vector<std::string> CameraPieces() {
    const std::string folder = FixtureFolder() + "/camera pieces";
    // The pieces are a side effect of the command; what Made stores is the word "done". The &&
    // chain prints it only when FFmpeg has succeeded. Since -c copy can cut only at key pictures,
    // the one-second segments rely on CameraRecording's -g 25.
    Made("camera pieces.done", "mkdir -p " + Quoted(folder) + " && cd " + Quoted(folder) +
                                   " && ffmpeg -v error -y -i " + Quoted(CameraRecording()) +
                                   " -c copy -f segment -segment_time 1 -segment_format mpegts"
                                   " -segment_format_options mpegts_m2ts_mode=1 cam_%05d.MTS && echo done");
    std::vector<std::string> pieces;
    // Counts up to the first missing number: with cam_00000 to cam_00003 there, the loop ends at
    // 4. The pieces come back in recording order.
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/cam_%05d.MTS", i);
        if (!fs::exists(folder + name)) break;
        pieces.push_back(folder + name);
    }
    return pieces;
}

std::vector<std::string> SplitInTwo(const std::string& AFile, size_t AUnit, const std::string& AFirst,
                                    const std::string& ASecond) {
    std::lock_guard guard(SplitLock);
    const std::string bytes = FileBytes(AFile);
    // The integer division rounds the middle down to a whole unit: 1000 bytes in units of 188 give
    // 500 / 188 = 2, so the cut is at 376 and the second file gets 624. AUnit must not be zero.
    const size_t at = bytes.size() / 2 / AUnit * AUnit;
    const std::string first = FixtureFolder() + "/" + AFirst, second = FixtureFolder() + "/" + ASecond;
    // An existing half is kept as it is, so a pair of names must stand for one source and one unit
    // size.
    if (!fs::exists(first)) WriteBytes(first, bytes.substr(0, at));
    if (!fs::exists(second)) WriteBytes(second, bytes.substr(at));
    return {first, second};
}

} // namespace test_support
