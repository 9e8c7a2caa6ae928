// The program's boxes on each desktop (`with_xvfb.sh --desktop`: openbox with
// xcompmgr, mutter, KWin), each answered by one real click: a box over the
// main window, two boxes in a row at one place, and the about box, which a
// click on its menu item shows once. Every click must reach its control and
// none may be made again (TX11Clicker tells a press the window manager took
// from one the program lost).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/about.h"
#include "tests/support/app_driver.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"
#include "ui/pui/messagebox.h"
#include "ui/pui/popupmenu.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

namespace fs = std::filesystem;
using namespace app;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;

class AppBoxes : public test_support::TAppDriver {
protected:
    void SetUp() override {
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UseServices = &Offline;
        Dir = test_support::TestFolder("app_boxes_x11").string() + "/";
        StartApp(PALLO_APP_DIR, Dir + "home");
    }
    void TearDown() override {
        if (Clicker) EXPECT_EQ(Clicker->Repeats(), 0) << "a click was made again";
        TAppDriver::TearDown();
    }

    static pui::TUiMsgBox* Box() { return Modal<pui::TUiMsgBox>(); }
    static pui::TUiControl* OkOf(pui::TUiMsgBox* B) {
        if (!B) return nullptr;
        for (pui::TUiControl* c : B->Bottom()->Childs())
            if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && b->Caption() == "Ok") return b;
        return nullptr;
    }
    // A step that clicks the Ok of the box shown now and is done once that
    // box has gone; the box's window is kept in Answered (window handles
    // are never used again, where a new box may take the old one's memory).
    std::function<bool()> AnswerBox(plat::HWND& Answered) {
        return ClickOnce(
            [&Answered]() -> pui::TUiControl* {
                pui::TUiMsgBox* b = Box();
                if (b && !Answered) Answered = b->GetWnd();
                return b && b->GetWnd() == Answered ? OkOf(b) : nullptr;
            },
            [&Answered] { return Answered && (!Box() || Box()->GetWnd() != Answered); });
    }
    // Runs the steps; ten minutes at most, however loaded the machine.
    void RunScript(std::vector<std::function<bool()>> Steps) {
        const int limit = 600000 * test_support::kSlowdown;
        Script(std::move(Steps), limit);
        EXPECT_TRUE(WaitFor([&] { return ScriptDone() && !plat::CurrentModalWindow(); }, limit))
            << "at step " << ScriptStep() << "; " << ScriptWhy();
    }
    static TFrmFRAbout* About() { return Modal<TFrmFRAbout>(); }

    test_support::TOfflineServices Offline;
    std::string Dir;
};

// Twenty times: the bell's box over the main window, its Ok clicked once.
TEST_F(AppBoxes, ABoxOverTheMainWindowTakesItsOneClick) {
    std::vector<std::function<bool()>> steps;
    std::vector<plat::HWND> answered(kRounds, nullptr);
    for (int round = 0; round < kRounds; ++round) {
        steps.push_back(ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnNews; },
                                  [] { return Box() != nullptr; }));
        steps.push_back(AnswerBox(answered[round]));
    }
    RunScript(std::move(steps));
}

// Twenty times: two files that fail to load, dropped at once, each reported
// by a box at one place, one after the other, each answered by one click.
TEST_F(AppBoxes, TwoBoxesInARowAtOnePlaceTakeOneClickEach) {
    fs::create_directories(Dir + "media");
    const std::vector<std::string> bad{Dir + "media/one.mp4", Dir + "media/two.mp4"};
    for (const auto& f : bad)
        std::ofstream(f) << "not a video";
    TListPage* page = Main()->pages.at(WpVConvert);
    std::vector<std::function<bool()>> steps;
    std::vector<plat::HWND> answered(2 * kRounds, nullptr);
    for (int round = 0; round < kRounds; ++round) {
        steps.push_back([this, page, &bad] {
            if (plat::CurrentModalWindow()) return false;
            DropOn(page, bad);
            return true;
        });
        steps.push_back(AnswerBox(answered[2 * round]));
        steps.push_back(AnswerBox(answered[2 * round + 1]));
    }
    RunScript(std::move(steps));
    EXPECT_EQ(page->Count(), 0);
}

// Menu, About, closed by its close button two and a half seconds later: it
// stays closed (one click runs the item once) and the main window takes
// clicks again.
TEST_F(AppBoxes, AboutClosedStaysClosed) {
    Clock::time_point at;
    int shown = 0;
    plat::HWND last = nullptr, answered = nullptr;
    const auto count = [&] {
        if (About() && About()->GetWnd() != last) {
            last = About()->GetWnd();
            ++shown;
        }
    };
    RunScript({
        ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnMenu; },
                  [this] { return Main()->pmsys->PopWnd()->GetVisible(); }),
        ClickOnce([this]() -> pui::TUiControl* { return Main()->pmsys->MenuItem("pmAbout"); },
                  [&] {
                      count();
                      at = Clock::now();
                      return About() != nullptr;
                  }),
        [&] {
            count();
            return Clock::now() - at > std::chrono::milliseconds(2500);
        },
        ClickOnce([]() -> pui::TUiControl* { return About() ? About()->CaptionCtrl()->BtnClose() : nullptr; },
                  [&] {
                      count();
                      at = Clock::now();
                      return About() == nullptr;
                  }),
        // A second run of the item would show its box within a few seconds.
        [&] {
            count();
            return Clock::now() - at > std::chrono::milliseconds(4000);
        },
        ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnNews; }, [] { return Box() != nullptr; }),
        AnswerBox(answered),
    });
    EXPECT_EQ(shown, 1);
}

} // namespace
