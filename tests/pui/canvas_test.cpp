/*
 * Paints on a TBitmap32Canvas and reads the pixels back, to pin down how it clips, which corners
 * it rounds, when it skips a colour and how it picks a text colour. Text is also drawn with the
 * layout cache off and on, and the results must be identical. Two pieces of state reach beyond a
 * single canvas: the default resource store, which one test creates and the next expects to be
 * gone, and the cache switch, which the cache tests leave turned on.
 */
#include "ui/pui/bitmap32canvas.h"

#include <gtest/gtest.h>

#include "platform/graphics/text.h"
#include "tests/support/test_fonts.h"
#include "ui/pui/bitmap32.h"
#include "ui/pui/drawer.h"
#include "ui/pui/resource.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace pui;
using plat::TColor32;

constexpr TColor32 kWhite = 0xFFFFFFFFu;
constexpr TColor32 kBlack = 0xFF000000u;

// Sizing comes before clearing so that the ground covers the new area. Tests also call it between
// drawings, to keep earlier text out of the next count.
void Prepare(TBitmap32Canvas& c, int W, int H, TColor32 Ground = kWhite) {
    c.Buffer().SetSize(W, H);
    c.Buffer().Clear(Ground);
}

TEST(TBitmap32Canvas, ClipTable) {
    // Start is set as the clip, Arg is intersected with it, Result is what that call returns and
    // ClipAfter is the clip it leaves behind.
    struct Case {
        const char* Name;
        TRect Start, Arg;
        TRect Result, ClipAfter;
    };
    const Case intersections[] = {
        {"overlap narrows and returns the old clip",
         {0, 0, 100, 50},
         {40, 10, 200, 20},
         {0, 0, 100, 50},
         {40, 10, 100, 20}},
        {"outside leaves the clip and returns empty",
         {10, 10, 50, 40},
         {60, 0, 90, 10},
         {0, 0, 0, 0},
         {10, 10, 50, 40}},
        {"touching edges do not overlap", {10, 10, 50, 40}, {50, 10, 60, 40}, {0, 0, 0, 0}, {10, 10, 50, 40}},
        {"inside", {10, 10, 50, 40}, {20, 20, 30, 30}, {10, 10, 50, 40}, {20, 20, 30, 30}},
    };
    for (const Case& c : intersections) {
        TBitmap32Canvas canvas;
        Prepare(canvas, 100, 50);
        canvas.SetClip(c.Start);
        // An empty result means nothing overlapped and the clip is unchanged, so a caller must
        // test for it before painting the child area.
        EXPECT_EQ(canvas.IntsectClip(c.Arg), c.Result) << c.Name;
        EXPECT_EQ(canvas.GetClip(), c.ClipAfter) << c.Name;
    }
    TBitmap32Canvas canvas;
    Prepare(canvas, 100, 50);
    EXPECT_EQ(canvas.SetClip({5, 5, 20, 20}), (TRect{0, 0, 100, 50}));
    // An empty rectangle lifts the clip back to the whole buffer. Passing on the empty result of a
    // failed IntsectClip would therefore widen the clip instead of restoring it.
    EXPECT_EQ(canvas.SetClip({0, 0, 0, 0}), (TRect{5, 5, 20, 20}));
    EXPECT_EQ(canvas.GetClip(), (TRect{0, 0, 100, 50}));
    // The usual save, paint, restore pattern: nothing lands outside the child area.
    const TRect saved = canvas.IntsectClip({10, 10, 20, 20});
    canvas.DrawRect({0, 0, 100, 50}, plat::clBlack, true, 255, 0.5);
    canvas.SetClip(saved);
    EXPECT_EQ(canvas.PixelS(10, 10), kBlack);
    EXPECT_EQ(canvas.PixelS(9, 10), kWhite);
    // Column 20 is just past the clip, whose right edge is exclusive.
    EXPECT_EQ(canvas.PixelS(20, 19), kWhite);
}

TEST(TBitmap32Canvas, BareCanvasFactorPixelReadsAndCopies) {
    TBitmap32Canvas canvas;
    EXPECT_FLOAT_EQ(canvas.Dfactor(), 1.0f);
    TBitmap32 dst(4, 4);
    canvas.DrawTo(dst, {0, 0, 4, 4}, {0, 0, 4, 4}); // empty buffer: nothing
    EXPECT_EQ(dst.Pixel(0, 0), 0u);
    Prepare(canvas, 2, 2, 0xFF112233u);
    canvas.Clear();
    // Clear without a colour gives opaque black, not transparent, and replaces the ground set
    // above.
    EXPECT_EQ(canvas.PixelS(1, 1), kBlack);
    // One step beyond each of the four sides, then far away. Reads there return 0, which differs
    // from opaque black.
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {100000, 100000}})
        EXPECT_EQ(canvas.PixelS(x, y), 0u) << x << "," << y;
    canvas.SetPixelS(1, 0, 0xFF00FF00u);
    // Two by two pixels become four by four, so a source pixel fills a 2 x 2 block: (3, 0) comes
    // from (1, 0) and (0, 3) from (0, 1).
    canvas.DrawTo(dst, {0, 0, 4, 4}, {0, 0, 2, 2});
    EXPECT_EQ(dst.Pixel(3, 0), 0xFF00FF00u);
    EXPECT_EQ(dst.Pixel(0, 3), kBlack);
}

TEST(TBitmap32Canvas, RoundRectCornerFlags) {
    struct Case {
        TUiCtrlAlignSet Corners;
        bool TopLeft, TopRight, BottomRight, BottomLeft; // rounded?
    };
    // The alignment names stand for corners here: ulTop rounds the top right, ulRight the bottom
    // right, and ulLeft with ulBottom the two left ones. Adding ulClient to the four changes
    // nothing.
    const Case cases[] = {
        {{ulLeft, ulBottom}, true, false, false, true},
        {{ulTop}, false, true, false, false},
        {{ulRight}, false, false, true, false},
        {{}, false, false, false, false},
        {{ulLeft, ulTop, ulRight, ulBottom, ulClient}, true, true, true, true},
    };
    for (const Case& c : cases) {
        TBitmap32Canvas canvas;
        Prepare(canvas, 40, 40);
        canvas.DrawRoundRect({0, 0, 40, 40}, 10, plat::clNone, plat::clBlack, 255, 1.0, c.Corners);
        auto filled = [&](int x, int y) { return canvas.PixelS(x, y) == kBlack; };
        // A radius of 10 leaves the outermost corner pixel as ground, so an unfilled corner is a
        // rounded one.
        EXPECT_EQ(!filled(0, 0), c.TopLeft) << c.Corners.Bits();
        EXPECT_EQ(!filled(39, 0), c.TopRight) << c.Corners.Bits();
        EXPECT_EQ(!filled(39, 39), c.BottomRight) << c.Corners.Bits();
        EXPECT_EQ(!filled(0, 39), c.BottomLeft) << c.Corners.Bits();
        EXPECT_TRUE(filled(20, 20));
    }
}

TEST(TBitmap32Canvas, PolygonTakesOnlyClNoneForNoColour) {
    const plat::TArrayOfFloatPoint square{{2, 2}, {18, 2}, {18, 18}, {2, 18}};
    TBitmap32Canvas canvas;
    Prepare(canvas, 20, 20, kBlack);
    canvas.Polygon(square, plat::clNone, plat::clNone, 255, 1.0);
    EXPECT_EQ(canvas.PixelS(10, 10), kBlack);
    // The extra bit in the high byte does not make this "no colour": it still fills, and in white.
    canvas.Polygon(square, plat::clNone, 0x01FFFFFF, 255, 1.0);
    EXPECT_EQ(canvas.PixelS(10, 10), kWhite);
    canvas.Polygon({}, plat::clRed, plat::clRed, 255, 1.0);
    EXPECT_EQ(canvas.PixelS(10, 10), kWhite);
    // The border goes over the fill.
    canvas.Polygon(square, plat::clRed, plat::clNone, 255, 2.0);
    // A stroke of 2 centred on the edge at y = 2 covers rows 1 and 2.
    EXPECT_EQ(canvas.PixelS(10, 2), 0xFFFF0000u);
    EXPECT_EQ(canvas.PixelS(10, 10), kWhite);
}

// Counts the text pixels that lean to red and to blue.
std::pair<int, int> RedAndBlue(const TBitmap32Canvas& c) {
    int red = 0, blue = 0;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x) {
            const TColor32 p = c.PixelS(x, y);
            const int r = plat::RedComponent(p), b = plat::BlueComponent(p);
            // The margin of 60 ignores white, greys and the faintest edge pixels, so the ground is
            // not counted for either colour.
            if (r > b + 60) ++red;
            if (b > r + 60) ++blue;
        }
    return {red, blue};
}

TEST(TBitmap32Canvas, ColorIndexBeatsTheFontsOwnColour) {
    plat::TComponent owner;
    // Created with the stack component as owner and not deleted here. They must not outlive this
    // test, since the next one requires that there is no default store.
    auto* colors = new TUiColors(&owner);
    colors->Add("Accent", std::make_unique<TUiColor>(TUiColor{plat::clRed, 255}));
    auto* store = new TUiResources(&owner);
    // Creating a store is enough to make it the default. The canvas is not handed a store, so the
    // colour lookups below depend on this.
    ASSERT_EQ(UiDefaultResources(), store);
    store->SetColors(colors);
    store->DefaultFont().SetName("DejaVu Sans");
    store->DefaultFont().SetSize(14);

    TUiFont font;
    font.Color = plat::clBlue;
    TBitmap32Canvas canvas;
    Prepare(canvas, 120, 30);
    canvas.DrawText(&font, {0, 0, 120, 30}, "MMMM", plat::DT_SINGLELINE | plat::DT_VCENTER);
    auto [red, blue] = RedAndBlue(canvas);
    EXPECT_EQ(red, 0);
    EXPECT_GT(blue, 20);

    // Added as "Accent" and looked up in lower case: the key's case does not matter.
    font.ColorIndex = "accent";
    Prepare(canvas, 120, 30);
    canvas.DrawText(&font, {0, 0, 120, 30}, "MMMM", plat::DT_SINGLELINE | plat::DT_VCENTER);
    // Assigns to the two names bound above, which a second structured binding could not do.
    std::tie(red, blue) = RedAndBlue(canvas);
    EXPECT_GT(red, 20);
    EXPECT_EQ(blue, 0);

    // A key the store lacks keeps the font's own colour.
    font.ColorIndex = "missing";
    Prepare(canvas, 120, 30);
    canvas.DrawText(&font, {0, 0, 120, 30}, "MMMM", plat::DT_SINGLELINE | plat::DT_VCENTER);
    std::tie(red, blue) = RedAndBlue(canvas);
    EXPECT_EQ(red, 0);
    EXPECT_GT(blue, 20);
}

TEST(TBitmap32Canvas, TextMeasuresWithAndWithoutAStore) {
    // Checks the starting condition: a store left over from another test could change the fonts
    // measured here.
    ASSERT_EQ(UiDefaultResources(), nullptr);
    TBitmap32Canvas canvas;
    TUiFont big;
    big.Size = 20;
    const TRect one = canvas.CalcTextRect("several words that wrap", &big, 60, false);
    EXPECT_EQ(one.Left, 0);
    EXPECT_EQ(one.Top, 0);
    // Taller than two lines, so a width of 60 must have wrapped the text to at least a third.
    EXPECT_GT(one.Bottom, canvas.GetTextSize("several", &big, false).cy * 2);
    // From a zero-width rectangle every word takes a line of its own.
    const TRect narrow = canvas.CalcTextRect("a b c", &big, 0, false);
    EXPECT_GE(narrow.Bottom, 3 * canvas.GetTextSize("a", &big, false).cy);

    canvas.SetDfactor(2.0f);
    // The last argument turns on scaling by the factor. Asking for more than one and a half times,
    // not exactly double, leaves room for glyph widths that round differently at the larger size.
    EXPECT_GT(canvas.GetTextSize("Wide", &big, true).cx, canvas.GetTextSize("Wide", &big, false).cx * 3 / 2);
}

TEST(TBitmap32Canvas, TextCacheGivesTheSamePixels) {
    struct Run {
        const char* Text;
        TRect R;
        uint32_t Flags;
    };
    const Run runs[] = {
        {"Convert", {2, 2, 118, 22}, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_NOPREFIX},
        {"holiday_video_2023_final_edit.mp4", {2, 24, 80, 44}, plat::DT_SINGLELINE | plat::DT_END_ELLIPSIS},
        {"00:12:34 / 01:02:03", {2, 46, 118, 66}, plat::DT_SINGLELINE | plat::DT_RIGHT | plat::DT_VCENTER},
        {"a longer caption that wraps over lines", {2, 68, 90, 118}, plat::DT_WORDBREAK | plat::DT_CENTER},
        {"wrapped and cut with an ellipsis at the end", {2, 120, 70, 140}, plat::DT_WORDBREAK | plat::DT_END_ELLIPSIS},
        {"&File", {90, 2, 118, 22}, plat::DT_SINGLELINE},
    };
    // The left half whole, the right half again through a clip that cuts
    // through the texts, twice over so the second round comes from the cache.
    auto paint = [&](TBitmap32Canvas& c) {
        // A translucent ground, so the comparison also catches differences in alpha and not just
        // in colour.
        Prepare(c, 240, 150, 0x80C0C0C0u);
        TUiFont f;
        f.Name = "DejaVu Sans";
        f.Size = 9;
        for (int round = 0; round < 2; ++round) {
            for (const Run& r : runs)
                c.DrawText(&f, r.R, r.Text, r.Flags);
            const TRect saved = c.IntsectClip({125, 5, 175, 131});
            // Moved 120 to the right into the other half, where the clip from 125 to 175 cuts
            // through the texts instead of containing them.
            for (const Run& r : runs)
                c.DrawText(&f, r.R.Offset(120, 0), r.Text, r.Flags);
            // Needed before the second round, which paints the left half again, outside this clip.
            c.SetClip(saved);
        }
    };
    // The picture painted without the cache is the reference, and the switch has to be set before
    // any of its text is drawn.
    plat::SetTextLayoutCache(false);
    TBitmap32Canvas without;
    paint(without);
    plat::SetTextLayoutCache(true);
    TBitmap32Canvas with;
    paint(with);
    TBitmap32Canvas again; // all from the cache now
    paint(again);
    int differing = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 240; ++x) {
            differing += with.PixelS(x, y) != without.PixelS(x, y);
            differing += again.PixelS(x, y) != without.PixelS(x, y);
        }
    EXPECT_EQ(differing, 0);
    // The text did paint, and only inside its rectangles, opaque.
    int inked = 0, outside = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 240; ++x) {
            const bool changed = with.PixelS(x, y) != 0x80C0C0C0u;
            inked += changed;
            // Checks the right half alone, and against the clip rather than the text rectangles.
            outside += changed && x >= 120 && !TRect{125, 5, 175, 131}.Contains(x, y);
        }
    // Three blank canvases would match one another too, so some text must have been painted.
    EXPECT_GT(inked, 500);
    EXPECT_EQ(outside, 0);
}

} // namespace

namespace {

TEST(DrawTextEx, TurnedTextIsTheSameWithAndWithoutTheCache) {
    // Sets size and ground itself, so repeated runs start from the same picture.
    auto paint = [](TBitmap32& b) {
        b.SetSize(80, 80);
        b.Clear(0xFFFFFFFFu);
        plat::TFont f;
        f.SetName("DejaVu Sans");
        f.SetSize(10);
        f.SetColor(plat::clBlack);
        // Angles in tenths of a degree. 900 comes back after 450, so a cache that mixed up layouts
        // of the same text at different angles would give a different picture.
        for (const int escapement : {0, 900, 450, 900}) {
            f.SetEscapement(escapement);
            // Text turned upright rises far above this rectangle, which is 9 high; DT_NOCLIP lets
            // it show.
            DrawTextEx(b, &f, {30, 70, 79, 79}, "Turned", plat::DT_SINGLELINE | plat::DT_NOCLIP);
        }
    };
    plat::SetTextLayoutCache(false);
    TBitmap32 without;
    paint(without);
    plat::SetTextLayoutCache(true);
    TBitmap32 with, again;
    // The first cached picture meets the angles as they come, the second can reuse what it left
    // behind; both must equal the uncached one.
    paint(with);
    paint(again);
    int differing = 0, inked = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            differing += with.Pixel(x, y) != without.Pixel(x, y);
            differing += again.Pixel(x, y) != without.Pixel(x, y);
            inked += with.Pixel(x, y) != 0xFFFFFFFFu;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 50);
}

} // namespace
