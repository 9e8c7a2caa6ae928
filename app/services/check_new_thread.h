// The start-up's two short-lived workers: the update check, which hands the
// newest build and its download link to the main form on the UI thread, and
// the news fetch, which sends WM_NEWS_READY to the main form and waits while
// the form takes the first news item the user has not seen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/color.h"
#include "platform/net/http.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/threads.h"
#include "platform/window/window.h"

namespace app {

struct TFeatureInfo {
    std::string FeatureID, FeatureURL, FeatureThURL, PrviewFile, SkinFile;
};
using PFeatureInfo = const TFeatureInfo*;

// InfoFile: the kept response file, or the raw response when none was kept.
using TFindNewVerEvent = std::function<void(
    plat::TObject* Sender, const std::string& InfoFile, const std::vector<std::string>& VerInfo,
    const std::string& DownLink, int Build, const std::string& BlogURL, bool forceupdate, PFeatureInfo FeatureInfo)>;

class TCheckUpdate : public plat::TThread {
public:
    // Frees itself when it ends; the caller sets OnFinish, then Start().
    TCheckUpdate(int BuildNumber, const std::string& URL);

    int CurBuild() const { return FCurBuild; }
    bool Busy() const { return FBusy; }
    const std::string& CheckURL() const { return FCheckURL; }
    plat::TNotifyEvent OnBegin;
    TFindNewVerEvent OnFinish;
    plat::THttpOptions HttpOptions;

    // The work of Execute on the calling thread's data, without the events:
    // what OnFinish would get (tests and Execute share it).
    void CheckNow();
    // The answer in AText read as Execute reads it (the fuzz target's way in).
    void ParseInfoText(const std::string& AText) {
        FInfoData = AText;
        ParseInfo();
    }
    const std::string& InfoData() const { return FInfoData; }
    const std::vector<std::string>& VerInfo() const { return FVerInfo; }
    const std::string& DownLoadUrl() const { return FDownLoadUrl; }
    const std::string& BlogUrl() const { return FBlogUrl; }
    bool ForceUpdate() const { return fForceUpdate; }

protected:
    void Execute() override;

private:
    void ParseInfo();
    int FCurBuild = 0;
    std::atomic<bool> FBusy{false};
    bool fForceUpdate = false;
    std::string FCheckURL;
    std::string FDownLoadUrl;
    std::string FBlogUrl;
    std::string FInfoData;
    std::vector<std::string> FVerInfo;
};

struct TNewsInfo {
    int id = -1;
    int mtype = 0;
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    plat::TDateTime expired = 0;
    std::string langcode;
    plat::TColor color = 0;
};
using TNewsResult = std::vector<TNewsInfo>;

// "yyyy-mm-dd" with an optional " hh:mm[:ss]"; false when it does not convert.
bool TryNewsDate(const std::string& AText, plat::TDateTime& ADate);

class TGetNews : public plat::TThread {
public:
    // Not started; Start() fetches the news page for APid and sends
    // WM_NEWS_READY (wParam: this) to AWnd when the answer is in.
    TGetNews(plat::HWND AWnd, int APid, const std::string& AMsgIDs);

    bool Busy() const { return FBusy; }
    const std::string& NewsUrl() const { return FNewsUrl; }
    plat::THttpOptions HttpOptions;
    // The raw answer (tests set it to parse without a fetch).
    std::string FMsg;

    // On the UI thread: the items of the answer that are not seen, not
    // expired and meant for the current language.
    TNewsResult DoFinish() const;
    // The first of them, or one with id -1.
    TNewsInfo GetFirstNews() const;
    // On the UI thread: why the news could not be fetched (no answer, an
    // answer of another status than 2xx, one that is no news list), for the
    // user; empty when the answer was read.
    std::string NewsError() const;

protected:
    void Execute() override;

private:
    // How the fetch went; its body is FMsg.
    plat::THttpResult FFetch{true, 200, {}, {}};
    std::atomic<bool> FBusy{false};
    std::string FNewsUrl;
    std::string FMsgIDs;
    plat::HWND FWnd = 0;
};

} // namespace app
