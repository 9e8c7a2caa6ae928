// Files for the media reader's tests, beside media_writer's: a video whose
// frames can be told apart by their pixels, a sine as a wave file, an empty
// file and a file that is no media at all.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// The frames video: lossless H.264 with B-frames in Matroska, so pixels are
// exact, key frames fall where they are put and the decoder holds pictures
// back until the end.
struct TFramesParams {
    static constexpr int Width = 160;
    static constexpr int Height = 120;
    static constexpr int FrameRate = 10;
    static constexpr int FrameCount = 30;
    static constexpr int KeyInterval = 10;
    static constexpr const char* Title = "Reader frames";
    static constexpr const char* Language = "eng";
};

struct TYuv {
    int Y, U, V;
};

// The colour of pixel (X, Y) of frame N: the top-left quarter is a grey that
// steps with N, the other quarters are red, green and blue.
TYuv FramePixel(int N, int X, int Y);
// The studio-range grey level of the top-left quarter of frame N.
int FrameGrey(int N);

// The sine: 16-bit PCM in a wave file, a sine of Frequency Hz on every
// channel. Three channels make the packets (and so the decoded frames) hold
// sample counts that the decoder pads to its alignment.
struct TSineParams {
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 3;
    static constexpr int Samples = 48000; // one second
    static constexpr int Frequency = 1000;
    static constexpr double Amplitude = 0.5;
};

// Each is written once per test binary into FixtureFolder(); they load the
// engine's libraries and throw std::runtime_error when a file cannot be made.
const std::string& FramesFixture();
const std::string& SineFixture();
// A still picture (PNG, pure red), read through the image-sequence format.
const std::string& StillFixture();
const std::string& EmptyFixture();
const std::string& NotMediaFixture();
// A path of 3000 bytes whose first 2047 bytes name a copy of the sine (a
// reader that cut long names would open that); its last name is too long
// for any folder, so the path itself names nothing.
const std::string& OverLongPathFixture();

} // namespace test_support
