// The colour picker: its value is SelColor, shown as a swatch beside the
// colour's name. It opens as a board of swatches between an "Automatic" and
// a "More Color" button (the desktop's colour dialog), or as a list of named
// colours built from the colour identifier table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/enum_set.h"
#include "ui/KivUI/picker.h"

namespace kiv {

enum TKivColorDropMode { FcdBoard, FcdList };

enum TColorBoxStyles {
    cbStandardColors,
    cbExtendedColors,
    cbSystemColors,
    cbIncludeNone,
    cbIncludeDefault,
    cbCustomColor,
    cbPrettyNames,
    cbCustomColors
};
using TColorBoxStyle = plat::TEnumSet<TColorBoxStyles>;

class TKivColoritem : public TKivPickerItem {
public:
    TColor Color = 0;
    std::string ColorName;
};

using TKivColorComboBoxMarginSet = TKivPickerMarginSet;
using TKivColorComboBoxSkinSet = TKivPickerSkinSet;
using TKivColorComboSetting = TKivPickerSetting;

// One row of the colour identifier table.
struct TKivColorIdent {
    const char* Ident;
    TColor Value;
    const char* Pretty;
};
// The 52 identifiers in the order names are built.
const std::vector<TKivColorIdent>& KivColorIdents();

class TKivColorComboBox : public TKivPickerBase {
public:
    explicit TKivColorComboBox(TComponent* AOwner);

    TColor SelColor() const { return FSelColor; }
    void SetSelColor(TColor Value);
    TColor AutoColor() const { return FAutoColor; }
    void SetAutoColor(TColor Value) { FAutoColor = Value; }
    bool ShowMoreColor() const { return FShowMoreColor; }
    void SetShowMoreColor(bool Value) { FShowMoreColor = Value; }
    bool ShowAutoColor() const { return FShowAutoColor; }
    void SetShowAutoColor(bool Value) { FShowAutoColor = Value; }
    TColorBoxStyle ColorStyles() const { return FColorStyles; }
    void SetColorStyles(TColorBoxStyle Value) { FColorStyles = Value; }
    TKivColorDropMode DropMode() const { return FDropMode; }
    void SetDropMode(TKivColorDropMode Value) { FDropMode = Value; }
    const std::string& HintAuto() const { return FHintAuto; }
    void SetHintAuto(const std::string& Value) { FHintAuto = Value; }
    const std::string& HintMore() const { return FHintMore; }
    void SetHintMore(const std::string& Value) { FHintMore = Value; }

    // The names with their colours (empty until the picker has its window).
    const std::vector<std::pair<std::string, TColor>>& ColorNames() const { return FItems; }
    bool NeedToPopulate() const { return FNeedToPopulate; }
    TKivColoritem* ColorItem(int Index) const { return static_cast<TKivColoritem*>(Items(Index)); }
    // The text the face shows for SelColor.
    std::string SelColorText() const;

    TRect AutoBtnRect() const { return FAutoBtnRect; }
    TRect MoreBtnRect() const { return FMoreBtnRect; }
    bool AutoBtnOver() const { return FAutoBtnOver; }
    bool MoreBtnOver() const { return FMoreBtnOver; }

    TKivNoActiveForm* ColorForm() const { return DropForm(); }
    TBitmap32* ColorBuffer() const { return DropBuffer(); }

    TKivFontEvent OnFontSelect;

    void Loaded() override;
    void WndProc(TMessage& Message) override;

protected:
    void CreateHandle() override;
    bool IsCurrent(int Index) const override;
    void DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) override;
    void RowClick(int Index) override;
    int IndexToShow() override;
    void StepValue(int Dir) override;
    void DrawValue(TBitmap32& Dst, const TRect& ARect, bool Direct) override;
    bool BoardMode() const override { return FBoardOpen; }
    TSize BoardSize(const TRect& S) override;
    void PaintBoard(TBitmap32& Bmp, const TRect& S) override;
    void BoardOpened() override;
    bool BoardMouseMove(int X, int Y) override;
    bool BoardMouseDown() override;
    bool BoardMouseUp() override;
    void BoardMouseLeave() override;
    void BeforeToggle() override;

private:
    void PopulateList();
    void RunColorDialog();

    TColor FSelColor = 0;
    TColor FAutoColor = 0;
    bool FShowMoreColor = true;
    bool FShowAutoColor = true;
    TColorBoxStyle FColorStyles{cbStandardColors, cbExtendedColors, cbSystemColors};
    std::vector<std::pair<std::string, TColor>> FItems;
    TRect FAutoBtnRect{0, 0, 0, 0};
    TRect FMoreBtnRect{0, 0, 0, 0};
    bool FAutoBtnOver = false, FAutoBtnDwon = false, FMoreBtnOver = false, FMoreBtnDown = false;
    std::string FHintAuto = "Automatic";
    std::string FHintMore = "More Color";
    TKivColorDropMode FDropMode = FcdBoard;
    bool FBoardOpen = false;
    bool FNeedToPopulate = true;
    // The colour dialog keeps the last colour chosen in it.
    bool FColorDialogMade = false;
    TColor FDialogColor = 0;
    int rw = 20, rh = 20, rowMargin = 10, btnH = 25;
};

} // namespace kiv
