/*
 * Keeps one process-wide pointer to the current starter, atomic so that threads can set and read
 * it.
 */
#include "app/services/install_statistics.h"

#include <atomic>

namespace app {

namespace {
std::atomic<IInstallStatisticsStarter*> GStarter{nullptr};
} // namespace

void SetInstallStatisticsStarter(IInstallStatisticsStarter* AStarter) {
    GStarter.store(AStarter);
}
IInstallStatisticsStarter* GetInstallStatisticsStarter() {
    return GStarter.load();
}

} // namespace app
