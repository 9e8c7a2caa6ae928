/*
 * Builds the main window and runs its work: tabs choose a job list, the bottom bar sets format and
 * folder, and files come in by dialog or drop. Drops are queued and taken one at a time while the
 * window is free. A load probes files on worker threads behind a modal wait window and sends rows
 * and failures back as window messages, which PrivateMessage turns into list entries and boxes.
 * FCurPage, the pages map and FLoading tie this together: they decide which list receives rows and
 * whether Convert is enabled. DoCreate must have built the controls before Init fills them.
 */
#include "app/main_window.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include <malloc.h>

#include "app/config.h"
#include "app/conver_list_item.h"
#include "app/data_module.h"
#include "app/file_loader.h"
#include "app/language.h"
#include "app/util/utils.h"
#include "jobs/conver_task.h"
#include "jobs/format_opt.h"
#include "platform/desktop/dialogs.h"
#include "platform/rtl/main_thread.h"
#include "platform/rtl/sysutils.h"
#include "platform/window/window.h"
#include "ui/pui/resource.h"
#include "ui/pui/waitwnd.h"

namespace app {

using namespace pui;
namespace fs = std::filesystem;

// Each filter lists every kind of file the program converts.
const char* const kOpenFilesFilter =
    "Video/Audio|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.OPUS;*.RA;"
    "*.TTA;*.WAV;*.WMA;*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.M2TS;*.M4V;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;"
    "*.MTS;*.NSV;*.OGM;*.OGV;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WEBM;*.WMV;*.SWF|Video Files|*.3GP;*.ASF;*.AVI;"
    "*.AVM;*.AVS;*.DAT;*.FLV;*.M2TS;*.M4V;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.MTS;*.NSV;*.OGM;*.OGV;*.RM;*.RMVB;"
    "*.TP;*.TS;*.VOB;*.WEBM;*.WMV;*.SWF|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;"
    "*.MPA;*.MPC;*.OFR;*.OGG;*.OPUS;*.RA;*.TTA;*.WAV;*.WMA;|All Files|*.*";

namespace {

// Rows the loader posts in one message at most: each costs the UI thread a
// few milliseconds.
constexpr size_t kRowsPerPost = 2;

// A probed file on its way from the loader to its row, with the row's picture (null: none).
struct TLoadedFile {
    std::unique_ptr<jobs::TTaskInputFile> Input;
    std::unique_ptr<plat::TBitmap> Thumb;
};

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
// UTF-8 names would give where char is signed.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The tag is the link between a tab and its list: TabChecked casts it back to TConverPageType and
// uses it as the key into pages.
TUiButton* NewTab(TUiContainer* Strip, const std::string& Caption, const std::string& Icon, TConverPageType Kind) {
    auto* b = Strip->NewChild<TUiButton>();
    b->SetName("tab" + Caption);
    b->SetCaption(Caption);
    b->SetAlign(ulLeft);
    b->SetWidth(100);
    b->Margins().Top = 8;
    b->SetIcon_Layout(ulTop);
    b->Icon()->SetResindex(Icon);
    b->Background()->SetResindex("tab");
    b->Text()->SetFontIndex("tab");
    b->SetCheckeable(true);
    b->SetGroupIndex(0);
    b->SetTag(Kind);
    return b;
}

// A drawer for every state and DPI class.
template <typename T> T* AddAlways(TUiBackground* Bg) {
    std::unique_ptr<TUiCustomDrawer> d = std::make_unique<T>();
    // The plain pointer is taken before AddDrawer gets the owning one, so the caller can still set
    // colours and lines. It must not be deleted by the caller.
    T* raw = static_cast<T*>(d.get());
    Bg->AddDrawer(d, TUiStatusSet{usAll}, TUiDpiSet{udAll});
    return raw;
}

} // namespace

// Puts A and B in place of the first two "%d" by position, so a translation cannot swap them. With
// 2 and 5, "loading file %d/%d" gives "loading file 2/5".
std::string FormatCounter(const std::string& AFormat, int A, int B) {
    // Only "%d" is replaced; a language text is never used as a printf format.
    std::string out;
    int n = 0;
    for (size_t i = 0; i < AFormat.size(); ++i) {
        // A third "%d" and a lone "%" at the end are copied as they stand. The length test comes
        // before the look at the next character, so the read stays inside the text.
        if (AFormat[i] == '%' && i + 1 < AFormat.size() && AFormat[i + 1] == 'd' && n < 2) {
            out += std::to_string(n++ == 0 ? A : B);
            ++i;
        } else {
            out += AFormat[i];
        }
    }
    return out;
}

bool IsRefusedPicture(const std::string& AFile) {
    // The extension keeps its dot and is put in upper case, so "a.png" is looked up as ".PNG".
    // Entries in kPictureExts must therefore be written in upper case to be found.
    const std::string ext = Upper(fs::path(AFile).extension().string());
    // An empty extension would be found anywhere.
    return !ext.empty() && std::string(kPictureExts).find(ext) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Loading control and logo

void TKRTMain::TLoadingCtrl::DoCreate() {
    TUiContainer::DoCreate();
    SetBound(0, 0, 536, 150);
    lblhint = NewChild<TUiLabel>();
    lblhint->SetBound(36, 24, 465, 20);
    lblname = NewChild<TUiLabel>();
    lblname->SetBound(36, 50, 465, 20);
    pg = NewChild<TUiProgress>();
    pg->SetBound(48, 76, 465, 20);
    btnCancel = NewChild<TUiButton>();
    btnCancel->SetBound(410, 110, 100, 24);
    btnCancel->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
    btnCancel->Background()->SetResindex("button");
    // The click just raises a flag. The loading worker tests it between files and after a probe,
    // then leaves its loop and lets the wait window end.
    btnCancel->OnClick = [this](plat::TObject*) { stoped = true; };
}

void TKRTMain::TFrmLogo::Draw(TUiCanvas& p, const TRect& CanvasRect, TUiStatus, TUiDpi ud) {
    // Without a resource set or a drawer of that name nothing is painted. The name must match the
    // skin's spelling exactly, odd as it looks.
    TUiResources* res = UiDefaultResources();
    if (TUiCustomDrawer* d = res ? res->GetDrawer("TiltleLogo") : nullptr) d->Draw(p, CanvasRect, usDisable, ud);
}

TSize TKRTMain::TFrmLogo::CalculateSize(TUiCanvas*) {
    return {200, 40};
}

// ---------------------------------------------------------------------------
// Building

void TKRTMain::DoCreate() {
    TUiForm::DoCreate();
    SetName("FrmMain");
    SetWidth(970);
    SetHeight(600);
    if (DataModule1) SetResource(DataModule1->Resource());
    BuildCaptionBar();

    PnlWork = NewChild<TUiContainer>();
    PnlWork->SetAlign(ulClient);
    // These three lists are children of PnlWork together with the bottom bar, so hiding that one
    // panel hides them all when the Completed tab is chosen. They start hidden; TabChecked shows
    // one.
    for (TConverPageType kind : {WpVConvert, WpVCompress, WpMerger}) {
        TConverList* page = kind == WpMerger ? PnlWork->NewChild<TConcatList>() : PnlWork->NewChild<TConverList>();
        page->PageType = kind;
        page->SetVisible(false);
        page->OnListChanged = [this](plat::TObject* s) { UpdateConvertButton(static_cast<TListPage*>(s)); };
        // A finished task changes owner here: it moves from the working list to the Completed
        // list. That list is looked up at call time because it is created further down.
        page->OnTaskCompleted = [this](TConverList*, std::unique_ptr<jobs::TFileConverTask> ATask) {
            if (TFinishedList* done = CompletedPage()) done->AddTask(std::move(ATask));
        };
        pages[kind] = page;
    }
    BuildBottomBar();

    // A child of the form itself and not of PnlWork, because it has to stay visible while PnlWork
    // is hidden.
    auto* done = NewChild<TFinishedList>();
    done->PageType = WpCompleted;
    done->SetVisible(false);
    pages[WpCompleted] = done;
}

void TKRTMain::BuildCaptionBar() {
    TUiFormTitle* bar = CaptionCtrl();
    bar->SetHeight(74);
    bar->Title()->SetVisible(false);
    bar->Logo()->SetVisible(false);

    // Right to left from the minimise button.
    int right = bar->BtnMin() ? bar->BtnMin()->Left() : bar->Width();
    // Each call puts a button at the left of the one before and moves the edge on. If the minimise
    // button starts at 900, the menu lands at 864, support at 828 and news at 792.
    auto place = [&](TUiButton* b) {
        b->SetBound(right - 36, 0, 36, 24);
        b->SetAnchors(TUiCtrlAlignSet{ulTop, ulRight});
        b->SetShowHint(true);
        right -= 36;
    };
    BtnMenu = bar->NewChild<TUiButton>();
    BtnMenu->SetName("BtnMenu");
    BtnMenu->Background()->SetResindex("frmMenu");
    BtnMenu->OnClick = [this](plat::TObject*) { BtnMenuClick(); };
    place(BtnMenu);
    BtnSupport = bar->NewChild<TSupportButton>();
    place(BtnSupport);
    BtnNews = bar->NewChild<TNewsButton>();
    place(BtnNews);
    // The hook is tested at click time, so it can be set after the window is built, and a click
    // without one does nothing.
    BtnSupport->OnClick = [this](plat::TObject* s) {
        if (OnSupportClick) OnSupportClick(s);
    };
    BtnNews->OnClick = [this](plat::TObject* s) {
        if (OnNewsClick) OnNewsClick(s);
    };

    TUiDrawLayer* layer = bar->NewLayer();
    layer->NewDrawer<TFrmLogo>(16, 18, 200, 40, ulNone, TUiCtrlAlignSet{ulLeft, ulTop});
    layer->NewDrawer<TUiResourceDrawer>(233, 0, 1, 74, ulNone, TUiCtrlAlignSet{ulLeft, ulTop})->SetResindex("logoline");

    auto* strip = bar->NewChild<TUiContainer>();
    // Four tabs of 100 with three gaps of 5 take 415 of the 420 pixels. Another tab or a wider one
    // needs a wider strip.
    strip->SetBound(288, 14, 420, 60);
    strip->SetChildInterval(5);
    TabConvert = NewTab(strip, "Convert", "icoConvert", WpVConvert);
    TabMerge = NewTab(strip, "Merge", "icoMarge", WpMerger);
    TabCompress = NewTab(strip, "Compress", "icoCompress", WpVCompress);
    TabCompleted = NewTab(strip, "Completed", "icoCompleted", WpCompleted);
    for (TUiButton* t : {TabConvert, TabMerge, TabCompress, TabCompleted})
        t->OnChecked = [this](plat::TObject* s) { TabChecked(s); };
}

void TKRTMain::BuildBottomBar() {
    pnlBottom = PnlWork->NewChild<TUiPanel>();
    pnlBottom->SetName("pnlBottom");
    pnlBottom->SetHeight(48);
    pnlBottom->SetAlign(ulBottom);
    pnlBottom->Background()->SetResindex("pnlBottom");
    pnlBottom->ChildMargins().Left = 0;
    pnlBottom->ChildMargins().Right = 20;
    pnlBottom->SetChildInterval(80);

    auto* left = pnlBottom->NewChild<TUiContainer>();
    left->SetAlign(ulLeft);
    left->SetWidth(700);
    // Margins of 12 above and below leave 24 of the bar's 48 pixels for the fields.
    left->ChildMargins().Top = 12;
    left->ChildMargins().Bottom = 12;

    pnlFormat = left->NewChild<TUiContainer>();
    pnlFormat->SetAlign(ulLeft);
    pnlFormat->SetWidth(286);
    pnlFormat->ChildMargins().Left = 20;
    pnlFormat->SetChildInterval(5);
    auto* lblFormat = pnlFormat->NewChild<TUiLabel>();
    lblFormat->SetName("lblFormat");
    lblFormat->SetAlign(ulLeft);
    lblFormat->SetAutoSize(true);
    lblFormat->SetCaption("Out format:");
    BtnFormat = pnlFormat->NewChild<TUiButton>();
    BtnFormat->SetName("BtnFormat");
    BtnFormat->SetAlign(ulRight);
    BtnFormat->SetWidth(20);
    BtnFormat->Background()->Clear();
    BtnFormat->Icon()->SetResindex("icoFormat");
    BtnFormat->SetIcon_Layout(ulCenter);
    BtnFormat->SetShowHint(true);
    BtnFormat->OnClick = [this](plat::TObject*) { FormatClick(); };
    edtCurCfg = pnlFormat->NewChild<TUiLabel>();
    edtCurCfg->SetAlign(ulClient);
    edtCurCfg->SetAutoSize(true);
    edtCurCfg->SetCaption(jobs::CurrentFmt().Title);
    edtCurCfg->SetTextMargin(10);
    auto* back = AddAlways<TUiRectangleDrawer>(edtCurCfg->Background());
    back->FillColor().Color = 0xFFFFFF;
    back->RoundValue = 4;

    auto* lblpath = left->NewChild<TUiLabel>();
    lblpath->SetName("lblpath");
    lblpath->SetAlign(ulLeft);
    lblpath->SetAutoSize(true);
    lblpath->SetCaption("Out path:");
    lblpath->OutMargins().Left = 40;

    btnAdd = left->NewChild<TUiButton>();
    btnAdd->SetName("btnAddfile");
    btnAdd->SetAlign(ulRight);
    btnAdd->SetWidth(40);
    btnAdd->Icon()->SetResindex("icoAddfile");
    btnAdd->SetIcon_Layout(ulCenter);
    btnAdd->SetShowHint(true);
    btnAdd->OnClick = [this](plat::TObject*) { AddFilesClick(); };

    auto* box = left->NewChild<TUiPanel>();
    box->SetAlign(ulClient);
    box->OutMargins().Left = 5;
    box->OutMargins().Right = 10;
    box->Background()->SetResindex("button");
    auto* sel = box->NewChild<TUiButton>();
    sel->SetName("btnSelDir");
    sel->SetAlign(ulRight);
    sel->SetWidth(38);
    sel->SetCaption("...");
    sel->SetShowHint(true);
    sel->Background()->Clear();
    auto* edge = AddAlways<TUiRectangleDrawer>(sel->Background());
    edge->LineTop = edge->LineRigit = edge->LineBottom = false;
    edge->LineIndex = "line";
    sel->OnClick = [this](plat::TObject*) { SelectFolderClick(); };
    edtfolder = box->NewChild<TUiLabel>();
    edtfolder->SetAlign(ulClient);
    edtfolder->SetTextMargin(10);

    auto* right = pnlBottom->NewChild<TUiContainer>();
    right->SetAlign(ulRight);
    right->SetWidth(184);
    right->ChildMargins().Top = 8;
    right->ChildMargins().Bottom = 8;
    right->SetChildInterval(10);
    btnconvert = right->NewChild<TUiButton>();
    btnconvert->SetName("btnconvert");
    btnconvert->SetBound(40, 8, 144, 32);
    btnconvert->Background()->SetResindex("btnConvert");
    btnconvert->SetCaption("Convert");
    btnconvert->Text()->SetFontIndex("label");
    btnconvert->SetEnabled(false);
    // The list is chosen at click time, so one button serves the pages. The same call is made
    // while the caption reads Cancel, so ConverAll is also the way to a running list.
    btnconvert->OnClick = [this](plat::TObject*) {
        if (TConverList* p = CurConverList()) p->ConverAll();
    };
}

void TKRTMain::Init() {
    // The lists were created hidden and TabChecked is what shows one, so a tab has to be checked
    // before the window is of use.
    TabConvert->SetChecked(true);
    edtfolder->SetCaption(Config.OutPath);
    LocalizeMainWindow(this);
}

// The order counts: the language is set first, since the form's captions and the menu built next
// are read from it.
void LocalizeMainWindow(TKRTMain* AWnd) {
    SetLang(Config, Config.Language);
    LocalizeUiForm(AWnd, "Translation", "");
    AWnd->BuildMainMenu();
    // Just the label is translated. The format's Title stays "Auto", because this comparison
    // depends on it.
    if (jobs::CurrentFmt().Title == "Auto") AWnd->edtCurCfg->SetCaption(ReadLangText("Translation", "Autofmt", "Auto"));
}

// ---------------------------------------------------------------------------
// Tabs and buttons

TListPage* TKRTMain::CurPage() const {
    // Uses find and not [], which would insert a null page for an unknown key. Callers get null
    // until the page exists.
    auto it = pages.find(FCurPage);
    return it == pages.end() ? nullptr : it->second;
}

TConverList* TKRTMain::CurConverList() const {
    // Gives null when the current page is missing or is not a converting list, so callers test the
    // result before they use it.
    return dynamic_cast<TConverList*>(CurPage());
}

TFinishedList* TKRTMain::CompletedPage() const {
    auto it = pages.find(WpCompleted);
    return it == pages.end() ? nullptr : dynamic_cast<TFinishedList*>(it->second);
}

void TKRTMain::TabChecked(plat::TObject* Sender) {
    auto* tab = static_cast<TUiButton*>(Sender);
    // The handler also has to ignore a tab that is being unchecked; otherwise the page being left
    // would be shown again.
    if (!tab->Checked()) return;
    const auto key = static_cast<TConverPageType>(tab->Tag());
    BeginUpdate();
    if (key != WpCompleted) {
        pages[WpCompleted]->SetVisible(false);
        PnlWork->SetVisible(true);
        // FCurPage still names the old page here. Hiding it before showing the new one also works
        // when both are the same: the page ends up visible.
        if (TListPage* cur = CurPage()) cur->SetVisible(false);
        pages[key]->SetVisible(true);
        pnlFormat->SetVisible(key == WpVConvert);
        btnconvert->SetVisible(key != WpMerger);
    } else {
        PnlWork->SetVisible(false);
        if (TListPage* cur = CurPage()) cur->SetVisible(false);
        pages[WpCompleted]->SetVisible(true);
    }
    // Must be set before UpdateConvertButton, which does nothing for a page that is not the
    // current one.
    FCurPage = key;
    EndUpdate();
    UpdateConvertButton(CurPage());
}

void TKRTMain::UpdateConvertButton(TListPage* page) {
    // Lists report changes while another tab is in front, and those must not alter the shared
    // button. TabChecked calls this again on a switch, so the button catches up then.
    if (FCurPage == WpCompleted || page != CurPage()) return;
    // Behind the wait window this window takes no click: rows that come
    // meanwhile must not make Convert look ready.
    btnconvert->SetEnabled(page->Count() > 0 && !IsLoading());
    // A running list turns the button into Cancel, and on the Convert page the format is locked
    // too. It is unlocked below once that page is idle.
    if (page->IsWoking()) {
        btnconvert->SetCaption(ReadLangText("GUI", "ButtonCancel", "Cancel"));
        if (FCurPage == WpVConvert) BtnFormat->SetEnabled(false);
        return;
    }
    switch (FCurPage) {
    case WpVConvert:
        btnconvert->SetCaption(ReadLangText("Translation", "PageConvert.btnconvert.Caption", "Convert"));
        BtnFormat->SetEnabled(true);
        break;
    case WpVCompress:
        btnconvert->SetCaption(ReadLangText("Translation", "PageCompress.btnconvert.Caption", "Compress"));
        break;
    case WpMerger:
        btnconvert->SetCaption(ReadLangText("Translation", "PageMerger.btnconvert.Caption", "Merging"));
        break;
    default: break;
    }
}

bool TKRTMain::CanClose() const {
    // The window may close only when none of the three working lists is busy. A page that is not
    // built yet counts as idle.
    for (TConverPageType k : {WpVConvert, WpVCompress, WpMerger}) {
        auto it = pages.find(k);
        if (it != pages.end() && it->second->IsWoking()) return false;
    }
    return true;
}

void TKRTMain::StopLoading() {
    // Only asks for the end: FLoading stays set until the wait window's loop has returned. Without
    // a load this does nothing.
    if (FLoading) FLoading->stoped = true;
}

void TKRTMain::FormatClick() {
    jobs::TCustomFmt& fmt = jobs::CurrentFmt();
    auto& picker = JobPageHooks().ShowFormatPicker;
    // The picker gets the shared current format by reference and edits it in place. Answering No
    // further down therefore keeps the new format for later files and spares just the rows already
    // listed.
    if (!picker || !picker(fmt)) return;
    edtCurCfg->SetCaption(fmt.Title);
    TConverList* page = CurConverList();
    if (!page || page->Count() == 0) return;
    if (ShowThemedMessage(mtConfirmation, ReadLangText("Message", "Allapps", "Replace all items in the current list?"),
                          TMsgDlgButtons{mbYes, mbNo}, GetWnd()) != plat::mrYes)
        return;
    for (int i = 0; i < page->Count(); ++i) {
        TUiListItem* row = page->GetItem(i);
        // Rows of another kind, or without a task, are passed over. For the rest the task is
        // changed first, and SetTargFormat is called on the row afterwards.
        if (auto* conv = dynamic_cast<TConverListItem*>(row); conv && conv->Task()) {
            conv->Task()->SetFormatOpt(fmt);
            conv->SetTargFormat();
        }
    }
}

void TKRTMain::SelectFolderClick() {
    std::string folder;
    // Ours, so the window manager keeps the chooser above this window, which it disables meanwhile.
    const plat::TDesktopParent parent{GetWnd()};
    if (plat::DesktopDialogs().SelectFolder(parent, "", Config.OutPath, folder) != plat::TDialogResult::Ok ||
        folder.empty())
        return;
    // The stored folder ends in a slash: "/home/out" becomes "/home/out/", while "/" stays as it
    // is. The empty case was turned away above, as back() on an empty string is undefined.
    if (folder.back() != '/') folder += '/';
    // Checked before the label and Config change, so a refused folder leaves the former one in
    // force.
    if (const std::string problem = OutPathProblem(folder); !problem.empty()) {
        ShowThemedMessage(mtError, problem, TMsgDlgButtons{mbOK}, GetWnd());
        return;
    }
    edtfolder->SetCaption(folder);
    Config.OutPath = folder;
    std::error_code ec;
    fs::create_directories(folder, ec); // a failure shows when the jobs write
}

void TKRTMain::AddFilesClick() {
    plat::TFileDialogOptions o;
    o.Parent = plat::TDesktopParent{GetWnd()};
    o.Filter = kOpenFilesFilter;
    o.MultiSelect = true;
    plat::TFileDialogAnswer a;
    if (plat::DesktopDialogs().OpenFiles(o, a) == plat::TDialogResult::Ok && !a.Files.empty())
        LoadFilesWithProgress(a.Files);
}

// ---------------------------------------------------------------------------
// Loading

void TKRTMain::FilesDropped(plat::HDROP Drop) {
    const plat::UINT n = plat::DragQueryFileCount(Drop);
    if (n == 0) return;
    TDroppedFiles d;
    for (plat::UINT i = 0; i < n; ++i)
        d.Names.push_back(plat::DragQueryFile(Drop, i));
    // Judged where it fell, as the window is now; taken once the window is free.
    d.Refusal = DropRefusal(Drop);
    plat::DragFinish(Drop);
    FDrops.push_back(std::move(d));
    TakeDrops();
}

// An empty result means the drop is accepted; otherwise it is the text for the user. It reads the
// drop handle, so it must run before DragFinish.
std::string TKRTMain::DropRefusal(plat::HDROP Drop) const {
    if (FCurPage == WpCompleted)
        return ReadLangText("Message", "dropcompleted",
                            "The dropped files were not added: the Completed list shows finished jobs. Drop them on "
                            "the Convert, Compress or Merge list.");
    TListPage* page = CurPage();
    plat::TPoint pt;
    if (page && plat::DragQueryPoint(Drop, pt)) {
        // The drop point is in device pixels of the client; the page's rectangle too.
        const TRect r = page->CtrCanvasRect();
        // Left and top edges belong to the list, right and bottom do not: with Left 0 and Right
        // 950, X 949 is accepted and 950 refused. A drop without a readable point counts as
        // outside.
        if (pt.X >= r.Left && pt.X < r.Right && pt.Y >= r.Top && pt.Y < r.Bottom) return std::string();
    }
    return ReadLangText("Message", "dropoutside", "The dropped files were not added: drop them on the list of jobs.");
}

void TKRTMain::TakeDrops() {
    if (FTakingDrops) return; // the loop below comes to it
    // Loads and boxes run a modal loop that handles messages, so a new drop can call this method
    // again from inside the loop below. The flag turns that call away, and the guard clears it
    // even when an exception passes.
    FTakingDrops = true;
    struct TTakingEnd {
        bool& Taking;
        ~TTakingEnd() { Taking = false; }
    } takingEnd{FTakingDrops};
    // Under a modal window (a load, a box, a dialog) the drops wait for the
    // window to be enabled again (WndProc).
    while (!FDrops.empty() && !IsLoading() && plat::IsWindowEnabled(GetWnd()) &&
           !(plat::Application && plat::Application->Terminated())) {
        // The entry leaves the queue before it is handled, because drops that arrive during the
        // load or the box are pushed onto the same queue.
        TDroppedFiles d = std::move(FDrops.front());
        FDrops.pop_front();
        if (d.Refusal.empty())
            LoadBehindWaitWindow(d.Names);
        else
            ShowThemedMessage(mtInformation, d.Refusal, TMsgDlgButtons{mbOK}, GetWnd());
    }
}

// Completes TakeDrops: that loop stops while the window is disabled, and without this message the
// waiting drops would stay until the next drop or load.
void TKRTMain::WndProc(plat::TMessage& M) {
    // Posted: the modal loop that disabled us is still on its way out.
    if (M.Msg == plat::WM_ENABLE && M.WParam && !FDrops.empty()) plat::PostMessage(GetWnd(), WM_TAKE_DROPS);
    TUiForm::WndProc(M);
}

void TKRTMain::LoadFilesWithProgress(const std::vector<std::string>& names) {
    LoadBehindWaitWindow(names);
    TakeDrops(); // those that came meanwhile
}

void TKRTMain::LoadBehindWaitWindow(const std::vector<std::string>& names) {
    // The probes run on the worker below; the media libraries load here, on the UI thread.
    if (TConverList* p = CurConverList()) p->Converter().LoadLibraries();
    TUiPtr<TUiWiatWnd> wait(TUiControl::Create<TUiWiatWnd>());
    wait->SetHeight(145);
    wait->SetWidth(536);
    auto* ctrl = TUiControl::Create<TLoadingCtrl>();
    // A pointer to the caller's list is kept, and the worker refers to it as well, so names must
    // outlive the wait window's loop.
    ctrl->files = &names;
    wait->SetClientCtrl(ctrl);
    // Closing the window while files load stops the loading, as Cancel does.
    wait->OnCancelRequest = [ctrl](TUiWiatWnd*) { ctrl->stoped = true; };
    wait->CreateWnd(nullptr, plat::poDefault);
    FLoading = ctrl;
    // Clears FLoading on an exception too. If it kept pointing at the old control, IsLoading would
    // go on holding back drops and the Convert button.
    struct TLoadingEnd {
        TLoadingCtrl*& Loading;
        ~TLoadingEnd() { Loading = nullptr; }
    } loadingEnd{FLoading};
    TListPage* page = CurPage();
    // Neither Convert nor the rows that come meanwhile look ready.
    if (page) page->SetEnabled(false);
    UpdateConvertButton(page);
    if (OnLoadingShown) OnLoadingShown(ctrl);
    const plat::HWND wnd = GetWnd();
    // Set before the worker starts, so only the UI thread touches the bar.
    ctrl->pg->SetMax(static_cast<int>(names.size()));
    ctrl->pg->SetPosition(0);
    // The hooks and the scale factor are copied here on the UI thread, so the worker does not read
    // the window's members while they may change.
    auto onFile = OnLoadingFile;
    auto onProbe = OnProbingFile;
    const float factor = Dfactor();
    wait->WaitFor([wnd, page, ctrl, &names, onFile, onProbe, factor](TUiControl*) {
        const int total = static_cast<int>(names.size());
        // Probed and grabbed ahead on a few workers; taken here in the given
        // order, so the rows, the boxes and Cancel go as with one worker.
        const int workers = TProbePool::WorkersFor(std::thread::hardware_concurrency());
        // The pool also watches the stop flag, so Cancel reaches probes that are already running
        // and not just the loop below. With 4 workers the limit passed is 8.
        TProbePool pool(names, factor, workers, 2 * workers, onProbe, &ctrl->stoped);
        // Rows go to the window a few at a time: one message and one layout
        // for the files that are ready together.
        std::vector<TLoadedFile> batch;
        std::set<std::string> posted;
        // Runs on the worker and hands the batch over by move, as its files and pictures have a
        // single owner. An empty batch posts nothing, so it can be called freely.
        auto flush = [&] {
            if (batch.empty()) return;
            plat::PostMessageWith(wnd, WM_FILE_LOADED, 0, std::move(batch));
            batch.clear();
        };
        // Rows gathered so far go out first. SendMessage waits for the handler, which is why
        // addresses of the worker's own strings can be passed; with a posted message they could be
        // gone before they are read.
        auto failed = [&](const std::string& AFile, const std::string& AReason = std::string()) {
            flush();
            plat::SendMessage(wnd, WM_LOAD_FAILED, reinterpret_cast<plat::WPARAM>(&AFile),
                              reinterpret_cast<plat::LPARAM>(&AReason));
        };
        for (int i = 0; i < total && !ctrl->stoped; ++i) {
            // Called for each index, also for files that are refused or skipped below and so never
            // taken from the pool.
            pool.Reach(i);
            const std::string& AFile = names[static_cast<size_t>(i)];
            if (std::optional<std::string> why = LoadRefusal(AFile)) {
                failed(AFile, *why);
                continue;
            }
            bool have = false;
            // Captions, bar and list belong to the UI thread, so the worker waits here while they
            // are touched. The result comes back in have.
            plat::Synchronize([&] {
                ctrl->lblname->SetCaption(AFile);
                ctrl->lblhint->SetCaption(
                    FormatCounter(ReadLangText("Message", "loading", "loading file %d/%d"), i, total));
                ctrl->pg->SetPosition(i);
                // On the UI thread, so rows appended meanwhile are seen safely.
                have = page && page->HaveAddFile(AFile);
                if (onFile) onFile(ctrl, i);
            });
            // Rows still on their way count as added.
            if (have || posted.count(AFile)) continue;
            TProbePool::TResult r = pool.Take(i);
            // Cancelled while it was probed: the probe may have stopped short
            // of the file's true length, and the user asked for no more.
            if (ctrl->stoped) break;
            // A failed file is not entered in posted, so a name given twice that cannot be read is
            // reported twice.
            if (r.Failed || !r.Input) {
                if (!r.Error.empty()) DebugOutText("not loaded: " + r.Error);
                failed(AFile, r.Error);
                continue;
            }
            posted.insert(AFile);
            batch.push_back(TLoadedFile{std::move(r.Input), std::move(r.Thumb)});
            // Sends when two rows are ready or the next file would keep them waiting. If files 0
            // to 2 are ready and 3 is not, rows 0 and 1 go together and row 2 goes alone.
            if (batch.size() >= kRowsPerPost || !pool.Ready(i + 1)) flush();
        }
        // Sends what is left after the last file or after a cancel: files taken before the cancel
        // are still added.
        flush();
        pool.Stop();
        // The workers' decoders leave freed pages in their heaps.
        malloc_trim(0);
    });
    // The modal loop has ended: this window takes clicks again.
    FLoading = nullptr;
    // FLoading has to be null by now, since UpdateConvertButton keeps Convert disabled for as long
    // as IsLoading holds.
    if (page) page->SetEnabled(true);
    UpdateConvertButton(page);
}

void TKRTMain::PrivateMessage(plat::TMessage& M) {
    switch (M.Msg) {
    case WM_LOAD_FAILED: {
        // Both pointers refer to strings on the waiting worker's side and are valid just until
        // this handler returns, so the reason is copied before it is cut.
        const auto* name = reinterpret_cast<const std::string*>(M.WParam);
        const auto* reason = reinterpret_cast<const std::string*>(M.LParam);
        // The reader's reason on a line of its own, without the name said once already.
        std::string why = reason ? *reason : std::string();
        // For "a.avi" the reason "a.avi: no stream" becomes "no stream"; the 2 covers the colon
        // and the space. A reason without that prefix is kept whole.
        if (why.rfind(*name + ": ", 0) == 0) why.erase(0, name->size() + 2);
        ShowThemedMessage(mtError,
                          ReadLangText("Message", "loadfilef", "Failed to load file:") + " " + *name +
                              (why.empty() ? std::string() : "\n" + why),
                          TMsgDlgButtons{mbOK}, GetWnd());
        break;
    }
    case WM_FILE_LOADED: {
        auto& loaded = plat::PayloadOf<std::vector<TLoadedFile>>(M.LParam);
        TConverList* p = CurConverList();
        if (!p) break;
        p->BeginUpdate();
        // The whole batch is added within one update, so the list is laid out once. The input
        // moves into the task, while the picture is lent as a plain pointer and stays owned by the
        // message's payload.
        for (TLoadedFile& file : loaded)
            if (file.Input) p->AddTask(std::move(file.Input), false, file.Thumb.get());
        p->EndUpdate();
        break;
    }
    case WM_FILES_DROPPED: FilesDropped(reinterpret_cast<plat::HDROP>(M.WParam)); break;
    case WM_TAKE_DROPS: TakeDrops(); break;
    default: break;
    }
}

} // namespace app
