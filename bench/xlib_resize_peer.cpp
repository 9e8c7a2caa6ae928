// A plain Xlib window as the simplest peer of the program's edge-resize
// measures (bench/edge_drag_compare.sh): undecorated, as the program's and
// the GTK peer's windows are, a press within 6 pixels of its right or bottom
// edge (or both: the corner) becomes the window manager's size
// (_NET_WM_MOVERESIZE, once the pointer has moved, every grab let go
// first), and it fills each size in one colour and answers the window
// manager's _NET_WM_SYNC_REQUEST on its basic counter once it has drawn the
// size that follows the request. It prints its X window id once it is shown,
// and runs until it is ended.
// Usage: xlib_resize_peer X Y WIDTH HEIGHT
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// _NET_WM_MOVERESIZE's directions.
constexpr long kSizeBottomRight = 4, kSizeBottom = 5, kSizeRight = 3;

struct TPeer {
    Display* D = nullptr;
    Window W = 0;
    XSyncCounter Counter = 0;
    Atom Protocols = 0, SyncRequest = 0, MoveResize = 0;
    int Width = 0, Height = 0;
    bool Owed = false;
    int64_t Requested = 0;
    long Direction = -1; // a press on an edge, until the pointer moves
    int PressX = 0, PressY = 0;

    void Draw() {
        GC gc = XCreateGC(D, W, 0, nullptr);
        XSetForeground(D, gc, 0x30A050);
        XFillRectangle(D, W, gc, 0, 0, static_cast<unsigned>(Width), static_cast<unsigned>(Height));
        XFreeGC(D, gc);
    }

    void Handle(const XEvent& E) {
        switch (E.type) {
        case Expose: Draw(); break;
        case ConfigureNotify:
            Width = E.xconfigure.width;
            Height = E.xconfigure.height;
            Draw();
            if (Owed && Counter) {
                XSyncValue v;
                XSyncIntsToValue(&v, static_cast<unsigned>(Requested & 0xFFFFFFFF), static_cast<int>(Requested >> 32));
                XSyncSetCounter(D, Counter, v);
                Owed = false;
            }
            break;
        case ClientMessage:
            if (E.xclient.message_type == Protocols && static_cast<Atom>(E.xclient.data.l[0]) == SyncRequest) {
                Requested = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(E.xclient.data.l[3])) << 32) |
                                                 static_cast<uint32_t>(E.xclient.data.l[2]));
                Owed = true;
            }
            break;
        case ButtonPress: {
            const bool right = E.xbutton.x >= Width - 6, bottom = E.xbutton.y >= Height - 6;
            Direction = E.xbutton.button != Button1     ? -1
                        : right && bottom ? kSizeBottomRight
                        : right           ? kSizeRight
                        : bottom          ? kSizeBottom
                                          : -1;
            PressX = E.xbutton.x_root;
            PressY = E.xbutton.y_root;
            break;
        }
        case ButtonRelease: Direction = -1; break;
        case MotionNotify: {
            if (Direction < 0 || (E.xmotion.x_root == PressX && E.xmotion.y_root == PressY)) break;
            XUngrabPointer(D, E.xmotion.time);
            XEvent m{};
            m.xclient.type = ClientMessage;
            m.xclient.window = W;
            m.xclient.message_type = MoveResize;
            m.xclient.format = 32;
            m.xclient.data.l[0] = PressX;
            m.xclient.data.l[1] = PressY;
            m.xclient.data.l[2] = Direction;
            m.xclient.data.l[3] = Button1;
            m.xclient.data.l[4] = 1; // a normal application
            XSendEvent(D, DefaultRootWindow(D), False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
            Direction = -1;
            break;
        }
        default: break;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: xlib_resize_peer X Y WIDTH HEIGHT\n");
        return 2;
    }
    TPeer p;
    p.D = XOpenDisplay(nullptr);
    if (!p.D) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Display* d = p.D;
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    p.Width = std::atoi(argv[3]);
    p.Height = std::atoi(argv[4]);
    p.W = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(p.Width),
                              static_cast<unsigned>(p.Height), 0, 0, 0x30A050);
    XSelectInput(d, p.W, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask | ExposureMask);
    XStoreName(d, p.W, "Xlib peer");
    p.Protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    p.SyncRequest = XInternAtom(d, "_NET_WM_SYNC_REQUEST", False);
    p.MoveResize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    std::vector<Atom> protocols{XInternAtom(d, "WM_DELETE_WINDOW", False)};
    int event = 0, error = 0, major = 0, minor = 0;
    if (XSyncQueryExtension(d, &event, &error) && XSyncInitialize(d, &major, &minor)) {
        XSyncValue zero;
        XSyncIntToValue(&zero, 0);
        p.Counter = XSyncCreateCounter(d, zero);
        XChangeProperty(d, p.W, XInternAtom(d, "_NET_WM_SYNC_REQUEST_COUNTER", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&p.Counter), 1);
        protocols.push_back(p.SyncRequest);
    }
    XSetWMProtocols(d, p.W, protocols.data(), static_cast<int>(protocols.size()));
    // No decorations: the window is the client, as the other windows measured.
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, p.W, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif),
                    5);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = p.Width;
    hints.height = p.Height;
    XSetWMNormalHints(d, p.W, &hints);
    XMapWindow(d, p.W);
    XSync(d, False);
    std::printf("%lu\n", static_cast<unsigned long>(p.W));
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        p.Handle(e);
        if (!XPending(d)) XFlush(d);
    }
}
