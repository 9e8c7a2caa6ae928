// Inputs as the probe reads them and what their conversions give: a length
// the libraries only guess is measured, and the job's size estimate follows
// it; a cover picture is no video, and an MP3, FLAC or M4A output keeps it as
// its cover, made a PNG where the target takes no picture of its format;
// H.264 and MPEG-4 made from any picture format are 8-bit 4:2:0, which
// players play.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/ff_loader.h"
#include "jobs/conver_task.h"
#include "jobs/converter.h"
#include "jobs/utils.h"
#include "media/ff_decode.h"
#include "tests/support/job_page.h"
#include "tests/support/main_thread_fixture.h"
#include "tests/support/media_writer.h"
#include "tests/support/probe_fixtures.h"
#include "tests/support/test_folder.h"

using namespace jobs;
using test_support::ProbeFixture;
using test_support::TProbeFixture;

namespace {

bool HasEncoder(const char* AName) {
    return engine::FFLoader().Load(engine::EngineLibraries) &&
           engine::lib::avcodec_find_encoder_by_name(AName) != nullptr;
}

// The target new jobs get at the program's start: "Auto" to MP4.
void SetAutoMp4(TCustomFmt& AFmt) {
    AFmt.Title = "Auto";
    AFmt.Ext = ".MP4";
}

// What the reader finds in a converted file.
struct TOutput {
    bool Opened = false;
    double Seconds = 0;
    int VideoStreams = 0;
    int AudioStreams = 0;
    AVCodecID VideoCodec = AV_CODEC_ID_NONE;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    int Profile = FF_PROFILE_UNKNOWN;
    // Cover pictures (attached pictures; in an MP3, ID3 "APIC" frames): how
    // many, and the first one's codec and bytes.
    int Covers = 0;
    AVCodecID CoverCodec = AV_CODEC_ID_NONE;
    std::string CoverBytes;
    int CoverWidth = 0, CoverHeight = 0;
};

TOutput ReadOutput(const std::string& AFile) {
    TOutput out;
    media::TFFDecoder reader;
    if (!reader.LoadFile(AFile)) return out;
    out.Opened = true;
    out.Seconds = static_cast<double>(reader.FileStreamInfo().Duration) / 1e6;
    out.VideoStreams = reader.VideoStreamCount();
    out.AudioStreams = reader.AudioStreamCount();
    if (out.VideoStreams > 0) {
        const AVCodecParameters* par = reader.FileHandle()->streams[reader.FirstVideoStreamIndex()]->codecpar;
        out.VideoCodec = par->codec_id;
        out.PixFmt = static_cast<AVPixelFormat>(par->format);
        out.Profile = par->profile;
    }
    for (int i = 0; i < reader.StreamCount(); ++i) {
        if (!reader.IsAttachedPicture(i)) continue;
        const AVStream* cover = reader.FileHandle()->streams[i];
        if (out.Covers++ > 0) continue;
        out.CoverCodec = cover->codecpar->codec_id;
        out.CoverWidth = cover->codecpar->width;
        out.CoverHeight = cover->codecpar->height;
        out.CoverBytes.assign(reinterpret_cast<const char*>(cover->attached_pic.data),
                              static_cast<size_t>(cover->attached_pic.size));
    }
    return out;
}

class ProbedInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
    }
};

// ------------------------------------------------------------------------------------------ lengths

TEST_F(ProbedInputTest, GuessedLengthsAreMeasuredAndTheSizeEstimateFollows) {
    for (const TProbeFixture kind : {TProbeFixture::VbrMp3SilentStart, TProbeFixture::AdtsLoudThenQuiet}) {
        const auto& fixture = ProbeFixture(kind);
        SCOPED_TRACE(fixture.FileName);
        TFileConverTask job;
        const TTaskInputFile& input = *job.addInput(fixture.FileName);
        EXPECT_EQ(input.file_info.DurationKind, media::dkMeasured);
        EXPECT_EQ(input.audio_info.DurationKind, media::dkMeasured);
        EXPECT_NEAR(static_cast<double>(input.file_info.Duration) / 1e6, fixture.Seconds, 0.1);
        EXPECT_NEAR(static_cast<double>(input.audio_info.DurationScaled) / 1e6, fixture.Seconds, 0.1);
        // Sound alone to "Auto": the encoder's 128 kbit/s for the whole length.
        SetAutoMp4(job.FormatOpt());
        EXPECT_EQ(job.getOutSize(), AvTimeToSeconds(static_cast<uint64_t>(input.file_info.Duration)) * 128000 / 8);
        EXPECT_NEAR(static_cast<double>(job.getOutSize()), fixture.Seconds * 128000 / 8, 128000 / 8);
    }
}

// An input of sound alone, as the probe records it, appended to AJob.
TTaskInputFile& SoundInput(TFileConverTask& AJob) {
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = "/music/song.mp3";
    input->AudioStreamIndex = 0;
    AJob.addInput(std::move(input));
    return *AJob.Inputs().back();
}

// An input of sound alone (a cover picture is none) gets no picture stream,
// whatever the target's container could take.
TEST_F(ProbedInputTest, SoundAloneWritesNoPictureStream) {
    for (const char* ext : {".MP4", ".mkv", ".avi", ".mov"}) {
        SCOPED_TRACE(ext);
        TFileConverTask job;
        SoundInput(job);
        job.FormatOpt().Ext = ext;
        const std::string args = BuildOutputArgs(job);
        EXPECT_NE(args.find(" -vn"), std::string::npos) << args;
        EXPECT_EQ(args.find("-pix_fmt"), std::string::npos) << args;
        EXPECT_FALSE(OutputHasVideo(job));
    }
}

// ------------------------------------------------------------------------------------------ conversions

struct TConversionRow {
    const char* Name;
    TProbeFixture Fixture;
    // Library encoders the row needs beside the fixture's own.
    std::vector<const char*> Encoders;
    // The target and edits; "Auto" to MP4 without edits when not set.
    std::function<void(TFileConverTask&)> Target;
    std::function<void(const TTaskInputFile& AInput, const TOutput& AOutput)> Check;
};

void PrintTo(const TConversionRow& ARow, std::ostream* AStream) {
    *AStream << ARow.Name;
}

std::vector<TConversionRow> ConversionRows() {
    const auto eightBit420H264 = [](const TTaskInputFile&, const TOutput& O) {
        EXPECT_EQ(O.VideoCodec, AV_CODEC_ID_H264);
        EXPECT_EQ(O.PixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(O.Profile, FF_PROFILE_H264_HIGH);
    };
    // Sound alone, as long as the input (a cover is no video, and a
    // container that holds a picture beside sound gets none).
    const auto soundOf = [](double ASeconds) {
        return [ASeconds](const TTaskInputFile& I, const TOutput& O) {
            EXPECT_EQ(I.VideoStreamIndex, -1);
            EXPECT_EQ(O.VideoStreams, 0);
            EXPECT_EQ(O.AudioStreams, 1);
            EXPECT_EQ(O.Covers, 0);
            EXPECT_NEAR(O.Seconds, ASeconds, 0.15);
        };
    };
    // The sound and the input's cover, the same picture byte for byte.
    const auto soundAndCoverOf = [](TProbeFixture AInput, AVCodecID ACodec) {
        return [AInput, ACodec](const TTaskInputFile& I, const TOutput& O) {
            const TOutput in = ReadOutput(ProbeFixture(AInput).FileName);
            ASSERT_EQ(in.Covers, 1);
            ASSERT_EQ(in.CoverCodec, ACodec);
            EXPECT_EQ(I.VideoStreamIndex, -1);
            EXPECT_EQ(O.VideoStreams, 0);
            EXPECT_EQ(O.AudioStreams, 1);
            EXPECT_NEAR(O.Seconds, ProbeFixture(AInput).Seconds, 0.15);
            EXPECT_EQ(O.Covers, 1);
            EXPECT_EQ(O.CoverCodec, ACodec);
            EXPECT_TRUE(O.CoverBytes == in.CoverBytes) << "the cover was not copied as it was";
        };
    };
    // The sound, and the input's 64x48 cover made a PNG, which the target
    // takes where it takes no picture of the input's format.
    const auto soundAndPngCoverOf = [](TProbeFixture AInput) {
        return [AInput](const TTaskInputFile& I, const TOutput& O) {
            EXPECT_EQ(I.CoverCodecs.size(), 1u);
            EXPECT_EQ(O.VideoStreams, 0);
            EXPECT_EQ(O.AudioStreams, 1);
            EXPECT_NEAR(O.Seconds, ProbeFixture(AInput).Seconds, 0.15);
            EXPECT_EQ(O.Covers, 1);
            EXPECT_EQ(O.CoverCodec, AV_CODEC_ID_PNG);
            EXPECT_EQ(O.CoverWidth, 64);
            EXPECT_EQ(O.CoverHeight, 48);
        };
    };
    // A WebP cover, which FFmpeg 5.1's readers pass over: the sound, whole;
    // libraries that read it give the cover as a PNG.
    const auto soundBesideWebp = [](const TTaskInputFile& I, const TOutput& O) {
        EXPECT_EQ(O.VideoStreams, 0);
        EXPECT_EQ(O.AudioStreams, 1);
        EXPECT_NEAR(O.Seconds, 3.0, 0.15);
        EXPECT_EQ(O.Covers, static_cast<int>(I.CoverCodecs.size()));
        if (O.Covers > 0) EXPECT_EQ(O.CoverCodec, AV_CODEC_ID_PNG);
    };
    const auto toMp3 = [](TFileConverTask& J) {
        J.FormatOpt().Ext = ".mp3";
        J.FormatOpt().AudioFmt.AudioEnc = "MP3";
    };
    const auto toFlac = [](TFileConverTask& J) {
        J.FormatOpt().Ext = ".flac";
        J.FormatOpt().AudioFmt.AudioEnc = "FLAC";
    };
    const auto toM4a = [](TFileConverTask& J) {
        J.FormatOpt().Ext = ".m4a";
        J.FormatOpt().AudioFmt.AudioEnc = "AAC";
    };
    return {
        {"VbrMp3WithASilentStartToAuto", TProbeFixture::VbrMp3SilentStart, {"aac"}, nullptr, soundOf(8.0)},
        {"RawAacToM4a",
         TProbeFixture::AdtsLoudThenQuiet,
         {"aac"},
         [](TFileConverTask& J) {
             J.FormatOpt().Ext = ".m4a";
             J.FormatOpt().AudioFmt.AudioEnc = "AAC";
         },
         soundOf(8.0)},
        {"CoverMp3ToAuto", TProbeFixture::CoverMp3, {"aac"}, nullptr, soundOf(3.0)},
        // A music library keeps its covers where MP3 holds them.
        {"CoverMp3ToMp3",
         TProbeFixture::CoverMp3,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::CoverMp3, AV_CODEC_ID_PNG)},
        {"JpegCoverM4aToMp3",
         TProbeFixture::CoverM4a,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::CoverM4a, AV_CODEC_ID_MJPEG)},
        {"CoverFlacToMp3",
         TProbeFixture::CoverFlac,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::CoverFlac, AV_CODEC_ID_PNG)},
        // Edits are for pictures that play; the engine refuses a filter on a copy.
        {"CoverMp3ToMp3WithEdits",
         TProbeFixture::CoverMp3,
         {"libmp3lame"},
         [toMp3](TFileConverTask& J) {
             toMp3(J);
             J.avFilter().Settranspose(1);
             J.avFilter().Seteff(1);
         },
         soundAndCoverOf(TProbeFixture::CoverMp3, AV_CODEC_ID_PNG)},
        // So do FLAC and M4A, where the input holds sound alone beside it.
        {"CoverFlacToFlac",
         TProbeFixture::CoverFlac,
         {"flac"},
         toFlac,
         soundAndCoverOf(TProbeFixture::CoverFlac, AV_CODEC_ID_PNG)},
        {"CoverFlacInItsOwnFormat",
         TProbeFixture::CoverFlac,
         {"flac"},
         [](TFileConverTask& J) { J.FormatOpt().Ext.clear(); },
         soundAndCoverOf(TProbeFixture::CoverFlac, AV_CODEC_ID_PNG)},
        {"CoverMp3ToFlac",
         TProbeFixture::CoverMp3,
         {"flac"},
         toFlac,
         soundAndCoverOf(TProbeFixture::CoverMp3, AV_CODEC_ID_PNG)},
        {"CoverMp3ToM4a",
         TProbeFixture::CoverMp3,
         {"aac"},
         toM4a,
         soundAndCoverOf(TProbeFixture::CoverMp3, AV_CODEC_ID_PNG)},
        {"JpegCoverM4aToM4a",
         TProbeFixture::CoverM4a,
         {"aac"},
         toM4a,
         soundAndCoverOf(TProbeFixture::CoverM4a, AV_CODEC_ID_MJPEG)},
        {"CoverFlacToM4a",
         TProbeFixture::CoverFlac,
         {"aac"},
         toM4a,
         soundAndCoverOf(TProbeFixture::CoverFlac, AV_CODEC_ID_PNG)},
        // Covers in formats the target does not take are made PNGs, where
        // the job failed ("Not yet implemented", "Could not write header").
        {"GifCoverFlacToFlac",
         TProbeFixture::GifCoverFlac,
         {"flac", "png"},
         toFlac,
         soundAndPngCoverOf(TProbeFixture::GifCoverFlac)},
        {"GifCoverFlacToM4a",
         TProbeFixture::GifCoverFlac,
         {"aac", "png"},
         toM4a,
         soundAndPngCoverOf(TProbeFixture::GifCoverFlac)},
        {"GifCoverFlacToMp3",
         TProbeFixture::GifCoverFlac,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::GifCoverFlac, AV_CODEC_ID_GIF)},
        {"GifCoverMp3ToFlac",
         TProbeFixture::GifCoverMp3,
         {"flac", "png"},
         toFlac,
         soundAndPngCoverOf(TProbeFixture::GifCoverMp3)},
        {"GifCoverMp3ToM4a",
         TProbeFixture::GifCoverMp3,
         {"aac", "png"},
         toM4a,
         soundAndPngCoverOf(TProbeFixture::GifCoverMp3)},
        {"GifCoverMp3ToMp3",
         TProbeFixture::GifCoverMp3,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::GifCoverMp3, AV_CODEC_ID_GIF)},
        {"BmpCoverMp3ToFlac",
         TProbeFixture::BmpCoverMp3,
         {"flac", "png"},
         toFlac,
         soundAndPngCoverOf(TProbeFixture::BmpCoverMp3)},
        {"BmpCoverMp3ToM4a",
         TProbeFixture::BmpCoverMp3,
         {"aac"},
         toM4a,
         soundAndCoverOf(TProbeFixture::BmpCoverMp3, AV_CODEC_ID_BMP)},
        {"BmpCoverMp3ToMp3",
         TProbeFixture::BmpCoverMp3,
         {"libmp3lame"},
         toMp3,
         soundAndCoverOf(TProbeFixture::BmpCoverMp3, AV_CODEC_ID_BMP)},
        {"BmpCoverM4aToFlac",
         TProbeFixture::BmpCoverM4a,
         {"flac", "png"},
         toFlac,
         soundAndPngCoverOf(TProbeFixture::BmpCoverM4a)},
        {"WebpCoverFlacToFlac", TProbeFixture::WebpCoverFlac, {"flac", "png"}, toFlac, soundBesideWebp},
        {"WebpCoverFlacToM4a", TProbeFixture::WebpCoverFlac, {"aac", "png"}, toM4a, soundBesideWebp},
        {"WebpCoverFlacToMp3", TProbeFixture::WebpCoverFlac, {"libmp3lame", "png"}, toMp3, soundBesideWebp},
        // Ogg refuses a cover stream: the sound alone.
        {"CoverMp3ToOgg",
         TProbeFixture::CoverMp3,
         {"libvorbis"},
         [](TFileConverTask& J) {
             J.FormatOpt().Ext = ".ogg";
             J.FormatOpt().AudioFmt.AudioEnc = "OGG";
         },
         soundOf(3.0)},
        {"CoverMp3ToWav",
         TProbeFixture::CoverMp3,
         {"pcm_s16le"},
         [](TFileConverTask& J) {
             J.FormatOpt().Ext = ".wav";
             J.FormatOpt().AudioFmt.AudioEnc = "WAV";
         },
         soundOf(3.0)},
        {"CoverMp3ToRawAac",
         TProbeFixture::CoverMp3,
         {"aac"},
         [](TFileConverTask& J) {
             J.FormatOpt().Ext = ".aac";
             J.FormatOpt().AudioFmt.AudioEnc = "AAC";
         },
         soundOf(3.0)},
        {"Hevc10BitToAuto", TProbeFixture::Hevc10Bit, {"libx264", "aac"}, nullptr, eightBit420H264},
        {"ProRes422ToAuto", TProbeFixture::ProRes422, {"libx264", "aac"}, nullptr, eightBit420H264},
        {"ProRes422ToMkvH264",
         TProbeFixture::ProRes422,
         {"libx264"},
         [](TFileConverTask& J) {
             J.FormatOpt().Ext = ".mkv";
             J.FormatOpt().VideoFmt.VideoEnc = "H264";
         },
         eightBit420H264},
    };
}

class ProbedConversionTest : public ProbedInputTest, public ::testing::WithParamInterface<TConversionRow> {};

TEST_P(ProbedConversionTest, FinishesAsThePlayersWantIt) {
    const TConversionRow& row = GetParam();
    for (const char* encoder : row.Encoders)
        if (!HasEncoder(encoder)) GTEST_SKIP() << "no encoder " << encoder << " in this build";
    std::string fixture;
    try {
        fixture = ProbeFixture(row.Fixture).FileName;
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what(); // its encoder is not in this build
    }
    TFileConverTask job;
    const TTaskInputFile& input = *job.addInput(fixture);
    SetAutoMp4(job.FormatOpt());
    if (row.Target) row.Target(job);
    const media::TTerminateInfo ended =
        test_support::RunJobAlone(job, test_support::TestFolder("probe").string() + "/");
    ASSERT_TRUE(ended.Finished && !ended.Exception) << ended.ExceptionMsg;
    const TOutput out = ReadOutput(job.OutFilename());
    ASSERT_TRUE(out.Opened) << job.OutFilename();
    row.Check(input, out);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ProbedConversionTest, ::testing::ValuesIn(ConversionRows()),
                         [](const ::testing::TestParamInfo<TConversionRow>& AInfo) { return AInfo.param.Name; });

} // namespace
