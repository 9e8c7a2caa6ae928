// DD form decorator: moving, window states, full screen, docking, the shake
// of a modal window and the animated show and hide.
#include <algorithm>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/dd_form_render.h"
#include "ui/KivUI/frame_control.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/utils.h"

namespace kiv {

using namespace plat;

namespace {

// False without an Application or before it has a main form, so until then the callers treat each
// form as a secondary one.
bool IsMainForm(TForm* F) {
    return Application && Application->MainForm() == F;
}

// A site must be a TKivPanel with DockSite switched on. Null and other parent controls fail the
// cast and give false.
bool IsDockSite(TKivUIParentControl* C) {
    auto* p = dynamic_cast<TKivPanel*>(C);
    return p && p->DockSite();
}

} // namespace

// ---- window states ----

void TKivDDForm::SaveBounds() {
    // Called when full screen is entered and before a show animation. Before a hide it runs only
    // for the slider styles.
    FOldLeft = FParentForm->Left();
    FOldTop = FParentForm->Top();
    FOldWidth = FParentForm->Width();
    FOldHeight = FParentForm->Height();
}

// The hint names what a click will do next, so a maximised form gets the restore text. Without a
// hint manager plain English words stand in.
void TKivDDForm::SetMaxHint(bool Maximised) {
    TKivCaptionBtn* b = FBtns[WbiMaximize];
    if (!b || !FCaptionSet->Visible()) return;
    if (FCaptionHintManager) {
        auto& t = FCaptionHintManager->FormBtnHintSet();
        b->SetHint(Maximised ? t.Restore() : t.Max());
    } else {
        b->SetHint(Maximised ? "Restore" : "Max");
    }
}

// The state is read from the window each time and not kept in a field, so it can't drift from what
// the window manager did. A form without a window counts as normal.
TKivUIFormState TKivDDForm::FormState() const {
    return FHookedWnd && IsZoomed(FHookedWnd) ? kfsMaximized : kfsNormal;
}

bool TKivDDForm::FullScreen() const {
    return FHookedWnd && IsFullScreen(FHookedWnd);
}

void TKivDDForm::MaxRestoreClick() {
    if (!FHookedWnd || !FFormBtns.Contains(WbiMaximize)) return;
    if (FormState() == kfsMaximized) {
        SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        return;
    }
    // Only the way to maximised can be taken over: a handler that sets handled stops the command.
    // Restoring above goes straight to the window.
    bool handled = false;
    if (OnKivFormReadyMax) OnKivFormReadyMax(this, handled);
    if (!handled) SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}

void TKivDDForm::MinimizeClick() {
    if (!FHookedWnd || Iconic()) return;
    // A secondary window has nowhere to minimise to: it closes.
    if (!IsMainForm(FParentForm)) {
        FParentForm->Close();
        return;
    }
    bool handled = false;
    if (OnKivFormReadyMin) OnKivFormReadyMin(this, handled);
    if (!handled) SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

// The commands only ask: a window manager may carry them out later or not
// at all, so the form's look and events follow the state the layer reaches
// (WM_SIZE), never the request; minimised counts once it is (WM_SIZE).
void TKivDDForm::SysCommand(WPARAM Cmd, bool Before) {
    if (Before) {
        if (Cmd == SC_MINIMIZE) {
            if (OnKivFormMinimize) OnKivFormMinimize(this);
        } else if (Cmd == SC_MAXIMIZE) {
            FAskedState = SC_MAXIMIZE;
        } else if (Cmd == SC_RESTORE) {
            // Coming back from the taskbar is not a restore of the size.
            FRestoreFromIconic = IsIconic(FHookedWnd);
            // A maximised window brought back from the taskbar is still maximised. A request
            // recorded here would stay pending and be reported as a restore at some later,
            // unrelated change of size.
            if (!FRestoreFromIconic) FAskedState = SC_RESTORE;
        }
        return;
    }
    if (Cmd == SC_MAXIMIZE || (Cmd == SC_RESTORE && !FRestoreFromIconic)) {
        RefreshDirectForm();
        // If the window has already reached the state, the event fires now. Otherwise FAskedState
        // stays set and a later call of StateReached with the matching state fires it.
        StateReached(IsZoomed(FHookedWnd));
    }
}

// Reports a maximise or restore only when the state reached matches the one asked for; a change
// nobody asked for raises no event here. The request is cleared before the handler runs, so a
// nested or repeated call can't report it twice.
void TKivDDForm::StateReached(bool Zoomed) {
    if (FAskedState == SC_MAXIMIZE && Zoomed) {
        FAskedState = 0;
        if (OnKivFormMax) OnKivFormMax(this);
    } else if (FAskedState == SC_RESTORE && !Zoomed) {
        FAskedState = 0;
        if (OnKivFormRestore) OnKivFormRestore(this);
    }
}

void TKivDDForm::MinMaxInfo(MINMAXINFO& Info) {
    HMONITOR m = MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONEAREST);
    TMonitorInfo mi;
    if (!m || !GetMonitorInfo(m, mi)) return;
    const TRect s = Shadow();
    const TRect wa = mi.WorkArea;
    // A limit of 0 means not set and leaves the value that came in with Info. Set limits are in
    // unscaled units: 400 at a factor of 1.5 becomes 600.
    if (FFixSize.MinWidth != 0) Info.ptMinTrackSize.X = static_cast<int>(FFixSize.MinWidth * FDFactor);
    if (FFixSize.MinHeight != 0) Info.ptMinTrackSize.Y = static_cast<int>(FFixSize.MinHeight * FDFactor);
    // Maximised, the shadow lies off the work area.
    Info.ptMaxPosition = {wa.Left - mi.Bounds.Left - s.Left, wa.Top - mi.Bounds.Top - s.Top};
    // The window is larger than the work area by its shadow, so the visible form fills the area
    // exactly. With a work area of 1920 x 1040 at the monitor's corner and a shadow of 10 on each
    // side, the position is -10, -10 and the size 1940 x 1060.
    Info.ptMaxSize = {wa.Width() + s.Left + s.Right, wa.Height() + s.Top + s.Bottom};
    // Without a maximum of its own the form may grow to the work area. The shadow is added after
    // scaling: MaxWidth 800 at 1.5 with 10 + 10 of shadow gives 1220.
    Info.ptMaxTrackSize.X =
        (FFixSize.MaxWidth != 0 ? static_cast<int>(FFixSize.MaxWidth * FDFactor) : wa.Width()) + s.Left + s.Right;
    Info.ptMaxTrackSize.Y =
        (FFixSize.MaxHeight != 0 ? static_cast<int>(FFixSize.MaxHeight * FDFactor) : wa.Height()) + s.Top + s.Bottom;
}

void TKivDDForm::SetFullScreen(bool Value) {
    // Compared with the window's real state, so asking for the state it is already in does
    // nothing.
    if (!FHookedWnd || Value == FullScreen()) return;
    if (Value) {
        SaveBounds();
        // Over the window's monitor with the shadow off it; a window manager
        // that offers full screen places the window itself, over the monitor exactly.
        const TRect s = Shadow();
        TMonitorInfo monitor;
        GetMonitorInfo(MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONEAREST), monitor);
        const TRect& m = monitor.Bounds;
        ShowFullScreen(FHookedWnd, true, {m.Left - s.Left, m.Top - s.Top, m.Right + s.Right, m.Bottom + s.Bottom});
    } else {
        // Back where it was: the window manager's or the layer's.
        ShowFullScreen(FHookedWnd, false, {});
    }
    // The style follows what the window reports after the request, not Value, because the request
    // may not have been met yet.
    FollowFullScreen();
    RePaintForm();
}

// The popup style while the window is full screen, the decorator's own
// otherwise, however full screen came or went.
void TKivDDForm::FollowFullScreen() {
    // FPopupStyled remembers which style was applied last, so this can be called after any change
    // and touches the window only when full screen really came or went.
    const bool full = FullScreen();
    if (full == FPopupStyled || !FHookedWnd) return;
    FPopupStyled = full;
    if (!full) {
        UpdateWindowStyle();
        return;
    }
    const DWORD style = (static_cast<DWORD>(GetWindowLongPtr(FHookedWnd, GWL_STYLE)) & 0x7F3BFF7Fu) | WS_POPUP;
    SetWindowLongPtr(FHookedWnd, GWL_STYLE, static_cast<intptr_t>(style));
    // The window picks up a changed style only with SWP_FRAMECHANGED. The other flags keep its
    // place, size, stacking order and activation as they are.
    SetWindowPos(FHookedWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// ---- moving and docking ----

void TKivDDForm::SetDockCtrl(TKivUIParentControl* Value) {
    // The code here changes FDockCtrl only through this method, so the pointer and the free
    // notification stay paired. Null lets go of the site.
    if (Value == FDockCtrl) return;
    // The site lives on another form: it may go first.
    if (FDockCtrl) FDockCtrl->RemoveFreeNotification(this);
    FDockCtrl = Value;
    if (FDockCtrl) FDockCtrl->FreeNotification(this);
}

bool TKivDDForm::StartMove(int X, int Y) {
    if (!FCanMove || FParentForm->Cursor() != crDefault || FullScreen() || !FHookedWnd) return false;
    if (FormState() == kfsMaximized) return false;
    // FDockAlpha also marks a drag in progress: while it is 128 the start event is not raised
    // again. DragEnded sets it back to 255.
    if (!IsMainForm(FParentForm) && FCanDock && FDockAlpha != 128) {
        if (OnStartDock) OnStartDock(this);
        // Half transparent while it is dragged.
        FDockAlpha = 128;
        RefreshDirectForm();
    }
    if (!FCanMoveAny && !FCaptionRect.Contains(X, Y)) return false;
    // The mouse capture has to be free before the window's own move loop can take it. SC_MOVE with
    // HTCAPTION starts that loop as if the caption had been pressed, which lets a form with
    // FCanMoveAny be dragged by any point.
    ReleaseCapture();
    SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    return true;
}

// Looks through the main form's components for a visible dock site that the dragged window
// overlaps enough, and marks the first one found as the candidate. The main form itself can't be
// docked.
void TKivDDForm::FindDockTarget() {
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    if (!main || main == FParentForm || !FHookedWnd) return;
    TRect me;
    GetWindowRect(FHookedWnd, me);
    for (int i = 0; i < main->ComponentCount(); ++i) {
        auto* c = dynamic_cast<TKivUIParentControl*>(main->Components(i));
        if (!c || !c->Visible() || !IsDockSite(c)) continue;
        // The site's rectangle is brought to screen coordinates, since GetWindowRect gives the
        // dragged window's in those.
        const TPoint o = c->ClientToScreen({0, 0});
        const TRect r{o.X, o.Y, o.X + c->Width(), o.Y + c->Height()};
        if (RectsOverlapHalf(me, r)) {
            // The former candidate loses its mark before the new one is taken. A site that already
            // holds a form keeps its FdkDocked state, and DockToCtrl then refuses it because it
            // accepts FdkDockIng only.
            if (FDockCtrl && FDockCtrl != c) FDockCtrl->SetDockState(FdkNone);
            if (c->DockState() == FdkNone) c->SetDockState(FdkDockIng);
            SetDockCtrl(c);
            return;
        }
        // The window no longer covers this site enough, so its mark goes. Sites in the docked
        // state are left alone.
        if (c->DockState() == FdkDockIng) {
            c->SetDockState(FdkNone);
            if (FDockCtrl == c) SetDockCtrl(nullptr);
        }
    }
}

void TKivDDForm::DragEnded() {
    // The form is made opaque again before docking is tried, whatever the outcome.
    FDockAlpha = 255;
    RefreshDirectForm();
    // When docking was refused, by the handler for example, the candidate must not stay marked or
    // held.
    if (!DockToCtrl() && FDockCtrl && FDockCtrl->DockState() == FdkDockIng) {
        FDockCtrl->SetDockState(FdkNone);
        SetDockCtrl(nullptr);
    }
}

// Turns the marked candidate into the form's host. It needs a site in the FdkDockIng state, set by
// FindDockTarget during a drag or by DockForm. A handler may veto, and up to that point nothing
// has been changed.
bool TKivDDForm::DockToCtrl() {
    if (!FDockCtrl || FDockCtrl->DockState() != FdkDockIng) return false;
    bool doDock = true;
    if (OnDockForm) OnDockForm(this, FDockCtrl, doDock);
    if (!doDock) return false;
    // Docked, the form offers only the close button. The former set is kept for UnDockForm and
    // UndockClosed to put back.
    FOldFormBtns = FFormBtns;
    FFormBtns = TKivUIFormBtns{WbiClose};
    FDockedBtns = true;
    FDockCtrl->SetDockState(FdkDocked);
    // Must be read while the form still floats: these are the bounds it returns to when it leaves
    // the site.
    FDockSavedBounds = FParentForm->BoundsRect();
    // The host hides the window and hands the site's painting and input to
    // the form; the site paints our picture.
    FParentForm->ManualDock(FDockCtrl);
    FParentForm->SetVisible(true);
    RePaintForm();
    FDockCtrl->UpdateControlCanvas();
    return true;
}

bool TKivDDForm::DockForm(TKivUIParentControl* DstControl) {
    if (FDockCtrl || !DstControl || !IsDockSite(DstControl) || DstControl->DockState() != FdkNone) return false;
    SetDockCtrl(DstControl);
    // DockToCtrl accepts only a marked site, so docking from code passes through the same state as
    // a drag. A veto takes both the mark and the pointer back.
    DstControl->SetDockState(FdkDockIng);
    if (DockToCtrl()) return true;
    DstControl->SetDockState(FdkNone);
    SetDockCtrl(nullptr);
    return false;
}

void TKivDDForm::UnDockForm(TRect ARect) {
    if (!Docked()) return;
    // Kept in a local because SetDockCtrl clears the member, and the site still has to repaint
    // itself without the form at the end.
    TKivUIParentControl* site = FDockCtrl;
    site->SetDockState(FdkNone);
    SetDockCtrl(nullptr);
    FFormBtns = FOldFormBtns;
    FDockedBtns = false;
    // An empty rectangle asks for the place the form had before it was docked.
    if (ARect.IsEmpty()) ARect = FDockSavedBounds;
    FParentForm->Dock(nullptr, ARect);
    UpdateWindowStyle();
    RePaintForm();
    site->UpdateControlCanvas();
}

// ---- the shake ----

void TKivDDForm::FreeFlash() {
    if (!FFlashAnimater) return;
    TKivUIIntegerAnimation* a = FFlashAnimater;
    // The member is cleared and both handlers are dropped before Stop, so nothing that stopping
    // sets off can come back here or move the form again.
    FFlashAnimater = nullptr;
    a->OnEnd = nullptr;
    a->OnTick = nullptr;
    a->Stop(false);
    delete a;
}

void TKivDDForm::FlashForm() {
    // A shake moves the same window as a show or hide would, so it is skipped while one runs, as
    // is a second shake.
    if (Animating() || FFlashAnimater) return;
    auto* a = new TKivUIIntegerAnimation();
    FFlashAnimater = a;
    a->SetDuration(0.05f);
    a->SetRealTime(false);
    a->SetInterpolation(FIntBack);
    a->SetAnimationType(FAniInOut);
    a->SetLoop(true);
    a->SetLoopTimes(1);
    a->SetAutoReverse(true);
    a->OnTick = [this, a](TObject*) {
        if (!FDestroying) FParentForm->SetLeft(a->Value());
    };
    // The animation goes with its own end.
    a->OnEnd = [this](TObject*) { FreeFlash(); };
    // A form at Left 300 runs to 298, and the automatic reverse brings it back to 300.
    a->SetStartValue(FParentForm->Left());
    a->SetStopValue(FParentForm->Left() - 2);
    a->Start();
}

// ---- animated show and hide ----

void TKivDDForm::HideForm() {
    if (FHideStyle == FfsNone) {
        FParentForm->Hide();
        return;
    }
    // A request made while an animation still runs is dropped, not queued.
    if (!FAnimater->Complete()) return;
    // HideAnimEnd reads this flag to know that the form is to be hidden and not closed once the
    // last frame is done.
    FHiding = true;
    AnimateHide();
}

void TKivDDForm::UndockClosed() {
    TKivUIParentControl* site = FDockCtrl;
    // Does the release of UnDockForm for a form that is already hidden, so window style and
    // picture are not refreshed. Without a site, for instance when the form was undocked during
    // the close, there is nothing to do.
    if (!site) return;
    site->SetDockState(FdkNone);
    SetDockCtrl(nullptr);
    FFormBtns = FOldFormBtns;
    FDockedBtns = false;
    // Hidden already: the window stays hidden and shows at these bounds next time.
    FParentForm->Dock(nullptr, FDockSavedBounds);
    site->UpdateControlCanvas();
}

void TKivDDForm::CloseForm() {
    const bool docked = Docked();
    // A site that was only a candidate is let go at once. A real docking stays until the close has
    // gone through, since the form may refuse to close.
    if (FDockCtrl && !docked) {
        FDockCtrl->SetDockState(FdkNone);
        SetDockCtrl(nullptr);
    }
    // Otherwise the button would still look hovered or pressed when the form is shown again.
    if (TKivCaptionBtn* b = FBtns[WbiClose]) {
        b->SetIsMouseOver(false);
        b->SetIsMouseDown(false);
    }
    if (OnBtnCloseClick) OnBtnCloseClick(this);
    // A docked form has no window of its own to animate.
    if (FHideStyle == FfsNone || FullScreen() || docked) {
        FParentForm->Close();
        // A closed form leaves its dock site: shown again, it floats.
        if (docked && !FParentForm->Visible()) UndockClosed();
        return;
    }
    if (!FAnimater->Complete()) return;
    // The real close waits for the animation: HideAnimEnd sends WM_CLOSE when it finds this flag.
    Fcloseing = true;
    AnimateHide();
}

// Closes with a given style, which replaces the form's hide style for later hides as well. FfsNone
// doesn't mean a plain close here: it falls back to the style the form already has.
void TKivDDForm::CloseForm(TKivFormShowStyle AHideStyle) {
    if (AHideStyle == FfsNone) {
        CloseForm();
        return;
    }
    if (!FAnimater->Complete()) return;
    FHideStyle = AHideStyle;
    Fcloseing = true;
    AnimateHide();
}

void TKivDDForm::AnimateShow() {
    if (!FAnimater->Complete()) return;
    SaveBounds();
    // StartPlan also returns false when the style has no usable plan, so both cases end in the
    // plain display below.
    if (FShowStyle != FfsNone && FShowStyle <= FfsPushBottom && StartPlan(true)) return;
    // No animation after all: the picture held back for it is shown now.
    if (FFirstHaveShowStyle) {
        FFirstHaveShowStyle = false;
        RefreshDirectForm();
    }
}

void TKivDDForm::AnimateHide() {
    if (!FAnimater->Complete()) return;
    // Written on each hide, so it is true only while the main form is on its way to being closed.
    AnimateAppClosing = Fcloseing && IsMainForm(FParentForm);
    StopChildEffects();
    if (FHideStyle >= FfsSliderLeft && FHideStyle <= FfsSliderBottom) SaveBounds();
    if (FHideStyle == FfsNone || FHideStyle > FfsPushBottom) return;
    StartPlan(false);
}

// Sets up and starts the animations for one direction. False means that nothing was started, and
// the caller has to do without an animation.
bool TKivDDForm::StartPlan(bool Show) {
    const TKivFormShowStyle style = Show ? FShowStyle : FHideStyle;
    // The times are set in milliseconds and the plan wants seconds: 250 becomes 0.25.
    const float t = (Show ? FShowTime : FHideTime) / 1000.0f;
    const TKivShowHidePlan plan = KivShowHidePlan(style, Show, FParentForm->Width(), FParentForm->Height(), t);
    if (!plan.Main.Used) return false;
    // The pictures are made on first need and kept for later runs. The scratch picture must exist
    // before the start, because ShowHideTick uses it unchecked.
    if (plan.UsesCache && !FShowHideCache) FShowHideCache = std::make_unique<TBitmap32>();
    if (!FShowHideScratch) FShowHideScratch = std::make_unique<TBitmap32>();
    FAnimShow = Show;
    // Taken before the first frame moves the window. The renderer works from these bounds, and
    // both end handlers put the window back to them.
    FAnimBounds = FParentForm->BoundsRect();
    auto set = [](TKivUIIntegerAnimation& A, const TKivShowHideAnim& P) {
        A.SetStartValue(P.StartValue);
        A.SetStopValue(P.StopValue);
        A.SetInterpolation(P.Interpolation);
        A.SetAnimationType(P.AnimationType);
        A.SetDuration(P.Duration);
    };
    set(*FAnimater, plan.Main);
    // Replaced on each run, so the end always matches the direction of the animation just started.
    FAnimater->OnEnd = [this, Show](TObject*) {
        if (Show)
            ShowAnimEnd();
        else
            HideAnimEnd();
    };
    if (plan.Alpha.Used) {
        if (!FAnimaterAlpha) {
            FAnimaterAlpha = std::make_unique<TKivUIIntegerAnimation>();
            FAnimaterAlpha->SetAutoReverse(false);
            FAnimaterAlpha->SetDelayTime(0);
            FAnimaterAlpha->SetLoop(false);
            FAnimaterAlpha->SetRealTime(true);
        }
        set(*FAnimaterAlpha, plan.Alpha);
    }
    FAnimater->Start();
    if (plan.Alpha.Used) FAnimaterAlpha->Start();
    return true;
}

void TKivDDForm::ShowHideTick() {
    if (FDestroying) return;
    const TKivFormShowStyle style = FAnimShow ? FShowStyle : FHideStyle;
    if (!Ready() || FFormBmp->Empty()) return;
    TKivShowHideInput in;
    in.FormBmp = FFormBmp.get();
    in.V = FAnimater->Value();
    // Full opacity for styles without an alpha animation; an animation left from an earlier style
    // is then not read.
    in.A = 100;
    if (KivShowHideHasAlpha(style) && FAnimaterAlpha)
        // An alpha run that ended first (or at once, being shorter than 1 ms)
        // stays at its end.
        in.A = FAnimaterAlpha->Running() ? FAnimaterAlpha->Value() : FAnimaterAlpha->StopValue();
    in.Alpha = FAlpha;
    in.Bounds = FAnimBounds;
    in.Dfactor = FDFactor;
    // An empty picture fills the cache parameter when no style so far has needed a cache.
    TBitmap32 none;
    const TKivShowHideFrame f = KivRenderShowHide(style, in, FShowHideCache ? *FShowHideCache : none);
    KivPresentShowHideFrame(FHookedWnd, f, *FShowHideScratch);
}

void TKivDDForm::ShowAnimEnd() {
    // Copied before it is cleared: the end of the first animated show also starts the child
    // controls' effects, and later shows don't.
    const bool first = FFirstHaveShowStyle;
    FFirstHaveShowStyle = false;
    // The renderers moved and sized the window: its own bounds come back.
    TRect now;
    if (FHookedWnd && GetWindowRect(FHookedWnd, now) && now != FAnimBounds)
        SetWindowPos(FHookedWnd, nullptr, FAnimBounds.Left, FAnimBounds.Top, FAnimBounds.Width(), FAnimBounds.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (FShowStyle >= FfsZoomInOut) RePaintForm();
    if (first) StartChildEffects();
}

void TKivDDForm::HideAnimEnd() {
    const bool closing = Fcloseing, hiding = FHiding;
    // Cleared before acting on the copies, because closing or hiding can run handlers that begin a
    // new hide and set the flags afresh. Closing wins if both were set.
    Fcloseing = FHiding = false;
    if (closing)
        SendMessage(FHookedWnd, WM_CLOSE, 0, 0);
    else if (hiding)
        FParentForm->Hide();
    TRect now;
    // WM_CLOSE may have destroyed the window, so the handle is tested again. A window that still
    // exists gets its own bounds back, ready for the next show.
    if (FHookedWnd && IsWindow(FHookedWnd) && GetWindowRect(FHookedWnd, now) && now != FAnimBounds)
        SetWindowPos(FHookedWnd, nullptr, FAnimBounds.Left, FAnimBounds.Top, FAnimBounds.Width(), FAnimBounds.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

// Covers the form's visible direct children only, not controls nested deeper.
void TKivDDForm::StopChildEffects() {
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (!c->Visible()) continue;
        if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c)) {
            if (f->Effect() != FfeNone) f->StopFrameEffect();
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            if (p->Effect() != FfeNone) p->StopEffect();
        }
    }
}

void TKivDDForm::StartChildEffects() {
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (!c->Visible()) continue;
        if (auto* f = dynamic_cast<TKivUIBaseFrameControl*>(c)) {
            if (f->Effect() == FfeNone) continue;
            // Handlers around the effect get the finished form picture, the same one the animation
            // was rendered from.
            if (f->OnBeforeDraw) f->OnBeforeDraw(f, FFormBmp.get());
            f->DoFrameEffect();
            if (f->OnAfterDraw) f->OnAfterDraw(f, FFormBmp.get());
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            if (p->Effect() == FfeNone) continue;
            // Set before ShowEffect, so that the effect's first paint already reaches the form.
            p->OnEffectPaint = [this](TObject* S) { EffectPaint(S); };
            p->ShowEffect();
        }
    }
}

} // namespace kiv
