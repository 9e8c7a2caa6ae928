/*
 * Turns GTK's signal-driven dialogs into calls that block until answered. Open, save and folder
 * requests run through RunFileChooser, colour and the hidden prompt through RunDialog; both fill a
 * TResponse from a signal handler while RunDesktopModal serves the loop, and the answer is read
 * before the widget is released. The native chooser makes its own window, so parent and user time
 * reach it through a hook on realize, while RunDialog sets them directly. GTK must have started
 * before a widget is made. GDialogs decides whether DesktopDialogs hands out these dialogs or a
 * replacement.
 */
#include "platform/desktop/dialogs.h"

#include <memory>

#include "platform/desktop/desktop_internal.h"
#include "platform/desktop/file_filter.h"
#include "platform/window/window.h"

namespace plat {

namespace {

using namespace desktop_detail;

// Borrowed, so the object must outlive its use here or be reset to null, which selects the GTK
// dialogs. It is read without a lock.
IDesktopDialogs* GDialogs = nullptr;

// While a native file chooser shows, the GTK window it makes becomes
// transient for our window and takes the user's time once it is realized,
// before its map: a window manager places it and decides whether it takes
// the focus as it maps (the map signal's hooks run after the map).
struct TRealizeHook {
    uint64_t Parent = 0;
    uint32_t Time = 0;
    guint SignalId = 0;
    gulong HookId = 0;

    // With neither a parent nor a time there is nothing to pass on, so no hook is installed and
    // HookId stays 0 for the destructor.
    TRealizeHook(uint64_t AParent, uint32_t ATime) : Parent(AParent), Time(ATime) {
        if (!Parent && !Time) return;
        SignalId = g_signal_lookup("realize", GTK_TYPE_WIDGET);
        // An emission hook sees the signal for widgets of the whole process, which is why it
        // reaches a window the chooser creates itself. It holds this as its data, so the object
        // must stay at its address while the hook is installed.
        HookId = g_signal_add_emission_hook(SignalId, 0, &TRealizeHook::OnRealize, this, nullptr);
    }
    ~TRealizeHook() {
        // GLib would otherwise call OnRealize later with a pointer to a dead stack object.
        if (HookId) g_signal_remove_emission_hook(SignalId, HookId);
    }
    // Runs after the class's own realize handler, since the signal is run-first, so the window
    // already has its GDK window here. Returning TRUE keeps the hook installed; FALSE would remove
    // it at the first button or label realized before the dialog's window.
    static gboolean OnRealize(GSignalInvocationHint*, guint, const GValue* Params, gpointer Data) {
        GObject* obj = static_cast<GObject*>(g_value_get_object(&Params[0]));
        // Child widgets and popups such as menus and tooltips pass through here too; they are left
        // as they are.
        if (!GTK_IS_WINDOW(obj) || gtk_window_get_window_type(GTK_WINDOW(obj)) != GTK_WINDOW_TOPLEVEL) return TRUE;
        auto* hook = static_cast<TRealizeHook*>(Data);
        // A parent GTK already set is kept; the user time is applied either way.
        if (!gtk_window_get_transient_for(GTK_WINDOW(obj))) SetTransientFor(GTK_WINDOW(obj), hook->Parent);
        SetUserTime(GTK_WINDOW(obj), hook->Time);
        return TRUE;
    }
};

// The dialog leaves the screen now, not at the loop's next turn (the caller may keep busy).
void FlushDisplay() {
    // GDK buffers requests to the server, so without the flush a hide or destroy could wait until
    // the loop next runs.
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
}

// Flushes when the scope ends, after the dialog's own clean-up.
struct TFlushAtExit {
    ~TFlushAtExit() { FlushDisplay(); }
};

// Shared by a response handler, which writes it, and the modal loop's condition, which polls Done.
// Done tells an answer from a loop that ended without one; Id then still holds GTK_RESPONSE_NONE,
// which matches no accepting response.
struct TResponse {
    bool Done = false;
    int Id = GTK_RESPONSE_NONE;
};

// Id is stored before Done, and the dialog is left alone: the waiting function reads and releases
// it.
void OnNativeResponse(GtkNativeDialog*, gint Id, gpointer Data) {
    auto* r = static_cast<TResponse*>(Data);
    r->Id = Id;
    r->Done = true;
}

// The "response" signal of GtkDialog passes another instance type than that of GtkNativeDialog.
// The instance is not used, so null stands in for it.
void OnDialogResponse(GtkDialog*, gint Id, gpointer Data) {
    OnNativeResponse(nullptr, Id, Data);
}

// Adds one filter per parsed pair and preselects the one FilterIndex names: with two pairs, index
// 2 selects added[1]. The returned pointers are borrowed from the chooser and keep the order of
// the pairs, so RunFileChooser can turn the user's choice back into an index while the chooser
// lives.
std::vector<GtkFileFilter*> AddFilters(GtkFileChooser* Chooser, const std::string& Filter, int FilterIndex) {
    std::vector<GtkFileFilter*> added;
    for (const TFileFilter& f : ParseFileFilter(Filter)) {
        GtkFileFilter* g = gtk_file_filter_new();
        gtk_file_filter_set_name(g, f.Name.c_str());
        for (const std::string& p : f.Patterns)
            gtk_file_filter_add_pattern(g, p.c_str());
        gtk_file_chooser_add_filter(Chooser, g); // the chooser takes the floating reference
        added.push_back(g);
    }
    if (!added.empty()) gtk_file_chooser_set_filter(Chooser, added[FilterPositionOfIndex(FilterIndex, added.size())]);
    return added;
}

// The caller owns both the list and its strings, so each name is freed once copied and the list
// nodes after that. Files without a local path are left out by GTK, so the result can be empty
// even after an accept.
std::vector<std::string> ChosenFiles(GtkFileChooser* Chooser) {
    std::vector<std::string> files;
    GSList* list = gtk_file_chooser_get_filenames(Chooser);
    for (GSList* it = list; it; it = it->next) {
        files.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(list);
    return files;
}

// A dialog asked for without an owner belongs to the active window: a
// window manager would otherwise open it anywhere, also behind that window,
// which the modal loop disables.
TDesktopParent OwnerOf(const TDesktopParent& Parent) {
    // Either field alone counts as a parent given by the caller and is kept unchanged.
    if (Parent.Owner || Parent.X11Window) return Parent;
    return TDesktopParent{GetActiveWindow()};
}

// Options is a copy because the parent is filled in here. Answer stays untouched when GTK is
// unavailable or the user cancels, and FilterIndex is written only on Ok.
TDialogResult RunFileChooser(GtkFileChooserAction Action, TFileDialogOptions Options, TFileDialogAnswer& Answer) {
    if (!StartDesktopGtk()) return TDialogResult::Unavailable;
    Options.Parent = OwnerOf(Options.Parent);
    const char* accept = Action == GTK_FILE_CHOOSER_ACTION_SAVE   ? "_Save"
                         : Action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open"
                                                                  : "_Select";
    // Must stay declared before ref: locals are destroyed in reverse order, so the chooser is
    // released first and the flush then sends what that produced.
    TFlushAtExit flush;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(Options.Title.c_str(), nullptr, Action, accept, "_Cancel");
    std::unique_ptr<GtkFileChooserNative, decltype(&g_object_unref)> ref(native, g_object_unref);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

    std::vector<GtkFileFilter*> filters;
    // A folder choice has no filters; the empty list then leaves the answer's index as it was
    // requested.
    if (Action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
        filters = AddFilters(chooser, Options.Filter, Options.FilterIndex);
    gtk_file_chooser_set_select_multiple(chooser, Action == GTK_FILE_CHOOSER_ACTION_OPEN && Options.MultiSelect);
    if (Action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    std::string folder = Options.InitialDir;
    std::string name = Options.FileName;
    // An absolute name is split, as the save box takes a bare name. "/home/u/a.mp4" without
    // InitialDir gives folder "/home/u" and name "a.mp4"; a given InitialDir wins and the name's
    // own directory is dropped.
    if (!name.empty() && g_path_is_absolute(name.c_str())) {
        std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(name.c_str()), g_free);
        std::unique_ptr<char, decltype(&g_free)> base(g_path_get_basename(name.c_str()), g_free);
        if (folder.empty()) folder = dir.get();
        name = base.get();
    }
    if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!name.empty()) {
        if (Action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            // A name to save under need not exist yet, so it is put in as text. Opening selects a
            // file in the list instead, hence the existence test below.
            gtk_file_chooser_set_current_name(chooser, name.c_str());
        } else if (!folder.empty()) {
            std::unique_ptr<char, decltype(&g_free)> full(g_build_filename(folder.c_str(), name.c_str(), nullptr),
                                                          g_free);
            if (g_file_test(full.get(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, full.get());
        }
    }

    TResponse response;
    g_signal_connect(native, "response", G_CALLBACK(OnNativeResponse), &response);
    {
        // The scope ends the hook right after the show, so windows realized later in the modal
        // loop do not get this parent and time.
        TRealizeHook hook(ParentWindowId(Options.Parent), LastUserTime());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }
    RunDesktopModal(Options.Parent.Owner, [&] { return response.Done; });
    // The loop ended without an answer, so the dialog is still up and has to be hidden here. Id is
    // then still GTK_RESPONSE_NONE and the result is Cancelled.
    if (!response.Done) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native));
    // The handler points at a local of this function, so it goes before the function returns.
    g_signal_handlers_disconnect_by_data(native, &response);
    if (response.Id != GTK_RESPONSE_ACCEPT) return TDialogResult::Cancelled;

    Answer.Files = ChosenFiles(chooser);
    if (Answer.Files.empty()) return TDialogResult::Cancelled;
    // The requested index is the fallback when the chooser reports no filter of ours. Otherwise
    // the pointer is matched by position: filters[1] gives index 2.
    Answer.FilterIndex = Options.FilterIndex;
    GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == chosen) Answer.FilterIndex = FilterIndexOfPosition(i);
    return TDialogResult::Ok;
}

// Runs one of our own GTK dialogs; returns the response.
int RunDialog(GtkWidget* Dialog, const TDesktopParent& AParent) {
    const TDesktopParent Parent = OwnerOf(AParent);
    SetTransientFor(GTK_WINDOW(Dialog), ParentWindowId(Parent));
    TResponse response;
    g_signal_connect(Dialog, "response", G_CALLBACK(OnDialogResponse), &response);
    // Escape and the title bar's close would destroy the dialog before its answer is read.
    g_signal_connect(Dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    const uint32_t time = LastUserTime();
    // Has to precede the show, since the window manager decides about the focus as the window
    // maps.
    SetUserTime(GTK_WINDOW(Dialog), time);
    gtk_widget_show_all(Dialog);
    gtk_window_present_with_time(GTK_WINDOW(Dialog), time ? time : GDK_CURRENT_TIME);
    RunDesktopModal(Parent.Owner, [&] { return response.Done; });
    g_signal_handlers_disconnect_by_data(Dialog, &response);
    // The title bar's close arrives as GTK_RESPONSE_DELETE_EVENT. Callers therefore test for
    // GTK_RESPONSE_OK and take everything else as a cancel.
    return response.Done ? response.Id : GTK_RESPONSE_CANCEL;
}

} // namespace

TDialogResult TGtkDesktopDialogs::OpenFiles(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) {
    return RunFileChooser(GTK_FILE_CHOOSER_ACTION_OPEN, Options, Answer);
}

TDialogResult TGtkDesktopDialogs::SaveFile(const TFileDialogOptions& Options, TFileDialogAnswer& Answer) {
    return RunFileChooser(GTK_FILE_CHOOSER_ACTION_SAVE, Options, Answer);
}

TDialogResult TGtkDesktopDialogs::SelectFolder(const TDesktopParent& Parent, const std::string& Title,
                                               const std::string& InitialDir, std::string& Folder) {
    TFileDialogOptions options;
    options.Parent = Parent;
    options.Title = Title;
    options.InitialDir = InitialDir;
    TFileDialogAnswer answer;
    TDialogResult r = RunFileChooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options, answer);
    // Ok comes only with at least one file, so front() is valid. Otherwise Folder keeps its value.
    if (r == TDialogResult::Ok) Folder = answer.Files.front();
    return r;
}

TDialogResult TGtkDesktopDialogs::ChooseColor(const TDesktopParent& Parent, TColor Initial, TColor& Result) {
    if (!StartDesktopGtk()) return TDialogResult::Unavailable;
    GtkWidget* dialog = gtk_color_chooser_dialog_new("Color", nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkColorChooser* chooser = GTK_COLOR_CHOOSER(dialog);
    gtk_color_chooser_set_use_alpha(chooser, FALSE);
    TColor rgb = ColorToRGB(Initial);
    // TColor keeps red in the lowest byte, then green, then blue: 0x0000FF becomes red 1.0, green
    // 0, blue 0.
    GdkRGBA initial{(rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0, 1.0};
    gtk_color_chooser_set_rgba(chooser, &initial);
    int id = RunDialog(dialog, Parent);
    GdkRGBA chosen{};
    // Read before the destroy, which takes the chooser with it.
    gtk_color_chooser_get_rgba(chooser, &chosen);
    gtk_widget_destroy(dialog);
    FlushDisplay();
    if (id != GTK_RESPONSE_OK) return TDialogResult::Cancelled;
    // Adding 0.5 rounds to the nearest step, so 0.5 gives 128 and a byte divided by 255 comes back
    // unchanged. The clamp keeps a channel within 0 to 255, so it cannot spill into its neighbour
    // when shifted.
    auto channel = [](double V) { return static_cast<TColor>(V <= 0 ? 0 : V >= 1 ? 255 : V * 255.0 + 0.5); };
    Result = channel(chosen.red) | (channel(chosen.green) << 8) | (channel(chosen.blue) << 16);
    return TDialogResult::Ok;
}

// Text goes in as the entry's first content and is replaced only on OK; a cancel leaves it as it
// was.
TDialogResult TGtkDesktopDialogs::PromptMasked(const TDesktopParent& Parent, const std::string& Title,
                                               const std::string& Label, std::string& Text) {
    if (!StartDesktopGtk()) return TDialogResult::Unavailable;
    GtkWidget* dialog = gtk_dialog_new_with_buttons(Title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 6);
    GtkWidget* label = gtk_label_new(Label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in the entry triggers the default response set above, so it answers like the OK
    // button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_text(GTK_ENTRY(entry), Text.c_str());
    gtk_container_add(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(area), entry);
    gtk_widget_grab_focus(entry);
    int id = RunDialog(dialog, Parent);
    // The returned pointer belongs to the entry, so the text is copied before the entry is cleared
    // and destroyed.
    if (id == GTK_RESPONSE_OK) Text = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    gtk_widget_destroy(dialog);
    FlushDisplay();
    return id == GTK_RESPONSE_OK ? TDialogResult::Ok : TDialogResult::Cancelled;
}

IDesktopDialogs& DesktopDialogs() {
    static TGtkDesktopDialogs gtk;
    return GDialogs ? *GDialogs : gtk;
}

void SetDesktopDialogs(IDesktopDialogs* Dialogs) {
    GDialogs = Dialogs;
}

} // namespace plat
