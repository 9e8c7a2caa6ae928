// The VCL bitmap as subsystems 1 and 2 hand it out: a pixel format, a size
// and top-down rows padded to four bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/classes.h"

namespace plat {

// Ordinals as the VCL's, which callers store and range-check.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

class TBitmap : public TObject {
public:
    TBitmap() = default;

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Changing the format keeps the size; the pixels are cleared.
    void SetPixelFormat(TPixelFormat Value);
    TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
    void SetAlphaFormat(TAlphaFormat Value) { FAlphaFormat = Value; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Existing pixels are not kept when the size changes.
    void SetSize(int AWidth, int AHeight);
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    static int BitsPerPixel(TPixelFormat Format);
    int BitsPerPixel() const { return BitsPerPixel(FPixelFormat); }
    // Bytes from one row to the next.
    int Stride() const { return FStride; }
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    uint8_t* Bits() { return FPixels.data(); }

    void Assign(const TBitmap& Source);

private:
    void Allocate();

    TPixelFormat FPixelFormat = pf32bit;
    TAlphaFormat FAlphaFormat = afIgnored;
    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    std::vector<uint8_t> FPixels;
};

} // namespace plat
