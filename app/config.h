// The program's settings record, its folders, the settings file and the
// installation identity.
#pragma once

#include <string>
#include <vector>

#include "app/util/utils.h"

namespace app {

struct TConfig {
    TFixedFileInfo AppInfo;
    std::string ConfigFile;
    std::string Language;
    std::string AppPath;  // with a trailing "/"
    std::string DataPath; // with a trailing "/"
    std::string LangFile;
    int Build = 0;
    bool CheckNewver = true;
    std::string OutPath; // with a trailing "/"
    bool OverWrite = true;
    std::string SetupGUID;
    std::string MsgIDs;
    bool FirstTimeRun = false;
    std::string Setupver;
};

extern TConfig Config;

inline constexpr const char* kProductName = "Pallo Video Converter";

// Folder of the running executable (resolved /proc/self/exe), with a trailing "/".
std::string GetAppPath();
// AAppPath when a "config.ini" lies there (portable use), else
// $XDG_CONFIG_HOME/Pallo Video Converter/ (made when missing; ~/.config, the
// home from the password database without $HOME), else AAppPath.
std::string GetDataPath(const std::string& AAppPath);
// The videos folder of the user (else ~/Videos) + "Pallo Video Converter/", made when missing.
std::string DefaultOutPath();
// Why AFolder cannot be the output folder, for the user: a line break in its
// name, which "Config.ini" cannot keep (the next start would read another
// folder). Empty when it can.
std::string OutPathProblem(const std::string& AFolder);
// The installer's GUID from the classes root, else a new one.
std::string GetSetupGuid();
// A new random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string NewGuidText();

// The settings file of a data folder: an existing "Config.ini" or "config.ini", else "Config.ini".
std::string ConfigFileName(const std::string& ADataPath);

// Version words, AppPath, DataPath and ConfigFile, as the main form sets them first.
void InitConfigPaths(TConfig& AConfig, const std::string& AAppPath);
// What the start found of the settings file, for the one warning the user gets.
enum class TSettingsFile {
    Kept,         // read, or absent: written at exit
    Unreadable,   // exists but cannot be read: left as it is, this run's changes are lost
    NearTheLimit, // read, but so near plat::kMaxIniFileBytes that the save may be refused
};

// Reads the settings; the first run (no "Lang") detects the language among ALangs.
// A file that exists but cannot be read gives the defaults and is no first run.
TSettingsFile LoadConfig(TConfig& AConfig, const std::vector<std::string>& ALangs);
// Writes the eight keys in their order; false when the file could not be
// written, exists but cannot be read (it is then left alone), or would pass
// plat::kMaxIniFileBytes (the old one is kept: the next start could not read it).
// AReason then says why, for the user. Values that are not UTF-8 keep their bytes.
bool SaveConfig(const TConfig& AConfig, std::string* AReason = nullptr);
// A save's errno as the user reads it.
std::string SaveFailureReason(int AError);
// The warning about AFileName for AState in the user's language; empty for Kept.
std::string SettingsFileWarning(TSettingsFile AState, const std::string& AFileName);
// The warning that the data folder could not be made (the settings then live
// in the program's folder) or cannot be written, naming it and why; empty
// when the folder takes the settings. ASavesFail: the folder in use takes no save.
std::string SettingsFolderWarning(const TConfig& AConfig, bool* ASavesFail = nullptr);
// An exit save that failed with no box to say so: kept in the user's state
// folder, and told (then removed) by the next start's TakeUnsavedSettingsNote,
// which gives the warning's text or nothing.
bool KeepUnsavedSettingsNote(const std::string& AFileName, const std::string& AReason);
std::string TakeUnsavedSettingsNote();
// Starts the install statistics on the first run or after a version change.
void ReportInstall(TConfig& AConfig);
// Remembers a shown news item, forgetting the oldest ids past 255 characters.
void AddSeenNewsId(TConfig& AConfig, int AId);

// The fourth version word.
int CurrentBuild(const TConfig& AConfig);
// "major.minor.release.build".
std::string FullVersionText(const TConfig& AConfig);
// "major.minorrelease.build" (3.2.1.45 gives 3.21.45).
std::string InstalledVersionText(const TConfig& AConfig);

} // namespace app
