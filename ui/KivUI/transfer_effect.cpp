#include "ui/KivUI/transfer_effect.h"

#include <algorithm>

#include "ui/KivUI/bmp32_effect.h"

namespace kiv {

namespace {

// Calls a handler through a copy, so that a handler replacing itself does not
// free the code that runs.
void Fire(const plat::TNotifyEvent& Event, plat::TObject* Sender) {
    if (!Event) return;
    plat::TNotifyEvent handler = Event;
    handler(Sender);
}

std::unique_ptr<TBitmap32> MakePicture() {
    auto b = std::make_unique<TBitmap32>();
    b->SetCombineMode(plat::cmMerge);
    b->SetDrawMode(plat::dmBlend);
    return b;
}

// A window's picture shows no alpha: the frame lands as an opaque copy, as a
// blit into a window does.
void CopyOpaque(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, const TRect& Clip) {
    const TRect r = IntersectRect(IntersectRect(DstRect, Clip), Dst.BoundsRect());
    if (r.IsEmpty()) return;
    for (int y = r.Top; y < r.Bottom; ++y) {
        const int sy = y - DstRect.Top;
        if (sy >= Src.Height()) break;
        const plat::TColor32* s = Src.ScanLine(sy);
        plat::TColor32* d = Dst.ScanLine(y);
        const int right = std::min(r.Right, DstRect.Left + Src.Width());
        for (int x = r.Left; x < right; ++x)
            d[x] = s[x - DstRect.Left] | 0xFF000000u;
    }
}

} // namespace

TKivTransferEffect::TKivTransferEffect(TComponent* AOwner)
    : TComponent(AOwner), FAnimater(std::make_unique<TKivUIIntegerAnimation>()), FDisplay(MakePicture()),
      FOldPic(MakePicture()), FShowPic(MakePicture()) {
    SetOneLinearPass(*FAnimater, false);
    FAnimater->OnTick = [this](plat::TObject* Sender) { FrameStep(Sender); };
    FAnimater->OnEnd = [this](plat::TObject* Sender) { EndStep(Sender); };
}

TKivTransferEffect::~TKivTransferEffect() {
    FDestroying = true;
    // Going with an owner (or an owner's owner): the owner is already half
    // taken down, so its OnEnd would run on a dead object.
    if (ComponentState().Contains(plat::csDestroying)) {
        FAnimater->OnTick = nullptr;
        FAnimater->OnEnd = nullptr;
    }
    FAnimater->Stop(false);
    *FAlive = false;
    SetLink(nullptr, nullptr);
}

void TKivTransferEffect::SetLink(plat::TWinControl* Ctrl, TKivFormComponent* Form) {
    if (FCtrl != Ctrl) {
        if (FCtrl) FCtrl->RemoveFreeNotification(this);
        FCtrl = Ctrl;
        if (FCtrl) FCtrl->FreeNotification(this);
    }
    if (FDDForm != Form) {
        if (FDDForm) FDDForm->RemoveFreeNotification(this);
        FDDForm = Form;
        if (FDDForm) FDDForm->FreeNotification(this);
    }
}

void TKivTransferEffect::Notification(TComponent* AComponent, plat::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != plat::opRemove) return;
    // A control or decorator gone mid-run: its frames are no longer shown,
    // the run still ends.
    if (AComponent == FCtrl) {
        FCtrl = nullptr;
        FWindowHandle = nullptr;
    }
    if (AComponent == FDDForm) FDDForm = nullptr;
}

void TKivTransferEffect::SetStyle(TKivEffect Value) {
    FStyle = Value;
    if (!Busy() || FDstRect.IsEmpty()) return;
    if (FDDForm) {
        FDDForm->AskFormUpdateRect(FDstRect);
    } else if (FCtrl) {
        plat::HWND host;
        TRect r;
        if (HostRect(host, r)) plat::InvalidateRect(host, &r, false);
    }
}

void TKivTransferEffect::ScalePicture(TBitmap32* Source, TBitmap32& Target, int W, int H) {
    Target.Delete();
    if (!Source) return;
    Target.SetSize(W, H);
    Source->SetResampler(plat::rkLinear);
    Target.Draw(Target.BoundsRect(), Source->BoundsRect(), *Source);
}

void TKivTransferEffect::Prepare(TBitmap32* NewBmp, TBitmap32* OldBmp, const TRect& Arect) {
    FNewBmp = NewBmp;
    FOldBmp = OldBmp;
    FDstRect = Arect;
    const int w = std::max(0, Arect.Width());
    const int h = std::max(0, Arect.Height());
    ScalePicture(OldBmp, *FOldPic, w, h);
    ScalePicture(NewBmp, *FShowPic, w, h);
    // Decided once: the frames never read the caller's pictures, which may
    // go before the run ends.
    FHasNew = NewBmp && !NewBmp->Empty();
    FDisplay->SetSize(w, h);
}

void TKivTransferEffect::Execute(plat::TWinControl* Actrl, TBitmap32* NewBmp, TBitmap32* OldBmp, const TRect& Arect,
                                 bool IsSelf) {
    Prepare(NewBmp, OldBmp, Arect);
    FIsSelf = IsSelf;
    SetLink(Actrl, nullptr);
    FWindowHandle = nullptr;
    if (plat::TWinControl* target = FrameControl()) FWindowHandle = target->Handle();
    if (Actrl && Actrl->Parent()) {
        const TPoint p = Actrl->Parent()->ScreenToClient(Actrl->ClientToScreen({Arect.Left, Arect.Top}));
        FDstRect = plat::Bounds(p.X, p.Y, FDisplay->Width(), FDisplay->Height());
    }
    // The window's own painting must not cover the frames.
    plat::HWND host;
    TRect r;
    if (HostRect(host, r)) plat::ValidateRect(host, &r);
    Run();
}

void TKivTransferEffect::ExecuteDirectUI(TKivFormComponent* DstForm, TBitmap32* NewBmp, TBitmap32* OldBmp,
                                         const TRect& Arect) {
    Prepare(NewBmp, OldBmp, Arect);
    FIsSelf = false;
    SetLink(nullptr, DstForm);
    FWindowHandle = nullptr;
    Run();
}

void TKivTransferEffect::Run() {
    FAnimater->SetDuration(static_cast<float>(static_cast<double>(FDuration) / 1000));
    FAnimater->SetAnimationType(FAniType);
    FAnimater->SetStartValue(0);
    FAnimater->SetStopValue(100);
    FAnimater->Start();
}

void TKivTransferEffect::BuildFrame() {
    // The old picture replaces the last frame rather than merging over it,
    // so translucent parts do not keep what the previous frame showed there.
    if (!FOldPic->Empty() && FOldPic->Width() == FDisplay->Width() && FOldPic->Height() == FDisplay->Height())
        std::copy(FOldPic->Bits(), FOldPic->Bits() + static_cast<size_t>(FOldPic->Width()) * FOldPic->Height(),
                  FDisplay->Bits());
    else
        FDisplay->Clear(0);
    const auto style = static_cast<size_t>(FStyle);
    if (FHasNew && FStyle != FfeNone && style < KivEffectTable.size() && KivEffectTable[style].Proc &&
        !FShowPic->Empty() && !FDisplay->Empty())
        KivEffectTable[style].Proc(*FDisplay, *FShowPic, FDisplay->BoundsRect(), FStep, Progress());
    if (OnCustomDraw) {
        TCustomDrawEvent handler = OnCustomDraw;
        handler(this, FShowPic.get(), FDisplay.get());
    }
}

plat::TWinControl* TKivTransferEffect::FrameControl() const {
    if (!FCtrl) return nullptr;
    if (FIsSelf || !FCtrl->Parent()) return FCtrl;
    return FCtrl->Parent();
}

bool TKivTransferEffect::HostRect(plat::HWND& Host, TRect& R) const {
    plat::TWinControl* target = FrameControl();
    if (!target) return false;
    Host = target->ShowingWindow();
    if (!Host || !plat::IsWindow(Host)) return false;
    const TPoint o = target->ClientOrigin();
    TPoint wo{0, 0};
    plat::ClientToScreen(Host, wo);
    R = FDstRect.Offset(o.X - wo.X, o.Y - wo.Y);
    return true;
}

bool TKivTransferEffect::PresentFrame() {
    plat::HWND host;
    TRect r;
    if (!HostRect(host, r)) return false;
    // A layered window shows only the picture its owner presents; drawing
    // into the window's own one would put a stale picture on screen.
    if (plat::GetWindowLongPtr(host, plat::GWL_EXSTYLE) & plat::WS_EX_LAYERED) return true;
    plat::HDC dc = plat::GetDC(host);
    if (!dc) return false;
    // Only the frame's rectangle is drawn and presented.
    const TRect target = r.Offset(dc->Origin.X, dc->Origin.Y);
    dc->Clip = IntersectRect(dc->Clip, target);
    if (dc->Surface && !dc->Clip.IsEmpty()) CopyOpaque(*dc->Surface, target, *FDisplay, dc->Clip);
    plat::ReleaseDC(host, dc, !dc->Clip.IsEmpty());
    plat::ValidateRect(host, &r);
    return true;
}

void TKivTransferEffect::FrameStep(plat::TObject*) {
    if (FDestroying) return;
    const std::shared_ptr<bool> alive = FAlive;
    BuildFrame();
    if (!*alive) return;
    if (FDDForm && FDDForm->IsDirectUI()) {
        Fire(OnNeedPaint, this);
        if (!*alive) return;
        Fire(OnProgress, this);
        return;
    }
    // The window that gets the frames (a handle of its own or hosted) is gone.
    if (!FCtrl || !FWindowHandle || !plat::IsWindow(FWindowHandle)) return;
    if (!PresentFrame()) return;
    Fire(OnProgress, this);
}

void TKivTransferEffect::EndStep(plat::TObject*) {
    if (AnimateAppClosing) return;
    const std::shared_ptr<bool> alive = FAlive;
    Fire(OnEnd, this);
    if (!*alive) return;
    Clear();
}

void TKivTransferEffect::DoDirectPaint(TBitmap32* dstbmp, const TRect& /*Arect*/, uint8_t AlphaValue) {
    if (FDestroying || !dstbmp) return;
    FDisplay->SetMasterAlpha(AlphaValue);
    dstbmp->Draw(FDstRect.Left, FDstRect.Top, *FDisplay);
}

void TKivTransferEffect::Stop() {
    FAnimater->Stop(false);
}

void TKivTransferEffect::Clear() {
    if (Busy()) return;
    FDisplay->Delete();
    FDstRect = {};
    FNewBmp = nullptr;
    FOldBmp = nullptr;
    FHasNew = false;
    SetLink(nullptr, nullptr);
    FWindowHandle = nullptr;
}

} // namespace kiv
