/*
 * Builds a window whose title bar consists of child controls and keeps that bar in step with the
 * native window. Close, minimise and zoom clicks become posted window messages, while activation,
 * text and hit-test messages reaching TUiForm::WndProc act on the bar. The bar holds plain
 * pointers to its buttons and clears them on removal, so users of those pointers check for null.
 * Where a call may destroy the control, an AliveToken is taken first and members are left alone
 * once it reads false.
 */
#include "ui/pui/form.h"

#include "platform/window/window.h"

namespace pui {

using namespace plat;

// ---- TUiMaxRestoreBtn -----------------------------------------------------------

void TUiMaxRestoreBtn::DoCreate() {
    TUiFormBtn::DoCreate();
    // The inherited DoCreate must run first, because the drawer goes into the front layer; the
    // image setters below need both drawers to exist.
    FRestoreDrawer = FLayers.front()->NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulClient, {ulLeft, ulTop});
    FRestoreDrawer->SetVisible(false);
    SetMaximg("frmMax");
    setrestorimg("frmRestore");
}

bool TUiMaxRestoreBtn::WindowZoomed() const {
    TUiRoot* r = Root();
    HWND wnd = r ? r->GetWnd() : nullptr;
    return wnd && IsZoomed(wnd);
}

void TUiMaxRestoreBtn::Paint(TUiCanvas& Canvas, const TRect& CanvasRect) {
    if (Root()) {
        const bool zoomed = WindowZoomed();
        // One of the two images shows at a time: a zoomed window hides the background and shows
        // the restore image. SetVisible is called only on a change, so an unchanged state causes
        // no calls from within painting.
        if (FBackground->Visible() == zoomed) FBackground->SetVisible(!zoomed);
        if (FRestoreDrawer->Visible() != zoomed) FRestoreDrawer->SetVisible(zoomed);
    }
    TUiFormBtn::Paint(Canvas, CanvasRect);
}

bool TUiMaxRestoreBtn::DoClick(int X, int Y) {
    // The inherited click may end in this button being destroyed, so the token is read before
    // Root() is used.
    auto alive = AliveToken();
    TUiFormBtn::DoClick(X, Y);
    if (!*alive) return true;
    TUiRoot* r = Root();
    // Posted rather than sent, so the window changes state after this click has returned. A zoomed
    // window gets SC_RESTORE, any other SC_MAXIMIZE.
    if (HWND wnd = r ? r->GetWnd() : nullptr) PostMessage(wnd, WM_SYSCOMMAND, IsZoomed(wnd) ? SC_RESTORE : SC_MAXIMIZE);
    return true;
}

std::string TUiMaxRestoreBtn::GetHint() const {
    return WindowZoomed() ? FRHint : TUiFormBtn::GetHint();
}

// ---- TUiFormTitle ---------------------------------------------------------------

void TUiFormTitle::DoCreate() {
    TUiPanel::DoCreate();
    // While this counter is above zero, AlignChilds stops after the inherited layout, so the
    // buttons are not placed while they are still being created.
    ++FSizeLock;
    FWidth = 300;
    FHeight = 30;
    SetAlign(ulTop);
    FChildInterval = 2;
    FBackground->SetResindex("frmTitle");
    FLayerContent = NewLayer();
    FLayerContent->Margins.Left = 5;
    FLayerContent->Margins.Right = 5;
    FLayerContent->ChildInterval = 2;
    FLogo = FLayerContent->NewDrawer<TUiResourceDrawer>(0, 0, 0, 0, ulLeft, {ulLeft, ulTop});
    FLogo->SetResindex("frmIcon");
    FTitle = FLayerContent->NewDrawer<TUiStringDrawer>(0, 0, 0, 0, ulLeft, {ulLeft, ulTop});
    FTitle->SetFontIndex("frmTitle");
    FTitle->SetVertAlignment(ulCenter);
    FClose = NewChild<TUiFormBtn>();
    FClose->Background()->SetResindex("frmClose");
    FMax = NewChild<TUiMaxRestoreBtn>();
    FMin = NewChild<TUiFormBtn>();
    FMin->Background()->SetResindex("frmMin");
    for (TUiFormBtn* b : {FClose, static_cast<TUiFormBtn*>(FMax), FMin})
        b->SetShowHint(true);
    // The window is looked up at click time, since none need exist yet. Both handlers capture this
    // and so depend on the bar staying alive.
    auto post = [this](UINT Msg, WPARAM W) {
        TUiRoot* r = Root();
        if (HWND wnd = r ? r->GetWnd() : nullptr) PostMessage(wnd, Msg, W);
    };
    FClose->OnClickRef = [post] { post(WM_CLOSE, 0); };
    FMin->OnClickRef = [post] { post(WM_SYSCOMMAND, SC_MINIMIZE); };
    --FSizeLock;
}

void TUiFormTitle::SetCaption(const std::string& Value) {
    FTitle->SetText(Value);
    AlignLayers(0, 0);
    // The title also names the native window (task bar, window lists).
    TUiRoot* r = Root();
    // Setting only a differing text avoids a needless WM_SETTEXT, which TUiForm::WndProc would
    // copy back into FTitle.
    if (HWND wnd = r ? r->GetWnd() : nullptr; wnd && GetWindowText(wnd) != Value) SetWindowText(wnd, Value);
}

// After the inherited layout, places the buttons from the right edge leftwards: close, maximise,
// minimise. With a right edge of 300, widths of 30 and no margins, their left edges are 270, 240
// and 210. A hidden or removed button leaves no gap, and the lock keeps a nested call from placing
// them again.
void TUiFormTitle::AlignChilds(int wInc, int hInc) {
    TUiPanel::AlignChilds(wInc, hInc);
    if (FSizeLock > 0) return;
    ++FSizeLock;
    const TRect a = GetChildArea();
    int x = a.Right;
    for (TUiControl* b :
         {static_cast<TUiControl*>(FClose), static_cast<TUiControl*>(FMax), static_cast<TUiControl*>(FMin)}) {
        if (!b || !b->Visible()) continue;
        b->SetBound(x - b->Width() - b->OutMargins().Right, a.Top + b->OutMargins().Top, b->Width(), b->Height());
        x = b->Left();
    }
    --FSizeLock;
}

void TUiFormTitle::AlignLayers(int wInc, int hInc) {
    // The title's width is measured before the inherited layout uses it. Without a canvas there is
    // nothing to measure with, so the old width stays.
    if (TUiRoot* r = Root(); r && FTitle && r->Canvas()) FTitle->SetWidth(FTitle->CalculateSize(r->Canvas()).cx);
    TUiPanel::AlignLayers(wInc, hInc);
}

void TUiFormTitle::Forget(const TUiControl* Ctrl) {
    if (Ctrl == FClose) FClose = nullptr;
    if (Ctrl == FMax) FMax = nullptr;
    if (Ctrl == FMin) FMin = nullptr;
}

void TUiFormTitle::RemoveChild(TUiControl* Ctrl, bool Free) {
    // The pointer is cleared before the inherited call, which may free the control.
    Forget(Ctrl);
    TUiPanel::RemoveChild(Ctrl, Free);
}

void TUiFormTitle::RemoveAll(bool Free) {
    // The buttons may be freed with the rest: the bar stops using them.
    FClose = FMin = nullptr;
    FMax = nullptr;
    TUiPanel::RemoveAll(Free);
}

// ---- TUiForm --------------------------------------------------------------------

void TUiForm::TWndForm::CreateParams(TCreateParams& Params) {
    TForm::CreateParams(Params);
    if (Root) {
        // Without a parent window the VCL's owner (the main form) stays, so
        // a window manager keeps the form above it.
        if (Root->FParentWnd) Params.Owner = Root->FParentWnd;
        if (Root->TopMost()) Params.ExStyle |= WS_EX_TOPMOST;
    }
}

void TUiForm::DoCreate() {
    TUiWindow::DoCreate();
    FWidth = 800;
    FHeight = 600;
    FSizeable = true;
    FCaptionCtrl = NewChild<TUiFormTitle>();
    FCaptionCtrl->SetAlign(ulTop);
}

// An attached form is borrowed. Its hook comes off and FWnd is cleared before the inherited
// teardown, which then finds no host to act on.
void TUiForm::DoDestroy() {
    if (FAttacheForm) {
        UnhookWindow();
        FWnd = nullptr;
        FOwnsHost = false;
        FAttacheForm = nullptr;
    }
    TUiWindow::DoDestroy();
}

void TUiForm::DoAttach() {
    HWND wnd = GetWnd();
    // A caption set before the window existed could not reach it, so it is passed on here; an
    // empty one leaves the window's text alone.
    if (FCaptionCtrl && wnd && !FCaptionCtrl->Caption().empty()) SetWindowText(wnd, FCaptionCtrl->Caption());
    TUiWindow::DoAttach();
}

plat::TWinControl* TUiForm::CreateHostControl(HWND) {
    return new TWndForm(this);
}

bool TUiForm::DrawsEdge() const {
    if (Layeard()) return false;
    const plat::TForm* host = Form();
    return !(Application && host && Application->MainForm() == host);
}

int TUiForm::ShowModal() {
    if (!GetWnd()) CreateWnd(nullptr, poDefault);
    TForm* form = Form();
    return form ? form->ShowModal() : mrCancel;
}

// Attaching the current host again changes nothing and reports success. Otherwise the old hook
// comes off before an owned host is deleted, and the new host is marked as not owned, so a later
// switch will not delete it.
bool TUiForm::AttacheForm(TForm* aForm) {
    if (aForm == FWnd) return true;
    if (FWnd) {
        UnhookWindow();
        // Our own host has no other owner; an attached one keeps its own life.
        if (FOwnsHost) delete FWnd;
    }
    FWnd = aForm;
    FOwnsHost = false;
    FAttacheForm = aForm;
    return HookWindow();
}

void TUiForm::RemoveAll(bool Free) {
    if (FChilds.empty()) return;
    BeginUpdate();
    auto alive = AliveToken();
    // Going backwards keeps removals from shifting children not yet visited. One removal may take
    // others with it, hence the second bounds check. The title bar itself stays and is only
    // emptied below.
    for (int i = static_cast<int>(FChilds.size()) - 1; i >= 0 && *alive; --i) {
        if (i >= static_cast<int>(FChilds.size())) continue;
        TUiControl* c = FChilds[static_cast<size_t>(i)];
        if (c != FCaptionCtrl) RemoveChild(c, Free);
    }
    if (!*alive) return;
    if (FCaptionCtrl) FCaptionCtrl->RemoveAll(Free);
    EndUpdate();
}

void TUiForm::ShowMaskForm(TColor AColor, uint8_t Alpha) {
    HWND wnd = GetWnd();
    if (!FCanvas) return;
    const int s = GetShadowWidth();
    // Leaves the shadow uncovered: with a shadow of 10 and an outer size of 820 by 620, the mask
    // runs from 10,10 to 810,610.
    FCanvas->DrawRect(TRect{s, s, GetOuterWidth() - s, GetOuterHeight() - s}, AColor, true, Alpha, 0);
    if (!wnd) return;
    if (FLayeard) {
        UpdateLayer();
    } else {
        const TRect c = GetClientRect();
        InvalidateRect(wnd, &c, true);
    }
}

void TUiForm::GetWindowStyles(HWND Wnd, int& Style, int& ExStyle) {
    TUiWindow::GetWindowStyles(Wnd, Style, ExStyle);
    TUiMaxRestoreBtn* max = FCaptionCtrl ? FCaptionCtrl->BtnMax() : nullptr;
    // Only a visible maximise button adds these styles; without one, the inherited style loses
    // just WS_MAXIMIZEBOX.
    if (max && max->Visible())
        Style |= static_cast<int>(WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    else
        Style &= ~static_cast<int>(WS_MAXIMIZEBOX);
}

void TUiForm::WndProc(TMessage& M) {
    auto alive = AliveToken();
    switch (M.Msg) {
    case WM_ACTIVATE:
        if (FCaptionCtrl) {
            FCaptionCtrl->SetActived(LOWORD(M.WParam) != 0);
            if (FCaptionCtrl->Visible()) FCaptionCtrl->RePaint();
            if (!*alive) return;
        }
        break;
    case WM_SETTEXT:
        // Sets the drawer directly, because SetCaption could call SetWindowText again from inside
        // this message.
        if (FCaptionCtrl) FCaptionCtrl->Title()->SetText(M.LParam ? reinterpret_cast<const char*>(M.LParam) : "");
        break;
    case WM_NCHITTEST:
        if (FCaptionCtrl && FCaptionCtrl->Visible()) {
            const TPoint p = ScreenToClient({GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)});
            const TUiFormTitle* t = FCaptionCtrl;
            // Only bare title bar counts as caption; over a child the result is left alone so that
            // the buttons still get their clicks.
            if (t->GetBound().Contains(p.X, p.Y) && !t->ChildAt(p.X - t->Left(), p.Y - t->Top(), false))
                M.Result = HTCAPTION;
        }
        break;
    default: break;
    }
    TUiWindow::WndProc(M);
}

} // namespace pui
