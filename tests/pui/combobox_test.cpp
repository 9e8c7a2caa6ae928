// The PUI combo box in a PUI window on the headless window layer: items and
// the index, the drop-down's size and place, closing, hover and notices.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/pui/allocation_tracker.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/combobox.h"

namespace {

// Runs during static initialisation, before a test builds a control. Nothing reads the flag, hence
// maybe_unused.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

// Each test starts with a shown form holding an empty combo box at (20, 20), 150 by 24. Notices
// counts OnSelected calls, so tests that select something as preparation reset it before the step
// they measure.
class PuiComboBox : public pui_test::TPuiWindowFixture {
protected:
    // The base fixture comes first because the window is created on its backend. The native focus
    // needs the handle that CreateWnd makes.
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        Form.reset(TUiControl::Create<TUiWindow>());
        Form->SetBound(100, 100, 400, 300);
        Box = Form->NewChild<TUiComboBox>();
        Box->SetBound(20, 20, 150, 24);
        Box->OnSelected = [this](TObject*) { ++Notices; };
        ASSERT_TRUE(Form->CreateWnd(nullptr, poDesigned));
        Form->Show(true);
        Backend().SetNativeFocus(Form->GetWnd());
        Turn();
    }
    // The form goes before the base fixture tears down what its window runs on. Box is a child of
    // the form, so the pointer is stale from here on.
    void TearDown() override {
        Form.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }
    // Appends to what is there, so a second call adds more items and numbers their texts from 0
    // again.
    void Fill(int N) {
        for (int i = 0; i < N; ++i)
            Box->AddItem("Item " + std::to_string(i), nullptr);
    }
    // Several turns, so that work which one turn leaves for the next is also done before a test
    // looks.
    void Settle() {
        for (int i = 0; i < 3; ++i)
            Turn();
    }
    HWND ListHandle() const { return Box->ListWnd()->GetWnd(); }
    // Form client coordinates of the middle of a control.
    TPoint Middle(TUiControl* C) const {
        // Goes through screen coordinates because C may sit several levels below the form, where
        // its own bounds are relative to another parent.
        return Form->ScreenToClient(C->ClientToScreen({C->Width() / 2, C->Height() / 2}));
    }
    void ClickButton() {
        Click(Form->GetWnd(), Middle(Box->Btn()));
        Settle();
        Advance(1000); // the next press is no double click
    }

    TUiPtr<TUiWindow> Form;
    TUiComboBox* Box = nullptr;
    int Notices = 0;
};

TEST_F(PuiComboBox, ItemindexSetsTextAndNotifiesOnce) {
    Fill(3);
    Box->SetItemindex(2);
    EXPECT_EQ(Box->Text(), "Item 2");
    EXPECT_EQ(Box->Itemindex(), 2);
    EXPECT_EQ(Notices, 1);
    // With three items, index 5 becomes -1. The text stays, yet the change is still notified,
    // which makes two notices.
    Box->SetItemindex(5);
    EXPECT_EQ(Box->Itemindex(), -1);
    EXPECT_EQ(Box->Text(), "Item 2");
    EXPECT_EQ(Notices, 2);
    EXPECT_THROW(Box->GetItem(3), std::out_of_range);
    EXPECT_EQ(Box->GetItem(1)->Text(), "Item 1");
}

TEST_F(PuiComboBox, AddingAtABadIndexLeavesNothingBehind) {
    Fill(2);
    Box->AddItem("warm", nullptr, 1); // caches filled by a first item stay out of the count
    // Lets work left over from the warm-up item finish before allocations are counted.
    Turn();
    long net = 0;
    {
        test_support::Tracked tracked;
        EXPECT_THROW(Box->AddItem("Stray", nullptr, 9), std::out_of_range);
        // Read inside the block, while tracking still runs.
        net = tracked.Net();
    }
    // Releasing older memory may take the balance below zero; an item left behind by the throw
    // would take it above.
    EXPECT_LE(net, 0);
    EXPECT_EQ(Box->Count(), 3);
}

TEST_F(PuiComboBox, ClearKeepsTheText) {
    Fill(3);
    Box->SetItemindex(1);
    Notices = 0;
    Box->Clear();
    EXPECT_EQ(Box->Count(), 0);
    EXPECT_EQ(Box->Itemindex(), -1);
    EXPECT_EQ(Box->Text(), "Item 1");
    EXPECT_EQ(Notices, 0);
}

TEST_F(PuiComboBox, ListHeightIsCappedAndFitsFewItems) {
    Fill(3);
    auto* w = Box->List();
    const TSize few = w->FitList({});
    // Two nested frames add to the height: the list window's margins and those of the list box
    // inside it.
    const int margins = w->ChildMargins().Top + w->ChildMargins().Bottom + w->ListBox()->ChildMargins().Top +
                        w->ListBox()->ChildMargins().Bottom;
    // Three rows of 24 make 72.
    EXPECT_EQ(few.cy, 72 + margins);
    EXPECT_EQ(w->Height(), 72 + margins);
    EXPECT_EQ(w->Width(), 150);
    // Now 20 items, whose rows alone would need 480, so the cap of 300 decides.
    Fill(17);
    w->FitList({});
    EXPECT_EQ(w->Height(), 300);
}

TEST_F(PuiComboBox, ButtonOpensBelowAndAPressOutsideClosesWithoutSelecting) {
    Fill(3);
    Box->SetItemindex(0);
    Notices = 0;
    ClickButton();
    ASSERT_TRUE(Box->DroppedDown());
    // The drop-down must not take activation from the form when it opens.
    EXPECT_TRUE(GetWindowLongPtr(ListHandle(), GWL_EXSTYLE) & static_cast<intptr_t>(WS_EX_NOACTIVATE));
    TRect r;
    GetWindowRect(ListHandle(), r);
    const TPoint corner = Box->ClientToScreen({0, Box->Height()});
    EXPECT_EQ(r.Left, corner.X);
    EXPECT_GE(r.Top, corner.Y);
    // The box covers x 20 to 170 and the list hangs below it at the same width, so x = 300 misses
    // both.
    Click(Form->GetWnd(), {300, 250});
    Settle();
    EXPECT_FALSE(Box->DroppedDown());
    EXPECT_EQ(Box->Itemindex(), 0);
    EXPECT_EQ(Notices, 0);
}

TEST_F(PuiComboBox, PressOnTheButtonClosesTheOpenListForGood) {
    Fill(3);
    ClickButton();
    ASSERT_TRUE(Box->DroppedDown());
    // This press also lies outside the list. If closing on an outside press and the button's own
    // toggle both acted, the list would close and open again.
    ClickButton();
    EXPECT_FALSE(Box->DroppedDown());
    ClickButton();
    EXPECT_TRUE(Box->DroppedDown());
}

TEST_F(PuiComboBox, ClickingAnItemSelectsItOnceAndCloses) {
    Fill(3);
    ClickButton();
    ASSERT_TRUE(Box->DroppedDown());
    TUiControl* item = Box->GetItem(1);
    // The click goes to the list's own window, so the point is converted to that window's client
    // area; y = 12 is the middle of a 24 high row.
    const TPoint p = Box->List()->ScreenToClient(item->ClientToScreen({10, 12}));
    Click(ListHandle(), p);
    Settle();
    EXPECT_EQ(Box->Itemindex(), 1);
    EXPECT_EQ(Box->Text(), "Item 1");
    EXPECT_EQ(Notices, 1);
    EXPECT_FALSE(Box->DroppedDown());
}

TEST_F(PuiComboBox, HoveringTheButtonHoversTheBox) {
    MouseMove(Form->GetWnd(), Middle(Box->Btn()));
    EXPECT_EQ(Box->MouseStatus(), usOver);
    MouseMove(Form->GetWnd(), {300, 250});
    EXPECT_EQ(Box->MouseStatus(), usNormal);
    // The edit part counts as the box too, just like the button.
    MouseMove(Form->GetWnd(), Middle(Box->Edit()));
    EXPECT_EQ(Box->MouseStatus(), usOver);
}

TEST_F(PuiComboBox, NearTheBottomItOpensUpward) {
    Fill(5);
    // The box now ends at 944 or lower on the screen. Five rows need 120 more, which gives 1064
    // and passes the 1040 checked below.
    Form->SetTop(900);
    Turn();
    ClickButton();
    ASSERT_TRUE(Box->DroppedDown());
    TRect r;
    GetWindowRect(ListHandle(), r);
    const TPoint top = Box->ClientToScreen({0, 0});
    EXPECT_LE(r.Bottom, top.Y);
    EXPECT_LE(r.Bottom, 1040);
}

} // namespace
