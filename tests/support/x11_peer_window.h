// A plain Xlib window on a connection and a thread of its own, beside the
// program's windows on a test's desktop: the control that says whether the
// desktop itself does what a test asks of the program (and the window of
// bench/xlib_resize_peer). A press within 6 pixels of its right or bottom
// edge (or both: the corner) becomes the window manager's size
// (_NET_WM_MOVERESIZE, once the pointer has moved past 3 pixels, with every
// grab let go first, as GTK does), and it answers each _NET_WM_SYNC_REQUEST
// as soon as it has drawn the size that follows it. TSizeLog times the sizes
// the server gives a window, the program's or the peer's, for the measures
// the tests print.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace pallo_test {

// Hands each event of D (a connection of the calling thread's own) to
// AHandle until AStop is set, looking at least every 20 ms.
template <typename THandle> void ServeEvents(Display* D, const std::atomic<bool>& AStop, THandle AHandle) {
    while (!AStop) {
        pollfd p{ConnectionNumber(D), POLLIN, 0};
        poll(&p, 1, 20);
        while (XPending(D)) {
            XEvent e;
            XNextEvent(D, &e);
            AHandle(e);
        }
    }
}

// The sizes the server gives a window, each with when it was told
// (StructureNotify on a connection of its own).
class TSizeLog {
public:
    using TClock = std::chrono::steady_clock;
    struct TSize {
        int Width = 0, Height = 0;
        TClock::time_point At;
    };
    explicit TSizeLog(::Window W) : FDisplay(XOpenDisplay(nullptr)), FWindow(W) {
        if (!FDisplay) return;
        XSelectInput(FDisplay, W, StructureNotifyMask);
        XSync(FDisplay, False);
        FThread = std::thread([this] { Run(); });
    }
    ~TSizeLog() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    TSizeLog(const TSizeLog&) = delete;
    TSizeLog& operator=(const TSizeLog&) = delete;
    // The sizes told since From, each one that differs from the one before.
    std::vector<TSize> Since(TClock::time_point From) const {
        std::lock_guard lock(FLock);
        std::vector<TSize> out;
        for (const TSize& s : FSizes)
            if (s.At >= From) out.push_back(s);
        return out;
    }

private:
    void Run() {
        ServeEvents(FDisplay, FStop, [this](const XEvent& e) {
            if (e.type != ConfigureNotify || e.xconfigure.window != FWindow) return;
            std::lock_guard lock(FLock);
            if (!FSizes.empty() && FSizes.back().Width == e.xconfigure.width &&
                FSizes.back().Height == e.xconfigure.height)
                return;
            FSizes.push_back({e.xconfigure.width, e.xconfigure.height, TClock::now()});
        });
    }
    Display* FDisplay;
    ::Window FWindow;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<TSize> FSizes;
    std::thread FThread;
};

// What the screen shows along one row, sampled every few milliseconds on a
// connection and a thread of its own: for each sample, how far from Left a
// window of colour Colour reaches (0: the window is not on the screen at Left).
class TScreenRowWatch {
public:
    using TClock = std::chrono::steady_clock;
    struct TSample {
        TClock::time_point At;
        int Extent = 0;
    };
    TScreenRowWatch(int Left, int Right, int Y, unsigned long Colour)
        : FDisplay(XOpenDisplay(nullptr)), FLeft(Left), FRight(Right), FY(Y), FColour(Colour) {
        if (FDisplay) FThread = std::thread([this] { Run(); });
    }
    ~TScreenRowWatch() { Stop(); }
    TScreenRowWatch(const TScreenRowWatch&) = delete;
    TScreenRowWatch& operator=(const TScreenRowWatch&) = delete;
    // Ends the sampling; the samples stay.
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FDisplay) XCloseDisplay(FDisplay);
        FDisplay = nullptr;
    }
    std::vector<TSample> Samples() const {
        std::lock_guard lock(FLock);
        return FSamples;
    }

private:
    void Run() {
        const ::Window root = DefaultRootWindow(FDisplay);
        while (!FStop) {
            XImage* image = XGetImage(FDisplay, root, FLeft, FY, static_cast<unsigned>(FRight - FLeft), 1, AllPlanes,
                                      ZPixmap);
            const TClock::time_point at = TClock::now();
            int extent = 0;
            if (image) {
                while (extent < FRight - FLeft && (XGetPixel(image, extent, 0) & 0xFFFFFF) == FColour)
                    ++extent;
                XDestroyImage(image);
            }
            {
                std::lock_guard lock(FLock);
                FSamples.push_back({at, extent});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    Display* FDisplay;
    int FLeft, FRight, FY;
    unsigned long FColour;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<TSample> FSamples;
    std::thread FThread;
};

class TPeerWindow {
public:
    // Undecorated: the window manager draws no frame around it (as the program's own windows).
    TPeerWindow(int X, int Y, int Width, int Height, bool Undecorated = false) : FDisplay(XOpenDisplay(nullptr)) {
        if (!FDisplay) return;
        Display* d = FDisplay;
        int event = 0, error = 0, major = 0, minor = 0;
        FSync = XSyncQueryExtension(d, &event, &error) && XSyncInitialize(d, &major, &minor);
        const int screen = DefaultScreen(d);
        Window = XCreateSimpleWindow(d, RootWindow(d, screen), X, Y, Width, Height, 0, 0, 0x30A050);
        XSelectInput(d, Window,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask | ExposureMask);
        XStoreName(d, Window, "peer");
        FSyncRequest = XInternAtom(d, "_NET_WM_SYNC_REQUEST", False);
        FProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
        FMoveResize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
        std::vector<Atom> protocols{XInternAtom(d, "WM_DELETE_WINDOW", False)};
        if (FSync) {
            XSyncValue zero;
            XSyncIntToValue(&zero, 0);
            FCounter = XSyncCreateCounter(d, zero);
            XChangeProperty(d, Window, XInternAtom(d, "_NET_WM_SYNC_REQUEST_COUNTER", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&FCounter), 1);
            protocols.push_back(FSyncRequest);
        }
        XSetWMProtocols(d, Window, protocols.data(), static_cast<int>(protocols.size()));
        if (Undecorated) {
            const long motif[5] = {2, 0, 0, 0, 0}; // decorations: none
            const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
            XChangeProperty(d, Window, hints, hints, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif),
                            5);
        }
        // Where it was asked to be: the window manager places new windows by its own rules otherwise.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = X;
        hints.y = Y;
        hints.width = Width;
        hints.height = Height;
        XSetWMNormalHints(d, Window, &hints);
        FWidth = Width;
        FHeight = Height;
        XMapWindow(d, Window);
        XSync(d, False);
        FThread = std::thread([this] { Run(); });
    }
    ~TPeerWindow() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (!FDisplay) return;
        if (FCounter) XSyncDestroyCounter(FDisplay, FCounter);
        XDestroyWindow(FDisplay, Window);
        XCloseDisplay(FDisplay);
    }
    TPeerWindow(const TPeerWindow&) = delete;
    TPeerWindow& operator=(const TPeerWindow&) = delete;

    ::Window Window = 0;
    // The window manager's sync requests answered so far.
    int Answered() const { return FAnswered; }

private:
    void Run() {
        ServeEvents(FDisplay, FStop, [this](const XEvent& e) { Handle(e); });
    }
    void Draw() {
        GC gc = XCreateGC(FDisplay, Window, 0, nullptr);
        XSetForeground(FDisplay, gc, 0x30A050);
        XFillRectangle(FDisplay, Window, gc, 0, 0, static_cast<unsigned>(FWidth), static_cast<unsigned>(FHeight));
        XFreeGC(FDisplay, gc);
    }
    void Handle(const XEvent& E) {
        Display* d = FDisplay;
        switch (E.type) {
        case Expose: Draw(); break;
        case ConfigureNotify:
            FWidth = E.xconfigure.width;
            FHeight = E.xconfigure.height;
            Draw();
            if (FOwed) {
                XSyncValue v;
                XSyncIntsToValue(&v, static_cast<unsigned>(FRequested & 0xFFFFFFFF),
                                 static_cast<int>(FRequested >> 32));
                XSyncSetCounter(d, FCounter, v);
                FOwed = false;
                ++FAnswered;
            }
            XFlush(d);
            break;
        case ClientMessage:
            if (E.xclient.message_type == FProtocols && static_cast<Atom>(E.xclient.data.l[0]) == FSyncRequest) {
                FRequested =
                    static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(E.xclient.data.l[3])) << 32) |
                                         static_cast<uint32_t>(E.xclient.data.l[2]));
                FOwed = true;
            }
            break;
        case ButtonPress: {
            // _NET_WM_MOVERESIZE's directions: the right edge, the bottom one, the corner between them.
            const bool right = E.xbutton.x >= FWidth - 6, bottom = E.xbutton.y >= FHeight - 6;
            FEdge = E.xbutton.button != Button1 ? 0 : right && bottom ? 4 : right ? 3 : bottom ? 5 : 0;
            FPressX = E.xbutton.x_root;
            FPressY = E.xbutton.y_root;
            break;
        }
        case ButtonRelease: FEdge = 0; break;
        case MotionNotify:
            if (!FEdge || std::max(std::abs(E.xmotion.x_root - FPressX), std::abs(E.xmotion.y_root - FPressY)) <= 3)
                break;
            XUngrabPointer(d, E.xmotion.time);
            // Asked only while the button is down, as the program asks: a
            // window manager that reads the request after the release waits
            // for another release, and takes the next click for the drag's end.
            if (!ButtonDown()) break;
            {
                XEvent m{};
                m.xclient.type = ClientMessage;
                m.xclient.window = Window;
                m.xclient.message_type = FMoveResize;
                m.xclient.format = 32;
                m.xclient.data.l[0] = FPressX;
                m.xclient.data.l[1] = FPressY;
                m.xclient.data.l[2] = FEdge;
                m.xclient.data.l[3] = Button1;
                m.xclient.data.l[4] = 1; // a normal application
                XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
            }
            FEdge = 0;
            XFlush(d);
            break;
        default: break;
        }
    }

    bool ButtonDown() {
        ::Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        return XQueryPointer(FDisplay, DefaultRootWindow(FDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
               (mask & Button1Mask);
    }

    Display* FDisplay;
    bool FSync = false;
    XSyncCounter FCounter = 0;
    Atom FSyncRequest = 0, FProtocols = 0, FMoveResize = 0;
    int FWidth = 0, FHeight = 0;
    bool FOwed = false;
    int64_t FRequested = 0;
    long FEdge = 0; // pressed on an edge: its direction, until the pointer moves
    int FPressX = 0, FPressY = 0;
    std::atomic<int> FAnswered{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace pallo_test
