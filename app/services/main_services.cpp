#include "app/services/main_services.h"

#include "app/config.h"

namespace app {

void TDefaultMainFormServices::ReportInstall(TConfig& AConfig) {
    app::ReportInstall(AConfig);
}

} // namespace app
