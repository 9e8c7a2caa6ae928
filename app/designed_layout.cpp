/*
 * Takes a snapshot of a form's client size and its controls' bounds and font heights, then writes
 * scaled copies of that snapshot back; Remember has to come before ScaleTo.
 */
#include "app/designed_layout.h"

#include "ui/KivUI/form_dpi.h"

namespace app {

void TDesignedLayout::Remember(plat::TForm* AForm, plat::TWinControl* AParent) {
    FForm = AForm;
    FClientWidth = AForm->ClientWidth();
    FClientHeight = AForm->ClientHeight();
    FDesigned.clear();
    FFactor = 1.0;
    RememberControls(AParent);
}

void TDesignedLayout::RememberControls(plat::TWinControl* AParent) {
    for (int i = 0; i < AParent->ControlCount(); ++i) {
        plat::TControl* c = AParent->Controls(i);
        // The pointer is borrowed: the control must live as long as ScaleTo may be called.
        FDesigned.push_back({c, c->BoundsRect(), c->Font().Height()});
        if (auto* w = dynamic_cast<plat::TWinControl*>(c)) RememberControls(w);
    }
}

bool TDesignedLayout::ScaleTo(double AFactor) {
    if (!FForm || AFactor <= 0 || AFactor == FFactor) return false;
    FFactor = AFactor;
    // Held off so that no control is realigned between two assignments.
    FForm->DisableAlign();
    for (const TDesigned& d : FDesigned) {
        d.Control->SetBoundsRect(kiv::DpiScaleRect(d.Bounds, AFactor));
        d.Control->Font().SetHeight(kiv::DpiScaleValue(d.FontHeight, AFactor));
    }
    FForm->SetClientSize(kiv::DpiScaleValue(FClientWidth, AFactor), kiv::DpiScaleValue(FClientHeight, AFactor));
    FForm->EnableAlign();
    return true;
}

} // namespace app
