// Frame forms (a borderless form embedded in a decorated form as a container
// node without a window of its own), the DD frame region, and the painters
// that put all visible children of a container into one bitmap: Kiv controls
// through their direct drawing, any other control through the host's
// paint-into-canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"
#include "ui/KivUI/core.h"

namespace kiv {

using TKivUIFrameDrawEvent = std::function<void(TObject* Sender, TBitmap32* DstBmp)>;

class TKivUIBaseFrameControl : public plat::TForm {
public:
    // The decorator owns the frame.
    explicit TKivUIBaseFrameControl(TKivFormComponent* Aowner);
    ~TKivUIBaseFrameControl() override;

    void SetParent(plat::TWinControl* AParent) override;

    virtual bool GetCanDraw();
    virtual void SetEffect(TKivEffect Value);
    virtual TRect GetWorkRect();
    virtual TRect GetCurClip();
    virtual TRect GetDrawRect();
    virtual TRect GetClipRect();
    virtual void SnapPrevBmp();
    virtual void GetContentBmp();
    virtual void BuildBuffer();
    virtual bool GetVirtualFrame();
    virtual void UpdateControlBacks();
    virtual void DoFrameEffect();
    virtual void StopFrameEffect();

    // Rebuilds the background and returns it.
    TBitmap32* GetBuffer();
    double GetDfactor() const;
    int GetValueByDPI(int Value) const;
    int GetFontValueByDPI(int Value);
    TRect GetRectByDPI(const TRect& Value) const;
    void ShowByEffect(TKivEffect Aeffect, TBitmap32* AprvBmp);
    void SetTopLayer(bool Value);
    void SetTransparent(bool Value);

    void* Data() const { return FData; }
    void SetData(void* Value) { FData = Value; }
    TKivEffect Effect() const { return FEffect; }
    bool Transparent() const { return FTransparent; }
    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value) { FAlpha = Value; }
    // The field itself, not rebuilt.
    TBitmap32* Buffer() const { return FBuffer.get(); }
    TBitmap32* BmpContent() const { return FBmpContent.get(); }
    TBitmap32* BmpPrv() const { return FBmpPrv.get(); }
    double Dfactor() const { return GetDfactor(); }
    TKivFormComponent* DDForm() const { return FDDForm; }
    void SetDDForm(TKivFormComponent* Value) { FDDForm = Value; }
    bool TopLayer() const { return FTopLayer; }
    TRect WorkRect() { return GetWorkRect(); }
    TRect CurClip() { return GetCurClip(); }
    TRect ClipRect() { return GetClipRect(); }
    bool CanDraw() { return GetCanDraw(); }
    bool VirtualFrame() { return GetVirtualFrame(); }

    TKivUIFrameDrawEvent OnBeforeDraw;
    TKivUIFrameDrawEvent OnAfterDraw;

    void WndProc(TMessage& Message) override;

protected:
    void WMPaint(plat::HDC Dc) override;
    void MouseDown(plat::TMouseButton Button, plat::TShiftState Shift, int X, int Y) override;
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;
    // The window-mode paint into the frame's own buffer.
    void Paint();
    // The picture behind the frame into Buffer (BuildBuffer's step 2).
    void CopyBack(bool FromPaint);
    void FillColor();

private:
    TKivFormComponent* FDDForm = nullptr;
    std::unique_ptr<TBitmap32> FBuffer;
    bool FTopLayer = false;
    uint8_t FAlpha = 255;
    void* FData = nullptr;
    bool FTransparent = true;
    TKivEffect FEffect = FfeNone;
    std::unique_ptr<TBitmap32> FBmpPrv;
    std::unique_ptr<TBitmap32> FBmpContent;
};

// Marks a region of a decorated form as a frame; the region itself never
// takes the mouse, its children do.
class TKivDDFrame : public plat::TCustomControl {
public:
    explicit TKivDDFrame(TComponent* AOwner);
    ~TKivDDFrame() override;

    TKivFormComponent* DDForm() const { return FDDForm; }
    TBitmap32* Buffer() const { return FBuffer.get(); }
    plat::TColor Color() const { return FColor; }
    void SetColor(plat::TColor Value) { FColor = Value; }
    uint8_t Alpha() const { return FAlpha; }
    void SetAlpha(uint8_t Value) { FAlpha = Value; }
    TBitmap32* ImgMask() const { return FImgMask.get(); }
    void SetImgMask(const TBitmap32* Value);
    TKivUIRect& MaskPadding() { return *FMaskPadding; }

    void WndProc(TMessage& Message) override;

protected:
    TKivFormComponent* FDDForm = nullptr;

private:
    std::unique_ptr<TBitmap32> FBuffer;
    plat::TColor FColor = plat::clNone;
    uint8_t FAlpha = 255;
    std::unique_ptr<TBitmap32> FImgMask;
    std::unique_ptr<TKivUIRect> FMaskPadding;
};

// Paints Parent's visible children into Bmp, R being Parent's rectangle in Bmp.
void PaintKivChildren(TKivFormComponent* FormComp, plat::TWinControl* Parent, TBitmap32* Bmp, TRect R);
// The same for the children of an embedded form, without a scroll clip.
void PaintFormChildren(TKivFormComponent* FormComp, plat::TForm* Container, TBitmap32* Bmp, TRect R);

// Internal to the control bases and the painters.
namespace control_detail {

// Set when a control other than a Kiv one was painted into a snapshot.
bool ForeignPainted();
void SetForeignPainted(bool Value);
// Every pixel's alpha becomes 255.
void ResetAlpha(TBitmap32& Bmp);
// The children part of a windowed control's content snapshot.
void PaintChildrenForContent(TKivFormComponent* FormComp, plat::TWinControl* Parent, TBitmap32& Bmp);

// Forces a control's VirtualDraw on for a drawing and puts it back.
template <class C> class TVirtualDrawScope {
public:
    explicit TVirtualDrawScope(C* Control) : FControl(Control), FOld(Control->VirtualDraw()) {
        Control->SetVirtualDraw(true);
    }
    ~TVirtualDrawScope() { FControl->SetVirtualDraw(FOld); }
    TVirtualDrawScope(const TVirtualDrawScope&) = delete;
    TVirtualDrawScope& operator=(const TVirtualDrawScope&) = delete;

private:
    C* FControl;
    bool FOld;
};

} // namespace control_detail

} // namespace kiv
