// What the windowed and the windowless Kiv control bases share over their
// host base: the links to the form's decorator, the Kiv hint and the popup
// menu, and the property setters that repaint on a change.
#pragma once

#include "platform/vcl/controls.h"
#include "ui/KivUI/core.h"

namespace kiv {

namespace control_detail {
// The decorator a control placed on AParent takes from it, if any.
TKivFormComponent* ParentDDForm(plat::TWinControl* AParent);
} // namespace control_detail

template <class TBase>
class TKivControlLinks : public TBase {
public:
    using TBase::TBase;
    ~TKivControlLinks() override {
        this->Destroying();
        if (FDDForm) FDDForm->RemoveFreeNotification(this);
        if (FKivHint) FKivHint->RemoveFreeNotification(this);
        if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
    }

    void SetParent(plat::TWinControl* AParent) override {
        TBase::SetParent(AParent);
        if (!FDDForm)
            if (TKivFormComponent* dd = control_detail::ParentDDForm(AParent)) SetDDForm(dd);
    }

    // Repaints the control; each base says how.
    virtual void UpdateControlCanvas() {}

    void SetDDForm(TKivFormComponent* Value) { plat::SetFreeNotified(this, FDDForm, Value); }
    void SetKivHint(TKivHintComponent* Value) { plat::SetFreeNotified(this, FKivHint, Value); }
    void SetPopupMenu(TKivPopupComponent* Value) { plat::SetFreeNotified(this, FPopupMenu, Value); }
    TKivFormComponent* DDForm() const { return FDDForm; }
    TKivHintComponent* KivHint() const { return FKivHint; }
    TKivPopupComponent* PopupMenu() const { return FPopupMenu; }

protected:
    void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override {
        TBase::Notification(AComponent, Operation);
        if (Operation != plat::opRemove || AComponent == this) return;
        if (AComponent == FKivHint) FKivHint = nullptr;
        if (AComponent == FPopupMenu) FPopupMenu = nullptr;
        if (AComponent != FDDForm) return;
        FDDForm = nullptr;
        UpdateControlCanvas();
    }

    // The Kiv hint shows the control's hint in place of the host's; true when
    // it took the CM_HINTSHOW message.
    // Else the host's hint window shows it at the DPI factor of the
    // control's decorator.
    bool ShowKivHint(TMessage& M) {
        auto* info = reinterpret_cast<plat::THintInfo*>(M.LParam);
        if (info && FDDForm) info->HintScale = FDDForm->Dfactor();
        if (!FKivHint || !FKivHint->Active() || !info) return false;
        M.Result = 1;
        FKivHint->ShowHint(this, info->HintStr, info->CursorPos);
        return true;
    }

    // Sets a property's field and repaints when it changed; Then runs after the
    // field is set and before the repaint.
    template <class T, class U>
    void SetAndUpdate(T& Field, const U& Value) {
        SetAndUpdate(Field, Value, [] {});
    }
    template <class T, class U, class F>
    void SetAndUpdate(T& Field, const U& Value, F Then) {
        if (Field == Value) return;
        Field = Value;
        Then();
        UpdateControlCanvas();
    }

private:
    TKivFormComponent* FDDForm = nullptr;
    TKivHintComponent* FKivHint = nullptr;
    TKivPopupComponent* FPopupMenu = nullptr;
};

} // namespace kiv
