/*
 * Draws a bitmap through a geometric mapping by working backwards: each destination pixel is
 * mapped to a source point, sampled there and blended. The free Transform clips the mapping's
 * bounds to the destination, then takes a row of points from ReverseRow, samples the stretch that
 * lies in the source and transfers it. A bloat with a non-empty rectangle goes through BloatRows
 * instead, with the same arithmetic spread over bands of rows. The affine matrix depends on the
 * order in which operations are appended. The bloat's ReverseRow keeps a table in mutable fields,
 * so one object serves one thread at a time.
 */
#include "platform/graphics/transform.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

#include "platform/graphics/bilinear.h"
#include "platform/graphics/blend.h"
#include "platform/graphics/resampler.h"
#include "platform/graphics/row_bands.h"

namespace plat {

TRect TTransformation::GetTransformedBounds() const {
    // Pixel centres lie on integers, so the area covered reaches half a pixel beyond SrcRect on
    // every side.
    const TFloatRect s{SrcRect.Left - 0.5f, SrcRect.Top - 0.5f, SrcRect.Right + 0.5f, SrcRect.Bottom + 0.5f};
    const TFloatPoint corners[4] = {{s.Left, s.Top}, {s.Right, s.Top}, {s.Right, s.Bottom}, {s.Left, s.Bottom}};
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const auto& c : corners) {
        const TFloatPoint p = Transform(c);
        l = std::min(l, p.X);
        t = std::min(t, p.Y);
        r = std::max(r, p.X);
        b = std::max(b, p.Y);
    }
    // An overflowing corner gives an infinity. A NaN corner is passed over by min and max, and if
    // all four are NaN the starting infinities remain; either way the caller gets a default
    // rectangle.
    if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return {};
    // Converting a float outside int's range is undefined, so the value is limited first; 1e8
    // still leaves room for later sums.
    auto clampi = [](float v) { return static_cast<int>(std::clamp(v, -1e8f, 1e8f)); };
    // The half added turns pixel edges back into indices, with right and bottom exclusive. An
    // identity over 0..9 spans -0.5..9.5 and gives 0..10; shifted by 0.25 it spans -0.25..9.75 and
    // gives 0..11, as both end pixels are partly touched.
    return {clampi(std::floor(l + 0.5f)), clampi(std::floor(t + 0.5f)), clampi(std::ceil(r + 0.5f)),
            clampi(std::ceil(b + 0.5f))};
}

// Out needs room for X1 - X0 points; an empty range writes nothing. One virtual call per pixel,
// which an override can save.
void TTransformation::ReverseRow(int Y, int X0, int X1, TFloatPoint* Out) const {
    for (int x = X0; x < X1; ++x)
        *Out++ = ReverseTransform({static_cast<float>(x), static_cast<float>(Y)});
}

void TAffineTransformation::Clear() {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i][j] = i == j ? 1 : 0;
}

// The new operation acts after those already in M. Translate(10, 0) then Scale(2, 2) takes x = 1
// to 22; the other order takes it to 12. The product is built in r because each row of M is read
// while its result is formed.
void TAffineTransformation::Append(const double N[3][3]) {
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = M[i][0] * N[0][j] + M[i][1] * N[1][j] + M[i][2] * N[2][j];
    std::copy(&r[0][0], &r[0][0] + 9, &M[0][0]);
}

void TAffineTransformation::Translate(double DX, double DY) {
    const double n[3][3] = {{1, 0, 0}, {0, 1, 0}, {DX, DY, 1}};
    Append(n);
}

void TAffineTransformation::Scale(double SX, double SY) {
    const double n[3][3] = {{SX, 0, 0}, {0, SY, 0}, {0, 0, 1}};
    Append(n);
}

// Rotate(90) has c = 0 and s = 1, so (1, 0) goes to (0, -1), one pixel up.
void TAffineTransformation::Rotate(double Alpha) {
    const double a = Alpha * M_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    // y grows downwards: counter-clockwise on screen takes +x towards -y.
    const double n[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    Append(n);
}

void TAffineTransformation::Rotate(double CX, double CY, double Alpha) {
    // The centre is moved to the origin, the only point Rotate leaves fixed, and moved back
    // afterwards; swapping the two shifts would turn about another point.
    Translate(-CX, -CY);
    Rotate(Alpha);
    Translate(CX, CY);
}

void TAffineTransformation::Skew(double FX, double FY) {
    // x gains FX * y and y gains FY * x: with FX = 0.5 the point (0, 10) goes to (5, 10). FX * FY
    // = 1 flattens the plane onto a line, and ReverseTransform then has no answer.
    const double n[3][3] = {{1, FY, 0}, {FX, 1, 0}, {0, 0, 1}};
    Append(n);
}

TFloatPoint TAffineTransformation::Transform(TFloatPoint P) const {
    // Each appended matrix has 0, 0, 1 as its last column, so M has too and no division by a third
    // coordinate is needed.
    return {static_cast<float>(P.X * M[0][0] + P.Y * M[1][0] + M[2][0]),
            static_cast<float>(P.X * M[0][1] + P.Y * M[1][1] + M[2][1])};
}

TFloatPoint TAffineTransformation::ReverseTransform(TFloatPoint P) const {
    const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
    // A flattened plane, as after Scale(0, 1), has no inverse. NaN fails every comparison of the
    // inside test in the free Transform, so such a mapping draws nothing.
    if (std::abs(det) < 1e-12) return {NAN, NAN};
    // The shift is taken off first, then the 2x2 part is inverted through its determinant.
    const double x = P.X - M[2][0], y = P.Y - M[2][1];
    return {static_cast<float>((x * M[1][1] - y * M[1][0]) / det),
            static_cast<float>((y * M[0][0] - x * M[0][1]) / det)};
}

namespace {

// How far towards the centre a destination point samples: 1 / (1 + t) of
// its distance, t vanishing on the edges of the rectangle.
double BloatFactor(const TFloatRect& R, float Power, double X, double Y) {
    const double w = R.Right - R.Left, h = R.Bottom - R.Top;
    // A factor of 1 leaves points where they are, and the divisions by w and h below are avoided.
    if (w <= 0 || h <= 0) return 1;
    // Points beyond an edge are clamped onto it, where the sine is all but zero, so the mapping
    // leaves them in place.
    const double u = std::clamp((X - R.Left) / w, 0.0, 1.0);
    const double v = std::clamp((Y - R.Top) / h, 0.0, 1.0);
    // The floor keeps 1 + t at 0.1 or more, so the factor stays positive and at most 10; a power
    // of -1 would otherwise divide by zero at the centre.
    const double t = std::max(-0.9, static_cast<double>(Power) * std::sin(M_PI * u) * std::sin(M_PI * v));
    return 1 / (1 + t);
}

} // namespace

TFloatPoint TBloatTransformation::ReverseTransform(TFloatPoint P) const {
    const double cx = (SrcRect.Left + SrcRect.Right) / 2.0, cy = (SrcRect.Top + SrcRect.Bottom) / 2.0;
    // With SrcRect 0..100 both ways and power 0.3, the point (25, 50) has t = 0.3 * 0.707 = 0.212
    // and f = 0.825, so it reads x = 50 - 25 * 0.825, about 29.4: nearer the centre, hence
    // magnified.
    const double f = BloatFactor(SrcRect, BloatPower, P.X, P.Y);
    return {static_cast<float>(cx + (P.X - cx) * f), static_cast<float>(cy + (P.Y - cy) * f)};
}

void TBloatTransformation::ReverseRow(int Y, int X0, int X1, TFloatPoint* Out) const {
    const TFloatRect& R = SrcRect;
    const double w = R.Right - R.Left, h = R.Bottom - R.Top;
    // An empty rectangle takes the base version, and so does an empty range, whose negative length
    // must not reach the size_t below.
    if (w <= 0 || h <= 0 || X1 <= X0) {
        TTransformation::ReverseRow(Y, X0, X1, Out);
        return;
    }
    // As BloatFactor, term by term in the same order, so every point is the same.
    const size_t n = static_cast<size_t>(X1 - X0);
    // The table depends on the column range and the rectangle alone. BloatPower is multiplied in
    // later, so changing it needs no new sines.
    if (FColumnSines.size() != n || FColumnsFrom != X0 || !(FColumnsRect == R)) {
        FColumnSines.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // Through float, because the base ReverseRow hands its points over as floats.
            const double x = static_cast<float>(X0 + static_cast<int>(i));
            FColumnSines[i] = std::sin(M_PI * std::clamp((x - R.Left) / w, 0.0, 1.0));
        }
        FColumnsFrom = X0;
        FColumnsRect = R;
    }
    const double cx = (R.Left + R.Right) / 2.0, cy = (R.Top + R.Bottom) / 2.0;
    const double y = static_cast<float>(Y);
    const double rowSine = std::sin(M_PI * std::clamp((y - R.Top) / h, 0.0, 1.0));
    const double power = static_cast<double>(BloatPower);
    for (size_t i = 0; i < n; ++i) {
        const double t = std::max(-0.9, power * FColumnSines[i] * rowSine);
        const double f = 1 / (1 + t);
        const double x = static_cast<float>(X0 + static_cast<int>(i));
        Out[i] = {static_cast<float>(cx + (x - cx) * f), static_cast<float>(cy + (y - cy) * f)};
    }
}

TFloatPoint TBloatTransformation::Transform(TFloatPoint P) const {
    // Fixed-point iteration of the reverse mapping; a few rounds settle it.
    const double cx = (SrcRect.Left + SrcRect.Right) / 2.0, cy = (SrcRect.Top + SrcRect.Bottom) / 2.0;
    double x = P.X, y = P.Y;
    // Each round solves P = centre + (X - centre) * f(X) for X, with f taken at the previous
    // guess. The first guess is P itself, which is already the answer on and outside the edges.
    for (int i = 0; i < 16; ++i) {
        const double f = BloatFactor(SrcRect, BloatPower, x, y);
        x = cx + (P.X - cx) / f;
        y = cy + (P.Y - cy) / f;
    }
    return {static_cast<float>(x), static_cast<float>(y)};
}

TRect TBloatTransformation::GetTransformedBounds() const {
    // The edges stay in place, so the rectangle itself is the bound. Right and bottom name the
    // last pixel centre, hence the 1 added: 0..99 gives 0..100.
    return {static_cast<int>(std::floor(SrcRect.Left)), static_cast<int>(std::floor(SrcRect.Top)),
            static_cast<int>(std::ceil(SrcRect.Right)) + 1, static_cast<int>(std::ceil(SrcRect.Bottom)) + 1};
}

namespace {

// The source points of one row of the bloat: as ReverseRow works them out,
// operation for operation. Scaled holds BloatPower times each column's sine.
void BloatRowPoints(const double* Scaled, int N, int X0, double Y, double RowSine, double CX, double CY, float* SX,
                    float* SY) {
    // Shared by both loops: the scalar one finishes an odd last point, or does the whole row
    // without SSE2.
    int i = 0;
#ifdef __SSE2__
    // Two at a time: the same roundings as one at a time.
    const __m128d minT = _mm_set1_pd(-0.9), one = _mm_set1_pd(1.0), rowSine = _mm_set1_pd(RowSine);
    const __m128d cx = _mm_set1_pd(CX), cy = _mm_set1_pd(CY), dy = _mm_set1_pd(Y - CY);
    const __m128d two = _mm_set1_pd(2.0);
    // _mm_set_pd takes the high lane first, so X0 sits in the low lane and is stored first.
    __m128d x = _mm_set_pd(static_cast<float>(X0 + 1), static_cast<float>(X0));
    for (; i + 2 <= N; i += 2) {
        // minT must be the second operand: _mm_max_pd returns that one for a NaN, as
        // std::max(-0.9, NaN) returns -0.9 in the scalar loop.
        const __m128d t = _mm_max_pd(_mm_mul_pd(_mm_loadu_pd(Scaled + i), rowSine), minT);
        const __m128d f = _mm_div_pd(one, _mm_add_pd(one, t));
        const __m128 px = _mm_cvtpd_ps(_mm_add_pd(cx, _mm_mul_pd(_mm_sub_pd(x, cx), f)));
        const __m128 py = _mm_cvtpd_ps(_mm_add_pd(cy, _mm_mul_pd(dy, f)));
        // The two converted floats are in the low half, and just that half is stored, so nothing
        // past i + 1 is written.
        _mm_storel_pi(reinterpret_cast<__m64*>(SX + i), px);
        _mm_storel_pi(reinterpret_cast<__m64*>(SY + i), py);
        x = _mm_add_pd(x, two);
    }
#endif
    for (; i < N; ++i) {
        const double t = std::max(-0.9, Scaled[i] * RowSine);
        const double f = 1 / (1 + t);
        const double x = static_cast<float>(X0 + i);
        SX[i] = static_cast<float>(CX + (x - CX) * f);
        SY[i] = static_cast<float>(CY + (Y - CY) * f);
    }
}

// The bloat's rows Y0..Y1-1 of Vis: each row's points as ReverseRow gives
// them, sampled as SamplePixels does, without its calls and checks per point.
void BloatRows(TBitmap32& Dst, const TBitmap32& Src, const TBloatTransformation& T, const TRect& Vis,
               const TRect& Limit, const double* Scaled, int Y0, int Y1) {
    const TFloatRect& R = T.SrcRect;
    const double h = R.Bottom - R.Top;
    const double cx = (R.Left + R.Right) / 2.0, cy = (R.Top + R.Bottom) / 2.0;
    const float inLeft = R.Left - 0.5f, inTop = R.Top - 0.5f, inRight = R.Right + 0.5f, inBottom = R.Bottom + 0.5f;
    const bool nearest = Src.Resampler() == rkNearest;
    const TDrawMode draw = Src.DrawMode();
    const TCombineMode combine = Src.CombineMode();
    const uint8_t master = Src.MasterAlpha();
    const int n = Vis.Width();
    // Buffers of this call's own, so bands running together share only what they read.
    std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int y = Y0; y < Y1; ++y) {
        const double py = static_cast<float>(y);
        const double rowSine = std::sin(M_PI * std::clamp((py - R.Top) / h, 0.0, 1.0));
        BloatRowPoints(Scaled, n, Vis.Left, py, rowSine, cx, cy, xs.data(), ys.data());
        TColor32* row = Dst.ScanLine(y) + Vis.Left;
        for (int i = 0; i < n; ++i) {
            const float sx = xs[static_cast<size_t>(i)], sy = ys[static_cast<size_t>(i)];
            // Written as a negation so that a NaN is skipped as well. A strong pinch can also send
            // points of the rectangle's middle outside it; those pixels keep their colour.
            if (!(sx >= inLeft && sx < inRight && sy >= inTop && sy < inBottom)) continue;
            TColor32 c;
            if (nearest) {
                // Limit can be smaller than SrcRect where the bitmap ends, so the rounded index is
                // held inside it. The free Transform has already turned away an empty Limit, which
                // clamp could not take.
                const int nx = std::clamp(static_cast<int>(std::floor(sx + 0.5f)), Limit.Left, Limit.Right - 1);
                const int ny = std::clamp(static_cast<int>(std::floor(sy + 0.5f)), Limit.Top, Limit.Bottom - 1);
                c = Src.Bits()[static_cast<size_t>(ny) * static_cast<size_t>(Src.Width()) + static_cast<size_t>(nx)];
            } else {
                c = Bilinear(Src, sx, sy, Limit);
            }
            row[i] = TransferPixel(c, row[i], draw, combine, master);
        }
    }
}

// The bloat of Src onto Vis of Dst; false where the general path must draw it.
bool TransformBloat(TBitmap32& Dst, const TBitmap32& Src, const TBloatTransformation& T, const TRect& Vis,
                    const TRect& Limit) {
    // The caller compares the exact type, so a class derived from the bloat, which may map
    // differently, takes the general path.
    const TFloatRect& R = T.SrcRect;
    const double w = R.Right - R.Left, h = R.Bottom - R.Top;
    if (w <= 0 || h <= 0) return false;
    // Each column's sine times the power: the first product of every point's
    // factor, the same in every row.
    const double power = static_cast<double>(T.BloatPower);
    // Filled before the bands start and only read by them.
    std::vector<double> scaled(static_cast<size_t>(Vis.Width()));
    for (int x = Vis.Left; x < Vis.Right; ++x) {
        const double px = static_cast<float>(x);
        scaled[static_cast<size_t>(x - Vis.Left)] = power * std::sin(M_PI * std::clamp((px - R.Left) / w, 0.0, 1.0));
    }
    // A window's worth of pixels every frame of an animation: bands of rows
    // on a few threads, each pixel its own.
    ForEachRowBand(Vis.Top, Vis.Bottom, 16, 128,
                   [&](int From, int To) { BloatRows(Dst, Src, T, Vis, Limit, scaled.data(), From, To); });
    return true;
}

} // namespace

void Transform(TBitmap32& Dst, const TBitmap32& Src, const TTransformation& Transformation) {
    if (Dst.Empty() || Src.Empty()) return;
    const TRect vis = IntersectRect(Transformation.GetTransformedBounds(), Dst.ClipRect());
    if (vis.IsEmpty()) return;
    const TFloatRect& s = Transformation.SrcRect;
    // The pixels sampling may read: those nearest to SrcRect's edges, both included, cut to the
    // bitmap.
    const TRect limit = IntersectRect(
        {static_cast<int>(std::floor(s.Left + 0.5f)), static_cast<int>(std::floor(s.Top + 0.5f)),
         static_cast<int>(std::floor(s.Right + 0.5f)) + 1, static_cast<int>(std::floor(s.Bottom + 0.5f)) + 1},
        Src.BoundsRect());
    if (limit.IsEmpty()) return;
    // The show and hide animations bloat a whole window every frame.
    if (typeid(Transformation) == typeid(TBloatTransformation) &&
        TransformBloat(Dst, Src, static_cast<const TBloatTransformation&>(Transformation), vis, limit))
        return;
    const TResamplerKind kind = Src.Resampler() == rkNearest ? rkNearest : rkLinear;
    std::vector<TFloatPoint> points(static_cast<size_t>(vis.Width()));
    std::vector<TColor32> samples(points.size());
    auto inside = [&s](TFloatPoint p) {
        return p.X >= s.Left - 0.5f && p.X < s.Right + 0.5f && p.Y >= s.Top - 0.5f && p.Y < s.Bottom + 0.5f;
    };
    const int n = vis.Width();
    for (int y = vis.Top; y < vis.Bottom; ++y) {
        TColor32* row = Dst.ScanLine(y);
        Transformation.ReverseRow(y, vis.Left, vis.Right, points.data());
        // Only the points between the first and the last one inside the
        // source are sampled: the rest would be read and thrown away.
        int first = 0, last = n;
        // If no point is inside, first runs to n, the second loop stops at once and the row is
        // left alone.
        while (first < n && !inside(points[static_cast<size_t>(first)]))
            ++first;
        while (last > first && !inside(points[static_cast<size_t>(last - 1)]))
            --last;
        if (first == last) continue;
        SamplePixels(Src, kind, points.data() + first, last - first, limit, samples.data() + first);
        for (int i = first; i < last; ++i) {
            // Points between the two ends can still lie outside, so each is tested again.
            if (!inside(points[static_cast<size_t>(i)])) continue;
            const TColor32 c = samples[static_cast<size_t>(i)];
            TColor32& d = row[vis.Left + i];
            d = TransferPixel(c, d, Src.DrawMode(), Src.CombineMode(), Src.MasterAlpha());
        }
    }
}

} // namespace plat
