// The non-client emulation: what DefWindowProc does with non-client presses,
// caption double clicks, SC_MOVE / SC_SIZE and frame painting. Borderless
// forms answer WM_NCHITTEST and WM_NCCALCSIZE themselves and rely on this to
// move, size and maximise like framed windows do.
#include "platform/window/nonclient.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/window/backend.h"
#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace {

// How often the end of a window manager's move is looked for.
constexpr UINT kNativeMoveCheckMs = 30;

// The layer's own move or size of a press on a caption or an edge (or
// SC_MOVE / SC_SIZE from code while the button is down): pending until the
// pointer leaves the press's drag rectangle, then tracked.
struct TTrack {
    enum TPhase { Pending, Tracked };
    HWND Wnd = nullptr;
    LRESULT Hit = HTCAPTION;
    TPoint Press;  // where the button went down: the drag is measured from there
    TPoint Origin; // where the move or size was asked: the window follows from there
    TRect Start;   // window bounds then
    MINMAXINFO Limits;
    TPhase Phase = Pending;
    bool Done = false;
    bool Cancelled = false;
};

TTrack* Tracking = nullptr;
// The window the window manager moves or sizes now, until its button is up.
HWND NativeMoving = nullptr;
std::set<HWND> FrameDirty;

bool IsSizeHit(LRESULT Hit) {
    return Hit >= HTLEFT && Hit <= HTBOTTOMRIGHT;
}

// HTLEFT..HTBOTTOMRIGHT and WMSZ_LEFT..WMSZ_BOTTOMRIGHT run in the same order.
WPARAM EdgeOfHit(LRESULT Hit) {
    return static_cast<WPARAM>(Hit - HTLEFT + 1);
}

LRESULT HitOfEdge(WPARAM Edge) {
    if (Edge < WMSZ_LEFT || Edge > WMSZ_BOTTOMRIGHT) return HTBOTTOMRIGHT;
    return static_cast<LRESULT>(Edge) + HTLEFT - 1;
}

bool HasFrame(const TWindow& W) {
    return W.ClientArea.Left > 0 || W.ClientArea.Top > 0 || W.ClientArea.Right < W.Bounds.Width() ||
           W.ClientArea.Bottom < W.Bounds.Height();
}

// A move or size of Wnd by the press at Press, the window following from
// Origin: where the window is now, and its limits.
TTrack DragFrom(HWND Wnd, LRESULT Hit, TPoint Press, TPoint Origin) {
    TTrack drag;
    drag.Wnd = Wnd;
    drag.Hit = Hit;
    drag.Press = Press;
    drag.Origin = Origin;
    GetWindowRect(Wnd, drag.Start);
    drag.Limits = QueryMinMax(Wnd);
    return drag;
}

TRect SizedRect(const TTrack& T, TPoint At) {
    int dx = At.X - T.Origin.X;
    int dy = At.Y - T.Origin.Y;
    TRect r = T.Start;
    bool left = T.Hit == HTLEFT || T.Hit == HTTOPLEFT || T.Hit == HTBOTTOMLEFT;
    bool right = T.Hit == HTRIGHT || T.Hit == HTTOPRIGHT || T.Hit == HTBOTTOMRIGHT;
    bool top = T.Hit == HTTOP || T.Hit == HTTOPLEFT || T.Hit == HTTOPRIGHT;
    bool bottom = T.Hit == HTBOTTOM || T.Hit == HTBOTTOMLEFT || T.Hit == HTBOTTOMRIGHT;
    if (left) r.Left += dx;
    if (right) r.Right += dx;
    if (top) r.Top += dy;
    if (bottom) r.Bottom += dy;
    // The limits hold on the moving edge; the opposite edge stays put.
    auto clamp = [](int Size, int Min, int Max) { return std::clamp(Size, Min, std::max(Min, Max)); };
    int w = clamp(r.Width(), T.Limits.ptMinTrackSize.X, T.Limits.ptMaxTrackSize.X);
    int h = clamp(r.Height(), T.Limits.ptMinTrackSize.Y, T.Limits.ptMaxTrackSize.Y);
    if (left)
        r.Left = r.Right - w;
    else
        r.Right = r.Left + w;
    if (top)
        r.Top = r.Bottom - h;
    else
        r.Bottom = r.Top + h;
    return r;
}

void TrackTo(TTrack& T, TPoint At) {
    HWND h = T.Wnd;
    if (T.Hit == HTCAPTION) {
        TRect r = T.Start.Offset(At.X - T.Origin.X, At.Y - T.Origin.Y);
        Send(h, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
        if (!Find(h)) return;
        SetWindowPos(h, nullptr, r.Left, r.Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    TRect r = SizedRect(T, At);
    Send(h, WM_SIZING, EdgeOfHit(T.Hit), reinterpret_cast<LPARAM>(&r));
    if (!Find(h)) return;
    SetWindowPos(h, nullptr, r.Left, r.Top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

bool IsMouseMessage(UINT Msg) {
    return (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST) || (Msg >= WM_NCMOUSEMOVE && Msg <= WM_NCMBUTTONDBLCLK);
}

// While a press is held or a move tracked, keys and mouse input are theirs:
// the message is taken out of the queue, and what it was is told.
enum class TTaken { None, Escape, Move, Release, Other };
TTaken TakeInput(TMsg& Msg) {
    const UINT m = Msg.message;
    const bool key = m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR;
    if (!key && !IsMouseMessage(m)) return TTaken::None;
    Msg.message = WM_NULL;
    if (key) return m == WM_KEYDOWN && Msg.wParam == VK_ESCAPE ? TTaken::Escape : TTaken::Other;
    if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) return TTaken::Move;
    return m == WM_LBUTTONUP || m == WM_NCLBUTTONUP ? TTaken::Release : TTaken::Other;
}

// A pointer move that comes without the left button: the press's release
// went elsewhere (a window manager's grab took it, or the server had it before
// the pointer was captured), and the drag is over. What the pointer does
// from then on is not the drag's.
bool ButtonUpSince(TTaken Taken) {
    return Taken == TTaken::Move && !(L().Modifiers & kModLeftButton);
}

// The button of Wnd's drag came up where we never saw it: the layer's state
// says so, and the back end's (SDL saw the press).
void ReleasedElsewhere(HWND Wnd) {
    auto& layer = L();
    layer.Keys[VK_LBUTTON] &= 0x01;
    if (layer.Backend && Find(Wnd)) layer.Backend->ReleasedElsewhere(Wnd);
}

// Whether the pointer at At has left the drag rectangle around the press at
// Origin: only then does a press on a caption or an edge become a move or a
// size (a click, a touchpad's tap, jitters a pixel or two).
bool PastDragThreshold(TPoint Origin, TPoint At) {
    return std::abs(At.X - Origin.X) > GetSystemMetrics(SM_CXDRAG) ||
           std::abs(At.Y - Origin.Y) > GetSystemMetrics(SM_CYDRAG);
}

// Tells the layer where the window manager has the window now, when that is
// news: some say nothing of a move while they hold the pointer.
void FollowNativePlace(HWND Wnd) {
    auto& layer = L();
    TRect now;
    if (layer.Backend && Find(Wnd) && layer.Backend->NativeBounds(Wnd, now)) ReportPlace(Wnd, now);
}

// A window manager's move or size does not tell us its end: the back end asks
// the pointer's state (which works while the window manager holds the
// pointer). The place comes from the desktop's own reports meanwhile, and is
// read once more when the move ends, and before a press is translated.
// The move ends once the left button is up, after the last place arrived.
// What comes to us after the request tells it sooner, as a server may go on
// reporting the button down when the window manager kept its release (a
// compositor's grab under XWayland): a left press means the move is over (it
// and its release are the program's), as does a pointer move without the
// button; a release with no press before it is the move's own, and means the
// window manager never took the pointer (it read the request after the button
// came up): it is taken and the move called off, or the window manager would
// wait for a release that already happened, and the layer puts the window
// where the drag ended (Drag: the press, and the window as it was then).
void WatchNativeMoveSize(const TTrack& Drag) {
    const HWND Wnd = Drag.Wnd;
    Send(Wnd, WM_ENTERSIZEMOVE);
    if (!Find(Wnd)) return;
    struct TWatch {
        UINT_PTR Timer = 0;
        int Observer = 0;
        bool Ended = false;
        uint8_t Presses = 0; // the toggle bit of the left button at the request
        TTrack Drag;         // the drag as the layer would follow it
    };
    auto watch = std::make_shared<TWatch>();
    watch->Drag = Drag;
    // Each left press the layer reads flips the toggle bit of its button,
    // delivered or not (a press eaten by its activation, or on a disabled window).
    watch->Presses = L().Keys[VK_LBUTTON] & 0x01;
    NativeMoving = Wnd;
    const auto pressedSince = [watch] { return (L().Keys[VK_LBUTTON] & 0x01) != watch->Presses; };
    // ButtonUp: the window manager had the move's release, which never
    // reached us; else a new press holds the button for the program.
    const auto end = [Wnd](TWatch& W, bool ButtonUp) {
        if (W.Ended) return;
        W.Ended = true;
        if (NativeMoving == Wnd) NativeMoving = nullptr;
        FollowNativePlace(Wnd);
        if (ButtonUp) ReleasedElsewhere(Wnd);
        KillTimer(nullptr, W.Timer);
        RemoveMessageObserver(W.Observer);
        // Posted: it comes after the place just delivered.
        if (Find(Wnd)) PostMessage(Wnd, WM_EXITSIZEMOVE);
    };
    watch->Observer = AddMessageObserver([Wnd, watch, end, pressedSince](TMsg& Msg) {
        if (watch->Ended) return;
        const UINT m = Msg.message;
        if (pressedSince()) {
            end(*watch, false);
        } else if (m == WM_LBUTTONUP || m == WM_NCLBUTTONUP) {
            if (auto& layer = L(); layer.Backend && Find(Wnd)) layer.Backend->CancelNativeMoveSize(Wnd);
            Msg.message = WM_NULL; // the move's, as the release that ends a move is
            // The drag is the user's all the same: the window goes where the
            // layer's own move or size would have left it at the release.
            if (Find(Wnd)) TrackTo(watch->Drag, Msg.pt);
            end(*watch, true);
        } else if ((m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) && !(L().Modifiers & kModLeftButton)) {
            end(*watch, true);
        }
    });
    watch->Timer =
        SetTimer(nullptr, 0, kNativeMoveCheckMs, [Wnd, watch, end, pressedSince](HWND, UINT, UINT_PTR, DWORD) {
            auto& layer = L();
            if (!Find(Wnd) || !layer.Backend) {
                end(*watch, true);
                return;
            }
            // The button alone: the place comes with the server's configure
            // events, and a round trip more on each tick slows the window
            // manager's resize, which waits for our frames.
            const bool down = layer.Backend->LeftButtonDown();
            if (pressedSince())
                end(*watch, false);
            else if (!down)
                end(*watch, true);
        });
}

// The pointer left the drag rectangle at At with the button down: the
// layer follows it with the window from the press on.
void StartTracking(TTrack& T, TPoint At) {
    T.Phase = TTrack::Tracked;
    Send(T.Wnd, WM_ENTERSIZEMOVE);
    if (Find(T.Wnd)) TrackTo(T, At);
}

// The layer's move or size as a modal loop: the pointer is captured, moves
// and the release are taken out of the queue, keys too (Escape ends it,
// putting a tracked window back). Pending, a release ends it as a click that
// moved nothing; tracked, the window follows the pointer until the button
// comes up. The window follows from At; the pointer is at Pointer now.
void TrackMoveSize(HWND Wnd, LRESULT Hit, TPoint Press, TPoint At, TPoint Pointer) {
    TTrack track = DragFrom(Wnd, Hit, Press, At);
    if (!Find(Wnd)) return;
    TTrack* outer = Tracking;
    Tracking = &track;
    if (PastDragThreshold(Press, Pointer)) StartTracking(track, Pointer);
    if (Find(Wnd)) SetCapture(Wnd);
    int observer = AddMessageObserver([&track](TMsg& Msg) {
        if (track.Done) return;
        const TTaken taken = TakeInput(Msg);
        if (taken == TTaken::Escape) {
            track.Done = true;
            track.Cancelled = track.Phase == TTrack::Tracked;
            return;
        }
        if (taken != TTaken::Move && taken != TTaken::Release) return;
        // The drag ended where its last move left the window.
        if (ButtonUpSince(taken)) {
            track.Done = true;
            ReleasedElsewhere(track.Wnd);
            return;
        }
        if (track.Phase == TTrack::Pending) {
            if (taken == TTaken::Move && PastDragThreshold(track.Press, Msg.pt)) StartTracking(track, Msg.pt);
            track.Done = taken == TTaken::Release;
            return;
        }
        TrackTo(track, Msg.pt);
        track.Done = taken == TTaken::Release;
    });
    RunUntil([&track, Wnd] { return track.Done || !Find(Wnd) || GetCapture() != Wnd; });
    RemoveMessageObserver(observer);
    Tracking = outer;
    if (!Find(Wnd)) return;
    if (GetCapture() == Wnd) ReleaseCapture();
    if (track.Phase != TTrack::Tracked) return;
    if (track.Cancelled)
        SetWindowPos(Wnd, nullptr, track.Start.Left, track.Start.Top, track.Start.Width(), track.Start.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (Find(Wnd)) Send(Wnd, WM_EXITSIZEMOVE);
}

// The window manager's move or size of the press at Press, which it measures
// the drag from, asked once the pointer (at Pointer) has left the press's drag
// rectangle, and only while the server has the button down. Origin: where the
// move was asked (the press, or where a move from code was asked).
void BeginNative(HWND Wnd, LRESULT Hit, TPoint Press, TPoint Origin, TPoint Pointer) {
    auto& layer = L();
    using TNative = TWindowBackend::TNativeMoveSize;
    // The back end asks the server for the button right before the request,
    // and lets the pointer go; the layer's capture goes after.
    const TTrack drag = DragFrom(Wnd, Hit, Press, Origin);
    const TNative begun = layer.Backend && Find(Wnd)
                              ? layer.Backend->BeginNativeMoveSize(Wnd, Hit, Press, drag.Limits.ptMinTrackSize)
                              : TNative::Tracked;
    if (GetCapture()) ReleaseCapture();
    if (!Find(Wnd)) return;
    // The whole drag reached the server before it was handled here: its
    // release is on its way to us, and the layer follows the drag to it.
    if (begun == TNative::ButtonUp) {
        TrackMoveSize(Wnd, Hit, Press, Origin, Pointer);
        return;
    }
    if (begun != TNative::Started) return;
    // The window manager owns the pointer until the button comes up; the
    // button stays down for us until the watch sees it up (moves read
    // meanwhile still carry it).
    WatchNativeMoveSize(drag);
}

// A press held where a window manager moves and sizes the windows, until the
// pointer leaves its drag rectangle with the button down (the window
// manager's move or size is asked then) or the button comes up (a click:
// nothing moves). It holds no loop of its own, as the window manager's move
// does not: the program goes on meanwhile. The pointer is captured; moves,
// the release and keys are the press's (Escape ends it too).
struct TPress {
    HWND Wnd = nullptr;
    LRESULT Hit = HTCAPTION;
    TPoint Press, Origin; // as a track's
    int Observer = 0;
};
std::shared_ptr<TPress> Held;

// KeepCapture: for the window manager's move, which lets it go itself.
void EndPress(bool KeepCapture = false) {
    if (!Held) return;
    const std::shared_ptr<TPress> press = std::move(Held);
    Held.reset();
    RemoveMessageObserver(press->Observer);
    if (!KeepCapture && Find(press->Wnd) && GetCapture() == press->Wnd) ReleaseCapture();
}

void HoldPress(HWND Wnd, LRESULT Hit, TPoint Press, TPoint Origin) {
    auto press = std::make_shared<TPress>();
    press->Wnd = Wnd;
    press->Hit = Hit;
    press->Press = Press;
    press->Origin = Origin;
    Held = press;
    SetCapture(Wnd);
    press->Observer = AddMessageObserver([press](TMsg& Msg) {
        if (Held != press) return;
        if (!Find(press->Wnd) || GetCapture() != press->Wnd) {
            EndPress();
            return;
        }
        const TTaken taken = TakeInput(Msg);
        const bool releasedElsewhere = ButtonUpSince(taken);
        if (releasedElsewhere) ReleasedElsewhere(press->Wnd);
        if (taken == TTaken::Escape || taken == TTaken::Release || releasedElsewhere) {
            EndPress();
            return;
        }
        if (taken == TTaken::Move && PastDragThreshold(press->Press, Msg.pt)) {
            EndPress(true);
            BeginNative(press->Wnd, press->Hit, press->Press, press->Origin, Msg.pt);
        }
    });
}

// Where the press that holds the left button down was: a move from code
// (SC_MOVE on a mouse move) measures its drag from there too.
TPoint HeldPress(TPoint Otherwise) {
    const auto& layer = L();
    if (layer.LastPressWnd && layer.LastPressButton == TMouseButton::Left) return layer.LastPressPos;
    return Otherwise;
}

} // namespace

bool InMoveSizeLoop(HWND Wnd) {
    return Tracking && (!Wnd || Tracking->Wnd == Wnd);
}

namespace window_detail {

HWND NativeMoveSizeWindow() {
    return NativeMoving && Find(NativeMoving) ? NativeMoving : nullptr;
}

LRESULT NonClientSysCommand(HWND Wnd, WPARAM Command) {
    TWindow* w = Find(Wnd);
    // One move at a time: moves read during the window manager's carry the
    // button, and a form that moves itself asks again on each.
    // (A window manager's move whose window went with its layer is over.)
    if (!w || w->MessageOnly || Tracking || NativeMoveSizeWindow()) return 0;
    // A press still held here is over (its release never came, or the layer
    // it was held in has ended).
    EndPress();
    bool move = (Command & 0xFFF0) == SC_MOVE;
    LRESULT hit = move ? HTCAPTION : HitOfEdge(Command & 0xF);
    if (!move && (Command & 0xF) == 0) hit = HTBOTTOMRIGHT;
    // Without the button down there is nothing to follow (no keyboard moves).
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return 0;
    // A maximised window stays where it is.
    if (w->State == SIZE_MAXIMIZED) return 0;
    // Where the pointer is in the message being handled, not where it has
    // got to since: the window follows from there (the press, for a press on
    // the caption or an edge); the drag is measured from the press.
    TPoint at;
    if (const TMsg* current = CurrentMessage())
        at = current->pt;
    else
        GetCursorPos(at);
    const TPoint press = HeldPress(at);
    auto& layer = L();
    if (!layer.Backend || !layer.Backend->NativeMoveSize(Wnd)) {
        TrackMoveSize(Wnd, hit, press, at, at);
        return 0;
    }
    if (PastDragThreshold(press, at))
        BeginNative(Wnd, hit, press, at, at);
    else
        HoldPress(Wnd, hit, press, at);
    return 0;
}

LRESULT NonClientDefault(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    TWindow* w = Find(Wnd);
    if (!w) return 0;
    LRESULT hit = static_cast<LRESULT>(wParam);
    switch (Msg) {
    case WM_NCLBUTTONDOWN:
        if (hit == HTCAPTION) return Send(Wnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        if (IsSizeHit(hit)) return Send(Wnd, WM_SYSCOMMAND, SC_SIZE | EdgeOfHit(hit), lParam);
        return 0;
    case WM_NCLBUTTONDBLCLK:
        // An edge sizes from every press, the second of a double click too,
        // as the desktop's own frames do: an edge grabbed again at once
        // after a click sized nothing.
        if (IsSizeHit(hit)) return Send(Wnd, WM_SYSCOMMAND, SC_SIZE | EdgeOfHit(hit), lParam);
        if (hit != HTCAPTION || !(w->Style & WS_MAXIMIZEBOX)) return 0;
        return Send(Wnd, WM_SYSCOMMAND, w->State == SIZE_MAXIMIZED ? SC_RESTORE : SC_MAXIMIZE, lParam);
    default: return 0;
    }
}

void NonClientFrameChanged(HWND Wnd) {
    FrameDirty.insert(Wnd);
}

void NonClientPaint(HWND Wnd) {
    if (!FrameDirty.erase(Wnd)) return;
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly || !w->Visible || (w->ExStyle & WS_EX_LAYERED) || !HasFrame(*w)) return;
    // wParam 1: the whole frame; the handler paints it through GetWindowDC.
    Send(Wnd, WM_NCPAINT, 1, 0);
}

} // namespace window_detail

} // namespace plat
