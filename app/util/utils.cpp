/*
 * Gathers the routines the rest of the program calls instead of using the platform layer directly:
 * form posts and text downloads, opening addresses, debug lines, path and temp file handling,
 * version words, registry strings and text checks. The functions keep no state of their own
 * between calls. Most report failure through an empty string, false or zero rather than by
 * throwing, so callers test the result. The HTTP helpers build on one another: the text form of a
 * post reduces the full answer that HttpPostFormAnswer returns.
 */
#include "app/util/utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/language.h"
#include "app/util/pallo_registry.h"
#include "platform/desktop/opener.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "platform/rtl/folders.h"
#include "platform/rtl/ini_file.h"

namespace app {

namespace {

// Names without "=" are sent as a field with an empty value.
plat::THttpFields SplitFields(const std::vector<std::string>& ALines) {
    plat::THttpFields fields;
    for (const auto& line : ALines) {
        // Only the first "=" separates, so a value may hold more of them: "q=a=b" becomes the
        // field "q" with the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            fields.emplace_back(line, "");
        else
            fields.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

// EACCES means a folder on the way may not be searched, so the path can't be ruled out and counts
// as present. errno is read only after stat has failed, which the order of the "||" ensures.
bool PathPresent(const std::string& APath) {
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 || errno == EACCES;
}

bool HasPrefixNoCase(const std::string& AText, const char* APrefix) {
    const std::string p(APrefix);
    return AText.size() >= p.size() && plat::SameText(AText.substr(0, p.size()), p);
}

} // namespace

plat::THttpOptions DefaultHttpOptions() {
    plat::THttpOptions o;
    o.ConnectTimeoutMs = 60000;
    o.ResponseTimeoutMs = 30000;
    o.MaxBodyBytes = 8u << 20;
    return o;
}

std::string HttpGetText(const std::string& AUrl, const plat::THttpOptions& AOptions) {
    const plat::THttpResult r = plat::HttpGet(AUrl, AOptions);
    if (!r.Ok) {
        // The query may carry the installation's GUID: it stays out of the log.
        DebugOut("%s %s", plat::UrlWithoutQuery(AUrl).c_str(), r.Error.c_str());
        return {};
    }
    // The body comes from outside and may hold invalid byte sequences; callers get well-formed
    // UTF-8 whatever the server sent.
    return plat::SanitizeUtf8(r.Body);
}

std::string HttpPostForm(const std::string& AUrl, const std::vector<std::string>& AFields,
                         const plat::THttpOptions& AOptions) {
    const plat::THttpResult r = HttpPostFormAnswer(AUrl, AFields, AOptions);
    return r.Ok ? plat::SanitizeUtf8(r.Body) : std::string();
}

plat::THttpResult HttpPostFormAnswer(const std::string& AUrl, const std::vector<std::string>& AFields,
                                     const plat::THttpOptions& AOptions) {
    return plat::HttpPostForm(AUrl, SplitFields(AFields), AOptions);
}

// An empty result means the request was taken, so callers can use it as the success test. The
// order matters: Status is looked at only once Ok has ruled out a transport failure.
std::string HttpFailureReason(const plat::THttpResult& AAnswer) {
    if (!AAnswer.Ok) return AAnswer.Error;
    // Taken: only the page after it failed.
    if (AAnswer.AnswerPageFailed || (AAnswer.Status >= 200 && AAnswer.Status < 300)) return {};
    std::string text = ReadLangText("feedback", "httpstatus", "The service answered with the HTTP status %d.");
    // The number is put in by plain replacement, not by a printf call, because the format comes
    // from the language texts: a translation without "%d" is shown unchanged, and other "%" signs
    // in it do no harm.
    if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(AAnswer.Status));
    return text;
}

void OpenUrl(const std::string& ATarget) {
    const std::string target = plat::Trim(ATarget);
    if (target.empty()) return;
    plat::ShellOpener().OpenUrl(target);
}

bool IsWebAddress(const std::string& AUrl) {
    return HasPrefixNoCase(AUrl, "http://") || HasPrefixNoCase(AUrl, "https://");
}

// The check runs on the trimmed text, the same string that is then opened, so leading blanks
// neither hide a scheme nor cause a refusal. The refused address itself is not logged.
bool OpenNetworkUrl(const std::string& ATarget) {
    const std::string target = plat::Trim(ATarget);
    if (!IsWebAddress(target)) {
        DebugOut("refused to open a non-web address from the network");
        return false;
    }
    return plat::ShellOpener().OpenUrl(target);
}

void DebugOutText(const std::string& AText) {
    if (!std::getenv("PALLO_DEBUG")) return;
    // The newline is joined on first so that the line goes out in a single write and lines from
    // several threads are less likely to mix.
    std::string line = AText + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void AllowWindowMessage(unsigned) {}
bool DisableWow64Redirection() {
    return false;
}
bool RevertWow64Redirection() {
    return false;
}

void GetAppVersionInfo(const std::string& AFileName, TFixedFileInfo& AInfo) {
    if (!AFileName.empty()) {
        std::error_code ec1, ec2;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec1);
        // equivalent compares the files themselves, not the spelling of the paths, so a relative
        // path or a link to the running program also matches. An error on either side counts as
        // another file.
        if (ec1 || !std::filesystem::equivalent(self, AFileName, ec2) || ec2) return;
    }
    // Each word packs two 16-bit numbers, the first in the high half: version 2.5 gives
    // 0x00020005. A part above 65535 would not fit.
    AInfo.dwFileVersionMS = (uint32_t(PALLO_VERSION_MAJOR) << 16) | uint32_t(PALLO_VERSION_MINOR);
    AInfo.dwFileVersionLS = (uint32_t(PALLO_VERSION_PATCH) << 16) | uint32_t(PALLO_VERSION_TWEAK);
    AInfo.dwProductVersionMS = AInfo.dwFileVersionMS;
    AInfo.dwProductVersionLS = AInfo.dwFileVersionLS;
}

bool FileExistsEx(const std::string& APath) {
    if (APath.empty()) return false;
    if (PathPresent(APath)) return true;
    const std::filesystem::path p(APath);
    // A name that already has an extension is taken literally; "tool" is tried as "tool.exe" and
    // so on, "tool.txt" is not.
    if (p.has_extension()) return false;
    for (const char* ext : {".exe", ".com", ".bat", ".cmd", ".dll"})
        if (PathPresent(APath + ext)) return true;
    return false;
}

bool DeleteFileForce(const std::string& APath) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a dangling link is still found and removed, and
    // the link's target stays untouched.
    if (::lstat(APath.c_str(), &st) != 0) return true;
    return ::unlink(APath.c_str()) == 0;
}

int64_t FileSizeByName(const std::string& AFileName) {
    struct stat st {};
    if (::stat(AFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

std::string AddBackslash(const std::string& APath) {
    if (APath.empty() || APath.back() == '/') return APath;
    return APath + "/";
}

// Scans left to right, and inserted values are not expanded again. With HOME set to "/home/u",
// "50% of %HOME%" first tries the name " of ", keeps that "%", and then finds HOME, giving "50% of
// /home/u". A variable set to an empty text is replaced by nothing.
std::string ExpandEnvStr(const std::string& AText) {
    std::string out;
    size_t pos = 0;
    while (pos < AText.size()) {
        const auto open = AText.find('%', pos);
        const auto close = open == std::string::npos ? std::string::npos : AText.find('%', open + 1);
        if (close == std::string::npos) {
            out += AText.substr(pos);
            break;
        }
        out += AText.substr(pos, open - pos);
        const std::string name = AText.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            pos = close + 1;
        } else {
            // Unknown: keep the first "%" and look for a reference from the second one on.
            out += '%';
            pos = open + 1;
        }
    }
    return out;
}

std::string GetTempDir() {
    return AddBackslash(plat::TempDir());
}

int MakeTempFile(const std::string& APrefix, const std::string& ASuffix, std::string& AFileName, size_t ARandomLen) {
    return plat::CreateUniqueFile(plat::TempDir(), APrefix, ASuffix, AFileName, ARandomLen);
}

std::string CreateTempFile(const std::string& APrefix, const std::string& ASuffix, size_t ARandomLen) {
    std::string name;
    const int fd = MakeTempFile(APrefix, ASuffix, name, ARandomLen);
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

std::string ReadProductRegString(const std::string& AKey, const std::string& AValueName, const std::string& ADefault) {
    std::string text;
    // The plain view is asked first and the 64-bit one only when that gave no text, so the first
    // non-empty value wins.
    for (const uint32_t access : {KEY_READ, KEY_READ | KEY_WOW64_64KEY}) {
        TPalloRegistry reg(access);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (reg.OpenKey(AKey, false) && reg.ValueExists(AValueName)) reg.ReadString(AValueName, text);
        reg.CloseKey();
        if (!text.empty()) break;
    }
    return text.empty() ? ADefault : text;
}

bool RegexMatch(const std::string& APattern, const std::string& AText) {
    try {
        const std::regex re(APattern, std::regex::ECMAScript | std::regex::icase);
        return std::regex_search(AText, re);
    } catch (...) {
        // Catches failures of the search as well as of the pattern's compilation, since
        // std::regex_search can throw too on complex input.
        return false;
    }
}

// An "@" followed somewhere by a ".": a plain scan, since a backtracking regex overflows the stack on long texts.
bool IsValidEmail(const std::string& AText) {
    const auto at = AText.find('@');
    return at != std::string::npos && AText.find('.', at + 1) != std::string::npos;
}

} // namespace app
