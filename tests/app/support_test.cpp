// The support centre on the headless window layer: the navigation filter and
// the first page, the unread poll and the uploads against the test's own
// server, the scripts the page gets, the capture window's rules and the
// screenshot's way from the capture window to the server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/main_form.h"
#include "app/services/catch_form.h"
#include "app/services/support_centre.h"
#include "app/services/upload_file.h"
#include "platform/graphics/image_file.h"
#include "tests/app/app_window_fixture.h"
#include "tests/app/support_server.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/test_folder.h"
#include "tests/support/web_view_fake.h"

namespace {

namespace fs = std::filesystem;
using namespace app;
using plat::TPoint;
using plat::TRect;

// The open dialog's answer: File chosen.
test_support::TFakeDesktopDialogs::TScript Picked(const std::string& File) {
    test_support::TFakeDesktopDialogs::TScript s;
    s.Result = plat::TDialogResult::Ok;
    s.Files = {File};
    return s;
}

const std::string kPage = "http://s.example/pallosoft_feedback/index.php";
// The values carry braces, spaces and an ampersand on purpose: kAppended has to show how each of
// them is escaped.
const TSupportParams kParams{"{AB-12}", 22, "3.21.45", "Linux 6.1 & co", true};
// kParams as query text: the braces become %7B and %7D, a space %20, and the ampersand within the
// system info %26, so that it cannot be read as the start of another parameter. The true flag ends
// up as vip=1.
const std::string kAppended =
    "&guid=%7BAB-12%7D&product_id=22&version=3.21.45&system_info=Linux%206.1%20%26%20co&vip=1";

// Each row gives an address, the kind the filter must return and the address to go to instead.
// Target is filled for redirects alone; for the other kinds the filter must leave Url empty.
TEST(SupportNavigation, FilterRules) {
    struct TCase {
        std::string Url;
        TSupportNavKind Kind;
        std::string Target;
    } cases[] = {
        {kPage + "?to=question&id=5", TSupportNavKind::snRedirect, kPage + "?to=question&id=5" + kAppended},
        {kPage + "?to=write-question", TSupportNavKind::snRedirect, kPage + "?to=write-question" + kAppended},
        {kPage + "?to=write-question&cat=2", TSupportNavKind::snRedirect,
         kPage + "?to=write-question&cat=2" + kAppended},
        // The prefixes compare case-sensitively, "my-feedback" whole and in any case.
        {kPage + "?to=Question&id=5", TSupportNavKind::snLoad, ""},
        {"HTTP://S.EXAMPLE/pallosoft_feedback/index.php?to=question", TSupportNavKind::snLoad, ""},
        {kPage + "?to=MY-Feedback", TSupportNavKind::snRedirect, kPage + "?to=MY-Feedback" + kAppended},
        {kPage + "?to=my-feedback&page=2", TSupportNavKind::snLoad, ""},
        // Already carrying the parameters: unchanged.
        {kPage + "?to=question&id=5&guid=x", TSupportNavKind::snLoad, ""},
        {kPage + "?to=question&id=5" + kAppended, TSupportNavKind::snLoad, ""},
        {kPage + "?to=home", TSupportNavKind::snLoad, ""},
        {"http://elsewhere.example/?to=question", TSupportNavKind::snLoad, ""},
        {"javascript:screenshot;", TSupportNavKind::snScreenshot, ""},
        {"javascript:add-image;", TSupportNavKind::snAddImage, ""},
        {"javascript:add-file;", TSupportNavKind::snAddFile, ""},
        {"javascript:Screenshot;", TSupportNavKind::snLoad, ""},
        {"javascript:add-file", TSupportNavKind::snLoad, ""},
    };
    for (const auto& c : cases) {
        const TSupportNav nav = FilterSupportNavigation(c.Url, kPage, kParams);
        EXPECT_EQ(nav.Kind, c.Kind) << c.Url;
        EXPECT_EQ(nav.Url, c.Target) << c.Url;
    }
    // The redirected address passes the filter.
    EXPECT_EQ(FilterSupportNavigation(kPage + "?to=my-feedback" + kAppended, kPage, kParams).Kind,
              TSupportNavKind::snLoad);
    // The counterpart of kAppended for plain values: nothing needs escaping, and a false flag is
    // written as vip=0 rather than left out.
    EXPECT_EQ(SupportParamsText({"g", 22, "1", "x", false}), "&guid=g&product_id=22&version=1&system_info=x&vip=0");
}

// The chosen page is sent through the filter once, as a navigation would be, so the result is the
// address that finally loads. No unread answer leads home, one leads to its question and two lead
// to the list. The home page is not redirected and so stays without the parameters.
TEST(SupportNavigation, FirstPageByUnreadCount) {
    auto first = [](std::vector<int> Ids) {
        const std::string url = FirstSupportPage(kPage, Ids);
        const TSupportNav nav = FilterSupportNavigation(url, kPage, kParams);
        return nav.Kind == TSupportNavKind::snRedirect ? nav.Url : url;
    };
    EXPECT_EQ(first({}), kPage + "?to=home");
    EXPECT_EQ(first({5}), kPage + "?to=question&id=5" + kAppended);
    EXPECT_EQ(first({5, 9}), kPage + "?to=my-feedback" + kAppended);
}

// The text as a whole must be a valid JSON array, but its elements are judged one by one. An
// element without a whole-number id is skipped, so the long row keeps 5 and 8 and drops "7", 3,
// the object without an id and 1.5. Text after the array voids everything, even the 5 before it.
TEST(SupportPoll, ParsesOnlyArraysOfIds) {
    const std::pair<std::string, std::vector<int>> cases[] = {
        {R"([{"id":5},{"id":9}])", {5, 9}},
        {"[]", {}},
        {"{}", {}},
        {R"({"id":5})", {}},
        {"not json", {}},
        {"", {}},
        {R"([{"id":5},{"id":"7"},3,{"x":1},{"id":1.5},{"id":8}])", {5, 8}},
        {R"([{"id":5}] trailing)", {}},
    };
    for (const auto& [text, ids] : cases)
        EXPECT_EQ(ParseUnreadIds(text), ids) << text;
}

// File names end up inside script text, so the arguments are parsed back and compared with the
// original name. A name with a quote and a closing parenthesis must come out as part of the
// argument instead of ending the call early.
TEST(SupportScripts, AwkwardFileNamesStayData) {
    // Splits "f(a, b)" into its two arguments, read as JSON (a JSON string is a JS string literal).
    auto args = [](const std::string& Script, const std::string& Function) {
        // rfind from position 0 can match at the very start alone, which makes this a prefix test.
        EXPECT_EQ(Script.rfind(Function + "(", 0), 0u) << Script;
        EXPECT_EQ(Script.back(), ')');
        // Cuts off the function name, its opening parenthesis and the closing one. For f("a",
        // "b"), 11 characters long, it takes 11 - 1 - 2 = 8 characters from position 2, which is
        // "a", "b".
        const std::string inner = Script.substr(Function.size() + 1, Script.size() - Function.size() - 2);
        // With exceptions turned off, a malformed text gives a discarded value, which is no array,
        // so the check below reports the script instead of the test ending in a throw.
        const nlohmann::json a = nlohmann::json::parse("[" + inner + "]", nullptr, false);
        EXPECT_TRUE(a.is_array() && a.size() == 2) << Script;
        return a.is_array() && a.size() == 2 ? std::pair{a[0].get<std::string>(), a[1].get<std::string>()}
                                             : std::pair<std::string, std::string>{};
    };
    // Quotes, a backslash and markup: "/" cannot be part of a file name here.
    const std::string awkward = "a\"b\\c<\\script>'x.png";
    const auto begin = UploadBeginScript("/tmp/shots/" + awkward);
    using TArgs = std::pair<std::string, std::string>;
    EXPECT_EQ(args(begin, "uploadBegain"), TArgs(awkward, ".png"));
    EXPECT_EQ(begin.find('\n'), std::string::npos);
    EXPECT_EQ(args(UploadBeginScript("/tmp/a\");alert(1);(\"x"), "uploadBegain").first, "a\");alert(1);(\"x");
    // A name without a dot still gives two arguments, the second one empty.
    EXPECT_EQ(args(UploadBeginScript("/tmp/noext"), "uploadBegain"), TArgs("noext", ""));
    // A two-byte UTF-8 letter and a line break both have to survive the way through the string
    // literal.
    EXPECT_EQ(args(UploadBeginScript("/tmp/bild\xC3\xA4\n.jpg"), "uploadBegain").first, "bild\xC3\xA4\n.jpg");
    // The answer stays percent-encoded.
    EXPECT_EQ(args(UploadCallbackScript("/x/" + awkward, R"({"ok":"a b"})"), "uploadCallback"),
              TArgs(awkward, "%7B%22ok%22%3A%22a%20b%22%7D"));
}

// The case of the extension does not matter, and it is taken from the file name alone: in /a.zip/b
// the dot belongs to the folder, so the general binary type is the answer.
TEST(UploadContentTypes, ByExtension) {
    EXPECT_EQ(UploadContentType("/a/b.PNG"), "image/png");
    EXPECT_EQ(UploadContentType("b.jpeg"), "image/jpeg");
    EXPECT_EQ(UploadContentType("b.7z"), "application/x-7z-compressed");
    EXPECT_EQ(UploadContentType("/a.zip/b"), "application/octet-stream");
}

// Every row presses the left button and varies the release: left finishes, right cancels, middle
// does nothing. Whatever corner the drag starts from, the rectangle comes out with its smaller
// coordinates first, so (60,20) to (10,50) gives 10, 20, 60, 50. A selection without width or
// height counts as none.
TEST(CatchSelection, MouseAndKeyRules) {
    using R = TCatchSelection::TResult;
    struct TCase {
        const char* Name;
        TPoint From, To;
        plat::TMouseButton Up;
        R Result;
        TRect Rect;
    } cases[] = {
        {"drag", {10, 20}, {60, 50}, plat::mbLeft, R::crDone, {10, 20, 60, 50}},
        {"reversed drag", {60, 50}, {10, 20}, plat::mbLeft, R::crDone, {10, 20, 60, 50}},
        {"up and left", {60, 20}, {10, 50}, plat::mbLeft, R::crDone, {10, 20, 60, 50}},
        {"zero width", {30, 20}, {30, 80}, plat::mbLeft, R::crNone, {}},
        {"zero height", {10, 20}, {90, 20}, plat::mbLeft, R::crNone, {}},
        {"click", {10, 20}, {10, 20}, plat::mbLeft, R::crNone, {}},
        {"right button", {10, 20}, {60, 50}, plat::mbRight, R::crCancel, {}},
        {"middle button", {10, 20}, {60, 50}, plat::mbMiddle, R::crNone, {}},
    };
    for (const auto& c : cases) {
        TCatchSelection s;
        s.MouseDown(plat::mbLeft, c.From);
        EXPECT_TRUE(s.MouseMove(true, c.To)) << c.Name;
        TRect r{};
        EXPECT_EQ(s.MouseUp(c.Up, c.To, r), c.Result) << c.Name;
        // The rows that give no selection hold an empty Rect as filler, so the rectangle is
        // compared for finished drags alone.
        if (c.Result == R::crDone) {
            EXPECT_EQ(r, c.Rect) << c.Name;
        }
    }
    TCatchSelection s;
    EXPECT_FALSE(s.MouseMove(false, {5, 5})) << "no button down";
    s.MouseDown(plat::mbRight, {1, 1});
    EXPECT_FALSE(s.Dragging()) << "the right button starts nothing";
    EXPECT_EQ(s.KeyDown(plat::VK_ESCAPE), R::crCancel);
    EXPECT_EQ(s.KeyDown('A'), R::crNone);
}

TEST(CatchSelection, DrawsOutlineAndTint) {
    plat::TBitmap32 screen, mask, out;
    screen.SetSize(40, 30);
    std::fill(screen.Bits(), screen.Bits() + 40 * 30, plat::Color32(0, 0, 0));
    mask.SetSize(1, 1);
    // One white pixel at alpha 128 is the whole mask. Over black it gives 255 * 128 / 255 = 128 in
    // each channel, the grey expected inside, and finding it at (10,10) shows that the tint
    // reaches beyond the mask's own size.
    mask.ScanLine(0)[0] = plat::Color32(255, 255, 255, 128);
    DrawCatchSelection(screen, {5, 5, 20, 15}, mask, out);
    const plat::TColor32 pen = plat::Color32(kCatchOutline);
    EXPECT_EQ(pen, plat::Color32(0, 0xF8, 0xF8));
    EXPECT_EQ(out.ScanLine(5)[10], pen);
    // The point (20,15) is the rectangle's right and bottom value itself, so the outline is drawn
    // on those coordinates and not one pixel short of them.
    EXPECT_EQ(out.ScanLine(15)[20], pen);
    EXPECT_EQ(out.ScanLine(10)[5], pen);
    EXPECT_EQ(out.ScanLine(10)[10], plat::Color32(128, 128, 128)) << "tinted inside";
    EXPECT_EQ(out.ScanLine(2)[2], plat::Color32(0, 0, 0)) << "outside untouched";
    EXPECT_EQ(screen.ScanLine(10)[10], plat::Color32(0, 0, 0)) << "the frozen screen stays";
}

// The support centre with the test's server as the support service, fakes for
// the web view, the dialogs, the opener and the screen, and a temp folder of its own.
class SupportCentre : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        // Named after the running test, so the files of one test do not mix with those of another.
        FFolder = test_support::TestFolder(
            "support_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        FTemp = FFolder / "tmp";
        fs::create_directories(FTemp);
        FOldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        // Temporary files land in a folder of the test's own, which lets TempFiles show exactly
        // what was left behind.
        setenv("TMPDIR", FTemp.c_str(), 1);
        // Has to be in place before Init makes the controller, whose poll then goes to the test's
        // server.
        setenv("PALLO_SUPPORT_BASE", Server.Base().c_str(), 1);
        Main = MakeWindow({0, 0, 300, 200});
    }
    void TearDown() override {
        // A test that stopped early may leave an upload held; it gets its answer before the
        // controller is destroyed.
        Server.Release();
        // Destroyed here and not with the fixture's members, while the base fixture has not been
        // torn down yet.
        Support.reset();
        unsetenv("PALLO_SUPPORT_BASE");
        // TMPDIR was unset or empty before the test, so it is removed instead of being set to an
        // empty path.
        if (FOldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", FOldTmp.c_str(), 1);
        app_test::TAppWindowFixture::TearDown();
    }

    // The controller, its poll answered and its count posted to Main.
    void Init(const std::string& Unread) {
        // Set first, because the poll starts with the controller made on the next line.
        Server.UnreadAnswer = Unread;
        Support = TFrmPalloSupport::InitPalloSupport("{AB-12}", 22, "3.21.45", true, Main);
        // Counts what the message log holds for Main. A test that calls Init again has to clear
        // the log before, or the message of the earlier poll would end this wait at once.
        ASSERT_TRUE(RunUntil([&] { return Count(Main, WM_SUPPORT_UNREAD) > 0; }));
    }
    TPalloSupportForm& ShowSupport() {
        Support->ShowForm();
        // View takes the first live view, so it may be used only after a show, and this check
        // makes sure there is no other to mix it up with.
        EXPECT_EQ(Views.Live().size(), 1u);
        return *Support->Form();
    }
    test_support::TFakeWebView& View() { return *Views.Live().front(); }

    // Writes Size bytes of Fill beside the temporary folder, not in it, so these files do not turn
    // up in TempFiles.
    std::string WriteFile(const std::string& Name, size_t Size, char Fill = 'x') {
        const fs::path p = FFolder / Name;
        std::ofstream(p, std::ios::binary) << std::string(Size, Fill);
        return p.string();
    }
    // The text of the next message box, answered with its OK button.
    std::string* CatchMessage() {
        // Shared between the handler and FMessages: the pointer handed to the test stays valid
        // until the fixture goes, even once the handler has been used and dropped.
        auto text = std::make_shared<std::string>();
        FMessages.push_back(text);
        AnswerWith([text](pui::TUiMsgBox* Box) -> pui::TUiControl* {
            *text = Box->Message() ? Box->Message()->Text() : "";
            return ButtonOf(Box, "Ok");
        });
        return text.get();
    }
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(FTemp))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Runs the loop until the page got N scripts, once the uploads under way
    // have ended: each has posted its end by then, so the loop never idles on
    // a thread a loaded machine holds back.
    bool ScriptsReach(size_t N) {
        Support->Form()->WaitUploads();
        // Scripts add up over the life of the view. Each upload that runs through adds a begin and
        // a callback, so a test waits for 2 after its first upload and for 4 after its second.
        return RunUntil([&] { return View().Scripts.size() >= N; });
    }

    // Members are destroyed in reverse order, so the server and the fakes declared here outlast
    // Support, which is declared after them.
    app_test::TSupportServer Server;
    test_support::TFakeWebViews Views;
    test_support::TFakeDesktopDialogs Dialogs;
    test_support::TFakeShellOpener Opener;
    test_support::TFakeScreenCapture Capture;
    std::unique_ptr<TFrmPalloSupport> Support;
    plat::HWND Main = nullptr;

private:
    fs::path FFolder, FTemp;
    std::string FOldTmp;
    std::vector<std::shared_ptr<std::string>> FMessages;
};

TEST_F(SupportCentre, PollCountsUnreadAnswers) {
    const std::pair<std::string, size_t> cases[] = {
        {R"([{"id":5},{"id":9}])", 2}, {"[]", 0}, {"{}", 0}, {"not json", 0}};
    for (const auto& [answer, count] : cases) {
        // Without this the message of the previous row would still be in the log, and the check
        // for exactly one would fail from the second row on.
        ClearLog();
        Init(answer);
        const auto posted = MessagesOf(Main, {WM_SUPPORT_UNREAD});
        ASSERT_EQ(posted.size(), 1u) << answer;
        EXPECT_EQ(posted[0].wParam, count) << answer;
        EXPECT_EQ(Support->GetMessageCount(), static_cast<int>(count)) << answer;
    }
    const auto gets = Server.GetsSeen();
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.back(), "/pallosoft_feedback/index.php?to=fetch-unread-message&guid=%7BAB-12%7D");
    EXPECT_EQ(Support->MessageIds(), std::vector<int>{}) << "the last answer was not JSON";

    // Nobody listening: the count is 0 and nothing breaks.
    ClearLog();
    setenv("PALLO_SUPPORT_BASE", "http://127.0.0.1:1", 1);
    Support = TFrmPalloSupport::InitPalloSupport("g", 22, "1", true, Main);
    // A refused connection still has to post its message; the wait would time out if the failed
    // poll stayed silent.
    ASSERT_TRUE(RunUntil([&] { return Count(Main, WM_SUPPORT_UNREAD) > 0; }));
    EXPECT_EQ(MessagesOf(Main, {WM_SUPPORT_UNREAD})[0].wParam, 0u);
}

TEST_F(SupportCentre, WindowFirstPageAndLinks) {
    Init(R"([{"id":5},{"id":9}])");
    TPalloSupportForm& form = ShowSupport();
    test_support::TFakeWebView& view = View();
    EXPECT_EQ(view.Title, "Support Center");
    EXPECT_EQ(view.Width, 679);
    EXPECT_EQ(view.Height, 450);
    EXPECT_EQ(view.Options.Parent.Owner, Main);
    EXPECT_TRUE(view.Shown);
    EXPECT_FALSE(view.Modal);
    EXPECT_EQ(view.Commands,
              (std::vector<std::string>{"javascript:screenshot;", "javascript:add-image;", "javascript:add-file;"}));
    EXPECT_EQ(view.Origins, std::vector<std::string>{Server.Page()});
    // The system text depends on the machine the test runs on, so it is taken from the form and
    // encoded here instead of being written out.
    const std::string params =
        "&guid=%7BAB-12%7D&product_id=22&version=3.21.45&system_info=" + SupportUrlEncode(form.FOsVer) + "&vip=1";
    // One navigation is enough: the first page is asked for with its parameters already in place,
    // without a first try that the filter would have to redirect. Two unread ids make it the
    // my-feedback page.
    ASSERT_EQ(view.Navigations.size(), 1u);
    EXPECT_EQ(view.Navigations[0], Server.Page() + "?to=my-feedback" + params);
    EXPECT_EQ(Support->GetMessageCount(), 0) << "the ids are forgotten once shown";

    // A second show keeps the page.
    view.UserClose();
    Support->ShowForm();
    EXPECT_EQ(view.Navigations.size(), 1u);
    EXPECT_TRUE(view.Visible());

    // Links of the page: the filter asks for the parameters, new windows go to the desktop.
    EXPECT_FALSE(view.Request(Server.Page() + "?to=question&id=7"));
    EXPECT_EQ(view.Navigations.back(), Server.Page() + "?to=question&id=7" + params);
    // The address with the parameters has to pass, or every redirect would lead to another one.
    EXPECT_TRUE(view.Load(view.Navigations.back()));
    EXPECT_FALSE(view.Request("https://example.org/help", plat::TWebRequestKind::NewWindow));
    EXPECT_FALSE(view.Request("file:///etc/passwd", plat::TWebRequestKind::NewWindow));
    // The list holds the https address alone, so the file address was refused without being handed
    // to the desktop.
    EXPECT_EQ(Opener.Opened, std::vector<std::string>{"https://example.org/help"});

    // The command links: "add image" and "add file" open the picker with their filters.
    EXPECT_TRUE(view.ClickCommand("javascript:add-image;"));
    EXPECT_TRUE(view.ClickCommand("javascript:add-file;"));
    ASSERT_EQ(Dialogs.Calls().size(), 2u);
    EXPECT_EQ(Dialogs.Calls()[0].Kind, "open");
    EXPECT_EQ(Dialogs.Calls()[0].Options.Filter, "|*.png;*.jpg;*.jpeg;*.gif|");
    EXPECT_EQ(Dialogs.Calls()[1].Options.Filter, "|*.zip;*.rar;*.7z|");
    EXPECT_EQ(Dialogs.Calls()[1].Options.Parent.Owner, Main);
    // Reaching the policy hook (never from WebKit) they are cancelled and acted on too.
    EXPECT_FALSE(view.Request("javascript:add-image;"));
    // The picker is counted after a turn of the loop, which lets an action put off by the hook
    // run. Two clicks and this request make three calls.
    Turn();
    EXPECT_EQ(Dialogs.Calls().size(), 3u);

    // The same links on a page of another origin do nothing, whichever way they come.
    EXPECT_TRUE(view.Load("http://127.0.0.2:9/elsewhere"));
    EXPECT_FALSE(view.ClickCommand("javascript:add-file;"));
    EXPECT_FALSE(view.Request("javascript:add-file;"));
    // Gives a picker opened late by mistake the chance to show up before the count is compared.
    Turn();
    EXPECT_EQ(Dialogs.Calls().size(), 3u);
}

TEST_F(SupportCentre, UploadSendsFilePartAndAnswersThePage) {
    Init("[]");
    ShowSupport();
    // The command links work only on a page of the support service's origin, so one is loaded
    // before the click.
    View().Load(Server.Page() + "?to=home");
    const std::string file = WriteFile("shot one.png", 1000, 'p');
    // The answer has to be ready before the click, since the dialog is asked while the command
    // runs.
    Dialogs.Answer(Picked(file));
    Server.UploadAnswer = R"({"url":"/f/1 2"})";
    ASSERT_TRUE(View().ClickCommand("javascript:add-image;"));
    ASSERT_TRUE(ScriptsReach(2));
    const auto uploads = Server.UploadsSeen();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].HasFile);
    EXPECT_EQ(uploads[0].Field, "file");
    EXPECT_EQ(uploads[0].FileName, "shot one.png");
    EXPECT_EQ(uploads[0].ContentType, "image/png");
    EXPECT_EQ(uploads[0].Data, std::string(1000, 'p'));
    EXPECT_EQ(uploads[0].UserAgent, kUploadUserAgent);
    EXPECT_EQ(View().Scripts[0], R"(uploadBegain("shot one.png", ".png"))");
    // The server's answer reaches the page percent-encoded as a whole: the braces, quotes, colon,
    // slashes and the space in {"url":"/f/1 2"} all turn into % codes, so nothing in it can end
    // the string literal.
    EXPECT_EQ(View().Scripts[1], R"(uploadCallback("shot one.png", "%7B%22url%22%3A%22%2Ff%2F1%202%22%7D"))");
    EXPECT_TRUE(Support->Form()->FUploadFileName.empty());

    // An empty answer: the failure text.
    Server.UploadAnswer = "";
    ASSERT_TRUE(Support->Form()->UploadFile(file));
    // Two scripts from the first upload and two from this one; the callback comes even when the
    // answer is empty.
    ASSERT_TRUE(ScriptsReach(4));
    EXPECT_EQ(View().Scripts[3], "uploadCallback(\"shot one.png\", \"" + SupportUrlEncode(kUploadFailure) + "\")");
}

TEST_F(SupportCentre, UploadLimitAndUnreadableFiles) {
    Init("[]");
    TPalloSupportForm& form = ShowSupport();
    // The limit is inclusive: a file of exactly kMaxUploadBytes is sent in full, and the one a
    // byte larger further down is refused before anything goes out.
    const std::string exact = WriteFile("exact.zip", kMaxUploadBytes, 'e');
    ASSERT_TRUE(form.UploadFile(exact));
    ASSERT_TRUE(ScriptsReach(2));
    ASSERT_EQ(Server.UploadCount(), 1);
    EXPECT_EQ(Server.UploadsSeen()[0].Data.size(), static_cast<size_t>(kMaxUploadBytes));

    const std::string over = WriteFile("over.zip", kMaxUploadBytes + 1, 'o');
    // Set up before the call, because the box is opened and answered inside UploadFile and the
    // text is read as soon as that returns.
    std::string* text = CatchMessage();
    EXPECT_FALSE(form.UploadFile(over));
    EXPECT_EQ(*text, "The file can't be larger than 5M");
    EXPECT_TRUE(form.FUploadFileName.empty());

    // A missing file measures 0 bytes and cannot be read.
    const std::string missing = (fs::path(exact).parent_path() / "gone.zip").string();
    text = CatchMessage();
    EXPECT_FALSE(form.UploadFile(missing));
    EXPECT_EQ(*text, missing + " can't be load");
    // Lets an upload started by mistake get as far as the server before the count is taken.
    form.WaitUploads();
    Turn();
    EXPECT_EQ(Server.UploadCount(), 1) << "nothing more was sent";
    // Nothing is under way after a refusal: the next one goes.
    EXPECT_TRUE(form.UploadFile(exact));
    EXPECT_TRUE(Server.WaitUploads(2));
}

TEST_F(SupportCentre, SecondUploadWhileOneRunsIsIgnored) {
    Init("[]");
    TPalloSupportForm& form = ShowSupport();
    const std::string a = WriteFile("a.zip", 10), b = WriteFile("b.zip", 20);
    // The server now records the upload but keeps its answer back, which holds the form in the
    // middle of an upload for as long as the test needs.
    Server.Hold = true;
    ASSERT_TRUE(form.UploadFile(a));
    // Only after this is the first upload known to have reached the server, so the refusal on the
    // next line cannot be a matter of timing.
    ASSERT_TRUE(Server.WaitUploads(1));
    EXPECT_FALSE(form.UploadFile(b));
    // The picker still opens; what is chosen is ignored, without a message.
    Dialogs.Answer(Picked(b));
    form.PickFile();
    EXPECT_EQ(Dialogs.Calls().size(), 1u);
    EXPECT_FALSE(OpenBox());
    Server.Release();
    ASSERT_TRUE(ScriptsReach(2));
    EXPECT_EQ(Server.UploadCount(), 1);
    // Of the two scripts the first announces a.zip and the second ends it, so the refused b.zip
    // did not take over the running upload's name.
    EXPECT_EQ(View().Scripts[1].rfind("uploadCallback(\"a.zip\"", 0), 0u) << View().Scripts[1];
    // A page load while an upload runs: its end runs no callback.
    Server.Hold = true;
    ASSERT_TRUE(form.UploadFile(b));
    ASSERT_TRUE(Server.WaitUploads(2));
    View().Load(Server.Page() + "?to=home");
    Server.Release();
    form.WaitUploads();
    // No callback is expected, so there is no script to wait for. The cleared file name, together
    // with a result, marks the end instead.
    ASSERT_TRUE(RunUntil([&] { return !form.FUploadResult.empty() && form.FUploadFileName.empty(); }));
    // A callback still waiting in the queue would run now and be found by the search below.
    Turn();
    for (const auto& s : View().Scripts)
        EXPECT_EQ(s.find("uploadCallback(\"b.zip\""), std::string::npos);
}

// Drives the capture window: a drag from From to To with Button released.
class SupportCapture : public SupportCentre {
protected:
    // Does nothing by itself but set an idle hook, so it must come before the call that takes the
    // screenshot. While the capture window runs its modal loop inside that call, each idle turn
    // plays one step: press, move halfway, move to the end, release.
    void DragOnCatch(TPoint From, TPoint To, plat::TMouseButton Up, bool EscapeFirst = false) {
        Backend().SetIdleHook([this, From, To, Up, EscapeFirst, step = 0]() mutable {
            TFrmCatch* c = Support->Form()->CatchForm();
            // Once done, a box that opens is answered and kept in Boxes.
            if (!c || !c->Modal() || step > 3) return AnswerOpenBoxWithOk(Boxes);
            const plat::HWND wnd = c->Handle();
            switch (step++) {
            case 0:
                if (EscapeFirst) {
                    Key(plat::VK_ESCAPE);
                    // Skips the mouse steps: from 4 on the hook does no more than answer boxes.
                    step = 4;
                } else {
                    // Presses the same button that is released later. With the right button no
                    // selection is started, and the release cancels the capture.
                    MouseDown(wnd, From, Up);
                }
                break;
            case 1: MouseMove(wnd, {(From.X + To.X) / 2, (From.Y + To.Y) / 2}); break;
            case 2: MouseMove(wnd, To); break;
            case 3: MouseUp(wnd, To, Up); break;
            }
            return true;
        });
    }
};

TEST_F(SupportCapture, SelectedRegionUploadsAsPngAndTheFileGoes) {
    // The work area ends at 440, short of the full height of 480, so the checks below can tell a
    // capture of the whole screen from one of the work area.
    Backend().SetMonitors({{{0, 0, 640, 480}, {0, 0, 640, 440}, 96, true, "primary"}});
    Init("[]");
    TPalloSupportForm& form = ShowSupport();
    View().Load(Server.Page() + "?to=home");
    int paused = 0;
    // Called between hiding the support window and capturing the screen, so the window must be out
    // of sight by now or it would be in its own screenshot.
    form.OnPauseForRepaint = [&] {
        ++paused;
        EXPECT_FALSE(View().Visible()) << "hidden while the screen repaints";
    };
    Capture.Color = plat::Color32(10, 200, 30);
    // Dragged from the lower right to the upper left. The picture must measure 300 - 100 = 200 by
    // 200 - 150 = 50 pixels, as the decoded upload is checked to do.
    DragOnCatch({300, 200}, {100, 150}, plat::mbLeft);
    ASSERT_TRUE(View().ClickCommand("javascript:screenshot;"));
    EXPECT_EQ(paused, 1);
    ASSERT_EQ(Capture.Requests.size(), 1u);
    EXPECT_EQ(Capture.Requests[0], (TRect{0, 0, 640, 480})) << "the primary screen";
    EXPECT_TRUE(View().Visible()) << "shown again";
    TFrmCatch* c = form.CatchForm();
    // The capture window's object is still there after its modal loop has ended, so its bounds and
    // looks can be checked now.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->BoundsRect(), (TRect{0, 0, 640, 480}));
    EXPECT_EQ(c->Cursor(), plat::crCross);
    EXPECT_EQ(c->BorderStyle(), plat::bsNone);

    ASSERT_TRUE(ScriptsReach(2));
    const auto uploads = Server.UploadsSeen();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].ContentType, "image/png");
    EXPECT_EQ(uploads[0].FileName.rfind("pallo", 0), 0u);
    std::istringstream png(uploads[0].Data);
    plat::TBitmap32 got;
    plat::LoadPicture(got, png);
    EXPECT_EQ(got.Width(), 200);
    EXPECT_EQ(got.Height(), 50);
    // The point lies inside the selection, where the capture window showed its tint. The plain
    // colour proves that the upload is cut from the captured screen and not from what was drawn
    // over it.
    EXPECT_EQ(got.ScanLine(10)[10], plat::Color32(10, 200, 30));
    EXPECT_TRUE(TempFiles().empty()) << "the screenshot's file is gone once uploaded";
}

TEST_F(SupportCapture, CancelAndClicksSendNothing) {
    Backend().SetMonitors({{{0, 0, 320, 240}, {0, 0, 320, 240}, 96, true, "primary"}});
    Init("[]");
    TPalloSupportForm& form = ShowSupport();
    form.OnPauseForRepaint = [] {};
    DragOnCatch({10, 10}, {50, 60}, plat::mbRight);
    form.TakeScreenshot();
    // A new hook starts again at step 0; the one before has used up its steps.
    DragOnCatch({10, 10}, {50, 60}, plat::mbLeft, true);
    form.TakeScreenshot();
    // A click without a drag keeps the window open; Esc then closes it.
    Backend().SetIdleHook([this, step = 0]() mutable {
        TFrmCatch* c = Support->Form()->CatchForm();
        if (!c || !c->Modal() || step > 2) return false;
        switch (step++) {
        case 0: MouseDown(c->Handle(), {40, 40}); break;
        // Released where it was pressed, the selection is empty and ends nothing, so it takes the
        // Esc of the next step to leave the modal loop.
        case 1: MouseUp(c->Handle(), {40, 40}); break;
        case 2:
            EXPECT_TRUE(c->Modal()) << "still open after a click";
            Key(plat::VK_ESCAPE);
            break;
        }
        return true;
    });
    form.TakeScreenshot();
    Turn();
    // All three attempts captured the screen, cancelled or not, since the picture is taken before
    // the user selects from it.
    EXPECT_EQ(Capture.Requests.size(), 3u);
    EXPECT_EQ(Server.UploadCount(), 0);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(View().Visible());
}

// A screenshot the user asked for that cannot be made is told, with why: the
// screen could not be captured, or no temporary file could be made for the
// picture. Nothing is sent, and the support window shows again.
TEST_F(SupportCapture, AScreenshotThatCannotBeMadeIsTold) {
    Backend().SetMonitors({{{0, 0, 320, 240}, {0, 0, 320, 240}, 96, true, "primary"}});
    Init("[]");
    TPalloSupportForm& form = ShowSupport();
    form.OnPauseForRepaint = [] {};
    // Makes the fake refuse the capture. No drag is set up for this attempt, since the failure is
    // told before there is anything to select from.
    Capture.Result = false;
    const std::string* text = CatchMessage();
    form.TakeScreenshot();
    EXPECT_EQ(*text, "The screenshot could not be made:\nthe screen could not be captured");
    EXPECT_TRUE(View().Visible());

    // /proc takes no new file, not even from root.
    Capture.Result = true;
    // The capture itself works this time, and the failure comes later, when the selected part is
    // to be saved. TearDown puts the old value back.
    setenv("TMPDIR", "/proc", 1);
    // The hook adds each box it answers to this list, so it is emptied for the count of one below
    // to mean this attempt.
    Boxes.clear();
    DragOnCatch({10, 10}, {50, 60}, plat::mbLeft);
    form.TakeScreenshot();
    ASSERT_EQ(Boxes.size(), 1u);
    // The reason names the folder and the system's own words for the error; Linux reports ENOENT
    // for making a file in /proc.
    EXPECT_EQ(Boxes[0], "The screenshot could not be made:\n/proc: " + std::string(std::strerror(ENOENT)));
    EXPECT_TRUE(View().Visible());
    Turn();
    EXPECT_EQ(Server.UploadCount(), 0);
}

} // namespace
