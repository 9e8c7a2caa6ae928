// Input translation (mouse, wheel, keys, characters, drops), activation,
// the popup chain, logical focus, capture, cursors, text-input requests and
// the default window procedure.
#include <algorithm>
#include <cstdlib>

#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace window_detail {

// Only a message-only window with a host maps to another window, and only one step up. A null or
// unknown handle comes back unchanged, so callers still have to look the result up.
HWND TopLevelOf(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (w && w->MessageOnly && w->Owner) return w->Owner;
    return Wnd;
}

// Wnd itself does not count as its own owner. The limit of 64 steps ends the walk should the owner
// links form a loop.
bool IsOwnedBy(HWND Wnd, HWND Owner) {
    TWindow* w = Find(Wnd);
    for (int guard = 0; w && w->Owner && guard < 64; ++guard) {
        if (w->Owner == Owner) return true;
        w = Find(w->Owner);
    }
    return false;
}

} // namespace window_detail

namespace {

HWND Reported = nullptr; // the window whose desktop report is being applied: not echoed back

// The remembered focus counts only while that window exists and still belongs to Top; otherwise
// Top takes the focus itself.
HWND FocusWithin(HWND Top) {
    TWindow* w = Find(Top);
    if (w && w->LastFocus && Find(w->LastFocus) && TopLevelOf(w->LastFocus) == Top) return w->LastFocus;
    return Top;
}

// Leaves a focus that already lies inside Top alone, so it can be called repeatedly during one
// activation without sending further focus messages.
void EnsureFocus(HWND Top) {
    auto& layer = L();
    if (layer.Active != Top) return;
    if (layer.Focus && Find(layer.Focus) && TopLevelOf(layer.Focus) == Top) return;
    SetFocusTo(FocusWithin(Top));
}

void FlashModal() {
    HWND modal = CurrentModalWindow();
    if (!modal) return;
    // Turning the caption off and on makes it blink. Either message may run code that destroys the
    // window, so it is looked up again before each further step.
    Send(modal, WM_NCACTIVATE, 0, 0);
    if (Find(modal)) Send(modal, WM_NCACTIVATE, 1, 0);
    // A window manager may have raised the owner over it: bring it back.
    if (Find(modal)) SetForegroundWindow(modal);
}

// Prefers the owner, so closing a dialog returns to the window it belongs to; failing that, the
// topmost window that is visible, enabled, not minimised and not a popup. Null when there is none.
HWND NextToActivate(HWND Leaving) {
    auto& layer = L();
    TWindow* w = Find(Leaving);
    auto eligible = [&](HWND H) {
        TWindow* c = Find(H);
        return c && H != Leaving && c->Visible && c->Enabled && !c->Destroying && !IsPopupWindow(H) &&
               c->State != SIZE_MINIMIZED;
    };
    if (w && w->Owner && eligible(w->Owner)) return w->Owner;
    for (HWND h : layer.ZOrder)
        if (eligible(h)) return h;
    return nullptr;
}

} // namespace

namespace window_detail {

// The new focus is stored before the messages go out, so a WM_KILLFOCUS handler that calls
// GetFocus already gets the new window.
void SetFocusTo(HWND Wnd) {
    auto& layer = L();
    HWND old = layer.Focus;
    if (old == Wnd) return;
    // A window that no longer exists gets no WM_KILLFOCUS, and the new one is told null as its
    // predecessor.
    if (old && !Find(old)) old = nullptr;
    layer.Focus = Wnd;
    if (Wnd) {
        HWND top = TopLevelOf(Wnd);
        // Remembered for FocusWithin, which puts the focus back here when the top-level window is
        // activated again. Popups keep no such memory.
        if (TWindow* t = Find(top); t && !IsPopupWindow(top)) t->LastFocus = Wnd;
    }
    if (old) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(Wnd), 0);
    // The WM_KILLFOCUS handler may have moved the focus on or destroyed Wnd. A nested call has
    // then sent its own messages, and a WM_SETFOCUS from here would be out of date.
    if (Wnd && layer.Focus == Wnd && Find(Wnd)) Send(Wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    UpdateTextInput();
}

// Walks a copy of the chain from the popup activated last to the first, so an open submenu loses
// activation before the menu below it, and handlers may change the real chain meanwhile. Hidden or
// destroyed popups are dropped without a message and without asking Which.
void DeactivateChain(const std::function<bool(HWND)>& Which, HWND NewActive) {
    auto& layer = L();
    bool any = false;
    auto chain = layer.Chain;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        HWND p = *it;
        TWindow* w = Find(p);
        if (!w || !w->Visible) {
            std::erase(layer.Chain, p);
            continue;
        }
        if (!Which(p)) continue;
        // Taken out before the message, so that a handler calling back into activation no longer
        // finds it in the chain.
        std::erase(layer.Chain, p);
        Send(p, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(NewActive));
        any = true;
    }
    // A popup hands its activation state to its owner's caption; the owner
    // that stays active gets its active look back, as a click on it would.
    if (any && NewActive && layer.Active && TopLevelOf(NewActive) == layer.Active && Find(layer.Active))
        Send(layer.Active, WM_NCACTIVATE, 1, 0);
}

// A popup does not become layer.Active: it joins the chain while the window below stays the active
// one, whose handle the popup gets with WM_ACTIVATE.
void ActivatePopup(HWND Wnd) {
    auto& layer = L();
    TWindow* w = Find(Wnd);
    if (!w || !w->Visible) return;
    if (std::find(layer.Chain.begin(), layer.Chain.end(), Wnd) != layer.Chain.end()) {
        // Activated again: every popup but its owners loses activation, as a
        // press on it would take it (a menu level closing its open submenu).
        DeactivateChain([Wnd](HWND P) { return P != Wnd && !IsOwnedBy(Wnd, P); }, Wnd);
        return;
    }
    layer.Chain.push_back(Wnd);
    Send(Wnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(layer.Active));
}

// The order is popups, old window, new window, focus. Handlers run at each step and may destroy
// either window, hence the repeated Find calls. Popups branch off to ActivatePopup; unknown,
// message-only and dying windows are ignored.
void ActivateWindow(HWND Wnd, WPARAM How) {
    auto& layer = L();
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly || w->Destroying) return;
    if (IsPopupWindow(Wnd)) {
        ActivatePopup(Wnd);
        return;
    }
    // An active window gets no activation messages again; only a focus that has strayed is brought
    // back.
    if (layer.Active == Wnd) {
        EnsureFocus(Wnd);
        return;
    }
    HWND old = layer.Active;
    if (old && !Find(old)) old = nullptr;
    // Popups owned by the window being activated, directly or through other owners, keep their
    // activation.
    DeactivateChain([Wnd](HWND P) { return !IsOwnedBy(P, Wnd); }, Wnd);
    if (old) {
        Send(old, WM_NCACTIVATE, 0, reinterpret_cast<LPARAM>(Wnd));
        if (Find(old)) Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), reinterpret_cast<LPARAM>(Wnd));
    }
    if (!Find(Wnd)) return;
    // Set only after the old window has had its messages, so GetActiveWindow still answers the old
    // window while that one is being deactivated.
    layer.Active = Wnd;
    layer.LastActive = Wnd;
    Send(Wnd, WM_NCACTIVATE, 1, reinterpret_cast<LPARAM>(old));
    if (Find(Wnd))
        Send(Wnd, WM_ACTIVATE, MAKEWPARAM(static_cast<int>(How), IsIconic(Wnd)), reinterpret_cast<LPARAM>(old));
    // The default WM_ACTIVATE handling does this too, but a window procedure may not pass the
    // message on. If the focus is already inside, this changes nothing.
    if (Find(Wnd)) EnsureFocus(Wnd);
}

// Compares the outcome of the focus records with AppActive instead of acting on each. A FocusOut
// of A and a FocusIn of B settled together leave only B in the set: AppActive stays true, B is
// activated and no WM_ACTIVATEAPP goes out.
void SettleActivation() {
    auto& layer = L();
    for (auto it = layer.NativeFocus.begin(); it != layer.NativeFocus.end();)
        it = Find(*it) ? std::next(it) : layer.NativeFocus.erase(it);
    HWND focused = nullptr;
    // Disabled windows and popups cannot be activated from the desktop's focus. If several qualify
    // the last in the set stands, unless the latest arrival below overrides it.
    for (HWND h : layer.NativeFocus)
        if (!IsPopupWindow(h) && IsWindowEnabled(h)) focused = h;
    HWND arrived = layer.NativeFocusArrived;
    layer.NativeFocusArrived = nullptr;
    // A window may have gained and lost the focus again before settling, so the arrival counts
    // only if it is still in the set.
    if (arrived && layer.NativeFocus.count(arrived) && !IsPopupWindow(arrived) && IsWindowEnabled(arrived))
        focused = arrived;
    bool active = !layer.NativeFocus.empty();
    if (active == layer.AppActive) {
        // The desktop moved its focus to another of our windows.
        if (active && arrived && focused == arrived && focused != layer.Active) ActivateWindow(focused, WA_ACTIVE);
        return;
    }
    layer.AppActive = active;
    if (active) {
        // A copy, because the handlers may create, destroy or reorder windows while the list is
        // walked.
        auto windows = layer.ZOrder;
        for (HWND h : windows)
            if (Find(h)) Send(h, WM_ACTIVATEAPP, 1, 0);
        HWND target = focused;
        // When the desktop focused a popup or a disabled window, the window that was active last
        // takes over, provided it is still visible.
        if (!target && layer.LastActive && IsWindowVisible(layer.LastActive)) target = layer.LastActive;
        if (target) ActivateWindow(target, WA_ACTIVE);
        return;
    }
    DeactivateChain([](HWND) { return true; }, nullptr);
    HWND was = layer.Active;
    if (was && Find(was)) {
        Send(was, WM_NCACTIVATE, 0, 0);
        if (Find(was)) Send(was, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    // Kept for the return to the application, as is the LastFocus of the window, which
    // SetFocusTo(nullptr) below does not clear.
    layer.LastActive = was;
    layer.Active = nullptr;
    auto windows = layer.ZOrder;
    for (HWND h : windows)
        if (Find(h)) Send(h, WM_ACTIVATEAPP, 0, 0);
    SetFocusTo(nullptr);
}

// Lets go of capture, chain and hover first, so that none of them names the hidden window while
// activation moves on and handlers run.
void WindowHidden(HWND Wnd) {
    auto& layer = L();
    if (layer.Capture == Wnd) ReleaseCapture();
    std::erase(layer.Chain, Wnd);
    if (layer.Hover == Wnd) layer.Hover = nullptr;
    if (layer.Active == Wnd) {
        HWND next = NextToActivate(Wnd);
        if (next) {
            ActivateWindow(next, WA_ACTIVE);
            // ActivateWindow changes only the layer's own state; the desktop has to be asked as
            // well, or its keyboard focus would not follow.
            if (layer.Backend && Find(next)) layer.Backend->ActivateNative(next);
        } else {
            // With no successor the window itself is told it is inactive. Active is cleared first,
            // so a handler that asks finds no active window.
            layer.Active = nullptr;
            Send(Wnd, WM_NCACTIVATE, 0, 0);
            if (Find(Wnd)) Send(Wnd, WM_ACTIVATE, WA_INACTIVE, 0);
            SetFocusTo(nullptr);
        }
    } else if (layer.Focus && TopLevelOf(layer.Focus) == Wnd) {
        // The focus was inside a window that was not the active one, such as a popup; it goes back
        // to where it last was in the active window.
        SetFocusTo(layer.Active ? FocusWithin(layer.Active) : nullptr);
    }
}

void WindowGone(HWND Wnd) {
    auto& layer = L();
    if (layer.Focus == Wnd) {
        // Cleared before SetFocusTo, which then sees no old window and sends the dying one no
        // WM_KILLFOCUS.
        layer.Focus = nullptr;
        HWND top = TopLevelOf(Wnd);
        // The focus of a message-only window passes to its host if that can still be found,
        // otherwise to the active window. When the active window itself is going, the focus stays
        // null.
        if (layer.Active && Find(layer.Active) && layer.Active != Wnd)
            SetFocusTo(top != Wnd && Find(top) ? top : layer.Active);
    }
    if (layer.Active == Wnd) layer.Active = nullptr;
    if (layer.LastActive == Wnd) layer.LastActive = nullptr;
    if (layer.Capture == Wnd) layer.Capture = nullptr;
    if (layer.Hover == Wnd) layer.Hover = nullptr;
    if (layer.LastPressWnd == Wnd) layer.LastPressWnd = nullptr;
    layer.NativeFocus.erase(Wnd);
    if (layer.NativeFocusArrived == Wnd) layer.NativeFocusArrived = nullptr;
    std::erase(layer.Chain, Wnd);
    for (auto& [id, w] : layer.Windows)
        if (w->LastFocus == Wnd) w->LastFocus = nullptr;
    if (layer.TextInput.Window == Wnd) {
        // The back end is told to stop only if text input was on. The record is then emptied, so
        // the next UpdateTextInput does not compare with a window that is gone.
        if (layer.TextInput.On && layer.Backend) layer.Backend->SetTextInput({Wnd, false, {}});
        layer.TextInput = {};
    }
}

// Works out the wanted state from the focus window and tells the back end only of a change, so it
// can be called after every focus or rectangle change.
void UpdateTextInput() {
    auto& layer = L();
    if (!layer.Backend) return;
    TTextInputState state;
    HWND focus = layer.Focus;
    TWindow* w = Find(focus);
    if (w && w->TextInputOn) {
        state.Window = TopLevelOf(focus);
        state.On = true;
        TPoint tl{w->CompositionRect.Left, w->CompositionRect.Top};
        // The back end gets screen coordinates: a rectangle at (10, 20) in a client area whose
        // origin is at (100, 50) is sent as (110, 70).
        ClientToScreen(focus, tl);
        state.CompositionRect = Bounds(tl.X, tl.Y, w->CompositionRect.Width(), w->CompositionRect.Height());
    } else {
        // Switching off names the window that had text input last. Two states that are both off
        // count as equal, whatever their windows and rectangles.
        state.Window = layer.TextInput.Window;
    }
    const TTextInputState& last = layer.TextInput;
    bool changed = state.On != last.On ||
                   (state.On && (state.Window != last.Window || !(state.CompositionRect == last.CompositionRect)));
    if (!changed) return;
    layer.TextInput = state;
    layer.Backend->SetTextInput(state);
}

// There are three outcomes: true when the hover is due; false with WaitMs set when it is due later
// (due 1000400, now 1000100: 300); false with WaitMs untouched when none is tracked. A caller that
// reads WaitMs has to set it beforehand.
bool HoverPending(uint64_t Now, int64_t& WaitMs) {
    auto& layer = L();
    TWindow* w = Find(layer.Hover);
    if (!w || !(w->TrackFlags & TME_HOVER) || !layer.HoverClient) return false;
    if (w->HoverDue <= Now) return true;
    WaitMs = static_cast<int64_t>(w->HoverDue - Now);
    return false;
}

void CheckHover(uint64_t Now) {
    auto& layer = L();
    int64_t wait;
    if (!HoverPending(Now, wait)) return;
    TWindow* w = Find(layer.Hover);
    // Cleared before the dispatch: one request gives one WM_MOUSEHOVER, and the handler may ask
    // for the next.
    w->TrackFlags &= ~TME_HOVER;
    TPoint p = layer.CursorPos;
    ScreenToClient(w->Handle, p);
    TMsg msg{w->Handle, WM_MOUSEHOVER, 0, PointToLParam(p), static_cast<DWORD>(Now), layer.CursorPos};
    DispatchRetrieved(msg);
}

} // namespace window_detail

// ---------------------------------------------------------------------------
// Translation

namespace {

uint8_t ButtonVk(TMouseButton B) {
    switch (B) {
    case TMouseButton::Left: return VK_LBUTTON;
    case TMouseButton::Right: return VK_RBUTTON;
    case TMouseButton::Middle: return VK_MBUTTON;
    }
    return VK_LBUTTON;
}

// Buttons come from the key table, which press and release records maintain, but Shift and Ctrl
// from the modifiers of the latest record.
WPARAM MouseKeys() {
    auto& layer = L();
    WPARAM keys = 0;
    if (layer.Keys[VK_LBUTTON] & 0x80) keys |= MK_LBUTTON;
    if (layer.Keys[VK_RBUTTON] & 0x80) keys |= MK_RBUTTON;
    if (layer.Keys[VK_MBUTTON] & 0x80) keys |= MK_MBUTTON;
    if (layer.Modifiers & kModShift) keys |= MK_SHIFT;
    if (layer.Modifiers & kModCtrl) keys |= MK_CONTROL;
    return keys;
}

UINT ButtonMessage(TMouseButton B, int Kind /*0 down, 1 up, 2 double*/, bool Client) {
    UINT base = B == TMouseButton::Left ? WM_LBUTTONDOWN : B == TMouseButton::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
    // Relies on the Win32 numbering, where each button's down, up and double click follow one
    // another and the non-client block has the same layout. Right down: 0x204 - 0x201 + 0xA1 =
    // 0xA4, WM_NCRBUTTONDOWN.
    if (!Client) base = base - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN;
    return base + Kind;
}

// Searches only behind Above in the Z order, and finds nothing if Above is not a top-level window
// in that list.
HWND WindowBelow(TPoint Screen, HWND Above) {
    bool past = false;
    for (HWND h : L().ZOrder) {
        if (h == Above) {
            past = true;
            continue;
        }
        TWindow* w = Find(h);
        if (past && w && w->Visible && w->State != SIZE_MINIMIZED && w->Bounds.Contains(Screen.X, Screen.Y)) return h;
    }
    return nullptr;
}

void SendLeave(HWND Wnd, bool Client) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    bool nc = (w->TrackFlags & TME_NONCLIENT) != 0;
    // A leave is sent only for the part the window tracks: one tracking its client area hears
    // nothing when the pointer leaves its frame.
    if (!(w->TrackFlags & TME_LEAVE) || nc == Client) return;
    // Leave and hover tracking end together; a window that wants more has to call TrackMouseEvent
    // again.
    w->TrackFlags &= ~(TME_LEAVE | TME_NONCLIENT | TME_HOVER);
    TMsg msg{Wnd, Client ? WM_MOUSELEAVE : WM_NCMOUSELEAVE, 0, 0, GetTickCount(), L().CursorPos};
    DispatchRetrieved(msg);
}

void MoveHover(HWND Wnd, bool Client) {
    auto& layer = L();
    if (layer.Hover == Wnd && layer.HoverClient == Client) return;
    HWND old = layer.Hover;
    bool oldClient = layer.HoverClient;
    // The new place is stored before the leave goes out, so a handler that starts tracking again
    // is judged by where the pointer is now. Going from client area to frame in one window counts
    // as a change too.
    layer.Hover = Wnd;
    layer.HoverClient = Client;
    if (old) SendLeave(old, oldClient);
}

void ApplyBounds(const TInputRecord& R);

// While the window manager moves or sizes a window it may not have told us
// its place yet (or its word waits behind the press in the queue): a press
// is placed by where the window is now, read before it is translated. The
// places still queued for the window are older than this read and become it.
void FollowNativePlaceBeforePress() {
    auto& layer = L();
    HWND moving = NativeMoveSizeWindow();
    TRect now, known;
    if (!moving || !layer.Backend || !layer.Backend->NativeBounds(moving, now) || !GetWindowRect(moving, known)) return;
    for (TInputRecord& queued : layer.Input)
        if (queued.Window == moving && (queued.Kind == TInputKind::Moved || queued.Kind == TInputKind::Resized))
            queued.Bounds = now;
    // Nothing to apply when the layer already knows this place. Otherwise it goes through
    // ApplyBounds like a desktop report, so the move is not asked of the back end again.
    if (now == known) return;
    TInputRecord r = InputRecord(TInputKind::Moved, moving);
    r.Bounds = now;
    ApplyBounds(r);
}

// Updates pointer, buttons and modifiers first, even if no window takes the record. Then it finds
// the target, hit-tests it, moves the hover, asks for the cursor and dispatches the message.
// Procedures run in between, so the target is looked up again after each Send.
void TranslateMouse(const TInputRecord& R) {
    auto& layer = L();
    if (R.Kind == TInputKind::MouseDown) FollowNativePlaceBeforePress();
    layer.CursorPos = R.Pos;
    bool down = R.Kind == TInputKind::MouseDown;
    bool up = R.Kind == TInputKind::MouseUp;
    // Bit 0x80 means down and bit 0 flips with each press. From 0x00 a press gives 0x81, its
    // release 0x01, the next press 0x80 and that release 0x00.
    if (down) layer.Keys[ButtonVk(R.Button)] = static_cast<uint8_t>(0x80 | ((layer.Keys[ButtonVk(R.Button)] & 1) ^ 1));
    if (up) layer.Keys[ButtonVk(R.Button)] &= 0x01;
    layer.Modifiers = R.Modifiers;

    // A captured window gets the record wherever the pointer is. Otherwise the record's own window
    // is used, except for the wheel, which goes to whatever lies under the pointer.
    HWND target = layer.Capture;
    bool captured = target != nullptr;
    if (!captured) {
        if (R.Kind == TInputKind::Wheel || !R.Window || !IsWindowVisible(R.Window))
            target = WindowFromPoint(R.Pos);
        else
            target = R.Window;
    }
    if (!target || !Find(target)) {
        MoveHover(nullptr, true);
        return;
    }
    // A disabled window gets no mouse message at all. A press on it makes the modal window blink
    // instead, and the hover is dropped so that the last window gets the leave it tracks.
    if (!IsWindowEnabled(target)) {
        if (down) FlashModal();
        MoveHover(nullptr, true);
        return;
    }
    LRESULT hit = HTCLIENT;
    // The message WM_SETCURSOR names as its cause. It is 0 for releases and the wheel, which ask
    // for no cursor.
    UINT probe = R.Kind == TInputKind::MouseMove ? WM_MOUSEMOVE : down ? ButtonMessage(R.Button, 0, true) : 0;
    // Under capture there is no hit test: hit stays HTCLIENT, so the window gets client messages
    // even with the pointer over a frame or outside it.
    if (!captured) {
        for (int guard = 0; guard < 16; ++guard) {
            hit = Send(target, WM_NCHITTEST, 0, PointToLParam(R.Pos));
            // A transparent window passes the pointer to the next one below it at this point, for
            // at most 16 tests. With nothing below, the record is dropped.
            if (hit != HTTRANSPARENT) break;
            HWND below = WindowBelow(R.Pos, target);
            if (!below) return;
            target = below;
        }
        if (!Find(target)) return;
    }
    bool client = hit == HTCLIENT;
    if (R.Kind != TInputKind::Wheel) MoveHover(target, client);
    // Each move starts the hover time again, so the hover comes only after the pointer has rested:
    // a move at 1000000 with a time of 400 makes it due at 1000400.
    if (TWindow* w = Find(target); w && (w->TrackFlags & TME_HOVER) && R.Kind == TInputKind::MouseMove)
        w->HoverDue = layer.Backend->Now() + (w->HoverTime ? w->HoverTime : 400);
    if (!captured && probe) {
        Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<int>(hit), probe));
        if (!Find(target)) return;
    }

    UINT msgId = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    TPoint clientPt = R.Pos;
    ScreenToClient(target, clientPt);
    switch (R.Kind) {
    case TInputKind::Wheel:
        msgId = R.Horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
        // The distance sits in the high word with its sign: one step is 120, one step the other
        // way -120. Wheel messages carry screen coordinates even for the client area.
        wParam = MAKEWPARAM(static_cast<int>(MouseKeys()), R.WheelSteps * WHEEL_DELTA);
        lParam = PointToLParam(R.Pos);
        break;
    case TInputKind::MouseMove: msgId = client ? WM_MOUSEMOVE : WM_NCMOUSEMOVE; break;
    case TInputKind::MouseDown: {
        // Popups that are neither the target nor one of its owners lose activation before the
        // press arrives, so a click beside an open menu closes it first.
        DeactivateChain([target](HWND P) { return P != target && !IsOwnedBy(target, P); }, target);
        if (!Find(target)) return;
        LRESULT answer = Send(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(TopLevelOf(target)),
                              MAKELPARAM(static_cast<int>(hit), ButtonMessage(R.Button, 0, true)));
        if (!Find(target)) return;
        // A press does not activate a popup, whatever it answers. Other windows are activated
        // before the button message, so their handler already runs in the active window.
        if (!IsPopupWindow(target) && (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT))
            ActivateWindow(target, WA_CLICKACTIVE);
        if (!Find(target)) return;
        uint64_t now = layer.Backend->Now();
        // A double click needs the same window, button and part, in time and within half the
        // metric each way (a metric of 4 allows 2 pixels). A press after a double click starts
        // afresh, so three quick presses give single, double, single.
        bool dbl = !layer.LastPressWasDouble && layer.LastPressWnd == target && layer.LastPressButton == R.Button &&
                   layer.LastPressClient == client && now - layer.LastPressTime <= GetDoubleClickTime() &&
                   std::abs(R.Pos.X - layer.LastPressPos.X) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                   std::abs(R.Pos.Y - layer.LastPressPos.Y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        layer.LastPressWasDouble = dbl;
        layer.LastPressWnd = target;
        layer.LastPressButton = R.Button;
        layer.LastPressTime = now;
        layer.LastPressPos = R.Pos;
        layer.LastPressClient = client;
        // The press is dropped only after it was recorded, so an eaten press can still be the
        // first half of a double click.
        if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return;
        // Client double clicks need CS_DBLCLKS; non-client ones always come.
        bool asDouble = dbl && (!client || (Find(target)->ClassStyle & CS_DBLCLKS));
        msgId = ButtonMessage(R.Button, asDouble ? 2 : 0, client);
        break;
    }
    case TInputKind::MouseUp: msgId = ButtonMessage(R.Button, 1, client); break;
    default: return;
    }
    // Client messages carry the held keys and client coordinates, non-client ones the hit code and
    // screen coordinates.
    if (R.Kind != TInputKind::Wheel) {
        if (client) {
            wParam = MouseKeys();
            lParam = PointToLParam(clientPt);
        } else {
            wParam = static_cast<WPARAM>(hit);
            lParam = PointToLParam(R.Pos);
        }
    }
    TMsg msg{target, msgId, wParam, lParam, GetTickCount(), R.Pos};
    DispatchRetrieved(msg);
}

UINT GenericVk(UINT Vk) {
    switch (Vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return Vk;
    }
}

// The control character a key makes, 0 for none (what TranslateMessage does).
char16_t ControlChar(UINT Vk, uint32_t Mods) {
    // Alt and AltGr rule out most control characters, so a character typed with AltGr is not taken
    // for one.
    bool ctrlOnly = (Mods & kModCtrl) && !(Mods & (kModAlt | kModAltGr));
    switch (Vk) {
    case VK_BACK: return ctrlOnly ? 0x7F : 0x08;
    case VK_TAB: return (Mods & kModCtrl) ? 0 : 0x09;
    case VK_RETURN: return ctrlOnly ? 0x0A : 0x0D;
    case VK_ESCAPE: return 0x1B;
    case VK_CANCEL: return ctrlOnly ? 0x03 : 0;
    default: break;
    }
    if (!ctrlOnly) return 0;
    // The letter's place in the alphabet: Ctrl+C gives 'C' - 'A' + 1 = 3.
    if (Vk >= 'A' && Vk <= 'Z') return static_cast<char16_t>(Vk - 'A' + 1);
    if (Vk == VK_OEM_4) return 0x1B;
    if (Vk == VK_OEM_5) return 0x1C;
    if (Vk == VK_OEM_6) return 0x1D;
    return 0;
}

// Without a focus window the active window gets the keys. The window and its top-level window must
// both be enabled, so keys meant for a window disabled under a modal one are dropped.
HWND KeyTarget() {
    auto& layer = L();
    HWND target = layer.Focus && Find(layer.Focus) ? layer.Focus : layer.Active;
    if (!target || !Find(target)) return nullptr;
    HWND top = TopLevelOf(target);
    if (!IsWindowEnabled(top) || !IsWindowEnabled(target)) return nullptr;
    return target;
}

void SendChar(char16_t Unit) {
    // Looked up for each character, so if a WM_CHAR handler moves the focus, the rest of the text
    // follows it.
    HWND target = KeyTarget();
    if (!target) return;
    TMsg msg{target, WM_CHAR, Unit, 1, GetTickCount(), L().CursorPos};
    DispatchRetrieved(msg);
}

// Decodes UTF-8: the lead byte gives the length and its first bits, each further byte adds six. E2
// 82 AC starts as 0x02, becomes 0x82 and then 0x20AC, the euro sign.
std::u16string Utf16(const std::string& Text) {
    std::u16string out;
    for (size_t i = 0; i < Text.size();) {
        unsigned char c = static_cast<unsigned char>(Text[i]);
        uint32_t cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            ++i; // a stray byte is skipped
            continue;
        }
        // A sequence cut off by the end of the text ends the conversion; what was decoded before
        // it is kept.
        if (i + len > Text.size()) break;
        bool bad = false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(Text[i + k]);
            if ((cc & 0xC0) != 0x80) bad = true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (bad) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded in its
            // own right.
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Beyond 16 bits a pair of surrogates is written: 0x1F600 less 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (cp < 0xD800 || (cp > 0xDFFF && cp < 0x10000)) {
            // Code points in the surrogate range or above 0x10FFFF match neither branch and add
            // nothing.
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

void TranslateKey(const TInputRecord& R) {
    auto& layer = L();
    layer.Modifiers = R.Modifiers;
    UINT vk = GenericVk(R.VirtualKey) & 0xFF;
    bool alt = (R.Modifiers & kModAlt) && !(R.Modifiers & kModCtrl);
    if (R.Kind == TInputKind::KeyDown) {
        // The left or right key and its generic code are both kept, so a handler can ask for
        // VK_LSHIFT or VK_SHIFT. For other keys both codes are the same; the second pass then
        // finds the key down and does not flip the toggle back. Auto-repeat leaves the toggle
        // alone for the same reason.
        for (UINT k : {static_cast<UINT>(R.VirtualKey & 0xFF), vk}) {
            if (!(layer.Keys[k] & 0x80)) layer.Keys[k] ^= 0x01;
            layer.Keys[k] |= 0x80;
        }
    } else {
        layer.Keys[R.VirtualKey & 0xFF] &= 0x01;
        layer.Keys[vk] &= 0x01;
    }
    // Looked up only after the key table is updated, so GetKeyState stays right when no window
    // takes the key.
    HWND target = KeyTarget();
    if (!target) return;
    // System keys are those pressed with Alt but not Ctrl, F10, and the Alt key itself.
    bool sys = alt || vk == VK_F10 || (vk == VK_MENU && !(R.Modifiers & kModCtrl));
    // Repeat count 1 in the low word, scan code from bit 16, Alt in bit 29. Bit 30 says the key
    // was down before, bit 31 that it is released. Scan code 0x1E gives 0x001E0001 going down and
    // 0xC01E0001 going up.
    uint32_t bits = 1u | ((R.ScanCode & 0xFF) << 16) | (alt ? (1u << 29) : 0u);
    UINT msgId;
    if (R.Kind == TInputKind::KeyDown) {
        msgId = sys ? WM_SYSKEYDOWN : WM_KEYDOWN;
        if (R.Repeat) bits |= 1u << 30;
    } else {
        msgId = sys ? WM_SYSKEYUP : WM_KEYUP;
        bits |= (1u << 30) | (1u << 31);
    }
    TMsg msg{target, msgId, vk, static_cast<LPARAM>(bits), GetTickCount(), layer.CursorPos};
    DispatchRetrieved(msg);
    // Only control characters are made here; ordinary ones arrive as Text records. SendChar looks
    // for the target again, so the character follows a focus the key message moved.
    if (R.Kind == TInputKind::KeyDown && !alt)
        if (char16_t c = ControlChar(vk, R.Modifiers)) SendChar(c);
}

void TranslateDrop(const TInputRecord& R) {
    if (R.Files.empty()) return;
    HWND target = R.Window && IsWindowVisible(R.Window) ? R.Window : WindowFromPoint(R.Pos);
    // The drag source has been told the drop is taken: it goes to the first
    // window up the owner chain that takes files (a drop on a box or on the
    // wait window is one on the window below), disabled or not; a window
    // busy under a modal one keeps it for later or says why not.
    TWindow* w = Find(target);
    while (w && !(w->ExStyle & WS_EX_ACCEPTFILES))
        w = w->Owner ? Find(target = w->Owner) : nullptr;
    if (!w) {
        Log("a drop of " + std::to_string(R.Files.size()) + " files where no window takes files");
        return;
    }
    auto drop = std::make_unique<TDropData>();
    drop->Files = R.Files;
    drop->Point = R.Pos;
    // The loop above has left the accepting window in target, so the point is in that window's
    // client coordinates, not in those of the window the files were dropped on.
    ScreenToClient(target, drop->Point);
    PostDrop(target, std::move(drop));
}

void ApplyBounds(const TInputRecord& R) {
    TWindow* w = Find(R.Window);
    if (!w || w->MessageOnly) return;
    MarkReported(R.Window);
    SetWindowPos(R.Window, nullptr, R.Bounds.Left, R.Bounds.Top, R.Bounds.Width(), R.Bounds.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos normally uses up the mark. It is cleared in case it did not, so that a later
    // move of the window is not mistaken for a desktop report.
    Reported = nullptr;
}

std::function<void()>& QuitHandler() {
    static std::function<void()> handler;
    return handler;
}

// The map has no order, so the lowest handle among the windows without an owner is chosen, which
// gives the same answer at each call.
HWND MainWindow() {
    HWND best = nullptr;
    for (auto& [id, w] : L().Windows)
        if (!w->MessageOnly && !w->Owner && !w->Destroying && (!best || w->Handle < best)) best = w->Handle;
    return best;
}

} // namespace

namespace window_detail {

// A minimised window is off the screen: the X server has dropped the
// pointer grab of the unmapped window and sends the release of a press made
// in it elsewhere. The capture goes with WM_CAPTURECHANGED, the hover with
// the leave the window tracks, and the buttons pressed in it are up, so the
// window starts afresh when it comes back under a resting pointer.
void WindowMinimised(HWND Wnd) {
    auto& layer = L();
    // TopLevelOf also catches message-only windows hosted by the minimised one. Below, the buttons
    // lose only their down bit; the toggle bit stays.
    if (layer.Capture && TopLevelOf(layer.Capture) == Wnd) ReleaseCapture();
    if (layer.Hover && TopLevelOf(layer.Hover) == Wnd) MoveHover(nullptr, true);
    if (layer.LastPressWnd && TopLevelOf(layer.LastPressWnd) == Wnd)
        for (const UINT vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
            layer.Keys[vk] &= 0x01;
}

void MarkReported(HWND Wnd) {
    Reported = Wnd;
}

// Takes the mark away as it answers, so one report covers one SetWindowPos. Null means no report
// and does not match.
bool TakeReported(HWND Wnd) {
    if (!Wnd || Reported != Wnd) return false;
    Reported = nullptr;
    return true;
}

void TranslateInput(const TInputRecord& R) {
    auto& layer = L();
    switch (R.Kind) {
    case TInputKind::MouseMove:
    case TInputKind::MouseDown:
    case TInputKind::MouseUp:
    case TInputKind::Wheel: TranslateMouse(R); break;
    case TInputKind::MouseLeave:
        // A leave naming a window that is no longer under the pointer is ignored, so one that
        // arrives late does not undo a move into another window. Under capture the hover stays as
        // it is.
        if (!layer.Capture && (!R.Window || R.Window == layer.Hover)) MoveHover(nullptr, true);
        break;
    case TInputKind::KeyDown:
    case TInputKind::KeyUp: TranslateKey(R); break;
    case TInputKind::Text:
        // One WM_CHAR per UTF-16 unit: a character beyond 0xFFFF arrives as two messages.
        for (char16_t unit : Utf16(R.Text))
            SendChar(unit);
        break;
    case TInputKind::CompositionStart:
    case TInputKind::CompositionEnd: {
        HWND target = KeyTarget();
        if (!target) break;
        TMsg msg{target,
                 R.Kind == TInputKind::CompositionStart ? WM_IME_STARTCOMPOSITION : WM_IME_ENDCOMPOSITION,
                 0,
                 0,
                 GetTickCount(),
                 layer.CursorPos};
        DispatchRetrieved(msg);
        break;
    }
    case TInputKind::FocusIn:
        // Focus records are only noted here; SettleActivation draws the conclusion.
        if (Find(R.Window)) {
            layer.NativeFocus.insert(R.Window);
            layer.NativeFocusArrived = R.Window;
        }
        break;
    case TInputKind::FocusOut: layer.NativeFocus.erase(R.Window); break;
    case TInputKind::Drop: TranslateDrop(R); break;
    case TInputKind::Moved:
    case TInputKind::Resized: ApplyBounds(R); break;
    case TInputKind::StateChanged:
        // Only the state changes (a hidden window has none to change); the
        // desktop activates what it restores.
        if (IsWindowVisible(R.Window)) ApplyDesktopState(R.Window, R.State, R.Bounds);
        break;
    case TInputKind::FullScreenChanged:
        if (IsWindowVisible(R.Window)) ApplyDesktopFullScreen(R.Window, R.State != 0, R.Bounds);
        break;
    case TInputKind::CloseRequest:
        // Sent as a system command, so the window can refuse it or ask first. The default
        // procedure turns it into WM_CLOSE, and that into DestroyWindow.
        if (Find(R.Window)) Send(R.Window, WM_SYSCOMMAND, SC_CLOSE, PointToLParam(R.Pos));
        break;
    case TInputKind::Expose:
        if (TWindow* w = Find(R.Window); w && !(w->ExStyle & WS_EX_LAYERED)) {
            // From window to client coordinates: with the client area at (8, 30), an exposed spot
            // at (10, 40) becomes (2, 10). Layered windows are left out, since they present their
            // own pictures.
            TRect r = R.Bounds.Offset(-w->ClientArea.Left, -w->ClientArea.Top);
            InvalidateRect(R.Window, &r, false);
        }
        break;
    case TInputKind::CompositionChanged:
        // Every top-level window lays out its layered picture again.
        for (HWND h : TopLevelWindows())
            if (Find(h)) Send(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
        break;
    case TInputKind::Quit:
        // A handler that is set replaces the default, which posts WM_CLOSE to the main window.
        // With neither, the request has no effect.
        if (const auto& handler = QuitHandler())
            handler();
        else if (HWND main = MainWindow())
            PostMessage(main, WM_CLOSE);
        break;
    }
}

} // namespace window_detail

// ---------------------------------------------------------------------------
// Public activation, focus, capture and cursor calls

void SetQuitHandler(std::function<void()> Handler) {
    QuitHandler() = std::move(Handler);
}

HWND GetActiveWindow() {
    return L().Active;
}

HWND SetActiveWindow(HWND Wnd) {
    HWND old = L().Active;
    if (!Find(Wnd)) return nullptr;
    ActivateWindow(Wnd, WA_ACTIVE);
    return old;
}

HWND GetForegroundWindow() {
    // The layer may have an active window while another application has the desktop's focus; it
    // counts as the foreground window only while AppActive is set.
    return L().AppActive ? L().Active : nullptr;
}

bool SetForegroundWindow(HWND Wnd) {
    if (!Find(Wnd) || IsMessageOnlyWindow(Wnd)) return false;
    ActivateWindow(Wnd, WA_ACTIVE);
    // The layer activates the window first and then asks the desktop for its focus. Popups are not
    // asked for, and the window may have been destroyed by its own handlers.
    if (!IsPopupWindow(Wnd) && Find(Wnd)) L().Backend->ActivateNative(Wnd);
    return true;
}

bool ApplicationActive() {
    return L().AppActive;
}

HWND GetFocus() {
    HWND f = L().Focus;
    return Find(f) ? f : nullptr;
}

HWND SetFocus(HWND Wnd) {
    auto& layer = L();
    HWND old = GetFocus();
    if (!Wnd) {
        SetFocusTo(nullptr);
        return old;
    }
    TWindow* w = Find(Wnd);
    if (!w) return nullptr;
    HWND top = TopLevelOf(Wnd);
    TWindow* t = Find(top);
    if (!t->MessageOnly) {
        if (t->ExStyle & WS_EX_NOACTIVATE) return nullptr; // never takes the keys
        if (IsPopupWindow(top)) {
            SetFocusTo(Wnd); // a fall-back popup focused on purpose
            return old;
        }
        // The focus lives in the active window, so its top-level window is activated first. That
        // may focus the remembered window for a moment before SetFocusTo below moves on to Wnd.
        if (layer.Active != top) ActivateWindow(top, WA_ACTIVE);
        if (!Find(Wnd)) return old;
    }
    SetFocusTo(Wnd);
    return old;
}

HWND GetCapture() {
    HWND c = L().Capture;
    return Find(c) ? c : nullptr;
}

HWND SetCapture(HWND Wnd) {
    auto& layer = L();
    HWND old = GetCapture();
    // Null does not release the capture, ReleaseCapture does. Asking again for the window that has
    // it sends nothing.
    if (!Find(Wnd) || old == Wnd) return old;
    layer.Capture = Wnd;
    HWND top = TopLevelOf(Wnd);
    if (old) {
        // The native capture is given up only when it moves to another top-level window; within
        // one it simply stays.
        if (TopLevelOf(old) != top && layer.Backend) layer.Backend->SetNativeCapture(TopLevelOf(old), false);
        Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(Wnd));
    }
    if (layer.Backend && Find(top) && !IsMessageOnlyWindow(top)) layer.Backend->SetNativeCapture(top, true);
    return old;
}

bool ReleaseCapture() {
    auto& layer = L();
    HWND old = GetCapture();
    // Cleared before WM_CAPTURECHANGED, so its handler finds no capture and a nested
    // ReleaseCapture returns at once.
    layer.Capture = nullptr;
    if (!old) return true;
    HWND top = TopLevelOf(old);
    if (layer.Backend && !IsMessageOnlyWindow(top)) layer.Backend->SetNativeCapture(top, false);
    Send(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

bool TrackMouseEvent(const TRACKMOUSEEVENT& Track) {
    auto& layer = L();
    TWindow* w = Find(Track.hwndTrack);
    if (!w) return false;
    if (Track.dwFlags & TME_CANCEL) {
        // Cancels only the kinds named in the call; other tracking goes on.
        w->TrackFlags &= ~(Track.dwFlags & (TME_LEAVE | TME_HOVER | TME_NONCLIENT));
        return true;
    }
    bool nc = (Track.dwFlags & TME_NONCLIENT) != 0;
    if (Track.dwFlags & TME_LEAVE) {
        bool over = layer.Hover == Track.hwndTrack && layer.HoverClient == !nc;
        if (!over) {
            // Not over the tracked part now: the leave comes at once.
            PostMessage(Track.hwndTrack, nc ? WM_NCMOUSELEAVE : WM_MOUSELEAVE);
        } else {
            // Replaces earlier leave tracking, so a window tracks either its client area or its
            // frame, not both.
            w->TrackFlags = (w->TrackFlags & ~(TME_LEAVE | TME_NONCLIENT)) | TME_LEAVE | (nc ? TME_NONCLIENT : 0);
        }
    }
    if (Track.dwFlags & TME_HOVER) {
        w->TrackFlags |= TME_HOVER;
        // A time of 0 asks for the system's hover time; 400 stands if the query leaves the value
        // untouched.
        w->HoverTime = Track.dwHoverTime ? Track.dwHoverTime : static_cast<DWORD>([] {
            int v = 400;
            SystemParametersInfo(SPI_GETMOUSEHOVERTIME, 0, &v);
            return v;
        }());
        w->HoverDue = (layer.Backend ? layer.Backend->Now() : 0) + w->HoverTime;
    }
    return true;
}

int16_t GetKeyState(int VirtualKey) {
    uint8_t s = L().Keys[VirtualKey & 0xFF];
    // Down becomes the sign bit and the toggle stays in bit 0, so 0x81 is returned as 0x8001, a
    // negative number.
    return static_cast<int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

int16_t GetAsyncKeyState(int VirtualKey) {
    return static_cast<int16_t>((L().Keys[VirtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

bool GetCursorPos(TPoint& Point) {
    auto& layer = L();
    // The back end's own position is preferred; the fallback is the one from the last mouse
    // record.
    if (layer.Backend && layer.Backend->CursorPos(Point)) return true;
    Point = layer.CursorPos;
    return true;
}

HWND WindowFromPoint(TPoint Screen) {
    // The list runs from the topmost window down, so the first match is the one on top. Disabled
    // windows are found too, which lets TranslateMouse react to a press on them.
    for (HWND h : L().ZOrder) {
        TWindow* w = Find(h);
        if (w && w->Visible && w->State != SIZE_MINIMIZED && w->Bounds.Contains(Screen.X, Screen.Y)) return h;
    }
    return nullptr;
}

HCURSOR LoadCursor(std::nullptr_t, HCURSOR Id) {
    return Id;
}

HCURSOR SetCursor(HCURSOR Cursor) {
    auto& layer = L();
    HCURSOR old = layer.Cursor;
    layer.Cursor = Cursor;
    // The native cursor is set on the top-level window with the capture, or else the one under the
    // pointer. The cache avoids telling the back end the same cursor twice.
    HWND target = layer.Capture ? layer.Capture : layer.Hover;
    HWND top = TopLevelOf(target);
    TWindow* w = Find(top);
    if (w && !w->MessageOnly && w->NativeMade && layer.Backend) {
        auto it = layer.NativeCursor.find(top);
        if (it == layer.NativeCursor.end() || it->second != Cursor) {
            layer.NativeCursor[top] = Cursor;
            layer.Backend->SetNativeCursor(top, Cursor);
        }
    }
    return old;
}

HCURSOR GetCursor() {
    return L().Cursor;
}

void RequestTextInput(HWND Wnd, bool On, const TRect& CompositionRect) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    // Stored with the window and sent only if it has the focus. Otherwise the request waits until
    // SetFocusTo brings the focus here and calls UpdateTextInput.
    w->TextInputOn = On;
    w->CompositionRect = CompositionRect;
    UpdateTextInput();
}

void SetCompositionRect(HWND Wnd, const TRect& CompositionRect) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    w->CompositionRect = CompositionRect;
    UpdateTextInput();
}

// ---------------------------------------------------------------------------
// The default procedure

namespace {

HCURSOR CursorForHit(TWindow& W, LRESULT Hit) {
    switch (Hit) {
    case HTCLIENT: return W.ClassCursor;
    case HTLEFT:
    case HTRIGHT: return IDC_SIZEWE;
    case HTTOP:
    case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: return IDC_SIZENESW;
    default: return IDC_ARROW;
    }
}

} // namespace

LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    TWindow* w = Find(Wnd);
    if (!w) return 0;
    auto& layer = L();
    switch (Msg) {
    case WM_NCCREATE: return 1;
    case WM_CLOSE: DestroyWindow(Wnd); return 0;
    case WM_SYSCOMMAND:
        // The low four bits may carry extra detail such as the edge being sized: 0xF002 still
        // matches SC_SIZE, 0xF000. The full value is passed on so that this detail is not lost.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: Send(Wnd, WM_CLOSE); return 0;
        case SC_MINIMIZE: ShowWindow(Wnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(Wnd, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(Wnd, SW_RESTORE); return 0;
        case SC_MOVE:
        case SC_SIZE: return NonClientSysCommand(Wnd, wParam);
        default: return 0;
        }
    case WM_SYSKEYDOWN:
        // Bit 29 is the Alt bit TranslateKey sets, so Alt+F4 closes the window.
        if (wParam == VK_F4 && (lParam & (1 << 29))) Send(Wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETCURSOR: {
        // The cast to 16 bits keeps the sign, since some hit codes are negative, such as
        // HTTRANSPARENT with -1.
        LRESULT hit = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        HCURSOR cursor = CursorForHit(*w, hit);
        if (cursor) SetCursor(cursor);
        return 1;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_ACTIVATE:
        // The high word says the window is minimised, and such a window does not take the focus on
        // activation.
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) EnsureFocus(Wnd);
        return 0;
    case WM_NCHITTEST: {
        if (w->MessageOnly) return HTNOWHERE;
        TPoint p = PointFromLParam(lParam);
        // Taken relative to the window's corner, because ClientArea is in window coordinates. What
        // is inside the window but outside the client area answers HTBORDER.
        int x = p.X - w->Bounds.Left;
        int y = p.Y - w->Bounds.Top;
        if (w->ClientArea.Contains(x, y)) return HTCLIENT;
        if (x >= 0 && y >= 0 && x < w->Bounds.Width() && y < w->Bounds.Height()) return HTBORDER;
        return HTNOWHERE;
    }
    case WM_NCCALCSIZE: return 0;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: return NonClientDefault(Wnd, Msg, wParam, lParam);
    case WM_NCACTIVATE: return 1;
    // Marks the whole client area valid; an area left invalid would bring WM_PAINT again and
    // again.
    case WM_PAINT: ValidateRect(Wnd, nullptr); return 0;
    case WM_ERASEBKGND: return 0;
    case WM_SETTEXT:
        w->Caption = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (w->NativeMade && layer.Backend) layer.Backend->SetNativeTitle(Wnd, w->Caption);
        return 1;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->Caption.size());
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!pos) return 0;
        if (!(pos->flags & SWP_NOMOVE)) {
            TPoint origin{0, 0};
            ClientToScreen(Wnd, origin);
            Send(Wnd, WM_MOVE, 0, PointToLParam(origin));
        }
        // The WM_MOVE handler may have destroyed the window, so it is looked up again before w is
        // read.
        if (!(pos->flags & SWP_NOSIZE) && Find(Wnd)) {
            TRect client;
            GetClientRect(Wnd, client);
            WPARAM kind = w->State == SIZE_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
            Send(Wnd, WM_SIZE, kind, MAKELPARAM(client.Width(), client.Height()));
        }
        return 0;
    }
    default: return 0;
    }
}

} // namespace plat
