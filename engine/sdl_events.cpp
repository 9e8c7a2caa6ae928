#include "engine/sdl_events.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/ff_loader.h"
#include "platform/rtl/main_thread.h"
#include "platform/window/sdl_events.h"

namespace engine {

namespace {

// Handlers are shared so that a call in progress keeps its handler alive
// while another thread replaces or removes it.
using THandlerRef = std::shared_ptr<const TSDLEventHandler>;

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<uint32_t, THandlerRef> Windows;
    THandlerRef Fallback;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

void DeliverToFallback(const SDL_Event& AEvent) {
    THandlerRef fallback;
    {
        std::lock_guard guard(Registry().Lock);
        fallback = Registry().Fallback;
    }
    if (fallback) (*fallback)(AEvent);
}

} // namespace

void AddSDLWindowHandler(uint32_t AWindowID, TSDLEventHandler AHandler) {
    if (AWindowID == 0 || !AHandler) return;
    auto handler = std::make_shared<const TSDLEventHandler>(std::move(AHandler));
    std::lock_guard guard(Registry().Lock);
    Registry().Windows[AWindowID] = std::move(handler);
}

void RemoveSDLWindowHandler(uint32_t AWindowID) {
    THandlerRef removed; // released outside the lock: it may own anything
    std::lock_guard guard(Registry().Lock);
    auto found = Registry().Windows.find(AWindowID);
    if (found == Registry().Windows.end()) return;
    removed = std::move(found->second);
    Registry().Windows.erase(found);
}

uint32_t SDLEventWindowID(const SDL_Event& AEvent) {
    switch (AEvent.type) {
    case SDL_WINDOWEVENT: return AEvent.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return AEvent.key.windowID;
    case SDL_TEXTEDITING: return AEvent.edit.windowID;
    case SDL_TEXTEDITING_EXT: return AEvent.editExt.windowID;
    case SDL_TEXTINPUT: return AEvent.text.windowID;
    case SDL_MOUSEMOTION: return AEvent.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return AEvent.button.windowID;
    case SDL_MOUSEWHEEL: return AEvent.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return AEvent.drop.windowID;
    default: return 0;
    }
}

bool RouteSDLEvent(const SDL_Event& AEvent) {
    uint32_t id = SDLEventWindowID(AEvent);
    if (id == 0) return false;
    THandlerRef handler;
    {
        std::lock_guard guard(Registry().Lock);
        auto found = Registry().Windows.find(id);
        if (found == Registry().Windows.end()) return false;
        handler = found->second;
    }
    (*handler)(AEvent);
    return true;
}

void SetSDLEventFallback(TSDLEventHandler AHandler) {
    THandlerRef handler = AHandler ? std::make_shared<const TSDLEventHandler>(std::move(AHandler)) : nullptr;
    std::lock_guard guard(Registry().Lock);
    Registry().Fallback.swap(handler);
}

void PumpSDLEvents() {
    // The window layer pumps SDL itself and routes our windows' events here.
    if (plat::LayerPumpsSDL()) return;
    // SDL wants its events pumped on the thread that runs its video.
    if (!plat::IsMainThread() || !lib::SDL_WasInit || lib::SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    lib::SDL_PumpEvents();
    constexpr int Batch = 16;
    SDL_Event events[Batch];
    // Bounded, so that a flood of events cannot keep the UI thread here; the
    // rest waits for the next pump.
    for (int round = 0; round < 16; round++) {
        int count = lib::SDL_PeepEvents(events, Batch, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int i = 0; i < count; i++)
            if (!RouteSDLEvent(events[i])) DeliverToFallback(events[i]);
        if (count < Batch) break;
    }
}

void InstallSDLEventPump() {
    static std::once_flag once;
    std::call_once(once, [] {
        plat::AddMessagePump(PumpSDLEvents);
        plat::SetForeignSDLEventRouter(
            [](const void* AEvent) { return RouteSDLEvent(*static_cast<const SDL_Event*>(AEvent)); });
    });
}

} // namespace engine
