// The window-manager protocol of X11 (ICCCM and EWMH) as the SDL back end
// speaks it: whether a window manager runs and what it offers, a window's
// states and the requests to change them, activation, moves and sizes by the
// window manager, transient dialogs, where a window is on the root and the
// frames it was put in, and the compositing manager's selection. What the
// window manager runs and offers is read once and followed by events (its
// selection's owner, the root's _NET_SUPPORTED), not asked per request.
// Requests on windows that are not ours run under TX11ErrorTrap. UI thread.
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>
#include <vector>

#include "platform/graphics/geometry.h"

namespace plat::x11 {

struct TWmAtoms {
    Atom Supported = 0, WmSelection = 0, WmState = 0, NetWmState = 0, MaxVert = 0, MaxHorz = 0, FullScreen = 0,
         Hidden = 0, ActiveWindow = 0, MoveResize = 0, WindowType = 0, TypeDialog = 0, CompositorSelection = 0,
         WorkArea = 0, CurrentDesktop = 0;
};

// A window's states as its window manager has them.
struct TWmState {
    bool Iconic = false;
    bool Maximized = false; // in both directions
    bool FullScreen = false;
};

class TX11Wm {
public:
    // What HandleEvent found changed.
    enum : int { kWindowManagerChanged = 1, kCompositorChanged = 2, kWorkAreaChanged = 4 };

    // Reads the atoms, the window manager's selection and what it offers,
    // and starts following them; with WatchCompositor also the compositing
    // manager's selection (CompositorRuns).
    void Start(Display* D, bool WatchCompositor);
    const TWmAtoms& Atoms() const { return FAtoms; }
    // An event of the connection: the selections' owners and the root's
    // properties are followed here. Returns what changed (k* bits).
    int HandleEvent(const XEvent& E);

    // A window manager runs: it owns the screen's WM_S selection (a stale
    // _NET_SUPPORTED of one that ended does not count).
    bool Runs();
    bool Offers(std::initializer_list<Atom> Wanted);
    bool Maximises() { return Offers({FAtoms.NetWmState, FAtoms.MaxVert, FAtoms.MaxHorz}); }
    bool OffersFullScreen() { return Offers({FAtoms.NetWmState, FAtoms.FullScreen}); }
    // Per-pixel alpha can show: a compositing manager owns its selection and
    // a 32-bit visual exists (ArgbVisual).
    bool CompositorRuns() const { return FCompositorRuns; }
    VisualID ArgbVisual() const { return FArgbVisual; }

    // ICCCM's WM_STATE says whether a window is iconic; _NET_WM_STATE_HIDDEN
    // only where it is missing (some window managers set it for shaded windows).
    TWmState ReadState(::Window W);
    // Adds or removes states: asked of the window manager while the window
    // is mapped, else written into the window's own property, which a
    // window manager reads when it maps it.
    void ChangeState(::Window W, bool Mapped, bool Add, std::initializer_list<Atom> States);
    void Iconify(::Window W);
    // An iconic window comes back when its client maps it again.
    void Deiconify(::Window W);
    // A window of one size only (SDL's windows that are not resizable): a
    // window manager neither maximises it nor makes it full screen.
    bool FixedSize(::Window W);
    void Activate(::Window W, Time When);
    // A move or size by the window manager from the pointer at Root, as the
    // hit code's _NET_WM_MOVERESIZE direction says.
    void MoveResize(::Window W, int RootX, int RootY, long Direction, unsigned Button);
    // Transient for Owner with the dialog type: a window manager keeps it above its owner.
    void MakeTransientDialog(::Window W, ::Window Owner);

    // The current desktop's work area (_NET_WORKAREA) over all monitors; false when the window manager sets none.
    bool WorkArea(TRect& Out);

    // The window's root position and size (a window manager's frame around it is not counted).
    bool RootBounds(::Window W, TRect& Out);
    // The windows W sits in below the root (a window manager's frames), each
    // now telling us its own moves: a frame moved later sends the client no
    // event of its own.
    std::vector<::Window> WatchFrames(::Window W);

private:
    // An atom list property (_NET_SUPPORTED, _NET_WM_STATE); empty when unset.
    std::vector<Atom> ReadAtoms(::Window W, Atom Property);
    std::vector<long> ReadCardinals(::Window W, Atom Property);
    void ReadSupported();
    bool ReadCompositor();

    Display* FDisplay = nullptr;
    ::Window FRoot = 0;
    TWmAtoms FAtoms;
    int FFixesEvent = -1;
    ::Window FWmOwner = 0;
    std::vector<Atom> FSupported;
    bool FWatchCompositor = false;
    bool FCompositorRuns = false;
    VisualID FArgbVisual = 0;
};

// X errors of the requests made while it lives are counted instead of ending
// the process (Xlib's default), for requests on windows that may be gone.
class TX11ErrorTrap {
public:
    explicit TX11ErrorTrap(Display* D);
    ~TX11ErrorTrap();
    TX11ErrorTrap(const TX11ErrorTrap&) = delete;
    TX11ErrorTrap& operator=(const TX11ErrorTrap&) = delete;
    // Whether a request made so far failed (waits for the server's answers).
    bool Failed();

private:
    Display* FDisplay;
    XErrorHandler FPrevious;
    Display* FOuterDisplay;
    int FOuterErrors;
};

} // namespace plat::x11
