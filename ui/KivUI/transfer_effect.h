// Plays one transition between an old and a new picture of the same area:
// both pictures scaled once to the area, an integer animation stepping the
// progress from 0 to 100, each frame composed by a bitmap transition and
// shown either in the host window (windowed run) or in a form decorator's
// bitmap when its repaint asks for it (direct-UI run).
#pragma once

#include <functional>
#include <memory>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/geometry.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/controls.h"
#include "platform/window/window.h"
#include "ui/KivUI/animate.h"
#include "ui/KivUI/core.h"

namespace kiv {

class TKivTransferEffect;

using TCustomDrawEvent = std::function<void(plat::TObject* Sender, TBitmap32* ShowPic, TBitmap32* Screen)>;
// Lets the owner of an effect adjust or replace it before a run.
using TKivEffectEvent = std::function<void(plat::TObject* Sender, TKivTransferEffect*& AEffecter)>;

class TKivTransferEffect : public TComponent {
public:
    explicit TKivTransferEffect(TComponent* AOwner);
    ~TKivTransferEffect() override;

    // Windowed run over Arect, in Actrl's client coordinates. The frames go to
    // the picture of the window that shows Actrl's parent (Actrl's own with
    // IsSelf), at the rectangle's place in the parent.
    void Execute(plat::TWinControl* Actrl, TBitmap32* NewBmp, TBitmap32* OldBmp, const TRect& Arect, bool IsSelf);
    // Direct-UI run over Arect, in the form bitmap's coordinates.
    void ExecuteDirectUI(TKivFormComponent* DstForm, TBitmap32* NewBmp, TBitmap32* OldBmp, const TRect& Arect);
    // Draws the current frame into DstRect of dstbmp (the caller has clipped
    // dstbmp already; Arect is not used).
    void DoDirectPaint(TBitmap32* dstbmp, const TRect& Arect, uint8_t AlphaValue);
    // Ends a running transition at once (its OnEnd comes).
    virtual void Stop();
    // Forgets the run's inputs when idle.
    void Clear();

    plat::TWinControl* Ctrl() const { return FCtrl; }
    const TRect& DstRect() const { return FDstRect; }
    TBitmap32* Display() const { return FDisplay.get(); }
    TBitmap32* NewBmp() const { return FNewBmp; }
    TBitmap32* OldBmp() const { return FOldBmp; }
    TKivFormComponent* DDForm() const { return FDDForm; }
    plat::HWND WindowHandle() const { return FWindowHandle; }
    bool Busy() const { return FAnimater->Running(); }
    int Progress() const { return FAnimater->Value(); }

    TKivUIAnimationType AniType() const { return FAniType; }
    void SetAniType(TKivUIAnimationType Value) { FAniType = Value; }
    int Duration() const { return FDuration; }
    void SetDuration(int Value) { FDuration = Value; }
    TKivEffect Style() const { return FStyle; }
    void SetStyle(TKivEffect Value);
    uint16_t Step() const { return FStep; }
    void SetStep(uint16_t Value) { FStep = Value; }

    TCustomDrawEvent OnCustomDraw;
    plat::TNotifyEvent OnProgress;
    // Published for form files; nothing fires it.
    plat::TNotifyEvent OnStart;
    plat::TNotifyEvent OnEnd;
    plat::TNotifyEvent OnNeedPaint;

protected:
    void Notification(TComponent* AComponent, plat::TOperation Operation) override;

private:
    void Prepare(TBitmap32* NewBmp, TBitmap32* OldBmp, const TRect& Arect);
    void ScalePicture(TBitmap32* Source, TBitmap32& Target, int W, int H);
    void Run();
    void BuildFrame();
    void FrameStep(plat::TObject* Sender);
    void EndStep(plat::TObject* Sender);
    // The control whose client coordinates DstRect is in (windowed run).
    plat::TWinControl* FrameControl() const;
    // DstRect in the client coordinates of the window that shows the frames;
    // false when there is no such window.
    bool HostRect(plat::HWND& Host, TRect& R) const;
    // Draws the frame into the host window's picture and presents DstRect.
    bool PresentFrame();
    void SetLink(plat::TWinControl* Ctrl, TKivFormComponent* Form);

    std::unique_ptr<TKivUIIntegerAnimation> FAnimater;
    int FDuration = 300;
    TKivUIAnimationType FAniType = FAniIn;
    plat::HWND FWindowHandle = nullptr;
    plat::TWinControl* FCtrl = nullptr;
    bool FIsSelf = false;
    TKivFormComponent* FDDForm = nullptr;
    std::unique_ptr<TBitmap32> FDisplay;
    std::unique_ptr<TBitmap32> FOldPic;
    std::unique_ptr<TBitmap32> FShowPic;
    TBitmap32* FOldBmp = nullptr;
    TBitmap32* FNewBmp = nullptr;
    TRect FDstRect;
    bool FHasNew = false;
    TKivEffect FStyle = FfeFade;
    uint16_t FStep = 4;
    bool FDestroying = false;
    // Cleared by the destructor: a handler may free the effect that called it.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace kiv
