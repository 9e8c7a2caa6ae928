/*
 * Draws one frame of a transition from the picture already in Display to the one in Image, for a
 * progress P in percent. Callers pick an effect from the table at the end; most effects first turn
 * the rectangle, step and progress into extents, then reveal part of Image by block copies,
 * mirrored strips, a rotation or a coverage mask. Frames are computed from the total progress, not
 * from the previous frame. The mask effects share one scratch region per thread, which they fill
 * and then hand to ClipCopy. The random effects share a single generator.
 */
#include "ui/KivUI/bmp32_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "platform/graphics/coverage.h"
#include "platform/graphics/font.h"
#include "platform/graphics/transform.h"
#include "platform/rtl/sysutils.h"

namespace kiv {

using plat::TBitmap32;
using plat::TColor32;
using plat::TRect;

namespace bmp32_effect {

// Progress drives the longer side and the shorter one follows from it, so the revealed part keeps
// the rectangle's proportions. A 200 x 100 rectangle at progress 50 gives X = 100 and Y = 50, and
// Step 9 gives S = 20.
TEffectExtents EffectExtents(const TRect& Rect, int Step, int Progress) {
    TEffectExtents e;
    e.W = Rect.Right - Rect.Left;
    e.H = Rect.Bottom - Rect.Top;
    // Leaves before the divisions by W or H below; Usable then rejects the extents because a side
    // is not positive.
    if (e.W <= 0 || e.H <= 0) return e;
    if (e.W >= e.H) {
        e.X = plat::MulDiv(e.W, Progress, 100);
        e.Y = plat::MulDiv(e.X, e.H, e.W);
        e.S = plat::MulDiv(e.W, Step, 90);
    } else {
        e.Y = plat::MulDiv(e.H, Progress, 100);
        e.X = plat::MulDiv(e.Y, e.W, e.H);
        e.S = plat::MulDiv(e.H, Step, 90);
    }
    // The shred effects and RandomSquares divide or step by S or its half, so it must not reach 0.
    if (e.S < 1) e.S = 1;
    return e;
}

// One generator serves all random effects: RandomSquares reseeds it, while the speckles go on from
// whatever state it is in.
plat::TRandomGenerator& EffectRandom() {
    static plat::TRandomGenerator generator;
    return generator;
}

} // namespace bmp32_effect

namespace {

using bmp32_effect::EffectExtents;
using bmp32_effect::TEffectExtents;

// ---- GDI-shaped copies: plain 32-bit copies that ignore the bitmaps' modes,
// limited to the destination's bounds as a device context is.

// Image's SrcRect to Display at (DX, DY), source and destination cut alike.
void CopyBlock(TBitmap32& Display, int DX, int DY, const TBitmap32& Image, const TRect& Src0) {
    // Both cuts move the two sides together. For a 100-wide image at DX = -70, the visible
    // destination is 0..30 and sx becomes 70, so the image's last 30 columns appear at the left
    // edge.
    const TRect Src = plat::IntersectRect(Src0, Image.BoundsRect());
    if (Src.IsEmpty()) return;
    const TRect dst = plat::Bounds(DX + (Src.Left - Src0.Left), DY + (Src.Top - Src0.Top), Src.Width(), Src.Height());
    const TRect vis = plat::IntersectRect(dst, Display.BoundsRect());
    if (vis.IsEmpty()) return;
    const int sx = Src.Left + (vis.Left - dst.Left);
    const int sy = Src.Top + (vis.Top - dst.Top);
    const size_t bytes = static_cast<size_t>(vis.Width()) * sizeof(TColor32);
    for (int y = vis.Top; y < vis.Bottom; ++y)
        std::memmove(Display.ScanLine(y) + vis.Left, Image.ScanLine(sy + y - vis.Top) + sx, bytes);
}

// Display's own Src moved to (DX, DY); rows are walked so that an overlap
// reads each row before it is written.
void CopySelf(TBitmap32& Display, const TRect& Src, int DX, int DY) {
    const TRect s = plat::IntersectRect(Src, Display.BoundsRect());
    if (s.IsEmpty()) return;
    const TRect dst = plat::Bounds(DX + (s.Left - Src.Left), DY + (s.Top - Src.Top), s.Width(), s.Height());
    const TRect vis = plat::IntersectRect(dst, Display.BoundsRect());
    if (vis.IsEmpty()) return;
    const int sx = s.Left + (vis.Left - dst.Left);
    const int sy = s.Top + (vis.Top - dst.Top);
    const size_t bytes = static_cast<size_t>(vis.Width()) * sizeof(TColor32);
    const int rows = vis.Height();
    // Moving up, or staying on the same rows, works from the top down, and moving down works from
    // the bottom up; the other order would read rows already overwritten. Overlap within a single
    // row is left to memmove.
    if (vis.Top <= sy) {
        for (int i = 0; i < rows; ++i)
            std::memmove(Display.ScanLine(vis.Top + i) + vis.Left, Display.ScanLine(sy + i) + sx, bytes);
    } else {
        for (int i = rows - 1; i >= 0; --i)
            std::memmove(Display.ScanLine(vis.Top + i) + vis.Left, Display.ScanLine(sy + i) + sx, bytes);
    }
}

// Image's R mirrored into D (nearest pixel), as a stretch with negative
// extents puts it: the source strip lands reversed in the destination.
void MirrorStretch(TBitmap32& Display, const TRect& D, const TBitmap32& Image, TRect R, bool FlipH, bool FlipV) {
    // Only the source strip is cut here, not D, so a strip that runs past the image edge is
    // stretched over the whole of D.
    R = plat::IntersectRect(R, Image.BoundsRect());
    if (R.IsEmpty() || D.IsEmpty()) return;
    const TRect vis = plat::IntersectRect(D, Display.BoundsRect());
    if (vis.IsEmpty()) return;
    const int64_t dw = D.Width(), dh = D.Height(), sw = R.Width(), sh = R.Height();
    // The source column of each visible pixel is the same in every row, so it is worked out once;
    // the buffer is kept per thread to save allocations.
    thread_local std::vector<int> columns;
    columns.resize(static_cast<size_t>(vis.Width()));
    for (int x = vis.Left; x < vis.Right; ++x) {
        const int64_t rel = x - D.Left;
        // Maps the centre of a destination pixel into the source, in 64 bits so the products do
        // not overflow. With dw = 4 and sw = 2 the columns map to 0, 0, 1, 1, and FlipH turns that
        // into 1, 1, 0, 0.
        int64_t i = ((2 * rel + 1) * sw) / (2 * dw);
        if (FlipH) i = sw - 1 - i;
        columns[static_cast<size_t>(x - vis.Left)] = R.Left + static_cast<int>(std::clamp<int64_t>(i, 0, sw - 1));
    }
    for (int y = vis.Top; y < vis.Bottom; ++y) {
        const int64_t rel = y - D.Top;
        int64_t j = ((2 * rel + 1) * sh) / (2 * dh);
        if (FlipV) j = sh - 1 - j;
        const TColor32* src = Image.ScanLine(R.Top + static_cast<int>(std::clamp<int64_t>(j, 0, sh - 1)));
        TColor32* dst = Display.ScanLine(y) + vis.Left;
        for (size_t k = 0; k < columns.size(); ++k)
            dst[k] = src[columns[k]];
    }
}

// Image's SrcRect drawn at the same place of Display with Image's modes.
void DrawSame(TBitmap32& Display, const TBitmap32& Image, const TRect& Src) {
    // An empty source is normal at the ends of a run, such as an unroll at progress 0.
    if (Src.IsEmpty()) return;
    Display.Draw(Src.Left, Src.Top, Src, Image);
}

// ---- regions: an aliased coverage mask over Display; clip-copy copies the
// pixels of Image where it is set.

struct TRegion {
    plat::TCoverageMask Mask;

    void Begin(int W, int H) { Mask.Reset({0, 0, W, H}); }
    void AddRect(int L, int T, int R, int B) {
        // Clipping to the mask keeps memset inside the row, so effects may pass rectangles that
        // hang over the edges. Overlapping rectangles simply form a union.
        const TRect r = plat::IntersectRect({L, T, R, B}, Mask.Bounds);
        if (r.IsEmpty()) return;
        for (int y = r.Top; y < r.Bottom; ++y)
            std::memset(Mask.Row(y) + (r.Left - Mask.Bounds.Left), 255, static_cast<size_t>(r.Width()));
    }
    // Polygons filled with the winding rule; only used for a region that is
    // nothing else, so the rasteriser writes the mask itself.
    void SetPolygons(const plat::TArrayOfArrayOfFloatPoint& Polys, int W, int H) {
        plat::PolygonCoverage(Polys, plat::pfWinding, {0, 0, W, H}, Mask, false);
    }
};

// Reuses one mask per thread instead of allocating one each frame. It still holds the previous
// effect's region, so start with Begin or SetPolygons and finish with it before anything else on
// the thread calls Scratch.
TRegion& Scratch() {
    thread_local TRegion region;
    return region;
}

// Length of the run of bytes equal to (Set ? nonzero : zero) from X.
int RunEnd(const uint8_t* M, int X, int End, bool Set) {
    // Whole words of one kind are passed over eight bytes at a time.
    const uint64_t full = Set ? ~uint64_t{0} : 0;
    while (X < End) {
        // Needs eight bytes before End so the word read stays in range. A word that mixes both
        // kinds, or holds nonzero bytes other than 255, falls through to the single-byte test,
        // which still gives the right answer.
        if (End - X >= 8) {
            uint64_t w;
            std::memcpy(&w, M + X, 8);
            if (w == full) {
                X += 8;
                continue;
            }
        }
        if ((M[X] != 0) != Set) return X;
        ++X;
    }
    return End;
}

void ClipCopy(TBitmap32& Display, const TBitmap32& Image, const plat::TCoverageMask& Mask) {
    // Mask, Display and Image share one coordinate system here: a pixel is copied to the same
    // position it has in Image.
    const TRect area = plat::IntersectRect(plat::IntersectRect(Mask.Bounds, Display.BoundsRect()), Image.BoundsRect());
    if (area.IsEmpty()) return;
    for (int y = area.Top; y < area.Bottom; ++y) {
        // Shifted by the mask's left bound so that m can be indexed with the same x as the
        // bitmaps.
        const uint8_t* m = Mask.Row(y) - Mask.Bounds.Left;
        const TColor32* src = Image.ScanLine(y);
        TColor32* dst = Display.ScanLine(y);
        int x = area.Left;
        // Alternates between skipping an unset run and copying a set one. The pixels are copied
        // raw, so Image's draw mode and master alpha have no effect.
        while (x < area.Right) {
            x = RunEnd(m, x, area.Right, false);
            if (x >= area.Right) break;
            const int end = RunEnd(m, x, area.Right, true);
            std::memcpy(dst + x, src + x, static_cast<size_t>(end - x) * sizeof(TColor32));
            x = end;
        }
    }
}

// ---- rotation through an affine transformation

template <int Mode> TColor32 Put(TColor32 F, TColor32 B, uint8_t Master) {
    // Mode is a template argument, so the pixel loop carries no test for it: 0 stores F, 1 blends
    // and 2 merges. RotateBitmap chooses the number and must agree with this order.
    if constexpr (Mode == 0) return F;
    if constexpr (Mode == 1) return plat::BlendRegEx(F, B, Master);
    return plat::MergeRegEx(F, B, Master);
}

// Image through T onto Display, nearest pixel, with Image's draw mode,
// combine mode and master alpha. The mapping is affine, so each row steps
// its source position by a constant in fixed point instead of transforming
// every pixel; the sampling and the source limits are those of plat::Transform.
template <int Mode>
void RotateRows(TBitmap32& Display, const TBitmap32& Image, const plat::TAffineTransformation& T, const TRect& Vis) {
    const plat::TFloatRect& s = T.SrcRect;
    // The reverse mapping fitted from points far apart keeps float rounding small.
    constexpr float span = 4096;
    // Three mapped points describe the whole affine mapping: the source position of the origin,
    // and the source step for one destination pixel across (dxx, dxy) and one down (dyx, dyy).
    const plat::TFloatPoint o = T.ReverseTransform({0, 0});
    const plat::TFloatPoint px = T.ReverseTransform({span, 0});
    const plat::TFloatPoint py = T.ReverseTransform({0, span});
    const double dxx = (static_cast<double>(px.X) - o.X) / span, dxy = (static_cast<double>(px.Y) - o.Y) / span;
    const double dyx = (static_cast<double>(py.X) - o.X) / span, dyy = (static_cast<double>(py.Y) - o.Y) / span;
    constexpr double one = 4294967296.0; // 32.32 fixed point
    auto fix = [](double v) { return static_cast<int64_t>(std::llround(v * one)); };
    // Accepts half a pixel around the outer pixel centres. For an image 100 wide, SrcRect.Right is
    // 99, so source positions from -0.5 up to but not including 99.5 are drawn.
    const int64_t loX = fix(s.Left - 0.5), hiX = fix(s.Right + 0.5), loY = fix(s.Top - 0.5), hiY = fix(s.Bottom + 0.5);
    const int64_t half = fix(0.5);
    const int64_t stepX = fix(dxx), stepY = fix(dxy);
    // The same range as whole pixels with an exclusive end, 0..100 in that example, cut to the
    // bitmap so the clamps below cannot index outside it.
    const TRect limit = plat::IntersectRect(
        {static_cast<int>(std::floor(s.Left + 0.5f)), static_cast<int>(std::floor(s.Top + 0.5f)),
         static_cast<int>(std::floor(s.Right + 0.5f)) + 1, static_cast<int>(std::floor(s.Bottom + 0.5f)) + 1},
        Image.BoundsRect());
    if (limit.IsEmpty()) return;
    const uint8_t master = Image.MasterAlpha();
    for (int y = Vis.Top; y < Vis.Bottom; ++y) {
        // Each row starts again from the floating-point mapping, so the rounding error of the
        // fixed-point steps builds up across one row at most.
        int64_t fx = fix(o.X + Vis.Left * dxx + y * dyx);
        int64_t fy = fix(o.Y + Vis.Left * dxy + y * dyy);
        TColor32* row = Display.ScanLine(y);
        for (int x = Vis.Left; x < Vis.Right; ++x, fx += stepX, fy += stepY) {
            // Pixels outside the turned picture keep what Display already shows.
            if (fx < loX || fx >= hiX || fy < loY || fy >= hiY) continue;
            // Adding a half before the shift rounds to the nearest pixel: 2.6 becomes 3.
            const int ix = std::clamp(static_cast<int>((fx + half) >> 32), limit.Left, limit.Right - 1);
            const int iy = std::clamp(static_cast<int>((fy + half) >> 32), limit.Top, limit.Bottom - 1);
            row[x] = Put<Mode>(Image.ScanLine(iy)[ix], row[x], master);
        }
    }
}

// Cx = -1 stands for 0 and Cy = -1 for Display's height.
void RotateBitmap(TBitmap32& Display, const TBitmap32& Image, int Cx, int Cy, double Angle) {
    if (Display.Empty() || Image.Empty()) return;
    plat::TAffineTransformation t;
    t.Clear();
    // Measured between pixel centres, hence the last index and not the width; RotateRows adds the
    // outer half pixels back.
    t.SrcRect = {0, 0, static_cast<float>(Image.Width() - 1), static_cast<float>(Image.Height() - 1)};
    t.Rotate(Cx == -1 ? 0 : Cx, Cy == -1 ? Display.Height() : Cy, Angle);
    // RotateRows samples only the nearest pixel, so the other resamplers take the general path.
    if (Image.Resampler() != plat::rkNearest) {
        plat::Transform(Display, Image, t);
        return;
    }
    const TRect vis = plat::IntersectRect(t.GetTransformedBounds(), Display.ClipRect());
    if (vis.IsEmpty()) return;
    // The mode is chosen once per frame: opaque ignores alpha, otherwise the combine mode selects
    // blending or merging.
    if (Image.DrawMode() == plat::dmOpaque)
        RotateRows<0>(Display, Image, t, vis);
    else if (Image.CombineMode() == plat::cmBlend)
        RotateRows<1>(Display, Image, t, vis);
    else
        RotateRows<2>(Display, Image, t, vis);
}

// ---- the effects

bool Usable(const TBitmap32& Display, const TBitmap32& Image, const TEffectExtents& E) {
    return E.W > 0 && E.H > 0 && !Display.Empty() && !Image.Empty();
}

// How much of a side L an unroll shows rolled up, for a revealed length A.
int UnrollBreadth(int A, int L) {
    // The roll grows, holds at a tenth of the side, then shrinks to nothing as the picture
    // completes. For L = 100, a revealed length of 10 gives 5, 50 gives 10, 90 gives 5 and 100
    // gives 0.
    if (A < L / 5) return A / 2;
    if (A + L / 5 > L) return (L - A) / 2;
    return L / 10;
}

void UnrollLeft(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The roll lies just ahead of the revealed part and shows the picture beyond it, mirrored as
    // the back of a sheet. At 100 wide and X = 50, r is 60: image columns 60..70 land reversed in
    // 50..60, while 0..50 is drawn in place.
    const int r = e.X + UnrollBreadth(e.X, e.W);
    MirrorStretch(Display, {e.X, Rect.Top, r, Rect.Bottom}, Image, {r, Rect.Top, 2 * r - e.X, Rect.Bottom}, true,
                  false);
    DrawSame(Display, Image, {0, Rect.Top, e.X, Rect.Bottom});
}

void UnrollRight(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The revealed part now runs from end to the right edge, with the roll to its left. At 100
    // wide and X = 50, end is 50 and l is 40, so image columns 30..40 are mirrored into 40..50.
    const int end = e.W - e.X;
    const int l = end - UnrollBreadth(e.X, e.W);
    MirrorStretch(Display, {l, Rect.Top, end, Rect.Bottom}, Image, {2 * l - end, Rect.Top, l, Rect.Bottom}, true,
                  false);
    DrawSame(Display, Image, {end, Rect.Top, e.W, Rect.Bottom});
}

void UnrollTop(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The same construction as UnrollLeft turned to rows, so the strip is flipped vertically.
    const int b = e.Y + UnrollBreadth(e.Y, e.H);
    MirrorStretch(Display, {Rect.Left, e.Y, Rect.Right, b}, Image, {Rect.Left, b, Rect.Right, 2 * b - e.Y}, false,
                  true);
    DrawSame(Display, Image, {Rect.Left, 0, Rect.Right, e.Y});
}

void UnrollBottom(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // Mirrors UnrollTop: the picture is revealed from end down to H, and the roll covers the rows
    // from t to end.
    const int end = e.H - e.Y;
    const int t = end - UnrollBreadth(e.Y, e.H);
    MirrorStretch(Display, {Rect.Left, t, Rect.Right, end}, Image, {Rect.Left, 2 * t - end, Rect.Right, t}, false,
                  true);
    DrawSame(Display, Image, {Rect.Left, end, Rect.Right, e.H});
}

void SlideInFromLeft(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The whole image is placed X - W columns from the left edge and CopyBlock cuts off what hangs
    // out. At 100 wide and X = 30 it starts at -70, so its right-hand 30 columns show.
    CopyBlock(Display, e.X - e.W, Rect.Top, Image, Rect);
}

void SlideInFromRight(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The image stays in place and is uncovered from Rect.Left up to column X, using its own draw
    // modes, whereas the other three slides move a raw copy.
    DrawSame(Display, Image, {Rect.Left, Rect.Top, e.X, Rect.Bottom});
}

void SlideInFromTop(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // Starts a full height above the rectangle and comes down as Y grows, so the image's bottom
    // rows show first.
    CopyBlock(Display, Rect.Left, e.Y - e.H, Image, Rect);
}

void SlideInFromBottom(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // Starts at the bottom edge and rises, so the image's top rows show first.
    CopyBlock(Display, Rect.Left, e.H - e.Y, Image, Rect);
}

void PushLeft(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // Shifts the old picture by the total progress, so Display must hold that picture unshifted at
    // the start of every frame. At 100 wide and X = 30, its columns 30..100 move to 0..70 and the
    // image's columns 0..30 fill 70..100.
    CopySelf(Display, {e.X, Rect.Top, e.W, Rect.Bottom}, 0, Rect.Top);
    if (e.X > 0) Display.Draw(e.W - e.X, Rect.Top, {0, Rect.Top, e.X, Rect.Bottom}, Image);
}

void PushRight(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // Must run before the image is drawn, because the strip drawn next covers columns that this
    // move still reads.
    CopySelf(Display, {0, Rect.Top, e.W - e.X, Rect.Bottom}, e.X, Rect.Top);
    if (e.X > 0) Display.Draw(0, Rect.Top, {e.W - e.X, Rect.Top, e.W, Rect.Bottom}, Image);
}

void PushUp(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The old picture loses its top Y rows, and the image's top Y rows follow it in from below.
    CopySelf(Display, {Rect.Left, e.Y, Rect.Right, e.H}, Rect.Left, 0);
    if (e.Y > 0) Display.Draw(Rect.Left, e.H - e.Y, {Rect.Left, 0, Rect.Right, e.Y}, Image);
}

void PushDown(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // This move goes downwards, the case for which CopySelf walks the rows from the bottom.
    CopySelf(Display, {Rect.Left, 0, Rect.Right, e.H - e.Y}, Rect.Left, e.Y);
    if (e.Y > 0) Display.Draw(Rect.Left, 0, {Rect.Left, e.H - e.Y, Rect.Right, e.H}, Image);
}

// Turns the remaining progress into degrees, from 90 at the start to 0 at the end. At P = 40,
// PivotAngle(100, P) is 54 and PivotAngle(P, 100) is -54, so the argument order chooses the
// direction of the turn.
double PivotAngle(int From, int To) {
    return static_cast<double>((From - To) * 90) / 100;
}

void PivotTopLeft(TBitmap32& Display, TBitmap32& Image, const TRect&, int, int P) {
    // Both -1 arguments are replaced in RotateBitmap, which puts the pivot at column 0 and
    // Display's height.
    RotateBitmap(Display, Image, -1, -1, PivotAngle(100, P));
}

void PivotBottomLeft(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int, int P) {
    // Turns with the opposite sign to PivotTopLeft, about column 0 at the rectangle's bottom.
    RotateBitmap(Display, Image, -1, Rect.Bottom, PivotAngle(P, 100));
}

void PivotTopRight(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int, int P) {
    // The pivot is on the rectangle's right side at Display's height, and the angle rises from -90
    // to 0.
    RotateBitmap(Display, Image, Rect.Right, -1, PivotAngle(P, 100));
}

void PivotBottomRight(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int, int P) {
    // Shares the right-hand pivot column but takes its row from the rectangle, and the angle falls
    // from 90 to 0.
    RotateBitmap(Display, Image, Rect.Right, Rect.Bottom, PivotAngle(100, P));
}

void Fade(TBitmap32& Display, TBitmap32& Image, const TRect&, int, int P) {
    // Scaled to 256 so that only P = 100 reaches the full-strength branch below: 50 gives 128 and
    // 100 gives 256, which would not fit the byte and is clamped to 255.
    const int master = plat::MulDiv(256, P, 100);
    // These settings stay on Image after the call and are made even when a bitmap is empty.
    Image.SetCombineMode(plat::cmMerge);
    Image.SetDrawMode(plat::dmBlend);
    Image.SetMasterAlpha(static_cast<uint8_t>(std::clamp(master, 0, 255)));
    if (Display.Empty() || Image.Empty()) return;
    if (master >= 256) {
        // Full strength is the new picture itself, translucent pixels included.
        const TRect vis = plat::IntersectRect(Image.BoundsRect(), Display.ClipRect());
        if (!vis.IsEmpty()) CopyBlock(Display, vis.Left, vis.Top, Image, vis);
        return;
    }
    Image.DrawTo(Display, 0, 0);
}

void RectShred(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // x1 and y1 are half the size of each growing rectangle, and s2 is the number of grid cells
    // along a side. For 200 x 200 with S = 20, cells are 20 wide; x1 is 5 at progress 50 and 10 at
    // 100, where neighbours meet.
    const int x1 = e.X / e.S, y1 = e.Y / e.S;
    const int s2 = e.S > 1 ? e.S / 2 : e.S;
    const int w1 = e.W / s2, h1 = e.H / s2;
    TRegion& region = Scratch();
    region.Begin(e.W, e.H);
    // The loops include both ends, giving s2 + 1 grid points per side, so rectangles centred on
    // the outer edges fill the border cells.
    for (int r = s2; r >= 0; --r)
        for (int c = s2; c >= 0; --c)
            region.AddRect(c * w1 - x1, r * h1 - y1, c * w1 + x1, r * h1 + y1);
    ClipCopy(Display, Image, region.Mask);
}

void SweepClockwise(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    // The arc loop divides by P, and a wedge of no angle has nothing to show.
    if (!Usable(Display, Image, e) || P <= 0) return;
    const int cx = e.W / 2, cy = e.H / 2;
    // Half the diagonal, rounded up, is the distance from the centre to the corners.
    const int radius =
        static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cx) * cx + static_cast<double>(cy) * cy)));
    // Starts at twelve o'clock and covers a full turn in 100 percent. With y pointing down,
    // growing angles run clockwise: P = 25 ends at angle 0, three o'clock.
    const double from = -std::numbers::pi / 2, to = P * std::numbers::pi / 50 - std::numbers::pi / 2;
    plat::TArrayOfFloatPoint wedge;
    wedge.reserve(static_cast<size_t>(P) + 2);
    wedge.push_back({static_cast<float>(cx), static_cast<float>(cy)});
    // Gives P + 1 arc points, 3.6 degrees apart, which with the centre makes the P + 2 reserved
    // above.
    for (int i = 0; i <= P; ++i) {
        const double a = from + i * (to - from) / P;
        wedge.push_back({static_cast<float>(cx + plat::Round(radius * std::cos(a))),
                         static_cast<float>(cy + plat::Round(radius * std::sin(a)))});
    }
    TRegion& region = Scratch();
    region.SetPolygons({wedge}, e.W, e.H);
    ClipCopy(Display, Image, region.Mask);
}

void RandomSquares(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    // The same seed every frame: the squares drawn only grow with P.
    plat::TRandomGenerator& random = bmp32_effect::EffectRandom();
    // Depends on the size alone. Every cell must draw exactly one number, in the same order, for a
    // square shown at one P to stay at a higher one; skipping a draw would shift all later cells.
    random.SetSeed(static_cast<uint32_t>(e.W) * static_cast<uint32_t>(e.H));
    const int s2 = e.S > 1 ? e.S / 2 : e.S;
    TRegion& region = Scratch();
    region.Begin(e.W, e.H);
    // Each square reaches s2 to either side of its grid point, so neighbours overlap and more than
    // P percent of the area can be covered.
    for (int x = 0; x < e.W; x += s2)
        for (int y = 0; y < e.H; y += s2)
            if (random.Random(100) < P) region.AddRect(x - s2, y - s2, x + s2, y + s2);
    ClipCopy(Display, Image, region.Mask);
}

void RectRotational(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    const int cx = e.W / 2, cy = e.H / 2, hx = e.X / 2, hy = e.Y / 2;
    // One full turn over 100 percent, so the rectangle is upright again when it reaches full size;
    // at P = 50 it has half the width and height and is turned by 180 degrees.
    const double angle = P * std::numbers::pi / 50;
    const double c = std::cos(angle), s = std::sin(angle);
    // Listed around the rectangle in order; another order would make the outline cross itself.
    const int corners[4][2] = {{cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx + hx, cy + hy}, {cx - hx, cy + hy}};
    plat::TArrayOfFloatPoint poly;
    for (const auto& p : corners) {
        const double dx = p[0] - cx, dy = p[1] - cy;
        poly.push_back({static_cast<float>(cx + plat::Round(dx * c - dy * s)),
                        static_cast<float>(cy + plat::Round(dx * s + dy * c))});
    }
    TRegion& region = Scratch();
    region.SetPolygons({poly}, e.W, e.H);
    ClipCopy(Display, Image, region.Mask);
}

void TriangleShred(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    const int s2 = e.S > 1 ? e.S / 2 : e.S;
    // x1 is divided by s2, not by S as in RectShred, because a triangle covers only half of its
    // box. At full progress each leg spans about two cells, so the slanted edge passes the cell's
    // far corner and no gap remains.
    const int x1 = e.X / s2, y1 = e.Y / s2, w1 = e.W / s2, h1 = e.H / s2;
    if (x1 == 0 || y1 == 0) return; // every triangle has no area yet
    plat::TArrayOfArrayOfFloatPoint tris;
    tris.reserve(static_cast<size_t>((s2 + 1) * (s2 + 1)));
    for (int r = s2; r >= 0; --r)
        for (int c = s2; c >= 0; --c) {
            const float l = static_cast<float>(c * w1 - x1), t = static_cast<float>(r * h1 - y1);
            tris.push_back({{l, t}, {static_cast<float>(c * w1 + x1), t}, {l, static_cast<float>(r * h1 + y1)}});
        }
    // All triangles are wound the same way, so the winding rule keeps their overlaps filled.
    TRegion& region = Scratch();
    region.SetPolygons(tris, e.W, e.H);
    ClipCopy(Display, Image, region.Mask);
}

// The solid strip grows from one edge; speckles ahead of it thin out with
// their distance from it.
void SpeckleRegion(TRegion& Region, int X, int Y, int W, int H, int HMode, int VMode) {
    plat::TRandomGenerator& random = bmp32_effect::EffectRandom();
    Region.Begin(W, H);
    if (HMode != 0) {
        // Speckles reach a tenth of the width ahead of the strip, and disappear once the strip
        // covers everything.
        const int band = X < W ? W / 10 : 0;
        // A size of at least 2 keeps the row step f / 2 above 0, without which the loop would not
        // advance.
        const int f = std::max(band / 20, 2);
        // n is the number of speckle columns and t ends the denser part near the strip. For W =
        // 800 the band is 80, f is 4, n is 20 and t is 15.
        const int n = band / f, t = (3 * band / f) / 4;
        for (int row = 0; row < H; row += f / 2) {
            for (int k = n; k >= 1; --k) {
                // Column k is filled with a chance of about 2 in k up to t and 1 in k beyond it.
                // Columns 1 and 2 are therefore solid, column 10 is filled one time in five and
                // column 20 one time in twenty.
                const int limit = k <= t ? 1 : 0;
                if (random.Random(k) > limit) continue;
                // Mode 1 grows from the right edge towards the left; any other nonzero mode grows
                // from the left edge. Rows overlap by half a speckle, and AddRect cuts whatever
                // passes the border.
                if (HMode == 1) {
                    const int x0 = (W - X) - k * f;
                    Region.AddRect(x0, row, x0 + f, row + f);
                } else {
                    Region.AddRect(X + k * f - f, row, X + k * f, row + f);
                }
            }
            if (HMode == 1)
                Region.AddRect(W - X, row, W, row + f);
            else
                Region.AddRect(0, row, X, row + f);
        }
    }
    // The same scheme with the axes exchanged: mode 1 grows up from the bottom edge, other nonzero
    // modes grow down from the top. Both directions add to one region.
    if (VMode != 0) {
        const int band = Y < H ? H / 10 : 0;
        const int f = std::max(band / 20, 2);
        const int n = band / f, t = (3 * band / f) / 4;
        for (int col = 0; col < W; col += f / 2) {
            for (int k = n; k >= 1; --k) {
                const int limit = k <= t ? 1 : 0;
                if (random.Random(k) > limit) continue;
                if (VMode == 1) {
                    const int y0 = (H - Y) - k * f;
                    Region.AddRect(col, y0, col + f, y0 + f);
                } else {
                    Region.AddRect(col, Y + k * f - f, col + f, Y + k * f);
                }
            }
            if (VMode == 1)
                Region.AddRect(col, H - Y, col + f, H);
            else
                Region.AddRect(col, 0, col + f, Y);
        }
    }
}

// The modes are template arguments so that each variant has the plain signature the effect table
// stores. Nothing is reseeded here, so the speckles are drawn anew each frame.
template <int HMode, int VMode> void Speckle(TBitmap32& Display, TBitmap32& Image, const TRect& Rect, int Step, int P) {
    const TEffectExtents e = EffectExtents(Rect, Step, P);
    if (!Usable(Display, Image, e)) return;
    TRegion& region = Scratch();
    SpeckleRegion(region, e.X, e.Y, e.W, e.H, HMode, VMode);
    ClipCopy(Display, Image, region.Mask);
}

} // namespace

// The position in the table is the effect's number, so reordering entries changes what a stored
// number means. Entry 0 has no function, and callers must check for that before calling.
const std::array<bmp32_effect::TKivEffect, KivEffectCount + 1> KivEffectTable = {{
    {"", nullptr},
    {"Unroll from Left", UnrollLeft},
    {"Unroll from Right", UnrollRight},
    {"Unroll from Top", UnrollTop},
    {"Unroll from Bottom", UnrollBottom},
    {"Slide in from Left", SlideInFromLeft},
    {"Slide in from Right", SlideInFromRight},
    {"SlideinfromTop", SlideInFromTop},
    {"Slide in from Bottom", SlideInFromBottom},
    {"Push Left", PushLeft},
    {"Push Right", PushRight},
    {"Push Up", PushUp},
    {"Push Down", PushDown},
    {"Pivot from TopLeft", PivotTopLeft},
    {"Pivot from BottomLeft", PivotBottomLeft},
    {"Pivot from TopRight", PivotTopRight},
    {"Pivot from BottomRight", PivotBottomRight},
    {"Fade", Fade},
    {"RectShred", RectShred},
    {"SweepClockwise", SweepClockwise},
    {"RandomSquares", RandomSquares},
    {"RectRotational", RectRotational},
    {"TriangleShred", TriangleShred},
    {"Speckle Appear From Right", Speckle<2, 0>},
    {"Speckle Appear From Left", Speckle<1, 0>},
    {"Speckle Appear From Bottom", Speckle<0, 2>},
    {"Speckle Appear From Top", Speckle<0, 1>},
}};

} // namespace kiv
