// PCM sound output with a pull model: the player asks its callback for each
// buffer's worth of sound as the device consumes it. SDL's audio device and
// its callback thread do the buffering.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/ff_lib_list.h"
#include "platform/rtl/classes.h"

namespace engine {

// Fills Len bytes at Stream with sound; runs on the audio device's thread.
using TFF_AudioSpecCallback = void (*)(void* userdata, uint8_t* stream, int len);

struct TFF_AudioSpec {
    int32_t freq = 0;    // samples per second
    uint16_t format = 0; // low byte = bits per sample; 32784 = signed 16-bit, native order
    uint8_t channels = 0;
    uint8_t silence = 0;
    uint16_t samples = 0; // per buffer and channel
    uint16_t padding = 0;
    uint32_t size = 0; // bytes per buffer
    TFF_AudioSpecCallback callback = nullptr;
    void* userdata = nullptr;
};
using PFF_AudioSpec = TFF_AudioSpec*;

// Samples per buffer for Freq: about 46 ms, a power of two.
uint16_t BufferSamples(int32_t Freq);

class TWavePlayer : public plat::TObject {
public:
    TWavePlayer();
    ~TWavePlayer() override;
    TWavePlayer(const TWavePlayer&) = delete;
    TWavePlayer& operator=(const TWavePlayer&) = delete;

    // Fills in the desired record's defaults and computed fields, copies it to
    // obtained (when given) and opens the device paused. False with
    // LastErrMsg on failure.
    bool Open(PFF_AudioSpec desired, PFF_AudioSpec obtained);
    // Returns once the callback no longer runs; nothing when closed.
    void Close();
    void Pause();
    void Resume();

    // False also once the device has gone away (unplugged), so that the
    // owner re-opens.
    bool Opened() const;
    bool Paused() const { return FPaused; }
    std::string LastErrMsg() const { return FLastErrMsg; }

private:
    static void SDLCALL DeviceCallback(void* userdata, Uint8* stream, int len);

    std::atomic<bool> FPaused{false};
    TFF_AudioSpecCallback FReadBuffer = nullptr;
    void* FUserData = nullptr;
    std::string FLastErrMsg;
    std::atomic<SDL_AudioDeviceID> FDevice{0};
    bool FSDLClient = false; // registered with the SDL manager
};

} // namespace engine
