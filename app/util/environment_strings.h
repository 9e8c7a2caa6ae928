// Folder placeholders in paths ("%APPDATA%\...", "%DESKTOP%"), from the XDG
// folders and from environment variables.
#pragma once

#include <string>
#include <vector>

namespace app {

struct TEnvironmentStringRec {
    std::string Name;
    std::string Value;
};

class TEnvironmentStrings {
public:
    TEnvironmentStrings();

    int PathCount() const { return static_cast<int>(PathList.size()); }
    // Every "%Name%" of an entry, in any case, replaced by its value; unknown names stay.
    std::string ExpandPath(const std::string& APath) const;
    std::string GetPathName(int AIndex) const;

    std::vector<TEnvironmentStringRec> PathList;

private:
    void AddPath(const std::string& AName, const std::string& AValue);
};

// The folder a shell-folder number stands for here; empty for the ones without a meaning.
std::string GetSpecialFolderPath(int ACsidl);
// ExpandPath through the process-wide instance, made on first use.
std::string ExpandPathStr(const std::string& APath);

constexpr int CSIDL_DESKTOP = 0;
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_MYDOCUMENTS = 12;
constexpr int CSIDL_MYMUSIC = 13;
constexpr int CSIDL_MYVIDEO = 14;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_TEMPLATES = 21;
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_MYPICTURES = 39;
constexpr int CSIDL_PROFILE = 40;

} // namespace app
