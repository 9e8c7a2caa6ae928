// The application's shared routines: text over HTTP, opening addresses,
// debug output, files and folders, the temp files, product registry values,
// regular expressions and the program's version words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net/http.h"

namespace app {

inline constexpr const char* kProductRegKey = "SOFTWARE\\Pallosoft\\Pallo Video Converter";

// The fixed version record of an executable: major/minor in MS, release/build in LS.
struct TFixedFileInfo {
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
};

// Connect 60000 ms, response 30000 ms, bodies up to 8 MiB.
plat::THttpOptions DefaultHttpOptions();
// The body of any answer as UTF-8 (the status is not examined); empty on failure.
std::string HttpGetText(const std::string& AUrl, const plat::THttpOptions& AOptions = DefaultHttpOptions());
// AFields: lines "name=value", sent url-encoded in their order; the body,
// empty on failure and where a post taken with a 303 got no answer page.
std::string HttpPostForm(const std::string& AUrl, const std::vector<std::string>& AFields,
                         const plat::THttpOptions& AOptions = DefaultHttpOptions());
// The same post with the whole answer, for a caller that tells whether it arrived.
plat::THttpResult HttpPostFormAnswer(const std::string& AUrl, const std::vector<std::string>& AFields,
                                     const plat::THttpOptions& AOptions = DefaultHttpOptions());

// Why a request's answer is no taking of it, for the user: the failure, or
// an HTTP status other than 2xx (in the language); empty for a 2xx answer
// and for a post taken with a 303 whose answer page failed.
std::string HttpFailureReason(const plat::THttpResult& AAnswer);

// Hands an address or file to the desktop's opener; blank targets do nothing.
void OpenUrl(const std::string& ATarget);
bool IsWebAddress(const std::string& AUrl);
// For addresses that came from the network: only http and https are opened.
bool OpenNetworkUrl(const std::string& ATarget);

// One line to stderr, only when PALLO_DEBUG is set.
void DebugOutText(const std::string& AText);
template <typename... TArgs> void DebugOut(const char* AFormat, TArgs... AArgs) {
    if constexpr (sizeof...(TArgs) == 0) {
        DebugOutText(AFormat);
    } else {
        char buf[2048];
        std::snprintf(buf, sizeof(buf), AFormat, AArgs...);
        DebugOutText(buf);
    }
}

// Message filters and WOW64 redirection have nothing to do here.
void AllowWindowMessage(unsigned AMsg);
bool DisableWow64Redirection();
bool RevertWow64Redirection();

// The program's own version for its executable (or an empty name); other
// files carry no version block here and leave AInfo as passed.
void GetAppVersionInfo(const std::string& AFileName, TFixedFileInfo& AInfo);

// stat succeeds or is refused (EACCES); a name without extension also with
// ".exe", ".com", ".bat", ".cmd", ".dll".
bool FileExistsEx(const std::string& APath);
// True when the file is gone afterwards.
bool DeleteFileForce(const std::string& APath);
int64_t FileSizeByName(const std::string& AFileName);
// The path with a trailing "/" (empty stays empty).
std::string AddBackslash(const std::string& APath);
// "%NAME%" references replaced by environment variables; unknown ones stay.
std::string ExpandEnvStr(const std::string& AText);
// $TMPDIR or the system temp folder, with a trailing "/".
std::string GetTempDir();

// Every temp file of the program: APrefix + ARandomLen random lower-case
// letters + ASuffix in GetTempDir(), new (O_EXCL, no symlink followed), mode
// 0600. The open descriptor, or -1; the name in AFileName.
int MakeTempFile(const std::string& APrefix, const std::string& ASuffix, std::string& AFileName,
                 size_t ARandomLen = 12);
// The same, closed at once: the file's name, empty on failure.
std::string CreateTempFile(const std::string& APrefix, const std::string& ASuffix, size_t ARandomLen = 12);

// A text value of the local machine's store; ADefault when missing or empty.
std::string ReadProductRegString(const std::string& AKey, const std::string& AValueName, const std::string& ADefault);

// Case-insensitive search; an invalid pattern gives false.
bool RegexMatch(const std::string& APattern, const std::string& AText);
bool IsValidEmail(const std::string& AText);

} // namespace app
