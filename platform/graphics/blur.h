// Gaussian blur of 32-bit bitmaps, approximated by three box passes.
#pragma once

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"

namespace plat {

// Radius is how far a pixel spreads (about two standard deviations).
void GaussianBlur(TBitmap32& Bitmap, float Radius);
// Only the pixels of Bounds take part and change.
void GaussianBlur(TBitmap32& Bitmap, float Radius, const TRect& Bounds);
// Only the pixels inside the polygon change (edges anti-aliased); the
// polygon's bounding box takes part.
void GaussianBlur(TBitmap32& Bitmap, float Radius, const TArrayOfFloatPoint& Polygon);

} // namespace plat
