// Font enumeration shaped like GDI's family enumeration, over fontconfig's
// list of installed faces (no substitution: an unknown family lists nothing).
// Tests install a fake through SetFontEnumerator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

constexpr int RASTER_FONTTYPE = 1;
constexpr int DEVICE_FONTTYPE = 2;
constexpr int TRUETYPE_FONTTYPE = 4;

constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;
constexpr uint8_t OEM_CHARSET = 255;

constexpr uint8_t DEFAULT_PITCH = 0;
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;

// One enumerated face, with what the enumeration's LOGFONT, TEXTMETRIC and
// font type carry that our callers read.
struct TFontFace {
    std::string FaceName;
    int FontType = 0; // RASTER_FONTTYPE, TRUETYPE_FONTTYPE bits
    uint8_t CharSet = DEFAULT_CHARSET;
    uint8_t PitchAndFamily = DEFAULT_PITCH;
    double PixelSize = 0; // lfHeight - tmInternalLeading of a bitmap face; 0 for scalable ones
};

class IFontEnumerator {
public:
    virtual ~IFontEnumerator() = default;
    // One entry per family of the screen, each once, sorted case-insensitively.
    virtual std::vector<TFontFace> ScreenFamilies() = 0;
    // The faces of one family (exact family match): bitmap faces first, each
    // with its pixel size; a scalable face of any format counts as TrueType
    // here, since it offers every size.
    virtual std::vector<TFontFace> FamilyFaces(const std::string& Family) = 0;
    // The default printer's families; false when there is no printer (then
    // nothing is listed).
    virtual bool PrinterFamilies(std::vector<TFontFace>& Families) = 0;
};

// The fontconfig port. Printing here uses the screen's fonts and has no
// device font list, so PrinterFamilies answers "no printer".
class TFontconfigEnumerator : public IFontEnumerator {
public:
    std::vector<TFontFace> ScreenFamilies() override;
    std::vector<TFontFace> FamilyFaces(const std::string& Family) override;
    bool PrinterFamilies(std::vector<TFontFace>& Families) override;
};

IFontEnumerator& FontEnumerator();
// Not owned; nullptr brings back fontconfig.
void SetFontEnumerator(IFontEnumerator* Enumerator);

} // namespace plat
