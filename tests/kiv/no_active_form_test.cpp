// The non-activating drop-down on the headless window layer: what closes it,
// what its owner hears, and that the keys stay with the owner.
#include "ui/KivUI/no_active_form.h"

#include <gtest/gtest.h>

#include "tests/platform/vcl/vcl_fixture.h"

using namespace plat;
using namespace test_support;
using kiv::TKivNoActiveForm;

namespace {

class NoActiveFormTest : public TVclFixture {
protected:
    // An active owner form with a focused edit, and a shown drop-down below it.
    void Open() {
        // The owner is shown and focused before the drop-down exists, so later checks can tell
        // whether the drop-down took anything away. Each Turn lets the messages posted so far be
        // handled.
        Owner = MakeForm({100, 100, 400, 300});
        Edit = Make<TTestEdit>(Owner, {10, 10, 110, 40});
        Owner->Show();
        Turn();
        Owner->SetFocus();
        Edit->SetFocus();
        Turn();
        Drop = new TKivNoActiveForm(Owner);
        Drop->SetBoundsRect({110, 140, 260, 240});
        Drop->Show();
        Turn();
    }
    // True only when the form's own flag and its window agree that it is hidden.
    // EXPECT_FALSE(Closed()) therefore passes if either of them still shows.
    bool Closed() const { return !Drop->Visible() && !IsWindowVisible(Drop->Handle()); }

    TForm* Owner = nullptr;
    TTestEdit* Edit = nullptr;
    TKivNoActiveForm* Drop = nullptr;
};

TEST_F(NoActiveFormTest, StartsAsABorderlessNonActivatingPopupOwnedByTheOwnerForm) {
    Open();
    EXPECT_TRUE(Drop->AcceptMouseDown());
    EXPECT_EQ(Drop->BorderStyle(), bsNone);
    EXPECT_EQ(Drop->Position(), poDesigned);
    auto ex = static_cast<DWORD>(GetWindowLongPtr(Drop->Handle(), GWL_EXSTYLE));
    EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
    EXPECT_TRUE(GetWindowLongPtr(Drop->Handle(), GWL_STYLE) & WS_POPUP);
    // The window's owner and the form's own ParentHandle are separate records, so both are
    // compared with the owner form.
    EXPECT_EQ(GetOwner(Drop->Handle()), Owner->Handle());
    EXPECT_EQ(Drop->ParentHandle(), Owner->Handle());
    EXPECT_TRUE(Drop->FormShowing());
}

TEST_F(NoActiveFormTest, OwnedByAControlItTalksToThatControlsTopLevelWindow) {
    Open();
    // Two levels of panels lie between the form and the drop-down's owner, so taking the direct
    // parent's handle would not pass.
    auto* panel = Make<TTestPanel>(Owner, {0, 50, 200, 150});
    auto* inner = Make<TTestPanel>(panel, {5, 5, 100, 60});
    Turn();
    auto* drop = new TKivNoActiveForm(inner);
    drop->SetBoundsRect({0, 0, 50, 50});
    drop->Show();
    Turn();
    EXPECT_EQ(drop->ParentHandle(), Owner->Handle());
    EXPECT_EQ(GetOwner(drop->Handle()), Owner->Handle());
}

TEST_F(NoActiveFormTest, CloseMessagesAndApplicationDeactivationCloseIt) {
    struct Case {
        const char* Name;
        UINT Msg;
    };
    // Message 0 marks the case without a message: the application loses the native focus instead.
    for (const Case& c : {Case{"WM_USER+1", WM_USER + 1}, Case{"WM_USER+2", WM_USER + 2},
                          Case{"WM_USER+4", WM_USER + 4}, Case{"application deactivated", 0}}) {
        SCOPED_TRACE(c.Name);
        Open();
        ASSERT_TRUE(Drop->FormShowing());
        if (c.Msg)
            PostMessage(Drop->Handle(), c.Msg);
        else
            Backend().SetNativeFocus(nullptr);
        Turn();
        EXPECT_TRUE(Closed());
        EXPECT_FALSE(Drop->FormShowing());
        // Open overwrites the three pointers in each round, so the old forms are freed here. The
        // drop-down goes first: its owner would free it too, leaving Drop dangling for this
        // delete.
        delete Drop;
        delete Owner;
        Turn();
    }
}

// The cleared flag covers one press. The first WM_USER + 3 is swallowed and sets the flag again,
// so the second one closes the form.
TEST_F(NoActiveFormTest, ControlPressIsIgnoredOnceWhenAcceptMouseDownIsCleared) {
    Open();
    Drop->SetAcceptMouseDown(false);
    PostMessage(Drop->Handle(), WM_USER + 3);
    Turn();
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(Drop->AcceptMouseDown());
    PostMessage(Drop->Handle(), WM_USER + 3);
    Turn();
    EXPECT_TRUE(Closed());
}

TEST_F(NoActiveFormTest, ActivationIsForwardedToTheOwnerAsNcActivate) {
    Open();
    std::vector<std::pair<WPARAM, LPARAM>> nc;
    auto old = Owner->WindowProc;
    // Wraps the owner's window procedure to record WM_NCACTIVATE and then passes every message on.
    // The lambda refers to the local vector, so the old procedure must be put back before the test
    // returns.
    Owner->WindowProc = [&nc, old](TMessage& M) {
        if (M.Msg == WM_NCACTIVATE) nc.emplace_back(M.WParam, M.LParam);
        old(M);
    };
    bool deactivated = false;
    Drop->OnDeactivate = [&](TObject*) { deactivated = true; };
    // The high word and the LPARAM of 77 must not reach the owner: it gets plain WA_ACTIVE and 0.
    SendMessage(Drop->Handle(), WM_ACTIVATE, WA_ACTIVE | (1u << 16), 77);
    SendMessage(Drop->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(nc.size(), 2u);
    EXPECT_EQ(nc[0], (std::pair<WPARAM, LPARAM>{WA_ACTIVE, 0}));
    EXPECT_EQ(nc[1], (std::pair<WPARAM, LPARAM>{WA_INACTIVE, 0}));
    EXPECT_FALSE(Drop->Active());
    EXPECT_FALSE(deactivated);
    Owner->WindowProc = old;
}

TEST_F(NoActiveFormTest, NeverTakesActivationOrTheKeys) {
    Open();
    ASSERT_NE(Backend().Native(Drop->Handle()), nullptr);
    EXPECT_TRUE(Backend().Native(Drop->Handle())->Popup);
    EXPECT_EQ(GetActiveWindow(), Owner->Handle());
    EXPECT_EQ(GetFocus(), Edit->Handle());
    Click(Drop->Handle(), {20, 20});
    Turn();
    // The real click above shows the effect; this asks for the answer itself, which lets the click
    // through without activating the window.
    EXPECT_EQ(SendMessage(Drop->Handle(), WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(Owner->Handle()), 0),
              MA_NOACTIVATE);
    // The direct call must be refused as well, with the edit keeping the focus.
    EXPECT_EQ(SetFocus(Drop->Handle()), nullptr);
    Turn();
    EXPECT_EQ(GetActiveWindow(), Owner->Handle());
    EXPECT_EQ(GetFocus(), Edit->Handle());
    EXPECT_FALSE(Drop->Active());
    EXPECT_FALSE(Closed());
    for (HWND h : Backend().ActivationRequests())
        EXPECT_NE(h, Drop->Handle());
    EXPECT_EQ(Backend().NativeFocus(), Owner->Handle());
    // Watching starts just before the key, so the counts hold nothing from the clicks and focus
    // calls above.
    Watch(Edit);
    Watch(Drop);
    Type("k");
    Turn();
    EXPECT_EQ(CountOf(Edit, WM_CHAR), 1);
    EXPECT_EQ(CountOf(Drop, WM_CHAR), 0);
}

} // namespace
