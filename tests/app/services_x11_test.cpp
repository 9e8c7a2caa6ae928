// The program's online services under Xvfb, in-process with the real web
// view and every service base on a server of the test's own: the start offers
// a newer build (Yes hands its link to the opener), the news dot appears and a
// click shows the item's page, the menu opens the about box, and the first
// run's close shows the feedback form whose Submit posts: a post the service
// refuses is told with the answers kept, the second is thanked. Screenshots of
// each step land beside the test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/about.h"
#include "app/services/feedback_frm.h"
#include "app/services/main_services.h"
#include "platform/desktop/web_view.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/web_view_x11.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/rater.h"
#include "ui/pui/messagebox.h"
// Last: X's macros share names with the code above.
#include "tests/support/app_driver.h"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef None

namespace {

// The initializer runs the pinning during static initialization, before any test body; the
// variable itself is never read.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using test_support::TRawAnswer;
using test_support::TRawRequest;

// The news page: three links that open new windows.
constexpr const char* kNewsPage = R"page(<!doctype html><html><head><title>Pallo news</title><style>
body { margin: 0; font: 16px sans-serif; background: #fff7e8; }
h1 { font-size: 22px; margin: 10px; color: #8a4a00; }
a { display: block; width: 260px; height: 40px; margin: 8px; padding: 4px; background: #cf7022; color: #fff; }
</style></head><body><h1>News of the test</h1>
<a id="web" href="/more" target="_blank">Read more (a new window)</a>
<a id="file" href="file:///etc/passwd" target="_blank">A file</a>
<a id="script" href="javascript:void(0)" target="_blank">A script</a>
</body></html>)page";

// Hands out WebKit views wrapped so that the test acts while the news window is modal.
class TActingView : public plat::IWebView {
public:
    // The inner view's callbacks forward to this wrapper's own hooks, which are looked up at call
    // time, so the program may set them after creation. The lambdas capture this, so the object
    // must stay at its address; owning the inner view keeps the two lifetimes together.
    TActingView(std::unique_ptr<plat::IWebView> AInner, std::function<void(plat::IWebView&)> AWhileModal,
                std::string& ANavigated)
        : Navigated(ANavigated), FInner(std::move(AInner)), FWhileModal(std::move(AWhileModal)) {
        // With no hook set the request is allowed, since calling an empty std::function would
        // throw.
        FInner->OnRequest = [this](const plat::TWebRequest& R) { return !OnRequest || OnRequest(R); };
        FInner->OnLoadFinished = [this](const std::string& U) {
            // Recorded before the hook is forwarded, so the waiting test sees the load whether or
            // not the program listens for it.
            Finished = U;
            if (OnLoadFinished) OnLoadFinished(U);
        };
        FInner->OnClose = [this] {
            if (OnClose) OnClose();
        };
    }
    void SetTitle(const std::string& T) override { FInner->SetTitle(T); }
    void SetClientSize(int W, int H) override { FInner->SetClientSize(W, H); }
    void Show() override { FInner->Show(); }
    // Does not block in a modal loop of its own: it shows the view, runs the test's callback and
    // closes. The callback must therefore keep messages flowing itself, which it does through
    // WaitFor, and the window is closed even when an assertion makes the callback return early.
    plat::TDialogResult ShowModal() override {
        FInner->Show();
        FWhileModal(*this);
        FInner->Close();
        return plat::TDialogResult::Ok;
    }
    void Close() override { FInner->Close(); }
    bool Visible() const override { return FInner->Visible(); }
    void Navigate(const std::string& U) override {
        Navigated = U;
        FInner->Navigate(U);
    }
    void Stop() override { FInner->Stop(); }
    std::string Url() const override { return FInner->Url(); }
    void RunScript(const std::string& S, TScriptDone D) override { FInner->RunScript(S, std::move(D)); }
    void SetScriptCommands(const std::vector<std::string>& C, const std::vector<std::string>& O) override {
        FInner->SetScriptCommands(C, O);
    }

    std::string& Navigated; // kept by the factory: the view goes after its showing
    // Empty until the first load ends; the test takes a non-empty value as the sign that the page
    // is there.
    std::string Finished;

private:
    std::unique_ptr<plat::IWebView> FInner;
    std::function<void(plat::IWebView&)> FWhileModal;
};

// Registers itself as the web view factory for as long as it lives. The destructor sets the
// factory to null rather than restoring an earlier one, so instances must not overlap. It has to
// exist before the program asks for a view.
class TActingViews : public plat::IWebViewFactory {
public:
    explicit TActingViews(std::function<void(plat::IWebView&)> AWhileModal) : FWhileModal(std::move(AWhileModal)) {
        plat::SetWebViewFactory(this);
    }
    ~TActingViews() override { plat::SetWebViewFactory(nullptr); }
    std::unique_ptr<plat::IWebView> CreateWebView(const plat::TWebViewOptions& O) override {
        Options = O;
        auto inner = plat::TWebKitViewFactory().CreateWebView(O);
        // A failed creation is passed on as null and not counted, so Created tells only of views
        // that were really handed out.
        if (!inner) return nullptr;
        ++Created;
        return std::make_unique<TActingView>(std::move(inner), FWhileModal, Navigated);
    }
    plat::TWebViewOptions Options;
    int Created = 0;
    std::string Navigated;

private:
    std::function<void(plat::IWebView&)> FWhileModal;
};

// Three parties work together here: the server's handler answers the program's requests, a timer
// drives Watch to answer windows, and the test body waits for what these two record. The test body
// must set the answers and UseServices before StartApp.
class ServicesX11 : public test_support::TAppDriver {
protected:
    static void SetUpTestSuite() { test_support::SetWebViewTestDesktop(); }
    void SetUp() override {
        TAppDriver::SetUp();
        // TearDown still runs after a skip or a fatal failure, so everything made below this line
        // may be missing there.
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = test_support::TestFolder("services_x11").string() + "/";
        Env.Set("XDG_DATA_HOME", Dir + "data").Set("XDG_CACHE_HOME", Dir + "cache");
        // Both spellings keep loopback requests away from a proxy set on the machine. TMPDIR only
        // names a folder, hence the creation on the next line.
        Env.Set("NO_PROXY", "127.0.0.1").Set("no_proxy", "127.0.0.1").Set("TMPDIR", Dir + "tmp");
        fs::create_directories(Dir + "tmp");
        // The handler may block on the first feedback post while Watch, on the message loop,
        // releases it, so the two must not share a thread. It reads Base only when a request
        // arrives; Base is filled after the constructor returns and before the program learns the
        // address.
        Server = std::make_unique<test_support::TRawHttpServer>([this](const TRawRequest& R) -> TRawAnswer {
            const std::string p = R.Path();
            if (p == "/software_update/getinfo.php" && !UpdateAnswer.empty()) return {200, UpdateAnswer};
            if (p == "/messages/index.php" && !NewsAnswer.empty()) return {200, NewsAnswer};
            if (p == "/software_update/getinfo.php")
                return {200, R"({"stopped":0,"build":999999,"url":"https://dl.pallo.invalid/setup.deb"})"};
            if (p == "/messages/index.php")
                return {200, R"({"servertime":"2026-01-01","news":[{"id":41,"title":"Pallo news",)"
                             R"("url":")" +
                                 Base +
                                 R"(/news?id=41","FormWidth":520,"FormHeight":330,)"
                                 R"("expired":"2099-01-01"}]})"};
            if (p == "/news") return {200, kNewsPage, "text/html; charset=utf-8"};
            if (p == "/more") return {200, "<title>more</title>more", "text/html"};
            // The counter rises only when the target matches, because && stops early. The first
            // post makes it 1 and enters the block; the second makes it 2 and falls through to the
            // plain 200 answer.
            if (R.Target == "/index.php?to=add" && ++FeedbackPosts == 1) {
                // The first post is held until the form was seen sending, then refused.
                std::unique_lock<std::mutex> lock(FPostLock);
                // The predicate makes a release that came before the wait count as well. The limit
                // of 30 seconds keeps a failed test from holding the handler forever; the refusal
                // is sent either way.
                FPostCond.wait_for(lock, std::chrono::seconds(30), [this] { return FPostReleased; });
                return {500, "busy"};
            }
            return {200, "ok"};
        });
        Base = Server->Base();
        // All five bases lead to the one server, so requests to paths it has no case for are
        // answered with 200 and "ok".
        for (const char* env : {"PALLO_UPDATE_BASE", "PALLO_NEWS_BASE", "PALLO_STATISTICS_BASE", "PALLO_FEEDBACK_BASE",
                                "PALLO_SUPPORT_BASE"})
            Env.Set(env, Base);
        // Boxes and dialogs are answered from a timer: it runs inside their modal loops.
        FWatch = plat::CreateMessageWindow([this](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) {
            // A tick that arrives while Watch is still at work, for instance if a click inside it
            // runs messages, is dropped instead of starting a second step.
            if (!FInWatch) {
                FInWatch = true;
                Watch();
                FInWatch = false;
            }
            return plat::LRESULT(0);
        });
        plat::SetTimer(FWatch, 1, 150);
    }
    void TearDown() override {
        // The order matters: the held post is released first so that no handler still waits when
        // the server goes, the timer stops before the program's windows are torn down, and the
        // server goes last so that closing code can still reach it.
        ReleasePost();
        if (FWatch) {
            plat::KillTimer(FWatch, 1);
            plat::DestroyWindow(FWatch);
        }
        TAppDriver::TearDown();
        Server.reset();
    }

    // Finds the first modal message box among the screen's forms, or null when none is open. Boxes
    // that exist but are not modal are passed over.
    static pui::TUiMsgBox* OpenBox() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* box = dynamic_cast<pui::TUiMsgBox*>(host->Root); box && box->Form()->Modal()) return box;
        return nullptr;
    }
    static TFrmFRAbout* OpenAbout() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* a = dynamic_cast<TFrmFRAbout*>(host->Root); a && host->Visible()) return a;
        return nullptr;
    }
    void ShotNow(const std::string& AName) {
        // Waits until the X server has handled the drawing requests sent so far, so the picture
        // includes them; False leaves queued events in place.
        XSync(FDisplay, False);
        test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }
    // Clicks at half the control's height; a negative Dx means half its width too. The point is
    // turned into screen coordinates because Click takes those.
    void ClickKiv(plat::TControl* C, int Dx = -1) {
        const plat::TPoint p = C->ClientToScreen({Dx < 0 ? C->Width() / 2 : Dx, C->Height() / 2});
        Click(p.X, p.Y);
    }

    // One step per tick on what is open now; a window is acted on from its third tick (painted by then).
    void Watch() {
        // Boxes come first because one can stand over the about box or the feedback form. Each
        // branch returns while its window is open, so a tick never acts on two windows.
        if (pui::TUiMsgBox* box = OpenBox()) {
            // Ticks 1 and 2 return, the third resets the count and acts: about 450 ms at 150 ms a
            // tick. The branches share this one counter.
            if (++FTicks < 3) return;
            FTicks = 0;
            // Tag 7 marks a box already answered, so one that lingers after the click is neither
            // recorded nor clicked twice.
            if (box->Tag() == 7) return;
            box->SetTag(7);
            // Stored before the click, so the text is already there when the code that opened the
            // box resumes; the test can read BoxTexts as soon as it sees the effect of the answer.
            // The size after the push numbers the pictures from 1.
            BoxTexts.push_back(box->Message()->Text());
            ShotNow("services_box_" + std::to_string(BoxTexts.size()));
            for (pui::TUiControl* c : box->Bottom()->Childs())
                if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && (b->Caption() == "Yes" || b->Caption() == "Ok"))
                    ClickOn(b);
            return;
        }
        if (TFrmFRAbout* about = OpenAbout()) {
            if (++FTicks < 3) return;
            FTicks = 0;
            if (about->Tag() == 7) return;
            about->SetTag(7);
            // The test body waits for this to become non-empty, so it is read before the box is
            // closed.
            AboutVersion = about->lblverinfo->Caption();
            ShotNow("services_about");
            ClickOn(about->CaptionCtrl()->BtnClose());
            return;
        }
        // The cast holds because the tests set UseServices to Real, which is of this type.
        auto* services = static_cast<TDefaultMainFormServices*>(UseServices);
        TFrmFeedback* fb = services ? services->FeedbackForm() : nullptr;
        // Runs once, while the first post is held by the server. Releasing the post only after the
        // picture is what makes the sending state certain to be seen.
        if (fb && fb->Visible() && fb->Sending() && !SendingSeen) {
            if (++FTicks < 3) return;
            FTicks = 0;
            SendingSeen = true;
            ShotNow("services_feedback_sending");
            ReleasePost();
            return;
        }
        if (fb && fb->Visible() && FeedbackStep < 4) {
            if (++FTicks < 3) return;
            FTicks = 0;
            switch (FeedbackStep) {
            case 0:
                ShotNow("services_feedback");
                // With a width of 100 this gives 80 + 6 = 86, a little inside the last fifth.
                ClickKiv(fb->fr1, 4 * fb->fr1->Width() / 5 + 6); // the fifth star
                break;
            case 1:
                ClickKiv(fb->edt1);
                fb->edt1->SetText16(u"Fast and simple");
                break;
            case 2: ClickKiv(fb->btnsubmit); break;
            // The return below leaves FeedbackStep at 3, so the check is repeated on a later tick
            // until the refusal has been recorded and sending has ended.
            case 3:
                // Again once the refusal was told and the form is back with the text.
                if (fb->Sending() || BoxTexts.empty() || BoxTexts.back().find("could not be sent") == std::string::npos)
                    return;
                TextKept = fb->edt1->Text16() == u"Fast and simple";
                ShotNow("services_feedback_kept");
                ClickKiv(fb->btnsubmit);
                break;
            }
            // Reached only through break. After the second Submit the step becomes 4, which ends
            // this branch and is the value the test expects.
            ++FeedbackStep;
        }
    }

    std::string Dir, Base;
    std::string UpdateAnswer, NewsAnswer; // set before the start: in place of the usual answers
    std::unique_ptr<test_support::TRawHttpServer> Server;
    TDefaultMainFormServices Real;
    // The test reads the addresses the program asked to open from its Opened list.
    test_support::TFakeShellOpener Opener;
    std::vector<std::string> BoxTexts;
    std::string AboutVersion;
    int FeedbackStep = 0;
    // Counted in the server's handler, hence atomic.
    std::atomic<int> FeedbackPosts{0};
    bool SendingSeen = false, TextKept = false;

    // Can be called repeatedly: Watch does so once the form was seen sending, and TearDown does so
    // in case the test ended earlier. The inner scope drops the lock before the notification, so
    // the woken handler can take it at once.
    void ReleasePost() {
        {
            std::lock_guard<std::mutex> lock(FPostLock);
            FPostReleased = true;
        }
        FPostCond.notify_all();
    }
    std::mutex FPostLock;
    std::condition_variable FPostCond;
    bool FPostReleased = false;

private:
    plat::HWND FWatch = nullptr;
    bool FInWatch = false;
    int FTicks = 0;
};

TEST_F(ServicesX11, StartOffersTheUpdateShowsTheNewsAndTheFirstCloseAsksForFeedback) {
    bool newWindowSeen = false;
    TActingViews views([&](plat::IWebView& V) {
        auto& view = static_cast<TActingView&>(V);
        // An assertion here leaves only this callback, not the test; newWindowSeen then stays
        // false and fails the check in the test body.
        ASSERT_TRUE(WaitFor([&] { return !view.Finished.empty(); }, 30000)) << "the news page never loaded";
        // A condition that is never true makes WaitFor run its full time, which gives the page 700
        // ms to paint before the picture.
        WaitFor([] { return false; }, 700);
        ShotNow("services_news_window");
        // A new window to the web reaches the browser; a file or a script does not.
        for (const char* id : {"file", "script", "web"}) {
            bool done = false;
            std::string at;
            // Returns a point 20 pixels inside the link's top left corner as text. The links have
            // a left margin of 8, so x comes out as 28, well within their width of 260.
            V.RunScript(std::string("(function(){var r=document.getElementById('") + id +
                            "').getBoundingClientRect();return Math.round(r.left+20)+','+Math.round(r.top+20);})()",
                        [&](bool, const std::string& Value) {
                            at = Value;
                            done = true;
                        });
            ASSERT_TRUE(WaitFor([&] { return done; }, 10000));
            int x = 0, y = 0;
            ASSERT_EQ(sscanf(at.c_str(), "%d,%d", &x, &y), 2) << at;
            GtkWindow* window = test_support::GtkToplevel("Pallo news");
            ASSERT_TRUE(window);
            int ox = 0, oy = 0;
            // The script's point is relative to the page, so the window's origin on the screen is
            // added before clicking.
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
            Click(ox + x, oy + y);
            // A refused link gives nothing to wait for, so each click gets a fixed time to show an
            // effect. The web link comes last, so anything wrongly opened by the other two is in
            // the list by the final comparison.
            WaitFor([] { return false; }, 600);
        }
        newWindowSeen = WaitFor(
            [&] {
                return std::find(Opener.Opened.begin(), Opener.Opened.end(), Base + "/more") != Opener.Opened.end();
            },
            10000);
    });
    // Has to be set before StartApp, as the update and news checks belong to the start.
    UseServices = &Real;
    StartApp(PALLO_APP_DIR, Dir + "home");

    // The update offer: Yes hands the download link to the opener.
    ASSERT_TRUE(WaitFor([&] { return !Opener.Opened.empty(); }, 20000)) << "no update offer";
    EXPECT_EQ(Opener.Opened.front(), "https://dl.pallo.invalid/setup.deb");
    EXPECT_EQ(BoxTexts.front(), "A new version is available! Do you want upgrade it now?");
    // Cleared so that the later comparison with a single address covers only what the news page
    // opened.
    Opener.Opened.clear();

    // The news dot, then the item's page in the web view.
    ASSERT_TRUE(WaitFor([&] { return Main()->BtnNews->ShowTip(); }, 20000)) << "no news dot";
    Shot("services_news_dot");
    ClickOn(Main()->BtnNews);
    // The long limit covers the whole callback above, which alone may wait 30 seconds for the
    // page. The cleared dot and the zero id show that the program has finished with the item.
    ASSERT_TRUE(
        WaitFor([&] { return views.Created == 1 && !Main()->BtnNews->ShowTip() && Real.fNews.id == 0; }, 60000));
    // The program adds d=1 to the item's link, with & because the link already has a query.
    EXPECT_EQ(views.Navigated, Base + "/news?id=41&d=1");
    EXPECT_EQ(views.Options.Title, "Pallo news");
    EXPECT_EQ(views.Options.ClientWidth, 520);
    EXPECT_TRUE(newWindowSeen);
    EXPECT_EQ(Opener.Opened, std::vector<std::string>{Base + "/more"}) << "only the web address is opened";

    // The menu and the about box.
    ClickOn(Main()->BtnMenu);
    ASSERT_TRUE(WaitFor(
        [&] { return Main()->pmsys->PopWnd() && plat::IsWindowVisible(Main()->pmsys->PopWnd()->GetWnd()); }, 5000));
    WaitFor([] { return false; }, 400);
    Shot("services_menu");
    ClickOn(Main()->pmsys->MenuItem("pmAbout"));
    ASSERT_TRUE(WaitFor([&] { return !AboutVersion.empty(); }, 10000)) << "no about box";
    // Three dots mean a version of four parts, such as 1.2.3.4.
    EXPECT_EQ(std::count(AboutVersion.begin(), AboutVersion.end(), '.'), 3);
    // Lets the about box go before the main form is closed.
    WaitFor([] { return OpenAbout() == nullptr; }, 5000);

    // The first run's close: the feedback form; Submit posts, the service's
    // error is told with the answers kept, the second Submit is thanked.
    ASSERT_TRUE(Config.FirstTimeRun);
    // The checks follow without a wait, so this call must last until the form is done; the Watch
    // timer works through both submits inside it.
    Form->FormClose();
    EXPECT_EQ(FeedbackStep, 4);
    EXPECT_TRUE(SendingSeen);
    EXPECT_TRUE(TextKept);
    int posted = 0;
    for (const auto& r : Server->Requests())
        if (r.Target == "/index.php?to=add") {
            ++posted;
            // Checked for both posts: the second carrying the same rating and text shows that the
            // refusal lost nothing. The plus signs are the form encoding of spaces.
            EXPECT_NE(r.Body.find("rate=5"), std::string::npos) << r.Body;
            EXPECT_NE(r.Body.find("good=Fast+and+simple"), std::string::npos) << r.Body;
        }
    EXPECT_EQ(posted, 2);
    // Fatal, because the index size - 2 below would wrap around with fewer than two texts.
    ASSERT_GE(BoxTexts.size(), 2u);
    EXPECT_NE(BoxTexts[BoxTexts.size() - 2].find("The service answered with the HTTP status 500."), std::string::npos)
        << BoxTexts[BoxTexts.size() - 2];
    EXPECT_EQ(BoxTexts.back(), "Thanks for your feedback!");
}

// Answers nested 200,000 deep are refused: the program keeps running with no
// offer and no news dot.
TEST_F(ServicesX11, AnswersNestedTooDeepLeaveTheProgramRunning) {
    // The brackets balance, 400,000 characters in all, so the depth is the only thing unusual
    // about the value.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The build number is the one that brings an offer in the other test, so a missing box here
    // means that the answer was refused.
    UpdateAnswer = R"({"stopped":0,"build":999999,"url":)" + deep + "}";
    NewsAnswer = R"({"servertime":"2026-01-01","news":[{"id":41,"expired":"2099-01-01","title":)" + deep + "}]}";
    UseServices = &Real;
    StartApp(PALLO_APP_DIR, Dir + "home");
    // The thread pointer is checked first because it may still be null right after the start. Both
    // checks must have ended before the expectations below, or the absence of a dot and a box
    // would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return Real.NewsThread() && Real.NewsThread()->Finished(); }, 30000));
    ASSERT_TRUE(WaitFor([&] { return !Real.UpdateCheckRunning(); }, 30000));
    EXPECT_FALSE(Main()->BtnNews->ShowTip());
    EXPECT_TRUE(BoxTexts.empty());
    EXPECT_TRUE(Opener.Opened.empty());
    EXPECT_TRUE(plat::IsWindowVisible(Form->Handle()));
    Shot("services_deep_answers");
}

} // namespace
