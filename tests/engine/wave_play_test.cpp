/*
 * Checks the wave player against SDL's headless audio device. A TSource plays the part of the
 * sound's owner: the device pulls buffers from it on another thread, and it records how many came,
 * whether they arrived cleared and which bytes it delivered. The tests wait for pulls through a
 * condition variable, or watch that none come. They cover the audio record Open fills in, its
 * refusals, and pausing, closing and destroying a player.
 */
#include "engine/wave_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/circular_buffer.h"
#include "engine/sdl2_stubs.h"
#include "tests/engine/sdl_test_env.h"

namespace {

using engine::TFF_AudioSpec;
using engine::TWavePlayer;

// What a player pulls: sound from a ring (silence when it runs dry), with a
// record of the pulls.
struct TSource {
    // Not owned. Null means that each pull delivers nothing and is only counted.
    engine::TCircularBuffer* Ring = nullptr;
    // Guards Pulls, DirtyBuffers and Sound, which the audio thread writes while the test reads
    // them.
    std::mutex Lock;
    std::condition_variable Pulled;
    int Pulls = 0;
    int DirtyBuffers = 0; // buffers that did not arrive zero-filled
    // Only bytes that came from the ring, so silent pulls do not lengthen it.
    std::vector<uint8_t> Sound;

    int PullCount() {
        std::lock_guard guard(Lock);
        return Pulls;
    }
    // Waits for Count more pulls than Since.
    bool WaitForPulls(int Since, int Count, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
        std::unique_lock guard(Lock);
        // The predicate compares totals, so pulls that came between reading Since and this wait
        // still count. WaitForPulls(0, 5) returns true once Pulls is 5 or more, and false on
        // timeout.
        return Pulled.wait_for(guard, Timeout, [&] { return Pulls >= Since + Count; });
    }
    // No pull comes while the device plays several buffers' worth of time.
    // (Absence has no event to wait for; SDL's dummy device opens only once,
    // so no second player can serve as a clock.)
    bool StaysQuiet() {
        // A buffer lasts about 46 ms (1024 samples at 22050 Hz), so 300 ms would bring around six
        // pulls from a playing device. The count is read again to catch a pull that lands just
        // after the wait.
        const int since = PullCount();
        return !WaitForPulls(since, 1, std::chrono::milliseconds(300)) && PullCount() == since;
    }

    static void Pull(void* userdata, uint8_t* stream, int len) {
        auto* self = static_cast<TSource*>(userdata);
        // Must look at the buffer before the ring's data overwrites it.
        bool silent = std::all_of(stream, stream + len, [](uint8_t b) { return b == 0; });
        // Clamped so that a negative result counts as no sound and cannot turn the copied range
        // below backwards.
        int got = self->Ring ? std::max(self->Ring->Read(stream, len), 0) : 0;
        {
            std::lock_guard guard(self->Lock);
            self->Pulls++;
            if (!silent) self->DirtyBuffers++;
            self->Sound.insert(self->Sound.end(), stream, stream + got);
        }
        // Scribbled over, so that a buffer handed out again without clearing
        // shows in the next pull.
        std::memset(stream, 0xA5, static_cast<size_t>(len));
        self->Pulled.notify_all();
    }
};

// Everything but the callback and its userdata stays zero, which leaves the choice to the player.
// The record holds the source's address, so the tests declare the source before the player, and
// the player is destroyed first.
TFF_AudioSpec RecordFor(TSource& Source) {
    TFF_AudioSpec record{};
    record.callback = TSource::Pull;
    record.userdata = &Source;
    return record;
}

class WavePlayerTest : public engine_test::HeadlessSDLTest {};

// The count is rounded up: 46 ms at 48000 Hz are 2208 samples, which gives 4096. The last two
// rates test the ends, where the result stays at least 1 and at most 32768, the largest power of
// two a uint16_t holds.
TEST(WavePlayerBufferSamples, AboutFortySixMillisecondsAsAPowerOfTwo) {
    const struct {
        int32_t Freq;
        uint16_t Samples;
    } cases[] = {{22050, 1024}, {44100, 2048}, {48000, 4096}, {8000, 512}, {96000, 8192}, {500, 1}, {5000000, 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(engine::BufferSamples(c.Freq), c.Samples) << c.Freq;
}

TEST_F(WavePlayerTest, AZeroedRecordOpensPausedWithTheDefaults) {
    TSource source;
    TWavePlayer player;
    TFF_AudioSpec desired = RecordFor(source);
    TFF_AudioSpec obtained{};
    ASSERT_TRUE(player.Open(&desired, &obtained)) << player.LastErrMsg();
    EXPECT_TRUE(player.Opened());
    EXPECT_TRUE(player.Paused());
    // Open writes the chosen values back into the caller's record as well. The size is in bytes:
    // 1024 samples * 2 channels * 2 bytes = 4096.
    for (const TFF_AudioSpec* record : {&desired, &obtained}) {
        EXPECT_EQ(record->freq, 22050);
        EXPECT_EQ(record->format, 32784);
        EXPECT_EQ(record->channels, 2);
        EXPECT_EQ(record->silence, 0);
        EXPECT_EQ(record->samples, 1024);
        EXPECT_EQ(record->size, 4096u);
        EXPECT_EQ(record->callback, &TSource::Pull);
        EXPECT_EQ(record->userdata, &source);
    }
}

// The sample count follows from the rate alone, and the channels only scale the size. With 6
// channels at 44100 Hz that is 2048 * 6 * 2 = 24576 bytes.
TEST_F(WavePlayerTest, KeepsTheCallersRateAndChannelsAndSizesTheBuffer) {
    const struct {
        int32_t Freq;
        uint8_t Channels;
        uint16_t Samples;
        uint32_t Size;
    } cases[] = {{44100, 1, 2048, 4096}, {48000, 2, 4096, 16384}, {48000, 4, 4096, 32768}, {44100, 6, 2048, 24576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Freq << " Hz, " << int(c.Channels) << " channels");
        TSource source;
        // Made anew for each case, so its destructor gives the device back before the next case
        // opens it.
        TWavePlayer player;
        TFF_AudioSpec desired = RecordFor(source);
        desired.freq = c.Freq;
        desired.channels = c.Channels;
        desired.silence = 9; // always cleared
        TFF_AudioSpec obtained{};
        ASSERT_TRUE(player.Open(&desired, &obtained)) << player.LastErrMsg();
        EXPECT_EQ(obtained.samples, c.Samples);
        EXPECT_EQ(obtained.size, c.Size);
        EXPECT_EQ(obtained.silence, 0);
        EXPECT_EQ(obtained.channels, c.Channels);
    }
}

TEST_F(WavePlayerTest, RefusesChannelCountsItCannotPlay) {
    // The counts 1, 2, 4 and 6 are opened by the test above; these are the others up to 8.
    for (uint8_t channels : {3, 5, 7, 8}) {
        TSource source;
        TWavePlayer player;
        TFF_AudioSpec desired = RecordFor(source);
        desired.channels = channels;
        EXPECT_FALSE(player.Open(&desired, nullptr));
        EXPECT_EQ(player.LastErrMsg(), std::to_string(channels) + " channels not support.");
        EXPECT_FALSE(player.Opened());
    }
}

TEST_F(WavePlayerTest, WithoutSDLThereIsNoDevice) {
    engine::FFLoader().Unload(engine::SDL2);
    TSource source;
    TWavePlayer player;
    TFF_AudioSpec desired = RecordFor(source);
    EXPECT_FALSE(player.Open(&desired, nullptr));
    EXPECT_EQ(player.LastErrMsg(), "No wave audio playing devices found.");
    EXPECT_FALSE(player.Opened());
    // Closing after a failed Open must do nothing.
    player.Close();
    // Later tests need SDL2 again, and the fixture's own loading runs only once per process.
    ASSERT_TRUE(engine::FFLoader().Load(engine::SDL2));
}

TEST_F(WavePlayerTest, PullsTheRingInOrderOnlyWhilePlaying) {
    engine::TCircularBuffer ring(65536);
    ring.SetWaitForData(false); // a dry ring is silence, as in the engine
    // Three buffers of the default format, well within the ring's 65536 bytes, so the whole write
    // fits before anything is read.
    std::vector<uint8_t> written(3 * 4096);
    // With i * 7 alone the bytes would repeat every 256, and all three buffers would be equal. The
    // added i / 251 shifts them: byte 0 is 0 but byte 4096 is 16, so swapped or repeated buffers
    // show.
    for (size_t i = 0; i < written.size(); i++)
        written[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_EQ(ring.Write(written.data(), static_cast<int>(written.size())), static_cast<int>(written.size()));

    TSource source;
    source.Ring = &ring;
    TWavePlayer player;
    TFF_AudioSpec desired = RecordFor(source);
    ASSERT_TRUE(player.Open(&desired, nullptr)) << player.LastErrMsg();

    // Opened paused: nothing is pulled.
    EXPECT_TRUE(source.StaysQuiet());
    // StaysQuiet compares with the count at its own start, so this also rules out a pull between
    // Open and that moment.
    EXPECT_EQ(source.PullCount(), 0);

    player.Resume();
    EXPECT_FALSE(player.Paused());
    player.Resume(); // changes nothing
    EXPECT_FALSE(player.Paused());
    // Three pulls empty the ring, and two more show that the device goes on with silence.
    ASSERT_TRUE(source.WaitForPulls(0, 5));
    {
        // The device is still playing, so the record may only be read under the lock.
        std::lock_guard guard(source.Lock);
        EXPECT_EQ(source.Sound, written); // whole, in order, then silence
        EXPECT_EQ(source.DirtyBuffers, 0);
    }
    EXPECT_TRUE(ring.IsEmpty());

    player.Pause();
    EXPECT_TRUE(player.Paused());
    // Taken after Pause as the base for the last wait, which therefore needs two new pulls and
    // cannot be met by the earlier ones.
    const int paused_at = source.PullCount();
    EXPECT_TRUE(source.StaysQuiet());

    player.Resume();
    ASSERT_TRUE(source.WaitForPulls(paused_at, 2));
}

TEST_F(WavePlayerTest, CloseAndReopen) {
    TSource source;
    TWavePlayer player;
    player.Close(); // closed: nothing
    player.Pause();
    // A closed player does not count as paused, even after Pause was called on it.
    EXPECT_FALSE(player.Paused());

    TFF_AudioSpec desired = RecordFor(source);
    ASSERT_TRUE(player.Open(&desired, nullptr)) << player.LastErrMsg();
    player.Resume();
    ASSERT_TRUE(source.WaitForPulls(0, 1));

    // Open on an open player starts over: a new device, paused again.
    TFF_AudioSpec again = RecordFor(source);
    // Another rate than the first open's default, so 2048 samples instead of 1024 show that the
    // device was really opened anew.
    again.freq = 44100;
    TFF_AudioSpec obtained{};
    ASSERT_TRUE(player.Open(&again, &obtained)) << player.LastErrMsg();
    EXPECT_TRUE(player.Paused());
    EXPECT_EQ(obtained.samples, 2048);

    player.Close();
    EXPECT_FALSE(player.Opened());
    player.Close();
    player.Resume(); // closed: nothing
    // Both devices pulled from this one source, so a leftover of either would be noticed here.
    EXPECT_TRUE(source.StaysQuiet());
}

TEST_F(WavePlayerTest, DestroyingAPlayingPlayerStopsPulling) {
    TSource source;
    auto player = std::make_unique<TWavePlayer>();
    TFF_AudioSpec desired = RecordFor(source);
    ASSERT_TRUE(player->Open(&desired, nullptr)) << player->LastErrMsg();
    player->Resume();
    ASSERT_TRUE(source.WaitForPulls(0, 2));

    // The player is held by pointer so that it can be destroyed in mid-play while the source lives
    // on and can still count a late pull.
    player.reset();
    // It was SDL's last client.
    EXPECT_EQ(engine::SDLLoader()->ClientCount(), 0);
    EXPECT_TRUE(source.StaysQuiet());
}

} // namespace
