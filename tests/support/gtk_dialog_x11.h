// The desktop's GTK dialogs as a test in the same process sees them: which
// widget has the keys and what an entry holds, so that a test typing into a
// dialog (xdotool) waits for the dialog to be ready for each key instead of
// for a while.
#pragma once

#include <cstdint>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace test_support {

// The GTK window whose X window is X (nullptr when none of ours).
inline GtkWindow* GtkWindowOfX(uint64_t X) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it && !found; it = it->next) {
        GtkWidget* w = GTK_WIDGET(it->data);
        GdkWindow* g = gtk_widget_get_window(w);
        if (g && GDK_IS_X11_WINDOW(g) && gdk_x11_window_get_xid(g) == X) found = GTK_WINDOW(w);
    }
    g_list_free(all);
    return found;
}

// Whether the GTK window of X is still mapped.
inline bool DialogShown(uint64_t X) {
    GtkWindow* w = GtkWindowOfX(X);
    return w && gtk_widget_get_mapped(GTK_WIDGET(w));
}

// The entry that has the keys in the GTK window of X (nullptr when no entry has them).
inline GtkEntry* FocusedEntry(uint64_t X) {
    GtkWindow* w = GtkWindowOfX(X);
    GtkWidget* focus = w ? gtk_window_get_focus(w) : nullptr;
    return focus && GTK_IS_ENTRY(focus) ? GTK_ENTRY(focus) : nullptr;
}

// The text of the entry that has the keys in the GTK window of X; false when
// no entry has them.
inline bool FocusedEntryText(uint64_t X, std::string& Text) {
    GtkEntry* e = FocusedEntry(X);
    if (!e) return false;
    Text = gtk_entry_get_text(e);
    return true;
}

// Whether that entry has read the folder it completes in and found Name
// there: a file chooser answers Return for a typed name only then.
inline bool FocusedEntryCompletes(uint64_t X, const std::string& Name) {
    GtkEntry* e = FocusedEntry(X);
    GtkEntryCompletion* c = e ? gtk_entry_get_completion(e) : nullptr;
    GtkTreeModel* m = c && GTK_IS_ENTRY_COMPLETION(c) ? gtk_entry_completion_get_model(c) : nullptr;
    if (!m || !GTK_IS_TREE_MODEL(m)) return false;
    GtkTreeIter it;
    for (bool more = gtk_tree_model_get_iter_first(m, &it); more; more = gtk_tree_model_iter_next(m, &it))
        for (int col = 0; col < gtk_tree_model_get_n_columns(m); ++col) {
            if (gtk_tree_model_get_column_type(m, col) != G_TYPE_STRING) continue;
            gchar* value = nullptr;
            gtk_tree_model_get(m, &it, col, &value, -1);
            const bool found = value && Name == value;
            g_free(value);
            if (found) return true;
        }
    return false;
}

} // namespace test_support
