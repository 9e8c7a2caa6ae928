// The popup menu's drawing: metrics at the DPI factor, sizing a level, its
// cached background with drop shadow and side bar, and the items and scroll
// buttons laid out into the level's frame.
#include <algorithm>
#include <cmath>

#include "platform/graphics/blur.h"
#include "platform/graphics/text.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/popup_menu.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

// Puts red in the low byte, the order TColor uses: 166, 202, 240 becomes 0xF0CAA6.
constexpr TColor RGBColor(int R, int G, int B) {
    return static_cast<TColor>(R | (G << 8) | (B << 16));
}
// Highlight for hovered, pressed and opened items when there is neither an item skin nor a colour
// manager.
constexpr TColor kHoverColor = RGBColor(166, 202, 240);

// Factors of 1 and below leave the value alone, so parts sized here never shrink under their base
// size. 14 becomes 21 at a factor of 1.5.
int ScaledBy(int Value, double F) {
    return F > 1 ? static_cast<int>(Round(Value * F)) : Value;
}

// Scales the alpha of a straight picture, leaving its colours.
void ScaleAlphaByte(TBitmap32& Bmp, const TRect& Rect, uint8_t V) {
    // Clamping to the bitmap keeps ScanLine and the column index in range. A rectangle turned
    // inside out by large margins simply gives no rows or columns.
    const TRect r = plat::IntersectRect(Rect, Bmp.BoundsRect());
    for (int y = r.Top; y < r.Bottom; ++y) {
        TColor32* p = Bmp.ScanLine(y);
        for (int x = r.Left; x < r.Right; ++x)
            p[x] = (p[x] & 0x00FFFFFFu) | (static_cast<TColor32>(V * AlphaComponent(p[x]) / 255) << 24);
    }
}

} // namespace

// Null stands for "draw this part without a skin", whether the manager is absent or the index is
// not valid; callers branch on that. The pointer refers to the manager's own item, so it is
// fetched again for each use instead of being kept.
TKivSkinItem* TKivPopupMenu::Skin(TKivSkinOrder Index) {
    TKivSkinManager* sm = GetSkinManager();
    if (!sm || !sm->ValidSkinIndex(Index)) return nullptr;
    return &sm->Skins(Index);
}

TRect TKivPopupMenu::OutAlphaBox() {
    if (TKivSkinItem* s = Skin(FSkinSet->Form)) {
        // A skin brings its own shadow margins. They are scaled here unless the skin is multi-DPI,
        // whose margins already match the factor: a margin of 10 becomes 15 at 1.5.
        TRect r = s->DPIShadow();
        double f = GetDFactor();
        if (f > 1 && !s->MultiDPI())
            r = {static_cast<int>(Round(r.Left * f)), static_cast<int>(Round(r.Top * f)),
                 static_cast<int>(Round(r.Right * f)), static_cast<int>(Round(r.Bottom * f))};
        return r;
    }
    // Without per-pixel alpha a shadow would show as a solid frame.
    int sw = PerPixelAlpha() ? FMenuSetting->ShadowWidth() : 0;
    return {sw, sw, sw, sw};
}

uint8_t TKivPopupMenu::LayerAlpha() const {
    // Without per-pixel alpha a see-through menu would be blended over the
    // window's back colour: it is shown opaque instead.
    return PerPixelAlpha() ? FMenuSetting->Alpha() : 255;
}

// Asks for the cached backgrounds of all three levels to be freed, so that a change of colours or
// skin which leaves the sizes alone still reaches the picture.
void TKivPopupMenu::Repaint() {
    FreeBacks(true, true, true);
}

void TKivPopupMenu::RefrushMenuItem(TKivMenuItem* Aitem) {
    if (!Aitem) return;
    // The parent test matters as much as the level: an item two levels down may belong to a branch
    // that is not open, and redrawing the window would then show nothing of it.
    if (Aitem->Level() == 0 && !Aitem->Parent())
        Redraw(0);
    else if (Aitem->Level() == 1 && Aitem->Parent() == FMainItemRoot)
        Redraw(1);
    else if (Aitem->Level() == 2 && Aitem->Parent() == FSubItemRoot)
        Redraw(2);
}

void TKivPopupMenu::ReBliudMenu(TKivMenuItem* Parentitem) {
    if (!Parentitem) {
        // The first level also gives up its cached background, so a change that leaves the window
        // size the same is still painted. The sizing must come before Redraw, because the frame is
        // allocated from the new width and height.
        FreeBacks(true, true, false);
        if (FLevels[0].Form) {
            SizeLevel(0, nullptr);
            Redraw(0);
        }
    } else if (Parentitem->Level() == 0 && Parentitem == FMainItemRoot && FLevels[1].Form) {
        // A child level keeps its cached background if the new size equals the old one. DrawLevel
        // compares the sizes and rebuilds only on a difference.
        SizeLevel(1, Parentitem);
        Redraw(1);
    } else if (Parentitem->Level() == 1 && Parentitem == FSubItemRoot && FLevels[2].Form) {
        SizeLevel(2, Parentitem);
        Redraw(2);
    }
}

// ---- Metrics ----

int TKivPopupMenu::BarWidthNow() {
    TBitmap32& back = FBarSetting->Back();
    // The two sources differ in units: BarWidth() comes scaled already, while the width of the
    // picture is in its own pixels and is scaled here.
    return back.Empty() ? FMenuSetting->BarWidth() : ScaledBy(back.Width(), GetDFactor());
}

// Width reserved beside the text, used both for sizing the level and for placing the shortcut. The
// two uses must agree, or the shortcut would run into the arrow.
int TKivPopupMenu::ArrowWidth() {
    TKivSkinItem* s = Skin(FSkinSet->ArrowSub);
    return ScaledBy(s ? static_cast<int>(s->DefWidth()) : 14, GetDFactor());
}

int TKivPopupMenu::LineHeight() {
    if (TKivSkinItem* s = Skin(FSkinSet->Line)) return s->DPIWidth();
    return ScaledBy(1, GetDFactor());
}

// SizeLevel places the buttons with this size and DrawLevel keeps the same height free for them,
// so both must read it from here.
TSize TKivPopupMenu::ScrollBtnSize() {
    double f = GetDFactor();
    if (TKivSkinItem* s = Skin(FSkinSet->BtnUPDown))
        return {ScaledBy(static_cast<int>(s->DefWidth()), f), ScaledBy(static_cast<int>(s->DefHeight()), f)};
    return {ScaledBy(14, f), ScaledBy(14, f)};
}

TRect TKivPopupMenu::CheckRectIn(const TRect& R) {
    double f = GetDFactor();
    int left, w, h;
    if (TKivSkinItem* s = Skin(FSkinSet->CheckRadio)) {
        w = ScaledBy(static_cast<int>(s->DefWidth()), f);
        h = ScaledBy(static_cast<int>(s->DefHeight()), f);
        left = R.Left + FMenuSetting->MarginCheck();
    } else {
        // Without a skin the mark is a square as high as an image and is centred in the image
        // column. With 24 by 16 images at factor 1 the side is 16 and the mark starts (24 - 16) /
        // 2 = 4 pixels into the column.
        int iw = Fimagelist ? Fimagelist->ImgWidth() : 16, ih = Fimagelist ? Fimagelist->ImgHeight() : 16;
        if (f > 1) {
            iw = static_cast<int>(std::trunc(iw * f));
            ih = static_cast<int>(std::trunc(ih * f));
        }
        left = R.Left + FMenuSetting->MarginCheck() + (iw - ih) / 2;
        w = h = ih;
    }
    int top = R.Top + (R.Height() - h) / 2;
    return {left, top, left + w, top + h};
}

TRect TKivPopupMenu::ArrowRectIn(const TRect& R) {
    double f = GetDFactor();
    int w, h;
    if (TKivSkinItem* s = Skin(FSkinSet->ArrowSub)) {
        w = ScaledBy(static_cast<int>(s->DefWidth()), f);
        h = ScaledBy(static_cast<int>(s->DefHeight()), f);
    } else {
        // The SVG arrow has a base size of 14, the drawn chevron 8. The chevron is thus narrower
        // than the 14 pixels that ArrowWidth reserves.
        w = h = ScaledBy(GetUseSvgRes() ? 14 : 8, f);
    }
    int right = R.Right - FMenuSetting->Space();
    int top = R.Top + (R.Height() - h) / 2;
    return {right - w, top, right, top + h};
}

// ---- Sizing ----

void TKivPopupMenu::SizeLevel(int L, TKivMenuItem* Parent) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    // Everything is reset first, since the level may have been sized for another parent before.
    // Returning without a list leaves zero sizes, which DrawLevel takes as nothing to draw.
    lv.Width = lv.Height = 0;
    lv.CanScroll = false;
    lv.BtnUpRect = lv.BtnDownRect = {-1, -1, -1, -1};
    TKivMenuItems* items = L == 0 ? FMenuItems : Parent ? &Parent->MenuChilds() : nullptr;
    if (!items) return;
    // Allows sizing without a window, when no work area has been determined yet.
    if (FWorkArea.Width() <= 0) FWorkArea = WorkAreaAt({0, 0});
    const double f = GetDFactor();
    // A one-pixel bitmap is enough here: it serves only to carry the font for measuring text.
    TBitmap32 scratch(1, 1);
    scratch.Font().Assign(FMenuSetting->MenuFont());
    const int count = items->Count();
    for (int i = 0; i < count; ++i) {
        TKivMenuItem* item = items->Items(i);
        if (!item->Visible()) continue;
        if (item->IsLine()) {
            lv.Height += LineHeight();
        } else {
            int h = FMenuSetting->ItemHeight();
            if (OnMenuItemMeasure) OnMenuItemMeasure(this, L, item, h);
            // The factor is applied after the handler, which therefore works in unscaled pixels.
            h = static_cast<int>(Round(h * f));
            lv.Height += h;
            int cw = 0;
            if (item->Caption().empty()) {
                // Marks the size as not measured, so a width from an earlier caption does not
                // survive.
                item->FTs = {-1, -1};
            } else {
                item->FTs = GetTextExtent32(scratch, item->Caption());
                cw = item->FTs.cx;
            }
            int s;
            if (item->ShortCut() != 0) {
                item->FShortTs = GetTextExtent32(scratch, ShortCutToText(item->ShortCut()));
                // Fixed room on top of the text covers the check or image column and the gaps. At
                // factor 1 a caption of 80 with a shortcut of 40 needs 80 + 40 + 50 = 170 pixels,
                // plus 14 for an arrow; without a shortcut the extra is 30.
                s = item->FShortTs.cx + static_cast<int>(Round(f * 50));
            } else {
                item->FShortTs = {-1, -1};
                s = static_cast<int>(Round(f * 30));
            }
            int w = cw + s + (item->Count() > 0 ? ArrowWidth() : 0);
            lv.Width = std::max(lv.Width, w);
        }
        // The margin goes between rows, so the last entry of the list adds none. Hidden entries
        // have already been skipped above.
        if (i < count - 1) lv.Height += FMenuSetting->MarginItem();
    }
    const TRect box = OutAlphaBox();
    lv.Width += box.Left + box.Right + FMenuSetting->MarginTxt();
    if (Fimagelist) {
        // The list must know the factor before its width is read, otherwise the column would be
        // sized for another DPI.
        Fimagelist->SetDfactor(f);
        lv.Width += Fimagelist->Width();
    }
    if (L == 0 && FBarSetting->ShowBar()) lv.Width += BarWidthNow();
    // A minimum of 0 means none, so there is no cap derived from it either.
    const int minw = FMenuSetting->MenuMinWidth();
    if (minw != 0 && lv.Width < minw) lv.Width = minw;
    // Limits the first level only; longer captions there are shortened with an ellipsis when
    // drawn. Both sides are scaled, so at factor 1.5 the default minimum of 240 allows up to 360.
    if (minw != 0 && L == 0 && lv.Width > minw * 1.5) lv.Width = static_cast<int>(Round(minw * 1.5));
    lv.Height += box.Top + box.Bottom + 2 * FMenuSetting->Space();
    if (FWorkArea.Height() < lv.Height) {
        // The body fills the work area exactly and the shadow is added outside it. With a work
        // area of 1040 and margins of 6 the bitmap becomes 1052 high.
        lv.Height = FWorkArea.Height() + box.Top + box.Bottom;
        lv.CanScroll = true;
    }
    if (lv.CanScroll) {
        TSize b = ScrollBtnSize();
        int x = (lv.Width - b.cx) / 2;
        int mb = FMenuSetting->MarginBtn();
        // The upper button keeps its margin to the edge of the body. The lower one sits directly
        // on the body's bottom edge, and DrawLevel leaves the margin above it instead.
        lv.BtnUpRect = {x, box.Top + mb, x + b.cx, box.Top + mb + b.cy};
        lv.BtnDownRect = {x, lv.Height - box.Bottom - b.cy, x + b.cx, lv.Height - box.Bottom};
    }
}

// ---- Background ----

void TKivPopupMenu::BuildShadow() {
    // One side is enough, because this picture is used without a form skin, where OutAlphaBox
    // returns four equal margins.
    const int sw = OutAlphaBox().Left;
    // The size is independent of the menu, as BuildBack takes only the border slices and stretches
    // them to the level. The slices must therefore stay well below half of 300.
    FShadowBmp->SetSize(300, 300);
    FShadowBmp->Clear(0);
    // No margin means no shadow; the picture is left fully transparent.
    if (sw <= 0) return;
    // The body is inset by the shadow width so that the blur has room to fade out inside the
    // bitmap. The alpha byte is forced to full, so the shadow starts from an opaque shape.
    FShadowBmp->FillRectS({sw, sw, 300 - sw, 300 - sw}, Color32(FMenuSetting->ShadowColor()) | 0xFF000000u);
    const double fr = FMenuSetting->FormRound();
    if (fr > 0)
        GaussianBlur(*FShadowBmp, static_cast<float>(sw), RoundRectPoints32(TFloatRect{0, 0, 300, 300}, fr));
    else
        GaussianBlur(*FShadowBmp, static_cast<float>(sw));
}

void TKivPopupMenu::BuildBack(int L) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    if (!lv.Back) lv.Back = std::make_unique<TBitmap32>();
    TBitmap32& back = *lv.Back;
    // The size has to match the level exactly: DrawLevel copies the pixels in one run, without
    // looking at rows.
    back.SetSize(lv.Width, lv.Height);
    back.Clear(0);
    back.SetDrawMode(dmBlend);
    // Merging keeps track of the resulting alpha, which matters here because painting starts on
    // fully transparent pixels.
    back.SetCombineMode(cmMerge);
    const TRect box = OutAlphaBox();
    const double f = GetDFactor();
    int r = 0;
    if (TKivSkinItem* s = Skin(FSkinSet->Form)) {
        TBitmap32& sb = s->Bmp();
        const TRect src = s->GetDPIRect();
        const TRect split = s->DPISplit();
        // A usable split gives nine slices whose corners are not stretched. An empty split means
        // the picture is stretched as a whole.
        if (split.Left < split.Right && split.Top < split.Bottom) {
            // A plain bitmap skin is drawn for 96 dpi; SVG and multi-DPI
            // skins come at the current factor already.
            if (f > 1 && !s->IsSvg() && !s->MultiDPI()) {
                const TRect shadow = s->DPIShadow();
                if (IsRectSet(shadow)) DrawScaledNineBorderPart32(back, sb, shadow, src, f);
                DrawScaledNineSliceInset32(back, sb, split, shadow, src, f);
            } else {
                DrawSkinNineSlice(back, sb, split, back.BoundsRect(), src);
            }
        } else {
            back.Draw(back.BoundsRect(), src, sb);
        }
    } else {
        const TRect body{box.Left, box.Top, lv.Width - box.Right, lv.Height - box.Bottom};
        const double fr = FMenuSetting->FormRound();
        // Stays 0 for a skinned form. For the drawn body it is half the rounding, used both for
        // the shadow slices and for the area whose alpha is scaled.
        r = static_cast<int>(std::trunc(fr / 2));
        const int sw = box.Left;
        if (sw > 0) {
            // Each corner slice has to hold the shadow and the curve, so that the stretched middle
            // parts are straight. Rounding 10 and shadow 6 give 5 + 6 = 11.
            const int m = r + sw;
            DrawScaledNineBorder32(back, *FShadowBmp, {m, m, m, m}, 1.0);
        }
        TKivColorManager* cm = ColorManager();
        TColor fill = cm ? cm->Form()->Menu() : clWhite;
        TColor border = cm ? cm->Border()->Normal() : clNone;
        if (OnBorderSelect) OnBorderSelect(this, fill);
        if (fr != 0) {
            DrawRoundRect32(back, body, fr, border, fill, 255, 1.0);
        } else {
            if (fill != clNone) FillFrameRectAlpha(back, body, fill, true, 255, 1.0);
            if (border != clNone) FillFrameRectAlpha(back, body, border, false, 255, 1.0);
        }
    }
    // Placed before the alpha scaling, so what the handler paints on the body fades with it. The
    // side bar follows later and is not faded.
    if (OnMenuFormAfterDraw) OnMenuFormAfterDraw(this, &back);
    // The layer takes straight alpha: only the alpha byte is scaled.
    const uint8_t alpha = LayerAlpha();
    // Full alpha would multiply each byte by 255 / 255, so the pass is skipped. With 128, a pixel
    // of alpha 200 becomes 128 * 200 / 255 = 100 in whole numbers.
    if (alpha != 255)
        ScaleAlphaByte(back, {box.Left + r, box.Top + r, lv.Width - box.Right - r, lv.Height - box.Bottom - r}, alpha);
    if (L != 0 || !FBarSetting->ShowBar()) return;

    // The side bar.
    const int bw = BarWidthNow();
    // One pixel is left free at the left, top and bottom so that the bar does not cover the border
    // of the body.
    const TRect bar{box.Left + 1, box.Top + 1, box.Left + bw, lv.Height - box.Bottom - 1};
    TBitmap32& bback = FBarSetting->Back();
    if (bback.Empty()) {
        TColor c = FBarSetting->Color();
        if (c != clNone) {
            if (FMenuSetting->RoundValue() != 0)
                DrawRoundRect32(back, bar, FMenuSetting->RoundValue(), clNone, c, 255, 1.0);
            else
                FillFrameRectAlpha(back, bar, c, true, 255, 1.0);
        }
    } else {
        DrawVerSplit32(back, bback, FBarSetting->Split(), bar);
    }
    // The caption runs upward from here. It starts two pixels above the body's edge, or above the
    // logo if there is one.
    int textBottom = lv.Height - box.Bottom - 2;
    TBitmap32& logo = FBarSetting->Logo();
    if (!logo.Empty()) {
        int w = static_cast<int>(std::trunc(logo.Width() * f)), h = static_cast<int>(std::trunc(logo.Height() * f));
        int x = bar.Left + (bar.Width() - w) / 2;
        int bottom = lv.Height - box.Bottom - 2;
        back.Draw({x, bottom - h, x + w, bottom}, logo.BoundsRect(), logo);
        // For a level 300 high with a margin of 6, the logo ends at 292; if it is 24 high, the
        // caption starts at 292 - 24 - 2 = 266.
        textBottom = bottom - h - 2;
    }
    if (!FBarSetting->Caption().empty()) {
        TFont font;
        // Works on a copy, so a handler that changes the font for the bar does not change the
        // items' font.
        font.Assign(FMenuSetting->MenuFont());
        if (OnMenuBarFontSelect) OnMenuBarFontSelect(this, &font);
        TBitmap32 scratch(1, 1);
        scratch.Font().Assign(font);
        // After turning by 90 degrees the text height is its horizontal extent, so it is what
        // centres the caption in the bar: height 16 in a bar of 32 leaves 8 on either side.
        int th = GetTextExtent32(scratch, FBarSetting->Caption()).cy;
        DrawRotatedText32(back, &font, box.Left + (bw - th) / 2, textBottom, FBarSetting->Caption(), 90);
        // Leaves the font of the cached bitmap unrotated for whatever is written on it next.
        back.Font().SetEscapement(0);
    }
}

// ---- Layout and items ----

void TKivPopupMenu::DrawLevel(int L) {
    TLevel& lv = FLevels[static_cast<size_t>(L)];
    if (lv.Width <= 0 || lv.Height <= 0) return;
    if (!lv.Back || lv.Back->Width() != lv.Width || lv.Back->Height() != lv.Height) {
        // Only a new background reads the shadow, so a hover does not blur again.
        BuildShadow();
        BuildBack(L);
    }
    TBitmap32& frame = *lv.Draw;
    frame.SetSize(lv.Width, lv.Height);
    // A raw copy, not a blend: it replaces the pixels of the last frame completely, including
    // their alpha, so no old highlight shines through.
    std::copy(lv.Back->Bits(), lv.Back->Bits() + static_cast<size_t>(lv.Width) * static_cast<size_t>(lv.Height),
              frame.Bits());
    frame.SetDrawMode(dmBlend);
    frame.SetCombineMode(cmMerge);
    frame.ResetClipRect();
    const TRect box = OutAlphaBox();
    const int space = FMenuSetting->Space();
    const double f = GetDFactor();
    // The bar width is added under the same condition SizeLevel used when it widened the level.
    int x0 = box.Left + space + (L == 0 && FBarSetting->ShowBar() ? BarWidthNow() : 0);
    int y = box.Top + space;
    int limit = lv.Height - box.Bottom;
    const TSize bs = ScrollBtnSize();
    const int mb = FMenuSetting->MarginBtn();
    if (lv.CanScroll) {
        y += mb + bs.cy;
        DrawScrollButton(L, frame, true);
        // Keeps a partly visible last row from painting over the lower button. The upper button is
        // drawn before this clip is set, the lower one after it is lifted.
        frame.SetClipRect({0, 0, lv.Width, lv.Height - box.Bottom - mb - bs.cy});
        // With a height of 300, bottom margin 6, button margin 2 and button height 14, the limit
        // is 278: a row starting at 270 is drawn and clipped, one starting at 280 is not drawn.
        limit -= mb + bs.cy;
    }
    lv.DisPlayItemCount = 0;
    TKivMenuItems* items = LevelItems(L);
    TKivMenuItem* parent = LevelParent(L);
    for (int i = lv.Itemindex; items && i < items->Count() && y <= lv.Height; ++i) {
        TKivMenuItem* item = items->Items(i);
        ++lv.DisPlayItemCount;
        // Cleared before the visibility test, so a hidden item does not keep the rectangle it had
        // while it was visible.
        item->FItemRect = {-1, -1, -1, -1};
        if (L > 0) {
            // Items shown in a child window take level and parent from the window itself.
            // RefrushMenuItem compares these fields to find the window to redraw.
            item->FParent = parent;
            item->FLevel = L;
        }
        if (!item->Visible()) continue;
        int h;
        if (item->IsLine()) {
            h = LineHeight();
        } else {
            h = FMenuSetting->ItemHeight();
            if (OnMenuItemMeasure) OnMenuItemMeasure(this, L, item, h);
            if (f > 1) h = static_cast<int>(std::trunc(h * f));
        }
        item->FItemRect = {x0, y, lv.Width - box.Right - space, y + h};
        y = item->FItemRect.Bottom + FMenuSetting->MarginItem();
        // The rectangle is set even for a row past the limit, but such a row is taken out of the
        // count again.
        if (item->FItemRect.Top < limit)
            DrawItem(L, frame, item);
        else
            --lv.DisPlayItemCount;
        if (OnMenuItemAfterDraw) OnMenuItemAfterDraw(this, &frame, item);
    }
    if (lv.CanScroll) {
        frame.ResetClipRect();
        DrawScrollButton(L, frame, false);
    }
}

// Paints in layers: background, then check or image, caption, shortcut and arrow. Each layer tries
// its skin first, and x moves right as columns are used up. It depends on the rectangle from
// DrawLevel and the text sizes from SizeLevel.
void TKivPopupMenu::DrawItem(int L, TBitmap32& Frame, TKivMenuItem* Item) {
    bool defaultDraw = true;
    if (OnMenuItemOwnerDraw) OnMenuItemOwnerDraw(this, &Frame, Item, defaultDraw);
    if (!defaultDraw) return;
    const double f = GetDFactor();
    const int space = FMenuSetting->Space();
    TKivColorManager* cm = ColorManager();
    const TRect ir = Item->FItemRect;
    if (Item->IsLine()) {
        TRect r{ir.Left + space, ir.Top, ir.Right - space, ir.Bottom};
        if (TKivSkinItem* s = Skin(FSkinSet->Line)) {
            TBitmap32& sb = s->Bmp();
            Frame.Draw(r, s->GetDPIRect(), sb);
            return;
        }
        TColor c = cm ? cm->Line()->MenuSplit() : clGray;
        if (c != clNone) DrawHorzLine32(Frame, r.Left, r.Top, r.Right, c, 255, 0.5);
        return;
    }
    // Pressed and hovered are judged by address against the menu's current items, so one item at
    // most is in each state.
    const bool pressed = Item == FMenuItemDown, hovered = Item == FMenuItemOver;
    const bool openRoot = Item == FMainItemRoot || Item == FSubItemRoot;

    // Background.
    if (TKivSkinItem* s = Skin(FSkinSet->Item)) {
        // The order of the tests is the priority. In a three-state skin, 0 is hover, 1 pressed or
        // selected and 2 disabled; -1 draws no background. A strip without a third state gives
        // disabled items the ordinary states.
        int sc = s->StateCount(), state = -1;
        if (!Item->Enabled() && sc == 3)
            state = 2;
        else if (pressed && sc > 1)
            state = 1;
        else if (hovered && sc > 0)
            state = 0;
        else if (Item->Selected())
            state = sc >= 2 ? 1 : (Item == FMainItemRoot ? 0 : -1);
        else if (Item == FMainItemRoot)
            state = 0;
        if (state >= 0) DrawThreeSliceFrame(Frame, s->Bmp(), s->DPIWidth(), s->DPISplit(), ir, s->GetDPIRect(), state);
    } else {
        TColor c = clNone;
        if (pressed)
            c = cm ? cm->MenuBar()->Down() : kHoverColor;
        else if (hovered)
            c = cm ? cm->MenuBar()->Over() : kHoverColor;
        else if (Item->Selected())
            c = cm ? cm->MenuBar()->Select() : clHighlight;
        else if (Item == FMainItemRoot)
            c = cm ? cm->MenuBar()->Over() : kHoverColor;
        if (OnMenuItemColorSelect) OnMenuItemColorSelect(this, L, Item, c);
        if (c != clNone) {
            if (FMenuSetting->RoundValue() != 0)
                DrawRoundRect32(Frame, ir, FMenuSetting->RoundValue(), clNone, c, 255, 1.0);
            else
                FillFrameRectAlpha(Frame, ir, c, true, 255, 1.0);
        }
    }

    int x = ir.Left;
    if (OnMenuItemOffSet) {
        int off = ir.Left;
        OnMenuItemOffSet(this, Item, off);
        // The handler's shift is scaled, not the absolute position; scaling the position would
        // also move items whose offset was left alone.
        x = ir.Left + ScaledBy(off - ir.Left, f);
    }
    // Cleared for each drawing, so an item that lost its check mark or picture does not report the
    // old place.
    Item->FCheckRect = Item->FIconRect = {0, 0, 0, 0};
    if (Fimagelist) Fimagelist->SetDfactor(f);

    // Check mark and picture share one column, and the mark wins: a checked item does not show its
    // image.
    if (Item->Checked()) {
        TRect cr = CheckRectIn(ir);
        Item->FCheckRect = cr;
        if (TKivSkinItem* s = Skin(FSkinSet->CheckRadio)) {
            int sc = s->StateCount();
            // Hover comes first where the strip has a third state; then a disabled item takes
            // frame 1, and otherwise frame 0 is used.
            int state = hovered && sc > 2 ? 2 : (sc >= 2 && !Item->Enabled() ? 1 : 0);
            // A skin with a second image uses it for radio items; with a single image both kinds
            // look the same.
            int img = Item->RadioItem() && s->ImgCount() > 1 ? 1 : 0;
            DrawStripFrameInRect(Frame, s->Bmp(), s->DPIWidth(), cr, s->GetCountDPIRect(img), state);
        } else if (GetUseSvgRes()) {
            if (Item->RadioItem()) {
                TBitmap32& b = KivSvgRes().Radio();
                // A quarter is taken off each side, so a box of 16 leaves a dot of 8 in its
                // centre.
                TRect q{cr.Left + cr.Width() / 4, cr.Top + cr.Height() / 4, cr.Right - cr.Width() / 4,
                        cr.Bottom - cr.Height() / 4};
                DrawStripFrame(Frame, b, b.Width(), q, 0);
            } else {
                TBitmap32& b = KivSvgRes().Check();
                DrawStripFrame(Frame, b, b.Width(), cr, 0);
            }
        } else {
            TColor c;
            if (!Item->Enabled())
                c = cm ? cm->Check()->Disable() : clBlack;
            else if (pressed)
                c = cm ? cm->Check()->Down() : clBlack;
            else if (hovered)
                c = cm ? cm->Check()->Over() : clBlack;
            else
                c = cm ? cm->Check()->Normal() : clBlack;
            if (OnMenuItemCheckColorSelect) OnMenuItemCheckColorSelect(this, L, Item, c);
            if (c != clNone) {
                if (Item->RadioItem())
                    DrawEllipse32(Frame,
                                  {cr.Left + cr.Width() / 4, cr.Top + cr.Height() / 4, cr.Right - cr.Width() / 4,
                                   cr.Bottom - cr.Height() / 4},
                                  c, true, 255, 1.0);
                else
                    DrawCheckMark32(Frame, cr, c, f, 255);
            }
        }
        // Advances by the full image column when there is an image list, not by the mark, so that
        // captions of checked and unchecked items line up.
        x += (Fimagelist ? Fimagelist->Width() : cr.Width()) + FMenuSetting->MarginCheck();
    } else if (Fimagelist) {
        // Both ends are tested: -1 means no picture, and an index past the list can remain after
        // the list has been exchanged.
        if (Item->ImgIndex() != -1 && Item->ImgIndex() < Fimagelist->Count()) {
            int top = ir.Top + (ir.Height() - Fimagelist->Height()) / 2;
            Fimagelist->DrawTo(&Frame, ir.Left, top, Item->ImgIndex(), Item->Enabled());
            Item->FIconRect = {ir.Left, top, ir.Left + Fimagelist->Width(), top + Fimagelist->Height()};
        }
        x += Fimagelist->Width() + FMenuSetting->MarginImgList();
    } else {
        TKivSkinItem* s = Skin(FSkinSet->CheckRadio);
        // The column for a mark is kept free although nothing is drawn, so checking the item later
        // does not move its caption. At factor 1 this is 16 plus the check margin.
        x += static_cast<int>(Round((s ? static_cast<int>(s->DefWidth()) : 16) * f)) + FMenuSetting->MarginCheck();
    }

    // Caption and shortcut.
    TFont font;
    font.Assign(FMenuSetting->MenuFont());
    if (cm) {
        TKivBaseMenuColor* mc = cm->Font()->Menu();
        bool openWithChildren = Item->Count() > 0 && openRoot;
        // Disabled outranks everything, and an open or selected item keeps its colour while the
        // mouse is over it.
        TColor c = !Item->Enabled()                         ? mc->Disable()
                   : (Item->Selected() || openWithChildren) ? mc->Select()
                   : pressed                                ? mc->Down()
                   : hovered                                ? mc->Over()
                                                            : mc->Normal();
        font.SetColor(c);
    } else if (!Item->Enabled()) {
        // Without a colour manager the menu font's own colour is used, except for disabled items.
        font.SetColor(clGray);
    }
    if (OnMenuItemFontSelect) OnMenuItemFontSelect(this, L, Item, &font);
    const int mt = FMenuSetting->MarginTxt();
    if (!Item->Caption().empty()) {
        TSize ts = Item->FTs;
        if (ts.cx < 0) {
            TBitmap32 scratch(1, 1);
            scratch.Font().Assign(font);
            ts = GetTextExtent32(scratch, Item->Caption());
        }
        int top = ir.Top + (ir.Height() - ts.cy) / 2;
        TRect cr;
        uint32_t flags = DT_SINGLELINE | DT_END_ELLIPSIS;
        switch (FMenuSetting->Alignment()) {
        // The right edge is held inside the row; a caption wider than that gets the ellipsis. The
        // other alignments use the whole rest of the row and leave the placing to the text flags.
        case taLeftJustify: cr = {x + mt, top, std::min(x + mt + ts.cx, ir.Right), top + ts.cy}; break;
        case taRightJustify:
            cr = {x, top, ir.Right, top + ts.cy};
            flags |= DT_RIGHT;
            break;
        case taCenter:
            cr = {x, top, ir.Right, top + ts.cy};
            flags |= DT_CENTER;
            break;
        }
        Item->FCaptionRect = cr;
        DrawTextToBmp32(Frame, &font, cr, Item->Caption(), flags);
    }
    if (Item->ShortCut() != 0 && Item->FShortTs.cx > 0) {
        // The arrow's width is kept free for items with children. For a row ending at 200, Space
        // 2, arrow 14 and a text 40 wide, the shortcut runs from 144 to 184.
        int right = ir.Right - space - (Item->Count() > 0 ? ArrowWidth() : 0);
        int left = right - Item->FShortTs.cx;
        int top = ir.Top + (ir.Height() - Item->FShortTs.cy) / 2;
        DrawTextToBmp32(Frame, &font, {left, top, right, top + Item->FShortTs.cy}, ShortCutToText(Item->ShortCut()),
                        DT_SINGLELINE | DT_END_ELLIPSIS);
    }

    // Submenu arrow.
    if (Item->Count() > 0) {
        TRect ar = ArrowRectIn(ir);
        if (TKivSkinItem* s = Skin(FSkinSet->ArrowSub)) {
            int sc = s->StateCount();
            // The third frame is for disabled items. The highlighted frame also stays on while the
            // item's submenu is open, even when the mouse has moved into that submenu.
            int state = !Item->Enabled() && sc == 3 ? 2 : ((hovered || openRoot) && sc > 1 ? 1 : 0);
            DrawStripFrameInRect(Frame, s->Bmp(), s->DPIWidth(), ar, s->GetDPIRect(), state);
        } else if (GetUseSvgRes()) {
            int state = !Item->Enabled() ? 3 : (hovered || openRoot) ? 1 : 0;
            // The frame width is the base size at the current factor, since the strip holds the
            // states side by side.
            DrawStripFrame(Frame, KivSvgRes().ArrowRight(), static_cast<int>(Round(14 * f)), ar, state);
        } else {
            TColor c = hovered ? clWhite : clBlack;
            if (OnMenuItemArrowColorSelect) OnMenuItemArrowColorSelect(this, L, Item, c);
            if (c != clNone) DrawChevron32(Frame, 2, ar.Width(), ar, c, 255, 1.5 * f);
        }
    }
}

void TKivPopupMenu::DrawScrollButton(int L, TBitmap32& Frame, bool Up) {
    // Works from the rectangles SizeLevel stored, so it is called only for a level that can
    // scroll.
    const TLevel& lv = FLevels[static_cast<size_t>(L)];
    const TRect r = Up ? lv.BtnUpRect : lv.BtnDownRect;
    const bool down = Up ? lv.BtnUpDown : lv.BtnDownDown, over = Up ? lv.BtnUpOver : lv.BtnDownOver;
    // Pressed is tested before hovered, because a button being pressed normally has the mouse over
    // it too.
    const int state = down ? 2 : over ? 1 : 0;
    const double f = GetDFactor();
    if (TKivSkinItem* s = Skin(FSkinSet->BtnUPDown)) {
        // The skin keeps the two directions as separate images: 0 for up, 1 for down.
        DrawStripFrameInRect(Frame, s->Bmp(), s->DPIWidth(), r, s->GetCountDPIRect(Up ? 0 : 1), state);
    } else if (GetUseSvgRes()) {
        DrawStripFrame(Frame, Up ? KivSvgRes().ArrowUp() : KivSvgRes().ArrowDown(), static_cast<int>(Round(14 * f)), r,
                       state);
    } else {
        TKivColorManager* cm = ColorManager();
        TColor c = !cm          ? clBlack
                   : state == 2 ? cm->Triangle()->Down()
                   : state == 1 ? cm->Triangle()->Over()
                                : cm->Triangle()->Normal();
        // The second argument selects the direction: 1 points up and 3 down, while the submenu
        // arrow passes 2 for right.
        if (c != clNone) DrawChevronF32(Frame, Up ? 1 : 3, r.Width(), r, c, true, 255, 1.0);
    }
}

} // namespace kiv
