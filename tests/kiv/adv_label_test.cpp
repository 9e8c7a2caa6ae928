// The rich label painted into bitmaps on the headless VCL host: run layout,
// word wrapping, clicks and the guards for bad indexes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image_file.h"
#include "platform/graphics/text.h"
#include "tests/platform/vcl/vcl_fixture.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/adv_label.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/skin_manager.h"

using namespace kiv;
using namespace test_support;

namespace {

// Initialising this constant runs PinTestFonts before main starts, so the fonts are settled before
// a test measures text. Nothing reads the value.
[[maybe_unused]] const bool kFontsPinned = PinTestFonts();

// PaintBmp clears to this colour and Inked compares against it, so both must use the same
// constant.
const plat::TColor32 kBack = plat::Color32(plat::clWhite);

// Lets a test paint the label into its own bitmap and look at the pixels, without going through
// the form's painting.
class TProbeLabel : public TKivAdvLabel {
public:
    using TKivAdvLabel::TKivAdvLabel;
    TBitmap32 Bmp;
    // Clearing first matters because the bitmap is reused: ink from an earlier painting would
    // otherwise stay. Tests call this before they read ArrRect, so that the runs are laid out for
    // the current text and bounds.
    TBitmap32& PaintBmp() {
        Bmp.SetSize(Width(), Height());
        Bmp.Clear(kBack);
        DrawControlRect(&Bmp, Bmp.BoundsRect(), 255);
        return Bmp;
    }
    // Right and Bottom are exclusive, and the rectangle is clipped to the bitmap. One pixel off
    // the background is enough, so a faint smoothed edge counts as ink. An empty rectangle gives
    // false.
    bool Inked(const TRect& R) const {
        for (int y = std::max(R.Top, 0); y < std::min(R.Bottom, Bmp.Height()); ++y)
            for (int x = std::max(R.Left, 0); x < std::min(R.Right, Bmp.Width()); ++x)
                if (Bmp.Pixel(x, y) != kBack) return true;
        return false;
    }
    // Returns a copy of all rows, so a test can keep it, repaint with other runs and compare the
    // two.
    std::vector<plat::TColor32> Pixels() const {
        return {Bmp.Bits(), Bmp.Bits() + static_cast<size_t>(Bmp.Width()) * static_cast<size_t>(Bmp.Height())};
    }
};

class TKivAdvLabelTest : public TVclFixture {
protected:
    // The base fixture comes first, then the skin manager, and the form and label after it. The
    // fixed font name and height let the tests compute expected positions with Ext.
    void SetUp() override {
        TVclFixture::SetUp();
        Skins = std::make_unique<TKivSkinManager>();
        Form = ShowForm({100, 100, 600, 400});
        Label = Make<TProbeLabel>(Form, {10, 10, 310, 110});
        Label->Font().SetName("DejaVu Sans");
        Label->Font().SetHeight(-13);
        Turn();
    }
    // The skin manager goes while the base fixture is still up, the reverse of the order in SetUp.
    void TearDown() override {
        Skins.reset();
        TVclFixture::TearDown();
    }
    // Right end of the first N units of T in the label's font.
    int Ext(const std::string& T, int N) {
        // N counts UTF-16 units, not characters or bytes: an emoji takes two. The extents are
        // running totals, so entry N - 1 is the width of the first N units, and N = 0 needs its
        // own answer.
        const auto e = plat::TextPartialExtents(Label->Font(), EditUtf8To16(T));
        return N > 0 ? e[static_cast<size_t>(N - 1)] : 0;
    }
    // Mouse messages go to the form's handle, so label coordinates are shifted by the label's
    // position in the form.
    plat::TPoint At(int X, int Y) { return {Label->Left() + X, Label->Top() + Y}; }
    plat::TPoint Mid(const TRect& R) { return At((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2); }

    std::unique_ptr<TKivSkinManager> Skins;
    plat::TForm* Form = nullptr;
    TProbeLabel* Label = nullptr;
};

// Only the second run uses the clickable style at index 0; the first is added without one. A click
// needs press and release on the same clickable run, and it reports the run's index and text.
TEST_F(TKivAdvLabelTest, ClickOnAClickableRunOnly) {
    TKivTxtStyle* link = Label->Styles().Add();
    link->SetFont(Label->Font());
    link->SetCanClick(true);
    Label->AddText("Read the ");
    Label->AddText("privacy policy", "opens the page", 0);
    Label->PaintBmp();
    std::vector<std::pair<int, std::string>> clicks;
    Label->OnTxtClick = [&](TObject*, int I, const std::string& T) { clicks.emplace_back(I, T); };
    const TRect first = Label->Items(0)->ArrRect().at(0);
    const TRect second = Label->Items(1)->ArrRect().at(0);
    ASSERT_EQ(second.Top, first.Top); // one line
    // Neighbouring runs stand two pixels apart.
    EXPECT_EQ(second.Left, first.Right + 2);

    MouseMove(Form->Handle(), Mid(second));
    EXPECT_EQ(Label->ItemMouseOn(), Label->Items(1));
    EXPECT_EQ(Label->Hint(), "opens the page");
    Click(Form->Handle(), Mid(second));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], std::make_pair(1, std::string("privacy policy")));
    Advance(600);
    // Pressed on it, released over empty space: nothing.
    MouseDown(Form->Handle(), Mid(second));
    // The label is 100 pixels high, so y = 90 is still inside it but below its single line of
    // text. Leaving the run also clears the hint.
    MouseMove(Form->Handle(), At(second.Left, 90));
    EXPECT_TRUE(Label->Hint().empty());
    MouseUp(Form->Handle(), At(second.Left, 90));
    Advance(600);
    // The plain run is no link.
    MouseMove(Form->Handle(), Mid(first));
    Click(Form->Handle(), Mid(first));
    EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(TKivAdvLabelTest, SheetOfAWrappedParagraph) {
    // For the eye: styled runs, a background colour, spacing, a forced line and wrapping.
    TKivTxtStyle* bold = Label->Styles().Add();
    bold->SetFont(Label->Font());
    bold->Font().SetStyle(plat::TFontStyles{plat::fsBold});
    bold->Font().SetColor(plat::clNavy);
    TKivTxtStyle* marked = Label->Styles().Add();
    marked->SetFont(Label->Font());
    marked->SetBackColor(plat::clYellow);
    marked->SetSpacing(1);
    Label->SetBounds(10, 10, 220, 90);
    Label->SetWordWrap(true);
    Label->AddText("Thank you for your ");
    Label->AddText("feedback", "", 0);
    Label->AddText(". We read every message and answer within two days.");
    // The arguments after the text are hint, style index, image index (-1 for none) and whether
    // the run starts a new line.
    Label->AddText("Important", "", 1, -1, true);
    Label->AddText(" when writing.");
    Label->PaintBmp();
    plat::SavePngToFile(Label->Bmp, PALLO_KIV_SHEET_DIR "/kiv_adv_label.png");
    EXPECT_GT(Label->Items(2)->ArrRect().size(), 1u);
}

TEST_F(TKivAdvLabelTest, WithoutWrapARunIsCutAtTheEdge) {
    const std::string t = "abcdefghijklmnopqrstuvwxyz";
    int fit = 0;
    // Finds how many letters end at or before x = 100, with the text starting after a gap of 2.
    // The test thus holds for whatever widths the font has.
    while (fit < 26 && 2 + Ext(t, fit + 1) <= 100)
        ++fit;
    Label->SetBounds(10, 10, 100, 40);
    Label->AddText(t);
    Label->PaintBmp();
    const int end = 2 + Ext(t, fit);
    // The last fitting letter must leave ink within 4 pixels of its end. The empty check starts
    // one pixel further on, leaving room for a smoothed edge.
    EXPECT_TRUE(Label->Inked({end - 4, 0, end, 40}));
    EXPECT_FALSE(Label->Inked({end + 1, 0, 100, 40}));
}

TEST_F(TKivAdvLabelTest, WrappedWordMovesWholeWithTheBlankBeforeIt) {
    const std::string t = "hello world";
    // The edge falls inside "world": "hello wo" fits, the "r" does not.
    const int w = 2 + Ext(t, 8) + 1;
    Label->SetBounds(10, 10, w, 60);
    Label->SetWordWrap(true);
    Label->AddText(t);
    Label->PaintBmp();
    const auto& r = Label->Items(0)->ArrRect();
    // One run that wraps gives one rectangle for each line it occupies.
    ASSERT_EQ(r.size(), 2u);
    const int lineH = r[0].Height();
    // Line 1 keeps only "hello"; where " wo" stood the background shows again.
    EXPECT_TRUE(Label->Inked({2, 0, 2 + Ext(t, 5), lineH}));
    EXPECT_FALSE(Label->Inked({2 + Ext(t, 5) + 1, 0, w, lineH}));
    // Line 2 starts at the text gap with the blank, then "world".
    EXPECT_EQ(r[1].Left, 2);
    EXPECT_EQ(r[1].Top, lineH + 2);
    // The width of units 6 to 11, the blank and "world", is the difference of two running totals.
    EXPECT_EQ(r[1].Width(), Ext(t, 11) - Ext(t, 5));
    EXPECT_TRUE(Label->Inked({2, r[1].Top, r[1].Right, r[1].Bottom}));
}

// A Width of 0 asks for an edge computed from the text. In that row the two letters and the
// surrogate pair make 4 units, so the edge falls right behind the emoji.
TEST_F(TKivAdvLabelTest, WrapEdgeCasesTerminateAndKeepEveryCharacter) {
    struct Case {
        const char* Name;
        std::string Text;
        int Width;
        size_t MinRects;
    } const cases[] = {
        // A word longer than a line is cut, not moved again and again.
        {"long word", "abcdefghijklmnopqrstuvwxyz", 60, 3},
        // A pair just before the word: the run goes on from the overflowing letter.
        {"pair before word",
         "aa\xF0\x9F\x98\x80"
         "bbb",
         0, 2},
        {"digits", "price 12345678", 70, 2},
    };
    for (const Case& c : cases) {
        Label->Clear();
        const int w = c.Width ? c.Width : 2 + Ext(c.Text, 4); // the edge right after the pair
        Label->SetBounds(10, 10, w, 100);
        Label->SetWordWrap(true);
        Label->AddText(c.Text);
        Label->PaintBmp();
        const auto& r = Label->Items(0)->ArrRect();
        EXPECT_GE(r.size(), c.MinRects) << c.Name;
        int sum = 0;
        for (const TRect& x : r)
            sum += x.Width();
        // Pieces that add up to the width of the whole text show that no character was dropped or
        // laid out twice at a break.
        EXPECT_EQ(sum, Ext(c.Text, static_cast<int>(EditUtf8To16(c.Text).size()))) << c.Name;
    }
}

TEST_F(TKivAdvLabelTest, BlankRunsTakeNoRoomAndRtlAsciiStaysLeftToRight) {
    Label->AddText("ab");
    Label->AddText("cd");
    Label->PaintBmp();
    // Rectangle and pixels are copied because Clear removes the run they come from.
    const TRect plain = Label->Items(1)->ArrRect().at(0);
    const auto plainPixels = Label->Pixels();
    Label->Clear();
    Label->AddText("ab");
    Label->AddText("   ");
    Label->AddText("cd", "", -1, -1, false, true);
    Label->PaintBmp();
    // The run of blanks adds neither its width nor a gap, so "cd" lands where it stood as the
    // second run.
    EXPECT_EQ(Label->Items(2)->ArrRect().at(0), plain);
    EXPECT_EQ(Label->Pixels(), plainPixels);
    // A right-to-left run with a letter above U+0080 is drawn from its end.
    Label->Clear();
    Label->AddText("\xD7\x90"
                   "b",
                   "", -1, -1, false, true); // alef, b
    Label->PaintBmp();
    const auto rtl = Label->Pixels();
    Label->Clear();
    Label->AddText("b\xD7\x90");
    Label->PaintBmp();
    EXPECT_EQ(Label->Pixels(), rtl);
}

// The new line is measured from the run just before it, not from the tallest run on the line. The
// ASSERT_LT makes sure those two heights differ, as otherwise the test could not tell the rules
// apart.
TEST_F(TKivAdvLabelTest, NewLineAdvancesByThePreviousRunsHeight) {
    TKivTxtStyle* big = Label->Styles().Add();
    big->SetFont(Label->Font());
    big->Font().SetHeight(-30);
    Label->AddText("Big", "", 0);
    Label->AddText("small");
    Label->AddText("next", "", -1, -1, true);
    Label->PaintBmp();
    const int smallH = Label->Items(1)->ArrRect().at(0).Height();
    ASSERT_LT(smallH, Label->Items(0)->ArrRect().at(0).Height());
    EXPECT_EQ(Label->Items(2)->ArrRect().at(0).Top, smallH + 2);
    EXPECT_EQ(Label->Items(2)->ArrRect().at(0).Left, 2);
}

// A style, image or skin index that points at nothing must leave the run's text painted as if no
// index were given. The comparison covers every pixel, so a shifted run would fail as well.
TEST_F(TKivAdvLabelTest, ClearLeavesTheBackgroundAndBadIndexesPaintPlainly) {
    Label->AddText("one");
    Label->AddText("two", "", 5);       // no such style
    Label->AddText("three", "", -1, 3); // no image strip
    Label->SkinSet().SetImg(9);         // no such skin item
    Label->PaintBmp();
    const auto withBad = Label->Pixels();
    Label->Clear();
    Label->AddText("one");
    Label->AddText("two");
    Label->AddText("three");
    Label->PaintBmp();
    EXPECT_EQ(Label->Pixels(), withBad);
    EXPECT_EQ(Label->Text(), "onetwothree");
    Label->Clear();
    Label->PaintBmp();
    EXPECT_FALSE(Label->Inked(Label->ClientRect()));
    EXPECT_EQ(Label->Text(), "");
    Label->SetSingleTxt("plain");
    EXPECT_EQ(Label->Text(), "plain");
    Label->PaintBmp();
    EXPECT_TRUE(Label->Inked(Label->ClientRect()));
}

TEST_F(TKivAdvLabelTest, RunImagesFromTheStrip) {
    TKivSkinItem& it = Skins->AddSkinItem();
    // Two cells of 10 by 10 lie side by side, red at index 0 and blue at index 1. With a width of
    // 10 and a count of 2, index 1 starts at x = 10.
    auto strip = std::make_unique<TBitmap32>(20, 10);
    strip->FillRectS(TRect{0, 0, 10, 10}, plat::Color32(plat::clRed));
    strip->FillRectS(TRect{10, 0, 20, 10}, plat::Color32(plat::clBlue));
    it.SetBmp(*strip);
    it.SetDefWidth(10);
    it.SetDefHeight(10);
    it.SetImgCount(2);
    Label->SkinSet().SetImg(0);
    Label->AddText("x", "", -1, 1);
    Label->AddText("", "", -1, 5); // past the strip: nothing
    Label->PaintBmp();
    // Image 1 at the image gap, then the text after it.
    EXPECT_EQ(Label->Bmp.Pixel(2 + 5, 5), plat::Color32(plat::clBlue));
    // Gap 2, image 10 and gap 2 put the text at x = 14.
    EXPECT_EQ(Label->Items(0)->ArrRect().at(0).Left, 2 + 10 + 2);
}

} // namespace
