// The web view and the dialogs over the SDL back end's windows under an X
// server: GTK and WebKit start after the layer's SDL video in one process,
// pages come from the test's own servers on 127.0.0.1 (two ports: two
// origins), clicks come from XTEST.
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/desktop/desktop.h"
#include "platform/desktop/dialogs.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/sdl_parent.h"
#include "platform/desktop/web_view.h"
#include "platform/graphics/bitmap32.h"
#include "tests/platform/window/window_sdl_fixture.h"
#include "tests/support/test_folder.h"
#include "tests/support/web_view_x11.h"

// Last: X's macros share names with the layer's and the test framework's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef FocusIn
#undef FocusOut
#undef Expose

namespace {

namespace fs = std::filesystem;
using namespace plat;

// Both links fill a known box; their scripts show whether WebKit ran them.
constexpr const char* kPage = R"page(<!doctype html>
<html><head><title>Bridge page</title><style>
body { margin: 0; font: 16px sans-serif; background: #f0f4f8; }
a { display: block; width: 300px; height: 50px; margin: 10px; padding: 5px; background: #3a6ea5; color: #fff; }
</style></head><body>
<a id="cmd" href="javascript:void(document.title='cmd ran')">Take a screenshot (a command)</a>
<a id="other" href="javascript:void(document.title='other ran')">Not a command</a>
<a id="popup" href="/popup" target="_blank">Opens a new window</a>
<a id="open" href="#" onclick="window.open('/opened'); return false;">window.open</a>
<p id="reach"></p>
<script>
  // What the page itself can reach of the bridge.
  document.getElementById('reach').textContent =
      'bridge: ' + typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pallo);
</script>
</body></html>)page";

constexpr const char* kCommand = "javascript:void(document.title='cmd ran')";

class TServer {
public:
    TServer() {
        FServer.Get("/", [](const httplib::Request&, httplib::Response& R) { R.set_content(kPage, "text/html"); });
        FServer.Get(R"(/(popup|opened|plain|blocked|rewritten.*))", [](const httplib::Request& Q,
                                                                        httplib::Response& R) {
            R.set_content("<!doctype html><title>" + Q.path + "</title><p>" + Q.path, "text/html");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TServer() {
        FServer.stop();
        FThread.join();
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string Url(const std::string& Path) const { return Origin() + Path; }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

class WebViewX11 : public window_sdl_test::TSDLWindowFixture {
protected:
    static void SetUpTestSuite() {
        // WebKit's caches and site data go in a folder of the test (SetUp).
        test_support::SetWebViewTestDesktop();
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
        const fs::path home = test_support::TestFolder("web_view");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        FDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(FDisplay, nullptr);
        StartLayer("x11");
        FWnd = MakeWindow({100, 100, 500, 400});
        ShowWindow(FWnd, SW_SHOW);
        ProcessMessages();
        TBitmap32 picture;
        picture.SetSize(400, 300);
        std::fill(picture.Bits(), picture.Bits() + 400 * 300, Color32(0x24, 0x68, 0xAC));
        ASSERT_TRUE(Present(FWnd, picture, {}, 255, {100, 100}, {400, 300}));
        ASSERT_NE(X11WindowOf(FWnd), 0u);
        UseSDLWindowsAsDesktopParents();
        ASSERT_TRUE(StartDesktopGtk());
    }

    void TearDown() override {
        FView.reset();
        SetNativeWindowIdProvider(nullptr);
        TSDLWindowFixture::TearDown();
        if (FDisplay) XCloseDisplay(FDisplay);
    }

    std::unique_ptr<IWebView> MakeView(const std::string& Title = "Support Center") {
        TWebViewOptions o;
        o.Parent.Owner = FWnd;
        o.Title = Title;
        o.ClientWidth = 500;
        o.ClientHeight = 360;
        auto view = WebViewFactory().CreateWebView(o);
        EXPECT_TRUE(view);
        return view;
    }

    // Loads Url and waits for its end; false when it never came.
    bool LoadAndWait(IWebView& View, const std::string& Url) {
        std::string finished;
        View.OnLoadFinished = [&](const std::string& U) { finished = U; };
        View.Navigate(Url);
        const bool ok = WaitFor([&] { return finished == Url; }, 30000);
        View.OnLoadFinished = nullptr;
        return ok;
    }

    // Runs Script and waits for its value (nullopt: it failed).
    std::optional<std::string> Eval(IWebView& View, const std::string& Script) {
        bool done = false, ok = false;
        std::string value;
        View.RunScript(Script, [&](bool Ok, const std::string& V) {
            done = true;
            ok = Ok;
            value = V;
        });
        EXPECT_TRUE(WaitFor([&] { return done; }, 10000)) << Script;
        if (!ok) return std::nullopt;
        return value;
    }

    ::Window TransientForOf(GtkWindow* Window) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(Window));
        if (!gdk) return 0;
        ::Window parent = 0;
        XSync(FDisplay, False);
        if (!XGetTransientForHint(FDisplay, gdk_x11_window_get_xid(gdk), &parent)) return 0;
        return parent;
    }

    // A real click on the element Id of the page shown in the window Title.
    void ClickElement(IWebView& View, const std::string& Title, const std::string& Id) {
        auto at = Eval(View, "(function(){var r=document.getElementById('" + Id +
                                 "').getBoundingClientRect();return Math.round(r.left+20)+','+Math.round(r.top+20);})()");
        ASSERT_TRUE(at);
        int x = 0, y = 0;
        ASSERT_EQ(sscanf(at->c_str(), "%d,%d", &x, &y), 2) << *at;
        GtkWindow* window = test_support::GtkToplevel(Title);
        ASSERT_TRUE(window);
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
        XTestFakeMotionEvent(FDisplay, -1, ox + x, oy + y, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
        XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        XFlush(FDisplay);
    }

    // Polls Script until it gives Expected (the page changes on its own time).
    bool WaitForValue(IWebView& View, const std::string& Script, const std::string& Expected) {
        for (int i = 0; i < 200; ++i) {
            if (Eval(View, Script) == Expected) return true;
            WaitFor([] { return false; }, 50);
        }
        return false;
    }

    // A screenshot of the screen when PALLO_DESKTOP_SHOTS names a folder; the
    // loop goes on meanwhile so our windows keep painting.
    void Shot(const std::string& Name) {
        const char* shots = getenv("PALLO_DESKTOP_SHOTS");
        if (!shots) return;
        XSync(FDisplay, False);
        std::atomic<bool> done = false;
        std::thread grab([&] {
            std::system(("import -window root '" + (fs::path(shots) / Name).string() + "'").c_str());
            done = true;
        });
        WaitFor([&] { return done.load(); }, 20000);
        grab.join();
    }

    Display* FDisplay = nullptr;
    HWND FWnd = nullptr;
    std::unique_ptr<IWebView> FView;
    TServer FServer, FOtherOrigin;
};

TEST_F(WebViewX11, LoadsAPageOverOurWindowAndRunsScripts) {
    FView = MakeView();
    ASSERT_TRUE(FView);
    std::vector<std::string> navigated;
    FView->OnNavigated = [&](const std::string& U) { navigated.push_back(U); };
    FView->Show();
    EXPECT_TRUE(FView->Visible());
    ASSERT_TRUE(LoadAndWait(*FView, FServer.Url("/")));
    EXPECT_EQ(navigated, std::vector<std::string>{FServer.Url("/")});
    EXPECT_EQ(FView->Url(), FServer.Url("/"));

    EXPECT_EQ(Eval(*FView, "document.title"), "Bridge page");
    EXPECT_EQ(Eval(*FView, "6 * 7"), "42");
    EXPECT_EQ(Eval(*FView, "throw new Error('no')"), std::nullopt);
    // Without registered commands the page reaches no bridge.
    EXPECT_EQ(Eval(*FView, "document.getElementById('reach').textContent"), "bridge: undefined");

    // Framed by the desktop, transient for the SDL window behind our layer window.
    GtkWindow* window = test_support::GtkToplevel("Support Center");
    ASSERT_TRUE(window);
    EXPECT_EQ(TransientForOf(window), X11WindowOf(FWnd));
    FView->SetTitle("News");
    EXPECT_TRUE(test_support::GtkToplevel("News"));
    Shot("web_view.png");

    FView->Close();
    EXPECT_FALSE(FView->Visible());
    EXPECT_FALSE(test_support::GtkToplevel("News"));
}

TEST_F(WebViewX11, CommandLinksReachTheProgramOnlyFromAllowedOrigins) {
    FView = MakeView();
    ASSERT_TRUE(FView);
    std::vector<std::string> commands;
    FView->OnScriptCommand = [&](const std::string& C) { commands.push_back(C); };
    FView->SetScriptCommands({kCommand, "javascript:add-file;"}, {FServer.Url("/any/path")});
    FView->Show();
    ASSERT_TRUE(LoadAndWait(*FView, FServer.Url("/")));
    // The page's own scripts still see no bridge: it lives in a world of its own.
    EXPECT_EQ(Eval(*FView, "document.getElementById('reach').textContent"), "bridge: undefined");

    // A link that is no command: WebKit runs it, the program hears nothing.
    ClickElement(*FView, "Support Center", "other");
    ASSERT_TRUE(WaitForValue(*FView, "document.title", "other ran"));
    // The command: cancelled in the page, posted to the program.
    ClickElement(*FView, "Support Center", "cmd");
    ASSERT_TRUE(WaitFor([&] { return !commands.empty(); }, 10000));
    EXPECT_EQ(commands, std::vector<std::string>{kCommand});
    EXPECT_EQ(Eval(*FView, "document.title"), "other ran");
    // A click from the page's script posts the command as well (as a click on
    // a javascript: link always ran it); keys and pointers go the same way.
    ASSERT_TRUE(Eval(*FView, "document.getElementById('cmd').click()"));
    ASSERT_TRUE(WaitFor([&] { return commands.size() == 2; }, 10000));

    // The same page from another origin posts nothing.
    commands.clear();
    ASSERT_TRUE(LoadAndWait(*FView, FOtherOrigin.Url("/")));
    ClickElement(*FView, "Support Center", "cmd");
    ASSERT_TRUE(Eval(*FView, "document.getElementById('cmd').click()"));
    // WebKit ran the link itself there; the program heard nothing.
    ASSERT_TRUE(WaitForValue(*FView, "document.title", "cmd ran"));
    ASSERT_TRUE(LoadAndWait(*FView, FServer.Url("/")));
    ClickElement(*FView, "Support Center", "cmd");
    ASSERT_TRUE(WaitFor([&] { return !commands.empty(); }, 10000));
    EXPECT_EQ(commands, std::vector<std::string>{kCommand}); // the allowed origin's click only
}

TEST_F(WebViewX11, RequestsPassThePolicyHook) {
    FView = MakeView();
    ASSERT_TRUE(FView);
    std::vector<TWebRequest> requests;
    bool allowNewWindows = false;
    FView->OnRequest = [&](const TWebRequest& R) {
        requests.push_back(R);
        if (R.Kind == TWebRequestKind::NewWindow) return allowNewWindows;
        if (R.Url.find("/blocked") != std::string::npos) return false;
        if (R.Url.find("/plain") != std::string::npos) {
            // Cancelled and sent elsewhere, as a filter that adds parameters does.
            FView->Navigate(FServer.Url("/rewritten?guid=1"));
            return false;
        }
        return true;
    };
    FView->Show();
    ASSERT_TRUE(LoadAndWait(*FView, FServer.Url("/")));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Kind, TWebRequestKind::Navigation);
    EXPECT_EQ(requests.front().Url, FServer.Url("/"));

    // A link to a new window reaches the hook; cancelled, nothing opens.
    requests.clear();
    ClickElement(*FView, "Support Center", "popup");
    ASSERT_TRUE(WaitFor([&] { return !requests.empty(); }, 10000));
    EXPECT_EQ(requests.front().Kind, TWebRequestKind::NewWindow);
    EXPECT_EQ(requests.front().Url, FServer.Url("/popup"));
    // So does a script's window.open.
    requests.clear();
    ClickElement(*FView, "Support Center", "open");
    ASSERT_TRUE(WaitFor([&] { return !requests.empty(); }, 10000));
    EXPECT_EQ(requests.front().Kind, TWebRequestKind::NewWindow);
    EXPECT_EQ(requests.front().Url, FServer.Url("/opened"));
    EXPECT_EQ(Eval(*FView, "document.title"), "Bridge page");

    // Allowed, the new window's page loads in this view.
    allowNewWindows = true;
    std::vector<std::string> finished;
    FView->OnLoadFinished = [&](const std::string& U) { finished.push_back(U); };
    ClickElement(*FView, "Support Center", "popup");
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 10000));
    EXPECT_EQ(finished, std::vector<std::string>{FServer.Url("/popup")});

    // A cancelled navigation leaves the page; one sent elsewhere loads there.
    finished.clear();
    FView->Navigate(FServer.Url("/blocked"));
    FView->Navigate(FServer.Url("/plain"));
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }, 10000));
    EXPECT_EQ(finished, std::vector<std::string>{FServer.Url("/rewritten?guid=1")});
    EXPECT_EQ(FView->Url(), FServer.Url("/rewritten?guid=1"));
}

TEST_F(WebViewX11, ModalViewRunsTheLoopUntilTheUserClosesIt) {
    FView = MakeView("News");
    ASSERT_TRUE(FView);
    int ticks = 0, closes = 0;
    bool loaded = false, closing = false, ownerEnabled = false;
    // The layer's timer keeps running while the view is modal; once the page
    // has loaded and the timer has run a few times, the user closes the window.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, [&](HWND, UINT, UINT_PTR, DWORD) {
        ++ticks;
        if (IsWindowEnabled(FWnd)) ownerEnabled = true;
        if (!loaded || ticks <= 5 || closing) return;
        closing = true;
        if (GtkWindow* w = test_support::GtkToplevel("News")) gtk_window_close(w);
    });
    FView->OnClose = [&] {
        ++closes;
        FView->Stop();
    };
    FView->OnLoadFinished = [&](const std::string&) {
        if (GtkWindow* w = test_support::GtkToplevel("News")) {
            EXPECT_EQ(TransientForOf(w), X11WindowOf(FWnd));
            EXPECT_TRUE(gtk_window_get_modal(w));
        }
        loaded = true;
    };
    FView->Navigate(FServer.Url("/plain"));
    EXPECT_EQ(FView->ShowModal(), TDialogResult::Ok);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(FView->Visible());
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(IsWindowEnabled(FWnd));
}

// A dialog over a layer window of the SDL back end: transient for its X window.
TEST_F(WebViewX11, DialogOverAnSDLWindowIsTransientForIt) {
    ::Window parent = 0;
    bool answered = false;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, [&](HWND, UINT, UINT_PTR, DWORD) {
        GtkWindow* w = test_support::GtkToplevel("Skin pass code");
        if (!w || answered) return;
        answered = true;
        parent = TransientForOf(w);
        Shot("prompt_over_sdl.png");
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
    });
    TDesktopParent owner;
    owner.Owner = FWnd;
    std::string text = "kept";
    EXPECT_EQ(DesktopDialogs().PromptMasked(owner, "Skin pass code", "Pass code:", text), TDialogResult::Cancelled);
    KillTimer(nullptr, timer);
    EXPECT_EQ(parent, X11WindowOf(FWnd));
    EXPECT_EQ(text, "kept");
}

} // namespace
