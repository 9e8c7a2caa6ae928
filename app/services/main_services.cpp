#include "app/services/main_services.h"

#include "app/config.h"
#include "app/services/support_centre.h"

namespace app {

TDefaultMainFormServices::TDefaultMainFormServices() = default;
TDefaultMainFormServices::~TDefaultMainFormServices() = default;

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

} // namespace app
