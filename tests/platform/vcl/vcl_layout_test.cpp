/*
 * Checks how child controls are placed inside a form: by alignment, by anchors when the parent
 * grows, and within size constraints, plus the refusal of parent loops. Each test builds a form
 * with a 200 x 100 client through the fixture, changes alignments, sizes or parents, and compares
 * the resulting rectangles with ones worked out by hand. The tests share no form: each makes its
 * own and deletes it at the end, the table of alignments once per case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/vcl/vcl_fixture.h"

using namespace plat;
using test_support::TTestButton;
using test_support::TTestPanel;

namespace {

class VclLayout : public test_support::TVclFixture {};

// Children are created in list order, so a plan also fixes creation order. Of Bounds, a top or
// bottom child keeps its height and a left or right one its width; the rest is overwritten.
struct TChildPlan {
    TAlign Align;
    TRect Bounds;   // before aligning
    TRect Expected; // after
};

} // namespace

TEST_F(VclLayout, AlignKindsAndMixesFollowTheVclOrder) {
    struct TCase {
        const char* Name;
        std::vector<TChildPlan> Children;
    };
    // Parent client 200 x 100 with padding 0.
    const TCase cases[] = {
        {"top", {{alTop, {0, 50, 10, 60}, {0, 0, 200, 10}}}},
        {"bottom", {{alBottom, {0, 0, 10, 20}, {0, 80, 200, 100}}}},
        {"left", {{alLeft, {50, 0, 70, 5}, {0, 0, 20, 100}}}},
        {"right", {{alRight, {0, 0, 30, 5}, {170, 0, 200, 100}}}},
        {"client", {{alClient, {5, 5, 6, 6}, {0, 0, 200, 100}}}},
        // Tops and bottoms take the full width first, then the sides share what is left.
        {"mix",
         {{alClient, {0, 0, 1, 1}, {20, 10, 170, 80}},
          {alRight, {0, 0, 30, 1}, {170, 10, 200, 80}},
          {alLeft, {0, 0, 20, 1}, {0, 10, 20, 80}},
          {alBottom, {0, 0, 1, 20}, {0, 80, 200, 100}},
          {alTop, {0, 0, 1, 10}, {0, 0, 200, 10}}}},
        // Two tops keep their order by position, not by creation.
        {"two tops", {{alTop, {0, 40, 1, 45}, {0, 10, 200, 15}}, {alTop, {0, 0, 1, 10}, {0, 0, 200, 10}}}},
        // An over-full side leaves the client nothing (never negative).
        {"overfull", {{alLeft, {0, 0, 250, 1}, {0, 0, 250, 100}}, {alClient, {0, 0, 1, 1}, {250, 0, 250, 100}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TForm* form = MakeForm({0, 0, 200, 100});
        std::vector<TControl*> made;
        form->DisableAlign(); // as a form built in one go: one alignment at the end
        for (const TChildPlan& s : c.Children) {
            TControl* ctl = Make<TTestButton>(form, s.Bounds);
            ctl->SetAlign(s.Align);
            made.push_back(ctl);
        }
        form->EnableAlign();
        // In "mix" the client child is created first yet gets only the remainder: 10 off the top
        // and 20 off the bottom leave 10..80, then 20 off the left and 30 off the right leave
        // 20..170.
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i]->BoundsRect(), c.Children[i].Expected) << "child " << i;
        delete form;
    }
}

TEST_F(VclLayout, ParentResizeRealignsAndKeepsAnchors) {
    TForm* form = MakeForm({0, 0, 200, 100});
    form->Padding().SetAll(5, 6, 7, 8);
    auto* top = Make<TTestPanel>(form, {0, 0, 10, 20});
    top->SetAlign(alTop);
    auto* client = Make<TTestPanel>(form, {0, 0, 10, 10});
    client->SetAlign(alClient);
    // Padding comes off the client first: the right edge is 200 - 7 = 193 and the top panel ends
    // at 6 + 20 = 26, where the client panel starts.
    EXPECT_EQ(top->BoundsRect(), (TRect{5, 6, 193, 26}));
    EXPECT_EQ(client->BoundsRect(), (TRect{5, 26, 193, 92}));

    auto* free = new TTestPanel(form);
    free->SetParent(top); // anchors live inside the top panel
    free->SetBounds(10, 2, 20, 10);
    struct TCase {
        TAnchors Anchors;
        TRect AfterGrowBy40; // the panel grows from 188 to 228 wide
    };
    const TCase cases[] = {
        {{akLeft, akTop}, {10, 2, 30, 12}},
        {{akLeft, akRight}, {10, 2, 70, 12}},
        {{akRight}, {50, 2, 70, 12}},
        {{}, {}}, // centred: keeps its centre in proportion, worked out below
    };
    for (const TCase& c : cases) {
        form->SetBounds(0, 0, 200, 100);
        // Going back to 200 wide moves this panel by the previous case's anchors, so its bounds
        // are set again before the new anchors apply.
        free->SetBounds(10, 2, 20, 10);
        free->SetAnchors(c.Anchors);
        form->SetBounds(0, 0, 240, 100);
        TRect want = c.AfterGrowBy40;
        if (c.Anchors.Empty()) {
            // The centre goes from 20 to 20 * 228 / 188 = 24.26, so the left edge is 14.26,
            // rounded to 14. The top stays at 2 because the parent's height does not change.
            int l = static_cast<int>(std::lround((10 + 10) * 228.0 / 188.0 - 10));
            want = {l, 2, l + 20, 12};
        }
        EXPECT_EQ(free->BoundsRect(), want) << c.Anchors.Bits();
    }
    EXPECT_EQ(client->BoundsRect(), (TRect{5, 26, 233, 92}));
    delete form;
}

TEST_F(VclLayout, ConstraintsLimitBoundsAndAlignedSizes) {
    TForm* form = MakeForm({0, 0, 200, 100});
    auto* c = Make<TTestPanel>(form, {0, 0, 50, 50});
    c->Constraints().SetMinWidth(30);
    c->Constraints().SetMaxWidth(80);
    c->Constraints().SetMaxHeight(60);
    c->SetBounds(0, 0, 10, 100);
    // Width 10 is raised to the minimum 30 and height 100 cut to the maximum 60.
    EXPECT_EQ(c->BoundsRect(), (TRect{0, 0, 30, 60}));
    c->SetAlign(alClient);
    EXPECT_EQ(c->BoundsRect(), (TRect{0, 0, 80, 60}));
    // The form's own constraints reach the window manager's size limits.
    form->Constraints().SetMinWidth(150);
    form->Constraints().SetMinHeight(90);
    MINMAXINFO mm;
    SendMessage(form->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_EQ(mm.ptMinTrackSize.X, 150);
    EXPECT_EQ(mm.ptMinTrackSize.Y, 90);
    delete form;
}

TEST_F(VclLayout, ParentLoopRaisesAndChangesNothing) {
    TForm* form = MakeForm({0, 0, 200, 100});
    auto* outer = Make<TTestPanel>(form, {0, 0, 100, 100});
    auto* inner = Make<TTestPanel>(outer, {0, 0, 50, 50});
    EXPECT_THROW(outer->SetParent(inner), EInvalidOperation);
    EXPECT_THROW(outer->SetParent(outer), EInvalidOperation);
    EXPECT_EQ(outer->Parent(), form);
    EXPECT_EQ(inner->Parent(), outer);
    // Still one: inner counts as outer's child, and the refused calls did not detach outer.
    EXPECT_EQ(form->ControlCount(), 1);
    delete form;
}
