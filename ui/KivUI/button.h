// The windowless Kiv push button: plain, auto-repeat, check and tab buttons,
// painted as background, glyph, caption and badge.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/extctrls.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/label.h"

namespace kiv {

// Declares a push button drawn on its parent's surface, together with the skin choices it reads.
// Mouse messages enter through the overridden handlers, and the result goes out through
// std::function events, which stay empty until assigned and throw if called empty. Painting is
// split into private steps for back, glyph, caption and badge, which share the status, the cached
// bitmaps and the rectangles of the last paint. The skin set, badge, timer and bitmaps belong to
// the button and die with it, while the image list and text effect are plain pointers to objects
// it doesn't own.
class TKivButton;

using TKivBtnStatusChangeEvent = std::function<void(TObject* Sender, TKivUIBtnStatus NewStatus, bool& Handle)>;
using TKivBtnImgOffsetEvent = std::function<void(TObject* Sender, int& ALeft)>;
using TKivBtnCaptionOffsetEvent = std::function<void(TObject* Sender, int& OffsetX, int& Offsety)>;
// 100..200.
using TKivReflectValue = int;

// Holds skin orders, not pictures, and both start at -1. It is built with its button as owner, so
// it has no use apart from one.
class TKivBtnSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivBtnSkinSet(TKivButton* AOwner);
    TKivSkinOrder Graph() const { return FGraph; }
    void SetGraph(TKivSkinOrder Value);
    TKivSkinOrder Btn() const { return FBtn; }
    void SetBtn(TKivSkinOrder Value);

private:
    TKivSkinOrder FGraph = -1;
    TKivSkinOrder FBtn = -1;
};

class TKivButton : public TKivUIGraphicControl {
public:
    explicit TKivButton(TComponent* AOwner);
    ~TKivButton() override;

    bool Reflect() const { return FReflect; }
    void SetReflect(bool Value);
    TKivReflectValue ReflectValue() const { return FReflectValue; }
    // TKivReflectValue is a plain int, so the compiler accepts values outside 100..200; the
    // default of 100 is the low end of that range.
    void SetReflectValue(TKivReflectValue Value);
    plat::TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(plat::TAlignment Value);
    TKivUILayout Layout() const { return FLayout; }
    void SetLayout(TKivUILayout Value);
    // Not an inline read of FMargin like most getters here, so don't take the result for the
    // stored number.
    int Margin() const;
    void SetMargin(int Value);
    int Spacing() const;
    void SetSpacing(int Value);
    int GroupIndex() const { return FGroupIndex; }
    // Only stores the number: no repaint, no event and no change to other buttons in the old or
    // new group. The other inline setters work the same way.
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    TKivUIBtnStatus BtnStatus() const { return FBtnStatus; }
    void SetBtnStatus(TKivUIBtnStatus Value);
    TKivUIImgList* ImageList() const { return FImageList; }
    void SetImageList(TKivUIImgList* Value);
    int ImgIndex() const { return FImgIndex; }
    void SetImgIndex(int Value);
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool Value);
    bool WordBreak() const { return FWordBreak; }
    void SetWordBreak(bool Value);
    const std::string& UserStr() const { return FUserStr; }
    void SetUserStr(const std::string& Value) { FUserStr = Value; }
    bool AutoHint() const { return FAutoHint; }
    void SetAutoHint(bool Value);
    bool ButtonTab() const { return FButtonTab; }
    void SetButtonTab(bool Value) { FButtonTab = Value; }
    bool ButtonCheck() const { return FButtonCheck; }
    void SetButtonCheck(bool Value) { FButtonCheck = Value; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    bool ClickEffect() const { return FClickEffect; }
    void SetClickEffect(bool Value) { FClickEffect = Value; }
    TKivUITextEffect* TxtEffect() const { return FTxtEffect; }
    void SetTxtEffect(TKivUITextEffect* Value);
    bool AcceptColorManager() const { return FAcceptColorManager; }
    void SetAcceptColorManager(bool Value);
    // Refers to an object owned by the button, so the reference must not be kept beyond the
    // button's life. The same holds for Badge().
    TKivBtnSkinSet& SkinSet() { return *FSkinSet; }
    TKivBadge& Badge() { return *FBadge; }
    bool RepeatClick() const { return FRepeatClick; }
    void SetRepeatClick(bool Value) { FRepeatClick = Value; }
    int BtnWidth() const { return FBtnWidth; }
    bool NeedShowHint() const { return FNeedShowHint; }
    // The button keeps ownership, so callers must not delete the timer. The result is null as long
    // as no timer has been created.
    plat::TTimer* RepeatTimer() const { return FRepeatTimer.get(); }

    // Geometry of the last paint.
    TRect StrRect{0, 0, 0, 0};
    // Starts as an empty rectangle at -1, which contains no point, so a hit test before the first
    // paint finds no glyph.
    TRect imgrect{-1, -1, -1, -1};

    void DrawBackAndBorder() override;
    plat::TColor GetBorderColor() override;
    void EndUpdate() override;
    void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void DoClick();
    void AutoFitSize();
    void UnselectGroup();
    void WndProc(TMessage& Message) override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;

    plat::TNotifyEvent OnClick;
    plat::TNotifyEvent OnSelect;
    TKivFontEvent OnFontSelect;
    TKivColorEvent OnColorSelect;
    TKivIntEvent OnGetSkinIndex;
    TKivBtnStatusChangeEvent OnStatusChange;
    TKivBtnImgOffsetEvent OnImgDrawLeft;
    TKivBtnCaptionOffsetEvent OnCaptionOffset;
    plat::TNotifyEvent OnCheckedChange;
    TKivAutoFitEvent OnAutoFit;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

private:
    void DrawButtonBack(TBitmap32* Dst, const TRect& A, uint8_t Alpha);
    void DrawGlyph(TBitmap32* Dst, const TRect& A, uint8_t Alpha);
    void DrawCaption(TBitmap32* Dst, const TRect& A, uint8_t Alpha);
    void DrawBadge(TBitmap32* Dst, const TRect& A);
    void PrepareFont(TFont& Font);
    void ApplyAutoHint();
    void RestoreSavedHint();
    bool IsRound() const;
    bool InEllipse(int X, int Y) const;
    void StartRepeat(bool First);
    void RepeatTimerTick();

    bool FReflect = false;
    plat::TAlignment FAlignment = plat::taCenter;
    TKivUILayout FLayout = wlGlphyLeft;
    int FMargin = 2;
    int FSpacing = 2;
    int FGroupIndex = -1;
    TKivUIBtnStatus FBtnStatus = bsNormal;
    TKivUIImgList* FImageList = nullptr;
    int FImgIndex = -1;
    bool FShowAccelChar = true;
    bool FWordBreak = false;
    int FBtnWidth = 0;
    std::string FUserStr;
    bool FAutoHint = true;
    bool FNeedShowHint = false;
    bool FButtonTab = false;
    bool FButtonCheck = false;
    bool FChecked = false;
    std::unique_ptr<TBitmap32> FRefBmp;
    std::unique_ptr<TBitmap32> FDisBmp;
    std::unique_ptr<TBitmap32> FTxtbmp;
    // A bitmap, unlike the member of the same name in TKivBtnSkinSet, which is a skin order.
    std::unique_ptr<TBitmap32> FGraph;
    bool FClickEffect = true;
    TKivUITextEffect* FTxtEffect = nullptr;
    bool FAcceptColorManager = true;
    std::unique_ptr<TKivBtnSkinSet> FSkinSet;
    std::unique_ptr<TKivBadge> FBadge;
    TKivReflectValue FReflectValue = 100;
    // Members are destroyed in reverse order, so the timer goes before the badge, skin set and
    // bitmaps declared above it.
    std::unique_ptr<plat::TTimer> FRepeatTimer;
    bool FRepeatClick = false;
    std::string FOldHint;
    bool FOldShowHint = false;
    // Tells whether FOldHint and FOldShowHint hold saved values. The text alone can't tell,
    // because an empty hint is also a valid one to save.
    bool FHintSaved = false;
};

} // namespace kiv
