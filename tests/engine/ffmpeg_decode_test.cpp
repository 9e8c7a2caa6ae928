// Decoding into the graphs' inputs, stream copy of packets and the subtitle
// canvas.
#include "tests/engine/ffmpeg_fixture.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

#include "engine/av_ptr.h"
#include "tests/support/subtitle_writer.h"

using namespace ffmpeg_test;

namespace {

class TDecodeEngine : public TTestFFmpeg {
public:
    using TCustomFFmpeg::Sub2VideoCopyRect;
    using TCustomFFmpeg::Sub2VideoFlush;
    using TCustomFFmpeg::Sub2VideoHeartbeat;
};

// Packets of input 0, in file order; an empty list at the end.
std::vector<TPacketPtr> ReadAll(AVFormatContext* AInput) {
    std::vector<TPacketPtr> packets;
    for (;;) {
        TPacketPtr pkt(lib::av_packet_alloc());
        if (lib::av_read_frame(AInput, pkt.get()) < 0) break;
        packets.push_back(std::move(pkt));
    }
    return packets;
}

uint32_t Pixel(const AVFrame* AFrame, int X, int Y) {
    return reinterpret_cast<const uint32_t*>(AFrame->data[0] + static_cast<ptrdiff_t>(Y) * AFrame->linesize[0])[X];
}

} // namespace

class FFmpegDecodeTest : public FFmpegTest {
protected:
    void SetUp() override {
        FFmpegTest::SetUp();
        Engine = std::make_unique<TDecodeEngine>();
    }
    TDecodeEngine& E() { return static_cast<TDecodeEngine&>(*Engine); }
};

TEST_F(FFmpegDecodeTest, DecodedPicturesReachTheGraphsInput) {
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.mkv"), "-c:v mpeg4"), 0) << Engine->LastErrMsg();
    ASSERT_TRUE(Engine->InitTranscode()) << Engine->LastErrMsg();
    TInputStream* ist = Engine->Finput_streams[0].get();
    TFilterGraph& fg = *Engine->Ffiltergraphs[0];
    EXPECT_EQ(fg.graph, nullptr);

    const std::vector<TPacketPtr> packets = ReadAll(Engine->Finput_files[0]->ctx);
    ASSERT_EQ(packets.size(), 25u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Engine->ProcessInputPacket(ist, packets[i].get(), 0), 1);
    EXPECT_EQ(ist->frames_decoded, 3);
    // The first picture configured the graph from its own parameters.
    ASSERT_NE(fg.graph, nullptr);
    EXPECT_EQ(fg.inputs[0]->width, 160);
    EXPECT_EQ(fg.inputs[0]->height, 120);
    EXPECT_EQ(ist->next_pts, 3 * 40000);

    // What went in comes out of the graph, in order.
    TFramePtr frame(lib::av_frame_alloc());
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(lib::av_buffersink_get_frame_flags(fg.outputs[0]->filter, frame.get(), 0), 0) << i;
        EXPECT_EQ(frame->width, 160);
        EXPECT_EQ(frame->pts, i);
        lib::av_frame_unref(frame.get());
    }
    EXPECT_EQ(lib::av_buffersink_get_frame_flags(fg.outputs[0]->filter, frame.get(), 0), AVERROR(EAGAIN));

    // The end of input drains the decoder and closes the graph's input.
    for (size_t i = 3; i < packets.size(); ++i)
        Engine->ProcessInputPacket(ist, packets[i].get(), 0);
    int calls = 0;
    while (Engine->ProcessInputPacket(ist, nullptr, 0) && ++calls < 100) {
    }
    EXPECT_EQ(ist->frames_decoded, 25);
    EXPECT_EQ(fg.inputs[0]->eof, 1);
    EXPECT_EQ(Engine->Fdecode_error_stat[1], 0);
}

TEST_F(FFmpegDecodeTest, CopiedPacketsReachTheMuxerFromTheFirstKeyFrame) {
    ASSERT_EQ(OpenLavfi(VideoOnly), 0) << Engine->LastErrMsg();
    ASSERT_EQ(OpenOutput(Path("out.nut"), "-c:v copy"), 0) << Engine->LastErrMsg();
    ASSERT_TRUE(Engine->InitTranscode()) << Engine->LastErrMsg();
    TInputStream* ist = Engine->Finput_streams[0].get();
    const TOutputStream& ost = *Engine->Foutput_streams[0];

    std::vector<TPacketPtr> packets = ReadAll(Engine->Finput_files[0]->ctx);
    ASSERT_EQ(packets.size(), 25u);
    // A leading packet without the key flag is not copied.
    packets[0]->flags &= ~AV_PKT_FLAG_KEY;
    for (const TPacketPtr& pkt : packets)
        EXPECT_EQ(Engine->ProcessInputPacket(ist, pkt.get(), 0), 1);
    EXPECT_EQ(ost.packets_written, 24);
    EXPECT_EQ(ost.frame_number, 24);
    EXPECT_EQ(ist->dts, 24 * 40000);
    EXPECT_EQ(ist->next_dts, 25 * 40000);
    EXPECT_EQ(ist->frames_decoded, 0);
    Engine->ProcessInputPacket(ist, nullptr, 0);
    EXPECT_EQ(ost.packets_written, 24);
}

class FFmpegSubtitleCanvasTest : public FFmpegDecodeTest {
protected:
    // The input stream was opened outside a conversion, so no cleanup of one closes its decoder.
    void TearDown() override {
        if (Engine) CloseOpenedDecoders(Engine->FDecoderList);
        FFmpegDecodeTest::TearDown();
    }
    void OpenSubtitles(int ACount) {
        const std::string name = Path("subs.mkv");
        ASSERT_EQ(test_support::WriteBitmapSubtitleFile(name, ACount, Rect), "");
        ASSERT_EQ(OpenInput(name, ""), 0) << Engine->LastErrMsg();
        Ist = Engine->Finput_streams[0].get();
        ASSERT_EQ(Ist->st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
        // Decoded for a graph: the canvas is prepared as a graph input does.
        // No output selected the stream, so it is read again from the start.
        Ist->decoding_needed = 2;
        Ist->discard = 0;
        Ist->st->discard = AVDISCARD_DEFAULT;
        lib::av_seek_frame(Engine->Finput_files[0]->ctx, -1, 0, AVSEEK_FLAG_BACKWARD);
        std::string error;
        ASSERT_EQ(Engine->InitInputStream(0, error), 0) << error;
        ASSERT_EQ(Engine->Sub2VideoPrepare(Ist, &Filter), 0);
    }
    test_support::TSubtitleRectParams Rect;
    TInputFilter Filter;
    TInputStream* Ist = nullptr;
};

TEST_F(FFmpegSubtitleCanvasTest, SubtitlesArePaintedOnTheCanvasAndClearedByTheHeartbeat) {
    OpenSubtitles(2);
    const AVFrame* canvas = Ist->sub2video.frame;
    EXPECT_EQ(Ist->sub2video.initialize, 1u);
    const std::vector<TPacketPtr> packets = ReadAll(Engine->Finput_files[0]->ctx);
    ASSERT_EQ(packets.size(), 2u);

    EXPECT_EQ(Engine->ProcessInputPacket(Ist, packets[0].get(), 0), 1);
    ASSERT_NE(canvas->data[0], nullptr);
    EXPECT_EQ(canvas->format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(Ist->sub2video.initialize, 0u);
    // Shown at 1 s until 1.5 s, in the stream's milliseconds (the DVD format
    // keeps times in steps of about 11 ms).
    EXPECT_EQ(Ist->sub2video.last_pts, 1000);
    const int64_t end = Ist->sub2video.end_pts;
    EXPECT_NEAR(end, 1500, 12);
    const uint32_t inside = Pixel(canvas, Rect.X + Rect.W / 2, Rect.Y + Rect.H / 2);
    EXPECT_NE(inside >> 24, 0u) << std::hex << inside; // opaque
    EXPECT_EQ(Pixel(canvas, Rect.X - 1, Rect.Y), 0u);
    EXPECT_EQ(Pixel(canvas, Rect.X + Rect.W, Rect.Y + Rect.H), 0u);
    EXPECT_EQ(Pixel(canvas, 0, 0), 0u);

    // A packet of the file past the end clears the canvas until the next one.
    E().Sub2VideoHeartbeat(Ist, 1600);
    EXPECT_EQ(Pixel(canvas, Rect.X + Rect.W / 2, Rect.Y + Rect.H / 2), 0u);
    EXPECT_EQ(Ist->sub2video.last_pts, end);
    EXPECT_EQ(Ist->sub2video.end_pts, INT64_MAX);

    EXPECT_EQ(Engine->ProcessInputPacket(Ist, packets[1].get(), 0), 1);
    EXPECT_NE(Pixel(canvas, Rect.X, Rect.Y) >> 24, 0u);
    EXPECT_EQ(Ist->sub2video.end_pts, end + 1000);

    // The end of the stream sends a last empty canvas.
    while (Engine->ProcessInputPacket(Ist, nullptr, 0)) {
    }
    EXPECT_EQ(Ist->sub2video.end_pts, INT64_MAX);
    EXPECT_EQ(Pixel(canvas, Rect.X, Rect.Y), 0u);
}

TEST_F(FFmpegSubtitleCanvasTest, RectanglesThatAreNotBitmapsOrDoNotFitAreSkippedWithAWarning) {
    OpenSubtitles(1);
    std::vector<uint8_t> canvas(static_cast<size_t>(8 * 4 * 4), 0);
    std::vector<uint8_t> bitmap(16, 1);
    uint32_t palette[2] = {0, 0xFFFFFFFF};
    struct TCase {
        int X, Y, W, H;
        AVSubtitleType Type;
        const char* Warning; // null: painted
    };
    const TCase cases[] = {
        {4, 0, 4, 4, SUBTITLE_BITMAP, nullptr},
        {5, 0, 4, 4, SUBTITLE_BITMAP, "sub2video: rectangle (5 0 4 4) overflowing 8 4"},
        {0, -1, 4, 4, SUBTITLE_BITMAP, "sub2video: rectangle (0 -1 4 4) overflowing 8 4"},
        {0, 0, 4, 4, SUBTITLE_ASS, "sub2video: non-bitmap subtitle"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.X);
        std::fill(canvas.begin(), canvas.end(), 0);
        AVSubtitleRect rect{};
        rect.x = c.X;
        rect.y = c.Y;
        rect.w = c.W;
        rect.h = c.H;
        rect.type = c.Type;
        rect.data[0] = bitmap.data();
        rect.linesize[0] = 4;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        TLogLines log(llWarning);
        E().Sub2VideoCopyRect(canvas.data(), 8 * 4, 8, 4, &rect);
        const auto* pixels = reinterpret_cast<const uint32_t*>(canvas.data());
        if (!c.Warning) {
            EXPECT_EQ(pixels[4], 0xFFFFFFFFu);
            EXPECT_EQ(pixels[3 * 8 + 7], 0xFFFFFFFFu);
            EXPECT_EQ(pixels[3], 0u);
            continue;
        }
        for (uint32_t p : std::vector<uint32_t>(pixels, pixels + 32))
            EXPECT_EQ(p, 0u);
        EXPECT_TRUE(log.Contains(c.Warning));
    }
}
