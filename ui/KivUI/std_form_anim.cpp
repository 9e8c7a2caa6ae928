// Standard form decorator: the close and hide requests, the show and hide
// animations on a layered window, the form picture they are made from, and
// the ends that give the window its styles back.
#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/canvas.h"
#include "ui/KivUI/frames.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/std_form.h"
#include "ui/KivUI/std_form_render.h"

namespace kiv {

using namespace plat;

namespace {

// Posted to the form when a hide ends while the main form closes: the
// animation engine then delivers no end of its own.

bool UsesCache(TKivFormShowStyle S) {
    return S != FfsFade && !(S >= FfsSliderLeft && S <= FfsSliderBottom);
}

bool IsSlider(TKivFormShowStyle S) {
    return S >= FfsSliderLeft && S <= FfsSliderBottom;
}

// Start and stop of a tween; Height and Width stand for the form's.
enum TEnd { eValue, eTwoHeight, eHeightLess1, eWidthLess1 };
struct TTween {
    bool Used = false;
    int Start = 0;
    TEnd StartKind = eValue;
    int Stop = 0;
    TEnd StopKind = eValue;
    TKivUIInterpolationType Curve = FIntLinear;
    TKivUIAnimationType Type = FAniIn;
    double Less = 0; // seconds taken off the duration
};
struct TStyleTweens {
    TTween Main;
    TTween Alpha;
};

TTween T(int A, int B, TKivUIInterpolationType C, TKivUIAnimationType Ty, double Less = 0, TEnd AK = eValue,
         TEnd BK = eValue) {
    TTween t;
    t.Used = true;
    t.Start = A;
    t.Stop = B;
    t.Curve = C;
    t.Type = Ty;
    t.Less = Less;
    t.StartKind = AK;
    t.StopKind = BK;
    return t;
}

TStyleTweens ShowTweens(TKivFormShowStyle S) {
    const TTween fadeIn = T(0, 100, FIntSinusoidal, FAniOut);
    switch (S) {
    case FfsFade: return {T(0, 100, FIntSinusoidal, FAniOut), {}};
    case FfsZoom: return {T(50, 100, FIntQuintic, FAniOut), T(0, 100, FIntSinusoidal, FAniOut, 0.1)};
    case FfsZoomInOut: return {T(40, 100, FIntBack, FAniOut), fadeIn};
    case FfsWarpingLeft: return {T(100, 0, FIntLinear, FAniOut, 0, eValue, eTwoHeight), {}};
    case FfsBloat: return {T(-70, 0, FIntQuartic, FAniOut), fadeIn};
    case FfsJump: return {T(80, 100, FIntBounce, FAniOut), fadeIn};
    case FfsBlendScroll: return {T(-100, 0, FIntSinusoidal, FAniIn, 0, eValue, eHeightLess1), {}};
    case FfsBlendScrollRight: return {T(-100, 0, FIntSinusoidal, FAniIn, 0, eValue, eWidthLess1), {}};
    case FfsSpring: return {T(80, 100, FIntElastic, FAniIn), {}};
    case FfsSliderLeft:
    case FfsSliderTop:
    case FfsSliderRight:
    case FfsSliderBottom: return {T(0, 100, FIntQuartic, FAniOut), fadeIn};
    case FfsPushLeft:
    case FfsPushTop:
    case FfsPushRight:
    case FfsPushBottom: return {T(0, 100, FIntQuintic, FAniOut), {}};
    default: return {};
    }
}

TStyleTweens HideTweens(TKivFormShowStyle S) {
    const TTween fadeOut = T(100, 0, FIntSinusoidal, FAniOut);
    switch (S) {
    case FfsFade: return {T(100, 0, FIntSinusoidal, FAniIn), {}};
    case FfsZoom: return {T(100, 0, FIntQuintic, FAniOut), T(100, 0, FIntSinusoidal, FAniOut, 0.2)};
    case FfsZoomInOut: return {T(100, 150, FIntBack, FAniIn), fadeOut};
    case FfsWarpingLeft: return {T(0, 100, FIntLinear, FAniIn, 0, eTwoHeight, eValue), {}};
    case FfsBloat: return {T(0, -70, FIntQuartic, FAniOut), fadeOut};
    case FfsJump: return {T(100, 120, FIntBounce, FAniIn), fadeOut};
    case FfsBlendScroll: return {T(0, -100, FIntSinusoidal, FAniOut, 0, eHeightLess1, eValue), {}};
    case FfsBlendScrollRight: return {T(0, -100, FIntSinusoidal, FAniOut, 0, eWidthLess1, eValue), {}};
    case FfsSpring: return {T(100, 80, FIntElastic, FAniOut), {}};
    case FfsSliderLeft:
    case FfsSliderTop:
    case FfsSliderRight:
    case FfsSliderBottom: return {T(100, 0, FIntSinusoidal, FAniOut), T(100, 0, FIntQuartic, FAniOut)};
    case FfsPushLeft:
    case FfsPushTop:
    case FfsPushRight:
    case FfsPushBottom: return {T(100, 0, FIntQuintic, FAniOut), {}};
    default: return {};
    }
}

int EndValue(int V, TEnd Kind, int W, int H) {
    switch (Kind) {
    case eTwoHeight: return 2 * H;
    case eHeightLess1: return H - 1;
    case eWidthLess1: return W - 1;
    default: return V;
    }
}

void SetUp(TKivUIIntegerAnimation& A, const TTween& T, double D, int W, int H) {
    A.SetStartValue(EndValue(T.Start, T.StartKind, W, H));
    A.SetStopValue(EndValue(T.Stop, T.StopKind, W, H));
    A.SetInterpolation(T.Curve);
    A.SetAnimationType(T.Type);
    A.SetDuration(static_cast<float>(D - T.Less));
    A.SetDelayTime(0);
    A.SetLoop(false);
    A.SetAutoReverse(false);
}

} // namespace

// ---- the form picture ----

void TKivStdForm::RenderFormBitmap() {
    if (!FParentForm) return;
    if (!FFormBmp) {
        FFormBmp = std::make_unique<TBitmap32>();
        FFormBmp->SetCombineMode(cmMerge);
        FFormBmp->SetDrawMode(dmBlend);
    }
    const int W = FParentForm->Width(), H = FParentForm->Height();
    FFormBmp->Delete();
    FFormBmp->SetSize(W, H);
    PaintClientBack();
    if (OnKivFormPaint) OnKivFormPaint(this, FBackClient.get(), FBackClient->BoundsRect());
    FCaptionRect = CalcCaptionRect();
    FBackNC->Delete();
    FBackNC->SetSize(W, H);
    DrawNonClient(FBackNC.get());
    {
        const TDrawMode old = FBackNC->DrawMode();
        FBackNC->SetDrawMode(dmOpaque);
        FFormBmp->Draw(0, 0, *FBackNC);
        FBackNC->SetDrawMode(old);
    }
    TBitmap32& client = *FBackClient;
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (!c->Visible()) continue;
        const TRect r = c->BoundsRect();
        const TRect clip = IntersectRect(r, client.BoundsRect());
        if (clip.IsEmpty()) continue;
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->DrawDirectControl(&client, r, clip);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            if (p->Effect() != FfeNone) continue;
            if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(p)) s->DoUpdateScroll();
            {
                control_detail::TVirtualDrawScope<TKivUIParentControl> scope(p);
                p->DrawDirectControl(&client, r, clip);
            }
            PaintKivChildren(this, p, &client, r);
        } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
            // Any other windowed control: the host paints it into a snapshot.
            TBitmap32 shot(r.Width(), r.Height());
            shot.Clear(0xFFFFFFFFu);
            DoBeforeCtrlSnapShot(w, &shot);
            TCanvas canvas(shot);
            w->PaintTo(canvas, 0, 0);
            DoAfterCtrlSnapShot(w, &shot);
            const TRect old = client.ClipRect();
            client.SetClipRect(clip);
            client.Draw(r.Left, r.Top, shot);
            client.SetClipRect(old);
            PaintKivChildren(this, w, &client, r);
        } else {
            TCanvas canvas(client);
            const TRect old = canvas.IntersectClip(clip);
            c->PaintTo(canvas, r.Left, r.Top);
            canvas.RestoreClip(old);
        }
    }
    const TRect ca = ClientInWindow();
    {
        const TDrawMode old = client.DrawMode();
        client.SetDrawMode(dmOpaque);
        FFormBmp->Draw(ca.Left, ca.Top, client);
        client.SetDrawMode(old);
    }
    control_detail::ResetAlpha(*FFormBmp);
}

// ---- requests ----

void TKivStdForm::CloseAction() {
    if (FHideStyle == FfsNone || FFullScreen) {
        if (FHookedWnd) SendMessage(FHookedWnd, WM_CLOSE, 0, 0);
        return;
    }
    if (FAnimater->Running() && !Fcloseing && !Fhiding) {
        FPendingClose = true;
        return;
    }
    Fcloseing = true;
    StartHideAnimation();
}

void TKivStdForm::CloseForm() {
    CloseAction();
}

void TKivStdForm::CloseForm(TKivFormShowStyle AHideStyle) {
    if (AHideStyle == FfsNone) {
        CloseAction();
        return;
    }
    if (FAnimater->Running() && !Fcloseing && !Fhiding) {
        FHideStyle = AHideStyle;
        FPendingClose = true;
        return;
    }
    FHideStyle = AHideStyle;
    Fcloseing = true;
    StartHideAnimation();
}

void TKivStdForm::HideForm() {
    if (!FParentForm) return;
    if (FHideStyle == FfsNone) {
        FParentForm->Hide();
        return;
    }
    if (FAnimater->Running() && !Fcloseing && !Fhiding) {
        FPendingHide = true;
        return;
    }
    Fhiding = true;
    StartHideAnimation();
}

// ---- layering ----

void TKivStdForm::SaveBounds() {
    FOldLeft = FParentForm->Left();
    FOldTop = FParentForm->Top();
    FOldWidth = FParentForm->Width();
    FOldHeight = FParentForm->Height();
}

void TKivStdForm::MakeLayered() {
    HWND h = FHookedWnd;
    FLayerWindow = true;
    FOldExStyle = GetWindowLongPtr(h, GWL_EXSTYLE);
    SetWindowLongPtr(h, GWL_EXSTYLE, FOldExStyle | static_cast<intptr_t>(WS_EX_LAYERED));
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & ~(WS_THICKFRAME | WS_BORDER);
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(style));
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TKivStdForm::PresentFormBitmap(uint8_t Alpha) {
    if (!FFormBmp || FFormBmp->Empty() || !FHookedWnd) return;
    Present(FHookedWnd, *FFormBmp, {}, PerPixelAlpha() ? Alpha : 255, {FParentForm->Left(), FParentForm->Top()},
            {FFormBmp->Width(), FFormBmp->Height()});
}

// Back to an ordinary window at the form's own bounds (the frames moved and
// resized the real window).
void TKivStdForm::RestoreStyles(bool Activate, bool ToSavedBounds) {
    HWND h = FHookedWnd;
    if (!h || !IsWindow(h)) return;
    PresentFormBitmap(0);
    FWinLock = true;
    SetWindowLongPtr(h, GWL_EXSTYLE, FOldExStyle);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) | WS_THICKFRAME | WS_BORDER;
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(style));
    TRect to = FParentForm->BoundsRect();
    if (ToSavedBounds) to = {FOldLeft, FOldTop, FOldLeft + FOldWidth, FOldTop + FOldHeight};
    SetWindowPos(h, nullptr, to.Left, to.Top, to.Width(), to.Height(),
                 SWP_NOZORDER | SWP_FRAMECHANGED | (Activate ? 0 : SWP_NOACTIVATE));
    FLayerWindow = false;
    FWinLock = false;
}

// ---- starts ----

void TKivStdForm::StartShowAnimation() {
    if (!FParentForm || FAnimater->Running() || FShowStyle == FfsNone || !FHookedWnd) return;
    FEffectHidden.clear();
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c); p && p->Visible() && p->Effect() != FfeNone) {
            p->SetVisible(false);
            p->SetDDForm(nullptr);
            FEffectHidden.push_back(p);
        } else if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c); f && f->Visible() && f->Effect() != FfeNone) {
            f->SetVisible(false);
            f->SetDDForm(nullptr);
            FEffectHidden.push_back(f);
        }
    }
    RenderFormBitmap();
    if (UsesCache(FShowStyle) && !FShowHideCache) FShowHideCache = std::make_unique<TBitmap32>();
    SaveBounds();
    MakeLayered();
    const TStyleTweens tw = ShowTweens(FShowStyle);
    const double d = FShowTime / 1000.0;
    const int W = FFormBmp->Width(), H = FFormBmp->Height();
    SetUp(*FAnimater, tw.Main, d, W, H);
    FAnimater->OnEnd = [this](TObject*) { ShowEnd(); };
    FAnimater->Start();
    if (tw.Alpha.Used) {
        if (!FAnimaterAlpha) {
            FAnimaterAlpha = std::make_unique<TKivUIIntegerAnimation>();
            FAnimaterAlpha->SetRealTime(true);
        }
        SetUp(*FAnimaterAlpha, tw.Alpha, d, W, H);
        FAnimaterAlpha->Start();
    }
}

void TKivStdForm::StartHideAnimation() {
    if (!FParentForm || FAnimater->Running() || FHideStyle == FfsNone || !FHookedWnd) return;
    EffectMainFormClosing = Fcloseing && Application && Application->MainForm() == FParentForm;
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c); p && p->Visible() && p->Effect() != FfeNone)
            p->StopEffect();
        else if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c); f && f->Effect() != FfeNone)
            f->StopFrameEffect();
    }
    RenderFormBitmap();
    if (UsesCache(FHideStyle) && !FShowHideCache) FShowHideCache = std::make_unique<TBitmap32>();
    SaveBounds();
    MakeLayered();
    const TStyleTweens tw = HideTweens(FHideStyle);
    const double d = FHideTime / 1000.0;
    const int W = FFormBmp->Width(), H = FFormBmp->Height();
    SetUp(*FAnimater, tw.Main, d, W, H);
    FAnimater->OnEnd = [this](TObject*) { HideEnd(); };
    if (tw.Alpha.Used) {
        if (!FAnimaterAlpha) {
            FAnimaterAlpha = std::make_unique<TKivUIIntegerAnimation>();
            FAnimaterAlpha->SetRealTime(true);
        }
        SetUp(*FAnimaterAlpha, tw.Alpha, d, W, H);
    }
    FAnimater->Start();
    if (tw.Alpha.Used) FAnimaterAlpha->Start();
}

void TKivStdForm::StopAnimations() {
    if (FAnimater) {
        FAnimater->OnTick = nullptr;
        FAnimater->OnEnd = nullptr;
        FAnimater->Stop(false);
    }
    if (FAnimaterAlpha) FAnimaterAlpha->Stop(false);
    if (FFlashAnimater) {
        FFlashAnimater->OnTick = nullptr;
        FFlashAnimater->OnEnd = nullptr;
        FFlashAnimater->Stop(false);
    }
}

// ---- the tick ----

void TKivStdForm::AnimationTick() {
    if (FDestroying || !FParentForm || !FHookedWnd) return;
    const bool hiding = Fcloseing || Fhiding;
    const TKivFormShowStyle style = hiding ? FHideStyle : FShowStyle;
    if (!IsReady() || !FFormBmp || FFormBmp->Empty()) return;
    TStdFormFrameIn in;
    in.Picture = FFormBmp.get();
    in.Value = FAnimater->Value();
    in.AlphaPercent =
        FAnimaterAlpha && (hiding ? HideTweens(style) : ShowTweens(style)).Alpha.Used ? FAnimaterAlpha->Value() : -1;
    in.AlphaBlendValue = FParentForm->AlphaBlendValue();
    in.Bounds = FParentForm->BoundsRect();
    in.Saved = {FOldLeft, FOldTop, FOldLeft + FOldWidth, FOldTop + FOldHeight};
    in.Slide150 = GetValueByDPI(150);
    TStdFormFrameOut out;
    static TBitmap32 noCache;
    if (RenderStdFormFrame(style, in, FShowHideCache ? *FShowHideCache : noCache, out)) {
        if (IsSlider(style))
            SetWindowPos(FHookedWnd, nullptr, out.Position.X, out.Position.Y, FOldWidth, FOldHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING | SWP_DEFERERASE);
        Present(FHookedWnd, *out.Picture, {}, PerPixelAlpha() ? out.Alpha : 255, out.Position, out.Size);
    }
    // The engine delivers no end while the main form closes: end the hide here.
    if (hiding && EffectMainFormClosing && static_cast<TStdFormAnimation*>(FAnimater.get())->AtEnd())
        PostMessage(FHookedWnd, WM_KIV_STDFORM_HIDE_END);
}

// ---- ends ----

void TKivStdForm::ShowEnd() {
    if (!FHookedWnd || !IsWindow(FHookedWnd)) return;
    const bool activate = !(FShowStyle == FfsFade || FShowStyle >= FfsPushLeft || FShowStyle == FfsZoomInOut ||
                            FShowStyle == FfsWarpingLeft || IsSlider(FShowStyle));
    RestoreStyles(activate, FShowStyle == FfsZoomInOut || FShowStyle == FfsWarpingLeft || IsSlider(FShowStyle));
    FBackNC->Delete();
    FBackClient->Delete();
    for (TControl* c : FEffectHidden) {
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            p->SetDDForm(this);
            p->SetVisible(true);
        } else if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c)) {
            f->SetDDForm(this);
            f->SetVisible(true);
        }
    }
    FEffectHidden.clear();
    RePaintForm();
    std::shared_ptr<bool> alive = FAlive;
    if (FPendingClose) {
        FPendingClose = false;
        FPendingHide = false;
        CloseAction();
    } else if (FPendingHide) {
        FPendingHide = false;
        HideForm();
    }
}

void TKivStdForm::HideEnd() {
    if (!Fcloseing && !Fhiding) return;
    std::shared_ptr<bool> alive = FAlive;
    const bool closing = Fcloseing, hiding = Fhiding;
    Fcloseing = Fhiding = false;
    // Hidden first, then given its styles back: a later show paints normally.
    if (closing) {
        if (FHookedWnd) SendMessage(FHookedWnd, WM_CLOSE, 0, 0);
    } else if (hiding && FParentForm) {
        FParentForm->Hide();
    }
    if (!*alive || !FLayerWindow) return;
    RestoreStyles(false, true);
    FBackNC->Delete();
    FBackClient->Delete();
}

} // namespace kiv
