// Text on 32-bit bitmaps with the alpha channel kept right, rotated text and
// decorated (mask-font) text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/mask_font.h"
#include "ui/KivUI/utils.h"

namespace kiv {

namespace {

// Set by tests; otherwise the host's screen answers.
std::optional<TRect>& WorkAreaOverride() {
    static std::optional<TRect> area;
    return area;
}

// Holds the pixels under the text before drawing; reused by every call.
TBitmap32& WorkBitmap() {
    // The contents are shared, so calls to DrawTextToBmp32 must not overlap, neither on several
    // threads nor nested.
    static TBitmap32 work;
    return work;
}

// Narrows the clip for one scope. The old clip is read before the new one is set and comes back on
// every way out, exceptions included. The bitmap must outlive the guard.
class ClipGuard {
public:
    ClipGuard(TBitmap32& Bitmap, const TRect& Clip) : FBitmap(Bitmap), FSaved(Bitmap.ClipRect()) {
        Bitmap.SetClipRect(Clip);
    }
    ~ClipGuard() { FBitmap.SetClipRect(FSaved); }
    ClipGuard(const ClipGuard&) = delete;
    ClipGuard& operator=(const ClipGuard&) = delete;

private:
    TBitmap32& FBitmap;
    TRect FSaved;
};

// Replaces alpha and leaves colour alone, so a layer filled with one colour takes on the shape of
// the mask. Where the sizes differ, only the shared area changes.
void AlphaFromMask(TBitmap32& Layer, const TMaskBitmap& Mask) {
    for (int y = 0; y < Layer.Height() && y < Mask.Height(); ++y) {
        TColor32* p = Layer.ScanLine(y);
        const uint8_t* m = Mask.ScanLine(y);
        for (int x = 0; x < Layer.Width() && x < Mask.Width(); ++x)
            p[x] = plat::SetAlpha(p[x], m[x]);
    }
}

void PrepareLayer(TBitmap32& Layer, int W, int H) {
    Layer.SetSize(W, H);
    Layer.Clear(0);
    Layer.SetDrawMode(plat::dmBlend);
    Layer.SetCombineMode(plat::cmMerge);
}

// Builds two stacks: text receives the outline and then the fill on top of it; result receives the
// shadow and then all of text. The return value is never null; a mask without size gives a layer
// with nothing drawn on it.
std::unique_ptr<TBitmap32> EffectLayers(const std::string& Text, TKivUITextQuality Quality, const TFont& Font,
                                        TColor PathColor, int PathWidth, TColor ShadowColor,
                                        TKivUIBlurStrength BlurStrength, TKivUIBackMode BackMode,
                                        TKivUIGradualStyle GradualStyle, TColor StartColor, TColor EndColor,
                                        TKivUITextureMode TextureMode, const TBitmap32* Texture) {
    TMaskFont mask(&Font);
    mask.SetQuality(Quality);
    mask.DrawMask(1, 1, PathWidth, Text);
    const int w = mask.MaskBmp().Width(), h = mask.MaskBmp().Height();
    auto result = std::make_unique<TBitmap32>();
    TBitmap32 text, work;
    PrepareLayer(text, w, h);
    PrepareLayer(*result, w, h);
    PrepareLayer(work, w, h);
    if (w <= 0 || h <= 0) return result;

    if (PathColor != plat::clNone) {
        work.Clear(plat::Color32(PathColor));
        AlphaFromMask(work, mask.MaskPathBmp());
        text.Draw(0, 0, work);
    }

    work.Clear(plat::Color32(Font.Color()));
    if (BackMode == BmGradual)
        GradientFill32(work, GradualStyle, StartColor, EndColor);
    else if (BackMode == BmTexture)
        PictureFill32(work, TextureMode, Texture, plat::clBlack);
    AlphaFromMask(work, mask.MaskBmp());
    text.Draw(0, 0, work);

    // The shadow has to come after the fill: Blur changes the fill mask in place, and the fill
    // needs it sharp. The four diagonal copies spread the shadow to all sides, and text drawn
    // afterwards covers its middle.
    if (ShadowColor != plat::clNone) {
        work.Clear(plat::Color32(ShadowColor));
        TMaskFont::Blur(mask.MaskBmp(), BlurStrength);
        AlphaFromMask(work, mask.MaskBmp());
        for (const TPoint o : {TPoint{1, 1}, TPoint{-1, -1}, TPoint{-1, 1}, TPoint{1, -1}})
            result->Draw(o.X, o.Y, work);
    }
    result->Draw(0, 0, text);
    return result;
}

} // namespace

// A value set through SetKivPrimaryWorkArea wins over the monitor; the fixed size serves when
// there is no screen or no primary monitor.
TRect KivPrimaryWorkArea() {
    if (WorkAreaOverride()) return *WorkAreaOverride();
    if (plat::Screen)
        if (plat::TMonitor* primary = plat::Screen->PrimaryMonitor()) return primary->WorkareaRect();
    return {0, 0, 1920, 1080};
}

void SetKivPrimaryWorkArea(const TRect& Value) {
    WorkAreaOverride() = Value;
}

// Saves the pixels, draws the text, then makes each pixel that changed opaque; the others keep
// their alpha. A given Font is assigned to the bitmap and stays there after the call.
void DrawTextToBmp32(TBitmap32& Bitmap, const TFont* Font, const TRect& Rect, const std::string& Text, uint32_t Flags) {
    if (Rect.IsEmpty()) return;
    const TRect cut = plat::IntersectRect(Rect, Bitmap.ClipRect());
    const int w = cut.Width(), h = cut.Height();
    if (w <= 0 || h <= 0) return;
    // A guard against absurd sizes.
    const TRect area = KivPrimaryWorkArea();
    // Measured on the visible cut, so a huge Rect on a small clip still draws.
    if (w > area.Width() || h > area.Height()) return;

    TBitmap32& work = WorkBitmap();
    try {
        work.SetSize(w, h);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%d-%d\n", w, h);
    }
    // The allocation above may have failed, so both loops keep to the pixels the work bitmap
    // really has.
    const int ww = std::min(w, work.Width()), wh = std::min(h, work.Height());
    for (int y = 0; y < wh; ++y) {
        const TColor32* s = Bitmap.ScanLine(cut.Top + y) + cut.Left;
        std::copy(s, s + ww, work.ScanLine(y));
    }

    {
        // Drawn only inside the cut, whatever the flags say; the clip comes back after.
        ClipGuard clip(Bitmap, cut);
        if (Font) Bitmap.Font().Assign(*Font);
        TRect r = Rect;
        Bitmap.DrawText(Text, r, Flags);
    }

    for (int y = 0; y < wh; ++y) {
        TColor32* p = Bitmap.ScanLine(cut.Top + y) + cut.Left;
        const TColor32* before = work.ScanLine(y);
        for (int x = 0; x < ww; ++x)
            if (p[x] != before[x]) p[x] |= 0xFF000000u;
    }
}

int GetTextWidth32(const TBitmap32& Bitmap, const std::string& Text) {
    return Bitmap.TextWidth(Text);
}

TSize GetTextExtent32(const TBitmap32& Bitmap, const std::string& Text) {
    return Bitmap.TextExtent(Text);
}

// The text turns around X, Y, the top left corner of its level cell, by Angle degrees. The turn is
// counterclockwise, since y grows downwards.
void DrawRotatedText32(TBitmap32& Bitmap, const TFont* Font, int X, int Y, const std::string& Text, int Angle) {
    if (Text.empty()) return;
    if (Font) Bitmap.Font().Assign(*Font);
    // Measured before the escapement is set, so the extent is that of the level text. The
    // escapement counts in tenths of a degree.
    const TSize extent = Bitmap.TextExtent(Text);
    Bitmap.Font().SetEscapement(Angle * 10);
    if (extent.cx <= 0 || extent.cy <= 0) return;
    // The work picture holds just the turned text cell (plus room for
    // overhanging glyphs) instead of a square twice the text's width, which
    // for long texts costs a lot of memory and cuts short ones.
    const double a = Angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const int pad = extent.cy / 2 + 2;
    // Starting at 0 covers the corner the text turns around, so only the other three need turning.
    // A 100 x 20 cell at 90 degrees gives roughly l = 0, t = -100, r = 20, b = 0: the text runs
    // upwards.
    double l = 0, t = 0, r = 0, b = 0;
    for (const auto& [px, py] : {std::pair{extent.cx, 0}, std::pair{0, extent.cy}, std::pair{extent.cx, extent.cy}}) {
        const double tx = px * c + py * s, ty = -px * s + py * c;
        l = std::min(l, tx);
        t = std::min(t, ty);
        r = std::max(r, tx);
        b = std::max(b, ty);
    }
    const TRect box{static_cast<int>(std::floor(l)) - pad, static_cast<int>(std::floor(t)) - pad,
                    static_cast<int>(std::ceil(r)) + pad, static_cast<int>(std::ceil(b)) + pad};
    TBitmap32 turned(box.Width(), box.Height());
    turned.SetCombineMode(plat::cmMerge);
    turned.SetDrawMode(plat::dmBlend);
    turned.Font().Assign(Bitmap.Font());
    // White on a cleared bitmap makes brightness a measure of coverage; the real colour is still
    // read from Bitmap's own font below.
    turned.Font().SetColor(plat::clWhite);
    turned.Clear(0);
    // The shift by -box.Left, -box.Top brings the turned cell inside the work picture; the final
    // Draw adds both again, so the pivot ends up at X, Y.
    turned.Textout(-box.Left, -box.Top, Text);
    const TColor32 color = plat::Color32(Bitmap.Font().Color());
    TColor32* p = turned.Bits();
    const size_t n = static_cast<size_t>(turned.Width()) * static_cast<size_t>(turned.Height());
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == 0) continue;
        // The white level is the coverage; full coverage shows at alpha 200.
        const int v = plat::GreenComponent(p[i]);
        // Level 255 gives 200, and level 128 gives 100.4, stored as 100.
        p[i] = plat::SetAlpha(color, static_cast<uint8_t>(plat::Round(v * 200 / 255.0)));
    }
    Bitmap.Draw(X + box.Left, Y + box.Top, turned);
}

// Only the top left of DstRect is used: the text keeps its own size and is not fitted to the
// rectangle.
void DrawEffectText(const TRect& DstRect, TBitmap32& Bitmap, const std::string& Text, TKivUITextQuality Quality,
                    const TFont& Font, TColor PathColor, int PathWidth, TColor ShadowColor,
                    TKivUIBlurStrength BlurStrength, TKivUIBackMode BackMode, TKivUIGradualStyle GradualStyle,
                    TColor StartColor, TColor EndColor, TKivUITextureMode TextureMode, const TBitmap32* Texture) {
    const std::unique_ptr<TBitmap32> result =
        EffectLayers(Text, Quality, Font, PathColor, PathWidth, ShadowColor, BlurStrength, BackMode, GradualStyle,
                     StartColor, EndColor, TextureMode, Texture);
    Bitmap.Draw(DstRect.Left, DstRect.Top, *result);
}

std::unique_ptr<TBitmap32> CreateEffectTextBmp32(const std::string& Text, TKivUITextQuality Quality, const TFont& Font,
                                                 TColor PathColor, int PathWidth, TColor ShadowColor,
                                                 TKivUIBlurStrength BlurStrength, TKivUIBackMode BackMode,
                                                 TKivUIGradualStyle GradualStyle, TColor StartColor, TColor EndColor,
                                                 TKivUITextureMode TextureMode, const TBitmap32* Texture) {
    return EffectLayers(Text, Quality, Font, PathColor, PathWidth, ShadowColor, BlurStrength, BackMode, GradualStyle,
                        StartColor, EndColor, TextureMode, Texture);
}

void GetFontLogFont(TLogFont& LogFont, const TFont& Font) {
    LogFont = TLogFont{};
    LogFont.lfHeight = Font.Height();
    LogFont.lfWeight = Font.Style().Contains(plat::fsBold) ? 700 : 400;
    LogFont.lfItalic = Font.Style().Contains(plat::fsItalic) ? 1 : 0;
    const std::string face = plat::ResolvedFontFamily(Font);
    // With LogFont cleared first, copying at most size - 1 characters leaves a zero at the end, so
    // the name stays terminated; a longer name is cut.
    const size_t n = std::min<size_t>(face.size(), LogFont.lfFaceName.size() - 1);
    std::copy_n(face.begin(), n, LogFont.lfFaceName.begin());
}

} // namespace kiv
