// The start of the install statistics, filled in by the online services; the
// configuration only decides when to report.
#pragma once

#include <string>

namespace app {

class IInstallStatisticsStarter {
public:
    virtual ~IInstallStatisticsStarter() = default;
    virtual void StartInstallStatistics(int AProductId, const std::string& AVersion, const std::string& AGuid,
                                        bool ANewUser) = 0;
};

// Not owned; nullptr (the start) reports nothing.
void SetInstallStatisticsStarter(IInstallStatisticsStarter* AStarter);
IInstallStatisticsStarter* GetInstallStatisticsStarter();

} // namespace app
