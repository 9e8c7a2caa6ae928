#include "engine/wave_play.h"

#include <cassert>
#include <cstring>

#include "engine/ff_loader.h"
#include "engine/sdl2_stubs.h"

namespace engine {

namespace {

const char* const NoDevicesText = "No wave audio playing devices found.";

} // namespace

uint16_t BufferSamples(int32_t Freq) {
    // The record holds 16 bits: 32768 is the largest power of two it takes.
    const int64_t wanted = int64_t(Freq / 1000) * 46;
    uint32_t samples = 1;
    while (samples < wanted && samples < 32768)
        samples <<= 1;
    return static_cast<uint16_t>(samples);
}

TWavePlayer::TWavePlayer() = default;

TWavePlayer::~TWavePlayer() {
    Close();
    if (FSDLClient) SDLLoader()->Quit(this);
}

bool TWavePlayer::Open(PFF_AudioSpec desired, PFF_AudioSpec obtained) {
    assert(desired);
    Close();

    if (!FSDLClient) FSDLClient = InitSDLClient(this, false);
    // Some back ends cannot count their devices (-1) and still play on the
    // default one; only a count of 0 means there is none.
    if (!FSDLClient || lib::SDL_GetNumAudioDevices(0) == 0) {
        FLastErrMsg = NoDevicesText;
        return false;
    }

    if (desired->freq == 0) desired->freq = 22050;
    if (desired->format == 0) desired->format = AUDIO_S16SYS;
    if (desired->channels == 0) desired->channels = 2;
    switch (desired->channels) {
    case 1:
    case 2:
    case 4:
    case 6: break;
    default: FLastErrMsg = std::to_string(desired->channels) + " channels not support."; return false;
    }
    if (desired->samples == 0) desired->samples = BufferSamples(desired->freq);
    desired->silence = 0;
    desired->size = uint32_t(desired->format & 0xFF) / 8 * desired->channels * desired->samples;
    if (obtained) *obtained = *desired;

    FReadBuffer = desired->callback;
    FUserData = desired->userdata;

    SDL_AudioSpec wanted{};
    wanted.freq = desired->freq;
    wanted.format = desired->format;
    wanted.channels = desired->channels;
    wanted.samples = desired->samples;
    wanted.callback = DeviceCallback;
    wanted.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts, so the device plays what was asked.
    SDL_AudioDeviceID device = lib::SDL_OpenAudioDevice(nullptr, 0, &wanted, &have, 0);
    if (device == 0) {
        FLastErrMsg = SDLErrorText();
        return false;
    }
    // A new device starts paused.
    FPaused = true;
    FDevice = device;
    return true;
}

void TWavePlayer::Close() {
    SDL_AudioDeviceID device = FDevice.exchange(0);
    // Waits for a running callback to return. Unloading SDL2 has closed the
    // device already.
    if (device != 0 && lib::SDL_CloseAudioDevice) lib::SDL_CloseAudioDevice(device);
}

void TWavePlayer::Pause() {
    SDL_AudioDeviceID device = FDevice;
    if (device == 0 || FPaused) return;
    lib::SDL_PauseAudioDevice(device, 1);
    FPaused = true;
}

void TWavePlayer::Resume() {
    SDL_AudioDeviceID device = FDevice;
    if (device == 0 || !FPaused) return;
    lib::SDL_PauseAudioDevice(device, 0);
    FPaused = false;
}

bool TWavePlayer::Opened() const {
    SDL_AudioDeviceID device = FDevice;
    return device != 0 && lib::SDL_GetAudioDeviceStatus && lib::SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED;
}

void SDLCALL TWavePlayer::DeviceCallback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<TWavePlayer*>(userdata);
    std::memset(stream, 0, static_cast<size_t>(len));
    if (!self->FReadBuffer) return;
    // Nothing may unwind into SDL's audio thread; a failing source is silence.
    try {
        self->FReadBuffer(self->FUserData, stream, len);
    } catch (...) {
        std::memset(stream, 0, static_cast<size_t>(len));
    }
}

} // namespace engine
