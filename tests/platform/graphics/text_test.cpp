/*
 * Checks how text is measured and drawn: font size and resolution, extents, wrapped or shortened
 * rectangles, output to a bitmap, and widths per UTF-16 unit. The measuring tests mostly compare
 * one result with another, such as a wrapped height with the height of one line, so few pixel
 * counts are fixed. The drawing tests clear a bitmap to one ground colour, draw, and let Touched
 * find the bounds of the ink.
 */
#include "platform/graphics/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/graphics/bitmap32.h"
#include "tests/support/test_fonts.h"

namespace {

// Initialised before main runs, so the fonts are pinned before a test asks for one. The value
// itself is not read.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using plat::TBitmap32;
using plat::TFont;
using plat::TRect;

TFont Font(int Size = 10) {
    TFont f;
    f.SetName("Tahoma");
    f.SetSize(Size);
    f.SetColor(plat::clBlack);
    return f;
}

// Bounds of the pixels that differ from Ground.
TRect Touched(const TBitmap32& B, plat::TColor32 Ground) {
    // Starts inside out, so the first differing pixel sets all four sides. An untouched bitmap
    // keeps Right and Bottom at 0, below Left and Top.
    TRect r{B.Width(), B.Height(), 0, 0};
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            if (B.Pixel(x, y) != Ground) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                // Right and Bottom are exclusive: a single pixel at (3, 4) gives {3, 4, 4, 5}.
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

TEST(Text, FontsResolveThroughFontconfig) {
    // The test configuration maps every family to DejaVu Sans.
    EXPECT_EQ(plat::ResolvedFontFamily(Font()), "DejaVu Sans");
}

TEST(Text, FontSizeIsHeldAsPixelHeight) {
    TFont f;
    f.SetSize(9);
    // 9 points at 96 pixels per inch are 9 * 96 / 72 = 12 pixels; the minus sign marks a character
    // height, as in GDI.
    EXPECT_EQ(f.Height(), -12);
    EXPECT_EQ(f.Size(), 9);
    TFont hi;
    hi.SetPixelsPerInch(192);
    // The height has to be worked out anew, 9 * 192 / 72 = 24. A copied -12 would mean 4.5 points
    // at this resolution.
    hi.Assign(f); // another resolution keeps the point size
    EXPECT_EQ(hi.Size(), 9);
    EXPECT_EQ(hi.Height(), -24);
}

TEST(Text, ExtentGrowsWithTextSizeAndWeight) {
    const plat::TSize one = plat::TextExtent(Font(), "Convert");
    const plat::TSize two = plat::TextExtent(Font(), "Convert Convert");
    EXPECT_GT(one.cx, 20);
    EXPECT_GT(one.cy, 8);
    // A loose bound: two words and a blank come to about twice the width, and half as much again
    // leaves room for rounding and metrics.
    EXPECT_GT(two.cx, one.cx * 3 / 2);
    EXPECT_EQ(two.cy, one.cy);
    const plat::TSize big = plat::TextExtent(Font(20), "Convert");
    EXPECT_GT(big.cx, one.cx * 3 / 2);
    EXPECT_GT(big.cy, one.cy * 3 / 2);
    TFont bold = Font();
    bold.SetStyle({plat::fsBold});
    EXPECT_GT(plat::TextExtent(bold, "Convert").cx, one.cx);
    // An empty text still has the height of a line.
    EXPECT_EQ(plat::TextExtent(Font(), "").cx, 0);
    EXPECT_EQ(plat::TextExtent(Font(), "").cy, one.cy);
}

TEST(Text, WordBreakAndEllipsisChangeTheMeasuredLines) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const int line = plat::TextExtent(Font(), text).cy;
    const int full = plat::TextExtent(Font(), text).cx;

    // The rectangle comes in 80 wide and 0 high. CalcTextRect takes the width as its limit and
    // writes the measured size back, so each case needs a rectangle of its own.
    TRect single{10, 20, 90, 20};
    EXPECT_EQ(plat::CalcTextRect(Font(), text, single, plat::DT_SINGLELINE), line);
    // Without wrapping or an ellipsis the 80 pixels are no limit: the rectangle widens to the
    // whole text and keeps its left edge.
    EXPECT_EQ(single.Width(), full);
    EXPECT_EQ(single.Left, 10);

    TRect wrapped{10, 20, 90, 20};
    const int h = plat::CalcTextRect(Font(), text, wrapped, plat::DT_WORDBREAK);
    // A lower bound, since the exact number of lines depends on the font's metrics.
    EXPECT_GE(h, 3 * line);
    EXPECT_EQ(wrapped.Bottom - wrapped.Top, h);
    EXPECT_LE(wrapped.Width(), 80);

    TRect cut{10, 20, 90, 20};
    plat::CalcTextRect(Font(), text, cut, plat::DT_SINGLELINE | plat::DT_END_ELLIPSIS);
    EXPECT_LE(cut.Width(), 80);
    EXPECT_EQ(cut.Height(), line);

    // A zero width puts every word on a line of its own.
    TRect narrow{0, 0, 0, 0};
    // None of the words fits, yet they are not split further or dropped: three words need at least
    // three lines.
    EXPECT_GE(plat::CalcTextRect(Font(), "a bb ccc", narrow, plat::DT_WORDBREAK), 3 * line);
}

TEST(Text, LineBreaksPrefixesAndSingleLine) {
    const int line = plat::TextExtent(Font(), "x").cy;
    TRect r{0, 0, 200, 0};
    // A carriage return and line feed make one break, so this is two lines and not three.
    EXPECT_EQ(plat::CalcTextRect(Font(), "one\r\ntwo", r, 0), 2 * line);
    // Set afresh because the call above has overwritten it with the measured size.
    r = {0, 0, 200, 0};
    EXPECT_EQ(plat::CalcTextRect(Font(), "one\r\ntwo", r, plat::DT_SINGLELINE), line);

    auto width = [](const std::string& s, uint32_t flags) {
        TRect m{0, 0, 300, 0};
        plat::CalcTextRect(Font(), s, m, flags | plat::DT_SINGLELINE);
        return m.Width();
    };
    // A single ampersand marks the next letter and takes no width, a doubled one shows as one, and
    // one at the end adds nothing. With DT_NOPREFIX each is an ordinary character.
    EXPECT_EQ(width("&File", 0), width("File", plat::DT_NOPREFIX));
    EXPECT_EQ(width("A&&B", 0), width("A&B", plat::DT_NOPREFIX));
    EXPECT_GT(width("&File", plat::DT_NOPREFIX), width("File", plat::DT_NOPREFIX));
    EXPECT_EQ(width("File&", 0), width("File", 0));
    // Bytes that are not UTF-8 are shown as replacement characters, not refused.
    EXPECT_GT(width("ab\xff\xfe", 0), width("ab", 0));
}

TEST(Text, DrawingStaysInItsRectangleAndAligns) {
    // Leaves 20 pixels free at the sides and 10 above and below in the 200 x 60 bitmap, so ink
    // outside the box would be seen.
    const TRect box{20, 10, 180, 50};
    auto draw = [&](uint32_t flags) {
        TBitmap32 b(200, 60);
        b.Clear(0xFFFFFFFF);
        b.Font().Assign(Font());
        b.Textout(box, flags, "Hello");
        return Touched(b, 0xFFFFFFFF);
    };
    const TRect left = draw(plat::DT_SINGLELINE);
    const TRect centre = draw(plat::DT_SINGLELINE | plat::DT_CENTER | plat::DT_VCENTER);
    const TRect right = draw(plat::DT_SINGLELINE | plat::DT_RIGHT | plat::DT_BOTTOM);
    for (const TRect& t : {left, centre, right}) {
        // Must come first: for a bitmap without ink Touched gives {200, 60, 0, 0}, which would
        // pass all four bounds below.
        ASSERT_FALSE(t.IsEmpty());
        EXPECT_GE(t.Left, box.Left);
        EXPECT_GE(t.Top, box.Top);
        EXPECT_LE(t.Right, box.Right);
        EXPECT_LE(t.Bottom, box.Bottom);
    }
    EXPECT_LT(left.Left, box.Left + 5);
    // The box's middle is (100, 30). The tolerances are there because ink does not fill the line
    // evenly: "Hello" has no descenders, for example.
    EXPECT_NEAR((centre.Left + centre.Right) / 2.0, (box.Left + box.Right) / 2.0, 4);
    EXPECT_NEAR((centre.Top + centre.Bottom) / 2.0, (box.Top + box.Bottom) / 2.0, 5);
    EXPECT_GT(right.Right, box.Right - 5);
    EXPECT_GT(right.Top, centre.Top);
    EXPECT_GT(centre.Top, left.Top);
}

TEST(Text, OutputKeepsToClipAndMakesGlyphsOpaque) {
    TBitmap32 b(100, 30);
    b.Clear(0x00FFFFFF); // white, fully clear
    b.Font().Assign(Font(14));
    b.Font().SetColor(plat::clRed);
    b.SetClipRect({0, 0, 30, 30});
    // The box is 100 wide but the clip ends at 30, and six wide letters at 14 points run past
    // that, so it is the clip that has to stop them.
    b.Textout({0, 0, 100, 30}, plat::DT_SINGLELINE | plat::DT_VCENTER, "WWWWWW");
    const TRect t = Touched(b, 0x00FFFFFF);
    ASSERT_FALSE(t.IsEmpty());
    EXPECT_LE(t.Right, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            if (b.Pixel(x, y) != 0x00FFFFFFu) {
                // Holds for partly covered edge pixels too: drawing on a ground of alpha 0 has to
                // leave each changed pixel at full alpha.
                EXPECT_EQ(plat::AlphaComponent(b.Pixel(x, y)), 255);
            }
}

TEST(Text, EllipsisAndWordBreakKeepDrawingInsideTheBox) {
    const std::string text = "The quick brown fox jumps over the lazy dog again and again";
    const TRect box{0, 0, 80, 0};
    TRect measured = box;
    const int all = plat::CalcTextRect(Font(), text, measured, plat::DT_WORDBREAK);
    const int line = plat::TextExtent(Font(), text).cy;
    // Room for two lines: with the ellipsis only what fits is drawn.
    const TRect two{0, 0, 80, 2 * line + 2};
    // Taller than the whole wrapped text, so lines drawn below the box would land in the bitmap
    // and be noticed.
    TBitmap32 b(120, all + 20);
    b.Clear(0xFFFFFFFF);
    b.Font().Assign(Font());
    // DT_NOCLIP takes away the clip at the box, so the layout itself must leave out the lines that
    // don't fit.
    b.Textout(two, plat::DT_WORDBREAK | plat::DT_END_ELLIPSIS | plat::DT_NOCLIP, text);
    const TRect t = Touched(b, 0xFFFFFFFF);
    EXPECT_LE(t.Bottom, two.Bottom);
    // Shows that the text needed more room than the box had; otherwise the check above would prove
    // nothing.
    EXPECT_GT(all, 2 * line + 2);
}

} // namespace

namespace {

TEST(Text, PartialExtentsPerUtf16Unit) {
    const std::u16string s = u"Wi\U0001F600x"; // W, i, a pair, x
    // Each entry is the width from the start of the text to the end of that unit, so the values
    // add up along the line instead of standing for single characters.
    const std::vector<int> w = plat::TextPartialExtents(Font(), s);
    ASSERT_EQ(w.size(), s.size());
    EXPECT_GT(w[0], 0);
    EXPECT_GT(w[1], w[0]);
    EXPECT_GT(w[2], w[1]);
    EXPECT_EQ(w[3], w[2]); // both halves of the pair end where the pair ends
    EXPECT_GT(w[4], w[3]);
    // The last extent is the whole line's width.
    EXPECT_NEAR(w[4], plat::TextExtent(Font(), "Wi\xF0\x9F\x98\x80x").cx, 1);
    // A lone surrogate and a line break still give one extent each.
    const std::vector<int> odd = plat::TextPartialExtents(Font(), std::u16string{u'a', 0xD800, u'\n', u'b'});
    ASSERT_EQ(odd.size(), 4u);
    // Equal neighbours are allowed, as a line break or a lone surrogate may add no width.
    EXPECT_TRUE(std::is_sorted(odd.begin(), odd.end()));
    EXPECT_GT(odd[3], odd[0]);
    EXPECT_TRUE(plat::TextPartialExtents(Font(), u"").empty());
}

} // namespace
