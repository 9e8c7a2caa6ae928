// The non-client emulation: what DefWindowProc does with non-client presses,
// caption double clicks, SC_MOVE / SC_SIZE and frame painting. Borderless
// forms answer WM_NCHITTEST and WM_NCCALCSIZE themselves and rely on this to
// move, size and maximise like framed windows do.
#include "platform/window/nonclient.h"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/window/backend.h"
#include "platform/window/core_internal.h"

namespace plat {

using namespace window_detail;

namespace {

// How often the end of a window manager's move is looked for.
constexpr UINT kNativeMoveCheckMs = 30;

struct TTrack {
    HWND Wnd = nullptr;
    LRESULT Hit = HTCAPTION;
    TPoint Origin; // pointer when the track began
    TRect Start;   // window bounds then
    MINMAXINFO Limits;
    bool Done = false;
    bool Cancelled = false;
};

TTrack* Tracking = nullptr;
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

// The layer's own move or size, as a modal loop: the pointer is captured,
// moves and the release are taken out of the queue, Escape puts the window
// back. Returns when the left button comes up.
void TrackMoveSize(HWND Wnd, LRESULT Hit, TPoint At) {
    TTrack track;
    track.Wnd = Wnd;
    track.Hit = Hit;
    track.Origin = At;
    GetWindowRect(Wnd, track.Start);
    track.Limits = QueryMinMax(Wnd);
    if (!Find(Wnd)) return;
    TTrack* outer = Tracking;
    Tracking = &track;
    Send(Wnd, WM_ENTERSIZEMOVE);
    SetCapture(Wnd);
    int observer = AddMessageObserver([&track](TMsg& Msg) {
        if (track.Done) return;
        if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_ESCAPE) {
            track.Done = track.Cancelled = true;
            Msg.message = WM_NULL;
            return;
        }
        if (Msg.message == WM_KEYDOWN || Msg.message == WM_KEYUP || Msg.message == WM_CHAR) {
            Msg.message = WM_NULL;
            return;
        }
        if (!IsMouseMessage(Msg.message)) return;
        if (Msg.message == WM_MOUSEMOVE || Msg.message == WM_NCMOUSEMOVE) TrackTo(track, Msg.pt);
        if (Msg.message == WM_LBUTTONUP || Msg.message == WM_NCLBUTTONUP) {
            TrackTo(track, Msg.pt);
            track.Done = true;
        }
        Msg.message = WM_NULL;
    });
    RunUntil([&track, Wnd] { return track.Done || !Find(Wnd) || GetCapture() != Wnd; });
    RemoveMessageObserver(observer);
    Tracking = outer;
    if (!Find(Wnd)) return;
    if (GetCapture() == Wnd) ReleaseCapture();
    if (track.Cancelled)
        SetWindowPos(Wnd, nullptr, track.Start.Left, track.Start.Top, track.Start.Width(), track.Start.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (Find(Wnd)) Send(Wnd, WM_EXITSIZEMOVE);
}

// A window manager's move or size tells us neither its end nor, with some,
// where the window is meanwhile: the back end asks the window's place and the
// pointer's state (which works while the window manager holds the pointer).
// The move ends once the left button is up, after the last place arrived.
void WatchNativeMoveSize(HWND Wnd) {
    Send(Wnd, WM_ENTERSIZEMOVE);
    if (!Find(Wnd)) return;
    auto id = std::make_shared<UINT_PTR>(0);
    *id = SetTimer(nullptr, 0, kNativeMoveCheckMs, [Wnd, id](HWND, UINT, UINT_PTR, DWORD) {
        auto& layer = L();
        if (!Find(Wnd) || !layer.Backend) {
            KillTimer(nullptr, *id);
            return;
        }
        const bool down = layer.Backend->LeftButtonDown();
        TRect now, known;
        if (layer.Backend->NativeBounds(Wnd, now) && GetWindowRect(Wnd, known) && now != known) {
            TInputRecord r = InputRecord(now.Width() == known.Width() && now.Height() == known.Height()
                                             ? TInputKind::Moved
                                             : TInputKind::Resized,
                                         Wnd);
            r.Bounds = now;
            DeliverInput(r);
        }
        if (down) return;
        KillTimer(nullptr, *id);
        // Posted: it comes after the place just delivered.
        PostMessage(Wnd, WM_EXITSIZEMOVE);
    });
}

} // namespace

bool InMoveSizeLoop(HWND Wnd) {
    return Tracking && (!Wnd || Tracking->Wnd == Wnd);
}

namespace window_detail {

LRESULT NonClientSysCommand(HWND Wnd, WPARAM Command) {
    TWindow* w = Find(Wnd);
    if (!w || w->MessageOnly || Tracking) return 0;
    bool move = (Command & 0xFFF0) == SC_MOVE;
    LRESULT hit = move ? HTCAPTION : HitOfEdge(Command & 0xF);
    if (!move && (Command & 0xF) == 0) hit = HTBOTTOMRIGHT;
    // Without the button down there is nothing to follow (no keyboard moves).
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) return 0;
    // A maximised window stays where it is.
    if (w->State == SIZE_MAXIMIZED) return 0;
    // Where the press was (the message being handled), not where the pointer
    // has got to since.
    TPoint at;
    if (const TMsg* current = CurrentMessage())
        at = current->pt;
    else
        GetCursorPos(at);
    auto& layer = L();
    if (layer.Backend && layer.Backend->BeginNativeMoveSize(Wnd, hit, at)) {
        // The window manager owns the pointer until the button comes up, and
        // that release never reaches us.
        if (GetCapture()) ReleaseCapture();
        layer.Keys[VK_LBUTTON] &= 0x01;
        WatchNativeMoveSize(Wnd);
        return 0;
    }
    TrackMoveSize(Wnd, hit, at);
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
