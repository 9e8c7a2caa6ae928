// Turned text, text outlines and aliased coverage: what the mask-font
// effects and rotated captions build on.
#include <gtest/gtest.h>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/coverage.h"
#include "platform/graphics/text.h"
#include "tests/support/test_fonts.h"

namespace {

// Initialised as the program starts, so the fonts are pinned before a test measures or draws text.
// The value itself is not read, hence the attribute.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using plat::TBitmap32;
using plat::TFont;
using plat::TRect;

TFont Font() {
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(-20);
    f.SetColor(plat::clBlack);
    return f;
}

TRect Ink(const TBitmap32& B) {
    // Starts inside out, so the first inked pixel sets all four sides. Without ink it stays that
    // way and the caller's IsEmpty check stops the test.
    TRect r{B.Width(), B.Height(), 0, 0};
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            if (B.Pixel(x, y) != 0) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                // Right and Bottom lie one past the last inked pixel, so Width and Height count
                // pixels.
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

TEST(TextEscapement, TurnsAroundTheStartPoint) {
    struct Case {
        int Escapement;
        bool Vertical;
        bool AboveStart, LeftOfStart;
    };
    // Escapement is in tenths of a degree, counter-clockwise: 900 runs the text upwards from the
    // start, -900 downwards, and 1800 to the left and upside down, above the start.
    const Case cases[] = {
        {0, false, false, false}, {900, true, true, false}, {-900, true, false, true}, {1800, false, true, true}};
    for (const Case& c : cases) {
        TBitmap32 b(300, 300);
        TFont f = Font();
        f.SetEscapement(c.Escapement);
        b.Font().Assign(f);
        EXPECT_EQ(b.Font().Escapement(), c.Escapement);
        b.Textout(150, 150, "Turned text");
        const TRect ink = Ink(b);
        ASSERT_FALSE(ink.IsEmpty()) << c.Escapement;
        EXPECT_EQ(ink.Height() > ink.Width(), c.Vertical) << c.Escapement;
        // Two pixels of slack past the start at 150 leave room for soft glyph edges.
        EXPECT_EQ(ink.Bottom <= 152, c.AboveStart) << c.Escapement;
        EXPECT_EQ(ink.Right <= 152, c.LeftOfStart) << c.Escapement;
        // Measuring ignores the turn, as GDI does.
        EXPECT_EQ(b.TextExtent("Turned text"), plat::TextExtent(Font(), "Turned text"));
    }
}

TEST(TextOutline, FiguresCoverTheTextCell) {
    const TFont f = Font();
    const auto figures = plat::TextOutline(f, "Ho", 10, 20);
    ASSERT_GE(figures.size(), 3u); // H, and the two contours of o
    const plat::TSize extent = plat::TextExtent(f, "Ho");
    for (const auto& fig : figures)
        for (const auto& p : fig) {
            // Outline points may pass the measured cell by one pixel on each side.
            EXPECT_GE(p.X, 10 - 1);
            EXPECT_LE(p.X, 10 + extent.cx + 1);
            EXPECT_GE(p.Y, 20 - 1);
            EXPECT_LE(p.Y, 20 + extent.cy + 1);
        }
    // Neither an empty string nor spaces have contours, so no figures come back, not even empty
    // ones.
    EXPECT_TRUE(plat::TextOutline(f, "", 0, 0).empty());
    EXPECT_TRUE(plat::TextOutline(f, "   ", 0, 0).empty());
}

TEST(Coverage, AliasedCoverageIsAllOrNothing) {
    const plat::TArrayOfArrayOfFloatPoint tri{{{0.3f, 0.2f}, {17.7f, 3.1f}, {5.5f, 15.9f}}};
    plat::TCoverageMask mask;
    plat::PolygonCoverage(tri, plat::pfWinding, {0, 0, 20, 20}, mask, false);
    int full = 0;
    for (int y = mask.Bounds.Top; y < mask.Bounds.Bottom; ++y)
        for (int x = mask.Bounds.Left; x < mask.Bounds.Right; ++x) {
            const uint8_t v = mask.At(x, y);
            ASSERT_TRUE(v == 0 || v == 255) << int(v);
            full += v == 255;
        }
    // The triangle's area is about 129 pixels, so 50 is a loose floor; it keeps an all-zero mask
    // from passing the check above.
    EXPECT_GT(full, 50);
    // The same mask is used again, so the loops below must read its Bounds afresh: a stroke 2.5
    // wide reaches beyond the triangle.
    plat::PolylineCoverage(tri, true, 2.5f, plat::jsRound, plat::esRound, 4, {0, 0, 20, 20}, mask, false);
    for (int y = mask.Bounds.Top; y < mask.Bounds.Bottom; ++y)
        for (int x = mask.Bounds.Left; x < mask.Bounds.Right; ++x)
            ASSERT_TRUE(mask.At(x, y) == 0 || mask.At(x, y) == 255);
}

} // namespace
