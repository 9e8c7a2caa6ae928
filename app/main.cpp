// The program: one instance per settings folder, the window layer on SDL, the
// data module before any PUI window, the main form, the loop, then the main
// form's shutdown, which ends the process.
#include <cstdio>
#include <string>

#include "app/config.h"
#include "app/conver_list.h"
#include "app/data_module.h"
#include "app/frm_editor.h"
#include "app/main_form.h"
#include "app/single_instance.h"
#include "app/util/win_version.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sdl_parent.h"
#include "platform/rtl/files.h"
#include "platform/rtl/heap.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"
#include "platform/window/sdl_backend.h"
#include "platform/window/window.h"
#include "ui/pui/window.h"

int main() {
    plat::SetUpHeap();
    plat::RaiseOpenFileLimit();
    const std::string appPath = app::GetAppPath();
    // The lock guards the settings folder this start will use, wherever the
    // environment points. Any failure but a running instance lets this one
    // start; either is said, and so is a lock taken elsewhere.
    const app::TInstanceLockResult lock = app::LockSettingsInstance(app::GetDataPath(appPath));
    if (const std::string note = app::InstanceLockNote(lock); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    if (lock.State == app::TInstanceLock::Held) return 0;

    pui::DefaultLayeard = !app::IsWin10OrLater();
    plat::SetMainThread();
    std::string error;
    plat::TSDLBackendOptions video;
    // An X11 program whatever SDL_VIDEODRIVER says (some keep "wayland" for
    // their games): the desktop's dialogs and the window hints are X11 ones.
    video.VideoDriver = "x11";
    auto backend = plat::CreateSDLBackend(error, video);
    if (!backend) {
        std::fprintf(stderr, "pallo: %s\n", error.c_str());
        return 1;
    }
    plat::InitWindowLayer(std::move(backend));
    plat::UseSDLWindowsAsDesktopParents();
    plat::InitVcl();
    app::InstallQuitHandler();

    app::StartupLog("theme " + app::ThemeFolder(appPath));
    new app::TDataModule1(plat::Application, app::ThemeFolder(appPath));

    static app::TDefaultMainFormServices services;
    auto* form = new app::TFrmKRTMain(plat::Application, appPath, services);
    plat::Application->SetMainForm(form);
    form->OnFirstPresent = [] {
        app::StartupLog("ready");
        app::SignalReady();
    };
    app::InstallEditorHooks();
    form->FormCreate();
    // The PUI window shows the form at the place and size it has laid out.
    plat::Application->SetShowMainForm(false);
    form->Show();
    plat::Application->Run();
    form->FormDestroy();
    return 0;
}
