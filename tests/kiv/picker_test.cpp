// The three Kiv pickers on the headless window layer: the face, the drop-down
// (size, placement on the picker's monitor, scrolling, the slide, the close
// paths through the DD form decorator), and each picker's own list and value,
// with a fake font port and a fake colour dialog; a few checks against the
// real fontconfig with the tests' font configuration.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/font_list.h"
#include "platform/graphics/image_file.h"
#include "platform/window/window.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/color_picker.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/font_picker.h"
#include "ui/KivUI/font_size_picker.h"
#include "ui/KivUI/std_form.h"

using namespace plat;
using namespace kiv;
using namespace test_support;

namespace {

// Done before main, so the tests that ask the real fontconfig, and the text drawn in all others,
// use the pinned fonts.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

// Answers what the test scripted.
class TFakeFonts : public IFontEnumerator {
public:
    // Registers itself as the process-wide enumerator for as long as it lives. Tests that want the
    // real fontconfig set the enumerator to null for a while and must put this one back.
    TFakeFonts() { SetFontEnumerator(this); }
    ~TFakeFonts() override { SetFontEnumerator(nullptr); }
    std::vector<TFontFace> Screen;
    std::vector<TFontFace> Faces;
    bool HasPrinter = false;
    std::vector<TFontFace> Printer;
    // One entry for each FamilyFaces call. Its size tells whether a size picker rebuilt its list.
    std::vector<std::string> Asked;

    std::vector<TFontFace> ScreenFamilies() override { return Screen; }
    // Both spellings give the same faces, so a test that only changes the case checks the picker's
    // comparison of names and not the lookup. Other names count as not installed.
    std::vector<TFontFace> FamilyFaces(const std::string& Family) override {
        Asked.push_back(Family);
        return Family == "Known" || Family == "known" ? Faces : std::vector<TFontFace>{};
    }
    // Fills the list even when it returns false. A picker that ignored the result would show the
    // printer's fonts without a printer.
    bool PrinterFamilies(std::vector<TFontFace>& F) override {
        F = Printer;
        return HasPrinter;
    }
};

TFontFace Family(const std::string& Name, int Type = TRUETYPE_FONTTYPE, uint8_t CharSet = ANSI_CHARSET,
                 uint8_t Pitch = VARIABLE_PITCH) {
    TFontFace f;
    f.FaceName = Name;
    f.FontType = Type;
    f.CharSet = CharSet;
    f.PitchAndFamily = Pitch;
    return f;
}

// Turns points into pixels at 96 dpi: 10 points become 13.33 pixels, which the size picker has to
// turn back into 10.
TFontFace Raster(double Points) {
    TFontFace f = Family("Known", RASTER_FONTTYPE);
    f.PixelSize = Points * 96 / 72;
    return f;
}

// The names start at F100, so they have equal length and sort like their indices: F115 is row 15.
std::vector<TFontFace> Families(int N) {
    std::vector<TFontFace> out;
    for (int i = 0; i < N; ++i)
        out.push_back(Family("F" + std::to_string(100 + i)));
    return out;
}

class PickerTest : public TVclFixture {
protected:
    // The monitors and per-pixel alpha are set before a list opens, as its placement and its
    // shadow depend on them. The base set-up comes first because Backend() is used right after it.
    void SetUp() override {
        TVclFixture::SetUp();
        SetMonitors(false);
        Backend().SetPerPixelAlpha(true);
        Form = ShowForm({100, 100, 500, 400});
        Form->SetFocus();
        Turn();
    }
    // Handles what the test left in the queue while the form and its pickers still exist.
    void TearDown() override {
        Turn();
        TVclFixture::TearDown();
    }
    // The primary monitor loses 40 pixels at the bottom to its work area and ends at 1040. The
    // second one, to its right, is taller and ends at 2120.
    void SetMonitors(bool Two) {
        TMonitorInfo m;
        m.Bounds = {0, 0, 1920, 1080};
        m.WorkArea = {0, 0, 1920, 1040};
        m.Primary = true;
        std::vector<TMonitorInfo> all{m};
        if (Two) {
            TMonitorInfo s;
            s.Bounds = {1920, 0, 3840, 2160};
            s.WorkArea = {1920, 0, 3840, 2120};
            all.push_back(s);
        }
        Backend().SetMonitors(all);
    }
    // The form owns each picker, so the tests never delete one. The parent is a separate matter
    // and may be another window.
    template <class T> T* Place(const TRect& Bounds, TWinControl* Parent = nullptr) {
        T* p = new T(Form);
        p->SetBoundsRect(Bounds);
        p->SetParent(Parent ? Parent : Form);
        return p;
    }
    // The fake's families must be in place before the picker is created and fills its list.
    TKivFontComboBox* FontList(int N, const TRect& Bounds = {10, 10, 110, 35}) {
        Fonts.Screen = Families(N);
        return Place<TKivFontComboBox>(Bounds);
    }
    // Null until the picker has opened for the first time, since the drop-down form is made on
    // demand.
    HWND Drop(TKivPickerBase* P) const { return P->DropForm() ? P->DropForm()->Handle() : nullptr; }
    // Screen coordinates of the whole window, including the soft shadow around the visible list.
    TRect DropRect(TKivPickerBase* P) const {
        TRect r;
        GetWindowRect(Drop(P), r);
        return r;
    }
    TPoint Mid(const TRect& R) const { return {(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2}; }
    // A click on the face, through the form's window.
    void ClickFace(TKivPickerBase* P, TPoint At = {50, 12}) {
        const TPoint f{P->Left() + At.X, P->Top() + At.Y};
        MouseMove(Form->Handle(), f);
        Click(Form->Handle(), f);
    }
    // ItemRect is in the drop-down's coordinates and usable only for a row that is laid out, so
    // the list must be open and scrolled to that row.
    void ClickRow(TKivPickerBase* P, int Index) {
        const TPoint m = Mid(P->Items(Index)->ItemRect);
        MouseMove(Drop(P), m);
        Click(Drop(P), m);
    }

    // Lives as long as the fixture object, so it is still registered while TearDown runs.
    TFakeFonts Fonts;
    TForm* Form = nullptr;
};

// ---- the face ----

TEST_F(PickerTest, ButtonRectangleByLook) {
    // In each case the right edge is 96, four pixels inside the face. The top centres the glyph
    // with integer division: height 8 in 25 gives 8, 16 gives 4 and 14 gives 5; the arrow sits two
    // pixels higher, at 6.
    auto* p = FontList(3);
    struct {
        bool Svg;
        TKivComBoxBtnStyle Style;
        int BW, BH;
        TRect Expect;
    } cases[] = {
        {false, FcsTriangle, 0, 0, {86, 8, 96, 16}}, {false, FcsRect, 0, 0, {86, 8, 96, 16}},
        {false, FcsArrow, 0, 0, {88, 6, 96, 14}},    {false, FcsTriangle, 16, 16, {80, 4, 96, 20}},
        {true, FcsArrow, 0, 0, {82, 5, 96, 19}},
    };
    TBitmap32 bmp(100, 25);
    for (auto& c : cases) {
        p->SetUseSvgRes(c.Svg);
        p->SetBtnStyle(c.Style);
        // Drops the handler of the case before, so only the case with its own size asks for one.
        p->OnBtnGetSize = nullptr;
        if (c.BW) p->OnBtnGetSize = [&](TObject*, int& W, int& H) { W = c.BW, H = c.BH; };
        // Drawing works out the button rectangle; without it BtnRect would still hold the former
        // look.
        p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
        EXPECT_EQ(p->BtnRect(), c.Expect) << c.Svg << " " << c.Style;
    }
}

TEST_F(PickerTest, GlyphColourWithoutManagerAndClNoneHidesIt) {
    auto* p = FontList(3);
    p->SetUseSvgRes(false);
    p->SetBtnStyle(FcsRect);
    p->SetEnabled(false);
    TBitmap32 bmp(100, 25);
    bmp.Clear(Color32(255, 255, 255));
    p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
    // This point lies inside the 86 to 96 by 8 to 16 glyph of the 100 by 25 face. The white ground
    // makes a glyph that was left out visible as well.
    EXPECT_EQ(bmp.Pixel(90, 12), Color32(0, 0, 0));
    EXPECT_EQ(p->GetBorderColor(), 0);
    bmp.Clear(Color32(255, 255, 255));
    p->OnBtnColorSelect = [](TObject*, TColor& C) { C = clNone; };
    p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
    EXPECT_EQ(bmp.Pixel(90, 12), Color32(255, 255, 255));
}

// OnBtnClick counts toggles and not presses: opening from anywhere on the face is one, a click
// beside the button of an open list is none, and closing with the button is the second.
TEST_F(PickerTest, FaceClickTogglesAndOnlyTheButtonClosesAnOpenList) {
    auto* p = FontList(3);
    int clicks = 0;
    p->OnBtnClick = [&](TObject*) { ++clicks; };
    Backend().ClearPresents();
    ClickFace(p, {20, 12}); // anywhere on the face opens
    ASSERT_TRUE(p->FormShowing());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(p->Focused(), true);
    ClickFace(p, {20, 12}); // elsewhere on the face only keeps the focus
    EXPECT_TRUE(p->FormShowing());
    EXPECT_EQ(clicks, 1);
    ClickFace(p, Mid(p->BtnRect())); // the button closes
    EXPECT_FALSE(p->FormShowing());
    EXPECT_EQ(clicks, 2);
}

TEST_F(PickerTest, RightClickOnTheButtonTogglesToo) {
    auto* p = FontList(3);
    // Before the first paint the rectangle has a negative Left. The fallback equals the one
    // checked for the SVG look on a face of this size.
    const TPoint b = Mid(p->BtnRect().Left < 0 ? TRect{82, 5, 96, 19} : p->BtnRect());
    ClickFace(p); // paints once, so the button rectangle is known
    ClickFace(p, b);
    ASSERT_FALSE(p->FormShowing());
    const TPoint f{p->Left() + b.X, p->Top() + b.Y};
    MouseMove(Form->Handle(), f);
    Click(Form->Handle(), f, TMouseButton::Right);
    EXPECT_TRUE(p->FormShowing());
}

// The click that closes the first list must not be used up by that: the same press has to reach
// the second picker and open it.
TEST_F(PickerTest, OneClickOnAnotherPickerMovesTheList) {
    auto* a = FontList(3);
    auto* b = FontList(3, {200, 10, 300, 35});
    ClickFace(a);
    ASSERT_TRUE(a->FormShowing());
    ClickFace(b);
    EXPECT_FALSE(a->FormShowing());
    EXPECT_TRUE(b->FormShowing());
    EXPECT_TRUE(b->Focused());
}

TEST_F(PickerTest, LosingTheFocusClosesTheList) {
    auto* p = FontList(3);
    auto* other = Place<TTestEdit>({200, 10, 260, 30});
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    other->SetFocus();
    // The list may close through posted messages, so they are handled before the check.
    Turn();
    EXPECT_FALSE(p->FormShowing());
}

// ---- the drop-down: size, scroll bar, placement ----

TEST_F(PickerTest, ScrollBarOnlyAboveDropDownCount) {
    // Eight rows equal the default row limit and need no bar; the ninth is one too many.
    auto* eight = FontList(8);
    ClickFace(eight);
    EXPECT_EQ(eight->VerDirectScroll(), nullptr);
    ClickFace(eight, Mid(eight->BtnRect()));

    auto* nine = FontList(9, {10, 50, 110, 75});
    ClickFace(nine);
    TKivScrollBar* bar = nine->VerDirectScroll();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->Visible());
    // Max is the last index and not the number of rows. With 9 rows and a page of 8, the bar can
    // stand at 0 or 1.
    EXPECT_EQ(bar->Max(), 8);
    EXPECT_EQ(bar->PageSize(), 8);
    EXPECT_EQ(bar->Width(), 6);
}

TEST_F(PickerTest, DefaultListSizeAndPlacementBelowThePicker) {
    auto* p = FontList(20);
    ClickFace(p);
    // 8 rows of 22 + 2, one more gap, shadows of 6; no border without a colour manager.
    EXPECT_EQ(p->BorderWidth(), 0);
    const TRect r = DropRect(p);
    // The picker's bottom left corner is (110,135) on screen. The window starts 6 pixels up and
    // left of it, so that the visible list and not the shadow touches the picker. The width is 100
    // + 12 = 112 and the height 192 + 2 + 12 = 206.
    EXPECT_EQ(r, (TRect{110 - 6, 135 - 6, 110 - 6 + 112, 135 - 6 + 8 * 24 + 2 + 12}));
    EXPECT_FALSE(p->OpenedUpward());
    // At most DropDownCount rows are laid, whatever the scroll position.
    p->VerDirectScroll()->SetPosition(7);
    p->RepaintDropDown();
    int laid = 0;
    // Rows outside the view get a negative Top, so counting the others counts the laid rows. With
    // the position at 7, row 7 is the first, below the shadow and one gap.
    for (int i = 0; i < p->ItemCount(); ++i)
        laid += p->Items(i)->ItemRect.Top >= 0;
    EXPECT_EQ(laid, 8);
    EXPECT_EQ(p->Items(7)->ItemRect.Top, 6 + 2);
    // A border from the colour event adds two pixels.
    ClickFace(p, Mid(p->BtnRect()));
    // The colours are asked for when the list opens, so the list was closed before the handler is
    // set.
    p->OnFormColorSelect = [](TObject*, TColor& B, TColor&) { B = clRed; };
    ClickFace(p);
    EXPECT_EQ(DropRect(p).Height(), 2 + 8 * 24 + 2 + 12);
}

// The font list adds both shadows to the picker's width. Here the 80 pixels are the whole window,
// shadows included, while its left edge is still moved out by 6.
TEST_F(PickerTest, FontSizeListIsAsWideAsThePicker) {
    Fonts.Faces = {Family("Known")};
    auto* p = Place<TKivFontSizeCombobox>({10, 10, 90, 35});
    p->SetFontName("Known");
    ClickFace(p);
    EXPECT_EQ(DropRect(p).Width(), 80);
    EXPECT_EQ(DropRect(p).Left, 110 - 6);
}

// A radius of 8 must shift the rows' right edge and the bar left by 4. It is set while the list is
// closed, so the next opening lays everything out with it.
TEST_F(PickerTest, FormRoundMovesRowEdgeAndBarByHalfTheRadius) {
    auto* p = FontList(20);
    ClickFace(p);
    const int right = p->Items(0)->ItemRect.Right;
    const int bar = p->VerDirectScroll()->Left();
    ClickFace(p, Mid(p->BtnRect()));
    p->Setting().SetFormRound(8);
    ClickFace(p);
    EXPECT_EQ(p->Items(0)->ItemRect.Right, right - 4);
    EXPECT_EQ(p->VerDirectScroll()->Left(), bar - 4);
    // From the right: the shadow of 6, the bar of 6 and the gap of 2 leave 98 of the 112 pixels.
    EXPECT_EQ(right, 112 - 2 - 6 - 6);
}

// The picker spans 910 to 935 on screen. Below it the 194 visible pixels would end at 1129, beyond
// the work area's 1040, so the list goes above.
TEST_F(PickerTest, NearTheWorkAreasBottomTheListOpensUpward) {
    Form->SetBounds(100, 900, 400, 120);
    Turn();
    auto* p = FontList(20);
    ClickFace(p);
    ASSERT_TRUE(p->OpenedUpward());
    const TRect r = DropRect(p);
    // The visible part ends at the picker's top edge (screen 910).
    EXPECT_EQ(r.Bottom - 6, 910);
}

// The picker's bottom is at 1035, so the list would end near 1229. That is too low for the primary
// monitor but well inside the 2120 of the one the picker is on.
TEST_F(PickerTest, TheSecondMonitorsWorkAreaDecides) {
    SetMonitors(true);
    Form->SetBounds(2000, 1000, 400, 300);
    Turn();
    auto* p = FontList(20);
    ClickFace(p);
    // Below the primary's work area, but the picker's monitor has room.
    EXPECT_FALSE(p->OpenedUpward());
    EXPECT_EQ(DropRect(p).Top, 1035 - 6);
}

TEST_F(PickerTest, WithoutPerPixelAlphaNoShadow) {
    Backend().SetPerPixelAlpha(false);
    auto* p = FontList(20);
    ClickFace(p);
    EXPECT_EQ(p->ShadowMargins(), (TRect{0, 0, 0, 0}));
    // Without margins the window is exactly the visible list: as wide as the picker, starting at
    // its bottom edge, 194 high.
    EXPECT_EQ(DropRect(p), (TRect{110, 135, 210, 135 + 8 * 24 + 2}));
    const TBitmap32* pic = Backend().LastPicture(Drop(p));
    ASSERT_NE(pic, nullptr);
    // The top byte is alpha. The corner, nearly transparent with a shadow, has to be opaque here.
    EXPECT_EQ(pic->Pixel(0, 0) >> 24, 255u);
}

TEST_F(PickerTest, ShadowIsSoftAroundTheList) {
    auto* p = FontList(3);
    ClickFace(p);
    const TBitmap32* pic = Backend().LastPicture(Drop(p));
    ASSERT_NE(pic, nullptr);
    EXPECT_LT(pic->Pixel(0, 0) >> 24, 16u);
    // Column 3 is in the middle of the 6-pixel shadow strip, so its alpha must be strictly between
    // nothing and full.
    const uint32_t edge = pic->Pixel(3, pic->Height() / 2) >> 24;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    EXPECT_EQ(pic->Pixel(20, pic->Height() / 2), Color32(255, 255, 255));
}

// Topmost is decided at each opening. The form's style changes while the list is closed, and the
// same picker then opens a topmost window.
TEST_F(PickerTest, StayOnTopFormGetsATopmostList) {
    auto* p = FontList(3);
    ClickFace(p);
    EXPECT_FALSE(Backend().Native(Drop(p))->TopMost);
    ClickFace(p, Mid(p->BtnRect()));
    Form->SetFormStyle(fsStayOnTop);
    Turn();
    ClickFace(p);
    EXPECT_TRUE(Backend().Native(Drop(p))->TopMost);
}

TEST_F(PickerTest, TheListNeverTakesTheFocus) {
    auto* p = FontList(20);
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    EXPECT_TRUE(IsPopupWindow(Drop(p)));
    MouseMove(Drop(p), Mid(p->Items(1)->ItemRect));
    // The checks come between press and release, the moment at which an ordinary window would have
    // taken the activation.
    MouseDown(Drop(p), Mid(p->Items(1)->ItemRect));
    EXPECT_EQ(GetActiveWindow(), Form->Handle());
    EXPECT_TRUE(p->Focused());
    MouseUp(Drop(p), Mid(p->Items(1)->ItemRect));
    EXPECT_EQ(p->FontName(), "F101");
}

TEST_F(PickerTest, ScaledMetricsAboveFactorOne) {
    auto* p = FontList(20);
    p->SetDfactor(1.5);
    p->SetUseSvgRes(false);
    TBitmap32 bmp(100, 25);
    p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
    // The 10 by 8 glyph grows to 15 by 12. It ends at 94 and starts at (25 - 12) / 2 = 6.
    EXPECT_EQ(p->BtnRect(), (TRect{100 - 3 - 3 - 15, 6, 100 - 6, 18}));
    ClickFace(p);
    // Rows of 33 with gaps of 3, shadows of 9, a bar of 9.
    EXPECT_EQ(DropRect(p).Height(), 8 * 36 + 3 + 18);
    EXPECT_EQ(DropRect(p).Width(), 100 + 18);
    EXPECT_EQ(p->VerDirectScroll()->Width(), 9);
    EXPECT_EQ(p->Items(0)->ItemRect, (TRect{9 + 3, 9 + 3, 118 - 3 - 9 - 9, 9 + 3 + 33}));
}

TEST_F(PickerTest, FormAlphaGoesOutAsTheConstantAlpha) {
    auto* p = FontList(3);
    p->Setting().SetFormAlpha(200);
    Backend().ClearPresents();
    ClickFace(p);
    auto presents = Backend().PresentsOf(Drop(p));
    ASSERT_FALSE(presents.empty());
    EXPECT_EQ(presents.back().ConstantAlpha, 200);
    // The list is still open: a new alpha has to be presented at once, without another opening.
    p->Setting().SetFormAlpha(255);
    EXPECT_EQ(Backend().PresentsOf(Drop(p)).back().ConstantAlpha, 255);
}

// ---- scrolling ----

TEST_F(PickerTest, FirstVisibleIndexRule) {
    auto* p = FontList(20);
    ClickFace(p);
    struct {
        int Pos, Count, First;
    } cases[] = {{0, 8, 0}, {5, 8, 5}, {12, 8, 12}, {30, 8, 12}, {12, 10, 10}, {12, 12, 12}, {4, 5, 4}, {6, 5, 6}};
    for (auto& c : cases) {
        // The page goes back to 8 first, so each position is limited in the same way: with 20
        // rows, 30 becomes 12. The case's own count is applied after that; position 12 with 10
        // rows then gives 20 - 10 = 10.
        p->Setting().SetDropDownCount(8);
        p->VerDirectScroll()->SetPosition(c.Pos);
        p->Setting().SetDropDownCount(c.Count);
        EXPECT_EQ(p->FirstVisibleIndex(), c.First) << c.Pos << "/" << c.Count;
    }
    p->Setting().SetDropDownCount(8);
    // From position 3 the eight visible rows are 3 to 10. The negative index stands for no row at
    // all.
    p->VerDirectScroll()->SetPosition(3);
    EXPECT_FALSE(p->ItemVisible(-1));
    EXPECT_FALSE(p->ItemVisible(2));
    EXPECT_TRUE(p->ItemVisible(3));
    EXPECT_TRUE(p->ItemVisible(10));
    EXPECT_FALSE(p->ItemVisible(11));
}

// F115 is row 15. Position 8 shows rows 8 to 15, so the view moves just as far as needed to
// include the value.
TEST_F(PickerTest, OpeningScrollsTheValueIntoViewAsTheLastRow) {
    auto* p = FontList(20);
    p->SetFontName("F115");
    ClickFace(p);
    EXPECT_EQ(p->VerDirectScroll()->Position(), 15 - 8 + 1);
    EXPECT_EQ(p->ItemIndex(), 15);
}

// The return value says whether the picker used the message. Without a bar it must be false, so
// that the wheel is left to others.
TEST_F(PickerTest, WheelScrollsTheListWithABarOnly) {
    auto* p = FontList(20);
    ClickFace(p);
    const TRect r = DropRect(p);
    // One notch down moves the list by one row.
    Wheel(Mid(r), -1, Drop(p));
    EXPECT_EQ(p->VerDirectScroll()->Position(), 1);
    // Over the form, through its decorator's offer.
    TMessage m{WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 0, 0};
    EXPECT_TRUE(p->DoWithMouseWhell(m));
    EXPECT_EQ(p->VerDirectScroll()->Position(), 2);
    auto* few = FontList(3, {10, 50, 110, 75});
    ClickFace(few);
    EXPECT_FALSE(few->DoWithMouseWhell(m));
}

// ---- the list's pointer ----

TEST_F(PickerTest, ReleaseOverAnotherRowSelectsThatRow) {
    auto* p = FontList(5);
    int changes = 0;
    p->OnChange = [&](TObject*) { ++changes; };
    ClickFace(p);
    MouseMove(Drop(p), Mid(p->Items(1)->ItemRect));
    MouseDown(Drop(p), Mid(p->Items(1)->ItemRect));
    EXPECT_EQ(p->MouseItemDown(), p->Items(1));
    MouseMove(Drop(p), Mid(p->Items(3)->ItemRect));
    MouseUp(Drop(p), Mid(p->Items(3)->ItemRect));
    EXPECT_EQ(p->FontName(), "F103");
    EXPECT_EQ(p->ItemIndex(), 3);
    // One event for the whole gesture, and none for the pressed row.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(p->FormShowing());
    EXPECT_EQ(p->MouseItemOver(), nullptr);
}

// The point (2,2) still belongs to the window but lies in the 6-pixel shadow. The release forgets
// the pressed row and selects nothing.
TEST_F(PickerTest, ReleaseOutsideEveryRowKeepsTheListOpen) {
    auto* p = FontList(5);
    ClickFace(p);
    MouseMove(Drop(p), Mid(p->Items(1)->ItemRect));
    MouseDown(Drop(p), Mid(p->Items(1)->ItemRect));
    MouseMove(Drop(p), {2, 2}); // the shadow
    MouseUp(Drop(p), {2, 2});
    EXPECT_TRUE(p->FormShowing());
    EXPECT_EQ(p->MouseItemDown(), nullptr);
    EXPECT_EQ(p->FontName(), "");
}

TEST_F(PickerTest, HotRowPaintsAndLeaveClearsIt) {
    auto* p = FontList(5);
    ClickFace(p);
    const TRect row = p->Items(2)->ItemRect;
    MouseMove(Drop(p), Mid(row));
    EXPECT_EQ(p->MouseItemOver(), p->Items(2));
    const TBitmap32* pic = Backend().LastPicture(Drop(p));
    // A corner of the row, away from the text, shows the highlight colour alone.
    EXPECT_EQ(pic->Pixel(row.Left + 1, row.Top + 1), Color32(0xA6, 0xCA, 0xF0));
    MouseMove(Form->Handle(), {300, 250});
    EXPECT_EQ(p->MouseItemOver(), nullptr);
}

// ---- closing through the form decorator ----

// The same on a DD form (false) and on a standard form (true).
class PickerDecoratedTest : public PickerTest, public testing::WithParamInterface<bool> {
protected:
    // The decorator needs the form from the base set-up. No form stream is read here, so Loaded is
    // called by hand to finish its set-up. Both kinds are then used through their common base.
    void SetUp() override {
        PickerTest::SetUp();
        if (GetParam()) {
            auto* std = new TKivStdForm(Form);
            std->Loaded();
            Deco = std;
        } else {
            auto* dd = new TKivDDForm(Form);
            dd->Loaded();
            Deco = dd;
        }
        Turn();
    }
    // SetDDForm is the link that lets the decorator know about the picker's open list and offer it
    // the wheel and the close events.
    TKivFontComboBox* Decorated(int N, const TRect& Bounds) {
        auto* p = FontList(N, Bounds);
        p->SetDDForm(Deco);
        return p;
    }
    TKivFormComponent* Deco = nullptr;
};

// Runs every PickerDecoratedTest twice and names the runs after the decorator, so a failure tells
// which one it was.
INSTANTIATE_TEST_SUITE_P(DDAndStd, PickerDecoratedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& I) { return I.param ? "StdForm" : "DDForm"; });

TEST_P(PickerDecoratedTest, TheWheelOverTheFormScrollsAnOpenList) {
    auto* p = Decorated(20, {20, 40, 120, 65});
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    const int before = p->VerDirectScroll()->Position();
    // The point is on the form, right of both the picker and its list. The wheel can therefore
    // reach the list only through the decorator.
    Wheel({Form->Left() + 300, Form->Top() + 200}, -1, Form->Handle());
    Turn();
    EXPECT_EQ(p->VerDirectScroll()->Position(), before + 1);
    EXPECT_TRUE(p->FormShowing());
}

// Toggle opens the lists from code, without a mouse press or a focus change by click. What closes
// the first list is the decorator hearing of the second.
TEST_P(PickerDecoratedTest, ASecondPickersListClosesTheFirst) {
    auto* a = Decorated(3, {20, 40, 120, 65});
    auto* b = Decorated(3, {200, 40, 300, 65});
    a->Toggle();
    Turn();
    ASSERT_TRUE(a->FormShowing());
    EXPECT_TRUE(Deco->IsMenuShow());
    b->Toggle();
    Turn();
    EXPECT_FALSE(a->FormShowing());
    EXPECT_TRUE(b->FormShowing());
    b->CloseDropDown();
    EXPECT_FALSE(Deco->IsMenuShow());
}

// Three separate ways to close, each starting from a newly opened list: a press on the caption, a
// move of the form, and the loss of the application's focus.
TEST_P(PickerDecoratedTest, FormPressMoveAndAppDeactivationClose) {
    auto* p = Decorated(3, {20, 40, 120, 65});
    const HWND f = Form->Handle();
    p->Toggle();
    Turn();
    ASSERT_TRUE(p->FormShowing());
    SendMessage(f, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    Turn();
    EXPECT_FALSE(p->FormShowing());

    p->Toggle();
    Turn();
    ASSERT_TRUE(p->FormShowing());
    Form->SetBounds(150, 120, 400, 300);
    Turn();
    EXPECT_FALSE(p->FormShowing());

    p->Toggle();
    Turn();
    ASSERT_TRUE(p->FormShowing());
    Backend().SetNativeFocus(nullptr);
    Turn();
    EXPECT_FALSE(p->FormShowing());
    EXPECT_FALSE(Deco->IsMenuShow());
}

// The press alone has to close the first list, which is why it is checked before the release. The
// release completes the click, and the second picker opens.
TEST_P(PickerDecoratedTest, PressingAnotherKivControlCloses) {
    auto* p = Decorated(3, {20, 40, 120, 65});
    auto* other = Decorated(3, {200, 40, 300, 65});
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    MouseMove(Form->Handle(), {210, 50});
    MouseDown(Form->Handle(), {210, 50});
    Turn();
    EXPECT_FALSE(p->FormShowing());
    MouseUp(Form->Handle(), {210, 50});
    EXPECT_TRUE(other->FormShowing());
}

// ---- the slide ----

TEST_F(PickerTest, DropAnimateSlidesOutOfThePickersEdge) {
    // The second round puts the form at the bottom of the work area, where the list opens upward.
    for (bool up : {false, true}) {
        if (up) {
            Form->SetBounds(100, 900, 400, 120);
            Turn();
        }
        auto* p = FontList(20);
        p->Setting().SetDropAnimate(true);
        ClickFace(p);
        ASSERT_EQ(p->OpenedUpward(), up);
        ASSERT_TRUE(p->Animating());
        const HWND h = Drop(p);
        // Drops what opening has presented so far, so that frames holds just the steps of the
        // slide.
        Backend().ClearPresents();
        // Twelve steps of 10 ms give the slide 120 ms, by which it has to be finished.
        for (int i = 0; i < 12; ++i)
            Advance(10);
        EXPECT_FALSE(p->Animating());
        auto frames = Backend().PresentsOf(h);
        ASSERT_GE(frames.size(), 5u);
        const int full = frames.back().Size.cy;
        EXPECT_EQ(full, 8 * 24 + 2 + 12);
        for (size_t i = 1; i < frames.size(); ++i) {
            // The picture grows from the picker outward. Opening upward, the bottom edge stays in
            // place and the top moves; downward, it is the other way round.
            EXPECT_GE(frames[i].Size.cy, frames[i - 1].Size.cy);
            if (up)
                EXPECT_EQ(frames[i].Position.Y + frames[i].Size.cy, frames[0].Position.Y + frames[0].Size.cy);
            else
                EXPECT_EQ(frames[i].Position.Y, frames[0].Position.Y);
        }
        // The first frame must be clearly short of the full 206 pixels, or there would be no
        // visible slide.
        EXPECT_LT(frames.front().Size.cy, full / 2);
        ClickFace(p, Mid(p->BtnRect()));
        EXPECT_FALSE(p->FormShowing());
    }
}

// ---- font size ----

class FontSizeTest : public PickerTest {
protected:
    // The counter is attached before a family is set, so the change of text made by the first
    // SetFontName counts too.
    TKivFontSizeCombobox* Make() {
        auto* p = Place<TKivFontSizeCombobox>({10, 10, 110, 35});
        p->OnChange = [this](TObject*) { ++Changes; };
        return p;
    }
    std::vector<int> Sizes(TKivFontSizeCombobox* P) {
        std::vector<int> v;
        for (int i = 0; i < P->ItemCount(); ++i)
            v.push_back(P->SizeItem(i)->Value);
        return v;
    }
    int Changes = 0;
};

TEST_F(FontSizeTest, TrueTypeFamilyAndFontSizeWrites) {
    Fonts.Faces = {Family("Known")};
    auto* p = Make();
    p->SetFontName("Known");
    EXPECT_EQ(Sizes(p), (std::vector<int>{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}));
    // Setting a family selects the smallest listed size, and that already counts as one change.
    EXPECT_EQ(p->Text(), "8");
    EXPECT_EQ(Changes, 1);
    struct {
        int Write;
        const char* Text;
    } cases[] = {{100, "72"}, {7, "8"}, {28, "28"}, {13, "28"}, {72, "72"}};
    // 100 and 7 are outside the list and go to its ends. 13 is inside the range but not listed, so
    // the text stays at 28 and no event fires.
    for (auto& c : cases) {
        p->SetFontSize(c.Write);
        EXPECT_EQ(p->Text(), c.Text) << c.Write;
    }
    // One change from the family name and four from the writes; the 13 adds none.
    EXPECT_EQ(Changes, 5); // 72, 8, 28, 72
}

TEST_F(FontSizeTest, NameWritesRebuildOnlyOnAChange) {
    Fonts.Faces = {Family("Known")};
    auto* p = Make();
    p->SetFontName("Known");
    p->SetFontSize(20);
    // The number of queries shows whether the list was rebuilt, even when the sizes come out the
    // same.
    const size_t asked = Fonts.Asked.size();
    p->SetFontName("Known");
    EXPECT_EQ(Fonts.Asked.size(), asked);
    EXPECT_EQ(p->Text(), "20");
    p->SetFontName("known"); // case counts: rebuilt, back to "8"
    EXPECT_EQ(Fonts.Asked.size(), asked + 1);
    EXPECT_EQ(p->Text(), "8");
    const int changes = Changes;
    p->SetFontName("Known"); // text already "8": no event
    EXPECT_EQ(Changes, changes);
    // An empty name empties the list but leaves the text alone. A later write finds no size to
    // match and gives "0".
    p->SetFontName("");
    EXPECT_EQ(p->ItemCount(), 0);
    EXPECT_EQ(p->Text(), "8");
    p->SetFontSize(12);
    EXPECT_EQ(p->Text(), "0");
}

TEST_F(FontSizeTest, UnknownFamilyListsNothingAndDoesNotOpen) {
    auto* p = Make();
    p->SetFontName("Nothing");
    EXPECT_EQ(p->ItemCount(), 0);
    EXPECT_EQ(p->Text(), "8");
    // With nothing to show the click does not open a list, and the drop-down form is not even
    // created.
    ClickFace(p);
    EXPECT_FALSE(p->FormShowing());
    EXPECT_EQ(p->DropForm(), nullptr);
    p->SetFontSize(9);
    EXPECT_EQ(p->Text(), "0");
    // A text that is no number reads as size 0.
    p->SetText("abc");
    EXPECT_EQ(p->FontSize(), 0);
}

TEST_F(FontSizeTest, RasterFacesSortedUniqueAndBeforeTrueType) {
    // The two faces of 10 points become one entry and the sizes come out in ascending order.
    Fonts.Faces = {Raster(10), Raster(8), Raster(10), Raster(12)};
    auto* p = Make();
    p->SetFontName("Known");
    EXPECT_EQ(Sizes(p), (std::vector<int>{8, 10, 12}));
    // Raster sizes before the TrueType face are sorted among themselves and the fixed list
    // follows, so 10 appears twice. The 99 comes after the TrueType face and is not listed.
    Fonts.Faces = {Raster(10), Raster(7), Family("Known"), Raster(99)};
    // The other spelling forces a rebuild with the new faces; the same name would have been
    // skipped.
    p->SetFontName("known");
    std::vector<int> want{7, 10, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
    EXPECT_EQ(Sizes(p), want);
}

// Up and left go back, down and right go forward. At either end the text stays and does not wrap
// round.
TEST_F(FontSizeTest, ArrowKeysStepWithinTheList) {
    Fonts.Faces = {Family("Known")};
    auto* p = Make();
    p->SetFontName("Known");
    p->SetFocus();
    Turn();
    Key(VK_UP);
    EXPECT_EQ(p->Text(), "8");
    Key(VK_DOWN);
    EXPECT_EQ(p->Text(), "9");
    Key(VK_RIGHT);
    EXPECT_EQ(p->Text(), "10");
    p->SetFontSize(72);
    Key(VK_DOWN);
    EXPECT_EQ(p->Text(), "72");
    Key(VK_LEFT);
    EXPECT_EQ(p->Text(), "48");
    // 13 is not in the list, so there is no place to step from and the keys leave it as it is.
    p->SetText("13");
    Key(VK_DOWN);
    Key(VK_UP);
    EXPECT_EQ(p->Text(), "13");
    EXPECT_FALSE(p->FormShowing());
}

TEST_F(FontSizeTest, ClickOnARowSetsTheText) {
    Fonts.Faces = {Family("Known")};
    auto* p = Make();
    p->SetFontName("Known");
    p->SetFontSize(36);
    ClickFace(p);
    // 36 is row 13, shown as the last of rows 6 to 13. Row 12, clicked next, is therefore laid
    // out.
    EXPECT_EQ(p->VerDirectScroll()->Position(), 13 - 8 + 1);
    ClickRow(p, 12);
    EXPECT_EQ(p->Text(), "28");
    EXPECT_FALSE(p->FormShowing());
}

TEST_F(FontSizeTest, RealFontconfig) {
    // Null makes the pickers ask fontconfig. The fake goes back in at the end.
    SetFontEnumerator(nullptr);
    auto* p = Make();
    p->SetFontName("DejaVu Sans");
    EXPECT_EQ(Sizes(p), (std::vector<int>{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}));
    p->SetFontName("No Such Family");
    EXPECT_EQ(p->ItemCount(), 0);
    EXPECT_EQ(p->Text(), "8");
    SetFontEnumerator(&Fonts);
}

// ---- font ----

class FontTest : public PickerTest {
protected:
    std::vector<std::string> Names(TKivFontComboBox* P) {
        std::vector<std::string> v;
        for (int i = 0; i < P->ItemCount(); ++i)
            v.push_back(P->FontItem(i)->FontName);
        return v;
    }
};

TEST_F(FontTest, OptionsFilterTheFamilies) {
    // Each family differs from the plain "Tt" in type, pitch or character set, so each option has
    // something to remove. "Vector" has type 0: not TrueType and not raster, yet scalable.
    Fonts.Screen = {Family("Tt"),
                    Family("Raster", RASTER_FONTTYPE),
                    Family("Vector", 0),
                    Family("Mono", TRUETYPE_FONTTYPE, ANSI_CHARSET, FIXED_PITCH),
                    Family("Sym", TRUETYPE_FONTTYPE, SYMBOL_CHARSET),
                    Family("Oem", RASTER_FONTTYPE, OEM_CHARSET),
                    Family("Other", TRUETYPE_FONTTYPE, DEFAULT_CHARSET)};
    auto* p = Place<TKivFontComboBox>({10, 10, 110, 35});
    EXPECT_EQ(p->ItemCount(), 7);
    struct {
        TKivFontListOption Option;
        std::vector<std::string> Names;
    } cases[] = {
        {foAnsiOnly, {"Tt", "Raster", "Vector", "Mono"}},
        {foTrueTypeOnly, {"Tt", "Mono", "Sym", "Other"}},
        {foFixedPitchOnly, {"Mono"}},
        {foNoOEMFonts, {"Tt", "Raster", "Vector", "Mono", "Sym", "Other"}},
        {foOEMFontsOnly, {"Oem"}},
        {foScalableOnly, {"Tt", "Vector", "Mono", "Sym", "Other"}},
        {foNoSymbolFonts, {"Tt", "Raster", "Vector", "Mono", "Oem", "Other"}},
    };
    for (auto& c : cases) {
        p->SetOptions({c.Option});
        EXPECT_EQ(Names(p), c.Names) << c.Option;
    }
    // Several options narrow the list together: "Raster" and "Vector" pass the ANSI filter but not
    // the TrueType one.
    p->SetOptions({foTrueTypeOnly, foAnsiOnly});
    EXPECT_EQ(Names(p), (std::vector<std::string>{"Tt", "Mono"}));
    p->SetOptions({});
    // Without options the families keep their order, so row 4 is "Sym" and row 0 is "Tt".
    EXPECT_EQ(p->FontItem(4)->FontType, TRUETYPE_FONTTYPE);         // Sym: no $100
    EXPECT_EQ(p->FontItem(0)->FontType, TRUETYPE_FONTTYPE | 0x100); // Tt
}

TEST_F(FontTest, DevicesAndTheNameKeptWithoutEvents) {
    Fonts.Screen = {Family("A"), Family("B")};
    Fonts.Printer = {Family("B"), Family("P")};
    auto* p = Place<TKivFontComboBox>({10, 10, 110, 35});
    // Set before the counter is attached, so the later zero speaks for the device changes alone.
    p->SetFontName("B");
    int changes = 0;
    p->OnChange = [&](TObject*) { ++changes; };
    p->SetDevice(fdBoth); // no printer: the screen's fonts once
    EXPECT_EQ(Names(p), (std::vector<std::string>{"A", "B"}));
    p->SetDevice(fdPrinter);
    EXPECT_EQ(Names(p), std::vector<std::string>{});
    Fonts.HasPrinter = true;
    p->SetDevice(fdBoth);
    // The two devices are listed one after the other. A family on both, here "B", is not merged.
    EXPECT_EQ(Names(p), (std::vector<std::string>{"A", "B", "B", "P"}));
    p->SetDevice(fdPrinter);
    EXPECT_EQ(Names(p), (std::vector<std::string>{"B", "P"}));
    // The name survived lists that did not contain it, including the empty one.
    EXPECT_EQ(p->FontName(), "B");
    EXPECT_EQ(changes, 0);
}

TEST_F(FontTest, KeysItemIndexAndUnlistedNames) {
    Fonts.Screen = {Family("A"), Family("B"), Family("C")};
    auto* p = Place<TKivFontComboBox>({10, 10, 110, 35});
    int changes = 0;
    p->OnChange = [&](TObject*) { ++changes; };
    // A name that is not listed is accepted as the value and reported like any other.
    p->SetFontName("Not Installed");
    EXPECT_EQ(changes, 1);
    p->SetFocus();
    Turn();
    // From an unlisted name the first key press goes to the first row.
    Key(VK_DOWN);
    EXPECT_EQ(p->FontName(), "A");
    EXPECT_EQ(changes, 2);
    Key(VK_UP);
    EXPECT_EQ(p->FontName(), "A");
    Key(VK_RIGHT);
    Key(VK_RIGHT);
    Key(VK_DOWN);
    EXPECT_EQ(p->FontName(), "C");
    // The keys change the name without touching ItemIndex, and writing ItemIndex does not change
    // the name.
    EXPECT_EQ(p->ItemIndex(), -1);
    p->SetItemIndex(0);
    EXPECT_EQ(p->FontName(), "C");
}

TEST_F(FontTest, TheTrueTypeMarkAndTheIndent) {
    Fonts.Screen = {Family("Tt"), Family("Bitmap", RASTER_FONTTYPE)};
    auto* p = Place<TKivFontComboBox>({10, 10, 210, 35});
    ClickFace(p);
    const TBitmap32* pic = Backend().LastPicture(Drop(p));
    ASSERT_NE(pic, nullptr);
    const TRect r0 = p->Items(0)->ItemRect, r1 = p->Items(1)->ItemRect;
    // The mark is centred on a height of 14, so it starts 7 above the row's middle, and it begins
    // 2 pixels into the row. Its frame is grey and its letter black.
    const int x = r0.Left + 2, y0 = r0.Top + r0.Height() / 2 - 7;
    EXPECT_EQ(pic->Pixel(x, y0), Color32(0x80, 0x80, 0x80));
    EXPECT_EQ(pic->Pixel(x + 4, y0 + 4), Color32(0, 0, 0));
    const int y1 = r1.Top + r1.Height() / 2 - 7;
    // The same spot in the raster font's row has no mark and stays white.
    EXPECT_EQ(pic->Pixel(r1.Left + 2, y1), Color32(255, 255, 255));
    // Both names start 14 pixels in: no ink left of that.
    for (const TRect& r : {r0, r1})
        for (int yy = r.Top; yy < r.Bottom; ++yy)
            for (int xx = r.Left + 2 + 12; xx < r.Left + 2 + 14; ++xx)
                EXPECT_EQ(pic->Pixel(xx, yy), Color32(255, 255, 255)) << xx << "," << yy;
}

TEST_F(FontTest, RealFontconfig) {
    SetFontEnumerator(nullptr);
    auto* p = Place<TKivFontComboBox>({10, 10, 110, 35});
    std::vector<std::string> names = Names(p);
    ASSERT_FALSE(names.empty());
    auto sorted = names;
    // The expected order ignores case, so the names are sorted again with the same kind of
    // comparison and must not move.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& A, const std::string& B) { return strcasecmp(A.c_str(), B.c_str()) < 0; });
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
    p->SetOptions({foFixedPitchOnly});
    // Among the pinned test fonts just one family has a fixed pitch.
    EXPECT_EQ(Names(p), std::vector<std::string>{"DejaVu Sans Mono"});
    p->SetOptions({});
    p->SetDevice(fdPrinter);
    EXPECT_EQ(p->ItemCount(), 0);
    SetFontEnumerator(&Fonts);
}

// ---- colour ----

class ColorTest : public PickerTest {
protected:
    // The styles are set before the window exists, because the names are built when it is created;
    // HandleNeeded forces that at once. OnChange comes last, so nothing from the set-up is
    // counted.
    TKivColorComboBox* Make(TColorBoxStyle Styles = {cbStandardColors, cbExtendedColors, cbSystemColors}) {
        auto* p = new TKivColorComboBox(Form);
        p->SetColorStyles(Styles);
        p->SetBoundsRect({10, 10, 110, 35});
        p->SetParent(Form);
        p->HandleNeeded();
        p->OnChange = [this](TObject*) { ++Changes; };
        return p;
    }
    int Changes = 0;
    TFakeDesktopDialogs Dialogs;
};

TEST_F(ColorTest, NamesWaitForTheWindow) {
    auto* p = new TKivColorComboBox(Form);
    EXPECT_TRUE(p->ColorNames().empty());
    // Even black has no name yet, as the table is still empty. "N/A" for clNone does not depend on
    // the table.
    EXPECT_EQ(p->SelColorText(), "Custom Color");
    p->SetSelColor(clNone);
    EXPECT_EQ(p->SelColorText(), "N/A");
    p->SetParent(Form);
    p->HandleNeeded();
    ASSERT_EQ(p->ColorNames().size(), 50u);
    EXPECT_EQ(p->ColorNames().front().first, "clBlack");
    EXPECT_EQ(p->ColorNames().back().first, "clWindowText");
    EXPECT_EQ(p->ItemCount(), 50);
    p->SetSelColor(clBtnFace);
    EXPECT_EQ(p->SelColorText(), "clBtnFace");
}

TEST_F(ColorTest, StylesBuildTheNames) {
    auto* pretty = Make({cbStandardColors, cbPrettyNames});
    ASSERT_EQ(pretty->ColorNames().size(), 16u);
    EXPECT_EQ(pretty->ColorNames().front().first, "Black");
    EXPECT_EQ(pretty->ColorNames().back().first, "White");
    auto* custom = Make({cbStandardColors, cbPrettyNames, cbCustomColor});
    ASSERT_EQ(custom->ColorNames().size(), 17u);
    // The custom entry comes before the sixteen standard colours and starts out as black.
    EXPECT_EQ(custom->ColorNames().front(), (std::pair<std::string, TColor>{"Custom...", clBlack}));
    // clNone is not put at an end but between clMenuText and clScrollBar, its place in the
    // alphabet.
    auto* none = Make({cbSystemColors, cbIncludeNone});
    auto& n = none->ColorNames();
    auto at = std::find_if(n.begin(), n.end(), [](auto& E) { return E.first == "clNone"; });
    ASSERT_NE(at, n.end());
    EXPECT_EQ((at - 1)->first, "clMenuText");
    EXPECT_EQ((at + 1)->first, "clScrollBar");
    // This style alone adds no names, and an empty table does not open.
    auto* empty = Make({cbCustomColors});
    EXPECT_TRUE(empty->ColorNames().empty());
    ClickFace(empty);
    EXPECT_FALSE(empty->FormShowing());
}

TEST_F(ColorTest, BoardSizeAndLayout) {
    auto* p = Make();
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    // Ten swatches at a step of 22, less the last gap of 2, give 218; margins of 10 on both sides
    // make 238, and the shadows add 12.
    EXPECT_EQ(DropRect(p).Width(), 238 + 12);
    EXPECT_EQ(DropRect(p).Height(), 198 + 12);
    // 16 is the shadow of 6 plus the margin of 10. The button is 25 high and another 10 lie below
    // it, so the swatches start at 51.
    EXPECT_EQ(p->AutoBtnRect(), (TRect{16, 16, 238 + 12 - 16, 16 + 25}));
    EXPECT_EQ(p->Items(0)->ItemRect, (TRect{16, 51, 36, 71}));
    EXPECT_EQ(p->Items(49)->ItemRect, (TRect{16 + 9 * 22, 51 + 4 * 22, 16 + 9 * 22 + 20, 51 + 4 * 22 + 20}));
    EXPECT_EQ(p->MoreBtnRect().Bottom, 198 + 6 - 10);
    // The clBtnFace swatch shows the table's system colour.
    const TRect cell = p->Items(24)->ItemRect;
    EXPECT_EQ(Backend().LastPicture(Drop(p))->Pixel(cell.Left + 8, cell.Top + 8), Color32(clBtnFace));
    ClickFace(p, Mid(p->BtnRect()));
    // Without the automatic button its 25 pixels and the gap of 10 go away. The swatches move up
    // to 16 and the window shrinks by 35.
    p->SetShowAutoColor(false);
    ClickFace(p);
    EXPECT_EQ(DropRect(p).Height(), 198 + 12 - 35);
    EXPECT_EQ(p->Items(0)->ItemRect.Top, 16);
}

TEST_F(ColorTest, SwatchAutomaticAndTheWheelOnTheBoard) {
    auto* p = Make();
    p->SetAutoColor(clRed);
    ClickFace(p);
    ClickRow(p, 12); // clBlue
    EXPECT_EQ(p->SelColor(), clBlue);
    EXPECT_FALSE(p->FormShowing());
    ClickFace(p);
    TMessage m{WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 0, 0};
    // The board has no scroll bar, so the wheel is not used.
    EXPECT_FALSE(p->DoWithMouseWhell(m));
    // Selects the first colour, so the red found at the end can only come from the automatic
    // button.
    ClickRow(p, 0);
    ClickFace(p);
    MouseMove(Drop(p), Mid(p->AutoBtnRect()));
    EXPECT_TRUE(p->AutoBtnOver());
    Click(Drop(p), Mid(p->AutoBtnRect()));
    EXPECT_EQ(p->SelColor(), clRed);
    EXPECT_FALSE(p->FormShowing());
}

TEST_F(ColorTest, MoreColorDialogFlow) {
    auto* p = Make();
    // The click on the face is away from the button, so it opens the board or leaves an open one
    // as it is. The button for more colours can be reached either way.
    auto more = [&] {
        ClickFace(p);
        MouseMove(Drop(p), Mid(p->MoreBtnRect()));
        Click(Drop(p), Mid(p->MoreBtnRect()));
    };
    Dialogs.Answer({TDialogResult::Ok, {}, 1, 0x123456, {}});
    more();
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_EQ(Dialogs.Calls()[0].InitialColor, clBlack);
    // The dialog belongs to the form and not to the drop-down.
    EXPECT_EQ(Dialogs.Calls()[0].Options.Parent.Owner, Form->Handle());
    EXPECT_EQ(p->SelColor(), 0x123456);
    // A colour confirmed in the dialog becomes the automatic colour as well as the selected one.
    EXPECT_EQ(p->AutoColor(), 0x123456);
    EXPECT_EQ(p->SelColorText(), "Custom Color");
    EXPECT_FALSE(p->FormShowing());
    p->SetSelColor(clRed);
    Dialogs.Answer({TDialogResult::Cancelled, {}, 1, 0x777777, {}});
    more();
    // The dialog starts from the automatic colour, left by the first answer, and not from the red
    // selected since.
    EXPECT_EQ(Dialogs.Calls()[1].InitialColor, 0x123456);
    EXPECT_EQ(p->SelColor(), clRed);
    // A dialog that could not be shown counts like a cancelled one: its colour is ignored.
    Dialogs.Answer({TDialogResult::Unavailable, {}, 1, 0x777777, {}});
    more();
    EXPECT_EQ(p->SelColor(), clRed);
    // "Automatic" re-selects the dialog's colour.
    ClickFace(p);
    MouseMove(Drop(p), Mid(p->AutoBtnRect()));
    Click(Drop(p), Mid(p->AutoBtnRect()));
    EXPECT_EQ(p->SelColor(), 0x123456);
}

TEST_F(ColorTest, AStalePressOnMoreColorOpensNothing) {
    auto* p = Make();
    ClickFace(p);
    const TPoint more = Mid(p->MoreBtnRect());
    MouseMove(Drop(p), more);
    MouseDown(Drop(p), more);
    MouseMove(Drop(p), {2, 2});
    MouseUp(Drop(p), {2, 2});
    ASSERT_TRUE(p->FormShowing());
    // The second press is on a swatch and only the release is on the button. The button needs
    // both, and the first press, let go in the shadow, must not count any more.
    const TPoint sw = Mid(p->Items(3)->ItemRect);
    MouseMove(Drop(p), sw);
    MouseDown(Drop(p), sw);
    MouseMove(Drop(p), more);
    MouseUp(Drop(p), more);
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_EQ(p->SelColor(), clBlack);
}

TEST_F(ColorTest, ListModeRowsAndKeys) {
    auto* p = Make();
    p->SetDropMode(FcdList);
    p->SetSelColor(clWindowText);
    ClickFace(p);
    ASSERT_TRUE(p->FormShowing());
    EXPECT_EQ(DropRect(p).Width(), 112);
    // The last of 50 colours is row 49, so the list starts at 42. The wheel moves it up by one,
    // which keeps row 43 in view for the click.
    EXPECT_EQ(p->VerDirectScroll()->Position(), 49 - 8 + 1);
    TMessage m{WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 0, 0};
    EXPECT_TRUE(p->DoWithMouseWhell(m));
    ClickRow(p, 43);
    EXPECT_EQ(p->SelColor(), p->ColorItem(43)->Color);
    p->SetFocus();
    Turn();
    p->SetSelColor(clWindowText);
    Key(VK_DOWN);
    EXPECT_EQ(p->SelColor(), clWindowText);
    p->SetSelColor(clBlack);
    Key(VK_UP);
    EXPECT_EQ(p->SelColor(), clBlack);
    // A colour outside the table has no row, so the key goes to the first one; the next key then
    // steps on to the second.
    p->SetSelColor(0x123456);
    Key(VK_DOWN);
    EXPECT_EQ(p->SelColor(), clBlack);
    Key(VK_RIGHT);
    EXPECT_EQ(p->SelColor(), clMaroon);
}

TEST_F(ColorTest, FaceShowsSwatchAndName) {
    auto* p = Make();
    p->SetSelColor(clRed);
    TBitmap32 bmp(100, 25);
    bmp.Clear(Color32(255, 255, 255));
    p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
    EXPECT_EQ(bmp.Pixel(10, 12), Color32(255, 0, 0));
    // A low red part rules out both the swatch's red and the white ground, so this pixel is part
    // of the dark frame.
    EXPECT_LT(RedComponent(bmp.Pixel(5, 12)), 0x80); // the frame one pixel out
    p->SetSelColor(clNone);
    bmp.Clear(Color32(255, 255, 255));
    p->DrawControlRect(&bmp, {0, 0, 100, 25}, 255);
    EXPECT_EQ(bmp.Pixel(10, 12), Color32(255, 255, 255));
}

} // namespace

namespace {

// A contact sheet to look at: the three faces drawn by a decorator, an open
// font list (real fonts, each in its own family), the colour board and the
// colour list, each over a grey desk.
TEST_F(PickerTest, SheetOfPickers) {
    // The sheet is meant to show real font faces, so the fake steps aside until the end.
    SetFontEnumerator(nullptr);
    Form->SetBounds(100, 100, 820, 320);
    Turn();
    TKivColorManager cm;
    TBitmap32 sheet(820, 320);
    sheet.Clear(Color32(0xD8, 0xD8, 0xD8));
    // Every picture on the sheet has ink of its own over the desk.
    auto inked = [](const TBitmap32& Pic) {
        int n = 0;
        for (int y = 0; y < Pic.Height(); ++y)
            for (int x = 0; x < Pic.Width(); ++x)
                n += (Pic.Pixel(x, y) & 0xFFFFFF) != 0xD8D8D8u && (Pic.Pixel(x, y) >> 24) != 0;
        return n;
    };
    // ASSERT_NE leaves only this lambda when there is no picture. The picture is const, so a copy
    // gets the blend mode that lays its shadow over the desk.
    auto paste = [&](const TBitmap32* Pic, int X, int Y) {
        ASSERT_NE(Pic, nullptr);
        // At least a twentieth of the picture must be drawn on, so an empty face or list fails
        // instead of just looking wrong on the sheet.
        EXPECT_GT(inked(*Pic), Pic->Width() * Pic->Height() / 20) << "picture pasted at " << X << "," << Y;
        TBitmap32 copy(Pic->Width(), Pic->Height());
        copy.Draw(0, 0, *Pic);
        copy.SetDrawMode(dmBlend);
        sheet.Draw(X, Y, copy);
    };
    auto* size = Place<TKivFontSizeCombobox>({10, 10, 80, 35});
    size->SetFontName("DejaVu Sans");
    size->SetFontSize(12);
    auto* font = Place<TKivFontComboBox>({90, 10, 250, 35});
    font->SetUseFonts(true);
    font->SetFontName("DejaVu Serif");
    auto* color = Place<TKivColorComboBox>({260, 10, 400, 35});
    color->HandleNeeded();
    color->SetSelColor(clRed);
    auto* list = Place<TKivColorComboBox>({410, 10, 550, 35});
    list->HandleNeeded();
    list->SetDropMode(FcdList);
    list->SetSelColor(clTeal);
    for (TKivPickerBase* p : std::initializer_list<TKivPickerBase*>{size, font, color, list}) {
        TBitmap32 face(p->Width(), p->Height());
        face.Clear(Color32(0xD8, 0xD8, 0xD8));
        p->DrawDirectControl(&face, face.BoundsRect(), face.BoundsRect());
        paste(&face, p->Left(), p->Top());
    }
    font->Setting().SetFormRound(6);
    ClickFace(font);
    MouseMove(Drop(font), Mid(font->Items(2)->ItemRect));
    // Each open list is pasted before the next picker is clicked, since that click closes it.
    paste(Backend().LastPicture(Drop(font)), 90, 40);
    ClickFace(color);
    MouseMove(Drop(color), Mid(color->Items(13)->ItemRect));
    paste(Backend().LastPicture(Drop(color)), 260, 40);
    ClickFace(list);
    paste(Backend().LastPicture(Drop(list)), 520, 40);
    SavePngToFile(sheet, std::string(PALLO_KIV_SHEET_DIR) + "/picker_sheet.png");
    SetFontEnumerator(&Fonts);
}

} // namespace

namespace {

// The fontconfig port itself, on the tests' DejaVu fonts.
TEST(FontconfigPort, TypeBitsOfTheTestFonts) {
    TFontconfigEnumerator fc;
    auto families = fc.ScreenFamilies();
    // A missing family gives an empty face, so the assertion on the name below fails clearly
    // before the other fields are compared.
    auto find = [&](const std::string& Name) {
        auto it = std::find_if(families.begin(), families.end(), [&](auto& F) { return F.FaceName == Name; });
        return it == families.end() ? TFontFace{} : *it;
    };
    const TFontFace sans = find("DejaVu Sans"), mono = find("DejaVu Sans Mono");
    ASSERT_EQ(sans.FaceName, "DejaVu Sans");
    // The port reports the bare type. The extra $100 bit seen in the picker's rows is added by the
    // picker.
    EXPECT_EQ(sans.FontType, TRUETYPE_FONTTYPE);
    EXPECT_EQ(sans.CharSet, ANSI_CHARSET);
    EXPECT_EQ(sans.PitchAndFamily & FIXED_PITCH, 0);
    EXPECT_EQ(mono.PitchAndFamily & FIXED_PITCH, FIXED_PITCH);
    auto faces = fc.FamilyFaces("DejaVu Sans");
    ASSERT_FALSE(faces.empty());
    EXPECT_EQ(faces.front().FontType, TRUETYPE_FONTTYPE);
    EXPECT_TRUE(fc.FamilyFaces("No Such Family").empty());
    EXPECT_TRUE(fc.FamilyFaces("").empty());
    // Starts with an entry on purpose: without a printer the port must return false and also empty
    // the list.
    std::vector<TFontFace> printer{Family("x")};
    EXPECT_FALSE(fc.PrinterFamilies(printer));
    EXPECT_TRUE(printer.empty());
}

} // namespace
