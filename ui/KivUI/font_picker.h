// The font picker: its value is a family name; its list holds the families
// of the screen, the printer or both, filtered by Options, each row
// optionally drawn in its own family with a mark for TrueType families.
#pragma once

#include <string>

#include "ui/KivUI/picker.h"

namespace kiv {

class TKivFontItem : public TKivPickerItem {
public:
    std::string FontName;
    // The enumeration's font-type bits, with $100 when not a symbol font.
    int FontType = 0;
};

using TKivFontComboBoxMarginSet = TKivPickerMarginSet;
using TKivFontComboBoxSkinSet = TKivPickerSkinSet;
using TKivFontComboSetting = TKivPickerSetting;

class TKivFontComboBox : public TKivPickerBase {
public:
    explicit TKivFontComboBox(TComponent* AOwner);

    const std::string& FontName() const { return FFontName; }
    void SetFontName(const std::string& Value);
    TKivFontDevice Device() const { return FDevice; }
    void SetDevice(TKivFontDevice Value);
    TKivFontListOptions Options() const { return FOptions; }
    void SetOptions(TKivFontListOptions Value);
    bool UseFonts() const { return FUseFonts; }
    void SetUseFonts(bool Value);
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int Value);
    TKivFontItem* FontItem(int Index) const { return static_cast<TKivFontItem*>(Items(Index)); }

    TKivNoActiveForm* FontForm() const { return DropForm(); }
    TBitmap32* Buffer() const { return DropBuffer(); }

    void Loaded() override;

protected:
    bool IsCurrent(int Index) const override;
    void DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) override;
    void RowClick(int Index) override;
    int IndexToShow() override;
    void StepValue(int Dir) override;
    void DrawValue(TBitmap32& Dst, const TRect& ARect, bool Direct) override;
    bool FillsNormalRows() const override { return true; }
    void BeforePaintDropDown() override;

private:
    void BuildList();
    void RebuildKeepingName();
    // Rebuilds the list and selects AName in it, with no change event on the way.
    void RebuildSelecting(const std::string& AName);
    int IndexOfName(const std::string& Name) const;
    void DrawTrueTypeMark(TBitmap32& Bmp, int X, int Y);

    std::string FFontName;
    TKivFontDevice FDevice = fdScreen;
    bool FUpdate = false;
    bool FUseFonts = false;
    TKivFontListOptions FOptions;
    int FItemIndex = -1;
    TFont FRowFont;
};

} // namespace kiv
