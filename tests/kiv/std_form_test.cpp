// The standard form decorator on the headless window layer: non-client
// geometry and hit test, caption buttons and hints, frame and client
// painting, the caption bar, DPI and size limits, the modal shake, docking,
// full screen, the mask and the snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/screen_capture.h"
#include "platform/graphics/color.h"
#include "platform/graphics/image_file.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/std_caption_bar.h"
#include "ui/KivUI/std_form.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace plat;
using namespace test_support;

namespace {

const bool FontsPinned = PinTestFonts();

// A Kiv graphic control painted in one colour, counting its mouse calls.
class TMark : public TKivUIGraphicControl {
public:
    explicit TMark(TComponent* AOwner, TColor C = clRed) : TKivUIGraphicControl(AOwner), FFill(C) {}
    void DrawControlRect(TBitmap32* Dst, TRect R, uint8_t A) override {
        FillFrameRectAlpha(*Dst, R, FFill, true, A, 1.0);
    }
    int Downs = 0, Ups = 0, Moves = 0;
    TPoint LastDown{-1, -1};

protected:
    void MouseDown(TMouseButton B, TShiftState S, int X, int Y) override {
        ++Downs;
        LastDown = {X, Y};
        TKivUIGraphicControl::MouseDown(B, S, X, Y);
    }
    void MouseUp(TMouseButton B, TShiftState S, int X, int Y) override {
        ++Ups;
        TKivUIGraphicControl::MouseUp(B, S, X, Y);
    }
    void MouseMove(TShiftState S, int X, int Y) override {
        ++Moves;
        TKivUIGraphicControl::MouseMove(S, X, Y);
    }

private:
    TColor FFill;
};

// Stands in for the screen: it remembers the rectangle it was asked for and fills a bitmap of that
// size with lime, so a test can check both the request and that the pixels were taken over.
class TFakeCapture : public IScreenCapture {
public:
    bool Capture(const TRect& Rect, TBitmap32& Bitmap) override {
        Asked = Rect;
        Bitmap.SetSize(Rect.Width(), Rect.Height());
        Bitmap.Clear(Color32(clLime));
        return true;
    }
    TRect Asked;
};

class KivStdForm : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        SetKivUIClock(&Clock);
        // The work area is 40 pixels shorter than the 1080-pixel screen. Maximised bounds and the
        // default size limit are expected to end at 1040 and full screen at 1080, so the tests can
        // tell which rectangle was used.
        SetKivPrimaryWorkArea({0, 0, 1920, 1040});
    }
    void TearDown() override {
        // Animations still running are ended first, then the clock is detached: it is a member of
        // this fixture, and a global pointer to it would dangle after the test.
        KivAnimateFinalize();
        SetKivUIClock(nullptr);
        TVclFixture::TearDown();
    }

    // A sizeable 400 x 300 form at (100, 100) with its decorator; Setup runs
    // before Loaded.
    TKivStdForm* Make(const std::function<void(TKivStdForm&)>& Setup = nullptr, TRect Bounds = {100, 100, 500, 400}) {
        // Application owns the form and the form owns the decorator, so deleting Form takes the
        // decorator along; tests that build several forms in a loop rely on it. The bounds are
        // given before the decorator exists, so their height is that of the client: 300 here, 332
        // once the caption strip is added.
        Form = new TForm(Application);
        Form->SetBoundsRect(Bounds);
        Form->SetCaption("Std form");
        auto* dd = new TKivStdForm(Form);
        if (Setup) Setup(*dd);
        dd->Loaded();
        return dd;
    }
    TKivStdForm* MakeShown(const std::function<void(TKivStdForm&)>& Setup = nullptr) {
        TKivStdForm* dd = Make(Setup);
        Form->Show();
        Turn();
        return dd;
    }
    HWND Wnd() const { return Form->Handle(); }
    // A point of the window (window coordinates) on the screen.
    TPoint At(TPoint Window) const {
        // The window rectangle is read afresh at the call, so the same window point keeps working
        // after a move: with the form at (100, 100), (375, 15) is (475, 115) on the screen.
        TRect r;
        GetWindowRect(Form->Handle(), r);
        return {r.Left + Window.X, r.Top + Window.Y};
    }
    // The record carries screen coordinates, as the mouse would report them. No messages are
    // handled here, so a test can line up several inputs and then call Turn once.
    void Input(TInputKind Kind, TPoint Window, TMouseButton B = TMouseButton::Left) {
        TInputRecord r = InputRecord(Kind, Wnd());
        r.Pos = At(Window);
        r.Button = B;
        Backend().Inject(r);
    }
    void Press(TPoint Window) {
        // The move comes first so that the hovered caption item is known when the button goes
        // down.
        Input(TInputKind::MouseMove, Window);
        Input(TInputKind::MouseDown, Window);
        Turn();
    }
    void Release(TPoint Window) {
        Input(TInputKind::MouseMove, Window);
        Input(TInputKind::MouseUp, Window);
        Turn();
    }
    // Goes through the window procedure, so it also proves that the decorator is hooked in;
    // HitTestAt asks the decorator directly.
    LRESULT Hit(TPoint Window) { return SendMessage(Wnd(), WM_NCHITTEST, 0, PointToLParam(At(Window))); }
    TColor32 ShownPixel(int X, int Y) {
        const TBitmap32* p = Backend().LastPicture(Wnd());
        return p ? p->Pixel(X, Y) : 0;
    }

    TKivUIManualClock Clock;
    TForm* Form = nullptr;
};

// ---------------------------------------------------------------------------
// Life cycle and geometry

TEST_F(KivStdForm, OwnerMustBeAFormAndNoOwnerSetsNothingUp) {
    TComponent owner(nullptr);
    try {
        // The constructor throws, so dd never comes to life; reaching FAIL would mean that a wrong
        // owner was accepted.
        TKivStdForm dd(&owner);
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "A parent control must TForm");
    }
    TKivStdForm loose(nullptr);
    EXPECT_EQ(loose.ParentForm(), nullptr);
    loose.RePaintForm();
    EXPECT_EQ(loose.GetWorkRect(), TRect());
}

TEST_F(KivStdForm, LoadedTakesTheCaptionOutOfTheClientWithoutWindowManagerDecoration) {
    TKivStdForm* dd = MakeShown();
    EXPECT_FALSE(dd->CanShadow());
    EXPECT_FALSE(IsDropShadowOn());
    // The client keeps its height; the caption strip is added above it.
    EXPECT_EQ(Form->Height(), 332);
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 32, 400, 332}));
    EXPECT_EQ(Form->ClientHeight(), 300);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(Wnd(), GWL_STYLE));
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(Backend().Native(Wnd())->Info.Style & WS_CAPTION);
    EXPECT_EQ(dd->FrameBorder(), (TRect{0, 0, 0, 0}));
    EXPECT_EQ(dd->GetCaptionRect(), (TRect{0, 0, 400, 32}));
    // Active := False gives the form its own procedure and border style back.
    dd->SetActive(false);
    EXPECT_EQ(Form->BorderStyle(), bsSizeable);
    // Switched off, the client covers the whole 332 rows because nothing takes the strip out; the
    // window is not made smaller. Switching on again must give back the same 32-row strip, not a
    // further one.
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 0, 400, 332}));
    dd->SetActive(true);
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 32, 400, 332}));
}

// A dialog drawn without shadow or border shows a one-pixel edge; the main
// form, which stands alone, does not.
TEST_F(KivStdForm, DialogsWithoutBorderHaveAnEdge) {
    const TColor32 edge = Color32(clWindowFrame);
    for (bool main : {false, true}) {
        TKivStdForm* dd = Make();
        if (main) Application->SetMainForm(Form);
        Form->Show();
        Turn();
        ASSERT_FALSE(dd->CanShadow());
        const TBitmap32* pic = Backend().LastPicture(Wnd());
        ASSERT_NE(pic, nullptr);
        const int w = pic->Width(), h = pic->Height();
        // The middle of each side is sampled, and the comparison itself is expected to equal
        // !main: the colour is there for a dialog and absent for the main form. One pixel in from
        // the left it is gone for both, so the edge is one pixel wide.
        for (const TPoint p : {TPoint{w / 2, 0}, TPoint{0, h / 2}, TPoint{w - 1, h / 2}, TPoint{w / 2, h - 1}})
            EXPECT_EQ(pic->Pixel(p.X, p.Y) == edge, !main) << main << " " << p.X << "," << p.Y;
        EXPECT_NE(pic->Pixel(1, h / 2), edge);
        if (main) Application->SetMainForm(nullptr);
        delete Form;
        Turn();
    }
}

TEST_F(KivStdForm, ARecreatedWindowGetsTheProcedureAgain) {
    MakeShown();
    // Kept for comparison; the old window is gone after RecreateWnd. The new one must be hooked
    // again: the close button answers 106 and the strip is still 32 rows.
    HWND old = Wnd();
    Form->RecreateWnd();
    Turn();
    ASSERT_NE(Wnd(), old);
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 32, 400, 332}));
    EXPECT_EQ(Hit({375, 15}), 106);
    EXPECT_FALSE(GetWindowLongPtr(Wnd(), GWL_STYLE) & WS_CAPTION);
}

TEST_F(KivStdForm, NcCalcSizeInsetsScaleBorderAndCaption) {
    // Insets are scaled and cut to whole pixels. For 1.5 and side 3, 3 * 1.5 = 4.5 gives 4 and the
    // caption's 32 * 1.5 gives 48, so the client runs from 4 to 396 across and from 52 to 328 down
    // in the unchanged 400 x 332 window.
    struct {
        double F;
        int Side;
        TRect Client;
    } cases[] = {{1.0, 0, {0, 32, 400, 332}}, {1.0, 3, {3, 35, 397, 329}}, {1.5, 3, {4, 52, 396, 328}}};
    for (auto& c : cases) {
        TKivStdForm* dd =
            MakeShown([&](TKivStdForm& D) { D.BorderSet().Border().SetRect(c.Side, c.Side, c.Side, c.Side); });
        dd->SetDfactor(c.F);
        // No move and no resize: SWP_FRAMECHANGED alone makes the window work out its client area
        // again, now with the new factor.
        SetWindowPos(Wnd(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        EXPECT_EQ(GetClientArea(Wnd()), c.Client) << c.F << " " << c.Side;
        delete Form;
    }
}

TEST_F(KivStdForm, HitTestTable) {
    // Buttons are 46 wide with gaps of 4 between them and 2 pixels at the right edge: 400 - 2 - 46
    // = 352, then 302 and 252. The caption's free part ends 4 before the leftmost one, at 248.
    TKivStdForm* dd = MakeShown();
    // Buttons from the right: close 352..398, maximise 302..348, minimise 252..298.
    EXPECT_EQ(dd->CaptionBtnLeft(), 248);
    // Ht is what the window answers, Item the caption item under the point, and the two can
    // differ: at (375, 2) the resize band wins with HTTOP though the item is the close button,
    // 106. At 4 pixels from the left edge the point is still in the band, at 7 it is client.
    struct {
        TPoint P;
        LRESULT Ht;
        int Item;
    } cases[] = {
        {{200, 150}, HTCLIENT, -1},      {{7, 150}, HTCLIENT, -1},   {{4, 150}, HTLEFT, -1},
        {{396, 150}, HTRIGHT, -1},       {{200, 328}, HTBOTTOM, -1}, {{2, 330}, HTBOTTOMLEFT, -1},
        {{398, 330}, HTBOTTOMRIGHT, -1}, {{2, 2}, HTTOPLEFT, -1},    {{200, 2}, HTTOP, -1},
        {{200, 20}, HTCAPTION, -1},      {{398, 2}, HTTOPRIGHT, -1}, {{375, 15}, 106, 106},
        {{375, 2}, HTTOP, 106},          {{397, 15}, HTRIGHT, 106},  {{320, 15}, 104, 104},
        {{270, 15}, 103, 103},           {{8, 16}, HTCAPTION, 108},
    };
    for (auto& c : cases) {
        // Neither a hit code nor an item, so the call has to write the -1 for no item itself.
        int item = -7;
        EXPECT_EQ(dd->HitTestAt(c.P, item), c.Ht) << c.P.X << "," << c.P.Y;
        EXPECT_EQ(item, c.Item) << c.P.X << "," << c.P.Y;
        EXPECT_EQ(Hit(c.P), c.Ht) << c.P.X << "," << c.P.Y;
    }
    // Not sizeable: no resize zone; the band inside the client stays client.
    dd->SetSizeable(false);
    EXPECT_EQ(Hit({4, 150}), HTCLIENT);
    EXPECT_EQ(Hit({200, 329}), HTCLIENT);
    EXPECT_EQ(Hit({200, 2}), HTNOWHERE);
    EXPECT_EQ(Hit({375, 2}), 106);
    dd->SetSizeable(true);
    // Full screen: the caption no longer drags.
    dd->SetFullScreen(true);
    // The form now spans the 1920-pixel screen, which is why (900, 20) lies on its caption strip.
    EXPECT_EQ(Hit({900, 20}), HTNOWHERE);
    dd->SetFullScreen(false);
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
    EXPECT_EQ(Hit({200, 20}), HTCAPTION);
}

TEST_F(KivStdForm, LogoIsACaptionItemWithItsOwnHint) {
    auto* hm = new TKivCaptionHintManager(nullptr);
    std::unique_ptr<TKivCaptionHintManager> own(hm);
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        auto* sm = new TKivSkinManager(Form);
        TKivSkinItem& logo = sm->AddSkinItem();
        TBitmap32 pic(20, 20);
        pic.Clear(Color32(clFuchsia));
        logo.SetBmp(pic);
        logo.SetDefWidth(20);
        logo.SetDefHeight(20);
        D.SkinSet().Set(TKivFormSkinSet::Logo, 0);
        D.SetSkinManager(sm);
        D.LogoSet().SetHint("The logo");
        D.SetCaptionHintManagerLink(hm);
    });
    // Offset 4, centred in the 32-pixel strip; the title starts after it.
    EXPECT_EQ(dd->LogoRect(), (TRect{4, 6, 24, 26}));
    // (32 - 20) / 2 = 6 pixels above and below the logo; the title begins another 4 after its
    // right edge, 24 + 4 = 28.
    EXPECT_EQ(dd->TitleRect().Left, 28);
    EXPECT_EQ(dd->BackNC()->Pixel(10, 15), Color32(clFuchsia));
    int item = -1;
    EXPECT_EQ(dd->HitTestAt({10, 15}, item), HTCAPTION);
    EXPECT_EQ(item, 107);
    Input(TInputKind::MouseMove, {10, 15});
    Turn();
    ASSERT_NE(dd->HintWnd(), nullptr);
    EXPECT_EQ(dd->HintWnd()->HintText(), "The logo");
}

TEST_F(KivStdForm, MaximisedHitTestHasNoResizeZoneAndShowsRestore) {
    TKivStdForm* dd = MakeShown();
    ShowWindow(Wnd(), SW_SHOWMAXIMIZED);
    Turn();
    ASSERT_TRUE(IsZoomed(Wnd()));
    EXPECT_EQ(Form->BoundsRect(), (TRect{0, 0, 1920, 1040}));
    EXPECT_EQ(Hit({960, 2}), HTCAPTION);
    EXPECT_EQ(Hit({2, 500}), HTCLIENT);
    EXPECT_EQ(Hit({960, 1038}), HTCLIENT);
    EXPECT_FALSE(dd->Btn(3)->Visible());
    EXPECT_TRUE(dd->Btn(4)->Visible());
    int item = -1;
    // Close ends at 1918 and is 46 wide; past the gap of 4 the restore button ends at 1868, so
    // 1848 is 20 pixels inside it. Item 105 has taken the place that 104 has on a normal window.
    EXPECT_EQ(dd->HitTestAt({1918 - 46 - 4 - 20, 15}, item), 105);
}

TEST_F(KivStdForm, CaptionSetNotVisibleLeavesNoCaptionStrip) {
    // Hidden before Loaded, so no strip is added and the window keeps 300 rows. The resize band
    // still works along the top, and row 10 below it is client at once.
    TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.CaptionSet().SetVisible(false); });
    EXPECT_EQ(dd->CaptionHeight(), 0);
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 0, 400, 300}));
    EXPECT_EQ(Hit({200, 2}), HTTOP);
    EXPECT_EQ(Hit({200, 10}), HTCLIENT);
}

// ---------------------------------------------------------------------------
// Caption buttons and hints

TEST_F(KivStdForm, ButtonLayoutSizesAndStates) {
    TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.SetFormBtns({WbiClose}); });
    EXPECT_TRUE(dd->Btn(5)->Visible());
    // Buttons 0 to 5 are skin, menu, minimise, maximise, restore and close; restore takes the
    // place of maximise while the form is maximised.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(dd->Btn(i)->Visible()) << i;
    EXPECT_EQ(dd->Btn(5)->BtnRect(), (TRect{352, 0, 398, 30}));
    EXPECT_EQ(dd->Btn(5)->BtnStateCount(), 4);
    // A skin item with DefWidth 0 falls back to the built-in 46 and four states.
    auto* sm = new TKivSkinManager(Form);
    TKivSkinItem& item = sm->AddSkinItem();
    item.SetDefWidth(0);
    item.SetDefHeight(20);
    item.SetStateCount(3);
    // The form finds the item by its index in the manager. The zero width makes the whole item
    // count as unusable, so its three states are dropped too and the count stays 4.
    dd->SkinSet().Set(TKivFormSkinSet::BtnClose, 0);
    dd->SetSkinManager(sm);
    EXPECT_EQ(dd->Btn(5)->BtnWidth(), 46);
    EXPECT_EQ(dd->Btn(5)->BtnStateCount(), 4);
    dd->SetSkinManager(nullptr);
    // At 1.5 a built-in button is 69 x 45.
    dd->SetDfactor(1.5);
    EXPECT_EQ(dd->Btn(5)->BtnWidth(), 69);
    EXPECT_EQ(dd->Btn(5)->BtnHeight(), 45);
}

TEST_F(KivStdForm, PressAndReleaseOnTheSameButtonActsOnce) {
    TKivStdForm* dd = MakeShown();
    Record(Wnd());
    // Down on minimise, up on close: nothing.
    Press({270, 15});
    // The pressed item is remembered until the release, which acts when both name the same item;
    // the record is cleared to -1 even when they differ.
    EXPECT_EQ(dd->NcMouseDownAt(), 103);
    Release({375, 15});
    EXPECT_EQ(dd->NcMouseDownAt(), -1);
    EXPECT_EQ(Count(Wnd(), WM_SYSCOMMAND), 0);
    EXPECT_EQ(Count(Wnd(), WM_CLOSE), 0);
    // Down and up on maximise: one SC_MAXIMIZE.
    Press({320, 15});
    Release({320, 15});
    EXPECT_EQ(Count(Wnd(), WM_SYSCOMMAND), 1);
    EXPECT_TRUE(IsZoomed(Wnd()));
    // The restore button sits where close's left neighbour is now.
    const TRect rr = dd->Btn(4)->BtnRect();
    // The rectangle was read after maximising, because the buttons have moved to the right end of
    // a 1920-pixel window.
    Press({rr.Left + 5, 15});
    Release({rr.Left + 5, 15});
    EXPECT_FALSE(IsZoomed(Wnd()));
    // A disabled button does nothing; close closes once.
    dd->Btn(2)->SetEnabled(false);
    Press({270, 15});
    Release({270, 15});
    EXPECT_FALSE(IsIconic(Wnd()));
    // A leave while the button is held keeps the pressed item.
    Press({375, 15});
    SendMessage(Wnd(), WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(dd->NcMouseDownAt(), 106);
    Release({375, 15});
    EXPECT_EQ(Count(Wnd(), WM_CLOSE), 1);
    EXPECT_FALSE(Form->Visible());
}

TEST_F(KivStdForm, DisabledButtonWithThreeStatesDrawsStateZero) {
    TKivStdForm* dd = MakeShown();
    // One picture per state side by side: state 1, for instance, is x 46 to 91 of the 138-pixel
    // strip. A different colour for each makes the drawn state readable from a single pixel.
    TBitmap32 strip(3 * 46, 30);
    for (int s = 0; s < 3; ++s)
        strip.FillRectS({s * 46, 0, s * 46 + 46, 30}, Color32(s == 0 ? clRed : s == 1 ? clLime : clBlue));
    auto* sm = new TKivSkinManager(Form);
    TKivSkinItem& item = sm->AddSkinItem();
    item.SetBmp(strip);
    item.SetDefWidth(46);
    item.SetDefHeight(30);
    item.SetStateCount(3);
    dd->SkinSet().Set(TKivFormSkinSet::BtnClose, 0);
    dd->SetSkinManager(sm);
    dd->Btn(5)->SetEnabled(false);
    // A region value of 1 asks for the whole frame, and the message is sent, not posted, so the
    // back picture can be read in the next lines.
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    EXPECT_EQ(dd->Btn(5)->BtnStateCount(), 3);
    EXPECT_EQ(dd->BackNC()->Pixel(375, 15), Color32(clRed));
    // A disabled button still tracks the mouse and is drawn in state 1 when hovered; it is the
    // click that has no effect, since the form stays visible.
    Input(TInputKind::MouseMove, {375, 15});
    Turn();
    EXPECT_EQ(dd->NcMoveAt(), 106);
    EXPECT_EQ(dd->BackNC()->Pixel(375, 15), Color32(clLime));
    Press({375, 15});
    Release({375, 15});
    EXPECT_TRUE(Form->Visible());
}

TEST_F(KivStdForm, CaptionPressClosesTheRecordedDropDownBeforeTheMove) {
    TKivStdForm* dd = MakeShown();
    HWND menu = MakeWindow({0, 0, 10, 10});
    dd->MenuShow(menu);
    Record(Wnd());
    Input(TInputKind::MouseMove, {200, 20});
    Input(TInputKind::MouseDown, {200, 20});
    Input(TInputKind::MouseMove, {230, 40});
    Input(TInputKind::MouseUp, {230, 40});
    Turn();
    // The ways to lose a drop-down carry different messages: a caption press, another drop-down
    // taking over, and a control reporting a press. The window told to close can so tell which it
    // was.
    EXPECT_EQ(Count(menu, WM_KIV_CLOSE_PRESS), 1);
    // The layer's move ran after it and moved the window by the drag.
    EXPECT_EQ(Count(Wnd(), WM_ENTERSIZEMOVE), 1);
    EXPECT_EQ(Form->Left(), 130);
    // Another drop-down replaces the record and closes the old one.
    HWND other = MakeWindow({0, 0, 10, 10});
    dd->MenuShow(other);
    Turn();
    EXPECT_EQ(Count(menu, WM_KIV_CLOSE_OTHER), 1);
    dd->CtrlMouseDown(nullptr);
    Turn();
    EXPECT_EQ(Count(other, WM_KIV_CLOSE_CTRLDOWN), 1);
    dd->MenuClose(other);
    EXPECT_FALSE(dd->IsMenuShow());
}

TEST_F(KivStdForm, APressRecordsAFormReachingOutOfTheWorkAreaUntilItIsBackInside) {
    TKivStdForm* dd = MakeShown();
    Form->SetBounds(-50, 100, 400, 332);
    Turn();
    Input(TInputKind::MouseMove, {200, 20});
    Input(TInputKind::MouseDown, {200, 20});
    Input(TInputKind::MouseUp, {200, 20});
    Turn();
    EXPECT_TRUE(dd->OverScreen());
    // The move alone clears the record, with no second press: columns 10 to 410 and rows 100 to
    // 432 are inside the work area.
    Form->SetBounds(10, 100, 400, 332);
    Turn();
    EXPECT_FALSE(dd->OverScreen());
}

TEST_F(KivStdForm, HintShowsAfterHalfASecondHidesLaterAndRestartsOnANewOne) {
    auto* hm = new TKivCaptionHintManager(nullptr);
    std::unique_ptr<TKivCaptionHintManager> own(hm);
    hm->FormBtnHintSet().SetClose("Close it");
    hm->FormBtnHintSet().SetMin("Minimise it");
    TKivStdForm* dd = MakeShown([hm](TKivStdForm& D) { D.SetCaptionHintManagerLink(hm); });
    Input(TInputKind::MouseMove, {375, 15});
    Turn();
    ASSERT_NE(dd->HintWnd(), nullptr);
    HWND hint = dd->HintWnd()->Handle();
    EXPECT_EQ(dd->HintWnd()->HintText(), "Close it");
    // One millisecond short of the 500 the delay lasts, then exactly on it; 1499 and 1 do the same
    // below for the 1500 the hint stays up.
    Advance(499);
    EXPECT_FALSE(IsWindowVisible(hint));
    Advance(1);
    EXPECT_TRUE(IsWindowVisible(hint));
    // Centred under the button: x = window left + 375, top = button height.
    const TRect hr = dd->HintWnd()->HintRect();
    // The button runs from 352 for 46 pixels, so its middle is 352 + 23 = 375 from the window's
    // left edge at 100.
    EXPECT_EQ(hr.Left + hr.Width() / 2, 100 + 352 + 23);
    EXPECT_EQ(hr.Top, 100 + 30);
    Advance(1499);
    EXPECT_TRUE(IsWindowVisible(hint));
    Advance(1);
    EXPECT_FALSE(IsWindowVisible(hint));
    // A new hint while the delay runs starts it again.
    Input(TInputKind::MouseMove, {270, 15});
    Turn();
    Advance(300);
    Input(TInputKind::MouseMove, {375, 15});
    Turn();
    Advance(300);
    // 600 ms since the first hover but 300 since the second, so the hint is still hidden; the 200
    // that follow make up the 500.
    EXPECT_FALSE(IsWindowVisible(hint));
    Advance(200);
    EXPECT_TRUE(IsWindowVisible(hint));
    EXPECT_EQ(dd->HintWnd()->HintText(), "Close it");
    // The non-client leave hides it.
    SendMessage(Wnd(), WM_NCMOUSELEAVE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(hint));
    EXPECT_EQ(dd->NcMoveAt(), -1);
}

// The caption hint of a form at 150 % is drawn at 150 %: its text, margins
// and width limit scale with the decorator's factor.
TEST_F(KivStdForm, CaptionHintTakesTheDecoratorsScale) {
    TKivStdForm* dd = MakeShown();
    // Sets the factor, waits out the hint's full delay, measures it and hides it again, so that
    // the next call starts from a hidden hint and a fresh delay.
    const auto shown = [&](double Factor) {
        dd->SetDfactor(Factor);
        Turn();
        dd->ActiveCaptionHint({200, 40}, "Close the window and keep what it shows");
        Advance(500);
        EXPECT_TRUE(IsWindowVisible(dd->HintWnd()->Handle()));
        const TRect r = dd->HintWnd()->HintRect();
        dd->HideCaptionHint();
        return r;
    };
    const TRect at100 = shown(1.0), at150 = shown(1.5);
    // Wrapped at the same words, 1.5 times as large.
    EXPECT_NEAR(at150.Height(), at100.Height() * 1.5, 3);
    EXPECT_NEAR(at150.Width(), at100.Width() * 1.5, 4);
    EXPECT_LE(at150.Width(), DpiScaleValue(100, 1.5));
    // Back at 1.0 the same rectangle must come out, so no scaling piles up from one factor to the
    // next.
    EXPECT_EQ(shown(1.0), at100);
}

class TPopupProbe : public TKivPopupComponent {
public:
    using TKivPopupComponent::TKivPopupComponent;
    // Takes the place of opening a menu: it notes the screen point and leaves the third argument
    // aside.
    void Popup(int X, int Y, bool) override { At.push_back({X, Y}); }
    std::vector<TPoint> At;
};

TEST_F(KivStdForm, MenuAndSkinButtonsReportTheirRecordOrPopTheMenuUnderTheButton) {
    TPopupProbe* menu = nullptr;
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        D.SetFormBtns({WbiClose, WbiMenu, WbiSkin});
        menu = new TPopupProbe(Form);
        D.SetBtnPopupMenu(menu);
    });
    // From the right: close 352..398, menu 302..348, skin 252..298.
    EXPECT_EQ(dd->Btn(1)->BtnRect(), (TRect{302, 0, 348, 30}));
    Press({320, 15});
    Release({320, 15});
    ASSERT_EQ(menu->At.size(), 1u);
    // The bottom left corner of the menu button on the screen: (100 + 302, 100 + 30) = (402, 130).
    EXPECT_EQ(menu->At[0], (TPoint{100 + 302, 100 + 30}));
    TObject* sender = nullptr;
    dd->OnBtnMenuClick = [&](TObject* S) { sender = S; };
    Advance(600); // not a double click
    Press({320, 15});
    Release({320, 15});
    EXPECT_EQ(sender, dd->Btn(1));
    // Still 1 from the first click: once OnBtnMenuClick is set, the event takes the click and the
    // menu is not popped.
    EXPECT_EQ(menu->At.size(), 1u);
    dd->OnBtnSkinClick = [&](TObject* S) { sender = S; };
    Advance(600);
    Press({270, 15});
    Release({270, 15});
    EXPECT_EQ(sender, dd->Btn(0));
}

// ---------------------------------------------------------------------------
// Painting

TEST_F(KivStdForm, CaptionColourPrecedenceAndNone) {
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    cm->Caption()->SetNormal(clBlue);
    cm->Caption()->SetActive(clRed);
    TKivStdForm* dd = MakeShown([cm](TKivStdForm& D) { D.SetColorManaer(cm); });
    SendMessage(Wnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(dd->UseCaptionColor());
    EXPECT_EQ(dd->BackNC()->Pixel(150, 20), Color32(clBlue));
    SendMessage(Wnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(dd->BackNC()->Pixel(150, 20), Color32(clRed));
    EXPECT_EQ(ShownPixel(150, 20), Color32(clRed));
    // The event has the last word; clNone leaves what the last paint left.
    dd->OnCaptionGetColor = [](TObject*, TColor& C) { C = clYellow; };
    dd->RePaintForm();
    EXPECT_EQ(dd->BackNC()->Pixel(150, 20), Color32(clYellow));
    dd->OnCaptionGetColor = [](TObject*, TColor& C) { C = clNone; };
    // With clNone the paint skips the caption's fill, and the back picture is kept between paints,
    // so yellow is still there. After such a paint the decorator no longer counts a caption colour
    // as in use.
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    EXPECT_EQ(dd->BackNC()->Pixel(150, 20), Color32(clYellow));
    EXPECT_FALSE(dd->UseCaptionColor());
}

TEST_F(KivStdForm, EqualActiveAndNormalCaptionDoesNotRepaintOnActivation) {
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    TKivStdForm* dd = MakeShown([cm](TKivStdForm& D) { D.SetColorManaer(cm); });
    SendMessage(Wnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    // A new manager has equal active and normal caption colours, so a change of activation would
    // alter nothing in the caption.
    EXPECT_FALSE(dd->UseCaptionColor());
    Record(Wnd());
    SendMessage(Wnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessage(Wnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(Count(Wnd(), WM_NCPAINT), 0);
    cm->Caption()->SetActive(clRed);
    // This paint lets the decorator see that the colours now differ. The message itself is the
    // first of the two counted below; the second comes from the deactivation that follows.
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    SendMessage(Wnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(Count(Wnd(), WM_NCPAINT), 2);
}

TEST_F(KivStdForm, BorderFillsItsEightRectanglesWithTheEventColourFirst) {
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    cm->Border()->SetNormal(clGreen);
    cm->Border()->SetActive(clPurple);
    cm->Border()->SetDisable(clMaroon);
    TKivStdForm* dd = MakeShown([cm](TKivStdForm& D) {
        D.SetColorManaer(cm);
        D.BorderSet().Border().SetRect(2, 3, 4, 5);
    });
    // Equal caption colours: the activation change alone repaints nothing.
    SendMessage(Wnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    const int W = Form->Width(), H = Form->Height();
    // One point in each side and corner, counter-clockwise from the left side. x = 1 still lies in
    // the corner because the left border is 2 wide.
    const TPoint inside[] = {{0, 100},     {1, H - 1}, {200, H - 1}, {W - 1, H - 1},
                             {W - 1, 100}, {W - 1, 0}, {200, 0},     {0, 0}};
    auto all = [&](TColor C) {
        for (const TPoint& p : inside)
            EXPECT_EQ(dd->BackNC()->Pixel(p.X, p.Y), Color32(C)) << p.X << "," << p.Y;
    };
    all(clGreen);
    EXPECT_NE(dd->BackNC()->Pixel(200, 20), Color32(clGreen));
    SendMessage(Wnd(), WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    all(clPurple);
    // Disabled outranks active: the form was activated just before and still has to show maroon.
    // The event set next outranks the manager's colours.
    Form->SetEnabled(false);
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    all(clMaroon);
    dd->OnBorderGetColor = [](TObject*, TColor& C) { C = clYellow; };
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    all(clYellow);
    // Maximised: no border, and only the top strip reaches the window.
    Form->SetEnabled(true);
    ShowWindow(Wnd(), SW_SHOWMAXIMIZED);
    Turn();
    Backend().ClearPresents();
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    auto presents = Backend().PresentsOf(Wnd());
    // One present with a single dirty rectangle: the caption strip of 32 rows across 1920 columns,
    // with the client's pixels not sent again.
    ASSERT_EQ(presents.size(), 1u);
    ASSERT_EQ(presents[0].Dirty.size(), 1u);
    EXPECT_EQ(presents[0].Dirty[0], (TRect{0, 0, 1920, 32}));
}

TEST_F(KivStdForm, LongTitleEndsAtTheButtonsAndItsHintIsTheWholeTitle) {
    auto* hm = new TKivCaptionHintManager(nullptr);
    std::unique_ptr<TKivCaptionHintManager> own(hm);
    // Far wider than the 248 pixels before the buttons, so the title must be cut there, while the
    // hint carries the uncut text.
    const std::string title(200, 'W');
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        D.SetCaptionHintManagerLink(hm);
        D.SetCaption(title);
    });
    EXPECT_TRUE(dd->NeedShowCaptionHint());
    EXPECT_EQ(dd->TitleRect().Right, dd->CaptionBtnLeft());
    Input(TInputKind::MouseMove, {20, 16});
    Turn();
    ASSERT_NE(dd->HintWnd(), nullptr);
    EXPECT_EQ(dd->HintWnd()->HintText(), title);
    // A short title fits: no hint.
    dd->SetCaption("Short");
    EXPECT_FALSE(dd->NeedShowCaptionHint());
    EXPECT_LT(dd->TitleRect().Right, dd->CaptionBtnLeft());
}

TEST_F(KivStdForm, ClientPictureFromColourManagerAndEventAndKivChildrenOnTop) {
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    cm->Form()->SetMain(clNavy);
    TMark* mark = nullptr;
    TKivStdForm* dd = Make([&](TKivStdForm& D) {
        D.SetColorManaer(cm);
        mark = new TMark(Form);
        mark->SetBoundsRect({10, 10, 50, 30});
        mark->SetParent(Form);
    });
    Form->Show();
    Turn();
    EXPECT_EQ(mark->DDForm(), dd);
    EXPECT_EQ(ShownPixel(200, 200), Color32(clNavy));
    // The window picture includes the caption, so the client point (20, 20) inside the mark is
    // found 32 rows lower. BackClient below has client coordinates and needs no such shift: its
    // (200, 200) is (200, 232) in the window.
    EXPECT_EQ(ShownPixel(20, 32 + 20), Color32(clRed));
    int paints = 0;
    dd->OnFormGetColor = [](TObject*, TColor& C) { C = clTeal; };
    dd->OnKivFormPaint = [&](TObject*, TBitmap32*, TRect) { ++paints; };
    dd->RePaintForm();
    EXPECT_EQ(dd->BackClient()->Pixel(200, 200), Color32(clTeal));
    EXPECT_EQ(ShownPixel(200, 232), Color32(clTeal));
    EXPECT_GT(paints, 0);
    EXPECT_EQ(dd->GetBuffer(), dd->BackClient());
}

TEST_F(KivStdForm, FormPictureHoldsTheCaptionTheClientAndOtherControlsBetweenTheSnapshotEvents) {
    TTestPanel* panel = nullptr;
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        D.OnFormGetColor = [](TObject*, TColor& C) { C = clNavy; };
        D.OnCaptionGetColor = [](TObject*, TColor& C) { C = clMaroon; };
        panel = new TTestPanel(Form);
        panel->SetBoundsRect({20, 20, 120, 80});
        panel->SetColor(clLime);
        panel->SetParent(Form);
    });
    std::vector<std::string> events;
    dd->OnBeforeCtrlSnapShot = [&](TObject*, TControl* C, TBitmap32* B) {
        // The handlers turn a wrong control or a wrong width into a question mark, so one
        // comparison of the list checks order, count and arguments. The bitmap is as wide as the
        // panel: 120 - 20 = 100.
        events.push_back(C == panel && B->Width() == 100 ? "before" : "?");
    };
    dd->OnAfterCtrlSnapShot = [&](TObject*, TControl* C, TBitmap32*) { events.push_back(C == panel ? "after" : "?"); };
    dd->RenderFormBitmap();
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    const TBitmap32& pic = *dd->FormBmp();
    ASSERT_EQ(pic.Width(), 400);
    ASSERT_EQ(pic.Height(), 332);
    EXPECT_EQ(pic.Pixel(150, 16), Color32(clMaroon));
    EXPECT_EQ(pic.Pixel(300, 200), Color32(clNavy));
    // Point (50, 30) of the panel, moved by the panel's own (20, 20) and by the 32 caption rows:
    // (70, 82).
    EXPECT_EQ(pic.Pixel(20 + 50, 32 + 20 + 30), Color32(clLime));
}

// ---------------------------------------------------------------------------
// Caption bar

TEST_F(KivStdForm, CaptionBarTranslatesPaintsAndRoutesToItsChildren) {
    auto* hm = new TKivCaptionHintManager(nullptr);
    std::unique_ptr<TKivCaptionHintManager> own(hm);
    TKivStdCaptionBar* bar = nullptr;
    TMark *a = nullptr, *b = nullptr;
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        D.SetCaptionHintManagerLink(hm);
        D.BorderSet().Border().SetRect(4, 4, 4, 4);
        bar = new TKivStdCaptionBar(Form);
        bar->SetParent(Form);
        a = new TMark(Form, clLime);
        a->SetBoundsRect({100, 4, 130, 24});
        a->SetParent(bar);
        a->SetHint("Lime");
        a->SetShowHint(true);
        b = new TMark(Form, clBlue);
        b->SetBoundsRect({140, 4, 170, 24});
        b->SetParent(bar);
        D.SetCaptionBar(bar);
    });
    // The bar sits at the caption's top-left (the border) up to the buttons.
    EXPECT_EQ(bar->BoundsRect(), (TRect{4, 4, dd->CaptionBtnLeft(), 36}));
    // The bar is not a visible control of the form. The decorator paints it into the caption
    // picture and hands it the mouse, so the form must not show it a second time in the client.
    EXPECT_FALSE(bar->Visible());
    // Equal caption colours (none here): the bar lets the caption show through.
    EXPECT_TRUE(bar->Transparent());
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> ownCm(cm);
    cm->Caption()->SetNormal(clGreen);
    // One step off green is enough to make the two colours unequal, which is what decides whether
    // the bar fills itself.
    cm->Caption()->SetActive(clGreen + 1);
    dd->SetColorManaer(cm);
    EXPECT_FALSE(bar->Transparent());
    EXPECT_EQ(bar->Color(), dd->CaptionActive() ? clGreen + 1 : clGreen);
    dd->OnCaptionGetColor = [](TObject*, TColor& C) { C = clNone; };
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    EXPECT_TRUE(bar->Transparent());
    dd->OnCaptionGetColor = nullptr;
    dd->SetColorManaer(nullptr);
    // A child that is not a Kiv control is neither painted nor given the mouse.
    auto* plain = new TTestButton(Form);
    plain->SetBoundsRect({180, 4, 200, 24});
    plain->SetColor(clFuchsia);
    plain->SetParent(bar);
    SendMessage(Wnd(), WM_NCPAINT, 1, 0);
    EXPECT_NE(dd->BackNC()->Pixel(4 + 190, 4 + 10), Color32(clFuchsia));
    // Both calls take window coordinates and answer whether the bar claimed the mouse; over the
    // plain button, at 190 in the bar, it must not.
    EXPECT_FALSE(bar->DoMouseMove({}, 4 + 190, 4 + 10));
    EXPECT_FALSE(bar->DoMouseDown(mbLeft, {}, 4 + 190, 4 + 10));
    // Children are painted at their place plus the bar's position.
    EXPECT_EQ(dd->BackNC()->Pixel(4 + 110, 4 + 10), Color32(clLime));
    EXPECT_EQ(dd->BackNC()->Pixel(4 + 150, 4 + 10), Color32(clBlue));
    // The point is translated by the bar's position.
    Input(TInputKind::MouseMove, {4 + 110, 4 + 10});
    Turn();
    EXPECT_TRUE(a->IsMouseOver());
    ASSERT_NE(dd->HintWnd(), nullptr);
    EXPECT_EQ(dd->HintWnd()->HintText(), "Lime");
    // Moving to the next child: the first loses its hover.
    Input(TInputKind::MouseMove, {4 + 150, 4 + 10});
    Turn();
    EXPECT_FALSE(a->IsMouseOver());
    EXPECT_TRUE(b->IsMouseOver());
    Press({4 + 150, 4 + 10});
    EXPECT_EQ(b->Downs, 1);
    // Two translations: window (154, 14) is (150, 10) in the bar, and less the child's corner
    // (140, 4) that leaves (10, 6).
    EXPECT_EQ(b->LastDown, (TPoint{10, 6}));
    // Released outside the child that was pressed: it still gets MouseUp.
    Input(TInputKind::MouseMove, {4 + 200, 4 + 10});
    // Bar x 200 is past the end of the second mark at 170, so the release reaches it because it
    // holds the press, not because it is under the mouse.
    Input(TInputKind::MouseUp, {4 + 200, 4 + 10});
    Turn();
    EXPECT_EQ(b->Ups, 1);
    // A press on the bar's empty part is not claimed: the caption drags.
    Record(Wnd());
    Input(TInputKind::MouseMove, {4 + 60, 20});
    // (64, 20) is (60, 16) in the bar, left of the first child at 100. As nothing claims the
    // press, the window's own move begins.
    Input(TInputKind::MouseDown, {4 + 60, 20});
    Input(TInputKind::MouseMove, {4 + 80, 30});
    Input(TInputKind::MouseUp, {4 + 80, 30});
    Turn();
    EXPECT_EQ(Count(Wnd(), WM_ENTERSIZEMOVE), 1);
    SendMessage(Wnd(), WM_NCMOUSELEAVE, 0, 0);
    EXPECT_FALSE(b->IsMouseOver());
}

// ---------------------------------------------------------------------------
// DPI, limits

TEST_F(KivStdForm, DpiChangeRescalesCaptionFontAndKivChildren) {
    TMark* mark = nullptr;
    TKivStdForm* dd = MakeShown([&](TKivStdForm& D) {
        D.CaptionSet().Font().SetSize(10);
        mark = new TMark(Form);
        mark->SetBoundsRect({0, 0, 10, 10});
        mark->SetParent(Form);
    });
    int changes = 0;
    dd->OnDpiChange = [&](TObject*) { ++changes; };
    SendMessage(Wnd(), WM_DPICHANGED, MAKEWPARAM(96, 96), 0);
    EXPECT_EQ(changes, 0);
    SendMessage(Wnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    // 144 / 96 = 1.5, which takes the font from 10 to 15 and reaches the child mark through the
    // decorator.
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.5);
    EXPECT_EQ(dd->CaptionSet().Font().Size(), 15);
    EXPECT_DOUBLE_EQ(mark->GetDfactor(), 1.5);
    EXPECT_EQ(changes, 1);
    // The caption strip follows: 48 pixels at 1.5.
    EXPECT_EQ(GetClientArea(Wnd()).Top, 48);
    SendMessage(Wnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    EXPECT_EQ(changes, 1);
    SendMessage(Wnd(), WM_DPICHANGED, MAKEWPARAM(72, 72), 0);
    // 72 / 96 would be 0.75, but the factor stops at 1.0. The font is then back at 10, so going up
    // and down again loses nothing.
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.0);
    EXPECT_EQ(dd->CaptionSet().Font().Size(), 10);
}

TEST_F(KivStdForm, LoadedTakesTheFactorFromThePrimaryMonitorAndTopMostReachesTheWindow) {
    // Replaced before the form is made, since Loaded reads the monitor's 144 DPI and 144 / 96
    // gives 1.5.
    Backend().SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144, true, "hi"}});
    TKivStdForm* dd = MakeShown();
    EXPECT_DOUBLE_EQ(dd->Dfactor(), 1.5);
    EXPECT_EQ(dd->CaptionHeight(), 48);
    EXPECT_EQ(GetClientArea(Wnd()).Top, 48);
    // The right margin of 2 and the 46 x 30 button, scaled by 1.5, are 3 and 69 x 45.
    EXPECT_EQ(dd->Btn(5)->BtnRect(), (TRect{Form->Width() - 3 - 69, 0, Form->Width() - 3, 45}));
    // PALLO_KIV_STDFORM_PICTURE=<png> keeps the form picture at 1.5 for a look.
    if (const char* file = std::getenv("PALLO_KIV_STDFORM_PICTURE")) {
        // Runs after the size checks because it changes the title and the buttons. Without the
        // variable set nothing is written.
        dd->SetCaption("Scaled at 1.5");
        dd->SetFormBtns({WbiClose, WbiMinimize, WbiMaximize, WbiMenu, WbiSkin});
        dd->RenderFormBitmap();
        SavePngToFile(*dd->FormBmp(), file);
    }
    dd->SetTopMost(true);
    EXPECT_TRUE(GetWindowLongPtr(Wnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    dd->SetTopMost(false);
    EXPECT_FALSE(GetWindowLongPtr(Wnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(KivStdForm, SizeLimitsScaleAndZeroMaximumIsTheWorkArea) {
    TKivStdForm* dd = MakeShown([](TKivStdForm& D) {
        D.FixSize().MinWidth = 300;
        D.FixSize().MinHeight = 201;
    });
    dd->SetDfactor(1.5);
    MINMAXINFO info;
    // The minimum width is 300 * 1.5 = 450. A maximum left at 0 is not scaled but replaced by the
    // work area, 1920 x 1040.
    SendMessage(Wnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.X, 450);
    EXPECT_EQ(info.ptMinTrackSize.Y, 301); // Trunc(301.5)
    EXPECT_EQ(info.ptMaxTrackSize.X, 1920);
    EXPECT_EQ(info.ptMaxTrackSize.Y, 1040);
    EXPECT_EQ(info.ptMaxPosition, (TPoint{0, 0}));
    dd->FixSize().MaxWidth = 500;
    // The limits are read anew for this message, so a changed field needs no further call: 500 *
    // 1.5 = 750.
    SendMessage(Wnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMaxTrackSize.X, 750);
}

// ---------------------------------------------------------------------------
// The modal shake

TEST_F(KivStdForm, ModalShakeMovesLeftByTwoAndBackOnceAndAClickDuringItStartsNone) {
    TForm* owner = ShowForm({600, 100, 900, 300});
    Application->SetMainForm(owner);
    Backend().SetNativeFocus(owner->Handle());
    Turn();
    TKivStdForm* dd = Make();
    std::vector<int> lefts;
    int step = 0;
    int shakes = 0;
    // ShowModal does not return until a result is set, so the test is driven from this hook while
    // the modal loop is idle. Step 1 clicks, step 2 notes whether the shake began, and as long as
    // the animater exists the clock moves by 10 ms a step and Left is logged.
    Backend().SetIdleHook([&] {
        ++step;
        if (step == 1) {
            // A click on the disabled owner flashes the modal form.
            TInputRecord r = InputRecord(TInputKind::MouseDown, owner->Handle());
            r.Pos = {700, 200};
            Backend().Inject(r);
            r.Kind = TInputKind::MouseUp;
            Backend().Inject(r);
            return true;
        }
        if (step == 2) shakes = dd->FlashAnimater() ? 1 : 0;
        if (dd->FlashAnimater()) {
            // By step 4 the shake is under way. A second shake would show in the log as another
            // dip of Left below 100.
            if (step == 4) {
                // A second click during the shake starts none.
                TInputRecord r = InputRecord(TInputKind::MouseDown, owner->Handle());
                r.Pos = {700, 200};
                Backend().Inject(r);
            }
            Clock.Advance(10);
            lefts.push_back(Form->Left());
            return true;
        }
        // Reached when no shake is running. The first steps are left out so that the loop is not
        // ended before the click has been handled. If no shake starts, the loop still ends and the
        // check of shakes tells.
        if (step > 2) Form->SetModalResult(mrOk);
        return true;
    });
    EXPECT_EQ(Form->ShowModal(), mrOk);
    Backend().SetIdleHook(nullptr);
    EXPECT_EQ(shakes, 1);
    ASSERT_FALSE(lefts.empty());
    int lowest = 100;
    for (int l : lefts)
        lowest = std::min(lowest, l);
    EXPECT_LE(lowest, 98);
    EXPECT_EQ(Form->Left(), 100);
    // Exactly one out-and-back: the minimum is reached in one run of values.
    int runs = 0;
    // Counts how often Left drops below 100: the values 100, 99, 98, 99, 100 make one run, while
    // another shake would drop from 100 again and make two.
    for (size_t i = 0; i < lefts.size(); ++i)
        if (lefts[i] < 100 && (i == 0 || lefts[i - 1] >= 100)) ++runs;
    EXPECT_EQ(runs, 1);
}

// ---------------------------------------------------------------------------
// Docking, full screen, mask, snapshot

class KivStdFormDock : public KivStdForm {
protected:
    // The main form with two dock sites side by side.
    void MakeMain() {
        Main = ShowForm({0, 0, 1000, 700});
        Application->SetMainForm(Main);
        for (int i = 0; i < 2; ++i) {
            // Components are kept in the order of their creation, so Sites[0] is found first when
            // a form covers both.
            auto* p = new TKivPanel(Main);
            p->SetBoundsRect({50 + i * 400, 50, 50 + i * 400 + 300, 350});
            p->SetDockSite(true);
            p->SetParent(Main);
            Sites[i] = p;
        }
        Turn();
    }
    // Pressed at Window (window coordinates), dragged to the screen point To
    // and released there.
    void DragTo(TPoint Window, TPoint To) {
        Input(TInputKind::MouseDown, Window);
        // To is an absolute point because the window follows the mouse: a window-relative point
        // would shift under the drag. The form ends up moved by To less the pressed point.
        TInputRecord r = InputRecord(TInputKind::MouseMove, Wnd());
        r.Pos = To;
        Backend().Inject(r);
        r.Kind = TInputKind::MouseUp;
        Backend().Inject(r);
        Turn();
    }
    TForm* Main = nullptr;
    TKivPanel* Sites[2] = {nullptr, nullptr};
};

TEST_F(KivStdFormDock, DockFormIntoFreeSiteAndUnDockBackToTheOldBounds) {
    MakeMain();
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    cm->Form()->SetMain(clOlive);
    TKivStdForm* dd = MakeShown([cm](TKivStdForm& D) {
        D.SetColorManaer(cm);
        D.SetCanDock(true);
    });
    // Not docked: UnDockForm does nothing.
    dd->UnDockForm({});
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
    int docks = 0;
    dd->OnDockForm = [&](TObject*, TWinControl* Site, bool&) {
        ++docks;
        EXPECT_EQ(Site, Sites[0]);
    };
    EXPECT_TRUE(dd->DockForm(Sites[0]));
    EXPECT_EQ(docks, 1);
    EXPECT_EQ(Sites[0]->DockState(), FdkDocked);
    EXPECT_FALSE(IsWindowVisible(Wnd()));
    EXPECT_EQ(Form->HostDockSite(), Sites[0]);
    EXPECT_EQ(dd->FormBtns(), TKivUIFormBtns{WbiClose});
    // The site shows the docked form's picture.
    Main->Invalidate();
    Turn();
    const TBitmap32* main = Backend().LastPicture(Main->Handle());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Pixel(50 + 150, 50 + 150), Color32(clOlive));
    // Docked, the caption is only a caption.
    int item = -1;
    EXPECT_EQ(dd->HitTestAt({200, 20}, item), HTCAPTION);
    EXPECT_EQ(dd->HitTestAt({200, 2}, item), HTCAPTION);
    // A second form cannot dock into the occupied site.
    auto* other = new TForm(Application);
    auto* dd2 = new TKivStdForm(other);
    dd2->Loaded();
    EXPECT_FALSE(dd2->DockForm(Sites[0]));
    // A docked form takes no second site, even a free one.
    EXPECT_FALSE(dd->DockForm(Sites[1]));
    // WM_CLOSE undocks to the bounds from before.
    SendMessage(Wnd(), WM_CLOSE, 0, 0);
    // The close was turned into an undock: the form lives on, its site is free, and its three
    // buttons and 32-row strip are back.
    EXPECT_EQ(Sites[0]->DockState(), FdkNone);
    EXPECT_EQ(Form->HostDockSite(), nullptr);
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
    EXPECT_EQ(dd->FormBtns(), (TKivUIFormBtns{WbiClose, WbiMinimize, WbiMaximize}));
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 32, 400, 332}));
}

// A dock that OnDockForm refuses leaves the site free and quiet (no docking
// frame ticking) and the form floating; the next dock into it succeeds.
TEST_F(KivStdFormDock, ARefusedDockLeavesTheSiteFreeForTheNextDock) {
    const struct {
        const char* Name;
        bool Dragged; // released over the site after a drag, else DockForm
    } cases[] = {{"DockForm", false}, {"release after a drag", true}};
    // The sites are made once and serve both cases, so a state left behind by the first would fail
    // the second.
    MakeMain();
    SetKivPrimaryWorkArea({0, 0, 1920, 1040});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.SetCanDock(true); });
        // Captured by reference: false for the first attempt, then flipped to show that the same
        // form and site still work together.
        bool allow = false;
        int asked = 0;
        dd->OnDockForm = [&](TObject*, TWinControl*, bool& DoDock) {
            ++asked;
            DoDock = allow;
        };
        if (c.Dragged) {
            // Dragged by (100, 20) of its caption to (240, 100): over half of
            // it lies on site 0; then the mouse moves over the caption with
            // the button up.
            Form->SetBounds(100, 100, 200, 150);
            Turn();
            Input(TInputKind::MouseMove, {100, 20});
            // Pressed at screen (200, 120) and dragged by 140: the form covers x 240 to 440, of
            // which 110 of 200 columns lie on site 0, or 55 percent.
            DragTo({100, 20}, {340, 120});
            ASSERT_EQ(Sites[0]->DockState(), FdkDockIng);
            // The drag leaves the site in its docking state; OnDockForm is asked on the caption
            // move that follows with the button up.
            Input(TInputKind::MouseMove, {50, 20});
            Turn();
        } else {
            EXPECT_FALSE(dd->DockForm(Sites[0]));
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Sites[0]->DockState(), FdkNone);
        ASSERT_NE(Sites[0]->DockTimer(), nullptr);
        EXPECT_FALSE(Sites[0]->DockTimer()->Enabled());
        EXPECT_EQ(dd->DockCtrl(), nullptr);
        EXPECT_EQ(Form->HostDockSite(), nullptr);
        EXPECT_TRUE(IsWindowVisible(Wnd()));
        EXPECT_EQ(dd->FormBtns(), (TKivUIFormBtns{WbiClose, WbiMinimize, WbiMaximize}));
        // More moves over the caption ask nothing more.
        Input(TInputKind::MouseMove, {60, 20});
        Turn();
        EXPECT_EQ(asked, 1);
        allow = true;
        EXPECT_TRUE(dd->DockForm(Sites[0]));
        EXPECT_EQ(Sites[0]->DockState(), FdkDocked);
        EXPECT_EQ(Form->HostDockSite(), Sites[0]);
        dd->UnDockForm({});
        delete Form;
        Form = nullptr;
        Turn();
    }
}

// The site shows the docked form's caption strip above its client; the
// strip answers the decorator's hit test, the client lies below it.
TEST_F(KivStdFormDock, DockedCaptionStripShowsAboveTheClientAndAnswersTheHitTest) {
    MakeMain();
    auto* cm = new TKivColorManager(nullptr);
    std::unique_ptr<TKivColorManager> own(cm);
    cm->Form()->SetMain(clOlive);
    TKivStdForm* dd = MakeShown([cm](TKivStdForm& D) {
        D.SetColorManaer(cm);
        D.SetCanDock(true);
    });
    dd->OnCaptionGetColor = [](TObject*, TColor& C) { C = clMaroon; };
    ASSERT_TRUE(dd->DockForm(Sites[0]));
    Main->Invalidate();
    Turn();
    // The number of rows the docked caption takes at the top of the site. The client gets the
    // rest, 300 - top, and the value is 0 again once the form floats.
    const int top = Form->DockFrameTop();
    ASSERT_GT(top, 0);
    EXPECT_EQ(Form->ClientToScreen({0, 0}), Sites[0]->ClientToScreen({0, top}));
    EXPECT_EQ(Form->ClientRect(), (TRect{0, 0, 300, 300 - top}));
    const TBitmap32* main = Backend().LastPicture(Main->Handle());
    ASSERT_NE(main, nullptr);
    const TPoint site = Sites[0]->ClientToScreen({0, 0});
    const TPoint origin = Main->ClientToScreen({0, 0});
    // Turns a point of the site into one of the main window's picture by way of the screen: both
    // client origins are screen points, so their difference is the site's place in the picture.
    auto shown = [&](int X, int Y) { return main->Pixel(site.X - origin.X + X, site.Y - origin.Y + Y); };
    EXPECT_EQ(shown(150, 2), Color32(clMaroon));
    EXPECT_EQ(shown(150, top + 2), Color32(clOlive));
    const TRect close = dd->Btn(5)->BtnRect();
    ASSERT_TRUE(dd->Btn(5)->Visible());
    const struct {
        const char* Name;
        TPoint At; // in the site
        LRESULT Hit;
    } cases[] = {
        {"caption", {150, top / 2}, HTCAPTION},
        {"caption's top row", {150, 0}, HTCAPTION},
        {"close button", {(close.Left + close.Right) / 2, (close.Top + close.Bottom) / 2}, KivCaptionItemClose},
        // No resize zone at the site's edge: the form cannot be sized there.
        {"close button's top right corner", {close.Right - 1, close.Top}, KivCaptionItemClose},
        {"client", {150, top + 50}, HTCLIENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The message goes to the hidden window of the docked form with the screen position of a
        // point in the site, so the answer has to be worked out from where the site shows the
        // form.
        EXPECT_EQ(SendMessage(Wnd(), WM_NCHITTEST, 0, PointToLParam(Sites[0]->ClientToScreen(c.At))), c.Hit);
    }
    dd->UnDockForm({});
    EXPECT_EQ(Form->DockFrameTop(), 0);
    EXPECT_EQ(GetClientArea(Wnd()), (TRect{0, 32, 400, 332}));
}

// Input on the docked caption strip reaches the decorator as non-client
// input; input below it reaches the client.
TEST_F(KivStdFormDock, InputOnTheDockedCaptionStripReachesTheDecorator) {
    const struct {
        const char* Name;
        bool DoubleClick; // else a click on the close button
        bool Allow;       // OnUnDockForm's answer
        bool Undocked;
    } cases[] = {
        {"double click undocks", true, true, true},
        {"double click refused", true, false, false},
        {"close button undocks", false, true, true},
    };
    MakeMain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.SetCanDock(true); });
        int asked = 0;
        dd->OnUnDockForm = [&](TObject*, TWinControl*, bool& DoUnDock) {
            ++asked;
            DoUnDock = c.Allow;
        };
        int clientPresses = 0;
        Form->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++clientPresses; };
        ASSERT_TRUE(dd->DockForm(Sites[0]));
        Main->Invalidate();
        Turn();
        const int top = Form->DockFrameTop();
        auto input = [&](TInputKind Kind, TPoint InSite) {
            // Addressed to the main window: the docked form's own window is hidden, so the mouse
            // reaches it by way of the site.
            TInputRecord r = InputRecord(Kind, Main->Handle());
            r.Pos = Sites[0]->ClientToScreen(InSite);
            Backend().Inject(r);
            Turn();
        };
        const TRect close = dd->Btn(5)->BtnRect();
        const TPoint onClose{(close.Left + close.Right) / 2, (close.Top + close.Bottom) / 2};
        // Hovering the close button hot-tracks it; leaving the strip ends that.
        input(TInputKind::MouseMove, onClose);
        EXPECT_EQ(dd->NcMoveAt(), KivCaptionItemClose);
        input(TInputKind::MouseMove, {150, top + 40});
        EXPECT_EQ(dd->NcMoveAt(), -1);
        // A press in the client still reaches the form.
        input(TInputKind::MouseDown, {150, top + 40});
        input(TInputKind::MouseUp, {150, top + 40});
        // The one press the client is meant to see. The count is checked again after the strip was
        // clicked and must still be 1, or strip input would have leaked into the client.
        EXPECT_EQ(clientPresses, 1);
        const TPoint at = c.DoubleClick ? TPoint{150, top / 2} : onClose;
        input(TInputKind::MouseMove, at);
        input(TInputKind::MouseDown, at);
        input(TInputKind::MouseUp, at);
        // The first click has been sent by now; a second pair with no time passing makes it a
        // double click. The close button case stops at one.
        if (c.DoubleClick) {
            input(TInputKind::MouseDown, at);
            input(TInputKind::MouseUp, at);
            EXPECT_EQ(asked, 1);
        }
        EXPECT_EQ(clientPresses, 1);
        EXPECT_EQ(Form->HostDockSite() == nullptr, c.Undocked);
        EXPECT_EQ(Sites[0]->DockState(), c.Undocked ? FdkNone : FdkDocked);
        if (c.Undocked) {
            EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
        }
        dd->UnDockForm({});
        delete Form;
        Form = nullptr;
        Turn();
    }
}

TEST_F(KivStdFormDock, DraggingOverTwoSitesPicksTheFirstCoveredHalfAndDocksOnRelease) {
    MakeMain();
    TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.SetCanDock(true); });
    int starts = 0;
    dd->OnStartDock = [&](TObject*) { ++starts; };
    // Site 0 spans screen (50, 50)-(350, 350), site 1 (450, 50)-(750, 350);
    // a 200-wide form at x 240 covers over half of its own area on site 0.
    SetKivPrimaryWorkArea({0, 0, 1920, 1040});
    Form->SetBounds(100, 100, 200, 150);
    Turn();
    // Pressed at (100, 20) of the window and dragged to put it at (240, 100).
    Input(TInputKind::MouseMove, {100, 20});
    DragTo({100, 20}, {340, 120});
    // Pressed 100 columns into the form and let go at 340, so its left edge is 340 - 100 = 240.
    // Over the site the form turns half see-through, 128 of 255.
    EXPECT_EQ(Form->Left(), 240);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(Form->AlphaBlend());
    EXPECT_EQ(Form->AlphaBlendValue(), 128);
    EXPECT_EQ(Sites[0]->DockState(), FdkDockIng);
    EXPECT_EQ(Sites[1]->DockState(), FdkNone);
    EXPECT_EQ(dd->DockCtrl(), Sites[0]);
    // The release over the caption docks it.
    Input(TInputKind::MouseMove, {50, 20});
    Turn();
    EXPECT_FALSE(Form->AlphaBlend());
    EXPECT_EQ(Sites[0]->DockState(), FdkDocked);
    EXPECT_FALSE(IsWindowVisible(Wnd()));
}

TEST_F(KivStdFormDock, AFormOverTwoSitesTakesTheFirstInComponentOrder) {
    MakeMain();
    TKivStdForm* dd = MakeShown([](TKivStdForm& D) { D.SetCanDock(true); });
    // 720 x 232 is big enough to lie over both sites: from (40, 80) it covers their full width and
    // rows 80 to 312, 232 of 300. Each site then holds under half of the form, 300 of 720 columns,
    // so here it is the covered share of the site that counts.
    Form->SetBounds(100, 400, 720, 232);
    Turn();
    // Dragged to (40, 80): more than half of each site lies under it.
    Input(TInputKind::MouseMove, {100, 20});
    DragTo({100, 20}, {140, 100});
    ASSERT_EQ(Form->Left(), 40);
    EXPECT_EQ(dd->DockCtrl(), Sites[0]);
    EXPECT_EQ(Sites[0]->DockState(), FdkDockIng);
    EXPECT_EQ(Sites[1]->DockState(), FdkNone);
    // Dragged on off the sites: the record goes and the site returns to none.
    // (A press without a caption move first: a move there with the button
    // up would dock the form into the site it was left over.)
    DragTo({100, 20}, {140, 620});
    // From top 80 the drag of 520 rows goes to 600, well below the sites, which end at 350.
    EXPECT_EQ(dd->DockCtrl(), nullptr);
    EXPECT_EQ(Sites[0]->DockState(), FdkNone);
    // Released away from the sites: opaque again, still floating.
    Input(TInputKind::MouseMove, {50, 20});
    Turn();
    EXPECT_FALSE(Form->AlphaBlend());
    EXPECT_EQ(Form->HostDockSite(), nullptr);
    EXPECT_TRUE(IsWindowVisible(Wnd()));
}

TEST_F(KivStdForm, FullScreenKeepsTheOldBoundsAndTheSameValueChangesNothing) {
    TKivStdForm* dd = MakeShown();
    dd->SetFullScreen(false);
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
    dd->SetFullScreen(true);
    EXPECT_EQ(Form->BoundsRect(), (TRect{0, 0, 1920, 1080}));
    // A repeat must not store the current bounds as the old ones, or leaving full screen at the
    // end would stay at 1920 x 1080.
    dd->SetFullScreen(true);
    EXPECT_EQ(Form->BoundsRect(), (TRect{0, 0, 1920, 1080}));
    // The close button closes at once whatever HideStyle says.
    dd->SetHideStyle(FfsFade);
    Record(Wnd());
    const TRect close = dd->Btn(5)->BtnRect();
    Press({close.Left + 10, 15});
    Release({close.Left + 10, 15});
    // The animation clock has not been moved, so one WM_CLOSE here means that the close did not
    // wait for a fade.
    EXPECT_EQ(Count(Wnd(), WM_CLOSE), 1);
    EXPECT_FALSE(dd->LayerWindow());
    dd->SetFullScreen(false);
    EXPECT_EQ(Form->BoundsRect(), (TRect{100, 100, 500, 432}));
    EXPECT_FALSE(GetWindowLongPtr(Wnd(), GWL_STYLE) & WS_CAPTION);
}

// Full screen covers the monitor the window is on, and comes back where the
// layer kept the window.
TEST_F(KivStdForm, FullScreenCoversTheWindowsOwnMonitor) {
    TMonitorInfo first, second;
    first.Bounds = {0, 0, 1920, 1080};
    first.WorkArea = {0, 0, 1920, 1040};
    first.Primary = true;
    second.Bounds = {1920, 0, 3200, 1024};
    second.WorkArea = second.Bounds;
    Backend().SetMonitors({first, second});
    TKivStdForm* dd = Make(nullptr, {2100, 100, 2500, 400});
    Form->Show();
    Turn();
    // Taken after Show: the caption strip has made the form 32 rows higher than the bounds given.
    const TRect before = Form->BoundsRect();
    dd->SetFullScreen(true);
    EXPECT_EQ(Form->BoundsRect(), second.Bounds);
    dd->SetFullScreen(false);
    EXPECT_EQ(Form->BoundsRect(), before);
}

// A window manager that offers full screen is asked and places the window;
// the form sets no bounds of its own either way, and follows the window
// manager out of full screen whether it asked for that or not.
TEST_F(KivStdForm, FullScreenIsTheWindowManagersWhereItOffersIt) {
    // From here SetFullScreen is a request. The form keeps its bounds and border until the window
    // manager reports the new state, and the reported bounds are what it takes on.
    Backend().SetDesktopFullScreen(true);
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "left as asked" : "left by the window manager");
        TKivStdForm* dd = MakeShown();
        const TRect before = Form->BoundsRect();
        auto report = [&](bool On, TRect Placed) {
            TInputRecord r = InputRecord(TInputKind::FullScreenChanged, Wnd());
            r.State = On ? 1 : 0;
            r.Bounds = Placed;
            Backend().Inject(r);
            Turn();
        };
        dd->SetFullScreen(true);
        EXPECT_EQ(Backend().FullScreenRequests().back(), std::make_pair(Wnd(), true));
        EXPECT_FALSE(dd->FullScreen());
        EXPECT_EQ(Form->BoundsRect(), before);
        EXPECT_EQ(Form->BorderStyle(), bsSizeable);
        report(true, {0, 0, 1920, 1080});
        EXPECT_TRUE(dd->FullScreen());
        EXPECT_EQ(Form->BoundsRect(), (TRect{0, 0, 1920, 1080}));
        EXPECT_EQ(Form->BorderStyle(), bsNone);
        EXPECT_EQ(Hit({900, 20}), HTNOWHERE);
        EXPECT_FALSE(GetWindowLongPtr(Wnd(), GWL_STYLE) & WS_CAPTION);
        if (asked) {
            dd->SetFullScreen(false);
            EXPECT_EQ(Backend().FullScreenRequests().back(), std::make_pair(Wnd(), false));
        }
        report(false, before);
        EXPECT_FALSE(dd->FullScreen());
        EXPECT_EQ(Form->BoundsRect(), before);
        EXPECT_EQ(Form->BorderStyle(), bsSizeable);
        EXPECT_EQ(Hit({200, 20}), HTCAPTION);
        // Looks through the requests made to the layer for one that names this window; its bounds
        // changed through reports, so there must be none.
        for (const auto& [w, r] : Backend().BoundsRequests())
            EXPECT_NE(w, Wnd()) << "the form placed itself";
        delete Form;
    }
}

TEST_F(KivStdForm, MaskIsABlurredStayOnTopPictureFiveScaledPixelsAroundTheForm) {
    Backend().SetPerPixelAlpha(true);
    TKivStdForm* dd = MakeShown();
    dd->SetDfactor(1.5);
    dd->ShowMaskForm(clBlack, 128);
    ASSERT_NE(dd->MaskForm(), nullptr);
    HWND mask = dd->MaskForm()->Handle();
    EXPECT_TRUE(IsWindowVisible(mask));
    TRect r;
    GetWindowRect(mask, r);
    // 5 * 1.5 = 7.5 rounds up to 8, where cutting would give 7; the mask then runs from 92 to 508
    // across and from 92 to 440 down.
    const int m = 8; // Round(5 x 1.5)
    EXPECT_EQ(r, (TRect{100 - m, 100 - m, 500 + m, 432 + m}));
    EXPECT_TRUE(GetWindowLongPtr(mask, GWL_EXSTYLE) & WS_EX_TOPMOST);
    const TBitmap32* pic = Backend().LastPicture(mask);
    ASSERT_NE(pic, nullptr);
    // The middle is far from the blurred rim and keeps nearly the alpha asked for; the corner
    // pixel checked next has faded to less than half of it.
    EXPECT_NEAR(static_cast<int>(pic->Pixel(r.Width() / 2, r.Height() / 2) >> 24), 128, 2);
    EXPECT_LT(pic->Pixel(0, 0) >> 24, 64u);
    dd->CloseMaskForm();
    EXPECT_FALSE(IsWindowVisible(mask));
    // Without per-pixel alpha the mask would hide the form: it is not shown.
    Backend().SetPerPixelAlpha(false);
    dd->ShowMaskForm(clBlack, 128);
    EXPECT_FALSE(IsWindowVisible(mask));
}

TEST_F(KivStdForm, SnapshotIsTheScreenUnderTheFormsOwnRectangle) {
    TFakeCapture capture;
    SetScreenCapture(&capture);
    TKivStdForm* dd = MakeShown();
    Form->SetBounds(700, 300, 200, 100);
    TBitmap32 shot;
    dd->GetFormSnapShot(&shot);
    // The fake is a local, so the global pointer to it is taken back before the body ends.
    SetScreenCapture(nullptr);
    EXPECT_EQ(capture.Asked, (TRect{700, 300, 900, 400}));
    EXPECT_EQ(shot.Width(), 200);
    EXPECT_EQ(shot.Height(), 100);
    EXPECT_EQ(shot.Pixel(100, 50), Color32(clLime));
}

TEST_F(KivStdForm, DestroyedBeforeItsFormLeavesTheFormWorking) {
    TKivStdForm* dd = MakeShown();
    // The form owns the decorator and would free it later. Deleted early, it has to leave the
    // owner's list and take its procedure off the window, or the messages below would reach an
    // object that is gone.
    delete dd;
    // The layer answers on its own now: no caption item any more.
    EXPECT_NE(SendMessage(Wnd(), WM_NCHITTEST, 0, PointToLParam(At({375, 15}))), 106);
    Form->Invalidate();
    Turn();
    Form->Hide();
    Turn();
}

} // namespace
