// Colours: the VCL's TColor (0x00BBGGRR, system colours with the top byte
// set, clNone) and the 32-bit straight-alpha ARGB pixel value TColor32.
#pragma once

#include <cstdint>

namespace plat {

using TColor = int32_t;
using TColor32 = uint32_t;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// System colours: the top byte set, the low byte the system colour index.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor SystemColor(int Index) {
    return clSystemColor | Index;
}
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);
constexpr TColor clHotLight = SystemColor(26);
constexpr TColor clGradientActiveCaption = SystemColor(27);
constexpr TColor clGradientInactiveCaption = SystemColor(28);
constexpr TColor clMenuHighlight = SystemColor(29);
constexpr TColor clMenuBar = SystemColor(30);

// A system colour becomes its current RGB value; others keep their low 24 bits.
TColor ColorToRGB(TColor Color);

constexpr TColor32 Color32(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 0xFF) {
    return (static_cast<TColor32>(A) << 24) | (static_cast<TColor32>(R) << 16) | (static_cast<TColor32>(G) << 8) | B;
}
// An opaque pixel value of a VCL colour (system colours resolved).
TColor32 Color32(TColor WinColor);
// The pixel value of a VCL colour with an alpha byte: opaque, then the top
// byte replaced when Alpha is not 255.
TColor32 Color32(TColor WinColor, uint8_t Alpha);
// Back to a VCL colour; the alpha is dropped.
TColor WinColor(TColor32 Color);

constexpr uint8_t AlphaComponent(TColor32 C) {
    return static_cast<uint8_t>(C >> 24);
}
constexpr uint8_t RedComponent(TColor32 C) {
    return static_cast<uint8_t>(C >> 16);
}
constexpr uint8_t GreenComponent(TColor32 C) {
    return static_cast<uint8_t>(C >> 8);
}
constexpr uint8_t BlueComponent(TColor32 C) {
    return static_cast<uint8_t>(C);
}
constexpr TColor32 SetAlpha(TColor32 C, uint8_t A) {
    return (C & 0x00FFFFFFu) | (static_cast<TColor32>(A) << 24);
}

} // namespace plat
