// The non-client emulation on the headless back end: a borderless form that
// answers WM_NCCALCSIZE and WM_NCHITTEST itself (as the skinned forms do)
// moves, sizes and maximises like a framed window.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "platform/window/nonclient.h"
#include "platform/window/window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;

constexpr int kCaption = 30;
constexpr int kBorder = 4;

class NonClient : public test_support::TWindowFixture {
protected:
    void SetUp() override {
        TWindowFixture::SetUp();
        Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "one"}});
    }

    // A skinned form: 4 px edges, a 30 px caption, limits from its handler.
    HWND MakeForm(TRect Bounds = plat::Bounds(100, 100, 400, 300)) {
        HWND wnd = MakeWindow(Bounds, 0, nullptr, CS_DBLCLKS, WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX);
        PushWindowProc(wnd, [this](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
            switch (M) {
            case WM_NCCALCSIZE: {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(Q);
                TRect& r = params->rgrc[0];
                r = {r.Left + kBorder, r.Top + kCaption, r.Right - kBorder, r.Bottom - kBorder};
                return 0;
            }
            case WM_NCHITTEST: return HitTest(W, PointFromLParam(Q));
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(Q);
                if (MinTrack.X) info->ptMinTrackSize = MinTrack;
                if (MaxTrack.X) info->ptMaxTrackSize = MaxTrack;
                if (MaxSize.X) {
                    info->ptMaxSize = MaxSize;
                    info->ptMaxPosition = MaxPosition;
                }
                return 0;
            }
            default: return Next(M, P, Q);
            }
        });
        // The form's own frame only counts from its first size.
        SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        ShowWindow(wnd, SW_SHOW);
        Backend().SetNativeFocus(wnd);
        Turn();
        return wnd;
    }

    static LRESULT HitTest(HWND W, TPoint Screen) {
        TRect r;
        GetWindowRect(W, r);
        int x = Screen.X - r.Left;
        int y = Screen.Y - r.Top;
        if (!r.Contains(Screen.X, Screen.Y)) return HTNOWHERE;
        bool left = x < kBorder, right = x >= r.Width() - kBorder;
        bool top = y < kBorder, bottom = y >= r.Height() - kBorder;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
        if (y < kCaption) return HTCAPTION;
        return HTCLIENT;
    }

    void Inject(TInputKind Kind, TPoint Screen, HWND Wnd, TMouseButton Button = TMouseButton::Left) {
        TInputRecord r = InputRecord(Kind, Wnd);
        r.Pos = Screen;
        r.Button = Button;
        Backend().Inject(r);
    }

    // Press at From, move through the way points, release at the last one,
    // all queued before the loop turns (a real drag arrives the same way).
    void Drag(HWND Wnd, TPoint From, std::vector<TPoint> Path) {
        Inject(TInputKind::MouseMove, From, Wnd);
        Inject(TInputKind::MouseDown, From, Wnd);
        for (TPoint p : Path)
            Inject(TInputKind::MouseMove, p, Wnd);
        Inject(TInputKind::MouseUp, Path.back(), Wnd);
        Turn();
    }

    // Steps the desktop takes each time the loop has nothing left to do (a
    // modal loop waits for them as for the user), one at a time, in order.
    void WhenIdle(std::vector<std::function<void()>> Steps) {
        auto left = std::make_shared<std::deque<std::function<void()>>>(Steps.begin(), Steps.end());
        Backend().SetIdleHook([left] {
            if (left->empty()) return false;
            auto step = std::move(left->front());
            left->pop_front();
            step();
            return true;
        });
    }

    TRect RectOf(HWND Wnd) {
        TRect r;
        GetWindowRect(Wnd, r);
        return r;
    }

    // A drag of Form is over, its loop, capture and button with it, and a
    // click at Inside then is the client area's.
    void ExpectDragOverAndTheNextClickLands(HWND Form, TPoint Inside) {
        EXPECT_EQ(Count(Form, WM_EXITSIZEMOVE), Count(Form, WM_ENTERSIZEMOVE));
        EXPECT_FALSE(InMoveSizeLoop());
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
        ClearLog();
        Inject(TInputKind::MouseDown, Inside, Form);
        Inject(TInputKind::MouseUp, Inside, Form);
        Turn();
        EXPECT_EQ(Count(Form, WM_LBUTTONDOWN), 1);
        EXPECT_EQ(Count(Form, WM_LBUTTONUP), 1);
    }

    TPoint MinTrack, MaxTrack, MaxSize, MaxPosition;
};

TEST_F(NonClient, ClientRectangleComesFromNcCalcSize) {
    HWND form = MakeForm();
    TRect client;
    ASSERT_TRUE(GetClientRect(form, client));
    EXPECT_EQ(client, (TRect{0, 0, 400 - 2 * kBorder, 300 - kCaption - kBorder}));
    TPoint origin{0, 0};
    ClientToScreen(form, origin);
    EXPECT_EQ(origin, (TPoint{100 + kBorder, 100 + kCaption}));

    MoveWindow(form, 50, 60, 500, 400);
    GetClientRect(form, client);
    EXPECT_EQ(client, (TRect{0, 0, 500 - 2 * kBorder, 400 - kCaption - kBorder}));
    EXPECT_EQ(GetClientArea(form), (TRect{kBorder, kCaption, 500 - kBorder, 400 - kBorder}));
}

TEST_F(NonClient, MouseInputIsClientOrNonClientByHitCode) {
    HWND form = MakeForm();
    struct TCase {
        TPoint Screen;
        TInputKind Kind;
        TMouseButton Button;
        UINT Message;
        LRESULT Hit; // HTCLIENT: client coordinates in lParam
    };
    const TCase cases[] = {
        {{300, 250}, TInputKind::MouseMove, TMouseButton::Left, WM_MOUSEMOVE, HTCLIENT},
        {{300, 110}, TInputKind::MouseMove, TMouseButton::Left, WM_NCMOUSEMOVE, HTCAPTION},
        {{101, 250}, TInputKind::MouseMove, TMouseButton::Left, WM_NCMOUSEMOVE, HTLEFT},
        {{498, 398}, TInputKind::MouseMove, TMouseButton::Left, WM_NCMOUSEMOVE, HTBOTTOMRIGHT},
        {{300, 110}, TInputKind::MouseDown, TMouseButton::Right, WM_NCRBUTTONDOWN, HTCAPTION},
        {{300, 110}, TInputKind::MouseUp, TMouseButton::Right, WM_NCRBUTTONUP, HTCAPTION},
        {{300, 250}, TInputKind::MouseDown, TMouseButton::Right, WM_RBUTTONDOWN, HTCLIENT},
        {{300, 250}, TInputKind::MouseUp, TMouseButton::Right, WM_RBUTTONUP, HTCLIENT},
    };
    for (const TCase& c : cases) {
        ClearLog();
        Inject(c.Kind, c.Screen, form, c.Button);
        Turn();
        auto got = MessagesOf(form, {c.Message});
        ASSERT_EQ(got.size(), 1u) << std::hex << c.Message << " at " << c.Screen.X << "," << c.Screen.Y;
        if (c.Hit == HTCLIENT) {
            EXPECT_EQ(PointFromLParam(got[0].lParam),
                      (TPoint{c.Screen.X - 100 - kBorder, c.Screen.Y - 100 - kCaption}));
        } else {
            EXPECT_EQ(static_cast<LRESULT>(got[0].wParam), c.Hit);
            EXPECT_EQ(PointFromLParam(got[0].lParam), c.Screen);
        }
    }
    // Leaving the caption for the client area ends a non-client leave track.
    Inject(TInputKind::MouseMove, {300, 110}, form);
    Turn();
    TRACKMOUSEEVENT track;
    track.dwFlags = TME_LEAVE | TME_NONCLIENT;
    track.hwndTrack = form;
    TrackMouseEvent(track);
    ClearLog();
    Inject(TInputKind::MouseMove, {300, 250}, form);
    Turn();
    EXPECT_EQ(Count(form, WM_NCMOUSELEAVE), 1);
}

TEST_F(NonClient, CaptionDragMovesTheWindowOnTheTrackedPath) {
    HWND form = MakeForm();
    ClearLog();
    Drag(form, {200, 110}, {{220, 120}, {250, 160}, {260, 170}});
    EXPECT_EQ(RectOf(form), plat::Bounds(160, 160, 400, 300));
    EXPECT_FALSE(InMoveSizeLoop());
    EXPECT_EQ(GetCapture(), nullptr);
    auto ids = IdsOf(form, {WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE});
    EXPECT_EQ(ids, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}));
    EXPECT_EQ(Count(form, WM_MOVING), 4); // each move and the release
    // The loop took the moves and the release: none reached the form.
    EXPECT_EQ(Count(form, WM_MOUSEMOVE) + Count(form, WM_LBUTTONUP) + Count(form, WM_NCLBUTTONUP), 0);
    EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
}

TEST_F(NonClient, MovingHandlerCanHoldTheWindowBack) {
    HWND form = MakeForm();
    // A handler that keeps the window inside x >= 150 (snapping forms do so).
    PushWindowProc(form, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_MOVING) {
            auto* r = reinterpret_cast<TRect*>(Q);
            if (r->Left < 150) *r = r->Offset(150 - r->Left, 0);
            return 1;
        }
        return Next(M, P, Q);
    });
    Drag(form, {200, 110}, {{100, 140}});
    EXPECT_EQ(RectOf(form), plat::Bounds(150, 130, 400, 300));
}

TEST_F(NonClient, EdgeSizingKeepsTheLimitsAndTheOppositeEdge) {
    struct TCase {
        TPoint From;
        TPoint To;
        WPARAM Edge;
        TRect Expected;
    };
    // The form is 100,100 400x300; limits 200x150 .. 600x450.
    const TCase cases[] = {
        {{499, 250}, {549, 250}, WMSZ_RIGHT, {100, 100, 550, 400}},
        {{499, 250}, {999, 250}, WMSZ_RIGHT, {100, 100, 700, 400}}, // max width
        {{100, 250}, {400, 250}, WMSZ_LEFT, {300, 100, 500, 400}},  // min width, right edge stays
        {{300, 100}, {300, 0}, WMSZ_TOP, {100, 0, 500, 400}},
        {{300, 399}, {300, 200}, WMSZ_BOTTOM, {100, 100, 500, 250}}, // min height
        {{100, 100}, {80, 90}, WMSZ_TOPLEFT, {80, 90, 500, 400}},
        {{499, 399}, {1200, 1200}, WMSZ_BOTTOMRIGHT, {100, 100, 700, 550}},
    };
    MinTrack = {200, 150};
    MaxTrack = {600, 450};
    for (const TCase& c : cases) {
        HWND form = MakeForm();
        ClearLog();
        Drag(form, c.From, {c.To});
        EXPECT_EQ(RectOf(form), c.Expected) << "edge " << c.Edge;
        auto sizing = MessagesOf(form, {WM_SIZING});
        ASSERT_FALSE(sizing.empty());
        EXPECT_EQ(sizing.back().wParam, c.Edge);
        TRect client;
        GetClientRect(form, client);
        EXPECT_EQ(client.Width(), c.Expected.Width() - 2 * kBorder);
        DestroyWindow(form);
    }
    // A window manager's size comes with the smallest size for it to keep.
    Backend().SetDesktopMoves(true);
    HWND form = MakeForm();
    Inject(TInputKind::MouseDown, {499, 250}, form);
    Inject(TInputKind::MouseMove, {440, 250}, form);
    Turn();
    ASSERT_EQ(Backend().MoveSizeRequests().size(), 1u);
    EXPECT_EQ(Backend().MoveSizeRequests()[0].Hit, HTRIGHT);
    EXPECT_EQ(Backend().MoveSizeRequests()[0].MinSize, MinTrack);
    Inject(TInputKind::MouseUp, {440, 250}, form);
    Turn();
    DestroyWindow(form);
}

TEST_F(NonClient, MoveFromCodeFollowsThePointerUntilRelease) {
    HWND form = MakeForm();
    // The form drags itself from its client area, as borderless forms do.
    PushWindowProc(form, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_LBUTTONDOWN) {
            ReleaseCapture();
            SendMessage(W, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
            return 0;
        }
        return Next(M, P, Q);
    });
    ClearLog();
    Drag(form, {300, 250}, {{310, 255}, {340, 300}});
    EXPECT_EQ(RectOf(form), plat::Bounds(140, 150, 400, 300));
    EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);

    // Without the button down there is nothing to follow.
    SendMessage(form, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    EXPECT_EQ(Count(form, WM_ENTERSIZEMOVE), 1);
}

TEST_F(NonClient, EscapePutsTheWindowBack) {
    HWND form = MakeForm();
    Inject(TInputKind::MouseDown, {200, 110}, form);
    Inject(TInputKind::MouseMove, {260, 170}, form);
    TInputRecord esc = InputRecord(TInputKind::KeyDown, form);
    esc.VirtualKey = VK_ESCAPE;
    Backend().Inject(esc);
    Turn();
    EXPECT_EQ(RectOf(form), plat::Bounds(100, 100, 400, 300));
    EXPECT_FALSE(InMoveSizeLoop());
}

TEST_F(NonClient, CaptionDoubleClickMaximisesAndRestores) {
    struct TCase {
        TPoint MaxSize, MaxPosition; // zero: the defaults
        TRect Maximised;
    };
    const TCase cases[] = {
        {{}, {}, {0, 0, 1920, 1040}},                   // the work area
        {{1936, 1096}, {-8, -8}, {-8, -8, 1928, 1088}}, // beyond it, as the handler asks
    };
    for (const TCase& c : cases) {
        MaxSize = c.MaxSize;
        MaxPosition = c.MaxPosition;
        HWND form = MakeForm();
        Backend().AdvanceClock(1000);
        auto doubleClick = [&](TPoint At) {
            Drag(form, At, {At});
            Backend().AdvanceClock(50);
            Drag(form, At, {At});
            Backend().AdvanceClock(1000);
        };
        doubleClick({200, 110});
        EXPECT_TRUE(IsZoomed(form));
        EXPECT_EQ(RectOf(form), c.Maximised);
        EXPECT_EQ(Count(form, WM_NCLBUTTONDBLCLK), 1);
        // The caption of the maximised form sits at its new top.
        doubleClick({c.Maximised.Left + 200, c.Maximised.Top + 10});
        EXPECT_FALSE(IsZoomed(form));
        EXPECT_EQ(RectOf(form), plat::Bounds(100, 100, 400, 300));
        DestroyWindow(form);
    }
    // Without a maximise box a double click does nothing.
    HWND plain = MakeForm();
    SetWindowLongPtr(plain, GWL_STYLE, WS_POPUP | WS_THICKFRAME);
    Drag(plain, {200, 110}, {{200, 110}});
    Drag(plain, {200, 110}, {{200, 110}});
    EXPECT_FALSE(IsZoomed(plain));
}

// A press on the caption or an edge moves or sizes nothing until the pointer
// leaves its drag rectangle (4 pixels each way) with the button down, on
// both paths: tracked by the layer, and asked of a window manager, which is
// asked only while the server has the button down (a window manager that
// reads the request after the release waits for one that never comes); a
// drag whose release the server has already when the move would be asked is
// followed by the layer itself, so it moves the window on both paths.
TEST_F(NonClient, APressMovesOrSizesOnlyPastTheDragThresholdWithTheButtonDown) {
    struct TCase {
        const char* Name;
        TPoint From;
        std::vector<TPoint> Path; // moves before the release
        bool TurnBeforeRelease;   // the release comes a turn after the moves (else with them)
        TRect Tracked;            // where the layer's own move or size leaves the window
        bool Asked;               // a window manager is asked, from From
    };
    const TRect home = plat::Bounds(100, 100, 400, 300);
    const TCase cases[] = {
        {"quick click on the caption", {200, 110}, {}, false, home, false},
        {"click jittering within the threshold", {200, 110}, {{203, 113}, {196, 107}}, true, home, false},
        {"drag of the caption", {200, 110}, {{203, 110}, {230, 140}}, true, plat::Bounds(130, 130, 400, 300), true},
        // Press, moves and release reach the server before the press is
        // handled: the button is up when the move would be asked.
        {"drag over before its press is handled",
         {200, 110},
         {{230, 140}},
         false,
         plat::Bounds(130, 130, 400, 300),
         false},
        {"quick click on an edge", {499, 250}, {}, false, home, false},
        {"size by the right edge", {499, 250}, {{510, 252}}, true, plat::Bounds(100, 100, 411, 300), true},
    };
    for (const bool desktop : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (desktop ? ", by the window manager" : ", tracked by the layer"));
            Backend().SetDesktopMoves(desktop);
            HWND form = MakeForm();
            ClearLog();
            const size_t asked = Backend().MoveSizeRequests().size();
            const size_t cancels = Backend().MoveSizeCancels().size();
            Inject(TInputKind::MouseMove, c.From, form);
            Inject(TInputKind::MouseDown, c.From, form);
            for (TPoint p : c.Path)
                Inject(TInputKind::MouseMove, p, form);
            bool released = false;
            const auto release = [&] {
                released = true;
                Inject(TInputKind::MouseUp, c.Path.empty() ? c.From : c.Path.back(), form);
            };
            // Later: once a loop waits for it, or after the turn.
            if (c.TurnBeforeRelease)
                WhenIdle({release});
            else
                release();
            Turn();
            WhenIdle({});
            if (!released) release();
            Turn();
            const bool asks = desktop && c.Asked;
            ASSERT_EQ(Backend().MoveSizeRequests().size(), asked + (asks ? 1 : 0));
            if (asks) {
                EXPECT_EQ(Backend().MoveSizeRequests().back().From, c.From);
                // The release came to us: the window manager never took the pointer.
                ASSERT_EQ(Backend().MoveSizeCancels().size(), cancels + 1);
                EXPECT_EQ(Backend().MoveSizeCancels().back(), form);
            }
            // Where the window manager never took the pointer, the layer
            // puts the window where the drag ended.
            EXPECT_EQ(RectOf(form), c.Tracked);
            ExpectDragOverAndTheNextClickLands(form, {300, 250});
            DestroyWindow(form);
        }
    }
}

// A click on an edge and at once a press there again, which completes a
// double click, and a drag: the drag sizes the window, on both paths (the
// window manager's own frames size from every press on an edge).
TEST_F(NonClient, AnEdgeGrabbedAgainRightAfterAClickSizes) {
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "by the window manager" : "tracked by the layer");
        Backend().SetDesktopMoves(desktop);
        HWND form = MakeForm();
        Backend().AdvanceClock(1000);
        const size_t asked = Backend().MoveSizeRequests().size();
        ClearLog();
        Drag(form, {499, 250}, {{499, 250}});
        Backend().AdvanceClock(50);
        Inject(TInputKind::MouseDown, {499, 250}, form);
        Inject(TInputKind::MouseMove, {520, 250}, form);
        // The layer's own size waits for the release; the window manager's goes on without us.
        if (!desktop) Inject(TInputKind::MouseUp, {520, 250}, form);
        Turn();
        EXPECT_EQ(Count(form, WM_NCLBUTTONDBLCLK), 1);
        if (desktop) {
            ASSERT_EQ(Backend().MoveSizeRequests().size(), asked + 1);
            EXPECT_EQ(Backend().MoveSizeRequests().back().Hit, HTRIGHT);
            EXPECT_EQ(Backend().MoveSizeRequests().back().From, (TPoint{499, 250}));
            Backend().AnswerPlace(form, plat::Bounds(100, 100, 421, 300));
            Backend().SetServerButton(false);
        }
        Advance(30);
        EXPECT_EQ(RectOf(form), plat::Bounds(100, 100, 421, 300));
        EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);
        DestroyWindow(form);
        Backend().AdvanceClock(1000);
    }
}

// A press on an edge whose release never reached the program (a window
// manager's grab took the drag's moves and its release) is over once a
// pointer move comes without the button: that move, wherever the pointer
// went since (a click far inside the window), moves and sizes nothing. The
// layer's drag took it for the drag's end and put the window there, which
// collapsed it to its smallest width.
TEST_F(NonClient, APressWhoseReleaseWentElsewhereEndsAtTheFirstMoveWithoutTheButton) {
    struct TCase {
        const char* Name;
        bool Desktop;
        bool MovedFirst; // a move with the button past the drag rectangle came first
        TRect Ends;
    };
    const TRect home = plat::Bounds(100, 100, 400, 300);
    const TCase cases[] = {
        {"held for the window manager", true, false, home},
        {"pending, tracked by the layer", false, false, home},
        {"tracked by the layer", false, true, plat::Bounds(100, 100, 411, 300)},
    };
    MinTrack = {200, 150};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend().SetDesktopMoves(c.Desktop);
        HWND form = MakeForm();
        const size_t asked = Backend().MoveSizeRequests().size();
        Inject(TInputKind::MouseDown, {499, 250}, form);
        if (c.MovedFirst) Inject(TInputKind::MouseMove, {510, 250}, form);
        // The release went elsewhere; the pointer moves on, to a click far inside.
        Backend().SetServerButton(false);
        Inject(TInputKind::MouseMove, {250, 270}, form);
        Turn();
        EXPECT_EQ(Backend().MoveSizeRequests().size(), asked);
        EXPECT_EQ(RectOf(form), c.Ends);
        ExpectDragOverAndTheNextClickLands(form, {250, 270});
        EXPECT_EQ(RectOf(form), c.Ends);
        DestroyWindow(form);
    }
}

// A window manager's move from the caption: asked once the pointer leaves
// the drag rectangle, from the press; the window is where the window manager
// puts it, and the move ends when the server's button comes up.
TEST_F(NonClient, AWindowManagersMoveStartsFromThePressAndEndsWithTheButton) {
    Backend().SetDesktopMoves(true);
    HWND form = MakeForm();
    ClearLog();
    Inject(TInputKind::MouseDown, {200, 110}, form);
    Inject(TInputKind::MouseMove, {202, 111}, form);
    Turn();
    // The press holds no loop of its own: the program goes on meanwhile.
    EXPECT_TRUE(Backend().MoveSizeRequests().empty());
    EXPECT_EQ(GetCapture(), form);
    Inject(TInputKind::MouseMove, {208, 111}, form);
    Turn();
    ASSERT_EQ(Backend().MoveSizeRequests().size(), 1u);
    EXPECT_EQ(Backend().MoveSizeRequests()[0].Hit, HTCAPTION);
    EXPECT_EQ(Backend().MoveSizeRequests()[0].From, (TPoint{200, 110}));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Count(form, WM_ENTERSIZEMOVE), 1);
    // The button stays down for the program all the move long (moves read
    // meanwhile are a drag's), and a move asked again starts none.
    EXPECT_TRUE(GetKeyState(VK_LBUTTON) & 0x8000);
    SendMessage(form, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    EXPECT_EQ(Backend().MoveSizeRequests().size(), 1u);
    EXPECT_EQ(Count(form, WM_ENTERSIZEMOVE), 1);
    // The window manager holds the pointer: the layer hears of the window's
    // place and of the button only from the server.
    Backend().AnswerPlace(form, plat::Bounds(160, 170, 400, 300));
    Advance(30);
    EXPECT_EQ(RectOf(form), plat::Bounds(160, 170, 400, 300));
    EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 0);
    Backend().SetServerButton(false);
    Advance(30);
    Turn();
    EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);
    EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
    EXPECT_TRUE(Backend().MoveSizeCancels().empty());
}

// The window manager's move has ended, and the layer has not looked yet (its
// watch's next look, or a busy program): what comes next says so. A press
// ends the move, and it and its release are the program's; a pointer move
// without the button ends it too. So a server that goes on showing the
// button down (XWayland, when the compositor's grab kept the release) cannot
// hold the move for ever and take the next click's release as its own.
TEST_F(NonClient, WhatComesAfterAWindowManagersMoveEndsItAndTheNextClickLands) {
    struct TCase {
        const char* Name;
        bool ServerShowsDown;  // the server's button after the move, all along
        bool ButtonlessMove;   // a pointer move without the button comes first
        bool ReleaseTurnLater; // the click's release comes a turn after its press
    };
    const TCase cases[] = {
        {"quick click before the watch looks", false, false, false},
        {"click held a turn before the watch looks", false, false, true},
        {"quick click, the server still shows the button", true, false, false},
        {"click held a turn, the server still shows the button", true, false, true},
        {"a move without the button, the server still shows it", true, true, false},
    };
    Backend().SetDesktopMoves(true);
    const TRect placed = plat::Bounds(160, 170, 400, 300);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND form = MakeForm();
        const size_t asked = Backend().MoveSizeRequests().size();
        // A caption drag the window manager takes, and the release it keeps.
        Inject(TInputKind::MouseDown, {200, 110}, form);
        Inject(TInputKind::MouseMove, {210, 120}, form);
        Turn();
        ASSERT_EQ(Backend().MoveSizeRequests().size(), asked + 1);
        Backend().AnswerPlace(form, placed);
        Backend().SetServerButton(c.ServerShowsDown);
        ClearLog();
        const TPoint inside{placed.Left + 200, placed.Top + 150};
        if (c.ButtonlessMove) {
            TInputRecord move = InputRecord(TInputKind::MouseMove, form);
            move.Pos = inside;
            DeliverInput(move);
            Turn();
            EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);
            EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
        }
        // One click in the client area, read before the watch looks again.
        Inject(TInputKind::MouseDown, inside, form);
        if (c.ReleaseTurnLater) {
            Turn();
            EXPECT_TRUE(GetKeyState(VK_LBUTTON) & 0x8000) << "the new press holds the button";
        }
        Inject(TInputKind::MouseUp, inside, form);
        Backend().SetServerButton(c.ServerShowsDown);
        Turn();
        EXPECT_EQ(Count(form, WM_LBUTTONDOWN), 1);
        EXPECT_EQ(Count(form, WM_LBUTTONUP), 1) << "the click's release was taken for the move's";
        EXPECT_TRUE(Backend().MoveSizeCancels().empty()) << "a move that had ended was called off";
        EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
        EXPECT_EQ(RectOf(form), placed);
        Advance(30);
        EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);
        // The move is over: the next drag of the caption is asked again.
        Backend().SetServerButton(false);
        Inject(TInputKind::MouseDown, {placed.Left + 100, placed.Top + 10}, form);
        Inject(TInputKind::MouseMove, {placed.Left + 110, placed.Top + 20}, form);
        Turn();
        EXPECT_EQ(Backend().MoveSizeRequests().size(), asked + 2);
        Backend().SetServerButton(false);
        Advance(30);
        DestroyWindow(form);
        Turn();
    }
}

// The window manager has moved the window and not told us yet (its configure
// events are on their way, or behind the press in the queue) when the next
// click comes: the click is placed by where the window is now, press and
// release, whether the release comes in the same flush or a turn later.
TEST_F(NonClient, AClickAfterAnUntoldMoveOfTheWindowManagerIsPlacedWhereTheWindowIs) {
    struct TCase {
        const char* Name;
        bool ReleaseTurnLater;
        bool WordBehindThePress; // the window manager's word comes right after the press
    };
    const TCase cases[] = {
        {"quick click", false, false},
        {"click held a turn", true, false},
        {"quick click, the word behind it", false, true},
        {"click held a turn, the word behind it", true, true},
    };
    Backend().SetDesktopMoves(true);
    const TRect placed = plat::Bounds(160, 170, 400, 300);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND form = MakeForm();
        Inject(TInputKind::MouseDown, {200, 110}, form);
        Inject(TInputKind::MouseMove, {210, 120}, form);
        Turn();
        ASSERT_FALSE(Backend().MoveSizeRequests().empty());
        // The window manager moves the window and has the release; the layer
        // has heard nothing of either.
        Backend().PlaceUntold(form, placed);
        Backend().SetServerButton(false);
        ClearLog();
        const TPoint inside{placed.Left + 200, placed.Top + 150};
        const LPARAM client = MAKELPARAM(inside.X - placed.Left - kBorder, inside.Y - placed.Top - kCaption);
        Inject(TInputKind::MouseDown, inside, form);
        if (c.WordBehindThePress) Backend().AnswerPlace(form, placed);
        if (c.ReleaseTurnLater) Turn();
        Inject(TInputKind::MouseUp, inside, form);
        Turn();
        const auto downs = MessagesOf(form, {WM_LBUTTONDOWN}), ups = MessagesOf(form, {WM_LBUTTONUP});
        ASSERT_EQ(downs.size(), 1u);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(downs[0].lParam, client) << "press at " << LOWORD(downs[0].lParam) << "," << HIWORD(downs[0].lParam);
        EXPECT_EQ(ups[0].lParam, client) << "release at " << LOWORD(ups[0].lParam) << "," << HIWORD(ups[0].lParam);
        EXPECT_EQ(RectOf(form), placed);
        Advance(30);
        EXPECT_EQ(RectOf(form), placed) << "an older place came after the one read";
        EXPECT_EQ(Count(form, WM_EXITSIZEMOVE), 1);
        DestroyWindow(form);
        Turn();
    }
}

// A form that moves itself sends SC_MOVE on its first mouse move with the
// button down (the Kiv forms do): the drag is measured from the press, so a
// move of a pixel waits and a click moves nothing; the window manager is
// told where the press was, which it measures the drag from.
TEST_F(NonClient, AMoveFromCodeWaitsForTheDragThresholdFromThePress) {
    Backend().SetDesktopMoves(true);
    HWND form = MakeForm();
    PushWindowProc(form, [](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_MOUSEMOVE && (P & MK_LBUTTON)) {
            ReleaseCapture();
            SendMessage(W, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
            return 0;
        }
        return Next(M, P, Q);
    });
    ClearLog();
    Inject(TInputKind::MouseDown, {300, 250}, form);
    Inject(TInputKind::MouseMove, {301, 250}, form);
    Inject(TInputKind::MouseUp, {301, 250}, form);
    Turn();
    EXPECT_TRUE(Backend().MoveSizeRequests().empty());
    EXPECT_EQ(GetCapture(), nullptr);
    Inject(TInputKind::MouseDown, {300, 250}, form);
    Inject(TInputKind::MouseMove, {301, 251}, form);
    Inject(TInputKind::MouseMove, {306, 251}, form);
    Turn();
    // The window manager measures the drag from the press, as the layer does.
    ASSERT_EQ(Backend().MoveSizeRequests().size(), 1u);
    EXPECT_EQ(Backend().MoveSizeRequests()[0].From, (TPoint{300, 250}));
}

TEST_F(NonClient, FramePaintComesBeforeClientPaintWithAWindowDc) {
    TRect dcArea;
    HWND form = MakeWindow(plat::Bounds(10, 10, 200, 100), 0, nullptr, 0, WS_POPUP);
    PushWindowProc(form, [&dcArea](HWND W, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_NCCALCSIZE) {
            auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(Q);
            params->rgrc[0].Top += 20;
            return 0;
        }
        if (M == WM_NCPAINT) {
            HDC dc = GetWindowDC(W);
            dcArea = dc->Clip;
            ReleaseDC(W, dc);
        }
        return Next(M, P, Q);
    });
    SetWindowPos(form, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ShowWindow(form, SW_SHOW);
    Turn();
    auto ids = IdsOf(form, {WM_NCPAINT, WM_PAINT});
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], WM_NCPAINT);
    EXPECT_EQ(ids[1], WM_PAINT);
    EXPECT_EQ(dcArea, (TRect{0, 0, 200, 100}));
    // A frame that did not change is not painted again.
    ClearLog();
    InvalidateRect(form, nullptr);
    Turn();
    EXPECT_EQ(IdsOf(form, {WM_NCPAINT, WM_PAINT}), std::vector<UINT>{WM_PAINT});
}

} // namespace
