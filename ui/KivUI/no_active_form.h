// The drop-down form of the Kiv controls: a borderless popup that never takes
// activation or the keys from the form that opened it. The opener's form
// decorator closes it by posting WM_USER+1 to WM_USER+4.
#pragma once

#include "platform/vcl/forms.h"

namespace kiv {

constexpr plat::UINT WM_KIV_CLOSE_PRESS = plat::WM_USER + 1;    // a press on the owner form
constexpr plat::UINT WM_KIV_CLOSE_OTHER = plat::WM_USER + 2;    // another drop-down opened
constexpr plat::UINT WM_KIV_CLOSE_CTRLDOWN = plat::WM_USER + 3; // a control was pressed
constexpr plat::UINT WM_KIV_CLOSE_MOVED = plat::WM_USER + 4;    // the owner window moved

class TKivNoActiveForm : public plat::TForm {
public:
    explicit TKivNoActiveForm(plat::TComponent* AOwner);

    // False lets the next WM_USER+3 pass once (and sets it back to true).
    bool AcceptMouseDown() const { return FAcceptMouseDown; }
    void SetAcceptMouseDown(bool Value) { FAcceptMouseDown = Value; }
    // Flips on every visibility change, so true while shown.
    bool FormShowing() const { return FFormShowing; }
    // The owner's top-level window: WM_NCACTIVATE goes there.
    plat::HWND ParentHandle() const { return FParentHanle; }

    plat::TNotifyEvent OnMouseLeave;

    void CreateParams(plat::TCreateParams& Params) override;
    void WndProc(plat::TMessage& Message) override;

private:
    bool FAcceptMouseDown = true;
    bool FFormShowing = false;
    plat::HWND FParentHanle = nullptr;
};

} // namespace kiv
