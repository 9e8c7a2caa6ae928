// The VCL font as the UI libraries use it: a face name, a height in pixels
// (negative: character height, as a point size at the font's resolution
// gives it; positive: cell height), a style and a colour.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/color.h"
#include "platform/rtl/enum_set.h"

namespace plat {

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TEnumSet<TFontStyle>;

// A * B / C rounded half away from zero, as Windows' MulDiv.
int MulDiv(int A, int B, int C);

class TFont {
public:
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    // Point size at PixelsPerInch; stored as Height like the VCL does.
    int Size() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }
    void SetSize(int Value) { FHeight = -MulDiv(Value, FPixelsPerInch, 72); }
    int Height() const { return FHeight; }
    void SetHeight(int Value) { FHeight = Value; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int Value) { FPixelsPerInch = Value > 0 ? Value : 96; }
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value) { FStyle = Value; }
    // Kept for the resource streams and language files; fontconfig picks
    // glyphs by coverage, so drawing does not use it.
    uint8_t Charset() const { return FCharset; }
    void SetCharset(uint8_t Value) { FCharset = Value; }
    // Direction of the text in tenths of a degree; positive turns it
    // upwards (counter-clockwise on screen) around the point it starts at.
    int Escapement() const { return FEscapement; }
    void SetEscapement(int Value) { FEscapement = Value; }

    // Takes every attribute of Source; when the resolutions differ the point
    // size is kept rather than the pixel height, as the VCL does.
    void Assign(const TFont& Source);

private:
    std::string FName = "Tahoma";
    int FHeight = -11;
    int FPixelsPerInch = 96;
    TColor FColor = clWindowText;
    TFontStyles FStyle;
    uint8_t FCharset = 1; // DEFAULT_CHARSET
    int FEscapement = 0;
};

} // namespace plat
