// The support centre: a background poll for the number of answers waiting,
// and the support window, a web view on the support service's pages. The
// pages talk back through three command links (screenshot, add image, add
// file) that the web view's script bridge passes on for the support origin
// only; the program answers by running script functions in the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace plat {
class IWebView;
}

namespace app {

class TFrmCatch;
class TUploadThread;

// Posted to the support window: 0 an upload starts, 1 it ended, 2 take a screenshot.
constexpr plat::UINT WM_SUPPORT_UPLOAD = 2390;

inline constexpr const char* kSupportPagePath = "/pallosoft_feedback/index.php";
inline constexpr int64_t kMaxUploadBytes = 5 * 1024 * 1024;
inline constexpr const char* kUploadFailure = "{\"err\":\"upload failure\"}";
inline constexpr const char* kCmdScreenshot = "javascript:screenshot;";
inline constexpr const char* kCmdAddImage = "javascript:add-image;";
inline constexpr const char* kCmdAddFile = "javascript:add-file;";

// The support service's page: its base address + kSupportPagePath.
std::string SupportPageUrl();
// The unread poll's answer: the "id" of each element of a JSON array, in
// order; anything else (not JSON, not an array) gives none. Elements without
// an integer "id" are skipped.
std::vector<int> ParseUnreadIds(const std::string& AText);
// Percent-encoding of a query value: letters, digits and "-._~" stay.
std::string SupportUrlEncode(const std::string& AText);

struct TSupportParams {
    std::string Guid;
    int Product = 22;
    std::string Version;
    std::string OsVer;
    bool Vip = true;
};
// "&guid=..&product_id=..&version=..&system_info=..&vip=0|1", values encoded.
std::string SupportParamsText(const TSupportParams& AParams);
// The first page by unread ids: none "home", one "question&id=", more "my-feedback".
std::string FirstSupportPage(const std::string& APage, const std::vector<int>& AIds);

enum class TSupportNavKind { snLoad, snRedirect, snScreenshot, snAddImage, snAddFile };
struct TSupportNav {
    TSupportNavKind Kind = TSupportNavKind::snLoad;
    std::string Url; // snRedirect: where to go instead
};
// What becomes of a navigation of the support window to AUrl.
TSupportNav FilterSupportNavigation(const std::string& AUrl, const std::string& APage, const TSupportParams& AParams);

// A JavaScript string literal of AText (JSON's escapes, all ASCII).
std::string JsStringLiteral(const std::string& AText);
// uploadBegain(name, ext) for a file: its name without folder, its extension with the point.
std::string UploadBeginScript(const std::string& AFileName);
// uploadCallback(name, answer), the answer percent-encoded.
std::string UploadCallbackScript(const std::string& AFileName, const std::string& AAnswer);

class TFrmPalloSupport;

// The support window: the desktop's web view (a plain window framed by the
// desktop) and a message handle that receives WM_SUPPORT_UPLOAD.
class TPalloSupportForm {
public:
    TPalloSupportForm(TFrmPalloSupport* AInfo, plat::HWND AOwner);
    ~TPalloSupportForm();
    TPalloSupportForm(const TPalloSupportForm&) = delete;
    TPalloSupportForm& operator=(const TPalloSupportForm&) = delete;

    // Shows the window (the first show picks the first page) and raises it.
    void Show();
    void Hide();
    bool Visible() const;
    plat::HWND Handle() const { return FHandle; }
    // Null when no web view could be made (no display).
    plat::IWebView* View() const { return FView.get(); }

    // What the page's links ask for.
    void PickImage();
    void PickFile();
    void TakeScreenshot();
    // False when it did not start (one runs already, too large, unreadable).
    bool UploadFile(const std::string& AFileName);
    void RunScript(const std::string& AScript);
    // The navigation filter; false cancels (the page asked for something else).
    bool BeforeNavigate(const std::string& AUrl);

    bool Finit = false;
    std::string FOsVer;
    std::string FUploadFileName;
    std::string FUploadResult;
    TFrmPalloSupport* info = nullptr;

    // Runs while the window is hidden before a capture so the screen under
    // it repaints; unset: the loop runs for 250 ms.
    std::function<void()> OnPauseForRepaint;
    // The capture window, made on the first screenshot.
    TFrmCatch* CatchForm() const { return FCatch; }
    // Waits for every upload started so far (tests).
    void WaitUploads();

private:
    void HandleUpload(plat::WPARAM W, plat::LPARAM L);
    void Navigate(const std::string& AUrl);
    void PickAndUpload(const std::string& AFilter);
    bool StartUpload(const std::string& AFileName, bool ADeleteAfter);
    TSupportParams Params() const;

    plat::HWND FOwner = nullptr;
    plat::HWND FHandle = nullptr;
    std::unique_ptr<plat::IWebView> FView;
    TFrmCatch* FCatch = nullptr;
    bool FPaused = false;
    std::vector<std::unique_ptr<TUploadThread>> FUploads;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The controller: made once at start-up; it polls once for the unread count
// and shows the support window.
class TFrmPalloSupport {
public:
    // Starts the poll. AHandle null: WM_SUPPORT_UNREAD goes to the application's main form.
    static std::unique_ptr<TFrmPalloSupport> InitPalloSupport(const std::string& GUID, int product_id,
                                                              const std::string& version, bool Vip, plat::HWND AHandle);
    ~TFrmPalloSupport();

    // Starts one poll thread; always true.
    bool GetMessage();
    int GetMessageCount() const;
    std::vector<int> MessageIds() const;
    // Shows the support window (made on first use), then forgets the ids.
    void ShowForm();
    TPalloSupportForm* Form() const { return frm.get(); }
    // Waits for the polls started so far (tests; the program never waits).
    void WaitPolls();
    // Joins the polls that have ended and leaves those still under way.
    void JoinEndedPolls();

    plat::HWND fWinHandle = nullptr;
    std::string FGUID;
    int FProduct = 22;
    std::string FVersion;
    bool FVip = true;

private:
    TFrmPalloSupport() = default;
    struct TPollState {
        std::mutex Lock;
        std::vector<int> Ids;
    };
    std::shared_ptr<TPollState> FMsgIds = std::make_shared<TPollState>();
    struct TPoll {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Ended;
    };
    std::vector<TPoll> FPolls;
    std::unique_ptr<TPalloSupportForm> frm;
};

} // namespace app
