// Host controls in a PUI tree without native child windows. TUiWinCtrol
// carries a windowless VCL-host control: it keeps the hosted control's bounds
// on its own rectangle in device pixels, its visibility on the tree's, lets it
// paint itself into the PUI canvas and passes the mouse on to it.
// TUiDateTimePicker is a PUI-drawn up-down time picker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/controls.h"
#include "ui/pui/controls.h"

namespace pui {

// The message that asks a hosted control for the device context it paints into.
constexpr plat::UINT WM_UI_GETDC = 0x551;

class TUiWinCtrol : public TUiCustomCtrol {
public:
    plat::TWinControl* WndCtrl() const { return FWndCtrl.get(); }
    TUiMargins& Margins() { return FMargins; }
    uintptr_t FDC = 0;

    // The hosted rectangle (the control less Margins) in root-canvas pixels.
    TRect HostRect() const;
    void UpdateBounds();
    // The hosted control is visible exactly while this control and every
    // ancestor are.
    bool TreeVisible() const;

    void SetVisible(bool Value) override;
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    void ParentChanged() override;
    void DfactorChanged() override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

protected:
    virtual void CtrlWndProc(plat::TMessage& Message);
    virtual std::unique_ptr<plat::TWinControl> GetWndCtrlClass();
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoCreate() override;
    void DoDestroy() override;
    // A point of this control (96-dpi units) in the hosted control's client pixels.
    plat::LPARAM HostPoint(int X, int Y) const;

    std::unique_ptr<plat::TWinControl> FWndCtrl;
    plat::TWndMethod FSavedProc;
    bool FAttached = false;
    bool FPainting = false; // our own paint of the hosted control runs
    TUiMargins FMargins{1, 1, 1, 1};
};

enum TDateTimeKind { dtkDate, dtkTime };
enum TDTDateMode { dmComboBox, dmUpDown };

// The value of a time picker. Values set here by code never fire OnChange.
class TUiDateTimeValue {
public:
    plat::TDateTime DateTime() const { return FDateTime; }
    void SetDateTime(plat::TDateTime Value);
    plat::TDateTime Date() const;
    void SetDate(plat::TDateTime Value);
    plat::TDateTime Time() const;
    void SetTime(plat::TDateTime Value);
    // 0: no limit; compared on the whole date-time.
    plat::TDateTime MinDate = 0;
    plat::TDateTime MaxDate = 0;
    TDateTimeKind Kind = dtkTime;
    TDTDateMode DateMode = dmUpDown;
    // Empty shows "HH:mm:ss".
    std::string Format;
    TNotifyEvent OnChange;

    plat::TDateTime Clamp(plat::TDateTime Value) const;

private:
    friend class TUiDateTimePicker;
    plat::TDateTime FDateTime = 0;
    std::function<void()> FChanged; // the picker repaints
};

class TUiDateTimePicker : public TUiCustomCtrol {
public:
    enum TFieldKind { fkLiteral, fkHour24, fkHour12, fkMinute, fkSecond, fkAmPm };
    struct TField {
        TFieldKind Kind = fkLiteral;
        bool TwoDigits = false;
        std::u16string Literal; // fkLiteral, or the AM/PM letters' count (t, tt)
        int Start = 0, End = 0; // UTF-16 units of the shown text
    };

    TUiDateTimeValue& Picker() { return FValue; }
    const std::string& Format() const { return FValue.Format; }
    void SetFormat(const std::string& Value);
    TUiMargins& Margins() { return FMargins; }
    TUiFontGroup& Font() { return FFont; }
    TColor SelectColor = plat::clHighlight;

    // The shown text and its fields (literals included).
    std::u16string DisplayText() const;
    const std::vector<TField>& Fields() const { return FFields; }
    // Index into Fields of the selected field; -1 before there is one.
    int SelectedField() const { return FSelected; }
    void SelectField(int Index);
    // Steps the selected field by Delta, wrapping inside its range.
    void StepField(int Delta);
    // The field under a point (96-dpi control coordinates); -1 for none.
    int FieldAt(int X, int Y);
    // Where a field's text lies, in 96-dpi control coordinates (left and right only).
    TRect FieldRect(int Index);
    // The step buttons' rectangles in control coordinates (96 dpi).
    TRect UpButtonRect() const;
    TRect DownButtonRect() const;

    TUiStatus GetStatus() const override;
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void KeyDown(TKeyCode& Key, uint16_t KeyData, TShiftState Shift) override;
    void KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) override;

protected:
    void DoCreate() override;
    void SetFocused(bool Value) override;
    void ParseFormat();
    // Sets the value the user made; fires OnChange when it changed.
    void UserValue(plat::TDateTime Value);
    const TUiFont* StatusFont(TUiStatus Status) const;
    plat::TFont MeasureFont() const;
    // Where each field starts and ends in device pixels from the text's left.
    std::vector<int> Extents();

    TUiDateTimeValue FValue;
    std::vector<TField> FFields;
    int FSelected = -1;
    int FTyped = 0; // digits typed into the selected field so far
    TUiMargins FMargins{2, 2, 1, 1};
    TUiFontGroup FFont;
};

} // namespace pui
