// Standard form decorator: the close and hide requests, the show and hide
// animations on a layered window, the form picture they are made from, and
// the ends that give the window its styles back.
#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/canvas.h"
#include "ui/KivUI/dd_form_render.h"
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

bool IsSlider(TKivFormShowStyle S) {
    // Depends on the slider styles standing in one unbroken run of the enum, left first and bottom
    // last.
    return S >= FfsSliderLeft && S <= FfsSliderBottom;
}

// The shared plan of a style, where this form's hide differs: its zoom
// shrinks to nothing and its bloat eases out.
TKivShowHidePlan StdPlan(TKivFormShowStyle S, bool Show, int W, int H, float T) {
    // T is in seconds: the callers divide their stored time by 1000, so 300 arrives as 0.3.
    TKivShowHidePlan p = KivShowHidePlan(S, Show, W, H, T);
    if (!Show && S == FfsZoom) p.Main.StopValue = 0;
    if (!Show && S == FfsBloat) p.Main.AnimationType = FAniOut;
    return p;
}

// The same animation objects serve show after hide, so every property is written again and nothing
// carries over from the last run. Clearing loop and auto-reverse makes one pass with one end.
// OnEnd and Start are left to the caller.
void SetUp(TKivUIIntegerAnimation& A, const TKivShowHideAnim& P) {
    A.SetStartValue(P.StartValue);
    A.SetStopValue(P.StopValue);
    A.SetInterpolation(P.Interpolation);
    A.SetAnimationType(P.AnimationType);
    A.SetDuration(P.Duration);
    A.SetDelayTime(0);
    A.SetLoop(false);
    A.SetAutoReverse(false);
}

} // namespace

// ---- the form picture ----

void TKivStdForm::RenderFormBitmap() {
    // Builds the whole window as one picture in layers: the client background, then the controls
    // in list order into FBackClient, and the frame in FBackNC. The frame goes into FFormBmp first
    // and the finished client is laid over it.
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
    // The handler draws on the client background before any control does, so its output ends up
    // beneath them.
    if (OnKivFormPaint) OnKivFormPaint(this, FBackClient.get(), FBackClient->BoundsRect());
    FCaptionRect = CalcCaptionRect();
    FBackNC->Delete();
    FBackNC->SetSize(W, H);
    DrawNonClient(FBackNC.get());
    {
        // Opaque mode copies the pixels instead of blending them into the fresh picture. The
        // bitmap's own mode is put back because FBackNC outlives this call.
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
        // Controls that lie wholly outside the client are skipped. One at Left -10 with width 50
        // keeps columns 0 to 40, while r still gives its true origin for drawing.
        const TRect clip = IntersectRect(r, client.BoundsRect());
        if (clip.IsEmpty()) continue;
        // The order of the casts matters: the library's own controls have to be recognised before
        // the general TWinControl case, which would take a slow snapshot of them instead.
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->DrawDirectControl(&client, r, clip);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            // A control with an effect of its own is left out of the form picture, and its
            // children with it.
            if (p->Effect() != FfeNone) continue;
            if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(p)) s->DoUpdateScroll();
            {
                // The virtual-draw scope covers only the control's own drawing; it has ended
                // before the children are painted.
                control_detail::TVirtualDrawScope<TKivUIParentControl> scope(p);
                p->DrawDirectControl(&client, r, clip);
            }
            PaintKivChildren(this, p, &client, r);
        } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
            // Any other windowed control: the host paints it into a snapshot.
            TBitmap32 shot(r.Width(), r.Height());
            // Opaque white is the ground for whatever the control does not paint itself.
            shot.Clear(0xFFFFFFFFu);
            DoBeforeCtrlSnapShot(w, &shot);
            TCanvas canvas(shot);
            w->PaintTo(canvas, 0, 0);
            DoAfterCtrlSnapShot(w, &shot);
            // The snapshot is drawn at the control's full origin, so the clip is what keeps it
            // inside the client. It is restored for the next control.
            const TRect old = client.ClipRect();
            client.SetClipRect(clip);
            client.Draw(r.Left, r.Top, shot);
            client.SetClipRect(old);
            PaintKivChildren(this, w, &client, r);
        } else {
            // A control without a window paints straight onto the client bitmap, with no snapshot
            // between.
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
    // Has to stay last, since it works on the alpha of the finished picture, after frame and
    // client have both been copied in.
    control_detail::ResetAlpha(*FFormBmp);
}

// ---- requests ----

void TKivStdForm::CloseAction() {
    // With no hide style, or in full screen, there is no animation and WM_CLOSE goes out at once.
    if (FHideStyle == FfsNone || FullScreen()) {
        if (FHookedWnd) SendMessage(FHookedWnd, WM_CLOSE, 0, 0);
        return;
    }
    // Running with neither flag set means a show is under way. The request is only noted, and
    // ShowEnd repeats it. If a hide is already running, the code goes on: Fcloseing is set,
    // StartHideAnimation returns at its guard, and HideEnd then closes the form instead of hiding
    // it.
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
    // FfsNone here means "no choice", so the form's current hide style applies. Any other value
    // replaces FHideStyle and stays in force for later hides.
    if (AHideStyle == FfsNone) {
        CloseAction();
        return;
    }
    if (FAnimater->Running() && !Fcloseing && !Fhiding) {
        // Stored before waiting, because ShowEnd repeats the request through CloseAction, which
        // takes no style and reads FHideStyle.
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
        // If a close is waiting too, ShowEnd carries out the close and drops this request.
        FPendingHide = true;
        return;
    }
    Fhiding = true;
    StartHideAnimation();
}

// ---- layering ----

void TKivStdForm::SaveBounds() {
    // Taken before each animation starts. Frames are computed from these fixed bounds, not from
    // the window's current place, which slider styles change on each tick.
    FOldLeft = FParentForm->Left();
    FOldTop = FParentForm->Top();
    FOldWidth = FParentForm->Width();
    FOldHeight = FParentForm->Height();
}

void TKivStdForm::MakeLayered() {
    HWND h = FHookedWnd;
    FLayerWindow = true;
    // Must be read before the layered bit is added, or RestoreStyles would put a layered style
    // back.
    FOldExStyle = GetWindowLongPtr(h, GWL_EXSTYLE);
    SetWindowLongPtr(h, GWL_EXSTYLE, FOldExStyle | static_cast<intptr_t>(WS_EX_LAYERED));
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & ~(WS_THICKFRAME | WS_BORDER);
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(style));
    // Windows applies changed frame styles only after SWP_FRAMECHANGED; the other flags keep
    // position, size, order and activation as they are.
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TKivStdForm::PresentFormBitmap(uint8_t Alpha) {
    // Alpha counts only with PerPixelAlpha(); otherwise 255 is passed whatever the caller asked
    // for.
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
    // The lock is held across the style and position changes, and FLayerWindow is cleared before
    // it is released.
    FWinLock = true;
    SetWindowLongPtr(h, GWL_EXSTYLE, FOldExStyle);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) | WS_THICKFRAME | WS_BORDER;
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(style));
    // The form's current bounds serve unless the caller asks for those SaveBounds recorded.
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
    // Visible controls with effects are hidden and detached before the picture is made. Only these
    // are listed, so ShowEnd does not reveal a control that was hidden beforehand.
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
    const TKivShowHidePlan plan = StdPlan(FShowStyle, true, FFormBmp->Width(), FFormBmp->Height(), FShowTime / 1000.0f);
    if (plan.UsesCache && !FShowHideCache) FShowHideCache = std::make_unique<TBitmap32>();
    // Bounds and layering must be in place before Start, since each tick draws from the saved
    // bounds.
    SaveBounds();
    MakeLayered();
    SetUp(*FAnimater, plan.Main);
    FAnimater->OnEnd = [this](TObject*) { ShowEnd(); };
    FAnimater->Start();
    if (plan.Alpha.Used) {
        if (!FAnimaterAlpha) {
            FAnimaterAlpha = std::make_unique<TKivUIIntegerAnimation>();
            FAnimaterAlpha->SetRealTime(true);
        }
        SetUp(*FAnimaterAlpha, plan.Alpha);
        FAnimaterAlpha->Start();
    }
}

void TKivStdForm::StartHideAnimation() {
    if (!FParentForm || FAnimater->Running() || FHideStyle == FfsNone || !FHookedWnd) return;
    // Worked out for each hide, so a plain hide of the main form resets it to false. AnimationTick
    // relies on it to decide who ends the hide.
    EffectMainFormClosing = Fcloseing && Application && Application->MainForm() == FParentForm;
    // Effects are stopped before the picture is rendered.
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c); p && p->Visible() && p->Effect() != FfeNone)
            p->StopEffect();
        else if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c); f && f->Effect() != FfeNone)
            f->StopFrameEffect();
    }
    RenderFormBitmap();
    const TKivShowHidePlan plan =
        StdPlan(FHideStyle, false, FFormBmp->Width(), FFormBmp->Height(), FHideTime / 1000.0f);
    if (plan.UsesCache && !FShowHideCache) FShowHideCache = std::make_unique<TBitmap32>();
    SaveBounds();
    MakeLayered();
    SetUp(*FAnimater, plan.Main);
    FAnimater->OnEnd = [this](TObject*) { HideEnd(); };
    if (plan.Alpha.Used) {
        if (!FAnimaterAlpha) {
            FAnimaterAlpha = std::make_unique<TKivUIIntegerAnimation>();
            FAnimaterAlpha->SetRealTime(true);
        }
        // Set up before the main animation starts, so even a tick raised inside Start finds this
        // hide's values and not those of an earlier show.
        SetUp(*FAnimaterAlpha, plan.Alpha);
    }
    FAnimater->Start();
    if (plan.Alpha.Used) FAnimaterAlpha->Start();
}

void TKivStdForm::StopAnimations() {
    // The callbacks are dropped before Stop, because the end handlers capture this. The start
    // methods set OnEnd again but not OnTick, so this is no pause.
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
    // The flags alone select the style, which is why the requests set them before calling
    // StartHideAnimation.
    const bool hiding = Fcloseing || Fhiding;
    const TKivFormShowStyle style = hiding ? FHideStyle : FShowStyle;
    if (!IsReady() || !FFormBmp || FFormBmp->Empty()) return;
    TKivShowHideInput in;
    in.FormBmp = FFormBmp.get();
    in.V = FAnimater->Value();
    // The alpha animation may be left from an earlier style, so its value counts only if the
    // current style uses it; otherwise 100 is used.
    in.A = FAnimaterAlpha && KivShowHideHasAlpha(style) ? FAnimaterAlpha->Value() : 100;
    in.Alpha = FParentForm->AlphaBlendValue();
    in.Bounds = {FOldLeft, FOldTop, FOldLeft + FOldWidth, FOldTop + FOldHeight};
    in.Dfactor = FDFactor;
    // This form's row and column blends fade from full strength whatever its
    // opacity; the opacity stays the window's.
    const bool blend = style == FfsBlendScroll || style == FfsBlendScrollRight;
    // With an opacity of 128, the picture is rendered at 255 and the frame is then presented at
    // 128.
    if (blend) in.Alpha = 255;
    // The renderer takes its cache by reference, so styles without one share this bitmap.
    static TBitmap32 noCache;
    TKivShowHideFrame frame = KivRenderShowHide(style, in, FShowHideCache ? *FShowHideCache : noCache);
    if (blend) frame.ConstantAlpha = FParentForm->AlphaBlendValue();
    if (frame.Picture) {
        if (IsSlider(style))
            SetWindowPos(FHookedWnd, nullptr, frame.Position.X, frame.Position.Y, FOldWidth, FOldHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING | SWP_DEFERERASE);
        if (!FPresentScratch) FPresentScratch = std::make_unique<TBitmap32>();
        KivPresentShowHideFrame(FHookedWnd, frame, *FPresentScratch);
    }
    // The engine delivers no end while the main form closes: end the hide here.
    if (hiding && EffectMainFormClosing && static_cast<TStdFormAnimation*>(FAnimater.get())->AtEnd())
        PostMessage(FHookedWnd, WM_KIV_STDFORM_HIDE_END);
}

// ---- ends ----

void TKivStdForm::ShowEnd() {
    if (!FHookedWnd || !IsWindow(FHookedWnd)) return;
    // The test for FfsPushLeft covers every style from there to the end of the enum, so a style
    // appended there also ends without activation.
    const bool activate = !(FShowStyle == FfsFade || FShowStyle >= FfsPushLeft || FShowStyle == FfsZoomInOut ||
                            FShowStyle == FfsWarpingLeft || IsSlider(FShowStyle));
    RestoreStyles(activate, FShowStyle == FfsZoomInOut || FShowStyle == FfsWarpingLeft || IsSlider(FShowStyle));
    FBackNC->Delete();
    FBackClient->Delete();
    for (TControl* c : FEffectHidden) {
        if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            // Attached to the form again before it becomes visible, the reverse of what the show
            // start undid.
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
        // Both flags are cleared before the call, so the request cannot be repeated by a later
        // show.
        FPendingClose = false;
        FPendingHide = false;
        CloseAction();
    } else if (FPendingHide) {
        FPendingHide = false;
        HideForm();
    }
}

void TKivStdForm::HideEnd() {
    // The flags are cleared before the close is sent, so a second end for the same hide stops
    // here.
    if (!Fcloseing && !Fhiding) return;
    // Held locally because WM_CLOSE can destroy this object. After it, *alive is tested first, and
    // no member is read when it is false.
    std::shared_ptr<bool> alive = FAlive;
    const bool closing = Fcloseing, hiding = Fhiding;
    Fcloseing = Fhiding = false;
    // Hidden first, then given its styles back: a later show paints normally.
    if (closing) {
        if (FHookedWnd) SendMessage(FHookedWnd, WM_CLOSE, 0, 0);
    } else if (hiding && FParentForm) {
        FParentForm->Hide();
    }
    // The main form's close ends the application: nothing to show again.
    if (!*alive || !FLayerWindow || (Application && Application->Terminated())) return;
    // Reached also when the form survived its close request, so it becomes an ordinary window
    // again at its saved bounds, without activation.
    RestoreStyles(false, true);
    FBackNC->Delete();
    FBackClient->Delete();
}

} // namespace kiv
