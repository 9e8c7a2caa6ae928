// The X window tracker on recorded events, without an X server: the events
// a window manager and the server sent (KWin's, openbox's, a bare server's)
// are fed in as they came, the server's answers to the tracker's questions
// are a recording of their own, and the layer's core (headless) is what the
// tracker tells.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/window/x11_window_tracker.h"
#include "tests/support/window_fixture.h"

// Last: X's macros share names with the layer's.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef None

namespace {

using namespace plat;
using x11::XId;

// What the server answers, set by each test; every question is counted.
class TRecordedServer : public x11::TX11Server {
public:
    TRecordedServer() {
        FAtoms.WmState = 101;
        FAtoms.NetWmState = 102;
    }
    const x11::TWmAtoms& Atoms() override { return FAtoms; }
    bool ManagerRuns() override { return Manager; }
    bool OffersMaximise() override { return Manager; }
    bool OffersFullScreen() override { return Manager; }
    int ManagerEvent(const XEvent&) override { return ManagerChanges; }
    bool RootBounds(XId W, TRect& Out) override {
        ++Asked["RootBounds"];
        const auto it = Places.find(W);
        if (it == Places.end()) return false;
        Out = it->second;
        return true;
    }
    std::vector<XId> WatchFrames(XId W) override {
        ++Asked["WatchFrames"];
        return Frames[W];
    }
    bool ReadIconic(XId W, bool& Iconic) override {
        ++Asked["WM_STATE"];
        Iconic = IconicWindows.count(W) > 0;
        return Manager;
    }
    x11::TNetWmState ReadNetState(XId W) override {
        ++Asked["_NET_WM_STATE"];
        return Net[W];
    }
    bool WorkArea(TRect& Out) override {
        Out = Work;
        return !Work.IsEmpty();
    }
    XId KeyboardFocus() override { return Focus; }
    void SetKeyboardFocus(XId W) override { FocusGivenTo.push_back(W); }
    std::string LookupKey(const XEvent& Key, XId& Sym) override {
        const auto& [text, sym] = Keys[Key.xkey.keycode];
        Sym = sym;
        return text;
    }
    std::string Resources() override { return ResourceText; }
    bool ReadMonitors(std::vector<TMonitorInfo>& Out) override {
        ++Asked["Monitors"];
        Out = MonitorList;
        return !MonitorList.empty();
    }
    bool ScreenChanged(const XEvent& E) override { return E.type == kScreenChangeEvent; }

    static constexpr int kScreenChangeEvent = 200;
    bool Manager = true;
    int ManagerChanges = 0;
    std::map<XId, TRect> Places;
    std::map<XId, std::vector<XId>> Frames;
    std::set<XId> IconicWindows;
    std::map<XId, x11::TNetWmState> Net;
    TRect Work;
    XId Focus = 0;
    std::vector<XId> FocusGivenTo;
    std::map<unsigned, std::pair<std::string, XId>> Keys; // by keycode: Latin-1 text and keysym
    std::string ResourceText;
    std::vector<TMonitorInfo> MonitorList;
    std::map<std::string, int> Asked;

private:
    x11::TWmAtoms FAtoms;
};

XEvent Configure(XId W, const TRect& R, bool Synthetic, unsigned long Serial = 0) {
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.serial = Serial;
    e.xconfigure.send_event = Synthetic;
    e.xconfigure.event = e.xconfigure.window = W;
    e.xconfigure.x = R.Left;
    e.xconfigure.y = R.Top;
    e.xconfigure.width = R.Width();
    e.xconfigure.height = R.Height();
    return e;
}

XEvent Reparent(XId W, XId Parent) {
    XEvent e{};
    e.xreparent.type = ReparentNotify;
    e.xreparent.event = e.xreparent.window = W;
    e.xreparent.parent = Parent;
    return e;
}

XEvent Property(XId W, XId Atom) {
    XEvent e{};
    e.xproperty.type = PropertyNotify;
    e.xproperty.window = W;
    e.xproperty.atom = Atom;
    return e;
}

XEvent Button(XId W, bool Press, unsigned Which, TPoint Root, unsigned long Time) {
    XEvent e{};
    e.xbutton.type = Press ? ButtonPress : ButtonRelease;
    e.xbutton.window = W;
    e.xbutton.button = Which;
    e.xbutton.x_root = Root.X;
    e.xbutton.y_root = Root.Y;
    e.xbutton.time = Time;
    return e;
}

XEvent KeyPressed(XId W, unsigned Keycode, unsigned State) {
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.window = W;
    e.xkey.keycode = Keycode;
    e.xkey.state = State;
    e.xkey.time = 4242;
    return e;
}

XEvent XIMotion() {
    XEvent e{};
    e.xcookie.type = GenericEvent;
    e.xcookie.evtype = XI_Motion;
    return e;
}

class X11WindowTracker : public test_support::TWindowFixture {
protected:
    void SetUp() override {
        TWindowFixture::SetUp();
        Tracker = std::make_unique<x11::TX11WindowTracker>(Server, [this](TInputRecord R) {
            Records.push_back(R);
            DeliverInput(std::move(R));
        });
    }
    void TearDown() override {
        Tracker.reset();
        TWindowFixture::TearDown();
    }
    // A shown layer window followed as X window X, where the server has it at Bounds.
    HWND Tracked(XId X, const TRect& Bounds, bool Managed = true, bool Resizable = true) {
        HWND wnd = MakeWindow(Bounds);
        ShowWindow(wnd, SW_SHOWNA);
        Turn();
        Server.Places[X] = Bounds;
        Tracker->Add(wnd, X, Managed, Resizable, Bounds);
        return wnd;
    }
    void Feed(std::initializer_list<XEvent> Events) {
        for (const XEvent& e : Events)
            Tracker->HandleEvent(e);
    }
    static TRect Rect(HWND Wnd) {
        TRect r;
        GetWindowRect(Wnd, r);
        return r;
    }
    std::vector<TInputRecord> RecordsOf(TInputKind Kind) const {
        std::vector<TInputRecord> out;
        for (const TInputRecord& r : Records)
            if (r.Kind == Kind) out.push_back(r);
        return out;
    }

    TRecordedServer Server;
    std::unique_ptr<x11::TX11WindowTracker> Tracker;
    std::vector<TInputRecord> Records;
};

constexpr XId kBox = 0x1000006, kWrapper = 0x400042, kFrame = 0x400041;

// Each sequence as a window manager sent it, all read in one batch before
// the layer's next turn: the layer ends where the server has the window.
TEST_F(X11WindowTracker, AWindowsPlaceIsTheServersFromTheFirstEventOn) {
    const TRect home = Bounds(490, 420, 300, 181);
    struct TCase {
        const char* Name;
        TRect AtMap;                  // where the server has the box as SDL's map wait returns
        std::vector<XId> FramesAtMap; // the frames it is in by then
        std::vector<XEvent> Then;     // what came after, the box by then where it ends
        TRect Ends;
    };
    const TCase cases[] = {
        // KWin 5.27 maps a box shown right after its owner was activated
        // again in a frame still at the screen's corner, then moves the frame.
        {"KWin: framed at the corner, then the frame moved",
         Bounds(0, 0, 300, 181),
         {kWrapper, kFrame},
         {Reparent(kBox, kWrapper), Configure(kBox, home, true)},
         home},
        // A window manager that reparents after SDL's map wait: the real
        // event is relative to the frame, whose ReparentNotify SDL took out
        // (it followed an UnmapNotify).
        {"a real configure inside a frame not heard of",
         home,
         {},
         {Configure(kBox, Bounds(0, 0, 300, 181), false)},
         Bounds(600, 500, 300, 181)},
        // The frame moves later (a window manager that places its frame
        // after the map): the box itself hears nothing.
        {"the frame moved later",
         home,
         {kWrapper, kFrame},
         {Configure(kFrame, Bounds(590, 410, 320, 211), false)},
         Bounds(600, 430, 300, 181)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND box = Tracked(kBox, home);
        Server.Places[kBox] = c.AtMap;
        Server.Frames[kBox] = c.FramesAtMap;
        Tracker->Mapped(box, 0, true);
        Server.Places[kBox] = c.Ends;
        Server.Frames[kBox] = {kWrapper, kFrame};
        for (const XEvent& e : c.Then)
            Tracker->HandleEvent(e);
        Turn();
        EXPECT_EQ(Rect(box), c.Ends);
        ClearLog();
        TInputRecord press = InputRecord(TInputKind::MouseDown);
        press.Pos = {c.Ends.Left + 150, c.Ends.Top + 150};
        Backend().Inject(press);
        Turn();
        ASSERT_EQ(MessagesOf(box, {WM_LBUTTONDOWN}).size(), 1u) << "the click on the box was lost";
        EXPECT_EQ(MessagesOf(box, {WM_LBUTTONDOWN})[0].lParam, MAKELPARAM(150, 150));
        Tracker->Remove(box);
        DestroyWindow(box);
    }
}

// A window manager's own answer (synthetic) carries the root place it gave
// the window: taken without asking the server, which may still have an
// earlier place. While it owes answers to our requests, those on the way
// move nothing; its last one counts.
TEST_F(X11WindowTracker, TheWindowManagersAnswersPlaceTheWindowOnceNoneIsOwed) {
    const TRect home = Bounds(100, 100, 400, 300);
    HWND wnd = Tracked(kBox, home);
    Tracker->Mapped(wnd, 0, true);
    Turn();
    Server.Asked.clear();
    Server.Places[kBox] = home; // not there yet
    Feed({Configure(kBox, Bounds(300, 200, 400, 300), true)});
    Turn();
    EXPECT_EQ(Rect(wnd), Bounds(300, 200, 400, 300));
    EXPECT_EQ(Server.Asked["RootBounds"], 0);

    // A move and a size asked (serials 50 and 51): the first answer is a place on the way.
    Tracker->Asked(wnd, Bounds(10, 20, 500, 350), 50, {true, true});
    Feed({Configure(kBox, Bounds(10, 20, 400, 300), true, 50)});
    Turn();
    EXPECT_EQ(Rect(wnd), Bounds(300, 200, 400, 300)) << "an answer on the way moved it";
    Feed({Configure(kBox, Bounds(10, 20, 500, 350), true, 51)});
    Turn();
    EXPECT_EQ(Rect(wnd), Bounds(10, 20, 500, 350));
}

// A state the window manager changes is read from the one property that
// changed, and the window's place once for its records; a change that
// changes nothing reads nothing more.
TEST_F(X11WindowTracker, AStateChangeReadsItsPropertyAndThePlaceOnce) {
    HWND wnd = Tracked(kBox, Bounds(100, 100, 400, 300));
    Tracker->Mapped(wnd, 0, true);
    Tracker->CheckState(wnd);
    Turn();
    const TRect work = Bounds(0, 0, 1920, 1040);
    Server.Net[kBox] = {true, false, false};
    Server.Places[kBox] = work;
    Server.Asked.clear();
    Feed({Property(kBox, Server.Atoms().NetWmState)});
    Turn();
    EXPECT_TRUE(IsZoomed(wnd));
    EXPECT_EQ(Rect(wnd), work);
    EXPECT_EQ(Server.Asked["_NET_WM_STATE"], 1);
    EXPECT_EQ(Server.Asked["WM_STATE"], 0);
    EXPECT_EQ(Server.Asked["RootBounds"], 1);

    Server.Asked.clear();
    Feed({Property(kBox, Server.Atoms().NetWmState)});
    Turn();
    EXPECT_EQ(Server.Asked["_NET_WM_STATE"], 1);
    EXPECT_EQ(Server.Asked["RootBounds"], 0);

    // Iconic by WM_STATE: minimised, whatever _NET_WM_STATE says.
    Server.IconicWindows.insert(kBox);
    Feed({Property(kBox, Server.Atoms().WmState)});
    Turn();
    EXPECT_TRUE(IsIconic(wnd));

    // A window of one size is never maximised by the window manager: its states are the layer's.
    HWND fixed = Tracked(0x2000001, Bounds(50, 50, 200, 100), true, false);
    EXPECT_TRUE(Tracker->DesktopDecidesState(fixed, SIZE_MINIMIZED));
    EXPECT_FALSE(Tracker->DesktopDecidesState(fixed, SIZE_MAXIMIZED));
    EXPECT_FALSE(Tracker->DesktopDecidesFullScreen(fixed));
    EXPECT_TRUE(Tracker->DesktopDecidesState(wnd, SIZE_MAXIMIZED));
}

// With no window manager SDL focuses every window it maps: a window shown
// without activation gives the keyboard focus back to the one that had it;
// an activated one keeps it.
TEST_F(X11WindowTracker, AFocusAMapTookIsHandedBackUnlessTheWindowWasActivated) {
    Server.Manager = false;
    const XId owner = 0x3000001;
    HWND popup = Tracked(kBox, Bounds(10, 10, 100, 50), false);
    Server.Focus = kBox;
    Tracker->Mapped(popup, owner, false);
    EXPECT_EQ(Server.FocusGivenTo, std::vector<XId>{owner});
    Server.FocusGivenTo.clear();
    Tracker->Mapped(popup, owner, true);
    EXPECT_TRUE(Server.FocusGivenTo.empty());
}

// Pointer moves (XInput 2, whose data is kept as SDL queues the event) and
// presses arrive with their root positions, in order; a move whose data was
// gone is dropped, and a press is the user's last input.
TEST_F(X11WindowTracker, PointerInputCarriesRootPositionsInOrder) {
    HWND wnd = Tracked(kBox, Bounds(100, 100, 400, 300));
    Tracker->XIMotionQueued(kBox, {150, 160});
    Tracker->XIMotionQueued(0, {});
    Tracker->XIMotionQueued(kBox, {170, 180});
    Feed({XIMotion(), XIMotion(), XIMotion(), Button(kBox, true, 1, {170, 180}, 777),
          Button(kBox, true, 4, {170, 180}, 778)});
    std::vector<TPoint> moves;
    for (const TInputRecord& r : RecordsOf(TInputKind::MouseMove))
        moves.push_back(r.Pos);
    EXPECT_EQ(moves, (std::vector<TPoint>{{150, 160}, {170, 180}}));
    const auto downs = RecordsOf(TInputKind::MouseDown); // the wheel's buttons are SDL's
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].Window, wnd);
    EXPECT_EQ(downs[0].Pos, (TPoint{170, 180}));
    EXPECT_EQ(Tracker->UserTime(), 777u);
}

// Keys make their text by the keyboard layout (Latin-1, or the keysym's
// Unicode value beyond it), as one record after the key's own, unless an
// input method takes the text or the key is a shortcut.
TEST_F(X11WindowTracker, KeysMakeTheLayoutsTextUnlessAnInputMethodTakesIt) {
    HWND wnd = Tracked(kBox, Bounds(100, 100, 400, 300));
    Server.Keys = {{38, {"a", 'a'}}, {26, {"\xe9", 0xe9}}, {13, {"?", 0x10020BD}}, {36, {"\r", 0xff0d}}};
    struct TCase {
        const char* Name;
        unsigned Keycode, State;
        bool TextInput;
        std::string Text;
    };
    const TCase cases[] = {
        {"a letter", 38, 0, false, "a"},
        {"Latin-1", 26, 0, false, "\xc3\xa9"},
        {"a keysym beyond Latin-1, with AltGr", 13, Mod5Mask, false, "\xe2\x82\xbd"},
        {"a control character is the core's", 36, 0, false, ""},
        {"Ctrl is a shortcut", 38, ControlMask, false, ""},
        {"Alt is a shortcut", 38, Mod1Mask, false, ""},
        {"an input method takes it", 38, 0, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Records.clear();
        Tracker->SetTextInput(c.TextInput);
        Feed({KeyPressed(kBox, c.Keycode, c.State)});
        Tracker->FlushText();
        const auto text = RecordsOf(TInputKind::Text);
        EXPECT_EQ(text.empty() ? std::string() : text[0].Text, c.Text);
        if (!text.empty()) {
            EXPECT_EQ(text[0].Window, wnd);
        }
        EXPECT_EQ(Tracker->AltGr(), (c.State & Mod5Mask) != 0);
    }
    EXPECT_EQ(Tracker->UserTime(), 4242u);
}

// RandR's monitors, each with the desktop's work area where it covers it and
// the desktop's one DPI; read again when the screen or the work area changes.
TEST_F(X11WindowTracker, MonitorsAreRandRsWithTheWorkAreaOnEach) {
    Server.ResourceText = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    x11::TX11WindowTracker tracker(Server, [](TInputRecord) {});
    Server.MonitorList = {{Bounds(0, 0, 1280, 1000), {}, 0, true, "L"},
                          {Bounds(1280, 0, 1280, 1000), {}, 0, false, "R"}};
    Server.Work = Bounds(0, 32, 2560, 968);
    std::vector<TMonitorInfo> m = tracker.Monitors();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].WorkArea, Bounds(0, 32, 1280, 968));
    EXPECT_EQ(m[1].WorkArea, Bounds(1280, 32, 1280, 968));
    EXPECT_EQ(m[1].Dpi, 144);
    EXPECT_EQ(m[1].Name, "R");
    tracker.Monitors();
    EXPECT_EQ(Server.Asked["Monitors"], 1);

    Server.Work = Bounds(0, 0, 2560, 960);
    Server.ManagerChanges = x11::TX11Wm::kWorkAreaChanged;
    tracker.HandleEvent(Property(0x100, 999));
    EXPECT_EQ(tracker.Monitors()[0].WorkArea, Bounds(0, 0, 1280, 960));
    Server.MonitorList.pop_back();
    XEvent screen{};
    screen.type = TRecordedServer::kScreenChangeEvent;
    tracker.HandleEvent(screen);
    EXPECT_EQ(tracker.Monitors().size(), 1u);
}

TEST(X11XftDpi, IsTheResourcesOrNinetySix) {
    const std::pair<const char*, int> cases[] = {
        {"Xft.dpi:\t144\n", 144}, {"Xft.antialias:\t1\nXft.dpi:\t120.4\n", 120}, {"", 96}, {"Xft.dpi:\t20\n", 96},
        {"Xft.dpi: wide\n", 96},
    };
    for (const auto& [text, dpi] : cases)
        EXPECT_EQ(x11::XftDpi(text), dpi) << text;
}

} // namespace
