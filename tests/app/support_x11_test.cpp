// The support centre under an X server with the real web view, the real
// capture window and the screen of the X server: the support pages come from
// the test's own server (a second one is another origin), the desktop's file
// dialogs are faked, clicks and drags come from XTEST.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/services/catch_form.h"
#include "app/services/support_centre.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sdl_parent.h"
#include "platform/desktop/web_view.h"
#include "platform/graphics/image_file.h"
#include "tests/app/support_server.h"
#include "tests/support/app_driver.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/vcl_x11_fixture.h"
#include "tests/support/web_view_x11.h"

// Last: X's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None

namespace {

namespace fs = std::filesystem;
using namespace app;

// The open dialog's answer: File chosen.
test_support::TFakeDesktopDialogs::TScript Picked(const std::string& File) {
    test_support::TFakeDesktopDialogs::TScript s;
    s.Result = plat::TDialogResult::Ok;
    s.Files = {File};
    return s;
}

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

constexpr const char* kSupportPage = R"page(<!doctype html>
<html><head><title>Support</title><style>
body { margin: 0; font: 15px sans-serif; background: #f4f6f9; }
a { display: block; width: 260px; height: 36px; margin: 10px; padding: 6px; background: #2f6fb3; color: #fff; }
#log { margin: 10px; white-space: pre-wrap; }
</style><script>
function uploadBegain(n, e) { document.getElementById('log').textContent += 'begin[' + n + '|' + e + ']\n'; }
function uploadCallback(n, a) {
  document.getElementById('log').textContent += 'end[' + n + '|' + decodeURIComponent(a) + ']\n';
}
</script></head><body>
<a id="shot" href="javascript:screenshot;">Take a screenshot</a>
<a id="image" href="javascript:add-image;">Add an image</a>
<a id="file" href="javascript:add-file;">Add a file</a>
<p id="log"></p>
</body></html>)page";

// Scripts, clicks and drags on the support window of a running support centre.
class TSupportPage {
public:
    using TWait = std::function<bool(const std::function<bool()>&, int)>;
    explicit TSupportPage(TWait AWait) : FWait(std::move(AWait)) {}

    plat::IWebView* View = nullptr;
    Display* Dpy = nullptr;

    std::optional<std::string> Eval(const std::string& Script) {
        bool done = false, ok = false;
        std::string value;
        View->RunScript(Script, [&](bool Ok, const std::string& V) {
            done = true;
            ok = Ok;
            value = V;
        });
        EXPECT_TRUE(FWait([&] { return done; }, 10000)) << Script;
        if (!ok) return std::nullopt;
        return value;
    }
    bool WaitForValue(const std::string& Script, const std::string& Expected, int Tries = 200) {
        for (int i = 0; i < Tries; ++i) {
            if (Eval(Script) == Expected) return true;
            FWait([] { return false; }, 50);
        }
        return false;
    }
    bool WaitForLinks() { return WaitForValue("String(!!document.getElementById('file'))", "true"); }
    std::string Log() { return Eval("document.getElementById('log').textContent").value_or("(no page)"); }

    // A left click on the element Id of the support window.
    void Click(const std::string& Id) {
        auto at = Eval("(function(){var r=document.getElementById('" + Id +
                       "').getBoundingClientRect();return Math.round(r.left+20)+','+Math.round(r.top+15);})()");
        int x = 0, y = 0;
        ASSERT_TRUE(at && sscanf(at->c_str(), "%d,%d", &x, &y) == 2);
        GtkWindow* window = test_support::GtkToplevel("Support Center");
        ASSERT_TRUE(window);
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
        XTestFakeMotionEvent(Dpy, -1, ox + x, oy + y, CurrentTime);
        XTestFakeButtonEvent(Dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(Dpy, 1, False, CurrentTime);
        XFlush(Dpy);
    }

    // Clicks the screenshot link and drags From-To on the capture window from
    // another X connection (the capture runs a modal loop of its own), with a
    // picture of the screen before the release; true once Server got one more upload.
    bool Screenshot(app_test::TSupportServer& Server, std::function<TFrmCatch*()> Catch, plat::TPoint From,
                    plat::TPoint To, const std::string& Shot) {
        std::atomic<bool> shown{false};
        std::thread drag([&] {
            Display* d = XOpenDisplay(nullptr);
            if (!d) return;
            for (int i = 0; i < 600 && !shown.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // The frozen screen is painted from the window's first present.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            XTestFakeMotionEvent(d, -1, From.X, From.Y, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XFlush(d);
            for (int s = 1; s <= 4; ++s) {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                XTestFakeMotionEvent(d, -1, From.X + (To.X - From.X) * s / 4, From.Y + (To.Y - From.Y) * s / 4,
                                     CurrentTime);
                XFlush(d);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            std::system(("import -window root '" + std::string(PALLO_SHOT_DIR) + "/" + Shot + "'").c_str());
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XFlush(d);
            XCloseDisplay(d);
        });
        // The capture window is known once its modal loop runs: a timer looks.
        plat::HWND ticker = plat::CreateMessageWindow([&](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) {
            if (TFrmCatch* c = Catch(); c && c->Modal()) shown = true;
            return plat::LRESULT(0);
        });
        plat::SetTimer(ticker, 1, 20);
        const int before = Server.UploadCount();
        Click("shot");
        const bool sent = FWait([&] { return Server.UploadCount() > before; }, 30000);
        shown = true; // the drag gives up waiting
        drag.join();
        plat::KillTimer(ticker, 1);
        plat::DestroyWindow(ticker);
        return sent;
    }

    // A picture of the screen beside the test binary; the loop goes on meanwhile.
    void Shot(const std::string& Name) {
        XSync(Dpy, False);
        std::atomic<bool> done = false;
        std::thread grab([&] {
            std::system(("import -window root '" + std::string(PALLO_SHOT_DIR) + "/" + Name + "'").c_str());
            done = true;
        });
        FWait([&] { return done.load(); }, 20000);
        grab.join();
    }

private:
    TWait FWait;
};

// The size of a PNG file's picture.
plat::TSize PngSize(const std::string& Data) {
    std::istringstream png(Data);
    plat::TBitmap32 got;
    plat::LoadPicture(got, png);
    return {got.Width(), got.Height()};
}

std::vector<std::string> FilesIn(const fs::path& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder))
        names.push_back(e.path().filename().string());
    return names;
}

class SupportX11 : public test_support::TVclX11Fixture {
protected:
    static void SetUpTestSuite() { test_support::SetWebViewTestDesktop(); }

    void SetUp() override {
        TVclX11Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path home = test_support::TestFolder("support_x11");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        FTemp = home / "tmp";
        fs::create_directories(FTemp);
        setenv("TMPDIR", FTemp.c_str(), 1);
        FFiles = home / "files";
        fs::create_directories(FFiles);
        Server.PageHtml = Other.PageHtml = kSupportPage;
        setenv("PALLO_SUPPORT_BASE", Server.Base().c_str(), 1);

        FOwner = MakeWindow({40, 40, 500, 400});
        plat::ShowWindow(FOwner, plat::SW_SHOW);
        plat::ProcessMessages();
        plat::TBitmap32 picture;
        picture.SetSize(500, 400);
        std::fill(picture.Bits(), picture.Bits() + 500 * 400, plat::Color32(0x24, 0x68, 0xAC));
        ASSERT_TRUE(plat::Present(FOwner, picture, {}, 255, {40, 40}, {500, 400}));
        plat::UseSDLWindowsAsDesktopParents();
        ASSERT_TRUE(plat::StartDesktopGtk());
        Page.Dpy = FDisplay;
    }

    void TearDown() override {
        Server.Release();
        Support.reset();
        plat::SetNativeWindowIdProvider(nullptr);
        unsetenv("PALLO_SUPPORT_BASE");
        unsetenv("TMPDIR");
        TVclX11Fixture::TearDown();
    }

    // Shows the support centre and waits for its page.
    void OpenSupport() {
        Support = TFrmPalloSupport::InitPalloSupport("{5A5A-77}", 22, "3.21.45", true, FOwner);
        Support->WaitPolls();
        Support->ShowForm();
        ASSERT_TRUE(Support->Form()->View());
        Page.View = Support->Form()->View();
        ASSERT_TRUE(Page.WaitForLinks());
    }
    TFrmCatch* Catch() { return Support && Support->Form() ? Support->Form()->CatchForm() : nullptr; }

    app_test::TSupportServer Server, Other;
    test_support::TFakeDesktopDialogs Dialogs;
    std::unique_ptr<TFrmPalloSupport> Support;
    TSupportPage Page{[this](const std::function<bool()>& D, int Ms) { return WaitFor(D, Ms); }};
    fs::path FTemp, FFiles;
    plat::HWND FOwner = nullptr;
};

TEST_F(SupportX11, PageLinksReachTheProgramAndUploadsAnswerThePage) {
    OpenSupport();
    EXPECT_TRUE(test_support::GtkToplevel("Support Center"));

    // "Add an image": the picker, then the upload; the page hears of both with the name intact.
    const std::string awkward = "a\"b\\c<\\script>'x.png";
    const std::string image = (FFiles / awkward).string();
    std::ofstream(image, std::ios::binary) << "not really a png";
    Dialogs.Answer(Picked(image));
    Page.Click("image");
    ASSERT_TRUE(WaitFor([&] { return Dialogs.Calls().size() == 1; }, 10000));
    EXPECT_EQ(Dialogs.Calls()[0].Options.Filter, "|*.png;*.jpg;*.jpeg;*.gif|");
    ASSERT_TRUE(Server.WaitUploads(1));
    const std::string expected = "begin[" + awkward + "|.png]\nend[" + awkward + "|{\"ok\":1}]\n";
    EXPECT_TRUE(Page.WaitForValue("document.getElementById('log').textContent", expected)) << Page.Log();
    // As browsers send it: a quote in a form-data file name goes as %22.
    EXPECT_EQ(Server.UploadsSeen()[0].FileName, "a%22b\\c<\\script>'x.png");
    EXPECT_EQ(Server.UploadsSeen()[0].Data, "not really a png");
    Page.Shot("support_window.png");

    // "Add a file": the archive picker.
    Page.Click("file");
    ASSERT_TRUE(WaitFor([&] { return Dialogs.Calls().size() == 2; }, 10000));
    EXPECT_EQ(Dialogs.Calls()[1].Options.Filter, "|*.zip;*.rar;*.7z|");

    // "Take a screenshot": the support window hides, the capture window shows the
    // frozen screen, a drag picks a region that goes up as a PNG of its size.
    ASSERT_TRUE(Page.Screenshot(
        Server, [this] { return Catch(); }, {100, 120}, {340, 280}, "support_capture.png"));
    const auto shot = Server.UploadsSeen().back();
    EXPECT_EQ(shot.ContentType, "image/png");
    EXPECT_EQ(shot.FileName.rfind("pallo", 0), 0u) << shot.FileName;
    EXPECT_EQ(PngSize(shot.Data), (plat::TSize{240, 160}));
    ASSERT_TRUE(
        Page.WaitForValue("String(document.getElementById('log').textContent.indexOf('end[pallo') >= 0)", "true"))
        << Page.Log();
    EXPECT_TRUE(FilesIn(FTemp).empty()) << "the screenshot's file is gone";
    EXPECT_TRUE(Support->Form()->Visible()) << "the support window came back";
}

TEST_F(SupportX11, TheSameLinksOnAnotherOriginDoNothing) {
    OpenSupport();
    bool loaded = false;
    Page.View->OnLoadFinished = [&](const std::string&) { loaded = true; };
    Page.View->Navigate(Other.Page() + "?to=home");
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 30000));
    ASSERT_TRUE(Page.WaitForLinks());
    for (const char* id : {"image", "file", "shot"})
        Page.Click(id);
    // WebKit runs the links itself there; give a command the time it would take.
    WaitFor([] { return false; }, 1500);
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_FALSE(Catch());
    EXPECT_TRUE(Support->Form()->Visible());

    // Back on the support origin the same click reaches the program.
    loaded = false;
    Page.View->Navigate(Server.Page() + "?to=home");
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 30000));
    ASSERT_TRUE(Page.WaitForLinks());
    Page.Click("file");
    EXPECT_TRUE(WaitFor([&] { return Dialogs.Calls().size() == 1; }, 10000));
}

// The program itself with its support base on the test's server.
class SupportProgramX11 : public test_support::TAppDriver {
protected:
    static void SetUpTestSuite() { test_support::SetWebViewTestDesktop(); }

    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path dir = test_support::TestFolder("support_program");
        Temp = dir / "tmp";
        fs::create_directories(Temp);
        Files = dir / "files";
        fs::create_directories(Files);
        Server.UnreadAnswer = R"([{"id":5},{"id":9}])";
        Server.PageHtml = kSupportPage;
        Env.Set("PALLO_SUPPORT_BASE", Server.Base())
            .Set("TMPDIR", Temp.string())
            .Set("XDG_DATA_HOME", (dir / "data").string())
            .Set("XDG_CACHE_HOME", (dir / "cache").string());
        Real = std::make_unique<app::TDefaultMainFormServices>();
        UseServices = Real.get();
        // As the program: the desktop's windows are transient for ours.
        plat::UseSDLWindowsAsDesktopParents();
        StartApp(PALLO_APP_DIR, (dir / "home").string());
    }
    void TearDown() override {
        Server.Release();
        // The form's end still asks the services; then the support window and
        // the capture form go while the window layer stands.
        EndForm();
        Real.reset();
        plat::SetNativeWindowIdProvider(nullptr);
        TAppDriver::TearDown();
    }

    app_test::TSupportServer Server;
    std::unique_ptr<app::TDefaultMainFormServices> Real;
    TSupportPage Page{[this](const std::function<bool()>& D, int Ms) { return WaitFor(D, Ms); }};
    fs::path Temp, Files;
};

TEST_F(SupportProgramX11, UnreadAnswersOpenTheirPageAndUploadsGo) {
    // Two unread answers: the support button shows its dot.
    ASSERT_TRUE(WaitFor([&] { return Main()->BtnSupport->ShowTip(); }, 10000));
    ASSERT_TRUE(Real->Support());
    EXPECT_EQ(Real->Support()->GetMessageCount(), 2);
    Shot("support_program_dot");

    ClickOn(Main()->BtnSupport);
    ASSERT_TRUE(WaitFor([&] { return Real->Support()->Form() && Real->Support()->Form()->View(); }, 10000));
    Page.Dpy = FDisplay;
    Page.View = Real->Support()->Form()->View();
    ASSERT_TRUE(Page.WaitForLinks());
    const std::string expected =
        "/pallosoft_feedback/index.php?to=my-feedback&guid=" + SupportUrlEncode(app::Config.SetupGUID) +
        "&product_id=22&version=" + SupportUrlEncode(app::Config.Setupver) +
        "&system_info=" + SupportUrlEncode(Real->Support()->Form()->FOsVer) + "&vip=1";
    const auto gets = Server.GetsSeen();
    EXPECT_NE(std::find(gets.begin(), gets.end(), expected), gets.end()) << gets.back();
    EXPECT_FALSE(Real->HasUnreadSupport()) << "shown: the ids are forgotten";
    EXPECT_FALSE(Main()->BtnSupport->ShowTip()) << "the click took the dot away";
    WaitFor([] { return false; }, 500); // the page's first picture
    Page.Shot("support_program_window.png");
    // Centred over the main window.
    GtkWindow* window = test_support::GtkToplevel("Support Center");
    ASSERT_TRUE(window);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    plat::TRect main{};
    ASSERT_TRUE(plat::GetWindowRect(Main()->GetWnd(), main));
    EXPECT_NEAR(ox + 679 / 2, (main.Left + main.Right) / 2, 2) << main.Left << "," << main.Top << " " << ox;
    EXPECT_NEAR(oy + 450 / 2, (main.Top + main.Bottom) / 2, 2) << main.Right << "," << main.Bottom << " " << oy;

    // "Add a file" through the (faked) dialog.
    const std::string archive = (Files / "logs.zip").string();
    std::ofstream(archive, std::ios::binary) << std::string(4096, 'z');
    Dialogs.Answer(Picked(archive));
    Page.Click("file");
    ASSERT_TRUE(WaitFor([&] { return Server.UploadCount() == 1; }, 10000));
    EXPECT_EQ(Server.UploadsSeen()[0].FileName, "logs.zip");
    EXPECT_EQ(Server.UploadsSeen()[0].ContentType, "application/zip");
    ASSERT_TRUE(
        Page.WaitForValue("String(document.getElementById('log').textContent.indexOf('end[logs.zip') >= 0)", "true"))
        << Page.Log();

    // A screenshot of a region over the main window.
    ASSERT_TRUE(Page.Screenshot(
        Server, [this] { return Real->Support()->Form()->CatchForm(); }, {300, 330}, {500, 450},
        "support_program_capture.png"));
    EXPECT_EQ(PngSize(Server.UploadsSeen().back().Data), (plat::TSize{200, 120}));
    ASSERT_TRUE(WaitFor([&] { return FilesIn(Temp).empty(); }, 10000)) << "the screenshot's file is gone";
}

} // namespace
