// The program's one PUI resource set, made at start before any PUI window so
// that it becomes the toolkit's default, and the themed message box through
// which the program shows its messages.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/resource.h"

namespace app {

class TDataModule1 : public plat::TComponent {
public:
    // Reads the theme's "Items" streams from AThemeFolder; a missing or
    // damaged stream leaves its set empty (a damaged one is named on stderr).
    TDataModule1(plat::TComponent* AOwner, const std::string& AThemeFolder);
    ~TDataModule1() override;

    pui::TUiResources* Resource() const { return ursrcs1; }
    // The look never changes at run time.
    void StyleChange() {}

    pui::TUiResources* ursrcs1 = nullptr;
    pui::TUiDrawables* drawGen = nullptr;
    pui::TUiDrawables* drawDefault = nullptr;
    pui::TUiDrawables* udrwbls1 = nullptr;
    pui::TUiFonts* fontDefault = nullptr;
    pui::TUiColors* colorDefault = nullptr;
    // "<file>: <reason>" of each stream that could not be read.
    std::vector<std::string> DamagedStreams;
};

// The data module of the process: the first one made, while it lives.
extern TDataModule1* DataModule1;

// Where the build and the installation put the theme's streams: AAppPath + "data/theme/".
std::string ThemeFolder(const std::string& AAppPath);

// Shows a PUI message box over Owner (the active form for none) and returns
// the modal result of the button pressed (mrCancel when the box is closed).
int ShowThemedMessage(pui::TMsgDlgType MsgType, const std::string& Text, pui::TMsgDlgButtons Buttons,
                      plat::HWND Owner = nullptr);

} // namespace app
