/*
 * Runs the main form from construction to the end of the process: it loads settings and language,
 * builds the PUI window, handles window messages and saves on the way out. The form supplies the
 * handle and the message hook, while dfrm1 is the window that is shown. FormCreate has to run
 * before Show, and FormDestroy closes the sequence by ending the process. Start warnings collect
 * in FStartWarning and wait for the first paint. The settings save and the formats note are tried
 * in both FormClose and FormDestroy, and two flags keep the user from being told twice.
 */
#include "app/main_form.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "app/compress_settings.h"
#include "app/config.h"
#include "app/data_module.h"
#include "app/format_picker.h"
#include "app/frm_editor.h"
#include "app/language.h"
#include "app/main_window.h"
#include "jobs/format_opt.h"
#include "platform/window/window.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/color_manager.h"
#include "ui/KivUI/skin_file.h"
#include "ui/KivUI/skin_manager.h"

namespace app {

namespace {

// The default leaves through _exit, which skips static destructors and exit handlers. It does not
// flush stdio either, hence the fflush before it.
TProcessEnd& ProcessEnd() {
    static TProcessEnd end = [](int Code) {
        std::fflush(nullptr);
        _exit(Code);
    };
    return end;
}

} // namespace

// A null AEnd puts the default back, so EndProcess always has something to call.
void SetProcessEnd(TProcessEnd AEnd) {
    ProcessEnd() = AEnd ? std::move(AEnd) : [](int Code) {
        std::fflush(nullptr);
        _exit(Code);
    };
}

// With the default nothing after the call runs; it comes back only if a handler given to
// SetProcessEnd returns.
void EndProcess(int ExitCode) {
    ProcessEnd()(ExitCode);
}

// Off when the variable is unset, empty or exactly "0"; other values, even "no", turn it on.
bool StartupDebug() {
    const char* v = std::getenv("PALLO_DEBUG");
    return v && *v && std::string(v) != "0";
}

void StartupLog(const std::string& ALine) {
    if (StartupDebug()) std::cerr << "pallo: " << ALine << std::endl;
}

void SignalReady() {
    // One shot, because the descriptor is closed below and its number may belong to another file
    // by a second call.
    static bool done = false;
    if (done) return;
    done = true;
    const char* v = std::getenv("PALLO_READY_FD");
    if (!v || !*v) return;
    char* end = nullptr;
    const long fd = std::strtol(v, &end, 10);
    // Trailing characters such as "5x" and numbers outside 0 to 65535 are refused, so a malformed
    // value leaves descriptors untouched.
    if (*end || fd < 0 || fd > 65535) return;
    static const char line[] = "ready\n";
    // Six bytes, without the terminating zero. The result is ignored, as the start does not depend
    // on a reader.
    [[maybe_unused]] ssize_t n = write(static_cast<int>(fd), line, sizeof line - 1);
    // Closing lets a reader at the other end of a pipe see the end of the data.
    close(static_cast<int>(fd));
}

TFrmKRTMain::TFrmKRTMain(plat::TComponent* AOwner, const std::string& AAppPath, IMainFormServices& AServices)
    : TForm(AOwner), FAppPath(AAppPath), FServices(AServices) {
    // The managers come first, so they are the defaults the Kiv dialogs read.
    KivColorManager1 = new kiv::TKivColorManager(this);
    // The Kiv dialogs' theme: a dark caption like the main window's, white
    // boxes, drop-downs, menus and hints over a button-face main ground.
    KivColorManager1->Caption()->SetNormal(0x534C4A);
    // The same colour as the normal state, so the caption looks alike with and without focus.
    KivColorManager1->Caption()->SetActive(0x534C4A);
    kiv::TKivFormColor* forms = KivColorManager1->Form();
    forms->SetMsg(plat::clWhite);
    forms->SetDrop(plat::clWhite);
    forms->SetMenu(plat::clWhite);
    forms->SetHint(plat::clWhite);
    forms->SetMain(plat::clBtnFace);
    KivSkinManager1 = new kiv::TKivSkinManager(this);
    KivCaptionHintManager1 = new kiv::TKivCaptionHintManager(this);
    const std::string skin = AAppPath + "data/main.kkn";
    // A skin that is missing or broken must not stop the start, so the failure goes to the log
    // only.
    try {
        KivSkinManager1->LoadSkinFile(skin);
        StartupLog("skin " + skin + ": " + std::to_string(KivSkinManager1->Count()) + " items");
    } catch (const std::exception& e) {
        // The dialogs fall back to their built-in pictures.
        StartupLog("skin " + skin + " not loaded: " + e.what());
    }
    SetCaption(kProductName);
    SetBorderStyle(plat::bsNone);
    Constraints().SetMinWidth(970);
    Constraints().SetMinHeight(600);
    // Both handlers capture this and are stored in the form itself, so they do not outlive it.
    OnCloseQuery = [this](plat::TObject*, bool& CanClose) { FormCloseQuery(CanClose); };
    OnClose = [this](plat::TObject*, plat::TCloseAction&) { FormClose(); };
}

// Covers a form destroyed without FormDestroy. After FormDestroy both members are zero, so nothing
// is released twice.
TFrmKRTMain::~TFrmKRTMain() {
    if (FHookId) plat::RemoveWindowProc(Handle(), FHookId);
    if (dfrm1) dfrm1->Free();
}

void TFrmKRTMain::FormCreate() {
    InitConfigPaths(Config, FAppPath);
    StartupLog("program folder " + Config.AppPath);
    StartupLog("data folder " + Config.DataPath + ", settings " + Config.ConfigFile);
    // Listed before LoadConfig, which takes the list as an argument.
    Langs = InitLangs(Config.AppPath);
    StartupLog("languages in " + LanguageFolder(Config.AppPath) + ": " + std::to_string(Langs.size()));
    const TSettingsFile settings = LoadConfig(Config, Langs);
    FServices.ReportInstall(Config);

    // A reference to the current format, so the assignments below change it in place before the
    // window is made.
    jobs::TCustomFmt& fmt = jobs::CurrentFmt();
    fmt.Title = "Auto";
    fmt.Ext = ".MP4";
    fmt.enableVideo = fmt.enableAudio = true;
    fmt.AudioFmt.AudioEnc = fmt.AudioFmt.Channel = fmt.AudioFmt.SampleRate = fmt.AudioFmt.AudioBitrate = "";
    fmt.VideoFmt.Title = fmt.VideoFmt.Resolution = fmt.VideoFmt.VideoEnc = fmt.VideoFmt.VideoBitrate = "";

    JobPageHooks().ShowFormatPicker = ShowFormatPicker;
    JobPageHooks().ShowCompressDialog = ShowCompressDialog;
    dfrm1 = pui::TUiControl::Create<TKRTMain>();
    // FServices is held by reference and reached from callbacks, so the services must outlive the
    // form and its window.
    dfrm1->OnNewsClick = [this](plat::TObject*) { FServices.NewsClick(); };
    dfrm1->OnSupportClick = [this](plat::TObject*) { FServices.SupportClick(); };
    dfrm1->Langs = Langs;
    dfrm1->Init();
    Localize();
    StartupLog("language " + Config.Language + " from " + CurrentLangFile());
    CollectStartWarnings(settings);
    // Centred at the monitor's scale, wholly inside its work area.
    dfrm1->PlaceWindow(nullptr, plat::poScreenCenter);
    Handle(); // the PUI window hooks a window that exists
    dfrm1->AttacheForm(this);
    // Read after PlaceWindow, so the Kiv dialogs start at the scale the placed window has.
    // WM_DPICHANGED keeps it up to date later.
    KivSkinManager1->SetDfactor(dfrm1->Dfactor());
    HookMessages();
    FServices.AttachMainForm(this);

    FServices.InitSupport(Handle());
    plat::DragAcceptFiles(Handle(), true);
    FServices.StartUpdateCheck(false);
    // Begun after HookMessages, so a WM_NEWS_READY that reaches this handle finds its case in the
    // hook.
    FServices.StartNewsCheck(Handle());
}

// Gathers the warnings without showing them, since the window is not up yet; the first paint leads
// to the box.
void TFrmKRTMain::CollectStartWarnings(TSettingsFile ASettings) {
    bool savesFail = false;
    const std::string folder = SettingsFolderWarning(Config, &savesFail);
    // The exit save cannot succeed: no second word about it.
    FSaveTold = ASettings == TSettingsFile::Unreadable || savesFail;
    // Empty texts are left out and the others are parted by a blank line: "A", "" and "B" give
    // "A", an empty line, then "B", in one box.
    for (const std::string& text :
         {SettingsFileWarning(ASettings, ConfigFileName(Config.DataPath)), folder, TakeUnsavedSettingsNote()})
        if (!text.empty()) FStartWarning += (FStartWarning.empty() ? "" : "\n\n") + text;
}

// Sets the texts of the Kiv dialogs. They are read once here, so a later change of language
// reaches those dialogs only when this runs again.
void TFrmKRTMain::Localize() {
    auto& btn = KivCaptionHintManager1->BtnCaptionSet();
    btn.SetBtnClose(ReadLangText("GUI", "ButtonClose", "Close"));
    btn.SetBtnYes(ReadLangText("GUI", "ButtonYes", "Yes"));
    btn.SetBtnNo(ReadLangText("GUI", "ButtonNo", "No"));
    btn.SetBtnOk(ReadLangText("GUI", "ButtonOK", "OK"));
    btn.SetBtnCancel(ReadLangText("GUI", "ButtonCancel", "Cancel"));
    auto& hint = KivCaptionHintManager1->FormBtnHintSet();
    hint.SetMin(ReadLangText("GUI", "ButtonMinimize", "Minimize"));
    hint.SetMax(ReadLangText("GUI", "ButtonMaximize", "Maximize"));
    hint.SetClose(ReadLangText("GUI", "ButtonClose", "Close"));
    hint.SetRestore(ReadLangText("GUI", "ButtonRestore", "Restore"));
    hint.SetMenu(ReadLangText("GUI", "ButtonMenu", "Menu"));
    hint.SetSkin(ReadLangText("GUI", "ButtonSkin", "Change Theme"));
    auto& edit = KivCaptionHintManager1->EditCaptionSet();
    edit.SetCopy(ReadLangText("Edit", "pmCopy", "Copy"));
    edit.SetCut(ReadLangText("Edit", "pmCut", "Cut"));
    edit.SetPaste(ReadLangText("Edit", "pmPaste", "Paste"));
    edit.SetSelAll(ReadLangText("Edit", "pmselectall", "Select all"));
    edit.SetDelete(ReadLangText("Edit", "pmDelete", "Delete"));
    edit.SetUndo(ReadLangText("Edit", "pmundo", "Undo"));
}

// Shows the PUI window in place of the form. Before FormCreate and after FormDestroy there is
// none, and the call does nothing.
void TFrmKRTMain::Show() {
    if (!dfrm1) return;
    dfrm1->Show();
}

void TFrmKRTMain::HookMessages() {
    // Pushed after the PUI window's own procedure, so it sees every message first.
    FHookId = plat::PushWindowProc(Handle(),
                                   [this](plat::HWND Wnd, plat::UINT Msg, plat::WPARAM W, plat::LPARAM L,
                                          const plat::TWndProcNext& Next) -> plat::LRESULT {
                                       switch (Msg) {
                                       // Sent, not posted, so the drop is handled before this
                                       // returns and its result goes back to the sender. A case
                                       // that returns without Next keeps the message from the
                                       // procedures below.
                                       case plat::WM_DROPFILES: return plat::SendMessage(Wnd, WM_FILES_DROPPED, W, L);
                                       case plat::WM_DPICHANGED: {
                                           // The PUI window handles the change first, then the
                                           // skin takes the new scale.
                                           const plat::LRESULT r = Next(Msg, W, L);
                                           // The high word of W is the vertical DPI, and 96 is
                                           // scale 1: W of 0x00900090 gives 144 / 96 = 1.5.
                                           KivSkinManager1->SetDfactor(((W >> 16) & 0xFFFF) / 96.0);
                                           return r;
                                       }
                                       case WM_NEWS_READY: {
                                           // Asked before the button is tested, so the news is
                                           // taken even when there is no button to mark.
                                           const bool news = FServices.TakeNews();
                                           if (dfrm1 && dfrm1->BtnNews) dfrm1->BtnNews->SetShowTip(news);
                                           return 0;
                                       }
                                       case WM_SUPPORT_UNREAD: {
                                           const bool unread = FServices.HasUnreadSupport();
                                           if (dfrm1 && dfrm1->BtnSupport) dfrm1->BtnSupport->SetShowTip(unread);
                                           return 0;
                                       }
                                       case WM_SETTINGS_WARNING: {
                                           // Emptied before the box opens, because its modal loop
                                           // handles messages and a second WM_SETTINGS_WARNING
                                           // must find nothing. The clear is needed since a
                                           // moved-from string has no specified content.
                                           const std::string text = std::move(FStartWarning);
                                           FStartWarning.clear();
                                           if (!text.empty())
                                               ShowThemedMessage(pui::mtWarning, text, pui::TMsgDlgButtons{pui::mbOK},
                                                                 Handle());
                                           return 0;
                                       }
                                       case plat::WM_PAINT: {
                                           // Paints first. The message below is posted, so it is
                                           // handled after this paint has returned, and FPresented
                                           // limits it to the first one.
                                           const plat::LRESULT r = Next(Msg, W, L);
                                           if (!FPresented) {
                                               FPresented = true;
                                               plat::PostMessage(Wnd, WM_FIRST_SHOWN);
                                           }
                                           return r;
                                       }
                                       case WM_FIRST_SHOWN:
                                           if (OnFirstPresent) OnFirstPresent();
                                           // Over the window, once it shows.
                                           if (!FStartWarning.empty()) plat::PostMessage(Wnd, WM_SETTINGS_WARNING);
                                           return 0;
                                       default: return Next(Msg, W, L);
                                       }
                                   });
}

// CanClose is only ever set to false here; when neither test applies, the caller's value stands.
void TFrmKRTMain::FormCloseQuery(bool& CanClose) {
    if (dfrm1 && dfrm1->IsLoading()) {
        // As Cancel: the loading stops after the file at hand and the window
        // stays with every row added so far; a close once it has stopped ends.
        dfrm1->StopLoading();
        CanClose = false;
        return;
    }
    if (dfrm1 && !dfrm1->CanClose()) {
        ShowThemedMessage(pui::mtInformation, ReadLangText("Message", "IsWorking", ""), pui::TMsgDlgButtons{pui::mbOK},
                          Handle());
        CanClose = false;
    }
}

void TFrmKRTMain::FormClose() {
    if (Config.FirstTimeRun) FServices.ShowFeedbackForm();
    // Saved here too, while a box can still be shown (once the loop ends, a
    // modal loop ends at once): a failure is told before the program goes.
    // FormDestroy saves again, for an end that came without a close.
    SaveSettingsAtExit(true);
    TellUnkeptFormatsAtExit(true);
}

void TFrmKRTMain::TellUnkeptFormatsAtExit(bool ACanTell) {
    // Asks for an existing picker, so none is created at exit just to learn that it has nothing to
    // tell.
    TDeviceListWnd* picker = FormatPickerIfMade();
    if (FFormatsTold || !picker) return;
    const std::string note = picker->UnkeptFormatsNote();
    if (note.empty()) return;
    // Set only once there is a note, so an empty first pass in FormClose leaves FormDestroy free
    // to report. Setting it before the box keeps a nested call quiet.
    FFormatsTold = true;
    if (ACanTell)
        ShowThemedMessage(pui::mtError, note, pui::TMsgDlgButtons{pui::mbOK}, Handle());
    else
        std::fprintf(stderr, "pallo: %s\n", note.c_str());
}

// Saves on every call; FSaveTold limits only the telling. If the save fails at close, FormClose
// shows the box, and FormDestroy tries again and at most logs.
void TFrmKRTMain::SaveSettingsAtExit(bool ACanTell) {
    std::string reason;
    if (SaveConfig(Config, &reason)) return;
    const std::string file = ConfigFileName(Config.DataPath);
    StartupLog("settings not written to " + file + ": " + reason);
    if (FSaveTold) return;
    FSaveTold = true;
    if (ACanTell)
        ShowThemedMessage(pui::mtError,
                          ReadLangText("Message", "settingsnotsaved", "The settings could not be saved:") + "\n" +
                              file + "\n" + reason,
                          pui::TMsgDlgButtons{pui::mbOK}, Handle());
    // An end asked by the session (a termination signal) has no box to wait
    // on: the next start tells.
    else if (!KeepUnsavedSettingsNote(file, reason))
        std::fprintf(stderr, "pallo: the settings could not be saved to %s: %s\n", file.c_str(), reason.c_str());
}

// The order matters: settings are saved while Config is in use, the hook goes before the window it
// refers to, and the process ends last.
void TFrmKRTMain::FormDestroy() {
    SaveSettingsAtExit(false);
    Langs.clear();
    if (FHookId) {
        plat::RemoveWindowProc(Handle(), FHookId);
        // Zeroed so that the destructor does not remove the hook again.
        FHookId = 0;
    }
    // The picker writes its custom formats and goes before its parent window.
    TellUnkeptFormatsAtExit(false);
    FreeFormatPicker();
    if (dfrm1) {
        dfrm1->Free();
        dfrm1 = nullptr;
    }
    DeleteTextWatermarkFiles();
    FServices.EndWorkers();
    std::fflush(nullptr);
    // The default end does not return, so the form's destructor is not reached. Under a
    // replacement that returns, main goes on to its own return.
    EndProcess(0);
}

} // namespace app
