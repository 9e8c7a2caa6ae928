// The skinned "Input text" dialog in which the user types the text of a text
// watermark and picks its font, size and colour: a form dressed by the Kiv
// standard form decorator, built from Kiv panels, labels, the skinned edit
// and the three pickers. One lives for the whole process.
#pragma once

#include <string>
#include <vector>

#include "app/designed_layout.h"
#include "platform/graphics/font.h"
#include "platform/vcl/forms.h"

namespace kiv {
class TKivStdForm;
class TKivPanel;
class TKivLabel;
class TKivEdit;
class TKivButton;
class TKivFontComboBox;
class TKivColorComboBox;
class TKivFontSizeCombobox;
} // namespace kiv

namespace app {

class TFrmInputText : public plat::TForm {
public:
    explicit TFrmInputText(plat::TComponent* AOwner);

    kiv::TKivStdForm* dfrm1 = nullptr;
    kiv::TKivPanel* pnltitle = nullptr;
    kiv::TKivLabel* lbltitle = nullptr;
    kiv::TKivEdit* edittitle = nullptr;
    kiv::TKivPanel* pnlvideo = nullptr;
    kiv::TKivLabel* lblFont = nullptr;
    kiv::TKivLabel* KivLabel2 = nullptr;
    kiv::TKivLabel* lblfsize = nullptr;
    kiv::TKivFontComboBox* cbbfonts = nullptr;
    kiv::TKivColorComboBox* cbb1 = nullptr;
    kiv::TKivFontSizeCombobox* cbbfontsize = nullptr;
    kiv::TKivPanel* pnlbottom = nullptr;
    kiv::TKivButton* btncreate = nullptr;
    kiv::TKivButton* btncancel = nullptr;

    void FormCreate();
    void FormShow();
    void FontPicked();
    void ColorPicked();

    // Presets the pickers and the text field from AFont and AText, shows the
    // dialog modally and on OK copies the choices back: true on OK.
    bool Execute(plat::TFont& AFont, std::string& AText);

    // Lays the dialog out at AFactor times its 96-dpi size: the client area,
    // every control's bounds and font.
    void ScaleTo(double AFactor);

private:
    TDesignedLayout FLayout;
};

// The process's dialog, made on first use (owned by the application object).
TFrmInputText* InputTextForm();
// Installs it as the editor's text dialog.
void InstallInputTextDialog();

} // namespace app
