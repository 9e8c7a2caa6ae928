// Text as 8-bit coverage masks made by supersampling: the text's outline is
// rasterised without anti-aliasing at Scale times its size and averaged down
// in Scale x Scale blocks. Two masks come out, the filled text and its
// stroked outline, plus in-place filters on such masks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/font.h"
#include "platform/rtl/random.h"
#include "ui/KivUI/types.h"

namespace kiv {

// An 8-bit mask, rows from the top, no padding. 0 = no text.
class TMaskBitmap {
public:
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FWidth <= 0 || FHeight <= 0; }
    // A new size clears every byte.
    void SetSize(int AWidth, int AHeight);
    uint8_t* ScanLine(int Y);
    const uint8_t* ScanLine(int Y) const;
    uint8_t& Pixel(int X, int Y);
    uint8_t Pixel(int X, int Y) const;
    uint8_t* Bits() { return FBits.data(); }
    const uint8_t* Bits() const { return FBits.data(); }

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint8_t> FBits;
};

class TMaskFont {
public:
    // Keeps AOwner (not owned); it must outlive the mask font.
    explicit TMaskFont(const TFont* AOwner) : AAFont(AOwner) {}

    const TMaskBitmap& MaskBmp() const { return FMaskBmp; }
    const TMaskBitmap& MaskPathBmp() const { return FMaskPathBmp; }
    TMaskBitmap& MaskBmp() { return FMaskBmp; }
    TMaskBitmap& MaskPathBmp() { return FMaskPathBmp; }
    TKivUITextQuality Quality() const { return FQuality; }
    // Sets the supersampling factor too: 5, 4, 3, 2, 1 from aqHighest to aqNone.
    void SetQuality(TKivUITextQuality Value);
    int Scale() const { return FScale; }

    // Body and outline masks of Text, each (text width + Left) x (text
    // height + Top) with the text at the top-left; the outline is stroked
    // with pen width W at the supersampled size.
    void DrawMask(int Left, int Top, int W, const std::string& Text);

    // 5 x 5 box blur in place, mixed in by Blur percent; rows from the top,
    // so the pixels above and to the left are read already blurred.
    static void Blur(TMaskBitmap& Mask, TKivUIBlurStrength Blur);
    // Each pixel takes a random neighbour up to Amount away (the process-wide generator).
    static void Spray(TMaskBitmap& Mask, int Amount);
    static void Spray(TMaskBitmap& Mask, int Amount, plat::TRandomGenerator& Random);
    // Edge strength from the four central differences; the border keeps its
    // value; masks under three rows stay as they are.
    static void Outline(TMaskBitmap& Mask);

    // The first byte of the body mask (its top row).
    uint8_t* GetBits() { return FMaskBmp.Bits(); }
    // Outside the body mask: writes nothing, reads 0.
    void SetPixel(int X, int Y, uint8_t Color);
    uint8_t GetPixel(int X, int Y) const;

private:
    const TFont* AAFont;
    TMaskBitmap FMaskBmp;
    TMaskBitmap FMaskPathBmp;
    TKivUITextQuality FQuality = aqHighest;
    int FScale = 5;
};

} // namespace kiv
