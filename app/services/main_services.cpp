/*
 * Ties the main form to the online services: support, install report, update check, news and
 * feedback. The update check and the news fetch run on worker threads, and the pointer held for
 * each also keeps a second one from starting. An update result arrives through OnFinish in
 * ShowUpdateResult. News goes from StartNewsCheck to TakeNews to NewsClick, which share fNews,
 * FNewsPending and FNewsError.
 */
#include "app/services/main_services.h"

#include <charconv>

#include "app/config.h"
#include "app/data_module.h"
#include "app/language.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "app/services/feedback_frm.h"
#include "app/services/newsletter.h"
#include "app/services/service_urls.h"
#include "app/services/support_centre.h"
#include "ui/KivUI/skin_manager.h"

namespace app {

namespace {
constexpr int kNewsProduct = 17;
constexpr int kFeedbackProduct = 3;
} // namespace

// to_chars writes the shortest text that reads back as the same number, with a point in every
// locale: 1.25 gives "1.25", 1.0 gives "1". Such a text fits well within 32 characters.
std::string DfactorText(double AFactor) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, AFactor);
    return std::string(buf, r.ptr);
}

TDefaultMainFormServices::TDefaultMainFormServices() {
    SetInstallStatisticsStarter(&FStarter);
}

// The flag stops an update result that comes later from touching this object.
TDefaultMainFormServices::~TDefaultMainFormServices() {
    *FAlive = false;
    // Another starter may have been set since, so only the own one is taken back.
    if (GetInstallStatisticsStarter() == &FStarter) SetInstallStatisticsStarter(nullptr);
    // A fetch still under way keeps its object; the process ends before it matters.
    if (FGetNewsThread && !FGetNewsThread->Finished()) (void)FGetNewsThread.release();
}

void TDefaultMainFormServices::AttachMainForm(TFrmKRTMain* AForm) {
    FForm = AForm;
}

void TDefaultMainFormServices::InitSupport(plat::HWND AMainWnd) {
    if (!FSupport) FSupport = TFrmPalloSupport::InitPalloSupport(Config.SetupGUID, 22, Config.Setupver, true, AMainWnd);
}

bool TDefaultMainFormServices::HasUnreadSupport() {
    return FSupport && FSupport->GetMessageCount() > 0;
}

void TDefaultMainFormServices::SupportClick() {
    if (FSupport) FSupport->ShowForm();
}

void TDefaultMainFormServices::ReportInstall(TConfig& AConfig) {
    app::ReportInstall(AConfig);
}

void TDefaultMainFormServices::StartUpdateCheck(bool AShowResult) {
    // One check at a time: while one runs, a further call changes nothing, not even
    // fShowNewVerInfo.
    if (FCheckNewThread) return;
    fShowNewVerInfo = AShowResult;
    auto* t = new TCheckUpdate(CurrentBuild(Config), UpdateCheckUrl());
    t->OnFinish = [this, alive = FAlive](plat::TObject*, const std::string&, const std::vector<std::string>&,
                                         const std::string& DownLink, int Build, const std::string&, bool,
                                         PFeatureInfo) {
        if (*alive) ShowUpdateResult(DownLink, Build);
    };
    // A plain pointer that does not own the thread; ShowUpdateResult has to clear it before the
    // thread is gone.
    FCheckNewThread = t;
    t->Start();
}

void TDefaultMainFormServices::ShowUpdateResult(const std::string& DownLink, int Build) {
    const plat::HWND owner = FForm ? FForm->Handle() : nullptr;
    // Cleared first: the thread frees itself once this returns.
    FCheckNewThread = nullptr;
    // With build 100 installed, 101 brings the question; 100 or less brings a message only when
    // the caller asked for the result.
    if (CurrentBuild(Config) < Build) {
        if (ShowThemedMessage(
                pui::mtConfirmation,
                ReadLangText("Message", "NewVer", "A new version is available! Do you want upgrade it now?"),
                pui::TMsgDlgButtons{pui::mbYes, pui::mbNo}, owner) == plat::mrYes)
            // The link came from the network: web addresses only.
            OpenNetworkUrl(DownLink);
    } else if (fShowNewVerInfo) {
        ShowThemedMessage(pui::mtInformation, ReadLangText("Message", "NoNewVer", "No effective update found."),
                          pui::TMsgDlgButtons{pui::mbOK}, owner);
        fShowNewVerInfo = false;
    }
}

void TDefaultMainFormServices::EndWorkers() {
    // Dropping the finished fetch lets StartNewsCheck start a new one.
    if (FGetNewsThread && FGetNewsThread->Finished()) FGetNewsThread.reset();
    if (FSupport) FSupport->JoinEndedPolls();
}

void TDefaultMainFormServices::StartNewsCheck(plat::HWND AMainWnd) {
    if (FGetNewsThread) return;
    FGetNewsThread = std::make_unique<TGetNews>(AMainWnd, kNewsProduct, Config.MsgIDs);
    FNewsPending = true;
    FGetNewsThread->Start();
}

// The items are picked out on the calling thread, from the answer the fetch holds. With nothing
// unread the id is -1 and the result is false.
bool TDefaultMainFormServices::TakeNews() {
    FNewsPending = false;
    if (FGetNewsThread) {
        fNews = FGetNewsThread->GetFirstNews();
        FNewsError = FGetNewsThread->NewsError();
    }
    return fNews.id > 0;
}

// The cases are tried in order: an unread item, a fetch under way, a failed fetch, and last the
// plain "no news".
void TDefaultMainFormServices::NewsClick() {
    const plat::HWND owner = FForm ? FForm->Handle() : nullptr;
    if (fNews.id > 0 && !fNews.title.empty()) {
        try {
            const double f = FForm && FForm->dfrm1 ? FForm->dfrm1->Dfactor() : 1.0;
            // The scale factor is appended with "&", so the item's address needs a query already:
            // at 1.5 it ends in "&d=1.5".
            if (!Tfrmupdate::ShowNewsletter(fNews.title, fNews.url + "&d=" + DfactorText(f), fNews.id, fNews.width,
                                            fNews.height, fNews.color, owner))
                return; // not shown: the item stays for the next click
            // Recorded before the id is cleared: if this throws, the item stays unread and the
            // next click shows it again.
            AddSeenNewsId(Config, fNews.id);
            fNews.id = 0;
        } catch (...) {
        }
        return;
    }
    // Neither is a check still on its way (a slow service answers within
    // its time-out): the dot shows when an item comes.
    if (FNewsPending) {
        ShowThemedMessage(
            pui::mtInformation,
            ReadLangText("Message", "newsfetching", "The news is still being fetched. Please try again in a moment."),
            pui::TMsgDlgButtons{pui::mbOK}, owner);
        return;
    }
    // A check that failed is no "nothing new".
    if (!FNewsError.empty()) {
        ShowThemedMessage(pui::mtError,
                          ReadLangText("Message", "newsfailed", "The news could not be fetched:") + "\n" + FNewsError,
                          pui::TMsgDlgButtons{pui::mbOK}, owner);
        return;
    }
    ShowThemedMessage(pui::mtInformation, ReadLangText("Message", "NoNews", "You have no unread message."),
                      pui::TMsgDlgButtons{pui::mbOK}, owner);
}

void TDefaultMainFormServices::ShowFeedbackForm() {
    // Built on first use and kept, so the product fields are filled once while ShowFeedback runs
    // on each call.
    if (!FFeedback) {
        FFeedback = new TFrmFeedback(FForm, Config.AppPath + "data/feedback.kkn");
        kiv::TKivSkinManager* main = FForm ? FForm->KivSkinManager1 : nullptr;
        kiv::TKivSkinManager* own = FFeedback->kvsknmngr1;
        // Both indexes are tested before Skins() is called with them, and the count before the
        // first picture is read; the order of the conditions matters.
        if (main && main->ValidSkinIndex(5) && own->ValidSkinIndex(0) && main->Skins(5).SvgData().SvgCount() > 0)
            own->Skins(0).LoadSvgTxt(main->Skins(5).SvgData().Svgs(0));
        FFeedback->pname = kProductName;
        FFeedback->pid = kFeedbackProduct;
        FFeedback->uid = Config.SetupGUID;
        FFeedback->ver = FullVersionText(Config);
    }
    FFeedback->ShowFeedback();
}

} // namespace app
