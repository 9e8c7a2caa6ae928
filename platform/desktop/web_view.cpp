/*
 * Shows web pages in GTK windows through a WebKit loaded at run time, and turns clicks on
 * registered links into commands for the program. The factory starts GTK and binds WebKit before
 * it makes a view; from then on signals drive the view's static handlers, which get the object as
 * their data pointer. A command goes from the injected script to OnScriptMessage, is checked
 * against the committed page, waits in the main loop and is checked again before the caller hears
 * of it. Callbacks may destroy the view, so handlers that go on afterwards test FAlive first.
 */
#include "platform/desktop/web_view.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <webkit2/webkit2.h>

#include "platform/desktop/desktop_internal.h"

namespace plat {

namespace {

using namespace desktop_detail;

// Borrowed override; null selects the built-in WebKit factory.
IWebViewFactory* GFactory = nullptr;

// WebKit is loaded when the first view opens, not with the program: its pages
// are ten megabytes that an idle program does not need. Each cell below has
// the name of the library function it is bound to, so the code (and WebKit's
// type macros) call through it; the program is not linked with WebKit, and a
// function missing here would not link.
#define PALLO_WEBKIT_FUNCTIONS(X)                                                                                      \
    X(jsc_value_is_string)                                                                                             \
    X(jsc_value_to_string)                                                                                             \
    X(webkit_javascript_result_get_js_value)                                                                           \
    X(webkit_navigation_action_get_request)                                                                            \
    X(webkit_navigation_policy_decision_get_navigation_action)                                                         \
    X(webkit_navigation_policy_decision_get_type)                                                                      \
    X(webkit_policy_decision_ignore)                                                                                   \
    X(webkit_policy_decision_use)                                                                                      \
    X(webkit_uri_request_get_uri)                                                                                      \
    X(webkit_user_content_manager_add_script)                                                                          \
    X(webkit_user_content_manager_new)                                                                                 \
    X(webkit_user_content_manager_register_script_message_handler_in_world)                                            \
    X(webkit_user_content_manager_remove_all_scripts)                                                                  \
    X(webkit_user_script_new_for_world)                                                                                \
    X(webkit_user_script_unref)                                                                                        \
    X(webkit_web_view_evaluate_javascript)                                                                             \
    X(webkit_web_view_evaluate_javascript_finish)                                                                      \
    X(webkit_web_view_get_type)                                                                                        \
    X(webkit_web_view_get_uri)                                                                                         \
    X(webkit_web_view_load_uri)                                                                                        \
    X(webkit_web_view_stop_loading)

// Inside this namespace the bare name finds the cell before the header's global function, whose
// type is taken through the leading "::".
#define PALLO_WEBKIT_CELL(Name) decltype(&::Name) Name = nullptr;
PALLO_WEBKIT_FUNCTIONS(PALLO_WEBKIT_CELL)
#undef PALLO_WEBKIT_CELL

// Loads and binds WebKit once; false, for good, when that failed.
bool BindWebKit() {
    static const bool bound = [] {
        // Never unloaded: WebKit keeps threads and GLib types of its own.
        void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "web view: %s\n", dlerror());
            return false;
        }
        bool all = true;
// A miss leaves its cell null and clears the flag, but the rest are still looked up; CreateWebView
// makes a view only when every cell is set.
#define PALLO_WEBKIT_BIND(Name)                                                                                        \
    Name = reinterpret_cast<decltype(Name)>(dlsym(lib, #Name));                                                        \
    all = all && Name;
        PALLO_WEBKIT_FUNCTIONS(PALLO_WEBKIT_BIND)
#undef PALLO_WEBKIT_BIND
        if (!all) std::fprintf(stderr, "web view: libwebkit2gtk-4.1 lacks a function the view calls\n");
        return all;
    }();
    return bound;
}

// The bridge's script world and message channel: page scripts live in the
// main world and never see either.
constexpr const char* kBridgeWorld = "pallo-bridge";
// The signal name, the handler registration and the injected script all use this name and must
// agree.
constexpr const char* kBridgeChannel = "pallo";

// A JavaScript string literal of Text.
std::string JsString(const std::string& Text) {
    std::string out = "\"";
    // Unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative and send them
    // into the control-character branch.
    for (unsigned char c : Text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // A newline becomes a backslash and u000a: six characters plus the terminator.
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    // U+2028 and U+2029 end a line inside older engines' literals.
    for (size_t at; (at = out.find("\xE2\x80\xA8")) != std::string::npos;)
        out.replace(at, 3, "\\u2028");
    // The replacement is plain ASCII, so each pass removes one match and the loop ends.
    for (size_t at; (at = out.find("\xE2\x80\xA9")) != std::string::npos;)
        out.replace(at, 3, "\\u2029");
    return out + "\"";
}

// Items a and b give ["a","b"]; no items give [], in which the script's indexOf finds nothing.
std::string JsArray(const std::vector<std::string>& Items) {
    std::string out = "[";
    for (size_t i = 0; i < Items.size(); ++i)
        out += (i ? "," : "") + JsString(Items[i]);
    return out + "]";
}

// Catches clicks (mouse or keyboard) on links whose href is a command, in
// the capture phase before any handler of the page, and posts the command
// instead of letting WebKit run it.
std::string BridgeScript(const std::vector<std::string>& Commands, const std::vector<std::string>& Origins) {
    // The lists go in as literals, so a page keeps those it was loaded with. The origin test comes
    // first and leaves other pages without a listener. closest finds the link when the click lands
    // on an element inside it, and getAttribute gives the href as written, not the resolved
    // address, so it must equal a command exactly.
    return "(function () {\n"
           "  var origins = " + JsArray(Origins) + ", commands = " + JsArray(Commands) + ";\n"
           "  if (origins.indexOf(location.origin) < 0) return;\n"
           "  var channel = window.webkit.messageHandlers." + std::string(kBridgeChannel) + ";\n"
           "  window.addEventListener('click', function (e) {\n"
           "    var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;\n"
           "    if (!link) return;\n"
           "    var href = link.getAttribute('href');\n"
           "    if (commands.indexOf(href) < 0) return;\n"
           "    e.preventDefault();\n"
           "    channel.postMessage(href);\n"
           "  }, true);\n"
           "})();\n";
}

// One GTK window holding one web view. The window is created hidden and lives as long as the
// object; closing only hides it, so it can be shown again. Signals hold the object's raw address,
// so it must stay where it was made.
class TWebKitView : public IWebView {
public:
    explicit TWebKitView(const TWebViewOptions& Options) : FParent(Options.Parent) {
        FManager = webkit_user_content_manager_new();
        // Connected before the channel is registered, so that no message can arrive without a
        // listener.
        g_signal_connect(FManager, (std::string("script-message-received::") + kBridgeChannel).c_str(),
                         G_CALLBACK(&TWebKitView::OnScriptMessage), this);
        webkit_user_content_manager_register_script_message_handler_in_world(FManager, kBridgeChannel,
                                                                             kBridgeWorld);
        // The manager goes in at construction because the property cannot be changed later. The
        // view takes its own reference; ours is dropped in the destructor.
        FView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", FManager, nullptr));
        FWindow = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(FWindow, Options.Title.c_str());
        gtk_window_set_default_size(FWindow, std::max(1, Options.ClientWidth), std::max(1, Options.ClientHeight));
        // The window takes over the view's floating reference, so destroying the window lets go of
        // the view too.
        gtk_container_add(GTK_CONTAINER(FWindow), GTK_WIDGET(FView));
        gtk_widget_show(GTK_WIDGET(FView));
        FCancel = g_cancellable_new();

        g_signal_connect(FWindow, "delete-event", G_CALLBACK(&TWebKitView::OnDelete), this);
        g_signal_connect(FView, "decide-policy", G_CALLBACK(&TWebKitView::OnDecidePolicy), this);
        g_signal_connect(FView, "create", G_CALLBACK(&TWebKitView::OnCreate), this);
        g_signal_connect(FView, "load-changed", G_CALLBACK(&TWebKitView::OnLoadChanged), this);
    }

    // The order matters. The flag falls first, for handlers still on the stack. Cancelling makes
    // pending scripts finish without their callback. The signal handlers go before the window,
    // whose teardown may emit signals that would reach a half-destroyed object. The flush sends
    // the window's removal to the display even when no loop runs afterwards.
    ~TWebKitView() override {
        *FAlive = false;
        g_cancellable_cancel(FCancel);
        g_object_unref(FCancel);
        g_signal_handlers_disconnect_by_data(FManager, this);
        g_signal_handlers_disconnect_by_data(FView, this);
        g_signal_handlers_disconnect_by_data(FWindow, this);
        gtk_widget_destroy(GTK_WIDGET(FWindow));
        g_object_unref(FManager);
        if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
    }

    void SetTitle(const std::string& Title) override { gtk_window_set_title(FWindow, Title.c_str()); }

    // GTK rejects a resize below 1. The default size counts for a window not yet on screen, the
    // resize for one that is.
    void SetClientSize(int Width, int Height) override {
        Width = std::max(1, Width);
        Height = std::max(1, Height);
        gtk_window_set_default_size(FWindow, Width, Height);
        gtk_window_resize(FWindow, Width, Height);
    }

    void Show() override { ShowWindow(false); }

    // Runs until FVisible falls or the view is destroyed from within the loop. The lambda keeps
    // its own copy of the flag pointer and tests it before it reads a member.
    TDialogResult ShowModal() override {
        ShowWindow(true);
        auto alive = FAlive;
        bool served = RunDesktopModal(FParent.Owner, [this, alive] { return !*alive || !FVisible; });
        if (!*alive) return TDialogResult::Cancelled;
        gtk_window_set_modal(FWindow, FALSE);
        // The loop ended with the window still open, so it is hidden here.
        if (!served) Close();
        return served ? TDialogResult::Ok : TDialogResult::Cancelled;
    }

    // A second call does nothing. Clearing FVisible is what ends a running ShowModal.
    void Close() override {
        if (!FVisible) return;
        FVisible = false;
        gtk_widget_hide(GTK_WIDGET(FWindow));
        if (GdkDisplay* d = gdk_display_get_default()) gdk_display_flush(d);
    }

    bool Visible() const override { return FVisible; }

    void Navigate(const std::string& Url) override {
        // Inside a policy decision the load waits until WebKit has the answer.
        if (FDeciding) {
            // Only the latest address is kept: a second call within the same decision replaces the
            // first.
            FPendingUrl = Url;
            FHasPending = true;
            return;
        }
        webkit_web_view_load_uri(FView, Url.c_str());
    }

    void Stop() override { webkit_web_view_stop_loading(FView); }

    std::string Url() const override {
        const char* uri = webkit_web_view_get_uri(FView);
        return uri ? uri : "";
    }

    void RunScript(const std::string& Script, TScriptDone Done) override {
        // Owned by the pending call and freed in OnScriptDone, which runs on success, error and
        // cancellation alike. The null world name means the page's main world, so the script sees
        // the page's own variables.
        auto* call = new TScriptCall{std::move(Done)};
        webkit_web_view_evaluate_javascript(FView, Script.c_str(), static_cast<gssize>(Script.size()), nullptr,
                                            nullptr, FCancel, &TWebKitView::OnScriptDone, call);
    }

    void SetScriptCommands(const std::vector<std::string>& Commands,
                           const std::vector<std::string>& Origins) override {
        // The page already loaded keeps the lists written into its script, but its messages are
        // checked against these new ones at once.
        FCommands = Commands;
        FOrigins.clear();
        for (const std::string& o : Origins)
            if (std::string origin = WebOriginOf(o); !origin.empty()) FOrigins.push_back(origin);
        // Old scripts go even when no new one follows, so an empty list switches the bridge off
        // for later pages.
        webkit_user_content_manager_remove_all_scripts(FManager);
        if (FCommands.empty() || FOrigins.empty()) return;
        WebKitUserScript* script = webkit_user_script_new_for_world(
            BridgeScript(FCommands, FOrigins).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(FManager, script);
        webkit_user_script_unref(script);
    }

private:
    // Carries the callback through WebKit's untyped data pointer. It has no pointer to the view,
    // so it stays valid after the view is gone.
    struct TScriptCall {
        TScriptDone Done;
    };

    TDesktopParent FParent;
    GtkWindow* FWindow = nullptr;
    WebKitWebView* FView = nullptr;
    WebKitUserContentManager* FManager = nullptr;
    GCancellable* FCancel = nullptr;
    // Set to false in the destructor. A handler copies the pointer before it calls out, and that
    // copy can still be read when the object is gone.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    bool FVisible = false;
    bool FPlaced = false;
    // True while OnDecidePolicy asks the caller; Navigate then stores its address in FPendingUrl
    // instead of loading it.
    bool FDeciding = false;
    bool FHasPending = false;
    std::string FPendingUrl;
    std::string FCommitted; // the current page, for the bridge's origin check
    std::vector<std::string> FCommands, FOrigins;

    void ShowWindow(bool Modal) {
        if (!FPlaced) {
            // Centred over our window once; later the user's placement stays.
            FPlaced = true;
            SetTransientFor(FWindow, ParentWindowId(FParent));
        }
        // Modal tells the window manager; our own windows refuse input through the layer.
        gtk_window_set_modal(FWindow, Modal ? TRUE : FALSE);
        FVisible = true;
        gtk_widget_show(GTK_WIDGET(FWindow));
        gtk_window_present(FWindow);
    }

    // Runs a caller's event; false when the view went away meanwhile.
    template <class F> bool Fire(F&& Event) {
        // Copied first, since Event may destroy this object and its FAlive with it.
        auto alive = FAlive;
        Event();
        return *alive;
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer Data) {
        auto* self = static_cast<TWebKitView*>(Data);
        self->Close();
        // The view is already hidden when OnClose runs. The callback may destroy it, so nothing
        // below uses self.
        if (self->OnClose) self->Fire([self] { self->OnClose(); });
        return TRUE; // hidden, not destroyed: the owner decides
    }

    bool Ask(TWebRequestKind Kind, const char* Uri) {
        if (!OnRequest) return Kind == TWebRequestKind::Navigation;
        return OnRequest(TWebRequest{Kind, Uri ? Uri : ""});
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* Decision, WebKitPolicyDecisionType Type,
                                   gpointer Data) {
        auto* self = static_cast<TWebKitView*>(Data);
        if (Type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE; // WebKit's own handling
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(Decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const TWebRequestKind kind = Type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                         ? TWebRequestKind::NewWindow
                                         : TWebRequestKind::Navigation;
        // The caller may destroy the view while it is asked; the extra reference keeps the
        // decision there to be answered afterwards.
        g_object_ref(Decision);
        auto alive = self->FAlive;
        self->FDeciding = true;
        const bool allow = self->Ask(kind, uri);
        // The view is gone, so only the decision is touched: it is refused, and TRUE tells WebKit
        // that it was handled.
        if (!*alive) {
            webkit_policy_decision_ignore(Decision);
            g_object_unref(Decision);
            return TRUE;
        }
        self->FDeciding = false;
        if (!allow) {
            webkit_policy_decision_ignore(Decision);
        } else if (kind == TWebRequestKind::NewWindow) {
            // No second window: the allowed page loads here instead.
            webkit_policy_decision_ignore(Decision);
            // An address stored during the question wins: if A is allowed as a new window and the
            // caller also called Navigate with B, only B loads.
            if (!self->FHasPending) self->LoadUri(uri);
        } else {
            webkit_policy_decision_use(Decision);
        }
        g_object_unref(Decision);
        // Done only after the decision is answered. The flag falls before the load, so a stored
        // address is used once.
        if (self->FHasPending) {
            self->FHasPending = false;
            self->LoadUri(self->FPendingUrl.c_str());
        }
        return TRUE;
    }

    void LoadUri(const char* Uri) {
        if (Uri) webkit_web_view_load_uri(FView, Uri);
    }

    // A new window that reached WebKit without a policy question (window.open
    // from a script): asked here; nothing opens, an allowed page loads here.
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* Action, gpointer Data) {
        auto* self = static_cast<TWebKitView*>(Data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(Action));
        // Copied before the question, since the caller may destroy the view, and the request's
        // string may go with it.
        std::string url = uri ? uri : "";
        auto alive = self->FAlive;
        const bool allow = self->Ask(TWebRequestKind::NewWindow, url.c_str());
        // This load passes through OnDecidePolicy, so the caller is asked about the same address
        // again, now as a navigation.
        if (*alive && allow && !url.empty()) self->Navigate(url);
        return nullptr;
    }

    // A callback may destroy the view, so it is the last step on its path and gets a local copy of
    // the address.
    static void OnLoadChanged(WebKitWebView* View, WebKitLoadEvent Event, gpointer Data) {
        auto* self = static_cast<TWebKitView*>(Data);
        const char* uri = webkit_web_view_get_uri(View);
        const std::string url = uri ? uri : "";
        if (Event == WEBKIT_LOAD_COMMITTED) {
            // Taken at commit, not when a load starts: WebKit's own address changes at the start,
            // while the old page is still there and can still post.
            self->FCommitted = url;
            if (self->OnNavigated) self->OnNavigated(url);
        } else if (Event == WEBKIT_LOAD_FINISHED) {
            if (self->OnLoadFinished) self->OnLoadFinished(url);
        }
    }

    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* Result, gpointer Data) {
        auto* self = static_cast<TWebKitView*>(Data);
        JSCValue* value = webkit_javascript_result_get_js_value(Result);
        if (!value || !jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::string command = text ? text : "";
        g_free(text);
        if (!WebCommandAllowed(command, self->FCommitted, self->FCommands, self->FOrigins)) return;
        // Out of WebKit's signal: the command may run modal windows.
        struct TPosted {
            // Expires with the object, unless a handler further up the stack, such as ShowModal,
            // still holds a copy; then the flag itself tells. The callback therefore tests both.
            std::weak_ptr<bool> Alive;
            TWebKitView* View;
            std::string Command;
        };
        auto* posted = new TPosted{self->FAlive, self, std::move(command)};
        // At default priority the command does not wait behind redraws, as it would at the usual
        // idle priority. The destroy function frees the record on every path, even when the source
        // is removed before it runs.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer P) -> gboolean {
                auto* p = static_cast<TPosted*>(P);
                auto alive = p->Alive.lock();
                if (!alive || !*alive) return G_SOURCE_REMOVE;
                TWebKitView* view = p->View;
                // The page may have changed meanwhile: the rule holds for the current one.
                if (view->OnScriptCommand &&
                    WebCommandAllowed(p->Command, view->FCommitted, view->FCommands, view->FOrigins))
                    view->OnScriptCommand(p->Command);
                return G_SOURCE_REMOVE;
            },
            posted, [](gpointer P) { delete static_cast<TPosted*>(P); });
    }

    static void OnScriptDone(GObject* Source, GAsyncResult* Result, gpointer Data) {
        std::unique_ptr<TScriptCall> call(static_cast<TScriptCall*>(Data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(Source), Result, &error);
        if (error) {
            // Cancellation comes from the view's destructor, so the callback is dropped without a
            // call.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled && call->Done) call->Done(false, {});
            return;
        }
        std::string text;
        if (value) {
            // The string and the value are both ours to release. A script that yields nothing
            // gives the text "undefined".
            char* s = jsc_value_to_string(value);
            text = s ? s : "";
            g_free(s);
            g_object_unref(value);
        }
        if (call->Done) call->Done(true, text);
    }
};

} // namespace

// GTK comes first, as a WebKit widget cannot be made without it. A failed binding is remembered,
// so later calls return null without another attempt to load.
std::unique_ptr<IWebView> TWebKitViewFactory::CreateWebView(const TWebViewOptions& Options) {
    if (!StartDesktopGtk() || !BindWebKit()) return nullptr;
    return std::make_unique<TWebKitView>(Options);
}

IWebViewFactory& WebViewFactory() {
    // Making the factory loads nothing; WebKit waits for CreateWebView. A change of override
    // counts from the next call, and views already made are unaffected.
    static TWebKitViewFactory webkit;
    return GFactory ? *GFactory : webkit;
}

void SetWebViewFactory(IWebViewFactory* Factory) {
    GFactory = Factory;
}

std::string WebOriginOf(const std::string& Url) {
    GUri* uri = g_uri_parse(Url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        char* s = g_ascii_strdown(scheme, -1);
        char* h = g_ascii_strdown(host, -1);
        origin = std::string(s) + "://";
        // GLib returns an IPv6 host without its brackets; the colon gives it away, and ::1 becomes
        // [::1].
        origin += strchr(h, ':') ? "[" + std::string(h) + "]" : std::string(h);
        const int port = g_uri_get_port(uri);
        // Other schemes get -1, so a port written there is kept. GLib also reports -1 when the
        // address names no port, which the test for a positive port leaves out.
        const int standard = origin.rfind("http://", 0) == 0 ? 80 : origin.rfind("https://", 0) == 0 ? 443 : -1;
        if (port > 0 && port != standard) origin += ":" + std::to_string(port);
        g_free(s);
        g_free(h);
    }
    g_uri_unref(uri);
    return origin;
}

bool WebCommandAllowed(const std::string& Command, const std::string& PageUrl,
                       const std::vector<std::string>& Commands, const std::vector<std::string>& Origins) {
    // Exact text, with no trimming or case folding.
    if (std::find(Commands.begin(), Commands.end(), Command) == Commands.end()) return false;
    const std::string origin = WebOriginOf(PageUrl);
    // Without this, a page that has no origin would match a list entry that has none, both being
    // empty strings.
    if (origin.empty()) return false;
    return std::any_of(Origins.begin(), Origins.end(), [&](const std::string& O) { return WebOriginOf(O) == origin; });
}

} // namespace plat
