// DPI arithmetic the form decorators (standard and DD) share: scaling of
// values, font sizes and rectangles by the factor, the factor at start-up and
// the move to a new DPI.
#pragma once

#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"

namespace kiv {

int DpiScaleValue(int Value, double Factor);
// FormPpi: the pixels per inch the form's font was made for.
int DpiScaleFontValue(int Value, int FormPpi, double Factor);
plat::TRect DpiScaleRect(const plat::TRect& Value, double Factor);

// The primary monitor's factor (never below 1), set on the svg store; a
// caption font made for a larger DPI (FontPpi) grows along.
double InitFormDpiFactor(plat::TFont& CaptionFont, int FontPpi);

// Moves Factor to NewDpi's (never below 1), with the svg store and the
// caption font; false when the factor stays.
bool ChangeFormDpiFactor(int NewDpi, double& Factor, plat::TFont& CaptionFont);

} // namespace kiv
