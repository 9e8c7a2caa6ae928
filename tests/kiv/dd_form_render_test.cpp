// The show and hide renderers as free functions: plans, geometry, alphas.
#include <gtest/gtest.h>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/dd_form_render.h"

using namespace kiv;
using namespace plat;

namespace {

// A 200 x 160 picture whose pixel at (x, y) is opaque and encodes its row.
struct TPicture {
    TBitmap32 Bmp{200, 160};
    // The row goes into the green byte, which 0 to 159 fits, and blue is a constant 0x40. No pixel
    // is 0, so a 0 read from a cache means nothing was drawn there.
    TPicture() {
        for (int y = 0; y < Bmp.Height(); ++y)
            for (int x = 0; x < Bmp.Width(); ++x)
                Bmp.Pixel(x, y) = 0xFF000000u | static_cast<uint32_t>(y) << 8 | 0x40;
    }
    // The window rectangle is 200 x 160, the picture's own size, at (300, 200), so expected
    // positions are offsets from that corner. The result points into this object, which must
    // outlive the render call.
    TKivShowHideInput In(int V, int A = 100, uint8_t Alpha = 255, double F = 1.0) {
        return {&Bmp, V, A, Alpha, TRect{300, 200, 500, 360}, F};
    }
};

// Checks the run's start, stop, easing and cache use for a few styles; nothing is drawn, as the
// plan needs only the style, the direction, the size and the duration.
TEST(DDFormRender, PlansFollowTheStyleTable) {
    const TKivShowHidePlan fade = KivShowHidePlan(FfsFade, true, 200, 160, 0.2f);
    EXPECT_TRUE(fade.Main.Used);
    EXPECT_EQ(fade.Main.StartValue, 0);
    EXPECT_EQ(fade.Main.StopValue, 100);
    EXPECT_EQ(fade.Main.Interpolation, FIntSinusoidal);
    EXPECT_EQ(fade.Main.AnimationType, FAniOut);
    EXPECT_FALSE(fade.Alpha.Used);
    EXPECT_FALSE(fade.UsesCache);

    // The zoom's hide fades over T - 0.2 s: at the default 200 ms it is gone at once.
    const TKivShowHidePlan zoomHide = KivShowHidePlan(FfsZoom, false, 200, 160, 0.2f);
    EXPECT_EQ(zoomHide.Main.StopValue, 60);
    EXPECT_FLOAT_EQ(zoomHide.Alpha.Duration, 0.0f);
    EXPECT_TRUE(zoomHide.UsesCache);

    // The stop is past the picture's 160 rows because rows lag behind each other: by the row
    // formula of the warp test below, row 0 has t = 320 - 100 = 220 at the end, beyond the ease's
    // length of 160.
    const TKivShowHidePlan warp = KivShowHidePlan(FfsWarpingLeft, true, 200, 160, 0.3f);
    EXPECT_EQ(warp.Main.StopValue, 320);
    const TKivShowHidePlan rows = KivShowHidePlan(FfsBlendScrollRight, false, 200, 160, 0.3f);
    // The value runs from the last column, 199, down to -100. The blend is a ramp 100 wide, so
    // only at -100 is column 0 a full ramp away and gone.
    EXPECT_EQ(rows.Main.StartValue, 199);
    EXPECT_EQ(rows.Main.StopValue, -100);
    const TKivShowHidePlan slider = KivShowHidePlan(FfsSliderTop, false, 200, 160, 0.3f);
    EXPECT_EQ(slider.Main.Interpolation, FIntSinusoidal);
    EXPECT_EQ(slider.Alpha.Interpolation, FIntQuartic);
    EXPECT_FALSE(slider.UsesCache);
    EXPECT_FALSE(KivShowHidePlan(FfsNone, true, 200, 160, 0.2f).Main.Used);
}

// The picture is handed on as it is and only the constant alpha changes: 200 x 50 / 100 = 100 half
// way, and the form's own 200 at the end.
TEST(DDFormRender, FadeScalesTheConstantAlpha) {
    TPicture p;
    TBitmap32 cache;
    const TKivShowHideFrame f = KivRenderShowHide(FfsFade, p.In(50, 100, 200), cache);
    EXPECT_EQ(f.Picture, &p.Bmp);
    EXPECT_EQ(f.ConstantAlpha, 100);
    EXPECT_EQ(f.Position, (TPoint{300, 200}));
    EXPECT_EQ(KivRenderShowHide(FfsFade, p.In(100, 100, 200), cache).ConstantAlpha, 200);
}

// The cache is 1.2 times the window, 240 x 192, and is placed half the surplus, 20 and 16, up and
// left, so growing past 100 % needs no new window size.
TEST(DDFormRender, ZoomInOutGrowsInsideA120PercentCacheCentredOnTheWindow) {
    TPicture p;
    TBitmap32 cache;
    const TKivShowHideFrame f = KivRenderShowHide(FfsZoomInOut, p.In(50, 40), cache);
    EXPECT_EQ(f.Picture, &cache);
    EXPECT_EQ(f.Size, (TSize{240, 192}));
    EXPECT_EQ(f.Position, (TPoint{300 - 20, 200 - 16}));
    EXPECT_EQ(f.ConstantAlpha, 102); // Round(40 x 255 / 100)
    // The picture at 50 % sits in the middle: 100 x 80 at (70, 56).
    EXPECT_EQ(cache.Pixel(69, 96), 0u);
    // Columns 70 to 169 and rows from 56 on are covered; the pixels just outside them must stay
    // clear, which catches an offset wrong by one.
    EXPECT_NE(cache.Pixel(70, 96), 0u);
    EXPECT_NE(cache.Pixel(169, 96), 0u);
    EXPECT_EQ(cache.Pixel(170, 96), 0u);
    EXPECT_EQ(cache.Pixel(120, 55), 0u);
    EXPECT_NE(cache.Pixel(120, 56), 0u);
    // At 120 % the picture fills the cache.
    KivRenderShowHide(FfsZoomInOut, p.In(120), cache);
    EXPECT_NE(cache.Pixel(0, 0), 0u);
    EXPECT_NE(cache.Pixel(239, 191), 0u);
    // The spring uses the same geometry at full alpha.
    EXPECT_EQ(KivRenderShowHide(FfsSpring, p.In(90, 10), cache).ConstantAlpha, 255);
}

// The travel is 150 pixels times the factor. From the bottom the start is 200 + 150 = 350, or 500
// at factor 2; from the left, half way is 300 - 75 = 225.
TEST(DDFormRender, SliderTravelsByTheScaledDistance) {
    TPicture p;
    TBitmap32 cache;
    EXPECT_EQ(KivRenderShowHide(FfsSliderBottom, p.In(0), cache).Position, (TPoint{300, 350}));
    EXPECT_EQ(KivRenderShowHide(FfsSliderBottom, p.In(0, 100, 255, 2.0), cache).Position, (TPoint{300, 500}));
    EXPECT_EQ(KivRenderShowHide(FfsSliderLeft, p.In(50), cache).Position, (TPoint{225, 200}));
    const TKivShowHideFrame end = KivRenderShowHide(FfsSliderBottom, p.In(100), cache);
    EXPECT_EQ(end.Position, (TPoint{300, 200}));
    EXPECT_EQ(end.Size, (TSize{200, 160}));
    EXPECT_EQ(end.Picture, &p.Bmp);
}

// The cache keeps the window's place and the picture slides inside it, so what has not arrived yet
// is cut off at the cache's edge.
TEST(DDFormRender, PushShiftsThePictureByTheRemainingShare) {
    TPicture p;
    TBitmap32 cache;
    const TKivShowHideFrame f = KivRenderShowHide(FfsPushTop, p.In(25), cache);
    EXPECT_EQ(f.ConstantAlpha, 255);
    // Shifted up by 75 % of 160 = 120 rows: cache row 0 shows picture row 120.
    EXPECT_EQ(cache.Pixel(10, 0), p.Bmp.Pixel(10, 120));
    EXPECT_EQ(cache.Pixel(10, 39), p.Bmp.Pixel(10, 159));
    EXPECT_EQ(cache.Pixel(10, 40), 0u);
    KivRenderShowHide(FfsPushRight, p.In(50), cache);
    // The push from the top left picture pixels at this very place in the shared cache, so a 0
    // here also shows that a render clears what the last one drew.
    EXPECT_EQ(cache.Pixel(99, 5), 0u);
    EXPECT_EQ(cache.Pixel(100, 5), p.Bmp.Pixel(0, 5));
}

// Works out each sampled row's offset and dimming with the same easing functions the renderer
// should agree with, then compares single pixels instead of a stored image.
TEST(DDFormRender, WarpRowsFollowTheirEasedOffsets) {
    TPicture p;
    TBitmap32 cache;
    const int v = 150, W = 200, H = 160;
    const TKivShowHideFrame f = KivRenderShowHide(FfsWarpingLeft, p.In(v), cache);
    // The cache is two widths wide and begins one width, 200, left of the window. A row at cache
    // column 0 is thus fully outside and one at column 200 is in place.
    EXPECT_EQ(f.Position, (TPoint{100, 200}));
    EXPECT_EQ(f.Size, (TSize{400, 160}));
    for (int y : {0, 60, 100, 140}) {
        // Rows lag by their distance from row 100. With v = 150, row 0 has t = 50, rows 60 and 140
        // have 110, and row 100 leads with 150.
        const double t = y < 100 ? v + y - 100 : v - y + 100;
        const int x = static_cast<int>(Round(LerpSingle(0, W, EaseNormalizedTime(t, 0, 1, H, FIntQuintic, FAniOut))));
        const int k =
            static_cast<int>(Round(LerpSingle(0, 255, EaseNormalizedTime(t, 0, 1, H, FIntSinusoidal, FAniInOut))));
        const TColor32 src = p.Bmp.Pixel(0, y);
        // Colour and alpha are scaled alike, as premultiplied pixels need, by k / 256 with the
        // fraction dropped. Even k = 255 therefore turns an alpha of 255 into 254, and the test
        // expects just that.
        const TColor32 want = ((src >> 24) * k / 256) << 24 | (((src >> 8) & 255) * k / 256) << 8 | (0x40 * k / 256);
        EXPECT_EQ(cache.Pixel(x, y), want) << "row " << y;
        // Column x - 1 exists only for a shifted row; there it must be clear, which proves that
        // the row starts exactly at x.
        if (x > 0) {
            EXPECT_EQ(cache.Pixel(x - 1, y), 0u) << "row " << y;
        }
    }
}

TEST(DDFormRender, BloatPinchesTheMiddleAndKeepsTheEdges) {
    TPicture p;
    TBitmap32 cache;
    const TKivShowHideFrame f = KivRenderShowHide(FfsBloat, p.In(-70, 50), cache);
    EXPECT_EQ(f.Picture, &cache);
    EXPECT_EQ(f.ConstantAlpha, 128); // Round(50 x 255 / 100), halves to even
    // Reads back which picture row landed at a point, from the green byte that TPicture fills with
    // the row number.
    auto row = [&](int X, int Y) { return static_cast<int>((cache.Pixel(X, Y) >> 8) & 255); };
    EXPECT_EQ(row(0, 40), 40);   // the edges stay
    EXPECT_EQ(row(100, 80), 80); // the centre stays
    EXPECT_LT(row(100, 40), 10); // between them, rows come from farther out
    EXPECT_GT(row(100, 120), 150);
    // At value 0 there is no distortion, so the row that was pulled far out above is back in its
    // own place.
    KivRenderShowHide(FfsBloat, p.In(0), cache);
    EXPECT_EQ(row(100, 40), 40);
}

TEST(DDFormRender, RowBlendDimsRowsBelowTheValue) {
    TPicture p;
    TBitmap32 cache;
    KivRenderShowHide(FfsBlendScroll, p.In(20), cache);
    // The row at the value itself is still whole. Below it k falls by 2.55 a row: 50 rows on it is
    // 127, giving an alpha of 126, and 101 rows on nothing is left.
    EXPECT_EQ(cache.Pixel(5, 20), p.Bmp.Pixel(5, 20));
    EXPECT_EQ(cache.Pixel(5, 70) >> 24, 255u * (255 - 128) / 256); // k = 255 - Round(127.5)
    EXPECT_EQ(cache.Pixel(5, 121), 0u);
}

// Every style's frames, as the renderers drew them before they were made
// fast: a digest of the frame (picture, place, size, alpha) and of its
// straight copy, at a quarter, half and three quarters of the show's and the
// hide's run. The picture has soft edges, an opaque and a translucent part
// and no two neighbours alike, so the scaling's box and bilinear sums and
// every rounding show.
uint64_t Fnv(uint64_t H, uint64_t V) {
    // Takes the eight bytes from the lowest up by shifting, so the digest does not depend on the
    // machine's byte order. The multiplication is meant to wrap, which unsigned arithmetic
    // defines.
    for (int i = 0; i < 8; ++i) {
        H ^= (V >> (8 * i)) & 255;
        H *= 1099511628211ull;
    }
    return H;
}

TEST(DDFormRender, FramesStayAsTheyWere) {
    // Both sides are odd, so halves and centred offsets do not come out even and a changed
    // rounding alters the digest.
    TBitmap32 pic(123, 77);
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x) {
            // The distance to the nearest border sets the alpha of the outer six pixels, 5 to 205
            // in steps of 40; farther in, soft applies, which stays within 216 to 255.
            const int edge = std::min(std::min(x, y), std::min(pic.Width() - 1 - x, pic.Height() - 1 - y));
            // Opaque at the top, as most of a form is; soft below.
            const uint32_t soft = y < pic.Height() / 2 ? 255 : 255 - (x * 7 + y * 3) % 40;
            const uint32_t a = edge >= 6 ? soft : static_cast<uint32_t>(edge * 40 + 5);
            // Premultiplies a channel: the result cannot exceed a, so the picture holds only valid
            // premultiplied pixels.
            auto ch = [a](uint32_t c) { return c % 256 * a / 255; };
            pic.Pixel(x, y) = a << 24 | ch(x * 5 + y) << 16 | ch(y * 9 + x * x) << 8 | ch(x * y + 31);
        }
    // The row is the style's numeric value, column 0 the show and column 1 the hide. Renumbering
    // the styles means moving the rows too.
    const uint64_t expected[18][2] = {
    {0, 0},
    {2512470381230099331ull, 5047020273110967827ull},
    {9482798572321640360ull, 7844389322558230841ull},
    {6456148413795330233ull, 5174437764059082581ull},
    {2353777063248612041ull, 11612525221552799471ull},
    {121444982803351421ull, 15655725369623622751ull},
    {5670982797871639729ull, 748760543490589784ull},
    {10592154896563998545ull, 4527082121876439253ull},
    {11872170378301391693ull, 5661241581226880135ull},
    {8346725996732421298ull, 11530330806648396586ull},
    {1426948947810705779ull, 17904955801680738651ull},
    {5829644141546648663ull, 12002002273338675095ull},
    {5282990173919116402ull, 18431984419014311266ull},
    {7090920879402092258ull, 9125570096993786898ull},
    {4995231683154749112ull, 2400489879675379380ull},
    {4660951841407661325ull, 11651473436124155801ull},
    {13893884767455183235ull, 17353819333938817607ull},
    {4562378685728896876ull, 4776755172833198824ull},
    };
    // One cache serves all styles and both directions, so pixels left over from an earlier frame
    // would change a later digest.
    TBitmap32 cache;
    for (int s = FfsFade; s <= FfsPushBottom; ++s)
        for (const bool show : {true, false}) {
            const auto style = static_cast<TKivFormShowStyle>(s);
            const TKivShowHidePlan plan = KivShowHidePlan(style, show, pic.Width(), pic.Height(), 0.2f);
            uint64_t h = 14695981039346656037ull;
            for (int q = 1; q <= 3; ++q) {
                // Multiplying before dividing keeps the quarters exact where they can be: a run
                // from 0 to 100 gives 25, 50 and 75. It works for falling runs as well.
                const int v = plan.Main.StartValue + (plan.Main.StopValue - plan.Main.StartValue) * q / 4;
                const TKivShowHideInput in{&pic, v, 25 * q, 230, TRect{40, 30, 163, 107}, 1.5};
                const TKivShowHideFrame f = KivRenderShowHide(style, in, cache);
                ASSERT_NE(f.Picture, nullptr);
                // The low half goes through uint32_t so that a negative coordinate does not spread
                // its sign bits over the other one.
                h = Fnv(h, static_cast<uint64_t>(f.Position.X) << 32 | static_cast<uint32_t>(f.Position.Y));
                h = Fnv(h, static_cast<uint64_t>(f.Size.cx) << 32 | static_cast<uint32_t>(f.Size.cy));
                h = Fnv(h, f.ConstantAlpha);
                const TBitmap32& p = *f.Picture;
                for (int y = 0; y < p.Height(); ++y)
                    for (int x = 0; x < p.Width(); ++x)
                        h = Fnv(h, static_cast<uint64_t>(p.Pixel(x, y)) << 32 | KivUnpremultiply(p.Pixel(x, y)));
            }
            // One digest covers three frames, so a mismatch names the style and the direction but
            // not the quarter.
            EXPECT_EQ(h, expected[s][show ? 0 : 1]) << "style " << s << (show ? " show" : " hide");
        }
}

TEST(DDFormRender, RowUnpremultiplyMatchesEachPixel) {
    // Runs of opaque, clear (some with colour left in them) and soft pixels,
    // of lengths across and between blocks of eight.
    const struct {
        TColor32 C;
        int N;
    } runs[] = {{0xFF102030u, 3},  {0u, 9},          {0x00FFFFFFu, 8}, {0xFF405060u, 16},
                {0x80402010u, 5},  {0xFF000000u, 7}, {0x01010101u, 1}, {0u, 4},
                {0xFE808080u, 11}, {0x00000001u, 2}};
    std::vector<TColor32> src;
    for (const auto& r : runs)
        src.insert(src.end(), r.N, r.C);
    // The start offsets shift the runs against the blocks. The lengths lie below, at and above one
    // block, and the last one, 66, 65 or 61 pixels, leaves a remainder after whole blocks.
    for (const int from : {0, 1, 5})
        for (const int n : {0, 7, 8, 9, static_cast<int>(src.size()) - from}) {
            // One element more than asked for holds a marker, which must survive the call; with n
            // = 0 it is the only element.
            std::vector<TColor32> dst(static_cast<size_t>(n) + 1, 0xDEADBEEFu);
            KivUnpremultiplyRow(src.data() + from, dst.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(dst[static_cast<size_t>(i)], KivUnpremultiply(src[static_cast<size_t>(from + i)]))
                    << from << "+" << i;
            EXPECT_EQ(dst.back(), 0xDEADBEEFu) << "written past " << n;
        }
}

// Both cases are reported by a null Picture, so a caller has to test it before using the frame.
TEST(DDFormRender, EmptyPictureOrNoStyleGivesNothing) {
    TBitmap32 empty, cache;
    TKivShowHideInput in{&empty, 50, 100, 255, TRect{0, 0, 10, 10}, 1.0};
    EXPECT_EQ(KivRenderShowHide(FfsZoom, in, cache).Picture, nullptr);
    TPicture p;
    EXPECT_EQ(KivRenderShowHide(FfsNone, p.In(50), cache).Picture, nullptr);
}

} // namespace
