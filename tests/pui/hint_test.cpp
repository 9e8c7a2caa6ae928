// Tooltips of PUI controls on the headless layer's manual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/hint.h"
#include "ui/pui/window.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

class PuiHint : public pui_test::TPuiWindowFixture {
protected:
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        // Windows install the tooltip hook once per process; a test root that ran
        // before may have put its own back since, so these tests install it themselves.
        TUiHint::Install();
        Wnd.reset(TUiControl::Create<TUiWindow>());
        Wnd->SetBound(100, 100, 300, 200);
        Wnd->CreateWnd(nullptr, poDesigned);
        A = AddButton(10, "First tip");
        B = AddButton(110, "Second tip");
        Wnd->Show();
        Turn();
        H = Wnd->GetWnd();
    }
    void TearDown() override {
        Wnd.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }
    TUiButton* AddButton(int X, const std::string& Hint) {
        auto* b = Wnd->NewChild<TUiButton>();
        b->SetAutoSize(false);
        b->SetBound(X, 10, 80, 30);
        b->SetShowHint(true);
        b->SetHint(Hint);
        return b;
    }
    std::string Shown() { return TUiHint::Current() ? TUiHint::Current()->Caption() : std::string(); }

    TUiPtr<TUiWindow> Wnd;
    TUiButton* A = nullptr;
    TUiButton* B = nullptr;
    HWND H = nullptr;
};

TEST_F(PuiHint, ShownBelowTheMouseAndHiddenAfterASecond) {
    MouseMove(H, {20, 20});
    ASSERT_EQ(Shown(), "First tip");
    TRect r;
    GetWindowRect(TUiHint::Current()->Handle(), r);
    EXPECT_EQ(r.Left, 120);
    EXPECT_EQ(r.Top, 120 + 15);
    EXPECT_TRUE(IsWindowVisible(TUiHint::Current()->Handle()));
    MouseMove(H, {30, 25}); // moving over the client area leaves it
    EXPECT_EQ(Shown(), "First tip");
    Advance(999);
    EXPECT_EQ(Shown(), "First tip");
    Advance(1);
    EXPECT_EQ(Shown(), "");
}

// A window at 150 % shows its tips at 150 %: text and margins, not a strip of 96-dpi text.
TEST_F(PuiHint, ATipTakesItsWindowsScale) {
    const auto shown = [&] {
        MouseMove(H, {150, 150});
        MouseMove(H, {20, 20});
        EXPECT_EQ(Shown(), "First tip");
        TRect r;
        GetWindowRect(TUiHint::Current()->Handle(), r);
        return r;
    };
    const TRect at100 = shown();
    const int font = TUiHint::Current()->Font().Height();
    Wnd->SetDfactor(1.5);
    Turn();
    const TRect at150 = shown();
    EXPECT_EQ(TUiHint::Current()->Font().Height(), static_cast<int>(std::lround(font * 1.5)));
    EXPECT_NEAR(at150.Height(), at100.Height() * 1.5, 2);
    EXPECT_NEAR(at150.Width(), at100.Width() * 1.5, 4);
}

// A short tip goes after a second; a longer one stays as long as a slow
// reader takes to read it (a row's whole error reason), up to a minute.
// Characters count, not bytes.
TEST_F(PuiHint, ALongerTipStaysUntilItCanBeRead) {
    const std::string reason = "Error:Cannot write \"/home/user/Videos/Converted/Holiday at the lake, "
                               "July (1080p).mp4\": No space left on device (28 MB free, 1.4 GB needed)";
    const struct {
        const char* Name;
        std::string Text;
        unsigned AtLeast, AtMost;
    } cases[] = {
        {"a button's name", "Close", 1000, 1000},
        {"fifteen accented letters", "ÄÖÜäöüßÄÖÜäöüßé", 1000, 1000},
        {"a whole error reason", reason, 9000, 12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const unsigned delay = TUiHint::ShowDelayFor(c.Text);
        EXPECT_GE(delay, c.AtLeast);
        EXPECT_LE(delay, c.AtMost);
        A->SetHint(c.Text);
        MouseMove(H, {250, 150}); // off the button: its tip goes
        MouseMove(H, {20, 20});
        ASSERT_EQ(Shown(), c.Text);
        Advance(delay - 1);
        EXPECT_EQ(Shown(), c.Text);
        Advance(1);
        EXPECT_EQ(Shown(), "");
    }
    EXPECT_EQ(TUiHint::ShowDelayFor(std::string(1 << 20, 'x')), 60000u);
}

TEST_F(PuiHint, KeysAndButtonsHideIt) {
    MouseMove(H, {20, 20});
    ASSERT_EQ(Shown(), "First tip");
    Key(VK_SHIFT);
    EXPECT_EQ(Shown(), "");
    MouseMove(H, {120, 20});
    ASSERT_EQ(Shown(), "Second tip");
    MouseDown(H, {120, 20});
    EXPECT_EQ(Shown(), "");
    MouseUp(H, {120, 20});
}

TEST_F(PuiHint, SecondReplacesTheFirst) {
    MouseMove(H, {20, 20});
    THintWindow* first = TUiHint::Current();
    ASSERT_NE(first, nullptr);
    MouseMove(H, {120, 20});
    EXPECT_EQ(Shown(), "Second tip");
    // Only one tooltip window is left, and keys still reach the new one's hook.
    int hints = 0;
    for (HWND w : TopLevelWindows())
        hints += GetClassName(w) == "THintWindow";
    EXPECT_EQ(hints, 1);
    Key(VK_SHIFT);
    EXPECT_EQ(Shown(), "");
}

// A control at the bottom of the work area (a maximised window's bottom bar):
// its tip, which does not fit below the pointer, goes above it, so the click
// that follows reaches the control, not the tip.
TEST_F(PuiHint, ATipThatDoesNotFitBelowThePointerGoesAboveIt) {
    const TRect wa = Screen->WorkAreaRect();
    SetWindowPos(H, nullptr, 100, wa.Bottom - 50, 300, 50, SWP_NOZORDER | SWP_NOACTIVATE);
    Turn();
    int clicks = 0;
    A->OnClick = [&](TObject*) { ++clicks; };
    const TPoint at{20, 36}; // the button's lower edge
    MouseMove(H, at);
    ASSERT_EQ(Shown(), "First tip");
    TRect tip;
    GetWindowRect(TUiHint::Current()->Handle(), tip);
    TPoint pointer;
    GetCursorPos(pointer);
    EXPECT_LE(tip.Bottom, pointer.Y) << "over the pointer";
    EXPECT_GE(tip.Top, wa.Top);
    MouseDown(H, at);
    MouseUp(H, at);
    EXPECT_EQ(clicks, 1);
}

TEST_F(PuiHint, EmptyHintAndCancelWithoutTooltipDoNothing) {
    A->SetHint("");
    MouseMove(H, {20, 20});
    EXPECT_EQ(TUiHint::Current(), nullptr);
    TUiHint::CancelHint();
    EXPECT_EQ(TUiHint::Current(), nullptr);
    MouseMove(H, {250, 150}); // the window itself has no hint
    EXPECT_EQ(TUiHint::Current(), nullptr);
}

} // namespace
