/*
 * Cuts pictures into fixed borders and stretched middles, then checks which source cell ends up
 * under each target pixel. The sources are nine flat colours that encode their column and row, so
 * a misplaced cut or a wrong frame shows up as a colour mismatch. One painter fills the sources
 * and one checker applies the same cell rule to the targets, with the cuts moved to where the
 * slicing should put them. Later tests cover per-pixel alpha and grey operations, reflection,
 * rectangle predicates and a text digest.
 */
#include <gtest/gtest.h>

#include "ui/KivUI/utils.h"

namespace {

using namespace kiv;
using plat::Color32;
using plat::TBitmap32;
using plat::TColor32;
using plat::TRect;

// Nine solid cells cut at 10 and 20 on both axes, each its own colour.
TColor32 CellColor(int Col, int Row) {
    // Red is 40, 120 or 200 by column and green the same by row, so neighbouring cells differ by
    // 80 in one channel and the values fit a byte. Column 2, row 1 gives (200, 120, 7).
    return Color32(static_cast<uint8_t>(40 + 80 * Col), static_cast<uint8_t>(40 + 80 * Row), 7);
}

// Xs and Ys hold the first pixel of the second and third cell, counted from X0 and not from the
// bitmap's edge. The bitmap must be at least X0 + W wide and H high.
void PaintCells(TBitmap32& Bmp, int X0, int W, int H, const int Xs[2], const int Ys[2]) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int c = x < Xs[0] ? 0 : x < Xs[1] ? 1 : 2;
            const int r = y < Ys[0] ? 0 : y < Ys[1] ? 1 : 2;
            Bmp.Pixel(X0 + x, y) = CellColor(c, r);
        }
}

// One 30 x 30 picture is shared by the tests and painted on the first call, when the static flag
// is initialised. The reference is writable, so a test that drew into it would spoil the source
// for those that run later.
TBitmap32& Source() {
    static TBitmap32 src(30, 30);
    static const bool painted = [] {
        const int cuts[2] = {10, 20};
        PaintCells(src, 0, 30, 30, cuts, cuts);
        return true;
    }();
    (void)painted;
    return src;
}

// Every pixel of Dst inside D matches the cell that the boundaries put it in.
void ExpectCells(const TBitmap32& Dst, const TRect& D, const int Xs[2], const int Ys[2]) {
    for (int y = D.Top; y < D.Bottom; ++y)
        for (int x = D.Left; x < D.Right; ++x) {
            const int c = x < Xs[0] ? 0 : x < Xs[1] ? 1 : 2;
            const int r = y < Ys[0] ? 0 : y < Ys[1] ? 1 : 2;
            ASSERT_EQ(Dst.Pixel(x, y), CellColor(c, r)) << x << "," << y;
        }
}

TEST(KivSlicing, NineSliceKeepsCornersAndStretchesTheCentre) {
    TBitmap32 dst(100, 40);
    // The split gives the cut positions in the source, not border widths. Corners keep 10 x 10
    // pixels, so in a 100 x 40 target the centre runs from 10 to 90 and from 10 to 30.
    ASSERT_TRUE(DrawSkinNineSlice(dst, Source(), {10, 10, 20, 20}, dst.BoundsRect(), Source().BoundsRect()));
    const int xs[2] = {10, 90}, ys[2] = {10, 30};
    ExpectCells(dst, dst.BoundsRect(), xs, ys);

    // Crossing cuts draw nothing.
    TBitmap32 none(100, 40);
    // The left cut at 20 lies to the right of the right cut at 10. The function reports this with
    // false and must leave the target untouched.
    EXPECT_FALSE(DrawSkinNineSlice(none, Source(), {20, 10, 10, 20}, none.BoundsRect(), Source().BoundsRect()));
    EXPECT_EQ(none.Pixel(50, 20), 0u);
}

TEST(KivSlicing, NineSliceFramesOfAStrip) {
    // Two frames of 30 x 30 side by side; frame 1 is the coded one.
    TBitmap32 strip(60, 30);
    const int cuts[2] = {10, 20};
    // Only the right half is painted. If frame 0 were drawn by mistake, the target would stay at 0
    // and fail.
    PaintCells(strip, 30, 30, 30, cuts, cuts);
    TBitmap32 dst(100, 40);
    // The cuts 10 and 20 are relative to the frame, although frame 1 begins at x = 30 of the
    // strip. The last two arguments are the frame count and the zero-based index, so index 2 is
    // already out of range.
    DrawNineSliceFrame(dst, strip, TKivUIRect(10, 10, 20, 20), dst.BoundsRect(), strip.BoundsRect(), 2, 1);
    const int xs[2] = {10, 90}, ys[2] = {10, 30};
    ExpectCells(dst, dst.BoundsRect(), xs, ys);

    // Indexes outside the strip and empty targets draw nothing.
    TBitmap32 untouched(100, 40);
    for (int index : {-1, 2, 7}) {
        DrawNineSliceFrame(untouched, strip, TKivUIRect(10, 10, 20, 20), untouched.BoundsRect(), strip.BoundsRect(), 2,
                           index);
        DrawStripFrame(untouched, strip, 30, untouched.BoundsRect(), index);
    }
    // Each of these calls breaks one precondition: a target without width, a frame width of 0, an
    // empty source and an empty destination.
    DrawStripFrame(untouched, strip, 30, {5, 5, 5, 30}, 1);
    DrawStripFrame(untouched, strip, 0, untouched.BoundsRect(), 0);
    TBitmap32 empty;
    DrawStripFrame(untouched, empty, 30, untouched.BoundsRect(), 0);
    DrawStripFrame(empty, strip, 30, {0, 0, 10, 10}, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(untouched.Pixel(x, y), 0u);
}

TEST(KivSlicing, ThreeSliceAndItsStretchFallback) {
    TBitmap32 dst(100, 20);
    DrawHorzThreeSlice32(dst, Source(), {10, 0, 20, 0}, dst.BoundsRect(), {0, 10, 30, 20});
    // The samples stand on both sides of the cuts at 10 and 90. The source band is rows 10 to 20,
    // so the colours come from cell row 1.
    for (int x : {0, 9, 10, 89, 90, 99}) {
        const int c = x < 10 ? 0 : x < 90 ? 1 : 2;
        EXPECT_EQ(dst.Pixel(x, 5), CellColor(c, 1)) << x;
    }
    // Crossing cuts stretch the whole source row band: thirds of 100.
    DrawHorzThreeSlice32(dst, Source(), {20, 0, 10, 0}, dst.BoundsRect(), {0, 10, 30, 20});
    // Drawing over the earlier result is deliberate enough to test: x = 20 and x = 80 showed the
    // middle cell before. Now they map to source columns 6 and 24, in the first and last cell.
    EXPECT_EQ(dst.Pixel(20, 5), CellColor(0, 1));
    EXPECT_EQ(dst.Pixel(50, 5), CellColor(1, 1));
    EXPECT_EQ(dst.Pixel(80, 5), CellColor(2, 1));
}

TEST(KivSlicing, VerticalThreeSliceStandsOnTheBottomWhenNotTaller) {
    TBitmap32 strip(60, 30);
    const int cuts[2] = {10, 20};
    PaintCells(strip, 30, 30, 30, cuts, cuts);

    // Taller target: fixed top and bottom, stretched middle.
    TBitmap32 tall(30, 80);
    // The height of 80 leaves 80 - 10 - 10 = 60 rows for the middle, from 10 to 70. The width
    // equals the frame's 30, so the column cuts don't move.
    DrawVertThreeSliceFrame(tall, strip, 30, {0, 10, 0, 20}, tall.BoundsRect(), strip.BoundsRect(), 1);
    const int xs[2] = {10, 20}, ys[2] = {10, 70};
    ExpectCells(tall, tall.BoundsRect(), xs, ys);

    // A target of 20 rows gets the frame at its own 30 rows, bottom on its bottom.
    TBitmap32 dst(30, 100);
    // The frame starts at 70 - 30 = 40, ten rows above the target's own top at 50. Callers must
    // expect drawing outside the rectangle they pass. Row 55 shows frame row 15, which is in the
    // middle cell.
    DrawVertThreeSliceFrame(dst, strip, 30, {0, 10, 0, 20}, {0, 50, 30, 70}, strip.BoundsRect(), 1);
    EXPECT_EQ(dst.Pixel(5, 39), 0u);
    EXPECT_EQ(dst.Pixel(5, 40), CellColor(0, 0));
    EXPECT_EQ(dst.Pixel(5, 55), CellColor(0, 1));
    EXPECT_EQ(dst.Pixel(5, 69), CellColor(0, 2));
    EXPECT_EQ(dst.Pixel(5, 70), 0u);

    // A vertical split of the whole picture.
    TKivVerSplit split;
    split.SetY1(10);
    split.SetY2(20);
    TBitmap32 v(30, 50);
    DrawVerSplit32(v, Source(), split, v.BoundsRect());
    const int vys[2] = {10, 40};
    ExpectCells(v, v.BoundsRect(), cuts, vys);
}

TEST(KivSlicing, SkinPartChoosesBySplit) {
    struct Case {
        TRect Split;
        TRect Dst;
        int Xs[2], Ys[2];
    };
    // The relation between the split's sides picks the method, and the expected cuts reveal which
    // one ran. In the last case the fixed parts need 10 + 10 = 20 pixels but only 15 are there, so
    // everything shrinks by half.
    const Case cases[] = {
        // nine-slice
        {{10, 10, 20, 20}, {0, 0, 60, 50}, {10, 50}, {10, 40}},
        // horizontal three-slice (top = bottom): rows stretched by 50 / 30
        {{10, 5, 20, 5}, {0, 0, 60, 30}, {10, 50}, {10, 20}},
        // vertical three-slice (left = right)
        {{7, 10, 7, 20}, {0, 0, 30, 50}, {10, 20}, {10, 40}},
        // all equal: plain stretch by 2
        {{5, 5, 5, 5}, {0, 0, 60, 60}, {20, 40}, {20, 40}},
        // target smaller than the fixed parts: plain stretch by 0.5
        {{10, 10, 20, 20}, {0, 0, 15, 15}, {5, 10}, {5, 10}},
    };
    for (const Case& c : cases) {
        TBitmap32 dst(c.Dst.Right, c.Dst.Bottom);
        DrawSkinPart32(dst, Source(), c.Split, c.Dst, Source().BoundsRect(), 0);
        SCOPED_TRACE(testing::Message() << c.Split.Left << "," << c.Split.Top << "," << c.Split.Right << ","
                                        << c.Split.Bottom);
        // Stretched edges may land on either side of a cut; check away from them.
        for (int y = 0; y < c.Dst.Bottom; ++y)
            for (int x = 0; x < c.Dst.Right; ++x) {
                // Pixels within one of a cut are skipped. Even the 15 x 15 target with cuts at 5
                // and 10 keeps columns 0 to 3, 7 to 8 and 12 to 14, so all nine cells are still
                // sampled.
                if (std::abs(x - c.Xs[0]) <= 1 || std::abs(x - c.Xs[1]) <= 1 || std::abs(y - c.Ys[0]) <= 1 ||
                    std::abs(y - c.Ys[1]) <= 1)
                    continue;
                const int col = x < c.Xs[0] ? 0 : x < c.Xs[1] ? 1 : 2;
                const int row = y < c.Ys[0] ? 0 : y < c.Ys[1] ? 1 : 2;
                ASSERT_EQ(dst.Pixel(x, y), CellColor(col, row)) << x << "," << y;
            }
    }
}

TEST(KivSlicing, SkinPartWithRadiusRoundsTheCorners) {
    TBitmap32 dst(60, 60);
    // The last argument is the corner radius. It clears the outer corners, while the centre and
    // the left edge cell keep their sliced colours.
    DrawSkinPart32(dst, Source(), {10, 10, 20, 20}, dst.BoundsRect(), Source().BoundsRect(), 8);
    EXPECT_EQ(plat::AlphaComponent(dst.Pixel(0, 0)), 0);
    EXPECT_EQ(plat::AlphaComponent(dst.Pixel(59, 59)), 0);
    EXPECT_EQ(dst.Pixel(30, 30), CellColor(1, 1));
    EXPECT_EQ(dst.Pixel(5, 30), CellColor(0, 1));
    // Empty inputs draw nothing.
    TBitmap32 empty;
    DrawSkinPart32(dst, empty, {10, 10, 20, 20}, dst.BoundsRect(), {0, 0, 30, 30}, 0);
    DrawSkinPart32(empty, Source(), {10, 10, 20, 20}, {0, 0, 10, 10}, Source().BoundsRect(), 0);
}

TEST(KivSlicing, ScaledBordersTruncateAndLeaveTheCentre) {
    struct Case {
        double Factor;
        int Edge;
    };
    // The edge is the border width times the factor with the fraction dropped: 10 * 1.25 = 12.5
    // gives 12, and 10 * 0.99 = 9.9 gives 9, where rounding would give 10.
    const Case cases[] = {{1.0, 10}, {1.5, 15}, {1.25, 12}, {0.99, 9}};
    for (const Case& c : cases) {
        TBitmap32 dst(100, 80);
        // The four numbers are border widths here, unlike the cut positions the nine-slice calls
        // take. A width of 10 on the right means source columns 20 to 30.
        DrawScaledNineBorder32(dst, Source(), {10, 10, 10, 10}, c.Factor);
        const int e = c.Edge;
        const int xs[2] = {e, 100 - e}, ys[2] = {e, 80 - e};
        SCOPED_TRACE(c.Factor);
        ExpectCells(dst, {0, 0, 100, e}, xs, ys);
        ExpectCells(dst, {0, 80 - e, 100, 80}, xs, ys);
        ExpectCells(dst, {0, 0, e, 80}, xs, ys);
        ExpectCells(dst, {100 - e, 0, 100, 80}, xs, ys);
        EXPECT_EQ(dst.Pixel(50, 40), 0u);
        // The first pixel inside the corner must stay empty, which shows that the border does not
        // reach past its scaled width.
        EXPECT_EQ(dst.Pixel(e, e), 0u);
    }

    // The same pieces around a rectangle of the target, from a part of a bigger picture.
    TBitmap32 big(50, 40);
    const int cuts[2] = {10, 20};
    PaintCells(big, 20, 30, 30, cuts, cuts);
    TBitmap32 dst(100, 100);
    // The source part comes first, then the target rectangle. The target's cuts are 10 + 10 = 20
    // and 90 - 10 = 80 across, and 20 + 10 = 30 and 70 - 10 = 60 down.
    DrawScaledNineBorderAt32(dst, big, {10, 10, 10, 10}, {20, 0, 50, 30}, {10, 20, 90, 70}, 1.0);
    const int xs[2] = {20, 80}, ys[2] = {30, 60};
    ExpectCells(dst, {10, 20, 90, 30}, xs, ys);
    EXPECT_EQ(dst.Pixel(9, 25), 0u);
    EXPECT_EQ(dst.Pixel(50, 45), 0u);

    TBitmap32 part(60, 60);
    // Without a target rectangle the border follows the whole bitmap. A factor of 2 makes the
    // edges 20 wide, so the cuts are 20 and 60 - 20 = 40.
    DrawScaledNineBorderPart32(part, big, {10, 10, 10, 10}, {20, 0, 50, 30}, 2.0);
    const int pxs[2] = {20, 40};
    ExpectCells(part, {0, 0, 60, 20}, pxs, pxs);
}

TEST(KivSlicing, InsetNineSliceLeavesOuterMarginsOut) {
    // Outer margin 2 on every side, inner content 10..20.
    TBitmap32 dst(64, 64);
    // The fixed left part is source 2 to 10, and 8 * 2 = 16 pixels put it at 4 to 20. The margin
    // scales too, from 2 to 4, but nothing is drawn there.
    DrawScaledNineSliceInset32(dst, Source(), {10, 10, 20, 20}, {2, 2, 2, 2}, Source().BoundsRect(), 2.0);
    // Columns: 4..20, 20..44, 44..60; the outer 4 pixels stay empty.
    EXPECT_EQ(dst.Pixel(2, 30), 0u);
    EXPECT_EQ(dst.Pixel(61, 30), 0u);
    const int xs[2] = {20, 44};
    ExpectCells(dst, {4, 4, 60, 60}, xs, xs);
}

TEST(KivPixels, Operations) {
    struct Case {
        const char* Name;
        TColor32 Before;
        // A plain function pointer holds the library functions as well as lambdas without
        // captures. The lambdas supply the extra rectangle and factor.
        void (*Op)(TBitmap32&);
        TColor32 After;
    };
    // Scaling alpha scales the colours too and rounds: 51 * 128 / 255 = 25.6 becomes 26. The grey
    // of 10, 20 and 30 is 18, not their mean of 20, because the channels are weighted.
    const Case cases[] = {
        {"scale alpha 128", Color32(200, 100, 51, 255), [](TBitmap32& b) { ScaleAlpha32(b, b.BoundsRect(), 128); },
         Color32(100, 50, 26, 128)},
        {"scale alpha 255 keeps", Color32(1, 2, 3, 4), [](TBitmap32& b) { ScaleAlpha32(b, b.BoundsRect(), 255); },
         Color32(1, 2, 3, 4)},
        {"black loses alpha", Color32(0, 0, 0, 200), ClearBlackAlpha32, 0u},
        {"near black keeps it", Color32(1, 0, 0, 200), ClearBlackAlpha32, Color32(1, 0, 0, 200)},
        {"premultiply opaque", Color32(200, 100, 50, 255), PremultiplyAlpha32, Color32(200, 100, 50, 255)},
        {"premultiply clear", Color32(200, 100, 50, 0), PremultiplyAlpha32, 0u},
        {"premultiply half", Color32(200, 100, 50, 128), PremultiplyAlpha32, Color32(100, 50, 25, 128)},
        {"grey", Color32(10, 20, 30, 77), Grayscale32, Color32(18, 18, 18, 77)},
        {"grey skips clear", Color32(10, 20, 30, 0), Grayscale32, Color32(10, 20, 30, 0)},
    };
    for (const Case& c : cases) {
        TBitmap32 b(3, 2);
        b.Clear(c.Before);
        c.Op(b);
        // The last pixel of a 3 x 2 bitmap is read, so a loop that stops one row or column early
        // is caught.
        EXPECT_EQ(b.Pixel(2, 1), c.After) << c.Name;
    }
    EXPECT_EQ(MulTable(255, 77), 77);
    EXPECT_EQ(MulTable(128, 200), 100);
}

TEST(KivPixels, RectanglesAreClippedToTheBitmap) {
    TBitmap32 b(4, 4);
    b.Clear(Color32(200, 200, 200, 255));
    // Only pixels 2 and 3 of the rectangle exist on each axis. A factor of 0 clears the colours
    // along with the alpha.
    ScaleAlpha32(b, {2, 2, 40, 40}, 0);
    EXPECT_EQ(b.Pixel(3, 3), 0u);
    EXPECT_EQ(b.Pixel(1, 1), Color32(200, 200, 200, 255));
    ScaleAlpha32(b, {-5, -5, -1, -1}, 0);

    TBitmap32 src(4, 4);
    src.Clear(Color32(0, 0, 0, 99));
    TBitmap32 dst(4, 4);
    dst.Clear(Color32(9, 9, 9, 255));
    CopyAlphaRect32(dst, src, {0, 0, 2, 3}, {0, 0, 2, 2}); // sizes differ: nothing
    EXPECT_EQ(dst.Pixel(0, 0), Color32(9, 9, 9, 255));
    // The first rectangle belongs to the target and the second to the source. Clipping leaves
    // target pixels 2 to 3 on each axis, which take alpha 99 and keep their own colour, while (1,
    // 1) stays as it was.
    CopyAlphaRect32(dst, src, {2, 2, 6, 6}, {0, 0, 4, 4});
    EXPECT_EQ(dst.Pixel(3, 3), Color32(9, 9, 9, 99));
    EXPECT_EQ(dst.Pixel(1, 1), Color32(9, 9, 9, 255));
}

TEST(KivPixels, ReflectionMirrorsAndFades) {
    TBitmap32 src(10, 10);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            src.Pixel(x, y) = Color32(static_cast<uint8_t>(y * 20), 0, 0, 255);
    TBitmap32 dst;
    // Rows 8 and 9 of the source are transparent, so the mirror starts at row 7, whose red is 7 *
    // 20 = 140. The result is one column narrower than the rectangle.
    MakeReflection32(src, dst, {0, 0, 10, 10}, 0);
    ASSERT_EQ(dst.Width(), 9);
    ASSERT_EQ(dst.Height(), 10);
    // Row 0 mirrors the lowest visible row 7 at full strength, row 1 row 6 faded.
    EXPECT_EQ(dst.Pixel(0, 0), Color32(140, 0, 0, 255));
    // Alpha is (10 - row) * 255 / 10 with the fraction dropped, so row 1 has 229 and row 7 has 76.
    // Row 8 has no source row left to mirror and stays empty.
    EXPECT_EQ(dst.Pixel(0, 1), Color32(120, 0, 0, 229));
    EXPECT_EQ(dst.Pixel(0, 7), Color32(0, 0, 0, 3 * 255 / 10));
    EXPECT_EQ(dst.Pixel(0, 8), 0u);

    TBitmap32 clear(10, 10), out;
    // A source without a visible row has no line to mirror from, and the result must be blank.
    MakeReflection32(clear, out, {0, 0, 10, 10}, 0);
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x)
            ASSERT_EQ(out.Pixel(x, y), 0u);
}

TEST(KivRects, Helpers) {
    EXPECT_TRUE(RectsOverlapHalf({0, 0, 10, 10}, {0, 0, 10, 10}));
    EXPECT_FALSE(RectsOverlapHalf({0, 0, 10, 10}, {10, 0, 20, 10}));
    // The common area of 100 is only a hundredth of the large rectangle but all of the small one,
    // so covering the small one is enough. In the next case 25 of 100 is too little for either.
    EXPECT_TRUE(RectsOverlapHalf({0, 0, 100, 100}, {10, 10, 20, 20}));
    EXPECT_FALSE(RectsOverlapHalf({0, 0, 10, 10}, {5, 5, 15, 15}));
    EXPECT_TRUE(RectsIntersect({0, 0, 10, 10}, {9, 9, 15, 15}));
    EXPECT_FALSE(RectsIntersect({0, 0, 10, 10}, {10, 0, 15, 15}));
    EXPECT_FALSE(IsRectSet({-1, -1, -1, -1}));
    EXPECT_FALSE(IsRectSet({0, 0, 0, 0}));
    // One non-zero side is enough to count as set, even when the rectangle has no height. All
    // zeros and all -1 both mean unset.
    EXPECT_TRUE(IsRectSet({0, 0, 1, 0}));
    EXPECT_FALSE(IsUIRectSet(TKivUIRect(-1, -1, -1, -1)));
    EXPECT_TRUE(IsUIRectSet(TKivUIRect(0, 3, 0, 0)));
    EXPECT_EQ(RectWidth({3, 4, 10, 20}), 7);
    EXPECT_EQ(RectHeight({3, 4, 10, 20}), 16);
}

TEST(KivMD5, UpperCaseHexOfUtf8) {
    EXPECT_EQ(GetStrMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
    // The digest covers the text's bytes, so the literal must reach the compiler and the function
    // as UTF-8. Saving the file in another encoding would change the result.
    EXPECT_EQ(GetStrMD5("Grüße, 世界"), "3F09D838CD485BFAD6C29AC11286F1AC");
}

} // namespace
