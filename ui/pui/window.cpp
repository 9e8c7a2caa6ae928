/*
 * Puts a control tree into a native top-level window: sizes and places the window, draws the tree
 * into a back buffer and turns window messages into calls on the tree. CreateWnd places and makes
 * the host, then HookWindow puts WndProc at the head of the window's procedure chain; from there
 * the desktop's moves, sizes and input arrive as messages. With a native window the position and
 * size setters only ask it to change, and WM_MOVE and WM_SIZE bring the values back into the
 * control's fields. FLeft and FTop are screen pixels, while FWidth and FHeight are 96-dpi units
 * scaled by Dfactor. Because handlers may free the window, the code holds an alive token across
 * such calls and touches no member once it reads false.
 */
#include "ui/pui/window.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/blur.h"
#include "platform/vcl/placement.h"
#include "platform/window/window.h"
#include "ui/pui/drawer.h"
#include "ui/pui/hint.h"

namespace pui {

using namespace plat;

bool DefaultLayeard = false;

namespace {

// Delphi's Round: halves go to the even neighbour.
int RoundEven(double X) {
    // nearbyint follows the current rounding mode, by default to nearest even: 2.5 gives 2 and 3.5
    // gives 4.
    return static_cast<int>(std::nearbyint(X));
}

bool PerPixel() {
    return WindowLayerRunning() && plat::PerPixelAlpha();
}

// Travels as the payload of WM_UI_SYNCCALL; WndProc unpacks it and runs Call with Param.
struct TSyncCall {
    std::unique_ptr<TUiThreadProcedure> Call;
    void* Param = nullptr;
};

// The range test is half-open. Control messages can lie above WM_UI_PRIVATE, and without this test
// WndProc would hand them to PrivateMessage and stop them there, so CM_RECREATEWND would never
// reach its re-hooking step.
bool IsVclControlMessage(UINT Msg) {
    return Msg >= CM_BASE && Msg < CN_BASE + 0x1000;
}

} // namespace

// ---- TUiWindowCanvas ----------------------------------------------------------

float TUiWindowCanvas::Dfactor() const {
    return FOwner ? FOwner->Dfactor() : 1.0f;
}

void TUiWindowCanvas::Resized(int W, int H) {
    TBitmap32& b = Buffer();
    // A new size comes cleared.
    const bool cleared = b.Width() != std::max(W, 0) || b.Height() != std::max(H, 0);
    b.SetSizeWithRoom(std::max(W, 0), std::max(H, 0));
    b.ResetClipRect();
    // An unchanged size keeps its old pixels, so only that case needs clearing by hand.
    if (!cleared) b.Clear(0);
    if (!FOwner || !FOwner->Layeard() || W == 0 || H == 0) return;
    const int s = FOwner->GetShadowWidth();
    // Two borders must fit side by side in each direction: with s = 4 the buffer has to be at
    // least 8 by 8 pixels, else it stays without a shadow.
    if (s <= 0 || 2 * s > W || 2 * s > H) return;
    // The shadow is a blurred grey square whose border is stretched round the content.
    constexpr int T = 300;
    // The square is inset by s and blurred by s, so the fade falls in the outer band. The four s
    // by s corners are copied at their own size and only the sides are stretched: with s = 4 and W
    // = 808 the top side goes from 292 pixels to 800. The middle is not drawn and stays
    // transparent for the content.
    TBitmap32 tpl(T, T);
    tpl.Clear(0);
    tpl.FillRectS(TRect{s, s, T - s, T - s}, Color32(0x80, 0x80, 0x80, 0xFF));
    GaussianBlur(tpl, static_cast<float>(s), tpl.BoundsRect());
    auto part = [&](const TRect& Dst, const TRect& Src) { b.Draw(Dst, Src, tpl); };
    part({0, 0, s, s}, {0, 0, s, s});
    part({W - s, 0, W, s}, {T - s, 0, T, s});
    part({0, H - s, s, H}, {0, T - s, s, T});
    part({W - s, H - s, W, H}, {T - s, T - s, T, T});
    part({s, 0, W - s, s}, {s, 0, T - s, s});
    part({s, H - s, W - s, H}, {s, T - s, T - s, T});
    part({0, s, s, H - s}, {0, s, s, T - s});
    part({W - s, s, W, H - s}, {T - s, s, T, T - s});
}

// ---- TUiWindow::TUiWnd --------------------------------------------------------

void TUiWindow::TUiWnd::CreateParams(TCreateParams& Params) {
    // Runs while the host makes its handle, so CreateWnd must have stored FParentWnd by then for
    // the popup to get its owner. WS_BORDER set here is taken off again by GetWindowStyles when
    // the window is hooked.
    TWinControl::CreateParams(Params);
    Params.Style = (Params.Style & ~WS_CHILD) | WS_POPUP | WS_BORDER;
    // The frame that sizes: the desktop lets a user size only a sizeable window.
    if (!Root || Root->Sizeable()) Params.Style |= WS_THICKFRAME;
    Params.Owner = Root ? Root->FParentWnd : nullptr;
    Params.ClassStyle |= CS_DBLCLKS | CS_CLASSDC;
}

// ---- TUiWindow ------------------------------------------------------------------

void TUiWindow::DoCreate() {
    TUiRoot::DoCreate();
    // A function-local static runs its initialiser once, so the hint support is installed with the
    // first window and not again for later ones.
    static const bool hintsInstalled = (TUiHint::Install(), true);
    (void)hintsInstalled;
    FCanvas = std::make_unique<TUiWindowCanvas>(this);
    SetLayeard(DefaultLayeard);
    // The fields are written directly, so the starting size runs no SizeChanged while the tree is
    // still being built.
    FWidth = 800;
    FHeight = 600;
    FBackground = NewLayer()->NewDrawer<TUiBackground>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FBackground->SetResindex("frmBack");
    auto* look = FBackground->NewDrawer<TUiRectangleDrawer>({usAll}, {udAll});
    look->FillColor().Color = clWindow;
    look->FillIndex = "frmBack";
    FSizeable = true;
    SetResource(UiDefaultResources());
}

void TUiWindow::DoDestroy() {
    // The order matters: unhooking first keeps messages from reaching a half-destroyed tree, and
    // the canvas outlives the tree that draws on it. FWnd is cleared before the host is deleted,
    // so GetWnd answers null to whatever asks during the deletion. A host that is not owned is
    // left alone.
    UnhookWindow();
    TUiRoot::DoDestroy();
    FCanvas.reset();
    plat::TWinControl* host = FWnd;
    FWnd = nullptr;
    if (FOwnsHost) delete host;
}

void TUiWindow::SetLayeard(bool Value) {
    // Overwrites the shadow's colour and width as well, so SetShadowColor and SetShadowWidth have
    // to come after this call to last. The native window gets its layered style only from
    // GetWindowStyles, when HookWindow runs.
    FLayeard = Value;
    FShadowColor = Value ? TColor(0x808080) : clWindowFrame;
    FShadowWidth = Value ? 4 : 1;
}

int TUiWindow::ShadowUnits() const {
    // Without per-pixel alpha a painted shadow would show as grey bands.
    if (FLayeard && !PerPixel()) return 0;
    return FShadowWidth;
}

int TUiWindow::GetShadowWidth() const {
    // Converts units to device pixels: a shadow of 4 units at factor 1.5 is 6 pixels.
    return UiRound(ShadowUnits() * static_cast<double>(Dfactor()));
}

TRect TUiWindow::OuterRectAt(TPoint Content, double F) const {
    return OuterRectAt(Content, F, {FWidth, FHeight});
}

TRect TUiWindow::OuterRectAt(TPoint Content, double F, TSize Size) const {
    // A layered window has the shadow on all four sides, a plain one only a strip on top. For 800
    // by 600 content at factor 2, a layered window with 4 units starts 8 pixels left of and above
    // the content and measures 1616 by 1216; a plain one with 1 unit starts 2 pixels above and
    // measures 1600 by 1202. Size and shadow are added before scaling, so the sum is rounded once.
    // SetWidth and SetHeight use the same sums and must stay in step.
    const int u = ShadowUnits();
    const int s = UiRound(u * F);
    if (FLayeard)
        return Bounds(Content.X - s, Content.Y - s, UiRound((Size.cx + 2 * u) * F), UiRound((Size.cy + 2 * u) * F));
    return Bounds(Content.X, Content.Y - s, UiRound(Size.cx * F), UiRound((Size.cy + FShadowWidth) * F));
}

int TUiWindow::GetOuterWidth() const {
    return OuterRectAt({FLeft, FTop}, Dfactor()).Width();
}

int TUiWindow::GetOuterHeight() const {
    return OuterRectAt({FLeft, FTop}, Dfactor()).Height();
}

TPoint TUiWindow::WindowOrigin() const {
    const TRect r = OuterRectAt({FLeft, FTop}, Dfactor());
    return {r.Left, r.Top};
}

int TUiWindow::FrameSize() const {
    // No system frame here; the metrics table still answers for tests.
    return UiRound(GetSystemMetrics(SM_CXFRAME) * static_cast<double>(Dfactor()));
}

HWND TUiWindow::GetWnd() const {
    // Hooked, the handle is known without asking the host (SynchronizeCall asks from any thread).
    if (FHookedWnd) return FHookedWnd;
    // Before hooking, the host is asked only when its handle already exists, so a mere query does
    // not create the native window.
    if (!FWnd || !FWnd->HandleAllocated() || !WindowLayerRunning()) return nullptr;
    return const_cast<plat::TWinControl*>(FWnd)->Handle();
}

bool TUiWindow::GetVisible() const {
    return FWnd ? FWnd->Visible() : false;
}

plat::TWinControl* TUiWindow::CreateHostControl(HWND) {
    return new TUiWnd(this);
}

void TUiWindow::PlaceWindow(HWND ParentWnd, TPosition Position) {
    // Sizes are 96-dpi units, scaled by the factor of the monitor or window
    // the rule centres on (Delphi's Round).
    TPlacedWindow self;
    // The factor is known only once the monitor or window to centre on has been chosen, so the
    // sizes are passed as functions of it. If the main form is this window's own host, null is
    // passed instead, so that the window is not placed relative to itself. Without an answer Left
    // and Top stay as they are.
    self.Designed = {FLeft, FTop};
    self.ContentAt = [this](double F) { return TSize{RoundEven(FWidth * F), RoundEven(FHeight * F)}; };
    self.OuterAt = [this](TPoint Content, double F) { return OuterRectAt(Content, F); };
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    const std::optional<TPoint> at = plat::PlaceWindow(ParentWnd, Position, main == FWnd ? nullptr : main, self);
    if (!at) return;
    SetLeft(at->X);
    SetTop(at->Y);
}

bool TUiWindow::CreateWnd(HWND ParentWnd, TPosition Position) {
    // FParentWnd is stored before HandleNeeded because CreateParams reads it. On a first call the
    // placing finds no native window, so it only sets the fields; WindowOrigin then turns them
    // into the native position. HookWindow comes last and sets the bounds again with the factor of
    // the monitor the window really stands on.
    FParentWnd = ParentWnd;
    PlaceWindow(ParentWnd, Position);
    if (!FWnd) {
        FWnd = CreateHostControl(ParentWnd);
        FOwnsHost = true;
    }
    FWnd->HandleNeeded();
    const TPoint o = WindowOrigin();
    TOwnSizing own(this);
    FWnd->SetBounds(o.X, o.Y, GetOuterWidth(), GetOuterHeight());
    HookWindow();
    return true;
}

void TUiWindow::GetWindowStyles(HWND, int& Style, int& ExStyle) {
    Style = (Style | static_cast<int>(WS_MAXIMIZEBOX | WS_POPUP | WS_THICKFRAME)) &
            ~static_cast<int>(WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    // A desktop sizes a window with this frame by its own means too (its
    // keyboard, its borders, another client's request): a fixed one has none.
    if (!FSizeable) Style &= ~static_cast<int>(WS_THICKFRAME);
    if (FLayeard) ExStyle |= static_cast<int>(WS_EX_LAYERED);
}

void TUiWindow::SetSizeable(bool Value) {
    if (FSizeable == Value) return;
    FSizeable = Value;
    HWND wnd = FHookedWnd;
    // Without a hooked window the flag alone is enough: GetWindowStyles reads it when HookWindow
    // runs.
    if (!wnd) return;
    const auto style = static_cast<uint32_t>(GetWindowLongPtr(wnd, GWL_STYLE));
    SetWindowLongPtr(wnd, GWL_STYLE, Value ? style | WS_THICKFRAME : style & ~WS_THICKFRAME);
}

void TUiWindow::SetMinSize(int AWidth, int AHeight) {
    // Negative values become 0, which means no minimum. A window already open is not resized; the
    // values count the next time WM_GETMINMAXINFO is answered.
    FMinWidth = std::max(0, AWidth);
    FMinHeight = std::max(0, AHeight);
}

TSize TUiWindow::ContentOf(TSize Client, double F) const {
    // Reverses the sizing of OuterRectAt: a layered client 1616 pixels wide at factor 2 is 808
    // units, less 2 * 4 of shadow gives 800. A plain window needs no subtraction, since
    // WM_NCCALCSIZE already keeps the strip out of the client. A client smaller than its shadow
    // gives negative values, which the callers have to limit.
    int w = UiRound(Client.cx / F), h = UiRound(Client.cy / F);
    if (FLayeard) {
        w -= 2 * ShadowUnits();
        h -= 2 * ShadowUnits();
    }
    return {w, h};
}

TSize TUiWindow::SmallestContent() {
    HWND wnd = FHookedWnd;
    if (!wnd) return {FMinWidth, FMinHeight};
    MINMAXINFO mm{};
    // The question goes through the whole procedure chain, so limits set by the host count besides
    // FMinWidth and FMinHeight. The structure starts zeroed, so a side nobody fills ends as no
    // minimum.
    SendMessage(wnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    // In the device pixels of the whole window: the content is what its
    // client area holds (the top strip of a plain window is not content).
    const int strip = FLayeard ? 0 : GetShadowWidth();
    const TSize c = ContentOf({mm.ptMinTrackSize.X, std::max(0, mm.ptMinTrackSize.Y - strip)}, UiMonitorScale(wnd));
    return {std::max(c.cx, 0), std::max(c.cy, 0)};
}

void TUiWindow::TakeDesktopSize(TSize& Content, bool Restored) {
    // A size the desktop gave (its window manager, or another client where
    // none enforces the hints) is never below the layout's smallest, and a
    // fixed window keeps its one size: the layout stays whole and what the
    // window lacks is cut at its edge. The window asks for its size back,
    // once for each size it was given (a tiling window manager refuses).
    const TSize least = FSizeable ? SmallestContent() : TSize{FWidth, FHeight};
    const bool off =
        FSizeable ? Content.cx < least.cx || Content.cy < least.cy : Content.cx != least.cx || Content.cy != least.cy;
    // The size is remembered before it is corrected. With a smallest content of 200 by 100, a
    // given 150 by 300 becomes 200 by 300 and is asked back; the same 150 by 300 coming again is
    // corrected but not asked back, which ends a dispute with a desktop that insists.
    const TSize given = Content;
    if (FSizeable)
        Content = {std::max(Content.cx, least.cx), std::max(Content.cy, least.cy)};
    else
        Content = least;
    if (!off) {
        // No given size equals -1 by -1, so after a good size the next bad one is asked back
        // again, even one refused before.
        FAskedBackFrom = {-1, -1};
        return;
    }
    if (!Restored || (given.cx == FAskedBackFrom.cx && given.cy == FAskedBackFrom.cy)) return;
    FAskedBackFrom = given;
    // Posted, not called: WM_SIZE is still being handled and stores the corrected size only after
    // this returns, and AskOwnSize works from the stored size.
    PostSyncCall(std::make_unique<TUiThreadProcedure>([this](void*) { AskOwnSize(); }), nullptr);
}

void TUiWindow::AskOwnSize() {
    HWND wnd = GetWnd();
    // The call comes from the message queue, so the window may have been minimised or maximised in
    // the meantime; its own size must not be forced on it then.
    if (!wnd || IsIconic(wnd) || IsZoomed(wnd)) return;
    TOwnSizing own(this);
    SetWindowPos(wnd, nullptr, 0, 0, GetOuterWidth(), GetOuterHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TUiWindow::HookWindow() {
    HWND wnd = GetWnd();
    if (!wnd) return false;
    // Calling it again while hooked does nothing. After WM_DESTROY has cleared the id, the call
    // made for CM_RECREATEWND hooks the new handle.
    if (FHookId) return true;
    int style = static_cast<int>(GetWindowLongPtr(wnd, GWL_STYLE));
    int ex = static_cast<int>(GetWindowLongPtr(wnd, GWL_EXSTYLE));
    // The styles are changed before the procedure is pushed, so messages caused by the change do
    // not reach WndProc yet.
    GetWindowStyles(wnd, style, ex);
    SetWindowLongPtr(wnd, GWL_STYLE, static_cast<intptr_t>(static_cast<uint32_t>(style)));
    SetWindowLongPtr(wnd, GWL_EXSTYLE, static_cast<intptr_t>(static_cast<uint32_t>(ex)));
    FHookedWnd = wnd;
    FHookId = PushWindowProc(
        wnd, [this, alive = AliveToken()](HWND, UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) -> LRESULT {
            if (!*alive) return Next(Msg, W, L);
            TMessage m{Msg, W, L, 0};
            const TWndProcNext* outer = FNext;
            FNext = &Next;
            try {
                WndProc(m);
            } catch (...) {
                if (*alive) FNext = outer;
                throw;
            }
            // A handler that freed the window: touch nothing of it.
            if (*alive) FNext = outer;
            return m.Result;
        });
    SetDfactor(UiMonitorScale(wnd));
    ResizeBuffer();
    const TPoint o = WindowOrigin();
    TOwnSizing own(this);
    // SWP_FRAMECHANGED brings a new WM_NCCALCSIZE, this time to WndProc, which gives the client
    // its frameless shape. The window stays hidden until Show.
    SetWindowPos(wnd, nullptr, o.X, o.Y, GetOuterWidth(), GetOuterHeight(), SWP_HIDEWINDOW | SWP_FRAMECHANGED);
    // The window is where this one has it, in screen pixels: a host form
    // must not place it again by its own Position when it shows.
    if (auto* form = dynamic_cast<TCustomForm*>(FWnd)) form->SetPlaced();
    TUiControl::SetVisible(IsWindowVisible(wnd));
    DoAttach();
    return true;
}

void TUiWindow::UnhookWindow() {
    if (FHookId && FHookedWnd) RemoveWindowProc(FHookedWnd, FHookId);
    // Clearing both fields lets HookWindow hook a later handle and keeps GetWnd from returning the
    // old one.
    FHookId = 0;
    FHookedWnd = nullptr;
}

void TUiWindow::DoAttach() {
    auto alive = AliveToken();
    // While the update lock is held RePaint returns at once, so the controls' reactions to their
    // new parent are not presented one by one.
    BeginUpdate();
    ParentChanged();
    EndUpdate();
    if (*alive && OnAttach) OnAttach(this);
}

void TUiWindow::Show(bool Active) {
    HWND wnd = GetWnd();
    if (!wnd) return;
    const TPoint o = WindowOrigin();
    const HWND after = FTopMost ? HWND_TOPMOST : HWND_TOP;
    const UINT flags = SWP_SHOWWINDOW | SWP_FRAMECHANGED | (Active ? 0 : SWP_NOACTIVATE);
    TOwnSizing own(this);
    // An inactive show makes the window visible with SWP_NOACTIVATE before the host's own Show
    // runs. FTopMost is applied in these calls, so changing it takes effect at the next Show.
    if (!Active) SetWindowPos(wnd, after, o.X, o.Y, GetOuterWidth(), GetOuterHeight(), flags);
    FWnd->Show();
    // The host's Show may have replaced or dropped the handle, so it is fetched again before the
    // position and z-order are set.
    if ((wnd = GetWnd())) SetWindowPos(wnd, after, o.X, o.Y, GetOuterWidth(), GetOuterHeight(), flags);
}

void TUiWindow::Hide() {
    if (HWND wnd = GetWnd()) {
        // The host is hidden first to keep its own state right; the native call then covers a
        // window that is visible although its host counts as hidden. Hiding may destroy the
        // handle, hence the check.
        if (FWnd->Visible()) FWnd->Hide();
        if (IsWindow(wnd)) ShowWindow(wnd, SW_HIDE);
    }
}

void TUiWindow::Close() {
    HWND wnd = GetWnd();
    if (!wnd) return;
    Hide();
    // Posted, so the window disappears at once but the closing runs from the message loop, after
    // the caller has returned.
    PostMessage(wnd, WM_CLOSE);
}

void TUiWindow::SetLeft(int Value) {
    HWND wnd = GetWnd();
    if (!wnd) return TUiControl::SetLeft(Value);
    // Value is the content's left edge in screen pixels, so a layered window starts one shadow
    // further left. FLeft is not written here: the WM_MOVE that follows stores it.
    const int s = GetShadowWidth();
    TOwnSizing own(this);
    MoveWindow(wnd, FLayeard ? Value - s : Value, FTop - s, GetOuterWidth(), GetOuterHeight(), false);
}

void TUiWindow::SetTop(int Value) {
    HWND wnd = GetWnd();
    if (!wnd) return TUiControl::SetTop(Value);
    const TPoint o = WindowOrigin();
    TOwnSizing own(this);
    MoveWindow(wnd, o.X, Value - GetShadowWidth(), GetOuterWidth(), GetOuterHeight(), false);
}

void TUiWindow::SetWidth(int Value) {
    if (!GetWnd()) return TUiControl::SetWidth(Value);
    const double f = Dfactor();
    TOwnSizing own(this);
    // The host takes the outer size in device pixels; FWidth changes only when WM_SIZE comes back.
    // The own-sizing guard keeps that size from being treated as one the desktop gave.
    FWnd->SetWidth(FLayeard ? UiRound((Value + 2 * ShadowUnits()) * f) : UiRound(Value * f));
}

void TUiWindow::SetHeight(int Value) {
    if (!GetWnd()) return TUiControl::SetHeight(Value);
    const double f = Dfactor();
    TOwnSizing own(this);
    FWnd->SetHeight(FLayeard ? UiRound((Value + 2 * ShadowUnits()) * f) : UiRound((Value + FShadowWidth) * f));
}

TPoint TUiWindow::ClientToScreen(TPoint pt) const {
    const double f = Dfactor();
    // Only the point is scaled, as FLeft and FTop are already screen pixels: at factor 1.5 with
    // FLeft 100, x = 20 becomes 130, and ScreenToClient turns 130 back into 20.
    return {UiRound(pt.X * f) + FLeft, UiRound(pt.Y * f) + FTop};
}

TPoint TUiWindow::ScreenToClient(TPoint pt) const {
    const double f = Dfactor();
    return {UiRound((pt.X - FLeft) / f), UiRound((pt.Y - FTop) / f)};
}

TRect TUiWindow::GetClientRect() const {
    // The content's place in the back buffer, in device pixels: inset by the shadow in a layered
    // window, starting at 0, 0 in a plain one.
    const int s = FLayeard ? GetShadowWidth() : 0;
    const double f = Dfactor();
    return TRect{s, s, s + UiRound(FWidth * f), s + UiRound(FHeight * f)};
}

TRect TUiWindow::CtrCanvasRect(TRect& CanvasRect) const {
    if (!GetWnd() || FControlState.Contains(csLoading)) {
        CanvasRect = {};
        return {};
    }
    CanvasRect = GetClientRect();
    return CanvasRect;
}

TRect TUiWindow::GetChildCanvasRect(const TRect& inRect, TRect& CanvasRect) const {
    const TRect in = inRect; // callers pass one rectangle as both
    const TRect c = GetClientRect();
    const float f = Dfactor();
    // CanvasRect is converted even when the result is empty, so a caller still learns the position
    // while the window is locked or has no handle; the empty result means nothing is to be drawn.
    CanvasRect = UiScaleRect(CanvasRect, f);
    CanvasRect = CanvasRect.Offset(c.Left, c.Top);
    if (!GetWnd() || FUpdateLock > 0) return {};
    TRect r = UiScaleRect(in, f);
    r = r.Offset(c.Left, c.Top);
    return r;
}

void TUiWindow::TextInput(bool On, const TRect& CompositionRect) {
    if (plat::HWND wnd = GetWnd()) plat::RequestTextInput(wnd, On, CompositionRect);
}

bool TUiWindow::SetFocus(TUiControl* Ctrl) {
    const bool r = TUiRoot::SetFocus(Ctrl);
    HWND wnd = GetWnd();
    // The native focus follows the tree's. It is requested only when it lies elsewhere, and
    // clearing the focused control leaves the native focus where it is.
    if (Ctrl && wnd && plat::GetFocus() != wnd) plat::SetFocus(wnd);
    return r;
}

void TUiWindow::RePaint() {
    HWND wnd = GetWnd();
    if (!wnd || FUpdateLock > 0) return;
    auto alive = AliveToken();
    TUiRoot::RePaint();
    // Painting runs the controls' code, which may free this object or its handle, so both are
    // checked before presenting. A layered window is presented right away, a plain one waits for
    // WM_PAINT.
    if (!*alive || !(wnd = GetWnd())) return;
    if (FLayeard) {
        UpdateLayer();
    } else {
        const TRect c = GetClientRect();
        InvalidateRect(wnd, &c, true);
    }
}

void TUiWindow::Flush(const TRect& Rect) {
    HWND wnd = GetWnd();
    if (!wnd) return;
    if (!FLayeard)
        InvalidateRect(wnd, &Rect, true);
    else
        UpdateLayerRect(Rect); // the layer always presents by dirty rectangle
}

void TUiWindow::ResizeBuffer() {
    if (FCanvas) FCanvas->Resized(GetOuterWidth(), GetOuterHeight());
}

void TUiWindow::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    // The buffer gets its new size before the container passes the change on, so controls that
    // redraw find one that fits. A mere move keeps the buffer and its picture.
    if ((dWidth || dHeight) && !FControlState.Contains(csLoading)) ResizeBuffer();
    TUiContainer::SizeChanged(dLeft, dTop, dWidth, dHeight);
}

void TUiWindow::DfactorChanged() {
    ResizeBuffer();
    BeginUpdate();
    TUiContainer::DfactorChanged();
    EndUpdate();
}

void TUiWindow::UpdateLayer() {
    HWND wnd = GetWnd();
    if (FUpdateLock > 0 || !wnd || !FCanvas) return;
    TRect wr;
    // The window's present position is read from the system, so presenting does not move it even
    // if FLeft and FTop lag behind.
    GetWindowRect(wnd, wr);
    const TBitmap32& b = FCanvas->Buffer();
    Present(wnd, b, {}, 255, {wr.Left, wr.Top}, {b.Width(), b.Height()});
}

void TUiWindow::UpdateLayerRect(const TRect& R) {
    HWND wnd = GetWnd();
    if (FUpdateLock > 0 || !wnd || !FCanvas) return;
    TRect wr;
    GetWindowRect(wnd, wr);
    const TBitmap32& b = FCanvas->Buffer();
    if (!Present(wnd, b, {R}, 255, {wr.Left, wr.Top}, {b.Width(), b.Height()}))
        UiDebugOut("updatelayer wrong %d %d %d %d", {R.Left, R.Top, R.Width(), R.Height()});
}

void TUiWindow::PostSyncCall(std::unique_ptr<TUiThreadProcedure> Call, void* Param) {
    HWND wnd = GetWnd();
    if (!wnd) return;
    // The message owns the closure: freed after the call, or unrun when the window goes first.
    PostMessageWith(wnd, WM_UI_SYNCCALL, 0, TSyncCall{std::move(Call), Param});
}

void TUiWindow::DefaultProc(TMessage& M) {
    // FNext is set only while a message passes through the hook; outside that the call does
    // nothing and leaves the result as it was.
    if (FNext) M.Result = (*FNext)(M.Msg, M.WParam, M.LParam);
}

void TUiWindow::HandleMouse(TMessage& M) {
    const int gx = GET_X_LPARAM(M.LParam), gy = GET_Y_LPARAM(M.LParam);
    TPoint p;
    // Non-client messages carry screen coordinates, client messages carry client pixels that still
    // include a layered window's shadow; both end as content units.
    if (M.Msg == WM_NCMOUSEMOVE || M.Msg == WM_NCLBUTTONDOWN || M.Msg == WM_NCLBUTTONUP) {
        p = ScreenToClient({gx, gy});
    } else {
        const TRect c = GetClientRect();
        const double f = Dfactor();
        p = {UiRound((gx - c.Left) / f), UiRound((gy - c.Top) / f)};
    }
    // Meaningful only for client messages. In the non-client ones WParam holds a hit-test code,
    // which is why their cases pass fixed states.
    const TShiftState keys = KeysToShiftState(M.WParam);
    switch (M.Msg) {
    case WM_NCMOUSEMOVE: MouseMove({}, p.X, p.Y); break;
    case WM_NCLBUTTONDOWN: MouseDown(mbLeft, {ssLeft}, p.X, p.Y); break;
    case WM_NCLBUTTONUP: MouseUp(mbLeft, {ssLeft}, p.X, p.Y); break;
    case WM_MOUSEMOVE: MouseMove(keys, p.X, p.Y); break;
    case WM_LBUTTONDOWN: MouseDown(mbLeft, keys, p.X, p.Y); break;
    case WM_RBUTTONDOWN: MouseDown(mbRight, keys, p.X, p.Y); break;
    case WM_LBUTTONUP: MouseUp(mbLeft, keys, p.X, p.Y); break;
    case WM_RBUTTONUP: MouseUp(mbRight, keys, p.X, p.Y); break;
    case WM_LBUTTONDBLCLK: DoDbClick({ssLeft}, p.X, p.Y); break;
    default: break;
    }
}

void TUiWindow::WndProc(TMessage& M) {
    // The first switch runs before the rest of the chain: a case that returns consumes the
    // message, one that breaks lets it travel down to the host. The second switch then does the
    // work that needs the chain's answer. After each call that may run a control's code the token
    // is checked before any member is used.
    auto alive = AliveToken();
    HWND wnd = FHookedWnd;
    switch (M.Msg) {
    case WM_DESTROY: UnhookWindow(); return;
    case WM_MOVE: {
        // WM_MOVE reports the client's origin. A layered client includes the shadow, so a native
        // left of 96 with a shadow of 4 is content at 100; a plain client starts at the content
        // itself.
        const int s = FLayeard ? GetShadowWidth() : 0;
        TUiControl::SetLeft(GET_X_LPARAM(M.LParam) + s);
        if (!*alive) return;
        TUiControl::SetTop(GET_Y_LPARAM(M.LParam) + s);
        if (!*alive) return;
        break;
    }
    case WM_SIZE:
        // A minimised window is left out, so the layout keeps its size until the window is
        // restored.
        if (M.WParam == SIZE_RESTORED || M.WParam == SIZE_MAXIMIZED || M.WParam == 3 /* SIZE_MAXSHOW */) {
            TSize c = ContentOf({LOWORD(M.LParam), HIWORD(M.LParam)}, UiMonitorScale(wnd));
            if (!FOwnSizing) TakeDesktopSize(c, M.WParam == SIZE_RESTORED);
            SetBound(FLeft, FTop, c.cx, c.cy);
            if (!*alive) return;
        }
        break;
    case WM_SETFOCUS:
        if (FFocusedCtrl) FFocusedCtrl->SetFocus();
        break;
    case WM_KILLFOCUS:
        if (FFocusedCtrl) FFocusedCtrl->KillFocus();
        break;
    case WM_PAINT:
        if (!FLayeard && FCanvas) {
            PAINTSTRUCT ps;
            if (HDC dc = BeginPaint(wnd, ps)) {
                TBitmap32* surface = dc->Surface;
                if (surface) {
                    const TRect oldClip = surface->ClipRect();
                    surface->SetClipRect(dc->Clip);
                    TRect dst = ps.rcPaint;
                    dst = dst.Offset(dc->Origin.X, dc->Origin.Y);
                    surface->Draw(dst, ps.rcPaint, FCanvas->Buffer());
                    // The sides and bottom of the edge; the top is the strip WM_NCPAINT fills.
                    TRect cr;
                    if (DrawsEdge() && plat::GetClientRect(wnd, cr)) {
                        cr = cr.Offset(dc->Origin.X, dc->Origin.Y);
                        surface->FrameRectS({cr.Left, cr.Top - 1, cr.Right, cr.Bottom}, Color32(clWindowFrame));
                    }
                    surface->SetClipRect(oldClip);
                }
                EndPaint(wnd, ps);
            }
        }
        break;
    // Taken here because WM_PAINT covers the client from the buffer; erasing first would flicker.
    case WM_ERASEBKGND: M.Result = 0; return;
    case WM_SETCURSOR:
        // On the sizing edges the message goes on down the chain, so the sizing cursors are not
        // replaced by the control's.
        if (LOWORD(M.LParam) == HTCLIENT) {
            plat::SetCursor(Screen ? Screen->Cursors(FCurCursor) : IDC_ARROW);
            M.Result = 1;
            return;
        }
        break;
    case WM_CONTEXTMENU: {
        const TPoint p = ScreenToClient({GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)});
        DoContextMenu(p.X, p.Y);
        if (!*alive) return;
        break;
    }
    case WM_NCCALCSIZE:
        if (FLayeard) {
            // Leaving the rectangle untouched makes the whole window client area, so the painted
            // shadow lies inside it.
            if (M.WParam) {
                M.Result = 0;
                return;
            }
            break;
        }
        if (IsIconic(wnd) || !M.WParam) break;
        if (auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(M.LParam)) {
            TRect& r = p->rgrc[0];
            if (IsZoomed(wnd)) {
                // Only the frame that lies beyond the work area is cut off: a
                // window manager that maximises to the work area itself keeps
                // the whole window as content.
                const int f = FrameSize();
                const TRect a = UiWorkAreaOfWindow(wnd);
                // Each side loses what sticks out, limited to one frame: with f = 8, a left edge
                // at -8 against a work area at 0 moves to 0, while a window that ends exactly at
                // the work area loses nothing.
                auto cut = [f](int Beyond) { return std::clamp(Beyond, 0, f); };
                r = TRect{r.Left + cut(a.Left - r.Left), r.Top + cut(a.Top - r.Top), r.Right - cut(r.Right - a.Right),
                          r.Bottom - cut(r.Bottom - a.Bottom)};
            } else {
                r.Top += GetShadowWidth(); // the strip WM_NCPAINT fills
            }
        }
        M.Result = 0;
        return;
    case WM_NCHITTEST: {
        if (M.Result == 0) M.Result = HTCLIENT;
        if (IsIconic(wnd)) break;
        if (FSizeable) {
            // In content units, so the 2-unit band grows with the factor. Points in the shadow lie
            // below 0 or beyond W and H and count as the edge too. The corners must be tested
            // before the sides, which would otherwise claim them.
            const TPoint p = ScreenToClient({GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)});
            const int x = p.X, y = p.Y, W = FWidth, H = FHeight;
            if (x <= 2 && y <= 2)
                M.Result = HTTOPLEFT;
            else if (x >= W - 2 && y <= 2)
                M.Result = HTTOPRIGHT;
            else if (x <= 2 && y >= H - 2)
                M.Result = HTBOTTOMLEFT;
            else if (x >= W - 2 && y >= H - 2)
                M.Result = HTBOTTOMRIGHT;
            else if (x <= 2)
                M.Result = HTLEFT;
            else if (y <= 2)
                M.Result = HTTOP;
            else if (x >= W - 2)
                M.Result = HTRIGHT;
            else if (y >= H - 2)
                M.Result = HTBOTTOM;
        }
        return;
    }
    case WM_NCPAINT:
        if (IsIconic(wnd)) break;
        if (!FLayeard && FCanvas) {
            const int s = GetShadowWidth();
            if (HDC dc = GetWindowDC(wnd)) {
                const TRect dst = TRect{0, 0, GetOuterWidth(), s}.Offset(dc->Origin.X, dc->Origin.Y);
                // Only the strip reaches the screen, not the client under it.
                dc->Clip = IntersectRect(dc->Clip, dst);
                if (dc->Surface && s > 0) {
                    // The strip has no pixels of its own in the buffer, so the buffer's top-left s
                    // by s block is stretched across the width.
                    dc->Surface->Draw(dst, TRect{0, 0, s, s}, FCanvas->Buffer());
                    if (DrawsEdge())
                        dc->Surface->FillRectS({dst.Left, dst.Top, dst.Right, dst.Top + 1}, Color32(clWindowFrame));
                }
                ReleaseDC(wnd, dc);
            }
        }
        return;
    case WM_NCACTIVATE:
        // With -1 here the default procedure changes the activation state without drawing a
        // standard frame over the window.
        if (!IsIconic(wnd)) M.LParam = -1;
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
        // The sizing border is the window's, not the control's below it: a
        // pointer on it, or a press that starts a drag there, neither hovers
        // nor presses that control (which would repaint it for nothing).
        if (LRESULT(M.WParam) >= HTLEFT && LRESULT(M.WParam) <= HTBOTTOMRIGHT) break;
        [[fallthrough]];
    case WM_MOUSEMOVE:
        if (FInputPassing) break; // the host routes input back through this chain
        HandleMouse(M);
        if (!*alive) return;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (FInputPassing) break;
        HandleMouse(M);
        if (!*alive) return; // the click freed the window
        break;
    case WM_MOUSEWHEEL: {
        if (FInputPassing) break;
        const TPoint p = ScreenToClient({GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)});
        MouseWheel(KeysToShiftState(GET_KEYSTATE_WPARAM(M.WParam)), GET_WHEEL_DELTA_WPARAM(M.WParam), p);
        if (!*alive) return;
        break;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
        if (FInputPassing) break;
        TKeyCode key = static_cast<TKeyCode>(M.WParam);
        if (M.Msg == WM_KEYDOWN)
            KeyDown(key, LOWORD(M.LParam), KeyboardStateToShiftState());
        else
            KeyUp(key, LOWORD(M.LParam), KeyboardStateToShiftState());
        if (!*alive) return;
        // The handler may have changed the key; writing it back makes the host see the changed
        // one. WM_CHAR does the same with its character.
        M.WParam = key;
        break;
    }
    case WM_CHAR: {
        if (FInputPassing) break;
        char16_t ch = static_cast<char16_t>(M.WParam);
        KeyPress(ch, LOWORD(M.LParam), KeyboardStateToShiftState());
        if (!*alive) return;
        M.WParam = ch;
        break;
    }
    case WM_IME_STARTCOMPOSITION:
        if (FFocusedCtrl) {
            TRect whole;
            const TRect v = FFocusedCtrl->CtrCanvasRect(whole);
            // An empty rectangle at the lower left of the control's visible part, so the
            // composition window opens beneath it.
            SetCompositionRect(wnd, TRect{v.Left, v.Bottom, v.Left, v.Bottom});
        }
        break;
    case WM_UI_SYNCCALL:
        if (M.LParam) {
            auto& call = PayloadOf<TSyncCall>(M.LParam);
            // The call may free the window, so nothing of it is used afterwards and the message
            // ends here.
            if (call.Call && *call.Call) (*call.Call)(call.Param);
        }
        return;
    default:
        // The host's own control messages (CM_*, CN_*) travel through the chain here, so they pass.
        if (M.Msg >= WM_UI_PRIVATE && !IsVclControlMessage(M.Msg)) {
            PrivateMessage(M);
            return;
        }
        break;
    }
    if (!FNext) return; // not hooked: nothing passed, no after-steps
    // Input handled here goes on down the chain to the host, which routes it
    // back through the whole chain: that second pass is not handled again.
    const bool input = M.Msg == WM_KEYDOWN || M.Msg == WM_KEYUP || M.Msg == WM_CHAR || M.Msg == WM_MOUSEMOVE ||
                       M.Msg == WM_LBUTTONDOWN || M.Msg == WM_LBUTTONUP || M.Msg == WM_LBUTTONDBLCLK ||
                       M.Msg == WM_RBUTTONDOWN || M.Msg == WM_RBUTTONUP || M.Msg == WM_MOUSEWHEEL;
    // A counter, because the pass that comes back through the hook raises it again: 0 becomes 1 on
    // the first pass and 2 on the second, then falls back to 0 as both return. Above 0 the input
    // cases break without acting.
    if (input) ++FInputPassing;
    DefaultProc(M);
    if (!*alive) return;
    if (input) --FInputPassing;
    switch (M.Msg) {
    case WM_SHOWWINDOW:
        TUiControl::SetVisible(M.WParam != 0);
        if (*alive && M.WParam) RePaint();
        break;
    case WM_GETMINMAXINFO:
        if (auto* mm = reinterpret_cast<MINMAXINFO*>(M.LParam)) {
            // The layer proposes the bare work area (no frames here), so the
            // frame is added outright; the position is kept relative to the
            // work area, as Windows does for the task bar.
            const TRect a = UiWorkAreaOfWindow(wnd);
            const int f = FrameSize();
            // A work area of 1920 by 1040 with f = 8 gives 1936 by 1056, placed 8 pixels outside
            // on each side; WM_NCCALCSIZE cuts that surplus off again.
            mm->ptMaxSize = {a.Width() + 2 * f, a.Height() + 2 * f};
            TMonitorInfo info;
            const TPoint origin = GetMonitorInfo(MonitorFromWindow(wnd), info)
                                      ? TPoint{info.Bounds.Left, info.Bounds.Top}
                                      : TPoint{a.Left, a.Top};
            mm->ptMaxPosition = {a.Left - origin.X - f, a.Top - origin.Y - f};
            // The layout's smallest size; a fixed window has its one size only.
            if (!FSizeable) {
                mm->ptMinTrackSize = mm->ptMaxTrackSize = {GetOuterWidth(), GetOuterHeight()};
            } else if (FMinWidth > 0 || FMinHeight > 0) {
                const TRect least = OuterRectAt({0, 0}, Dfactor(), {FMinWidth, FMinHeight});
                // Only raised, never lowered, so a larger minimum from the chain stays; a side
                // without a minimum of its own is not touched.
                if (FMinWidth > 0) mm->ptMinTrackSize.X = std::max<int>(mm->ptMinTrackSize.X, least.Width());
                if (FMinHeight > 0) mm->ptMinTrackSize.Y = std::max<int>(mm->ptMinTrackSize.Y, least.Height());
            }
        }
        break;
    case WM_DPICHANGED: {
        // The high word is the new dpi: 144 gives a factor of 1.5.
        SetDfactor(HIWORD(M.WParam) / 96.0f);
        if (!*alive) return;
        TRect c;
        // Width is compared because it is the same for client and outer window in both kinds,
        // whereas a plain window's heights differ by the strip. If it already fits, the bounds are
        // left alone.
        if (HWND h = GetWnd(); h && plat::GetClientRect(h, c) && c.Width() != GetOuterWidth()) {
            const TPoint o = WindowOrigin();
            TOwnSizing own(this);
            FWnd->SetBounds(o.X, o.Y, GetOuterWidth(), GetOuterHeight());
        }
        break;
    }
    // Done after the chain, so the host has dealt with the message before its handle is asked for.
    case CM_RECREATEWND: HookWindow(); break;
    default: break;
    }
}

} // namespace pui
