// The Kiv display controls (label, text effect, button, check box) painted
// into bitmaps on the headless VCL host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/color.h"
#include "platform/window/window.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/check_box.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/rater.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"
#include "ui/KivUI/text_effect.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace test_support;
using plat::TColor;

namespace {

// Checks Kiv controls by their geometry, pixels and events rather than by stored images. A fixture
// shows a form and installs a skin manager; a test then places controls on that form, sets
// properties, paints them into a bitmap, and reads back the rectangles, hints and states that go
// with the paint. The order matters: layout results are read after a paint, not straight after a
// setter. Expected positions are computed from measured text, which is why the fonts are pinned
// here, during static initialisation, before a test can measure anything.
[[maybe_unused]] const bool kFontsPinned = PinTestFonts();

// A strip of Frames solid frames of W x H, frame i in Colors[i].
std::unique_ptr<TBitmap32> SolidStrip(int W, int H, const std::vector<TColor>& Colors) {
    // Frames lie side by side and right edges are exclusive: three colours with W = 10 give a
    // strip 30 wide, and frame 1 covers x = 10 to 19.
    auto b = std::make_unique<TBitmap32>(W * static_cast<int>(Colors.size()), H);
    for (size_t i = 0; i < Colors.size(); ++i)
        FillFrameRectAlpha(*b, TRect{static_cast<int>(i) * W, 0, static_cast<int>(i + 1) * W, H}, Colors[i], true, 255,
                           1.0);
    return b;
}

// Base fixture for the control tests. It keeps one form and one skin manager per test, and its
// helpers build skin items, place controls and paint them off screen. The skin manager is created
// after the form and released before the base class tears the host down.
class KivDisplay : public TVclFixture {
protected:
    plat::TForm* Form = nullptr;
    std::unique_ptr<TKivSkinManager> Skins;

    void SetUp() override {
        TVclFixture::SetUp();
        // Fixed keyboard settings instead of the host's. AutoRepeatOnTheManualClock expects 400 ms
        // and then 14 ms steps under them; TearDown resets them.
        plat::SetSystemParameter(plat::SPI_GETKEYBOARDDELAY, 1);
        plat::SetSystemParameter(plat::SPI_GETKEYBOARDSPEED, 31);
        Form = ShowForm({100, 100, 500, 400});
        Skins = std::make_unique<TKivSkinManager>();
        // Tests hand controls a bare item index, not a manager, so the indices mean something only
        // if this manager is the default one. A failure here stops the test before its body runs.
        ASSERT_EQ(TKivSkinManager::Default(), Skins.get());
    }
    void TearDown() override {
        Skins.reset();
        plat::ResetSystemMetrics();
        TVclFixture::TearDown();
    }
    // An item of States frames of W x H in the given colours; returns its index.
    int AddItem(int W, int H, const std::vector<TColor>& Colors, int States, int Images = 1) {
        // The number of colours has to match States times Images, since each frame of the strip is
        // one state of one image. LabelIconRules uses 1 state and 3 images for 3 colours, the
        // check box table 8 states and 1 image.
        TKivSkinItem& it = Skins->AddSkinItem();
        it.SetBmp(*SolidStrip(W, H, Colors));
        it.SetDefWidth(W);
        it.SetDefHeight(H);
        it.SetStateCount(static_cast<uint8_t>(States));
        it.SetImgCount(static_cast<uint8_t>(Images));
        // The new item is the last one, so its index is one less than the count.
        return Skins->Count() - 1;
    }
    // Bounds are left, top, right, bottom: {10, 10, 110, 35} is a control of 100 x 25. The form is
    // both owner and parent, so tests hold a plain pointer and do not delete it.
    template <class T> T* Kiv(const TRect& Bounds) {
        T* c = new T(Form);
        c->SetBoundsRect(Bounds);
        c->SetParent(Form);
        return c;
    }
    // Paints C into a fresh transparent bitmap of its size.
    template <class T> std::unique_ptr<TBitmap32> PaintOwn(T* C) {
        // Starts from fully transparent, so a pixel that reads 0 afterwards was not painted. Many
        // tests drop the returned bitmap and call this for its side effect: painting brings
        // CaptionRect, StrRect, imgrect and the automatic hint up to date.
        auto b = std::make_unique<TBitmap32>(C->Width(), C->Height());
        b->Clear(0);
        C->DrawControlRect(b.get(), C->ClientRect(), 255);
        return b;
    }
    // Measures with the control's own font, so expected rectangles follow the text size instead of
    // holding fixed numbers.
    static TSize Extent(const plat::TFont& F, const std::string& S) { return KivTextExtent(F, S); }
};

// ---- text effect ----

TEST_F(KivDisplay, TextEffectClampsSubrangesAndAngleChangesNoPixel) {
    TKivUITextEffect fx;
    int changes = 0;
    fx.OnEffectChange = [&](TObject*) { ++changes; };
    struct Case {
        int In, Angle, Blur;
    };
    // The same input goes to both setters, which have different ranges: 500 becomes angle 360 and
    // blur 100, -900 becomes -360 and 0, and 45 fits both and is kept.
    for (Case c : {Case{500, 360, 100}, Case{-900, -360, 0}, Case{45, 45, 45}}) {
        fx.SetAngle(c.In);
        fx.SetBlurStrength(c.In);
        EXPECT_EQ(fx.Angle(), c.Angle);
        EXPECT_EQ(fx.BlurStrength(), c.Blur);
    }
    // Three cases times two setters, each with a new value after clamping, give six notifications.
    EXPECT_EQ(changes, 6);
    fx.SetAngle(45); // unchanged: silent
    EXPECT_EQ(changes, 6);

    plat::TFont font;
    font.SetColor(plat::clBlue);
    fx.SetPathcolor(plat::clRed);
    // Empty text or a null font gives a null pointer, so a caller has to test the result before
    // using it.
    EXPECT_EQ(fx.GetEffectBmp(&font, ""), nullptr);
    EXPECT_EQ(fx.GetEffectBmp(nullptr, "A"), nullptr);
    auto a = fx.GetEffectBmp(&font, "Effect");
    ASSERT_NE(a, nullptr);
    fx.SetAngle(90);
    auto b = fx.GetEffectBmp(&font, "Effect");
    // The sizes are asserted, not just expected, because the loop below reads b with a's
    // coordinates.
    ASSERT_EQ(a->Width(), b->Width());
    ASSERT_EQ(a->Height(), b->Height());
    // One flag gathers the whole comparison, so a mismatch reports once instead of once per pixel.
    bool same = true;
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x)
            same = same && a->Pixel(x, y) == b->Pixel(x, y);
    EXPECT_TRUE(same);
}

TEST_F(KivDisplay, TextEffectTextureFailureKeepsThePicture) {
    TKivUITextEffect fx;
    TBitmap32 pic(4, 4);
    fx.SetTexture(&pic);
    EXPECT_EQ(fx.Texture().Width(), 4);
    // The load has to fail before it touches the current texture: the 4-pixel-wide picture set
    // above must still be there after the exception.
    EXPECT_ANY_THROW(fx.LoadTextureFromFile("/nonexistent/picture.png"));
    EXPECT_EQ(fx.Texture().Width(), 4);
}

// ---- label ----

TEST_F(KivDisplay, LabelDefaultLayoutEllipsisAndHint) {
    auto* l = Kiv<TKivLabel>({0, 0, 100, 25});
    l->SetCaption("Hi");
    PaintOwn(l);
    const TSize t = Extent(l->Font(), "Hi");
    // Left margin 2, then the text at its own size, centred vertically. A text 15 high in the
    // 25-high label gives a top of (25 - 15) / 2 = 5 and a bottom of 20.
    EXPECT_EQ(l->CaptionRect(), (TRect{2, (25 - t.cy) / 2, 2 + t.cx, (25 - t.cy) / 2 + t.cy}));
    EXPECT_TRUE(l->Hint().empty());
    EXPECT_FALSE(l->ShowHint());

    const std::string longer = "A caption far too wide for this label";
    l->SetCaption(longer);
    auto b = PaintOwn(l);
    // A caption that does not fit is cut at the right margin: 100 - 2 = 98.
    EXPECT_EQ(l->CaptionRect().Right, 98);
    EXPECT_EQ(l->Hint(), longer);
    EXPECT_TRUE(l->ShowHint());
    // The last visible pixels are the ellipsis, which ends before the margin.
    bool inMargin = false;
    // Columns 98 and 99 form the right margin; the outer one is checked on each row.
    for (int y = 0; y < 25; ++y)
        inMargin = inMargin || b->Pixel(99, y) != 0;
    EXPECT_FALSE(inMargin);

    // Wrapped into less than the label's height: not clipped, the hint goes.
    l->SetWordBreak(true);
    // Gives the wrapped lines enough height, since a wrapped caption that overflowed would still
    // count as clipped.
    l->SetHeight(80);
    PaintOwn(l);
    EXPECT_TRUE(l->Hint().empty());
    EXPECT_FALSE(l->ShowHint());
    // A hint of the application's own stays.
    l->SetHint("mine");
    // The caption is too wide again without wrapping, yet the label leaves a hint that is already
    // set alone. The button differs: it replaces the hint while clipped and restores it later.
    l->SetWordBreak(false);
    PaintOwn(l);
    EXPECT_EQ(l->Hint(), "mine");
}

TEST_F(KivDisplay, LabelIconRules) {
    const int one = AddItem(10, 10, {plat::clRed}, 1, 1);
    const int three = AddItem(10, 10, {plat::clRed, plat::clLime, plat::clBlue}, 1, 3);
    auto* l = Kiv<TKivLabel>({0, 0, 100, 25});
    l->SkinSet().SetIcon(one);
    // An icon without caption draws nothing.
    auto b = PaintOwn(l);
    // The icon would cover x = 2 to 11 and y = (25 - 10) / 2 = 7 to 16, so (7, 12) lies well
    // inside it. The checks below probe the same point.
    EXPECT_EQ(b->Pixel(7, 12), 0u);
    l->SetCaption("Icon");
    b = PaintOwn(l);
    EXPECT_EQ(b->Pixel(7, 12), plat::Color32(plat::clRed));
    EXPECT_EQ(l->ImgIndex(), 0); // -1 on a one-image item reads 0
    // Margin 2, icon 10, spacing 2: the caption starts at 14.
    EXPECT_EQ(l->CaptionRect().Left, 2 + 10 + 2);
    // -1 on several images: the room is kept, nothing drawn there.
    l->SkinSet().SetIcon(three);
    l->SetImgIndex(-1);
    b = PaintOwn(l);
    EXPECT_EQ(l->ImgIndex(), -1);
    EXPECT_EQ(l->CaptionRect().Left, 14);
    EXPECT_EQ(b->Pixel(7, 12), 0u);
    // Image indices count from 0, so 2 is the third frame of the strip, the blue one.
    l->SetImgIndex(2);
    b = PaintOwn(l);
    EXPECT_EQ(b->Pixel(7, 12), plat::Color32(plat::clBlue));
    // Beyond the images: no icon and no room.
    l->SetImgIndex(3);
    b = PaintOwn(l);
    EXPECT_EQ(l->CaptionRect().Left, 2);
}

TEST_F(KivDisplay, LabelAutoFit) {
    auto* l = Kiv<TKivLabel>({5, 6, 100, 25});
    l->SetCaption("Fit me");
    l->SetAutoFit(true);
    const TSize t = Extent(l->Font(), "Fit me");
    // The fitted width is the text plus three times 2, while the height is the bare text height.
    // The top left corner stays where it was.
    EXPECT_EQ(l->BoundsRect(), (TRect{5, 6, 5 + 3 * 2 + t.cx, 6 + t.cy}));
    l->SetWordBreak(true);
    // SetBounds takes left, top, width and height, so this gives {5, 6, 45, 46}. With wrapping on,
    // the caption change that follows must not resize the label, even though AutoFit is still set.
    l->SetBounds(5, 6, 40, 40);
    l->SetCaption("Changed caption");
    EXPECT_EQ(l->BoundsRect(), (TRect{5, 6, 45, 46}));
}

// ---- button ----

TEST_F(KivDisplay, ButtonLayoutTable) {
    const int graph = AddItem(16, 16, {plat::clRed}, 1);
    auto* b = Kiv<TKivButton>({0, 0, 200, 40});
    // M is the margin around the content and S the spacing between glyph and caption; upper case W
    // and H are the button's size, lower case w and h the glyph's.
    const int M = 2, S = 2, W = 200, H = 40, w = 16, h = 16, L = 0, T = 0, R = 200, B = 40;
    for (bool withCap : {true, false}) {
        b->SetCaption(withCap ? "Caption" : "");
        // Measured from the fixed word even in the pass without a caption; the table then picks
        // its branches that do not use c.
        const TSize t = Extent(b->Font(), "Caption");
        const int c = t.cx, cy = t.cy;
        struct Row {
            TKivUILayout Layout;
            plat::TAlignment Align;
            int Left, Top;
        };
        // Expected top left corner of the glyph for each layout and alignment. Centred with c =
        // 50, a left glyph starts at (200 - 4 - 16 - 50) / 2 = 65 and its caption runs from 83 to
        // 133. A right glyph starts at 65 + 50 + 2 = 117 and its caption runs from 65 to 115.
        const Row rows[] = {
            {wlGlphyLeft, plat::taLeftJustify, M + L, (H - h) / 2 + T},
            {wlGlphyLeft, plat::taRightJustify, withCap ? R - w - S - c - M : M + L, (H - h) / 2 + T},
            {wlGlphyLeft, plat::taCenter, withCap ? (W - 2 * M - w - c) / 2 + L : M + L, (H - h) / 2 + T},
            {wlGlphyTop, plat::taLeftJustify, M + L, M + T},
            {wlGlphyTop, plat::taRightJustify, R - M - w, M + T},
            {wlGlphyTop, plat::taCenter, (W - w) / 2 + L, M + T},
            {wlGlphyRight, plat::taLeftJustify, withCap ? M + L + S + c : M + L, (H - h) / 2 + T},
            {wlGlphyRight, plat::taRightJustify, R - w - M - S, (H - h) / 2 + T},
            {wlGlphyRight, plat::taCenter, withCap ? (W - 2 * M - w - c) / 2 + L + c + S : (W - w) / 2 + L,
             (H - h) / 2 + T},
            {wlGlphyBottom, plat::taLeftJustify, M + L, B - M - h},
            {wlGlphyBottom, plat::taRightJustify, R - M - w, B - M - h},
            {wlGlphyBottom, plat::taCenter, (W - w) / 2 + L, B - M - h},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "layout " << r.Layout << " align " << r.Align << " cap " << withCap);
            // Set again for each row, because the end of a row with a caption removes the glyph.
            b->SkinSet().SetGraph(graph);
            b->SetLayout(r.Layout);
            b->SetAlignment(r.Align);
            PaintOwn(b);
            EXPECT_EQ(b->imgrect, (TRect{r.Left, r.Top, r.Left + w, r.Top + h}));
            if (!withCap) continue;
            // The caption is expected relative to the glyph rectangle just checked, S pixels away
            // from it.
            const TRect g = b->imgrect;
            TRect want;
            // Beside the glyph the caption keeps its own width and is centred in height. Above or
            // below, it spans both margins and is cut at the far one: under a top glyph it starts
            // at 16 + 2 + 2 = 20 and ends at 20 + cy, but no lower than 38.
            switch (r.Layout) {
            case wlGlphyLeft: want = {g.Right + S, T + (H - cy) / 2, g.Right + S + c, T + (H - cy) / 2 + cy}; break;
            case wlGlphyRight: want = {g.Left - S - c, T + (H - cy) / 2, g.Left - S, T + (H - cy) / 2 + cy}; break;
            case wlGlphyTop: want = {L + M, g.Bottom + S, R - M, std::min(g.Bottom + S + cy, B - M)}; break;
            case wlGlphyBottom: want = {L + M, std::max(g.Top - S - cy, T + M), R - M, g.Top - S}; break;
            }
            EXPECT_EQ(b->StrRect, want);
            // Without a glyph the caption sits in the margins, centred vertically.
            b->SkinSet().SetGraph(-1);
            PaintOwn(b);
            // A rectangle of four -1 values marks that no glyph was drawn.
            EXPECT_EQ(b->imgrect, (TRect{-1, -1, -1, -1}));
            EXPECT_EQ(b->StrRect, (TRect{M, T + M + (H - cy - 2 * M) / 2, R - M, T + M + (H - cy - 2 * M) / 2 + cy}));
        }
    }
}

TEST_F(KivDisplay, ButtonAutoFit) {
    const int graph = AddItem(16, 16, {plat::clRed}, 1);
    auto* b = Kiv<TKivButton>({5, 5, 100, 25});
    b->SetCaption("Fit");
    b->SetAutoFit(true);
    // The caption changes after AutoFit was switched on, so the fit must follow later changes and
    // not just the switch.
    b->SetCaption("Fit me");
    const TSize t = Extent(b->Font(), "Fit me");
    EXPECT_EQ(b->BoundsRect(), (TRect{5, 5, 5 + 2 * 2 + t.cx + 1, 5 + 2 * 2 + t.cy}));
    // A left glyph: its margins, the spacing and the caption side by side.
    b->SkinSet().SetGraph(graph);
    // Along the direction in which glyph and caption are lined up, margins and spacing are added;
    // across it, the larger of the two counts, without margins. With a text of 40 x 15, a left
    // glyph gives 63 x 16 and a top glyph 41 x 37. The width has one extra pixel in both.
    EXPECT_EQ(b->Width(), 16 + 2 * 2 + 2 + t.cx + 1);
    EXPECT_EQ(b->Height(), std::max(16, t.cy));
    b->SetLayout(wlGlphyTop);
    EXPECT_EQ(b->Width(), std::max(16, t.cx) + 1);
    EXPECT_EQ(b->Height(), 16 + 2 * 2 + 2 + t.cy);
    // Word wrap: the size never changes by itself.
    b->SetWordBreak(true);
    const TRect kept = b->BoundsRect();
    b->SetCaption("Another caption");
    // Without wrapping the margin is part of the fitted size, so this would resize the button.
    b->SetMargin(6);
    EXPECT_EQ(b->BoundsRect(), kept);
}

TEST_F(KivDisplay, ButtonClippedCaptionBecomesTheHintAndTheOldHintReturns) {
    const int graph = AddItem(16, 16, {plat::clRed}, 1);
    auto* b = Kiv<TKivButton>({0, 0, 60, 30});
    b->SkinSet().SetGraph(graph);
    b->SetAlignment(plat::taLeftJustify);
    b->SetHint("old");
    const std::string cap = "A caption much wider than the button";
    b->SetCaption(cap);
    PaintOwn(b);
    // Cut at the right margin, 60 - 2 = 58. The clipped caption takes the place of the hint the
    // application had set, which the button has to remember.
    EXPECT_EQ(b->StrRect.Right, 60 - 2);
    EXPECT_EQ(b->Hint(), cap);
    EXPECT_TRUE(b->ShowHint());
    b->SetWidth(400);
    // The hint is restored by the paint that finds the caption fits, not by the change of width.
    PaintOwn(b);
    EXPECT_EQ(b->Hint(), "old");
    EXPECT_FALSE(b->ShowHint());
}

TEST_F(KivDisplay, ButtonClickEffect) {
    const int graph = AddItem(16, 16, {plat::clRed}, 1);
    auto* b = Kiv<TKivButton>({0, 0, 150, 30});
    b->SetCaption("Press");
    b->SkinSet().SetGraph(graph);
    b->SetClickEffect(false);
    PaintOwn(b);
    const TRect g0 = b->imgrect, s0 = b->StrRect;
    // Calls the handler directly instead of going through the form. The button stays pressed over
    // the next paints until the MouseUp further down.
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    PaintOwn(b);
    EXPECT_EQ(b->imgrect, g0);
    EXPECT_EQ(b->StrRect, s0);
    b->SetClickEffect(true);
    PaintOwn(b);
    // Still the same press: just the flag changed, so the shift by one pixel is worked out at
    // paint time.
    EXPECT_EQ(b->imgrect, g0.Offset(1, 1));
    EXPECT_EQ(b->StrRect.Top, s0.Top + 1);
    // Without a glyph the caption moves whatever ClickEffect says.
    b->SetClickEffect(false);
    b->SkinSet().SetGraph(-1);
    // Released first, so that s1 is the position at rest and the next press can be compared with
    // it.
    b->MouseUp(plat::mbLeft, {}, 5, 5);
    PaintOwn(b);
    const TRect s1 = b->StrRect;
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    PaintOwn(b);
    EXPECT_EQ(b->StrRect, s1.Offset(1, 1));
}

TEST_F(KivDisplay, CheckButtonReleasedOffFlipsWithoutClick) {
    auto* b = Kiv<TKivButton>({10, 10, 110, 35});
    b->SetButtonCheck(true);
    int clicks = 0, changes = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    b->OnCheckedChange = [&](TObject*) { ++changes; };
    // These go to the form's window, which routes them to the button. The press lands inside {10,
    // 10, 110, 35} and the release at (300, 200) outside it, so the check flips although no click
    // is reported.
    MouseMove(Form->Handle(), {20, 20});
    MouseDown(Form->Handle(), {20, 20});
    MouseMove(Form->Handle(), {300, 200});
    MouseUp(Form->Handle(), {300, 200});
    Turn();
    EXPECT_TRUE(b->Checked());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clicks, 0);
    // An ordinary click inside flips back and clicks.
    Advance(2000); // not a double click
    Click(Form->Handle(), {20, 20});
    Turn();
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(clicks, 1);
}

TEST_F(KivDisplay, TabButtonsOfOneParent) {
    auto* a = Kiv<TKivButton>({0, 0, 50, 20});
    auto* b = Kiv<TKivButton>({60, 0, 110, 20});
    for (auto* t : {a, b})
        t->SetButtonTab(true);
    std::vector<std::string> log;
    // Logs the new status as a number, where bsSelect is 4 and bsNormal is 0.
    a->OnStatusChange = [&](TObject*, TKivUIBtnStatus S, bool&) { log.push_back("a" + std::to_string(S)); };
    a->MouseDown(plat::mbLeft, {}, 5, 5);
    EXPECT_EQ(a->BtnStatus(), bsSelect);
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    b->MouseUp(plat::mbLeft, {}, 5, 5);
    EXPECT_EQ(b->BtnStatus(), bsSelect);
    EXPECT_EQ(a->BtnStatus(), bsNormal);
    // One entry when a is selected and one when b's press takes the selection away.
    EXPECT_EQ(log, (std::vector<std::string>{"a4", "a0"}));
    // A veto keeps the old tab.
    a->OnStatusChange = [](TObject*, TKivUIBtnStatus, bool& Handle) { Handle = true; };
    a->MouseUp(plat::mbLeft, {}, 5, 5);
    a->MouseDown(plat::mbLeft, {}, 5, 5);
    EXPECT_EQ(a->BtnStatus(), bsNormal);
    EXPECT_EQ(b->BtnStatus(), bsSelect);
    // Disabled, the selected tab loses its selection for good.
    b->SetEnabled(false);
    PaintOwn(b);
    EXPECT_EQ(b->BtnStatus(), bsDisable);
    b->SetEnabled(true);
    PaintOwn(b);
    EXPECT_EQ(b->BtnStatus(), bsNormal);
}

TEST_F(KivDisplay, AutoRepeatOnTheManualClock) {
    auto* b = Kiv<TKivButton>({0, 0, 50, 20});
    b->SetRepeatClick(true);
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    // The press itself clicks at once; the timer adds the rest.
    EXPECT_EQ(clicks, 1);
    Advance(399);
    EXPECT_EQ(clicks, 1);
    Advance(1);
    EXPECT_EQ(clicks, 2);
    // After the first repeat at 400 ms the interval drops to 14 ms: 13 ms is too early, and the
    // next clicks come at 414 and 428 ms.
    Advance(13);
    EXPECT_EQ(clicks, 2);
    Advance(1);
    EXPECT_EQ(clicks, 3);
    Advance(14);
    EXPECT_EQ(clicks, 4);
    b->MouseUp(plat::mbLeft, {}, 5, 5);
    Advance(200);
    EXPECT_EQ(clicks, 4); // no click on release either

    // Without a handler: stops at its first timed tick.
    b->OnClick = nullptr;
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    // The timer starts even with no handler, and it is the tick at 400 ms that switches it off.
    EXPECT_TRUE(b->RepeatTimer()->Enabled());
    Advance(400);
    EXPECT_FALSE(b->RepeatTimer()->Enabled());
    b->MouseUp(plat::mbLeft, {}, 5, 5);

    // A throwing handler stops the repeat; nothing escapes.
    clicks = 0;
    b->OnClick = [&](TObject*) {
        // The first call comes from MouseDown and must not throw, as this test does not guard it.
        // The second is the first timed tick, inside Advance.
        if (++clicks == 2) throw std::runtime_error("click");
    };
    b->MouseDown(plat::mbLeft, {}, 5, 5);
    EXPECT_NO_THROW(Advance(400));
    EXPECT_FALSE(b->RepeatTimer()->Enabled());
    // Long enough for seven more ticks at 14 ms, so a timer still running would show in the count.
    Advance(100);
    EXPECT_EQ(clicks, 2);
}

// ---- check box ----

TEST_F(KivDisplay, CheckBoxPressRules) {
    auto* c = Kiv<TKivCheckBox>({0, 0, 100, 20});
    int changes = 0;
    c->OnChange = [&](TObject*) { ++changes; };
    c->Perform(plat::CM_MOUSEENTER);
    // The right button toggles the box just like the left one.
    c->MouseDown(plat::mbRight, {}, 5, 5);
    EXPECT_TRUE(c->Checked());
    EXPECT_EQ(changes, 1);
    // Clearing Do refuses the press altogether: the check stays and the box does not count as held
    // down. The handler is asked although this box is not a radio item.
    c->OnRadioChange = [](TObject*, bool& Do) { Do = false; };
    c->MouseDown(plat::mbLeft, {}, 5, 5);
    EXPECT_TRUE(c->Checked());
    EXPECT_FALSE(c->IsMouseDown());

    auto* r1 = Kiv<TKivCheckBox>({0, 30, 100, 50});
    auto* r2 = Kiv<TKivCheckBox>({0, 60, 100, 80});
    int c1 = 0, c2 = 0;
    for (auto* r : {r1, r2})
        r->SetRadioItem(true);
    r1->OnChange = [&](TObject*) { ++c1; };
    r2->OnChange = [&](TObject*) { ++c2; };
    r1->Perform(plat::CM_MOUSEENTER);
    r1->MouseDown(plat::mbLeft, {}, 5, 5);
    // Ends the press by state alone, without calling MouseUp.
    r1->SetIsMouseDown(false);
    EXPECT_TRUE(r1->Checked());
    r1->MouseDown(plat::mbLeft, {}, 5, 5); // pressed again: stays checked, silent
    r1->SetIsMouseDown(false);
    EXPECT_TRUE(r1->Checked());
    EXPECT_EQ(c1, 1);
    // Checking one radio item unchecks its sibling on the same parent, but silently: c1 stays at 1
    // and only the newly checked box reports a change.
    r2->SetChecked(true);
    EXPECT_FALSE(r1->Checked());
    EXPECT_EQ(c1, 1);
    EXPECT_EQ(c2, 1);
    EXPECT_TRUE(c->Checked()); // not a radio item: outside the group
}

TEST_F(KivDisplay, CheckBoxFrameTable) {
    std::vector<TColor> colours;
    // Eight values from 10 to 150 in steps of 20, all distinct, so a wrong frame shows as a wrong
    // colour.
    for (int i = 0; i < 8; ++i)
        colours.push_back(static_cast<TColor>(20 * i + 10));
    const int check = AddItem(12, 12, colours, 8);
    auto* c = Kiv<TKivCheckBox>({0, 0, 100, 20});
    struct Row {
        bool Disabled, Pressed, Hovered;
        int Frame;
    };
    // Frame holds the unchecked frame of each pair, and the checked one follows it: normal 0 and
    // 1, hovered 2 and 3, pressed 4 and 5, disabled 6 and 7. The pressed row is hovered as well,
    // so pressed takes precedence.
    const Row rows[] = {
        {true, false, false, 6}, {false, true, true, 4}, {false, false, true, 2}, {false, false, false, 0}};
    for (bool skin : {true, false}) {
        // With index -1 the box falls back to the built-in strip, which has the same eight frames
        // in the same order.
        c->SkinSet().SetCheck(skin ? check : -1);
        for (const Row& r : rows)
            for (bool checked : {false, true}) {
                SCOPED_TRACE(testing::Message() << "skin " << skin << " frame " << r.Frame << " checked " << checked);
                c->SetEnabled(!r.Disabled);
                c->SetChecked(checked);
                c->Perform(r.Hovered ? plat::CM_MOUSEENTER : plat::CM_MOUSELEAVE);
                c->SetIsMouseDown(r.Pressed);
                const auto b = PaintOwn(c);
                const int frame = r.Frame + (checked ? 1 : 0);
                if (skin) {
                    // The box is 12 x 12 at left margin 2 and top (20 - 12) / 2 = 4, so (8, 10) is
                    // its middle.
                    EXPECT_EQ(b->Pixel(2 + 6, 10), plat::Color32(colours[frame]));
                } else {
                    TBitmap32& strip = KivSvgRes().CheckBox();
                    TBitmap32 want(100, 20);
                    want.Clear(0);
                    // Draws the expected frame into the rectangle the control should use, and just
                    // that area is compared.
                    DrawStripFrame(want, strip, strip.Width() / 8, TRect{2, 4, 14, 16}, frame);
                    bool same = true;
                    for (int y = 4; y < 16; ++y)
                        for (int x = 2; x < 14; ++x)
                            same = same && b->Pixel(x, y) == want.Pixel(x, y);
                    EXPECT_TRUE(same);
                }
                // Releases the box so the next combination does not start from a held press.
                c->SetIsMouseDown(false);
            }
    }
}

TEST_F(KivDisplay, CheckBoxAutoFitWithAPictureShowsItsWholeCaption) {
    const int graph = AddItem(16, 16, {plat::clRed}, 1);
    auto* c = Kiv<TKivCheckBox>({0, 0, 30, 20});
    c->SkinSet().SetGraph(graph);
    c->SetCaption("Whole caption");
    c->SetAutoFit(true);
    c->SetCaption("Whole caption here");
    const TSize t = Extent(c->Font(), "Whole caption here");
    // Margin, box, a gap on each side of the picture and so on: with a text 100 wide, 2 + 12 + 4 +
    // 16 + 2 + 100 + 2 = 138.
    EXPECT_EQ(c->Width(), 2 + 12 + 2 * 2 + 16 + 2 + t.cx + 2);
    PaintOwn(c);
    EXPECT_TRUE(c->Hint().empty()); // not clipped
    // The fit is exact: one pixel less and the caption is clipped, which shows in the hint.
    c->SetWidth(c->Width() - 1);
    PaintOwn(c);
    EXPECT_EQ(c->Hint(), "Whole caption here");
}

// ---- panel ----

class TPanelDecorator : public TKivFormComponent {
public:
    // A minimal decorator for direct drawing: FormBmp plays the form's shared buffer, and the
    // buffer is never locked.
    explicit TPanelDecorator(plat::TForm* Form) : TKivFormComponent(Form), FForm(Form) { SetIsDirectUI(true); }
    TBitmap32 FormBmp;
    // Counts the requests to repaint the form, which shows whether the end of an effect reached
    // the decorator.
    int Repaints = 0;
    TBitmap32* GetBuffer() override { return &FormBmp; }
    TRect GetWorkRect() override { return FormBmp.BoundsRect(); }
    TForm* GetParentForm() override { return FForm; }
    bool GetIsLock() override { return false; }
    void RePaintForm() override { ++Repaints; }
    void AskFormUpdateRect(TRect) override {}

private:
    plat::TForm* FForm;
};

// Adds a hand-driven clock for the panel effects. It also requires that no colour manager exists,
// since the border test relies on the black fallback.
class KivPanel : public KivDisplay {
protected:
    void SetUp() override {
        KivDisplay::SetUp();
        SetKivUIClock(&Clock);
        ASSERT_EQ(TKivColorManager::Default(), nullptr);
    }
    void TearDown() override {
        // Running animations are ended while the clock still exists; then the clock is
        // unregistered, because it is a member of this fixture and dies with it.
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        KivDisplay::TearDown();
    }
    // Drives the effects, whereas the dock frame's timer runs on the host's time through Advance.
    TKivUIManualClock Clock;
};

TEST_F(KivPanel, BordersWithoutAColourManagerAreBlackOnTheChosenSides) {
    auto* p = Kiv<TKivPanel>({10, 10, 70, 50});
    p->SetColor(plat::clWhite);
    const TColor32 black = plat::Color32(plat::clBlack), white = plat::Color32(plat::clWhite);
    using B = TKivUIBorders;
    // No side, single sides, a pair and all four, so a side that is drawn when not chosen shows up
    // as well.
    for (B set : {B{}, B{FbLeft}, B{FbTop, FbRight}, B{FbBottom}, B{FbLeft, FbTop, FbRight, FbBottom}}) {
        p->SetBorders(set);
        p->Invalidate();
        Turn();
        TBitmap32 direct(60, 40);
        direct.Clear(0);
        // The same panel is drawn a second way, straight into a foreign bitmap, and must match its
        // own buffer.
        p->DrawDirectControl(&direct, TRect{0, 0, 60, 40}, direct.BoundsRect());
        for (const TBitmap32* b :
             {static_cast<const TBitmap32*>(p->Buffer()), static_cast<const TBitmap32*>(&direct)}) {
            ASSERT_EQ(b->Width(), 60);
            // Each probe sits in the middle of an edge, away from the corners, where a
            // neighbouring side would also colour the pixel.
            EXPECT_EQ(b->Pixel(0, 20), set.Contains(FbLeft) ? black : white);
            EXPECT_EQ(b->Pixel(30, 0), set.Contains(FbTop) ? black : white);
            EXPECT_EQ(b->Pixel(59, 20), set.Contains(FbRight) ? black : white);
            EXPECT_EQ(b->Pixel(30, 39), set.Contains(FbBottom) ? black : white);
            EXPECT_EQ(b->Pixel(30, 20), white);
        }
    }
    // No fill: Paint leaves the border out, direct drawing still draws it.
    p = Kiv<TKivPanel>({100, 10, 160, 50});
    p->SetColor(plat::clNone);
    p->Invalidate();
    Turn();
    ASSERT_EQ(p->Buffer()->Width(), 60);
    // Without a fill the buffer's content is not fixed, so the check merely rules out black.
    EXPECT_NE(p->Buffer()->Pixel(0, 20), black);
    TBitmap32 direct(60, 40);
    direct.Clear(0);
    p->DrawDirectControl(&direct, TRect{0, 0, 60, 40}, direct.BoundsRect());
    EXPECT_EQ(direct.Pixel(0, 20), black);
    EXPECT_EQ(direct.Pixel(30, 20), 0u);
}

TEST_F(KivPanel, DockFrameStepsShrinksAndRestarts) {
    auto* p = Kiv<TKivPanel>({0, 0, 20, 300});
    p->SetDockSite(true);
    p->SetDockState(FdkDockIng);
    EXPECT_EQ(p->ChangeValue(), 1);
    // Returns how far the red frame has moved inwards: the first red column at half height, or -1
    // if there is none. Ten columns are enough because the panel is 20 wide.
    auto frameAt = [&] {
        TBitmap32 b(20, 300);
        b.Clear(0);
        p->DrawControlRect(&b, TRect{0, 0, 20, 300}, 255);
        for (int i = 0; i < 10; ++i)
            if (b.Pixel(i, 150) == plat::Color32(plat::clRed)) return i;
        return -1;
    };
    EXPECT_EQ(frameAt(), 0);
    Advance(33);
    EXPECT_EQ(frameAt(), 1);
    auto ticks = [&](int N) {
        // Advances tick by tick, 33 ms each.
        for (int i = 0; i < N; ++i)
            Advance(33);
    };
    ticks(4);
    EXPECT_EQ(frameAt(), 5);
    ticks(15); // 20: still inside
    // Ticks so far: 1 + 4 + 15 = 20. The tag is read here because a frame this far in is beyond
    // what frameAt scans; the 21st tick starts again at 0.
    EXPECT_EQ(p->DockTimer()->Tag(), 20);
    Advance(33);
    EXPECT_EQ(p->DockTimer()->Tag(), 0);
    EXPECT_EQ(frameAt(), 0);
    p->SetDockState(FdkDocked);
    EXPECT_FALSE(p->DockTimer()->Enabled());
    EXPECT_EQ(frameAt(), -1);
}

TEST_F(KivPanel, EffectWithoutADecoratorWaitsAndAPlayedOneEnds) {
    auto* p = Kiv<TKivPanel>({0, 0, 60, 40});
    p->SetEffect(FfeFade);
    p->Invalidate();
    Turn();
    // The effect is remembered but no effecter is created, as there is no form buffer to play it
    // in.
    EXPECT_EQ(p->Effect(), FfeFade);
    EXPECT_EQ(p->Effecter(), nullptr);
    p->StopEffect(); // nothing played: nothing happens

    auto* dd = new TPanelDecorator(Form);
    dd->FormBmp.SetSize(Form->Width(), Form->Height());
    dd->FormBmp.Clear(0xFF808080);
    p->SetDDForm(dd);
    // Clears the waiting fade first, so the next call sets a fresh effect with the decorator in
    // place.
    p->SetEffect(FfeNone);
    p->SetEffect(FfePushLeft);
    ASSERT_NE(p->Effecter(), nullptr);
    EXPECT_TRUE(p->Effecter()->Busy());
    // Limited to 20 steps of 100 ms, so an effect that does not end fails the test instead of
    // hanging it.
    for (int i = 0; i < 20 && p->Effecter()->Busy(); ++i)
        ASSERT_TRUE(Clock.Advance(100));
    EXPECT_FALSE(p->Effecter()->Busy());
    EXPECT_EQ(p->Effect(), FfeNone);
    EXPECT_EQ(dd->Repaints, 1);
    // The decorator gone during a run: the end skips the repaint.
    p->SetEffect(FfeFade);
    ASSERT_TRUE(p->Effecter()->Busy());
    // Taken away in the middle of the fade: StopEffect still has to reset the effect and leave the
    // panel visible, with no decorator to notify.
    p->SetDDForm(nullptr);
    p->StopEffect();
    EXPECT_EQ(p->Effect(), FfeNone);
    EXPECT_EQ(dd->Repaints, 1);
    EXPECT_TRUE(p->Visible());
}

TEST_F(KivPanel, LabelAndButtonLayTheirCaptionOutAlikeInBothModes) {
    auto* dd = new TPanelDecorator(Form);
    dd->FormBmp.SetSize(Form->Width(), Form->Height());
    dd->FormBmp.Clear(0);
    auto* l = Kiv<TKivLabel>({30, 40, 110, 65});
    auto* b = Kiv<TKivButton>({30, 80, 90, 105});
    const std::string cap = "A caption too wide for both of them";
    for (TKivUIGraphicControl* c : {static_cast<TKivUIGraphicControl*>(l), static_cast<TKivUIGraphicControl*>(b)})
        c->SetCaption(cap);
    PaintOwn(l);
    PaintOwn(b);
    const TRect ownLabel = l->CaptionRect(), ownButton = b->StrRect;
    EXPECT_EQ(l->Hint(), cap);
    EXPECT_EQ(b->Hint(), cap);
    // Emptied so that the label's hint check below passes only if the direct drawing sets the hint
    // again.
    l->SetHint("");
    b->SetHint("");
    b->SetAutoHint(false);
    b->SetAutoHint(true);
    l->SetDDForm(dd);
    b->SetDDForm(dd);
    ASSERT_TRUE(l->IsDirectDraw());
    l->DrawDirectControl(&dd->FormBmp, l->BoundsRect(), dd->FormBmp.BoundsRect());
    b->DrawDirectControl(&dd->FormBmp, b->BoundsRect(), dd->FormBmp.BoundsRect());
    // The label keeps its caption rectangle relative to itself in both modes. The button's moves
    // into form coordinates, hence the offset by its position (30, 80).
    EXPECT_EQ(l->CaptionRect(), ownLabel);
    EXPECT_EQ(b->StrRect, ownButton.Offset(30, 80));
    EXPECT_EQ(l->Hint(), cap);
    // Nothing of the text leaks past the margin in the form bitmap.
    bool leaked = false;
    // Column 109 is the label's last one, as its bounds end at 110, and rows 40 to 64 are its own;
    // the button starts lower, at 80.
    for (int y = 40; y < 65; ++y)
        leaked = leaked || dd->FormBmp.Pixel(109, y) != 0;
    EXPECT_FALSE(leaked);
}

TEST_F(KivDisplay, RoundButtonIsHoveredInsideItsEllipseOnly) {
    auto* b = Kiv<TKivButton>({0, 0, 40, 40});
    b->SetRoundValue(360);
    b->Perform(plat::CM_MOUSEENTER);
    EXPECT_FALSE(b->IsMouseOver()); // the ellipse test decides
    // The ellipse has its centre at (20, 20) and radius 20. (2, 2) is about 25 pixels away and
    // (38, 1) about 26, so both corners are outside although they lie within the bounds.
    b->MouseMove({}, 2, 2);
    EXPECT_FALSE(b->IsMouseOver());
    b->MouseMove({}, 20, 20);
    EXPECT_TRUE(b->IsMouseOver());
    b->MouseMove({}, 38, 1);
    EXPECT_FALSE(b->IsMouseOver());
    // With small corners no ellipse test applies, and entering is enough to hover. The leave
    // message first clears the old state.
    b->SetRoundValue(4);
    b->Perform(plat::CM_MOUSELEAVE);
    b->Perform(plat::CM_MOUSEENTER);
    EXPECT_TRUE(b->IsMouseOver());
}

// ---- rater ----

TEST_F(KivDisplay, RaterCells) {
    // Five stars of 20 x 20 in a width of 120 leave gaps of (120 - 100) / 4 = 5, so a star starts
    // every 25 pixels. A cell takes the gap after its star; the last one has none and ends at 119.
    auto* r = Kiv<TKivRater>({0, 0, 120, 20});
    r->SetHalfStar(false);
    struct Cell {
        int From, To;
        TKivStarRate Rate;
    };
    for (Cell c : {Cell{0, 24, FsrOne}, Cell{25, 49, FsrTwo}, Cell{50, 74, FsrThree}, Cell{75, 99, FsrFour},
                   Cell{100, 119, FsrFive}})
        for (int x = c.From; x <= c.To; ++x)
            ASSERT_EQ(r->RateAt(x, 10), c.Rate) << x;
    EXPECT_EQ(r->RateAt(5, 20), fsrNone);
    // Half cells: a star's left half, then its right half with the gap.
    r->SetHalfStar(true);
    // Each star gives a left cell 10 wide and a right cell of 10 plus the gap of 5. Rates count in
    // half stars from 1 to 10, so odd values are halves and even ones whole stars.
    const int starts[] = {0, 10, 25, 35, 50, 60, 75, 85, 100, 110};
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(r->RateAt(starts[j], 0), static_cast<TKivStarRate>(j + 1)) << j;
        if (j > 0) {
            EXPECT_EQ(r->RateAt(starts[j] - 1, 0), static_cast<TKivStarRate>(j)) << j;
        }
    }
    // A border moves everything in by one pixel.
    r->SetBounds(0, 0, 122, 22);
    // A handler that supplies a colour turns the border on. The size of 122 x 22 then leaves the
    // same 120 x 20 inside, shifted by 1.
    r->OnBorderSelect = [](TObject*, TColor& C) { C = plat::clBlack; };
    r->SetHalfStar(false);
    EXPECT_EQ(r->RateAt(0, 5), fsrNone);
    EXPECT_EQ(r->RateAt(1, 5), FsrOne);
    EXPECT_EQ(r->RateAt(25, 5), FsrOne);
    EXPECT_EQ(r->RateAt(26, 5), FsrTwo);
    EXPECT_EQ(r->RateAt(5, 0), fsrNone);
    EXPECT_EQ(r->RateAt(5, 21), fsrNone);
    EXPECT_EQ(r->StarRect(1), (TRect{26, 1, 46, 21}));
    // Narrower than five squares: the right-half cells have negative width.
    r->OnBorderSelect = nullptr;
    // The gap is now (40 - 100) / 4 = -15, so the stars overlap and start every 5 pixels. Right
    // cells would be 10 - 15 = -5 wide, and the last left cell ends at 29.
    r->SetBounds(0, 0, 40, 20);
    r->SetHalfStar(true);
    for (int x = 0; x < 40; ++x) {
        const TKivStarRate v = r->RateAt(x, 5);
        if (x < 30) {
            EXPECT_EQ(v % 2, 1) << x; // only the left halves have room
        } else {
            EXPECT_EQ(v, fsrNone) << x;
        }
    }
    // x = 10 lies in the left halves of both the second star (5 to 14) and the third (10 to 19);
    // the earlier star wins.
    EXPECT_EQ(r->RateAt(10, 5), FsrOneHalf);
}

TEST_F(KivDisplay, RaterRateAndPreview) {
    auto* r = Kiv<TKivRater>({0, 0, 120, 20});
    int changes = 0;
    r->OnRateChange = [&](TObject*) { ++changes; };
    r->SetRate(FsrTwo);
    r->SetRate(FsrTwo);
    EXPECT_EQ(changes, 1);
    r->Perform(plat::CM_MOUSEENTER);
    // x = 112 is in the right half of the fifth star, which starts at 110. Moving changes just the
    // shown rate; the press below commits it.
    r->MouseMove({}, 112, 5);
    EXPECT_EQ(r->ShownRate(), FsrFive);
    r->MouseDown(plat::mbLeft, {}, 112, 5);
    EXPECT_EQ(r->Rate(), FsrFive);
    EXPECT_EQ(changes, 2);
    r->MouseDown(plat::mbLeft, {}, 112, 5); // the committed star again: silent
    EXPECT_EQ(changes, 2);
    r->Perform(plat::CM_MOUSELEAVE);
    EXPECT_EQ(r->MouseRate(), fsrNone);
    // Without CanEdit the display never follows the pointer.
    r->SetCanEdit(false);
    r->Perform(plat::CM_MOUSEENTER);
    r->MouseMove({}, 5, 5);
    // The pointer is still tracked, but neither the display nor the press acts on it.
    EXPECT_EQ(r->MouseRate(), FsrHalf);
    EXPECT_EQ(r->ShownRate(), FsrFive);
    r->MouseDown(plat::mbLeft, {}, 5, 5);
    EXPECT_EQ(r->Rate(), FsrFive);
    // Skin mode: fsrEmpty draws nothing.
    const int star = [&] {
        TKivSkinItem& it = Skins->AddSkinItem();
        it.SetBmp(*SolidStrip(20, 20, {plat::clGray, plat::clBlue, plat::clRed}));
        it.SetDefWidth(20);
        it.SetDefHeight(20);
        it.SetStateCount(3);
        return Skins->Count() - 1;
    }();
    r->SkinSet().SetStar(star);
    r->SetRate(FsrOneHalf);
    auto b = PaintOwn(r);
    // The strip holds empty, half and full in that order, so a rate of one and a half gives red,
    // blue and grey. The probes hit the stars that start at 0, 25 and 50.
    EXPECT_EQ(b->Pixel(10, 10), plat::Color32(plat::clRed));
    EXPECT_EQ(b->Pixel(35, 10), plat::Color32(plat::clBlue));
    EXPECT_EQ(b->Pixel(60, 10), plat::Color32(plat::clGray));
    r->SetRate(fsrEmpty);
    b = PaintOwn(r);
    EXPECT_EQ(b->Pixel(10, 10), 0u);
}

} // namespace
