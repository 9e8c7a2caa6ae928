// Window states where the desktop's window manager carries them out: the
// layer asks (SetNativeState, SetNativeFullScreen) instead of sizing the
// window, and its state and place follow what the back end reports; a
// request nobody answers changes nothing.
#include <gtest/gtest.h>

#include "platform/window/backend.h"
#include "platform/window/window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;
using test_support::TWindowFixture;

class WindowDesktopStates : public TWindowFixture {
protected:
    void SetUp() override {
        TWindowFixture::SetUp();
        Backend().SetDesktopStates({SIZE_MAXIMIZED, SIZE_MINIMIZED});
        Wnd = MakeActiveWindow(Bounds(300, 200, 400, 300));
        Backend().SetNativeFocus(Wnd);
        Turn();
        ClearLog();
    }
    // The desktop's answer, as the back end reports it.
    void Report(int State, TRect Placed = {}) {
        TInputRecord r = InputRecord(TInputKind::StateChanged, Wnd);
        r.State = State;
        r.Bounds = Placed;
        Backend().Inject(r);
        Turn();
    }
    std::vector<int> StatesAsked() {
        std::vector<int> out;
        for (const auto& [w, s] : Backend().StateRequests())
            if (w == Wnd) out.push_back(s);
        return out;
    }
    TRect Rect() const {
        TRect r;
        GetWindowRect(Wnd, r);
        return r;
    }
    // A press at a screen point, found by where the windows are.
    void PressAt(TPoint Screen) {
        TInputRecord r = InputRecord(TInputKind::MouseDown);
        r.Pos = Screen;
        Backend().Inject(r);
        TInputRecord up = InputRecord(TInputKind::MouseUp);
        up.Pos = Screen;
        Backend().Inject(up);
        Turn();
    }

    const TRect kWorkArea{0, 0, 1920, 1040};
    HWND Wnd = nullptr;
};

TEST_F(WindowDesktopStates, MaximiseAndRestoreAskTheDesktopAndFollowItsAnswer) {
    SendMessage(Wnd, WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_EQ(StatesAsked(), std::vector<int>{SIZE_MAXIMIZED});
    // Asked only: nothing sized, nothing changed until the window manager answers.
    EXPECT_TRUE(Backend().BoundsRequests().empty());
    EXPECT_FALSE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));

    Report(SIZE_MAXIMIZED, kWorkArea);
    EXPECT_TRUE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), kWorkArea);
    auto sizes = MessagesOf(Wnd, {WM_SIZE});
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().wParam, SIZE_MAXIMIZED);
    EXPECT_EQ(sizes.back().lParam, MAKELPARAM(1920, 1040));
    EXPECT_EQ(GetRestoredRect(Wnd), Bounds(300, 200, 400, 300));
    // What the layer applied from the desktop goes back to it as no request.
    EXPECT_TRUE(Backend().BoundsRequests().empty());

    ClearLog();
    SendMessage(Wnd, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(StatesAsked(), (std::vector<int>{SIZE_MAXIMIZED, SIZE_RESTORED}));
    EXPECT_TRUE(IsZoomed(Wnd));
    Report(SIZE_RESTORED, Bounds(300, 200, 400, 300));
    EXPECT_FALSE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));
    sizes = MessagesOf(Wnd, {WM_SIZE});
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().wParam, SIZE_RESTORED);
    EXPECT_TRUE(Backend().BoundsRequests().empty());
}

// A window manager may size the window before it sets the state: the window
// still hears of the state, at the size it already has.
TEST_F(WindowDesktopStates, AStateReportedAfterTheSizeStillReachesTheWindow) {
    SendMessage(Wnd, WM_SYSCOMMAND, SC_MAXIMIZE);
    TInputRecord sized = InputRecord(TInputKind::Resized, Wnd);
    sized.Bounds = kWorkArea;
    Backend().Inject(sized);
    Turn();
    EXPECT_FALSE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), kWorkArea);
    ClearLog();
    Report(SIZE_MAXIMIZED, kWorkArea);
    EXPECT_TRUE(IsZoomed(Wnd));
    const auto sizes = MessagesOf(Wnd, {WM_SIZE});
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wParam, SIZE_MAXIMIZED);
    EXPECT_GE(Count(Wnd, WM_PAINT), 1); // painted again, in its maximised look
}

TEST_F(WindowDesktopStates, ARefusedMinimiseLeavesTheWindowWorking) {
    SendMessage(Wnd, WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_EQ(StatesAsked(), std::vector<int>{SIZE_MINIMIZED});
    // Nobody answered (a desktop that cannot minimise): the window is as it was.
    EXPECT_FALSE(IsIconic(Wnd));
    EXPECT_EQ(WindowFromPoint({500, 350}), Wnd);
    PressAt({500, 350});
    EXPECT_EQ(Count(Wnd, WM_LBUTTONDOWN), 1);
    EXPECT_TRUE(MessagesOf(Wnd, {WM_SIZE}).empty());
}

TEST_F(WindowDesktopStates, MinimisedOnlyOnceTheDesktopSaysSoAndBackWhenItRestores) {
    SendMessage(Wnd, WM_SYSCOMMAND, SC_MINIMIZE);
    Report(SIZE_MINIMIZED);
    EXPECT_TRUE(IsIconic(Wnd));
    EXPECT_EQ(MessagesOf(Wnd, {WM_SIZE}).back().wParam, SIZE_MINIMIZED);
    EXPECT_EQ(WindowFromPoint({500, 350}), nullptr);
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));

    // The task bar brings it back: the desktop says so, and the window answers clicks again.
    Report(SIZE_RESTORED, Bounds(300, 200, 400, 300));
    EXPECT_FALSE(IsIconic(Wnd));
    EXPECT_EQ(MessagesOf(Wnd, {WM_SIZE}).back().wParam, SIZE_RESTORED);
    PressAt({500, 350});
    EXPECT_EQ(Count(Wnd, WM_LBUTTONDOWN), 1);
    // The program asked for none of this.
    EXPECT_EQ(StatesAsked(), std::vector<int>{SIZE_MINIMIZED});
}

// The window manager's own maximise (its keyboard shortcut, a double click
// on a frame) is followed as well, and the desktop's place wins.
TEST_F(WindowDesktopStates, StatesTheDesktopChangesUnaskedAreFollowed) {
    Report(SIZE_MAXIMIZED, Bounds(0, 30, 1920, 1010));
    EXPECT_TRUE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), Bounds(0, 30, 1920, 1010));
    // Where the desktop restored it is where it is, whatever the layer kept.
    Report(SIZE_RESTORED, Bounds(310, 220, 400, 300));
    EXPECT_FALSE(IsZoomed(Wnd));
    EXPECT_EQ(Rect(), Bounds(310, 220, 400, 300));
    EXPECT_TRUE(StatesAsked().empty());
    EXPECT_TRUE(Backend().BoundsRequests().empty());
}

// A maximised window shown again asks once more before it is mapped: a
// window manager forgets the state of a window it no longer manages.
TEST_F(WindowDesktopStates, AHiddenMaximisedWindowIsAskedForAgainWhenShown) {
    SendMessage(Wnd, WM_SYSCOMMAND, SC_MAXIMIZE);
    Report(SIZE_MAXIMIZED, kWorkArea);
    ShowWindow(Wnd, SW_HIDE);
    // What the desktop says about a window it does not show changes nothing.
    Report(SIZE_RESTORED, Bounds(300, 200, 400, 300));
    EXPECT_TRUE(IsZoomed(Wnd));
    ShowWindow(Wnd, SW_SHOW);
    EXPECT_EQ(StatesAsked(), (std::vector<int>{SIZE_MAXIMIZED, SIZE_MAXIMIZED}));
    EXPECT_TRUE(IsZoomed(Wnd));
}

TEST_F(WindowDesktopStates, FullScreenIsAskedOfADesktopThatOffersIt) {
    EXPECT_FALSE(SetDesktopFullScreen(Wnd, true)); // not offered: the caller places the window
    Backend().SetDesktopFullScreen(true);
    EXPECT_TRUE(SetDesktopFullScreen(Wnd, true));
    EXPECT_TRUE(SetDesktopFullScreen(Wnd, false));
    EXPECT_EQ(Backend().FullScreenRequests(), (std::vector<std::pair<HWND, bool>>{{Wnd, true}, {Wnd, false}}));
    EXPECT_TRUE(Backend().BoundsRequests().empty());
    // A window with nothing native behind it yet has nobody to ask.
    HWND hidden = MakeWindow(Bounds(10, 10, 100, 100));
    EXPECT_FALSE(SetDesktopFullScreen(hidden, true));
}

// Without a window manager that maximises (a bare X server, the default
// headless desktop) the layer places the window over the work area itself
// and tells the back end what it did.
TEST(WindowBareDesktop, MaximiseIsPlacedByTheLayer) {
    auto backend = std::make_unique<THeadlessBackend>();
    THeadlessBackend* b = backend.get();
    b->SetDesktopStates({SIZE_MINIMIZED});
    InitWindowLayer(std::move(backend));
    TCreateParams params;
    params.Bounds = Bounds(300, 200, 400, 300);
    params.Style = WS_POPUP | WS_THICKFRAME;
    HWND wnd = CreateWindowEx(params);
    ShowWindow(wnd, SW_SHOW);
    SendMessage(wnd, WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(wnd));
    TRect r;
    GetWindowRect(wnd, r);
    EXPECT_EQ(r, (TRect{0, 0, 1920, 1040}));
    ASSERT_FALSE(b->BoundsRequests().empty());
    EXPECT_EQ(b->BoundsRequests().back().second, r);
    ASSERT_FALSE(b->StateRequests().empty());
    EXPECT_EQ(b->StateRequests().back().second, SIZE_MAXIMIZED);
    DoneWindowLayer();
}

} // namespace
