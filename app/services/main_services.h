// What the main form asks of the online services (install statistics, the
// update check, news, the support centre and feedback). The services fill this
// in; tests put fakes in its place.
#pragma once

#include <memory>
#include <string>

#include "app/services/check_new_thread.h"
#include "app/services/install_st.h"
#include "platform/window/window.h"

namespace app {

struct TConfig;
class TFrmKRTMain;
class TFrmFeedback;
class TFrmPalloSupport;

class IMainFormServices {
public:
    virtual ~IMainFormServices() = default;
    // The main form, once its window is built and before the first service
    // starts: the services show their windows over it.
    virtual void AttachMainForm(TFrmKRTMain*) {}
    virtual void ReportInstall(TConfig& AConfig) = 0;
    virtual void StartUpdateCheck(bool AShowResult) = 0;
    virtual void StartNewsCheck(plat::HWND AMainWnd) = 0;
    // The support centre and its single unread poll (it posts WM_SUPPORT_UNREAD).
    virtual void InitSupport(plat::HWND AMainWnd) = 0;
    // WM_SUPPORT_UNREAD: true when support answers wait (the support dot).
    virtual bool HasUnreadSupport() = 0;
    // WM_NEWS_READY: true when a news item now waits (the news dot).
    virtual bool TakeNews() = 0;
    virtual void NewsClick() = 0;
    virtual void SupportClick() = 0;
    virtual void ShowFeedbackForm() = 0;
    // The program's end: joins the workers that have ended; it ends under those still waiting on the network.
    virtual void EndWorkers() {}
};

// Services that reach no network: every one does nothing (benchmarks and
// tests drive the program with them).
class TQuietMainFormServices : public IMainFormServices {
public:
    void ReportInstall(TConfig&) override {}
    void StartUpdateCheck(bool) override {}
    void StartNewsCheck(plat::HWND) override {}
    void InitSupport(plat::HWND) override {}
    bool HasUnreadSupport() override { return false; }
    bool TakeNews() override { return false; }
    void NewsClick() override {}
    void SupportClick() override {}
    void ShowFeedbackForm() override {}
};

// The services of the program: install statistics, the update offer, the
// news behind the news button, the first run's feedback form and the support
// centre.
class TDefaultMainFormServices : public TQuietMainFormServices {
public:
    TDefaultMainFormServices();
    ~TDefaultMainFormServices() override;

    void AttachMainForm(TFrmKRTMain* AForm) override;
    void ReportInstall(TConfig& AConfig) override;
    // Starts the update check unless one runs.
    void StartUpdateCheck(bool AShowResult) override;
    // Starts the news fetch once.
    void StartNewsCheck(plat::HWND AMainWnd) override;
    bool TakeNews() override;
    void NewsClick() override;
    void ShowFeedbackForm() override;
    // The support centre of the configuration's installation (product 22).
    void InitSupport(plat::HWND AMainWnd) override;
    bool HasUnreadSupport() override;
    void SupportClick() override;
    void EndWorkers() override;
    TFrmPalloSupport* Support() const { return FSupport.get(); }

    // The update check's answer on the UI thread: offers Build when it is
    // newer than the program's and opens DownLink on Yes.
    void ShowUpdateResult(const std::string& DownLink, int Build);
    bool UpdateCheckRunning() const { return FCheckNewThread != nullptr; }
    // The news item behind the news button (id 0 or less: none).
    TNewsInfo fNews;
    // Why the news could not be fetched, for the user; empty when it was.
    std::string FNewsError;
    // The news fetch has started and its answer is not in yet.
    bool FNewsPending = false;
    TFrmFeedback* FeedbackForm() const { return FFeedback; }
    // The news thread (null before StartNewsCheck).
    TGetNews* NewsThread() const { return FGetNewsThread.get(); }

private:
    TFrmKRTMain* FForm = nullptr;
    TCheckUpdate* FCheckNewThread = nullptr; // frees itself; null when none runs
    bool fShowNewVerInfo = false;
    std::unique_ptr<TGetNews> FGetNewsThread;
    TFrmFeedback* FFeedback = nullptr; // owned by the main form
    TInstallStatisticsStarter FStarter;
    // A check still running when the services go finds them gone.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::unique_ptr<TFrmPalloSupport> FSupport;
};

// The main window's DPI factor as the news page's "d" parameter: '.' decimal, shortest form.
std::string DfactorText(double AFactor);

} // namespace app
