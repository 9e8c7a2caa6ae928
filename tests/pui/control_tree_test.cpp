// The control tree: life of a control, layout, hit test, radio groups and the
// root's state when controls go.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/pui_test_root.h"
#include "ui/pui/base.h"

namespace {

using namespace pui;
using plat::TRect;
using pui::test::TUiTestRoot;

TEST(TUiControl, NewControlDefaults) {
    TUiPtr<TUiControl> c(TUiControl::Create<TUiControl>());
    EXPECT_EQ(c->GetBound(), (TRect{0, 0, 100, 68}));
    EXPECT_TRUE(c->Visible());
    EXPECT_TRUE(c->Enabled());
    EXPECT_EQ(c->Status(), usNormal);
    EXPECT_EQ(c->Anchors(), (TUiCtrlAlignSet{ulLeft, ulTop}));
    EXPECT_EQ(c->Align(), ulNone);
    // The loading flag that is set during DoCreate is gone once Create has returned.
    EXPECT_TRUE(c->ControlState().Empty());
    EXPECT_EQ(c->ClassName(), "TUiControl");
    TUiPtr<TUiContainer> box(TUiControl::Create<TUiContainer>());
    EXPECT_EQ(box->ClassName(), "TUiContainer");
}

// The results are static because the object no longer exists when the test reads them.
struct Throwing : TUiControl {
    static inline int Destroyed = 0;
    static inline bool SawLoading = false;
    void DoCreate() override {
        TUiControl::DoCreate();
        // Sampled before the throw, as this is the one moment when the test can see the state
        // during creation.
        SawLoading = ControlState().Contains(plat::csLoading);
        throw std::runtime_error("no");
    }
    void DoDestroy() override {
        ++Destroyed;
        TUiControl::DoDestroy();
    }
};

// Assigns OnCreate from within DoCreate. The handler can run only if Create fires the event after
// DoCreate has returned.
struct CreatesHandler : TUiControl {
    static inline int Created = 0;
    void DoCreate() override {
        TUiControl::DoCreate();
        OnCreate = [](plat::TObject*) { ++Created; };
    }
};

TEST(TUiControl, CreateRunsDoCreateUnderLoadingAndCleansUpWhenItThrows) {
    // Statics outlive a test, so a repeated run in the same process would start from old counts.
    Throwing::Destroyed = 0;
    EXPECT_THROW(TUiControl::Create<Throwing>(), std::runtime_error);
    EXPECT_TRUE(Throwing::SawLoading);
    // One call to DoDestroy shows that the half-created object was taken down once, neither
    // skipped nor destroyed twice.
    EXPECT_EQ(Throwing::Destroyed, 1);

    CreatesHandler::Created = 0;
    TUiPtr<CreatesHandler> c(TUiControl::Create<CreatesHandler>());
    EXPECT_EQ(CreatesHandler::Created, 1);
}

// ---- layout -----------------------------------------------------------------

struct ChildPlan {
    TUiCtrlAlign Align;
    int W, H;
    // The order differs from TRect, which is Left, Top, Right, Bottom; Expect below uses that one.
    TUiMargins M; // Left, Right, Top, Bottom
    bool Visible;
    TRect Expect;
};
// Kids are added in the listed order, and their bounds are compared in the same order.
struct LayoutCase {
    const char* Name;
    int W, H, Interval;
    TUiMargins ChildMargins;
    std::vector<ChildPlan> Kids;
};

// The interval separates neighbours: lefts of 50 and 30 with interval 5 take 0..50 and 55..85, and
// the client starts at 90. Centring halves the free room and drops the fraction toward zero: (15 -
// 10) / 2 gives 2 and (15 - 20) / 2 gives -2, not -3.
TEST(TUiContainer, LayoutTable) {
    // In the margin case the box's inner area is 5..195 by 5..95. The right child ends at 195 - 4
    // = 191 and starts at 151. The room left then ends at 151 - 2 = 149: the interval is taken
    // off, but not the child's left margin of 3. The bottom child therefore ends at 149 - 2 = 147.
    // A margin thus counts toward the edge a child is docked to and along its sides, but not
    // toward the room left for later children.
    const LayoutCase cases[] = {
        {"left children with interval, client takes the rest wherever it is listed",
         200,
         100,
         5,
         {},
         {{ulClient, 10, 10, {}, true, {90, 0, 200, 100}},
          {ulLeft, 50, 10, {}, true, {0, 0, 50, 100}},
          {ulLeft, 30, 10, {}, true, {55, 0, 85, 100}}}},
        {"an invisible top child is placed but takes no room",
         200,
         100,
         0,
         {},
         {{ulTop, 10, 20, {}, false, {0, 0, 200, 20}},
          {ulTop, 10, 30, {}, true, {0, 0, 200, 30}},
          {ulTop, 10, 10, {}, true, {0, 30, 200, 40}}}},
        {"an invisible left child is placed but takes no room",
         200,
         100,
         0,
         {},
         {{ulLeft, 50, 10, {}, false, {0, 0, 50, 100}}, {ulLeft, 30, 10, {}, true, {0, 0, 30, 100}}}},
        {"each edge with outer margins, interval and child margins",
         200,
         100,
         2,
         {5, 5, 5, 5},
         {{ulRight, 40, 10, {3, 4, 1, 2}, true, {151, 6, 191, 93}},
          {ulBottom, 10, 20, {1, 2, 3, 4}, true, {6, 71, 147, 91}},
          {ulLeft, 30, 10, {2, 9, 1, 1}, true, {7, 6, 37, 68}},
          {ulTop, 10, 8, {1, 1, 2, 3}, true, {40, 7, 148, 15}},
          {ulClient, 10, 10, {1, 1, 1, 1}, true, {40, 18, 148, 68}}}},
        {"centred in a free width of 15", 15, 15, 0, {}, {{ulCenter, 10, 10, {}, true, {2, 2, 12, 12}}}},
        {"centred and wider than the free room", 15, 15, 0, {}, {{ulCenter, 20, 20, {}, true, {-2, -2, 18, 18}}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        auto root = TUiTestRoot::Make(400, 300);
        auto* box = root->NewChild<TUiContainer>();
        box->SetBound(0, 0, tc.W, tc.H);
        box->SetChildInterval(tc.Interval);
        box->ChildMargins() = tc.ChildMargins;
        std::vector<TUiControl*> kids;
        for (const auto& k : tc.Kids) {
            // Size, margins, visibility and alignment are set while the control has no parent, so
            // AddChild is the step that lays it out.
            auto* c = TUiControl::Create<TUiControl>();
            c->SetBound(0, 0, k.W, k.H);
            c->OutMargins() = k.M;
            c->SetVisible(k.Visible);
            c->SetAlign(k.Align);
            box->AddChild(c);
            kids.push_back(c);
        }
        // Compared after the last child is in, since a later child can move an earlier one: the
        // client listed first shrinks as the left children arrive.
        for (size_t i = 0; i < kids.size(); ++i)
            EXPECT_EQ(kids[i]->GetBound(), tc.Kids[i].Expect) << "child " << i;
    }
}

TEST(TUiContainer, AnchorsFollowGrowthAndAnUnchangedBoundMovesNothing) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* right = box->NewChild<TUiControl>();
    // The anchors are set before the bound, so the bound given next is the starting position they
    // work from.
    right->SetAnchors({ulRight});
    right->SetBound(10, 10, 20, 20);
    auto* both = box->NewChild<TUiControl>();
    both->SetAnchors({ulLeft, ulRight});
    both->SetBound(10, 40, 20, 20);
    auto* fixed = box->NewChild<TUiControl>();
    fixed->SetBound(10, 70, 20, 20);
    int sized = 0;
    // Hooked up after the first SetBound, so the count starts with the growth below.
    box->OnSizeChanged = [&](plat::TObject*) { ++sized; };

    // The box grows by 30. A right anchor alone shifts the child from 10 to 40; left and right
    // together keep the left edge and stretch the right one from 30 to 60.
    box->SetWidth(230);
    EXPECT_EQ(right->GetBound(), (TRect{40, 10, 60, 30}));
    EXPECT_EQ(both->GetBound(), (TRect{10, 40, 60, 60}));
    EXPECT_EQ(fixed->GetBound(), (TRect{10, 70, 30, 90}));
    EXPECT_EQ(sized, 1);

    // The same bound again still raises OnSizeChanged, but the growth is 0, so anchored children
    // must not drift.
    box->SetBound(0, 0, 230, 100);
    EXPECT_EQ(sized, 2);
    EXPECT_EQ(right->GetBound(), (TRect{40, 10, 60, 30}));
    EXPECT_EQ(both->GetBound(), (TRect{10, 40, 60, 60}));
}

TEST(TUiContainer, FreeingAChildDirectlyUnlinksItAndRelaysTheParent) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* a = box->NewChild<TUiControl>();
    a->SetWidth(50);
    a->SetAlign(ulLeft);
    auto* b = box->NewChild<TUiControl>();
    b->SetWidth(30);
    b->SetAlign(ulLeft);
    ASSERT_EQ(b->Left(), 50);
    // Freed through the child, not through the container. The child has to leave the list itself,
    // or the container would keep a dangling pointer. The layout then moves b from 50 to 0.
    a->Free();
    ASSERT_EQ(box->Childs().size(), 1u);
    EXPECT_EQ(box->Childs()[0], b);
    EXPECT_EQ(b->Left(), 0);
}

TEST(TUiContainer, ChildAtPicksTheEarlierOfOverlappingChildrenAndLeavesOutRightAndBottomEdges) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* first = box->NewChild<TUiControl>();
    first->SetBound(10, 10, 40, 40);
    auto* second = box->NewChild<TUiContainer>();
    second->SetBound(30, 30, 40, 40);
    auto* inner = second->NewChild<TUiControl>();
    inner->SetBound(30, 30, 5, 5);
    // The point lies in both first (10..50) and second (30..70). The child earlier in the list
    // wins.
    EXPECT_EQ(box->ChildAt(35, 35, false), first);
    EXPECT_EQ(box->ChildAt(50, 20, false), nullptr); // first's right edge
    EXPECT_EQ(box->ChildAt(20, 50, false), nullptr); // first's bottom edge
    EXPECT_EQ(box->ChildAt(60, 60, false), second);
    EXPECT_EQ(box->ChildAt(69, 69, false), second);
    EXPECT_EQ(box->ChildAt(70, 69, false), nullptr);
    // The flag makes the search go down the tree. Relative to second, the point is (32, 32), which
    // falls inside inner's 30..35. Without the flag the search stops at the root's own child.
    EXPECT_EQ(root->ChildAt(62, 62, true), inner);
    EXPECT_EQ(root->ChildAt(62, 62, false), box);
    // Hidden children are passed over, so the one beneath gets the hit.
    first->SetVisible(false);
    EXPECT_EQ(box->ChildAt(35, 35, false), second);
}

// A control in a radio group, standing for the check-box family.
struct GroupMember : TUiControl {
    int Group = 1;
    bool Selected = false;
    TUiGroupCtrl G;
    // Handing out G is what makes the container treat this control as a group member.
    TUiGroupCtrl* GetGroupCtrl() override { return &G; }
    void DoCreate() override {
        TUiControl::DoCreate();
        // The lambdas hold this, which is fine because G is a member and goes with the control.
        G.GetGroupIndex = [this] { return Group; };
        G.GetSelected = [this] { return Selected; };
        G.SetSelected = [this](bool v) { Selected = v; };
    }
    // Sets the state first and then reports it, so whoever handles the hook already sees this
    // member selected. The hook is not set in this class, hence the test for null.
    void Select() {
        Selected = true;
        if (G.OnSelectChanged) G.OnSelectChanged(this);
    }
    void SetGroup(int v) {
        Group = v;
        if (G.OnGroupIndexChanged) G.OnGroupIndexChanged(this);
    }
};

TEST(TUiContainer, RadioGroupsAreExclusiveWithinTheirIndexOnly) {
    auto root = TUiTestRoot::Make(400, 300);
    GroupMember* m[6];
    // Index -1 stands for no group: that member keeps its state whatever the others do.
    const int groups[6] = {1, 1, 1, 2, -1, 3};
    for (int i = 0; i < 6; ++i) {
        m[i] = TUiControl::Create<GroupMember>();
        m[i]->Group = groups[i];
        // Written straight to the field, which reports nothing. Several members of group 1 can
        // therefore be selected at once before the real Select.
        m[i]->Selected = true;
        root->AddChild(m[i]);
    }
    m[5]->SetGroup(1); // moves into group 1
    // Clears members 0, 2 and 5, the last of which joined the group just above. Members 3 (group
    // 2) and 4 (no group) stay selected.
    m[1]->Select();
    EXPECT_FALSE(m[0]->Selected);
    EXPECT_TRUE(m[1]->Selected);
    EXPECT_FALSE(m[2]->Selected);
    EXPECT_TRUE(m[3]->Selected);
    EXPECT_TRUE(m[4]->Selected);
    EXPECT_FALSE(m[5]->Selected);
    // Removes and frees a group member. The next Select goes through the group again and must not
    // meet the old pointer.
    root->RemoveChild(m[0], true);
    m[2]->Select();
    EXPECT_FALSE(m[1]->Selected);
}

// ---- root state when controls go --------------------------------------------

TEST(TUiRoot, RemovingOrFreeingAControlClearsCaptureFocusAndHover) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* c = box->NewChild<TUiControl>();
    c->SetBound(0, 0, 50, 50);
    c->SetFocusable(true);

    // The move makes c the hovered control, so that hover, focus and capture all point to it
    // before it is freed.
    root->MoveTo(10, 10);
    ASSERT_TRUE(c->SetFocus());
    c->SetCapture();
    ASSERT_EQ(TUiControl::HoverControl(), c);
    c->Free();
    EXPECT_EQ(root->CaptureCtrl(), nullptr);
    EXPECT_EQ(root->FocusedCtrl(), nullptr);
    // The hover control is static and not kept per root, so a stale pointer would outlive this
    // root as well.
    EXPECT_EQ(TUiControl::HoverControl(), nullptr);

    // Removing (not freeing) a container takes the state of what is inside it too.
    auto* d = box->NewChild<TUiControl>();
    d->SetBound(0, 0, 50, 50);
    d->SetFocusable(true);
    root->MoveTo(10, 10);
    d->SetFocus();
    d->SetCapture();
    // The state belongs to d, while box is what is removed, so the root must look through the
    // whole subtree. With false both stay alive, which is why d can still be asked below.
    root->RemoveChild(box, false);
    EXPECT_EQ(root->CaptureCtrl(), nullptr);
    EXPECT_EQ(root->FocusedCtrl(), nullptr);
    EXPECT_EQ(TUiControl::HoverControl(), nullptr);
    EXPECT_FALSE(d->Focused());
    // A removed container has no owner any more, so the test frees it.
    box->Free();
}

TEST(TUiRoot, AClickHandlerMayFreeItsControlAndTheParent) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* button = box->NewChild<TUiControl>();
    button->SetBound(10, 10, 50, 20);
    bool ref = false;
    // Frees the container and with it the button whose handler is running. Nothing may follow Free
    // in such a handler, because the lambda can go with the control.
    button->OnClick = [&](plat::TObject*) { box->Free(); };
    button->OnClickRef = [&] { ref = true; };
    EXPECT_TRUE(root->Click(20, 15));
    // OnClickRef comes after OnClick and is dropped once the control is gone.
    EXPECT_FALSE(ref);
    EXPECT_TRUE(root->Childs().empty());
    EXPECT_EQ(TUiControl::HoverControl(), nullptr);

    // The same from a mouse-up handler, a leave handler and a hover enter.
    auto* a = root->NewChild<TUiControl>();
    a->SetBound(0, 0, 50, 50);
    a->OnMouseUp = [&](plat::TObject*, TMouseButton, TShiftState, int, int) { a->Free(); };
    EXPECT_FALSE(root->Release(5, 5));
    auto* b = root->NewChild<TUiControl>();
    b->SetBound(0, 0, 50, 50);
    auto* e = root->NewChild<TUiControl>();
    e->SetBound(60, 0, 50, 50);
    // The leave handler frees the very control the pointer is about to enter. The root must notice
    // this before it makes e the hovered one.
    b->OnLeave = [&](plat::TObject*) { e->Free(); };
    root->MoveTo(5, 5);
    root->MoveTo(70, 5);
    // Only b is left: box, a and e were freed by handlers.
    EXPECT_EQ(root->Childs().size(), 1u);
}

// Counts the walks of its parent that reach it after Then ran; the first
// child's Then runs once, when the walk reaches it.
struct TReached : TUiControl {
    // Shared by the children of a walk, so that those behind the first know its action is over.
    static inline bool ThenDone = false;
    int Late = 0;
    std::function<void()> Then;
    void Reached() {
        if (Then) {
            // Moved out and then set to null before the call. The action changes the tree and can
            // reach this child again, and a moved-from function is not certain to be empty.
            auto then = std::move(Then);
            Then = nullptr;
            then();
            // Set after the action, so visits that the action itself causes do not count as late.
            ThenDone = true;
        } else if (ThenDone) {
            ++Late;
        }
    }
    // The three overrides cover the three walks: layout, scale change and painting.
    void ParentChanged() override { Reached(); }
    void DfactorChanged() override { Reached(); }
    void Paint(TUiCanvas&, const TRect&) override { Reached(); }
};

// A child's handler frees one sibling and moves another to a second
// container in the middle of a walk over the children (layout, scale,
// painting): the walk goes on with those still its own.
TEST(TUiContainer, WalksSkipChildrenAHandlerFreedOrMovedAway) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetBound(0, 0, 200, 100);
    auto* other = root->NewChild<TUiContainer>();
    other->SetBound(200, 0, 200, 100);
    const std::pair<const char*, std::function<void()>> walks[] = {
        {"ParentChanged", [&] { box->ParentChanged(); }},
        {"DfactorChanged", [&] { box->DfactorChanged(); }},
        {"DrawChilds", [&] { box->RePaint(); }},
    };
    // The containers are reused, so a walk starts with four new children and ends by emptying
    // both.
    for (const auto& [name, walk] : walks) {
        TReached* c[4];
        for (auto*& child : c) {
            child = box->NewChild<TReached>();
            child->SetBound(0, 0, 20, 20);
        }
        TReached::ThenDone = false;
        // Set after the children are in place, so layout during the setup cannot use it up.
        c[0]->Then = [&] {
            // Child 1 is the next in line, so a walk that kept a plain pointer to it would touch
            // freed memory.
            c[1]->Free();
            box->RemoveChild(c[2], false);
            // Child 2 stays alive under another parent. A call it gets from this AddChild comes
            // before ThenDone is set and is not counted.
            other->AddChild(c[2]);
        };
        walk();
        EXPECT_TRUE(TReached::ThenDone) << name;
        EXPECT_EQ(c[2]->Late, 0) << name;
        // Exactly one late visit: child 3 is neither skipped because the list got shorter nor
        // visited twice.
        EXPECT_EQ(c[3]->Late, 1) << name;
        EXPECT_EQ(box->Childs().size(), 2u) << name;
        box->RemoveAll(true);
        other->RemoveAll(true);
        TReached::ThenDone = false;
    }
}

// Counts live objects through constructor and destructor, so a leak shows even when no pointer is
// left.
struct TCounted : TUiControl {
    TCounted() { ++Live; }
    ~TCounted() override { --Live; }
    static inline int Live = 0;
};

TEST(TUiContainer, NewChildAtABadIndexFreesTheChild) {
    auto root = TUiTestRoot::Make(400, 300);
    root->NewChild<TCounted>();
    // With one child, index 5 is out of range. The new control already exists when the insertion
    // fails, and Live would be 2 if it were not freed.
    EXPECT_THROW(root->NewChild<TCounted>(5), std::out_of_range);
    EXPECT_EQ(TCounted::Live, 1);
    EXPECT_EQ(root->Childs().size(), 1u);
}

TEST(TUiControl, SearchAndFindChild) {
    auto root = TUiTestRoot::Make(400, 300);
    auto* box = root->NewChild<TUiContainer>();
    box->SetName("box");
    auto* inner = box->NewChild<TUiControl>();
    inner->SetName("inner");
    inner->SetVisible(false);
    // A second control with the same name, directly under the root. The search goes down into box
    // first because box comes earlier, so the nested one is found, although it is hidden.
    root->NewChild<TUiControl>()->SetName("inner");
    EXPECT_EQ(root->FindChild<TUiControl>("inner"), inner);
    // Names are compared without regard to case.
    EXPECT_EQ(root->FindChild<TUiContainer>("BOX"), box);
    // The name matches, but the control is not a container, so the typed search gives null.
    EXPECT_EQ(root->FindChild<TUiContainer>("inner"), nullptr);
    EXPECT_EQ(root->SearchChild(nullptr), nullptr);
    auto* stray = TUiControl::Create<TUiControl>();
    EXPECT_THROW(root->AddChild(stray, 10), std::out_of_range);
    // The parent is already set when the index check throws, so freeing the stray must cope with a
    // parent whose list does not hold it.
    EXPECT_EQ(stray->Parent(), root.get());
    stray->Free();
}

} // namespace
