/*
 * Runs the support centre: a controller polls for unread answers on a worker thread and opens a
 * web-view window on the support page. Page navigations and script commands both pass through
 * FilterSupportNavigation, which decides whether to load, add the user's parameters or start a
 * pick or screenshot. Picked files and screenshots meet in StartUpload, whose callbacks post
 * WM_SUPPORT_UPLOAD to a message window, and HandleUpload then tells the page. A non-empty
 * FUploadFileName marks the upload under way and holds off a second one. The unread ids are shared
 * between the poll threads and the window under a lock.
 */
#include "app/services/support_centre.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/data_module.h"
#include "app/language.h"
#include "app/main_form.h"
#include "app/services/catch_form.h"
#include "app/services/service_urls.h"
#include "app/services/upload_file.h"
#include "app/util/utils.h"
#include "app/util/win_version.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/web_view.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/main_thread.h"
#include "platform/vcl/forms.h"

namespace app {

namespace {

bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.compare(0, APrefix.size(), APrefix) == 0;
}

std::string NameOf(const std::string& AFileName) {
    const auto slash = AFileName.find_last_of('/');
    return slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
}

// The extension with its point, "" without one.
constexpr plat::UINT_PTR kPauseTimer = 1;

// Works on the bare name so that a point in a folder does not count: "/a.b/file" gives "", and
// "x.tar.gz" gives ".gz".
std::string ExtOf(const std::string& AFileName) {
    const std::string name = NameOf(AFileName);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

std::string SupportPageUrl() {
    return ServiceBaseUrl(TPalloService::psSupport) + kSupportPagePath;
}

// Unusable text gives an empty list, while a bad item is skipped alone: [{"id":5},{"id":"6"},7]
// yields just 5.
std::vector<int> ParseUnreadIds(const std::string& AText) {
    std::vector<int> ids;
    if (AText.empty()) return ids;
    // The false turns parse exceptions off; broken text comes back as a discarded value instead.
    const nlohmann::json doc = nlohmann::json::parse(AText, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return ids;
    for (const auto& item : doc) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_number_integer()) continue;
        const auto value = id->get<int64_t>();
        // An id such as 3000000000 is dropped here, as the cast to int would change its value.
        if (value < INT32_MIN || value > INT32_MAX) continue;
        ids.push_back(static_cast<int>(value));
    }
    return ids;
}

// Encodes byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space "%20". The loop variable must
// stay unsigned: a negative char would index outside kHex.
std::string SupportUrlEncode(const std::string& AText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : AText) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

// Begins with "&" because it is appended to addresses that already carry a "?to=" query.
std::string SupportParamsText(const TSupportParams& AParams) {
    return "&guid=" + SupportUrlEncode(AParams.Guid) + "&product_id=" + std::to_string(AParams.Product) +
           "&version=" + SupportUrlEncode(AParams.Version) + "&system_info=" + SupportUrlEncode(AParams.OsVer) +
           "&vip=" + (AParams.Vip ? "1" : "0");
}

// No unread answer opens the home page, the single id 42 opens "?to=question&id=42", and two or
// more open the list.
std::string FirstSupportPage(const std::string& APage, const std::vector<int>& AIds) {
    if (AIds.empty()) return APage + "?to=home";
    if (AIds.size() == 1) return APage + "?to=question&id=" + std::to_string(AIds.front());
    return APage + "?to=my-feedback";
}

// The "guid" test ends the redirecting: an address that already has the parameters falls through
// to snLoad instead of getting them again. The two question pages match by prefix, as they may
// carry more parameters such as an id, but the list page must match whole.
TSupportNav FilterSupportNavigation(const std::string& AUrl, const std::string& APage, const TSupportParams& AParams) {
    if (AUrl.find("guid") == std::string::npos &&
        (StartsWith(AUrl, APage + "?to=write-question") || StartsWith(AUrl, APage + "?to=question") ||
         plat::SameText(AUrl, APage + "?to=my-feedback")))
        return {TSupportNavKind::snRedirect, AUrl + SupportParamsText(AParams)};
    if (AUrl == kCmdScreenshot) return {TSupportNavKind::snScreenshot, {}};
    if (AUrl == kCmdAddImage) return {TSupportNavKind::snAddImage, {}};
    if (AUrl == kCmdAddFile) return {TSupportNavKind::snAddFile, {}};
    return {TSupportNavKind::snLoad, {}};
}

// A JSON string is also a JavaScript string literal, quotes included. Quotes and backslashes in a
// file name are escaped, so they cannot end the argument early.
std::string JsStringLiteral(const std::string& AText) {
    // Only well-formed text reaches the page; non-ASCII goes as \u escapes.
    const std::string text = plat::SanitizeUtf8(AText);
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string UploadBeginScript(const std::string& AFileName) {
    return "uploadBegain(" + JsStringLiteral(NameOf(AFileName)) + ", " + JsStringLiteral(ExtOf(AFileName)) + ")";
}

// The answer is percent-encoded before it is quoted, so the page receives "a b" as "a%20b" and has
// to decode it.
std::string UploadCallbackScript(const std::string& AFileName, const std::string& AAnswer) {
    return "uploadCallback(" + JsStringLiteral(NameOf(AFileName)) + ", " + JsStringLiteral(SupportUrlEncode(AAnswer)) +
           ")";
}

// ---------------------------------------------------------------------------
// The support window

TPalloSupportForm::TPalloSupportForm(TFrmPalloSupport* AInfo, plat::HWND AOwner) : info(AInfo), FOwner(AOwner) {
    // Uploads, the screenshot command and the pause timer report to this window, so their handling
    // runs from the message loop and not inside the caller.
    FHandle = plat::CreateMessageWindow(
        [this](plat::HWND Wnd, plat::UINT Msg, plat::WPARAM W, plat::LPARAM L) -> plat::LRESULT {
            if (Msg == WM_SUPPORT_UPLOAD) {
                HandleUpload(W, L);
                return 0;
            }
            if (Msg == plat::WM_TIMER && W == kPauseTimer) {
                FPaused = true;
                return 0;
            }
            return plat::DefWindowProc(Wnd, Msg, W, L);
        });
    FOsVer = GetWindowsVersionText();
    plat::TWebViewOptions o;
    o.Parent.Owner = AOwner;
    o.Title = "Support Center";
    o.ClientWidth = 679;
    o.ClientHeight = 450;
    FView = plat::WebViewFactory().CreateWebView(o);
    // The form stays usable without a view: Show, Navigate and RunScript test FView and do
    // nothing.
    if (!FView) return;
    // The commands are honoured only while the page comes from the support service.
    FView->SetScriptCommands({kCmdScreenshot, kCmdAddImage, kCmdAddFile}, {SupportPageUrl()});
    FView->OnRequest = [this](const plat::TWebRequest& R) {
        if (R.Kind == plat::TWebRequestKind::NewWindow) {
            OpenNetworkUrl(R.Url);
            return false;
        }
        return BeforeNavigate(R.Url);
    };
    // The new page knows nothing of the old page's upload. While the name is empty, HandleUpload
    // skips its reports and StartUpload accepts another file.
    FView->OnNavigated = [this](const std::string&) { FUploadFileName.clear(); };
    FView->OnScriptCommand = [this](const std::string& Command) {
        // Commands are matched by their exact text, so empty parameters are enough here.
        const TSupportNav nav = FilterSupportNavigation(Command, SupportPageUrl(), {});
        switch (nav.Kind) {
        case TSupportNavKind::snScreenshot: TakeScreenshot(); break;
        case TSupportNavKind::snAddImage: PickImage(); break;
        case TSupportNavKind::snAddFile: PickFile(); break;
        default: break;
        }
    };
}

TPalloSupportForm::~TPalloSupportForm() {
    *FAlive = false;
    // The uploads are waited for while the view and the message window still exist. FAlive is
    // already false, so an end callback that runs from now on still deletes its screenshot file
    // but posts nothing.
    WaitUploads();
    FUploads.clear();
    FView.reset();
    if (FCatch) delete FCatch;
    if (FHandle && plat::IsWindow(FHandle)) plat::DestroyWindow(FHandle);
}

void TPalloSupportForm::WaitUploads() {
    for (auto& u : FUploads)
        u->WaitFor();
}

// The first call picks the page from the unread ids; later calls bring the window back on the page
// it was showing.
void TPalloSupportForm::Show() {
    if (!FView) return;
    if (!Finit) {
        Navigate(FirstSupportPage(SupportPageUrl(), info ? info->MessageIds() : std::vector<int>{}));
        Finit = true;
    }
    FView->Show();
}

// The view is closed but kept, which lets Show bring it back after a screenshot.
void TPalloSupportForm::Hide() {
    if (FView) FView->Close();
}

bool TPalloSupportForm::Visible() const {
    return FView && FView->Visible();
}

void TPalloSupportForm::Navigate(const std::string& AUrl) {
    if (!FView) return;
    // The parameters go on before the load, so the page is asked for once.
    const TSupportNav nav = FilterSupportNavigation(AUrl, SupportPageUrl(), Params());
    FView->Navigate(nav.Kind == TSupportNavKind::snRedirect ? nav.Url : AUrl);
}

// True lets the view load the address. False stops it, either because the address was a command or
// because a load with the parameters replaces it.
bool TPalloSupportForm::BeforeNavigate(const std::string& AUrl) {
    const TSupportNav nav = FilterSupportNavigation(AUrl, SupportPageUrl(), Params());
    // A command acts only while the support service's page is shown, as through the script bridge.
    const bool command = nav.Kind == TSupportNavKind::snScreenshot || nav.Kind == TSupportNavKind::snAddImage ||
                         nav.Kind == TSupportNavKind::snAddFile;
    if (command && !(FView && plat::WebCommandAllowed(AUrl, FView->Url(), {kCmdScreenshot, kCmdAddImage, kCmdAddFile},
                                                      {SupportPageUrl()})))
        return false;
    switch (nav.Kind) {
    case TSupportNavKind::snLoad: return true;
    case TSupportNavKind::snRedirect:
        if (FView) FView->Navigate(nav.Url);
        return false;
    case TSupportNavKind::snScreenshot:
        // Out of the web view's decision: the capture runs a modal loop.
        plat::PostMessage(FHandle, WM_SUPPORT_UPLOAD, 2, 0);
        return false;
    case TSupportNavKind::snAddImage:
    case TSupportNavKind::snAddFile: {
        const bool image = nav.Kind == TSupportNavKind::snAddImage;
        // The queued call may run after the form has been destroyed, so it checks this flag before
        // using the form.
        std::weak_ptr<bool> alive = FAlive;
        plat::Queue([this, alive, image] {
            if (auto a = alive.lock(); a && *a) image ? PickImage() : PickFile();
        });
        return false;
    }
    }
    return true;
}

TSupportParams TPalloSupportForm::Params() const {
    TSupportParams p;
    if (info) p = {info->FGUID, info->FProduct, info->FVersion, FOsVer, info->FVip};
    // Set outside the test so that the system text is there even without a controller.
    p.OsVer = FOsVer;
    return p;
}

void TPalloSupportForm::RunScript(const std::string& AScript) {
    // Errors (no page, no such function) are the page's business.
    if (FView) FView->RunScript(AScript);
}

void TPalloSupportForm::PickAndUpload(const std::string& AFilter) {
    plat::TFileDialogOptions o;
    o.Parent.Owner = FOwner;
    o.Filter = AFilter;
    o.FileName.clear();
    plat::TFileDialogAnswer answer;
    if (plat::DesktopDialogs().OpenFiles(o, answer) != plat::TDialogResult::Ok || answer.Files.empty()) return;
    // One upload runs at a time, so just the first chosen file is sent.
    UploadFile(answer.Files.front());
}

void TPalloSupportForm::PickImage() {
    PickAndUpload("|*.png;*.jpg;*.jpeg;*.gif|");
}

void TPalloSupportForm::PickFile() {
    PickAndUpload("|*.zip;*.rar;*.7z|");
}

bool TPalloSupportForm::UploadFile(const std::string& AFileName) {
    // False keeps the file after the upload: it belongs to the user.
    return StartUpload(AFileName, false);
}

// Returns true once the upload has been started. On false the file is left in place, and a caller
// that made a temporary one must delete it.
bool TPalloSupportForm::StartUpload(const std::string& AFileName, bool ADeleteAfter) {
    if (!FUploadFileName.empty()) return false;
    if (FileSizeByName(AFileName) > kMaxUploadBytes) {
        ShowThemedMessage(pui::mtError, "The file can't be larger than 5M", pui::TMsgDlgButtons{pui::mbOK}, FOwner);
        return false;
    }
    // Set before the upload starts, because HandleUpload ignores a begin report that finds no
    // name.
    FUploadFileName = AFileName;
    auto upload = std::make_unique<TUploadThread>();
    const plat::HWND wnd = FHandle;
    // Captures the window handle by value, so this callback does not touch the form.
    upload->OnBeginUpload = [wnd] { plat::PostMessage(wnd, WM_SUPPORT_UPLOAD, 0, 0); };
    std::weak_ptr<bool> alive = FAlive;
    const std::string temp = ADeleteAfter ? AFileName : std::string();
    upload->OnEndUpload = [this, alive, temp](const std::string& Result) {
        // A screenshot's file lives only as long as its upload.
        if (!temp.empty()) DeleteFileForce(temp);
        auto a = alive.lock();
        if (!a || !*a) return;
        // HandleUpload stops at an empty result before it clears FUploadFileName, and further
        // picks would then be refused; the failure text stands in to prevent that.
        FUploadResult = Result.empty() ? std::string(kUploadFailure) : Result;
        plat::PostMessage(FHandle, WM_SUPPORT_UPLOAD, 1, 0);
    };
    try {
        upload->AddFile("file", AFileName);
    } catch (const std::exception&) {
        // Nothing is under way: the next pick may try again.
        FUploadFileName.clear();
        ShowThemedMessage(pui::mtError, AFileName + " can't be load", pui::TMsgDlgButtons{pui::mbOK}, FOwner);
        return false;
    }
    // Finished uploads go; the one starting now is kept until it ends.
    std::erase_if(FUploads, [](const std::unique_ptr<TUploadThread>& U) { return U->Finished(); });
    upload->UpLoad(SupportPageUrl() + "?to=upload-file");
    FUploads.push_back(std::move(upload));
    return true;
}

// Hides the support window, captures, starts the upload and shows the window again, whatever the
// outcome. A command that arrives while the capture form is modal is ignored.
void TPalloSupportForm::TakeScreenshot() {
    if (FCatch && FCatch->Modal()) return;
    if (!FCatch) FCatch = new TFrmCatch(nullptr);
    Hide();
    // The desktop needs time to repaint the area the window covered, or the window would still be
    // in the picture. A set OnPauseForRepaint replaces the timed wait.
    if (OnPauseForRepaint) {
        OnPauseForRepaint();
    } else {
        // A timer wakes the loop when the time is up.
        FPaused = false;
        plat::SetTimer(FHandle, kPauseTimer, 250);
        // Messages keep being handled during the 250 ms, and they must be: FPaused is set by the
        // WM_TIMER handler.
        plat::RunUntil([this] { return FPaused; });
        plat::KillTimer(FHandle, kPauseTimer);
    }
    // Why the picture the user asked for goes nowhere; nothing when they cancelled.
    std::string failure;
    switch (FCatch->Execute()) {
    case plat::mrOk: {
        std::string name;
        const int fd = MakeTempFile("pallo", ".png", name);
        if (fd < 0) {
            // Saved at once, since the calls below may change errno.
            const int error = errno;
            std::string folder = GetTempDir();
            if (folder.size() > 1) folder.pop_back();
            failure = folder + ": " + std::strerror(error);
            break;
        }
        ::close(fd);
        bool started = false;
        try {
            plat::SavePngToFile(FCatch->NewPng, name);
            // A refusal there (too large, unreadable) is told by the upload itself.
            started = StartUpload(name, true);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Once started, the upload's end callback deletes the file; if saving failed or the upload
        // was refused, nobody else would.
        if (!started) DeleteFileForce(name);
        break;
    }
    case plat::mrAbort:
        failure = ReadLangText("Message", "screennotcaptured", "the screen could not be captured");
        break;
    default: break;
    }
    // Comes before the error message, so the support window is back by the time the user reads it.
    Show();
    if (!failure.empty()) {
        DebugOut("screenshot not sent: %s", failure.c_str());
        ShowThemedMessage(pui::mtError,
                          ReadLangText("Message", "screenshotfail", "The screenshot could not be made:") + "\n" +
                              failure,
                          pui::TMsgDlgButtons{pui::mbOK}, FOwner);
    }
}

// W names the event: 0 an upload began, 1 it ended, 2 a screenshot was asked for by a navigation.
void TPalloSupportForm::HandleUpload(plat::WPARAM W, plat::LPARAM) {
    switch (W) {
    case 0:
        if (!FUploadFileName.empty()) RunScript(UploadBeginScript(FUploadFileName));
        break;
    case 1: {
        if (FUploadFileName.empty() || FUploadResult.empty()) break;
        const std::string name = FUploadFileName;
        // Cleared before the page is told, so a pick made in answer to the callback is not
        // refused.
        FUploadFileName.clear();
        RunScript(UploadCallbackScript(name, FUploadResult));
        break;
    }
    case 2: TakeScreenshot(); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The controller

std::unique_ptr<TFrmPalloSupport> TFrmPalloSupport::InitPalloSupport(const std::string& GUID, int product_id,
                                                                     const std::string& version, bool Vip,
                                                                     plat::HWND AHandle) {
    std::unique_ptr<TFrmPalloSupport> s(new TFrmPalloSupport());
    s->FGUID = GUID;
    s->FProduct = product_id;
    s->FVersion = version;
    s->FVip = Vip;
    if (AHandle) s->fWinHandle = AHandle;
    // Starts the first poll, so it must follow the assignments: GetMessage reads FGUID and
    // fWinHandle.
    s->GetMessage();
    return s;
}

TFrmPalloSupport::~TFrmPalloSupport() {
    // The form goes first because it holds a plain pointer to this controller.
    frm.reset();
    WaitPolls();
}

// Blocks until each poll has ended, including one still waiting on the network.
void TFrmPalloSupport::WaitPolls() {
    for (auto& p : FPolls)
        if (p.Thread.joinable()) p.Thread.join();
    FPolls.clear();
}

// Joins just the polls that have set their flag, so it does not wait on the network. The join has
// to come before the erase: destroying a joinable std::thread terminates the program.
void TFrmPalloSupport::JoinEndedPolls() {
    std::erase_if(FPolls, [](TPoll& p) {
        if (!*p.Ended) return false;
        p.Thread.join();
        return true;
    });
}

// Starts one poll and returns true without waiting for its answer. The thread captures the shared
// id state and copies of the url and target, not this object.
bool TFrmPalloSupport::GetMessage() {
    plat::HWND target = fWinHandle;
    if (!target && plat::Application && plat::Application->MainForm()) target = plat::Application->MainForm()->Handle();
    const std::string url = SupportPageUrl() + "?to=fetch-unread-message&guid=" + SupportUrlEncode(FGUID);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    FPolls.push_back({std::thread([state = FMsgIds, url, target, ended] {
        try {
            const std::vector<int> ids = ParseUnreadIds(HttpGetText(url));
            size_t count = 0;
            {
                // The ids are stored before the message is posted, so its handler finds the new
                // list. An empty answer replaces the old ids too and posts a count of 0.
                std::lock_guard<std::mutex> lock(state->Lock);
                state->Ids = ids;
                count = ids.size();
            }
            plat::PostMessage(target, WM_SUPPORT_UNREAD, count, 0);
        } catch (...) {
            // A failed poll shows nothing.
        }
        *ended = true;
    }), ended});
    return true;
}

int TFrmPalloSupport::GetMessageCount() const {
    std::lock_guard<std::mutex> lock(FMsgIds->Lock);
    return static_cast<int>(FMsgIds->Ids.size());
}

// Returns a copy, as a poll may replace the list once the lock is released.
std::vector<int> TFrmPalloSupport::MessageIds() const {
    std::lock_guard<std::mutex> lock(FMsgIds->Lock);
    return FMsgIds->Ids;
}

void TFrmPalloSupport::ShowForm() {
    plat::HWND owner = fWinHandle;
    if (!owner && plat::Application && plat::Application->MainForm()) owner = plat::Application->MainForm()->Handle();
    // Created on first use and then kept, so the page and any running upload survive closing the
    // window.
    if (!frm) frm = std::make_unique<TPalloSupportForm>(this, owner);
    frm->Show();
    // Locked only after Show, which reads the ids through MessageIds on its first call: the mutex
    // is not recursive, and clearing earlier would lose the choice of page.
    std::lock_guard<std::mutex> lock(FMsgIds->Lock);
    FMsgIds->Ids.clear();
}

} // namespace app
