#include "app/util/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace app {

namespace {
std::atomic<IUrlOpener*> GOpener{nullptr};
} // namespace

bool TXdgOpenOpener::Open(const std::string& ATarget) {
    // A leading "-" would be read as an option of xdg-open.
    if (ATarget.empty() || ATarget[0] == '-') return false;
    std::string target = ATarget;
    char prog[] = "xdg-open";
    char* argv[] = {prog, target.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) return false;
    // The opener may outlive the call (some stay until the browser closes); reap it aside.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

IUrlOpener& GetUrlOpener() {
    static TXdgOpenOpener xdg;
    IUrlOpener* o = GOpener.load();
    return o ? *o : xdg;
}

void SetUrlOpener(IUrlOpener* AOpener) {
    GOpener.store(AOpener);
}

} // namespace app
