// SVG pictures from the user's own files, rendered in a short-lived child
// process: a document that makes the SVG library abort ends the child, not
// the program.
#pragma once

#include <string>

#include "platform/graphics/bitmap32.h"

namespace plat {

// AFileName at its intrinsic size (each side at most kMaxPictureSide, the
// whole at most kMaxPicturePixels) into ABitmap. False with AError set when
// the file cannot be read, is no SVG document, is too large, or the renderer
// failed or took longer than ATimeoutMs; ABitmap is left as it was then.
bool RenderSvgFile(const std::string& AFileName, TBitmap32& ABitmap, std::string& AError, int ATimeoutMs = 20000);

// Tests: runs in the child just before it renders (to stand in for a library
// that aborts); null for none.
using TSvgChildHook = void (*)();
void SetSvgChildHook(TSvgChildHook AHook);

} // namespace plat
