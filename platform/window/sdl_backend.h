// The window layer's back end on SDL2 and X11: real top-level windows,
// presenting through the window surface, key, text, pointer, drop, clipboard
// and monitor events. SDL's video starts through its own per-subsystem count,
// so the engine's SDL (the same library) can start and quit around it.
#pragma once

#include <memory>
#include <string>

#include "platform/window/backend.h"

namespace plat {

struct TSDLBackendOptions {
    // Look for a compositing manager and use ARGB windows when one runs.
    bool DetectCompositor = true;
    // SDL's video driver whatever SDL_VIDEODRIVER says ("x11" for the
    // program); empty: SDL's own choice, which follows the environment.
    std::string VideoDriver;
};

// Starts SDL's video; null with Error set when it cannot.
std::unique_ptr<TWindowBackend> CreateSDLBackend(std::string& Error, const TSDLBackendOptions& Options = {});

// The SDL window (an SDL_Window*) and the X window behind a layer window, as
// the layer's back end has them (null, 0: none made yet, or no SDL back end).
inline void* SDLWindowOf(HWND Wnd) {
    TWindowBackend* backend = WindowBackend();
    return backend ? backend->NativeHandles(Wnd).Sdl : nullptr;
}
inline unsigned long X11WindowOf(HWND Wnd) {
    TWindowBackend* backend = WindowBackend();
    return backend ? backend->NativeHandles(Wnd).X11 : 0;
}

} // namespace plat
