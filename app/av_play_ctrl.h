// The editor's video area: a PUI control that lends the preview player a
// 32-bit pixel buffer of its own client size (in device pixels) through the
// player host registry, paints those pixels, and lays the watermark
// placement frame over them. The player draws on its threads; a presented
// picture queues a repaint on the UI thread. Presses that the frame does not
// take reach the panel's mouse events, in device pixels.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/range_wnd.h"
#include "media/player_host.h"
#include "platform/graphics/bitmap32.h"
#include "ui/pui/base.h"

namespace app {

class TAvPlayCtrl : public pui::TUiControl, public media::TPlayerHost, public IRangeBoxHost {
public:
    // The handle the player opens into; 0 before creation and after destruction.
    uintptr_t PlayerHandle() const;
    // The client size in device pixels, as the player sees it.
    plat::TSize DeviceSize() const;
    // A copy of the pixels (tests, screenshots).
    void CopyPixels(plat::TBitmap32& ATarget);
    // Pictures presented by the player so far.
    int Presents() const { return FPresents; }

    // The frame drawn over the video and offered presses first (not owned;
    // null for none).
    TfrmRangeBox* RangeBox() const { return FRangeBox; }
    void SetRangeBox(TfrmRangeBox* Value);

    // The panel's mouse, in device pixels of this control.
    pui::TUiMouseEvent OnPanelMouseDown;
    pui::TUiMouseMoveEvent OnPanelMouseMove;
    pui::TUiMouseEvent OnPanelMouseUp;

    // TPlayerHost
    bool LockPixels(media::TPlayerHostPixels& APixels) override;
    void UnlockPixels(bool APresented) override;
    void ClientSize(int& AWidth, int& AHeight) override;
    bool MouseButtonDown() override { return FButtonDown; }

    // IRangeBoxHost
    void RangeBoxChanged(TfrmRangeBox* ABox) override;

    void Paint(pui::TUiCanvas& Canvas, const pui::TRect& CanvasRect) override;
    void DfactorChanged() override;
    void ParentChanged() override;
    void MouseMove(pui::TShiftState Shift, int X, int Y) override;
    bool MouseDown(pui::TMouseButton Button, pui::TShiftState Shift, int X, int Y) override;
    bool MouseUp(pui::TMouseButton Button, pui::TShiftState Shift, int X, int Y) override;

protected:
    void DoCreate() override;
    void DoDestroy() override;
    // Entering and leaving change nothing on the video.
    void DoEnter() override {}
    void DoLeave() override {}
    void SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) override;

private:
    // Takes the control's device size; the player hears of a change.
    void UpdateBuffer();
    plat::TPoint Device(int X, int Y) const;

    mutable std::mutex FPixelLock;
    plat::TBitmap32 FPixels;
    std::unique_ptr<media::TPlayerHostRegistration> FRegistration;
    std::shared_ptr<const bool> FAliveToken;
    std::atomic<bool> FRepaintQueued{false};
    std::atomic<bool> FButtonDown{false};
    std::atomic<int> FPresents{0};
    TfrmRangeBox* FRangeBox = nullptr;
    // The frame holds the mouse for its own drag.
    bool FFrameDrag = false;
};

} // namespace app
