// The DD form decorator on the headless window layer (recorded presents).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/window/backend.h"
#include "platform/graphics/color.h"
#include "platform/rtl/classes.h"
#include "tests/kiv/mark_control.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace test_support;
using namespace plat;

namespace {

using kiv_test::TMark;

// Fills its whole rectangle with blue, so a test can tell pixels the parent painted from the red
// ones of a TMark child.
class TBox : public TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        FillFrameRectAlpha(*Dst, R, clBlue, true, A, 1.0);
    }
};

// A control whose show effect paints one frame through the decorator.
class TEffectBox : public TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    // Runs one frame synchronously instead of starting a timer. The effect rectangle is set before
    // OnEffectPaint is called, because the callback takes no rectangle of its own. With no
    // callback assigned, the run is still counted.
    void ShowEffect() override {
        ++Shows;
        SetEffectRect(WorkRect());
        if (OnEffectPaint) OnEffectPaint(this);
    }
    // Lime marks pixels that came through the effect path, so they can't be mistaken for an
    // ordinary control paint.
    void DrawEffectDirectControl(TBitmap32* Dst, TRect R, TRect, uint8_t A) override {
        FillFrameRectAlpha(*Dst, R, clLime, true, A, 1.0);
    }
    int Shows = 0;
};

// A roll parent whose fixed head keeps children below it.
class TRoll : public TKivUIRollParentControl {
public:
    using TKivUIRollParentControl::TKivUIRollParentControl;
    // The clip is in form coordinates and matches a roll placed at (20, 20) with size 100 x 100.
    // Moving the roll in a test means changing these numbers too.
    TRect GetRollCurClip(TControl*) override { return {20, 20, 120, 50}; }
};

// A solid picture with a border of another colour.
void SetFramed(TKivSkinItem& Item, int W, int H, int B, TColor Border, TColor Inside) {
    // The border is B pixels wide on each side: with W = H = 60 and B = 10, columns and rows 10 to
    // 49 get the inside colour. Passing the same colour twice gives a plain solid picture.
    TBitmap32 b(W, H);
    b.Clear(Color32(Border));
    b.FillRectS({B, B, W - B, H - B}, Color32(Inside));
    Item.SetBmp(b);
}

class DDFormTest : public TVclFixture {
protected:
    // Per-pixel alpha is switched on before any form exists, because the decorator's shadow
    // depends on it. Tests for the opposite case switch it off again before calling Make.
    void SetUp() override {
        TVclFixture::SetUp();
        Backend().SetPerPixelAlpha(true);
    }
    // A 400 x 300 form with a decorator of shadow 10, loaded.
    TKivDDForm* Make(int Shadow = 10) {
        // Each call overwrites Form, so a test that loops deletes the previous form first. The
        // decorator is created with the form as its owner and goes with it.
        Form = MakeForm({100, 100, 500, 400});
        auto* dd = new TKivDDForm(Form);
        dd->ShadowSet().SetShadowWidth(Shadow);
        // No form file is streamed here, so Loaded is called by hand, after the shadow width is
        // set. Tests that need a skin or a font in place at load time build the decorator
        // themselves rather than use Make.
        dd->Loaded();
        return dd;
    }
    TForm* Form = nullptr;
};

TEST_F(DDFormTest, OwnerMustBeAForm) {
    TComponent owner(nullptr);
    try {
        TKivDDForm dd(&owner);
        // Reached when the constructor accepts the wrong owner, which makes a missing exception a
        // failure.
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "A parent control must TForm");
    }
}

// A form's key and wheel messages go to its own non-visual components, then
// to the main form's, until one takes them.
TEST_F(DDFormTest, ShortCutsAndWheelsAreOfferedToTheFormsThenTheMainFormsComponents) {
    // Records each key it is offered and takes the message when the key is its own. The order and
    // extent of the offering can then be read from Offered.
    class TTaker : public TKivNonVisComponent {
    public:
        TTaker(TComponent* AOwner, WPARAM AKey) : TKivNonVisComponent(AOwner), Key(AKey) {}
        bool DoWithShortCut(TMessage& M) override { return Take(M); }
        bool DoWithMouseWhell(TMessage& M) override { return Take(M); }
        bool Take(TMessage& M) {
            Offered.push_back(M.WParam);
            M.WParam = 0; // a copy: the next one still sees the key
            // Compares with the recorded value, since WParam has just been cleared.
            return Key == Offered.back();
        }
        WPARAM Key;
        std::vector<WPARAM> Offered;
    };
    TForm* main = MakeForm({0, 0, 100, 100});
    // The fallback to a second form's components needs a main form that differs from the decorated
    // one.
    Application->SetMainForm(main);
    TKivDDForm* dd = Make();
    auto* own = new TTaker(Form, 'A');
    auto* mains = new TTaker(main, 'M');
    // Both members have the same signature, so one loop covers shortcuts and wheel messages. The
    // lists are cleared between passes to keep their results apart.
    for (auto offer : {&TKivDDForm::DoWithShortCut, &TKivDDForm::DoWithMouseWhell}) {
        own->Offered.clear();
        mains->Offered.clear();
        for (WPARAM key : {WPARAM('A'), WPARAM('M'), WPARAM('Z')}) {
            TMessage m{};
            m.WParam = key;
            // 'A' is taken by the form's own component and so never reaches the main form's. 'M'
            // passes through the first and is taken by the second. 'Z' is refused by both, which
            // gives false.
            EXPECT_EQ((dd->*offer)(m), key != 'Z') << char(key);
        }
        EXPECT_EQ(own->Offered, (std::vector<WPARAM>{'A', 'M', 'Z'}));
        EXPECT_EQ(mains->Offered, (std::vector<WPARAM>{'M', 'Z'}));
    }
}

TEST_F(DDFormTest, HitTestTable) {
    TKivDDForm* dd = Make();
    // With a shadow of 10 the visible form spans 10 to 390 across and 10 to 290 down, so the grips
    // start there and not at the window edge: x = 14 is still the left grip. The last entry shows
    // that a corner reaches further along an edge than the edge strip is thick: (386, 12) is the
    // corner, not the top.
    struct {
        int X, Y;
        LRESULT Ht;
    } cases[] = {{12, 12, HTTOPLEFT},  {389, 12, HTTOPRIGHT}, {12, 289, HTBOTTOMLEFT}, {389, 289, HTBOTTOMRIGHT},
                 {14, 150, HTLEFT},    {200, 14, HTTOP},      {386, 150, HTRIGHT},     {200, 286, HTBOTTOM},
                 {200, 150, HTCLIENT}, {386, 12, HTTOPRIGHT}};
    for (auto& c : cases) {
        EXPECT_EQ(dd->GetHitTest({c.X, c.Y}), c.Ht) << c.X << "," << c.Y;
        // Through the window procedure, in screen coordinates.
        const LPARAM l = ((c.Y + 100) << 16) | (c.X + 100);
        // The form stands at (100, 100) on the screen, so client point (12, 12) is sent as 112 in
        // both words, y in the high one. Both routes must give the same answer.
        EXPECT_EQ(SendMessage(Form->Handle(), WM_NCHITTEST, 0, l), c.Ht);
    }
    dd->SetCanManualChangeSize(false);
    EXPECT_EQ(SendMessage(Form->Handle(), WM_NCHITTEST, 0, (112 << 16) | 112), HTCLIENT); // the default's answer
    dd->SetCanManualChangeSize(true);
    // Unlike the switch before it, which is checked through the message, this one is checked on
    // GetHitTest itself: a corner then counts as client area.
    dd->SetSizeable(false);
    EXPECT_EQ(dd->GetHitTest({12, 12}), HTCLIENT);
}

TEST_F(DDFormTest, WithoutPerPixelAlphaThereIsNoShadowBand) {
    Backend().SetPerPixelAlpha(false);
    TKivDDForm* dd = Make();
    EXPECT_EQ(dd->Shadow(), (TRect{0, 0, 0, 0}));
    // With no band the grips begin at the window edge. Columns 0 to 4 belong to the left one and
    // 396 to 399 to the right one, so the two sides differ by a pixel.
    EXPECT_EQ(dd->GetHitTest({4, 150}), HTLEFT);
    EXPECT_EQ(dd->GetHitTest({5, 150}), HTCLIENT);
    EXPECT_EQ(dd->GetHitTest({396, 150}), HTRIGHT);
    EXPECT_EQ(dd->GetHitTest({395, 150}), HTCLIENT);
}

// A compositor that stops or starts while the form shows: the shadow goes
// or comes back with it, never left as a band of what per-pixel alpha drew.
TEST_F(DDFormTest, CompositionChangeLaysTheShadowAgain) {
    TKivDDForm* dd = Make();
    Form->Show();
    Turn();
    const HWND wnd = Form->Handle();
    ASSERT_EQ(dd->Shadow().Left, 10);
    // Column 2 lies inside the 10-pixel shadow band, so it must be translucent before the switch.
    // Without this check, the opaque result later would prove nothing.
    ASSERT_LT(dd->FormBmp()->Pixel(2, 150) >> 24, 255u);
    // Off comes first and on second, so the second pass starts from a window that has lost its
    // shadow and must get it back.
    for (bool perPixel : {false, true}) {
        SCOPED_TRACE(perPixel);
        Backend().SetPerPixelAlpha(perPixel);
        Backend().ClearPresents();
        Backend().Inject(InputRecord(TInputKind::CompositionChanged));
        Turn();
        // The layered style has to follow the compositor as well, not just the margins.
        EXPECT_EQ((GetWindowLongPtr(wnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, perPixel);
        EXPECT_EQ(dd->Shadow().Left, perPixel ? 10 : 0);
        EXPECT_FALSE(Backend().PresentsOf(wnd).empty());
        const TBitmap32* shown = Backend().LastPicture(wnd);
        ASSERT_NE(shown, nullptr);
        // The edge of the window: the form's own opaque frame once the shadow is gone.
        EXPECT_EQ(shown->Pixel(2, 150) >> 24 == 255u, !perPixel);
    }
}

TEST_F(DDFormTest, DpiChangeScalesFactorCaptionFontAndControls) {
    TKivDDForm* dd = Make();
    auto* mark = new TMark(Form);
    mark->SetParent(Form);
    dd->CaptionSet().Font().SetSize(9);
    // 144 dpi against the base of 96 gives 1.5, and the caption font goes from 9 to 13.5, rounded
    // to 14. The message carries the dpi for both axes, hence the two words.
    SendMessage(Form->Handle(), WM_DPICHANGED, (144 << 16) | 144, 0);
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.5);
    EXPECT_EQ(dd->CaptionSet().Font().Size(), 14);
    EXPECT_DOUBLE_EQ(mark->GetDfactor(), 1.5);
    // 72 dpi would give 0.75, but the factor does not drop below 1.0.
    SendMessage(Form->Handle(), WM_DPICHANGED, (72 << 16) | 72, 0);
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.0);
}

TEST_F(DDFormTest, ImageListsOfTheFormTakeTheFactor) {
    TKivDDForm* dd = Make();
    auto* il = new TKivUIImgList(Form);
    // The list was created after the decorator was loaded, so the form's components are collected
    // again before its factor is checked.
    dd->UpdateFrameControls();
    EXPECT_DOUBLE_EQ(il->Dfactor(), 1.0);
    SendMessage(Form->Handle(), WM_DPICHANGED, (144 << 16) | 144, 0);
    EXPECT_DOUBLE_EQ(il->Dfactor(), 1.5);
    dd->SetDfactor(1.25);
    dd->UpdateFrameControls();
    EXPECT_DOUBLE_EQ(il->Dfactor(), 1.25);
}

TEST_F(DDFormTest, RemovingAManagerRepaintsTheForm) {
    // Each pass uses a fresh form with one kind of manager, so the two removals can't hide each
    // other.
    for (bool skin : {true, false}) {
        TKivDDForm* dd = Make();
        TComponent* manager;
        if (skin) {
            auto* sm = new TKivSkinManager(Form);
            dd->SetSkinManager(sm);
            manager = sm;
        } else {
            auto* cm = new TKivColorManager(Form);
            dd->SetColorManaer(cm);
            manager = cm;
        }
        Form->Show();
        Turn();
        Backend().ClearPresents();
        // The manager dies before the decorator that refers to it. The decorator must drop its
        // pointer and paint again without the manager.
        delete manager;
        EXPECT_FALSE(Backend().PresentsOf(Form->Handle()).empty()) << skin;
        // The casts give both branches of the conditional a common type; the two manager pointers
        // are otherwise unrelated.
        EXPECT_EQ(skin ? static_cast<void*>(dd->SkinManager()) : static_cast<void*>(dd->ColorManager()), nullptr);
        delete Form;
        Turn();
    }
}

TEST_F(DDFormTest, AlphaHalvesInnerPixelsAndKeepsShadow) {
    TKivDDForm* dd = Make();
    Form->Show();
    Turn();
    ASSERT_FALSE(dd->FormBmp()->Empty());
    // Column 5 is in the middle of the shadow band. Its value is kept to show that the form's
    // alpha leaves the shadow exactly as it was.
    const TColor32 shadowPx = dd->FormBmp()->Pixel(5, 150);
    EXPECT_EQ(dd->FormBmp()->Pixel(200, 150) >> 24, 255u);
    dd->SetAlpha(128);
    // Read without a Turn in between: setting the alpha must redraw the bitmap at once.
    EXPECT_EQ(dd->FormBmp()->Pixel(200, 150) >> 24, 128u);
    EXPECT_EQ(dd->FormBmp()->Pixel(200, 150) & 0xFF, 128u); // white, premultiplied
    EXPECT_EQ(dd->FormBmp()->Pixel(5, 150), shadowPx);
    EXPECT_GT(shadowPx >> 24, 0u);
    EXPECT_FALSE(Backend().PresentsOf(Form->Handle()).empty());
}

TEST_F(DDFormTest, ColourEventAnsweringNoneLeavesAreaTransparentAndDrawBackSuppresses) {
    TKivDDForm* dd = Make();
    // Answering clNone for the form and the caption leaves nothing to fill the middle, so the
    // pixel stays zero in all four channels.
    dd->OnFormGetColor = [](TObject*, TColor& C) { C = clNone; };
    dd->OnCaptionGetColor = [](TObject*, TColor& C) { C = clNone; };
    Form->Show();
    Turn();
    EXPECT_EQ(dd->FormBmp()->Pixel(200, 150), 0u);
    int calls = 0;
    // The colour handlers are removed first, so the transparency checked below can come from
    // OnDrawBack alone. That handler draws nothing and just counts.
    dd->OnFormGetColor = nullptr;
    dd->OnCaptionGetColor = nullptr;
    dd->OnDrawBack = [&](TObject*, TBitmap32*, TRect) { ++calls; };
    dd->RePaintForm();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(dd->FormBmp()->Pixel(200, 20), 0u); // no caption band either
}

TEST_F(DDFormTest, RoundedWindowScalesAlphaInsideTheCornerInset) {
    TKivDDForm* dd = Make();
    dd->SetDfactor(1.5);
    dd->SetRoundValue(8);
    // The value is set unscaled and read back scaled: 8 x 1.5 = 12.
    EXPECT_DOUBLE_EQ(dd->RoundValue(), 12.0);
    dd->SetAlpha(128);
    Form->Show();
    Turn();
    const TRect s = dd->Shadow();
    // The shadow scales too, 10 x 1.5 = 15, so the pixels below are addressed from its edge.
    ASSERT_EQ(s.Left, 15);
    EXPECT_EQ(dd->FormBmp()->Pixel(s.Left + 3, 150) >> 24, 255u); // inside the 6-px inset
    // The inset is half the scaled round value, 12 / 2 = 6. Three pixels in, the form keeps its
    // full alpha; from the sixth on, the alpha of 128 applies.
    EXPECT_EQ(dd->FormBmp()->Pixel(s.Left + 6, 150) >> 24, 128u);
}

TEST_F(DDFormTest, RefusedPresentIsLoggedAndMinimisedPresentsNothing) {
    std::vector<std::string> log;
    // The log hook outlives the test body and refers to a local vector, so it is replaced by an
    // empty one before the function ends.
    SetKivDDFormDebugLog([&](const std::string& S) { log.push_back(S); });
    TKivDDForm* dd = Make();
    Form->Show();
    Turn();
    // Presents fail for a single repaint, so exactly one log entry is expected.
    Backend().SetPresentsFail(true);
    dd->RePaintForm();
    Backend().SetPresentsFail(false);
    EXPECT_EQ(log, (std::vector<std::string>{"updatelayer wrong"}));
    ShowWindow(Form->Handle(), SW_MINIMIZE);
    Turn();
    EXPECT_TRUE(dd->Minimized());
    Backend().ClearPresents();
    dd->RePaintForm();
    // A full repaint and a request for a small rectangle are both tried, since each could present
    // on its own while the window is minimised.
    dd->AskFormUpdateRect({10, 10, 20, 20});
    EXPECT_TRUE(Backend().PresentsOf(Form->Handle()).empty());
    SetKivDDFormDebugLog([](const std::string&) {});
}

TEST_F(DDFormTest, ControlMoveRestoresOldAreaAndPresentsTheUnion) {
    // No shadow and no caption: form coordinates equal bitmap coordinates and the background is
    // plain white, which keeps the pixel checks below simple.
    TKivDDForm* dd = Make(0);
    dd->CaptionSet().SetVisible(false);
    auto* mark = new TMark(Form);
    mark->SetBounds(10, 10, 40, 20);
    mark->SetParent(Form);
    // The control was added after Loaded, so the decorator has to collect the form's controls
    // again.
    dd->UpdateFrameControls();
    Form->Show();
    Turn();
    EXPECT_EQ(dd->FormBmp()->Pixel(12, 12), Color32(clRed));
    Backend().ClearPresents();
    mark->SetBounds(20, 10, 40, 20);
    // The old area is {10, 10, 50, 30} and the new one {20, 10, 60, 30}, so the union is {10, 10,
    // 60, 30}. Column 12 has been vacated and column 55 newly covered.
    mark->UpdateControlCanvas();
    bool unionPresented = false;
    for (auto& p : Backend().PresentsOf(Form->Handle()))
        if (p.Dirty.size() == 1 && p.Dirty[0] == TRect{10, 10, 60, 30}) unionPresented = true;
    EXPECT_TRUE(unionPresented);
    EXPECT_EQ(dd->FormBmp()->Pixel(12, 12), Color32(clWhite)); // old area restored
    EXPECT_EQ(dd->FormBmp()->Pixel(55, 12), Color32(clRed));

    // Locked or masked: nothing is presented.
    Backend().ClearPresents();
    dd->ShowMaskForm(clBlack, 100);
    // Drops whatever showing the mask presented, so the list reflects the control's update alone.
    Backend().ClearPresents();
    mark->SetBounds(22, 10, 40, 20);
    mark->UpdateControlCanvas();
    EXPECT_TRUE(Backend().PresentsOf(Form->Handle()).empty());
    // What was held back under the mask must reach the window when it closes.
    dd->CloseMaskForm();
    EXPECT_FALSE(Backend().PresentsOf(Form->Handle()).empty());
}

// The veil covers the form as drawn: up to its edge when no shadow is drawn.
TEST_F(DDFormTest, MaskCoversTheFormInsideTheShadowItDrew) {
    for (bool perPixel : {true, false}) {
        Backend().SetPerPixelAlpha(perPixel);
        TKivDDForm* dd = Make(8);
        Form->Show();
        Turn();
        const int s = perPixel ? 8 : 0;
        ASSERT_EQ(dd->FormBmp()->Width(), 400) << perPixel;
        // At full alpha the veil replaces what is below it, so pixels can be compared with lime
        // exactly.
        dd->ShowMaskForm(clLime, 255);
        EXPECT_EQ(dd->FormBmp()->Pixel(s, s), Color32(clLime)) << perPixel;
        // The opposite corner, counted inclusively: with a shadow of 8 the last covered pixel is
        // (391, 291), without one it is (399, 299).
        EXPECT_EQ(dd->FormBmp()->Pixel(399 - s, 299 - s), Color32(clLime)) << perPixel;
        if (s > 0) {
            EXPECT_NE(dd->FormBmp()->Pixel(s - 1, s - 1), Color32(clLime));
        }
        dd->CloseMaskForm();
        delete Form;
        Turn();
    }
}

TEST_F(DDFormTest, CaptionButtonLayout) {
    TKivDDForm* dd = Make();
    dd->SetFormBtns({WbiClose, WbiMinimize});
    Form->Show();
    Turn();
    ASSERT_NE(dd->CaptionBtn(WbiClose), nullptr);
    ASSERT_NE(dd->CaptionBtn(WbiMinimize), nullptr);
    EXPECT_EQ(dd->CaptionBtn(WbiMaximize), nullptr);
    // The form's right edge is at 390 and the button is 46 wide; a right fix of 2 moves it from
    // 344 to 346. The next button stands a margin of 4 further left: 346 - 4 - 46 = 296.
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Left(), 346);
    EXPECT_EQ(dd->CaptionBtn(WbiMinimize)->Left(), 296);
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Top(), 10);
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Width(), 46);
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Height(), 30);

    dd->SetDfactor(1.5);
    dd->RePaintForm();
    // At 1.5 the size 46 x 30 becomes 69 x 45, the margin 4 becomes 6 and the right fix 2 becomes
    // 3.
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Width(), 69);
    EXPECT_EQ(dd->CaptionBtn(WbiClose)->Height(), 45);
    EXPECT_EQ(dd->BtnConfig().Margin(), 6);
    EXPECT_EQ(dd->BtnConfig().RightFix(), 3);
}

TEST_F(DDFormTest, ButtonStateFrames) {
    TKivDDForm* dd = Make();
    Form->Show();
    Turn();
    TKivCaptionBtn* b = dd->CaptionBtn(WbiClose);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BtnStateCount(), 4);
    b->SetEnabled(false);
    // With four frames the disabled state has its own, number 3. A two-frame picture has none for
    // it and falls back to frame 0.
    EXPECT_EQ(b->StateFrame(4), 3);
    EXPECT_EQ(b->StateFrame(2), 0);
    b->SetIsMouseOver(true);
    // The button is still disabled here, yet with two frames the pointer over it selects frame 1.
    EXPECT_EQ(b->StateFrame(2), 1);
}

TEST_F(DDFormTest, ShadowMargins) {
    TKivDDForm* dd = Make(8);
    dd->SetDfactor(1.25);
    // 8 x 1.25 = 10 on each side. The nine-slice margin adds the scaled round value, 6 x 1.25 =
    // 7.5 rounded to 8, which makes 18.
    EXPECT_EQ(dd->ShadowSet().GetRect(), (TRect{10, 10, 10, 10}));
    dd->SetRoundValue(6);
    EXPECT_EQ(dd->ShadowSet().GetNineRect(), (TRect{18, 18, 18, 18}));
}

TEST_F(DDFormTest, DropDownsGetCloseRequests) {
    TKivDDForm* dd = Make();
    Form->Show();
    Turn();
    std::vector<UINT> got;
    // Messages below WM_USER are filtered out, so the list holds the decorator's close requests
    // and none of the window's ordinary traffic.
    HWND drop = CreateMessageWindow([&](HWND, UINT M, WPARAM, LPARAM) -> LRESULT {
        if (M >= WM_USER) got.push_back(M);
        return 0;
    });
    HWND other = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    dd->MenuShow(drop);
    SendMessage(Form->Handle(), WM_NCLBUTTONDOWN, HTNOWHERE, 0);
    SendMessage(Form->Handle(), WM_MOVE, 0, 0);
    dd->CtrlMouseDown(nullptr);
    dd->MenuShow(other);
    Turn();
    // In order: the non-client press, the move, the press on a control, and another drop-down
    // taking over. Each cause has its own message number, so the drop-down can tell why it is
    // asked to close.
    EXPECT_EQ(got, (std::vector<UINT>{1025, 1028, 1027, 1026}));
    DestroyWindow(drop);
    DestroyWindow(other);
}

TEST_F(DDFormTest, DestroyedBeforeItsFormLeavesTheFormWorking) {
    Form = MakeForm({100, 100, 500, 400});
    int downs = 0;
    // Assigned before the decorator exists. The decorator hooks the form's mouse events, so it
    // must hand this handler back when it is destroyed.
    Form->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    auto* dd = new TKivDDForm(Form);
    dd->Loaded();
    EXPECT_EQ(SendMessage(Form->Handle(), WM_NCCALCSIZE, 0, 0), 0);
    delete dd;
    ASSERT_TRUE(Form->OnMouseDown);
    Form->OnMouseDown(Form, mbLeft, {}, 1, 1);
    EXPECT_EQ(downs, 1);
    // The form's own procedure answers hit tests again.
    EXPECT_EQ(SendMessage(Form->Handle(), WM_NCHITTEST, 0, (112 << 16) | 112), HTCLIENT);
    // Showing and painting afterwards would run into any callback that still pointed at the
    // deleted decorator.
    Form->Show();
    Turn();
}

TEST_F(DDFormTest, ChildClipsShrinkByTheParentsPaddingAndMovedChildrenRecollect) {
    TKivDDForm* dd = Make(0);
    dd->CaptionSet().SetVisible(false);
    auto* box = new TBox(Form);
    box->SetBounds(20, 20, 120, 120);
    box->Padding().SetAll(5, 5, 5, 5);
    box->SetParent(Form);
    auto* mark = new TMark(Form);
    mark->SetBounds(0, 0, 40, 40);
    mark->SetParent(box);
    dd->UpdateFrameControls();
    Form->Show();
    Turn();
    // The child covers {20, 20, 60, 60} in form coordinates. The parent's padding of 5 moves the
    // clip's left and top to 25; the right and bottom are already inside.
    EXPECT_EQ(mark->CurClip(), (TRect{25, 25, 60, 60}));
    EXPECT_EQ(dd->FormBmp()->Pixel(22, 22), Color32(clBlue)); // padding keeps the child out
    EXPECT_EQ(dd->FormBmp()->Pixel(27, 27), Color32(clRed));
    // The parent repaints with a child that moved meanwhile.
    mark->SetBounds(60, 60, 40, 40);
    // No UpdateFrameControls follows the move: the parent's own repaint has to work out the
    // child's clip again. The child now starts at 20 + 60 = 80, clear of the padding, and its old
    // place shows the parent's blue.
    box->UpdateControlCanvas();
    EXPECT_EQ(mark->CurClip(), (TRect{80, 80, 120, 120}));
    EXPECT_EQ(dd->FormBmp()->Pixel(30, 30), Color32(clBlue));
    EXPECT_EQ(dd->FormBmp()->Pixel(85, 85), Color32(clRed));
}

TEST_F(DDFormTest, AControlWithAnEffectPresentsItsOwnFrames) {
    TKivDDForm* dd = Make(0);
    dd->CaptionSet().SetVisible(false);
    auto* box = new TEffectBox(Form);
    box->SetBounds(30, 30, 60, 40);
    box->SetParent(Form);
    dd->UpdateFrameControls();
    Form->Show();
    Turn();
    box->SetEffect(FfeFade);
    // Resets the count so that the repaint below accounts for exactly one run.
    box->Shows = 0;
    Backend().ClearPresents();
    dd->RePaintForm();
    EXPECT_EQ(box->Shows, 1);
    // The repaint leaves presenting to the effect, whose frames present
    // their own rectangle.
    EXPECT_TRUE(Backend().PresentsOf(Form->Handle()).empty());
    ASSERT_TRUE(box->OnEffectPaint);
    box->OnEffectPaint(box);
    auto presents = Backend().PresentsOf(Form->Handle());
    ASSERT_EQ(presents.size(), 1u);
    ASSERT_EQ(presents[0].Dirty.size(), 1u);
    // The box's own bounds, 30 + 60 and 30 + 40, and not the whole form. The lime pixel shows that
    // the frame was drawn by DrawEffectDirectControl.
    EXPECT_EQ(presents[0].Dirty[0], (TRect{30, 30, 90, 70}));
    EXPECT_EQ(dd->FormBmp()->Pixel(40, 40), Color32(clLime));
}

TEST_F(DDFormTest, ARollParentsHeadClipsItsChildren) {
    TKivDDForm* dd = Make(0);
    dd->CaptionSet().SetVisible(false);
    auto* roll = new TRoll(Form);
    roll->SetBounds(20, 20, 100, 100);
    roll->SetParent(Form);
    auto* mark = new TMark(Form);
    mark->SetBounds(0, 0, 40, 60);
    mark->SetParent(roll);
    dd->UpdateFrameControls();
    Form->Show();
    Turn();
    // The child would cover {20, 20, 60, 80}, but the head ends at 50, so the clip starts there.
    // Row 40 is within the child's bounds and must still not be red.
    EXPECT_EQ(mark->CurClip(), (TRect{20, 50, 60, 80}));
    EXPECT_NE(dd->FormBmp()->Pixel(30, 40), Color32(clRed));
    EXPECT_EQ(dd->FormBmp()->Pixel(30, 55), Color32(clRed));
}

TEST_F(DDFormTest, LoadingScalesTheCaptionFontOfAFormMadeForTheLargerDpi) {
    TMonitorInfo m;
    m.Bounds = {0, 0, 1920, 1080};
    m.WorkArea = m.Bounds;
    m.Dpi = 144;
    m.Primary = true;
    // The monitor is set up before the form is made, so the form starts at 144 dpi and no dpi
    // message is sent. Loaded alone has to derive the factor and scale the font.
    Backend().SetMonitors({m});
    Form = MakeForm({100, 100, 500, 400});
    Form->Font().SetPixelsPerInch(144);
    auto* dd = new TKivDDForm(Form);
    dd->CaptionSet().Font().SetSize(9);
    dd->Loaded();
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.5);
    EXPECT_EQ(dd->CaptionSet().Font().Size(), 14);
}

TEST_F(DDFormTest, SkinnedWindowIsNineSlicedWithScaledBorders) {
    Form = MakeForm({100, 100, 500, 400});
    auto* sm = new TKivSkinManager(Form);
    TKivSkinItem& item = sm->AddSkinItem();
    SetFramed(item, 60, 60, 10, clRed, clBlue);
    item.SetDefWidth(60);
    item.SetDefHeight(60);
    // The split marks the stretchable middle and leaves borders of 10. At 1.5 these become 15
    // pixels: column 13 is border and 17 is inside, and on the right the border starts at 385.
    item.Split().SetRect(10, 10, 50, 50);
    auto* dd = new TKivDDForm(Form);
    dd->SetSkinManager(sm);
    dd->SkinSet().Set(TKivFormSkinSet::Form, 0);
    dd->CaptionSet().SetVisible(false);
    dd->Loaded();
    dd->SetDfactor(1.5);
    // The skin manager has a factor of its own, set here to match the decorator's.
    sm->SetDfactor(1.5);
    Form->Show();
    Turn();
    EXPECT_EQ(dd->Shadow(), (TRect{0, 0, 0, 0}));
    const TBitmap32& b = *dd->FormBmp();
    EXPECT_EQ(b.Pixel(13, 150), Color32(clRed));
    EXPECT_EQ(b.Pixel(17, 150), Color32(clBlue));
    EXPECT_EQ(b.Pixel(200, 13), Color32(clRed));
    EXPECT_EQ(b.Pixel(200, 17), Color32(clBlue));
    EXPECT_EQ(b.Pixel(386, 150), Color32(clRed));
    EXPECT_EQ(b.Pixel(382, 150), Color32(clBlue));
}

TEST_F(DDFormTest, MaxButtonShowsTheRestorePictureWhileMaximised) {
    Form = MakeForm({100, 100, 500, 400});
    auto* sm = new TKivSkinManager(Form);
    // The order matters: green becomes item 0 and blue item 1, the indices given to the skin set
    // below. Each strip is 4 x 46 = 184 wide in one colour, so the button's state does not affect
    // the pixel checked.
    for (TColor c : {clGreen, clBlue}) {
        TKivSkinItem& item = sm->AddSkinItem();
        TBitmap32 strip(184, 30);
        strip.Clear(Color32(c));
        item.SetBmp(strip);
        item.SetDefWidth(46);
        item.SetDefHeight(30);
        item.SetStateCount(4);
    }
    auto* dd = new TKivDDForm(Form);
    dd->SetSkinManager(sm);
    dd->SkinSet().Set(TKivFormSkinSet::BtnMax, 0);
    dd->SkinSet().Set(TKivFormSkinSet::BtnRestore, 1);
    dd->ShadowSet().SetVisible(false);
    dd->Loaded();
    Form->Show();
    Turn();
    TKivCaptionBtn* b = dd->CaptionBtn(WbiMaximize);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dd->FormBmp()->Pixel(b->Left() + 20, b->Top() + 15), Color32(clGreen));
    SendMessage(Form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Turn();
    // Fetched again instead of reusing the old pointer, so the check does not rely on the same
    // button object surviving the maximise.
    b = dd->CaptionBtn(WbiMaximize);
    EXPECT_EQ(dd->FormBmp()->Pixel(b->Left() + 20, b->Top() + 15), Color32(clBlue));
    EXPECT_EQ(b->Hint(), "Restore");
}

TEST_F(DDFormTest, LogoHintFollowsThePointerAndAReleaseOverItClicks) {
    Form = MakeForm({100, 100, 500, 400});
    auto* sm = new TKivSkinManager(Form);
    TKivSkinItem& item = sm->AddSkinItem();
    SetFramed(item, 20, 20, 2, clRed, clRed);
    item.SetDefWidth(20);
    item.SetDefHeight(20);
    auto* dd = new TKivDDForm(Form);
    dd->SetSkinManager(sm);
    dd->SkinSet().Set(TKivFormSkinSet::Logo, 0);
    dd->LogoSet().SetHint("Pallo");
    dd->ShadowSet().SetVisible(false);
    int clicks = 0;
    dd->OnKivFormLogoClick = [&](TObject* S) {
        // The sender is the decorator, not the form whose mouse event led to the click.
        EXPECT_EQ(S, dd);
        ++clicks;
    };
    dd->Loaded();
    Form->Show();
    Turn();
    const TRect logo = dd->LogoRect();
    ASSERT_EQ(logo.Width(), 20);
    // The form's events are called directly; the decorator has hooked them, so no window messages
    // are needed.
    Form->OnMouseMove(Form, {}, logo.Left + 5, logo.Top + 5);
    EXPECT_EQ(Form->Hint(), "Pallo");
    EXPECT_TRUE(Form->ShowHint());
    Form->OnMouseUp(Form, mbLeft, {}, logo.Left + 5, logo.Top + 5);
    EXPECT_EQ(clicks, 1);
    Form->OnMouseMove(Form, {}, 200, 200);
    EXPECT_EQ(Form->Hint(), "");
    EXPECT_FALSE(Form->ShowHint());
    // A release away from the logo must leave the count as it was.
    Form->OnMouseUp(Form, mbLeft, {}, 200, 200);
    EXPECT_EQ(clicks, 1);
}

TEST_F(DDFormTest, CanMoveAnyMovesByTheClientFrame) {
    for (bool any : {false, true}) {
        TKivDDForm* dd = Make(0);
        dd->SetCanMoveAny(any);
        auto* frame = new TKivDDClientFrame(Form);
        frame->SetParent(Form);
        dd->SetWorkFrame(frame);
        dd->LayoutWorkFrame();
        Form->Show();
        Turn();
        int step = 0;
        // Feeds the move loop, which runs inside the MouseMove call below and would otherwise wait
        // for input. Three moves go to (310, 260), (320, 270) and (330, 280), then a release at
        // the last point ends the loop. After that the hook reports that it has nothing more.
        Backend().SetIdleHook([&] {
            if (step > 3) return false;
            ++step;
            TInputRecord in = InputRecord(step <= 3 ? TInputKind::MouseMove : TInputKind::MouseUp, Form->Handle());
            in.Pos = {300 + 10 * std::min(step, 3), 250 + 10 * std::min(step, 3)};
            Backend().Inject(in);
            return true;
        });
        MouseDown(Form->Handle(), {200, 150});
        MouseMove(Form->Handle(), {201, 150});
        if (!any) {
            // No move loop started: the rest of the gesture comes plainly.
            MouseUp(Form->Handle(), {201, 150});
        }
        // The hook refers to step and the form of this pass, so it is taken out before both go
        // away.
        Backend().SetIdleHook(nullptr);
        Turn();
        TRect r;
        GetWindowRect(Form->Handle(), r);
        // The first move, at client x 201, is 301 on the screen. The last is at 330, so the window
        // travels 29 pixels, from 100 to 129.
        EXPECT_EQ(r.Left, any ? 129 : 100) << any; // the loop follows from the first move (201)
        delete Form;
    }
}

} // namespace
