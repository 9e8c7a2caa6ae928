// What the program's fixed-size dialogs share.
#pragma once

#include <string>

#include "app/data_module.h"
#include "platform/vcl/forms.h"
#include "ui/pui/form.h"

namespace app {

// Ends a modal dialog with AResult.
inline void CloseWith(pui::TUiForm* AForm, int AResult) {
    if (plat::TForm* f = AForm->Form()) f->SetModalResult(AResult);
}

// The main form's window, the owner of a dialog (null before it exists).
inline plat::HWND MainFormWnd() {
    plat::TCustomForm* main = plat::Application ? plat::Application->MainForm() : nullptr;
    return main && main->HandleAllocated() ? main->Handle() : nullptr;
}

// A dialog of a fixed size on the program's resources: no minimise or
// maximise button, and its close button cancels.
inline void SetUpDialogForm(pui::TUiForm* AForm, const std::string& AName, int AWidth, int AHeight) {
    AForm->SetName(AName);
    AForm->SetWidth(AWidth);
    AForm->SetHeight(AHeight);
    AForm->SetSizeable(false);
    if (DataModule1) AForm->SetResource(DataModule1->Resource());
    AForm->Background()->SetResindex("dialogbackground");
    pui::TUiFormTitle* bar = AForm->CaptionCtrl();
    if (bar->BtnMin()) bar->BtnMin()->SetVisible(false);
    if (bar->BtnMax()) bar->BtnMax()->SetVisible(false);
    if (bar->BtnClose()) bar->BtnClose()->OnClick = [AForm](plat::TObject*) { CloseWith(AForm, plat::mrCancel); };
}

} // namespace app
