/*
 * Blurs a rectangle of a bitmap by running three box averages over rows and columns of each
 * channel, with colours weighted by alpha. BlurArea only reads the bitmap and returns its result
 * in a separate buffer. The rectangle form copies that buffer back whole, while the polygon form
 * uses a coverage mask to choose between old and blurred pixels.
 */
#include "platform/graphics/blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/graphics/coverage.h"

namespace plat {

namespace {

// Box half-widths of three passes whose sum approximates a Gaussian of Sigma.
void BoxRadii(double Sigma, int Radii[3]) {
    // A box of width w has variance (w * w - 1) / 12, so this is the width at which three equal
    // boxes match the Gaussian. Sigma 2 gives the root of 17, about 4.12.
    const double ideal = std::sqrt(12.0 * Sigma * Sigma / 3 + 1);
    int wl = static_cast<int>(std::floor(ideal));
    // Only an odd width has a centre pixel, so 4 drops to 3 and the wider box becomes 5.
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * Sigma * Sigma - 3.0 * wl * wl - 4.0 * wl - 3) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    for (int i = 0; i < 3; ++i)
        Radii[i] = ((i < m ? wl : wu) - 1) / 2;
}

// One box pass over Count values Step apart, edges extended.
void BoxPass(const float* Src, float* Dst, int Count, int Step, int Radius) {
    // A zero radius still has to copy, because the caller reads the result from Dst.
    if (Radius <= 0) {
        for (int i = 0; i < Count; ++i)
            Dst[i * Step] = Src[i * Step];
        return;
    }
    const float scale = 1.0f / static_cast<float>(2 * Radius + 1);
    auto at = [&](int i) { return Src[std::clamp(i, 0, Count - 1) * Step]; };
    float sum = 0;
    for (int i = -Radius; i <= Radius; ++i)
        sum += at(i);
    for (int i = 0; i < Count; ++i) {
        Dst[i * Step] = sum * scale;
        // Slides the window by one value, so the cost does not grow with the radius. Radius 1 over
        // 0, 0, 9 gives 0, 3, 6. Src and Dst must be separate, since values behind the current one
        // are read again.
        sum += at(i + Radius + 1) - at(i - Radius);
    }
}

// Blurs R of Bitmap into Out (premultiplied floats are used inside so that
// transparent pixels lend no colour).
void BlurArea(const TBitmap32& Bitmap, float Radius, const TRect& R, std::vector<TColor32>& Out) {
    const int w = R.Width(), h = R.Height();
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<float> ch[4], tmp(n);
    for (auto& c : ch)
        c.resize(n);
    for (int y = 0; y < h; ++y) {
        const TColor32* row = Bitmap.ScanLine(R.Top + y) + R.Left;
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const float a = AlphaComponent(row[x]);
            ch[0][i] = a;
            ch[1][i] = RedComponent(row[x]) * a / 255.0f;
            ch[2][i] = GreenComponent(row[x]) * a / 255.0f;
            ch[3][i] = BlueComponent(row[x]) * a / 255.0f;
        }
    }
    int radii[3];
    BoxRadii(Radius / 2.0, radii);
    for (auto& c : ch) {
        for (int pass = 0; pass < 3; ++pass) {
            // Rows go from the channel into tmp and columns come back, so each pass ends with its
            // result in the channel.
            for (int y = 0; y < h; ++y)
                BoxPass(c.data() + static_cast<size_t>(y) * w, tmp.data() + static_cast<size_t>(y) * w, w, 1,
                        radii[pass]);
            for (int x = 0; x < w; ++x)
                BoxPass(tmp.data() + x, c.data() + x, h, w, radii[pass]);
        }
    }
    Out.resize(n);
    auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t i = 0; i < n; ++i) {
        const float a = ch[0][i];
        // Such an alpha rounds to 0, and dividing by it below could blow up the colour or divide
        // by zero.
        if (a < 0.5f) {
            Out[i] = 0;
            continue;
        }
        Out[i] = Color32(byte(ch[1][i] * 255 / a), byte(ch[2][i] * 255 / a), byte(ch[3][i] * 255 / a), byte(a));
    }
}

// A + (B - A) * W / 255 on premultiplied values.
TColor32 Mix(TColor32 A, TColor32 B, uint32_t W) {
    // Colours are weighted by alpha as well as by W, so an opaque red mixed at 128 with a
    // transparent pixel stays red and only its alpha falls, to 127.
    const double wb = W / 255.0, wa = 1 - wb;
    const double aa = AlphaComponent(A) * wa, ab = AlphaComponent(B) * wb;
    const double alpha = aa + ab;
    if (alpha < 0.5) return 0;
    auto ch = [&](uint8_t ca, uint8_t cb) {
        return static_cast<uint8_t>(std::clamp(std::lround((ca * aa + cb * ab) / alpha), 0L, 255L));
    };
    return Color32(ch(RedComponent(A), RedComponent(B)), ch(GreenComponent(A), GreenComponent(B)),
                   ch(BlueComponent(A), BlueComponent(B)), static_cast<uint8_t>(std::lround(alpha)));
}

} // namespace

void GaussianBlur(TBitmap32& Bitmap, float Radius) {
    GaussianBlur(Bitmap, Radius, Bitmap.BoundsRect());
}

void GaussianBlur(TBitmap32& Bitmap, float Radius, const TRect& Bounds) {
    const TRect r = IntersectRect(Bounds, Bitmap.BoundsRect());
    // Written as a negated comparison so that a NaN radius is turned away too.
    if (r.IsEmpty() || !(Radius > 0)) return;
    std::vector<TColor32> out;
    BlurArea(Bitmap, Radius, r, out);
    for (int y = r.Top; y < r.Bottom; ++y)
        std::copy_n(out.data() + static_cast<size_t>(y - r.Top) * r.Width(), r.Width(), Bitmap.ScanLine(y) + r.Left);
}

void GaussianBlur(TBitmap32& Bitmap, float Radius, const TArrayOfFloatPoint& Polygon) {
    if (Polygon.size() < 3 || !(Radius > 0) || Bitmap.Empty()) return;
    TCoverageMask mask;
    PolygonCoverage({Polygon}, pfWinding, Bitmap.BoundsRect(), mask);
    const TRect r = mask.Bounds;
    if (r.IsEmpty()) return;
    std::vector<TColor32> out;
    // The whole box is blurred before any pixel is written back, so pixels inside the polygon also
    // take colour from neighbours outside it.
    BlurArea(Bitmap, Radius, r, out);
    for (int y = r.Top; y < r.Bottom; ++y) {
        TColor32* row = Bitmap.ScanLine(y);
        const uint8_t* m = mask.Row(y);
        for (int x = r.Left; x < r.Right; ++x) {
            const uint32_t c = m[x - r.Left];
            const TColor32 blurred = out[static_cast<size_t>(y - r.Top) * r.Width() + (x - r.Left)];
            // Full coverage takes the blurred pixel directly, skipping Mix; zero coverage leaves
            // the pixel untouched.
            if (c == 255)
                row[x] = blurred;
            else if (c > 0)
                row[x] = Mix(row[x], blurred, c);
        }
    }
}

} // namespace plat
