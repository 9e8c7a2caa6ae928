// Copies between 32-bit bitmaps: straight block copies when the sizes agree,
// stretched copies through the source's resampler otherwise.
#pragma once

#include <string>

#include "platform/graphics/bitmap32.h"

namespace plat {

const char* ResamplerClassName(TResamplerKind Kind);
// False for a name that is not one of the three resamplers.
bool ResamplerKindOfName(const std::string& Name, TResamplerKind& Kind);

// SrcRect of Src onto DstRect of Dst with Src's draw mode, combine mode,
// master alpha and resampler, inside Dst's clip. A source rectangle that
// leaves Src is cut and the destination cut in proportion.
void StretchTransfer(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& SrcRect);

// Src's pixels at a source position where integers are pixel centres,
// sampled with Kind and kept inside Limit (a rectangle of Src).
TColor32 SamplePixel(const TBitmap32& Src, TResamplerKind Kind, float X, float Y, const TRect& Limit);
// SamplePixel at each of N points, into Out.
void SamplePixels(const TBitmap32& Src, TResamplerKind Kind, const TFloatPoint* P, int N, const TRect& Limit,
                  TColor32* Out);

} // namespace plat
