/*
 * Reads whole files under a size cap, creates files with random names and replaces files by
 * renaming a finished copy over them. WriteFileAtomic ties the parts together: it resolves links,
 * gets a temporary file from CreateUniqueFile, fills and syncs it, runs the optional hook,
 * renames, then syncs the folder. That order matters, since the name must not point at data that
 * has not reached the disk. The hook is the only state shared between calls, held in an atomic
 * pointer.
 */
#include "platform/rtl/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

namespace plat {

bool RandomBytes(void* ABuffer, size_t ALen) {
    auto* bytes = static_cast<unsigned char*>(ABuffer);
    size_t got = 0;
    while (got < ALen) {
        // The kernel may deliver fewer bytes than asked, or be interrupted by a signal, so the
        // loop goes on until the buffer is full.
        const ssize_t n = getrandom(bytes + got, ALen - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

namespace {

std::atomic<TBeforeReplaceHook> GBeforeReplace{nullptr};

bool RandomName(std::string& AOut, size_t ALen) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[32];
    // The local buffer limits a name to 32 random letters; a longer request fails.
    if (ALen > sizeof(bytes) || !RandomBytes(bytes, ALen)) return false;
    AOut.clear();
    for (size_t i = 0; i < ALen; ++i)
        AOut += kChars[bytes[i] % 26];
    return true;
}

bool WriteAll(int AFd, const std::string& AData) {
    size_t done = 0;
    while (done < AData.size()) {
        const ssize_t n = ::write(AFd, AData.data() + done, AData.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& AFileName) {
    const auto slash = AFileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return AFileName.substr(0, slash);
}

} // namespace

TReadResult ReadRegularFile(const std::string& AFileName, std::string& AData, size_t AMaxBytes) {
    AData.clear();
    // Non-blocking mode lets the open of a FIFO without a writer return at once, so that fstat can
    // then reject it.
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    struct stat st {};
    TReadResult result = TReadResult::Ok;
    if (::fstat(fd, &st) != 0) {
        result = TReadResult::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        result = TReadResult::NotAFile;
    } else if (static_cast<uintmax_t>(st.st_size) > AMaxBytes) {
        result = TReadResult::TooLarge;
    } else {
        // Only the open had to be non-blocking (a FIFO); a FUSE file system
        // may answer a non-blocking read of a regular file with EAGAIN.
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK))
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // The size is a hint only: the file may grow while it is read.
        if (st.st_size > 0) AData.reserve(std::min(static_cast<size_t>(st.st_size), AMaxBytes));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0) {
                if (errno == EINTR) continue;
                result = TReadResult::Failed;
                break;
            }
            if (n == 0) break;
            // AData never exceeds the cap, so the subtraction cannot wrap. With a cap of 100 and
            // 100 bytes held, one more byte is already TooLarge.
            if (static_cast<size_t>(n) > AMaxBytes - AData.size()) {
                result = TReadResult::TooLarge;
                break;
            }
            AData.append(buf, static_cast<size_t>(n));
        }
    }
    // close may overwrite errno, which the caller needs to explain a Failed result.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // A read that failed or hit the cap midway leaves no partial data behind.
    if (result != TReadResult::Ok) AData.clear();
    return result;
}

bool ReadFileBytes(const std::string& AFileName, std::string& AData) {
    return ReadRegularFile(AFileName, AData) == TReadResult::Ok;
}

int CreateUniqueFile(const std::string& AFolder, const std::string& APrefix, const std::string& ASuffix,
                     std::string& AFileName, size_t ARandomLen, int AMode) {
    std::string folder = AFolder.empty() ? std::string(".") : AFolder;
    if (folder.back() != '/') folder += '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!RandomName(name, ARandomLen)) return -1;
        const std::string path = folder + APrefix + name + ASuffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
        if (fd >= 0) {
            AFileName = path;
            return fd;
        }
        // Only a name clash is worth another try; other errors would most likely repeat.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

namespace {

// The file a chain of symbolic links ends at (a missing target included), so
// a save replaces the target and the links stay links.
std::string FollowLinks(std::string APath) {
    // The hop limit ends the walk when links form a loop.
    for (int hop = 0; hop < 40; ++hop) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(APath.c_str(), buf, sizeof(buf) - 1);
        // readlink fails on anything that is not a link, and on a missing name, so this is the
        // normal end of the chain.
        if (n < 0) break;
        std::string target(buf, static_cast<size_t>(n));
        if (target.empty()) break;
        if (target[0] != '/') {
            const auto slash = APath.rfind('/');
            // A relative target counts from the link's own folder: /a/b pointing to c leads to
            // /a/c.
            if (slash != std::string::npos) target = APath.substr(0, slash + 1) + target;
        }
        APath = std::move(target);
    }
    return APath;
}

} // namespace

bool WriteFileAtomic(const std::string& AFileName, const std::string& AData) {
    const std::string file = FollowLinks(AFileName);
    const std::string folder = FolderOf(file);
    const auto slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string tmp;
    // The temporary file sits in the target's folder because rename cannot cross file systems. For
    // a.ini the name is .a.ini. plus twelve letters plus .tmp.
    const int fd = CreateUniqueFile(folder, "." + base + ".", ".tmp", tmp);
    if (fd < 0) return false;
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    const bool written = WriteAll(fd, AData) && ::fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is not leaked, and its own error
    // also cancels the replacement.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (auto hook = GBeforeReplace.load()) hook(tmp);
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored, as the new
    // content is already in place.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void SetBeforeReplaceHook(TBeforeReplaceHook AHook) {
    GBeforeReplace.store(AHook);
}

int64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // When raising fails, limit keeps the old values and the old soft limit is returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

} // namespace plat
