/*
 * Keeps a bitmap's pixels in one block of rows, top index first, each padded to a multiple of four
 * bytes. A change of size or pixel format reallocates the block and clears it, so both are set
 * before drawing; setting the current value again keeps the pixels. Pointers from ScanLine hold
 * only until the next such change or Assign.
 */
#include "platform/graphics/bitmap.h"

#include <cassert>
#include <stdexcept>

namespace plat {

int TBitmap::BitsPerPixel(TPixelFormat Format) {
    switch (Format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    default:
        return 32;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    FPixelFormat = Value;
    Allocate();
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0) throw std::invalid_argument("Invalid bitmap size");
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    Allocate();
}

void TBitmap::Allocate() {
    // Bits are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72, (72 + 31) / 32 gives
    // 3 words, so 12 bytes.
    FStride = ((FWidth * BitsPerPixel() + 31) / 32) * 4;
    FPixels.assign(static_cast<size_t>(FStride) * static_cast<size_t>(FHeight), 0);
}

uint8_t* TBitmap::ScanLine(int Row) {
    assert(Row >= 0 && Row < FHeight);
    return FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FStride);
}

const uint8_t* TBitmap::ScanLine(int Row) const {
    assert(Row >= 0 && Row < FHeight);
    return FPixels.data() + static_cast<size_t>(Row) * static_cast<size_t>(FStride);
}

void TBitmap::Assign(const TBitmap& Source) {
    FPixelFormat = Source.FPixelFormat;
    FAlphaFormat = Source.FAlphaFormat;
    FWidth = Source.FWidth;
    FHeight = Source.FHeight;
    FStride = Source.FStride;
    FPixels = Source.FPixels;
}

} // namespace plat
