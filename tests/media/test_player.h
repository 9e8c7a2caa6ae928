// A player whose open, read, decode and display routines are test doubles:
// the building blocks run against it alone.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/ff_loader.h"
#include "media/ff_base_play.h"

namespace media_test {

// Stubs out the base player's overridden routines with fixed results or empty bodies, so that a
// test drives the inherited code alone. Three stubs count their calls in atomics, and EventLoop
// runs whatever the test hooks in.
class TTestPlayer : public media::TFFBasePlayer {
public:
    // Not atomic, unlike the counters: set it before another thread can reach EventLoop.
    std::function<void()> OnEventLoop;
    std::atomic<int> CloseStreamCalls{0};
    std::atomic<int> FreeStreamStateCalls{0};
    std::atomic<int> UpdatePositionCalls{0};

    void EventLoop() override {
        // Calling an empty std::function throws std::bad_function_call, so an unset hook makes the
        // loop return at once.
        if (OnEventLoop) OnEventLoop();
    }
    void CloseStream() override { CloseStreamCalls++; }
    void FreeStreamState(media::TVideoState*) override { FreeStreamStateCalls++; }
    bool SwitchStream(media::TVideoState*, AVMediaType, int) override { return true; }
    int AudioThread(media::TVideoState*) override { return 0; }
    void VideoThread(media::TVideoState*) override {}
    void SubtitleThread(media::TVideoState*) override {}
    void ReadLoop(media::TVideoState*) override {}
    void UpdatePosition() override { UpdatePositionCalls++; }
    int QueuePicture(media::TVideoState*, AVFrame*, double, double, int64_t, int) override { return 0; }
    void VideoRefresh(media::TVideoState*, double&) override {}
    void DoFileOpen() override {}
    void SetShowMode(media::TShowMode) override {}
    // Leaves both reference arguments as the caller had them.
    bool CurrentFrame(plat::TBitmap*&, int64_t&) override { return false; }
};

// Loads the player's libraries once for the test binary.
inline void LoadPlayerLibraries() {
    // The static keeps the first result, so a failed load fails each later call too, without a
    // retry.
    static const bool loaded = engine::FFLoader().Load(engine::PlayerLibraries);
    ASSERT_TRUE(loaded) << engine::TFFLoader::LastErrMsg();
}

inline void LoadSoundTouch() {
    // Kept apart from the player libraries' result: either load can fail alone.
    static const bool loaded = engine::FFLoader().Load(engine::libSoundTouch);
    ASSERT_TRUE(loaded) << engine::TFFLoader::LastErrMsg();
}

} // namespace media_test
