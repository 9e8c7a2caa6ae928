// The VCL canvas over the layer's device contexts: a surface (a window's
// picture or any TBitmap32), an origin and a clip, with a font, a brush and a
// pen. Fills, frames, lines, text and picture copies land inside the clip.
#pragma once

#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/window/window.h"

namespace plat {

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

class TCanvas : public TPersistent {
public:
    TCanvas() = default;
    // A canvas drawing straight into a bitmap (PaintTo targets, back copies).
    explicit TCanvas(TBitmap32& Target);

    // A layer DC: its surface, origin and clip (a copy is kept; null detaches).
    HDC Handle() { return FDc.Surface ? &FDc : nullptr; }
    void SetHandle(HDC Dc);
    bool HandleAllocated() const { return FDc.Surface != nullptr; }
    TBitmap32* Surface() const { return FDc.Surface; }
    TPoint Origin() const { return FDc.Origin; }
    // The clip in canvas coordinates.
    TRect ClipRect() const { return FDc.Clip.Offset(-FDc.Origin.X, -FDc.Origin.Y); }
    // Narrows the clip (canvas coordinates); returns the previous clip in surface coordinates.
    TRect IntersectClip(const TRect& R);
    void RestoreClip(const TRect& SurfaceClip) { FDc.Clip = SurfaceClip; }

    TFont& Font() { return FFont; }
    TBrush& Brush() { return FBrush; }
    TPen& Pen() { return FPen; }
    TPoint PenPos() const { return FPenPos; }

    void FillRect(const TRect& R);
    void FrameRect(const TRect& R); // in the brush colour, as GDI's
    void Rectangle(const TRect& R); // pen outline, brush inside
    void Rectangle(int X1, int Y1, int X2, int Y2) { Rectangle(TRect{X1, Y1, X2, Y2}); }
    void MoveTo(int X, int Y) { FPenPos = {X, Y}; }
    void LineTo(int X, int Y);
    TColor Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);

    TSize TextExtent(const std::string& Text) const;
    int TextWidth(const std::string& Text) const { return TextExtent(Text).cx; }
    int TextHeight(const std::string& Text) const { return TextExtent(Text).cy; }
    // The brush fills behind the text unless its style is bsClear.
    void TextOut(int X, int Y, const std::string& Text);
    void TextRect(const TRect& R, int X, int Y, const std::string& Text);
    int DrawText(const std::string& Text, TRect& R, uint32_t Flags);

    void Draw(int X, int Y, const TBitmap32& Picture);
    void Draw(int X, int Y, const TBitmap& Picture);
    void StretchDraw(const TRect& R, const TBitmap32& Picture);
    void StretchDraw(const TRect& R, const TBitmap& Picture);

private:
    // Runs Fn with the surface clipped to the canvas clip; false with nothing to draw on.
    template <class F>
    void OnSurface(F&& Fn);

    TDeviceContext FDc;
    TFont FFont;
    TBrush FBrush;
    TPen FPen;
    TPoint FPenPos;
};

// A 24- or 32-bit TBitmap as an opaque (24) or straight-alpha (32) TBitmap32.
void BitmapToBitmap32(const TBitmap& Source, TBitmap32& Dest);

} // namespace plat
