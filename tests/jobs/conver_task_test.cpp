#include "jobs/conver_task.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_options.h"
#include "engine/ff_utils.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/media_writer.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/test_folder.h"

using namespace jobs;
namespace fs = std::filesystem;

namespace {

constexpr int64_t Second = 1000000;

// An input as the loader would have probed it, without a file.
std::unique_ptr<TTaskInputFile> Input(const std::string& AName, int64_t ADuration = 10 * Second, int ABitRate = 0) {
    auto input = std::make_unique<TTaskInputFile>();
    input->Filename = AName;
    input->file_info.Duration = ADuration;
    input->file_info.BitRate = ABitRate;
    return input;
}

std::string IdOf(const TFileConverTask& AJob) {
    char id[16];
    std::snprintf(id, sizeof(id), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&AJob) & 0xFFFFFFFFu));
    return id;
}

TEST(JobStateTest, WritesFireTheirEvents) {
    TFileConverTask job;
    EXPECT_EQ(job.State(), TsOpen);
    EXPECT_FALSE(job.Finished());
    int stateChanges = 0, errors = 0;
    job.SetOnStateChange([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        ++stateChanges;
    });
    job.SetOnError([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        ++errors;
    });
    job.SetState(TsWait);
    job.SetState(TsWait);
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(job.State(), TsWait);
    job.SetErrorStr("Failed to load file");
    job.SetErrorStr("");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(job.ErrorStr(), "");

    job.SetOutPath("/out/");
    job.SetOutPath("/out/");
    EXPECT_EQ(job.OutPath(), "/out/");
}

TEST(JobStateTest, ProgressIsKeptAndReported) {
    TFileConverTask job;
    int progress = 0;
    job.SetOnProgress([&](plat::TObject* Sender) {
        EXPECT_EQ(Sender, &job);
        EXPECT_EQ(job.ProgressInfo().CurrentDuration, 3 * Second);
        ++progress;
    });
    media::TProgressInfo info;
    info.TaskIndex = 2;
    info.CurrentDuration = 3 * Second;
    info.TotalDuration = 10 * Second;
    job.UpdateProgress(info);
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(job.ProgressInfo().TaskIndex, 2);
    EXPECT_EQ(job.ProgressInfo().TotalDuration, 10 * Second);
}

TEST(JobStateTest, FormatIsTheJobsOwnCopy) {
    TCustomFmt format;
    format.Ext = ".webm";
    format.enableAudio = false;
    TFileConverTask job;
    job.SetFormatOpt(format);
    format.Ext = ".mkv";
    EXPECT_EQ(job.FormatOpt().Ext, ".webm");
    EXPECT_FALSE(job.FormatOpt().enableAudio);
}

TEST(OutputNameTest, FolderBaseNameJobIdAndExtension) {
    struct {
        const char* Input;
        const char* Ext;
        const char* Suffix;
    } const cases[] = {
        {"/videos/clip.mp4", ".mkv", ".mkv"},
        {"/videos/clip.mp4", "", ".mp4"},
        {"/videos/clip.mp4", ".vcd", "_vcd.mpg"},
        {"/videos/clip.mp4", ".svcd", "_svcd.mpg"},
        {"/videos/clip.mp4", ".dvd", "_dvd.mpg"},
        {"/videos/clip.mp4", ".VCD", ".VCD"}, // compared as it is
        {"/videos/clip.mp4", ".d", "_d.mpg"},
        {"/videos/my.holiday.avi", "", ".avi"},
        {"/videos/noext", "", ""},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.SetOutPath("/out/");
        job.FormatOpt().Ext = c.Ext;
        job.addInput(Input(c.Input));
        const std::string base = fs::path(c.Input).stem().string();
        EXPECT_EQ(job.OutFilename(), "/out/" + base + IdOf(job) + c.Suffix) << c.Input << " " << c.Ext;
        EXPECT_EQ(job.OutFilename(), job.OutFilename());
    }

    // Jobs alive together write different files.
    TFileConverTask first, second;
    first.addInput(Input("/videos/clip.mp4"));
    second.addInput(Input("/videos/clip.mp4"));
    EXPECT_NE(first.OutFilename(), second.OutFilename());

    TFileConverTask empty;
    EXPECT_THROW(empty.OutFilename(), plat::Exception);
}

TEST(OutputNameTest, ANameThatExistsIsPassedOverAndTheFoundOneKept) {
    const fs::path folder = test_support::TestFolder("names");
    const std::string outPath = folder.string() + "/";
    TFileConverTask job;
    job.SetOutPath(outPath);
    job.FormatOpt().Ext = ".mkv";
    job.addInput(Input("/videos/clip.mp4"));
    // Files of a freed job with this job's address, and of the one after.
    const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&job) & 0xFFFFFFFFu);
    auto nameOf = [&](uint32_t AId) {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(AId));
        return outPath + "clip" + digits + ".mkv";
    };
    std::ofstream(nameOf(id)) << "earlier";
    std::ofstream(nameOf(id + 1)) << "earlier";
    EXPECT_EQ(job.OutFilename(), nameOf(id + 2));
    // Once written, the job's own file stays its name.
    std::ofstream(nameOf(id + 2)) << "this job's";
    EXPECT_EQ(job.OutFilename(), nameOf(id + 2));
    // Another target is another name.
    job.FormatOpt().Ext = ".avi";
    EXPECT_EQ(job.OutFilename(), outPath + "clip" + IdOf(job) + ".avi");
}

TEST(OutputValuesTest, JobWithoutInputsGivesEmptyValues) {
    TFileConverTask job;
    job.FormatOpt().AudioFmt.AudioBitrate = "128 kbps";
    job.FormatOpt().VideoFmt.VideoBitrate = "2000 kbps";
    EXPECT_EQ(job.getOutaduration(), 0u);
    EXPECT_EQ(job.getOutBitrate(), 0);
    EXPECT_EQ(job.getOutSize(), 0);
    EXPECT_EQ(job.getOutFormat(), "");
    EXPECT_EQ(job.getOutAudioBitrate(), 0);
    EXPECT_EQ(job.getOutVideSize(), plat::TSize{});
}

TEST(OutputValuesTest, BitRateAndSizeFromFormatOrInput) {
    struct {
        const char* Name;
        int64_t FormatBitRate;
        const char* AudioBitrate;
        const char* VideoBitrate;
        int InputBitRate;
        int64_t BitRate;
        int64_t Size; // for 10 s
    } const cases[] = {
        {"presets", 0, "128 kbps", "2000 kbps", 999000, 2128000, 2660000},
        {"overall rate first", 800000, "128 kbps", "2000 kbps", 999000, 800000, 1000000},
        {"audio preset only", 0, "128 kbps", "", 999000, 999000, 1248750},
        {"Auto presets", 0, "Auto", "Auto", 640000, 640000, 800000},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.FormatOpt().BitRate = c.FormatBitRate;
        job.FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        job.FormatOpt().VideoFmt.VideoBitrate = c.VideoBitrate;
        job.addInput(Input("/videos/clip.mp4", 10 * Second, c.InputBitRate));
        EXPECT_EQ(job.getOutBitrate(), c.BitRate) << c.Name;
        EXPECT_EQ(job.getOutSize(), c.Size) << c.Name;
    }
}

TEST(OutputValuesTest, SoundOnlyOutputsCountTheirSoundRate) {
    // A probed A/V input of 10 s at 1,000 kbit/s with 96 kbit/s of AAC.
    auto av = [] {
        auto input = Input("/videos/clip.mp4", 10 * Second, 1000000);
        input->VideoStreamIndex = 0;
        input->AudioStreamIndex = 1;
        input->audio_info.BitRate = 96000;
        input->audio_info.SampleRate = 48000;
        input->audio_info.Channels = 2;
        return input;
    };
    struct {
        const char* Name;
        const char* Ext;
        const char* AudioEnc;
        const char* AudioBitrate;
        const char* VideoBitrate;
        bool Video;
        int64_t BitRate;
    } const cases[] = {
        {"MP3 preset", ".mp3", "MP3", "192 kbps", "", true, 192000},
        {"a video preset picked after it", ".mp3", "MP3", "192 kbps", "2000 kbps", true, 192000},
        {"no preset rate: the encoder's default", ".m4a", "AAC", "", "", true, 128000},
        {"PCM from its samples", ".wav", "WAV", "Auto", "", true, 48000 * 2 * 16},
        {"video switched off", ".mp4", "AAC", "128 kbps", "2000 kbps", false, 128000},
        {"a picture target keeps both", ".mp4", "AAC", "128 kbps", "2000 kbps", true, 2128000},
    };
    for (const auto& c : cases) {
        TFileConverTask job;
        job.FormatOpt().Ext = c.Ext;
        job.FormatOpt().AudioFmt.AudioEnc = c.AudioEnc;
        job.FormatOpt().AudioFmt.AudioBitrate = c.AudioBitrate;
        job.FormatOpt().VideoFmt.VideoBitrate = c.VideoBitrate;
        job.FormatOpt().enableVideo = c.Video;
        job.addInput(av());
        EXPECT_EQ(job.getOutBitrate(), c.BitRate) << c.Name;
        EXPECT_EQ(job.getOutSize(), c.BitRate * 10 / 8) << c.Name;
    }
    // A sound file into a picture target gives sound only.
    TFileConverTask job;
    job.FormatOpt().Ext = ".mp4";
    auto sound = Input("/music/song.mp3", 10 * Second, 130000);
    sound->AudioStreamIndex = 0;
    sound->audio_info.BitRate = 64000;
    job.addInput(std::move(sound));
    EXPECT_EQ(job.getOutBitrate(), 128000);
    EXPECT_EQ(job.getOutAudioBitrate(), 64); // what the row shows of the input
}

TEST(OutputValuesTest, MergeEstimateCountsEachInputAtItsRate) {
    TConcatTask merge;
    merge.addInput(Input("/a.mp4", 10 * Second, 1000000));
    EXPECT_EQ(merge.getOutSize(), 1250000);
    merge.addInput(Input("/b.mp4", 5 * Second, 200000));
    EXPECT_EQ(merge.getOutSize(), 1250000 + 125000);
    // Named rates apply to the whole.
    merge.FormatOpt().BitRate = 800000;
    EXPECT_EQ(merge.getOutSize(), 15 * 100000);
}

TEST(OutputValuesTest, DurationOfPlainAndMergeJobs) {
    TFileConverTask plain;
    plain.addInput(Input("/a.mp4", 10 * Second));
    plain.addInput(Input("/b.mp4", 5 * Second));
    EXPECT_EQ(plain.getOutaduration(), static_cast<uint64_t>(10 * Second));

    TConcatTask merge;
    merge.addInput(Input("/a.mp4", 10 * Second));
    merge.addInput(Input("/b.mp4", 5 * Second));
    merge.addInput(Input("/c.mp4", 8 * Second));
    EXPECT_EQ(merge.getOutaduration(), static_cast<uint64_t>(23 * Second));
    // A length the libraries did not know adds nothing.
    merge.addInput(Input("/d.mp4", AV_NOPTS_VALUE));
    EXPECT_EQ(merge.getOutaduration(), static_cast<uint64_t>(23 * Second));

    TFileConverTask unknown;
    unknown.addInput(Input("/a.mp4", -1));
    EXPECT_EQ(unknown.getOutaduration(), 0u);
    EXPECT_EQ(unknown.getOutSize(), 0);
}

TEST(OutputValuesTest, SizeFormatAndAudioRate) {
    TFileConverTask job;
    auto input = Input("/videos/clip.MOV");
    input->video_info.Width = 320;
    input->video_info.Height = 240;
    input->AudioStreamIndex = 1;
    input->audio_info.BitRate = 127999;
    job.addInput(std::move(input));

    EXPECT_EQ(job.getOutVideSize(), (plat::TSize{320, 240}));
    EXPECT_EQ(job.getOutFormat(), ".MOV");
    EXPECT_EQ(job.getOutAudioBitrate(), 127);

    job.FormatOpt().VideoFmt.Resolution = "1280*720";
    job.FormatOpt().Ext = ".mp4";
    job.FormatOpt().AudioFmt.AudioBitrate = "96 kbps";
    EXPECT_EQ(job.getOutVideSize(), (plat::TSize{1280, 720}));
    EXPECT_EQ(job.getOutFormat(), ".mp4");
    EXPECT_EQ(job.getOutAudioBitrate(), 96);

    job.FormatOpt().VideoFmt.Resolution = "Auto";
    job.FormatOpt().AudioFmt.AudioBitrate = "";
    job.Inputs().front()->AudioStreamIndex = -1;
    EXPECT_EQ(job.getOutVideSize(), plat::TSize{});
    EXPECT_EQ(job.getOutAudioBitrate(), 0);
}

TEST(OutputValuesTest, OutputRecordJoinsOptionsAndFilter) {
    TFileConverTask job;
    job.SetOutPath("/out/");
    job.FormatOpt().Ext = ".webm";
    job.FormatOpt().VideoFmt.Resolution = "640*480";
    job.avFilter().Setvflip(true);
    job.addInput(Input("/videos/clip.mp4"));
    const media::TOutputOptions out = job.GetOutOptions();
    EXPECT_EQ(out.Options, " -f webm -c:a libvorbis -c:v libvpx -vf \"vflip,scale=640:480\"");
    EXPECT_EQ(out.FileName, job.OutFilename());
    EXPECT_EQ(out.VideoHookBitsPixel, 32);
    EXPECT_EQ(out.Data, nullptr);
}

TEST(InputOptionsTest, ForcedFormatAndSoundOnlyFormats) {
    struct {
        const char* ForceFormat;
        const char* Options;
    } const cases[] = {
        {"", ""},
        {"mpegts", " -f mpegts"},
        {"mp3", " -f mp3 -vn"},
        {"WAV", " -f WAV -vn"},
        {"ac3", " -f ac3 -vn"},
        {"mp4", " -f mp4"},
    };
    for (const auto& c : cases) {
        TTaskInputFile input;
        input.Filename = "/videos/in.bin";
        input.ForceFormat = c.ForceFormat;
        const media::TInputOptions options = input.GetAio();
        EXPECT_EQ(options.FileName, "/videos/in.bin");
        EXPECT_EQ(options.Options, c.Options) << c.ForceFormat;
        EXPECT_EQ(options.Presets, "");
        EXPECT_EQ(options.Tag, 0);
    }

    // A format name with blanks stays one word.
    TTaskInputFile input;
    input.ForceFormat = "mp4 -y";
    const std::string text = input.GetAio().Options;
    engine::TWordList words(text);
    ASSERT_EQ(words.Count(), 2) << text;
    EXPECT_STREQ(words.Words()[1], "mp4 -y") << text;
}

class InputProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)); }
};

TEST_F(InputProbeTest, NewInputHasNoStreams) {
    TTaskInputFile input;
    EXPECT_EQ(input.VideoStreamIndex, -1);
    EXPECT_EQ(input.AudioStreamIndex, -1);
    EXPECT_EQ(input.FileSize, 0);
    EXPECT_EQ(input.file_info.Duration, 0);
    EXPECT_EQ(input.video_info.Width, 0);
    EXPECT_EQ(input.audio_info.SampleRate, 0);
}

TEST_F(InputProbeTest, ProbesStreamsAndSizes) {
    for (const char* ext : {"mp4", "mkv"}) {
        const std::string file = test_support::MediaFixture(ext);
        TTaskInputFile input;
        input.LoadFile(file);
        EXPECT_EQ(input.Filename, file);
        EXPECT_EQ(input.FileSize, static_cast<int64_t>(fs::file_size(file))) << ext;
        EXPECT_NEAR(static_cast<double>(input.file_info.Duration), 2.0 * Second, 0.1 * Second) << ext;
        EXPECT_GT(input.file_info.BitRate, 0) << ext;
        EXPECT_GE(input.VideoStreamIndex, 0) << ext;
        EXPECT_GE(input.AudioStreamIndex, 0) << ext;
        EXPECT_NE(input.VideoStreamIndex, input.AudioStreamIndex) << ext;
        EXPECT_EQ(input.video_info.Width, 160) << ext;
        EXPECT_EQ(input.video_info.Height, 120) << ext;
        EXPECT_EQ(input.audio_info.SampleRate, 44100) << ext;
        EXPECT_EQ(input.audio_info.Channels, 2) << ext;
    }
}

TEST_F(InputProbeTest, LastAudioStreamWins) {
    // Video, then two audio streams of different rates.
    const test_support::TEngineFixtureParams& fixture =
        test_support::EngineFixture(test_support::TEngineFixture::TwoAudio);
    TTaskInputFile input;
    input.LoadFile(fixture.FileName);
    EXPECT_EQ(input.VideoStreamIndex, 0);
    EXPECT_EQ(input.AudioStreamIndex, 2);
    EXPECT_EQ(input.audio_info.SampleRate, fixture.Audio[1].SampleRate);
}

TEST_F(InputProbeTest, SoundOnlyFileHasNoVideo) {
    TTaskInputFile input;
    input.LoadFile(test_support::SineFixture());
    EXPECT_EQ(input.VideoStreamIndex, -1);
    EXPECT_EQ(input.AudioStreamIndex, 0);
    EXPECT_EQ(input.audio_info.Channels, test_support::TSineParams::Channels);
}

TEST_F(InputProbeTest, FailureRaisesAndChangesNothing) {
    const std::string missing = test_support::FixtureFolder() + "/missing.mp4";
    for (const std::string& file : {missing, test_support::NotMediaFixture(), test_support::EmptyFixture()}) {
        TTaskInputFile input;
        try {
            input.LoadFile(file);
            ADD_FAILURE() << file << " loaded";
        } catch (const plat::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "open file " + file + " error ");
        }
        EXPECT_EQ(input.Filename, "");
        EXPECT_EQ(input.VideoStreamIndex, -1);
        EXPECT_EQ(input.AudioStreamIndex, -1);
        EXPECT_EQ(input.FileSize, 0);
    }

    TFileConverTask job;
    EXPECT_THROW(job.addInput(missing), plat::Exception);
    EXPECT_TRUE(job.Inputs().empty());
    TTaskInputFile* added = job.addInput(test_support::MediaFixture("mp4"));
    ASSERT_EQ(job.Inputs().size(), 1u);
    EXPECT_EQ(added, job.Inputs().front().get());
}

TEST(ThumbnailPositionTest, HalfOfShortFilesTenthOfLongerOnes) {
    struct {
        int64_t Duration;
        int Second;
        int64_t Position;
    } const cases[] = {
        {5 * Second, 0, 500000}, // 50 tenths: a tenth
        {800000, 0, 400000},     // 8 tenths: half
        {1 * Second, 0, 500000}, // 10 tenths: still half
        {60 * Second, 0, 6 * Second}, {5 * Second, 3, 3 * Second},
        {5 * Second, -1, 500000},     {40000, 0, 0}, // shorter than a twentieth of a second
        {AV_NOPTS_VALUE, 0, 0},       {-1, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbnailPosition(c.Duration, c.Second), c.Position) << c.Duration << " " << c.Second;
}

TEST_F(InputProbeTest, ThumbnailOfAVideo) {
    TTaskInputFile input;
    input.LoadFile(test_support::MediaFixture("mp4"));
    for (int second : {0, 1}) {
        plat::TBitmap bitmap;
        EXPECT_TRUE(input.GrabThumbnail(bitmap, second)) << second;
        EXPECT_EQ(bitmap.Width(), 160);
        EXPECT_EQ(bitmap.Height(), 120);
    }
    plat::TBitmap small;
    EXPECT_TRUE(input.GrabThumbnail(small, 0, 90, 57));
    EXPECT_EQ(small.Width(), 90);
    EXPECT_EQ(small.Height(), 57);

    TTaskInputFile sound;
    sound.LoadFile(test_support::SineFixture());
    plat::TBitmap bitmap;
    EXPECT_FALSE(sound.GrabThumbnail(bitmap, 0));

    // The file went away after probing.
    const std::string moved = test_support::FixtureFolder() + "/gone.mp4";
    fs::copy_file(test_support::MediaFixture("mp4"), moved, fs::copy_options::overwrite_existing);
    TTaskInputFile gone;
    gone.LoadFile(moved);
    fs::remove(moved);
    EXPECT_FALSE(gone.GrabThumbnail(bitmap, 0));
}

TEST_F(InputProbeTest, MergeJobOwnsAJoiner) {
    TConcatTask merge;
    EXPECT_EQ(merge.FFJoiner().FileCount(), 0);
    merge.addInput(test_support::MediaFixture("mp4"));
    EXPECT_EQ(merge.FFJoiner().Add(merge.Inputs().front()->Filename), 0);
    EXPECT_EQ(merge.State(), TsOpen);
}

} // namespace
