// What the GTK services share.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "platform/desktop/desktop.h"

namespace plat::desktop_detail {

uint64_t ParentWindowId(const TDesktopParent& Parent);
// Marks a realized GTK window transient for an X11 window of ours.
void SetTransientFor(GtkWindow* Window, uint64_t X11Window);
// Gives a GTK window about to map the user time Time (nothing for 0).
void SetUserTime(GtkWindow* Window, uint32_t Time);
// Serves the loop until Done holds, our windows refusing input and still
// painting (the window layer's modal loop when it runs). False when the loop
// ended otherwise (the program is quitting).
bool RunDesktopModal(HWND Owner, const std::function<bool()>& Done);

} // namespace plat::desktop_detail
