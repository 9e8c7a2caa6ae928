// The picture under a control, painted by its parent on the headless host.
#include "ui/KivUI/parent_back.h"

#include <gtest/gtest.h>

#include "platform/graphics/color.h"
#include "tests/platform/vcl/vcl_fixture.h"

using namespace plat;
using namespace test_support;

namespace {

// Each test sizes Out before it copies into it. At reads a colour without alpha; tests that care
// about untouched pixels use Out.Pixel, which includes it.
class ParentBackTest : public TVclFixture {
protected:
    TBitmap32 Out;
    TColor At(int X, int Y) { return TCanvas(Out).Pixel(X, Y); }
};

// A colour used for nothing else here, so the control's own paint could not pass for the
// background under it.
constexpr TColor kMarker = 0x123456;

// Panel (red) holding, in order: an earlier green button overlapping the
// control's left half, the control itself (never painted), a later blue
// button over its right half, and an earlier yellow one elsewhere.
TEST_F(ParentBackTest, ParentThenEarlierOverlappingGraphicSiblings) {
    TForm* form = ShowForm({0, 0, 300, 200});
    auto* panel = Make<TTestPanel>(form, {10, 10, 210, 110});
    panel->SetColor(clRed);
    auto* yellow = Make<TTestButton>(panel, {150, 60, 190, 90});
    yellow->SetColor(clYellow);
    auto* green = Make<TTestButton>(panel, {0, 0, 40, 40});
    green->SetColor(clLime);
    auto* ctrl = Make<TTestButton>(panel, {20, 10, 80, 50});
    ctrl->SetColor(kMarker);
    auto* blue = Make<TTestButton>(panel, {60, 10, 100, 50});
    blue->SetColor(clBlue);
    Turn();
    // Showing the form has painted the control already. Counting from zero here makes any later
    // paint the work of CopyParentBackground.
    ctrl->Paints = 0;

    Out.SetSize(ctrl->Width(), ctrl->Height());
    Out.Clear(Color32(0, 0, 0, 0));
    TCanvas canvas(Out);
    kiv::CopyParentBackground(ctrl, canvas);
    // The control's origin is (20,10) in the panel, so green, which ends at 40 there, ends at
    // local x 20 and y 30: (19,29) is its last pixel.
    EXPECT_EQ(At(0, 0), clLime); // green covers x < 40 (panel), y < 40
    EXPECT_EQ(At(19, 29), clLime);
    EXPECT_EQ(At(20, 30), clRed); // below green
    EXPECT_EQ(At(50, 5), clRed);  // the later blue sibling is not painted
    EXPECT_EQ(At(59, 39), clRed);
    EXPECT_EQ(ctrl->Paints, 0);
    EXPECT_EQ(yellow->Paints, 1); // only its first paint: it does not overlap
}

TEST_F(ParentBackTest, CanvasOriginAndClipAreKept) {
    TForm* form = ShowForm({0, 0, 300, 200});
    auto* panel = Make<TTestPanel>(form, {0, 0, 200, 100});
    panel->SetColor(clRed);
    auto* ctrl = Make<TTestButton>(panel, {20, 20, 60, 60});
    Turn();
    Out.SetSize(100, 100);
    Out.Clear(Color32(0, 0, 0, 0));
    TCanvas canvas(Out);
    // The control is 40 pixels square and would fill 0 to 39 without the clip. Right and bottom
    // are exclusive, so 29 is painted and 30 is not.
    canvas.IntersectClip({10, 10, 30, 30});
    kiv::CopyParentBackground(ctrl, canvas);
    EXPECT_EQ(At(10, 10), clRed);
    EXPECT_EQ(At(29, 29), clRed);
    EXPECT_EQ(Out.Pixel(30, 30), Color32(0, 0, 0, 0));
    EXPECT_EQ(Out.Pixel(9, 9), Color32(0, 0, 0, 0));
    // The caller's clip must come back unchanged, whatever was narrowed or moved while the parent
    // painted.
    EXPECT_EQ(canvas.ClipRect(), (TRect{10, 10, 30, 30}));
}

TEST_F(ParentBackTest, FormParentGivesItsWindowContentOrItsColourForARect) {
    TForm* form = MakeForm({0, 0, 200, 100});
    form->SetColor(clNavy);
    // Only the right part is painted by the handler. Lime in the copy therefore proves that the
    // form's painted content was taken and not just its colour.
    form->OnPaint = [form](TObject*) {
        form->Canvas().Brush().Color = clLime;
        form->Canvas().FillRect({50, 0, 100, 100});
    };
    auto* ctrl = Make<TTestButton>(form, {40, 10, 80, 50});
    ctrl->SetColor(kMarker);
    form->Show();
    Turn();

    Out.SetSize(ctrl->Width(), ctrl->Height());
    TCanvas canvas(Out);
    kiv::CopyParentBackground(ctrl, canvas);
    // The lime starts at form x 50 and the control at 40, so the change falls at local x 10.
    EXPECT_EQ(At(0, 0), clNavy);
    EXPECT_EQ(At(9, 39), clNavy);
    EXPECT_EQ(At(10, 0), clLime);
    EXPECT_EQ(At(39, 39), clLime);

    Out.SetSize(60, 20);
    TCanvas rc(Out);
    // The form's rectangle starts at x 20 and lands at the canvas origin, so the lime edge at 50
    // appears at 30. The last pixel (59,19) is form (79,89).
    kiv::CopyParentBackgroundRect(form, rc, {20, 70, 80, 90});
    EXPECT_EQ(At(0, 0), clNavy);
    EXPECT_EQ(At(29, 19), clNavy);
    EXPECT_EQ(At(30, 0), clLime);
    EXPECT_EQ(At(59, 19), clLime);
}

TEST_F(ParentBackTest, NothingWithoutAControlOrAParent) {
    Out.SetSize(10, 10);
    // An uncommon value with partial alpha, so that even a write of black or of transparent pixels
    // would show in the final loop.
    Out.Clear(Color32(1, 2, 3, 4));
    TCanvas canvas(Out);
    kiv::CopyParentBackground(nullptr, canvas);
    // Created without an owner and never given a parent, so there is nothing to copy from.
    TTestButton lone(nullptr);
    lone.SetBounds(0, 0, 10, 10);
    kiv::CopyParentBackground(&lone, canvas);
    kiv::CopyParentBackgroundRect(nullptr, canvas, {0, 0, 10, 10});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(Out.Pixel(x, y), Color32(1, 2, 3, 4));
}

} // namespace
