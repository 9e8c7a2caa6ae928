// The player's sound output: the SDL audio callback and the decoding,
// resampling, speed and pitch change behind it.
#pragma once

#include <cstdint>

#include "engine/ff_lib_list.h"

namespace media {

class TFFBasePlayer;
struct TVideoState;

// SoundTouch versions: from this one on any channel count works; before it
// (from 10000 on) only mono and stereo.
constexpr uint32_t SOUNDTOUCH_VERSION_ANY_CHANNELS = 10800;
constexpr uint32_t SOUNDTOUCH_VERSION_MIN = 10000;

// The SDL audio callback: fills len bytes at stream; opaque is the per-file
// state.
void AudioCallback(void* opaque, uint8_t* stream, int len);
// Bytes of sound placed in audio_buf, or negative (-1, -12, AVERROR_EOF).
int AudioDecodeFrame(TVideoState* is, double& pts, TFFBasePlayer* player);
// The sample count wanted for a frame of nb_samples to follow the master.
int SynchronizeAudio(TVideoState* is, int nb_samples);
void UpdateSampleDisplay(TVideoState* is, const int16_t* samples, int size);
bool CanUseSoundTouch(TFFBasePlayer* player);
// The layout's mask when it is native and fits its channel count, else 0.
int64_t ValidLayoutMask(const AVChannelLayout& layout);

} // namespace media
