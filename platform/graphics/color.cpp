/*
 * Converts between VCL colours, which keep red in the low byte, and ARGB pixels, which keep blue
 * there. System colours are looked up in a fixed table by ColorToRGB, which Color32 goes through
 * first.
 */
#include "platform/graphics/color.h"

namespace plat {

namespace {

// The stock colours of a current desktop theme, as 0xRRGGBB.
constexpr uint32_t kSystemColors[31] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

} // namespace

TColor ColorToRGB(TColor Color) {
    // A set top bit makes system colours negative. clNone is positive, so it falls through and
    // comes out as white.
    if (Color < 0) {
        const int index = Color & 0xFF;
        // Indexes beyond the table give black. Index 13 holds 0x0078D7, which the swap below
        // returns as 0xD77800.
        const uint32_t rgb = index < 31 ? kSystemColors[index] : 0;
        // TColor keeps red in the low byte.
        return static_cast<TColor>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    }
    return Color & 0xFFFFFF;
}

TColor32 Color32(TColor WinColor) {
    const TColor rgb = ColorToRGB(WinColor);
    return Color32(static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16));
}

TColor32 Color32(TColor WinColor, uint8_t Alpha) {
    const TColor32 c = Color32(WinColor);
    return Alpha == 255 ? c : SetAlpha(c, Alpha);
}

TColor WinColor(TColor32 Color) {
    return static_cast<TColor>(RedComponent(Color) | (GreenComponent(Color) << 8) | (BlueComponent(Color) << 16));
}

} // namespace plat
