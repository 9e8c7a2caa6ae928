// Anti-aliased shapes, gradients and picture fills.
#include <algorithm>
#include <cmath>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/utils.h"

namespace kiv {

namespace {

using plat::esButt;
using plat::esRound;
using plat::jsMiter;
using plat::jsRound;
using plat::TFloatPoint;

// Expects a real colour. The public routines sort out clNone before calling this, because it means
// that a part is left out.
TColor32 C32(TColor Color, uint8_t Alpha) {
    return plat::Color32(Color, Alpha);
}

// Geometry is computed in double and narrowed here as points are built; braced float initialisers
// reject an implicit narrowing from double.
float F(double V) {
    return static_cast<float>(V);
}

// With the winding rule, an outline that overlaps itself in the same direction stays filled there,
// where an even-odd rule would leave a hole.
void Fill(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color) {
    plat::PolygonFS(Bitmap, Points, Color, plat::pfWinding);
}

// Joins the last point to the first, so callers need not repeat it. The pen is centred on the
// path: half its width falls outside the outline unless the caller insets the points first.
void StrokeClosed(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, double Width,
                  plat::TJoinStyle Join = jsMiter, plat::TEndStyle End = esButt) {
    plat::PolylineFS(Bitmap, Points, Color, true, F(Width), Join, End, 4.0f);
}

// PenWidth matters only for the stroke; a filled shape ignores it.
void FillOrStroke(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, bool Filled, double PenWidth) {
    if (Filled)
        Fill(Bitmap, Points, Color);
    else
        StrokeClosed(Bitmap, Points, Color, PenWidth);
}

// D may be fractional: {0, 0, 10, 10} with 0.5 gives {0.5, 0.5, 9.5, 9.5}. It must stay below half
// the shorter side, or opposite edges cross.
TFloatRect Inset(const TRect& R, double D) {
    return {F(R.Left + D), F(R.Top + D), F(R.Right - D), F(R.Bottom - D)};
}

// The star's ten points, outer ones first and straight up.
TArrayOfFloatPoint StarOutline(const TRect& Rect) {
    // Dividing by 2.0 keeps the half pixel of an odd size; integer division would shift the star.
    const double cx = (Rect.Left + Rect.Right) / 2.0, cy = (Rect.Top + Rect.Bottom) / 2.0;
    const double outer = std::min(Rect.Width(), Rect.Height()) / 2.0;
    // This ratio, about 0.382, puts the inner corners where the straight lines of a pentagram
    // cross. For a 100 x 100 Rect the outer radius is 50 and the inner one about 19.1.
    const double inner = outer * std::sin(0.1 * M_PI) / std::sin(0.3 * M_PI);
    TArrayOfFloatPoint pts;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? outer : inner;
        // Points come every 36 degrees. Since y grows downwards, -90 degrees is straight up and
        // rising angles run clockwise. Even indices are tips, which StarPoints32 relies on.
        const double a = -M_PI / 2 + i * M_PI / 5;
        pts.push_back({F(cx + r * std::cos(a)), F(cy + r * std::sin(a))});
    }
    return pts;
}

// Stroked stars use round joins, which keep the outline within half a pen width of each tip. A
// miter at these 36 degree tips would reach about 3.2 half-widths out.
void StarShape(TBitmap32& Bitmap, const TRect& Rect, TColor32 Color, bool Filled, double PenWidth) {
    if (Rect.IsEmpty()) return;
    const TArrayOfFloatPoint pts = StarOutline(Rect);
    if (Filled)
        Fill(Bitmap, pts, Color);
    else
        StrokeClosed(Bitmap, pts, Color, PenWidth, jsRound);
}

} // namespace

void FillFrameRectAlpha(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha,
                        double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const TColor32 c = C32(Color, Alpha);
    // An opaque colour with exactly this width takes the whole-pixel routines instead of the
    // anti-aliased polygon. The comparison is exact because 0.5 has an exact binary form; 0.51
    // already goes the other way.
    if (Alpha == 255 && PenWidth == 0.5) {
        if (Filled)
            Bitmap.FillRectS(Rect, c);
        else
            Bitmap.FrameRectS(Rect, c);
        return;
    }
    // On this path a stroke is centred on Rect's edge, so part of it lies outside Rect.
    const TFloatRect r = plat::FloatRect(Rect);
    const TArrayOfFloatPoint pts{{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}};
    FillOrStroke(Bitmap, pts, c, Filled, PenWidth);
}

void DrawRectBorders32(TBitmap32& Bitmap, const TRect& Rect, const TKivUIRect& Widths, TColor Color) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const TColor32 c = plat::Color32(Color);
    const TRect& r = Rect;
    // Each side is handled by itself, and a width of 0 or less skips only that side. A left width
    // of 3 on {10, 10, 50, 30} fills {10, 10, 13, 30}, so a wide band grows inwards.
    auto side = [&](int w, const TRect& band, int x1, int y1, int x2, int y2) {
        if (w <= 0) return;
        if (w == 1)
            Bitmap.LineS(x1, y1, x2, y2, c);
        else
            Bitmap.FillRectS(band, c);
    };
    side(Widths.Top(), {r.Left, r.Top, r.Right, r.Top + Widths.Top()}, r.Left, r.Top, r.Right, r.Top);
    side(Widths.Left(), {r.Left, r.Top, r.Left + Widths.Left(), r.Bottom}, r.Left, r.Top, r.Left, r.Bottom);
    side(Widths.Bottom(), {r.Left, r.Bottom - Widths.Bottom(), r.Right, r.Bottom}, r.Left, r.Bottom, r.Right, r.Bottom);
    side(Widths.Right(), {r.Right - Widths.Right(), r.Top, r.Right, r.Bottom}, r.Right, r.Top, r.Right, r.Bottom);
}

void DrawVertLine32(TBitmap32& Bitmap, int X, int Y1, int Y2, TColor Color, uint8_t Alpha, double Width) {
    if (Color == plat::clNone) return;
    const TColor32 c = C32(Color, Alpha);
    // Width 0.5 selects the bitmap's own line routine. Any other width is stroked around X: width
    // 2 at X = 10 covers 9 to 11.
    if (Width == 0.5) return Bitmap.LineAS(X, Y1, X, Y2, c);
    plat::PolylineFS(Bitmap, {{F(X), F(Y1)}, {F(X), F(Y2)}}, c, false, F(Width), jsMiter, esButt, 4.0f);
}

void DrawHorzLine32(TBitmap32& Bitmap, int X1, int Y, int X2, TColor Color, uint8_t Alpha, double Width) {
    if (Color == plat::clNone) return;
    const TColor32 c = C32(Color, Alpha);
    if (Width == 0.5) return Bitmap.LineAS(X1, Y, X2, Y, c);
    // The butt ends stop the line at X1 and X2; the pen width adds nothing to its length.
    plat::PolylineFS(Bitmap, {{F(X1), F(Y)}, {F(X2), F(Y)}}, c, false, F(Width), jsMiter, esButt, 4.0f);
}

void DrawEllipse32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha, double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    // The smaller half side serves as radius for both axes, so the result is a circle centred in
    // Rect: 100 x 40 gives radius 20.
    const double r = std::min(Rect.Width() / 2.0, Rect.Height() / 2.0);
    if (!(r > 0)) return;
    const double cx = (Rect.Left + Rect.Right) / 2.0, cy = (Rect.Top + Rect.Bottom) / 2.0;
    // Picks enough segments to keep the chords within about an eighth of a pixel of the circle.
    // Radius 20 gives acos(20 / 20.125), about 0.1115, and so 28 segments; larger circles get
    // more.
    const int n = std::max(3, static_cast<int>(M_PI / std::acos(r / (r + 0.125))));
    TArrayOfFloatPoint pts;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        pts.push_back({F(cx + r * std::cos(a)), F(cy + r * std::sin(a))});
    }
    FillOrStroke(Bitmap, pts, C32(Color, Alpha), Filled, PenWidth);
}

// Draws an open two-armed line, Size long and half as deep, in a Size square centred in Rect. For
// a 20 x 20 Rect, Size 10 and direction 0 the points are (10, 15), (5, 10) and (10, 5). An
// unlisted direction draws nothing.
void DrawChevron32(TBitmap32& Bitmap, int Direction, int Size, const TRect& Rect, TColor Color, uint8_t Alpha,
                   double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const double s = Size, h = s / 2;
    const double x0 = Rect.Left + (Rect.Width() - s) / 2;
    double y0 = Rect.Top + (Rect.Height() - s) / 2;
    TArrayOfFloatPoint pts;
    switch (Direction) {
    case 0: pts = {{F(x0 + h), F(y0 + s)}, {F(x0), F(y0 + h)}, {F(x0 + h), F(y0)}}; break;
    case 1:
        // Only the upward chevron is moved, by a quarter of Rect's height and not of Size. With
        // height 20 and Size 10 it spans y 10 to 15, the same band as the downward one.
        y0 += Rect.Height() / 4.0;
        pts = {{F(x0 + s), F(y0 + h)}, {F(x0 + h), F(y0)}, {F(x0), F(y0 + h)}};
        break;
    case 2: pts = {{F(x0 + h), F(y0)}, {F(x0 + s), F(y0 + h)}, {F(x0 + h), F(y0 + s)}}; break;
    case 3: pts = {{F(x0), F(y0 + h)}, {F(x0 + h), F(y0 + s)}, {F(x0 + s), F(y0 + h)}}; break;
    default: return;
    }
    plat::PolylineFS(Bitmap, pts, C32(Color, Alpha), false, F(PenWidth), jsMiter, esButt, 4.0f);
}

// Unlike DrawChevron32 this builds a closed triangle that takes up the whole Size square. Size is
// not limited to Rect, so a larger one reaches past it evenly on both sides.
void DrawChevronF32(TBitmap32& Bitmap, int Direction, double Size, const TRect& Rect, TColor Color, bool Filled,
                    uint8_t Alpha, double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const double s = Size, h = s / 2;
    const double x0 = Rect.Left + (Rect.Width() - s) / 2;
    const double y0 = Rect.Top + (Rect.Height() - s) / 2;
    TArrayOfFloatPoint pts;
    switch (Direction) {
    case 0: pts = {{F(x0), F(y0 + h)}, {F(x0 + s), F(y0)}, {F(x0 + s), F(y0 + s)}}; break;
    case 1: pts = {{F(x0 + h), F(y0)}, {F(x0), F(y0 + s)}, {F(x0 + s), F(y0 + s)}}; break;
    case 2: pts = {{F(x0 + s), F(y0 + h)}, {F(x0), F(y0)}, {F(x0), F(y0 + s)}}; break;
    case 3: pts = {{F(x0 + h), F(y0 + s)}, {F(x0), F(y0)}, {F(x0 + s), F(y0)}}; break;
    default: return;
    }
    FillOrStroke(Bitmap, pts, C32(Color, Alpha), Filled, PenWidth);
}

// The triangle stretches to Rect instead of keeping a square. Directions 0 and 2 are swapped
// against the chevron routines, so a direction value cannot be passed on unchanged between them.
void DrawTriangle32(TBitmap32& Bitmap, int Direction, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha,
                    double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
    const double w = Rect.Width(), h = Rect.Height();
    TArrayOfFloatPoint pts;
    switch (Direction) {
    case 0: pts = {{F(l), F(t)}, {F(r), F(t + h / 2)}, {F(l), F(b)}}; break;
    case 1: pts = {{F(l + w / 2), F(t)}, {F(r), F(b)}, {F(l), F(b)}}; break;
    case 2: pts = {{F(l), F(t + h / 2)}, {F(r), F(t)}, {F(r), F(b)}}; break;
    case 3: pts = {{F(l), F(t)}, {F(r), F(t)}, {F(l + w / 2), F(b)}}; break;
    default: return;
    }
    FillOrStroke(Bitmap, pts, C32(Color, Alpha), Filled, PenWidth);
}

void DrawCheckMark32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, double Size, uint8_t Alpha) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    const double s = Size;
    // Only the offsets that depend on Size are rounded; the halves of Rect may stay fractional. A
    // 16 x 16 Rect at {0, 0} with Size 1 gives (2, 9), (7, 14), (14, 4) and a pen of 1.5.
    auto rnd = [](double v) { return static_cast<double>(plat::Round(v)); };
    const TArrayOfFloatPoint pts{
        {F(Rect.Left + rnd(2 * s)), F(Rect.Top + Rect.Height() / 2.0 + rnd(s))},
        {F(Rect.Left + Rect.Width() / 2.0 - rnd(s)), F(Rect.Bottom - rnd(2 * s))},
        {F(Rect.Right - rnd(2 * s)), F(Rect.Top + rnd(4 * s))},
    };
    plat::PolylineFS(Bitmap, pts, C32(Color, Alpha), false, F(1.5 * s), jsRound, esRound, 4.0f);
}

// Walks the corners from bottom-left through bottom-right and top-right to top-left, adding an arc
// or the bare corner for each. Radius is used as given, so a direct caller must keep it within
// half the shorter side, or the corner boxes overlap.
TArrayOfFloatPoint BuildCornerPoints(const TFloatRect& Rect, double Radius, int Mode) {
    const float l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
    const float d = F(2 * Radius);
    const bool rounded[4] = {
        // bottom-left, bottom-right, top-right, top-left
        Mode == 0 || Mode == 3 || Mode == 4,
        Mode == 2 || Mode == 3 || Mode == 4,
        Mode == 1 || Mode == 2 || Mode == 4,
        Mode == 0 || Mode == 1 || Mode == 4,
    };
    const TFloatPoint corner[4] = {{l, b}, {r, b}, {r, t}, {l, t}};
    const TFloatRect box[4] = {{l, b - d, l + d, b}, {r - d, b - d, r, b}, {r - d, t, r, t + d}, {l, t, l + d, t + d}};
    // The angles put 0 at the right and a quarter turn at the top, opposite to the y-down angles
    // in StarOutline. Each arc ends on the side where the next corner begins; changing the corner
    // order means changing all four tables together.
    const float from[4] = {F(M_PI), F(3 * M_PI / 2), 0.0f, F(M_PI / 2)};
    const float to[4] = {F(3 * M_PI / 2), 0.0f, F(M_PI / 2), F(M_PI)};
    TArrayOfFloatPoint pts;
    for (int i = 0; i < 4; ++i) {
        // An unlisted Mode rounds no corner, and a Radius of 0 or less has the same effect: both
        // give the plain rectangle.
        if (rounded[i] && Radius > 0) {
            const TArrayOfFloatPoint arc = plat::ArcPoints(box[i], from[i], to[i]);
            pts.insert(pts.end(), arc.begin(), arc.end());
        } else {
            pts.push_back(corner[i]);
        }
    }
    // The outline closes itself by repeating its first point, so a plain rectangle yields five
    // points, not four.
    pts.push_back(pts.front());
    return pts;
}

TArrayOfFloatPoint RoundRectPoints32(const TFloatRect& Rect, double Radius) {
    // The cap comes from the height alone: 100 x 20 with Radius 15 uses 10. For a Rect narrower
    // than it is tall the caller must keep Radius within half the width.
    return BuildCornerPoints(Rect, std::min(Radius, (Rect.Bottom - Rect.Top) / 2.0), 4);
}

void DrawCornerRoundRect32(TBitmap32& Bitmap, const TRect& Rect, int Mode, double Radius, TColor Color, bool Filled,
                           uint8_t Alpha, double PenWidth) {
    if (Color == plat::clNone || Rect.IsEmpty()) return;
    // The stroke follows Rect's edge without an inset, so half the pen falls outside, unlike the
    // border of DrawRoundRect32.
    FillOrStroke(Bitmap, BuildCornerPoints(plat::FloatRect(Rect), Radius, Mode), C32(Color, Alpha), Filled, PenWidth);
}

void DrawRoundRect32(TBitmap32& Bitmap, const TRect& Rect, double Radius, TColor BorderColor, TColor FillColor,
                     uint8_t Alpha, double BorderWidth) {
    const bool border = BorderColor != plat::clNone, fill = FillColor != plat::clNone;
    if ((!border && !fill) || Rect.IsEmpty()) return;
    // Without a border the fill takes all of Rect and BorderWidth has no effect, which lets
    // RoundCornersAlpha32 pass 0.
    if (!border) {
        Fill(Bitmap, RoundRectPoints32(plat::FloatRect(Rect), Radius), C32(FillColor, Alpha));
        return;
    }
    // The fill is inset by the whole border width and the stroke's path by half. With Rect from 0
    // to 20 and width 2, the stroke runs at 1 and covers 0 to 2, and the fill starts at 2. Along
    // the straight sides a translucent border and fill therefore do not blend over each other.
    if (fill) Fill(Bitmap, RoundRectPoints32(Inset(Rect, BorderWidth), Radius), C32(FillColor, Alpha));
    StrokeClosed(Bitmap, RoundRectPoints32(Inset(Rect, BorderWidth / 2), Radius), C32(BorderColor, Alpha), BorderWidth,
                 jsRound, fill ? esRound : esButt);
}

TArrayOfFloatPoint StarPoints32(const TRect& Rect) {
    TArrayOfFloatPoint outer;
    const TArrayOfFloatPoint all = StarOutline(Rect);
    // Steps over the inner corners at odd indices, leaving five tips clockwise from the top.
    for (size_t i = 0; i < all.size(); i += 2)
        outer.push_back(all[i]);
    return outer;
}

void DrawStar32(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Filled, uint8_t Alpha, double PenWidth) {
    if (Color == plat::clNone) return;
    StarShape(Bitmap, Rect, C32(Color, Alpha), Filled, PenWidth);
}

// Draws the same full star twice, each time clipped to one half, so both halves share one outline
// and meet without a seam in shape. A clNone colour leaves its half untouched.
void DrawHalfStar32(TBitmap32& Bitmap, const TRect& Rect, TColor FrontColor, TColor BackColor, bool Filled,
                    uint8_t Alpha, double PenWidth) {
    if (Rect.IsEmpty()) return;
    const TRect saved = Bitmap.ClipRect();
    // An odd width gives the extra column to the right half: width 15 splits into 7 and 8.
    const int mid = Rect.Left + Rect.Width() / 2;
    // The destructor puts the caller's clip rectangle back on every way out, an exception
    // included.
    struct Restore {
        TBitmap32& B;
        TRect R;
        ~Restore() { B.SetClipRect(R); }
    } restore{Bitmap, saved};
    if (FrontColor != plat::clNone) {
        Bitmap.SetClipRect(plat::IntersectRect(saved, {Rect.Left, Rect.Top, mid, Rect.Bottom}));
        if (!Bitmap.ClipRect().IsEmpty()) StarShape(Bitmap, Rect, C32(FrontColor, Alpha), Filled, PenWidth);
    }
    if (BackColor != plat::clNone) {
        // Starts again from the saved clip; intersecting with the current left-half clip would
        // leave nothing to draw.
        Bitmap.SetClipRect(plat::IntersectRect(saved, {mid, Rect.Top, Rect.Right, Rect.Bottom}));
        if (!Bitmap.ClipRect().IsEmpty()) StarShape(Bitmap, Rect, C32(BackColor, Alpha), Filled, PenWidth);
    }
}

void DrawRateStars32(TBitmap32& Bitmap, const TRect& Rect, TKivStarRate Rate, TColor FrontColor, TColor BackColor,
                     uint8_t Alpha) {
    const int h = Rect.Height();
    if (Rect.IsEmpty() || Rate < fsrNone || Rate > fsrEmpty) return;
    // Spreads the width left over by five square cells across four gaps. Width 120 and height 20
    // give a step of 25, so the last star spans 100 to 120. A width below five heights makes the
    // gap negative and the cells overlap: width 80 gives a step of 15.
    const int step = (Rect.Width() - 5 * h) / 4 + h;
    auto cell = [&](int i) { return plat::Bounds(Rect.Left + i * step, Rect.Top, h, h); };
    // Draws five outlines, whereas fsrNone goes through the code below and fills five stars in
    // BackColor.
    if (Rate == fsrEmpty) {
        for (int i = 0; i < 5; ++i)
            DrawStar32(Bitmap, cell(i), BackColor, false, Alpha, 1.0);
        return;
    }
    const int n = static_cast<int>(Rate);
    int i = 0;
    for (; i < n / 2; ++i)
        DrawStar32(Bitmap, cell(i), FrontColor, true, Alpha, 1.0);
    // The increment moves past the half star, so the last loop fills only what remains. Rate 5
    // gives two front stars, one half star and two back stars.
    if (n % 2 == 1) DrawHalfStar32(Bitmap, cell(i++), FrontColor, BackColor, true, Alpha, 1.0);
    for (; i < 5; ++i)
        DrawStar32(Bitmap, cell(i), BackColor, true, Alpha, 1.0);
}

void RoundCornersAlpha32(TBitmap32& Bitmap, double Radius, TColor Color, const TRect& Rect) {
    if (Rect.IsEmpty()) return;
    TBitmap32 shape(Rect.Width(), Rect.Height());
    // Only the alpha of this helper shape is used, so its colour is free. clNone must still be
    // replaced: as a fill it would draw nothing and leave no coverage to copy.
    DrawRoundRect32(shape, shape.BoundsRect(), Radius, plat::clNone, Color == plat::clNone ? plat::clBlack : Color, 255,
                    0);
    CopyAlphaRect32(Bitmap, shape, Rect, shape.BoundsRect());
}

void GradientFill32(TBitmap32& Bitmap, TKivUIGradualStyle Style, TColor StartColor, TColor EndColor) {
    if (Bitmap.Empty()) return;
    const bool horizontal = Style == gsLeftToRight || Style == gsRightToLeft || Style == gsCenterToLR;
    const bool centre = Style == gsCenterToLR || Style == gsCenterToTB;
    // False for both centre styles, so EndColor lies at the outer edges and StartColor towards the
    // middle.
    const bool startFirst = Style == gsLeftToRight || Style == gsTopToBottom;
    // System colours must become real RGB values before the channels are split, as their raw value
    // holds an index.
    const TColor first = plat::ColorToRGB(startFirst ? StartColor : EndColor);
    const TColor second = plat::ColorToRGB(startFirst ? EndColor : StartColor);
    const int length = horizontal ? Bitmap.Width() : Bitmap.Height();
    // Rounding up gives the middle line of an odd length its own step: length 5 has n = 3 and
    // steps 0, 1, 2, 1, 0.
    const int n = centre ? (length + 1) / 2 : length;
    auto channel = [](TColor c, int shift) { return (c >> shift) & 0xFF; };
    auto stepColor = [&](int i) {
        int ch[3];
        for (int k = 0; k < 3; ++k) {
            const int a = channel(first, 8 * k), b = channel(second, 8 * k);
            // The index stops at n - 1, so the second colour is approached but not reached: 0 to
            // 200 in 4 steps gives 0, 50, 100, 150. An empty bitmap has already returned, so n is
            // at least 1.
            ch[k] = a + i * (b - a) / n;
        }
        // TColor keeps red in the low byte.
        return plat::Color32(static_cast<uint8_t>(ch[0]), static_cast<uint8_t>(ch[1]), static_cast<uint8_t>(ch[2]));
    };
    for (int p = 0; p < length; ++p) {
        const int i = centre ? std::min(p, length - 1 - p) : p;
        const TColor32 c = stepColor(i);
        if (horizontal) {
            for (int y = 0; y < Bitmap.Height(); ++y)
                Bitmap.Pixel(p, y) = c;
        } else {
            // Vertical ramps climb from the bottom row.
            TColor32* row = Bitmap.ScanLine(Bitmap.Height() - 1 - p);
            std::fill(row, row + Bitmap.Width(), c);
        }
    }
}

void PictureFill32(TBitmap32& Bitmap, TKivUITextureMode Mode, const TBitmap32* Graphic, TColor BackColor) {
    if (Bitmap.Empty()) return;
    // clNone clears to fully transparent, so areas the picture leaves free stay see-through.
    Bitmap.Clear(BackColor == plat::clNone ? 0 : plat::Color32(BackColor));
    // Also protects the tile loops: a picture without width or height would give them a step of 0
    // and they would not end.
    if (!Graphic || Graphic->Empty()) return;
    const int gw = Graphic->Width(), gh = Graphic->Height();
    switch (Mode) {
    case tmTiled:
        for (int y = 0; y < Bitmap.Height(); y += gh)
            for (int x = 0; x < Bitmap.Width(); x += gw)
                Bitmap.Draw(x, y, *Graphic);
        break;
    case tmStretched: Bitmap.Draw(Bitmap.BoundsRect(), Graphic->BoundsRect(), *Graphic); break;
    // A picture larger than the bitmap gets a negative offset and shows its middle: width 140 in
    // 100 starts at -20.
    case tmCenter: Bitmap.Draw((Bitmap.Width() - gw) / 2, (Bitmap.Height() - gh) / 2, *Graphic); break;
    case tmNormal: Bitmap.Draw(0, 0, *Graphic); break;
    }
}

} // namespace kiv
