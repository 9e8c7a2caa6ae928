// Whole or cut as a user meets it: files as other programs write them, whole
// and cut short, each converted and merged as jobs through the
// runner, the way the pages run them. A whole file ends finished with all of
// its sound and pictures written; a cut one ends failed, named.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ff_loader.h"
#include "tests/support/decoded_content.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/job_page.h"
#include "tests/support/media_writer.h"
#include "tests/support/shaped_files.h"
#include "tests/support/writer_files.h"

using namespace jobs;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

const std::string Av =
    "testsrc=size=64x48:rate=10:duration=2[out0];sine=frequency=440:sample_rate=22050:duration=2[out1]";

// A browser's recording of a still page (Chromium's MediaRecorder): VP9 and
// Opus in WebM, a new picture once a second beside sound throughout, no
// length and no index, the segment and its clusters of unknown size.
std::string BrowserRecording() {
    return LavfiFile("browser recording.webm",
                     "testsrc=size=64x48:rate=1:duration=4[out0];sine=frequency=440:sample_rate=48000:duration=4[out1]",
                     "-c:v libvpx-vp9 -b:v 50k -c:a libopus -live 1 -cluster_time_limit 1000");
}

// Pictures for 2 s, the last one standing to 6 s beside 6 s of sound, as a
// screen recorder writes a still screen.
std::string LongLastPicture(const std::string& AExt) {
    const std::string file = FixtureFolder() + "/last picture standing." + AExt;
    if (fs::exists(file)) return file;
    if (AExt == "webm") {
        const std::string error =
            RunEngineConversion({{"", LongLastPicture("mkv")}}, "-c:v libvpx -b:v 100k -c:a libopus -vsync vfr", file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        return file;
    }
    TMediaParams params;
    params.Width = 64;
    params.Height = 48;
    params.Seconds = 6;
    params.PictureSeconds = 2;
    if (const std::string error = WriteMediaFile(file, params); !error.empty())
        throw std::runtime_error("cannot make " + file + ": " + error);
    return file;
}

// Pictures and sound of unlike lengths in WMV, whose reader gives each the
// file's play length.
std::string Wmv(const char* AName, const char* APictures, const char* ASound) {
    return LavfiFile(AName,
                     std::string("testsrc=size=64x48:rate=10:duration=") + APictures +
                         "[out0];sine=frequency=440:sample_rate=22050:duration=" + ASound + "[out1]",
                     "-c:v wmv2 -c:a wmav2");
}

// Pictures, sound and SubRip cues in Matroska.
std::string SubtitledMkv() {
    const std::string file = FixtureFolder() + "/pictures sound and cues.mkv";
    if (fs::exists(file)) return file;
    const std::string subtitles = FixtureFolder() + "/cues.srt";
    WriteBytes(subtitles, "1\n00:00:00,200 --> 00:00:00,800\nFirst cue\n\n"
                          "2\n00:00:01,000 --> 00:00:01,600\nSecond cue\n\n");
    const std::string error = RunEngineConversion({{"-f lavfi", Av}, {"", subtitles}},
                                                  "-map 0:0 -map 0:1 -map 1:0 -c:v mpeg4 -c:a aac -c:s srt", file);
    if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
    return file;
}

// One kind of file, whole or cut.
struct TRow {
    std::string Name;
    std::vector<std::string> Encoders; // what making the file needs
    // The file as made, and what the row does to its bytes (the made file's
    // bytes, where its first packet lies).
    std::function<std::string()> Make;
    std::function<std::string(const std::string& ABytes, int64_t AHeader)> Shape;
    bool Cut;
    std::vector<std::string> Programs = {}; // the writers that make it
};

std::vector<TRow> Rows() {
    auto whole = [](const std::string& ABytes, int64_t) { return ABytes; };
    auto half = [](const std::string& ABytes, int64_t AHeader) { return HalfOfTheMedia(ABytes, AHeader); };
    auto browser = [](const std::string& ABytes, int64_t) { return AsBrowserWrites(ABytes); };
    auto avi = [] { return LavfiFile("mpeg-4 and mp3.avi", Av, "-c:v mpeg4 -c:a libmp3lame"); };
    auto mjpeg = [] { return LavfiFile("mjpeg and pcm.avi", Av, "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le"); };
    auto twoSounds = [] {
        return LavfiFile("pictures and two sounds.mkv", Av + ";sine=frequency=880:sample_rate=22050:duration=2[out2]",
                         "-map 0 -c:v mpeg4 -c:a aac");
    };
    auto wav = [] {
        return LavfiFile("tone.wav", "sine=frequency=440:sample_rate=22050:duration=2", "-c:a pcm_s16le");
    };
    // Raw GSM, put in AIFF-C by the row.
    auto gsm = [] {
        return LavfiFile("twelve seconds.gsm", "sine=frequency=440:sample_rate=8000:duration=12", "-c:a libgsm -f gsm");
    };
    auto au = [] { return LavfiFile("tone.au", "sine=frequency=440:sample_rate=22050:duration=4", "-c:a pcm_s16be"); };
    auto share = [](double AShare) {
        return [AShare](const std::string& ABytes, int64_t) {
            return ABytes.substr(0, static_cast<size_t>(static_cast<double>(ABytes.size()) * AShare));
        };
    };
    return {
        // Files other programs write into pipes, with their sizes left as
        // placeholders, and cut copies of files whose headers state them.
        {"WAV sox streamed", {}, [] { return SoxStream("wav"); }, whole, false, {"sox"}},
        {"AIFF GStreamer streamed",
         {},
         [] { return GstreamerStream("aiffmux", "aiff"); },
         whole,
         false,
         {"gst-launch-1.0"}},
        {"FLAC from a WAV stream", {}, FlacFromAStream, whole, false, {"sox", "flac"}},
        {"FLAC of a file, cut to 97 %", {}, FlacOfAFile, share(0.97), true, {"sox", "flac"}},
        {"AU cut to 60 %", {}, au, share(0.6), true},
        {"Matroska whose pictures come late", {"libx264"}, [] { return HeldPicturesMkv(); }, whole, false},
        {"WebM as a browser records it", {"libvpx-vp9", "libopus"}, BrowserRecording, browser, false},
        {"WebM as a browser records it, cut",
         {"libvpx-vp9", "libopus"},
         BrowserRecording,
         [](const std::string& ABytes, int64_t AHeader) { return HalfOfTheMedia(AsBrowserWrites(ABytes), AHeader); },
         true},
        {"MP4 whose last picture stands 4 s", {}, [] { return LongLastPicture("mp4"); }, whole, false},
        {"Matroska whose last picture stands 4 s", {}, [] { return LongLastPicture("mkv"); }, whole, false},
        {"WebM whose last picture stands 4 s",
         {"libvpx", "libopus"},
         [] { return LongLastPicture("webm"); },
         whole,
         false},
        {"WMV whose sound is longer",
         {"wmv2", "wmav2"},
         [] { return Wmv("sound longer.wmv", "6.5", "7.8"); },
         whole,
         false},
        {"WMV whose sound is shorter",
         {"wmv2", "wmav2"},
         [] { return Wmv("sound shorter.wmv", "7.8", "6.5"); },
         whole,
         false},
        {"GSM in AIFF-C as Audacity writes it",
         {"libgsm"},
         gsm,
         [](const std::string& ABytes, int64_t) { return GsmAifc(ABytes); },
         false},
        {"AVI of MPEG-4 and MP3", {"libmp3lame"}, avi, whole, false},
        {"AVI of MPEG-4 and MP3, cut", {"libmp3lame"}, avi, half, true},
        {"AVI of MJPEG and PCM", {"mjpeg"}, mjpeg, whole, false},
        {"AVI of MJPEG and PCM, cut", {"mjpeg"}, mjpeg, half, true},
        {"Matroska with subtitles", {}, SubtitledMkv, whole, false},
        {"Matroska with subtitles, cut", {}, SubtitledMkv, half, true},
        {"Matroska with a second sound", {}, twoSounds, whole, false},
        {"Matroska with a second sound, cut", {}, twoSounds, half, true},
        {"WAV", {}, wav, whole, false},
        {"WAV whose data chunk is larger than the file",
         {},
         wav,
         [](const std::string& ABytes, int64_t) { return DataChunkTooLarge(ABytes); },
         true},
    };
}

bool HasEncoder(const std::string& AName) {
    return engine::lib::avcodec_find_encoder_by_name(AName.c_str()) != nullptr;
}

// The row's file, written into AFolder under the row's name.
std::string FileOf(const TRow& ARow, const std::string& AFolder) {
    const std::string made = ARow.Make();
    const bool gsm = fs::path(made).extension() == ".gsm";
    const std::string file = AFolder + ARow.Name + (gsm ? ".aiff" : fs::path(made).extension().string());
    WriteBytes(file, ARow.Shape(FileBytes(made), gsm ? 0 : FirstPacketAt(made)));
    return file;
}

// One second of other pictures and sound, merged after the row's file.
const std::string& After() {
    return LavfiFile(
        "one second after.mp4",
        "testsrc=size=64x48:rate=10:duration=1[out0];sine=frequency=880:sample_rate=22050:duration=1[out1]",
        "-c:v mpeg4 -c:a aac");
}

struct TJobOf {
    const TRow* Row;
    std::string File;
    bool Merge;
    TFileConverTask* Job;
};

std::string Describe(const TJobOf& AJob) {
    return std::string(AJob.Merge ? "merged" : "converted") + " to " + AJob.Job->FormatOpt().Ext;
}

// Each row's file converted to MP4, Matroska and MP3 and merged, with a
// short clip after it, to MP4 and MP3: all as one batch of the runner.
TEST(WholeOrCutJobs, EachFileConvertsAndMergesWholeOrIsRefusedCut) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    TPage page;
    fs::create_directories(page.OutPath + "in");
    const std::vector<TRow> rows = Rows();
    std::vector<TJobOf> jobs;
    for (const TRow& row : rows) {
        bool encoders = true;
        for (const std::string& encoder : row.Encoders)
            encoders = encoders && HasEncoder(encoder);
        if (!encoders) {
            std::printf("%s: skipped, an encoder is missing\n", row.Name.c_str());
            continue;
        }
        bool programs = true;
        for (const std::string& program : row.Programs)
            programs = programs && HasProgram(program);
        if (!programs) {
            ADD_FAILURE() << row.Name << ": a writer is missing (scripts/setup.sh installs them)";
            continue;
        }
        const std::string file = FileOf(row, page.OutPath + "in/");
        for (const char* ext : {".mp4", ".mkv", ".mp3"}) {
            auto job = JobOf({file}, ext, ext == std::string(".mp3") ? "" : "MPEG4");
            jobs.push_back({&row, file, false, page.Own(std::move(job))});
        }
        for (const char* ext : {".mp4", ".mp3"}) {
            auto job = JobOf<TConcatTask>({file, After()}, ext, ext == std::string(".mp3") ? "" : "MPEG4");
            jobs.push_back({&row, file, true, page.Own(std::move(job))});
        }
    }
    for (const TJobOf& job : jobs)
        ASSERT_GE(page.Queue(job.Job), 0) << job.Row->Name << ", " << Describe(job) << ": " << job.Job->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch()) << page.Progress();

    for (const TJobOf& job : jobs) {
        SCOPED_TRACE(job.Row->Name + ", " + Describe(job));
        const bool finished = job.Job->State() == TsFinished;
        const TDecodedLength out = finished ? DecodedLength(job.Job->OutFilename()) : TDecodedLength();
        std::printf("%-50s %-16s %s%s", job.Row->Name.c_str(), Describe(job).c_str(),
                    finished ? "finished" : "not finished", finished ? "" : (": " + job.Job->ErrorStr()).c_str());
        const double lastPicture = finished ? DecodedContent(job.Job->OutFilename()).PicturesEnd(0) : -1;
        if (finished)
            std::printf(" (sound %.2f s, %d pictures, the last at %.2f s)", out.Audio, out.Pictures, lastPicture);
        std::printf("\n");
        if (job.Row->Cut) {
            EXPECT_EQ(job.Job->State(), TsError) << "told finished with what a cut file held";
            // A merge names the file that failed it.
            if (job.Merge) {
                EXPECT_NE(job.Job->ErrorStr().find(fs::path(job.File).filename().string()), std::string::npos)
                    << job.Job->ErrorStr();
            }
            continue;
        }
        EXPECT_TRUE(finished) << job.Job->ErrorStr();
        if (!finished) continue;
        // All of the file's sound, and none of its pictures lost.
        const TDecodedLength in = DecodedLength(job.File);
        const bool sound = in.Audio > 0, pictures = in.Video > 0 && job.Job->FormatOpt().Ext != ".mp3";
        if (job.Merge) {
            const TDecodedLength after = DecodedLength(After());
            const double length = in.Longer() + after.Longer();
            EXPECT_NEAR(out.Audio, length, 0.2);
            // Pictures for the whole merge, at its one rate: a slow first
            // file sets none that spreads the next file's pictures.
            if (job.Job->FormatOpt().Ext != ".mp3") {
                EXPECT_NEAR(out.Video, length, 0.25);
            }
            continue;
        }
        if (sound) {
            EXPECT_NEAR(out.Audio, in.Audio, 0.1);
        }
        // A variable-rate picture may come back as several of a steady rate.
        if (pictures) {
            EXPECT_GE(out.Pictures, in.Pictures);
            EXPECT_LE(lastPicture, in.Longer());
        }
    }
}

} // namespace
