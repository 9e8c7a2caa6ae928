// Desktop services on GTK 3: start-up inside the window layer's loop and the
// parent of their windows.
//
// GTK starts lazily, with GDK's X11 back end only, when the first service
// needs it; by then the window layer's video is up (GDK's X error handler is
// process-wide and must come after SDL's). GTK then runs on GLib's default
// main context, which already holds the window layer's source: one thread,
// no second loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window/messages.h"

namespace plat {

// Starts GTK on first call (UI thread); false without a display or when GTK
// failed to start, then and for every later call.
bool StartDesktopGtk();

// The X11 window of one of our windows (0: none). The window layer's
// back end installs it; without one, dialogs have no transient parent.
using TNativeWindowIdProvider = std::function<uint64_t(HWND)>;
void SetNativeWindowIdProvider(TNativeWindowIdProvider Provider);
uint64_t NativeWindowIdOf(HWND Wnd);

// The X server time of the user's last press or key in our windows (0: none
// known), installed with the window-id provider. A dialog opened in answer to
// it carries it as its user time: a window manager that keeps new windows
// from taking the focus away (mutter) gives the dialog the keys only when its
// time is not older than the owner's.
using TUserTimeProvider = std::function<uint32_t()>;
void SetUserTimeProvider(TUserTimeProvider Provider);
uint32_t LastUserTime();

// Whom a desktop window belongs to: our window (it stays disabled while a
// modal one runs) and its X11 window (the transient parent; 0: the one the
// provider gives for Owner).
struct TDesktopParent {
    HWND Owner = nullptr;
    uint64_t X11Window = 0;
};

enum class TDialogResult {
    Ok,
    Cancelled,
    Unavailable, // no display or GTK failed: callers act as on Cancel
};

} // namespace plat
