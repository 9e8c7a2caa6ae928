/*
 * Shares one bitmap between a player's threads and the UI thread, with FPixelLock guarding each
 * use of it. The player writes between LockPixels and UnlockPixels, and a presented picture leads
 * to a queued repaint, where Paint copies the bitmap to the canvas. Changes of size, scale or
 * parent go through UpdateBuffer, which resizes the bitmap and then tells the player. Mouse
 * positions are turned into device pixels and go to the range box while it drags, otherwise to the
 * panel's events.
 */
#include "app/av_play_ctrl.h"

#include "platform/rtl/main_thread.h"
#include "ui/pui/bitmap32canvas.h"

namespace app {

using namespace pui;

void TAvPlayCtrl::DoCreate() {
    TUiControl::DoCreate();
    // Queued repaints hold this token weakly, so one that runs after the control is gone can tell
    // and do nothing.
    FAliveToken = AliveToken();
    FRegistration = std::make_unique<media::TPlayerHostRegistration>(*this);
}

void TAvPlayCtrl::DoDestroy() {
    // No player may reach the pixels once they go.
    FRegistration.reset();
    if (FRangeBox) FRangeBox = nullptr;
    TUiControl::DoDestroy();
}

uintptr_t TAvPlayCtrl::PlayerHandle() const {
    // Zero also covers the time after DoDestroy, which drops the registration before the base
    // class tears down.
    return FRegistration ? FRegistration->Handle() : 0;
}

TSize TAvPlayCtrl::DeviceSize() const {
    std::lock_guard guard(FPixelLock);
    return {FPixels.Width(), FPixels.Height()};
}

void TAvPlayCtrl::CopyPixels(plat::TBitmap32& ATarget) {
    std::lock_guard guard(FPixelLock);
    ATarget.Assign(FPixels);
}

void TAvPlayCtrl::SetRangeBox(TfrmRangeBox* Value) {
    if (FRangeBox == Value) return;
    FRangeBox = Value;
    // A drag begun on the old frame must not carry on in the new one.
    FFrameDrag = false;
    RePaint();
}

// On true the mutex stays held until UnlockPixels, which has to run on the same thread; on false
// it is already released and UnlockPixels must not follow.
bool TAvPlayCtrl::LockPixels(media::TPlayerHostPixels& APixels) {
    FPixelLock.lock();
    if (FPixels.Empty()) {
        FPixelLock.unlock();
        return false;
    }
    // The last value is the row length in bytes, four per pixel: 640 pixels give 2560.
    APixels = {reinterpret_cast<uint32_t*>(FPixels.Bits()), FPixels.Width(), FPixels.Height(), FPixels.Width() * 4};
    return true;
}

void TAvPlayCtrl::UnlockPixels(bool APresented) {
    FPixelLock.unlock();
    if (!APresented) return;
    ++FPresents;
    // One repaint waits at a time; it shows whatever is newest when it runs.
    if (FRepaintQueued.exchange(true)) return;
    std::weak_ptr<const bool> alive = FAliveToken;
    plat::Queue([this, alive] {
        auto token = alive.lock();
        if (!token || !*token) return;
        // Cleared before the repaint, so a picture presented from here on queues another one and
        // is not lost.
        FRepaintQueued = false;
        RePaint();
    });
}

void TAvPlayCtrl::ClientSize(int& AWidth, int& AHeight) {
    std::lock_guard guard(FPixelLock);
    AWidth = FPixels.Width();
    AHeight = FPixels.Height();
}

void TAvPlayCtrl::RangeBoxChanged(TfrmRangeBox*) {
    RePaint();
}

void TAvPlayCtrl::UpdateBuffer() {
    TRect whole;
    CtrCanvasRect(whole);
    // Without a root there is no canvas rectangle to go by, so the control's own unscaled size
    // serves.
    if (!Root()) whole = TRect{0, 0, FWidth, FHeight};
    const int w = std::max(0, whole.Width()), h = std::max(0, whole.Height());
    {
        std::lock_guard guard(FPixelLock);
        // An unchanged size keeps the current picture, which makes the call cheap enough for Paint
        // to repeat each time.
        if (w == FPixels.Width() && h == FPixels.Height()) return;
        FPixels.SetSize(w, h);
        // Opaque black shows until the player draws at the new size.
        FPixels.Clear(0xFF000000);
    }
    // Called with the lock released: a ClientSize or LockPixels made in answer would otherwise
    // wait on a mutex this thread holds.
    if (FRegistration) FRegistration->Resized();
}

void TAvPlayCtrl::SizeChanged(int dLeft, int dTop, int dWidth, int dHeight) {
    TUiControl::SizeChanged(dLeft, dTop, dWidth, dHeight);
    UpdateBuffer();
}

void TAvPlayCtrl::DfactorChanged() {
    TUiControl::DfactorChanged();
    UpdateBuffer();
}

void TAvPlayCtrl::ParentChanged() {
    TUiControl::ParentChanged();
    UpdateBuffer();
}

void TAvPlayCtrl::Paint(TUiCanvas& Canvas, const TRect& CanvasRect) {
    TUiControl::Paint(Canvas, CanvasRect);
    auto* surface = dynamic_cast<TBitmap32Canvas*>(&Canvas);
    if (!surface) return;
    // Layout may have changed the size since the last look.
    UpdateBuffer();
    plat::TBitmap32& target = surface->Buffer();
    {
        std::lock_guard guard(FPixelLock);
        if (!FPixels.Empty()) {
            // Opaque drawing copies the pixels without blending, whatever the player left in their
            // alpha bytes.
            FPixels.SetDrawMode(plat::dmOpaque);
            target.Draw(CanvasRect.Left, CanvasRect.Top, FPixels);
        }
    }
    // Drawn last to lie over the video, and outside the lock, since it does not touch FPixels.
    if (FRangeBox) FRangeBox->PaintTo(target, CanvasRect.Left + FRangeBox->Left(), CanvasRect.Top + FRangeBox->Top());
}

plat::TPoint TAvPlayCtrl::Device(int X, int Y) const {
    const TUiRoot* root = Root();
    const double f = root ? root->Dfactor() : 1.0;
    // At a factor of 1.5 the point 100, 40 becomes 150, 60, the scale in which the bitmap and the
    // frame are measured.
    return {UiRound(X * f), UiRound(Y * f)};
}

void TAvPlayCtrl::MouseMove(TShiftState Shift, int X, int Y) {
    if (TUiControl::HoverControl() != this) SetHoverControl(this);
    const plat::TPoint p = Device(X, Y);
    if (FFrameDrag && FRangeBox) {
        FRangeBox->MouseMove(p.X, p.Y);
        return;
    }
    if (OnPanelMouseMove) {
        // The copy keeps the handler alive even if it replaces or clears the event while running.
        auto handler = OnPanelMouseMove;
        handler(this, Shift, p.X, p.Y);
    }
}

bool TAvPlayCtrl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return false;
    const plat::TPoint p = Device(X, Y);
    if (Button == plat::mbLeft) FButtonDown = true;
    SetCapture();
    // The frame is asked first and only for the left button; a press it refuses goes on to the
    // panel.
    if (Button == plat::mbLeft && FRangeBox && FRangeBox->MouseDown(p.X, p.Y)) {
        FFrameDrag = true;
        return true;
    }
    if (OnPanelMouseDown) {
        auto handler = OnPanelMouseDown;
        handler(this, Button, Shift, p.X, p.Y);
    }
    return true;
}

bool TAvPlayCtrl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    const plat::TPoint p = Device(X, Y);
    if (Button == plat::mbLeft) FButtonDown = false;
    if (GetCaptured() == this) UnCapture();
    // A release that ends a frame drag is not passed on, as the panel never saw its press.
    if (FFrameDrag) {
        FFrameDrag = false;
        if (FRangeBox) FRangeBox->MouseUp(p.X, p.Y);
        return true;
    }
    if (OnPanelMouseUp) {
        auto handler = OnPanelMouseUp;
        handler(this, Button, Shift, p.X, p.Y);
    }
    return true;
}

} // namespace app
