// Free painting procedures on 32-bit bitmaps: nine- and three-slice
// stretching, rectangles, lines, round rectangles with selectable corners,
// circles, polygon filling, and text that keeps the alpha channel intact.
// Colours come as VCL colours plus an alpha byte; clNone switches a part off.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/color.h"
#include "platform/graphics/coverage.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "ui/pui/global.h"

namespace pui {

using plat::TArrayOfFloatPoint;
using plat::TBitmap32;
using plat::TColor;
using plat::TColor32;
using plat::TFloatRect;

// Corner flags of round rectangles; a clear flag leaves the corner square.
constexpr uint8_t rcTopLeft = 1;
constexpr uint8_t rcTopRight = 2;
constexpr uint8_t rcBottomRight = 4;
constexpr uint8_t rcBottomLeft = 8;

// SrcRect of Src into DstRect of Dst in nine pieces: Split holds the cut
// lines relative to SrcRect's top-left (Left and Right are x, Top and Bottom
// y). Corners keep their size, edges stretch one way, the centre both. The
// pieces use Src's resampler, draw mode and combine mode. Nothing is drawn
// when the cuts cross.
void NineGridDraw(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect, const TRect& SrcRect);
// The same in three pieces across; cuts that cross stretch the whole width.
void ThreeSliceDraw(TBitmap32& Dst, const TBitmap32& Src, const TRect& Split, const TRect& DstRect,
                    const TRect& SrcRect);

void FillPolygonEx(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color,
                   plat::TPolyFillMode FillMode = plat::pfAlternate);
void DrawRectEx(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Fill, uint8_t Alpha, double StrokeWidth);
void DrawLineEx(TBitmap32& Bitmap, int X1, int Y1, int X2, int Y2, TColor Color, uint8_t Alpha, double StrokeWidth);

TArrayOfFloatPoint RoundRectPolygon(const TFloatRect& Rect, float Radius, uint8_t Flags);
// The radius limited to half the height first.
TArrayOfFloatPoint RoundRectPolygonClamped(float Radius, const TFloatRect& Rect, uint8_t Flags);
void DrawRoundRectEx(TBitmap32& Bitmap, const TRect& Rect, double Radius, TColor BorderColor, TColor FillColor,
                     uint8_t Alpha, double StrokeWidth, uint8_t Flags);
// The circle centred in Rect whose radius is half its smaller side.
void DrawEllipseEx(TBitmap32& Bitmap, const TRect& Rect, TColor Color, bool Fill, uint8_t Alpha, double StrokeWidth);

// Text with the bitmap's text output (Font assigned to the bitmap's font
// first when given); the pixels it changed become opaque, the others keep
// their alpha. Draws only inside Rect and the clip rectangle.
void DrawTextEx(TBitmap32& Bitmap, const plat::TFont* Font, const TRect& Rect, const std::string& Text, uint32_t Flags);
// Anti-aliased text whose alpha is the glyph coverage, for transparent grounds.
void DrawTextAlpha(TBitmap32& Bitmap, const plat::TFont* Font, const TRect& Rect, const std::string& Text,
                   uint32_t Flags);

} // namespace pui
