// A window manager of the test's own on its X server, for behaviours that no
// desktop of the test runs shows on demand: it owns WM_S0 and lists what it
// is told in _NET_SUPPORTED (offering _NET_WM_FRAME_DRAWN and never sending
// it, as a compositor that stumbles on a window does, or sending it for every
// frame but the first after a map), maps the windows that ask (in the normal
// state) and carries out their moves and sizes, and may maximise a window as
// it maps it, before the window is shown, as mutter does with a window nearly
// as large as the work area. It runs on a thread with a connection of its
// own; everything it does is done by the time the events it answers reach the
// program. Start it on a server where no window manager runs.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class TX11WmStandIn {
public:
    struct TOptions {
        std::vector<std::string> Supported; // atom names listed in _NET_SUPPORTED
        bool MaximiseAtMap = false;         // the windows that map take the whole screen
        // Says _NET_WM_FRAME_DRAWN for each frame a window finishes (its
        // extended _NET_WM_SYNC_REQUEST_COUNTER even again), but the first
        // one after each map (mutter, maximising a window as XWayland maps it,
        // answers that one late or not at all).
        bool DrawsAllButTheFirstFrameOfAMap = false;
        // Maps each window with the server grabbed and reads the screen over
        // it before it lets go: what the window shows the moment it is mapped,
        // before its program hears of the map (MapPictures).
        bool LooksAtEachMap = false;
        // Sizes each window this many pixels wider and taller just before it
        // maps it, as a tiling window manager gives a window its tile.
        int GrowsAtMap = 0;
    };

    explicit TX11WmStandIn(TOptions Options) : FOptions(std::move(Options)) {
        FDisplay = XOpenDisplay(nullptr);
        if (!FDisplay || pipe(FStop) != 0) return;
        FRoot = DefaultRootWindow(FDisplay);
        int event = 0, error = 0, major = 0, minor = 0;
        FSync = XSyncQueryExtension(FDisplay, &event, &error) && XSyncInitialize(FDisplay, &major, &minor);
        // Errors of its own (a window that went while it answered) end nothing.
        Errors() = FDisplay;
        if (XErrorHandler was = XSetErrorHandler(&TX11WmStandIn::OnError); was != &TX11WmStandIn::OnError)
            Previous() = was;
        XSelectInput(FDisplay, FRoot, SubstructureRedirectMask | SubstructureNotifyMask);
        std::vector<::Atom> supported;
        for (const std::string& name : FOptions.Supported)
            supported.push_back(XInternAtom(FDisplay, name.c_str(), False));
        XChangeProperty(FDisplay, FRoot, Intern("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported.data()), static_cast<int>(supported.size()));
        // Its selection last: a program that sees the new owner reads what it offers.
        FOwner = XCreateSimpleWindow(FDisplay, FRoot, -10, -10, 1, 1, 0, 0, 0);
        XSetSelectionOwner(FDisplay, Intern("WM_S0"), FOwner, CurrentTime);
        XSync(FDisplay, False);
        FRunning = XGetSelectionOwner(FDisplay, Intern("WM_S0")) == FOwner;
        FThread = std::thread([this] { Run(); });
    }
    ~TX11WmStandIn() {
        if (FThread.joinable()) {
            const char stop = 0;
            [[maybe_unused]] ssize_t n = write(FStop[1], &stop, 1);
            FThread.join();
        }
        if (FDisplay) {
            XDeleteProperty(FDisplay, FRoot, Intern("_NET_SUPPORTED"));
            XCloseDisplay(FDisplay); // the selection and the redirection go with the connection
            // Put back what it replaced, unless another handler came since.
            if (XErrorHandler now = XSetErrorHandler(Previous()); now != &TX11WmStandIn::OnError) XSetErrorHandler(now);
            Errors() = nullptr;
        }
        for (int fd : FStop)
            if (fd >= 0) close(fd);
    }
    TX11WmStandIn(const TX11WmStandIn&) = delete;
    TX11WmStandIn& operator=(const TX11WmStandIn&) = delete;

    // It owns WM_S0 and manages the screen.
    bool Running() const { return FRunning; }
    // Windows it mapped so far.
    int Maps() const { return FMaps; }
    // With LooksAtEachMap: the screen over each window as it was mapped, in
    // the order of the maps (rows of 0xRRGGBB, the window's width each).
    struct TMapPicture {
        ::Window W = 0;
        int Width = 0, Height = 0;
        std::vector<uint32_t> Pixels;
    };
    std::vector<TMapPicture> MapPictures() const {
        std::lock_guard lock(FMapPicturesLock);
        return FMapPictures;
    }

private:
    ::Atom Intern(const char* Name) { return XInternAtom(FDisplay, Name, False); }

    void Run() {
        while (true) {
            while (XPending(FDisplay)) {
                XEvent e;
                XNextEvent(FDisplay, &e);
                Handle(e);
            }
            AnswerFrames();
            // Answering may have read events in: handle them before sleeping.
            if (XPending(FDisplay)) continue;
            pollfd p[2] = {{ConnectionNumber(FDisplay), POLLIN, 0}, {FStop[0], POLLIN, 0}};
            // The counters are looked at every few milliseconds, as a compositor's frames come.
            if (poll(p, 2, FCounters.empty() ? -1 : 4) < 0 || (p[1].revents & POLLIN)) return;
        }
    }

    void LookAt(::Window W) {
        XWindowAttributes a;
        ::Window child;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(FDisplay, W, &a) || !XTranslateCoordinates(FDisplay, W, FRoot, 0, 0, &x, &y, &child))
            return;
        XImage* image = XGetImage(FDisplay, FRoot, x, y, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) return;
        TMapPicture picture{W, a.width, a.height, {}};
        for (int row = 0; row < a.height; ++row)
            for (int col = 0; col < a.width; ++col)
                picture.Pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu);
        XDestroyImage(image);
        std::lock_guard lock(FMapPicturesLock);
        FMapPictures.push_back(std::move(picture));
    }

    void Handle(XEvent& E) {
        if (E.type == MapRequest) {
            const ::Window w = E.xmaprequest.window;
            long normal[2] = {NormalState, 0};
            XChangeProperty(FDisplay, w, Intern("WM_STATE"), Intern("WM_STATE"), 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(normal), 2);
            if (FOptions.MaximiseAtMap) {
                const int width = DisplayWidth(FDisplay, DefaultScreen(FDisplay));
                const int height = DisplayHeight(FDisplay, DefaultScreen(FDisplay));
                XMoveResizeWindow(FDisplay, w, 0, 0, width, height);
                ::Atom states[2] = {Intern("_NET_WM_STATE_MAXIMIZED_VERT"), Intern("_NET_WM_STATE_MAXIMIZED_HORZ")};
                XChangeProperty(FDisplay, w, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(states), 2);
                FMaximised.insert(w);
                TellPlace(w);
            }
            if (FOptions.DrawsAllButTheFirstFrameOfAMap) WatchFrames(w);
            if (XWindowAttributes a; FOptions.GrowsAtMap && XGetWindowAttributes(FDisplay, w, &a))
                XResizeWindow(FDisplay, w, a.width + FOptions.GrowsAtMap, a.height + FOptions.GrowsAtMap);
            if (FOptions.LooksAtEachMap) {
                XGrabServer(FDisplay);
                XMapWindow(FDisplay, w);
                LookAt(w);
                XUngrabServer(FDisplay);
            } else {
                XMapWindow(FDisplay, w);
            }
            XSync(FDisplay, False);
            ++FMaps;
        } else if (E.type == ConfigureRequest) {
            const XConfigureRequestEvent& r = E.xconfigurerequest;
            if (FMaximised.count(r.window)) {
                // Where it keeps the window: told, as ICCCM asks of a refusal.
                TellPlace(r.window);
            } else {
                XWindowChanges c{};
                c.x = r.x;
                c.y = r.y;
                c.width = r.width;
                c.height = r.height;
                c.border_width = r.border_width;
                c.sibling = r.above;
                c.stack_mode = r.detail;
                XConfigureWindow(FDisplay, r.window, static_cast<unsigned>(r.value_mask), &c);
            }
            XSync(FDisplay, False);
        } else if (E.type == DestroyNotify) {
            FMaximised.erase(E.xdestroywindow.window);
            FCounters.erase(E.xdestroywindow.window);
        }
    }

    struct TCounter {
        XSyncCounter Extended = 0;
        int64_t Answered = 0; // the last frame told drawn, or passed over
        bool FirstPassed = false;
    };

    // From its map on, the window's frames are followed by its extended counter.
    void WatchFrames(::Window W) {
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (FSync &&
            XGetWindowProperty(FDisplay, W, Intern("_NET_WM_SYNC_REQUEST_COUNTER"), 0, 2, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 2) {
            XSyncValue now;
            const XSyncCounter extended = static_cast<XSyncCounter>(reinterpret_cast<unsigned long*>(data)[1]);
            if (XSyncQueryCounter(FDisplay, extended, &now))
                FCounters[W] = {extended, (int64_t(XSyncValueHigh32(now)) << 32) | XSyncValueLow32(now), false};
        }
        if (data) XFree(data);
    }

    // The last frame finished since the last look is told drawn, the first of a map passed over.
    void AnswerFrames() {
        for (auto& [w, c] : FCounters) {
            XSyncValue now;
            if (!XSyncQueryCounter(FDisplay, c.Extended, &now)) continue;
            // Odd while a frame is drawn: the one before it is finished.
            const int64_t value = ((int64_t(XSyncValueHigh32(now)) << 32) | XSyncValueLow32(now)) & ~int64_t(1);
            if (value <= c.Answered) continue;
            c.Answered = value;
            if (!c.FirstPassed) {
                c.FirstPassed = true;
                continue;
            }
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = Intern("_NET_WM_FRAME_DRAWN");
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(value & 0xFFFFFFFF);
            e.xclient.data.l[1] = static_cast<long>(value >> 32);
            XSendEvent(FDisplay, w, False, NoEventMask, &e);
        }
        XFlush(FDisplay);
    }

    // A synthetic ConfigureNotify with the window's root place.
    void TellPlace(::Window W) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(FDisplay, W, &a)) return;
        XEvent e{};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = e.xconfigure.window = W;
        e.xconfigure.x = a.x;
        e.xconfigure.y = a.y;
        e.xconfigure.width = a.width;
        e.xconfigure.height = a.height;
        XSendEvent(FDisplay, W, False, StructureNotifyMask, &e);
    }

    static Display*& Errors() {
        static Display* d = nullptr;
        return d;
    }
    static XErrorHandler& Previous() {
        static XErrorHandler h = nullptr;
        return h;
    }
    static int OnError(Display* D, XErrorEvent* E) {
        if (D == Errors()) return 0;
        return Previous() ? Previous()(D, E) : 0;
    }

    TOptions FOptions;
    Display* FDisplay = nullptr;
    ::Window FRoot = 0, FOwner = 0;
    int FStop[2] = {-1, -1};
    bool FRunning = false;
    std::atomic<int> FMaps{0};
    mutable std::mutex FMapPicturesLock;
    std::vector<TMapPicture> FMapPictures;
    std::set<::Window> FMaximised;
    bool FSync = false;
    std::map<::Window, TCounter> FCounters; // windows whose frames it answers
    std::thread FThread;
};

} // namespace test_support
