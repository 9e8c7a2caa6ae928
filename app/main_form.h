// The VCL main form: it owns the Kiv managers the skinned dialogs read, loads
// the settings and languages, hosts the PUI main window in its own native
// window, passes drops and the services' messages on, and ends the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/services/main_services.h"
#include "platform/vcl/forms.h"

namespace kiv {
class TKivColorManager;
class TKivSkinManager;
class TKivCaptionHintManager;
} // namespace kiv

namespace app {

class TKRTMain;

constexpr plat::UINT WM_NEWS_READY = 3475;
constexpr plat::UINT WM_SUPPORT_UNREAD = 3476;
// Posted after the first present when the settings will not keep this run's
// changes, or those of the last run were lost.
constexpr plat::UINT WM_SETTINGS_WARNING = 3477;
// Posted by the first paint, which comes before the window is mapped: the
// window is on the screen once it is handled.
constexpr plat::UINT WM_FIRST_SHOWN = 3478;

// How the program ends after saving: _exit by default; tests record the code.
using TProcessEnd = std::function<void(int ExitCode)>;
void SetProcessEnd(TProcessEnd AEnd);
void EndProcess(int ExitCode);

// PALLO_DEBUG set: start-up lines on stderr.
bool StartupDebug();
void StartupLog(const std::string& ALine);

class TFrmKRTMain : public plat::TForm {
public:
    // AAppPath: the program's folder with its trailing "/" (GetAppPath() in the program).
    TFrmKRTMain(plat::TComponent* AOwner, const std::string& AAppPath, IMainFormServices& AServices);
    ~TFrmKRTMain() override;

    kiv::TKivColorManager* KivColorManager1 = nullptr;
    kiv::TKivSkinManager* KivSkinManager1 = nullptr;
    kiv::TKivCaptionHintManager* KivCaptionHintManager1 = nullptr;
    TKRTMain* dfrm1 = nullptr;
    std::vector<std::string> Langs;

    void FormCreate();
    // The Kiv dialogs' standard texts (caption-button hints, dialog buttons,
    // the edit menu) in the language; once, while the main window is built.
    void Localize();
    // Shows the main window, centred on the primary work area.
    void Show();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    // Saves the settings, frees the window and ends the process.
    void FormDestroy();
    // Called once, as the main window is on the screen with its first picture.
    std::function<void()> OnFirstPresent;

    static constexpr int kClientWidth = 954;
    static constexpr int kClientHeight = 561;

private:
    void HookMessages();
    std::string FAppPath;
    IMainFormServices& FServices;
    int FHookId = 0;
    bool FPresented = false;
    // What the user is to hear about the settings once the window shows, in
    // the language set: an unreadable file or folder, a save the last run lost.
    void CollectStartWarnings(TSettingsFile ASettings);
    // Saves the settings once; a failure is told in a box (ACanTell) or to the next start.
    void SaveSettingsAtExit(bool ACanTell);
    // Says how many of the user's own formats could not be kept, once: in a
    // box (ACanTell) or on stderr.
    void TellUnkeptFormatsAtExit(bool ACanTell);
    std::string FStartWarning; // said once, after the first present
    bool FSaveTold = false;    // the user heard why the settings are not saved
    bool FFormatsTold = false; // the user heard which formats are not kept
};

// Writes one line to the descriptor named by PALLO_READY_FD, once, and closes it.
void SignalReady();

} // namespace app
