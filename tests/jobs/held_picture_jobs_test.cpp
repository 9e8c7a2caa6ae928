// Recordings whose pictures stand still, as screen recorders write them: a
// picture comes only when the screen changes, so one may stand for seconds
// in the middle or at the end. Written by the real writers (GStreamer's
// Matroska and WebM muxers, mkvmerge with a timestamps file, FFmpeg's tool
// stating the average rate) and converted
// as the pages run jobs, with the target's own ("Auto") picture rate: every
// output keeps the pictures at the rate they came and lasts as long as its
// input, the standing picture shown to its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ff_loader.h"
#include "engine/ffmpeg.h"
#include "engine/whole_file.h"
#include "tests/support/decoding_file.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/job_page.h"
#include "tests/support/media_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/writer_files.h"

extern char** environ;

using namespace jobs;
using namespace test_support;
namespace fs = std::filesystem;

namespace {

// gst-launch-1.0's words for AFrames test pictures of 64x48 coming
// ARate a second ("25/1", "1/4": one picture standing 4 s), into the concat
// element "c".
std::vector<std::string> Pictures(int AFrames, const std::string& ARate, const std::string& APattern) {
    return {"videotestsrc",
            "num-buffers=" + std::to_string(AFrames),
            "pattern=" + APattern,
            "!",
            "video/x-raw,width=64,height=48,framerate=" + ARate,
            "!",
            "c."};
}

// As a recorder that takes a picture when the screen changes: the pieces of
// pictures one after another in one stream of no fixed rate (VP8), into
// AMuxer, with 48 kHz Opus sound of ASoundSeconds beside it when positive.
std::string Recorded(const std::string& AName, const std::vector<std::vector<std::string>>& APieces,
                     const std::string& AMuxer, int ASoundSeconds = 0) {
    const std::string file = FixtureFolder() + "/" + AName;
    if (fs::exists(file)) return file;
    std::vector<std::string> args = {"gst-launch-1.0",
                                     "-q",
                                     "concat",
                                     "name=c",
                                     "!",
                                     "capssetter",
                                     "caps=video/x-raw,framerate=(fraction)0/1",
                                     "!",
                                     "videoconvert",
                                     "!",
                                     "vp8enc",
                                     "deadline=1",
                                     "!",
                                     AMuxer,
                                     "name=m",
                                     "!",
                                     "filesink",
                                     "location=" + file};
    for (const auto& piece : APieces)
        args.insert(args.end(), piece.begin(), piece.end());
    if (ASoundSeconds > 0)
        for (const std::string& word : {std::string("audiotestsrc"), std::string("samplesperbuffer=480"),
                                        "num-buffers=" + std::to_string(ASoundSeconds * 100), std::string("!"),
                                        std::string("audio/x-raw,rate=48000"), std::string("!"), std::string("opusenc"),
                                        std::string("!"), std::string("m.")})
            args.push_back(word);
    if (!RunTool(args).empty()) return std::string();
    return file;
}

// 50 pictures at 25 a second, then one standing 4 s: 51 pictures in 6 s.
std::string StillEnd(const std::string& AMuxer, const std::string& AName, int ASoundSeconds = 0) {
    return Recorded(AName, {Pictures(50, "25/1", "smpte"), Pictures(1, "1/4", "ball")}, AMuxer, ASoundSeconds);
}

// The same pictures as mkvmerge writes them from a timestamps file: the
// pictures made at a steady 25 a second, the file's stamps giving the last
// one its 4 s.
std::string MkvmergeStillEnd() {
    const std::string file = FixtureFolder() + "/mkvmerge still end.mkv";
    if (fs::exists(file)) return file;
    const std::string steady = Recorded("steady.mkv", {Pictures(51, "25/1", "smpte")}, "matroskamux");
    if (steady.empty()) return std::string();
    const std::string stamps = FixtureFolder() + "/stamps.txt";
    {
        std::ofstream out(stamps);
        out << "# timestamp format v2\n";
        for (int i = 0; i <= 50; ++i)
            out << i * 40 << "\n";
        out << 6000 << "\n"; // where the last picture ends
    }
    if (!RunTool({"mkvmerge", "-q", "-o", file, "--timestamps", "0:" + stamps, steady}).empty()) return std::string();
    return file;
}

// The same pictures as FFmpeg's tool writes them without sound: the
// pictures come 25 a second and the last one's packet stands 4 s, so the
// segment says 6 s, but the track's default duration is the average over all
// of them, 51 in 6 s, 8.5 a second.
std::string FFmpegStillEnd() {
    // clang-format off
    return Written("ffmpeg still end.mkv",
                   {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "51", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-r", "17/2", "-vsync", "vfr", "-enc_time_base",
                    "1/1000", "-bsf:v", "setts=duration=if(eq(N\\,50)\\,4000\\,DURATION)", "%out"});
    // clang-format on
}

// The pictures of a file's first picture stream by their own time stamps,
// and where the last one stops being shown.
struct TShownPictures {
    std::vector<double> Times; // seconds, in the order shown
    double End = 0;
    double Stated = 0; // seconds the container says the file lasts
    int Between(double AFrom, double ATo) const {
        return static_cast<int>(
            std::count_if(Times.begin(), Times.end(), [&](double t) { return t >= AFrom - 0.001 && t < ATo - 0.001; }));
    }
};

TShownPictures ShownPictures(const std::string& AFileName) {
    namespace lib = engine::lib;
    TShownPictures result;
    TDecodingFile file;
    if (!file.Open(AFileName) || !file.Picture) return result;
    if (file.Ctx->duration > 0) result.Stated = static_cast<double>(file.Ctx->duration) / AV_TIME_BASE;
    const AVStream* st = file.Ctx->streams[file.Video];
    AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
    engine::TFramePtr frame(lib::av_frame_alloc());
    file.DecodeAll([&](AVCodecContext* ACodec) {
        while (lib::avcodec_receive_frame(ACodec, frame.get()) >= 0) {
            if (ACodec == file.Picture.get() && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double time = static_cast<double>(frame->best_effort_timestamp) * av_q2d(st->time_base);
                const double shown = frame->pkt_duration > 0
                                         ? static_cast<double>(frame->pkt_duration) * av_q2d(st->time_base)
                                     : rate.num > 0 ? av_q2d(av_inv_q(rate))
                                                    : 0;
                result.Times.push_back(time);
                result.End = std::max(result.End, time + shown);
            }
            lib::av_frame_unref(frame.get());
        }
    });
    std::sort(result.Times.begin(), result.Times.end());
    return result;
}

struct TRecording {
    std::string Name;
    std::string File;
    // Stretches where pictures come 25 a second: from, to, pictures.
    std::vector<std::tuple<double, double, int>> Steady;
    double End; // seconds
};

struct TTarget {
    const char* Ext;
    bool Edited; // an edit puts a filter graph before the encoder
};

TEST(HeldPictureJobs, EveryTargetShowsTheStandingPictureToItsEndAtTheSourcesRate) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    const std::vector<TRecording> recordings = {
        {"GStreamer's matroskamux, the last picture standing 4 s",
         StillEnd("matroskamux", "still end.mkv"),
         {{0, 2, 50}},
         6},
        {"GStreamer's webmmux with sound, the last picture standing 4 s",
         StillEnd("webmmux", "still end with sound.webm", 6),
         {{0, 2, 50}},
         6},
        {"mkvmerge with a timestamps file, the last picture standing 4 s", MkvmergeStillEnd(), {{0, 2, 50}}, 6},
        // A steady output at the stated 8.5 a second kept 20 of the 51.
        {"FFmpeg's Matroska stating the average rate, the last picture standing 4 s",
         FFmpegStillEnd(),
         {{0, 2, 50}},
         6},
        // Far beyond any picture rate's duplicates of a jump in the stamps.
        {"GStreamer's matroskamux, a picture standing 20 s between others",
         Recorded("still between.mkv",
                  {Pictures(50, "25/1", "smpte"), Pictures(1, "1/20", "ball"), Pictures(25, "25/1", "snow")},
                  "matroskamux"),
         {{0, 2, 50}, {22, 23, 25}},
         23},
    };
    const std::vector<TTarget> targets = {
        {".mp4", false}, {".mp4", true}, {".mkv", false}, {".avi", false}, {".webm", false}};

    TPage page;
    struct TJobOf {
        const TRecording* Recording;
        const TTarget* Target;
        TFileConverTask* Job;
    };
    std::vector<TJobOf> jobs;
    for (const TRecording& recording : recordings) {
        ASSERT_FALSE(recording.File.empty()) << recording.Name << ": the writer failed";
        // The writers wrote what the row says: the last picture's packet may
        // carry only the stated average length, the container the whole.
        const TShownPictures in = ShownPictures(recording.File);
        ASSERT_NEAR(std::max(in.End, in.Stated), recording.End, 0.01) << recording.Name;
        for (const auto& [from, to, count] : recording.Steady)
            ASSERT_GE(in.Between(from, to + 0.04), count) << recording.Name;
        for (const TTarget& target : targets) {
            auto job = JobOf({recording.File}, target.Ext);
            if (target.Edited) job->avFilter().Sethflip(true);
            jobs.push_back({&recording, &target, page.Own(std::move(job))});
            ASSERT_GE(page.Queue(jobs.back().Job), 0) << jobs.back().Job->ErrorStr();
        }
    }
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch()) << page.Progress();

    for (const TJobOf& job : jobs) {
        const std::string what =
            job.Recording->Name + " to " + job.Target->Ext + (job.Target->Edited ? ", flipped" : "");
        SCOPED_TRACE(what);
        ASSERT_EQ(job.Job->State(), TsFinished) << job.Job->ErrorStr();
        const TShownPictures out = ShownPictures(job.Job->OutFilename());
        std::printf("%-70s %4zu pictures, shown to %.3f s\n", what.c_str(), out.Times.size(), out.End);
        // As long as the input, to within a picture.
        EXPECT_NEAR(out.End, job.Recording->End, 0.045);
        // None of the pictures that came 25 a second lost to a slower rate
        // (a stretch may come one picture later beside sound that starts
        // early).
        for (const auto& [from, to, count] : job.Recording->Steady)
            EXPECT_GE(out.Between(from, to + 0.04), count) << "from " << from << " s to " << to << " s";
    }
}

// An output of pictures cut short (here by a filter the jobs never write) is
// held against the length its input states where the input holds nothing
// but those pictures: a screen recording converted to its first seconds must
// not pass for whole. Where sound stands beside the pictures, their own
// stamps and durations tell their length, as before.
TEST(HeldPictureJobs, AShortOutputOfAFileOfPicturesAloneFallsShortOfTheFile) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    struct TCase {
        const char* Name;
        std::string File;
        const char* Options;
        bool Held;
    } const cases[] = {
        {"FFmpeg's Matroska, pictures alone", FFmpegStillEnd(), "-c:v libx264 -vf trim=end=1", true},
        {"GStreamer's Matroska, pictures alone", StillEnd("matroskamux", "still end.mkv"),
         "-c:v libx264 -vf trim=end=1", true},
        {"pictures beside sound", StillEnd("webmmux", "still end with sound.webm", 6),
         "-c:v libx264 -an -vf trim=end=1", false},
        {"pictures copied", FFmpegStillEnd(), "-c:v copy", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.File.empty()) << "the writer failed";
        engine::TCustomFFmpeg conversion;
        conversion.InitOptionDef();
        const std::string out = TestOutPath() + "short.mkv";
        ASSERT_GE(conversion.OpenInputFile("", "", c.File), 0) << conversion.LastErrMsg();
        ASSERT_GE(conversion.OpenOutputFile(c.Options, "", out), 0) << conversion.LastErrMsg();
        conversion.StartConvert(false);
        ASSERT_TRUE(conversion.Finished()) << conversion.LastErrMsg();
        const engine::TConversionRecord& record = conversion.Record();
        ASSERT_EQ(record.Streams.size(), 1u);
        const auto& stream = record.Streams[0];
        const engine::TWholeVerdict verdict = engine::JudgeWhole(
            {}, {{stream.InputFile, stream.OutputFile, stream.Written, stream.SourceLength, stream.SourceWithin}},
            "converted");
        if (c.Held) {
            EXPECT_NEAR(static_cast<double>(stream.SourceLength), 6e6, 1e4);
            EXPECT_NEAR(static_cast<double>(verdict.Written), 1e6, 1e5);
            EXPECT_EQ(verdict.Expected, stream.SourceLength);
        } else {
            EXPECT_EQ(stream.SourceLength, -1);
            EXPECT_LT(verdict.Expected, 0);
        }
    }
}

} // namespace
