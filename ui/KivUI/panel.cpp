/*
 * Paints a container panel with a skin or a coloured face, a caption, a docking frame and a
 * transfer effect. A windowed panel composes its picture in Buffer() from Paint and copies it to
 * the canvas; a directly drawn one is painted into the caller's bitmap by DrawDirectControl. Both
 * try DoDrawBackground first, fall back to colour and border, and call DrawControlRect between the
 * two draw events. While an effect is set, Paint calls ShowEffect in place of drawing, and
 * EffectEnd clears the effect so that normal painting resumes.
 */
#include "ui/KivUI/panel.h"

#include <algorithm>

#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using control_detail::TClipGuard;

namespace {

// Clears the paint hooks of every control below Parent, at every depth.
void ClearChildPaintHooks(plat::TWinControl* Parent) {
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        plat::TControl* c = Parent->Controls(i);
        // The tests are separate and not a chain, since a control with a hook may hold children
        // too.
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) g->OnNeedPaint = nullptr;
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) p->OnNeedPaint = nullptr;
        if (auto* w = dynamic_cast<plat::TWinControl*>(c)) ClearChildPaintHooks(w);
    }
}

} // namespace

TKivPanelSkinSet::TKivPanelSkinSet(TKivPanel* AOwner) : TKivBaseSkinSet(AOwner) {}

void TKivPanelSkinSet::SetBack(TKivSkinOrder Value) {
    FBack = Value;
    static_cast<TKivPanel*>(FOwner)->UpdateControlCanvas();
}

TKivPanel::TKivPanel(TComponent* AOwner) : TKivUIParentControl(AOwner) {
    FSkinSet = std::make_unique<TKivPanelSkinSet>(this);
    SetControlStyle({plat::csAcceptsControls, plat::csCaptureMouse, plat::csClickEvents, plat::csSetCaption,
                     plat::csOpaque, plat::csDoubleClicks, plat::csReplicatable, plat::csPannable, plat::csGestures});
    SetBounds(Left(), Top(), 300, 200);
    SetColor(plat::clBtnFace);
    SetParentColor(false);
    SetMouseMoveChange(false);
}

TKivPanel::~TKivPanel() {
    // The timer goes first because its callback uses this panel.
    FTimer.reset();
    FbmpBack.reset();
}

void TKivPanel::SetBorders(TKivUIBorders Value) {
    if (Value == FBorders) return;
    FBorders = Value;
    UpdateControlCanvas();
}

void TKivPanel::SetBackIndex(int Value) {
    if (Value == FBackIndex) return;
    FBackIndex = Value;
    UpdateControlCanvas();
}

plat::TColor TKivPanel::GetBorderColor() {
    TKivColorManager* cm = GetColorManager();
    if (!cm) return plat::clBlack;
    // A disabled panel never shows the focus colour.
    if (!Enabled()) return cm->Border()->Disable();
    return Focused() ? cm->Border()->Active() : cm->Border()->Normal();
}

bool TKivPanel::DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha) {
    TKivSkinManager* sm = GetSkinManager();
    // False tells the caller that nothing was painted and that it must fill the face itself.
    if (!sm || !sm->ValidSkinIndex(FSkinSet->Back())) return false;
    TKivSkinItem& item = sm->Skins(FSkinSet->Back());
    item.SetAlpha(Alpha);
    // A negative index or an item with a single state uses the whole picture; otherwise the item
    // is a strip of which frame FBackIndex is drawn.
    if (FBackIndex < 0 || item.StateCount() < 2)
        DrawSkinPart32(*Buffer, item.Bmp(), item.DPISplit(), Rect, item.GetDPIRect(), 0);
    else
        DrawStripFrame(*Buffer, item.Bmp(), item.DPIWidth(), Rect, FBackIndex);
    return true;
}

void TKivPanel::DrawBorderLines(TBitmap32& Dst, const TRect& R, plat::TColor Border, uint8_t Alpha) const {
    if (FBorders.Contains(FbLeft)) DrawVertLine32(Dst, R.Left, R.Top, R.Bottom, Border, Alpha, 0.5);
    if (FBorders.Contains(FbTop)) DrawHorzLine32(Dst, R.Left, R.Top, R.Right, Border, Alpha, 0.5);
    // Right and Bottom lie just outside R: at a width of 300 the line goes to column 299.
    if (FBorders.Contains(FbRight)) DrawVertLine32(Dst, R.Right - 1, R.Top, R.Bottom, Border, Alpha, 0.5);
    if (FBorders.Contains(FbBottom)) DrawHorzLine32(Dst, R.Left, R.Bottom - 1, R.Right, Border, Alpha, 0.5);
}

void TKivPanel::Paint() {
    if (IsDirectDraw() || GetLocked() || Width() <= 0 || Height() <= 0) return;
    if (Effect() != FfeNone) {
        ShowEffect();
        return;
    }
    TBitmap32& buf = *Buffer();
    buf.SetSize(Width(), Height());
    const TRect r = ClientRect();
    const uint8_t alpha = GetAlpha();
    // In these cases something of the parent shows through, at the corners for a rounded panel, so
    // its picture has to be in the buffer before the face goes on.
    if (Transparent() || alpha != 255 || RoundValue() != 0) UpdateBackFromParent();
    if (!DoDrawBackground(&buf, buf.BoundsRect(), alpha)) {
        plat::TColor fill = Color();
        if (OnColorSelect) OnColorSelect(this, fill);
        if (fill != plat::clNone && !Transparent()) {
            plat::TColor border = GetBorderColor();
            if (OnBorderSelect) OnBorderSelect(this, border);
            const int round = GetRoundValue();
            if (round != 0) {
                DrawRoundRect32(buf, r, round, border, fill, alpha, 2.0);
            } else {
                FillFrameRectAlpha(buf, r, fill, true, alpha, 1.0);
                if (border != plat::clNone) DrawBorderLines(buf, r, border, alpha);
            }
        }
    }
    if (OnBeforeDraw) OnBeforeDraw(this, &buf, r);
    DrawControlRect(&buf, r, alpha);
    if (OnAfterDraw) OnAfterDraw(this, &buf, r);
    // The buffer already holds the blended result, so it is copied opaquely; the old mode comes
    // back for later use of the buffer.
    const plat::TDrawMode mode = buf.DrawMode();
    buf.SetDrawMode(plat::dmOpaque);
    Canvas().Draw(0, 0, buf);
    buf.SetDrawMode(mode);
}

void TKivPanel::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect) {
    if (!DstBmp || DstBmp->Empty()) return;
    const uint8_t alpha = GetCurAlpha();
    if (alpha == 0) return;
    // Limits drawing to what both the bitmap and the caller allow; an empty overlap ends the call
    // before any event fires.
    const TRect clip = IntersectRect(DstBmp->ClipRect(), cliprect);
    if (clip.IsEmpty()) return;
    TClipGuard guard(*DstBmp, clip);
    if (!DoDrawBackground(DstBmp, Arect, alpha) && !Transparent()) {
        plat::TColor border = GetBorderColor();
        if (OnBorderSelect) OnBorderSelect(this, border);
        plat::TColor fill = Color();
        if (OnColorSelect) OnColorSelect(this, fill);
        const int round = GetRoundValue();
        if (round != 0) {
            DrawRoundRect32(*DstBmp, Arect, round, border, fill, alpha, 2.0);
        } else {
            // Fill and border are tested apart here, so a fill of clNone still leaves the border.
            if (fill != plat::clNone) FillFrameRectAlpha(*DstBmp, Arect, fill, true, alpha, 1.0);
            if (border != plat::clNone) DrawBorderLines(*DstBmp, Arect, border, alpha);
        }
    }
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

void TKivPanel::DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t) {
    if (!Caption().empty()) {
        TFont& font = DstBmp->Font();
        font.Assign(Font());
        if (!Enabled()) font.SetColor(plat::clGrayText);
        if (OnFontSelect) OnFontSelect(this, &font);
        const uint32_t flags = plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE;
        if (IsDirectDraw()) {
            DrawTextToBmp32(*DstBmp, nullptr, Arect, Caption(), flags);
        } else {
            TRect r = Arect;
            DstBmp->DrawText(Caption(), r, flags | plat::DT_END_ELLIPSIS);
        }
    }
    if (FDockSite && DockState() == FdkDockIng) {
        if (OnDockEffectDraw) {
            OnDockEffectDraw(this, DstBmp, Arect);
        } else if (FTimer) {
            // The tag is the inset: at 12 a 300 x 200 panel gets a frame from 12, 12 to 288, 188.
            const int s = static_cast<int>(FTimer->Tag());
            FillFrameRectAlpha(*DstBmp, TRect{Arect.Left + s, Arect.Top + s, Arect.Right - s, Arect.Bottom - s},
                               plat::clRed, false, 255, 0.5);
        }
    }
}

// ---- docking ----

void TKivPanel::SetDockState(TKivUIDockState Value) {
    TKivUIParentControl::SetDockState(Value);
    if (Value == FdkDockIng) {
        if (!FTimer) {
            FTimer = std::make_unique<plat::TTimer>();
            FTimer->SetEnabled(false);
            FTimer->SetInterval(33);
            FTimer->SetOnTimer([this](TObject*) { DockTick(); });
        }
        // A 300 x 200 panel steps by 200 / 30 = 6 pixels a tick; under 30 pixels the division
        // gives 0, and the minimum of 1 keeps the frame moving.
        FChangeValue = std::max(std::min(Width(), Height()) / 30, 1);
        FTimer->SetTag(0);
        FTimer->SetEnabled(true);
    } else if (FTimer) {
        FTimer->SetEnabled(false);
    }
    UpdateControlCanvas();
}

void TKivPanel::DockTick() {
    intptr_t s = FTimer->Tag() + FChangeValue;
    // At 200 high and a step of 6 the inset reaches 198, then 204 passes the height and starts
    // again at 0.
    if (s > Width() || s > Height()) s = 0;
    FTimer->SetTag(s);
    UpdateControlCanvas();
}

// ---- transfer effect ----

void TKivPanel::ShowEffect() {
    TKivUIParentControl::ShowEffect();
    if (Effect() == FfeNone || !DDForm() || (FEffecter && FEffecter->Busy())) return;
    if (!FEffecter) {
        // Made on first use and kept for later runs, so step and duration are set once while the
        // style follows Effect() each time.
        FEffecter = new TKivTransferEffect(this);
        FEffecter->OnEnd = [this](TObject*) { EffectEnd(); };
        FEffecter->OnNeedPaint = [this](TObject*) { EffectNeedPaint(); };
        FEffecter->SetStep(4);
        FEffecter->SetDuration(500);
    }
    FEffecter->SetStyle(Effect());
    TKivTransferEffect* player = FEffecter;
    if (OnInitShowEffect) OnInitShowEffect(this, player);
    // A null player after the event calls the run off.
    if (!player) return;
    if (IsDirectDraw()) {
        GetContentBmp();
        ClearChildPaintHooks(this);
        SetEffectRect(WorkRect());
        player->ExecuteDirectUI(DDForm(), BmpContent(), BackBmp(), EffectRect());
    } else {
        // The content has to be taken while the panel still shows, before Hide() below.
        GetContentBmp();
        if (!FbmpBack) {
            FbmpBack = std::make_unique<TBitmap32>();
            FbmpBack->SetDrawMode(plat::dmOpaque);
            FbmpBack->SetCombineMode(plat::cmMerge);
        }
        FbmpBack->SetSize(Width(), Height());
        FbmpBack->Clear(0);
        DrawParentBack(FbmpBack.get(), BoundsRect());
        // Hiding sends CM_VISIBLECHANGED, on which WndProc calls StopEffect(); the player is not
        // busy yet, so this must stay ahead of Execute or the run would be stopped at once.
        Hide();
        BmpContent()->SetDrawMode(plat::dmOpaque);
        player->Execute(this, BmpContent(), FbmpBack.get(), ClientRect(), false);
    }
}

void TKivPanel::StopEffect() {
    if (FEffecter && FEffecter->Busy()) FEffecter->Stop();
}

void TKivPanel::EffectEnd() {
    if (ComponentState().Contains(plat::csDestroying)) return;
    // Cleared before the repaint, as Paint would otherwise call ShowEffect again.
    SetEffect(FfeNone);
    TKivFormComponent* dd = DDForm();
    // Undoes the Hide() of a windowed run; a missing decorator counts as windowed.
    if (!dd || !dd->IsDirectUI()) Show();
    // The decorator may have gone during the run: nothing to repaint then.
    if (dd) dd->RePaintForm();
}

void TKivPanel::EffectNeedPaint() {
    if (IsDirectDraw() && OnEffectPaint) OnEffectPaint(this);
}

void TKivPanel::DrawEffectDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect, uint8_t AlphaValue) {
    if (!DstBmp || DstBmp->Empty() || !Visible()) return;
    TClipGuard guard(*DstBmp, IntersectRect(DstBmp->ClipRect(), cliprect));
    if (FEffecter && FEffecter->Busy()) FEffecter->DoDirectPaint(DstBmp, Arect, AlphaValue);
}

void TKivPanel::WndProc(TMessage& M) {
    TKivUIParentControl::WndProc(M);
    // Hiding the panel by other means in the middle of a run ends the effect.
    if (M.Msg == plat::CM_VISIBLECHANGED && !Visible()) StopEffect();
}

} // namespace kiv
