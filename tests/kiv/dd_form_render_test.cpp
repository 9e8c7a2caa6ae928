// The show and hide renderers as free functions: plans, geometry, alphas.
#include <gtest/gtest.h>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/dd_form_render.h"

using namespace kiv;
using namespace plat;

namespace {

// A 200 x 160 picture whose pixel at (x, y) is opaque and encodes its row.
struct TPicture {
    TBitmap32 Bmp{200, 160};
    TPicture() {
        for (int y = 0; y < Bmp.Height(); ++y)
            for (int x = 0; x < Bmp.Width(); ++x)
                Bmp.Pixel(x, y) = 0xFF000000u | static_cast<uint32_t>(y) << 8 | 0x40;
    }
    TKivShowHideInput In(int V, int A = 100, uint8_t Alpha = 255, double F = 1.0) {
        return {&Bmp, V, A, Alpha, TRect{300, 200, 500, 360}, F};
    }
};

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

    const TKivShowHidePlan warp = KivShowHidePlan(FfsWarpingLeft, true, 200, 160, 0.3f);
    EXPECT_EQ(warp.Main.StopValue, 320);
    const TKivShowHidePlan rows = KivShowHidePlan(FfsBlendScrollRight, false, 200, 160, 0.3f);
    EXPECT_EQ(rows.Main.StartValue, 199);
    EXPECT_EQ(rows.Main.StopValue, -100);
    const TKivShowHidePlan slider = KivShowHidePlan(FfsSliderTop, false, 200, 160, 0.3f);
    EXPECT_EQ(slider.Main.Interpolation, FIntSinusoidal);
    EXPECT_EQ(slider.Alpha.Interpolation, FIntQuartic);
    EXPECT_FALSE(slider.UsesCache);
    EXPECT_FALSE(KivShowHidePlan(FfsNone, true, 200, 160, 0.2f).Main.Used);
}

TEST(DDFormRender, FadeScalesTheConstantAlpha) {
    TPicture p;
    TBitmap32 cache;
    const TKivShowHideFrame f = KivRenderShowHide(FfsFade, p.In(50, 100, 200), cache);
    EXPECT_EQ(f.Picture, &p.Bmp);
    EXPECT_EQ(f.ConstantAlpha, 100);
    EXPECT_EQ(f.Position, (TPoint{300, 200}));
    EXPECT_EQ(KivRenderShowHide(FfsFade, p.In(100, 100, 200), cache).ConstantAlpha, 200);
}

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
    EXPECT_EQ(cache.Pixel(99, 5), 0u);
    EXPECT_EQ(cache.Pixel(100, 5), p.Bmp.Pixel(0, 5));
}

TEST(DDFormRender, WarpRowsFollowTheirEasedOffsets) {
    TPicture p;
    TBitmap32 cache;
    const int v = 150, W = 200, H = 160;
    const TKivShowHideFrame f = KivRenderShowHide(FfsWarpingLeft, p.In(v), cache);
    EXPECT_EQ(f.Position, (TPoint{100, 200}));
    EXPECT_EQ(f.Size, (TSize{400, 160}));
    for (int y : {0, 60, 100, 140}) {
        const double t = y < 100 ? v + y - 100 : v - y + 100;
        const int x = static_cast<int>(Round(LerpSingle(0, W, EaseNormalizedTime(t, 0, 1, H, FIntQuintic, FAniOut))));
        const int k =
            static_cast<int>(Round(LerpSingle(0, 255, EaseNormalizedTime(t, 0, 1, H, FIntSinusoidal, FAniInOut))));
        const TColor32 src = p.Bmp.Pixel(0, y);
        const TColor32 want = ((src >> 24) * k / 256) << 24 | (((src >> 8) & 255) * k / 256) << 8 | (0x40 * k / 256);
        EXPECT_EQ(cache.Pixel(x, y), want) << "row " << y;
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
    auto row = [&](int X, int Y) { return static_cast<int>((cache.Pixel(X, Y) >> 8) & 255); };
    EXPECT_EQ(row(0, 40), 40);   // the edges stay
    EXPECT_EQ(row(100, 80), 80); // the centre stays
    EXPECT_LT(row(100, 40), 10); // between them, rows come from farther out
    EXPECT_GT(row(100, 120), 150);
    KivRenderShowHide(FfsBloat, p.In(0), cache);
    EXPECT_EQ(row(100, 40), 40);
}

TEST(DDFormRender, RowBlendDimsRowsBelowTheValue) {
    TPicture p;
    TBitmap32 cache;
    KivRenderShowHide(FfsBlendScroll, p.In(20), cache);
    EXPECT_EQ(cache.Pixel(5, 20), p.Bmp.Pixel(5, 20));
    EXPECT_EQ(cache.Pixel(5, 70) >> 24, 255u * (255 - 128) / 256); // k = 255 - Round(127.5)
    EXPECT_EQ(cache.Pixel(5, 121), 0u);
}

TEST(DDFormRender, EmptyPictureOrNoStyleGivesNothing) {
    TBitmap32 empty, cache;
    TKivShowHideInput in{&empty, 50, 100, 255, TRect{0, 0, 10, 10}, 1.0};
    EXPECT_EQ(KivRenderShowHide(FfsZoom, in, cache).Picture, nullptr);
    TPicture p;
    EXPECT_EQ(KivRenderShowHide(FfsNone, p.In(50), cache).Picture, nullptr);
}

} // namespace
