// The windowed Kiv control base. A control appears either in its own window
// (it paints into Buffer and copies that to the host's paint canvas) or
// directly in its form decorator's bitmap (the decorator calls
// DrawDirectControl). Both roads end in DrawControlRect, which descendants
// override. On this host a windowed control is a focusable node of the
// control tree, not a native child window.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/vcl/controls.h"
#include "ui/KivUI/control_links.h"
#include "ui/KivUI/core.h"

namespace kiv {

class TKivUIScrollParentControl;

class TKivUIParentControl : public TKivControlLinks<plat::TCustomControl> {
public:
    explicit TKivUIParentControl(TComponent* AOwner);

    // ---- virtual operations, in the base's order ----
    virtual void SetAlpha(uint8_t Value);
    virtual void SetDockState(TKivUIDockState Value);
    virtual void SetIsMouseOver(bool Value);
    virtual void SetTransparent(bool Value);
    virtual bool DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha);
    virtual TRect GetWorkRect();
    virtual TKivSkinManager* GetSkinManager();
    virtual TKivColorManager* GetColorManager();
    virtual bool DoCanSetFocus();
    virtual uint8_t GetAlpha();
    virtual plat::TColor GetBorderColor();
    virtual bool HasBorder();
    virtual void DrawBackAndBorder();
    virtual bool GetHasChanged();
    virtual void FocusChanged();
    virtual void UpdateBackFromParent();
    virtual bool GetInNcArea();
    virtual bool GetNoActiveDropFormShowing();
    virtual void GetBackBmp(TBitmap32* BackBuffer, TRect R, bool CreateBmp);
    void UpdateControlCanvas() override;
    virtual void GetContentBmp();
    virtual void DoHasChanged();
    virtual void CancelHasChanged();
    virtual void ShowEffect();
    virtual void StopEffect();
    virtual bool DoWithMouseWhell(TMessage& msg);
    virtual void Restore();
    virtual void BeginUpdate();
    virtual void EndUpdate();
    virtual void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect);
    virtual void DrawEffectDirectControl(TBitmap32* DstBmp, TRect Arect, TRect cliprect, uint8_t AlphaValue);
    virtual void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t alphavalue);

    // ---- non-virtual operations ----
    bool IsDirectDraw();
    uint8_t GetCurAlpha();
    double GetDfactor() const;
    void SetDfactor(double Value);
    // These three scale by the control's own factor, not the decorator's.
    int GetValueByDPI(int Value) const;
    int GetValueByDPI(double Value) const;
    float GetDValueByDPI(float Value) const;
    int GetFontValueByDPI(int Value);
    TRect GetRectByDPI(const TRect& Value) const;
    int GetRoundValue() const;
    void SetRoundValue(int Value);
    bool GetHaveLoaded() const;
    bool GetLocked() const { return FLockCount > 0; }
    bool GetUseSvgRes() const;
    bool GetHaveBorder();
    bool IsPopupShowing() const;
    void DrawParentBack(TBitmap32* Bmp, const TRect& R);
    void SetEffect(TKivEffect Value);
    void SetTopLayer(bool Value);
    void SetMouseMoveChange(bool Value);
    void SetIsMouseDown(bool Value);
    void SetDesignColor(plat::TColor Value);

    // ---- properties ----
    uint8_t Alpha() const { return FAlpha; }
    bool Transparent() const { return FTransparent; }
    bool UseSvgRes() const { return FUseSvgRes; }
    void SetUseSvgRes(bool Value) { FUseSvgRes = Value; }
    plat::TColor DesignColor() const { return FDesignColor; }
    bool KeepMouseOver() const { return FKeepMouseOver; }
    void SetKeepMouseOver(bool Value) { FKeepMouseOver = Value; }
    bool IsMouseOver() const { return FMouseOver; }
    bool IsMouseDown() const { return FMouseDown; }
    bool MouseMoveChange() const { return FMouseMoveChange; }
    bool HaveLoaded() const { return GetHaveLoaded(); }
    TBitmap32* Buffer() const { return FBuffer.get(); }
    TBitmap32* BackBmp() const { return FBackBmp.get(); }
    TBitmap32* BmpContent() const { return FBmpContent.get(); }
    bool Locked() const { return GetLocked(); }
    bool HaveBorder() { return GetHaveBorder(); }
    TKivUIDockState DockState() const { return FDockState; }
    TRect WorkRect() { return GetWorkRect(); }
    TRect CurRect() const { return FCurRect; }
    TRect CurClip() const { return FCurClip; }
    void SetCurClip(const TRect& Value) { FCurClip = Value; }
    bool InNcArea() { return GetInNcArea(); }
    TRect EffectRect() const { return FEffectRect; }
    void SetEffectRect(const TRect& Value) { FEffectRect = Value; }
    TRect VirtualRect() const { return FVirtualRect; }
    void SetVirtualRect(const TRect& Value) { FVirtualRect = Value; }
    TKivEffect Effect() const { return FEffect; }
    bool HasChanged() { return GetHasChanged(); }
    bool TopLayer() const { return FTopLayer; }
    TKivSkinManager* SkinManager() { return GetSkinManager(); }
    TKivColorManager* ColorManager() { return GetColorManager(); }
    bool VirtualDraw() const { return FVirtualDraw; }
    void SetVirtualDraw(bool Value) { FVirtualDraw = Value; }
    bool NoActiveDropFormShowing() { return GetNoActiveDropFormShowing(); }
    int RoundValue() const { return FRoundValue; }
    bool ForcePaint() const { return FForcePaint; }

    TKivAlphaEvent OnGetAlpha;
    plat::TNotifyEvent OnMouseHover;
    TKivDrawEvent OnBeforeDraw;
    TKivDrawEvent OnAfterDraw;
    TKivColorEvent OnBorderSelect;
    plat::TNotifyEvent OnNeedPaint;
    plat::TNotifyEvent OnEffectPaint;
    TKivVirtualHintEvent OnVirtualHint;
    TKivVirtualTabEvent OnVirtualTab;
    TKivVirtualMouseHoverEvent OnVirtualHover;
    plat::TNotifyEvent OnVirtualCursorChange;
    TKivFormBmpEvent OnGetFormBmp;
    TKivUpdateRectEvent OnAskUpdateRect;
    TKivCanFocusEvent OnCanSetFocus;
    TKivPopupEvent OnPopupShow;
    TKivPopupEvent OnPopupHide;
    plat::TNotifyEvent OnCtrlMouseDown;
    TKivDrawModeEvent OnGetDrawMode;

    void WndProc(TMessage& Message) override;

protected:
    friend class TKivUIGraphicControl;
    void Paint() override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;
    // A point beyond the clip of the last direct drawing, inside a scrolling
    // parent: the parent that takes the event, else nullptr.
    TKivUIScrollParentControl* ScrollParentBeyondClip(int X, int Y) const;

private:
    void HitTest(TMessage& M);

    uint8_t FAlpha = 255;
    double FDfactor = 1.0;
    int FRoundValue = 0;
    bool FTransparent = false;
    bool FKeepMouseOver = false;
    bool FMouseOver = false;
    bool FMouseDown = false;
    bool FMouseMoveChange = true;
    std::unique_ptr<TBitmap32> FBuffer;
    std::unique_ptr<TBitmap32> FBackBmp;
    std::unique_ptr<TBitmap32> FBmpContent;
    TKivEffect FEffect = FfeNone;
    TKivUIDockState FDockState = FdkNone;
    TRect FUpdateRect;
    bool FTopLayer = false;
    bool FVirtualDraw = false;
    TRect FVirtualRect{-1, -1, -1, -1};
    int FLockCount = 0;
    bool FForcePaint = false;
    TRect FCurRect{-1, -1, -1, -1};
    TRect FCurClip{-1, -1, -1, -1};
    bool FUseSvgRes = true;
    TRect FEffectRect{-1, -1, -1, -1};
    bool FHasChanged = false;
    plat::TColor FDesignColor = 0;
};

// Shared by the control bases and the child painters.
namespace control_detail {

// Rounds like the processor does (halves to even).
int RoundI(double Value);
// The rectangle at factor F: width and height scale on their own.
TRect RectAtFactor(const TRect& Value, double F);
// Windows' SubtractRect: only a band that spans A wholly is taken away.
TRect SubtractRect(const TRect& A, const TRect& B);
// Whether P's client area is hidden by its visible children.
bool IsClientCovered(plat::TWinControl* P);
// Copies the Src part of Source over the whole of Dst (opaque copy).
void CopyPart(TBitmap32& Dst, const TBitmap32& Source, const TRect& Src);
// Paints what lies under Control into Dst through the host (the GDI back copy).
void HostBackCopy(plat::TControl* Control, TBitmap32& Dst);
// The Kiv windowed parent's picture under a child, rendering it first when
// its children cover it; Dst receives the child's Bounds part. False when
// the parent's buffer stays empty.
bool KivParentBack(TKivUIParentControl* P, TBitmap32& Dst, const TRect& Bounds);
// RenderParentBack: P's buffer gets its background.
void RenderParentBack(TKivUIParentControl* P);
// RefreshParentBack: C's buffer gets its parent's picture.
void RefreshParentBack(TKivUIParentControl* C);
// Background and border as direct drawing paints them.
void DrawDirectBack(TBitmap32& Dst, const TRect& R, plat::TColor Fill, plat::TColor Border, int RawRound,
                    int ScaledRound, uint8_t Alpha, double RoundBorder, double FrameWidth);
// The primary monitor's pixels per inch / 96.
double PrimaryFactor();
// A colour with red, green and blue each from 0..254 of the global generator.
plat::TColor RandomDesignColor();
// WorkRect rules shared by both bases.
TRect ControlWorkRect(plat::TControl* C);


// Sets the destination's clip for a drawing and puts the old one back on
// every exit, also when the drawing throws.
class TClipGuard {
public:
    TClipGuard(TBitmap32& Bmp, const TRect& Clip) : FBmp(Bmp), FOld(Bmp.ClipRect()) { Bmp.SetClipRect(Clip); }
    ~TClipGuard() { FBmp.SetClipRect(FOld); }
    TClipGuard(const TClipGuard&) = delete;
    TClipGuard& operator=(const TClipGuard&) = delete;

private:
    TBitmap32& FBmp;
    TRect FOld;
};

} // namespace control_detail

// Offers a wheel message to the non-visual Kiv components and the Kiv
// controls with an open drop-down of AForm, then of the main form; true once
// one took it. Both form decorators route the wheel through it.
bool OfferWheelToFormComponents(plat::TCustomForm* AForm, const TMessage& Msg);

} // namespace kiv
