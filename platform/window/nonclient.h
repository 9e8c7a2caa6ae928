// The non-client protocol as the layer emulates it on every back end: hit
// codes decide between client and non-client mouse messages, WM_NCCALCSIZE
// sets the client rectangle, WM_NCPAINT gets a window DC, a caption double
// click maximises or restores, and caption or edge presses (or SC_MOVE and
// SC_SIZE from code) start a move or size once the pointer leaves the press's
// drag rectangle with the button down (a click moves nothing), by the window
// manager where it offers one, else tracked by the layer with WM_MOVING,
// WM_SIZING and WM_GETMINMAXINFO's limits.
#pragma once

#include "platform/window/messages.h"

namespace plat {

// WM_SIZING's edge (wParam) and SC_SIZE's low bits.
constexpr WPARAM WMSZ_LEFT = 1;
constexpr WPARAM WMSZ_RIGHT = 2;
constexpr WPARAM WMSZ_TOP = 3;
constexpr WPARAM WMSZ_TOPLEFT = 4;
constexpr WPARAM WMSZ_TOPRIGHT = 5;
constexpr WPARAM WMSZ_BOTTOM = 6;
constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// True while the layer itself tracks a move or size of Wnd.
bool InMoveSizeLoop(HWND Wnd = nullptr);

} // namespace plat
