/*
 * Turns text into two coverage masks and filters such masks in place. DrawMask measures the text
 * at its normal size, takes the outline of the same text in a font FScale times as large,
 * rasterises it and lets Downsample average each block into one mask byte; a second pass strokes
 * the same outline. SetQuality therefore has to come before DrawMask to affect it. The filters are
 * static and work on whichever mask is passed in.
 */
#include "ui/KivUI/mask_font.h"

#include <algorithm>
#include <cassert>

#include "platform/graphics/coverage.h"
#include "platform/graphics/text.h"
#include "platform/rtl/sysutils.h"

namespace kiv {

void TMaskBitmap::SetSize(int AWidth, int AHeight) {
    FWidth = std::max(0, AWidth);
    FHeight = std::max(0, AHeight);
    // Negative sizes count as 0, and the bytes are cleared even when the size stays the same.
    FBits.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), 0);
}

uint8_t* TMaskBitmap::ScanLine(int Y) {
    assert(Y >= 0 && Y < FHeight);
    return FBits.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth);
}

const uint8_t* TMaskBitmap::ScanLine(int Y) const {
    assert(Y >= 0 && Y < FHeight);
    return FBits.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth);
}

uint8_t& TMaskBitmap::Pixel(int X, int Y) {
    assert(X >= 0 && X < FWidth);
    return ScanLine(Y)[X];
}

uint8_t TMaskBitmap::Pixel(int X, int Y) const {
    assert(X >= 0 && X < FWidth);
    return ScanLine(Y)[X];
}

void TMaskFont::SetQuality(TKivUITextQuality Value) {
    static constexpr int kScales[] = {5, 4, 3, 2, 1};
    FQuality = Value;
    // An out-of-range value is kept in FQuality as given; only the table index is clamped, so 7
    // selects the last scale, 1.
    FScale = kScales[std::clamp(static_cast<int>(Value), 0, 4)];
}

namespace {

// Averages Scale x Scale blocks of the grey mask into the top-left w x h of Mask.
void Downsample(const plat::TCoverageMask& Grey, int Scale, int W, int H, TMaskBitmap& Mask) {
    // With Scale 5, ten of 25 samples at 255 sum to 2550 and give 102; the division drops any
    // remainder.
    const int area = Scale * Scale;
    for (int y = 0; y < H; ++y) {
        uint8_t* out = Mask.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            int sum = 0;
            for (int j = 0; j < Scale; ++j)
                for (int i = 0; i < Scale; ++i)
                    sum += Grey.At(x * Scale + i, y * Scale + j);
            out[x] = static_cast<uint8_t>(sum / area);
        }
    }
}

} // namespace

void TMaskFont::DrawMask(int Left, int Top, int W, const std::string& Text) {
    TFont font;
    if (AAFont) font.Assign(*AAFont);
    font.SetEscapement(0);
    const TSize extent = Text.empty() ? TSize{} : plat::TextExtent(font, Text);
    const int w = extent.cx, h = extent.cy;
    // Sized before the early return, so empty text leaves cleared masks and not those of the last
    // call.
    FMaskBmp.SetSize(w + Left, h + Top);
    FMaskPathBmp.SetSize(w + Left, h + Top);
    if (w <= 0 || h <= 0) return;

    TFont big;
    big.Assign(font);
    big.SetSize(font.Size() * FScale);
    const plat::TArrayOfArrayOfFloatPoint outline = plat::TextOutline(big, Text, 0, 0);
    const TRect area{0, 0, w * FScale, h * FScale};
    plat::TCoverageMask grey;

    plat::PolygonCoverage(outline, plat::pfWinding, area, grey, false);
    // Has to run before grey is filled again for the stroke.
    Downsample(grey, FScale, w, h, FMaskBmp);

    // A pen narrower than a pixel still draws one pixel wide, as a cosmetic pen does.
    plat::PolylineCoverage(outline, true, static_cast<float>(std::max(W, 1)), plat::jsRound, plat::esRound, 4.0f, area,
                           grey, false);
    Downsample(grey, FScale, w, h, FMaskPathBmp);
}

void TMaskFont::Blur(TMaskBitmap& Mask, TKivUIBlurStrength Blur) {
    // At 40 percent k is 102: a pixel of 100 with an average of 200 moves by 100 * 102 >> 8 = 39
    // to 139. At 100 percent k is 255 and the average is written outright, since the shift would
    // fall just short of it.
    const int k = static_cast<int>(plat::Round(Blur * 255 / 100.0));
    const int w = Mask.Width(), h = Mask.Height();
    // The edges repeat their nearest pixels.
    auto clampX = [w](int x) { return std::clamp(x, 0, w - 1); };
    auto clampY = [h](int y) { return std::clamp(y, 0, h - 1); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                const uint8_t* row = Mask.ScanLine(clampY(y + dy));
                for (int dx = -2; dx <= 2; ++dx)
                    s += row[clampX(x + dx)];
            }
            const int v = static_cast<int>(plat::Round(s / 25.0));
            uint8_t& p = Mask.Pixel(x, y);
            if (k == 255) {
                p = static_cast<uint8_t>(v);
            } else {
                // An arithmetic shift keeps the sign of the difference.
                const int d = ((v - p) * k) >> 8;
                p = static_cast<uint8_t>((p + d) & 0xFF);
            }
        }
    }
}

void TMaskFont::Spray(TMaskBitmap& Mask, int Amount) {
    Spray(Mask, Amount, plat::GlobalRandom());
}

void TMaskFont::Spray(TMaskBitmap& Mask, int Amount, plat::TRandomGenerator& Random) {
    const int w = Mask.Width(), h = Mask.Height();
    // Beyond the mask every jump clamps to an edge anyway; this keeps 2a in range.
    Amount = std::clamp(Amount, 0, 1 << 24);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For a = 3 the offsets run from -2 to 3, as Random(n) yields 0 to n - 1; a = 0 leaves
            // the pixel alone. Pixels earlier in the scan are already sprayed when read.
            const int a = Random.Random(Amount + 1);
            int dx = 0, dy = 0;
            if (a > 0) {
                dx = a - Random.Random(2 * a);
                dy = a - Random.Random(2 * a);
            }
            Mask.Pixel(x, y) = Mask.Pixel(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
        }
    }
}

void TMaskFont::Outline(TMaskBitmap& Mask) {
    const int w = Mask.Width(), h = Mask.Height();
    if (h < 3 || w < 3) return;
    // Read from a copy, so pixels already written do not feed into their neighbours' differences.
    const TMaskBitmap s = Mask;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            auto at = [&s](int X, int Y) { return static_cast<int>(s.Pixel(X, Y)); };
            const int e = std::abs(at(x, y + 1) - at(x, y - 1)) + std::abs(at(x + 1, y) - at(x - 1, y)) +
                          std::abs(at(x - 1, y + 1) - at(x + 1, y - 1)) + std::abs(at(x + 1, y + 1) - at(x - 1, y - 1));
            // Four differences of up to 255 sum to at most 1020, so e / 4 fits a byte; an upright
            // edge from 0 to 255 gives 765 / 4 = 191.
            Mask.Pixel(x, y) = e >= 1024 ? 255 : static_cast<uint8_t>(e / 4);
        }
    }
}

void TMaskFont::SetPixel(int X, int Y, uint8_t Color) {
    if (X < 0 || Y < 0 || X >= FMaskBmp.Width() || Y >= FMaskBmp.Height()) return;
    FMaskBmp.Pixel(X, Y) = Color;
}

uint8_t TMaskFont::GetPixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FMaskBmp.Width() || Y >= FMaskBmp.Height()) return 0;
    return FMaskBmp.Pixel(X, Y);
}

} // namespace kiv
