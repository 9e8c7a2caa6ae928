// The standard form's show and hide animations on the headless window layer:
// every style's frames at start, middle and end, the ends that give the
// window its styles back, close and hide requests, and the closing flag.
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/std_form.h"

using namespace kiv;
using namespace plat;
using namespace test_support;

namespace {

// Initialising this constant calls PinTestFonts at program start, ahead of the tests that lay out
// and paint text.
const bool FontsPinned = PinTestFonts();

class KivStdFormAnim : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        // The animations read this hand-driven clock, so no frame depends on real time.
        SetKivUIClock(&Clock);
        Backend().SetPerPixelAlpha(true);
    }
    void TearDown() override {
        // Running animations are ended before the clock is taken away; the clock is a member of
        // the fixture and dies with it, so the global pointer must not outlive the test.
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        // A global flag that closing the main form raises; without the reset it would leak into
        // the next test in the process.
        EffectMainFormClosing = false;
        TVclFixture::TearDown();
    }
    // A 400 x 300 client (400 x 332 with the caption) at (100, 100), loaded, hidden.
    TKivStdForm* Make(TKivFormShowStyle Show, TKivFormShowStyle Hide = FfsNone) {
        Form = new TForm(Application);
        Form->SetBoundsRect({100, 100, 500, 400});
        // The form owns the decorator, so deleting the form frees both. The styles are set before
        // Loaded, which is called by hand because no form file is streamed here.
        auto* dd = new TKivStdForm(Form);
        dd->SetShowStyle(Show);
        dd->SetHideStyle(Hide);
        dd->Loaded();
        return dd;
    }
    // Two clocks move together in small steps: the window layer's and the animation's, with the
    // messages handled after each step. A length that is no multiple of Step is rounded up, so 25
    // with steps of 10 runs 30 ms.
    void Run(int Ms, int Step = 10) {
        for (int t = 0; t < Ms; t += Step) {
            Backend().AdvanceClock(Step);
            ASSERT_TRUE(Clock.Advance(Step));
            Turn();
        }
    }
    bool Layered() const { return GetWindowLongPtr(Form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED; }
    TRect WindowRect() const {
        TRect r;
        GetWindowRect(Form->Handle(), r);
        return r;
    }
    std::vector<THeadlessBackend::TPresentRecord> Presents() { return Backend().PresentsOf(Form->Handle()); }

    TKivUIManualClock Clock;
    TForm* Form = nullptr;
};

TEST_F(KivStdFormAnim, EveryStyleAtStartMiddleAndEnd) {
    const int W = 400, H = 332;
    enum TGeo { gForm, gCache120, gWarp, gSlider };
    struct {
        TKivFormShowStyle Style;
        TGeo Geo;
        bool Fades; // the constant alpha rises from the start
        TPoint SlideFrom;
    } cases[] = {
        {FfsFade, gForm, true, {}},
        {FfsZoom, gForm, true, {}},
        {FfsZoomInOut, gCache120, true, {}},
        {FfsWarpingLeft, gWarp, false, {}},
        {FfsBloat, gForm, true, {}},
        {FfsJump, gCache120, true, {}},
        {FfsBlendScroll, gForm, false, {}},
        {FfsBlendScrollRight, gForm, false, {}},
        {FfsSpring, gCache120, false, {}},
        {FfsSliderLeft, gSlider, true, {-1, 0}},
        {FfsSliderTop, gSlider, true, {0, -1}},
        {FfsSliderRight, gSlider, true, {1, 0}},
        {FfsSliderBottom, gSlider, true, {0, 1}},
        {FfsPushLeft, gForm, false, {}},
        {FfsPushTop, gForm, false, {}},
        {FfsPushRight, gForm, false, {}},
        {FfsPushBottom, gForm, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Style));
        TKivStdForm* dd = Make(c.Style);
        Backend().ClearPresents();
        Form->Show();
        Turn();
        EXPECT_TRUE(dd->LayerWindow());
        EXPECT_TRUE(Layered());
        // The three runs add up to 260 ms: a frame near the start, one near the middle, and then
        // past the end of the show.
        Run(20);
        ASSERT_FALSE(Presents().empty());
        const auto start = Presents().back();
        Run(80);
        const auto middle = Presents().back();
        Run(160);
        // The end: the last frame, then the picture once more at alpha 0
        // before the window turns ordinary again.
        auto all = Presents();
        // all.size() stands for not found. Index 0 is passed over because a fading show could open
        // at alpha 0 too, and because the frame before the match is read as the end frame.
        size_t restore = all.size();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].ConstantAlpha == 0 && all[i].Size == TSize{W, H} && i > 0) {
                restore = i;
                break;
            }
        ASSERT_LT(restore, all.size());
        const auto end = all[restore - 1];
        TSize size{W, H};
        TPoint pos{100, 100};
        // The 1.2 times picture is 480 x 398 (332 * 1.2 = 398.4) and stays centred: 100 - 40 = 60
        // and 100 - 33 = 67. The warp picture is two forms wide and begins one form width to the
        // left, at -300.
        if (c.Geo == gCache120) {
            size = {480, 398};
            pos = {60, 67};
        } else if (c.Geo == gWarp) {
            size = {2 * W, H};
            pos = {100 - W, 100};
        }
        for (auto* p : {&start, &middle, &end}) {
            EXPECT_EQ(p->Size, size);
            if (c.Geo != gSlider) {
                EXPECT_EQ(p->Position, pos);
            }
        }
        if (c.Geo == gSlider) {
            // It slides in from up to 150 pixels away and ends in place.
            const int ds = (start.Position.X - 100) * c.SlideFrom.X + (start.Position.Y - 100) * c.SlideFrom.Y;
            // Multiplying by the unit direction turns the offset into the distance still to go:
            // from the left at X 20 it is (20 - 100) * -1 = 80.
            const int dm = (middle.Position.X - 100) * c.SlideFrom.X + (middle.Position.Y - 100) * c.SlideFrom.Y;
            EXPECT_GT(ds, dm);
            EXPECT_GT(ds, 50);
            EXPECT_LE(ds, 150);
            EXPECT_EQ(end.Position, (TPoint{100, 100}));
        }
        if (c.Fades) {
            EXPECT_LT(start.ConstantAlpha, middle.ConstantAlpha);
            EXPECT_LT(start.ConstantAlpha, 200);
        } else {
            EXPECT_EQ(start.ConstantAlpha, 255);
            EXPECT_EQ(middle.ConstantAlpha, 255);
        }
        EXPECT_EQ(end.ConstantAlpha, 255);
        // Ordinary again, with its styles, at its own bounds.
        EXPECT_FALSE(dd->LayerWindow());
        EXPECT_FALSE(Layered());
        EXPECT_TRUE(GetWindowLongPtr(Form->Handle(), GWL_STYLE) & WS_THICKFRAME);
        EXPECT_EQ(WindowRect(), (TRect{100, 100, 500, 432}));
        EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
        EXPECT_EQ(GetClientArea(Form->Handle()), (TRect{0, 32, 400, 332}));
        EXPECT_EQ(Presents().back().ConstantAlpha, 255);
        delete Form;
    }
}

TEST_F(KivStdFormAnim, NoneNeverLayersAndHidesOrClosesAtOnce) {
    TKivStdForm* dd = Make(FfsNone, FfsNone);
    Form->Show();
    Turn();
    EXPECT_FALSE(dd->LayerWindow());
    EXPECT_FALSE(Layered());
    for (auto& p : Presents())
        EXPECT_EQ(p.ConstantAlpha, 255);
    // With no hide style the form is gone when the call returns, so no clock has to run.
    dd->HideForm();
    EXPECT_FALSE(Form->Visible());
    Form->Show();
    Turn();
    Record(Form->Handle());
    dd->CloseForm();
    EXPECT_EQ(Count(Form->Handle(), WM_CLOSE), 1);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(KivStdFormAnim, HideRunsEndInCloseOrHideAndShowAgainNormally) {
    TKivStdForm* dd = Make(FfsNone, FfsPushLeft);
    Form->Show();
    Turn();
    Record(Form->Handle());
    dd->HideForm();
    EXPECT_TRUE(dd->Hiding());
    EXPECT_TRUE(Layered());
    // The window stays visible while its hide frames play. Visible drops when the run ends,
    // without a WM_CLOSE, because hiding was asked for and not closing.
    EXPECT_TRUE(Form->Visible());
    Run(260);
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(Layered());
    EXPECT_FALSE(dd->Hiding());
    EXPECT_EQ(Count(Form->Handle(), WM_CLOSE), 0);
    // Shown again it paints as an ordinary window.
    Backend().ClearPresents();
    Form->Show();
    Turn();
    ASSERT_FALSE(Presents().empty());
    EXPECT_EQ(Presents().back().ConstantAlpha, 255);
    EXPECT_EQ(Presents().back().Position, (TPoint{100, 100}));
    // A hide style given to CloseForm ends in WM_CLOSE.
    dd->CloseForm(FfsZoom);
    EXPECT_EQ(dd->HideStyle(), FfsZoom);
    EXPECT_TRUE(dd->Closing());
    Run(260);
    EXPECT_EQ(Count(Form->Handle(), WM_CLOSE), 1);
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(Layered());
}

TEST_F(KivStdFormAnim, CloseOrHideDuringTheShowIsCarriedOutAfterIt) {
    TKivStdForm* dd = Make(FfsFade, FfsFade);
    Form->Show();
    Turn();
    Record(Form->Handle());
    Run(60);
    ASSERT_TRUE(dd->Animater()->Running());
    dd->CloseForm();
    // The show goes on with its own style; no hide starts meanwhile.
    EXPECT_FALSE(dd->Closing());
    const int before = static_cast<int>(Presents().size());
    Run(40);
    for (size_t i = static_cast<size_t>(before); i < Presents().size(); ++i)
        EXPECT_GE(Presents()[i].ConstantAlpha, Presents()[before - 1].ConstantAlpha);
    EXPECT_EQ(Count(Form->Handle(), WM_CLOSE), 0);
    // 560 ms in all since the show began: room for the rest of the show and then a whole hide, if
    // each fits in 260 ms.
    Run(460);
    EXPECT_EQ(Count(Form->Handle(), WM_CLOSE), 1);
    EXPECT_FALSE(Form->Visible());
    EXPECT_FALSE(Layered());
}

TEST_F(KivStdFormAnim, ClosingTheMainFormSetsTheClosingFlagAndStillCloses) {
    TKivStdForm* dd = Make(FfsNone, FfsFade);
    Application->SetMainForm(Form);
    Form->Show();
    Turn();
    EXPECT_FALSE(EffectMainFormClosing);
    // The flag is up as soon as the close is asked for, while the hide has yet to run; the end of
    // the application is looked for after it.
    dd->CloseForm();
    EXPECT_TRUE(EffectMainFormClosing);
    Run(300);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(KivStdFormAnim, BlendScrollKeepsTheFormsOpacityAsTheWindowsAlpha) {
    TKivStdForm* dd = Make(FfsBlendScroll);
    Form->SetAlphaBlendValue(200);
    Backend().ClearPresents();
    Form->Show();
    Turn();
    Run(100);
    ASSERT_FALSE(Presents().empty());
    EXPECT_EQ(Presents().back().ConstantAlpha, 200);
    // Rows above the blend line are whole; the bottom rows are gone.
    const TBitmap32* p = Backend().LastPicture(Form->Handle());
    ASSERT_NE(p, nullptr);
    // The scroll is drawn in the picture's own alpha, with row 331 the last of 332, while the
    // constant alpha carries the form's opacity; the two are kept apart.
    EXPECT_EQ(p->Pixel(200, 1) >> 24, 255u);
    EXPECT_EQ(p->Pixel(200, 331) >> 24, 0u);
    Run(200);
    EXPECT_FALSE(dd->LayerWindow());
}

} // namespace
