// A self-drawn scroll bar control: arrow buttons, track, slider and grip,
// repeat on hold, keys and wheel. It keeps only Min, Max, PageSize and
// Position; the host follows OnScroll. A host may also paint it straight
// into its own bitmap (DirectDrawCanvas).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/timer.h"

namespace kiv {

using TKivUIScrollEvent = std::function<void(TObject* Sender, int& ScrollPos)>;

// The range runs from Min to Max inclusive, and Position is the first unit shown, so it can go no
// further than MaxPos. The part rectangles and FLastRect are left over from the last drawing and
// give the pointer something to be tested against, so they are only as fresh as that drawing.
class TKivScrollBar : public TKivUIParentControl {
public:
    explicit TKivScrollBar(TComponent* AOwner);
    ~TKivScrollBar() override;

    int Min() const { return FMin; }
    void SetMin(int Value);
    int Max() const { return FMax; }
    void SetMax(int Value);
    int PageSize() const { return FPageSize; }
    void SetPageSize(int Value);
    int Position() const { return FPosition; }
    void SetPosition(int Value);
    int SmallChange() const { return FSmallChange; }
    // The step is stored as given, with no check against zero, a negative number or the range;
    // SetLargeChange does the same.
    void SetSmallChange(int Value) { FSmallChange = Value; }
    int LargeChange() const { return FLargeChange; }
    void SetLargeChange(int Value) { FLargeChange = Value; }
    TKivUIScrollkind Kind() const { return FKind; }
    void SetKind(TKivUIScrollkind Value);
    // The bar keeps ownership of the skin set, the setting and the repeat timer; a caller must not
    // delete these pointers or keep them longer than the bar.
    TKivScrollSkinSet* SkinSet() const { return FSkinSet.get(); }
    TKivScrollSetting* Setting() const { return FSetting.get(); }
    // The test is >= because MaxPos can lie below Position: with Max 10 and PageSize 20 it is -9,
    // and a bar at 0 counts as being at its end.
    bool IsPositionMax() const { return FPosition >= MaxPos(); }

    void DirectDrawCanvas(TBitmap32* Dstbmp);
    void MouseWheel(int WheelDelta);
    void ScrollByKey(plat::TKeyCode Key);

    void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect ClipRect) override;
    void DrawControlRect(TBitmap32* Dstbmp, TRect Arect, uint8_t AlphaValue) override;

    // Part rectangles of the last drawing.
    TRect BtnLTRect() const { return FBtnLTRect; }
    TRect BtnRBRect() const { return FBtnRBRect; }
    TRect BackRect() const { return FBackRect; }
    TRect SliderRect() const { return FSliderRect; }
    TRect LTArea() const { return FLTArea; }
    TRect RBArea() const { return FRBArea; }
    int SliderCatchCoord() const { return FSliderCatchCoord; }
    TKivTimer* RepeatTimer() const { return FRepeatTimer.get(); }
    bool MouseOnSlider() const { return FMouseOnSlider; }
    bool MouseDownSlider() const { return FMouseDownSlider; }

    // The figures the bar reads from the system.
    static int GetKeyboardRepeatDelay();
    static int GetKeyboardRepeatRate();

    // ScrollPos comes by reference, so a handler can change the number it is handed.
    TKivUIScrollEvent OnScroll;
    plat::TNotifyEvent OnLostFocus;
    plat::TNotifyEvent OnPageMaxChange;
    TKivColorEvent OnCenterColorSelect;

    void WndProc(TMessage& Message) override;

protected:
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) override;

private:
    // The + 1 comes from Max being inclusive: Max 99 with PageSize 10 gives 90, and that page
    // covers 90 to 99. A page larger than the range gives a result below Min.
    int MaxPos() const { return FMax - FPageSize + 1; }
    int ClampPos(int P) const;
    void MeasureParts();
    void Layout(const TRect& ARect);
    int GetSliderLength(int Lb) const;
    int GetSliderStart(int BackStart, int Lb, int Len) const;
    int GetPositionByCoord(int C) const;
    void ConvertPoint(int X, int Y);
    bool UpdateHover();
    void StartRepeat(bool First);
    void RepeatTimerTick();
    void DrawParts(TBitmap32& Dst, uint8_t Alpha);

    int FMin = 0;
    int FMax = 100;
    int FPageSize = 1;
    int FSmallChange = 1;
    int FLargeChange = 1;
    int FPosition = 0;
    TKivUIScrollkind FKind = skVer;
    std::unique_ptr<TKivTimer> FRepeatTimer;
    int FLastMouseX = 0;
    int FLastMouseY = 0;
    int FSliderCatchCoord = 0;
    // Until something is drawn, the parts are empty rectangles at -1, away from the point 0,0.
    TRect FBtnLTRect{-1, -1, -1, -1}, FBtnRBRect{-1, -1, -1, -1}, FBackRect{-1, -1, -1, -1},
        FSliderRect{-1, -1, -1, -1}, FLTArea{-1, -1, -1, -1}, FRBArea{-1, -1, -1, -1};
    // Hover and press are separate flags for each of the five parts, so a part can be held down
    // while the pointer is elsewhere.
    bool FMouseOnBtnLT = false, FMouseDownBtnLT = false, FMouseOnBtnRB = false, FMouseDownBtnRB = false,
         FMouseOnSlider = false, FMouseDownSlider = false, FMouseOnLTArea = false, FMouseDownLTArea = false,
         FMouseOnRBArea = false, FMouseDownRBArea = false;
    int FLTWidth = 0, FLTHeight = 0, FRBWidth = 0, FRBHeight = 0, FBackWidth = 0, FBackHeight = 0, FSliderWidth = 0,
        FSliderHeight = 0, FCenterWidth = 0, FCenterHeight = 0;
    bool FIsDirectDraw = false;
    // Where the last drawing put the bar: the pointer is moved by it into the
    // part rectangles' coordinates.
    TRect FLastRect{0, 0, 0, 0};
    // Members are destroyed in reverse order, so FSkinSet goes before FSetting, and FRepeatTimer
    // after both.
    std::unique_ptr<TKivScrollSetting> FSetting;
    std::unique_ptr<TKivScrollSkinSet> FSkinSet;
};

} // namespace kiv
