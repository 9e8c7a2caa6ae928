/*
 * Loads the theme into one resource set, keeps pointers to its named parts and shows message boxes
 * in that look. The first module made registers itself in DataModule1, and its destructor
 * withdraws it.
 */
#include "app/data_module.h"

#include <cstdio>

namespace app {

TDataModule1* DataModule1 = nullptr;

TDataModule1::TDataModule1(plat::TComponent* AOwner, const std::string& AThemeFolder) : TComponent(AOwner) {
    SetName("DataModule1");
    // Fills DamagedStreams as it reads, so the report below has to come after it.
    ursrcs1 = pui::UiLoadThemeFolder(this, AThemeFolder, &DamagedStreams);
    // The program still starts: the sets that were read, the built-in look for the rest.
    for (const std::string& damaged : DamagedStreams)
        std::fprintf(stderr, "pallo: damaged theme stream %s; its pictures, fonts or colours are not used\n",
                     damaged.c_str());
    ursrcs1->SetName("ursrcs1");
    // These lookups give null when the component is missing or of another type, so users of the
    // pointers must allow for that.
    drawGen = dynamic_cast<pui::TUiDrawables*>(FindComponent("drawGen"));
    drawDefault = dynamic_cast<pui::TUiDrawables*>(FindComponent("drawDefault"));
    udrwbls1 = dynamic_cast<pui::TUiDrawables*>(FindComponent("udrwbls1"));
    fontDefault = dynamic_cast<pui::TUiFonts*>(FindComponent("fontDefault"));
    colorDefault = dynamic_cast<pui::TUiColors*>(FindComponent("colorDefault"));
    if (!DataModule1) DataModule1 = this;
    StyleChange();
}

TDataModule1::~TDataModule1() {
    // A later module was never registered, so its end must not clear the first one's pointer.
    if (DataModule1 == this) DataModule1 = nullptr;
}

std::string ThemeFolder(const std::string& AAppPath) {
    // No separator is added: AAppPath must end with a slash.
    return AAppPath + "data/theme/";
}

int ShowThemedMessage(pui::TMsgDlgType MsgType, const std::string& Text, pui::TMsgDlgButtons Buttons,
                      plat::HWND Owner) {
    // Freed however the box ends, a raise from its loop included.
    pui::TUiPtr<pui::TUiMsgBox> box(pui::TUiControl::Create<pui::TUiMsgBox>());
    box->SetBtnFont("button");
    box->Background()->SetResindex("dialogbackground");
    pui::TUiPanel* bottom = box->Bottom();
    bottom->SetHeight(38);
    bottom->ChildMargins().Top = 7;
    bottom->ChildMargins().Bottom = 7;
    bottom->Background()->SetResindex("dialogBottom");
    return box->MsgDlg(Text, MsgType, Buttons, pui::mbOK, Owner);
}

} // namespace app
