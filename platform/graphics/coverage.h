// Anti-aliased shapes: cairo rasterises polygons and strokes into an 8-bit
// coverage mask, and the mask is composited onto a TBitmap32 here, with the
// bitmap's combine mode and inside its clip rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"

namespace plat {

enum TPolyFillMode { pfAlternate, pfWinding };
constexpr TPolyFillMode pfEvenOdd = pfAlternate;
constexpr TPolyFillMode pfNonZero = pfWinding;
enum TJoinStyle { jsMiter, jsBevel, jsRound };
enum TEndStyle { esButt, esSquare, esRound };

// Coverage 0..255 of the pixels of Bounds (bitmap coordinates).
struct TCoverageMask {
    TRect Bounds;
    int Stride = 0;
    std::vector<uint8_t> Data;

    bool Empty() const { return Bounds.IsEmpty(); }
    // Sizes the mask to R and clears it; the buffer is reused.
    void Reset(const TRect& R);
    uint8_t* Row(int Y);
    const uint8_t* Row(int Y) const;
    // 0 outside Bounds.
    uint8_t At(int X, int Y) const;
};

// Without Antialias every pixel is either covered (255) or not (0), by its centre.
void PolygonCoverage(const TArrayOfArrayOfFloatPoint& Polygons, TPolyFillMode Mode, const TRect& Clip,
                     TCoverageMask& Mask, bool Antialias = true);
void PolylineCoverage(const TArrayOfArrayOfFloatPoint& Lines, bool Closed, float StrokeWidth, TJoinStyle Join,
                      TEndStyle End, float MiterLimit, const TRect& Clip, TCoverageMask& Mask, bool Antialias = true);

// Color with its alpha scaled by the coverage, combined with each pixel.
void BlendMask(TBitmap32& Bitmap, const TCoverageMask& Mask, TColor32 Color);

void PolygonFS(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, TPolyFillMode Mode = pfAlternate);
void PolyPolygonFS(TBitmap32& Bitmap, const TArrayOfArrayOfFloatPoint& Points, TColor32 Color,
                   TPolyFillMode Mode = pfAlternate);
void PolylineFS(TBitmap32& Bitmap, const TArrayOfFloatPoint& Points, TColor32 Color, bool Closed = false,
                float StrokeWidth = 1.0f, TJoinStyle Join = jsMiter, TEndStyle End = esButt, float MiterLimit = 4.0f);
void PolyPolylineFS(TBitmap32& Bitmap, const TArrayOfArrayOfFloatPoint& Points, TColor32 Color, bool Closed = false,
                    float StrokeWidth = 1.0f, TJoinStyle Join = jsMiter, TEndStyle End = esButt,
                    float MiterLimit = 4.0f);

// Points on the ellipse inscribed in Bounds from StartAngle to EndAngle
// (radians, counter-clockwise on screen, 0 pointing right), both ends
// included. An end angle below the start goes on through a full turn.
// Steps 0 picks enough steps to keep the chords within 1/8 pixel.
TArrayOfFloatPoint ArcPoints(const TFloatRect& Bounds, float StartAngle, float EndAngle, int Steps = 0);

} // namespace plat
