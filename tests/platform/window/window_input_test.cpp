// Input records turned into messages: double clicks, wheel, capture, leaves,
// keys and characters, drops, cursors and text-input requests.
#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;
using test_support::TWindowFixture;

class WindowInput : public TWindowFixture {};

// Three presses run through each case. A press pairs with the one before it if both time and
// distance are within the limits, and a completed pair is used up.
TEST_F(WindowInput, DoubleClicksNeedTheClassStyleTimeAndPlace) {
    constexpr UINT D = WM_LBUTTONDOWN, DD = WM_LBUTTONDBLCLK;
    struct TCase {
        UINT ClassStyle;
        uint64_t Gap; // between the first and second press; the third follows 50 ms later
        int Dx;
        std::vector<UINT> Expected;
        const char* Name;
    };
    // The limits are inclusive: 500 ms and 2 pixels still pair, 501 ms or 3 pixels do not. In the
    // 501 case the second press counts as a new first one, so the third, 50 ms later at the same
    // spot, turns into the double click.
    const TCase cases[] = {
        {CS_DBLCLKS, 100, 0, {D, DD, D}, "quick second press; a third starts over"},
        {CS_DBLCLKS, 500, 2, {D, DD, D}, "at the time and distance limits"},
        {CS_DBLCLKS, 501, 0, {D, D, DD}, "too late: the second and third pair up"},
        {CS_DBLCLKS, 100, 3, {D, D, DD}, "too far: the second and third pair up"},
        {0, 100, 0, {D, D, D}, "class without CS_DBLCLKS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND wnd = MakeActiveWindow({0, 0, 200, 200}, c.ClassStyle);
        // The pause is longer than the 500 ms limit, so the last press of one case cannot pair
        // with the first press of the next.
        Advance(1000);
        ClearLog();
        Click(wnd, {50, 50});
        Backend().AdvanceClock(c.Gap);
        Click(wnd, {50 + c.Dx, 50});
        Backend().AdvanceClock(50);
        Click(wnd, {50 + c.Dx, 50});
        EXPECT_EQ(IdsOf(wnd, {D, DD}), c.Expected);
        DestroyWindow(wnd);
    }
}

TEST_F(WindowInput, WheelGoesToTheWindowUnderThePointerInWheelDeltas) {
    HWND back = MakeActiveWindow({0, 0, 500, 500});
    // The front window lies inside the back one, so the point 150,150 is over both and 10,10 is
    // over the back one alone.
    HWND front = MakeWindow({100, 100, 200, 200}, WS_EX_NOACTIVATE, back);
    ShowWindow(front, SW_SHOWNA);
    Wheel({150, 150}, 2, back); // the native focus window does not matter
    // The pointer is outside the front window here, so the back one gets the message although the
    // front one is passed as the last argument.
    Wheel({10, 10}, -1, front);
    auto f = MessagesOf(front, {WM_MOUSEWHEEL});
    auto b = MessagesOf(back, {WM_MOUSEWHEEL});
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Two steps forward arrive as a single message of 2 * 120 = 240, and one step back keeps its
    // sign as -120.
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(f[0].wParam), 240);
    EXPECT_EQ(PointFromLParam(f[0].lParam), (TPoint{150, 150})); // screen coordinates
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(b[0].wParam), -120);
}

TEST_F(WindowInput, CaptureTakesMovesOutsideWithNegativeCoordinates) {
    HWND a = MakeActiveWindow({100, 100, 200, 200});
    HWND b = MakeWindow({300, 100, 400, 200});
    ShowWindow(b, SW_SHOWNA);
    MouseDown(a, {10, 10});
    SetCapture(a);
    EXPECT_EQ(GetCapture(), a);
    EXPECT_TRUE(Backend().Native(a)->Captured);
    ClearLog();
    // The record names b, but its position is the screen point 50,120, which lies outside both
    // windows. Relative to the capturing window at 100,100 that is 50 - 100 = -50 and 120 - 100 =
    // 20, so the packed coordinates must be read back as signed values.
    TInputRecord move = InputRecord(TInputKind::MouseMove, b);
    move.Pos = {50, 320 - 300 + 100};
    Backend().Inject(move);
    Turn();
    auto moves = MessagesOf(a, {WM_MOUSEMOVE});
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(PointFromLParam(moves[0].lParam), (TPoint{-50, 20}));
    // The button pressed before the capture has not been released, so the move still reports it as
    // held.
    EXPECT_EQ(moves[0].wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(Count(b, WM_MOUSEMOVE), 0);
    EXPECT_EQ(Count(a, WM_NCHITTEST), 0); // captured input skips the hit test
    ReleaseCapture();
    EXPECT_EQ(Count(a, WM_CAPTURECHANGED), 1);
    EXPECT_FALSE(Backend().Native(a)->Captured);
    // With the capture gone, the same kind of move goes to the window under the pointer again.
    MouseMove(b, {5, 5});
    EXPECT_EQ(Count(b, WM_MOUSEMOVE), 1);
}

TEST_F(WindowInput, TrackedLeavesComeOnceWhenThePointerGoes) {
    HWND a = MakeActiveWindow({0, 0, 100, 100});
    HWND b = MakeWindow({200, 0, 300, 100});
    ShowWindow(b, SW_SHOWNA);
    MouseMove(a, {10, 10});
    TRACKMOUSEEVENT track;
    // A leave request is good for one leave. Moving within the window keeps it waiting, the leave
    // uses it up, and coming back does not renew it.
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = a;
    ASSERT_TRUE(TrackMouseEvent(track));
    MouseMove(a, {20, 20});
    EXPECT_EQ(Count(a, WM_MOUSELEAVE), 0);
    MouseMove(b, {5, 5});
    EXPECT_EQ(Count(a, WM_MOUSELEAVE), 1);
    MouseMove(a, {5, 5});
    MouseMove(b, {5, 5});
    EXPECT_EQ(Count(a, WM_MOUSELEAVE), 1); // not tracked again
    // Tracking while the pointer is elsewhere reports the leave at once.
    TrackMouseEvent(track);
    // The pointer is still over b, so the leave for a is already due, and this turn of the loop
    // delivers it.
    Turn();
    EXPECT_EQ(Count(a, WM_MOUSELEAVE), 2);
    // The pointer leaving the native window.
    track.hwndTrack = b;
    TrackMouseEvent(track);
    // The pointer does not move to another window here; the record alone says it is gone. The
    // earlier move from b to a sent b no leave because b was not tracked then, hence the count of
    // 1.
    Backend().Inject(InputRecord(TInputKind::MouseLeave, b));
    Turn();
    EXPECT_EQ(Count(b, WM_MOUSELEAVE), 1);
}

TEST_F(WindowInput, KeysMakeControlCharactersAndTextOneCharPerUtf16Unit) {
    HWND wnd = MakeActiveWindow({0, 0, 100, 100});
    struct TCase {
        UINT Vk;
        uint32_t Mods;
        std::vector<WPARAM> Chars;
    };
    // With Ctrl, a letter gives its code minus 64: 'A' is 65 - 64 = 1 and 'Z' is 90 - 64 = 26. A
    // plain letter key gives no character, since text comes in separately through Type. Ctrl with
    // AltGr gives none either, nor does Ctrl+Tab.
    const TCase cases[] = {
        {'A', kModCtrl, {1}},   {VK_BACK, 0, {8}},    {VK_TAB, 0, {9}},
        {VK_RETURN, 0, {13}},   {VK_ESCAPE, 0, {27}}, {'Z', kModCtrl, {26}},
        {'A', 0, {}},           {VK_LEFT, 0, {}},     {'A', kModCtrl | kModAltGr, {}},
        {VK_TAB, kModCtrl, {}},
    };
    for (const auto& c : cases) {
        ClearLog();
        Key(c.Vk, c.Mods);
        std::vector<WPARAM> chars;
        for (auto& m : MessagesOf(wnd, {WM_CHAR}))
            chars.push_back(m.wParam);
        EXPECT_EQ(chars, c.Chars) << "key " << c.Vk;
        auto ids = IdsOf(wnd, {WM_KEYDOWN, WM_CHAR, WM_KEYUP});
        // This must stop the test on a short list, because front and back on an empty vector are
        // undefined.
        ASSERT_GE(ids.size(), 2u);
        EXPECT_EQ(ids.front(), WM_KEYDOWN);
        EXPECT_EQ(ids.back(), WM_KEYUP);
    }
    ClearLog();
    Type("é");
    Type("\xF0\x9F\x98\x80"); // U+1F600
    // U+1F600 needs two UTF-16 units. 0x1F600 - 0x10000 = 0xF600; the upper ten bits, 0x3D, give
    // 0xD83D and the lower ten, 0x200, give 0xDE00. The first character fits into the single unit
    // 0xE9.
    std::vector<WPARAM> chars;
    for (auto& m : MessagesOf(wnd, {WM_CHAR}))
        chars.push_back(m.wParam);
    EXPECT_EQ(chars, (std::vector<WPARAM>{0xE9, 0xD83D, 0xDE00}));
    // Alt makes system keys; Alt+F4 closes through the default procedure.
    ClearLog();
    Key(VK_F4, kModAlt);
    // The window is destroyed by now, but the log can still be asked about its handle.
    EXPECT_EQ(Count(wnd, WM_SYSKEYDOWN), 1);
    EXPECT_FALSE(IsWindow(wnd));
}

TEST_F(WindowInput, KeyStateFollowsTheRecords) {
    MakeActiveWindow({0, 0, 100, 100});
    KeyDown(VK_LSHIFT, kModShift);
    // A negative value means the key is down. Pressing the left Shift key must also set the
    // general Shift state, and releasing it must clear that state again.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
    KeyUp(VK_LSHIFT);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST_F(WindowInput, TwoFileDropIsOneMessageWithTheDropPoint) {
    HWND wnd = MakeActiveWindow({100, 100, 300, 300});
    Drop(wnd, {10, 10}, {"/tmp/a.mp4"}); // not accepting yet: ignored
    EXPECT_EQ(Count(wnd, WM_DROPFILES), 0);
    DragAcceptFiles(wnd, true);
    std::vector<std::string> files;
    TPoint at;
    PushWindowProc(wnd, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_DROPFILES) {
            // The names and the point are copied out before DragFinish, which releases the drop
            // handle.
            auto drop = reinterpret_cast<HDROP>(P);
            for (UINT i = 0; i < DragQueryFileCount(drop); ++i)
                files.push_back(DragQueryFile(drop, i));
            DragQueryPoint(drop, at);
            DragFinish(drop);
        }
        return Next(M, P, Q);
    });
    Drop(wnd, {40, 60}, {"/tmp/a.mp4", "/tmp/b é.mkv"});
    EXPECT_EQ(Count(wnd, WM_DROPFILES), 1);
    EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a.mp4", "/tmp/b é.mkv"}));
    // The point is in client coordinates: the window stands at 100,100, yet the point comes back
    // as 40,60 and not as 140,160.
    EXPECT_EQ(at, (TPoint{40, 60}));
}

// The desktop has taken the drop before the layer sees it: a window busy
// under a modal one gets it all the same, and a drop on a window that takes
// no files (a box, a wait window) reaches the owner below it.
TEST_F(WindowInput, ATakenDropReachesADisabledWindowOrTheOwnerThatTakesFiles) {
    HWND main = MakeActiveWindow({100, 100, 500, 400});
    DragAcceptFiles(main, true);
    HWND box = MakeWindow({200, 150, 300, 250}, 0, main);
    ShowWindow(box, SW_SHOW);
    HWND alone = MakeWindow({600, 100, 700, 200});
    ShowWindow(alone, SW_SHOW);
    std::vector<TPoint> points;
    PushWindowProc(main, [&](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_DROPFILES) {
            TPoint at;
            DragQueryPoint(reinterpret_cast<HDROP>(P), at);
            points.push_back(at);
        }
        return Next(M, P, Q);
    });
    // Disabling a window stops its mouse and key input, but must not stop a drop.
    EnableWindow(main, false);
    Drop(main, {40, 60}, {"/tmp/a.mp4"});
    Drop(box, {10, 20}, {"/tmp/b.mp4"});
    // The second drop is passed up to the owner and its point is converted: 10,20 in the box at
    // 200,150 is 210,170 on the screen, which is 110,70 in the main window at 100,100.
    EXPECT_EQ(points, (std::vector<TPoint>{{40, 60}, {110, 70}}));
    EXPECT_EQ(Count(box, WM_DROPFILES), 0);
    ClearLog();
    LayerLog.clear();
    // This window has neither an owner nor file dropping turned on, so the drop ends with a log
    // line and no message.
    Drop(alone, {10, 10}, {"/tmp/c.mp4", "/tmp/d.mp4"});
    EXPECT_EQ(Count(alone, WM_DROPFILES), 0);
    EXPECT_EQ(LayerLog, std::vector<std::string>{"a drop of 2 files where no window takes files"});
}

TEST_F(WindowInput, TextInputIsRequestedOnlyWhileTheAskingWindowHasTheFocus) {
    HWND form = MakeActiveWindow({100, 100, 400, 300});
    HWND edit = CreateMessageWindow(nullptr, form);
    HWND other = CreateMessageWindow(nullptr, form);
    // The request is remembered for the asking window and takes effect when the focus arrives.
    RequestTextInput(edit, true, {10, 20, 12, 36});
    EXPECT_TRUE(Backend().TextInputRequests().empty()); // not focused yet
    SetFocus(edit);
    ASSERT_EQ(Backend().TextInputRequests().size(), 1u);
    auto on = Backend().TextInputRequests().back();
    EXPECT_TRUE(on.On);
    // The back end is told about the form, not the control, and the rectangle is in screen
    // coordinates: 10,20 in a form at 100,100 becomes 110,120.
    EXPECT_EQ(on.Window, form);
    EXPECT_EQ(on.CompositionRect, (TRect{110, 120, 112, 136}));
    // Moving the rectangle while input is on sends a new request at once, with Left at 30 + 100 =
    // 130.
    SetCompositionRect(edit, {30, 20, 32, 36});
    ASSERT_EQ(Backend().TextInputRequests().size(), 2u);
    EXPECT_EQ(Backend().TextInputRequests().back().CompositionRect.Left, 130);
    SetFocus(other); // a control that takes no composition
    ASSERT_EQ(Backend().TextInputRequests().size(), 3u);
    EXPECT_FALSE(Backend().TextInputRequests().back().On);
    // The control's wish survived the loss of focus, so focusing it again sends the fourth request
    // by itself. Turning it off is the fifth.
    SetFocus(edit);
    RequestTextInput(edit, false);
    ASSERT_EQ(Backend().TextInputRequests().size(), 5u);
    EXPECT_FALSE(Backend().TextInputRequests().back().On);
}

TEST_F(WindowInput, ClassCursorIsSetOverTheClientArea) {
    TCreateParams params;
    params.Bounds = {0, 0, 100, 100};
    params.Cursor = IDC_IBEAM;
    HWND wnd = CreateWindowEx(params);
    ShowWindow(wnd, SW_SHOW);
    Turn();
    MouseMove(wnd, {10, 10});
    EXPECT_EQ(Backend().Native(wnd)->Cursor, IDC_IBEAM);
    EXPECT_EQ(GetCursor(), IDC_IBEAM);
    int hook = PushWindowProc(wnd, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        if (M == WM_SETCURSOR) {
            SetCursor(IDC_HAND);
            // A nonzero result without calling Next ends the handling here, so the class cursor is
            // not put back over the hand.
            return LRESULT(1);
        }
        return Next(M, P, Q);
    });
    MouseMove(wnd, {11, 10});
    EXPECT_EQ(Backend().Native(wnd)->Cursor, IDC_HAND);
    RemoveWindowProc(wnd, hook);
}

TEST_F(WindowInput, HoverComesOnceAfterTheHoverTime) {
    HWND wnd = MakeActiveWindow({0, 0, 100, 100});
    MouseMove(wnd, {10, 10});
    TRACKMOUSEEVENT track;
    track.dwFlags = TME_HOVER;
    track.hwndTrack = wnd;
    TrackMouseEvent(track);
    // The hover time is 400 ms, so 399 must not be enough. After the move at that point another
    // 399 ms is still too short, and the one extra millisecond completes the wait.
    Advance(399);
    EXPECT_EQ(Count(wnd, WM_MOUSEHOVER), 0);
    MouseMove(wnd, {12, 10}); // moving starts the wait over
    Advance(399);
    EXPECT_EQ(Count(wnd, WM_MOUSEHOVER), 0);
    Advance(1);
    ASSERT_EQ(Count(wnd, WM_MOUSEHOVER), 1);
    // The message carries the last pointer position, not the one where tracking began.
    EXPECT_EQ(PointFromLParam(MessagesOf(wnd, {WM_MOUSEHOVER})[0].lParam), (TPoint{12, 10}));
    // A hover request is used up by its message, so more waiting brings no second one.
    Advance(1000);
    EXPECT_EQ(Count(wnd, WM_MOUSEHOVER), 1);
}

TEST_F(WindowInput, StayOnTopWindowsStayAboveAndDesktopMovesReachTheWindow) {
    HWND top = MakeWindow({0, 0, 100, 100}, WS_EX_TOPMOST);
    ShowWindow(top, SW_SHOWNA);
    HWND normal = MakeActiveWindow({50, 50, 150, 150});
    // Both windows cover 60,60. The topmost one wins there even though the normal one was
    // activated later.
    EXPECT_EQ(WindowFromPoint({60, 60}), top);
    EXPECT_EQ(WindowFromPoint({120, 120}), normal);
    // The topmost state has to go first; only then can HWND_TOP lift the normal window above the
    // other one.
    SetWindowPos(top, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(normal, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(WindowFromPoint({60, 60}), normal);
    EXPECT_FALSE(Backend().Native(top)->TopMost);
    // The desktop moved and resized the window: WM_MOVE and WM_SIZE follow.
    ClearLog();
    TInputRecord moved = InputRecord(TInputKind::Moved, normal);
    moved.Bounds = Bounds(300, 200, 120, 80);
    Backend().Inject(moved);
    Turn();
    auto move = MessagesOf(normal, {WM_MOVE});
    auto size = MessagesOf(normal, {WM_SIZE});
    ASSERT_EQ(move.size(), 1u);
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(PointFromLParam(move[0].lParam), (TPoint{300, 200}));
    EXPECT_EQ(PointFromLParam(size[0].lParam), (TPoint{120, 80}));
    // The layer must take the desktop's new bounds without asking the back end to apply them
    // again, so the back end's own record still holds the old ones.
    EXPECT_EQ(Backend().Native(normal)->Bounds, Bounds(50, 50, 100, 100)); // not echoed back
}

TEST_F(WindowInput, ClipboardTextGoesThroughTheBackEnd) {
    EXPECT_FALSE(ClipboardHasText());
    EXPECT_TRUE(SetClipboardText("Grüße 😀"));
    EXPECT_TRUE(ClipboardHasText());
    // The umlauts and the emoji must come back unchanged, both through the clipboard call and from
    // the back end itself.
    EXPECT_EQ(GetClipboardText(), "Grüße 😀");
    EXPECT_EQ(Backend().Clipboard(), "Grüße 😀");
}

TEST_F(WindowInput, DisabledWindowsGetNoInput) {
    HWND wnd = MakeActiveWindow({0, 0, 100, 100});
    EnableWindow(wnd, false);
    ClearLog();
    Click(wnd, {5, 5});
    Key('A');
    Wheel({5, 5}, 1);
    EXPECT_EQ(IdsOf(wnd, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYDOWN, WM_MOUSEWHEEL}).size(), 0u);
    EnableWindow(wnd, true);
    Click(wnd, {5, 5});
    // The log was not cleared after the disabled part, so a count of 1 also shows that the earlier
    // click was dropped and not held back for later.
    EXPECT_EQ(Count(wnd, WM_LBUTTONDOWN), 1);
}

} // namespace
