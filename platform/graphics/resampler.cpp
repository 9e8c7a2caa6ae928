/*
 * Copies a rectangle of one bitmap onto another and reads single pixels at fractional positions. A
 * stretch first cuts the source and destination rectangles, then copies rows directly if the sizes
 * agree; otherwise it builds one destination row at a time in a buffer by nearest pixel, box mean
 * or bilinear blend. Both routes end in TransferLine with the source's draw mode, combine mode and
 * master alpha. The box mean keeps per-column sums of source rows between destination rows, so
 * rows must be visited top to bottom.
 */
#include "platform/graphics/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/graphics/bilinear.h"

namespace plat {

namespace {

// Num / Den rounded half up, for whole numbers: a double reciprocal shared
// by the channels of a pixel and a correction make it exact.
inline uint64_t RoundedQuotient(uint64_t Num, uint64_t Den, double Inv) {
    const uint64_t n2 = 2 * Num + Den, d2 = 2 * Den;
    uint64_t q = static_cast<uint64_t>(static_cast<double>(n2) * Inv);
    // The double product may land slightly off on either side, so the first loop steps down and
    // the second up until q * d2 <= n2 < (q + 1) * d2.
    while (q > 0 && q * d2 > n2)
        --q;
    while ((q + 1) * d2 <= n2)
        ++q;
    return q;
}

// The sums of a box of pixels: alpha, and each colour weighted by alpha.
struct BoxSum {
    uint64_t A = 0, R = 0, G = 0, B = 0;
};

// The alpha-weighted mean of a box of N pixels in whole numbers: the same
// roundings as TWeightedSum with unit weights (a quotient of whole numbers is never
// so near a half that the double quotient rounds the other way).
TColor32 BoxMean(const BoxSum& S, uint64_t N) {
    // A box with no alpha has no colour to recover, and returning here also keeps S.A from being a
    // zero divisor below.
    if (N == 0 || S.A == 0) return 0;
    if (S.A == 255 * N && N < 64) {
        // All opaque: the mean of the colours, (2 Sum + N) / 2N by a
        // multiply with 1 / 2N rounded up, exact for sums this small.
        static const auto kInverse = [] {
            std::array<uint64_t, 64> m{};
            for (uint64_t n = 1; n < 64; ++n)
                m[n] = ((uint64_t{1} << 32) + 2 * n - 1) / (2 * n);
            return m;
        }();
        // N is 1 to 63 here, so the lookup stays inside the table and its unused entry 0 is never
        // read.
        const uint64_t m = kInverse[N];
        // With every alpha at 255, V / 255 gives back the plain colour sum without remainder. Four
        // pixels summing to 10 give (20 + 4) * 2^29 >> 32 = 3, which is 2.5 rounded up.
        auto ch = [&](uint64_t V) { return static_cast<uint8_t>(((2 * (V / 255) + N) * m) >> 32); };
        return Color32(ch(S.R), ch(S.G), ch(S.B), 255);
    }
    const double inv = 1.0 / (2.0 * static_cast<double>(S.A));
    // Colours are divided by the alpha sum, not by N, so transparent pixels do not darken the
    // result. One opaque pixel of red 255 beside a transparent one gives red 65025 / 255 = 255,
    // while alpha becomes 255 / 2, rounded to 128.
    auto ch = [&](uint64_t V) { return static_cast<uint8_t>(std::min<uint64_t>(RoundedQuotient(V, S.A, inv), 255)); };
    const uint8_t a =
        static_cast<uint8_t>(std::min<uint64_t>(RoundedQuotient(S.A, N, 1.0 / (2.0 * static_cast<double>(N))), 255));
    return Color32(ch(S.R), ch(S.G), ch(S.B), a);
}

// Running sums along one source row: Prefix[x] holds the pixels before x.
void RowPrefix(const TColor32* Row, int From, int To, std::vector<BoxSum>& Prefix) {
    // One entry more than there are pixels, indexed from From: the sum over columns a up to but
    // not including b is Prefix[b - From] minus Prefix[a - From].
    Prefix.resize(static_cast<size_t>(To - From + 1));
    BoxSum s;
    Prefix[0] = s;
    for (int x = From; x < To; ++x) {
        const TColor32 c = Row[x];
        const uint64_t ca = c >> 24;
        s.A += ca;
        s.R += ((c >> 16) & 255) * ca;
        s.G += ((c >> 8) & 255) * ca;
        s.B += (c & 255) * ca;
        Prefix[static_cast<size_t>(x - From + 1)] = s;
    }
}

} // namespace

const char* ResamplerClassName(TResamplerKind Kind) {
    switch (Kind) {
    case rkLinear: return "TLinearResampler";
    case rkDraft: return "TDraftResampler";
    // Any value other than the two above also gets the nearest resampler's name.
    default: return "TNearestResampler";
    }
}

bool ResamplerKindOfName(const std::string& Name, TResamplerKind& Kind) {
    // Names are compared with those ResamplerClassName returns, so the two functions agree. The
    // match is exact, and Kind is left untouched when nothing matches.
    for (TResamplerKind k : {rkNearest, rkLinear, rkDraft}) {
        if (Name == ResamplerClassName(k)) {
            Kind = k;
            return true;
        }
    }
    return false;
}

TColor32 SamplePixel(const TBitmap32& Src, TResamplerKind Kind, float X, float Y, const TRect& Limit) {
    const TRect lim = IntersectRect(Limit, Src.BoundsRect());
    if (lim.IsEmpty()) return 0;
    if (Kind == rkNearest) {
        // Integers are pixel centres, so pixel 2 covers 1.5 up to but not including 2.5. Right and
        // Bottom are exclusive, hence the - 1.
        const int x = std::clamp(static_cast<int>(std::floor(X + 0.5f)), lim.Left, lim.Right - 1);
        const int y = std::clamp(static_cast<int>(std::floor(Y + 0.5f)), lim.Top, lim.Bottom - 1);
        return Src.Pixel(x, y);
    }
    // The draft kind also comes here: a lone point has no scale from which to size a box.
    return Bilinear(Src, X, Y, lim);
}

void SamplePixels(const TBitmap32& Src, TResamplerKind Kind, const TFloatPoint* P, int N, const TRect& Limit,
                  TColor32* Out) {
    const TRect lim = IntersectRect(Limit, Src.BoundsRect());
    if (lim.IsEmpty()) {
        std::fill(Out, Out + N, TColor32{0});
        return;
    }
    for (int i = 0; i < N; ++i) {
        const float x = P[i].X, y = P[i].Y;
        // Must come before the conversions to int below, which are undefined for NaN.
        if (std::isnan(x) || std::isnan(y)) {
            Out[i] = 0; // no point: nothing to read
            continue;
        }
        if (Kind == rkNearest) {
            const int nx = std::clamp(static_cast<int>(std::floor(x + 0.5f)), lim.Left, lim.Right - 1);
            const int ny = std::clamp(static_cast<int>(std::floor(y + 0.5f)), lim.Top, lim.Bottom - 1);
            Out[i] = Src.Pixel(nx, ny);
        } else {
            Out[i] = Bilinear(Src, x, y, lim);
        }
    }
}

void StretchTransfer(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& SrcRect) {
    if (Src.Empty() || Dst.Empty() || DstRect.IsEmpty() || SrcRect.IsEmpty()) return;
    const TRect s = IntersectRect(SrcRect, Src.BoundsRect());
    if (s.IsEmpty()) return;
    const double scaleX = static_cast<double>(DstRect.Width()) / SrcRect.Width();
    const double scaleY = static_cast<double>(DstRect.Height()) / SrcRect.Height();
    TRect d = DstRect;
    if (s != SrcRect) {
        // Both edges are measured from the uncut rectangles' origin. With ten source columns drawn
        // onto 100 to 120 and only the first eight inside Src, the scale is 2 and the right edge
        // becomes 100 + 16 = 116.
        d.Left = DstRect.Left + static_cast<int>(std::lround((s.Left - SrcRect.Left) * scaleX));
        d.Top = DstRect.Top + static_cast<int>(std::lround((s.Top - SrcRect.Top) * scaleY));
        d.Right = DstRect.Left + static_cast<int>(std::lround((s.Right - SrcRect.Left) * scaleX));
        d.Bottom = DstRect.Top + static_cast<int>(std::lround((s.Bottom - SrcRect.Top) * scaleY));
        if (d.IsEmpty()) return;
    }
    const TRect vis = IntersectRect(d, Dst.ClipRect());
    if (vis.IsEmpty()) return;
    const TDrawMode draw = Src.DrawMode();
    const TCombineMode combine = Src.CombineMode();
    const uint8_t master = Src.MasterAlpha();

    if (d.Width() == s.Width() && d.Height() == s.Height()) {
        for (int y = vis.Top; y < vis.Bottom; ++y) {
            const TColor32* sp = Src.ScanLine(y - d.Top + s.Top) + (vis.Left - d.Left + s.Left);
            TransferLine(sp, Dst.ScanLine(y) + vis.Left, vis.Width(), draw, combine, master);
        }
        return;
    }

    // Taken from the cut rectangles, so the rounded destination still spans exactly the remaining
    // source.
    const double sx = static_cast<double>(s.Width()) / d.Width();
    const double sy = static_cast<double>(s.Height()) / d.Height();
    const TResamplerKind kind = Src.Resampler();
    const bool shrinking = s.Width() > d.Width() || s.Height() > d.Height();
    std::vector<TColor32> line(static_cast<size_t>(vis.Width()));

    // Source columns per destination column, computed once.
    std::vector<int> nearX(line.size()), boxX0(line.size()), boxX1(line.size());
    std::vector<float> linX(line.size());
    for (int x = vis.Left; x < vis.Right; ++x) {
        const size_t i = static_cast<size_t>(x - vis.Left);
        // Measured from d.Left, not vis.Left, so clipping hides columns without shifting the
        // picture.
        const double rel = x - d.Left;
        nearX[i] = std::clamp(s.Left + static_cast<int>(std::floor((rel + 0.5) * sx)), s.Left, s.Right - 1);
        linX[i] = static_cast<float>(s.Left + (rel + 0.5) * sx - 0.5);
        boxX0[i] = std::clamp(s.Left + static_cast<int>(std::floor(rel * sx)), s.Left, s.Right - 1);
        // Boxes are rounded outwards and hold at least one pixel. Shrinking five columns to two
        // gives 0 to 3 and 2 to 5, end excluded; column 2 counts fully in both.
        boxX1[i] = std::clamp(s.Left + static_cast<int>(std::ceil((rel + 1) * sx)), boxX0[i] + 1, s.Right);
    }

    // boxRows holds consecutive source rows starting at boxRowsFrom, one sum per destination
    // column; spareRows keeps dropped vectors so their memory is reused.
    std::deque<std::vector<BoxSum>> boxRows;
    std::vector<std::vector<BoxSum>> spareRows;
    std::vector<BoxSum> prefix;
    int boxRowsFrom = 0;
    for (int y = vis.Top; y < vis.Bottom; ++y) {
        const double rel = y - d.Top;
        if (kind == rkNearest) {
            const int srcY = std::clamp(s.Top + static_cast<int>(std::floor((rel + 0.5) * sy)), s.Top, s.Bottom - 1);
            const TColor32* row = Src.ScanLine(srcY);
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = row[nearX[i]];
        } else if (kind == rkDraft && shrinking) {
            const int y0 = std::clamp(s.Top + static_cast<int>(std::floor(rel * sy)), s.Top, s.Bottom - 1);
            const int y1 = std::clamp(s.Top + static_cast<int>(std::ceil((rel + 1) * sy)), y0 + 1, s.Bottom);
            // Each source row is summed once into its columns' boxes and kept
            // while the next destination rows still reach it.
            while (!boxRows.empty() && boxRowsFrom < y0) {
                spareRows.push_back(std::move(boxRows.front()));
                boxRows.pop_front();
                ++boxRowsFrom;
            }
            // Needed for the first visible row: when the clip hides the top, y0 may lie well below
            // source row 0.
            if (boxRows.empty()) boxRowsFrom = y0;
            while (boxRowsFrom + static_cast<int>(boxRows.size()) < y1) {
                RowPrefix(Src.ScanLine(boxRowsFrom + static_cast<int>(boxRows.size())), s.Left, s.Right, prefix);
                std::vector<BoxSum> cols;
                if (!spareRows.empty()) {
                    cols = std::move(spareRows.back());
                    spareRows.pop_back();
                }
                cols.resize(line.size());
                for (size_t i = 0; i < line.size(); ++i) {
                    const BoxSum& hi = prefix[static_cast<size_t>(boxX1[i] - s.Left)];
                    const BoxSum& lo = prefix[static_cast<size_t>(boxX0[i] - s.Left)];
                    cols[i] = {hi.A - lo.A, hi.R - lo.R, hi.G - lo.G, hi.B - lo.B};
                }
                boxRows.push_back(std::move(cols));
            }
            for (size_t i = 0; i < line.size(); ++i) {
                BoxSum sum;
                for (int r = y0; r < y1; ++r) {
                    const BoxSum& c = boxRows[static_cast<size_t>(r - boxRowsFrom)][i];
                    sum.A += c.A;
                    sum.R += c.R;
                    sum.G += c.G;
                    sum.B += c.B;
                }
                line[i] = BoxMean(sum, static_cast<uint64_t>(boxX1[i] - boxX0[i]) * static_cast<uint64_t>(y1 - y0));
            }
        } else {
            // Reached by the linear kind, and by draft when neither axis shrinks. The half-pixel
            // shifts convert between pixel edges and centres: at half size, destination row 0
            // samples s.Top + 0.5, midway between two source rows.
            const float fy = static_cast<float>(s.Top + (rel + 0.5) * sy - 0.5);
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = Bilinear(Src, linX[i], fy, s);
        }
        TransferLine(line.data(), Dst.ScanLine(y) + vis.Left, vis.Width(), draw, combine, master);
    }
}

} // namespace plat
