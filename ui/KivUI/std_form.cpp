// Standard form decorator: construction, both window procedures, the
// non-client geometry, hit test and mouse routing, the modal shake, size
// limits, DPI and the binding of the form's Kiv controls.
#include "ui/KivUI/std_form.h"

#include <cstdlib>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/sysutils.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/frames.h"
#include "ui/KivUI/graphic_control.h"
#include "ui/KivUI/no_active_form.h"
#include "ui/KivUI/parent_control.h"
#include "ui/KivUI/scroll.h"
#include "ui/KivUI/skin_manager.h"
#include "ui/KivUI/std_caption_bar.h"
#include "ui/KivUI/std_form_render.h"
#include "ui/KivUI/svg_res.h"

namespace kiv {

using namespace plat;

namespace {

bool IsCaptionItemCode(LRESULT Hit) {
    // Depends on the item codes forming one unbroken range from Skin to Title; a code placed
    // outside it would not be swallowed by NcMouse.
    return Hit >= KivCaptionItemSkin && Hit <= KivCaptionItemTitle;
}

bool IsSizeCode(LRESULT Hit) {
    // The eight edge and corner codes are consecutive in Win32, from HTLEFT to HTBOTTOMRIGHT.
    return Hit >= HTLEFT && Hit <= HTBOTTOMRIGHT;
}

// The shadow bit is read once per process; without a compositor that draws
// window shadows the cache settles on "off" at the first query.
int DropShadowCache = -1;

} // namespace

bool IsDropShadowOn() {
    // -1 means not asked yet, 0 on and 1 off. The first call stores 1, so the constructor starts
    // FCanShadow as false.
    if (DropShadowCache < 0) DropShadowCache = 1;
    return DropShadowCache == 0;
}

// ---- life cycle ----

TKivStdForm::TKivStdForm(TComponent* AOwner)
    : TKivFormComponent(AOwner), FBtnConfig(std::make_unique<TFormBtnConfig>(this)),
      FBorderSet(std::make_unique<TKivBorderSetting>(this)), FSkinSet(std::make_unique<TKivFormSkinSet>(this)),
      FCaptionSet(std::make_unique<TKivCaptionSet>(this)), FLogoSet(std::make_unique<TKivLogoSet>(this)) {
    FBackNC = std::make_unique<TBitmap32>();
    FBackNC->SetCombineMode(cmMerge);
    FBackNC->SetDrawMode(dmBlend);
    FBackClient = std::make_unique<TBitmap32>();
    // Without an owner the object stays a bare shell: no form, no hook and no animation object.
    if (!AOwner) return;
    auto* form = dynamic_cast<TForm*>(AOwner);
    if (!form) throw EInvalidOperation("A parent control must TForm");
    FParentForm = form;
    FBtnConfig->SetMargin(4);
    FBtnConfig->SetRightFix(2);
    FSizeable = true;
    CreateCaptionBtns();
    FCanShadow = IsDropShadowOn();
    FActive = true;
    FShowStyle = FfsNone;
    FHideStyle = FfsNone;
    FShowTime = 200;
    FHideTime = 200;
    FDitherEffect = true;
    FUseSvgRes = true;
    FAnimater = std::make_unique<TStdFormAnimation>();
    SetOneLinearPass(*FAnimater, true);
    FAnimater->OnTick = [this](TObject*) { AnimationTick(); };
    // Kept so that SetupFrame(false, ...) can give the form its own border style back.
    FoldSytle = form->BorderStyle();
    // The hook goes on during construction, before Loaded. Until SetupFrame sets FFullStage, the
    // form's messages go through FirstWndProc.
    PushFirstStage();
}

TKivStdForm::~TKivStdForm() {
    // The order matters. The flag makes the hook pass messages on untouched, clearing *FAlive
    // stops queued calls and procedures still on the stack from using this object, and the hook,
    // whose lambda captures this, is removed before the members go.
    FDestroying = true;
    *FAlive = false;
    StopAnimations();
    RemoveHook();
    // Freed with its form (the owner), the form is no longer one: nothing of it to reset.
    const bool formGoing = !Owner() || Owner()->ComponentState().Contains(csDestroying);
    if (FParentForm && !formGoing && FParentForm->OnDockPaint && FDockCtrl) {
        FParentForm->OnDockPaint = nullptr;
        FParentForm->SetDockFrameTop(0);
    }
    // These components may outlive the decorator; without this they would notify a destroyed
    // object when they are freed.
    if (FMaskForm) FMaskForm->RemoveFreeNotification(this);
    if (FCaptionBar) FCaptionBar->RemoveFreeNotification(this);
    if (FBtnPopupMenu) FBtnPopupMenu->RemoveFreeNotification(this);
}

// False while the component is loading, being designed or being destroyed. Repaint requests made
// by setters during those phases are dropped through this check.
bool TKivStdForm::IsReady() const {
    const auto st = ComponentState();
    return !FDestroying && !st.Contains(csDestroying) && !st.Contains(csLoading) && !st.Contains(csReading) &&
           !st.Contains(csDesigning);
}

void TKivStdForm::Loaded() {
    TKivFormComponent::Loaded();
    if (!FParentForm || !IsReady()) return;
    // Comes first because the frame setup and the child scaling below use FDFactor.
    InitDpiFactor();
    CreateCaptionBtns();
    if (FActive) SetupFrame(true, true);
    UpdateFrameControls();
    // Old and new factor are the same here: nothing changes from one DPI to another, the children
    // are just given the current factor.
    ScaleChildren(FDFactor, FDFactor);
}

// Drops pointers to components about to be freed. The managers and the caption bar go through
// their setters, which also undo the registration or repaint; the others are simply cleared.
// Without this a later message would reach a dangling pointer.
void TKivStdForm::Notification(TComponent* AComponent, TOperation Operation) {
    TKivFormComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent == this) return;
    if (AComponent == FBtnPopupMenu) FBtnPopupMenu = nullptr;
    if (AComponent == static_cast<TComponent*>(FSkinManager)) SetSkinManager(nullptr);
    if (AComponent == static_cast<TComponent*>(FColorManager)) SetColorManaer(nullptr);
    if (AComponent == FCaptionBar) SetCaptionBar(nullptr);
    if (AComponent == FMaskForm) FMaskForm = nullptr;
    if (AComponent == FHintWnd) FHintWnd = nullptr;
    if (AComponent == FDockCtrl) FDockCtrl = nullptr;
}

// ---- hooks on the form's window ----

void TKivStdForm::PushFirstStage() {
    HWND wnd = FParentForm->Handle();
    if (!wnd) return;
    FHookedWnd = wnd;
    // One hook serves both stages. SetupFrame later only flips this flag, and the lambda picks the
    // procedure for each message by it.
    FFullStage = false;
    FHookId = PushWindowProc(wnd, [this](HWND, UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) -> LRESULT {
        // A form on its way out passes everything on untouched.
        if (FDestroying || FParentForm->ComponentState().Contains(csDestroying)) return Next(Msg, W, L);
        if (Msg == WM_NCDESTROY) {
            // The form makes its window anew (RecreateWnd): the procedure goes
            // onto the new window once it exists.
            const LRESULT r = Next(Msg, W, L);
            FHookId = 0;
            FHookedWnd = nullptr;
            // Runs later from the queue, when the decorator may be gone; the captured copy of
            // FAlive is tested first so that no member is read in that case. FHookId is tested
            // too, since something else may have hooked the new window meanwhile. The height is
            // not adjusted again, or the form would grow by one caption with each new window.
            plat::Queue([this, alive = FAlive] {
                if (*alive && FActive && !FHookId && FParentForm->HandleAllocated()) SetupFrame(true, false);
            });
            return r;
        }
        return FFullStage ? FormWndProc(Msg, W, L, Next) : FirstWndProc(Msg, W, L, Next);
    });
}

// Can be called repeatedly: a zero FHookId skips the removal, and IsWindow guards against a window
// that has already been destroyed.
void TKivStdForm::RemoveHook() {
    if (FHookId && IsWindow(FHookedWnd)) RemoveWindowProc(FHookedWnd, FHookId);
    FHookId = 0;
    FHookedWnd = nullptr;
    FFullStage = false;
}

// Each mode clears its own group of bits before adding others, and the maximise box follows
// FSizeable last. Applying the function to a style it has already produced changes nothing, so
// SetDesktopApp can feed it the window's current style.
DWORD TKivStdForm::FramedStyle(DWORD Style) const {
    if (FDesktopApp) {
        Style &= 0xFF33FFFFu;
        Style |= WS_MINIMIZEBOX;
    } else if (FCanShadow) {
        Style &= 0xFFF7FFFFu;
        Style |= WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX;
    } else {
        Style &= 0xFF37FFFFu;
        Style |= WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    }
    if (FSizeable)
        Style |= WS_MAXIMIZEBOX;
    else
        Style &= ~WS_MAXIMIZEBOX;
    return Style;
}

// Switches the decoration on or off. Switching on makes sure the hook exists, enters the full
// stage, rewrites the window style and forces a new frame calculation; switching off removes the
// hook and restores the original border style. At design time it does nothing.
void TKivStdForm::SetupFrame(bool AActive, bool AFixHeight) {
    if (!FParentForm || ComponentState().Contains(csDesigning)) return;
    if (!AActive) {
        RemoveHook();
        // When the decorator is being destroyed, removing the hook is enough; the form's border
        // style is left alone.
        if (FDestroying || ComponentState().Contains(csDestroying)) return;
        // Going through bsNone makes restoring FoldSytle a real change of value, unless that style
        // is bsNone itself.
        FParentForm->SetBorderStyle(bsNone);
        FParentForm->SetBorderStyle(FoldSytle);
        if (HWND h = FParentForm->Handle())
            SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        return;
    }
    if (!FHookId) PushFirstStage();
    if (!FHookId) return;
    // Item numbers remembered from an earlier frame must not match a release or a move in the new
    // one.
    FNcMouseDownAt = FNcMoveAt = -1;
    FFullStage = true;
    HWND h = FHookedWnd;
    DWORD style = FramedStyle(static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)));
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(style));
    // The caption is cut out of the window height, so the window grows to keep the designed client
    // area: a client height of 300 with a caption of 30 gives 330.
    if (AFixHeight && FCaptionSet->Visible()) FParentForm->SetHeight(FParentForm->ClientHeight() + CaptionHeight());
    if (!FFirst && !IsWindowVisible(h)) {
        // Marks a window that has not been shown yet. WM_SHOWWINDOW starts the show animation
        // while it is set, and the first WM_ACTIVATE clears it.
        FFirst = true;
        // The client area must follow the caption before the first show,
        // animated or not.
        UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
        if (FShowStyle == FfsNone) flags |= SWP_NOSIZE;
        SetWindowPos(h, nullptr, 0, 0, FParentForm->Width(), FParentForm->Height(), flags);
    } else {
        // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE, so CalcNcSize runs again with the
        // new settings although position and size stay.
        SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        RePaintForm();
    }
}

void TKivStdForm::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    SetupFrame(Value, false);
}

// Without a hooked window the flag is merely stored, and FramedStyle reads it when SetupFrame next
// runs.
void TKivStdForm::SetDesktopApp(bool Value) {
    FDesktopApp = Value;
    if (!FHookId || !IsWindow(FHookedWnd)) return;
    HWND h = FHookedWnd;
    DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
    // Reads the old style, so it has to stand before the new one is written.
    if (FCaptionSet->Visible() && !(style & WS_CAPTION))
        FParentForm->SetHeight(FParentForm->Height() + CaptionHeight());
    SetWindowLongPtr(h, GWL_STYLE, static_cast<intptr_t>(FramedStyle(style)));
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void TKivStdForm::SetTopMost(bool Value) {
    FTopMost = Value;
    if (FParentForm && FParentForm->HandleAllocated())
        SetWindowPos(FParentForm->Handle(), Value ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// ---- the first stage ----

LRESULT TKivStdForm::FirstWndProc(UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) {
    // A member and not a local, so that helpers called from the switch can also keep the message
    // from the next procedure.
    FCallOld = true;
    LRESULT result = 0;
    switch (Msg) {
    case WM_ERASEBKGND: ClientPainter(W, result); break;
    case WM_GETMINMAXINFO:
        GetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(L));
        FCallOld = false;
        break;
    case WM_NCPAINT: FCallOld = FCanShadow; break;
    default: break;
    }
    // The next procedure may free the form and this object with it. The local copy of the shared
    // flag survives that, and after a false value no member may be touched.
    std::shared_ptr<bool> alive = FAlive;
    if (FCallOld) result = Next(Msg, W, L);
    if (!*alive) return result;
    // Done after the next procedure has handled the new size, so the whole window is invalidated
    // at its final dimensions.
    if (Msg == WM_SIZE && FParentForm->HandleAllocated()) plat::InvalidateRect(FHookedWnd, nullptr, true);
    if (Msg == WM_NCPAINT) DoNcPaint(W, result);
    return result;
}

// ---- the full procedure ----

LRESULT TKivStdForm::FormWndProc(UINT Msg, WPARAM W, LPARAM L, const TWndProcNext& Next) {
    // Each message passes three phases: the first switch acts before the form and may change W,
    // Msg or FCallOld; then the next procedure runs if FCallOld is still set; then the second
    // switch acts on the outcome.
    FCallOld = true;
    LRESULT result = 0;
    // A case that finishes a message sets Msg to WM_NULL. The difference from this copy then skips
    // the second switch.
    const UINT original = Msg;
    switch (Msg) {
    case WM_MOVE:
    case WM_MOVING:
        if (IsLayered()) {
            result = 1;
            ValidateRect(FHookedWnd, nullptr);
            FCallOld = false;
        }
        PostToMenu(WM_KIV_CLOSE_MOVED);
        break;
    case WM_SIZE:
    case WM_SIZING:
        if (IsLayered()) {
            result = 1;
            ValidateRect(FHookedWnd, nullptr);
        }
        break;
    case WM_PAINT: DoWmPaint(result); break;
    case WM_ERASEBKGND: ClientPainter(W, result); break;
    case WM_GETMINMAXINFO:
        GetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(L));
        FCallOld = false;
        break;
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
        if (IsLayered()) {
            result = 1;
            FCallOld = false;
            ValidateRect(FHookedWnd, nullptr);
        }
        break;
    case WM_NCCALCSIZE:
        // Only with a non-zero wParam does lParam point to NCCALCSIZE_PARAMS; otherwise it is a
        // plain rectangle and is left to the next procedure.
        if (W) {
            FCallOld = false;
            CalcNcSize(*reinterpret_cast<NCCALCSIZE_PARAMS*>(L));
        }
        break;
    case WM_NCHITTEST:
        FCallOld = false;
        NcHitTest(result, L);
        break;
    case WM_NCPAINT:
        if (IsLayered()) {
            result = 1;
            FCallOld = false;
        } else {
            FCallOld = FCanShadow;
        }
        break;
    case WM_NCACTIVATE:
        // The default handling would draw a system caption over ours, so it is kept out. The
        // result 1 still lets the activation change go ahead.
        DoNcActivate(W);
        result = 1;
        Msg = WM_NULL;
        FCallOld = false;
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
        // False means the decorator may have been destroyed by a click handler, so the procedure
        // returns at once without reading a member.
        if (!NcMouse(Msg, W, L, result)) return result;
        break;
    case 0x00AE:
    case 0x00AF:
        // Undocumented themed-caption messages: nothing of ours and nothing below.
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        // The components get a copy of the message and their answer is not used, so the key still
        // reaches the form.
        TMessage m{Msg, W, L, 0};
        DoWithShortCut(m);
        break;
    }
    case WM_MOUSEWHEEL: {
        TMessage m{Msg, W, L, 0};
        DoWithMouseWhell(m);
        break;
    }
    case WM_NCMOUSELEAVE: NcMouseLeave(); break;
    // The high word of wParam holds the new vertical DPI.
    case WM_DPICHANGED: DpiChanged(static_cast<int>(HIWORD(W))); break;
    case WM_KIV_STDFORM_HIDE_END: HideEnd(); return 0;
    case WM_PRINTCLIENT:
        if (IsLayered()) {
            result = 1;
            FCallOld = false;
            // Values 0 and 1 are not taken as a context pointer. The finished form picture is
            // drawn at the context's origin.
            if (W > 1 && FFormBmp) {
                auto* dc = reinterpret_cast<TDeviceContext*>(W);
                if (dc->Surface) dc->Surface->Draw(dc->Origin.X, dc->Origin.Y, *FFormBmp);
            }
        }
        break;
    default: break;
    }
    std::shared_ptr<bool> alive = FAlive;
    if (FCallOld) result = Next(Msg, W, L);
    // *alive has to be tested first, because FDestroying is a member and must not be read once the
    // object is gone.
    if (!*alive || Msg != original || FDestroying) return result;
    switch (Msg) {
    case WM_PAINT: DrawDialogEdge(); break;
    case WM_MOVE: DockDrag(); break;
    case WM_SIZE:
        FollowFullScreen();
        if (!IsLayered() && IsWindowVisible(FHookedWnd)) {
            // Sent rather than posted, so frame and background are repainted at the new size
            // before this handler returns.
            SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
            SendMessage(FHookedWnd, WM_ERASEBKGND, 1, 0);
            AskFormUpdateRect({0, 0, FParentForm->Width(), FParentForm->Height()});
        }
        break;
    case WM_ACTIVATE:
        if (FFirst) {
            // The first activation recalculates and repaints the whole frame; later ones repaint
            // just the caption, and only if its colour depends on activation.
            FFirst = false;
            if (!IsLayered()) {
                FCaptionActive = LOWORD(W) > 0;
                SetWindowPos(FHookedWnd, nullptr, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
                RePaintForm();
            }
        } else {
            FCaptionActive = LOWORD(W) > 0;
            if (FUseCaptionColor) {
                SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
                AskFormUpdateRect(FCaptionRect);
            }
        }
        result = 1;
        break;
    case WM_CLOSE: UndockOnClose(); break;
    case WM_SHOWWINDOW:
        if (FFirst && W) StartShowAnimation();
        break;
    case WM_WINDOWPOSCHANGED:
        // FOverScreen is recorded at the caption press. Once the form is back inside the screen
        // limits, it is repainted in full a single time.
        if (!IsLayered() && FOverScreen && !FormOverScreen()) {
            FOverScreen = false;
            AskFormUpdateRect({0, 0, FParentForm->Width(), FParentForm->Height()});
        }
        break;
    case WM_NCPAINT: DoNcPaint(W, result); break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // A press in the client area cancels a remembered caption item, so a release over that
        // caption button later is not taken for its click.
        FNcMouseDownAt = -1;
        PostToMenu(WM_KIV_CLOSE_PRESS);
        break;
    default: break;
    }
    return result;
}

// ---- geometry ----

int TKivStdForm::CaptionHeight() const {
    // A hidden caption counts as zero height, which lets the geometry code use this value without
    // testing visibility.
    return FCaptionSet->Visible() ? FCaptionSet->Height() : 0;
}

bool TKivStdForm::IsMaximized() const {
    return FHookedWnd && IsZoomed(FHookedWnd);
}

// Turns the proposed window rectangle into the client rectangle in place. With a border of 1 on
// each side and a caption of 30, a window of (0, 0, 400, 300) leaves a client area of (1, 31, 399,
// 299). The caption is taken off the top even when the border is zero.
void TKivStdForm::CalcNcSize(NCCALCSIZE_PARAMS& P) {
    TRect& r = P.rgrc[0];
    r.Top += CaptionHeight();
    const bool maxed = IsMaximized();
    FFramSize = maxed ? std::abs(r.Left) : GetSystemMetrics(SM_CXFRAME);
    TRect b{0, 0, 0, 0};
    if (maxed) {
        const int f = FCanShadow && FSizeable ? FFramSize : 0;
        b = {f, f, f, f};
    } else if (!(FHookedWnd && IsIconic(FHookedWnd)) && FShowBorder) {
        b = FBorderSet->GetBorderSize();
    }
    // The border actually used is kept because the caption rectangle, the point conversion and the
    // hit test all need the same numbers; they are current only after this method has run for the
    // present window state.
    FrameBorder_ = b;
    r.Left += b.Left;
    r.Top += b.Top;
    r.Right -= b.Right;
    r.Bottom -= b.Bottom;
}

TRect TKivStdForm::CalcCaptionRect() const {
    const TRect& b = FrameBorder_;
    const int w = FParentForm ? FParentForm->Width() : 0;
    // Docked, the site shows the caption strip alone, without the border.
    if (IsDocked()) return {0, 0, w, CaptionHeight()};
    // In window coordinates: width 400, border 1 and caption 30 give (1, 1, 399, 31).
    return {b.Left, b.Top, w - b.Right, b.Top + CaptionHeight()};
}

// The client area in window coordinates. Docked, it is computed from the form's size, with no
// border to allow for.
TRect TKivStdForm::ClientInWindow() const {
    if (IsDocked() && FParentForm) return {0, CaptionHeight(), FParentForm->Width(), FParentForm->Height()};
    if (!FHookedWnd) return {};
    return GetClientArea(FHookedWnd);
}

TPoint TKivStdForm::NormalizePoint(TPoint Pt) {
    if (IsDocked() && FParentForm) {
        // The hidden window is not where the form shows: the site is.
        const TPoint p = FParentForm->ScreenToClient(Pt);
        return {p.X, p.Y + CaptionHeight()};
    }
    if (!FHookedWnd) return Pt;
    plat::ScreenToClient(FHookedWnd, Pt);
    // Client coordinates start below caption and border, so both are added back: with a border of
    // 1 and a caption of 30, client point (10, -5) becomes (11, 26), inside the caption.
    return {Pt.X + FrameBorder_.Left, Pt.Y + CaptionHeight() + FrameBorder_.Top};
}

KivStdForm::TKivCaptionBtn* TKivStdForm::Btn(int Index) const {
    // An index outside the list gives null; NcLeftUp counts on that when it checks whether a
    // button is enabled.
    if (Index < 0 || Index >= static_cast<int>(FBtnList.size())) return nullptr;
    return FBtnList[static_cast<size_t>(Index)].get();
}

// Works in window coordinates and gives two answers: the hit code as the result, and in Item the
// caption item under the point or -1. Logo and title return a caption or edge code and yet fill
// Item, so they can be dragged and still show their hints.
LRESULT TKivStdForm::HitTestAt(TPoint Pt, int& Item) {
    Item = -1;
    if (!FParentForm) return HTNOWHERE;
    const TRect c = ClientInWindow();
    const TRect& b = FrameBorder_;
    const int w = FParentForm->Width(), h = FParentForm->Height();
    // Right and bottom are exclusive, so a point on the seam of two neighbouring rectangles
    // belongs to one of them.
    auto in = [&Pt](const TRect& R) { return Pt.X >= R.Left && Pt.X < R.Right && Pt.Y >= R.Top && Pt.Y < R.Bottom; };
    // Answers the common case early. The 5-pixel rim is left out because the resize bands reach
    // that far into the client area.
    if (in({c.Left + 5, c.Top + 5, c.Right - 5, c.Bottom - 5})) return HTCLIENT;
    const bool maxed = IsMaximized();
    LRESULT tentative = HTNOWHERE;
    if (in(FCaptionRect)) {
        if (FLogoRect.Right > FLogoRect.Left && in(FLogoRect)) {
            Item = KivCaptionItemLogo;
        } else if (FTitleRect.Right > FTitleRect.Left && in(FTitleRect)) {
            Item = KivCaptionItemTitle;
        } else {
            for (auto& btn : FBtnList)
                if (btn->Visible() && in(btn->BtnRect())) {
                    Item = btn->BtnResult();
                    break;
                }
        }
        if (Item == KivCaptionItemLogo || Item == KivCaptionItemTitle || Item == -1) {
            // Kept as a candidate only, since the edge bands further down take precedence over
            // dragging by the caption.
            tentative = HTCAPTION;
        } else if (Item == KivCaptionItemClose && FSizeable && !maxed && !IsDocked()) {
            // The close button may reach into the top and right resize bands; there the edge wins,
            // so the window can still be resized at that corner. The other buttons return their
            // own code without this test.
            if (in({c.Left + 5, 0, c.Right - 5, b.Top + 5})) return HTTOP;
            if (in({c.Right - 5, b.Top + 5, w, h - b.Bottom - 5})) return HTRIGHT;
            if (in({c.Right - 5, 0, w, b.Top + 5})) return HTTOPRIGHT;
            return Item;
        } else {
            return Item;
        }
    }
    // A full-screen form must not be dragged by its caption.
    if (FullScreen() && tentative == HTCAPTION) tentative = HTNOWHERE;
    // The band along the client edge belongs to the client where no edge can
    // be dragged (maximised): a press there reaches the controls.
    if (maxed) return in(c) ? HTCLIENT : tentative;
    if (IsDocked()) {
        if (in(FCaptionRect)) return HTCAPTION;
        // The hit test has a side effect here: a docked form's point off the caption strip clears
        // the hover item and hides the hint.
        NcMouseLeave();
        return tentative;
    }
    // The bands reach 5 pixels past the border into the client area. In a 400 x 300 window with
    // border 1, the left band is X 0 to 5 and Y 6 to 293: (3, 100) gives HTLEFT and (3, 3) gives
    // HTTOPLEFT.
    if (in({c.Left + 5, 0, c.Right - 5, b.Top + 5})) return HTTOP;
    if (in({0, 0, c.Left + 5, b.Top + 5})) return HTTOPLEFT;
    if (in({0, b.Top + 5, c.Left + 5, h - b.Bottom - 5})) return HTLEFT;
    if (in({0, h - b.Bottom - 5, c.Left + 5, h})) return HTBOTTOMLEFT;
    if (in({c.Left + 5, h - b.Bottom - 5, c.Right - 5, h})) return HTBOTTOM;
    if (in({c.Right - 5, h - b.Bottom - 5, w, h})) return HTBOTTOMRIGHT;
    if (in({c.Right - 5, b.Top + 5, w, h - b.Bottom - 5})) return HTRIGHT;
    if (in({c.Right - 5, 0, w, b.Top + 5})) return HTTOPRIGHT;
    return tentative;
}

void TKivStdForm::NcHitTest(LRESULT& Result, LPARAM L) {
    if (IsDocked() && DockedHitTest(L, Result)) return;
    int item = -1;
    const TPoint p = NormalizePoint(PointFromLParam(L));
    Result = HitTestAt(p, item);
    // With resizing off, an edge code must not reach the system, or it would start a sizing drag.
    if (!FSizeable && IsSizeCode(Result)) {
        // Without resizing, the edge band inside the client is still client.
        const TRect c = ClientInWindow();
        Result = c.Contains(p.X, p.Y) ? HTCLIENT : HTNOWHERE;
    }
}

// ---- non-client mouse ----

TShiftState TKivStdForm::NcShift(bool Move) const {
    TShiftState s;
    // A negative value means the key is down at this moment. Just the left Shift and the left Ctrl
    // key are asked.
    if (GetAsyncKeyState(VK_LSHIFT) < 0) s.Include(ssShift);
    if (GetAsyncKeyState(VK_LCONTROL) < 0) s.Include(ssCtrl);
    // Needed for moves only; for a press or a release the button travels as an argument of its
    // own.
    if (Move && GetAsyncKeyState(VK_LBUTTON) < 0) s.Include(ssLeft);
    return s;
}

void TKivStdForm::RepaintFrame() {
    // wParam 1 stands for the whole frame. The message is sent, so the painting is done when this
    // returns.
    if (FHookedWnd && IsWindow(FHookedWnd)) SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
}

bool TKivStdForm::FormOverScreen() const {
    if (!Screen || !FParentForm) return false;
    const TRect wa = Screen->WorkAreaRect();
    const TRect f = FParentForm->BoundsRect();
    // Top and left are compared with 0, right and bottom with the work area. An edge exactly on
    // the limit still counts as inside.
    return f.Top < 0 || f.Left < 0 || f.Right > wa.Right || f.Bottom > wa.Bottom;
}

void TKivStdForm::ShowBtnHint(int Item) {
    std::string text;
    // Logo and title keep this (-1, -1) anchor; only buttons replace it with a real point.
    TPoint anchor{-1, -1};
    if (Item == KivCaptionItemTitle) {
        if (FNeedShowCaptionHint) text = FCaption;
    } else if (Item == KivCaptionItemLogo) {
        text = FLogoSet->Hint();
    } else {
        for (auto& btn : FBtnList)
            if (btn->Visible() && btn->BtnResult() == Item) {
                text = btn->Hint();
                const TRect r = btn->BtnRect();
                // Horizontally the middle of the button, vertically its height: a button of (360,
                // 1, 390, 31) gives (375, 30).
                anchor = {r.Left + r.Width() / 2, r.Height()};
                break;
            }
    }
    if (text.empty())
        HideCaptionHint();
    else
        ActiveCaptionHint(anchor, text);
}

// Returns false when the message is finished here (nothing below runs).
bool TKivStdForm::NcMouse(UINT& Msg, WPARAM& W, LPARAM L, LRESULT& Result) {
    const TPoint pt = NormalizePoint(PointFromLParam(L));
    // Ends the message here: nothing below sees it.
    auto swallow = [&] {
        // The changed Msg skips the second switch of FormWndProc, and the cleared FCallOld keeps
        // the next procedure out; both are needed to end the message.
        Msg = WM_NULL;
        Result = 1;
        FCallOld = false;
    };
    auto claimed = [&](bool Move) {
        RepaintFrame();
        if (Move)
            W = static_cast<WPARAM>(HTNOWHERE);
        else
            swallow();
    };
    int item = -1;
    switch (Msg) {
    case WM_NCMOUSEMOVE: {
        if (FCaptionBar && FCaptionBar->DoMouseMove(NcShift(true), pt.X, pt.Y)) {
            claimed(true);
            break;
        }
        const LRESULT hit = HitTestAt(pt, item);
        W = static_cast<WPARAM>(hit);
        // The pointer is over the caption with the left button up, so any drag has ended: the drag
        // transparency is taken back and docking is tried. FIsAutoUnDock holds this off after a
        // double-click undock.
        if (hit == HTCAPTION && FCanDock && !FIsAutoUnDock && GetAsyncKeyState(VK_LBUTTON) >= 0) {
            EndDragAlpha();
            ReceiveForm();
        }
        // The layer's WM_NCMOUSELEAVE, as the default procedure asks for it
        // while it hot-tracks its own caption.
        // Docked, the window is hidden and never under the mouse: the site
        // sends the leave when the mouse goes off the caption strip.
        if (!IsDocked()) {
            TRACKMOUSEEVENT track;
            track.dwFlags = TME_LEAVE | TME_NONCLIENT;
            track.hwndTrack = FHookedWnd;
            TrackMouseEvent(track);
        }
        // Repainting and updating the hint for each pixel of movement would be wasteful, so both
        // happen only when the item under the pointer changes.
        if (item == FNcMoveAt) break;
        FNcMoveAt = item;
        RepaintFrame();
        if (item != -1) ShowBtnHint(item);
        break;
    }
    case WM_NCLBUTTONDOWN: {
        // A new press ends the hold set by the double-click undock, so the form may dock again.
        if (FCanDock) FIsAutoUnDock = false;
        if (FCaptionBar && FCaptionBar->DoMouseDown(mbLeft, NcShift(false), pt.X, pt.Y)) {
            claimed(false);
            break;
        }
        PostToMenu(WM_KIV_CLOSE_PRESS);
        HideCaptionHint();
        const LRESULT hit = HitTestAt(pt, item);
        W = static_cast<WPARAM>(hit);
        // Half of a click: the release acts only if it lands on this same item. -1 records a press
        // on no item.
        FNcMouseDownAt = item;
        FOverScreen = FormOverScreen();
        // A docked form's hidden window must not start a move of its own.
        if (IsCaptionItemCode(hit) || (!FSizeable && IsSizeCode(hit)) || (IsDocked() && hit == HTCAPTION))
            claimed(false);
        break;
    }
    case WM_NCLBUTTONUP: {
        if (FCaptionBar && FCaptionBar->DoMouseUp(mbLeft, NcShift(false), pt.X, pt.Y)) {
            claimed(false);
            break;
        }
        HideCaptionHint();
        const LRESULT hit = HitTestAt(pt, item);
        W = static_cast<WPARAM>(hit);
        if (IsCaptionItemCode(hit)) swallow();
        // Pressing Close, sliding onto Max and releasing there gives two different items, so
        // neither button acts.
        const bool act = item != -1 && item == FNcMouseDownAt;
        // Cleared before the action, because NcLeftUp may destroy this object.
        FNcMouseDownAt = -1;
        if (act) {
            std::shared_ptr<bool> alive = FAlive;
            NcLeftUp(hit, item);
            if (!*alive) return false;
        }
        break;
    }
    case WM_NCLBUTTONDBLCLK: {
        FIsNcdbClick = true;
        if (FCaptionBar && FCaptionBar->DoDoubleClickMsg(pt)) {
            claimed(false);
            break;
        }
        if (IsDocked()) {
            // Undocking is the default; a handler can veto it through this argument. The
            // double-click is swallowed either way.
            bool doUnDock = true;
            if (OnUnDockForm) OnUnDockForm(this, FDockCtrl, doUnDock);
            if (doUnDock) {
                // Set before undocking, so the next move over the caption does not dock the form
                // straight back.
                FIsAutoUnDock = true;
                UnDockForm({});
            }
            swallow();
            break;
        }
        const LRESULT hit = HitTestAt(pt, item);
        W = static_cast<WPARAM>(hit);
        // A double-click on a button goes no further, while one on the bare caption reaches the
        // next procedure with HTCAPTION.
        if (IsCaptionItemCode(hit)) swallow();
        break;
    }
    case WM_NCRBUTTONDOWN:
        PostToMenu(WM_KIV_CLOSE_PRESS);
        if (FCaptionBar && FCaptionBar->DoMouseDown(mbRight, NcShift(false), pt.X, pt.Y)) claimed(false);
        break;
    case WM_NCRBUTTONUP:
        if (FCaptionBar && FCaptionBar->DoMouseUp(mbRight, NcShift(false), pt.X, pt.Y)) claimed(false);
        break;
    default: break;
    }
    return true;
}

// Maps the item code to a position in FBtnList: Skin 0, Menu 1, Min 2, Max 3, Restore 4, Close 5.
// The list has to be built in that order, or the enabled state of the wrong button would be asked.
void TKivStdForm::NcLeftUp(LRESULT Hit, int) {
    auto enabled = [this](int Position) {
        KivStdForm::TKivCaptionBtn* b = Btn(Position);
        return b && b->Enabled();
    };
    switch (Hit) {
    case KivCaptionItemSkin:
        if (enabled(0) && OnBtnSkinClick) OnBtnSkinClick(Btn(0));
        break;
    case KivCaptionItemMenu:
        if (enabled(1)) {
            if (OnBtnMenuClick)
                OnBtnMenuClick(Btn(1));
            else
                PopupBtnMenu(Btn(1));
        }
        break;
    case KivCaptionItemMin:
        // Goes through WM_SYSCOMMAND, so the form sees the same command it would get from a system
        // caption.
        if (enabled(2)) SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case KivCaptionItemMax:
        if (enabled(3) && !FullScreen()) SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        break;
    case KivCaptionItemRestore:
        if (enabled(4) && IsMaximized()) SendMessage(FHookedWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        break;
    case KivCaptionItemClose:
        if (enabled(5)) CloseAction();
        // Returns without the final repaint, since closing may already have destroyed the form and
        // this object.
        return;
    default: break;
    }
    RepaintFrame();
}

void TKivStdForm::NcMouseLeave() {
    FIsNcdbClick = false;
    // Makes the next move over any item count as a change, so highlight and hint come back.
    FNcMoveAt = -1;
    // X reports a leave when a press grabs the pointer: a press in progress
    // keeps its item, so the release over it still acts.
    if (GetAsyncKeyState(VK_LBUTTON) >= 0) FNcMouseDownAt = -1;
    HideCaptionHint();
    if (FCaptionBar) FCaptionBar->DoMouseLeave();
    RepaintFrame();
}

// ---- the modal shake ----

void TKivStdForm::DoNcActivate(WPARAM W) {
    // Shakes a modal form when the user clicks past it. Such a click sends WM_NCACTIVATE although
    // the form remains enabled and visible and the application stays active, which is what the
    // conditions below look for.
    if (!FDitherEffect || !FParentForm->Modal()) return;
    if (W) {
        // The flash of a click past the modal window pairs a 0 with a 1 while
        // the window stays active: only a real activation ends the shake.
        if (FFlashAnimater && FFlashAnimater->Running() && GetActiveWindow() != FHookedWnd) FFlashAnimater->Stop(true);
        return;
    }
    if (!IsWindowEnabled(FHookedWnd) || !IsWindowVisible(FHookedWnd) || !Application || !Application->Active()) return;
    // A show or hide animation is not disturbed, and a further click during a shake does not
    // restart it from a shifted position.
    if (FAnimater->Running() || (FFlashAnimater && FFlashAnimater->Running())) return;
    if (!FFlashAnimater) FFlashAnimater = std::make_unique<TKivUIIntegerAnimation>();
    TKivUIIntegerAnimation& a = *FFlashAnimater;
    const int left = FParentForm->Left();
    a.SetStartValue(left);
    // A form at Left 100 moves towards 98 and, with auto-reverse on, back again.
    a.SetStopValue(left - 2);
    a.SetDuration(0.05f);
    a.SetInterpolation(FIntBack);
    a.SetAnimationType(FAniInOut);
    a.SetLoop(true);
    a.SetLoopTimes(1);
    a.SetAutoReverse(true);
    a.SetRealTime(false);
    a.OnTick = [this](TObject* Sender) {
        if (FDestroying) return;
        FParentForm->SetLeft(static_cast<TKivUIIntegerAnimation*>(Sender)->Value());
    };
    a.OnEnd = [this](TObject*) { FFlashAnimater.reset(); };
    a.Start();
}

// ---- size limits ----

void TKivStdForm::GetMinMaxInfo(MINMAXINFO* Info) {
    // Sizes in FFixSize are unscaled, so a MinWidth of 400 at factor 1.5 becomes 600. Zero means
    // no limit of its own: the minimum then stays as the system set it and the maximum is the work
    // area of the form's monitor.
    if (!Info || !FHookedWnd) return;
    HMONITOR m = MonitorFromWindow(FHookedWnd, MONITOR_DEFAULTTONULL);
    TMonitorInfo mi;
    // Off all monitors there is no work area to measure, and the structure keeps the values it
    // came with.
    if (!m || !GetMonitorInfo(m, mi)) return;
    const double f = FDFactor;
    if (FFixSize.MinWidth != 0) Info->ptMinTrackSize.X = static_cast<int>(FFixSize.MinWidth * f);
    if (FFixSize.MinHeight != 0) Info->ptMinTrackSize.Y = static_cast<int>(FFixSize.MinHeight * f);
    Info->ptMaxTrackSize.X = FFixSize.MaxWidth != 0 ? static_cast<int>(FFixSize.MaxWidth * f) : mi.WorkArea.Width();
    Info->ptMaxTrackSize.Y = FFixSize.MaxHeight != 0 ? static_cast<int>(FFixSize.MaxHeight * f) : mi.WorkArea.Height();
    // The work area's corner within its monitor: (0, 0) where no panel
    // takes the top or the left, and never under a panel where one does.
    Info->ptMaxPosition = {mi.WorkArea.Left - mi.Bounds.Left, mi.WorkArea.Top - mi.Bounds.Top};
}

// Copies the four limits without resizing the form; they take effect at the next WM_GETMINMAXINFO.
void TKivStdForm::SetFixSize(const TKivSizeFixer& Value) {
    FFixSize.MinWidth = Value.MinWidth;
    FFixSize.MinHeight = Value.MinHeight;
    FFixSize.MaxWidth = Value.MaxWidth;
    FFixSize.MaxHeight = Value.MaxHeight;
}

// ---- DPI ----

int TKivStdForm::GetValueByDPI(int Value) {
    return DpiScaleValue(Value, FDFactor);
}

int TKivStdForm::GetFontValueByDPI(int Value) {
    // Without a form the font is taken to be designed for 96 pixels per inch.
    return DpiScaleFontValue(Value, FParentForm ? FParentForm->Font().PixelsPerInch() : 96, FDFactor);
}

TRect TKivStdForm::GetRectByDPI(const TRect& Value) {
    return DpiScaleRect(Value, FDFactor);
}

void TKivStdForm::InitDpiFactor() {
    TFont& font = FCaptionSet->Font();
    FDFactor = InitFormDpiFactor(font, font.PixelsPerInch());
}

void TKivStdForm::DpiChanged(int NewDpi) {
    // Must be read first, because ChangeFormDpiFactor receives FDFactor by reference and may
    // overwrite it.
    const double old = FDFactor;
    if (!ChangeFormDpiFactor(NewDpi, FDFactor, FCaptionSet->Font())) return;
    const double f = FDFactor;
    ScaleChildren(old, f);
    // The caption and border scale with the factor: the client area follows.
    if (FHookedWnd && FFullStage)
        SetWindowPos(FHookedWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RePaintForm();
    // Raised last, when children, client area and picture already follow the new factor.
    if (OnDpiChange) OnDpiChange(this);
}

namespace {

// Declared ahead because BindOne and BindTree call each other.
void BindTree(plat::TWinControl* P, TKivFormComponent* Form, bool Reverse);

// The casts run from the special to the general. A Kiv parent control is also a window control, so
// testing the general type first would leave it without its form.
void BindOne(TControl* C, TKivFormComponent* Form) {
    if (auto* g = dynamic_cast<TKivUIGraphicControl*>(C)) {
        g->SetDDForm(Form);
    } else if (auto* p = dynamic_cast<TKivUIParentControl*>(C)) {
        p->SetDDForm(Form);
        if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(p)) s->DoUpdateScroll();
        BindTree(p, Form, false);
    } else if (auto* w = dynamic_cast<plat::TWinControl*>(C)) {
        if (auto* fr = dynamic_cast<TKivUIBaseFrameControl*>(w)) fr->SetDDForm(Form);
        BindTree(w, Form, false);
    }
}

void BindTree(plat::TWinControl* P, TKivFormComponent* Form, bool Reverse) {
    const int n = P->ControlCount();
    for (int k = 0; k < n; ++k) {
        const int i = Reverse ? n - 1 - k : k;
        // Binding a control may remove siblings, so the index is checked against the current count
        // again. With Reverse and three controls the order is 2, 1, 0.
        if (i < P->ControlCount()) BindOne(P->Controls(i), Form);
    }
}

// Hands form and factor down the whole tree. Plain window controls take neither, but are walked
// through so that Kiv controls nested inside them are reached.
void ScaleTree(plat::TWinControl* P, TKivStdForm* Form, double F) {
    for (int i = 0; i < P->ComponentCount(); ++i) {
        TComponent* c = P->Components(i);
        if (auto* sm = dynamic_cast<TKivSkinManager*>(c)) sm->SetDfactor(F);
        if (auto* il = dynamic_cast<TKivUIImgList*>(c)) il->SetDfactor(F);
    }
    for (int i = 0; i < P->ControlCount(); ++i) {
        TControl* c = P->Controls(i);
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->SetDDForm(Form);
            g->SetDfactor(F);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            p->SetDDForm(Form);
            p->SetDfactor(F);
            if (auto* s = dynamic_cast<TKivUIScrollParentControl*>(p)) s->DoUpdateScroll();
            ScaleTree(p, Form, F);
        } else if (auto* fr = dynamic_cast<TKivUIBaseFrameControl*>(c)) {
            fr->SetDDForm(Form);
            ScaleTree(fr, Form, F);
        } else if (auto* w = dynamic_cast<plat::TWinControl*>(c)) {
            ScaleTree(w, Form, F);
        }
    }
}

} // namespace

// Binds just the non-visual components that AForm itself owns; controls are left to BindTree or
// ScaleTree.
void TKivStdForm::InitFrame(TForm* AForm) {
    if (!AForm) return;
    for (int i = 0; i < AForm->ComponentCount(); ++i)
        if (auto* nv = dynamic_cast<TKivNonVisComponent*>(AForm->Components(i))) nv->SetDDForm(this);
}

void TKivStdForm::UpdateFrameControls() {
    if (!FParentForm) return;
    for (int i = 0; i < FParentForm->ComponentCount(); ++i) {
        TComponent* c = FParentForm->Components(i);
        if (auto* nv = dynamic_cast<TKivNonVisComponent*>(c)) nv->SetDDForm(this);
        if (auto* il = dynamic_cast<TKivUIImgList*>(c)) il->SetDfactor(FDFactor);
    }
    // Top-level controls are bound from last to first, while nested levels run forwards.
    BindTree(FParentForm, this, true);
}

void TKivStdForm::ScaleChildren(double OldF, double NewF) {
    if (!FParentForm) return;
    for (int i = 0; i < FParentForm->ComponentCount(); ++i) {
        TComponent* c = FParentForm->Components(i);
        if (auto* sm = dynamic_cast<TKivSkinManager*>(c)) sm->SetDfactor(NewF);
        if (auto* nv = dynamic_cast<TKivNonVisComponent*>(c)) nv->DoDPIChange(OldF, NewF);
        if (auto* il = dynamic_cast<TKivUIImgList*>(c)) il->SetDfactor(NewF);
    }
    // The manager in use may belong to another owner and then be missed by the component loop
    // above.
    if (FSkinManager) FSkinManager->SetDfactor(NewF);
    for (int i = 0; i < FParentForm->ControlCount(); ++i) {
        TControl* c = FParentForm->Controls(i);
        if (auto* g = dynamic_cast<TKivUIGraphicControl*>(c)) {
            g->SetDfactor(NewF);
        } else if (auto* p = dynamic_cast<TKivUIParentControl*>(c)) {
            p->SetDfactor(NewF);
            // Takes FDFactor, which equals NewF in both calls of this method, so nested controls
            // and top level get the same factor.
            ScaleTree(p, this, FDFactor);
        }
    }
}

void TKivStdForm::SetFrameControlDpi(TForm* AForm) {
    if (AForm) ScaleTree(AForm, this, FDFactor);
}

// ---- services ----

void TKivStdForm::DoAfterCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp) {
    if (OnAfterCtrlSnapShot) OnAfterCtrlSnapShot(this, Ctrl, Bmp);
}

void TKivStdForm::DoBeforeCtrlSnapShot(TControl* Ctrl, TBitmap32* Bmp) {
    if (OnBeforeCtrlSnapShot) OnBeforeCtrlSnapShot(this, Ctrl, Bmp);
}

TBitmap32* TKivStdForm::GetBuffer() {
    // While decoration is active the buffer is returned as it stands; inactive, it is resized and
    // filled with the form's colour on each call. The decorator keeps ownership of the bitmap.
    if (FActive || !FParentForm) return FBackClient.get();
    FBackClient->SetSize(FParentForm->Width(), FParentForm->Height());
    FBackClient->Clear(Color32(FParentForm->Color()));
    return FBackClient.get();
}

TRect TKivStdForm::GetWorkRect() {
    if (!FParentForm) return {};
    return FParentForm->ClientRect();
}

void TKivStdForm::RePaintForm() {
    if (!IsReady() || !FParentForm || !FHookedWnd || !IsWindow(FHookedWnd)) return;
    // Set before the messages are sent, because they are handled at once and the painting has to
    // find the flag.
    FNeedReDraw = true;
    SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
    SendMessage(FHookedWnd, WM_ERASEBKGND, 1, 0);
    RedrawWindow(FHookedWnd, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TKivStdForm::DoCaptionChange() {
    if (FHookedWnd && IsWindow(FHookedWnd)) plat::InvalidateRect(FHookedWnd, nullptr, false);
}

void TKivStdForm::UpdateFormCaption() {
    // Repaints the frame alone, without the client area; a caption bar child asking for a repaint
    // ends up here through its form.
    if (IsReady() && FHookedWnd && IsWindow(FHookedWnd)) SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
}

void TKivStdForm::Lock() {
    // A plain flag, not a counter: one UnLock ends any number of Lock calls.
    FWinLock = true;
    if (FHookedWnd) SendMessage(FHookedWnd, WM_SETREDRAW, 0, 0);
}

void TKivStdForm::UnLock() {
    FWinLock = false;
    if (FHookedWnd) SendMessage(FHookedWnd, WM_SETREDRAW, 1, 0);
}

void TKivStdForm::AskFormUpdateRect(TRect ARect) {
    // Requests made while locked are dropped, not stored, so a caller must ask again after UnLock.
    if (FWinLock || ARect.IsEmpty() || !FHookedWnd) return;
    plat::InvalidateRect(FHookedWnd, &ARect, true);
}

void TKivStdForm::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    if (!IsReady() || !FHookedWnd) return;
    SendMessage(FHookedWnd, WM_NCPAINT, 1, 0);
    AskFormUpdateRect(FCaptionRect);
}

void TKivStdForm::SetFormBtns(TKivUIFormBtns Value) {
    if (Value == FFormBtns) return;
    FFormBtns = Value;
    UpdateFormCaption();
}

void TKivStdForm::SetCaptionBar(TKivStdCaptionBar* Value) {
    if (Value == FCaptionBar) return;
    // Each registration is taken back before the pointer changes, so the old bar does not notify
    // this decorator and the new one is cleared through Notification when it is freed.
    if (FCaptionBar) FCaptionBar->RemoveFreeNotification(this);
    FCaptionBar = Value;
    if (FCaptionBar) FCaptionBar->FreeNotification(this);
}

void TKivStdForm::SetBtnPopupMenu(TKivPopupComponent* Value) {
    if (Value == FBtnPopupMenu) return;
    if (FBtnPopupMenu) FBtnPopupMenu->RemoveFreeNotification(this);
    FBtnPopupMenu = Value;
    if (FBtnPopupMenu) FBtnPopupMenu->FreeNotification(this);
}

void TKivStdForm::SetSkinManager(TKivSkinManager* Value) {
    TKivFormComponent::SetSkinManager(Value);
    RePaintForm();
}

void TKivStdForm::SetColorManaer(TKivColorManager* Value) {
    TKivFormComponent::SetColorManaer(Value);
    RePaintForm();
}

bool TKivStdForm::DoWithShortCut(TMessage& msg) {
    if (!FParentForm) return false;
    // Offers the key to the form's non-visual components through the given member function and
    // passes their answer back.
    return OfferToNonVisComponents(FParentForm, msg, &TKivNonVisComponent::DoWithShortCut);
}

bool TKivStdForm::DoWithMouseWhell(TMessage& msg) {
    if (!FParentForm) return false;
    return OfferWheelToFormComponents(FParentForm, msg);
}

// ---- drop-downs ----

void TKivStdForm::PostToMenu(UINT Msg) {
    // Posted, so the drop-down handles it later from its own message queue and not inside the
    // form's current message.
    if (FMenuHandle) PostMessage(FMenuHandle, Msg);
}

// Keeps a single drop-down open per form: the earlier one is told to close, and showing the same
// one again sends nothing.
void TKivStdForm::MenuShow(HWND MHandle) {
    if (FMenuHandle && MHandle != FMenuHandle) PostMessage(FMenuHandle, WM_KIV_CLOSE_OTHER);
    FMenuHandle = MHandle;
}

// The comparison matters when menus change over: the old one may report its closing after the new
// one has been recorded, and must not erase it.
void TKivStdForm::MenuClose(HWND Mhandle) {
    if (Mhandle == FMenuHandle) FMenuHandle = nullptr;
}

void TKivStdForm::CtrlMouseDown(TControl*) {
    PostToMenu(WM_KIV_CLOSE_CTRLDOWN);
}

} // namespace kiv
