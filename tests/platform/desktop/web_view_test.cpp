// The script bridge's rule without a display: origins as a page's
// location.origin gives them, and which commands the program acts on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/desktop/web_view.h"
#include "tests/support/web_view_fake.h"

namespace {

TEST(WebViewBridge, OriginsAsPagesGiveThem) {
    struct TCase {
        const char* Url;
        const char* Origin;
    } cases[] = {
        {"http://127.0.0.1:8080/index.php?to=home", "http://127.0.0.1:8080"},
        {"HTTP://Support.Example.COM/x", "http://support.example.com"},
        {"http://example.com:80/", "http://example.com"}, // the default port is left out
        {"https://example.com:443", "https://example.com"},
        {"https://example.com:8443/a", "https://example.com:8443"},
        {"http://example.com:443/", "http://example.com:443"},
        {"http://user:secret@example.com/", "http://example.com"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"file:///tmp/page.html", ""},
        {"javascript:screenshot;", ""},
        {"about:blank", ""},
        {"example.com/page", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::WebOriginOf(c.Url), c.Origin) << c.Url;
}

TEST(WebViewBridge, CommandsCountOnlyExactlyAndFromAllowedOrigins) {
    const std::vector<std::string> commands = {"javascript:screenshot;", "javascript:add-file;"};
    const std::vector<std::string> origins = {"http://127.0.0.1:8080/pallosoft_feedback/index.php",
                                              "https://Example.com"};
    struct TCase {
        const char* Command;
        const char* Page;
        bool Allowed;
    } cases[] = {
        {"javascript:screenshot;", "http://127.0.0.1:8080/pallosoft_feedback/index.php?to=home", true},
        {"javascript:add-file;", "http://127.0.0.1:8080/other/page", true}, // the origin counts, not the path
        {"javascript:screenshot;", "https://example.com:443/x", true},
        {"javascript:screenshot", "http://127.0.0.1:8080/", false}, // not exactly a command
        {"JAVASCRIPT:screenshot;", "http://127.0.0.1:8080/", false},
        {"javascript:add-image;", "http://127.0.0.1:8080/", false},
        {"javascript:screenshot;", "http://127.0.0.1:8081/", false}, // another port, another origin
        {"javascript:screenshot;", "https://127.0.0.1:8080/", false},
        {"javascript:screenshot;", "http://example.com/", false},
        {"javascript:screenshot;", "about:blank", false},
        {"javascript:screenshot;", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::WebCommandAllowed(c.Command, c.Page, commands, origins), c.Allowed)
            << c.Command << " on " << c.Page;
    EXPECT_FALSE(plat::WebCommandAllowed("javascript:screenshot;", "http://127.0.0.1:8080/", commands, {}));
    EXPECT_FALSE(plat::WebCommandAllowed("javascript:screenshot;", "http://127.0.0.1:8080/", {}, origins));
}

// The fake plays a page as the real view would, for UI tests of the callers.
TEST(WebViewFake, PlaysRequestsLoadsAndCommandsUnderTheBridgesRule) {
    test_support::TFakeWebViews views;
    plat::TWebViewOptions o;
    o.Title = "Support Center";
    std::unique_ptr<plat::IWebView> view = plat::WebViewFactory().CreateWebView(o);
    ASSERT_EQ(views.Live().size(), 1u);
    test_support::TFakeWebView& fake = *views.Live().front();
    std::vector<std::string> heard;
    view->OnScriptCommand = [&](const std::string& C) { heard.push_back(C); };
    view->OnRequest = [&](const plat::TWebRequest& R) {
        if (R.Kind == plat::TWebRequestKind::NewWindow) return false;
        if (R.Url.find("guid") != std::string::npos) return true;
        view->Navigate(R.Url + "&guid=1");
        return false;
    };
    view->SetScriptCommands({"javascript:screenshot;"}, {"http://support.test"});
    view->Navigate("http://support.test/index.php?to=home");

    EXPECT_FALSE(fake.Load("http://support.test/index.php?to=home"));
    EXPECT_EQ(fake.Navigations.back(), "http://support.test/index.php?to=home&guid=1");
    EXPECT_TRUE(fake.Load(fake.Navigations.back()));
    EXPECT_FALSE(fake.Request("http://elsewhere.test/", plat::TWebRequestKind::NewWindow));
    EXPECT_TRUE(fake.ClickCommand("javascript:screenshot;"));
    EXPECT_FALSE(fake.ClickCommand("javascript:add-file;"));
    EXPECT_TRUE(fake.Load("http://other.test/index.php?guid=1"));
    EXPECT_FALSE(fake.ClickCommand("javascript:screenshot;"));
    EXPECT_EQ(heard, std::vector<std::string>{"javascript:screenshot;"});

    view.reset();
    EXPECT_TRUE(views.Live().empty());
    views.Available = false;
    EXPECT_FALSE(plat::WebViewFactory().CreateWebView(o));
}

} // namespace

// WebKit's pages cost an idle program ten megabytes: nothing loads it before a view opens.
TEST(WebViewLibrary, NotInTheProcessBeforeAViewOpens) {
    plat::WebViewFactory();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        EXPECT_EQ(line.find("libwebkit2gtk"), std::string::npos) << line;
}
