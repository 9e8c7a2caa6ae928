/*
 * Draws and measures text through the kiv helpers and judges the result by reading pixels back, so
 * the checks are bounds, counts and alpha values rather than stored images. Plain text turns the
 * pixels it touches opaque, while effect text carries its coverage in alpha, and the tests read
 * each kind accordingly. Fonts come from TestFont, and InkBounds gives the extent of a drawing.
 * The fonts are pinned before the tests run, and the one test that changes the shared work area
 * puts it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/test_fonts.h"
#include "ui/KivUI/utils.h"

namespace {

// A namespace-scope initializer runs before the tests start, so they see the pinned fonts. Nothing
// reads the value itself.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace kiv;
using plat::AlphaComponent;
using plat::Color32;
using plat::TBitmap32;
using plat::TColor32;
using plat::TRect;

constexpr uint32_t kLine = plat::DT_SINGLELINE | plat::DT_NOPREFIX;

// White lets a grey level stand for coverage, which the effect comparison relies on. A negative
// height asks for the character height, not the cell height.
plat::TFont TestFont(int Height = -16) {
    plat::TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(Height);
    f.SetColor(plat::clWhite);
    return f;
}

// The pixels whose alpha is above 0.
TRect InkBounds(const TBitmap32& B) {
    // The bounds start inside out, so the first inked pixel sets all four sides and a blank bitmap
    // returns them unchanged, {300, 60, 0, 0} at 300 by 60. Right and Bottom are exclusive: a
    // single pixel at (5, 7) gives {5, 7, 6, 8}.
    TRect r{B.Width(), B.Height(), 0, 0};
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x)
            if (AlphaComponent(B.Pixel(x, y)) > 0) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

TEST(KivText, TouchedPixelsBecomeOpaqueTheRestStaysClear) {
    TBitmap32 b(120, 30);
    const plat::TFont font = TestFont();
    DrawTextToBmp32(b, &font, b.BoundsRect(), "Hello", kLine | plat::DT_VCENTER);
    int opaque = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor32 p = b.Pixel(x, y);
            // Only a pixel that is zero as a whole counts as untouched; one with colour but alpha
            // 0 reaches the assertion and fails it.
            if (p == 0) continue;
            ASSERT_EQ(AlphaComponent(p), 255) << x << "," << y;
            ++opaque;
        }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(b.Font().Height(), -16);
}

TEST(KivText, OnlyTheCutChangesAndTheClipComesBack) {
    const TColor32 ground = Color32(16, 32, 48, 128);
    for (const bool customClip : {false, true}) {
        TBitmap32 b(60, 30);
        b.Clear(ground);
        // The text rectangle spans columns 30 to 119, so 30 to 59 may change under the default
        // clip and 30 to 49 under the custom one.
        const TRect clip = customClip ? TRect{0, 0, 50, 30} : b.BoundsRect();
        b.SetClipRect(clip);
        const plat::TFont font = TestFont();
        // The rectangle sticks out on the right; DT_NOCLIP must not widen it either.
        DrawTextToBmp32(b, &font, {30, 0, 120, 30}, "WWWWWWWW", kLine | plat::DT_NOCLIP);
        EXPECT_EQ(b.ClipRect(), clip);
        int changed = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 60; ++x) {
                if (x < 30 || x >= clip.Right)
                    ASSERT_EQ(b.Pixel(x, y), ground) << x << "," << y;
                else if (b.Pixel(x, y) != ground)
                    ++changed;
            }
        EXPECT_GT(changed, 0);
    }
}

TEST(KivText, NothingForEmptyOrOversizedRectangles) {
    // The work area is shared state that limits how large a rectangle may be. It is restored
    // before the last drawing, which needs the original size.
    const TRect saved = KivPrimaryWorkArea();
    SetKivPrimaryWorkArea({0, 0, 200, 100});
    TBitmap32 b(300, 60);
    const plat::TFont font = TestFont();
    // Three separate reasons to draw nothing: 250 exceeds the work area's 200 although it fits the
    // bitmap, the second rectangle has no height, and the third starts at 400, past the bitmap's
    // 300 columns.
    DrawTextToBmp32(b, &font, {0, 0, 250, 50}, "Wide", kLine);
    DrawTextToBmp32(b, &font, {0, 0, 100, 0}, "Flat", kLine);
    DrawTextToBmp32(b, &font, {400, 0, 500, 30}, "Outside", kLine);
    SetKivPrimaryWorkArea(saved);
    EXPECT_EQ(InkBounds(b), (TRect{300, 60, 0, 0}));
    // Inside the work area it draws.
    DrawTextToBmp32(b, &font, {0, 0, 250, 50}, "Wide", kLine);
    EXPECT_FALSE(InkBounds(b).IsEmpty());
}

TEST(KivText, MeasuresInTheBitmapFont) {
    // Measuring depends on the bitmap's font and not on its size, so one pixel is enough.
    TBitmap32 b(1, 1);
    b.Font().Assign(TestFont());
    EXPECT_GT(GetTextWidth32(b, "WW"), GetTextWidth32(b, "W"));
    const plat::TSize s = GetTextExtent32(b, "Wg");
    EXPECT_EQ(s.cx, GetTextWidth32(b, "Wg"));
    EXPECT_GE(s.cy, 16);
    b.Font().SetHeight(-32);
    EXPECT_GT(GetTextExtent32(b, "Wg").cy, s.cy);
}

TEST(KivText, NinetyDegreesInksAVerticalBandAboveTheStart) {
    TBitmap32 b(200, 200);
    plat::TFont font = TestFont();
    font.SetColor(plat::clRed);
    const int width = plat::TextExtent(font, "Hello world").cx;
    DrawRotatedText32(b, &font, 60, 150, "Hello world", 90);
    const TRect ink = InkBounds(b);
    ASSERT_FALSE(ink.IsEmpty());
    EXPECT_GT(ink.Height(), 3 * ink.Width());
    // The text runs up from y = 150, so its line height now extends to the right of x = 60 and its
    // unturned width reaches up to about 150 - width. The limits leave a few pixels for glyph
    // edges.
    EXPECT_GE(ink.Left, 58);
    EXPECT_LE(ink.Right, 60 + 22);
    EXPECT_LE(ink.Bottom, 152);
    EXPECT_NEAR(ink.Top, 150 - width, 3);
    // Escapement counts tenths of a degree, and the bitmap's font keeps it after the call.
    EXPECT_EQ(b.Font().Escapement(), 900);
    // Full coverage shows the font colour at about alpha 200.
    int top = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.Pixel(x, y) != 0) top = std::max<int>(top, AlphaComponent(b.Pixel(x, y)));
    EXPECT_GE(top, 190);
    EXPECT_LE(top, 200);

    TBitmap32 none(10, 10);
    DrawRotatedText32(none, &font, 5, 5, "", 90);
    // Empty text leaves even the font alone, otherwise this would be 900 as above.
    EXPECT_EQ(none.Font().Escapement(), 0);
}

TEST(KivText, TurnedNarrowTextIsNotCut) {
    TBitmap32 b(100, 100);
    const plat::TFont font = TestFont(-24);
    DrawRotatedText32(b, &font, 50, 60, "I", 90);
    // The capital's height lies across once turned: far more than its width.
    EXPECT_GE(InkBounds(b).Width(), 14);
}

TEST(KivText, ZeroAngleRunsRightFromTheStart) {
    TBitmap32 b(200, 60);
    const plat::TFont font = TestFont();
    DrawRotatedText32(b, &font, 20, 20, "Hello", 0);
    const TRect ink = InkBounds(b);
    EXPECT_GT(ink.Width(), ink.Height());
    EXPECT_GE(ink.Left, 19);
    EXPECT_GE(ink.Top, 19);
}

TEST(KivText, EffectTextWithoutDecorationsIsPlainText) {
    const plat::TFont font = TestFont(-20);
    const std::string text = "Kiv Text";
    // Red and blue are the gradient's ends. With BmNone they must not show, so inked pixels are
    // expected in the font's white.
    const std::unique_ptr<TBitmap32> effect =
        CreateEffectTextBmp32(text, aqHighest, font, plat::clNone, 1, plat::clNone, 0, BmNone, gsNone, plat::clRed,
                              plat::clBlue, tmNormal, nullptr);
    const plat::TSize extent = plat::TextExtent(font, text);
    ASSERT_EQ(effect->Width(), extent.cx + 1);
    ASSERT_EQ(effect->Height(), extent.cy + 1);

    TBitmap32 plain(effect->Width(), effect->Height());
    DrawTextToBmp32(plain, &font, plain.BoundsRect(), text, kLine);
    // White on black: the plain text's grey level is its coverage.
    long plainSum = 0, effectSum = 0;
    for (int y = 0; y < plain.Height(); ++y)
        for (int x = 0; x < plain.Width(); ++x) {
            // Plain text is opaque wherever it touches, so its alpha says nothing about coverage
            // and a colour channel is read instead.
            plainSum += plat::GreenComponent(plain.Pixel(x, y));
            const TColor32 e = effect->Pixel(x, y);
            effectSum += AlphaComponent(e);
            if (AlphaComponent(e) > 0) {
                ASSERT_EQ(e & 0xFFFFFFu, 0xFFFFFFu) << x << "," << y;
            }
        }
    EXPECT_NEAR(static_cast<double>(effectSum) / plainSum, 1.0, 0.2);
    const TRect a = InkBounds(plain), b = InkBounds(*effect);
    EXPECT_NEAR(a.Left, b.Left, 2);
    EXPECT_NEAR(a.Top, b.Top, 2);
    EXPECT_NEAR(a.Right, b.Right, 2);
    EXPECT_NEAR(a.Bottom, b.Bottom, 2);

    // The same through DrawEffectText at an offset.
    TBitmap32 target(effect->Width() + 10, effect->Height() + 10);
    // Left and Top alone place the text; Right and Bottom are 0 here. The target is 10 pixels
    // larger each way, so the shifted ink fits and must match exactly.
    DrawEffectText({10, 10, 0, 0}, target, text, aqHighest, font, plat::clNone, 1, plat::clNone, 0, BmNone, gsNone,
                   plat::clRed, plat::clBlue, tmNormal, nullptr);
    EXPECT_EQ(InkBounds(target), b.Offset(10, 10));
}

TEST(KivText, EffectOutlineGlowAndGradient) {
    const plat::TFont font = TestFont(-20);
    const auto plain = CreateEffectTextBmp32("O", aqNormal, font, plat::clNone, 1, plat::clNone, 0, BmNone, gsNone,
                                             plat::clRed, plat::clBlue, tmNormal, nullptr);
    const auto outlined = CreateEffectTextBmp32("O", aqNormal, font, plat::clBlue, 9, plat::clNone, 0, BmNone, gsNone,
                                                plat::clRed, plat::clBlue, tmNormal, nullptr);
    const auto glowing = CreateEffectTextBmp32("O", aqNormal, font, plat::clNone, 1, plat::clRed, 100, BmNone, gsNone,
                                               plat::clRed, plat::clBlue, tmNormal, nullptr);
    auto count = [](const TBitmap32& B) {
        int n = 0;
        for (int y = 0; y < B.Height(); ++y)
            for (int x = 0; x < B.Width(); ++x)
                n += AlphaComponent(B.Pixel(x, y)) > 0;
        return n;
    };
    EXPECT_GT(count(*outlined), count(*plain));
    EXPECT_GT(count(*glowing), count(*plain));

    const auto ramp = CreateEffectTextBmp32("IIIIIIII", aqNormal, font, plat::clNone, 1, plat::clNone, 0, BmGradual,
                                            gsLeftToRight, plat::clRed, plat::clBlue, tmNormal, nullptr);
    // Left letters redder than the right ones.
    const TRect ink = InkBounds(*ramp);
    const int y = (ink.Top + ink.Bottom) / 2;
    // Both start at -1, so a row without opaque pixels fails the comparison. The first opaque
    // pixel fixes leftRed and the last one leaves its value in rightRed; half-covered edges are
    // skipped.
    int leftRed = -1, rightRed = -1;
    for (int x = ink.Left; x < ink.Right; ++x)
        if (AlphaComponent(ramp->Pixel(x, y)) == 255) {
            if (leftRed < 0) leftRed = plat::RedComponent(ramp->Pixel(x, y));
            rightRed = plat::RedComponent(ramp->Pixel(x, y));
        }
    EXPECT_GT(leftRed, rightRed);
}

TEST(KivText, LogFontFromFont) {
    plat::TFont font = TestFont(-13);
    font.SetName("Tahoma");
    font.SetStyle({plat::fsBold, plat::fsItalic});
    TLogFont lf;
    // A leftover value shows that the call overwrites the field instead of keeping it.
    lf.lfEscapement = 5;
    GetFontLogFont(lf, font);
    EXPECT_EQ(lf.lfHeight, -13);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfEscapement, 0);
    // Tahoma was asked for, but the face name reported is the substitute's.
    EXPECT_STREQ(lf.lfFaceName.data(), "DejaVu Sans");
    EXPECT_LE(std::strlen(lf.lfFaceName.data()), 31u);
}

} // namespace
