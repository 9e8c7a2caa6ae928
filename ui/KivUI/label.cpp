/*
 * Measures, places and paints a caption with an optional skin icon, and sizes the control to fit
 * them. Setters, font and text messages and the end of loading lead to AutoFitSize, to a repaint
 * or to both; painting goes through DrawControlRect, which works out the icon and caption boxes
 * afresh each time. Both paths share Margin(), GetIconSize() and OnFontSelect, so the fitted size
 * and the painted layout have to be changed together. The text-effect picture is cached in FTxtBmp
 * and has to be dropped when caption, font or effect changes.
 */
#include "ui/KivUI/label.h"

#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;

void KivCaptionOut(TBitmap32& Dst, bool Direct, const TRect& R, const std::string& Text, uint32_t Flags) {
    if (Direct) {
        DrawTextToBmp32(Dst, nullptr, R, Text, Flags);
    } else {
        TRect r = R;
        Dst.DrawText(Text, r, Flags);
    }
}

TSize KivTextExtent(const TFont& Font, const std::string& Text) {
    TBitmap32 probe;
    probe.Font().Assign(Font);
    return GetTextExtent32(probe, Text);
}

TKivLabelSkinSet::TKivLabelSkinSet(TKivLabel* AOwner) : TKivBaseSkinSet(AOwner) {}

void TKivLabelSkinSet::SetIcon(TKivSkinOrder Value) {
    if (Value == FIcon) return;
    FIcon = Value;
    auto* l = static_cast<TKivLabel*>(FOwner);
    l->AutoFitSize();
    l->UpdateControlCanvas();
}

TKivLabel::TKivLabel(TComponent* AOwner) : TKivUIGraphicControl(AOwner) {
    FSkinSet = std::make_unique<TKivLabelSkinSet>(this);
    SetBounds(Left(), Top(), 100, 25);
    SetParentFont(false);
    SetMouseMoveChange(false);
    SetTransparent(true);
}

TKivLabel::~TKivLabel() {
    // Without this the effect would keep a pointer to a destroyed label and notify it when it is
    // freed itself.
    if (FTxtEffect) FTxtEffect->RemoveFreeNotification(this);
}

void TKivLabel::SetAlignment(plat::TAlignment Value) {
    SetAndUpdate(FAlignment, Value);
}
void TKivLabel::SetVertAlignment(TVerticalAlignment Value) {
    SetAndUpdate(FVertAlignment, Value);
}
void TKivLabel::SetShowAccelChar(bool Value) {
    SetAndUpdate(FShowAccelChar, Value);
}
void TKivLabel::SetWordBreak(bool Value) {
    SetAndUpdate(FWordBreak, Value);
}
void TKivLabel::SetAcceptColorManager(bool Value) {
    SetAndUpdate(FAcceptColorManager, Value);
}
void TKivLabel::SetMargin(int Value) {
    SetAndUpdate(FMargin, Value, [this] { AutoFitSize(); });
}
void TKivLabel::SetImgIndex(int Value) {
    SetAndUpdate(FImgIndex, Value, [this] { AutoFitSize(); });
}
int TKivLabel::Margin() const {
    const double f = GetDfactor();
    // Scaled up only: a margin of 2 becomes 3 at a factor of 1.5 and stays 2 at 0.75.
    return f > 1.0 ? RoundI(FMargin * f) : FMargin;
}

void TKivLabel::SetTxtEffect(TKivUITextEffect* Value) {
    if (!plat::SetFreeNotified(this, FTxtEffect, Value)) return;
    FTxtBmp.reset();
    UpdateControlCanvas();
}

void TKivLabel::SetAutoFit(bool Value) {
    TKivUIGraphicControl::SetAutoFit(Value);
    AutoFitSize();
}

void TKivLabel::SetAutoSize(bool Value) {
    if (Value == FAutoSize) return;
    FAutoSize = Value;
    if (FAutoSize) {
        AutoFitSize();
        UpdateControlCanvas();
    }
}

void TKivLabel::Loaded() {
    TKivUIGraphicControl::Loaded();
    // AutoFitSize returns early until loading is done, so this call makes up for the fits skipped
    // before.
    AutoFitSize();
}

void TKivLabel::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TKivUIGraphicControl::Notification(AComponent, Operation);
    if (Operation == plat::opRemove && AComponent == FTxtEffect && AComponent != this) {
        FTxtEffect = nullptr;
        FTxtBmp.reset();
        UpdateControlCanvas();
    }
}

void TKivLabel::WndProc(TMessage& M) {
    if (M.Msg == plat::CM_TEXTCHANGED || M.Msg == plat::CM_FONTCHANGED) {
        // Dropped before the base class sees the message, so a repaint it sets off cannot use the
        // picture of the old text or font.
        if (FTxtEffect) FTxtBmp.reset();
        AutoFitSize();
    }
    TKivUIGraphicControl::WndProc(M);
}

TSize TKivLabel::GetIconSize() {
    TKivSkinManager* sm = GetSkinManager();
    if (!sm || !sm->ValidSkinIndex(FSkinSet->Icon())) return {0, 0};
    TKivSkinItem& item = sm->Skins(FSkinSet->Icon());
    // With three images an index of 3 gives no icon, while -1 passes and still yields the item's
    // size.
    if (FImgIndex > item.ImgCount() - 1) return {0, 0};
    // The getter writes here: an item with one image turns an index of -1 into 0, which makes
    // DrawControlRect paint it.
    if (FImgIndex == -1 && item.ImgCount() == 1) FImgIndex = 0;
    const double f = GetDfactor();
    return {RoundI(item.DefWidth() * f), RoundI(item.DefHeight() * f)};
}

void TKivLabel::DrawControlRect(TBitmap32* DstBmp, TRect A, uint8_t AlphaValue) {
    if (!DstBmp || DstBmp->Empty()) return;
    bool clipped = false;
    const std::string cap = Caption();
    if (!cap.empty()) {
        const int M = Margin();
        const TSize icon = GetIconSize();
        const int iw = icon.cx, ih = icon.cy;
        TFont& font = DstBmp->Font();
        font.Assign(Font());
        TKivColorManager* cm = GetColorManager();
        if (FAcceptColorManager && cm) {
            auto* c = cm->Font()->Common();
            font.SetColor(!Enabled()      ? c->Disable()
                          : IsMouseDown() ? c->Down()
                          : IsMouseOver() ? c->Over()
                                          : c->Normal());
        }
        // Runs after the state colour, so the handler has the last word, and before the text is
        // measured, so a font size it sets counts.
        if (OnFontSelect) OnFontSelect(this, &font);
        const TSize cs = GetTextExtent32(*DstBmp, cap);
        const int cx = cs.cx, cy = cs.cy;

        TRect cr, ir{0, 0, 0, 0};
        switch (FAlignment) {
        case plat::taLeftJustify:
            cr.Left = iw > 0 ? A.Left + M + iw + M : A.Left + M;
            ir.Left = A.Left + M;
            ir.Right = ir.Left + iw;
            break;
        case plat::taRightJustify:
            cr.Left = A.Right - M - cx;
            ir.Right = cr.Left - M;
            ir.Left = ir.Right - iw;
            break;
        case plat::taCenter:
            if (iw > 0) {
                // In a width of 100 with M = 2, a 16-wide icon and 40-wide text, the icon starts
                // at 2 + 38 / 2 = 21 and the text at 39, leaving 21 on either side.
                ir.Left = M + A.Left + (Width() - cx - 3 * M - iw) / 2;
                ir.Right = ir.Left + iw;
                cr.Left = ir.Right + M;
            } else {
                cr.Left = M + A.Left + (Width() - cx - 2 * M) / 2;
            }
            break;
        }
        if (iw > 0) {
            ir.Top = M + A.Top + (Height() - ih - 2 * M) / 2;
            ir.Bottom = ir.Top + ih;
            TKivSkinItem& item = GetSkinManager()->Skins(FSkinSet->Icon());
            // An index of -1 on an item of several images keeps the room only.
            if (FImgIndex >= 0) {
                item.SetAlpha(AlphaValue);
                DstBmp->Draw(ir, item.GetCountDPIRect(FImgIndex), item.Bmp());
            }
        }
        // Right-aligned or centred text that is too wide starts left of the margin; it is pulled
        // back, so its beginning stays readable and the end is cut.
        if (cr.Left < A.Left + M) {
            cr.Left = A.Left + M;
            clipped = true;
        }
        cr.Right = cr.Left + cx;
        if (cr.Right > A.Right - M) {
            cr.Right = A.Right - M;
            clipped = true;
        }
        int h = cy;
        // A wrapped block lower than the control counts as fitting, so the cut in width above
        // brings up no hint.
        if (clipped && FWordBreak) {
            TRect m = A;
            DstBmp->DrawText(cap, m, plat::DT_CALCRECT | plat::DT_EDITCONTROL | plat::DT_WORDBREAK);
            h = m.Height();
            if (h < Height()) clipped = false;
        }
        switch (FVertAlignment) {
        case taAlignTop: cr.Top = A.Top; break;
        case taAlignBottom: cr.Top = A.Bottom - h; break;
        case taVerticalCenter: cr.Top = (Height() - h) / 2 + A.Top; break;
        }
        cr.Bottom = cr.Top + h;
        if (cr.Top < A.Top) cr.Top = A.Top;
        if (cr.Bottom > A.Bottom) cr.Bottom = A.Bottom;
        // Kept relative to the control, so CaptionRect() does not depend on where the control sits
        // in DstBmp.
        FCaptionRect = cr.Offset(-A.Left, -A.Top);

        uint32_t flags = plat::DT_END_ELLIPSIS;
        if (FWordBreak) flags |= plat::DT_EDITCONTROL | plat::DT_WORDBREAK;
        if (FShowAccelChar) flags |= plat::DT_NOPREFIX;
        if (FTxtEffect) {
            // A null result draws nothing, and the next paint asks again.
            if (!FTxtBmp) FTxtBmp = FTxtEffect->GetEffectBmp(&font, cap);
            if (FTxtBmp) {
                FTxtBmp->SetDrawMode(plat::dmBlend);
                FTxtBmp->SetMasterAlpha(AlphaValue);
                DstBmp->Draw(cr.Left, cr.Top, *FTxtBmp);
            }
        } else {
            KivCaptionOut(*DstBmp, IsDirectDraw(), cr, cap, flags);
        }
    }
    // The automatic hint.
    if (ComponentState().Contains(plat::csDesigning)) return;
    // FOldHint marks a hint set here: it is removed once the text fits, while a hint found with
    // FOldHint empty is left alone.
    if (Hint().empty()) {
        if (clipped) {
            SetHint(cap);
            FOldHint = cap;
            SetShowHint(true);
        } else {
            SetShowHint(false);
        }
    } else if (!FOldHint.empty() && !clipped) {
        SetHint("");
        FOldHint.clear();
        SetShowHint(false);
    }
}

// With M = 2, a 16 x 16 icon and 40 x 13 text the width comes to 2 + 16 + 2 + 40 + 2 = 62 and the
// height to 16, the larger of the two.
void TKivLabel::AutoFitSize() {
    if (!AutoFit() || FWordBreak || !GetHaveLoaded()) return;
    const int M = Margin();
    const TSize icon = GetIconSize();
    int w = M + icon.cx, h = icon.cy;
    if (!Caption().empty()) {
        TFont f;
        f.Assign(Font());
        if (OnFontSelect) OnFontSelect(this, &f);
        const TSize t = KivTextExtent(f, Caption());
        w += M + t.cx;
        if (h < t.cy) h = t.cy;
    }
    if (w > 0) w += M;
    if (OnAutoFit) OnAutoFit(this, w, h);
    // A zero in either leaves the bounds alone, as with an empty caption and no icon, where h
    // starts at 0.
    if (w != 0 && h != 0) SetBounds(Left(), Top(), w, h);
}

} // namespace kiv
