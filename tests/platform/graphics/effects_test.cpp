/*
 * Checks the blur and the geometric transforms of 32-bit bitmaps by looking at the resulting
 * pixels. The blur tests compare alpha totals, chosen pixels and an unblurred copy. The transform
 * tests fill a source, give the transformation its SrcRect, draw through plat::Transform and
 * compare the destination with the source or with a second drawing. Two transformations defined
 * here, TPointwise and TGappedRows, feed plat::Transform points through the virtual methods of
 * plat::TTransformation.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/blur.h"
#include "platform/graphics/transform.h"

namespace {

using plat::TBitmap32;

double AlphaSum(const TBitmap32& B) {
    double s = 0;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            s += plat::AlphaComponent(B.Pixel(x, y));
    return s;
}

TEST(Blur, SpreadsAnEdgeAndKeepsTheAmount) {
    TBitmap32 b(60, 60);
    b.FillRectS({20, 20, 40, 40}, 0xFF808080);
    // 400 opaque pixels give 400 * 255 = 102000, so one percent allows 1020. The square lies 20
    // pixels from each side, which keeps the soft rim inside the bitmap, where its alpha is still
    // counted.
    const double before = AlphaSum(b);
    plat::GaussianBlur(b, 6);
    EXPECT_NEAR(AlphaSum(b), before, before * 0.01);
    // Soft inside and outside the old edge, untouched far away, full in the middle.
    EXPECT_GT(plat::AlphaComponent(b.Pixel(18, 30)), 10);
    EXPECT_LT(plat::AlphaComponent(b.Pixel(21, 30)), 250);
    EXPECT_EQ(plat::AlphaComponent(b.Pixel(2, 2)), 0);
    // Ten pixels from the nearest edge, further than a blur of 6 may reach, so the value must be
    // exact.
    EXPECT_EQ(b.Pixel(30, 30), 0xFF808080u);
    // Transparent surroundings lend no colour.
    EXPECT_EQ(b.Pixel(18, 30) & 0x00FFFFFFu, 0x00808080u);
}

TEST(Blur, BoundsAndPolygonLimitTheChange) {
    TBitmap32 b(40, 20);
    // Stripes two pixels wide put a colour edge next to every pixel, so a blur has something to
    // change wherever it works. At x = 10, 10 / 2 = 5 is odd, which gives white.
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 20; ++y)
            b.Pixel(x, y) = (x / 2) % 2 ? 0xFFFFFFFF : 0xFF000000;
    TBitmap32 copy;
    copy.Assign(b);
    plat::GaussianBlur(b, 4, plat::TRect{0, 0, 20, 20});
    EXPECT_NE(b.Pixel(10, 10), copy.Pixel(10, 10));
    for (int x = 20; x < 40; ++x)
        EXPECT_EQ(b.Pixel(x, 10), copy.Pixel(x, 10)) << x;

    // Starts again from the unblurred copy, since b has already been changed.
    TBitmap32 p;
    p.Assign(copy);
    plat::GaussianBlur(p, 4, plat::TArrayOfFloatPoint{{20, 0}, {40, 0}, {40, 20}, {20, 20}});
    EXPECT_EQ(p.Pixel(10, 10), copy.Pixel(10, 10));
    EXPECT_NE(p.Pixel(30, 10), copy.Pixel(30, 10));
}

TEST(Transform, AffineMovesAndTurnsPixels) {
    TBitmap32 src(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.Pixel(x, y) = 0xFF000000u + static_cast<uint32_t>(y * 3 + x + 1);

    plat::TAffineTransformation t;
    // The rectangle ends at the last pixel's coordinates, (2, 1) for a 3 x 2 picture, and that
    // pixel is still expected in the result, at (6, 6).
    t.SrcRect = {0, 0, 2, 1};
    t.Translate(4, 5);
    TBitmap32 moved(10, 10);
    plat::Transform(moved, src, t);
    EXPECT_EQ(moved.Pixel(4, 5), src.Pixel(0, 0));
    EXPECT_EQ(moved.Pixel(6, 6), src.Pixel(2, 1));
    EXPECT_EQ(moved.Pixel(3, 5), 0u);

    // A quarter turn counter-clockwise about (0, 0), then moved into view:
    // the first row becomes the left column read upwards.
    plat::TAffineTransformation r;
    r.SrcRect = {0, 0, 2, 1};
    r.Rotate(0, 0, 90);
    // The turn takes (x, y) to (y, -x) and the shift then makes it (y, 4 - x), so (2, 0) lands on
    // (0, 2). Shifting first would turn the picture out of view, to negative rows.
    r.Translate(0, 4);
    TBitmap32 turned(10, 10);
    plat::Transform(turned, src, r);
    EXPECT_EQ(turned.Pixel(0, 4), src.Pixel(0, 0));
    EXPECT_EQ(turned.Pixel(0, 3), src.Pixel(1, 0));
    EXPECT_EQ(turned.Pixel(0, 2), src.Pixel(2, 0));
    EXPECT_EQ(turned.Pixel(1, 4), src.Pixel(0, 1));

    const plat::TFloatPoint back = r.ReverseTransform(r.Transform({1.5f, 0.25f}));
    EXPECT_NEAR(back.X, 1.5f, 1e-4);
    EXPECT_NEAR(back.Y, 0.25f, 1e-4);
}

TEST(Transform, BloatKeepsEdgesAndSwellsTheMiddle) {
    TBitmap32 src(41, 41);
    src.Clear(0xFFFFFFFF);
    src.FillRectS({18, 18, 23, 23}, 0xFF000000); // small dark square in the middle
    plat::TBloatTransformation bloat;
    bloat.SrcRect = {0, 0, 40, 40};
    bloat.BloatPower = 1.0f;
    TBitmap32 dst(41, 41);
    plat::Transform(dst, src, bloat);
    EXPECT_EQ(dst.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(dst.Pixel(20, 20), 0xFF000000u);
    // The dark square is 5 x 5, so 25 pixels count before; swelling the middle must give more.
    int darkBefore = 0, darkAfter = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            darkBefore += src.Pixel(x, y) == 0xFF000000u;
            darkAfter += dst.Pixel(x, y) == 0xFF000000u;
        }
    EXPECT_GT(darkAfter, darkBefore);
}

// The bloat through the generic path: one ReverseTransform per point.
class TPointwise : public plat::TTransformation {
public:
    // Only a reference is kept, so T must outlive this object. SrcRect is a plain field of the
    // base and is not forwarded by the overrides, which is why it is copied.
    explicit TPointwise(const plat::TTransformation& T) : FT(T) { SrcRect = T.SrcRect; }
    plat::TFloatPoint Transform(plat::TFloatPoint P) const override { return FT.Transform(P); }
    plat::TFloatPoint ReverseTransform(plat::TFloatPoint P) const override { return FT.ReverseTransform(P); }
    plat::TRect GetTransformedBounds() const override { return FT.GetTransformedBounds(); }

private:
    const plat::TTransformation& FT;
};

// Soft edges, translucent and opaque parts, no two neighbours alike.
void SoftPicture(TBitmap32& B, int W, int H) {
    B.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Distance to the nearest side. Alpha climbs with it from 5 at the border by 40 a
            // pixel to 205, and from 6 on it is 255 in the upper half and 216 to 255 in the lower.
            const int edge = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
            const uint32_t soft = y < H / 2 ? 255 : 255 - (x * 7 + y * 3) % 40;
            const uint32_t a = edge >= 6 ? soft : static_cast<uint32_t>(edge * 40 + 5);
            // Colours are scaled by alpha: 200 at alpha 45 becomes 200 * 45 / 255 = 35.
            auto ch = [a](uint32_t c) { return c % 256 * a / 255; };
            B.Pixel(x, y) = a << 24 | ch(x * 5 + y) << 16 | ch(y * 9 + x * x) << 8 | ch(x * y + 31);
        }
    // A flat block and a clear one, as a form has.
    B.FillRectS({W / 8, H / 8, W / 3, H / 3}, 0xFF406080);
    B.FillRectS({W / 2, H / 8, W / 2 + W / 6, H / 3}, 0);
}

TEST(Transform, BloatDrawsWhatThePointwisePathDraws) {
    struct Case {
        int W, H;
        plat::TFloatRect Rect;
        const char* Resampler;
        plat::TDrawMode Mode;
        plat::TRect Clip; // empty: the whole bitmap
    };
    const Case cases[] = {
        {123, 77, {0, 0, 123, 77}, "TDraftResampler", plat::dmOpaque, {}},
        {300, 211, {0, 0, 300, 211}, "TLinearResampler", plat::dmOpaque, {}},
        {300, 211, {10.5f, 7, 250, 200.25f}, "TNearestResampler", plat::dmOpaque, {}},
        {200, 150, {0, 0, 200, 150}, "TDraftResampler", plat::dmBlend, {20, 10, 170, 140}},
        {1280, 800, {0, 0, 1280, 800}, "TDraftResampler", plat::dmOpaque, {}},
    };
    for (const Case& c : cases) {
        TBitmap32 src;
        SoftPicture(src, c.W, c.H);
        src.SetResamplerClassName(c.Resampler);
        src.SetDrawMode(c.Mode);
        for (float power : {-0.7f, -0.55f, -0.3f, -0.01f, 0.0f, 0.3f, 1.0f}) {
            plat::TBloatTransformation bloat;
            bloat.SrcRect = c.Rect;
            bloat.BloatPower = power;
            TBitmap32 fast(c.W, c.H), slow(c.W, c.H);
            // Both start from the same ground that is not clear, so a pixel that one path skips
            // and the other draws shows up as a difference.
            fast.Clear(0x10203040);
            slow.Clear(0x10203040);
            if (!c.Clip.IsEmpty()) {
                fast.SetClipRect(c.Clip);
                slow.SetClipRect(c.Clip);
            }
            plat::Transform(fast, src, bloat);
            plat::Transform(slow, src, TPointwise(bloat));
            // Differences are counted and reported once per power, since the largest case has 1280
            // * 800 = 1024000 pixels.
            int differ = 0;
            for (int i = 0; i < c.W * c.H; ++i)
                differ += fast.Bits()[i] != slow.Bits()[i];
            EXPECT_EQ(differ, 0) << c.W << "x" << c.H << " " << c.Resampler << " power " << power;
        }
    }
}

// Reverse points that leave and re-enter the source along a row.
class TGappedRows : public plat::TTransformation {
public:
    plat::TFloatPoint Transform(plat::TFloatPoint P) const override { return P; }
    plat::TFloatPoint ReverseTransform(plat::TFloatPoint P) const override {
        // Columns 1, 4 and 7 map to themselves. The others land 100 to the right, beyond the
        // source's eight columns, so each row goes out of the source and back in.
        const int x = static_cast<int>(P.X);
        return x % 3 == 1 ? P : plat::TFloatPoint{P.X + 100, P.Y};
    }
    // The bounds take in the whole destination, gaps included, so that the skipped columns are
    // tested too.
    plat::TRect GetTransformedBounds() const override { return {0, 0, 8, 2}; }
};

TEST(Transform, PixelsWhosePointsFallOutsideTheSourceStayUntouched) {
    TBitmap32 src(8, 2);
    for (int x = 0; x < 8; ++x)
        src.Pixel(x, 0) = src.Pixel(x, 1) = 0xFF000000u + static_cast<uint32_t>(x + 1);
    src.SetResamplerClassName("TNearestResampler");
    TGappedRows t;
    t.SrcRect = {0, 0, 8, 2};
    TBitmap32 dst(8, 2);
    dst.Clear(0x12345678);
    plat::Transform(dst, src, t);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dst.Pixel(x, y), x % 3 == 1 ? src.Pixel(x, y) : 0x12345678u) << x << "," << y;
}

} // namespace
