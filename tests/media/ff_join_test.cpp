#include "media/ff_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/av_ptr.h"
#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"
#include "tests/engine/engine_input_fixture.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/join_input.h"
#include "tests/support/log_lines.h"
#include "tests/support/media_writer.h"
#include "tests/support/output_summary.h"
#include "tests/support/reader_fixtures.h"
#include "tests/support/test_folder.h"

using namespace media;
namespace lib = engine::lib;
using test_support::TJoinInput;

namespace {

constexpr int64_t Second = 1000000;
constexpr int64_t FrameTime = Second / 25;

// Three clips of different sizes and lengths; the first sets the common size.
struct TClip {
    const char* Name;
    int Width, Height;
    double Seconds;
};
const TClip Clips[] = {{"join_a.mkv", 320, 240, 1.0}, {"join_b.mkv", 160, 120, 0.6}, {"join_c.mkv", 240, 240, 0.8}};

const std::vector<std::string>& ClipFiles() {
    static const std::vector<std::string> files = [] {
        if (!engine::FFLoader().Load(engine::EngineLibraries))
            throw std::runtime_error(engine::TFFLoader::LastErrMsg());
        std::vector<std::string> names;
        for (const TClip& clip : Clips) {
            test_support::TMediaParams params;
            params.Width = clip.Width;
            params.Height = clip.Height;
            params.Seconds = clip.Seconds;
            const std::string name = test_support::FixtureFolder() + "/" + clip.Name;
            const std::string error = test_support::WriteMediaFile(name, params);
            if (!error.empty()) throw std::runtime_error(error);
            names.push_back(name);
        }
        return names;
    }();
    return files;
}

// A file's length as its container tells it, to a reader of its own: the
// joiner keeps its files closed until it reads them.
int64_t ContainerDuration(const std::string& AFile) {
    TFFDecoder reader;
    return reader.LoadFile(AFile) ? reader.FileHandle()->duration : AV_NOPTS_VALUE;
}

class JoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries)) << engine::TFFLoader::LastErrMsg();
        TCustomJoiner::RegisterJoinerFormat();
        Joiner.SetName("Joiner");
    }
    void AddClips() {
        for (const std::string& name : ClipFiles())
            ASSERT_GE(Joiner.Add(name), 0) << Joiner.LastErrMsg();
    }
    int64_t ClipDuration(int AIndex) { return ContainerDuration(ClipFiles()[static_cast<size_t>(AIndex)]); }

    TFFJoiner Joiner;
};

TEST(ScalePadFilterTest, BringsPicturesToTheWantedFormat) {
    ASSERT_TRUE(engine::FFLoader().Load(engine::EngineLibraries));
    const AVPixelFormat yuv = AV_PIX_FMT_YUV420P;
    struct TCase {
        int sw, sh, dw, dh;
        AVPixelFormat df;
        bool keep;
        std::string color, expected;
    };
    const TCase cases[] = {
        {1920, 1080, 1280, 720, yuv, true, "violet", "scale=width=1280:height=720"},
        {1440, 1080, 1280, 720, yuv, true, "violet",
         "scale=width=960:height=720,pad=width=1280:height=720:x=160:y=0:color=violet"},
        {1920, 800, 1280, 720, yuv, true, "black",
         "scale=width=1280:height=532,pad=width=1280:height=720:x=0:y=92:color=black"},
        {640, 360, 640, 480, yuv, true, "violet", "pad=width=640:height=480:x=0:y=60:color=violet"},
        {320, 240, 1280, 720, yuv, true, "violet",
         "pad=width=426:height=240:x=52:y=0:color=violet,scale=width=1280:height=720"},
        {320, 240, 640, 480, yuv, true, "violet", "scale=width=640:height=480"},
        {320, 240, 1280, 720, yuv, false, "violet", "scale=width=1280:height=720"},
        {1440, 1080, 1280, 720, yuv, true, "no such colour",
         "scale=width=960:height=720,pad=width=1280:height=720:x=160:y=0:color=violet"},
        {320, 240, 320, 240, yuv, true, "violet", ""},
        // Odd pictures into their even size: a pad would be smaller than the picture.
        {321, 241, 322, 242, yuv, true, "violet", "scale=width=322:height=242"},
        {241, 321, 242, 322, yuv, true, "violet", "scale=width=242:height=322"},
        {320, 240, 320, 240, AV_PIX_FMT_RGB24, true, "violet", "format=pix_fmts=rgb24"},
        {1920, 1080, 1280, 720, AV_PIX_FMT_RGB24, true, "violet", "scale=width=1280:height=720,format=pix_fmts=rgb24"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        EXPECT_EQ(ScalePadFilter(c.sw, c.sh, c.dw, c.dh, yuv, c.df, c.keep, c.color), c.expected);
    }
}

TEST_F(JoinTest, FilesAndSettings) {
    EXPECT_EQ(Joiner.Add(test_support::NotMediaFixture()), -1);
    EXPECT_FALSE(Joiner.LastErrMsg().empty());
    EXPECT_EQ(Joiner.FileCount(), 0);

    AddClips();
    ASSERT_EQ(Joiner.FileCount(), 3);
    EXPECT_EQ(Joiner.Files(1)->Name(), "Joiner_1");
    EXPECT_EQ(Joiner.Duration(), ClipDuration(0) + ClipDuration(1) + ClipDuration(2));
    EXPECT_NEAR(static_cast<double>(Joiner.Duration()) / Second, 2.4, 0.15);

    TFFDecoder* first = Joiner.Files(0);
    Joiner.Exchange(0, 2);
    EXPECT_EQ(Joiner.IndexOf(first), 2);
    Joiner.Remove(2);
    EXPECT_EQ(Joiner.IndexOf(first), -1);
    EXPECT_EQ(Joiner.FileCount(), 2);
    EXPECT_THROW(Joiner.Remove(5), plat::Exception);

    Joiner.SetPadColor("");
    EXPECT_EQ(Joiner.PadColor(), "violet");
    Joiner.SetPadColor("0x102030");
    try {
        Joiner.SetPadColor("nonsense");
        ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid 0xRRGGBB[AA] color string: 'nonsense'");
    }
    EXPECT_EQ(Joiner.PadColor(), "0x102030");

    Joiner.SetDesireVideoWidth(640);
    Joiner.Reset();
    EXPECT_EQ(Joiner.FileCount(), 0);
    EXPECT_EQ(Joiner.DesireVideoWidth(), 0);
}

TEST_F(JoinTest, ReadsClipsAsOneInput) {
    AddClips();
    test_support::TLogLines log(engine::llVerbose);
    TJoinInput input;
    ASSERT_EQ(input.Open(Joiner.Address()), 0);
    AVFormatContext* ctx = input.Ctx;
    ASSERT_EQ(ctx->nb_streams, 2u);
    const AVCodecParameters* video = ctx->streams[0]->codecpar;
    const AVCodecParameters* audio = ctx->streams[1]->codecpar;
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(audio->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(audio->ch_layout.nb_channels, 2);
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(ctx->streams[0]->time_base.den, Second);
    EXPECT_EQ(ctx->duration, Joiner.Duration());
    EXPECT_TRUE(log.Has("ready for reading 320x240 video frames"));
    EXPECT_TRUE(log.Has("join_b.mkv will change frame from 160x120@yuv420p to 320x240@yuv420p"));
    EXPECT_TRUE(log.Has("join_b.mkv will apply video filter: scale=width=320:height=240"));
    EXPECT_TRUE(log.Has("join_c.mkv will apply video filter: pad=width=320:height=240:x=40:y=0:color=violet"));

    const int pictureSize = lib::av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 320, 240, 1);
    const int64_t secondStart = ClipDuration(0);
    const int64_t thirdStart = secondStart + ClipDuration(1);
    std::vector<int64_t> videoPts;
    int64_t lastAudioPts = -1;
    int64_t audioBytes = 0;
    int ret;
    while ((ret = input.Read()) >= 0) {
        const AVPacket* p = input.Packet;
        if (p->stream_index == 0) {
            EXPECT_EQ(p->size, pictureSize);
            EXPECT_EQ(p->duration, FrameTime);
            videoPts.push_back(p->pts);
        } else {
            ASSERT_EQ(p->stream_index, 1);
            EXPECT_GE(p->pts, lastAudioPts);
            lastAudioPts = p->pts;
            audioBytes += p->size;
        }
    }
    EXPECT_EQ(ret, AVERROR_EOF);

    ASSERT_FALSE(videoPts.empty());
    EXPECT_NEAR(static_cast<double>(videoPts.size()), 60.0, 2.0);
    EXPECT_LT(videoPts.front(), FrameTime);
    for (size_t i = 1; i < videoPts.size(); ++i) {
        EXPECT_GT(videoPts[i], videoPts[i - 1]) << i;
        EXPECT_LE(videoPts[i] - videoPts[i - 1], 3 * FrameTime) << i;
    }
    // Each file's pictures begin at the sum of the files before it.
    auto firstAtOrAfter = [&](int64_t AStart) { return *std::lower_bound(videoPts.begin(), videoPts.end(), AStart); };
    EXPECT_LT(firstAtOrAfter(secondStart) - secondStart, FrameTime);
    EXPECT_LT(firstAtOrAfter(thirdStart) - thirdStart, FrameTime);
    EXPECT_NEAR(static_cast<double>(videoPts.back() + FrameTime), static_cast<double>(Joiner.Duration()), 0.1 * Second);
    // The sound of every file, end to end, fills the whole duration.
    EXPECT_NEAR(static_cast<double>(audioBytes) / 4 / 44100, static_cast<double>(Joiner.Duration()) / Second, 0.05);
    EXPECT_GT(lastAudioPts, thirdStart);
}

TEST_F(JoinTest, LockedWhileTheInputIsOpen) {
    AddClips();
    test_support::TLogLines log(engine::llVerbose);
    {
        TJoinInput input;
        ASSERT_EQ(input.Open(Joiner.Address()), 0);
        EXPECT_TRUE(Joiner.Locked());
        EXPECT_EQ(Joiner.Add(ClipFiles()[0]), -1);
        EXPECT_EQ(Joiner.LastErrMsg(), "FFJoiner is locked.");
        EXPECT_THROW(Joiner.SetDesireVideoWidth(640), plat::Exception);
        EXPECT_THROW(Joiner.Exchange(0, 1), plat::Exception);

        TJoinInput second;
        EXPECT_EQ(second.Open(Joiner.Address()), AVERROR(EINVAL));
        EXPECT_TRUE(log.Has("FFJoiner is locked."));
    }
    EXPECT_FALSE(Joiner.Locked());
    EXPECT_EQ(Joiner.Add(ClipFiles()[0]), 3);

    // A new input starts from the beginning again.
    TJoinInput again;
    ASSERT_EQ(again.Open(Joiner.Address()), 0);
    EXPECT_LT(again.NextVideoPts(), FrameTime);
}

// Two seconds of pictures of a colour at a rate.
std::string RateClip(int ARate) {
    return test_support::LavfiFile("rate " + std::to_string(ARate) + ".mp4",
                                   "color=c=blue:s=64x48:r=" + std::to_string(ARate) + ":d=2", "-c:v mpeg4 -q:v 4");
}

// The merge runs at the highest picture rate of its files, whichever comes
// first, so a steady-rate output drops none of the faster file's pictures;
// a rate that is only the container's clock counts for none.
TEST_F(JoinTest, TheInputRunsAtTheHighestPictureRateOfTheFiles) {
    struct TCase {
        const char* Name;
        std::vector<std::function<std::string()>> Files;
        AVRational Rate;
    };
    const auto one = [] { return RateClip(1); };
    const auto ten = [] { return RateClip(10); };
    const auto twentyFive = [] { return RateClip(25); };
    const auto clock = [] { return test_support::HeldPicturesMkv(); };
    const TCase cases[] = {
        {"slow first", {one, twentyFive}, {25, 1}},
        {"fast first", {twentyFive, one}, {25, 1}},
        {"equal", {ten, ten}, {10, 1}},
        {"a clock's rate beside a real one", {clock, ten}, {10, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Joiner.Reset();
        for (const auto& file : c.Files)
            ASSERT_GE(Joiner.Add(file()), 0) << Joiner.LastErrMsg();
        TJoinInput input;
        ASSERT_EQ(input.Open(Joiner.Address()), 0);
        const AVStream* video = input.Ctx->streams[0];
        EXPECT_EQ(av_cmp_q(video->avg_frame_rate, c.Rate), 0)
            << video->avg_frame_rate.num << "/" << video->avg_frame_rate.den;
        EXPECT_EQ(av_cmp_q(video->r_frame_rate, c.Rate), 0);
    }
}

TEST_F(JoinTest, UnknownJoinersFailCleanly) {
    std::string freed;
    {
        TFFJoiner gone;
        ASSERT_GE(gone.Add(ClipFiles()[0]), 0);
        freed = gone.Address();
    }
    TFFJoiner empty;
    struct TCase {
        std::string Name, Message;
    };
    const TCase cases[] = {
        {"abc", "Could not parse FFJoiner: \"abc\", it should be address of FFJoiner"},
        {"12abc", "Could not parse FFJoiner: \"12abc\""},
        {"", "Could not parse FFJoiner: \"\""},
        {freed, "Invalid FFJoiner"},
        {empty.Address(), "FFJoiner is empty."},
        // After another text: the logger folds repeated lines.
        {"99999999999", "Invalid FFJoiner"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test_support::TLogLines log(engine::llVerbose);
        TJoinInput input;
        EXPECT_EQ(input.Open(c.Name), AVERROR(EINVAL));
        EXPECT_EQ(input.Ctx, nullptr);
        EXPECT_TRUE(log.Has(c.Message));
    }
}

TEST_F(JoinTest, Seeking) {
    AddClips();
    TJoinInput input;
    ASSERT_EQ(input.Open(Joiner.Address()), 0);
    const int64_t secondStart = ClipDuration(0);
    const int64_t thirdStart = secondStart + ClipDuration(1);

    // Into the third file, then back into the second.
    int64_t pts;
    while ((pts = input.NextVideoPts()) >= 0 && pts < thirdStart + 2 * FrameTime) {
    }
    ASSERT_GE(pts, thirdStart);
    const int64_t target = secondStart + 300000;
    ASSERT_GE(lib::av_seek_frame(input.Ctx, -1, target, AVSEEK_FLAG_BACKWARD), 0);
    pts = input.NextVideoPts();
    EXPECT_GE(pts, secondStart);
    EXPECT_LE(pts, target + FrameTime);
    // On through the rest of the second file into the third, from its start.
    int64_t previous = pts;
    while ((pts = input.NextVideoPts()) >= 0 && pts < thirdStart) {
        EXPECT_GT(pts, previous);
        previous = pts;
    }
    EXPECT_LT(pts - thirdStart, FrameTime);

    // Back to the start: the first file again.
    ASSERT_GE(lib::av_seek_frame(input.Ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_LT(input.NextVideoPts(), FrameTime);

    // Bytes and frames are refused and leave the position alone.
    const int64_t before = input.NextVideoPts();
    EXPECT_LT(lib::av_seek_frame(input.Ctx, -1, 1000, AVSEEK_FLAG_BYTE), 0);
    EXPECT_LT(lib::av_seek_frame(input.Ctx, 0, 10, AVSEEK_FLAG_FRAME), 0);
    EXPECT_GT(input.NextVideoPts(), before);

    // Past the end.
    ASSERT_GE(lib::av_seek_frame(input.Ctx, -1, Joiner.Duration() + Second, AVSEEK_FLAG_BACKWARD), 0);
    int ret;
    while ((ret = input.Read()) >= 0) {
    }
    EXPECT_EQ(ret, AVERROR_EOF) << Joiner.Failure();
}

TEST_F(JoinTest, ResetOrFreeDetachesTheInput) {
    for (bool free : {false, true}) {
        SCOPED_TRACE(free ? "freed" : "reset");
        auto joiner = std::make_unique<TFFJoiner>();
        for (const std::string& name : ClipFiles())
            ASSERT_GE(joiner->Add(name), 0);
        test_support::TLogLines log(engine::llVerbose);
        TJoinInput input;
        ASSERT_EQ(input.Open(joiner->Address()), 0);
        ASSERT_GE(input.Read(), 0);
        if (free)
            joiner.reset();
        else
            joiner->Reset();
        EXPECT_EQ(input.Read(), AVERROR(EIO));
        EXPECT_TRUE(log.Has("FFJoiner has been reset."));
        EXPECT_LT(lib::av_seek_frame(input.Ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
        input.Close();
        if (joiner) {
            EXPECT_FALSE(joiner->Locked());
            EXPECT_EQ(joiner->FileCount(), 0);
        }
    }
}

// A file whose container only guesses its length (an MP3 without a frame
// count whose first seconds are silent) is followed where its packets ended:
// the joined sound runs on without a hole, and what the files gave adds up.
TEST_F(JoinTest, TheNextFileStartsWhereTheOneBeforeEndedAsRead) {
    if (!lib::avcodec_find_encoder_by_name("libmp3lame")) GTEST_SKIP() << "no encoder libmp3lame in this build";
    const std::string mp3 = test_support::FixtureFolder() + "/silent start.mp3";
    ASSERT_EQ(test_support::RunEngineConversion({{"-f lavfi", "aevalsrc=exprs=if(lt(t\\,3)\\,0\\,0.5*sin(2*PI*440*t))|"
                                                              "if(lt(t\\,3)\\,0\\,0.5*sin(2*PI*660*t)):s=44100:d=8"}},
                                                "-c:a libmp3lame -q:a 2 -write_xing 0", mp3),
              "");
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(Joiner.Add(mp3), 0) << Joiner.LastErrMsg();
    EXPECT_EQ(Joiner.ReadDuration(), -1);
    const int64_t guessed = ContainerDuration(mp3);

    TJoinInput input;
    ASSERT_EQ(input.Open(Joiner.Address()), 0);
    int64_t end = 0;
    int64_t hole = 0;
    int ret;
    while ((ret = input.Read()) >= 0) {
        hole = std::max(hole, input.Packet->pts - end);
        end = input.Packet->pts + input.Packet->duration;
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_EQ(Joiner.Failure(), "");
    EXPECT_LT(hole, 1000);
    EXPECT_EQ(Joiner.ReadDuration(), end);
    EXPECT_NEAR(static_cast<double>(end) / Second, 16.0, 0.2);
    // Placed by its container's guess, the second file would have left a hole.
    EXPECT_GT(guessed - end / 2, Second);
}

// Copies of the clips in AFolder, added to AJoiner in order; their names.
std::vector<std::string> AddCopies(TFFJoiner& AJoiner, const std::filesystem::path& AFolder) {
    std::vector<std::string> files;
    for (const std::string& clip : ClipFiles()) {
        files.push_back((AFolder / std::filesystem::path(clip).filename()).string());
        std::filesystem::copy_file(clip, files.back());
        if (AJoiner.Add(files.back()) < 0) break;
    }
    return files;
}

// A file of a merge changed while the merge reads: the file being read is
// judged as it was opened, so a rename, a move or an unlink of its name leave
// the merge whole, while a write to it fails it. A file the merge has not
// come to yet is opened by its name when it does: moved away, replaced or
// written to by then, it fails the merge, named.
TEST_F(JoinTest, JudgesTheFilesThatWereRead) {
    namespace fs = std::filesystem;
    const char* const Changed = "the file changed while it was merged";
    const struct {
        const char* Name;
        size_t File; // the one changed, while the first is read
        std::function<void(const std::string&)> Change;
        const char* Failure; // after the file's name; empty: the merge is whole
    } cases[] = {
        {"first renamed", 0, [](const std::string& AFile) { fs::rename(AFile, AFile + ".old"); }, ""},
        {"second moved to another folder", 1,
         [](const std::string& AFile) {
             fs::create_directories(fs::path(AFile).parent_path() / "moved");
             fs::rename(AFile, fs::path(AFile).parent_path() / "moved" / fs::path(AFile).filename());
         },
         "No such file or directory"},
        {"first deleted", 0, [](const std::string& AFile) { fs::remove(AFile); }, ""},
        {"second replaced by a rename", 1,
         [](const std::string& AFile) {
             fs::copy_file(ClipFiles()[0], AFile + ".new");
             fs::rename(AFile + ".new", AFile);
         },
         Changed},
        {"first written to", 0,
         [](const std::string& AFile) { std::ofstream(AFile, std::ios::binary | std::ios::app) << "appended"; },
         Changed},
        {"second written to", 1,
         [](const std::string& AFile) { std::ofstream(AFile, std::ios::binary | std::ios::app) << "appended"; },
         Changed},
    };
    const fs::path folder = test_support::TestFolder("join");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path in = folder / c.Name;
        fs::create_directories(in);
        TFFJoiner joiner;
        const std::vector<std::string> files = AddCopies(joiner, in);
        ASSERT_EQ(joiner.FileCount(), static_cast<int>(files.size())) << joiner.LastErrMsg();
        TJoinInput input;
        ASSERT_EQ(input.Open(joiner.Address()), 0);
        const int64_t halfOfFirst = ContainerDuration(files[0]) / 2;
        int pictures = 0;
        int64_t read = 0;
        while (read < halfOfFirst && (read = input.NextVideoPts()) >= 0)
            ++pictures;
        ASSERT_GE(read, halfOfFirst);
        c.Change(files[c.File]);
        while ((read = input.NextVideoPts()) >= 0)
            ++pictures;
        if (*c.Failure) {
            EXPECT_EQ(read, AVERROR(EIO));
            EXPECT_EQ(joiner.Failure(), files[c.File] + ": " + c.Failure);
        } else {
            EXPECT_EQ(read, AVERROR_EOF);
            EXPECT_EQ(joiner.Failure(), "");
            EXPECT_NEAR(pictures, 60, 2);
        }
    }
}

// A merge read again opens its files again: another file put at a name
// since it was added is not the file that was added, and is told.
TEST_F(JoinTest, AFileReplacedBeforeTheMergeIsReadAgainIsTold) {
    namespace fs = std::filesystem;
    const fs::path in = test_support::TestFolder("join_again");
    TFFJoiner joiner;
    const std::vector<std::string> files = AddCopies(joiner, in);
    ASSERT_EQ(joiner.FileCount(), static_cast<int>(files.size())) << joiner.LastErrMsg();
    {
        TJoinInput first;
        ASSERT_EQ(first.Open(joiner.Address()), 0);
        ASSERT_GE(first.NextVideoPts(), 0);
    }
    fs::copy_file(ClipFiles()[1], files[0] + ".new");
    fs::rename(files[0] + ".new", files[0]);
    TJoinInput again;
    ASSERT_EQ(again.Open(joiner.Address()), 0);
    int64_t read = 0;
    while ((read = again.NextVideoPts()) >= 0) {
    }
    EXPECT_EQ(read, AVERROR(EIO));
    EXPECT_EQ(joiner.Failure(), files[0] + ": the file changed while it was merged");
}

// A file without sound in a join with sound is silence for its length, one
// without pictures the pad colour for its length: both tracks run on without
// a hole, file after file, to where the files end as read.
TEST_F(JoinTest, AFileWithoutAKindIsFilledForItsLength) {
    const std::string& pictures = test_support::EngineFixture(test_support::TEngineFixture::VideoOnly).FileName;
    const std::string& sound = test_support::EngineFixture(test_support::TEngineFixture::AudioWav).FileName;
    for (const std::string& name : {ClipFiles()[0], pictures, sound, ClipFiles()[1]})
        ASSERT_GE(Joiner.Add(name), 0) << Joiner.LastErrMsg();

    TJoinInput input;
    ASSERT_EQ(input.Open(Joiner.Address()), 0);
    ASSERT_EQ(input.Ctx->nb_streams, 2u);
    int64_t end[2] = {0, 0}, hole[2] = {0, 0};
    // The longest run of identical pictures, and of silent sound.
    std::string last;
    int64_t sameFrom = 0, samePictures = 0, silentFrom = -1, silence = 0;
    int ret;
    while ((ret = input.Read()) >= 0) {
        const AVPacket* p = input.Packet;
        const int kind = p->stream_index;
        hole[kind] = std::max(hole[kind], p->pts - end[kind]);
        end[kind] = p->pts + p->duration;
        const std::string bytes(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
        if (kind == 0) {
            if (bytes != last) sameFrom = p->pts;
            samePictures = std::max(samePictures, end[0] - sameFrom);
            last = bytes;
        } else if (bytes.find_first_not_of('\0') == std::string::npos) {
            if (silentFrom < 0) silentFrom = p->pts;
            silence = std::max(silence, end[1] - silentFrom);
        } else {
            silentFrom = -1;
        }
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_EQ(Joiner.Failure(), "");
    EXPECT_LT(hole[0], FrameTime);
    EXPECT_LT(hole[1], 6000);
    const int64_t total = Joiner.ReadDuration();
    EXPECT_NEAR(static_cast<double>(end[0]), static_cast<double>(total), FrameTime);
    EXPECT_NEAR(static_cast<double>(end[1]), static_cast<double>(total), 6000);
    // A second of each, within a picture.
    EXPECT_NEAR(static_cast<double>(samePictures), Second, FrameTime);
    EXPECT_NEAR(static_cast<double>(silence), Second, FrameTime);
}

// The engine opens the join input by name like any file.
class JoinEngineTest : public engine_input_test::OpenedInputTest {};

TEST_F(JoinEngineTest, OpensAsOneInput) {
    TCustomJoiner::RegisterJoinerFormat();
    TFFJoiner joiner;
    for (const std::string& name : ClipFiles())
        ASSERT_GE(joiner.Add(name), 0) << joiner.LastErrMsg();

    ASSERT_EQ(Open(joiner.Address(), "-f ffjoin"), 0) << Engine->LastErrMsg();
    ASSERT_EQ(Engine->Finput_files.size(), 1u);
    const engine::TInputFile& f = File(0);
    ASSERT_EQ(f.nb_streams, 2);
    EXPECT_EQ(f.ctx->duration, joiner.Duration());
    EXPECT_EQ(StreamType(0), AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(Stream(0).st->codecpar->width, 320);
    EXPECT_EQ(Stream(0).st->codecpar->height, 240);
    EXPECT_EQ(Stream(0).st->codecpar->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(StreamType(1), AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(Stream(1).st->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_TRUE(joiner.Locked());

    test_support::TLogLines log(engine::llVerbose);
    EXPECT_LT(Open("424242424242", "-f ffjoin"), 0);
    EXPECT_NE(Engine->LastErrMsg().find("424242424242"), std::string::npos);
    EXPECT_TRUE(log.Has("Invalid FFJoiner"));
    EXPECT_EQ(Engine->Finput_files.size(), 1u);
}

} // namespace

TEST_F(JoinTest, ConvertsThroughTheEngineAsOneFile) {
    AddClips();
    const std::string out = test_support::FixtureFolder() + "/joined.mkv";
    // A merge job's road: the joined clips converted by the engine into one file.
    ASSERT_EQ(test_support::RunEngineConversion({{"-f ffjoin", Joiner.Address()}}, "-c:v mpeg4 -c:a aac", out), "");

    const test_support::TOutputSummary summary = test_support::Summarize(out);
    ASSERT_TRUE(summary.Opened);
    ASSERT_TRUE(summary.Probed);
    const test_support::TStreamSummary* video = summary.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, Clips[0].Width);
    EXPECT_EQ(video->Height, Clips[0].Height);

    // The output lasts as long as the clips together; its pictures are the clips' pictures.
    int64_t clips = 0;
    for (int i = 0; i < Joiner.FileCount(); ++i)
        clips += ClipDuration(i);
    EXPECT_NEAR(summary.Duration, static_cast<double>(clips) / AV_TIME_BASE, 0.05);
    double seconds = 0;
    for (const TClip& clip : Clips)
        seconds += clip.Seconds;
    EXPECT_NEAR(video->Packets, seconds * 25, 2);
}
