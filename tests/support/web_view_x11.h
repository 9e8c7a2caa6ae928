// Helpers for tests that drive the real web view (WebKitGTK) under Xvfb.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace test_support {

// A test desktop: no accessibility bus, no portal, settings in memory. Under
// Xvfb WebKit's compositing runs on software GL and shows a page's first
// picture seconds after the load ends; drawing without it shows the page at
// once (screenshots). Call before GTK starts.
inline void SetWebViewTestDesktop() {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
}

// A visible GTK top-level window of ours with this title (the last one), or null.
inline GtkWindow* GtkToplevel(const std::string& Title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        const char* t = gtk_window_get_title(w);
        if (t && Title == t && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
    }
    g_list_free(all);
    return found;
}

} // namespace test_support
