/*
 * Paints a windowless control in one of two ways: Paint composes it in FBuffer and copies that to
 * the parent's canvas, while DrawDirectControl draws it straight into a bitmap handed in by the
 * caller. Both follow one sequence: background and border, OnBeforeDraw, DrawControlRect,
 * OnAfterDraw. IsDirectDraw separates the two, and Paint does nothing while it is true. State
 * changes ask for a repaint through UpdateControlCanvas, which respects the BeginUpdate lock. The
 * drawing side also leaves its clip in FCurClip, which the mouse handlers read to decide whether a
 * point belongs to the scrolling parent instead.
 */
#include "ui/KivUI/graphic_control.h"

#include <algorithm>

#include "platform/vcl/forms.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/frames.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace control_detail;
using plat::TCustomForm;

TKivUIGraphicControl::TKivUIGraphicControl(TComponent* AOwner) : TKivControlLinks(AOwner) {
    SetControlStyle(
        {plat::csCaptureMouse, plat::csClickEvents, plat::csSetCaption, plat::csOpaque, plat::csDoubleClicks});
    FBuffer = std::make_unique<TBitmap32>();
    FBuffer->SetDrawMode(plat::dmBlend);
    FBuffer->SetCombineMode(plat::cmMerge);
    SetColor(plat::clBtnFace);
    // Only a starting value: once the control has a DDForm, GetDfactor returns the form's factor
    // instead.
    FDFactor = PrimaryFactor();
    FDesignColor = RandomDesignColor();
}

void TKivUIGraphicControl::SetAlpha(uint8_t Value) {
    SetAndUpdate(FAlpha, Value);
}

void TKivUIGraphicControl::SetTransparent(bool Value) {
    SetAndUpdate(FTransparent, Value);
}

void TKivUIGraphicControl::SetAutoFit(bool Value) {
    SetAndUpdate(FAutoFit, Value);
}

// The flag is stored before the events run, so a handler that reads IsMouseOver sees the new
// state. The early return makes the events fire on a transition only, not on each repeated
// message.
void TKivUIGraphicControl::SetIsMouseOver(bool Value) {
    if (Value == FMouseOver) return;
    FMouseOver = Value;
    if (FVirtualDraw && OnVirtualHover) OnVirtualHover(this, Value);
    if (OnMouseHover) OnMouseHover(this);
    if (FMouseMoveChange || IsDirectDraw() || OnMouseEnter) UpdateControlCanvas();
}

// Reading consumes the flag: after one true result the next call gives false until DoHasChanged
// runs again, so two independent pollers would steal the change from each other.
bool TKivUIGraphicControl::GetHasChanged() {
    bool v = FHasChanged;
    FHasChanged = false;
    return v;
}

// The handler works on a local copy, so an override lasts for this call and FAlpha keeps the value
// set by the owner.
uint8_t TKivUIGraphicControl::GetAlpha() {
    uint8_t a = FAlpha;
    if (OnGetAlpha) OnGetAlpha(this, a);
    return a;
}

bool TKivUIGraphicControl::IsInNoActiveForm() {
    return dynamic_cast<TKivNoActiveForm*>(Owner()) != nullptr;
}

void TKivUIGraphicControl::DrawBackAndBorder() {
    TRect r = ClientRect();
    // DoDrawBackground comes first in the test, so an override gets its chance to paint even on a
    // transparent control. When it returns true, it has taken over the whole background and
    // neither fill nor border follows.
    if (DoDrawBackground(FBuffer.get(), FBuffer->BoundsRect(), GetAlpha()) || FTransparent) return;
    plat::TColor b = GetBorderColor();
    if (OnBorderSelect) OnBorderSelect(this, b);
    const int round = GetRoundValue();
    // The rounded call takes border and fill colour together, which is why the square fill and
    // frame below are skipped.
    if (round != 0) {
        DrawRoundRect32(*FBuffer, r, round, b, Color(), GetAlpha(), 2.0);
        return;
    }
    // Fill before frame, otherwise the fill would cover the border. Either colour can be clNone to
    // leave out its part.
    if (Color() != plat::clNone) FillFrameRectAlpha(*FBuffer, r, Color(), true, GetAlpha(), 1.0);
    if (b != plat::clNone) FillFrameRectAlpha(*FBuffer, r, b, false, GetAlpha(), 1.0);
}

bool TKivUIGraphicControl::DoDrawBackground(TBitmap32*, const TRect&, uint8_t) {
    return false;
}

plat::TColor TKivUIGraphicControl::GetBorderColor() {
    return plat::clNone;
}

// A request made while locked or hidden is dropped, not remembered; EndUpdate makes up for the
// lock by asking again. An assigned OnNeedPaint takes over completely, so Invalidate is reached
// only without it, and then only with a DDForm that is not locked.
void TKivUIGraphicControl::UpdateControlCanvas() {
    if (GetLocked() || !Visible()) return;
    if (OnNeedPaint) {
        OnNeedPaint(this);
        return;
    }
    if (DDForm() && !DDForm()->GetIsLock()) Invalidate();
}

void TKivUIGraphicControl::BeginUpdate() {
    ++FLockCount;
}

void TKivUIGraphicControl::DoHasChanged() {
    FHasChanged = true;
}

void TKivUIGraphicControl::CancelHasChanged() {
    FHasChanged = false;
}

void TKivUIGraphicControl::Restore() {}

// Calls nest: after two BeginUpdate calls the first EndUpdate leaves the count at 1 and its
// repaint request is refused, the second reaches 0 and repaints. The floor at 0 keeps a surplus
// EndUpdate from cancelling out a later BeginUpdate.
void TKivUIGraphicControl::EndUpdate() {
    FLockCount = std::max(FLockCount - 1, 0);
    UpdateControlCanvas();
}

// The rectangle and clip are refreshed even when an existing back copy is kept, because hit
// testing relies on FCurClip. With CreateBmp false the pixels are copied just once, when no back
// bitmap exists yet.
void TKivUIGraphicControl::GetBackBmp(TBitmap32* BackBuffer, TRect R, bool CreateBmp) {
    if (!Visible() || !BackBuffer) return;
    FCurRect = DDForm() && DDForm()->IsDirectUI() ? GetWorkRect() : BoundsRect();
    FCurClip = R;
    if (FBackBmp && !CreateBmp) return;
    if (!FBackBmp) {
        FBackBmp = std::make_unique<TBitmap32>();
        FBackBmp->SetDrawMode(plat::dmOpaque);
        FBackBmp->SetCombineMode(plat::cmMerge);
    }
    FBackBmp->SetSize(std::max(R.Width(), 0), std::max(R.Height(), 0));
    // Cleared before the copy so that nothing from an earlier background stays behind where
    // CopyPart writes no pixels.
    FBackBmp->Clear(0);
    CopyPart(*FBackBmp, *BackBuffer, R);
}

// An Arect larger than the control draws nothing at all: a control 100 wide given a rectangle 101
// wide returns here. FCurClip is stored before the empty-clip test, so a control scrolled fully
// out of view still records its latest clip.
void TKivUIGraphicControl::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect clipRect) {
    if (!DstBmp || DstBmp->Empty() || Arect.IsEmpty() || Arect.Width() > Width() || Arect.Height() > Height()) return;
    const uint8_t alpha = GetCurAlpha();
    FCurClip = clipRect;
    TRect clip = IntersectRect(DstBmp->ClipRect(), clipRect);
    if (clip.IsEmpty()) return;
    // Lives until the method returns, so the background, both events and DrawControlRect are all
    // held to the clip.
    TClipGuard guard(*DstBmp, clip);
    if (!DoDrawBackground(DstBmp, Arect, alpha) && !FTransparent) {
        plat::TColor b = GetBorderColor();
        if (OnBorderSelect) OnBorderSelect(this, b);
        DrawDirectBack(*DstBmp, Arect, Color(), b, FRoundValue, GetRoundValue(), alpha, 1.0, 0.5);
    }
    if (OnBeforeDraw) OnBeforeDraw(this, DstBmp, Arect);
    DrawControlRect(DstBmp, Arect, alpha);
    if (OnAfterDraw) OnAfterDraw(this, DstBmp, Arect);
}

void TKivUIGraphicControl::DrawControlRect(TBitmap32*, TRect, uint8_t) {}

// ---- non-virtual ----

bool TKivUIGraphicControl::GetUseSvgRes() const {
    // The control's own switch can only veto: when it is on, the form decides, and without a form
    // the answer is true.
    if (!FUseSvgRes) return false;
    return DDForm() ? DDForm()->UseSvgRes() : true;
}

void TKivUIGraphicControl::SetDfactor(double Value) {
    if (Value != FDFactor) FDFactor = Value;
}

// Uses the stored FDFactor, while GetRectByDPI goes through GetDfactor and so follows the form.
int TKivUIGraphicControl::GetValueByDPI(int Value) const {
    return RoundI(Value * FDFactor);
}

// Divides out the scaling the font's own PixelsPerInch already brings. At factor 1.5 a value of 12
// becomes 18 with a 96 PPI font, but stays 12 with a 144 PPI font, since 144 / 96 / 1.5 is 1.
int TKivUIGraphicControl::GetFontValueByDPI(int Value) {
    return RoundI(Value / (Font().PixelsPerInch() / 96.0 / GetDfactor()));
}

TRect TKivUIGraphicControl::GetRectByDPI(const TRect& Value) const {
    return RectAtFactor(Value, GetDfactor());
}

double TKivUIGraphicControl::GetDfactor() const {
    return DDForm() ? DDForm()->Dfactor() : FDFactor;
}

// Scales up only: a radius of 8 gives 12 at factor 1.5 and stays 8 at 0.8.
int TKivUIGraphicControl::GetRoundValue() const {
    const double f = GetDfactor();
    return f > 1.0 ? RoundI(FRoundValue * f) : FRoundValue;
}

void TKivUIGraphicControl::SetRoundValue(int Value) {
    SetAndUpdate(FRoundValue, Value);
}

bool TKivUIGraphicControl::GetHaveLoaded() const {
    auto s = ComponentState();
    return !s.Contains(plat::csLoading) && !s.Contains(plat::csReading) && !s.Contains(plat::csDesigning);
}

// Asks OnBorderSelect just as the painting does, so the handler must expect calls outside any
// drawing.
bool TKivUIGraphicControl::GetHaveBorder() {
    plat::TColor c = GetBorderColor();
    if (OnBorderSelect) OnBorderSelect(this, c);
    return c != plat::clNone;
}

// Outside direct drawing the answer is 255 and OnGetAlpha is not asked; Paint takes its alpha from
// GetAlpha instead.
uint8_t TKivUIGraphicControl::GetCurAlpha() {
    if (FVirtualDraw || (DDForm() && DDForm()->IsDirectUI())) return GetAlpha();
    return 255;
}

TRect TKivUIGraphicControl::GetWorkRect() {
    return ControlWorkRect(this);
}

TKivSkinManager* TKivUIGraphicControl::GetSkinManager() {
    if (DDForm()) return DDForm()->GetSkinManager();
    return TKivSkinManager::Default();
}

TKivColorManager* TKivUIGraphicControl::GetColorManager() {
    if (DDForm()) return DDForm()->ColorManager();
    return TKivColorManager::Default();
}

void TKivUIGraphicControl::SetIsMouseDown(bool Value) {
    if (Value == FMouseDown) return;
    FMouseDown = Value;
    if (FMouseMoveChange) UpdateControlCanvas();
}

void TKivUIGraphicControl::SetMouseMoveChange(bool Value) {
    FMouseMoveChange = Value;
}

void TKivUIGraphicControl::SetDesignColor(plat::TColor Value) {
    FDesignColor = Value;
}

void TKivUIGraphicControl::SetTopLayer(bool Value) {
    if (Value == FTopLayer) return;
    FTopLayer = Value;
    if (DDForm() && DDForm()->IsDirectUI()) DDForm()->UpdateTopLayer(this, Value);
}

bool TKivUIGraphicControl::IsDirectDraw() const {
    if (FVirtualDraw) return true;
    return DDForm() && DDForm()->IsDirectUI();
}

// ---- painting on the parent's canvas ----

void TKivUIGraphicControl::CopyBackFromParent() {
    // Fetches what lies behind the control into FBuffer, choosing the source by the kind of
    // parent. HostBackCopy serves both unknown parents and a Kiv parent for which KivParentBack
    // returns false.
    TBitmap32& buf = *FBuffer;
    plat::TWinControl* p = Parent();
    if (auto* frame = dynamic_cast<TKivUIBaseFrameControl*>(p)) {
        // The frame's current buffer, not rebuilt.
        TBitmap32* fb = frame->Buffer();
        // The form's buffer needs GetWorkRect, because BoundsRect is relative to the frame and
        // matches only the frame's own buffer.
        if (fb->Empty() && frame->DDForm())
            CopyPart(buf, *frame->DDForm()->GetBuffer(), GetWorkRect());
        else
            CopyPart(buf, *fb, BoundsRect());
    } else if (dynamic_cast<TCustomForm*>(p) && DDForm()) {
        CopyPart(buf, *DDForm()->GetBuffer(), BoundsRect());
    } else if (auto* kp = dynamic_cast<TKivUIParentControl*>(p)) {
        if (!KivParentBack(kp, buf, BoundsRect())) HostBackCopy(this, buf);
    } else {
        HostBackCopy(this, buf);
    }
}

void TKivUIGraphicControl::Paint() {
    if (IsDirectDraw() || Width() <= 0 || Height() <= 0) return;
    FBuffer->SetSize(Width(), Height());
    // The parent's pixels are needed only where they can show through: a transparent control, a
    // partial alpha, or the corners left open by rounding. Sizing the buffer has to come first, as
    // the copy writes into it.
    if (FTransparent || GetAlpha() != 255 || FRoundValue != 0) CopyBackFromParent();
    DrawBackAndBorder();
    const TRect client = ClientRect();
    if (OnBeforeDraw) OnBeforeDraw(this, FBuffer.get(), client);
    DrawControlRect(FBuffer.get(), client, GetAlpha());
    if (OnAfterDraw) OnAfterDraw(this, FBuffer.get(), client);
    // The buffer normally blends, but its pixels are already composed over the background, so they
    // are copied opaquely and the previous mode is put back for later users of the buffer.
    plat::TDrawMode mode = FBuffer->DrawMode();
    FBuffer->SetDrawMode(plat::dmOpaque);
    Canvas().Draw(0, 0, *FBuffer);
    FBuffer->SetDrawMode(mode);
}

// ---- mouse ----

TKivUIScrollParentControl* TKivUIGraphicControl::ScrollParentBeyondClip(int X, int Y) const {
    // Without a usable clip the control keeps the event. Only the right and bottom are tested,
    // against the clip's size: with a clip of 80 by 20 the point (85, 5) goes to the scrolling
    // parent, while (80, 20) still belongs to the control.
    if (FCurClip.IsEmpty()) return nullptr;
    if (X <= FCurClip.Width() && Y <= FCurClip.Height()) return nullptr;
    return dynamic_cast<TKivUIScrollParentControl*>(Parent());
}

void TKivUIGraphicControl::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        // Shifts the point into the parent's coordinates: (5, 7) in a control placed at (10, 20)
        // becomes (15, 27).
        static_cast<TKivUIParentControl*>(sp)->MouseDown(Button, Shift, X + Left(), Y + Top());
        return;
    }
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != plat::mbLeft) return;
    SetIsMouseDown(true);
    // Inside a no-active form the pressed state still changes, but neither the form nor
    // OnCtrlMouseDown hears of the click.
    if (IsInNoActiveForm()) return;
    if (DDForm())
        DDForm()->CtrlMouseDown(this);
    else if (OnCtrlMouseDown)
        OnCtrlMouseDown(this);
}

void TKivUIGraphicControl::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        static_cast<TKivUIParentControl*>(sp)->MouseUp(Button, Shift, X + Left(), Y + Top());
        return;
    }
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (Button == plat::mbLeft) {
        SetIsMouseDown(false);
    } else if (Button == plat::mbRight && PopupMenu()) {
        // DoPopup is given screen coordinates, hence the conversion from client ones.
        TPoint p = ClientToScreen({X, Y});
        PopupMenu()->DoPopup(this, p.X, p.Y);
    }
}

void TKivUIGraphicControl::MouseMove(plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        static_cast<TKivUIParentControl*>(sp)->MouseMove(Shift, X + Left(), Y + Top());
        return;
    }
    TGraphicControl::MouseMove(Shift, X, Y);
}

// ---- messages ----

void TKivUIGraphicControl::WndProc(TMessage& M) {
    switch (M.Msg) {
    // A result of 1 reports the background as erased, which spares the flicker of a separate erase
    // before painting.
    case plat::WM_ERASEBKGND: M.Result = 1; return;
    case plat::WM_WINDOWPOSCHANGED:
        TGraphicControl::WndProc(M);
        if (!IsDirectDraw()) Invalidate();
        return;
    // UpdateControlCanvas refuses hidden controls, so the hidden case calls OnNeedPaint directly;
    // this path also ignores the update lock.
    case plat::CM_VISIBLECHANGED:
        TGraphicControl::WndProc(M);
        // Hidden, the owner that composes the control is told so it erases it.
        if (Visible())
            UpdateControlCanvas();
        else if (OnNeedPaint)
            OnNeedPaint(this);
        return;
    // The inherited handling runs first, so the repaint already sees the new state, colour, font
    // or text.
    case plat::CM_ENABLEDCHANGED:
    case plat::CM_COLORCHANGED:
    case plat::CM_FONTCHANGED:
    case plat::CM_TEXTCHANGED:
        TGraphicControl::WndProc(M);
        UpdateControlCanvas();
        return;
    case plat::CM_CURSORCHANGED:
        TGraphicControl::WndProc(M);
        if (FVirtualDraw && OnVirtualCursorChange) OnVirtualCursorChange(this);
        return;
    case plat::CM_MOUSEENTER:
        TGraphicControl::WndProc(M);
        if (!FMouseOver) SetIsMouseOver(true);
        return;
    case plat::CM_MOUSELEAVE:
        TGraphicControl::WndProc(M);
        if (FMouseOver) SetIsMouseOver(false);
        // Runs even when the hover flag was already clear, so a hint still on display does not
        // outlive the mouse leaving.
        if (KivHint()) KivHint()->HideHint(this);
        return;
    case plat::CM_HINTSHOW:
        if (!ShowKivHint(M)) TGraphicControl::WndProc(M);
        return;
    // Handed to the parent in place of the inherited handling, so without a parent the message
    // ends here.
    case plat::CM_CHANGED:
        if (Parent()) Parent()->WindowProc(M);
        return;
    default: TGraphicControl::WndProc(M);
    }
}

} // namespace kiv
