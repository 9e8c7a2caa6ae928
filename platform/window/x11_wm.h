// The window-manager protocol of X11 (ICCCM and EWMH) as the SDL back end
// speaks it: whether a window manager runs and what it offers, a window's
// states and the requests to change them, activation, moves and sizes by the
// window manager and the smallest size in the size hints, the pointer's grabs,
// transient dialogs, where a window is on the root and the frames it was put
// in, the work area, the compositing manager's selection, and where a drag
// and drop's source has the pointer (XDND). What the window manager runs and
// offers is read once and followed by events (its selection's owner, the
// root's _NET_SUPPORTED), not asked per request. Requests on windows that are
// not ours run under TX11ErrorTrap. UI thread.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/graphics/geometry.h"

// Xlib's display and event, kept out of here: X's macros share names with the layer's.
struct _XDisplay;
union _XEvent;

namespace plat::x11 {

// A window, atom, visual or server time of the X protocol (Xlib's XID and Time).
using XId = unsigned long;

struct TWmAtoms {
    XId Supported = 0, WmSelection = 0, WmState = 0, NetWmState = 0, MaxVert = 0, MaxHorz = 0, FullScreen = 0,
        Hidden = 0, ActiveWindow = 0, MoveResize = 0, WindowType = 0, TypeDialog = 0, CompositorSelection = 0,
        WorkArea = 0, CurrentDesktop = 0;
    // The frame protocol of compositing window managers (x11_frame_sync.h).
    XId Protocols = 0, SyncRequest = 0, SyncRequestCounter = 0, FrameDrawn = 0, FrameTimings = 0;
    // A drag and drop's source (XDND).
    XId XdndEnter = 0, XdndPosition = 0;
};

// What an XDND message says of a drag over a window.
struct TXdndNote {
    enum { NotXdnd, DragEnters, DragAt } Kind = NotXdnd;
    XId Window = 0;
    TPoint Root; // DragAt: where the source's pointer is
};

// What a window manager says of a window in _NET_WM_STATE.
struct TNetWmState {
    bool Maximized = false; // in both directions
    bool FullScreen = false;
    bool Hidden = false;
};

class TX11Wm {
public:
    // What HandleEvent found changed.
    enum : int { kWindowManagerChanged = 1, kCompositorChanged = 2, kWorkAreaChanged = 4 };

    // Reads the atoms, the window manager's selection and what it offers,
    // and starts following them; with WatchCompositor also the compositing
    // manager's selection (CompositorRuns).
    void Start(_XDisplay* D, bool WatchCompositor);
    const TWmAtoms& Atoms() const { return FAtoms; }
    // An event of the connection: the selections' owners and the root's
    // properties are followed here. Returns what changed (k* bits).
    int HandleEvent(const _XEvent& E);

    // A window manager runs: it owns the screen's WM_S selection (a stale
    // _NET_SUPPORTED of one that ended does not count).
    bool Runs();
    bool Offers(std::initializer_list<XId> Wanted);
    // The window manager owns the windows' maximised states: it keeps
    // _NET_WM_STATE, whether or not it lists the maximised ones (a tiling
    // one, i3, lists none and never grants them; a window it did not
    // maximise is not maximised, and placing it ourselves would only fight it).
    bool Maximises() { return Offers({FAtoms.NetWmState}); }
    bool OffersFullScreen() { return Offers({FAtoms.NetWmState, FAtoms.FullScreen}); }
    // Per-pixel alpha can show: a compositing manager owns its selection and
    // a 32-bit visual exists (ArgbVisual).
    bool CompositorRuns() const { return FCompositorRuns; }
    XId ArgbVisual() const { return FArgbVisual; }

    // ICCCM's WM_STATE: whether the window is iconic; false when the window
    // manager has not set it (a window it does not manage, or none runs).
    bool ReadIconic(XId W, bool& Iconic);
    TNetWmState ReadNetState(XId W);
    // Adds or removes states: asked of the window manager while the window
    // is mapped, else written into the window's own property, which a
    // window manager reads when it maps it.
    void ChangeState(XId W, bool Mapped, bool Add, std::initializer_list<XId> States);
    void Iconify(XId W);
    // An iconic window comes back when its client maps it again.
    void Deiconify(XId W);
    void Activate(XId W, XId When);
    // A move or size by the window manager from the pointer at Root, as the
    // hit code's _NET_WM_MOVERESIZE direction says.
    void MoveResize(XId W, int RootX, int RootY, long Direction, unsigned Button);
    // Ends a move or size asked of the window manager whose release came to
    // us instead (it never took the pointer): _NET_WM_MOVERESIZE_CANCEL.
    void CancelMoveResize(XId W, unsigned Button);
    // Transient for Owner with the dialog type: a window manager keeps it above its owner.
    void MakeTransientDialog(XId W, XId Owner);
    // WM_NORMAL_HINTS: the window manager sizes W only down to Width x
    // Height (the hints SDL set stay). Nothing is sent when they say so already.
    void KeepAtLeast(XId W, int Width, int Height);

    // The pointer for W from the time When on (a capture), and let go.
    void GrabPointer(XId W, XId When);
    void UngrabPointer();
    // A release of Button that the program's own connection reads next in W
    // at (X, Y): the release of a press that the window manager took for a
    // move or size, for readers of the connection that saw the press.
    void PutBackRelease(XId W, int X, int Y, unsigned Button);
    // An XDND source's enter or position message; NotXdnd for any other event.
    TXdndNote ReadXdnd(const _XEvent& E) const;

    // The window's root position and size (a window manager's frame around it is not counted).
    bool RootBounds(XId W, TRect& Out);
    // The windows W sits in below the root (a window manager's frames), each
    // now telling us its own moves: a frame moved later sends the client no
    // event of its own.
    std::vector<XId> WatchFrames(XId W);
    // The current desktop's work area (_NET_WORKAREA) over all monitors;
    // false when the window manager sets none.
    bool WorkArea(TRect& Out);

    // A property of 32-bit items of Type, whole; false when it is unset, of
    // another type or format, or longer than a read takes (never a part).
    bool ReadProperty(XId W, XId Property, XId Type, std::vector<long>& Out);

private:
    // A client message to the window manager about W, sent on the root.
    void SendToRoot(XId W, XId Type, std::initializer_list<long> Data);
    std::vector<XId> ReadAtoms(XId W, XId Property);
    void ReadSupported();
    bool ReadCompositor();

    _XDisplay* FDisplay = nullptr;
    XId FRoot = 0;
    TWmAtoms FAtoms;
    int FFixesEvent = -1;
    XId FWmOwner = 0;
    std::vector<XId> FSupported;
    bool FWatchCompositor = false;
    bool FCompositorRuns = false;
    XId FArgbVisual = 0;
};

// X errors of the requests made while it lives are counted instead of ending
// the process (Xlib's default), for requests on windows that may be gone or
// a server that refuses one. Traps nest; errors on other displays go to the
// handler it replaced.
class TX11ErrorTrap {
public:
    explicit TX11ErrorTrap(_XDisplay* D);
    ~TX11ErrorTrap();
    TX11ErrorTrap(const TX11ErrorTrap&) = delete;
    TX11ErrorTrap& operator=(const TX11ErrorTrap&) = delete;
    // Whether a request made so far failed (waits for the server's answers).
    bool Failed();

private:
    _XDisplay* FDisplay;
    void (*FPrevious)(); // Xlib's handler before it (an XErrorHandler)
    _XDisplay* FOuterDisplay;
    int FOuterErrors;
};

} // namespace plat::x11
