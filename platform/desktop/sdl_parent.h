// Desktop windows over the SDL back end's windows: the program calls this
// once after starting the window layer on SDL, and every dialog and web view
// then becomes transient for the X11 window behind its owner.
#pragma once

namespace plat {

// Installs the SDL back end's X11 windows as the native window-id provider.
void UseSDLWindowsAsDesktopParents();

} // namespace plat
