// Self-drawn scroll bars that live inside their owner's picture: the range
// and slider model, the part layout, hover, press, drag, auto-repeat, keys
// and wheel, and drawing from skin items or colours; and the windowed Kiv
// control that holds a horizontal and a vertical one.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/vcl/extctrls.h"
#include "ui/KivUI/parent_control.h"

namespace kiv {

// Declared ahead because the bar keeps a pointer to this control, while the control, defined
// further down, holds its two bars by unique_ptr and so comes after them.
class TKivUIScrollParentControl;

// One skin index for each part of a bar. Each index starts at -1, and TKivScrollBar paints a part
// from colours when the skin manager does not accept its index, so a half-filled set still gives a
// usable bar.
class TKivScrollSkinSet : public plat::TPersistent {
public:
    explicit TKivScrollSkinSet(TKivUIParentControl* AOwner) : FOwner(AOwner) {}
    TKivUIParentControl* Owner() const { return FOwner; }

// Makes the getter and the setter of one part. The name is pasted behind an F, so a new part needs
// a field of that name as well as a line below. The setters share Write, which receives the field
// by reference.
#define KIV_SCROLL_SKIN(Name)                                                                                          \
    TKivSkinOrder Name() const {                                                                                       \
        return F##Name;                                                                                                \
    }                                                                                                                  \
    void Set##Name(TKivSkinOrder Value) {                                                                              \
        Write(F##Name, Value);                                                                                         \
    }
    KIV_SCROLL_SKIN(Back)
    KIV_SCROLL_SKIN(Slider)
    KIV_SCROLL_SKIN(BtnLT)
    KIV_SCROLL_SKIN(BtnRB)
    KIV_SCROLL_SKIN(BtnFLLT)
    KIV_SCROLL_SKIN(BtnFLRB)
    KIV_SCROLL_SKIN(Center)
#undef KIV_SCROLL_SKIN

    void Assign(plat::TPersistent* Source) override;

private:
    void Write(TKivSkinOrder& Field, TKivSkinOrder Value);

    // A plain back pointer. TKivScrollBar creates its set with itself as owner and holds it by
    // unique_ptr, so nothing here may delete the control.
    TKivUIParentControl* FOwner;
    TKivSkinOrder FBack = -1, FSlider = -1, FBtnLT = -1, FBtnRB = -1, FBtnFLLT = -1, FBtnFLRB = -1, FCenter = -1;
};

// Layout and look switches of a bar. The setters go through Write, so changing one asks the owner
// for a new picture by itself and the caller need not repaint.
class TKivScrollSetting : public plat::TPersistent {
public:
    explicit TKivScrollSetting(TKivUIParentControl* AOwner) : FOwner(AOwner) {}
    TKivUIParentControl* Owner() const { return FOwner; }

    bool ShowButton() const { return FShowButton; }
    void SetShowButton(bool Value) { Write(FShowButton, Value); }
    bool ShowFLButton() const { return FShowFLButton; }
    void SetShowFLButton(bool Value) { Write(FShowFLButton, Value); }
    bool ShowCenter() const { return FShowCenter; }
    void SetShowCenter(bool Value) { Write(FShowCenter, Value); }
    // Joined buttons sit side by side at the bottom or right end, and the track then starts at the
    // very top or left. Apart, there is one at each end.
    bool Buttonjoin() const { return FButtonJoin; }
    void SetButtonjoin(bool Value) { Write(FButtonJoin, Value); }
    // Pixels of track that reach under a button. In TKivScrollBar a bar 15 wide with an offset of
    // 2 gives up 13 at each end, and with joined buttons 2 * 15 - 2 = 28 at one end.
    int BtnOffset() const { return FBtnOffSet; }
    void SetBtnOffset(int Value) { Write(FBtnOffSet, Value); }
    // The stored radius times the owner's factor when that is above 1 (not rounded).
    double SliderRound() const;
    void SetSliderRound(double Value) { Write(FSliderRound, Value); }

    void Assign(plat::TPersistent* Source) override;

private:
    // An equal value returns early, which spares the owner a redraw when the same settings are
    // assigned again. The owner may be null, and then the value is only stored. Both arguments
    // must have the same type, since T is deduced from each.
    template <class T> void Write(T& Field, T Value) {
        if (Field == Value) return;
        Field = Value;
        if (FOwner) FOwner->UpdateControlCanvas();
    }

    TKivUIParentControl* FOwner;
    bool FShowButton = false;
    bool FShowFLButton = false;
    bool FShowCenter = false;
    bool FButtonJoin = false;
    int FBtnOffSet = 0;
    // Zero draws a square slider; anything above it takes the rounded path in
    // TKivScrollBar::DrawParts.
    double FSliderRound = 0;
};

// Colours a descendant may give its bars instead of the colour manager's.
struct TKivScrollColorSet {
    // GetScrollColorSet hands the set out by pointer, so a descendant must return one that
    // outlives the call and not the address of a local.
    plat::TColor Normal, Hover, Down, Disabled, Back, SliderBorder, Arrow, Centre;
};

// A bar without a window: it derives from TPersistent, so its place is just the stored left, top,
// width and height, and mouse, key and wheel input reach it as plain method calls made on behalf
// of the owner.
class TKivVirtualScroll : public plat::TPersistent {
public:
    explicit TKivVirtualScroll(TKivUIScrollParentControl* AOwner);
    ~TKivVirtualScroll() override;

    void SetMin(int V);
    void SetMax(int V);
    void SetPageSize(int V);
    void SetPosition(int V);
    void SetSmallChange(int V);
    void SetLargeChange(int V);
    void SetColor(plat::TColor V);
    void SetTransparent(bool V);
    void SetAutoHide(bool V);
    void SetVisible(bool V);
    // This setter and the four after it only store the value. The part rectangles keep their old
    // place until Layout runs again, and nothing is repainted.
    void SetWidth(int V) { FWidth = V; }
    void SetHeight(int V) { FHeight = V; }
    void SetLeft(int V) { FLeft = V; }
    void SetTop(int V) { FTop = V; }
    void SetKind(TKivUIScrollkind V) { FKind = V; }

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int PageSize() const { return FPageSize; }
    int Position() const { return FPosition; }
    int OldPos() const { return FOldPos; }
    int SmallChange() const { return FSmallChange; }
    int LargeChange() const { return FLargeChange; }
    plat::TColor Color() const { return FColor; }
    bool Transparent() const { return FTransparent; }
    bool AutoHide() const { return FAutoHide; }
    bool Visible() const { return FVisible; }
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    // The thickness scales with the owner's factor, the length does not.
    int Width() const;
    int Height() const;
    TKivUIScrollkind Kind() const { return FKind; }
    bool IsFocused() const { return FIsFocused; }
    bool IsScrollIng() const { return FIsScrollIng; }
    bool MouseCapture() const { return FMouseCapture; }
    int SliderCatchCoord() const { return FSliderCatchCoord; }
    TKivScrollSkinSet* SkinSet() const { return FSkinSet.get(); }
    TKivScrollSetting* Setting() const { return FSetting.get(); }
    plat::TTimer* RepeatTimer() const { return FRepeatTimer.get(); }

    TRect GetBoundRect() const;
    // The last position that still shows a full page. With a range of 0 to 100 and a page of 10 it
    // is 91, which shows 91 to 100; with the default page of 1 it equals Max.
    int GetMaxPos() const { return FMax - FPageSize + 1; }
    // True only on an exact match. Code that wants to keep a view at its end has to ask before it
    // changes Max or the page, because both move the last position, and call GotoLast afterwards.
    bool GetPosLast() const { return FPosition == GetMaxPos(); }
    void GotoLast() { SetPosition(GetMaxPos()); }
    bool GetScrollValid() const { return FPageSize < FMax; }

    // Part rectangles of the last layout, in owner coordinates.
    TRect BtnLTRect() const { return FBtnLTRect; }
    TRect BtnRBRect() const { return FBtnRBRect; }
    TRect BtnFLLTRect() const { return FBtnFLLTRect; }
    TRect BtnFLRBRect() const { return FBtnFLRBRect; }
    TRect BackRect() const { return FBackRect; }
    TRect SliderRect() const { return FSliderRect; }
    TRect LTArea() const { return FLTArea; }
    TRect RBArea() const { return FRBArea; }

    // Slider arithmetic on the current track (start S, length L).
    int SliderLength(int L) const;
    int SliderPos(int S, int L, int Length) const;
    int PosFromCoord(int C, int S, int L, int Length) const;
    // Lays the parts out from the bound rectangle; false when an auto-hidden
    // bar of an unhovered owner shows nothing.
    bool Layout();
    // The state-strip frame of a skinned part, and of the track.
    static int PartFrame(int StateCount, bool Enabled, bool Down, bool Over);
    static int TrackFrame(int StateCount, bool Enabled);
    void Draw(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue);

    // Each answers whether the point lies on the bar.
    bool MouseDown(plat::TMouseButton Button, int X, int Y);
    bool MouseUp(plat::TMouseButton Button, int X, int Y);
    bool MouseMove(plat::TShiftState Shift, int X, int Y);
    void MouseLeave();
    void KeyDown(plat::TKeyCode Key);
    void MouseWheel(int WheelDelta);
    // Clears every hover flag; true when one was set.
    bool ClearHover();

private:
    void RepeatStep();
    void StartRepeat();
    void StopRepeat();
    void BarChanged();
    int Clamp(int V) const;
    bool UpdateHover(int X, int Y);
    void DrawColors(TBitmap32& Dst, const TRect& Offset, uint8_t Alpha);
    void DrawSkins(TBitmap32& Dst, TKivSkinManager& M, const TRect& Offset, uint8_t Alpha);
    double Factor() const;

    // The control owns its bars, so this is only a way back to it and must not be deleted from
    // here.
    TKivUIScrollParentControl* FOwner;
    // A new bar is hidden until SetVisible turns it on.
    bool FVisible = false;
    plat::TColor FColor = plat::clWhite;
    int FMin = 0;
    // Inclusive, so the defaults of 0 and 100 span 101 units.
    int FMax = 100;
    int FPageSize = 1;
    int FSmallChange = 1;
    int FLargeChange = 10;
    int FPosition = 0;
    int FOldPos = 0;
    int FLeft = 0;
    int FTop = 0;
    // Thickness and length suit the vertical kind below. SetKind does not swap them, so a
    // horizontal bar needs its own width and height set.
    int FWidth = 15;
    int FHeight = 200;
    TKivUIScrollkind FKind = skVer;
    bool FTransparent = false;
    bool FIsScrollIng = false;
    std::unique_ptr<TKivScrollSkinSet> FSkinSet;
    std::unique_ptr<TKivScrollSetting> FSetting;
    int FLTWidth = 0, FLTHeight = 0, FRBWidth = 0, FRBHeight = 0, FFLLTWidth = 0, FFLLTHeight = 0, FFLRBWidth = 0,
        FFLRBHeight = 0, FBackWidth = 0, FBackHeight = 0, FSliderWidth = 0, FSliderHeight = 0, FCenterWidth = 0,
        FCenterHeight = 0;
    // Hover and press are separate flags for each part, because a pressed part may lose the
    // pointer before the button is released. PartFrame takes the two as separate arguments.
    bool FMouseOnBtnLT = false, FMouseDownBtnLT = false, FMouseOnBtnRB = false, FMouseDownBtnRB = false,
         FMouseOnBtnFLLT = false, FMouseDownBtnFLLT = false, FMouseOnBtnFLRB = false, FMouseDownBtnFLRB = false,
         FMouseOnSlider = false, FMouseDownSlider = false, FMouseOnLTArea = false, FMouseDownLTArea = false,
         FMouseOnRBArea = false, FMouseDownRBArea = false;
    TRect FBtnLTRect, FBtnRBRect, FBtnFLLTRect, FBtnFLRBRect, FBackRect, FSliderRect, FLTArea, FRBArea;
    bool FIsFocused = false;
    std::unique_ptr<plat::TTimer> FRepeatTimer;
    bool FAutoHide = false;
    int FLastMouseX = 0;
    int FLastMouseY = 0;
    // Where the drag caught the slider. It starts at -1, which cannot be mistaken for an offset
    // inside the slider.
    int FSliderCatchCoord = -1;
    bool FMouseCapture = false;
};

using TKivScrollEvent = std::function<void(TObject* Sender, int& ScrollPos)>;

// Base for controls whose content is larger than their window. It holds both bars and the two
// scroll offsets, and descendants adapt it through the virtual methods, for instance to give a
// page size or to place a bar.
class TKivUIScrollParentControl : public TKivUIParentControl {
public:
    explicit TKivUIScrollParentControl(TComponent* AOwner);
    ~TKivUIScrollParentControl() override;

    virtual void DoHorzScroll(int Pos);
    virtual void DoVertScroll(int Pos);
    virtual int GetVertPageSize();
    virtual int GetHorzPageSize();
    virtual const TKivScrollColorSet* GetScrollColorSet();
    virtual void ScrollHook();
    virtual void VertBarChanged();
    virtual void HorzBarChanged();
    virtual bool GetHasHortScrollBar();
    virtual void UpdateScrollBars();
    virtual int GetVertBarTop();
    virtual int GetHorzBarLeft();
    virtual int GetHorzBarTop();

    void DoUpdateScroll();
    TRect GetScrollCurClip();
    TRect GetNcClip();
    plat::TColor GetBorderColor() override;
    void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue) override;

    TKivVirtualScroll* HorzScrollBar() const { return FHorzScrollBar.get(); }
    TKivVirtualScroll* VertScrollBar() const { return FVertScrollBar.get(); }
    int ScrollX() const { return FScrollX; }
    int ScrollY() const { return FScrollY; }
    TKivScrollBars ScrollBars() const { return FScrollBars; }
    // Only stores the choice; the call itself neither updates nor repaints the bars.
    void SetScrollBars(TKivScrollBars Value) { FScrollBars = Value; }
    // A public front for the virtual getter, as are the next ones for theirs. A descendant
    // overrides GetVertPageSize, not this method.
    int VertPageSize() { return GetVertPageSize(); }
    int HorzPageSize() { return GetHorzPageSize(); }
    double Dfactor() const { return GetDfactor(); }
    bool HasHortScrollBar() { return GetHasHortScrollBar(); }
    bool NeedCheckAutoHead() const { return FNeedCheckAutoHead; }

    // The position goes in by reference, so a handler can change it. Calling an empty
    // std::function throws, so test it before each call.
    TKivScrollEvent OnScroll;
    TKivColorEvent OnScrollSiderBorderColorSelect;
    TKivAlphaEvent OnHorzScrollGetAlpha;
    TKivAlphaEvent OnVertScrollGetAlpha;
    TKivIntEvent OnHorzScrollGetSmallChange;
    TKivIntEvent OnVertScrollGetSmallChange;
    TKivIntEvent OnHorzScrollGetLargeChange;
    TKivIntEvent OnVertScrollGetLargeChange;

    void WndProc(TMessage& Message) override;

protected:
    // Lets a bar reach the protected members of its control, BorderBand among them, without making
    // them public.
    friend class TKivVirtualScroll;
    void Loaded() override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    void KeyDown(plat::TKeyCode& Key, plat::TShiftState Shift) override;
    // Thickness of the border band: 1 with a border, else 0.
    int BorderBand();

private:
    // Both bars die with the control, so pointers taken from HorzScrollBar or VertScrollBar must
    // not be kept beyond its life.
    std::unique_ptr<TKivVirtualScroll> FHorzScrollBar;
    std::unique_ptr<TKivVirtualScroll> FVertScrollBar;
    int FScrollY = 0;
    int FScrollX = 0;
    TKivScrollBars FScrollBars = FSsBoth;
    bool FNeedCheckAutoHead = false;
};

// Separate from the scrolling control above: it has no bars or offsets and only answers which area
// of a child may be seen. The constructors are those of the base.
class TKivUIRollParentControl : public TKivUIParentControl {
public:
    using TKivUIParentControl::TKivUIParentControl;
    // A descendant says which part of its content a child may show.
    virtual TRect GetRollCurClip(plat::TControl* AControl);
};

} // namespace kiv
