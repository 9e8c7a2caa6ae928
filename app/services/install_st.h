// The install report: a form POST from a worker that frees itself, telling
// the statistics service of a first run (first=1) or an upgrade (first=0).
// Nothing is read back and no failure is shown.
#pragma once

#include <string>

#include "app/services/install_statistics.h"
#include "platform/net/http.h"
#include "platform/rtl/threads.h"

namespace app {

inline constexpr const char* kStatisticsUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Maxthon)";
// The peer sees the type as it stands, trailing blank included.
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded ";

class TSetupPostThread : public plat::TThread {
public:
    TSetupPostThread(const std::string& ASoftName, const std::string& ASoftVer, const std::string& AUserGuid,
                     bool IsNew);

    static std::string RecordUrl();
    // The client settings of the report: 10-s time-outs, its user agent and content type.
    static plat::THttpOptions Options();
    bool IsError() const { return FIsError; }
    // The POST itself, on the calling thread.
    void PostNow();

protected:
    void Execute() override;

private:
    std::string FSoftName, FSoftVer, FUserGuid;
    std::atomic<bool> FIsError{false};
    bool fIsNewUser = false;
};

// Starts one TSetupPostThread per report; errors of the start are ignored.
class TInstallStatisticsStarter : public IInstallStatisticsStarter {
public:
    void StartInstallStatistics(int AProductId, const std::string& AVersion, const std::string& AGuid,
                                bool ANewUser) override;
};

} // namespace app
