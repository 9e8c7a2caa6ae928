// The frame form with a working show effect: when its Effect is set and it
// is shown, its new content is blended over the picture before by a transfer
// effect, frame by frame into the decorator's bitmap (direct UI) or into the
// frame's own window.
#pragma once

#include <memory>

#include "ui/KivUI/frames.h"
#include "ui/KivUI/transfer_effect.h"

namespace kiv {

class TKivUIFrameControl : public TKivUIBaseFrameControl {
public:
    explicit TKivUIFrameControl(TKivFormComponent* Aowner);
    ~TKivUIFrameControl() override;

    void GetContentBmp() override;
    void DoFrameEffect() override;
    void StopFrameEffect() override;
    // Draws the current effect frame into DstBmp inside cliprect (Arect unused).
    void DrawEffect(TBitmap32* DstBmp, TRect Arect, TRect cliprect);
    // Hides the frame; a running effect stops and does not show it again.
    void CloseFrame();

    bool Busy() const { return FEffecter && FEffecter->Busy(); }
    int Duration() const { return FDuration; }
    void SetDuration(int Value) { FDuration = Value; }
    TRect EffectRect() const { return FEffectRect; }
    TKivTransferEffect* Effecter() const { return FEffecter; }
    TKivEffectEvent OnInitShowEffect;

    void WndProc(TMessage& Message) override;

private:
    void FrameEffectEnd(TObject* Sender);
    void FrameEffectNeedPaint(TObject* Sender);

    TKivTransferEffect* FEffecter = nullptr; // owned by the frame as a component
    TRect FEffectRect{0, 0, 0, 0};
    int FDuration = 500;
    bool IsClose = false;
    bool FDestroying = false;
};

} // namespace kiv
