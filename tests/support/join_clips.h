// The clips merge tests put files between: a second of a colour and a tone in
// Matroska, and the output options the tests merge into.
#pragma once

#include <string>

#include "tests/support/decoded_content.h"
#include "tests/support/engine_fixtures.h"

namespace test_support {

// MPEG-4 pictures and PCM sound in Matroska: quick to write, exact to read.
inline const char* const PcmMkv = "-c:v mpeg4 -q:v 4 -c:a pcm_s16le -ar 44100 -ac 2";

// A second of a colour and a tone that start and end together.
inline const std::string& ColourToneClip(const std::string& AColour, int ATone) {
    return LavfiFile(AColour + ".mkv",
                     "color=c=" + AColour + ":s=160x120:r=25:d=1[out0];sine=frequency=" + std::to_string(ATone) +
                         ":sample_rate=44100:duration=1[out1]",
                     PcmMkv);
}

// Whether a decoded picture is near the colour ARgb.
inline bool IsColour(const TDecodedContent::TPicture& APicture, const int ARgb[3]) {
    return TDecodedContent::Near(APicture, ARgb[0], ARgb[1], ARgb[2]);
}

} // namespace test_support
