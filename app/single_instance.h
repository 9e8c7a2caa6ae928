// One running program per settings folder: an exclusive lock on a file named
// after the old mutex, held for the life of the process, in the settings
// folder itself, so that no environment can give two instances one settings
// folder. Where that folder takes no lock, the lock is named after the
// folder's identity in a folder only the user can write in, looked for in
// one order, so starts on that folder still meet.
#pragma once

#include <string>

namespace app {

enum class TInstanceLock { Acquired, Held, Failed };

struct TInstanceLockResult {
    TInstanceLock State = TInstanceLock::Failed;
    // Acquired: open for good, so the lock lasts as long as the process.
    int Fd = -1;
    // The lock file (empty when no folder could be used).
    std::string Path;
    // Failed: why; the program starts without the lock then.
    std::string Reason;
    // The lock is the settings folder's (else the user's).
    bool InSettingsFolder = false;
};

// Where a settings folder that takes no lock has its lock, in the order
// every start tries them: "/tmp/pallo-<uid>" (made for the user alone) when
// it is the user's, whatever TMPDIR says, so starts with other environments
// meet there; else $XDG_RUNTIME_DIR when it is the user's and 0700; else the
// program's folder in the user's cache folder.
struct TInstanceLockPlaces {
    std::string Shared, Runtime, Cache; // empty: not tried
};
TInstanceLockPlaces InstanceLockPlaces();

// In ADataPath, the settings folder, when it is the user's own (see
// LockInstanceIn); else "KRTMutex2022-<device>-<inode>" of that folder (in
// hexadecimal) in the first of the places above that takes it, its Reason
// saying why the settings folder took none (and why a place was passed by).
TInstanceLockResult LockSettingsInstance(const std::string& ADataPath);
TInstanceLockResult LockSettingsInstance(const std::string& ADataPath, const TInstanceLockPlaces& APlaces);

// ALockName (empty: "KRTMutex2022") in AFolder, which must be the user's own
// folder (not a link when AMakePrivate): not sticky, no write access for
// others, nor for its group unless that is the user's private group (the
// primary group, named as the user, no other member: what umask 002 desktops
// rely on). AMakePrivate makes it (0700) when missing and takes every right
// of others away.
// The file must be the user's regular file: another user's, a link or a
// device is never locked.
TInstanceLockResult LockInstanceIn(const std::string& AFolder, bool AMakePrivate, const std::string& ALockName = {});

// The line the program writes on stderr when it leaves because another
// instance runs, starts without the lock, or took it elsewhere than in the
// settings folder; empty when acquired there (or by LockInstanceIn).
std::string InstanceLockNote(const TInstanceLockResult& ALock);

} // namespace app
