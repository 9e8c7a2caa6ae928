/*
 * Checks the masks that TMaskFont draws for a text and the blur, outline and spray filters it
 * offers for 8-bit masks. The drawing tests build one fixed font on the pinned test fonts, call
 * DrawMask and then read the body mask and the path mask. The filter tests need no text: they run
 * the static filters in place on small hand-filled bitmaps and compare the result with a plain
 * reference, a hand-worked sum, or a second run from the same seed.
 */
#include "ui/KivUI/mask_font.h"

#include <gtest/gtest.h>

#include "platform/graphics/text.h"
#include "platform/rtl/sysutils.h"
#include "tests/support/test_fonts.h"

namespace {

// The initializer runs while the program's globals are set up, so the fonts are pinned before a
// test body measures or draws text. The bool itself is never read.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using kiv::TMaskBitmap;
using kiv::TMaskFont;

plat::TFont TestFont() {
    plat::TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(-20);
    return f;
}

// Returns a fresh copy on each call, because the filters overwrite their input. Six columns and
// rows are enough for the two edge cases at either end plus two plain positions in the middle.
TMaskBitmap Fixture6x6() {
    static const uint8_t values[6][6] = {
        {0, 10, 200, 255, 30, 0}, {5, 90, 255, 255, 60, 7}, {0, 0, 120, 180, 250, 3},
        {40, 40, 40, 0, 0, 255},  {255, 0, 17, 99, 1, 128}, {9, 8, 7, 6, 5, 4},
    };
    TMaskBitmap m;
    m.SetSize(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            m.Pixel(x, y) = values[y][x];
    return m;
}

TEST(KivMaskFont, MasksAreTheTextPlusOneColumnAndRow) {
    const plat::TFont font = TestFont();
    TMaskFont mf(&font);
    // A new TMaskFont already has scale 5; the quality is set only afterwards.
    EXPECT_EQ(mf.Scale(), 5);
    mf.SetQuality(kiv::aqNormal);
    mf.DrawMask(1, 1, 3, "Ab");
    const plat::TSize extent = plat::TextExtent(font, "Ab");
    for (const TMaskBitmap* m : {&mf.MaskBmp(), &mf.MaskPathBmp()}) {
        ASSERT_EQ(m->Width(), extent.cx + 1);
        ASSERT_EQ(m->Height(), extent.cy + 1);
        int ink = 0;
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x) {
                // The spare column has index extent.cx and the spare row extent.cy. Both must stay
                // empty in both masks.
                if (x == extent.cx || y == extent.cy) {
                    ASSERT_EQ(m->Pixel(x, y), 0) << x << "," << y;
                }
                ink += m->Pixel(x, y) > 0;
            }
        EXPECT_GT(ink, 20);
    }
    // Anti-aliased edges give levels between 0 and 255.
    bool partial = false;
    for (int y = 0; y < extent.cy; ++y)
        for (int x = 0; x < extent.cx; ++x)
            partial |= mf.MaskBmp().Pixel(x, y) > 0 && mf.MaskBmp().Pixel(x, y) < 255;
    EXPECT_TRUE(partial);

    // An empty text measures 0, so just the spare column is left. This also shows that a second
    // DrawMask replaces the larger mask of "Ab".
    mf.DrawMask(1, 1, 3, "");
    EXPECT_EQ(mf.MaskBmp().Width(), 1);
    EXPECT_EQ(mf.MaskBmp().Pixel(0, 0), 0);
}

TEST(KivMaskFont, NoQualityGivesOnlyFullOrEmptyPixels) {
    const plat::TFont font = TestFont();
    TMaskFont mf(&font);
    mf.SetQuality(kiv::aqNone);
    EXPECT_EQ(mf.Scale(), 1);
    mf.DrawMask(1, 1, 2, "Sg&");
    int full = 0;
    for (const TMaskBitmap* m : {&mf.MaskBmp(), &mf.MaskPathBmp()})
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x) {
                const uint8_t v = m->Pixel(x, y);
                // The cast makes a failure print a number; a uint8_t would be streamed as a
                // character.
                ASSERT_TRUE(v == 0 || v == 255) << int(v);
                full += v == 255;
            }
    EXPECT_GT(full, 20);
}

TEST(KivMaskFont, OutlineMaskReachesBeyondTheBody) {
    const plat::TFont font = TestFont();
    TMaskFont mf(&font);
    mf.SetQuality(kiv::aqHigh);
    mf.DrawMask(1, 1, 16, "H");
    int beyond = 0, inside = 0;
    for (int y = 0; y < mf.MaskBmp().Height(); ++y)
        for (int x = 0; x < mf.MaskBmp().Width(); ++x) {
            const uint8_t body = mf.MaskBmp().Pixel(x, y), path = mf.MaskPathBmp().Pixel(x, y);
            // Counts pixels where the stroke has ink and the letter has none. The bool adds 1 when
            // true.
            beyond += body == 0 && path > 0;
            inside += body == 255 && path == 0;
        }
    EXPECT_GT(beyond, 10);
    // A stroke of about 4 pixels leaves the middle of the H's stems uncovered? No: they are 2-3 px
    // wide and fully stroked, so only the relation outside the body is asserted.
    (void)inside;
}

// A plain reading of the blur: offsets from the edge table, rows from the top, in place.
void ReferenceBlur(TMaskBitmap& M, int Strength) {
    // Gives tap o (0 to 4) for position i of n, repeating the edge pixel where the window would
    // leave the mask. With n = 6, position 0 reads 0,0,0,1,2, position 4 reads 2,3,4,5,5 and
    // position 5 reads 3,4,5,5,5.
    auto offsets = [](int i, int n, int o) {
        static const int first[] = {0, 0, 0, 1, 2}, second[] = {-1, -1, 0, 1, 2}, mid[] = {-2, -1, 0, 1, 2},
                         penult[] = {-2, -1, 0, 1, 1}, last[] = {-2, -1, 0, 0, 0};
        if (i == 0) return first[o];
        if (i == 1) return second[o];
        if (i == n - 1) return last[o];
        if (i == n - 2) return penult[o];
        return mid[o];
    };
    // Maps percent to a weight out of 255: 100 gives 255, 50 gives 128 (from 127.5) and 13 gives
    // 33.
    const int k = static_cast<int>(plat::Round(Strength * 255 / 100.0));
    // The scan order is part of the result: pixels to the left and above are already blurred when
    // they are read. A separate source copy or another order would give other values.
    for (int y = 0; y < M.Height(); ++y)
        for (int x = 0; x < M.Width(); ++x) {
            int s = 0;
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c)
                    s += M.Pixel(x + offsets(x, M.Width(), c), y + offsets(y, M.Height(), r));
            const int v = static_cast<int>(plat::Round(s / 25.0));
            const int p = M.Pixel(x, y);
            // Full strength takes the mean directly, since the weighted form falls short: from 0
            // towards 100 it gives 100 * 255 >> 8 = 99.
            M.Pixel(x, y) = static_cast<uint8_t>(k == 255 ? v : (p + (((v - p) * k) >> 8)) & 0xFF);
        }
}

TEST(KivMaskFont, BlurStrengths) {
    TMaskBitmap zero = Fixture6x6();
    TMaskFont::Blur(zero, 0);
    const TMaskBitmap original = Fixture6x6();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(zero.Pixel(x, y), original.Pixel(x, y));

    // 100 takes the direct branch of the reference; 50 and 13 take the weighted one.
    for (const int strength : {100, 50, 13}) {
        TMaskBitmap got = Fixture6x6(), want = Fixture6x6();
        TMaskFont::Blur(got, strength);
        ReferenceBlur(want, strength);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y)) << strength << " at " << x << "," << y;
    }
    // The first pixel by hand: rows 0,0,0,1,2 and columns 0,0,0,1,2 of the fixture.
    TMaskBitmap m = Fixture6x6();
    TMaskFont::Blur(m, 100);
    // Nothing has been written yet at the first pixel, so the fixture's own values count: 630 +
    // 360 + 120 = 1110, and 1110 / 25 = 44.4 rounds to 44.
    const int s = 3 * (3 * 0 + 10 + 200) + (3 * 5 + 90 + 255) + (3 * 0 + 0 + 120);
    EXPECT_EQ(m.Pixel(0, 0), static_cast<int>(plat::Round(s / 25.0)));

    // Smaller than the five-tap window in both directions. No value is checked; the call just has
    // to return.
    TMaskBitmap tiny;
    tiny.SetSize(1, 2);
    tiny.Pixel(0, 1) = 100;
    TMaskFont::Blur(tiny, 100);
}

TEST(KivMaskFont, OutlineOfAFlatMaskIsZeroInside) {
    TMaskBitmap m;
    m.SetSize(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            m.Pixel(x, y) = 180;
    TMaskFont::Outline(m);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // The outermost pixels lack a full set of neighbours and keep their 180; inside, equal
            // neighbours cancel to 0.
            const bool border = x == 0 || y == 0 || x == 6 || y == 4;
            ASSERT_EQ(m.Pixel(x, y), border ? 180 : 0) << x << "," << y;
        }
    // A step gives edge strength next to it.
    TMaskBitmap step;
    step.SetSize(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 3; x < 6; ++x)
            step.Pixel(x, y) = 200;
    TMaskFont::Outline(step);
    // Of the neighbours of (2,1), the three in column 3 hold 200, so 600 / 4 = 150. Around (1,1)
    // all are 0, which relies on SetSize giving zeroed pixels.
    EXPECT_EQ(step.Pixel(2, 1), (200 + 200 + 200) / 4);
    EXPECT_EQ(step.Pixel(1, 1), 0);

    // With two rows every pixel is on the border, so the value stays.
    TMaskBitmap flat;
    flat.SetSize(5, 2);
    flat.Pixel(2, 1) = 50;
    TMaskFont::Outline(flat);
    EXPECT_EQ(flat.Pixel(2, 1), 50);
}

TEST(KivMaskFont, SprayMovesValuesAround) {
    TMaskBitmap m = Fixture6x6();
    TMaskFont::Spray(m, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(m.Pixel(x, y), Fixture6x6().Pixel(x, y));

    TMaskBitmap a, b;
    a.SetSize(8, 8);
    for (int i = 0; i < 8; ++i)
        a.Pixel(i, i) = 255;
    b = a;
    // Two generators with one seed deliver the same numbers, so both sprays must agree pixel for
    // pixel. A shared generator would have moved on after the first call.
    plat::TRandomGenerator r1(7), r2(7);
    TMaskFont::Spray(a, 3, r1);
    TMaskFont::Spray(b, 3, r2);
    bool moved = false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y));
            // Spray may only move values, not mix them: a blend would leave something between 0
            // and 255.
            ASSERT_TRUE(a.Pixel(x, y) == 0 || a.Pixel(x, y) == 255);
            moved |= x != y && a.Pixel(x, y) == 255;
        }
    EXPECT_TRUE(moved);
}

TEST(KivMaskFont, PixelAccess) {
    const plat::TFont font = TestFont();
    TMaskFont mf(&font);
    mf.DrawMask(1, 1, 1, "x");
    mf.SetPixel(0, 0, 77);
    EXPECT_EQ(mf.GetPixel(0, 0), 77);
    EXPECT_EQ(mf.GetBits()[0], 77);
    // Writes outside the mask are ignored and reads outside it give 0.
    mf.SetPixel(-1, 0, 5);
    mf.SetPixel(0, 9999, 5);
    EXPECT_EQ(mf.GetPixel(0, 9999), 0);
}

} // namespace
