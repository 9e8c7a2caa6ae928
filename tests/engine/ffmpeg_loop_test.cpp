// The conversion loop end to end: a lavfi input converted on the engine's
// thread, the output checked through libavformat.
#include "tests/engine/ffmpeg_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace ffmpeg_test;

namespace {

// The engine with its real loop.
class TLoopFFmpeg : public TCustomFFmpeg {
public:
    TLoopFFmpeg() { InitOptionDef(); }
};

struct TOutputSummary {
    int Streams = 0;
    int VideoPackets = 0;
    int AudioPackets = 0;
    double Duration = 0; // seconds, from the container
};

TOutputSummary Summarize(const std::string& AFileName) {
    TOutputSummary result;
    AVFormatContext* ctx = nullptr;
    if (lib::avformat_open_input(&ctx, AFileName.c_str(), nullptr, nullptr) < 0) return result;
    lib::avformat_find_stream_info(ctx, nullptr);
    result.Streams = static_cast<int>(ctx->nb_streams);
    result.Duration = ctx->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(ctx->duration) / AV_TIME_BASE;
    AVPacket* pkt = lib::av_packet_alloc();
    while (lib::av_read_frame(ctx, pkt) >= 0) {
        const AVMediaType type = ctx->streams[pkt->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) ++result.VideoPackets;
        if (type == AVMEDIA_TYPE_AUDIO) ++result.AudioPackets;
        lib::av_packet_unref(pkt);
    }
    lib::av_packet_free(&pkt);
    lib::avformat_close_input(&ctx);
    return result;
}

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
    int Open(const std::string& AInput, const std::string& AOutput, const std::string& AOptions) {
        TFileOptionsContext ctx;
        Loop->InitOptions(ctx);
        int ret = Loop->OpenInputFile(ctx, "-f lavfi", "", AInput);
        Loop->UninitOptions(ctx);
        if (ret < 0) return ret;
        Loop->InitOptions(ctx);
        ret = Loop->OpenOutputFile(ctx, AOptions, "", AOutput);
        Loop->UninitOptions(ctx);
        return ret;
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

TEST_F(FFmpegLoopTest, OneSecondOfVideoAndAudioConvertsCompletely) {
    const std::string out = Path("out.mkv");
    ASSERT_EQ(Open(VideoAndAudio, out, "-c:v mpeg4 -c:a aac"), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_FALSE(Loop->FatalException()) << Loop->FatalMessage();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();

    const TOutputSummary s = Summarize(out);
    EXPECT_EQ(s.Streams, 2);
    // The encoders are drained at the end: no picture of the second is lost.
    EXPECT_NEAR(s.VideoPackets, 25, 1);
    // 44100 Hz in frames of 1024 samples, plus the encoder's priming frame.
    EXPECT_NEAR(s.AudioPackets, 44, 2);
    EXPECT_NEAR(s.Duration, 1.0, 0.1);
}

TEST_F(FFmpegLoopTest, FrameLimitEndsTheVideoStream) {
    const std::string out = Path("limited.mkv");
    ASSERT_EQ(Open(VideoOnly, out, "-c:v mpeg4 -frames:v 10"), 0) << Loop->LastErrMsg();
    Convert();
    EXPECT_TRUE(Loop->Finished()) << Loop->LastErrMsg();
    EXPECT_EQ(Summarize(out).VideoPackets, 10);
}

TEST_F(FFmpegLoopTest, FailedWritesLeaveTheConversionUnfinished) {
    // Every write to this device fails once the muxer's buffer is flushed.
    ASSERT_EQ(Open("testsrc=size=320x240:rate=25:duration=3", "/dev/full", "-f nut -c:v rawvideo"), 0)
        << Loop->LastErrMsg();
    TLogLines log(llError);
    Convert();
    EXPECT_FALSE(Loop->Finished());
    EXPECT_FALSE(Loop->LastErrMsg().empty());
    bool write_failed = false;
    for (const std::string& line : log.Lines())
        write_failed |= line.find("av_interleaved_write_frame()") != std::string::npos;
    EXPECT_TRUE(write_failed);
}
