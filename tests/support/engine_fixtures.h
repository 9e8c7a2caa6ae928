// Media files made by the engine itself: each one is a conversion of lavfi
// sources (testsrc, sine, color) with TCustomFFmpeg, written once per test
// binary into FixtureFolder() on first use. Each comes with what it holds, so
// tests can check their own results against it.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

enum class TEngineFixture {
    AvMp4,     // H.264 + AAC in mp4
    AvMkv,     // MPEG-4 + AC-3 in Matroska
    AvAvi,     // MPEG-4 + MP3 in AVI
    AudioWav,  // PCM in a wave file
    AudioM4a,  // AAC in m4a
    VideoOnly, // H.264 alone in mp4
    TwoAudio,  // MPEG-4 and two AAC streams of different rates in Matroska
    Rotated,   // H.264 in mp4 shown rotated by 90 degrees (display matrix)
    Subtitled, // MPEG-4 and a SubRip track in Matroska
};

struct TAudioTrackParams {
    std::string Codec; // the library's codec name ("aac", "ac3", "mp3", "pcm_s16le")
    int SampleRate = 0;
    int Channels = 0;
};

struct TEngineFixtureParams {
    std::string FileName; // full path of the written file
    double Duration = 0;  // seconds of the sources; containers may add a few ms
    // Video; VideoCodec is empty for a file without video.
    std::string VideoCodec;
    int Width = 0;
    int Height = 0;
    int FrameRate = 0;
    int VideoFrames = 0;
    double Rotation = 0; // clockwise degrees the picture is shown turned by
    std::vector<TAudioTrackParams> Audio;
    // Subtitles; SubtitleCodec is empty for a file without them.
    std::string SubtitleCodec;
    int SubtitleCues = 0;

    int StreamCount() const {
        return (VideoCodec.empty() ? 0 : 1) + static_cast<int>(Audio.size()) + (SubtitleCodec.empty() ? 0 : 1);
    }
};

// The fixture, made on first use. Loads the engine's libraries; throws
// std::runtime_error when the file cannot be made.
const TEngineFixtureParams& EngineFixture(TEngineFixture AKind);

// Every kind, for tests that run over all of them.
const std::vector<TEngineFixture>& AllEngineFixtures();

// A readable name of the kind ("AvMp4"), for test names.
std::string EngineFixtureName(TEngineFixture AKind);
// The same for GoogleTest's messages about parameters.
void PrintTo(TEngineFixture AKind, std::ostream* AOut);

// The lavfi sources AGraph ("...[out0];...[out1]") copied stream by stream
// into a NUT file: the same raw pictures and PCM sound in the same packets as
// the lavfi input gives, made once per graph and test binary. For tests that
// open such a clip and close it before its end, which the lavfi input of
// FFmpeg 5.1 with more than one output does not survive without losing a
// frame. Throws std::runtime_error when the file cannot be made.
const std::string& LavfiClip(const std::string& AGraph);

// 3 s of 320x240 H.264 at a high CRF beside 32 kbit/s AAC in mp4: a file
// already compressed well, which a conversion at the encoders' own defaults
// makes larger. Made once per test binary; throws as EngineFixture does.
const std::string& CompactAvClip();

// A file made once per test binary by the engine from "-f lavfi" sources
// (ASources) with the output options AOptions, under the name AName in the
// fixture folder. Throws when it cannot be made.
const std::string& LavfiFile(const std::string& AName, const std::string& ASources, const std::string& AOptions);

// 1 s of H.264 pictures (160x120, 25 a second) beside 20 s of AAC (44.1 kHz)
// in Matroska whose first picture packet comes after 11 s of sound, as a
// recorder whose video encoder holds its pictures writes it. Made once per
// test binary; throws as EngineFixture does.
const std::string& HeldPicturesMkv();

// Runs one conversion with the engine in the calling thread: each input is
// (option string, file name). Empty when it finished, else why not.
std::string RunEngineConversion(const std::vector<std::pair<std::string, std::string>>& AInputs,
                                const std::string& AOutputOptions, const std::string& AOutput);

} // namespace test_support
