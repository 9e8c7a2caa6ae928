#include "app/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/folders.h"

namespace app {

namespace {

const char* const kLockName = "KRTMutex2022";

std::string WithSlash(std::string AFolder) {
    if (AFolder.empty() || AFolder.back() != '/') AFolder += '/';
    return AFolder;
}

TInstanceLockResult Fail(TInstanceLockResult R, const std::string& AWhat, int AErr = 0) {
    R.State = TInstanceLock::Failed;
    R.Reason = AErr ? AWhat + ": " + std::strerror(AErr) : AWhat;
    return R;
}

} // namespace

TInstanceLockResult LockInstanceIn(const std::string& AFolder, bool AMakePrivate) {
    TInstanceLockResult r;
    const std::string folder = WithSlash(AFolder);
    r.Path = folder + kLockName;
    if (AMakePrivate && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(r, "cannot make " + folder, errno);
    // Checked through the descriptor the file is opened in, so nothing can
    // be swapped in between.
    // Without the slash, which would follow a link in the folder's place.
    const std::string bare = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    const int dir = ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (AMakePrivate ? O_NOFOLLOW : 0));
    if (dir < 0) return Fail(r, "cannot open " + folder, errno);
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        const int err = errno;
        ::close(dir);
        return Fail(r, "cannot look at " + folder, err);
    }
    if (st.st_uid != ::getuid()) {
        ::close(dir);
        return Fail(r, folder + " belongs to another user");
    }
    if (AMakePrivate) {
        // Ours: whatever others could do there ends now.
        if ((st.st_mode & 077) != 0) ::fchmod(dir, 0700);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(dir);
        return Fail(r, "others may write in " + folder);
    }
    const int fd = ::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(dir);
    if (fd < 0) return Fail(r, "cannot open " + r.Path, openErr);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return Fail(r, r.Path + " is not a file of this user");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            r.State = TInstanceLock::Held;
            return r;
        }
        return Fail(r, "cannot lock " + r.Path, err);
    }
    r.State = TInstanceLock::Acquired;
    r.Fd = fd;
    return r;
}

TInstanceLockResult LockUserInstance() {
    TInstanceLockResult runtime;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        runtime = LockInstanceIn(xdg, false);
        if (runtime.State != TInstanceLock::Failed) return runtime;
    }
    TInstanceLockResult r = LockInstanceIn(WithSlash(plat::TempDir()) + "pallo-" + std::to_string(::getuid()), true);
    if (r.State == TInstanceLock::Failed && !runtime.Reason.empty()) r.Reason = runtime.Reason + "; " + r.Reason;
    return r;
}

TInstanceLockResult LockSettingsInstance(const std::string& ADataPath) {
    TInstanceLockResult r = LockInstanceIn(ADataPath, false);
    if (r.State != TInstanceLock::Failed) {
        r.InSettingsFolder = true;
        return r;
    }
    // Nothing is kept there then (the user is warned): one instance per user.
    TInstanceLockResult user = LockUserInstance();
    user.Reason = r.Reason + (user.Reason.empty() ? "" : "; " + user.Reason);
    return user;
}

std::string InstanceLockNote(const TInstanceLockResult& ALock) {
    switch (ALock.State) {
    case TInstanceLock::Held:
        if (ALock.InSettingsFolder)
            return "pallo: the program already runs with the settings folder of this start (" + ALock.Path +
                   " is locked); this start leaves";
        return "pallo: the program already runs for this user (" + ALock.Path + " is locked); this start leaves";
    case TInstanceLock::Failed: return "pallo: starting without the one-instance lock (" + ALock.Reason + ")";
    default: return {};
    }
}

} // namespace app
