// Picture files. BMP files of 32-bit bitmaps: what the resource streams
// store and what pictures are saved as (bottom-up rows, blue, green, red,
// alpha). PNG, JPEG, BMP, ICO and a GIF's first frame through gdk-pixbuf.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/graphics/bitmap32.h"

namespace plat {

// Uncompressed 32-bit (alpha kept) and 24-bit (opaque) files, bottom-up or
// top-down, with any of the usual information headers. Raises an Exception
// on anything else; Bitmap is left as it was then.
void LoadBmp32(TBitmap32& Bitmap, std::istream& Stream);
// The whole bitmap as a 32-bit file with a 40-byte information header and
// "GR32" in the reserved words of the file header.
void SaveBmp32(const TBitmap32& Bitmap, std::ostream& Stream);

// Pictures larger than this are refused before they are decoded.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

enum class TPictureKind { Unknown, Png, Jpeg, Bmp, Gif, Ico, Svg };
// By the first bytes (a few hundred are enough): an XML text counts as SVG.
TPictureKind PictureKindOfBytes(const std::string& Head);
// By the extension; Unknown for a name that is no picture's.
TPictureKind PictureKindOfName(const std::string& FileName);
// The kind of a file by its signature. Raises an Exception when the file
// cannot be read, or its extension names another kind of picture.
TPictureKind PictureKindOfFile(const std::string& FileName);

// A PNG, JPEG, BMP or ICO picture, or a GIF's first frame, told apart by
// its signature; only that reader sees the bytes (never the SVG one). Raises
// an Exception on anything else, a damaged or too large picture; Bitmap is
// left as it was then.
void LoadPicture(TBitmap32& Bitmap, std::istream& Stream);
// The same from a file, which is also refused when its extension names
// another kind of picture than its signature.
void LoadPictureFromFile(TBitmap32& Bitmap, const std::string& FileName);
// The whole bitmap as a PNG file with its alpha.
void SavePng(const TBitmap32& Bitmap, std::ostream& Stream);
void SavePngToFile(const TBitmap32& Bitmap, const std::string& FileName);

} // namespace plat
