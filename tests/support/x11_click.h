// One click at a time on a window of the layer under a real X server: the
// click is made once its window takes it (shown, not disabled by a modal
// one, in the window manager's normal state, where the X server has it, and
// the deepest window at the point), and the presses the layer dispatches to
// each window are counted, so that a test tells a click the window manager
// took (no press reached us) from one the program lost.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"
#include "tests/support/x11_desktop.h"

// Last: X's macros share names with the layer's and the test framework's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None

namespace test_support {

class TX11Clicker {
public:
    explicit TX11Clicker(Display* D) : FDisplay(D), FManaged(pallo_test::DesktopRunning()) {
        FObserver = plat::AddMessageObserver([this](plat::TMsg& M) {
            switch (M.message) {
            case plat::WM_LBUTTONDOWN:
            case plat::WM_LBUTTONDBLCLK:
            case plat::WM_NCLBUTTONDOWN:
            case plat::WM_NCLBUTTONDBLCLK: ++FPresses[M.hwnd]; break;
            default: break;
            }
        });
    }
    ~TX11Clicker() { plat::RemoveMessageObserver(FObserver); }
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
        if (layer != plat::Bounds(s.X, s.Y, s.Width, s.Height)) return "the layer's place is not the server's";
        if (pallo_test::DeepestWindowAt(FDisplay, At.X, At.Y) != x) return "another window is at the point";
        return {};
    }

    // A left click at At; Wnd is the window it is for (its presses are counted).
    void Click(plat::HWND Wnd, plat::TPoint At) {
        FClickedWnd = Wnd;
        FPressesBefore = Presses(Wnd);
        XTestFakeMotionEvent(FDisplay, -1, At.X, At.Y, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
        ++FClicks;
    }
    // Whether a press of the last click reached its window through the layer.
    bool LastClickArrived() const { return Presses(FClickedWnd) > FPressesBefore; }
    size_t Presses(plat::HWND Wnd) const {
        const auto it = FPresses.find(Wnd);
        return it == FPresses.end() ? 0 : it->second;
    }

    // A press a test made itself (a drag's).
    void CountClick() { ++FClicks; }
    // A click that never reached the program is made again: the window
    // manager took it while it still mapped or stacked the window.
    void CountRepeat() { ++FRepeats; }
    int Clicks() const { return FClicks; }
    int Repeats() const { return FRepeats; }
    // The counts in the test's output.
    void Report() const {
        if (FClicks) std::printf("[  clicks  ] %d clicks, %d of them made again\n", FClicks, FRepeats);
    }

private:
    // Popups, menus and hints: no window manager state of their own.
    bool OverrideRedirect(::Window X) const {
        XWindowAttributes a{};
        bool got = false;
        pallo_test::IgnoringXErrors(FDisplay, [&] { got = XGetWindowAttributes(FDisplay, X, &a); });
        return got && a.override_redirect;
    }

    Display* FDisplay;
    bool FManaged;
    int FObserver = 0;
    std::map<plat::HWND, size_t> FPresses;
    plat::HWND FClickedWnd = nullptr;
    size_t FPressesBefore = 0;
    int FClicks = 0, FRepeats = 0;
};

} // namespace test_support
