/*
 * Keeps one replaceable process-wide event router behind a mutex, and a separate atomic pumping
 * flag.
 */
#include "platform/window/sdl_events.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace plat {

namespace {

std::mutex RouterLock;
std::shared_ptr<const TForeignSDLEventRouter> Router;
std::atomic<bool> Pumping{false};

} // namespace

void SetForeignSDLEventRouter(TForeignSDLEventRouter NewRouter) {
    auto held = NewRouter ? std::make_shared<const TForeignSDLEventRouter>(std::move(NewRouter)) : nullptr;
    std::lock_guard lock(RouterLock);
    // The old router lands in held, which outlives the lock, so its destructor runs unlocked.
    Router.swap(held);
}

bool RouteForeignSDLEvent(const void* SDLEvent) {
    std::shared_ptr<const TForeignSDLEventRouter> router;
    {
        std::lock_guard lock(RouterLock);
        // This copy keeps the router alive through an unlocked call, even if it replaces itself.
        router = Router;
    }
    return router && (*router)(SDLEvent);
}

bool LayerPumpsSDL() {
    return Pumping.load();
}

void SetLayerPumpsSDL(bool Pumps) {
    Pumping.store(Pumps);
}

} // namespace plat
