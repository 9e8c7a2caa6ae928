/*
 * Draws polygons and lines in two stages: cairo fills or strokes the path into an 8-bit mask, then
 * BlendMask mixes a colour into the bitmap through that mask. The mask spans just the overlap of
 * the shape's padded bounds and the clip, so large shapes cost no more than their visible part.
 * The functions that take a bitmap run both stages on one scratch mask per thread, whose buffer
 * stays allocated between calls. ArcPoints stands apart and makes point lists that can be fed to
 * them.
 */
#include "platform/graphics/coverage.h"

#include <cairo.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>

namespace plat {

namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

// One NaN or infinite coordinate rejects the whole shape: the comparisons in PointBounds would
// skip a NaN, and cairo would still receive it.
bool Finite(const TArrayOfArrayOfFloatPoint& Polys) {
    for (const auto& poly : Polys)
        for (const auto& p : poly)
            if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    return true;
}

// Pixels the points touch, grown by Margin on every side.
TRect PointBounds(const TArrayOfArrayOfFloatPoint& Polys, float Margin) {
    // The bounds start inverted, so the first point sets all four.
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const auto& poly : Polys) {
        for (const auto& p : poly) {
            l = std::min(l, p.X);
            t = std::min(t, p.Y);
            r = std::max(r, p.X);
            b = std::max(b, p.Y);
        }
    }
    // Without a single point the bounds are still inverted, which gives the empty rectangle.
    if (l > r) return {};
    // Keep the numbers inside int before converting; the clip cuts them anyway.
    auto lo = [](float v) { return static_cast<int>(std::clamp(std::floor(v), -1e8f, 1e8f)); };
    auto hi = [](float v) { return static_cast<int>(std::clamp(std::ceil(v), -1e8f, 1e8f)); };
    // Rounds outwards: x from 2.3 to 5.5 with a margin of 1 gives Left = floor(1.3) = 1 and Right
    // = ceil(6.5) = 7.
    return {lo(l - Margin), lo(t - Margin), hi(r + Margin), hi(b + Margin)};
}

// All polygons become subpaths of one path, so the fill rule sees them together and an inner
// polygon can cut a hole in an outer one. Close matters to strokes: the last point is joined to
// the first instead of both getting end caps.
void AddPath(cairo_t* Cr, const TArrayOfArrayOfFloatPoint& Polys, bool Close) {
    for (const auto& poly : Polys) {
        if (poly.empty()) continue;
        cairo_move_to(Cr, poly[0].X, poly[0].Y);
        for (size_t i = 1; i < poly.size(); ++i)
            cairo_line_to(Cr, poly[i].X, poly[i].Y);
        if (Close) cairo_close_path(Cr);
    }
}

// Runs Paint on a cairo context drawing into Mask, which covers Area.
template <typename F> void Rasterize(const TRect& Area, TCoverageMask& Mask, bool Antialias, F&& Paint) {
    // Reset comes before the early return, so a shape outside the clip leaves an empty mask and
    // not the previous coverage.
    Mask.Reset(Area);
    if (Mask.Empty()) return;
    // Cairo draws straight into Mask's own buffer, so Paint must not resize Mask while the surface
    // exists.
    SurfacePtr surface(cairo_image_surface_create_for_data(Mask.Data.data(), CAIRO_FORMAT_A8, Area.Width(),
                                                           Area.Height(), Mask.Stride));
    ContextPtr cr(cairo_create(surface.get()));
    // Paths stay in bitmap coordinates: with Area.Left = 10, a point at x = 12 lands in mask
    // column 2.
    cairo_translate(cr.get(), -Area.Left, -Area.Top);
    // An A8 surface stores alpha alone, so an opaque source makes full coverage come out as 255.
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    if (!Antialias) cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    Paint(cr.get());
    // Drawing cairo still holds back must reach the buffer before the mask is read directly.
    cairo_surface_flush(surface.get());
}

// Threads do not share the mask, but the next shape drawn on the same thread overwrites it.
TCoverageMask& Scratch() {
    thread_local TCoverageMask mask;
    return mask;
}

} // namespace

void TCoverageMask::Reset(const TRect& R) {
    // A negative height would turn into a huge size_t below, so every empty rectangle is
    // normalised to zeros first.
    Bounds = R.IsEmpty() ? TRect{} : R;
    // Cairo demands its own row alignment; a width of 10 gives a stride of 12, so rows must be
    // stepped by Stride and not by width.
    Stride = Bounds.IsEmpty() ? 0 : cairo_format_stride_for_width(CAIRO_FORMAT_A8, Bounds.Width());
    const size_t size = static_cast<size_t>(Stride) * static_cast<size_t>(Bounds.Height());
    // The buffer grows but does not shrink, so Data.size() may exceed what Bounds and Stride
    // describe.
    if (Data.size() < size) Data.resize(size);
    std::fill(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(size), 0);
}

// Y is a bitmap coordinate and element 0 of the row is column Bounds.Left. A Reset that grows the
// buffer invalidates the pointer.
uint8_t* TCoverageMask::Row(int Y) {
    assert(Y >= Bounds.Top && Y < Bounds.Bottom);
    return Data.data() + static_cast<size_t>(Y - Bounds.Top) * static_cast<size_t>(Stride);
}

const uint8_t* TCoverageMask::Row(int Y) const {
    assert(Y >= Bounds.Top && Y < Bounds.Bottom);
    return Data.data() + static_cast<size_t>(Y - Bounds.Top) * static_cast<size_t>(Stride);
}

uint8_t TCoverageMask::At(int X, int Y) const {
    if (!Bounds.Contains(X, Y)) return 0;
    return Row(Y)[X - Bounds.Left];
}

void PolygonCoverage(const TArrayOfArrayOfFloatPoint& Polygons, TPolyFillMode Mode, const TRect& Clip,
                     TCoverageMask& Mask, bool Antialias) {
    if (!Finite(Polygons)) {
        Mask.Reset({});
        return;
    }
    // The margin of 1 leaves room for partly covered edge pixels.
    Rasterize(IntersectRect(PointBounds(Polygons, 1), Clip), Mask, Antialias, [&](cairo_t* cr) {
        cairo_set_fill_rule(cr, Mode == pfWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        AddPath(cr, Polygons, true);
        cairo_fill(cr);
    });
}

void PolylineCoverage(const TArrayOfArrayOfFloatPoint& Lines, bool Closed, float StrokeWidth, TJoinStyle Join,
                      TEndStyle End, float MiterLimit, const TRect& Clip, TCoverageMask& Mask, bool Antialias) {
    // Written as a negated comparison so that a NaN width is rejected too.
    if (!Finite(Lines) || !(StrokeWidth > 0) || !std::isfinite(StrokeWidth)) {
        Mask.Reset({});
        return;
    }
    // A miter tip reaches at most MiterLimit half widths from its joint, and the corner of a
    // square cap about 1.414, which 1.5 covers. Width 4 with limit 4 gives a margin of 4 * 4 / 2 +
    // 2 = 10 pixels; a bevel gives 5.
    const float reach = Join == jsMiter ? std::max(MiterLimit, 1.5f) : 1.5f;
    Rasterize(IntersectRect(PointBounds(Lines, StrokeWidth * reach / 2 + 2), Clip), Mask, Antialias, [&](cairo_t* cr) {
        cairo_set_line_width(cr, StrokeWidth);
        cairo_set_line_join(cr, Join == jsRound   ? CAIRO_LINE_JOIN_ROUND
                                : Join == jsBevel ? CAIRO_LINE_JOIN_BEVEL
                                                  : CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr, End == esRound    ? CAIRO_LINE_CAP_ROUND
                               : End == esSquare ? CAIRO_LINE_CAP_SQUARE
                                                 : CAIRO_LINE_CAP_BUTT);
        cairo_set_miter_limit(cr, MiterLimit);
        AddPath(cr, Lines, Closed);
        cairo_stroke(cr);
    });
}

// Works on the overlap of mask and clip, so the mask may be larger than the area that is drawn.
void BlendMask(TBitmap32& Bitmap, const TCoverageMask& Mask, TColor32 Color) {
    const TRect area = IntersectRect(Mask.Bounds, Bitmap.ClipRect());
    if (area.IsEmpty()) return;
    const uint32_t alpha = AlphaComponent(Color);
    if (alpha == 0) return;
    const bool merge = Bitmap.CombineMode() == cmMerge;
    for (int y = area.Top; y < area.Bottom; ++y) {
        // Both pointers start at column area.Left, so one index serves mask and bitmap.
        const uint8_t* m = Mask.Row(y) + (area.Left - Mask.Bounds.Left);
        TColor32* p = Bitmap.ScanLine(y) + area.Left;
        const int n = area.Width();
        for (int i = 0; i < n; ++i) {
            const uint32_t c = m[i];
            if (c == 0) continue;
            if (c == 255 && alpha == 255) {
                // Fully covered runs of an opaque colour are plain writes.
                int j = i + 1;
                while (j < n && m[j] == 255)
                    ++j;
                std::fill(p + i, p + j, Color);
                // The loop's own increment then moves on to j, the first pixel after the run.
                i = j - 1;
                continue;
            }
            // Partial coverage scales the alpha: alpha 128 at coverage 64 gives 128 * 64 / 255,
            // about 32.
            const TColor32 f = c == 255 ? Color : SetAlpha(Color, static_cast<uint8_t>(Div255(alpha * c)));
            p[i] = merge ? MergeReg(f, p[i]) : BlendReg(f, p[i]);
        }
    }
}

void PolygonFS(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, TPolyFillMode Mode) {
    // Fewer than three points enclose no area.
    if (Points.size() < 3) return;
    PolyPolygonFS(Bitmap, TArrayOfArrayOfFloatPoint{Points}, Color, Mode);
}

void PolyPolygonFS(TBitmap32& Bitmap, const TArrayOfArrayOfFloatPoint& Points, TColor32 Color, TPolyFillMode Mode) {
    if (Bitmap.Empty()) return;
    TCoverageMask& mask = Scratch();
    PolygonCoverage(Points, Mode, Bitmap.ClipRect(), mask);
    BlendMask(Bitmap, mask, Color);
}

void PolylineFS(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, bool Closed, float StrokeWidth,
                TJoinStyle Join, TEndStyle End, float MiterLimit) {
    if (Points.size() < 2) return;
    PolyPolylineFS(Bitmap, TArrayOfArrayOfFloatPoint{Points}, Color, Closed, StrokeWidth, Join, End, MiterLimit);
}

void PolyPolylineFS(TBitmap32& Bitmap, const TArrayOfArrayOfFloatPoint& Points, TColor32 Color, bool Closed,
                    float StrokeWidth, TJoinStyle Join, TEndStyle End, float MiterLimit) {
    if (Bitmap.Empty()) return;
    TCoverageMask& mask = Scratch();
    PolylineCoverage(Points, Closed, StrokeWidth, Join, End, MiterLimit, Bitmap.ClipRect(), mask);
    BlendMask(Bitmap, mask, Color);
}

// The rectangle may be given with its sides swapped, since the radii are absolute values.
TArrayOfFloatPoint ArcPoints(const TFloatRect& Bounds, float StartAngle, float EndAngle, int Steps) {
    const double cx = (Bounds.Left + Bounds.Right) / 2.0;
    const double cy = (Bounds.Top + Bounds.Bottom) / 2.0;
    const double rx = std::abs(Bounds.Right - Bounds.Left) / 2.0;
    const double ry = std::abs(Bounds.Bottom - Bounds.Top) / 2.0;
    double sweep = static_cast<double>(EndAngle) - StartAngle;
    // Just one turn is added. Equal angles give a sweep of 0 and not a full ellipse; for that,
    // EndAngle must be StartAngle + 2 pi.
    if (sweep < 0) sweep += 2 * M_PI;
    if (Steps <= 0) {
        const double r = std::max(rx, ry);
        // A step of 2 * acos(r / (r + 0.125)) keeps the middle of a chord less than 0.125 from the
        // arc. For r = 10 that is about 19.97 steps a turn, so a full turn takes 20 and a quarter
        // turn 5. The larger radius decides for the whole ellipse.
        const double perTurn = r > 0 ? M_PI / std::acos(r / (r + 0.125)) : 4;
        Steps = std::max(2, static_cast<int>(std::ceil(perTurn * sweep / (2 * M_PI))));
    }
    TArrayOfFloatPoint pts(static_cast<size_t>(Steps) + 1);
    for (int i = 0; i <= Steps; ++i) {
        const double a = StartAngle + sweep * i / Steps;
        // Screen y grows downwards, so counter-clockwise subtracts the sine.
        pts[static_cast<size_t>(i)] = {static_cast<float>(cx + rx * std::cos(a)),
                                       static_cast<float>(cy - ry * std::sin(a))};
    }
    return pts;
}

} // namespace plat
