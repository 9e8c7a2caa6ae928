// Where SDL's events of windows the layer does not own go (the engine's and
// the player's), and whether the layer pumps SDL at all. No SDL types here:
// the router gets a pointer to an SDL_Event.
#pragma once

#include <functional>

namespace plat {

// Any thread. Returns true when the router took the event.
using TForeignSDLEventRouter = std::function<bool(const void* SDLEvent)>;
void SetForeignSDLEventRouter(TForeignSDLEventRouter Router);
// Hands an event of a window that is not the layer's to the router; false
// when there is none or it did not take it.
bool RouteForeignSDLEvent(const void* SDLEvent);

// True while a running window layer pumps SDL's events on the UI thread;
// other pumps stand down then.
bool LayerPumpsSDL();
void SetLayerPumpsSDL(bool Pumps);

} // namespace plat
