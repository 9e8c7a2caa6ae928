// The desktop of an x11 test run under `with_xvfb.sh --desktop`: a window
// manager (openbox) and a compositing manager (xcompmgr), or mutter or KWin
// as both (`--desktop=mutter`, `--desktop=kwin`), on the test's own server. Tests ask whether they run
// and stop or restart the compositor; the waits follow the managers'
// selection owners (XFixes events), never a clock.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/window/x11_wm.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace pallo_test {

inline ::Window SelectionOwner(Display* D, const char* Name) {
    return XGetSelectionOwner(D, XInternAtom(D, Name, False));
}

// How long a desktop's managers may take to start or to end: a loaded
// machine starts a compositing window manager in many seconds.
inline constexpr int kManagerWaitMs = 60000;

// Waits until Holds(owner of the selection) or TimeoutMs passed; true when it
// held. Gone, with its descriptor StopFd (readable once it holds), ends the
// wait early (the manager's process ended).
inline bool WaitSelectionOwner(Display* D, const char* Name, const std::function<bool(::Window)>& Holds,
                               int TimeoutMs = kManagerWaitMs, const std::function<bool()>& Gone = {},
                               int StopFd = -1) {
    int eventBase = 0, errorBase = 0;
    const bool fixes = XFixesQueryExtension(D, &eventBase, &errorBase);
    const Atom selection = XInternAtom(D, Name, False);
    const ::Window root = DefaultRootWindow(D);
    if (fixes)
        XFixesSelectSelectionInput(D, root, selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    bool held = false;
    while (!(held = Holds(XGetSelectionOwner(D, selection))) && !(Gone && Gone())) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        // An event read before this point (by the owner's round trip or
        // here) may be the change: look at the owner again before sleeping.
        if (XPending(D)) {
            while (XPending(D)) {
                XEvent e;
                XNextEvent(D, &e);
            }
            continue;
        }
        pollfd p[2] = {{ConnectionNumber(D), POLLIN, 0}, {StopFd, POLLIN, 0}};
        // Without XFixes the owner is looked at again every 20 ms.
        poll(p, StopFd >= 0 ? 2 : 1, fixes ? static_cast<int>(left) : std::min<int>(20, static_cast<int>(left)));
    }
    if (fixes) XFixesSelectSelectionInput(D, root, selection, 0);
    return held;
}

// The window manager's clients from the bottom of the stack up.
inline std::vector<::Window> ClientStacking(Display* D) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::vector<::Window> out;
    if (XGetWindowProperty(D, DefaultRootWindow(D), XInternAtom(D, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
    if (data) XFree(data);
    return out;
}

// Runs Calls on windows that may go meanwhile: their X errors are dropped,
// not the process's end.
inline void IgnoringXErrors(Display* D, const std::function<void()>& Calls) {
    plat::x11::TX11ErrorTrap trap(D);
    Calls();
}

// The deepest window at a screen point that takes input there, as the X
// server finds it (XTranslateCoordinates); 0 for the root alone.
inline ::Window DeepestWindowAt(Display* D, int X, int Y) {
    const ::Window root = DefaultRootWindow(D);
    ::Window found = 0;
    IgnoringXErrors(D, [&] {
        ::Window in = root, child = 0;
        int x = 0, y = 0;
        while (XTranslateCoordinates(D, root, in, X, Y, &x, &y, &child) && child) {
            found = child;
            in = child;
        }
    });
    return found;
}

// Whether the X input focus lies in W or in one of its children.
inline bool FocusWithin(Display* D, ::Window W) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(D, &focus, &revert);
    bool within = false;
    IgnoringXErrors(D, [&] {
        for (int depth = 0; focus && focus != PointerRoot && depth < 16 && !within; ++depth) {
            within = focus == W;
            ::Window root = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(D, focus, &root, &parent, &kids, &n)) break;
            if (kids) XFree(kids);
            focus = parent == root ? 0 : parent;
        }
    });
    return within;
}

// A window's root position and size as the X server has them (all 0 when they cannot be read).
struct TServerRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};
inline TServerRect ServerRect(Display* D, ::Window W) {
    XWindowAttributes a;
    ::Window child;
    TServerRect r;
    if (!W || !XGetWindowAttributes(D, W, &a) ||
        !XTranslateCoordinates(D, W, DefaultRootWindow(D), 0, 0, &r.X, &r.Y, &child))
        return {};
    r.Width = a.width;
    r.Height = a.height;
    return r;
}

// The window manager's ICCCM state of a window (NormalState, IconicState; WithdrawnState when unset).
inline long WmState(Display* D, ::Window W) {
    const Atom wmState = XInternAtom(D, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(D, W, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 1)
        state = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return state;
}

// Viewable and, where a window manager took it over, in the normal state:
// shown where the window manager placed it.
inline bool Placed(Display* D, ::Window W, bool Managed = true) {
    XWindowAttributes a;
    return XGetWindowAttributes(D, W, &a) && a.map_state == IsViewable && (!Managed || WmState(D, W) == NormalState);
}

// Whether the window's _NET_WM_STATE holds the state Name (_NET_WM_STATE_FULLSCREEN, ...).
inline bool HasNetWmState(Display* D, ::Window W, const char* Name) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    bool found = false;
    const Atom want = XInternAtom(D, Name, False);
    if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, want) != atoms + count;
    }
    if (data) XFree(data);
    return found;
}

// Asks the window manager to activate W as a task bar does (brought back when minimised).
inline void ActivateFromTaskBar(Display* D, ::Window W) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = XInternAtom(D, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(D, DefaultRootWindow(D), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(D);
}

// Asks the window manager to add or remove a state of W (_NET_WM_STATE_FULLSCREEN, ...),
// as xdotool or wmctrl do, or its own keys would.
inline void AskNetWmState(Display* D, ::Window W, bool Add, const char* Name) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = XInternAtom(D, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = Add ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(D, Name, False));
    e.xclient.data.l[3] = 2; // a pager
    XSendEvent(D, DefaultRootWindow(D), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(D);
}

// Returns once the window manager has handled what was asked of it before
// (it handles its requests in order): it is asked to move a window of the
// test's own, and its answer is waited for. False after TimeoutMs.
inline bool WindowManagerRoundTrip(Display* D, int TimeoutMs = 10000) {
    const ::Window w = XCreateSimpleWindow(D, DefaultRootWindow(D), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(D, w, StructureNotifyMask);
    XMoveWindow(D, w, 1, 1);
    XFlush(D);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    bool answered = false;
    XEvent e;
    while (!(answered = XCheckTypedWindowEvent(D, w, ConfigureNotify, &e)) && std::chrono::steady_clock::now() < end) {
        pollfd p{ConnectionNumber(D), POLLIN, 0};
        poll(&p, 1, 50);
    }
    XDestroyWindow(D, w);
    XSync(D, False);
    return answered;
}

// Publishes the desktop's scale as desktops do: Xft.dpi in the root window's
// resources (none for 0). A program reads them when it connects.
inline void SetXftDpi(Display* D, int Dpi) {
    const ::Window root = DefaultRootWindow(D);
    if (Dpi > 0) {
        const std::string resources = "Xft.dpi:\t" + std::to_string(Dpi) + "\n";
        XChangeProperty(D, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    } else {
        XDeleteProperty(D, root, XA_RESOURCE_MANAGER);
    }
    XSync(D, False);
}

// Whether the window manager stacks Upper above Lower (both its clients).
inline bool StackedAbove(Display* D, ::Window Upper, ::Window Lower) {
    const auto s = ClientStacking(D);
    const auto u = std::find(s.begin(), s.end(), Upper), l = std::find(s.begin(), s.end(), Lower);
    return u != s.end() && l != s.end() && u > l;
}

inline ::Window TransientFor(Display* D, ::Window W) {
    ::Window parent = 0;
    return XGetTransientForHint(D, W, &parent) ? parent : 0;
}

// The window manager's clients transient for Owner, from the bottom of the stack up.
inline std::vector<::Window> TransientsOf(Display* D, ::Window Owner) {
    std::vector<::Window> out;
    IgnoringXErrors(D, [&] {
        for (::Window w : ClientStacking(D))
            if (TransientFor(D, w) == Owner) out.push_back(w);
    });
    return out;
}

// The screen's colours (0xRRGGBB) on a 5 x 5 grid inside a rectangle.
inline std::vector<unsigned long> ScreenGrid(Display* D, int Left, int Top, int Right, int Bottom) {
    std::vector<unsigned long> out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const int x = Left + (Right - Left - 1) * i / 4, y = Top + (Bottom - Top - 1) * j / 4;
            XImage* image = XGetImage(D, DefaultRootWindow(D), x, y, 1, 1, AllPlanes, ZPixmap);
            if (!image) continue;
            out.push_back(XGetPixel(image, 0, 0) & 0xFFFFFF);
            XDestroyImage(image);
        }
    return out;
}

// Whether the screen shows what window W (where the server has it, R) holds
// at its point X, Y: a compositor shows a new window a little after its map.
// X errors are the caller's (W may be going).
inline bool ScreenShowsWindowAt(Display* D, ::Window W, const TServerRect& R, int X, int Y) {
    XImage* own = XGetImage(D, W, X, Y, 1, 1, AllPlanes, ZPixmap);
    XImage* screen = XGetImage(D, DefaultRootWindow(D), R.X + X, R.Y + Y, 1, 1, AllPlanes, ZPixmap);
    const bool shows = own && screen && (XGetPixel(own, 0, 0) & 0xFFFFFF) == (XGetPixel(screen, 0, 0) & 0xFFFFFF);
    if (own) XDestroyImage(own);
    if (screen) XDestroyImage(screen);
    return shows;
}

// Whether the screen shows what window W holds, on a 5 x 5 grid inside it.
inline bool ScreenShowsWindow(Display* D, ::Window W) {
    bool shows = true;
    IgnoringXErrors(D, [&] {
        const TServerRect r = ServerRect(D, W);
        shows = r.Width > 0 && r.Height > 0;
        for (int i = 0; i < 5 && shows; ++i)
            for (int j = 0; j < 5 && shows; ++j)
                shows = ScreenShowsWindowAt(D, W, r, (r.Width - 1) * i / 4, (r.Height - 1) * j / 4);
    });
    return shows;
}

// Whether a window's inside shows its own picture: no point of the grid shows
// Behind (what lies under the window) or black (nothing presented).
inline bool ShowsItsOwnPicture(Display* D, int Left, int Top, int Right, int Bottom, unsigned long Behind) {
    for (unsigned long c : ScreenGrid(D, Left, Top, Right, Bottom))
        if (c == Behind || c == 0) return false;
    return true;
}

// A window manager in name only, on a connection of its own: it owns the
// screen's WM_S0 selection and lists Supported in the root's _NET_SUPPORTED,
// and does nothing it is asked (a tiling window manager, i3, keeps its tiled
// windows as they are and grants no maximised state). Gone with it.
class TStandInWindowManager {
public:
    explicit TStandInWindowManager(const std::vector<std::string>& Supported) : FDisplay(XOpenDisplay(nullptr)) {
        if (!FDisplay) return;
        const ::Window root = DefaultRootWindow(FDisplay);
        FOwner = XCreateSimpleWindow(FDisplay, root, -10, -10, 1, 1, 0, 0, 0);
        std::vector<Atom> atoms;
        for (const std::string& name : Supported)
            atoms.push_back(XInternAtom(FDisplay, name.c_str(), False));
        XChangeProperty(FDisplay, root, XInternAtom(FDisplay, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSetSelectionOwner(FDisplay, XInternAtom(FDisplay, "WM_S0", False), FOwner, CurrentTime);
        XSync(FDisplay, False);
    }
    ~TStandInWindowManager() {
        if (!FDisplay) return;
        XDeleteProperty(FDisplay, DefaultRootWindow(FDisplay), XInternAtom(FDisplay, "_NET_SUPPORTED", False));
        XCloseDisplay(FDisplay); // the owner window, and with it the selection, go
    }
    TStandInWindowManager(const TStandInWindowManager&) = delete;
    TStandInWindowManager& operator=(const TStandInWindowManager&) = delete;
    bool Runs() const {
        return FDisplay && XGetSelectionOwner(FDisplay, XInternAtom(FDisplay, "WM_S0", False)) == FOwner;
    }

private:
    Display* FDisplay;
    ::Window FOwner = 0;
};

// A connection of the test's own to its server.
struct TDesktopDisplay {
    TDesktopDisplay() : D(XOpenDisplay(nullptr)) {}
    ~TDesktopDisplay() {
        if (D) XCloseDisplay(D);
    }
    TDesktopDisplay(const TDesktopDisplay&) = delete;
    TDesktopDisplay& operator=(const TDesktopDisplay&) = delete;
    Display* D;
};

// Which desktop `with_xvfb.sh` started: "openbox" (with xcompmgr), "mutter", "kwin", or "" (none).
inline std::string DesktopName() {
    const char* name = std::getenv("PALLO_TEST_DESKTOP");
    return name ? name : "";
}

// Whether the compositor is a program of its own that a test may stop and start
// (xcompmgr); mutter and KWin composite themselves.
inline bool CompositorOfItsOwn() {
    const char* pid = std::getenv("PALLO_TEST_COMPOSITOR_PID");
    return pid && *pid;
}

// Whether a window manager runs on the test's server (the desktop tests).
inline bool DesktopRunning() {
    TDesktopDisplay d;
    return d.D && SelectionOwner(d.D, "WM_S0") != 0;
}

inline bool CompositorRunning() {
    TDesktopDisplay d;
    return d.D && SelectionOwner(d.D, "_NET_WM_CM_S0") != 0;
}

// Ends the compositor the run started (or the last StartCompositor) and
// waits until it gave up its selection.
inline bool StopCompositor() {
    const char* pid = std::getenv("PALLO_TEST_COMPOSITOR_PID");
    TDesktopDisplay d;
    if (!d.D || !pid || !*pid) return false;
    const pid_t p = static_cast<pid_t>(std::atol(pid));
    if (p <= 0 || kill(p, SIGTERM) != 0) return false;
    const bool gone = WaitSelectionOwner(d.D, "_NET_WM_CM_S0", [](::Window W) { return W == 0; });
    waitpid(p, nullptr, 0); // reaps one StartCompositor made; fails at once for the script's
    unsetenv("PALLO_TEST_COMPOSITOR_PID");
    return gone;
}

// Starts xcompmgr and waits until it owns the compositing selection.
inline bool StartCompositor() {
    TDesktopDisplay d;
    if (!d.D) return false;
    const ::Window before = SelectionOwner(d.D, "_NET_WM_CM_S0");
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    pid_t p = 0;
    if (posix_spawnp(&p, name, nullptr, nullptr, argv, environ) != 0) return false;
    setenv("PALLO_TEST_COMPOSITOR_PID", std::to_string(p).c_str(), 1);
    return WaitSelectionOwner(d.D, "_NET_WM_CM_S0", [before](::Window W) { return W != 0 && W != before; });
}

} // namespace pallo_test
