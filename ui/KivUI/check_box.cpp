/*
 * Implements a check box that can also act as one item of a radio group. A mouse press goes
 * through ToggleChecked to SetChecked, which stores the state, clears the other radio items,
 * raises the events and repaints. DrawControlRect lays out box, optional picture and caption from
 * left to right, and takes the box from a skin, an SVG strip or plain lines, in that order of
 * preference. AutoFitSize adds up the same parts without drawing, so a change to the layout in one
 * must be matched in the other. A caption drawn through a text effect is cached in FTxtBmp until
 * the text, font or effect changes.
 */
#include "ui/KivUI/check_box.h"

#include <algorithm>

#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::RoundI;

TKivCBoxSkinSet::TKivCBoxSkinSet(TKivCheckBox* AOwner) : TKivBaseSkinSet(AOwner) {}

// The cast relies on the constructor, which accepts only a TKivCheckBox as owner. The size is
// fitted before the repaint because a new skin can have other dimensions.
void TKivCBoxSkinSet::Changed() {
    auto* c = static_cast<TKivCheckBox*>(FOwner);
    c->AutoFitSize();
    c->UpdateControlCanvas();
}
void TKivCBoxSkinSet::SetCheck(TKivSkinOrder Value) {
    if (Value == FCheck) return;
    FCheck = Value;
    Changed();
}
void TKivCBoxSkinSet::SetGraph(TKivSkinOrder Value) {
    if (Value == FGraph) return;
    FGraph = Value;
    Changed();
}

TKivCheckBox::TKivCheckBox(TComponent* AOwner) : TKivUIGraphicControl(AOwner) {
    FSkinSet = std::make_unique<TKivCBoxSkinSet>(this);
    SetColor(plat::clNone);
    SetTransparent(true);
    SetBounds(Left(), Top(), 100, 20);
    SetParentFont(false);
    SetRoundValue(0);
}

// The effect isn't owned, so only the notification request is withdrawn and the effect itself
// lives on.
TKivCheckBox::~TKivCheckBox() {
    if (FTxtEffect) FTxtEffect->RemoveFreeNotification(this);
}

// Scales up but never down: a stored margin of 4 gives 6 at factor 1.5 and stays 4 at 0.8.
// SetMargin takes the unscaled number.
int TKivCheckBox::Margin() const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FMargin * f) : FMargin;
}
int TKivCheckBox::MarginTxt() const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FMarginTxt * f) : FMarginTxt;
}
void TKivCheckBox::SetMargin(int Value) {
    SetAndUpdate(FMargin, Value, [this] { AutoFitSize(); });
}
void TKivCheckBox::SetMarginTxt(int Value) {
    SetAndUpdate(FMarginTxt, Value, [this] { AutoFitSize(); });
}
void TKivCheckBox::SetWordBreak(bool Value) {
    SetAndUpdate(FWordBreak, Value, [this] { AutoFitSize(); });
}
void TKivCheckBox::SetAcceptColorManager(bool Value) {
    SetAndUpdate(FAcceptColorManager, Value);
}
void TKivCheckBox::SetShowAccelChar(bool Value) {
    SetAndUpdate(FShowAccelChar, Value);
}
void TKivCheckBox::SetRadioItem(bool Value) {
    SetAndUpdate(FRadioItem, Value);
}
void TKivCheckBox::SetTxtEffect(TKivUITextEffect* Value) {
    if (!plat::SetFreeNotified(this, FTxtEffect, Value)) return;
    // The cached picture was made by the previous effect; the next paint asks the new one for its
    // own.
    FTxtBmp.reset();
    UpdateControlCanvas();
}

// The state is stored and the group cleared before OnChange runs, so a handler sees the final
// state. A handler that sets the same value again ends at the first test, which stops recursion.
void TKivCheckBox::SetChecked(bool Value) {
    if (Value == FChecked) return;
    FChecked = Value;
    if (FRadioItem && FChecked) UnselectRadioGroup();
    if (OnChange) OnChange(this);
    Changed();
    if (GetHaveLoaded()) DoHasChanged();
    UpdateControlCanvas();
}

void TKivCheckBox::ToggleChecked() {
    // A checked radio item ignores the click, so the user can clear it only by choosing another
    // item of its group.
    if (!Enabled() || (FRadioItem && FChecked)) return;
    SetChecked(!FChecked);
    if (FRadioItem) UnselectRadioGroup();
}

// Looks only at direct children of the same parent that are radio items with the same group index.
// It writes FChecked directly instead of calling SetChecked, so the cleared items repaint but
// raise no OnChange.
void TKivCheckBox::UnselectRadioGroup() {
    plat::TWinControl* p = Parent();
    if (!p) return;
    for (int i = 0; i < p->ControlCount(); ++i) {
        auto* c = dynamic_cast<TKivCheckBox*>(p->Controls(i));
        if (!c || c == this || !c->FRadioItem || c->FGroupIndex != FGroupIndex || !c->FChecked) continue;
        c->FChecked = false;
        c->UpdateControlCanvas();
    }
}

void TKivCheckBox::Loaded() {
    TKivUIGraphicControl::Loaded();
    // AutoFitSize gives up while GetHaveLoaded() is false, so the fit is requested again after the
    // base has done its loading.
    AutoFitSize();
}

void TKivCheckBox::EndUpdate() {
    TKivUIGraphicControl::EndUpdate();
    AutoFitSize();
}

void TKivCheckBox::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TKivUIGraphicControl::Notification(AComponent, Operation);
    // Drops the pointer before it can dangle, along with the picture made from it. The caption is
    // then drawn as ordinary text.
    if (Operation == plat::opRemove && AComponent == FTxtEffect && AComponent != this) {
        FTxtEffect = nullptr;
        FTxtBmp.reset();
        UpdateControlCanvas();
    }
}

void TKivCheckBox::WndProc(TMessage& M) {
    if (M.Msg == plat::CM_TEXTCHANGED || M.Msg == plat::CM_FONTCHANGED) {
        // The effect picture is built from both font and caption, so a change to either makes it
        // stale.
        if (FTxtEffect) FTxtBmp.reset();
        AutoFitSize();
    }
    TKivUIGraphicControl::WndProc(M);
}

void TKivCheckBox::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    bool dochange = true;
    // Asked on each press, for check boxes as well as radio items. A handler that clears dochange
    // stops both the toggle and the base handling.
    if (OnRadioChange) OnRadioChange(this, dochange);
    if (!dochange) return;
    if (Enabled() && IsMouseOver() && !IsMouseDown()) ToggleChecked();
    TKivUIGraphicControl::MouseDown(Button, Shift, X, Y);
}

void TKivCheckBox::DrawControlRect(TBitmap32* DstBmp, TRect A, uint8_t AlphaValue) {
    if (!DstBmp || DstBmp->Empty()) return;
    const int L = A.Left, T = A.Top, W = Width(), H = Height();
    const int M = Margin(), MT = MarginTxt();
    const double f = GetDfactor();
    auto scaled = [f](int V) { return f > 1.0 ? RoundI(V * f) : V; };
    // States take even numbers so that adding one gives the checked frame: hovered and checked is
    // 2 + 1 = 3. Disabled wins over pressed, and pressed over hovered.
    const int state = !Enabled() ? 6 : IsMouseDown() ? 4 : IsMouseOver() ? 2 : 0;
    TKivSkinManager* sm = GetSkinManager();
    int bw, bh;
    if (sm && sm->ValidSkinIndex(FSkinSet->Check())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Check());
        item.SetAlpha(AlphaValue);
        bw = scaled(static_cast<int>(item.DefWidth()));
        bh = scaled(static_cast<int>(item.DefHeight()));
        const TRect box{L + M, T + (H - bh) / 2, L + M + bw, T + (H - bh) / 2 + bh};
        const int n = item.StateCount();
        // Skins may have fewer frames, so a state without its own pair falls through to the next
        // test. With 4 frames, a pressed box under the mouse fails n > 5 and uses the hover frame
        // 2, or 3 when checked.
        int frame = 0;
        if (!Enabled() && n >= 8)
            frame = 6;
        else if (IsMouseDown() && n > 5)
            frame = 4;
        else if (IsMouseOver() && n > 3)
            frame = 2;
        if (FChecked) ++frame;
        DrawStripFrameInRect(*DstBmp, item.Bmp(), item.DPIWidth(), box, item.GetDPIRect(), frame);
    } else {
        // Without a skin the box is a 12 unit square centred in the height: at factor 1.5 it is 18
        // pixels, and in a control 30 high it starts at 6.
        bw = bh = scaled(12);
        const TRect box{L + M, T + (H - bh) / 2, L + M + bw, T + (H - bh) / 2 + bh};
        if (GetUseSvgRes()) {
            TKivSvgResManager& res = KivSvgRes();
            // Set before the strip is fetched, because the resource manager is shared and another
            // control may have left a different factor.
            res.SetDfactor(f);
            TBitmap32& strip = FRadioItem ? res.RadioBox() : res.CheckBox();
            const int frames =
                TKivSvgResManager::Frames(FRadioItem ? TKivSvgResManager::srRadioBox : TKivSvgResManager::srCheckBox);
            strip.SetDrawMode(plat::dmBlend);
            strip.SetMasterAlpha(AlphaValue);
            DrawStripFrame(*DstBmp, strip, strip.Width() / frames, box, state + (FChecked ? 1 : 0));
            // The strip is shared too, so full opacity is put back for whoever draws it next.
            strip.SetMasterAlpha(255);
        } else {
            plat::TColor c = plat::clBlack;
            if (TKivColorManager* cm = GetColorManager()) {
                auto* s = cm->Check();
                c = !Enabled() ? s->Disable() : IsMouseDown() ? s->Down() : IsMouseOver() ? s->Over() : s->Normal();
            }
            // clNone leaves the box undrawn, but bw still reserves its space and the caption
            // doesn't move.
            if (c != plat::clNone) {
                if (FRadioItem) {
                    DrawEllipse32(*DstBmp, box, c, false, AlphaValue, 2.0);
                    // The dot is inset by a quarter on each side: a 12 pixel circle gets a dot 6
                    // pixels wide.
                    if (FChecked)
                        DrawEllipse32(
                            *DstBmp,
                            TRect{box.Left + bw / 4, box.Top + bh / 4, box.Right - bw / 4, box.Bottom - bh / 4}, c,
                            true, AlphaValue, 1.0);
                } else {
                    FillFrameRectAlpha(*DstBmp, box, c, false, AlphaValue, 1.0);
                    if (FChecked) DrawCheckMark32(*DstBmp, box, c, f, AlphaValue);
                }
            }
        }
    }
    if (sm && sm->ValidSkinIndex(FSkinSet->Graph())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Graph());
        item.SetAlpha(AlphaValue);
        const int gw = RoundI(item.DefWidth() * f), gh = RoundI(item.DefHeight() * f);
        const TRect gr{L + 2 * M + bw, T + (H - gh) / 2, L + 2 * M + bw + gw, T + (H - gh) / 2 + gh};
        DstBmp->Draw(gr, item.GetDPIRect(), item.Bmp());
        // From here bw covers box, picture and the gaps around it, so the caption starts behind
        // them. With margin 2, box 12 and picture 16, the picture starts at L + 16 and bw becomes
        // 32.
        bw += 2 * M + gw;
    }
    bool clipped = false;
    const std::string cap = Caption();
    if (!cap.empty()) {
        TFont& font = DstBmp->Font();
        font.Assign(Font());
        TKivColorManager* cm = GetColorManager();
        if (FAcceptColorManager && cm) {
            auto* c = cm->Font()->Common();
            font.SetColor(!Enabled()      ? c->Disable()
                          : IsMouseDown() ? c->Down()
                          : IsMouseOver() ? c->Over()
                                          : c->Normal());
        } else if (!Enabled()) {
            font.SetColor(plat::clGray);
        }
        // The handler has the last word on the font, after the state colours. The width is
        // measured afterwards because it may have changed the size.
        if (OnFontSelect) OnFontSelect(this, &font);
        const int cx = GetTextExtent32(*DstBmp, cap).cx;
        uint32_t flags = plat::DT_END_ELLIPSIS;
        if (FShowAccelChar) flags |= plat::DT_NOPREFIX;
        TRect r{L + M + bw + MT, T + M, L + W - M, T + H - M};
        clipped = r.Width() < cx;
        if (!FWordBreak) {
            flags |= plat::DT_VCENTER | plat::DT_SINGLELINE;
        } else if (clipped) {
            if (FAutoHint && FHintSaved) {
                SetHint(Foldhint);
                SetShowHint(Foldshowhint);
            }
            TRect m = r;
            // DT_CALCRECT only measures: it adjusts m to the wrapped text and draws nothing.
            DstBmp->DrawText(cap, m, plat::DT_CALCRECT | plat::DT_EDITCONTROL | plat::DT_WORDBREAK);
            const int hw = m.Height();
            // Centres the wrapped text, then holds it inside the margins. With H 40 and M 2, text
            // 30 high runs from 5 to 35, while text 50 high is cut to 2..38 and counts as clipped.
            int top = (H - hw) / 2;
            clipped = false;
            if (top < M) {
                top = M;
                clipped = true;
            }
            int bottom = top + hw;
            if (bottom > H - M) {
                bottom = H - M;
                clipped = true;
            }
            r.Top = T + top;
            r.Bottom = T + bottom;
            flags |= plat::DT_EDITCONTROL | plat::DT_WORDBREAK;
        }
        if (FTxtEffect) {
            if (!FTxtBmp) FTxtBmp = FTxtEffect->GetEffectBmp(&font, cap);
            if (FTxtBmp) {
                const int ph = FTxtBmp->Height();
                FTxtBmp->SetDrawMode(plat::dmBlend);
                FTxtBmp->SetMasterAlpha(AlphaValue);
                // An odd picture height moves down one pixel: 15 in a height of 20 gives 2 + 1 =
                // 3.
                DstBmp->Draw(r.Left, T + (A.Height() - ph) / 2 + (ph % 2 == 1 ? 1 : 0), *FTxtBmp);
            }
        } else {
            KivCaptionOut(*DstBmp, IsDirectDraw(), r, cap, flags);
        }
    }
    if (!FAutoHint || ComponentState().Contains(plat::csDesigning)) return;
    if (clipped) {
        // Only the first clipped paint saves the hint. Saving again would store the caption, which
        // is the hint by then, and lose the original.
        if (!FHintSaved) {
            Foldhint = Hint();
            Foldshowhint = ShowHint();
            FHintSaved = true;
            SetHint(cap);
            SetShowHint(true);
        }
    } else {
        SetHint(FHintSaved ? Foldhint : std::string());
        SetShowHint(FHintSaved ? Foldshowhint : false);
        Foldhint.clear();
        Foldshowhint = false;
        FHintSaved = false;
    }
}

void TKivCheckBox::AutoFitSize() {
    // With word break the width decides how the text wraps, so it can't be derived from the text.
    if (!AutoFit() || FWordBreak || !GetHaveLoaded()) return;
    const double f = GetDfactor();
    const int M = Margin(), MT = MarginTxt();
    TKivSkinManager* sm = GetSkinManager();
    int w, h;
    if (sm && sm->ValidSkinIndex(FSkinSet->Check())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Check());
        w = M + RoundI(item.DefWidth() * f);
        h = M + RoundI(item.DefHeight() * f);
    } else {
        w = M + RoundI(12 * f);
        h = RoundI(12 * f);
    }
    if (sm && sm->ValidSkinIndex(FSkinSet->Graph())) {
        TKivSkinItem& item = sm->Skins(FSkinSet->Graph());
        // The drawing leaves a margin on both sides of the picture.
        w += 2 * M + RoundI(item.DefWidth() * f);
        h = std::max(h, M + RoundI(item.DefHeight() * f));
    }
    if (!Caption().empty()) {
        // A local copy, so what OnFontSelect changes doesn't reach the control's own font. The
        // event is raised here as in painting, to measure with the font that will be drawn.
        TFont font;
        font.Assign(Font());
        if (OnFontSelect) OnFontSelect(this, &font);
        const TSize t = KivTextExtent(font, Caption());
        h = std::max(h, 2 * M + t.cy);
        // For a plain box at factor 1 with M 2, MT 3 and text 50 by 14, the width is 14 + 55 = 69
        // and the height 18. Painting then has 17..67 for the caption, exactly 50, so it isn't
        // clipped.
        w += MT + t.cx + M;
    }
    if (OnAutoFit) OnAutoFit(this, w, h);
    // A zero width or height leaves the present bounds alone.
    if (w != 0 && h != 0) SetBounds(Left(), Top(), w, h);
}

} // namespace kiv
