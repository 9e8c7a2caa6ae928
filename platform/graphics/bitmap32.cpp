/*
 * Stores a bitmap's pixels in one row-after-row vector and draws on it through a clip rectangle
 * kept within the bounds. Fills, frames and lines overwrite or combine pixels inside that clip,
 * while copies are handed to StretchTransfer and text arrives as a coverage mask that is blended
 * in. Resizing, assigning and loading bring size, pixels and clip into agreement before Changed
 * runs, so a handler sees a consistent bitmap.
 */
#include "platform/graphics/bitmap32.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/graphics/image_file.h"
#include "platform/graphics/resampler.h"
#include "platform/graphics/text.h"

namespace plat {

void TBitmap32::SetSize(int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0) throw Exception("Invalid bitmap size");
    // One zero side empties both, so 0 x 5 is stored as 0 x 0 and a later 0 x 9 counts as the same
    // size, with no notification.
    if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    FPixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight), 0);
    ResetClipRect();
    Changed();
}

void TBitmap32::SetSizeWithRoom(int AWidth, int AHeight) {
    const size_t count = static_cast<size_t>(std::max(AWidth, 0)) * static_cast<size_t>(std::max(AHeight, 0));
    // The vector holds width times height pixels, so a count above its capacity also means a new
    // size, and SetSize cannot return early on the emptied vector. Negative sides count as 0 here
    // and are left for SetSize to reject.
    if (count > FPixels.capacity()) {
        // Nothing to keep: a new size clears the pixels.
        std::vector<TColor32> room;
        // For 1000 x 800 this reserves 1250 * 1000 pixels, so a later 1100 x 900 (990,000 pixels)
        // fits without new storage.
        room.reserve(static_cast<size_t>(WithRoomToGrow(AWidth)) * static_cast<size_t>(WithRoomToGrow(AHeight)));
        FPixels = std::move(room);
    }
    SetSize(AWidth, AHeight);
}

TColor32* TBitmap32::ScanLine(int Y) {
    assert(Y >= 0 && Y < FHeight);
    return FPixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth);
}

const TColor32* TBitmap32::ScanLine(int Y) const {
    assert(Y >= 0 && Y < FHeight);
    return FPixels.data() + static_cast<size_t>(Y) * static_cast<size_t>(FWidth);
}

TColor32& TBitmap32::Pixel(int X, int Y) {
    assert(X >= 0 && X < FWidth);
    return ScanLine(Y)[X];
}

TColor32 TBitmap32::Pixel(int X, int Y) const {
    assert(X >= 0 && X < FWidth);
    return ScanLine(Y)[X];
}

TColor32 TBitmap32::PixelS(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return FOuterColor;
    return ScanLine(Y)[X];
}

void TBitmap32::SetPixelS(int X, int Y, TColor32 Value) {
    if (FClipRect.Contains(X, Y)) ScanLine(Y)[X] = Value;
}

// Combines with this bitmap's own combine mode and the colour's own alpha; the master alpha plays
// no part.
void TBitmap32::SetPixelTS(int X, int Y, TColor32 Value) {
    if (FClipRect.Contains(X, Y)) CombineAt(ScanLine(Y)[X], Value);
}

void TBitmap32::SetClipRect(const TRect& Value) {
    // Drawing code indexes rows straight from the clip, so a clip reaching past the bitmap would
    // let it write outside the pixels.
    FClipRect = IntersectRect(Value, BoundsRect());
}

std::string TBitmap32::ResamplerClassName() const {
    return plat::ResamplerClassName(FResampler);
}

void TBitmap32::SetResamplerClassName(const std::string& Value) {
    TResamplerKind kind;
    // The name is resolved into a local first, so an unknown one leaves the current resampler in
    // place.
    if (!ResamplerKindOfName(Value, kind)) throw Exception("Unknown resampler class: " + Value);
    FResampler = kind;
}

void TBitmap32::Changed() {
    if (OnChange) OnChange(this);
}

// Fills every pixel, whatever the clip rectangle.
void TBitmap32::Clear(TColor32 Color) {
    std::fill(FPixels.begin(), FPixels.end(), Color);
    Changed();
}

void TBitmap32::FillRectS(const TRect& R, TColor32 Color) {
    const TRect r = IntersectRect(R, FClipRect);
    for (int y = r.Top; y < r.Bottom; ++y)
        std::fill(ScanLine(y) + r.Left, ScanLine(y) + r.Right, Color);
}

void TBitmap32::FillRectTS(const TRect& R, TColor32 Color) {
    const TRect r = IntersectRect(R, FClipRect);
    for (int y = r.Top; y < r.Bottom; ++y) {
        TColor32* p = ScanLine(y);
        for (int x = r.Left; x < r.Right; ++x)
            CombineAt(p[x], Color);
    }
}

void TBitmap32::FrameRectS(const TRect& R, TColor32 Color) {
    if (R.IsEmpty()) return;
    FillRectS({R.Left, R.Top, R.Right, R.Top + 1}, Color);
    FillRectS({R.Left, R.Bottom - 1, R.Right, R.Bottom}, Color);
    // The sides leave out the top and bottom rows, which already cover the corners: for {0, 0, 4,
    // 3} they write only row 1.
    FillRectS({R.Left, R.Top + 1, R.Left + 1, R.Bottom - 1}, Color);
    FillRectS({R.Right - 1, R.Top + 1, R.Right, R.Bottom - 1}, Color);
}

void TBitmap32::LineS(int X1, int Y1, int X2, int Y2, TColor32 Color, bool L) {
    // Bresenham; the end point is drawn only on request.
    const int dx = std::abs(X2 - X1), sx = X1 < X2 ? 1 : -1;
    const int dy = -std::abs(Y2 - Y1), sy = Y1 < Y2 ? 1 : -1;
    // dy is zero or negative, so err balances the two axes. From (0,0) to (3,1) it starts at 2 and
    // the loop writes (0,0), (1,0) and (2,1), then (3,1) only with L.
    int err = dx + dy;
    int x = X1, y = Y1;
    for (;;) {
        const bool last = x == X2 && y == Y2;
        if (last && !L) break;
        SetPixelS(x, y, Color);
        if (last) break;
        // Both tests use the error from before either step, so both can pass and give a diagonal
        // move.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void TBitmap32::LineAS(int X1, int Y1, int X2, int Y2, TColor32 Color, bool L) {
    // Wu's line: along the major axis each step shares the colour between the
    // two pixels nearest to the exact minor coordinate.
    const uint32_t alpha = AlphaComponent(Color);
    // Scales the colour's alpha by the pixel's share: alpha 128 at weight 128 gives 64. The clip
    // test has to come before ScanLine, as lines may run outside the bitmap.
    auto plot = [&](int x, int y, uint32_t weight) {
        if (weight == 0 || !FClipRect.Contains(x, y)) return;
        CombineAt(ScanLine(y)[x], SetAlpha(Color, static_cast<uint8_t>(Div255(alpha * weight))));
    };
    const int dx = X2 - X1, dy = Y2 - Y1;
    const bool steep = std::abs(dy) > std::abs(dx);
    const int n = steep ? std::abs(dy) : std::abs(dx);
    // A single point has no major axis, and going on would divide by n = 0.
    if (n == 0) {
        if (L) plot(X1, Y1, 255);
        return;
    }
    const int count = L ? n + 1 : n;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / n;
        if (steep) {
            const int y = Y1 + (dy > 0 ? i : -i);
            const double fx = X1 + dx * t;
            // Rounding down keeps the fraction between 0 and 1 for negative coordinates too: -0.25
            // gives pixel -1 and fraction 0.75, while truncation would give a negative weight.
            const int x0 = static_cast<int>(std::floor(fx));
            const auto w1 = static_cast<uint32_t>(std::lround((fx - x0) * 255));
            plot(x0, y, 255 - w1);
            plot(x0 + 1, y, w1);
        } else {
            const int x = X1 + (dx > 0 ? i : -i);
            const double fy = Y1 + dy * t;
            const int y0 = static_cast<int>(std::floor(fy));
            // The two weights add up to 255. From (0,0) to (4,1), step 1 has fy = 0.25, so row 0
            // gets 191 and row 1 gets 64.
            const auto w1 = static_cast<uint32_t>(std::lround((fy - y0) * 255));
            plot(x, y0, 255 - w1);
            plot(x, y0 + 1, w1);
        }
    }
}

void TBitmap32::Draw(int DstX, int DstY, const TBitmap32& Src) {
    Draw(DstX, DstY, Src.BoundsRect(), Src);
}

void TBitmap32::Draw(int DstX, int DstY, const TRect& SrcRect, const TBitmap32& Src) {
    StretchTransfer(*this, Bounds(DstX, DstY, SrcRect.Width(), SrcRect.Height()), Src, SrcRect);
}

void TBitmap32::Draw(const TRect& DstRect, const TRect& SrcRect, const TBitmap32& Src) {
    StretchTransfer(*this, DstRect, Src, SrcRect);
}

TSize TBitmap32::TextExtent(const std::string& Text) const {
    return plat::TextExtent(FFont, Text);
}

void TBitmap32::Textout(int X, int Y, const std::string& Text) {
    if (Empty()) return;
    // DT_NOCLIP makes DrawText limit the glyphs by the clip rectangle alone, not by the rectangle
    // passed here.
    Textout({X, Y, FWidth, FHeight}, DT_NOCLIP | DT_SINGLELINE | DT_NOPREFIX, Text);
}

void TBitmap32::Textout(const TRect& DstRect, uint32_t Flags, const std::string& Text) {
    // DrawText may write to its rectangle when DT_CALCRECT is set, so it gets a copy.
    TRect r = DstRect;
    DrawText(Text, r, Flags);
}

int TBitmap32::DrawText(const std::string& Text, TRect& Rect, uint32_t Flags) {
    // Measuring comes before the empty test, so text can be measured on a bitmap that has no
    // pixels yet.
    if (Flags & DT_CALCRECT) return CalcTextRect(FFont, Text, Rect, Flags);
    if (Empty()) return 0;
    const TRect clip = (Flags & DT_NOCLIP) ? FClipRect : IntersectRect(Rect, FClipRect);
    if (clip.IsEmpty()) return 0;
    // The mask outlives the call, one per thread, so its storage can serve the next text.
    thread_local TCoverageMask mask;
    const int height = RenderText(FFont, Text, Rect, Flags, clip, mask);
    const TColor32 color = Color32(FFont.Color());
    for (int y = mask.Bounds.Top; y < mask.Bounds.Bottom; ++y) {
        const uint8_t* m = mask.Row(y);
        TColor32* p = ScanLine(y);
        for (int x = mask.Bounds.Left; x < mask.Bounds.Right; ++x) {
            const uint32_t c = m[x - mask.Bounds.Left];
            if (c == 0) continue;
            // Coverage takes the place of the font colour's alpha, over a pixel first made opaque.
            // Black text at coverage 128 on white gives 0xFF7F7F7F.
            p[x] = SetAlpha(BlendReg(SetAlpha(color, static_cast<uint8_t>(c)), p[x] | 0xFF000000u), 255);
        }
    }
    return height;
}

void TBitmap32::Assign(const TBitmap32& Source) {
    if (&Source == this) return;
    FWidth = Source.FWidth;
    FHeight = Source.FHeight;
    FPixels = Source.FPixels;
    // The clip opens to the whole new picture; the source's clip is not taken over, nor is its
    // OnChange handler.
    FClipRect = BoundsRect();
    FDrawMode = Source.FDrawMode;
    FCombineMode = Source.FCombineMode;
    FMasterAlpha = Source.FMasterAlpha;
    FOuterColor = Source.FOuterColor;
    FResampler = Source.FResampler;
    FFrameCount = Source.FFrameCount;
    FSvgSource = Source.FSvgSource;
    FFont.Assign(Source.FFont);
    Changed();
}

void TBitmap32::LoadFromStream(std::istream& Stream) {
    // Loading into a temporary leaves this bitmap as it was if LoadBmp32 throws. Only size and
    // pixels are taken from it, so the modes and font set here survive.
    TBitmap32 loaded;
    LoadBmp32(loaded, Stream);
    FWidth = loaded.FWidth;
    FHeight = loaded.FHeight;
    FPixels = std::move(loaded.FPixels);
    ResetClipRect();
    Changed();
}

void TBitmap32::SaveToStream(std::ostream& Stream) const {
    SaveBmp32(*this, Stream);
}

void TBitmap32::LoadFromFile(const std::string& FileName) {
    std::ifstream f(FileName, std::ios::binary);
    if (!f) throw Exception("Cannot open file \"" + FileName + "\"");
    LoadFromStream(f);
}

void TBitmap32::SaveToFile(const std::string& FileName) const {
    std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
    if (!f) throw Exception("Cannot create file \"" + FileName + "\"");
    SaveToStream(f);
    // Flushing first brings errors in buffered data to light in the test below; the destructor's
    // own flush could not report them.
    f.flush();
    if (!f) throw Exception("Cannot write file \"" + FileName + "\"");
}

} // namespace plat
