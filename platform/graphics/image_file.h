// BMP files of 32-bit bitmaps: what the resource streams store and what
// pictures are saved as (bottom-up rows, blue, green, red, alpha).
#pragma once

#include <iosfwd>

#include "platform/graphics/bitmap32.h"

namespace plat {

// Uncompressed 32-bit (alpha kept) and 24-bit (opaque) files, bottom-up or
// top-down, with any of the usual information headers. Raises an Exception
// on anything else; Bitmap is left as it was then.
void LoadBmp32(TBitmap32& Bitmap, std::istream& Stream);
// The whole bitmap as a 32-bit file with a 40-byte information header and
// "GR32" in the reserved words of the file header.
void SaveBmp32(const TBitmap32& Bitmap, std::ostream& Stream);

} // namespace plat
