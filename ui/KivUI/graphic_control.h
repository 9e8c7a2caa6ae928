// The windowless Kiv control base: the twin of TKivUIParentControl on a host
// graphic control. It paints into Buffer and copies that onto the canvas its
// parent lends it, or a decorator paints it into the form bitmap through
// DrawDirectControl. It never takes the keyboard focus.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/vcl/controls.h"
#include "ui/KivUI/control_links.h"
#include "ui/KivUI/core.h"

namespace kiv {

// A derived control normally supplies its content in DrawControlRect and, if needed, its own
// DoDrawBackground and GetBorderColor; both painting routes call these, so one override serves
// both. The two bitmaps belong to the control, and the pointers from Buffer and BackBmp must not
// outlive it.
class TKivUIGraphicControl : public TKivControlLinks<plat::TGraphicControl> {
public:
    explicit TKivUIGraphicControl(TComponent* AOwner);

    // ---- virtual operations, in the base's order ----
    virtual void SetAlpha(uint8_t Value);
    virtual void SetTransparent(bool Value);
    virtual void SetAutoFit(bool Value);
    virtual void SetIsMouseOver(bool Value);
    virtual bool GetHasChanged();
    virtual uint8_t GetAlpha();
    virtual bool IsInNoActiveForm();
    virtual void DrawBackAndBorder();
    // Return true after painting the background yourself; false lets the base add its fill and
    // border, unless the control is transparent.
    virtual bool DoDrawBackground(TBitmap32* Buffer, const TRect& Rect, uint8_t Alpha);
    // clNone means no border. The result is only a proposal that OnBorderSelect may replace.
    virtual plat::TColor GetBorderColor();
    void UpdateControlCanvas() override;
    // Must be paired with EndUpdate; pairs may nest.
    virtual void BeginUpdate();
    virtual void DoHasChanged();
    virtual void CancelHasChanged();
    virtual void Restore();
    virtual void EndUpdate();
    // R selects the part of BackBuffer to keep and also becomes CurClip.
    virtual void GetBackBmp(TBitmap32* BackBuffer, TRect R, bool CreateBmp);
    // Arect and clipRect are both in DstBmp's coordinates. Arect places the whole control, and
    // clipRect limits what may be touched.
    virtual void DrawDirectControl(TBitmap32* DstBmp, TRect Arect, TRect clipRect);
    // Empty in the base. Draw relative to Arect, not to (0, 0): in direct drawing it lies anywhere
    // in the target bitmap.
    virtual void DrawControlRect(TBitmap32* DstBmp, TRect Arect, uint8_t AlphaValue);

    // ---- non-virtual operations ----
    bool GetLocked() const { return FLockCount > 0; }
    bool GetUseSvgRes() const;
    void SetDfactor(double Value);
    int GetValueByDPI(int Value) const;
    int GetFontValueByDPI(int Value);
    TRect GetRectByDPI(const TRect& Value) const;
    double GetDfactor() const;
    // The radius at the current DPI factor, whereas RoundValue gives the unscaled one.
    int GetRoundValue() const;
    void SetRoundValue(int Value);
    bool GetHaveLoaded() const;
    bool GetHaveBorder();
    uint8_t GetCurAlpha();
    TRect GetWorkRect();
    TKivSkinManager* GetSkinManager();
    TKivColorManager* GetColorManager();
    void SetIsMouseDown(bool Value);
    void SetMouseMoveChange(bool Value);
    void SetDesignColor(plat::TColor Value);
    void SetTopLayer(bool Value);
    bool IsDirectDraw() const;

    // ---- properties ----
    uint8_t Alpha() const { return FAlpha; }
    bool AutoFit() const { return FAutoFit; }
    bool Transparent() const { return FTransparent; }
    bool UseSvgRes() const { return FUseSvgRes; }
    // Stores the switch without asking for a repaint.
    void SetUseSvgRes(bool Value) { FUseSvgRes = Value; }
    plat::TColor DesignColor() const { return FDesignColor; }
    bool HaveLoaded() const { return GetHaveLoaded(); }
    bool IsMouseOver() const { return FMouseOver; }
    bool IsMouseDown() const { return FMouseDown; }
    bool MouseMoveChange() const { return FMouseMoveChange; }
    // Null until GetBackBmp has run on a visible control with a source bitmap.
    TBitmap32* BackBmp() const { return FBackBmp.get(); }
    // Has the control's size only after Paint has run, since Paint is what resizes it.
    TBitmap32* Buffer() const { return FBuffer.get(); }
    bool Locked() const { return GetLocked(); }
    bool InCaptionArea() const { return FInCaptionRect; }
    void SetInCaptionArea(bool Value) { FInCaptionRect = Value; }
    TRect WorkRect() { return GetWorkRect(); }
    TRect CurRect() const { return FCurRect; }
    TRect CurClip() const { return FCurClip; }
    // Also steers the mouse: points past this clip's size go to a scrolling parent.
    void SetCurClip(const TRect& Value) { FCurClip = Value; }
    bool VirtualDraw() const { return FVirtualDraw; }
    // Only stores the flag. Once it is set Paint draws nothing, so the owner has to call
    // DrawDirectControl itself.
    void SetVirtualDraw(bool Value) { FVirtualDraw = Value; }
    TRect VirtualRect() const { return FVirtualRect; }
    void SetVirtualRect(const TRect& Value) { FVirtualRect = Value; }
    bool TopLayer() const { return FTopLayer; }
    // Not const, because asking clears the flag.
    bool HasChanged() { return GetHasChanged(); }
    TKivSkinManager* SkinManager() { return GetSkinManager(); }
    TKivColorManager* ColorManager() { return GetColorManager(); }
    int RoundValue() const { return FRoundValue; }

    TKivVirtualHintEvent OnVirtualHint;
    TKivVirtualMouseHoverEvent OnVirtualHover;
    plat::TNotifyEvent OnVirtualCursorChange;
    plat::TNotifyEvent OnMouseHover;
    TKivDrawModeEvent OnGetDrawMode; // kept for owners; the mode test does not ask it
    TKivFormBmpEvent OnGetFormBmp;
    TKivUpdateRectEvent OnAskUpdateRect;
    TKivPopupEvent OnPopupShow;
    TKivPopupEvent OnPopupHide;
    plat::TNotifyEvent OnCtrlMouseDown;
    // When assigned, it replaces Invalidate as the way to request a repaint.
    plat::TNotifyEvent OnNeedPaint;
    TKivDrawEvent OnBeforeDraw;
    TKivDrawEvent OnAfterDraw;
    TKivColorEvent OnBorderSelect;
    // Asked at each GetAlpha call, which can be several times in one paint, so it should be quick
    // and give steady answers.
    TKivAlphaEvent OnGetAlpha;

    void WndProc(TMessage& Message) override;

protected:
    void Paint() override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseUp(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void MouseMove(plat::TShiftState Shift, int X, int Y) override;

private:
    class TKivUIScrollParentControl* ScrollParentBeyondClip(int X, int Y) const;
    void CopyBackFromParent();

    uint8_t FAlpha = 255;
    bool FAutoFit = false;
    double FDFactor = 1.0;
    int FRoundValue = 0;
    bool FTransparent = false;
    bool FMouseOver = false;
    bool FMouseDown = false;
    // While true, hover and press each request a repaint; controls that look the same in those
    // states can turn it off.
    bool FMouseMoveChange = true;
    std::unique_ptr<TBitmap32> FBuffer;
    std::unique_ptr<TBitmap32> FBackBmp;
    bool FInCaptionRect = false;
    // Depth of nested BeginUpdate calls; EndUpdate keeps it from going below 0.
    int FLockCount = 0;
    TRect FCurRect{-1, -1, -1, -1};
    // Starts with zero width and height, so no mouse event is diverted before a clip has been set.
    TRect FCurClip{-1, -1, -1, -1};
    plat::TColor FDesignColor = 0;
    bool FUseSvgRes = true;
    bool FTopLayer = false;
    bool FVirtualDraw = false;
    TRect FVirtualRect{-1, -1, -1, -1};
    bool FHasChanged = false;
};

} // namespace kiv
