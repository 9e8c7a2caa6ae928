/*
 * Draws rectangles, lines, rounded rectangles, circles, stretched image pieces and text into
 * 32-bit bitmaps. Curved and stroked shapes become float point lists that end in the platform's
 * polygon fill or polyline stroke, while whole-pixel rectangles and straight thin lines go
 * directly to the bitmap's rectangle calls. Where parts overlap under partial alpha, the picture
 * is composed on a private bitmap first and blended in once. DrawTextEx keeps its snapshot in one
 * bitmap shared by all its calls, so two threads must not be inside it together.
 */
#include "ui/pui/bitmap32.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/graphics/text.h"

namespace pui {

namespace {

// Takes edges, not sizes: the four source edges first, then the four destination edges. Pieces
// whose two rectangles differ in size are stretched.
void Piece(TBitmap32& Dst, const TBitmap32& Src, int sl, int st, int sr, int sb, int dl, int dt, int dr, int db) {
    Src.DrawTo(Dst, TRect{dl, dt, dr, db}, TRect{sl, st, sr, sb});
}

// The corners run clockwise from the top left without repeating the first one, because
// StrokeClosed closes the path itself.
TArrayOfFloatPoint RectPoints(const TRect& R) {
    const TFloatRect f = plat::FloatRect(R);
    return {{f.Left, f.Top}, {f.Right, f.Top}, {f.Right, f.Bottom}, {f.Left, f.Bottom}};
}

void StrokeClosed(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, double Width,
                  plat::TJoinStyle Join) {
    plat::PolylineFS(Bitmap, Points, Color, true, static_cast<float>(Width), Join, plat::esButt, 4.0f);
}

// Moves each edge inward by By without checking the size, so By has to stay below half the shorter
// side or the edges cross.
TFloatRect Shrunk(const TFloatRect& R, float By) {
    return {R.Left + By, R.Top + By, R.Right - By, R.Bottom - By};
}

// Scales every pixel's alpha by Alpha / 255. Setting the alpha outright
// would turn the transparent corners outside the outline into dark pixels.
void ScaleRectAlpha(TBitmap32& Bitmap, uint8_t Alpha) {
    // With Alpha 128, an opaque pixel drops to alpha 128 and a transparent one stays at 0; the
    // colour channels are kept.
    for (int y = 0; y < Bitmap.Height(); ++y) {
        TColor32* p = Bitmap.ScanLine(y);
        for (int x = 0; x < Bitmap.Width(); ++x)
            p[x] = plat::SetAlpha(p[x], static_cast<uint8_t>(plat::Div255(plat::AlphaComponent(p[x]) * Alpha)));
    }
}

// Every pixel that is not 0 takes Color's RGB with its blue level as alpha.
void CoverageToAlpha(TBitmap32& Bitmap, TColor32 Color) {
    // Relies on white text over a zeroed bitmap, where the blue level equals the glyph coverage. A
    // pixel 0x00808080 with a red Color becomes 0x80FF0000, and untouched pixels remain fully
    // transparent.
    const TColor32 rgb = Color & 0x00FFFFFFu;
    for (int y = 0; y < Bitmap.Height(); ++y) {
        TColor32* p = Bitmap.ScanLine(y);
        for (int x = 0; x < Bitmap.Width(); ++x)
            if (p[x] != 0) p[x] = rgb | (static_cast<TColor32>(plat::BlueComponent(p[x])) << 24);
    }
}

void DrawRoundRectFilledFramed(TBitmap32& Bitmap, const TRect& Rect, double Radius, TColor BorderColor,
                               TColor FillColor, uint8_t Alpha, double StrokeWidth, uint8_t Flags) {
    if (Rect.IsEmpty()) return;
    const TFloatRect r = plat::FloatRect(Rect);
    const float radius = static_cast<float>(Radius);
    // Opaque colours can simply overpaint: the full shape is filled with the border colour, then a
    // smaller one with the fill colour, and the rim left over is the border. The inset is half of
    // StrokeWidth, so a width of 2 leaves a rim of 1 pixel.
    if (Alpha == 255) {
        FillPolygonEx(Bitmap, RoundRectPolygon(r, radius, Flags), plat::Color32(BorderColor, Alpha), plat::pfAlternate);
        if (BorderColor != FillColor)
            FillPolygonEx(Bitmap, RoundRectPolygon(Shrunk(r, static_cast<float>(StrokeWidth / 2)), radius, Flags),
                          plat::Color32(FillColor, Alpha), plat::pfAlternate);
        return;
    }
    // With equal colours a single fill gives the whole shape, so nothing overlaps and Alpha can go
    // straight into the colour.
    if (BorderColor == FillColor) {
        FillPolygonEx(Bitmap, RoundRectPolygonClamped(radius, r, Flags), plat::Color32(FillColor, Alpha),
                      plat::pfWinding);
        return;
    }
    // Border and fill are composed opaque first, so the fill does not show the
    // border through it, and then faded together.
    TBitmap32 scratch(Rect.Width(), Rect.Height());
    scratch.SetCombineMode(plat::cmMerge);
    scratch.SetDrawMode(plat::dmBlend);
    const float w = static_cast<float>(Rect.Width()), h = static_cast<float>(Rect.Height());
    FillPolygonEx(scratch, RoundRectPolygonClamped(radius, {0, 0, w, h}, Flags), plat::Color32(BorderColor),
                  plat::pfWinding);
    // The inset here is a fixed half pixel, not taken from StrokeWidth: in a 20 pixel wide
    // rectangle the fill runs from 0.5 to 19.5. Coordinates are relative to the scratch bitmap,
    // and the last DrawTo puts them back at Rect's corner.
    FillPolygonEx(scratch, RoundRectPolygonClamped(radius, {0.5f, 0.5f, w - 0.5f, h - 0.5f}, Flags),
                  plat::Color32(FillColor), plat::pfWinding);
    ScaleRectAlpha(scratch, Alpha);
    scratch.DrawTo(Bitmap, Rect.Left, Rect.Top);
}

// Lives until the program ends so that repeated text drawing can reuse it. It still holds the
// previous call's pixels and size, so a caller must set the size and overwrite the pixels before
// reading.
TBitmap32& TextScratchBitmap() {
    static TBitmap32 scratch;
    return scratch;
}

} // namespace

// Split is measured from SrcRect's corner. Corners keep their size, edges stretch along one axis
// and the centre along both. For a source 30 wide, split at 10 and 20 and drawn to 0..100, the
// right column starts at 100 + 20 - 30 = 90, so the columns are 0..10, 10..90 and 90..100.
void NineGridDraw(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                  const TRect& SrcRect) {
    const int sL = Split.Left, sT = Split.Top, sR = Split.Right, sB = Split.Bottom;
    // Without a middle column and row there is nothing to stretch, and nothing at all is drawn.
    if (sL >= sR || sT >= sB) return;
    const int x0 = SrcRect.Left, y0 = SrcRect.Top, W = SrcRect.Width(), H = SrcRect.Height();
    const int dx0 = DstRect.Left, dy0 = DstRect.Top, dx1 = DstRect.Right, dy1 = DstRect.Bottom;
    Piece(Dst, Src, x0, y0, x0 + sL, y0 + sT, dx0, dy0, dx0 + sL, dy0 + sT);
    Piece(Dst, Src, x0 + sL, y0, x0 + sR, y0 + sT, dx0 + sL, dy0, dx1 + sR - W, dy0 + sT);
    Piece(Dst, Src, x0 + sR, y0, x0 + W, y0 + sT, dx1 + sR - W, dy0, dx1, dy0 + sT);
    Piece(Dst, Src, x0, y0 + sT, x0 + sL, y0 + sB, dx0, dy0 + sT, dx0 + sL, dy1 + sB - H);
    Piece(Dst, Src, x0, y0 + sB, x0 + sL, y0 + H, dx0, dy1 + sB - H, dx0 + sL, dy1);
    Piece(Dst, Src, x0 + sL, y0 + sB, x0 + sR, y0 + H, dx0 + sL, dy1 + sB - H, dx1 + sR - W, dy1);
    Piece(Dst, Src, x0 + sR, y0 + sB, x0 + W, y0 + H, dx1 + sR - W, dy1 + sB - H, dx1, dy1);
    Piece(Dst, Src, x0 + sR, y0 + sT, x0 + W, y0 + sB, dx1 + sR - W, dy0 + sT, dx1, dy1 + sB - H);
    Piece(Dst, Src, x0 + sL, y0 + sT, x0 + sR, y0 + sB, dx0 + sL, dy0 + sT, dx1 + sR - W, dy1 + sB - H);
}

// Splits across the width only: the top and bottom of Split are ignored, and each slice stretches
// to the full destination height.
void ThreeSliceDraw(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                    const TRect& SrcRect) {
    if (Src.Empty() || Dst.Empty() || DstRect.IsEmpty() || SrcRect.IsEmpty()) return;
    const int W = Src.Width(), sL = Split.Left, sR = Split.Right;
    const int x0 = SrcRect.Left, y0 = SrcRect.Top, y1 = SrcRect.Bottom;
    const int dx0 = DstRect.Left, dy0 = DstRect.Top, dx1 = DstRect.Right, dy1 = DstRect.Bottom;
    if (sL < sR) {
        Piece(Dst, Src, x0, y0, x0 + sL, y1, dx0, dy0, dx0 + sL, dy1);
        Piece(Dst, Src, x0 + sL, y0, x0 + sR, y1, dx0 + sL, dy0, dx1 + sR - W, dy1);
        Piece(Dst, Src, x0 + sR, y0, x0 + W, y1, dx1 + sR - W, dy0, dx1, dy1);
    } else {
        // A split with no middle does not cancel the drawing, as it does in NineGridDraw; the
        // source is stretched as one piece.
        Piece(Dst, Src, x0, y0, x0 + W, y1, dx0, dy0, dx1, dy1);
    }
}

void FillPolygonEx(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, plat::TPolyFillMode FillMode) {
    plat::PolygonFS(Bitmap, Points, Color, FillMode);
}

void DrawRectEx(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Fill, uint8_t Alpha, double StrokeWidth) {
    const TColor32 c = plat::Color32(Color, Alpha);
    // This exact pair of values selects direct pixel writes, with no blending or anti-aliasing.
    // Other widths or alphas take the paths below.
    if (Alpha == 255 && StrokeWidth == 0.5) {
        if (Fill)
            Bitmap.FillRectS(Rect, c);
        else
            Bitmap.FrameRectS(Rect, c);
        return;
    }
    if (Fill) {
        // A rectangle on whole pixels covers each of its pixels fully, so the
        // polygon fill comes down to combining the colour into them; nothing
        // needs rasterising.
        const TRect r{std::min(Rect.Left, Rect.Right), std::min(Rect.Top, Rect.Bottom), std::max(Rect.Left, Rect.Right),
                      std::max(Rect.Top, Rect.Bottom)};
        // Swapped edges were put in order above, so a reversed Rect still fills. Opaque colour
        // overwrites, partial alpha blends and zero alpha leaves the bitmap alone.
        if (plat::AlphaComponent(c) == 255)
            Bitmap.FillRectS(r, c);
        else if (plat::AlphaComponent(c) != 0)
            Bitmap.FillRectTS(r, c);
        return;
    }
    // The stroke is centred on Rect's edges, so half of its width falls outside Rect.
    StrokeClosed(Bitmap, RectPoints(Rect), c, StrokeWidth, plat::jsMiter);
}

void DrawLineEx(TBitmap32& Bitmap, int X1, int Y1, int X2, int Y2, TColor Color, uint8_t Alpha, double StrokeWidth) {
    const TColor32 c = plat::Color32(Color, Alpha);
    if (StrokeWidth == 0.5) {
        // A line along a row or a column falls on whole pixels: it combines
        // the colour into them at full weight, as the anti-aliased line would.
        if (Y1 == Y2 && X1 != X2) {
            // The end point is left out whichever way the line runs: from x 2 to 6 it covers 2..5,
            // from 6 to 2 it covers 3..6. Lines joined end to start therefore do not blend their
            // shared pixel twice.
            if (plat::AlphaComponent(c) != 0)
                Bitmap.FillRectTS(X1 < X2 ? TRect{X1, Y1, X2, Y1 + 1} : TRect{X2 + 1, Y1, X1 + 1, Y1 + 1}, c);
            return;
        }
        if (X1 == X2 && Y1 != Y2) {
            // The same rule by rows: from y 2 to 6 it covers rows 2..5, and from 6 to 2 rows 3..6.
            if (plat::AlphaComponent(c) != 0)
                Bitmap.FillRectTS(Y1 < Y2 ? TRect{X1, Y1, X1 + 1, Y2} : TRect{X1, Y2 + 1, X1 + 1, Y1 + 1}, c);
            return;
        }
        // Sloped lines arrive here, and so does a line whose two ends coincide.
        Bitmap.LineAS(X1, Y1, X2, Y2, c, false);
        return;
    }
    const TArrayOfFloatPoint pts{{static_cast<float>(X1), static_cast<float>(Y1)},
                                 {static_cast<float>(X2), static_cast<float>(Y2)}};
    StrokeClosed(Bitmap, pts, c, StrokeWidth, plat::jsMiter);
}

// Walks the corners counterclockwise on screen from the top left; the straight sides arise between
// the end of one corner and the start of the next. A corner whose bit is missing from Flags
// contributes a single sharp point, so Flags of 0 gives a plain rectangle. Radius is used as
// given.
TArrayOfFloatPoint RoundRectPolygon(const TFloatRect& Rect, float Radius, uint8_t Flags) {
    const float d = 2 * Radius;
    const float L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
    const float pi = static_cast<float>(M_PI);
    TArrayOfFloatPoint pts;
    auto run = [&](uint8_t flag, const TFloatRect& box, float a0, float a1, plat::TFloatPoint corner) {
        if (Flags & flag) {
            const TArrayOfFloatPoint arc = plat::ArcPoints(box, a0, a1);
            pts.insert(pts.end(), arc.begin(), arc.end());
        } else {
            pts.push_back(corner);
        }
    };
    run(rcTopLeft, {L, T, L + d, T + d}, pi / 2, pi, {L, T});
    run(rcBottomLeft, {L, B - d, L + d, B}, pi, 3 * pi / 2, {L, B});
    run(rcBottomRight, {R - d, B - d, R, B}, 3 * pi / 2, 0, {R, B});
    run(rcTopRight, {R - d, T, R, T + d}, 0, pi / 2, {R, T});
    // Repeats the first point so that the list itself describes a closed outline.
    pts.push_back(pts.front());
    return pts;
}

// Only the height limits the radius: 20 in a rectangle 24 high becomes 12, which turns the left
// and right ends into half circles.
TArrayOfFloatPoint RoundRectPolygonClamped(float Radius, const TFloatRect& Rect, uint8_t Flags) {
    return RoundRectPolygon(Rect, std::min(Radius, (Rect.Bottom - Rect.Top) / 2), Flags);
}

void DrawRoundRectEx(TBitmap32& Bitmap, const TRect& Rect, double Radius, TColor BorderColor, TColor FillColor,
                     uint8_t Alpha, double StrokeWidth, uint8_t Flags) {
    // clNone switches a part off; when both colours are clNone nothing is drawn.
    const bool fill = FillColor != plat::clNone;
    const bool border = BorderColor != plat::clNone;
    const float radius = static_cast<float>(Radius);
    if (fill && !border) {
        FillPolygonEx(Bitmap, RoundRectPolygonClamped(radius, plat::FloatRect(Rect), Flags),
                      plat::Color32(FillColor, Alpha), plat::pfWinding);
    } else if (border && !fill) {
        // Pulling the path in by half the stroke keeps the border inside Rect: a width of 2 on
        // 0..10 follows 1..9 and covers 0..10.
        const TFloatRect r = Shrunk(plat::FloatRect(Rect), static_cast<float>(StrokeWidth / 2));
        StrokeClosed(Bitmap, RoundRectPolygonClamped(radius, r, Flags), plat::Color32(BorderColor, Alpha), StrokeWidth,
                     plat::jsRound);
    } else if (fill && border) {
        DrawRoundRectFilledFramed(Bitmap, Rect, Radius, BorderColor, FillColor, Alpha, StrokeWidth, Flags);
    }
}

void DrawEllipseEx(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Fill, uint8_t Alpha, double StrokeWidth) {
    const TFloatRect f = plat::FloatRect(Rect);
    const double cx = (f.Left + f.Right) / 2.0, cy = (f.Top + f.Bottom) / 2.0;
    // The shorter half side becomes the radius for both axes, so an oblong Rect gets a centred
    // circle, not a stretched ellipse.
    const double r = std::abs(std::min((f.Right - f.Left) / 2.0, (f.Bottom - f.Top) / 2.0));
    // Enough points to keep every chord within 1/8 pixel of the circle.
    const int n = static_cast<int>(std::trunc(M_PI / std::acos(r / (r + 0.125))));
    TArrayOfFloatPoint pts(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        pts[static_cast<size_t>(i)] = {static_cast<float>(cx + r * std::cos(a)),
                                       static_cast<float>(cy + r * std::sin(a))};
    }
    const TColor32 c = plat::Color32(Color, Alpha);
    if (Fill)
        FillPolygonEx(Bitmap, pts, c, plat::pfAlternate);
    else
        StrokeClosed(Bitmap, pts, c, StrokeWidth, plat::jsMiter);
}

// Draws the text, then makes each pixel it changed opaque, since text output need not leave a
// usable alpha. Changed pixels are found by comparing with a copy taken beforehand, so the
// background around the glyphs keeps its own alpha.
void DrawTextEx(TBitmap32& Bitmap, const plat::TFont* Font, const TRect& Rect, const std::string& Text,
                uint32_t Flags) {
    if (Rect.IsEmpty()) return;
    const TRect clip = plat::IntersectRect(Rect, Bitmap.ClipRect());
    if (clip.IsEmpty()) return;
    // The assigned font stays on Bitmap after the call; a null Font draws with whatever font is
    // already there.
    if (Font) Bitmap.Font().Assign(*Font);
    // Only the text's ink can change pixels, so only that part of the clip is
    // copied and compared; the layout is cached, so asking costs no shaping.
    const TRect area = plat::IntersectRect(plat::TextInkRect(Bitmap.Font(), Text, Rect, Flags), clip);
    TBitmap32& scratch = TextScratchBitmap();
    bool copied = false;
    if (!area.IsEmpty()) {
        // Running out of memory for the copy is not fatal: it is logged, and the text is still
        // drawn but without the alpha step.
        try {
            scratch.SetSize(area.Width(), area.Height());
            for (int y = area.Top; y < area.Bottom; ++y)
                std::copy_n(Bitmap.ScanLine(y) + area.Left, area.Width(), scratch.ScanLine(y - area.Top));
            copied = true;
        } catch (const std::bad_alloc&) {
            UiDebugOut("%d-%d", {area.Width(), area.Height()});
        }
    }
    // Gets the full Rect, not the reduced area, because alignment and wrapping depend on it.
    Bitmap.Textout(Rect, Flags, Text);
    if (!copied) return;
    // A pixel that went from 0 to 0x00404040 ends as 0xFF404040. The area lies inside the clip, so
    // the row pointers stay within the bitmap.
    for (int y = area.Top; y < area.Bottom; ++y) {
        TColor32* p = Bitmap.ScanLine(y) + area.Left;
        const TColor32* before = scratch.ScanLine(y - area.Top);
        for (int x = 0; x < area.Width(); ++x)
            if (p[x] != before[x]) p[x] |= 0xFF000000u;
    }
}

// Draws text with soft edges that blend into Bitmap, by turning glyph coverage into alpha on a
// layer of its own. The layer has a copy of the font, so Bitmap's font is left unchanged, unlike
// in DrawTextEx.
void DrawTextAlpha(TBitmap32& Bitmap, const plat::TFont* Font, const TRect& Rect, const std::string& Text,
                   uint32_t Flags) {
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return;
    const plat::TFont& font = Font ? *Font : Bitmap.Font();
    const TColor32 color = plat::Color32(font.Color());
    TBitmap32 layer(Rect.Width(), Rect.Height());
    layer.Font().Assign(font);
    layer.Clear(0);
    // White makes each channel equal to the coverage, which CoverageToAlpha reads; the real colour
    // was saved in color above.
    layer.Font().SetColor(plat::clWhite);
    layer.Textout({0, 0, Rect.Width(), Rect.Height()}, Flags, Text);
    CoverageToAlpha(layer, color);
    layer.SetDrawMode(plat::dmBlend);
    layer.SetCombineMode(plat::cmMerge);
    // CoverageToAlpha drops the alpha of color, so it is applied here to the layer as a whole.
    layer.SetMasterAlpha(plat::AlphaComponent(color));
    layer.DrawTo(Bitmap, Rect.Left, Rect.Top);
}

} // namespace pui
