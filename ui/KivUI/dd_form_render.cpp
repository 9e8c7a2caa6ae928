// Show and hide animations of the Kiv form decorators: the plan of each style
// and its renderer.
#include "ui/KivUI/dd_form_render.h"

#include <algorithm>
#include <vector>

#include "platform/graphics/transform.h"
#include "platform/rtl/sysutils.h"

namespace kiv {

using namespace plat;

namespace {

int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

// Clamps before narrowing, since a bare cast to eight bits would wrap 260 round to 4.
uint8_t ClampAlpha(int V) {
    return static_cast<uint8_t>(std::clamp(V, 0, 255));
}

TKivShowHideAnim Anim(int From, int To, TKivUIInterpolationType I, TKivUIAnimationType T, float D) {
    return {true, From, To, I, T, D};
}

// Scales every channel of a premultiplied pixel row by K / 256.
void DimRow(TColor32* P, int N, int K) {
    // A factor of 256 leaves the row as it was, while 255 still takes a little off: 255 * 255 /
    // 256 is 254. All four channels shrink by the same factor, so the pixels stay premultiplied.
    const uint32_t k = static_cast<uint32_t>(std::clamp(K, 0, 256));
    for (int x = 0; x < N; ++x) {
        const TColor32 c = P[x];
        P[x] = (((c >> 24) & 255) * k / 256) << 24 | (((c >> 16) & 255) * k / 256) << 16 |
               (((c >> 8) & 255) * k / 256) << 8 | ((c & 255) * k / 256);
    }
}

// Sets a picture's draw mode and resampler for the scaling and puts them back.
class TScaleModes {
public:
    explicit TScaleModes(TBitmap32& B) : FBmp(B), FMode(B.DrawMode()) {
        // The picture is premultiplied: copied as it is, never blended again.
        B.SetDrawMode(dmOpaque);
        B.SetResamplerClassName("TDraftResampler");
    }
    ~TScaleModes() {
        FBmp.SetDrawMode(FMode);
        FBmp.SetResamplerClassName("TNearestResampler");
    }
    // Not copyable: a second guard on the same picture would run the restoring destructor twice.
    TScaleModes(const TScaleModes&) = delete;
    TScaleModes& operator=(const TScaleModes&) = delete;

private:
    // Held by reference, so the picture must outlive the guard.
    TBitmap32& FBmp;
    TDrawMode FMode;
};

void Blank(TBitmap32& Cache, int W, int H) {
    Cache.SetSize(W, H);
    Cache.Clear(0);
    Cache.ResetClipRect();
}

// The picture scaled to V percent, centred in a cache of CW x CH.
void Zoom(TBitmap32& Src, TBitmap32& Cache, int V, int CW, int CH) {
    const int W = Src.Width(), H = Src.Height();
    // V = 50 on a picture 200 wide gives sw = 100 and, in a cache of 200, l = 50.
    const int sw = Rnd(V * W / 100.0), sh = Rnd(V * H / 100.0);
    // A very small picture or percentage can round to nothing; the cache is then sized and
    // cleared, so no earlier frame is left in it.
    if (sw <= 0 || sh <= 0) {
        Blank(Cache, CW, CH);
        return;
    }
    // Negative when the scaled picture is larger than the cache: 300 in 240 gives l = -30. The
    // centre stays in place and the overhang falls outside the cache.
    const int l = (CW - sw) / 2, t = (CH - sh) / 2;
    // The scaled picture writes every pixel of its rectangle: only the rest is cleared.
    Cache.SetSize(CW, CH);
    Cache.ResetClipRect();
    const TRect k = IntersectRect(TRect{l, t, l + sw, t + sh}, Cache.BoundsRect());
    if (k.IsEmpty()) {
        Cache.Clear(0);
    } else {
        // The top and bottom bands take the full width and the side bands just the rows between
        // them, so no pixel is cleared twice.
        Cache.FillRectS(TRect{0, 0, CW, k.Top}, 0);
        Cache.FillRectS(TRect{0, k.Bottom, CW, CH}, 0);
        Cache.FillRectS(TRect{0, k.Top, k.Left, k.Bottom}, 0);
        Cache.FillRectS(TRect{k.Right, k.Top, CW, k.Bottom}, 0);
    }
    // The rectangle inside the bands still holds old pixels. The opaque mode set here makes the
    // picture's transparent pixels overwrite them too; blending would let the last frame show
    // through.
    TScaleModes modes(Src);
    Cache.Draw(TRect{l, t, l + sw, t + sh}, Src.BoundsRect(), Src);
}

} // namespace

// True for exactly the styles whose plan fills Alpha and whose renderer reads In.A. A style that
// gains or loses its alpha track must be changed here, in KivShowHidePlan and in KivRenderShowHide
// together.
bool KivShowHideHasAlpha(TKivFormShowStyle Style) {
    switch (Style) {
    case FfsZoom:
    case FfsZoomInOut:
    case FfsBloat:
    case FfsJump:
    case FfsSliderLeft:
    case FfsSliderTop:
    case FfsSliderRight:
    case FfsSliderBottom: return true;
    default: return false;
    }
}

// The range of Main is in the unit that KivRenderShowHide gives to V for the same style: percent
// of size for the zooms, percent of the way for sliders and pushes, a row or column for the blend
// scrolls. Changing a range here means checking the matching case there.
TKivShowHidePlan KivShowHidePlan(TKivFormShowStyle Style, bool Show, int W, int H, float T) {
    TKivShowHidePlan p;
    const auto alphaIn = Anim(0, 100, FIntSinusoidal, FAniOut, T);
    const auto alphaOut = Anim(100, 0, FIntSinusoidal, FAniOut, T);
    switch (Style) {
    case FfsFade:
        p.Main = Show ? Anim(0, 100, FIntSinusoidal, FAniOut, T) : Anim(100, 0, FIntSinusoidal, FAniIn, T);
        break;
    case FfsZoom:
        if (Show) {
            p.Main = Anim(50, 100, FIntQuintic, FAniOut, T);
            // The fade gets a slightly smaller T than the zoom, 0.1 less here and 0.2 less when
            // hiding.
            p.Alpha = Anim(0, 100, FIntSinusoidal, FAniOut, T - 0.1f);
        } else {
            p.Main = Anim(100, 60, FIntQuintic, FAniOut, T);
            p.Alpha = Anim(100, 0, FIntSinusoidal, FAniOut, T - 0.2f);
        }
        break;
    case FfsZoomInOut:
        p.Main = Show ? Anim(40, 100, FIntBack, FAniOut, T) : Anim(100, 150, FIntBack, FAniIn, T);
        p.Alpha = Show ? alphaIn : alphaOut;
        break;
    case FfsWarpingLeft:
        p.Main = Show ? Anim(100, 2 * H, FIntLinear, FAniOut, T) : Anim(2 * H, 100, FIntLinear, FAniIn, T);
        break;
    case FfsBloat:
        p.Main = Show ? Anim(-70, 0, FIntQuartic, FAniOut, T) : Anim(0, -70, FIntQuartic, FAniIn, T);
        p.Alpha = Show ? alphaIn : alphaOut;
        break;
    case FfsJump:
        p.Main = Show ? Anim(80, 100, FIntBounce, FAniOut, T) : Anim(100, 120, FIntBounce, FAniIn, T);
        p.Alpha = Show ? alphaIn : alphaOut;
        break;
    case FfsBlendScroll:
        // Starts at -100 because the soft edge is 100 rows deep: there even row 0 is dimmed to
        // nothing. At H - 1 no row lies past the edge, so the picture is whole.
        p.Main = Show ? Anim(-100, H - 1, FIntSinusoidal, FAniIn, T) : Anim(H - 1, -100, FIntSinusoidal, FAniOut, T);
        break;
    case FfsBlendScrollRight:
        p.Main = Show ? Anim(-100, W - 1, FIntSinusoidal, FAniIn, T) : Anim(W - 1, -100, FIntSinusoidal, FAniOut, T);
        break;
    case FfsSpring:
        p.Main = Show ? Anim(80, 100, FIntElastic, FAniIn, T) : Anim(100, 80, FIntElastic, FAniOut, T);
        break;
    case FfsSliderLeft:
    case FfsSliderTop:
    case FfsSliderRight:
    case FfsSliderBottom:
        if (Show) {
            p.Main = Anim(0, 100, FIntQuartic, FAniOut, T);
            p.Alpha = alphaIn;
        } else {
            p.Main = Anim(100, 0, FIntSinusoidal, FAniOut, T);
            p.Alpha = Anim(100, 0, FIntQuartic, FAniOut, T);
        }
        break;
    case FfsPushLeft:
    case FfsPushTop:
    case FfsPushRight:
    case FfsPushBottom:
        p.Main = Show ? Anim(0, 100, FIntQuintic, FAniOut, T) : Anim(100, 0, FIntQuintic, FAniOut, T);
        break;
    // Returns early so that an unhandled style keeps the default plan; the test below would set
    // UsesCache for it.
    default: return p;
    }
    // Fade and the sliders show the form's own picture, so they need no cache. The range test
    // relies on the four slider enumerators being contiguous with no other style between them.
    p.UsesCache = Style != FfsFade && !(Style >= FfsSliderLeft && Style <= FfsSliderBottom);
    return p;
}

// Draws one step of the animation. The returned Picture points at either In.FormBmp or Cache, so
// both must stay alive and unchanged until the frame has been presented. With no source picture,
// or an unhandled style, Picture is left at its default.
TKivShowHideFrame KivRenderShowHide(TKivFormShowStyle Style, const TKivShowHideInput& In, TBitmap32& Cache) {
    TKivShowHideFrame f;
    if (!In.FormBmp || In.FormBmp->Empty()) return f;
    TBitmap32& src = *In.FormBmp;
    const int W = src.Width(), H = src.Height(), v = In.V;
    const TPoint at{In.Bounds.Left, In.Bounds.Top};
    // In.A is a percentage of the window's own opacity: A = 50 with Alpha = 200 gives 100.
    const uint8_t fromA = ClampAlpha(Rnd(In.A * In.Alpha / 100.0));
    f.Position = at;
    f.Size = {W, H};
    f.ConstantAlpha = In.Alpha;
    switch (Style) {
    case FfsFade:
        f.Picture = &src;
        f.ConstantAlpha = ClampAlpha(Rnd(v * In.Alpha / 100.0));
        break;
    case FfsZoom:
        Zoom(src, Cache, v, W, H);
        f.Picture = &Cache;
        f.ConstantAlpha = fromA;
        break;
    case FfsZoomInOut:
    case FfsJump:
    case FfsSpring: {
        // Room for the picture to grow to 120 percent around the window.
        const int cw = Rnd(1.2 * W), ch = Rnd(1.2 * H);
        Zoom(src, Cache, v, cw, ch);
        f.Picture = &Cache;
        // Moves the window out by half of the added room, so the picture's centre stays put: W =
        // 200 gives cw = 240 and a shift of 20 to the left. A zoom past 120 percent is cut at the
        // cache's edge.
        f.Position = {at.X - (cw - W) / 2, at.Y - (ch - H) / 2};
        f.Size = {cw, ch};
        // Spring has no alpha track, so it keeps the window's own opacity.
        if (Style != FfsSpring) f.ConstantAlpha = fromA;
        break;
    }
    case FfsBloat: {
        // Transform draws over a cleared cache, so nothing of an earlier frame remains where it
        // does not write.
        Blank(Cache, W, H);
        TBloatTransformation t;
        t.BloatPower = v / 100.0f;
        t.SrcRect = TFloatRect{0, 0, static_cast<float>(W), static_cast<float>(H)};
        TScaleModes modes(src);
        Transform(Cache, src, t);
        f.Picture = &Cache;
        f.ConstantAlpha = fromA;
        break;
    }
    case FfsWarpingLeft: {
        // Rows slide in from one window width to the left, each fading in;
        // rows near y = 100 lag most.
        // Each row clears only what its slid picture row leaves uncovered.
        Cache.SetSize(2 * W, H);
        Cache.ResetClipRect();
        for (int y = 0; y < H; ++y) {
            // Each row runs on its own clock, with H as the full time. At v = 300, rows 0 and 200
            // are at t = 200 while row 100 is at 300, so row 100 is furthest along.
            const double t = y < 100 ? v + y - 100 : v - y + 100;
            const double e1 = EaseNormalizedTime(t, 0, 1, H, FIntQuintic, FAniOut);
            const int x = Rnd(LerpSingle(0, static_cast<float>(W), static_cast<float>(e1)));
            const double e2 = EaseNormalizedTime(t, 0, 1, H, FIntSinusoidal, FAniInOut);
            const int k = Rnd(LerpSingle(0, 255, static_cast<float>(e2)));
            TColor32* row = Cache.ScanLine(y);
            const TColor32* from = src.ScanLine(y);
            // Clips the slid row to the cache. With W = 200 and x = -30, x0 is 0 and x1 is 170:
            // source pixels 30 to 199 are copied and the rest of the row is cleared.
            const int x0 = std::clamp(x, 0, 2 * W), x1 = std::max(x0, std::clamp(x + W, 0, 2 * W));
            std::fill(row, row + x0, TColor32{0});
            std::copy(from + (x0 - x), from + (x1 - x), row + x0);
            std::fill(row + x1, row + 2 * W, TColor32{0});
            // The rest of the row is clear: dimming it changes nothing.
            DimRow(row + x0, x1 - x0, k);
        }
        f.Picture = &Cache;
        f.Position = {at.X - W, at.Y};
        f.Size = {2 * W, H};
        break;
    }
    case FfsBlendScroll: {
        Cache.SetSize(W, H);
        std::copy(src.Bits(), src.Bits() + static_cast<size_t>(W) * H, Cache.Bits());
        // Rows up to v stay as copied, and the next 100 fade out. With Alpha = 255 and v = 50, row
        // 75 gets 255 - 64 = 191, and rows past 150 get 0.
        for (int y = std::max(0, v + 1); y < H; ++y) {
            const int k = y > v + 100 ? 0 : In.Alpha - Rnd(In.Alpha * (y - v) / 100.0);
            DimRow(Cache.ScanLine(y), W, k);
        }
        f.Picture = &Cache;
        break;
    }
    case FfsBlendScrollRight: {
        Cache.SetSize(W, H);
        std::copy(src.Bits(), src.Bits() + static_cast<size_t>(W) * H, Cache.Bits());
        // Row by row: the factor of each column once, the picture read in order.
        const int from = std::max(0, v + 1);
        // ks[i] belongs to column from + i. It is empty once v reaches the last column, and the
        // picture then stays as copied.
        std::vector<int> ks;
        for (int x = from; x < W; ++x)
            ks.push_back(x > v + 100 ? 0 : Rnd(255 - In.Alpha * (x - v) / 100.0));
        for (int y = 0; y < H; ++y) {
            TColor32* row = Cache.ScanLine(y) + from;
            for (size_t i = 0; i < ks.size(); ++i)
                DimRow(row + i, 1, ks[i]);
        }
        f.Picture = &Cache;
        break;
    }
    case FfsSliderLeft:
    case FfsSliderTop:
    case FfsSliderRight:
    case FfsSliderBottom: {
        // The distance still to go, from a full 150 scaled by Dfactor. Dfactor = 1.5 gives 225, so
        // v = 80 leaves 45 and v = 100 leaves 0.
        const int d = Rnd(Rnd(150 * In.Dfactor) * (100 - v) / 100.0);
        TPoint p = at;
        if (Style == FfsSliderLeft) p.X -= d;
        if (Style == FfsSliderTop) p.Y -= d;
        if (Style == FfsSliderRight) p.X += d;
        if (Style == FfsSliderBottom) p.Y += d;
        f.Picture = &src;
        f.Position = p;
        f.Size = {In.Bounds.Width(), In.Bounds.Height()};
        f.ConstantAlpha = fromA;
        break;
    }
    case FfsPushLeft:
    case FfsPushTop:
    case FfsPushRight:
    case FfsPushBottom: {
        // Unlike the sliders, the window stays still and the picture moves inside it. The cache
        // clips what is outside, and the uncovered part must be clear. With W = 200 and v = 75,
        // PushLeft draws at x = -50.
        Blank(Cache, W, H);
        const int p = 100 - v;
        int x = 0, y = 0;
        if (Style == FfsPushLeft) x = -Rnd(W * p / 100.0);
        if (Style == FfsPushTop) y = -Rnd(H * p / 100.0);
        if (Style == FfsPushRight) x = Rnd(W * p / 100.0);
        if (Style == FfsPushBottom) y = Rnd(H * p / 100.0);
        TScaleModes modes(src);
        Cache.Draw(x, y, src);
        f.Picture = &Cache;
        break;
    }
    default: break;
    }
    return f;
}

namespace {

// Every straight channel by alpha and premultiplied value: a lookup instead
// of three divisions per pixel.
struct TStraightTable {
    uint8_t T[256][256];
    // Indexed by alpha first, then by channel value. Adding a / 2 rounds to nearest: alpha 128 and
    // value 64 give 128. The cap covers values above their alpha, which would pass 255. Row 0 is
    // not filled, as it would divide by zero; Straight returns before using it.
    TStraightTable() {
        for (uint32_t a = 1; a < 256; ++a)
            for (uint32_t v = 0; v < 256; ++v)
                T[a][v] = static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
    }
};

const TStraightTable& StraightTable() {
    // Built on the first call and shared afterwards; C++ makes this initialisation happen once
    // even with several threads.
    static const TStraightTable table;
    return table;
}

inline TColor32 Straight(const TStraightTable& Table, TColor32 C) {
    const uint32_t a = C >> 24;
    // A clear pixel has no colour to recover, so whatever its channels hold is dropped.
    if (a == 0) return 0;
    if (a == 255) return C;
    const uint8_t* t = Table.T[a];
    return (a << 24) | (uint32_t{t[(C >> 16) & 255]} << 16) | (uint32_t{t[(C >> 8) & 255]} << 8) | t[C & 255];
}

} // namespace

TColor32 KivUnpremultiply(TColor32 C) {
    return Straight(StraightTable(), C);
}

void KivUnpremultiplyRow(const TColor32* Src, TColor32* Dst, int N) {
    const TStraightTable& table = StraightTable();
    int x = 0;
    // Most of a frame is runs of opaque or clear pixels: eight at a time,
    // copied or cleared without the lookups.
    for (; x + 8 <= N; x += 8) {
        // The AND has alpha 255 just when all eight pixels are opaque, and the OR has alpha 0 just
        // when all eight are clear, so one test of each settles the block.
        uint32_t all = ~0u, any = 0;
        for (int i = 0; i < 8; ++i) {
            all &= Src[x + i];
            any |= Src[x + i];
        }
        if ((all >> 24) == 255) {
            std::copy(Src + x, Src + x + 8, Dst + x);
        } else if ((any >> 24) == 0) {
            std::fill(Dst + x, Dst + x + 8, TColor32{0});
        } else {
            for (int i = 0; i < 8; ++i)
                Dst[x + i] = Straight(table, Src[x + i]);
        }
    }
    // The remaining pixels, fewer than eight: N = 20 leaves four.
    for (; x < N; ++x)
        Dst[x] = Straight(table, Src[x]);
}

namespace {

// The smallest rectangle holding every pixel of P that is not fully transparent.
TRect CoveredArea(const TBitmap32& P) {
    const int W = P.Width(), H = P.Height();
    // Starts inside out, with right and bottom exclusive. If no pixel is found, left stays at W
    // and right at 0, which the last line turns into an empty rectangle.
    int left = W, top = H, right = 0, bottom = 0;
    for (int y = 0; y < H; ++y) {
        const TColor32* row = P.Bits() + static_cast<size_t>(y) * W;
        int x0 = 0;
        while (x0 < W && (row[x0] >> 24) == 0)
            ++x0;
        // Skipping clear rows also guarantees that the scan from the right meets a visible pixel
        // and stops, as it has no bounds test.
        if (x0 == W) continue;
        int x1 = W;
        while ((row[x1 - 1] >> 24) == 0)
            --x1;
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    return left < right ? TRect{left, top, right, bottom} : TRect{};
}

} // namespace

// Converts the premultiplied frame to straight alpha in Scratch and hands that to Present. Scratch
// must not be the frame's own picture, because it is resized before the picture is read. False
// means that nothing was presented.
bool KivPresentShowHideFrame(HWND Wnd, const TKivShowHideFrame& Frame, TBitmap32& Scratch) {
    if (!Frame.Picture || Frame.Picture->Empty() || !Wnd) return false;
    const TBitmap32& p = *Frame.Picture;
    const bool composited = PerPixelAlpha();
    TRect area = p.BoundsRect();
    // Nothing shows through a window without a compositor, so the window
    // takes only what the frame covers: a zoom's transparent margin would
    // otherwise show as a box of the back colour.
    if (!composited && Frame.Size == TSize{p.Width(), p.Height()}) {
        area = CoveredArea(p);
        if (area.IsEmpty()) return false;
    }
    Scratch.SetSize(area.Width(), area.Height());
    for (int y = area.Top; y < area.Bottom; ++y) {
        const TColor32* s = p.Bits() + static_cast<size_t>(y) * p.Width() + area.Left;
        TColor32* d = Scratch.Bits() + static_cast<size_t>(y - area.Top) * area.Width();
        KivUnpremultiplyRow(s, d, area.Width());
    }
    // The window moves with the crop so the visible part keeps its place on screen: a frame at X =
    // 100 with 25 clear columns on the left is presented at 125.
    const TPoint at{Frame.Position.X + area.Left, Frame.Position.Y + area.Top};
    // An uncropped frame keeps its requested size, which for sliders comes from the bounds and may
    // differ from the picture's.
    const TSize size = area == p.BoundsRect() ? Frame.Size : TSize{area.Width(), area.Height()};
    // Constant alpha is the window's opacity, which needs a compositor.
    return Present(Wnd, Scratch, {}, composited ? Frame.ConstantAlpha : 255, at, size);
}

} // namespace kiv
