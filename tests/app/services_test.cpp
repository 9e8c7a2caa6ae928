// The online services against a server of the test's own on 127.0.0.1 (the
// service bases point there through the environment): the update check and
// its kept answer, the news list, the install report, the feedback form and
// the main form's glue (update offer, news dot and window).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "app/config.h"
#include "app/main_form.h"
#include "app/main_window.h"
#include "app/services/check_new_thread.h"
#include "app/services/feedback_frm.h"
#include "app/services/install_st.h"
#include "app/services/main_services.h"
#include "app/services/newsletter.h"
#include "platform/graphics/image_file.h"
#include "platform/rtl/main_thread.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/test_fonts.h"
#include "tests/support/web_view_fake.h"
#include "ui/KivUI/button.h"
#include "ui/KivUI/caption_hint_manager.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/dd_form.h"
#include "ui/KivUI/edit.h"
#include "ui/KivUI/form_dpi.h"
#include "ui/KivUI/label.h"
#include "ui/KivUI/panel.h"
#include "ui/KivUI/rater.h"

namespace {

// The initialiser is there for its side effect: it pins the fonts before any test here measures
// text, as ScalesWithItsMonitor does. Nothing reads the variable, hence maybe_unused.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using test_support::TRawAnswer;
using test_support::TRawHttpServer;
using test_support::TRawRequest;
using test_support::TSilentListener;

// Gives each test its own server, folder and configuration. A test lays down answers with
// SetAnswer, starts the code under test, waits with Await, and then reads what the server
// recorded.
class Services : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Dir = app_test::Folder();
        // Both spellings are set because HTTP libraries differ in which one they read; a proxy
        // named in the environment could otherwise take the requests meant for the loopback
        // address. TMPDIR lets the update tests check where a kept answer lands.
        FEnv.Set("NO_PROXY", "127.0.0.1").Set("no_proxy", "127.0.0.1").Set("TMPDIR", Dir + "tmp");
        fs::create_directories(Dir + "tmp");
        // The handler captures this and runs off the test's thread: CheckNow blocks the test until
        // its answer has come. So whatever Answer touches needs the lock, and the server must be
        // gone before the fixture's members are.
        Server = std::make_unique<TRawHttpServer>([this](const TRawRequest& R) { return Answer(R); });
        // One base serves all five, so the tests tell services apart by path and query alone. It
        // needs the server to exist already, as Base() holds its port.
        for (const char* env : {"PALLO_UPDATE_BASE", "PALLO_NEWS_BASE", "PALLO_STATISTICS_BASE", "PALLO_FEEDBACK_BASE",
                                "PALLO_SUPPORT_BASE"})
            FEnv.Set(env, Server->Base());
        // Drops whatever an earlier test put into the shared configuration, such as a GUID or the
        // list of news already seen.
        Config = TConfig{};
        // Each 32-bit value packs two 16-bit parts, high word first: 3 and 2 here, 1 and 45 below.
        // The install report is expected to write these four as 3.21.45, with the second and third
        // part run together.
        Config.AppInfo.dwFileVersionMS = (3u << 16) | 2u;
        Config.AppInfo.dwFileVersionLS = (1u << 16) | 45u;
        Config.Language = "English";
    }
    void TearDown() override {
        // Members die in reverse order of declaration, so FAnswerLock and Answers would go before
        // Server. Ending the server here by hand keeps a late request from reaching a destroyed
        // map or mutex.
        Server.reset();
        app_test::TAppWindowFixture::TearDown();
    }

    // Looks the path up without its query, so "/index.php" answers both the install report and the
    // feedback post. A path without an entry gets a 404. The answer is copied out while the lock
    // is held, so SetAnswer may replace it at once.
    TRawAnswer Answer(const TRawRequest& R) {
        std::lock_guard<std::mutex> lock(FAnswerLock);
        auto it = Answers.find(R.Path());
        return it == Answers.end() ? TRawAnswer{404, "no such page"} : it->second;
    }
    // Replaces an earlier answer for the same path. The tables of cases rely on this: each round
    // sets its own answer while the server keeps running.
    void SetAnswer(const std::string& APath, TRawAnswer A) {
        std::lock_guard<std::mutex> lock(FAnswerLock);
        Answers[APath] = std::move(A);
    }
    // A main window for the news fetch of AServices: WM_NEWS_READY takes the
    // news (ADot: an item waits) and sets AReady.
    static plat::HWND NewsReadyWindow(TDefaultMainFormServices& AServices, bool& ADot, bool& AReady) {
        // The procedure keeps references to the services and both flags, so these must outlive the
        // window; the callers destroy it before their locals go.
        return plat::CreateMessageWindow([&](plat::HWND W, plat::UINT Msg, plat::WPARAM WP, plat::LPARAM LP) {
            if (Msg != WM_NEWS_READY) return plat::DefWindowProc(W, Msg, WP, LP);
            // The result is stored before AReady is set, so a test that waits for AReady can read
            // ADot straight away.
            ADot = AServices.TakeNews();
            AReady = true;
            return plat::LRESULT(0);
        });
    }
    // Runs the loop and the threads' calls until Done holds (10 s at most).
    bool Await(const std::function<bool()>& Done) {
        // Done is asked before the clock, so a condition that already holds returns without a turn
        // of the loop. After ten seconds the result is false instead of a hang, which is why
        // callers wrap it in ASSERT_TRUE.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Both calls are needed: this one runs what worker threads handed to the main thread,
            // and Turn works through the window messages. A test that merely slept would never see
            // OnFinish or WM_NEWS_READY.
            plat::CheckSynchronize(10);
            Turn();
        }
        return true;
    }

    // Ends in a slash, so names are appended directly, as in Dir + "tmp".
    std::string Dir;
    app_test::ScopedEnv FEnv;
    std::unique_ptr<TRawHttpServer> Server;
    // Keyed by path without query and guarded by FAnswerLock.
    std::map<std::string, TRawAnswer> Answers;
    std::mutex FAnswerLock;
};

constexpr const char* kUpdatePath = "/software_update/getinfo.php";

// ---------------------------------------------------------------------------
// Update check

TEST_F(Services, UpdateAnswersGiveTheBuildToOfferAndKeepTheAnswer) {
    struct TCase {
        const char* Name;
        TRawAnswer Answer;
        bool Refused; // the server is not there
        int Build;
        // Whether the answer was written to a file. InfoData has two meanings: the file's path if
        // it was kept, otherwise the raw answer text.
        bool Kept;
    };
    // In a raw string the \r\n stays as written and is a JSON escape, so the parser turns it into
    // a line break; VerInfo then has to give the two lines "one" and "two".
    const std::string newer = R"({"stopped":0,"build":99,"forceupdate":1,"url":"https://dl.example/x",)"
                              R"("blog_url":"https://blog.example/","update_info":"one\r\ntwo"})";
    // Offering and keeping are separate. With "stopped" 1 the answer is kept although build 99 is
    // not offered; without "stopped" it is neither offered nor kept, even though it names a build.
    // Numbers sent as text count too: "0" and "77" give build 77.
    const TCase cases[] = {
        {"stopped 0, build 99", {200, newer}, false, 99, true},
        {"stopped 1", {200, R"({"stopped":1,"build":99})"}, false, 45, true},
        {"stopped as text", {200, R"({"stopped":"0","build":"77"})"}, false, 77, true},
        {"no stopped", {200, R"({"build":99})"}, false, 45, false},
        {"not JSON", {200, "<html>busy</html>"}, false, 45, false},
        {"404", {404, "missing"}, false, 45, false},
        {"refused", {}, true, 45, false},
    };
    for (const TCase& c : cases) {
        SetAnswer(kUpdatePath, c.Answer);
        const std::string url =
            (c.Refused ? "http://127.0.0.1:" + std::to_string(test_support::ClosedPort()) : Server->Base()) +
            std::string(kUpdatePath) + "?p_id=18";
        TCheckUpdate check(45, url);
        check.CheckNow();
        EXPECT_EQ(check.CurBuild(), c.Build) << c.Name;
        if (!c.Kept) {
            // A refused connection leaves no text at all, whereas a 404 still leaves its body,
            // here "missing".
            EXPECT_EQ(check.InfoData(), c.Refused ? "" : c.Answer.Body) << c.Name << ": the raw answer";
            continue;
        }
        const fs::path kept = check.InfoData();
        // parent_path() drops the final slash, so one is added back before the comparison.
        EXPECT_EQ(kept.parent_path().string() + "/", Dir + "tmp/") << c.Name;
        EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex("[a-z]{8}\\.ini"))) << kept;
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0) << c.Name;
        // The mask leaves only the permission bits of st_mode, without the file type: readable and
        // writable by the owner and by nobody else.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.Name;
        EXPECT_EQ(app_test::ReadFile(kept), c.Answer.Body + "\n") << c.Name;
        // Only the first case carries the other fields; the one that offers build 77 has just
        // "stopped" and "build".
        if (c.Build == 99) {
            EXPECT_TRUE(check.ForceUpdate());
            EXPECT_EQ(check.DownLoadUrl(), "https://dl.example/x");
            EXPECT_EQ(check.BlogUrl(), "https://blog.example/");
            EXPECT_EQ(check.VerInfo(), (std::vector<std::string>{"one", "two"}));
        }
    }
}

TEST_F(Services, UpdateThreadReportsOnTheUiThreadAndFreesItself) {
    SetAnswer(kUpdatePath, {200, R"({"stopped":0,"build":120,"url":"https://dl.example/new"})"});
    // Created with new and not deleted here, because the thread frees itself when it is done.
    // After Start the pointer must not be used again, so the test watches its own flag instead.
    auto* t = new TCheckUpdate(45, Server->Base() + kUpdatePath + "?p_id=18");
    bool done = false;
    // Set before Start, since the thread may finish at any moment after it. The answer describes
    // no feature, so that argument has to arrive as null.
    t->OnFinish = [&](plat::TObject*, const std::string&, const std::vector<std::string>&, const std::string& Link,
                      int Build, const std::string&, bool, PFeatureInfo Feature) {
        EXPECT_TRUE(plat::IsMainThread());
        EXPECT_EQ(Link, "https://dl.example/new");
        EXPECT_EQ(Build, 120);
        EXPECT_EQ(Feature, nullptr);
        done = true;
    };
    t->Start();
    ASSERT_TRUE(Await([&] { return done; }));
    const auto requests = Server->Requests();
    // Exactly one request, with the query passed on unchanged.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, std::string(kUpdatePath) + "?p_id=18");
}

// ---------------------------------------------------------------------------
// News

TEST_F(Services, NewsSkipsSeenExpiredAndOtherLanguageItems) {
    // The server's own date serves as today, so the result does not hang on the machine's clock:
    // with 2026-12-14 an item expiring that day stays and one expiring on 2026-12-13 goes. An
    // unreadable expiry date drops the item. "FormHeight" comes as text to show that numbers in
    // quotes are accepted.
    const std::string items =
        R"({"servertime":"2026-12-14 09:30","news":[)"
        R"({"id":12,"title":"seen","url":"u","expired":"2026-12-31"},)"
        R"({"id":7,"title":"seen too","url":"u","expired":"2026-12-31"},)"
        R"({"id":1,"title":"one","url":"https://n.example/1?a=b","FormWidth":640,"FormHeight":"480",)"
        R"("expired":"2026-12-14","type":2,"color":255},)"
        R"({"id":71,"title":"seventy-one","url":"u","expired":"2026-12-31"},)"
        R"({"id":5,"title":"yesterday","url":"u","expired":"2026-12-13"},)"
        R"({"id":6,"title":"bad date","url":"u","expired":"soon"},)"
        R"({"id":8,"title":"german","url":"u","expired":"2026-12-31","lang":"de"},)"
        R"({"id":9,"title":"english","url":"u","expired":"2026-12-31","lang":"en"}]})";
    auto ids = [](const TNewsResult& R) {
        std::vector<int> out;
        for (const auto& n : R)
            out.push_back(n.id);
        return out;
    };
    // With a null window and no Start there is no fetch: the test puts the answer into FMsg itself
    // and calls DoFinish. The seen list "12,7" must be compared id by id, since a plain text
    // search would find 1 inside "12".
    TGetNews news(nullptr, 17, "12,7");
    EXPECT_EQ(news.NewsUrl(), Server->Base() + "/messages/index.php?to=checknews&pid=17");
    news.FMsg = items;
    // English.ini lists no "DE" among its codes.
    TNewsResult r = news.DoFinish();
    // Items 12 and 7 are seen, 5 and 6 fail on the date, 8 and 9 on the language; 1 and 71 remain
    // in the server's order.
    EXPECT_EQ(ids(r), (std::vector<int>{1, 71}));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].title, "one");
    EXPECT_EQ(r[0].url, "https://n.example/1?a=b");
    EXPECT_EQ(r[0].width, 640);
    EXPECT_EQ(r[0].height, 480);
    EXPECT_EQ(r[0].mtype, 2);
    EXPECT_EQ(r[0].color, 255);
    // Works from the same FMsg and gives the first item that passes the filters.
    EXPECT_EQ(news.GetFirstNews().id, 1);

    // A language file whose codes hold "DE" keeps the German item.
    const std::string german = Dir + "Languages/German.ini";
    app_test::WriteFile(german, "[Translation]\nLangCode=0407|de|\n");
    ASSERT_TRUE(SetUiLanguage(german));
    // DoFinish can run again on the same FMsg and follows the language set at that moment, so item
    // 8 now joins the list.
    EXPECT_EQ(ids(news.DoFinish()), (std::vector<int>{1, 71, 8}));
    // The language is a setting of the whole program, so it is put back before anything else runs
    // under it.
    ASSERT_TRUE(SetUiLanguage(EnglishIni()));

    // The last two hold an item that expires in 2099 but no usable server date; without a date to
    // compare with, nothing is shown. An id of -1 is how GetFirstNews says there is no item.
    for (const char* none : {"", "not json", R"({"news":[{"id":3,"expired":"2099-01-01"}]})",
                             R"({"servertime":"","news":[{"id":3,"expired":"2099-01-01"}]})"}) {
        news.FMsg = none;
        EXPECT_TRUE(news.DoFinish().empty()) << none;
        EXPECT_EQ(news.GetFirstNews().id, -1) << none;
    }
}

// "Could not check" is no "nothing new": a fetch that fails, an answer of
// another status than 2xx, or one that is no news list makes the news button
// say that the news could not be fetched, and why; an answer without items
// says there is nothing unread.
TEST_F(Services, ANewsFetchThatFailsIsToldAsSuch) {
    const std::string failed = "The news could not be fetched:\n";
    struct TCase {
        const char* Name;
        std::string Base; // empty: the test's server
        TRawAnswer Answer;
        // Compared as the start of the box's text. Where the server is missing, it is only the
        // common first line, because the rest comes from the network layer.
        std::string Told;
    };
    const TCase cases[] = {
        {"HTTP 500", "", {500, "<html>oops</html>"}, failed + "The service answered with the HTTP status 500."},
        {"junk", "", {200, "<html>down for maintenance</html>"}, failed + "The service's answer holds no news list."},
        {"an empty answer", "", {200, ""}, failed + "The service's answer holds no news list."},
        {"no server", "http://127.0.0.1:" + std::to_string(test_support::ClosedPort()), {}, failed},
        {"nothing new", "", {200, R"({"servertime":"2026-01-01","news":[]})"}, "You have no unread message."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set again in every round, since one of the cases points it away from the test's server.
        FEnv.Set("PALLO_NEWS_BASE", c.Base.empty() ? Server->Base() : c.Base);
        SetAnswer("/messages/index.php", c.Answer);
        TDefaultMainFormServices services;
        // dot starts as true, so the check below proves that the handler really set it to false.
        bool dot = true, ready = false;
        const plat::HWND main = NewsReadyWindow(services, dot, ready);
        services.StartNewsCheck(main);
        // Waiting for the thread's end as well as for the message means that no fetch is in flight
        // when the button is pressed and the services go.
        ASSERT_TRUE(Await([&] { return ready && services.NewsThread()->Finished(); }));
        EXPECT_FALSE(dot);
        Boxes.clear();
        AnswerEveryBoxWithOk();
        services.NewsClick();
        ASSERT_EQ(Boxes.size(), 1u);
        // rfind with position 0 tests whether the text starts with c.Told.
        EXPECT_EQ(Boxes[0].rfind(c.Told, 0), 0u) << Boxes[0];
        if (c.Told == failed) {
            // The first letter is left out so that both "Connect" and "connect" match.
            EXPECT_NE(Boxes[0].find("onnect"), std::string::npos) << Boxes[0];
        }
        plat::DestroyWindow(main);
    }
}

// The bell clicked while the start's news check still waits for a slow
// service (one that answers well within the time-out, later than the user
// clicks): the user hears that the news is still being fetched, not that
// there is none; once the answer is in, the bell tells what it holds.
TEST_F(Services, TheBellWhileTheNewsIsFetchedSaysSo) {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    // Holds the request open until the test releases it, so the moment between start and answer
    // lasts as long as needed without any sleeping. The predicate covers false wake-ups and a
    // release that comes before the wait.
    TRawHttpServer slow([&](const TRawRequest&) {
        std::unique_lock lk(lock);
        changed.wait(lk, [&] { return release; });
        return TRawAnswer{200, R"({"servertime":"2026-01-01","news":[]})"};
    });
    // Safe to repeat: the test calls it once and letGo calls it again, when the flag is already
    // set. The lock is given up before the notification, so the woken handler can take it at once.
    const auto answer = [&] {
        {
            std::lock_guard lk(lock);
            release = true;
        }
        changed.notify_all();
    };
    // The server goes only once its answer is let go, whatever fails first.
    struct TLetGo {
        std::function<void()> Go;
        // letGo is declared after slow and so destroyed before it. If an assertion leaves the test
        // early, the waiting handler is released first and the server has no blocked request left
        // when it stops.
        ~TLetGo() { Go(); }
    } letGo{answer};
    FEnv.Set("PALLO_NEWS_BASE", slow.Base());
    TDefaultMainFormServices services;
    bool dot = true, ready = false;
    const plat::HWND main = NewsReadyWindow(services, dot, ready);
    AnswerEveryBoxWithOk();
    services.StartNewsCheck(main);
    Boxes.clear();
    services.NewsClick();
    // The server still holds the answer back, so the message cannot have come yet; this shows that
    // the box was raised during the fetch.
    EXPECT_FALSE(ready);
    EXPECT_EQ(Boxes, std::vector<std::string>{"The news is still being fetched. Please try again in a moment."});

    answer();
    ASSERT_TRUE(Await([&] { return ready && services.NewsThread()->Finished(); }));
    EXPECT_FALSE(dot);
    Boxes.clear();
    services.NewsClick();
    EXPECT_EQ(Boxes, std::vector<std::string>{"You have no unread message."});
    plat::DestroyWindow(main);
}

// Answers nested far deeper than any real one are refused whole, without a
// crash; brackets inside strings are text and do not count.
TEST_F(Services, AnswersNestedTooDeepAreRefused) {
    // Opens and closes equally often, so the text is well-formed JSON and only its depth can be
    // the reason for refusing it. At 200000 levels a parser that calls itself for each level would
    // run out of stack.
    const auto deep = [](size_t N) { return std::string(N, '[') + std::string(N, ']'); };
    const std::string brackets(300, '[');
    struct TCase {
        const char* Name;
        std::string News;
        int FirstId; // -1: refused
    };
    // "deep after the item" shows that a good item read before the nesting does not count either.
    // The string case adds an escaped quote and one more bracket: taking that quote for the end of
    // the string would make the bracket count. A title nested 20 deep is no text, yet its item is
    // still accepted.
    const TCase cases[] = {
        {"deep title", R"({"servertime":"2026-01-01","news":[{"id":3,"expired":"2099-01-01","title":)" +
                           deep(200000) + "}]}",
         -1},
        {"deep servertime", R"({"servertime":)" + deep(200000) + "}", -1},
        {"deep after the item", R"({"servertime":"2026-01-01","news":[{"id":3,"expired":"2099-01-01"},)" +
                                    deep(200000) + "]}",
         -1},
        {"brackets in a string", R"({"servertime":"2026-01-01","news":[{"id":3,"expired":"2099-01-01","title":")" +
                                     brackets + R"(\"["}]})",
         3},
        {"shallow nesting", R"({"servertime":"2026-01-01","news":[{"id":4,"expired":"2099-01-01","title":)" +
                                deep(20) + "}]}",
         4},
    };
    for (const TCase& c : cases) {
        TGetNews news(nullptr, 17, "");
        news.FMsg = c.News;
        EXPECT_EQ(news.GetFirstNews().id, c.FirstId) << c.Name;
    }
    // The title must come back whole: 300 brackets, the quote without its backslash, and the last
    // bracket. cases[3] is the "brackets in a string" row, so its place in the table matters.
    EXPECT_EQ(
        [&] {
            TGetNews news(nullptr, 17, "");
            news.FMsg = cases[3].News;
            return news.GetFirstNews().title;
        }(),
        brackets + "\"[");

    const std::string update = R"({"stopped":0,"build":99,"url":)" + deep(200000) + "}";
    // No address is needed, as ParseInfoText takes the answer directly. Refused for its depth, the
    // text does not offer its build 99 and stays in InfoData as raw text.
    TCheckUpdate check(45, "");
    check.ParseInfoText(update);
    EXPECT_EQ(check.CurBuild(), 45);
    EXPECT_EQ(check.InfoData(), update) << "not kept";
}

// ---------------------------------------------------------------------------
// Install statistics

TEST_F(Services, InstallReportPostsFirstRunsAndUpgradesOnly) {
    SetAnswer("/index.php", {200, "ok"});
    TDefaultMainFormServices services; // its starter reports
    // The braces appear as %7B and %7D in the form-encoded body.
    Config.SetupGUID = "{GUID-1}";
    Config.FirstTimeRun = true;
    services.ReportInstall(Config);
    // The report is sent in the background, so the test waits for the request to arrive before it
    // reads the list.
    ASSERT_TRUE(Server->WaitForRequests(1));
    auto r = Server->Requests();
    EXPECT_EQ(r[0].Method, "POST");
    EXPECT_EQ(r[0].Target, "/index.php?r=install-record/add-record");
    EXPECT_EQ(r[0].Body, "version=3.21.45&pid=17&guid=%7BGUID-1%7D&first=1");
    EXPECT_EQ(r[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Maxthon)");
    // The comparison is exact, including the blank at the end of the value.
    EXPECT_EQ(r[0].Header("Content-Type"), "application/x-www-form-urlencoded ");

    // The same version again reports nothing; a newer one reports an upgrade.
    Config.FirstTimeRun = false;
    // A post from this call would show up either as build 45 in the second body or as a third
    // request.
    services.ReportInstall(Config);
    // Only the low word changes, from 45 to 46, which is enough to count as a newer version. The
    // report that follows says first=0.
    Config.AppInfo.dwFileVersionLS = (1u << 16) | 46u;
    services.ReportInstall(Config);
    ASSERT_TRUE(Server->WaitForRequests(2));
    r = Server->Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Body, "version=3.21.46&pid=17&guid=%7BGUID-1%7D&first=0");
}

// ---------------------------------------------------------------------------
// Feedback

class Feedback : public Services {
protected:
    void SetUp() override {
        Services::SetUp();
        Form = MakeForm();
    }
    void TearDown() override {
        // Goes before the base TearDown, while the server and the window fixture are still there.
        delete Form;
        Services::TearDown();
    }
    // Makes a form with fixed product data, which comes back in the expected posts as pid=3,
    // uid=%7BU%7D and version=3.2.1.45. The data file comes from the build folder.
    TFrmFeedback* MakeForm() {
        auto* f = new TFrmFeedback(plat::Application, std::string(PALLO_BUILD_DIR) + "/data/feedback.kkn");
        f->pname = "Pallo Video Converter";
        f->pid = 3;
        f->uid = "{U}";
        f->ver = "3.2.1.45";
        // Collects the messages instead of opening boxes: information goes to Thanks and every
        // other kind to Errors. The conditional yields a reference, so the text is appended to the
        // chosen list itself.
        f->OnMessage = [this](pui::TMsgDlgType T, const std::string& Text) {
            (T == pui::mtInformation ? Thanks : Errors).push_back(Text);
        };
        return f;
    }
    // The tests write UTF-8 while the field holds UTF-16; Put and Text convert at this border.
    static void Put(TFeedbackEdit* E, const std::string& Text) { E->SetText16(kiv::EditUtf8To16(Text)); }
    static std::string Text(const TFeedbackEdit* E) { return kiv::EditUtf16To8(E->Text16()); }

    TFrmFeedback* Form = nullptr;
    std::vector<std::string> Errors, Thanks;
};

TEST_F(Feedback, FieldsAreCheckedAndPostedInOrder) {
    struct TCase {
        const char* Name;
        kiv::TKivStarRate Rate;
        const char *Email, *Good, *Bad, *Want;
        const char* Error; // empty: accepted
        const char* Body;
    };
    // No stars count as 5, and three and a half become 4. Texts are trimmed, so "  slow " is
    // posted as "slow" and fields of blanks count as empty. An e-mail address may be left out, but
    // one that is entered must be well formed; at least one of the three texts is needed.
    const TCase cases[] = {
        {"no stars, blank e-mail", kiv::fsrNone, "   ", "fast", "", "", "",
         "pid=3&uid=%7BU%7D&rate=5&version=3.2.1.45&good=fast&bad=&want="},
        {"only bad filled", kiv::FsrTwo, "me@home.example", "", "  slow ", "", "",
         "pid=3&uid=%7BU%7D&rate=2&version=3.2.1.45&good=&bad=slow&want="},
        {"half stars round up", kiv::FsrThreeHalf, "", "", "", "dark theme", "",
         "pid=3&uid=%7BU%7D&rate=4&version=3.2.1.45&good=&bad=&want=dark+theme"},
        {"bad e-mail", kiv::FsrOne, "nobody", "a", "b", "c", "Please enter correct email address.", ""},
        {"three empty texts", kiv::FsrOne, "", " ", "", "  ", "Please input some thing for submit.", ""},
    };
    SetAnswer("/index.php", {200, "ok"});
    // Counts the accepted cases. The server keeps every request, so its list must be exactly this
    // long after each one, and a refused input must leave it unchanged.
    size_t posted = 0;
    for (const TCase& c : cases) {
        // Shown in each round because an accepted post closes the form.
        Form->Show();
        Form->fr1->SetRate(c.Rate);
        Put(Form->edtemail, c.Email);
        Put(Form->edt1, c.Good);
        Put(Form->edt2, c.Bad);
        Put(Form->edt3, c.Want);
        Errors.clear();
        Thanks.clear();
        Form->btnsubmitClick();
        if (*c.Error) {
            // A refusal is decided inside the click, before any post starts, so there is nothing
            // to wait for.
            EXPECT_EQ(Errors, std::vector<std::string>{c.Error}) << c.Name;
            EXPECT_FALSE(Form->Sending()) << c.Name;
            EXPECT_TRUE(Form->Visible()) << c.Name << ": the form stays with its input";
            continue;
        }
        ASSERT_TRUE(Await([&] { return !Form->Sending(); })) << c.Name;
        ++posted;
        EXPECT_EQ(Thanks, std::vector<std::string>{"Thanks for your feedback!"}) << c.Name;
        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_FALSE(Form->Visible()) << c.Name << ": thanked, the form closes";
        // The form can be done before the server's list is read, so this waits until the request
        // is recorded.
        ASSERT_TRUE(Server->WaitForRequests(posted)) << c.Name;
        const auto r = Server->Requests();
        ASSERT_EQ(r.size(), posted) << c.Name;
        EXPECT_EQ(r.back().Target, "/index.php?to=add") << c.Name;
        EXPECT_EQ(r.back().Body, c.Body) << c.Name;
    }
    EXPECT_EQ(Server->Requests().size(), posted) << "a refused input sends nothing";
}

TEST_F(Feedback, APastedNovelIsRefusedNotFatal) {
    // The address comes to 80001 characters, enough to exhaust the stack of a matcher that
    // recurses for each character. The click has to end in an ordinary refusal.
    const std::string novel(40000, 'a');
    Put(Form->edtemail, novel + "@" + novel);
    Put(Form->edt1, "good");
    Form->btnsubmitClick();
    EXPECT_EQ(Errors, std::vector<std::string>{"Please enter correct email address."});
    EXPECT_LE(Form->edtemail->MaxLength(), 254) << "the field takes no more than an address";
}

// Only an answer of 2xx is thanked. Otherwise the user hears why, the form
// stays with every answer in it, and Submit sends them again.
TEST_F(Feedback, OnlyAPostTheServiceTookIsThanked) {
    const plat::THttpOptions report = TSetupPostThread::Options();
    // Compares the sums of both limits, since a silent service can use up the connecting time and
    // then the time for the answer.
    EXPECT_LE(Form->HttpOptions.ConnectTimeoutMs + Form->HttpOptions.ResponseTimeoutMs,
              report.ConnectTimeoutMs + report.ResponseTimeoutMs)
        << "the user waits no longer than the install report may take";
    // The silent service is given up on soon here.
    Form->HttpOptions.ConnectTimeoutMs = 500;
    Form->HttpOptions.ResponseTimeoutMs = 300;
    // Its address goes into the table below, so it has to live as long as the test.
    TSilentListener silent;
    struct TCase {
        const char* Name;
        std::string Base;  // empty: the test's server
        TRawAnswer Answer; // its answer
        // A part of the message. "onnect" and "imed out" leave out the first letter so that its
        // case does not matter.
        const char* Reason;
    };
    // Only the first two cases reach the test's server. The last name cannot be found, because the
    // top-level domain .invalid is reserved and does not resolve.
    const TCase cases[] = {
        {"HTTP 500", "", {500, "<html>oops</html>"}, "The service answered with the HTTP status 500."},
        {"HTTP 404", "", {404, "no such page"}, "The service answered with the HTTP status 404."},
        {"no server", "http://127.0.0.1:" + std::to_string(test_support::ClosedPort()), {}, "onnect"},
        {"a server that never answers", silent.Base(), {}, "imed out"},
        {"no such host", "https://feedback.pallo.invalid", {}, ".invalid"},
    };
    Form->FormShow();
    Form->Show();
    // Filled once, before the loop: each round sends what the failed round before it left in the
    // fields, so a lost text would show.
    Put(Form->edtemail, "me@home.example");
    Put(Form->edt1, "fast");
    Put(Form->edt2, "dark");
    Put(Form->edt3, "more formats");
    for (const TCase& c : cases) {
        FEnv.Set("PALLO_FEEDBACK_BASE", c.Base.empty() ? Server->Base() : c.Base);
        SetAnswer("/index.php", c.Answer);
        // Thanks is deliberately left alone; it must stay empty through all the failures.
        Errors.clear();
        Form->btnsubmitClick();
        // Sending shows, with the fields locked until the answer is in.
        EXPECT_TRUE(Form->Sending()) << c.Name;
        EXPECT_EQ(Form->btnsubmit->Caption(), "Sending…") << c.Name;
        EXPECT_FALSE(Form->btnsubmit->Enabled()) << c.Name;
        EXPECT_FALSE(Form->edt1->Enabled()) << c.Name;
        EXPECT_TRUE(Form->btncancel->Enabled()) << c.Name << ": the user may still leave";
        EXPECT_TRUE(Form->Visible()) << c.Name;
        Form->btnsubmitClick(); // a second press while sending posts nothing more
        ASSERT_TRUE(Await([&] { return !Form->Sending(); })) << c.Name;

        EXPECT_TRUE(Thanks.empty()) << c.Name;
        ASSERT_EQ(Errors.size(), 1u) << c.Name;
        EXPECT_EQ(Errors[0].rfind("Your feedback could not be sent. Your answers are kept in the form: try again "
                                  "later.\n",
                                  0),
                  0u)
            << c.Name << ": " << Errors[0];
        EXPECT_NE(Errors[0].find(c.Reason), std::string::npos) << c.Name << ": " << Errors[0];
        EXPECT_TRUE(Form->Visible()) << c.Name;
        EXPECT_EQ(Text(Form->edtemail), "me@home.example") << c.Name;
        EXPECT_EQ(Text(Form->edt1), "fast") << c.Name;
        EXPECT_EQ(Text(Form->edt2), "dark") << c.Name;
        EXPECT_EQ(Text(Form->edt3), "more formats") << c.Name;
        EXPECT_TRUE(Form->edt1->Enabled()) << c.Name;
        EXPECT_TRUE(Form->btnsubmit->Enabled()) << c.Name;
        EXPECT_EQ(Form->btnsubmit->Caption(), "Submit") << c.Name;
    }
    ASSERT_TRUE(Server->WaitForRequests(2));
    // Two cases reach this server and each presses Submit twice, so four requests would mean that
    // the second press was not ignored.
    EXPECT_EQ(Server->Requests().size(), 2u) << "one post per press";

    // Once the service takes them (any 2xx), the same answers are thanked.
    FEnv.Set("PALLO_FEEDBACK_BASE", Server->Base());
    // A 204 has no body, which shows that the status alone decides about the thanks.
    SetAnswer("/index.php", {204, ""});
    Errors.clear();
    Form->btnsubmitClick();
    ASSERT_TRUE(Await([&] { return !Form->Sending(); }));
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Thanks, std::vector<std::string>{"Thanks for your feedback!"});
    EXPECT_FALSE(Form->Visible());
    ASSERT_TRUE(Server->WaitForRequests(3));
    const auto r = Server->Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.back().Body, "pid=3&uid=%7BU%7D&rate=5&version=3.2.1.45&good=fast&bad=dark&want=more+formats");
}

// The post itself must be taken. A service that took it and sends the
// browser on to its answer page (303, Post/Redirect/Get) is thanked, the
// page fetched with a GET that carries none of the answers, and Submit is not
// needed again, also where that page then fails (the answers would go twice).
// A post moved elsewhere (301, 302) is not thanked, and no GET follows; a 307
// or 308 within the service's site repeats the post, which then counts; one
// to another site is refused without sending the answers there.
TEST_F(Feedback, ARedirectedPostIsThankedOnlyWhenTheServiceTookIt) {
    const std::string post = "pid=3&uid=%7BU%7D&rate=5&version=3.2.1.45&good=fast&bad=&want=";
    // Another host name makes this a different site for the client, while the requests still reach
    // the same server. If the answers were sent there, the server's list would show it.
    const std::string elsewhere = "http://localhost:" + std::to_string(Server->Port());
    const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::ClosedPort());
    // The second host name needs the exemption from proxies as well.
    FEnv.Set("NO_PROXY", "127.0.0.1,localhost").Set("no_proxy", "127.0.0.1,localhost");
    struct TCase {
        const char* Name;
        int Status;
        std::string Location;
        const char* Reason; // empty: thanked
        // Method and target of each expected request, in order. A page on the closed port is
        // missing here, since that request cannot reach this server.
        std::vector<std::string> Seen;
    };
    const TCase cases[] = {
        {"303 to a thank-you page", 303, "/ok", "", {"POST /index.php?to=add", "GET /ok"}},
        {"303 to another site's page", 303, elsewhere + "/ok", "", {"POST /index.php?to=add", "GET /ok"}},
        {"303 to a page that is gone", 303, "/gone", "", {"POST /index.php?to=add", "GET /gone"}},
        {"303 to a server that is down", 303, closed + "/ok", "", {"POST /index.php?to=add"}},
        {"303 naming no page", 303, "", "", {"POST /index.php?to=add"}},
        {"302 to a thank-you page",
         302,
         "/ok",
         "sent elsewhere instead of taken (HTTP 302 to ",
         {"POST /index.php?to=add"}},
        {"301 to a thank-you page",
         301,
         "/ok",
         "sent elsewhere instead of taken (HTTP 301 to ",
         {"POST /index.php?to=add"}},
        {"307 to another site",
         307,
         elsewhere + "/taken",
         "the post would go to another site",
         {"POST /index.php?to=add"}},
        {"307 within the site", 307, "/taken", "", {"POST /index.php?to=add", "POST /taken"}},
        {"308 within the site", 308, "/taken", "", {"POST /index.php?to=add", "POST /taken"}},
    };
    SetAnswer("/ok", {200, "Thanks!"});
    // Answers with 200 so that the refused 307 to the other site cannot be explained by the
    // server: had the post gone there, it would have been taken.
    SetAnswer("/taken", {200, "ok"});
    // Entered once for all cases. Every post is compared with the same body, so the text also has
    // to survive the form being closed and shown again.
    Put(Form->edt1, "fast");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty Location means that the header is left out, not sent without a value.
        SetAnswer("/index.php", {c.Status, "", "text/plain",
                                 c.Location.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"Location: " + c.Location}});
        // The server's list grows over all cases; the requests of this one start at this index.
        const size_t before = Server->Requests().size();
        Errors.clear();
        Thanks.clear();
        Form->Show();
        Form->btnsubmitClick();
        ASSERT_TRUE(Await([&] { return !Form->Sending(); }));
        ASSERT_TRUE(Server->WaitForRequests(before + c.Seen.size()));
        const auto all = Server->Requests();
        std::vector<std::string> seen;
        for (size_t i = before; i < all.size(); ++i) {
            seen.push_back(all[i].Method + " " + all[i].Target);
            // A post repeated after a 307 or 308 must carry the same body. The GET that follows a
            // 303 must be bare, without a body or a content type that would belong to one.
            if (all[i].Method == "POST") {
                EXPECT_EQ(all[i].Body, post) << seen.back();
            } else {
                EXPECT_EQ(all[i].Body, "") << seen.back();
                EXPECT_EQ(all[i].Header("Content-Type"), "") << seen.back();
            }
        }
        EXPECT_EQ(seen, c.Seen);
        if (*c.Reason) {
            EXPECT_TRUE(Thanks.empty());
            ASSERT_EQ(Errors.size(), 1u);
            EXPECT_NE(Errors[0].find(c.Reason), std::string::npos) << Errors[0];
            EXPECT_TRUE(Form->Visible()) << "the answers stay in the form";
        } else {
            EXPECT_TRUE(Errors.empty()) << testing::PrintToString(Errors);
            EXPECT_EQ(Thanks, std::vector<std::string>{"Thanks for your feedback!"});
            EXPECT_FALSE(Form->Visible()) << "thanked, the form closes";
        }
    }
}

// Left while its post is on its way, the form says only that the answers did
// not arrive, and why; an answer that arrives is not told. The showing waits
// for the answer: the program may end right after it.
TEST_F(Feedback, AFormLeftWhileSendingTellsAFailedPost) {
    TSilentListener silent;
    Form->HttpOptions.ConnectTimeoutMs = 500;
    Form->HttpOptions.ResponseTimeoutMs = 300;
    SetAnswer("/index.php", {200, "ok"});
    Put(Form->edt1, "fast");
    for (const bool arrives : {false, true}) {
        SCOPED_TRACE(arrives ? "arrives" : "fails");
        FEnv.Set("PALLO_FEEDBACK_BASE", arrives ? Server->Base() : silent.Base());
        Errors.clear();
        bool left = false;
        // ShowFeedback does not return while the form is open, so the test acts from inside its
        // loop. The hook waits until the form is visible, submits and leaves, in that order, and
        // does so only once; otherwise it reports that it did nothing.
        Backend().SetIdleHook([&] {
            if (left || !Form->Visible()) return false;
            Form->btnsubmitClick();
            EXPECT_TRUE(Form->Sending());
            Form->btncancel->OnClick(Form->btncancel); // "Not interested"
            left = true;
            return true;
        });
        Form->ShowFeedback();
        // The hook refers to locals of this round, so it must be gone before they are.
        Backend().SetIdleHook(nullptr);
        ASSERT_TRUE(left);
        EXPECT_FALSE(Form->Visible());
        EXPECT_FALSE(Form->Sending()) << "the showing ended before the post";
        EXPECT_TRUE(Thanks.empty());
        if (arrives) {
            EXPECT_TRUE(Errors.empty()) << testing::PrintToString(Errors);
            EXPECT_TRUE(Server->WaitForRequests(1));
        } else {
            ASSERT_EQ(Errors.size(), 1u);
            // A shorter opening than on an open form: the user has left, so there is no mention of
            // answers kept or of trying again.
            EXPECT_EQ(Errors[0].rfind("Your feedback could not be sent:\n", 0), 0u) << Errors[0];
            EXPECT_NE(Errors[0].find("imed out"), std::string::npos) << Errors[0];
        }
    }
}

TEST_F(Feedback, ShowingTranslatesAndNamesTheProduct) {
    Form->FormShow();
    EXPECT_EQ(Form->lblfeedback->Caption(), "How do you rate Pallo Video Converter?");
    EXPECT_EQ(Form->btnsubmit->Caption(), "Submit");
    // The client size as designed for 96 dpi, from which ScalesWithItsMonitor works out the larger
    // ones.
    EXPECT_EQ(Form->ClientWidth(), 359);
    EXPECT_EQ(Form->ClientHeight(), 530);
}

// On a 150 % and a 200 % monitor the form, its controls and their fonts grow
// by the factor: every question and button is whole inside the form, and no
// caption is cut. Moved back to 96 dpi it is as designed.
TEST_F(Feedback, ScalesWithItsMonitor) {
    // Taken from the fixture's form, which was made at 96 dpi. The order must match the scaled
    // array below, and index 4 is used later for the submit button.
    const plat::TRect design[] = {Form->lblfeedback->BoundsRect(), Form->fr1->BoundsRect(), Form->edt1->BoundsRect(),
                                  Form->btncancel->BoundsRect(), Form->btnsubmit->BoundsRect()};
    const int designedEditFont = Form->edt1->Font().Height();
    const int designedCaptionFont = Form->kvdfrm1->CaptionSet().Font().Height();
    for (const int dpi : {144, 192}) {
        // 144 dpi gives 1.5 and 192 dpi gives 2, so the client area of 359 by 530 becomes 718 by
        // 1060 at 200 %.
        const double f = dpi / 96.0;
        // Set before the form is made, so that it starts out on this monitor. The work area, 2120
        // high, leaves room for the largest form.
        Backend().SetMonitors({{{0, 0, 3840, 2160}, {0, 0, 3840, 2120}, dpi, true, "m"}});
        std::unique_ptr<TFrmFeedback> form(MakeForm());
        form->FormShow();
        form->Show();
        plat::ProcessMessages();
        ASSERT_DOUBLE_EQ(form->kvdfrm1->Dfactor(), f);
        EXPECT_EQ(form->ClientWidth(), kiv::DpiScaleValue(359, f)) << dpi;
        EXPECT_EQ(form->ClientHeight(), kiv::DpiScaleValue(530, f)) << dpi;
        const plat::TControl* scaled[] = {form->lblfeedback, form->fr1, form->edt1, form->btncancel, form->btnsubmit};
        for (size_t i = 0; i < std::size(scaled); ++i)
            EXPECT_EQ(scaled[i]->BoundsRect(), kiv::DpiScaleRect(design[i], f)) << dpi << " " << scaled[i]->Name();
        EXPECT_EQ(form->edt1->Font().Height(), kiv::DpiScaleValue(designedEditFont, f)) << dpi;
        EXPECT_EQ(form->kvdfrm1->CaptionSet().Font().Height(), kiv::DpiScaleValue(designedCaptionFont, f)) << dpi;
        // Whole and uncut: inside the panel, which lies inside the form, and each caption fits its control.
        const plat::TRect panel = form->pnl->ClientRect();
        // An intersection equal to the control's own bounds means that no part of it lies outside;
        // the same test is used for each control below.
        EXPECT_TRUE(plat::IntersectRect(form->ddcf1->BoundsRect(), form->ClientRect()) == form->ddcf1->BoundsRect());
        EXPECT_EQ(form->pnl->BoundsRect(), form->ddcf1->ClientRect());
        for (plat::TControl* c :
             std::initializer_list<plat::TControl*>{form->lblfeedback, form->lblemail, form->lblgood, form->lblbad,
                                                    form->lblwant, form->btncancel, form->btnsubmit, form->edt3}) {
            EXPECT_TRUE(plat::IntersectRect(c->BoundsRect(), panel) == c->BoundsRect())
                << dpi << " " << c->Name() << " reaches out of the form";
            // edt3 is in the list only for its position; it has no caption to measure.
            if (c == form->edt3) continue;
            const plat::TSize text = kiv::KivTextExtent(c->Font(), c->Caption());
            EXPECT_LE(text.cx, c->Width()) << dpi << " " << c->Name() << ": \"" << c->Caption() << "\" is cut";
            EXPECT_LE(text.cy, c->Height()) << dpi << " " << c->Name();
            // The lower limit is needed because a font that had not grown would pass both checks
            // above. It is 18 pixels at 150 % and 24 at 200 %.
            EXPECT_GE(text.cy, kiv::DpiScaleValue(12, f)) << dpi << " " << c->Name() << ": the text grew";
        }
        if (dpi == 192) {
            const plat::TBitmap32* pic = Backend().LastPicture(form->Handle());
            ASSERT_NE(pic, nullptr);
            plat::SavePngToFile(*pic, "feedback_200.png");
            // Back on a 96-dpi monitor: as designed.
            plat::TRect suggested = form->BoundsRect();
            // Both halves of the first parameter carry the new dpi. The suggested rectangle is the
            // form's present, large one, so the designed size has to come from the form's own
            // scaling and not from that rectangle.
            plat::SendMessage(form->Handle(), plat::WM_DPICHANGED, plat::MAKEWPARAM(96, 96),
                              reinterpret_cast<plat::LPARAM>(&suggested));
            EXPECT_EQ(form->ClientWidth(), 359);
            EXPECT_EQ(form->ClientHeight(), 530);
            EXPECT_EQ(form->btnsubmit->BoundsRect(), design[4]);
            EXPECT_EQ(form->edt1->Font().Height(), designedEditFont);
            EXPECT_EQ(form->kvdfrm1->CaptionSet().Font().Height(), designedCaptionFont);
            // Checks the point size as well, against the form that never left 96 dpi.
            EXPECT_EQ(form->lblgood->Font().Size(), Form->lblgood->Font().Size());
        }
    }
}

// ---------------------------------------------------------------------------
// The news window

TEST_F(Services, NewsWindowShowsThePageAndSendsNewWindowsToTheBrowser) {
    test_support::TFakeWebViews views;
    test_support::TFakeShellOpener opener;
    // The fake calls OnCreated for each new view and WhileModal while its window is open, so the
    // requests are made before ShowNewsletter returns.
    views.OnCreated = [](test_support::TFakeWebView& V) {
        V.WhileModal = [](test_support::TFakeWebView& W) {
            // False means that the view does not open the address itself. All three get it, but
            // only the https address is passed on to the browser, as the check of opener.Opened
            // shows.
            EXPECT_FALSE(W.Request("https://elsewhere.example/", plat::TWebRequestKind::NewWindow));
            EXPECT_FALSE(W.Request("javascript:alert(1)", plat::TWebRequestKind::NewWindow));
            EXPECT_FALSE(W.Request("file:///etc/passwd", plat::TWebRequestKind::NewWindow));
        };
    };
    ASSERT_TRUE(Tfrmupdate::ShowNewsletter("Hello", "https://n.example/1&d=1", 1, 0, 0, 0));
    ASSERT_EQ(views.Created, 1);
    // An item's address is a web page or nothing; so is every page it moves to.
    for (const char* item : {"file:///etc/?x=", "javascript:alert(1)", "data:text/html,hi", "ftp://f.example/"})
        EXPECT_FALSE(Tfrmupdate::ShowNewsletter("Local", item, 9, 0, 0, 0)) << item;
    // Still one: these addresses are turned away before a view is created.
    EXPECT_EQ(views.Created, 1);
    views.OnCreated = [](test_support::TFakeWebView& V) {
        V.WhileModal = [](test_support::TFakeWebView& W) {
            EXPECT_FALSE(W.Request("file:///etc/", plat::TWebRequestKind::Navigation));
            EXPECT_FALSE(W.Request("javascript:alert(1)", plat::TWebRequestKind::Navigation));
            EXPECT_TRUE(W.Request("https://n.example/next", plat::TWebRequestKind::Navigation));
            EXPECT_TRUE(W.Request("about:blank", plat::TWebRequestKind::Navigation));
        };
    };
    ASSERT_TRUE(Tfrmupdate::ShowNewsletter("Moves", "http://n.example/4", 4, 0, 0, 0));
    // Covers both windows: neither the refused addresses nor the permitted moves within the view
    // reached the browser.
    EXPECT_EQ(opener.Opened, std::vector<std::string>{"https://elsewhere.example/"});

    // The server's size, clamped to the work area.
    test_support::TFakeWebView* seen = nullptr;
    views.OnCreated = [&](test_support::TFakeWebView& V) {
        // Shows that the callback ran; the expectations inside it would otherwise be skipped
        // without notice.
        seen = &V;
        V.WhileModal = [&](auto& W) {
            EXPECT_EQ(W.Options.Title, "Big");
            EXPECT_EQ(W.Navigations, std::vector<std::string>{"https://n.example/2"});
            EXPECT_TRUE(W.Modal);
            // The width of 100000 has to be cut down, and the limits are wide so as not to depend
            // on the exact work area. The height of 300 fits and stays as given.
            EXPECT_GT(W.Options.ClientWidth, 100);
            EXPECT_LE(W.Options.ClientWidth, 4000);
            EXPECT_EQ(W.Options.ClientHeight, 300);
        };
    };
    ASSERT_TRUE(Tfrmupdate::ShowNewsletter("Big", "https://n.example/2", 2, 100000, 300, 0));
    EXPECT_NE(seen, nullptr);
    // Without a web view the result is false, which the main form's test uses to make the window
    // fail to open.
    views.Available = false;
    EXPECT_FALSE(Tfrmupdate::ShowNewsletter("None", "https://n.example/3", 3, 0, 0, 0));
}

TEST_F(Services, DfactorTextUsesAPoint) {
    // Zeros at the end are dropped, and whole numbers have no point at all.
    EXPECT_EQ(DfactorText(1.0), "1");
    EXPECT_EQ(DfactorText(1.5), "1.5");
    EXPECT_EQ(DfactorText(1.25), "1.25");
}

} // namespace

namespace {

// The main form with the program's services and every base on the test's server.
TEST_F(Services, MainFormOffersTheUpdateAndShowsTheNewsItem) {
    // A program folder of the test's own, holding just the English language file.
    const std::string prog = Dir + "prog/";
    fs::create_directories(prog + "Languages");
    fs::copy_file(EnglishIni(), prog + "Languages/English.ini", fs::copy_options::overwrite_existing);
    // Keeps the settings of the run inside the test's folder, away from those of the user.
    FEnv.Set("XDG_CONFIG_HOME", Dir + "config");
    SetAnswer(kUpdatePath, {200, R"({"stopped":0,"build":999999,"url":"https://dl.example/setup"})"});
    SetAnswer("/messages/index.php",
              {200, R"({"servertime":"2026-01-01","news":[{"id":4,"title":"News!","url":"https://n.example/?id=4",)"
                    R"("expired":"2099-01-01"}]})"});
    SetAnswer("/index.php", {200, "ok"});
    test_support::TFakeShellOpener opener;
    test_support::TFakeWebViews views;
    std::vector<int> ended;
    // Accepting an update may end the program; the code is recorded here instead, so the test goes
    // on.
    SetProcessEnd([&](int Code) { ended.push_back(Code); });
    TDefaultMainFormServices services;
    auto* form = new TFrmKRTMain(nullptr, prog, services);
    // Arranged before the form starts, because the offer can appear as soon as the check's answer
    // is in.
    AnswerWith("Yes");
    form->FormCreate();
    form->Show();
    // The Kiv dialogs' standard texts come from the language file.
    EXPECT_EQ(form->KivCaptionHintManager1->EditCaptionSet().SelAll(), "Select All");
    EXPECT_EQ(form->KivCaptionHintManager1->FormBtnHintSet().Skin(), "Change Theme");
    EXPECT_EQ(form->KivCaptionHintManager1->BtnCaptionSet().BtnOk(), "Ok");
    ASSERT_TRUE(Await([&] { return !opener.Opened.empty(); })) << "no update offer";
    EXPECT_EQ(opener.Opened, std::vector<std::string>{"https://dl.example/setup"});
    EXPECT_FALSE(services.UpdateCheckRunning());

    // The news comes from a fetch of its own and may arrive after the update's answer, so it gets
    // its own wait.
    ASSERT_TRUE(Await([&] { return form->dfrm1->BtnNews->ShowTip(); })) << "no news dot";
    EXPECT_EQ(services.fNews.id, 4);
    EXPECT_FALSE(form->dfrm1->BtnSupport->ShowTip());

    // The window fails to open: the dot goes, the item stays.
    views.Available = false;
    ClickAt(form->dfrm1->BtnNews, form->Handle());
    Turn();
    EXPECT_FALSE(form->dfrm1->BtnNews->ShowTip());
    // The item is given up only once it has been shown, so a later click can try again.
    EXPECT_EQ(services.fNews.id, 4);
    views.Available = true;
    // The failed click cleared the dot and no new fetch runs, so the test sets it by hand.
    form->dfrm1->BtnNews->SetShowTip(true);
    Advance(1000); // the next press is no double click
    ClickAt(form->dfrm1->BtnNews, form->Handle());
    Turn();
    ASSERT_EQ(views.Created, 1);
    EXPECT_FALSE(form->dfrm1->BtnNews->ShowTip());
    // Once shown, the item is no longer waiting, and its id joins the comma-separated list of seen
    // ones, in the form in which TGetNews takes it.
    EXPECT_EQ(services.fNews.id, 0);
    EXPECT_NE(Config.MsgIDs.find(",4"), std::string::npos) << Config.MsgIDs;

    // The first run's report reached the statistics page.
    bool reported = false;
    // The checks and the report run side by side, so the order of the requests is not fixed and
    // the whole list is searched.
    for (const auto& r : Server->Requests())
        reported |= r.Target == "/index.php?r=install-record/add-record";
    EXPECT_TRUE(reported);
    form->FormDestroy();
    SetProcessEnd(nullptr);
    // The form was built on services and has to go before it, while services is still in scope.
    delete form;
}

} // namespace

namespace {

// Every base on a port where nothing listens: the start shows nothing, and the
// debug log names the failures without the installation's GUID.
TEST_F(Services, OfflineStartShowsNothingAndLogsNoGuid) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::ClosedPort());
    for (const char* env :
         {"PALLO_UPDATE_BASE", "PALLO_NEWS_BASE", "PALLO_STATISTICS_BASE", "PALLO_FEEDBACK_BASE", "PALLO_SUPPORT_BASE"})
        FEnv.Set(env, closed);
    FEnv.Set("PALLO_DEBUG", "1").Set("XDG_CONFIG_HOME", Dir + "config");
    const std::string prog = Dir + "prog/";
    fs::create_directories(prog + "Languages");
    fs::copy_file(EnglishIni(), prog + "Languages/English.ini", fs::copy_options::overwrite_existing);
    // stderr into a file for the run.
    const std::string log = Dir + "stderr.log";
    // Empties the buffer first, so that text written earlier does not end up in the log file.
    std::fflush(stderr);
    // Keeps the real stderr under another descriptor, so that it can be put back after the run.
    const int saved = ::dup(2);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    int boxes = 0;
    Backend().SetIdleHook([&] {
        // Counts each box once by marking it with tag 1, then closes it with OK. An unexpected box
        // thus becomes a failed count at the end and not a loop that never returns.
        if (pui::TUiMsgBox* box = OpenBox(); box && box->Tag() != 1) {
            box->SetTag(1);
            ++boxes;
            box->Form()->SetModalResult(plat::mrOk);
            return true;
        }
        return false;
    });
    std::vector<int> ended;
    SetProcessEnd([&](int Code) { ended.push_back(Code); });
    {
        // The inner scope ends the services while stderr still points to the file, so what they
        // write on the way out is checked too.
        TDefaultMainFormServices services;
        auto* form = new TFrmKRTMain(nullptr, prog, services);
        form->FormCreate();
        form->Show();
        // Gives the number of services, 0 to 3, whose failed address is in the log so far. The
        // blank after "/index.php " means that an address logged with its query does not count.
        auto failures = [&] {
            std::fflush(stderr);
            const std::string text = app_test::ReadFile(log);
            int n = 0;
            for (const std::string page : {"/software_update/getinfo.php", "/messages/index.php", "/index.php "})
                n += text.find(closed + page) != std::string::npos;
            return n;
        };
        EXPECT_TRUE(Await([&] { return failures() == 3 && !services.UpdateCheckRunning(); }));
        // The result is not checked: this only gives the news thread time to end before the dot is
        // looked at. The thread may not exist yet, hence the test for null.
        Await([&] { return services.NewsThread() && services.NewsThread()->Finished(); });
        EXPECT_FALSE(form->dfrm1->BtnNews->ShowTip());
        // The search of the log below means something only if the run had a GUID.
        EXPECT_FALSE(Config.SetupGUID.empty());
        form->FormDestroy();
        delete form;
    }
    SetProcessEnd(nullptr);
    // Pushes the last buffered lines into the file before the descriptor is switched back.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const std::string text = app_test::ReadFile(log);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(text.find(Config.SetupGUID), std::string::npos) << text;
    // In a posted body the braces are encoded, so a logged body would not contain the GUID as it
    // stands; the field's name would give it away.
    EXPECT_EQ(text.find("guid="), std::string::npos) << text;
}

} // namespace
