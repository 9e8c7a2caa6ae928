// Window states and places where the desktop's window manager carries them
// out: the layer asks (SetNativeState, SetNativeFullScreen, SetNativeBounds)
// instead of placing the window, and its state and place follow what the back
// end reports; a request nobody answers changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/window/backend.h"
#include "platform/window/place_answers.h"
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
    void ReportFullScreen(bool On, TRect Placed = {}) {
        TInputRecord r = InputRecord(TInputKind::FullScreenChanged, Wnd);
        r.State = On ? 1 : 0;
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

// Another client iconifies the window while a press in it holds the capture
// (the release then goes elsewhere: the server dropped the grab with the
// unmap), and a pager brings it back under a pointer that rests: nothing of
// the press is kept, and the next quick click lands where it is made.
TEST_F(WindowDesktopStates, AWindowIconifiedUnderAPressComesBackWithNothingOfThePressKept) {
    HWND other = MakeWindow(Bounds(800, 200, 200, 200));
    ShowWindow(other, SW_SHOWNA);
    Turn();
    struct TCase {
        const char* Name;
        HWND Target;
        TPoint Client;
    };
    for (const TCase& c :
         {TCase{"on the window itself", Wnd, {150, 120}}, TCase{"on another window", other, {50, 60}}}) {
        SCOPED_TRACE(c.Name);
        MouseMove(Wnd, {100, 100});
        TRACKMOUSEEVENT track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = Wnd;
        ASSERT_TRUE(TrackMouseEvent(track));
        MouseDown(Wnd, {100, 100});
        SetCapture(Wnd);
        ClearLog();
        Report(SIZE_MINIMIZED);
        Backend().SetServerButton(false);
        ASSERT_TRUE(IsIconic(Wnd));
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_FALSE(Backend().Native(Wnd)->Captured);
        EXPECT_EQ(Count(Wnd, WM_CAPTURECHANGED), 1);
        EXPECT_EQ(Count(Wnd, WM_MOUSELEAVE), 1);

        Report(SIZE_RESTORED, Bounds(300, 200, 400, 300));
        ClearLog();
        // The pointer comes to the target with no button down, and clicks once.
        MouseMove(c.Target, c.Client);
        const auto moves = MessagesOf(c.Target, {WM_MOUSEMOVE});
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].wParam & MK_LBUTTON, 0u);
        TPoint at = c.Client;
        ClientToScreen(c.Target, at);
        for (const TInputKind kind : {TInputKind::MouseDown, TInputKind::MouseUp}) {
            TInputRecord r = InputRecord(kind, c.Target);
            r.Pos = at;
            Backend().Inject(r);
        }
        Turn();
        const auto clicks = MessagesOf(c.Target, {WM_LBUTTONDOWN, WM_LBUTTONUP});
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[0].Msg, WM_LBUTTONDOWN);
        EXPECT_EQ(clicks[1].Msg, WM_LBUTTONUP);
        for (const auto& m : clicks)
            EXPECT_EQ(PointFromLParam(m.lParam), c.Client);
        if (c.Target != Wnd) {
            EXPECT_EQ(Count(Wnd, WM_LBUTTONDOWN) + Count(Wnd, WM_LBUTTONUP), 0);
        }
    }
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

TEST_F(WindowDesktopStates, FullScreenIsAskedOfADesktopThatOffersItAndFollowsWhatItDoes) {
    Backend().SetDesktopFullScreen(true);
    ASSERT_TRUE(ShowFullScreen(Wnd, true, Bounds(5, 5, 10, 10)));
    EXPECT_FALSE(IsFullScreen(Wnd)); // asked only
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));
    ReportFullScreen(true, Bounds(0, 0, 1920, 1080));
    EXPECT_TRUE(IsFullScreen(Wnd));
    EXPECT_EQ(Rect(), Bounds(0, 0, 1920, 1080));
    // The window manager leaves full screen on its own: the layer follows.
    ReportFullScreen(false, Bounds(300, 200, 400, 300));
    EXPECT_FALSE(IsFullScreen(Wnd));
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));
    EXPECT_EQ(Backend().FullScreenRequests(), (std::vector<std::pair<HWND, bool>>{{Wnd, true}}));
    EXPECT_TRUE(Backend().BoundsRequests().empty());
    // Its state changed at the same size: the window heard of it all the same.
    ClearLog();
    ReportFullScreen(true);
    EXPECT_TRUE(IsFullScreen(Wnd));
    EXPECT_EQ(MessagesOf(Wnd, {WM_SIZE}).size(), 1u);
}

// Where nobody offers full screen the layer places the window itself, and
// puts it back where it was; the bounds it returns to from a maximise stay.
TEST_F(WindowDesktopStates, FullScreenIsPlacedByTheLayerWhereNobodyOffersIt) {
    ASSERT_TRUE(ShowFullScreen(Wnd, true, Bounds(-10, -10, 1940, 1100)));
    EXPECT_TRUE(IsFullScreen(Wnd));
    EXPECT_EQ(Rect(), Bounds(-10, -10, 1940, 1100));
    EXPECT_EQ(GetRestoredRect(Wnd), Bounds(300, 200, 400, 300));
    ASSERT_TRUE(ShowFullScreen(Wnd, false, {}));
    EXPECT_FALSE(IsFullScreen(Wnd));
    EXPECT_EQ(Rect(), Bounds(300, 200, 400, 300));
    EXPECT_TRUE(Backend().FullScreenRequests().empty());
    // What the desktop says of full screen does not undo the layer's own.
    EXPECT_FALSE(ShowFullScreen(nullptr, true, {}));
}

// A window manager answers every move and size asked of it, and may settle
// on any of them (it clamps a window it will not put off the screen): the
// layer takes the place once nothing is owed, and until then keeps what it
// asked for, so a request on the way never moves the window back.
TEST_F(WindowDesktopStates, AMoveSettlesWhereTheWindowManagerPutIt) {
    struct TCase {
        const char* Name;
        std::vector<TRect> Moves;   // asked in one turn
        std::vector<TRect> Answers; // one per move, in order
        bool TwiceTold = false;     // each answer as a real and a synthetic event
    };
    const TRect home = Bounds(300, 200, 400, 300);
    const TRect clamped = Bounds(200, 37, 400, 300);
    const TCase cases[] = {
        {"clamped", {Bounds(200, -3000, 400, 300)}, {clamped}},
        {"off and back", {Bounds(200, -3000, 400, 300), home}, {clamped, home}},
        {"the last clamped to the first",
         {Bounds(500, 400, 400, 300), Bounds(500, -3000, 400, 300)},
         {Bounds(500, 400, 400, 300), Bounds(500, 400, 400, 300)}},
        {"off and back, told twice", {Bounds(200, -3000, 400, 300), home}, {clamped, home}, true},
    };
    Backend().SetDesktopPlaces(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend().AnswerPlace(Wnd, home); // the window manager's own move home
        Turn();
        ASSERT_EQ(Rect(), home);
        for (const TRect& m : c.Moves)
            SetWindowPos(Wnd, nullptr, m.Left, m.Top, m.Width(), m.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
        for (size_t i = 0; i < c.Answers.size(); ++i) {
            Backend().AnswerPlace(Wnd, c.Answers[i], c.TwiceTold);
            Turn();
            if (i + 1 < c.Answers.size()) {
                EXPECT_EQ(Rect(), c.Moves.back()) << "an answer on the way moved it";
            }
        }
        const TRect settled = c.Answers.back();
        EXPECT_EQ(Rect(), settled);
        ClearLog();
        PressAt({settled.Left + 50, settled.Top + 40});
        ASSERT_EQ(MessagesOf(Wnd, {WM_LBUTTONDOWN}).size(), 1u) << "the press was not a client press";
        EXPECT_EQ(MessagesOf(Wnd, {WM_LBUTTONDOWN})[0].lParam, MAKELPARAM(50, 40));
    }
}

// Places the desktop tells between two turns: the last one counts, also
// when it is where the layer had the window before the earlier ones reach
// it (KWin maps a box in a frame still at the screen's corner, then moves
// the frame to where the box was asked to be: two places in one batch of
// events, the second the box's own).
TEST_F(WindowDesktopStates, ThePlaceToldLastInATurnIsTheWindows) {
    struct TCase {
        const char* Name;
        std::vector<TRect> Told; // in one turn
    };
    const TRect home = Bounds(300, 200, 400, 300);
    const TCase cases[] = {
        {"mapped in a frame at the corner, then moved home", {Bounds(0, 0, 400, 300), home}},
        {"sized on the way and back", {Bounds(300, 200, 500, 300), home}},
        {"away, home, away again", {Bounds(10, 10, 400, 300), home, Bounds(20, 20, 400, 300)}},
    };
    Backend().SetDesktopPlaces(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend().AnswerPlace(Wnd, home);
        Turn();
        ASSERT_EQ(Rect(), home);
        for (const TRect& t : c.Told)
            Backend().AnswerPlace(Wnd, t);
        Turn();
        const TRect placed = c.Told.back();
        EXPECT_EQ(Rect(), placed);
        ClearLog();
        PressAt({placed.Left + 50, placed.Top + 40});
        ASSERT_EQ(MessagesOf(Wnd, {WM_LBUTTONDOWN}).size(), 1u) << "the press did not reach the window";
        EXPECT_EQ(MessagesOf(Wnd, {WM_LBUTTONDOWN})[0].lParam, MAKELPARAM(50, 40));
    }
}

// A window manager that never answers is waited for a while only: then what
// it says counts again. Its own moves (nothing owed) count at once.
TEST_F(WindowDesktopStates, AWindowManagerThatLeavesARequestUnansweredIsWaitedForAWhile) {
    Backend().SetDesktopPlaces(true);
    SetWindowPos(Wnd, nullptr, 700, 500, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(Wnd, nullptr, 710, 510, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    Backend().AnswerPlace(Wnd, Bounds(700, 500, 400, 300));
    Turn();
    EXPECT_EQ(Rect(), Bounds(710, 510, 400, 300));
    Backend().AdvanceClock(TPlaceAnswers::kWaitMs);
    Backend().AnswerPlace(Wnd, Bounds(720, 520, 400, 300));
    Turn();
    EXPECT_EQ(Rect(), Bounds(720, 520, 400, 300));
    Backend().AnswerPlace(Wnd, Bounds(730, 530, 400, 300));
    Turn();
    EXPECT_EQ(Rect(), Bounds(730, 530, 400, 300));
}

// A window manager restores a window to the bounds it was first mapped at:
// a window shown maximised before it had a native window is made and shown
// at its own bounds, then asked to be maximised.
TEST_F(WindowDesktopStates, AWindowShownMaximisedFirstRestoresToItsOwnBounds) {
    const TRect own = Bounds(150, 120, 300, 200);
    HWND wnd = MakeWindow(own);
    ShowWindow(wnd, SW_SHOWMAXIMIZED);
    const auto* native = Backend().Native(wnd);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->Info.Bounds, own) << "mapped at the work area";
    EXPECT_TRUE(native->Visible);
    EXPECT_TRUE(Backend().BoundsRequests().empty());
    ASSERT_FALSE(Backend().StateRequests().empty());
    EXPECT_EQ(Backend().StateRequests().back(), std::make_pair(wnd, static_cast<int>(SIZE_MAXIMIZED)));
    EXPECT_FALSE(IsZoomed(wnd));
    EXPECT_EQ(GetActiveWindow(), wnd);

    TInputRecord r = InputRecord(TInputKind::StateChanged, wnd);
    r.State = SIZE_MAXIMIZED;
    r.Bounds = kWorkArea;
    Backend().Inject(r);
    Turn();
    EXPECT_TRUE(IsZoomed(wnd));
    EXPECT_EQ(GetRestoredRect(wnd), own);
    SendMessage(wnd, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(Backend().StateRequests().back(), std::make_pair(wnd, static_cast<int>(SIZE_RESTORED)));
    // The window manager gives back what it mapped.
    r.State = SIZE_RESTORED;
    r.Bounds = native->Info.Bounds;
    Backend().Inject(r);
    Turn();
    EXPECT_FALSE(IsZoomed(wnd));
    TRect now;
    GetWindowRect(wnd, now);
    EXPECT_EQ(now, own);
}

// While the layer applies what the desktop reported for one window, what a
// handler asks of another window is a request of its own: it reaches the
// back end, and a maximise is asked, not taken as done.
TEST_F(WindowDesktopStates, AReportAppliesToItsOwnWindowOnly) {
    struct TCase {
        const char* Name;
        TInputRecord Report;
    };
    TInputRecord resized = InputRecord(TInputKind::Resized, Wnd);
    resized.Bounds = Bounds(300, 200, 500, 350);
    TInputRecord maximised = InputRecord(TInputKind::StateChanged, Wnd);
    maximised.State = SIZE_MAXIMIZED;
    maximised.Bounds = kWorkArea;
    const TCase cases[] = {{"a size", resized}, {"a state", maximised}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND other = MakeActiveWindow(Bounds(50, 50, 200, 150));
        Backend().SetNativeFocus(Wnd);
        Turn();
        int moves = 0;
        const int hook = PushWindowProc(Wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) {
            if (M == WM_SIZE && moves++ == 0) {
                SetWindowPos(other, nullptr, 60, 70, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
                ShowWindow(other, SW_MAXIMIZE);
            }
            return Next(M, P, Q);
        });
        Backend().Inject(c.Report);
        Turn();
        RemoveWindowProc(Wnd, hook);
        ASSERT_GT(moves, 0);
        EXPECT_NE(std::find(Backend().BoundsRequests().begin(), Backend().BoundsRequests().end(),
                            std::make_pair(other, Bounds(60, 70, 200, 150))),
                  Backend().BoundsRequests().end())
            << "the other window's move never reached the back end";
        EXPECT_FALSE(IsZoomed(other));
        EXPECT_EQ(Backend().StateRequests().back(), std::make_pair(other, static_cast<int>(SIZE_MAXIMIZED)));
        // The reported window's own place is not asked back.
        for (const auto& [w, b] : Backend().BoundsRequests())
            EXPECT_NE(w, Wnd);
        DestroyWindow(other);
        ShowWindow(Wnd, SW_RESTORE);
        TInputRecord back = InputRecord(TInputKind::StateChanged, Wnd);
        back.State = SIZE_RESTORED;
        back.Bounds = Bounds(300, 200, 400, 300);
        Backend().Inject(back);
        Turn();
    }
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
