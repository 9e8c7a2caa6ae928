// DD form decorator: construction, the hooks on the form, the window
// procedure, hit test, DPI and the closing of drop-downs.
#include "ui/KivUI/dd_form.h"

#include <cstdio>

#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/svg_res.h"

namespace kiv {

using namespace plat;

namespace {

// Runs a form's window on behalf of a decorator: window messages and mouse events are taken first,
// turned into layout, state changes and repaints, then mostly passed on to the form's own
// procedure or handlers. Construction pushes the window procedure; Loaded fixes the DPI factor,
// lays out the client frame, takes the mouse handlers and binds the Kiv controls; DoFirstShow then
// creates the caption buttons and paints the first picture. FDFactor must be set before anything
// is scaled or spread, and firstShow holds back painting until that first show. Shadow() supplies
// the outer margins that layout and hit test both subtract. The destructor blocks message handling
// first, stops the animations, then unhooks.
int Rnd(double V) {
    return static_cast<int>(plat::Round(V));
}

// Mouse positions are packed as signed 16-bit halves. On a monitor left of the primary one a low
// word of 0xFFF6 must read as -10, not 65526.
int16_t LoSigned(LPARAM L) {
    return static_cast<int16_t>(L & 0xFFFF);
}
int16_t HiSigned(LPARAM L) {
    return static_cast<int16_t>((L >> 16) & 0xFFFF);
}

} // namespace

TKivDDForm::TKivDDForm(TComponent* AOwner) : TKivFormComponent(AOwner) {
    auto* form = dynamic_cast<TForm*>(AOwner);
    // Thrown before anything is hooked, so a failed construction leaves the owner untouched.
    if (!form) throw EInvalidOperation("A parent control must TForm");
    FParentForm = form;
    form->SetBorderStyle(bsNone);
    FIsDirectUI = true;
    FCaptionSet = std::make_unique<TKivCaptionSet>(this);
    FLogoSet = std::make_unique<TKivLogoSet>(this);
    FFormExpand = std::make_unique<TKivUIPadding>();
    FSkinSet = std::make_unique<TKivFormSkinSet>(this);
    FShadowSet = std::make_unique<TKivDDShadow>(this);
    FBtnConfig = std::make_unique<TFormBtnConfig>(this);
    FBtnConfig->SetMargin(4);
    FBtnConfig->SetTopFix(0);
    FBtnConfig->SetRightFix(2);
    FBorder = std::make_unique<TKivUIRect>(0, 0, 0, 0);
    FSizeable = true;
    FUseSvgRes = true;
    FDFactor = 1.0;
    FShowStyle = FfsNone;
    FHideStyle = FfsNone;
    FShowTime = 200;
    FHideTime = 200;
    FDitherEffect = true;
    FFormBmp = std::make_unique<TBitmap32>();
    FFormBmp->SetDrawMode(dmBlend);
    FFormBmp->SetCombineMode(cmMerge);
    FPresentBmp = std::make_unique<TBitmap32>();
    form->SetOwnerPresents(true);
    FAnimater = std::make_unique<TKivUIIntegerAnimation>();
    SetOneLinearPass(*FAnimater, true);
    // The callback holds a raw this, which is why the destructor stops the animation before the
    // members go.
    FAnimater->OnTick = [this](TObject*) { ShowHideTick(); };
    // Hook comes before UpdateWindowStyle, which works on FHookedWnd and returns at once while
    // that is null.
    Hook();
    UpdateWindowStyle();
}

TKivDDForm::~TKivDDForm() {
    // Set before anything is torn down: from here FormWndProc hands messages straight to Next and
    // Ready() is false.
    FDestroying = true;
    // Stopped where they are: no end handler runs on a half-gone decorator.
    for (TKivUIIntegerAnimation* a : {FAnimater.get(), FAnimaterAlpha.get()})
        if (a) {
            a->OnEnd = nullptr;
            a->Stop(false);
        }
    FreeFlash();
    // Always unhook: a decorator freed before its form must leave the form
    // with its own procedure and mouse handlers.
    Unhook();
    FreeCaptionBtns();
    // The frame is not owned here; only its pointer back to this decorator is cleared.
    if (FFrame) FFrame->SetOwnerForm(nullptr);
    // Undoes the constructor's setting, but only on a form that lives on; one already being
    // destroyed is left alone.
    if (FParentForm && !FParentForm->ComponentState().Contains(csDestroying)) FParentForm->SetOwnerPresents(false);
}

void TKivDDForm::Hook() {
    HWND wnd = FParentForm->Handle();
    if (wnd) {
        // The handle is kept beside the id because both are needed to unhook, and the form's own
        // handle may no longer be available by then.
        FHookedWnd = wnd;
        FHookId = PushWindowProc(wnd, [this](HWND, UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) -> LRESULT {
            return FormWndProc(Msg, W, L, Next);
        });
    }
}

// The window may already be destroyed, so IsWindow is asked before the procedure is removed. The
// fields are reset, which makes a second call harmless.
void TKivDDForm::Unhook() {
    if (FHookId && IsWindow(FHookedWnd)) RemoveWindowProc(FHookedWnd, FHookId);
    FHookId = 0;
    FHookedWnd = nullptr;
    // Without this test a decorator that never reached Loaded would overwrite the form's handlers
    // with the empty saved ones.
    if (FMouseHooked && FParentForm) {
        FParentForm->OnMouseMove = FOldMouseMove;
        FParentForm->OnMouseDown = FOldMouseDown;
        FParentForm->OnMouseUp = FOldMouseUp;
    }
    FMouseHooked = false;
}

// True only from the end of Loaded until destruction begins, and not while the component is being
// streamed in.
bool TKivDDForm::Ready() const {
    const auto st = ComponentState();
    return FLoaded && !FDestroying && !st.Contains(csDestroying) && !st.Contains(csLoading) && !st.Contains(csReading);
}

void TKivDDForm::Loaded() {
    TKivFormComponent::Loaded();
    if (!FParentForm) return;
    // A maximised or minimised start is noted and the form put back to normal, so that the bounds
    // stored below are the normal ones. DoFirstShow carries out the noted state later.
    FNeedMax = FNeedMin = false;
    if (FParentForm->WindowState() != wsNormal) {
        FNeedMax = FParentForm->WindowState() == wsMaximized;
        FNeedMin = FParentForm->WindowState() == wsMinimized;
        FParentForm->SetWindowState(wsNormal);
    }
    // The factor comes first: the spreading, the layout and the size limits below all work with
    // it.
    InitDfactor();
    SpreadDfactor(1.0, FDFactor);
    LayoutWorkFrame();
    ApplyConstraints();
    UpdateWindowStyle();
    // The handlers may be taken only once. A second pass would save our own lambdas as the old
    // handlers, and each event would then call itself without end.
    if (!FMouseHooked) {
        FOldMouseMove = FParentForm->OnMouseMove;
        FOldMouseDown = FParentForm->OnMouseDown;
        FOldMouseUp = FParentForm->OnMouseUp;
        FParentForm->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) { FormMouseMove(S, Sh, X, Y); };
        FParentForm->OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
            FormMouseDown(S, B, Sh, X, Y);
        };
        FParentForm->OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
            FormMouseUp(S, B, Sh, X, Y);
        };
        FMouseHooked = true;
    }
    InitFrame(FParentForm);
    if (FCaption.empty() && !FParentForm->Caption().empty()) FCaption = FParentForm->Caption();
    FOldWidth = FParentForm->Width();
    FOldHeight = FParentForm->Height();
    FLoaded = true;
    // A form skin brings its own shadow margins, which Shadow() prefers, so the picture is built
    // only when no skin index is set.
    if (FSkinSet->Get(TKivFormSkinSet::Form) < 0 && FShadowSet->Visible()) FShadowSet->BuildShadowBmp();
    // The test relies on the enum's order: styles after FfsNone up to FfsPushBottom count as
    // animated. A start in maximised or minimised state drops the animation.
    FFirstHaveShowStyle = FShowStyle != FfsNone && FShowStyle <= FfsPushBottom && !FNeedMax && !FNeedMin;
}

void TKivDDForm::Notification(TComponent* AComponent, TOperation Operation) {
    // The base clears the manager fields: ask before it does.
    const bool managerGone =
        Operation == opRemove && AComponent &&
        (AComponent == static_cast<TComponent*>(FSkinManager) || AComponent == static_cast<TComponent*>(FColorManager));
    TKivFormComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent == this) return;
    if (AComponent == FBtnPopupMenu) FBtnPopupMenu = nullptr;
    if (AComponent == FFrame) FFrame = nullptr;
    if (AComponent == FTopControl) FTopControl = nullptr;
    if (AComponent == FDockCtrl) {
        // The site went; the host has let the form float again.
        if (FDockedBtns) FFormBtns = FOldFormBtns;
        FDockedBtns = false;
        FDockCtrl = nullptr;
        // 255 is the resting value; the message and mouse handlers test for 128 to recognise a
        // window being dragged towards a dock site.
        FDockAlpha = 255;
    }
    // The loop variable is a reference to the pointer, so the slot in FBtns itself is emptied and
    // not a copy.
    for (auto*& b : FBtns)
        if (AComponent == b) b = nullptr;
    if (managerGone) RePaintForm();
}

void TKivDDForm::SetSkinManager(TKivSkinManager* Value) {
    TKivFormComponent::SetSkinManager(Value);
    RePaintForm();
}

void TKivDDForm::SetColorManaer(TKivColorManager* Value) {
    TKivFormComponent::SetColorManaer(Value);
    RePaintForm();
}

// ---- shadow margins, hit test ----

bool TKivDDForm::Docked() const {
    // A site being destroyed lets its docked forms float before it tells us.
    return FDockCtrl && !FDockCtrl->ComponentState().Contains(csDestroying) && FDockCtrl->DockState() == FdkDocked;
}

// Compares the window with the whole monitor bounds for equality, so a window one pixel off on one
// side does not count. A window off every screen is measured against the nearest monitor.
bool TKivDDForm::CoversItsMonitor() const {
    TRect r;
    TMonitorInfo m;
    return FHookedWnd && GetWindowRect(FHookedWnd, r) &&
           GetMonitorInfo(MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONEAREST), m) && r == m.Bounds;
}

// Returns four margin widths, not a rectangle with a position. The cases without a shadow are
// settled first, then a valid form skin decides, and the shadow settings count only when there is
// no such skin.
TRect TKivDDForm::Shadow() {
    // A window manager's full screen is the monitor exactly: no room for a shadow.
    if (Docked() || (FullScreen() && CoversItsMonitor())) return {0, 0, 0, 0};
    // Without per-pixel alpha the window is drawn as with shadows off.
    if (WindowLayerRunning() && !PerPixelAlpha()) return {0, 0, 0, 0};
    if (FSkinManager && FSkinManager->ValidSkinIndex(FSkinSet->Get(TKivFormSkinSet::Form))) {
        TKivSkinItem& item = FSkinManager->Skins(FSkinSet->Get(TKivFormSkinSet::Form));
        TRect s = item.DPIShadow();
        // Margins of a skin item without multi-DPI support are scaled here: 8 at a factor of 1.5
        // becomes 12. Those of a multi-DPI item are taken as they are.
        if (!item.MultiDPI())
            s = {Rnd(s.Left * FDFactor), Rnd(s.Top * FDFactor), Rnd(s.Right * FDFactor), Rnd(s.Bottom * FDFactor)};
        return s;
    }
    if (FShadowSet->Visible()) return FShadowSet->GetRect();
    return {0, 0, 0, 0};
}

// In window coordinates: an 800 by 600 window with margins of 8 gives {8, 8, 792, 592}.
TRect TKivDDForm::InnerRect() {
    const TRect s = Shadow();
    return {s.Left, s.Top, FParentForm->Width() - s.Right, FParentForm->Height() - s.Bottom};
}

// P is relative to the window's top left corner. The grip reaches from the outer edge across the
// shadow and 4 pixels into the visible form: with a shadow of 8 and a width of 800, X up to 12 is
// left and X from 788 is right.
int TKivDDForm::GetHitTest(TPoint P) {
    if (FullScreen() || Docked() || !FSizeable) return static_cast<int>(HTCLIENT);
    const TRect s = Shadow();
    const int w = FParentForm->Width(), h = FParentForm->Height();
    const bool l = P.X <= s.Left + 4, t = P.Y <= s.Top + 4;
    const bool r = P.X >= w - s.Right - 4, b = P.Y >= h - s.Bottom - 4;
    // Corners are tested before edges, because a corner point satisfies both edge tests and would
    // otherwise size in one direction only.
    if (t && l) return static_cast<int>(HTTOPLEFT);
    if (t && r) return static_cast<int>(HTTOPRIGHT);
    if (b && l) return static_cast<int>(HTBOTTOMLEFT);
    if (b && r) return static_cast<int>(HTBOTTOMRIGHT);
    if (l) return static_cast<int>(HTLEFT);
    if (t) return static_cast<int>(HTTOP);
    if (r) return static_cast<int>(HTRIGHT);
    if (b) return static_cast<int>(HTBOTTOM);
    return static_cast<int>(HTCLIENT);
}

// ---- window style ----

void TKivDDForm::UpdateWindowStyle() {
    HWND wnd = FHookedWnd;
    if (!wnd || !IsWindow(wnd)) return;
    DWORD style = static_cast<DWORD>(GetWindowLongPtr(wnd, GWL_STYLE)) & 0x7F3BFF7Fu;
    // The thick frame makes the window sizeable for the system but takes no space and draws
    // nothing, since FormWndProc answers WM_NCCALCSIZE and WM_NCPAINT itself. A fixed form with a
    // maximise button keeps the boxes without that frame.
    if (FSizeable)
        style |= WS_POPUP | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    else if (FFormBtns.Contains(WbiMaximize))
        style |= WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    else
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    SetWindowLongPtr(wnd, GWL_STYLE, static_cast<intptr_t>(style));
    // Without per-pixel alpha the window stays ordinary, so that an expose
    // reaches us as WM_PAINT and the picture is presented again.
    DWORD ex = static_cast<DWORD>(GetWindowLongPtr(wnd, GWL_EXSTYLE));
    ex = PerPixelAlpha() ? ex | WS_EX_LAYERED : ex & ~static_cast<DWORD>(WS_EX_LAYERED);
    SetWindowLongPtr(wnd, GWL_EXSTYLE, static_cast<intptr_t>(ex));
    // Changed style bits take effect only after SWP_FRAMECHANGED. The call also raises the window
    // within its band, without activating it.
    SetWindowPos(wnd, FTopMost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The flag is kept even while there is no window; UpdateWindowStyle applies it later. Leaving the
// topmost band takes HWND_NOTOPMOST, as HWND_TOP would only raise the window inside it.
void TKivDDForm::SetTopMost(bool Value) {
    if (Value == FTopMost) return;
    FTopMost = Value;
    if (FHookedWnd && IsWindow(FHookedWnd))
        SetWindowPos(FHookedWnd, Value ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

// Scales from the unscaled limits each time, so repeated DPI changes do not pile up rounding
// errors: 400 at 1.25 gives 500. Zero or less becomes 0, which means no limit.
void TKivDDForm::ApplyConstraints() {
    auto scaled = [this](int v) { return v > 0 ? Rnd(v * FDFactor) : 0; };
    TSizeConstraints& c = FParentForm->Constraints();
    c.SetMaxHeight(scaled(FFixSize.MaxHeight));
    c.SetMaxWidth(scaled(FFixSize.MaxWidth));
    c.SetMinHeight(scaled(FFixSize.MinHeight));
    c.SetMinWidth(scaled(FFixSize.MinWidth));
}

void TKivDDForm::SetFixSize(const TKivSizeFixer& Value) {
    FFixSize.MinWidth = Value.MinWidth;
    FFixSize.MinHeight = Value.MinHeight;
    FFixSize.MaxWidth = Value.MaxWidth;
    FFixSize.MaxHeight = Value.MaxHeight;
    TSizeConstraints& c = FParentForm->Constraints();
    c.SetMaxHeight(Value.MaxHeight);
    c.SetMaxWidth(Value.MaxWidth);
    c.SetMinHeight(Value.MinHeight);
    c.SetMinWidth(Value.MinWidth);
}

// ---- property writers ----

void TKivDDForm::SetAlpha(uint8_t Value) {
    if (Value == FAlpha) return;
    FAlpha = Value;
    RePaintForm();
}

void TKivDDForm::SetBlur(int Value) {
    if (Value == FBlur) return;
    FBlur = Value;
    // Only the bitmap's content is dropped. The object stays, so a pointer handed out by GetBuffer
    // still points to a live bitmap, and the repaint follows at once.
    if (Value == 0) FFormBmp->Delete();
    RePaintForm();
}

void TKivDDForm::SetFormBtns(TKivUIFormBtns Value) {
    if (Value == FFormBtns) return;
    FFormBtns = Value;
    RePaintForm();
}

// The value is stored unscaled, while the RoundValue() getter multiplies it by a factor above 1: 6
// stored at 1.5 reads back as 9.
void TKivDDForm::SetRoundValue(double Value) {
    if (Value == FRoundValue) return;
    FRoundValue = Value;
    RePaintForm();
}

void TKivDDForm::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    UpdateFormCaption();
}

// Also called when the window gains or loses activation, not just for a new text. The whole form
// is repainted in both cases.
void TKivDDForm::UpdateFormCaption() {
    // Only after the first show: before it the first show paints everything.
    if (firstShow) RePaintForm();
}

// Layout goes first because the caption height sets the top of the client frame.
void TKivDDForm::DoCaptionChange() {
    LayoutWorkFrame();
    RePaintForm();
}

// Fits the client frame inside shadow, border and caption. With a window of 800 by 600, a shadow
// of 8, a border of 1 and a caption of 30, the frame gets left 9, top 39, width 782 and height
// 552.
void TKivDDForm::LayoutWorkFrame() {
    if (!FFrame || !FParentForm) return;
    const TRect s = Shadow();
    const int h = FCaptionSet->Height();
    const TKivUIRect& b = *FBorder;
    FFrame->SetAnchors({akLeft, akTop});
    FFrame->SetBounds(s.Left + b.Left(), s.Top + b.Top() + h,
                      FParentForm->Width() - s.Left - s.Right - b.Left() - b.Right(),
                      FParentForm->Height() - s.Top - s.Bottom - b.Top() - b.Bottom() - h);
    // The frame is tied to all four sides only once its bounds are in place, so that it follows
    // later resizes of the form from this position.
    FFrame->SetAnchors({akLeft, akTop, akRight, akBottom});
}

void TKivDDForm::SetWorkFrame(TKivDDClientFrame* Value) {
    if (Value == FFrame) return;
    if (FFrame) FFrame->RemoveFreeNotification(this);
    FFrame = Value;
    if (FFrame) {
        // Asks to be told when the frame is freed; Notification then clears FFrame, which would
        // otherwise dangle.
        FFrame->FreeNotification(this);
        FFrame->SetOwnerForm(this);
    }
}

// ---- DPI ----

int TKivDDForm::GetValueByDPI(int Value) {
    return DpiScaleValue(Value, FDFactor);
}

// A font size depends on the form font's own pixels per inch as well as on the factor; 96 is used
// while there is no form.
int TKivDDForm::GetFontValueByDPI(int Value) {
    return DpiScaleFontValue(Value, FParentForm ? FParentForm->Font().PixelsPerInch() : 96, FDFactor);
}

TRect TKivDDForm::GetRectByDPI(const TRect& Value) {
    return DpiScaleRect(Value, FDFactor);
}

void TKivDDForm::InitDfactor() {
    // A form font made for a larger DPI carries its caption font along.
    FDFactor = InitFormDpiFactor(FCaptionSet->Font(), FParentForm->Font().PixelsPerInch());
    FFormExpand->SetDfactor(FDFactor);
}

namespace {

// Declared ahead because the two functions call each other to walk the control tree.
void SpreadToControl(TControl* C, double F, TKivFormComponent* Form);

void SpreadToChildren(TWinControl* P, double F, TKivFormComponent* Form) {
    for (int i = 0; i < P->ControlCount(); ++i)
        SpreadToControl(P->Controls(i), F, Form);
}

// Kiv parents are tested before plain window controls, since they are window controls too and
// would otherwise miss their own factor. Plain ones are only passed through, to reach Kiv controls
// nested inside them.
void SpreadToControl(TControl* C, double F, TKivFormComponent* Form) {
    if (auto* g = dynamic_cast<TKivUIGraphicControl*>(C)) {
        g->SetDfactor(F);
    } else if (auto* p = dynamic_cast<TKivUIParentControl*>(C)) {
        p->SetDfactor(F);
        SpreadToChildren(p, F, Form);
    } else if (auto* w = dynamic_cast<TWinControl*>(C)) {
        SpreadToChildren(w, F, Form);
    }
}

} // namespace

// OldF and NewF go only to the non-visual components; everything else receives FDFactor, which
// must therefore hold the new value before the call.
void TKivDDForm::SpreadDfactor(double OldF, double NewF) {
    // The manager in use need not belong to this form, so it is served apart from the loop. One
    // that does belong just gets the same factor twice.
    if (FSkinManager) FSkinManager->SetDfactor(FDFactor);
    for (int i = 0; i < FParentForm->ComponentCount(); ++i) {
        TComponent* c = FParentForm->Components(i);
        if (auto* sm = dynamic_cast<TKivSkinManager*>(c))
            sm->SetDfactor(FDFactor);
        else if (auto* nv = dynamic_cast<TKivNonVisComponent*>(c))
            nv->DoDPIChange(OldF, NewF);
        else if (auto* il = dynamic_cast<TKivUIImgList*>(c))
            il->SetDfactor(FDFactor);
    }
    for (int i = FParentForm->ControlCount() - 1; i >= 0; --i)
        SpreadToControl(FParentForm->Controls(i), FDFactor, this);
}

// Reaches only the controls of AForm; its non-visual components and image lists are not touched.
void TKivDDForm::SetFrameControlDpi(TForm* AForm) {
    if (AForm) SpreadToChildren(AForm, FDFactor, this);
}

void TKivDDForm::DpiChanged(int NewDpi) {
    // Read before the next call, which is given FDFactor to change. When that call returns false,
    // nothing is laid out and no event fires.
    const double old = FDFactor;
    if (!ChangeFormDpiFactor(NewDpi, FDFactor, FCaptionSet->Font())) return;
    const double f = FDFactor;
    FFormExpand->SetDfactor(f);
    LayoutWorkFrame();
    ApplyConstraints();
    SpreadDfactor(old, f);
    if (OnDpiChange) OnDpiChange(this);
}

// ---- binding ----

namespace {

// Goes down through Kiv parents and Kiv frames only, unlike SpreadToControl, which also enters
// plain window controls.
void BindChildren(TWinControl* P, TKivFormComponent* Form) {
    for (int i = P->ControlCount() - 1; i >= 0; --i) {
        TControl* c = P->Controls(i);
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->SetDDForm(Form);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            p->SetDDForm(Form);
            BindChildren(p, Form);
        } else if (auto* f = dynamic_cast<TKivDDFrame*>(c)) {
            BindChildren(f, Form);
        }
    }
}

} // namespace

// AForm may be a form other than the decorated one; its components and controls are then bound to
// this decorator as well. Null is ignored.
void TKivDDForm::InitFrame(TForm* AForm) {
    if (!AForm) return;
    for (int i = 0; i < AForm->ComponentCount(); ++i) {
        TComponent* c = AForm->Components(i);
        if (auto* nv = dynamic_cast<TKivNonVisComponent*>(c)) nv->SetDDForm(this);
        if (auto* il = dynamic_cast<TKivUIImgList*>(c)) il->SetDfactor(FDFactor);
    }
    BindChildren(AForm, this);
}

// Repeats the binding for controls added to the form after Loaded.
void TKivDDForm::UpdateFrameControls() {
    if (FParentForm) InitFrame(FParentForm);
}

// A control can give up the top layer only while it holds it, so a late release does not displace
// its successor.
void TKivDDForm::UpdateTopLayer(TControl* ACtrl, bool IsTop) {
    if (IsTop)
        FTopControl = ACtrl;
    else if (ACtrl == FTopControl)
        FTopControl = nullptr;
}

TRect TKivDDForm::GetClientRect(TControl* ACtrl) {
    return ACtrl->BoundsRect();
}

// ---- delegation ----

bool TKivDDForm::DoWithShortCut(TMessage& msg) {
    return OfferToNonVisComponents(FParentForm, msg, &TKivNonVisComponent::DoWithShortCut);
}

bool TKivDDForm::DoWithMouseWhell(TMessage& msg) {
    return OfferWheelToFormComponents(FParentForm, msg);
}

// ---- drop-downs ----

void TKivDDForm::PostToMenu(UINT Msg) {
    // Posted rather than sent, so the drop-down reacts after the current message is finished.
    // Without an open drop-down nothing happens.
    if (FMenuHandle) PostMessage(FMenuHandle, Msg);
}

// One drop-down is tracked at a time: opening another notifies the one before it, while the same
// handle again posts nothing.
void TKivDDForm::MenuShow(HWND MHandle) {
    if (FMenuHandle && MHandle != FMenuHandle) PostMessage(FMenuHandle, WM_USER + 2);
    FMenuHandle = MHandle;
}

// A close reported by a drop-down that has since been replaced must not clear the handle of the
// current one.
void TKivDDForm::MenuClose(HWND Mhandle) {
    if (Mhandle == FMenuHandle) FMenuHandle = nullptr;
}

void TKivDDForm::CtrlMouseDown(TControl*) {
    PostToMenu(WM_USER + 3);
}

// ---- first show and the window procedure ----

void TKivDDForm::DoFirstShow() {
    if (firstShow) return;
    // Set before the work, because the state changes below can send messages that lead back here.
    // WM_CLOSE clears it, so a form shown again goes through this once more.
    firstShow = true;
    // A decorator created in code may not have had Loaded called by streaming, so it is made up
    // for here.
    if (!FLoaded) Loaded();
    if (FParentForm->WindowState() != wsNormal) {
        // Joined with what Loaded noted, since Loaded has already put the form back to normal and
        // its state alone would no longer tell.
        FNeedMax = FNeedMax || FParentForm->WindowState() == wsMaximized;
        FNeedMin = FNeedMin || FParentForm->WindowState() == wsMinimized;
        FParentForm->SetWindowState(wsNormal);
    }
    FCaptionRect = CalcCaptionRect();
    CreateCaptionBtns();
    // With an animated show pending the animation presents the picture.
    const bool present = FShowStyle == FfsNone || FShowStyle > FfsPushBottom || FNeedMax;
    if (!present) FFirstHaveShowStyle = true;
    RePaintForm();
    // A pending maximise wins over a pending minimise and cancels the show animation. Each flag is
    // cleared before its action runs.
    if (FNeedMax) {
        FNeedMax = false;
        FFirstHaveShowStyle = false;
        MaxRestoreClick();
    } else if (FNeedMin) {
        FNeedMin = false;
        MinimizeClick();
    }
}

void TKivDDForm::CameBack() {
    // Several messages can announce the return, some while the window is still iconic. The first
    // one that finds it restored fires the event, and the flag is cleared beforehand so that the
    // handler cannot cause a second one.
    if (!FComeBackOwed || Iconic()) return;
    FComeBackOwed = false;
    if (OnKivFormMintoNormal) OnKivFormMintoNormal(this);
}

LRESULT TKivDDForm::FormWndProc(UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) {
    // The form going (its window's last messages) is no business of ours:
    // the form object is half gone by then.
    if (FDestroying || ComponentState().Contains(csDestroying)) return Next(Msg, W, L);
    // Cases that break go on to Next at the end; cases that return have answered the message
    // themselves.
    switch (Msg) {
    case WM_MOVE:
        // A dockable window being dragged looks for a dock site under it.
        if (FCanDock && FDockAlpha == 128 && !(Application && Application->MainForm() == FParentForm)) FindDockTarget();
        PostToMenu(WM_USER + 4);
        break;
    case WM_SIZE:
        if (W == SIZE_MINIMIZED) {
            // The return below keeps the iconic size from the form, so neither layout nor painting
            // happens for it.
            FComeBackOwed = true;
            return 0;
        }
        CameBack();
        // The window's states as the layer has them, whoever changed them:
        // our buttons, the window manager's own keys, or nobody (a refusal).
        SetMaxHint(W == SIZE_MAXIMIZED);
        FollowFullScreen();
        if (OnKivFormResize) OnKivFormResize(FParentForm);
        {
            // The form takes its new size first; the repaint and the state handling below depend
            // on it.
            LRESULT r = Next(Msg, W, L);
            // The renderers move and size the window frame by frame: no repaint then.
            if (firstShow && !Animating()) RePaintForm();
            StateReached(W == SIZE_MAXIMIZED);
            return r;
        }
    case WM_ACTIVATE: {
        // Only the low word tells active from inactive; the high word carries the minimised state
        // and would falsify the test.
        const bool active = (W & 0xFFFF) != 0;
        if (active != FIsActive) {
            FIsActive = active;
            UpdateFormCaption();
        }
        // Activation and WM_SHOWWINDOW may come in either order; whichever is first does the first
        // show.
        if (active) DoFirstShow();
        break;
    }
    case WM_SETFOCUS:
        // The focus comes to an iconic window too: only the layer says it is back.
        if (FComeBackOwed && !Iconic()) {
            // A maximised window or one with the full-screen style keeps its style; only a normal
            // one gets the usual bits again.
            if (FormState() != kfsMaximized && !FPopupStyled) UpdateWindowStyle();
            RePaintForm();
            CameBack();
        }
        break;
    case WM_CLOSE: {
        // Read before Next, because closing can change or free what it depends on.
        const bool docked = Docked();
        // A dock site set without being docked is only a candidate from a drag, and it is dropped.
        if (FDockCtrl && !docked) {
            FDockCtrl->SetDockState(FdkNone);
            SetDockCtrl(nullptr);
        }
        firstShow = false;
        const HWND wnd = FHookedWnd;
        LRESULT r = Next(Msg, W, L);
        // Next may have destroyed the form and this decorator with it. The local values are
        // therefore tested first, and members are touched only if the window still exists.
        if (docked && IsWindow(wnd) && !FParentForm->Visible()) UndockClosed();
        return r;
    }
    // The decorator's bitmap covers the whole window, so an erased background or a system frame
    // would only flash through.
    case WM_ERASEBKGND:
    case WM_NCPAINT: return 0;
    case WM_PAINT:
        // Next is not called for this message, so the update region is cleared here; otherwise the
        // system would keep sending WM_PAINT.
        ValidateRect(FHookedWnd, nullptr);
        if (firstShow && !Animating()) RefreshDirectForm();
        return 0;
    case WM_SHOWWINDOW:
        if (W) {
            // The first show must come before the animation, which needs the caption buttons and
            // the picture.
            DoFirstShow();
            CameBack();
            AnimateShow();
        }
        break;
    case WM_GETMINMAXINFO:
        if (L) MinMaxInfo(*reinterpret_cast<MINMAXINFO*>(L));
        return 0;
    case WM_NCCALCSIZE:
        // A borderless window: the client area is the whole window.
        return 0;
    case WM_NCHITTEST:
        if (FormState() != kfsMaximized && FCanManualChangeSize) {
            // The message carries screen coordinates, while GetHitTest wants window ones: X 108
            // with the form at Left 100 becomes 8.
            const TPoint p{LoSigned(L) - FParentForm->Left(), HiSigned(L) - FParentForm->Top()};
            return GetHitTest(p);
        }
        break;
    case WM_NCACTIVATE:
        if (FDitherEffect && FParentForm->Modal()) {
            if (W) {
                // The flash of a click past the modal window pairs a 0 with a
                // 1 while the window stays active: only a real activation
                // ends the shake.
                if (FFlashAnimater && GetActiveWindow() != FHookedWnd) FFlashAnimater->Stop(true);
            } else if (IsWindowEnabled(FHookedWnd) && FParentForm->Visible() && ApplicationActive()) {
                FlashForm();
            }
        }
        break;
    case WM_NCLBUTTONDOWN: PostToMenu(WM_USER + 1); break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        TMessage m{Msg, W, L, 0};
        // The result is not used: the key goes on to Next with its original parameters, whether a
        // component took it or not.
        DoWithShortCut(m);
        break;
    }
    case WM_SYSCOMMAND: {
        // Called on both sides of Next, so the state code sees the command before and after it is
        // carried out. The low four bits are used by the system itself and are masked: 0xF012
        // becomes 0xF010.
        SysCommand(W & 0xFFF0, true);
        LRESULT r = Next(Msg, W, L);
        SysCommand(W & 0xFFF0, false);
        return r;
    }
    case WM_EXITSIZEMOVE:
        // A move ends here, the layer's own or a window manager's.
        if (FCanDock && FDockAlpha == 128) DragEnded();
        break;
    case WM_LBUTTONDBLCLK:
        if (Docked() && FCaptionRect.Contains(LoSigned(L), HiSigned(L))) {
            UnDockForm({0, 0, 0, 0});
            return 0;
        }
        break;
    case WM_MOUSEWHEEL: {
        TMessage m{Msg, W, L, 0};
        DoWithMouseWhell(m);
        break;
    }
    case WM_MOUSELEAVE:
        // No mouse move follows once the pointer has left, so the hover flag is cleared here;
        // FormMouseUp would otherwise still report a logo click.
        if (FLogoHover) {
            FLogoHover = false;
            if (Application) Application->CancelHint();
        }
        break;
    // The high word holds the new DPI: 0x00900090 gives 0x90, which is 144.
    case WM_DPICHANGED: DpiChanged(static_cast<int>((W >> 16) & 0xFFFF)); break;
    case WM_DWMCOMPOSITIONCHANGED: {
        // The shadow comes and goes with per-pixel alpha: the window turns
        // layered or ordinary, and the form is laid out and painted again.
        DWORD ex = static_cast<DWORD>(GetWindowLongPtr(FHookedWnd, GWL_EXSTYLE));
        ex = PerPixelAlpha() ? ex | WS_EX_LAYERED : ex & ~static_cast<DWORD>(WS_EX_LAYERED);
        SetWindowLongPtr(FHookedWnd, GWL_EXSTYLE, static_cast<intptr_t>(ex));
        LayoutWorkFrame();
        RePaintForm();
        break;
    }
    default: break;
    }
    return Next(Msg, W, L);
}

// ---- mouse hooks ----

void TKivDDForm::FormMouseMove(TObject* Sender, TShiftState Shift, int X, int Y) {
    // The form's own handler runs first, as in the other two mouse hooks.
    if (FOldMouseMove) FOldMouseMove(Sender, Shift, X, Y);
    if (Shift.Contains(ssLeft)) {
        if (FLogoHover && Application) Application->CancelHint();
        StartMove(X, Y);
        return;
    }
    // A move without the left button while the value is still 128 shows that the drag is over, so
    // it is ended here too.
    if (FCanDock && FDockAlpha == 128 && !(Application && Application->MainForm() == FParentForm)) DragEnded();
    // A negative Left is the initial value and stands for no logo on the form.
    const bool in = FLogoRect.Left >= 0 && FLogoRect.Contains(X, Y);
    if (in && !FLogoHover) {
        FLogoHover = true;
        if (!FLogoSet->Hint().empty() && Application) {
            // The form's own hint is borrowed for the logo; leaving the logo empties and disables
            // it.
            FParentForm->SetHint(FLogoSet->Hint());
            FParentForm->SetShowHint(true);
            Application->ActivateHint(FParentForm->ClientToScreen({X, Y}));
        }
    } else if (!in && FLogoHover) {
        FLogoHover = false;
        if (!FLogoSet->Hint().empty() && Application) {
            FParentForm->SetHint("");
            FParentForm->SetShowHint(false);
            Application->CancelHint();
        }
    }
}

void TKivDDForm::FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FOldMouseDown) FOldMouseDown(Sender, Button, Shift, X, Y);
    // Sent for whichever button was pressed, before the tests below limit the rest to the left
    // one.
    PostToMenu(WM_USER + 1);
    if (Button != mbLeft) return;
    if (Docked()) {
        // A docked form's window is hidden: its double clicks come this way.
        if (Shift.Contains(ssDouble) && FCaptionRect.Contains(X, Y)) UnDockForm({0, 0, 0, 0});
        return;
    }
    if (!FSizeable) return;
    if (FCaptionRect.Contains(X, Y)) {
        // The bounds are saved before a double click can maximise the form, so that there is a
        // normal size to return to. While maximised they are kept, as saving then would overwrite
        // that size.
        if (FormState() != kfsMaximized) SaveBounds();
        if (Shift.Contains(ssDouble)) MaxRestoreClick();
    }
}

void TKivDDForm::FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (FOldMouseUp) FOldMouseUp(Sender, Button, Shift, X, Y);
    // The click is judged by the hover flag that FormMouseMove and WM_MOUSELEAVE maintain, not by
    // X and Y, and any button counts.
    if (FLogoHover && OnKivFormLogoClick) OnKivFormLogoClick(this);
}

} // namespace kiv
