#include "app/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/rtl/folders.h"

namespace app {

namespace {

const char* const kLockName = "KRTMutex2022";
const char* const kLockRoot = "/tmp/";

std::string WithSlash(std::string AFolder) {
    if (AFolder.empty() || AFolder.back() != '/') AFolder += '/';
    return AFolder;
}

TInstanceLockResult Fail(TInstanceLockResult R, const std::string& AWhat, int AErr = 0) {
    R.State = TInstanceLock::Failed;
    R.Reason = AErr ? AWhat + ": " + std::strerror(AErr) : AWhat;
    return R;
}

// The user's private group (umask 002 desktops make every folder writable by
// it): the user's primary group, named as the user, with no other member.
bool UsersPrivateGroup(gid_t AGid) {
    const long size = std::max(::sysconf(_SC_GETPW_R_SIZE_MAX), ::sysconf(_SC_GETGR_R_SIZE_MAX));
    std::vector<char> pwBuf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* user = nullptr;
    if (::getpwuid_r(::getuid(), &pw, pwBuf.data(), pwBuf.size(), &user) != 0 || !user || user->pw_gid != AGid)
        return false;
    std::vector<char> grBuf(static_cast<size_t>(size > 0 ? size : 16384));
    group gr{};
    group* found = nullptr;
    // A large group's members may not fit the buffer at first.
    while (::getgrgid_r(AGid, &gr, grBuf.data(), grBuf.size(), &found) == ERANGE && grBuf.size() < (1u << 22))
        grBuf.resize(grBuf.size() * 2);
    if (!found || std::strcmp(found->gr_name, user->pw_name) != 0) return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0) return false;
    return true;
}

// Why AFolder (looked at in ASt) is not the user's own folder, one that no
// one else can write in; empty when it is.
std::string NotOwnFolder(const std::string& AFolder, const struct stat& ASt) {
    if (ASt.st_uid != ::getuid()) return AFolder + " belongs to another user";
    // Sticky: a folder shared by its nature, as /tmp is.
    if ((ASt.st_mode & (S_IWOTH | S_ISVTX)) != 0) return "others may write in " + AFolder;
    if ((ASt.st_mode & S_IWGRP) != 0 && !UsersPrivateGroup(ASt.st_gid))
        return "others may write in " + AFolder + " (its group)";
    return {};
}

} // namespace

TInstanceLockResult LockInstanceIn(const std::string& AFolder, bool AMakePrivate, const std::string& ALockName) {
    TInstanceLockResult r;
    const std::string folder = WithSlash(AFolder);
    const std::string name = ALockName.empty() ? std::string(kLockName) : ALockName;
    r.Path = folder + name;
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
    } else if (std::string why = NotOwnFolder(folder, st); !why.empty()) {
        ::close(dir);
        return Fail(r, why);
    }
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

TInstanceLockPlaces InstanceLockPlaces() {
    TInstanceLockPlaces p;
    p.Shared = std::string(kLockRoot) + "pallo-" + std::to_string(::getuid());
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') p.Runtime = run;
    if (const std::string cache = plat::XdgCacheHome(); !cache.empty()) p.Cache = cache + "/Pallo Video Converter";
    return p;
}

TInstanceLockResult LockSettingsInstance(const std::string& ADataPath) {
    return LockSettingsInstance(ADataPath, InstanceLockPlaces());
}

TInstanceLockResult LockSettingsInstance(const std::string& ADataPath, const TInstanceLockPlaces& APlaces) {
    TInstanceLockResult r = LockInstanceIn(ADataPath, false);
    if (r.State != TInstanceLock::Failed) {
        r.InSettingsFolder = true;
        return r;
    }
    // Nothing is kept there then (the user is warned). The lock is the
    // folder's all the same, named after what the folder is rather than how
    // this start reached it, in the first place of the user's alone that
    // every start tries in the same order: another user may have taken the
    // one in /tmp before the user's first start.
    TInstanceLockResult keyed;
    std::string why;
    const auto note = [&why](const std::string& AWhy) {
        if (!AWhy.empty()) why += (why.empty() ? "" : "; ") + AWhy;
    };
    struct stat st {};
    if (::stat(ADataPath.c_str(), &st) != 0) {
        const int err = errno;
        keyed = Fail(keyed, "cannot look at " + WithSlash(ADataPath), err);
        note(keyed.Reason);
    } else {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%llx-%llx", kLockName, static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        const auto settled = [](const TInstanceLockResult& R) { return R.State != TInstanceLock::Failed; };
        keyed = LockInstanceIn(APlaces.Shared, true, name);
        note(keyed.Reason);
        if (!settled(keyed) && !APlaces.Runtime.empty()) {
            // The runtime folder as its rules make it: the user's, for the user alone.
            struct stat run {};
            if (::stat(APlaces.Runtime.c_str(), &run) != 0 || !S_ISDIR(run.st_mode)) {
                keyed = Fail(TInstanceLockResult{}, "no runtime folder " + WithSlash(APlaces.Runtime));
            } else if (run.st_uid != ::getuid() || (run.st_mode & 077) != 0) {
                keyed = Fail(TInstanceLockResult{}, WithSlash(APlaces.Runtime) + " is not the user's alone");
            } else {
                keyed = LockInstanceIn(APlaces.Runtime, false, name);
            }
            note(keyed.Reason);
        }
        if (!settled(keyed) && !APlaces.Cache.empty()) {
            const size_t slash = APlaces.Cache.find_last_of('/');
            int err = 0;
            if (slash != std::string::npos && slash > 0 &&
                !plat::ForcePrivateDirectories(APlaces.Cache.substr(0, slash), &err))
                keyed = Fail(TInstanceLockResult{}, "cannot make " + APlaces.Cache.substr(0, slash + 1), err);
            else
                keyed = LockInstanceIn(APlaces.Cache, true, name);
            note(keyed.Reason);
        }
    }
    keyed.Reason = r.Reason + (why.empty() ? "" : "; " + why);
    return keyed;
}

std::string InstanceLockNote(const TInstanceLockResult& ALock) {
    switch (ALock.State) {
    case TInstanceLock::Held:
        return "pallo: the program already runs with the settings folder of this start (" + ALock.Path +
               " is locked); this start leaves";
    case TInstanceLock::Failed: return "pallo: starting without the one-instance lock (" + ALock.Reason + ")";
    case TInstanceLock::Acquired:
        if (ALock.InSettingsFolder || ALock.Reason.empty()) return {};
        return "pallo: the settings folder takes no lock (" + ALock.Reason + "), so its one-instance lock is " +
               ALock.Path;
    default: return {};
    }
}

} // namespace app
