// Standard form decorator: docking into a dock site of the main form (by
// dragging or by DockForm), full screen, the blurred mask window laid over
// the form, and the snapshot of the form from the screen.
#include "platform/desktop/screen_capture.h"
#include "platform/graphics/blur.h"
#include "platform/vcl/canvas.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/std_form.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

// A dock site: a visible Kiv windowed control that accepts docked forms.
TKivUIParentControl* AsDockSite(TComponent* C) {
    auto* p = dynamic_cast<TKivPanel*>(C);
    return p && p->Visible() && p->DockSite() ? p : nullptr;
}

TKivUIDockState StateOf(TWinControl* Site) {
    auto* p = dynamic_cast<TKivUIParentControl*>(Site);
    return p ? p->DockState() : FdkNone;
}

void SetState(TWinControl* Site, TKivUIDockState State) {
    if (auto* p = dynamic_cast<TKivUIParentControl*>(Site)) p->SetDockState(State);
}

} // namespace

bool TKivStdForm::IsDocked() const {
    return FDockCtrl && StateOf(FDockCtrl) == FdkDocked;
}

// ---- dragging to dock ----

void TKivStdForm::DockDrag() {
    if (!FCanDock || FIsAutoUnDock || FIsNcdbClick || GetAsyncKeyState(VK_LBUTTON) >= 0) return;
    if (!FParentForm->AlphaBlend()) {
        if (OnStartDock) OnStartDock(this);
        // The window turns half transparent while it is dragged: its own
        // picture is presented at the form's opacity.
        FParentForm->SetOwnerPresents(true);
        FParentForm->SetAlphaBlend(true);
        FParentForm->SetAlphaBlendValue(128);
        RenderFormBitmap();
        if (FFormBmp && !FFormBmp->Empty())
            Present(FHookedWnd, *FFormBmp, {}, PerPixelAlpha() ? 128 : 255, {FParentForm->Left(), FParentForm->Top()},
                    {FFormBmp->Width(), FFormBmp->Height()});
    }
    TrackDockTarget();
}

void TKivStdForm::EndDragAlpha() {
    if (!FParentForm->AlphaBlend() && !FParentForm->OwnerPresents()) return;
    FParentForm->SetAlphaBlend(false);
    FParentForm->SetAlphaBlendValue(255);
    FParentForm->SetOwnerPresents(false);
    RePaintForm();
}

void TKivStdForm::TrackDockTarget() {
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    if (!main || main == FParentForm || FIsNcdbClick) return;
    const TRect f = FParentForm->BoundsRect();
    for (int i = 0; i < main->ComponentCount(); ++i) {
        TKivUIParentControl* site = AsDockSite(main->Components(i));
        if (!site) continue;
        const TPoint tl = main->ClientToScreen({site->Left(), site->Top()});
        const TRect s{tl.X, tl.Y, tl.X + site->Width(), tl.Y + site->Height()};
        if (RectsOverlapHalf(s, f)) {
            if (FDockCtrl && FDockCtrl != site) SetState(FDockCtrl, FdkNone);
            if (site->DockState() == FdkNone) site->SetDockState(FdkDockIng);
            FDockCtrl = site;
            site->FreeNotification(this);
            return;
        }
        if (site->DockState() == FdkDockIng) {
            site->SetDockState(FdkNone);
            if (FDockCtrl == site) FDockCtrl = nullptr;
        }
    }
}

bool TKivStdForm::ReceiveForm() {
    if (!FDockCtrl || StateOf(FDockCtrl) != FdkDockIng) return false;
    bool doDock = true;
    if (OnDockForm) OnDockForm(this, FDockCtrl, doDock);
    if (!doDock) {
        // Left waiting, the site would animate its docking frame and refuse
        // every later form.
        ForgetDockSite();
        return false;
    }
    FOldFormBtns = FFormBtns;
    SetFormBtns({WbiClose});
    SetState(FDockCtrl, FdkDocked);
    FOldLeft = FParentForm->Left();
    FOldTop = FParentForm->Top();
    FOldWidth = FParentForm->Width();
    FOldHeight = FParentForm->Height();
    FParentForm->OnDockPaint = [this](TCanvas& Canvas, int X, int Y) { return PaintDocked(Canvas, X, Y); };
    FParentForm->SetDockFrameTop(CaptionHeight());
    FParentForm->ManualDock(FDockCtrl);
    FParentForm->SetAlign(alClient);
    FParentForm->Show();
    FDockCtrl->Invalidate();
    return true;
}

void TKivStdForm::ForgetDockSite() {
    if (!FDockCtrl) return;
    SetState(FDockCtrl, FdkNone);
    FDockCtrl->RemoveFreeNotification(this);
    FDockCtrl = nullptr;
}

// The site paints the docked form's caption strip and below it the client
// picture with its controls; the host feeds the form the site's input in the
// same places (the strip through the non-client messages).
bool TKivStdForm::PaintDocked(TCanvas& Canvas, int X, int Y) {
    if (!IsDocked() || !Canvas.Surface()) return false;
    const int top = CaptionHeight();
    FParentForm->SetDockFrameTop(top);
    TBitmap32 strip(FParentForm->Width(), top);
    if (!strip.Empty()) {
        FCaptionRect = CalcCaptionRect();
        DrawNonClient(&strip);
    }
    PaintClientBack();
    if (OnKivFormPaint) OnKivFormPaint(this, FBackClient.get(), FBackClient->BoundsRect());
    TBitmap32 shot(FBackClient->Width(), FBackClient->Height());
    {
        const TDrawMode old = FBackClient->DrawMode();
        FBackClient->SetDrawMode(dmOpaque);
        shot.Draw(0, 0, *FBackClient);
        FBackClient->SetDrawMode(old);
    }
    TCanvas into(shot);
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (c->Visible()) c->PaintTo(into, c->Left(), c->Top());
    }
    TBitmap32* s = Canvas.Surface();
    const TPoint at{Canvas.Origin().X + X, Canvas.Origin().Y + Y};
    const TRect old = s->ClipRect();
    s->SetClipRect(IntersectRect(old, Canvas.ClipRect().Offset(Canvas.Origin().X, Canvas.Origin().Y)));
    if (!strip.Empty()) s->Draw(at.X, at.Y, strip);
    s->Draw(at.X, at.Y + top, shot);
    s->SetClipRect(old);
    return true;
}

bool TKivStdForm::DockForm(TWinControl* DstControl) {
    if (FDockCtrl || !DstControl || !AsDockSite(DstControl) || StateOf(DstControl) != FdkNone) return false;
    FDockCtrl = DstControl;
    FDockCtrl->FreeNotification(this);
    SetState(FDockCtrl, FdkDockIng);
    return ReceiveForm();
}

void TKivStdForm::UnDockForm(TRect ARect) {
    if (!IsDocked()) return;
    ForgetDockSite();
    SetActive(false);
    SetFormBtns(FOldFormBtns);
    if (ARect.IsEmpty()) ARect = {FOldLeft, FOldTop, FOldLeft + FOldWidth, FOldTop + FOldHeight};
    FParentForm->SetAlign(alNone);
    FParentForm->OnDockPaint = nullptr;
    FParentForm->SetDockFrameTop(0);
    FParentForm->Dock(nullptr, ARect);
    SetActive(true);
}

void TKivStdForm::UndockOnClose() {
    UnDockForm({});
    ForgetDockSite();
}

bool TKivStdForm::DockedHitTest(LPARAM L, LRESULT& Result) {
    auto* site = dynamic_cast<TKivUIParentControl*>(FDockCtrl);
    TKivFormComponent* deco = site ? site->DDForm() : nullptr;
    if (!deco || !deco->Sizeable() || deco->IsDirectUI()) return false;
    const TRect wk = deco->GetWorkRect();
    const TPoint p = site->ScreenToClient(PointFromLParam(L));
    TRect s = site->BoundsRect();
    if (deco->GetParentForm() != site->Parent()) s = site->GetWorkRect();
    const int w = site->Width(), h = site->Height();
    if ((s.Left <= wk.Left && p.X < 5) || (s.Right >= wk.Right && p.X > w - 5) ||
        (s.Bottom >= wk.Bottom && p.Y > h - 5)) {
        Result = HTTRANSPARENT;
        return true;
    }
    return false;
}

// ---- full screen ----

bool TKivStdForm::FullScreen() const {
    return FHookedWnd && IsWindow(FHookedWnd) && IsFullScreen(FHookedWnd);
}

void TKivStdForm::SetFullScreen(bool Value) {
    if (!FParentForm || !FHookedWnd || !IsWindow(FHookedWnd) || Value == FullScreen()) return;
    // Over the window's monitor; a window manager that offers full screen
    // places the window itself, and puts it back; elsewhere the layer does,
    // where it kept the window's bounds.
    TMonitorInfo monitor;
    GetMonitorInfo(MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONEAREST), monitor);
    ShowFullScreen(FHookedWnd, Value, Value ? monitor.Bounds : TRect{});
    FollowFullScreen();
    RePaintForm();
}

// No border while the window is full screen, the form's own otherwise,
// however full screen came or went.
void TKivStdForm::FollowFullScreen() {
    const bool full = FullScreen();
    if (full == FFullScreenStyled || !FParentForm) return;
    FFullScreenStyled = full;
    if (full) {
        FOldBorderStyle = FParentForm->BorderStyle();
        FParentForm->SetBorderStyle(bsNone);
    } else {
        FParentForm->SetBorderStyle(FOldBorderStyle);
    }
    // The border style rewrites the window's style: the decorator's comes back.
    if (FFullStage && FHookedWnd && IsWindow(FHookedWnd)) {
        const DWORD style = FramedStyle(static_cast<DWORD>(GetWindowLongPtr(FHookedWnd, GWL_STYLE)));
        SetWindowLongPtr(FHookedWnd, GWL_STYLE, static_cast<intptr_t>(style));
        SetWindowPos(FHookedWnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
}

// ---- the mask ----

void TKivStdForm::ShowMaskForm(TColor AColor, uint8_t Alpha) {
    if (!FParentForm) return;
    // The mask is a picture with per-pixel alpha laid over the form; without
    // per-pixel alpha it would be an opaque block hiding the form.
    if (!PerPixelAlpha()) return;
    if (!FMaskForm) {
        FMaskForm = new TKivNoActiveForm(FParentForm);
        FMaskForm->FreeNotification(this);
        FMaskForm->SetOwnerPresents(true);
        FMaskForm->HandleNeeded();
    }
    const int m = GetValueByDPI(5);
    const int w = FParentForm->Width() + 2 * m, h = FParentForm->Height() + 2 * m;
    FMaskForm->SetBounds(FParentForm->Left() - m, FParentForm->Top() - m, w, h);
    TBitmap32 bmp(w, h);
    bmp.Clear(0);
    FillFrameRectAlpha(bmp, {5, 5, w - 5, h - 5}, AColor, true, Alpha, 1.0);
    GaussianBlur(bmp, 5);
    HWND mw = FMaskForm->Handle();
    Present(mw, bmp, {}, 255, {FParentForm->Left() - m, FParentForm->Top() - m}, {w, h});
    SetWindowPos(mw, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
}

void TKivStdForm::CloseMaskForm() {
    if (FMaskForm && FMaskForm->HandleAllocated()) ShowWindow(FMaskForm->Handle(), SW_HIDE);
}

// ---- the snapshot ----

void TKivStdForm::GetFormSnapShot(TBitmap32* ABmp) {
    if (!ABmp || !FParentForm || !FHookedWnd) return;
    if (!MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONULL)) return;
    // The form's own rectangle on the screen, wherever its monitor starts.
    TRect r;
    if (!GetWindowRect(FHookedWnd, r)) r = FParentForm->BoundsRect();
    TBitmap32 shot;
    ABmp->SetSize(FParentForm->Width(), FParentForm->Height());
    ABmp->Clear(0);
    if (!ScreenCapture().Capture(r, shot) || shot.Empty()) return;
    ABmp->Draw(0, 0, shot);
}

} // namespace kiv
