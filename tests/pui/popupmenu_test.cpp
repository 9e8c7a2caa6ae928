// Popup menus on the headless window layer: building, placement, hover,
// choosing through submenus, check groups and every way a chain closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "tests/pui/pui_window_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/popupmenu.h"

namespace {

// Puts a menu tree on an owner window, feeds mouse records into the back end's queue and then
// reads window state, geometry and the Chosen list. BuildChain makes a tree of three levels,
// OpenChain opens it by hovering from the top down, and ClickOn chooses an entry. Input and
// closing go through the queue, so a test has to run some turns before it looks at the outcome;
// Inject does this through Settle, while a bare Popup is followed by Turn. The fixture's entry
// pointers belong to the menu, so they are valid until Clear or the menu's end.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using namespace plat;

// One active owner window and one empty menu per test. Tests that need the tree call BuildChain
// themselves, and some replace the OnMenuSelected handler set here.
class PuiPopupMenu : public pui_test::TPuiWindowFixture {
protected:
    void SetUp() override {
        pui_test::TPuiWindowFixture::SetUp();
        SetMonitor(96, 1920, 1040); // a work area 1000 high
        Form = MakeActiveWindow({0, 0, 400, 300});
        Menu.reset(TUiControl::Create<TUiPopupMenu>());
        // Records the chosen entries in order, so a test can check both which entry was reported
        // and that it was reported once.
        Menu->OnMenuSelected = [this](TObject* Sender) { Chosen.push_back(static_cast<TUiControl*>(Sender)); };
    }
    void TearDown() override {
        // The menu goes first, because the base TearDown then drops the theme store and the window
        // host that its windows were made with.
        Menu.reset();
        pui_test::TPuiWindowFixture::TearDown();
    }

    // Top: Open, Sub (Sub1, Deeper (Leaf)), Last.
    void BuildChain() {
        // The pointers kept here are plain references into the tree owned by Menu. A second call
        // would append another set of entries and move the pointers to it.
        Open = Menu->AddItem();
        Open->SetCaption("Open");
        Sub = Menu->AddSubmenu();
        Sub->SetCaption("Convert to");
        Sub1 = Sub->AddItem();
        Sub1->SetCaption("MP4");
        Deeper = Sub->AddSubmenu();
        Deeper->SetCaption("Audio");
        Leaf = Deeper->AddItem();
        Leaf->SetCaption("MP3");
        Last = Menu->AddItem();
        Last->SetCaption("Remove");
    }
    // Takes a screen position, not a client one, and returns after Settle, so a close caused by
    // this input has already released its window.
    void Inject(TInputKind Kind, HWND Wnd, TPoint Screen) {
        TInputRecord r = InputRecord(Kind, Wnd);
        r.Pos = Screen;
        Backend().Inject(r);
        Settle();
    }
    // The point is computed from where the control's window stands now, so the level holding the
    // control must be open.
    static TPoint Middle(TUiControl* C) { return C->ClientToScreen({C->Width() / 2, C->Height() / 2}); }
    void Hover(TUiControl* C) { Inject(TInputKind::MouseMove, C->Root()->GetWnd(), Middle(C)); }
    void ClickOn(TUiControl* C) {
        // The window and the point are taken before any input, since the release of the button may
        // close the menu or even free C, as the test that clears the menu in its handler does.
        HWND wnd = C->Root()->GetWnd();
        const TPoint p = Middle(C);
        Inject(TInputKind::MouseMove, wnd, p);
        Inject(TInputKind::MouseDown, wnd, p);
        Inject(TInputKind::MouseUp, wnd, p);
        Advance(1000); // the next press is no double click
    }
    // Closing posts WM_CLOSE, which posts the release.
    void Settle() {
        for (int i = 0; i < 3; ++i)
            Turn();
    }
    // A closed level has its window released, so a null handle counts as closed and is tested
    // before visibility is asked.
    static bool Open_(TUiSubMenu* M) {
        HWND w = M->PopWnd()->GetWnd();
        return w && IsWindowVisible(w);
    }
    // Needs BuildChain first. The order matters: Deeper has no usable position until hovering Sub
    // has opened the level it lies in.
    void OpenChain() {
        Menu->Popup(100, 100, Form);
        Turn();
        Hover(Sub);
        Hover(Deeper);
    }

    // Owner of the top menu window; the tests expect it to keep focus and activation while the
    // menu is open.
    HWND Form = nullptr;
    TUiPtr<TUiPopupMenu> Menu;
    std::vector<TUiControl*> Chosen;
    // Null until BuildChain runs, which lets a looping test see whether the tree exists.
    TUiMenuItem* Open = nullptr;
    TUiSubMenu* Sub = nullptr;
    TUiMenuItem* Sub1 = nullptr;
    TUiSubMenu* Deeper = nullptr;
    TUiMenuItem* Leaf = nullptr;
    TUiMenuItem* Last = nullptr;
};

// Traces positions through insertions: a, b; then first, a, b; then first, line, a, b; and at last
// sub, first, line, a, b. An index of -1 appends, as does the call without one.
TEST_F(PuiPopupMenu, BuildingInsertsAppendsAndFinds) {
    TUiMenuItem* a = Menu->AddItem();
    TUiMenuItem* b = Menu->AddItem(-1);
    TUiMenuItem* first = Menu->AddItem(0);
    TUiiMenuLine* line = Menu->AddLine(1);
    TUiSubMenu* sub = Menu->AddSubmenu(0);
    EXPECT_EQ(Menu->Count(), 5);
    const std::vector<TUiControl*> order = {sub, first, line, a, b};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Menu->Getitem(i), order[static_cast<size_t>(i)]) << i;
    // The index equal to Count is already outside, so 5 throws with five entries.
    EXPECT_THROW(Menu->Getitem(Menu->Count()), std::out_of_range);
    // A rejected insertion must add nothing; the count is checked again after it.
    EXPECT_THROW(Menu->AddItem(9), std::out_of_range);
    EXPECT_EQ(Menu->Count(), 5);

    EXPECT_EQ(first->Menu(), Menu.get());
    EXPECT_EQ(first->LayerContent()->Margins.Left, 10);
    EXPECT_EQ(first->Check()->Resindex(), "menuChecked");
    EXPECT_FALSE(line->Enabled());
    EXPECT_EQ(line->Height(), 10);
    EXPECT_EQ(sub->ParentMenu(), Menu.get());
    // The entries above b are sub, first, line and a, which gives a top of 100.
    EXPECT_EQ(b->Top(), 30 + 30 + 10 + 30);

    b->SetName("Remove");
    sub->SetName("remove");
    // The names differ in case only. The lookup ignores case and takes the first match in menu
    // order, so sub at index 0 wins over b at index 4.
    EXPECT_EQ(Menu->MenuItem("REMOVE"), sub); // a submenu is a menu item too
    EXPECT_EQ(Menu->MenuItem("none"), nullptr);
    Menu->DeleteItem(sub);
    // With sub deleted, the same name now reaches b.
    EXPECT_EQ(Menu->MenuItem("remove"), b);
    Menu->Clear();
    EXPECT_EQ(Menu->Count(), 0);
}

// Each case gives one entry height and one point, and CalculateFormSize answers without showing
// the menu. Where the menu fits on neither side of the point, it takes the larger side and
// scrolls: 800 high at 700 has 700 above and 300 below, so it covers 0 to 700.
TEST_F(PuiPopupMenu, PlacementOnTheWorkArea) {
    struct TCase {
        const char* Name;
        int Dpi;
        int Height;   // of the entries
        int MinWidth; // 0: as the captions ask
        TPoint At;
        // Position is in screen pixels but size is in 96-dpi units. In the last case 200 units are
        // 300 pixels at 1.5; 1870 + 300 passes the edge at 1920, so the left edge is 1870 - 300 =
        // 1570, while the right side is written as 1570 + 200 = 1770.
        TRect Expected; // left, top, then 96-dpi width and height
        bool Scrolls;
    };
    const TCase cases[] = {
        {"downward", 96, 399, 200, {100, 100}, {100, 100, 300, 500}, false},
        {"upward, ending at the point", 96, 399, 200, {100, 900}, {100, 500, 300, 900}, false},
        {"too high both ways, lower half", 96, 799, 200, {100, 700}, {100, 0, 300, 700}, true},
        {"too high both ways, upper half", 96, 799, 200, {100, 300}, {100, 300, 300, 1000}, true},
        {"to the left near the right edge at 1.5", 144, 99, 200, {1870, 100}, {1570, 100, 1770, 200}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetMonitor(c.Dpi, 1920, c.Dpi == 96 ? 1040 : 1080);
        // A new menu per case, so that neither the entry nor the scroll buttons of the case before
        // carry over.
        TUiPtr<TUiPopupMenu> m(TUiControl::Create<TUiPopupMenu>());
        m->MinWidth = c.MinWidth;
        // An entry of 399 plus the margin gives the 400 seen in the expected rectangles.
        m->AddItem()->SetHeight(c.Height); // plus the window's bottom margin of 1
        const TRect r = m->CalculateFormSize(c.At.X, c.At.Y, Form);
        EXPECT_EQ(r, c.Expected);
        EXPECT_EQ(m->PopWnd()->ScrollUp()->Visible(), c.Scrolls);
        EXPECT_EQ(m->PopWnd()->ScrollDown()->Visible(), c.Scrolls);
    }
}

TEST_F(PuiPopupMenu, MaxWidthCapsALevelAndItsSubmenus) {
    TUiMenuItem* wide = Menu->AddItem();
    wide->SetCaption("A caption far too long for the narrow menu that the application asked for");
    // The natural width, measured while no cap is set; it is the reference for the last check.
    const int asked = Menu->PopWnd()->MenuSize().cx;
    EXPECT_GT(asked, 300);
    Menu->MaxWidth = 150;
    EXPECT_EQ(Menu->CalculateFormSize(100, 100, Form).Width(), 150);
    // Added after the cap was set, the submenu takes 150 from its parent.
    TUiSubMenu* sub = Menu->AddSubmenu();
    EXPECT_EQ(sub->MaxWidth, 150);
    // Zero means no cap, so the width returns to what the long caption asks for. The new submenu
    // has no caption and does not widen the level.
    Menu->MaxWidth = 0;
    EXPECT_EQ(Menu->CalculateFormSize(100, 100, Form).Width(), asked);
}

TEST_F(PuiPopupMenu, SubmenusFlipLeftAndUpNearTheEdges) {
    BuildChain();
    // Sub ends with five entries, about 150 high at 30 each. Its item is the second of three in a
    // menu that ends at 990, so it starts only some 70 above the work area's end at 1000.
    for (const char* c : {"MKV", "AVI", "WMV"}) // too high for the space below its item
        Sub->AddItem()->SetCaption(c);
    const int topWidth = Menu->PopWnd()->MenuSize().cx;
    // The top level fits with 20 pixels to spare on the right, which leaves no room there for a
    // submenu. Near the bottom, 10 pixels force the top level upward.
    const int x = 1920 - topWidth - 20, y = 1000 - 10;
    Menu->Popup(x, y, Form);
    Settle();
    ASSERT_TRUE(Open_(Menu.get()));
    EXPECT_EQ(Menu->PopWnd()->Top() + Menu->PopWnd()->Height(), y); // upward, ending at the point
    Hover(Sub);
    ASSERT_TRUE(Open_(Sub));
    TUiMenuWnd* w = Sub->PopWnd();
    // The top right corner of the item, from which both the usual and the flipped place are worked
    // out.
    const TPoint corner = Sub->ClientToScreen({Sub->Width(), 0});
    // Left of its item, not over it.
    EXPECT_EQ(w->Left(), corner.X + w->ShadowWidth() - (Sub->Width() + w->Width()));
    EXPECT_LE(w->Left() + w->Width(), Menu->PopWnd()->Left() + w->ShadowWidth());
    // Upward, down to the item's bottom.
    const int asked = w->MenuSize().cy;
    // The window is taller than its entries ask by the height of the item. From corner.Y - asked
    // it therefore ends at corner.Y + Sub->Height(), level with the item's bottom.
    EXPECT_EQ(w->Height(), asked + Sub->Height());
    EXPECT_EQ(w->Top(), corner.Y - asked);
}

TEST_F(PuiPopupMenu, ScrollButtonsMoveTheEntriesByTwenty) {
    // Forty entries of 30 need 1200, more than the whole work area, so the scroll buttons must
    // appear.
    for (int i = 0; i < 40; ++i)
        Menu->AddItem()->SetCaption("Entry " + std::to_string(i));
    Menu->Popup(100, 700, Form);
    Turn();
    TUiMenuWnd* w = Menu->PopWnd();
    ASSERT_TRUE(Open_(Menu.get()));
    // At 700 the space above is larger than the 300 below, so the menu fills 0 to 700.
    EXPECT_EQ(w->Top(), 0);
    EXPECT_EQ(w->Height(), 700);
    ASSERT_TRUE(w->ScrollDown()->Visible());
    ClickOn(w->ScrollDown());
    EXPECT_EQ(w->ItemList()->VertPosition(), 20);
    ClickOn(w->ScrollDown());
    ClickOn(w->ScrollUp());
    // Two steps down and one up: 20 + 20 - 20 = 20.
    EXPECT_EQ(w->ItemList()->VertPosition(), 20);
    EXPECT_TRUE(Open_(Menu.get())); // scrolling keeps the menu open
    EXPECT_TRUE(Chosen.empty());
}

TEST_F(PuiPopupMenu, LevelsFollowTheMonitorScale) {
    SetMonitor(144, 1920, 1080);
    BuildChain();
    OpenChain();
    ASSERT_TRUE(Open_(Deeper));
    // The cast gives the list one element type; the popup menu is itself a TUiSubMenu and serves
    // as the top level.
    for (TUiSubMenu* m : {static_cast<TUiSubMenu*>(Menu.get()), Sub, Deeper}) {
        TUiMenuWnd* w = m->PopWnd();
        EXPECT_FLOAT_EQ(w->Dfactor(), 1.5f);
        TRect r;
        GetWindowRect(w->GetWnd(), r);
        // Width() stays in 96-dpi units, while the window rectangle and the canvas are in device
        // pixels, 1.5 times as large.
        EXPECT_EQ(r.Width(), UiRound(w->Width() * 1.5));
        EXPECT_EQ(w->WindowCanvas()->Width(), r.Width());
    }
    // Each level beside its item: the submenu's left edge just right of its item's.
    EXPECT_EQ(Sub->PopWnd()->Left(), Sub->ClientToScreen({Sub->Width(), 0}).X + Sub->PopWnd()->ShadowWidth());
    // The pictures for a person to look at, when asked for.
    if (const char* shot = std::getenv("PALLO_PUI_MENU_PNG")) {
        const std::string base = shot;
        SavePngToFile(Menu->PopWnd()->WindowCanvas()->Buffer(), base + "-top.png");
        SavePngToFile(Sub->PopWnd()->WindowCanvas()->Buffer(), base + "-sub.png");
    }
}

TEST_F(PuiPopupMenu, BeforePopupAnsweringFalseShowsNothing) {
    BuildChain();
    int asked = 0;
    // The handler gets CanShow already true and vetoes by clearing it. The veto must come before a
    // window is made, so the handle stays null and the form is the one top-level window.
    Menu->OnBeforPopup = [&](TObject* Sender, bool& CanShow) {
        ++asked;
        EXPECT_EQ(Sender, Menu.get());
        EXPECT_TRUE(CanShow);
        CanShow = false;
    };
    Menu->Popup(100, 100, Form);
    Turn();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Menu->PopWnd()->GetWnd(), nullptr);
    EXPECT_EQ(TopLevelWindows().size(), 1u);
}

TEST_F(PuiPopupMenu, HoverOpensSubmenusAndASiblingClosesThem) {
    BuildChain();
    Menu->Popup(100, 100, Form);
    Turn();
    ASSERT_TRUE(Open_(Menu.get()));
    HWND top = Menu->PopWnd()->GetWnd();
    EXPECT_TRUE(GetWindowLongPtr(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_EQ(GetOwner(top), Form);
    EXPECT_EQ(GetFocus(), Form); // keys stay with the form
    EXPECT_EQ(GetActiveWindow(), Form);
    // The form's title keeps the active look.
    auto nc = MessagesOf(Form, {WM_NCACTIVATE});
    ASSERT_FALSE(nc.empty());
    EXPECT_EQ(nc.back().wParam, 1u);

    Hover(Sub);
    ASSERT_TRUE(Open_(Sub));
    // Each level is owned by the one before it: the form owns the top window, and the top window
    // owns this one.
    EXPECT_EQ(GetOwner(Sub->PopWnd()->GetWnd()), top);
    // Beside its item, at the item's top.
    EXPECT_EQ(Sub->PopWnd()->Left(), Sub->ClientToScreen({Sub->Width(), 0}).X + Sub->PopWnd()->ShadowWidth());
    EXPECT_EQ(Sub->PopWnd()->Top(), Sub->ClientToScreen({0, 0}).Y);

    Hover(Deeper);
    ASSERT_TRUE(Open_(Deeper));
    Hover(Sub1); // a sibling in the middle level closes only the deepest
    EXPECT_FALSE(Open_(Deeper));
    EXPECT_EQ(Deeper->PopWnd()->GetWnd(), nullptr); // released
    EXPECT_TRUE(Open_(Sub));
    Hover(Last); // a sibling at the top closes the submenu
    EXPECT_FALSE(Open_(Sub));
    EXPECT_TRUE(Open_(Menu.get()));
    Hover(Sub); // and it opens again
    EXPECT_TRUE(Open_(Sub));
    EXPECT_TRUE(Chosen.empty());
    EXPECT_EQ(GetFocus(), Form);
}

TEST_F(PuiPopupMenu, ChoosingALeafTwoLevelsDownClosesEveryLevelOnce) {
    BuildChain();
    OpenChain();
    ASSERT_TRUE(Open_(Deeper));
    ClickOn(Leaf);
    Turn();
    // One entry in the list, though the click has to pass up through two submenus to reach the top
    // menu's handler.
    EXPECT_EQ(Chosen, std::vector<TUiControl*>{Leaf});
    for (TUiSubMenu* m : {static_cast<TUiSubMenu*>(Menu.get()), Sub, Deeper})
        EXPECT_EQ(m->PopWnd()->GetWnd(), nullptr);
    EXPECT_EQ(TopLevelWindows().size(), 1u);
    EXPECT_EQ(GetActiveWindow(), Form);

    // The menu opens again as it was.
    OpenChain();
    EXPECT_TRUE(Open_(Deeper));
}

TEST_F(PuiPopupMenu, AutoCheckGroupChecksOneAndASecondClickKeepsIt) {
    TUiMenuItem* items[3];
    for (auto*& it : items) {
        it = Menu->AddItem();
        it->SetAutoCheck(true);
        it->SetGroupIndex(1);
        it->SetCaption("Quality");
    }
    TUiMenuItem* loose = Menu->AddItem(); // no AutoCheck: never checked by a click
    // The first two picks move the check from item 0 to item 2; the third clicks an item already
    // checked, which must stay so.
    const int picks[] = {0, 2, 2};
    for (int pick : picks) {
        // Choosing closes the menu, so it is opened again for each pick.
        Menu->Popup(100, 100, Form);
        Turn();
        ClickOn(items[pick]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(items[i]->Checked(), i == pick) << "pick " << pick << " item " << i;
        EXPECT_EQ(Menu->PopWnd()->GetWnd(), nullptr);
    }
    Menu->Popup(100, 100, Form);
    Turn();
    ClickOn(loose);
    EXPECT_FALSE(loose->Checked());
    EXPECT_TRUE(items[2]->Checked());
    // Three picks and the loose item make four reports; the pick that changed no check is reported
    // as well.
    EXPECT_EQ(Chosen.size(), 4u);
}

TEST_F(PuiPopupMenu, EachWayOutClosesTheWholeChain) {
    enum TWay { wOutsidePress, wAppDeactivation, wOwnerMove };
    for (TWay way : {wOutsidePress, wAppDeactivation, wOwnerMove}) {
        SCOPED_TRACE(static_cast<int>(way));
        // The menu lives through the whole loop, so the tree is built in the first round only;
        // building again would double its entries.
        if (!Open) BuildChain();
        // The deactivation round leaves no window focused, so the form gets the focus back before
        // the next chain opens.
        Backend().SetNativeFocus(Form);
        Turn();
        OpenChain();
        ASSERT_TRUE(Open_(Deeper));
        switch (way) {
        case wOutsidePress: Click(Form, {300, 250}); break;
        case wAppDeactivation: Backend().SetNativeFocus(nullptr); break;
        case wOwnerMove: MoveWindow(Form, 20, 20, 400, 300); break;
        }
        Settle();
        for (TUiSubMenu* m : {static_cast<TUiSubMenu*>(Menu.get()), Sub, Deeper})
            EXPECT_EQ(m->PopWnd()->GetWnd(), nullptr);
        EXPECT_EQ(TopLevelWindows().size(), 1u);
        EXPECT_TRUE(Chosen.empty());
    }
}

TEST_F(PuiPopupMenu, MenuClearedFromItsOwnHandlerLeavesNothingBehind) {
    BuildChain();
    int calls = 0;
    // Runs while the click on Leaf is still being handled. After Clear the fixture's Sub, Deeper
    // and Leaf pointers are dangling, so Sender is compared first and the rest of the test reaches
    // entries through Menu alone.
    Menu->OnMenuSelected = [&](TObject* Sender) {
        ++calls;
        EXPECT_EQ(Sender, Leaf);
        Menu->Clear(); // frees the chosen item and both submenus with their windows
        Menu->AddItem()->SetCaption("Refilled");
    };
    OpenChain();
    ClickOn(Leaf);
    Turn();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Menu->Count(), 1);
    EXPECT_EQ(Menu->PopWnd()->GetWnd(), nullptr);
    EXPECT_EQ(TopLevelWindows().size(), 1u);
    // Refilled, it opens and works again.
    Menu->OnMenuSelected = [&](TObject*) { ++calls; };
    Menu->Popup(100, 100, Form);
    Turn();
    // The one entry now is the refilled one at index 0; choosing it raises calls from 1 to 2.
    ClickOn(Menu->Getitem(0));
    EXPECT_EQ(calls, 2);
}

TEST_F(PuiPopupMenu, MenuFreedWhileItsChainIsOpenTakesItsWindowsAlong) {
    BuildChain();
    OpenChain();
    ASSERT_TRUE(Open_(Deeper));
    Hover(Leaf);
    // No turn follows, so the close is still in the queue when the menu is destroyed. Settle then
    // runs the queue, and the late message must find nothing to act on.
    Deeper->PopWnd()->Close(); // a close still queued when the menu goes
    Menu.reset();
    Settle();
    EXPECT_EQ(TopLevelWindows().size(), 1u);
    EXPECT_EQ(GetFocus(), Form);
    EXPECT_TRUE(Chosen.empty());
}

} // namespace
