// One running program per user: an exclusive lock on a file named after the
// old mutex, held for the life of the process.
#pragma once

#include <string>

namespace app {

enum class TInstanceLock { Acquired, Held, Failed };

// $XDG_RUNTIME_DIR/KRTMutex2022, else the temp folder's "KRTMutex2022-<uid>".
std::string SingleInstancePath();
// Opens (0600, no symlink followed, close-on-exec) and locks APath. Acquired
// keeps the descriptor open in AFd for good; Held means another process has
// it; Failed (any other error) lets the program start normally.
TInstanceLock AcquireSingleInstance(const std::string& APath, int& AFd);

} // namespace app
