/*
 * Implements a tree of controls that share the single canvas of the TUiRoot at the top. Mouse
 * input enters at the root and is passed down one container at a time by hit test, in coordinates
 * relative to each control, unless a captured control takes it first. Painting works the other
 * way: a control asks its ancestors for its clipped canvas rectangle, paints the background behind
 * it, then itself and its children, and the root flushes the result. Size, visibility and child
 * changes make the containing TUiContainer lay out its children again, with counters that stop
 * recursion and hold back repaints. Handlers may free the control that calls them, so methods copy
 * its alive token beforehand and test it before touching members again.
 */
#include "ui/pui/base.h"

#include <algorithm>

namespace pui {

namespace {

// Shared by all roots and not owned. ReleaseTreeState and DoDestroy clear it so that it does not
// outlive the control it points to.
TUiControl* g_Hovered = nullptr;
TUiHintHook g_HintHook;

// Restores the clip whatever the painting step does.
class TClipRestore {
public:
    // Old must be the clip that was in force before the caller narrowed it. The canvas is held by
    // reference and has to outlive this object.
    TClipRestore(TUiCanvas& Canvas, const TRect& Old) : FCanvas(Canvas), FOld(Old) {}
    ~TClipRestore() { FCanvas.SetClip(FOld); }

private:
    TUiCanvas& FCanvas;
    TRect FOld;
};

} // namespace

// Returns the replaced hook so that a caller can put it back later.
TUiHintHook UiSetHintHook(TUiHintHook Hook) {
    TUiHintHook old = std::move(g_HintHook);
    g_HintHook = std::move(Hook);
    return old;
}

// ---- TUiControl -------------------------------------------------------------

void TUiControl::Free() {
    // An OnDestroy handler that calls Free again ends here, because the state is set before
    // DoDestroy runs.
    if (FControlState.Contains(plat::csDestroying)) return;
    *FAlive = false;
    // Must come while FParent is still linked: the root is found by walking up, and it is the root
    // that holds focus and capture.
    ReleaseTreeState();
    FControlState = {plat::csDestroying};
    // Runs before the delete, so overrides and handlers still see a complete object, which a
    // destructor could not offer.
    DoDestroy();
    FControlState = {};
    delete this;
}

void TUiControl::DoCreate() {
    FOutMargins = {};
}

void TUiControl::DoDestroy() {
    if (OnDestroy) OnDestroy(this);
    if (FDestroyNotfiyParent) {
        // The function is moved out before the call because RemoveChild, which it leads to, resets
        // this same member; otherwise the function would be destroyed while running.
        auto notify = std::move(FDestroyNotfiyParent);
        FDestroyNotfiyParent = nullptr;
        notify(this);
    }
    // ReleaseTreeState did this too, but handlers have run since. A pointer left behind would be
    // dereferenced by the next SetHoverControl.
    if (g_Hovered == this) g_Hovered = nullptr;
}

// Covers the whole subtree: taking out a panel also drops the hover, focus or capture held by a
// button inside it. No leave handler is called.
void TUiControl::ReleaseTreeState() {
    if (g_Hovered && g_Hovered->IsWithin(this)) g_Hovered = nullptr;
    if (TUiRoot* r = Root()) r->Forget(this);
}

// A control counts as being within itself, which ReleaseTreeState and Forget rely on.
bool TUiControl::IsWithin(const TUiControl* Ctrl) const {
    for (const TUiControl* c = this; c; c = c->FParent)
        if (c == Ctrl) return true;
    return false;
}

// Gives null when the topmost ancestor is not a TUiRoot, so a detached subtree has no canvas,
// focus or capture. Callers have to test the result.
TUiRoot* TUiControl::Root() const {
    const TUiControl* c = this;
    while (c->FParent)
        c = c->FParent;
    return dynamic_cast<TUiRoot*>(const_cast<TUiControl*>(c));
}

// The setters report the change, not the new value: going from 10 to 25 passes 15. Anchored
// children and layers are adjusted by such increments.
void TUiControl::SetLeft(int Value) {
    if (Value == FLeft) return;
    const int d = Value - FLeft;
    FLeft = Value;
    SizeChanged(d, 0, 0, 0);
}

void TUiControl::SetTop(int Value) {
    if (Value == FTop) return;
    const int d = Value - FTop;
    FTop = Value;
    SizeChanged(0, d, 0, 0);
}

void TUiControl::SetWidth(int Value) {
    if (Value == FWidth) return;
    const int d = Value - FWidth;
    FWidth = Value;
    SizeChanged(0, 0, d, 0);
}

void TUiControl::SetHeight(int Value) {
    if (Value == FHeight) return;
    const int d = Value - FHeight;
    FHeight = Value;
    SizeChanged(0, 0, 0, d);
}

// Stores all four values before the one notification, so handlers never see a half-applied
// rectangle. Unlike the single setters it notifies even when nothing changed, so OnSizeChanged can
// fire on a layout pass that leaves the control in place.
void TUiControl::SetBound(int iLeft, int iTop, int iWidth, int iHeight) {
    const int dl = iLeft - FLeft, dt = iTop - FTop, dw = iWidth - FWidth, dh = iHeight - FHeight;
    FLeft = iLeft;
    FTop = iTop;
    FWidth = iWidth;
    FHeight = iHeight;
    SizeChanged(dl, dt, dw, dh);
}

void TUiControl::SizeChanged(int, int, int, int) {
    if (FControlState.Contains(plat::csLoading)) return;
    auto alive = FAlive;
    if (Visible() && FParent) {
        // During the parent's own AlignChilds this returns at once, because FSizeLock is raised
        // there. That is what ends the cycle of layout, SetBound and SizeChanged.
        FParent->ReAlign(this);
        if (!*alive) return;
        if (Visible()) RePaint();
    }
    if (*alive && OnSizeChanged) OnSizeChanged(this);
}

void TUiControl::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    auto alive = FAlive;
    // Needed on hiding as well as showing, since hidden docked children take up no room and their
    // siblings move into the gap.
    if (FParent) FParent->ReAlign(this);
    if (!*alive) return;
    // Also called when hiding: RePaint then draws only the parent's background over the area,
    // which erases the control.
    RePaint();
    if (*alive && OnVisiable) OnVisiable(this);
}

// A disabled ancestor disables the subtree without altering the children's own flags, so they
// return to their former state when it is enabled again.
bool TUiControl::Enabled() const {
    return FEnabled && (!FParent || FParent->Enabled());
}

void TUiControl::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    if (Visible()) RePaint();
}

TUiStatus TUiControl::GetStatus() const {
    return Enabled() ? FMouseStatus : usDisable;
}

// FMouseStatus is kept even while the control is disabled; GetStatus merely masks it with
// usDisable. Parents hear of the change before the repaint.
void TUiControl::SetMouseStatus(TUiStatus Value) {
    if (FControlState.Contains(plat::csDestroying) || Value == FMouseStatus) return;
    FMouseStatus = Value;
    auto alive = FAlive;
    if (FParent) FParent->ChildStatusChanged(this, Value);
    if (*alive && Visible()) RePaint();
}

void TUiControl::SetAlign(TUiCtrlAlign Value) {
    if (Value == FAlign) return;
    FAlign = Value;
    if (FParent) FParent->ReAlign(this);
}

// Sets only the link. The child list is kept by AddChild and RemoveChild, which call this as one
// of their steps.
void TUiControl::SetParent(TUiContainer* Value) {
    FParent = Value;
    ParentChanged();
}

bool TUiControl::SetFocus() {
    TUiRoot* r = Root();
    if (!FFocusable || !r) return false;
    return r->SetFocus(this);
}

// Does nothing unless this control holds the focus, so it cannot take the focus from another one.
void TUiControl::KillFocus() {
    TUiRoot* r = Root();
    if (FFocusable && r && FFocused) r->SetFocus(nullptr);
}

void TUiControl::SetCapture() {
    if (TUiRoot* r = Root()) r->SetCapture(this);
}

void TUiControl::UnCapture() {
    if (TUiRoot* r = Root()) r->SetCapture(nullptr);
}

TUiControl* TUiControl::GetCaptured() const {
    TUiRoot* r = Root();
    return r ? r->GetCaptured() : nullptr;
}

bool TUiControl::IsMouseOver() const {
    return g_Hovered == this;
}

TUiControl* TUiControl::HoverControl() {
    return g_Hovered;
}

void TUiControl::SetHoverControl(TUiControl* C) {
    if (C == g_Hovered) return;
    TUiControl* old = g_Hovered;
    // Moved before the leave call, so IsMouseOver is already false for the old control in its
    // leave handler, and a nested call for the same C returns at once.
    g_Hovered = C;
    if (old) old->MouseLeave();
    // The leave handler may have freed C (or moved the hover on).
    if (C && g_Hovered == C) C->MouseEnter();
}

void TUiControl::MouseEnter() {
    auto alive = FAlive;
    if (ShowHint() && !GetHint().empty() && g_HintHook.Show) {
        g_HintHook.Show(this, GetHint());
        if (!*alive) return;
    }
    if (TUiRoot* r = Root()) r->SetCursor(FCursor);
    DoEnter();
}

void TUiControl::MouseLeave() {
    auto alive = FAlive;
    SetMouseStatus(usNormal);
    if (!*alive) return;
    if (TUiRoot* r = Root()) r->SetCursor(FCursor);
    DoLeave();
    // Uses no member of this control, so the alive token need not be tested again after DoLeave.
    if (g_HintHook.Cancel) g_HintHook.Cancel();
}

void TUiControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TUiControl::DoLeave() {
    if (OnLeave) OnLeave(this);
}

void TUiControl::Paint(TUiCanvas&, const TRect&) {}

void TUiControl::DoBeforeDraw(TUiCanvas& Canvas, const TRect& CanvasRect) {
    if (OnBeforeDraw) OnBeforeDraw(this, Canvas, CanvasRect);
}

void TUiControl::DoAfterDraw(TUiCanvas& Canvas, const TRect& CanvasRect) {
    if (OnAfterDraw) OnAfterDraw(this, Canvas, CanvasRect);
}

bool TUiControl::DoClick(int, int) {
    auto alive = FAlive;
    // Read up front because the members may be gone once a handler has run. True means that a
    // handler was set, not that it did anything in particular.
    const bool had = OnClick || OnClickRef;
    if (OnClick) {
        auto handler = OnClick; // the handler may free us and with us the function
        handler(this);
        if (!*alive) return had;
    }
    if (OnClickRef) {
        auto ref = OnClickRef;
        ref();
    }
    return had;
}

// False tells the enclosing container that nobody handled the event, and it then tries its own
// handler.
bool TUiControl::DoDbClick(TShiftState, int, int) {
    if (!OnDbClick) return false;
    auto handler = OnDbClick;
    handler(this);
    return true;
}

bool TUiControl::DoContextMenu(int X, int Y) {
    if (!OnContextMenu) return false;
    auto handler = OnContextMenu;
    handler(this, plat::mbRight, TShiftState{}, X, Y);
    return true;
}

void TUiControl::MouseMove(TShiftState Shift, int X, int Y) {
    auto alive = FAlive;
    // The status is set on entry only, so a pressed control stays usDown while the mouse moves
    // over it and the release still counts as a click.
    if (g_Hovered != this) {
        SetHoverControl(this);
        if (!*alive) return;
        SetMouseStatus(usOver);
        if (!*alive) return;
    }
    if (OnMouseMove) {
        auto handler = OnMouseMove;
        handler(this, Shift, X, Y);
    }
}

// The result says whether an OnMouseDown handler ran. The status becomes usDown either way, which
// MouseUp needs to recognise a click.
bool TUiControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return false;
    auto alive = FAlive;
    SetMouseStatus(usDown);
    if (!*alive) return false;
    if (!OnMouseDown) return false;
    auto handler = OnMouseDown;
    handler(this, Button, Shift, X, Y);
    return true;
}

bool TUiControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return false;
    auto alive = FAlive;
    // Has to be read before SetMouseStatus overwrites it.
    const TUiStatus previous = FMouseStatus;
    SetMouseStatus(usOver);
    if (!*alive) return false;
    // A click needs the control to be still usDown. If the mouse left after the press, MouseLeave
    // has set usNormal and the release goes to OnMouseUp instead; a click does not reach
    // OnMouseUp.
    if (previous == usDown) return DoClick(X, Y);
    if (OnMouseUp) {
        auto handler = OnMouseUp;
        handler(this, Button, Shift, X, Y);
    }
    return false;
}

bool TUiControl::MouseWheel(TShiftState, int, TPoint) {
    return false;
}

// Locks nest, and only the call that brings the count to zero repaints.
void TUiControl::EndUpdate() {
    --FUpdateLock;
    if (FUpdateLock <= 0) RePaint();
}

// Adds one offset per level: point (1, 1) in a control at (10, 5) becomes (11, 6) in its parent,
// which then adds its own position.
TPoint TUiControl::ClientToScreen(TPoint pt) const {
    pt.X += FLeft;
    pt.Y += FTop;
    return FParent ? FParent->ClientToScreen(pt) : pt;
}

TPoint TUiControl::ScreenToClient(TPoint pt) const {
    if (FParent) pt = FParent->ScreenToClient(pt);
    pt.X -= FLeft;
    pt.Y -= FTop;
    return pt;
}

// Yields two rectangles: CanvasRect becomes the full place on the canvas, the result is the part
// its ancestors leave visible. A control at (10, 20) of size 50 by 30, in a root whose child area
// is 40 wide and 100 high, gets 10, 20, 60, 50 and 10, 20, 40, 50 before scaling. An empty input
// stands for the whole control.
TRect TUiControl::CtrCanvasRect(TRect& CanvasRect) const {
    if (CanvasRect.IsEmpty()) CanvasRect = TRect{0, 0, FWidth, FHeight};
    if (!FParent) return {};
    CanvasRect = CanvasRect.Offset(FLeft, FTop);
    // The same object is passed as input and as output, so GetChildCanvasRect must finish reading
    // inRect before it changes CanvasRect.
    return FParent->GetChildCanvasRect(CanvasRect, CanvasRect);
}

TRect TUiControl::CtrCanvasRect() const {
    TRect r;
    CtrCanvasRect(r);
    return r;
}

// Used while a parent is painting, so it neither draws the background nor flushes; RePaint is the
// entry for a control that changes on its own.
void TUiControl::Draw() {
    TUiRoot* root = Root();
    if (!Visible() || !root || FUpdateLock > 0) return;
    TUiCanvas* canvas = root->Canvas();
    if (!canvas) return;
    TRect c;
    const TRect v = CtrCanvasRect(c);
    if (v.IsEmpty()) return;
    const TRect old = canvas->IntsectClip(v);
    if (old.IsEmpty()) return;
    TClipRestore restore(*canvas, old);
    DoBeforeDraw(*canvas, c);
    // Gets the full rectangle c rather than the visible part, so the content keeps its position
    // when partly clipped.
    Paint(*canvas, c);
    DoAfterDraw(*canvas, c);
}

void TUiControl::RePaint() {
    TUiRoot* root = Root();
    if (FUpdateLock > 0 || !root) return;
    TUiCanvas* canvas = root->Canvas();
    if (!canvas) return;
    TRect c;
    const TRect v = CtrCanvasRect(c);
    if (v.IsEmpty()) return;
    const TRect before = canvas->GetClip();
    const TRect old = canvas->IntsectClip(v);
    // An empty result from IntsectClip cannot be put back as the clip, so the one read beforehand
    // is used instead.
    TClipRestore restore(*canvas, old.IsEmpty() ? before : old);
    auto alive = FAlive;
    // The root has its own token because a handler may free this control and leave the root alive,
    // or the reverse.
    auto rootAlive = root->FAlive;
    // Ancestors paint first, since a control need not cover its whole area and old pixels would
    // show through.
    if (FParent) FParent->PaintBackground(*canvas, c);
    if (!*alive) return;
    if (Visible()) {
        DoBeforeDraw(*canvas, c);
        if (!*alive) return;
        Paint(*canvas, c);
        DoAfterDraw(*canvas, c);
    }
    if (*rootAlive) root->Flush(v);
}

// ---- TUiGraphicCtrol --------------------------------------------------------

TUiDrawLayer* TUiGraphicCtrol::NewLayer(int idx) {
    auto layer = std::make_unique<TUiDrawLayer>();
    // The layer belongs to FLayers. The returned pointer stays valid when the vector grows,
    // because only the owning pointers move, not the layer.
    TUiDrawLayer* raw = layer.get();
    if (idx == -1) {
        FLayers.push_back(std::move(layer));
    } else {
        // An index equal to the size is allowed and appends.
        if (idx < 0 || idx > static_cast<int>(FLayers.size())) throw std::out_of_range("List index out of bounds");
        FLayers.insert(FLayers.begin() + idx, std::move(layer));
    }
    return raw;
}

void TUiGraphicCtrol::AlignLayers(int wInc, int hInc) {
    for (auto& layer : FLayers)
        layer->AlignChild(FWidth, FHeight, wInc, hInc);
}

void TUiGraphicCtrol::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    auto alive = AliveToken();
    TUiControl::SizeChanged(dLeft, dTop, dWidth, dHeight);
    if (*alive) AlignLayers(dWidth, dHeight);
}

void TUiGraphicCtrol::ParentChanged() {
    // Without a root there is nothing to align for yet; the call comes again when the subtree is
    // attached. Zero increments mean the size itself did not change.
    if (Root()) AlignLayers(0, 0);
}

void TUiGraphicCtrol::Paint(TUiCanvas& Canvas, const TRect& C) {
    TUiRoot* root = Root();
    if (!root) return;
    const TUiStatus s = Status();
    const float f = Canvas.Dfactor();
    // C is in canvas pixels while drawers use unscaled units, so the origin is divided back first.
    // With a factor of 1.5 for canvas and root, C.Left 150 gives 100; a drawer at 10 with width 20
    // spans 110 to 130, scaled to 165 to 195.
    const int ox = UiRound(C.Left / f), oy = UiRound(C.Top / f);
    const TUiDpi ud = UiDpiOfFactor(f);
    for (auto& layer : FLayers) {
        if (!layer->Visible) continue;
        for (int i = 0; i < layer->Count(); ++i) {
            TUiCustomDrawer* d = layer->Drawers(i);
            if (!d->Visible()) continue;
            const TRect r = plat::Bounds(d->Left() + ox, d->Top() + oy, d->Width(), d->Height());
            d->Draw(Canvas, UiScaleRect(r, root->Dfactor()), s, ud);
        }
    }
}

void TUiGraphicCtrol::DoDestroy() {
    // OnDestroy fires in here, so the layers are kept until it has returned.
    TUiControl::DoDestroy();
    FLayers.clear();
}

// ---- TUiContainer -----------------------------------------------------------

TRect TUiContainer::GetChildArea() const {
    return TRect{FChildMargins.Left, FChildMargins.Top, FWidth - FChildMargins.Right, FHeight - FChildMargins.Bottom};
}

void TUiContainer::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    auto alive = AliveToken();
    TUiGraphicCtrol::SizeChanged(dLeft, dTop, dWidth, dHeight);
    // A pure move needs no new layout, as children are placed relative to this container.
    if (!*alive || FControlState.Contains(plat::csLoading) || (dWidth == 0 && dHeight == 0)) return;
    if (Visible() && FParent) {
        FParent->ReAlign(this);
        if (!*alive) return;
    }
    BeginUpdate();
    AlignChilds(dWidth, dHeight);
    if (*alive) EndUpdate();
}

// The argument is ignored: one child's change can shift all those docked after it, so the whole
// list is laid out again.
void TUiContainer::ReAlign(TUiControl*) {
    if (FSizeLock > 0) return;
    auto alive = AliveToken();
    BeginUpdate();
    AlignChilds(0, 0);
    if (*alive) EndUpdate();
}

// Docked children cut strips off the free rectangle L, T, Rt, B in list order, so order decides
// who gets the corners. In an area of 200 by 100 with interval 5 and no margins, an ulTop child of
// height 20 moves T to 25, an ulLeft child of width 50 then gets height 75 and moves L to 55, and
// an ulClient child ends up at 55, 25 with size 145 by 75.
void TUiContainer::AlignChilds(int wInc, int hInc) {
    if (FSizeLock > 0) return;
    auto alive = AliveToken();
    // Keeps each SetBound below from coming back here through SizeChanged and ReAlign.
    ++FSizeLock;
    const TRect area = GetChildArea();
    int L = area.Left, T = area.Top, Rt = area.Right, B = area.Bottom;
    const int I = FChildInterval;
    std::vector<TUiControl*> clients;
    // A child's own layout may run handlers; walk a copy and skip what went.
    const std::vector<TUiControl*> childs = FChilds;
    const auto tokens = ChildTokens(childs);
    for (size_t i = 0; i < childs.size() && *alive; ++i) {
        if (!*tokens[i]) continue;
        TUiControl* c = childs[i];
        const TUiMargins& M = c->FOutMargins;
        const int W = Rt - L, H = B - T;
        switch (c->Align()) {
        case ulLeft:
            c->SetBound(L + M.Left, T + M.Top, c->Width(), H - M.Top - M.Bottom);
            // Hidden children are given bounds but use no space. The token is tested first because
            // SetBound can run handlers that free c, and M refers into c. The width is read again
            // as it may have changed.
            if (*tokens[i] && c->Visible()) L += c->Width() + M.Left + I;
            break;
        case ulTop:
            c->SetBound(L + M.Left, T + M.Top, W - M.Left - M.Right, c->Height());
            if (*tokens[i] && c->Visible()) T += c->Height() + M.Top + I;
            break;
        case ulRight:
            c->SetBound(Rt - c->Width() - M.Right, T + M.Top, c->Width(), H - M.Top - M.Bottom);
            if (*tokens[i] && c->Visible()) Rt -= c->Width() + M.Right + I;
            break;
        case ulBottom:
            c->SetBound(L + M.Left, B - c->Height() - M.Bottom, W - M.Left - M.Right, c->Height());
            if (*tokens[i] && c->Visible()) B -= c->Height() + M.Bottom + I;
            break;
        // Put off until the loop is over, because the remaining area is known only when all docked
        // children have taken their share.
        case ulClient: clients.push_back(c); break;
        case ulCenter:
            // Centres in the space left by the children before it and takes none itself: 200 free
            // units and a width of 50 give an offset of 75.
            c->SetBound(L + (W - c->Width()) / 2 + M.Left, T + (H - c->Height()) / 2 + M.Top, c->Width(), c->Height());
            break;
        default:
            // Both side anchors stretch, the right one alone moves. When the container grows by
            // 30, a width of 80 becomes 110 in the first case, and a left of 100 becomes 130 in
            // the second. A pass with zero increments leaves such children alone.
            if (wInc != 0 && c->Anchors().Contains(ulRight)) {
                if (c->Anchors().Contains(ulLeft))
                    c->SetWidth(c->Width() + wInc);
                else
                    c->SetLeft(c->Left() + wInc);
            }
            if (*tokens[i] && hInc != 0 && c->Anchors().Contains(ulBottom)) {
                if (c->Anchors().Contains(ulTop))
                    c->SetHeight(c->Height() + hInc);
                else
                    c->SetTop(c->Top() + hInc);
            }
            break;
        }
    }
    for (TUiControl* c : clients) {
        if (!*alive) break;
        // Finds the token that belongs to c by comparing pointer values, which is allowed even if
        // c has been freed.
        auto it = std::find(childs.begin(), childs.end(), c);
        if (!*tokens[static_cast<size_t>(it - childs.begin())]) continue;
        const TUiMargins& M = c->FOutMargins;
        // All ulClient children receive the same rectangle, apart from their margins, and so
        // overlap.
        c->SetBound(L + M.Left, T + M.Top, Rt - L - M.Left - M.Right, B - T - M.Top - M.Bottom);
    }
    if (*alive) --FSizeLock;
}

void TUiContainer::ChildStatusChanged(TUiControl* Ctrl, TUiStatus Status) {
    if (FParent) FParent->ChildStatusChanged(Ctrl, Status);
}

// Works on a copy with tokens because drawing can run handlers that add, remove or free children.
void TUiContainer::DrawChilds() {
    if (!Visible() || FUpdateLock > 0) return;
    auto alive = AliveToken();
    const std::vector<TUiControl*> childs = FChilds;
    const auto tokens = ChildTokens(childs);
    for (size_t i = 0; i < childs.size(); ++i) {
        if (!*alive) return;
        // Only children still in the list are drawn.
        if (!StillChild(childs[i], tokens[i])) continue;
        if (childs[i]->Visible()) childs[i]->Draw();
    }
}

void TUiContainer::DoAfterDraw(TUiCanvas& Canvas, const TRect& CanvasRect) {
    auto alive = AliveToken();
    TUiGraphicCtrol::DoAfterDraw(Canvas, CanvasRect);
    // Both Draw and RePaint reach the children through this override, after the container's own
    // content and its OnAfterDraw handler.
    if (*alive) DrawChilds();
}

void TUiContainer::PaintBackground(TUiCanvas& Canvas, const TRect& R) {
    // Recursion first, so the outermost ancestor paints at the bottom and nearer ones over it.
    if (FParent) FParent->PaintBackground(Canvas, R);
    const TRect old = Canvas.IntsectClip(R);
    if (old.IsEmpty()) return;
    TClipRestore restore(Canvas, old);
    TRect c;
    CtrCanvasRect(c);
    Paint(Canvas, c);
    // Names the base version on purpose of effect: the virtual one would draw all children, while
    // only what lies behind one of them is wanted.
    TUiControl::DoAfterDraw(Canvas, c);
}

TRect TUiContainer::GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const {
    // A hidden or locked container gives its descendants an empty visible area, so their RePaint
    // calls do nothing. This is how BeginUpdate silences children during a layout.
    if (!Visible() || FUpdateLock > 0) return {};
    TRect r = plat::IntersectRect(inRect, GetChildArea());
    // At the top the rectangles stay in this container's own coordinates, and TUiRoot's override
    // relies on that when it scales them.
    if (!FParent) return r;
    CanvasRect = CanvasRect.Offset(FLeft, FTop);
    r = r.Offset(FLeft, FTop);
    return FParent->GetChildCanvasRect(r, CanvasRect);
}

// The container frees its children when it is destroyed. Only this list is changed, so Ctrl must
// have been removed from a former container beforehand.
void TUiContainer::AddChild(TUiControl* Ctrl, int Index) {
    Ctrl->SetParent(this);
    // Lets a child that is freed directly drop out of the list. The flag is false because the
    // child is already being destroyed.
    Ctrl->FDestroyNotfiyParent = [this](TUiControl* c) { RemoveChild(c, false); };
    if (Index == -1) {
        FChilds.push_back(Ctrl);
    } else {
        if (Index < 0 || Index > static_cast<int>(FChilds.size()))
            throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
        FChilds.insert(FChilds.begin() + Index, Ctrl);
    }
    // These callbacks capture this container and the child, so RemoveChild has to clear them when
    // the two part.
    if (TUiGroupCtrl* g = Ctrl->GetGroupCtrl()) {
        g->OnSelectChanged = [this, Ctrl](plat::TObject*) { GroupSelectChanged(Ctrl); };
        g->OnGroupIndexChanged = [this, Ctrl](plat::TObject*) { GroupIndexChanged(Ctrl); };
        const int idx = g->GetGroupIndex ? g->GetGroupIndex() : -1;
        if (idx >= 0) EnterGroup(Ctrl, idx);
    }
    auto alive = AliveToken();
    AlignChilds(0, 0);
    if (*alive && Visible()) RePaint();
}

void TUiContainer::RemoveChild(TUiControl* Ctrl, bool Free) {
    auto it = std::find(FChilds.begin(), FChilds.end(), Ctrl);
    if (it != FChilds.end()) {
        // Has to precede SetParent(nullptr); afterwards the child no longer finds the root, which
        // would keep its focus and capture pointers.
        Ctrl->ReleaseTreeState();
        FChilds.erase(it);
        Ctrl->SetParent(nullptr);
        Ctrl->FDestroyNotfiyParent = nullptr;
        if (TUiGroupCtrl* g = Ctrl->GetGroupCtrl()) {
            g->OnSelectChanged = nullptr;
            g->OnGroupIndexChanged = nullptr;
            LeaveGroups(Ctrl);
        }
        if (!FControlState.Contains(plat::csDestroying)) {
            auto alive = AliveToken();
            AlignChilds(0, 0);
            if (*alive && Visible()) RePaint();
        }
    }
    // A child found in the list has lost its notify function above, so its DoDestroy does not call
    // back into this method.
    if (Free) Ctrl->Free();
}

void TUiContainer::RemoveAll(bool Free) {
    if (FChilds.empty()) return;
    auto alive = AliveToken();
    // With both locks up, the layout and repaint at the end of each RemoveChild return at once,
    // and the EndUpdate below repaints a single time.
    ++FSizeLock;
    ++FUpdateLock;
    while (*alive && !FChilds.empty())
        RemoveChild(FChilds.front(), Free);
    if (!*alive) return;
    EndUpdate();
    --FSizeLock;
}

void TUiContainer::BeginLayout() {
    BeginUpdate();
    ++FSizeLock;
}

void TUiContainer::EndLayout() {
    auto alive = AliveToken();
    // Only the outermost call lays out. It does so with the update lock still held, so the work
    // ends in one repaint. The reset to zero absorbs surplus EndLayout calls.
    if (--FSizeLock <= 0) {
        FSizeLock = 0;
        ReAlign(nullptr);
    }
    if (*alive) EndUpdate();
}

// Takes coordinates relative to this container. Where children overlap, the first in the list
// wins; disabled ones are found too. A deep search falls back to the nested container itself if
// none of its children is hit.
TUiControl* TUiContainer::ChildAt(int x, int y, bool deep) const {
    for (TUiControl* c : FChilds) {
        if (!c->Visible() || !c->GetBound().Contains(x, y)) continue;
        if (deep)
            if (auto* sub = dynamic_cast<TUiContainer*>(c))
                if (TUiControl* r = sub->ChildAt(x - c->Left(), y - c->Top(), true)) return r;
        return c;
    }
    return nullptr;
}

// Tests a child before its descendants, and finishes its subtree before going on to the next
// sibling.
TUiControl* TUiContainer::SearchChild(const TSearchChildCallback& cb) const {
    if (!cb) return nullptr;
    for (TUiControl* c : FChilds) {
        if (cb(c)) return c;
        if (auto* sub = dynamic_cast<TUiContainer*>(c))
            if (TUiControl* r = sub->SearchChild(cb)) return r;
    }
    return nullptr;
}

// Folds only A to Z, independent of locale, so "Save" equals "SAVE" while other bytes must match
// exactly.
bool TUiContainer::SameName(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

void TUiContainer::EnterGroup(TUiControl* Ctrl, int Index) {
    Groups[Index].push_back(Ctrl);
}

// Searches all lists because the index has already changed when GroupIndexChanged calls this. It
// can stop at the first hit, since a control is entered in one list at a time.
void TUiContainer::LeaveGroups(TUiControl* Ctrl) {
    for (auto& [idx, list] : Groups) {
        auto it = std::find(list.begin(), list.end(), Ctrl);
        if (it != list.end()) {
            list.erase(it);
            return;
        }
    }
}

void TUiContainer::GroupSelectChanged(TUiControl* Ctrl) {
    TUiGroupCtrl* g = Ctrl->GetGroupCtrl();
    // Reacts to selection only. The SetSelected(false) calls below may report back here, and this
    // test ends that recursion.
    if (!g || !g->GetSelected || !g->GetSelected() || !g->GetGroupIndex) return;
    auto found = Groups.find(g->GetGroupIndex());
    if (found == Groups.end()) return;
    auto alive = AliveToken();
    // A deselection handler may change the group; work on a copy.
    const std::vector<TUiControl*> members = found->second;
    for (TUiControl* other : members) {
        if (!*alive) return;
        if (other == Ctrl) continue;
        auto& list = Groups[g->GetGroupIndex()];
        // Checked against the current list by pointer value, before other is dereferenced: a
        // member freed by an earlier handler has already been taken out by RemoveChild.
        if (std::find(list.begin(), list.end(), other) == list.end()) continue;
        if (TUiGroupCtrl* og = other->GetGroupCtrl(); og && og->SetSelected) og->SetSelected(false);
    }
}

void TUiContainer::GroupIndexChanged(TUiControl* Ctrl) {
    LeaveGroups(Ctrl);
    TUiGroupCtrl* g = Ctrl->GetGroupCtrl();
    const int idx = g && g->GetGroupIndex ? g->GetGroupIndex() : -1;
    if (idx >= 0) EnterGroup(Ctrl, idx);
}

void TUiContainer::SetVisible(bool Value) {
    if (Value == FVisible) return;
    auto alive = AliveToken();
    TUiGraphicCtrol::SetVisible(Value);
    // Makes the subtree align its layers and children again for the new visibility.
    if (*alive) ParentChanged();
}

// Token i belongs to child i. Each shares ownership of its flag, so it can still be read after the
// child is gone; take them before any handler can run.
std::vector<std::shared_ptr<const bool>> TUiContainer::ChildTokens(const std::vector<TUiControl*>& AChilds) {
    std::vector<std::shared_ptr<const bool>> tokens;
    tokens.reserve(AChilds.size());
    for (TUiControl* c : AChilds)
        tokens.push_back(c->AliveToken());
    return tokens;
}

bool TUiContainer::StillChild(const TUiControl* AChild, const std::shared_ptr<const bool>& AToken) const {
    // Not a search of the list: a walk over n children would cost n * n.
    return *AToken && AChild->FParent == this;
}

// Goes down the tree first and lays out this level last, so each container aligns after its
// descendants were told.
void TUiContainer::ParentChanged() {
    auto alive = AliveToken();
    TUiGraphicCtrol::ParentChanged();
    const std::vector<TUiControl*> childs = FChilds;
    const auto tokens = ChildTokens(childs);
    for (size_t i = 0; i < childs.size(); ++i) {
        if (!*alive) return;
        if (StillChild(childs[i], tokens[i])) childs[i]->ParentChanged();
    }
    if (*alive) AlignChilds(0, 0);
}

void TUiContainer::DfactorChanged() {
    // Children re-fit here and their handlers may change the list.
    auto alive = AliveToken();
    const std::vector<TUiControl*> childs = FChilds;
    const auto tokens = ChildTokens(childs);
    for (size_t i = 0; i < childs.size(); ++i) {
        if (!*alive) return;
        if (StillChild(childs[i], tokens[i])) childs[i]->DfactorChanged();
    }
}

void TUiContainer::DoDestroy() {
    Groups.clear();
    // Children are freed one by one; each is unlinked first so it does not
    // come back through RemoveChild.
    while (!FChilds.empty()) {
        TUiControl* c = FChilds.front();
        FChilds.erase(FChilds.begin());
        // With no parent the child finds no root while it is destroyed. Nothing is left behind
        // there, because ReleaseTreeState in this container's Free already covered the whole
        // subtree.
        c->FParent = nullptr;
        c->FDestroyNotfiyParent = nullptr;
        c->Free();
    }
    // The container's own OnDestroy fires in here, when its children are already gone.
    TUiGraphicCtrol::DoDestroy();
}

namespace {

// Routes to the child under the point, or returns nullptr.
TUiControl* RouteTarget(const TUiContainer& C, int X, int Y) {
    // Descends a single level, so overrides in nested containers get their turn.
    return C.ChildAt(X, Y, false);
}

} // namespace

// The point is shifted at each level: (120, 60) over a child at (100, 50) arrives as (20, 10). The
// container becomes hovered itself only where no child lies.
void TUiContainer::MouseMove(TShiftState Shift, int X, int Y) {
    if (TUiControl* c = RouteTarget(*this, X, Y))
        c->MouseMove(Shift, X - c->Left(), Y - c->Top());
    else
        TUiControl::MouseMove(Shift, X, Y);
}

bool TUiContainer::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // The child's answer is final, even false; the container's own handling is for points that hit
    // no child. Double clicks and context menus fall back instead.
    if (TUiControl* c = RouteTarget(*this, X, Y)) return c->MouseDown(Button, Shift, X - c->Left(), Y - c->Top());
    return TUiControl::MouseDown(Button, Shift, X, Y);
}

bool TUiContainer::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (TUiControl* c = RouteTarget(*this, X, Y)) return c->MouseUp(Button, Shift, X - c->Left(), Y - c->Top());
    return TUiControl::MouseUp(Button, Shift, X, Y);
}

bool TUiContainer::MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    if (TUiControl* c = RouteTarget(*this, MousePos.X, MousePos.Y))
        return c->MouseWheel(Shift, WheelDelta, TPoint{MousePos.X - c->Left(), MousePos.Y - c->Top()});
    return TUiControl::MouseWheel(Shift, WheelDelta, MousePos);
}

bool TUiContainer::DoDbClick(TShiftState Shift, int X, int Y) {
    if (TUiControl* c = RouteTarget(*this, X, Y)) {
        auto alive = AliveToken();
        if (c->DoDbClick(Shift, X - c->Left(), Y - c->Top())) return true;
        // The child's handler freed this container. Reporting the event as handled makes the
        // callers above stop as well.
        if (!*alive) return true;
    }
    return TUiControl::DoDbClick(Shift, X, Y);
}

bool TUiContainer::DoContextMenu(int X, int Y) {
    if (TUiControl* c = RouteTarget(*this, X, Y)) {
        auto alive = AliveToken();
        if (c->DoContextMenu(X - c->Left(), Y - c->Top())) return true;
        // Same rule as for double clicks: with this container gone, true keeps the outer levels
        // from going on.
        if (!*alive) return true;
    }
    return TUiControl::DoContextMenu(X, Y);
}

// ---- TUiRoot ----------------------------------------------------------------

void TUiRoot::DoCreate() {
    TUiContainer::DoCreate();
    FDfactor = 1.0f;
}

void TUiRoot::SetDfactor(float Value) {
    if (Value == FDfactor) return; // NaN compares unequal and so counts as a change
    FDfactor = Value;
    DfactorChanged();
}

bool TUiRoot::SetFocus(TUiControl* Ctrl) {
    if (Ctrl == FFocusedCtrl) return true;
    TUiControl* old = FFocusedCtrl;
    // Set before either control is told, so handlers already see the new owner. If the one losing
    // focus moves it again, the test below skips Ctrl.
    FFocusedCtrl = Ctrl;
    if (old) old->SetFocused(false);
    if (Ctrl && FFocusedCtrl == Ctrl) Ctrl->SetFocused(true);
    return true;
}

void TUiRoot::SetResource(TUiResources* Value) {
    FUiResource = Value;
    ParentChanged();
}

// Called while Ctrl is still linked to its ancestors, since IsWithin has to walk through it.
void TUiRoot::Forget(const TUiControl* Ctrl) {
    if (FCaptureCtrl && FCaptureCtrl->IsWithin(Ctrl)) FCaptureCtrl = nullptr;
    if (FFocusedCtrl && FFocusedCtrl->IsWithin(Ctrl)) {
        TUiControl* old = FFocusedCtrl;
        FFocusedCtrl = nullptr;
        // Writes the flag directly instead of calling SetFocused, because the control is being
        // removed or destroyed.
        old->FFocused = false;
    }
}

void TUiRoot::SynchronizeCall(const TUiThreadProcedure& Call, void* Param) {
    if (!Call) return;
    // The function is copied to the heap, so the caller's own copy need not last until the posted
    // call runs.
    PostSyncCall(std::make_unique<TUiThreadProcedure>(Call), Param);
}

// Ends the upward walk: the root's own position is not added, because its corner is the canvas
// origin. Scaling is left to the root so that it is applied once.
TRect TUiRoot::CtrCanvasRect(TRect& CanvasRect) const {
    if (CanvasRect.IsEmpty()) CanvasRect = TRect{0, 0, FWidth, FHeight};
    TRect r = plat::IntersectRect(CanvasRect, TRect{0, 0, FWidth, FHeight});
    if (!Visible() || FUpdateLock > 0) r = {};
    CanvasRect = UiScaleRect(CanvasRect, FDfactor);
    return UiScaleRect(r, FDfactor);
}

TRect TUiRoot::GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const {
    const TRect r = TUiContainer::GetChildCanvasRect(inRect, CanvasRect);
    CanvasRect = UiScaleRect(CanvasRect, FDfactor);
    return UiScaleRect(r, FDfactor);
}

namespace {

// Goes through screen coordinates, so it works at any nesting depth. The result may be negative or
// beyond the control's size when the mouse is outside it.
TPoint Captured(const TUiRoot& Root, const TUiControl& Ctrl, int X, int Y) {
    return Ctrl.ScreenToClient(Root.ClientToScreen(TPoint{X, Y}));
}

} // namespace

void TUiRoot::MouseMove(TShiftState Shift, int X, int Y) {
    // Capture comes before the hit test, so a dragging control keeps receiving moves outside its
    // bounds.
    if (FCaptureCtrl) {
        const TPoint p = Captured(*this, *FCaptureCtrl, X, Y);
        FCaptureCtrl->MouseMove(Shift, p.X, p.Y);
        return;
    }
    TUiContainer::MouseMove(Shift, X, Y);
}

bool TUiRoot::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FCaptureCtrl) {
        const TPoint p = Captured(*this, *FCaptureCtrl, X, Y);
        return FCaptureCtrl->MouseDown(Button, Shift, p.X, p.Y);
    }
    return TUiContainer::MouseDown(Button, Shift, X, Y);
}

bool TUiRoot::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FCaptureCtrl) {
        const TPoint p = Captured(*this, *FCaptureCtrl, X, Y);
        return FCaptureCtrl->MouseUp(Button, Shift, p.X, p.Y);
    }
    return TUiContainer::MouseUp(Button, Shift, X, Y);
}

// Keys follow the focus, not the mouse, and are dropped if nothing is focused. Key is a reference,
// so a change made by the control reaches the caller.
void TUiRoot::KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) {
    if (FFocusedCtrl) FFocusedCtrl->KeyDown(Key, KeyData, Shift);
}

void TUiRoot::KeyUp(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) {
    if (FFocusedCtrl) FFocusedCtrl->KeyUp(Key, KeyData, Shift);
}

void TUiRoot::KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) {
    if (FFocusedCtrl) FFocusedCtrl->KeyPress(Key, KeyData, Shift);
}

} // namespace pui
