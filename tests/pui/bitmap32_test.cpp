/*
 * Draws into small in-memory bitmaps and checks the resulting pixels, for stretched images,
 * rectangles, lines, rounded shapes, ellipses and text. The stretch tests fill the source with
 * colours that encode their own coordinates, so a destination pixel can be compared with a
 * separate calculation of the mapping. Curved edges are held to inside and outside limits that
 * leave the anti-aliased rim unchecked. The last two tests run two drawing routes on identically
 * prepared bitmaps and demand equal pixels. Many checks read 0 as "untouched", which relies on a
 * freshly sized bitmap starting out as zeros.
 */
#include "ui/pui/bitmap32.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/text.h"
#include "tests/support/test_fonts.h"

namespace {

// The initializer is there for the call it makes while the test binary starts up, ahead of the
// text tests; nothing reads the value, hence the attribute.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TRect;

// Every source pixel tells where it came from.
TColor32 Code(int X, int Y) {
    // X goes into the green byte and Y into the blue one, so Code(12, 3) is 0xFF000C03. Both must
    // stay below 256, or Y would spill into X. The opaque alpha keeps Code(0, 0) distinct from an
    // untouched 0.
    return 0xFF000000u | (static_cast<TColor32>(X) << 8) | static_cast<TColor32>(Y);
}

void FillCoded(TBitmap32& B, int W, int H) {
    B.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            B.Pixel(x, y) = Code(x, y);
}

// The source coordinate that a stretched band maps a destination pixel to:
// corners one to one, the middle by nearest sampling.
int Band(int D, int Cut1, int Cut2, int SrcSize, int DstSize) {
    // What is left for the middle once both fixed bands are taken off: with cuts 4 and 12, a
    // source of 16 and a destination of 40, that is 40 - 4 - 4 = 32.
    const int mid = DstSize - Cut1 - (SrcSize - Cut2);
    if (D < Cut1) return D;
    // The right band keeps its distance from the far edge: in the example above D = 36 gives 36 -
    // 36 + 12 = 12. With no room for a middle, this return also catches whatever the first one let
    // through, so the division below is not reached with zero.
    if (D >= Cut1 + mid) return D - (Cut1 + mid) + Cut2;
    // Samples at the pixel's centre, hence the 0.5. In the same example D = 35 gives 31.5 * 8 / 32
    // = 7.875, rounded down to 7, so source column 11, the last one before the cut.
    return Cut1 + static_cast<int>(std::floor((D - Cut1 + 0.5) * (Cut2 - Cut1) / mid));
}

// Compares the whole destination with Band run separately on the two axes, then repeats a few
// pixels with literal coordinates, so that a mistake in Band itself would show as well.
TEST(NineGridDraw, CornersKeepTheirSizeEdgesStretch) {
    TBitmap32 src;
    FillCoded(src, 16, 16);
    TBitmap32 dst(40, 30);
    NineGridDraw(dst, src, {4, 4, 12, 12}, {0, 0, 40, 30}, {0, 0, 16, 16});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(dst.Pixel(x, y), Code(Band(x, 4, 12, 16, 40), Band(y, 4, 12, 16, 30))) << x << "," << y;
    // The named landmarks: the corners unscaled, the centre stretched to (4, 4, 36, 26).
    EXPECT_EQ(dst.Pixel(3, 3), Code(3, 3));
    // Column 36 is the first of the right band, which starts at source column 12.
    EXPECT_EQ(dst.Pixel(36, 0), Code(12, 0));
    EXPECT_EQ(dst.Pixel(4, 4), Code(4, 4));
    // The last stretched pixel on both axes. Vertically the middle is 22 high, so row 25 maps to 4
    // + floor(21.5 * 8 / 22) = 11.
    EXPECT_EQ(dst.Pixel(35, 25), Code(11, 11));
}

TEST(NineGridDraw, SourceRectangleAndOffsetDestination) {
    // The second of two 8 x 8 cells side by side, into (10, 5, 30, 25).
    TBitmap32 src;
    FillCoded(src, 16, 8);
    TBitmap32 dst(40, 30);
    // The cuts count from the corner of the source rectangle, not from that of the bitmap.
    // Destination column 28 is 18 into a width of 20, the first column of the right band; that
    // gives 6 within the cell and 8 + 6 = 14 in the bitmap.
    NineGridDraw(dst, src, {2, 2, 6, 6}, {10, 5, 30, 25}, {8, 0, 16, 8});
    // The pixel just left of the destination, and further down the one just right of it, must stay
    // 0: the right edge is exclusive.
    EXPECT_EQ(dst.Pixel(9, 5), 0u);
    EXPECT_EQ(dst.Pixel(10, 5), Code(8, 0));
    EXPECT_EQ(dst.Pixel(29, 24), Code(15, 7));
    EXPECT_EQ(dst.Pixel(28, 6), Code(14, 1));
    EXPECT_EQ(dst.Pixel(30, 24), 0u);
}

TEST(NineGridDraw, CrossingCutsDrawNothing) {
    TBitmap32 src;
    FillCoded(src, 16, 16);
    // Cuts crossing horizontally, crossing vertically, all zero, and meeting in one column. The
    // last one shows that a middle of zero width is refused too, not just a negative one.
    for (const TRect split : {TRect{12, 4, 4, 12}, TRect{4, 12, 12, 4}, TRect{0, 0, 0, 0}, TRect{4, 4, 4, 12}}) {
        TBitmap32 dst(40, 30);
        NineGridDraw(dst, src, split, {0, 0, 40, 30}, {0, 0, 16, 16});
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(dst.Pixel(x, y), 0u) << split.Left << " " << x << "," << y;
    }
}

// The stretch must honour the draw mode set on the source bitmap. Red at alpha 128 over opaque
// blue leaves 0x80 of red and 0x7F of blue. One pixel is taken from an unscaled corner and one
// from the stretched middle, since both have to blend.
TEST(NineGridDraw, SourceModesApply) {
    TBitmap32 src(4, 4);
    src.Clear(0x80FF0000);
    src.SetDrawMode(plat::dmBlend);
    TBitmap32 dst(8, 8);
    dst.Clear(0xFF0000FF);
    NineGridDraw(dst, src, {1, 1, 3, 3}, {0, 0, 8, 8}, {0, 0, 4, 4});
    EXPECT_EQ(dst.Pixel(0, 0), 0xFF80007Fu);
    EXPECT_EQ(dst.Pixel(4, 4), 0xFF80007Fu);
}

TEST(ThreeSliceDraw, StretchesAcrossInThreePieces) {
    TBitmap32 src;
    FillCoded(src, 12, 4);
    TBitmap32 dst(30, 6);
    // Left and right of the split rectangle are the cuts; its top and bottom are 0 and do not stop
    // the drawing, unlike in NineGridDraw.
    ThreeSliceDraw(dst, src, {3, 0, 9, 0}, {0, 0, 30, 6}, {0, 0, 12, 4});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 30; ++x) {
            // The height is stretched as a whole, without bands: row 1 samples floor(1.5 * 4 / 6)
            // = 1 and row 5 samples floor(5.5 * 4 / 6) = 3.
            const int sy = static_cast<int>(std::floor((y + 0.5) * 4 / 6));
            ASSERT_EQ(dst.Pixel(x, y), Code(Band(x, 3, 9, 12, 30), sy)) << x << "," << y;
        }

    // Cuts that cross stretch the whole source over the destination.
    TBitmap32 whole(24, 4);
    // The same all-zero split makes NineGridDraw draw nothing, so the two functions must not share
    // this check. Twelve columns spread over 24 show twice each, which is the x / 2 below.
    ThreeSliceDraw(whole, src, {0, 0, 0, 0}, {0, 0, 24, 4}, {0, 0, 12, 4});
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ(whole.Pixel(x, 1), Code(x / 2, 1)) << x;

    // Empty rectangles draw nothing.
    TBitmap32 none(10, 10);
    // First a destination without width, then a source without height.
    ThreeSliceDraw(none, src, {3, 0, 9, 0}, {0, 0, 0, 10}, {0, 0, 12, 4});
    ThreeSliceDraw(none, src, {3, 0, 9, 0}, {0, 0, 10, 10}, {0, 0, 12, 0});
    EXPECT_EQ(none.Pixel(0, 0), 0u);
}

TEST(DrawRectEx, IntegerPathAndPolygonPath) {
    TBitmap32 b(10, 10);
    b.Clear(0xFF000000);
    // The fill is half-open: pixel (5, 5) is the last one painted and (6, 6) keeps the ground.
    DrawRectEx(b, {2, 2, 6, 6}, plat::clRed, true, 255, 0.5);
    EXPECT_EQ(b.Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(6, 6), 0xFF000000u);

    // Alpha goes through the polygon path and blends.
    b.Clear(0xFF0000FF);
    DrawRectEx(b, {2, 2, 6, 6}, plat::clRed, true, 128, 0.5);
    EXPECT_EQ(b.Pixel(3, 3), 0xFF80007Fu);
    EXPECT_EQ(b.Pixel(6, 3), 0xFF0000FFu);

    // A one-pixel frame, and a stroke of width 2 centred on the edges.
    b.Clear(0);
    // The frame lies inside the rectangle, so its right side is column 5, one short of Right.
    DrawRectEx(b, {2, 2, 6, 6}, plat::clWhite, false, 255, 0.5);
    EXPECT_EQ(b.Pixel(2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(5, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(3, 4), 0u);
    b.Clear(0);
    // Two pixels centred on the edge at x = 2 reach from 1 to 3, which is columns 1 and 2. Unlike
    // the thin frame, this one extends outside the rectangle.
    DrawRectEx(b, {2, 2, 8, 8}, plat::clWhite, false, 255, 2.0);
    EXPECT_EQ(b.Pixel(1, 5), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(2, 5), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(3, 5), 0u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFFFFFFu); // mitred corner
}

TEST(DrawLineEx, ThinAndWideLines) {
    TBitmap32 b(10, 10);
    DrawLineEx(b, 1, 4, 8, 4, plat::clLime, 255, 0.5);
    EXPECT_EQ(b.Pixel(1, 4), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(7, 4), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(8, 4), 0u); // no last point
    EXPECT_EQ(b.Pixel(4, 3), 0u);

    // Without this the thin line's pixels in row 4 would still be there and satisfy the first
    // check on the wide line.
    b.Clear(0);
    // Centred on y = 5, a width of 2 covers y from 4 to 6, so rows 4 and 5.
    DrawLineEx(b, 1, 5, 8, 5, plat::clLime, 255, 2.0);
    EXPECT_EQ(b.Pixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(4, 5), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(4, 3), 0u);
    EXPECT_EQ(b.Pixel(4, 6), 0u);
}

TEST(RoundRectPolygon, RunsCornersInOrderAndCloses) {
    const auto square = RoundRectPolygon({1, 2, 11, 8}, 3, 0);
    // Points run from the top left down the left side and around, and the first is repeated at the
    // end. With no corner flags the radius of 3 has no effect.
    const TArrayOfFloatPoint expected{{1, 2}, {1, 8}, {11, 8}, {11, 2}, {1, 2}};
    EXPECT_EQ(square, expected);

    const auto all = RoundRectPolygon({0, 0, 20, 10}, 4, rcTopLeft | rcTopRight | rcBottomRight | rcBottomLeft);
    EXPECT_EQ(all.front(), all.back());
    EXPECT_NEAR(all.front().X, 4, 1e-4); // top-left arc starts at its top
    EXPECT_NEAR(all.front().Y, 0, 1e-4);
    // The tolerance absorbs floating-point rounding in the arc points; beyond it no point may
    // leave the rectangle.
    for (const auto& p : all) {
        EXPECT_GE(p.X, -1e-4);
        EXPECT_LE(p.X, 20 + 1e-4);
        EXPECT_GE(p.Y, -1e-4);
        EXPECT_LE(p.Y, 10 + 1e-4);
    }

    // A radius of 20 on a rectangle 16 high becomes 8.
    const auto clamped = RoundRectPolygonClamped(20, {0, 0, 100, 16}, rcTopLeft);
    EXPECT_NEAR(clamped.front().X, 8, 1e-4);
    // RoundRectPolygon itself does not limit the radius, so callers whose rectangle may be small
    // need the clamped form.
    EXPECT_NEAR(RoundRectPolygon({0, 0, 100, 16}, 20, rcTopLeft).front().X, 20, 1e-4);
}

// 0 outside, 255 inside and anything on the boundary: checks the two
// left corners rounded with radius R, the right ones square.
void ExpectLeftRoundedCoverage(const TBitmap32& B, const TRect& R, float Radius, TColor32 Color) {
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const uint8_t a = plat::AlphaComponent(B.Pixel(x, y));
            bool inside = R.Contains(x, y), outside = !inside;
            const float cx = R.Left + Radius;
            // Picks the arc centre by the half of the rectangle the pixel's middle falls in. For
            // the rectangle (5, 5, 45, 25) and radius 8 the centres are (13, 13) and (13, 17).
            const float cy = y + 0.5f < R.Top + R.Height() / 2.0f ? R.Top + Radius : R.Bottom - Radius;
            // Pixels outside the two corner squares keep the plain rectangle test; inside them the
            // distance to the arc decides instead.
            if (inside && x + 1 <= cx && (y + 1 <= R.Top + Radius || y >= R.Bottom - Radius)) {
                // Farthest and nearest points of the pixel from the arc's centre.
                const float fx = std::max(std::abs(x - cx), std::abs(x + 1 - cx));
                const float fy = std::max(std::abs(y - cy), std::abs(y + 1 - cy));
                // Zero when the centre's coordinate falls within the pixel's span, otherwise the
                // gap to its nearer side. Pixel (5, 5) with centre (13, 13) gives 7 both ways, a
                // distance of 9.9, so it must be empty.
                const float nx = std::max(0.0f, std::max(x - cx, cx - (x + 1)));
                const float ny = std::max(0.0f, std::max(y - cy, cy - (y + 1)));
                // Between the two limits a pixel is neither inside nor outside and goes unchecked,
                // which leaves the anti-aliasing some freedom.
                inside = std::hypot(fx, fy) <= Radius - 0.2f;
                outside = std::hypot(nx, ny) >= Radius + 0.05f;
            }
            if (inside) {
                ASSERT_EQ(B.Pixel(x, y), Color) << x << "," << y;
            }
            // An outside pixel needs just zero alpha; its colour bits do not matter.
            if (outside) {
                ASSERT_EQ(a, 0) << x << "," << y;
            }
        }
}

TEST(DrawRoundRectEx, TwoRoundedCornersCoverTheRightPixels) {
    TBitmap32 b(50, 30);
    const TRect r{5, 5, 45, 25};
    DrawRoundRectEx(b, r, 8, plat::clNone, plat::clRed, 255, 1, rcTopLeft | rcBottomLeft);
    ExpectLeftRoundedCoverage(b, r, 8, 0xFFFF0000);
    EXPECT_EQ(b.Pixel(44, 5), 0xFFFF0000u);  // square top-right
    EXPECT_EQ(b.Pixel(44, 24), 0xFFFF0000u); // square bottom-right
    EXPECT_EQ(b.Pixel(5, 5), 0u);
    EXPECT_EQ(b.Pixel(5, 24), 0u);
}

TEST(DrawRoundRectEx, NoFlagsIsAPlainRectangle) {
    TBitmap32 b(20, 20);
    DrawRoundRectEx(b, {2, 3, 12, 15}, 5, plat::clNone, plat::clBlue, 255, 1, 0);
    // Without corner flags the radius of 5 must change nothing, down to exact half-open edges with
    // no blended pixels.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(b.Pixel(x, y), (x >= 2 && x < 12 && y >= 3 && y < 15) ? 0xFF0000FFu : 0u) << x << "," << y;
}

TEST(DrawRoundRectEx, BorderAndFillCombinations) {
    // Opaque: the border shows StrokeWidth / 2 wide around the fill.
    TBitmap32 b(30, 30);
    DrawRoundRectEx(b, {0, 0, 30, 30}, 4, plat::clRed, plat::clBlue, 255, 4, 0);
    EXPECT_EQ(b.Pixel(0, 15), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(1, 15), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(2, 15), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(15, 15), 0xFF0000FFu);

    // Translucent with two colours: composed first, then faded as one; the
    // ground outside the rounded corners is left alone.
    TBitmap32 t(30, 30);
    t.Clear(0xFF00FF00);
    DrawRoundRectEx(t, {0, 0, 30, 30}, 8, plat::clRed, plat::clBlue, 128, 2, 15);
    EXPECT_EQ(t.Pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(t.Pixel(29, 29), 0xFF00FF00u);
    // A single blend of half-transparent blue over the green ground. Red from a border shape lying
    // under the fill must not shine through.
    EXPECT_EQ(t.Pixel(15, 15), plat::BlendReg(0x800000FF, 0xFF00FF00));

    // Translucent, one colour: one fill.
    TBitmap32 s(10, 10);
    s.Clear(0xFF000000);
    DrawRoundRectEx(s, {0, 0, 10, 10}, 2, plat::clWhite, plat::clWhite, 128, 2, 0);
    EXPECT_EQ(s.Pixel(5, 5), plat::BlendReg(0x80FFFFFF, 0xFF000000));
    // The corner lies in the border and the centre in the fill, yet both hold the same value:
    // blending border and fill one after the other would lighten the pixels they share.
    EXPECT_EQ(s.Pixel(0, 0), plat::BlendReg(0x80FFFFFF, 0xFF000000));

    // Border only: a ring inside the rectangle.
    TBitmap32 ring(20, 20);
    DrawRoundRectEx(ring, {0, 0, 20, 20}, 3, plat::clWhite, plat::clNone, 255, 2, 0);
    // Here the full stroke width of 2 lies inside the rectangle, whereas over a fill just half of
    // it shows.
    EXPECT_EQ(ring.Pixel(0, 10), 0xFFFFFFFFu);
    EXPECT_EQ(ring.Pixel(1, 10), 0xFFFFFFFFu);
    EXPECT_EQ(ring.Pixel(2, 10), 0u);
    EXPECT_EQ(ring.Pixel(10, 10), 0u);

    // Neither colour: nothing.
    TBitmap32 none(10, 10);
    DrawRoundRectEx(none, {0, 0, 10, 10}, 2, plat::clNone, plat::clNone, 255, 2, 15);
    EXPECT_EQ(none.Pixel(5, 5), 0u);
}

TEST(DrawEllipseEx, CircleCentredInTheRectangle) {
    // 40 x 20: a circle of radius 10 around (20, 10).
    TBitmap32 b(40, 20);
    DrawEllipseEx(b, {0, 0, 40, 20}, plat::clWhite, true, 255, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // Measured from the pixel's centre to the circle's. The shorter side sets the radius,
            // and distances from 8.8 to 11.0 are left unchecked for the soft rim.
            const double d = std::hypot(x + 0.5 - 20, y + 0.5 - 10);
            if (d < 8.8) {
                ASSERT_EQ(b.Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
            }
            if (d > 11.0) {
                ASSERT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
            }
        }
    // Outlined: the middle stays empty.
    TBitmap32 o(40, 20);
    DrawEllipseEx(o, {0, 0, 40, 20}, plat::clWhite, false, 255, 2);
    EXPECT_EQ(o.Pixel(20, 10), 0u);
    // The centre of pixel (29, 10) is about 9.5 from that of the circle, well within a stroke of 2
    // along the inside of the rim.
    EXPECT_EQ(plat::AlphaComponent(o.Pixel(29, 10)), 255);
}

// A checkerboard of clear and half-transparent white. Neither is opaque, so a pixel that text has
// made opaque differs from its ground whatever the text colour.
TColor32 Ground(int X, int Y) {
    return (X + Y) % 2 ? 0x00000000u : 0x80FFFFFFu;
}

TEST(DrawTextEx, GlyphsBecomeOpaqueTheRestKeepsItsAlpha) {
    TBitmap32 b(120, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            b.Pixel(x, y) = Ground(x, y);
    plat::TFont font;
    font.SetSize(14);
    font.SetColor(plat::clBlack);
    const TRect rect{10, 5, 100, 35};
    DrawTextEx(b, &font, rect, "Wiggly", plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_CENTER);
    EXPECT_EQ(b.Font().Size(), 14); // the font went to the bitmap
    int touched = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const TColor32 p = b.Pixel(x, y);
            if (p == Ground(x, y)) continue;
            ++touched;
            ASSERT_TRUE(rect.Contains(x, y)) << x << "," << y;
            ASSERT_EQ(plat::AlphaComponent(p), 255) << x << "," << y;
        }
    // Guards against an empty success: if nothing had been drawn, the loop above would have
    // nothing to object to.
    EXPECT_GT(touched, 50);
}

TEST(DrawTextEx, BlackOnClearStaysVisible) {
    TBitmap32 b(80, 30);
    plat::TFont font;
    font.SetSize(14);
    font.SetColor(plat::clBlack);
    DrawTextEx(b, &font, {0, 0, 80, 30}, "Hi", plat::DT_SINGLELINE);
    int opaque = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            const TColor32 p = b.Pixel(x, y);
            // Black text and a clear ground have the same colour bits, so alpha alone tells
            // 0xFF000000 from 0.
            if (p != 0) {
                ASSERT_EQ(plat::AlphaComponent(p), 255);
                ++opaque;
            }
        }
    EXPECT_GT(opaque, 20);
}

TEST(DrawTextEx, EmptyOrClippedAwayDrawsNothing) {
    TBitmap32 b(50, 20);
    b.SetClipRect({0, 0, 10, 20});
    // The rectangle starts at column 20, beyond the clip's right edge at 10. The next one has no
    // width.
    DrawTextEx(b, nullptr, {20, 0, 50, 20}, "Text", plat::DT_SINGLELINE);
    DrawTextEx(b, nullptr, {0, 0, 0, 20}, "Text", plat::DT_SINGLELINE);
    // With the clip gone, the missing height alone must stop the last call.
    b.ResetClipRect();
    DrawTextAlpha(b, nullptr, {0, 0, 50, 0}, "Text", plat::DT_SINGLELINE);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(b.Pixel(x, y), 0u);
}

TEST(DrawTextAlpha, AlphaFollowsCoverageOnAClearGround) {
    TBitmap32 b(120, 40);
    plat::TFont font;
    font.SetSize(16);
    font.SetColor(0x3366CC); // blue-ish as a VCL colour
    const TRect rect{10, 0, 110, 40};
    DrawTextAlpha(b, &font, rect, "Soft edges", plat::DT_SINGLELINE | plat::DT_VCENTER);
    int partial = 0, full = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            const TColor32 p = b.Pixel(x, y);
            if (p == 0) continue;
            ASSERT_TRUE(rect.Contains(x, y));
            // A TFont colour keeps red in its low byte: 0x3366CC is red CC, green 66 and blue 33,
            // hence 0xCC6633 here. Soft edges carry the full text colour and differ just in alpha;
            // they are not darkened towards the clear ground.
            ASSERT_EQ(p & 0x00FFFFFFu, 0x00CC6633u) << x << "," << y;
            const uint8_t a = plat::AlphaComponent(p);
            partial += a > 0 && a < 255;
            full += a == 255;
        }
    EXPECT_GT(partial, 10);
    EXPECT_GT(full, 10);
    // The bitmap's own font is not changed.
    EXPECT_NE(b.Font().Size(), 16);
}

} // namespace

namespace {

TEST(DrawRectEx, FillMatchesThePolygonFill) {
    // Alphas at and next to both ends, where shortcuts for clear or opaque colours would switch.
    // The rectangles are an ordinary one, one with its corners swapped, one reaching outside the
    // bitmap and one without width.
    for (const uint8_t alpha : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}})
        for (const plat::TCombineMode mode : {plat::cmBlend, plat::cmMerge})
            for (const TRect r : {TRect{2, 3, 17, 11}, TRect{17, 11, 2, 3}, TRect{-4, -4, 6, 30}, TRect{5, 5, 5, 9}}) {
                TBitmap32 a(20, 20), b(20, 20);
                for (TBitmap32* bmp : {&a, &b}) {
                    // Columns step the alpha through four levels and rows change the colour, so
                    // the comparison covers clear, translucent and fairly solid grounds.
                    for (int y = 0; y < 20; ++y)
                        for (int x = 0; x < 20; ++x)
                            bmp->Pixel(x, y) = static_cast<TColor32>(0x40000000u * (x % 4) + 0x00102030u * y);
                    bmp->SetCombineMode(mode);
                    // Smaller than the bitmap, so both routes must also clip alike.
                    bmp->SetClipRect({1, 1, 19, 15});
                }
                DrawRectEx(a, r, 0x3366CC, true, alpha, 1.0);
                FillPolygonEx(b,
                              {{float(r.Left), float(r.Top)},
                               {float(r.Right), float(r.Top)},
                               {float(r.Right), float(r.Bottom)},
                               {float(r.Left), float(r.Bottom)}},
                              plat::Color32(0x3366CC, alpha), plat::pfAlternate);
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 20; ++x)
                        ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << int(alpha) << " " << mode << " " << x << "," << y;
            }
}

} // namespace

namespace {

TEST(DrawLineEx, RowAndColumnLinesMatchTheAntiAliasedLine) {
    // Rows and columns in both directions, lines running past the bitmap, and a single point.
    // Direction matters because a thin line leaves out its end pixel, so the reversed line misses
    // the opposite one.
    struct Line {
        int X1, Y1, X2, Y2;
    };
    for (const uint8_t alpha : {uint8_t{0}, uint8_t{77}, uint8_t{255}})
        for (const plat::TCombineMode mode : {plat::cmBlend, plat::cmMerge})
            for (const Line l : {Line{2, 5, 17, 5}, Line{17, 5, 2, 5}, Line{4, 1, 4, 18}, Line{4, 18, 4, 1},
                                 Line{-3, 7, 30, 7}, Line{6, -2, 6, 25}, Line{3, 3, 3, 3}}) {
                TBitmap32 a(20, 20), b(20, 20);
                for (TBitmap32* bmp : {&a, &b}) {
                    for (int y = 0; y < 20; ++y)
                        for (int x = 0; x < 20; ++x)
                            bmp->Pixel(x, y) = static_cast<TColor32>(0x40000000u * (y % 4) + 0x00102030u * x);
                    // The clip cuts into the lines as well: the column from 1 to 18 may show in
                    // rows 2 to 15.
                    bmp->SetCombineMode(mode);
                    bmp->SetClipRect({1, 2, 19, 16});
                }
                // A width of 0.5 asks for the thin line, the case that has to equal LineAS pixel
                // for pixel.
                DrawLineEx(a, l.X1, l.Y1, l.X2, l.Y2, 0x3366CC, alpha, 0.5);
                b.LineAS(l.X1, l.Y1, l.X2, l.Y2, plat::Color32(0x3366CC, alpha), false);
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 20; ++x)
                        ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y))
                            << int(alpha) << " " << mode << " " << l.X1 << "," << l.Y1 << " " << x << "," << y;
            }
}

} // namespace
