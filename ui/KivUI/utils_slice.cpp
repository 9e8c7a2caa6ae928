// Rectangle helpers, pixel operations, strip slicing and the text hash.
#include <algorithm>
#include <array>
#include <cctype>

#include "platform/rtl/md5.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/utils.h"

namespace kiv {

namespace {

using plat::AlphaComponent;
using plat::BlueComponent;
using plat::Color32;
using plat::GreenComponent;
using plat::RedComponent;

// Built on the first call and shared afterwards; C++ sets up a local static once even when threads
// race for it. Row i holds i * j / 255 for each j, cut rather than rounded: row 128, column 128 is
// 16384 / 255 = 64.
const std::array<uint8_t, 256 * 256>& Table() {
    static const auto table = [] {
        std::array<uint8_t, 256 * 256> t{};
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j)
                t[static_cast<size_t>(i * 256 + j)] = static_cast<uint8_t>(i * j / 255);
        return t;
    }();
    return table;
}

void Piece(TBitmap32& Dst, const TBitmap32& Src, const TRect& D, const TRect& S) {
    // Degenerate pieces (a cap wider than the target) are skipped by the copy.
    Dst.Draw(D, S, Src);
}

bool Drawable(const TBitmap32& Dst, const TBitmap32& Src, const TRect& DstRect, const TRect& SrcRect) {
    return !Dst.Empty() && !Src.Empty() && !DstRect.IsEmpty() && !SrcRect.IsEmpty();
}

// Frame Index of a strip of FrameW-wide frames inside Area; false when the
// index lies outside the strip.
bool FrameOf(const TRect& Area, int FrameW, int Index, TRect& Frame) {
    if (FrameW <= 0 || Index < 0) return false;
    // Computed in 64 bits so that a large Index cannot overflow before the range test. Only the
    // left edge is tested: with Area from 0 to 100 and FrameW 30, index 3 gives 90 to 120, while
    // index 4 starts at 120 and is refused.
    const int64_t left = static_cast<int64_t>(Area.Left) + static_cast<int64_t>(FrameW) * Index;
    if (left >= Area.Right) return false;
    Frame = {static_cast<int>(left), Area.Top, static_cast<int>(left + FrameW), Area.Bottom};
    return true;
}

// x1, y1, x2 and y2 are cut positions counted from the top left of S, not border widths. The far
// caps are therefore sw - x2 and sh - y2 thick and keep that size in D.
void NineSlice(TBitmap32& Dst, const TBitmap32& Src, int x1, int y1, int x2, int y2, const TRect& D, const TRect& S) {
    const int sw = S.Width(), sh = S.Height();
    const int sx[4] = {S.Left, S.Left + x1, S.Left + x2, S.Right};
    const int sy[4] = {S.Top, S.Top + y1, S.Top + y2, S.Bottom};
    // Cutting a 30 pixel wide S at 10 and 20 for a D from 0 to 100 gives 0, 10, 90, 100: both caps
    // stay 10 wide and the middle grows from 10 to 80.
    const int dx[4] = {D.Left, D.Left + x1, D.Right + x2 - sw, D.Right};
    const int dy[4] = {D.Top, D.Top + y1, D.Bottom + y2 - sh, D.Bottom};
    auto cell = [&](int c, int r) {
        Piece(Dst, Src, {dx[c], dy[r], dx[c + 1], dy[r + 1]}, {sx[c], sy[r], sx[c + 1], sy[r + 1]});
    };
    // top-left, top, top-right, left, bottom-left, bottom, bottom-right, right, centre
    cell(0, 0);
    cell(1, 0);
    cell(2, 0);
    cell(0, 1);
    cell(0, 2);
    cell(1, 2);
    cell(2, 2);
    cell(2, 1);
    cell(1, 1);
}

void HorzThree(TBitmap32& Dst, const TBitmap32& Src, int x1, int x2, const TRect& D, const TRect& S) {
    if (x1 >= x2) return Piece(Dst, Src, D, S);
    const int sw = S.Width();
    Piece(Dst, Src, {D.Left, D.Top, D.Left + x1, D.Bottom}, {S.Left, S.Top, S.Left + x1, S.Bottom});
    Piece(Dst, Src, {D.Left + x1, D.Top, D.Right + x2 - sw, D.Bottom}, {S.Left + x1, S.Top, S.Left + x2, S.Bottom});
    Piece(Dst, Src, {D.Right + x2 - sw, D.Top, D.Right, D.Bottom}, {S.Left + x2, S.Top, S.Right, S.Bottom});
}

// Unlike HorzThree, equal cuts still slice here, with a middle that has no source rows. A caller
// that wants equal cuts stretched has to test for them first.
void VertThree(TBitmap32& Dst, const TBitmap32& Src, int y1, int y2, const TRect& D, const TRect& S) {
    if (y1 > y2) return Piece(Dst, Src, D, S);
    const int sh = S.Height();
    Piece(Dst, Src, {D.Left, D.Top, D.Right, D.Top + y1}, {S.Left, S.Top, S.Right, S.Top + y1});
    Piece(Dst, Src, {D.Left, D.Top + y1, D.Right, D.Bottom + y2 - sh}, {S.Left, S.Top + y1, S.Right, S.Top + y2});
    Piece(Dst, Src, {D.Left, D.Bottom + y2 - sh, D.Right, D.Bottom}, {S.Left, S.Top + y2, S.Right, S.Bottom});
}

// Trunc(Value x Factor), kept inside int for absurd factors.
int Scaled(int Value, double Factor) {
    const double v = Value * Factor;
    // Written as a negated comparison so that NaN lands here too, where v != v picks it out and
    // yields 0. The limits matter because converting a double outside the int range is undefined.
    // In range the fraction is dropped: 7 at 1.5 is 10.5 and gives 10.
    if (!(v > -1e9)) return v != v ? 0 : -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(v);
}

// The eight border pieces of S (widths L, T, R, B) around D, scaled.
void NineBorder(TBitmap32& Dst, const TBitmap32& Src, const TRect& M, const TRect& S, const TRect& D, double F) {
    // M holds border widths in source pixels, unlike the cut positions NineSlice takes. Only the
    // target side is scaled: with M.Left = M.Right = 4, F = 1.5 and a D 100 wide, the top edge
    // piece runs from 6 to 94. The centre of D is left as it is.
    const int l = M.Left, t = M.Top, r = M.Right, b = M.Bottom;
    const int sw = S.Width(), sh = S.Height();
    const int l2 = Scaled(l, F), t2 = Scaled(t, F), r2 = Scaled(r, F), b2 = Scaled(b, F);
    const int w = D.Width(), h = D.Height();
    auto piece = [&](TRect d, TRect s) { Piece(Dst, Src, d.Offset(D.Left, D.Top), s.Offset(S.Left, S.Top)); };
    piece({0, 0, l2, t2}, {0, 0, l, t});
    piece({l2, 0, w - r2, t2}, {l, 0, sw - r, t});
    piece({w - r2, 0, w, t2}, {sw - r, 0, sw, t});
    piece({0, t2, l2, h - b2}, {0, t, l, sh - b});
    piece({0, h - b2, l2, h}, {0, sh - b, l, sh});
    piece({l2, h - b2, w - r2, h}, {l, sh - b, sw - r, sh});
    piece({w - r2, h - b2, w, h}, {sw - r, sh - b, sw, sh});
    piece({w - r2, t2, w, h - b2}, {sw - r, t, sw, sh - b});
}

} // namespace

uint8_t MulTable(uint8_t I, uint8_t J) {
    return Table()[static_cast<size_t>(I) * 256 + J];
}

bool RectsIntersect(const TRect& A, const TRect& B) {
    return !plat::IntersectRect(A, B).IsEmpty();
}

// True when the shared area is more than half of either rectangle, so a small one inside a big one
// counts: 10 x 10 inside 100 x 100 gives 1.0 and 0.01. Exactly half does not count.
bool RectsOverlapHalf(const TRect& A, const TRect& B) {
    const TRect i = plat::IntersectRect(A, B);
    // This also guards the divisions below: a shared area that is not empty means both rectangles
    // have an area above zero.
    if (i.IsEmpty()) return false;
    const double ai = static_cast<double>(i.Width()) * i.Height();
    const double aa = static_cast<double>(A.Width()) * A.Height();
    const double ab = static_cast<double>(B.Width()) * B.Height();
    return ai / aa > 0.5 || ai / ab > 0.5;
}

bool IsUIRectSet(const TKivUIRect& R) {
    return R.Left() > 0 || R.Top() > 0 || R.Right() > 0 || R.Bottom() > 0;
}

// One edge above zero is enough, so this is no test for an empty area: {0, 0, 5, 0} counts as set,
// while all edges at zero or below do not.
bool IsRectSet(const TRect& R) {
    return R.Left > 0 || R.Top > 0 || R.Right > 0 || R.Bottom > 0;
}

// Scales colour and alpha together by V / 255, which suits pixels whose colour is already
// multiplied by alpha. Colour is rounded and alpha is cut: 101 at V = 128 is 50.7, giving 51 as
// colour and 50 as alpha.
void ScaleAlpha32(TBitmap32& Bitmap, const TRect& Rect, uint8_t V) {
    const TRect r = plat::IntersectRect(Rect, Bitmap.BoundsRect());
    auto ch = [V](uint8_t c) { return static_cast<uint8_t>(plat::Round(V * c / 255.0)); };
    for (int y = r.Top; y < r.Bottom; ++y) {
        TColor32* p = Bitmap.ScanLine(y);
        for (int x = r.Left; x < r.Right; ++x) {
            const TColor32 c = p[x];
            p[x] = Color32(ch(RedComponent(c)), ch(GreenComponent(c)), ch(BlueComponent(c)),
                           static_cast<uint8_t>(V * AlphaComponent(c) / 255));
        }
    }
}

// A pixel with zero colour becomes fully transparent, opaque black included, so a picture that
// needs real black must not go through here.
void ClearBlackAlpha32(TBitmap32& Bitmap) {
    TColor32* p = Bitmap.Bits();
    const size_t n = static_cast<size_t>(Bitmap.Width()) * static_cast<size_t>(Bitmap.Height());
    for (size_t i = 0; i < n; ++i)
        if ((p[i] & 0x00FFFFFFu) == 0) p[i] = 0;
}

// Alpha selects the table row in which each colour channel is looked up; alpha itself stays. Run
// it once per picture, as a second pass darkens again: 200 at alpha 128 becomes 100, then 50.
void PremultiplyAlpha32(TBitmap32& Bitmap) {
    TColor32* p = Bitmap.Bits();
    const size_t n = static_cast<size_t>(Bitmap.Width()) * static_cast<size_t>(Bitmap.Height());
    const auto& t = Table();
    for (size_t i = 0; i < n; ++i) {
        const TColor32 c = p[i];
        const size_t a = static_cast<size_t>(AlphaComponent(c)) * 256;
        p[i] = Color32(t[a + RedComponent(c)], t[a + GreenComponent(c)], t[a + BlueComponent(c)], AlphaComponent(c));
    }
}

void Grayscale32(TBitmap32& Bitmap) {
    TColor32* p = Bitmap.Bits();
    const size_t n = static_cast<size_t>(Bitmap.Width()) * static_cast<size_t>(Bitmap.Height());
    for (size_t i = 0; i < n; ++i) {
        const TColor32 c = p[i];
        if (AlphaComponent(c) == 0) continue;
        const auto g = static_cast<uint8_t>(
            plat::Round(0.3 * RedComponent(c) + 0.59 * GreenComponent(c) + 0.11 * BlueComponent(c)));
        p[i] = Color32(g, g, g, AlphaComponent(c));
    }
}

// Takes over only the alpha; the colours in Dst stay. Pixels are paired one to one without
// scaling, so rectangles of different size are refused, and pairs that lie outside either bitmap
// are skipped.
void CopyAlphaRect32(TBitmap32& Dst, const TBitmap32& Src, const TRect& DstRect, const TRect& SrcRect) {
    if (DstRect.Width() != SrcRect.Width() || DstRect.Height() != SrcRect.Height()) return;
    for (int y = 0; y < DstRect.Height(); ++y) {
        const int dy = DstRect.Top + y, sy = SrcRect.Top + y;
        if (dy < 0 || dy >= Dst.Height() || sy < 0 || sy >= Src.Height()) continue;
        TColor32* d = Dst.ScanLine(dy);
        const TColor32* s = Src.ScanLine(sy);
        for (int x = 0; x < DstRect.Width(); ++x) {
            const int dx = DstRect.Left + x, sx = SrcRect.Left + x;
            if (dx < 0 || dx >= Dst.Width() || sx < 0 || sx >= Src.Width()) continue;
            d[dx] = plat::SetAlpha(d[dx], AlphaComponent(s[sx]));
        }
    }
}

// Writes a mirrored copy of the bottom rows of Src into Dst, fading downwards. Dst is resized and
// cleared before Src is read, so the two must be different bitmaps. Rect gives the largest size
// and the left edge in Src; its top plays no part.
void MakeReflection32(const TBitmap32& Src, TBitmap32& Dst, const TRect& Rect, uint8_t Fade) {
    const int sw = Src.Width(), sh = Src.Height();
    if (sw <= 0 || sh <= 0) return;
    const int w = std::min(sw - 1, Rect.Width());
    // Fade shortens the reflection as well as weakening it: 100 rows at Fade 51 lose 51 * 100 /
    // 255 = 20, leaving at most 80. At Fade 255 no row is left, and the return below keeps Dst as
    // it was.
    const int h = std::min(sh - Fade * sh / 255, Rect.Height());
    if (w <= 0 || h <= 0) return;
    Dst.SetSize(w, h);
    Dst.Clear(0);
    // The lowest row that shows anything, looking at no more rows than the reflection holds.
    int lowest = -1;
    for (int y = sh - 1; y >= sh - h && lowest < 0; --y) {
        const TColor32* s = Src.ScanLine(y);
        for (int x = 0; x < sw; ++x)
            if (AlphaComponent(s[x]) > 0) {
                lowest = y;
                break;
            }
    }
    if (lowest < 0) return;
    const int left = std::max(0, Rect.Left);
    const int count = std::min(w, sw - left);
    for (int j = 0; j < h; ++j) {
        // Mirroring starts at the lowest visible row, so the reflection touches the shape even
        // when Src has empty rows below it.
        const int sy = lowest - j;
        if (sy < sh - h || sy < 0) break;
        // Falls steadily from row to row: with 100 source rows and Fade 51 it is 204 at j = 0, 102
        // at j = 40 and 0 at j = 80.
        const int fade = std::min(255, (sh - j) * 255 / sh - Fade);
        if (fade <= 0) break;
        const TColor32* s = Src.ScanLine(sy) + left;
        TColor32* d = Dst.ScanLine(j);
        for (int x = 0; x < count; ++x) {
            const TColor32 c = s[x];
            const uint32_t a = AlphaComponent(c);
            d[x] = a > 0 ? plat::SetAlpha(c, static_cast<uint8_t>(static_cast<uint32_t>(fade) * a / 255)) : c;
        }
    }
}

void DrawStripFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& DstRect, int Index) {
    TRect frame;
    if (!FrameOf(Src.BoundsRect(), FrameW, Index, frame) || !Drawable(Dst, Src, DstRect, frame)) return;
    Piece(Dst, Src, DstRect, frame);
}

void DrawStripFrameInRect(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& DstRect, const TRect& SrcArea,
                          int Index) {
    TRect frame;
    if (!FrameOf(SrcArea, FrameW, Index, frame) || !Drawable(Dst, Src, DstRect, frame)) return;
    Piece(Dst, Src, DstRect, frame);
}

// Split.Left and Split.Right count from the left edge of the chosen frame, not of the bitmap, so
// one Split fits every frame. Split.Top and Split.Bottom are not used.
void DrawThreeSliceFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& Split, const TRect& DstRect,
                         const TRect& SrcArea, int Index) {
    TRect frame;
    if (!FrameOf(SrcArea, FrameW, Index, frame) || !Drawable(Dst, Src, DstRect, frame)) return;
    HorzThree(Dst, Src, Split.Left, Split.Right, DstRect, frame);
}

void DrawVertThreeSliceFrame(TBitmap32& Dst, const TBitmap32& Src, int FrameW, const TRect& Split, const TRect& DstRect,
                             const TRect& SrcArea, int Index) {
    TRect frame;
    if (!FrameOf(SrcArea, FrameW, Index, frame) || !Drawable(Dst, Src, DstRect, frame)) return;
    if (Split.Top >= Split.Bottom) return Piece(Dst, Src, DstRect, frame);
    // FrameOf keeps top and bottom, so SrcArea.Height() is also the frame's height. A frame 30
    // high in a target 20 high takes the path below and reaches 10 pixels above DstRect.Top.
    if (DstRect.Height() > SrcArea.Height()) return VertThree(Dst, Src, Split.Top, Split.Bottom, DstRect, frame);
    // Not taller than the frame: its own height, standing on the target's bottom.
    Piece(Dst, Src, {DstRect.Left, DstRect.Bottom - frame.Height(), DstRect.Right, DstRect.Bottom}, frame);
}

void DrawHorzThreeSlice32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                          const TRect& SrcRect) {
    if (!Drawable(Dst, Src, DstRect, SrcRect)) return;
    HorzThree(Dst, Src, Split.Left, Split.Right, DstRect, SrcRect);
}

void DrawVerSplit32(TBitmap32& Dst, const TBitmap32& Src, const TKivVerSplit& Split, const TRect& DstRect) {
    if (!Drawable(Dst, Src, DstRect, Src.BoundsRect()) || Split.Y1() > Split.Y2()) return;
    VertThree(Dst, Src, Split.Y1(), Split.Y2(), DstRect, Src.BoundsRect());
}

// Returns false without drawing when either pair of cuts leaves no middle or when a bitmap or
// rectangle is empty, so a caller can choose another way.
bool DrawSkinNineSlice(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                       const TRect& SrcRect) {
    if (Split.Left >= Split.Right || Split.Top >= Split.Bottom) return false;
    if (!Drawable(Dst, Src, DstRect, SrcRect)) return false;
    NineSlice(Dst, Src, Split.Left, Split.Top, Split.Right, Split.Bottom, DstRect, SrcRect);
    return true;
}

// Margins is handed on as the Split, so its right and bottom are cut positions inside the frame,
// not border widths.
void DrawNineSliceFrameByRect(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& DstRect,
                              const TRect& SrcArea, int Count, int Index) {
    if (Count <= 0 || Index >= Count) return;
    TRect frame;
    // The division drops the remainder: 100 pixels for 3 frames gives 33 each, starting at 0, 33
    // and 66, with the last column unused. FrameOf refuses a negative Index and the zero width
    // that comes from more frames than pixels.
    if (!FrameOf(SrcArea, SrcArea.Width() / Count, Index, frame)) return;
    DrawSkinNineSlice(Dst, Src, Margins, DstRect, frame);
}

void DrawNineSliceFrame(TBitmap32& Dst, const TBitmap32& Src, const TKivUIRect& Margins, const TRect& DstRect,
                        const TRect& SrcArea, int Count, int Index) {
    DrawNineSliceFrameByRect(Dst, Src, Margins.GetRect(), DstRect, SrcArea, Count, Index);
}

// The cuts decide the slicing: no pair stretches the whole part, one pair slices along that axis,
// two pairs slice into nine. Split counts from the part's own corner, so it holds for the rounded
// copy too.
void DrawSkinPart32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                    const TRect& SrcRect, double Radius) {
    if (!Drawable(Dst, Src, DstRect, SrcRect)) return;
    const TBitmap32* src = &Src;
    TRect s = SrcRect;
    // Declared outside the branch because src points at this copy until the last draw.
    std::unique_ptr<TBitmap32> rounded;
    if (Radius != 0) {
        rounded = std::make_unique<TBitmap32>(SrcRect.Width(), SrcRect.Height());
        // The pixels as they are: Src's draw mode must not mix them with anything.
        for (int y = 0; y < rounded->Height(); ++y)
            for (int x = 0; x < rounded->Width(); ++x)
                rounded->Pixel(x, y) = Src.PixelS(SrcRect.Left + x, SrcRect.Top + y);
        rounded->SetDrawMode(plat::dmBlend);
        rounded->SetCombineMode(plat::cmMerge);
        RoundCornersAlpha32(*rounded, Radius, plat::clBlack, rounded->BoundsRect());
        src = rounded.get();
        s = rounded->BoundsRect();
    }
    const int sw = s.Width(), sh = s.Height();
    if (Split.Top == Split.Bottom || Split.Left == Split.Right) {
        if (Split.Left != Split.Right)
            HorzThree(Dst, *src, Split.Left, Split.Right, DstRect, s);
        else if (Split.Top == Split.Bottom)
            Piece(Dst, *src, DstRect, s);
        else
            VertThree(Dst, *src, Split.Top, Split.Bottom, DstRect, s);
        return;
    }
    // A target smaller than the fixed parts gets the whole picture stretched.
    if (DstRect.Height() < sh + Split.Top - Split.Bottom || DstRect.Width() < sw + Split.Left - Split.Right)
        Piece(Dst, *src, DstRect, s);
    else
        DrawSkinNineSlice(Dst, *src, Split, DstRect, s);
}

void DrawScaledNineBorder32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, double Factor) {
    if (Dst.Empty() || Src.Empty()) return;
    NineBorder(Dst, Src, Margins, Src.BoundsRect(), Dst.BoundsRect(), Factor);
}

void DrawScaledNineBorderAt32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& SrcRect,
                              const TRect& DstRect, double Factor) {
    if (!Drawable(Dst, Src, DstRect, SrcRect)) return;
    NineBorder(Dst, Src, Margins, SrcRect, DstRect, Factor);
}

void DrawScaledNineBorderPart32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Margins, const TRect& SrcRect,
                                double Factor) {
    if (!Drawable(Dst, Src, Dst.BoundsRect(), SrcRect)) return;
    NineBorder(Dst, Src, Margins, SrcRect, Dst.BoundsRect(), Factor);
}

// Inner holds cut positions counted from the corner of SrcRect, while Outer holds the width to
// leave out on each side. The strip left out is scaled too, so a margin of Dst around the picture
// stays untouched.
void DrawScaledNineSliceInset32(TBitmap32& Dst, const TBitmap32& Src, const TRect& Inner, const TRect& Outer,
                                const TRect& SrcRect, double Factor) {
    if (!Drawable(Dst, Src, Dst.BoundsRect(), SrcRect)) return;
    const int sw = SrcRect.Width(), sh = SrcRect.Height();
    const int w = Dst.Width(), h = Dst.Height();
    const int sx[4] = {Outer.Left, Inner.Left, Inner.Right, sw - Outer.Right};
    const int sy[4] = {Outer.Top, Inner.Top, Inner.Bottom, sh - Outer.Bottom};
    // With sw = 40, Outer 2 on both sides, Inner from 10 to 30, Factor 2 and w = 200, the source
    // cuts are 2, 10, 30, 38 and the target cuts 4, 20, 180, 196.
    const int dx[4] = {Scaled(Outer.Left, Factor), Scaled(Inner.Left, Factor), w - Scaled(sw - Inner.Right, Factor),
                       w - Scaled(Outer.Right, Factor)};
    const int dy[4] = {Scaled(Outer.Top, Factor), Scaled(Inner.Top, Factor), h - Scaled(sh - Inner.Bottom, Factor),
                       h - Scaled(Outer.Bottom, Factor)};
    auto cell = [&](int c, int r) {
        Piece(Dst, Src, {dx[c], dy[r], dx[c + 1], dy[r + 1]},
              TRect{sx[c], sy[r], sx[c + 1], sy[r + 1]}.Offset(SrcRect.Left, SrcRect.Top));
    };
    // top-left, top, top-right, left, bottom-left, bottom, right, bottom-right, centre
    cell(0, 0);
    cell(1, 0);
    cell(2, 0);
    cell(0, 1);
    cell(0, 2);
    cell(1, 2);
    cell(2, 1);
    cell(2, 2);
    cell(1, 1);
}

std::string GetStrMD5(const std::string& Text) {
    std::string hex = plat::MD5Hex(Text);
    // Text compared with this hash must be in upper case as well. The unsigned char parameter
    // matters, because toupper is undefined for negative char values.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

} // namespace kiv
