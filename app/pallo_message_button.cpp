/*
 * Builds the caption-bar buttons on a shared base that adds the dot hidden at creation and
 * switches it through SetShowTip; the two derived buttons add just a name and a background
 * picture.
 */
#include "app/pallo_message_button.h"

#include "ui/pui/drawer.h"

namespace app {

using namespace pui;

void TPalloTipButton::DoCreate() {
    TUiButton::DoCreate();
    SetShowHint(true);
    FTip = LayerContent()->NewDrawer<TUiCircleDrawer>(20, 2, 7, 7, ulNone, TUiCtrlAlignSet{ulLeft, ulTop});
    FTip->FillColor().Color = plat::clRed;
    FTip->SetVisible(false);
}

bool TPalloTipButton::ShowTip() const {
    return FTip && FTip->Visible();
}

void TPalloTipButton::SetShowTip(bool Value) {
    // Without the drawer that DoCreate makes, the request is dropped, not remembered.
    if (!FTip) return;
    FTip->SetVisible(Value);
    RePaint();
}

bool TPalloTipButton::DoClick(int X, int Y) {
    const bool r = TUiButton::DoClick(X, Y);
    // Cleared after the inherited click, so a dot switched on during it goes too.
    SetShowTip(false);
    return r;
}

void TSupportButton::DoCreate() {
    TPalloTipButton::DoCreate();
    SetName("BtnSupport");
    Background()->SetResindex("support");
}

void TNewsButton::DoCreate() {
    TPalloTipButton::DoCreate();
    SetName("BtnNews");
    Background()->SetResindex("news");
}

} // namespace app
