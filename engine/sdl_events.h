// SDL's events reach the windows that the engine and the media components own
// by window id: each window registers a handler for its id, and the UI thread
// pumps SDL and routes what arrives.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/ff_lib_list.h"

namespace engine {

using TSDLEventHandler = std::function<void(const SDL_Event& AEvent)>;

// Registers (or replaces) the handler of a window id; thread-safe.
void AddSDLWindowHandler(uint32_t AWindowID, TSDLEventHandler AHandler);
// Thread-safe; a call of the handler that is already running on another
// thread may still finish.
void RemoveSDLWindowHandler(uint32_t AWindowID);

// The window an event belongs to (window, key, text, mouse and drop events);
// 0 for events of no window.
uint32_t SDLEventWindowID(const SDL_Event& AEvent);

// Hands a window-bound event to its window's handler; false when no handler
// took it. The handler runs on the calling thread, outside the registry's
// lock, so it may add or remove handlers.
bool RouteSDLEvent(const SDL_Event& AEvent);

// Where events go that no window handler takes (SDL_QUIT, events of windows
// that others own); null drops them.
void SetSDLEventFallback(TSDLEventHandler AHandler);

// UI thread: takes SDL's pending events and routes them, the rest to the
// fallback. Does nothing on other threads or while SDL's events do not run.
void PumpSDLEvents();

// Makes the UI thread's message pump (PumpMessages) serve SDL's events.
// Installed on first demand, once.
void InstallSDLEventPump();

} // namespace engine
