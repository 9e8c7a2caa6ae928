// The about box: product name, version, support address, home page, the
// policy links and a notice line; opened modally from the main menu.
#pragma once

#include <string>

#include "ui/pui/form.h"

namespace app {

// Defaults of the product links; the product key of the local machine's
// store overrides each by its value name.
inline constexpr const char* kMakerSite = "https://www.pallo.invalid";
inline constexpr const char* kMakerHostText = "www.pallo.invalid";
inline constexpr const char* kSupportEmail = "support@pallo.invalid";
inline constexpr const char* kMakerNotice = "Copyright (C) Pallosoft. All rights reserved.";

// Opens a support address: "mailto:" for an e-mail address, else as a web address.
void OpenSupportAddress(const std::string& AText);

class TFrmFRAbout : public pui::TUiForm {
public:
    pui::TUiLabel* lblverinfo = nullptr;
    pui::TUiLabel* lblsupport = nullptr;
    pui::TUiLabel* lblweb = nullptr;

protected:
    void DoCreate() override;
};

} // namespace app
