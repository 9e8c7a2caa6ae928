/*
 * Feeds synthetic 16-bit stereo frames into a sample queue and checks what the audio output makes
 * of them: the bytes, the audio clock, and the choice between direct copy, SoundTouch and the
 * resampler. Push fills the queue, then a test pulls either one block through AudioDecodeFrame or
 * a whole device buffer through AudioCallback. The fixture builds the player state by hand,
 * without a demuxer or decoder, and the clocks and frames depend on the serial of its audio queue.
 * Only the last test opens an SDL device, where the callback runs on SDL's own thread.
 */
#include "media/ff_base_play_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/sdl2_stubs.h"
#include "media/ff_base_play.h"
#include "tests/media/test_player.h"

namespace {

namespace lib = engine::lib;
using namespace media;
using engine::SDLLoader;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 1024;
// 1024 samples in 2 channels of 2 bytes make 4096 bytes, the same as the device buffer size set in
// SetUp.
constexpr int kFrameBytes = kFrameSamples * kChannels * 2;

// A per-file state with a started audio queue, a sample queue and a 16-bit
// stereo device, fed by hand with synthetic frames.
class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        media_test::LoadPlayerLibraries();
        InitFlushPacket();
        is = std::make_unique<TVideoState>();
        // The state and the player point at each other with raw pointers; TearDown clears the
        // player's side.
        is->Owner = &player;
        player.FVideoState = is.get();
        ASSERT_EQ(PacketQueueInit(&is->audioq, &player), 0);
        // The 1 makes the queue keep the last frame shown; a later test rebuilds it with 0. The
        // sample queue also holds a pointer to the packet queue, so that one has to exist first
        // and outlive it.
        ASSERT_EQ(FrameQueueInit(&is->sampq, &is->audioq, 9, 1, &player), 0);
        PacketQueueStart(&is->audioq);
        InitClock(&is->audclk, &is->audioq.serial);
        InitClock(&is->vidclk, &is->videoq.serial);
        // The external clock has no packet queue behind it, so it is given its own serial to
        // watch.
        InitClock(&is->extclk, &is->extclk.serial);
        is->audio_tgt.freq = kRate;
        is->audio_tgt.channels = kChannels;
        is->audio_tgt.channel_layout = AV_CH_LAYOUT_STEREO;
        is->audio_tgt.fmt = AV_SAMPLE_FMT_S16;
        is->audio_tgt.frame_size = kChannels * 2;
        is->audio_tgt.bytes_per_sec = kRate * kChannels * 2;
        // Source and device formats start out equal, so a frame at the normal rate and speed needs
        // no resampler.
        is->audio_src = is->audio_tgt;
        is->audio_hw_buf_size = 4096;
        // Raised to the power AUDIO_DIFF_AVG_NB this coefficient gives 0.01, so a difference
        // measured that many steps ago weighs one percent in the average.
        is->audio_diff_avg_coef = std::exp(std::log(0.01) / AUDIO_DIFF_AVG_NB);
        // 4096 bytes at 176400 bytes per second are about 0.023 s, the time one device buffer
        // lasts.
        is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) / is->audio_tgt.bytes_per_sec;
        is->audio_st = &stream;
        is->audio_stream = 0;
        player.FAudioHook = true;
        // The hook counts the sound blocks taken for output, which lets tests measure the sound
        // without looking at the buffers.
        player.FOnAudioHook = [this](plat::TObject*, int64_t, uint8_t*, int ASize, int, int) {
            hooked_bytes += ASize;
            hooked_blocks++;
        };
    }
    void TearDown() override {
        // The queue is aborted before anything is freed, and the sample queue goes before the
        // packet queue it points to. The FFmpeg free calls take the address of the pointer and
        // accept null, so they also suit tests that never created these objects.
        PacketQueueAbort(&is->audioq);
        FrameQueueDestroy(&is->sampq);
        PacketQueueDestroy(&is->audioq);
        lib::av_freep(&is->audio_buf1);
        lib::av_freep(&is->audio_buf2);
        lib::swr_free(&is->swr_ctx);
        lib::av_frame_free(&is->audio_held_frame);
        // Most tests never create a SoundTouch instance, hence the check.
        if (is->soundtouch) lib::soundtouch_destroyInstance(is->soundtouch);
        player.FVideoState = nullptr;
    }

    // The sample at index i (all channels interleaved) of the test signal.
    static int16_t Sample(int64_t i) { return static_cast<int16_t>(1000 + (i * 37) % 20000 - 10000 + 3); }
    // The integer division gives both channels of a pair the same value. As i runs on across
    // frames, the tone has no jumps at frame borders.
    static int16_t Sine(int64_t i) {
        return static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / kChannels) / kRate));
    }

    // Queues one frame of kFrameSamples, returns its bytes.
    std::vector<uint8_t> Push(int16_t (*Signal)(int64_t) = Sample, int rate = kRate) {
        // The slot is filled in place and becomes visible to the reader only with FrameQueuePush
        // at the end.
        TFFFrame* vp = FrameQueuePeekWritable(&is->sampq);
        EXPECT_NE(vp, nullptr);
        AVFrame* frame = vp->frame;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = rate;
        frame->nb_samples = kFrameSamples;
        lib::av_channel_layout_default(&frame->ch_layout, kChannels);
        // FFmpeg sizes the buffer from the format, sample count and channel layout, so these have
        // to be set before this call.
        EXPECT_EQ(lib::av_frame_get_buffer(frame, 0), 0);
        auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < kFrameSamples * kChannels; i++)
            data[i] = Signal(next_sample + i);
        std::vector<uint8_t> bytes(frame->data[0], frame->data[0] + kFrameBytes);
        // next_sample counts interleaved values, so it is divided by the channels first: the
        // second frame starts at 2048 / 2 / 44100, about 0.023 s.
        vp->pts = static_cast<double>(next_sample / kChannels) / rate;
        // A frame must carry the queue's current serial to be played; older ones are skipped.
        vp->serial = is->audioq.serial;
        vp->duration = static_cast<double>(kFrameSamples) / rate;
        next_sample += kFrameSamples * kChannels;
        FrameQueuePush(&is->sampq);
        return bytes;
    }

    // Plays frames through AudioDecodeFrame and returns the bytes out per
    // byte in, after the start-up of the speed change.
    double SpeedRatio(int frames) {
        int64_t in = 0, out = 0;
        for (int n = 0; n < frames; n++) {
            Push(Sine);
            double pts = 0;
            int size = AudioDecodeFrame(is.get(), pts, &player);
            // The early frames are left out of both sums, so the sound held back at the start does
            // not lower the ratio. With 200 frames, 180 are counted.
            if (n < 20) continue; // SoundTouch and the resampler fill up first
            in += kFrameBytes;
            if (size > 0) out += size;
        }
        return static_cast<double>(out) / static_cast<double>(in);
    }

    void UseExternalMasterAtSpeed(double speed) {
        // The speed is set on the external clock, so that clock is also made the master.
        is->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
        is->extclk.speed = speed;
    }

    // Declared before the state, so the player is destroyed after it. This is why TearDown sets
    // FVideoState to null.
    media_test::TTestPlayer player;
    std::unique_ptr<TVideoState> is;
    AVStream stream{};
    int64_t next_sample = 0;
    int64_t hooked_bytes = 0;
    int hooked_blocks = 0;
};

TEST_F(AudioOutputTest, FullVolumeCopiesTheBytesUnchanged) {
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; i++) {
        auto bytes = Push();
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> out(expected.size());
    // One callback asks for 12288 bytes and has to take all three frames, which the hook sees as
    // three blocks.
    AudioCallback(is.get(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(hooked_blocks, 3);

    // The audio clock stands at the end of the last frame, less what the
    // device still holds.
    EXPECT_NEAR(is->audio_clock, 3.0 * kFrameSamples / kRate, 1e-9);
    EXPECT_EQ(is->audio_clock_serial, is->audioq.serial);
    // Two device buffers are taken off: 0.0697 s played, less 2 * 4096 / 176400 = 0.0464 s, leaves
    // about 0.0232 s.
    double expected_clock = is->audio_clock - 2.0 * is->audio_hw_buf_size / is->audio_tgt.bytes_per_sec;
    // A paused clock stands still, otherwise the time passing before GetClock would break the
    // tight tolerance.
    is->audclk.paused = 1;
    EXPECT_NEAR(GetClock(&is->audclk), expected_clock, 1e-9);
}

TEST_F(AudioOutputTest, HalfVolumeMixesAtHalfLevel) {
    player.FAudioVolume = 64;
    auto bytes = Push();
    // The 0xEE filling shows up wherever the callback leaves a byte unwritten or mixes onto old
    // contents.
    std::vector<uint8_t> out(kFrameBytes, 0xEE);
    AudioCallback(is.get(), out.data(), kFrameBytes);
    const auto* in = reinterpret_cast<const int16_t*>(bytes.data());
    const auto* got = reinterpret_cast<const int16_t*>(out.data());
    for (int i = 0; i < kFrameSamples * kChannels; i++)
        ASSERT_EQ(got[i], in[i] * 64 / 128) << i;
}

TEST_F(AudioOutputTest, MuteWritesZerosAndTheClockStillRuns) {
    player.FMute = true;
    Push();
    Push();
    std::vector<uint8_t> out(2 * kFrameBytes, 0xEE);
    AudioCallback(is.get(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_EQ(FrameQueueNbRemaining(&is->sampq), 0); // consumed
    EXPECT_NEAR(is->audio_clock, 2.0 * kFrameSamples / kRate, 1e-9);
    EXPECT_FALSE(std::isnan(GetClock(&is->audclk)));
}

TEST_F(AudioOutputTest, PausedPlaysSilenceUnlessASeekWasMadeWhilePaused) {
    is->paused = 1;
    Push();
    std::vector<uint8_t> out(kFrameBytes, 0xEE);
    AudioCallback(is.get(), out.data(), kFrameBytes);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_EQ(FrameQueueNbRemaining(&is->sampq), 1); // untouched

    // A seek made while paused lets the first sound through.
    is->seek_paused = 1;
    // The state is still paused here; seek_paused alone lets the waiting frame out.
    double pts = 0;
    EXPECT_EQ(AudioDecodeFrame(is.get(), pts, &player), kFrameBytes);
    EXPECT_EQ(is->seek_paused, 2); // no video: the decoders are through
}

TEST_F(AudioOutputTest, EndOfInputGivesEofAndLeavesTheClock) {
    is->audioq.eof = 1;
    double pts = 0;
    EXPECT_EQ(AudioDecodeFrame(is.get(), pts, &player), AVERROR_EOF);

    // 1000 is no multiple of the silent block: the callback uses one block of 512 and 488 bytes of
    // a second, and the size of that second block is what remains to be checked below.
    std::vector<uint8_t> out(1000, 0xEE);
    AudioCallback(is.get(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_TRUE(std::isnan(GetClock(&is->audclk))); // not set
    // Silence goes in blocks of whole device frames.
    EXPECT_EQ(is->audio_buf_size % is->audio_tgt.frame_size, 0u);
    EXPECT_EQ(is->audio_buf_size, 512u);
}

TEST_F(AudioOutputTest, AbortedQueueLeavesNoStaleBytes) {
    PacketQueueAbort(&is->audioq);
    std::vector<uint8_t> out(kFrameBytes, 0xEE);
    AudioCallback(is.get(), out.data(), kFrameBytes);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

TEST_F(AudioOutputTest, FramesOfAnOlderSerialAreSkipped) {
    Push();
    // With one frame queued and none played, this reaches the frame just pushed. Setting its
    // serial back makes it look like one from before a seek.
    FrameQueuePeekLast(&is->sampq)->serial = is->audioq.serial - 1;
    auto bytes = Push();
    double pts = 0;
    // A single call has to drop the old frame and go on to the next instead of returning
    // empty-handed.
    ASSERT_EQ(AudioDecodeFrame(is.get(), pts, &player), kFrameBytes);
    EXPECT_EQ(std::vector<uint8_t>(is->audio_buf, is->audio_buf + kFrameBytes), bytes);
}

TEST_F(AudioOutputTest, AQueueThatKeepsNothingStillPlaysTheFrame) {
    FrameQueueDestroy(&is->sampq);
    ASSERT_EQ(FrameQueueInit(&is->sampq, &is->audioq, 9, 0, &player), 0);
    auto bytes = Push();
    // The address is noted before decoding, because the queue's item gives up its buffer during
    // the call. Finding the same address in audio_buf afterwards proves that nothing was copied,
    // so another reference must keep the memory alive.
    uint8_t* frame_data = FrameQueuePeek(&is->sampq)->frame->data[0];
    double pts = 0;
    ASSERT_EQ(AudioDecodeFrame(is.get(), pts, &player), kFrameBytes);
    // The queue's item is released, the bytes it held still play.
    EXPECT_EQ(is->sampq.queue[0].frame->buf[0], nullptr);
    EXPECT_EQ(is->audio_buf, frame_data);
    EXPECT_EQ(std::vector<uint8_t>(is->audio_buf, is->audio_buf + kFrameBytes), bytes);
}

TEST_F(AudioOutputTest, SpeedTwoThroughSoundTouchHalvesTheSound) {
    media_test::LoadSoundTouch();
    ASSERT_TRUE(CanUseSoundTouch(&player));
    UseExternalMasterAtSpeed(2.0);
    // At double speed each 4096-byte frame should yield about 2048 bytes.
    EXPECT_NEAR(SpeedRatio(200), 0.5, 0.03);
    EXPECT_EQ(is->st_tempo, 2.0);
    EXPECT_EQ(is->swr_ctx, nullptr); // no resampling needed
}

TEST_F(AudioOutputTest, SpeedTwoWithoutSoundTouchHalvesTheSamplesThroughTheResampler) {
    // With SoundTouch switched off, the resampler has to produce half the samples instead.
    player.FUseSoundTouch = false;
    UseExternalMasterAtSpeed(2.0);
    EXPECT_NEAR(SpeedRatio(200), 0.5, 0.03);
    EXPECT_NE(is->swr_ctx, nullptr);
    EXPECT_EQ(is->soundtouch, nullptr);
}

TEST_F(AudioOutputTest, SpeedTwoReachesTheCallbackAsHalfTheBytesPerFrame) {
    media_test::LoadSoundTouch();
    UseExternalMasterAtSpeed(2.0);
    std::vector<uint8_t> out(kFrameBytes);
    int frames = 0;
    for (int round = 0; round < 300; round++) {
        // At double speed one 4096-byte callback uses about two frames, so four in the queue keep
        // it from running dry and filling in silence.
        while (FrameQueueNbRemaining(&is->sampq) < 4) {
            Push(Sine);
            frames++;
        }
        AudioCallback(is.get(), out.data(), kFrameBytes);
    }
    // Sound that reached the device per frame taken from the queue.
    int taken = frames - FrameQueueNbRemaining(&is->sampq);
    EXPECT_NEAR(static_cast<double>(hooked_bytes) / (static_cast<double>(taken) * kFrameBytes), 0.5, 0.03);
}

TEST_F(AudioOutputTest, PitchAloneGoesThroughSoundTouchAtFullLength) {
    media_test::LoadSoundTouch();
    // Only the pitch differs from normal. It must bring in SoundTouch by itself while the tempo,
    // and with it the length, stays the same.
    is->audio_pitch = 1.5f;
    EXPECT_NEAR(SpeedRatio(200), 1.0, 0.03);
    EXPECT_NE(is->soundtouch, nullptr);
    EXPECT_EQ(is->st_pitch, 1.5f);
    EXPECT_EQ(is->st_tempo, 1.0);
}

TEST_F(AudioOutputTest, OtherRatesAreResampledToTheDevice) {
    Push(Sine, 48000);
    double pts = 0;
    int size = AudioDecodeFrame(is.get(), pts, &player);
    ASSERT_GT(size, 0);
    EXPECT_NE(is->swr_ctx, nullptr);
    EXPECT_EQ(is->audio_src.freq, 48000);
    // 1024 samples at 48 kHz are about 941 at 44.1 kHz; the resampler holds
    // back a few of them at first.
    EXPECT_LE(size / is->audio_tgt.frame_size, 941);
    EXPECT_GT(size / is->audio_tgt.frame_size, 900);
    // The clock advances by the frame's duration at its own rate, not by the number of samples the
    // resampler happened to return.
    EXPECT_NEAR(is->audio_clock, 1024.0 / 48000, 1e-9);
}

TEST_F(AudioOutputTest, SoundTouchVersionGate) {
    media_test::LoadSoundTouch();
    EXPECT_TRUE(CanUseSoundTouch(&player));
    // The library stays loaded, so the changed answer comes from the player's setting alone.
    player.FUseSoundTouch = false;
    EXPECT_FALSE(CanUseSoundTouch(&player));
}

TEST_F(AudioOutputTest, SampleDisplayRingWraps) {
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(i + 1);
    is->sample_array_index = SAMPLE_ARRAY_SIZE - 300;
    // The size is passed in bytes. Of the 1000 samples, 300 fit before the end of the ring and 700
    // continue at index 0, where the next write position is then 700.
    UpdateSampleDisplay(is.get(), samples.data(), static_cast<int>(samples.size() * 2));
    EXPECT_EQ(is->sample_array_index, 700);
    EXPECT_EQ(is->sample_array[SAMPLE_ARRAY_SIZE - 300], 1);
    EXPECT_EQ(is->sample_array[SAMPLE_ARRAY_SIZE - 1], 300);
    EXPECT_EQ(is->sample_array[0], 301);
    EXPECT_EQ(is->sample_array[699], 1000);
}

TEST_F(AudioOutputTest, SynchronizeAudioCorrectsWithinTenPercent) {
    is->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
    // Both clocks are paused so that the difference stays at exactly the values set below.
    is->audclk.paused = is->extclk.paused = 1;
    SetClock(&is->audclk, 5.0, is->audioq.serial);
    SetClock(&is->extclk, 4.0, 0); // audio 1 s ahead
    // These first calls only build up the average and must return the sample count unchanged.
    for (int i = 0; i < AUDIO_DIFF_AVG_NB; i++)
        EXPECT_EQ(SynchronizeAudio(is.get(), 1000), 1000);
    // One second is 44100 samples, far more than may be added to 1000 at once.
    EXPECT_EQ(SynchronizeAudio(is.get(), 1000), 1100); // clipped to +10 %
    SetClock(&is->extclk, 6.0, 0);
    // The sum still holds differences of the opposite sign, so it is cleared. The count is set to
    // full so that the correction applies at once.
    is->audio_diff_cum = 0;
    is->audio_diff_avg_count = AUDIO_DIFF_AVG_NB;
    EXPECT_EQ(SynchronizeAudio(is.get(), 1000), 900);
    SetClock(&is->extclk, 50.0, 0); // too far apart: no correction, start over
    EXPECT_EQ(SynchronizeAudio(is.get(), 1000), 1000);
    // With the count back at 0, the average has to be built up again before the next correction.
    EXPECT_EQ(is->audio_diff_avg_count, 0);
}

// The callback behind a real SDL device: the "disk" driver writes what it
// pulls into a file.
TEST_F(AudioOutputTest, DiskDeviceReceivesTheFrames) {
    std::string file = ::testing::TempDir() + "player_disk_audio.raw";
    // A file left from an earlier run must not be mistaken for this one's output.
    std::remove(file.c_str());
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    int client = 0;
    ASSERT_TRUE(SDLLoader()->Init(&client, "disk", "dummy", false)) << SDLLoader()->LastErrMsg();

    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; i++) {
        auto bytes = Push();
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    Push(); // its start means the third frame has been written
    plat::TEvent fourth(true, false);
    // This replaces the fixture's counter and runs on SDL's audio thread. It refers to local
    // variables, so the device has to be closed before they go out of scope.
    player.FOnAudioHook = [&](plat::TObject*, int64_t, uint8_t*, int, int, int) {
        if (++hooked_blocks == 4) fourth.SetEvent();
    };

    SDL_AudioSpec wanted{}, obtained{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = kFrameSamples;
    wanted.callback = AudioCallback;
    wanted.userdata = is.get();
    // No format changes are allowed, so the callback is asked for exactly the wanted format. The
    // device opens paused and starts with the next call.
    SDL_AudioDeviceID id = lib::SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    ASSERT_NE(id, 0u) << lib::SDL_GetError();
    lib::SDL_PauseAudioDevice(id, 0);
    // A missed signal is only an EXPECT, so the device is still closed afterwards.
    EXPECT_EQ(fourth.WaitFor(10000), plat::TWaitResult::wrSignaled);
    // Closing ends the callbacks before the state is torn down and the file is read.
    lib::SDL_CloseAudioDevice(id);
    SDLLoader()->Quit(&client);

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The device writes silence while it is still paused; the sound follows.
    size_t start = 0;
    // Skipping zeros cannot eat into the sound: the first sample is 1000 - 10000 + 3 = -8997, and
    // neither of its bytes is zero.
    while (start < written.size() && written[start] == 0)
        start++;
    // Without this check the range below could run past the end. The file may be longer, since
    // part of the fourth frame can follow.
    ASSERT_GE(written.size(), start + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + static_cast<std::ptrdiff_t>(start),
                                   written.begin() + static_cast<std::ptrdiff_t>(start + expected.size())),
              expected);
    std::remove(file.c_str());
}

} // namespace
