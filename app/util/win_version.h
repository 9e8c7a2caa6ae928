// Questions the program asks about the system it runs on. The desktop here is
// counted as a current one: the Windows 10 and Windows 7 checks hold, a 32-bit
// process on a 64-bit system does not exist (no WOW64 view or redirection).
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct TOsVersionInfo {
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
};

// Fills the record from the kernel release ("6.1.0-13-amd64" gives 6, 1, 0).
bool GetOsVersionInfo(TOsVersionInfo& AInfo);
// Compares with the kernel release numbers.
bool IsWindowsVersionOrGreater(uint32_t AMajor, uint32_t AMinor, uint32_t ABuild);
bool IsWin10OrLater();
bool IsWin7OrLater();
// Major, minor and build of the kernel release joined by "."; empty when unknown.
std::string GetWindowsVersionText();
bool IsWindows64();
bool IsWinVistaOr2003x64();

} // namespace app
