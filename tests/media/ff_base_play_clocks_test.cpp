/*
 * Exercises the playback clocks and the synchronisation arithmetic built on them. One fixture
 * works on bare clocks tied to a local serial counter; the other derives from it and wires the
 * video, audio and external clocks into a player state. A clock has to be initialised with the
 * serial it is judged by before it is set, and it reads as NaN while its own serial differs from
 * that one. Running clocks follow real time, so their readings are compared within 0.05 s, while
 * the delay tests pause the clocks to get exact numbers.
 */
#include "media/ff_base_play_clocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "media/ff_base_play_state.h"
#include "tests/media/test_player.h"

namespace {

using namespace media;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { media_test::LoadPlayerLibraries(); }
};

TEST_F(ClockTest, InitClockIsUnknownUntilSetWithTheQueueSerial) {
    std::atomic<int> queue_serial{3};
    TClock c;
    InitClock(&c, &queue_serial);
    EXPECT_EQ(c.speed, 1.0);
    EXPECT_EQ(c.paused, 0);
    EXPECT_TRUE(c.check_serial);
    // The queue counts 3 here, so -1 cannot match it and the fresh clock reads as unknown.
    EXPECT_EQ(c.serial, -1);
    EXPECT_TRUE(std::isnan(GetClock(&c)));

    SetClock(&c, 5.0, 3);
    EXPECT_NEAR(GetClock(&c), 5.0, 0.05);

    // A seek moves the queue on: the clock lags and is unknown.
    queue_serial = 4;
    EXPECT_TRUE(std::isnan(GetClock(&c)));
    // With the check off, the mismatch of 3 against 4 is ignored and the stored value comes back.
    c.check_serial = false;
    EXPECT_NEAR(GetClock(&c), 5.0, 0.05);
}

TEST_F(ClockTest, PausedClockHasNoDrift) {
    std::atomic<int> serial{0};
    TClock c;
    InitClock(&c, &serial);
    // Passing the update time explicitly stands in for a wait of 100 s: the paused clock gives the
    // stored 7.5 exactly, the running one 7.5 + 100 = 107.5.
    SetClockAt(&c, 7.5, 0, ClockNow() - 100.0); // set long ago
    c.paused = 1;
    EXPECT_EQ(GetClock(&c), 7.5);
    c.paused = 0;
    EXPECT_NEAR(GetClock(&c), 107.5, 0.05);
}

TEST_F(ClockTest, SpeedScalesTheTimeSinceTheLastUpdate) {
    std::atomic<int> serial{0};
    TClock c;
    InitClock(&c, &serial);
    double now = ClockNow();
    SetClockAt(&c, 10.0, 0, now - 4.0); // 4 s ago
    // Writing the field directly leaves pts and update time alone, so the whole 4 s are rescaled:
    // 10 + 4 * 2 = 18, then 10 + 4 * 0.5 = 12.
    c.speed = 2.0;
    EXPECT_NEAR(GetClock(&c), 18.0, 0.05);
    c.speed = 0.5;
    EXPECT_NEAR(GetClock(&c), 12.0, 0.05);

    // Changing the speed keeps the current value and restarts from it.
    SetClockSpeed(&c, 3.0);
    EXPECT_EQ(c.speed, 3.0);
    // The value reached so far becomes the new base. Without that step the reading would jump to
    // 10 + 4 * 3 = 22.
    EXPECT_NEAR(c.pts, 12.0, 0.05);
    EXPECT_NEAR(GetClock(&c), 12.0, 0.05);
}

TEST_F(ClockTest, SyncToSlaveOnlyWhenUnknownOrFarApart) {
    std::atomic<int> serial{0};
    TClock master, slave;
    InitClock(&master, &serial);
    InitClock(&slave, &serial);
    // Paused clocks return their stored pts, which allows exact comparisons and keeps the gaps at
    // 9 and 10.5 s.
    master.paused = slave.paused = 1;

    SyncClockToSlave(&master, &slave); // slave unknown: nothing
    EXPECT_TRUE(std::isnan(master.pts));

    SetClock(&slave, 20.0, 0);
    SyncClockToSlave(&master, &slave); // master unknown: follows
    EXPECT_EQ(master.pts, 20.0);

    SetClock(&slave, 29.0, 0);
    SyncClockToSlave(&master, &slave); // 9 s apart: left alone
    EXPECT_EQ(master.pts, 20.0);

    SetClock(&slave, 30.5, 0);
    SyncClockToSlave(&master, &slave); // beyond 10 s: follows
    EXPECT_EQ(master.pts, 30.5);
}

class SyncTest : public ClockTest {
protected:
    void SetUp() override {
        // This override replaces the base version, so the libraries are loaded only if it is
        // called here.
        ClockTest::SetUp();
        is = std::make_unique<TVideoState>();
        InitClock(&is->vidclk, &is->videoq.serial);
        InitClock(&is->audclk, &is->audioq.serial);
        // The external clock is judged by its own serial, so a seek that moves a packet queue on
        // does not make it unknown.
        InitClock(&is->extclk, &is->extclk.serial);
        // Longest believable picture, in seconds. The cases with 20.0 below rely on exceeding it.
        is->max_frame_duration = 10.0;
    }
    // Clocks that stand still, so delays are exact.
    void Freeze(TClock& c, double pts) {
        // Uses the serial the clock is checked against, so the frozen clock counts as known.
        SetClock(&c, pts, c.queue_serial == &c.serial ? c.serial.load() : c.queue_serial->load());
        c.paused = 1;
    }
    std::unique_ptr<TVideoState> is;
    // Blank record whose address marks a stream as open; the tests fill in none of its fields.
    AVStream stream{};
};

TEST_F(SyncTest, MasterFollowsTheWantedTypeAndTheOpenStreams) {
    struct Case {
        _Tav_sync_type wanted;
        bool audio, video;
        _Tav_sync_type master;
    };
    const Case cases[] = {
        {AV_SYNC_AUDIO_MASTER, true, true, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_AUDIO_MASTER, false, true, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_AUDIO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
        {AV_SYNC_VIDEO_MASTER, true, true, AV_SYNC_VIDEO_MASTER},
        {AV_SYNC_VIDEO_MASTER, true, false, AV_SYNC_AUDIO_MASTER},
        {AV_SYNC_VIDEO_MASTER, false, false, AV_SYNC_EXTERNAL_CLOCK},
        {AV_SYNC_EXTERNAL_CLOCK, true, true, AV_SYNC_EXTERNAL_CLOCK},
    };
    for (const Case& c : cases) {
        // The choice is cached in the state, so a shared one would repeat the first answer for the
        // remaining cases.
        auto state = std::make_unique<TVideoState>();
        state->av_sync_type = c.wanted;
        state->audio_st = c.audio ? &stream : nullptr;
        state->video_st = c.video ? &stream : nullptr;
        EXPECT_EQ(GetMasterSyncType(state.get()), c.master) << c.wanted << c.audio << c.video;
    }
}

TEST_F(SyncTest, MasterChoiceIsCachedUntilCleared) {
    is->av_sync_type = AV_SYNC_AUDIO_MASTER;
    // No stream is open yet, so the wanted audio master falls back to the external clock, and that
    // result is cached.
    EXPECT_EQ(GetMasterSyncType(is.get()), AV_SYNC_EXTERNAL_CLOCK);
    is->audio_st = &stream; // opened later: the choice stands
    EXPECT_EQ(GetMasterSyncType(is.get()), AV_SYNC_EXTERNAL_CLOCK);
    is->av_sync_type_ok = 0;
    EXPECT_EQ(GetMasterSyncType(is.get()), AV_SYNC_AUDIO_MASTER);

    Freeze(is->audclk, 3.0);
    Freeze(is->extclk, 9.0);
    EXPECT_EQ(GetMasterClock(is.get()), 3.0);
}

TEST_F(SyncTest, TargetDelayAgainstAnExternalMaster) {
    is->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
    is->video_st = &stream;
    struct Case {
        double delay, video_ahead, speed, expected;
    };
    // Worked through: 0.04 / 2 = 0.02, 0.04 * 2 = 0.08, 0.2 + 0.2 = 0.4, 0.3 - 0.15 = 0.15, and
    // 0.04 - 0.5 is negative, so it ends at 0.
    const Case cases[] = {
        {0.04, 0.2, 2.0, 0.02},   // ahead, short picture, fast clock: shortened by the speed
        {0.04, 0.2, 1.0, 0.08},   // ahead, short picture: doubled
        {0.2, 0.2, 1.0, 0.4},     // ahead, long picture: delay plus difference
        {0.3, -0.15, 1.0, 0.15},  // behind, long picture: shortened
        {0.04, -0.5, 1.0, 0.0},   // far behind: no wait
        {0.04, 0.02, 1.0, 0.04},  // within the threshold
        {0.04, -0.03, 1.0, 0.04}, // within the threshold, behind
        {0.04, 20.0, 1.0, 0.04},  // beyond the longest picture: no sync
    };
    for (const Case& c : cases) {
        Freeze(is->extclk, 100.0);
        is->extclk.speed = c.speed;
        Freeze(is->vidclk, 100.0 + c.video_ahead);
        EXPECT_NEAR(ComputeTargetDelay(c.delay, is.get()), c.expected, 1e-9)
            << c.delay << " " << c.video_ahead << " " << c.speed;
    }
}

TEST_F(SyncTest, TargetDelayIsUnchangedWhenVideoIsMasterOrUnknown) {
    is->video_st = &stream;
    is->av_sync_type = AV_SYNC_VIDEO_MASTER;
    Freeze(is->vidclk, 1.0);
    EXPECT_EQ(ComputeTargetDelay(0.04, is.get()), 0.04);

    is->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
    // Without clearing the cached choice, video would still be master and the delay would stay
    // unchanged for the wrong reason.
    is->av_sync_type_ok = 0;
    is->videoq.serial = 7; // the video clock lags: unknown difference
    Freeze(is->extclk, 1.0);
    EXPECT_EQ(ComputeTargetDelay(0.04, is.get()), 0.04);
}

TEST_F(SyncTest, ExternalClockSpeedFollowsTheQueueFill) {
    is->video_stream = 0;
    is->extclk.speed = 1.0;
    is->videoq.nb_packets = 1; // starving: slower
    CheckExternalClockSpeed(is.get());
    EXPECT_NEAR(is->extclk.speed, 0.999, 1e-12);

    // One more step of 0.001 would give 0.899, below the limit.
    is->extclk.speed = 0.9;
    CheckExternalClockSpeed(is.get());
    EXPECT_NEAR(is->extclk.speed, 0.9, 1e-12); // the lower limit

    is->videoq.nb_packets = 5; // in between: back towards 1
    CheckExternalClockSpeed(is.get());
    EXPECT_NEAR(is->extclk.speed, 0.901, 1e-12);
    // At exactly 1 a medium fill makes no step, so the speed settles instead of swinging around 1.
    is->extclk.speed = 1.0;
    CheckExternalClockSpeed(is.get());
    EXPECT_EQ(is->extclk.speed, 1.0);

    is->videoq.nb_packets = 50; // full: faster, up to 1.010
    // 1.0095 + 0.001 = 1.0105, which is cut to 1.010.
    is->extclk.speed = 1.0095;
    CheckExternalClockSpeed(is.get());
    EXPECT_NEAR(is->extclk.speed, 1.010, 1e-12);
}

TEST_F(SyncTest, PictureDurationFromTheNextPicture) {
    TFFFrame vp, next;
    vp.serial = next.serial = 1;
    vp.pts = 1.0;
    vp.duration = 0.04;
    next.pts = 1.1;
    // The gap between the timestamps, 1.1 - 1.0, wins over the nominal 0.04.
    EXPECT_NEAR(VpDuration(is.get(), &vp, &next), 0.1, 1e-12);
    next.pts = 0.9; // going backwards: the nominal duration
    EXPECT_EQ(VpDuration(is.get(), &vp, &next), 0.04);
    next.pts = NAN;
    EXPECT_EQ(VpDuration(is.get(), &vp, &next), 0.04);
    next.pts = 20.0; // beyond the longest picture
    EXPECT_EQ(VpDuration(is.get(), &vp, &next), 0.04);
    // Different serials mean the two pictures do not belong together, so their gap says nothing
    // and the duration is zero.
    next.serial = 2;
    EXPECT_EQ(VpDuration(is.get(), &vp, &next), 0.0);
}

TEST_F(SyncTest, UpdateVideoPtsSetsTheVideoClockAndPullsTheExternalOne) {
    is->videoq.serial = 2;
    UpdateVideoPts(is.get(), 42.0, 0, 2);
    EXPECT_NEAR(GetClock(&is->vidclk), 42.0, 0.05);
    // The external clock was never set, hence unknown, and so it takes over the video clock's
    // value.
    EXPECT_NEAR(GetClock(&is->extclk), 42.0, 0.05);
}

} // namespace
