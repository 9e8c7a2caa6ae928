#include "platform/graphics/resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plat {

namespace {

// Colour sums weighted by alpha, so that transparent pixels lend no colour.
struct Accum {
    double A = 0, R = 0, G = 0, B = 0, W = 0;
    void Add(TColor32 c, double w) {
        const double a = AlphaComponent(c) * w;
        A += a;
        R += RedComponent(c) * a;
        G += GreenComponent(c) * a;
        B += BlueComponent(c) * a;
        W += w;
    }
    TColor32 Result() const {
        if (W <= 0 || A <= 0) return 0;
        auto ch = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        return Color32(ch(R / A), ch(G / A), ch(B / A), ch(A / W));
    }
};

TColor32 Bilinear(const TBitmap32& Src, float X, float Y, const TRect& Limit) {
    const float cx = std::clamp(X, static_cast<float>(Limit.Left), static_cast<float>(Limit.Right - 1));
    const float cy = std::clamp(Y, static_cast<float>(Limit.Top), static_cast<float>(Limit.Bottom - 1));
    const int x0 = static_cast<int>(std::floor(cx));
    const int y0 = static_cast<int>(std::floor(cy));
    const int x1 = std::min(x0 + 1, Limit.Right - 1);
    const int y1 = std::min(y0 + 1, Limit.Bottom - 1);
    const double fx = cx - x0, fy = cy - y0;
    const TColor32 p00 = Src.Pixel(x0, y0), p10 = Src.Pixel(x1, y0);
    const TColor32 p01 = Src.Pixel(x0, y1), p11 = Src.Pixel(x1, y1);
    if (p00 == p10 && p00 == p01 && p00 == p11) return p00;
    Accum acc;
    acc.Add(p00, (1 - fx) * (1 - fy));
    acc.Add(p10, fx * (1 - fy));
    acc.Add(p01, (1 - fx) * fy);
    acc.Add(p11, fx * fy);
    return acc.Result();
}

// The alpha-weighted mean of a box in whole numbers: the same roundings as
// Accum with unit weights (a quotient of whole numbers is never so near a
// half that the double quotient rounds the other way), at a fraction of the cost.
TColor32 Box(const TBitmap32& Src, int X0, int Y0, int X1, int Y1) {
    uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int y = Y0; y < Y1; ++y) {
        const TColor32* row = Src.ScanLine(y);
        for (int x = X0; x < X1; ++x) {
            const TColor32 c = row[x];
            const uint32_t ca = c >> 24;
            a += ca;
            r += ((c >> 16) & 255) * ca;
            g += ((c >> 8) & 255) * ca;
            b += (c & 255) * ca;
        }
    }
    const uint64_t n = static_cast<uint64_t>(X1 - X0) * static_cast<uint64_t>(Y1 - Y0);
    if (n == 0 || a == 0) return 0;
    auto ch = [](uint64_t Num, uint64_t Den) { return static_cast<uint8_t>(std::min<uint64_t>((2 * Num + Den) / (2 * Den), 255)); };
    return Color32(ch(r, a), ch(g, a), ch(b, a), ch(a, n));
}

} // namespace

const char* ResamplerClassName(TResamplerKind Kind) {
    switch (Kind) {
    case rkLinear: return "TLinearResampler";
    case rkDraft: return "TDraftResampler";
    default: return "TNearestResampler";
    }
}

bool ResamplerKindOfName(const std::string& Name, TResamplerKind& Kind) {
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
        const int x = std::clamp(static_cast<int>(std::floor(X + 0.5f)), lim.Left, lim.Right - 1);
        const int y = std::clamp(static_cast<int>(std::floor(Y + 0.5f)), lim.Top, lim.Bottom - 1);
        return Src.Pixel(x, y);
    }
    return Bilinear(Src, X, Y, lim);
}

void StretchTransfer(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& SrcRect) {
    if (Src.Empty() || Dst.Empty() || DstRect.IsEmpty() || SrcRect.IsEmpty()) return;
    const TRect s = IntersectRect(SrcRect, Src.BoundsRect());
    if (s.IsEmpty()) return;
    const double scaleX = static_cast<double>(DstRect.Width()) / SrcRect.Width();
    const double scaleY = static_cast<double>(DstRect.Height()) / SrcRect.Height();
    TRect d = DstRect;
    if (s != SrcRect) {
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
        const double rel = x - d.Left;
        nearX[i] = std::clamp(s.Left + static_cast<int>(std::floor((rel + 0.5) * sx)), s.Left, s.Right - 1);
        linX[i] = static_cast<float>(s.Left + (rel + 0.5) * sx - 0.5);
        boxX0[i] = std::clamp(s.Left + static_cast<int>(std::floor(rel * sx)), s.Left, s.Right - 1);
        boxX1[i] = std::clamp(s.Left + static_cast<int>(std::ceil((rel + 1) * sx)), boxX0[i] + 1, s.Right);
    }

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
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = Box(Src, boxX0[i], y0, boxX1[i], y1);
        } else {
            const float fy = static_cast<float>(s.Top + (rel + 0.5) * sy - 0.5);
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = Bilinear(Src, linX[i], fy, s);
        }
        TransferLine(line.data(), Dst.ScanLine(y) + vis.Left, vis.Width(), draw, combine, master);
    }
}

} // namespace plat
