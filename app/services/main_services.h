// What the main form asks of the online services (install statistics, the
// update check, news, the support centre and feedback). The services fill this
// in; tests put fakes in its place.
#pragma once

#include <memory>

#include "platform/window/window.h"

namespace app {

struct TConfig;
class TFrmPalloSupport;

class IMainFormServices {
public:
    virtual ~IMainFormServices() = default;
    virtual void ReportInstall(TConfig& AConfig) = 0;
    virtual void StartUpdateCheck(bool AShowResult) = 0;
    virtual void StartNewsCheck(plat::HWND AMainWnd) = 0;
    // The support centre and its single unread poll (it posts WM_SUPPORT_UNREAD).
    virtual void InitSupport(plat::HWND AMainWnd) = 0;
    virtual bool HasUnreadSupport() = 0;
    // WM_NEWS_READY: true when a news item now waits.
    virtual bool TakeNews() = 0;
    virtual void NewsClick() = 0;
    virtual void SupportClick() = 0;
    virtual void ShowFeedbackForm() = 0;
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

// The install statistics and the support centre as they stand; the other
// services do nothing yet.
class TDefaultMainFormServices : public TQuietMainFormServices {
public:
    TDefaultMainFormServices();
    ~TDefaultMainFormServices() override;
    void ReportInstall(TConfig& AConfig) override;
    // The support centre of the configuration's installation (product 22).
    void InitSupport(plat::HWND AMainWnd) override;
    bool HasUnreadSupport() override;
    void SupportClick() override;
    TFrmPalloSupport* Support() const { return FSupport.get(); }

private:
    std::unique_ptr<TFrmPalloSupport> FSupport;
};

} // namespace app
