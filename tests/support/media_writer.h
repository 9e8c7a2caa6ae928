// Small media files for the tests, written with the media libraries through
// the loader's cells: one MPEG-4 video stream and one AAC audio stream, and
// for Matroska optionally an attachment.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

struct TMediaParams {
    int Width = 160;
    int Height = 120;
    int FrameRate = 25;
    double Seconds = 2.0;
    int SampleRate = 44100;
    int Channels = 2;
    // Pictures stop here, the last one standing to Seconds, as a screen
    // recorder writes a still screen; none when not positive.
    double PictureSeconds = 0;
    // False: pictures alone.
    bool Sound = true;
    // Matroska only: an attachment stream with this "filename" tag and these
    // bytes as its extradata; none when the name is empty.
    std::string AttachmentName;
    std::string AttachmentData;
};

// Writes FileName (the container follows the extension). Empty on success,
// else what failed. The engine's libraries must be loaded.
std::string WriteMediaFile(const std::string& FileName, const TMediaParams& Params);

// The fixture of this test binary for an extension ("mkv", "mp4"): written
// once with the default parameters (the mkv with the attachment "../attached.txt"
// holding "attached text") into a temp folder that goes at exit. Loads the
// engine's libraries; throws std::runtime_error when the file cannot be made.
const std::string& MediaFixture(const std::string& Extension);

// Writes an 81-byte PCM wave file (16-bit, 37 bytes of sound) whose header
// claims the given sample rate and channel count, as a damaged or forged file
// can. Throws std::runtime_error when it cannot be written.
void WriteForgedWav(const std::string& FileName, uint32_t SampleRate, uint16_t Channels);

// The folder the fixtures live in (created on first use, removed at exit).
const std::string& FixtureFolder();

} // namespace test_support
