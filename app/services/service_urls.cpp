/*
 * Finds the address for a service by trying three sources in turn: the environment, a value under
 * the product key, then a built-in default. Each helper returns an empty string for a value that
 * is absent or not a web address, and the callers take that as the sign to try the next source.
 * Nothing is cached, so a changed setting counts from the next call.
 */
#include "app/services/service_urls.h"

#include <cstdlib>

#include "app/util/pallo_registry.h"
#include "app/util/utils.h"
#include "platform/rtl/ini_file.h"

namespace app {

namespace {

struct TServiceNames {
    const char* Name;
    const char* Env;
    const char* RegValue;
};

// Indexed by the value of TPalloService, so the rows must keep the order of that enum.
constexpr TServiceNames kServices[] = {
    {"update", "PALLO_UPDATE_BASE", "updatebase"},
    {"news", "PALLO_NEWS_BASE", "newsbase"},
    {"statistics", "PALLO_STATISTICS_BASE", "statisticsbase"},
    {"feedback", "PALLO_FEEDBACK_BASE", "feedbackbase"},
    {"support", "PALLO_SUPPORT_BASE", "supportbase"},
};

// The length tests refuse a bare scheme with no host after it.
bool IsWebAddress(const std::string& AText) {
    const std::string lower = plat::LowerCase(AText);
    return (lower.rfind("http://", 0) == 0 && lower.size() > 7) ||
           (lower.rfind("https://", 0) == 0 && lower.size() > 8);
}

std::string WithoutTrailingSlash(std::string AText) {
    while (!AText.empty() && AText.back() == '/')
        AText.pop_back();
    return AText;
}

std::string EnvBase(const TServiceNames& AService) {
    const char* v = std::getenv(AService.Env);
    const std::string text = v ? plat::Trim(v) : std::string();
    return IsWebAddress(text) ? WithoutTrailingSlash(text) : std::string();
}

// A trailing slash is kept here because "verinfo" is used exactly as stored; ServiceBaseUrl strips
// it for bases.
std::string ProductValue(const char* AName) {
    const std::string text = plat::Trim(ReadRegValueTextOrEmpty(HKEY_LOCAL_MACHINE, kProductRegKey, AName, false));
    return IsWebAddress(text) ? text : std::string();
}

} // namespace

std::string ServiceBaseUrl(TPalloService AService) {
    const auto& s = kServices[static_cast<int>(AService)];
    if (std::string env = EnvBase(s); !env.empty()) return env;
    if (std::string reg = ProductValue(s.RegValue); !reg.empty()) return WithoutTrailingSlash(reg);
    return std::string("https://") + s.Name + ".pallo.invalid";
}

std::string UpdateCheckUrl() {
    const std::string path = "/software_update/getinfo.php?p_id=18";
    const auto& s = kServices[static_cast<int>(TPalloService::psUpdate)];
    if (std::string env = EnvBase(s); !env.empty()) return env + path;
    if (std::string full = ProductValue("verinfo"); !full.empty()) return full;
    return ServiceBaseUrl(TPalloService::psUpdate) + path;
}

} // namespace app
