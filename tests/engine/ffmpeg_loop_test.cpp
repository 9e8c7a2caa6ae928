// The conversion loop end to end: inputs made by the engine itself (or lavfi
// sources) converted on the engine's thread, the outputs checked through
// libavformat.
#include "tests/engine/ffmpeg_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/ff_utils.h"
#include "tests/support/decoded_length.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/output_summary.h"
#include "tests/support/writer_files.h"

using namespace ffmpeg_test;
using test_support::EngineFixture;
using test_support::Summarize;
using test_support::TEngineFixture;
using test_support::TEngineFixtureParams;
using test_support::TOutputSummary;
using test_support::TStreamSummary;

namespace {

// The engine with its real loop.
class TLoopFFmpeg : public TCustomFFmpeg {
public:
    TLoopFFmpeg() { InitOptionDef(); }

    using TCustomFFmpeg::Fnb_frames_drop;
    using TCustomFFmpeg::Fnb_frames_dup;

    // Pauses the conversion from its own thread once this many video
    // pictures were encoded; PausedAt then holds the count.
    int PauseAfter = -1;
    std::atomic<int> PausedAt{-1};
    plat::TEvent Paused{true, false};
    // Packets of the first input stream read so far, as of the last reaping.
    std::atomic<int64_t> FirstStreamPackets{0};
    // Ends of stream handed to the outputs: one per encoder drained.
    std::atomic<int> Drained{0};
    // Microseconds: the furthest any packet queued before its file's header
    // reached.
    std::atomic<int64_t> QueuedTo{0};

protected:
    void OutputPacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int eof) override {
        if (eof) ++Drained;
        TCustomFFmpeg::OutputPacket(of, pkt, ost, eof);
    }
    void WritePacket(TOutputFile* of, AVPacket* pkt, TOutputStream* ost, int unqueue) override {
        TCustomFFmpeg::WritePacket(of, pkt, ost, unqueue);
        if (!of->header_written && ost->queued_end != AV_NOPTS_VALUE)
            QueuedTo = std::max<int64_t>(QueuedTo, ost->queued_end);
    }
    int ReapFilters(int flush) override {
        const int ret = TCustomFFmpeg::ReapFilters(flush);
        if (!Finput_streams.empty()) FirstStreamPackets = Finput_streams[0]->nb_packets;
        if (PauseAfter >= 0 && PausedAt < 0 && !Foutput_streams.empty() &&
            Foutput_streams[0]->frame_number >= PauseAfter) {
            PausedAt = static_cast<int>(Foutput_streams[0]->frame_number);
            Pause();
            Paused.SetEvent();
        }
        return ret;
    }
};

class FFmpegLoopTest : public FFmpegTest {
protected:
    void SetUp() override {
        FFmpegTest::SetUp();
        Loop = std::make_unique<TLoopFFmpeg>();
        Loop->OnTerminate = [this](plat::TObject*) { Ended.SetEvent(); };
    }
    void TearDown() override {
        Loop.reset();
        FFmpegTest::TearDown();
    }
    int OpenIn(const std::string& AOptions, const std::string& AInput) {
        return Loop->OpenInputFile(AOptions, "", AInput);
    }
    int OpenOut(const std::string& AOptions, const std::string& AOutput) {
        return Loop->OpenOutputFile(AOptions, "", AOutput);
    }
    int Open(const std::string& AInput, const std::string& AOutput, const std::string& AOptions) {
        const int ret = OpenIn("-f lavfi", AInput);
        return ret < 0 ? ret : OpenOut(AOptions, AOutput);
    }
    void Convert() {
        Loop->StartConvert(true);
        ASSERT_EQ(Ended.WaitFor(60000), plat::TWaitResult::wrSignaled);
        Loop->Stop(true);
    }

    std::unique_ptr<TLoopFFmpeg> Loop;
    plat::TEvent Ended{true, false};
};

} // namespace

// The shared fixtures are conversions of this engine: each must hold what its
// parameters promise to the tests that use it.
class EngineFixtureTest : public ::testing::TestWithParam<TEngineFixture> {};

TEST_P(EngineFixtureTest, HoldsWhatItPromises) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << TFFLoader::LastErrMsg();
    const TEngineFixtureParams& params = EngineFixture(GetParam());
    const TOutputSummary s = Summarize(params.FileName);
    ASSERT_TRUE(s.Opened) << params.FileName;
    ASSERT_EQ(static_cast<int>(s.Streams.size()), params.StreamCount());
    EXPECT_NEAR(s.Duration, params.Duration, 0.1);

    ASSERT_EQ(s.Count(AVMEDIA_TYPE_VIDEO), params.VideoCodec.empty() ? 0 : 1);
    if (const TStreamSummary* v = s.First(AVMEDIA_TYPE_VIDEO)) {
        EXPECT_EQ(v->Codec, params.VideoCodec);
        EXPECT_EQ(v->Width, params.Width);
        EXPECT_EQ(v->Height, params.Height);
        EXPECT_NEAR(v->Packets, params.VideoFrames, 1);
        EXPECT_DOUBLE_EQ(v->Rotation, params.Rotation);
    }
    std::vector<const TStreamSummary*> audio;
    for (const auto& st : s.Streams)
        if (st.Type == AVMEDIA_TYPE_AUDIO) audio.push_back(&st);
    ASSERT_EQ(audio.size(), params.Audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio[i]->Codec, params.Audio[i].Codec);
        EXPECT_EQ(audio[i]->SampleRate, params.Audio[i].SampleRate);
        EXPECT_EQ(audio[i]->Channels, params.Audio[i].Channels);
        EXPECT_GT(audio[i]->Packets, 0);
    }
    ASSERT_EQ(s.Count(AVMEDIA_TYPE_SUBTITLE), params.SubtitleCodec.empty() ? 0 : 1);
    if (const TStreamSummary* sub = s.First(AVMEDIA_TYPE_SUBTITLE)) {
        EXPECT_EQ(sub->Codec, params.SubtitleCodec);
        EXPECT_EQ(sub->Packets, params.SubtitleCues);
    }
}

INSTANTIATE_TEST_SUITE_P(All, EngineFixtureTest, ::testing::ValuesIn(test_support::AllEngineFixtures()),
                         [](const auto& AInfo) { return test_support::EngineFixtureName(AInfo.param); });

// Conversions between the usual containers finish with every stream, every
// picture and the whole duration.
struct TConversionCase {
    const char* Name;
    TEngineFixture Input;
    const char* Output;
    const char* Options;
    const char* VideoCodec;
    std::vector<const char*> AudioCodecs;
};

void PrintTo(const TConversionCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegConversionTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TConversionCase> {};

TEST_P(FFmpegConversionTest, FinishesWithAllStreamsFramesAndDuration) {
    const TConversionCase& c = GetParam();
    const TEngineFixtureParams& in = EngineFixture(c.Input);
    const std::string out = Path(c.Output);
    ASSERT_EQ(OpenIn("", in.FileName), 0) << Loop->LastErrMsg();
    ASSERT_EQ(OpenOut(c.Options, out), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();

    const TOutputSummary s = Summarize(out);
    ASSERT_TRUE(s.Opened);
    ASSERT_EQ(s.Streams.size(), 1 + c.AudioCodecs.size());
    const TStreamSummary* v = s.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Codec, c.VideoCodec);
    EXPECT_EQ(v->Width, in.Width);
    EXPECT_EQ(v->Height, in.Height);
    // The decoders and encoders are drained at the end: no picture is lost.
    EXPECT_NEAR(v->Packets, in.VideoFrames, 1);
    size_t a = 0;
    for (const auto& st : s.Streams) {
        if (st.Type != AVMEDIA_TYPE_AUDIO) continue;
        ASSERT_LT(a, c.AudioCodecs.size());
        EXPECT_EQ(st.Codec, c.AudioCodecs[a]);
        // Every second of sound arrives: at least one packet per 2048 samples.
        EXPECT_GE(st.Packets, static_cast<int>(in.Duration * in.Audio[a].SampleRate / 2048));
        ++a;
    }
    EXPECT_NEAR(s.Duration, in.Duration, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, FFmpegConversionTest,
    ::testing::Values(
        TConversionCase{"Mp4ToMkv", TEngineFixture::AvMp4, "out.mkv", "-c:v mpeg4 -c:a aac", "mpeg4", {"aac"}},
        TConversionCase{
            "MkvToMp4", TEngineFixture::AvMkv, "out.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "h264", {"aac"}},
        TConversionCase{"AviToMp4ByCopy", TEngineFixture::AvAvi, "out.mp4", "-c copy", "mpeg4", {"mp3"}},
        TConversionCase{"TwoAudioStreamsToMkv",
                        TEngineFixture::TwoAudio,
                        "out.mkv",
                        "-map 0 -c:v mpeg4 -c:a ac3",
                        "mpeg4",
                        {"ac3", "ac3"}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(FFmpegLoopTest, LavfiVideoAndAudioConvertCompletely) {
    const std::string out = Path("out.mkv");
    ASSERT_EQ(Open(VideoAndAudio, out, "-c:v mpeg4 -c:a aac"), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();

    const TOutputSummary s = Summarize(out);
    ASSERT_EQ(s.Streams.size(), 2u);
    EXPECT_NEAR(s.First(AVMEDIA_TYPE_VIDEO)->Packets, 25, 1);
    // 44100 Hz in frames of 1024 samples, plus the encoder's priming frame.
    EXPECT_NEAR(s.First(AVMEDIA_TYPE_AUDIO)->Packets, 44, 2);
    EXPECT_NEAR(s.Duration, 1.0, 0.1);
}

// Passthrough sync: each picture keeps its own time, so the encoders get
// strictly increasing times and every picture of a decoded input arrives.
TEST_F(FFmpegLoopTest, PassthroughKeepsEachPicturesOwnTime) {
    const TEngineFixtureParams& in = EngineFixture(TEngineFixture::AvMp4);
    for (const char* options : {"-vsync passthrough -c:v mpeg4 -an", "-vsync 0 -c:v libx264 -an"}) {
        SCOPED_TRACE(options);
        Loop = std::make_unique<TLoopFFmpeg>();
        Loop->OnTerminate = [this](plat::TObject*) { Ended.SetEvent(); };
        Ended.ResetEvent();
        const std::string out = Path("passthrough.mkv");
        ASSERT_EQ(OpenIn("", in.FileName), 0) << Loop->LastErrMsg();
        ASSERT_EQ(OpenOut(std::string(options) + " -y", out), 0) << Loop->LastErrMsg();
        Convert();
        ASSERT_TRUE(Loop->Finished()) << Loop->LastErrMsg() << Loop->FatalMessage();

        AVFormatContext* raw = nullptr;
        ASSERT_GE(lib::avformat_open_input(&raw, out.c_str(), nullptr, nullptr), 0);
        TInputContextPtr ctx(raw);
        TPacketPtr pkt(lib::av_packet_alloc());
        std::vector<int64_t> pts;
        int64_t lastDts = AV_NOPTS_VALUE;
        while (lib::av_read_frame(raw, pkt.get()) >= 0) {
            EXPECT_TRUE(lastDts == AV_NOPTS_VALUE || pkt->dts > lastDts) << pkt->dts << " after " << lastDts;
            lastDts = pkt->dts;
            pts.push_back(pkt->pts);
            lib::av_packet_unref(pkt.get());
        }
        EXPECT_EQ(static_cast<int>(pts.size()), in.VideoFrames);
        std::sort(pts.begin(), pts.end());
        EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end()), pts.end()); // no time twice
    }
}

// A first pass into the null muxer, then the second pass from its log.
TEST_F(FFmpegLoopTest, TwoPassesOfADecodedInput) {
    const TEngineFixtureParams& in = EngineFixture(TEngineFixture::AvMp4);
    const std::string log = Path("passlog");
    for (const char* codec : {"mpeg4", "libx264"}) {
        SCOPED_TRACE(codec);
        const std::string common = std::string("-c:v ") + codec + " -b:v 200k -passlogfile " + log;
        EXPECT_EQ(test_support::RunEngineConversion({{"", in.FileName}}, common + " -pass 1 -an -f null", "-"), "");
        const std::string out = Path(std::string("second-") + codec + ".mp4");
        EXPECT_EQ(test_support::RunEngineConversion({{"", in.FileName}}, common + " -pass 2 -c:a aac", out), "");
        const TOutputSummary s = Summarize(out);
        ASSERT_TRUE(s.Opened);
        EXPECT_EQ(s.First(AVMEDIA_TYPE_VIDEO)->Packets, in.VideoFrames);
    }
}

TEST_F(FFmpegLoopTest, FrameLimitEndsTheVideoStream) {
    const std::string out = Path("limited.mkv");
    ASSERT_EQ(Open(VideoOnly, out, "-c:v mpeg4 -frames:v 10"), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    EXPECT_EQ(Summarize(out).First(AVMEDIA_TYPE_VIDEO)->Packets, 10);
}

TEST_F(FFmpegLoopTest, StopWhilePausedLeavesAValidFileAndAnUnfinishedConversion) {
    // H.264 decoded on several threads holds pictures back until it is drained.
    const TEngineFixtureParams& in = EngineFixture(TEngineFixture::AvMp4);
    const std::string out = Path("stopped.mkv");
    ASSERT_EQ(OpenIn("", in.FileName), 0) << Loop->LastErrMsg();
    ASSERT_EQ(OpenOut("-c:v mpeg4 -c:a aac", out), 0) << Loop->LastErrMsg();
    Loop->PauseAfter = 10;
    Loop->StartConvert(true);
    ASSERT_EQ(Loop->Paused.WaitFor(60000), plat::TWaitResult::wrSignaled);
    EXPECT_FALSE(Ended.IsSet()); // the paused loop waits
    Loop->Stop(true);
    ASSERT_TRUE(Ended.IsSet());
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_FALSE(Loop->Finished());

    // The trailer was written: the file opens and holds every picture that
    // was read before the stop.
    const TOutputSummary s = Summarize(out);
    ASSERT_TRUE(s.Opened);
    ASSERT_EQ(s.Streams.size(), 2u);
    const int pictures = s.First(AVMEDIA_TYPE_VIDEO)->Packets;
    EXPECT_GE(pictures, Loop->PausedAt.load());
    EXPECT_EQ(pictures, Loop->FirstStreamPackets.load());
    EXPECT_LT(pictures, in.VideoFrames);
    EXPECT_GT(s.First(AVMEDIA_TYPE_AUDIO)->Packets, 0);
    EXPECT_LT(s.Duration, in.Duration);
}

// Constant-rate output of another rate than the input's: pictures are
// duplicated or dropped, counted and logged.
struct TRateCase {
    const char* Name;
    int InputRate;
    int OutputRate;
    const char* Line;
    bool Duplicates;
};

void PrintTo(const TRateCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegRateTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(FFmpegRateTest, DuplicatesOrDropsPictures) {
    const TRateCase& c = GetParam();
    const std::string out = Path("rate.mp4");
    ASSERT_EQ(Open("testsrc=size=160x120:rate=" + std::to_string(c.InputRate) + ":duration=1", out,
                   "-c:v mpeg4 -r " + std::to_string(c.OutputRate)),
              0)
        << Loop->LastErrMsg();
    TLogLines log(llVerbose);
    Convert();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();

    const int changed = c.Duplicates ? Loop->Fnb_frames_dup : Loop->Fnb_frames_drop;
    EXPECT_EQ(c.Duplicates ? Loop->Fnb_frames_drop : Loop->Fnb_frames_dup, 0);
    EXPECT_EQ(log.Count(c.Line), changed);
    // Nearly every second picture changes, after a short drift at the start.
    EXPECT_NEAR(changed, std::abs(c.InputRate - c.OutputRate), 3);
    const int packets = Summarize(out).First(AVMEDIA_TYPE_VIDEO)->Packets;
    EXPECT_EQ(packets, c.InputRate + (c.Duplicates ? changed : -changed));
}

INSTANTIATE_TEST_SUITE_P(Rates, FFmpegRateTest,
                         ::testing::Values(TRateCase{"From25To50", 25, 50, "*** 1 dup!", true},
                                           TRateCase{"From50To25", 50, 25, "*** dropping frame", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Copied sound that arrives before the first picture waits in the muxing
// queue until the video encoder exists: as many packets as come while their
// data stays below "muxing_queue_data_threshold" (50 MB by default), and
// past it no more than "max_muxing_queue_size" (128 by default).
struct TQueueCase {
    const char* Name;
    // The picture starts at 1.28 s: 128 packets of 442 samples (884 bytes)
    // come before it, 129 of 440, 565 of 100 (200 bytes).
    int SamplesPerPacket;
    const char* Options;
    bool Overflows;
};

void PrintTo(const TQueueCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegMuxingQueueTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TQueueCase> {};

TEST_P(FFmpegMuxingQueueTest, HoldsPacketsUntilTheHeaderUpToItsLimit) {
    const TQueueCase& c = GetParam();
    const std::string out = Path("queued.mkv");
    // The sources as a file: an overflow ends the conversion before the
    // input's end, which a lavfi input of two outputs does not survive whole.
    const std::string clip = test_support::LavfiClip(
        "testsrc=size=160x120:rate=25:duration=0.4,setpts=PTS+1.28/TB[out0];sine=duration=2:samples_per_frame=" +
        std::to_string(c.SamplesPerPacket) + "[out1]");
    ASSERT_EQ(OpenIn("", clip), 0) << Loop->LastErrMsg();
    // The picture rate given, the encoder opens at the first picture, not
    // once the first pictures have shown the rate they come at.
    ASSERT_EQ(OpenOut(std::string("-c:v mpeg4 -r 25 -c:a copy ") + c.Options, out), 0) << Loop->LastErrMsg();
    Convert();
    if (c.Overflows) {
        EXPECT_TRUE(Loop->FatalException());
        EXPECT_EQ(Loop->FatalMessage(), "Too many packets buffered for output stream 0:1.");
        EXPECT_EQ(Loop->LastErrMsg(), "Too many packets buffered for output stream 0:1.");
        EXPECT_FALSE(Loop->Finished());
        return;
    }
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    const TOutputSummary s = Summarize(out);
    ASSERT_EQ(s.Streams.size(), 2u);
    // Every queued packet reached the file, in order after the header.
    EXPECT_EQ(s.First(AVMEDIA_TYPE_AUDIO)->Packets, (2 * 44100 + c.SamplesPerPacket - 1) / c.SamplesPerPacket);
    EXPECT_NEAR(s.First(AVMEDIA_TYPE_VIDEO)->Packets, 10, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FFmpegMuxingQueueTest,
    ::testing::Values(
        // Small packets are never counted below the data threshold.
        TQueueCase{"ManyPacketsBelowTheDefaultThreshold", 100, "", false},
        TQueueCase{"ManyPacketsBelowARaisedLimit", 100, "-max_muxing_queue_size 64", false},
        // 113000 bytes: below 120000 they are all held; past 60000 the
        // queue of 512 packets may not grow to 1024.
        TQueueCase{"ManyPacketsBelowAGivenThreshold", 100, "-muxing_queue_data_threshold 120000", false},
        TQueueCase{"ManyPacketsPastAGivenThreshold", 100, "-muxing_queue_data_threshold 60000", true},
        // Past a threshold of nothing, the packet limit alone holds.
        TQueueCase{"ExactlyTheDefaultLimit", 442, "-muxing_queue_data_threshold 0", false},
        TQueueCase{"OneOverTheDefaultLimit", 440, "-muxing_queue_data_threshold 0", true},
        TQueueCase{"RaisedLimit", 100, "-muxing_queue_data_threshold 0 -max_muxing_queue_size 1000", false},
        TQueueCase{"LoweredLimit", 442, "-muxing_queue_data_threshold 0 -max_muxing_queue_size 127", true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The packet number (from 1) of a file's first picture, or 0.
int FirstPicturePacket(const std::string& AFile) {
    AVFormatContext* raw = nullptr;
    if (lib::avformat_open_input(&raw, AFile.c_str(), nullptr, nullptr) < 0) return 0;
    const TInputContextPtr ctx(raw);
    const TPacketPtr pkt(lib::av_packet_alloc());
    for (int n = 1; lib::av_read_frame(raw, pkt.get()) >= 0; ++n) {
        const bool picture = raw->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        lib::av_packet_unref(pkt.get());
        if (picture) return n;
    }
    return 0;
}

// A file whose pictures come long after its first sound, as recorders write
// it: every sound packet read before them waits for the video encoder, and
// the file converts whole.
TEST_F(FFmpegLoopTest, PicturesLateInTheFileConvertBesideTheirSound) {
    const std::string& in = test_support::HeldPicturesMkv();
    ASSERT_GT(FirstPicturePacket(in), 400);
    const std::string out = Path("held.mp4");
    ASSERT_EQ(OpenIn("", in), 0) << Loop->LastErrMsg();
    ASSERT_EQ(OpenOut("-c:v libx264 -preset ultrafast -c:a aac", out), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    const TOutputSummary s = Summarize(out);
    ASSERT_EQ(s.Count(AVMEDIA_TYPE_VIDEO), 1);
    ASSERT_EQ(s.Count(AVMEDIA_TYPE_AUDIO), 1);
    const test_support::TDecodedLength length = test_support::DecodedLength(out);
    EXPECT_NEAR(length.Video, 1.0, 0.05);
    EXPECT_NEAR(length.Audio, 20.0, 0.05);
}

// One still picture over a long sound, as a cover picture on an audiobook:
// one picture never shows the rate pictures come at, and the sound waits
// for it only a few seconds in the muxing queue, not to the picture
// stream's end (an hour's sound, which overflowed the queue). A queue
// whose limit holds less than that opens the picture's encoder sooner.
TEST_F(FFmpegLoopTest, SoundBesideOneStillPictureWaitsOnlySeconds) {
    if (!test_support::HasProgram("ffmpeg")) GTEST_FAIL() << "ffmpeg is missing (scripts/setup.sh installs it)";
    // clang-format off
    const std::string in = test_support::Written("one picture a minute.mkv",
        {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.04", "-f", "lavfi", "-i",
         "sine=f=660:r=44100:d=60", "-map", "0:v", "-map", "1:a", "-c:v", "mjpeg", "-c:a", "libmp3lame",
         "-b:a", "128k", "-ac", "2", "%out"});
    // clang-format on
    struct TCase {
        const char* Name;
        const char* Options;
        double MostQueued; // seconds
    } const cases[] = {
        {"the default queue", "", 6},
        // 64 AAC packets hold 1.5 s.
        {"a queue of 64 packets", "-muxing_queue_data_threshold 0 -max_muxing_queue_size 64", 1.5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Loop = std::make_unique<TLoopFFmpeg>();
        Loop->OnTerminate = [this](plat::TObject*) { Ended.SetEvent(); };
        Ended.ResetEvent();
        const std::string out = Path("one picture.mp4");
        ASSERT_EQ(OpenIn("", in), 0) << Loop->LastErrMsg();
        ASSERT_EQ(OpenOut(std::string("-y -c:v libx264 -preset ultrafast -c:a aac ") + c.Options, out), 0)
            << Loop->LastErrMsg();
        Convert();
        EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
        EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
        EXPECT_LE(static_cast<double>(Loop->QueuedTo) / AV_TIME_BASE, c.MostQueued);
        // All of the sound, and the picture.
        const test_support::TDecodedLength length = test_support::DecodedLength(out);
        EXPECT_NEAR(length.Audio, 60.0, 0.1);
        EXPECT_GE(length.Pictures, 1);
    }
}

// An input that cannot be read to its end: what was read is converted, the
// read error is logged and the input ends there.
struct TReadErrorCase {
    const char* Name;
    bool Truncate;      // the first 60 % of the fixture, else a list whose second part is missing
    const char* Logged; // after the input's name when empty: the engine's own line
    int MinFrames;
    int MaxFrames;
};

void PrintTo(const TReadErrorCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegReadErrorTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TReadErrorCase> {};

TEST_P(FFmpegReadErrorTest, ConvertsWhatWasReadAndLogsTheError) {
    const TReadErrorCase& c = GetParam();
    const TEngineFixtureParams& in = EngineFixture(TEngineFixture::AvMkv);
    std::string input;
    std::string options;
    if (c.Truncate) {
        input = Path("cut.mkv");
        std::ifstream source(in.FileName, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        std::ofstream(input, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 6 / 10));
    } else {
        input = Path("parts.ffconcat");
        std::ofstream(input) << "ffconcat version 1.0\nfile '" << in.FileName << "'\nfile '" << Path("missing.mkv")
                             << "'\n";
        options = "-f concat -safe 0";
    }
    const std::string out = Path("out.mkv");
    ASSERT_EQ(OpenIn(options, input), 0) << Loop->LastErrMsg();
    ASSERT_EQ(OpenOut("-c:v mpeg4 -c:a aac", out), 0) << Loop->LastErrMsg();
    TLogLines log(llError);
    Convert();
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    const std::string logged = *c.Logged ? std::string(c.Logged) : input + ": No such file or directory";
    EXPECT_TRUE(log.Has(logged)) << logged;

    const TOutputSummary s = Summarize(out);
    ASSERT_EQ(s.Streams.size(), 2u);
    EXPECT_GE(s.First(AVMEDIA_TYPE_VIDEO)->Packets, c.MinFrames);
    EXPECT_LE(s.First(AVMEDIA_TYPE_VIDEO)->Packets, c.MaxFrames);
    EXPECT_GT(s.First(AVMEDIA_TYPE_AUDIO)->Packets, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FFmpegReadErrorTest,
                         ::testing::Values(
                             // The demuxer takes the cut for the end and says so itself.
                             TReadErrorCase{"TruncatedFile", true, "File ended prematurely", 10, 45},
                             // Reading fails on the missing part: the first part is all there.
                             TReadErrorCase{"ListWithAMissingPart", false, "", 49, 51}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The input's file is changed halfway through its conversion. The file that
// was opened is read on, whatever becomes of its name: a rename, a move or an
// unlink leave what is read as it was, and so does another file put at its
// name; a write to it or a cut does not, and the record tells.
struct TInputChangeCase {
    const char* Name;
    void (*Change)(const std::string& AInput);
    bool Changed;
    bool Whole; // every picture reaches the output; not looked at when false
};

void PrintTo(const TInputChangeCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegInputChangeTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TInputChangeCase> {};

TEST_P(FFmpegInputChangeTest, TheRecordJudgesTheFileThatWasRead) {
    const TInputChangeCase& c = GetParam();
    const TEngineFixtureParams& in = EngineFixture(TEngineFixture::AvMkv);
    fs::create_directories(Folder / "in");
    const std::string input = Path("in/clip.mkv");
    fs::copy_file(in.FileName, input, fs::copy_options::overwrite_existing);
    const std::string out = Path("out.mkv");
    ASSERT_EQ(OpenIn("", input), 0) << Loop->LastErrMsg();
    ASSERT_EQ(OpenOut("-c:v mpeg4 -c:a aac", out), 0) << Loop->LastErrMsg();
    Loop->PauseAfter = 10;
    Loop->StartConvert(true);
    ASSERT_EQ(Loop->Paused.WaitFor(60000), plat::TWaitResult::wrSignaled);
    ASSERT_LT(Loop->FirstStreamPackets.load(), in.VideoFrames);
    c.Change(input);
    Loop->Resume();
    ASSERT_EQ(Ended.WaitFor(60000), plat::TWaitResult::wrSignaled);
    Loop->Stop(true);
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();

    ASSERT_EQ(Loop->Record().Inputs.size(), 1u);
    EXPECT_EQ(Loop->Record().Inputs[0].FileName, input);
    EXPECT_EQ(Loop->Record().Inputs[0].Changed, c.Changed);
    if (c.Whole) {
        EXPECT_EQ(Summarize(out).First(AVMEDIA_TYPE_VIDEO)->Packets, in.VideoFrames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FFmpegInputChangeTest,
    ::testing::Values(
        TInputChangeCase{"Renamed", [](const std::string& AInput) { fs::rename(AInput, AInput + ".old"); }, false,
                         true},
        TInputChangeCase{"MovedToAnotherFolder",
                         [](const std::string& AInput) {
                             const fs::path moved = fs::path(AInput).parent_path().parent_path() / "moved.mkv";
                             fs::rename(AInput, moved);
                         },
                         false, true},
        TInputChangeCase{"Deleted", [](const std::string& AInput) { fs::remove(AInput); }, false, true},
        TInputChangeCase{"ReplacedByARename",
                         [](const std::string& AInput) {
                             fs::copy_file(EngineFixture(TEngineFixture::AudioWav).FileName, AInput + ".new");
                             fs::rename(AInput + ".new", AInput);
                         },
                         false, true},
        TInputChangeCase{
            "WrittenTo",
            [](const std::string& AInput) { std::ofstream(AInput, std::ios::binary | std::ios::app) << "appended"; },
            true, true},
        TInputChangeCase{"Cut", [](const std::string& AInput) { fs::resize_file(AInput, fs::file_size(AInput) / 2); },
                         true, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A step that fails (an encoder that cannot take the first picture, an output
// that can no longer be written) leaves the conversion unfinished, with its
// reason where the owner reads it.
struct TStepErrorCase {
    const char* Name;
    const char* Input;
    const char* Output;
    const char* Options;
    const char* Message;
};

void PrintTo(const TStepErrorCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Name;
}

class FFmpegStepErrorTest : public FFmpegLoopTest, public ::testing::WithParamInterface<TStepErrorCase> {};

TEST_P(FFmpegStepErrorTest, EndsUnfinishedWithTheReason) {
    const TStepErrorCase& c = GetParam();
    const std::string out = c.Output[0] == '/' ? std::string(c.Output) : Path(c.Output);
    ASSERT_EQ(Open(c.Input, out, c.Options), 0) << Loop->LastErrMsg();
    TLogLines log(llError);
    Convert();
    EXPECT_FALSE(Loop->Finished());
    EXPECT_FALSE(Loop->LastErrMsg().empty());
    EXPECT_TRUE(log.Has(c.Message)) << c.Message;
}

INSTANTIATE_TEST_SUITE_P(Steps, FFmpegStepErrorTest,
                         ::testing::Values(
                             // H.263 knows only its own picture sizes; its encoder opens with the first picture.
                             TStepErrorCase{"EncoderRefusesTheFirstPicture", VideoOnly, "h263.mkv", "-c:v h263",
                                            "Error initializing output stream 0:0"},
                             // Every write to this device fails once the muxer's buffer is flushed.
                             TStepErrorCase{"OutputCannotBeWritten", "testsrc=size=320x240:rate=25:duration=3",
                                            "/dev/full", "-f nut -c:v rawvideo", "av_interleaved_write_frame()"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A write that fails ends the conversion there: no encoder is drained into
// an output that cannot take it, no trailer is tried, and the reason kept is
// the first failure's.
TEST_F(FFmpegLoopTest, AFailedWriteEndsTheConversionThere) {
    ASSERT_EQ(Open("testsrc=size=320x240:rate=25:duration=3", "/dev/full", "-f nut -c:v rawvideo"), 0)
        << Loop->LastErrMsg();
    TLogLines log(llError);
    Convert();
    EXPECT_FALSE(Loop->Finished());
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_EQ(Loop->LastErrMsg(), "Error writing /dev/full: No space left on device");
    EXPECT_EQ(Loop->Drained, 0);
    EXPECT_FALSE(log.Has("Error writing trailer"));
}

// A simple graph is built with the first picture: its failure is a decoding
// error, whose text carries the libraries' own reason.
TEST_F(FFmpegLoopTest, AGraphThatCannotBeBuiltNamesItsCause) {
    ASSERT_EQ(Open(VideoOnly, Path("out.mkv"), "-vf blurr -c:v mpeg4"), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_FALSE(Loop->Finished());
    const std::string text = "Error while decoding stream #0:0: Invalid argument: No such filter: 'blurr'";
    EXPECT_EQ(Loop->FatalMessage(), text);
    EXPECT_EQ(Loop->LastErrMsg(), text);
}

TEST_F(FFmpegLoopTest, DebugTimestampsFollowEveryStage) {
    const std::string out = Path("out.mkv");
    ASSERT_EQ(Open(VideoAndAudio, out, "-c:v mpeg4 -c:a aac -debug_ts"), 0) << Loop->LastErrMsg();
    TLogLines log(llInfo);
    Convert();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    for (const char* text :
         {"demuxer -> ist_index:0 type:video next_dts:", "demuxer+ffencoder -> ist_index:1 type:audio pkt_pts:",
          "filter -> pts:", "encoder <- type:video frame_pts:0 frame_pts_time:0 time_base:1/25",
          "encoder -> type:video pkt_pts:", "encoder <- type:audio frame_pts:", "encoder -> type:audio pkt_pts:",
          "muxer <- type:video pkt_pts:0 pkt_pts_time:0 pkt_dts:0 pkt_dts_time:0 size:",
          "muxer <- type:audio pkt_pts:"})
        EXPECT_TRUE(log.Has(text)) << text;
}
