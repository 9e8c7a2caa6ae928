// One click at a time on a window of the layer under a real X server: the
// click is made once its window takes it (shown, not disabled by a modal
// one, in the window manager's normal state, where the X server has it, and
// the deepest window at the point, shown there on the screen when it has not
// the focus), and what became of its press is told
// from three records: the server's own (XInput2 raw button events, selected
// on the root from a connection of the clicker's own: the server took the
// press from the device), the program's X connection (the press was
// delivered to one of our windows) and the layer's dispatch (it reached the
// window). A press the server took that never came to our connection, once
// the window manager has handled what came before, was the window manager's
// (it grabbed it while it still mapped or stacked the window): the click is
// made again, once. One that came to our connection and never reached the
// window was lost by the program: the test fails. A quick click sends its
// press and release in one flush, as a quick tap does: both reach the server
// before the program has read the press. A quick double click sends two
// such clicks in one flush, as a double tap does: no load between the test
// and the program can part them by more than the double-click time. A quick
// drag puts one pointer move between the press and the release.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"
#include "tests/support/x11_desktop.h"

// Last: X's macros share names with the layer's and the test framework's.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef None

namespace test_support {

enum class TClickFate { Pending, Arrived, TakenByWindowManager, LostByProgram };

class TX11Clicker {
public:
    explicit TX11Clicker(Display* D) : FDisplay(D), FManaged(pallo_test::DesktopRunning()) {
        FObserver = plat::AddMessageObserver([this](plat::TMsg& M) {
            switch (M.message) {
            case plat::WM_LBUTTONDOWN:
            case plat::WM_LBUTTONDBLCLK:
            case plat::WM_NCLBUTTONDOWN:
            case plat::WM_NCLBUTTONDBLCLK:
                ++FPresses[M.hwnd];
                FLastPressWnd = M.hwnd;
                break;
            case plat::WM_TIMER: ++FTicks; break;
            default: break;
            }
        });
        SDL_AddEventWatch(&TX11Clicker::WatchX, this);
        StartRawEvents();
    }
    ~TX11Clicker() {
        SDL_DelEventWatch(&TX11Clicker::WatchX, this);
        plat::RemoveMessageObserver(FObserver);
        if (FRaw) XCloseDisplay(FRaw);
    }
    TX11Clicker(const TX11Clicker&) = delete;
    TX11Clicker& operator=(const TX11Clicker&) = delete;

    // Why a click at the screen point At would not reach Wnd now; empty when it would.
    std::string NotReady(plat::HWND Wnd, plat::TPoint At) const {
        if (!Wnd || !plat::IsWindowVisible(Wnd)) return "not shown";
        if (!plat::IsWindowEnabled(Wnd)) return "disabled";
        if (plat::HWND modal = plat::CurrentModalWindow(); modal && modal != Wnd) return "a modal window is up";
        const ::Window x = plat::X11WindowOf(Wnd);
        if (!x) return "no X window";
        if (FManaged && !OverrideRedirect(x) && pallo_test::WmState(FDisplay, x) != NormalState)
            return "not in the normal state";
        plat::TRect layer;
        plat::GetWindowRect(Wnd, layer);
        const pallo_test::TServerRect s = pallo_test::ServerRect(FDisplay, x);
        if (layer != plat::Bounds(s.X, s.Y, s.Width, s.Height))
            return "the layer's place " + Text(layer) + " is not the server's " +
                   Text(plat::Bounds(s.X, s.Y, s.Width, s.Height));
        if (pallo_test::DeepestWindowAt(FDisplay, At.X, At.Y) != x) return "another window is at the point";
        // A window manager that focuses on click takes the press on a window
        // without the focus and hands it on to the window it shows at the
        // point, keeping it where it shows none: a compositing one shows a
        // window once its first frame is drawn, and mutter then grows it from
        // half its size. The focused window has its presses from the server,
        // and so has a window the window manager does not manage (a menu).
        if (!FManaged || OverrideRedirect(x) || pallo_test::FocusWithin(FDisplay, x)) return {};
        bool shown = false;
        pallo_test::IgnoringXErrors(
            FDisplay, [&] { shown = pallo_test::ScreenShowsWindowAt(FDisplay, x, s, At.X - s.X, At.Y - s.Y); });
        return shown ? "" : "the screen does not show the window at the point";
    }

    // A left click at At; Wnd is the window it is for (its presses are counted).
    void Click(plat::HWND Wnd, plat::TPoint At) {
        Press(Wnd, At);
        Release();
    }
    // A quick click, as a touchpad's tap makes: press and release go to the
    // server in one flush, so both are there before the program reads the
    // press. Presses: 2 for a double tap, both clicks in the one flush.
    // Repeat makes it again the same way.
    void QuickClick(plat::HWND Wnd, plat::TPoint At, int Presses = 1) {
        StartQuick(Presses, std::nullopt);
        Send(Wnd, At, true);
    }
    // A quick drag: the press at At, one pointer move to To and the release
    // there, in one flush (all at the server before the program reads the
    // press). Repeat makes it again the same way.
    void QuickDrag(plat::HWND Wnd, plat::TPoint At, plat::TPoint To) {
        StartQuick(1, To);
        Send(Wnd, At, true);
    }
    // The press alone (a drag's); Release ends it. Again: the last press
    // made again, after Next said so.
    void Press(plat::HWND Wnd, plat::TPoint At, bool Again = false) {
        if (!Again) {
            ++FClicks;
            FRepeatsOfClick = 0;
            FQuick = false;
            FPressCount = 1;
            FDragTo.reset();
        }
        Send(Wnd, At);
    }
    void Release() {
        FReleased = true;
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
    }
    // The last click made again at At, after Next said so.
    void Repeat(plat::HWND Wnd, plat::TPoint At) {
        if (FQuick) {
            Send(Wnd, At, true);
            return;
        }
        Press(Wnd, At, true);
        Release();
    }

    // What became of the last click's presses. Arrived, where given, says
    // they reached the program (a press on a disabled window reaches no
    // window); else presses the layer dispatched to the clicked window, as
    // many as the click made. A press our connection read is dispatched, or
    // dropped, before the loop's timers run.
    TClickFate Fate(const std::function<bool()>& Arrived = {}) {
        const auto arrived = [&] { return Arrived ? Arrived() : LastClickArrived(); };
        if (FFate != TClickFate::Pending) return FFate;
        if (arrived()) return FFate = TClickFate::Arrived;
        // The server's record: every event it made before this round trip is in.
        XSync(FDisplay, False);
        if (!ReadRawPresses()) return TClickFate::Pending;
        const auto anyQueued = [&] {
            const std::vector<Time> unread = Unread();
            return std::any_of(unread.begin(), unread.end(), [&](Time T) { return ProgramQueued(T); });
        };
        if (Unread().empty()) {
            // The turn that read the last dispatches it before the loop's timers run.
            if (!FTicksAtRead) FTicksAtRead = FTicks + 1;
            return FTicks > FTicksAtRead ? FFate = TClickFate::LostByProgram : TClickFate::Pending;
        }
        // On its way to the program: read on the next turn.
        if (anyQueued()) return TClickFate::Pending;
        // A window manager that grabbed a press may still let it go on to
        // us: once it has handled what came before, it has decided.
        if (!FAskedWindowManager) {
            FAskedWindowManager = true;
            pallo_test::WindowManagerRoundTrip(FDisplay);
            if (anyQueued()) return TClickFate::Pending;
        }
        // A synchronous grab freezes the pointer until the window manager
        // lets the press go on or keeps it: the release waits behind it, so
        // the button still shows down. mutter answers a request at once but
        // handles a press only at its next frame.
        if (FReleased && LeftButtonHeld()) return TClickFate::Pending;
        // A press still held shows no such sign. A window manager that
        // focuses on click focuses the window as it hands the press on, so
        // the press counts as kept only once the focus has not come to the
        // window within a while (mutter, busy with windows it just mapped,
        // handled a held press a quarter of a second after the round trip),
        // or once it came and a round trip more brought no press.
        if (!FReleased && !FFocusCame) {
            FFocusCame = pallo_test::FocusWithin(FDisplay, plat::X11WindowOf(FClickedWnd));
            if (FFocusCame || std::chrono::steady_clock::now() - FSentAt < std::chrono::seconds(2))
                return TClickFate::Pending;
        }
        return FFate = TClickFate::TakenByWindowManager;
    }
    // What the test does next after its click: wait, go on, make it again
    // (the window manager took the press, the first time for this click), or
    // stop (a failure is added: the program lost the press, or the window
    // manager took the press of the click made again).
    enum class TNext { Wait, Done, Again, Failed };
    TNext Next(const std::function<bool()>& Arrived = {}) {
        // Asked again about the same press (a wait may ask its condition once
        // more as it ends): the same answer, its repeat or failure counted once.
        if (FNext != TNext::Wait) return FNext;
        switch (Fate(Arrived)) {
        case TClickFate::Pending: return TNext::Wait;
        case TClickFate::Arrived: return FNext = TNext::Done;
        case TClickFate::LostByProgram:
            ADD_FAILURE() << "the program lost a click: our X connection read its press (server time "
                          << FPressTimes.back() << ") and the layer dispatched it "
                          << (FLastPressWnd && FLastPressWnd != FClickedWnd ? "to another window" : "to no window");
            return FNext = TNext::Failed;
        case TClickFate::TakenByWindowManager:
            if (FRepeatsOfClick == 0) {
                ++FRepeatsOfClick;
                ++FRepeats;
                return FNext = TNext::Again;
            }
            ADD_FAILURE() << "the window manager took the press of a click made again";
            return FNext = TNext::Failed;
        }
        return FNext = TNext::Failed;
    }

    // A click on Wnd, waited for with Wait (serves the loop until its
    // condition holds, false when its time ran out): made once NotReadyAt
    // says why not at the point it gives (nothing), and made again, once,
    // when the window manager took its press. True once the press reached
    // the program (Arrived, as for Fate); false with a failure added when it
    // never could be made or got lost.
    using TWait = std::function<bool(const std::function<bool()>& Until, int TimeoutMs)>;
    bool ClickWhenReady(plat::HWND Wnd, const std::function<std::string(plat::TPoint& At)>& NotReadyAt,
                        const TWait& Wait, const std::function<bool()>& Arrived = {}) {
        for (bool again = false;; again = true) {
            plat::TPoint at;
            std::string why;
            if (!Wait([&] { return (why = NotReadyAt(at)).empty(); }, 10000)) {
                ADD_FAILURE() << "no click: " << why;
                return false;
            }
            if (again)
                Repeat(Wnd, at);
            else
                Click(Wnd, at);
            TNext next = TNext::Wait;
            if (!Wait([&] { return (next = Next(Arrived)) != TNext::Wait; }, 60000)) {
                ADD_FAILURE() << "the press of a click never came to the server or the program";
                return false;
            }
            if (next != TNext::Again) return next == TNext::Done;
        }
    }

    // Whether the presses of the last click reached its window through the layer.
    bool LastClickArrived() const { return Presses(FClickedWnd) >= FPressesBefore + FPressCount; }
    size_t Presses(plat::HWND Wnd) const {
        const auto it = FPresses.find(Wnd);
        return it == FPresses.end() ? 0 : it->second;
    }

    int Clicks() const { return FClicks; }
    int Repeats() const { return FRepeats; }
    // The counts in the test's output. Only a compositing window manager
    // (mutter, KWin) has been seen to take a press while it maps a window:
    // elsewhere a click made again fails the test.
    void Report() const {
        if (FClicks) std::printf("[  clicks  ] %d clicks, %d of them made again\n", FClicks, FRepeats);
        const std::string desktop = pallo_test::DesktopName();
        if (desktop != "mutter" && desktop != "kwin") {
            EXPECT_EQ(FRepeats, 0) << "clicks made again on " << (desktop.empty() ? "a bare server" : desktop);
        }
    }

private:
    static std::string Text(const plat::TRect& R) {
        return std::to_string(R.Left) + "," + std::to_string(R.Top) + " " + std::to_string(R.Width()) + "x" +
               std::to_string(R.Height());
    }
    void StartQuick(int Presses, std::optional<plat::TPoint> DragTo) {
        ++FClicks;
        FRepeatsOfClick = 0;
        FQuick = true;
        FPressCount = static_cast<size_t>(Presses);
        FDragTo = DragTo;
    }
    // The pointer to At and the press; with AndRelease the release too, and
    // the click's other presses and releases, in one flush.
    void Send(plat::HWND Wnd, plat::TPoint At, bool AndRelease = false) {
        FClickedWnd = Wnd;
        FPressesBefore = Presses(Wnd);
        FFate = TClickFate::Pending;
        FNext = TNext::Wait;
        FAskedWindowManager = false;
        FSentAt = std::chrono::steady_clock::now();
        FFocusCame = false;
        FTicksAtRead = 0;
        FLastPressWnd = nullptr;
        // Presses the server took before these are not theirs.
        XSync(FDisplay, False);
        ReadRawPresses();
        FRawPresses.clear();
        FPressTimes.clear();
        FProgramPressesBefore = FProgramPresses.size();
        XTestFakeMotionEvent(FDisplay, -1, At.X, At.Y, CurrentTime);
        for (size_t i = 0; i < (AndRelease ? FPressCount : 1); ++i) {
            XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
            if (AndRelease && FDragTo) XTestFakeMotionEvent(FDisplay, -1, FDragTo->X, FDragTo->Y, CurrentTime);
            if (AndRelease) XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        }
        FReleased = AndRelease;
        XFlush(FDisplay);
    }

    void StartRawEvents() {
        FRaw = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 2, minor = 2;
        if (!FRaw || !XQueryExtension(FRaw, "XInputExtension", &FXiOpcode, &event, &error) ||
            XIQueryVersion(FRaw, &major, &minor) != Success) {
            ADD_FAILURE() << "no XInput 2 on the server: a click's press cannot be followed";
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(FRaw, DefaultRootWindow(FRaw), &mask, 1);
        XSync(FRaw, False);
    }
    // The left presses of the last click the server took, after a round
    // trip; false while not all of them came.
    bool ReadRawPresses() {
        if (!FRaw) return false;
        XSync(FRaw, False);
        while (XPending(FRaw)) {
            XEvent e;
            XNextEvent(FRaw, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != FXiOpcode || !XGetEventData(FRaw, &e.xcookie))
                continue;
            if (e.xcookie.evtype == XI_RawButtonPress) {
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                if (raw->detail == 1) FRawPresses.push_back(raw->time);
            }
            XFreeEventData(FRaw, &e.xcookie);
        }
        while (FPressTimes.size() < FPressCount && !FRawPresses.empty()) {
            FPressTimes.push_back(FRawPresses.front());
            FRawPresses.erase(FRawPresses.begin());
        }
        return FPressTimes.size() == FPressCount;
    }

    // The click's presses SDL has not read on the program's connection (and
    // handed to the layer) since the click was made: the server's clock
    // counts in milliseconds, and an earlier click's press, or the other
    // press of a double one, may bear the same time.
    std::vector<Time> Unread() const {
        std::vector<Time> read(FProgramPresses.begin() + static_cast<std::ptrdiff_t>(FProgramPressesBefore),
                               FProgramPresses.end());
        std::vector<Time> unread;
        for (Time t : FPressTimes) {
            const auto it = std::find(read.begin(), read.end(), t);
            if (it == read.end())
                unread.push_back(t);
            else
                read.erase(it);
        }
        return unread;
    }
    // Whether a press waits in the program's connection, after a round trip
    // on it: SDL reads it in the loop's next turn.
    bool ProgramQueued(Time T) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        auto* sdl = static_cast<SDL_Window*>(plat::SDLWindowOf(FClickedWnd));
        if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
        Display* program = info.info.x11.display;
        XSync(program, False);
        // A look at the queue that takes nothing from it.
        struct TLook {
            Time T;
            bool Found;
        } look{T, false};
        XEvent e;
        XCheckIfEvent(
            program, &e,
            [](Display*, XEvent* E, XPointer Arg) -> Bool {
                auto* l = reinterpret_cast<TLook*>(Arg);
                if (E->type == ButtonPress && E->xbutton.time == l->T) l->Found = true;
                return False;
            },
            reinterpret_cast<XPointer>(&look));
        return look.Found;
    }
    // Each press SDL reads on the program's connection, as it reads it.
    static int WatchX(void* Self, SDL_Event* E) {
        if (E->type != SDL_SYSWMEVENT || !E->syswm.msg || E->syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
        const XEvent& x = E->syswm.msg->msg.x11.event;
        if (x.type == ButtonPress && x.xbutton.button == Button1)
            static_cast<TX11Clicker*>(Self)->FProgramPresses.push_back(x.xbutton.time);
        return 0;
    }

    bool LeftButtonHeld() const {
        ::Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        return XQueryPointer(FDisplay, DefaultRootWindow(FDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
               (mask & Button1Mask);
    }

    // Popups, menus and hints: no window manager state of their own.
    bool OverrideRedirect(::Window X) const {
        XWindowAttributes a{};
        bool got = false;
        pallo_test::IgnoringXErrors(FDisplay, [&] { got = XGetWindowAttributes(FDisplay, X, &a); });
        return got && a.override_redirect;
    }

    Display* FDisplay;
    Display* FRaw = nullptr;
    int FXiOpcode = 0;
    bool FManaged;
    std::optional<plat::TPoint> FDragTo; // a quick drag's release point
    int FObserver = 0;
    std::map<plat::HWND, size_t> FPresses;
    std::vector<Time> FRawPresses, FProgramPresses;
    size_t FProgramPressesBefore = 0; // of FProgramPresses, when the last click was made
    plat::HWND FClickedWnd = nullptr, FLastPressWnd = nullptr;
    size_t FPressesBefore = 0;
    size_t FPressCount = 1;        // presses the last click made
    std::vector<Time> FPressTimes; // the server's times of those it took, in order
    TClickFate FFate = TClickFate::Pending;
    TNext FNext = TNext::Wait; // what Next told of the last press
    bool FAskedWindowManager = false;
    bool FReleased = false;                        // the last press's release was sent
    std::chrono::steady_clock::time_point FSentAt; // when the last press was sent
    bool FFocusCame = false;                       // the focus came to its window while it was held
    bool FQuick = false;                           // the last click was a quick one
    uint64_t FTicks = 0, FTicksAtRead = 0;         // the loop's timer messages: each comes after a turn's input
    int FClicks = 0, FRepeats = 0, FRepeatsOfClick = 0;
};

} // namespace test_support
