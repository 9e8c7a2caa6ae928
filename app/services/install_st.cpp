/*
 * Reports an installation as one form POST from a worker thread. The starter creates and starts a
 * TSetupPostThread, whose Execute runs PostNow; a failed request or an exception there ends in
 * FIsError, and errors of the start are swallowed.
 */
#include "app/services/install_st.h"

#include "app/services/service_urls.h"
#include "app/util/utils.h"

namespace app {

TSetupPostThread::TSetupPostThread(const std::string& ASoftName, const std::string& ASoftVer,
                                   const std::string& AUserGuid, bool IsNew)
    : FSoftName(ASoftName), FSoftVer(ASoftVer), FUserGuid(AUserGuid), fIsNewUser(IsNew) {
    SetFreeOnTerminate(true);
}

std::string TSetupPostThread::RecordUrl() {
    return ServiceBaseUrl(TPalloService::psStatistics) + "/index.php?r=install-record/add-record";
}

// The feedback form takes its two time-outs from here, so changing them changes its post as well.
plat::THttpOptions TSetupPostThread::Options() {
    plat::THttpOptions o = DefaultHttpOptions();
    o.ConnectTimeoutMs = 10000;
    o.ResponseTimeoutMs = 10000;
    o.UserAgent = kStatisticsUserAgent;
    o.ContentType = kFormContentType;
    return o;
}

// The "pid" field carries FSoftName, which the starter fills with the product number as text:
// product 3 is sent as pid=3.
void TSetupPostThread::PostNow() {
    const plat::THttpFields fields = {
        {"version", FSoftVer}, {"pid", FSoftName}, {"guid", FUserGuid}, {"first", fIsNewUser ? "1" : "0"}};
    const plat::THttpResult r = plat::HttpPostForm(RecordUrl(), fields, Options());
    if (!r.Ok) {
        FIsError = true;
        DebugOut("%s %s", plat::UrlWithoutQuery(RecordUrl()).c_str(), r.Error.c_str());
    }
}

void TSetupPostThread::Execute() {
    try {
        PostNow();
    } catch (...) {
        FIsError = true;
    }
}

void TInstallStatisticsStarter::StartInstallStatistics(int AProductId, const std::string& AVersion,
                                                       const std::string& AGuid, bool ANewUser) {
    try {
        (new TSetupPostThread(std::to_string(AProductId), AVersion, AGuid, ANewUser))->Start();
    } catch (...) {
    }
}

} // namespace app
