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

// The SDL window behind a layer window (null: none made yet); for tests and
// the bench. Returns an SDL_Window*.
void* SDLWindowOf(HWND Wnd);
// The X window behind a layer window (0 when SDL does not run on X11).
unsigned long X11WindowOf(HWND Wnd);
// The X server time of the user's last press or key in one of our windows
// (0: none yet): what a window opened in answer to it gives the window
// manager as its user time.
unsigned long X11UserTime();
// The rectangle last given to SDL_SetTextInputRect (window coordinates).
TRect SDLTextInputRect();

// Frames sent to the X server so far, and presents that found their window's
// previous frame still being read (or not yet drawn by the compositor) and
// left theirs for it; frames the window manager said it drew
// (_NET_WM_FRAME_DRAWN), maps it showed by the frame protocol, and maps whose
// picture went again by timer where the compositor does not say (for tests and benches).
struct TSDLPresentCounts {
    uint64_t Sent = 0, Waited = 0, Drawn = 0, MapsSeen = 0, FellBack = 0;
};
TSDLPresentCounts SDLPresentCounts();

} // namespace plat
