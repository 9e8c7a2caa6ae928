// The basic PUI widgets: a skinnable background, panel, labels, check boxes
// and buttons with radio grouping, progress bar, track bar and image.
#pragma once

#include <memory>
#include <string>

#include "ui/pui/base.h"
#include "ui/pui/drawer.h"

namespace pui {

// A status drawer that can stand for a named drawable of the default store.
class TUiBackground : public TUiStatusDrawer {
public:
    // Must name this very class: TUiStatusDrawer::Clone asks each item for a NewInstance and then
    // clones into it, so a subclass without its own override would be copied as its base.
    std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TUiBackground>(); }
    const std::string& Resindex() const { return FResindex; }
    void SetResindex(const std::string& Value);
    // Empties the key and the own status drawers.
    void Clear();
    TSize CalculateSize(TUiCanvas* p) override;
    void Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus us, TUiDpi ud) override;

private:
    TUiCustomDrawer* Stored() const;
    std::string FResindex;
};

// A graphic control that paints a background under its layers.
class TUiCustomCtrol : public TUiGraphicCtrol {
public:
    // The control keeps ownership through FBackground, so callers must not delete the result or
    // hold it beyond the control's life.
    TUiBackground* Background() const { return FBackground.get(); }
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;

protected:
    // Empty hook for subclasses. TUiButton overrides it to run FixSize.
    virtual void BackgroundChanged() {}
    void DoCreate() override;
    void DoDestroy() override;

    std::unique_ptr<TUiBackground> FBackground;
};

// Descends from TUiContainer rather than TUiCustomCtrol, so it declares its own Background, held
// as a plain pointer that must not be deleted through this class.
class TUiPanel : public TUiContainer {
public:
    TUiBackground* Background() const { return FBackground; }

protected:
    void DoCreate() override;
    TUiBackground* FBackground = nullptr; // owned by the first layer
};

using TUiFontSelect = std::function<void(TUiControl* Sender, TUiFont* Font)>;

// Icon plus caption.
class TUiCustomLabel : public TUiCustomCtrol {
public:
    TUiFontSelect OnFontSelect;
    // The label keeps no copy of the caption: the text lives in the string drawer. FText starts as
    // null and is dereferenced unchecked here, so it must have been set before the first call.
    const std::string& Caption() const { return FText->Text(); }
    void SetCaption(const std::string& Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    bool AutoHint() const { return FAutoHint; }
    void SetAutoHint(bool Value) { FAutoHint = Value; }
    TUiCtrlAlign Icon_Layout() const { return FIcon->Align(); }
    void SetIcon_Layout(TUiCtrlAlign Value);
    // Stored as the content layer's ChildInterval, not in the label, so code that changes the
    // layer directly also changes what this returns.
    int TextMargin() const { return FLayerContent->ChildInterval; }
    void SetTextMargin(int Value) { FLayerContent->ChildInterval = Value; }
    TUiMargins& Margins() { return FLayerContent->Margins; }
    TUiResourceDrawer* Icon() const { return FIcon; }
    TUiStringDrawer* Text() const { return FText; }
    TUiDrawLayer* LayerContent() const { return FLayerContent; }

    virtual void FixSize();
    TSize ContentSize();
    bool GetShowHint() const override;
    std::string GetHint() const override;
    void ParentChanged() override;
    // FixSize is virtual, so a new scale factor on a button runs TUiButton's version.
    void DfactorChanged() override { FixSize(); }

protected:
    void DoCreate() override;

    bool FAutoSize = false;
    bool FAutoHint = false;
    // These three start as null, and the inline accessors above dereference FIcon, FText and
    // FLayerContent without a test. A subclass's DoCreate has to respect that order.
    TUiResourceDrawer* FIcon = nullptr;
    TUiStringDrawer* FText = nullptr;
    TUiDrawLayer* FLayerContent = nullptr;
};

// Differs from its base only in what DoCreate sets up; drawing, sizing and hint handling are
// inherited.
class TUiLabel : public TUiCustomLabel {
protected:
    void DoCreate() override;
};

// A label that can be checked and grouped.
class TUiCheckeable : public TUiCustomLabel {
public:
    bool Checked() const { return FChecked; }
    virtual void SetChecked(bool Value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value);
    TNotifyEvent OnChecked;

    // Points into this object, so the result is valid only while the control lives and must not be
    // deleted.
    TUiGroupCtrl* GetGroupCtrl() override { return &FGroupCtrl; }
    // Answers true without looking at any assigned handler, so the control reports itself
    // clickable even when nobody has set one. TUiCheckBox reverses this.
    bool HasClickHandler() const override { return true; }
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

protected:
    void DoCreate() override;

    bool FChecked = false;
    int FGroupIndex = -1;
    TUiGroupCtrl FGroupCtrl;
};

class TUiCheckBox : public TUiCheckeable {
public:
    // Adds no state. The class exists as a distinct type, and its NewInstance keeps that type when
    // the drawer is copied.
    class TCheckDrawer : public TUiResourceDrawer {
    public:
        std::unique_ptr<TUiCustomDrawer> NewInstance() const override { return std::make_unique<TCheckDrawer>(); }
    };

    const std::string& DeselectIcon() const { return FDeselectIcon; }
    void SetDeselectIcon(const std::string& Value);
    const std::string& SelectedIcon() const { return FSelectedIcon; }
    void SetSelectedIcon(const std::string& Value);
    TCheckDrawer* CheckDrawer() const { return FCheck; }

    // Overrides the fixed true of TUiCheckeable, although this class still has a DoClick of its
    // own.
    bool HasClickHandler() const override { return false; }
    bool DoClick(int X, int Y) override;
    void SetChecked(bool Value) override;

protected:
    void DoCreate() override;

    TCheckDrawer* FCheck = nullptr;
    std::string FDeselectIcon = "uncheckedbox";
    std::string FSelectedIcon = "checkedbox";
};

// Inherits the checked state and group from TUiCheckeable, but carries a separate Checkeable flag
// that starts as false. FixSize is reached from the label's scale change and from
// BackgroundChanged below.
class TUiButton : public TUiCheckeable {
public:
    bool Checkeable() const { return FCheckeable; }
    void SetCheckeable(bool Value) { FCheckeable = Value; }

    TUiStatus GetStatus() const override;
    bool DoClick(int X, int Y) override;
    void KeyPress(char16_t& Key, uint16_t KeyData, TShiftState Shift) override;
    void FixSize() override;
    void SetChecked(bool Value) override;
    void SetFocused(bool Value) override;
    void Paint(TUiCanvas& Canvas, const TRect& CanvasRect) override;

protected:
    void DoCreate() override;
    // A different background can need different room, so the button is sized again.
    void BackgroundChanged() override { FixSize(); }

    bool FCheckeable = false;
};

class TUiProgress : public TUiCustomCtrol {
public:
    int Position() const { return FPosition; }
    void SetPosition(int Value);
    int Max() const { return FMax; }
    // Stores the bound and nothing else: FPosition is not adjusted. With a position of 80, setting
    // Max to 50 leaves 80 stored.
    void SetMax(int Value) { FMax = Value; }
    int Min() const { return FMin; }
    void SetMin(int Value) { FMin = Value; }
    bool ShowPercent() const { return FShowPercent; }
    void SetShowPercent(bool Value);
    bool Vertical() const { return FVertical; }
    void SetVertical(bool Value);
    TUiBackground* Front() const { return FFront; }
    TUiStringDrawer* PercentDrawer() const { return FPercent; }

protected:
    void DoCreate() override;

    int FPosition = 0;
    int FMax = 100;
    int FMin = 0;
    bool FShowPercent = false;
    TUiBackground* FFront = nullptr;
    TUiStringDrawer* FPercent = nullptr;
    bool FVertical = false;
};

// A slider: a progress track drawn under a thumb button.
class TUiTrackBar : public TUiPanel {
public:
    TUiProgress* Progress() const { return FProgress; }
    TUiButton* Bar() const { return FBar; }
    TNotifyEvent OnPostionChange;
    // The range and position live in FProgress alone, and the bar has no copy that could drift
    // from it. FProgress must be set before any of these accessors is used.
    int Position() const { return FProgress->Position(); }
    void SetPosition(int Value);
    int Max() const { return FProgress->Max(); }
    void SetMax(int Value) { FProgress->SetMax(Value); }
    int Min() const { return FProgress->Min(); }
    void SetMin(int Value) { FProgress->SetMin(Value); }
    // Clamped to Min..Max; fires OnPostionChange even when nothing moved.
    void ChangePosition(int Value);
    void PlaceBar();

    bool DoClick(int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    bool MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool MouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void ReAlign(TUiControl* Ctrl) override;
    void DrawChilds() override;

protected:
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;
    void DoCreate() override;
    void DoDestroy() override;

    TUiProgress* FProgress = nullptr;
    TUiButton* FBar = nullptr;
};

// Adds no member of its own: what it shows comes from the Background that TUiCustomCtrol paints.
class TUiImage : public TUiCustomCtrol {};

} // namespace pui
