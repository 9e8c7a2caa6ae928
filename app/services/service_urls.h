// Where the online services live. Each service has one base address:
// "https://<service>.pallo.invalid" unless the product key of the local
// machine's store names one ("updatebase", "newsbase", ...) or the environment
// does (PALLO_UPDATE_BASE, PALLO_NEWS_BASE, ...), which wins. Values that are
// not http(s) addresses are ignored. The ".invalid" defaults fail at once,
// so an offline start stays quiet and quick.
#pragma once

#include <string>

namespace app {

enum class TPalloService { psUpdate, psNews, psStatistics, psFeedback, psSupport };

// The base address without a trailing "/".
std::string ServiceBaseUrl(TPalloService AService);

// The update check's address: the environment's update base, else the
// product key's "verinfo" (a full address), else the update base +
// "/software_update/getinfo.php?p_id=18".
std::string UpdateCheckUrl();

} // namespace app
