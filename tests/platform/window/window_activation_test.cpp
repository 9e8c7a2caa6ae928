// Activation, the popup chain and the logical focus.
#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace plat;
using test_support::TLoggedMessage;
using test_support::TWindowFixture;

// Checks which window is active, which one holds the focus and which messages go out as windows
// are shown, hidden, destroyed, pressed or refocused by the desktop. Tests build windows through
// the fixture, act on them, let Turn process what is pending, then read the message log and the
// layer's getters. ClearLog separates set-up from the step under test, so later counts cover that
// step alone. Backend().SetNativeFocus plays the desktop, with null for focus leaving the
// application. A popup can get WM_ACTIVATE while GetActiveWindow still names its owner, so the two
// are checked separately.
class WindowActivation : public TWindowFixture {
protected:
    // The WM_ACTIVATE states a window got, in order.
    std::vector<WPARAM> ActivateStates(HWND Wnd) const {
        std::vector<WPARAM> out;
        // The state is in the low word of wParam; the high word tells whether the window is
        // minimised and would spoil a plain comparison.
        for (auto& m : MessagesOf(Wnd, {WM_ACTIVATE}))
            out.push_back(LOWORD(m.wParam));
        return out;
    }
};

TEST_F(WindowActivation, ShowingActivatesAndFocusesWithMessagesInOrder) {
    HWND a = MakeActiveWindow({0, 0, 100, 100});
    EXPECT_TRUE(ApplicationActive());
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(Count(a, WM_ACTIVATEAPP), 1);
    HWND b = MakeWindow({200, 0, 300, 100});
    ClearLog();
    ShowWindow(b, SW_SHOW);
    Turn();
    // WM_ACTIVATEAPP passes the filter though none is expected, so a stray one fails the
    // comparison.
    std::vector<std::pair<HWND, UINT>> seq;
    for (auto& m : Log())
        if (m.Msg == WM_NCACTIVATE || m.Msg == WM_ACTIVATE || m.Msg == WM_KILLFOCUS || m.Msg == WM_SETFOCUS ||
            m.Msg == WM_ACTIVATEAPP)
            seq.emplace_back(m.Wnd, m.Msg);
    // The application is already active, so only the windows change: a is deactivated before b is
    // activated, and the focus moves after both.
    std::vector<std::pair<HWND, UINT>> expected = {{a, WM_NCACTIVATE}, {a, WM_ACTIVATE},  {b, WM_NCACTIVATE},
                                                   {b, WM_ACTIVATE},   {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
    EXPECT_EQ(seq, expected);
    // For the window losing activation, lParam names the one taking over.
    EXPECT_EQ(static_cast<HWND>(reinterpret_cast<void*>(MessagesOf(a, {WM_ACTIVATE})[0].lParam)), b);
    EXPECT_EQ(GetFocus(), b);
}

TEST_F(WindowActivation, NoActivatePopupNeverTakesTheFocusAndKeysStayWithTheOwner) {
    HWND form = MakeActiveWindow({0, 0, 400, 300});
    HWND popup = MakeWindow({10, 10, 110, 110}, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, form);
    // Answers just the question whether a press activates; all else goes on to the next procedure,
    // so the press itself still arrives.
    PushWindowProc(popup, [](HWND, UINT M, WPARAM P, LPARAM Q, const TWndProcNext& Next) -> LRESULT {
        return M == WM_MOUSEACTIVATE ? MA_NOACTIVATE : Next(M, P, Q);
    });
    ClearLog();
    ShowWindow(popup, SW_SHOW); // shown with activation: joins the chain, keeps no focus
    Turn();
    EXPECT_TRUE(IsPopupWindow(popup));
    // The popup is told it is active, yet the two getters below still name the form.
    EXPECT_EQ(ActivateStates(popup), std::vector<WPARAM>{WA_ACTIVE});
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(GetFocus(), form);
    // A refused SetFocus returns null, not the previous holder, and leaves the focus alone.
    EXPECT_EQ(SetFocus(popup), nullptr);
    EXPECT_EQ(GetFocus(), form);
    Click(popup, {5, 5});
    EXPECT_EQ(Count(popup, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(GetFocus(), form);
    Key(VK_DOWN);
    EXPECT_EQ(Count(form, WM_KEYDOWN), 1);
    EXPECT_EQ(Count(popup, WM_KEYDOWN), 0);
    // These counts reach back to ClearLog, so the form noticed nothing during the show, the
    // refused SetFocus, the press and the key.
    EXPECT_EQ(Count(form, WM_KILLFOCUS), 0);
    EXPECT_EQ(Count(form, WM_ACTIVATE), 0);
}

TEST_F(WindowActivation, EachWayOutClosesTheChain) {
    enum TWay { wOutsidePress, wAppDeactivation, wOwnerMove, wInsidePress, wSubmenuPress };
    struct TCase {
        TWay Way;
        // Closing here means that the menu gets WA_INACTIVE; whether it is still visible is not
        // checked.
        bool Closes;
        const char* Name;
    };
    const TCase cases[] = {
        {wOutsidePress, true, "press on the owner"},
        {wAppDeactivation, true, "application deactivated"},
        {wOwnerMove, true, "owner moved"},
        {wInsidePress, false, "press inside the popup"},
        {wSubmenuPress, false, "press on a popup it owns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        HWND form = MakeActiveWindow({0, 0, 400, 300});
        HWND menu = MakeWindow({500, 10, 600, 110}, WS_EX_NOACTIVATE, form);
        HWND sub = MakeWindow({600, 10, 700, 110}, WS_EX_NOACTIVATE, menu);
        ShowWindow(menu, SW_SHOW);
        // Shown without activation, so the submenu gets no WM_ACTIVATE in any case; a press on it
        // spares the menu because the menu owns it.
        ShowWindow(sub, SW_SHOWNA);
        Turn();
        ClearLog();
        switch (c.Way) {
        case wOutsidePress: Click(form, {50, 50}); break;
        case wAppDeactivation:
            Backend().SetNativeFocus(nullptr);
            // Losing the native focus takes effect in a turn, so the log is read only after one.
            Turn();
            break;
        case wOwnerMove: MoveWindow(form, 30, 30, 400, 300); break;
        case wInsidePress: Click(menu, {5, 5}); break;
        case wSubmenuPress: Click(sub, {5, 5}); break;
        }
        auto states = ActivateStates(menu);
        if (c.Closes) {
            ASSERT_EQ(states, std::vector<WPARAM>{WA_INACTIVE});
            if (c.Way == wAppDeactivation) {
                ASSERT_EQ(Count(menu, WM_ACTIVATEAPP), 1);
                EXPECT_EQ(MessagesOf(menu, {WM_ACTIVATEAPP})[0].wParam, 0u);
                EXPECT_FALSE(ApplicationActive());
                EXPECT_EQ(GetFocus(), nullptr);
            } else {
                // The owner that stays active keeps its active look.
                auto nc = MessagesOf(form, {WM_NCACTIVATE});
                ASSERT_FALSE(nc.empty());
                // Only the last WM_NCACTIVATE counts: the form may be drawn inactive for a moment
                // as long as it ends up active.
                EXPECT_EQ(nc.back().wParam, 1u);
                EXPECT_EQ(GetActiveWindow(), form);
            }
        } else {
            EXPECT_TRUE(states.empty());
        }
        EXPECT_EQ(Count(sub, WM_ACTIVATE), 0); // never activated, never deactivated
        DestroyWindow(form);
        // Leaves the application inactive, so that each case starts from the same state.
        Backend().SetNativeFocus(nullptr);
        Turn();
    }
}

TEST_F(WindowActivation, PopupActivatedAgainTakesItBackFromThePopupsItOpened) {
    HWND form = MakeActiveWindow({0, 0, 400, 300});
    HWND menu = MakeWindow({500, 10, 600, 110}, WS_EX_NOACTIVATE, form);
    HWND sub = MakeWindow({600, 10, 700, 110}, WS_EX_NOACTIVATE, menu);
    ShowWindow(menu, SW_SHOW);
    ShowWindow(sub, SW_SHOW);
    Turn();
    ClearLog();
    SetActiveWindow(sub); // already active: nothing changes
    EXPECT_EQ(Count(menu, WM_ACTIVATE) + Count(sub, WM_ACTIVATE), 0);
    SetActiveWindow(menu);
    EXPECT_EQ(ActivateStates(sub), std::vector<WPARAM>{WA_INACTIVE});
    EXPECT_EQ(reinterpret_cast<HWND>(MessagesOf(sub, {WM_ACTIVATE})[0].lParam), menu);
    // The menu gets no WM_ACTIVATE of its own, so it cannot rely on one to learn that its submenu
    // lost activation.
    EXPECT_EQ(Count(menu, WM_ACTIVATE), 0);
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(GetFocus(), form);
}

TEST_F(WindowActivation, ApplicationActivationIsSettledPerTurn) {
    HWND a = MakeActiveWindow({0, 0, 100, 100});
    HWND b = MakeActiveWindow({200, 0, 300, 100});
    ClearLog();
    // The desktop moving its focus between our own windows: no application change.
    Backend().SetNativeFocus(a);
    Turn();
    EXPECT_EQ(Count(a, WM_ACTIVATEAPP) + Count(b, WM_ACTIVATEAPP), 0);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);
    Backend().SetNativeFocus(nullptr);
    Turn();
    // WM_ACTIVATEAPP reaches b too, although a was the active window.
    EXPECT_EQ(Count(b, WM_ACTIVATEAPP), 1);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    // The log still holds the earlier step: WA_ACTIVE from the focus moving to a, then WA_INACTIVE
    // from it leaving the application.
    EXPECT_EQ(ActivateStates(a), (std::vector<WPARAM>{WA_ACTIVE, WA_INACTIVE}));
    ClearLog();
    Backend().SetNativeFocus(a);
    Turn();
    ASSERT_EQ(Count(b, WM_ACTIVATEAPP), 1);
    EXPECT_EQ(MessagesOf(b, {WM_ACTIVATEAPP})[0].wParam, 1u);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);
}

TEST_F(WindowActivation, FallbackPopups) {
    HWND form = MakeActiveWindow({0, 0, 400, 300});
    // An owned tool window is a popup; one first shown without activation too.
    HWND tool = MakeWindow({10, 10, 50, 50}, WS_EX_TOOLWINDOW, form);
    HWND quiet = MakeWindow({60, 10, 100, 50}, 0, form);
    HWND plain = MakeWindow({110, 10, 150, 50}, 0, form);
    HWND unownedTool = MakeWindow({160, 10, 200, 50}, WS_EX_TOOLWINDOW);
    // Must come before the checks: this first showing is what makes quiet a popup, whereas tool
    // counts as one unshown.
    ShowWindow(quiet, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsPopupWindow(tool));
    EXPECT_TRUE(IsPopupWindow(quiet));
    EXPECT_FALSE(IsPopupWindow(plain));
    // The tool window style is not enough without an owner.
    EXPECT_FALSE(IsPopupWindow(unownedTool));
    // A press never activates a popup, even when it answers MA_ACTIVATE.
    Click(quiet, {5, 5});
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(GetFocus(), form);
    // Focused explicitly, a fall-back popup takes the keys; the owner stays active.
    ShowWindow(tool, SW_SHOWNA);
    // An accepted SetFocus returns the previous holder, here the form.
    EXPECT_EQ(SetFocus(tool), form);
    EXPECT_EQ(GetFocus(), tool);
    EXPECT_EQ(GetActiveWindow(), form);
    Key(VK_RETURN);
    EXPECT_EQ(Count(tool, WM_KEYDOWN), 1);
    EXPECT_EQ(Count(tool, WM_CHAR), 1);
    EXPECT_EQ(Count(form, WM_KEYDOWN), 0);
    // A press on the owner takes the focus back.
    Click(form, {300, 200});
    EXPECT_EQ(GetFocus(), form);
    // A plain owned window shown with activation is a window of its own.
    ShowWindow(plain, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), plain);
}

TEST_F(WindowActivation, HiddenOrDestroyedActiveWindowHandsActivationToItsOwner) {
    HWND form = MakeActiveWindow({0, 0, 400, 300});
    HWND dialog = MakeWindow({50, 50, 150, 150}, 0, form);
    ShowWindow(dialog, SW_SHOW);
    Turn();
    EXPECT_EQ(GetActiveWindow(), dialog);
    ShowWindow(dialog, SW_HIDE);
    Turn();
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_EQ(GetFocus(), form);
    EXPECT_TRUE(ApplicationActive());
    ShowWindow(dialog, SW_SHOW);
    // No turn runs between showing and destroying, so the hand-over must also work for a dialog
    // activated just before.
    DestroyWindow(dialog);
    Turn();
    EXPECT_EQ(GetActiveWindow(), form);
    EXPECT_TRUE(ApplicationActive());
}

TEST_F(WindowActivation, FocusOnAHostedHandleComesBackOnReactivation) {
    HWND form = MakeActiveWindow({0, 0, 400, 300});
    std::vector<UINT> childMessages;
    HWND edit = CreateMessageWindow(
        [&](HWND W, UINT M, WPARAM P, LPARAM Q) -> LRESULT {
            if (M == WM_SETFOCUS || M == WM_KILLFOCUS || M == WM_KEYDOWN || M == WM_CHAR) childMessages.push_back(M);
            return DefWindowProc(W, M, P, Q);
        },
        form);
    SetFocus(edit);
    Key('X');
    // This key brings no WM_CHAR, unlike VK_RETURN in the fall-back popup test.
    EXPECT_EQ(childMessages, (std::vector<UINT>{WM_SETFOCUS, WM_KEYDOWN}));
    // The form loses the focus to its hosted handle but is still the window to reactivate below.
    EXPECT_EQ(Count(form, WM_KILLFOCUS), 1);
    HWND other = MakeActiveWindow({500, 0, 600, 100});
    EXPECT_EQ(GetFocus(), other);
    EXPECT_EQ(childMessages.back(), WM_KILLFOCUS);
    SetActiveWindow(form);
    // Reactivating the form returns the focus to the handle that last had it, not to the form
    // itself.
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(childMessages.back(), WM_SETFOCUS);
}

} // namespace
