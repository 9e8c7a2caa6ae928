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

#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/shaped_files.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::mutex MakeLock;

const char* const Tone = "-r 22050 -c 1 -b 16 -e signed";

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
std::string Made(const std::string& AName, const std::string& APipeline) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    const std::string partial = file + ".part";
    const std::string command = "(" + APipeline + ") 2>/dev/null | cat > '" + partial + "'";
    const int status = std::system(command.c_str());
    std::error_code error;
    if (status != 0 || fs::file_size(partial, error) == 0)
        throw std::runtime_error("cannot make " + AName + " with: " + APipeline);
    fs::rename(partial, file);
    return file;
}

bool HasProgram(const std::string& AName) {
    return std::system(("command -v '" + AName + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string SoxStream(const std::string& AType) {
    const std::string raw = ToneSamples();
    return Made("sox stream." + AType, std::string("cat '") + raw + "' | sox -t raw " + Tone + " - -t " + AType + " -");
}

std::string GstreamerStream(const std::string& AMuxer, const std::string& AExt) {
    return Made("gstreamer " + AMuxer + "." + AExt, "gst-launch-1.0 -q audiotestsrc num-buffers=20 ! "
                                                    "audio/x-raw,rate=22050,channels=1 ! " +
                                                        AMuxer + " ! fdsink fd=1");
}

std::string GstreamerAsfStream() {
    return Made("gstreamer asfmux.wmv",
                "gst-launch-1.0 -q asfmux name=mux ! fdsink fd=1 "
                "videotestsrc num-buffers=50 ! video/x-raw,width=64,height=48,framerate=25/1 ! avenc_wmv2 ! mux. "
                "audiotestsrc num-buffers=200 ! audioconvert ! avenc_wmav2 ! mux.");
}

std::string FlvmuxEndedEarly() {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/flvmux ended early.flv";
    if (fs::exists(file)) return file;
    // The muxer writes an endless tone into a file it could seek in and is
    // killed once some of it is there, so it never rewrites its header.
    const std::string partial = FixtureFolder() + "/flvmux-ended-early.part";
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start gst-launch-1.0");
    if (pid == 0) {
        const std::string location = "location=" + partial;
        execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "audiotestsrc", "!", "audioconvert", "!", "lamemp3enc", "!",
               "mpegaudioparse", "!", "flvmux", "!", "filesink", location.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto written = [&] {
        std::error_code error;
        const auto size = fs::file_size(partial, error);
        return error ? 0 : size;
    };
    for (int waited = 0; waited < 20000 && written() < 64 * 1024; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (written() < 64 * 1024) throw std::runtime_error("flvmux wrote nothing to kill it over");
    fs::rename(partial, file);
    return file;
}

std::string ArecordEndedEarly() {
    return Made("arecord ended early.wav", "arecord -q -D null -f S16_LE -r 22050 -c 1 -t wav - | head -c 100044");
}

std::string FlacFromAStream() {
    const std::string wav = SoxStream("wav");
    return Made("flac from a stream.flac", "cat '" + wav + "' | flac -s -c -");
}

std::string FlacOfAFile() {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/flac of a file.flac";
    if (fs::exists(file)) return file;
    const std::string wav = FixtureFolder() + "/twenty seconds.wav";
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
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        WriteBytes(file, bytes);
    });
    const std::string error = RunEngineConversion({{"-f lavfi", "sine=frequency=440:sample_rate=22050:duration=4"}},
                                                  AOptions, "pipe:" + std::to_string(ends[1]));
    ::close(ends[1]);
    drain.join();
    ::close(ends[0]);
    if (!error.empty()) {
        fs::remove(file);
        throw std::runtime_error("cannot make " + AName + ": " + error);
    }
    return file;
}

std::string LongStreamedMatroska() {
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
    auto le32 = [](uint32_t AValue) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>(AValue >> (8 * i));
        return bytes;
    };
    const std::string text(64 * 1024, 'x');
    const std::string list = "LIST" + le32(static_cast<uint32_t>(4 + 8 + text.size())) + "INFO" + "ICMT" +
                             le32(static_cast<uint32_t>(text.size())) + text;
    std::string bytes = FileBytes(plain);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) throw std::runtime_error("sox wrote no RIFF");
    bytes += list;
    bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
    WriteBytes(file, bytes);
    return file;
}

std::string CutCopy(const std::string& AFile, double AShare, const std::string& AName) {
    std::lock_guard guard(MakeLock);
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    const std::string bytes = FileBytes(AFile);
    WriteBytes(file, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * AShare)));
    return file;
}

} // namespace test_support
