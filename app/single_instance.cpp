#include "app/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/util/utils.h"

namespace app {

std::string SingleInstancePath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string dir = runtime;
        if (dir.back() != '/') dir += '/';
        return dir + "KRTMutex2022";
    }
    // A shared temp folder: the uid keeps users apart.
    return GetTempDir() + "KRTMutex2022-" + std::to_string(getuid());
}

TInstanceLock AcquireSingleInstance(const std::string& APath, int& AFd) {
    AFd = -1;
    const int fd = open(APath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return TInstanceLock::Failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? TInstanceLock::Held : TInstanceLock::Failed;
    }
    AFd = fd;
    return TInstanceLock::Acquired;
}

} // namespace app
