/*
 * Makes the media files that tests read by running real encoders and muxers, and returns their
 * paths in the fixture folder. A file that already exists under its name is returned as it is, so
 * one name must stand for one recipe. Many writers are made to write into a pipe, or are stopped
 * midway, so that they can't go back and complete their headers. One lock covers the check and the
 * making; it isn't recursive, so a function that needs another's file fetches it before locking. A
 * failed tool ends in a runtime_error.
 */
#include "tests/support/writer_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/shaped_files.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Holds the existence check and the making together, so that two threads can't both write one
// fixture. Calling Made, Written, EndedEarly or ToneSamples with it held would deadlock.
std::mutex MakeLock;

// Raw samples have no header, so sox needs this both to write and to read them. It means 44100
// bytes a second, so the four seconds of tone.raw are 176400 bytes.
const char* const Tone = "-r 22050 -c 1 -b 16 -e signed";

// A 32-bit little-endian field of a RIFF header.
std::string Le32(uint32_t AValue) {
    std::string bytes(4, '\0');
    // Lowest byte first, whatever the machine's own order: 0x0001000C becomes 0C 00 01 00.
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(AValue >> (8 * i));
    return bytes;
}

// The tone as plain samples, for writers that read a stream.
std::string ToneSamples() {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/tone.raw";
    if (fs::exists(file)) return file;
    const std::string command = std::string("sox -n -t raw ") + Tone + " '" + file + "' synth 4 sine 440";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make tone.raw with sox");
    return file;
}

} // namespace

// Runs a shell pipeline whose last stage is the writer; its output goes on
// through cat, so the writer meets a pipe, into the fixture AName.
std::string Written(const std::string& AName, std::vector<std::string> AArgs) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    // Only an argument that is exactly "%out" is replaced; one that merely contains it stays.
    for (std::string& arg : AArgs)
        if (arg == "%out") arg = file;
    const std::string error = RunTool(AArgs);
    if (!error.empty()) throw std::runtime_error("cannot make " + AName + ": " + error);
    return file;
}

// A GIF gets ten pictures (10 a second for one second), any other type a single one. The test
// source never ends by itself, so the duration or the frame count is what stops ffmpeg, which
// picks the format by the extension.
std::string PictureFile(const std::string& AExt) {
    if (AExt == "gif")
        return Written("ten pictures.gif",
                       {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "%out"});
    return Written("picture." + AExt,
                   {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "%out"});
}

std::string Made(const std::string& AName, const std::string& APipeline) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    // The final name appears only by the rename at the end, so a run broken off halfway leaves a
    // .part file that the next one overwrites, not a fixture that looks finished.
    const std::string partial = file + ".part";
    const std::string command = "(" + APipeline + ") 2>/dev/null | cat > '" + partial + "'";
    const int status = std::system(command.c_str());
    std::error_code error;
    // The pipeline's status is that of cat, its last stage, so a writer that fails at once shows
    // only as an empty file.
    if (status != 0 || fs::file_size(partial, error) == 0)
        throw std::runtime_error("cannot make " + AName + " with: " + APipeline);
    fs::rename(partial, file);
    return file;
}

namespace {

// A file that the program AArgs writes into a file it could seek in
// ("%s" in an argument stands for the file's name), ended by ASignal once
// 64 KiB of it is there, so it never rewrites its header.
std::string EndedEarly(const std::string& AName, const std::vector<std::string>& AArgs, int ASignal = SIGKILL) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    // The extension is repeated at the end ("a.voc" gives "a.voc.part.voc") because a program such
    // as sox picks its format by it.
    const std::string partial = FixtureFolder() + "/" + AName + ".part" + fs::path(AName).extension().string();
    std::vector<std::string> args;
    for (std::string arg : AArgs) {
        if (const size_t at = arg.find("%s"); at != std::string::npos) arg.replace(at, 2, partial);
        args.push_back(arg);
    }
    // These pointers lead into args, which must not change from here on. All is built before the
    // fork, so that the child has nothing to do but exec.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + AArgs[0]);
    if (pid == 0) {
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied
        // from the parent; the parent then sees no file grow and throws after its wait.
        _exit(127);
    }
    // A file that isn't there yet counts as empty.
    auto written = [&] {
        std::error_code error;
        const auto size = fs::file_size(partial, error);
        return error ? 0 : size;
    };
    // Looks every 10 ms and gives up after 2000 sleeps, about 20 seconds.
    for (int waited = 0; waited < 20000 && written() < 64 * 1024; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, ASignal);
    int status = 0;
    // Until the program is gone it may still write, above all after a signal it can catch, so the
    // size check and the rename wait for it.
    waitpid(pid, &status, 0);
    // The loop also ends when time runs out, hence the second look at the size.
    if (written() < 64 * 1024) throw std::runtime_error(AArgs[0] + " wrote nothing to kill it over");
    fs::rename(partial, file);
    return file;
}

} // namespace

bool HasProgram(const std::string& AName) {
    return std::system(("command -v '" + AName + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string SoxStream(const std::string& AType) {
    // ToneSamples takes and frees MakeLock itself, so it must come before Made, not inside it. sox
    // then reads from one pipe and writes to another: it can't learn the length beforehand or
    // correct the header afterwards.
    const std::string raw = ToneSamples();
    return Made("sox stream." + AType, std::string("cat '") + raw + "' | sox -t raw " + Tone + " - -t " + AType + " -");
}

// Twenty buffers of audiotestsrc's default 1024 samples make 20480 samples, about 0.93 seconds.
std::string GstreamerStream(const std::string& AMuxer, const std::string& AExt) {
    return Made("gstreamer " + AMuxer + "." + AExt, "gst-launch-1.0 -q audiotestsrc num-buffers=20 ! "
                                                    "audio/x-raw,rate=22050,channels=1 ! " +
                                                        AMuxer + " ! fdsink fd=1");
}

std::string GstreamerAsfStream() {
    // The muxer is named so that both the picture and the sound branch can link to it by "mux.";
    // the 50 pictures at 25 a second last two seconds.
    return Made("gstreamer asfmux.wmv",
                "gst-launch-1.0 -q asfmux name=mux ! fdsink fd=1 "
                "videotestsrc num-buffers=50 ! video/x-raw,width=64,height=48,framerate=25/1 ! avenc_wmv2 ! mux. "
                "audiotestsrc num-buffers=200 ! audioconvert ! avenc_wmav2 ! mux.");
}

std::string FlvmuxEndedEarly() {
    // The source has no buffer count, so it would run for ever. SIGKILL can't be caught, which
    // leaves flvmux no chance to finish the file.
    return EndedEarly("flvmux ended early.flv",
                      {"gst-launch-1.0", "-q", "audiotestsrc", "!", "audioconvert", "!", "lamemp3enc", "!",
                       "mpegaudioparse", "!", "flvmux", "!", "filesink", "location=%s"});
}

std::string OggmuxInterrupted() {
    // SIGINT, unlike SIGKILL, lets gst-launch stop its pipeline itself, but without its -e option
    // it sends no end of stream first.
    return EndedEarly("oggmux interrupted.ogg",
                      {"gst-launch-1.0", "-q", "audiotestsrc", "!", "audioconvert", "!", "vorbisenc", "!", "oggmux",
                       "!", "filesink", "location=%s"},
                      SIGINT);
}

// Picks a recipe by the writer's name and throws for an unknown one. The noise files are made
// first, whichever writer is asked for, and ConcatenatedMp3 relies on that.
std::string StreamWrittenBy(const std::string& AWriter) {
    // Noise, so that half of each file lies well past its headers.
    const std::string tone = FixtureFolder() + "/six and a half seconds.wav";
    const std::string tone16 = FixtureFolder() + "/six and a half seconds 16k.wav";
    {
        // The lock is confined to this block because Made takes it again below.
        std::lock_guard guard(MakeLock);
        // Checking the second file is enough: "&&" makes it only after the first one succeeded.
        // With -R sox repeats the same noise on every run.
        if (!fs::exists(tone16)) {
            const std::string command = "sox -R -n -r 22050 -c 1 -b 16 '" + tone + "' synth 6.5 whitenoise && " +
                                        "sox -R -n -r 16000 -c 1 -b 16 '" + tone16 + "' synth 6.5 whitenoise";
            if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a tone with sox");
        }
    }
    // 43 buffers: no share of the transport stream cuts on a packet's edge.
    const std::string gst = "gst-launch-1.0 -q audiotestsrc num-buffers=43 ! audio/x-raw,rate=22050,channels=1 ! "
                            "voaacenc ! audio/mpeg,stream-format=adts ! ";
    if (AWriter == "oggenc") return Made("oggenc.ogg", "cat '" + tone + "' | oggenc -Q - -o -");
    if (AWriter == "opusenc") return Made("opusenc.opus", "opusenc --quiet '" + tone + "' -");
    // -w is speexenc's wideband mode, which is meant for 16 kHz sound; hence the separate 16k
    // file.
    if (AWriter == "speexenc") return Made("speexenc.spx", "speexenc -w '" + tone16 + "' -");
    if (AWriter == "twolame") return Made("twolame.mp2", "twolame --quiet '" + tone + "' -");
    if (AWriter == "lame") return Made("lame.mp3", "lame --quiet '" + tone + "' -");
    // Pictures large enough that a slice cut short is missed by its decoder.
    const std::string larger = "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
                               "-pix_fmt yuv420p -f yuv4mpegpipe - | ";
    // Input from a pipe has no file name to tell its format by, so the y4m format is named
    // outright.
    if (AWriter == "x264 slices")
        return Made("x264 slices.h264", larger + "x264 --quiet --slices 4 --demuxer y4m -o - -");
    if (AWriter == "x265 slices")
        return Made("x265 slices.hevc",
                    larger + "x265 --log-level none --slices 4 --input - --y4m --output /dev/stdout");
    if (AWriter == "x264")
        return Made("x264.h264", "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=2 "
                                 "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m -o - -");
    if (AWriter == "gst-voaacenc") return Made("gstreamer voaacenc.aac", gst + "fdsink fd=1");
    if (AWriter == "gst-mpegtsmux") return Made("gstreamer mpegtsmux.ts", gst + "aacparse ! mpegtsmux ! fdsink fd=1");
    if (AWriter == "gst-matroskamux")
        return Made("gstreamer matroskamux.mkv", "gst-launch-1.0 -q audiotestsrc num-buffers=10 ! "
                                                 "audio/x-raw,rate=8000,channels=1 ! matroskamux streamable=true ! "
                                                 "fdsink fd=1");
    throw std::runtime_error("no writer " + AWriter);
}

std::string ConcatenatedMp3() {
    // Called for its side effect: it leaves the noise WAV that lame reads below. It locks MakeLock
    // itself, so it comes before the guard.
    const std::string first = StreamWrittenBy("lame");
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/concatenated.mp3";
    if (fs::exists(file)) return file;
    // Written to a file, so that lame fills in its Xing frame.
    const std::string second = FixtureFolder() + "/concatenated second.mp3";
    // The result is 6.5 seconds of noise followed by 12 seconds of tone, each with a Xing frame of
    // its own; the one at the start thus speaks for 6.5 of the 18.5 seconds.
    const std::string command = "sox -n -r 22050 -c 1 -b 16 -t wav - synth 12 sine 880 | lame --quiet - '" + second +
                                "' && lame --quiet '" + FixtureFolder() + "/six and a half seconds.wav' '" + file +
                                ".part' && cat '" + second + "' >> '" + file + ".part'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make MP3s with lame");
    fs::rename(file + ".part", file);
    return file;
}

std::string SoxVocEndedEarly() {
    // 600 seconds at 22050 bytes each are some 13 MB, so sox is far from its end when 64 KiB are
    // there.
    return EndedEarly("sox ended early.voc",
                      {"sox", "-n", "-r", "22050", "-c", "1", "-b", "8", "%s", "synth", "600", "sine", "440"});
}

// Builds the long file from a patched header and a stretched length instead of having sox write
// gigabytes. A negative ABytes gives the full length, any other value the size to cut at; each
// size needs an AName of its own, since an existing file is returned unchecked.
std::string SoxWavOver4GiB(const std::string& AName, int64_t ABytes) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    // sox's header for one second of the same sound: it differs from the
    // long file's only in the three sizes, which sox keeps in 32 bits.
    const std::string second = FixtureFolder() + "/8 channels 32 bits.wav";
    const std::string command = "sox -n -r 48000 -c 8 -b 32 '" + second + "' trim 0 1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a WAV with sox");
    // The data chunk's header starts at 0x48 and takes 8 bytes, so 80 bytes end just where the
    // samples begin. The fixed offsets below hold only for this layout, hence the check.
    std::string header = FileBytes(second).substr(0, 80);
    if (header.compare(0, 4, "RIFF") != 0 || header.compare(0x3C, 4, "fact") != 0 ||
        header.compare(0x48, 4, "data") != 0)
        throw std::runtime_error("sox's WAV header is not laid out as expected");
    // A frame is 8 channels of 4 bytes. 134400000 frames are 2800 seconds and 4300800000 bytes,
    // just over 4 GiB (4294967296), so the data size wraps to 5832704 in its field, while the
    // frame count still fits.
    const uint64_t frames = 134400000, data = frames * 32;
    header.replace(4, 4, Le32(static_cast<uint32_t>(header.size() - 8 + data)));
    header.replace(0x44, 4, Le32(static_cast<uint32_t>(frames)));
    header.replace(0x4C, 4, Le32(static_cast<uint32_t>(data)));
    WriteBytes(file, header);
    // Growing the file fills it with zeros, which are silence here; on file systems with sparse
    // files they take almost no room.
    fs::resize_file(file, ABytes >= 0 ? static_cast<uintmax_t>(ABytes) : header.size() + data);
    return file;
}

std::string ArecordEndedEarly() {
    // The null device would record without end, so head stops it: a 44-byte header and 100000
    // bytes of samples, about 2.27 seconds, under a header written before the length was known.
    return Made("arecord ended early.wav", "arecord -q -D null -f S16_LE -r 22050 -c 1 -t wav - | head -c 100044");
}

std::string FlacFromAStream() {
    const std::string wav = SoxStream("wav");
    // flac gets its input and gives its output through pipes, so it can't return to its first
    // block once the sound has gone by.
    return Made("flac from a stream.flac", "cat '" + wav + "' | flac -s -c -");
}

std::string FlacOfAFile() {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/flac of a file.flac";
    if (fs::exists(file)) return file;
    const std::string wav = FixtureFolder() + "/twenty seconds.wav";
    // The counterpart of FlacFromAStream: flac reads and writes real files here, so it can
    // complete its header at the end.
    const std::string command =
        "sox -n -r 44100 -c 1 -b 16 '" + wav + "' synth 20 sine 440 && flac -s -f -o '" + file + "' '" + wav + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a FLAC with flac");
    return file;
}

std::string MuxedIntoAPipe(const std::string& AName, const std::string& AOptions) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("no pipe for " + AName);
    // The pipe is drained meanwhile, into the file.
    std::thread drain([&] {
        std::string bytes;
        char buffer[65536];
        // Ends when read gives 0, which happens once every write end of the pipe is closed, or on
        // an error.
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        WriteBytes(file, bytes);
    });
    // The conversion writes to the pipe by its descriptor number. Without the thread reading at
    // the other end it would block as soon as the pipe was full.
    const std::string error = RunEngineConversion({{"-f lavfi", "sine=frequency=440:sample_rate=22050:duration=4"}},
                                                  AOptions, "pipe:" + std::to_string(ends[1]));
    ::close(ends[1]);
    // The write end must be closed before this, or the thread would wait for more for ever; the
    // read end is closed after it, since the thread still uses it.
    drain.join();
    ::close(ends[0]);
    if (!error.empty()) {
        // The thread has stored whatever came through, even from a failed conversion, and a later
        // call would take that for a finished fixture.
        fs::remove(file);
        throw std::runtime_error("cannot make " + AName + ": " + error);
    }
    return file;
}

std::string LongStreamedMatroska() {
    // 280000 buffers of 16 samples are 4480000 samples, 560 seconds at 8000 a second: a long
    // recording in pieces of only 2 ms.
    return Made("long streamed recording.mkv",
                "gst-launch-1.0 -q audiotestsrc samplesperbuffer=16 num-buffers=280000 ! "
                "audio/x-raw,rate=8000,channels=1,format=S16LE ! matroskamux streamable=true ! fdsink fd=1");
}

std::string WavWithListAfterData() {
    const std::string raw = ToneSamples();
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/list after data.wav";
    if (fs::exists(file)) return file;
    const std::string plain = FixtureFolder() + "/list after data plain.wav";
    const std::string command = std::string("sox -t raw ") + Tone + " '" + raw + "' '" + plain + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a WAV with sox");
    const std::string text(64 * 1024, 'x');
    // The LIST size counts the "INFO" tag (4), the ICMT chunk's header (8) and its text (65536),
    // 65548 in all. The text's length is even, so no padding byte is needed.
    const std::string list = "LIST" + Le32(static_cast<uint32_t>(4 + 8 + text.size())) + "INFO" + "ICMT" +
                             Le32(static_cast<uint32_t>(text.size())) + text;
    std::string bytes = FileBytes(plain);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) throw std::runtime_error("sox wrote no RIFF");
    bytes += list;
    // The RIFF size is the whole file less its first 8 bytes and must take in the added chunk:
    // with a 44-byte header, 176444 + 65556 - 8 = 241992.
    bytes.replace(4, 4, Le32(static_cast<uint32_t>(bytes.size() - 8)));
    WriteBytes(file, bytes);
    return file;
}

std::string CutCopy(const std::string& AFile, double AShare, const std::string& AName) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    const std::string bytes = FileBytes(AFile);
    // AShare is a fraction from 0 to 1 and the cut rounds down: half of 1001 bytes is 500. AName
    // should tell both source and share, as an existing file is returned without comparing.
    WriteBytes(file, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * AShare)));
    return file;
}

} // namespace test_support
