// The font-size picker: its value is its text, a size in points; its list
// holds the sizes the font named by FontName offers (the 16 fixed sizes for
// a scalable face, the face sizes of bitmap fonts).
#pragma once

#include <string>

#include "ui/KivUI/picker.h"

namespace kiv {

class TKivFontSizeItem : public TKivPickerItem {
public:
    int Value = 0;
};

using TKivFontSizeComboBoxMarginSet = TKivPickerMarginSet;
using TKivFontSizeComboBoxSkinSet = TKivPickerSkinSet;
using TKivFontSizeComboSetting = TKivPickerSetting;

class TKivFontSizeCombobox : public TKivPickerBase {
public:
    explicit TKivFontSizeCombobox(TComponent* AOwner);

    const std::string& FontName() const { return FFontName; }
    void SetFontName(const std::string& Value);
    // The text as an integer; 0 when empty or not a number.
    int FontSize() const;
    void SetFontSize(int Value);
    TKivFontSizeItem* SizeItem(int Index) const { return static_cast<TKivFontSizeItem*>(Items(Index)); }
    // The screen's LOGPIXELSY at the last rebuild of the list.
    int PixelsPerInch = 96;

    TKivNoActiveForm* FontForm() const { return DropForm(); }
    TBitmap32* FontBuffer() const { return DropBuffer(); }

    TKivFontEvent OnFontSelect;

    void WndProc(TMessage& Message) override;

protected:
    bool IsCurrent(int Index) const override;
    void DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) override;
    void RowClick(int Index) override;
    int IndexToShow() override;
    void StepValue(int Dir) override;
    void DrawValue(TBitmap32& Dst, const TRect& ARect, bool Direct) override;
    bool DropIncludesShadowWidth() const override { return false; }
    void HotRowChanged() override { UpdateControlCanvas(); }

private:
    void RebuildList();
    int IndexOfSize(int Size) const;
    std::string FFontName;
};

} // namespace kiv
