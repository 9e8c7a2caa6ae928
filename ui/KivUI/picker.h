// What the three Kiv pickers share: the face with its drop button, and the
// drop-down, a borderless layered window that never takes the focus, with
// the list of rows, its scroll bar, placement on the picker's monitor, the
// slide animation and the close paths. The font-size, font and colour
// pickers derive from TKivPickerBase and supply the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/KivUI/core.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll_bar.h"

namespace kiv {

class TKivPickerBase;

using TKivInitScrollEvent = std::function<void(TObject* Sender, TKivScrollBar*& AScroll)>;

// One row (or board swatch): its rectangle in the drop-down picture as of
// the last painting; hit tests use it.
class TKivPickerItem : public plat::TPersistent {
public:
    TRect ItemRect{-1, -1, -1, -1};
};

class TKivPickerSetting : public plat::TPersistent {
public:
    explicit TKivPickerSetting(TKivPickerBase* AOwner) : FOwner(AOwner) {}
    TKivPickerBase* Owner() const { return FOwner; }

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);
    uint8_t FormAlpha() const { return FFormAlpha; }
    void SetFormAlpha(uint8_t Value);
    bool DropAnimate() const { return FDropAnimate; }
    void SetDropAnimate(bool Value) { FDropAnimate = Value; }
    int DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int Value) { FDropDownCount = Value; }
    // Read as FormRound x F when F > 1, not rounded.
    double FormRound() const;
    double StoredFormRound() const { return FFormRound; }
    void SetFormRound(double Value) { FFormRound = Value; }
    // Read scaled.
    int ShadowWidth() const;
    int StoredShadowWidth() const { return FShadowWidth; }
    void SetShadowWidth(int Value) { FShadowWidth = Value; }
    plat::TColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(plat::TColor Value) { FShadowColor = Value; }

private:
    TKivPickerBase* FOwner;
    int FItemHeight = 22;
    uint8_t FFormAlpha = 255;
    bool FDropAnimate = false;
    int FDropDownCount = 8;
    double FFormRound = 0.0;
    int FShadowWidth = 6;
    plat::TColor FShadowColor = plat::clGray;
};

class TKivPickerMarginSet : public plat::TPersistent {
public:
    explicit TKivPickerMarginSet(TKivPickerBase* AOwner) : FOwner(AOwner) {}
    TKivPickerBase* Owner() const { return FOwner; }
    double Dfactor() const;

    // All read scaled.
    int Space() const { return Scaled(FSpace); }
    int Item() const { return Scaled(FItem); }
    int Txt() const { return Scaled(FTxt); }
    int Btn() const { return Scaled(FBtn); }
    void SetSpace(int Value) { Write(FSpace, Value); }
    void SetItem(int Value) { Write(FItem, Value); }
    void SetTxt(int Value) { Write(FTxt, Value); }
    void SetBtn(int Value) { Write(FBtn, Value); }

private:
    int Scaled(int V) const;
    void Write(int& Field, int Value);
    TKivPickerBase* FOwner;
    int FSpace = 2;
    int FItem = 2;
    int FTxt = 2;
    int FBtn = 2;
};

class TKivPickerSkinSet : public TKivBaseSkinSet {
public:
    explicit TKivPickerSkinSet(TKivPickerBase* AOwner);

    TKivSkinOrder Box() const { return FBox; }
    TKivSkinOrder Form() const { return FForm; }
    TKivSkinOrder Btn() const { return FBtn; }
    TKivSkinOrder Item() const { return FItem; }
    void SetBox(TKivSkinOrder Value);
    void SetBtn(TKivSkinOrder Value);
    void SetForm(TKivSkinOrder Value);
    void SetItem(TKivSkinOrder Value);

private:
    TKivPickerBase* FPicker;
    TKivSkinOrder FBox = -1;
    TKivSkinOrder FForm = -1;
    TKivSkinOrder FBtn = -1;
    TKivSkinOrder FItem = -1;
};

class TKivPickerBase : public TKivUIParentControl {
public:
    explicit TKivPickerBase(TComponent* AOwner);
    ~TKivPickerBase() override;

    TKivComBoxBtnStyle BtnStyle() const { return FBtnStyle; }
    void SetBtnStyle(TKivComBoxBtnStyle Value);
    TKivPickerSetting& Setting() { return *FSetting; }
    TKivPickerMarginSet& MarginSet() { return *FMarginSet; }
    TKivPickerSkinSet& SkinSet() { return *FSkinSet; }

    bool FormShowing() const;
    bool BtnMouseOver() const { return FIsMouseBtnOver; }
    bool BtnMouseDown() const { return FisMouseBtnDown; }
    TRect BtnRect() const { return FBtnRect; }
    int ItemCount() const { return static_cast<int>(FItemList.size()); }
    TKivPickerItem* Items(int Index) const { return FItemList.at(static_cast<size_t>(Index)).get(); }
    TKivPickerItem* MouseItemOver() const { return FMouseItemOver; }
    TKivPickerItem* MouseItemDown() const { return FMouseItemDown; }

    // The drop-down, its picture, its shadow and the list's scroll bar (null
    // until first needed).
    TKivNoActiveForm* DropForm() const { return FDropForm; }
    TBitmap32* DropBuffer() const { return FDropBuffer.get(); }
    TBitmap32* ShadowBmp() const { return FShadowBmp.get(); }
    TKivScrollBar* VerDirectScroll() const { return FVerDirectScroll; }
    // Whether the last opening went upward.
    bool OpenedUpward() const { return FUpward; }
    bool Animating() const { return FAnimStart != 0; }

    // Opens the drop-down when closed, closes it when open; nothing for an
    // empty list.
    void Toggle();
    void CloseDropDown();
    void RepaintDropDown();

    // Metrics of the drop-down (see the painting).
    TRect ShadowMargins();
    int BorderWidth();
    int FirstVisibleIndex() const;
    bool ItemVisible(int Index) const;
    void ScrollIntoView(int Index);

    plat::TNotifyEvent OnChange;
    plat::TNotifyEvent OnBtnClick;
    TKivInitScrollEvent OnInitScroll;
    TKivCBoxBtnMeasureEvent OnBtnGetSize;
    TKivColorEvent OnBtnColorSelect;
    TKivDropFormColorEvent OnFormColorSelect;

    void UpdateControlCanvas() override;
    plat::TColor GetBorderColor() override;
    bool GetNoActiveDropFormShowing() override;
    bool DoWithMouseWhell(TMessage& msg) override;
    void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect ClipRect) override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue) override;
    void WndProc(TMessage& Message) override;

    // Input as the host delivers it (public for the tests).
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) override;

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;
    // ---- hooks of each picker ----
    virtual bool IsCurrent(int Index) const = 0;
    virtual void DrawRowContent(TBitmap32& Bmp, int Index, const TRect& Row) = 0;
    virtual void RowClick(int Index) = 0;
    // The index brought into view on opening (-1 none); may update state.
    virtual int IndexToShow() = 0;
    // Dir -1: Left/Up, +1: Right/Down.
    virtual void StepValue(int Dir) = 0;
    // The value area of the face.
    virtual void DrawValue(TBitmap32& Dst, const TRect& ARect, bool Direct) = 0;
    virtual bool DropIncludesShadowWidth() const { return true; }
    virtual bool FillsNormalRows() const { return false; }
    virtual void HotRowChanged() {}
    // Called before the drop-down's picture is painted at every opening.
    virtual void BeforePaintDropDown() {}
    // Called when the drop-down is about to open.
    virtual void BeforeToggle() {}
    // The colour board: another size, painting and pointer handling.
    virtual bool BoardMode() const { return false; }
    virtual TSize BoardSize(const TRect&) { return {}; }
    virtual void PaintBoard(TBitmap32&, const TRect&) {}
    virtual void BoardOpened() {}
    virtual bool BoardMouseMove(int, int) { return false; }
    virtual bool BoardMouseDown() { return false; }
    // True when the board's buttons took the release.
    virtual bool BoardMouseUp() { return false; }
    virtual void BoardMouseLeave() {}

    // The face's colour for text: its font, possibly changed by OnFontSelect.
    void DrawFaceText(TBitmap32& Dst, const TRect& R, const std::string& Text, uint32_t Flags, bool Direct,
                      const plat::TFont& F);
    void ClearItems();
    void AddItem(std::unique_ptr<TKivPickerItem> Item);
    void ScrollTo(int Position);
    bool Loading() const { return !GetHaveLoaded(); }
    TKivPickerItem* FMouseItemOver = nullptr;
    TKivPickerItem* FMouseItemDown = nullptr;
    std::vector<std::unique_ptr<TKivPickerItem>> FItemList;

private:
    void MakeDropForm();
    void EnsureScrollBar();
    TRect ListBounds();
    void Place(TSize Size);
    void PaintDropDown();
    void PaintShadow(TBitmap32& Dst, const TRect& S);
    void PaintBackground(TBitmap32& Dst, const TRect& S);
    void PaintList(TBitmap32& Dst, const TRect& S);
    void Push();
    void ShowDropDown();
    void AnimTick();
    void DropClosed();
    void ListMouseMove(int X, int Y);
    void ListMouseDown();
    void ListMouseUp();
    void ListMouseLeave();
    void DrawButton(TBitmap32& Dst, const TRect& ARect, uint8_t Alpha);
    bool PointOverPicker() const;

    TKivComBoxBtnStyle FBtnStyle = FcsTriangle;
    TRect FBtnRect{-1, -1, -1, -1};
    bool FIsMouseBtnOver = false;
    bool FisMouseBtnDown = false;
    std::unique_ptr<TKivPickerSkinSet> FSkinSet;
    std::unique_ptr<TKivPickerSetting> FSetting;
    std::unique_ptr<TKivPickerMarginSet> FMarginSet;
    std::unique_ptr<TBitmap32> FShadowBmp;
    std::unique_ptr<TBitmap32> FDropBuffer;
    TKivNoActiveForm* FDropForm = nullptr;
    TKivScrollBar* FVerDirectScroll = nullptr;
    TPoint FDropPos;
    bool FUpward = false;
    uint64_t FAnimStart = 0;
    plat::UINT_PTR FAnimTimer = 0;
};

} // namespace kiv
