// A small Matroska file with one bitmap (DVD) subtitle stream, written with
// the media libraries through the loader's cells.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace test_support {

// Where the one rectangle of every subtitle lies; its pixels use colour
// index 1 (opaque white), the rest of the rectangle index 0 (transparent).
struct TSubtitleRectParams {
    int X = 10;
    int Y = 20;
    int W = 40;
    int H = 16;
};

// Encodes one subtitle of ARect, shown from AStartMs for ADurationMs, into
// APacket (times in milliseconds). 0, or the library's error code.
int EncodeBitmapSubtitle(AVCodecContext* ACodec, const TSubtitleRectParams& ARect, int64_t AStartMs, int ADurationMs,
                         AVPacket* APacket);

// Writes ACount subtitles, the n-th shown from n seconds for 0.5 s. Empty on
// success, else what failed. The engine's libraries must be loaded.
std::string WriteBitmapSubtitleFile(const std::string& AFileName, int ACount, const TSubtitleRectParams& ARect);

} // namespace test_support
