/*
 * Exercises the stream level of the player: picture placement, buffering and realtime decisions,
 * seeking, interrupting, closing and building filter graphs. The first groups call functions on
 * hand-made inputs. The stream fixture links a player state with a test player, and small threads
 * play the read thread: a seek is left as a request in the state, that thread serves it, and
 * events tell the waiting caller. Closing raises the abort flag first, which is what lets the read
 * thread end before its resources go. The filter tests start from a graph holding just a source
 * and a sink.
 */
#include "media/ff_base_play_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "engine/ff_utils.h"
#include "media/ff_base_play.h"
#include "tests/media/test_player.h"
#include "tests/support/main_thread_fixture.h"

namespace {

namespace lib = engine::lib;
using namespace media;

TEST(DisplayRectTest, FitsThePictureIntoTheScreen) {
    media_test::LoadPlayerLibraries();
    struct Case {
        int pic_w, pic_h;
        AVRational sar;
        // Zero leaves the shape to the picture size and its sample aspect ratio; another value
        // overrides both.
        double aspect;
        SDL_Rect expected;
    };
    // For 16:9 in 640x480, full height would need 853 pixels of width, so the width rules: 640 * 9
    // / 16 = 360 high, with (480 - 360) / 2 = 60 above. For 720x576 at 16:15, 720 * 16 / (576 *
    // 15) = 4 / 3 fills the screen. The portrait picture gets 480 * 480 / 640 = 360 wide, with
    // (640 - 360) / 2 = 140 at the left.
    const Case cases[] = {
        {1920, 1080, {1, 1}, 0, {0, 60, 640, 360}},
        {1920, 1080, {0, 1}, 0, {0, 60, 640, 360}}, // unknown SAR counts as square
        {1920, 1080, {1, 1}, 4.0 / 3, {0, 0, 640, 480}},
        {720, 576, {16, 15}, 0, {0, 0, 640, 480}}, // PAL 4:3
        {480, 640, {1, 1}, 0, {140, 0, 360, 480}}, // portrait: bars left and right
        {1, 1000, {1, 1}, 0, {320, 0, 1, 480}},    // never narrower than one pixel
    };
    for (const Case& c : cases) {
        SDL_Rect rect{};
        CalculateDisplayRect(&rect, 0, 0, 640, 480, c.pic_w, c.pic_h, c.sar, c.aspect);
        EXPECT_EQ(rect.x, c.expected.x) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(rect.y, c.expected.y) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(rect.w, c.expected.w) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(rect.h, c.expected.h) << c.pic_w << "x" << c.pic_h;
    }
    SDL_Rect rect{};
    CalculateDisplayRect(&rect, 10, 20, 640, 480, 1920, 1080, {1, 1}, 0);
    EXPECT_EQ(rect.x, 10);
    // The screen's own offset is added to the centring: 20 + 60 = 80.
    EXPECT_EQ(rect.y, 80);
}

TEST(EnoughPacketsTest, ByCountAndDuration) {
    AVStream st{};
    // With this time base the durations in the table are milliseconds.
    st.time_base = AVRational{1, 1000};
    // Left uninitialised, because the decision needs its counters and abort flag but no lock.
    TPacketQueue q;
    struct Case {
        int stream_id;
        bool has_stream, aborted, attached;
        int packets;
        int64_t duration;
        bool expected;
    };
    // Count and duration must both suffice: 25 packets fail even with 5 s queued, and 30 packets
    // fail with 0.5 s. A total of 0 means the durations are unknown, so the count decides alone. A
    // stream that cannot deliver more counts as full, or the reader would wait for it in vain.
    const Case cases[] = {
        {-1, true, false, false, 0, 0, true},     // no such stream
        {0, false, false, false, 0, 0, true},     // no stream record
        {0, true, true, false, 0, 0, true},       // aborted queue
        {0, true, false, true, 0, 0, true},       // attached picture
        {0, true, false, false, 25, 5000, false}, // too few packets
        {0, true, false, false, 30, 500, false},  // half a second
        {0, true, false, false, 30, 1500, true},  // more than a second
        {0, true, false, false, 30, 0, true},     // no durations known
    };
    for (const Case& c : cases) {
        q.abort_request = c.aborted;
        q.nb_packets = c.packets;
        q.duration = c.duration;
        st.disposition = c.attached ? AV_DISPOSITION_ATTACHED_PIC : 0;
        EXPECT_EQ(StreamHasEnoughPackets(c.has_stream ? &st : nullptr, c.stream_id, &q), c.expected)
            << c.packets << " " << c.duration;
    }
}

TEST(IsRealtimeTest, ByFormatNameAndUrl) {
    media_test::LoadPlayerLibraries();
    AVFormatContext* ic = lib::avformat_alloc_context();
    AVInputFormat fmt{};
    ic->iformat = &fmt;
    for (const char* name : {"rtp", "rtsp", "sdp"}) {
        fmt.name = name;
        EXPECT_TRUE(IsRealtime(ic)) << name;
    }
    fmt.name = "mov,mp4,m4a,3gp,3g2,mj2";
    EXPECT_FALSE(IsRealtime(ic));
    // Allocated with the library's own function, because freeing the context frees the URL too.
    ic->url = lib::av_strdup("udp://239.0.0.1:1234");
    EXPECT_FALSE(IsRealtime(ic)); // no I/O context
    AVIOContext pb{};
    ic->pb = &pb;
    EXPECT_TRUE(IsRealtime(ic));
    // The I/O context and the format are local variables, so they are unhooked before the library
    // frees the context.
    ic->pb = nullptr;
    ic->iformat = nullptr;
    lib::avformat_free_context(ic);
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        InitFlushPacket();
        is = std::make_unique<TVideoState>();
        // State and player refer to each other: seeking starts from the state, the callbacks from
        // the player.
        is->Owner = &player;
        player.FVideoState = is.get();
        is->continue_read_thread = lib::SDL_CreateCond();
    }
    void TearDown() override {
        player.FVideoState = nullptr;
        player.FVideoStateCB = nullptr;
        // StreamClose destroys this condition and clears the pointer, so a test that got that far
        // leaves nothing to do here.
        if (is->continue_read_thread) lib::SDL_DestroyCond(is->continue_read_thread);
    }
    media_test::TTestPlayer player;
    std::unique_ptr<TVideoState> is;
};

TEST_F(StreamTest, SeekRequestIsSetUpForTheReadThread) {
    // Starts from a paused, stepping and finished player, to show which of these a seek carries
    // over and which it ends.
    is->paused = 1;
    is->step = 1;
    player.FState = psEnd;
    StreamSeek(is.get(), 5000000, 0, engine::SeekFlagSet({engine::sfBackward, engine::sfAny}), false);
    EXPECT_EQ(is->seek_req, 1);
    EXPECT_EQ(is->seek_pos, 5000000);
    EXPECT_EQ(is->seek_rel, 0);
    EXPECT_EQ(is->seek_flags, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    EXPECT_EQ(is->seek_paused, 1);
    EXPECT_EQ(is->step, 0);
    EXPECT_TRUE(player.FSeeking);
    // The event is reset along with the request, so a waiter blocks until this seek has been
    // served.
    EXPECT_FALSE(player.FSeekEvent->IsSet());
    EXPECT_EQ(player.PlayState(), psPlay); // the end is over

    // A second request before the first is served is dropped.
    StreamSeek(is.get(), 9000000, 0, 0, false);
    // Nothing has cleared seek_req, so the first target stays in place.
    EXPECT_EQ(is->seek_pos, 5000000);
}

TEST_F(StreamTest, WaitingSeekOfAnAudioFileEndsWithTheSeekEvent) {
    AVStream stream{};
    is->audio_st = &stream;
    // With no video stream the seek must not wait for this event; if it did, the test would hang
    // here.
    player.FPictEvent->ResetEvent(); // no picture will come
    bool marshalled = false;
    std::thread reader([&] {
        // The read thread marshals an event while the UI thread waits.
        while (!is->seek_req)
            std::this_thread::yield();
        // This returns once the main thread has run the call. A StreamSeek that merely blocked
        // would leave both threads waiting for each other.
        engine::CallInMainThread([&] { marshalled = true; });
        is->seek_req = 0;
        player.FSeekEvent->SetEvent();
    });
    StreamSeek(is.get(), 0, 0, 0, true);
    reader.join();
    EXPECT_TRUE(marshalled);
    EXPECT_TRUE(player.FSeekEvent->IsSet());
}

TEST_F(StreamTest, WaitingSeekOfAVideoFileWaitsForThePicture) {
    AVStream stream{};
    is->video_st = &stream;
    plat::TEvent seek_done(true, false);
    std::thread reader([&] {
        while (!is->seek_req)
            std::this_thread::yield();
        // The picture event is reset before the seek event is set, so a caller released by the
        // seek cannot mistake an old picture for the new one.
        player.FPictEvent->ResetEvent();
        player.FSeekEvent->SetEvent();
        seek_done.SetEvent();
        // The video thread hands over the first picture later.
        engine::CallInMainThread([&] { EXPECT_FALSE(player.FPictEvent->IsSet()); });
        player.FPictEvent->SetEvent();
    });
    StreamSeek(is.get(), 0, 0, 0, true);
    EXPECT_TRUE(player.FPictEvent->IsSet());
    // Asked without waiting: by the time StreamSeek returns, the seek must already have been
    // served.
    EXPECT_EQ(seek_done.WaitFor(0), plat::TWaitResult::wrSignaled);
    reader.join();
}

TEST_F(StreamTest, InterruptCallbackAbortsOnTimeoutCloseAndCancel) {
    const int64_t now = lib::av_gettime_relative();
    player.FLastRead = now;
    EXPECT_EQ(PlayerInterruptCallback(&player), 0);
    // Times are in microseconds, so this is 31 s ago.
    player.FLastRead = now - 31000000LL; // past the 30 s read time-out
    EXPECT_EQ(PlayerInterruptCallback(&player), 1);
    player.SetReadTimeout(0); // no time-out
    EXPECT_EQ(PlayerInterruptCallback(&player), 0);
    // The time-out is set in milliseconds, so this is 30 s again.
    player.SetReadTimeout(30000);
    player.FLastRead = INT64_MAX; // outside a library call
    EXPECT_EQ(PlayerInterruptCallback(&player), 0);
    player.FLastRead = 0; // Stop cancels an open
    EXPECT_EQ(PlayerInterruptCallback(&player), 1);

    // A fresh read time rules out the time-out, so each 1 below comes from the flag just set.
    player.FLastRead = now;
    player.FVideoStateCB = is.get();
    is->abort_request = 1;
    EXPECT_EQ(PlayerInterruptCallback(&player), 1);
    is->abort_request = 0;
    EXPECT_EQ(PlayerInterruptCallback(&player), 0);
    engine::AppTerminating = true;
    EXPECT_EQ(PlayerInterruptCallback(&player), 1);
    // This flag is global and would make the callback abort in later tests as well.
    engine::AppTerminating = false;
}

TEST_F(StreamTest, CloseWithoutAReadThreadOnlyRaisesTheAbort) {
    ASSERT_EQ(PacketQueueInit(&is->videoq, &player), 0);
    StreamClose(is.get());
    EXPECT_EQ(is->abort_request, 1);
    // Without a read thread, closing stops after the flag, so the queue is still intact and the
    // test destroys it.
    EXPECT_NE(is->videoq.mutex, nullptr); // left to the caller
    PacketQueueDestroy(&is->videoq);
}

// A file with one audio stream whose components are open and whose read
// thread waits for the abort.
TEST_F(StreamTest, CloseStopsTheReadThreadAndReleasesEverything) {
    AVFormatContext* ic = lib::avformat_alloc_context();
    AVStream* st = lib::avformat_new_stream(ic, nullptr);
    // The codec type tells the component close which of the components this stream belongs to.
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    is->ic = ic;
    for (TPacketQueue* q : {&is->videoq, &is->audioq, &is->subtitleq})
        ASSERT_EQ(PacketQueueInit(q, &player), 0);
    // Each frame queue is tied to its packet queue, so the packet queues are initialised first.
    ASSERT_EQ(FrameQueueInit(&is->pictq, &is->videoq, 3, 1, &player), 0);
    ASSERT_EQ(FrameQueueInit(&is->subpq, &is->subtitleq, 16, 0, &player), 0);
    ASSERT_EQ(FrameQueueInit(&is->sampq, &is->audioq, 9, 1, &player), 0);
    const AVCodec* codec = lib::avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    // The decoder takes over the codec context, so the test does not free it.
    ASSERT_EQ(DecoderInit(&is->auddec, lib::avcodec_alloc_context3(codec), &is->audioq, is->continue_read_thread), 0);
    // Starting clears the abort flag, so the 1 found at the end must have been set by the close.
    PacketQueueStart(&is->audioq);
    is->audio_stream = 0;
    is->audio_st = st;
    is->AudioDuration = 1000;
    is->audio_buf1 = static_cast<uint8_t*>(lib::av_malloc(64));
    is->audio_buf1_size = 64;
    // Two pointers share one block: it may be freed once, but both have to be cleared.
    is->audio_buf = is->audio_buf1;

    struct Args {
        // The thread function has to be a plain function pointer and so cannot capture; the state
        // travels in this struct, which outlives the thread because StreamClose waits for it.
        TVideoState* is;
        std::atomic<bool> started{false};
    } args{is.get()};
    is->read_tid = lib::SDL_CreateThread(
        [](void* p) {
            auto* a = static_cast<Args*>(p);
            a->started = true;
            while (!a->is->abort_request)
                plat::Sleep(1);
            return 0;
        },
        "read_thread", &args);
    ASSERT_NE(is->read_tid, nullptr);

    StreamClose(is.get());
    EXPECT_EQ(is->read_tid, nullptr);
    EXPECT_EQ(is->ic, nullptr);
    EXPECT_EQ(is->audio_st, nullptr);
    EXPECT_EQ(is->audio_stream, -1);
    EXPECT_EQ(is->AudioDuration, -1);
    EXPECT_EQ(is->audio_buf, nullptr);
    EXPECT_EQ(is->audio_buf1, nullptr);
    EXPECT_EQ(is->auddec.avctx, nullptr);
    EXPECT_EQ(is->audioq.abort_request, 1);
    // A cleared mutex shows that the queue was destroyed and not just aborted.
    EXPECT_EQ(is->audioq.mutex, nullptr);
    EXPECT_EQ(is->sampq.queue[0].frame, nullptr);
    EXPECT_EQ(is->continue_read_thread, nullptr);
}

TEST_F(StreamTest, ComponentCloseIgnoresAnUnknownIndex) {
    // A container without streams: both indexes name nothing, so the open
    // components stay as they are.
    AVFormatContext* ic = lib::avformat_alloc_context();
    is->ic = ic;
    // Index 0 looks valid, but this container has no streams, so it is out of range just like -1.
    is->audio_stream = 0;
    is->video_stream = 0;
    StreamComponentClose(is.get(), 0);
    StreamComponentClose(is.get(), -1);
    EXPECT_EQ(is->audio_stream, 0);
    EXPECT_EQ(is->video_stream, 0);
    is->audio_stream = is->video_stream = -1;
    lib::avformat_free_context(ic);
    // Cleared after the free, so the state is not left with a dangling pointer.
    is->ic = nullptr;
}

// Filter graphs ---------------------------------------------------------------

class PlayerFilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        // The graph owns the filters created in it, so freeing the graph also frees source and
        // sink.
        graph = lib::avfilter_graph_alloc();
        ASSERT_GE(lib::avfilter_graph_create_filter(&source, lib::avfilter_get_by_name("buffer"), "src",
                                                    "video_size=64x48:pix_fmt=0:time_base=1/25:pixel_aspect=1/1",
                                                    nullptr, graph),
                  0);
        ASSERT_GE(lib::avfilter_graph_create_filter(&sink, lib::avfilter_get_by_name("buffersink"), "sink", nullptr,
                                                    nullptr, graph),
                  0);
    }
    void TearDown() override { lib::avfilter_graph_free(&graph); }
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

TEST_F(PlayerFilterGraphTest, ParsedFiltersComeFirst) {
    ASSERT_EQ(ConfigurePlayerFilterGraph(graph, "hflip,vflip", source, sink), 0);
    // At least four, as configuring a graph may add conversion filters of its own.
    ASSERT_GE(graph->nb_filters, 4u);
    EXPECT_STREQ(graph->filters[0]->filter->name, "hflip");
    EXPECT_STREQ(graph->filters[1]->filter->name, "vflip");
    // Source and sink were created first, yet they come after the parsed filters, so the array has
    // been reordered.
    EXPECT_STREQ(graph->filters[2]->name, "src");
    EXPECT_STREQ(graph->filters[3]->name, "sink");
}

TEST_F(PlayerFilterGraphTest, WithoutTextTheSourceFeedsTheSink) {
    ASSERT_EQ(ConfigurePlayerFilterGraph(graph, nullptr, source, sink), 0);
    EXPECT_EQ(graph->nb_filters, 2u);
    EXPECT_EQ(source->outputs[0]->dst, sink);
}

TEST_F(PlayerFilterGraphTest, BadTextFails) {
    EXPECT_LT(ConfigurePlayerFilterGraph(graph, "nosuchfilter", source, sink), 0);
}

TEST_F(PlayerFilterGraphTest, InsertBuildsBackwardsFromTheSink) {
    // Passed by reference and moved to each new filter, which feeds the one before it. Frames
    // therefore run through transpose, then hflip, then the sink: the reverse of the order of the
    // calls.
    AVFilterContext* last = sink;
    ASSERT_TRUE(InsertPlayerFilter(graph, last, "hflip", nullptr));
    ASSERT_TRUE(InsertPlayerFilter(graph, last, "transpose", "clock"));
    EXPECT_STREQ(last->name, "ffplay_transpose");
    EXPECT_EQ(last->outputs[0]->dst->outputs[0]->dst, sink);
    EXPECT_FALSE(InsertPlayerFilter(graph, last, "nosuchfilter", nullptr));
    // A failed insert leaves the chain's head alone, so the graph can still be configured from it.
    EXPECT_STREQ(last->name, "ffplay_transpose");
    // The head of the chain takes the sink's place here, so the source is linked to transpose.
    ASSERT_EQ(ConfigurePlayerFilterGraph(graph, nullptr, source, last), 0);
}

} // namespace
