// Files that a probe can read wrong, made by the engine from lavfi sources
// (once per test binary, into FixtureFolder()): sound whose container only
// guesses its length from the bit rate of its first packets, music with a
// cover picture, and pictures in formats many players refuse.
#pragma once

#include <string>

namespace test_support {

enum class TProbeFixture {
    // VBR MP3 without a Xing header: 3 s of silence, then 5 s of a tone. The
    // silent frames' low rate makes the libraries guess it far longer.
    VbrMp3SilentStart,
    // Raw ADTS AAC: 2 s of loud noise, then 6 s of silence; guessed far shorter.
    AdtsLoudThenQuiet,
    // 3 s of MP3 (with its Xing header) and a 64x64 PNG cover picture.
    CoverMp3,
    // 3 s of AAC in M4A with a 64x64 JPEG cover picture.
    CoverM4a,
    // 3 s of FLAC with a 64x64 PNG cover picture.
    CoverFlac,
    // 3 s of MP3 with a 64x48 GIF cover picture (an ID3 picture).
    GifCoverMp3,
    // 3 s of MP3 with a 64x48 BMP cover picture.
    BmpCoverMp3,
    // 3 s of AAC in M4A with a 64x48 BMP cover picture ("covr").
    BmpCoverM4a,
    // 3 s of FLAC with a 64x48 GIF picture block, written by the flac tool.
    GifCoverFlac,
    // 3 s of FLAC with a 64x48 WebP picture block, written by the flac tool.
    WebpCoverFlac,
    // An FLV recording resumed after a reconnect and stopped abruptly: 2 s of
    // 64x48 pictures with AAC sound, then the same again, whose time stamps
    // start over from 0. Neither its header nor its end tells its length, so
    // the libraries guess it.
    FlvTimeReset,
    // 2 s of raw H.264 at 25 fps (a camera's dump): packets without time
    // stamps, and no rate to guess a length from.
    RawH264,
    // 1 s of 160x120 HEVC in 10 bits (libx265, yuv420p10le) with AAC in mp4.
    Hevc10Bit,
    // 1 s of 160x120 ProRes 4:2:2 in 10 bits with PCM sound in mov.
    ProRes422,
};

struct TProbeFixtureParams {
    std::string FileName;
    // Seconds of the sources; the encoders add a few ms of padding.
    double Seconds = 0;
};

// The fixture, made on first use. Loads the engine's libraries; throws
// std::runtime_error when it cannot be made (an encoder or a writing tool
// missing among the reasons).
const TProbeFixtureParams& ProbeFixture(TProbeFixture AKind);

} // namespace test_support
