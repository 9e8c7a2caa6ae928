// The popup menu on the headless window layer: the item tree, placement of
// the three levels on monitors we choose, mouse, wheel, shortcuts and close
// paths on the manual clock, and what each level draws and presents.
#include "ui/KivUI/popup_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"

using namespace plat;
using namespace test_support;
using kiv::TKivMenuItem;
using kiv::TKivPopupMenu;

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

constexpr TRect kScreen{0, 0, 1920, 1080};
// The work area ends 40 pixels above the bottom of the screen, so the tests can tell a menu held
// to the work area (1040) from one held to the monitor's bounds (1080).
constexpr TRect kWork{0, 0, 1920, 1040};

// These four helpers take a pixel apart as alpha, red, green and blue from the top byte down. For
// example 0xC8FFFFFF gives an alpha of 200 and 255 for each colour.
uint8_t A(TColor32 C) {
    return C >> 24;
}
uint8_t R(TColor32 C) {
    return (C >> 16) & 0xFF;
}
uint8_t G(TColor32 C) {
    return (C >> 8) & 0xFF;
}
uint8_t B(TColor32 C) {
    return C & 0xFF;
}

// The key data is 0, so a message made here never carries the Alt bit. A test that needs Alt
// builds its own message with bit 29 set.
TMessage KeyMsg(TKeyCode Key) {
    return TMessage{WM_KEYDOWN, Key, 0, 0};
}

// Each test gets a focused owner form and an empty menu that belongs to it. The window layer is a
// headless back end and time moves only through Advance, so the pauses and repeat intervals can be
// checked to the millisecond. Item rectangles and windows exist only after Popup, so the helpers
// that read them must follow a Popup and usually a Turn.
class PopupMenuTest : public TVclFixture {
protected:
    // The monitor is set before the form and the menu are created, so both start out on the known
    // screen at 96 DPI with per-pixel alpha. Turn then lets the focus change settle before the
    // menu is made.
    void SetUp() override {
        TVclFixture::SetUp();
        SetScreen(96, true);
        Owner = ShowForm({100, 100, 500, 400});
        Owner->SetFocus();
        Turn();
        Menu = new TKivPopupMenu(Owner);
    }
    // The menu goes first, while its owner form and the back end still exist, and a Turn handles
    // what its closing posted before the base fixture takes the rest down. Menu may be null here,
    // which delete accepts.
    void TearDown() override {
        delete Menu;
        Turn();
        TVclFixture::TearDown();
    }
    // Replaces the whole monitor list with one primary screen. A Dpi of 96 stands for a factor of
    // 1.0 and 120 for 1.25; PerPixel decides whether the menu can have a translucent shadow at
    // all.
    void SetScreen(int Dpi, bool PerPixel) {
        TMonitorInfo m;
        m.Bounds = kScreen;
        m.WorkArea = kWork;
        m.Dpi = Dpi;
        m.Primary = true;
        Backend().SetMonitors({m});
        Backend().SetPerPixelAlpha(PerPixel);
    }
    // A null Parent adds to the first level. Caption and name get the same text, so the items can
    // be found by name; the caption "-" makes a separator.
    TKivMenuItem* Add(TKivMenuItem* Parent, const std::string& Caption) {
        TKivMenuItem* item = Parent ? Parent->AddItem() : Menu->AddItem();
        item->SetCaption(Caption);
        item->SetName(Caption);
        return item;
    }
    // First level: "A" (children "A1" (children "A1x", "A1y"), "A2"), "B", "C".
    void Tree() {
        // The items are added in display order, so Menu->Items(2) is "C" and ItemA->Items(1) is
        // "A2". Tests rely on these indexes for the items that have no field of their own.
        ItemA = Add(nullptr, "A");
        ItemA1 = Add(ItemA, "A1");
        Add(ItemA1, "A1x");
        Add(ItemA1, "A1y");
        Add(ItemA, "A2");
        ItemB = Add(nullptr, "B");
        Add(nullptr, "C");
    }
    // Gives null while the level has no form. Tests use that both to see that a level is closed
    // and, through ASSERT_TRUE, to stop before they touch a window that did not open.
    HWND Wnd(int L) const {
        auto* f = Menu->Level(L).Form;
        return f ? f->Handle() : nullptr;
    }
    // The rectangle is in screen coordinates and takes in the shadow, which is why the placement
    // tests correct it by the margins of OutAlphaBox before they compare it with the body's place.
    TRect WindowRect(int L) const {
        TRect r;
        GetWindowRect(Wnd(L), r);
        return r;
    }
    // The point is in the client coordinates of the item's own level window, so it must be paired
    // with Wnd of that same level. It means something only once the level has been laid out.
    TPoint Mid(const TKivMenuItem* I) const {
        TRect r = I->ItemRect();
        return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    }
    void Hover(int L, TKivMenuItem* I) { MouseMove(Wnd(L), Mid(I)); }
    // Hovering starts the submenu pause and 300 ms on the manual clock is exactly its length, so
    // the next level is open on return if the item has children and is still hovered.
    void OpenSub(int L, TKivMenuItem* I) {
        Hover(L, I);
        Advance(300);
    }
    // Runs the loop first, because several close paths only post a message. It then checks two
    // things that could disagree: no visible top-level window besides the owner form, and a menu
    // that holds no level form and reports itself closed.
    bool AllClosed() {
        Turn();
        for (HWND h : TopLevelWindows())
            if (h != Owner->Handle() && IsWindowVisible(h)) return false;
        return !Menu->MenuShowing() && !Wnd(0) && !Wnd(1) && !Wnd(2);
    }
    // Returns the level's live bitmap and not a copy, so a reference taken once shows later
    // redraws, such as the highlight after a hover. The level must be open, since Draw is
    // dereferenced unchecked.
    const TBitmap32& Frame(int L) const { return *Menu->Level(L).Draw; }

    TForm* Owner = nullptr;
    // A test may delete the menu itself, but must then leave null or another menu here, because
    // TearDown deletes whatever this points to.
    TKivPopupMenu* Menu = nullptr;
    // These stay null until Tree() fills them, and they are not reset when a test deletes the
    // items.
    TKivMenuItem* ItemA = nullptr;
    TKivMenuItem* ItemA1 = nullptr;
    TKivMenuItem* ItemB = nullptr;
};

// ---- The item tree ----

TEST_F(PopupMenuTest, NewItemDefaults) {
    TKivMenuItem* i = Menu->AddItem();
    EXPECT_TRUE(i->Enabled());
    EXPECT_TRUE(i->Visible());
    EXPECT_FALSE(i->Checked());
    EXPECT_EQ(i->ImgIndex(), -1);
    EXPECT_EQ(i->ShortCut(), 0);
    EXPECT_TRUE(i->AutoClose());
    EXPECT_EQ(i->GroupIndex(), 0);
    EXPECT_EQ(i->Level(), 0);
    EXPECT_EQ(i->Parent(), nullptr);
    EXPECT_EQ(i->PopupMenu(), Menu);
    // Level is counted from the chain of parents: a first-level item is 0, its child 1 and its
    // grandchild 2, and each of them still finds the menu at the root.
    TKivMenuItem* c = i->AddItem();
    TKivMenuItem* g = c->AddItem();
    EXPECT_EQ(c->Level(), 1);
    EXPECT_EQ(g->Level(), 2);
    EXPECT_EQ(g->Parent(), c);
    EXPECT_EQ(g->PopupMenu(), Menu);
}

TEST_F(PopupMenuTest, RadioGroupsUncheckTheirCheckedSiblingsOnly) {
    TKivMenuItem* top = Add(nullptr, "top");
    // This item has the default group 0, the same as three of the children below, so it shows that
    // a group is limited to one list of siblings.
    top->SetRadioItem(true);
    top->SetChecked(true);
    TKivMenuItem* parent = Add(nullptr, "p");
    std::vector<TKivMenuItem*> kids;
    // The group is set before the check, since checking is what clears the siblings. Traced
    // through: the second 0 unchecks the first, the third unchecks the second, and the items of
    // groups 1 and -1 touch nobody, so kids 2, 3 and 4 end up checked.
    for (int g : {0, 0, 0, 1, -1}) {
        TKivMenuItem* k = Add(parent, "k");
        k->SetRadioItem(true);
        k->SetGroupIndex(g);
        k->SetChecked(true);
        kids.push_back(k);
    }
    // The last checked one of group 0 unchecked the earlier ones.
    EXPECT_FALSE(kids[0]->Checked());
    EXPECT_FALSE(kids[1]->Checked());
    EXPECT_TRUE(kids[2]->Checked());
    // Checking the first again moves the mark within group 0 from the third item back to the
    // first.
    kids[0]->SetChecked(true);
    EXPECT_TRUE(kids[0]->Checked());
    EXPECT_FALSE(kids[2]->Checked());
    EXPECT_TRUE(kids[3]->Checked()) << "another group";
    EXPECT_TRUE(top->Checked()) << "not a sibling";
    // Group -1 changes nothing else.
    TKivMenuItem* loose = Add(parent, "loose");
    // kids[4] is in group -1 too and must stay checked, which shows that -1 means no group and not
    // a group of its own.
    loose->SetRadioItem(true);
    loose->SetGroupIndex(-1);
    loose->SetChecked(true);
    EXPECT_TRUE(kids[0]->Checked());
    EXPECT_TRUE(kids[4]->Checked());
}

TEST_F(PopupMenuTest, GetItemByNameTakesTheLowerIndexAndSkipsChildren) {
    // Two items share the name "x" and the search returns the earlier one. A child's name is not
    // found from the first level, and "X" does not match "x", so the comparison respects case.
    TKivMenuItem* a = Add(nullptr, "x");
    Add(nullptr, "x");
    TKivMenuItem* p = Add(nullptr, "p");
    Add(p, "child");
    EXPECT_EQ(Menu->MenuItems().GetItemByName("x"), a);
    EXPECT_EQ(Menu->MenuItems().GetItemByName("child"), nullptr);
    EXPECT_EQ(Menu->MenuItems().GetItemByName("X"), nullptr);
}

TEST_F(PopupMenuTest, InsertItemAcceptsMinusOneToCount) {
    Add(nullptr, "a");
    Add(nullptr, "b");
    // With two items, index 2 equals Count and appends. After that Count is 3, so 4 and -2 are
    // both out of range: they give null and must leave the count at 3.
    TKivMenuItem* end = Menu->InsertItem(Menu->Count());
    EXPECT_EQ(Menu->Items(2), end);
    EXPECT_EQ(Menu->InsertItem(Menu->Count() + 1), nullptr);
    EXPECT_EQ(Menu->InsertItem(-2), nullptr);
    EXPECT_EQ(Menu->Count(), 3);
    // -1 is the other way to append, so the new item lands at index 3. The insert at 0 after it
    // shifts the rest up by one, which makes Items(1) the old "a".
    TKivMenuItem* appended = Menu->InsertItem(-1);
    EXPECT_EQ(Menu->Items(3), appended);
    TKivMenuItem* first = Menu->InsertItem(0);
    EXPECT_EQ(Menu->Items(0), first);
    // The same on an item.
    TKivMenuItem* p = Menu->Items(1);
    // The item has no children yet, so 1 is already past its Count of 0 and is refused, while 0
    // and -1 both work on an empty list.
    EXPECT_EQ(p->InsertItem(1), nullptr);
    TKivMenuItem* c0 = p->InsertItem(0);
    TKivMenuItem* c1 = p->InsertItem(-1);
    EXPECT_EQ(p->Items(0), c0);
    EXPECT_EQ(p->Items(1), c1);
    EXPECT_EQ(c1->Parent(), p);
    EXPECT_EQ(c1->Level(), 1);
    EXPECT_EQ(Menu->Items(-1), nullptr);
    EXPECT_EQ(Menu->Items(Menu->Count()), nullptr);
}

TEST_F(PopupMenuTest, DeleteItemOfAChildWorksOnlyThroughItsParent) {
    TKivMenuItem* p = Add(nullptr, "p");
    TKivMenuItem* c = Add(p, "c");
    std::vector<TKivMenuItem*> told;
    // The event must come once for an item that is really deleted and not for a refused call. The
    // pointers kept in told are compared by address only, because the items are gone by then.
    Menu->OnMenuItemDataDelete = [&](TObject* S, TKivMenuItem* I) {
        EXPECT_EQ(S, Menu);
        told.push_back(I);
    };
    // The menu's own list holds first-level items, so asking it to delete a child leaves the child
    // with its parent and raises no event.
    Menu->DeleteItem(c);
    EXPECT_EQ(p->Count(), 1);
    EXPECT_TRUE(told.empty());
    p->DeleteItem(c);
    EXPECT_EQ(p->Count(), 0);
    EXPECT_EQ(told, std::vector<TKivMenuItem*>{c});
    // A first-level item through an item does nothing.
    TKivMenuItem* q = Add(nullptr, "q");
    // The reverse case: q is not a child of p, so the menu still counts both p and q until the
    // menu itself is asked.
    p->DeleteItem(q);
    EXPECT_EQ(Menu->Count(), 2);
    Menu->DeleteItem(q);
    EXPECT_EQ(Menu->Count(), 1);
}

TEST_F(PopupMenuTest, ClonedMenusShareTheTreeAndClearLeavesIt) {
    Tree();
    auto* other = new TKivPopupMenu(Owner);
    // The clone refers to the first menu's tree instead of copying it. Its count is therefore 3 at
    // once, and its Clear must not empty a tree that it does not own.
    other->CloneList(&Menu->MenuItems());
    EXPECT_TRUE(other->CloneMode());
    EXPECT_EQ(other->Count(), 3);
    other->Clear();
    EXPECT_EQ(Menu->Count(), 3);
    EXPECT_EQ(other->Count(), 3);
    // The owner of the tree going leaves the clone with an empty tree.
    delete Menu;
    Menu = nullptr;
    EXPECT_EQ(other->Count(), 0);
    // The clone takes the deleted menu's place, so TearDown deletes it like any other.
    Menu = other;
}

TEST_F(PopupMenuTest, NoDeletePathLeavesAStaleShortcut) {
    struct Case {
        const char* Name;
        std::function<void(TKivMenuItem* Top, TKivMenuItem* Kid)> Delete;
    };
    // Every path removes kid together with grand below it, whichever object the deletion starts
    // from: the menu, the parent item or the item itself. A path that forgot the grandchild would
    // leave a dangling entry in the shortcut list.
    const std::vector<Case> cases = {
        {"menu DeleteItem of the parent", [&](TKivMenuItem* T, TKivMenuItem*) { Menu->DeleteItem(T); }},
        {"item DeleteItem", [&](TKivMenuItem* T, TKivMenuItem* K) { T->DeleteItem(K); }},
        {"ClearChildItem", [&](TKivMenuItem* T, TKivMenuItem*) { T->ClearChildItem(); }},
        {"Clear", [&](TKivMenuItem*, TKivMenuItem*) { Menu->Clear(); }},
        {"destructor", [&](TKivMenuItem*, TKivMenuItem* K) { delete K; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Some cases leave the top item in the menu, so each round starts from an empty one.
        Menu->Clear();
        TKivMenuItem* top = Add(nullptr, "top");
        TKivMenuItem* kid = Add(top, "kid");
        TKivMenuItem* grand = Add(kid, "grand");
        int clicks = 0;
        kid->SetShortCut(VK_F5);
        grand->SetShortCut(VK_DELETE);
        kid->OnClick = grand->OnClick = [&](TObject*) { ++clicks; };
        // Both shortcuts must be registered first, or the counts of 0 after the deletion would
        // prove nothing.
        ASSERT_EQ(Menu->ShortCutList().size(), 2u);
        c.Delete(top, kid);
        // The items are already destroyed here; the count compares bare addresses and must not
        // look into them.
        for (TKivMenuItem* gone : {kid, grand})
            EXPECT_EQ(std::count(Menu->ShortCutList().begin(), Menu->ShortCutList().end(), gone), 0);
        // The keys are tried as well, since a stale entry would show as a handled message or as a
        // click from a deleted item.
        TMessage f5 = KeyMsg(VK_F5), del = KeyMsg(VK_DELETE);
        EXPECT_FALSE(Menu->DoWithShortCut(f5));
        EXPECT_FALSE(Menu->DoWithShortCut(del));
        EXPECT_EQ(clicks, 0);
    }
}

TEST_F(PopupMenuTest, ShortcutsReachVisibleEnabledItemsOnly) {
    Tree();
    TKivMenuItem* a1 = ItemA1;
    int clicks = 0;
    a1->SetShortCut(VK_F5);
    a1->OnClick = [&](TObject* S) {
        EXPECT_EQ(S, a1);
        ++clicks;
    };
    EXPECT_EQ(ShortCutToText(a1->ShortCut()), "F5");
    TMessage m = KeyMsg(VK_F5);
    // The disabled and the hidden state are tested one at a time, each with the other condition
    // met, so each alone is seen to block the shortcut.
    a1->SetEnabled(false);
    EXPECT_FALSE(Menu->DoWithShortCut(m));
    a1->SetEnabled(true);
    a1->SetVisible(false);
    EXPECT_FALSE(Menu->DoWithShortCut(m));
    a1->SetVisible(true);
    TMessage other = KeyMsg(VK_DELETE);
    EXPECT_FALSE(Menu->DoWithShortCut(other));
    // With the menu open, a shortcut counts as choosing the item: it clicks once and closes the
    // menu, although the item's own level was never opened.
    Menu->Popup(200, 200, false);
    Turn();
    EXPECT_TRUE(Menu->DoWithShortCut(m));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(AllClosed());
}

TEST_F(PopupMenuTest, ShortcutsCompareTheModifiers) {
    Tree();
    int clicks = 0;
    ItemB->SetShortCut(scCtrl | 'S');
    ItemB->OnClick = [&](TObject*) { ++clicks; };
    EXPECT_EQ(ShortCutToText(ItemB->ShortCut()), "Ctrl+S");
    TMessage s = KeyMsg('S');
    EXPECT_FALSE(Menu->DoWithShortCut(s));
    // The message is the same as before; Ctrl is taken from the keyboard state, so holding it down
    // is what makes the shortcut match. The menu is not open here, which shows that shortcuts work
    // without a Popup.
    KeyDown(VK_CONTROL);
    EXPECT_TRUE(Menu->DoWithShortCut(s));
    KeyUp(VK_CONTROL);
    EXPECT_EQ(clicks, 1);
    // Alt comes from the key data.
    ItemB->SetShortCut(scAlt | VK_F5);
    // In a Windows key message bit 29 of the key data tells that Alt is down. The plain F5 has a
    // key data of 0 and must not match the Alt+F5 shortcut.
    TMessage plain = KeyMsg(VK_F5), alt{WM_SYSKEYDOWN, VK_F5, 1 << 29, 0};
    EXPECT_FALSE(Menu->DoWithShortCut(plain));
    EXPECT_TRUE(Menu->DoWithShortCut(alt));
    EXPECT_EQ(clicks, 2);
}

// ---- Placement ----

TEST_F(PopupMenuTest, FirstLevelKeepsInsideTheWorkArea) {
    Tree();
    const TRect box = Menu->OutAlphaBox();
    // The shadow is 6 pixels wide on the left at 96 DPI. The window therefore starts at 294 for a
    // popup at 300, which puts the visible body exactly at the asked point.
    ASSERT_EQ(box.Left, 6);
    Menu->Popup(300, 200, false);
    Turn();
    ASSERT_TRUE(Wnd(0));
    EXPECT_EQ(WindowRect(0).Left, 300 - box.Left);
    EXPECT_EQ(WindowRect(0).Top, 200 - box.Top);
    EXPECT_TRUE(IsWindowVisible(Wnd(0)));

    Menu->Popup(1900, 200, false);
    Turn();
    // On the right the window is held in with its shadow and a further box.Left pixels. A level
    // 160 wide would start at 1920 - 160 - 6 = 1754.
    EXPECT_EQ(WindowRect(0).Left, kWork.Right - Menu->Level(0).Width - box.Left);

    // Only 10 pixels of the work area remain below 1030, so the level has to move up. Here the
    // shadow may hang over the edge and just the body is held inside.
    Menu->Popup(300, 1030, false);
    Turn();
    // The body (inside the shadow) ends at the work area's bottom.
    EXPECT_EQ(WindowRect(0).Bottom - box.Bottom, kWork.Bottom);

    auto* bind = Make<TTestPanel>(Owner, {10, 250, 110, 280});
    Turn();
    // With a bound control the level goes above that control instead of merely up to the work
    // area, so the body's bottom meets the control's top edge.
    Menu->SetBindCtrl(bind);
    Menu->Popup(300, 1030, false);
    Turn();
    EXPECT_EQ(WindowRect(0).Bottom - box.Bottom, bind->ClientToScreen({0, 0}).Y);
}

TEST_F(PopupMenuTest, PlacementUsesTheMonitorNearestThePoint) {
    TMonitorInfo left, right;
    left.Bounds = kScreen;
    left.WorkArea = kWork;
    left.Primary = true;
    right.Bounds = {1920, 0, 3200, 1024};
    // The second monitor keeps 40 pixels free at its top and is less high than the first, so its
    // limits of 3200 and 1024 cannot be mistaken for those of the primary one.
    right.WorkArea = {1920, 40, 3200, 1024};
    Backend().SetMonitors({left, right});
    Tree();
    const TRect box = Menu->OutAlphaBox();
    // The point lies on the second monitor but above its work area, so the monitor must be chosen
    // by nearness and not by whether a work area contains the point.
    Menu->Popup(3190, 10, false);
    Turn();
    EXPECT_EQ(WindowRect(0).Left, 3200 - Menu->Level(0).Width - box.Left);
    Menu->Popup(2500, 1000, false);
    Turn();
    EXPECT_EQ(WindowRect(0).Bottom - box.Bottom, 1024);
}

TEST_F(PopupMenuTest, ATallLevelOpensAtTheTopAndScrolls) {
    for (int i = 0; i < 80; ++i)
        Add(nullptr, "Item " + std::to_string(i));
    const TRect box = Menu->OutAlphaBox();
    Menu->Popup(300, 500, false);
    Turn();
    const auto& lv = Menu->Level(0);
    ASSERT_TRUE(lv.CanScroll);
    // The body fills the full 1040 pixels of the work area and the shadow is added outside it, so
    // the window itself starts above the screen, at minus the top margin.
    EXPECT_EQ(lv.Height, kWork.Height() + box.Top + box.Bottom);
    EXPECT_EQ(WindowRect(0).Top, kWork.Top - box.Top);
    EXPECT_EQ(lv.BtnUpRect.Top, box.Top + Menu->MenuSetting().MarginBtn());
    EXPECT_EQ(lv.BtnUpRect.Height(), 14);
    EXPECT_EQ(lv.BtnDownRect.Bottom, lv.Height - box.Bottom);
    EXPECT_GT(lv.DisPlayItemCount, 10);
    EXPECT_LT(lv.DisPlayItemCount, 80);

    // The wheel moves one item per notch and stops with the last item shown.
    TPoint at{50, 300};
    ClientToScreen(Wnd(0), at);
    Wheel(at, -1);
    EXPECT_EQ(lv.Itemindex, 1);
    Wheel(at, 1);
    EXPECT_EQ(lv.Itemindex, 0);
    // One notch down, as Windows packs it: the signed distance sits in the high word, so it goes
    // through uint16_t to keep its bits. DoWithMouseWhell must report the message as handled even
    // when the list can scroll no further.
    TMessage w{WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<uint16_t>(-WHEEL_DELTA)), 0, 0};
    // 200 notches are more than the 80 items, so the list surely reaches its end. Itemindex is the
    // first item shown, so it stops at 80 less the number that fits.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(Menu->DoWithMouseWhell(w));
    const int last = lv.Itemindex;
    EXPECT_EQ(last, 80 - lv.DisPlayItemCount);
    EXPECT_EQ(Menu->Items(79)->ItemRect().Top < lv.BtnDownRect.Top, true);
}

TEST_F(PopupMenuTest, ScrollButtonRepeatsAndStopsOnRelease) {
    for (int i = 0; i < 80; ++i)
        Add(nullptr, "Item " + std::to_string(i));
    Menu->Popup(300, 500, false);
    Turn();
    const auto& lv = Menu->Level(0);
    TPoint down{(lv.BtnDownRect.Left + lv.BtnDownRect.Right) / 2, (lv.BtnDownRect.Top + lv.BtnDownRect.Bottom) / 2};
    MouseMove(Wnd(0), down);
    EXPECT_TRUE(lv.BtnDownOver);
    MouseDown(Wnd(0), down);
    EXPECT_EQ(lv.Itemindex, 1) << "one step at once";
    // The press itself scrolls one step and starts the timer with a long first wait of 400 ms.
    // After its first tick the interval drops to 14 ms for a fast repeat.
    EXPECT_EQ(Menu->UpDownClickTimer()->Interval(), 400u);
    Advance(400);
    EXPECT_EQ(lv.Itemindex, 2);
    EXPECT_EQ(Menu->UpDownClickTimer()->Interval(), 14u);
    Advance(14);
    EXPECT_EQ(lv.Itemindex, 3);
    MouseUp(Wnd(0), down);
    EXPECT_FALSE(Menu->UpDownClickTimer()->Enabled());
    // 100 ms would hold seven more ticks of 14 ms, so an unchanged index shows that the release
    // really stopped the repeat.
    Advance(100);
    EXPECT_EQ(lv.Itemindex, 3);
}

TEST_F(PopupMenuTest, SubmenusCascadeAndTurnAtTheEdges) {
    Tree();
    const TRect box = Menu->OutAlphaBox();
    Menu->Popup(300, 200, false);
    Turn();
    OpenSub(0, ItemA);
    ASSERT_TRUE(Wnd(1));
    const auto& main = Menu->Level(0);
    // The second level overlaps the first by three quarters of the two side shadows together, so
    // the bodies come close to each other. With 6 pixels on each side that is 12 * 3 / 4 = 9.
    EXPECT_EQ(WindowRect(1).Left, WindowRect(0).Left + main.Width - (box.Left + box.Right) * 3 / 4);
    EXPECT_EQ(WindowRect(1).Top, WindowRect(0).Top + ItemA->ItemRect().Top);

    // Near the right edge the second level opens to the left.
    Menu->Popup(1900, 200, false);
    Turn();
    OpenSub(0, ItemA);
    ASSERT_TRUE(Wnd(1));
    // Opened to the left there is no overlap: the second window's right edge, shadow included,
    // meets the first window's left edge.
    EXPECT_EQ(WindowRect(1).Left, WindowRect(0).Left - Menu->Level(1).Width);

    // Near the bottom a third level that does not fit goes up from the
    // second's bottom.
    Add(ItemA1, "A1z");
    Add(ItemA1, "A1w");
    Menu->Popup(300, 1000, false);
    Turn();
    OpenSub(0, ItemA);
    ASSERT_TRUE(Wnd(1));
    OpenSub(1, ItemA1);
    ASSERT_TRUE(Wnd(2));
    EXPECT_EQ(WindowRect(2).Bottom, WindowRect(1).Bottom);
    EXPECT_LE(WindowRect(2).Bottom, kWork.Bottom + box.Bottom);
}

// ---- Behaviour ----

TEST_F(PopupMenuTest, SubmenuOpensAfterThePauseOnlyForTheStillHoveredItem) {
    Tree();
    std::vector<TObject*> senders;
    // The two events differ in their sender: the second level passes the item that was opened, the
    // third level passes the menu.
    Menu->OnSubMenuShow = [&](TObject* S) { senders.push_back(S); };
    int lastShows = 0;
    Menu->OnLastMenuShow = [&](TObject* S) {
        EXPECT_EQ(S, Menu);
        ++lastShows;
    };
    Menu->Popup(300, 200, false);
    Turn();
    Hover(0, ItemA);
    // The pause is split into 299 and 1 to pin it at exactly 300 ms; a shorter or longer one fails
    // on one side or the other.
    Advance(299);
    EXPECT_FALSE(Wnd(1));
    Advance(1);
    ASSERT_TRUE(Wnd(1));
    EXPECT_EQ(senders, std::vector<TObject*>{ItemA});
    EXPECT_EQ(Menu->MainItemRoot(), ItemA);
    // The second level's items got their parent and level when laid out.
    EXPECT_EQ(ItemA1->Parent(), ItemA);
    OpenSub(1, ItemA1);
    ASSERT_TRUE(Wnd(2));
    EXPECT_EQ(lastShows, 1);

    // Hovering another first-level item closes the deeper levels.
    Hover(0, ItemB);
    Turn();
    EXPECT_FALSE(Wnd(1));
    EXPECT_FALSE(Wnd(2));
    EXPECT_EQ(Menu->MainItemRoot(), nullptr);

    // Another item hovered during the pause: nothing opens.
    Hover(0, ItemA);
    // The move comes 100 ms into the pause. The 400 ms after it cover both the 200 that were left
    // and a full new pause, so a timer that forgot to compare the hovered item would open "A"
    // here.
    Advance(100);
    Hover(0, ItemB);
    Advance(400);
    EXPECT_FALSE(Wnd(1));
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(PopupMenuTest, RightClicksSetRightModeByLevel) {
    Tree();
    TKivMenuItem* a1x = ItemA1->Items(0);
    // The first two levels enter RightMode only if there is a handler to act on the click, while
    // the third enters it in either case. Both rounds use the same clicks so that the handler is
    // the one difference.
    for (bool handler : {false, true}) {
        SCOPED_TRACE(handler ? "with handlers" : "without handlers");
        std::vector<TKivMenuItem*> got;
        auto h = [&](TObject*, TKivMenuItem* I) { got.push_back(I); };
        Menu->OnMenuItemRightClick = handler ? kiv::TKivMenuItemRightClick(h) : nullptr;
        Menu->OnSubMenuItemRightClick = handler ? kiv::TKivMenuItemRightClick(h) : nullptr;
        Menu->OnLastMenuItemRightClick = handler ? kiv::TKivMenuItemRightClick(h) : nullptr;
        Menu->Popup(300, 200, false);
        Turn();
        Hover(0, ItemB);
        Click(Wnd(0), Mid(ItemB), mbRight);
        EXPECT_EQ(Menu->RightMode(), handler);
        EXPECT_TRUE(Menu->MenuShowing());
        // RightMode has to be cleared between the steps, because the first level ignores mouse
        // moves while it holds and the next hover would have no effect.
        Menu->SetRightMode(false);
        OpenSub(0, ItemA);
        TKivMenuItem* a2 = ItemA->Items(1);
        Hover(1, a2);
        Click(Wnd(1), Mid(a2), mbRight);
        EXPECT_EQ(Menu->RightMode(), handler);
        Menu->SetRightMode(false);
        OpenSub(1, ItemA1);
        ASSERT_TRUE(Wnd(2));
        Hover(2, a1x);
        Click(Wnd(2), Mid(a1x), mbRight);
        EXPECT_TRUE(Menu->RightMode()) << "third level always";
        if (handler) {
            EXPECT_EQ(got, (std::vector<TKivMenuItem*>{ItemB, a2, a1x}));
        }
        // While RightMode holds, the first level ignores moves and a press
        // elsewhere does not close it.
        TKivMenuItem* over = Menu->ItemMouseOver();
        Hover(0, ItemB);
        EXPECT_EQ(Menu->ItemMouseOver(), over);
        Click(Owner->Handle(), {5, 5});
        EXPECT_TRUE(Menu->MenuShowing());
        // RightMode guards against presses elsewhere but not against an explicit close, which
        // still takes down all three windows.
        Menu->CloseMenu(true);
        EXPECT_TRUE(AllClosed());
    }
}

TEST_F(PopupMenuTest, ChoosingAnItemChecksClosesAndClicks) {
    Tree();
    TKivMenuItem* c = Menu->Items(2);
    c->SetAutoCheck(true);
    c->SetAutoClose(false);
    std::vector<std::string> log;
    c->OnClick = [&](TObject* S) {
        EXPECT_EQ(S, c);
        // The handler notes whether the menu is still showing at the moment of the click, which
        // fixes the order of closing and clicking in the log.
        log.push_back(Menu->MenuShowing() ? "click open" : "click closed");
    };
    bool normal = false;
    Menu->OnMenuClose = [&](TObject*, bool IsNormal) {
        normal = IsNormal;
        log.push_back("close");
    };
    Menu->Popup(300, 200, false);
    Turn();
    Hover(0, c);
    Click(Wnd(0), Mid(c));
    EXPECT_TRUE(c->Checked());
    // Without AutoClose the item is checked and clicked while the menu stays open, and no close
    // event is logged.
    EXPECT_EQ(log, std::vector<std::string>{"click open"});
    c->SetAutoClose(true);
    // The second click toggles the check off again. With AutoClose on, the menu closes first and
    // OnClick runs afterwards, so a handler may open something else without the menu in its way.
    Click(Wnd(0), Mid(c));
    EXPECT_FALSE(c->Checked());
    EXPECT_EQ(log, (std::vector<std::string>{"click open", "close", "click closed"}));
    EXPECT_TRUE(normal);
    EXPECT_TRUE(AllClosed());

    // A leaf of the third level closes every window.
    Menu->Popup(300, 200, false);
    Turn();
    OpenSub(0, ItemA);
    OpenSub(1, ItemA1);
    TKivMenuItem* leaf = ItemA1->Items(1);
    bool clicked = false;
    leaf->OnClick = [&](TObject*) { clicked = true; };
    Hover(2, leaf);
    Click(Wnd(2), Mid(leaf));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(AllClosed());

    // An item with children only forgets the press.
    Menu->Popup(300, 200, false);
    Turn();
    Hover(0, ItemA);
    // An item with children cannot be chosen. The press must be forgotten on release, or
    // ItemMouseDown would go on pointing at it.
    Click(Wnd(0), Mid(ItemA));
    EXPECT_TRUE(Menu->MenuShowing());
    EXPECT_EQ(Menu->ItemMouseDown(), nullptr);
    // A new Popup replaces the open menu with a close that is not normal.
    Menu->Popup(320, 220, false);
    EXPECT_FALSE(normal);
}

TEST_F(PopupMenuTest, ClosePathsAndTheOneTimeControlPress) {
    Tree();
    struct Case {
        const char* Name;
        std::function<void()> Do;
    };
    // The ways to close the menu without choosing an item. Each is run with two levels open, so a
    // path that closed only its own window would fail in AllClosed.
    const std::vector<Case> cases = {
        {"WM_USER+1", [&] { PostMessage(Wnd(0), WM_USER + 1); }},
        {"WM_USER+2", [&] { PostMessage(Wnd(0), WM_USER + 2); }},
        {"WM_USER+4", [&] { PostMessage(Wnd(0), WM_USER + 4); }},
        {"application deactivated", [&] { Backend().SetNativeFocus(nullptr); }},
        {"press outside",
         [&] {
             Click(Owner->Handle(), {5, 5});
         }},
        {"owner moved", [&] { Owner->SetBounds(120, 120, 400, 300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The deactivation case leaves the program without focus, so focus is given back before
        // each round; otherwise the next menu would start out in a deactivated application.
        Backend().SetNativeFocus(Owner->Handle());
        Owner->SetFocus();
        Turn();
        Menu->Popup(300, 200, false);
        Turn();
        OpenSub(0, ItemA);
        ASSERT_TRUE(Wnd(1));
        // A press on a deeper level keeps the menu open.
        Click(Wnd(1), {2, 2});
        ASSERT_TRUE(Menu->MenuShowing());
        c.Do();
        Turn();
        EXPECT_TRUE(AllClosed());
    }
    Backend().SetNativeFocus(Owner->Handle());
    Turn();
    Menu->Popup(300, 200, false);
    Turn();
    // With AcceptMouseDown off, one WM_USER+3 is swallowed and sets the flag again. The second
    // message then closes the menu, so the exemption lasts for a single press.
    Menu->SetAcceptMouseDown(false);
    PostMessage(Wnd(0), WM_USER + 3);
    Turn();
    EXPECT_TRUE(Menu->MenuShowing());
    EXPECT_TRUE(Menu->AcceptMouseDown());
    PostMessage(Wnd(0), WM_USER + 3);
    EXPECT_TRUE(AllClosed());
}

TEST_F(PopupMenuTest, KeysStayWithTheOwnerForm) {
    auto* edit = Make<TTestEdit>(Owner, {10, 10, 110, 40});
    Turn();
    edit->SetFocus();
    Turn();
    Tree();
    Menu->Popup(300, 200, false);
    Turn();
    OpenSub(0, ItemA);
    EXPECT_EQ(GetActiveWindow(), Owner->Handle());
    EXPECT_EQ(GetFocus(), edit->Handle());
    for (int L : {0, 1}) {
        // The windows float above the form without taking activation, and layered style is what
        // lets them be shown with alpha. The answer MA_NOACTIVATE below covers the other way a
        // window gets activated, a mouse press.
        auto ex = static_cast<DWORD>(GetWindowLongPtr(Wnd(L), GWL_EXSTYLE));
        EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
        EXPECT_TRUE(ex & WS_EX_LAYERED);
        EXPECT_TRUE(ex & WS_EX_TOPMOST);
        EXPECT_EQ(Menu->Level(L).Form->ParentHandle(), Owner->Handle());
    }
    EXPECT_EQ(SendMessage(Wnd(0), WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    // The typed letter must reach the edit exactly once and leave the menu open, so the menu
    // neither takes the character nor doubles it.
    Watch(edit);
    Type("k");
    Turn();
    EXPECT_EQ(CountOf(edit, WM_CHAR), 1);
    EXPECT_TRUE(Menu->MenuShowing());
}

TEST_F(PopupMenuTest, PopupCanBeCancelledAndAnEmptyMenuDoesNotOpen) {
    std::vector<std::string> log;
    Menu->OnBeforPopup = [&](TObject*, bool& Can) {
        log.push_back("before");
        // The entry is logged before the test, so the first call sees a size of 1 and cancels, and
        // later calls let the popup go on.
        Can = log.size() > 1;
    };
    Menu->OnPopup = [&](TObject*) { log.push_back("popup"); };
    Menu->OnPopupShow = [&](TObject*, uintptr_t H) {
        log.push_back("show");
        EXPECT_EQ(H, reinterpret_cast<uintptr_t>(Menu->MenuHandle()));
    };
    Menu->Popup(10, 10, false);
    EXPECT_EQ(log, std::vector<std::string>{"before"});
    Menu->Popup(10, 10, false);
    // The cancelled call gets no further than OnBeforPopup. The second one reaches OnPopup, where
    // a handler could still fill the menu, and stops after it because there are no items to show.
    EXPECT_EQ(log, (std::vector<std::string>{"before", "before", "popup"}));
    EXPECT_FALSE(Menu->MenuShowing());
    Tree();
    Menu->Popup(10, 10, false);
    EXPECT_TRUE(Menu->MenuShowing());
    EXPECT_EQ(log.back(), "show");
}

// A decorator that records what the menu registers with it.
class TFakeDecorator : public kiv::TKivFormComponent {
public:
    explicit TFakeDecorator(TComponent* AOwner) : TKivFormComponent(AOwner) {}
    // The handles are kept in the order they arrive, so a test can compare them with the menu's
    // windows even after these have closed.
    void MenuShow(plat::HWND H) override { Shown.push_back(H); }
    void MenuClose(plat::HWND H) override { Closed.push_back(H); }
    std::vector<plat::HWND> Shown, Closed;
};

TEST_F(PopupMenuTest, ABoundDecoratorHearsOfTheMenuAndGivesItsFactor) {
    auto* deco = new TFakeDecorator(Owner);
    // The decorator's factor replaces the one from the monitor, which is still at 96 DPI. The
    // minimum width of 160 becomes 160 * 1.5 = 240.
    deco->SetDfactor(1.5);
    Menu->SetDDForm(deco);
    int shows = 0;
    Menu->OnPopupShow = [&](TObject*, uintptr_t) { ++shows; };
    Tree();
    EXPECT_DOUBLE_EQ(Menu->GetDFactor(), 1.5);
    EXPECT_EQ(Menu->MenuSetting().MenuMinWidth(), 240);
    Menu->Popup(300, 200, false);
    Turn();
    ASSERT_TRUE(Wnd(0));
    // The handle is saved now because Wnd(0) gives null once the menu has closed, and the
    // decorator must be told of the same window both times.
    const plat::HWND h = Wnd(0);
    EXPECT_EQ(deco->Shown, std::vector<plat::HWND>{h});
    // With a decorator bound, its MenuShow takes the place of the OnPopupShow event.
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(Menu->Level(0).Form->Owner(), Owner);
    EXPECT_EQ(ItemA->ItemRect().Height(), 33);
    Menu->CloseMenu(true);
    EXPECT_EQ(deco->Closed, std::vector<plat::HWND>{h});
    // The menu must drop its pointer when the decorator is destroyed, or the next Popup would call
    // into a dead object.
    delete deco;
    EXPECT_EQ(Menu->DDForm(), nullptr);
}

TEST_F(PopupMenuTest, MenuWindowsForwardActivationAndShowItemHints) {
    Tree();
    ItemB->SetShowHint(true);
    ItemB->SetHint("Opens B");
    Menu->Popup(300, 200, false);
    Turn();
    std::vector<WPARAM> nc;
    auto old = Owner->WindowProc;
    // The owner's messages are listened to and then passed on to the old procedure, so the form
    // behaves as before.
    Owner->WindowProc = [&nc, old](TMessage& M) {
        if (M.Msg == WM_NCACTIVATE) nc.push_back(M.WParam);
        old(M);
    };
    // Activating a menu window must send WM_NCACTIVATE to the owner, which keeps the form's title
    // bar drawn as active while the menu is in use.
    SendMessage(Wnd(0), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(Menu->Level(0).Form->ReadyShow());
    SendMessage(Wnd(0), WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(Menu->Level(0).Form->ReadyShow());
    ASSERT_FALSE(nc.empty());
    EXPECT_EQ(nc.front(), static_cast<WPARAM>(WA_ACTIVE));
    // The wrapper refers to the local nc, so it must be taken off before the test ends and the
    // form gets its closing messages.
    Owner->WindowProc = old;

    // The hint lives on the level's form and is replaced at each change of the hovered item.
    // Moving to an item without one has to clear both the text and ShowHint, or the old hint would
    // appear over the wrong item.
    Hover(0, ItemB);
    EXPECT_EQ(Menu->Level(0).Form->Hint(), "Opens B");
    EXPECT_TRUE(Menu->Level(0).Form->ShowHint());
    Hover(0, Menu->Items(2));
    EXPECT_EQ(Menu->Level(0).Form->Hint(), "");
    EXPECT_FALSE(Menu->Level(0).Form->ShowHint());
}

TEST_F(PopupMenuTest, DpiChangeScalesTheMenuFont) {
    TFont& font = Menu->MenuSetting().MenuFont();
    font.SetSize(8);
    // The size is scaled by new over old DPI: 8 * 120 / 96 = 10, and 10 * 96 / 120 = 8 on the way
    // back, with no loss from rounding for these numbers.
    Menu->DoDPIChange(96, 120);
    EXPECT_EQ(font.Size(), 10);
    Menu->DoDPIChange(120, 96);
    EXPECT_EQ(font.Size(), 8);
}

// ---- Drawing ----

TEST_F(PopupMenuTest, NoMinimumWidthLeavesTheWidthToTheItems) {
    Add(nullptr, "Open");
    // The usual upper limit of the width is derived from the minimum as well, so a minimum of 0
    // must switch off both limits and not yield a limit of 0.
    Menu->MenuSetting().SetMenuMinWidth(0);
    Menu->Popup(300, 200, false);
    Turn();
    ASSERT_TRUE(Wnd(0));
    const int narrow = Menu->Level(0).Width;
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, 160);
    Add(nullptr, std::string(60, 'W'));
    Menu->Popup(300, 200, false);
    Turn();
    EXPECT_GT(Menu->Level(0).Width, 240); // no cap at 1.5 times the minimum
}

TEST_F(PopupMenuTest, FirstLevelWidthShadowAndEllipsis) {
    TKivMenuItem* s = Add(nullptr, "Open");
    Menu->Popup(300, 200, false);
    Turn();
    // "Open" needs less than the minimum, so the level gets 160, and this width takes in the
    // shadow on both sides.
    EXPECT_EQ(Menu->Level(0).Width, 160);
    const TBitmap32& f = Frame(0);
    const int midY = f.Height() / 2;
    // Shadow: translucent at the edge, the body opaque white.
    EXPECT_GT(A(f.Pixel(2, midY)), 0);
    EXPECT_LT(A(f.Pixel(2, midY)), 255);
    // x = 8 is just inside the body, which starts at 6, and the row just under the item belongs to
    // the background and not to an item.
    EXPECT_EQ(f.Pixel(8, s->ItemRect().Bottom + 1), 0xFFFFFFFFu);
    EXPECT_EQ(f.Pixel(f.Width() - 7, midY) >> 24, 255u);

    TKivMenuItem* l = Add(nullptr, std::string(120, 'W'));
    Menu->Popup(300, 200, false);
    Turn();
    // A caption of 120 letters would need far more room, but the width stops at 1.5 times the
    // minimum, 160 * 1.5 = 240. The measured text is then wider than its rectangle, the case in
    // which the caption has to be shortened.
    EXPECT_EQ(Menu->Level(0).Width, 240);
    EXPECT_EQ(l->CaptionRect().Right, l->ItemRect().Right);
    EXPECT_GT(l->Ts().cx, l->CaptionRect().Width());

    // Without per-pixel alpha there is no shadow.
    Backend().SetPerPixelAlpha(false);
    Menu->Repaint();
    l->SetCaption("Short");
    Menu->Popup(300, 200, false);
    Turn();
    EXPECT_EQ(Menu->OutAlphaBox(), (TRect{0, 0, 0, 0}));
    EXPECT_EQ(Menu->Level(0).Width, 160);
    // With the margins at 0 the window starts at the asked 300 itself instead of 294, and even its
    // first column of pixels is opaque.
    EXPECT_EQ(WindowRect(0).Left, 300);
    EXPECT_EQ(A(Frame(0).Pixel(0, Frame(0).Height() / 2)), 255);
}

TEST_F(PopupMenuTest, RoundWindowsAndDeletingAnOpenRoot) {
    Tree();
    Menu->MenuSetting().SetFormRound(10);
    Menu->Popup(300, 200, false);
    Turn();
    const TBitmap32& f = Frame(0);
    const TRect box = Menu->OutAlphaBox();
    // The corner is cut round; the shadow still shows beside the body.
    EXPECT_LT(A(f.Pixel(box.Left, box.Top)), 255);
    EXPECT_EQ(A(f.Pixel(f.Width() / 2, box.Top + 1)), 255);
    EXPECT_GT(A(f.Pixel(f.Width() / 2, box.Top - 2)), 0);
    OpenSub(0, ItemA);
    OpenSub(1, ItemA1);
    ASSERT_TRUE(Wnd(2));
    // Deleting the open second-level root closes the levels below it.
    Menu->DeleteItem(ItemA);
    Turn();
    EXPECT_FALSE(Wnd(1));
    EXPECT_FALSE(Wnd(2));
    EXPECT_TRUE(Menu->MenuShowing());
    EXPECT_EQ(Menu->ItemMouseOver(), nullptr);
    // A fresh hover shows that the remaining level still reacts after the deletion.
    Hover(0, ItemB);
    EXPECT_EQ(Menu->ItemMouseOver(), ItemB);
}

TEST_F(PopupMenuTest, ItemHeightFollowsTheDpiFactor) {
    SetScreen(120, true);
    EXPECT_DOUBLE_EQ(Menu->GetDFactor(), 1.25);
    EXPECT_DOUBLE_EQ(kiv::KivSvgRes().Dfactor(), 1.25);
    TKivMenuItem* i = Add(nullptr, "One");
    Menu->Popup(300, 200, false);
    Turn();
    const TRect box = Menu->OutAlphaBox();
    // The margin of 6 becomes 6 * 1.25 = 7.5, and rounding a half to the even neighbour gives 8.
    // The minimum width is 160 * 1.25 = 200.
    EXPECT_EQ(box.Left, 8); // 7.5 to even
    EXPECT_EQ(Menu->MenuSetting().Space(), 2);
    EXPECT_EQ(Menu->MenuSetting().MenuMinWidth(), 200);
    // The row takes 28 pixels of the level's height, one more than the 27 of its ItemRect. The
    // shadow and the space of 2 above and below the items come on top.
    EXPECT_EQ(Menu->Level(0).Height, 28 + box.Top + box.Bottom + 2 * Menu->MenuSetting().Space());
    EXPECT_EQ(i->ItemRect().Height(), 27);
    SetScreen(96, true);
    EXPECT_DOUBLE_EQ(Menu->GetDFactor(), 1.0);
}

TEST_F(PopupMenuTest, LevelsArePresentedWithTheirAlpha) {
    Tree();
    Menu->MenuSetting().SetAlpha(200);
    // Without per-pixel alpha a see-through menu would be blended over the
    // back colour: it is shown opaque.
    for (bool perPixel : {false, true}) {
        SetScreen(96, perPixel);
        Menu->Repaint();
        Menu->Popup(300, 200, false);
        Turn();
        OpenSub(0, ItemA);
        OpenSub(1, ItemA1);
        ASSERT_TRUE(Wnd(2));
        // The presents so far are dropped, and then all three levels are drawn again, so that the
        // records checked below belong to the state under test.
        Backend().ClearPresents();
        Hover(0, ItemB); // redraws the first level, closes the others
        OpenSub(0, ItemA);
        OpenSub(1, ItemA1);
        const uint8_t alpha = perPixel ? 200 : 255;
        for (int L : {0, 1, 2}) {
            auto p = Backend().PresentsOf(Wnd(L));
            ASSERT_FALSE(p.empty()) << L;
            for (auto& rec : p) {
                // The first and third level leave the menu's alpha to the window system as a
                // constant. The second is presented with 255, because its alpha is already in the
                // bitmap's own pixels; using both would fade it twice.
                EXPECT_EQ(rec.ConstantAlpha, L == 1 ? 255 : alpha) << L << perPixel;
                EXPECT_EQ(rec.Size.cx, Menu->Level(L).Width);
            }
        }
        // The body's own alpha is scaled, its straight colour kept.
        const TBitmap32& f = Frame(1);
        // For an alpha of 200 the expected pixel is 0xC8FFFFFF: white stays at full value and is
        // not multiplied by the alpha.
        EXPECT_EQ(f.Pixel(f.Width() / 2, f.Height() - Menu->OutAlphaBox().Bottom - 2),
                  (TColor32{alpha} << 24) | 0xFFFFFFu)
            << perPixel;
        if (perPixel) break; // left open for the hover below
        Menu->CloseMenu(false);
        Turn();
    }
    // A hover change presents its level once.
    Backend().ClearPresents();
    // The pointer moves within the third level, so that window alone is presented, and just once.
    // A second present would mean that leaving the old item and entering the new one were drawn
    // apart.
    Hover(2, ItemA1->Items(1));
    EXPECT_EQ(Backend().PresentsOf(Wnd(2)).size(), 1u);
    EXPECT_EQ(Backend().PresentsOf(Wnd(0)).size(), 0u);
}

TEST_F(PopupMenuTest, HoverSeparatorAndMarks) {
    TKivMenuItem* a = Add(nullptr, "Alpha");
    TKivMenuItem* line = Add(nullptr, "-");
    TKivMenuItem* chk = Add(nullptr, "Checked");
    chk->SetChecked(true);
    TKivMenuItem* rad = Add(nullptr, "Radio");
    rad->SetRadioItem(true);
    rad->SetChecked(true);
    Menu->Popup(300, 200, false);
    Turn();
    Hover(0, a);
    const TBitmap32& f = Frame(0);
    TRect r = a->ItemRect();
    // The sample is taken near the right edge, one row below the item's top, where the short
    // caption does not reach, so it sees the plain highlight.
    EXPECT_EQ(f.Pixel(r.Right - 3, r.Top + 1), Color32(166, 202, 240));
    EXPECT_EQ(f.Pixel(r.Right - 3, chk->ItemRect().Top + 1), 0xFFFFFFFFu);
    // The separator: a grey line at the top of its rectangle.
    TColor32 l = f.Pixel((line->ItemRect().Left + line->ItemRect().Right) / 2, line->ItemRect().Top);
    EXPECT_EQ(R(l), G(l));
    EXPECT_EQ(G(l), B(l));
    // The exact shade is left open; the line must be darker than the white background and still a
    // light grey.
    EXPECT_LT(R(l), 250);
    EXPECT_GE(R(l), 128);
    // Marks from the built-in strips, inside their check rectangles.
    for (TKivMenuItem* m : {chk, rad}) {
        TRect cr = m->CheckRect();
        ASSERT_GT(cr.Width(), 0);
        // Counts the pixels clearly darker than white in the red channel. A handful is enough to
        // show that a mark was drawn, without tying the test to its shape.
        int dark = 0;
        for (int y = cr.Top; y < cr.Bottom; ++y)
            for (int x = cr.Left; x < cr.Right; ++x)
                dark += R(f.Pixel(x, y)) < 200;
        EXPECT_GT(dark, 4) << m->Caption();
    }
}

TEST_F(PopupMenuTest, EventsSteerPositionSizeAndDrawing) {
    Tree();
    Menu->OnMenuShowPosition = [&](TObject*, int W, int H, int& Left, int& Top) {
        EXPECT_EQ(W, Menu->Level(0).Width);
        EXPECT_EQ(H, Menu->Level(0).Height);
        // The handler's values are taken as the window's own corner. The shadow is not subtracted
        // as it is for a normal Popup, so 40 and 50 come out unchanged.
        Left = 40;
        Top = 50;
    };
    Menu->OnMenuItemMeasure = [&](TObject*, int Level, TKivMenuItem* I, int& H) {
        if (Level == 0 && I == ItemB) H = 40;
    };
    // A false Default keeps the menu from drawing that item itself, so "B" gets no highlight even
    // when hovered.
    Menu->OnMenuItemOwnerDraw = [&](TObject*, TBitmap32*, TKivMenuItem* I, bool& Default) { Default = I != ItemB; };
    std::vector<TKivMenuItem*> after;
    Menu->OnMenuItemAfterDraw = [&](TObject*, TBitmap32*, TKivMenuItem* I) { after.push_back(I); };
    // This reaches the same result another way: the default drawing runs, but the highlight colour
    // of "C" is set to none.
    Menu->OnMenuItemColorSelect = [&](TObject*, int, TKivMenuItem* I, TColor& C) {
        if (I == Menu->Items(2)) C = kiv::KivNoneColor;
    };
    Menu->Popup(300, 200, true);
    Turn();
    EXPECT_EQ(WindowRect(0).Left, 40);
    EXPECT_EQ(WindowRect(0).Top, 50);
    EXPECT_EQ(ItemB->ItemRect().Height(), 40);
    // One entry for each first-level item shows a single drawing pass on opening. This has to be
    // checked before the hovers below, which draw again.
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(GetActiveWindow(), Owner->Handle());
    const TBitmap32& f = Frame(0);
    for (TKivMenuItem* i : {ItemB, Menu->Items(2)}) {
        Hover(0, i);
        EXPECT_EQ(f.Pixel(i->ItemRect().Right - 3, i->ItemRect().Top + 1), 0xFFFFFFFFu) << i->Caption();
    }
    Hover(0, ItemA);
    EXPECT_EQ(f.Pixel(ItemA->ItemRect().Right - 3, ItemA->ItemRect().Top + 1), Color32(166, 202, 240));
}

TEST_F(PopupMenuTest, SkinsDrawItemStatesAndSeparators) {
    kiv::TKivSkinManager skins;
    // Builds a skin whose states are plain cells of W by H side by side, one colour each, and
    // returns its index. A pixel's colour then tells which state was drawn.
    auto strip = [&](std::vector<TColor32> Colors, int W, int H) {
        kiv::TKivSkinItem& s = skins.AddSkinItem();
        TBitmap32 b(W * static_cast<int>(Colors.size()), H);
        for (size_t i = 0; i < Colors.size(); ++i)
            b.FillRectS({static_cast<int>(i) * W, 0, static_cast<int>(i + 1) * W, H}, Colors[i]);
        s.SetBmp(b);
        s.SetStateCount(static_cast<uint8_t>(Colors.size()));
        s.SetDefWidth(static_cast<uint32_t>(W));
        s.SetDefHeight(static_cast<uint32_t>(H));
        return skins.Count() - 1;
    };
    ASSERT_EQ(kiv::TKivSkinManager::Default(), &skins);
    Menu->SkinSet().Item = strip({Color32(255, 0, 0), Color32(0, 255, 0), Color32(0, 0, 255)}, 10, 10);
    // The split keeps the 3 pixels on each side of the 10-pixel cell apart from its middle,
    // columns 3 to 7, so the cell can be drawn across a wide item.
    skins.Skins(Menu->SkinSet().Item).Split().SetRect(3, 0, 7, 10);
    Menu->SkinSet().Line = strip({Color32(0, 0, 0)}, 4, 1);
    TKivMenuItem* a = Add(nullptr, "A");
    TKivMenuItem* line = Add(nullptr, "-");
    TKivMenuItem* off = Add(nullptr, "Off");
    off->SetEnabled(false);
    Menu->Popup(300, 200, false);
    Turn();
    Hover(0, a);
    const TBitmap32& f = Frame(0);
    auto at = [&](TKivMenuItem* I) { return f.Pixel(I->ItemRect().Left + 20, I->ItemRect().Top + 1); };
    EXPECT_EQ(at(a), Color32(255, 0, 0)) << "hovered: state 0";
    // The button is left down on purpose, since the pressed state is drawn only until the release.
    MouseDown(Wnd(0), Mid(a));
    EXPECT_EQ(at(a), Color32(0, 255, 0)) << "pressed: state 1";
    EXPECT_EQ(at(off), Color32(0, 0, 255)) << "disabled with three states: state 2";
    EXPECT_EQ(f.Pixel(line->ItemRect().Left + 20, line->ItemRect().Top), Color32(0, 0, 0));
    Menu->CloseMenu(true);

    // A window skin gives the shadow margins and the background.
    kiv::TKivSkinItem& form = skins.Skins(strip({Color32(10, 20, 30)}, 20, 20));
    form.Split().SetRect(5, 5, 15, 15);
    form.Shadow().SetRect(3, 3, 3, 3);
    Menu->SkinSet().Form = skins.Count() - 1;
    // The skin was changed after the menu had been laid out, so Repaint comes before the new
    // margins are read.
    Menu->Repaint();
    EXPECT_EQ(Menu->OutAlphaBox(), (TRect{3, 3, 3, 3}));
    Menu->Popup(300, 200, false);
    Turn();
    // The lower margin is 3 pixels, so the fourth row from the bottom is the last one of the body.
    EXPECT_EQ(Frame(0).Pixel(Frame(0).Width() / 2, Frame(0).Height() - 4), Color32(10, 20, 30));
    EXPECT_EQ(WindowRect(0).Left, 300 - 3);
}

TEST_F(PopupMenuTest, SideBarWithItsCaptionTurnedUpward) {
    // Four items make the level tall enough for the turned caption to fit along the bar.
    Add(nullptr, "One");
    Add(nullptr, "Two");
    Add(nullptr, "Three");
    Add(nullptr, "Four");
    Menu->BarSetting().SetShowBar(true);
    Menu->BarSetting().SetColor(clNavy);
    Menu->BarSetting().SetCaption("Menu");
    Menu->Popup(300, 200, false);
    Turn();
    const TBitmap32& f = Frame(0);
    const TRect box = Menu->OutAlphaBox();
    const int bw = Menu->MenuSetting().BarWidth();
    // The bar pushes the items to the right: shadow first, then the bar's width, then the usual
    // space.
    EXPECT_EQ(Menu->Items(0)->ItemRect().Left, box.Left + bw + Menu->MenuSetting().Space());
    EXPECT_EQ(f.Pixel(box.Left + 2, box.Top + 3), Color32(0, 0, 0x80));
    // The caption's light pixels are taller than wide.
    int l = 1000, t = 1000, r = -1, b = -1;
    for (int y = box.Top + 1; y < f.Height() - box.Bottom - 1; ++y)
        for (int x = box.Left + 1; x < box.Left + bw; ++x)
            if (B(f.Pixel(x, y)) < 0x60 || R(f.Pixel(x, y)) > 0x40) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    ASSERT_GE(r, l);
    // Upright text of four letters would be wider than high. Being more than twice as high as wide
    // shows that it was turned.
    EXPECT_GT(b - t, 2 * (r - l));
    EXPECT_LE(b, f.Height() - box.Bottom - 2);
}

} // namespace
