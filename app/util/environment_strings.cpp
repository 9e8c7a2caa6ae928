/*
 * Keeps a table of names and values and replaces %name% marks in a path from it. The constructor
 * fills the table from the shell folders first and the environment second, and the first entry of
 * a name wins. ExpandPath walks the table in that same order, so a mark inside an inserted value
 * is replaced only when its entry comes later.
 */
#include "app/util/environment_strings.h"

#include <cstdlib>

#include "platform/rtl/folders.h"
#include "platform/rtl/ini_file.h"

namespace app {

namespace {

struct TFolderName {
    int Csidl;
    const char* Name;
};

// The shell folders with a counterpart here, in their number order.
constexpr TFolderName kFolders[] = {
    {CSIDL_DESKTOP, "DESKTOP"},       {CSIDL_PERSONAL, "PERSONAL"}, {CSIDL_MYDOCUMENTS, "MYDOCUMENTS"},
    {CSIDL_MYMUSIC, "MYMUSIC"},       {CSIDL_MYVIDEO, "MYVIDEO"},   {CSIDL_DESKTOPDIRECTORY, "DESKTOPDIRECTORY"},
    {CSIDL_TEMPLATES, "TEMPLATES"},   {CSIDL_APPDATA, "APPDATA"},   {CSIDL_LOCAL_APPDATA, "LOCAL_APPDATA"},
    {CSIDL_MYPICTURES, "MYPICTURES"}, {CSIDL_PROFILE, "PROFILE"},
};

constexpr const char* kEnvironment[] = {
    "ALLUSERSPROFILE", "CommonProgramFiles", "HOMEDRIVE",  "HOMEPATH", "LOCALAPPDATA", "ProgramData", "ProgramFiles",
    "PUBLIC",          "SystemDrive",        "SystemRoot", "TEMP",     "TMP",          "USERPROFILE", "windir",
    "ProgramW6432",    "CommonProgramW6432"};

} // namespace

std::string GetSpecialFolderPath(int ACsidl) {
    switch (ACsidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return plat::XdgUserDir("DESKTOP");
    case CSIDL_PERSONAL:
    case CSIDL_MYDOCUMENTS: return plat::XdgUserDir("DOCUMENTS");
    case CSIDL_MYMUSIC: return plat::XdgUserDir("MUSIC");
    case CSIDL_MYVIDEO: return plat::XdgUserDir("VIDEOS");
    case CSIDL_MYPICTURES: return plat::XdgUserDir("PICTURES");
    case CSIDL_TEMPLATES: return plat::XdgUserDir("TEMPLATES");
    case CSIDL_APPDATA: return plat::XdgConfigHome();
    case CSIDL_LOCAL_APPDATA: return plat::XdgDataHome();
    case CSIDL_PROFILE: return plat::HomeDir();
    default: return {};
    }
}

TEnvironmentStrings::TEnvironmentStrings() {
    for (const auto& f : kFolders) {
        const std::string path = GetSpecialFolderPath(f.Csidl);
        if (!path.empty()) AddPath(f.Name, path);
    }
    // Unset and empty variables get no entry, so their marks stay in the path as written.
    for (const char* name : kEnvironment)
        if (const char* v = std::getenv(name); v && *v) AddPath(name, v);
}

void TEnvironmentStrings::AddPath(const std::string& AName, const std::string& AValue) {
    // Names are compared without regard to case, as ExpandPath would find both spellings.
    for (const auto& e : PathList)
        if (plat::SameText(e.Name, AName)) return;
    PathList.push_back({AName, AValue});
}

std::string TEnvironmentStrings::ExpandPath(const std::string& APath) const {
    std::string result = APath;
    for (const auto& e : PathList) {
        const std::string pattern = plat::LowerCase("%" + e.Name + "%");
        size_t pos = 0;
        // The position found in the lower-cased copy is used in the original text, so lower-casing
        // must keep the length in bytes.
        while ((pos = plat::LowerCase(result).find(pattern, pos)) != std::string::npos) {
            result.replace(pos, pattern.size(), e.Value);
            // Going on behind the inserted value ends the loop even when TEMP is "%TEMP%/x", which
            // would otherwise grow for ever.
            pos += e.Value.size();
        }
    }
    return result;
}

std::string TEnvironmentStrings::GetPathName(int AIndex) const {
    if (AIndex < 0 || AIndex >= PathCount()) return {};
    return PathList[static_cast<size_t>(AIndex)].Value;
}

std::string ExpandPathStr(const std::string& APath) {
    // The table is filled at the first call; later changes to the environment are not seen.
    static const TEnvironmentStrings strings;
    return strings.ExpandPath(APath);
}

} // namespace app
