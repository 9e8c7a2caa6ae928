// The application under a window manager (`with_xvfb.sh --desktop`, openbox,
// and `--desktop=mutter`), driven by real clicks: the caption's maximise and
// restore go through the window manager and bring the window back where it
// was, clicks then land where the window really is, and a minimised window
// that the desktop brings back answers clicks. Places are read from the X
// server. Skipped on a bare server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/app_driver.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_fonts.h"
#include "tests/support/x11_desktop.h"
#include "ui/pui/form.h"
#include "ui/pui/messagebox.h"

namespace {

[[maybe_unused]] const bool kFontsPinned = test_support::PinTestFonts();

using namespace app;

class AppWm : public test_support::TAppDriver {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !pallo_test::DesktopRunning()) GTEST_SKIP() << "no window manager";
        TAppDriver::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UseServices = &Offline;
        StartApp(PALLO_APP_DIR, test_support::TestFolder("app_wm_x11").string() + "/home");
        ScreenShotOf(Desktop() + "_normal", Main());
    }
    static std::string Desktop() { return "x11_wm_" + pallo_test::DesktopName(); }

    ::Window MainX() const { return plat::X11WindowOf(Main()->GetWnd()); }
    // The window's place as the X server has it.
    plat::TRect ServerRect(::Window W) const {
        const pallo_test::TServerRect r = pallo_test::ServerRect(FDisplay, W);
        return plat::Bounds(r.X, r.Y, r.Width, r.Height);
    }
    plat::TRect LayerRect() const {
        plat::TRect r;
        plat::GetWindowRect(Main()->GetWnd(), r);
        return r;
    }
    long WmState(::Window W) const { return pallo_test::WmState(FDisplay, W); }
    bool HasState(::Window W, const char* AName) const { return pallo_test::HasNetWmState(FDisplay, W, AName); }
    static bool Near(const plat::TRect& A, const plat::TRect& B) {
        return std::abs(A.Left - B.Left) <= 2 && std::abs(A.Top - B.Top) <= 2 && std::abs(A.Width() - B.Width()) <= 2 &&
               std::abs(A.Height() - B.Height()) <= 2;
    }
    static std::string Text(const plat::TRect& R) {
        return std::to_string(R.Left) + "," + std::to_string(R.Top) + " " + std::to_string(R.Width()) + "x" +
               std::to_string(R.Height());
    }
    // A click on C where the X server has its window (the layer's idea of
    // the place may be wrong: that is what the click finds out).
    void ClickWhereItIs(pui::TUiControl* C) {
        ASSERT_NE(C, nullptr);
        const plat::HWND wnd = C->Root()->GetWnd();
        plat::TRect layer;
        plat::GetWindowRect(wnd, layer);
        const plat::TRect server = ServerRect(plat::X11WindowOf(wnd));
        const plat::TPoint p = ScreenCentre(C);
        Click(p.X - layer.Left + server.Left, p.Y - layer.Top + server.Top);
    }
    // A picture of the screen once the window has painted and the screen shows it.
    void ScreenShotOf(const std::string& AName, pui::TUiWindow* W) {
        const plat::HWND wnd = W->GetWnd();
        EXPECT_TRUE(WaitFor(
            [&] {
                plat::TRect update;
                return !plat::GetUpdateRect(wnd, &update) && ScreenShowsPainted(wnd);
            },
            10000))
            << "the screen never showed what the window painted: " << AName;
        ScreenShot(AName);
    }
    void ScreenShot(const std::string& AName) {
        XSync(FDisplay, False);
        test_support::TX11Screen().Shot(std::string(PALLO_SHOT_DIR) + "/" + AName + ".png");
    }

    static pui::TUiMsgBox* Box() {
        for (int i = 0; plat::Screen && i < plat::Screen->FormCount(); ++i)
            if (auto* host = dynamic_cast<pui::TUiForm::TWndForm*>(plat::Screen->Forms(i)))
                if (auto* b = dynamic_cast<pui::TUiMsgBox*>(host->Root); b && b->Form()->Modal() && b->GetVisible())
                    return b;
        return nullptr;
    }
    static pui::TUiButton* OkOf(pui::TUiMsgBox* B) {
        for (pui::TUiControl* c : B->Bottom()->Childs())
            if (auto* b = dynamic_cast<pui::TUiButton*>(c); b && b->Caption() == "Ok") return b;
        return nullptr;
    }

    // One click on the bell, then its box closed by a click on Ok: true
    // when the box came from that single click and went with the second.
    bool BellOpensItsBoxAndOkClosesIt(const std::string& AShot) {
        bool opened = false, closed = false;
        Script({[&] {
                    if (!Box()) return false;
                    opened = true;
                    return true;
                },
                [&] {
                    pui::TUiMsgBox* box = Box();
                    if (!box || !box->Form()->Visible()) return false;
                    ScreenShotOf(AShot, box);
                    ClickWhereItIs(OkOf(box));
                    return true;
                },
                [&] {
                    closed = !Box();
                    return closed;
                }});
        ClickWhereItIs(Main()->BtnNews);
        return WaitFor([&] { return ScriptDone(); }, 20000) && opened && closed;
    }

    test_support::TOfflineServices Offline;
};

TEST_F(AppWm, MaximiseAndRestoreByTheCaptionButtonBringTheWindowBackWhereItWas) {
    const ::Window x = MainX();
    ASSERT_NE(x, 0u);
    ASSERT_TRUE(WaitFor([&] { return ServerRect(x) == LayerRect(); }, 10000))
        << "server " << Text(ServerRect(x)) << " layer " << Text(LayerRect());
    const plat::TRect before = ServerRect(x);
    pui::TUiMaxRestoreBtn* max = Main()->CaptionCtrl()->BtnMax();
    ASSERT_NE(max, nullptr);

    ClickWhereItIs(max);
    ASSERT_TRUE(WaitFor(
        [&] {
            return plat::IsZoomed(Main()->GetWnd()) && ServerRect(x).Width() > before.Width() &&
                   ServerRect(x) == LayerRect();
        },
        20000))
        << "server " << Text(ServerRect(x)) << " layer " << Text(LayerRect());
    // The window manager maximised it: not full screen, and inside its work area.
    EXPECT_TRUE(HasState(x, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_TRUE(HasState(x, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_FALSE(HasState(x, "_NET_WM_STATE_FULLSCREEN"));
    ScreenShotOf(Desktop() + "_maximised", Main());

    ClickWhereItIs(max);
    ASSERT_TRUE(WaitFor([&] { return !plat::IsZoomed(Main()->GetWnd()) && Near(ServerRect(x), before); }, 20000))
        << "server " << Text(ServerRect(x)) << " before " << Text(before);
    EXPECT_TRUE(WaitFor([&] { return ServerRect(x) == LayerRect(); }, 5000))
        << "server " << Text(ServerRect(x)) << " layer " << Text(LayerRect());
    EXPECT_FALSE(HasState(x, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_FALSE(HasState(x, "_NET_WM_STATE_MAXIMIZED_VERT"));
    ScreenShotOf(Desktop() + "_restored", Main());

    // The first click after the restore lands: the bell opens its box, whose Ok closes it.
    EXPECT_TRUE(BellOpensItsBoxAndOkClosesIt(Desktop() + "_box_after_restore"));
}

TEST_F(AppWm, AMinimisedWindowBroughtBackAnswersClicks) {
    const ::Window x = MainX();
    ASSERT_NE(x, 0u);
    ClickWhereItIs(Main()->CaptionCtrl()->BtnMin());
    // Minimised once the desktop has iconified it, not before.
    ASSERT_TRUE(WaitFor([&] { return plat::IsIconic(Main()->GetWnd()); }, 20000));
    EXPECT_EQ(WmState(x), IconicState);

    pallo_test::ActivateFromTaskBar(FDisplay, x);
    ASSERT_TRUE(WaitFor(
        [&] { return !plat::IsIconic(Main()->GetWnd()) && WmState(x) == NormalState && ServerRect(x) == LayerRect(); },
        20000))
        << "server " << Text(ServerRect(x)) << " layer " << Text(LayerRect());
    ScreenShotOf(Desktop() + "_back_from_minimise", Main());
    EXPECT_TRUE(BellOpensItsBoxAndOkClosesIt(Desktop() + "_box_after_minimise"));
}

} // namespace
