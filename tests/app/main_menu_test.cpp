// The main menu, the about box and the caption's tip buttons on the headless
// window layer, and English.ini against every key these and the feedback
// form ask for.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/about.h"
#include "app/config.h"
#include "app/main_window.h"
#include "app/services/feedback_frm.h"
#include "app/util/pallo_registry.h"
#include "app/util/reg_file_backend.h"
#include "platform/rtl/ini_file.h"
#include "tests/app/app_test_env.h"
#include "tests/app/app_window_fixture.h"
#include "tests/support/desktop_fakes.h"
#include "tests/support/test_fonts.h"
#include "ui/KivUI/custom_edit.h"
#include "ui/KivUI/edit.h"

namespace {

// Exercises the main window's menu, the about box it opens and the tip button in the caption. The
// fixture lays out a program folder with three languages, points the global Config and the
// registry at it, and only then creates the window, because the menu is made from those settings.
// Tests choose an item through MenuSelected, or click through the window layer and let the loop
// turn, then read the outcome from the recorded boxes, the fake shell opener or Config. The last
// test gathers the language keys asked for on the way and holds them against English.ini.
[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using pui::TUiControl;

class MainMenu : public app_test::TAppWindowFixture {
protected:
    void SetUp() override {
        app_test::TAppWindowFixture::SetUp();
        Dir = app_test::Folder();
        // Config is global and choosing a language writes to it, so it is replaced as a whole to
        // keep one test's choice from the next.
        Config = TConfig{};
        Config.AppPath = Dir + "prog/";
        Config.AppInfo.dwFileVersionMS = (3u << 16) | 2u;
        Config.AppInfo.dwFileVersionLS = (1u << 16) | 45u;
        const std::string langs = Config.AppPath + "Languages/";
        fs::create_directories(langs);
        fs::copy_file(EnglishIni(), langs + "English.ini");
        // NativeLanguage is what the menu shows, while the file's name is what Config.Language
        // stores.
        app_test::WriteFile(langs + "Deutsch.ini",
                            "[Lang]\nNativeLanguage=Deutsch (DE)\n[Translation]\nLangCode=0407\n");
        app_test::WriteFile(langs + "Francais.ini", "[Lang]\nNativeLanguage=Français\n");
        Config.Language = "English";
        Registry(""); // no product values
        Wnd = TUiControl::Create<TKRTMain>();
        // Given before Init, so that the menu has an item for each language.
        Wnd->Langs = InitLangs(Config.AppPath);
        Wnd->Init();
        Wnd->CreateWnd(nullptr, plat::poDefault);
        Wnd->Show();
        Turn();
        AnswerEveryBoxWithOk();
    }
    void TearDown() override {
        // A hook set by a test may refer to that test's local variables, which are gone by now, so
        // it is removed before anything else can run the loop.
        Backend().SetIdleHook(nullptr);
        // The window goes while the registry backend and the base fixture are still in place; the
        // check covers a set-up that ended before making it.
        if (Wnd) Wnd->Free();
        SetRegBackend(nullptr);
        app_test::TAppWindowFixture::TearDown();
    }
    // Product values of the local machine's store, as "name"="value" lines.
    void Registry(const std::string& AValues) {
        // The file is rewritten and a new backend put on it at each call, so values are replaced,
        // not merged: a value left out of a later call is gone.
        const std::string file = Config.AppPath + "registry.reg";
        app_test::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Pallosoft\\Pallo Video Converter]\r\n" +
                                      AValues);
        SetRegBackend(std::make_shared<TRegFileBackend>(file, ""));
    }
    pui::TUiMenuItem* Item(pui::TUiSubMenu* M, const std::string& Name) { return M->MenuItem(Name); }

    TKRTMain* Wnd = nullptr;
    std::string Dir;
};

TEST_F(MainMenu, ItemsInOrderWithOneItemPerLanguage) {
    pui::TUiPopupMenu* m = Wnd->pmsys.get();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->MinWidth, 160);
    ASSERT_EQ(m->Count(), 8);
    // Six named items and two without a name, at 4 and 6, make up the count of 8.
    const std::vector<std::string> names = {"pmHelp", "pmHome", "pmContact", "pmDownload", "", "pmLang", "", "pmAbout"};
    for (int i = 0; i < m->Count(); ++i)
        EXPECT_EQ(m->Getitem(i)->Name(), names[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(Item(m, "pmHome")->Caption(), "Home Page");
    EXPECT_EQ(Item(m, "pmAbout")->Caption(), "About..");

    auto* langs = dynamic_cast<pui::TUiSubMenu*>(Item(m, "pmLang"));
    ASSERT_NE(langs, nullptr);
    ASSERT_EQ(langs->Count(), 4); // three languages and "Translate to.."
    std::vector<std::string> captions;
    // Stops before the fourth entry, which is no language. Other tests rely on these positions: 0
    // German, 1 English, 2 French, 3 the translate link.
    for (int i = 0; i < 3; ++i) {
        auto* it = dynamic_cast<pui::TUiMenuItem*>(langs->Getitem(i));
        ASSERT_NE(it, nullptr);
        captions.push_back(it->Caption());
        // The hint carries the language's stored name and the caption its native one, so the check
        // mark is matched on the hint.
        EXPECT_EQ(it->Checked(), it->Hint() == "English") << it->Hint();
        EXPECT_TRUE(it->AutoCheck());
        EXPECT_EQ(it->Tag(), 100);
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Deutsch (DE)", "English", "Français"}));
    auto* translate = dynamic_cast<pui::TUiMenuItem*>(langs->Getitem(3));
    EXPECT_EQ(translate->Name(), "TranslateTo");
    EXPECT_EQ(translate->Caption(), "Translate to..");
    EXPECT_EQ(translate->LayerContent()->Margins.Left, 30);
}

TEST_F(MainMenu, ChoosingALanguageAsksForARestartOnceAndStoresIt) {
    auto* langs = dynamic_cast<pui::TUiSubMenu*>(Item(Wnd->pmsys.get(), "pmLang"));
    pui::TUiControl* english = langs->Getitem(1);
    pui::TUiControl* german = langs->Getitem(0);
    // Taken first, while English is still the stored language, to show that choosing it again
    // neither asks nor stores.
    Wnd->MenuSelected(english);
    EXPECT_TRUE(Boxes.empty()) << "the current language changes nothing";
    EXPECT_EQ(Config.Language, "English");

    Wnd->MenuSelected(german);
    // The box is still in English: the choice is only stored, and the running window keeps its
    // texts until the restart.
    EXPECT_EQ(Boxes, std::vector<std::string>{"To take the change effect, please restart the software."});
    EXPECT_EQ(Config.Language, "Deutsch");
    EXPECT_EQ(Config.LangFile, Config.AppPath + "Languages/Deutsch.ini");
    // The choice is compared with the stored language, by now "Deutsch", and not with the one on
    // screen, so no second box comes.
    Wnd->MenuSelected(german);
    EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(MainMenu, LinksOpenTheProductValueOrTheBuiltInAddress) {
    // Records the addresses instead of opening them; it has to be in place before the first click.
    test_support::TFakeShellOpener opener;
    Wnd->MenuSelected(Item(Wnd->pmsys.get(), "pmHome"));
    // Changed while the window is already up: the next click must use the new value, so links are
    // looked up when chosen. The empty help value counts as none and gives the built-in address.
    Registry("\"homepage\"=\"https://mine.example/\"\r\n\"helpurl\"=\"\"\r\n");
    Wnd->MenuSelected(Item(Wnd->pmsys.get(), "pmHome"));
    Wnd->MenuSelected(Item(Wnd->pmsys.get(), "pmHelp"));
    auto* langs = dynamic_cast<pui::TUiSubMenu*>(Item(Wnd->pmsys.get(), "pmLang"));
    Wnd->MenuSelected(langs->Getitem(3));
    ASSERT_EQ(opener.Opened.size(), 4u);
    EXPECT_EQ(opener.Opened[0], "https://www.pallo.invalid/video-converter.html");
    EXPECT_EQ(opener.Opened[1], "https://mine.example/");
    EXPECT_EQ(opener.Opened[2], "https://www.pallo.invalid/help/video-converter.html") << "an empty value";
    EXPECT_EQ(opener.Opened[3], "https://www.pallo.invalid/translate.html");
}

TEST_F(MainMenu, AboutBoxShowsTheVersionAndOpensItsLinks) {
    test_support::TFakeShellOpener opener;
    TFrmFRAbout* about = nullptr;
    std::string web;
    auto openAbout = [&] {
        // The checks run from this callback, while the box is up. Only the web caption is copied
        // out, to be compared after MenuSelected has returned.
        Wnd->OnAboutShown = [&](pui::TUiForm* F) {
            about = dynamic_cast<TFrmFRAbout*>(F);
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->Width(), 466);
            EXPECT_EQ(about->Height(), 290);
            EXPECT_EQ(about->lblverinfo->Caption(), "3.2.1.45");
            web = about->lblweb->Caption();
            EXPECT_EQ(about->CaptionCtrl()->Height(), 36);
            EXPECT_FALSE(about->CaptionCtrl()->BtnMin()->Visible());
            // The handlers are called directly, in the order support, web, licence, which is the
            // order of the three recorded addresses below.
            about->lblsupport->OnClick(about->lblsupport);
            about->lblweb->OnClick(about->lblweb);
            auto* eula = about->FindChild<pui::TUiLabel>("lblEula");
            ASSERT_NE(eula, nullptr);
            eula->OnClick(eula);
        };
        Wnd->MenuSelected(Item(Wnd->pmsys.get(), "pmAbout"));
    };
    openAbout();
    EXPECT_EQ(web, "www.pallo.invalid");
    // The built-in support value is a mail address and so gets the mailto prefix; the web label
    // shows just the host, while the click opens the full address.
    EXPECT_EQ(opener.Opened, (std::vector<std::string>{"mailto:support@pallo.invalid", "https://www.pallo.invalid/",
                                                       "https://www.pallo.invalid/eula.html"}));

    // A support value without "@" is a web address.
    Registry("\"support\"=\"https://help.example/ask\"\r\n\"Homepage\"=\"home.example\"\r\n");
    opener.Opened.clear();
    openAbout();
    ASSERT_EQ(opener.Opened.size(), 3u);
    EXPECT_EQ(opener.Opened[0], "https://help.example/ask");
    EXPECT_EQ(opener.Opened[1], "home.example");
    EXPECT_EQ(web, "home.example");
}

// One click on About shows the box once: closed by its close button, at
// once or seconds later, it stays closed and the main window takes input
// again.
TEST_F(MainMenu, OneClickOnAboutShowsTheBoxOnce) {
    Backend().SetIdleHook(nullptr);
    // Finds an about box that is modal and visible at this moment; one that is closed but still
    // listed among the screen's forms does not count.
    const auto about = []() -> TFrmFRAbout* {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* f = dynamic_cast<TFrmFRAbout*>(host->Root); f && f->Form()->Modal() && f->GetVisible())
                    return f;
        return nullptr;
    };
    for (uint64_t closeAfter : {0, 500, 2500, 3500, 5000}) {
        SCOPED_TRACE(closeAfter);
        int shown = 0;
        uint64_t waited = 0;
        plat::HWND last = nullptr;
        // Inside the box's loop: counts each box, and closes it by a click once its time is up.
        Backend().SetIdleHook([&] {
            TFrmFRAbout* f = about();
            if (!f) return false;
            // A window handle not seen before means another box: it is counted and its waiting
            // time starts from zero.
            if (f->GetWnd() != last) {
                last = f->GetWnd();
                ++shown;
                waited = 0;
            }
            // Time passes on the simulated clock, 50 ms for each idle call, so a delay of 500
            // takes ten calls and no real waiting.
            if (waited < closeAfter) {
                Backend().AdvanceClock(50);
                waited += 50;
                return true;
            }
            // The tag marks a box whose close button was already clicked, so the hook does not
            // click again while it is closing.
            if (f->Tag() == 1) return false;
            f->SetTag(1);
            ClickAt(f->CaptionCtrl()->BtnClose(), f->GetWnd());
            return true;
        });
        ClickAt(Wnd->BtnMenu, Wnd->GetWnd());
        Turn();
        ASSERT_TRUE(Wnd->pmsys->PopWnd()->GetWnd() && plat::IsWindowVisible(Wnd->pmsys->PopWnd()->GetWnd()));
        // The item lives in the popup's own window, so the click goes there and not to the main
        // window.
        ClickAt(Item(Wnd->pmsys.get(), "pmAbout"), Wnd->pmsys->PopWnd()->GetWnd());
        Turn();
        // Another 100 times 50 ms, five seconds, with the hook still counting, so a box that came
        // back late would be seen.
        for (int i = 0; i < 100; ++i)
            Advance(50);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(about(), nullptr);
        EXPECT_TRUE(plat::IsWindowEnabled(Wnd->GetWnd()));
        // The hook refers to shown, waited and last, which end with this round.
        Backend().SetIdleHook(nullptr);
    }
}

TEST_F(MainMenu, TipDotShowsUntilTheNextClick) {
    int clicks = 0;
    Wnd->OnNewsClick = [&](plat::TObject*) { ++clicks; };
    TNewsButton* news = Wnd->BtnNews;
    EXPECT_EQ(news->Name(), "BtnNews");
    EXPECT_EQ(Wnd->BtnSupport->Name(), "BtnSupport");
    // Looked up by the more general button type, the same object must come back.
    EXPECT_EQ(Wnd->FindChild<TPalloTipButton>("BtnNews"), news);
    EXPECT_FALSE(news->ShowTip());
    news->SetShowTip(true);
    EXPECT_TRUE(news->ShowTip());
    EXPECT_EQ(news->Tip()->Left(), 20);
    EXPECT_EQ(news->Tip()->Width(), 7);
    EXPECT_EQ(news->Tip()->FillColor().Color, plat::clRed);
    // One click has to do both: call the handler and put the dot out.
    ClickAt(news, Wnd->GetWnd());
    Turn();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(news->ShowTip());
}

// English.ini holds every key the menu, the about box and the feedback form ask for.
TEST_F(MainMenu, EnglishIniHoldsTheKeysOfTheMenuAboutAndFeedback) {
    StartAskedKeys();
    // The menu made in SetUp asked for its keys before recording began, so it is built again. Its
    // items are fetched only afterwards.
    Wnd->BuildMainMenu();
    auto* langs = dynamic_cast<pui::TUiSubMenu*>(Item(Wnd->pmsys.get(), "pmLang"));
    Wnd->MenuSelected(langs->Getitem(2)); // the restart text
    Wnd->OnAboutShown = [](pui::TUiForm*) {};
    Wnd->MenuSelected(Item(Wnd->pmsys.get(), "pmAbout"));
    {
        TFrmFeedback feedback(nullptr, "");
        feedback.FormShow();
        std::string error;
        // Posted once with the form as it opens and once with a malformed address, so the texts of
        // both refusals are asked for.
        feedback.PostFields(error);
        feedback.edtemail->SetText16(u"bad");
        feedback.PostFields(error);
        // A made-up reply with status 500 brings up the text for a failed sending without any
        // request.
        TFrmFeedback::NotSentReason(plat::THttpResult{true, 500, {}, {}});
        // Nothing is sent and no update check runs here, so the texts of those steps are read
        // directly to have them recorded.
        for (const char* k : {"thanks", "sending", "notsent"})
            ReadLangText("feedback", k, "");
        for (const char* k : {"NewVer", "NoNewVer", "NoNews"})
            ReadLangText("Message", k, "");
    }
    StopAskedKeys();
    ExpectEnglishIniHoldsAskedKeys({"FrmFRAbout.lblver.caption", "FrmFeedback.btnsubmit.Caption", "pmDownload",
                                    "InvalidEmail"});
}

} // namespace
