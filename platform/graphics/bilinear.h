// The bilinear sample shared by the stretched copies and the transforms.
// Inside the graphics layer only: callers that need every pixel of a row
// inline it rather than pay a call per pixel.
#pragma once

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/graphics/bitmap32.h"

namespace plat {

// Colour sums weighted by alpha, so that transparent pixels lend no colour.
struct TWeightedSum {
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
        // std::lround (halves away from zero) without the library call.
        auto ch = [](double v) {
            long t = static_cast<long>(v);
            if (v >= 0) {
                if (v - static_cast<double>(t) >= 0.5) ++t;
            } else if (static_cast<double>(t) - v >= 0.5) {
                --t;
            }
            return static_cast<uint8_t>(std::clamp(t, 0L, 255L));
        };
        return Color32(ch(R / A), ch(G / A), ch(B / A), ch(A / W));
    }
};

[[gnu::always_inline]] inline TColor32 Bilinear(const TBitmap32& Src, float X, float Y, const TRect& Limit) {
    const float cx = std::clamp(X, static_cast<float>(Limit.Left), static_cast<float>(Limit.Right - 1));
    const float cy = std::clamp(Y, static_cast<float>(Limit.Top), static_cast<float>(Limit.Bottom - 1));
    // Not below the limit, which lies in the bitmap: truncation is the floor.
    const int x0 = static_cast<int>(cx);
    const int y0 = static_cast<int>(cy);
    const int x1 = std::min(x0 + 1, Limit.Right - 1);
    const int y1 = std::min(y0 + 1, Limit.Bottom - 1);
    const double fx = cx - x0, fy = cy - y0;
    const TColor32* r0 = Src.Bits() + static_cast<size_t>(y0) * static_cast<size_t>(Src.Width());
    const TColor32* r1 = Src.Bits() + static_cast<size_t>(y1) * static_cast<size_t>(Src.Width());
    const TColor32 p00 = r0[x0], p10 = r0[x1];
    const TColor32 p01 = r1[x0], p11 = r1[x1];
    if (p00 == p10 && p00 == p01 && p00 == p11) return p00;
    // What the sums below come to, without them: four clear pixels give
    // nothing, and a point on a pixel centre gives that pixel (nothing when
    // it is clear).
    if (((p00 | p10 | p01 | p11) >> 24) == 0) return 0;
    if (fx == 0 && fy == 0) return (p00 >> 24) != 0 ? p00 : 0;
#ifdef __SSE2__
    // TWeightedSum two channels at a time: the same products, sums, quotients
    // and roundings, in the same order.
    __m128d ar = _mm_setzero_pd(), gb = _mm_setzero_pd();
    double w = 0;
    const auto add = [&](TColor32 C, double Weight) {
        const __m128d a = _mm_set1_pd(AlphaComponent(C) * Weight);
        ar = _mm_add_pd(ar, _mm_mul_pd(_mm_set_pd(RedComponent(C), 1.0), a));
        gb = _mm_add_pd(gb, _mm_mul_pd(_mm_set_pd(BlueComponent(C), GreenComponent(C)), a));
        w += Weight;
    };
    add(p00, (1 - fx) * (1 - fy));
    add(p10, fx * (1 - fy));
    add(p01, (1 - fx) * fy);
    add(p11, fx * fy);
    const double a = _mm_cvtsd_f64(ar);
    if (w <= 0 || a <= 0) return 0;
    const __m128d aa = _mm_set1_pd(a);
    const __m128d rg = _mm_div_pd(_mm_shuffle_pd(ar, gb, 1), aa);               // R / A, G / A
    const __m128d ba = _mm_div_pd(_mm_shuffle_pd(gb, ar, 1), _mm_set_pd(w, a)); // B / A, A / W
    // Quotients of sums that are not negative: truncated, then up at a half.
    const auto round = [](__m128d V) {
        const __m128i t = _mm_cvttpd_epi32(V);
        const __m128d up = _mm_cmpge_pd(_mm_sub_pd(V, _mm_cvtepi32_pd(t)), _mm_set1_pd(0.5));
        return _mm_sub_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
    };
    const __m128i q0 = round(rg), q1 = round(ba);
    const auto ch = [](int V) { return static_cast<uint8_t>(std::clamp(V, 0, 255)); };
    return Color32(ch(_mm_cvtsi128_si32(q0)), ch(_mm_cvtsi128_si32(_mm_srli_si128(q0, 4))), ch(_mm_cvtsi128_si32(q1)),
                   ch(_mm_cvtsi128_si32(_mm_srli_si128(q1, 4))));
#else
    TWeightedSum acc;
    acc.Add(p00, (1 - fx) * (1 - fy));
    acc.Add(p10, fx * (1 - fy));
    acc.Add(p01, (1 - fx) * fy);
    acc.Add(p11, fx * fy);
    return acc.Result();
#endif
}

} // namespace plat
