/*
 * Draws shapes, text and pictures given in canvas coordinates onto a TBitmap32. Drawing passes
 * through OnSurface, which puts the canvas clip on the surface and hands over the origin that each
 * call adds to its coordinates. A surface has to be attached first, by the constructor or
 * SetHandle; without one, drawing does nothing, though the pen position still moves. TBitmap
 * pictures are converted to TBitmap32 before they are drawn.
 */
#include "platform/vcl/canvas.h"

#include <cmath>

#include "platform/graphics/text.h"

namespace plat {

TCanvas::TCanvas(TBitmap32& Target) {
    FDc.Surface = &Target;
    FDc.Clip = Target.BoundsRect();
}

void TCanvas::SetHandle(HDC Dc) {
    // Only the device context is replaced; font, brush, pen and pen position carry over to the new
    // surface.
    if (Dc)
        FDc = *Dc;
    else
        FDc = TDeviceContext{};
}

TRect TCanvas::IntersectClip(const TRect& R) {
    TRect old = FDc.Clip;
    // FDc.Clip is kept in surface coordinates, so R is shifted first: with the origin at (10, 20),
    // a rectangle (0, 0, 5, 5) clips to (10, 20, 15, 25).
    FDc.Clip = IntersectRect(FDc.Clip, R.Offset(FDc.Origin.X, FDc.Origin.Y));
    return old;
}

template <class F>
void TCanvas::OnSurface(F&& Fn) {
    TBitmap32* s = FDc.Surface;
    // Fn is skipped here, so a result it would set keeps the caller's initial value, as the height
    // of 0 in DrawText does.
    if (!s || FDc.Clip.IsEmpty()) return;
    TRect old = s->ClipRect();
    s->SetClipRect(FDc.Clip);
    Fn(*s, FDc.Origin.X, FDc.Origin.Y);
    s->SetClipRect(old);
}

void TCanvas::FillRect(const TRect& R) {
    if (FBrush.Style == bsClear) return;
    TColor32 c = Color32(FBrush.Color);
    OnSurface([&](TBitmap32& S, int Dx, int Dy) { S.FillRectS(R.Offset(Dx, Dy), c); });
}

void TCanvas::FrameRect(const TRect& R) {
    TColor32 c = Color32(FBrush.Color);
    OnSurface([&](TBitmap32& S, int Dx, int Dy) { S.FrameRectS(R.Offset(Dx, Dy), c); });
}

void TCanvas::Rectangle(const TRect& R) {
    TRect inner = R;
    if (FPen.Style != psClear && FPen.Width > 0) {
        TColor32 c = Color32(FPen.Color);
        OnSurface([&](TBitmap32& S, int Dx, int Dy) {
            // A pen of width 3 draws three frames, inset by 0, 1 and 2; the brush then gets R
            // inset by 3.
            for (int i = 0; i < FPen.Width; ++i)
                S.FrameRectS(R.Inflate(-i, -i).Offset(Dx, Dy), c);
        });
        inner = R.Inflate(-FPen.Width, -FPen.Width);
    }
    FillRect(inner);
}

void TCanvas::LineTo(int X, int Y) {
    if (FPen.Style != psClear) {
        TColor32 c = Color32(FPen.Color);
        OnSurface([&](TBitmap32& S, int Dx, int Dy) {
            S.LineS(FPenPos.X + Dx, FPenPos.Y + Dy, X + Dx, Y + Dy, c);
        });
    }
    FPenPos = {X, Y};
}

TColor TCanvas::Pixel(int X, int Y) const {
    if (!FDc.Surface) return clNone;
    return WinColor(FDc.Surface->PixelS(X + FDc.Origin.X, Y + FDc.Origin.Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    OnSurface([&](TBitmap32& S, int Dx, int Dy) { S.SetPixelS(X + Dx, Y + Dy, Color32(Color)); });
}

TSize TCanvas::TextExtent(const std::string& Text) const {
    return plat::TextExtent(FFont, Text);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    TSize size = TextExtent(Text);
    TextRect(Bounds(X, Y, size.cx, size.cy), X, Y, Text);
    FPenPos = {X + size.cx, Y};
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text) {
    FillRect(R);
    // Narrowed so that text reaching past R is cut off; the old clip must come back afterwards, or
    // later drawing would stay confined to R.
    TRect old = IntersectClip(R);
    OnSurface([&](TBitmap32& S, int Dx, int Dy) {
        TFont saved = S.Font();
        S.Font() = FFont;
        S.Textout(X + Dx, Y + Dy, Text);
        S.Font() = saved;
    });
    RestoreClip(old);
}

int TCanvas::DrawText(const std::string& Text, TRect& R, uint32_t Flags) {
    // Measuring needs no surface, so it works on a detached canvas too.
    if (Flags & DT_CALCRECT) return CalcTextRect(FFont, Text, R, Flags);
    int height = 0;
    OnSurface([&](TBitmap32& S, int Dx, int Dy) {
        TFont saved = S.Font();
        S.Font() = FFont;
        // A shifted copy, so that R stays in canvas coordinates.
        TRect r = R.Offset(Dx, Dy);
        height = S.DrawText(Text, r, Flags);
        S.Font() = saved;
    });
    return height;
}

void TCanvas::Draw(int X, int Y, const TBitmap32& Picture) {
    OnSurface([&](TBitmap32& S, int Dx, int Dy) { S.Draw(X + Dx, Y + Dy, Picture); });
}

void TCanvas::Draw(int X, int Y, const TBitmap& Picture) {
    TBitmap32 copy;
    BitmapToBitmap32(Picture, copy);
    Draw(X, Y, copy);
}

void TCanvas::StretchDraw(const TRect& R, const TBitmap32& Picture) {
    OnSurface([&](TBitmap32& S, int Dx, int Dy) { S.Draw(R.Offset(Dx, Dy), Picture.BoundsRect(), Picture); });
}

void TCanvas::StretchDraw(const TRect& R, const TBitmap& Picture) {
    TBitmap32 copy;
    BitmapToBitmap32(Picture, copy);
    StretchDraw(R, copy);
}

void BitmapToBitmap32(const TBitmap& Source, TBitmap32& Dest) {
    int bpp = Source.BitsPerPixel();
    // Other depths give an empty picture.
    if (bpp != 24 && bpp != 32) {
        Dest.SetSize(0, 0);
        return;
    }
    Dest.SetSize(Source.Width(), Source.Height());
    for (int y = 0; y < Source.Height(); ++y) {
        const uint8_t* row = Source.ScanLine(y);
        TColor32* out = Dest.ScanLine(y);
        for (int x = 0; x < Source.Width(); ++x) {
            const uint8_t* p = row + x * (bpp / 8);
            // Without a usable alpha byte the pixel becomes opaque.
            uint8_t a = bpp == 32 && Source.AlphaFormat() != afIgnored ? p[3] : 0xFF;
            out[x] = Color32(p[2], p[1], p[0], a);
        }
    }
}

} // namespace plat
