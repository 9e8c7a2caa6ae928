// The job runner end to end: jobs built from engine-made clips are queued
// through TConverter, converted on engine threads and their outputs probed
// with the media reader; the runner's states, events and limits are checked
// from the UI thread, as a job page sees them.
#include "jobs/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/macros.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "media/ff_decode.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"
#include "tests/support/decoded_content.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/heap.h"
#include "tests/support/job_page.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/output_summary.h"
#include "tests/support/progress_wait.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/shaped_files.h"
#include "tests/support/test_folder.h"

using namespace jobs;
namespace fs = std::filesystem;
using test_support::EngineFixture;
using test_support::JobOf;
using test_support::ProgramFolder;
using test_support::Serve;
using test_support::TEngineFixture;
using test_support::TestOutPath;
using test_support::TOutputSummary;
using test_support::TPage;

namespace {

// An A/V clip of one second at the given size (MPEG-4 and AAC in mp4).
const std::string& Clip(int AWidth, int AHeight) {
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::string> made;
    std::lock_guard guard(lock);
    auto& name = made[{AWidth, AHeight}];
    if (name.empty()) {
        const std::string size = std::to_string(AWidth) + "x" + std::to_string(AHeight);
        const std::string file = test_support::FixtureFolder() + "/clip_" + size + ".mp4";
        const std::string error = test_support::RunEngineConversion(
            {{"-f lavfi", "testsrc=size=" + size + ":rate=25:duration=1[out0];sine=frequency=440:duration=1[out1]"}},
            "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2", file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        name = file;
    }
    return name;
}

// A one-second clip of another tool's kind: a picture size and rate,
// written as AExt with the given picture options (H.264 in 4:4:4 takes odd
// sizes, as phones and screen recorders write them).
const std::string& ClipOf(const std::string& ASize, const std::string& ARate, const std::string& AExt,
                          const std::string& AVideoOptions) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(lock);
    const std::string key = ASize + "@" + ARate + AExt + AVideoOptions;
    auto& name = made[key];
    if (name.empty()) {
        std::string rate = ARate;
        std::replace(rate.begin(), rate.end(), '/', '_');
        const std::string file =
            test_support::FixtureFolder() + "/clip_" + ASize + "_" + rate + "_" + std::to_string(made.size()) + AExt;
        const std::string error = test_support::RunEngineConversion(
            {{"-f lavfi",
              "testsrc=size=" + ASize + ":rate=" + ARate + ":duration=1[out0];sine=frequency=440:duration=1[out1]"}},
            AVideoOptions + " -c:a aac -ar 44100 -ac 2", file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        name = file;
    }
    return name;
}

// A clip of ASeconds at ASize with the given picture options, sound as AAC.
const std::string& TimedClip(const std::string& ASize, int ASeconds, const std::string& AVideoOptions) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard guard(lock);
    auto& name = made[ASize + "/" + std::to_string(ASeconds) + AVideoOptions];
    if (name.empty()) {
        const std::string seconds = std::to_string(ASeconds);
        const std::string file = test_support::FixtureFolder() + "/timed_" + ASize + "_" + seconds + "s_" +
                                 std::to_string(made.size()) + ".mp4";
        const std::string error = test_support::RunEngineConversion(
            {{"-f lavfi", "testsrc=size=" + ASize + ":rate=25:duration=" + seconds +
                              "[out0];sine=frequency=440:duration=" + seconds + "[out1]"}},
            AVideoOptions + " -c:a aac -ar 44100 -ac 2", file);
        if (!error.empty()) throw std::runtime_error("cannot make " + file + ": " + error);
        name = file;
    }
    return name;
}

const std::string& OddClip(int AWidth, int AHeight) {
    return ClipOf(std::to_string(AWidth) + "x" + std::to_string(AHeight), "25", ".mp4",
                  "-c:v libx264 -preset ultrafast -pix_fmt yuv444p");
}

// A wave file whose header claims 1 GHz: 81 bytes.
std::string GigahertzWav() {
    const std::string file = test_support::FixtureFolder() + "/gigahertz.wav";
    if (!fs::exists(file)) test_support::WriteForgedWav(file, 1000000000, 1);
    return file;
}

bool HasEncoder(const std::string& AName) {
    return engine::FFLoader().Load(engine::EngineLibraries) &&
           engine::lib::avcodec_find_encoder_by_name(AName.c_str()) != nullptr;
}

std::unique_ptr<TFileConverTask> Mp4Job(const std::string& AFile) {
    return JobOf({AFile}, ".mp4", "H264", "AAC");
}

// A job whose input is an endless-looking lavfi source: it runs until it is
// stopped. Quick to encode, so slots are never the bottleneck.
std::unique_ptr<TFileConverTask> LongJob(const std::string& AExt = ".avi", const std::string& AVideoEnc = "MPEG4") {
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = "testsrc=size=160x120:rate=25:duration=3600";
    input->ForceFormat = "lavfi";
    input->VideoStreamIndex = 0;
    auto job = std::make_unique<TFileConverTask>();
    job->addInput(std::move(input));
    job->FormatOpt().Ext = AExt;
    job->FormatOpt().VideoFmt.VideoEnc = AVideoEnc;
    return job;
}

// What the media reader finds in a file.
struct TProbe {
    std::string Error;
    double Seconds = 0;
    int64_t BitRate = 0;
    int VideoStreams = 0;
    int AudioStreams = 0;
    AVCodecID VideoCodec = AV_CODEC_ID_NONE;
    AVCodecID AudioCodec = AV_CODEC_ID_NONE;
    uint32_t VideoTag = 0; // the container's four letters for the picture's codec
    int Width = 0;
    int Height = 0;
};

TProbe Probe(const std::string& AFile) {
    TProbe probe;
    media::TFFDecoder reader;
    if (!reader.LoadFile(AFile)) {
        probe.Error = reader.LastErrMsg().empty() ? "cannot open " + AFile : reader.LastErrMsg();
        return probe;
    }
    probe.Seconds = static_cast<double>(reader.FileStreamInfo().Duration) / 1e6;
    probe.BitRate = reader.FileStreamInfo().BitRate;
    probe.VideoStreams = reader.VideoStreamCount();
    probe.AudioStreams = reader.AudioStreamCount();
    if (probe.VideoStreams > 0) {
        const media::TVideoStreamInfo video = reader.FirstVideoStreamInfo();
        probe.Width = video.Width;
        probe.Height = video.Height;
        const AVCodecParameters* par = reader.FileHandle()->streams[reader.FirstVideoStreamIndex()]->codecpar;
        probe.VideoCodec = par->codec_id;
        probe.VideoTag = par->codec_tag;
    }
    if (probe.AudioStreams > 0)
        probe.AudioCodec = reader.FileHandle()->streams[reader.FirstAudioStreamIndex()]->codecpar->codec_id;
    return probe;
}

struct TRgbPixel {
    int R, G, B;
};

// Pixel (X, Y) of the first picture of a file.
TRgbPixel FirstPicturePixel(const std::string& AFile, int X, int Y) {
    media::TFFDecoder reader;
    plat::TBitmap bitmap;
    if (!reader.LoadFile(AFile) || !reader.Decode() || !reader.CopyToBitmap(bitmap)) return {-1, -1, -1};
    if (X >= bitmap.Width() || Y >= bitmap.Height()) return {-1, -1, -1};
    const uint8_t* pixel = bitmap.ScanLine(Y) + X * (bitmap.BitsPerPixel() / 8);
    return {pixel[2], pixel[1], pixel[0]};
}

// Pixel (X, Y) of the first picture at or after ASeconds.
TRgbPixel PixelAt(const std::string& AFile, double ASeconds, int X, int Y) {
    media::TFFDecoder reader;
    plat::TBitmap bitmap;
    if (!reader.LoadFile(AFile) || !reader.Seek(static_cast<int64_t>(ASeconds * 1e6), 0) || !reader.Decode() ||
        !reader.CopyToBitmap(bitmap))
        return {-1, -1, -1};
    if (X >= bitmap.Width() || Y >= bitmap.Height()) return {-1, -1, -1};
    const uint8_t* pixel = bitmap.ScanLine(Y) + X * (bitmap.BitsPerPixel() / 8);
    return {pixel[2], pixel[1], pixel[0]};
}

// Seconds of the first video and the first audio stream of a file.
std::pair<double, double> StreamSeconds(const std::string& AFile) {
    media::TFFDecoder reader;
    if (!reader.LoadFile(AFile)) return {-1, -1};
    const AVFormatContext* handle = reader.FileHandle();
    auto seconds = [handle](int AIndex) {
        if (AIndex < 0) return -1.0;
        const AVStream* st = handle->streams[AIndex];
        return st->duration > 0 ? static_cast<double>(st->duration) * st->time_base.num / st->time_base.den : -1.0;
    };
    return {seconds(reader.FirstVideoStreamIndex()), seconds(reader.FirstAudioStreamIndex())};
}

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

// ------------------------------------------------------------------------------------------ conversions

struct TRow {
    std::string Name;
    // The library encoders the row needs.
    std::vector<std::string> Encoders;
    std::function<std::unique_ptr<TFileConverTask>()> Make;
    std::function<void(TFileConverTask& AJob, const std::string& AOutput, const TProbe& AProbe)> Check;
};

void PrintTo(const TRow& ARow, std::ostream* AStream) {
    *AStream << ARow.Name;
}

void ExpectAv(const TProbe& P, AVCodecID AVideo, AVCodecID AAudio, int AWidth, int AHeight, double ASeconds) {
    EXPECT_EQ(P.VideoStreams, 1);
    EXPECT_EQ(P.AudioStreams, 1);
    EXPECT_EQ(P.VideoCodec, AVideo);
    EXPECT_EQ(P.AudioCodec, AAudio);
    EXPECT_EQ(P.Width, AWidth);
    EXPECT_EQ(P.Height, AHeight);
    EXPECT_NEAR(P.Seconds, ASeconds, 0.3);
}

std::vector<TRow> ConversionRows() {
    return {
        {"Mp4H264Aac",
         {"libx264", "aac"},
         [] { return Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName); },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_EQ(fs::path(AOutput).extension(), ".mp4");
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 160, 120, 2.0);
         }},
        {"ResolutionPreset",
         {"libx264", "aac"},
         [] {
             auto job = Mp4Job(EngineFixture(TEngineFixture::AvMp4).FileName);
             job->FormatOpt().VideoFmt.Resolution = "160*120";
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 160, 120, 2.0);
         }},
        {"VideoOff",
         {"aac"},
         [] {
             auto job = JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".mp4", "", "AAC");
             job->FormatOpt().enableVideo = false;
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoStreams, 0);
             EXPECT_EQ(P.AudioStreams, 1);
             EXPECT_EQ(P.AudioCodec, AV_CODEC_ID_AAC);
             EXPECT_NEAR(P.Seconds, 2.0, 0.3);
         }},
        {"AudioOff",
         {"libx264"},
         [] {
             auto job = Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName);
             job->FormatOpt().enableAudio = false;
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoStreams, 1);
             EXPECT_EQ(P.AudioStreams, 0);
             EXPECT_EQ(P.VideoCodec, AV_CODEC_ID_H264);
         }},
        {"WebM",
         {"libvpx", "libvorbis"},
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".webm"); },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_EQ(fs::path(AOutput).extension(), ".webm");
             ExpectAv(P, AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, 160, 120, 2.0);
         }},
        {"AudioOnlyTarget",
         {"libmp3lame"},
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".mp3", "", "MP3"); },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_EQ(fs::path(AOutput).extension(), ".mp3");
             EXPECT_EQ(P.AudioStreams, 1);
             EXPECT_EQ(P.AudioCodec, AV_CODEC_ID_MP3);
             EXPECT_NEAR(P.Seconds, 2.0, 0.3);
         }},
        {"Vcd",
         {"mpeg1video", "mp2"},
         // The AVI's time base (1/25) tells the norm: PAL.
         [] { return JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".vcd"); },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_TRUE(AOutput.size() > 8 && AOutput.ends_with("_vcd.mpg")) << AOutput;
             EXPECT_EQ(P.VideoCodec, AV_CODEC_ID_MPEG1VIDEO);
             EXPECT_EQ(P.AudioCodec, AV_CODEC_ID_MP2);
             EXPECT_EQ(P.Width, 352);
             EXPECT_EQ(P.Height, 288);
             EXPECT_NEAR(P.Seconds, 1.0, 0.3);
         }},
        {"CompressToALowerBitRate",
         {"libx264", "aac"},
         [] {
             auto job = Mp4Job(EngineFixture(TEngineFixture::AvMp4).FileName);
             job->FormatOpt().BitRate = 64000;
             job->FormatOpt().AudioFmt.AudioBitrate = "32 kbps";
             return job;
         },
         [](TFileConverTask& AJob, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 240, 2.0);
             const int64_t input = AJob.Inputs()[0]->file_info.BitRate;
             EXPECT_LT(P.BitRate, input / 2) << "input " << input;
             // 64 kbps of picture and 32 of sound, with room for a short clip's start.
             EXPECT_LT(P.BitRate, 2 * 96000);
         }},
        {"Rotation",
         {"libx264", "aac"},
         [] {
             auto job = Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName);
             job->avFilter().Settranspose(1);
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 120, 160, 2.0);
         }},
        {"PictureWatermark",
         {"libx264"},
         [] {
             // A red picture on a blue clip.
             auto job = Mp4Job(EngineFixture(TEngineFixture::VideoOnly).FileName);
             auto mark = std::make_unique<TVF_Watermark>();
             mark->filename = test_support::StillFixture();
             mark->x = 200;
             mark->y = 40;
             mark->w = 64;
             mark->h = 48;
             job->avFilter().watermark().push_back(std::move(mark));
             return job;
         },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_EQ(P.Width, 320);
             EXPECT_EQ(P.Height, 240);
             struct TSpot {
                 int X, Y;
                 bool Red;
             };
             // Inside the mark, and just outside each of its edges.
             for (const TSpot spot :
                  {TSpot{232, 64, true}, TSpot{205, 45, true}, TSpot{258, 83, true}, TSpot{192, 64, false},
                   TSpot{272, 64, false}, TSpot{232, 32, false}, TSpot{232, 96, false}}) {
                 const TRgbPixel pixel = FirstPicturePixel(AOutput, spot.X, spot.Y);
                 SCOPED_TRACE(std::to_string(spot.X) + "," + std::to_string(spot.Y));
                 if (spot.Red) {
                     EXPECT_GT(pixel.R, 180);
                     EXPECT_LT(pixel.B, 80);
                 } else {
                     EXPECT_LT(pixel.R, 80);
                     EXPECT_GT(pixel.B, 180);
                 }
             }
         }},
        {"OddInputToMp4",
         {"libx264", "aac"},
         [] { return Mp4Job(OddClip(321, 241)); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             // One column and one row more; nothing stretched.
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 322, 242, 1.0);
         }},
        {"SmallOddInputToMp4",
         {"libx264", "aac"},
         [] { return Mp4Job(OddClip(161, 121)); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 162, 122, 1.0);
         }},
        {"OddInputToMkvHevc",
         {"libx264", "libx265"},
         [] { return JobOf({OddClip(321, 241)}, ".mkv", "HEVC"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoCodec, AV_CODEC_ID_HEVC);
             EXPECT_EQ(P.Width, 322);
             EXPECT_EQ(P.Height, 242);
         }},
        {"OddInputRotated",
         {"libx264", "aac"},
         [] {
             auto job = Mp4Job(OddClip(161, 121));
             job->avFilter().Settranspose(1);
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 122, 162, 1.0);
         }},
        {"MergeWithAnOddFile",
         {"libx264", "aac"},
         []() -> std::unique_ptr<TFileConverTask> {
             return JobOf<TConcatTask>({OddClip(321, 241), Clip(160, 120)}, ".mp4", "H264", "AAC");
         },
         [](TFileConverTask& AJob, const std::string&, const TProbe& P) {
             auto& merge = dynamic_cast<TConcatTask&>(AJob);
             EXPECT_EQ(merge.FFJoiner().FileCount(), 2) << merge.FFJoiner().LastErrMsg();
             EXPECT_EQ(merge.FFJoiner().DesireVideoWidth(), 322);
             EXPECT_EQ(merge.FFJoiner().DesireVideoHeight(), 242);
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 322, 242, 2.0);
         }},
        {"DvdFrom25FpsMp4",
         {"mpeg2video", "ac3"},
         // MP4 keeps a time base that tells no norm; the frame rate does.
         [] { return JobOf({ClipOf("320x240", "25", ".mp4", "-c:v mpeg4 -q:v 4")}, ".dvd"); },
         [](TFileConverTask&, const std::string& AOutput, const TProbe& P) {
             EXPECT_TRUE(AOutput.ends_with("_dvd.mpg")) << AOutput;
             EXPECT_EQ(P.VideoCodec, AV_CODEC_ID_MPEG2VIDEO);
             EXPECT_EQ(P.Width, 720);
             EXPECT_EQ(P.Height, 576);
         }},
        {"DvdFromNtscMkv",
         {"mpeg2video", "ac3"},
         [] { return JobOf({ClipOf("320x240", "30000/1001", ".mkv", "-c:v mpeg4 -q:v 4")}, ".dvd"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoCodec, AV_CODEC_ID_MPEG2VIDEO);
             EXPECT_EQ(P.Width, 720);
             EXPECT_EQ(P.Height, 480);
         }},
        {"WmaWithAutoBitRate",
         {"wmav2"},
         [] {
             auto job = JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".wma");
             job->FormatOpt().AudioFmt.AudioBitrate = "Auto";
             job->FormatOpt().AudioFmt.SampleRate = "Auto";
             return job;
         },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoStreams, 0);
             EXPECT_EQ(P.AudioCodec, AV_CODEC_ID_WMAV2);
             EXPECT_NEAR(P.Seconds, 2.0, 0.3);
         }},
        {"M4aFromAVideo",
         {"aac"},
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".m4a", "", "AAC"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             EXPECT_EQ(P.VideoStreams, 0);
             EXPECT_EQ(P.AudioStreams, 1);
             EXPECT_EQ(P.AudioCodec, AV_CODEC_ID_AAC);
         }},
        {"XvidAvi",
         {"mpeg4", "libmp3lame"},
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".avi", "XVID", "MP3"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, 160, 120, 2.0);
             EXPECT_EQ(P.VideoTag, MKTAG('X', 'V', 'I', 'D'));
         }},
        {"XvidInMp4",
         {"mpeg4", "aac"},
         // A stored custom format: MP4 refuses the Xvid tag and keeps its own.
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".mp4", "XVID", "AAC"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 160, 120, 2.0);
         }},
        {"Av1",
         {"libsvtav1|libaom-av1"},
         [] { return JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".mp4", "AV1", "AAC"); },
         [](TFileConverTask&, const std::string&, const TProbe& P) {
             ExpectAv(P, AV_CODEC_ID_AV1, AV_CODEC_ID_AAC, 160, 120, 2.0);
         }},
        {"MergeOfThree",
         {"libx264", "aac"},
         []() -> std::unique_ptr<TFileConverTask> {
             return JobOf<TConcatTask>({Clip(320, 180), Clip(160, 120), Clip(160, 120)}, ".mp4", "H264", "AAC");
         },
         [](TFileConverTask& AJob, const std::string&, const TProbe& P) {
             EXPECT_EQ(AJob.getOutaduration() / 100000, 30u); // what the page shows: the sum
             ExpectAv(P, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 320, 180, 3.0);
         }},
    };
}

class ConversionTableTest : public ConverterTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(ConversionTableTest, ConvertsAndProbes) {
    const TRow& row = GetParam();
    // "a|b": either will do.
    for (const std::string& encoders : row.Encoders) {
        bool found = false;
        for (size_t start = 0; start <= encoders.size();) {
            const size_t bar = std::min(encoders.find('|', start), encoders.size());
            found = found || HasEncoder(encoders.substr(start, bar - start));
            start = bar + 1;
        }
        if (!found) GTEST_SKIP() << "no encoder " << encoders << " in this build";
    }
    TPage page;
    TFileConverTask* job = page.Own(row.Make());
    const std::string output = job->OutFilename();
    ASSERT_GE(page.Queue(job), 0);
    EXPECT_EQ(job->State(), TsWait);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
    EXPECT_TRUE(job->ErrorStr().empty());
    EXPECT_GT(job->ProgressInfo().FrameNumber + job->ProgressInfo().CurrentSize, 0);
    const TProbe probe = Probe(output);
    ASSERT_TRUE(probe.Error.empty()) << probe.Error;
    row.Check(*job, output, probe);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConversionTableTest, ::testing::ValuesIn(ConversionRows()),
                         [](const ::testing::TestParamInfo<TRow>& AInfo) { return AInfo.param.Name; });

TEST_F(ConverterTest, EveryEffectConverts) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    // Nine independent jobs through one runner, five at a time.
    TPage page;
    std::vector<TFileConverTask*> jobs;
    for (int effect = 1; effect <= 9; ++effect) {
        auto job = Mp4Job(EngineFixture(TEngineFixture::AvAvi).FileName);
        job->avFilter().Seteff(effect);
        jobs.push_back(page.Own(std::move(job)));
        ASSERT_GE(page.Queue(jobs.back()), 0) << "effect " << effect;
    }
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    for (int effect = 1; effect <= 9; ++effect) {
        TFileConverTask* job = jobs[effect - 1];
        SCOPED_TRACE("effect " + std::to_string(effect) + ": " + EffectFilterText(effect));
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
        const TProbe probe = Probe(job->OutFilename());
        ASSERT_TRUE(probe.Error.empty()) << probe.Error;
        EXPECT_EQ(probe.VideoCodec, AV_CODEC_ID_H264);
        EXPECT_GT(probe.Width, 0);
    }
}

// ------------------------------------------------------------------------------------------ the batch

TEST_F(ConverterTest, AtMostFiveJobsConvertAtOnce) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    TPage page;
    constexpr int Count = 8;
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(page.Queue(page.Own(Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName))), i);
    page.Runner.Start();
    // The first five start inside Start.
    EXPECT_EQ(page.MaxConverting, 5);
    ASSERT_TRUE(page.WaitBatch());

    EXPECT_EQ(page.MaxConverting, 5);
    for (const auto& job : page.Jobs) {
        EXPECT_EQ(job->State(), TsFinished) << page.Numbers[job.get()] << ": " << job->ErrorStr();
        EXPECT_TRUE(page.EverIn(job.get(), TsConverting));
        // Every job's own end reaches it before the end of the batch.
        EXPECT_LT(page.PositionOf("end:" + std::to_string(page.Numbers[job.get()])), page.PositionOf("all"));
    }
    EXPECT_EQ(std::count(page.Log.begin(), page.Log.end(), "all"), 1);
}

TEST_F(ConverterTest, CancelAndStopGiveTheirStates) {
    TPage page;
    std::vector<TFileConverTask*> running;
    for (int i = 0; i < 5; ++i)
        running.push_back(page.Own(LongJob()));
    TFileConverTask* waiting = page.Own(LongJob());
    for (const auto& job : page.Jobs)
        ASSERT_GE(page.Queue(job.get()), 0);
    page.Runner.Start();
    for (TFileConverTask* job : running)
        ASSERT_EQ(job->State(), TsConverting);
    ASSERT_EQ(waiting->State(), TsWait);

    // A waiting job is cancelled at once.
    page.Runner.CancelTask(waiting);
    EXPECT_EQ(waiting->State(), TsCancel);
    EXPECT_FALSE(page.States[waiting].back().InEndReport);

    // A converting one ends through its end report; its slot goes to the
    // cancelled job, which ends at once without converting.
    page.Runner.CancelTask(running[0]);
    ASSERT_TRUE(page.WaitEnd(running[0]));
    ASSERT_TRUE(page.WaitEnd(waiting));
    EXPECT_EQ(running[0]->State(), TsCancel);
    EXPECT_FALSE(running[0]->TerminateInfo().Finished);
    EXPECT_FALSE(running[0]->TerminateInfo().Exception) << running[0]->TerminateInfo().ExceptionMsg;
    for (const auto& change : page.States[running[0]])
        if (change.State == TsCancel) {
            EXPECT_TRUE(change.InEndReport);
        }
    EXPECT_EQ(waiting->State(), TsCancel);
    EXPECT_FALSE(page.EverIn(waiting, TsConverting));
    for (size_t i = 1; i < running.size(); ++i)
        EXPECT_EQ(running[i]->State(), TsConverting);

    // Stop cancels the rest.
    const int changes = page.RunnerStateChanges;
    page.Runner.Stop();
    EXPECT_EQ(page.RunnerStateChanges, changes + 1);
    ASSERT_TRUE(page.WaitBatch());
    for (TFileConverTask* job : running) {
        EXPECT_EQ(job->State(), TsCancel);
        EXPECT_FALSE(job->TerminateInfo().Finished);
        EXPECT_FALSE(job->TerminateInfo().Exception) << job->TerminateInfo().ExceptionMsg;
    }
    EXPECT_FALSE(page.Runner.IsWoking());
}

// The page's Cancel with five jobs converting tells them all at once and
// returns: the UI thread waits for none of their ends, which come through
// its calls as each conversion stops, and it serves other work meanwhile.
// Each job keeps the part it wrote, under its own name.
TEST_F(ConverterTest, StopTellsEveryJobAtOnceAndWaitsForNone) {
    TPage page;
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(page.Queue(page.Own(LongJob())), 0);
    page.Runner.Start();
    auto allWrote = [&] {
        return std::all_of(page.Jobs.begin(), page.Jobs.end(),
                           [](const auto& AJob) { return AJob->ProgressInfo().CurrentDuration > 0; });
    };
    ASSERT_TRUE(page.WaitStates(allWrote)) << page.Progress();

    // Returned while they still write: no output has a name of its own yet.
    page.Runner.Stop();
    EXPECT_TRUE(page.Ended.empty()) << page.Progress();
    for (const auto& job : page.Jobs) {
        EXPECT_EQ(job->State(), TsConverting);
        EXPECT_FALSE(fs::exists(job->OutFilename()));
    }
    EXPECT_TRUE(page.Runner.IsWoking());
    size_t endsWhenServed = page.Jobs.size();
    plat::Queue([&] { endsWhenServed = page.Ended.size(); });

    ASSERT_TRUE(page.WaitBatch());
    EXPECT_LT(endsWhenServed, page.Jobs.size());
    for (const auto& job : page.Jobs) {
        EXPECT_EQ(job->State(), TsCancel);
        EXPECT_FALSE(job->TerminateInfo().Finished);
        EXPECT_FALSE(job->TerminateInfo().Exception) << job->TerminateInfo().ExceptionMsg;
        const TOutputSummary kept = test_support::Summarize(job->OutFilename());
        ASSERT_TRUE(kept.Opened) << job->OutFilename();
        EXPECT_GT(kept.First(AVMEDIA_TYPE_VIDEO)->Packets, 0);
    }
    for (const auto& e : fs::directory_iterator(page.OutPath))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    EXPECT_FALSE(page.Runner.IsWoking());
}

// A row's Cancel among five running jobs: the call returns at once, and the
// job stops where it is: the pictures its encoder still holds back (x264
// looks dozens ahead, seconds of work beside the other conversions) are not
// made. What it wrote is kept and plays, and its slot goes to the job that
// waited, while the other four go on.
TEST_F(ConverterTest, ARowsCancelStopsItsJobWhereItIs) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    TPage page;
    TFileConverTask* cancelled = page.Own(LongJob(".mp4", "H264"));
    std::vector<TFileConverTask*> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(page.Own(LongJob()));
    TFileConverTask* waiting = page.Own(JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".avi", "MPEG4"));
    for (const auto& job : page.Jobs)
        ASSERT_GE(page.Queue(job.get()), 0);
    page.Runner.Start();
    ASSERT_EQ(waiting->State(), TsWait);
    // Well past the encoder's look-ahead: it holds pictures back from here on.
    ASSERT_TRUE(page.WaitStates([&] { return cancelled->ProgressInfo().CurrentDuration > 4000000; }))
        << page.Progress();

    page.Runner.CancelTask(cancelled);
    EXPECT_EQ(page.Ended.count(cancelled), 0u);
    EXPECT_EQ(cancelled->State(), TsConverting);
    EXPECT_FALSE(fs::exists(cancelled->OutFilename()));
    ASSERT_TRUE(page.WaitEnd(cancelled));
    EXPECT_EQ(cancelled->State(), TsCancel);
    EXPECT_FALSE(cancelled->TerminateInfo().Exception) << cancelled->TerminateInfo().ExceptionMsg;
    const TOutputSummary kept = test_support::Summarize(cancelled->OutFilename());
    ASSERT_TRUE(kept.Opened && kept.Probed) << cancelled->OutFilename();
    const int written = kept.First(AVMEDIA_TYPE_VIDEO)->Packets;
    const int handed = cancelled->ProgressInfo().FrameNumber;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, handed) << "the encoder was drained after the cancel";

    ASSERT_TRUE(page.WaitEnd(waiting));
    EXPECT_EQ(waiting->State(), TsFinished) << waiting->ErrorStr();
    for (TFileConverTask* job : others)
        EXPECT_EQ(job->State(), TsConverting);
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
}

// A runner goes when the program ends: conversions it cuts leave neither a
// file under their final names nor a temporary one. A user's Cancel keeps
// what was written.
TEST_F(ConverterTest, ARunnerFreedWhileJobsRunLeavesNoCutFile) {
    const std::string out = TestOutPath();
    auto written = [&](bool ATemporary) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(out))
            if ((e.path().filename().string().find(".part-") != std::string::npos) == ATemporary &&
                fs::file_size(e.path()) > 0)
                found.push_back(e.path().filename().string());
        return found;
    };
    std::vector<std::unique_ptr<TFileConverTask>> jobs; // outlive the runner
    {
        TPage page(out);
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(page.Queue(page.Own(LongJob())), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitStates([&] { return written(true).size() == 3; })) << page.Progress();
        TFileConverTask* cancelled = page.Jobs[0].get();
        page.Runner.CancelTask(cancelled);
        ASSERT_TRUE(page.WaitEnd(cancelled));
        EXPECT_EQ(written(false), std::vector<std::string>{fs::path(cancelled->OutFilename()).filename().string()});
        ASSERT_EQ(written(true).size(), 2u);
        jobs = std::move(page.Jobs);
    }
    EXPECT_EQ(written(true), std::vector<std::string>{});
    EXPECT_EQ(written(false).size(), 1u);
}

TEST_F(ConverterTest, FailingJobCarriesItsErrorText) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    TPage page;
    // The watermark's picture went away after the job was set up: the graph
    // that needs it is made once the conversion runs.
    auto failing = Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName);
    auto mark = std::make_unique<TVF_Watermark>();
    mark->filename = test_support::FixtureFolder() + "/deleted logo.png";
    mark->w = mark->h = 16;
    failing->avFilter().watermark().push_back(std::move(mark));
    TFileConverTask* job = page.Own(std::move(failing));
    TFileConverTask* good = page.Own(Mp4Job(EngineFixture(TEngineFixture::AvMkv).FileName));
    ASSERT_GE(page.Queue(job), 0);
    ASSERT_GE(page.Queue(good), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());

    EXPECT_EQ(job->State(), TsError);
    EXPECT_TRUE(job->TerminateInfo().Exception);
    EXPECT_FALSE(job->ErrorStr().empty());
    EXPECT_EQ(job->ErrorStr(), job->TerminateInfo().ExceptionMsg);
    // The runners' quiet logger does not swallow the reason.
    EXPECT_NE(job->ErrorStr().find("No such file or directory"), std::string::npos) << job->ErrorStr();
    // The other job of the batch is not held up by it.
    EXPECT_EQ(good->State(), TsFinished) << good->ErrorStr();
}

// ------------------------------------------------------------------------------------------ written length

// Ten seconds whose container tells its length up front (Matroska), copied
// into AFolder, where a test may cut it.
std::string TenSecondsCopy(const std::string& AFolder) {
    const std::string& made = test_support::LavfiFile(
        "ten_seconds.mkv", "testsrc=size=160x120:rate=25:duration=10[out0];sine=frequency=440:duration=10[out1]",
        "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2");
    const std::string copy = AFolder + "ten seconds.mkv";
    fs::copy_file(made, copy, fs::copy_options::overwrite_existing);
    return copy;
}

std::string FileText(const std::string& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length of a file as the reader finds it, in microseconds.
int64_t ReadLength(const std::string& AFile) {
    media::TFFDecoder reader;
    return reader.LoadFile(AFile) ? reader.FileStreamInfo().Duration : -1;
}

TEST(ConverterLength, ShortfallAndItsText) {
    const struct {
        int64_t Written, Expected;
        bool Short;
    } cases[] = {
        {17970000, 60010000, true}, {58900000, 60010000, false},                        // 2 % of a minute is 1.2 s
        {58700000, 60010000, true}, {9100000, 10000000, false},                         // a second of a short clip
        {8900000, 10000000, true},  {0, 3000000, true},          {-1, 10000000, false}, // not read back
        {5000000, -1, false},                                                           // nothing to compare with
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Written) + " of " + std::to_string(c.Expected));
        EXPECT_EQ(OutputFallsShort(c.Written, c.Expected), c.Short);
    }
    EXPECT_EQ(ShortOutputMessage(ShortOutputDefault, 17970000, 60010000),
              "The output is 17.97 s of the input's 60.01 s: the input ended early or changed");
    // A translation may put the lengths anywhere, or leave them out.
    EXPECT_EQ(ShortOutputMessage("%s von %s", 6634999, 60000000), "6.63 von 60.00");
    EXPECT_EQ(ShortOutputMessage("zu kurz", 1, 2), "zu kurz");
}

// An input cut while its job waits, or already cut when it was added, makes
// a shorter output with no error from the engine: the job fails and says how
// much was written. The part stays, as a Cancel keeps it.
TEST_F(ConverterTest, AnInputCutShortEndsAsAnErrorThatNamesBothLengths) {
    for (const bool cutBeforeAdding : {false, true}) {
        SCOPED_TRACE(cutBeforeAdding ? "cut before it was added" : "cut once its task was built");
        TPage page;
        fs::create_directories(page.OutPath + "in");
        const std::string clip = TenSecondsCopy(page.OutPath + "in/");
        auto cut = [&] { fs::resize_file(clip, fs::file_size(clip) * 3 / 10); };
        if (cutBeforeAdding) cut();
        TFileConverTask* job = page.Own(JobOf({clip}, ".mp4", "MPEG4", "AAC"));
        // The header still tells ten seconds; Matroska tells only the
        // file's length, that of its longest stream.
        const int64_t expected = job->Inputs().front()->file_info.Duration;
        ASSERT_NEAR(expected, 10000000, 100000);
        ASSERT_GE(page.Queue(job), 0);
        // The task has the file open: the conversion reads what is left of it.
        if (!cutBeforeAdding) cut();
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());

        EXPECT_EQ(job->State(), TsError);
        EXPECT_FALSE(job->TerminateInfo().Finished);
        const int64_t written = ReadLength(job->OutFilename());
        EXPECT_GT(written, 0);
        EXPECT_LT(written, 6000000);
        EXPECT_EQ(job->ErrorStr(), ShortOutputMessage(ShortOutputDefault, written, expected));
    }
}

// Lengths that differ from the input's container for a reason: the sound
// alone of a clip whose sound is shorter, the picture alone of one whose
// picture is, a still picture. And a whole input still finishes.
TEST_F(ConverterTest, OutputsAsLongAsTheirKeptStreamsFinish) {
    const std::string shortSound = test_support::LavfiFile(
        "short_sound.mp4", "testsrc=size=160x120:rate=25:duration=10[out0];sine=frequency=440:duration=3[out1]",
        "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2");
    const std::string shortPicture = test_support::LavfiFile(
        "short_picture.mp4", "testsrc=size=160x120:rate=25:duration=3[out0];sine=frequency=440:duration=10[out1]",
        "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2");
    const std::string still = test_support::LavfiFile("still.png", "testsrc=size=160x120:rate=25:duration=1",
                                                      "-frames:v 1 -c:v png -f image2");
    const struct {
        const char* Name;
        std::function<std::unique_ptr<TFileConverTask>(const std::string& AFolder)> Make;
        double Seconds; // of the output
    } cases[] = {
        {"whole input",
         [](const std::string& AFolder) { return JobOf({TenSecondsCopy(AFolder)}, ".mp4", "MPEG4", "AAC"); }, 10},
        {"sound target, shorter sound", [&](const std::string&) { return JobOf({shortSound}, ".wav"); }, 3},
        {"picture alone, shorter picture",
         [&](const std::string&) {
             auto job = JobOf({shortPicture}, ".mp4", "MPEG4");
             job->FormatOpt().enableAudio = false;
             return job;
         },
         3},
        {"still picture", [&](const std::string&) { return JobOf({still}, ".mp4", "MPEG4"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPage page;
        TFileConverTask* job = page.Own(c.Make(page.OutPath));
        ASSERT_GE(page.Queue(job), 0) << job->ErrorStr();
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
        EXPECT_NEAR(static_cast<double>(ReadLength(job->OutFilename())) / 1e6, c.Seconds, 0.5);
    }
}

// ------------------------------------------------------------------------------------------ whole or not

// 3 s of silence, then 5 s of two tones: LAME's VBR spends its smallest
// frames on the silence, and without a Xing header the reader guesses the
// length from the first frames' bit rate, far above the 8 s.
const std::string& SilentStartVbrMp3() {
    return test_support::LavfiFile(
        "silent start vbr.mp3",
        "aevalsrc=exprs=if(lt(t\\,3)\\,0\\,0.5*sin(2*PI*440*t))|if(lt(t\\,3)\\,0\\,0.5*sin(2*PI*660*t))"
        ":s=44100:d=8",
        "-c:a libmp3lame -q:a 2 -write_xing 0");
}

// 4 s of a tone at a constant rate, with its header.
const std::string& PlainMp3() {
    return test_support::LavfiFile("plain.mp3", "sine=frequency=550:sample_rate=44100:duration=4",
                                   "-c:a libmp3lame -b:a 128k -ac 2");
}

// Raw AAC (ADTS) has no length of its own: the reader guesses it from the
// first frames, short for sound loud first, long for sound quiet first.
const std::string& LoudThenSilentWav() {
    return test_support::LavfiFile(
        "loud then silent.wav", "aevalsrc=exprs=if(lt(t\\,3)\\,0.7*(2*random(0)-1)\\,0):s=44100:d=8", "-c:a pcm_s16le");
}

const std::string& QuietThenLoudAac() {
    return test_support::LavfiFile("quiet then loud.aac",
                                   "aevalsrc=exprs=if(lt(t\\,3)\\,0\\,0.7*(2*random(0)-1)):s=44100:d=8",
                                   "-c:a aac -b:a 128k");
}

// Ten seconds of MJPEG pictures beside ten of (silent) PCM sound in a
// QuickTime file, whose index tells each stream's length: the pictures of
// the last four seconds are blanked, so the picture stream ends at 6 s as
// read while the sound goes on to 10 s.
const std::string& PicturesCutUnderWholeSound() {
    static const std::string file = [] {
        const std::string& made = test_support::LavfiFile(
            "mjpeg and pcm.mov", "testsrc=size=160x120:rate=25:duration=10[out0];aevalsrc=exprs=0:s=44100:d=10[out1]",
            "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le");
        std::string bytes = FileText(made);
        // Each picture is one JPEG from its start marker to its end marker;
        // silence holds no such bytes.
        std::vector<size_t> starts;
        for (size_t at = bytes.find("\xFF\xD8\xFF"); at != std::string::npos; at = bytes.find("\xFF\xD8\xFF", at + 1))
            starts.push_back(at);
        if (starts.size() != 250) throw std::runtime_error("expected 250 pictures in " + made);
        for (size_t i = 150; i < starts.size(); ++i) {
            const size_t end = bytes.find("\xFF\xD9", starts[i]);
            if (end == std::string::npos) throw std::runtime_error("a picture without its end in " + made);
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end + 2), '\0');
        }
        const std::string cut = test_support::FixtureFolder() + "/pictures cut under whole sound.mov";
        std::ofstream(cut, std::ios::binary) << bytes;
        return cut;
    }();
    return file;
}

// A copy of AFile in AFolder under AName, for a row that changes it.
std::string CopyIn(const std::string& AFile, const std::string& AFolder, const std::string& AName) {
    fs::create_directories(AFolder + "in");
    const std::string copy = AFolder + "in/" + AName;
    fs::copy_file(AFile, copy, fs::copy_options::overwrite_existing);
    return copy;
}

void CutTo30Percent(const std::string& AFile) {
    fs::resize_file(AFile, fs::file_size(AFile) * 3 / 10);
}

// What a user does to an input while it converts; the conversion reads on
// from the file it opened.
void MoveToAnotherFolder(const std::string& AFile) {
    const fs::path file(AFile);
    const fs::path folder = file.parent_path() / "moved";
    fs::create_directories(folder);
    fs::rename(file, folder / file.filename());
}

void RenameInItsFolder(const std::string& AFile) {
    fs::rename(AFile, AFile + ".old");
}

void Delete(const std::string& AFile) {
    fs::remove(AFile);
}

// One job from real files through the runner, with the state it must end in
// and, for a finished one, how long its output must decode to.
struct TWholeRow {
    std::string Name;
    std::vector<std::string> Encoders;
    // The job, its inputs in AFolder where the row changes them.
    std::function<std::unique_ptr<TFileConverTask>(const std::string& AFolder)> Make;
    // Done to the job's files as its conversion starts (the task has them
    // open); nothing when empty.
    std::function<void(TFileConverTask& AJob)> WhileConverting;
    TTaskStatus State;
    // Finished: the seconds the output decodes to (the longer of its sound
    // and its pictures), from the inputs as they decode.
    std::function<double(TFileConverTask& AJob)> Seconds;
    // Failed: what the error names.
    std::string ErrorHas;
};

void PrintTo(const TWholeRow& ARow, std::ostream* AStream) {
    *AStream << ARow.Name;
}

double Decoded(const std::string& AFile) {
    return test_support::DecodedLength(AFile).Longer();
}

std::vector<TWholeRow> WholeRows() {
    const std::string shortText = "The output is ";
    // The sum of what the merge's files decode to.
    auto inputsDecoded = [](TFileConverTask& AJob) {
        double sum = 0;
        for (const auto& input : AJob.Inputs())
            sum += Decoded(input->Filename);
        return sum;
    };
    const auto steady = [] { return TimedClip("320x240", 4, "-c:v mpeg4 -q:v 4"); };
    auto twoClips = [steady](const std::string& AFolder) {
        return JobOf<TConcatTask>({CopyIn(steady(), AFolder, "first.mp4"), CopyIn(steady(), AFolder, "second.mp4")},
                                  ".mp4", "MPEG4", "AAC");
    };
    auto oneClip = [steady](const std::string& AFolder) {
        return JobOf({CopyIn(steady(), AFolder, "clip.mp4")}, ".mp4", "MPEG4", "AAC");
    };
    // What the clip decodes to as it was made: its copy may be gone.
    auto steadyDecoded = [steady](TFileConverTask& AJob) {
        return Decoded(steady()) * static_cast<double>(AJob.Inputs().size());
    };
    // The job's inputs, each as the row does it to one.
    auto toInputs = [](std::vector<size_t> AIndexes, void (*AAction)(const std::string&)) {
        return [AIndexes, AAction](TFileConverTask& AJob) {
            for (const size_t index : AIndexes)
                AAction(AJob.Inputs()[index]->Filename);
        };
    };
    return {
        {"VbrMp3WithASilentStartToAuto",
         {"libmp3lame", "aac"},
         [](const std::string&) { return JobOf({SilentStartVbrMp3()}, ".MP4"); },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"VbrMp3WithASilentStartToM4a",
         {"libmp3lame", "aac"},
         [](const std::string&) { return JobOf({SilentStartVbrMp3()}, ".m4a", "", "AAC"); },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"LoudThenSilentToRawAac",
         {"aac"},
         [](const std::string&) { return JobOf({LoudThenSilentWav()}, ".aac", "", "AAC"); },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"RawAacToAuto",
         {"aac"},
         [](const std::string&) { return JobOf({QuietThenLoudAac()}, ".MP4"); },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"SteadyClipToAuto",
         {"libx264", "aac"},
         [steady](const std::string&) { return JobOf({steady()}, ".MP4"); },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"InputCutWhileItConverts",
         {"aac"},
         [](const std::string& AFolder) { return JobOf({TenSecondsCopy(AFolder)}, ".mp4", "MPEG4", "AAC"); },
         [](TFileConverTask& AJob) { CutTo30Percent(AJob.Inputs()[0]->Filename); },
         TsError,
         nullptr,
         shortText},
        // Another file put in its place by a rename: the one opened is
        // still read, whole.
        {"InputReplacedByARenameWhileItConverts",
         {"aac"},
         oneClip,
         [](TFileConverTask& AJob) {
             const std::string& input = AJob.Inputs()[0]->Filename;
             const std::string other = input + ".new";
             fs::copy_file(Clip(320, 240), other);
             fs::rename(other, input);
         },
         TsFinished,
         steadyDecoded,
         ""},
        // Written over where it lies: what is read is not what was opened.
        {"InputRewrittenWhileItConverts",
         {"aac"},
         oneClip,
         [](TFileConverTask& AJob) {
             fs::copy_file(Clip(320, 240), AJob.Inputs()[0]->Filename, fs::copy_options::overwrite_existing);
         },
         TsError,
         nullptr,
         shortText},
        {"InputWrittenToWhileItConverts",
         {"aac"},
         oneClip,
         [](TFileConverTask& AJob) {
             std::ofstream(AJob.Inputs()[0]->Filename, std::ios::binary | std::ios::app) << "appended";
         },
         TsError,
         nullptr,
         "clip.mp4: the file changed while it was converted"},
        {"InputMovedWhileItConverts",
         {"aac"},
         oneClip,
         toInputs({0}, MoveToAnotherFolder),
         TsFinished,
         steadyDecoded,
         ""},
        {"InputRenamedWhileItConverts",
         {"aac"},
         oneClip,
         toInputs({0}, RenameInItsFolder),
         TsFinished,
         steadyDecoded,
         ""},
        {"InputDeletedWhileItConverts", {"aac"}, oneClip, toInputs({0}, Delete), TsFinished, steadyDecoded, ""},
        {"PicturesCutUnderWholeSound",
         {"aac"},
         [](const std::string&) { return JobOf({PicturesCutUnderWholeSound()}, ".mp4", "MPEG4", "AAC"); },
         nullptr,
         TsError,
         nullptr,
         shortText},
        {"MergeOfAVbrMp3AndAPlainOne",
         {"libmp3lame", "aac"},
         [](const std::string&) {
             return JobOf<TConcatTask>({SilentStartVbrMp3(), PlainMp3()}, ".MP4");
         },
         nullptr,
         TsFinished,
         inputsDecoded,
         ""},
        {"MergeWhoseFirstFileIsCut",
         {"aac"},
         twoClips,
         [](TFileConverTask& AJob) { CutTo30Percent(AJob.Inputs()[0]->Filename); },
         TsError,
         nullptr,
         "first.mp4: the file changed while it was merged"},
        {"MergeWhoseSecondFileIsCut",
         {"aac"},
         twoClips,
         [](TFileConverTask& AJob) { CutTo30Percent(AJob.Inputs()[1]->Filename); },
         TsError,
         nullptr,
         "second.mp4: the file changed while it was merged"},
        {"MergeWhoseFirstFileIsMoved",
         {"aac"},
         twoClips,
         toInputs({0}, MoveToAnotherFolder),
         TsFinished,
         steadyDecoded,
         ""},
        // A merge opens each file when it comes to it: the first with the
        // merge, the others by their names later, so one renamed or deleted
        // before then is missing, and named.
        {"MergeWhoseSecondFileIsRenamed",
         {"aac"},
         twoClips,
         toInputs({1}, RenameInItsFolder),
         TsError,
         nullptr,
         "second.mp4: No such file or directory"},
        {"MergeWhoseFilesAreDeleted",
         {"aac"},
         twoClips,
         toInputs({0, 1}, Delete),
         TsError,
         nullptr,
         "second.mp4: No such file or directory"},
    };
}

class WholeTableTest : public ConverterTest, public ::testing::WithParamInterface<TWholeRow> {};

// What was read decides whether an input was whole, and the written length
// is what the muxer took: a length the libraries only guess never fails a
// conversion, and a merge puts each file right after the one before.
TEST_P(WholeTableTest, EndsAsItMustWithItsLength) {
    const TWholeRow& row = GetParam();
    for (const std::string& encoder : row.Encoders)
        if (!HasEncoder(encoder)) GTEST_SKIP() << "no encoder " << encoder << " in this build";
    TPage page;
    TFileConverTask* job = page.Own(row.Make(page.OutPath));
    if (row.WhileConverting)
        page.OnConverting = [&](TFileConverTask* AJob) {
            if (AJob == job) row.WhileConverting(*job);
        };
    ASSERT_GE(page.Queue(job), 0) << job->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());

    const std::string output = job->OutFilename();
    const test_support::TDecodedLength length = test_support::DecodedLength(output);
    const double decoded = length.Opened ? length.Longer() : -1;
    std::printf(
        "%s: %s; output decodes to %.3f s (sound %.3f s, pictures %.3f s, largest hole %.3f s)%s%s\n", row.Name.c_str(),
        job->State() == TsFinished ? "finished"
        : job->State() == TsError  ? "error"
                                   : "other",
        decoded, length.Audio, length.Video, length.Hole, job->ErrorStr().empty() ? "" : ": ", job->ErrorStr().c_str());
    EXPECT_EQ(job->State(), row.State) << job->ErrorStr();
    if (row.State == TsFinished) {
        EXPECT_EQ(job->ErrorStr(), "");
        EXPECT_NEAR(decoded, row.Seconds(*job), 0.1);
        EXPECT_LE(length.Hole, 0.1);
    } else {
        EXPECT_NE(job->ErrorStr().find(row.ErrorHas), std::string::npos) << job->ErrorStr();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WholeTableTest, ::testing::ValuesIn(WholeRows()),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// ------------------------------------------------------------------------------------------ merges by content

// One file of a merge: its tone (0: it has no sound) and its colour (none:
// it has no pictures) tell it apart in the output.
struct TMergeFile {
    std::string File;
    int Tone = 0;
    bool Coloured = false;
    int R = 0, G = 0, B = 0;
};

// A merge through the runner, its files as made in AFolder; a finished one
// is checked by what it shows and sounds like, a failed one by its error.
struct TMergeRow {
    std::string Name;
    std::vector<std::string> Encoders;
    std::function<std::vector<TMergeFile>(const std::string& AFolder)> Files;
    TTaskStatus State;
    std::string ErrorHas;
};

void PrintTo(const TMergeRow& ARow, std::ostream* AStream) {
    *AStream << ARow.Name;
}

// Three seconds of a colour and a tone at 160x120; APictures and ASound are
// filters after each source ("setpts=PTS+1/TB" starts it a second late), an
// empty source is left out.
TMergeFile ToneClip(const std::string& AName, const std::string& AColour, std::array<int, 3> ARgb, int ATone,
                    const std::string& AOptions, const std::string& APictures = std::string(),
                    const std::string& ASound = std::string()) {
    std::string sources;
    if (!AColour.empty()) sources = "color=c=" + AColour + ":s=160x120:r=25:d=3" + APictures + "[out0]";
    if (ATone) {
        if (!sources.empty()) sources += ";";
        sources += "sine=frequency=" + std::to_string(ATone) + ":sample_rate=44100:duration=3" + ASound +
                   (AColour.empty() ? "" : "[out1]");
    }
    TMergeFile file;
    file.File = test_support::LavfiFile(AName, sources, AOptions);
    file.Tone = ATone;
    file.Coloured = !AColour.empty();
    file.R = ARgb[0];
    file.G = ARgb[1];
    file.B = ARgb[2];
    return file;
}

const char* const Mp4Options = "-c:v mpeg4 -q:v 4 -c:a aac -ar 44100 -ac 2";

TMergeFile RedClip() {
    return ToneClip("red 300.mp4", "red", {255, 0, 0}, 300, Mp4Options);
}

TMergeFile CyanClip() {
    return ToneClip("cyan 1100.mp4", "cyan", {0, 255, 255}, 1100, Mp4Options);
}

// A copy of AFile in AFolder under AName, cut to AShare of its bytes: its
// header still tells the whole length.
std::string CutCopy(const std::string& AFile, const std::string& AFolder, const std::string& AName, double AShare) {
    const std::string copy = CopyIn(AFile, AFolder, AName);
    fs::resize_file(copy, static_cast<uintmax_t>(static_cast<double>(fs::file_size(copy)) * AShare));
    return copy;
}

std::vector<TMergeRow> MergeRows() {
    const std::string shortText = ": The output is ";
    return {
        {"SoundOneSecondLate",
         {"aac"},
         [](const std::string&) {
             return std::vector<TMergeFile>{
                 RedClip(),
                 ToneClip("blue 500 sound late.mp4", "blue", {0, 0, 255}, 500, Mp4Options, "", ",asetpts=PTS+1/TB"),
                 CyanClip()};
         },
         TsFinished,
         ""},
        {"PicturesOneSecondLate",
         {"aac"},
         [](const std::string&) {
             return std::vector<TMergeFile>{
                 RedClip(),
                 ToneClip("green 700 pictures late.mkv", "green", {0, 128, 0}, 700, Mp4Options, ",setpts=PTS+1/TB"),
                 CyanClip()};
         },
         TsFinished,
         ""},
        {"MpegTsWithSoundLate",
         {"aac", "mpeg2video", "mp2"},
         [](const std::string&) {
             return std::vector<TMergeFile>{RedClip(),
                                            ToneClip("yellow 900 sound late.ts", "yellow", {255, 255, 0}, 900,
                                                     "-c:v mpeg2video -q:v 4 -c:a mp2 -ar 44100 -ac 2 -f mpegts", "",
                                                     ",asetpts=PTS+0.48/TB"),
                                            CyanClip()};
         },
         TsFinished,
         ""},
        {"PicturesWithAGapBetweenClips",
         {"aac"},
         [](const std::string&) {
             // A screen recorder's way: no picture while nothing changes.
             return std::vector<TMergeFile>{RedClip(),
                                            ToneClip("orange 1900 gap.mkv", "orange", {255, 165, 0}, 1900, Mp4Options,
                                                     ",select=not(between(t\\,1\\,1.6))"),
                                            CyanClip()};
         },
         TsFinished,
         ""},
        {"MatroskaShorterThanItsHeader",
         {"aac"},
         [](const std::string& AFolder) {
             TMergeFile six;
             six.File =
                 CutCopy(test_support::LavfiFile(
                             "white 1300 six seconds.mkv",
                             "color=c=white:s=160x120:r=25:d=6[out0];sine=frequency=1300:duration=6[out1]", Mp4Options),
                         AFolder, "short.mkv", 0.375);
             return std::vector<TMergeFile>{RedClip(), six, CyanClip()};
         },
         TsError,
         "short.mkv" + shortText},
        {"Mp3ShorterThanItsXingHeader",
         {"aac", "libmp3lame"},
         [](const std::string& AFolder) {
             TMergeFile twenty;
             twenty.File = CutCopy(test_support::LavfiFile("tone 1700 twenty seconds.mp3",
                                                           "sine=frequency=1700:sample_rate=44100:duration=20",
                                                           "-c:a libmp3lame -b:a 128k -ac 2"),
                                   AFolder, "short.mp3", 0.5);
             return std::vector<TMergeFile>{RedClip(), twenty, CyanClip()};
         },
         TsError,
         "short.mp3" + shortText},
        {"SoundOnlyFileBetweenClips",
         {"aac", "libmp3lame"},
         [](const std::string&) {
             return std::vector<TMergeFile>{
                 RedClip(), ToneClip("tone 1500.mp3", "", {0, 0, 0}, 1500, "-c:a libmp3lame -b:a 128k -ac 2"),
                 CyanClip()};
         },
         TsFinished,
         ""},
        {"BrowserRecordingOfAStillPageFirst",
         {"aac", "libvpx-vp9", "libopus"},
         [](const std::string& AFolder) {
             // A picture a second, no length and no index: the clip after it
             // keeps its own rate and its place beside its sound.
             TMergeFile still = ToneClip("blue 500 a picture a second.webm", "blue", {0, 0, 255}, 500,
                                         "-c:v libvpx-vp9 -b:v 50k -c:a libopus -ar 48000 -live 1 "
                                         "-cluster_time_limit 1000",
                                         ",fps=1");
             const std::string browser = AFolder + "still page.webm";
             test_support::WriteBytes(browser, test_support::AsBrowserWrites(test_support::FileBytes(still.File)));
             still.File = browser;
             return std::vector<TMergeFile>{still, RedClip()};
         },
         TsFinished,
         ""},
        {"SilentClipBetweenClips",
         {"aac"},
         [](const std::string&) {
             return std::vector<TMergeFile>{
                 RedClip(), ToneClip("magenta silent.mp4", "magenta", {255, 0, 255}, 0, "-c:v mpeg4 -q:v 4"),
                 CyanClip()};
         },
         TsFinished,
         ""},
    };
}

class MergeTableTest : public ConverterTest, public ::testing::WithParamInterface<TMergeRow> {};

// Each file of a merge keeps its sound against its pictures: its place is
// where the one before ended, its tone and its colour start where its own
// streams start in it, a file without pictures shows the pad colour and one
// without sound is silent for its length, with no hole in either track. A
// file that gives less than its header tells fails the merge, named.
TEST_P(MergeTableTest, EachFileKeepsItsPlace) {
    const TMergeRow& row = GetParam();
    for (const std::string& encoder : row.Encoders)
        if (!HasEncoder(encoder)) GTEST_SKIP() << "no encoder " << encoder << " in this build";
    TPage page;
    const std::vector<TMergeFile> files = row.Files(page.OutPath);
    std::vector<std::string> names;
    for (const TMergeFile& file : files)
        names.push_back(file.File);
    TFileConverTask* job = page.Own(JobOf<TConcatTask>(names, ".mp4", "MPEG4", "AAC"));
    ASSERT_GE(page.Queue(job), 0) << job->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    std::printf("%s: %s%s%s\n", row.Name.c_str(), job->State() == TsFinished ? "finished" : "not finished",
                job->ErrorStr().empty() ? "" : ": ", job->ErrorStr().c_str());
    ASSERT_EQ(job->State(), row.State) << job->ErrorStr();
    if (row.State != TsFinished) {
        EXPECT_NE(job->ErrorStr().find(row.ErrorHas), std::string::npos) << job->ErrorStr();
        return;
    }

    constexpr double Frame = 0.04;
    const test_support::TDecodedContent out = test_support::DecodedContent(job->OutFilename());
    ASSERT_TRUE(out.Opened);
    const double outStart = std::min(out.SoundStart(), out.PicturesStart());
    double start = 0; // where the file begins in the output
    for (size_t i = 0; i < files.size(); ++i) {
        const TMergeFile& file = files[i];
        SCOPED_TRACE(fs::path(file.File).filename().string());
        // The file's own timing: where its tone and its colour start from
        // its first sample or picture, and how long it lasts.
        const test_support::TDecodedContent in = test_support::DecodedContent(file.File);
        double origin = 1e9, end = 0;
        if (file.Tone) {
            origin = std::min(origin, in.SoundStart());
            end = std::max(end, in.SoundStart() + in.SoundSeconds());
        }
        if (file.Coloured) {
            origin = std::min(origin, in.PicturesStart());
            end = std::max(end, in.PicturesEnd(Frame));
        }
        const double length = end - origin;
        const double at = outStart + start;
        std::printf("  %s at %.3f s for %.3f s:", fs::path(file.File).filename().string().c_str(), start, length);
        if (file.Tone) {
            const double own = in.FirstTone(file.Tone) - origin;
            const double heard = out.FirstTone(file.Tone) - outStart;
            std::printf(" tone %d Hz at %.3f s (own %.3f s)", file.Tone, heard, own);
            EXPECT_NEAR(heard, start + own, 0.07) << "tone " << file.Tone;
            if (own > 0.2) {
                EXPECT_TRUE(out.SilentBetween(at + 0.06, at + own - 0.06)) << "silence before the tone";
            }
        } else {
            std::printf(" silent");
            EXPECT_TRUE(out.SilentBetween(at + 0.1, at + length - 0.1)) << "silence for the file's length";
        }
        if (file.Coloured) {
            const double own = in.FirstPicture(file.R, file.G, file.B) - origin;
            const double shown = out.FirstPicture(file.R, file.G, file.B) - outStart;
            std::printf(", colour at %.3f s (own %.3f s)", shown, own);
            EXPECT_NEAR(shown, start + own, 0.07) << "colour " << file.R << "," << file.G << "," << file.B;
            // Bars are black in a merge; pictures that end before the sound
            // stay on their last one.
            if (own > 0.2) {
                EXPECT_TRUE(out.PicturesAre(at + 0.06, at + own - 0.06, 0, 0, 0)) << "pad before";
            }
            EXPECT_TRUE(out.PicturesAre(at + own + 0.02, at + length - 0.06, file.R, file.G, file.B))
                << "the file's colour to its end";
        } else {
            std::printf(", pad colour");
            EXPECT_TRUE(out.PicturesAre(at + 0.1, at + length - 0.1, 0, 0, 0)) << "pad colour for the file's length";
        }
        std::printf("\n");
        start += length;
    }
    const test_support::TDecodedLength length = test_support::DecodedLength(job->OutFilename());
    std::printf("  output: sound %.3f s, pictures %.3f s, largest hole %.3f s, files end to end %.3f s\n", length.Audio,
                length.Video, length.Hole, start);
    EXPECT_LE(length.Hole, 0.1);
    EXPECT_NEAR(length.Audio, start, 0.15);
    EXPECT_NEAR(length.Video, start, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Files, MergeTableTest, ::testing::ValuesIn(MergeRows()),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// The descriptors this process holds open, by what each refers to.
std::multiset<std::string> OpenDescriptors() {
    std::multiset<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The walk's own descriptor is on the folder walked.
        if (target.rfind("/proc/", 0) != 0) open.insert(target);
    }
    return open;
}

// The process may hold at most ASoft files open while this lives.
class TOpenFileLimit {
public:
    explicit TOpenFileLimit(rlim_t ASoft) {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit limit = FSaved;
        limit.rlim_cur = ASoft;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~TOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }

private:
    rlimit FSaved{};
};

// A merge holds one of its files open at a time, so one of more files than
// the process may hold open at once finishes with every file; when it ends
// its files are given back, though its row stays on the page.
TEST_F(ConverterTest, AMergeOfMoreFilesThanMayBeOpenAtOnceFinishesWhole) {
    namespace fs = std::filesystem;
    const std::string& tiny = test_support::LavfiFile(
        "tiny.mkv", "color=c=red:s=64x48:r=25:d=0.2[out0];sine=frequency=500:sample_rate=44100:duration=0.2[out1]",
        "-c:v mpeg4 -q:v 4 -c:a pcm_s16le");
    constexpr int Files = 100;
    const fs::path folder = test_support::TestFolder("many_files");
    std::vector<std::string> files;
    for (int i = 0; i < Files; ++i) {
        files.push_back((folder / ("clip " + std::to_string(i) + ".mkv")).string());
        fs::copy_file(tiny, files.back(), fs::copy_options::overwrite_existing);
    }
    TPage page;
    // A first merge starts what a run keeps (the runner's threads, the
    // libraries' own files).
    TFileConverTask* first = page.Own(JobOf<TConcatTask>({files[0], files[1]}, ".mp4", "MPEG4", "AAC"));
    ASSERT_GE(page.Queue(first), 0) << first->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    ASSERT_EQ(first->State(), TsFinished) << first->ErrorStr();

    TFileConverTask* job = page.Own(JobOf<TConcatTask>(files, ".mp4", "MPEG4", "AAC"));
    const std::multiset<std::string> before = OpenDescriptors();
    {
        const TOpenFileLimit limit(64);
        ASSERT_LT(before.size() + 10, 64u);
        ASSERT_GE(page.Queue(job), 0) << job->ErrorStr();
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
    }
    const std::multiset<std::string> after = OpenDescriptors();
    EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
    const test_support::TDecodedLength length = test_support::DecodedLength(job->OutFilename());
    std::printf("  %d files: sound %.3f s, pictures %.3f s, largest hole %.3f s; %zu descriptors before, %zu after\n",
                Files, length.Audio, length.Video, length.Hole, before.size(), after.size());
    EXPECT_NEAR(length.Audio, Files * 0.2, 0.15);
    EXPECT_NEAR(length.Video, Files * 0.2, 0.15);
    // The finished job still on its page holds none of its files.
    EXPECT_EQ(after, before);
}

// ------------------------------------------------------------------------------------------ a failed write

// Files of this process grow no further than ABytes while it lives: a write
// past that fails (EFBIG), as one to a full disk does (ENOSPC).
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t ABytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = ABytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FSignal)(int) = SIG_DFL;
};

// A full disk: the first write that fails ends the conversion, with that
// write's reason whole, and leaves nothing under the output's name.
TEST_F(ConverterTest, AFailedWriteEndsTheConversionWithItsReason) {
    TPage page;
    // An hour of pictures: a conversion that went on would not end for minutes.
    TFileConverTask* job = page.Own(LongJob());
    ASSERT_GE(page.Queue(job), 0);
    constexpr rlim_t Limit = 256 * 1024;
    auto temporaries = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(page.OutPath))
            if (e.path().filename().string().find(".part-") != std::string::npos) found.push_back(e.path());
        return found;
    };
    std::optional<std::chrono::steady_clock::time_point> filled;
    {
        TFileSizeLimit limit(Limit);
        page.Runner.Start();
        ASSERT_TRUE(test_support::WaitWhileProgressing(
            Serve,
            [&] {
                if (!filled)
                    for (const fs::path& temporary : temporaries()) {
                        std::error_code error;
                        if (fs::file_size(temporary, error) >= Limit) filled = std::chrono::steady_clock::now();
                    }
                return page.Ended.count(job) > 0;
            },
            [&] { return page.Progress(); }));
    }
    if (filled)
        std::printf("ended %.3f s after its output reached the limit\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - *filled).count());
    EXPECT_EQ(job->State(), TsError);
    EXPECT_EQ(job->ErrorStr(), "Error writing " + job->OutFilename() + ": File too large");
    // What fitted was converted, not the hour.
    EXPECT_LT(job->ProgressInfo().CurrentDuration, 60 * 1000000);
    EXPECT_FALSE(fs::exists(job->OutFilename()));
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(ConverterTest, RefusedJobsLeaveNoTask) {
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    const std::string missing = test_support::FixtureFolder() + "/no such clip.avi";
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TFileConverTask>(const std::string& AOutPath)> Make;
        TTaskStatus State;      // after AddTask
        std::string ErrorStart; // empty: any text but an empty one
        std::string ErrorHas;
    };
    const TCase cases[] = {
        {"second input cannot be opened",
         [&](const std::string& AOutPath) {
             auto job = JobOf({clip}, ".avi", "MPEG4");
             auto second = std::make_unique<TTaskInputFile>();
             second->Filename = missing;
             job->addInput(std::move(second));
             job->SetOutPath(AOutPath);
             return job;
         },
         TsOpen, "", "no such clip.avi"},
        {"output folder missing",
         [&](const std::string& AOutPath) {
             auto job = JobOf({clip}, ".avi", "MPEG4");
             job->SetOutPath(AOutPath + "missing/folder/");
             return job;
         },
         TsOpen, "", "missing/folder"},
        {"options refused",
         [&](const std::string& AOutPath) {
             // No container claims the extension.
             auto job = JobOf({clip}, ".nosuchcontainer", "MPEG4");
             job->SetOutPath(AOutPath);
             return job;
         },
         TsOpen, "", "nosuchcontainer"},
        {"forged sound format",
         [&](const std::string& AOutPath) {
             // The reader probes it (the container is sound), the runner
             // refuses it before the engine sizes anything by its rate.
             auto job = JobOf({GigahertzWav()}, ".mp3", "", "MP3");
             job->SetOutPath(AOutPath);
             return job;
         },
         TsOpen, "", "gigahertz.wav: audio stream #0: unsupported sample rate 1000000000 Hz"},
        {"output folder through a file",
         [&](const std::string& AOutPath) {
             std::ofstream(AOutPath + "a file") << "not a folder";
             auto job = JobOf({clip}, ".avi", "MPEG4");
             job->SetOutPath(AOutPath + "a file/");
             return job;
         },
         TsOpen, "", ": Not a directory"},
        {"output folder in a loop of links",
         [&](const std::string& AOutPath) {
             if (!fs::is_symlink(AOutPath + "loop")) fs::create_directory_symlink("loop", AOutPath + "loop");
             auto job = JobOf({clip}, ".avi", "MPEG4");
             job->SetOutPath(AOutPath + "loop/");
             return job;
         },
         TsOpen, "", ": Too many levels of symbolic links"},
        {"input path of 3000 bytes",
         [&](const std::string& AOutPath) {
             auto job = JobOf({clip}, ".avi", "MPEG4");
             job->Inputs().front()->Filename = test_support::OverLongPathFixture();
             job->SetOutPath(AOutPath);
             return job;
         },
         TsOpen, "", test_support::OverLongPathFixture() + ": File name too long"},
        {"no input: building raises",
         [&](const std::string& AOutPath) {
             auto job = std::make_unique<TFileConverTask>();
             job->SetOutPath(AOutPath);
             return job;
         },
         TsError, "Failed to load file", ""},
    };
    const std::string outPath = TestOutPath();
    // Queued, a job is refused once its files have been opened aside; it
    // ends as one refused at once.
    for (const bool queued : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (queued ? ", queued" : ""));
            TConverter runner(ProgramFolder());
            auto job = c.Make(outPath);
            int errors = 0;
            job->SetOnError([&](plat::TObject*) { ++errors; });
            if (queued) {
                runner.QueueTask(job.get());
                runner.Start();
                ASSERT_TRUE(test_support::WaitWhileProgressing(
                    Serve, [&] { return !runner.IsWoking(); }, [&] { return std::to_string(job->State()); }));
            } else {
                EXPECT_EQ(runner.AddTask(job.get()), -1);
            }
            EXPECT_EQ(job->State(), c.State);
            EXPECT_GE(errors, 1);
            if (c.ErrorStart.empty()) {
                EXPECT_FALSE(job->ErrorStr().empty());
            } else {
                EXPECT_EQ(job->ErrorStr(), c.ErrorStart);
            }
            if (!c.ErrorHas.empty()) {
                EXPECT_NE(job->ErrorStr().find(c.ErrorHas), std::string::npos) << job->ErrorStr();
            }
            // Nothing was left in the encoder: starting runs nothing.
            runner.Start();
            EXPECT_FALSE(runner.IsWoking());
            EXPECT_NO_THROW(runner.Clear());
            // Cancelling a job the runner does not hold changes nothing.
            const TTaskStatus before = job->State();
            runner.CancelTask(job.get());
            EXPECT_EQ(job->State(), before);
        }
    EXPECT_EQ(TConverter(ProgramFolder()).AddTask(nullptr), -1);
}

// A file the job did not write is never replaced, whatever the overwrite
// setting and whether it came before the first run or between runs: the job
// writes the next free name instead. Its own earlier output is written again.
TEST_F(ConverterTest, AFileTheJobDidNotWriteIsNeverReplaced) {
    const std::string foreign = "a file of the user's";
    const struct {
        const char* Name;
        bool Overwrite;
        bool RunFirst;   // the job has converted once before the file comes
        bool PutForeign; // a file of someone else's lies under the job's name
    } cases[] = {
        {"before a retry", true, true, true},
        {"before the first run, overwrite", true, false, true},
        {"before the first run, keep", false, false, true},
        {"own output, rerun", true, true, false},
    };
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPage page;
        page.Runner.SetIsOverwrite(c.Overwrite);
        TFileConverTask* job = page.Own(JobOf({clip}, ".avi", "MPEG4"));
        auto convert = [&] {
            ASSERT_GE(page.Queue(job), 0);
            page.Runner.Start();
            ASSERT_TRUE(page.WaitBatch());
            ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
        };
        const std::string chosen = job->OutFilename();
        if (c.RunFirst) {
            convert();
            if (HasFatalFailure()) return;
            ASSERT_EQ(job->OutFilename(), chosen);
        }
        if (c.PutForeign) {
            fs::remove(chosen);
            std::ofstream(chosen, std::ios::binary) << foreign;
        }
        convert();
        if (HasFatalFailure()) return;
        if (c.PutForeign) {
            EXPECT_TRUE(FileText(chosen) == foreign) << "the user's file was replaced";
            EXPECT_NE(job->OutFilename(), chosen);
        } else {
            EXPECT_EQ(job->OutFilename(), chosen);
        }
        EXPECT_EQ(Probe(job->OutFilename()).VideoCodec, AV_CODEC_ID_MPEG4);
    }
}

// An input whose name fills the folder's limit (83 three-byte characters and
// ".mp4": 253 bytes) leaves no room for the output name's digits: the
// outputs of a plain, a compressed and a merge job lose characters of the
// base name, and convert.
TEST_F(ConverterTest, AnInputWhoseNameFillsTheFolderLimitConverts) {
    const std::string outPath = TestOutPath();
    std::string han;
    for (int i = 0; i < 83; ++i)
        han += "\xE6\xBC\xA2";
    fs::create_directories(outPath + "in");
    const std::string input = outPath + "in/" + han + ".mp4";
    fs::copy_file(Clip(160, 120), input);
    TPage page(outPath);
    TFileConverTask* plain = page.Own(JobOf({input}, ".avi", "MPEG4"));
    TFileConverTask* compressed = page.Own(JobOf({input}, ".mp4", "MPEG4", "AAC"));
    compressed->FormatOpt().BitRate = 300000;
    TFileConverTask* merged = page.Own(JobOf<TConcatTask>({input, input}, ".mkv", "MPEG4"));
    for (TFileConverTask* job : {plain, compressed, merged})
        ASSERT_GE(page.Queue(job), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    for (TFileConverTask* job : {plain, compressed, merged}) {
        SCOPED_TRACE(job->OutFilename());
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
        const std::string name = fs::path(job->OutFilename()).filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(name.starts_with(han.substr(0, 81 * 3))) << name;
        const TProbe probe = Probe(job->OutFilename());
        EXPECT_EQ(probe.Error, "");
        EXPECT_EQ(probe.VideoCodec, AV_CODEC_ID_MPEG4);
        EXPECT_NEAR(probe.Seconds, job == merged ? 2.0 : 1.0, 0.2);
    }
}

TEST_F(ConverterTest, ALaterJobNeverWritesOverAnEarlierJobsOutput) {
    TPage page;
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    auto convert = [&](TFileConverTask* AJob) {
        ASSERT_GE(page.Queue(AJob), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        ASSERT_EQ(AJob->State(), TsFinished) << AJob->ErrorStr();
    };
    TFileConverTask* first = page.Own(JobOf({clip}, ".avi", "MPEG4"));
    const std::string firstName = first->OutFilename();
    convert(first);
    const std::string firstBytes = FileText(firstName);
    // The page drops the finished job; the next one may well get its address.
    const void* firstAddress = first;
    page.Jobs.pop_back();
    TFileConverTask* second = page.Own(JobOf({clip}, ".avi", "MPEG4"));
    if (static_cast<const void*>(second) == firstAddress)
        std::printf("note: the second job reuses the first's address\n");
    EXPECT_NE(second->OutFilename(), firstName);
    convert(second);
    EXPECT_TRUE(fs::exists(second->OutFilename()));
    EXPECT_EQ(FileText(firstName), firstBytes);
}

TEST_F(ConverterTest, ProgressReachesTheJobOnTheUiThread) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    TPage page;
    TFileConverTask* job = page.Own(Mp4Job(EngineFixture(TEngineFixture::AvMp4).FileName));
    std::vector<std::thread::id> threads;
    std::vector<media::TProgressInfo> reports;
    job->SetOnProgress([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, job);
        threads.push_back(std::this_thread::get_id());
        reports.push_back(job->ProgressInfo());
    });
    const int index = page.Queue(job);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
    ASSERT_FALSE(reports.empty());
    for (const std::thread::id id : threads)
        EXPECT_EQ(id, plat::MainThreadID());
    const media::TProgressInfo& last = reports.back();
    EXPECT_EQ(last.TaskIndex, index);
    EXPECT_EQ(last.Data, job);
    EXPECT_GT(last.FrameNumber, 0);
    EXPECT_GT(last.CurrentSize, 0);
    EXPECT_NEAR(static_cast<double>(last.CurrentDuration) / 1e6, 2.0, 0.3);
}

TEST_F(ConverterTest, MergeWantsTheLargestWidthAndHeight) {
    struct TCase {
        std::vector<std::pair<int, int>> Sizes;
        int Width, Height;
    };
    // Stand-ins for 1280x720 with two 640x480; the maxima may come from
    // different files.
    const TCase cases[] = {
        {{{320, 180}, {160, 120}, {160, 120}}, 320, 180},
        {{{160, 120}, {320, 120}, {160, 240}}, 320, 240},
    };
    for (const TCase& c : cases) {
        TPage page;
        std::vector<std::string> files;
        for (const auto& [w, h] : c.Sizes)
            files.push_back(Clip(w, h));
        auto* job = page.Own(JobOf<TConcatTask>(files, ".avi", "MPEG4"));
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        ASSERT_GE(page.Queue(job), 0);
        EXPECT_EQ(job->State(), TsWait);
        EXPECT_TRUE(job->ErrorStr().empty());
        EXPECT_EQ(job->FFJoiner().FileCount(), 3);
        EXPECT_EQ(job->FFJoiner().DesireVideoWidth(), c.Width);
        EXPECT_EQ(job->FFJoiner().DesireVideoHeight(), c.Height);
    }
}

TEST_F(ConverterTest, MergeOfUnlikeClipsKeepsEveryPictureAndPadsInBlack) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    struct TCase {
        const char* Name;
        std::string First, Second;
    };
    // A wide first clip and a 4:3 second one, so the second part has bars
    // left and right.
    const TCase cases[] = {
        {"H.264 4:4:4 then 4:2:0", TimedClip("640x360", 2, "-c:v libx264 -preset ultrafast -pix_fmt yuv444p"),
         TimedClip("320x240", 2, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p")},
        {"H.264 then MPEG-4", TimedClip("640x360", 2, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"),
         TimedClip("320x240", 2, "-c:v mpeg4 -q:v 4")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPage page;
        auto* job = page.Own(JobOf<TConcatTask>({c.First, c.Second}, ".mp4", "H264", "AAC"));
        const std::string output = job->OutFilename();
        ASSERT_GE(page.Queue(job), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
        const auto [video, audio] = StreamSeconds(output);
        EXPECT_NEAR(video, 4.0, 0.3);
        EXPECT_NEAR(audio, 4.0, 0.3);
        // The left bar beside the second clip, and the clip itself.
        const TRgbPixel bar = PixelAt(output, 3.0, 10, 180);
        EXPECT_LT(std::max({bar.R, bar.G, bar.B}), 40) << bar.R << "," << bar.G << "," << bar.B;
        EXPECT_GE(bar.R, 0);
        const TRgbPixel inside = PixelAt(output, 3.0, 320, 180);
        EXPECT_GT(std::max({inside.R, inside.G, inside.B}), 60);
    }
}

TEST_F(ConverterTest, MergeThatLosesAClipsPicturesFails) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "no encoder libx264 in this build";
    // A picture track without a picture: its second of sound has nothing
    // to show.
    const std::string empty = test_support::LavfiFile(
        "empty_picture_track.mkv",
        "testsrc=size=320x240:rate=25:duration=1,select=0[out0];sine=frequency=440:duration=1[out1]",
        "-c:v mpeg4 -c:a aac -ar 44100 -ac 2");
    TPage page;
    auto* job = page.Own(JobOf<TConcatTask>({Clip(320, 240), empty}, ".mp4", "H264", "AAC"));
    ASSERT_GE(job->Inputs()[1]->VideoStreamIndex, 0) << "the fixture lost its picture track";
    const std::string output = job->OutFilename();
    ASSERT_GE(page.Queue(job), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(job->State(), TsError);
    EXPECT_NE(job->ErrorStr().find("empty_picture_track.mkv"), std::string::npos) << job->ErrorStr();
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(ConverterTest, MergeOfAFileThatWentIsRefused) {
    TPage page;
    const fs::path gone = fs::path(page.OutPath) / "gone.mp4";
    fs::copy_file(Clip(160, 120), gone, fs::copy_options::overwrite_existing);
    auto* job = page.Own(JobOf<TConcatTask>({Clip(320, 240), gone.string()}, ".mp4", "H264", "AAC"));
    fs::remove(gone);
    EXPECT_EQ(page.Runner.AddTask(job), -1);
    EXPECT_EQ(job->State(), TsOpen);
    EXPECT_NE(job->ErrorStr().find("gone.mp4"), std::string::npos) << job->ErrorStr();
    EXPECT_FALSE(page.Runner.IsWoking());
}

TEST_F(ConverterTest, CompressLandsNearTheSizeTheDialogShows) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Encoders;
        std::function<std::string()> Input;
        std::string Ext, VideoEnc, AudioEnc;
        double Share; // of the input's overall rate
    };
    const TCase cases[] = {
        {"30 s of 720p H.264/AAC to 40 % as MP4",
         {"libx264", "aac"},
         [] {
             return test_support::LavfiFile(
                 "compress_720p.mp4",
                 "testsrc=size=1280x720:rate=10:duration=30[out0];sine=frequency=440:duration=30[out1]",
                 "-c:v libx264 -preset ultrafast -c:a aac -b:a 128k -ar 44100 -ac 2");
         },
         ".mp4",
         "H264",
         "AAC",
         0.4},
        {"5 s of small H.264/AAC at the dialog's default 70 %",
         {"libx264", "aac"},
         [] {
             return test_support::LavfiFile(
                 "compress_short.mp4",
                 "testsrc=size=320x240:rate=25:duration=5[out0];sine=frequency=440:duration=5[out1]",
                 "-c:v libx264 -preset ultrafast -crf 30 -c:a aac -b:a 96k -ar 44100 -ac 2");
         },
         ".mp4",
         "H264",
         "AAC",
         0.7},
        {"64 kbit/s MP3 to 60 %",
         {"libmp3lame"},
         [] {
             return test_support::LavfiFile("compress_64k.mp3", "sine=frequency=440:duration=12",
                                            "-c:a libmp3lame -b:a 64k");
         },
         ".mp3",
         "",
         "MP3",
         0.6},
        {"AAC in M4A to 60 %",
         {"aac"},
         [] {
             return test_support::LavfiFile("compress_aac.m4a", "sine=frequency=440:duration=12",
                                            "-c:a aac -b:a 128k -ar 44100 -ac 2");
         },
         ".m4a",
         "",
         "AAC",
         0.6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool found = true;
        for (const std::string& encoder : c.Encoders)
            found = found && HasEncoder(encoder);
        if (!found) continue;
        TPage page;
        auto* job = page.Own(JobOf({c.Input()}, c.Ext, c.VideoEnc, c.AudioEnc));
        const TTaskInputFile& input = *job->Inputs().front();
        ASSERT_GT(input.file_info.BitRate, 0);
        // What the dialog writes and shows.
        job->FormatOpt().BitRate = std::llround(static_cast<double>(input.file_info.BitRate) * c.Share);
        const double shown = static_cast<double>(job->getOutSize());
        const std::string output = job->OutFilename();
        ASSERT_GE(page.Queue(job), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
        const auto size = static_cast<double>(fs::file_size(output));
        // Near the size shown from 10 s on; never above the input's.
        if (input.file_info.Duration >= 10000000) {
            EXPECT_LE(size, shown * 1.1) << "shown " << shown;
            EXPECT_GE(size, shown * 0.7) << "shown " << shown;
        }
        EXPECT_LT(size, static_cast<double>(input.FileSize));
    }
}

TEST_F(ConverterTest, AudioTargetsEstimateTheirOwnSize) {
    struct TCase {
        const char* Name;
        const char* Encoder;
        std::string Ext, AudioEnc, AudioBitrate, SampleRate, Channel;
    };
    // A picture file, so its overall rate is far from the sound's.
    const TCase cases[] = {
        {"MP3 High quality", "libmp3lame", ".mp3", "MP3", "192 kbps", "44100 Hz", "2"},
        {"M4A without a preset rate", "aac", ".m4a", "AAC", "", "", ""},
        {"WAV", "pcm_s16le", ".wav", "WAV", "Auto", "44100 Hz", "2"},
    };
    const std::string input = test_support::LavfiFile(
        "estimate_source.mp4", "testsrc=size=640x360:rate=25:duration=4[out0];sine=frequency=440:duration=4[out1]",
        "-c:v mpeg4 -q:v 2 -c:a aac -b:a 96k -ar 44100 -ac 2");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!HasEncoder(c.Encoder)) continue;
        TPage page;
        auto* job = page.Own(JobOf({input}, c.Ext, "", c.AudioEnc));
        job->FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        job->FormatOpt().AudioFmt.SampleRate = c.SampleRate;
        job->FormatOpt().AudioFmt.Channel = c.Channel;
        const auto estimate = static_cast<double>(job->getOutSize());
        const std::string output = job->OutFilename();
        ASSERT_GE(page.Queue(job), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        ASSERT_EQ(job->State(), TsFinished) << job->ErrorStr();
        const auto size = static_cast<double>(fs::file_size(output));
        EXPECT_NEAR(estimate, size, size * 0.25) << "estimate " << estimate << ", output " << size;
    }
}

TEST_F(ConverterTest, IsWokingHoldsDuringABatchOnly) {
    TPage page;
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(page.Queue(page.Own(JobOf({clip}, ".avi", "MPEG4"))), 0);
    EXPECT_FALSE(page.Runner.IsWoking());
    page.Runner.Start();
    EXPECT_EQ(page.RunnerStateChanges, 1);
    EXPECT_TRUE(page.Runner.IsWoking());
    EXPECT_THROW(page.Runner.Clear(), plat::Exception);
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_FALSE(page.Runner.IsWoking());
    EXPECT_NO_THROW(page.Runner.Clear());
    for (const auto& job : page.Jobs)
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();

    // Finished jobs are queued again only by the page; the runner runs a
    // second batch from index 0.
    TFileConverTask* again = page.Jobs[0].get();
    EXPECT_EQ(page.Queue(again), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(again->State(), TsFinished) << again->ErrorStr();
}

// 100 MiB of free heap blocks below one still in use, which glibc keeps
// resident: they stand for what a job's threads leave free in their arenas.
class TFreedBelowKept {
public:
    TFreedBelowKept() {
        constexpr size_t Blocks = 1600, BlockSize = 64 << 10; // blocks the heap itself serves
        std::vector<char*> blocks;
        for (size_t i = 0; i <= Blocks; ++i) {
            auto* block = static_cast<char*>(std::malloc(BlockSize));
            if (!block) throw std::bad_alloc();
            std::fill_n(block, BlockSize, 'x');
            blocks.push_back(block);
        }
        // The highest stays: the heap cannot shrink past it.
        std::sort(blocks.begin(), blocks.end());
        FKept = blocks.back();
        blocks.pop_back();
        for (char* block : blocks)
            std::free(block);
    }
    ~TFreedBelowKept() { std::free(FKept); }
    TFreedBelowKept(const TFreedBelowKept&) = delete;
    TFreedBelowKept& operator=(const TFreedBelowKept&) = delete;

private:
    char* FKept = nullptr;
};

// A batch's threads leave hundreds of megabytes free in their heap arenas,
// which glibc keeps resident; the end of the batch gives them back.
TEST_F(ConverterTest, ABatchsEndGivesTheHeapsFreeMemoryBack) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator keeps its own";
    TFreedBelowKept freed;
    const long before = test_support::ResidentKiB();
    {
        TPage page;
        TFileConverTask* job = page.Own(JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".avi", "MPEG4"));
        ASSERT_GE(page.Queue(job), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
    } // a runner that goes waits for what it gives back
    const long after = test_support::ResidentKiB();
    EXPECT_LT(after, before - 50 * 1024) << "resident KiB before the batch " << before << ", after " << after;
}

// So does the end of each job, while the batch goes on: a long batch would
// otherwise hold what every arena ever had at its most.
TEST_F(ConverterTest, AJobsEndGivesTheHeapsFreeMemoryBackWhileTheBatchGoesOn) {
    if (!test_support::GlibcHeap) GTEST_SKIP() << "the sanitizer's allocator keeps its own";
    TPage page;
    TFileConverTask* running = page.Own(LongJob());
    TFileConverTask* job = page.Own(JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".avi", "MPEG4"));
    ASSERT_GE(page.Queue(running), 0);
    ASSERT_GE(page.Queue(job), 0);
    long before = 0;
    {
        TFreedBelowKept freed;
        before = test_support::ResidentKiB();
        page.Runner.Start();
        ASSERT_TRUE(page.WaitEnd(job));
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
        ASSERT_EQ(running->State(), TsConverting);
        plat::WaitForHeapTrims();
        const long after = test_support::ResidentKiB();
        EXPECT_LT(after, before - 50 * 1024) << "resident KiB before the job " << before << ", after its end " << after;
    }
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
}

TEST_F(ConverterTest, JobQueuedWhileTasksRunStartsWithoutAnotherStart) {
    TPage page;
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(page.Queue(page.Own(LongJob())), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.Runner.IsWoking());
    // A free slot takes it at once.
    ASSERT_EQ(page.Queue(page.Own(LongJob())), 4);
    EXPECT_EQ(page.Jobs[4]->State(), TsConverting);
    EXPECT_EQ(page.MaxConverting, 5);

    // With every slot taken, it takes the slot of the first one that ends.
    TFileConverTask* late = page.Own(JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".avi", "MPEG4"));
    ASSERT_EQ(page.Queue(late), 5);
    EXPECT_EQ(late->State(), TsWait);
    page.Runner.CancelTask(page.Jobs[1].get());
    ASSERT_TRUE(page.WaitEnd(late));
    EXPECT_EQ(late->State(), TsFinished) << late->ErrorStr();
    EXPECT_LT(page.PositionOf("end:1"), page.PositionOf("converting:5"));
    EXPECT_EQ(page.MaxConverting, 5);
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_FALSE(page.Runner.IsWoking());
}

TEST_F(ConverterTest, JobQueuedFromTheLastEndReportStillRuns) {
    // The batch has ended in the encoder, but its final report has not been
    // handled yet: the job queued now must not go with the batch's tasks.
    TPage page;
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    ASSERT_EQ(page.Queue(page.Own(JobOf({clip}, ".avi", "MPEG4"))), 0);
    TFileConverTask* next = page.Own(JobOf({clip}, ".avi", "MPEG4"));
    page.AfterFirstEnd = [&](TFileConverTask*) {
        EXPECT_TRUE(page.Runner.IsWoking());
        EXPECT_GE(page.Runner.AddTask(next), 0) << next->ErrorStr();
    };
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(next->State(), TsFinished) << next->ErrorStr();
    EXPECT_LT(page.PositionOf("end:1"), page.PositionOf("all"));
    EXPECT_EQ(std::count(page.Log.begin(), page.Log.end(), "all"), 1);
    EXPECT_FALSE(page.Runner.IsWoking());
    EXPECT_TRUE(fs::exists(next->OutFilename()));
}

// A named pipe in place of a clip: whoever opens it waits until Open lets
// the clip's bytes through, so a build that opens it is held up meanwhile.
class TGatedClip {
public:
    TGatedClip() : Path(TestOutPath() + "gated.mkv"), FClip(EngineFixture(TEngineFixture::AvMkv).FileName) {
        if (::mkfifo(Path.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + Path);
    }
    ~TGatedClip() {
        Open();
        // A reader of our own lets the writer through when no build opened the pipe.
        const int reader = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK);
        FWriter.join();
        if (reader >= 0) ::close(reader);
    }
    TGatedClip(const TGatedClip&) = delete;
    TGatedClip& operator=(const TGatedClip&) = delete;

    void Open() {
        if (FWriter.joinable()) return;
        FWriter = std::thread([this] {
            // A reader that goes before the end makes the write fail, not the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            const int out = ::open(Path.c_str(), O_WRONLY);
            if (out < 0) return;
            // The whole clip fits: the writer never waits for the reader's pace.
            ::fcntl(out, F_SETPIPE_SZ, 1 << 20);
            const std::string bytes = FileText(FClip);
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(out);
        });
    }
    // Queues ACount jobs of the clip on the page, the first reading it
    // through the pipe, and starts the runner.
    std::vector<TFileConverTask*> QueueJobs(TPage& APage, int ACount) {
        std::vector<TFileConverTask*> jobs;
        for (int i = 0; i < ACount; ++i) {
            jobs.push_back(APage.Own(JobOf({FClip}, ".avi", "MPEG4")));
            if (i == 0) jobs[0]->Inputs()[0]->Filename = Path;
            EXPECT_TRUE(APage.Runner.QueueTask(jobs.back())) << jobs.back()->ErrorStr();
        }
        APage.Runner.Start();
        return jobs;
    }

    const std::string Path;

private:
    const std::string FClip;
    std::thread FWriter;
};

TEST_F(ConverterTest, QueuedJobsWaitAtOnceWhileTheirFilesAreOpenedAside) {
    TPage page;
    TGatedClip gated;
    const std::vector<TFileConverTask*> jobs = gated.QueueJobs(page, 3);
    TFileConverTask *held = jobs[0], *next = jobs[1], *cancelled = jobs[2];

    // The first input cannot be opened yet, and nobody waits for it here.
    for (const auto& job : page.Jobs)
        EXPECT_EQ(job->State(), TsWait);
    EXPECT_TRUE(page.Runner.IsWoking());
    // A job that is not being built yet is cancelled at once.
    page.Runner.CancelTask(cancelled);
    EXPECT_EQ(cancelled->State(), TsCancel);

    gated.Open();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(held->State(), TsFinished) << held->ErrorStr();
    EXPECT_EQ(next->State(), TsFinished) << next->ErrorStr();
    EXPECT_LT(page.PositionOf("converting:0"), page.PositionOf("converting:1"));
    EXPECT_EQ(cancelled->State(), TsCancel);
    EXPECT_FALSE(page.EverIn(cancelled, TsConverting));
    EXPECT_FALSE(fs::exists(cancelled->OutFilename()));
    EXPECT_FALSE(page.Runner.IsWoking());
}

TEST_F(ConverterTest, QueuedJobsConvertTogether) {
    TPage page;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(page.Runner.QueueTask(page.Own(LongJob())));
    page.Runner.Start();
    // Endless conversions: a job left for a free slot would wait for good.
    EXPECT_TRUE(page.WaitStates([&] { return page.MaxConverting == 3; })) << page.MaxConverting;
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
}

// A long batch starts with its first job built, not once every job is: the
// job after the first waits for its file here, and the first converts
// meanwhile; the third joins the batch once it is built.
TEST_F(ConverterTest, ABatchStartsWithTheFirstJobBuilt) {
    TPage page;
    TGatedClip gated;
    TFileConverTask* first = page.Own(LongJob());
    TFileConverTask* held = page.Own(JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".avi", "MPEG4"));
    held->Inputs()[0]->Filename = gated.Path;
    TFileConverTask* third = page.Own(JobOf({EngineFixture(TEngineFixture::AvMkv).FileName}, ".avi", "MPEG4"));
    for (TFileConverTask* job : {first, held, third})
        ASSERT_TRUE(page.Runner.QueueTask(job)) << job->ErrorStr();
    page.Runner.Start();
    ASSERT_TRUE(page.WaitStates([&] { return first->State() == TsConverting; }))
        << "the batch waited for every job to be built";
    EXPECT_EQ(held->State(), TsWait);

    gated.Open();
    ASSERT_TRUE(page.WaitEnd(held));
    ASSERT_TRUE(page.WaitEnd(third));
    EXPECT_EQ(held->State(), TsFinished) << held->ErrorStr();
    EXPECT_EQ(third->State(), TsFinished) << third->ErrorStr();
    // The endless one kept the batch running all along.
    EXPECT_EQ(page.BatchEnds, 0);
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(first->State(), TsCancel);
}

// A task waiting for a slot has made no file yet, not even a temporary one:
// five conversions run, seven are built, five files are being written.
TEST_F(ConverterTest, OnlyRunningJobsHaveTemporaryOutputs) {
    TPage page;
    auto files = [&](bool ATemporary) {
        int count = 0;
        for (const auto& e : fs::directory_iterator(page.OutPath))
            if ((e.path().filename().string().find(".part-") != std::string::npos) == ATemporary) ++count;
        return count;
    };
    for (int i = 0; i < 7; ++i)
        ASSERT_GE(page.Queue(page.Own(LongJob())), 0);
    EXPECT_EQ(files(true) + files(false), 0);
    page.Runner.Start();
    ASSERT_TRUE(page.WaitStates([&] { return files(true) == 5; })) << files(true);
    EXPECT_EQ(page.MaxConverting, 5);
    // A Cancel ends a job where it is, and a part that holds nothing yet is
    // not kept: each of the five has written some of its part first.
    ASSERT_TRUE(page.WaitStates([&] {
        return std::count_if(page.Jobs.begin(), page.Jobs.end(),
                             [](const auto& AJob) { return AJob->ProgressInfo().CurrentDuration > 0; }) == 5;
    }));
    // Stopped, the five keep their parts as a Cancel does; the two that never
    // ran leave nothing.
    page.Runner.Stop();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(files(true), 0);
    EXPECT_EQ(files(false), 5);
}

TEST_F(ConverterTest, StopWhileJobsAreBuiltCancelsThemAndConvertsNothing) {
    TPage page;
    TGatedClip gated;
    TFileConverTask* next = gated.QueueJobs(page, 2)[1];
    // Stop waits for the build in hand, wherever it is by then, and drops it.
    gated.Open();
    page.Runner.Stop();
    EXPECT_FALSE(page.Runner.IsWoking());
    for (const auto& job : page.Jobs)
        EXPECT_EQ(job->State(), TsCancel);
    plat::CheckSynchronize(0);
    for (const auto& job : page.Jobs) {
        EXPECT_FALSE(page.EverIn(job.get(), TsConverting));
        EXPECT_FALSE(fs::exists(job->OutFilename()));
    }

    // The runner takes jobs again.
    ASSERT_TRUE(page.Runner.QueueTask(next));
    page.Runner.Start();
    ASSERT_TRUE(page.WaitBatch());
    EXPECT_EQ(next->State(), TsFinished) << next->ErrorStr();
}

TEST_F(ConverterTest, JobQueuedAsTheBatchEndsRunsOnceBuilt) {
    // The batch ends while the job's files are still being opened.
    TPage page;
    const std::string clip = EngineFixture(TEngineFixture::AvAvi).FileName;
    ASSERT_EQ(page.Queue(page.Own(JobOf({clip}, ".avi", "MPEG4"))), 0);
    TFileConverTask* next = page.Own(JobOf({clip}, ".avi", "MPEG4"));
    page.AfterFirstEnd = [&](TFileConverTask*) {
        EXPECT_TRUE(page.Runner.QueueTask(next)) << next->ErrorStr();
        page.Runner.Start();
    };
    page.Runner.Start();
    ASSERT_TRUE(page.WaitEnd(next)) << "state " << next->State();
    EXPECT_EQ(next->State(), TsFinished) << next->ErrorStr();
    ASSERT_TRUE(page.WaitStates([&] { return !page.Runner.IsWoking(); })) << page.Progress();
}

TEST_F(ConverterTest, RunnerFreedWhileConvertingStopsItsTasks) {
    const std::string outPath = TestOutPath();
    std::vector<std::unique_ptr<TFileConverTask>> jobs;
    auto runner = std::make_unique<TConverter>(ProgramFolder());
    int reports = 0;
    runner->SetOnTaskFinished([&](plat::TObject*, const media::TTerminateInfo&) { ++reports; });
    for (int i = 0; i < 7; ++i) {
        jobs.push_back(LongJob());
        jobs.back()->SetOutPath(outPath);
        ASSERT_GE(runner->AddTask(jobs.back().get()), 0) << jobs.back()->ErrorStr();
    }
    runner->Start();
    ASSERT_TRUE(runner->IsWoking());
    // The page goes away mid-batch: nothing reaches it any more, and the
    // engines are stopped rather than left writing.
    runner.reset();
    EXPECT_EQ(reports, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(jobs[i]->State(), TsConverting);
    EXPECT_EQ(jobs[5]->State(), TsWait);
    // Whatever is still queued for the UI thread finds nobody.
    plat::CheckSynchronize(0);
    EXPECT_EQ(reports, 0);
}

TEST_F(ConverterTest, LoggerLivesWhileAnyRunnerDoes) {
    auto first = std::make_unique<TConverter>(ProgramFolder());
    engine::TFFLogger* shared = engine::FFLogger();
    EXPECT_TRUE(static_cast<bool>(shared->OnLog()));
    EXPECT_EQ(shared->LogLevel(), engine::llQuiet);
    {
        TPage page; // a second page with a runner of its own
        EXPECT_EQ(engine::FFLogger(), shared);
        first.reset();
        // Still the runners' logger, and the libraries' messages of a
        // conversion still reach it.
        EXPECT_EQ(engine::FFLogger(), shared);
        EXPECT_TRUE(static_cast<bool>(engine::FFLogger()->OnLog()));
        TFileConverTask* job = page.Own(JobOf({EngineFixture(TEngineFixture::AvAvi).FileName}, ".avi", "MPEG4"));
        ASSERT_GE(page.Queue(job), 0);
        page.Runner.Start();
        ASSERT_TRUE(page.WaitBatch());
        EXPECT_EQ(job->State(), TsFinished) << job->ErrorStr();
        EXPECT_EQ(engine::FFLogger(), shared);
    }
    // The last runner took it along: a fresh logger has no handler.
    EXPECT_FALSE(static_cast<bool>(engine::FFLogger()->OnLog()));
}

// A fresh process, so that no test before it has loaded the libraries.
TEST(ConverterLibrariesDeathTest, ARunnerLoadsTheLibrariesWithItsFirstJobOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TConverter runner(ProgramFolder());
            if (engine::FFLoader().Loaded(engine::avUtil)) std::_Exit(1); // an idle runner holds none
            TFileConverTask job;                                          // no input: building it fails
            runner.AddTask(&job);
            if (!engine::FFLoader().Loaded(engine::EngineLibraries)) std::_Exit(2);
            std::_Exit(engine::TFFLoader::LibraryPath() == ProgramFolder() + "Libs" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
