#include "platform/window/x11_window_tracker.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/rtl/encoding.h"
#include "platform/window/window.h"

namespace plat::x11 {

namespace {

class TX11Connection : public TX11Server {
public:
    TX11Connection(Display* D, TX11Wm& Wm) : FDisplay(D), FWm(Wm) {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XRRQueryExtension(D, &event, &error) || !XRRQueryVersion(D, &major, &minor) || major * 100 + minor < 105)
            return;
        FRandrEvent = event;
        // SDL follows outputs on the root with this connection: its selection stays in ours.
        XRRSelectInput(D, DefaultRootWindow(D),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }

    const TWmAtoms& Atoms() override { return FWm.Atoms(); }
    bool ManagerRuns() override { return FWm.Runs(); }
    bool OffersMaximise() override { return FWm.Maximises(); }
    bool OffersFullScreen() override { return FWm.OffersFullScreen(); }
    int ManagerEvent(const XEvent& E) override { return FWm.HandleEvent(E); }
    bool RootBounds(XId W, TRect& Out) override { return FWm.RootBounds(W, Out); }
    std::vector<XId> WatchFrames(XId W) override { return FWm.WatchFrames(W); }
    bool ReadIconic(XId W, bool& Iconic) override { return FWm.ReadIconic(W, Iconic); }
    TNetWmState ReadNetState(XId W) override { return FWm.ReadNetState(W); }
    bool WorkArea(TRect& Out) override { return FWm.WorkArea(Out); }

    XId KeyboardFocus() override {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(FDisplay, &focus, &revert);
        return focus;
    }
    void SetKeyboardFocus(XId W) override {
        TX11ErrorTrap trap(FDisplay);
        XSetInputFocus(FDisplay, W, RevertToParent, CurrentTime);
    }
    std::string LookupKey(const XEvent& Key, XId& Sym) override {
        XKeyEvent key = Key.xkey;
        char buffer[32];
        KeySym sym = NoSymbol;
        const int length = XLookupString(&key, buffer, sizeof buffer, &sym, nullptr);
        Sym = sym;
        return std::string(buffer, static_cast<size_t>(std::max(0, length)));
    }
    std::string Resources() override {
        const char* text = XResourceManagerString(FDisplay);
        return text ? text : "";
    }
    bool ReadMonitors(std::vector<TMonitorInfo>& Out) override {
        Out.clear();
        if (FRandrEvent < 0) return false;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(FDisplay, DefaultRootWindow(FDisplay), True, &count);
        if (!monitors) return false;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            TMonitorInfo info;
            info.Bounds = Bounds(m.x, m.y, m.width, m.height);
            info.Primary = m.primary != 0;
            if (char* name = m.name ? XGetAtomName(FDisplay, m.name) : nullptr) {
                info.Name = name;
                XFree(name);
            }
            Out.push_back(info);
        }
        XRRFreeMonitors(monitors);
        return true;
    }
    bool ScreenChanged(const XEvent& E) override {
        if (FRandrEvent < 0 || (E.type != FRandrEvent + RRScreenChangeNotify && E.type != FRandrEvent + RRNotify))
            return false;
        XEvent copy = E;
        XRRUpdateConfiguration(&copy);
        return true;
    }

private:
    Display* FDisplay;
    TX11Wm& FWm;
    int FRandrEvent = -1; // RandR 1.5's first event; -1 without it
};

} // namespace

std::unique_ptr<TX11Server> MakeX11Server(Display* D, TX11Wm& Wm) {
    return std::make_unique<TX11Connection>(D, Wm);
}

int XftDpi(const std::string& Resources) {
    if (Resources.empty()) return 96;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(Resources.c_str());
    if (!db) return 96;
    int dpi = 96;
    char* type = nullptr;
    XrmValue value;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // Whatever the locale's decimal point.
        const std::string_view text(value.addr);
        double v = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (error == std::errc() && v >= 48 && v <= 960) dpi = static_cast<int>(v + 0.5);
    }
    XrmDestroyDatabase(db);
    return dpi;
}

TX11WindowTracker::TX11WindowTracker(TX11Server& Server, TDeliver Deliver)
    : FServer(Server), FDeliver(std::move(Deliver)), FDpi(XftDpi(Server.Resources())) {}

TX11WindowTracker::~TX11WindowTracker() {
    if (FAnswerTimer) KillTimer(nullptr, FAnswerTimer);
}

// --- the back end's windows

void TX11WindowTracker::Add(HWND Wnd, XId Window, bool Managed, bool Resizable, const TRect& Bounds) {
    TWindow& w = FWindows[Wnd];
    w = {};
    w.X = Window;
    w.Managed = Managed;
    w.Resizable = Resizable;
    w.Asked = Bounds;
}

void TX11WindowTracker::Remove(HWND Wnd) {
    FWindows.erase(Wnd);
    if (FPendingTextWindow == Wnd) {
        FPendingText.clear();
        FPendingTextWindow = nullptr;
    }
}

TX11WindowTracker::TWindow* TX11WindowTracker::Find(HWND Wnd) {
    auto it = FWindows.find(Wnd);
    return it == FWindows.end() ? nullptr : &it->second;
}

HWND TX11WindowTracker::WindowOf(XId Window) const {
    for (const auto& [h, w] : FWindows)
        if (w.X == Window) return h;
    return nullptr;
}

HWND TX11WindowTracker::WindowOfFrame(XId Frame) const {
    for (const auto& [h, w] : FWindows)
        if (std::find(w.Frames.begin(), w.Frames.end(), Frame) != w.Frames.end()) return h;
    return nullptr;
}

void TX11WindowTracker::Mapped(HWND Wnd, XId FocusBefore, bool Activated) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    w->Mapped = true;
    if (!Activated) {
        const XId now = FServer.KeyboardFocus();
        if (now == w->X && FocusBefore != w->X && FocusBefore != 0) FServer.SetKeyboardFocus(FocusBefore);
    }
    // A window manager may have placed it elsewhere, in a frame it places later.
    WatchFrames(Wnd);
    CheckPlace(Wnd);
}

void TX11WindowTracker::Unmapped(HWND Wnd) {
    if (TWindow* w = Find(Wnd)) w->Mapped = false;
}

// --- places

bool TX11WindowTracker::Place(HWND Wnd, TRect& Out) {
    TWindow* w = Find(Wnd);
    return w && FServer.RootBounds(w->X, Out);
}

TX11WindowTracker::TRequest TX11WindowTracker::Plan(HWND Wnd, const TRect& Bounds) {
    TWindow* w = Find(Wnd);
    TRect was;
    if (!w || !FServer.RootBounds(w->X, was)) return {};
    const bool owed = w->Answers.Owed(GetTickCount64());
    const TRect& asked = w->Asked;
    return {was.Left != Bounds.Left || was.Top != Bounds.Top ||
                (owed && (asked.Left != Bounds.Left || asked.Top != Bounds.Top)),
            was.Width() != Bounds.Width() || was.Height() != Bounds.Height() ||
                (owed && (asked.Width() != Bounds.Width() || asked.Height() != Bounds.Height()))};
}

void TX11WindowTracker::Asked(HWND Wnd, const TRect& Bounds, unsigned long Serial, TRequest What) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    w->Asked = Bounds;
    if (w->Managed && FServer.ManagerRuns()) {
        // A window of one size is sized by SDL with a move as well.
        const int requests = (What.Move ? 1 : 0) + (What.Size ? (w->Resizable ? 1 : 2) : 0);
        w->Answers.Asked(Serial, requests, GetTickCount64());
        WaitForAnswers();
        return;
    }
    // Nobody took the requests over: the server has carried them out.
    CheckPlace(Wnd);
}

// Where a window is reaches the core when the window manager owes no
// answer for our own requests any more: what the server says then is
// where it settled, whichever request that was. An answer the window
// manager sends itself (synthetic) carries the root place it gave the
// window, also before its frame has got there.
void TX11WindowTracker::CheckPlace(HWND Wnd, const XEvent* Answer) {
    TWindow* w = Find(Wnd);
    if (!w) return;
    const uint64_t now = GetTickCount64();
    // Without a window manager our requests are carried out at once, and
    // an event tells of a place the window may have left since.
    if (!w->Managed || !FServer.ManagerRuns()) Answer = nullptr;
    if (!Answer && w->Answers.Owed(now)) return;
    // The event's own place only where it is in root coordinates: a window
    // manager's synthetic answer. A real event's is relative to the parent,
    // a frame as soon as the window manager reparented the window, whether
    // its ReparentNotify has been read yet or not.
    TRect place;
    const XConfigureEvent* c = Answer ? &Answer->xconfigure : nullptr;
    if (c && c->send_event)
        place = Bounds(c->x, c->y, c->width, c->height);
    else if (!FServer.RootBounds(w->X, place))
        return;
    if (c && !w->Answers.Answer(c->serial, place, c->send_event, now)) return;
    ReportPlace(Wnd, place);
}

// A window manager that leaves requests unanswered: once it is no longer
// waited for, the server's place counts.
void TX11WindowTracker::WaitForAnswers() {
    if (FAnswerTimer) return;
    FAnswerTimer = SetTimer(nullptr, 0, static_cast<UINT>(TPlaceAnswers::kWaitMs + 50),
                            [this](HWND, UINT, UINT_PTR, DWORD) { AnswersOverdue(); });
}

void TX11WindowTracker::AnswersOverdue() {
    KillTimer(nullptr, FAnswerTimer);
    FAnswerTimer = 0;
    const uint64_t now = GetTickCount64();
    bool owed = false;
    std::vector<HWND> windows;
    for (auto& [h, w] : FWindows) {
        if (w.Answers.Owed(now))
            owed = true;
        else if (w.Managed)
            windows.push_back(h);
    }
    for (HWND h : windows)
        CheckPlace(h);
    if (owed) WaitForAnswers();
}

// The frames a window manager put a window in tell us their moves.
void TX11WindowTracker::WatchFrames(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (w && w->Managed) w->Frames = FServer.WatchFrames(w->X);
}

// --- states

bool TX11WindowTracker::DesktopDecidesState(HWND Wnd, int State) {
    TWindow* w = Find(Wnd);
    if (!w) return false;
    if (State == static_cast<int>(SIZE_MINIMIZED)) return true;
    // A window of one size (SDL's windows that are not resizable): a window manager does not maximise it.
    return State == static_cast<int>(SIZE_MAXIMIZED) && w->Resizable && FServer.OffersMaximise();
}

bool TX11WindowTracker::DesktopDecidesFullScreen(HWND Wnd) {
    TWindow* w = Find(Wnd);
    return w && w->Resizable && FServer.OffersFullScreen();
}

TX11WindowTracker::TDesktopState TX11WindowTracker::ReadState(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w) return {};
    Refresh(*w, true, true);
    return {w->Iconic, w->Net.Maximized, w->Net.FullScreen};
}

// ICCCM's WM_STATE says whether a window is iconic; _NET_WM_STATE_HIDDEN
// only where it is missing (some window managers set it for shaded windows).
void TX11WindowTracker::Refresh(TWindow& W, bool WmState, bool Net) {
    if (Net) W.Net = FServer.ReadNetState(W.X);
    if (WmState) {
        bool iconic = false;
        W.HasWmState = FServer.ReadIconic(W.X, iconic);
        W.Iconic = iconic;
    }
    if (!W.HasWmState) W.Iconic = W.Net.Hidden;
}

void TX11WindowTracker::CheckState(HWND Wnd) {
    TWindow* w = Find(Wnd);
    if (!w || !w->Mapped || !IsWindowVisible(Wnd)) return;
    Refresh(*w, true, true);
    ReportState(Wnd, *w);
}

// The states the desktop gives a shown window reach the core when they
// differ from the core's: minimised once iconic, maximised, restored and
// full screen as a window manager that does them has them. A state the
// layer placed itself (no such window manager) stays.
void TX11WindowTracker::ReportState(HWND Wnd, TWindow& W) {
    const int core = IsIconic(Wnd) ? SIZE_MINIMIZED : IsZoomed(Wnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    int now = core;
    if (W.Iconic)
        now = SIZE_MINIMIZED;
    else if (DesktopDecidesState(Wnd, SIZE_MAXIMIZED))
        now = W.Net.Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    else if (core == static_cast<int>(SIZE_MINIMIZED))
        now = SIZE_RESTORED;
    const bool fullScreen = W.Net.FullScreen != IsFullScreen(Wnd) && DesktopDecidesFullScreen(Wnd);
    if (now == core && !fullScreen) return;
    // One read of the place for both records.
    TRect place;
    const bool placed = FServer.RootBounds(W.X, place);
    if (now != core) {
        TInputRecord r = InputRecord(TInputKind::StateChanged, Wnd);
        r.State = now;
        if (now != static_cast<int>(SIZE_MINIMIZED) && placed) r.Bounds = place;
        Deliver(r);
    }
    if (fullScreen) {
        TInputRecord r = InputRecord(TInputKind::FullScreenChanged, Wnd);
        r.State = W.Net.FullScreen ? 1 : 0;
        if (placed) r.Bounds = place;
        Deliver(r);
    }
}

// --- events

int TX11WindowTracker::HandleEvent(const XEvent& X) {
    switch (X.type) {
    case GenericEvent:
        if (X.xcookie.evtype == XI_Motion) HandleXIMotion();
        return 0;
    case KeyPress:
        if (WindowOf(X.xkey.window)) FUserTime = X.xkey.time;
        LookupKeyText(X);
        return 0;
    case MotionNotify:
    case EnterNotify: {
        // A pointer that jumps into a window brings only an EnterNotify.
        const bool enter = X.type == EnterNotify;
        HWND wnd = WindowOf(enter ? X.xcrossing.window : X.xmotion.window);
        if (!wnd) return 0;
        TInputRecord r = InputRecord(TInputKind::MouseMove, wnd);
        r.Pos = enter ? TPoint{X.xcrossing.x_root, X.xcrossing.y_root} : TPoint{X.xmotion.x_root, X.xmotion.y_root};
        if ((enter ? X.xcrossing.state : X.xmotion.state) & Button1Mask) r.Modifiers |= kModLeftButton;
        Deliver(r);
        return 0;
    }
    case ButtonPress:
    case ButtonRelease: {
        if (X.type == ButtonRelease && X.xbutton.send_event && FOwnRelease && X.xbutton.window == FOwnRelease) {
            FOwnRelease = 0;
            return 0;
        }
        HWND wnd = WindowOf(X.xbutton.window);
        const unsigned b = X.xbutton.button;
        if (!wnd || b < Button1 || b > Button3) return 0; // 4 to 7: SDL's wheel events
        FUserTime = X.xbutton.time;
        if (X.type == ButtonPress) FPressTime = X.xbutton.time;
        TInputRecord r = InputRecord(X.type == ButtonPress ? TInputKind::MouseDown : TInputKind::MouseUp, wnd);
        r.Pos = {X.xbutton.x_root, X.xbutton.y_root};
        r.Button = b == Button1 ? TMouseButton::Left : b == Button3 ? TMouseButton::Right : TMouseButton::Middle;
        Deliver(r);
        return 0;
    }
    case ConfigureNotify:
        if (HWND wnd = WindowOf(X.xconfigure.window))
            CheckPlace(wnd, &X);
        else if (HWND framed = WindowOfFrame(X.xconfigure.window))
            CheckPlace(framed);
        return 0;
    case ReparentNotify:
    case UnmapNotify:
    case MapNotify: {
        // SDL takes out a reparenting's ReparentNotify and MapNotify that
        // follow an UnmapNotify: by then the window is in its new parent.
        const XId x = X.type == ReparentNotify ? X.xreparent.window
                      : X.type == UnmapNotify  ? X.xunmap.window
                                               : X.xmap.window;
        HWND wnd = WindowOf(x);
        if (!wnd) return 0;
        WatchFrames(wnd);
        CheckPlace(wnd);
        if (X.type == MapNotify) CheckState(wnd);
        return 0;
    }
    case PropertyNotify: {
        // A state changed: only its property is read again.
        const TWmAtoms& atoms = FServer.Atoms();
        const bool wmState = X.xproperty.atom == atoms.WmState, net = X.xproperty.atom == atoms.NetWmState;
        if (!wmState && !net) break;
        HWND wnd = WindowOf(X.xproperty.window);
        TWindow* w = Find(wnd);
        if (w && w->Mapped && IsWindowVisible(wnd)) {
            Refresh(*w, wmState, net);
            ReportState(wnd, *w);
        }
        return 0;
    }
    default: break;
    }
    if (FServer.ScreenChanged(X)) {
        FMonitorsRead = false;
        return 0;
    }
    const int changed = FServer.ManagerEvent(X);
    if (changed & TX11Wm::kWorkAreaChanged) FMonitorsRead = false;
    return changed;
}

void TX11WindowTracker::XIMotionQueued(XId Window, TPoint Root, bool LeftDown) {
    FXIMotions.push_back({Window, Root, LeftDown});
}

void TX11WindowTracker::HandleXIMotion() {
    if (FXIMotions.empty()) return;
    const TXIMotion m = FXIMotions.front();
    FXIMotions.pop_front();
    HWND wnd = m.Window ? WindowOf(m.Window) : nullptr;
    if (!wnd) return;
    TInputRecord r = InputRecord(TInputKind::MouseMove, wnd);
    r.Pos = m.Root;
    if (m.LeftDown) r.Modifiers |= kModLeftButton;
    Deliver(r);
}

// The characters of a key press from the keyboard layout alone (no input
// method); control characters are the core's.
void TX11WindowTracker::LookupKeyText(const XEvent& Key) {
    HWND wnd = WindowOf(Key.xkey.window);
    if (!wnd) return;
    const unsigned state = Key.xkey.state;
    FLevel3 = (state & Mod5Mask) != 0;
    if (FTextInputOn) return;
    const bool alt = (state & Mod1Mask) && !FLevel3;
    XId sym = 0;
    const std::string latin1 = FServer.LookupKey(Key, sym);
    if (latin1.empty() || alt || (state & ControlMask)) return;
    // Latin-1 from XLookupString; keysyms beyond it by their Unicode value.
    std::string text;
    if (sym >= 0x01000100 && sym <= 0x0110FFFF) {
        AppendUtf8(text, static_cast<char32_t>(sym - 0x01000000));
    } else {
        for (const char ch : latin1) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c != 0x7F) AppendUtf8(text, c);
        }
    }
    if (text.empty()) return;
    // The text follows the key-down record SDL makes from the same press.
    FPendingText += text;
    FPendingTextWindow = wnd;
}

void TX11WindowTracker::FlushText() {
    if (FPendingText.empty()) return;
    TInputRecord r = InputRecord(TInputKind::Text, FPendingTextWindow);
    r.Text = std::move(FPendingText);
    FPendingText.clear();
    Deliver(std::move(r));
}

std::vector<TMonitorInfo> TX11WindowTracker::Monitors() {
    if (!FMonitorsRead) {
        std::vector<TMonitorInfo> read;
        FServer.ReadMonitors(read);
        // Each monitor's work area is the desktop's, where it covers the monitor.
        TRect work;
        const bool hasWork = !read.empty() && FServer.WorkArea(work);
        FMonitors.clear();
        for (TMonitorInfo& m : read) {
            if (m.Bounds.IsEmpty()) continue;
            m.WorkArea = m.Bounds;
            if (const TRect w = IntersectRect(m.Bounds, work); hasWork && !w.IsEmpty()) m.WorkArea = w;
            m.Dpi = FDpi;
            FMonitors.push_back(m);
        }
        FMonitorsRead = true;
    }
    return FMonitors;
}

} // namespace plat::x11
