/*
 * Answers version questions in two ways: from the kernel release that uname reports, or with fixed
 * results. GetOsVersionInfo does the parsing, and the comparison and the text form both build on
 * it.
 */
#include "app/util/win_version.h"

#include <sys/utsname.h>

#include <cstdio>

namespace app {

bool GetOsVersionInfo(TOsVersionInfo& AInfo) {
    AInfo = {};
    utsname u{};
    if (::uname(&u) != 0) return false;
    unsigned parts[3] = {};
    if (std::sscanf(u.release, "%u.%u.%u", &parts[0], &parts[1], &parts[2]) < 1) return false;
    AInfo = {parts[0], parts[1], parts[2]};
    return true;
}

bool IsWindowsVersionOrGreater(uint32_t AMajor, uint32_t AMinor, uint32_t ABuild) {
    TOsVersionInfo v;
    GetOsVersionInfo(v);
    // The first differing part decides: 6.1.0 passes for 5.15.0 although 1 is below 15. When the
    // release can't be read, the record stays zero and only 0.0.0 passes.
    if (v.dwMajorVersion != AMajor) return v.dwMajorVersion > AMajor;
    if (v.dwMinorVersion != AMinor) return v.dwMinorVersion > AMinor;
    return v.dwBuildNumber >= ABuild;
}

bool IsWin10OrLater() {
    return true;
}
bool IsWin7OrLater() {
    return true;
}

std::string GetWindowsVersionText() {
    TOsVersionInfo v;
    if (!GetOsVersionInfo(v)) return {};
    return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
           std::to_string(v.dwBuildNumber);
}

bool IsWindows64() {
    return false;
}
bool IsWinVistaOr2003x64() {
    return false;
}

} // namespace app
