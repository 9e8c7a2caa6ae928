/*
 * Finds the user's and the program's folders and creates missing ones. The lookups prefer an
 * absolute path from the environment and fall back on a path below HomeDir, which itself falls
 * back on the password database. Except for TempDir, which ends at /tmp, a lookup that finds
 * nothing returns an empty string, so callers must test for that before appending to the result.
 * XdgUserDir builds on the same chain to find and expand its configuration file.
 */
#include "platform/rtl/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/rtl/encoding.h"
#include "platform/rtl/files.h"
#include "platform/rtl/ini_file.h"

namespace plat {

namespace {

std::string AbsoluteEnv(const char* AName) {
    const char* v = std::getenv(AName);
    // A relative value counts as unset, since it would change meaning with the current folder.
    if (!v || v[0] != '/') return {};
    std::string s(v);
    // Trailing slashes go, so that callers can append "/name"; the root itself keeps its slash.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string HomeRelative(const char* AEnv, const char* AFallback) {
    std::string v = AbsoluteEnv(AEnv);
    if (!v.empty()) return v;
    const std::string home = HomeDir();
    return home.empty() ? std::string() : home + AFallback;
}

} // namespace

std::string HomeDir() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    // As GLib does without $HOME: the password database, re-entrantly (the
    // static getpwuid buffer is shared with every other thread).
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when there is no fixed limit, so a starting size is supplied.
    if (size <= 0) size = 4096;
    for (std::vector<char> buf(static_cast<size_t>(size));; buf.resize(buf.size() * 2)) {
        passwd pw{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit: continue doubles the buffer and asks again, until it
        // has reached 1 MiB.
        if (rc == ERANGE && buf.size() < (1u << 20)) continue;
        if (rc == 0 && found && found->pw_dir && found->pw_dir[0] == '/') {
            // pw_dir points into buf, so it is copied before the buffer goes.
            std::string dir = found->pw_dir;
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();
            return dir;
        }
        return {};
    }
}

std::string XdgConfigHome() {
    return HomeRelative("XDG_CONFIG_HOME", "/.config");
}
std::string XdgDataHome() {
    return HomeRelative("XDG_DATA_HOME", "/.local/share");
}
std::string XdgCacheHome() {
    return HomeRelative("XDG_CACHE_HOME", "/.cache");
}
std::string XdgStateHome() {
    return HomeRelative("XDG_STATE_HOME", "/.local/state");
}

std::string XdgUserDir(const std::string& AName) {
    const std::string config = XdgConfigHome();
    std::string bytes;
    if (config.empty() ||
        ReadRegularFile(config + "/user-dirs.dirs", bytes, static_cast<size_t>(kMaxIniFileBytes)) != TReadResult::Ok)
        return {};
    // The name "music" looks for the key XDG_MUSIC_DIR.
    const std::string wanted = "XDG_" + UpperCase(AName) + "_DIR";
    // A folder's name is bytes: one that is not UTF-8 stays as it is.
    const std::string text = TextFileBytes(bytes);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; the end of the text then closes it.
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        const auto eq = line.find('=');
        // The first line with the wanted key decides: from here on each path returns, and later
        // duplicates are not looked at.
        if (line.empty() || line[0] == '#' || eq == std::string::npos || Trim(line.substr(0, eq)) != wanted) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The file holds "$HOME/Name" or an absolute path; anything else is not valid there.
        if (value.rfind("$HOME", 0) == 0) {
            const std::string home = HomeDir();
            if (home.empty()) return {};
            // Drops the five characters of $HOME: "$HOME/Music" with home /home/u becomes
            // /home/u/Music.
            value = home + value.substr(5);
        }
        if (value.empty() || value[0] != '/') return {};
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    }
    return {};
}

std::string TempDir() {
    std::string t = AbsoluteEnv("TMPDIR");
    // A TMPDIR that names no existing folder is passed over.
    if (!t.empty() && DirectoryExists(t)) return t;
    return "/tmp";
}

std::string ExeDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

bool DirectoryExists(const std::string& AFolder) {
    struct stat st {};
    return !AFolder.empty() && ::stat(AFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& AFolder) {
    if (AFolder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(AFolder, ec);
    // The final check decides, not the error code, so a folder that already existed counts as
    // success.
    return DirectoryExists(AFolder);
}

bool ForcePrivateDirectories(const std::string& AFolder, int* AError) {
    // Stays ENOENT for an empty name, or when no step reports another error.
    int error = ENOENT;
    if (!AFolder.empty()) {
        // Each step down from the root, so that only what is missing is made.
        for (size_t at = AFolder.find('/', 1);; at = AFolder.find('/', at + 1)) {
            // For /a/b the steps are /a and then /a/b; at the last one the position is npos, and
            // substr takes the whole name.
            const std::string step = AFolder.substr(0, at);
            // Steps ending in a slash come from the root or doubled slashes and are skipped.
            // EEXIST is no failure, as the upper folders are usually there; those keep their
            // permissions, and only new ones get 0700.
            if (!step.empty() && step.back() != '/' && ::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
                error = errno;
                break;
            }
            if (at == std::string::npos) break;
        }
        if (DirectoryExists(AFolder)) return true;
        // With each mkdir answering EEXIST no error was recorded, yet the name is no folder:
        // something else, such as a file, holds it.
        if (error == ENOENT && ::access(AFolder.c_str(), F_OK) == 0) error = ENOTDIR;
    }
    if (AError) *AError = error;
    return false;
}

} // namespace plat
