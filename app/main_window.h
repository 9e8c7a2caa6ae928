// The window the user works in: a tall caption bar with the menu, support and
// news buttons, the logo and four tabs; the job pages; the bottom bar with the
// output format, the output folder, the add-files button and Convert. Files
// added or dropped are probed on a worker behind a wait window.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/conver_list.h"
#include "app/pallo_message_button.h"
#include "ui/pui/form.h"
#include "ui/pui/popupmenu.h"

namespace app {

// The main window's private messages.
constexpr plat::UINT WM_LOAD_FAILED = 37939;   // sent; wParam: const std::string* (the file name), lParam: const std::string* (why, may be empty)
constexpr plat::UINT WM_FILE_LOADED = 37940;   // posted; payload: the probed files, in order
constexpr plat::UINT WM_FILES_DROPPED = 37941; // sent; wParam: HDROP
constexpr plat::UINT WM_TAKE_DROPS = 37942;    // posted: files dropped meanwhile can be taken now

// Pictures are refused by the upper-cased extension (with its dot) found in this text.
inline constexpr const char* kPictureExts = "*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;*.SVG;";
// The open dialog's filter.
extern const char* const kOpenFilesFilter;
// True when AFile is refused as a picture: its upper-cased extension occurs in
// kPictureExts. A name without an extension is no picture.
bool IsRefusedPicture(const std::string& AFile);
// The loading counter: the first "%d" of AFormat takes A, the second B.
std::string FormatCounter(const std::string& AFormat, int A, int B);

class TKRTMain : public pui::TUiForm {
public:
    // The wait window's client: the file being loaded, the counter, the bar and Cancel.
    class TLoadingCtrl : public pui::TUiContainer {
    public:
        std::atomic<bool> stoped{false};
        pui::TUiLabel* lblname = nullptr;
        pui::TUiLabel* lblhint = nullptr;
        pui::TUiProgress* pg = nullptr;
        pui::TUiButton* btnCancel = nullptr;
        const std::vector<std::string>* files = nullptr;

    protected:
        void DoCreate() override;
    };

    // The logo of the caption bar: "TiltleLogo" of the default resource set.
    class TFrmLogo : public pui::TUiCustomDrawer {
    public:
        std::unique_ptr<pui::TUiCustomDrawer> NewInstance() const override { return std::make_unique<TFrmLogo>(); }
        void Draw(pui::TUiCanvas& p, const pui::TRect& CanvasRect, pui::TUiStatus us, pui::TUiDpi ud) override;
        pui::TSize CalculateSize(pui::TUiCanvas* p) override;
    };

    pui::TUiContainer* PnlWork = nullptr;
    pui::TUiButton* TabMerge = nullptr;
    pui::TUiButton* TabCompress = nullptr;
    pui::TUiButton* TabConvert = nullptr;
    pui::TUiButton* TabCompleted = nullptr;
    pui::TUiButton* BtnMenu = nullptr;
    TSupportButton* BtnSupport = nullptr;
    TNewsButton* BtnNews = nullptr;
    pui::TUiLabel* edtfolder = nullptr;
    pui::TUiButton* btnconvert = nullptr;
    pui::TUiButton* btnAdd = nullptr;
    std::map<TConverPageType, TListPage*> pages;
    TConverPageType FCurPage = WpVConvert;
    pui::TUiLabel* edtCurCfg = nullptr;
    pui::TUiContainer* pnlFormat = nullptr;
    pui::TUiButton* BtnFormat = nullptr;
    pui::TUiPanel* pnlBottom = nullptr;

    // After Create<TKRTMain>(): the first tab, the output folder, the language and the texts.
    void Init();
    // No convert, compress or merge page is working.
    bool CanClose() const;
    // Files are being loaded behind the wait window.
    bool IsLoading() const { return FLoading != nullptr; }
    // Stops a loading as its Cancel does: the file at hand is not added and
    // the rows added so far stay.
    void StopLoading();
    TListPage* CurPage() const;
    // The convert, compress or merge page shown; null on the Completed tab.
    TConverList* CurConverList() const;
    TFinishedList* CompletedPage() const;
    void UpdateConvertButton(TListPage* page);
    // The format for new jobs, and on answer Yes for every row of the page.
    void FormatClick();
    // Opens the open-files dialog (owner: this window) and loads the files chosen.
    void AddFilesClick();
    void SelectFolderClick();
    // Drops on the current page are loaded; those on the Completed tab or
    // outside the page are told as not added. Dropped while the window is
    // busy under a modal one (a load, a box), they wait for it in turn.
    void FilesDropped(plat::HDROP Drop);
    // The worker behind the wait window; returns when done or cancelled,
    // then takes the files dropped meanwhile.
    void LoadFilesWithProgress(const std::vector<std::string>& names);
    // Drops not taken yet.
    size_t WaitingDrops() const { return FDrops.size(); }

    // The main menu (main_menu.cpp): built once while the window is translated.
    pui::TUiPtr<pui::TUiPopupMenu> pmsys;
    // Base names of the language files, as the main form lists them.
    std::vector<std::string> Langs;
    void BuildMainMenu();
    // Opens the menu below the menu button's left edge.
    void BtnMenuClick();
    // Sender: the chosen item.
    void MenuSelected(plat::TObject* Sender);
    // The product key's value AValueName as an address, else ADefault.
    void OpenProductLink(const std::string& AValueName, const std::string& ADefault);
    // Builds the about box and shows it modally.
    void ShowAbout();
    // Runs instead of the modal about box when set (tests look at the box).
    std::function<void(pui::TUiForm*)> OnAboutShown;

    // Support and news clicks reach the host form through these.
    plat::TNotifyEvent OnSupportClick;
    plat::TNotifyEvent OnNewsClick;
    // Called once a wait window exists (tests reach its Cancel through it).
    std::function<void(TLoadingCtrl*)> OnLoadingShown;
    // Inside the loader's call on the UI thread, once the counter shows file Index.
    std::function<void(TLoadingCtrl*, int Index)> OnLoadingFile;
    // On a loader worker, before (Probed false) and after it probes file Index.
    std::function<void(int Index, bool Probed)> OnProbingFile;

protected:
    void DoCreate() override;
    void PrivateMessage(plat::TMessage& Message) override;
    void TabChecked(plat::TObject* Sender);
    void BuildCaptionBar();
    void BuildBottomBar();

    void WndProc(plat::TMessage& Message) override;
    void LoadBehindWaitWindow(const std::vector<std::string>& names);
    // Why a drop is not added where it fell (empty: it is).
    std::string DropRefusal(plat::HDROP Drop) const;
    // Drops in turn while the window is free.
    void TakeDrops();

    TLoadingCtrl* FLoading = nullptr;
    struct TDroppedFiles {
        std::vector<std::string> Names;
        std::string Refusal;
    };
    std::deque<TDroppedFiles> FDrops;
    bool FTakingDrops = false;
};

// The language's main-window texts (SetLang, the translation, the "Auto" title).
void LocalizeMainWindow(TKRTMain* AWnd);

} // namespace app
