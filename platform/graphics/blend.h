// How a source pixel lands on a destination pixel. Pixels are straight
// (not premultiplied) ARGB.
//
// Blend treats the destination as a picture on an opaque ground: the colour
// is interpolated by the source alpha and the alpha composes as "over".
// Merge is the full "over" of two translucent pixels, so the colour of a
// half-transparent destination is weighted by its own alpha. Master alpha
// scales the source alpha first. Opaque copies the source as it is.
#pragma once

#include <cstdint>

#include "platform/graphics/color.h"

namespace plat {

enum TDrawMode { dmOpaque, dmBlend };
enum TCombineMode { cmBlend, cmMerge };

// X / 255 rounded to the nearest integer, for 0 <= X <= 255 * 255.
constexpr uint32_t Div255(uint32_t X) {
    return (X + 128 + ((X + 128) >> 8)) >> 8;
}

inline TColor32 BlendReg(TColor32 F, TColor32 B) {
    const uint32_t a = AlphaComponent(F);
    if (a == 0) return B;
    if (a == 255) return F;
    const uint32_t na = 255 - a;
    // Red and blue side by side in 16-bit lanes; each lane stays below 65536.
    uint32_t rb = (F & 0x00FF00FFu) * a + (B & 0x00FF00FFu) * na + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    const uint32_t g = Div255(GreenComponent(F) * a + GreenComponent(B) * na);
    const uint32_t ra = a + Div255(AlphaComponent(B) * na);
    return (ra << 24) | rb | (g << 8);
}

inline TColor32 BlendRegEx(TColor32 F, TColor32 B, uint8_t MasterAlpha) {
    if (MasterAlpha != 255) F = SetAlpha(F, static_cast<uint8_t>(Div255(AlphaComponent(F) * MasterAlpha)));
    return BlendReg(F, B);
}

inline TColor32 MergeReg(TColor32 F, TColor32 B) {
    const uint32_t a = AlphaComponent(F);
    const uint32_t ba = AlphaComponent(B);
    if (a == 0) return B;
    if (a == 255 || ba == 0) return F;
    if (ba == 255) return BlendReg(F, B);
    // Weights scaled by 255: the source's own and what the destination shows through it.
    const uint32_t wf = a * 255;
    const uint32_t wb = ba * (255 - a);
    const uint32_t den = wf + wb;
    auto mix = [&](uint32_t fc, uint32_t bc) { return (fc * wf + bc * wb + den / 2) / den; };
    const uint32_t r = mix(RedComponent(F), RedComponent(B));
    const uint32_t g = mix(GreenComponent(F), GreenComponent(B));
    const uint32_t b = mix(BlueComponent(F), BlueComponent(B));
    const uint32_t ra = Div255(den);
    return (ra << 24) | (r << 16) | (g << 8) | b;
}

inline TColor32 MergeRegEx(TColor32 F, TColor32 B, uint8_t MasterAlpha) {
    if (MasterAlpha != 255) F = SetAlpha(F, static_cast<uint8_t>(Div255(AlphaComponent(F) * MasterAlpha)));
    return MergeReg(F, B);
}

inline TColor32 CombineReg(TColor32 F, TColor32 B, TCombineMode Mode, uint8_t MasterAlpha = 255) {
    return Mode == cmMerge ? MergeRegEx(F, B, MasterAlpha) : BlendRegEx(F, B, MasterAlpha);
}

// One pixel as a bitmap copy puts it: opaque copies, blend combines.
inline TColor32 TransferPixel(TColor32 F, TColor32 B, TDrawMode Draw, TCombineMode Combine, uint8_t MasterAlpha) {
    return Draw == dmOpaque ? F : CombineReg(F, B, Combine, MasterAlpha);
}

// A run of pixels with the same rules.
void TransferLine(const TColor32* Src, TColor32* Dst, int Count, TDrawMode Draw, TCombineMode Combine,
                  uint8_t MasterAlpha);

} // namespace plat
