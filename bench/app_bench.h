#pragma once
// The program started inside a benchmark's process as its main does: the
// SDL window layer, the VCL host, the data module and the main form, with
// services that reach no network. PALLO_PROGRAM names the built program,
// beside which its data lies.
#include <filesystem>
#include <string>

#include "app/config.h"
#include "app/data_module.h"
#include "app/main_form.h"
#include "app/services/main_services.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"

namespace bench {

// Null when no display could be opened. OutPath, when given, becomes the
// output folder before the window shows.
inline app::TFrmKRTMain* StartProgramHere(const std::string& OutPath = {}) {
    plat::SetMainThread();
    std::string error;
    auto backend = plat::CreateSDLBackend(error);
    if (!backend) return nullptr;
    plat::InitWindowLayer(std::move(backend));
    plat::InitVcl();
    const std::string appPath = std::filesystem::path(PALLO_PROGRAM).parent_path().string() + "/";
    new app::TDataModule1(plat::Application, app::ThemeFolder(appPath));
    static app::TQuietMainFormServices services;
    auto* form = new app::TFrmKRTMain(plat::Application, appPath, services);
    form->FormCreate();
    if (!OutPath.empty()) {
        app::Config.OutPath = OutPath;
        std::filesystem::create_directories(OutPath);
    }
    form->Show();
    plat::ProcessMessages();
    return form;
}

} // namespace bench
