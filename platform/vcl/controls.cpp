/*
 * Runs a tree of controls in which an undocked root owns the real top-level window and the
 * controls beneath it are painted, hit-tested and fed input by walking the tree. Mouse and key
 * messages from the message loop enter MainWndProc, go through RouteMouse or RouteKey to one
 * control, and reach its event handlers by way of Perform and WndProc. Painting starts at the
 * root's WM_PAINT and runs down through PaintTree. Globals hold the live controls, the handle map,
 * the capture and the hover. Handlers may delete controls, so the live set is consulted before an
 * object is touched again after such a call.
 */
#include "platform/vcl/controls.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/vcl/forms.h"

namespace plat {

namespace {

// Filled by the TControl constructor and emptied at the end of its destructor, so a pointer can be
// tested without being followed.
std::unordered_set<const TControl*> GAlive;
// Entries are added in CreateHandle and dropped in DestroyHandle or on WM_NCDESTROY, whichever
// comes first.
std::unordered_map<HWND, TWinControl*> GHandles;
// Window capture belongs to a whole top-level window; this records which control inside it is
// meant.
TControl* GCapture = nullptr;
TControl* GHover = nullptr;

bool Alive(const TControl* C) {
    return C && GAlive.count(C) != 0;
}

// Lets the setters and the inheritance code drop an equal font, which would otherwise send
// CM_FONTCHANGED through a whole subtree.
bool SameFont(const TFont& A, const TFont& B) {
    return A.Name() == B.Name() && A.Height() == B.Height() && A.Style() == B.Style() && A.Color() == B.Color() &&
           A.PixelsPerInch() == B.PixelsPerInch();
}

// Non-client mouse messages lie outside this range, so MainWndProc passes them to WndProc without
// routing them.
bool IsMouseMessage(UINT Msg) {
    return (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST);
}

bool IsKeyMessage(UINT Msg) {
    return Msg == WM_KEYDOWN || Msg == WM_KEYUP || Msg == WM_CHAR || Msg == WM_SYSKEYDOWN || Msg == WM_SYSKEYUP ||
           Msg == WM_SYSCHAR;
}

// Whether Inner is Outer or lies inside it (docked forms count as inside their site).
bool LiesIn(const TControl* Inner, const TControl* Outer) {
    // The climb starts at Inner itself, so a control lies in itself; ContainsControl rules that
    // case out on its own.
    for (const TControl* c = Inner; c;) {
        if (c == Outer) return true;
        if (c->Parent()) {
            c = c->Parent();
            continue;
        }
        // Just windowed controls have a host site, so a parentless plain control ends the climb.
        auto* w = dynamic_cast<const TWinControl*>(c);
        c = w ? w->HostSite() : nullptr;
    }
    return false;
}

// The parent a message bubbles to: the parent, or a docked form's site.
TControl* BubbleParent(TControl* C) {
    if (C->Parent()) return C->Parent();
    auto* w = dynamic_cast<TWinControl*>(C);
    return w ? w->HostSite() : nullptr;
}

// Screen may be null, and the arrow then stands in for whatever cursor was asked for.
HCURSOR CursorOf(TCursor C) {
    return Screen ? Screen->Cursors(C) : IDC_ARROW;
}

TControl* HitTest(TWinControl* Container, TPoint ScreenPt);

// Whether a screen point lies on the frame band a docked form keeps above
// its client in the site.
bool InDockFrame(const TControl* C, TPoint ScreenPt) {
    // A docked form's client starts below the band, so the band has negative client Y: with an
    // inset of 20, rows -20 to -1 belong to it and row 0 is already client.
    auto* w = dynamic_cast<const TWinControl*>(C);
    if (!w || !w->HostSite() || w->HostSiteInset() <= 0) return false;
    const TPoint p = w->ScreenToClient(ScreenPt);
    return p.X >= 0 && p.X < w->Width() && p.Y < 0 && p.Y >= -w->HostSiteInset();
}

// The non-client message for a client mouse message (0 when there is none).
UINT NonClientOf(UINT Msg) {
    switch (Msg) {
    case WM_MOUSEMOVE: return WM_NCMOUSEMOVE;
    case WM_LBUTTONDOWN: return WM_NCLBUTTONDOWN;
    case WM_LBUTTONUP: return WM_NCLBUTTONUP;
    case WM_LBUTTONDBLCLK: return WM_NCLBUTTONDBLCLK;
    case WM_RBUTTONDOWN: return WM_NCRBUTTONDOWN;
    case WM_RBUTTONUP: return WM_NCRBUTTONUP;
    case WM_RBUTTONDBLCLK: return WM_NCRBUTTONDBLCLK;
    case WM_MBUTTONDOWN: return WM_NCMBUTTONDOWN;
    case WM_MBUTTONUP: return WM_NCMBUTTONUP;
    case WM_MBUTTONDBLCLK: return WM_NCMBUTTONDBLCLK;
    default: return 0;
    }
}

// The docked form whose frame band the mouse was last over.
TWinControl* GDockFrameHover = nullptr;

// The child of Container under a screen point, deepest first. A control
// answering HTTRANSPARENT lets the test go on to what lies beneath it, its
// own children still taking the mouse (as child windows do).
TControl* HitChildren(TWinControl* Container, TPoint ScreenPt, TPoint P) {
    // PaintTree draws docked forms after the site's children, so they lie on top and are tested
    // first, the last one before the others.
    for (int i = Container->DockClientCount() - 1; i >= 0; --i) {
        TCustomForm* d = Container->DockClients(i);
        if (!d->Visible() || !d->Enabled()) continue;
        if (TControl* hit = HitTest(d, ScreenPt)) return hit;
        // The band is outside the form's client, so HitTest misses it. The form itself is
        // returned, and RouteMouse calls InDockFrame again to tell band from client.
        if (InDockFrame(d, ScreenPt)) return d;
    }
    // Later entries are painted over earlier ones, so going backwards finds the topmost match
    // first.
    for (int i = Container->ControlCount() - 1; i >= 0; --i) {
        TControl* c = Container->Controls(i);
        if (!c->Visible() || !c->Enabled() || !c->BoundsRect().Contains(P.X, P.Y)) continue;
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            TPoint q = w->ScreenToClient(ScreenPt);
            // A point within the bounds but outside the client misses this control and falls to
            // the siblings beneath.
            if (!w->ClientRect().Contains(q.X, q.Y)) continue;
            if (TControl* inner = HitChildren(w, ScreenPt, q)) return inner;
        }
        if (c->Perform(WM_NCHITTEST, 0, PointToLParam(ScreenPt)) == HTTRANSPARENT) continue;
        return c;
    }
    return nullptr;
}

// Depth-first hit test from a root or container at a screen point.
TControl* HitTest(TWinControl* Container, TPoint ScreenPt) {
    // The container's own Visible and Enabled are not looked at here; HitChildren checks them
    // before it passes in a docked form.
    TPoint p = Container->ScreenToClient(ScreenPt);
    if (!Container->ClientRect().Contains(p.X, p.Y)) return nullptr;
    if (TControl* hit = HitChildren(Container, ScreenPt, p)) return hit;
    return Container;
}

} // namespace

// PaintTree reaches PaintSelf through this struct, which stands outside the unnamed namespace so
// that declarations elsewhere can name it.
struct TPaintAccess {
    static void PaintSelf(TControl* C, TDeviceContext& Dc, const TRect& Update) { C->PaintSelf(Dc, Update); }
};

namespace {

// One step of the paint walk: the control, then its children back to front,
// each clipped to its own bounds and the update area. Origin is where the
// control's client (0, 0) lies on the surface.
void PaintTree(TControl* C, HWND Wnd, TBitmap32* Surface, TPoint Origin, TRect Clip);

} // namespace

// Takes the part before the first bar: "Open|Opens a file" gives "Open", "|Long" gives an empty
// string, and a hint without a bar comes back whole.
std::string GetShortHint(const std::string& Hint) {
    size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(0, bar);
}

TControl* GetCaptureControl() {
    return Alive(GCapture) ? GCapture : nullptr;
}

// Keeps GCapture and the window capture in step. A control that has no showing window is still
// recorded, but no window capture is taken for it.
void SetCaptureControl(TControl* Control) {
    if (Control == GCapture) {
        // The control may be recorded while its window has lost the capture, so asking again takes
        // it back.
        if (Control) {
            HWND w = Control->ShowingWindow();
            if (w && GetCapture() != w) SetCapture(w);
        }
        return;
    }
    // Stored before the window calls, because they can send WM_CAPTURECHANGED to the old window,
    // whose handler clears GCapture if it still points into that window.
    GCapture = Control;
    if (Control) {
        if (HWND w = Control->ShowingWindow()) SetCapture(w);
    } else if (GetCapture()) {
        ReleaseCapture();
    }
}

TControl* HoveredControl() {
    return Alive(GHover) ? GHover : nullptr;
}

bool IsControlAlive(const TControl* Control) {
    return Alive(Control);
}

// Finds the window first and then the deepest control in it; a window that GHandles does not know
// gives null.
TControl* FindDragTarget(TPoint ScreenPt, bool) {
    TWinControl* root = FindControl(WindowFromPoint(ScreenPt));
    return root ? HitTest(root, ScreenPt) : nullptr;
}

TWinControl* FindControl(HWND Wnd) {
    auto it = GHandles.find(Wnd);
    return it == GHandles.end() ? nullptr : it->second;
}

// Control itself counts if it is a form. For a button in form B that is a child of form A, the
// result is A with TopForm and B without. The climb follows parents alone, so it ends at a docked
// form and does not go on into its site.
TCustomForm* GetParentForm(const TControl* Control, bool TopForm) {
    TCustomForm* found = nullptr;
    for (const TControl* c = Control; c; c = c->Parent()) {
        if (auto* f = dynamic_cast<const TCustomForm*>(c)) {
            found = const_cast<TCustomForm*>(f);
            if (!TopForm) return found;
        }
    }
    return found;
}

TPoint TMouse::CursorPos() const {
    TPoint p;
    GetCursorPos(p);
    return p;
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    GAlive.insert(this);
    FControlStyle = {csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    // Messages pass through this replaceable hook, whose default hands them to the class's own
    // WndProc.
    WindowProc = [this](TMessage& M) { WndProc(M); };
    // A changed constraint applies the present bounds again, so that SetBounds clamps them at
    // once.
    FConstraints.OnChange = [this](TObject*) { SetBounds(FLeft, FTop, FWidth, FHeight); };
}

TControl::~TControl() {
    Destroying();
    if (GCapture == this) SetCaptureControl(nullptr);
    if (GHover == this) GHover = nullptr;
    // A windowed control has already left its parent in ~TWinControl, so this serves plain
    // controls.
    if (FParent) FParent->RemoveControl(this);
    // Comes last, since RemoveControl still calls into the control and Alive must hold until then.
    GAlive.erase(this);
}

// Climbs over dock sites as well as parents, so a form cannot be put inside something docked in
// it. SetParent calls it before changing anything, so a throw leaves the tree as it was.
void TControl::CheckLoop(TWinControl* AParent) const {
    for (const TControl* c = AParent; c; c = BubbleParent(const_cast<TControl*>(c)))
        if (c == this) throw EInvalidOperation("A control cannot have itself or a child as its parent");
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    CheckLoop(AParent);
    if (FParent) FParent->RemoveControl(this);
    // A parentless control given a parent gives up its top-level window: it
    // becomes a node of the new tree (Kiv's frame forms) with a message-only handle.
    if (auto* w = dynamic_cast<TWinControl*>(this); w && AParent && !FParent) {
        // A control moved from another parent gets here too, but RemoveControl has already
        // destroyed its handle by then.
        if (w->HandleAllocated()) w->DestroyHandle();
    }
    if (AParent) AParent->InsertControl(this);
}

// Gives null when the topmost control is not windowed. It stops at a docked form, and callers go
// on through HostSite themselves.
TWinControl* TControl::Root() const {
    const TControl* c = this;
    while (c->FParent)
        c = c->FParent;
    return dynamic_cast<TWinControl*>(const_cast<TControl*>(c));
}

// Follows nested dock sites up to the root whose own window is on screen. The result is null while
// that root has no handle, as none is created here.
HWND TControl::ShowingWindow() const {
    TWinControl* root = Root();
    if (!root) return nullptr;
    if (TWinControl* site = root->HostSite()) return site->ShowingWindow();
    return root->HandleAllocated() ? root->FHandle : nullptr;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // A maximum of 0 means no limit. Minimums are applied last and so win over a smaller maximum:
    // width 50 with maximum 40 and minimum 60 becomes 40, then 60.
    if (FConstraints.MaxWidth() > 0) AWidth = std::min(AWidth, FConstraints.MaxWidth());
    if (FConstraints.MaxHeight() > 0) AHeight = std::min(AHeight, FConstraints.MaxHeight());
    AWidth = std::max(AWidth, FConstraints.MinWidth());
    AHeight = std::max(AHeight, FConstraints.MinHeight());
    TRect old = BoundsRect();
    // A move from elsewhere measures the anchor distances anew. A move made by AnchorChildren must
    // keep them, or rounding and clamping would add up from one parent resize to the next.
    if (!FAnchorMoving) {
        FLeft = ALeft;
        FTop = ATop;
        FWidth = AWidth;
        FHeight = AHeight;
        AnchorsRecord();
    } else {
        FLeft = ALeft;
        FTop = ATop;
        FWidth = AWidth;
        FHeight = AHeight;
    }
    // Unchanged bounds cause no repaint, realignment or OnResize, though the anchor distances
    // above have been recorded all the same.
    if (old == BoundsRect()) return;
    // The place left and the place taken both need painting by the parent.
    if (FParent && Visible()) {
        FParent->InvalidateRect(old);
        FParent->InvalidateRect(BoundsRect());
    }
    BoundsChanged(old);
    // While the parent is aligning, this move is its own doing and must not start another pass.
    if (FParent && FAlign != alNone && !FParent->ControlState().Contains(csAligning)) FParent->Realign();
    if (old.Width() != FWidth || old.Height() != FHeight) Resize();
}

void TControl::BoundsChanged(const TRect&) {}

void TControl::AnchorsRecord() {
    if (!FParent) return;
    TRect pc = FParent->ClientRect();
    // The parent's size is kept too, as the proportional case in AnchorChildren needs the size the
    // distances were measured against.
    FAnchorBase = {pc.Width(), pc.Height()};
    // In a parent 200 wide, a control at left 150 with width 40 records a right distance of 10.
    FAnchorDist = {FLeft, FTop, pc.Width() - (FLeft + FWidth), pc.Height() - (FTop + FHeight)};
}

// Widens the outer size by what the client lacks: an outer width of 210 around a client of 200,
// asked for a client of 300, becomes 310. The limits in SetBounds still apply.
void TControl::SetClientSize(int AWidth, int AHeight) {
    TRect c = ClientRect();
    SetBounds(FLeft, FTop, FWidth + AWidth - c.Width(), FHeight + AHeight - c.Height());
}

TPoint TControl::ClientOrigin() const {
    // Without a parent, Left and Top are taken as screen coordinates; TWinControl refines this for
    // windows and docked forms.
    if (!FParent) return {FLeft, FTop};
    TPoint p = FParent->ClientOrigin();
    return {p.X + FLeft, p.Y + FTop};
}

TPoint TControl::ClientToScreen(TPoint P) const {
    TPoint o = ClientOrigin();
    return {P.X + o.X, P.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
    TPoint o = ClientOrigin();
    return {P.X - o.X, P.Y - o.Y};
}

// The parent realigns even when the new value is alNone, so that the siblings take up the space
// given back.
void TControl::SetAlign(TAlign Value) {
    if (FAlign == Value) return;
    FAlign = Value;
    if (FParent) FParent->Realign();
}

// Distances are measured from the present place, so new anchors move nothing until the parent
// changes size.
void TControl::SetAnchors(TAnchors Value) {
    FAnchors = Value;
    AnchorsRecord();
}

void TControl::SetVisible(bool Value) {
    if (FVisible == Value) return;
    // Invalidate ignores a hidden control, so hiding must call it before the flag changes and
    // showing after it.
    if (!Value) Invalidate();
    FVisible = Value;
    if (!Value) {
        // The capture may be held by a descendant, or by something in a form docked further down,
        // hence the test with LiesIn.
        if (GCapture && LiesIn(GCapture, this)) SetCaptureControl(nullptr);
        if (GHover && LiesIn(GHover, this)) GHover = nullptr;
    }
    Perform(CM_VISIBLECHANGED, Value ? 1 : 0);
    if (Value) Invalidate();
    // Hidden controls are left out of alignment, so the siblings have to be laid out again either
    // way.
    if (FParent && FAlign != alNone) FParent->Realign();
}

// A plain control without a parent is not showing, whatever its own flag says.
bool TControl::Showing() const {
    return FVisible && FParent && FParent->Showing();
}

void TControl::SetEnabled(bool Value) {
    if (FEnabled == Value) return;
    FEnabled = Value;
    // The hit test passes over disabled controls, but capture bypasses the hit test and so has to
    // be taken away here.
    if (!Value) {
        if (GCapture && LiesIn(GCapture, this)) SetCaptureControl(nullptr);
        if (GHover && LiesIn(GHover, this)) GHover = nullptr;
    }
    Perform(CM_ENABLEDCHANGED);
    Invalidate();
}

void TControl::SetFont(const TFont& Value) {
    // An equal font leaves ParentFont as it was, whereas SetColor clears ParentColor before it
    // compares.
    if (SameFont(FFont, Value)) return;
    FFont = Value;
    FontChanged();
}

// Ends the inheritance: later changes of the parent's font pass this control by until
// SetParentFont turns it on again.
void TControl::FontChanged() {
    FParentFont = false;
    Perform(CM_FONTCHANGED);
}

// Turning the flag on copies the parent's font at once, or in ParentChanged if there is no parent
// yet. Turning it off keeps the present font.
void TControl::SetParentFont(bool Value) {
    if (FParentFont == Value) return;
    FParentFont = Value;
    if (Value && FParent && !SameFont(FFont, FParent->Font())) {
        // Assigned directly, since SetFont would clear the flag that was just set.
        FFont = FParent->Font();
        Perform(CM_FONTCHANGED);
    }
}

void TControl::SetColor(TColor Value) {
    FParentColor = false;
    if (FColor == Value) return;
    FColor = Value;
    Perform(CM_COLORCHANGED);
}

// Works as SetParentFont does: the colour is copied at once, and the field is written directly to
// keep the flag.
void TControl::SetParentColor(bool Value) {
    if (FParentColor == Value) return;
    FParentColor = Value;
    if (Value && FParent && FParent->Color() != FColor) {
        FColor = FParent->Color();
        Perform(CM_COLORCHANGED);
    }
}

void TControl::SetText(const std::string& Value) {
    if (FText == Value) return;
    FText = Value;
    Perform(CM_TEXTCHANGED);
}

// Setting the value by hand ends the inheritance, even when the value stays the same.
void TControl::SetShowHint(bool Value) {
    FParentShowHint = false;
    if (FShowHint == Value) return;
    FShowHint = Value;
    Perform(CM_SHOWHINTCHANGED);
}

void TControl::SetParentShowHint(bool Value) {
    if (FParentShowHint == Value) return;
    FParentShowHint = Value;
    if (Value && FParent && FParent->ShowHint() != FShowHint) {
        FShowHint = FParent->ShowHint();
        Perform(CM_SHOWHINTCHANGED);
    }
}

void TControl::SetCursor(TCursor Value) {
    if (FCursor == Value) return;
    FCursor = Value;
    Perform(CM_CURSORCHANGED);
}

// Called by InsertControl once FParent is set, to pick up the properties still marked as
// inherited. Values are compared first, because for a windowed control each of these messages also
// runs on to its children.
void TControl::ParentChanged() {
    if (!FParent) return;
    if (FParentFont && !SameFont(FFont, FParent->Font())) {
        FFont = FParent->Font();
        Perform(CM_FONTCHANGED);
    }
    if (FParentColor && FColor != FParent->Color()) {
        FColor = FParent->Color();
        Perform(CM_COLORCHANGED);
    }
    if (FParentShowHint && FShowHint != FParent->ShowHint()) {
        FShowHint = FParent->ShowHint();
        Perform(CM_SHOWHINTCHANGED);
    }
}

TColor32 TControl::BackColor() const {
    return Color32(FColor);
}

// With a live window the message takes the handle's window chain; without one it goes straight to
// WindowProc. IsWindow is asked as well, since a window can be gone while FHandle still holds its
// value.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated() && IsWindow(w->FHandle))
        return CallWindowChain(w->FHandle, Msg, WParam, LParam);
    TMessage m{Msg, WParam, LParam, 0};
    // WindowProc is null while a windowed control is being destroyed; WndProc then runs as the
    // class whose destructor is at work.
    if (WindowProc)
        WindowProc(m);
    else
        WndProc(m);
    return m.Result;
}

void TControl::DefaultHandler(TMessage& Message) {
    Message.Result = 0;
}

void TControl::DoMouseDown(TMouseButton Button, const TMessage& M) {
    TShiftState shift = KeysToShiftState(M.WParam);
    // WndProc has already turned double presses into plain ones for controls without
    // csDoubleClicks, so ssDouble appears just for controls that take them.
    if (M.Msg == WM_LBUTTONDBLCLK || M.Msg == WM_RBUTTONDBLCLK || M.Msg == WM_MBUTTONDBLCLK) shift.Include(ssDouble);
    TPoint p = PointFromLParam(M.LParam);
    MouseDown(Button, shift, p.X, p.Y);
}

void TControl::DoMouseUp(TMouseButton Button, const TMessage& M) {
    TPoint p = PointFromLParam(M.LParam);
    MouseUp(Button, KeysToShiftState(M.WParam), p.X, p.Y);
}

void TControl::WndProc(TMessage& M) {
    // Double presses on a control that does not take them are plain presses.
    if (!FControlStyle.Contains(csDoubleClicks)) {
        // Each button's double click message lies two above its press message, so one subtraction
        // serves all three: 0x203 becomes 0x201 and 0x206 becomes 0x204.
        if (M.Msg == WM_LBUTTONDBLCLK || M.Msg == WM_RBUTTONDBLCLK || M.Msg == WM_MBUTTONDBLCLK)
            M.Msg -= WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    }
    switch (M.Msg) {
    case WM_MOUSEMOVE: {
        TPoint p = PointFromLParam(M.LParam);
        MouseMove(KeysToShiftState(M.WParam), p.X, p.Y);
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Capture brings the release to this control even if the pointer has left it by then.
        if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
        if (FControlStyle.Contains(csClickEvents)) {
            // Remembers that the press began here; without it, a release after a press elsewhere
            // would count as a click.
            FControlState.Include(csClicked);
            if (M.Msg == WM_LBUTTONDBLCLK) DblClick();
        }
        // DblClick may have deleted this control.
        if (Alive(this)) DoMouseDown(mbLeft, M);
        return;
    case WM_LBUTTONUP:
        // Capture and csClicked are both given up before Click, whose handler may show another
        // window or delete the control.
        if (FControlStyle.Contains(csCaptureMouse)) SetMouseCapture(false);
        if (FControlState.Contains(csClicked)) {
            FControlState.Exclude(csClicked);
            TPoint p = PointFromLParam(M.LParam);
            // Letting go outside the client area cancels the click, though MouseUp still follows.
            if (ClientRect().Contains(p.X, p.Y)) Click();
        }
        if (Alive(this)) DoMouseUp(mbLeft, M);
        return;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: DoMouseDown(mbRight, M); return;
    case WM_RBUTTONUP: DoMouseUp(mbRight, M); return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: DoMouseDown(mbMiddle, M); return;
    case WM_MBUTTONUP: DoMouseUp(mbMiddle, M); return;
    // A class that should let the mouse through answers HTTRANSPARENT instead, which HitChildren
    // acts on.
    case WM_NCHITTEST: M.Result = HTCLIENT; return;
    case WM_CONTEXTMENU: {
        bool handled = false;
        TPoint screen = PointFromLParam(M.LParam);
        DoContextPopup(ScreenToClient(screen), handled);
        // An unhandled request climbs parent by parent, and from a docked form to its site, with
        // the screen coordinates unchanged. Each level converts them to its own client
        // coordinates.
        if (!handled && Alive(this))
            if (TControl* up = BubbleParent(this)) handled = up->Perform(WM_CONTEXTMENU, M.WParam, M.LParam) != 0;
        M.Result = handled ? 1 : 0;
        return;
    }
    // The position stays in screen coordinates. A result of 0 makes RouteMouse offer the wheel to
    // the next control up.
    case CM_MOUSEWHEEL: {
        TShiftState shift = KeysToShiftState(GET_KEYSTATE_WPARAM(M.WParam));
        bool handled = DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(M.WParam), PointFromLParam(M.LParam));
        M.Result = handled ? 1 : 0;
        return;
    }
    case CM_MOUSEENTER:
        if (OnMouseEnter) OnMouseEnter(this);
        return;
    case CM_MOUSELEAVE:
        if (OnMouseLeave) OnMouseLeave(this);
        return;
    case CM_HINTSHOW: M.Result = 0; return;
    case WM_PAINT:
        // PaintSelf puts the device context in WParam; without one there is nothing to draw on.
        if (M.WParam) WMPaint(reinterpret_cast<HDC>(M.WParam));
        return;
    // Sent by a parent to its children. Taking the value over raises CM_FONTCHANGED here, which a
    // windowed control passes on in turn, so a change runs down the tree until it meets controls
    // with a font of their own.
    case CM_PARENTFONTCHANGED:
        if (FParentFont && FParent && !SameFont(FFont, FParent->Font())) {
            FFont = FParent->Font();
            Perform(CM_FONTCHANGED);
        }
        return;
    case CM_PARENTCOLORCHANGED:
        if (FParentColor && FParent && FColor != FParent->Color()) {
            FColor = FParent->Color();
            Perform(CM_COLORCHANGED);
        }
        return;
    case CM_PARENTSHOWHINTCHANGED:
        if (FParentShowHint && FParent && FShowHint != FParent->ShowHint()) {
            FShowHint = FParent->ShowHint();
            Perform(CM_SHOWHINTCHANGED);
        }
        return;
    case CM_FONTCHANGED:
    case CM_COLORCHANGED:
    case CM_TEXTCHANGED: Invalidate(); return;
    case CM_CURSORCHANGED:
        // The new cursor shows at once just when the mouse is over this control and no screen-wide
        // cursor is set; otherwise the next WM_SETCURSOR picks it up.
        if (HoveredControl() == this && Screen && Screen->Cursor() == crDefault) plat::SetCursor(CursorOf(FCursor));
        return;
    default: DefaultHandler(M);
    }
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    return handled;
}

void TControl::DoContextPopup(TPoint MousePos, bool& Handled) {
    if (OnContextPopup) OnContextPopup(this, MousePos, Handled);
}

// The sender travels in LParam, so the parent can tell which child changed.
void TControl::Changed() {
    if (FParent) FParent->Perform(CM_CHANGED, 0, reinterpret_cast<LPARAM>(this));
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
}

// A plain control draws nothing by itself; TGraphicControl and TCustomControl supply a canvas and
// call Paint.
void TControl::WMPaint(HDC) {}

void TControl::PaintSelf(TDeviceContext& Dc, const TRect& UpdateRect) {
    PAINTSTRUCT ps;
    ps.hdc = &Dc;
    ps.rcPaint = UpdateRect;
    // The nonzero WParam marks this as a paint from the walk. LParam points at a local structure,
    // so a handler must not keep it after the call.
    Perform(WM_PAINT, reinterpret_cast<WPARAM>(&Dc), reinterpret_cast<LPARAM>(&ps));
}

bool TControl::IsInside(TPoint P) const {
    return ClientRect().Contains(P.X, P.Y);
}

void TControl::Invalidate() {
    InvalidateRect(ClientRect());
}

void TControl::InvalidateRect(const TRect& R) {
    if (!FVisible) return;
    // A hidden ancestor means that nothing of this control is on screen.
    for (TControl* c = FParent; c; c = c->FParent)
        if (!c->FVisible) return;
    TWinControl* root = Root();
    if (!root) return;
    if (auto* form = dynamic_cast<TCustomForm*>(root);
        form && form->AlphaBlend() && !form->OwnerPresents() && !form->HostSite()) {
        form->Invalidate(); // a layered form repaints itself as a whole
        return;
    }
    HWND w = ShowingWindow();
    if (!w || !IsWindowVisible(w)) return;
    // Goes by way of the screen, which also works for docked forms shown in another root's window:
    // a control whose client starts at 130 in a window whose client starts at 100 gets an offset
    // of 30.
    TPoint o = ClientOrigin();
    TPoint wo{0, 0};
    plat::ClientToScreen(w, wo);
    TRect client = R.Offset(o.X - wo.X, o.Y - wo.Y);
    plat::InvalidateRect(w, &client, true);
}

void TControl::Update() {
    if (HWND w = ShowingWindow()) UpdateWindow(w);
}

// Draws the control and its children on a given canvas with no window involved, adding the
// canvas's own origin and keeping its clip. Visible is tested for children but not for the control
// itself, so a hidden control can be drawn this way.
void TControl::PaintTo(TCanvas& Canvas, int X, int Y) {
    if (!Canvas.Surface()) return;
    TPoint origin = Canvas.Origin();
    TRect clip = Canvas.Handle()->Clip;
    PaintTree(this, nullptr, Canvas.Surface(), {origin.X + X, origin.Y + Y}, clip);
}

void TControl::BringToFront() {
    if (!FParent) {
        if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
            SetWindowPos(w->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return;
    }
    // Inserting again puts the control last in its group, which is the top. For a windowed control
    // this also destroys the handle, drops any capture inside it and moves it to the end of the
    // tab order.
    TWinControl* p = FParent;
    p->RemoveControl(this);
    p->InsertControl(this);
}

void TControl::SendToBack() {
    if (!FParent) return;
    auto& list = FParent->FControls;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    // The list is edited directly, so unlike BringToFront this keeps the handle, the capture and
    // the tab order.
    list.erase(it);
    bool windowed = dynamic_cast<TWinControl*>(this) != nullptr;
    // Plain controls must stay ahead of windowed ones. With g1, g2, w1, w2 in the list, sending w2
    // back gives g1, g2, w2, w1, while a plain control goes to the very start.
    auto pos = list.begin();
    if (windowed)
        pos = std::find_if(list.begin(), list.end(), [](TControl* C) { return dynamic_cast<TWinControl*>(C); });
    list.insert(pos, this);
    FParent->Invalidate();
}

bool TControl::MouseCapture() const {
    return GetCaptureControl() == this;
}

void TControl::SetMouseCapture(bool Value) {
    if (Value)
        SetCaptureControl(this);
    else if (GCapture == this)
        SetCaptureControl(nullptr);
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
    // New padding changes the area left for aligned children, so they are laid out again at once.
    FPadding.OnChange = [this](TObject*) { Realign(); };
}

TWinControl::~TWinControl() {
    Destroying();
    // Leave the parent while this is still a windowed control to it (tab list, focus).
    if (FParent) FParent->RemoveControl(this);
    // Messages of the closing window reach this class's own handling only.
    WindowProc = nullptr;
    // The VCL frees the controls a windowed control still holds.
    while (!FControls.empty()) {
        // Taken out of the list before the delete, so the loop comes to an end and the child's
        // destructor finds no parent to leave.
        TControl* c = FControls.back();
        RemoveControl(c);
        delete c;
    }
    // Docked forms are let go here, not deleted as the children are. The loop runs on a copy
    // because Dock may change the list.
    for (TCustomForm* d : std::vector<TCustomForm*>(FDockClients))
        d->Dock(nullptr, d->BoundsRect());
    DestroyHandle();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
    return Control && Control != this && LiesIn(Control, this);
}

void TWinControl::InsertControl(TControl* Control) {
    // Set first, since ParentChanged, AnchorsRecord and Invalidate all read the parent from the
    // control.
    Control->FParent = this;
    // FControls keeps plain controls ahead of windowed ones, so that the windowed ones are painted
    // later and lie on top. Just windowed controls enter the tab list.
    if (auto* w = dynamic_cast<TWinControl*>(Control)) {
        FControls.push_back(Control);
        FTabList.push_back(w);
    } else {
        // The place before the first windowed control is the top of the plain ones.
        auto pos = std::find_if(FControls.begin(), FControls.end(),
                                [](TControl* C) { return dynamic_cast<TWinControl*>(C) != nullptr; });
        FControls.insert(pos, Control);
    }
    Control->ParentChanged();
    // Distances measured under an earlier parent no longer hold.
    Control->AnchorsRecord();
    if (Control->FAlign != alNone) Realign();
    if (auto* w = dynamic_cast<TWinControl*>(Control)) w->UpdateShowing();
    Control->Invalidate();
    // LParam is 1 for a control that has come and 0 for one that has gone.
    Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 1);
}

void TWinControl::RemoveControl(TControl* Control) {
    auto it = std::find(FControls.begin(), FControls.end(), Control);
    if (it == FControls.end()) return;
    // Must run while FParent is still set, because the area on screen is found by climbing the
    // parents.
    Control->Invalidate();
    if (GCapture && LiesIn(GCapture, Control)) SetCaptureControl(nullptr);
    if (GHover && LiesIn(GHover, Control)) GHover = nullptr;
    // The form is told while the control is still in the tree, so it can still see where the
    // control belongs.
    if (TCustomForm* form = GetParentForm(this)) form->ControlGoing(Control);
    // Searched again, because the calls above can run handlers that change the list and leave the
    // first iterator stale.
    FControls.erase(std::find(FControls.begin(), FControls.end(), Control));
    std::erase_if(FTabList, [Control](TWinControl* W) { return static_cast<TControl*>(W) == Control; });
    if (auto* w = dynamic_cast<TWinControl*>(Control)) w->DestroyHandle(); // made again under the new root when needed
    Control->FParent = nullptr;
    // With the parent gone the control no longer shows through it, and CM_SHOWINGCHANGED goes out
    // if that is a change.
    if (auto* w = dynamic_cast<TWinControl*>(Control)) w->UpdateShowing();
    if (Control->FAlign != alNone) Realign();
    if (!ComponentState().Contains(csDestroying)) Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 0);
}

// P is in this control's client coordinates, and direct children alone are tried, topmost first.
// WM_NCHITTEST is not asked, so controls that let the mouse through are found as well.
TControl* TWinControl::ControlAtPos(TPoint P, bool AllowDisabled, bool AllowWinControls) const {
    for (int i = ControlCount() - 1; i >= 0; --i) {
        TControl* c = FControls[static_cast<size_t>(i)];
        if (!AllowWinControls && dynamic_cast<TWinControl*>(c)) continue;
        if (c->Visible() && (AllowDisabled || c->Enabled()) && c->BoundsRect().Contains(P.X, P.Y)) return c;
    }
    return nullptr;
}

// Makes the window on first need. A handle whose window has gone is cleared first, since
// CreateHandle does nothing while FHandle is set.
HWND TWinControl::Handle() {
    if (!FHandle || !IsWindow(FHandle)) {
        FHandle = nullptr;
        CreateHandle();
    }
    return FHandle;
}

void TWinControl::CreateParams(TCreateParams& Params) {
    Params.Caption = Text();
    Params.Style = FParent ? WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS : WS_POPUP | WS_CLIPCHILDREN;
    // Without this class style the window system sends no double click messages.
    Params.ClassStyle = CS_DBLCLKS;
    Params.Bounds = BoundsRect();
    Params.ClassName = ClassName();
}

void TWinControl::CreateHandle() {
    if (FHandle) return;
    auto proc = [this](HWND W, UINT M, WPARAM P, LPARAM Q) { return MainWndProc(W, M, P, Q); };
    // A parentless, undocked control gets a real top-level window. The others get a window for
    // messages alone and appear on screen through the root's paint walk.
    if (!FParent && !HostSite()) {
        TCreateParams params;
        CreateParams(params);
        params.Proc = proc;
        FHandle = CreateWindowEx(params);
    } else {
        HWND host = nullptr;
        // The host is the window the control is seen in: the one showing the site for a docked
        // form's tree, otherwise the root's, which Handle creates if it does not exist yet.
        if (TWinControl* root = Root()) {
            if (TWinControl* site = root->HostSite())
                host = site->ShowingWindow();
            else if (root != this)
                host = root->Handle();
        }
        FHandle = CreateMessageWindow(proc, host);
    }
    if (FHandle) GHandles[FHandle] = this;
}

void TWinControl::DestroyHandle() {
    // Handles further down are destroyed even when this control has none itself.
    for (TControl* c : FControls)
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
    if (!FHandle) return;
    HWND h = FHandle;
    // Cleared before DestroyWindow, because that call sends messages back to MainWndProc, which
    // must then find a control without a window.
    FHandle = nullptr;
    GHandles.erase(h);
    if (IsWindow(h)) DestroyWindow(h);
}

void TWinControl::RecreateWnd() {
    if (!FHandle) return;
    // Read before the old window goes, since the new one has to be shown again explicitly.
    bool shown = !FParent && FHandle && IsWindowVisible(FHandle);
    DestroyHandle();
    Perform(CM_RECREATEWND);
    // A child's handle is not made again here; Handle does that when it is next asked for.
    if (!FParent) {
        Handle();
        if (shown) ShowRootWindow(true);
    }
}

TRect TWinControl::AlignRect() const {
    TRect r = ClientRect();
    return {r.Left + FPadding.Left(), r.Top + FPadding.Top(), r.Right - FPadding.Right(), r.Bottom - FPadding.Bottom()};
}

// Requests that came in while the level was above 0 are answered by a single Realign once it
// returns to 0. Surplus calls do not push the level below 0.
void TWinControl::EnableAlign() {
    if (FAlignLevel > 0) --FAlignLevel;
    if (FAlignLevel == 0 && FAlignPending) {
        FAlignPending = false;
        Realign();
    }
}

void TWinControl::Realign() {
    if (FAlignLevel > 0) {
        FAlignPending = true;
        return;
    }
    // Moving children can ask for another alignment in the middle of this one; such a request is
    // dropped, not kept for later.
    if (FControlState.Contains(csAligning)) return;
    FControlState.Include(csAligning);
    TRect r = AlignRect();
    AlignControls(r);
    FControlState.Exclude(csAligning);
}

void TWinControl::AlignControls(TRect& Rect) {
    // The VCL's order: top, bottom, left, right, then the client.
    for (TAlign kind : {alTop, alBottom, alLeft, alRight, alClient}) {
        // Each placed control shrinks Rect for those that follow. In an area of 100 by 100, a top
        // control 20 high and a left one 30 wide leave the client control 70 by 80 at (30, 20).
        std::vector<TControl*> list;
        for (TControl* c : FControls)
            if (c->FAlign == kind && c->Visible()) list.push_back(c);
        // Sorting by present position, from the edge inwards, keeps the order seen on screen;
        // controls at equal positions stay in list order.
        std::stable_sort(list.begin(), list.end(), [kind](TControl* A, TControl* B) {
            switch (kind) {
            case alTop: return A->Top() < B->Top();
            case alBottom: return A->Top() + A->Height() > B->Top() + B->Height();
            case alLeft: return A->Left() < B->Left();
            case alRight: return A->Left() + A->Width() > B->Left() + B->Width();
            default: return false;
            }
        });
        for (TControl* c : list) {
            // Once the edges have used up the space, Rect can turn negative, and the rest get a
            // size of 0.
            int w = std::max(Rect.Width(), 0);
            int h = std::max(Rect.Height(), 0);
            switch (kind) {
            case alTop:
                c->SetBounds(Rect.Left, Rect.Top, w, c->Height());
                // The height is read back after SetBounds, since constraints may have changed what
                // was asked for.
                Rect.Top += c->Height();
                break;
            case alBottom:
                c->SetBounds(Rect.Left, Rect.Bottom - c->Height(), w, c->Height());
                Rect.Bottom -= c->Height();
                break;
            case alLeft:
                c->SetBounds(Rect.Left, Rect.Top, c->Width(), h);
                Rect.Left += c->Width();
                break;
            case alRight:
                c->SetBounds(Rect.Right - c->Width(), Rect.Top, c->Width(), h);
                Rect.Right -= c->Width();
                break;
            // Rect is not reduced here, so several client-aligned controls share the same area.
            default: c->SetBounds(Rect.Left, Rect.Top, w, h); break;
            }
        }
    }
}

void TWinControl::AnchorChildren() {
    TRect pc = ClientRect();
    for (TControl* c : std::vector<TControl*>(FControls)) {
        if (c->FAlign != alNone) continue;
        TAnchors a = c->FAnchors;
        // Left and top together mean a fixed place, which a parent's resize does not alter.
        if (a == TAnchors{akLeft, akTop}) continue;
        const TRect& d = c->FAnchorDist;
        const TSize& base = c->FAnchorBase;
        int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
        // Held on both sides, the control stretches: with distances of 10 and 10, a parent 300
        // wide gives it a width of 280.
        if (a.Contains(akLeft) && a.Contains(akRight)) {
            l = d.Left;
            w = pc.Width() - d.Left - d.Right;
        } else if (a.Contains(akRight)) {
            // Held on the right alone, it keeps its width: a distance of 10 and a width of 40 in a
            // parent now 300 wide give a left of 250.
            l = pc.Width() - d.Right - w;
        } else if (!a.Contains(akLeft) && base.cx > 0) {
            // Held on neither side, the centre keeps its share of the parent. Left 80 and width 40
            // in a base of 200 put the centre at 100; at 300 the centre moves to 150 and the left
            // to 130.
            l = static_cast<int>(std::lround((d.Left + w / 2.0) * pc.Width() / base.cx - w / 2.0));
        }
        if (a.Contains(akTop) && a.Contains(akBottom)) {
            t = d.Top;
            h = pc.Height() - d.Top - d.Bottom;
        } else if (a.Contains(akBottom)) {
            t = pc.Height() - d.Bottom - h;
        } else if (!a.Contains(akTop) && base.cy > 0) {
            t = static_cast<int>(std::lround((d.Top + h / 2.0) * pc.Height() / base.cy - h / 2.0));
        }
        // Makes SetBounds keep the recorded distances and base, so each resize is worked out from
        // the same figures.
        c->FAnchorMoving = true;
        c->SetBounds(l, t, w, h);
        // OnResize may have deleted the control.
        if (Alive(c)) c->FAnchorMoving = false;
    }
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TWinControl::BoundsChanged(const TRect& Old) {
    if (!FParent && !HostSite() && FHandle && IsWindow(FHandle)) {
        TRect wr;
        GetWindowRect(FHandle, wr);
        // When the new bounds came from the window itself through WM_SIZE or WM_MOVE, they already
        // match and nothing is sent back.
        if (wr != BoundsRect())
            SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (Old.Width() != FWidth || Old.Height() != FHeight) {
        AnchorChildren();
        Realign();
        // A docked form is given the site's whole client size; its own ClientRect then takes off
        // the inset for the band.
        for (TCustomForm* d : FDockClients) {
            TRect c = ClientRect();
            d->SetBounds(0, 0, c.Width(), c.Height());
        }
    }
}

TPoint TWinControl::ClientOrigin() const {
    if (FParent) return TControl::ClientOrigin();
    if (TWinControl* site = HostSite()) {
        const TPoint o = site->ClientOrigin();
        return {o.X, o.Y + HostSiteInset()};
    }
    if (FHandle && IsWindow(FHandle)) {
        TPoint p{0, 0};
        plat::ClientToScreen(FHandle, p);
        return p;
    }
    // Before the window exists the frame's size is unknown, so the outer corner has to do.
    return {FLeft, FTop};
}

TRect TWinControl::ClientRect() const {
    if (!FParent && !HostSite() && FHandle && IsWindow(FHandle)) {
        TRect window, client;
        GetWindowRect(FHandle, window);
        GetClientRect(FHandle, client);
        // The frame's thickness is measured on the window but taken from the stored size, which
        // may be ahead of the window during SetBounds. With a window of 216, a client of 200 and a
        // stored width of 316, the result is 300.
        return {0, 0, std::max(FWidth - (window.Width() - client.Width()), 0),
                std::max(FHeight - (window.Height() - client.Height()), 0)};
    }
    if (HostSite()) return {0, 0, std::max(FWidth, 0), std::max(FHeight - HostSiteInset(), 0)};
    return TControl::ClientRect();
}

bool TWinControl::Showing() const {
    if (!Visible()) return false;
    if (FParent) return FParent->Showing();
    if (TWinControl* site = HostSite()) return site->Showing();
    return FHandle && IsWindowVisible(FHandle);
}

// Compares the real state with the one last announced, so CM_SHOWINGCHANGED goes out once for each
// change, and then does the same for the children and docked forms.
void TWinControl::UpdateShowing() {
    bool s = Showing();
    if (s != FShowing) {
        FShowing = s;
        if (!s) {
            // A control going out of sight is reported to its form, as one being removed is; a
            // form does not report itself.
            if (TCustomForm* form = GetParentForm(this); form && form != this) form->ControlGoing(this);
        }
        Perform(CM_SHOWINGCHANGED);
    }
    // The loop uses a copy and checks each entry, since a CM_SHOWINGCHANGED handler may remove or
    // delete controls.
    for (TControl* c : std::vector<TControl*>(FControls))
        if (auto* w = dynamic_cast<TWinControl*>(c); w && Alive(w)) w->UpdateShowing();
    for (TCustomForm* d : std::vector<TCustomForm*>(FDockClients))
        d->UpdateShowing();
}

void TWinControl::SetVisible(bool Value) {
    if (Visible() == Value) return;
    TControl::SetVisible(Value);
    if (!FParent && !HostSite()) ShowRootWindow(Value);
    // Has to follow ShowRootWindow, because a root's Showing asks whether its window is visible.
    UpdateShowing();
}

// Showing creates the window if needed, while hiding works just on one that already exists.
void TWinControl::ShowRootWindow(bool Show) {
    if (Show) {
        ShowWindow(Handle(), SW_SHOW);
    } else if (FHandle && IsWindow(FHandle)) {
        ShowWindow(FHandle, SW_HIDE);
    }
}

void TWinControl::Invalidate() {
    TControl::Invalidate();
}

void TWinControl::Update() {
    TControl::Update();
}

bool TWinControl::CanFocus() const {
    // One hidden or disabled control on the way up is enough to refuse the focus.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    TWinControl* root = Root();
    if (!root) return false;
    // A docked form has no window of its own on screen, so the site answers for it.
    if (root->HostSite()) return root->HostSite()->Showing();
    return root->Showing();
}

bool TWinControl::Focused() const {
    return FHandle && GetFocus() == FHandle;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    // Inside a form the request goes through the form, which keeps track of its focused control. A
    // form itself, or a control outside any form, takes the window focus directly.
    if (TCustomForm* form = GetParentForm(this); form && form != this) {
        form->FocusControl(this);
        return;
    }
    plat::SetFocus(Handle());
}

void TWinControl::SetTabStop(bool Value) {
    if (FTabStop == Value) return;
    FTabStop = Value;
    Perform(CM_TABSTOPCHANGED);
}

// The order is the index in the parent's tab list, so it shifts as siblings come, go or move; -1
// means that there is no parent.
int TWinControl::TabOrder() const {
    if (!FParent) return -1;
    auto& list = FParent->FTabList;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int Value) {
    if (!FParent) return;
    auto& list = FParent->FTabList;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    list.erase(it);
    // Clamped after the erase, when the list is one shorter: among three controls, 9 becomes 2,
    // which is the last place.
    Value = std::clamp(Value, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + Value, this);
}

// Depth first: each control is followed by its own descendants, so Tab enters a container before
// reaching its next sibling. Entries are added to what List already holds.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
    for (TWinControl* c : FTabList) {
        List.push_back(c);
        c->GetTabOrderList(List);
    }
}

TWinControl* TWinControl::FindNextControl(TWinControl* Current, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    if (list.empty()) return nullptr;
    int n = static_cast<int>(list.size());
    auto it = std::find(list.begin(), list.end(), Current);
    // If Current is not in the list, the start is chosen so that the first step lands on the first
    // entry going forward or the last one going back.
    int start = it == list.end() ? (GoForward ? n - 1 : 0) : static_cast<int>(it - list.begin());
    for (int step = 1; step <= n; ++step) {
        // Adding n keeps the index from turning negative: with 5 entries, one step back from 0
        // gives -1, then 4.
        int i = ((start + (GoForward ? step : -step)) % n + n) % n;
        TWinControl* c = list[static_cast<size_t>(i)];
        // The last step comes round to Current again; skipping it makes null mean that no other
        // control fits.
        if (c == Current) continue;
        if (CheckParent && c->Parent() != this) continue;
        if (CheckTabStop && !c->TabStop()) continue;
        if (c->CanFocus()) return c;
    }
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* Current, bool GoForward, bool CheckTabStop) {
    if (TWinControl* next = FindNextControl(Current, GoForward, CheckTabStop, false)) next->SetFocus();
}

void TWinControl::SetHover(TControl* Control) {
    TControl* old = HoveredControl();
    if (old == Control) return;
    // Changed before the messages go out, so handlers see the new state. The leave handler may
    // delete Control or move the hover on, which is why both are checked before the enter message.
    GHover = Control;
    if (old) old->Perform(CM_MOUSELEAVE);
    if (Control && Alive(Control) && GHover == Control) Control->Perform(CM_MOUSEENTER);
}

void TWinControl::RouteMouse(UINT Msg, WPARAM Keys, TPoint ScreenPt) {
    TControl* under = HitTest(this, ScreenPt);
    TControl* capture = GetCaptureControl();
    // A capture held by a control in another top-level window does not redirect this window's
    // messages.
    const bool captured = capture && capture->ShowingWindow() == ShowingWindow();
    const bool wheel = Msg == WM_MOUSEWHEEL || Msg == WM_MOUSEHWHEEL;
    // A docked form's frame band answers as its window's frame does: hit
    // test, then the non-client message with the hit code.
    TWinControl* frame = nullptr;
    LRESULT frameHit = HTNOWHERE;
    if (!captured && !wheel && under && InDockFrame(under, ScreenPt)) {
        frame = static_cast<TWinControl*>(under);
        if (frame->HandleAllocated()) frameHit = SendMessage(frame->Handle(), WM_NCHITTEST, 0, PointToLParam(ScreenPt));
        // The hit test may have deleted the form or its handle, or may have answered
        // HTTRANSPARENT. The site beneath then takes the message, or no control under the pointer
        // does if the form is gone.
        if (!Alive(frame) || !frame->HandleAllocated() || frameHit == HTTRANSPARENT) {
            under = Alive(frame) ? frame->HostSite() : nullptr;
            frame = nullptr;
        }
    }
    // Moving off a band is reported to the form as leaving a real window frame would be. The
    // remembered form may have been deleted since, so it is checked first.
    if (!wheel && GDockFrameHover != frame) {
        TWinControl* left = Alive(GDockFrameHover) ? GDockFrameHover : nullptr;
        GDockFrameHover = frame;
        if (left && left->HandleAllocated()) SendMessage(left->Handle(), WM_NCMOUSELEAVE, 0, 0);
    }
    TControl* target = captured ? capture : under;
    bool press = Msg == WM_LBUTTONDOWN || Msg == WM_RBUTTONDOWN || Msg == WM_MBUTTONDOWN || Msg == WM_LBUTTONDBLCLK ||
                 Msg == WM_RBUTTONDBLCLK || Msg == WM_MBUTTONDBLCLK;
    if (Msg != WM_MOUSEWHEEL && Msg != WM_MOUSEHWHEEL) {
        // The hover follows what lies under the pointer, even while another control has the
        // capture.
        SetHover(under);
        if (Msg == WM_MOUSEMOVE && Application) Application->HintMouseMessage(HoveredControl(), ScreenPt);
    }
    if (press && Application) Application->CancelHint();
    // A tracking request is used up once WM_MOUSELEAVE has been sent, so it is made again with
    // each move.
    if (Msg == WM_MOUSEMOVE && FHandle && IsWindow(FHandle)) {
        TRACKMOUSEEVENT track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = FHandle;
        TrackMouseEvent(track);
    }
    // Hover, hint and frame handlers have run by now and may have deleted the target.
    if (!target || !Alive(target)) return;
    // On the band the form gets the non-client message with the hit code from above and screen
    // coordinates; a message with no such counterpart ends here.
    if (frame && target == frame) {
        if (UINT nc = NonClientOf(Msg))
            SendMessage(frame->Handle(), nc, static_cast<WPARAM>(frameHit), PointToLParam(ScreenPt));
        return;
    }
    if (Msg == WM_MOUSEWHEEL) {
        // The wheel climbs from the target until a control returns nonzero; disabled controls on
        // the way are not asked but do not stop it.
        for (TControl* c = target; c && Alive(c); c = BubbleParent(c))
            if (c->Enabled() && c->Perform(CM_MOUSEWHEEL, Keys, PointToLParam(ScreenPt)) != 0) break;
        return;
    }
    if (Msg == WM_MOUSEHWHEEL) return;
    TPoint p = target->ScreenToClient(ScreenPt);
    target->Perform(Msg, Keys, PointToLParam(p));
    // WndProc handles the button release itself, so the default window processing that would turn
    // it into WM_CONTEXTMENU does not run, and the request is made here.
    if (Msg == WM_RBUTTONUP && Alive(target)) {
        HWND wnd = ShowingWindow();
        target->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(wnd), PointToLParam(ScreenPt));
    }
}

void TWinControl::RouteKey(UINT Msg, WPARAM WParam, LPARAM LParam) {
    // A dock site hands the keys to the form docked in it.
    if (!FDockClients.empty()) {
        TCustomForm* d = FDockClients.back();
        // The last docked form gets the keys, at its focused control if that is still alive. The
        // call repeats for sites nested inside.
        TWinControl* t = d->FocusedControl() && Alive(d->FocusedControl()) ? d->FocusedControl() : d;
        t->RouteKey(Msg, WParam, LParam);
        return;
    }
    if ((Msg == WM_KEYDOWN || Msg == WM_SYSKEYDOWN) && Application) Application->CancelHint();
    // Presses and characters are first offered as notifications at an offset of CN_BASE. A nonzero
    // result, as for a Tab that moves the focus, means that the plain message is not sent; key
    // releases skip this step.
    UINT cn = Msg + CN_BASE;
    if (Msg == WM_KEYDOWN || Msg == WM_SYSKEYDOWN || Msg == WM_CHAR || Msg == WM_SYSCHAR) {
        if (Perform(cn, WParam, LParam) != 0) return;
        if (!Alive(this)) return;
    }
    Perform(Msg, WParam, LParam);
}

LRESULT TWinControl::MainWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    // The last message a window gets. Clearing both records here also covers windows destroyed by
    // something other than DestroyHandle.
    if (Msg == WM_NCDESTROY) {
        GHandles.erase(Wnd);
        if (FHandle == Wnd) FHandle = nullptr;
        return 0;
    }
    // A message is routed if it matches the one the loop is dispatching and no routing is under
    // way. Without FRouting, a Perform of the same message on this window would be taken for a new
    // one and routed again without end.
    const TMsg* cur = CurrentMessage();
    bool fromLoop =
        !FRouting && cur && cur->hwnd == Wnd && cur->message == Msg && cur->wParam == WParam && cur->lParam == LParam;
    if (fromLoop && IsMouseMessage(Msg) && !FParent && !HostSite()) {
        TPoint screen = PointFromLParam(LParam);
        // Wheel messages already carry screen coordinates; the other mouse messages carry client
        // ones.
        if (Msg != WM_MOUSEWHEEL && Msg != WM_MOUSEHWHEEL) plat::ClientToScreen(Wnd, screen);
        FRouting = true;
        try {
            RouteMouse(Msg, WParam, screen);
        } catch (...) {
            // A handler may have deleted this control, and its field must not be written then.
            if (Alive(this)) FRouting = false;
            throw;
        }
        if (Alive(this)) FRouting = false;
        return 0;
    }
    // Unlike mouse messages, keys are routed for children too, since the focus can be on a child's
    // own message window.
    if (fromLoop && IsKeyMessage(Msg)) {
        FRouting = true;
        try {
            RouteKey(Msg, WParam, LParam);
        } catch (...) {
            if (Alive(this)) FRouting = false;
            throw;
        }
        if (Alive(this)) FRouting = false;
        return 0;
    }
    TMessage m{Msg, WParam, LParam, 0};
    if (WindowProc)
        WindowProc(m);
    else
        WndProc(m);
    return m.Result;
}

void TWinControl::WndProc(TMessage& M) {
    bool root = !FParent && !HostSite();
    switch (M.Msg) {
    case WM_SETFOCUS:
        // Keeps the form's record right when the focus arrives by a way other than FocusControl.
        if (TCustomForm* form = GetParentForm(this)) form->SetFocusedControl(this);
        return;
    case WM_KILLFOCUS: return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        TKeyCode key = static_cast<TKeyCode>(M.WParam);
        // True means that the key was used up or the control is gone; in both cases the default
        // handling must not run.
        if (!DoKeyDown(key, KeyboardStateToShiftState()) && Alive(this)) DefaultHandler(M);
        return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        TKeyCode key = static_cast<TKeyCode>(M.WParam);
        if (!DoKeyUp(key, KeyboardStateToShiftState()) && Alive(this)) DefaultHandler(M);
        return;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        char16_t ch = static_cast<char16_t>(M.WParam);
        if (!DoKeyPress(ch) && Alive(this)) DefaultHandler(M);
        return;
    }
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: {
        M.Result = 0;
        TShiftState shift = KeyboardStateToShiftState();
        if (M.WParam == VK_TAB && !shift.Contains(ssCtrl) && !shift.Contains(ssAlt)) {
            // A control that wants Tab for itself says so here; the result stays 0 and RouteKey
            // goes on to send WM_KEYDOWN.
            LRESULT code = Perform(WM_GETDLGCODE);
            if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) return;
            if (TCustomForm* form = GetParentForm(this)) {
                // Starts from the form's focused control, which need not be the one that received
                // the key.
                TWinControl* cur = form->FocusedControl() ? form->FocusedControl() : this;
                form->SelectNext(cur, !shift.Contains(ssShift), true);
                // Stops RouteKey from also sending the Tab on as WM_KEYDOWN.
                M.Result = 1;
            }
        }
        return;
    }
    case WM_GETDLGCODE: M.Result = 0; return;
    case WM_ERASEBKGND:
        if (root && !FPainting) {
            M.Result = 1; // the paint walk erases each control itself
            return;
        }
        if (M.WParam) {
            auto* dc = reinterpret_cast<TDeviceContext*>(M.WParam);
            if (dc->Surface) {
                // The whole walk shares one surface, so the clip set for this control is put back
                // afterwards.
                TRect old = dc->Surface->ClipRect();
                dc->Surface->SetClipRect(dc->Clip);
                dc->Surface->FillRectS(dc->Clip, BackColor());
                dc->Surface->SetClipRect(old);
            }
        }
        M.Result = 1;
        return;
    case WM_PAINT:
        // With a device context this is a step of the walk. Without one, a root has been asked to
        // paint by the window system and starts the walk, while a child leaves it to the default.
        if (M.WParam)
            WMPaint(reinterpret_cast<HDC>(M.WParam));
        else if (root)
            PaintWindow();
        else
            DefaultHandler(M);
        return;
    case WM_NCHITTEST:
        // The default handling knows the real frame of a root window; the others have none, so all
        // of their area is client.
        if (root)
            DefaultHandler(M);
        else
            M.Result = HTCLIENT;
        return;
    case WM_SIZE:
    case WM_MOVE:
        if (root && FHandle && IsWindow(FHandle)) {
            TRect wr;
            GetWindowRect(FHandle, wr);
            // Takes over a move or resize made by the user or the system; the comparison keeps the
            // reply to this control's own SetWindowPos from going round again.
            if (wr != BoundsRect()) SetBounds(wr.Left, wr.Top, wr.Width(), wr.Height());
        }
        return;
    case WM_MOUSELEAVE:
        if (root) {
            // The hover may by now belong to another window, which then keeps it.
            if (TControl* h = HoveredControl(); h && h->ShowingWindow() == FHandle) SetHover(nullptr);
            if (Application) Application->CancelHint();
        }
        return;
    case WM_CAPTURECHANGED:
        // LParam names the window gaining the capture. GCapture is cleared directly because
        // SetCaptureControl would release the capture that the other window has just taken.
        if (root && reinterpret_cast<HWND>(M.LParam) != FHandle && GCapture &&
            (!Alive(GCapture) || GCapture->ShowingWindow() == FHandle))
            GCapture = nullptr;
        return;
    case WM_SETCURSOR:
        if (root && LOWORD(static_cast<uintptr_t>(M.LParam)) == HTCLIENT) {
            TCursor cursor = Screen ? Screen->Cursor() : crDefault;
            // A screen-wide cursor wins. Otherwise the nearest control on the way up with a cursor
            // of its own decides, and the arrow is used if none has one.
            if (cursor == crDefault) {
                TPoint at;
                GetCursorPos(at);
                for (TControl* c = HitTest(this, at); c && cursor == crDefault; c = BubbleParent(c))
                    cursor = c->Cursor();
            }
            plat::SetCursor(CursorOf(cursor == crDefault ? crArrow : cursor));
            M.Result = 1;
            return;
        }
        DefaultHandler(M);
        return;
    case CM_ENTER: DoEnter(); return;
    case CM_EXIT: DoExit(); return;
    case CM_FONTCHANGED:
        Invalidate();
        // Each child decides by its ParentFont flag whether to follow. The copy and the check
        // allow for handlers that remove or delete controls.
        for (TControl* c : std::vector<TControl*>(FControls))
            if (Alive(c)) c->Perform(CM_PARENTFONTCHANGED);
        return;
    case CM_COLORCHANGED:
        Invalidate();
        for (TControl* c : std::vector<TControl*>(FControls))
            if (Alive(c)) c->Perform(CM_PARENTCOLORCHANGED);
        return;
    case CM_SHOWHINTCHANGED:
        for (TControl* c : std::vector<TControl*>(FControls))
            if (Alive(c)) c->Perform(CM_PARENTSHOWHINTCHANGED);
        return;
    case CM_ENABLEDCHANGED:
        // Just a root has a real window to disable; for the others the flag alone counts, in the
        // hit test and in CanFocus.
        if (root && FHandle) EnableWindow(FHandle, Enabled());
        return;
    default: TControl::WndProc(M);
    }
}

void TWinControl::DefaultHandler(TMessage& M) {
    if (!FParent && !HostSite() && FHandle && IsWindow(FHandle)) {
        M.Result = DefWindowProc(FHandle, M.Msg, M.WParam, M.LParam);
        return;
    }
    // Alt+F4 and the like on a focused child act on its form's window.
    if ((M.Msg == WM_SYSKEYDOWN || M.Msg == WM_SYSKEYUP || M.Msg == WM_SYSCHAR) && FParent)
        if (TWinControl* root = Root(); root && root != this) {
            // Goes straight to the root's default handling, so the key handlers do not run a
            // second time.
            root->DefaultHandler(M);
            return;
        }
    M.Result = 0;
}

// The form sees the key first if it has KeyPreview, and may change it, since Key is a reference. A
// handler uses a key up by setting it to 0. A control deleted on the way also gives true, so that
// the caller touches nothing more.
bool TWinControl::DoKeyDown(TKeyCode& Key, TShiftState Shift) {
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyDown(Key, Shift)) return true;
    if (!Alive(this)) return true;
    KeyDown(Key, Shift);
    return Key == 0;
}

// Keeps the order of DoKeyDown: the form's preview, the check that this control still exists, then
// its own handler.
bool TWinControl::DoKeyUp(TKeyCode& Key, TShiftState Shift) {
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyUp(Key, Shift)) return true;
    if (!Alive(this)) return true;
    KeyUp(Key, Shift);
    return Key == 0;
}

// As in DoKeyDown, a Key of 0 means used up; here the value is a character, not a key code.
bool TWinControl::DoKeyPress(char16_t& Key) {
    TCustomForm* form = GetParentForm(this);
    if (form && form != this && form->KeyPreview() && form->DoKeyPress(Key)) return true;
    if (!Alive(this)) return true;
    KeyPress(Key);
    return Key == 0;
}

void TWinControl::KeyDown(TKeyCode& Key, TShiftState Shift) {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(TKeyCode& Key, TShiftState Shift) {
    if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char16_t& Key) {
    if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

void TWinControl::PaintSelf(TDeviceContext& Dc, const TRect& UpdateRect) {
    // The root answers the layer's own erase with nothing; in the walk it paints.
    bool old = FPainting;
    FPainting = true;
    // The background is filled before WM_PAINT, so that the control draws over it. FPainting lets
    // a root's WM_ERASEBKGND handler go through with the fill.
    Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&Dc));
    if (Alive(this)) FPainting = old;
    TControl::PaintSelf(Dc, UpdateRect);
}

void TWinControl::PaintWindow() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FHandle, ps);
    if (!dc) return;
    // A form with OwnerPresents draws nothing here, but BeginPaint and EndPaint still run, as they
    // mark the area as painted and keep WM_PAINT from coming again.
    if (auto* form = dynamic_cast<TCustomForm*>(this); !form || !form->OwnerPresents())
        PaintTree(this, FHandle, dc->Surface, dc->Origin, dc->Clip);
    EndPaint(FHandle, ps);
}

void TWinControl::Notification(TComponent* AComponent, TOperation Operation) {
    TControl::Notification(AComponent, Operation);
}

namespace {

void PaintTree(TControl* C, HWND Wnd, TBitmap32* Surface, TPoint Origin, TRect Clip) {
    TRect area = C->ClientRect().Offset(Origin.X, Origin.Y);
    // Clip is in surface coordinates and shrinks at each level, so a child cannot draw outside any
    // of its ancestors.
    Clip = IntersectRect(Clip, area);
    if (Clip.IsEmpty() || !Surface) return;
    Clip = IntersectRect(Clip, Surface->BoundsRect());
    if (Clip.IsEmpty()) return;
    auto* w = dynamic_cast<TWinControl*>(C);
    TDeviceContext dc{Wnd, Surface, Origin, Clip};
    // The control gets the area in its own client coordinates: a clip that starts at 50 on the
    // surface, with the origin at 30, becomes 20.
    TRect update = Clip.Offset(-Origin.X, -Origin.Y);
    TPaintAccess::PaintSelf(C, dc, update);
    if (!w) return;
    // The count is read on each pass, since painting can run handlers that change the list.
    for (int i = 0; i < w->ControlCount(); ++i) {
        TControl* child = w->Controls(i);
        if (!child->Visible()) continue;
        PaintTree(child, Wnd, Surface, {Origin.X + child->Left(), Origin.Y + child->Top()}, Clip);
    }
    // Docked forms come after the children and so cover them, which matches the order used in
    // HitChildren.
    for (int i = 0; i < w->DockClientCount(); ++i) {
        TCustomForm* d = w->DockClients(i);
        if (!d->Visible()) continue;
        if (d->OnDockPaint) {
            TCanvas canvas;
            canvas.SetHandle(&dc);
            // The canvas starts at the site's own origin, with the band included. A result of true
            // replaces the usual walk for this form.
            if (d->OnDockPaint(canvas, 0, 0)) continue;
        }
        // Starts below the band, so the form's own painting cannot reach into it.
        PaintTree(d, Wnd, Surface, {Origin.X, Origin.Y + d->HostSiteInset()}, Clip);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TGraphicControl, TCustomControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

// The canvas is tied to the device context just while Paint runs, because PaintTree keeps that
// context on its stack. Font and brush start from the control's own settings each time.
void TGraphicControl::WMPaint(HDC Dc) {
    FCanvas.SetHandle(Dc);
    FCanvas.Font() = Font();
    FCanvas.Brush().Color = Color();
    Paint();
    FCanvas.SetHandle(nullptr);
}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

// Takes the same steps as TGraphicControl::WMPaint, but the background is already filled by then,
// as TWinControl::PaintSelf erases before it paints.
void TCustomControl::WMPaint(HDC Dc) {
    FCanvas.SetHandle(Dc);
    FCanvas.Font() = Font();
    FCanvas.Brush().Color = Color();
    Paint();
    FCanvas.SetHandle(nullptr);
}

} // namespace plat
