// A GTK 3 window as the peer of the program's edge-resize measures: a press
// within 6 pixels of its right or bottom edge (or both: the corner) asks the
// window manager to size it, as a GTK program with its own decorations does
// (gtk_window_begin_resize_drag), and GTK
// answers the window manager's sync requests as it draws. Started by
// platform_window_x11_tests when PALLO_GTK_PEER names it; it prints its X
// window id and its process id once it is shown, and runs until it is ended.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

gboolean Pressed(GtkWidget* Widget, GdkEventButton* E, gpointer) {
    const bool right = E->x >= gtk_widget_get_allocated_width(Widget) - 6,
               bottom = E->y >= gtk_widget_get_allocated_height(Widget) - 6;
    if (E->button != 1 || (!right && !bottom)) return FALSE;
    const GdkWindowEdge edge = right && bottom ? GDK_WINDOW_EDGE_SOUTH_EAST
                               : right         ? GDK_WINDOW_EDGE_EAST
                                               : GDK_WINDOW_EDGE_SOUTH;
    gtk_window_begin_resize_drag(GTK_WINDOW(Widget), edge, static_cast<gint>(E->button),
                                 static_cast<gint>(E->x_root), static_cast<gint>(E->y_root), E->time);
    return TRUE;
}

gboolean Drawn(GtkWidget* Widget, cairo_t* Cr, gpointer) {
    cairo_set_source_rgb(Cr, 0.8, 0.5, 0.1);
    cairo_rectangle(Cr, 0, 0, gtk_widget_get_allocated_width(Widget), gtk_widget_get_allocated_height(Widget));
    cairo_fill(Cr);
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    const int x = argc > 2 ? std::atoi(argv[1]) : 150, y = argc > 2 ? std::atoi(argv[2]) : 120;
    const int width = argc > 4 ? std::atoi(argv[3]) : 450, height = argc > 4 ? std::atoi(argv[4]) : 300;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "GTK peer");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(Pressed), nullptr);
    g_signal_connect(window, "draw", G_CALLBACK(Drawn), nullptr);
    gtk_widget_show_all(window);
    std::printf("%lu %ld\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window))),
                static_cast<long>(getpid()));
    std::fflush(stdout);
    gtk_main();
    return 0;
}
