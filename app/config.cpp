#include "app/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/language.h"
#include "app/services/install_statistics.h"
#include "app/util/pallo_registry.h"
#include "platform/rtl/files.h"
#include "platform/rtl/folders.h"
#include "platform/rtl/ini_file.h"

namespace app {

TConfig Config;

namespace {

constexpr const char* kSection = "General";
constexpr int kProductStatistics = 17;
// What this run may add to the settings it read: the section and its eight
// keys with the longest values a run can set (an output folder of PATH_MAX,
// the seen news ids, a language file's name, the GUID and version texts).
constexpr size_t kRoomForTheRun = 8 * 1024;
// A failed exit save that no box could tell waits here for the next start.
constexpr const char* kUnsavedNote = "unsaved-settings.txt";
constexpr size_t kMaxNoteBytes = 16 * 1024;

// The folder the settings go to when nothing is in the way, empty without a home.
std::string WantedDataFolder() {
    const std::string appData = plat::XdgConfigHome();
    return appData.empty() ? std::string() : appData + "/" + kProductName + "/";
}

bool Portable(const std::string& AAppPath) {
    return FileExistsEx(AAppPath + "config.ini") || FileExistsEx(AAppPath + "Config.ini");
}

// Why AFolder cannot take the settings, for the user; empty when it can.
std::string FolderWriteProblem(const std::string& AFolder) {
    int error = 0;
    if (!plat::ForcePrivateDirectories(AFolder, &error)) return std::strerror(error);
    if (::access(AFolder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

std::string NoteFile() {
    const std::string state = plat::XdgStateHome();
    return state.empty() ? std::string() : state + "/" + kProductName + "/" + kUnsavedNote;
}

uint32_t Hi(uint32_t V) {
    return V >> 16;
}
uint32_t Lo(uint32_t V) {
    return V & 0xFFFF;
}

} // namespace

std::string GetAppPath() {
    return AddBackslash(plat::ExeDir());
}

std::string GetDataPath(const std::string& AAppPath) {
    if (Portable(AAppPath)) return AAppPath;
    const std::string folder = WantedDataFolder();
    // The settings, the lock and the user's formats: the user's alone, also
    // under a umask that leaves new folders open to a group.
    if (folder.empty() || !plat::ForcePrivateDirectories(folder)) return AAppPath;
    return folder;
}

std::string DefaultOutPath() {
    std::string videos = plat::XdgUserDir("VIDEOS");
    if (videos.empty()) videos = plat::HomeDir() + "/Videos";
    const std::string path = videos + "/" + kProductName + "/";
    plat::ForceDirectories(path);
    return path;
}

std::string OutPathProblem(const std::string& AFolder) {
    if (AFolder.find_first_of("\r\n") == std::string::npos) return {};
    return ReadLangText("Message", "outpathbreak",
                        "This folder cannot be the output folder: its name holds a line break, which the settings "
                        "cannot keep. Please choose another folder:") +
           "\n" + AFolder;
}

std::string NewGuidText() {
    unsigned char b[16] = {};
    if (!plat::RandomBytes(b, sizeof(b))) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string GetSetupGuid() {
    std::string guid;
    ReadRegValueText(HKEY_CLASSES_ROOT, "CLSID\\{E5B3AA32-A77C-4653-A7B1-1BF3EE35D531}", "KRT", guid, true);
    return guid.empty() ? NewGuidText() : guid;
}

std::string ConfigFileName(const std::string& ADataPath) {
    // The portable check looks for "config.ini"; on a case-sensitive file
    // system either spelling must be the same settings file.
    for (const char* name : {"Config.ini", "config.ini"})
        if (FileExistsEx(ADataPath + name)) return ADataPath + name;
    return ADataPath + "Config.ini";
}

void InitConfigPaths(TConfig& AConfig, const std::string& AAppPath) {
    GetAppVersionInfo("", AConfig.AppInfo);
    AConfig.AppPath = AddBackslash(AAppPath);
    AConfig.DataPath = GetDataPath(AConfig.AppPath);
    AConfig.ConfigFile = AConfig.DataPath + "config.ini";
}

TSettingsFile LoadConfig(TConfig& AConfig, const std::vector<std::string>& ALangs) {
    TSettingsFile state = TSettingsFile::Kept;
    try {
        const plat::TMemIniFile ini(ConfigFileName(AConfig.DataPath));
        if (!ini.Loaded()) {
            // Not a first run: the user's settings are there, only unreadable now.
            DebugOut("settings: %s %s; running with defaults, it is left as it is", ini.FileName().c_str(),
                     ini.TooLarge() ? "is larger than 16 MB" : "cannot be read");
            state = TSettingsFile::Unreadable;
            AConfig.Language = DetectLanguage(AConfig.AppPath, ALangs);
        } else if (ini.ValueExists(kSection, "Lang")) {
            // Values the save writes back are taken as bytes, so that a rewrite
            // keeps them as they are: a language file's name, a folder, ids.
            AConfig.Language = ini.ReadBytes(kSection, "Lang", "");
        } else {
            AConfig.FirstTimeRun = true;
            AConfig.Language = DetectLanguage(AConfig.AppPath, ALangs);
        }
        // The save at exit writes what was read with this run's values; past
        // the limit it is refused, so say so now, while the user can hear it.
        if (ini.Loaded() && ini.GetText().size() + kRoomForTheRun > static_cast<size_t>(plat::kMaxIniFileBytes))
            state = TSettingsFile::NearTheLimit;
        AConfig.OverWrite = ini.ReadBool(kSection, "OverWrite", true);
        AConfig.OutPath = ini.ReadBytes(kSection, "OutPath", "");
        if (!AConfig.OutPath.empty()) {
            AConfig.OutPath = AddBackslash(AConfig.OutPath);
            // A folder that cannot be made stays configured; the jobs report it when they write.
            plat::ForceDirectories(AConfig.OutPath);
        } else {
            AConfig.OutPath = DefaultOutPath();
        }
        AConfig.Build = ini.ReadInteger(kSection, "AppBuild", CurrentBuild(AConfig));
        AConfig.CheckNewver = ini.ReadBool(kSection, "CheckNewVersion", true);
        AConfig.Setupver = ini.ReadBytes(kSection, "SetupVer", "");
        AConfig.SetupGUID = ini.ReadBytes(kSection, "SetupGUID", "");
        AConfig.MsgIDs = ini.ReadBytes(kSection, "MsgIDs", "");
    } catch (...) {
        // Whatever was read so far stays; the rest keeps its defaults.
    }
    if (AConfig.SetupGUID.empty()) AConfig.SetupGUID = GetSetupGuid();
    return state;
}

bool SaveConfig(const TConfig& AConfig, std::string* AReason) {
    const auto fail = [&](const std::string& AWhy) {
        if (AReason) *AReason = AWhy;
        return false;
    };
    try {
        plat::TMemIniFile ini(ConfigFileName(AConfig.DataPath));
        // An unreadable file would be replaced by ours alone: its other keys and sections lost.
        if (!ini.Loaded()) {
            DebugOut("settings: %s cannot be read; not written", ini.FileName().c_str());
            return fail(ReadLangText("Message", "saveunread", "the file cannot be read, so it is left as it is"));
        }
        ini.WriteString(kSection, "Lang", AConfig.Language);
        ini.WriteBool(kSection, "OverWrite", AConfig.OverWrite);
        ini.WriteString(kSection, "OutPath", AConfig.OutPath);
        ini.WriteInteger(kSection, "AppBuild", AConfig.Build);
        ini.WriteBool(kSection, "CheckNewVersion", AConfig.CheckNewver);
        ini.WriteString(kSection, "SetupVer", AConfig.Setupver);
        ini.WriteString(kSection, "MsgIDs", AConfig.MsgIDs);
        ini.WriteString(kSection, "SetupGUID", AConfig.SetupGUID);
        if (ini.UpdateFile()) return true;
        const int error = errno;
        DebugOut("settings: %s not written: %s", ini.FileName().c_str(), std::strerror(error));
        return fail(SaveFailureReason(error));
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail(std::strerror(EIO));
    }
}

std::string SaveFailureReason(int AError) {
    if (AError == EFBIG)
        return ReadLangText("Message", "savetoolarge", "it would be larger than 16 MB, the most the program reads");
    return std::strerror(AError);
}

std::string SettingsFolderWarning(const TConfig& AConfig, bool* ASavesFail) {
    const std::string wanted = WantedDataFolder();
    std::string folder = AConfig.DataPath;
    std::string problem = FolderWriteProblem(AConfig.DataPath);
    if (ASavesFail) *ASavesFail = !problem.empty();
    // The program's folder in place of one that could not be made.
    const bool fellBack = AConfig.DataPath == AConfig.AppPath && !Portable(AConfig.AppPath);
    if (fellBack) {
        folder = wanted.empty() ? AConfig.DataPath : wanted;
        const std::string why =
            wanted.empty() ? ReadLangText("Message", "nohome", "no home folder is known") : FolderWriteProblem(wanted);
        if (problem.empty())
            return ReadLangText("Message", "settingsmoved",
                                "The settings folder cannot be made, so the settings are kept in the program's "
                                "folder:") +
                   "\n" + (wanted.empty() ? why : wanted + " (" + why + ")") + "\n" + AConfig.DataPath;
        problem = why;
    }
    if (problem.empty()) return {};
    return ReadLangText("Message", "settingsfolder",
                        "The settings folder cannot be written, so the settings and your own formats are not kept:") +
           "\n" + folder + " (" + problem + ")";
}

bool KeepUnsavedSettingsNote(const std::string& AFileName, const std::string& AReason) {
    const std::string file = NoteFile();
    if (file.empty() || !plat::ForceDirectories(std::filesystem::path(file).parent_path().string())) return false;
    return plat::WriteFileAtomic(file, AFileName + "\n" + AReason + "\n");
}

std::string TakeUnsavedSettingsNote() {
    const std::string file = NoteFile();
    std::string note;
    if (file.empty() || plat::ReadRegularFile(file, note, kMaxNoteBytes) != plat::TReadResult::Ok) return {};
    ::unlink(file.c_str());
    while (!note.empty() && note.back() == '\n')
        note.pop_back();
    if (note.empty()) return {};
    return ReadLangText("Message", "settingslost", "The settings of the last run could not be saved:") + "\n" + note;
}

std::string SettingsFileWarning(TSettingsFile AState, const std::string& AFileName) {
    switch (AState) {
    case TSettingsFile::Unreadable:
        return ReadLangText("Message", "settingsunread",
                            "The settings file cannot be read. The program runs with its default settings, leaves "
                            "the file as it is and does not keep the changes made now:") +
               "\n" + AFileName;
    case TSettingsFile::NearTheLimit:
        return ReadLangText("Message", "settingsfull",
                            "The settings file is close to 16 MB, the most the program reads. Changes made now are "
                            "not kept if saving them would make it larger than that:") +
               "\n" + AFileName;
    case TSettingsFile::Kept: break;
    }
    return {};
}

void ReportInstall(TConfig& AConfig) {
    const std::string text = InstalledVersionText(AConfig);
    bool newUser;
    if (AConfig.FirstTimeRun)
        newUser = true;
    else if (AConfig.Setupver != text)
        newUser = false;
    else
        return;
    AConfig.Setupver = text;
    if (auto* starter = GetInstallStatisticsStarter())
        starter->StartInstallStatistics(kProductStatistics, AConfig.Setupver, AConfig.SetupGUID, newUser);
}

void AddSeenNewsId(TConfig& AConfig, int AId) {
    AConfig.MsgIDs += "," + std::to_string(AId);
    if (AConfig.MsgIDs.size() >= 256) {
        const auto second = AConfig.MsgIDs.find(',', 1);
        if (second != std::string::npos) AConfig.MsgIDs.erase(0, second);
    }
}

int CurrentBuild(const TConfig& AConfig) {
    return static_cast<int>(Lo(AConfig.AppInfo.dwFileVersionLS));
}

std::string FullVersionText(const TConfig& AConfig) {
    const auto& v = AConfig.AppInfo;
    return std::to_string(Hi(v.dwFileVersionMS)) + "." + std::to_string(Lo(v.dwFileVersionMS)) + "." +
           std::to_string(Hi(v.dwFileVersionLS)) + "." + std::to_string(Lo(v.dwFileVersionLS));
}

std::string InstalledVersionText(const TConfig& AConfig) {
    const auto& v = AConfig.AppInfo;
    return std::to_string(Hi(v.dwFileVersionMS)) + "." + std::to_string(Lo(v.dwFileVersionMS)) +
           std::to_string(Hi(v.dwFileVersionLS)) + "." + std::to_string(Lo(v.dwFileVersionLS));
}

} // namespace app
