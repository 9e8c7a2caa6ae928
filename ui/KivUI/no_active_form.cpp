/*
 * Runs a popup that stays inactive and closes itself. CreateParams finds the owner's top-level
 * window and stores it in FParentHanle, which WndProc uses to keep that window's caption active.
 * WndProc answers activation and close messages itself and hands the rest to TForm, then closes
 * when the application loses activation and flips FFormShowing on visibility changes.
 */
#include "ui/KivUI/no_active_form.h"

namespace kiv {

using namespace plat;

TKivNoActiveForm::TKivNoActiveForm(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsNone);
    SetPosition(poDesigned);
}

void TKivNoActiveForm::CreateParams(TCreateParams& Params) {
    TForm::CreateParams(Params);
    // Set explicitly: the layer's other popup rules are only a fall-back.
    Params.ExStyle |= WS_EX_NOACTIVATE;
    HWND parent = nullptr;
    if (auto* form = dynamic_cast<TForm*>(Owner())) {
        parent = form->Handle();
    } else if (auto* ctrl = dynamic_cast<TWinControl*>(Owner())) {
        TWinControl* top = ctrl;
        while (top->Parent())
            top = top->Parent();
        parent = top->Handle();
    }
    if (parent) Params.Owner = parent;
    FParentHanle = parent;
}

void TKivNoActiveForm::WndProc(TMessage& M) {
    switch (M.Msg) {
    case WM_MOUSEACTIVATE: M.Result = MA_NOACTIVATE; return;
    case WM_ACTIVATE:
        // Keeps the owner's caption active while the drop-down has the mouse.
        if (FParentHanle && IsWindow(FParentHanle)) SendMessage(FParentHanle, WM_NCACTIVATE, LOWORD(M.WParam), 0);
        return;
    case WM_KIV_CLOSE_PRESS:
    case WM_KIV_CLOSE_OTHER:
    case WM_KIV_CLOSE_MOVED: Close(); return;
    case WM_KIV_CLOSE_CTRLDOWN:
        if (FAcceptMouseDown)
            Close();
        else
            FAcceptMouseDown = true;
        return;
    default: break;
    }
    // Copied first because the form's handlers can change M, and the form itself may be gone
    // afterwards, which the IsControlAlive test catches before a member is touched.
    UINT msg = M.Msg;
    WPARAM wparam = M.WParam;
    TForm::WndProc(M);
    if (!IsControlAlive(this)) return;
    if (msg == WM_ACTIVATEAPP && wparam == 0)
        Close();
    else if (msg == CM_VISIBLECHANGED)
        FFormShowing = !FFormShowing;
}

} // namespace kiv
