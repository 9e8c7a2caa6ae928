/*
 * Draws stars, gradients, rounded shapes, arrows, lines and picture fills into small in-memory
 * bitmaps and reads single pixels back. A new bitmap holds 0 in its pixels, so a pixel equal to 0u
 * is one the drawing never reached, while an exact colour match also proves full opacity. Sample
 * points sit just inside and just outside an expected edge, which pins the geometry to within a
 * pixel or so. The tests share two colour constants and one ink predicate but no bitmap, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "ui/KivUI/utils.h"

namespace {

using namespace kiv;
using plat::AlphaComponent;
using plat::clBlue;
using plat::clNone;
using plat::clRed;
using plat::Color32;
using plat::TBitmap32;
using plat::TColor32;

// The drawing calls take clRed and clBlue, while pixels read back as TColor32. These are the same
// two colours in opaque form, so comparing with them checks colour and alpha together.
const TColor32 kRed = Color32(255, 0, 0);
const TColor32 kBlue = Color32(0, 0, 255);

TEST(KivShapes, TwoAndAHalfStars) {
    TBitmap32 b(120, 20);
    // Cells of 20 stepping by (120 - 100) div 4 + 20 = 25.
    DrawRateStars32(b, b.BoundsRect(), FsrTwoHalf, clRed, clBlue, 255);
    // The five cells start at 0, 25, 50, 75 and 100, so their centres are 10, 35, 60, 85 and 110.
    // The rating fills the first two, splits the third at x = 60 and leaves the last two in the
    // second colour.
    EXPECT_EQ(b.Pixel(10, 11), kRed);
    EXPECT_EQ(b.Pixel(35, 11), kRed);
    EXPECT_EQ(b.Pixel(57, 10), kRed);  // left half of the half star
    EXPECT_EQ(b.Pixel(62, 10), kBlue); // its right half
    EXPECT_EQ(b.Pixel(85, 11), kBlue);
    EXPECT_EQ(b.Pixel(110, 11), kBlue);
    EXPECT_EQ(b.Pixel(22, 1), 0u); // between the first two stars
    // Whatever clipping is used to split the half star, the bitmap must come back with its full
    // clip rectangle, or later drawing into it would be cut off.
    EXPECT_EQ(b.ClipRect(), b.BoundsRect());

    // The first point is straight up: the top-centre of a cell is inked, its top corners are not.
    EXPECT_GT(AlphaComponent(b.Pixel(10, 1)), 0);
    EXPECT_EQ(b.Pixel(1, 1), 0u);
    const auto pts = StarPoints32({0, 0, 20, 20});
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_NEAR(pts[0].X, 10, 1e-4);
    EXPECT_NEAR(pts[0].Y, 0, 1e-4);

    // With no stars earned, the second colour is not used as a fill either: the centre stays 0 and
    // just the outline at the tip has ink.
    TBitmap32 empty(120, 20);
    DrawRateStars32(empty, empty.BoundsRect(), fsrEmpty, clRed, clBlue, 255);
    EXPECT_EQ(empty.Pixel(10, 11), 0u); // outlines only
    EXPECT_GT(AlphaComponent(empty.Pixel(10, 0)), 0);
}

TEST(KivGradient, RampsAndDirections) {
    TBitmap32 b(5, 3);
    GradientFill32(b, gsCenterToLR, clRed, clBlue);
    // Ramp from EndColor over (5 + 1) div 3 = 3 steps, mirrored.
    const TColor32 step1 = Color32(85, 0, 170), step2 = Color32(170, 0, 85);
    // The colour moves by 255 / 3 = 85 per column from blue, reaches (170, 0, 85) in the middle
    // column and then runs back. Pure red does not appear at this width.
    const TColor32 row[5] = {kBlue, step1, step2, step1, kBlue};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(b.Pixel(x, 1), row[x]) << x;

    struct Case {
        TKivUIGradualStyle Style;
        int X, Y; // the pixel holding the ramp's first step
        TColor32 First;
    };
    // Vertical styles are probed on the bottom row, y = 3 of 4. It holds the start colour red for
    // gsTopToBottom and the end colour blue for gsBottomToTop, and gsNone gives the same blue
    // there. gsCenterToTB begins with the end colour at its outer row.
    const Case cases[] = {
        {gsLeftToRight, 0, 2, kRed},  {gsRightToLeft, 0, 2, kBlue}, {gsTopToBottom, 2, 3, kRed},
        {gsBottomToTop, 2, 3, kBlue}, {gsNone, 2, 3, kBlue},        {gsCenterToTB, 2, 0, kBlue},
    };
    for (const Case& c : cases) {
        TBitmap32 g(5, 4);
        GradientFill32(g, c.Style, clRed, clBlue);
        EXPECT_EQ(g.Pixel(c.X, c.Y), c.First) << c.Style;
        // The fill writes opaque pixels over a bitmap that started out fully transparent.
        EXPECT_EQ(AlphaComponent(g.Pixel(4, 0)), 255);
    }
}

TEST(KivShapes, RoundRectBorderStaysInsideAndFillIsInset) {
    TBitmap32 b(50, 40);
    // A border of 2 occupies columns 0 and 1, and the fill begins at column 2. The right edge is
    // exclusive, so column 39 is the last red one and nothing may spill into column 40 or row 30.
    DrawRoundRect32(b, {0, 0, 40, 30}, 0, clRed, clBlue, 255, 2);
    EXPECT_EQ(b.Pixel(0, 15), kRed);
    EXPECT_EQ(b.Pixel(1, 15), kRed);
    EXPECT_EQ(b.Pixel(2, 15), kBlue);
    EXPECT_EQ(b.Pixel(20, 1), kRed);
    EXPECT_EQ(b.Pixel(20, 15), kBlue);
    EXPECT_EQ(b.Pixel(39, 15), kRed);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            if (x >= 40 || y >= 30) {
                ASSERT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
            }

    TBitmap32 band(50, 40);
    // clNone as the fill colour leaves the interior untouched, so only the band is drawn. A radius
    // of 6 also clears the extreme corner pixel.
    DrawRoundRect32(band, {0, 0, 40, 30}, 6, clRed, clNone, 255, 2);
    EXPECT_EQ(band.Pixel(0, 15), kRed);
    EXPECT_EQ(band.Pixel(2, 15), 0u);
    EXPECT_EQ(band.Pixel(20, 15), 0u);
    EXPECT_EQ(band.Pixel(0, 0), 0u); // the rounded corner

    TBitmap32 none(10, 10);
    DrawRoundRect32(none, none.BoundsRect(), 3, clNone, clNone, 255, 2);
    EXPECT_EQ(none.Pixel(5, 5), 0u);
}

TEST(KivShapes, RectBordersPerSide) {
    TBitmap32 b(30, 30);
    // The four numbers are widths for left, top, right and bottom. The top width of 2 fills rows 5
    // and 6, inside the rectangle. The right width of 1 lands on x = 25, one column beyond the
    // last pixel of a half-open rectangle.
    DrawRectBorders32(b, {5, 5, 25, 25}, TKivUIRect(0, 2, 1, 0), clRed);
    EXPECT_EQ(b.Pixel(10, 5), kRed);
    EXPECT_EQ(b.Pixel(10, 6), kRed);
    EXPECT_EQ(b.Pixel(10, 7), 0u);
    // A one-pixel side is a line on the edge coordinate itself, as GDI draws it.
    EXPECT_EQ(b.Pixel(25, 10), kRed);
    EXPECT_EQ(b.Pixel(25, 24), kRed);
    EXPECT_EQ(b.Pixel(25, 25), 0u);
    EXPECT_EQ(b.Pixel(24, 10), 0u);
    EXPECT_EQ(b.Pixel(5, 15), 0u);  // left: width 0
    EXPECT_EQ(b.Pixel(15, 24), 0u); // bottom: width 0
}

TEST(KivShapes, CornerModeOneRoundsOnlyTheTop) {
    TBitmap32 b(40, 40);
    // Mode 1 cuts the two top corners and keeps the bottom ones square. Mode 4, further down, is
    // probed at one bottom and one top corner, and both must be cut.
    DrawCornerRoundRect32(b, b.BoundsRect(), 1, 10, clRed, true, 255, 1);
    EXPECT_EQ(b.Pixel(0, 0), 0u);
    EXPECT_EQ(b.Pixel(39, 0), 0u);
    EXPECT_EQ(b.Pixel(0, 39), kRed);
    EXPECT_EQ(b.Pixel(39, 39), kRed);
    EXPECT_EQ(b.Pixel(20, 20), kRed);

    TBitmap32 all(40, 40);
    DrawCornerRoundRect32(all, all.BoundsRect(), 4, 10, clRed, true, 255, 1);
    EXPECT_EQ(all.Pixel(0, 39), 0u);
    EXPECT_EQ(all.Pixel(39, 0), 0u);
}

// Accepts partial coverage, so a blended edge pixel counts as drawn. Use an exact colour
// comparison where full opacity matters.
bool Inked(const TBitmap32& B, int X, int Y) {
    return AlphaComponent(B.Pixel(X, Y)) > 0;
}

TEST(KivShapes, ChevronAndTriangleDirections) {
    struct Case {
        int Direction;
        int ApexX, ApexY;   // inked
        int EmptyX, EmptyY; // where the opposite apex would be
    };
    // Size 10 centred in 20 x 20; the up chevron moves down a quarter of the height.
    const Case chevrons[] = {{0, 5, 10, 15, 10}, {1, 10, 10, 10, 15}, {2, 15, 10, 5, 10}, {3, 10, 15, 10, 10}};
    // Direction 0 points left, 1 up, 2 right and 3 down. Because of the downward shift, the up
    // chevron has its apex at the centre (10, 10) instead of at (10, 5).
    for (const Case& c : chevrons) {
        TBitmap32 b(20, 20);
        DrawChevron32(b, c.Direction, 10, b.BoundsRect(), clRed, 255, 2);
        EXPECT_TRUE(Inked(b, c.ApexX, c.ApexY)) << c.Direction;
        EXPECT_FALSE(Inked(b, c.EmptyX, c.EmptyY)) << c.Direction;
    }
    // Filled arrow triangles: the apex column/row is inked only near the middle.
    const Case arrows[] = {{0, 6, 10, 6, 6}, {1, 10, 6, 6, 6}, {2, 14, 10, 14, 6}, {3, 10, 14, 6, 14}};
    // Directions match the open chevrons. The empty point lies beside the apex in the same row or
    // column: for direction 0, column 6 has ink at y = 10 but none at y = 6, which proves the
    // shape narrows to the left.
    for (const Case& c : arrows) {
        TBitmap32 b(20, 20);
        DrawChevronF32(b, c.Direction, 10, b.BoundsRect(), clRed, true, 255, 1);
        EXPECT_TRUE(Inked(b, c.ApexX, c.ApexY)) << c.Direction;
        EXPECT_FALSE(Inked(b, c.EmptyX, c.EmptyY)) << c.Direction;
    }
    // Triangles over the whole rectangle: 0 apex right, 1 up, 2 left, 3 down.
    const Case triangles[] = {{0, 17, 10, 17, 2}, {1, 10, 3, 2, 3}, {2, 2, 10, 2, 2}, {3, 10, 17, 2, 17}};
    // Codes 0 and 2 mean the opposite sides here compared with the chevrons: 0 is right for a
    // triangle and left for a chevron. Codes can't be passed from one function to the other
    // unchanged.
    for (const Case& c : triangles) {
        TBitmap32 b(20, 20);
        DrawTriangle32(b, c.Direction, b.BoundsRect(), clRed, true, 255, 1);
        EXPECT_TRUE(Inked(b, c.ApexX, c.ApexY)) << c.Direction;
        EXPECT_FALSE(Inked(b, c.EmptyX, c.EmptyY)) << c.Direction;
    }
    TBitmap32 b(20, 20);
    // Codes outside 0 to 3 draw nothing. The centre is a telling probe, since an up chevron and a
    // filled triangle would both cover it.
    DrawChevron32(b, 4, 10, b.BoundsRect(), clRed, 255, 2);
    DrawTriangle32(b, 9, b.BoundsRect(), clRed, true, 255, 1);
    EXPECT_FALSE(Inked(b, 10, 10));
}

TEST(KivShapes, RectanglesLinesCirclesAndTicks) {
    TBitmap32 b(20, 20);
    // A width of 0.5 still gives fully opaque pixels, so thin frames don't fade. The right edge is
    // drawn at column 7, the last one inside the rectangle.
    FillFrameRectAlpha(b, {2, 2, 8, 8}, clRed, false, 255, 0.5);
    EXPECT_EQ(b.Pixel(2, 5), kRed);
    EXPECT_EQ(b.Pixel(7, 5), kRed);
    EXPECT_EQ(b.Pixel(5, 5), 0u);
    FillFrameRectAlpha(b, {10, 10, 14, 14}, clBlue, true, 128, 1);
    EXPECT_EQ(AlphaComponent(b.Pixel(12, 12)), 128);

    TBitmap32 l(20, 20);
    DrawVertLine32(l, 5, 2, 10, clRed, 255, 0.5);
    EXPECT_EQ(l.Pixel(5, 2), kRed);
    EXPECT_EQ(l.Pixel(5, 10), 0u); // no end point
    // The arguments are start x, y and end x, whereas the vertical line takes x, start y and end
    // y. A width of 4 spreads to both sides of y = 15, so rows 14 and 16 are covered.
    DrawHorzLine32(l, 2, 15, 18, clBlue, 255, 4);
    EXPECT_EQ(l.Pixel(10, 14), kBlue);
    EXPECT_EQ(l.Pixel(10, 16), kBlue);

    TBitmap32 c(20, 30);
    // In a 20 x 30 rectangle the result is a circle of radius 10 around (10, 15). It covers rows 5
    // to 24, which leaves row 2 empty.
    DrawEllipse32(c, c.BoundsRect(), clRed, true, 255, 1);
    EXPECT_EQ(c.Pixel(10, 15), kRed);
    EXPECT_EQ(c.Pixel(10, 2), 0u); // radius is half the smaller side
    EXPECT_EQ(c.Pixel(0, 0), 0u);

    TBitmap32 t(20, 20);
    DrawCheckMark32(t, t.BoundsRect(), clRed, 1, 255);
    EXPECT_TRUE(Inked(t, 8, 17)); // the tick's low point
    EXPECT_FALSE(Inked(t, 10, 2));

    TBitmap32 r(20, 20);
    r.Clear(Color32(9, 9, 9, 255));
    RoundCornersAlpha32(r, 8, plat::clBlack, r.BoundsRect());
    EXPECT_EQ(AlphaComponent(r.Pixel(0, 0)), 0);
    EXPECT_EQ(r.Pixel(10, 10), Color32(9, 9, 9, 255));
}

TEST(KivFills, PictureModes) {
    TBitmap32 pic(4, 4);
    pic.Clear(kRed);
    struct Case {
        TKivUITextureMode Mode;
        int X, Y;
        bool Red;
    };
    // The 4 x 4 picture sits at 0..4 in normal mode and at (10 - 4) / 2 = 3, so 3..7, when
    // centred. Tiled, the third copy starts at 8 and covers pixel 9. Uncovered pixels show the
    // back colour.
    const Case cases[] = {
        {tmNormal, 1, 1, true},  {tmNormal, 6, 6, false}, {tmCenter, 5, 5, true},
        {tmCenter, 1, 1, false}, {tmTiled, 9, 9, true},   {tmStretched, 9, 0, true},
    };
    for (const Case& c : cases) {
        TBitmap32 b(10, 10);
        PictureFill32(b, c.Mode, &pic, clBlue);
        EXPECT_EQ(b.Pixel(c.X, c.Y), c.Red ? kRed : kBlue) << c.Mode;
    }
    TBitmap32 b(10, 10);
    // A null picture is allowed and leaves the plain back colour.
    PictureFill32(b, tmTiled, nullptr, clBlue);
    EXPECT_EQ(b.Pixel(9, 9), kBlue);
}

TEST(KivShapes, EmptyBitmapsAndRectanglesDrawNothing) {
    TBitmap32 empty;
    TBitmap32 b(10, 10);
    const plat::TRect none{5, 5, 5, 9};
    for (TBitmap32* t : {&empty, &b}) {
        // Two kinds of emptiness are paired: a usable rectangle on a bitmap without pixels, and a
        // rectangle of zero width on a real bitmap.
        const plat::TRect r = t == &empty ? plat::TRect{0, 0, 10, 10} : none;
        FillFrameRectAlpha(*t, r, clRed, true, 255, 0.5);
        FillFrameRectAlpha(*t, r, clRed, false, 100, 1);
        DrawRectBorders32(*t, r, TKivUIRect(2, 2, 2, 2), clRed);
        DrawEllipse32(*t, r, clRed, true, 255, 1);
        DrawChevron32(*t, 0, 0, r, clRed, 255, 1);
        DrawChevronF32(*t, 1, 0, r, clRed, true, 255, 1);
        DrawTriangle32(*t, 2, r, clRed, true, 255, 1);
        DrawCheckMark32(*t, r, clRed, 1, 255);
        DrawCornerRoundRect32(*t, r, 4, 3, clRed, true, 255, 1);
        DrawRoundRect32(*t, r, 3, clRed, clBlue, 255, 1);
        DrawRateStars32(*t, r, FsrFive, clRed, clBlue, 255);
        RoundCornersAlpha32(*t, 3, clRed, r);
        // Gradient and picture fills take no rectangle and would cover all of b, so they get the
        // empty bitmap in both rounds.
        GradientFill32(empty, gsCenterToTB, clRed, clBlue);
        PictureFill32(empty, tmTiled, &b, clRed);
        DrawTextToBmp32(*t, nullptr, r, "x", 0);
        DrawRotatedText32(empty, nullptr, 0, 0, "x", 45);
        DrawEffectText(r, *t, "", aqNone, b.Font(), clRed, 1, clRed, 50, BmGradual, gsLeftToRight, clRed, clBlue,
                       tmTiled, nullptr);
        ScaleAlpha32(*t, r, 10);
        PremultiplyAlpha32(*t);
        Grayscale32(*t);
        ClearBlackAlpha32(*t);
    }
    // This is the top-left corner of the zero-width rectangle, where a stray pixel would be likely
    // to land.
    EXPECT_EQ(b.Pixel(5, 5), 0u);
    // The 0 / 0 ramp of an empty bitmap and a zero-size star cell never divide.
    TBitmap32 one(1, 1);
    // With one column the pixel is both outer ends of the mirrored ramp, so it must hold the end
    // colour.
    GradientFill32(one, gsCenterToLR, clRed, clBlue);
    EXPECT_EQ(one.Pixel(0, 0), kBlue);
}

} // namespace
