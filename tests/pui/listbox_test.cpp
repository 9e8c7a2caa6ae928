// The scroll box, its bars and the list boxes on the headless test root.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/pui_test_root.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/listbox.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TRect;
using pui::test::TUiTestRoot;

// A 100 x 200 scroll box at (10, 10) with one child of the given height.
struct TScrollCase {
    TUiPtr<TUiTestRoot> Root = TUiTestRoot::Make(300, 300);
    TUiScrollBox* Box = nullptr;
    TUiPanel* Content = nullptr;
    int ContentPresses = 0;

    explicit TScrollCase(int ContentHeight) {
        Box = Root->NewChild<TUiScrollBox>();
        Box->SetBound(10, 10, 100, 200);
        Content = Box->NewChild<TUiPanel>();
        Content->SetBound(0, 0, 100, ContentHeight);
        Content->OnMouseDown = [this](plat::TObject*, plat::TMouseButton, plat::TShiftState, int, int) {
            ++ContentPresses;
        };
    }
    TUiScroll* Bar() const { return Box->VertScrollBar(); }
    // Root coordinates of a point in the vertical bar.
    int BarX() const { return 10 + Bar()->Left() + Bar()->Width() / 2; }
};

TEST(TUiScrollBox, ContentTallerThanTheAreaGivesPositionsAndThumb) {
    TScrollCase t(500);
    EXPECT_TRUE(t.Bar()->Visible());
    EXPECT_FALSE(t.Box->HorzScrollBar()->Visible());
    EXPECT_EQ(t.Box->VertMax(), 500);
    EXPECT_EQ(t.Bar()->GetBound(), (TRect{92, 0, 100, 200}));
    EXPECT_EQ(t.Bar()->Bar()->Height(), 80);
    EXPECT_EQ(t.Bar()->Bar()->Top(), 0);
    t.Box->SetVertPosition(400);
    EXPECT_EQ(t.Box->VertPosition(), 300);
    EXPECT_EQ(t.Bar()->Bar()->Top(), 120);
    EXPECT_EQ(t.Bar()->Bar()->Height(), 80);
    t.Box->SetVertPosition(-5);
    EXPECT_EQ(t.Box->VertPosition(), 0);

    // Content scrolls by the position: the child's root point moves up.
    t.Box->SetVertPosition(100);
    EXPECT_EQ(t.Content->ClientToScreen({0, 150}).Y, 60);
    EXPECT_EQ(t.Content->ScreenToClient({20, 60}).Y, 150);
    // The bar itself is not scrolled.
    EXPECT_EQ(t.Bar()->ClientToScreen({0, 0}), (plat::TPoint{102, 10}));
    EXPECT_EQ(t.Bar()->ScreenToClient({102, 10}), (plat::TPoint{0, 0}));
}

TEST(TUiScrollBox, WheelScrollsAThirdOfAPagePerNotch) {
    TScrollCase t(500);
    t.Box->SetVertPosition(150);
    t.Root->Wheel(120, 50, 50);
    EXPECT_EQ(t.Box->VertPosition(), 84);
    t.Root->Wheel(-240, 50, 50);
    EXPECT_EQ(t.Box->VertPosition(), 216);
    t.Root->Wheel(-120 * 10, 50, 50);
    EXPECT_EQ(t.Box->VertPosition(), 300);
}

TEST(TUiScrollBox, ThumbKeepsItsMinimumAndStaysInsideTheBar) {
    for (int content : {1000, 10000, 100000}) {
        TScrollCase t(content);
        for (int pos : {0, content / 2, content}) {
            t.Box->SetVertPosition(pos);
            const TUiBackground* thumb = t.Bar()->Bar();
            EXPECT_GE(thumb->Height(), 20) << content;
            EXPECT_GE(thumb->Top(), 0) << content;
            EXPECT_LE(thumb->Top() + thumb->Height(), t.Bar()->Height()) << content << " at " << pos;
        }
        EXPECT_EQ(t.Bar()->Bar()->Top() + t.Bar()->Bar()->Height(), 200) << content;
    }
}

TEST(TUiScrollBox, ContentAsHighAsTheAreaHidesTheBarAndResetsThePosition) {
    TScrollCase t(500);
    t.Box->SetVertPosition(300);
    t.Content->SetHeight(200);
    EXPECT_FALSE(t.Bar()->Visible());
    EXPECT_EQ(t.Box->VertPosition(), 0);
    EXPECT_EQ(t.Box->VertMax(), 200);
    t.Content->SetHeight(201);
    EXPECT_TRUE(t.Bar()->Visible());
    t.Box->SetShowVertScroll(false);
    EXPECT_FALSE(t.Bar()->Visible());
    EXPECT_EQ(t.Box->ClientRect(), (TRect{0, 0, 100, 200}));
}

TEST(TUiScrollBox, ClicksInTheBarPageAndNeverReachTheContentBeneath) {
    TScrollCase t(900);
    // Thumb 0..44: a click below it pages down one ClientRect height.
    t.Root->Click(t.BarX(), 10 + 150);
    EXPECT_EQ(t.Box->VertPosition(), 200);
    t.Root->Click(t.BarX(), 10 + 150);
    EXPECT_EQ(t.Box->VertPosition(), 400);
    // Thumb now at 89..133: above it pages up.
    t.Root->Click(t.BarX(), 10 + 20);
    EXPECT_EQ(t.Box->VertPosition(), 200);
    // A click on the thumb does nothing.
    const int thumbMid = t.Bar()->Bar()->Top() + t.Bar()->Bar()->Height() / 2;
    t.Root->Click(t.BarX(), 10 + thumbMid);
    EXPECT_EQ(t.Box->VertPosition(), 200);
    EXPECT_EQ(t.ContentPresses, 0);
    // Beside the bar the content gets the press, in content coordinates.
    int seenY = -1;
    t.Content->OnMouseDown = [&](plat::TObject*, plat::TMouseButton, plat::TShiftState, int, int Y) { seenY = Y; };
    t.Root->Press(20, 10 + 5);
    EXPECT_EQ(seenY, 205);
    t.Root->Release(20, 10 + 5);
}

TEST(TUiScrollBox, ThumbDragCapturesTheMouseAndScrollsByTheRatio) {
    TScrollCase t(500);
    // Thumb 0..80 on a 200 bar: the ratio is 500 / 120.
    t.Root->MoveTo(t.BarX(), 10 + 10);
    t.Root->Press(t.BarX(), 10 + 10);
    EXPECT_EQ(t.Root->CaptureCtrl(), t.Bar());
    // Off the bar while dragging: the capture keeps the moves coming.
    t.Root->MoveTo(20, 10 + 60, {plat::ssLeft});
    EXPECT_EQ(t.Box->VertPosition(), UiRound(50 * (500.0f / 120.0f)));
    t.Root->MoveTo(20, 10 + 400, {plat::ssLeft});
    EXPECT_EQ(t.Box->VertPosition(), 300);
    t.Root->Release(20, 10 + 400);
    EXPECT_EQ(t.Root->CaptureCtrl(), nullptr);
    EXPECT_EQ(t.ContentPresses, 0);
}

TEST(TUiScrollBox, BarIsThinAtRestAndFullWhileHovered) {
    TScrollCase t(500);
    t.Root->Bitmap().Buffer().Clear(0);
    t.Root->RePaint();
    const auto& px = t.Root->Bitmap().Buffer();
    const int inner = 10 + 92 + 1, outer = 10 + 92 + 6, y = 10 + 20; // left and right half, on the thumb
    EXPECT_NE(px.Pixel(inner, y), px.Pixel(outer, y));
    t.Root->MoveTo(t.BarX(), 10 + 150); // over the bar, not the thumb
    EXPECT_EQ(t.Bar()->Status(), usOver);
    EXPECT_EQ(px.Pixel(inner, y), px.Pixel(outer, y));
    t.Root->MoveTo(20, 20);
    EXPECT_EQ(t.Bar()->Status(), usNormal);
    t.Root->Bitmap().Buffer().Clear(0); // nothing here paints a background under the bar
    t.Root->RePaint();
    EXPECT_NE(px.Pixel(inner, y), px.Pixel(outer, y));
}

// ---- list boxes ------------------------------------------------------------------

struct TListCase {
    TUiPtr<TUiTestRoot> Root = TUiTestRoot::Make(300, 300);
    TUiSimpleListBox* List = nullptr;
    int Selections = 0;
    int ItemClicks = 0;
    TUiControl* LastClicked = nullptr;

    explicit TListCase(int Rows, int Height = 200) {
        List = Root->NewChild<TUiSimpleListBox>();
        List->SetBound(0, 0, 150, Height);
        for (int i = 0; i < Rows; ++i)
            List->AddItem("row " + std::to_string(i), nullptr);
        List->OnSelected = [this](plat::TObject*) { ++Selections; };
        List->OnItemClick = [this](plat::TObject*, TUiControl* Item) {
            ++ItemClicks;
            LastClicked = Item;
        };
    }
    // Root point in the middle of a row at the current scroll position.
    int RowY(int Index) const { return 1 + 24 * Index + 12 - List->VertPosition(); }
};

TEST(TUiListBox, ContentHeightOfRows) {
    TListCase empty(0);
    EXPECT_EQ(empty.List->GetContentSize().cy, 0);
    EXPECT_FALSE(empty.List->VertScrollBar()->Visible());

    TListCase three(3);
    three.List->SetChildInterval(2);
    three.List->ReAlign(nullptr);
    EXPECT_EQ(three.List->GetContentSize().cy, 76);
    EXPECT_EQ(three.List->GetItem(2)->Top(), 1 + 2 * 26);
    EXPECT_EQ(three.List->GetItem(2)->Width(), 148);
    three.List->GetItem(1)->SetVisible(false);
    EXPECT_EQ(three.List->GetContentSize().cy, 50);

    // Rows narrow by the bar once it shows.
    TListCase many(20);
    EXPECT_TRUE(many.List->VertScrollBar()->Visible());
    EXPECT_EQ(many.List->GetItem(0)->Width(), 150 - 1 - 8);
    EXPECT_EQ(many.List->VertMax(), 480);
}

// Rows added under a held layout are placed when it ends, where rows added
// one by one end up, and the bars follow then: each row the same few times
// however long the list (one by one, every row is placed again per add).
// Emptied (held or not, shown or not), the list hides its bar and scrolls
// back to the top.
TEST(TUiListBox, AHeldLayoutPlacesTheRowsWhenItEnds) {
    int perRow = 0;
    for (const int rows : {10, 40}) {
        TListCase oneByOne(rows);
        TListCase held(0);
        int placements = 0;
        held.List->BeginLayout();
        for (int i = 0; i < rows; ++i) {
            TUiSimpleListBoxItem* row = held.List->AddItem("row " + std::to_string(i), nullptr);
            row->OnSizeChanged = [&](plat::TObject*) { ++placements; };
        }
        EXPECT_EQ(placements, 0);
        EXPECT_FALSE(held.List->VertScrollBar()->Visible());
        held.Root->Flushed.clear();
        held.List->EndLayout();
        EXPECT_FALSE(held.Root->Flushed.empty()) << rows; // painted once the layout is in
        ASSERT_EQ(placements % rows, 0);
        if (perRow == 0) perRow = placements / rows;
        EXPECT_EQ(placements / rows, perRow) << rows;
        EXPECT_TRUE(held.List->VertScrollBar()->Visible());
        EXPECT_EQ(held.List->VertMax(), oneByOne.List->VertMax());
        for (int i = 0; i < rows; ++i)
            EXPECT_EQ(held.List->GetItem(i)->GetBound(), oneByOne.List->GetItem(i)->GetBound()) << i;

        for (TListCase* t : {&held, &oneByOne}) {
            t->List->SetVertPosition(30);
            ASSERT_EQ(t->List->VertPosition(), 30);
        }
        oneByOne.List->SetVisible(false); // no repaint to place the bars
        oneByOne.List->RemoveAll(true);
        held.List->BeginLayout();
        held.List->RemoveAll(true);
        held.List->AddItem("only", nullptr);
        held.List->EndLayout();
        for (TListCase* t : {&held, &oneByOne}) {
            EXPECT_FALSE(t->List->VertScrollBar()->Visible());
            EXPECT_EQ(t->List->VertPosition(), 0);
        }
        EXPECT_EQ(held.List->GetItem(0)->GetBound(), (TRect{1, 1, 149, 25}));
    }
}

TEST(TUiListBox, SelectionNotifiesOnce) {
    TListCase t(5);
    TUiSimpleListBoxItem* row1 = t.List->GetItem(1);
    TUiSimpleListBoxItem* row3 = t.List->GetItem(3);

    t.List->SetSelected(row1);
    EXPECT_EQ(t.Selections, 1);
    EXPECT_TRUE(row1->Selected());
    EXPECT_EQ(row1->Status(), usSelect);

    row3->SetSelected(true);
    EXPECT_EQ(t.Selections, 2);
    EXPECT_FALSE(row1->Selected());
    EXPECT_EQ(t.List->Selected(), row3);

    row3->SetSelected(false);
    EXPECT_EQ(t.Selections, 3);
    EXPECT_EQ(t.List->Selected(), nullptr);

    t.List->SetSelected(nullptr); // nil empties and still notifies
    EXPECT_EQ(t.Selections, 4);

    // A click on a row selects it once and clicks it once.
    t.Root->Click(20, t.RowY(2));
    EXPECT_EQ(t.Selections, 5);
    EXPECT_EQ(t.ItemClicks, 1);
    EXPECT_EQ(t.LastClicked, t.List->GetItem(2));
    EXPECT_EQ(t.List->GetItem(2)->Index(), 2);

    // A release on a child that handles no clicks clicks the row, once.
    auto* inner = t.List->GetItem(4)->NewChild<TUiLabel>();
    inner->SetBound(0, 0, 60, 24);
    t.Root->Click(10, t.RowY(4));
    EXPECT_EQ(t.ItemClicks, 2);
    EXPECT_EQ(t.Selections, 6);
    EXPECT_EQ(t.List->Selected(), t.List->GetItem(4));
    // Hovering the child hovers the row.
    t.Root->MoveTo(12, t.RowY(4));
    EXPECT_EQ(t.List->GetItem(4)->MouseStatus(), usOver);
}

TEST(TUiListBox, ClicksLandOnTheScrolledRow) {
    TListCase t(20, 100);
    t.List->SetVertPosition(48);
    t.Root->Click(20, 5); // content y 53: the third row
    EXPECT_EQ(t.LastClicked, t.List->GetItem(2));
}

TEST(TUiListBox, RemovingRowsAndTheSelection) {
    TListCase t(4);
    t.List->SetSelected(t.List->GetItem(2));
    t.Selections = 0;
    t.List->GetItem(0)->Free(); // not selected: quiet
    EXPECT_EQ(t.Selections, 0);
    t.List->RemoveChild(t.List->GetItem(1), true); // the selected one
    EXPECT_EQ(t.Selections, 1);
    EXPECT_EQ(t.List->Selected(), nullptr);
    EXPECT_EQ(t.List->Count(), 2);

    t.List->SetSelected(t.List->GetItem(0));
    t.Selections = 0;
    t.List->RemoveAll(true);
    EXPECT_EQ(t.Selections, 0);
    EXPECT_EQ(t.List->Selected(), nullptr);
    EXPECT_EQ(t.List->Count(), 0);
    EXPECT_EQ(t.List->GetContentSize().cy, 0);
}

TEST(TUiListBox, DisabledRowsAndBadIndexes) {
    TListCase t(3);
    t.List->GetItem(1)->SetEnabled(false);
    t.Root->Click(20, t.RowY(1));
    EXPECT_EQ(t.ItemClicks, 0);
    EXPECT_EQ(t.Selections, 0);
    EXPECT_FALSE(t.List->GetItem(1)->Selected());

    EXPECT_THROW(t.List->GetItem(t.List->Count()), std::out_of_range);
    EXPECT_THROW(t.List->GetItem(-1), std::out_of_range);

    // A row outside a list box only sets its own flag.
    auto* loose = t.Root->NewChild<TUiSimpleListBoxItem>();
    loose->SetSelected(true);
    EXPECT_TRUE(loose->Selected());
    EXPECT_EQ(t.Selections, 0);
}

TEST(TUiListBox, RowFreedFromItsOwnClickHandler) {
    TListCase t(3);
    t.List->OnItemClick = [&](plat::TObject*, TUiControl* Item) { Item->Free(); };
    t.Root->Click(20, t.RowY(1));
    EXPECT_EQ(t.List->Count(), 2);
    t.List->OnSelected = [&](plat::TObject*) { t.List->RemoveAll(true); };
    t.Root->Click(20, t.RowY(0));
    EXPECT_EQ(t.List->Count(), 0);
}

} // namespace
