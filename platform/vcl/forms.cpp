/*
 * Implements top-level forms with their docking, modal loops and layered painting, the hint tips,
 * the monitor and cursor lists, and the application object. InitVcl creates the three globals;
 * forms then list themselves with Screen and take the main form's window as their owner. Window
 * messages arrive in TCustomForm::WndProc, which turns them into activation, closing, size limits
 * and painting. HintMouseMessage arms a timer on the application's message window, and its expiry
 * shows or hides the tip in HintTimerExpired. Event handlers may destroy the form that raised
 * them, so many paths ask IsControlAlive before they go on.
 */
#include "platform/vcl/forms.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/text.h"
#include "platform/vcl/placement.h"

namespace plat {

// Null before InitVcl and again after DoneVcl. Forms can outlive or precede these objects, so the
// form code tests them before use.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;
TMouse* Mouse = nullptr;

namespace {

constexpr UINT_PTR kHintShowTimer = 1;
constexpr UINT_PTR kHintHideTimer = 2;
// Below the pointer, as the VCL leaves room for the cursor's height.
constexpr int kHintCursorMargin = 20;
// Between a tip placed above the pointer and the pointer's tip.
constexpr int kHintPointerGap = 4;

// Whether every control from C up to (not including) Form is visible and enabled.
bool ChainFocusable(const TControl* C, const TCustomForm* Form) {
    // The walk ends at null when C is null or does not lie below Form, and the result is then
    // false. Form's own state is not looked at.
    for (; C && C != Form; C = C->Parent())
        if (!C->Visible() || !C->Enabled()) return false;
    return C == Form;
}

TControl* GetHintControl(TControl* C) {
    // A control without ShowHint lends the pointer to its nearest ancestor that has it; null if
    // there is none.
    while (C && !C->ShowHint())
        C = C->Parent();
    return C;
}

} // namespace

void InitVcl() {
    // A second call first tears down the objects of the earlier one.
    DoneVcl();
    Screen = new TScreen();
    Application = new TApplication();
    Mouse = new TMouse();
}

void DoneVcl() {
    // Application goes first because its destructor deletes the components it owns, and a form
    // among them still takes itself off Screen's list. The pointer is cleared only afterwards,
    // since form destructors also ask it for the main form.
    delete Application;
    Application = nullptr;
    delete Screen;
    Screen = nullptr;
    delete Mouse;
    Mouse = nullptr;
}

// ---------------------------------------------------------------------------
// TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
    InitVisible(false);
    SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
    SetParentFont(false);
    SetColor(clBtnFace);
    SetBounds(0, 0, 320, 240);
    if (Screen) Screen->FForms.push_back(this);
    // Limits set by a caller count as pixels of the window's present scale, so that scale is noted
    // with them. FScalingConstraints keeps the steps of ScaleConstraints from being taken for such
    // a call. The handler installed before is kept and still runs.
    Constraints().OnChange = [this, sized = Constraints().OnChange](TObject* Sender) {
        if (!FScalingConstraints) FConstraintsPpi = WindowPpi();
        if (sized) sized(Sender);
    };
}

int TCustomForm::WindowPpi() const {
    // Without a window the form counts as 96 dpi, so limits set that early are scaled once
    // CreateHandle has made the window.
    return HandleAllocated() ? GetDpiForWindow(FHandle) : 96;
}

void TCustomForm::ScaleConstraints() {
    const int ppi = WindowPpi();
    if (ppi == FConstraintsPpi) return;
    TSizeConstraints& c = Constraints();
    // A minimum width of 200 noted at 96 dpi becomes 300 at 144 (200 * 144 / 96). A limit of 0
    // means none and stays 0.
    const auto scaled = [&](int V) { return V > 0 ? MulDiv(V, ppi, FConstraintsPpi) : 0; };
    const int minW = scaled(c.MinWidth()), minH = scaled(c.MinHeight()), maxW = scaled(c.MaxWidth()),
              maxH = scaled(c.MaxHeight());
    FScalingConstraints = true;
    // The maxima are lifted first so that a grown minimum never meets a smaller old maximum on the
    // way; the new maxima go in last.
    c.SetMaxWidth(0);
    c.SetMaxHeight(0);
    c.SetMinWidth(minW);
    c.SetMinHeight(minH);
    c.SetMaxWidth(maxW);
    c.SetMaxHeight(maxH);
    FScalingConstraints = false;
    FConstraintsPpi = ppi;
}

void TCustomForm::CreateHandle() {
    TWinControl::CreateHandle();
    ScaleConstraints();
}

TCustomForm::~TCustomForm() {
    Destroying();
    // The handler runs while the form is still docked and still listed on Screen.
    if (OnDestroy) OnDestroy(this);
    if (FHostDockSite) {
        // The site keeps plain pointers to its dock clients, so the form has to leave the list
        // before its memory goes.
        std::erase(FHostDockSite->FDockClients, this);
        FHostDockSite->Invalidate();
        FHostDockSite = nullptr;
    }
    if (Screen) std::erase(Screen->FForms, this);
    if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
    if (FBorderStyle == Value) return;
    FBorderStyle = Value;
    // A top-level window takes the new style in place and keeps its handle. The style built by
    // CreateParams lacks WS_VISIBLE, so that bit is carried over from the window; without it a
    // shown form would lose it.
    if (HandleAllocated() && !Parent()) {
        TCreateParams p;
        CreateParams(p);
        SetWindowLongPtr(FHandle, GWL_STYLE,
                         static_cast<intptr_t>(p.Style | (IsWindowVisible(FHandle) ? WS_VISIBLE : 0)));
        SetWindowLongPtr(FHandle, GWL_EXSTYLE, static_cast<intptr_t>(p.ExStyle));
        Perform(CM_BORDERCHANGED);
    }
}

void TCustomForm::SetFormStyle(TFormStyle Value) {
    if (FFormStyle == Value) return;
    FFormStyle = Value;
    if (HandleAllocated() && !Parent())
        SetWindowPos(FHandle, Value == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWindowState TCustomForm::WindowState() const {
    // While the window is shown its real state counts. Otherwise the stored field answers, which
    // is the state ShowRootWindow will apply at the next show.
    if (FHandle && IsWindow(FHandle) && IsWindowVisible(FHandle)) {
        if (IsZoomed(FHandle)) return wsMaximized;
        if (IsIconic(FHandle)) return wsMinimized;
        return wsNormal;
    }
    return FWindowState;
}

void TCustomForm::SetWindowState(TWindowState Value) {
    FWindowState = Value;
    // A hidden form only remembers the value.
    if (FHandle && IsWindow(FHandle) && IsWindowVisible(FHandle))
        ShowWindow(FHandle, Value == wsMaximized ? SW_SHOWMAXIMIZED : Value == wsMinimized ? SW_MINIMIZE : SW_RESTORE);
}

void TCustomForm::SetAlphaBlend(bool Value) {
    if (FAlphaBlend == Value) return;
    FAlphaBlend = Value;
    if (HandleAllocated() && !Parent()) {
        DWORD ex = static_cast<DWORD>(GetWindowLongPtr(FHandle, GWL_EXSTYLE));
        // Alpha blending and FOwnerPresents share the layered bit, so switching one off clears it
        // only if the other is off too.
        ex = (Value || FOwnerPresents) ? ex | WS_EX_LAYERED : ex & ~WS_EX_LAYERED;
        SetWindowLongPtr(FHandle, GWL_EXSTYLE, static_cast<intptr_t>(ex));
    }
    Invalidate();
}

void TCustomForm::SetAlphaBlendValue(uint8_t Value) {
    if (FAlphaBlendValue == Value) return;
    FAlphaBlendValue = Value;
    if (FAlphaBlend) Invalidate();
}

void TCustomForm::SetOwnerPresents(bool Value) {
    if (FOwnerPresents == Value) return;
    FOwnerPresents = Value;
    if (HandleAllocated() && !Parent()) {
        DWORD ex = static_cast<DWORD>(GetWindowLongPtr(FHandle, GWL_EXSTYLE));
        ex = (Value || FAlphaBlend) ? ex | WS_EX_LAYERED : ex & ~WS_EX_LAYERED;
        SetWindowLongPtr(FHandle, GWL_EXSTYLE, static_cast<intptr_t>(ex));
    }
}

void TCustomForm::CreateParams(TCreateParams& Params) {
    TWinControl::CreateParams(Params);
    // A form inside a parent keeps the style chosen by the base class; the border styles below are
    // for top-level windows.
    if (Parent()) return;
    switch (FBorderStyle) {
    case bsNone: Params.Style = WS_POPUP; break;
    case bsSingle: Params.Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX; break;
    case bsSizeable: Params.Style = WS_OVERLAPPEDWINDOW; break;
    case bsDialog:
        Params.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        Params.ExStyle |= WS_EX_DLGMODALFRAME;
        break;
    case bsToolWindow:
        Params.Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        Params.ExStyle |= WS_EX_TOOLWINDOW;
        break;
    case bsSizeToolWin:
        Params.Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        Params.ExStyle |= WS_EX_TOOLWINDOW;
        break;
    }
    Params.Style |= WS_CLIPCHILDREN;
    if (FFormStyle == fsStayOnTop) Params.ExStyle |= WS_EX_TOPMOST;
    if (FAlphaBlend || FOwnerPresents) Params.ExStyle |= WS_EX_LAYERED;
    // Other top-level forms are owned by the main form's window, provided it already exists. A
    // form created before that gets no owner here.
    if (Application && Application->MainForm() && Application->MainForm() != this &&
        Application->MainForm()->HandleAllocated() && !Application->MainForm()->Parent())
        Params.Owner = Application->MainForm()->Handle();
}

void TCustomForm::PlaceWindow() {
    auto* ownerForm = dynamic_cast<TCustomForm*>(Owner());
    // The owner form counts as the reference window only if it is another form, parentless and
    // with a window already made.
    HWND parentWnd = ownerForm && ownerForm != this && ownerForm->HandleAllocated() && !ownerForm->Parent()
                         ? ownerForm->FHandle
                         : nullptr;
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    const std::optional<TPoint> at =
        plat::PlaceWindow(parentWnd, FPosition, main == this ? nullptr : main, FixedPixels(BoundsRect()));
    // Placement moves the form but keeps its size; an empty result leaves the bounds as they are.
    if (at) SetBounds(at->X, at->Y, Width(), Height());
}

void TCustomForm::ShowRootWindow(bool Show) {
    if (Parent() || FHostDockSite) return;
    if (Show) {
        HWND h = Handle();
        // Placement happens once in a form's life, so a later show keeps the place the user gave
        // it. Dock sets the flag too, to protect the rectangle it was given.
        if (!FPlaced) {
            FPlaced = true;
            PlaceWindow();
        }
        if (OnShow) OnShow(this);
        // OnShow may have destroyed the form or hidden it again, and then it must not appear.
        if (!IsControlAlive(this) || !Visible()) return;
        int cmd = FWindowState == wsMaximized   ? SW_SHOWMAXIMIZED
                  : FWindowState == wsMinimized ? SW_SHOWMINIMIZED
                                                : SW_SHOW;
        ShowWindow(h, cmd);
        // The first tab stop takes the keys when nothing was chosen.
        if (!FActiveControl) {
            FActiveControl = FindNextControl(nullptr, true, true, false);
            // An inactive form only remembers the control; WM_ACTIVATE gives it the focus later.
            if (FActiveControl && FActive) plat::SetFocus(FActiveControl->Handle());
        }
        // PaintLayered draws nothing while the window is hidden, so the picture is asked for again
        // after the show.
        if (FAlphaBlend) Invalidate();
    } else if (FHandle && IsWindow(FHandle)) {
        if (OnHide) OnHide(this);
        if (IsControlAlive(this) && FHandle) ShowWindow(FHandle, SW_HIDE);
    }
}

void TCustomForm::SetFocus() {
    if (Parent() || FHostDockSite) {
        TWinControl::SetFocus();
        return;
    }
    if (!Visible() || !Enabled()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
    // The form passes the focus on to its active control, and takes the keys itself if that
    // control is missing or cannot have them.
    if (FActiveControl && IsControlAlive(FActiveControl) && FActiveControl->CanFocus())
        plat::SetFocus(FActiveControl->Handle());
    else
        plat::SetFocus(Handle());
}

bool TCustomForm::Active() const {
    return FActive;
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
    if (Control == FActiveControl) return;
    // The control must lie inside this form. Visibility and enabling are not checked while
    // loading, since the controls above it may not have their final properties yet.
    if (Control && (Control == this || GetParentForm(Control) != this ||
                    (!ComponentState().Contains(csLoading) && !ChainFocusable(Control, this))))
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    FActiveControl = Control;
    // With the form inactive only the choice is stored, and WM_ACTIVATE acts on it.
    if (Control && FActive && Control->CanFocus()) plat::SetFocus(Control->Handle());
}

void TCustomForm::FocusControl(TWinControl* Control) {
    if (!Control) return;
    FActiveControl = Control;
    plat::SetFocus(Control->Handle());
}

void TCustomForm::SetFocusedControl(TWinControl* Control) {
    // The form itself never becomes its own active control here, but a null Control does clear the
    // field.
    if (Control != this) FActiveControl = Control;
    TWinControl* old = FFocusedControl;
    if (old == Control) return;
    FFocusedControl = Control;
    // The lowest common ancestor: exits stop below it, enters start below it.
    std::vector<TWinControl*> newChain;
    for (TWinControl* c = Control; c; c = c->Parent())
        newChain.push_back(c);
    TWinControl* common = nullptr;
    // Moving from an edit on panel A to a button on panel B of one form finds the form as common
    // ancestor. CM_EXIT goes to the edit and panel A, then CM_ENTER to panel B and the button.
    for (TWinControl* c = old; c && !common; c = c->Parent())
        if (std::find(newChain.begin(), newChain.end(), c) != newChain.end()) common = c;
    for (TWinControl* c = old; c && c != common;) {
        // The parent is read before the message, because the handler may destroy c.
        TWinControl* up = c->Parent();
        if (IsControlAlive(c) && c != this) c->Perform(CM_EXIT);
        // A handler that destroyed the form or moved the focus elsewhere makes the rest of this
        // walk out of date, so it stops; the nested call has sent messages of its own.
        if (!IsControlAlive(this) || FFocusedControl != Control) return;
        c = up;
    }
    // The chain was gathered from the inside out, so walking it backwards lets containers be
    // entered before what they hold.
    for (auto it = newChain.rbegin(); it != newChain.rend(); ++it) {
        TWinControl* c = *it;
        if (common && (c == common || c->ContainsControl(common) || !common->ContainsControl(c))) continue;
        if (c == this) continue;
        if (IsControlAlive(c)) c->Perform(CM_ENTER);
        if (!IsControlAlive(this) || FFocusedControl != Control) return;
    }
}

void TCustomForm::ControlGoing(TControl* Control) {
    // Hiding or removing a container counts as well: the focus may lie on any control inside it.
    bool focusInside =
        FFocusedControl &&
        (FFocusedControl == Control ||
         (dynamic_cast<TWinControl*>(Control) && static_cast<TWinControl*>(Control)->ContainsControl(FFocusedControl)));
    bool activeInside =
        FActiveControl &&
        (FActiveControl == Control ||
         (dynamic_cast<TWinControl*>(Control) && static_cast<TWinControl*>(Control)->ContainsControl(FActiveControl)));
    if (activeInside) FActiveControl = nullptr;
    if (focusInside) {
        // Cleared before the focus moves, so a SetFocusedControl that follows sees no old control
        // and sends no CM_EXIT to the one that is going.
        FFocusedControl = nullptr;
        // The keys go back to the form rather than to a control that is gone or hidden.
        if (FActive && !ComponentState().Contains(csDestroying) && HandleAllocated() && !Parent() && !FHostDockSite)
            plat::SetFocus(FHandle);
    }
}

void TCustomForm::Close() {
    // A modal form is not closed here. The result ends the wait in ShowModal, which then asks the
    // close questions through CloseModal.
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    // OnClose may replace this default. With caNone the form stays as it is.
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone || !IsControlAlive(this)) return;
    // For the main form each action but caNone means the end of the application, so the form is
    // neither hidden nor freed here.
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    case caFree: Release(); break;
    default: break;
    }
}

bool TCustomForm::CloseQuery() {
    bool can = true;
    if (OnCloseQuery) OnCloseQuery(this, can);
    return can;
}

void TCustomForm::DoClose(TCloseAction& Action) {
    if (OnClose) OnClose(this, Action);
}

void TCustomForm::Release() {
    // The form is deleted by a posted message, so that its handlers now on the stack can return
    // first. The flag keeps a second call from posting a second deletion.
    if (FReleased) return;
    FReleased = true;
    PostMessage(Handle(), CM_RELEASE);
}

void TCustomForm::CloseModal() {
    // Starting with caNone makes a refusal by CloseQuery count the same as caNone from OnClose:
    // the result goes back to mrNone and ShowModal keeps waiting. caHide needs no work, as
    // ShowModal hides the form itself.
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        DoClose(action);
    }
    if (!IsControlAlive(this)) return;
    if (action == caNone)
        FModalResult = mrNone;
    else if (action == caFree)
        Release();
}

int TCustomForm::ShowModal() {
    // The form must start out hidden, enabled, parentless and undocked, and cannot be made modal
    // twice.
    if (Visible() || !Enabled() || FModal || Parent() || FHostDockSite)
        throw EInvalidOperation("Cannot make a visible window modal");
    SetCaptureControl(nullptr);
    if (Application) Application->CancelHint();
    FModal = true;
    FModalResult = mrNone;
    Show();
    HWND h = Handle();
    bool alive = true;
    for (;;) {
        // The wait ends when the form is destroyed, the application terminates or a result is set.
        // The comma expression notes the death in alive and returns true, and it does so before
        // any member is read.
        bool ok = RunModal(h, [&] {
            if (!IsControlAlive(this)) return alive = false, true;
            if (Application && Application->Terminated()) return true;
            return FModalResult != mrNone;
        });
        // After the form's death only locals may be used, so the answer is a plain mrCancel.
        if (!alive || !IsControlAlive(this)) return mrCancel;
        // When the loop was cut short or the application ends, no close questions are asked; a
        // result already chosen is kept.
        if (!ok || (Application && Application->Terminated())) {
            if (FModalResult == mrNone) FModalResult = mrCancel;
            break;
        }
        CloseModal();
        if (!IsControlAlive(this)) return mrCancel;
        // A refused close has put mrNone back, and the loop then waits for the next result.
        if (FModalResult != mrNone) break;
    }
    TModalResult result = FModalResult;
    Hide();
    FModal = false;
    return result;
}

void TCustomForm::ManualDock(TWinControl* Site) {
    if (!Site || Site == FHostDockSite) return;
    // Climbs from the site through its parents and, at the top of each chain, on through HostSite.
    // A site that lies in this form by way of another docked form is thus found too, and no
    // docking cycle can arise.
    for (TControl* c = Site; c;) {
        if (c == this) throw EInvalidOperation("A form cannot be docked into itself");
        if (c->Parent()) {
            c = c->Parent();
        } else {
            auto* w = dynamic_cast<TWinControl*>(c);
            c = w ? w->HostSite() : nullptr;
        }
    }
    if (Parent()) SetParent(nullptr);
    if (FHostDockSite) std::erase(FHostDockSite->FDockClients, this);
    if (FHandle && IsWindow(FHandle) && IsWindowVisible(FHandle)) ShowWindow(FHandle, SW_HIDE);
    for (int i = 0; i < ControlCount(); ++i)
        if (auto* w = dynamic_cast<TWinControl*>(Controls(i))) w->DestroyHandle(); // hosted by the site's window now
    // FHostDockSite and the site's FDockClients describe the same link and must change together;
    // the destructor and Dock rely on that when they undo it.
    FHostDockSite = Site;
    Site->FDockClients.push_back(this);
    TRect c = Site->ClientRect();
    SetBounds(0, 0, c.Width(), c.Height());
    UpdateShowing();
    Site->Invalidate();
}

void TCustomForm::SetDockFrameTop(int Value) {
    Value = std::max(Value, 0);
    if (Value == FDockFrameTop) return;
    FDockFrameTop = Value;
    // An undocked form only stores the value. Negative values have become 0 above.
    if (!FHostDockSite) return;
    Realign();
    FHostDockSite->Invalidate();
}

void TCustomForm::Dock(TWinControl* Site, const TRect& Rect) {
    // With a site, Rect plays no part, as ManualDock fills the site's client area. With null the
    // form becomes a top-level window at Rect.
    if (Site) {
        ManualDock(Site);
        return;
    }
    if (FHostDockSite) {
        TWinControl* old = FHostDockSite;
        std::erase(old->FDockClients, this);
        // Has to be null before ShowRootWindow below, which returns at once for a docked form.
        FHostDockSite = nullptr;
        old->Invalidate();
        // The children's windows were made inside the old site's window and cannot stay there.
        for (int i = 0; i < ControlCount(); ++i)
            if (auto* w = dynamic_cast<TWinControl*>(Controls(i))) w->DestroyHandle();
    }
    SetBounds(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
    if (FHandle && IsWindow(FHandle))
        SetWindowPos(FHandle, nullptr, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    FPlaced = true;
    if (Visible()) ShowRootWindow(true);
    UpdateShowing();
    Invalidate();
}

void TCustomForm::Invalidate() {
    if (FAlphaBlend && !FOwnerPresents && !Parent() && !FHostDockSite) {
        // FLayerPosted folds any number of calls into one pending CM_INVALIDATE. If posting fails
        // the flag stays false and the next call tries again.
        if (!FHandle || !IsWindow(FHandle) || FLayerPosted) return;
        FLayerPosted = PostMessage(FHandle, CM_INVALIDATE);
        return;
    }
    TWinControl::Invalidate();
}

void TCustomForm::PaintLayered() {
    // Cleared before painting, so an Invalidate raised while the controls paint posts a new
    // message and is not lost.
    FLayerPosted = false;
    if (!FAlphaBlend || FOwnerPresents || !FHandle || !IsWindowVisible(FHandle)) return;
    if (!FLayer) FLayer = std::make_unique<TBitmap32>();
    FLayer->SetSize(Width(), Height());
    TCanvas canvas(*FLayer);
    PaintTo(canvas, 0, 0);
    // The opacity applies to the whole finished picture, which is why SetAlphaBlendValue asks for
    // a repaint.
    Present(FHandle, *FLayer, {}, FAlphaBlendValue, {Left(), Top()}, {Width(), Height()});
}

void TCustomForm::WMPaint(HDC Dc) {
    FCanvas.SetHandle(Dc);
    FCanvas.Font() = Font();
    FCanvas.Brush().Color = Color();
    if (OnPaint) OnPaint(this);
    // The device context is only lent for this paint, so the canvas lets go of it at the end.
    FCanvas.SetHandle(nullptr);
}

void TCustomForm::Activate() {
    if (OnActivate) OnActivate(this);
}

void TCustomForm::Deactivate() {
    if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
    TWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // A component on its way out gets no CM_EXIT here, and the focus is not moved; only the
    // pointers to it are dropped.
    if (AComponent == FActiveControl) FActiveControl = nullptr;
    if (AComponent == FFocusedControl) FFocusedControl = nullptr;
}

void TCustomForm::WndProc(TMessage& M) {
    bool root = !Parent() && !FHostDockSite;
    switch (M.Msg) {
    case WM_ACTIVATE: {
        DefaultHandler(M);
        bool active = LOWORD(M.WParam) != WA_INACTIVE;
        // Repeated messages with the same state end here, so OnActivate and OnDeactivate fire only
        // on a real change.
        if (active == FActive) return;
        FActive = active;
        if (active) {
            if (FActiveControl && IsControlAlive(FActiveControl) && FActiveControl->CanFocus() &&
                GetFocus() != FActiveControl->Handle())
                plat::SetFocus(FActiveControl->Handle());
            // Giving the focus may run handlers that destroy the form.
            if (IsControlAlive(this)) Perform(CM_ACTIVATE);
        } else {
            Perform(CM_DEACTIVATE);
        }
        return;
    }
    case CM_ACTIVATE: Activate(); return;
    case CM_DEACTIVATE: Deactivate(); return;
    case WM_CLOSE: Close(); return;
    case WM_ACTIVATEAPP:
        if (Application) Application->ActivateApp(M.WParam != 0);
        DefaultHandler(M);
        return;
    case WM_DPICHANGED:
        // The limits are rescaled first, so a size set by the default handling meets limits of the
        // new scale.
        ScaleConstraints();
        DefaultHandler(M);
        return;
    case WM_GETMINMAXINFO: {
        DefaultHandler(M);
        auto* mm = reinterpret_cast<MINMAXINFO*>(M.LParam);
        if (!mm) return;
        // In the device pixels of the window's own scale.
        ScaleConstraints();
        TSizeConstraints& c = Constraints();
        // A limit of 0 leaves the value the default handling filled in.
        if (c.MinWidth() > 0) mm->ptMinTrackSize.X = c.MinWidth();
        if (c.MinHeight() > 0) mm->ptMinTrackSize.Y = c.MinHeight();
        if (c.MaxWidth() > 0) mm->ptMaxTrackSize.X = c.MaxWidth();
        if (c.MaxHeight() > 0) mm->ptMaxTrackSize.Y = c.MaxHeight();
        return;
    }
    case CM_TEXTCHANGED:
        if (root && HandleAllocated()) SetWindowText(FHandle, Text());
        return;
    // The end of Release: the members are gone, so the case returns at once.
    case CM_RELEASE: delete this; return;
    case CM_INVALIDATE: PaintLayered(); return;
    case WM_SIZE:
        if (root) {
            // Records what the user did to the window, so that the next show brings back the same
            // state.
            if (M.WParam == SIZE_MAXIMIZED)
                FWindowState = wsMaximized;
            else if (M.WParam == SIZE_MINIMIZED)
                FWindowState = wsMinimized;
            else
                FWindowState = wsNormal;
        }
        TWinControl::WndProc(M);
        return;
    default: TWinControl::WndProc(M);
    }
}

// ---------------------------------------------------------------------------
// THintWindow

THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner) {
    InitVisible(false);
    SetColor(clInfoBk);
    if (Screen) SetFont(Screen->HintFont());
}

void THintWindow::SetScale(double Factor) {
    // A factor of 0 or less counts as no scaling.
    if (Factor <= 0) Factor = 1.0;
    // The 96-dpi font: the one in use unless it is the one scaled last (a
    // caller may set another between hints).
    if (FScale == 1.0 || Font().Height() != Scaled(FBaseFont.Height())) FBaseFont = Font();
    // Replaced only now, because the test above needs the last factor. Scaling starts from the
    // 96-dpi font, so factors do not pile up: height 12 gives 18 at 1.5 and then 24 at 2.0, not
    // 36.
    FScale = Factor;
    TFont f = FBaseFont;
    f.SetHeight(Scaled(FBaseFont.Height()));
    SetFont(f);
}

int THintWindow::Scaled(int Value) const {
    // Rounds to the nearest pixel, halves away from zero: 2 at a factor of 1.25 is 2.5 and gives
    // 3.
    return static_cast<int>(std::lround(Value * FScale));
}

void THintWindow::CreateParams(TCreateParams& Params) {
    TCustomControl::CreateParams(Params);
    Params.Style = WS_POPUP | WS_BORDER;
    Params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
    Params.ClassStyle |= CS_DROPSHADOW;
}

TRect THintWindow::CalcHintRect(int MaxWidth, const std::string& AHint, void*) {
    // Long words and paths wrap too, and the frame stays within MaxWidth.
    TRect r{0, 0, std::max(1, MaxWidth - 6), 0};
    CalcTextRect(Font(), AHint, r, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    // Makes room for the inset with which Paint draws the text. At a factor of 1.5 the tip grows
    // by 9 pixels in width and 3 in height.
    r.Right += Scaled(6);
    r.Bottom += Scaled(2);
    return r;
}

void THintWindow::ActivateHint(TRect Rect, const std::string& AHint) {
    SetCaption(AHint);
    TRect wa;
    if (Screen) {
        if (TMonitor* m = Screen->MonitorFromPoint({Rect.Left, Rect.Top}))
            wa = m->WorkareaRect();
        else
            wa = Screen->WorkAreaRect();
    }
    // With no work area known the tip stays where the caller put it.
    if (!wa.IsEmpty()) {
        if (Rect.Right > wa.Right) Rect = Rect.Offset(wa.Right - Rect.Right, 0);
        if (Rect.Bottom > wa.Bottom) {
            // No room below the pointer: above it, never over it, where the
            // X server would give the tip the click meant for the control.
            TPoint pointer;
            const bool over =
                GetCursorPos(pointer) && Rect.Offset(0, wa.Bottom - Rect.Bottom).Contains(pointer.X, pointer.Y);
            // With the work area ending at 1040, the pointer at 1030 and a tip from 1050 to 1070,
            // sliding up would cover 1020 to 1040 and the pointer. The tip then ends at 1026
            // instead (1030 - 4).
            Rect = over ? Rect.Offset(0, pointer.Y - kHintPointerGap - Rect.Bottom)
                        : Rect.Offset(0, wa.Bottom - Rect.Bottom);
        }
        // Left and top are corrected last, so a tip larger than the work area keeps its beginning
        // in view.
        if (Rect.Left < wa.Left) Rect = Rect.Offset(wa.Left - Rect.Left, 0);
        if (Rect.Top < wa.Top) Rect = Rect.Offset(0, wa.Top - Rect.Top);
    }
    SetBoundsRect(Rect);
    if (!Visible())
        Show();
    else
        ShowRootWindow(true);
    SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Invalidate();
}

void THintWindow::ShowRootWindow(bool Show) {
    if (Show)
        ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    else if (FHandle && IsWindow(FHandle))
        ShowWindow(FHandle, SW_HIDE);
}

void THintWindow::Paint() {
    TRect r = ClientRect();
    Canvas().Brush().Color = Color();
    Canvas().FillRect(r);
    Canvas().Brush().Color = clInfoText;
    Canvas().FrameRect(r);
    // Clear while the text is drawn, so no background is filled behind the letters; solid again
    // afterwards for the FillRect of the next paint.
    Canvas().Brush().Style = bsClear;
    Canvas().Font().SetColor(clInfoText);
    TRect text{r.Left + Scaled(2), r.Top + Scaled(2), r.Right, r.Bottom};
    Canvas().DrawText(Caption(), text, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL);
    Canvas().Brush().Style = bsSolid;
}

// ---------------------------------------------------------------------------
// TScreen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {
    FCursorMap = {{crDefault, IDC_ARROW},
                  {crArrow, IDC_ARROW},
                  {crNone, 0},
                  {crCross, IDC_CROSS},
                  {crIBeam, IDC_IBEAM},
                  {crSizeNESW, IDC_SIZENESW},
                  {crSizeNS, IDC_SIZENS},
                  {crSizeNWSE, IDC_SIZENWSE},
                  {crSizeWE, IDC_SIZEWE},
                  {crUpArrow, IDC_UPARROW},
                  {crHourGlass, IDC_WAIT},
                  {crDrag, IDC_ARROW},
                  {crNoDrop, IDC_NO},
                  {crHSplit, IDC_SIZEWE},
                  {crVSplit, IDC_SIZENS},
                  {crMultiDrag, IDC_ARROW},
                  {crSQLWait, IDC_WAIT},
                  {crNo, IDC_NO},
                  {crAppStart, IDC_APPSTARTING},
                  {crHelp, IDC_HELP},
                  {crHandPoint, IDC_HAND},
                  {crSizeAll, IDC_SIZEALL}};
    FHintFont.SetColor(clInfoText);
}

TScreen::~TScreen() = default;

TCustomForm* TScreen::ActiveForm() const {
    HWND active = GetActiveWindow();
    if (!active) return nullptr;
    for (TCustomForm* f : FForms)
        if (f->HandleAllocated() && f->Handle() == active) return f;
    return nullptr;
}

void TScreen::Refresh() {
    std::vector<HMONITOR> handles = EnumDisplayMonitors();
    std::vector<std::unique_ptr<TMonitor>> list;
    for (HMONITOR h : handles) {
        auto m = std::make_unique<TMonitor>();
        m->FHandle = h;
        m->FNum = static_cast<int>(list.size());
        GetMonitorInfo(h, m->FInfo);
        // Keep the objects callers already hold when a monitor stays the same.
        for (auto& old : FMonitors)
            if (old && old->FHandle == h) {
                // The old object takes the new data and moves over, so a pointer held by a caller
                // stays valid while that monitor remains. Objects of vanished monitors are
                // destroyed when the list is replaced below, and pointers to them end there.
                old->FNum = m->FNum;
                old->FInfo = m->FInfo;
                m = std::move(old);
                break;
            }
        list.push_back(std::move(m));
    }
    FMonitors = std::move(list);
}

int TScreen::MonitorCount() {
    Refresh();
    return static_cast<int>(FMonitors.size());
}

TMonitor* TScreen::Monitors(int Index) {
    Refresh();
    // An index outside the list, negative ones included, makes at() throw std::out_of_range. The
    // list is read anew on each call, so a count taken earlier may no longer fit.
    return FMonitors.at(static_cast<size_t>(Index)).get();
}

TMonitor* TScreen::Find(HMONITOR Handle) {
    Refresh();
    for (auto& m : FMonitors)
        if (m->FHandle == Handle) return m.get();
    // Also the answer for a null handle, which a lookup with mdNull gives when no monitor matches.
    return nullptr;
}

TMonitor* TScreen::PrimaryMonitor() {
    Refresh();
    for (auto& m : FMonitors)
        if (m->Primary()) return m.get();
    // If no monitor is marked primary the first one stands in; null only with no monitors at all.
    return FMonitors.empty() ? nullptr : FMonitors.front().get();
}

static DWORD MonitorFlags(TMonitorDefaultTo Default) {
    return Default == mdNull      ? MONITOR_DEFAULTTONULL
           : Default == mdPrimary ? MONITOR_DEFAULTTOPRIMARY
                                  : MONITOR_DEFAULTTONEAREST;
}

TMonitor* TScreen::MonitorFromPoint(TPoint Point, TMonitorDefaultTo Default) {
    return Find(plat::MonitorFromPoint(Point, MonitorFlags(Default)));
}

TMonitor* TScreen::MonitorFromWindow(HWND Wnd, TMonitorDefaultTo Default) {
    return Find(plat::MonitorFromWindow(Wnd, MonitorFlags(Default)));
}

TMonitor* TScreen::MonitorFromRect(const TRect& Rect, TMonitorDefaultTo Default) {
    return Find(plat::MonitorFromRect(Rect, MonitorFlags(Default)));
}

int TScreen::Width() {
    return GetSystemMetrics(SM_CXSCREEN);
}

int TScreen::Height() {
    return GetSystemMetrics(SM_CYSCREEN);
}

TRect TScreen::WorkAreaRect() {
    TRect r;
    SystemParametersInfo(SPI_GETWORKAREA, 0, &r);
    return r;
}

int TScreen::PixelsPerInch() {
    TMonitor* m = PrimaryMonitor();
    return m ? m->PixelsPerInch() : 96;
}

void TScreen::SetCursor(TCursor Value) {
    if (FCursor == Value) return;
    FCursor = Value;
    if (Value != crDefault) {
        plat::SetCursor(Cursors(Value));
    } else {
        // Back to each control's own cursor: the one under the pointer now.
        TPoint at;
        GetCursorPos(at);
        TCursor c = crDefault;
        // Climbs from the control under the pointer to the first one with a cursor of its own. If
        // there is none, or no control lies there, the arrow is used.
        for (TControl* ctl = FindDragTarget(at); ctl && c == crDefault; ctl = ctl->Parent())
            c = ctl->Cursor();
        plat::SetCursor(Cursors(c == crDefault ? crArrow : c));
    }
}

HCURSOR TScreen::Cursors(TCursor Index) const {
    for (auto& [c, h] : FCursorMap)
        if (c == Index) return h;
    // An index that was never registered shows the arrow.
    return IDC_ARROW;
}

void TScreen::SetCursors(TCursor Index, HCURSOR Value) {
    for (auto& [c, h] : FCursorMap)
        if (c == Index) {
            h = Value;
            return;
        }
    FCursorMap.emplace_back(Index, Value);
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
    // This window receives the hint timers and the activation messages posted by ActivateApp, and
    // passes them to WndProc below.
    FHandle = CreateMessageWindow([this](HWND, UINT M, WPARAM W, LPARAM L) { return WndProc(M, W, L); });
    // A signal or the session's end ends the loop at once: no close questions
    // and no forms; what follows Run saves and cleans up.
    SetQuitHandler([this] { Terminate(); });
}

TApplication::~TApplication() {
    // The handler captures this, so it has to go before the object does.
    SetQuitHandler(nullptr);
    Destroying();
    CancelHint();
    // Forms go before the handle, so their last messages still find the application.
    while (ComponentCount() > 0)
        delete Components(ComponentCount() - 1);
    if (FHandle && IsWindow(FHandle)) DestroyWindow(FHandle);
    FHandle = nullptr;
}

LRESULT TApplication::WndProc(UINT Msg, WPARAM WParam, LPARAM) {
    switch (Msg) {
    case CM_ACTIVATE:
        if (OnActivate) OnActivate(this);
        return 0;
    case CM_DEACTIVATE:
        CancelHint();
        if (OnDeactivate) OnDeactivate(this);
        return 0;
    case WM_TIMER:
        if (WParam == kHintShowTimer || WParam == kHintHideTimer) {
            // A window timer repeats until it is killed; stopping it here makes each hint timer
            // fire once.
            KillTimer(FHandle, WParam);
            FHintTimerOn = false;
            HintTimerExpired();
        }
        return 0;
    default: return 0;
    }
}

void TApplication::Run() {
    if (FMainForm && FShowMainForm) FMainForm->Show();
    // Showing the main form runs its OnShow, which may already have called Terminate; the loop is
    // then not entered.
    if (!FTerminated) plat::Run();
}

void TApplication::ProcessMessages() {
    plat::ProcessMessages();
}

void TApplication::Terminate() {
    if (FTerminated) return;
    // Besides the posted quit message, this flag is what the modal loops in ShowModal look at to
    // end.
    FTerminated = true;
    PostQuitMessage(0);
}

void TApplication::ActivateApp(bool Active) {
    // Several forms may report the same change, and only the first report passes. The event is
    // posted, so the handlers run outside the window message that caused it.
    if (FActive == Active) return;
    FActive = Active;
    PostMessage(FHandle, Active ? CM_ACTIVATE : CM_DEACTIVATE);
}

void TApplication::SetShowHint(bool Value) {
    FShowHint = Value;
    if (!Value) CancelHint();
}

THintWindow* TApplication::HintWindow() {
    if (!FHintWindow) {
        FHintWindow = new THintWindow(this);
        // Notification clears the pointer when the window is freed, and the next call then makes a
        // new one.
        FHintWindow->FreeNotification(this);
    }
    return FHintWindow;
}

void TApplication::SetHintControl(TControl* Control) {
    if (FHintControl == Control) return;
    // Free notification follows the remembered control, so the pointer is cleared if that control
    // is destroyed while a hint is pending or shown.
    if (FHintControl) RemoveFreeNotification(FHintControl);
    FHintControl = Control;
    if (Control) Control->FreeNotification(this);
}

void TApplication::StartHintTimer(UINT Ms) {
    KillTimer(FHandle, kHintShowTimer);
    KillTimer(FHandle, kHintHideTimer);
    // FHintShown picks the timer, so it must be set before the call: false to wait for a tip, true
    // to wait for its end.
    FHintTimerOn = SetTimer(FHandle, FHintShown ? kHintHideTimer : kHintShowTimer, Ms) != 0;
}

void TApplication::HintMouseMessage(TControl* Control, TPoint) {
    TControl* c = GetHintControl(Control);
    // Moves within the same control change nothing. A tip that has had its time therefore stays
    // away until the pointer reaches another hint control.
    if (c == FHintControl) return;
    if (FHintShown && FHintWindow) FHintWindow->Hide();
    FHintShown = false;
    KillTimer(FHandle, kHintShowTimer);
    KillTimer(FHandle, kHintHideTimer);
    FHintTimerOn = false;
    SetHintControl(c);
    // The control is remembered even when it has no text or hints are off; only the timer is left
    // out.
    if (c && FShowHint && !GetShortHint(c->Hint()).empty()) StartHintTimer(static_cast<UINT>(FHintPause));
}

void TApplication::HintTimerExpired() {
    // Both timers end here, and FHintShown tells whether a tip is due to go or to appear.
    if (FHintShown) {
        // Shown long enough: it goes, and stays away while the pointer stays.
        if (FHintWindow) FHintWindow->Hide();
        FHintShown = false;
        return;
    }
    if (!FHintControl) return;
    TPoint at;
    GetCursorPos(at);
    TControl* c = FHintControl;
    THintInfo info;
    info.HintControl = c;
    info.HintPos = {at.X, at.Y + kHintCursorMargin};
    info.HintMaxWidth = Screen ? Screen->Width() : 800;
    info.HintColor = FHintColor;
    info.CursorRect = c->ClientRect();
    info.CursorPos = c->ScreenToClient(at);
    info.HideTimeout = FHintHidePause;
    info.HintStr = GetShortHint(c->Hint());
    // A monitor of 144 dpi gives a factor of 1.5; below 96 dpi the factor stays at 1.0.
    if (Screen)
        if (TMonitor* m = Screen->MonitorFromPoint(at)) info.HintScale = std::max(1.0, m->PixelsPerInch() / 96.0);
    // The control may change text, place, colour, scale, width and timeout in info, or refuse the
    // tip with a nonzero answer. Its handler may also destroy the control or change the current
    // one, hence the test that follows.
    if (c->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) != 0) return;
    if (!IsControlAlive(c) || FHintControl != c || info.HintStr.empty()) return;
    THintWindow* w = HintWindow();
    w->SetColor(info.HintColor);
    w->SetScale(info.HintScale);
    TRect r = w->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
    w->ActivateHint(r.Offset(info.HintPos.X, info.HintPos.Y), info.HintStr);
    FHintShown = true;
    // Needs FHintShown set above to arm the hide timer. With a timeout of 0 or less the tip stays
    // until the pointer reaches another control or CancelHint is called.
    if (info.HideTimeout > 0) StartHintTimer(static_cast<UINT>(info.HideTimeout));
}

void TApplication::ActivateHint(TPoint CursorPos) {
    TControl* c = GetHintControl(FindDragTarget(CursorPos));
    // The control is looked up first and set again after the reset. With FHintShown now false,
    // HintTimerExpired shows the tip at once, without the pause, placing it by the pointer's
    // actual position.
    CancelHint();
    if (!c || GetShortHint(c->Hint()).empty()) return;
    SetHintControl(c);
    HintTimerExpired();
}

void TApplication::CancelHint() {
    if (FHandle && IsWindow(FHandle)) {
        KillTimer(FHandle, kHintShowTimer);
        KillTimer(FHandle, kHintHideTimer);
    }
    FHintTimerOn = false;
    if (FHintWindow && FHintWindow->Visible()) FHintWindow->Hide();
    FHintShown = false;
    SetHintControl(nullptr);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FHintWindow) {
        FHintWindow = nullptr;
        FHintShown = false;
    }
    if (AComponent == FHintControl) {
        // Cleared before CancelHint, so SetHintControl finds nothing to do and leaves the
        // component that is going alone.
        FHintControl = nullptr;
        CancelHint();
    }
    if (AComponent == FMainForm) FMainForm = nullptr;
}

} // namespace plat
