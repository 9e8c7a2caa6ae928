// The standard controls on the headless test root.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pui_test_root.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/controls.h"
#include "ui/pui/resource.h"

namespace {

// Pins the fonts before the tests run, as the label test measures text.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TRect;
using pui::test::TUiTestRoot;

TEST(TUiButton, RadioToggleAndCheckBoxGrouping) {
    auto root = TUiTestRoot::Make(600, 100);
    auto add = [&](int group, bool checkeable, int x) {
        auto* b = root->NewChild<TUiButton>();
        b->SetCheckeable(checkeable);
        b->SetGroupIndex(group);
        b->SetBound(x, 0, 40, 20);
        return b;
    };
    TUiButton* radio[3] = {add(1, true, 0), add(1, true, 50), add(1, true, 100)};
    TUiButton* other = add(2, true, 150);
    TUiButton* toggle = add(-1, true, 200);
    // Shares group 1 with the radio buttons but cannot be checked.
    TUiButton* plain = add(1, false, 250);
    other->SetChecked(true);
    toggle->SetChecked(true);
    int clicks = 0;
    radio[1]->OnClick = [&](plat::TObject*) { ++clicks; };

    root->Click(10, 10);
    EXPECT_TRUE(radio[0]->Checked());
    root->Click(60, 10);
    EXPECT_FALSE(radio[0]->Checked());
    EXPECT_TRUE(radio[1]->Checked());
    root->Click(60, 10); // a grouped toggle stays checked
    EXPECT_TRUE(radio[1]->Checked());
    // The second click on a checked radio button changes nothing, but OnClick still runs.
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(radio[2]->Checked());
    EXPECT_TRUE(other->Checked());
    EXPECT_TRUE(toggle->Checked());
    // The checked state shows in the status, and it outlasts disabling further down.
    EXPECT_EQ(radio[1]->Status(), usSelect);
    root->Click(210, 10); // ungrouped: toggles
    EXPECT_FALSE(toggle->Checked());
    root->Click(260, 10); // not checkeable: never checked
    EXPECT_FALSE(plain->Checked());
    radio[1]->SetEnabled(false);
    EXPECT_EQ(radio[1]->Status(), usSelect);

    auto* box = root->NewChild<TUiCheckBox>();
    // A check box can share a group with buttons; both kinds exclude each other there.
    box->SetGroupIndex(1);
    // Without this the box could take its size from its content, and the click at x = 310 would
    // depend on the text.
    box->SetAutoSize(false);
    box->SetBound(300, 0, 60, 20);
    EXPECT_EQ(box->CheckDrawer()->Resindex(), "uncheckedbox");
    root->Click(310, 10);
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(box->CheckDrawer()->Resindex(), "checkedbox");
    EXPECT_FALSE(radio[1]->Checked()); // the group is exclusive
    root->Click(310, 10);
    EXPECT_FALSE(box->Checked()); // but a check box still toggles
}

TEST(TUiButton, EnterKeyClicksTheFocusedButton) {
    auto root = TUiTestRoot::Make(200, 100);
    auto* b = root->NewChild<TUiButton>();
    int clicks = 0;
    b->OnClick = [&](plat::TObject*) { ++clicks; };
    ASSERT_TRUE(b->SetFocus());
    // A letter must not count as a click; 13, the carriage return, is what counts.
    root->Char(u'a');
    root->Char(13);
    EXPECT_EQ(clicks, 1);
}

// Notes the rectangle of each draw instead of painting. Out belongs to the test and must be set
// before the first draw.
struct Rec : TUiCustomDrawer {
    std::vector<TRect>* Out = nullptr;
    void Draw(TUiCanvas&, const TRect& R, TUiStatus, TUiDpi) override { Out->push_back(R); }
};

TEST(TUiButton, PressedContentSinksByOnePixel) {
    auto root = TUiTestRoot::Make(200, 100);
    auto* b = root->NewChild<TUiButton>();
    b->SetBound(20, 10, 60, 30);
    std::vector<TRect> drawn;
    // The drawer sits at (4, 4) with size 10 by 10. In a button at (20, 10) that gives 24..34 by
    // 14..24 on the root.
    b->NewLayer()->NewDrawer<Rec>(4, 4, 10, 10, ulNone, {ulLeft, ulTop})->Out = &drawn;
    root->MoveTo(30, 20);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), (TRect{24, 14, 34, 24}));
    // Pressing shifts the content by one in both directions and keeps its size.
    root->Press(30, 20);
    EXPECT_EQ(drawn.back(), (TRect{25, 15, 35, 25}));
}

TEST(TUiButton, SkinSizeFitsTheButtonUnlessItIsZero) {
    auto root = TUiTestRoot::Make(200, 100);
    // Owns the resources below. It is declared after root and so is destroyed before it, which is
    // why the test resets root by hand at the end.
    plat::TComponent owner;
    auto* store = new TUiResources(&owner);
    // Creating the store makes it the default one, where the buttons look up their drawing names.
    ASSERT_EQ(UiDefaultResources(), store);
    auto* set = new TUiDrawables(&owner);
    store->Graphics().Add(set);
    auto sized = std::make_unique<TUiStatusDrawer>();
    sized->DefWidth = 80;
    sized->DefHeight = 24;
    set->Add("sized", std::move(sized));
    // Default and skin size are left unset here, so this drawer has no size to give.
    set->Add("empty", std::make_unique<TUiStatusDrawer>());

    auto* b = root->NewChild<TUiButton>();
    b->SetBound(0, 0, 50, 20);
    b->Background()->SetResindex("empty");
    EXPECT_EQ(b->GetBound(), (TRect{0, 0, 50, 20}));
    // Width and height come from the drawer, while the top left corner stays.
    b->Background()->SetResindex("sized");
    EXPECT_EQ(b->GetBound(), (TRect{0, 0, 80, 24}));
    root.reset();
}

TEST(TUiLabel, AutoSizeAutoHintAndAnUnchangedCaption) {
    auto root = TUiTestRoot::Make(400, 100);
    auto* l = root->NewChild<TUiLabel>();
    l->SetCaption("A fairly long caption");
    l->SetAutoSize(true);
    const TSize fit = l->ContentSize();
    // Guards the two checks below against a measurement that found no text.
    EXPECT_GT(fit.cx, 20);
    EXPECT_EQ(l->Width(), fit.cx);
    EXPECT_EQ(l->Height(), fit.cy);
    root->Flushed.clear();
    // The same caption again must not cause a repaint.
    l->SetCaption("A fairly long caption");
    EXPECT_TRUE(root->Flushed.empty());

    l->SetAutoSize(false);
    l->SetAutoHint(true);
    EXPECT_FALSE(l->ShowHint());
    // Five pixels too narrow for the text, so the label offers its caption as the hint.
    l->SetWidth(fit.cx - 5);
    EXPECT_TRUE(l->ShowHint());
    EXPECT_EQ(l->GetHint(), "A fairly long caption");
    // A hint that was set explicitly wins over the caption.
    l->SetHint("own");
    EXPECT_EQ(l->GetHint(), "own");

    auto* c = root->NewChild<TUiLabel>();
    c->SetBound(0, 40, 33, 17);
    // With this icon layout, auto size leaves the bound of 33 by 17 as it is, even when the
    // caption changes.
    c->SetIcon_Layout(ulCenter);
    c->SetAutoSize(true);
    c->SetCaption("changed");
    EXPECT_EQ(c->GetBound(), (TRect{0, 40, 33, 57}));
}

TEST(TUiProgress, FrontShareAndPercentWithAnEmptyRangeMended) {
    auto root = TUiTestRoot::Make(400, 100);
    auto* p = root->NewChild<TUiProgress>();
    EXPECT_EQ(p->GetBound(), (TRect{0, 0, 200, 9}));
    p->SetShowPercent(true);
    p->SetPosition(50);
    // Position 50 of 100 on a width of 200 gives 100.
    EXPECT_EQ(p->Front()->Width(), 100);
    EXPECT_EQ(p->PercentDrawer()->Text(), "50%");
    p->SetPosition(1); // 2 exactly: ties and rounding stay put
    EXPECT_EQ(p->Front()->Width(), 2);
    // Minimum and maximum are now both 0. The share must come out as 0 instead of dividing by an
    // empty range.
    p->SetMax(0);
    p->SetPosition(0);
    EXPECT_EQ(p->Front()->Width(), 0);
    EXPECT_EQ(p->PercentDrawer()->Text(), "0%");
    // The minimum now lies above the position, and the front must not get a negative width.
    p->SetMin(10);
    p->SetPosition(5);
    EXPECT_EQ(p->Front()->Width(), 0);
}

// Root is built anew for each test and owns the track bar. Events counts position notices.
struct TrackTest : ::testing::Test {
    TUiPtr<TUiTestRoot> Root = TUiTestRoot::Make(400, 100);
    TUiTrackBar* T = nullptr;
    int Events = 0;
    void SetUp() override {
        T = Root->NewChild<TUiTrackBar>();
        T->SetBound(0, 0, 200, 30);
        T->OnPostionChange = [this](plat::TObject*) { ++Events; };
    }
    // Moves with the left button held, which acts as a drag only after a press on the thumb.
    void Drag(int X) { Root->MoveTo(X, 15, TShiftState{plat::ssLeft}); }
};

TEST_F(TrackTest, GeometryDragWheelAndClamp) {
    // The thumb is 10 wide, so the track is inset by 5 at both ends and 190 long. Position 50 puts
    // the thumb's left edge at 95.
    EXPECT_EQ(T->Progress()->GetBound(), (TRect{5, 10, 195, 20}));
    T->SetPosition(50);
    EXPECT_EQ(T->Bar()->GetBound(), (TRect{95, 0, 105, 30}));
    // Setting the position from code is silent; dragging and the wheel do notify.
    EXPECT_EQ(Events, 0);

    Root->MoveTo(100, 15);
    // The press hits the thumb at 95..105, and the capture keeps later moves coming to the bar.
    Root->Press(100, 15);
    EXPECT_EQ(Root->CaptureCtrl(), T);
    Drag(2); // left of the track: ignored
    EXPECT_EQ(T->Position(), 50);
    EXPECT_EQ(Events, 0);
    Drag(43); // (43 - 5) / 190 = 20%
    EXPECT_EQ(T->Position(), 20);
    EXPECT_EQ(Events, 1);
    Root->Release(43, 15);
    EXPECT_EQ(Root->CaptureCtrl(), nullptr);

    Events = 0;
    T->SetPosition(50);
    Root->Wheel(120, 150, 15);
    EXPECT_EQ(T->Position(), 49);
    EXPECT_EQ(Events, 1);
    // A turn of 120 lowers the position by 1, so -240 raises it by 2.
    Root->Wheel(-240, 150, 15);
    EXPECT_EQ(T->Position(), 51);
    // Values outside 0 to 100 are pulled to the nearer end.
    T->ChangePosition(150);
    EXPECT_EQ(T->Position(), 100);
    T->ChangePosition(-3);
    EXPECT_EQ(T->Position(), 0);
}

TEST_F(TrackTest, AClickOnTheTrackMovesTheThumbThere) {
    Root->Click(100, 25); // the thumb sits at 0..10 for position 0
    // The track starts at 5, so (100 - 5) / 190 is 50%.
    EXPECT_EQ(T->Position(), 50);
    EXPECT_EQ(Events, 1);
}

TEST_F(TrackTest, AnEmptyRangeOnlyClamps) {
    // With no range, the share of the track has no meaning. Wheel, click and drag run through
    // their calculations here and must leave the position at 0.
    T->SetMax(0);
    T->SetPosition(0);
    EXPECT_EQ(T->Bar()->Left(), 0);
    Root->Wheel(120, 150, 15);
    Root->Click(150, 15);
    Root->MoveTo(5, 15);
    // The thumb is at 0..10, so this press takes hold of it and the drag really starts.
    Root->Press(5, 15);
    Drag(150);
    Root->Release(150, 15);
    EXPECT_EQ(T->Position(), 0);
    T->ChangePosition(7);
    EXPECT_EQ(T->Position(), 0);
}

TEST(TUiButton, AClickHandlerThatFreesTheButtonAndItsParentReturnsSafely) {
    auto root = TUiTestRoot::Make(400, 100);
    auto* panel = root->NewChild<TUiPanel>();
    panel->SetBound(0, 0, 200, 50);
    auto* b = panel->NewChild<TUiButton>();
    b->SetBound(10, 10, 50, 20);
    b->SetCheckeable(true);
    b->OnChecked = [&](plat::TObject*) {};
    // The panel goes while the button is still handling its click, after the checked state has
    // already changed.
    b->OnClick = [&](plat::TObject*) { panel->Free(); };
    EXPECT_TRUE(root->Click(20, 20));
    EXPECT_TRUE(root->Childs().empty());

    // Freed from OnChecked, before OnClick would run.
    auto* c = root->NewChild<TUiCheckBox>();
    c->SetBound(0, 0, 50, 20);
    int clicks = 0;
    // The change of state is reported before the click, so freeing the box here must stop the rest
    // of the sequence.
    c->OnChecked = [&](plat::TObject*) { c->Free(); };
    c->OnClick = [&](plat::TObject*) { ++clicks; };
    root->Click(10, 10);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(root->Childs().empty());
}

} // namespace

namespace {

TEST(TUiPanel, HidingAChildRepaintsThePanelUnderIt) {
    // Bounds are given at 96 dpi, while the bitmap and the flushed rectangles are scaled by 1.5.
    auto root = TUiTestRoot::Make(200, 100, 1.5f);
    auto* panel = root->NewChild<TUiPanel>();
    panel->SetBound(10, 10, 100, 60);
    panel->Background()->NewDrawer<TUiRectangleDrawer>({usAll}, {udAll})->FillColor() = {0x2040C0, 255};
    auto* image = panel->NewChild<TUiImage>();
    image->SetBound(20, 20, 30, 20);
    image->Background()->NewDrawer<TUiRectangleDrawer>({usAll}, {udAll})->FillColor() = {0xC04020, 255};
    root->Draw();
    // A reference, so the reads after the change below see the repainted pixels.
    const auto& bmp = root->Bitmap();
    // (20, 20) is about (13, 13) at 96 dpi: on the panel, which starts at 10, but outside the
    // image, which starts at 30.
    const auto panelPixel = bmp.PixelS(20, 20);
    EXPECT_NE(bmp.PixelS(60, 60), panelPixel); // (40, 40) at 96 dpi: inside the image
    root->Flushed.clear();
    image->SetVisible(false);
    EXPECT_EQ(bmp.PixelS(60, 60), panelPixel);
    // The image covers 30..60 by 30..50 on the root, which scales to 45..90 by 45..75. Hiding it
    // flushes exactly that area, and once.
    EXPECT_EQ(std::count(root->Flushed.begin(), root->Flushed.end(), (TRect{45, 45, 90, 75})), 1);
}

} // namespace
