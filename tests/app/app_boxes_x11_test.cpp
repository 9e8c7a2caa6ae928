// The program's boxes on each desktop (`with_xvfb.sh --desktop`: openbox with
// xcompmgr, mutter, KWin), each answered by one real click: a box over the
// main window, two boxes in a row at one place, and the about box, which a
// click on its menu item shows once; and a tap on the caption of the main
// window, a box, the format picker and About, which moves none of them; and
// keys typed on a Yes/No box, which answer it. Every click
// must reach its control and none may be made again (TX11Clicker tells a
// press the window manager took from one the program lost).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/data_module.h"
#include "app/format_picker.h"
#include "app/main_window.h"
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
        if (Clicker) {
            EXPECT_EQ(Clicker->Repeats(), 0) << "a click was made again";
        }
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
    static TDeviceListWnd* Picker() { return Modal<TDeviceListWnd>(); }

    // Where the X server has a form's window.
    plat::TRect ServerRectOf(pui::TUiForm* F) const {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, plat::X11WindowOf(F->GetWnd()));
        return plat::Bounds(r.X, r.Y, r.Width, r.Height);
    }
    // A point of an empty part of the form's caption (the window's own hit
    // test says HTCAPTION there), along its middle from the right.
    static plat::TPoint EmptyCaptionPoint(pui::TUiForm* F) {
        pui::TUiFormTitle* bar = F->CaptionCtrl();
        for (int x = bar->Width() - 60; x > bar->Width() / 4; x -= 8) {
            const plat::TPoint p = bar->ClientToScreen({x, bar->Height() / 2});
            if (plat::SendMessage(F->GetWnd(), plat::WM_NCHITTEST, 0, plat::PointToLParam(p)) == plat::HTCAPTION)
                return p;
        }
        ADD_FAILURE() << "no empty part on the caption of " << F->Name();
        return bar->ClientToScreen({bar->Width() / 2, bar->Height() / 2});
    }
    // Steps: a quick click (a tap) on an empty part of the caption of the
    // form Of gives, done once the layer has handled its press and release;
    // then the pointer moves on over the form with no button down, and once
    // the window manager has handled that, the form is where it was.
    std::vector<std::function<bool()>> TapCaption(std::function<pui::TUiForm*()> Of) {
        auto home = std::make_shared<plat::TRect>();
        return {ClickOnce([Of]() -> pui::TUiControl* { return Of() ? Of()->CaptionCtrl() : nullptr; },
                          [this] {
                              return Clicker->LastClickArrived() && !(plat::GetKeyState(plat::VK_LBUTTON) & 0x8000) &&
                                     !plat::GetCapture();
                          },
                          [this, Of, home](pui::TUiControl*) {
                              *home = ServerRectOf(Of());
                              return EmptyCaptionPoint(Of());
                          },
                          true),
                [this, Of, home] {
                    XTestFakeMotionEvent(FDisplay, -1, home->Left + home->Width() / 2, home->Top + home->Height() / 2,
                                         CurrentTime);
                    XFlush(FDisplay);
                    EXPECT_TRUE(pallo_test::WindowManagerRoundTrip(FDisplay));
                    const plat::TRect now = ServerRectOf(Of());
                    EXPECT_EQ(now, *home) << Of()->Name() << " moved after a tap on its caption";
                    return true;
                }};
    }

    test_support::TOfflineServices Offline;
    std::string Dir;
};

// Twenty times: the bell's box over the main window, its Ok clicked once.
TEST_F(AppBoxes, ABoxOverTheMainWindowTakesItsOneClick) {
    std::vector<std::function<bool()>> steps;
    std::vector<plat::HWND> answered(kRounds, nullptr);
    for (int round = 0; round < kRounds; ++round) {
        steps.push_back(
            ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnNews; }, [] { return Box() != nullptr; }));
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

// Keys on the program's Yes/No box, typed on the keyboard once the box has
// the keyboard: Escape says No, Enter says Yes, Tab then Enter says No (the
// focus ring on No is on the screen then, in the picture beside the test).
TEST_F(AppBoxes, KeysAnswerAYesNoBox) {
    struct TCase {
        const char* Name;
        std::vector<KeySym> Keys;
        int Want;
        const char* Shot; // taken before the last key
    };
    const TCase cases[] = {
        {"Escape", {XK_Escape}, plat::mrNo, nullptr},
        {"Enter", {XK_Return}, plat::mrYes, nullptr},
        {"Tab, Enter", {XK_Tab, XK_Return}, plat::mrNo, "x11_box_focus_on_no"},
    };
    const plat::HWND ticker =
        plat::CreateMessageWindow([](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM) { return plat::LRESULT(0); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int result = -1;
        size_t typed = 0;
        pui::TUiControl* focusBefore = nullptr;
        // The box is modal: it is shown from a timer, and keys go from another
        // one, which runs inside its loop.
        bool shown = false;
        plat::SetTimer(ticker, 1, 10, [&](plat::HWND W, plat::UINT Id, plat::UINT_PTR, plat::DWORD) {
            if (shown) return; // the box's own loop runs timers too
            shown = true;
            plat::KillTimer(W, Id);
            result =
                ShowThemedMessage(pui::mtConfirmation, "Delete this item?", {pui::mbYes, pui::mbNo}, Main()->GetWnd());
        });
        plat::SetTimer(ticker, 2, 30, [&](plat::HWND, plat::UINT, plat::UINT_PTR, plat::DWORD) {
            pui::TUiMsgBox* b = Box();
            if (!b || typed >= c.Keys.size()) return;
            // A key once the one before it took effect and the box has the keyboard.
            if (typed > 0 && b->FocusedCtrl() == focusBefore) return;
            if (plat::GetFocus() != b->GetWnd() ||
                !pallo_test::ScreenShowsWindow(FDisplay, plat::X11WindowOf(b->GetWnd())))
                return;
            if (typed + 1 == c.Keys.size() && c.Shot) {
                // Once the screen shows the focus where the box has it.
                plat::TRect update;
                if (plat::GetUpdateRect(b->GetWnd(), &update) || !ScreenShowsPainted(b->GetWnd())) return;
                XSync(FDisplay, False);
                test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + c.Shot + ".png");
            }
            focusBefore = b->FocusedCtrl();
            const KeyCode code = XKeysymToKeycode(FDisplay, c.Keys[typed++]);
            XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
            XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
            XFlush(FDisplay);
        });
        const bool answered = WaitFor([&] { return result != -1; }, 60000 * test_support::kSlowdown);
        plat::KillTimer(ticker, 1);
        plat::KillTimer(ticker, 2);
        if (!answered) {
            if (pui::TUiMsgBox* b = Box()) b->Form()->SetModalResult(plat::mrCancel);
            WaitFor([&] { return result != -1; }, 10000);
        }
        EXPECT_TRUE(answered) << typed << " of " << c.Keys.size() << " keys typed";
        EXPECT_EQ(result, c.Want);
        EXPECT_EQ(typed, c.Keys.size());
    }
    plat::DestroyWindow(ticker);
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

// A tap on an empty part of a caption (press and release at the server
// before the program reads the press) moves nothing: the main window's, a
// box's, the format picker's and About's each stay where they are when the
// pointer moves on, and the next click reaches its control the first time.
TEST_F(AppBoxes, ATapOnACaptionMovesNothingAndTheNextClickLands) {
    std::vector<std::function<bool()>> steps;
    const auto add = [&steps](std::vector<std::function<bool()>> More) {
        for (auto& s : More)
            steps.push_back(std::move(s));
    };
    add(TapCaption([this]() -> pui::TUiForm* { return Main(); }));
    add({ClickOnce([this]() -> pui::TUiControl* { return Main()->TabCompress; },
                   [this] { return Main()->TabCompress->Checked(); }),
         ClickOnce([this]() -> pui::TUiControl* { return Main()->TabConvert; },
                   [this] { return Main()->TabConvert->Checked(); }),
         ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnNews; }, [] { return Box() != nullptr; })});
    add(TapCaption([]() -> pui::TUiForm* { return Box(); }));
    plat::HWND answered = nullptr;
    add({AnswerBox(answered),
         ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnFormat; }, [] { return Picker() != nullptr; })});
    add(TapCaption([]() -> pui::TUiForm* { return Picker(); }));
    add({ClickOnce([]() -> pui::TUiControl* { return Picker() ? Picker()->btnAudio : nullptr; },
                   [] { return Picker() && Picker()->btnAudio->Checked(); }),
         ClickOnce([]() -> pui::TUiControl* { return Picker() ? Picker()->btnCancel : nullptr; },
                   [] { return Picker() == nullptr; }),
         ClickOnce([this]() -> pui::TUiControl* { return Main()->BtnMenu; },
                   [this] { return Main()->pmsys->PopWnd()->GetVisible(); }),
         ClickOnce([this]() -> pui::TUiControl* { return Main()->pmsys->MenuItem("pmAbout"); },
                   [] { return About() != nullptr; })});
    add(TapCaption([]() -> pui::TUiForm* { return About(); }));
    add({ClickOnce([]() -> pui::TUiControl* { return About() ? About()->CaptionCtrl()->BtnClose() : nullptr; },
                   [] { return About() == nullptr; })});
    RunScript(std::move(steps));
}

} // namespace
