/*
 * Paints a container's visible children into a bitmap and builds the pictures an embedded frame
 * needs: the background behind it, its content with children, and the picture before a show
 * effect. PaintChildren is the shared walk; it recurses through PaintKivChildrenAt and
 * PaintFormChildrenAt, which choose the clip and the options. A frame fills its buffer with
 * BuildBuffer (back copy, then colour), GetContentBmp lays the children over a copy of it, and
 * ShowByEffect prepares the previous picture for the effect a derived class plays. One global flag
 * records host-painted controls, so it must be cleared before a snapshot and read right after.
 */
#include "ui/KivUI/frames.h"

#include <algorithm>

#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace control_detail;
using plat::TCustomForm;
using plat::TWinControl;

namespace {

// A snapshot painted a non-Kiv control: the whole snapshot loses its alpha.
// UI thread only, like all painting.
bool GForeignPainted = false;

// The caller owns the result; the users here put it straight into a unique_ptr.
TBitmap32* NewBlendBitmap() {
    auto* b = new TBitmap32;
    b->SetDrawMode(plat::dmBlend);
    b->SetCombineMode(plat::cmMerge);
    return b;
}

// Filled by position, so the order of the fields matters: {true, false, true, true} paints form
// children and flags graphic controls but leaves out the hook before the paint.
struct TPaintOpts {
    bool FormCase;      // embedded forms paint their children
    bool BeforeHook;    // DoBeforeCtrlSnapShot
    bool AfterHook;     // DoAfterCtrlSnapShot
    bool FlagOnGraphic; // a host-painted graphic control marks the snapshot
};

// A host graphic control: the host paints it into Bmp at its place.
void PaintForeignGraphic(plat::TControl* Child, TBitmap32& Bmp, const TRect& D) {
    plat::TCanvas canvas(Bmp);
    Child->PaintTo(canvas, D.Left, D.Top);
}

// A host windowed control: a white picture of its size painted by the host
// (there is no WM_PRINT), retouched by the decorator's hooks, drawn over D.
void PaintForeignWindowed(TKivFormComponent* FormComp, plat::TControl* Child, TBitmap32& Bmp, const TRect& D,
                          const TPaintOpts& Opts) {
    TBitmap32 tmp;
    tmp.SetCombineMode(plat::cmMerge);
    tmp.SetDrawMode(plat::dmOpaque);
    tmp.SetSize(Child->Width(), Child->Height());
    // White with full alpha, so places the control leaves unpainted come out white instead of
    // undefined.
    tmp.Clear(0xFFFFFFFF);
    // The hooks belong to window mode; under direct UI the control's plain picture is used.
    const bool hooks = FormComp && !FormComp->IsDirectUI();
    if (hooks && Opts.BeforeHook) FormComp->DoBeforeCtrlSnapShot(Child, &tmp);
    plat::TCanvas canvas(tmp);
    Child->PaintTo(canvas, 0, 0);
    if (hooks && Opts.AfterHook) FormComp->DoAfterCtrlSnapShot(Child, &tmp);
    // tmp is in opaque mode, so its pixels replace those below instead of blending with them.
    Bmp.Draw(D.Left, D.Top, tmp);
}

// Declared ahead because PaintChildren and these two call each other to go down the tree.
void PaintKivChildrenAt(TKivFormComponent* FormComp, TWinControl* Parent, TBitmap32* Bmp, const TRect& R,
                        const TRect& Clip);
void PaintFormChildrenAt(TKivFormComponent* FormComp, plat::TForm* Container, TBitmap32* Bmp, const TRect& R,
                         const TRect& Clip);

// R places Parent in Bmp; K clips its children. A container cut by its own
// parent keeps its origin at D, its clip shrinks to C.
void PaintChildren(TKivFormComponent* FormComp, TWinControl* Parent, TBitmap32* Bmp, const TRect& R, const TRect& K,
                   const TPaintOpts& Opts) {
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        plat::TControl* child = Parent->Controls(i);
        if (!child->Visible()) continue;
        // Only R's left and top count here. With R at (10, 10) and a child at (5, 5, 25, 25), D is
        // (15, 15, 35, 35); a clip K of (0, 0, 20, 20) then leaves C as (15, 15, 20, 20).
        const TRect D = child->BoundsRect().Offset(R.Left, R.Top);
        const TRect C = IntersectRect(D, K);
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(child)) {
            if (C.IsEmpty()) continue;
            TVirtualDrawScope scope(g);
            g->DrawDirectControl(Bmp, D, C);
        } else if (auto* k = dynamic_cast<TKivUIParentControl*>(child)) {
            // A control playing an effect of its own is left out, children too.
            if (k->Effect() != FfeNone) continue;
            // Done before the drawing and before PaintKivChildrenAt asks for GetNcClip, so both
            // work with updated scroll bars.
            if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(k)) s->UpdateScrollBars();
            if (!C.IsEmpty()) {
                TVirtualDrawScope scope(k);
                k->DrawDirectControl(Bmp, D, C);
            }
            // D stays the origin and C becomes the clip: the children keep their places although
            // part of the container is cut off.
            if (k->ControlCount() > 0 && !C.IsEmpty()) PaintKivChildrenAt(FormComp, k, Bmp, D, C);
        } else if (auto* f = dynamic_cast<plat::TForm*>(child); f && Opts.FormCase) {
            // With FormCase off a nested form does not enter here. Being a windowed control too,
            // it falls to the next branch and is painted by the host.
            if (f->ControlCount() > 0 && !C.IsEmpty()) PaintFormChildrenAt(FormComp, f, Bmp, D, C);
        } else if (auto* w = dynamic_cast<TWinControl*>(child)) {
            if (w->Width() <= 0 || w->Height() <= 0) continue;
            PaintForeignWindowed(FormComp, w, *Bmp, D, Opts);
            GForeignPainted = true;
            // The window's own picture is already in Bmp, so its children must follow to lie on
            // top of it.
            if (w->ControlCount() > 0) PaintKivChildren(FormComp, w, Bmp, D);
        } else {
            PaintForeignGraphic(child, *Bmp, D);
            if (Opts.FlagOnGraphic) GForeignPainted = true;
        }
    }
}

} // namespace

namespace control_detail {

// Lets the control bases outside this file run the same protocol as GetContentBmp: clear the flag,
// paint, then test it.
bool ForeignPainted() {
    return GForeignPainted;
}

void SetForeignPainted(bool Value) {
    GForeignPainted = Value;
}

// Colour bits stay as they are: 0x00C0C0C0 becomes 0xFFC0C0C0.
void ResetAlpha(TBitmap32& Bmp) {
    TColor32* p = Bmp.Bits();
    // The width is widened before the multiplication, so a large bitmap cannot overflow int; an
    // empty one gives n = 0 and p is not touched.
    for (size_t i = 0, n = static_cast<size_t>(Bmp.Width()) * Bmp.Height(); i < n; ++i)
        p[i] |= 0xFF000000u;
}

void PaintChildrenForContent(TKivFormComponent* FormComp, TWinControl* Parent, TBitmap32& Bmp) {
    PaintChildren(FormComp, Parent, &Bmp, TRect{0, 0, 0, 0}, Parent->ClientRect(), TPaintOpts{true, false, true, true});
}

} // namespace control_detail

namespace {

void PaintKivChildrenAt(TKivFormComponent* FormComp, TWinControl* Parent, TBitmap32* Bmp, const TRect& R,
                        const TRect& Clip) {
    // A scroll parent narrows the clip to its inner area, moved from its own coordinates to Bmp's;
    // the clip handed down still bounds it.
    TRect k = Clip;
    if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(Parent))
        k = IntersectRect(s->GetNcClip().Offset(R.Left, R.Top), Clip);
    PaintChildren(FormComp, Parent, Bmp, R, k, TPaintOpts{true, true, true, true});
}

void PaintFormChildrenAt(TKivFormComponent* FormComp, plat::TForm* Container, TBitmap32* Bmp, const TRect& R,
                         const TRect& Clip) {
    PaintChildren(FormComp, Container, Bmp, R, Clip, TPaintOpts{false, false, false, true});
}

} // namespace

void PaintKivChildren(TKivFormComponent* FormComp, TWinControl* Parent, TBitmap32* Bmp, TRect R) {
    if (!Parent || !Bmp) return;
    // At the top of a walk the container's rectangle serves as both place and clip.
    PaintKivChildrenAt(FormComp, Parent, Bmp, R, R);
}

void PaintFormChildren(TKivFormComponent* FormComp, plat::TForm* Container, TBitmap32* Bmp, TRect R) {
    if (!Container || !Bmp) return;
    PaintFormChildrenAt(FormComp, Container, Bmp, R, R);
}

// ---- TKivUIBaseFrameControl ----

TKivUIBaseFrameControl::TKivUIBaseFrameControl(TKivFormComponent* Aowner)
    : TForm(Aowner), FDDForm(Aowner), FBuffer(NewBlendBitmap()) {
    SetControlStyle({plat::csAcceptsControls, plat::csCaptureMouse, plat::csClickEvents, plat::csDoubleClicks,
                     plat::csReplicatable});
    SetBorderStyle(plat::bsNone);
    // Runs inside the constructor, when no derived part exists yet: virtual calls InitFrame makes
    // on the frame reach this class's versions.
    if (FDDForm) FDDForm->InitFrame(this);
}

TKivUIBaseFrameControl::~TKivUIBaseFrameControl() = default;

void TKivUIBaseFrameControl::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TForm::Notification(AComponent, Operation);
}

void TKivUIBaseFrameControl::SetParent(TWinControl* AParent) {
    TForm::SetParent(AParent);
    // Follows the inherited call, so the frame already sits in its new parent when the DPI is
    // applied; removal from a parent (null) changes nothing.
    if (AParent && FDDForm) FDDForm->SetFrameControlDpi(this);
}

bool TKivUIBaseFrameControl::GetCanDraw() {
    return true;
}

void TKivUIBaseFrameControl::SetEffect(TKivEffect Value) {
    if (Value != FEffect) FEffect = Value;
}

// The frame's bounds in the coordinates of the top-level form. Directly on that form they fit
// already; otherwise the offsets of the parents in between are added. A frame at (5, 5) in a panel
// at (10, 20) on the form starts at (15, 25).
TRect TKivUIBaseFrameControl::GetWorkRect() {
    TWinControl* p = Parent();
    if (dynamic_cast<TCustomForm*>(p) && !p->Parent()) return BoundsRect();
    int x = 0;
    int y = 0;
    if (auto* dd = dynamic_cast<TKivDDFrame*>(p)) {
        x = dd->Left();
        y = dd->Top();
    } else {
        for (plat::TControl* a = p; a; a = a->Parent()) {
            // The top-level form ends the sum: its own Left and Top are screen positions and must
            // not count.
            if (dynamic_cast<TCustomForm*>(a) && !a->Parent()) break;
            x += a->Left();
            y += a->Top();
        }
    }
    return BoundsRect().Offset(x, y);
}

TRect TKivUIBaseFrameControl::GetCurClip() {
    return GetWorkRect();
}

TRect TKivUIBaseFrameControl::GetDrawRect() {
    if (auto* dd = dynamic_cast<TKivDDFrame*>(Parent())) return BoundsRect().Offset(dd->Left(), dd->Top());
    // Uses the rectangle the Kiv parent currently holds as its place, unlike GetWorkRect, which
    // adds up the Left and Top of the parents.
    if (auto* kp = dynamic_cast<TKivUIParentControl*>(Parent()))
        return BoundsRect().Offset(kp->CurRect().Left, kp->CurRect().Top);
    return BoundsRect();
}

TRect TKivUIBaseFrameControl::GetClipRect() {
    return ClientRect();
}

void TKivUIBaseFrameControl::SnapPrevBmp() {
    // Without a decorator there is no picture to take.
    if (!FDDForm) return;
    const TRect r = GetDrawRect();
    if (!FBmpPrv) FBmpPrv.reset(NewBlendBitmap());
    FBmpPrv->Delete();
    // Clamped because a rectangle with its sides reversed would give a negative size.
    FBmpPrv->SetSize(std::max(r.Width(), 0), std::max(r.Height(), 0));
    CopyPart(*FBmpPrv, *FDDForm->GetBuffer(), r);
}

void TKivUIBaseFrameControl::GetContentBmp() {
    // The flag is global and may still be set from an earlier snapshot.
    GForeignPainted = false;
    if (!FBmpContent) FBmpContent.reset(NewBlendBitmap());
    FBmpContent->Delete();
    FBmpContent->SetSize(Width(), Height());
    // The buffer is empty until BuildBuffer or Paint has sized it; the children are then painted
    // without a background.
    if (!FBuffer->Empty()) CopyPart(*FBmpContent, *FBuffer, FBuffer->BoundsRect());
    PaintChildren(FDDForm, this, FBmpContent.get(), TRect{0, 0, 0, 0}, ClientRect(),
                  TPaintOpts{false, true, true, false});
    // One host-painted child is enough to make the whole snapshot opaque.
    if (GForeignPainted) ResetAlpha(*FBmpContent);
}

// FromPaint tells a window paint from a rebuild by BuildBuffer and decides whose buffer supplies
// the back. The source rectangle must match that buffer: BoundsRect for the direct parent's
// picture, form coordinates for the decorator's.
void TKivUIBaseFrameControl::CopyBack(bool FromPaint) {
    TWinControl* p = Parent();
    TBitmap32& buf = *FBuffer;
    if (dynamic_cast<TCustomForm*>(p) && FDDForm) {
        CopyPart(buf, *FDDForm->GetBuffer(), BoundsRect());
        return;
    }
    if (auto* dd = dynamic_cast<TKivDDFrame*>(p); dd && !FromPaint) {
        if (dd->DDForm()) {
            CopyPart(buf, *dd->DDForm()->GetBuffer(), BoundsRect().Offset(dd->Left(), dd->Top()));
            return;
        }
    }
    if (auto* kp = dynamic_cast<TKivUIParentControl*>(p)) {
        if (FromPaint) {
            // For a covered parent the buffer is made anew on the spot, in this order: size, the
            // back behind it if transparent, then its own drawing. The copy below would otherwise
            // take what was left in it.
            if (IsClientCovered(kp)) {
                kp->Buffer()->SetSize(kp->Width(), kp->Height());
                if (kp->Transparent()) RefreshParentBack(kp);
                kp->DrawDirectControl(kp->Buffer(), kp->ClientRect(), kp->ClientRect());
            }
            CopyPart(buf, *kp->Buffer(), BoundsRect());
        } else if ((kp->Buffer()->Empty() || kp->Alpha() == 0) && kp->DDForm()) {
            // A parent with an empty buffer or zero alpha has no picture to offer, so the back
            // comes from the form's buffer, hence GetWorkRect.
            CopyPart(buf, *kp->DDForm()->GetBuffer(), GetWorkRect());
        } else {
            CopyPart(buf, *kp->Buffer(), BoundsRect());
        }
        return;
    }
    // Reached for other parents, for none, and for a DD frame that is painting or has no
    // decorator.
    HostBackCopy(this, buf);
}

void TKivUIBaseFrameControl::FillColor() {
    if (Color() == plat::clNone || FTransparent) return;
    // Alpha 255 fills solidly, 0 leaves the back as it is, and values between blend the colour
    // over what CopyBack put there, so the copy has to come first.
    if (FAlpha == 255)
        FBuffer->FillRectS(ClientRect(), plat::Color32(Color()));
    else if (FAlpha != 0)
        FillFrameRectAlpha(*FBuffer, FBuffer->BoundsRect(), Color(), true, FAlpha, 1.0);
}

void TKivUIBaseFrameControl::BuildBuffer() {
    FBuffer->SetSize(Width(), Height());
    // An opaque frame skips the copy, as the fill would cover it.
    if (FTransparent || FAlpha != 255) CopyBack(false);
    FillColor();
}

TBitmap32* TKivUIBaseFrameControl::GetBuffer() {
    BuildBuffer();
    return FBuffer.get();
}

bool TKivUIBaseFrameControl::GetVirtualFrame() {
    return false;
}

void TKivUIBaseFrameControl::UpdateControlBacks() {
    if (FDDForm) FDDForm->UpdateControlBacks(this);
}

void TKivUIBaseFrameControl::DoFrameEffect() {}

void TKivUIBaseFrameControl::StopFrameEffect() {}

double TKivUIBaseFrameControl::GetDfactor() const {
    if (FDDForm) return FDDForm->Dfactor();
    return PrimaryFactor();
}

int TKivUIBaseFrameControl::GetValueByDPI(int Value) const {
    const double f = GetDfactor();
    // Factors of 1 or less leave the value alone; at 1.5 a value of 10 becomes 15.
    return f > 1.0 ? RoundI(Value * f) : Value;
}

int TKivUIBaseFrameControl::GetFontValueByDPI(int Value) {
    // The font's own PPI is divided out, so a font already scaled is not scaled twice: at factor
    // 1.5 a value of 12 gives 18 for a 96 PPI font but stays 12 for a 144 PPI one.
    return RoundI(Value / (Font().PixelsPerInch() / 96.0 / GetDfactor()));
}

TRect TKivUIBaseFrameControl::GetRectByDPI(const TRect& Value) const {
    return RectAtFactor(Value, GetDfactor());
}

// Does nothing for a visible frame. Under direct UI it makes the frame visible, notes the effect
// and takes the picture before; DoFrameEffect has to be called later, when the form paints. In
// window mode it starts the effect itself, and the frame takes its size from AprvBmp; without that
// bitmap it is simply shown.
void TKivUIBaseFrameControl::ShowByEffect(TKivEffect Aeffect, TBitmap32* AprvBmp) {
    if (Visible()) return;
    const bool direct = FDDForm && FDDForm->IsDirectUI();
    if (direct) {
        SetVisible(true);
    } else {
        if (!AprvBmp) {
            Show();
            return;
        }
        SetBounds(Left(), Top(), AprvBmp->Width(), AprvBmp->Height());
    }
    SetEffect(Aeffect);
    if (Aeffect == FfeNone) {
        Show();
        return;
    }
    if (!FBmpPrv) FBmpPrv.reset(NewBlendBitmap());
    FBmpPrv->Delete();
    if (direct) {
        // Taken now, while the form's buffer still holds the picture without the frame.
        SnapPrevBmp();
        return;
    }
    FBmpPrv->SetSize(AprvBmp->Width(), AprvBmp->Height());
    CopyPart(*FBmpPrv, *AprvBmp, AprvBmp->BoundsRect());
    DoFrameEffect();
}

void TKivUIBaseFrameControl::SetTopLayer(bool Value) {
    if (Value == FTopLayer) return;
    FTopLayer = Value;
    if (FDDForm && FDDForm->IsDirectUI()) FDDForm->UpdateTopLayer(this, Value);
}

void TKivUIBaseFrameControl::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Invalidate();
}

void TKivUIBaseFrameControl::Paint() {
    FBuffer->SetSize(Width(), Height());
    if (OnBeforeDraw) OnBeforeDraw(this, FBuffer.get());
    if (FTransparent || FAlpha != 255) CopyBack(true);
    FillColor();
    if (OnAfterDraw) OnAfterDraw(this, FBuffer.get());
    // The buffer normally blends; for this one draw it has to replace the window's pixels. The old
    // mode is put back because later uses of the buffer count on it.
    plat::TDrawMode mode = FBuffer->DrawMode();
    FBuffer->SetDrawMode(plat::dmOpaque);
    Canvas().Draw(0, 0, *FBuffer);
    FBuffer->SetDrawMode(mode);
}

void TKivUIBaseFrameControl::WMPaint(plat::HDC Dc) {
    // The canvas borrows the DC for this paint and lets go of it afterwards, so no stale handle
    // remains.
    Canvas().SetHandle(Dc);
    Paint();
    Canvas().SetHandle(nullptr);
}

void TKivUIBaseFrameControl::MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) {
    TForm::MouseDown(Button, Shift, X, Y);
    if (FDDForm) FDDForm->CtrlMouseDown(this);
}

void TKivUIBaseFrameControl::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::WM_SIZE:
        if (FDDForm && !FDDForm->IsDirectUI()) Invalidate();
        TForm::WndProc(M);
        return;
    // Claims the erase as done: Paint covers the client area itself, and a separate erase would
    // flicker.
    case plat::WM_ERASEBKGND: M.Result = 1; return;
    case plat::WM_NCHITTEST:
        // The frame never takes the mouse itself; the host goes on beneath it.
        if (Parent()) {
            M.Result = plat::HTTRANSPARENT;
            return;
        }
        TForm::WndProc(M);
        return;
    default: TForm::WndProc(M);
    }
}

// ---- TKivDDFrame ----

TKivDDFrame::TKivDDFrame(TComponent* AOwner)
    : TCustomControl(AOwner), FBuffer(NewBlendBitmap()), FImgMask(NewBlendBitmap()),
      FMaskPadding(std::make_unique<TKivUIRect>()) {
    SetControlStyle({plat::csAcceptsControls, plat::csCaptureMouse, plat::csClickEvents, plat::csDoubleClicks,
                     plat::csReplicatable, plat::csAlignWithMargins});
}

TKivDDFrame::~TKivDDFrame() = default;

void TKivDDFrame::SetImgMask(const TBitmap32* Value) {
    // Null is ignored, so it does not clear the mask; the own bitmap is skipped to avoid assigning
    // it to itself.
    if (Value && Value != FImgMask.get()) FImgMask->Assign(*Value);
}

void TKivDDFrame::WndProc(TMessage& M) {
    switch (M.Msg) {
    case plat::WM_NCHITTEST: M.Result = plat::HTTRANSPARENT; return;
    case plat::WM_ERASEBKGND:
    case plat::WM_NCPAINT: M.Result = 1; return;
    default: TCustomControl::WndProc(M);
    }
}

} // namespace kiv
