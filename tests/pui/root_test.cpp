// The root: mouse routing with hover, capture and the click rule, focus and
// keys, and the painting cycle on a headless test root.
#include <gtest/gtest.h>

#include "tests/support/pui_test_root.h"
#include "ui/pui/base.h"

namespace {

using namespace pui;
using plat::TRect;
using pui::test::TUiTestRoot;

// Tallies of the events one control receives. Last keeps the point of the latest move exactly as
// the handler got it, in the control's own coordinates, so it can be negative while the mouse is
// captured.
struct Counts {
    int Click = 0, Up = 0, Down = 0, Db = 0, Menu = 0, Move = 0, Enter = 0, Leave = 0;
    TPoint Last;
};

// The handlers keep a reference to n, so n must stay alive while events can still reach c.
// OnDbClick and OnContextMenu stay unset here, and the bubbling test depends on that.
void Watch(TUiControl* c, Counts& n) {
    c->OnClick = [&n](plat::TObject*) { ++n.Click; };
    c->OnMouseUp = [&n](plat::TObject*, TMouseButton, TShiftState, int, int) { ++n.Up; };
    c->OnMouseDown = [&n](plat::TObject*, TMouseButton, TShiftState, int, int) { ++n.Down; };
    c->OnMouseMove = [&n](plat::TObject*, TShiftState, int x, int y) {
        ++n.Move;
        n.Last = {x, y};
    };
    c->OnEnter = [&n](plat::TObject*) { ++n.Enter; };
    c->OnLeave = [&n](plat::TObject*) { ++n.Leave; };
}

// Box's origin (100, 50) plus A's offset (10, 10) puts A at (110, 60) to (160, 90) on the root,
// and B at (200, 60) to (250, 90). So (120, 70) hits A and (210, 70) hits B, both at local (10,
// 10), while (5, 5) hits neither the box nor its children.
struct RootTest : ::testing::Test {
    TUiPtr<TUiTestRoot> Root = TUiTestRoot::Make(400, 300);
    TUiContainer* Box = nullptr;
    TUiControl* A = nullptr;
    TUiControl* B = nullptr;
    Counts NA, NB;
    void SetUp() override {
        Box = Root->NewChild<TUiContainer>();
        Box->SetBound(100, 50, 200, 100);
        A = Box->NewChild<TUiControl>();
        A->SetBound(10, 10, 50, 30);
        B = Box->NewChild<TUiControl>();
        B->SetBound(100, 10, 50, 30);
        Watch(A, NA);
        Watch(B, NB);
    }
};

TEST_F(RootTest, ClickRule) {
    // Press, leave, re-enter, release: the release finds usOver.
    Root->MoveTo(120, 70);
    Root->Press(120, 70);
    EXPECT_EQ(A->MouseStatus(), usDown);
    // Going over to B drops A from usDown to usNormal, and coming back gives usOver, because
    // re-entering does not restore the press. A release that does not find usDown ends in
    // OnMouseUp instead of OnClick.
    Root->MoveTo(210, 70);
    EXPECT_EQ(A->MouseStatus(), usNormal);
    Root->MoveTo(120, 70);
    Root->Release(120, 70);
    EXPECT_EQ(NA.Click, 0);
    EXPECT_EQ(NA.Up, 1);

    // The right button clicks; a click fires no OnMouseUp.
    EXPECT_TRUE(Root->Click(120, 70, plat::mbRight));
    EXPECT_EQ(NA.Click, 1);
    EXPECT_EQ(NA.Up, 1);
    EXPECT_EQ(NA.Down, 2);

    // A release without a press.
    EXPECT_FALSE(Root->Release(210, 70));
    // The false result means that no click was made, not that the release went nowhere: B still
    // gets its OnMouseUp.
    EXPECT_EQ(NB.Up, 1);
    EXPECT_EQ(NB.Click, 0);

    // Disabled through the parent: nothing happens and the status stays.
    Box->SetEnabled(false);
    EXPECT_FALSE(Root->Press(120, 70));
    EXPECT_EQ(A->Status(), usDisable);
    // Status reports the disabled parent, while MouseStatus keeps the hover state on its own. The
    // release at (210, 70) came without a MoveTo, so the hover never passed to B and A is still
    // usOver.
    EXPECT_EQ(A->MouseStatus(), usOver);
    EXPECT_FALSE(Root->Release(120, 70));
    EXPECT_EQ(NA.Up, 1);
}

TEST_F(RootTest, CaptureGivesRelativeCoordinates) {
    A->SetCapture();
    Root->MoveTo(5, 5);
    EXPECT_EQ(NA.Move, 1);
    // The point lies outside A but is still given relative to it: 5 - 110 = -105 and 5 - 60 = -55.
    EXPECT_EQ(NA.Last, (TPoint{-105, -55}));
    // Both events land far outside A. Capture routes them to A and lets the pair count as a click,
    // although the pointer never hovered there.
    Root->Press(390, 290);
    Root->Release(390, 290);
    EXPECT_EQ(NA.Click, 1);
    EXPECT_EQ(NB.Move + NB.Down + NB.Up, 0);
    A->UnCapture();
    // With the capture gone, the control under the pointer gets the move again: 210 - 200 = 10 and
    // 70 - 60 = 10 in B.
    Root->MoveTo(210, 70);
    EXPECT_EQ(NB.Move, 1);
    EXPECT_EQ(NB.Last, (TPoint{10, 10}));
}

TEST_F(RootTest, DoubleClickAndContextMenuBubbleToTheParent) {
    int boxDb = 0, boxMenu = 0;
    TPoint menuAt;
    // Starts as the other button, so that mbRight below can only have come from the handler.
    TMouseButton menuButton = plat::mbLeft;
    Box->OnDbClick = [&](plat::TObject*) { ++boxDb; };
    Box->OnContextMenu = [&](plat::TObject*, TMouseButton b, TShiftState, int x, int y) {
        ++boxMenu;
        menuButton = b;
        menuAt = {x, y};
    };
    EXPECT_TRUE(Root->DblClick(120, 70));
    EXPECT_EQ(boxDb, 1);
    EXPECT_TRUE(Root->ContextMenu(120, 70));
    EXPECT_EQ(boxMenu, 1);
    // The point is converted for the control whose handler runs, not the one that was hit: 120 -
    // 100 = 20 and 70 - 50 = 20 in the box, where A would have seen (10, 10).
    EXPECT_EQ(menuAt, (TPoint{20, 20}));
    EXPECT_EQ(menuButton, plat::mbRight);
    int aDb = 0;
    // Once A has a handler of its own the event stops there, so boxDb stays at 1.
    A->OnDbClick = [&](plat::TObject*) { ++aDb; };
    EXPECT_TRUE(Root->DblClick(120, 70));
    EXPECT_EQ(aDb, 1);
    EXPECT_EQ(boxDb, 1);
    // Only the root lies under (5, 5) and it has no handler, so nothing takes the event and the
    // result is false.
    EXPECT_FALSE(Root->DblClick(5, 5));
}

// Zeroing Key marks the key as consumed. Root->Key returns what is left of it, so 0 means handled
// and an unchanged code means that nobody took it.
struct KeyProbe : TUiControl {
    std::vector<TKeyCode> Keys;
    std::vector<bool> FocusCalls;
    void KeyDown(TKeyCode& Key, uint16_t, TShiftState) override {
        Keys.push_back(Key);
        Key = 0;
    }
    void SetFocused(bool Value) override {
        FocusCalls.push_back(Value);
        // The override only logs the call; the base still has to see the change of focus.
        TUiControl::SetFocused(Value);
    }
};

TEST_F(RootTest, FocusMovesOnlyToFocusableControlsInATreeAndKeysReachOnlyTheFocused) {
    auto* k1 = Box->NewChild<KeyProbe>();
    auto* k2 = Box->NewChild<KeyProbe>();
    EXPECT_EQ(Root->Key(65), 65); // nobody focused: dropped
    EXPECT_FALSE(k1->SetFocus()); // not focusable
    TUiPtr<KeyProbe> loose(TUiControl::Create<KeyProbe>());
    loose->SetFocusable(true);
    EXPECT_FALSE(loose->SetFocus()); // no root
    k1->SetFocusable(true);
    k2->SetFocusable(true);
    EXPECT_TRUE(k1->SetFocus());
    EXPECT_EQ(Root->Key(65), 0);
    EXPECT_TRUE(k2->SetFocus());
    EXPECT_FALSE(k1->Focused());
    EXPECT_TRUE(k2->Focused());
    Root->Key(66);
    EXPECT_EQ(k1->Keys, (std::vector<TKeyCode>{65}));
    EXPECT_EQ(k2->Keys, (std::vector<TKeyCode>{66}));
    // Focusing k2 took the focus from k1, hence true and then false. The refused SetFocus at the
    // start left no entry, so a refusal never reaches SetFocused.
    EXPECT_EQ(k1->FocusCalls, (std::vector<bool>{true, false}));
    // Focusing the control that already has the focus succeeds, but does not call SetFocused a
    // second time.
    EXPECT_TRUE(k2->SetFocus());
    EXPECT_EQ(k2->FocusCalls.size(), 1u);
    k2->KillFocus();
    EXPECT_EQ(Root->FocusedCtrl(), nullptr);
    EXPECT_EQ(Root->Key(67), 67);
}

TEST_F(RootTest, HoverSetsStatusCursorAndHints) {
    A->SetCursor(plat::crHandPoint);
    A->SetShowHint(true);
    A->SetHint("Open");
    B->SetCursor(plat::crIBeam);
    // B has a hint text but does not turn on ShowHint, so entering it must not add a hint record.
    B->SetHint("not shown");
    Root->MoveTo(120, 70);
    EXPECT_EQ(A->MouseStatus(), usOver);
    EXPECT_TRUE(A->IsMouseOver());
    EXPECT_EQ(Root->CurCursor(), plat::crHandPoint);
    ASSERT_FALSE(Root->Hints.empty());
    EXPECT_TRUE(Root->Hints.back().Show);
    EXPECT_EQ(Root->Hints.back().Ctrl, A);
    EXPECT_EQ(Root->Hints.back().Text, "Open");
    Root->MoveTo(121, 71); // no new enter
    EXPECT_EQ(NA.Enter, 1);
    EXPECT_EQ(NA.Move, 2);
    const size_t hints = Root->Hints.size();
    Root->MoveTo(210, 70);
    EXPECT_EQ(A->MouseStatus(), usNormal);
    EXPECT_EQ(NA.Leave, 1);
    EXPECT_EQ(NB.Enter, 1);
    EXPECT_EQ(Root->CurCursor(), plat::crIBeam);
    ASSERT_EQ(Root->Hints.size(), hints + 1); // the cancel; B shows none
    EXPECT_FALSE(Root->Hints.back().Show);
}

// Records where and how it is asked to draw.
struct RecordingDrawer : TUiCustomDrawer {
    // Both lists are borrowed from the test, and a null pointer skips that record.
    std::vector<std::pair<TRect, TUiDpi>>* Out = nullptr;
    std::vector<TUiStatus>* States = nullptr;
    void Draw(TUiCanvas&, const TRect& R, TUiStatus us, TUiDpi ud) override {
        if (Out) Out->push_back({R, ud});
        if (States) States->push_back(us);
    }
};

TEST(TUiRootPaint, DrawerLandsOnDevicePixelsWithTheCanvasClass) {
    auto root = TUiTestRoot::Make(400, 300, 1.5f);
    auto* ctrl = root->NewChild<TUiGraphicCtrol>();
    ctrl->SetBound(100, 50, 60, 40);
    std::vector<std::pair<TRect, TUiDpi>> drawn;
    auto* d = ctrl->NewLayer()->NewDrawer<RecordingDrawer>(5, 5, 20, 10, ulNone, {ulLeft, ulTop});
    d->Out = &drawn;
    // Both edges scale by 1.5: 100 and 50 become 150 and 75, and the far edges 160 and 90 become
    // 240 and 135.
    EXPECT_EQ(ctrl->CtrCanvasRect(), (TRect{150, 75, 240, 135}));
    // Drops whatever the setup flushed, so that the list holds the result of RePaint alone.
    root->Flushed.clear();
    ctrl->RePaint();
    ASSERT_EQ(drawn.size(), 1u);
    // The offset 5 scales to 7.5, giving 157.5 and 82.5 on the canvas, which land on 158 and 83.
    // The size 20 by 10 becomes 30 by 15, so the far corner is (188, 98).
    EXPECT_EQ(drawn[0].first, (TRect{158, 83, 188, 98}));
    EXPECT_EQ(drawn[0].second, ud150);
    EXPECT_EQ(root->Flushed, (std::vector<TRect>{{150, 75, 240, 135}}));
}

TEST(TUiRootPaint, RepaintingAJustHiddenControlPaintsTheBackgroundsAndFlushesItsRectangleOnce) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(10, 10, 200, 100);
    auto* c = box->NewChild<TUiGraphicCtrol>();
    c->SetBound(20, 20, 30, 30);
    std::vector<std::string> order;
    root->OnAfterDraw = [&](TUiControl*, TUiCanvas&, const TRect&) { order.push_back("root"); };
    box->OnAfterDraw = [&](TUiControl*, TUiCanvas&, const TRect&) { order.push_back("box"); };
    c->OnAfterDraw = [&](TUiControl*, TUiCanvas&, const TRect&) { order.push_back("child"); };
    c->OnBeforeDraw = [&](TUiControl*, TUiCanvas&, const TRect&) { order.push_back("child before"); };
    c->SetVisible(false);
    order.clear();
    root->Flushed.clear();
    c->RePaint();
    EXPECT_EQ(order, (std::vector<std::string>{"root", "box"}));
    // The child starts at 10 + 20 = 30 on the root and is 30 wide and high. Two controls painted,
    // yet there is one flush.
    EXPECT_EQ(root->Flushed, (std::vector<TRect>{{30, 30, 60, 60}}));
    // The clip is back to the whole canvas.
    EXPECT_EQ(root->Bitmap().GetClip(), (TRect{0, 0, 400, 300}));

    // Drawing the box paints its own look under its children, in list order.
    c->SetVisible(true);
    order.clear();
    box->Draw();
    // OnAfterDraw of the box follows its own look and comes before its children, so it is no place
    // to paint over them. The root is absent because Draw starts at the box.
    EXPECT_EQ(order, (std::vector<std::string>{"box", "child before", "child"}));
}

TEST(TUiRootPaint, NestedUpdatesHoldPaintingUntilTheLastEnd) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* c = root->NewChild<TUiControl>();
    c->SetBound(0, 0, 10, 10);
    root->Flushed.clear();
    c->BeginUpdate();
    c->BeginUpdate();
    // Asked for at depth two, the repaint is remembered rather than lost. The first EndUpdate only
    // lowers the depth to one; the second one paints, and flushes a single rectangle.
    c->RePaint();
    c->EndUpdate();
    EXPECT_TRUE(root->Flushed.empty());
    c->EndUpdate();
    EXPECT_EQ(root->Flushed, (std::vector<TRect>{{0, 0, 10, 10}}));
}

struct FactorProbe : TUiControl {
    int Changes = 0;
    void DfactorChanged() override { ++Changes; }
};

TEST(TUiRootPaint, DfactorChangesReachEveryChildOnlyWhenTheValueDiffers) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    // The probe sits two levels below the root, so the notice has to pass through the box to reach
    // it.
    auto* p = box->NewChild<FactorProbe>();
    root->SetDfactor(1.0f);
    EXPECT_EQ(p->Changes, 0);
    root->SetDfactor(2.0f);
    EXPECT_EQ(p->Changes, 1);
}

TEST(TUiRoot, SynchronizeCallHandsAnOwnedCopyToThePost) {
    int got = 0;
    {
        TUiThreadProcedure call = [&](void* p) { got = *static_cast<int*>(p); };
        auto root = TUiTestRoot::Make(10, 10);
        int value = 7;
        root->SynchronizeCall(call, &value);
        // Emptying the local proves that the post holds its own copy of the function. Only the
        // function is copied: Param still points at value, which must be alive when the post runs.
        call = nullptr;
        ASSERT_EQ(root->Posted.size(), 1u);
        (*root->Posted[0].Call)(root->Posted[0].Param);
        EXPECT_EQ(got, 7);
    }
    // The bare root drops it.
    struct Bare : TUiRoot {
        TUiCanvas* Canvas() override { return nullptr; }
    };
    TUiPtr<Bare> bare(TUiControl::Create<Bare>());
    // If the base root ran the function, got would turn from 7 to 0.
    bare->SynchronizeCall([&](void*) { got = 0; }, nullptr);
    EXPECT_EQ(got, 7);
}

} // namespace
