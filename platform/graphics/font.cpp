/*
 * Implements the rounded scaling that converts between point size and pixel height, and the
 * copying of one font's attributes to another.
 */
#include "platform/graphics/font.h"

#include <cstdint>

namespace plat {

int MulDiv(int A, int B, int C) {
    if (C == 0) return -1;
    const int64_t p = static_cast<int64_t>(A) * B;
    const int64_t c = C < 0 ? -static_cast<int64_t>(C) : C;
    const int64_t n = C < 0 ? -p : p;
    // For -11 * 72 / 96, n is -792, so (792 + 48) / 96 = 8 is negated to -8.
    const int64_t q = n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
    return static_cast<int>(q);
}

void TFont::Assign(const TFont& Source) {
    if (&Source == this) return;
    FName = Source.FName;
    FStyle = Source.FStyle;
    FColor = Source.FColor;
    FCharset = Source.FCharset;
    FEscapement = Source.FEscapement;
    // This font keeps its own resolution, so the pixel height can be copied only between equal
    // ones.
    if (FPixelsPerInch == Source.FPixelsPerInch)
        FHeight = Source.FHeight;
    else
        SetSize(Source.Size());
}

} // namespace plat
