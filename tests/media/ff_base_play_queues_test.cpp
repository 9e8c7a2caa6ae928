/*
 * Exercises the chain from read packets to shown frames: the packet queue, the ring of frame slots
 * and the decoder between them. Each queued packet carries a serial, which starting the queue or
 * putting the flush packet moves on, so that older work can be recognised and dropped. The flush
 * packet must be set up before a queue is started, and a queue refuses packets until then. A frame
 * slot is peeked for writing, filled and pushed, then peeked for reading and stepped past. The
 * frame queue takes its serial, end marker and abort state from its packet queue, so ending a wait
 * there takes an abort followed by a signal.
 */
#include "media/ff_base_play_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "media/ff_base_play.h"
#include "tests/media/test_player.h"

namespace {

namespace lib = engine::lib;
using namespace media;

// A packet with its own buffer of Size bytes.
AVPacket* MakePacket(int Size, int64_t Duration = 0, int64_t Pts = AV_NOPTS_VALUE) {
    // The caller keeps the packet structure even after a queue has taken the contents, and has to
    // free it.
    AVPacket* pkt = lib::av_packet_alloc();
    EXPECT_EQ(lib::av_new_packet(pkt, Size), 0);
    // A known fill byte lets a reader check that the payload travelled with the packet.
    std::memset(pkt->data, 0x5A, static_cast<size_t>(Size));
    pkt->duration = Duration;
    pkt->pts = pkt->dts = Pts;
    return pkt;
}

// Gives each test an initialised but not yet started queue, plus one receiving packet. Each
// successful get hands over a reference in that packet, which is unreferenced before the next get
// reuses it.
class PacketQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        InitFlushPacket();
        ASSERT_EQ(PacketQueueInit(&q, &player), 0);
        out = lib::av_packet_alloc();
    }
    void TearDown() override {
        lib::av_packet_free(&out);
        PacketQueueDestroy(&q);
    }
    media_test::TTestPlayer player;
    TPacketQueue q;
    AVPacket* out = nullptr;
};

TEST_F(PacketQueueTest, StartsAbortedAndReleasesRefusedPackets) {
    EXPECT_EQ(q.abort_request, 1);
    AVPacket* pkt = MakePacket(100);
    EXPECT_EQ(PacketQueuePut(&q, pkt), -1);
    EXPECT_EQ(pkt->buf, nullptr); // released
    EXPECT_EQ(pkt->data, nullptr);
    EXPECT_EQ(q.nb_packets, 0);
    // An aborted queue answers -1, which keeps it apart from the 0 of an open queue that happens
    // to be empty.
    EXPECT_EQ(PacketQueueGet(&q, out, false, nullptr), -1);
    lib::av_packet_free(&pkt);

    // The flush packet is never released, even when refused.
    EXPECT_EQ(PacketQueuePut(&q, &FlushPacket), -1);
    // All queues share this one packet, so releasing it on a refusal would reset its fields for
    // everyone.
    EXPECT_TRUE(IsFlushPacket(&FlushPacket));
}

TEST_F(PacketQueueTest, StartMovesTheSerialOnAndPutsTheFlushPacketFirst) {
    // A starting value of 5 makes the step visible: the start has to give 6.
    q.serial = 5;
    PacketQueueStart(&q);
    EXPECT_EQ(q.abort_request, 0);
    EXPECT_EQ(q.serial, 6);
    EXPECT_EQ(q.nb_packets, 1);
    // The flush packet adds no payload bytes, so the size is the bookkeeping cost of one node.
    EXPECT_EQ(q.size, PACKET_NODE_OVERHEAD);

    AVPacket* pkt = MakePacket(10);
    ASSERT_EQ(PacketQueuePut(&q, pkt), 0);
    lib::av_packet_free(&pkt);

    int serial = 0;
    ASSERT_EQ(PacketQueueGet(&q, out, false, &serial), 1);
    EXPECT_TRUE(IsFlushPacket(out));
    // The flush packet already carries the new serial, and the packet put after it shares that
    // serial.
    EXPECT_EQ(serial, 6);
    lib::av_packet_unref(out);
    ASSERT_EQ(PacketQueueGet(&q, out, false, &serial), 1);
    EXPECT_FALSE(IsFlushPacket(out));
    EXPECT_EQ(out->size, 10);
    EXPECT_EQ(serial, 6);
    // The process-wide flush packet is intact after its copies went round.
    EXPECT_TRUE(IsFlushPacket(&FlushPacket));
}

TEST_F(PacketQueueTest, PutAndGetKeepOrderSizesAndDurations) {
    PacketQueueStart(&q);
    // Takes the flush packet out first, so the totals below count just the test's own packets.
    ASSERT_EQ(PacketQueueGet(&q, out, false, nullptr), 1); // the flush packet
    lib::av_packet_unref(out);
    ASSERT_EQ(q.size, 0);

    q.eof = 1;
    for (int i = 1; i <= 3; i++) {
        // Sizes 100, 200 and 300 add up to 600 and durations 10, 20 and 30 to 60; the pts carries
        // the number that proves the order.
        AVPacket* pkt = MakePacket(100 * i, 10 * i, i);
        ASSERT_EQ(PacketQueuePut(&q, pkt), 0);
        EXPECT_EQ(pkt->buf, nullptr); // moved into the queue
        lib::av_packet_free(&pkt);
    }
    EXPECT_EQ(q.eof, 0); // a put clears the end marker
    EXPECT_EQ(q.nb_packets, 3);
    EXPECT_EQ(q.size, 600 + 3 * PACKET_NODE_OVERHEAD);
    EXPECT_EQ(q.duration, 60);

    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(PacketQueueGet(&q, out, false, nullptr), 1);
        EXPECT_EQ(out->pts, i);
        EXPECT_EQ(out->size, 100 * i);
        EXPECT_EQ(out->data[0], 0x5A);
        lib::av_packet_unref(out);
    }
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);
    EXPECT_EQ(q.duration, 0);
    // Zero means nothing is there at the moment, although the queue is still open.
    EXPECT_EQ(PacketQueueGet(&q, out, false, nullptr), 0);
}

TEST_F(PacketQueueTest, FlushEmptiesButKeepsSerialAndState) {
    PacketQueueStart(&q);
    for (int i = 0; i < 4; i++) {
        AVPacket* pkt = MakePacket(50, 5);
        PacketQueuePut(&q, pkt);
        lib::av_packet_free(&pkt);
    }
    int serial = q.serial;
    PacketQueueFlush(&q);
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);
    EXPECT_EQ(q.duration, 0);
    // Emptying the queue does not start a new serial. That takes a flush packet, so a decoder
    // would not notice this call through the serial.
    EXPECT_EQ(q.serial, serial);
    EXPECT_EQ(q.abort_request, 0);
    EXPECT_EQ(PacketQueueGet(&q, out, false, nullptr), 0);
}

TEST_F(PacketQueueTest, BlockingGetWakesForAPutAndForAnAbort) {
    PacketQueueStart(&q);
    PacketQueueGet(&q, out, false, nullptr);
    lib::av_packet_unref(out);

    int got = 0;
    // The put may come before or after the reader starts to wait; either order must give 1. The
    // plain int is safe to share because it is read after the join.
    std::thread reader([&] { got = PacketQueueGet(&q, out, true, nullptr); });
    AVPacket* pkt = MakePacket(7);
    PacketQueuePut(&q, pkt);
    lib::av_packet_free(&pkt);
    reader.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(out->size, 7);
    lib::av_packet_unref(out);

    std::thread waiter([&] { got = PacketQueueGet(&q, out, true, nullptr); });
    // The queue is empty again, so -1 can come from nothing but the abort, whether it arrives
    // before or during the wait.
    PacketQueueAbort(&q);
    waiter.join();
    EXPECT_EQ(got, -1);
}

TEST_F(PacketQueueTest, NullPacketIsEmptyAndCarriesTheStream) {
    PacketQueueStart(&q);
    PacketQueueGet(&q, out, false, nullptr);
    lib::av_packet_unref(out);
    ASSERT_EQ(PacketQueuePutNullPacket(&q, 3), 0);
    // The empty packet is a real entry, so the get returns 1 and not the 0 of an empty queue.
    ASSERT_EQ(PacketQueueGet(&q, out, false, nullptr), 1);
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(out->size, 0);
    EXPECT_EQ(out->stream_index, 3);
}

// Frame queue -----------------------------------------------------------------

class FrameQueueTest : public ::testing::Test {
protected:
    // Leaves FrameQueueInit to the tests, as each needs its own capacity and keep-last setting.
    // The packet queue is started so that it is not aborted, which would make the peeks give up.
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        InitFlushPacket();
        ASSERT_EQ(PacketQueueInit(&pktq, &player), 0);
        PacketQueueStart(&pktq);
    }
    void TearDown() override {
        // The frame queue refers to the packet queue, so it is destroyed first.
        FrameQueueDestroy(&f);
        PacketQueueDestroy(&pktq);
    }
    // Writes one item with the given position and the queue's serial.
    void Write(int64_t pos) {
        // Blocks while the ring is full, so a test calling this on its own thread must have left a
        // free slot.
        TFFFrame* vp = FrameQueuePeekWritable(&f);
        ASSERT_NE(vp, nullptr);
        vp->pos = pos;
        vp->serial = pktq.serial;
        // Pushing publishes the slot to readers, so the fields have to be filled in before it.
        FrameQueuePush(&f);
    }
    media_test::TTestPlayer player;
    TPacketQueue pktq;
    TFrameQueue f;
};

TEST_F(FrameQueueTest, CapacityIsAtMostSixteen) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 20, 1, &player), 0);
    EXPECT_EQ(f.max_size, FRAME_QUEUE_SIZE);
    for (const TFFFrame& vp : f.queue) {
        EXPECT_NE(vp.frame, nullptr);
        EXPECT_NE(vp.lock, nullptr);
    }
}

TEST_F(FrameQueueTest, SmallQueueUsesOnlyItsSlots) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 3, 7, &player), 0);
    EXPECT_EQ(f.max_size, 3);
    // The 7 is stored as 1, since the setting acts as a yes-or-no flag.
    EXPECT_EQ(f.keep_last, 1);
    EXPECT_NE(f.queue[2].frame, nullptr);
    EXPECT_EQ(f.queue[3].frame, nullptr);
}

TEST_F(FrameQueueTest, KeepLastMarksTheFirstItemShownAndKeepsIt) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 3, 1, &player), 0);
    Write(100);
    Write(200);
    EXPECT_EQ(FrameQueueNbRemaining(&f), 2);
    EXPECT_EQ(FrameQueuePeek(&f)->pos, 100);
    EXPECT_EQ(FrameQueuePeekNext(&f)->pos, 200);
    EXPECT_EQ(FrameQueueLastPos(&f), -1); // nothing shown yet

    FrameQueueNext(&f);
    // With keep-last, the first step releases nothing; it just marks the item as shown. From then
    // on the remaining count is size minus one, here 2 - 1 = 1, and peeking looks one slot past
    // the kept item.
    EXPECT_EQ(f.rindex_shown, 1);
    EXPECT_EQ(f.size, 2); // kept
    EXPECT_EQ(FrameQueueNbRemaining(&f), 1);
    EXPECT_EQ(FrameQueuePeekLast(&f)->pos, 100);
    EXPECT_EQ(FrameQueuePeek(&f)->pos, 200);
    EXPECT_EQ(FrameQueueLastPos(&f), 100);

    FrameQueueNext(&f);
    // The second step releases item 100 and keeps 200 in its place, so one item is held but none
    // is waiting.
    EXPECT_EQ(f.size, 1);
    EXPECT_EQ(FrameQueueNbRemaining(&f), 0);
    EXPECT_EQ(FrameQueuePeekLast(&f)->pos, 200);
    EXPECT_EQ(FrameQueueLastPos(&f), 200);

    // Work of an older serial has no position.
    PacketQueueStart(&pktq);
    // The restart moved the packet queue's serial on, while the kept item still has the old one.
    EXPECT_EQ(FrameQueueLastPos(&f), -1);
}

TEST_F(FrameQueueTest, WithoutKeepLastNextReleasesAtOnce) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 16, 0, &player), 0);
    Write(1);
    TFFFrame* vp = FrameQueuePeek(&f);
    // Format, sample count and layout have to be set before the buffer is allocated. The real
    // buffer is what makes the release visible afterwards.
    vp->frame->format = AV_SAMPLE_FMT_S16;
    vp->frame->nb_samples = 16;
    lib::av_channel_layout_default(&vp->frame->ch_layout, 2);
    ASSERT_EQ(lib::av_frame_get_buffer(vp->frame, 0), 0);
    FrameQueueNext(&f);
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.rindex, 1);
    // The slot lives in a fixed array and keeps its frame structure, so vp can still be followed
    // after the step; just the frame's data is let go.
    EXPECT_EQ(vp->frame->buf[0], nullptr); // released
}

TEST_F(FrameQueueTest, PeekReadableGivesUpAtEofOrAbort) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 9, 1, &player), 0);
    pktq.eof = 1;
    EXPECT_EQ(FrameQueuePeekReadable(&f), nullptr);

    pktq.eof = 0;
    Write(42);
    TFFFrame* vp = FrameQueuePeekReadable(&f);
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->pos, 42);
    FrameQueueNext(&f); // shown and kept: nothing readable now

    // The address 1 is neither null nor a slot, so a null afterwards proves that the reader
    // returned and stored its result.
    TFFFrame* result = reinterpret_cast<TFFFrame*>(1);
    std::thread reader([&] { result = FrameQueuePeekReadable(&f); });
    // The abort has to come before the signal. The other way round, the reader could wake, find no
    // abort and go back to sleep for good.
    PacketQueueAbort(&pktq);
    FrameQueueSignal(&f);
    reader.join();
    EXPECT_EQ(result, nullptr);
}

TEST_F(FrameQueueTest, PeekWritableWaitsForRoomUntilAborted) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 2, 0, &player), 0);
    Write(1);
    Write(2);
    TFFFrame* result = nullptr;
    std::thread writer([&] { result = FrameQueuePeekWritable(&f); });
    FrameQueueNext(&f); // makes room
    writer.join();
    // Both slots were used, so the write position has wrapped round to slot 0, the one just freed.
    EXPECT_EQ(result, &f.queue[0]);

    // Refills slot 0, so the ring is full again and the next writer has to wait.
    Write(3);
    TFFFrame* blocked = reinterpret_cast<TFFFrame*>(1);
    std::thread second([&] { blocked = FrameQueuePeekWritable(&f); });
    PacketQueueAbort(&pktq);
    FrameQueueSignal(&f);
    second.join();
    EXPECT_EQ(blocked, nullptr);
}

// The position report asks from other threads while the display steps on and
// the decoder refills the freed slots: it only ever names an item that has been
// shown. (A torn read, indexes of one moment and a slot refilled the next,
// would name a picture still waiting.) Under ThreadSanitizer this also checks
// that the three threads share the queue without a race.
TEST_F(FrameQueueTest, LastPosFromAnotherThreadNamesOnlyShownItems) {
    ASSERT_EQ(FrameQueueInit(&f, &pktq, 3, 1, &player), 0);
    constexpr int64_t kItems = 20000;
    std::atomic<int64_t> shown{0}; // the highest position stepped past so far
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int64_t pos = 1; pos <= kItems; ++pos) {
            TFFFrame* vp = FrameQueuePeekWritable(&f);
            if (!vp) return;
            {
                // The position report may be reading this same slot from another thread, so the
                // fields change under the slot's lock.
                std::lock_guard guard(*vp->lock);
                vp->pos = pos;
                vp->serial = pktq.serial;
            }
            FrameQueuePush(&f);
        }
    });
    std::thread display([&] {
        for (;;) {
            TFFFrame* vp = FrameQueuePeekReadable(&f);
            if (!vp) break;
            const int64_t pos = vp->pos;
            // Recorded before the step, so the queue cannot report a position that this variable
            // does not yet cover.
            shown = pos;
            FrameQueueNext(&f);
            // Leaves before peeking again: no end marker or abort is set, so another peek would
            // wait forever.
            if (pos == kItems) break;
        }
        done = true;
    });
    int64_t asked = 0, wrong = 0, last = -1;
    while (!done) {
        const int64_t pos = FrameQueueLastPos(&f);
        // Read after the position. As this value only grows, a position above it is a real error;
        // read in the other order, a step in between would raise a false alarm.
        const int64_t seen = shown;
        ++asked;
        if (pos > seen) ++wrong;
        if (pos >= 0) {
            // Reported positions may repeat but must not go backwards; -1, meaning no position, is
            // left out.
            EXPECT_GE(pos, last);
            last = pos;
        }
    }
    decoder.join();
    display.join();
    EXPECT_EQ(wrong, 0) << "of " << asked;
    // The last item was stepped past but is kept, so its position can still be asked for.
    EXPECT_EQ(FrameQueueLastPos(&f), kItems);
}

// Decoder ---------------------------------------------------------------------

// Decodes raw 16-bit stereo PCM: each packet of N bytes gives one frame of
// N / 4 samples.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        InitFlushPacket();
        ASSERT_EQ(PacketQueueInit(&q, &player), 0);
        empty_cond = lib::SDL_CreateCond();
        const AVCodec* codec = lib::avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
        ASSERT_NE(codec, nullptr);
        AVCodecContext* avctx = lib::avcodec_alloc_context3(codec);
        // Sample rate and packet time base differ on purpose, so that an unscaled timestamp shows
        // up: 10 in units of 1/100 s must become 100 samples.
        avctx->sample_rate = 1000;
        lib::av_channel_layout_default(&avctx->ch_layout, 2);
        avctx->pkt_timebase = AVRational{1, 100};
        ASSERT_EQ(lib::avcodec_open2(avctx, codec, nullptr), 0);
        ASSERT_EQ(DecoderInit(&d, avctx, &q, empty_cond), 0);
        frame = lib::av_frame_alloc();
        state = std::make_unique<TVideoState>();
        // The decoder reports passed flush packets through the player's state, so the two are
        // linked before any decoding.
        player.FVideoState = state.get();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, the state before the player, so the player must
        // not go on pointing to it.
        player.FVideoState = nullptr;
        lib::av_frame_free(&frame);
        DecoderDestroy(&d);
        PacketQueueDestroy(&q);
        lib::SDL_DestroyCond(empty_cond);
    }
    void Put(int bytes, int64_t pts) {
        AVPacket* pkt = MakePacket(bytes, 0, pts);
        ASSERT_EQ(PacketQueuePut(&q, pkt), 0);
        lib::av_packet_free(&pkt);
    }
    media_test::TTestPlayer player;
    TPacketQueue q;
    SDL_cond* empty_cond = nullptr;
    TDecoder d;
    AVFrame* frame = nullptr;
    std::unique_ptr<TVideoState> state;
};

TEST_F(DecoderTest, InitSetsNoStartAndNoSerial) {
    EXPECT_EQ(d.start_pts, AV_NOPTS_VALUE);
    // No started queue has this serial, so nothing counts as current until a packet has been
    // taken.
    EXPECT_EQ(d.pkt_serial, -1);
    EXPECT_EQ(d.queue, &q);
    EXPECT_EQ(d.empty_queue_cond, empty_cond);
    EXPECT_NE(d.pkt, nullptr);
}

TEST_F(DecoderTest, DecodesFramesWithTimestampsInSampleUnits) {
    PacketQueueStart(&q);
    Put(400, 10); // 100 samples at 10/100 s
    Put(400, AV_NOPTS_VALUE);
    ASSERT_EQ(DecoderDecodeFrame(&d, frame, nullptr, &player), 1);
    EXPECT_EQ(state->seek_flushed, 1); // the start's flush packet went through
    EXPECT_EQ(frame->nb_samples, 100);
    EXPECT_EQ(frame->pts, 100); // 0.1 s at 1000 Hz
    EXPECT_EQ(d.pkt_serial, q.serial);
    lib::av_frame_unref(frame);
    // A missing timestamp follows on from the last frame.
    ASSERT_EQ(DecoderDecodeFrame(&d, frame, nullptr, &player), 1);
    // The first frame began at 100 and held 100 samples, so the next one begins at 200.
    EXPECT_EQ(frame->pts, 200);
}

TEST_F(DecoderTest, DropsPacketsOfAnOlderSerial) {
    PacketQueueStart(&q);
    Put(400, 1); // old stretch
    // Putting the flush packet moves the serial on, which makes the 400-byte packet before it
    // outdated.
    PacketQueuePut(&q, &FlushPacket);
    Put(40, 50); // new stretch: 10 samples at 0.5 s
    // All before the second flush is of an older serial and dropped: the
    // first frame out is the new one.
    ASSERT_EQ(DecoderDecodeFrame(&d, frame, nullptr, &player), 1);
    // 40 bytes / 4 = 10 samples; a count of 100 would mean that the outdated packet got through.
    EXPECT_EQ(frame->nb_samples, 10);
    EXPECT_EQ(frame->pts, 500);
}

TEST_F(DecoderTest, EndOfStreamFinishesOnTheSerialAndReportsThePosition) {
    d.start_pts = 0;
    d.start_pts_tb = AVRational{1, 1000};
    PacketQueueStart(&q);
    PacketQueuePutNullPacket(&q, 0);
    EXPECT_EQ(DecoderDecodeFrame(&d, frame, nullptr, &player), 0);
    // The end is noted as a serial, not as a flag, so it stops applying by itself once a seek
    // moves the queue on.
    EXPECT_EQ(d.finished, q.serial);
    EXPECT_EQ(player.UpdatePositionCalls, 1);

    // Once the end was reported, an end packet no longer asks for the position.
    state->EndEventDone = 1;
    // A new serial lets the decoder leave its finished state and reach the second end packet.
    PacketQueuePut(&q, &FlushPacket);
    PacketQueuePutNullPacket(&q, 0);
    EXPECT_EQ(DecoderDecodeFrame(&d, frame, nullptr, &player), 0);
    EXPECT_EQ(player.UpdatePositionCalls, 1);
}

TEST_F(DecoderTest, AbortReleasesAWaitingDecoder) {
    PacketQueueStart(&q);
    // The decoder returns 1, 0 or -1 in these tests, so 2 shows that no result has come in yet.
    std::atomic<int> result{2};
    std::thread decoder([&] { result = DecoderDecodeFrame(&d, frame, nullptr, &player); });
    // Once through the start's flush packet, the decoder waits for packets.
    while (!state->seek_flushed)
        std::this_thread::yield();
    PacketQueueAbort(&q);
    decoder.join();
    EXPECT_EQ(result, -1);
}

} // namespace
