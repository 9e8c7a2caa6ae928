#include "platform/window/x11_wm.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <string>

namespace plat::x11 {

namespace {

// The trap in force: errors on its display are counted, others go to the
// handler it replaced.
Display* TrapDisplay = nullptr;
int TrapErrors = 0;
XErrorHandler TrapPrevious = nullptr;

int OnTrappedError(Display* D, XErrorEvent* E) {
    if (D == TrapDisplay) {
        ++TrapErrors;
        return 0;
    }
    return TrapPrevious ? TrapPrevious(D, E) : 0;
}

constexpr unsigned long kOwnerEvents =
    XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask;

} // namespace

TX11ErrorTrap::TX11ErrorTrap(Display* D) : FDisplay(D), FOuterDisplay(TrapDisplay), FOuterErrors(TrapErrors) {
    // Errors of the requests before the trap stay theirs.
    XSync(D, False);
    TrapDisplay = D;
    TrapErrors = 0;
    FPrevious = XSetErrorHandler(&OnTrappedError);
    if (FPrevious != &OnTrappedError) TrapPrevious = FPrevious;
}

TX11ErrorTrap::~TX11ErrorTrap() {
    XSync(FDisplay, False);
    XSetErrorHandler(FPrevious);
    TrapDisplay = FOuterDisplay;
    TrapErrors = FOuterErrors;
}

bool TX11ErrorTrap::Failed() {
    XSync(FDisplay, False);
    return TrapErrors > 0;
}

void TX11Wm::Start(Display* D, bool WatchCompositor) {
    FDisplay = D;
    const int screen = DefaultScreen(D);
    FRoot = RootWindow(D, screen);
    const std::string wm = "WM_S" + std::to_string(screen), cm = "_NET_WM_CM_S" + std::to_string(screen);
    const char* names[] = {"_NET_SUPPORTED",
                           wm.c_str(),
                           "WM_STATE",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_WM_STATE_FULLSCREEN",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WM_MOVERESIZE",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           cm.c_str(),
                           "_NET_WORKAREA",
                           "_NET_CURRENT_DESKTOP"};
    constexpr int count = sizeof names / sizeof names[0];
    Atom a[count] = {};
    XInternAtoms(D, const_cast<char**>(names), count, False, a);
    FAtoms = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14]};
    // The root's _NET_SUPPORTED is followed; what SDL asked of the root stays asked.
    XWindowAttributes root;
    if (XGetWindowAttributes(D, FRoot, &root)) XSelectInput(D, FRoot, root.your_event_mask | PropertyChangeMask);
    int error = 0;
    if (!XFixesQueryExtension(D, &FFixesEvent, &error)) FFixesEvent = -1;
    if (FFixesEvent >= 0) XFixesSelectSelectionInput(D, FRoot, FAtoms.WmSelection, kOwnerEvents);
    FWatchCompositor = WatchCompositor;
    if (WatchCompositor) {
        XVisualInfo info;
        if (XMatchVisualInfo(D, screen, 32, TrueColor, &info)) FArgbVisual = info.visualid;
        if (FFixesEvent >= 0) XFixesSelectSelectionInput(D, FRoot, FAtoms.CompositorSelection, kOwnerEvents);
        FCompositorRuns = ReadCompositor();
    }
    FWmOwner = XGetSelectionOwner(D, FAtoms.WmSelection);
    ReadSupported();
}

int TX11Wm::HandleEvent(const XEvent& E) {
    if (!FDisplay) return 0;
    if (E.type == PropertyNotify && E.xproperty.window == FRoot) {
        if (E.xproperty.atom == FAtoms.Supported) {
            ReadSupported();
            return kWindowManagerChanged;
        }
        const bool work = E.xproperty.atom == FAtoms.WorkArea || E.xproperty.atom == FAtoms.CurrentDesktop;
        return work ? kWorkAreaChanged : 0;
    }
    if (FFixesEvent < 0 || E.type != FFixesEvent + XFixesSelectionNotify) return 0;
    const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(E);
    if (s.selection == FAtoms.WmSelection) {
        FWmOwner = XGetSelectionOwner(FDisplay, FAtoms.WmSelection);
        ReadSupported();
        return kWindowManagerChanged;
    }
    if (FWatchCompositor && s.selection == FAtoms.CompositorSelection) {
        const bool runs = ReadCompositor();
        if (runs == FCompositorRuns) return 0;
        FCompositorRuns = runs;
        return kCompositorChanged;
    }
    return 0;
}

std::vector<Atom> TX11Wm::ReadAtoms(::Window W, Atom Property) {
    std::vector<Atom> out;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(FDisplay, W, Property, 0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
        out.assign(reinterpret_cast<const Atom*>(data), reinterpret_cast<const Atom*>(data) + count);
    if (data) XFree(data);
    return out;
}

std::vector<long> TX11Wm::ReadCardinals(::Window W, Atom Property) {
    std::vector<long> out;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(FDisplay, W, Property, 0, 4096, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32)
        out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
    if (data) XFree(data);
    return out;
}

void TX11Wm::ReadSupported() {
    FSupported = ReadAtoms(FRoot, FAtoms.Supported);
}

bool TX11Wm::ReadCompositor() {
    return FArgbVisual && XGetSelectionOwner(FDisplay, FAtoms.CompositorSelection) != None;
}

bool TX11Wm::Runs() {
    if (!FDisplay) return false;
    // Without XFixes the owner cannot be followed: it is asked each time.
    if (FFixesEvent < 0) FWmOwner = XGetSelectionOwner(FDisplay, FAtoms.WmSelection);
    return FWmOwner != None;
}

bool TX11Wm::Offers(std::initializer_list<Atom> Wanted) {
    if (!Runs()) return false;
    return std::all_of(Wanted.begin(), Wanted.end(), [this](Atom A) {
        return std::find(FSupported.begin(), FSupported.end(), A) != FSupported.end();
    });
}

TWmState TX11Wm::ReadState(::Window W) {
    TWmState out;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    bool wmState = false;
    if (XGetWindowProperty(FDisplay, W, FAtoms.WmState, 0, 2, False, FAtoms.WmState, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 1) {
        wmState = true;
        out.Iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    }
    if (data) XFree(data);
    const std::vector<Atom> net = ReadAtoms(W, FAtoms.NetWmState);
    auto has = [&net](Atom A) { return std::find(net.begin(), net.end(), A) != net.end(); };
    out.Maximized = has(FAtoms.MaxVert) && has(FAtoms.MaxHorz);
    out.FullScreen = has(FAtoms.FullScreen);
    if (!wmState) out.Iconic = has(FAtoms.Hidden);
    return out;
}

void TX11Wm::ChangeState(::Window W, bool Mapped, bool Add, std::initializer_list<Atom> States) {
    if (Mapped) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = W;
        e.xclient.message_type = FAtoms.NetWmState;
        e.xclient.format = 32;
        e.xclient.data.l[0] = Add ? 1 : 0;
        int i = 1;
        for (Atom a : States)
            if (i < 3) e.xclient.data.l[i++] = static_cast<long>(a);
        e.xclient.data.l[3] = 1; // a normal application
        XSendEvent(FDisplay, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        std::vector<Atom> now = ReadAtoms(W, FAtoms.NetWmState);
        for (Atom a : States) {
            std::erase(now, a);
            if (Add) now.push_back(a);
        }
        XChangeProperty(FDisplay, W, FAtoms.NetWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(now.data()), static_cast<int>(now.size()));
    }
    XFlush(FDisplay);
}

void TX11Wm::Iconify(::Window W) {
    XIconifyWindow(FDisplay, W, DefaultScreen(FDisplay));
    XFlush(FDisplay);
}

void TX11Wm::Deiconify(::Window W) {
    XMapRaised(FDisplay, W);
    XFlush(FDisplay);
}

bool TX11Wm::FixedSize(::Window W) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(FDisplay, W, &hints, &supplied)) return false;
    return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
           hints.min_height == hints.max_height;
}

void TX11Wm::Activate(::Window W, Time When) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = FAtoms.ActiveWindow;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1; // a normal application
    e.xclient.data.l[1] = static_cast<long>(When);
    XSendEvent(FDisplay, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void TX11Wm::MoveResize(::Window W, int RootX, int RootY, long Direction, unsigned Button) {
    // The window manager grabs the pointer itself: ours must go first.
    XUngrabPointer(FDisplay, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = FAtoms.MoveResize;
    e.xclient.format = 32;
    e.xclient.data.l[0] = RootX;
    e.xclient.data.l[1] = RootY;
    e.xclient.data.l[2] = Direction;
    e.xclient.data.l[3] = static_cast<long>(Button);
    e.xclient.data.l[4] = 1; // a normal application
    XSendEvent(FDisplay, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(FDisplay);
}

void TX11Wm::MakeTransientDialog(::Window W, ::Window Owner) {
    XSetTransientForHint(FDisplay, W, Owner);
    Atom dialog = FAtoms.TypeDialog;
    XChangeProperty(FDisplay, W, FAtoms.WindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dialog), 1);
    XFlush(FDisplay);
}

bool TX11Wm::WorkArea(TRect& Out) {
    const std::vector<long> desktop = ReadCardinals(FRoot, FAtoms.CurrentDesktop);
    const std::vector<long> areas = ReadCardinals(FRoot, FAtoms.WorkArea);
    const size_t at = desktop.empty() ? 0 : static_cast<size_t>(desktop[0]) * 4;
    if (areas.size() < at + 4 || areas[at + 2] <= 0 || areas[at + 3] <= 0) return false;
    Out = Bounds(static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                 static_cast<int>(areas[at + 3]));
    return true;
}

bool TX11Wm::RootBounds(::Window W, TRect& Out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(FDisplay, W, &a)) return false;
    ::Window child;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(FDisplay, W, a.root, 0, 0, &x, &y, &child)) return false;
    Out = Bounds(x, y, a.width, a.height);
    return true;
}

std::vector<::Window> TX11Wm::WatchFrames(::Window W) {
    std::vector<::Window> frames;
    // The frames are the window manager's: any of them may be gone by now.
    TX11ErrorTrap trap(FDisplay);
    ::Window at = W;
    for (int depth = 0; depth < 8; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(FDisplay, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (!parent || parent == root) break;
        XSelectInput(FDisplay, parent, StructureNotifyMask);
        frames.push_back(parent);
        at = parent;
    }
    return frames;
}

} // namespace plat::x11
