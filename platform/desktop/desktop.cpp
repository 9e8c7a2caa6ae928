#include "platform/desktop/desktop.h"

#include <algorithm>

#include "platform/desktop/desktop_internal.h"
#include "platform/window/window.h"

// Last: Xlib's macros must not meet our headers.
#include <gdk/gdkx.h>

namespace plat {

namespace {

enum class TGtkState { NotTried, Started, Failed };
TGtkState GState = TGtkState::NotTried;
TNativeWindowIdProvider GProvider;
TUserTimeProvider GUserTime;

} // namespace

bool StartDesktopGtk() {
    if (GState == TGtkState::NotTried) {
        // Our windows are X11 ones; under Wayland GTK must still speak X11 to be their transient.
        gdk_set_allowed_backends("x11");
        GState = gtk_init_check(nullptr, nullptr) ? TGtkState::Started : TGtkState::Failed;
    }
    return GState == TGtkState::Started;
}

void SetNativeWindowIdProvider(TNativeWindowIdProvider Provider) {
    GProvider = std::move(Provider);
}

uint64_t NativeWindowIdOf(HWND Wnd) {
    return GProvider && Wnd ? GProvider(Wnd) : 0;
}

void SetUserTimeProvider(TUserTimeProvider Provider) {
    GUserTime = std::move(Provider);
}

uint32_t LastUserTime() {
    return GUserTime ? GUserTime() : 0;
}

namespace desktop_detail {

uint64_t ParentWindowId(const TDesktopParent& Parent) {
    return Parent.X11Window ? Parent.X11Window : NativeWindowIdOf(Parent.Owner);
}

void SetUserTime(GtkWindow* Dialog, uint32_t Time) {
    if (!Time) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    gtk_widget_realize(GTK_WIDGET(Dialog));
    // GDK's own idea of the user's time comes only from its own windows'
    // events: it would give the dialog the time of the last key typed in
    // the dialog before. This sets both, before the map.
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(Dialog))) gdk_x11_window_set_user_time(own, Time);
}

void SetTransientFor(GtkWindow* Dialog, uint64_t X11Window) {
    if (!X11Window) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    gtk_widget_realize(GTK_WIDGET(Dialog));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(Dialog));
    // The parent may be gone already; GDK then gives nothing or the X error is trapped.
    gdk_x11_display_error_trap_push(display);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(X11Window));
    if (foreign && own) {
        gdk_window_set_transient_for(own, foreign);
        // GTK centres only over its own windows: centre over ours by hand.
        int px = 0, py = 0, w = 0, h = 0;
        gdk_window_get_origin(foreign, &px, &py);
        gtk_window_get_size(Dialog, &w, &h);
        // Asked of the server: GDK keeps a foreign window's size from when it first met its id, and ids come
        // back once their window is gone.
        int pw = gdk_window_get_width(foreign), ph = gdk_window_get_height(foreign);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), static_cast<::Window>(X11Window), &attrs)) {
            pw = attrs.width;
            ph = attrs.height;
        }
        gtk_window_move(Dialog, std::max(0, px + (pw - w) / 2), std::max(0, py + (ph - h) / 2));
    }
    if (foreign) g_object_unref(foreign);
    gdk_x11_display_error_trap_pop_ignored(display);
}

bool RunDesktopModal(HWND Owner, const std::function<bool()>& Done) {
    if (!WindowLayerRunning()) {
        while (!Done())
            g_main_context_iteration(nullptr, TRUE);
        return true;
    }
    // A hidden stand-in holds the layer's modal state: every other window refuses input.
    TCreateParams params;
    params.Caption = "desktop dialog";
    params.Owner = Owner && IsWindow(Owner) ? Owner : nullptr;
    params.ClassName = "PalloDesktopModal";
    HWND standIn = CreateWindowEx(params);
    if (!standIn) return RunUntil(Done);
    bool result = RunModal(standIn, Done);
    DestroyWindow(standIn);
    return result;
}

} // namespace desktop_detail

} // namespace plat
