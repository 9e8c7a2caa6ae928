// The skinned edit and the owner-drawn edit's mouse, cursor, dialog-code and
// menu hooks, on the headless VCL host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "platform/window/backend.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/base_com.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/core.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/popup_menu.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/utils.h"

using namespace kiv;
using namespace test_support;
using plat::TColor;

namespace {

// Nothing reads the flag. Its initialiser is there to run PinTestFonts while statics are set up,
// ahead of the tests, because the widths and caret positions they measure depend on the font in
// use.
[[maybe_unused]] const bool kFontsPinned = PinTestFonts();

// An image list of two 16 x 16 images that draws solid squares.
class TSquareList : public TKivUIImgList {
public:
    using TKivUIImgList::TKivUIImgList;
    int Count() const override { return 2; }
    // The unnamed int and bool are ignored, so either index gives the same green square. Green
    // inside the painted edit therefore proves that the list was asked to draw, since the graph
    // skin it competes with is red.
    void DrawTo(TBitmap32* Dst, int Left, int Top, int, bool) override {
        Dst->FillRectS(TRect{Left, Top, Left + Width(), Top + Height()}, plat::Color32(plat::clGreen));
    }
};

// Copies the pixels out. PaintBmp returns a reference to one reused bitmap, and comparing two of
// its results directly would compare the last painting with itself.
std::vector<plat::TColor32> Pixels(const TBitmap32& B) {
    return {B.Bits(), B.Bits() + static_cast<size_t>(B.Width()) * static_cast<size_t>(B.Height())};
}

// The painting and the protected hooks reached from a test.
class TProbeEdit : public TKivEdit {
public:
    using TKivEdit::TKivEdit;
    TBitmap32 Bmp;
    int NeedPaint = 0;
    // Paints the edit into Bmp by direct calls, the background first and the parts over it. The
    // tests call it again after a change of text, skin or image, before they read rectangles and
    // insets such as CheckRect or EditLeft.
    TBitmap32& PaintBmp() {
        Bmp.SetSize(Width(), Height());
        // Inked takes white as untouched, so whatever the last painting left in the reused bitmap
        // has to go first.
        Bmp.Clear(plat::Color32(plat::clWhite));
        DoDrawBackground(&Bmp, Bmp.BoundsRect(), 255);
        DrawControlRect(&Bmp, Bmp.BoundsRect(), 255);
        return Bmp;
    }
    // Whether any pixel of R differs from white.
    bool Inked(const TRect& R) const {
        // The rectangle is clamped to the bitmap. One that lies outside, such as {-1, -1, -1, -1}
        // for a part that is not there, gives no turn of the loop and the answer false.
        for (int y = std::max(R.Top, 0); y < std::min(R.Bottom, Bmp.Height()); ++y)
            for (int x = std::max(R.Left, 0); x < std::min(R.Right, Bmp.Width()); ++x)
                if (Bmp.Pixel(x, y) != plat::Color32(plat::clWhite)) return true;
        return false;
    }
};

// Puts two edits of the same size and font on one form. Edit is the one under test; Other mostly
// serves to hold the focus or to draw the pointer away from it.
class TKivEditTest : public TVclFixture {
protected:
    void SetUp() override {
        TVclFixture::SetUp();
        Skins = std::make_unique<TKivSkinManager>();
        Form = ShowForm({100, 100, 500, 300});
        // Left, top, right, bottom: the edit is 200 wide and 25 high, the numbers behind the
        // rectangles expected below.
        Edit = Make<TProbeEdit>(Form, {10, 10, 210, 35});
        Other = Make<TProbeEdit>(Form, {10, 50, 210, 75});
        for (TProbeEdit* e : {Edit, Other}) {
            e->Font().SetName("DejaVu Sans");
            e->Font().SetHeight(-13);
            e->FontChanged();
        }
        Turn();
    }
    void TearDown() override {
        // Without this the manager would live until the fixture object is destroyed, after the
        // base class has torn down its part.
        Skins.reset();
        TVclFixture::TearDown();
    }
    // Mouse input is sent to the form's window, so points inside an edit must first be shifted by
    // its Left and Top.
    plat::HWND Wnd() { return Form->Handle(); }
    // A point of the edit in the form's client coordinates.
    plat::TPoint At(int X, int Y) { return {Edit->Left() + X, Edit->Top() + Y}; }
    // Takes a rectangle in the edit's own coordinates. A check box from x 2 to 14 has its middle
    // at 8, which becomes 18 on the form because the edit starts at 10.
    plat::TPoint Mid(const TRect& R) { return At((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2); }

    std::unique_ptr<TKivSkinManager> Skins;
    plat::TForm* Form = nullptr;
    TProbeEdit* Edit = nullptr;
    TProbeEdit* Other = nullptr;
};

// ---- the skinned edit ----

TEST_F(TKivEditTest, CheckBoxTogglesWithoutCaretOrFocus) {
    Edit->SetText("abc");
    Edit->SetImgListHint("icon hint");
    auto list = std::make_unique<TSquareList>(nullptr);
    Edit->SetImageList(list.get());
    Edit->SetImgIndex(0);
    Edit->SetShowCheckBox(true);
    int changes = 0;
    Edit->OnCheckChange = [&](TObject*) { ++changes; };
    Edit->PaintBmp();
    // The check box takes the icon's place: no icon, no icon hint.
    EXPECT_EQ(Edit->ImgRect(), (TRect{-1, -1, -1, -1}));
    const TRect box = Edit->CheckRect();
    // An ASSERT, because the clicks below aim at the middle of this box and would show nothing if
    // it had no size.
    ASSERT_EQ(box.Width(), 12);
    EXPECT_EQ(box.Left, 2);
    EXPECT_EQ(Edit->EditLeft(), 2 + 12 + 2); // the text gap, the box, the check gap
    Other->SetFocus();
    Turn();
    // Two rounds on the same point: the first click sets the box, the second clears it, and
    // OnCheckChange must come once for each.
    for (bool expect : {true, false}) {
        MouseMove(Wnd(), Mid(box));
        Click(Wnd(), Mid(box));
        Advance(600); // no double click
        EXPECT_EQ(Edit->Checked(), expect);
        EXPECT_FALSE(Edit->Focused());
        EXPECT_EQ(Edit->SelStart(), -1);
        EXPECT_TRUE(Edit->Hint().empty());
    }
    EXPECT_EQ(changes, 2);
    // The list is a local that ends with the test body, before TearDown, so the link is taken off
    // first.
    Edit->SetImageList(nullptr);
}

TEST_F(TKivEditTest, ExtraButtonClicksOnlyWhenReleasedOverIt) {
    Edit->ExtraSet().SetShowExtra(true);
    int clicks = 0;
    Edit->OnBtnExtraClick = [&](TObject*) { ++clicks; };
    Edit->PaintBmp();
    const TRect btn = Edit->BtnExtraRect();
    // The plain button: 20 wide at the right, the text stops before it.
    EXPECT_EQ(btn, (TRect{200 - 20 - 2 - 2, 2, 200 - 2 - 2, 23}));
    // EditRight is a distance from the right edge: 200 - 24 = 176, the x at which the button {176,
    // 2, 196, 23} begins.
    EXPECT_EQ(Edit->EditRight(), 20 + 2 + 2);
    MouseMove(Wnd(), Mid(btn));
    MouseDown(Wnd(), Mid(btn));
    EXPECT_TRUE(Edit->BtnExtraDown());
    // The pointer leaves the button while the mouse button is held; the release at x 30 must then
    // end the press without a click.
    MouseMove(Wnd(), At(30, 12));
    MouseUp(Wnd(), At(30, 12));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(Edit->BtnExtraDown());
    EXPECT_EQ(Edit->SelEnd(), -1); // pressing the button started no selection drag
    Advance(600);
    MouseMove(Wnd(), Mid(btn));
    Click(Wnd(), Mid(btn));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(Edit->Focused()); // the button press takes no caret and no focus
}

TEST_F(TKivEditTest, SheetOfTheParts) {
    // For the eye: a check box, text with a selection, a captioned extra button.
    Edit->SetShowCheckBox(true);
    Edit->SetChecked(true);
    Edit->ExtraSet().SetShowExtra(true);
    Edit->ExtraSet().SetBtnWidth(40);
    Edit->ExtraSet().SetCaption("Send");
    Edit->OnBtnExtraColorSelect = [](TObject*, TColor& C) { C = plat::clSilver; };
    Edit->SetText("hello world");
    Edit->PaintBmp();
    Edit->SetFocus();
    Turn();
    // Positions lie between characters: 6 to 11 of "hello world" selects "world".
    Edit->SetSelStart(6);
    Edit->SetSelEnd(11);
    Edit->PaintBmp();
    // PALLO_KIV_SHEET_DIR must be a string literal, as it is joined with the file name at compile
    // time. The picture is compared with nothing; the two checks below are what can fail.
    plat::SavePngToFile(Edit->Bmp, PALLO_KIV_SHEET_DIR "/kiv_skinned_edit.png");
    EXPECT_TRUE(Edit->Inked(Edit->CheckRect()));
    EXPECT_LE(Edit->ContentRect().Right, Edit->BtnExtraRect().Left);
}

TEST_F(TKivEditTest, BorderColourByManagerFocusAndState) {
    struct Case {
        const char* Name;
        bool Manager;
        bool Focus;
        bool Enabled;
        TColor Expect;
    } const cases[] = {
        {"no manager", false, false, true, plat::clBlack},
        {"normal", true, false, true, 0x112233},
        {"focused", true, true, true, 0x445566},
        {"disabled", true, false, false, 0x778899},
    };
    for (const auto& c : cases) {
        // Lives for one round: it is destroyed before the next round builds its own, so no two
        // managers exist at once.
        std::unique_ptr<TKivColorManager> cm;
        if (c.Manager) {
            cm = std::make_unique<TKivColorManager>(nullptr);
            cm->Border()->SetNormal(0x112233);
            cm->Border()->SetActive(0x445566);
            cm->Border()->SetDisable(0x778899);
        }
        ASSERT_EQ(TKivColorManager::Default(), cm.get()) << c.Name;
        Edit->SetEnabled(c.Enabled);
        (c.Focus ? Edit : Other)->SetFocus();
        Turn();
        ASSERT_EQ(Edit->Focused(), c.Focus) << c.Name;
        TBitmap32 bmp(Edit->Width(), Edit->Height());
        // This grey is none of the expected colours, so a frame pixel that DrawDirectControl
        // leaves alone fails the comparison.
        bmp.Clear(plat::Color32(0x808080));
        Edit->DrawDirectControl(&bmp, bmp.BoundsRect(), bmp.BoundsRect());
        const int w = bmp.Width(), h = bmp.Height();
        const plat::TColor32 expect = plat::Color32(c.Expect);
        // The middles of the four sides and two opposite corners; at 200 x 25 these are (0, 12),
        // (199, 12), (100, 0), (100, 24), (0, 0) and (199, 24).
        for (const plat::TPoint p : {plat::TPoint{0, h / 2}, {w - 1, h / 2}, {w / 2, 0}, {w / 2, h - 1}, {0, 0},
                                     {w - 1, h - 1}})
            EXPECT_EQ(bmp.Pixel(p.X, p.Y), expect) << c.Name << " at " << p.X << "," << p.Y;
        // Inside the frame the edit's own colour.
        EXPECT_EQ(bmp.Pixel(1, 1), plat::Color32(plat::clWhite)) << c.Name;
        if (c.Focus) {
            plat::SavePngToFile(bmp, PALLO_KIV_SHEET_DIR "/kiv_edit_border_focused.png");
        }
    }
    Edit->SetEnabled(true);
}

TEST_F(TKivEditTest, AutoHiddenButtonKeepsItsPlaceAndClicks) {
    Edit->ExtraSet().SetShowExtra(true);
    Edit->ExtraSet().SetAutoHide(true);
    Edit->ExtraSet().SetCaption("go");
    int clicks = 0;
    Edit->OnBtnExtraClick = [&](TObject*) { ++clicks; };
    // White ground and a blue button: while the text is empty, a pixel of another colour inside
    // the rectangle would mean that the hidden button was drawn.
    Edit->SetColor(plat::clWhite);
    Edit->OnBtnExtraColorSelect = [](TObject*, TColor& C) { C = plat::clBlue; };
    Edit->PaintBmp();
    const TRect btn = Edit->BtnExtraRect();
    EXPECT_FALSE(Edit->Inked(btn)); // empty text: not drawn
    // The hidden button still takes 20 + 2 + 2 = 24 from the text, as much as a shown one.
    EXPECT_EQ(Edit->EditRight(), btn.Width() + 2 + 2);
    MouseMove(Wnd(), Mid(btn));
    Click(Wnd(), Mid(btn));
    EXPECT_EQ(clicks, 1);
    Edit->SetText("x");
    Edit->PaintBmp();
    EXPECT_EQ(Edit->Bmp.Pixel(btn.Left + 1, btn.Top + 1), plat::Color32(plat::clBlue));
}

TEST_F(TKivEditTest, IconFromTheListOrNone) {
    auto list = std::make_unique<TSquareList>(nullptr);
    Edit->SetImageList(list.get());
    Edit->SetImgIndex(-1);
    // A graph skin is not used while an image list is set, even with no image from the list.
    TKivSkinItem& graph = Skins->AddSkinItem();
    TBitmap32 red(16, 16);
    // Red for the skin, green for the list: the colour at (10, 12) later tells which of the two
    // was drawn.
    red.Clear(plat::Color32(plat::clRed));
    graph.SetBmp(red);
    graph.SetDefWidth(16);
    graph.SetDefHeight(16);
    Edit->SkinSet().SetGraph(0);
    Edit->PaintBmp();
    EXPECT_EQ(Edit->ImgRect(), (TRect{-1, -1, -1, -1}));
    EXPECT_EQ(Edit->EditLeft(), 2);
    EXPECT_FALSE(Edit->Inked({0, 0, 20, 25}));
    Edit->SetImgIndex(1);
    Edit->PaintBmp();
    // The 16 x 16 image follows the gap of 2 and is centred in the height of 25: (25 - 16) / 2 = 4
    // in whole numbers.
    EXPECT_EQ(Edit->ImgRect(), (TRect{2, 4, 18, 20}));
    EXPECT_EQ(Edit->EditLeft(), 2 + 16 + 2);
    EXPECT_EQ(Edit->Bmp.Pixel(10, 12), plat::Color32(plat::clGreen));
    int clicks = 0;
    Edit->OnImgListClick = [&](TObject*) { ++clicks; };
    Edit->SetImgListHint("find");
    MouseMove(Wnd(), Mid(Edit->ImgRect()));
    EXPECT_TRUE(Edit->ImgOver());
    EXPECT_EQ(Edit->Hint(), "find");
    Click(Wnd(), Mid(Edit->ImgRect()));
    EXPECT_EQ(clicks, 1);
    // Past the icon but still inside the edit, so the hover state and the hint must go on an
    // ordinary move, without a leave message.
    MouseMove(Wnd(), At(100, 12));
    EXPECT_FALSE(Edit->ImgOver());
    EXPECT_TRUE(Edit->Hint().empty());
    // Freeing the list clears the link.
    list.reset();
    EXPECT_EQ(Edit->ImageList(), nullptr);
    Edit->PaintBmp();
    EXPECT_EQ(Edit->EditLeft(), 2 + 16 + 2); // now the graph skin
    EXPECT_EQ(Edit->Bmp.Pixel(10, 12), plat::Color32(plat::clRed));
}

TEST_F(TKivEditTest, LeavingClearsTheHoverLooks) {
    Edit->ExtraSet().SetShowExtra(true);
    Edit->SetShowCheckBox(true);
    const auto normal = Pixels(Edit->PaintBmp());
    MouseMove(Wnd(), Mid(Edit->BtnExtraRect()));
    EXPECT_TRUE(Edit->BtnExtraOver());
    // Both parts belong to one control, so no leave message comes between them; the move itself
    // must take the hover off the button.
    MouseMove(Wnd(), Mid(Edit->CheckRect()));
    EXPECT_FALSE(Edit->BtnExtraOver());
    EXPECT_NE(Pixels(Edit->PaintBmp()), normal); // the hovered check box
    Edit->Perform(plat::CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(Pixels(Edit->PaintBmp()), normal);
    // Moving onto another control makes the layer send the leave.
    MouseMove(Wnd(), Mid(Edit->BtnExtraRect()));
    ASSERT_TRUE(Edit->BtnExtraOver());
    // The button still clicks beside a check box.
    int clicks = 0;
    Edit->OnBtnExtraClick = [&](TObject*) { ++clicks; };
    Click(Wnd(), Mid(Edit->BtnExtraRect()));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(Edit->Checked());
    MouseMove(Wnd(), {Other->Left() + 50, Other->Top() + 10});
    Turn();
    EXPECT_FALSE(Edit->BtnExtraOver());
}

TEST_F(TKivEditTest, BlinkingHintTimeline) {
    Edit->SetText("content");
    Edit->OnNeedPaint = [&](TObject*) { ++Edit->NeedPaint; };
    // A period of 300 ms and a count of 3 make six ticks: shown at 300, 900 and 1500, blank at 600
    // and 1200, over at 1800.
    Edit->ShowTxtHint("Saved", plat::clRed, 300, 3);
    EXPECT_EQ(Edit->NeedPaint, 0); // the old content stays until the first tick
    struct Phase {
        int At;
        bool Showing;
        // Falls when the hint goes off, not when it comes on: 3 at 300, 2 at 600 and still 2 at
        // 900.
        int Count;
    } const phases[] = {{300, true, 3},   {600, false, 2}, {900, true, 2},
                        {1200, false, 1}, {1500, true, 1}, {1800, false, 0}};
    int paints = 0;
    for (const Phase& p : phases) {
        Advance(300);
        EXPECT_EQ(Edit->TxtHintShowing(), p.Showing) << p.At;
        EXPECT_EQ(Edit->HintCount(), p.Count) << p.At;
        EXPECT_EQ(Edit->NeedPaint, ++paints) << p.At;
        Edit->PaintBmp();
        bool red = false, ink = Edit->Inked(Edit->ClientRect());
        for (int y = 0; y < Edit->Height() && !red; ++y)
            for (int x = 0; x < Edit->Width() && !red; ++x) {
                const auto c = Edit->Bmp.Pixel(x, y);
                red = plat::RedComponent(c) > 200 && plat::GreenComponent(c) < 100;
            }
        EXPECT_EQ(red, p.Showing) << p.At;
        // Blank phases draw nothing; after the last one the content is back.
        EXPECT_EQ(ink, p.Showing || p.At == 1800) << p.At;
    }
    Advance(900);
    EXPECT_EQ(Edit->NeedPaint, paints); // the timer has stopped
}

TEST_F(TKivEditTest, BoxSkinSetsTheInsetsAndPicksTheStateFrame) {
    // Five frames: normal, hover, down, disabled, focused.
    const std::vector<TColor> colors{plat::clRed, plat::clGreen, plat::clBlue, plat::clGray, plat::clYellow};
    TKivSkinItem& it = Skins->AddSkinItem();
    auto strip = std::make_unique<TBitmap32>(10 * 5, 10);
    for (int i = 0; i < 5; ++i)
        strip->FillRectS(TRect{i * 10, 0, i * 10 + 10, 10}, plat::Color32(colors[static_cast<size_t>(i)]));
    it.SetBmp(*strip);
    it.SetDefWidth(10);
    it.SetDefHeight(10);
    it.SetStateCount(5);
    // Four different numbers, so that mixed-up sides would show: left 3 gives EditLeft 5, right 4
    // gives EditRight 6, top 1 gives the top inset 1.
    it.Shadow().SetLeft(3);
    it.Shadow().SetTop(1);
    it.Shadow().SetRight(4);
    it.Shadow().SetBottom(2);
    Edit->SkinSet().SetBox(0);
    Edit->PaintBmp();
    EXPECT_EQ(Edit->EditLeft(), 2 + 3);
    EXPECT_EQ(Edit->EditRight(), 2 + 4);
    EXPECT_EQ(Edit->GetTextTopInset(), 1);
    EXPECT_EQ(Edit->Bmp.Pixel(100, 12), plat::Color32(plat::clRed));
    MouseMove(Wnd(), At(100, 12));
    Edit->PaintBmp();
    EXPECT_EQ(Edit->Bmp.Pixel(100, 3), plat::Color32(plat::clGreen));
    // The pointer is still over the edit, so the yellow frame below also shows that focus goes
    // before hover.
    Edit->SetFocus();
    Turn();
    Edit->PaintBmp();
    EXPECT_EQ(Edit->Bmp.Pixel(100, 3), plat::Color32(plat::clYellow));
}

TEST_F(TKivEditTest, TxtHintColourAndSkinSetAssign) {
    TColor asked = 0;
    // The hook receives the colour about to be used and may replace it; asked keeps what came in.
    Edit->OnTxtHintColorSelect = [&](TObject*, TColor& C) {
        asked = C;
        C = plat::clBlue;
    };
    Edit->SetTxtHint("type here");
    Edit->PaintBmp();
    EXPECT_EQ(asked, plat::clGrayText);
    Edit->SkinSet().SetInput(3);
    Edit->SkinSet().SetNumberChar(5);
    Edit->SkinSet().Popup().Item = 7;
    Other->SkinSet().Assign(&Edit->SkinSet());
    EXPECT_EQ(Other->SkinSet().Input(), 3);
    EXPECT_EQ(Other->SkinSet().NumberChar(), 5);
    EXPECT_EQ(Other->SkinSet().Popup().Item, 7);
    // The context menu takes the popup skin.
    EXPECT_EQ(Edit->PrepareEditMenu()->SkinSet().Item, 7);
}

// ---- the owner-drawn edit's hooks ----

TEST_F(TKivEditTest, CancelledMouseEventsStopTheEdit) {
    Edit->SetText("hello world");
    Edit->PaintBmp();
    // The handlers capture these by reference, so clearing one later lets that kind of event
    // through without a new handler.
    bool cancelDown = true, cancelMove = true, cancelUp = true;
    Edit->OnEditMouseDown = [&](TObject*, plat::TMouseButton, plat::TShiftState, int, int, bool& C) { C = cancelDown; };
    Edit->OnEditMouseMove = [&](TObject*, plat::TShiftState, int, int, bool& C) { C = cancelMove; };
    Edit->OnEditMouseUp = [&](TObject*, plat::TMouseButton, plat::TShiftState, int, int, bool& C) { C = cancelUp; };
    Click(Wnd(), At(30, 12));
    EXPECT_EQ(Edit->SelStart(), -1);
    EXPECT_FALSE(Edit->Focused()); // the inherited press did not run either
    Advance(600);
    cancelDown = false;
    MouseDown(Wnd(), At(30, 12));
    const int caret = Edit->SelStart();
    EXPECT_GT(caret, 0);
    EXPECT_TRUE(Edit->Focused());
    // The press was accepted and the button is held, so the cancelled move alone keeps a selection
    // from starting.
    MouseMove(Wnd(), At(80, 12));
    EXPECT_EQ(Edit->SelEnd(), -1); // no drag selection
    cancelMove = false;
    MouseMove(Wnd(), At(90, 12));
    EXPECT_GT(Edit->SelEnd(), caret);
    MouseUp(Wnd(), At(90, 12));
    // A cancelled right button opens no menu.
    Edit->SetShowEditMenu(true);
    // Press and move are let through by now while cancelUp is still true: the menu depends on the
    // release.
    Click(Wnd(), At(30, 12), plat::TMouseButton::Right);
    EXPECT_FALSE(Edit->IsMenuShow());
    cancelUp = false;
    Advance(600);
    Click(Wnd(), At(30, 12), plat::TMouseButton::Right);
    EXPECT_TRUE(Edit->IsMenuShow());
}

TEST_F(TKivEditTest, IBeamOnlyOverTheTextArea) {
    Edit->SetText("abc");
    Edit->PaintBmp();
    MouseMove(Wnd(), At(50, 12));
    EXPECT_EQ(Edit->Cursor(), plat::crIBeam);
    MouseMove(Wnd(), At(1, 12)); // on the left inset
    EXPECT_EQ(Edit->Cursor(), plat::crDefault);
    Edit->ExtraSet().SetShowExtra(true);
    Edit->PaintBmp();
    MouseMove(Wnd(), Mid(Edit->BtnExtraRect()));
    EXPECT_EQ(Edit->Cursor(), plat::crDefault);
}

TEST_F(TKivEditTest, DialogCodeWantsTabOnceInVirtualDraw) {
    EXPECT_EQ(Edit->Perform(plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTARROWS);
    Edit->SetVirtualDraw(true);
    EXPECT_EQ(Edit->Perform(plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTARROWS | plat::DLGC_WANTTAB);
    // Character 9 is the tab. One tab typed in virtual drawing sets NoTabHandle, and the next
    // query leaves the tab out of the wanted keys, which gives it back to dialog navigation.
    Edit->Perform(plat::WM_CHAR, 9, 0);
    EXPECT_TRUE(Edit->NoTabHandle());
    EXPECT_EQ(Edit->Perform(plat::WM_GETDLGCODE, 0, 0), plat::DLGC_WANTARROWS);
    Edit->SetVirtualDraw(false);
}

TEST_F(TKivEditTest, DoubleClickSelectsTheWord) {
    Edit->SetText("hello world");
    Edit->PaintBmp();
    // WidthOf(0, 8) measures "hello wo"; one pixel further lies in the ninth character.
    const int x = Edit->ContentRect().Left + Edit->WidthOf(0, 8) + 1; // on the "r"
    Click(Wnd(), At(x, 12));
    // No Advance between the two clicks, so they count as a double click.
    Click(Wnd(), At(x, 12));
    // 5, not 6: the selection takes in the space before "world".
    EXPECT_EQ(Edit->SelStart(), 5);
    EXPECT_EQ(Edit->SelEnd(), 11);
}

TEST_F(TKivEditTest, MenuCaptionsFromTheCaptionHintManagerAndOwnerEvents) {
    struct TDeco : TKivFormComponent {
        TDeco() : TKivFormComponent(nullptr) {}
    } deco;
    TKivCaptionHintManager hints(nullptr);
    hints.EditCaptionSet().SetUndo("Rückgängig");
    hints.EditCaptionSet().SetSelAll("Alles");
    deco.SetCaptionHintManager(&hints);
    Edit->SetDDForm(&deco);
    int inits = 0, popups = 0;
    // Expected once, when the items are made, while OnOwnerMenuPopup comes with each of the two
    // PrepareEditMenu calls.
    Edit->OnOwnerMenuInit = [&](TObject*, TKivPopupMenu*& M) {
        ++inits;
        EXPECT_EQ(M->Count(), 8);
    };
    Edit->OnOwnerMenuPopup = [&](TObject*, TKivPopupMenu*&) { ++popups; };
    TKivPopupMenu* menu = Edit->PrepareEditMenu();
    Edit->PrepareEditMenu();
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(popups, 2);
    EXPECT_EQ(menu->MenuItems().GetItemByName("MCancel")->Caption(), "Rückgängig");
    EXPECT_EQ(menu->MenuItems().GetItemByName("MSelAll")->Caption(), "Alles");
    EXPECT_EQ(menu->MenuItems().GetItemByName("MCopy")->Caption(), "Copy");
    // Captions are read once, when the items are made.
    hints.EditCaptionSet().SetCopy("Kopieren");
    EXPECT_EQ(Edit->PrepareEditMenu()->MenuItems().GetItemByName("MCopy")->Caption(), "Copy");
    // The decoration and the hints are locals and the edit outlives both, so the links are removed
    // while all of them still exist.
    Edit->SetDDForm(nullptr);
    deco.SetCaptionHintManager(nullptr);
}

TEST_F(TKivEditTest, FontHookChangesWhatIsPaintedAndMeasured) {
    Edit->SetText("AVAWaT");
    Edit->PaintBmp();
    const int small = Edit->WidthOf(0, 6);
    Edit->OnFontSelect = [](TObject*, TFont* F) { F->SetHeight(-20); };
    Edit->PaintBmp();
    // A separate font with the hook's height gives the expected width without going through the
    // edit.
    plat::TFont big;
    big.Assign(Edit->Font());
    big.SetHeight(-20);
    EXPECT_GT(Edit->WidthOf(0, 6), small);
    EXPECT_EQ(Edit->WidthOf(0, 6), plat::TextExtent(big, "AVAWaT").cx);
    // A click lands by the painted widths.
    Edit->SetCaretByX(Edit->ContentRect().Left + Edit->WidthOf(0, 3) + 1);
    EXPECT_EQ(Edit->SelStart(), 3);
}

} // namespace
