#include "app/util/url_opener.h"

#include <atomic>

#include "platform/desktop/opener.h"

namespace app {

namespace {
std::atomic<IUrlOpener*> GOpener{nullptr};
} // namespace

bool TXdgOpenOpener::Open(const std::string& ATarget) {
    return plat::ShellOpener().OpenUrl(ATarget);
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
