// The user's folders as the XDG base-directory and user-dirs rules give them.
// Paths come back without a trailing "/"; empty when unknown.
#pragma once

#include <string>

namespace plat {

// $HOME, else the user's home in the password database.
std::string HomeDir();
std::string XdgConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::string XdgDataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::string XdgCacheHome();  // $XDG_CACHE_HOME, else ~/.cache
std::string XdgStateHome();  // $XDG_STATE_HOME, else ~/.local/state
// A folder of user-dirs.dirs by its name ("DESKTOP", "VIDEOS", ...); empty without an entry.
std::string XdgUserDir(const std::string& AName);
// $TMPDIR when it is an absolute folder, else the system temp folder.
std::string TempDir();
// Folder of the running executable (resolved /proc/self/exe).
std::string ExeDir();
// Creates AFolder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& AFolder);
// The same, each folder it makes for the user alone (0700, as the base-
// directory rules ask of the folders a program makes there), whatever the
// umask; folders already there are left as they are. AError, when given,
// gets why not on false.
bool ForcePrivateDirectories(const std::string& AFolder, int* AError = nullptr);
bool DirectoryExists(const std::string& AFolder);

} // namespace plat
