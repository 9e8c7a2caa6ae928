/*
 * Draws for the UI into one 32-bit bitmap that the canvas owns, passing each job on to a free
 * painting procedure or to the bitmap itself. The text calls share the bitmap's own font as
 * working state, so each one prepares it afresh from the default store and the caller's font, then
 * settles size and colour before it measures or paints. The two clip calls return a rectangle that
 * the caller keeps to put the clip back later. DrawTo finally copies the picture to another
 * bitmap.
 */
#include "ui/pui/bitmap32canvas.h"

#include <cmath>

#include "platform/graphics/text.h"
#include "ui/pui/bitmap32.h"
#include "ui/pui/resource.h"
#include "ui/pui/svg.h"

namespace pui {

void TBitmap32Canvas::PrepareFont(const TUiFont* Font) {
    plat::TFont& f = FBuffer.Font();
    if (TUiResources* store = UiDefaultResources()) f.Assign(store->DefaultFont());
    if (Font) Font->FillFont(f);
}

TSize TBitmap32Canvas::GetTextSize(const std::string& text, const TUiFont* Font, bool dpi) {
    PrepareFont(Font);
    plat::TFont& f = FBuffer.Font();
    // With dpi the size follows the canvas factor. Without it the size is brought back to what
    // measures the same at 96 pixels per inch: size 12 on a font of 144 becomes 12 * 96 / 144 = 8.
    if (dpi)
        f.SetSize(UiScaleFontSize(&f, Dfactor()));
    else
        f.SetSize(UiRound(f.Size() * (96.0 / f.PixelsPerInch())));
    return FBuffer.TextExtent(text);
}

TRect TBitmap32Canvas::CalcTextRect(const std::string& text, const TUiFont* Font, int fixWidth, bool dpi) {
    TRect result{};
    // Without a default store the bitmap's own font is the base.
    PrepareFont(Font);
    plat::TFont& f = FBuffer.Font();
    if (dpi)
        f.SetSize(UiScaleFontSize(&f, Dfactor()));
    else
        f.SetSize(static_cast<int>(std::nearbyint(f.Size() * (96.0 / f.PixelsPerInch())))); // halves to even
    // Left is 0 going in, so Right is the width at which lines break.
    if (fixWidth > 0) result.Right = fixWidth;
    // Words and paths longer than a line break too, as the string drawer draws them.
    plat::CalcTextRect(f, text, result, plat::DT_CALCRECT | plat::DT_WORDBREAK | plat::DT_EDITCONTROL);
    return result;
}

void TBitmap32Canvas::DrawText(const TUiFont* TxtFont, const TRect& StrRect, const std::string& Str, uint32_t Flags) {
    PrepareFont(TxtFont);
    plat::TFont& f = FBuffer.Font();
    // The index wins over a colour already in the font; an index the store does not know leaves
    // that colour alone.
    if (TxtFont && !TxtFont->ColorIndex.empty()) {
        if (TUiResources* store = UiDefaultResources())
            if (const TUiColor* c = store->GetColor(TxtFont->ColorIndex)) f.SetColor(c->Color);
    }
    f.SetSize(UiScaleFontSize(&f, Dfactor()));
    // No font is passed, because DrawTextEx would assign it over the colour and scaled size just
    // set.
    DrawTextEx(FBuffer, nullptr, StrRect, Str, Flags);
}

void TBitmap32Canvas::DrawLine(int x1, int y1, int x2, int y2, TColor AColor, uint8_t alpha, double StrokeWidth) {
    DrawLineEx(FBuffer, x1, y1, x2, y2, AColor, alpha, StrokeWidth);
}

void TBitmap32Canvas::DrawRect(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) {
    DrawRectEx(FBuffer, ARect, AColor, Fill, alpha, StrokeWidth);
}

void TBitmap32Canvas::DrawRoundRect(const TRect& Arect, double RoundValue, TColor BorderColor, TColor FillColor,
                                    uint8_t Alpha, double StrokeWidth, TUiCtrlAlignSet roundtype) {
    // The four sides stand for corners here, clockwise from the top left: a set of ulLeft and
    // ulTop gives 1 | 2 = 3 and rounds the two upper corners.
    uint8_t flags = 0;
    if (roundtype.Contains(ulLeft)) flags |= rcTopLeft;
    if (roundtype.Contains(ulTop)) flags |= rcTopRight;
    if (roundtype.Contains(ulRight)) flags |= rcBottomRight;
    if (roundtype.Contains(ulBottom)) flags |= rcBottomLeft;
    DrawRoundRectEx(FBuffer, Arect, RoundValue, BorderColor, FillColor, Alpha, StrokeWidth, flags);
}

void TBitmap32Canvas::DrawCircle(const TRect& ARect, TColor AColor, bool Fill, uint8_t alpha, double StrokeWidth) {
    DrawEllipseEx(FBuffer, ARect, AColor, Fill, alpha, StrokeWidth);
}

void TBitmap32Canvas::Polygon(const TArrayOfFloatPoint& Points, TColor BorderColor, TColor FillColor, uint8_t Alpha,
                              double StrokeWidth) {
    if (Points.empty()) return;
    // The fill comes first so that the border lies on top of it. Winding mode keeps areas filled
    // where the outline overlaps itself in the same direction; the default alternate mode would
    // leave holes there.
    if (FillColor != plat::clNone) FillPolygonEx(FBuffer, Points, plat::Color32(FillColor, Alpha), plat::pfWinding);
    if (BorderColor != plat::clNone)
        plat::PolylineFS(FBuffer, Points, plat::Color32(BorderColor, Alpha), true, static_cast<float>(StrokeWidth),
                         plat::jsRound, plat::esButt, 4.0f);
}

void TBitmap32Canvas::DrawSvg(TBveSvg& svg, const TRect& ARect) {
    svg.DrawTo(FBuffer, ARect);
}

void TBitmap32Canvas::NineDrawBmp32ByIndex(const TBitmap32& Srcbmp, const TRect& ImgSplit, const TRect& DstRect,
                                           const TRect& SrcRect) {
    NineGridDraw(FBuffer, Srcbmp, ImgSplit, DstRect, SrcRect);
}

void TBitmap32Canvas::HorThreeDrawBmp32ByIndex(const TBitmap32& SrcBmp, const TRect& ImgSplit, const TRect& DstRect,
                                               const TRect& SrcRect) {
    ThreeSliceDraw(FBuffer, SrcBmp, ImgSplit, DstRect, SrcRect);
}

TRect TBitmap32Canvas::IntsectClip(const TRect& aRect) {
    const TRect old = FBuffer.ClipRect();
    const TRect i = plat::IntersectRect(old, aRect);
    // An empty result means that nothing of aRect is visible and that the clip was left unchanged,
    // so the caller should skip both drawing and restoring. Any other result is the former clip,
    // to be handed to SetClip afterwards.
    if (i.IsEmpty()) return i;
    FBuffer.SetClipRect(i);
    return old;
}

TRect TBitmap32Canvas::SetClip(const TRect& aRect) {
    const TRect old = FBuffer.ClipRect();
    // Empty means no limit: the clip is reset, not closed. Passing on an empty result of
    // IntsectClip would therefore lift the clip.
    if (aRect.IsEmpty())
        FBuffer.ResetClipRect();
    else
        FBuffer.SetClipRect(aRect);
    return old;
}

void TBitmap32Canvas::DrawTo(TBitmap32& Dst, const TRect& dstRect, const TRect& srcRect) {
    if (FBuffer.Empty()) return;
    Dst.Draw(dstRect, srcRect, FBuffer);
}

void TBitmap32Canvas::Clear() {
    FBuffer.Clear(0xFF000000u);
}

plat::TColor32 TBitmap32Canvas::PixelS(int x, int y) const {
    if (x < 0 || y < 0 || x >= FBuffer.Width() || y >= FBuffer.Height()) return 0;
    return FBuffer.Pixel(x, y);
}

} // namespace pui
