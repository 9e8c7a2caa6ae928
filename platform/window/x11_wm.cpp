/*
 * Speaks to the window manager, the compositor and the server through plain Xlib calls, and keeps
 * the few answers that are asked for often. Start must come first: it interns the atoms that the
 * other calls build on, subscribes to changes and takes the first readings. HandleEvent then
 * refreshes the selection owner, the list of offered features and the compositor flag, which Runs
 * and Offers consult. Requests go out as client messages on the root or as properties of the
 * window, while per-window readings go to the server each time. The error trap works through
 * file-wide variables that each trap saves and puts back.
 */
#include "platform/window/x11_wm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <string>
#include <utility>

namespace plat::x11 {

namespace {

// The trap in force: errors on its display are counted, others go to the
// handler it replaced.
Display* TrapDisplay = nullptr;
// Counts for the innermost trap; an outer trap's count waits in the inner one's FOuterErrors.
int TrapErrors = 0;
// The last handler that was not OnTrappedError itself, so forwarding an error can't call back into
// this function.
XErrorHandler TrapPrevious = nullptr;

// Xlib calls one handler for the whole process, so the display decides whose error it is. Xlib
// ignores the value returned.
int OnTrappedError(Display* D, XErrorEvent* E) {
    if (D == TrapDisplay) {
        ++TrapErrors;
        return 0;
    }
    return TrapPrevious ? TrapPrevious(D, E) : 0;
}

// A selection loses its owner in three ways: another window takes it or it is given up, the
// owner's window is destroyed, or its client disconnects. Without the last two, a window manager
// that crashed would still seem to run.
constexpr unsigned long kOwnerEvents =
    XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask;

constexpr long kNormalApplication = 1; // the source of a request to the window manager

} // namespace

// Remembers the enclosing trap's display and count before taking over the shared variables, so
// traps must end in the reverse order of their making, as scoped objects do.
TX11ErrorTrap::TX11ErrorTrap(Display* D) : FDisplay(D), FOuterDisplay(TrapDisplay), FOuterErrors(TrapErrors) {
    // Errors of the requests before the trap stay theirs.
    XSync(D, False);
    TrapDisplay = D;
    TrapErrors = 0;
    const XErrorHandler previous = XSetErrorHandler(&OnTrappedError);
    // In a nested trap the handler replaced is OnTrappedError. Storing that here would make it
    // call itself without end for an error on another display.
    if (previous != &OnTrappedError) TrapPrevious = previous;
    FPrevious = reinterpret_cast<void (*)()>(previous);
}

// Errors arrive asynchronously, so the sync comes before the handler is put back; otherwise a late
// one would reach the old handler. The outer count returns as it was: with 2 errors outside and 1
// inside, the outer trap still has 2.
TX11ErrorTrap::~TX11ErrorTrap() {
    XSync(FDisplay, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(FPrevious));
    TrapDisplay = FOuterDisplay;
    TrapErrors = FOuterErrors;
}

// The count is cumulative since the trap began and isn't reset by asking.
bool TX11ErrorTrap::Failed() {
    XSync(FDisplay, False);
    return TrapErrors > 0;
}

void TX11Wm::Start(Display* D, bool WatchCompositor) {
    FDisplay = D;
    const int screen = DefaultScreen(D);
    FRoot = RootWindow(D, screen);
    const std::string n = std::to_string(screen);
    // Two selections are named per screen: on screen 0 they are WM_S0 and _NET_WM_CM_S0. Each name
    // is paired with the member that takes its atom, so a new atom needs one row here and a field
    // in TWmAtoms.
    const std::pair<std::string, XId TWmAtoms::*> atoms[] = {
        {"_NET_SUPPORTED", &TWmAtoms::Supported},
        {"WM_S" + n, &TWmAtoms::WmSelection},
        {"WM_STATE", &TWmAtoms::WmState},
        {"_NET_WM_STATE", &TWmAtoms::NetWmState},
        {"_NET_WM_STATE_MAXIMIZED_VERT", &TWmAtoms::MaxVert},
        {"_NET_WM_STATE_MAXIMIZED_HORZ", &TWmAtoms::MaxHorz},
        {"_NET_WM_STATE_FULLSCREEN", &TWmAtoms::FullScreen},
        {"_NET_WM_STATE_HIDDEN", &TWmAtoms::Hidden},
        {"_NET_ACTIVE_WINDOW", &TWmAtoms::ActiveWindow},
        {"_NET_WM_MOVERESIZE", &TWmAtoms::MoveResize},
        {"_NET_WM_WINDOW_TYPE", &TWmAtoms::WindowType},
        {"_NET_WM_WINDOW_TYPE_DIALOG", &TWmAtoms::TypeDialog},
        {"_NET_WM_CM_S" + n, &TWmAtoms::CompositorSelection},
        {"_NET_WORKAREA", &TWmAtoms::WorkArea},
        {"_NET_CURRENT_DESKTOP", &TWmAtoms::CurrentDesktop},
        {"WM_PROTOCOLS", &TWmAtoms::Protocols},
        {"_NET_WM_SYNC_REQUEST", &TWmAtoms::SyncRequest},
        {"_NET_WM_SYNC_REQUEST_COUNTER", &TWmAtoms::SyncRequestCounter},
        {"_NET_WM_FRAME_DRAWN", &TWmAtoms::FrameDrawn},
        {"_NET_WM_FRAME_TIMINGS", &TWmAtoms::FrameTimings},
        {"XdndEnter", &TWmAtoms::XdndEnter},
        {"XdndPosition", &TWmAtoms::XdndPosition},
    };
    constexpr int count = static_cast<int>(std::size(atoms));
    char* names[count];
    Atom interned[count] = {};
    for (int i = 0; i < count; ++i)
        names[i] = const_cast<char*>(atoms[i].first.c_str());
    // One call interns the whole table instead of a round trip per name. False creates atoms that
    // don't exist yet, so a window manager started later uses the same ones.
    XInternAtoms(D, names, count, False, interned);
    for (int i = 0; i < count; ++i)
        FAtoms.*atoms[i].second = interned[i];
    // The root's _NET_SUPPORTED and work area are followed; what SDL asked of the root stays asked.
    XWindowAttributes root;
    // XSelectInput replaces this client's whole mask on the window, hence the OR with the present
    // one.
    if (XGetWindowAttributes(D, FRoot, &root)) XSelectInput(D, FRoot, root.your_event_mask | PropertyChangeMask);
    int error = 0;
    // -1 stands for no XFixes: HandleEvent then skips selection events and Runs asks the server
    // directly.
    if (!XFixesQueryExtension(D, &FFixesEvent, &error)) FFixesEvent = -1;
    if (FFixesEvent >= 0) XFixesSelectSelectionInput(D, FRoot, FAtoms.WmSelection, kOwnerEvents);
    FWatchCompositor = WatchCompositor;
    if (WatchCompositor) {
        XVisualInfo info;
        // Must precede ReadCompositor, which answers false while no 32-bit visual is known.
        if (XMatchVisualInfo(D, screen, 32, TrueColor, &info)) FArgbVisual = info.visualid;
        if (FFixesEvent >= 0) XFixesSelectSelectionInput(D, FRoot, FAtoms.CompositorSelection, kOwnerEvents);
        FCompositorRuns = ReadCompositor();
    }
    // Read after the subscription above: an owner that changes in between is still reported by an
    // event.
    FWmOwner = XGetSelectionOwner(D, FAtoms.WmSelection);
    ReadSupported();
}

// Events serve as a signal to read again; the new values are asked of the server, so a queued,
// older event can't bring back an outdated owner.
int TX11Wm::HandleEvent(const XEvent& E) {
    if (!FDisplay) return 0;
    if (E.type == PropertyNotify && E.xproperty.window == FRoot) {
        if (E.xproperty.atom == FAtoms.Supported) {
            ReadSupported();
            return kWindowManagerChanged;
        }
        // A switch of desktop counts too, because WorkArea picks its rectangle by the current
        // desktop's number.
        const bool work = E.xproperty.atom == FAtoms.WorkArea || E.xproperty.atom == FAtoms.CurrentDesktop;
        return work ? kWorkAreaChanged : 0;
    }
    // Extension events are numbered from a base the server assigns, so the type can't be a
    // constant.
    if (FFixesEvent < 0 || E.type != FFixesEvent + XFixesSelectionNotify) return 0;
    const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(E);
    if (s.selection == FAtoms.WmSelection) {
        FWmOwner = XGetSelectionOwner(FDisplay, FAtoms.WmSelection);
        ReadSupported();
        return kWindowManagerChanged;
    }
    if (FWatchCompositor && s.selection == FAtoms.CompositorSelection) {
        const bool runs = ReadCompositor();
        // One compositor replacing another changes the owner but not the answer, and is not
        // reported.
        if (runs == FCompositorRuns) return 0;
        FCompositorRuns = runs;
        return kCompositorChanged;
    }
    return 0;
}

// Xlib hands out items of format 32 as longs, even where a long has 64 bits, hence the element
// type and the cast below. The length is given in 32-bit units, so up to 4096 items fit. On
// failure Out is left empty.
bool TX11Wm::ReadProperty(XId W, XId Property, XId Type, std::vector<long>& Out) {
    Out.clear();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(FDisplay, W, Property, 0, 4096, False, Type, &type, &format, &count, &after,
                                         &data) == Success;
    // Bytes left over mean a longer property, which is refused whole. A property that is set but
    // has no items passes with an empty Out, so callers that index must check the size.
    const bool whole = read && data && type == Type && format == 32 && after == 0;
    if (whole) Out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
    if (data) XFree(data);
    return whole;
}

// An unset or unreadable property gives an empty list, the same as one with no atoms.
std::vector<XId> TX11Wm::ReadAtoms(XId W, XId Property) {
    std::vector<long> items;
    ReadProperty(W, Property, XA_ATOM, items);
    return {items.begin(), items.end()};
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

// All the atoms wanted must be listed. Runs comes first because the list can outlive its window
// manager.
bool TX11Wm::Offers(std::initializer_list<XId> Wanted) {
    if (!Runs()) return false;
    return std::all_of(Wanted.begin(), Wanted.end(), [this](XId A) {
        return std::find(FSupported.begin(), FSupported.end(), A) != FSupported.end();
    });
}

// Iconic is left untouched when the result is false. The property's type is the WM_STATE atom
// itself.
bool TX11Wm::ReadIconic(XId W, bool& Iconic) {
    std::vector<long> state;
    if (!ReadProperty(W, FAtoms.WmState, FAtoms.WmState, state) || state.empty()) return false;
    Iconic = state[0] == IconicState;
    return true;
}

// A window maximised in just one direction is not reported as maximised; an unset property gives
// false for all three states.
TNetWmState TX11Wm::ReadNetState(XId W) {
    const std::vector<XId> net = ReadAtoms(W, FAtoms.NetWmState);
    auto has = [&net](XId A) { return std::find(net.begin(), net.end(), A) != net.end(); };
    return {has(FAtoms.MaxVert) && has(FAtoms.MaxHorz), has(FAtoms.FullScreen), has(FAtoms.Hidden)};
}

// The redirect mask is what delivers the message to the window manager, which selects it on the
// root. The message holds five longs: unused ones stay zero and further ones are dropped.
void TX11Wm::SendToRoot(XId W, XId Type, std::initializer_list<long> Data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W;
    e.xclient.message_type = Type;
    e.xclient.format = 32;
    int i = 0;
    for (long d : Data)
        if (i < 5) e.xclient.data.l[i++] = d;
    XSendEvent(FDisplay, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(FDisplay);
}

// A message carries at most two states, so for a mapped window a third in States is not sent; the
// property path takes any number.
void TX11Wm::ChangeState(XId W, bool Mapped, bool Add, std::initializer_list<XId> States) {
    if (Mapped) {
        const auto first = States.size() > 0 ? static_cast<long>(*States.begin()) : 0L;
        const auto second = States.size() > 1 ? static_cast<long>(*(States.begin() + 1)) : 0L;
        // The first item is the action, 1 to add and 0 to remove. Maximising sends 1, vertical,
        // horizontal, 1.
        SendToRoot(W, FAtoms.NetWmState, {Add ? 1L : 0L, first, second, kNormalApplication});
        return;
    }
    // The list is read, changed and written back whole, so states not named in States survive.
    // Erasing before adding keeps an atom from appearing twice.
    std::vector<XId> now = ReadAtoms(W, FAtoms.NetWmState);
    for (XId a : States) {
        std::erase(now, a);
        if (Add) now.push_back(a);
    }
    const std::vector<long> items(now.begin(), now.end());
    XChangeProperty(FDisplay, W, FAtoms.NetWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XFlush(FDisplay);
}

void TX11Wm::Iconify(XId W) {
    XIconifyWindow(FDisplay, W, DefaultScreen(FDisplay));
    XFlush(FDisplay);
}

void TX11Wm::Deiconify(XId W) {
    XMapRaised(FDisplay, W);
    XFlush(FDisplay);
}

// The time lets the window manager compare the request with the user's latest activity and refuse
// an outdated one.
void TX11Wm::Activate(XId W, XId When) {
    SendToRoot(W, FAtoms.ActiveWindow, {kNormalApplication, static_cast<long>(When)});
}

void TX11Wm::MoveResize(XId W, int RootX, int RootY, long Direction, unsigned Button) {
    // The window manager grabs the pointer itself: ours must go first.
    XUngrabPointer(FDisplay, CurrentTime);
    SendToRoot(W, FAtoms.MoveResize, {RootX, RootY, Direction, static_cast<long>(Button), kNormalApplication});
}

// The zero coordinates and the button only fill the message's layout; the direction value makes it
// a cancel.
void TX11Wm::CancelMoveResize(XId W, unsigned Button) {
    constexpr long kCancel = 11; // _NET_WM_MOVERESIZE_CANCEL
    XUngrabPointer(FDisplay, CurrentTime);
    SendToRoot(W, FAtoms.MoveResize, {0, 0, kCancel, static_cast<long>(Button), kNormalApplication});
}

void TX11Wm::MakeTransientDialog(XId W, XId Owner) {
    XSetTransientForHint(FDisplay, W, Owner);
    const long dialog = static_cast<long>(FAtoms.TypeDialog);
    XChangeProperty(FDisplay, W, FAtoms.WindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    XFlush(FDisplay);
}

// Reads the present hints, changes the minimum alone and writes them back. Sizes below 1 become 1,
// so 0 x -5 asks for 1 x 1.
void TX11Wm::KeepAtLeast(XId W, int Width, int Height) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    // With no hints to start from, the flags are cleared so that no other field counts as set.
    if (!XGetWMNormalHints(FDisplay, W, hints, &supplied)) hints->flags = 0;
    const int w = std::max(1, Width), h = std::max(1, Height);
    if (!(hints->flags & PMinSize) || hints->min_width != w || hints->min_height != h) {
        hints->flags |= PMinSize;
        hints->min_width = w;
        hints->min_height = h;
        XSetWMNormalHints(FDisplay, W, hints);
    }
    XFree(hints);
}

// With owner events off, pointer events are reported relative to W even over the program's other
// windows. The async modes keep pointer and keyboard events flowing during the grab.
void TX11Wm::GrabPointer(XId W, XId When) {
    XGrabPointer(FDisplay, W, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, When);
}

void TX11Wm::UngrabPointer() {
    XUngrabPointer(FDisplay, CurrentTime);
    XFlush(FDisplay);
}

// The event goes to the head of Xlib's own queue and never to the server. Button must be 1 to 5,
// as the state is shifted by it.
void TX11Wm::PutBackRelease(XId W, int X, int Y, unsigned Button) {
    XEvent e{};
    e.xbutton.type = ButtonRelease;
    e.xbutton.send_event = True;
    e.xbutton.display = FDisplay;
    e.xbutton.window = W;
    e.xbutton.root = FRoot;
    e.xbutton.same_screen = True;
    e.xbutton.button = Button;
    // A release reports the buttons as they were just before it, so its own is still down: button
    // 3 shifts Button1Mask by 2, which is Button3Mask.
    e.xbutton.state = Button1Mask << (Button - Button1);
    e.xbutton.x = X;
    e.xbutton.y = Y;
    XPutBackEvent(FDisplay, &e);
}

TXdndNote TX11Wm::ReadXdnd(const XEvent& E) const {
    TXdndNote note;
    if (E.type != ClientMessage || E.xclient.format != 32) return note;
    const XId type = E.xclient.message_type;
    if (type != FAtoms.XdndEnter && type != FAtoms.XdndPosition) return note;
    note.Window = E.xclient.window;
    if (type == FAtoms.XdndEnter) {
        note.Kind = TXdndNote::DragEnters;
        return note;
    }
    note.Kind = TXdndNote::DragAt;
    // Both root coordinates share one item, x in the upper 16 bits and y in the lower: 0x012C00C8
    // is (300, 200).
    const unsigned long at = static_cast<unsigned long>(E.xclient.data.l[2]);
    note.Root = {static_cast<int>((at >> 16) & 0xFFFF), static_cast<int>(at & 0xFFFF)};
    return note;
}

// The attributes give a position relative to the parent, which may be a frame, so the window's own
// origin is translated to the root instead. Out is written only on success.
bool TX11Wm::RootBounds(XId W, TRect& Out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(FDisplay, W, &a)) return false;
    ::Window child;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(FDisplay, W, a.root, 0, 0, &x, &y, &child)) return false;
    Out = Bounds(x, y, a.width, a.height);
    return true;
}

std::vector<XId> TX11Wm::WatchFrames(XId W) {
    std::vector<XId> frames;
    // The frames are the window manager's: any of them may be gone by now.
    TX11ErrorTrap trap(FDisplay);
    ::Window at = W;
    // Climbs from W towards the root, so the innermost frame comes first: W inside A inside B
    // gives A, B. A window directly on the root gives an empty list. The climb ends after eight
    // levels, or where a window has already gone.
    for (int depth = 0; depth < 8; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(FDisplay, at, &root, &parent, &children, &count)) break;
        // Xlib allocates the list of children even though just the parent is wanted.
        if (children) XFree(children);
        if (!parent || parent == root) break;
        XSelectInput(FDisplay, parent, StructureNotifyMask);
        frames.push_back(parent);
        at = parent;
    }
    return frames;
}

// The property holds x, y, width and height for each desktop in turn: desktop 2 starts at item 8
// and needs at least 12 items. Without a usable current desktop the first is taken. A list too
// short, or a width or height of zero or less, gives false and leaves Out alone.
bool TX11Wm::WorkArea(TRect& Out) {
    std::vector<long> desktop, areas;
    if (!ReadProperty(FRoot, FAtoms.WorkArea, XA_CARDINAL, areas)) return false;
    ReadProperty(FRoot, FAtoms.CurrentDesktop, XA_CARDINAL, desktop);
    const size_t at = desktop.empty() || desktop[0] < 0 ? 0 : static_cast<size_t>(desktop[0]) * 4;
    if (areas.size() < at + 4 || areas[at + 2] <= 0 || areas[at + 3] <= 0) return false;
    Out = Bounds(static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]), static_cast<int>(areas[at + 2]),
                 static_cast<int>(areas[at + 3]));
    return true;
}

} // namespace plat::x11
