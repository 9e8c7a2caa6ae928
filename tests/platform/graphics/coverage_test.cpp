#include "platform/graphics/coverage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using plat::TArrayOfFloatPoint;
using plat::TBitmap32;

TArrayOfFloatPoint Square(float L, float T, float R, float B) {
    return {{L, T}, {R, T}, {R, B}, {L, B}};
}

int CountAlpha(const TBitmap32& B, uint8_t AtLeast) {
    int n = 0;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            n += plat::AlphaComponent(B.Pixel(x, y)) >= AtLeast;
    return n;
}

TEST(Coverage, PixelAlignedPolygonCoversExactPixels) {
    TBitmap32 b(8, 8);
    plat::PolygonFS(b, Square(2, 1, 6, 4), 0xFFFF0000);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(b.Pixel(x, y), (x >= 2 && x < 6 && y >= 1 && y < 4) ? 0xFFFF0000u : 0u) << x << "," << y;
}

TEST(Coverage, HalfCoveredPixelsGetHalfAlpha) {
    TBitmap32 b(4, 1);
    b.SetCombineMode(plat::cmMerge);
    plat::PolygonFS(b, Square(0.5f, 0, 3, 1), 0xFF00FF00);
    EXPECT_NEAR(plat::AlphaComponent(b.Pixel(0, 0)), 128, 3);
    EXPECT_EQ(b.Pixel(0, 0) & 0x00FFFFFFu, 0x0000FF00u); // merge keeps the colour on a clear ground
    EXPECT_EQ(b.Pixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(3, 0), 0u);
}

TEST(Coverage, AliasedMaskIsAllOrNothingByPixelCentre) {
    // A triangle's slanted edge crosses many pixels partly: aliased, each is
    // either in or out, decided by whether its centre lies inside.
    const plat::TArrayOfArrayOfFloatPoint tri = {{{0, 0}, {10, 0}, {0, 10}}};
    plat::TCoverageMask mask;
    plat::PolygonCoverage(tri, plat::pfWinding, {0, 0, 16, 16}, mask, false);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            if (x + y == 9) continue; // centres on the edge itself may go either way
            EXPECT_EQ(mask.At(x, y), x + y < 9 ? 255 : 0) << x << "," << y;
        }
}

TEST(Coverage, EvenOddLeavesOverlapOpenNonZeroFillsIt) {
    // Two squares drawn the same way round overlap in (4, 4, 6, 6).
    const plat::TArrayOfArrayOfFloatPoint shapes{Square(2, 2, 6, 6), Square(4, 4, 8, 8)};
    struct Case {
        plat::TPolyFillMode Mode;
        bool OverlapFilled;
    } cases[] = {{plat::pfAlternate, false}, {plat::pfWinding, true}};
    for (const auto& c : cases) {
        TBitmap32 b(10, 10);
        plat::PolyPolygonFS(b, shapes, 0xFFFFFFFF, c.Mode);
        EXPECT_EQ(b.Pixel(3, 3), 0xFFFFFFFFu);
        EXPECT_EQ(b.Pixel(7, 7), 0xFFFFFFFFu);
        EXPECT_EQ(b.Pixel(5, 5), c.OverlapFilled ? 0xFFFFFFFFu : 0u) << c.Mode;
    }
}

TEST(Coverage, ClipRectangleLimitsFilling) {
    TBitmap32 b(8, 8);
    b.SetClipRect({0, 0, 4, 8});
    plat::PolygonFS(b, Square(0, 0, 8, 8), 0xFF0000FF);
    EXPECT_EQ(b.Pixel(3, 5), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(4, 5), 0u);
    // Degenerate input draws nothing and does not fail.
    plat::PolygonFS(b, {{0, 0}, {5, 5}}, 0xFFFFFFFF);
    plat::PolygonFS(b, {{0, 0}, {NAN, 5}, {5, 0}}, 0xFFFFFFFF);
    EXPECT_EQ(b.Pixel(0, 7), 0xFF0000FFu);
}

TEST(Coverage, StrokeWidthAndCaps) {
    // A horizontal line along y = 5 with width 2 covers rows 4 and 5.
    struct Case {
        plat::TEndStyle End;
        int FirstX, LastX;
    } cases[] = {{plat::esButt, 3, 8}, {plat::esSquare, 2, 9}};
    for (const auto& c : cases) {
        TBitmap32 b(12, 10);
        plat::PolylineFS(b, {{3, 5}, {9, 5}}, 0xFFFFFFFF, false, 2.0f, plat::jsMiter, c.End);
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= c.FirstX && x <= c.LastX;
            EXPECT_EQ(b.Pixel(x, 4), inside ? 0xFFFFFFFFu : 0u) << c.End << " x=" << x;
            EXPECT_EQ(b.Pixel(x, 5), inside ? 0xFFFFFFFFu : 0u) << c.End << " x=" << x;
        }
        EXPECT_EQ(b.Pixel(5, 3), 0u);
        EXPECT_EQ(b.Pixel(5, 6), 0u);
    }
}

TEST(Coverage, MiterLimitCutsSharpCorners) {
    // A sharp turn: with a high limit the miter spike reaches far above the apex.
    const TArrayOfFloatPoint spike{{5, 40}, {10, 10}, {15, 40}};
    TBitmap32 sharp(20, 45), cut(20, 45);
    plat::PolylineFS(sharp, spike, 0xFFFFFFFF, false, 3, plat::jsMiter, plat::esButt, 20);
    plat::PolylineFS(cut, spike, 0xFFFFFFFF, false, 3, plat::jsMiter, plat::esButt, 2);
    auto topRow = [](const TBitmap32& b) {
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                if (plat::AlphaComponent(b.Pixel(x, y)) > 64) return y;
        return b.Height();
    };
    EXPECT_LT(topRow(sharp) + 4, topRow(cut));
    EXPECT_GT(CountAlpha(sharp, 1), CountAlpha(cut, 1));
}

TEST(Coverage, ClosedPolylineJoinsItsEnds) {
    TBitmap32 open(12, 12), closed(12, 12);
    const TArrayOfFloatPoint box = Square(2, 2, 10, 10);
    plat::PolylineFS(open, box, 0xFFFFFFFF, false, 2);
    plat::PolylineFS(closed, box, 0xFFFFFFFF, true, 2);
    // The left side exists only when the outline is closed.
    EXPECT_EQ(open.Pixel(2, 6), 0u);
    EXPECT_EQ(closed.Pixel(2, 6), 0xFFFFFFFFu);
    EXPECT_EQ(closed.Pixel(6, 6), 0u);
}

TEST(Coverage, ArcPointsRunCounterClockwiseOnScreen) {
    const float pi = static_cast<float>(M_PI);
    // A quarter from the top of the circle to its left.
    const auto pts = plat::ArcPoints({0, 0, 20, 20}, pi / 2, pi);
    ASSERT_GE(pts.size(), 3u);
    EXPECT_NEAR(pts.front().X, 10, 1e-4);
    EXPECT_NEAR(pts.front().Y, 0, 1e-4);
    EXPECT_NEAR(pts.back().X, 0, 1e-4);
    EXPECT_NEAR(pts.back().Y, 10, 1e-4);
    for (const auto& p : pts)
        EXPECT_NEAR(std::hypot(p.X - 10, p.Y - 10), 10, 1e-3);
    // An end below the start goes on: from the bottom round to the right.
    const auto wrap = plat::ArcPoints({0, 0, 20, 20}, 3 * pi / 2, 0);
    EXPECT_NEAR(wrap.front().Y, 20, 1e-4);
    EXPECT_NEAR(wrap.back().X, 20, 1e-4);
    EXPECT_GT(wrap[wrap.size() / 2].X, 10);
    EXPECT_GT(wrap[wrap.size() / 2].Y, 10);
}

} // namespace
