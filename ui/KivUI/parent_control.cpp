/*
 * Implements the base behaviour of windowed Kiv controls: buffered painting, finding the picture
 * beneath a see-through control, scaling, mouse handling and window messages. A change goes
 * through UpdateControlCanvas, which either calls OnNeedPaint or sets FForcePaint and invalidates;
 * Paint then rebuilds FBuffer from the parent's picture, the background and the control's own
 * drawing, and copies it to the window. In direct drawing Paint does nothing, and
 * DrawDirectControl draws into a bitmap supplied by the caller. Children read their parent's
 * FBuffer as their background, so its size and content matter beyond the control itself.
 */
#include "ui/KivUI/parent_control.h"

#include <algorithm>

#include "platform/rtl/random.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/frames.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/parent_back.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using plat::TCustomForm;
using plat::TWinControl;

namespace control_detail {

int RoundI(double Value) {
    return static_cast<int>(plat::Round(Value));
}

// Scales the width and height on their own instead of the right and bottom edges, so the size does
// not depend on the position. Left 1 and Right 2 at factor 1.4 give 1 and 1 + 1 = 2, whereas
// scaling the right edge directly would give 3.
TRect RectAtFactor(const TRect& Value, double F) {
    if (F == 1.0) return Value;
    const int L = RoundI(Value.Left * F);
    const int T = RoundI(Value.Top * F);
    return TRect{L, T, L + RoundI(Value.Width() * F), T + RoundI(Value.Height() * F)};
}

// Returns what is left of A as a single rectangle, so a cut is made only when B spans A's full
// width or height and touches one of its edges. From {0,0,100,50}, taking {0,0,100,20} leaves
// {0,20,100,50}; taking {0,0,50,20} or the middle band {0,10,100,20} leaves A whole, because the
// rest would not be one rectangle.
TRect SubtractRect(const TRect& A, const TRect& B) {
    TRect i = IntersectRect(A, B);
    if (i.IsEmpty()) return A;
    if (i == A) return TRect{};
    TRect r = A;
    if (i.Left == A.Left && i.Right == A.Right) {
        if (i.Top == A.Top)
            r.Top = i.Bottom;
        else if (i.Bottom == A.Bottom)
            r.Bottom = i.Top;
    } else if (i.Top == A.Top && i.Bottom == A.Bottom) {
        if (i.Left == A.Left)
            r.Left = i.Right;
        else if (i.Right == A.Right)
            r.Right = i.Left;
    }
    return r;
}

// Cuts the visible children's bounds off the client area one after another until nothing remains.
// The test errs towards false: four children each filling a quarter cover the area, yet none spans
// a full side, so nothing is cut. A visible alClient child settles it at once without measuring.
bool IsClientCovered(TWinControl* P) {
    TRect rest = P->ClientRect();
    for (int i = 0; i < P->ControlCount(); ++i) {
        plat::TControl* c = P->Controls(i);
        if (!c->Visible()) continue;
        if (c->Align() == plat::alClient) return true;
        rest = SubtractRect(rest, c->BoundsRect());
        if (rest.IsEmpty()) return true;
    }
    return false;
}

// The size comes from Dst; only Left and Top of Src are used. A 40 by 20 Dst with Src starting at
// (10,5) reads {10,5,50,25}. Callers must therefore size Dst first, and an empty Dst makes the
// call do nothing.
void CopyPart(TBitmap32& Dst, const TBitmap32& Source, const TRect& Src) {
    if (Dst.Empty()) return;
    TRect s{Src.Left, Src.Top, Src.Left + Dst.Width(), Src.Top + Dst.Height()};
    // An opaque copy: the picture under the control replaces what is there.
    auto& src = const_cast<TBitmap32&>(Source);
    // Source is often another control's live buffer, normally in blend mode, so its mode is
    // switched just for this draw and then put back.
    plat::TDrawMode mode = src.DrawMode();
    src.SetDrawMode(plat::dmOpaque);
    Dst.Draw(0, 0, s, src);
    src.SetDrawMode(mode);
}

void HostBackCopy(plat::TControl* Control, TBitmap32& Dst) {
    plat::TCanvas canvas(Dst);
    CopyParentBackground(Control, canvas);
}

// Fills P's buffer without running its drawing code: first the picture beneath, if P lets it
// through, then P's colour. The result serves as a background for P's children.
void RenderParentBack(TKivUIParentControl* P) {
    TBitmap32& buf = *P->Buffer();
    buf.SetSize(P->Width(), P->Height());
    // An opaque control at full alpha hides what is beneath, so looking for a source would be
    // wasted work.
    if (P->Transparent() || P->GetAlpha() != 255) {
        TWinControl* pp = P->Parent();
        TKivFormComponent* dd = P->DDForm();
        if (dynamic_cast<TCustomForm*>(pp) && dd) {
            CopyPart(buf, *dd->GetBuffer(), P->BoundsRect());
        } else if (auto* frame = dynamic_cast<TKivDDFrame*>(pp); frame && frame->DDForm()) {
            // The form's buffer uses form coordinates, so the frame's position is added to bounds
            // that are relative to the frame.
            CopyPart(buf, *frame->DDForm()->GetBuffer(), P->BoundsRect().Offset(frame->Left(), frame->Top()));
        } else if (auto* kp = dynamic_cast<TKivUIParentControl*>(pp)) {
            // A Kiv parent that has no picture yet or is fully see-through has nothing to offer,
            // so the form's buffer is read instead, at the form-relative work rectangle and not at
            // the parent-relative bounds.
            if ((kp->Buffer()->Empty() || kp->Alpha() == 0) && dd)
                CopyPart(buf, *dd->GetBuffer(), P->GetWorkRect());
            else
                CopyPart(buf, *kp->Buffer(), P->BoundsRect());
        } else {
            HostBackCopy(P, buf);
        }
    }
    if (P->Color() == plat::clNone || P->Transparent()) return;
    // Full alpha allows a plain fill, a partial one blends over the picture just copied, and zero
    // adds nothing.
    uint8_t a = P->GetAlpha();
    if (a == 255)
        buf.FillRectS(P->ClientRect(), plat::Color32(P->Color()));
    else if (a != 0)
        FillFrameRectAlpha(buf, buf.BoundsRect(), P->Color(), true, a, 1.0);
}

// Brings C's buffer up to date with what lies beneath it, recursing upwards while the parents are
// covered, transparent Kiv controls. Each such parent is refreshed, draws itself over that, and is
// then copied down. The climb ends at a frame, at a form with a form component, at an opaque
// parent, or with the host painting. C's buffer must already have its size.
void RefreshParentBack(TKivUIParentControl* C) {
    TWinControl* p = C->Parent();
    TBitmap32& buf = *C->Buffer();
    if (auto* frame = dynamic_cast<TKivUIBaseFrameControl*>(p)) {
        CopyPart(buf, *frame->GetBuffer(), C->BoundsRect());
    } else if (dynamic_cast<TCustomForm*>(p) && C->DDForm()) {
        CopyPart(buf, *C->DDForm()->GetBuffer(), C->BoundsRect());
    } else if (auto* q = dynamic_cast<TKivUIParentControl*>(p); q && IsClientCovered(q)) {
        // Must come before the recursive call, because CopyPart takes the size to copy from the
        // destination buffer.
        q->Buffer()->SetSize(q->Width(), q->Height());
        if (q->Transparent()) RefreshParentBack(q);
        q->DrawDirectControl(q->Buffer(), q->ClientRect(), q->ClientRect());
        CopyPart(buf, *q->Buffer(), C->BoundsRect());
    } else {
        HostBackCopy(C, buf);
    }
}

// Copies the part of P under Bounds into Dst. A P covered by its children is redrawn on each call;
// otherwise the buffer from its last paint is reused and rendered only if empty. False means P has
// no picture, and the caller has to find another source.
bool KivParentBack(TKivUIParentControl* P, TBitmap32& Dst, const TRect& Bounds) {
    if (IsClientCovered(P)) {
        P->Buffer()->SetSize(P->Width(), P->Height());
        if (P->Transparent()) RefreshParentBack(P);
        P->DrawDirectControl(P->Buffer(), P->ClientRect(), P->ClientRect());
    } else if (P->Buffer()->Empty()) {
        RenderParentBack(P);
    }
    if (P->Buffer()->Empty()) return false;
    CopyPart(Dst, *P->Buffer(), Bounds);
    return true;
}

// The unscaled radius picks the shape and the scaled one is drawn. In the rounded case both
// colours go on unfiltered, clNone included; the square case skips whichever of fill and border is
// clNone.
void DrawDirectBack(TBitmap32& Dst, const TRect& R, plat::TColor Fill, plat::TColor Border, int RawRound,
                    int ScaledRound, uint8_t Alpha, double RoundBorder, double FrameWidth) {
    if (RawRound != 0) {
        DrawRoundRect32(Dst, R, ScaledRound, Border, Fill, Alpha, RoundBorder);
        return;
    }
    if (Fill != plat::clNone) FillFrameRectAlpha(Dst, R, Fill, true, Alpha, 1.0);
    if (Border != plat::clNone) FillFrameRectAlpha(Dst, R, Border, false, Alpha, FrameWidth);
}

// Scale relative to 96 pixels per inch: 144 gives 1.5. Without a screen or a primary monitor the
// result is 1.0.
double PrimaryFactor() {
    if (plat::Screen)
        if (plat::TMonitor* m = plat::Screen->PrimaryMonitor()) return m->PixelsPerInch() / 96.0;
    return 1.0;
}

plat::TColor RandomDesignColor() {
    // The three draws are separate statements because C++ does not fix the evaluation order of
    // operands within one expression, and the channels could otherwise swap. Red goes in the low
    // byte: 1, 2, 3 becomes 0x030201.
    plat::TRandomGenerator& g = plat::GlobalRandom();
    const int r = g.Random(255);
    const int gr = g.Random(255);
    const int b = g.Random(255);
    return static_cast<plat::TColor>(r | (gr << 8) | (b << 16));
}

// Finds the form component through the parent. A parent that is neither a Kiv frame nor a Kiv
// control, such as a plain form, gives null.
TKivFormComponent* ParentDDForm(plat::TWinControl* AParent) {
    if (auto* frame = dynamic_cast<TKivUIBaseFrameControl*>(AParent)) return frame->DDForm();
    if (auto* dd = dynamic_cast<TKivDDFrame*>(AParent)) return dd->DDForm();
    if (auto* kp = dynamic_cast<TKivUIParentControl*>(AParent)) return kp->DDForm();
    return nullptr;
}

// The control's rectangle in the coordinates of the form that holds it, used to read from the
// form's buffer.
TRect ControlWorkRect(plat::TControl* C) {
    TWinControl* p = C->Parent();
    int x = C->Left();
    int y = C->Top();
    if (auto* pf = dynamic_cast<TCustomForm*>(p)) {
        // A control directly on a top-level form, or on a form hosted in a docked Kiv control,
        // needs no shift: its own bounds are already relative to that form.
        auto* dock = dynamic_cast<TKivUIParentControl*>(pf->Parent());
        if ((dock && dock->DockState() == FdkDocked) || !pf->Parent())
            return TRect{x, y, x + C->Width(), y + C->Height()};
    }
    if (auto* frame = dynamic_cast<TKivDDFrame*>(p)) {
        x += frame->Left();
        y += frame->Top();
    } else {
        // Adds up the offsets of the parents and stops before a top-level form, whose Left and Top
        // are a screen position. A control at (5,5) in a panel at (10,20) on the form gives
        // (15,25).
        for (plat::TControl* a = p; a; a = a->Parent()) {
            if (dynamic_cast<TCustomForm*>(a) && !a->Parent()) break;
            x += a->Left();
            y += a->Top();
        }
    }
    return TRect{x, y, x + C->Width(), y + C->Height()};
}

} // namespace control_detail

using namespace control_detail;

namespace {

// The caller takes ownership; both uses here put the result straight into a smart pointer.
TBitmap32* NewBlendBitmap() {
    auto* b = new TBitmap32;
    b->SetDrawMode(plat::dmBlend);
    b->SetCombineMode(plat::cmMerge);
    return b;
}

} // namespace

// ---- construction and binding ----

TKivUIParentControl::TKivUIParentControl(TComponent* AOwner) : TKivControlLinks(AOwner), FBuffer(NewBlendBitmap()) {
    SetControlStyle({plat::csAcceptsControls, plat::csCaptureMouse, plat::csClickEvents, plat::csSetCaption,
                     plat::csOpaque, plat::csDoubleClicks, plat::csReplicatable});
    // A starting value from the primary monitor; GetDfactor prefers the form component's factor
    // once there is one.
    FDfactor = PrimaryFactor();
    FDesignColor = RandomDesignColor();
}

// ---- simple virtuals ----

void TKivUIParentControl::SetAlpha(uint8_t Value) {
    SetAndUpdate(FAlpha, Value);
}

void TKivUIParentControl::SetDockState(TKivUIDockState Value) {
    FDockState = Value;
}

void TKivUIParentControl::SetIsMouseOver(bool Value) {
    if (Value == FMouseOver) return;
    // Stored before the handlers run, so that they already see the new state. The repaint comes
    // last and happens only for controls that change their look under the mouse.
    FMouseOver = Value;
    if (FVirtualDraw && OnVirtualHover) OnVirtualHover(this, Value);
    if (OnMouseHover) OnMouseHover(this);
    if (FMouseMoveChange) UpdateControlCanvas();
}

void TKivUIParentControl::SetTransparent(bool Value) {
    SetAndUpdate(FTransparent, Value);
}

bool TKivUIParentControl::DoDrawBackground(TBitmap32*, const TRect&, uint8_t) {
    return false;
}

TRect TKivUIParentControl::GetWorkRect() {
    return ControlWorkRect(this);
}

TKivSkinManager* TKivUIParentControl::GetSkinManager() {
    if (DDForm()) return DDForm()->GetSkinManager();
    return TKivSkinManager::Default();
}

TKivColorManager* TKivUIParentControl::GetColorManager() {
    if (DDForm()) return DDForm()->ColorManager();
    return TKivColorManager::Default();
}

bool TKivUIParentControl::DoCanSetFocus() {
    // The result reads opposite to the name: true makes MouseDown leave the focus alone and skip
    // the click notification. It can be true only for a control owned by a TKivNoActiveForm, and
    // it is true there unless OnCanSetFocus allows focus.
    if (!dynamic_cast<TKivNoActiveForm*>(Owner())) return false;
    bool canFocus = false;
    if (OnCanSetFocus) OnCanSetFocus(this, canFocus);
    return !canFocus;
}

uint8_t TKivUIParentControl::GetAlpha() {
    // The handler may replace the stored value, so drawing code should call this and not read
    // FAlpha.
    uint8_t a = FAlpha;
    if (OnGetAlpha) OnGetAlpha(this, a);
    return a;
}

plat::TColor TKivUIParentControl::GetBorderColor() {
    return plat::clNone;
}

bool TKivUIParentControl::HasBorder() {
    return GetHaveBorder();
}

bool TKivUIParentControl::GetHaveBorder() {
    // Any starting value other than clNone would do: a handler that leaves it untouched counts as
    // having a border.
    plat::TColor c = plat::clSilver;
    if (OnBorderSelect)
        OnBorderSelect(this, c);
    else
        c = GetBorderColor();
    return c != plat::clNone;
}

void TKivUIParentControl::DrawBackAndBorder() {
    TRect r = ClientRect();
    // A derived class gets the first chance to draw, even when the control is transparent. If it
    // reports true, or the control is transparent, neither colour nor border follows.
    if (DoDrawBackground(FBuffer.get(), FBuffer->BoundsRect(), GetAlpha()) || FTransparent) return;
    plat::TColor b = GetBorderColor();
    if (OnBorderSelect) OnBorderSelect(this, b);
    const int round = GetRoundValue();
    if (round != 0) {
        DrawRoundRect32(*FBuffer, r, round, b, Color(), GetAlpha(), 1.0);
        return;
    }
    if (Color() != plat::clNone) FillFrameRectAlpha(*FBuffer, r, Color(), true, GetAlpha(), 1.0);
    if (b != plat::clNone) FillFrameRectAlpha(*FBuffer, r, b, false, GetAlpha(), 0.5);
}

bool TKivUIParentControl::GetHasChanged() {
    // Reading clears the flag, so a second call returns false until DoHasChanged is called again.
    bool v = FHasChanged;
    FHasChanged = false;
    return v;
}

void TKivUIParentControl::FocusChanged() {
    if (Visible()) UpdateControlCanvas();
}

void TKivUIParentControl::UpdateBackFromParent() {
    // FBuffer must already have its final size, since CopyPart copies just as much as the buffer
    // holds; Paint and GetContentBmp set it right before calling.
    TWinControl* p = Parent();
    TBitmap32& buf = *FBuffer;
    if (auto* frame = dynamic_cast<TKivUIBaseFrameControl*>(p)) {
        TBitmap32* fb = frame->GetBuffer();
        // A frame that has not been drawn yet is bypassed in favour of the form's buffer, which
        // needs form coordinates.
        if (fb->Empty() && frame->DDForm())
            CopyPart(buf, *frame->DDForm()->GetBuffer(), GetWorkRect());
        else
            CopyPart(buf, *fb, BoundsRect());
        return;
    }
    if (dynamic_cast<TCustomForm*>(p) && DDForm()) {
        CopyPart(buf, *DDForm()->GetBuffer(), BoundsRect());
        return;
    }
    auto* kp = dynamic_cast<TKivUIParentControl*>(p);
    if (!kp) {
        HostBackCopy(this, buf);
        return;
    }
    if (!KivParentBack(kp, buf, BoundsRect())) HostBackCopy(this, buf);
}

bool TKivUIParentControl::GetInNcArea() {
    return false;
}

bool TKivUIParentControl::GetNoActiveDropFormShowing() {
    return false;
}

void TKivUIParentControl::GetBackBmp(TBitmap32* BackBuffer, TRect R, bool CreateBmp) {
    if (!Visible() || !BackBuffer) return;
    // The position and clip are refreshed on each call for a visible control, even when the
    // existing snapshot is kept because CreateBmp is false.
    FCurRect = DDForm() && DDForm()->IsDirectUI() ? GetWorkRect() : BoundsRect();
    FCurClip = R;
    if (FBackBmp && !CreateBmp) return;
    if (!FBackBmp) {
        FBackBmp = std::make_unique<TBitmap32>();
        FBackBmp->SetDrawMode(plat::dmOpaque);
        FBackBmp->SetCombineMode(plat::cmMerge);
    }
    // An inverted rectangle would give a negative size, so both sides are held at zero or more.
    FBackBmp->SetSize(std::max(R.Width(), 0), std::max(R.Height(), 0));
    FBackBmp->Clear(0);
    if (!R.IsEmpty()) CopyPart(*FBackBmp, *BackBuffer, R);
}

void TKivUIParentControl::UpdateControlCanvas() {
    // Requests a redraw; nothing is drawn here. A handler in OnNeedPaint takes over completely.
    // Without one, the window is invalidated only if there is a form component and it is not
    // locked.
    if (!Parent() || !GetHaveLoaded() || GetLocked() || !Visible()) return;
    if (OnNeedPaint) {
        OnNeedPaint(this);
        return;
    }
    if (DDForm() && !DDForm()->GetIsLock()) {
        // Makes Paint rebuild the buffer. Without it, a paint of only part of the client area
        // would show the old buffer again.
        FForcePaint = true;
        Invalidate();
    }
}

void TKivUIParentControl::DoHasChanged() {
    FHasChanged = true;
}

void TKivUIParentControl::CancelHasChanged() {
    FHasChanged = false;
}

void TKivUIParentControl::ShowEffect() {
    if (!GetHaveLoaded()) return;
}

void TKivUIParentControl::StopEffect() {}

bool TKivUIParentControl::DoWithMouseWhell(TMessage&) {
    return false;
}

void TKivUIParentControl::Restore() {}

void TKivUIParentControl::BeginUpdate() {
    ++FLockCount;
}

void TKivUIParentControl::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate leaves the count at zero instead of going
    // negative, which would cancel out a later BeginUpdate. With nested calls only the outermost
    // one asks for the redraw.
    FLockCount = std::max(FLockCount - 1, 0);
    if (FLockCount == 0) UpdateControlCanvas();
}

void TKivUIParentControl::DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect) {
    // Arect may be smaller than the control but not larger in either direction; a larger one draws
    // nothing.
    if (!DstBmp || DstBmp->Empty() || Arect.IsEmpty() || Arect.Width() > Width() || Arect.Height() > Height()) return;
    const uint8_t alpha = GetCurAlpha();
    // Recorded before the clip test, so the mouse handlers learn the clip even when nothing of the
    // control is visible in it.
    FCurClip = cliprect;
    TRect clip = IntersectRect(DstBmp->ClipRect(), cliprect);
    if (clip.IsEmpty()) return;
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

void TKivUIParentControl::DrawEffectDirectControl(TBitmap32*, TRect, TRect, uint8_t) {
    // There is no default effect drawing: a class whose effects are drawn this way has to override
    // the method.
    throw EAbstractError();
}

void TKivUIParentControl::DrawControlRect(TBitmap32*, TRect, uint8_t) {}

// ---- non-virtual ----

bool TKivUIParentControl::IsDirectDraw() {
    // Virtual drawing settles the question without asking the handler; otherwise OnGetDrawMode can
    // overrule the form's answer.
    if (FVirtualDraw) return true;
    bool direct = DDForm() && DDForm()->IsDirectUI();
    if (OnGetDrawMode) OnGetDrawMode(this, direct);
    return direct;
}

uint8_t TKivUIParentControl::GetCurAlpha() {
    // Outside virtual drawing and direct UI the alpha is reported as full. OnGetDrawMode is not
    // consulted, so the answer can differ from what IsDirectDraw suggests.
    if (FVirtualDraw || (DDForm() && DDForm()->IsDirectUI())) return GetAlpha();
    return 255;
}

double TKivUIParentControl::GetDfactor() const {
    return DDForm() ? DDForm()->Dfactor() : FDfactor;
}

void TKivUIParentControl::SetDfactor(double Value) {
    if (Value != FDfactor) FDfactor = Value;
}

int TKivUIParentControl::GetValueByDPI(int Value) const {
    return RoundI(Value * FDfactor);
}

int TKivUIParentControl::GetValueByDPI(double Value) const {
    return RoundI(Value * FDfactor);
}

float TKivUIParentControl::GetDValueByDPI(float Value) const {
    return static_cast<float>(Value * FDfactor);
}

int TKivUIParentControl::GetFontValueByDPI(int Value) {
    // Converts a size from the font's resolution to the control's scale. At factor 1.5, a font at
    // 96 pixels per inch turns 12 into 12 / (1 / 1.5) = 18, while one at 144 leaves 12 unchanged
    // because it is already scaled.
    return RoundI(Value / (Font().PixelsPerInch() / 96.0 / GetDfactor()));
}

TRect TKivUIParentControl::GetRectByDPI(const TRect& Value) const {
    return RectAtFactor(Value, GetDfactor());
}

int TKivUIParentControl::GetRoundValue() const {
    const double f = GetDfactor();
    // The radius grows with the scale but does not shrink: 8 becomes 12 at 1.5 and stays 8 at
    // 0.75.
    return f > 1.0 ? RoundI(FRoundValue * f) : FRoundValue;
}

void TKivUIParentControl::SetRoundValue(int Value) {
    SetAndUpdate(FRoundValue, Value);
}

bool TKivUIParentControl::GetHaveLoaded() const {
    // False at design time as well as during loading, so UpdateControlCanvas ignores requests in
    // both cases.
    auto s = ComponentState();
    return !s.Contains(plat::csLoading) && !s.Contains(plat::csReading) && !s.Contains(plat::csDesigning);
}

bool TKivUIParentControl::GetUseSvgRes() const {
    if (!FUseSvgRes) return false;
    return DDForm() ? DDForm()->UseSvgRes() : true;
}

bool TKivUIParentControl::IsPopupShowing() const {
    return PopupMenu() && PopupMenu()->MenuShowing();
}

void TKivUIParentControl::DrawParentBack(TBitmap32* Bmp, const TRect& R) {
    if (!Bmp || Bmp->Empty()) return;
    // R is in this control's client coordinates; the shift turns it into the parent's, which both
    // the buffers and the host fallback below expect.
    TRect src = R.Offset(Left(), Top());
    TBitmap32* source = nullptr;
    // A Kiv parent's saved background is preferred to its buffer. If the chosen bitmap is empty,
    // the parent is painted through the host.
    if (auto* kp = dynamic_cast<TKivUIParentControl*>(Parent()))
        source = kp->BackBmp() ? kp->BackBmp() : kp->Buffer();
    else if (DDForm())
        source = DDForm()->GetBuffer();
    if (source && !source->Empty()) {
        CopyPart(*Bmp, *source, src);
        return;
    }
    if (!Parent()) return;
    plat::TCanvas canvas(*Bmp);
    CopyParentBackgroundRect(Parent(), canvas, src);
}

void TKivUIParentControl::SetEffect(TKivEffect Value) {
    if (Value == FEffect) return;
    FEffect = Value;
    ShowEffect();
}

void TKivUIParentControl::SetTopLayer(bool Value) {
    if (Value == FTopLayer) return;
    FTopLayer = Value;
    if (DDForm() && DDForm()->IsDirectUI()) DDForm()->UpdateTopLayer(this, Value);
}

void TKivUIParentControl::SetMouseMoveChange(bool Value) {
    FMouseMoveChange = Value;
}

void TKivUIParentControl::SetIsMouseDown(bool Value) {
    if (Value == FMouseDown) return;
    FMouseDown = Value;
    if (FMouseMoveChange) UpdateControlCanvas();
}

void TKivUIParentControl::SetDesignColor(plat::TColor Value) {
    FDesignColor = Value;
}

// ---- painting in the own window ----

void TKivUIParentControl::Paint() {
    if (IsDirectDraw() || GetLocked() || Width() <= 0 || Height() <= 0) return;
    const TRect client = ClientRect();
    // The old buffer is enough only when no redraw was requested, a picture exists and the update
    // covers just part of the client area. A full update rebuilds the picture.
    if (!FForcePaint && !FBuffer->Empty() && FUpdateRect != client) {
        // Only the invalid part comes back from the unchanged buffer; the
        // host clips the canvas to it.
        Canvas().Draw(0, 0, *FBuffer);
        return;
    }
    // Cleared before drawing, so that a request made by a drawing handler is kept for the next
    // paint.
    FForcePaint = false;
    FBuffer->SetSize(Width(), Height());
    // The picture beneath is needed only where it can show: through transparency, partial alpha,
    // or outside the rounded corners.
    if (FTransparent || GetAlpha() != 255 || FRoundValue != 0) UpdateBackFromParent();
    DrawBackAndBorder();
    if (OnBeforeDraw) OnBeforeDraw(this, FBuffer.get(), client);
    DrawControlRect(FBuffer.get(), client, GetAlpha());
    if (OnAfterDraw) OnAfterDraw(this, FBuffer.get(), client);
    plat::TDrawMode mode = FBuffer->DrawMode();
    // FBuffer normally blends, which would mix it with the old window content; this copy has to
    // replace it.
    FBuffer->SetDrawMode(plat::dmOpaque);
    Canvas().Draw(0, 0, *FBuffer);
    FBuffer->SetDrawMode(mode);
}

void TKivUIParentControl::GetContentBmp() {
    if (!FBmpContent) FBmpContent.reset(NewBlendBitmap());
    FBmpContent->SetSize(Width(), Height());
    FBmpContent->Clear(0);
    // Reset before drawing so that the test at the end reflects this pass and not an earlier one.
    SetForeignPainted(false);
    // Taken before the drawing scope opens, because IsDirectDraw returns true whenever
    // FVirtualDraw is set.
    const bool direct = IsDirectDraw();
    if (!direct && (FTransparent || GetAlpha() != 255)) {
        FBuffer->SetSize(Width(), Height());
        UpdateBackFromParent();
        CopyPart(*FBmpContent, *FBuffer, FBuffer->BoundsRect());
    }
    {
        // The inner block ends the scope before the children are painted.
        TVirtualDrawScope scope(this);
        DrawDirectControl(FBmpContent.get(), ClientRect(), ClientRect());
    }
    PaintChildrenForContent(DDForm(), this, *FBmpContent);
    if (ForeignPainted() && !direct && !FTransparent) ResetAlpha(*FBmpContent);
}

// ---- mouse ----

TKivUIScrollParentControl* TKivUIParentControl::ScrollParentBeyondClip(int X, int Y) const {
    // Decides whether a mouse position lies past the visible part, in which case the scrolling
    // parent should get it. Only the clip's size is compared and the edge counts as inside: with a
    // 100 by 50 clip, (100,50) stays here and (101,10) is passed on. An empty clip or a parent of
    // another kind gives null.
    if (FCurClip.IsEmpty()) return nullptr;
    if (X <= FCurClip.Width() && Y <= FCurClip.Height()) return nullptr;
    return dynamic_cast<TKivUIScrollParentControl*>(Parent());
}

void TKivUIParentControl::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        // Adding the control's position converts the point to the parent's client coordinates:
        // (5,60) in a control at (10,20) becomes (15,80).
        static_cast<TKivUIParentControl*>(sp)->MouseDown(Button, Shift, X + Left(), Y + Top());
        return;
    }
    // DoCanSetFocus is asked again below for the left button, so an OnCanSetFocus handler can run
    // twice for one click.
    if (!DoCanSetFocus() && !Focused() && CanFocus()) SetFocus();
    if (Button == plat::mbLeft) {
        SetIsMouseDown(true);
        if (!DoCanSetFocus()) {
            // The form component takes precedence; OnCtrlMouseDown is called only when there is
            // none.
            if (DDForm())
                DDForm()->CtrlMouseDown(this);
            else if (OnCtrlMouseDown)
                OnCtrlMouseDown(this);
        }
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TKivUIParentControl::MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        static_cast<TKivUIParentControl*>(sp)->MouseUp(Button, Shift, X + Left(), Y + Top());
        return;
    }
    if (Button == plat::mbLeft) {
        SetIsMouseDown(false);
    } else if (Button == plat::mbRight && PopupMenu()) {
        TPoint p = ClientToScreen({X, Y});
        PopupMenu()->DoPopup(this, p.X, p.Y);
    }
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TKivUIParentControl::MouseMove(plat::TShiftState Shift, int X, int Y) {
    if (TKivUIScrollParentControl* sp = ScrollParentBeyondClip(X, Y)) {
        static_cast<TKivUIParentControl*>(sp)->MouseMove(Shift, X + Left(), Y + Top());
        return;
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

// ---- messages ----

void TKivUIParentControl::HitTest(TMessage& M) {
    TPoint screen = plat::PointFromLParam(M.LParam);
    for (plat::TControl* a = Parent(); a; a = a->Parent()) {
        auto* frame = dynamic_cast<TKivUIBaseFrameControl*>(a);
        // Ordinary parents are passed over, and the nearest virtual frame alone decides: the loop
        // ends after checking it.
        if (!frame || !frame->VirtualFrame()) continue;
        TRect bounds = BoundsRect();
        // BoundsRect is relative to the direct parent, so a control nested deeper is mapped into
        // the frame through screen coordinates before the two rectangles are compared.
        if (Parent() != frame) {
            TPoint o = frame->ScreenToClient(ClientToScreen({0, 0}));
            bounds = TRect{o.X, o.Y, o.X + Width(), o.Y + Height()};
        }
        TRect area = IntersectRect(frame->ClipRect(), bounds);
        TPoint p = frame->ScreenToClient(screen);
        if (!area.Contains(p.X, p.Y)) {
            // Lets the mouse message fall through to the window beneath, since this part of the
            // control is scrolled or clipped out of view.
            M.Result = plat::HTTRANSPARENT;
            return;
        }
        break;
    }
    if (DDForm() && DDForm()->Sizeable() && !DDForm()->IsDirectUI()) {
        TRect w = DDForm()->GetWorkRect();
        TPoint p = ScreenToClient(screen);
        TRect b = BoundsRect();
        if (Parent() != DDForm()->GetParentForm()) b = GetWorkRect();
        // Gives up a strip at the left, right and bottom where the control reaches the edge of the
        // form's work area, so the form can be resized there. For a control 200 wide these are X
        // below 5 and X above 195.
        if ((w.Left >= b.Left && p.X < 5) || (b.Right >= w.Right && p.X > Width() - 5) ||
            (b.Bottom >= w.Bottom && p.Y > Height() - 5)) {
            M.Result = plat::HTTRANSPARENT;
            return;
        }
    }
    TCustomControl::WndProc(M);
}

void TKivUIParentControl::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::WM_PAINT:
        // The host's invalid rectangle stands for the window's update rectangle.
        if (M.LParam) FUpdateRect = reinterpret_cast<plat::PAINTSTRUCT*>(M.LParam)->rcPaint;
        TCustomControl::WndProc(M);
        return;
    // Reported as done without erasing: Paint copies a picture of the full control size, and
    // erasing first would only cause flicker.
    case plat::WM_ERASEBKGND: M.Result = 1; return;
    case plat::WM_NCPAINT:
        if (IsDirectDraw()) {
            M.Result = 1;
            return;
        }
        TCustomControl::WndProc(M);
        return;
    case plat::WM_NCHITTEST: HitTest(M); return;
    case plat::WM_SETFOCUS:
        // The base handles the message first, so the redraw from FocusChanged comes after its
        // focus handling.
        TCustomControl::WndProc(M);
        FocusChanged();
        if (IsPopupShowing() && DDForm()) DDForm()->CtrlMouseDown(this);
        return;
    case plat::WM_KILLFOCUS:
        TCustomControl::WndProc(M);
        FocusChanged();
        return;
    case plat::WM_WINDOWPOSCHANGED:
        TCustomControl::WndProc(M);
        if (!IsDirectDraw()) Invalidate();
        return;
    case plat::CM_VISIBLECHANGED:
        TCustomControl::WndProc(M);
        if (Visible() || IsDirectDraw()) UpdateControlCanvas();
        return;
    case plat::CM_ENABLEDCHANGED:
    case plat::CM_COLORCHANGED:
    case plat::CM_FONTCHANGED:
    case plat::CM_TEXTCHANGED:
        TCustomControl::WndProc(M);
        UpdateControlCanvas();
        return;
    case plat::CM_CURSORCHANGED:
        TCustomControl::WndProc(M);
        if (FVirtualDraw && OnVirtualCursorChange) OnVirtualCursorChange(this);
        return;
    case plat::CM_MOUSEENTER:
        TCustomControl::WndProc(M);
        if (!FMouseOver) SetIsMouseOver(true);
        return;
    case plat::CM_MOUSELEAVE:
        TCustomControl::WndProc(M);
        if (KivHint()) KivHint()->HideHint(this);
        if (FMouseOver) SetIsMouseOver(false);
        return;
    case plat::CM_HINTSHOW:
        if (!ShowKivHint(M)) TCustomControl::WndProc(M);
        return;
    case plat::CN_KEYDOWN:
        if (DDForm()) {
            // The form component works on a copy, so if it does not claim the key, the base still
            // receives the message unchanged.
            TMessage copy = M;
            if (DDForm()->DoWithShortCut(copy)) {
                M.Result = 1;
                return;
            }
        }
        TCustomControl::WndProc(M);
        return;
    default: TCustomControl::WndProc(M);
    }
}

// Each candidate gets its own copy of the message, so changes made by one do not reach the next.
// Non-visual components are asked directly, whereas a Kiv control is asked only while it reports
// an open no-activate drop form.
bool OfferWheelToFormComponents(plat::TCustomForm* AForm, const TMessage& Msg) {
    return OfferToFormComponents(AForm, [&Msg](TComponent* c) {
        TMessage copy = Msg;
        if (auto* nv = dynamic_cast<TKivNonVisComponent*>(c)) return nv->DoWithMouseWhell(copy);
        auto* p = dynamic_cast<TKivUIParentControl*>(c);
        return p && p->GetNoActiveDropFormShowing() && p->DoWithMouseWhell(copy);
    });
}

} // namespace kiv
